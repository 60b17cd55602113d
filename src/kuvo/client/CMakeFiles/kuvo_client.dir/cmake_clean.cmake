file(REMOVE_RECURSE
  "CMakeFiles/kuvo_client.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_client.dir/Unity/unity_0_cxx.cxx.o.d"
  "libkuvo_client.a"
  "libkuvo_client.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_client.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
