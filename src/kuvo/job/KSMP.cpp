// Shared-memory (SMP) aggregates (include/KSMP.h).
#include "KSMP.h"

#include <cstdio>
#include <new>
#include <string>

#include "KCRes.h"
#include "KJobNodeMeasure.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

std::vector<ksmpnode_t *> KSMPNodes;

static bool __NodeIsUp(KNodeStateEnum S)
{
  switch (S) {
  case knsIdle: case knsBusy: case knsActive: case knsDraining:
  case knsFlush: case knsReserved: case knsUnknown: case knsUp:
    return true;
  default:
    return false;
  }
}

static const char *__FeatureName(int F)
{
  return (F >= 0 && static_cast<size_t>(F) < KFeatures.size()) ? KFeatures[F].c_str() : "";
}

ksmpnode_t *KSMPNodeCreate(const char *Name, int Feature, knode_t *N)
{
  if (Name == nullptr || Feature < -1 || N == nullptr) {
    KLOGEVENT(KWM_INCORRECT_ARG, __func__,
              (Name == nullptr) ? "ERROR: Name was NULL" : "CORRECT: Name is not NULL",
              (Feature < -1) ? "ERROR: Feature is less than -1"
                             : "CORRECT: Feature is greater than or equal to -1",
              (N == nullptr) ? "ERROR: N is NULL" : "CORRECT: N is not NULL");
    return nullptr;
  }
  ksmpnode_t *S = new (std::nothrow) ksmpnode_t{};
  if (S == nullptr)
    return nullptr;
  S->Name = Name;
  S->Feature = Feature;
  KSMPNodes.push_back(S);
  KLOG(3, fSCHED, klTRACE1, "creating new smpnode %s\n", Name);
  return S;
}

ksmpnode_t *KSMPNodeFindByFeature(int Feature, bool Quiet)
{
  if (Feature < -1) {
    if (!Quiet)
      KLOGEVENT(KWM_FEATURE_OUT_OF_RANGE);
    return nullptr;
  }
  for (ksmpnode_t *S : KSMPNodes)
    if (S->Feature == Feature)
      return S;
  if (!Quiet) {
    std::string Index = std::to_string(Feature);
    KLOGEVENT(KWM_SMPNODE_BY_FEATURE, __FeatureName(Feature), Index.c_str());
  }
  return nullptr;
}

ksmpnode_t *KSMPNodeFindByPartition(int PIndex, bool Quiet)
{
  if (PIndex < 0) {
    if (!Quiet)
      KLOGEVENT(KWM_PINDEX_OUT_OF_RANGE);
    return nullptr;
  }
  for (ksmpnode_t *S : KSMPNodes)
    if (S->PtIndex == PIndex)
      return S;
  if (!Quiet)
    KLOGEVENT(KWM_SMPNODE_BY_PARTITION, (PIndex <= KMAX_PAR) ? KPar[PIndex].Name : "");
  return nullptr;
}

ksmpnode_t *KSMPNodeFindByNode(const knode_t *N, bool CreateNode, bool Quiet)
{
  if (N == nullptr) {
    if (!Quiet)
      KLOGEVENT(KWM_NULL_NODE_POINTER);
    return nullptr;
  }
  for (int I = 0; I < KMAX_NODESET && KPar[0].NodeSetList[I] != nullptr; I++) {
    int F = KNodeFeatureGetIndex(KPar[0].NodeSetList[I], kVerify);
    if (F < 0 || bmisset(&N->FeatureBM, F) == FALSE)
      continue;
    ksmpnode_t *S = KSMPNodeFindByFeature(F, Quiet || CreateNode);
    if (S == nullptr && CreateNode)
      S = KSMPNodeCreate(KFeatures[F].c_str(), F, const_cast<knode_t *>(N));
    return S;
  }
  return nullptr;
}

