file(REMOVE_RECURSE
  "CMakeFiles/kcfg_line_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kcfg_line_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kcfg_line_replay.dir/KCfgLineFuzz.cpp.o"
  "CMakeFiles/kcfg_line_replay.dir/KCfgLineFuzz.cpp.o.d"
  "kcfg_line_replay"
  "kcfg_line_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kcfg_line_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
