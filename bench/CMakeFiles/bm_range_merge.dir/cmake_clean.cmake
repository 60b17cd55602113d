file(REMOVE_RECURSE
  "CMakeFiles/bm_range_merge.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_range_merge.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_range_merge.dir/BMRangeMerge.cpp.o"
  "CMakeFiles/bm_range_merge.dir/BMRangeMerge.cpp.o.d"
  "bm_range_merge"
  "bm_range_merge.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_range_merge.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
