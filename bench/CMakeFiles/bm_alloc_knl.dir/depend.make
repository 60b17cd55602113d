# Empty dependencies file for bm_alloc_knl.
# This may be replaced when dependencies are built.
