file(REMOVE_RECURSE
  "CMakeFiles/bm_job_record.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_job_record.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_job_record.dir/BMJobRecord.cpp.o"
  "CMakeFiles/bm_job_record.dir/BMJobRecord.cpp.o.d"
  "bm_job_record"
  "bm_job_record.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_job_record.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
