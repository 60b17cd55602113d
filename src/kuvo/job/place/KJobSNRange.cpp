// Per-node availability ranges of a requirement (include/KJobSNRange.h): a walk over the
// node's reservation events that keeps a running account of what the node leaves to the job,
// applies the node access policy, the per-node job and processor limits and the
// advance-reservation rules, then trims the ranges by node state delays and turns them into
// start ranges.
//
// Walks are kept per node (4 ways, per thread): a walk's answer serves another job when the node's
// event stamp, list, start event, resources, policies and the job's per-task amounts and search
// kind are the same, and every job-dependent read the walk recorded (reservation fields, access
// checks, state delays, task-count splits as thresholds) gives the same answer again. A start-now
// answer holds at later clock readings until the earliest time the walk read. Walks decided by the
// wall time, traced, or with generic resources, limits or special reservation rules are not kept
// (KJobSNRangeUseMemo switches the memo off).
//
// Short cuts by job facts: no state-delay call when the facts show the delay is 0; within one memo
// replay, one access check per reservation and affinity unless the job asks for a reservation map.
// A task probe (KJobGetNRange) on a node without reservation events is answered from its
// arguments, without setting up the general search; when the count is handed over and no
// per-credential cap lowers it, one call answers the whole task search.
#include "KJobSNRange.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KClass.h"
#include "KJobFind.h"
#include "KJobNodeMeasure.h"
#include "KJobPar.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KNL.h"
#include "KNodeAccess.h"
#include "KSysJobSubmit.h"
#include "KNodeREStamp.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KRange.h"
#include "KReqConst.h"
#include "KRsvAccess.h"
#include "KRsvDirKnownTC.h"
#include "KRsvEvent.h"
#include "KJobRsvApplies.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define KSNR_END 2140000000L       // range end that never comes
#define KSNR_OPEN_END 2139999999UL // a reservation ending here or later never ends
#define KSNR_WIDE_ALGO 1           // "WIDE" in KRsvSearchAlgo
#define KSNR_MAX_RSVALIST 25600    // names of a preemptor's access list that are looked at

#define KSNR_MEMO_SEEN 64   // reservation events a walk kept for the per-node memo reads
#define KSNR_MEMO_DELAYS 16 // state delays (of distinct task counts) a walk kept for it reads
#define KSNR_MEMO_RANGES 4  // ranges an answer kept by it holds
#define KSNR_MEMO_COUNTS 8  // task count thresholds a walk kept for it reads
#define KSNR_MEMO_WAYS 4    // answers kept per node
#define KSNR_CHECKS 8       // access checks a walk keeps to answer again

// What a walk read of one event's reservation, and the access check it made for the event.
struct __KSNRSeen {
  const krsv_t *R;
  unsigned long S, E; // R's start and end
  int Type;           // R's type
  const kjob_t *J;    // R's job
  int Procs, Mem, Swap, Disk; // R's per-task amounts
  bool Checked = false;       // the access check was made (the rest below is set then)
  bool Active = false;        // the overlap's inputs: a range was open, from AS
  unsigned long AS = 0;
  char AffIn = 0, AffOut = 0; // the affinity before and after the check
  bool Allows = false, NotApplicable = false;
};

// What one walk read that depends on the job beyond the memo's key: kept while the walk runs
// so that the answer can be given to another job that reads alike.
struct __KSNRRec {
  int NDelay = 0;
  bool Bad = false;           // the walk read something the memo cannot check again
  // The task count thresholds of the splits it decided: each split asked whether the count
  // is 0 or above the threshold.
  int NCount = 0;
  int CountOver[KSNR_MEMO_COUNTS];
  bool DurationRead = false;  // the job's wall time decided a range
  bool Delayed = false;       // a state delay was not 0
  long Next = LONG_MAX;       // the earliest time read at or after the walk's clock reading
  int DelayTC[KSNR_MEMO_DELAYS];
  long Delay[KSNR_MEMO_DELAYS];
  // In the walk's order. A kept copy reuses the room of the answer it replaces.
  std::vector<__KSNRSeen> Seen;
};

// Working state of one call; nothing outlives it.
struct __KSNRState {
  const kjob_t *J;
  const kreq_t *RQ;
  const knode_t *N;
  krange_t RR;  // the required range (first element of the caller's)
  long Now;     // KSched.Time at the call
  krange_t *AR; // the caller's (or the per-thread) range list
  int I = 0;    // index of the range being built
  int RCount = 0;

  kcres_t Adj;         // RQ's per-task resources on this node (NUMA-expanded when asked)
  kcres_t Avl;         // what the node leaves to the job at the walk time
  kcres_t Ded;         // resources counted as dedicated (kept only when UseDed)
  bool UseDed = false; // the node's processor availability policy counts dedications
  KNodeAccessPolicyEnum NAP = knacNONE;

  // limits; <= 0 = none
  long MaxJobCount = 0, MPE = 0;
  int MaxJPU = 0, MaxPPU = 0, MaxJPG = 0, MaxPPG = 0, MaxPPC = 0;
  bool NodePolicyActive = false;
  // counters over other jobs' reservations that constrain the job at the walk time
  int JC = 0, UJC = 0, UPC = 0, GJC = 0, GPC = 0, CPC = 0, TPE = 0;
  int InclCount = 0, InclMax = 0;

  bool Active = false, Removed = false, Added = true, PolicyBlock = false, AdvResMatch = true;
  bool RsvNotApplicable = false, RsvAllowsJAccess = false, RsvIsGhost = false, PreRes = true;

  // job traits read once
  bool IgnGhost = false, IsRsvMap = false, IsAdvRes = false, IsNotAdvRes = false;
  bool ExactTPN = false, MaxTPN = false, IsPreempting = false, IsPreemptor = false;
  bool IgnState = false, GlobalOnly = false;
  long JDuration = 0;
  unsigned long RsvTimeDepth = 0;

  bool ACLIsConditional = false;
  kaclcon_t AC{};
  long RsvOffset = 0;

  char *Affinity; // the caller's byte; may be null
  // KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &Adj, RR.STime, 1) when the caller already
  // knows it (its trace lines are then not wanted), -1 when not known.
  int KnownTC = -1;
  KNodeAffinityTypeEnum Aff = knmNONE;
  __KSNRRec *Rec = nullptr; // kept for the per-node memo when set
  bool NoDelay = false; // the job's facts show every state delay on the node to be 0

  // The access checks this walk made, when a check of the same reservation with the same
  // affinity may give its answer again (see __KJobSNRangeCheckReuses): the start and the
  // end event of one reservation ask the same question.
  struct Check {
    const krsv_t *R;
    char AffIn, AffOut;
    bool Allows, NotApplicable;
  };
  bool CheckReuse = false;
  int NCheck = 0;
  Check Checks[KSNR_CHECKS];
};

// -- helpers

// The five per-credential node limits: the node's policy record, each value falling back to
// the default node's when not positive; raised by the job's class limit per node.
static void __SetMaxPerCredentials(const knode_t *N, const kjob_t *J, int *MaxProcPerClassP,
                                   int *MaxJobPerGroupP, int *MaxProcPerGroupP,
                                   int *MaxJobPerUserP, int *MaxProcPerUserP)
{
  const knpolicy_t *NP = N->NP;
  const knpolicy_t *DP = (KSched.DefaultN != nullptr) ? KSched.DefaultN->NP : nullptr;
  const auto Pick = [&](int knpolicy_t::*F) {
    if (NP != nullptr && NP->*F > 0)
      return NP->*F;
    if (NP != nullptr && DP == nullptr)
      return NP->*F;
    return (DP != nullptr) ? DP->*F : 0;
  };
  *MaxProcPerClassP = Pick(&knpolicy_t::MaxProcPerClass);
  *MaxJobPerGroupP = Pick(&knpolicy_t::MaxJobPerGroup);
  *MaxProcPerGroupP = Pick(&knpolicy_t::MaxProcPerGroup);
  *MaxJobPerUserP = Pick(&knpolicy_t::MaxJobPerUser);
  *MaxProcPerUserP = Pick(&knpolicy_t::MaxProcPerUser);
  if (J->Credential.C != nullptr)
    *MaxProcPerClassP = std::max(*MaxProcPerClassP, KClassGetMaxProcPerNode(J->Credential.C, N));
}

// A job bound to a host list has a required affinity for the nodes of that list (in subset
// mode), or for every node it may use (other binding modes).
static void __GetAffinityWithJobHostlist(const kjob_t *J, char *Affinity, const knode_t *N)
{
  if (Affinity == nullptr || bmisset(&J->Flags, kjfBestEffort) ||
      !bmisset(&J->IFlags, kjifHostList) || J->ReqHLMode == khlmSuperset)
    return;
  if (J->ReqHLMode == khlmSubset) {
    if (KNLIsEmpty(&J->ReqHList) == FALSE && KNLFind(&J->ReqHList, N, nullptr) == SUCCESS)
      *Affinity = knmRequired;
    return;
  }
  *Affinity = knmRequired;
}

// RQ's per-task resources on N: expanded to the node's NUMA layout when J uses the per-task
// NUMA form.
static void __KJobSNRangeAdjDRes(const kjob_t *J, const kreq_t *RQ, const knode_t *N, kcres_t *Adj)
{
  if (J->NewTaskDefinition == TRUE)
    KCResAdjustForNUMA(Adj, &RQ->DRes, N, RQ);
  else
    KCResCopy(Adj, &RQ->DRes);
}

// TRUE when a job that requires a reservation must find it on the node: its requirement uses
// the node's own resources, or it asks for generic resources only.
static bool __KJobSNRangeNeedsRsv(const kjob_t *J, bool GlobalOnly)
{
  if (J->ReqRID == nullptr || J->ReqRID[0] == '\0')
    return false;
  return GlobalOnly ? bmisset(&J->Flags, kjfGResOnly) == TRUE
                    : bmisset(&J->IFlags, kjifNotAdvres) == FALSE;
}

static void __KJobSNRangeSetBRsv(char *BRsvID, const char *Text)
{
  if (BRsvID != nullptr)
    KUStrCpy(BRsvID, Text, KMAX_NAME + 1);
}

// Caps a task count by the three processor limits, each taken as a task count.
static int __KJobSNRangeCapByProcLimits(int TC, int MaxPPG, int MaxPPU, int MaxPPC)
{
  // Taken in registers: a list of the three would be written out and read back per call.
  if (MaxPPG > 0 && MaxPPG < TC)
    TC = MaxPPG;
  if (MaxPPU > 0 && MaxPPU < TC)
    TC = MaxPPU;
  if (MaxPPC > 0 && MaxPPC < TC)
    TC = MaxPPC;
  return TC;
}

