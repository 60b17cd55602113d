# Empty compiler generated dependencies file for bm_acl.
# This may be replaced when dependencies are built.
