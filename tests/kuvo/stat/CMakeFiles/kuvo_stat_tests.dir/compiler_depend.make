# Empty compiler generated dependencies file for kuvo_stat_tests.
# This may be replaced when dependencies are built.
