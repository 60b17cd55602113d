# Empty dependencies file for kuvo_xml.
# This may be replaced when dependencies are built.
