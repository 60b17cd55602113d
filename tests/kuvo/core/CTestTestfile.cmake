# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/core
# Build directory: /work/main/tests/kuvo/core
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/core/kuvo_core_tests_include.cmake")
add_test([=[KMessagesArgCheck.RightArgumentsBuild]=] "/usr/bin/c++" "-std=c++20" "-fsyntax-only" "-I/work/main/include" "/work/main/tests/kuvo/core/KMessagesArgCheck.cpp" "-DKUVO_CASE=0")
set_tests_properties([=[KMessagesArgCheck.RightArgumentsBuild]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/kuvo/core/CMakeLists.txt;70;add_test;/work/main/tests/kuvo/core/CMakeLists.txt;0;")
add_test([=[KMessagesArgCheck.TooFewArgumentsDoNotBuild]=] "/usr/bin/c++" "-std=c++20" "-fsyntax-only" "-I/work/main/include" "/work/main/tests/kuvo/core/KMessagesArgCheck.cpp" "-DKUVO_CASE=1")
set_tests_properties([=[KMessagesArgCheck.TooFewArgumentsDoNotBuild]=] PROPERTIES  PASS_REGULAR_EXPRESSION "catalogue message KWM_TESTING_INFO takes another number of arguments" _BACKTRACE_TRIPLES "/work/main/tests/kuvo/core/CMakeLists.txt;71;add_test;/work/main/tests/kuvo/core/CMakeLists.txt;0;")
add_test([=[KMessagesArgCheck.TooManyArgumentsDoNotBuild]=] "/usr/bin/c++" "-std=c++20" "-fsyntax-only" "-I/work/main/include" "/work/main/tests/kuvo/core/KMessagesArgCheck.cpp" "-DKUVO_CASE=2")
set_tests_properties([=[KMessagesArgCheck.TooManyArgumentsDoNotBuild]=] PROPERTIES  PASS_REGULAR_EXPRESSION "catalogue message KWM_TESTING_ERROR takes another number of arguments" _BACKTRACE_TRIPLES "/work/main/tests/kuvo/core/CMakeLists.txt;72;add_test;/work/main/tests/kuvo/core/CMakeLists.txt;0;")
add_test([=[KMessagesArgCheck.ContextBeforeAValueDoesNotBuild]=] "/usr/bin/c++" "-std=c++20" "-fsyntax-only" "-I/work/main/include" "/work/main/tests/kuvo/core/KMessagesArgCheck.cpp" "-DKUVO_CASE=3")
set_tests_properties([=[KMessagesArgCheck.ContextBeforeAValueDoesNotBuild]=] PROPERTIES  PASS_REGULAR_EXPRESSION "catalogue message KWM_TESTING_ERROR: KLogExtra arguments go after" _BACKTRACE_TRIPLES "/work/main/tests/kuvo/core/CMakeLists.txt;73;add_test;/work/main/tests/kuvo/core/CMakeLists.txt;0;")
