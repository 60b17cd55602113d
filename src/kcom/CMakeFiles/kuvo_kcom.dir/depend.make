# Empty dependencies file for kuvo_kcom.
# This may be replaced when dependencies are built.
