file(REMOVE_RECURSE
  "CMakeFiles/kjob_xml_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kjob_xml_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kjob_xml_replay.dir/KJobXMLFuzz.cpp.o"
  "CMakeFiles/kjob_xml_replay.dir/KJobXMLFuzz.cpp.o.d"
  "kjob_xml_replay"
  "kjob_xml_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kjob_xml_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
