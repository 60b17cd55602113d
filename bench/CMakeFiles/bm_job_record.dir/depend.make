# Empty dependencies file for bm_job_record.
# This may be replaced when dependencies are built.
