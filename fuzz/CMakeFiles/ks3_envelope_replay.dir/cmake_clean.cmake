file(REMOVE_RECURSE
  "CMakeFiles/ks3_envelope_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/ks3_envelope_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/ks3_envelope_replay.dir/KS3EnvelopeFuzz.cpp.o"
  "CMakeFiles/ks3_envelope_replay.dir/KS3EnvelopeFuzz.cpp.o.d"
  "ks3_envelope_replay"
  "ks3_envelope_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/ks3_envelope_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
