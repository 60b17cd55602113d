# CMake generated Testfile for 
# Source directory: /work/main/tests/kcom
# Build directory: /work/main/tests/kcom
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kcom/kuvo_kcom_tests_include.cmake")
