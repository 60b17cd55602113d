file(REMOVE_RECURSE
  "CMakeFiles/bm_node_rsv_event.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_node_rsv_event.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_node_rsv_event.dir/BMNodeRsvEvent.cpp.o"
  "CMakeFiles/bm_node_rsv_event.dir/BMNodeRsvEvent.cpp.o.d"
  "bm_node_rsv_event"
  "bm_node_rsv_event.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_node_rsv_event.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
