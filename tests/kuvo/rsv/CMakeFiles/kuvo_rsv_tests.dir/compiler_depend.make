# Empty compiler generated dependencies file for kuvo_rsv_tests.
# This may be replaced when dependencies are built.
