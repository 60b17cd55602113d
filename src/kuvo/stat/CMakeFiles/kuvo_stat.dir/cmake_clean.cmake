file(REMOVE_RECURSE
  "CMakeFiles/kuvo_stat.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_stat.dir/Unity/unity_0_cxx.cxx.o.d"
  "CMakeFiles/kuvo_stat.dir/Unity/unity_1_cxx.cxx.o"
  "CMakeFiles/kuvo_stat.dir/Unity/unity_1_cxx.cxx.o.d"
  "CMakeFiles/kuvo_stat.dir/Unity/unity_2_cxx.cxx.o"
  "CMakeFiles/kuvo_stat.dir/Unity/unity_2_cxx.cxx.o.d"
  "libkuvo_stat.a"
  "libkuvo_stat.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_stat.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
