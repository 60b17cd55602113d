file(REMOVE_RECURSE
  "CMakeFiles/bm_active_usage.dir/BMActiveUsage.cpp.o"
  "CMakeFiles/bm_active_usage.dir/BMActiveUsage.cpp.o.d"
  "CMakeFiles/bm_active_usage.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_active_usage.dir/BMAllocCount.cpp.o.d"
  "bm_active_usage"
  "bm_active_usage.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_active_usage.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
