file(REMOVE_RECURSE
  "CMakeFiles/bm_bf_window.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_bf_window.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_bf_window.dir/BMBFWindow.cpp.o"
  "CMakeFiles/bm_bf_window.dir/BMBFWindow.cpp.o.d"
  "CMakeFiles/bm_bf_window.dir/BMCluster.cpp.o"
  "CMakeFiles/bm_bf_window.dir/BMCluster.cpp.o.d"
  "bm_bf_window"
  "bm_bf_window.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_bf_window.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
