// A started job's presence on its nodes and the idle node list of a requirement
// (include/KJobNL.h).
#include "KJobNL.h"

#include <string>

#include "KCRes.h"
#include "KJobFind.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeAccess.h"
#include "KNodePolicy.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KReqNbrPending.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define __KJOBNL_NOPROCS_TC 9999 // tasks a node without configured processors offers

// -- node job maps

static bool __KJobNLIsActive(KJobStateEnum S)
{
  return S == kjsStarting || S == kjsRunning || S == kjsStaging || S == kjsSuspended;
}

// Recounts N's job and processor usage from its job map. Names that no longer find a job
// are passed over (their entries stay). J is the job being entered, named in the overflow
// alert only.
static void __KJobNLRecountUsage(const kjob_t *J, knode_t *N)
{
  unsigned long Jobs = 0, Procs = 0;
  for (const auto &E : N->JMap) {
    kjob_t *MJ = nullptr;
    if (KJobFind(E.first.c_str(), &MJ, kjsmBasic) == FAILURE || MJ == nullptr)
      continue;
    Jobs++;
    if (MJ->TaskMap == nullptr)
      continue;
    int PerTask = (MJ->Req[0] != nullptr) ? MJ->Req[0]->DRes.Procs : 0;
    // The length bound guards against a task map that lost its terminator; the slots
    // allocated bound it too, so a map shorter than the bound is never read past its end.
    int Limit = KSched.JobMaxTaskCount;
    if (MJ->TaskMapSize > 0 && MJ->TaskMapSize < Limit)
      Limit = MJ->TaskMapSize;
    int T = 0;
    for (; T < Limit && MJ->TaskMap[T] != -1; T++)
      if (MJ->TaskMap[T] == N->Index && PerTask > 0)
        Procs += static_cast<unsigned long>(PerTask);
    if (T >= Limit)
      KLOG(1, fSTRUCT, klALERT, "task overflow for job %s (node %s/job %s)\n", J->Name, N->Name,
           MJ->Name);
  }
  N->AP.Usage[kptMaxJob] = Jobs;
  N->AP.Usage[kptMaxProc] = Procs;
}

// TRUE when the resource manager reports N's available count of generic resource G itself.
static bool __KJobNLGResReported(const knode_t *N, int G)
{
  if (KSched.AResInfoAvail == nullptr || N->Index < 0 || N->Index >= KNodeTableSlots())
    return false;
  const unsigned char *Marks = KSched.AResInfoAvail[N->Index];
  return Marks != nullptr && Marks[G] != 0;
}

// Takes TC tasks' worth of RQ's per-task generic resources off N.
static void __KJobNLTakeGRes(knode_t *N, const kreq_t *RQ, int TC, int AdjustGRes)
{
  const ksnl_t &Per = RQ->DRes.GenericRes;
  if (AdjustGRes == kjnlgRemove) {
    kcres_t Tmp{}; // the generic resources alone: processors, memory, swap and disk stay 0
    Tmp.GenericRes.Copy(Per);
    kbool_t Enforce = bmisset(&N->IFlags, knifVMEnabled) ? FALSE : TRUE;
    KCResRemove(&N->ARes, &N->CRes, &Tmp, TC, Enforce);
    return;
  }
  if (AdjustGRes != kjnlgDirect || Per.GetSum() == 0)
    return;
  for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size && KGRes.Name[G][0] != '\0'; G++) {
    long Amount = static_cast<long>(Per.GetIndexCount(G)) * TC;
    if (Amount <= 0 || __KJobNLGResReported(N, G))
      continue;
    N->ARes.GenericRes.SetCount(G, static_cast<int>(N->ARes.GenericRes.GetIndexCount(G) - Amount));
  }
}

int KJobAddToNL(kjob_t *J, const knl_t *NL, int AdjustGRes)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(4, fSTRUCT, klTRACE3, "KJobAddToNL(%s,%s,%d)\n", J->Name,
       (NL != nullptr) ? "NL" : "NULL", AdjustGRes);
  if (!__KJobNLIsActive(J->State))
    return SUCCESS;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == SUCCESS && TC > 0; I++) {
      N->JMap.emplace(J->Name, TC); // a job already present keeps its entry
      if (N->AP.HLimit[kptMaxJob] > 0 || N->AP.HLimit[kptMaxProc] > 0)
        __KJobNLRecountUsage(J, N);
      if (J->State == kjsSuspended)
        continue;
      if (N == KSched.GN)
        KNodeSetState(N, knsActive, FALSE);
      __KJobNLTakeGRes(N, RQ, TC, AdjustGRes);
    }
  }
  return SUCCESS;
}

int KJobRemoveFromNL(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(4, fSTRUCT, klTRACE3, "KJobRemoveFromNL(%s)\n", J->Name);
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const knl_t *NL = &J->Req[R]->NodeList;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++) {
      if (N->JMap.erase(J->Name) == 0)
        continue;
      if (N->AP.Usage[kptMaxJob] > 0) // an unsigned count never wraps below 0
        N->AP.Usage[kptMaxJob]--;
      if (KSched.Shutdown == FALSE)
        KNodeSetEffNAPolicy(N);
    }
  }
  return SUCCESS;
}

