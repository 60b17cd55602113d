
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/xml/CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx" "tests/xml/CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx.o" "gcc" "tests/xml/CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  "/work/main/tests/kuvo/core/CMakeFiles/kuvo_core_tests.dir/cmake_pch.hxx" "tests/xml/CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx.o" "gcc" "tests/xml/CMakeFiles/kuvo_xml_tests.dir/Unity/unity_0_cxx.cxx.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/xml/CMakeFiles/kuvo_xml.dir/DependInfo.cmake"
  "/work/main/src/kuvo/core/CMakeFiles/kuvo_core.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
