# Empty compiler generated dependencies file for kuvo_config.
# This may be replaced when dependencies are built.
