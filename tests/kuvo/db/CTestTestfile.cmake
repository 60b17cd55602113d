# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/db
# Build directory: /work/main/tests/kuvo/db
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/db/kuvo_db_tests_include.cmake")
