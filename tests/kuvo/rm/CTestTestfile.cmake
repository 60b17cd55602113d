# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/rm
# Build directory: /work/main/tests/kuvo/rm
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/rm/kuvo_rm_tests_include.cmake")
