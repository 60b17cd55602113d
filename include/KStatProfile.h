// Profile intervals: a statistics record (kust_t for ksoCred, knust_t for ksoNode) may keep a
// series of interval records of its own type, one per KStat.P.IStatDuration seconds, in an
// array made with KStatPArrayNew whose capacity stays fixed for its life. All series roll
// together at each interval boundary. This unit makes, rolls, clears and copies series and
// writes one attribute over a series as a run-length list ("3*3,5") or one summary value.
// Main thread only.
#pragma once

#include <string>

#include "kuvo-stat.h"

// Marks S as an interval: StartTime, IsProfile TRUE and Index. FAILURE for a null S.
int KStatPInit(void *S, KStatObjectEnum Kind, int Index, long StartTime);

// Starts profiling. Null S with ksoCred: sets KStat.P.IStatEnd (when Force or not yet set)
// and starts every partition; null S with ksoNode: starts every profiled node without a
// series. A record: makes its array (remade with Force) of KStat.P.MaxIStatCount slots and
// restarts the series at one interval aligned to the clock. Nothing while IStatDuration is 0.
// MaxIStatCount is raised in steps of 5 until the series spans a day (logged once).
int KStatPInitialize(void *S, kbool_t Force, KStatObjectEnum Kind);

// Closes the newest interval of the series Array (in-use count *Count) and opens the next.
// The array's own capacity bounds every slot, whatever Capacity says: at most capacity - 1
// intervals are kept by rolling; the oldest goes when full. A finished interval is written
// to the SQL store when one is configured. FAILURE for a null Array, Count or Name, or kind
// ksoNONE/OType kxoNONE.
int KStatPRoll(KXMLOTypeEnum OType, const char *Name, void *Array, KStatObjectEnum Kind,
               int *Count, int Capacity);

// Once per iteration: when the clock has reached KStat.P.IStatEnd, rolls every series
// (credentials, nodes, templates, partitions, the global partition) and moves IStatEnd on by
// one interval.
int KStatPAdjust();

// Run-length list of attribute AIndex over the first Count intervals of Array into Out
// (emptied first). FAILURE, Out empty, for a null array or Count below 1.
int KStatPToString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex, int SubIndex,
                   std::string &Out);

// One summary value of attribute AIndex over the intervals (sum, minimum, maximum, first or
// first-and-last by attribute); FAILURE as KStatPToString.
int KStatPToSummaryString(void *const *Array, KStatObjectEnum Kind, int Count, int AIndex,
                          int SubIndex, std::string &Out);

// Zeroes the values of S; keeps its interval array, generic-metric array (made when missing)
// and the elastic counters. FAILURE for a null S.
int KStatPClear(void *S, KStatObjectEnum Kind);

// Copies every value KStatPClear resets from Src into Dst (never the interval array).
// FAILURE for a null argument.
int KStatPCopy2(void *Dst, const void *Src, KStatObjectEnum Kind);

// Stores in *DstP a new record (owned by the caller) holding a copy of Src. FAILURE for a
// null argument or no memory.
int KStatPCopy(void **DstP, const void *Src, KStatObjectEnum Kind);

// Expands a run-length list in Buf (BufSize bytes) in place ("3*2,5" -> "3,3,5"). Stops as
// soon as the result would pass the buffer: FAILURE and Buf unchanged; no count can make it
// loop on. FAILURE for a null Buf.
int KStatPExpand(char *Buf, int BufSize);

// Rewrites "start,end" in Buf as every interval start from start to end in steps of
// Duration. Stops at the buffer's end (the list is cut between whole numbers, FAILURE).
// FAILURE for a null Buf, a missing start or end, an end before the start, or Duration
// below 1.
int KStatPStarttimeExpand(char *Buf, int BufSize, long Duration);
