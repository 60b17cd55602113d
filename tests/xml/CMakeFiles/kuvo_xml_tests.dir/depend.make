# Empty dependencies file for kuvo_xml_tests.
# This may be replaced when dependencies are built.
