file(REMOVE_RECURSE
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_2_cxx.cxx.o.d"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_3_cxx.cxx.o"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_3_cxx.cxx.o.d"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_4_cxx.cxx.o"
  "CMakeFiles/kuvo_rm_tests.dir/Unity/unity_4_cxx.cxx.o.d"
  "kuvo_rm_tests"
  "kuvo_rm_tests.pdb"
  "kuvo_rm_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_rm_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
