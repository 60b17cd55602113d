file(REMOVE_RECURSE
  "CMakeFiles/kuvo_kcom.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_kcom.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_kcom.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_kcom.dir/Unity/unity_1_cxx.cxx.o.d"
  "libkuvo_kcom.a"
  "libkuvo_kcom.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_kcom.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
