file(REMOVE_RECURSE
  "CMakeFiles/kuvo_kcom_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_kcom_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_kcom_tests.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_kcom_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "kuvo_kcom_tests"
  "kuvo_kcom_tests.pdb"
  "kuvo_kcom_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_kcom_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
