# Empty compiler generated dependencies file for ksu_frame_replay.
# This may be replaced when dependencies are built.
