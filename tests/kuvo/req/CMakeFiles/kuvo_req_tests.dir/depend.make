# Empty dependencies file for kuvo_req_tests.
# This may be replaced when dependencies are built.
