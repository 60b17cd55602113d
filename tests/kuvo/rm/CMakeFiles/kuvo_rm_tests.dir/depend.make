# Empty dependencies file for kuvo_rm_tests.
# This may be replaced when dependencies are built.
