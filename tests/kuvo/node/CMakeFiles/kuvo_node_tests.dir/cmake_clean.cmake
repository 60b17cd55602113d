file(REMOVE_RECURSE
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_2_cxx.cxx.o.d"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_3_cxx.cxx.o"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_3_cxx.cxx.o.d"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_4_cxx.cxx.o"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_4_cxx.cxx.o.d"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_5_cxx.cxx.o"
  "CMakeFiles/kuvo_node_tests.dir/Unity/unity_5_cxx.cxx.o.d"
  "kuvo_node_tests"
  "kuvo_node_tests.pdb"
  "kuvo_node_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_node_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
