file(REMOVE_RECURSE
  "CMakeFiles/bm_cluster_rollup.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_cluster_rollup.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_cluster_rollup.dir/BMClusterRollUp.cpp.o"
  "CMakeFiles/bm_cluster_rollup.dir/BMClusterRollUp.cpp.o.d"
  "bm_cluster_rollup"
  "bm_cluster_rollup.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_cluster_rollup.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
