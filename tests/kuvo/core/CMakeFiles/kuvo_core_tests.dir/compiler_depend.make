# Empty compiler generated dependencies file for kuvo_core_tests.
# This may be replaced when dependencies are built.
