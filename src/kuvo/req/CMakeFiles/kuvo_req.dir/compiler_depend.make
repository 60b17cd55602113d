# Empty compiler generated dependencies file for kuvo_req.
# This may be replaced when dependencies are built.