// Moves or empties range R by N's state delay for TC tasks; false when the range is gone.
// Rec (may be null) keeps the delay read. NoDelay: the delay is known to be 0.
static bool __KJobSNRangeDelay(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long Now,
                               krange_t *R, int Index, __KSNRRec *Rec = nullptr,
                               bool NoDelay = false)
{
  long Delay = 0;
  if (!NoDelay)
    KJobGetNodeStateDelay(J, RQ, N, R->TC, &Delay);
  if (Rec != nullptr) {
    Rec->Delayed = Rec->Delayed || Delay != 0;
    // The delay of a task count read before is the same.
    bool Known = false;
    for (int I = 0; I < Rec->NDelay && !Known; I++)
      Known = Rec->DelayTC[I] == R->TC;
    if (!Known && Rec->NDelay < KSNR_MEMO_DELAYS) {
      Rec->DelayTC[Rec->NDelay] = R->TC;
      Rec->Delay[Rec->NDelay++] = Delay;
    } else if (!Known) {
      Rec->Bad = true;
    }
  }
  if (Delay == 0)
    return true;
  if (Delay < 0 || (unsigned long)(Now + Delay) >= R->ETime) {
    KLOG(9, fSCHED, klDEBUG,
         "node %s in state %s/%s - state delaytime=%ld - terminating range at index %d\n",
         N->Name, KNodeState[N->State], KNodeState[N->EState], Delay, Index);
    return false;
  }
  if (R->STime < (unsigned long)(Now + Delay)) {
    KLOG(9, fSCHED, klDEBUG,
         "node %s in state %s/%s - state delaytime=%ld - moving range start forward at index %d\n",
         N->Name, KNodeState[N->State], KNodeState[N->EState], Delay, Index);
    R->STime = (unsigned long)(Now + Delay);
  }
  return true;
}

// -- the node without reservation events

// What the answer for a node without reservation events that matter reads: the general
// search fills it from its state, the task probes of KJobGetNRange straight from their
// arguments (so both give the same answer by the same steps).
struct __KSNRBare {
  const kjob_t *J;
  const kreq_t *RQ;
  const knode_t *N;
  krange_t RR;         // the required range
  long Now;            // KSched.Time at the call
  krange_t *AR;        // receives the range and the terminator
  char *Affinity;      // may be null
  const kcres_t *Adj;  // RQ's per-task resources on N
  int KnownTC;         // as __KSNRState::KnownTC
  bool GlobalOnly, IsRsvMap, IgnState;
  // The answer is wanted for every minimum from 1 to KnownTC at once (RR.TC 1): -1, with
  // nothing written, when a processor limit lowers KnownTC (each minimum then has its own).
  bool Whole = false;
};

// One range from the requested start (or one poll interval later when only dedicated
// accounting admits the tasks) to no end, as many tasks as the node holds.
static int __KJobGetSNRangeNoRsv(const __KSNRBare &S, char *BRsvID)
{
  const kjob_t *J = S.J;
  const knode_t *N = S.N;
  if (__KJobSNRangeNeedsRsv(J, S.GlobalOnly)) {
    KLOG(9, fSCHED, klDEBUG, "node %s has no reservations for %s:%d (reqrsv: %s)\n", N->Name,
         J->Name, S.RQ->Index, J->ReqRID);
    if (S.Affinity != nullptr)
      *S.Affinity = knmUnavailable;
    return FAILURE;
  }
  int MaxPPC = 0, MaxJPG = 0, MaxPPG = 0, MaxJPU = 0, MaxPPU = 0;
  __SetMaxPerCredentials(N, J, &MaxPPC, &MaxJPG, &MaxPPG, &MaxJPU, &MaxPPU);
  if (S.Whole && __KJobSNRangeCapByProcLimits(S.KnownTC, MaxPPG, MaxPPU, MaxPPC) != S.KnownTC)
    return -1;

  const long Time = std::max(S.Now, (long)S.RR.STime);
  const int Min = std::max(S.RR.TC, 1);
  const kcres_t *Avail = S.IsRsvMap ? &N->CRes : &N->ARes;
  int RIndex = karNONE;
  long RsvOffset = 0;
  // The count only falls while the kinds are taken in turn, so with a minimum it is the count
  // without one when that reaches the minimum, else 0. Both times are now or both the same.
  int TC = (S.KnownTC >= 0 && !S.IsRsvMap)
               ? ((S.KnownTC >= Min) ? S.KnownTC : 0)
               : KNodeGetTC(N, Avail, &N->CRes, &N->DRes, S.Adj, Time, Min, &RIndex);
  TC = __KJobSNRangeCapByProcLimits(TC, MaxPPG, MaxPPU, MaxPPC);
  if (TC < S.RR.TC) {
    KLOG(9, fSCHED, klDEBUG,
         "node %s contains inadequate resources for %s:%d (state: %s,reason: %s)\n", N->Name,
         J->Name, S.RQ->Index, KNodeState[N->State],
         (RIndex >= 0 && RIndex <= karLAST) ? KAllocRejType[RIndex] : "?");
    if ((long)S.RR.STime > S.Now) {
      if (S.Affinity != nullptr)
        *S.Affinity = knmUnavailable;
      return FAILURE;
    }
    // Dedicated accounting only: the resource manager is expected to report the node free
    // within one poll interval.
    kcres_t Free;
    KCResCopy(&Free, &N->CRes);
    KCResMinus(&Free, &N->DRes);
    int TC2 = KNodeGetTC(N, &Free, &N->CRes, &N->DRes, S.Adj, Time, 1, nullptr);
    TC2 = __KJobSNRangeCapByProcLimits(TC2, MaxPPG, MaxPPU, MaxPPC);
    if (TC2 < S.RR.TC) {
      if (S.Affinity != nullptr)
        *S.Affinity = knmUnavailable;
      return FAILURE;
    }
    RsvOffset = (KSched.IsPreemptTest == TRUE) ? 1 : KSched.MaxRMPollInterval;
    TC = TC2;
  }

  krange_t &R = S.AR[0];
  R = krange_t{};
  R.STime = (unsigned long)std::max(S.Now + RsvOffset, (long)S.RR.STime);
  R.ETime = KSNR_END;
  R.TC = TC;
  R.NC = 1;
  if (!(S.IsRsvMap && S.IgnState) && !__KJobSNRangeDelay(J, S.RQ, N, S.Now, &R, 0))
    R.ETime = 0;
  S.AR[1] = krange_t{};
  KLOG(9, fSCHED, klDEBUG,
       "node %s supports %d task%s of job %s:%d for %ld of %ld (no reservation) with affinity %d\n",
       N->Name, R.TC, (R.TC == 1) ? "" : "s", J->Name, S.RQ->Index,
       (R.ETime == 0) ? 0L : (long)(R.ETime - R.STime), (long)R.STime - S.Now,
       (S.Affinity != nullptr) ? *S.Affinity : -1);
  __KJobSNRangeSetBRsv(BRsvID, "NONE");

  if (bmisset(&J->Flags, kjfAdvRsv) &&
      ((!S.GlobalOnly && !bmisset(&J->IFlags, kjifNotAdvres)) ||
       (S.GlobalOnly && bmisset(&J->Flags, kjfGResOnly)))) {
    KLOG(9, fSCHED, klDEBUG, "no reservation found for AR job %s\n", J->Name);
    if (S.Affinity != nullptr)
      *S.Affinity = knmUnavailable;
    return FAILURE;
  }
  if (R.ETime == 0 || R.TC < S.RR.TC)
    return FAILURE;
  __GetAffinityWithJobHostlist(J, S.Affinity, N);
  return SUCCESS;
}

// -- the event walk

// Tasks the node can add to the required minimum at the walk time; Cap > 0 limits them to
// what Cap processors hold beyond the minimum.
static int __KJobSNRangeAddable(const __KSNRState &S, int Cap)
{
  int Add = KNodeGetTC(S.N, &S.Avl, &S.N->CRes, S.UseDed ? &S.Ded : nullptr, &S.Adj, S.Now, 1,
                       nullptr);
  if (Cap > 0) {
    const int PPT = std::max(S.Adj.Procs, 1);
    Add = std::min(Add, (Cap - S.Adj.Procs * S.RR.TC) / PPT);
  }
  return Add;
}

// Tasks of the job the node holds at the walk time, the required minimum included. While
// the job may only use the reservations open now (an advance-reservation job), their size
// bounds the count too, so a range never grows past them when other resources come free.
static int __KJobSNRangeTaskCount(const __KSNRState &S)
{
  return __KJobSNRangeAddable(S, S.InclMax) + S.RR.TC;
}

static bool __KJobSNRangeIsNeg(const __KSNRState &S)
{
  return KCResIsNeg(&S.Avl, nullptr, &S.Adj);
}

// Opens S.AR[S.I] at T with the task count now; Cap > 0 limits the added tasks to what Cap
// processors hold beyond the required minimum.
static void __KJobSNRangeOpen(__KSNRState &S, long T, int Cap)
{
  const int Add = __KJobSNRangeAddable(S, Cap);
  krange_t &R = S.AR[S.I];
  R.STime = (unsigned long)std::max(S.Now + S.RsvOffset, T);
  R.ETime = 0;
  R.TC = Add + S.RR.TC;
  R.NC = 1;
}

// Closes S.AR[S.I] at T. FAILURE when the list would overflow.
static int __KJobSNRangeClose(__KSNRState &S, long T, bool Alert)
{
  S.AR[S.I].ETime = (unsigned long)T;
  S.I++;
  if (S.I > KMAX_RANGE - 1) {
    if (Alert)
      KLOG(1, fSCHED, klALERT, "%s - range overflow in %s(%s,%s)\n", S.N->Name, __func__,
           S.J->Name, S.N->Name);
    else
      KLOG(9, fSCHED, klDEBUG, "%s - range overflow in %s(%s,%s)\n", S.N->Name, __func__,
           S.J->Name, S.N->Name);
    return FAILURE;
  }
  S.AR[S.I] = krange_t{};
  return SUCCESS;
}

// Per-task resources and NUMA expansion of the reservation event E of R, as the job sees
// them; with the preemptor's access list widened by the reservations of the jobs it may
// displace inside a user reservation.
static void __KJobSNRangeRsvRes(const __KSNRState &S, const kre_t *E, const krsv_t *R,
                                long Overlap, bool Exclusive, kcres_t *Out)
{
  const knode_t *N = S.N;
  if (R->Type == krtUser)
    KCResCopyBResAndAdjust(Out, &E->BRes, &N->CRes);
  else if (S.IgnGhost && R->J != nullptr && R->J->Req[0] != nullptr)
    KCResCopy(Out, &R->J->Req[0]->DRes);
  else
    KCResCopy(Out, &R->DRes);
  if (!Exclusive)
    return;
  if (R->J != nullptr && R->J->NewTaskDefinition == TRUE) {
    const kreq_t *RRQ = KJobFindReqOnNode(R->J, N);
    kcres_t Orig;
    KCResCopy(&Orig, Out);
    KCResAdjustForNUMA(Out, &Orig, N, RRQ);
  }
  if (S.IsPreemptor && S.J->RsvAList != nullptr && R->Type == krtUser) {
    for (int I = 0; I < KSNR_MAX_RSVALIST && S.J->RsvAList[I] != nullptr; I++) {
      krsv_t *R2 = nullptr;
      kjob_t *J2 = nullptr;
      if (KNodeRsvFind(N, S.J->RsvAList[I], FALSE, &R2, &J2) == FAILURE || R2 == nullptr ||
          J2 == nullptr)
        continue;
      if (KRsvCheckJAccess(R, J2, N, Overlap, nullptr, FALSE, nullptr, nullptr, nullptr,
                           nullptr) == FAILURE)
        continue;
      // A whole-node reservation counts the node's configured processors, not "-1".
      kcres_t Add;
      if (R->DRes.Procs == -1)
        KCResCopyBResAndAdjust(&Add, &R->DRes, &N->CRes);
      else
        KCResCopy(&Add, &R2->DRes);
      KCResPlus(Out, &Add);
    }
  }
}

