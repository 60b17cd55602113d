# Empty compiler generated dependencies file for bm_bitmap.
# This may be replaced when dependencies are built.
