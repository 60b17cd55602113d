# Empty compiler generated dependencies file for KUCodeBench.
# This may be replaced when dependencies are built.
