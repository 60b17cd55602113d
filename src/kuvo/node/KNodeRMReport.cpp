// Resource-manager reports of a node: manager links, messages, post-load and post-update
// (include/KNodeRMReport.h).
//
// The post-update walk reads the manager table's answers (message and state scan ranges,
// per-slot flags, partition default features) once per walk (include/KNodeRMTable.h) and takes
// them again after any node whose processing may run actions.
#include "KNodeRMReport.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KCPLoad.h"
#include "KCfgLine.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeOC.h"
#include "KNodeRMTable.h"
#include "KNodeStatus.h"
#include "KObjectEvent.h"
#include "KRM.h"
#include "KRsvDir.h"
#include "KSchedAdmin.h"
#include "KNodeJob.h"
#include "KNodePower.h"
#include "KNodeRsv.h"
#include "KSysAction.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KSimDir.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

int (*KNodeSetEffNAPolicyFn)(knode_t *N) = nullptr;

// Seconds of one failure-counter period; counter j closes every 2^(j-1) periods.
static constexpr unsigned long __KNodeRMFPeriod = 900;

static const char *__KNodeRMStateName(KNodeStateEnum S)
{
  return (S >= knsNONE && S < knsLAST) ? KNodeState[S] : "NONE";
}

// The state manager R reported for N; NONE when R has no slot.
static KNodeStateEnum __KNodeRMReported(const knode_t *N, const krm_t *R)
{
  if (R == nullptr || R->Index < 0 || R->Index >= KMAX_NODE_RM)
    return knsNONE;
  return N->RMState[R->Index];
}

// TRUE when R is in N's manager list at slot First or later.
static bool __KNodeRMListed(const knode_t *N, const krm_t *R, int First)
{
  for (int I = First; I < KMAX_NODE_RM && N->RMList[I] != nullptr; I++) {
    if (N->RMList[I] == R)
      return true;
  }
  return false;
}

// Sets N down with the note that R sent no report for it.
static void __KNodeRMSilent(knode_t *N, const krm_t *R)
{
  std::string Msg = std::string("no report received from rm ") + R->Name;
  KNodeSetState(N, knsDown, FALSE);
  KMBAdd(&N->MB, Msg.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
}

// Every real sub-manager of N's first manager must report N: a silent one sets N down. With
// Link, a sub-manager not yet listed is linked first (and counts as silent).
static void __KNodeRMCheckSubManagers(knode_t *N, bool Link)
{
  const krm_t *First = N->RMList[0];
  if (First == nullptr)
    return;
  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    krm_t *R = &KRM[I];
    // The master link first: most managers have none, and this runs for every node.
    if (R->MRM != First || KRMIsReal(R) == FALSE)
      continue;
    if (!__KNodeRMListed(N, R, 1)) {
      if (!Link)
        continue;
      KNodeAddRM(N, R);
      if (R->Index >= 0 && R->Index < KMAX_NODE_RM)
        N->RMState[R->Index] = knsNONE;
      __KNodeRMSilent(N, R);
    } else if (__KNodeRMReported(N, R) == knsNONE) {
      __KNodeRMSilent(N, R);
    }
  }
}

// Adds the default features of N's partition to N. TRUE when the partition has any. T (may
// be null) answers for the partitions it has looked at already.
static bool __KNodeRMParFeatures(knode_t *N, const knodermtable_t *T = nullptr)
{
  if (N->PtIndex < 0 || N->PtIndex > KMAX_PAR)
    return false;
  if (T != nullptr) {
    signed char &F = T->ParFeatures[N->PtIndex];
    if (F < 0)
      F = bmisclear(&KPar[N->PtIndex].DefaultFBM) ? 0 : 1;
    if (F == 0)
      return false;
  } else if (bmisclear(&KPar[N->PtIndex].DefaultFBM)) {
    return false;
  }
  std::string List;
  KNodeFeaturesToString(',', &KPar[N->PtIndex].DefaultFBM, List);
  if (List.empty())
    return true;
  const char *Text = List.c_str();
  KNodeSetAttr(N, knaFeatures, (void **)Text, kdfString, kAdd);
  return true;
}

// Raises the generic event named at Name (ended by a blank, tab, colon or the end) on N when
// it is a known generic event.
static void __KNodeRMRaiseGEvent(knode_t *N, const char *Name)
{
  size_t Len = strcspn(Name, " \t:");
  if (Len == 0 || Len >= KMAX_NAME)
    return;
  char Event[KMAX_NAME];
  memcpy(Event, Name, Len);
  Event[Len] = '\0';
  if (KUMAGetIndex(keGEvent, Event, kVerify) <= 0)
    return;
  const char *Text = Event;
  KNodeSetAttr(N, knaGEvent, (void **)Text, kdfString, kSet);
}

