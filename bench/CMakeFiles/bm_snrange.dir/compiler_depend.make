# Empty compiler generated dependencies file for bm_snrange.
# This may be replaced when dependencies are built.
