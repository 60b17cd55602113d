// On-demand power management, power usage and the power report (include/KNodePower.h).
//
// The power pass reads no node state when a node reports no draw and its partition's defaults
// are 0, and reads no node's partition when no partition has a default draw and no trace line
// is shown.
#include "KNodePower.h"

#include <cstdio>
#include <string>

#include "KGMetric.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KNodeXLoad.h"
#include "KObjectEvent.h"
#include "KNodeJob.h"
#include "KNLAction.h"
#include "KNodeStatus.h"
#include "KString.h"
#include "KUBitmap.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The template node's power policy; kpowpNONE without one.
static KPowerPolicyEnum __KNodePowDefaultPolicy()
{
  return (KSched.DefaultN != nullptr) ? KSched.DefaultN->PowerPolicy : kpowpNONE;
}

// The node's power policy, or the template node's when it has none.
static KPowerPolicyEnum __KNodePowPolicy(const knode_t *N)
{
  return (N->PowerPolicy != kpowpNONE) ? N->PowerPolicy : __KNodePowDefaultPolicy();
}

static bool __KNodePowIsGreen(KPowerPolicyEnum P)
{
  return P == kpowpGreen || P == kpowpOnDemand;
}

// TRUE when N hosts a machine that is not both powered off and selected off.
static bool __KNodePowHostsLiveVM(const knode_t *N)
{
  for (const kln_t *L = N->VMList; L != nullptr; L = L->Next) {
    const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
    if (V != nullptr && (V->PowerState != kpowOff || V->PowerSelectState != kpowOff))
      return true;
  }
  return false;
}

static bool __KNodePowHasSysJob(const knode_t *N, KSystemJobTypeEnum Type, kbool_t IsActive,
                                kjob_t **JP = nullptr)
{
  return KNodeGetSysJob(N, Type, IsActive, JP) == SUCCESS;
}

static bool __KNodePowNotUp(KNodeStateEnum S)
{
  return S == knsNONE || S == knsNone || S == knsDown || S == knsDrained;
}

