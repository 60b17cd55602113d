# Empty compiler generated dependencies file for ks3_envelope_replay.
# This may be replaced when dependencies are built.
