# Empty dependencies file for kuvo_cred_tests.
# This may be replaced when dependencies are built.