// TRUE when the whole-node access policy keeps the job off a node that the holder of R uses.
static bool __KJobSNRangeTakesWholeNode(const __KSNRState &S, const krsv_t *R)
{
  const kjob_t *J = S.J, *O = R->J;
  if (O == nullptr)
    return false;
  const kcred_t &A = J->Credential, &B = O->Credential;
  // Both carry the credential, they differ, and the job's is not the "[ALL]" wildcard.
  const auto Differ = [](const auto *X, const auto *Y) {
    return X != nullptr && Y != nullptr && X != Y && strcmp(X->Name, "[ALL]") != 0;
  };
  switch (S.NAP) {
  case knacSingleUser:
    return Differ(A.U, B.U);
  case knacSingleGroup:
    return Differ(A.G, B.G);
  case knacSingleAccount:
    return Differ(A.A, B.A);
  case knacSingleClass:
    return Differ(A.C, B.C);
  case knacSingleQOS:
    return Differ(A.Q, B.Q);
  case knacUniqueUser:
    return A.U && B.U && A.U == B.U;
  default:
    return false;
  }
}

// Applies (Sign 1) or withdraws (Sign -1) the limit counters of another job's reservation.
static void __KJobSNRangeCount(__KSNRState &S, const kre_t *E, const krsv_t *R, int Sign)
{
  const kjob_t *Self = (S.J->ActualJ != nullptr) ? S.J->ActualJ : S.J;
  const kjob_t *O = R->J;
  if (!S.NodePolicyActive || O == nullptr || O == Self || O == S.J)
    return;
  const auto Step = [Sign](int *C, int By) { *C = std::max(0, *C + Sign * By); };
  if (!S.RsvIsGhost)
    Step(&S.JC, 1);
  const kcred_t &A = S.J->Credential, &B = O->Credential;
  if (A.C != nullptr && A.C == B.C)
    Step(&S.CPC, E->TC * std::max(R->DRes.Procs, 0));
  if (A.G != nullptr && A.G == B.G) {
    Step(&S.GJC, 1);
    Step(&S.GPC, O->TotalProcCount);
  }
  if (A.U != nullptr && A.U == B.U) {
    Step(&S.UJC, 1);
    Step(&S.UPC, O->TotalProcCount);
  }
  if (S.MPE > 0 && O->Req[0] != nullptr)
    Step(&S.TPE, __KNodeGetPEPerTask(&S.N->CRes, &O->Req[0]->DRes));
}

// Takes (Take) or gives back the share of the node that another job's reservation holds.
static void __KJobSNRangeHold(__KSNRState &S, const kre_t *E, const krsv_t *R, long Overlap,
                              bool Take)
{
  const kcres_t *Cfg = &S.N->CRes;
  kcres_t Res;
  int Cnt = E->TC;
  if (__KJobSNRangeTakesWholeNode(S, R)) {
    KCResCopy(&Res, Cfg);
    Cnt = 1;
  } else {
    __KJobSNRangeRsvRes(S, E, R, Overlap, true, &Res);
  }
  if (Take) {
    KCResRemove(&S.Avl, Cfg, &Res, Cnt, FALSE);
    if (S.UseDed)
      KCResAdd(&S.Ded, Cfg, &Res, Cnt, FALSE);
  } else {
    KCResAdd(&S.Avl, Cfg, &Res, Cnt, FALSE);
    if (S.UseDed)
      KCResRemove(&S.Ded, Cfg, &Res, Cnt, FALSE);
  }
}

// The access-list conditions of a conditional QoS at the time R starts.
static void __KJobSNRangeSetAC(__KSNRState &S, const krsv_t *R, bool WithBacklog)
{
  if (!S.ACLIsConditional)
    return;
  const long Start = std::max(S.Now, (long)R->StartTime);
  S.AC.QT = (double)(Start - (long)S.J->SubmitTime);
  const long D = (S.JDuration > 0) ? S.JDuration : 1; // a zero wall time divides by 1
  S.AC.XF = (double)(((long)S.AC.QT + S.JDuration) / D);
  if (WithBacklog) {
    const kqos_t *Q = S.J->Credential.Q;
    if (Q != nullptr && Q->L.IdlePolicy != nullptr)
      S.AC.BL = (double)Q->L.IdlePolicy->Usage[kptMaxPS][0];
  }
}

// Seconds of a reservation over [RS, RE) that matter to a job of wall time JDuration: with a
// range open from AS, the part inside the job's run from AS (all of it when none); else the
// part after the required start RRS.
static long __KJobSNRangeOverlapOf(bool Active, long AS, long RRS, long RS, long RE,
                                   long JDuration)
{
  long O;
  if (Active) {
    const long AE = AS + JDuration;
    O = std::min(AE, RE) - std::max(AS, RS);
    if (O <= 0)
      O = RE - RS;
  } else {
    O = RE - std::max(RRS, RS);
  }
  return std::min(O, JDuration);
}

// Seconds of R that matter to the job (see the walk).
static long __KJobSNRangeOverlap(const __KSNRState &S, const krsv_t *R)
{
  return __KJobSNRangeOverlapOf(S.Active, (long)S.AR[S.I].STime, (long)S.RR.STime,
                                (long)R->StartTime, (long)R->EndTime, S.JDuration);
}

static bool __KJobSNRangeCheckReuseUse = true;

void KJobSNRangeUseCheckReuse(bool Use)
{
  __KJobSNRangeCheckReuseUse = Use;
}

static thread_local long __KJobSNRangeChecksReused = 0;

long KJobSNRangeChecksReused()
{
  return __KJobSNRangeChecksReused;
}

// TRUE when an access check of one reservation in a walk of S gives again what it gave for
// the same affinity: nothing it reads changes during a walk, and for such a job it reads
// neither the overlap nor conditional access terms (the same every event then), nor writes
// a trace line or a message that a second check would write again.
static bool __KJobSNRangeCheckReuses(const __KSNRState &S)
{
  return __KJobSNRangeCheckReuseUse && !S.ACLIsConditional &&
         !bmisset(&S.J->SpecFlags, kjfRsvMap) &&
         !bmisset(&S.J->IFlags, kjifSchedulePreemptionNow) && KLogThresholdNow() < 3;
}

static void __KJobSNRangeCheckAccess(__KSNRState &S, const krsv_t *R, long Overlap)
{
  KNodeAffinityTypeEnum *AffP = (S.Affinity != nullptr) ? &S.Aff : nullptr;
  if (AffP != nullptr)
    S.Aff = (KNodeAffinityTypeEnum)*S.Affinity;
  const char AffIn = (S.Affinity != nullptr) ? *S.Affinity : (char)0;
  // A job reservation without a job asserts in the check: it is always made.
  const bool Reusable = S.CheckReuse && (R->Type != krtJob || R->J != nullptr);
  int Known = -1;
  for (int I = 0; Reusable && I < S.NCheck && Known < 0; I++)
    if (S.Checks[I].R == R && S.Checks[I].AffIn == AffIn)
      Known = I;
  if (Known >= 0) {
    const __KSNRState::Check &C = S.Checks[Known];
    __KJobSNRangeChecksReused++;
    S.RsvAllowsJAccess = C.Allows;
    S.RsvNotApplicable = C.NotApplicable;
    if (S.Affinity != nullptr)
      *S.Affinity = C.AffOut;
  } else {
    S.RsvAllowsJAccess = KRsvCheckJAccess(R, S.J, S.N, Overlap, &S.AC, FALSE, nullptr, nullptr,
                                          AffP, nullptr) == SUCCESS;
    if (AffP != nullptr)
      *S.Affinity = (char)S.Aff;
    S.RsvNotApplicable = !KJobRsvApplies(S.J, S.RQ, R, S.NAP);
    if (Reusable && S.NCheck < KSNR_CHECKS)
      S.Checks[S.NCheck++] = {R, AffIn, (S.Affinity != nullptr) ? *S.Affinity : (char)0,
                              S.RsvAllowsJAccess, S.RsvNotApplicable};
  }
  if (S.Rec != nullptr && !S.Rec->Seen.empty()) {
    // The walk kept the event's reservation just before (see __KJobSNRangeWalk).
    __KSNRSeen &V = S.Rec->Seen.back();
    if (V.R != R || V.Checked) {
      S.Rec->Bad = true;
      return;
    }
    V.Checked = true;
    // The walk's state is as it was when it worked out Overlap.
    V.Active = S.Active;
    V.AS = S.AR[S.I].STime;
    V.AffIn = AffIn;
    V.AffOut = (S.Affinity != nullptr) ? *S.Affinity : (char)0;
    V.Allows = S.RsvAllowsJAccess;
    V.NotApplicable = S.RsvNotApplicable;
  }
}

static void __KJobSNRangeStartEvent(__KSNRState &S, const kre_t *E, const krsv_t *R,
                                    long Overlap, char *BRsvID)
{
  __KJobSNRangeSetAC(S, R, true);
  __KJobSNRangeCheckAccess(S, R, Overlap);
  if (S.RsvNotApplicable || S.RsvAllowsJAccess) {
    KLOG(9, fSCHED, klDEBUG, "%s - reservations are inclusive\n", R->Name);
    S.InclCount++;
    if (S.IsAdvRes && !S.IsNotAdvRes) {
      int BProcs = S.GlobalOnly ? E->BRes.GenericRes.sum
                                : ((E->BRes.Procs == -1) ? S.N->CRes.Procs : E->BRes.Procs);
      S.InclMax = std::max(S.InclMax, BProcs * E->TC);
      S.Added = true;
    }
    if (S.IsPreempting && R->Type == krtJob) {
      // The preemptee's processors stay usable; what it holds besides does not.
      kcres_t Res;
      __KJobSNRangeRsvRes(S, E, R, Overlap, false, &Res);
      kbitmap_t Other, Proc;
      for (int K : {krMem, krSwap, krDisk, krGRes})
        bmset(&Other, K);
      bmset(&Proc, krProc);
      KCResRemoveSpec(&S.Avl, &S.N->CRes, &Res, E->TC, FALSE, &Other);
      if (S.UseDed)
        KCResAddSpec(&S.Ded, &S.N->CRes, &Res, E->TC, FALSE, &Proc);
      S.Removed = true;
    }
    return;
  }
  KLOG(9, fSCHED, klDEBUG, "%s - reservations are exclusive\n", R->Name);
  __KJobSNRangeCount(S, E, R, 1);
  __KJobSNRangeHold(S, E, R, Overlap, true);
  if (BRsvID != nullptr) {
    if (S.NodePolicyActive)
      __KJobSNRangeSetBRsv(BRsvID, (std::string(R->Name) + "/policy").substr(0, KMAX_NAME).c_str());
    else
      __KJobSNRangeSetBRsv(BRsvID, R->Name);
  }
  S.Removed = true;
}

