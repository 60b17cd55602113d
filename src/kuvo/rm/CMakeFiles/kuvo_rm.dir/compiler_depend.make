# Empty compiler generated dependencies file for kuvo_rm.
# This may be replaced when dependencies are built.
