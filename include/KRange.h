// Time-range lists: caller-owned arrays of KMAX_RANGE krange_t, sorted, not overlapping
// (touching allowed), boundaries inclusive, ended by the first ETime of 0; at most
// KMAX_RANGE - 1 ranges. KRANGE_INFINITY (2140000000) is an end that never comes.
// Operations that build a new list build it privately and copy it out, so the destination may
// be an input. Nothing here allocates except the event lists (krl_t).
// Threads: KRLSFromA and KRLMerge may run on worker threads on lists their callers own; the
// rest runs on the main thread (KRLReduce keeps a static scratch list).
#pragma once

#include "kuvo-base.h"

struct krange_t;
struct krl_t;

#define KRANGE_LASTSTART 2139999999UL // end written for an infinite start range
#define KRANGE_NOBOUNDARY 2140000001UL // next boundary of a list that is used up

// Range-type bits of a range search (a kbitmap_t of them): krtcStartEarliest narrows the
// search window to the earliest start found so far; krtcFeasible makes the range selection
// join touching ranges that satisfy the request.
enum KRangeTypeEnum { krtcNONE = 0, krtcStartEarliest, krtcFeasible, krtcLAST };

// -- reading, clearing, lookup

// Reads "start-end[,start-end...]" (also ";") into R; times as KUStringToE reads them, an
// unreadable start is 0, a missing or unreadable end is KRANGE_INFINITY. Stops after a token
// without an end, or when the list is full. FAILURE for null arguments.
int KRLFromString(const char *String, krange_t *R);
int KRLClear(krange_t *RL);
// Task count of the range covering Time; 0 in gaps, for a null list or Time 0.
int KRangeGetTC(const krange_t *R, unsigned long Time);
// RIndex[i] = index of the range of list i (ACount lists of KMAX_RANGE one after the other)
// with start <= ETime < end, or 0.
int KRLGetIndexArray(const krange_t *ARange, int ACount, long ETime, int *RIndex);
// Sorted distinct start times of ACount lists (KMAX_RANGE entries each) into ETime, ended by
// -1 (0 then -1 when there is none). ETime holds ACount * KMAX_RANGE + 2 entries.
int KRLGetEList(const krange_t *ARange, int ACount, long *ETime);
// Hook after a job's global range list is built; nothing to do.
int KRangeApplyGlobalDistributionConstraints(krange_t *GRange);

// -- intersection and shifting

// RDst (may be null, may be an input) = R1 AND R2 with R1's counts; with ANDTC the task
// count is the smaller of R1's and R2's. SUCCESS.
int KRLAND(krange_t *RDst, const krange_t *R1, const krange_t *R2, kbool_t ANDTC);
// Result = R1 AND R2 through an event list; task and node counts 1.
int KRLGetIntersection(krange_t *Result, const krange_t *R1, const krange_t *R2);
// Adds Offset (two's complement shifts back) to both ends, ends cut to KRANGE_INFINITY.
int KRLOffset(krange_t *R, unsigned long Offset);
// At each boundary tasks = min(available, MaxTC - used); positive stretches become the
// ranges of Dst (or of Avl in place when Dst is null).
int KRLLimitTC(krange_t *Avl, const krange_t *Used, krange_t *Dst, int MaxTC);
// Compacts R in place: joins touching ranges whose next task count (capped at MaxTC) is at
// least the current one's, drops instants followed at once by a range at their time when
// CollapseSmallInstants; counts capped at MaxTC. Main thread only.
int KRLReduce(krange_t *R, kbool_t CollapseSmallInstants, int MaxTC);

// -- event lists

int KRLGetRE(krl_t **RE, const krange_t *R1, const krange_t *R2);
int KRLAddSingleEvent(krl_t **REHead, const krl_t *RE);
krl_t *KRLSort(krl_t *List);
int KRLGetNext(krl_t *RE, krl_t **REP);
int KRLFree(krl_t **Head);
int KRLCopyEvent(krl_t *Dst, const krl_t *Src);
int __KRLSortCmp(const krl_t *A, const krl_t *B);
int KLongComp(const void *A, const void *B);

// -- merging and start ranges

// R1 = sum of R1 and R2: time split at every boundary of either, each piece with the summed
// task and node counts, pieces of 0 tasks left out; with SeekLong linked (KRLLinkTime with
// MinTC). *StartTime (may be null) = the start of the result's first range with at least
// MinTC tasks, KRANGE_INFINITY when there is none. Overflow and corruption are logged and
// queued for the scheduler's messages (posted by KRLMergeFlush). Any thread.
int KRLMerge(krange_t *R1, const krange_t *R2, int MinTC, kbool_t SeekLong,
             unsigned long *StartTime);
// Main thread: raises KSched.Max[kxoxRange] to the merges' high-water mark and adds their
// queued scheduler messages.
void KRLMergeFlush();
// SRL = start ranges of a job of length MinDuration in availability list ARL. Any thread.
int KRLSFromA(long MinDuration, const krange_t *ARL, krange_t *SRL);
int KRLSInfiniteFromA(const krange_t *ARL, krange_t *SRL);
// Joins touching ranges with at least MinTasks tasks into groups, in place.
int KRLLinkTime(krange_t *RL, int MinTasks);
// Trims availability list RL against the required range RRange (start, end), in place.
// Ranges too short for a job of MinDuration seconds are dropped or joined to their
// neighbours (the joined range keeps the smaller task count); a range that holds more tasks
// than the one before it is never joined to it unless SeekLong or MinDuration <= 0.
int KRLMergeTime(krange_t *RL, const krange_t *RRange, kbool_t SeekLong, long MinDuration,
                 int MinTasks);
