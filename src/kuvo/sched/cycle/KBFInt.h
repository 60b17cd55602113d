// What the backfill algorithms share (src/kuvo/sched/cycle/KBFFirstFit.cpp): the gates a candidate
// job passes before it is evaluated, the idle test, the start of a backfilled job, the
// reservation made when a start needed preemption, the limit set, and the topology filter
// with its per-call state. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "kuvo.h"

class TopoAwareNodeAlloc;

#define KBF_QOS_RSV_LIFE 120 // seconds a reservation made after a failed preempting start lives

// The mark that rules a job-list entry out for the rest of a call (the value 1).
inline kjob_t *__KBFUsedMark()
{
  return reinterpret_cast<kjob_t *>(static_cast<uintptr_t>(1));
}
inline bool __KBFIsUsed(const kjob_t *J)
{
  return reinterpret_cast<uintptr_t>(J) == 1;
}

// Topology state of one backfill-algorithm call (zeroed for each call; see __KBFTopoInit).
// The two size sets cache, by node count, whether a topology-friendly placement exists, so
// that a call searches each node count at most once between two job starts.
struct BFTopoState {
  TopoAwareNodeAlloc *TANodeAlloc = nullptr; // borrowed from the partition; null = no-op
  std::vector<bool> SizeUnavail; // by node count: no placement exists (survives job starts)
  std::vector<bool> SizeAvail;   // by node count: a placement is known (emptied by a start)
  int LastPreemptCount = 0;      // KStat.TotalPreemptJobs when the two sets were last valid
  int TopoTests = 0;             // placement searches made during this call
  int JobsSkipped = 0;           // jobs the filter refused during this call
};

// Readies State for a call over partition P: its allocator (GetTopoAwareNodeAlloc), both
// sets empty and sized by the node table, counters 0, LastPreemptCount the preemption count
// now.
void __KBFTopoInit(BFTopoState *State, const kpar_t *P);

// SUCCESS when J may go on to node selection on BFNodeList, FAILURE when the topology rules
// it out. Jobs with several compute requirements, a no-operation (or missing) allocator and a
// first requirement without a node count pass. A node count beyond the node table fails.
// Otherwise the cached sets answer, and only an unknown node count costs one placement search
// (FindFirstFit at time 0); a failed search is remembered unless J has an advance-reservation
// flag or required features. A preemption counted since the sets were filled empties them.
int __KBFCheckTopologyFit(kjob_t *J, const knl_t &BFNodeList, BFTopoState *State);

// A job was started: node counts known to fit must be searched again.
void __KBFTopoJobStarted(BFTopoState *State);

// The gates every candidate passes before it is evaluated, in order: a sync master must
// combine with its sync jobs (KJobCombine), a job with a failed billing reservation is
// skipped silently, a time-locked job is skipped. SUCCESS when J may be evaluated; then
// *ComboJP (required) is the combined temporary job to evaluate in J's place (owned by the
// caller: free with KJobFreeTemp), or null when J is evaluated itself. FAILURE leaves
// *ComboJP null. P gives the partition name of the log lines.
int __KBFJobGates(kjob_t *J, const kpar_t *P, kjob_t **ComboJP);

// The flag gates of __KBFJobGates alone: a job with a failed billing reservation fails
// silently, a time-locked one with its log line. SUCCESS when J may be evaluated.
int __KBFJobFlagGates(const kjob_t *J, const kpar_t *P);

// TRUE when J is idle in both its state and its expected state.
bool __KBFJobIsIdle(const kjob_t *J);

// Starts J as a backfilled job (KJobStart, start message "job backfilled"). EMsg (may be
// null, KMAX_LINE bytes) says why on FAILURE. Marks nothing: see __KBFMarkBackfilled.
int __KBFStartJob(kjob_t *J, char *EMsg);

// Marks started job J as backfilled: kjfBackfill in its SysFlags, its flags recomputed, and
// every idle job ahead of it in the queue counted as bypassed once more.
void __KBFMarkBackfilled(kjob_t *J);

// J failed to start although its placement needed preemption: J gets a QOS reservation at
// its earliest start in any partition; a reservation it then holds expires
// KBF_QOS_RSV_LIFE seconds from now. Also sets that expiry on the reservation of Listed (may
// be null), the listed job a combined J stands for. SUCCESS when the reservation was made.
int __KBFReserveForPreemption(kjob_t *J, kjob_t *Listed);

// The limit-type set of the backfill limit checks: klActive alone.
const kbitmap_t *__KBFActiveLimits();
