# Empty compiler generated dependencies file for krsv_xml_replay.
# This may be replaced when dependencies are built.
