
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/fuzz/FuzzReplay.cpp" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/FuzzReplay.cpp.o" "gcc" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/FuzzReplay.cpp.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/FuzzReplay.cpp.o" "gcc" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/FuzzReplay.cpp.o.d"
  "/work/main/fuzz/KJobPBSTaskListFuzz.cpp" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/KJobPBSTaskListFuzz.cpp.o" "gcc" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/KJobPBSTaskListFuzz.cpp.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/KJobPBSTaskListFuzz.cpp.o" "gcc" "fuzz/CMakeFiles/kjob_pbs_tasklist_replay.dir/KJobPBSTaskListFuzz.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/src/kuvo/client/CMakeFiles/kuvo_client.dir/DependInfo.cmake"
  "/work/main/src/kuvo/rm/CMakeFiles/kuvo_rm.dir/DependInfo.cmake"
  "/work/main/src/kuvo/stat/CMakeFiles/kuvo_stat.dir/DependInfo.cmake"
  "/work/main/src/kuvo/rsv/CMakeFiles/kuvo_rsv.dir/DependInfo.cmake"
  "/work/main/src/kuvo/req/CMakeFiles/kuvo_req.dir/DependInfo.cmake"
  "/work/main/src/kuvo/job/CMakeFiles/kuvo_job.dir/DependInfo.cmake"
  "/work/main/src/kuvo/cred/CMakeFiles/kuvo_cred.dir/DependInfo.cmake"
  "/work/main/src/kuvo/node/CMakeFiles/kuvo_node.dir/DependInfo.cmake"
  "/work/main/src/kuvo/sys/CMakeFiles/kuvo_sys.dir/DependInfo.cmake"
  "/work/main/src/kuvo/sched/CMakeFiles/kuvo_sched.dir/DependInfo.cmake"
  "/work/main/src/torus/CMakeFiles/kuvo_torus.dir/DependInfo.cmake"
  "/work/main/src/kuvo/config/CMakeFiles/kuvo_config.dir/DependInfo.cmake"
  "/work/main/src/kuvo/db/CMakeFiles/kuvo_db.dir/DependInfo.cmake"
  "/work/main/src/kcom/CMakeFiles/kuvo_kcom.dir/DependInfo.cmake"
  "/work/main/xml/CMakeFiles/kuvo_xml.dir/DependInfo.cmake"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