// -- idle node list

static const char *__KJobNLOSName(int I)
{
  return (I > 0 && I < KMAX_ATTR && KAList[keOpsys][I][0] != '\0') ? KAList[keOpsys][I] : "---";
}

// TRUE when every requirement of J asks for some processors per task: only then must a node
// without configured processors pass the operating-system test.
static bool __KJobNLAllowComputeOnly(const kjob_t *J)
{
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    if (J->Req[R]->DRes.Procs == 0)
      return false;
  return true;
}

static bool __KJobNLNodeAvailable(const knode_t *N)
{
  auto Up = [](KNodeStateEnum S) { return S == knsIdle || S == knsActive; };
  bool FullyDedicated = N->CRes.Procs > 0 && N->DRes.Procs >= N->CRes.Procs;
  return Up(N->State) && Up(N->EState) && !FullyDedicated;
}

// TRUE when N runs RQ's operating system or J may have it provisioned or run in a new VM.
static bool __KJobNLOSFits(const kjob_t *J, const kreq_t *RQ, const knode_t *N)
{
  if (RQ->Opsys == 0 || RQ->Opsys == N->ActiveOS)
    return true;
  const kqos_t *Q = J->Credential.Q;
  if (Q != nullptr && bmisset(&Q->Flags, kqfProvision))
    return !KNodeHasVMs(N);
  return J->Req[0] != nullptr && J->Req[0]->VMUsagePolicy == kvmupVMCreate;
}

int KJobGetINL(const kjob_t *J, const kreq_t *RQ, const knl_t *FNL, knl_t *INL, int PIndex,
               int *NodeCount, int *TaskCount)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(4, fSCHED, klTRACE3, "KJobGetINL(%s,%d,FNL,INL,%d)\n", J->Name,
       (RQ != nullptr) ? RQ->Index : -1, PIndex);
  const bool AllowComputeOnly = __KJobNLAllowComputeOnly(J);
  const bool NeedRsv = RQ != nullptr && KReqIsGlobalOnly(RQ) == FALSE && J->ReqRID != nullptr &&
                       J->ReqRID[0] != '\0' && !bmisset(&J->IFlags, kjifNotAdvres);
  int NC = 0, TCSum = 0;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(FNL, I, &N) == SUCCESS; I++) {
    if (!__KJobNLNodeAvailable(N)) {
      KLOG(7, fSCHED, klTRACE3, "node %s is not available for idle list (state: %s/%s  dprocs: %d)\n",
           N->Name, KNodeState[N->State], KNodeState[N->EState], N->DRes.Procs);
      continue;
    }
    int TC = (N->CRes.Procs > 0) ? N->CRes.Procs - N->DRes.Procs : __KJOBNL_NOPROCS_TC;
    if (RQ != nullptr && (AllowComputeOnly || N->CRes.Procs > 0) && !__KJobNLOSFits(J, RQ, N)) {
      KLOG(7, fSCHED, klTRACE3, "job %s requires os %s but idle node %s has activeos %s\n",
           J->Name, __KJobNLOSName(RQ->Opsys), N->Name, __KJobNLOSName(N->ActiveOS));
      continue;
    }
    if (NeedRsv && KNodeRsvFind(N, J->ReqRID, TRUE, nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE3, "job %s requires rsv %s missing from idle node %s\n", J->Name,
           J->ReqRID, N->Name);
      continue;
    }
    if (KNodeCheckPolicies(J, N, KSched.Time, &TC, nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE3, "job %s violates policies on idle node %s\n", J->Name, N->Name);
      continue;
    }
    if (RQ != nullptr && RQ->DRes.Procs == -1)
      TC = 1;
    if (RQ != nullptr && KSched.ResOvercommitSpecified[0] == TRUE) {
      int Avail = 0;
      if (KNodeGetAvailTC(N, RQ, true, &Avail) == FAILURE)
        Avail = 0;
      if (Avail < TC)
        TC = Avail;
    }
    KNLSetNodeAtIndex(INL, NC, N);
    KNLSetTCAtIndex(INL, NC, TC);
    NC++;
    TCSum += TC;
    KLOG(7, fSCHED, klTRACE3, "idle node %s x%d located (D: %d)\n", N->Name, TC, N->DRes.Procs);
  }
  if (NC > 0 || KNLSize(INL) > 0)
    KNLTerminateAtIndex(INL, NC);
  if (TaskCount != nullptr)
    *TaskCount = TCSum;
  if (NodeCount != nullptr)
    *NodeCount = NC;
  KLOG(3, fSCHED, klTRACE1, "idle resources (%d tasks/%d nodes) found with feasible list specified\n",
       TCSum, NC);
  return SUCCESS;
}
