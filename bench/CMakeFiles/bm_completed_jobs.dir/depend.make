# Empty dependencies file for bm_completed_jobs.
# This may be replaced when dependencies are built.
