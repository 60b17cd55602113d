// Feasible and idle lists read where they lie (the selection's way to skip copies of
// shared lists). Lists of one shape (include/KReqFNL.h) stay as they are until the next
// feasible-list call, which may test nodes again or drop lists; a reader never writes to them.
#pragma once

struct kjob_t;
struct knl_t;
struct kpar_t;
struct kreq_t;

// KReqGetFNL(J, RQ, P, nullptr, DstNL, nullptr, nullptr, StartTime, nullptr, nullptr) whose
// list is read where it lies: *List is DstNL, or a list shared by the job's shape or held by
// the per-pass cache, holding what the copy into DstNL would hold (DstNL then holds nothing of
// use). A shared or cached list stays allocated and unchanged until the next KReqGetFNL* call.
int KReqGetFNLInPlace(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, knl_t *DstNL,
                      const knl_t **List, long StartTime);

// KReqFNLShapeINL whose idle list is read where it lies: *List is INL, or a memo's list holding
// what INL would hold (INL then holds nothing of use). The memo's list stays allocated and
// unchanged until the next KReqFNLShapeINL* call; KReqFNLShapeIdleTasks takes it as its INL.
bool KReqFNLShapeINLInPlace(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *FNL,
                            knl_t *INL, int *NodeCount, int *TaskCount, const knl_t **List);

// Switches serving the per-pass cache's lists where they lie (on by default) for the calls
// above that want no copy; off, they copy the cached list out as KReqGetFNL does (tests
// compare both roads).
void KReqFNLCacheInPlace(bool Enable);
