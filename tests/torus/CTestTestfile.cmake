# CMake generated Testfile for 
# Source directory: /work/main/tests/torus
# Build directory: /work/main/tests/torus
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/torus/kuvo_torus_tests_include.cmake")
