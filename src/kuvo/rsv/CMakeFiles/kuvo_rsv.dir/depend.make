# Empty dependencies file for kuvo_rsv.
# This may be replaced when dependencies are built.
