file(REMOVE_RECURSE
  "CMakeFiles/KServerLoadBench.dir/KServerLoadBench.cpp.o"
  "CMakeFiles/KServerLoadBench.dir/KServerLoadBench.cpp.o.d"
  "KServerLoadBench"
  "KServerLoadBench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/KServerLoadBench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
