file(REMOVE_RECURSE
  "CMakeFiles/kuvo_torus_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_torus_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "kuvo_torus_tests"
  "kuvo_torus_tests.pdb"
  "kuvo_torus_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_torus_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
