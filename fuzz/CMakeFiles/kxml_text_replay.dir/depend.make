# Empty dependencies file for kxml_text_replay.
# This may be replaced when dependencies are built.
