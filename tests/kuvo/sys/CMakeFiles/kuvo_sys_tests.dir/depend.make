# Empty dependencies file for kuvo_sys_tests.
# This may be replaced when dependencies are built.
