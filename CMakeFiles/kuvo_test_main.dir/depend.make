# Empty dependencies file for kuvo_test_main.
# This may be replaced when dependencies are built.
