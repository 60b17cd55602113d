# Empty dependencies file for kuvo_torus.
# This may be replaced when dependencies are built.
