file(REMOVE_RECURSE
  "CMakeFiles/bm_xml.dir/BMXML.cpp.o"
  "CMakeFiles/bm_xml.dir/BMXML.cpp.o.d"
  "bm_xml"
  "bm_xml.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_xml.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
