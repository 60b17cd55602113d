# Empty dependencies file for kuvo_client.
# This may be replaced when dependencies are built.
