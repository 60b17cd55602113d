# Empty dependencies file for kuvo_cred.
# This may be replaced when dependencies are built.
