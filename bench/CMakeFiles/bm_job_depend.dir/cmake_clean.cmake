file(REMOVE_RECURSE
  "CMakeFiles/bm_job_depend.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_job_depend.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_job_depend.dir/BMJobDepend.cpp.o"
  "CMakeFiles/bm_job_depend.dir/BMJobDepend.cpp.o.d"
  "bm_job_depend"
  "bm_job_depend.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_job_depend.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
