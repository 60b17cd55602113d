file(REMOVE_RECURSE
  "CMakeFiles/kuvo_sys.dir/KSysArgs.cpp.o"
  "CMakeFiles/kuvo_sys.dir/KSysArgs.cpp.o.d"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_2_cxx.cxx.o.d"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_3_cxx.cxx.o"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_3_cxx.cxx.o.d"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_4_cxx.cxx.o"
  "CMakeFiles/kuvo_sys.dir/Unity/unity_4_cxx.cxx.o.d"
  "libkuvo_sys.a"
  "libkuvo_sys.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_sys.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
