# Empty dependencies file for KServerLoadBench.
# This may be replaced when dependencies are built.
