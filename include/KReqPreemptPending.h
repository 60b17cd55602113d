// Functions of job placement and the preemption policy (later subsystems) that the
// preemptible node list and the reservation access check call already
// (KReqPreemptPending.cpp). Each is a weak definition with the least behaviour its callers
// need; the real one replaces it when its unit is linked. Main thread only.
#pragma once

#include "kuvo.h"

// TRUE when a standing reservation on N that allows owner preemption is owned by one of J's
// credentials.
kbool_t KJobIsNodeSROwner(const kjob_t *J, const knode_t *N);
// SUCCESS when N can give requirement RQ of J tasks from StartTime on: *TC (may be null) the
// task count, *Duration (may be null) how many seconds from StartTime the node stays
// available (at most 2140000000), *Affinity (may be null) the node's affinity for J,
// *RType (may be null) the kind of reservation that ends the window, and BRsvID (may be
// null; 64 bytes) the name of that reservation. SeekLong asks for the longest window.
int KJobGetNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime, int *TC,
                  long *Duration, char *Affinity, KRsvTypeEnum *RType, kbool_t SeekLong,
                  char *BRsvID);
// SUCCESS when N can serve RQ of J over the requested ranges RRange (RCount entries, each
// with the task count asked for): ARange (may be null; KMAX_RANGE entries) gets the ranges
// in which it can, the first starting when the node becomes available. FAILURE with the
// blocking reservation's name in BRsvID (may be null; 64 bytes) when it cannot.
int KJobGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, const krange_t *RRange,
                   int RCount, char *Affinity, KRsvTypeEnum *RType, krange_t *ARange,
                   const kcres_t *DRes, kbool_t SeekLong, char *BRsvID);
