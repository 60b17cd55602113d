// Will-run helpers of the Wiki driver: the preemptee field of a will-run reply and the start
// time it offers. Read the job table and the scheduler clock: main thread.
#pragma once

struct kjob_t;

#define KWILLRUN_PREFIX 8      // characters before the list in a preemptee field
#define KWILLRUN_ITEM_MAX 2048 // item store: at most 2047 items and the closing null

// Fills Preemptees (room for KWILLRUN_ITEM_MAX entries) from PreempteeStr, an eight-character
// prefix then job ids separated by "," (items are neither trimmed nor dropped when empty; the
// 2047th item holds the rest of the list). Each id is looked up among the live jobs
// (KJobFind, extended); SUCCESS with the jobs in list order and a null entry after them.
// FAILURE ("failed to parse PREEMPTEES" logged) for a null field or one shorter than its
// prefix; FAILURE ("failed to find preemptee" logged) for an id that names no live job: the
// entries before it are set, no null entry is written, and the array must not be used.
int KWillRunParsePreemptees(const char *PreempteeStr, kjob_t **Preemptees);

// The start time to use for an offer AvailStartTime (against the system clock) to a request
// ReqStartTime (against KSched.Time); differences wrap modulo 2^64:
//   offer == now: KSched.Time; ReqStartTime - T == offer - now: ReqStartTime;
//   offer - ReqStartTime > now - T: the offer; otherwise ReqStartTime.
unsigned long KWillRunAdjustStartTime(unsigned long AvailStartTime, unsigned long ReqStartTime);

// As KWillRunAdjustStartTime with the system clock given as Now (the seam tests use).
unsigned long KWillRunAdjustStartTimeAt(unsigned long AvailStartTime, unsigned long ReqStartTime,
                                        unsigned long Now);
