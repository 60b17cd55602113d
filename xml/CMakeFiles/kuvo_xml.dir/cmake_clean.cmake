file(REMOVE_RECURSE
  "CMakeFiles/kuvo_xml.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_xml.dir/Unity/unity_0_cxx.cxx.o.d"
  "libkuvo_xml.a"
  "libkuvo_xml.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_xml.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
