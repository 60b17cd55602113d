# Empty dependencies file for bm_xml.
# This may be replaced when dependencies are built.
