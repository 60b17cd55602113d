# Empty compiler generated dependencies file for kuvo.
# This may be replaced when dependencies are built.
