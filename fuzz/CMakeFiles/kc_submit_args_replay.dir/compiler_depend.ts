# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for kc_submit_args_replay.
