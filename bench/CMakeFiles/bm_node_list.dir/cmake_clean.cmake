file(REMOVE_RECURSE
  "CMakeFiles/bm_node_list.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_node_list.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_node_list.dir/BMNodeList.cpp.o"
  "CMakeFiles/bm_node_list.dir/BMNodeList.cpp.o.d"
  "bm_node_list"
  "bm_node_list.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_node_list.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
