# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/stat
# Build directory: /work/main/tests/kuvo/stat
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/stat/kuvo_stat_tests_include.cmake")
