file(REMOVE_RECURSE
  "CMakeFiles/KCSumBench.dir/KCSumBench.cpp.o"
  "CMakeFiles/KCSumBench.dir/KCSumBench.cpp.o.d"
  "KCSumBench"
  "KCSumBench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/KCSumBench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
