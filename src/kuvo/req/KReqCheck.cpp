// The node resource check (include/KReqCheck.h).
#include "KReqCheck.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "KCRes.h"
#include "KClass.h"
#include "KJobCheck.h"
#include "KJobNodeMeasure.h"
#include "KJobSNRange.h"
#include "KJobPar.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KNodeOC.h"
#include "KNodeOS.h"
#include "KNodePolicy.h"
#include "KNodeReqAttr.h"
#include "KNodeTC.h"
#include "KReqConst.h"
#include "KReqMatch.h"
#include "KRsvDirKnownTC.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {
// The outputs of one check; every write goes through here so null outputs are skipped.
struct __Out {
  int *TC;
  int *RIndex;
  char *Msg;
  void Reason(int R) const
  {
    if (RIndex != nullptr)
      *RIndex = R;
  }
  int Fail(int R) const
  {
    Reason(R);
    return FAILURE;
  }
  void Text(const char *Fmt, ...) const __attribute__((format(printf, 2, 3)))
  {
    if (Msg == nullptr)
      return;
    va_list Args;
    va_start(Args, Fmt);
    vsnprintf(Msg, KMAX_LINE, Fmt, Args);
    va_end(Args);
  }
};
} // namespace

static const char *__AName(int Row, int Index)
{
  return (Index >= 0 && Index < KMAX_ATTR) ? KAList[Row][Index] : "";
}

static const char *__NodeStateName(KNodeStateEnum S)
{
  return (S >= knsNONE && S < knsLAST) ? KNodeState[S] : "?";
}

// The operating systems N can offer, for the message of an OS refusal.
static void __OSListText(const knode_t *N, const __Out &O)
{
  const knodea_s *L = N->OSList;
  if ((L == nullptr || L[0].AIndex <= 0) && KSched.DefaultN != nullptr)
    L = KSched.DefaultN->OSList;
  if (L == nullptr || L[0].AIndex <= 0) {
    O.Text("%s", __AName(keOpsys, N->ActiveOS));
    return;
  }
  char *B = nullptr;
  int Space = 0;
  KUSNInit(&B, &Space, O.Msg, KMAX_LINE);
  KUSNPrintF(&B, &Space, "%s", __AName(keOpsys, L[0].AIndex));
  for (int I = 1; L[I].AIndex > 0; I++)
    if (L[I].CfgTime > 0)
      KUSNPrintF(&B, &Space, ",%s", __AName(keOpsys, L[I].AIndex));
}

static int __StaticPart(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime,
                        kbool_t FeasibleCheck, char *AttrAff, int *StaticTC, const __Out &O)
{
  if (FeasibleCheck == TRUE) {
    int R = karNONE;
    if (KReqCheckResourceMatchTC(J, RQ, N, &R, StartTime, nullptr, AttrAff, O.Msg, StaticTC) ==
        FAILURE) {
      O.Reason(R);
      if (O.RIndex != nullptr && O.Msg != nullptr) {
        if (R == karOpsys)
          __OSListText(N, O);
        else if (R == karVM)
          O.Text("no vmcreate");
        else if (R == karArch)
          O.Text("%s", __AName(keArch, N->Arch));
      }
      return FAILURE;
    }
  } else if (!RQ->ReqAttr.empty()) {
    // Only the affinity is wanted here; the verdict belongs to the static match.
    KNodeCheckReqAttr(N, RQ, AttrAff, nullptr);
  }
  return SUCCESS;
}

static bool __UsageIsExclusive(const kjob_t *J, const knode_t *N, const kreq_t *RQ)
{
  if (KReqIsGlobalOnly(RQ) == TRUE)
    return true;
  const kpar_t *NP = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
  if (NP != nullptr && NP->PreemptionAlgo == kpalgPreemptorCentric && KJobIsSROwner(J) == TRUE)
    return false;
  return !bmisset(&J->Flags, kjfPreemptor) && !bmisset(&J->Flags, kjfRsvMap);
}

