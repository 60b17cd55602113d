# Empty dependencies file for bm_active_usage.
# This may be replaced when dependencies are built.
