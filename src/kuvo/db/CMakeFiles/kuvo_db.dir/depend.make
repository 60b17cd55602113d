# Empty dependencies file for kuvo_db.
# This may be replaced when dependencies are built.
