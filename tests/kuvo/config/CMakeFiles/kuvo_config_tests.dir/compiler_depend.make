# Empty compiler generated dependencies file for kuvo_config_tests.
# This may be replaced when dependencies are built.
