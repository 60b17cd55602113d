
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_1_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_2_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_3_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_4_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_5_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx.o" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/Unity/unity_6_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.cxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.gch" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.gch.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.gch" "gcc" "tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx.gch.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/DependInfo.cmake"
  "/work/main/src/kuvo/node/CMakeFiles/kuvo_node.dir/DependInfo.cmake"
  "/work/main/src/kuvo/sys/CMakeFiles/kuvo_sys.dir/DependInfo.cmake"
  "/work/main/src/kuvo/sched/CMakeFiles/kuvo_sched.dir/DependInfo.cmake"
  "/work/main/src/torus/CMakeFiles/kuvo_torus.dir/DependInfo.cmake"
  "/work/main/src/kuvo/config/CMakeFiles/kuvo_config.dir/DependInfo.cmake"
  "/work/main/src/kuvo/db/CMakeFiles/kuvo_db.dir/DependInfo.cmake"
  "/work/main/src/kcom/CMakeFiles/kuvo_kcom.dir/DependInfo.cmake"
  "/work/main/xml/CMakeFiles/kuvo_xml.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
