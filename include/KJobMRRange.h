// Range queries over several requirements of one job at once: when a job whose requirements
// must share the same nodes can start (each requirement at its own offset from the job's
// start), and which standing reservation a job's reservation overlaps. Main thread only.
#pragma once

#include "KRange.h" // KRangeTypeEnum
#include "kuvo.h"

// The start ranges of each requirement on the node last evaluated by KJobGetMRRange, one
// list per requirement index. Scratch storage: every call overwrites it, nothing relies on
// it between calls.
extern krange_t KRRSRange[KMAX_REQ_PER_JOB][KMAX_RANGE];

// Start ranges of J whose requirements are co-allocated on the same nodes of partition P from
// MinStartTime on. OTime[r] (required; one entry per requirement, two's complement for a
// negative offset) is requirement r's start offset from the job's start.
// Only nodes feasible for every requirement are evaluated, in the first requirement's order;
// a node on which some requirement finds no availability or no start range is not used.
// Outputs: GRL (KMAX_RANGE entries) the job's merged start ranges; MAvlNodeList (may be null;
// only lists 0 and 1 are touched) the nodes used in list 0, each with the tasks its last
// requirement finds there, list 1 emptied; *NodeCount (may be null) the nodes used; NodeMap
// (may be null; zeroed first) each used node's affinity, knmUnavailable elsewhere; TRange
// (may be null; range-list path only) GRL before the range selection; EMsg (may be null;
// KMAX_LINE bytes) why it failed.
// RTBM (may be null): krtcStartEarliest stops the search at the earliest start found so far,
// krtcFeasible is passed to the range selection. SeekLong links touching ranges.
// With MAvlNodeList: SUCCESS when at least Request.NC nodes (a best-effort job: one) were
// used. Without: SUCCESS when a range is left after the selection; the entry ending GRL then
// carries the smallest feasible node and task counts over the requirements.
// N.B. not reentrant (KRRSRange and the per-node lists are shared scratch).
int KJobGetMRRange(const kjob_t *J, const unsigned long *OTime, const kpar_t *P,
                   long MinStartTime, krange_t *GRL, knl_t *MAvlNodeList, int *NodeCount,
                   kmap_t *NodeMap, const kbitmap_t *RTBM, kbool_t SeekLong, krange_t *TRange,
                   char *EMsg);

// Appends to List (krsv_t pointers) the current instance of the first standing reservation,
// in table order, whose instance J's reservation overlaps on J's nodes (some nodes suffice).
// A job without a reservation overlaps nothing. FAILURE only for a null J or List.
int KJobGetOverlappingSRsvs(const kjob_t *J, karray_t *List);

// -- the placement calls KJobGetMRRange makes; tests replace them

struct kjobmrrangecalls_t {
  int (*GetFNL)(const kjob_t *, const kreq_t *, const kpar_t *, const knl_t *, knl_t *, int *,
                int *, long, const kbitmap_t *, char *);
  int (*GetSNRange)(const kjob_t *, const kreq_t *, const knode_t *, const krange_t *, int,
                    char *, KRsvTypeEnum *, krange_t *, const kcres_t *, kbool_t, char *);
  int (*SelectFRL)(const kjob_t *, const kreq_t *, krange_t *, const kbitmap_t *, int *);
};

// Points KJobGetMRRange at C's calls (a null entry keeps the default); null C restores every
// default (KReqGetFNL, KJobGetSNRange, KJobSelectFRL).
void KJobMRRangeSetCalls(const kjobmrrangecalls_t *C);
