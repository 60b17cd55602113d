file(REMOVE_RECURSE
  "CMakeFiles/KUCodeBench.dir/KUCodeBench.cpp.o"
  "CMakeFiles/KUCodeBench.dir/KUCodeBench.cpp.o.d"
  "KUCodeBench"
  "KUCodeBench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/KUCodeBench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
