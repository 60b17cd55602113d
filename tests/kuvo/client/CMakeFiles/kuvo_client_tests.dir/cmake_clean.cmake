file(REMOVE_RECURSE
  "CMakeFiles/kuvo_client_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_client_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_client_tests.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_client_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "kuvo_client_tests"
  "kuvo_client_tests.pdb"
  "kuvo_client_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_client_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
