file(REMOVE_RECURSE
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx.o"
  "CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx.o.d"
  "CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.gch"
  "CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.gch.d"
  "kuvo_core_tests"
  "kuvo_core_tests.pdb"
  "kuvo_core_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_core_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
