file(REMOVE_RECURSE
  "CMakeFiles/kwiki_avp_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kwiki_avp_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kwiki_avp_replay.dir/KWikiAVPFuzz.cpp.o"
  "CMakeFiles/kwiki_avp_replay.dir/KWikiAVPFuzz.cpp.o.d"
  "kwiki_avp_replay"
  "kwiki_avp_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kwiki_avp_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
