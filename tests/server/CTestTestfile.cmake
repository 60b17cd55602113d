# CMake generated Testfile for 
# Source directory: /work/main/tests/server
# Build directory: /work/main/tests/server
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[kuvo.PrintsVersion]=] "/work/main/src/server/kuvo" "--version")
set_tests_properties([=[kuvo.PrintsVersion]=] PROPERTIES  PASS_REGULAR_EXPRESSION "^kuvo server version " _BACKTRACE_TRIPLES "/work/main/tests/server/CMakeLists.txt;2;add_test;/work/main/tests/server/CMakeLists.txt;0;")
add_test([=[kuvo.WritesEventDictionary]=] "/usr/bin/cmake" "-DKUVO=/work/main/src/server/kuvo" "-P" "/work/main/tests/server/EventDictionaryCheck.cmake")
set_tests_properties([=[kuvo.WritesEventDictionary]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/server/CMakeLists.txt;6;add_test;/work/main/tests/server/CMakeLists.txt;0;")
