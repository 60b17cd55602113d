file(REMOVE_RECURSE
  "CMakeFiles/bm_snrange.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_snrange.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_snrange.dir/BMCluster.cpp.o"
  "CMakeFiles/bm_snrange.dir/BMCluster.cpp.o.d"
  "CMakeFiles/bm_snrange.dir/BMSNRange.cpp.o"
  "CMakeFiles/bm_snrange.dir/BMSNRange.cpp.o.d"
  "bm_snrange"
  "bm_snrange.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_snrange.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