// The partition record of N, or the global one when its slot is out of range.
static kpar_t *__KNodePowPar(const knode_t *N)
{
  return (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : &KPar[0];
}

// TRUE for a partition or QoS name that ends the used part of its table (empty) or marks a
// removed record (first byte 1).
static bool __KNodePowNameEnds(const char *Name)
{
  return Name[0] == '\0';
}

static bool __KNodePowNameRemoved(const char *Name)
{
  return Name[0] == '\1';
}

// Generates power jobs of Type for every non-empty partition list of PL.
static void __KNodePowGenerate(knl_t *PL, KSystemJobTypeEnum Type)
{
  const char *Name = (Type == ksjtPowerOn) ? "poweron" : "poweroff";
  const kbool_t OnePerNode = (KSched.AggregateNodeActions == TRUE) ? FALSE : TRUE;
  for (int P = 0; P < KMAX_PAR; P++)
    if (KNLCount(&PL[P]) > 0)
      KJobDirGenerateSystemJobs(nullptr, nullptr, &PL[P], Type, Name, -1, nullptr, nullptr,
                                FALSE, OnePerNode, nullptr, nullptr);
}

// Adds N with count 1 to the list of its partition.
static void __KNodePowAddToPar(knl_t *PL, knode_t *N)
{
  const int P = (N->PtIndex >= 0 && N->PtIndex < KMAX_PAR) ? N->PtIndex : 0;
  KNLAdd(&PL[P], N, 1);
}

int KSysScheduleOnDemandPower()
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  knl_t OffList;
  knl_t OnList;
  const int PoolMax = KSched.MaxGreenStandbyPoolSize;
  const bool NoLimit = (PoolMax <= 0);
  int PoolCount = 0;

  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (N->PowerPolicy != kpowpOnDemand &&
        (N->PowerPolicy != kpowpNONE || __KNodePowDefaultPolicy() != kpowpOnDemand))
      continue;
    if (__KNodePowHostsLiveVM(N))
      continue;
    if (KNodeIsOn(N) == TRUE) {
      if (KNodeIsEligibleForGreenPool(N) == FALSE) {
        KLOG(7, fSCHED, klTRACE3, "node '%s' is not eligible for green pool\n", N->Name);
        continue;
      }
      const long Threshold = KSched.NodeIdlePowerThreshold;
      const long Idle = KSched.Time - static_cast<long>(N->StateMTime);
      if (KSched.Time <= static_cast<long>(N->StateMTime) + Threshold || NoLimit ||
          PoolCount < PoolMax) {
        PoolCount++;
        KLOG(7, fSCHED, klTRACE3, "node '%s' is idle and is part of green pool (%d of %d)\n",
             N->Name, PoolCount, PoolMax);
        continue;
      }
      if (Threshold < 1)
        KLOG(7, fSCHED, klTRACE3,
             "node '%s' has no poweroff job, is on, has no rsv, may be powered off\n", N->Name);
      else
        KLOG(7, fSCHED, klTRACE3,
             "node '%s' has no poweroff job, is on, has no rsv, and has been idle for %ld "
             "seconds (of %d allowable), may be powered off\n",
             N->Name, Idle, static_cast<int>(Threshold));
      KNLAdd(&OffList, N, 1);
    } else if (KNodeIsTurningOn(N) == TRUE) {
      KLOG(7, fSCHED, klTRACE3, "node '%s' is already being powered on\n", N->Name);
      kjob_t *J = nullptr;
      if (__KNodePowHasSysJob(N, ksjtPowerOn, 2, &J) && J != nullptr &&
          (J->System == nullptr || J->System->Dependents.empty()))
        PoolCount += J->Request.NC;
    } else if (KNodeIsTurningOff(N) == TRUE) {
      KLOG(7, fSCHED, klTRACE3, "node '%s' is already being powered off\n", N->Name);
    } else if (KNodeIsOff(N) == TRUE) {
      KLOG(7, fSCHED, klTRACE3, "node '%s' is powered off\n", N->Name);
      KNLAdd(&OnList, N, 1);
    }
  }

  const int OffCount = KNLCount(&OffList);
  if (KSched.DisableVMDecisions == TRUE) {
    for (int I = 0; I < OffCount; I++) {
      knode_t *C = KNLReturnNodeAtIndex(&OffList, I);
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "Intended: turn off node %.900s to green policies", C->Name);
      KOWriteEvent(C, kxoNode, krelNodePowerOff, Msg, nullptr, nullptr);
    }
    return SUCCESS;
  }

  knl_t PL[KMAX_PAR];
  if (OffCount > 0) {
    if (KSched.GreenPoolPriorityF != nullptr && OffCount > 1)
      KNLSort(&OffList, nullptr, KSched.Time, knalMachinePrio, KSched.GreenPoolPriorityF, true);
    for (int I = 0; I < OffCount; I++)
      __KNodePowAddToPar(PL, KNLReturnNodeAtIndex(&OffList, I));
    __KNodePowGenerate(PL, ksjtPowerOff);
    return SUCCESS;
  }

  const int OnCount = KNLCount(&OnList);
  if (OnCount > 0) {
    if (KSched.GreenPoolPriorityF != nullptr && OnCount > 1)
      KNLSort(&OnList, nullptr, KSched.Time, knalMachinePrio, KSched.GreenPoolPriorityF, false);
    const int Wanted = NoLimit ? OnCount : PoolMax - PoolCount;
    for (int I = 0; I < OnCount && I < Wanted; I++)
      __KNodePowAddToPar(PL, KNLReturnNodeAtIndex(&OnList, I));
    __KNodePowGenerate(PL, ksjtPowerOn);
  }
  return SUCCESS;
}

int KNodeSetAdaptiveState(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s)\n", __func__, N->Name);

  if (__KNodePowIsGreen(__KNodePowPolicy(N))) {
    const bool ProvRM = (KSched.ProvRM != nullptr);
    if (__KNodePowHasSysJob(N, ksjtPowerOn, TRUE))
      N->PowerSelectState = kpowOn;
    else if (__KNodePowHasSysJob(N, ksjtPowerOff, TRUE))
      N->PowerSelectState = kpowOff;
    else if (ProvRM)
      N->PowerSelectState = N->PowerState;

    if (N->PowerState == kpowOff) {
      // Available: a job that needs the node has it powered on.
      KNodeSetState(N, knsIdle, FALSE);
    } else if (N->PowerSelectState == kpowOn && N->State == knsDown &&
               (__KNodePowHasSysJob(N, ksjtPowerOn, 2) ||
                __KNodePowHasSysJob(N, ksjtOSProvision, 2))) {
      KNodeSetState(N, knsActive, FALSE);
    } else if (N->PowerSelectState == kpowOff && N->State != knsDown &&
               __KNodePowHasSysJob(N, ksjtPowerOff, 2)) {
      KNodeSetState(N, knsDown, FALSE);
    } else if (ProvRM && N->PowerState == kpowOff) {
      // The provisioning manager's rule: a node reported off without a live power-on request
      // is Idle and selected off. N.B. the first branch already takes every node reported
      // off, so this one only ever acts if that branch is narrowed.
      if (N->PowerSelectState == kpowNONE ||
          (N->PowerSelectState == kpowOn && __KNodePowNotUp(N->State) &&
           !__KNodePowHasSysJob(N, ksjtPowerOn, 2) &&
           !__KNodePowHasSysJob(N, ksjtOSProvision, 2))) {
        KNodeSetState(N, knsIdle, FALSE);
        N->PowerSelectState = kpowOff;
      }
    }
    KNodeUpdatePowerUsage(N);
  }

  if (N->NextOS != 0 && N->NextOS != N->ActiveOS &&
      (__KNodePowHasSysJob(N, ksjtOSProvision, 2) ||
       __KNodePowHasSysJob(N, ksjtOSProvision2, 2)) &&
      __KNodePowNotUp(N->State))
    KNodeSetState(N, knsIdle, FALSE);
  return SUCCESS;
}

