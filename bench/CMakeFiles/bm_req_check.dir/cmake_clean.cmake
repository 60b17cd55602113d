file(REMOVE_RECURSE
  "CMakeFiles/bm_req_check.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_req_check.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_req_check.dir/BMReqCheck.cpp.o"
  "CMakeFiles/bm_req_check.dir/BMReqCheck.cpp.o.d"
  "bm_req_check"
  "bm_req_check.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_req_check.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
