// Node-level measures of a job (include/KJobNodeMeasure.h).
#include "KJobNodeMeasure.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "KJobPreemptRight.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNodeJob.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KReq.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUTimer.h"
#include "kuvo-global.h"

// The farthest event time a node reservation search may look at.
#define KJNM_NO_HORIZON 2140000000L

static bool __KJNMIsNAP(KNodeAccessPolicyEnum P)
{
  return P >= knacNONE && P <= knacSingleQOS;
}

// The policy in force when the requirement asks Req on a node whose base policy is Base.
static KNodeAccessPolicyEnum __KJNMCombine(KNodeAccessPolicyEnum Base, KNodeAccessPolicyEnum Req)
{
  switch (Base) {
  case knacNONE:
  case knacShared:
    return Req;
  case knacSharedOnly:
  case knacUniqueUser:
  case knacSingleTask:
    return Base;
  case knacSingleJob:
    return (Req == knacSingleTask) ? Req : Base;
  case knacSingleUser:
  case knacSingleGroup:
  case knacSingleAccount:
  case knacSingleClass:
  case knacSingleQOS:
    return (Req == knacSingleJob || Req == knacSingleTask) ? Req : Base;
  default:
    return Base;
  }
}

// The partition a requirement belongs to: its own when it names a valid slot, else the global.
static const kpar_t *__KJNMReqPar(const kreq_t *RQ)
{
  if (RQ != nullptr && RQ->PtIndex >= 0 && RQ->PtIndex <= KMAX_PAR)
    return &KPar[RQ->PtIndex];
  return &KPar[0];
}

static bool __KJNMIsDrainState(KNodeStateEnum S)
{
  return S == knsDrained || S == knsDraining || S == knsFlush;
}

// TRUE when some named generic resource G asks PerTask x Mult units more than N has available
// while N's available count is also below its configured minus dedicated count: the gap is
// taken by use the scheduler does not track.
static bool __KJNMUntrackedShort(const knode_t *N, const ksnl_t *PerTask, long Mult)
{
  for (int G = 1; G < KGRes.Size && KGRes.Name != nullptr && KGRes.Name[G] != nullptr &&
                  KGRes.Name[G][0] != '\0';
       G++) {
    long Want = static_cast<long>(PerTask->GetIndexCount(G)) * Mult;
    long Avail = N->ARes.GenericRes.GetIndexCount(G);
    long Free = static_cast<long>(N->CRes.GenericRes.GetIndexCount(G)) -
                N->DRes.GenericRes.GetIndexCount(G);
    if (Want > Avail && Avail < Free)
      return true;
  }
  return false;
}

static bool __KJNMAsksGRes(const kreq_t *RQ)
{
  for (int G = 1; G < KGRes.Size; G++)
    if (RQ->DRes.GenericRes.GetIndexCount(G) > 0)
      return true;
  return false;
}

static bool __KJNMOnSharedPar(const knode_t *N)
{
  return N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR &&
         strcmp(KPar[N->PtIndex].Name, "SHARED") == 0;
}

// The delay of the node's state alone (drain, down, busy) or of untracked resource use.
static long __KJNMStateDelay(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int TC)
{
  const kpar_t *GP = &KPar[0];
  if (GP->NodeDrainStateDelayTime > 0 && __KJNMIsDrainState(N->State))
    return GP->NodeDrainStateDelayTime;
  if (GP->NodeDownStateDelayTime > 0 && (N->State == knsDown || __KJNMIsDrainState(N->State)))
    return GP->NodeDownStateDelayTime;
  if (GP->NodeBusyStateDelayTime > 0 && N->State == knsBusy) {
    bool CPABusy = strcasecmp(N->SubState.c_str(), "cpabusy") == 0;
    if (CPABusy)
      return 2;
    if (N->EState == knsIdle)
      return (KSched.IsPreemptTest == TRUE) ? 1 : GP->NodeBusyStateDelayTime;
  }
  if (GP->UntrackedResDelayTime > 0) {
    if (RQ != nullptr && J->NewTaskDefinition == TRUE &&
        KSNLHasNUMAResources(&RQ->DRes.GenericRes)) {
      if (__KJNMUntrackedShort(N, &RQ->DRes.GenericRes, TC))
        return GP->UntrackedResDelayTime;
    } else if (__KJNMOnSharedPar(N) && J->Req[0] != nullptr && J->Req[1] != nullptr &&
               __KJNMAsksGRes(J->Req[1])) {
      if (__KJNMUntrackedShort(N, &J->Req[1]->DRes.GenericRes, 1))
        return GP->UntrackedResDelayTime;
    }
  }
  return 0;
}

// Raises Delay for a node that must first be provisioned with the operating system the job
// asks for.
static long __KJNMProvisionDelay(const kjob_t *J, const knode_t *N, long Delay)
{
  const kreq_t *RQ = J->Req[0];
  if (N == KSched.GN || KSched.ProvRM == nullptr || RQ == nullptr)
    return Delay;
  if (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfProvision))
    return Delay;
  if (RQ->VMUsagePolicy == kvmupNONE || RQ->VMUsagePolicy == kvmupVMCreate)
    return Delay;
  if (RQ->Opsys == 0 || RQ->Opsys == N->ActiveOS)
    return Delay;
  const long Def = KSched.DefProvDuration;
  kjob_t *SJ = nullptr;
  if (KNodeGetSysJob(N, ksjtOSProvision, 2, &SJ) == SUCCESS && SJ != nullptr) {
    if (SJ->System != nullptr && SJ->System->ICPVar1 != RQ->Opsys) {
      // Provisioning toward another system: it must finish and a second one follow.
      Delay = std::max(Delay, 4 * Def);
    } else if (SJ->State == kjsStarting || SJ->State == kjsRunning) {
      long Remaining = static_cast<long>(SJ->StartTime) + SJ->WCLimit - KSched.Time;
      if (Remaining > 0)
        Delay = std::max(Delay, std::max(Remaining, 60L));
    } else {
      Delay = std::max(Delay, Def);
    }
  } else {
    Delay = std::max(Delay, 2 * Def);
  }
  return std::max(Delay, Def);
}

