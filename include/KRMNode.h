// Node records built from resource-manager reports, and a manager's object-name map.
//
// A driver wraps its own parsing of one node record in a pair of hooks: KRMNodePreLoad /
// KRMNodePostLoad for a node no manager has reported yet (knifRMDetected clear),
// KRMNodePreUpdate / KRMNodePostUpdate afterwards. The pre-hooks reset the node's
// per-iteration data once per iteration (keyed by MIteration, whichever manager reports the
// node first) and record each manager's state in RMState; the post-hooks fill in what the
// driver left unknown (-1), choose the master manager and refresh the expected state.
// Main thread only.
//
// KRMNodePrefetchReport and KRMNodePrefetchReportLinks are the cache hints of the poll's node
// walks, the native driver's line loop, the cluster state and the partition roll-ups.
#pragma once

#include <initializer_list>

#include "kuvo-rm.h"

#define KRMNODE_NO_DEADLINE 2140000000UL // SyncDeadLine of a freshly loaded node: none
#define KRMOMAP_BUFSIZE 65536            // bytes of the object-map text read at one load
#define KRMOMAP_MAXPATH 63               // characters of an object-map command line or file path

// Resets N for its first report (once per iteration: nothing when MIteration is already
// KSched.Iteration), applies the template node KSched.DefaultN, records State as R's entry
// of RMState, links R, places N in a partition when it has none and sets knifIsNew and
// knifRMDetected. R may be null. FAILURE only for a null N.
int KRMNodePreLoad(knode_t *N, KNodeStateEnum State, krm_t *R);

// Completes a loaded node: template processors, qualified name, creation time, resources
// left unknown (KRMAdjustNodeRes), R's features, expected state and, for a dynamic node, its
// time-to-live reservation. R may be null. FAILURE only for a null N.
int KRMNodePostLoad(knode_t *N, krm_t *R);

// Records State as R's entry of RMState (after clearing the vector on the first report of
// the iteration); on that first report also accounts tracked/up/active time, clears the
// per-iteration resources and counters and corrects an expected busy state of an idle node
// that has no job left. R may be null. FAILURE only for a null N.
int KRMNodePreUpdate(knode_t *N, KNodeStateEnum State, krm_t *R);

// The writes of KRMNodePreUpdate (first report of the iteration) that a report repeating the
// last one unchanged still makes: previous state, iteration mark, tracked/up/active time and
// the operating system R gives an up node. N.B. stands for the whole pre-update, line and
// post-update of such a report only where they would leave every other field as it is (the
// native driver's kept node lines check that). FAILURE only for a null N.
int KRMNodeRepeatUpdate(knode_t *N, krm_t *R);

// Completes an updated node: resources left unknown, R linked (and made master when it has
// krmfBecomeMaster and the current master has not), expected state, time-to-live reservation.
// R may be null. FAILURE only for a null N.
int KRMNodePostUpdate(knode_t *N, krm_t *R);

// Fills N's configured and available disk, memory and swap that are still -1 from the
// template, the base amounts and the file systems; raises configured amounts to reported
// available ones (memory and swap unless overridden). Always SUCCESS (nothing for null N).
int KRMAdjustNodeRes(knode_t *N);

// Appends the entries of the object map at URL ("exec://<command line>" or
// "file://<path>") to R->OMap (allocated on first use; owned by R). Lines are
// "[local]<type>[:| |\t]<our name>[,<their name>]"; '#' lines are comments; a line of an
// unknown type is skipped and named in EMsg (when still empty) while the rest loads. A path
// longer than KRMOMAP_MAXPATH characters is refused, never cut. FAILURE with the reason in
// EMsg (1024 bytes, may be null) when the map cannot be read or the table fills up (entries
// appended before stay).
int KRMLoadOMap(krm_t *R, const char *URL, char *EMsg);

// How many places ahead of the node a walk over the node table works on it names the next one
// for KRMNodePrefetchReport, and (half as far) for KRMNodePrefetchReportLinks.
inline constexpr int KRMNODE_PREFETCH_AHEAD = 4;

// Both ends of field F: a field may straddle two lines, as the record's start is only
// 16-byte aligned.
template <typename T>
__attribute__((always_inline)) inline void KRMNodePrefetchField(const T &F)
{
  __builtin_prefetch(&F);
  __builtin_prefetch(reinterpret_cast<const char *>(&F) + sizeof(T) - 1);
}

// Starts loading the lines of N's record that the walks of a poll read and write: the report
// hooks above, a driver's record reading, the message, state and post-update pass and the
// roll-ups after it. A record spans some fifty cache lines and these fields sit on about
// half of them; on a large cluster the table is out of the caches from one walk to the
// next, so a walk that names the node a few places ahead finds its lines on their way.
// Nothing is read or written: the results are the same without it. Nothing for a null N.
__attribute__((always_inline)) inline void KRMNodePrefetchReport(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(N->Name);
  KRMNodePrefetchField(N->ATime);
  KRMNodePrefetchField(N->MIteration);
  KRMNodePrefetchField(N->IFlags);
  KRMNodePrefetchField(N->RMState);
  __builtin_prefetch(&N->RMState[KMAX_NODE_RM / 2]);
  KRMNodePrefetchField(N->CRes);
  KRMNodePrefetchField(N->DRes);
  KRMNodePrefetchField(N->RM);
  KRMNodePrefetchField(N->PtIndex);
  KRMNodePrefetchField(N->JMap);
  KRMNodePrefetchField(N->VMCount);
  KRMNodePrefetchField(N->TTL);
  KRMNodePrefetchField(N->MaxLoad);
  KRMNodePrefetchField(N->URes);
  KRMNodePrefetchField(N->NAvailPolicy);
  KRMNodePrefetchField(N->Load);
  KRMNodePrefetchField(N->Flags);
  KRMNodePrefetchField(N->RMAOBM);
  KRMNodePrefetchField(N->SubState);
  KRMNodePrefetchField(N->ActiveOS);
  KRMNodePrefetchField(N->STTime);
  KRMNodePrefetchField(N->NP);
  KRMNodePrefetchField(N->RMMsg[0]);
  KRMNodePrefetchField(N->SpecNAPolicy);
  KRMNodePrefetchField(N->SuspendedJCount);
  KRMNodePrefetchField(N->Stat.FCurrentTime);
  KRMNodePrefetchField(N->Stat.FCount);
}

// The second step for a node whose record lines KRMNodePrefetchReport named a little
// earlier: the flag and feature bit arrays and the first job-map entry live apart from the
// record, so their addresses are read from it (N must be a record of the table) and their
// loads started. Nothing is written. Nothing for a null N.
__attribute__((always_inline)) inline void KRMNodePrefetchReportLinks(const knode_t *N)
{
  if (N == nullptr)
    return;
  for (const kbitmap_t *B : {&N->IFlags, &N->Flags, &N->FeatureBM, &N->RMFBM, &N->Classes})
    if (B->BM != nullptr)
      __builtin_prefetch(B->BM);
  if (!N->JMap.empty()) {
    __builtin_prefetch(&N->JMap.begin()->first);
    __builtin_prefetch(&N->JMap.begin()->second);
  }
}
