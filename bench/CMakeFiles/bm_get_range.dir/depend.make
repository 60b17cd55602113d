# Empty dependencies file for bm_get_range.
# This may be replaced when dependencies are built.
