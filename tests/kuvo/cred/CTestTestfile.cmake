# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/cred
# Build directory: /work/main/tests/kuvo/cred
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/cred/kuvo_cred_tests_include.cmake")
