file(REMOVE_RECURSE
  "CMakeFiles/kuvo_db_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_db_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "kuvo_db_tests"
  "kuvo_db_tests.pdb"
  "kuvo_db_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_db_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
