# Empty dependencies file for kjob_pbs_tasklist_replay.
# This may be replaced when dependencies are built.
