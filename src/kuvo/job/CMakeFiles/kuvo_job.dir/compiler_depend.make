# Empty compiler generated dependencies file for kuvo_job.
# This may be replaced when dependencies are built.
