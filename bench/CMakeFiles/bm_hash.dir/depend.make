# Empty dependencies file for bm_hash.
# This may be replaced when dependencies are built.
