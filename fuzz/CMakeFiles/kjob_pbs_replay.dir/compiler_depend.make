# Empty compiler generated dependencies file for kjob_pbs_replay.
# This may be replaced when dependencies are built.
