// Ordering a job list by start priority (see include/KJobQueuePrio.h).
//
// A list is scored under one KJobPrioWeightsScope, so its partition weights are resolved once.
// A sort starts from the order the last sort of the same kind of list left and finishes with a
// binary insertion sort; it falls back to a fresh sort when two different jobs compare equal or
// the list turns out far from sorted. Scores kept: the soft selection pass takes the running jobs'
// scores of the hard pass just before it (same partition, iteration and clock, no fairshare usage,
// no weighted soft-policy mark, no trace, the job at the same place and state with what scoring
// wrote on it unchanged), and a job keeps its score across scorings while its mark (queue time,
// wall time, priorities, counts, credential weights) and the global weights are as kept and no
// weight it would read is set: an idle job within an iteration (the soft pass, the scheduler's
// list at its end) and while its queue time stands still, a running job across iterations.
#include "KJobQueuePrio.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KJobEstimate.h"
#include "KJobLife.h"
#include "KJobOrder.h"
#include "KJobPrio.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUSat.h"
#include "kuvo-global.h"

static bool __KQPIsRunning(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// The job's start priority in partition slot PIndex (0 before any was set).
static long __KQPSlot(const kjob_t *J, int PIndex)
{
  return (J->PStartPriority != nullptr) ? J->PStartPriority[PIndex] : 0;
}

// Computes and stores J's start priority for P (and the run priority of an active job);
// raises *MaxIdle for a job that is not running.
static void __KQPScore(kjob_t *J, const kpar_t *P, int PIndex, long *MaxIdle)
{
  double Prio = 0.0;
  KJobCalcStartPriority(J, P, &Prio, kpdJob, nullptr, nullptr, kfmHuman, FALSE);
  KJobSetStartPriority(J, PIndex, KUSatFromDouble<long>(Prio));
  if (__KQPIsRunning(J)) {
    const int RPIndex = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    long Run = 0;
    KJobGetRunPriority(J, RPIndex, &Run, nullptr, nullptr);
    J->RunPriority = Run;
  } else if (__KQPSlot(J, PIndex) > *MaxIdle) {
    *MaxIdle = __KQPSlot(J, PIndex);
  }
}

// The running jobs' scores of the last scoring of the whole table for the global partition,
// by place in the list, so that a second scoring of the same iteration (the selection's soft
// pass, right after its hard pass) can keep them. Between the two passes only the hard
// selection runs: it changes usage records, the soft-policy violation mark and (through the
// share-tree lookup) what the fairshare terms read, and it can change a job's state. A kept
// score is used only when none of those can matter: no fairshare term is active, the
// violation mark has no weight, no trace line is due, the job is still in the state it was
// scored in, and what the scoring wrote on it is still in place. Only the running jobs are
// kept, by ascending place: a queue of held or idle jobs keeps nothing. Main thread only.
namespace {
struct __kqprun_t {
  int Pos = 0; // the job's place in the scoring
  const kjob_t *J = nullptr;
  KJobStateEnum State = kjsNONE;
  long Prio = 0;
  long Run = 0;
  double XFactor = 0.0;
};
struct __kqpkept_t {
  bool Valid = false;
  bool Guard = false; // __KQPReuseGuard() held while the scores were made
  int Iteration = 0;
  long Time = 0;
  std::vector<__kqprun_t> Jobs;  // the last scoring's running jobs, by ascending place
  std::vector<__kqprun_t> Fresh; // those of the scoring under way (made Jobs at its end)
  size_t Cursor = 0;             // where the last look-up in Jobs stopped
};
__kqpkept_t __KQPRunKept;
bool __KQPReuseArmed = false;
int __KQPKeptLast = 0; // scores the last call kept

// True when a running job's score reads nothing the hard selection pass changes.
bool __KQPReuseGuard()
{
  if (KLogThresholdNow() >= 4)
    return false;
  const kfsc_t &GF = KPar[0].FSC;
  const kfs_t &GFS = KPar[0].F;
  const double GTotal = GFS.FSUsage[0] + GFS.FSFactor;
  const bool NoFairshare = (GF.FSPolicy == kfspNONE || !(GTotal > 0));
  const bool NoViolationWeight = (GF.PSW[kpsSSPV] == 0 || GF.PCW[kpcServ] == 0);
  return NoFairshare && NoViolationWeight;
}

// Whether J, at place Pos of this scoring, may keep the score kept for that place.
bool __KQPKeepsScore(const kjob_t *J, int Pos)
{
  const std::vector<__kqprun_t> &V = __KQPRunKept.Jobs;
  // A scoring asks in ascending place: the look-up goes on from where the last one stopped
  // (and searches the whole list when asked for a place before it).
  size_t &C = __KQPRunKept.Cursor;
  if (C > V.size() || (C > 0 && V[C - 1].Pos >= Pos))
    C = static_cast<size_t>(
        std::lower_bound(V.begin(), V.end(), Pos,
                         [](const __kqprun_t &E, int P) { return E.Pos < P; }) -
        V.begin());
  while (C < V.size() && V[C].Pos < Pos)
    C++;
  if (C >= V.size() || V[C].Pos != Pos)
    return false;
  const __kqprun_t &E = V[C++];
  return E.J == J && E.State == J->State && __KQPIsRunning(J) && J->SpecWCLimit[0] != 0 &&
         J->PStartPriority != nullptr && J->PStartPriority[0] == E.Prio &&
         J->CurrentStartPriority == E.Prio && J->RunPriority == E.Run &&
         memcmp(&J->EffXFactor, &E.XFactor, sizeof(double)) == 0 &&
         bmisset(&J->SpecFlags, kjfFSViolation) == FALSE &&
         bmisset(&J->Flags, kjfFSViolation) == FALSE;
}

// Keeps the score of J, at place Pos of the scoring under way (places ascending), when it
// runs.
void __KQPKeepScore(const kjob_t *J, int Pos)
{
  if (!__KQPIsRunning(J) || J->PStartPriority == nullptr)
    return;
  __KQPRunKept.Fresh.push_back(
      {Pos, J, J->State, J->PStartPriority[0], J->RunPriority, J->EffXFactor});
}
} // namespace

// The scores of jobs from one scoring to the next. With the weights limited to the service and
// target terms (no fairshare term, no credential, attribute, resource or usage weight, no
// trace line due) a job's score is a function of a few of its fields and of its credentials'
// weights alone: those are its mark. The clock is not among them: with a queue time known
// (not taken from the clock) the scoring reads the time queued, never the time of day, and a
// job with a deadline has no mark. A job whose mark and the weights are as they were when it
// was scored keeps that score; the mark holds every input, so a job met again at a recycled
// address with the same mark would be given the same score by a fresh scoring. A running
// job's queue time no longer grows, so it keeps its score from one iteration to the next; an
// idle job's grows each iteration while it accrues, so it keeps its score within one (the
// soft pass and the scheduler's list after the hard pass) and while it does not accrue (held
// jobs). Main thread only.
namespace {
struct __kqpmark_t {
  long EffQueueDuration = 0, SpecWC = 0, UPriority = 0, SystemPrio = 0;
  long QTSWeight = 0, XFSWeight = 0, QTTarget = 0, QFSC = 0, AFSC = 0, GFSC = 0;
  double XFTarget = 0; // compared bit for bit
  int StartCount = 0, BypassCount = 0;
  bool SPV = false, HasQ = false, HasA = false, HasG = false;

  bool operator==(const __kqpmark_t &O) const
  {
    return EffQueueDuration == O.EffQueueDuration && SpecWC == O.SpecWC &&
           UPriority == O.UPriority && SystemPrio == O.SystemPrio &&
           StartCount == O.StartCount && BypassCount == O.BypassCount && SPV == O.SPV &&
           QTSWeight == O.QTSWeight && XFSWeight == O.XFSWeight && QTTarget == O.QTTarget &&
           QFSC == O.QFSC && AFSC == O.AFSC && GFSC == O.GFSC &&
           memcmp(&XFTarget, &O.XFTarget, sizeof(double)) == 0 && HasQ == O.HasQ &&
           HasA == O.HasA && HasG == O.HasG;
  }
};
struct __kqpscored_t {
  __kqpmark_t Mark;
  long Prio = 0;        // the start priority given
  double XFactor = 0.0; // the expansion factor the scoring left on the job
  unsigned long Seen = 0;
};
// The global weights every mark was made under.
struct __kqpweights_t {
  long PCW[kpcLAST] = {}, PSW[kpsLAST] = {}, PCC[kpcLAST] = {}, PSC[kpsLAST] = {};
  long XFMinWCLimit = 0;
  bool RejectNeg = false, EnableNeg = false;
  bool operator==(const __kqpweights_t &O) const
  {
    return memcmp(PCW, O.PCW, sizeof(PCW)) == 0 && memcmp(PSW, O.PSW, sizeof(PSW)) == 0 &&
           memcmp(PCC, O.PCC, sizeof(PCC)) == 0 && memcmp(PSC, O.PSC, sizeof(PSC)) == 0 &&
           XFMinWCLimit == O.XFMinWCLimit && RejectNeg == O.RejectNeg &&
           EnableNeg == O.EnableNeg;
  }
};
// The scored jobs. The entries lie packed in the order they were made, and each job holds
// the place of its own (kjob_t::PrioMark), so that a look-up reads the job's field and its
// entry alone: no table of addresses to probe. An entry is taken only when it names the job
// that asks (a copy of a record carries the field along; a freed job's entry stays behind
// until the next remake). Entries whose job the last scoring did not meet are dropped when
// the entries are remade, and the jobs kept are given their new places. An entry takes 136
// bytes: with 10,000 jobs 1.4 MB, where a half-empty table of slots holding them took 4.7 MB.
struct __kqpmarkentry_t {
  kjob_t *J = nullptr; // compared, and written only while it is a job the scoring met
  __kqpscored_t S;
};
struct __kqpmarks_t {
  bool On = true;
  __kqpweights_t Weights;
  std::vector<__kqpmarkentry_t> Entries;
  unsigned long Call = 0;
  int KeptLast = 0;
};
__kqpmarks_t __KQPMarks;

void __KQPMarksClear()
{
  __KQPMarks.Entries.clear();
  KUMemShrinkKept(__KQPMarks.Entries, 0);
}

// Keeps only the entries met by the current scoring, in their order, with room for Want,
// and gives their jobs (met by that scoring, so alive) their new places.
void __KQPMarksRemake(size_t Want)
{
  std::vector<__kqpmarkentry_t> &E = __KQPMarks.Entries;
  size_t Kept = 0;
  for (size_t I = 0; I < E.size(); I++) {
    if (E[I].S.Seen != __KQPMarks.Call)
      continue;
    E[Kept] = E[I];
    E[Kept].J->PrioMark = static_cast<unsigned>(Kept + 1);
    Kept++;
  }
  E.resize(Kept);
  KUMemShrinkKept(E, Want);
}

// J's entry; with Create a fresh one (Seen 0) when it has none, else null (also when no
// place is left to number one).
__kqpscored_t *__KQPMarkFind(kjob_t *J, bool Create)
{
  std::vector<__kqpmarkentry_t> &E = __KQPMarks.Entries;
  const size_t M = J->PrioMark;
  if (M != 0 && M <= E.size() && E[M - 1].J == J)
    return &E[M - 1].S;
  if (!Create || E.size() >= UINT_MAX)
    return nullptr;
  E.push_back({J, __kqpscored_t{}});
  J->PrioMark = static_cast<unsigned>(E.size());
  return &E.back().S;
}

__kqpweights_t __KQPWeightsNow()
{
  const kfsc_t &F = KPar[0].FSC;
  __kqpweights_t W;
  memcpy(W.PCW, F.PCW, sizeof(W.PCW));
  memcpy(W.PSW, F.PSW, sizeof(W.PSW));
  memcpy(W.PCC, F.PCC, sizeof(W.PCC));
  memcpy(W.PSC, F.PSC, sizeof(W.PSC));
  W.XFMinWCLimit = F.XFMinWCLimit;
  W.RejectNeg = bmisset(&KPar[0].Flags, kpfRejectNegPrioJobs) == TRUE;
  W.EnableNeg = bmisset(&KPar[0].Flags, kpfEnableNegJobPriority) == TRUE;
  return W;
}

// True when the global weights leave a running job's score to its mark: no trace line is
// due, no fairshare term is active, no credential priority is weighted (a credential
// weight counts only where the configuration made its kind active), no attribute or
// resource weight is set, and the usage term weighs nothing (its subweights are 0 or not
// set, so the run-time factor it reads is 0 whatever the job has run).
bool __KQPMarkGuard()
{
  if (KLogThresholdNow() >= 4)
    return false;
  const kfsc_t &F = KPar[0].FSC;
  const kfs_t &GFS = KPar[0].F;
  if (F.FSPolicy != kfspNONE && GFS.FSUsage[0] + GFS.FSFactor > 0)
    return false;
  for (int S = kpsCU; S <= kpsCC; S++)
    if (F.PSW[S] != 0 && bmisset(&F.PSCIsActive, S) == TRUE)
      return false;
  for (int S = kpsAAttr; S <= kpsRWallTime; S++)
    if (F.PSW[S] != 0)
      return false;
  if (F.PCW[kpcUsage] != 0)
    for (int S = kpsUCons; S <= kpsUExeTime; S++)
      if (F.PSW[S] != 0 && F.PSW[S] != KPRIO_WEIGHT_UNSET)
        return false;
  return true;
}

// J's mark, false when its score is not a function of one: no requested walltime (the
// scoring reports that), a queue time taken from the clock, a deadline (a date the scoring
// counts as none, as jobs are given without one, is no deadline: its factor is 0 whatever
// the clock), or a credential weight on a term the guard keeps out.
bool __KQPMarkOf(const kjob_t *J, __kqpmark_t *M)
{
  if (J->SpecWCLimit[0] == 0 || J->EffQueueDuration < 0 ||
      (J->CMaxDate >= 1 && J->CMaxDate < KJOBPRIO_NO_DEADLINE))
    return false;
  const kcred_t &C = J->Credential;
  if ((C.Q != nullptr && C.Q->SProcWeight != 0) || (C.G != nullptr && C.G->ClassSWeight > 0))
    return false;
  M->EffQueueDuration = J->EffQueueDuration;
  M->SpecWC = J->SpecWCLimit[0];
  M->UPriority = J->UPriority;
  M->SystemPrio = J->SystemPrio;
  M->StartCount = J->StartCount;
  M->BypassCount = J->BypassCount;
  M->SPV = bmisset(&J->Flags, kjfSPViolation) == TRUE;
  M->HasQ = C.Q != nullptr;
  if (M->HasQ) {
    M->QTSWeight = C.Q->QTSWeight;
    M->XFSWeight = C.Q->XFSWeight;
    M->QTTarget = C.Q->QTTarget;
    M->XFTarget = C.Q->XFTarget;
    M->QFSC = C.Q->FSCWeight;
  }
  M->HasA = C.A != nullptr;
  if (M->HasA)
    M->AFSC = C.A->FSCWeight;
  M->HasG = C.G != nullptr;
  if (M->HasG)
    M->GFSC = C.G->FSCWeight;
  return true;
}
} // namespace

// Scores job J with mark M for the global weights: the score its mark was given when the
// mark and the weights are as they were, otherwise a fresh one (which the mark then keeps).
// What the scoring leaves on the job, and *MaxIdle, are left the same either way.
static void __KQPScoreMarked(kjob_t *J, const __kqpmark_t &M, long *MaxIdle)
{
  __kqpscored_t *Kept = __KQPMarkFind(J, true);
  if (Kept == nullptr) {
    __KQPScore(J, nullptr, 0, MaxIdle);
    return;
  }
  __kqpscored_t &E = *Kept;
  const bool Same = E.Seen != 0 && E.Mark == M;
  if (!Same) {
    __KQPScore(J, nullptr, 0, MaxIdle);
    E.Mark = M;
    E.Prio = J->CurrentStartPriority;
    E.XFactor = J->EffXFactor;
  } else {
    // As the scoring does: the expansion factor, no fairshare violation, the priority set,
    // then the run priority from it.
    J->EffXFactor = E.XFactor;
    // Tested first: the marks are rarely set, and each clear is a call.
    if (bmisset(&J->SpecFlags, kjfFSViolation) == TRUE)
      bmunset(&J->SpecFlags, kjfFSViolation);
    if (bmisset(&J->Flags, kjfFSViolation) == TRUE)
      bmunset(&J->Flags, kjfFSViolation);
    KJobSetStartPriority(J, 0, E.Prio);
    if (__KQPIsRunning(J)) {
      const int RPIndex = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
      long Run = 0;
      KJobGetRunPriority(J, RPIndex, &Run, nullptr, nullptr);
      J->RunPriority = Run;
    } else if (__KQPSlot(J, 0) > *MaxIdle) {
      *MaxIdle = __KQPSlot(J, 0);
    }
    __KQPMarks.KeptLast++;
  }
  E.Seen = __KQPMarks.Call;
}

// Starts loading the parts of job J that its scoring reads, and its place in the mark
// table: with hundreds of jobs the records are out of the nearer caches from one scoring to
// the next. Only addresses are formed. Inline always: a call whose only effect is
// prefetching is dropped by the compiler.
__attribute__((always_inline)) static inline void __KQPPrefetch(const kjob_t *J)
{
  __builtin_prefetch(&J->AWallTime);
  __builtin_prefetch(&J->TotalProcCount);
  __builtin_prefetch(&J->Credential);
  __builtin_prefetch(J->Req.Front());
  __builtin_prefetch(&J->EffQueueDuration);
  __builtin_prefetch(&J->StartTime);
  __builtin_prefetch(&J->StartCount);
  __builtin_prefetch(&J->BypassCount);
  __builtin_prefetch(&J->WCLimit);
  __builtin_prefetch(&J->SpecWCLimit);
  __builtin_prefetch(&J->State);
  __builtin_prefetch(&J->UPriority);
  __builtin_prefetch(&J->Flags);
}

// Starts loading J's kept entry, from its place (in the line of StartCount, which
// __KQPPrefetch loaded a few jobs earlier).
__attribute__((always_inline)) static inline void __KQPPrefetchEntry(const kjob_t *J)
{
  const size_t M = J->PrioMark;
  if (M != 0 && M <= __KQPMarks.Entries.size())
    __builtin_prefetch(&__KQPMarks.Entries[M - 1]);
}

// How many places ahead of the job being scored the walk starts loading one.
static constexpr int __KQPAhead = 6;

void KQueuePrioritizeRemember(bool On)
{
  __KQPMarks.On = On;
  __KQPMarksClear();
}

int KQueuePrioritizeRememberedLast()
{
  return __KQPMarks.KeptLast;
}

void KQueuePrioritizeReuseRunning(bool On)
{
  __KQPReuseArmed = On;
}

int KQueuePrioritizeKeptLast()
{
  return __KQPKeptLast;
}

// A backfilled job that no idle job outranks any more stops being preemptible.
static void __KQPReleasePreemptees(kjob_t **Q, int Count, int PIndex, long MaxIdle)
{
  for (int I = 0; I < Count; I++) {
    kjob_t *J = Q[I];
    if (!__KQPIsRunning(J) || __KQPSlot(J, PIndex) < MaxIdle ||
        bmisset(&J->Flags, kjfBackfill) == FALSE || bmisset(&J->Flags, kjfPreemptee) == FALSE)
      continue;
    bmunset(&J->SpecFlags, kjfPreemptee);
    KJobUpdateFlags(J);
    const std::string Prio = std::to_string(__KQPSlot(J, PIndex));
    const std::string Max = std::to_string(MaxIdle);
    KLOGEVENT(KWM_BACKFULL_JOB_PREEMPT, J->Name, Prio.c_str(), Max.c_str(), KPar[PIndex].Name);
  }
}

// The order of the last sort of one kind of list (the table for one partition, or a given
// list), kept so that the next sort of that kind starts from it: between iterations few jobs
// change places, so a list laid out in the last order is nearly sorted already and an
// insertion sort finishes it in about one comparison a job. The kept order is a hint only:
// a job met again at a recycled address merely starts in the wrong place. Main thread only.
namespace {
struct __kqpslot_t {
  const kjob_t *J = nullptr; // the job, when Gen is the set's
  unsigned Gen = 0;          // the seeding that filled the slot; another one's = free
  bool Taken = false;        // placed from the last order already
};
struct __kqpsort_t {
  std::vector<kjob_t *> Last;    // the last sort's result
  std::vector<__kqpslot_t> Set;  // scratch: the jobs of the list (open addressing)
  unsigned SetGen = 0;           // the seeding Set holds now: slots of others are free, so
                                 // that a seeding need not clear the whole table first
  std::vector<kjob_t *> Work;    // scratch: the list in the last order, then sorted
};
__kqpsort_t __KQPSortKept[2 * (KMAX_PAR + 1)];
bool __KQPSortSeed = true; // start from the last order (off: the list as given)

size_t __KQPHash(const kjob_t *J, size_t Mask)
{
  const uint64_t V = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(J)) >> 4;
  return static_cast<size_t>((V * 0x9E3779B97F4A7C15ull) >> 32) & Mask;
}

// Lays Q (Count jobs) out in K.Work: the jobs of the last order first, in that order, then
// the others in Q's order.
void __KQPSeed(__kqpsort_t &K, kjob_t *const *Q, int Count)
{
  K.Work.clear();
  if (!__KQPSortSeed || K.Last.empty()) {
    K.Work.assign(Q, Q + Count);
    return;
  }
  size_t Cap = 16;
  while (Cap < 2 * static_cast<size_t>(Count))
    Cap *= 2;
  // A table of the size wanted is reused with a new generation; it is cleared only when
  // made or when the generations wrap around.
  if (K.Set.size() != Cap || K.SetGen == UINT_MAX) {
    K.Set.assign(Cap, __kqpslot_t{});
    K.SetGen = 0;
  }
  const unsigned Gen = ++K.SetGen;
  const size_t Mask = Cap - 1;
  auto Used = [&K, Gen](size_t H) { return K.Set[H].Gen == Gen; };
  for (int I = 0; I < Count; I++) {
    size_t H = __KQPHash(Q[I], Mask);
    while (Used(H) && K.Set[H].J != Q[I])
      H = (H + 1) & Mask;
    K.Set[H] = {Q[I], Gen, false};
  }
  for (kjob_t *J : K.Last) {
    size_t H = __KQPHash(J, Mask);
    while (Used(H) && K.Set[H].J != J)
      H = (H + 1) & Mask;
    if (Used(H) && K.Set[H].J == J && !K.Set[H].Taken) {
      K.Set[H].Taken = true;
      K.Work.push_back(J);
    }
  }
  for (int I = 0; I < Count; I++) {
    size_t H = __KQPHash(Q[I], Mask);
    while (!(Used(H) && K.Set[H].J == Q[I]))
      H = (H + 1) & Mask;
    // A job listed twice is placed once from the last order and once more here, as given.
    if (K.Set[H].Taken)
      K.Set[H].Taken = false;
    else
      K.Work.push_back(Q[I]);
  }
}

// Sorts W by KJobStartPrioComp with a binary insertion sort. False, W then in some order,
// when two different jobs compare equal (their order would depend on the algorithm) or when
// the list turned out far from sorted.
bool __KQPInsertionSort(std::vector<kjob_t *> &W)
{
  const size_t N = W.size();
  const size_t MoveBudget = 16 * N + 256;
  size_t Moved = 0;
  bool Tie = false;
  auto Cmp = [&Tie](kjob_t *A, kjob_t *B) {
    const int C = KJobStartPrioComp(&A, &B);
    if (C == 0 && A != B)
      Tie = true;
    return C;
  };
  for (size_t I = 1; I < N; I++) {
    kjob_t *X = W[I];
    if (Cmp(W[I - 1], X) <= 0) {
      if (Tie)
        return false;
      continue;
    }
    // The first place before I whose job sorts after X.
    size_t Lo = 0, Hi = I - 1;
    while (Lo < Hi) {
      const size_t Mid = Lo + (Hi - Lo) / 2;
      if (Cmp(W[Mid], X) > 0)
        Hi = Mid;
      else
        Lo = Mid + 1;
    }
    if (Tie)
      return false;
    Moved += I - Lo;
    if (Moved > MoveBudget)
      return false;
    memmove(&W[Lo + 1], &W[Lo], (I - Lo) * sizeof(kjob_t *));
    W[Lo] = X;
  }
  return true;
}

// Sorts Q (Count jobs) by KJobStartPrioComp into the order qsort gives the list as it stands.
// With a strict order (no two different jobs equal) every sort gives the one sorted order, so
// the list may start from the last order; otherwise qsort runs on the list as given.
void __KQPSort(kjob_t **Q, int Count, int Kind)
{
  __kqpsort_t &K = __KQPSortKept[Kind];
  __KQPSeed(K, Q, Count);
  // Q is written only once sorted: a fresh sort starts from it as given.
  if (K.Work.size() != static_cast<size_t>(Count) || !__KQPInsertionSort(K.Work)) {
    K.Work.assign(Q, Q + Count);
    qsort(K.Work.data(), K.Work.size(), sizeof(kjob_t *), KJobStartPrioComp);
  }
  memcpy(Q, K.Work.data(), static_cast<size_t>(Count) * sizeof(kjob_t *));
  K.Last.swap(K.Work);
}

// Gives back the room of the sort kept for Kind once the lists it sorts (Count jobs) have
// become far shorter than that room: the scratch list is emptied first, and a last order
// is dropped when no sort follows (a list of at most one job; without it the next sort
// starts from the list as given, as the first one does). The jobs' table is kept filled
// (its slots are free to the next seeding) while a list of Count jobs would use a table of
// its size; a table far larger than that goes.
void __KQPSortShrink(int Kind, int Count)
{
  __kqpsort_t &K = __KQPSortKept[Kind];
  const size_t N = static_cast<size_t>(std::max(Count, 0));
  if (Count <= 1 && K.Last.capacity() * sizeof(kjob_t *) >= KUMEM_KEPT_MIN)
    K.Last.clear();
  KUMemShrinkKept(K.Last, N);
  K.Work.clear();
  KUMemShrinkKept(K.Work, N);
  if (K.Set.size() > 8 * std::max<size_t>(N, 8)) {
    K.Set.clear();
    K.SetGen = 0;
  }
  KUMemShrinkKept(K.Set, 2 * N);
}
} // namespace

