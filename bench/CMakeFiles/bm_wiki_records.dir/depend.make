# Empty dependencies file for bm_wiki_records.
# This may be replaced when dependencies are built.
