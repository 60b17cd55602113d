// Which partitions a job keeps, whether the fairshare tree lets it in, how its queue time
// accrues for priority, and the start-priority order of jobs. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpar_t;

// TRUE when the fairshare tree lets J into partition P (always with kjfRsvMap, or when
// FSTREEISREQUIRED is off). FALSE for a null J or P, or when J has no tree node for P and
// none for the global partition: EMsg (1024 bytes, may be null) gets INVALIDFSTREEMSG or
// "no valid fstree node found" and J gets kjifFairShareFail.
kbool_t KJobEvaluateParAccess(kjob_t *J, kpar_t *P, char *EMsg);

// Removes P from J's system partitions and narrows PAL to them; when no other usable
// partition is left (named, not removed, in SysPAL, with no resource manager of its own or
// an active one) J gets a batch hold "all partitions eliminated/ineligible". FAILURE only
// for null arguments.
int KJobDisableParAccess(kjob_t *J, const kpar_t *P);

// Accrues one iteration of queue time for J under the accrual policy of its QoS (when set)
// or of the global partition. SUCCESS; FAILURE for a null J.
int KJobAddEffQueueDuration(kjob_t *J);

// The version-aware order of two texts: the sign of strverscmp(A, B) (-1, 0 or 1), worked
// out here for the usual names (numbers without leading zeros), by strverscmp otherwise.
int KJobNameOrder(const char *A, const char *B);

// qsort comparison of two kjob_t* (A and B point at the pointers): higher start priority
// first; then array members of one master by array index, everything else by version-aware
// name order. A strict weak order.
int KJobStartPrioComp(const void *A, const void *B);

// qsort comparison of two kjob_t* by projected completion (StartTime + WCLimit), earliest
// first.
int KJobCTimeComp(const void *A, const void *B);
