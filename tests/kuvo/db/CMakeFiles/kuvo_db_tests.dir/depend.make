# Empty dependencies file for kuvo_db_tests.
# This may be replaced when dependencies are built.
