file(REMOVE_RECURSE
  "CMakeFiles/kwiki_reply_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kwiki_reply_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kwiki_reply_replay.dir/KWikiReplyFuzz.cpp.o"
  "CMakeFiles/kwiki_reply_replay.dir/KWikiReplyFuzz.cpp.o.d"
  "kwiki_reply_replay"
  "kwiki_reply_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kwiki_reply_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
