file(REMOVE_RECURSE
  "CMakeFiles/kuvo_test_main.dir/tests/KTestMain.cpp.o"
  "CMakeFiles/kuvo_test_main.dir/tests/KTestMain.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_test_main.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