static void __KJobSNRangeEndEvent(__KSNRState &S, const kre_t *E, const krsv_t *R, long Overlap)
{
  __KJobSNRangeSetAC(S, R, false);
  __KJobSNRangeCheckAccess(S, R, Overlap);
  if ((S.RsvNotApplicable || S.RsvAllowsJAccess) &&
      (R->EndTime < KSNR_OPEN_END || S.IsRsvMap)) {
    if (S.InclCount > 0)
      S.InclCount--;
    if (S.InclCount == 0)
      S.InclMax = 0;
    S.Removed = true;
    return;
  }
  if (S.RsvNotApplicable || S.RsvAllowsJAccess)
    return; // a reservation that never ends keeps giving the job its resources
  __KJobSNRangeCount(S, E, R, -1);
  __KJobSNRangeHold(S, E, R, Overlap, false);
  S.Added = true;
}

static void __KJobSNRangeRefreshAdvRes(__KSNRState &S)
{
  const int Size = S.GlobalOnly ? S.RQ->DRes.GenericRes.sum : S.RQ->DRes.Procs;
  if (!S.IsAdvRes || S.IsNotAdvRes || (S.InclCount > 0 && Size <= S.InclMax)) {
    if (!(S.IsAdvRes && S.RsvNotApplicable))
      S.AdvResMatch = true;
  } else {
    S.AdvResMatch = false;
  }
}

static bool __KJobSNRangePolicyBlocks(const __KSNRState &S)
{
  if (S.RsvIsGhost)
    return false;
  return (S.MaxJobCount > 0 && S.JC >= S.MaxJobCount) || (S.MPE > 0 && S.TPE > S.MPE) ||
         (S.MaxJPG > 0 && S.GJC >= S.MaxJPG) || (S.MaxPPG > 0 && S.GPC >= S.MaxPPG) ||
         (S.MaxPPC > 0 && S.CPC > S.MaxPPC) || (S.MaxJPU > 0 && S.UJC >= S.MaxJPU) ||
         (S.MaxPPU > 0 && S.UPC >= S.MaxPPU);
}

// Closes the open range at T and opens the next one there with N tasks.
static int __KJobSNRangeSplit(__KSNRState &S, long T, int N, bool Alert)
{
  if ((long)S.AR[S.I].STime < T && __KJobSNRangeClose(S, T, Alert) == FAILURE)
    return FAILURE;
  if (KLogThresholdNow() >= 3) {
    // The count the opening works out is replaced, but its trace lines are kept.
    __KJobSNRangeOpen(S, T, 0);
  } else {
    krange_t &R = S.AR[S.I];
    R.STime = (unsigned long)std::max(S.Now + S.RsvOffset, T);
    R.ETime = 0;
    R.NC = 1;
  }
  S.AR[S.I].TC = N;
  return SUCCESS;
}

enum __KSNRStep { ksnrGoOn, ksnrStop, ksnrFail };

// Keeps that a split asked whether the requirement's task count is 0 or above Over.
static void __KSNRKeepCount(__KSNRRec &Rec, int Over)
{
  for (int I = 0; I < Rec.NCount; I++)
    if (Rec.CountOver[I] == Over)
      return;
  if (Rec.NCount < KSNR_MEMO_COUNTS)
    Rec.CountOver[Rec.NCount++] = Over;
  else
    Rec.Bad = true;
}

// Evaluation after the events at one time: ends, splits or opens ranges.
static __KSNRStep __KJobSNRangeEvaluate(__KSNRState &S, const kre_t *E, const krsv_t *R)
{
  const long T = E->Time;
  const long RS = (long)S.RR.STime, RE = (long)S.RR.ETime;
  const int TaskCount = S.RQ->TaskCount;
  S.PolicyBlock = __KJobSNRangePolicyBlocks(S);
  __KJobSNRangeRefreshAdvRes(S);
  // Nothing below changes what the node leaves (only the ranges): one look at it will do.
  int IsNeg = -1;
  const auto Neg = [&S, &IsNeg] {
    if (IsNeg < 0)
      IsNeg = __KJobSNRangeIsNeg(S) ? 1 : 0;
    return IsNeg == 1;
  };

  if ((long)R->StartTime == RS && S.PreRes) {
    if (Neg() || S.PolicyBlock) {
      KLOG(9, fSCHED, klDEBUG, "%s - %s at time %ld\n", S.N->Name,
           Neg() ? "resources unavailable" : "policy blocks access", T - S.Now);
      if (T <= RS)
        S.Active = false;
      if (T >= RE)
        return ksnrStop;
    } else if (S.AdvResMatch) {
      __KJobSNRangeOpen(S, RS, S.InclMax);
      S.Active = true;
    }
    S.PreRes = false;
  }

  if (S.Active && S.Removed) {
    const bool Blocked = Neg() || S.PolicyBlock || !S.AdvResMatch;
    if (Blocked) {
      KLOG(9, fSCHED, klDEBUG,
           "%s - resources unavailable at time %ld during reservation %s %s (%s)\n", S.N->Name,
           T - S.Now, R->Name, (E->Type == kreStart) ? "start" : "end",
           S.PolicyBlock ? "policy" : (S.AdvResMatch ? "resources" : "advres"));
      krange_t &A = S.AR[S.I];
      if (S.Rec != nullptr)
        S.Rec->DurationRead = true;
      if (T - (long)A.STime >= S.JDuration || (S.I > 0 && A.STime == S.AR[S.I - 1].ETime)) {
        if (__KJobSNRangeClose(S, T, false) == FAILURE)
          return ksnrFail;
      } else {
        KLOG(9, fSCHED, klDEBUG, "%s - range too short (ignoring)\n", S.N->Name);
        A = krange_t{};
      }
      if ((S.RCount > 0 && S.I == S.RCount) || T >= RE)
        return ksnrStop;
      S.Active = S.Removed = S.Added = false;
      return ksnrGoOn;
    }
    const int N = __KJobSNRangeTaskCount(S);
    krange_t &A = S.AR[S.I];
    // With more tasks than the range held, the count decides: 0 or above the range's.
    if (S.Rec != nullptr && T >= RS && N > A.TC)
      __KSNRKeepCount(*S.Rec, A.TC);
    if (T < RS) {
      if (N < A.TC) {
        KLOG(9, fSCHED, klDEBUG, "%s - adjusting 'preactive' ARange[%d] taskcount from %d to %d\n",
             S.N->Name, S.I, A.TC, N);
        A.TC = N;
      }
    } else if (N != A.TC &&
               (TaskCount == 0 || N < TaskCount || N < A.TC || A.TC < TaskCount)) {
      if (__KJobSNRangeSplit(S, T, N, true) == FAILURE)
        return ksnrFail;
    }
    S.Removed = S.Added = false;
    return ksnrGoOn;
  }

  if (S.Active && S.Added) {
    const int N = __KJobSNRangeTaskCount(S);
    const int C = S.AR[S.I].TC;
    // With fewer, it decides too: 0 or above the new count.
    if (S.Rec != nullptr && N < C)
      __KSNRKeepCount(*S.Rec, N);
    if (N > C || (N < C && (TaskCount == 0 || N < TaskCount || C < TaskCount))) {
      if (__KJobSNRangeSplit(S, T, N, false) == FAILURE)
        return ksnrFail;
    }
    return ksnrGoOn;
  }

  if (!S.Active && S.Added) {
    if (!Neg() && S.AdvResMatch && !S.PolicyBlock) {
      __KJobSNRangeOpen(S, std::max(T, RS), S.InclMax);
      KLOG(9, fSCHED, klDEBUG, "%s - resources available at time %ld during %s %s\n", S.N->Name,
           T - S.Now, R->Name, (E->Type == kreStart) ? "start" : "end");
      S.Active = true;
    }
    S.Removed = S.Added = false;
  }
  return ksnrGoOn;
}

// TRUE when an event later in the list at E's time is a start of E's own reservation.
static bool __KJobSNRangeMergeAvailable(RsvEventList::const_iterator It,
                                        RsvEventList::const_iterator End)
{
  const kre_t *E = It->second;
  for (++It; It != End && It->first == E->Time; ++It)
    if (It->second->Type == kreStart && strcmp(It->second->RsvName, E->RsvName) == 0)
      return true;
  return false;
}

// The decision at the first event after the requested start: does a range start there?
static __KSNRStep __KJobSNRangePreRes(__KSNRState &S, RsvEventList::const_iterator It,
                                      RsvEventList::const_iterator End)
{
  const kre_t *E = It->second;
  const bool Unavailable = __KJobSNRangeIsNeg(S) || S.PolicyBlock || !S.AdvResMatch;
  if (!Unavailable) {
    const int Cap = (S.InclMax > 0) ? S.InclMax : (S.MaxPPC > 0 ? S.MaxPPC : 0);
    __KJobSNRangeOpen(S, (long)S.RR.STime, Cap);
    S.Active = true;
    S.PreRes = false;
    return ksnrGoOn;
  }
  if (E->Time >= (long)S.RR.ETime && !__KJobSNRangeMergeAvailable(It, End)) {
    KLOG(9, fSCHED, klDEBUG, "%s - %sreservation %s extends beyond acceptable time range (%ld >= %ld)\n",
         S.N->Name, S.AdvResMatch ? "" : "required ", E->RsvName, E->Time, (long)S.RR.ETime);
    S.Active = false;
    return ksnrStop;
  }
  S.Active = S.PreRes = false;
  return ksnrGoOn;
}

// Keeps what the walk reads of R, the reservation of event E it is at, for the memo.
static void __KSNRKeep(__KSNRState &S, const kre_t *E, const krsv_t *R)
{
  __KSNRRec &Rec = *S.Rec;
  if (E->Time >= S.Now)
    Rec.Next = std::min(Rec.Next, E->Time);
  // A gone reservation, one with generic resources or one whose job spreads its tasks by
  // NUMA domain is not checked again by the memo.
  if (R == nullptr || Rec.Seen.size() >= KSNR_MEMO_SEEN || R->DRes.GenericRes.count != nullptr ||
      (R->J != nullptr && R->J->NewTaskDefinition == TRUE)) {
    Rec.Bad = true;
    return;
  }
  for (const unsigned long T : {R->StartTime, R->EndTime})
    if (T >= (unsigned long)S.Now)
      Rec.Next = (long)std::min<unsigned long>((unsigned long)Rec.Next, T);
  __KSNRSeen &V = Rec.Seen.emplace_back();
  V.R = R;
  V.S = R->StartTime;
  V.E = R->EndTime;
  V.Type = (int)R->Type;
  V.J = R->J;
  V.Procs = R->DRes.Procs;
  V.Mem = R->DRes.Mem;
  V.Swap = R->DRes.Swap;
  V.Disk = R->DRes.Disk;
}

