# Empty dependencies file for kuvo_node.
# This may be replaced when dependencies are built.
