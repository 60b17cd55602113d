# Empty compiler generated dependencies file for bm_policy_check.
# This may be replaced when dependencies are built.
