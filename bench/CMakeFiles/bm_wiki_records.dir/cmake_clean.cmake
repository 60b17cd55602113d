file(REMOVE_RECURSE
  "CMakeFiles/bm_wiki_records.dir/BMAllocCount.cpp.o"
  "CMakeFiles/bm_wiki_records.dir/BMAllocCount.cpp.o.d"
  "CMakeFiles/bm_wiki_records.dir/BMWikiRecords.cpp.o"
  "CMakeFiles/bm_wiki_records.dir/BMWikiRecords.cpp.o.d"
  "bm_wiki_records"
  "bm_wiki_records.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_wiki_records.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