// Raises Delay to the end of the first job reservation that holds an overcommitted node.
static long __KJNMOvercommitDelay(const kreq_t *RQ, const knode_t *N, long Delay)
{
  if (RQ == nullptr || KSched.ResOvercommitSpecified[0] != TRUE)
    return Delay;
  int Avail = 0;
  if (KNodeGetAvailTC(N, RQ, true, &Avail) == SUCCESS && Avail >= 1)
    return Delay;
  long Horizon = (Delay > 0) ? KSched.Time + Delay : KJNM_NO_HORIZON;
  krsv_t *R = nullptr;
  if (KNodeGetRsv(N, TRUE, Horizon, &R) == FAILURE || R == nullptr)
    return Delay;
  return std::max(Delay, static_cast<long>(R->EndTime) - KSched.Time);
}

int KJobGetNBCount(const kjob_t *J, const knode_t *N)
{
  if (J == nullptr || N == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return 0;
  }
  int Count = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    Count += KReqGetNBCount(J, J->Req[I], N);
  KLOG(7, fSCHED, klTRACE3, "%d nodeboards needed for job %s using node %s (cprocs=%d cmem=%d)\n",
       Count, J->Name, N->Name, N->CRes.Procs, N->CRes.Mem);
  return Count;
}

int KJobGetNAPolicy(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knode_t *N,
                    KNodeAccessPolicyEnum *PolicyP)
{
  if (PolicyP == nullptr)
    return FAILURE;
  *PolicyP = KSched.DefaultNAccessPolicy;
  if (J == nullptr)
    return FAILURE;
  if (RQ == nullptr)
    RQ = J->Req[0];
  if (P == nullptr)
    P = __KJNMReqPar(RQ);
  KNodeAccessPolicyEnum Base = KSched.DefaultNAccessPolicy;
  if (N != nullptr && N->SpecNAPolicy != knacNONE)
    Base = N->SpecNAPolicy;
  else if (P->NAccessPolicy != knacNONE)
    Base = P->NAccessPolicy;
  *PolicyP = Base;
  if (RQ == nullptr)
    return SUCCESS;
  if (RQ->NAccessPolicy != knacNONE) {
    *PolicyP = __KJNMIsNAP(Base) ? __KJNMCombine(Base, RQ->NAccessPolicy) : Base;
    return SUCCESS;
  }
  // Without a policy of its own, a job already placed is bound by what its nodes enforce.
  // The rule lives with node matching, which registers it at start-up.
  if (KNLEffNAPolicyFn == nullptr || KNLIsEmpty(&J->NodeList) == TRUE)
    return SUCCESS;
  KNodeAccessPolicyEnum Strictest = knacNONE;
  for (int I = 0; I < J->NodeList.Size && J->NodeList.Array[I].N != nullptr; I++) {
    const knode_t *N2 = J->NodeList.Array[I].N;
    KNodeAccessPolicyEnum Eff = knacNONE;
    if (KNLEffNAPolicyFn(N2, N2->EffNAPolicy, P->NAccessPolicy, RQ->NAccessPolicy, &Eff) ==
            SUCCESS &&
        Eff > Strictest)
      Strictest = Eff;
  }
  if (Strictest != knacNONE)
    *PolicyP = Strictest;
  return SUCCESS;
}

int KJobGetNodeStateDelay(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int TC,
                          long *DelayP)
{
  if (DelayP == nullptr)
    return FAILURE;
  *DelayP = 0;
  if (J == nullptr || N == nullptr)
    return FAILURE;
  long Delay = __KJNMStateDelay(J, RQ, N, TC);
  Delay = __KJNMProvisionDelay(J, N, Delay);
  Delay = __KJNMOvercommitDelay(RQ, N, Delay);
  *DelayP = Delay;
  return SUCCESS;
}

bool KJobCanAccessIgnIdleJobRsv(const kjob_t *J, const krsv_t *R)
{
  if (KAssert(J != nullptr, "null job when checking job access to idle job rsv", __func__,
              __LINE__) == 0)
    return false;
  if (KAssert(R != nullptr, "null rsv when checking job access to idle job rsv", __func__,
              __LINE__) == 0)
    return false;
  if (KAssert(R->J != nullptr, "null rsv job when checking job access to idle job rsv",
              __func__, __LINE__) == 0)
    return false;
  const kjob_t *RJ = R->J;
  if (RJ->State != kjsStarting && RJ->State != kjsRunning)
    return false;
  if (bmisset(&J->Flags, kjfIgnIdleJobRsv) || !bmisset(&RJ->Flags, kjfIgnIdleJobRsv))
    return false;
  long Elapsed = KSched.Time - static_cast<long>(R->StartTime);
  return Elapsed > KJobGetMinPreemptTime(RJ);
}