// Rolls N's failure counters up to KSched.Time.
static void __KNodeRMRollFailures(knode_t *N)
{
  knust_t &S = N->Stat;
  const unsigned long Now = (unsigned long)KSched.Time;
  if (KSched.FStatInitTime == 0)
    KSched.FStatInitTime = Now;
  if (S.FCurrentTime == 0) {
    for (int &C : S.FCount)
      C = 0;
    S.FCurrentTime = Now - Now % __KNodeRMFPeriod;
  }
  while (Now >= S.FCurrentTime + __KNodeRMFPeriod) {
    long long X = (long long)KSched.FStatInitTime - (long long)(S.FCurrentTime / __KNodeRMFPeriod);
    int K = 0;
    while (K <= 15 && X % (1LL << K) == 0)
      K++;
    if (K > 15)
      K = 15;
    for (int J = K; J >= 0; J--) {
      S.OFCount[J] = S.FCount[J];
      S.FCount[J] = 0;
    }
    S.FCurrentTime += __KNodeRMFPeriod;
  }
}

// The bookkeeping of a state change seen by post-update.
static void __KNodeRMStateChanged(knode_t *N, KNodeStateEnum Old, KNodeStateEnum New)
{
  KSched.EnvChanged = TRUE;
  N->StateMTime = (unsigned long)KSched.Time;
  bool OldUp = KNodeStateIsUp(Old), NewUp = KNodeStateIsUp(New);
  // The text of the up and down records only: most changes (idle to busy and back) write
  // none, and this runs for every changed node of every poll.
  char Msg[96];
  if (OldUp != NewUp)
    snprintf(Msg, sizeof(Msg), "changed states from %s to %s", __KNodeRMStateName(Old),
             __KNodeRMStateName(New));

  if (!NewUp) {
    N->EState = New;
    N->SyncDeadLine = KMAX_TIME;
    if (OldUp) {
      KOWriteEvent(N, kxoNode, krelNodeDown, Msg, nullptr, nullptr);
      KTrigDirReportEvent(N, N->Name, kxoNode, ktetFailure, (unsigned long)KSched.Time, FALSE);
    }
  }
  if (!OldUp) {
    if (NewUp)
      KOWriteEvent(N, kxoNode, krelNodeUp, Msg, nullptr, nullptr);
    N->EState = New;
    N->SyncDeadLine = KMAX_TIME;
  }
  if (Old == knsIdle && New == knsBusy) {
    if (KSched.Mode != ksmMonitor && KSched.Mode != ksmTest)
      KLOG(1, fSTRUCT, klALERT, "unexpected node transition on node '%s'  Idle -> Busy\n", N->Name);
    N->EState = New;
    N->SyncDeadLine = KMAX_TIME;
  }
}

void KNodeRMTableTake(knodermtable_t *T)
{
  *T = knodermtable_t{};
  // The bounds as the scans work them out.
  int Max = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] < KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
  if (Max > KMAX_NODE_RM)
    Max = KMAX_NODE_RM;
  T->MsgEnd = 0;
  while (T->MsgEnd < Max && KRM[T->MsgEnd].Name[0] != '\0')
    T->MsgEnd++;
  int Size = KSched.M[kxoRM];
  if (Size <= 0 || Size > KMAX_RM)
    Size = KMAX_RM;
  if (Size > KMAX_NODE_RM)
    Size = KMAX_NODE_RM;
  T->StateEnd = Size;
  for (int I = 0; I < Size; I++) {
    const krm_t *R = &KRM[I];
    knodermtable_t::Slot &S = T->S[I];
    S.Named = R->Name[0] != '\0';
    S.Real = KRMIsReal(R) == TRUE;
    S.Prov = bmisset(&R->RTypes, krmrtProvisioning);
    S.Policy = R->NodeStatePolicy;
  }
  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++)
    if (KRM[I].MRM != nullptr && KRMIsReal(&KRM[I]) == TRUE)
      T->AnySub = true;
  for (signed char &F : T->ParFeatures)
    F = -1;
  T->StatusVisibility = static_cast<int>(KLogGetMessageVisibility(KWM_NODE_STATUS));
  T->Valid = true;
}

