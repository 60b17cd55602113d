file(REMOVE_RECURSE
  "CMakeFiles/bm_completed_jobs.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_completed_jobs.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_completed_jobs.dir/BMCompletedJobs.cpp.o"
  "CMakeFiles/bm_completed_jobs.dir/BMCompletedJobs.cpp.o.d"
  "bm_completed_jobs"
  "bm_completed_jobs.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_completed_jobs.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
