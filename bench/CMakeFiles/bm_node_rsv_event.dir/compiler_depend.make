# Empty compiler generated dependencies file for bm_node_rsv_event.
# This may be replaced when dependencies are built.
