file(REMOVE_RECURSE
  "CMakeFiles/kuvo_stat_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_stat_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_stat_tests.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_stat_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_stat_tests.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_stat_tests.dir/Unity/unity_2_cxx.cxx.o.d"
  "kuvo_stat_tests"
  "kuvo_stat_tests.pdb"
  "kuvo_stat_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_stat_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
