find_package(GTest REQUIRED)
include(GoogleTest)

# CTest runs each test suite of a binary as one test (the default), or each test case.
# Per suite, because starting a test binary costs more than most cases: per-case processes
# made the whole run three times longer. A suite must therefore leave global state as it
# found it for its next case, and a test binary leaves without destroying the global tables.
option(KUVO_TEST_PER_CASE "One CTest test per test case instead of per suite" OFF)
# A suite's cases run one after another, under sanitizers several times slower.
set(KUVO_SUITE_TIMEOUT 900 CACHE STRING "Seconds a test suite may run")
# Suites that run for many seconds (child servers, time-outs, long searches): CTest starts them
# first, before the end-to-end tests, instead of in their turn near the end of the run, where on
# a small machine they ran alone after everything else had finished. Started after the
# end-to-end tests, the longest of them (KQueueScheduleIJobsTest, 105 s on two busy cores) began
# 180 s into the run and ended it, 12 s after every other test.
set(KUVO_LONG_SUITES KServerProcessTest KPBSLateTest KSysHATest KUIChildServerTest KSysCommTest
    KQueueScheduleIJobsTest KBFShapeBoundTest KPBSLateSubmitTest KRsvStatShortcutTest
    KCPSpoolWriterTest)
string(REPLACE ";" "," KUVO_LONG_SUITES_ARG "${KUVO_LONG_SUITES}")

# The main of every test binary (an object library: it takes no precompiled header).
add_library(kuvo_test_main OBJECT ${PROJECT_SOURCE_DIR}/tests/KTestMain.cpp)
target_link_libraries(kuvo_test_main PUBLIC GTest::gtest)

# kuvo_add_tests(<library> [NAME <binary>] <test sources...>): one test binary per subsystem
# library, named <library>_tests unless NAME names it (a second binary of the library, for
# tests that must not share a binary with the others), whose cases CTest discovers so that
# `ctest -j` runs them in parallel.
function(kuvo_add_tests LIB)
  cmake_parse_arguments(PARSE_ARGV 1 KAT "" "NAME" "")
  set(target ${LIB}_tests)
  if(KAT_NAME)
    set(target ${KAT_NAME})
  endif()
  add_executable(${target} ${KAT_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${LIB} kuvo_test_main GTest::gtest kuvo_warnings
                        Threads::Threads)
  # Helpers shared by every suite (tests/KTestLog.h, ...).
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    KUVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KUVO_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KUVO_TEST_MODULE_DIR="${KUVO_MODULE_DIR}")
  # The modules the server loads, which the tests load from the build (KUModuleSetDir).
  get_property(modules GLOBAL PROPERTY KUVO_MODULES)
  if(modules)
    add_dependencies(${target} ${modules})
  endif()
  if(KUVO_TEST_PER_CASE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    return()
  endif()
  # One CTest test per suite (cmake/KuvoListSuites.cmake says why), listed after each link.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D OUT=${suites}
            -D TIMEOUT=${KUVO_SUITE_TIMEOUT} -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            -D LONG_SUITES=${KUVO_LONG_SUITES_ARG}
            -P ${PROJECT_SOURCE_DIR}/cmake/KuvoListSuites.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  # CTest reads the list through this stub, which reports a binary that was never built.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${stub}
    "if(EXISTS \"${suites}\")\n"
    "  include(\"${suites}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stub})
endfunction()
