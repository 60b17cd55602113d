# Empty compiler generated dependencies file for kwiki_reply_replay.
# This may be replaced when dependencies are built.
