file(REMOVE_RECURSE
  "CMakeFiles/kuvo_job.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_10_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_10_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_2_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_3_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_3_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_4_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_4_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_5_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_5_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_6_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_6_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_7_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_7_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_8_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_8_cxx.cxx.o.d"
  "CMakeFiles/kuvo_job.dir/Unity/unity_9_cxx.cxx.o"
  "CMakeFiles/kuvo_job.dir/Unity/unity_9_cxx.cxx.o.d"
  "libkuvo_job.a"
  "libkuvo_job.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_job.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
