file(REMOVE_RECURSE
  "CMakeFiles/bm_policy_check.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_policy_check.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_policy_check.dir/BMPolicyCheck.cpp.o"
  "CMakeFiles/bm_policy_check.dir/BMPolicyCheck.cpp.o.d"
  "bm_policy_check"
  "bm_policy_check.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_policy_check.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