int KSMPNodeUpdate(knode_t *N)
{
  if (N == nullptr) {
    KLOGEVENT(KWM_NULL_NODE_IN_UPDATE, __func__);
    return FAILURE;
  }
  if (!__NodeIsUp(N->State)) {
    KLOG(3, fSCHED, klTRACE1, "not updating smp with node %s (state: %s)\n", N->Name,
         KNodeState[N->State]);
    return FAILURE;
  }
  ksmpnode_t *S = KSMPNodeFindByNode(N, true);
  if (S == nullptr) {
    KLOGEVENT(KWM_CANNOT_FIND_NODE, N->Name);
    return FAILURE;
  }
  S->CRes.Procs += N->CRes.Procs;
  S->CRes.Mem += N->CRes.Mem;
  S->DRes.Procs += (N->DRes.Procs > 0) ? N->DRes.Procs : 0;
  S->DRes.Mem += (N->DRes.Mem > 0) ? N->DRes.Mem : 0;
  S->ARes.Procs += (N->DRes.Procs > 0) ? N->CRes.Procs - N->DRes.Procs : N->CRes.Procs;
  S->ARes.Mem += (N->DRes.Mem > 0) ? N->CRes.Mem - N->DRes.Mem : N->CRes.Mem;
  S->URes.Procs += N->CRes.Procs - N->ARes.Procs;
  S->URes.Mem += N->CRes.Mem - N->ARes.Mem;
  S->PtIndex = N->PtIndex;
  if (S->N == nullptr || S->N->CRes.Procs < N->CRes.Procs || S->N->CRes.Mem < N->CRes.Mem)
    S->N = N;
  return SUCCESS;
}

static int __JobMem(const kjob_t *J)
{
  return (J->Req[0] != nullptr) ? J->Req[0]->ReqMem : 0;
}

int KSMPNodeUpdateWithNL(const kjob_t *J, const knl_t *NL)
{
  knode_t *First = nullptr;
  if (J == nullptr || NL == nullptr || KNLGetNodeAtIndex(NL, 0, &First) == FAILURE) {
    KLOGEVENT(KWM_EMPTY_NODE_LIST);
    return FAILURE;
  }
  ksmpnode_t *S = KSMPNodeFindByNode(First, false);
  if (S == nullptr) {
    KLOGEVENT(KWM_CANNOT_FIND_NODE, First->Name);
    return FAILURE;
  }
  S->ARes.Procs -= J->TotalProcCount;
  S->ARes.Mem -= __JobMem(J);
  S->DRes.Procs += J->TotalProcCount;
  S->DRes.Mem += __JobMem(J);
  return SUCCESS;
}

int KSMPNodeResetStats(ksmpnode_t *SN)
{
  if (SN == nullptr) {
    KLOGEVENT(KWM_NULL_SMPNODE_POINTER_IN_RESET);
    return FAILURE;
  }
  SN->CRes = kcres_t{};
  SN->DRes = kcres_t{};
  SN->ARes = kcres_t{};
  SN->URes = kcres_t{};
  return SUCCESS;
}

int KSMPNodeResetAllStats()
{
  for (ksmpnode_t *S : KSMPNodes)
    if (KSMPNodeResetStats(S) == FAILURE) {
      KLOGEVENT(KWM_RESET_NODE_FAILED);
      return FAILURE;
    }
  return SUCCESS;
}

void KSMPNodeDestroyAll()
{
  for (ksmpnode_t *S : KSMPNodes)
    delete S;
  KSMPNodes.clear();
}

int KSMPJobIsFeasible(const kjob_t *J, int Feature, long Time)
{
  if (J == nullptr || Feature < 0) {
    KLOGEVENT(KWM_BAD_ARG_IN_FEASIBLE_JOB, __func__,
              (J == nullptr) ? "ERROR: Pointer to Job is NULL" : "CORRECT: Pointer to Job is valid",
              (Feature < 0) ? "ERROR: Feature is less than 0"
                            : "CORRECT : Feature is greater than or equal to 0");
    return FAILURE;
  }
  const ksmpnode_t *S = KSMPNodeFindByFeature(Feature);
  if (S == nullptr)
    return FAILURE;
  const kcres_t *R = (Time == static_cast<long>(KSched.Time)) ? &S->ARes : &S->CRes;
  bool Fits = R->Procs >= J->TotalProcCount && R->Mem >= __JobMem(J);
  KLOG(3, fSCHED, klTRACE1, Fits ? "Job (%s) is feasible on SMPNode %s\n"
                                 : "Job (%s) is not feasible on SMPNode %s\n",
       J->Name, S->Name);
  return Fits ? SUCCESS : FAILURE;
}

