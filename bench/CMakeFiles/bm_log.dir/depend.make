# Empty dependencies file for bm_log.
# This may be replaced when dependencies are built.
