# Empty dependencies file for ksys_request_replay.
# This may be replaced when dependencies are built.
