file(REMOVE_RECURSE
  "CMakeFiles/bm_alloc_knl.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_alloc_knl.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_alloc_knl.dir/BMAllocKNL.cpp.o"
  "CMakeFiles/bm_alloc_knl.dir/BMAllocKNL.cpp.o.d"
  "CMakeFiles/bm_alloc_knl.dir/BMCluster.cpp.o"
  "CMakeFiles/bm_alloc_knl.dir/BMCluster.cpp.o.d"
  "bm_alloc_knl"
  "bm_alloc_knl.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_alloc_knl.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
