# Empty compiler generated dependencies file for KCSumBench.
# This may be replaced when dependencies are built.
