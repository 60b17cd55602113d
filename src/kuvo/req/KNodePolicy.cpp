// Node job policies (include/KNodePolicy.h).
#include "KNodePolicy.h"

#include <cstdio>

#include "KJobFind.h"
#include "KJobPE.h"
#include "KLog.h"
#include "KNodeAccess.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static int __Refuse(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, 32);
  return FAILURE;
}

static kqos_t *__QOS(const kjob_t *J)
{
  return J->Credential.Q;
}

static bool __QOSIsDedicated(const kjob_t *J)
{
  return __QOS(J) != nullptr && bmisset(&__QOS(J)->Flags, kqfDedicated);
}

int KNodePolicyAllowsJAccess(const knode_t *N, const kjob_t *J, long StartTime,
                             KNodeAccessPolicyEnum NAPolicy, char *EMsg)
{
  if (N == nullptr || J == nullptr)
    return FAILURE;
  switch (NAPolicy) {
  case knacSharedOnly: {
    KNodeAccessPolicyEnum Asked = (J->Req[0] != nullptr) ? J->Req[0]->NAccessPolicy : knacNONE;
    if (Asked == knacNONE || Asked == knacShared || Asked == knacSharedOnly)
      return SUCCESS;
    KLOG(6, fSCHED, klTRACE2, "node only allows shared jobs (non-shared allocation requested)\n");
    return __Refuse(EMsg, "shared nodeaccesspolicy");
  }
  case knacUniqueUser:
  case knacSingleUser:
  case knacSingleJob:
  case knacSingleTask:
    break;
  default:
    return SUCCESS;
  }
  if (StartTime > static_cast<long>(KSched.Time) + 3600)
    return SUCCESS;
  // Jobs are looked up by their table key only: this runs on pool threads, and the fuller
  // name search may fill naming defaults in shared records.
  for (const auto &E : N->JMap) {
    kjob_t *O = nullptr;
    if (KJobFindHTLookup(E.first.c_str(), &O, FALSE) == FAILURE || O == nullptr || O == J)
      continue;
    bool Active = (O->State == kjsStarting || O->State == kjsRunning);
    switch (NAPolicy) {
    case knacUniqueUser:
      if (O->Credential.U == J->Credential.U) {
        KLOG(6, fSCHED, klTRACE2, "node running job (uniqueuser allocation)\n");
        return __Refuse(EMsg, "uniqueuser nodeaccesspolicy");
      }
      break;
    case knacSingleUser:
      if (O->Credential.U != J->Credential.U) {
        KLOG(6, fSCHED, klTRACE2, "node running job (singleuser allocation)\n");
        return __Refuse(EMsg, "singleuser nodeaccesspolicy");
      }
      break;
    case knacSingleJob:
      if (Active && O != J->ActualJ) {
        KLOG(6, fSCHED, klTRACE2, "node running job (singlejob allocation)\n");
        return __Refuse(EMsg, "singlejob nodeaccesspolicy");
      }
      break;
    default: // knacSingleTask
      if (Active) {
        KLOG(6, fSCHED, klTRACE2, "node running job (singletask allocation)\n");
        return __Refuse(EMsg, "singletask nodeaccesspolicy");
      }
      break;
    }
  }
  return SUCCESS;
}

// The limits of one node, each 0 when unset.
struct __Limits {
  long MaxJob = 0, MaxPE = 0, MaxProc = 0;
  int MaxJobPerUser = 0, MaxProcPerUser = 0, MaxJobPerGroup = 0, MaxProcPerGroup = 0;
  bool AnySet() const
  {
    return MaxJob > 0 || MaxPE > 0 || MaxProc > 0 || MaxJobPerUser > 0 || MaxProcPerUser > 0 ||
           MaxJobPerGroup > 0 || MaxProcPerGroup > 0;
  }
};

static long __HLimit(const knode_t *N, KActivePolicyTypeEnum T)
{
  long V = N->AP.HLimit[T];
  if (V <= 0 && KSched.DefaultN != nullptr && KSched.DefaultN != N)
    V = KSched.DefaultN->AP.HLimit[T];
  return (V > 0) ? V : 0;
}

static int __NPValue(const knode_t *N, int knpolicy_t::*F)
{
  const knpolicy_t *D = (KSched.DefaultN != nullptr) ? KSched.DefaultN->NP : nullptr;
  int V = (N->NP != nullptr) ? N->NP->*F : 0;
  if (V <= 0 && D != nullptr)
    V = D->*F;
  return (V > 0) ? V : 0;
}

