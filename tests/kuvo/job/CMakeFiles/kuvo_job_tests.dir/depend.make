# Empty dependencies file for kuvo_job_tests.
# This may be replaced when dependencies are built.
