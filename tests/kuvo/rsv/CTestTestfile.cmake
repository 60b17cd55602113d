# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/rsv
# Build directory: /work/main/tests/kuvo/rsv
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/rsv/kuvo_rsv_tests_include.cmake")
