file(REMOVE_RECURSE
  "CMakeFiles/bm_log.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_log.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_log.dir/BMLog.cpp.o"
  "CMakeFiles/bm_log.dir/BMLog.cpp.o.d"
  "bm_log"
  "bm_log.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_log.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