// True when node X itself sets no job limit: no hard limit of jobs, processor equivalents or
// processors and no per-credential policy record.
static bool __Bare(const knode_t *X)
{
  return X->NP == nullptr && X->AP.HLimit[kptMaxJob] <= 0 && X->AP.HLimit[kptMaxPE] <= 0 &&
         X->AP.HLimit[kptMaxProc] <= 0;
}

// True when neither N nor the default node it falls back on sets a job limit: every limit
// __ResolveLimits and __MaxPEPerJob would read is then 0. Most nodes have none.
static bool __NoLimits(const knode_t *N)
{
  const knode_t *D = KSched.DefaultN;
  return __Bare(N) && (D == nullptr || D == N || __Bare(D));
}

static __Limits __ResolveLimits(const kjob_t *J, const knode_t *N)
{
  __Limits L;
  L.MaxJob = __HLimit(N, kptMaxJob);
  if (!__QOSIsDedicated(J)) {
    L.MaxPE = __HLimit(N, kptMaxPE);
    L.MaxProc = __HLimit(N, kptMaxProc);
  }
  L.MaxJobPerUser = __NPValue(N, &knpolicy_t::MaxJobPerUser);
  L.MaxProcPerUser = __NPValue(N, &knpolicy_t::MaxProcPerUser);
  L.MaxJobPerGroup = __NPValue(N, &knpolicy_t::MaxJobPerGroup);
  L.MaxProcPerGroup = __NPValue(N, &knpolicy_t::MaxProcPerGroup);
  return L;
}

static double __MaxPEPerJob(const knode_t *N)
{
  double V = (N->NP != nullptr) ? N->NP->MaxPEPerJob : 0.0;
  if (V <= 0.0 && KSched.DefaultN != nullptr && KSched.DefaultN->NP != nullptr)
    V = KSched.DefaultN->NP->MaxPEPerJob;
  return (V > 0.0) ? V : 0.0;
}

static int __Violates(const knode_t *N, char *EMsg, const char *Policy)
{
  KLOG(6, fSCHED, klTRACE2, "job violates %s policy on node %s\n", Policy, N->Name);
  if (EMsg != nullptr)
    snprintf(EMsg, 32, "violates %s policy", Policy);
  return FAILURE;
}

// Lowers *TC so that the tasks of JPC processors stay within Limit - Counted (+1: the job's
// own first task is already counted).
static void __Bound(int *TC, long Limit, long Counted, int JPC)
{
  if (TC == nullptr || JPC <= 0 || Limit <= 0)
    return;
  long Max = (Limit - Counted) / JPC + 1;
  if (*TC > Max)
    *TC = static_cast<int>(Max);
}

