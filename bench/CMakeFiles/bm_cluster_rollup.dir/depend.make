# Empty dependencies file for bm_cluster_rollup.
# This may be replaced when dependencies are built.
