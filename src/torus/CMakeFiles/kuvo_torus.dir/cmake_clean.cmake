file(REMOVE_RECURSE
  "CMakeFiles/kuvo_torus.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_torus.dir/Unity/unity_0_cxx.cxx.o.d"
  "libkuvo_torus.a"
  "libkuvo_torus.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_torus.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
