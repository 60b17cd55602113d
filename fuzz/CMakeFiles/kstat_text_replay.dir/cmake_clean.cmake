file(REMOVE_RECURSE
  "CMakeFiles/kstat_text_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kstat_text_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kstat_text_replay.dir/KStatTextFuzz.cpp.o"
  "CMakeFiles/kstat_text_replay.dir/KStatTextFuzz.cpp.o.d"
  "kstat_text_replay"
  "kstat_text_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kstat_text_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