// Whether this scoring (for the global weights) may use the kept marks; when it may, the
// scoring is counted and marks made under other weights are forgotten.
static bool __KQPMarksOpen()
{
  if (!__KQPMarks.On || !__KQPMarkGuard())
    return false;
  __KQPMarks.Call++;
  const __kqpweights_t W = __KQPWeightsNow();
  if (!(W == __KQPMarks.Weights)) {
    __KQPMarksClear();
    __KQPMarks.Weights = W;
  }
  return true;
}

void KQueuePrioritizeSeed(bool On)
{
  __KQPSortSeed = On;
  __KQPRunKept = __kqpkept_t{};
  __KQPMarksClear();
  for (__kqpsort_t &K : __KQPSortKept)
    K.Last.clear();
}

int KQueuePrioritizeJobs(kjob_t **Q, kbool_t HaveQ, const kpar_t *P)
{
  // Armed for this call only.
  const bool Armed = __KQPReuseArmed;
  __KQPReuseArmed = false;
  __KQPKeptLast = 0;
  __KQPMarks.KeptLast = 0;
  const int PIndex = (P != nullptr) ? P->Index : 0;
  KLOG(3, fSCHED, klTRACE1, "%s(Q,%s,%s)\n", __func__, (HaveQ == TRUE) ? "TRUE" : "FALSE",
       (P != nullptr) ? P->Name : "NULL");
  if (Q == nullptr)
    return FAILURE;
  if (PIndex < 0 || PIndex > KMAX_PAR)
    return FAILURE;

  long MaxIdle = 0;
  int Count = 0;
  const KJobPrioWeightsScope Weights; // no weight setting changes while the list is scored
  if (HaveQ == TRUE) {
    // A given list for the global weights takes the kept marks too (it never forgets any:
    // it meets only some of the jobs).
    const bool MarkGuard = (P == nullptr) && __KQPMarksOpen();
    for (; Q[Count] != nullptr; Count++) {
      __kqpmark_t M;
      if (MarkGuard && __KQPMarkOf(Q[Count], &M))
        __KQPScoreMarked(Q[Count], M, &MaxIdle);
      else
        __KQPScore(Q[Count], P, PIndex, &MaxIdle);
    }
  } else {
    // Only a scoring of the whole table for the global weights keeps its running scores.
    const bool Keep = (P == nullptr);
    const bool Guard = Keep && __KQPReuseGuard();
    const bool Reuse = Armed && Keep && Guard && __KQPRunKept.Valid && __KQPRunKept.Guard &&
                       __KQPRunKept.Iteration == KSched.Iteration &&
                       __KQPRunKept.Time == KSched.Time;
    if (Keep && !Reuse)
      __KQPRunKept.Valid = false;
    if (Keep) {
      __KQPRunKept.Fresh.clear();
      __KQPRunKept.Cursor = 0;
    }
    // Scores kept from one iteration to the next: only for the global weights, and dropped
    // whenever a weight differs from those they were made under.
    const bool MarkGuard = Keep && __KQPMarksOpen();
    const int Room = KSched.M[kxoJob];
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    // One job: its score, kept or made.
    auto ScoreOne = [&](kjob_t *X, int Pos) {
      if (Reuse && __KQPKeepsScore(X, Pos)) {
        __KQPKeptLast++;
      } else {
        // Made only here: a job whose score is kept needs no mark (the mark is zeroed whole).
        __kqpmark_t M;
        if (MarkGuard && __KQPMarkOf(X, &M))
          __KQPScoreMarked(X, M, &MaxIdle);
        else
          __KQPScore(X, P, PIndex, &MaxIdle);
      }
      if (Keep)
        __KQPKeepScore(X, Pos);
    };
    if (P == nullptr) {
      // The whole table: listed first (a scoring neither adds nor removes a job), then
      // scored in that order with the records of the jobs a few places ahead loading.
      while (Count < Room && KJobTableIterate(&It, &J) == SUCCESS)
        if (J != nullptr)
          Q[Count++] = J;
      for (int I = 0; I < __KQPAhead && I < Count; I++)
        __KQPPrefetch(Q[I]);
      for (int I = 0; I < Count; I++) {
        if (I + __KQPAhead < Count)
          __KQPPrefetch(Q[I + __KQPAhead]);
        if (I + __KQPAhead / 2 < Count)
          __KQPPrefetchEntry(Q[I + __KQPAhead / 2]);
        ScoreOne(Q[I], I);
      }
    } else {
      while (Count < Room && KJobTableIterate(&It, &J) == SUCCESS) {
        if (J == nullptr)
          continue;
        if (PIndex != 0 && bmisset(&J->Flags, kjfNoResources) == FALSE &&
            bmisset(&J->PAL, PIndex) == FALSE)
          continue;
        ScoreOne(J, Count);
        Q[Count++] = J;
      }
    }
    // Jobs no longer met (ended, or no longer marked) are forgotten now and then, by a
    // scoring that met every job it keeps (one that kept the scores of the scoring before
    // it did not look at those jobs' marks).
    if (MarkGuard && !Reuse && __KQPMarks.Entries.size() > 2 * static_cast<size_t>(Count) + 64)
      __KQPMarksRemake(static_cast<size_t>(Count));
    if (Keep) {
      __KQPRunKept.Jobs.swap(__KQPRunKept.Fresh);
      __KQPRunKept.Fresh.clear();
      __KQPRunKept.Cursor = 0;
      KUMemShrinkKept(__KQPRunKept.Jobs, __KQPRunKept.Jobs.size());
      KUMemShrinkKept(__KQPRunKept.Fresh, __KQPRunKept.Jobs.size());
      __KQPRunKept.Valid = true;
      __KQPRunKept.Guard = Guard;
      __KQPRunKept.Iteration = KSched.Iteration;
      __KQPRunKept.Time = KSched.Time;
    }
  }

  if (Count > 1) {
    const char *PName = (P != nullptr) ? P->Name : "";
    KLOG(9, fSCHED, klDEBUG, "Job Table BEFORE prioritization - partition (%s)\n", PName);
    if (KLOGON(7, fSCHED))
      __KQueuePrintQueueWithPriority(Q, Count, 7);
    __KQPSort(Q, Count, (HaveQ == TRUE) ? KMAX_PAR + 1 + PIndex : PIndex);
    KLOG(7, fSCHED, klDEBUG, "Job Table AFTER prioritization - partition (%s)\n", PName);
    if (KLOGON(7, fSCHED))
      __KQueuePrintQueueWithPriority(Q, Count, 7);
  }
  __KQPSortShrink((HaveQ == TRUE) ? KMAX_PAR + 1 + PIndex : PIndex, Count);
  Q[Count] = nullptr;

  if (KPar[0].BFPolicy == kbfPreempt)
    __KQPReleasePreemptees(Q, Count, PIndex, MaxIdle);
  return SUCCESS;
}

void __KQueuePrintQueueWithPriority(kjob_t *const *Jobs, int JSize, int LogLevel)
{
  if (Jobs == nullptr || !KLOGON(LogLevel, fSCHED))
    return;
  for (int I = 0; I < JSize && Jobs[I] != nullptr; I++)
    KLOG(LogLevel, fSCHED, klDEBUG, "'%s' StartPriority: %ld\n", Jobs[I]->Name,
         Jobs[I]->CurrentStartPriority);
}