// Dedicated access (single job or task) on a node that is not free for it.
static int __DedicatedAccess(const kjob_t *J, const knode_t *N, const kreq_t *RQ,
                             const __Out &O)
{
  if (N->RM != nullptr && N->RM->Type == krmtKuvo)
    return SUCCESS;
  if (RQ->NAccessPolicy != knacSingleJob && RQ->NAccessPolicy != knacSingleTask)
    return SUCCESS;
  if (KNodePolicyAllowsJAccess(N, J, KSched.Time, RQ->NAccessPolicy, nullptr) == SUCCESS)
    return SUCCESS;
  if (N->State != knsIdle || N->EState != knsIdle) {
    bool Expected = (N->State == knsIdle);
    KNodeStateEnum S = Expected ? N->EState : N->State;
    KLOG(6, fSCHED, klTRACE2, "node is in%s state '%s' (dedicated access required)\n",
         Expected ? " expected" : "", __NodeStateName(S));
    if (Expected)
      O.Text("ESTATE:%s - dedicated access required", __NodeStateName(S));
    else
      O.Text("%s - dedicated access required", __NodeStateName(S));
    return O.Fail(karState);
  }
  int Base = KNodeGetBaseValue(N, krlProc);
  if (N->ARes.Procs < Base) {
    KLOG(6, fSCHED, klTRACE2, "inadequate procs on node '%s' (%d available)\n", N->Name,
         N->ARes.Procs);
    O.Text("%d procs utilized - dedicated access required", N->CRes.Procs - N->ARes.Procs);
    return O.Fail(karCPU);
  }
  return SUCCESS;
}

// The tests of a start now; *TC receives the task count. *Known gets the node's count over
// its available, configured and dedicated amounts at StartTime when that is what was counted
// (the range search that follows counts it too), else -1.
static int __NowPart(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime,
                     int MinTC, int *TC, int *Known, const __Out &O)
{
  *Known = -1;
  switch (N->State) {
  case knsIdle: case knsBusy: case knsActive: case knsDraining:
  case knsFlush: case knsReserved: case knsUnknown: case knsUp:
    break;
  default:
    return O.Fail(karState);
  }
  long CfgTime = 0;
  if (KNodeGetCfgTime(N, J, RQ, &CfgTime) == FAILURE || CfgTime > StartTime)
    return O.Fail(karDynamicConfig);
  bool Exclusive = __UsageIsExclusive(J, N, RQ);
  const kcres_t *Avl = &N->CRes;
  if (Exclusive) {
    bool SOk = (N->State == knsIdle || N->State == knsActive);
    bool EOk = (N->EState == knsIdle || N->EState == knsActive);
    if (!SOk || !EOk) {
      KNodeStateEnum S = !SOk ? N->State : N->EState;
      KLOG(6, fSCHED, klTRACE2, "node is in %s state '%s'\n", !SOk ? "" : "expected",
           __NodeStateName(S));
      O.Text("%s", __NodeStateName(S));
      return O.Fail(karState);
    }
    if (__DedicatedAccess(J, N, RQ, O) == FAILURE)
      return FAILURE;
    Avl = &N->ARes;
  }
  int Reason = karNONE;
  const long TCTime = Exclusive ? StartTime : KREQ_INFINITY;
  const bool OwnShare =
      KSched.TrackSuspendedJobUsage == TRUE && MinTC > 0 && J->State == kjsSuspended;
  // Stack copy: a suspended job does not compete with its own share on resume. Made only
  // then, so the common path builds and frees no resource record.
  std::optional<kcres_t> OwnDRes;
  const kcres_t *Ded = &N->DRes;
  if (OwnShare) {
    OwnDRes.emplace();
    KCResCopy(&*OwnDRes, &N->DRes);
    KCResRemove(&*OwnDRes, &N->CRes, &RQ->DRes, MinTC, TRUE);
    Ded = &*OwnDRes;
  }
  *TC = KNodeGetTC(N, Avl, &N->CRes, Ded, &RQ->DRes, TCTime, 1, &Reason);
  // Its trace lines are written again by the search's own count.
  if (Exclusive && !OwnShare && !KLOGON(7, fSCHED))
    *Known = *TC;
  if (KSched.ResOvercommitSpecified[0] == TRUE) {
    int OTC = 0;
    KNodeGetAvailTC(N, RQ, TRUE, &OTC);
    if (OTC > *TC)
      *TC = OTC;
  }
  if (*TC < 1 || (MinTC >= 0 && *TC < MinTC)) {
    KLOG(3, fSCHED, klTRACE1, "%s supports inadequate tasks (%d) for job %s:%d(%s)\n", N->Name,
         *TC, J->Name, RQ->Index, KAllocRejName(Reason));
    return O.Fail(Reason);
  }
  int NeedTPN = (RQ->TasksPerNode > 1) ? RQ->TasksPerNode : 1;
  if (*TC < NeedTPN) {
    KLOG(3, fSCHED, klTRACE1,
         "%s supports inadequate tasks per node %d task%c (%d tasks/node required)\n", N->Name,
         *TC, (*TC == 1) ? ' ' : 's', RQ->TasksPerNode);
    O.Text("inadequate tasks per node available");
    return O.Fail(karCPU);
  }
  KLOG(3, fSCHED, klTRACE1, "%s supports %d task%c (%d tasks/node required)\n", N->Name, *TC,
       (*TC == 1) ? ' ' : 's', RQ->TasksPerNode);
  const kclass_t *C = J->Credential.C;
  if (N->PtIndex != KSched.SharedPtIndex && C != nullptr && !bmisset(&N->Classes, C->Index)) {
    KLOG(6, fSCHED, klTRACE2, "node is missing class %s\n", C->Name);
    O.Text("missing %s", C->Name);
    return O.Fail(karClass);
  }
  if (!RQ->DRes.GenericRes.IsEmpty() &&
      RQ->DRes.GenericRes.HowManyFit(&Avl->GenericRes, nullptr) == 0) {
    KLOG(6, fSCHED, klTRACE2, "generic resources not found (%d needed but only %d found)\n",
         RQ->DRes.GenericRes.GetSum(), Avl->GenericRes.GetSum());
    return O.Fail(karFeatures);
  }
  return SUCCESS;
}

