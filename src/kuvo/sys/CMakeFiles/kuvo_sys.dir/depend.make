# Empty dependencies file for kuvo_sys.
# This may be replaced when dependencies are built.
