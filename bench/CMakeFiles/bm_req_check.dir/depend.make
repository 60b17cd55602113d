# Empty dependencies file for bm_req_check.
# This may be replaced when dependencies are built.