// The walk over the events from It on; FAILURE on a range-list overflow.
static int __KJobSNRangeWalk(__KSNRState &S, RsvEventList::const_iterator It, char *BRsvID)
{
  const RsvEventList::const_iterator End = S.N->RE.end();
  for (; It != End; ++It) {
    const kre_t *E = It->second;
    const krsv_t *R = KREGetRsv(E);
    if (S.Rec != nullptr)
      __KSNRKeep(S, E, R);
    if (R == nullptr || R->EndTime <= S.RR.STime)
      continue;
    S.RsvIsGhost = S.IgnGhost && R->J != nullptr && bmisset(&R->J->Flags, kjfIgnIdleJobRsv);

    if (S.PreRes && E->Time > (long)S.RR.STime) {
      if (__KJobSNRangePreRes(S, It, End) == ksnrStop)
        break;
    }
    if (E->Time > (long)S.RR.ETime && !S.Active)
      break;
    if (S.RsvTimeDepth != 0 && !S.IsRsvMap) {
      const long Limit = S.Now + KSched.MaxRMPollInterval + (long)S.RsvTimeDepth;
      if ((E->Time > Limit && !S.Active) || E->Time > Limit + S.JDuration)
        break;
    }

    const long Overlap = __KJobSNRangeOverlap(S, R);
    if (E->Type == kreStart)
      __KJobSNRangeStartEvent(S, E, R, Overlap, BRsvID);
    else if (E->Type == kreEnd)
      __KJobSNRangeEndEvent(S, E, R, Overlap);

    const auto Next = std::next(It);
    if (Next != End && Next->first == E->Time) {
      __KJobSNRangeRefreshAdvRes(S);
      continue;
    }
    const __KSNRStep Step = __KJobSNRangeEvaluate(S, E, R);
    if (Step == ksnrFail)
      return FAILURE;
    if (Step == ksnrStop)
      break;
  }
  if (S.Active) {
    S.AR[S.I].ETime = KSNR_END;
    S.I++;
    if (S.I > KMAX_RANGE - 1) {
      KLOG(9, fSCHED, klDEBUG, "%s - range overflow in %s(%s,%s)\n", S.N->Name, __func__,
           S.J->Name, S.N->Name);
      return FAILURE;
    }
  }
  S.AR[S.I] = krange_t{};
  return SUCCESS;
}

// Drops, trims and fits the availability ranges to the request; returns the survivors.
static int __KJobSNRangeFinish(__KSNRState &S)
{
  const int TPN = S.RQ->TasksPerNode;
  const int MinTC = std::max(TPN, S.RR.TC);
  int Kept = 0;
  for (int I = 0; I < S.I && S.AR[I].ETime != 0; I++) {
    krange_t R = S.AR[I];
    if (!(S.IsRsvMap && S.IgnState) &&
        !__KJobSNRangeDelay(S.J, S.RQ, S.N, S.Now, &R, I, S.Rec, S.NoDelay))
      continue;
    if (R.ETime < S.RR.STime) {
      KLOG(9, fSCHED, klDEBUG,
           "%s - ARange[%d] too early for job %s (E: %ld < S: %ld  P: %ld): removing range\n",
           S.N->Name, I, S.J->Name, (long)R.ETime - S.Now, (long)S.RR.STime - S.Now,
           (long)(S.RR.STime - R.ETime));
      continue;
    }
    if (R.STime < S.RR.STime) {
      KLOG(9, fSCHED, klDEBUG,
           "%s - ARange[%d] too early for job %s (S: %ld < S: %ld): truncating range\n",
           S.N->Name, I, S.J->Name, (long)R.STime - S.Now, (long)S.RR.STime - S.Now);
      R.STime = S.RR.STime;
    }
    if (R.TC < MinTC) {
      KLOG(9, fSCHED, klDEBUG, "%s - ARange[%d] too small for job %s (%d < %d):  removing range\n",
           S.N->Name, I, S.J->Name, R.TC, MinTC);
      continue;
    }
    if (TPN > 0) {
      if (S.ExactTPN)
        R.TC = TPN;
      else if (S.MaxTPN)
        R.TC = std::min(R.TC, TPN);
    }
    S.AR[Kept++] = R;
  }
  S.AR[Kept] = krange_t{};
  return Kept;
}

// -- set-up

static void __KJobSNRangeReadTraits(__KSNRState &S)
{
  const kjob_t *J = S.J;
  S.GlobalOnly = KReqIsGlobalOnly(S.RQ) == TRUE;
  S.IgnGhost = bmisset(&J->IFlags, kjifIgnGhostRsv);
  S.IsRsvMap = bmisset(&J->Flags, kjfRsvMap);
  S.IsAdvRes = bmisset(&J->Flags, kjfAdvRsv) && (bmisset(&J->Flags, kjfGResOnly) || !S.GlobalOnly);
  S.IsNotAdvRes = bmisset(&J->IFlags, kjifNotAdvres);
  S.ExactTPN = bmisset(&J->IFlags, kjifExactTPN);
  S.MaxTPN = bmisset(&J->IFlags, kjifMaxTPN);
  S.IsPreempting = bmisset(&J->IFlags, kjifIsPreempting);
  S.IsPreemptor = bmisset(&J->Flags, kjfPreemptor);
  S.IgnState = bmisset(&J->SpecFlags, kjfIgnState);
  S.JDuration = J->SpecWCLimit[0];
  const kqos_t *Q = J->Credential.Q;
  S.RsvTimeDepth = (Q != nullptr && Q->RsvTimeDepth > 0) ? Q->RsvTimeDepth : KSched.RsvTimeDepth;
  S.ACLIsConditional = Q != nullptr && (Q->QTACLThreshold > 0 || Q->XFACLThreshold > 0.0 ||
                                        Q->BLACLThreshold > 0.0);
}

// The effective access policy and the node limits; FAILURE for a single-job node that hosts
// virtual machines.
static int __KJobSNRangeSetPolicy(__KSNRState &S)
{
  const kjob_t *J = S.J;
  const knode_t *N = S.N;
  const kpar_t &P = KPar[(N->PtIndex >= 0 && N->PtIndex < KMAX_PAR) ? N->PtIndex : 0];
  if (bmisset(&J->IFlags, kjifIgnoreNodeAccessPolicy)) {
    S.NAP = knacShared;
  } else {
    KNodeAccessPolicyEnum JobNAP = (J->Req[0] != nullptr) ? J->Req[0]->NAccessPolicy : knacNONE;
    KNodeGetEffNAPolicy(N, N->EffNAPolicy, P.NAccessPolicy, JobNAP, &S.NAP);
  }
  if (S.NAP != knacSingleJob && S.NAP != knacSingleTask) {
    KNodeGetAdaptiveAccessPolicy(N, J, S.RQ, &S.NAP);
    if (S.NAP == knacSingleJob && KVMDirNodeHasVMs(N))
      return FAILURE;
  }
  const knode_t *DN = KSched.DefaultN;
  const auto Limit = [&](KActivePolicyTypeEnum K) {
    if (N->AP.HLimit[K] > 0)
      return N->AP.HLimit[K];
    return (DN != nullptr) ? DN->AP.HLimit[K] : 0L;
  };
  S.MaxJobCount = (S.NAP == knacSingleJob || S.NAP == knacSingleTask) ? 1 : Limit(kptMaxJob);
  S.MPE = Limit(kptMaxPE);
  __SetMaxPerCredentials(N, J, &S.MaxPPC, &S.MaxJPG, &S.MaxPPG, &S.MaxJPU, &S.MaxPPU);
  S.NodePolicyActive = S.MaxJobCount > 0 || S.MPE > 0 || S.MaxPPC > 0 || S.MaxJPG > 0 ||
                       S.MaxPPG > 0 || S.MaxJPU > 0 || S.MaxPPU > 0;
  return SUCCESS;
}

// Takes the required minimum of tasks out of the node's resources; FAILURE when its
// configuration cannot hold them.
static int __KJobSNRangeTakeMinimum(__KSNRState &S)
{
  const knode_t *N = S.N;
  S.CPC = S.RR.TC;
  KCResRemove(&S.Avl, &N->CRes, &S.Adj, S.RR.TC, FALSE);
  // The removal is clipped to the configured amounts, so it cannot show a node too small for
  // the minimum; the configured capacity is checked on its own.
  const bool TooSmall =
      S.RR.TC > 0 && KNodeGetTC(N, &N->CRes, &N->CRes, nullptr, &S.Adj, KSNR_END, S.RR.TC,
                                nullptr) < S.RR.TC;
  if (TooSmall || __KJobSNRangeIsNeg(S)) {
    if (KLOGON(6, fSCHED)) {
      std::string Cfg;
      KCResToString(&N->CRes, 0, kfmHuman, &Cfg);
      KLOG(9, fSCHED, klDEBUG, "inadequate resources configured for %s:%d on node %s (%s)\n",
           S.J->Name, S.RQ->Index, N->Name, Cfg.c_str());
    }
    if (S.Affinity != nullptr)
      *S.Affinity = knmUnavailable;
    return FAILURE;
  }
  if (S.UseDed)
    KCResAdd(&S.Ded, &N->CRes, &S.Adj, S.RR.TC, FALSE);
  if (S.NAP == knacSingleTask)
    KCResClear(&S.Avl);
  return SUCCESS;
}

// Made on the first use of each thread (KUMem.h: large TLS is paid by every thread).
static krange_t *__KJobSNRangeScratch()
{
  static thread_local kuscratch_t<krange_t[KMAX_RANGE]> Box;
  return Box.Get();
}

static bool __KJobNRangeFactsUse = true;

// TRUE when the job facts of the walk over nodes that S is part of show N's state delay to be
// 0 for any task count, as the short answer reads them: no overcommit, no untracked-resource
// or provisioning delay, and no state delay configured or the node idle or active (those
// delays are for drained, draining, flushed, down and busy nodes).
static bool __KJobSNRangeNoDelay(const __KSNRState &S)
{
  const kjobnrangefacts_t *F = KJobNRangeFactsTop;
  if (!__KJobNRangeFactsUse || F == nullptr || !F->Short || F->J != S.J || F->RQ != S.RQ ||
      F->Now != S.Now || F->OtherDelay)
    return false;
  return !F->StateDelay || S.N->State == knsIdle || S.N->State == knsActive;
}

// KJobGetSNRange; KnownTC: see __KSNRState.
static int __KJobGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                            const krange_t *RRange, int RCount, char *Affinity,
                            KRsvTypeEnum *RType, krange_t *ARange, kbool_t SeekLong,
                            char *BRsvID, int KnownTC);

int KJobGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, const krange_t *RRange,
                   int RCount, char *Affinity, KRsvTypeEnum *RType, krange_t *ARange,
                   const kcres_t *, kbool_t SeekLong, char *BRsvID)
{
  return __KJobGetSNRange(J, RQ, N, RRange, RCount, Affinity, RType, ARange, SeekLong, BRsvID,
                          -1);
}

// -- the per-node memo of walks

