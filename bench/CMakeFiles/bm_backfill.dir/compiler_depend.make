# Empty compiler generated dependencies file for bm_backfill.
# This may be replaced when dependencies are built.