static int __TimePart(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime,
                      double MinSpeed, int *TC, char *Affinity, long *ATime, int StaticTC,
                      const __Out &O)
{
  if (StartTime >= KREQ_INFINITY) {
    if (O.TC != nullptr) {
      int Reason = karNONE;
      // At no particular time only the configured amounts count (available and dedicated
      // ones are read for a start now only), so the static match's count over the same
      // per-task amounts, which met a minimum of at least 1, is this count too. Its trace
      // lines are written by the general call.
      if (StaticTC >= 0 && static_cast<long>(KSched.Time) < KREQ_INFINITY && !KLOGON(7, fSCHED))
        *TC = StaticTC;
      else
        *TC = KNodeGetTC(N, &N->CRes, &N->CRes, &N->DRes, &RQ->DRes, KREQ_INFINITY, 1, &Reason);
      O.Reason(Reason);
      if (RQ->TasksPerNode > 0 &&
          (bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN)) &&
          *TC > RQ->TasksPerNode)
        *TC = RQ->TasksPerNode;
      if (*TC < RQ->TasksPerNode)
        *TC = 0;
    }
    return SUCCESS;
  }
  if (KPar[0].NAvailPolicy[krSwap] != krapDedicated && N->CRes.Swap >= 1 && N->ARes.Swap <= 9) {
    KLOG(6, fSCHED, klTRACE2, "inadequate swap on node '%s' (%d MB available)\n", N->Name,
         N->ARes.Swap);
    return O.Fail(karSwap);
  }
  if (KPar[0].NAvailPolicy[krDisk] != krapDedicated && N->CRes.Disk >= 1 &&
      !KUCompare(N->CRes.Disk, static_cast<KCompEnum>(RQ->ReqNRC[krDisk]), RQ->ReqNR[krDisk])) {
    int C = RQ->ReqNRC[krDisk];
    KLOG(6, fSCHED, klTRACE2, "inadequate disk on node '%s' (%s %d requested  %d found)\n",
         N->Name, (C >= 0 && C < kcmpLAST) ? KComp[C] : "?", RQ->ReqNR[krDisk], N->CRes.Disk);
    return O.Fail(karDisk);
  }
  // The time check gives what the node's reservations leave at StartTime; for a start now it
  // cannot raise the count the resources now allow (StartTime == KSched.Time set it above).
  const int NowTC = *TC;
  const bool HasNowTC = StartTime == static_cast<long>(KSched.Time);
  int Reason = karNONE;
  if (KJobCheckNStartTime(J, RQ, N, StartTime, TC, MinSpeed, &Reason, Affinity, ATime, O.Msg) ==
      FAILURE) {
    KLOG(3, fSCHED, klTRACE1, "adequate time not available on node %s to run job %s\n", N->Name,
         J->Name);
    if (Reason == karTime && O.Msg != nullptr && O.Msg[0] == '\0' && J->ReqRID != nullptr)
      snprintf(O.Msg, 64, "rsv %s required", J->ReqRID);
    return O.Fail(Reason);
  }
  if (HasNowTC && *TC > NowTC)
    *TC = NowTC;
  return SUCCESS;
}

