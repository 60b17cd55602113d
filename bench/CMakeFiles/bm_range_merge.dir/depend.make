# Empty dependencies file for bm_range_merge.
# This may be replaced when dependencies are built.
