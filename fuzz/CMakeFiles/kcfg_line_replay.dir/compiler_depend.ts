# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for kcfg_line_replay.
