// Feasible node lists of a requirement within a partition, and the cache that remembers the
// lists of the job being scheduled for one scheduling pass. Main thread only.
#pragma once

#include "kuvo.h"

#define KREQ_RESMODE_FIRSTFIT 1 // bit of a mode set: drop nodes that cannot run the job now

// Builds in DstNL (emptied first) every node that can serve RQ of J in partition P at
// StartTime, with the tasks each may take, in visiting order: the nodes of SrcNL when given,
// else the node table. *NC and *TC (may be null) receive the node count and task sum, EMsg
// (may be null; 1024 bytes) one line per rejected node as far as they fit. ResMode (may be
// null) may ask first fit. SUCCESS when the list satisfies RQ's task and node counts (a
// best-effort job: at least one task); the outputs are filled on FAILURE too.
int KReqGetFNL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *SrcNL,
               knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *ResMode,
               char *EMsg);

// TRUE when no node-set narrowing applies to RQ in KReqGetFNL: a list the call built for RQ
// then comes back unchanged when the call is made again over it (nothing changed between).
bool KReqFNLKeepsList(const kreq_t *RQ);

// -- the per-pass cache. A list is kept per requirement index, partition index, start time
// and first-fit mode, for the most recently stored job only.

// TRUE when caching is on and the cache holds J's list for those keys.
kbool_t KReqHasFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                bool FirstFit);
// As KReqHasFeasibleNodeList, and copies the list into Dst with its counts (NC, TC may be
// null). FALSE leaves the outputs alone.
kbool_t KReqGetFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                bool FirstFit, knl_t *Dst, int *NC, int *TC);
// Stores a copy of NL with its counts when caching is on. A job other than the cached one
// first clears the cache; the first list stored for a key in a pass stays. SUCCESS, or
// FAILURE for a null J or NL or no memory.
int KReqCacheFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                              bool FirstFit, const knl_t *NL, int NC, int TC);
// Frees every cached list; the cached job's name stays.
void KReqClearFeasibleNodeListCache();
// Switches caching on or off; off also clears the cache.
void KReqEnableFNLCaching(bool Enable);
