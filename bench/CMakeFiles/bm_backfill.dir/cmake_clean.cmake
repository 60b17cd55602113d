file(REMOVE_RECURSE
  "CMakeFiles/bm_backfill.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_backfill.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_backfill.dir/BMBackFill.cpp.o"
  "CMakeFiles/bm_backfill.dir/BMBackFill.cpp.o.d"
  "CMakeFiles/bm_backfill.dir/BMCluster.cpp.o"
  "CMakeFiles/bm_backfill.dir/BMCluster.cpp.o.d"
  "bm_backfill"
  "bm_backfill.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_backfill.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