// A node's walk for one job is the walk for another job whenever the job enters it only
// through what the key holds and through the reads kept in its __KSNRRec (the access check of
// each reservation, the state delays, and the task count when it decided something; a walk
// that the wall time decided is not kept): the same key, the same answers to those reads,
// the same walk. The memo keeps
// answers per node and thread, held by the stamp of the node's reservation events; each use
// makes the kept reads again for its job. A walk for a start now at a later clock reading
// compares every time it reads alike while no such time lies between the two readings; its
// ranges then differ only by the starts at the clock reading (see __KSNRMemoTimeHolds).

// What a walk reads of the node, the requirement, the job's traits and the configuration,
// besides the clock and the required range's times.
struct __KSNRMemoKey {
  const knode_t *N = nullptr;
  unsigned long Stamp = 0;
  size_t RESize = 0;        // with the first event, a check on an event list changed
  const kre_t *First = nullptr; // without a stamp (as only tests do)
  const kre_t *Walked = nullptr; // the event the walk starts at
  int RTC = 0, RCount = 0;
  kbool_t SeekLong = FALSE;
  bool HasAff = false;
  int AProcs = 0, AMem = 0;              // the per-task amounts (nothing else is asked)
  int CProcs = 0, CMem = 0, CSwap = 0, CDisk = 0; // the node's configured amounts
  int PtIndex = 0;
  KResourceAvailabilityPolicyEnum PProc = krapNONE, PMem = krapNONE;
  KNodeAccessPolicyEnum NAP = knacNONE;
  bool GlobalOnly = false, ExactTPN = false, MaxTPN = false, Wide = false;
  int TPN = 0, MinTasks = 0;
  bool operator==(const __KSNRMemoKey &) const = default;
};

// The clock reading and the required range of a search.
struct __KSNRMemoTime {
  long Now = 0;
  unsigned long RSTime = 0, RETime = 0;
  // A start now, with no later start accepted: the merge keeps the ranges as the walk made
  // them, so a later reading moves only the starts at the clock reading.
  bool FromNow() const { return RSTime == (unsigned long)Now && RETime == RSTime; }
};

struct __KSNRMemoEntry {
  __KSNRMemoKey K;
  __KSNRMemoTime T;
  int TaskCount = 0;  // the task count of the walk's job
  __KSNRRec Rec;
  int RC = FAILURE;
  char Aff = 0;       // the affinity before the host-list step of a success
  int NRanges = 0;    // ranges before the terminator
  krange_t AR[KSNR_MEMO_RANGES + 1];
};

// A node's answers. The ways' tags and stamps lie together, so that a look-up reads one
// cache line before the way it needs.
struct __KSNRMemoSlot {
  uint64_t Tag[KSNR_MEMO_WAYS] = {};           // of the way's key; 0: the way is empty
  unsigned long Stamp[KSNR_MEMO_WAYS] = {};    // the way's node stamp
  int Next = 0; // the way the next new answer takes when none is empty or out of date
  __KSNRMemoEntry E[KSNR_MEMO_WAYS];
};

// A tag of K, never 0: equal keys have equal tags.
static uint64_t __KSNRMemoTag(const __KSNRMemoKey &K)
{
  uint64_t H = K.Stamp * 0x9E3779B97F4A7C15ULL;
  const auto Mix = [&H](uint64_t V) { H = (H ^ V) * 0x100000001B3ULL; };
  Mix((uint64_t)(uintptr_t)K.Walked);
  Mix((uint64_t)(uint32_t)K.RTC | ((uint64_t)(uint32_t)K.AProcs << 32));
  Mix((uint64_t)(uint32_t)K.AMem | ((uint64_t)(uint32_t)K.TPN << 32));
  Mix((uint64_t)(uint32_t)K.MinTasks | ((uint64_t)K.NAP << 32) | ((uint64_t)K.HasAff << 40));
  return (H == 0) ? 1 : H;
}

static bool __KSNRMemoUse = true;
// The reads of the walk being made; their room is kept from one walk to the next.
static thread_local __KSNRRec __KSNRRecScratch;
static thread_local std::vector<std::unique_ptr<__KSNRMemoSlot>> __KSNRMemo;
static thread_local long __KSNRMemoHits = 0, __KSNRMemoMisses = 0;

void KJobSNRangeUseMemo(bool Use)
{
  __KSNRMemoUse = Use;
}

void KJobSNRangeMemoStats(long *Hits, long *Misses)
{
  if (Hits != nullptr)
    *Hits = __KSNRMemoHits;
  if (Misses != nullptr)
    *Misses = __KSNRMemoMisses;
}

void KJobSNRangeMemoReset()
{
  __KSNRMemo.clear();
  __KSNRMemoHits = __KSNRMemoMisses = 0;
}

// TRUE when the walk of S may be kept and read: nothing is traced, no blocking reservation
// is named, and the job enters the walk only through the key and the kept reads (no ghost,
// map, advance, preemption or conditional access rules, no time depth, no required
// reservation, no node or credential limits, no access policy that weighs credentials, the
// per-task amounts processors and memory only).
static bool __KSNRMemoApplies(const __KSNRState &S, const char *BRsvID)
{
  if (!__KSNRMemoUse || BRsvID != nullptr || S.N->Index < 0 || KLogThresholdNow() >= 3)
    return false;
  if (S.IgnGhost || S.IsRsvMap || S.IsAdvRes || S.IsPreempting || S.IsPreemptor ||
      S.ACLIsConditional || S.RsvTimeDepth != 0 || S.NodePolicyActive ||
      S.J->NewTaskDefinition == TRUE || __KJobSNRangeNeedsRsv(S.J, S.GlobalOnly))
    return false;
  if (S.NAP != knacNONE && S.NAP != knacShared && S.NAP != knacSharedOnly)
    return false;
  const kcres_t &A = S.Adj;
  return A.Swap == 0 && A.Disk == 0 && A.Procs != -1 && A.Mem != -1 &&
         A.GenericRes.count == nullptr && S.N->CRes.GenericRes.count == nullptr;
}

static void __KSNRMemoKeyOf(const __KSNRState &S, RsvEventList::const_iterator It,
                            KResourceAvailabilityPolicyEnum PProc, kbool_t SeekLong,
                            int MinTasks, bool Wide, __KSNRMemoKey *K)
{
  const knode_t *N = S.N;
  K->Walked = It->second;
  K->N = N;
  K->Stamp = KNodeREStampAt(N->Index);
  K->RESize = N->RE.size();
  K->First = N->RE.empty() ? nullptr : N->RE.cbegin()->second;
  K->RTC = S.RR.TC;
  K->RCount = S.RCount;
  K->SeekLong = SeekLong;
  K->HasAff = S.Affinity != nullptr;
  K->AProcs = S.Adj.Procs;
  K->AMem = S.Adj.Mem;
  K->CProcs = N->CRes.Procs;
  K->CMem = N->CRes.Mem;
  K->CSwap = N->CRes.Swap;
  K->CDisk = N->CRes.Disk;
  K->PtIndex = N->PtIndex;
  K->PProc = PProc;
  K->PMem = KNodeGetAvailPolicy(N, krMem);
  K->NAP = S.NAP;
  K->GlobalOnly = S.GlobalOnly;
  K->ExactTPN = S.ExactTPN;
  K->MaxTPN = S.MaxTPN;
  K->Wide = Wide;
  K->TPN = S.RQ->TasksPerNode;
  K->MinTasks = MinTasks;
}

// TRUE when the reads kept in M give the same answers for the job of S: its reservations as
// they were, each access check and state delay as it came out. A range start at M's clock
// reading is at S's.
static bool __KSNRMemoReplay(const __KSNRState &S, const __KSNRMemoEntry &M)
{
  const unsigned long Then = (unsigned long)M.T.Now, Now = (unsigned long)S.Now;
  const __KSNRRec &Rec = M.Rec;
  const int Was = M.TaskCount, Is = S.RQ->TaskCount;
  for (int I = 0; I < Rec.NCount; I++)
    if ((Was == 0 || Was > Rec.CountOver[I]) != (Is == 0 || Is > Rec.CountOver[I]))
      return false;
  long Overlap[KSNR_MEMO_SEEN];
  // The access check reads the overlap only for a job that asks for a reservation map: for
  // any other, a check of the same reservation with the same affinity is the same check.
  const bool OverlapRead = bmisset(&S.J->SpecFlags, kjfRsvMap);
  for (int I = 0; I < (int)Rec.Seen.size(); I++) {
    const __KSNRSeen &V = Rec.Seen[I];
    const krsv_t *R = V.R;
    if (R->StartTime != V.S || R->EndTime != V.E || (int)R->Type != V.Type || R->J != V.J ||
        R->DRes.Procs != V.Procs || R->DRes.Mem != V.Mem || R->DRes.Swap != V.Swap ||
        R->DRes.Disk != V.Disk || R->DRes.GenericRes.count != nullptr ||
        (R->J != nullptr && R->J->NewTaskDefinition == TRUE))
      return false;
    if (!V.Checked)
      continue;
    const unsigned long AS = (V.AS == Then) ? Now : V.AS;
    Overlap[I] = __KJobSNRangeOverlapOf(V.Active, (long)AS, (long)S.RR.STime, (long)V.S,
                                        (long)V.E, S.JDuration);
    // The same check made before gave what it gives now.
    int Same = -1;
    for (int P = 0; P < I && Same < 0; P++) {
      const __KSNRSeen &W = Rec.Seen[P];
      if (W.Checked && W.R == R && W.AffIn == V.AffIn &&
          (!OverlapRead || Overlap[P] == Overlap[I]))
        Same = P;
    }
    if (Same >= 0) {
      const __KSNRSeen &W = Rec.Seen[Same];
      if (W.Allows != V.Allows || W.NotApplicable != V.NotApplicable || W.AffOut != V.AffOut)
        return false;
      continue;
    }
    KNodeAffinityTypeEnum Aff = (KNodeAffinityTypeEnum)V.AffIn;
    const bool Allows = KRsvCheckJAccess(R, S.J, S.N, Overlap[I], &S.AC, FALSE, nullptr,
                                         nullptr, M.K.HasAff ? &Aff : nullptr,
                                         nullptr) == SUCCESS;
    if (Allows != V.Allows || (M.K.HasAff && (char)Aff != V.AffOut))
      return false;
    if (!KJobRsvApplies(S.J, S.RQ, R, S.NAP) != V.NotApplicable)
      return false;
  }
  for (int I = 0; I < Rec.NDelay; I++) {
    long Delay = 0;
    if (!S.NoDelay)
      KJobGetNodeStateDelay(S.J, S.RQ, S.N, Rec.DelayTC[I], &Delay);
    if (Delay != Rec.Delay[I])
      return false;
  }
  return true;
}

// TRUE when M, kept at clock reading and range M.T, answers a search at T: the same, or a
// start now at a later reading before any time the walk read at or after M's reading (every
// time it compared then lies on the same side of the clock and of the range), with no state
// delay deciding anything (it is weighed against the clock).
static bool __KSNRMemoTimeHolds(const __KSNRMemoEntry &M, const __KSNRMemoTime &T)
{
  if (M.T.Now == T.Now)
    return M.T.RSTime == T.RSTime && M.T.RETime == T.RETime;
  return T.Now > M.T.Now && T.Now < M.Rec.Next && M.T.FromNow() && T.FromNow() &&
         !M.Rec.Delayed;
}

