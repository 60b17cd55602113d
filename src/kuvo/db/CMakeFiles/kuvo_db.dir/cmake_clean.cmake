file(REMOVE_RECURSE
  "CMakeFiles/kuvo_db.dir/Unity/unity_0_cxx.cxx.o"
  "CMakeFiles/kuvo_db.dir/Unity/unity_0_cxx.cxx.o.d"
  "libkuvo_db.a"
  "libkuvo_db.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kuvo_db.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
