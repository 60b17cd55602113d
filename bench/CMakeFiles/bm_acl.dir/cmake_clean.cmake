file(REMOVE_RECURSE
  "CMakeFiles/bm_acl.dir/BMACL.cpp.o"
  "CMakeFiles/bm_acl.dir/BMACL.cpp.o.d"
  "CMakeFiles/bm_acl.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_acl.dir/BMAllocCount.cpp.o.d"
  "bm_acl"
  "bm_acl.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_acl.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
