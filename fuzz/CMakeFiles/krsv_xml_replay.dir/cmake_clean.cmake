file(REMOVE_RECURSE
  "CMakeFiles/krsv_xml_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/krsv_xml_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/krsv_xml_replay.dir/KRsvXMLFuzz.cpp.o"
  "CMakeFiles/krsv_xml_replay.dir/KRsvXMLFuzz.cpp.o.d"
  "krsv_xml_replay"
  "krsv_xml_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/krsv_xml_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
