# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/client
# Build directory: /work/main/tests/kuvo/client
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/client/kuvo_client_tests_include.cmake")
