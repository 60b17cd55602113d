file(REMOVE_RECURSE
  "CMakeFiles/bm_hash.dir/BMHash.cpp.o"
  "CMakeFiles/bm_hash.dir/BMHash.cpp.o.d"
  "bm_hash"
  "bm_hash.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_hash.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
