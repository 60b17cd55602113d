file(REMOVE_RECURSE
  "CMakeFiles/kxml_text_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kxml_text_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kxml_text_replay.dir/KXMLTextFuzz.cpp.o"
  "CMakeFiles/kxml_text_replay.dir/KXMLTextFuzz.cpp.o.d"
  "kxml_text_replay"
  "kxml_text_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kxml_text_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
