# Empty compiler generated dependencies file for bm_bf_window.
# This may be replaced when dependencies are built.
