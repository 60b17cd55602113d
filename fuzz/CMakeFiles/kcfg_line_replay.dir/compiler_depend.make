# Empty compiler generated dependencies file for kcfg_line_replay.
# This may be replaced when dependencies are built.
