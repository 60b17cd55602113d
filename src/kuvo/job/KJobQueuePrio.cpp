// Ordering a job list by start priority (see include/KJobQueuePrio.h).
#include "KJobQueuePrio.h"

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
// scored in, and what the scoring wrote on it is still in place. Main thread only.
namespace {
struct __kqprun_t {
  const kjob_t *J = nullptr; // null: not a running job when scored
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
  std::vector<__kqprun_t> Jobs;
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
  if (Pos < 0 || static_cast<size_t>(Pos) >= __KQPRunKept.Jobs.size())
    return false;
  const __kqprun_t &E = __KQPRunKept.Jobs[static_cast<size_t>(Pos)];
  return E.J == J && E.State == J->State && __KQPIsRunning(J) && J->SpecWCLimit[0] != 0 &&
         J->PStartPriority != nullptr && J->PStartPriority[0] == E.Prio &&
         J->CurrentStartPriority == E.Prio && J->RunPriority == E.Run &&
         memcmp(&J->EffXFactor, &E.XFactor, sizeof(double)) == 0 &&
         bmisset(&J->SpecFlags, kjfFSViolation) == FALSE &&
         bmisset(&J->Flags, kjfFSViolation) == FALSE;
}

void __KQPKeepScore(const kjob_t *J, int Pos)
{
  std::vector<__kqprun_t> &V = __KQPRunKept.Jobs;
  if (static_cast<size_t>(Pos) >= V.size())
    V.resize(static_cast<size_t>(Pos) + 1);
  __kqprun_t &E = V[static_cast<size_t>(Pos)];
  if (!__KQPIsRunning(J) || J->PStartPriority == nullptr) {
    E = __kqprun_t{};
    return;
  }
  E = {J, J->State, J->PStartPriority[0], J->RunPriority, J->EffXFactor};
}
} // namespace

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
  const kjob_t *J = nullptr; // null = free slot
  bool Taken = false;        // placed from the last order already
};
struct __kqpsort_t {
  std::vector<kjob_t *> Last;    // the last sort's result
  std::vector<kjob_t *> In;      // scratch: the list as given
  std::vector<__kqpslot_t> Set;  // scratch: the jobs of the list (open addressing)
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
  K.Set.assign(Cap, __kqpslot_t{});
  const size_t Mask = Cap - 1;
  for (int I = 0; I < Count; I++) {
    size_t H = __KQPHash(Q[I], Mask);
    while (K.Set[H].J != nullptr && K.Set[H].J != Q[I])
      H = (H + 1) & Mask;
    K.Set[H].J = Q[I];
  }
  for (kjob_t *J : K.Last) {
    size_t H = __KQPHash(J, Mask);
    while (K.Set[H].J != nullptr && K.Set[H].J != J)
      H = (H + 1) & Mask;
    if (K.Set[H].J == J && !K.Set[H].Taken) {
      K.Set[H].Taken = true;
      K.Work.push_back(J);
    }
  }
  for (int I = 0; I < Count; I++) {
    size_t H = __KQPHash(Q[I], Mask);
    while (K.Set[H].J != Q[I])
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
  K.In.assign(Q, Q + Count);
  __KQPSeed(K, Q, Count);
  if (K.Work.size() != static_cast<size_t>(Count) || !__KQPInsertionSort(K.Work)) {
    K.Work = K.In;
    qsort(K.Work.data(), K.Work.size(), sizeof(kjob_t *), KJobStartPrioComp);
  }
  memcpy(Q, K.Work.data(), static_cast<size_t>(Count) * sizeof(kjob_t *));
  K.Last.swap(K.Work);
}
} // namespace

void KQueuePrioritizeSeed(bool On)
{
  __KQPSortSeed = On;
  __KQPRunKept = __kqpkept_t{};
  for (__kqpsort_t &K : __KQPSortKept)
    K.Last.clear();
}

int KQueuePrioritizeJobs(kjob_t **Q, kbool_t HaveQ, const kpar_t *P)
{
  // Armed for this call only.
  const bool Armed = __KQPReuseArmed;
  __KQPReuseArmed = false;
  __KQPKeptLast = 0;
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
    for (; Q[Count] != nullptr; Count++)
      __KQPScore(Q[Count], P, PIndex, &MaxIdle);
  } else {
    // Only a scoring of the whole table for the global weights keeps its running scores.
    const bool Keep = (P == nullptr);
    const bool Guard = Keep && __KQPReuseGuard();
    const bool Reuse = Armed && Keep && Guard && __KQPRunKept.Valid && __KQPRunKept.Guard &&
                       __KQPRunKept.Iteration == KSched.Iteration &&
                       __KQPRunKept.Time == KSched.Time;
    if (Keep && !Reuse)
      __KQPRunKept.Valid = false;
    const int Room = KSched.M[kxoJob];
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (Count < Room && KJobTableIterate(&It, &J) == SUCCESS) {
      if (J == nullptr)
        continue;
      if (P != nullptr && PIndex != 0 && bmisset(&J->Flags, kjfNoResources) == FALSE &&
          bmisset(&J->PAL, PIndex) == FALSE)
        continue;
      if (Reuse && __KQPKeepsScore(J, Count))
        __KQPKeptLast++;
      else
        __KQPScore(J, P, PIndex, &MaxIdle);
      if (Keep)
        __KQPKeepScore(J, Count);
      Q[Count++] = J;
    }
    if (Keep) {
      __KQPRunKept.Jobs.resize(static_cast<size_t>(Count));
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