// Matched: the static match already passed (StaticTC its count), so it is not run again.
static int __CheckNRes(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime,
                       int *TC, double MinSpeed, int MinTC, int *RIndex, char *Affinity,
                       long *ATime, kbool_t FeasibleCheck, kbool_t ForceVM, char *Msg,
                       bool Matched, int MatchedTC)
{
  if (TC != nullptr)
    *TC = 0;
  if (RIndex != nullptr)
    *RIndex = karNONE;
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (ATime != nullptr)
    *ATime = 0;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (J == nullptr || N == nullptr || RQ == nullptr)
    return FAILURE;
  KLOG(7, fSCHED, klTRACE3, "%s(%s,%s,%d,%ld,%s,%s)\n", __func__, J->Name, N->Name, RQ->Index,
       StartTime - static_cast<long>(KSched.Time), FeasibleCheck ? "TRUE" : "FALSE",
       ForceVM ? "TRUE" : "FALSE");
  const __Out O{TC, RIndex, Msg};
  char AttrAff = knmNONE;
  int StaticTC = -1;
  if (Matched) {
    StaticTC = MatchedTC;
    if (!RQ->ReqAttr.empty() && Affinity != nullptr)
      KNodeCheckReqAttr(N, RQ, &AttrAff, nullptr);
  } else if (__StaticPart(J, N, RQ, StartTime, FeasibleCheck, &AttrAff, &StaticTC, O) ==
             FAILURE) {
    return FAILURE;
  }
  int LocalTC = 0; // where the task count goes when the caller does not want it
  int *TCP = (TC != nullptr) ? TC : &LocalTC;
  int Known = -1;
  if (StartTime == static_cast<long>(KSched.Time) &&
      __NowPart(J, N, RQ, StartTime, MinTC, TCP, &Known, O) == FAILURE)
    return FAILURE;
  {
    // Nothing changes the node before the time check's range search reads the count.
    const KRsvDirKnownTC Handed(J, RQ, N, StartTime, Known);
    if (__TimePart(J, N, RQ, StartTime, MinSpeed, TCP, Affinity, ATime, StaticTC, O) ==
        FAILURE)
      return FAILURE;
  }
  if (TC != nullptr && *TC == 0)
    return FAILURE;
  if (AttrAff != knmNONE && Affinity != nullptr && *Affinity != knmRequired &&
      *Affinity != knmPositiveAffinity && *Affinity != knmNegativeAffinity)
    *Affinity = AttrAff;
  if (KLocalJobCheckNRes(J, N, StartTime) == FAILURE) {
    KLOG(6, fSCHED, klTRACE2, "failed local check\n");
    O.Text("local");
    return O.Fail(karPolicy);
  }
  return SUCCESS;
}

int KReqCheckNRes(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime, int *TC,
                  double MinSpeed, int MinTC, int *RIndex, char *Affinity, long *ATime,
                  kbool_t FeasibleCheck, kbool_t ForceVM, char *Msg)
{
  return __CheckNRes(J, N, RQ, StartTime, TC, MinSpeed, MinTC, RIndex, Affinity, ATime,
                     FeasibleCheck, ForceVM, Msg, false, -1);
}

