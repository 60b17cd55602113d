# Empty compiler generated dependencies file for kuvo_node_tests.
# This may be replaced when dependencies are built.
