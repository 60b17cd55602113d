file(REMOVE_RECURSE
  "CMakeFiles/bm_sched_iteration.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_sched_iteration.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_sched_iteration.dir/BMSchedIteration.cpp.o"
  "CMakeFiles/bm_sched_iteration.dir/BMSchedIteration.cpp.o.d"
  "bm_sched_iteration"
  "bm_sched_iteration.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_sched_iteration.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
