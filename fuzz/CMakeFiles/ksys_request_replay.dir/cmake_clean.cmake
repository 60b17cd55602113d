file(REMOVE_RECURSE
  "CMakeFiles/ksys_request_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/ksys_request_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/ksys_request_replay.dir/KSysRequestFuzz.cpp.o"
  "CMakeFiles/ksys_request_replay.dir/KSysRequestFuzz.cpp.o.d"
  "ksys_request_replay"
  "ksys_request_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/ksys_request_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
