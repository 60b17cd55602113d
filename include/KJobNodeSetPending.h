// Functions of later subsystems that node-set selection calls already
// (src/kuvo/req/KJobNodeSetPending.cpp).
#pragma once

struct kvc_t;

// Records NodeSet as the node set that container VC (and its parents) requires. SUCCESS;
// FAILURE for a null container or an empty text.
int KVCSetNodeSet(kvc_t *VC, const char *NodeSet);
