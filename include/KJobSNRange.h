// Per-node availability ranges: during which times, and with how many tasks, one node can
// hold a requirement of a job, walking the node's reservation events in time order; and how
// many tasks a node can give from a start time and for how long.
// Threads: both only read the scheduling model (jobs, requirements, nodes, their events and
// reservations, partitions, KSched) and keep their working state on the stack, so the range
// search runs them on pool workers while the main thread waits; the caller guarantees that
// nothing changes the model meanwhile. Each call writes only its own outputs.
#pragma once

#include "kuvo.h"

// SUCCESS when requirement RQ of J can start on N within the required range RRange (only
// RRange[0] is read: STime the earliest start, ETime the latest start, TC the tasks the node
// must hold at least). ARange (KMAX_RANGE entries; may be null: a per-thread list is used and
// the ranges are only tested) receives the start ranges in time order, each with NC 1 and TC
// the tasks the node holds throughout, ended by an entry whose ETime is 0. RCount > 0 stops
// the walk once that many availability ranges are closed. *Affinity (may be null) the node's
// affinity for J (knmUnavailable on most failures, untouched for a drained or down node under
// a negative down-state delay, a single-job node with virtual machines, an empty range or a
// range-list overflow); *RType (may be null) krtNONE. DRes is reserved for a resource output
// that no caller asks for and is not read. SeekLong prefers long ranges when merging.
// BRsvID (may be null, at least KMAX_NAME + 1 bytes) receives the name of the last
// reservation that blocked the node, "NONE" when it has none in the window, or the name
// followed by "/policy" when node or credential limits are in force. On FAILURE ARange is
// undefined. FAILURE for a null J, RQ, N or RRange.
int KJobGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, const krange_t *RRange,
                   int RCount, char *Affinity, KRsvTypeEnum *RType, krange_t *ARange,
                   const kcres_t *DRes, kbool_t SeekLong, char *BRsvID);

// SUCCESS when N can give RQ of J at least one task from StartTime for a positive time: *TC
// (may be null) the tasks (a multiple of RQ's TasksPerNode when set), *Duration (may be null)
// the seconds that count stays available (at most KRANGE_INFINITY), *Affinity (may be null)
// the affinity of the last successful probe (knmNONE when none succeeded), *RType (may be
// null) krtNONE. BRsvID as for KJobGetSNRange. The probes use a per-thread range list.
// FAILURE (outputs 0 / knmNONE) for a null J, RQ or N.
int KJobGetNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime, int *TC,
                  long *Duration, char *Affinity, KRsvTypeEnum *RType, kbool_t SeekLong,
                  char *BRsvID);

// Switches the direct answer for nodes without reservation events in KJobGetNRange's probes
// (on by default); off, every probe runs the general search (tests compare both roads). Main
// thread, while no range search runs.
void KJobNRangeUseBare(bool Use);

// Switches answering KJobGetNRange's whole probe search at once on such a node when the
// probes would all give one answer (on by default); off, the probes are made one by one
// (tests compare both roads). Main thread, while no range search runs.
void KJobNRangeUseWhole(bool Use);

// -- facts of one job worked out once for a walk over many nodes

// What KJobGetNRange reads of J, RQ and the configuration for every node, worked out by
// KJobNRangeFactsInit before a walk that asks it of many nodes for the same job. Short is
// false when the job needs the general road anyway (then nothing else is read).
struct kjobnrangefacts_t {
  const kjob_t *J = nullptr;
  const kreq_t *RQ = nullptr;
  long StartTime = 0;
  long Now = 0;           // KSched.Time when made: the facts hold for that time only
  bool Short = false;     // the short answer for a node without reservation events applies
  bool StateDelay = false; // a delay for drained, down or busy nodes is configured
  bool OtherDelay = false; // a delay for untracked resources or provisioning may apply
  bool HostRequired = false; // the job's host list makes every node required
  int TPN = 0;            // RQ's tasks per node (0: none)
  int MaxTasks = 0;       // the most tasks a probe asks for, before the node's count
  bool CapTPN = false;    // exact or maximum tasks per node
  int MaxPPG = 0, MaxPPU = 0, MaxPPC = 0; // processor caps of a node without its own policy
};

// Fills F for RQ of J from StartTime as the configuration stands now (KSched.Time included).
// Made with the node check (KReqCheck.cpp), which hands the facts to the range search.
void KJobNRangeFactsInit(const kjob_t *J, const kreq_t *RQ, long StartTime,
                         kjobnrangefacts_t *F);

// While alive, KJobGetNRange on this thread reads the facts F (made by KJobNRangeFactsInit)
// for a call with F's job, requirement and start time instead of working them out. Nothing
// the facts read may change while it lives. A nested scope hides the outer one until it ends.
extern constinit thread_local const kjobnrangefacts_t *KJobNRangeFactsTop; // innermost scope
class KJobNRangeFactsScope {
 public:
  explicit KJobNRangeFactsScope(const kjobnrangefacts_t *F) : Outer(KJobNRangeFactsTop)
  {
    KJobNRangeFactsTop = F;
  }
  ~KJobNRangeFactsScope() { KJobNRangeFactsTop = Outer; }
  KJobNRangeFactsScope(const KJobNRangeFactsScope &) = delete;
  KJobNRangeFactsScope &operator=(const KJobNRangeFactsScope &) = delete;

 private:
  const kjobnrangefacts_t *Outer;
};

// Switches reading the facts (on by default); off, every call works them out again (tests
// compare both roads). Main thread, while no range search runs.
void KJobNRangeUseFacts(bool Use);

// -- the per-node memo of reservation walks

// KJobGetSNRange (and each probe of KJobGetNRange) keeps, per node and thread, the answers of
// its walks over the node's reservation events, held by the node's reservation-event stamp,
// and gives one to another search whose walk reads the node alike: the job's own reads (each
// reservation's access check, the state delays, its task count where it decided something)
// are made again first; an answer that the job's wall time decided is not kept. An answer
// holds for its clock reading, and for a start-now search at a later reading until the first
// reservation time the walk read after it (the range starts at the clock move with it).
// Untraced searches only. KJobSNRangeUseMemo switches it (on by default; off, every search
// walks: tests compare both roads); main thread, while no range search runs.
void KJobSNRangeUseMemo(bool Use);

// This thread's memo counts: answers given from the memo, and searches that walked although
// the memo applied. KJobSNRangeMemoReset forgets this thread's answers and counts.
void KJobSNRangeMemoStats(long *Hits, long *Misses);
void KJobSNRangeMemoReset();

// A walk answers a second access check of one reservation (its end event after its start)
// from the first, where the check reads nothing that differs between them (on by default;
// off, every event is checked: tests compare both roads). Main thread, while no range
// search runs. KJobSNRangeChecksReused: this thread's count of checks so answered.
void KJobSNRangeUseCheckReuse(bool Use);
long KJobSNRangeChecksReused();