int KPowerGetPowerStateRM(int *RMIndex)
{
  for (int I = 0; I < KMAX_RM && KRM[I].Name[0] != '\0'; I++) {
    const krm_t *R = &KRM[I];
    if (bmisset(&R->RTypes, krmrtProvisioning) == TRUE || R == KSched.InternalRM)
      continue;
    if (RMIndex != nullptr)
      *RMIndex = I;
    return SUCCESS;
  }
  return FAILURE;
}

// -- power usage

// The watts N draws and could draw (KNodeGetPowerUsage), N's extended load made. Inlined in
// the walk over every node of every iteration.
[[gnu::always_inline]] static inline void __KNodePowUsage(const knode_t *N, double *Watts,
                                                          double *PWatts)
{
  *Watts = 0.0;
  *PWatts = 0.0;
  const int WI = KSched.WattsGMetricIndex;
  const bool Reported = (WI > 0 && bmisset(&N->XLoad->RMSetBM, WI) == TRUE);
  // The metric record is read only for a reported value: most nodes report none, and this
  // runs for every node of every iteration.
  const kgmetric_t *M = Reported ? KGMetricSlot(N->XLoad->GMetric, WI) : nullptr;
  const bool Set = (Reported && M != nullptr && M->IntervalLoad != KGMETRIC_UNSET);
  const double Value = Set ? M->IntervalLoad : 0.0;
  const kpar_t *P = __KNodePowPar(N);
  // Without a report and with no default draw every state gives nothing: the node's state
  // and power selection, two more memory waits for each node, are read only for the trace.
  if (!Reported && P->DefNodeActiveWatts == 0.0 && P->DefNodeIdleWatts == 0.0 &&
      !KLOGON(7, fSTRUCT))
    return;

  if (N->State == knsBusy || N->State == knsActive || N->State == knsDraining) {
    if (Reported) {
      *Watts = Value;
      *PWatts = Set ? Value : P->DefNodeIdleWatts;
    } else {
      KLOG(7, fSTRUCT, klTRACE3,
           "node '%s' is active but no power usage reported - using defaults\n", N->Name);
      *Watts = P->DefNodeActiveWatts;
      *PWatts = P->DefNodeIdleWatts;
    }
  } else if (N->PowerSelectState == kpowOff) {
    if (Reported)
      *Watts = Value;
    else
      KLOG(7, fSTRUCT, klTRACE3, "node '%s' is off but no power usage reported - using defaults\n",
           N->Name);
    *PWatts = P->DefNodeIdleWatts;
  } else if (Reported) {
    *Watts = Value;
    *PWatts = Set ? Value : P->DefNodeIdleWatts;
  } else {
    KLOG(7, fSTRUCT, klTRACE3, "node '%s' is on but no power usage reported - using defaults\n",
         N->Name);
    *Watts = P->DefNodeIdleWatts;
    *PWatts = P->DefNodeIdleWatts;
  }
}

int KNodeGetPowerUsage(knode_t *N, double *Watts, double *PWatts)
{
  if (N == nullptr || Watts == nullptr || PWatts == nullptr)
    return FAILURE;
  if (KNodeInitXLoad(N) == FAILURE)
    return FAILURE;
  __KNodePowUsage(N, Watts, PWatts);
  return SUCCESS;
}

// The table as the last whole pass left it when every node it walked had an extended load:
// its generation (KNodeTableGeneration), where the walk stopped, and the count of destroyed
// extended loads then. While all three hold, every slot holds the record it held and every
// walked node still has its extended load.
struct __KNodePowWalked {
  unsigned long Gen = 0;
  int End = 0;
  unsigned long Destroyed = 0;
  bool Valid = false;
};
static __KNodePowWalked __KNodePowLast;

