# Empty compiler generated dependencies file for kuvo_torus_tests.
# This may be replaced when dependencies are built.
