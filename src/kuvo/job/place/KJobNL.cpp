// The idle node list of a requirement (include/KJobNL.h).
//
// A node's count goes through the job facts worked out once per call (KJobINLCtxInit,
// KJobINLNodeTC): a short exact path for plain jobs and nodes, the full test otherwise. A node
// left out by its state alone is told apart (KJobINLNodeUnavailable), so the feasible-list cache
// may keep that answer for every job of the pass.
#include "KJobNL.h"

#include "KJobPar.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodePolicy.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define __KJOBNL_NOPROCS_TC 9999 // tasks a node without configured processors offers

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
    return !KVMDirNodeHasVMs(N);
  return J->Req[0] != nullptr && J->Req[0]->VMUsagePolicy == kvmupVMCreate;
}

// The tests of one node of the idle list: the tasks N offers, -1 when it is left out.
// Policies (may be null): J's policy facts at KSched.Time, read instead of working them out.
static int __KJobNLNodeTC(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                          bool AllowComputeOnly, bool NeedRsv,
                          const knodepolicyctx_t *Policies = nullptr)
{
  if (!__KJobNLNodeAvailable(N)) {
    KLOG(7, fSCHED, klTRACE3, "node %s is not available for idle list (state: %s/%s  dprocs: %d)\n",
         N->Name, KNodeState[N->State], KNodeState[N->EState], N->DRes.Procs);
    return -1;
  }
  int TC = (N->CRes.Procs > 0) ? N->CRes.Procs - N->DRes.Procs : __KJOBNL_NOPROCS_TC;
  if (RQ != nullptr && (AllowComputeOnly || N->CRes.Procs > 0) && !__KJobNLOSFits(J, RQ, N)) {
    KLOG(7, fSCHED, klTRACE3, "job %s requires os %s but idle node %s has activeos %s\n",
         J->Name, __KJobNLOSName(RQ->Opsys), N->Name, __KJobNLOSName(N->ActiveOS));
    return -1;
  }
  if (NeedRsv && KNodeRsvFind(N, J->ReqRID, TRUE, nullptr) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "job %s requires rsv %s missing from idle node %s\n", J->Name,
         J->ReqRID, N->Name);
    return -1;
  }
  const int Allowed = (Policies != nullptr) ? KNodeCheckPoliciesCtx(*Policies, N, &TC, nullptr)
                                            : KNodeCheckPolicies(J, N, KSched.Time, &TC, nullptr);
  if (Allowed == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "job %s violates policies on idle node %s\n", J->Name, N->Name);
    return -1;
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
  return TC;
}

static bool __KJobNLNeedRsv(const kjob_t *J, const kreq_t *RQ)
{
  return RQ != nullptr && KReqIsGlobalOnly(RQ) == FALSE && J->ReqRID != nullptr &&
         J->ReqRID[0] != '\0' && !bmisset(&J->IFlags, kjifNotAdvres);
}

bool KJobINLNodeUnavailable(const knode_t *N)
{
  return N != nullptr && !__KJobNLNodeAvailable(N);
}

int KJobINLNodeTC(const kjob_t *J, const kreq_t *RQ, const knode_t *N)
{
  if (J == nullptr || N == nullptr)
    return -1;
  return __KJobNLNodeTC(J, RQ, N, __KJobNLAllowComputeOnly(J), __KJobNLNeedRsv(J, RQ));
}

void KJobINLCtxInit(const kjob_t *J, const kreq_t *RQ, kjobinlctx_t *C)
{
  *C = kjobinlctx_t{};
  C->J = J;
  C->RQ = RQ;
  if (J == nullptr)
    return;
  C->AllowComputeOnly = __KJobNLAllowComputeOnly(J);
  C->NeedRsv = __KJobNLNeedRsv(J, RQ);
  KNodeCheckPoliciesInit(J, KSched.Time, &C->Policies);
}

int KJobINLNodeTCCtx(const kjobinlctx_t &C, const knode_t *N)
{
  if (C.J == nullptr || N == nullptr)
    return -1;
  return __KJobNLNodeTC(C.J, C.RQ, N, C.AllowComputeOnly, C.NeedRsv, &C.Policies);
}

int KJobGetINL(const kjob_t *J, const kreq_t *RQ, const knl_t *FNL, knl_t *INL, int PIndex,
               int *NodeCount, int *TaskCount)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSCHED, klTRACE3, "KJobGetINL(%s,%d,FNL,INL,%d)\n", J->Name,
       (RQ != nullptr) ? RQ->Index : -1, PIndex);
  kjobinlctx_t C;
  KJobINLCtxInit(J, RQ, &C);
  int NC = 0, TCSum = 0;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(FNL, I, &N) == SUCCESS; I++) {
    const int TC = KJobINLNodeTCCtx(C, N);
    if (TC < 0)
      continue;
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