int KNodeAddRM(knode_t *N, krm_t *R)
{
  if (N == nullptr || R == nullptr)
    return FAILURE;
  int I = 0;
  for (; I < KMAX_NODE_RM; I++) {
    if (N->RMList[I] == nullptr) {
      N->RMList[I] = R;
      N->RMList[I + 1] = nullptr;
      break;
    }
    if (N->RMList[I] == R)
      break;
  }
  if (I >= KMAX_NODE_RM)
    return FAILURE;
  if (N->RM == nullptr)
    N->RM = R;
  return SUCCESS;
}

int KNodeSetRMMessage(knode_t *N, const char *Msg, krm_t *RM)
{
  if (N == nullptr || RM == nullptr || RM->Index < 0 || RM->Index >= KMAX_NODE_RM)
    return FAILURE;
  std::string &Stored = N->RMMsg[RM->Index];
  unsigned char &IsNew = N->RMMsgNew[RM->Index];
  if (Msg == nullptr || Msg[0] == '\0') {
    IsNew = Stored.empty() ? 0 : 1;
    Stored.clear();
  } else if (Stored != Msg) {
    IsNew = 1;
    Stored = Msg;
  } else {
    IsNew = 0;
  }
  return SUCCESS;
}

int KNodeProcessRMMsg(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  int Max = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] < KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
  if (Max > KMAX_NODE_RM)
    Max = KMAX_NODE_RM;
  // The node's own slots are read first: most nodes hold no message, and then no manager
  // record is read at all (this runs for every node of every poll).
  for (int I = 0; I < Max && KRM[I].Name[0] != '\0'; I++) {
    if (N->RMMsg[I].empty() || KRMIsReal(&KRM[I]) == FALSE)
      continue;
    const char *M = N->RMMsg[I].c_str();
    bool IsNew = (N->RMMsgNew[I] != 0);

    if (strncasecmp(M, "ERROR", 5) == 0 && strncasecmp(M + 5, "event:", 6) == 0) {
      __KNodeRMRaiseGEvent(N, M + 11);
    } else if (strncasecmp(M, "ERROR", 5) == 0) {
      KLOG(3, fSTRUCT, klINFO, "node '%s' marked down - reports internal error '%s'\n", N->Name,
           M + 5);
      if (IsNew) {
        KNodeSetAttr(N, knaMessages, (void **)M, kdfString, kSet);
        std::string Event =
            std::string("RMFAILURE:  local rm failure on node ") + N->Name + " - " + M;
        KSysRegEvent(Event.c_str(), kactNONE, 1);
      }
      if (KSched.RMMsgIgnore == FALSE)
        N->RMState[I] = knsDown;
    } else if (strncasecmp(M, "event:", 6) == 0 && IsNew) {
      __KNodeRMRaiseGEvent(N, M + 6);
    }
  }
  return SUCCESS;
}

int KNodeUpdateMultiComputeStatus(knode_t *N, krm_t *R, const char *OSName, int *ShouldUpdateAttr)
{
  if (ShouldUpdateAttr != nullptr)
    *ShouldUpdateAttr = 1;
  if (N == nullptr || R == nullptr)
    return FAILURE;

  if (!bmisset(&N->IFlags, knifMultiComputeRM)) {
    bmset(&N->IFlags, knifMultiComputeRM);
    if (OSName != nullptr && OSName[0] != '\0')
      KNodeSetAttr(N, knaOSList, (void **)OSName, kdfString, kAdd);
  }
  if (!__KNodeRMListed(N, R, 0))
    KNodeAddRM(N, R);

  KNodeStateEnum P = __KNodeRMReported(N, N->RM);
  if (P != knsNONE && P != knsDown && !bmisset(&N->RM->RTypes, krmrtProvisioning)) {
    // The primary manager is healthy: its report is the one that updates the node.
    if (ShouldUpdateAttr != nullptr)
      *ShouldUpdateAttr = 0;
    return SUCCESS;
  }

  KNodeStateEnum RS = __KNodeRMReported(N, R);
  if (RS == knsNONE || RS == knsDown || N->RM == R)
    return SUCCESS;
  if (N->RM == nullptr || (!KNodeStateIsUp(P) && KNodeStateIsUp(RS))) {
    N->RM = R;
    bmset(&N->IFlags, knifIsNew);
  }
  return SUCCESS;
}

