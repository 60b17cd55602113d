# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/sys
# Build directory: /work/main/tests/kuvo/sys
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/sys/kuvo_sys_tests_include.cmake")
