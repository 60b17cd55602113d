# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/sched
# Build directory: /work/main/tests/kuvo/sched
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/sched/kuvo_sched_tests_include.cmake")
