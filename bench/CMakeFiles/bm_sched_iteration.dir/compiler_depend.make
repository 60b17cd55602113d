# Empty compiler generated dependencies file for bm_sched_iteration.
# This may be replaced when dependencies are built.