// The kept answer for key K at T and the job of S, or null.
static const __KSNRMemoEntry *__KSNRMemoFind(const __KSNRState &S, const __KSNRMemoKey &K,
                                             const __KSNRMemoTime &T)
{
  const size_t Slot = (size_t)S.N->Index;
  if (Slot >= __KSNRMemo.size() || __KSNRMemo[Slot] == nullptr)
    return nullptr;
  const __KSNRMemoSlot &L = *__KSNRMemo[Slot];
  const uint64_t Tag = __KSNRMemoTag(K);
  for (int I = 0; I < KSNR_MEMO_WAYS; I++) {
    if (L.Tag[I] != Tag)
      continue;
    const __KSNRMemoEntry &M = L.E[I];
    if (M.K == K && __KSNRMemoTimeHolds(M, T) && __KSNRMemoReplay(S, M))
      return &M;
  }
  return nullptr;
}

// The way of N's slot that the next answer for key K takes, emptied: an empty one or one that
// holds an answer of an older stamp first, else the ways in turn.
static __KSNRMemoEntry *__KSNRMemoWay(const knode_t *N, const __KSNRMemoKey &K,
                                      __KSNRMemoSlot **LP, int *WP)
{
  const size_t Slot = (size_t)N->Index;
  if (Slot >= __KSNRMemo.size())
    __KSNRMemo.resize(Slot + 1 + Slot / 2);
  if (__KSNRMemo[Slot] == nullptr)
    __KSNRMemo[Slot] = std::make_unique<__KSNRMemoSlot>();
  __KSNRMemoSlot &L = *__KSNRMemo[Slot];
  int W = -1;
  for (int I = 0; I < KSNR_MEMO_WAYS && W < 0; I++)
    if (L.Tag[I] == 0 || L.Stamp[I] != K.Stamp)
      W = I;
  if (W < 0) {
    W = L.Next;
    L.Next = (L.Next + 1) % KSNR_MEMO_WAYS;
  }
  L.Tag[W] = 0;
  *LP = &L;
  *WP = W;
  return &L.E[W];
}

// Keeps the answer RC of the walk of S, whose reads Rec holds, under key K at T in a way of
// the node's slot; nothing when the answer cannot be kept.
static void __KSNRMemoKeep(const __KSNRState &S, const __KSNRMemoKey &K,
                           const __KSNRMemoTime &T, const __KSNRRec &Rec, int RC)
{
  // A walk that the job's wall time steered serves only jobs of that wall time: it is not
  // kept, leaving the ways to answers that other jobs can read.
  if (Rec.Bad || Rec.DurationRead)
    return;
  int NR = 0;
  while (S.AR[NR].ETime != 0)
    if (++NR > KSNR_MEMO_RANGES)
      return;
  __KSNRMemoSlot *L = nullptr;
  int W = 0;
  __KSNRMemoEntry *M = __KSNRMemoWay(S.N, K, &L, &W);
  M->Rec = Rec;
  M->K = K;
  M->T = T;
  M->TaskCount = S.RQ->TaskCount;
  M->RC = RC;
  M->Aff = (S.Affinity != nullptr) ? *S.Affinity : (char)0;
  M->NRanges = NR;
  for (int I = 0; I <= NR; I++)
    M->AR[I] = S.AR[I];
  L->Stamp[W] = K.Stamp;
  L->Tag[W] = __KSNRMemoTag(K);
}

// The search from the taking of the required minimum on: the walk, the trimming and the
// merge. *Keepable false when the answer must not be kept (a range-list overflow, logged).
static int __KJobGetSNRangeRest(__KSNRState &S, RsvEventList::const_iterator It,
                                const krange_t *RRange, kbool_t SeekLong, char *BRsvID,
                                int MinTasks, bool Wide, bool *Keepable)
{
  const kjob_t *J = S.J;
  const knode_t *N = S.N;
  char *Affinity = S.Affinity;
  if (__KJobSNRangeTakeMinimum(S) == FAILURE)
    return FAILURE;

  S.CheckReuse = __KJobSNRangeCheckReuses(S);
  S.NCheck = 0;
  if (__KJobSNRangeWalk(S, It, BRsvID) == FAILURE) {
    *Keepable = false;
    return FAILURE;
  }
  const int Kept = __KJobSNRangeFinish(S);
  if (Kept == 0 ||
      KRLMergeTime(S.AR, RRange, SeekLong, Wide ? 0 : S.JDuration, MinTasks) == FAILURE) {
    KLOG(9, fSCHED, klDEBUG, "node %s unavailable for job %s at %ld\n", N->Name, J->Name,
         (long)S.RR.STime - S.Now);
    if (Affinity != nullptr)
      *Affinity = knmUnavailable;
    return FAILURE;
  }

  if (__KJobSNRangeNeedsRsv(J, S.GlobalOnly) && !S.IsNotAdvRes && Affinity != nullptr &&
      *Affinity != knmPositiveAffinity && *Affinity != knmNeutralAffinity &&
      *Affinity != knmNegativeAffinity) {
    *Affinity = knmUnavailable;
    return FAILURE;
  }
  return SUCCESS;
}

// The last steps of a found answer: the host-list affinity and the trace.
static int __KJobGetSNRangeTail(const __KSNRState &S)
{
  const knode_t *N = S.N;
  char *Affinity = S.Affinity;
  __GetAffinityWithJobHostlist(S.J, Affinity, N);
  for (int I = 0; S.AR[I].ETime != 0; I++)
    KLOG(9, fSCHED, klDEBUG, "node %s supports %d task%c of job %s:%d for %ld at %ld with affinity %d\n",
         N->Name, S.AR[I].TC, (S.AR[I].TC == 1) ? ' ' : 's', S.J->Name, S.RQ->Index,
         (long)(S.AR[I].ETime - S.AR[I].STime), (long)S.AR[I].STime - S.Now,
         (Affinity != nullptr) ? *Affinity : -1);
  return SUCCESS;
}

static int __KJobGetSNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                            const krange_t *RRange, int RCount, char *Affinity,
                            KRsvTypeEnum *RType, krange_t *ARange, kbool_t SeekLong,
                            char *BRsvID, int KnownTC)
{
  if (J == nullptr || RQ == nullptr || N == nullptr || RRange == nullptr)
    return FAILURE;
  __KSNRState S;
  // The per-task amounts are RQ's own unless expanded per NUMA domain.
  S.KnownTC = (J->NewTaskDefinition == TRUE) ? -1 : KnownTC;
  S.J = J;
  S.RQ = RQ;
  S.N = N;
  S.RR = RRange[0];
  S.Now = KSched.Time;
  S.AR = (ARange != nullptr) ? ARange : __KJobSNRangeScratch();
  S.RCount = RCount;
  S.Affinity = Affinity;
  KLOG(9, fSCHED, klDEBUG, "%s(%s,%d,%s,%ld..%ld,%d)\n", __func__, J->Name, RQ->Index, N->Name,
       (long)S.RR.STime - S.Now, (long)S.RR.ETime - S.Now, S.RR.TC);
  __KJobSNRangeAdjDRes(J, RQ, N, &S.Adj);
  S.AR[0] = krange_t{};
  __KJobSNRangeReadTraits(S);

  if (!S.IsRsvMap && (N->State == knsDrained || N->State == knsDown) &&
      KPar[0].NodeDownStateDelayTime < 0)
    return FAILURE;

  const KResourceAvailabilityPolicyEnum AP = KNodeGetAvailPolicy(N, krProc);
  S.UseDed = (AP == krapCombined || AP == krapDedicated);
  if (RType != nullptr)
    *RType = krtNONE;
  if (Affinity != nullptr)
    *Affinity = knmNONE;

  // Events of reservations that are over before the job could start do not matter.
  const long Skip = std::max(S.Now, (long)S.RR.STime);
  auto It = N->RE.cbegin();
  for (; It != N->RE.cend(); ++It) {
    const krsv_t *R = KREGetRsv(It->second);
    if (R != nullptr && (R->EndTime >= KSNR_OPEN_END || (long)R->EndTime > Skip))
      break;
  }
  if (It == N->RE.cend()) {
    const __KSNRBare B{J,         RQ,       N,          S.RR,       S.Now,      S.AR,
                       Affinity,  &S.Adj,   S.KnownTC,  S.GlobalOnly, S.IsRsvMap, S.IgnState};
    return __KJobGetSNRangeNoRsv(B, BRsvID);
  }
  S.NoDelay = __KJobSNRangeNoDelay(S);

  S.AdvResMatch = !__KJobSNRangeNeedsRsv(J, S.GlobalOnly);
  if (__KJobSNRangeSetPolicy(S) == FAILURE)
    return FAILURE;

  const kpar_t &P = KPar[(N->PtIndex >= 0 && N->PtIndex < KMAX_PAR) ? N->PtIndex : 0];
  const int MinTasks = (N->PtIndex != 0 && P.ConfigNodes == 1) ? RQ->TaskCount : 0;
  const bool Wide = KSched.RsvSearchAlgo == KSNR_WIDE_ALGO ||
                    bmisset(&P.Flags, kpfWideRsvSearchAlgo) ||
                    bmisset(&J->Flags, kjfWideRsvSearchAlgo);

  // The merge of a search for a later start weighs the ranges by the job's wall time (unless
  // wide): its walk is never kept, so nothing is looked up or kept for it.
  const bool Memo = __KSNRMemoApplies(S, BRsvID) && (Wide || S.RR.STime == S.RR.ETime);
  __KSNRMemoKey Key;
  __KSNRMemoTime Time;
  if (Memo) {
    __KSNRMemoKeyOf(S, It, AP, SeekLong, MinTasks, Wide, &Key);
    Time.Now = S.Now;
    Time.RSTime = S.RR.STime;
    Time.RETime = S.RR.ETime;
    if (const __KSNRMemoEntry *M = __KSNRMemoFind(S, Key, Time)) {
      __KSNRMemoHits++;
      const unsigned long Then = (unsigned long)M->T.Now, Now = (unsigned long)S.Now;
      for (int I = 0; I <= M->NRanges; I++) {
        S.AR[I] = M->AR[I];
        if (I < M->NRanges && S.AR[I].STime == Then)
          S.AR[I].STime = Now;
      }
      if (Affinity != nullptr)
        *Affinity = M->Aff;
      return (M->RC == SUCCESS) ? __KJobGetSNRangeTail(S) : M->RC;
    }
    __KSNRMemoMisses++;
  }
  // Without the memo nothing is kept: the walk reads what it always did.
  __KSNRRec *Rec = nullptr;
  if (Memo) {
    Rec = &__KSNRRecScratch;
    Rec->Seen.clear();
    Rec->NDelay = 0;
    Rec->Bad = Rec->DurationRead = Rec->Delayed = false;
    Rec->NCount = 0;
    Rec->Next = LONG_MAX;
    S.Rec = Rec;
  }
  // The walk's running account starts from the node's configured resources (an answer from
  // the memo reads none of it).
  KCResCopy(&S.Avl, &N->CRes);
  bool Keepable = true;
  const int RC = __KJobGetSNRangeRest(S, It, RRange, SeekLong, BRsvID, MinTasks, Wide, &Keepable);
  if (Memo) {
    S.Rec = nullptr;
    if (Keepable)
      __KSNRMemoKeep(S, Key, Time, *Rec, RC);
  }
  return (RC == SUCCESS) ? __KJobGetSNRangeTail(S) : RC;
}

