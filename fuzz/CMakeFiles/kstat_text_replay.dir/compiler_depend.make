# Empty compiler generated dependencies file for kstat_text_replay.
# This may be replaced when dependencies are built.
