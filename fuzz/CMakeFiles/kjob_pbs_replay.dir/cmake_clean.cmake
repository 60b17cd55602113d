file(REMOVE_RECURSE
  "CMakeFiles/kjob_pbs_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kjob_pbs_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kjob_pbs_replay.dir/KJobPBSFuzz.cpp.o"
  "CMakeFiles/kjob_pbs_replay.dir/KJobPBSFuzz.cpp.o.d"
  "kjob_pbs_replay"
  "kjob_pbs_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kjob_pbs_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