// -- tasks from a start time

// Made on the first use of each thread (KUMem.h: large TLS is paid by every thread).
static krange_t *__KJobNRangeScratch()
{
  static thread_local kuscratch_t<krange_t[KMAX_RANGE]> Box;
  return Box.Get();
}
static bool __KJobNRangeBareUse = true;
static bool __KJobNRangeWholeUse = true;

void KJobNRangeUseBare(bool Use)
{
  __KJobNRangeBareUse = Use;
}

void KJobNRangeUseWhole(bool Use)
{
  __KJobNRangeWholeUse = Use;
}

// -- facts of one job for a walk over many nodes

void KJobNRangeUseFacts(bool Use)
{
  __KJobNRangeFactsUse = Use;
}

// KJobGetNRange for a node without reservation events or policy record of its own, Upper the
// count handed over, by the facts of the job: the steps of the whole-search answer of the
// general road with what they read of the job taken from F. -1 (nothing written) when the
// general road must answer.
static int __KJobNRangeShort(const kjobnrangefacts_t &F, const knode_t *N, int Upper,
                             int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType)
{
  int MaxTasks = std::min(Upper, F.MaxTasks);
  if (F.TPN > 0) {
    if (F.CapTPN)
      MaxTasks = std::min(MaxTasks, F.TPN);
    MaxTasks -= MaxTasks % F.TPN;
  }
  const int TPNCap = (F.TPN > 0) ? F.TPN - 1 : 0;
  if (TPNCap >= MaxTasks || KLOGON(7, fSCHED))
    return -1;
  if ((N->State == knsDrained || N->State == knsDown) && KPar[0].NodeDownStateDelayTime < 0)
    return -1;
  // Upper >= MaxTasks >= 1 here: a minimum of one task takes the whole count.
  if (__KJobSNRangeCapByProcLimits(Upper, F.MaxPPG, F.MaxPPU, F.MaxPPC) != Upper)
    return -1;
  // The state delays are for drained, draining, flushed, down and busy nodes only.
  if (F.OtherDelay || (F.StateDelay && N->State != knsIdle && N->State != knsActive)) {
    long Delay = 0;
    KJobGetNodeStateDelay(F.J, F.RQ, N, Upper, &Delay);
    if (Delay != 0)
      return -1;
  }
  const unsigned long STime = (unsigned long)std::max(F.Now, F.StartTime);
  const long Window = std::min((long)((unsigned long)KSNR_END - STime), KSNR_END);
  int MinTasks = Upper;
  if (F.TPN > 0)
    MinTasks -= MinTasks % F.TPN;
  if (RType != nullptr)
    *RType = krtNONE;
  if (Duration != nullptr)
    *Duration = Window;
  if (Affinity != nullptr)
    *Affinity = F.HostRequired ? knmRequired : knmNONE;
  if (TC != nullptr)
    *TC = MinTasks;
  return (MaxTasks > 0 && Window > 0) ? SUCCESS : FAILURE;
}

static int __KJobGetNRangeGeneral(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                                  long StartTime, int *TC, long *Duration, char *Affinity,
                                  KRsvTypeEnum *RType, kbool_t SeekLong, char *BRsvID);

int KJobGetNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime, int *TC,
                  long *Duration, char *Affinity, KRsvTypeEnum *RType, kbool_t SeekLong,
                  char *BRsvID)
{
  if (TC != nullptr)
    *TC = 0;
  if (Duration != nullptr)
    *Duration = 0;
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (J == nullptr || RQ == nullptr || N == nullptr)
    return FAILURE;
  if (const kjobnrangefacts_t *F = KJobNRangeFactsTop;
      F != nullptr && F->Short && __KJobNRangeFactsUse && __KJobNRangeBareUse &&
      __KJobNRangeWholeUse && F->J == J && F->RQ == RQ && F->StartTime == StartTime &&
      F->Now == (long)KSched.Time && BRsvID == nullptr && N->RE.empty() && N->NP == nullptr) {
    const int Handed = KRsvDirKnownTCFor(J, RQ, N, StartTime);
    if (Handed >= 0) {
      const int RC = __KJobNRangeShort(*F, N, Handed, TC, Duration, Affinity, RType);
      if (RC != -1)
        return RC;
    }
  }
  return __KJobGetNRangeGeneral(J, RQ, N, StartTime, TC, Duration, Affinity, RType, SeekLong,
                                BRsvID);
}

// KJobGetNRange the general way, its outputs reset already. Kept out of line so that the
// short answer above runs without this road's set-up.
static __attribute__((noinline)) int
__KJobGetNRangeGeneral(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                       int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType,
                       kbool_t SeekLong, char *BRsvID)
{

  int Upper;
  int KnownTC = -1; // the count each probe's node without reservations works out again
  if (!bmisset(&J->Flags, kjfRsvMap) && !bmisset(&J->Flags, kjfPreemptor) &&
      KJobIsSROwner(J) == FALSE) {
    // A node check that just counted the same hands its count over.
    const int Handed = KRsvDirKnownTCFor(J, RQ, N, StartTime);
    Upper = (Handed >= 0)
                ? Handed
                : KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &RQ->DRes, StartTime, 1, nullptr);
    if (!KLOGON(7, fSCHED))
      KnownTC = Upper;
    int Avail = 0;
    if (KSched.ResOvercommitSpecified[0] == TRUE &&
        KNodeGetAvailTC(N, RQ, true, &Avail) == SUCCESS)
      Upper = std::max(Upper, Avail);
  } else {
    const kcres_t None;
    Upper = KNodeGetTC(N, &N->CRes, &N->CRes, &None, &RQ->DRes, StartTime, 1, nullptr);
  }

  const int TPN = std::max(RQ->TasksPerNode, 0);
  int MaxTasks = std::min(Upper, std::max(RQ->TaskCount, TPN));
  if (TPN > 0) {
    if (bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN))
      MaxTasks = std::min(MaxTasks, TPN);
    MaxTasks -= MaxTasks % TPN;
  }
  if (RType != nullptr)
    *RType = krtNONE;
  const int TPNCap = (TPN > 0) ? TPN - 1 : 0;
  int MinTasks = 0;
  long Window = 0;
  char Kept = knmNONE;

  // A node without reservation events, probed with a count the search would take as handed
  // over (so no trace line of the search is wanted): each probe is the general search's
  // answer for such a node, read straight from the arguments instead of set up anew.
  const bool Bare = __KJobNRangeBareUse && KnownTC >= 0 && J->NewTaskDefinition != TRUE &&
                    N->RE.empty();
  __KSNRBare B{J,       RQ,      N,     krange_t{}, (long)KSched.Time, __KJobNRangeScratch(),
               nullptr, &RQ->DRes, KnownTC, false, false, false};
  bool BareDown = false; // the general search fails a drained or down node at once
  if (Bare) {
    // The answer reads it only for a job that requires a reservation or is an
    // advance-reservation job.
    if ((J->ReqRID != nullptr && J->ReqRID[0] != '\0') || bmisset(&J->Flags, kjfAdvRsv))
      B.GlobalOnly = KReqIsGlobalOnly(RQ) == TRUE;
    B.IgnState = bmisset(&J->SpecFlags, kjfIgnState);
    BareDown = (N->State == knsDrained || N->State == knsDown) &&
               KPar[0].NodeDownStateDelayTime < 0;
  }

  // Such a node whose count is not raised by overcommit: every probe asks for at most that
  // count, and each such probe answers alike (that count, or one refusal) unless a processor
  // limit lowers it. So one probe with a minimum of 1 gives the search's answer: it ends the
  // search at once, or every probe would fail as it did.
  bool Answered = false; // the search's answer is known without probes
  if (Bare && __KJobNRangeWholeUse && Upper == KnownTC && std::max(TPNCap, 0) < MaxTasks) {
    int Whole = FAILURE;
    if (!BareDown) {
      char Aff = knmNONE;
      B.RR.STime = B.RR.ETime = (unsigned long)StartTime;
      B.RR.TC = 1;
      B.RR.NC = 1;
      B.Affinity = &Aff;
      B.Whole = true;
      Whole = __KJobGetSNRangeNoRsv(B, BRsvID);
      B.Whole = false;
      if (Whole == SUCCESS) {
        const krange_t &A = __KJobNRangeScratch()[0];
        MinTasks = A.TC;
        Window = std::min((long)(A.ETime - A.STime), KSNR_END);
        Kept = Aff;
      }
    }
    Answered = Whole != -1;
  }

  while (!Answered && std::max(TPNCap, MinTasks) < MaxTasks) {
    if (MaxTasks < TPN) {
      MaxTasks = 0;
      break;
    }
    int Try = (MaxTasks + MinTasks + 1) / 2;
    if (TPN > 0) {
      const int Floor = TPN * (MinTasks / TPN + 1);
      Try = (Try < Floor) ? Floor : Try - Try % TPN;
    }
    char Aff = knmNONE;
    int RC;
    if (Bare) {
      __KJobNRangeScratch()[0] = krange_t{};
      if (BareDown) {
        RC = FAILURE;
      } else {
        if (RType != nullptr)
          *RType = krtNONE;
        // The probe's range is written where the probe reads it, field by field: a whole
        // copy of a range just written field by field would wait on those writes.
        B.RR.STime = B.RR.ETime = (unsigned long)StartTime;
        B.RR.TC = Try;
        B.RR.NC = 1;
        B.Affinity = &Aff;
        RC = __KJobGetSNRangeNoRsv(B, BRsvID);
      }
    } else {
      krange_t RRange[2]{};
      RRange[0].STime = RRange[0].ETime = (unsigned long)StartTime;
      RRange[0].TC = Try;
      RRange[0].NC = 1;
      RC = __KJobGetSNRange(J, RQ, N, RRange, 1, &Aff, RType, __KJobNRangeScratch(), SeekLong,
                            BRsvID, KnownTC);
    }
    if (RC == SUCCESS) {
      const krange_t &A = __KJobNRangeScratch()[0];
      if (A.TC <= MinTasks) {
        // The node cannot give more than it did: nothing higher is worth a probe.
        MinTasks = std::max(MinTasks, A.TC);
        break;
      }
      MinTasks = A.TC;
      Window = std::min((long)(A.ETime - A.STime), KSNR_END);
      Kept = Aff;
    } else {
      MaxTasks = Try - 1;
      if (TPN > 0)
        MaxTasks -= MaxTasks % TPN;
    }
  }
  if (TPN > 0)
    MinTasks -= MinTasks % TPN;
  if (Duration != nullptr)
    *Duration = Window;
  if (Affinity != nullptr)
    *Affinity = Kept;
  if (TC != nullptr)
    *TC = MinTasks;
  return (MaxTasks > 0 && Window > 0) ? SUCCESS : FAILURE;
}
