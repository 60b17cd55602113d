file(REMOVE_RECURSE
  "CMakeFiles/bm_estart_time.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_estart_time.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_estart_time.dir/BMCluster.cpp.o"
  "CMakeFiles/bm_estart_time.dir/BMCluster.cpp.o.d"
  "CMakeFiles/bm_estart_time.dir/BMEStartTime.cpp.o"
  "CMakeFiles/bm_estart_time.dir/BMEStartTime.cpp.o.d"
  "bm_estart_time"
  "bm_estart_time.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_estart_time.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
