file(REMOVE_RECURSE
  "CMakeFiles/bm_bitmap.dir/BMBitmap.cpp.o"
  "CMakeFiles/bm_bitmap.dir/BMBitmap.cpp.o.d"
  "bm_bitmap"
  "bm_bitmap.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/bm_bitmap.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