int KNodeUpdateOperations(knode_t *N)
{
  if (N == nullptr || N->RMList[0] == nullptr)
    return FAILURE;
  bool HasVM = N->VMCount > 0 || N->VMList != nullptr || bmisset(&N->IFlags, knifVMEnabled);
  const knodea_s *L = (N->OSList != nullptr)          ? N->OSList
                      : (KSched.DefaultN != nullptr) ? KSched.DefaultN->OSList
                                                      : nullptr;
  int OSCount = 0;
  for (; L != nullptr && L->AIndex > 0; L++)
    OSCount++;

  for (int I = 0; I < KMAX_NODE_RM && N->RMList[I] != nullptr; I++) {
    const krm_t *R = N->RMList[I];
    bool IsKWS = (R->Type == krmtKWS);
    if (IsKWS || !R->FuncURL[krmXNodePower].empty())
      bmset(&N->IFlags, knifCanModifyPower);
    if (OSCount > 1 && (IsKWS || !R->FuncURL[krmNodeModify].empty()))
      bmset(&N->IFlags, knifCanModifyOS);
    if (HasVM && !R->FuncURL[krmResourceCreate].empty())
      bmset(&N->IFlags, knifVMEnabled);
  }
  return SUCCESS;
}

int KNodePostLoad(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;

  KCPRestore(kcpNode, N->Name, N, nullptr);
  KNodeSetDefaultTriggers(N);
  KNodeLoadConfigFromTable(N);
  if (KSched.Iteration != 0 || !bmisset(&KSched.Flags, kschedfFastRsvStartup))
    KRsvDirUpdateResExpression(N, TRUE, TRUE);

  if (N->ProcSpeed > 0 && N->ProcSpeed < KSched.ReferenceProcSpeed)
    KSched.ReferenceProcSpeed = N->ProcSpeed;
  if (N->Speed <= 0.0) {
    const knode_t *D = KSched.DefaultN;
    N->Speed = (D != nullptr && D->Speed != 0.0) ? D->Speed : 1.0;
  }
  KNodeGetLocation(N);
  KNodeUpdateStateFromVMs(N);
  KNodeSetAdaptiveState(N);

  __KNodeRMCheckSubManagers(N, true);

  if (KNodeSetEffNAPolicyFn != nullptr)
    KNodeSetEffNAPolicyFn(N);
  __KNodeRMParFeatures(N);
  if (bmisset(&N->IFlags, knifIsNew)) {
    KNodeUpdateOperations(N);
    bmunset(&N->IFlags, knifIsNew);
  }

  KSched.TotalSystemProcs += N->CRes.Procs;
  KSchedUpdateCfgRes(N);
  KNodeUpdateAvailableGRes(N);
  return SUCCESS;
}

