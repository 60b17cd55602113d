# CMake generated Testfile for 
# Source directory: /work/main/tests/xml
# Build directory: /work/main/tests/xml
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/tests/xml/kuvo_xml_tests_include.cmake")
