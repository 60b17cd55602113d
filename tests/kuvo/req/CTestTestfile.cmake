# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/req
# Build directory: /work/main/tests/kuvo/req
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/req/kuvo_req_tests_include.cmake")
