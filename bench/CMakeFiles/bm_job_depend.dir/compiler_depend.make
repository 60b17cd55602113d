# Empty compiler generated dependencies file for bm_job_depend.
# This may be replaced when dependencies are built.
