// Reservation adjustment: the one primitive that sets a reservation's hold on a node
// (KRsvAdjustNode), re-applying a reservation's times to its nodes, moving flexible
// reservations to an earlier start, and shifting every time when the simulated clock is set.
// Main thread only.
#pragma once

#include "kuvo-par.h"

struct kreq_t;

// Sets R's hold on N. Mode 0 sets STC tasks; 1 (and any mode but -1 and 0) does the same
// and logs when AllocTC exceeds ReqTC; -1 removes STC tasks. A negative STC means the whole
// node. With AdjustStats AllocNC, AllocTC and AllocPC follow. FAILURE for a null argument, or
// in mode -1 when R holds nothing on N (always so on iteration 0, when holds are not looked
// up); nothing changes then.
int KRsvAdjustNode(krsv_t *R, knode_t *N, int STC, int Mode, kbool_t AdjustStats);

// Re-applies R's StartTime and EndTime to its events on the nodes of its NL. A reservation
// without allocated nodes touches no node. FAILURE for a null R or a temporary reservation
// (krifTemporaryRsv).
int KRsvAdjustTimeframe(krsv_t *R);

// Moves RS (or, for a null RS, every reservation with krfTimeFlex that starts after now) to
// an earlier feasible start, or to StartTime when given and feasible; TC (> 0) is the least
// task count; TimeLock keeps the start and re-selects nodes only. A moved reservation holds
// the newly selected nodes in NL; when it cannot be placed on them it returns to its old
// nodes and times. Never fails: SUCCESS.
int KRsvAdjust(krsv_t *RS, long StartTime, int TC, kbool_t TimeLock);

// Shifts every reservation's StartTime and EndTime and every node event by Delta, at most
// to 2140000000; a time at or after 2139999999 (no end) stays. Node events are filed again
// under their new times. SUCCESS.
int KRsvAdjustTime(long Delta);

// The placement calls of KRsvAdjust. By default KRsvToJob, KJobGetRange
// (include/KJobGetRange.h) and KJobAllocKNL (include/KJobAllocKNL.h); tests put their own in.
// A null P or null member restores the default.
struct krsvplacement_t {
  int (*ToJob)(krsv_t *R, kjob_t *J);
  int (*GetRange)(kjob_t *J, kreq_t *RQ, const knl_t *FNL, kpar_t *P, long MinStartTime,
                  kbool_t FindMaxEndRange, krange_t *GRL, knl_t *MAvlNodeList, int *NodeCount,
                  kmap_t *NodeMap, const kbitmap_t *RTBM, kbool_t SeekLong, krange_t *TRange,
                  char *EMsg);
  int (*AllocKNL)(kjob_t *J, knl_t *NL, kmap_t *NodeMap, knl_t *BestNL,
                  KNodeAllocPolicyEnum Policy, long StartTime, int *SC, char *EMsg);
};
void KRsvAdjustSetPlacement(const krsvplacement_t *P);
