# Empty dependencies file for kwiki_avp_replay.
# This may be replaced when dependencies are built.
