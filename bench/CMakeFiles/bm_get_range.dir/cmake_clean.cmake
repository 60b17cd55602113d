file(REMOVE_RECURSE
  "CMakeFiles/bm_get_range.dir/BMGetRange.cpp.o"
  "CMakeFiles/bm_get_range.dir/BMGetRange.cpp.o.d"
  "bm_get_range"
  "bm_get_range.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_get_range.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
