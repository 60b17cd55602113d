# Empty compiler generated dependencies file for bm_estart_time.
# This may be replaced when dependencies are built.
