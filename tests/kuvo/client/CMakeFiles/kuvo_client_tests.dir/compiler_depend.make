# Empty compiler generated dependencies file for kuvo_client_tests.
# This may be replaced when dependencies are built.
