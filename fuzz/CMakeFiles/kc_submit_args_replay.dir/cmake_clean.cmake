file(REMOVE_RECURSE
  "CMakeFiles/kc_submit_args_replay.dir/FuzzReplay.cpp.o"
  "CMakeFiles/kc_submit_args_replay.dir/FuzzReplay.cpp.o.d"
  "CMakeFiles/kc_submit_args_replay.dir/KCSubmitArgsFuzz.cpp.o"
  "CMakeFiles/kc_submit_args_replay.dir/KCSubmitArgsFuzz.cpp.o.d"
  "kc_submit_args_replay"
  "kc_submit_args_replay.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/kc_submit_args_replay.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
