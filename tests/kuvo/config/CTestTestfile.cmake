# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/config
# Build directory: /work/main/tests/kuvo/config
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/config/kuvo_config_tests_include.cmake")
