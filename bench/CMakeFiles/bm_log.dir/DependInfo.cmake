
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/bench/BMAllocCount.cpp" "bench/CMakeFiles/bm_log.dir/BMAllocCount.cpp.o" "gcc" "bench/CMakeFiles/bm_log.dir/BMAllocCount.cpp.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "bench/CMakeFiles/bm_log.dir/BMAllocCount.cpp.o" "gcc" "bench/CMakeFiles/bm_log.dir/BMAllocCount.cpp.o.d"
  "/work/main/bench/BMLog.cpp" "bench/CMakeFiles/bm_log.dir/BMLog.cpp.o" "gcc" "bench/CMakeFiles/bm_log.dir/BMLog.cpp.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "bench/CMakeFiles/bm_log.dir/BMLog.cpp.o" "gcc" "bench/CMakeFiles/bm_log.dir/BMLog.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/src/kcom/CMakeFiles/kuvo_kcom.dir/DependInfo.cmake"
  "/work/main/xml/CMakeFiles/kuvo_xml.dir/DependInfo.cmake"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
