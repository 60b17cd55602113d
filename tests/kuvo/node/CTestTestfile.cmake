# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/node
# Build directory: /work/main/tests/kuvo/node
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/node/kuvo_node_tests_include.cmake")
