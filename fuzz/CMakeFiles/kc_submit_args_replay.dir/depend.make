# Empty dependencies file for kc_submit_args_replay.
# This may be replaced when dependencies are built.
