file(REMOVE_RECURSE
  "CMakeFiles/kuvo.dir/kuvo.cpp.o"
  "CMakeFiles/kuvo.dir/kuvo.cpp.o.d"
  "kuvo"
  "kuvo.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
