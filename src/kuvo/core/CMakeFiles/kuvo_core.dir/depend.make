# Empty dependencies file for kuvo_core.
# This may be replaced when dependencies are built.
