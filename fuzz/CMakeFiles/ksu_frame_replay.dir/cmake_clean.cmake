file(REMOVE_RECURSE
  "CMakeFiles/ksu_frame_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/ksu_frame_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/ksu_frame_replay.dir/KSUFrameFuzz.cpp.o"
  "CMakeFiles/ksu_frame_replay.dir/KSUFrameFuzz.cpp.o.d"
  "ksu_frame_replay"
  "ksu_frame_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/ksu_frame_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
