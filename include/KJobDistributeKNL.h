// Distribution of a multi-requirement job's overlapping per-requirement node lists into one
// list per requirement, each node handed to one requirement (or, with ALLOWMULTIREQNODEUSE,
// offered again to the others one task less). Main thread only.
#pragma once

struct kjob_t;
struct knl_t;

// Turns SrcMNL (KMAX_NL_PER_JOB lists indexed by requirement, (node, tasks the node can give
// that requirement)) into DstMNL of the same shape. A requested host list (other than
// "superset" and "subset") is placed first on the host-list requirement; then nodes that only
// one requirement lists go to it, and each contested node goes to the hungriest requirement
// (remaining need over share-weighted availability) unless a requirement competing for the
// same resource kind would be left short without it.
//
// A single-requirement job, a null DstMNL or a topology-aware allocator in force on the
// global partition only copies SrcMNL into DstMNL (when given): SUCCESS.
//
// FAILURE for no job, a host list that cannot be honoured (empty, naming no requirement of
// the job, a node of the host-list requirement missing from it or offering too few tasks), a
// node outside the node table, a requirement left short (event KWM_JOB_LOCATE_NODES) or one
// that got no node. N.B. on FAILURE DstMNL may hold partial lists and must not be used.
// SrcMNL is never changed; DstMNL may be SrcMNL.
int KJobDistributeKNL(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL);

// KJobDistributeKNL for a caller whose source lists are scratch: where the distribution only
// copies (the cases above), each non-empty list of SrcMNL hands its array to DstMNL instead
// of being copied and is left empty, holding DstMNL's old array (a list with no room for a
// terminator is copied, then emptied). DstMNL ends with the same entries either way; only
// the lists' capacities and what lies past their terminators differ. A multi-requirement
// distribution leaves SrcMNL unchanged.
int KJobDistributeKNLTake(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL);