// Slots a walk of the table visits: through the high-water mark, within the table.
static int __KNodePowWalkEnd()
{
  const int Slots = KNodeTableSlots();
  const int Mark = KSched.NodeTableIndexHighWaterMark + 1;
  return (Mark < Slots) ? ((Mark > 0) ? Mark : 0) : Slots;
}

// TRUE when the table still is as the last whole pass left it.
static bool __KNodePowTableUnchanged()
{
  const __KNodePowWalked &L = __KNodePowLast;
  return L.Valid && L.Destroyed == KXLoadDestroyed() && L.Gen == KNodeTableGeneration() &&
         L.End == __KNodePowWalkEnd();
}

// Notes the table after a whole pass; kept only when every record in the walked slots has
// its extended load.
static void __KNodePowNoteTable()
{
  __KNodePowWalked &L = __KNodePowLast;
  const int End = __KNodePowWalkEnd();
  L.Valid = false;
  for (int I = 0; I < End; I++) {
    const knode_t *N = KNodeTableGet(I);
    if (N != nullptr && N->XLoad == nullptr)
      return;
  }
  L.Gen = KNodeTableGeneration();
  L.End = End;
  L.Destroyed = KXLoadDestroyed();
  L.Valid = true;
}

int KNodeUpdatePowerUsage(knode_t *SN)
{
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s)\n", __func__, (SN != nullptr) ? SN->Name : "NULL");
  if (SN == nullptr)
    for (int P = 0; P <= KMAX_PAR && !__KNodePowNameEnds(KPar[P].Name); P++)
      if (!__KNodePowNameRemoved(KPar[P].Name))
        KPar[P].TotalWattsInUse = 0.0;
  if (KSched.WattsGMetricIndex <= 0 || KSched.PWattsGMetricIndex <= 0) {
    KLOG(7, fSTRUCT, klTRACE3, "scheduler not configured to track power usage\n");
    return SUCCESS;
  }
  // Without a default draw in any partition slot and without the trace, a node whose watts
  // are not reported gives nothing: the walk then reads only its extended load, not its
  // partition (one memory wait less for each node).
  bool OnlyReported = (SN == nullptr && !KLOGON(7, fSTRUCT));
  for (int P = 0; OnlyReported && P <= KMAX_PAR; P++)
    OnlyReported = (KPar[P].DefNodeActiveWatts == 0.0 && KPar[P].DefNodeIdleWatts == 0.0);
  // With no reported metric on any record, such a walk only makes missing extended loads:
  // when the table holds the records the last whole pass gave one, there is nothing to do.
  if (OnlyReported && KXLoadReportingRecords() == 0 && __KNodePowTableUnchanged())
    return SUCCESS;
  const int WI = KSched.WattsGMetricIndex;
  node_iter It;
  knode_t *N = SN;
  while ((SN != nullptr) ? (N != nullptr) : (It.get_next(&N) == SUCCESS)) {
    if (OnlyReported && N->XLoad != nullptr && bmisset(&N->XLoad->RMSetBM, WI) != TRUE)
      continue;
    double Watts = 0.0, PWatts = 0.0;
    const bool Known = (N->XLoad != nullptr || KNodeInitXLoad(N) == SUCCESS);
    if (Known)
      __KNodePowUsage(N, &Watts, &PWatts);
    if (Known && (Watts != 0.0 || PWatts != 0.0)) {
      KLOG(7, fSTRUCT, klTRACE3, "calculated/reported power usage for node '%s' is %s\n",
           N->Name, std::to_string(Watts).c_str());
      KNodeSetGMetric(N, KSched.WattsGMetricIndex, Watts);
      KNodeSetGMetric(N, KSched.PWattsGMetricIndex, PWatts);
      if (SN == nullptr)
        __KNodePowPar(N)->TotalWattsInUse += Watts;
    }
    if (SN != nullptr)
      break;
  }
  if (OnlyReported && KXLoadReportingRecords() == 0)
    __KNodePowNoteTable();
  return SUCCESS;
}

// -- the power-management report

// The "NOTE" lines of N's power jobs.
static void __KNodePowJobNotes(const knode_t *N, std::string &B)
{
  kjob_t *J = nullptr;
  if (__KNodePowHasSysJob(N, ksjtPowerOn, 2, &J) && J != nullptr) {
    if (J->State != kjsStarting && J->State != kjsRunning)
      KStringAppendF(B, "  NOTE:  node power-on request is pending (see %s)\n", J->Name);
    else
      KStringAppendF(B,
                     "  NOTE:  node is currently being powered on (request %s started %ld "
                     "seconds ago)\n",
                     J->Name, KSched.Time - static_cast<long>(J->StartTime));
  }
  J = nullptr;
  if (__KNodePowHasSysJob(N, ksjtPowerOff, 2, &J) && J != nullptr) {
    if (J->State != kjsStarting && J->State != kjsRunning)
      B += "  NOTE:  node is scheduled to be shutdown\n";
    else
      KStringAppendF(B,
                     "  NOTE:  node is currently being powered off (request started %ld seconds "
                     "ago)\n",
                     KSched.Time - static_cast<long>(J->StartTime));
  }
}