int KReqCheckNResMatched(const kjob_t *J, const knode_t *N, const kreq_t *RQ, long StartTime,
                         int *TC, double MinSpeed, int MinTC, int *RIndex, char *Affinity,
                         long *ATime, int StaticTC, char *Msg)
{
  return __CheckNRes(J, N, RQ, StartTime, TC, MinSpeed, MinTC, RIndex, Affinity, ATime, TRUE,
                     FALSE, Msg, true, StaticTC);
}

// -- the facts of one job that the range search reads (include/KJobSNRange.h); made here,
// with the node check that hands them over, read by the range search

constinit thread_local const kjobnrangefacts_t *KJobNRangeFactsTop = nullptr;

void KJobNRangeFactsInit(const kjob_t *J, const kreq_t *RQ, long StartTime,
                         kjobnrangefacts_t *F)
{
  *F = kjobnrangefacts_t{};
  F->J = J;
  F->RQ = RQ;
  F->StartTime = StartTime;
  F->Now = KSched.Time;
  if (J == nullptr || RQ == nullptr)
    return;
  // The jobs whose upper count is not the node's own, whose per-task amounts depend on the
  // node, or that need a reservation on it take the general road.
  if (bmisset(&J->Flags, kjfRsvMap) || bmisset(&J->Flags, kjfPreemptor) ||
      KJobIsSROwner(J) == TRUE || KSched.ResOvercommitSpecified[0] == TRUE ||
      J->NewTaskDefinition == TRUE || (J->ReqRID != nullptr && J->ReqRID[0] != '\0') ||
      bmisset(&J->Flags, kjfAdvRsv))
    return;
  if (!bmisset(&J->Flags, kjfBestEffort) && bmisset(&J->IFlags, kjifHostList) &&
      J->ReqHLMode != khlmSuperset) {
    if (J->ReqHLMode == khlmSubset)
      return; // the affinity depends on the node
    F->HostRequired = true;
  }
  // The processor caps of a node without its own policy record: the default node's, the
  // class's per-node limit raising the class cap (a limit per node name depends on the node).
  const knpolicy_t *DP = (KSched.DefaultN != nullptr) ? KSched.DefaultN->NP : nullptr;
  F->MaxPPC = (DP != nullptr) ? DP->MaxProcPerClass : 0;
  F->MaxPPG = (DP != nullptr) ? DP->MaxProcPerGroup : 0;
  F->MaxPPU = (DP != nullptr) ? DP->MaxProcPerUser : 0;
  if (const kclass_t *C = J->Credential.C; C != nullptr) {
    if (!C->PerNodeMaxProc.empty())
      return;
    F->MaxPPC = std::max(F->MaxPPC, (C->MaxProcPerNode >= 0) ? C->MaxProcPerNode : 0);
  }
  // A state or provisioning delay can only apply when one is configured for the job (the
  // overcommit delay is ruled out above).
  const kpar_t &GP = KPar[0];
  const kreq_t *RQ0 = J->Req[0];
  const bool NoProvision =
      KSched.ProvRM == nullptr || RQ0 == nullptr ||
      (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfProvision)) ||
      RQ0->VMUsagePolicy == kvmupNONE || RQ0->VMUsagePolicy == kvmupVMCreate ||
      RQ0->Opsys == 0;
  F->StateDelay = GP.NodeDrainStateDelayTime > 0 || GP.NodeDownStateDelayTime > 0 ||
                  GP.NodeBusyStateDelayTime > 0;
  F->OtherDelay = GP.UntrackedResDelayTime > 0 || !NoProvision;
  F->TPN = std::max(RQ->TasksPerNode, 0);
  F->MaxTasks = std::max(RQ->TaskCount, F->TPN);
  F->CapTPN = F->TPN > 0 && (bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN));
  F->Short = true;
}

// -- the start-now check by facts of the job worked out once

static bool __NowUse = true;

void KReqCheckNowUse(bool Use)
{
  __NowUse = Use;
}

// The global fallback of KNodeGetAvailPolicy for resource kind R.
static KResourceAvailabilityPolicyEnum __GlobalPolicy(int R)
{
  if (KPar[0].NAvailPolicy[R] != krapNONE)
    return KPar[0].NAvailPolicy[R];
  return (KPar[0].NAvailPolicy[0] != krapNONE) ? KPar[0].NAvailPolicy[0] : krapCombined;
}