static int __LimitTests(const kjob_t *J, const knode_t *N, const __Limits &L, int *TC,
                        char *EMsg)
{
  const kreq_t *RQ = J->Req[0];
  int JPC = RQ->DRes.Procs;
  long TPE = 0;
  if (L.MaxPE > 0)
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      TPE += __KNodeGetPEPerTask(&N->CRes, &J->Req[R]->DRes);
  long TJC = 1, UJC = 1, GJC = 1;
  long TPC = JPC, UPC = JPC, GPC = JPC;
  for (const auto &E : N->JMap) {
    kjob_t *O = nullptr;
    if (KJobFindHTLookup(E.first.c_str(), &O, FALSE) == FAILURE || O == nullptr || O == J)
      continue;
    if ((O->State != kjsStarting && O->State != kjsRunning) || O->TaskMap == nullptr ||
        O->Req[0] == nullptr)
      continue;
    bool SameU = (O->Credential.U == J->Credential.U);
    bool SameG = (O->Credential.G == J->Credential.G);
    TJC++;
    if (SameU)
      UJC++;
    if (SameG)
      GJC++;
    const kcres_t *ORes = &O->Req[0]->DRes;
    for (int T = 0; O->TaskMap[T] != -1 && (O->TaskMapSize <= 0 || T < O->TaskMapSize); T++) {
      if (O->TaskMap[T] != N->Index)
        continue;
      TPC += ORes->Procs;
      if (SameU)
        UPC += ORes->Procs;
      if (SameG)
        GPC += ORes->Procs;
      if (L.MaxPE > 0)
        TPE += __KNodeGetPEPerTask(&N->CRes, ORes);
    }
  }
  if (L.MaxJob > 0 && L.MaxJob < TJC)
    return __Violates(N, EMsg, "MaxJobPerNode");
  if (L.MaxPE > 0 && L.MaxPE < TPE)
    return __Violates(N, EMsg, "MaxPEPerNode");
  double MaxPEPerJob = __MaxPEPerJob(N);
  if (MaxPEPerJob >= 1.0) {
    double PE = 0.0;
    KJobGetPE(J, nullptr, &KPar[0], &PE);
    if (MaxPEPerJob < static_cast<long>(PE))
      return __Violates(N, EMsg, "MaxPEPerJob");
  }
  if (L.MaxJobPerGroup > 0 && L.MaxJobPerGroup < GJC)
    return __Violates(N, EMsg, "MaxJobPerGroup");
  if (L.MaxJobPerUser > 0 && L.MaxJobPerUser < UJC)
    return __Violates(N, EMsg, "MaxJobPerUser");
  if (L.MaxProcPerUser > 0 && L.MaxProcPerUser < UPC)
    return __Violates(N, EMsg, "MaxProcPerUser");
  if (L.MaxProcPerGroup > 0 && L.MaxProcPerGroup < GPC)
    return __Violates(N, EMsg, "MaxProcPerGroup");
  if (L.MaxProc > 0 && L.MaxProc < TPC)
    return __Violates(N, EMsg, "MaxProc");
  __Bound(TC, L.MaxProcPerUser, UPC, JPC);
  __Bound(TC, L.MaxProcPerGroup, GPC, JPC);
  __Bound(TC, L.MaxProc, TPC, JPC);
  return SUCCESS;
}

// The processor equivalents a SINGLEJOB job may take on N, as a bound on its tasks.
static void __SingleJobCap(const kjob_t *J, const knode_t *N, int *TC)
{
  if (__QOSIsDedicated(J) || J->Req[0]->NAccessPolicy != knacSingleJob)
    return;
  double Cap = __MaxPEPerJob(N);
  if (Cap <= 0.0)
    return;
  long CapPE = (Cap > 1.0) ? static_cast<long>(Cap) : static_cast<long>(Cap * N->CRes.Procs);
  int PerTask = __KNodeGetPEPerTask(&N->CRes, &J->Req[0]->DRes);
  if (PerTask <= 0)
    return; // a task that takes no processor equivalent is not held by the cap
  long Max = CapPE / PerTask;
  if (*TC > Max)
    *TC = static_cast<int>(Max);
}

bool KNodePoliciesReadJobSize(const knode_t *N)
{
  return N != nullptr && __MaxPEPerJob(N) >= 1.0;
}

static bool __ReadsUser(KNodeAccessPolicyEnum P)
{
  return P == knacUniqueUser || P == knacSingleUser;
}

bool KNodePoliciesReadCredentials(const knode_t *N)
{
  if (N == nullptr)
    return false;
  // The user and group are read by the limit tests (only run when a limit is set) and by
  // the two access policies that compare users. The access policy a job meets is the
  // node's, the partition's or the default one, or the job's own (see KNodeGetEffNAPolicy).
  if (!__NoLimits(N))
    return true;
  const KNodeAccessPolicyEnum ParNAP =
      (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].NAccessPolicy : knacNONE;
  return __ReadsUser(N->EffNAPolicy) || __ReadsUser(N->SpecNAPolicy) || __ReadsUser(ParNAP) ||
         __ReadsUser(KSched.DefaultNAccessPolicy);
}

