# Empty compiler generated dependencies file for KUKeywordBench.
# This may be replaced when dependencies are built.