// KNodePostUpdate; with T (valid) the sub-manager check reads it instead of the manager
// table. *Quiet (may be null) is set false when the update went through anything that may run
// actions (see KNodeRMTable.h), and left alone otherwise.
static int __KNodePostUpdate(knode_t *N, const knodermtable_t *T, bool *Quiet)
{
  if (N == nullptr)
    return FAILURE;
  bool Calm = true;
  // Without T every step is taken as it comes; with it, steps that would do nothing for N
  // are passed over on a cheap test.
  const bool Plain = (T == nullptr);

  if (KSched.Mode == ksmSim)
    KSimDirNodeUpdate(N);
  // No real manager has a master: the check would pass over every one.
  if (T == nullptr || T->AnySub) {
    __KNodeRMCheckSubManagers(N, false);
    Calm = false;
  }

  if (N->NP != nullptr) {
    const knpolicy_t *P = N->NP;
    if (P->PreemptMaxCPULoad > 0.0 && N->Load >= P->PreemptMaxCPULoad) {
      KNodePreemptJobs(N, "node cpu load too high", P->PreemptPolicy, TRUE);
      Calm = false;
    } else if (P->PreemptMinMemAvail > 0.0 && N->ARes.Mem <= P->PreemptMinMemAvail) {
      KNodePreemptJobs(N, "node memory too low", P->PreemptPolicy, TRUE);
      Calm = false;
    }
  }

  if (bmisset(&N->IFlags, knifRTableFull))
    KNodeSetState(N, knsDrained, FALSE);
  if (N->State == knsDrained && !N->JMap.empty())
    KNodeSetState(N, knsDraining, FALSE);

  // Both do nothing without machines, or without power work or a new system to wait for.
  if (Plain || N->VMList != nullptr) {
    KNodeUpdateStateFromVMs(N);
    Calm = false;
  }
  if (Plain || KNodeAdaptiveStateMayAct(N)) {
    KNodeSetAdaptiveState(N);
    Calm = false;
  }

  const KNodeStateEnum Old = N->OldState, New = N->State;
  if (New != Old)
    __KNodeRMStateChanged(N, Old, New);

  __KNodeRMRollFailures(N);
  if (Old != knsDown && New == knsDown) {
    for (int &C : N->Stat.FCount)
      C++;
  }
  if ((Old == knsDown || Old == knsDrained) && New != Old) {
    KRsvDirUpdateResExpression(N, TRUE, FALSE);
    Calm = false;
  }

  if (N->T != nullptr && N->T->Array != nullptr) {
    KTrigDirCheckTriggers(N->T, -1, nullptr);
    Calm = false;
  }

  if (bmisset(&N->IFlags, knifVMEnabled)) {
    if (KSched.VMCalculateLoadByVMSum == TRUE)
      N->Load = 0.0;
    N->ARes.Procs = KNodeGetBaseValue(N, krlProc);
    Calm = false;
  }

  // A partition T knows to have no default features adds none (most nodes' partitions).
  const bool NoParFeatures = T != nullptr && (N->PtIndex < 0 || N->PtIndex > KMAX_PAR ||
                                              T->ParFeatures[N->PtIndex] == 0);
  if (!NoParFeatures && __KNodeRMParFeatures(N, T))
    Calm = false;
  // Nothing to do for a node without generic resources.
  if (Plain || N->CRes.GenericRes.sum != 0)
    KNodeUpdateAvailableGRes(N);
  if (KNodeSetEffNAPolicyFn != nullptr)
    KNodeSetEffNAPolicyFn(N);

  // The lists are rendered only for a log that shows the line (every node, every poll).
  const int Visibility = (T != nullptr)
                             ? T->StatusVisibility
                             : static_cast<int>(KLogGetMessageVisibility(KWM_NODE_STATUS));
  if (KLogThresholdNow() >= Visibility) {
    std::string RsvList, JobList;
    KNodeAToString(N, knaRsvList, RsvList, nullptr);
    KNodeAToString(N, knaJobList, JobList, nullptr);
    KLOGEVENT(KWM_NODE_STATUS, N->Name, __KNodeRMStateName(N->State),
              RsvList.empty() ? "none" : RsvList.c_str(),
              JobList.empty() ? "none" : JobList.c_str());
    Calm = false;
  }
  if (!Calm && Quiet != nullptr)
    *Quiet = false;
  return SUCCESS;
}

int KNodePostUpdate(knode_t *N)
{
  return __KNodePostUpdate(N, nullptr, nullptr);
}

int KNodePostUpdateWith(knode_t *N, const knodermtable_t &T, bool *Quiet)
{
  return __KNodePostUpdate(N, T.Valid ? &T : nullptr, Quiet);
}

int KNodeApplyDefaults(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  const knode_t *D = KSched.DefaultN;
  if (N->CRes.Procs == 0 && N->CRes.GenericRes.sum == 0 && D != nullptr && D->CRes.Procs > 0)
    N->CRes.Procs = D->CRes.Procs;
  return SUCCESS;
}

int KNodeSetDefaultTriggers(knode_t *N)
{
  if (N == nullptr || N->Name[0] == '\0' || N->Name[0] == '\1')
    return FAILURE;
  if (N == KSched.GN)
    return SUCCESS;
  if (KSched.DefaultN != nullptr && KSched.DefaultN != N && KSched.DefaultN->T != nullptr)
    KTListDirCopy(KSched.DefaultN->T, &N->T, FALSE);

  if (N->T != nullptr && N->T->Array != nullptr) {
    ktrig_t **List = reinterpret_cast<ktrig_t **>(N->T->Array);
    for (int I = 0; I < N->T->NumItems; I++) {
      ktrig_t *T = List[I];
      if (KTrigIsValid(T) == FALSE)
        continue;
      T->OType = kxoNode;
      T->O = N;
      KTrigDirInitialize(T, TRUE);
    }
  }

  KTrigDirReportEvent(N, N->Name, kxoNode, ktetCreate, (unsigned long)KSched.Time, TRUE);
  if (!bmisset(&N->IFlags, knifLoadedFromCP))
    KTrigDirReportEvent(N, N->Name, kxoNode, ktetDiscover, (unsigned long)KSched.Time, TRUE);
  return SUCCESS;
}
