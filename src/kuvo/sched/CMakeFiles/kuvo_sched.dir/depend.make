# Empty dependencies file for kuvo_sched.
# This may be replaced when dependencies are built.