void KReqCheckNowInit(const kjob_t *J, const kreq_t *RQ, kreqchecknow_t *C)
{
  *C = kreqchecknow_t{};
  C->J = J;
  C->RQ = RQ;
  C->Time = KSched.Time;
  if (J == nullptr || RQ == nullptr || !__NowUse || !KNodeTCProcMemInUse())
    return;
  // The short path covers a job that uses every node exclusively without a dedicated-access
  // rule, asks processors and memory per task only, needs no operating system, has no node
  // attributes to weigh and runs without overcommit.
  const kcres_t &D = RQ->DRes;
  if (!RQ->ReqAttr.empty() || RQ->Opsys != 0 || KReqIsGlobalOnly(RQ) == TRUE ||
      bmisset(&J->Flags, kjfPreemptor) || bmisset(&J->Flags, kjfRsvMap) ||
      KJobIsSROwner(J) == TRUE || RQ->NAccessPolicy == knacSingleJob ||
      RQ->NAccessPolicy == knacSingleTask || D.Swap != 0 || D.Disk != 0 || D.Procs == -1 ||
      D.Mem == -1 || D.GenericRes.count != nullptr || !D.GenericRes.IsEmpty() ||
      KSched.ResOvercommitSpecified[0] == TRUE)
    return;
  C->Procs = D.Procs;
  C->Mem = D.Mem;
  C->GProc = __GlobalPolicy(krProc);
  C->GMem = __GlobalPolicy(krMem);
  C->NeedTPN = (RQ->TasksPerNode > 1) ? RQ->TasksPerNode : 1;
  C->Class = J->Credential.C;
  C->SwapCheck = KPar[0].NAvailPolicy[krSwap] != krapDedicated;
  C->DiskCheck = KPar[0].NAvailPolicy[krDisk] != krapDedicated;
  KJobNRangeFactsInit(J, RQ, C->Time, &C->Range);
  C->Short = true;
}

// The policy of resource kind R on N, as KNodeGetAvailPolicy gives it (G the global one).
static inline KResourceAvailabilityPolicyEnum __NodePolicy(const knode_t *N, int R,
                                                           KResourceAvailabilityPolicyEnum G)
{
  if (N->NAvailPolicy[R] != krapNONE)
    return N->NAvailPolicy[R];
  return (N->NAvailPolicy[0] != krapNONE) ? N->NAvailPolicy[0] : G;
}

// Tasks of one kind now: the free amount (available, configured or what dedications leave,
// as the policy says) over the per-task amount Req; *TC lowered to it. False when the node
// cannot hold one task.
static inline bool __NowKind(int Req, int Cfg, int Avl, int Ded,
                             KResourceAvailabilityPolicyEnum P, int *TC)
{
  if (Cfg < Req)
    return false;
  int Free = (P == krapUtilized || P == krapCombined) ? Avl : Cfg;
  if (P == krapCombined || P == krapDedicated)
    Free = std::min(Free, Cfg - Ded);
  *TC = std::min(*TC, Free / Req);
  return *TC >= 1;
}

// KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &RQ->DRes, now, 1, RIndex) for the request of
// processors and memory per task that C holds.
static inline int __NowTC(const kreqchecknow_t &C, const knode_t *N, int *RIndex)
{
  int TC = 999999; // the count when nothing limits it
  if (C.Procs != 0) {
    *RIndex = karCPU;
    if (!__NowKind(C.Procs, N->CRes.Procs, N->ARes.Procs, N->DRes.Procs,
                   __NodePolicy(N, krProc, C.GProc), &TC))
      return 0;
  }
  if (C.Mem != 0) {
    *RIndex = karMemory;
    if (!__NowKind(C.Mem, N->CRes.Mem, N->ARes.Mem, N->DRes.Mem, __NodePolicy(N, krMem, C.GMem),
                   &TC))
      return 0;
  }
  *RIndex = karNONE;
  return TC;
}

