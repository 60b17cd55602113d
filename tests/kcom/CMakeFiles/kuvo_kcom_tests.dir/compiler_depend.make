# Empty compiler generated dependencies file for kuvo_kcom_tests.
# This may be replaced when dependencies are built.