// KNodeCheckPolicies the full way: every step for any job and node.
static int __CheckPoliciesFull(const kjob_t *J, const knode_t *N, long StartTime, int *TC,
                               char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || N == nullptr || J->Req[0] == nullptr) {
    KLOG(3, fSCHED, klTRACE1, "parameters corrupt in %s\n", __func__);
    if (TC != nullptr)
      *TC = 0;
    return FAILURE;
  }
  // The limits hold for a start within the hour only: resolved only then.
  bool Soon = StartTime <= static_cast<long>(KSched.Time) + 3600;
  const bool NoLimits = __NoLimits(N);
  if (Soon && !NoLimits) {
    __Limits L = __ResolveLimits(J, N);
    if ((L.AnySet() || __MaxPEPerJob(N) >= 1.0) && __LimitTests(J, N, L, TC, EMsg) == FAILURE)
      return FAILURE;
  }
  if (StartTime <= static_cast<long>(KSched.Time) && N->State != knsIdle &&
      N->State != knsActive) {
    KLOG(6, fSCHED, klTRACE2, "node is in non-execution state %s\n", KNodeState[N->State]);
    if (EMsg != nullptr)
      snprintf(EMsg, 32, "node state is %s", KNodeState[N->State]);
    return FAILURE;
  }
  KNodeAccessPolicyEnum NAP = knacNONE;
  if (J->System == nullptr) {
    KNodeAccessPolicyEnum NodeNAP =
        (N->EffNAPolicy != knacNONE) ? N->EffNAPolicy : N->SpecNAPolicy;
    KNodeAccessPolicyEnum ParNAP =
        (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].NAccessPolicy : knacNONE;
    KNodeGetEffNAPolicy(N, NodeNAP, ParNAP, J->Req[0]->NAccessPolicy, &NAP);
  }
  if (KNodePolicyAllowsJAccess(N, J, StartTime, NAP, EMsg) == FAILURE)
    return FAILURE;
  if (TC == nullptr)
    return SUCCESS;
  if (NAP == knacSingleTask && *TC > 1)
    *TC = 1;
  if (!NoLimits) // no cap without a processor-equivalent limit
    __SingleJobCap(J, N, TC);
  if (*TC > 0)
    return SUCCESS;
  KLOG(6, fSCHED, klTRACE2, "inadequate tasks on node %s in %s\n", N->Name, __func__);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "inadequate tasks", 32);
  return FAILURE;
}

// -- the test by facts of the job worked out once

static bool __PoliciesShortUse = true;

void KNodeCheckPoliciesUseShort(bool Use)
{
  __PoliciesShortUse = Use;
}

void KNodeCheckPoliciesInit(const kjob_t *J, long StartTime, knodepolicyctx_t *C)
{
  *C = knodepolicyctx_t{};
  C->J = J;
  C->StartTime = StartTime;
  C->Time = KSched.Time;
  // A system job meets no access policy; a job's own policy combines with the node's: both
  // are left to the full test.
  C->Short = __PoliciesShortUse && J != nullptr && J->Req[0] != nullptr &&
             J->System == nullptr && J->Req[0]->NAccessPolicy == knacNONE;
}

int KNodeCheckPoliciesCtx(const knodepolicyctx_t &C, const knode_t *N, int *TC, char *EMsg)
{
  const long Now = KSched.Time;
  if (!C.Short || C.Time != Now || N == nullptr || !__NoLimits(N) || KLOGON(6, fSCHED))
    return __CheckPoliciesFull(C.J, N, C.StartTime, TC, EMsg);
  // The steps of the full test for a node without limits: its state for a start now, then
  // the access policy the node's, its partition's or the default one gives (the job asks
  // none), which only the user, job and task policies test further.
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (C.StartTime <= Now && N->State != knsIdle && N->State != knsActive) {
    if (EMsg != nullptr)
      snprintf(EMsg, 32, "node state is %s", KNodeState[N->State]);
    return FAILURE;
  }
  KNodeAccessPolicyEnum NAP = knacShared;
  if (N->PtIndex != KSched.SharedPtIndex) {
    NAP = (N->EffNAPolicy != knacNONE) ? N->EffNAPolicy : N->SpecNAPolicy;
    if (NAP == knacNONE)
      NAP = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].NAccessPolicy
                                                         : knacNONE;
    if (NAP == knacNONE)
      NAP = KSched.DefaultNAccessPolicy;
  }
  if ((NAP == knacUniqueUser || NAP == knacSingleUser || NAP == knacSingleJob ||
       NAP == knacSingleTask) &&
      KNodePolicyAllowsJAccess(N, C.J, C.StartTime, NAP, EMsg) == FAILURE)
    return FAILURE;
  if (TC == nullptr)
    return SUCCESS;
  if (NAP == knacSingleTask && *TC > 1)
    *TC = 1;
  if (*TC > 0)
    return SUCCESS;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "inadequate tasks", 32);
  return FAILURE;
}

int KNodeCheckPolicies(const kjob_t *J, const knode_t *N, long StartTime, int *TC, char *EMsg)
{
  // The facts of the job are few: worked out here for this node alone.
  knodepolicyctx_t C;
  KNodeCheckPoliciesInit(J, StartTime, &C);
  return KNodeCheckPoliciesCtx(C, N, TC, EMsg);
}
