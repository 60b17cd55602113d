# Empty compiler generated dependencies file for kuvo_stat.
# This may be replaced when dependencies are built.
