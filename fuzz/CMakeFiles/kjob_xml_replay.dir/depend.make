# Empty dependencies file for kjob_xml_replay.
# This may be replaced when dependencies are built.
