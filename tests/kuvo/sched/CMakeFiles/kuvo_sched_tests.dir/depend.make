# Empty dependencies file for kuvo_sched_tests.
# This may be replaced when dependencies are built.
