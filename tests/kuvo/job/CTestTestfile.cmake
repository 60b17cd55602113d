# CMake generated Testfile for 
# Source directory: /work/main/tests/kuvo/job
# Build directory: /work/main/tests/kuvo/job
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/kuvo/job/kuvo_job_tests_include.cmake")