static const char *__KNodePowName(const char *const *Table, int Index, int Last)
{
  return (Index >= 0 && Index < Last) ? Table[Index] : "NONE";
}

// The node lines of partition PIndex.
static void __KNodePowParNodes(int PIndex, std::string &B)
{
  KStringAppendF(B, " %.20s %10s %10s  %6s  %6s\n", "NodeID", "State", "Power", "Watts",
                 "PWatts");
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (N->PtIndex != PIndex)
      continue;
    double Watts = 0.0, PWatts = 0.0;
    KNodeGetPowerUsage(N, &Watts, &PWatts);
    KStringAppendF(B, "  %.20s %10s %10s  %5.2f  %5.2f", N->Name,
                   __KNodePowName(KNodeState, N->State, knsLAST),
                   __KNodePowName(KPowerState, N->PowerState, kpowLAST), Watts, PWatts);
    if (N->PowerSelectState == kpowOff)
      B += "  (powered off by Kuvo)\n";
    else if (N->PowerState == kpowOff)
      B += "  powered off externally (Kuvo will not manage power)\n";
    else if (__KNodePowIsGreen(__KNodePowPolicy(N)))
      B += "\n";
    else
      KStringAppendF(B, "  (green powerpolicy NOT enabled - %s/%s)\n",
                     __KNodePowName(KPowerPolicy, N->PowerPolicy, kpowpLAST),
                     __KNodePowName(KPowerPolicy, __KNodePowDefaultPolicy(), kpowpLAST));
    __KNodePowJobNotes(N, B);
  }
}

int KSysDiagGreen(const char *, std::string *Buffer)
{
  if (Buffer == nullptr)
    return FAILURE;
  std::string &B = *Buffer;
  if (!__KNodePowIsGreen(__KNodePowDefaultPolicy())) {
    B += "NOTE:  power management not enabled globally - power policy may be set on individual "
         "nodes\n";
    B += "       use 'NODECFG[DEFAULT] powerpolicy=ondemand' to enable power management for all "
         "nodes\n";
  } else {
    B += "NOTE:  power management enabled for all nodes\n";
  }

  if (KSched.OnDemandProvisioningEnabled == FALSE && KSched.OnDemandGreenEnabled == FALSE) {
    if (KSched.MaxGreenStandbyPoolSize > 0)
      KStringAppendF(B, "       %d idle standby nodes will be maintained\n",
                     KSched.MaxGreenStandbyPoolSize);
    const krsv_bucket_t *QB = KPar[0].QOSBucket;
    if (QB != nullptr && QB[0].RsvDepth == 1 && QB[1].Name[0] == '\0')
      B += "NOTE:  on-demand power management performs best when reservation depth is set to "
           "values greater than 1 (see online documentation for details)\n";
  }

  for (int Q = 1; Q < KMAX_QOS && !__KNodePowNameEnds(KQOS[Q].Name); Q++) {
    const kqos_t *QP = &KQOS[Q];
    if (__KNodePowNameRemoved(QP->Name))
      continue;
    if (QP->BLPowerThreshold > 0.0 || QP->XFPowerThreshold > 0.0 || QP->QTPowerThreshold > 0)
      KStringAppendF(B, "NOTE:  QOS-based power management enabled for QOS %s\n", QP->Name);
  }

  for (int P = 0; P <= KMAX_PAR && !__KNodePowNameEnds(KPar[P].Name); P++) {
    const kpar_t *PP = &KPar[P];
    if (__KNodePowNameRemoved(PP->Name))
      continue;
    if (PP->NodePowerOnDuration > 0)
      KStringAppendF(B, "  partition power-on duration:  %ld seconds\n", PP->NodePowerOnDuration);
    if (PP->NodePowerOffDuration > 0)
      KStringAppendF(B, "  partition power-off duration:  %ld seconds\n",
                     PP->NodePowerOffDuration);
    if (P != 0 && PP->ConfigNodes > 0)
      __KNodePowParNodes(P, B);
  }

  if (KPowerGetPowerStateRM(nullptr) == FAILURE)
    B += "WARNING: the only RM is an KSM RM with provisioning.  node power state cannot be "
         "determined and power jobs will fail\n";
  return SUCCESS;
}
