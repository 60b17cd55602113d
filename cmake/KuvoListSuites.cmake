# Run at build time (cmake -P) after a test binary is linked: lists its test suites and writes
# OUT, a CTest script with one test per suite, which runs the suite's cases in one process.
# Inputs: TEST_EXECUTABLE, OUT, TIMEOUT (seconds per suite), WORKDIR, and LONG_SUITES: names
# of suites that run for many seconds, separated by commas, which get a COST above the
# end-to-end tests' so that CTest starts them first (it has no times of its own before the
# first run).
#
# One process per suite instead of one per case: starting a test binary costs more than most
# of its cases (loading, relocations, the page faults of the global tables), and with a few
# thousand cases that start-up was most of the test run. Suites keep their own processes, so
# no state passes from one suite to the next.
cmake_minimum_required(VERSION 3.22) # script mode: the current policies (IN_LIST)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}): ${errors}")
endif()

string(REPLACE "," ";" long_suites "${LONG_SUITES}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "# Written by KuvoListSuites.cmake from ${TEST_EXECUTABLE}; do not edit.\n")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines start in column 0 and end in "." (a typed suite adds "  # TypeParam = ...");
  # case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT}"
      " WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
    if(suite IN_LIST long_suites)
      string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES COST 2000)\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
endif()

# Only a changed list is written, so an unchanged binary does not touch CTest's input.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL script)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${script}")
