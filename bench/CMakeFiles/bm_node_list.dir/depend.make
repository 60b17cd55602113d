# Empty dependencies file for bm_node_list.
# This may be replaced when dependencies are built.