int KReqCheckNResNow(const kreqchecknow_t &C, const knode_t *N, int *TC, int *RIndex,
                     char *Affinity, long *ATime)
{
  const long Now = KSched.Time;
  if (!C.Short || C.Time != Now || N == nullptr || TC == nullptr || RIndex == nullptr ||
      Affinity == nullptr || ATime == nullptr || KLOGON(3, fSCHED))
    return KReqCheckNRes(C.J, N, C.RQ, Now, TC, 1.0, 0, RIndex, Affinity, ATime, FALSE, FALSE,
                         nullptr);
  const kjob_t *J = C.J;
  const kreq_t *RQ = C.RQ;
  *TC = 0;
  *RIndex = karNONE;
  *Affinity = knmNONE;
  *ATime = 0;
  // The steps of the full check for such a job, in its order: the node's states (every node
  // is used exclusively), the count of the resources free now, the tasks per node, the class.
  const KNodeStateEnum S = N->State, E = N->EState;
  switch (S) {
  case knsIdle: case knsBusy: case knsActive: case knsDraining:
  case knsFlush: case knsReserved: case knsUnknown: case knsUp:
    break;
  default:
    *RIndex = karState;
    return FAILURE;
  }
  if ((S != knsIdle && S != knsActive) || (E != knsIdle && E != knsActive)) {
    *RIndex = karState;
    return FAILURE;
  }
  int Reason = karNONE;
  const int Count = __NowTC(C, N, &Reason);
  *TC = Count;
  if (Count < 1) {
    *RIndex = Reason;
    return FAILURE;
  }
  if (Count < C.NeedTPN) {
    *RIndex = karCPU;
    return FAILURE;
  }
  if (C.Class != nullptr && N->PtIndex != KSched.SharedPtIndex &&
      !bmisset(&N->Classes, C.Class->Index)) {
    *RIndex = karClass;
    return FAILURE;
  }
  // The time check: swap and disk, then the range search, which takes the count from here.
  if (C.SwapCheck && N->CRes.Swap >= 1 && N->ARes.Swap <= 9) {
    *RIndex = karSwap;
    return FAILURE;
  }
  if (C.DiskCheck && N->CRes.Disk >= 1 &&
      !KUCompare(N->CRes.Disk, static_cast<KCompEnum>(RQ->ReqNRC[krDisk]), RQ->ReqNR[krDisk])) {
    *RIndex = karDisk;
    return FAILURE;
  }
  {
    const KRsvDirKnownTC Handed(J, RQ, N, Now, Count);
    const KJobNRangeFactsScope Facts(&C.Range);
    if (KJobCheckNStartTime(J, RQ, N, Now, TC, 1.0, &Reason, Affinity, ATime, nullptr) ==
        FAILURE) {
      *RIndex = Reason;
      return FAILURE;
    }
  }
  if (*TC > Count)
    *TC = Count;
  if (*TC == 0)
    return FAILURE;
  if (KLocalJobCheckNRes(J, N, Now) == FAILURE) {
    *RIndex = karPolicy;
    return FAILURE;
  }
  return SUCCESS;
}

int KReqCheckFeatures(const kbitmap_t *FBM, const kreq_t *RQ)
{
  if (FBM == nullptr || RQ == nullptr)
    return FAILURE;
  if (bmisclear(&RQ->ReqFBM) == TRUE)
    return SUCCESS;
  return (KAttrSubset(FBM, &RQ->ReqFBM, RQ->ReqFMode) == TRUE) ? SUCCESS : FAILURE;
}

int KReqGetPref(const kreq_t *RQ, const knode_t *N, kbool_t *IsPref)
{
  if (RQ == nullptr || N == nullptr || IsPref == nullptr)
    return FAILURE;
  *IsPref = FALSE;
  if (RQ->Pref == nullptr)
    return SUCCESS;
  if (KAttrSubset(&N->FeatureBM, &RQ->Pref->FeatureBM, kclOR) == TRUE &&
      bmisclear(&RQ->Pref->FeatureBM) == FALSE) {
    *IsPref = TRUE;
    return SUCCESS;
  }
  for (const kln_t *L = RQ->Pref->Variables; L != nullptr; L = L->Next)
    if (L->Name != nullptr && N->AttrList.count(L->Name) > 0) {
      *IsPref = TRUE;
      break;
    }
  return SUCCESS;
}
