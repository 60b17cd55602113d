file(REMOVE_RECURSE
  "CMakeFiles/KUKeywordBench.dir/KUKeywordBench.cpp.o"
  "CMakeFiles/KUKeywordBench.dir/KUKeywordBench.cpp.o.d"
  "KUKeywordBench"
  "KUKeywordBench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/KUKeywordBench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
