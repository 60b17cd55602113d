file(REMOVE_RECURSE
  "CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "kuvo_xml_tests"
  "kuvo_xml_tests.pdb"
  "kuvo_xml_tests_suites.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_xml_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
