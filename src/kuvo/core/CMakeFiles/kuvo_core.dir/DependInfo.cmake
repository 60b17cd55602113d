
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_0_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_0_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_0_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_0_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_0_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_1_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_1_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_1_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_1_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_1_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_2_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_2_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_2_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_2_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_2_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_3_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_3_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_3_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_3_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_3_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_4_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_4_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_4_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_4_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_4_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_5_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_5_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_5_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_5_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_5_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_6_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_6_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_6_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_6_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_6_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_7_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_7_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_7_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_7_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_7_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_8_cxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_8_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_8_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_8_cxx.cxx.o" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/Unity/unity_8_cxx.cxx.o.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx.cxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx.gch" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx.gch.d"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx" "src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx.gch" "gcc" "src/kuvo/core/CMakeFiles/kuvo_core.dir/cmake_pch.hxx.gch.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