double KSMPNodeGetJobUse(const knode_t *N, const kjob_t *J, long StartTime)
{
  if (N == nullptr || J == nullptr)
    return -1.0;
  const ksmpnode_t *S = KSMPNodeFindByNode(N, false, true);
  if (S == nullptr)
    return -1.0;
  // Boards times the node's configured amounts: what the job holds on the aggregate.
  const long long NB = KJobGetNBCount(J, N);
  const long long JProcs = NB * N->CRes.Procs, JMem = NB * N->CRes.Mem;
  const kcres_t &R = (StartTime == static_cast<long>(KSched.Time)) ? S->ARes : S->CRes;
  const long long SProcs = (R.Procs > 0) ? R.Procs : 1, SMem = (R.Mem > 0) ? R.Mem : 1;
  const double ProcUse = static_cast<double>(JProcs) / static_cast<double>(SProcs);
  const double MemUse = static_cast<double>(JMem) / static_cast<double>(SMem);
  const double Use = (ProcUse > MemUse) ? ProcUse : MemUse;
  char UseText[32];
  snprintf(UseText, sizeof(UseText), "%.2f", Use);
  KLOG(7, fSCHED, klTRACE3, "job %s's use on %s: %s (JProcs: %lld SProcs: %lld JMem: %lld SMem: %lld)\n",
       J->Name, S->Name, UseText, JProcs, SProcs, JMem, SMem);
  return Use;
}

int __KSMPGetNodeSetListIndex(const ksmpnode_t *SN)
{
  if (SN == nullptr || SN->Name == nullptr)
    return -1;
  for (int I = 0; I < KMAX_NODESET && KPar[0].NodeSetList[I] != nullptr; I++)
    if (strcmp(KPar[0].NodeSetList[I], SN->Name) == 0)
      return I;
  return -1;
}

int KSMPJobIsWithinRLimits(const kjob_t *J, const ksmpnode_t *SN, bool Quiet)
{
  if (J == nullptr || SN == nullptr)
    return FAILURE;
  int LI = __KSMPGetNodeSetListIndex(SN);
  if (LI < 0) {
    if (!Quiet)
      KLOGEVENT(KWM_CANNOT_FIND_INDEX_IN_LIST_FOR_FEATURE, SN->Name);
    return FAILURE;
  }
  const kclass_t *C = J->Credential.C;
  if (C != nullptr && C->IgnNodeSetMaxUsage == TRUE) {
    KLOG(3, fSCHED, klTRACE1, "Job (%s) is in class %s which ignores NODESETMAXUSAGE\n", J->Name,
         C->Name);
    return SUCCESS;
  }
  double Share = KPar[0].NodeSetListMaxUsage[LI];
  if (Share <= 0.0)
    Share = KPar[0].NodeSetMaxUsage;
  if (Share <= 0.0 || bmisset(&J->Flags, kjfRsvMap))
    return SUCCESS;
  long MaxProcs = static_cast<long>(SN->CRes.Procs * Share);
  long MaxMem = static_cast<long>(SN->CRes.Mem * Share);
  if (J->TotalProcCount < MaxProcs && __JobMem(J) < MaxMem)
    return SUCCESS;
  if (!Quiet) {
    std::string S = std::to_string(Share);
    KLOG(3, fSCHED, klTRACE1, "Job (%s) not feasible on SMPNode %s due to NODESETMAXUSAGE:%s\n",
         J->Name, SN->Name, S.c_str());
  }
  return FAILURE;
}

int KSMPDiagnose(char *Buffer, int Size)
{
  if (Buffer == nullptr)
    return FAILURE;
  char *B = nullptr;
  int Space = 0;
  KUSNInit(&B, &Space, Buffer, Size);
  KUSNPrintF(&B, &Space, "smp summary\n");
  for (const ksmpnode_t *S : KSMPNodes) {
    int AP = std::min(S->ARes.Procs, S->CRes.Procs - S->DRes.Procs);
    int AM = std::min(S->ARes.Mem, S->CRes.Mem - S->DRes.Mem);
    KUSNPrintF(&B, &Space, "%-29.29s %4d:%-4d %6d:%-6d\n", S->Name, AP, S->CRes.Procs, AM,
               S->CRes.Mem);
  }
  KUSNPrintF(&B, &Space, "\n");
  return SUCCESS;
}

void KSMPPrintAll()
{
  for (const ksmpnode_t *S : KSMPNodes)
    KLOG(9, fSCHED, klDEBUG,
         "SMPNode: Name=%s Feature=%s CRes(P:%d M:%d) DRes(P:%d M:%d) ARes(P:%d M:%d) "
         "URes(P:%d M:%d)\n",
         S->Name, __FeatureName(S->Feature), S->CRes.Procs, S->CRes.Mem, S->DRes.Procs,
         S->DRes.Mem, S->ARes.Procs, S->ARes.Mem, S->URes.Procs, S->URes.Mem);
}
