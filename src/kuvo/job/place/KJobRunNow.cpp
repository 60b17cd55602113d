// Immediate starts: forced and run-now (include/KJobRunNow.h).
#include "KJobRunNow.h"

#include <memory>

#include "KJob.h"
#include "KJobSelectKNL.h"
#include "KJobUpdate.h"
#include "KLog.h"
#include "KNL.h"
#include "KReqFNL.h"
#include "KJobAllocKNL.h"
#include "KJobStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-global.h"

#define KJRN_MAX_SHAPE 7            // alternative shapes a run-now start tries
#define KJRN_HORIZON 2140000000L    // feasibility is judged without an end in time

static int __KJRNSelect(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                        kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq,
                        char *EMsg, int *SC)
{
  return KJobSelectKNL(J, P, FNL, AMNL, NodeMap, SAllowPreemption, AllowCancel, PIsReq, EMsg,
                       SC);
}

static int __KJRNAlloc(kjob_t *J, knl_t *SFMNL, kmap_t *NodeMap, knl_t *AMNL,
                       KNodeAllocPolicyEnum NAPolicy, unsigned long StartTime, int *SC,
                       char *EMsg)
{
  return KJobAllocKNL(J, SFMNL, NodeMap, AMNL, NAPolicy, static_cast<long>(StartTime), SC, EMsg);
}

static int __KJRNStart(kjob_t *J, char *SEMsg, int *SSC, const char *Msg)
{
  return KJobStart(J, SEMsg, SSC, Msg);
}

static const kjobrunnowcalls_t __KJRNDefaults{__KJRNSelect, __KJRNAlloc, __KJRNStart};
static kjobrunnowcalls_t __KJRNCalls = __KJRNDefaults; // written at start-up and in tests only

// The walltime and task counts a job had before any shape was tried.
struct KJRNShape {
  long WCLimit = 0;
  int RequestTC = 0;
  int MinTC[KMAX_REQ_PER_JOB] = {};
  int TC[KMAX_REQ_PER_JOB] = {};
};

static void __KJRNSave(const kjob_t *J, KJRNShape *S)
{
  S->WCLimit = J->SpecWCLimit[0];
  S->RequestTC = J->Request.TC;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    S->MinTC[I] = J->Req[I]->TaskRequestList[0];
    S->TC[I] = J->Req[I]->TaskCount;
  }
}

static void __KJRNRestore(kjob_t *J, const KJRNShape *S)
{
  J->SpecWCLimit[0] = S->WCLimit;
  J->Request.TC = S->RequestTC;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    J->Req[I]->TaskRequestList[0] = S->MinTC[I];
    J->Req[I]->TaskCount = S->TC[I];
  }
  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
}

// Makes shape SIndex the job's active shape and recomputes what follows from it.
static void __KJRNApply(kjob_t *J, int SIndex)
{
  J->SpecWCLimit[0] = J->SpecWCLimit[SIndex];
  int Sum = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    RQ->TaskRequestList[0] = RQ->TaskRequestList[SIndex];
    RQ->TaskCount = RQ->TaskRequestList[SIndex];
    Sum += RQ->TaskCount;
  }
  J->Request.TC = Sum;
  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
}

// Whether a run-now start of J may look at partition P at all.
static bool __KJRNUsesPar(const kjob_t *J, const kpar_t *P)
{
  if (P->ConfigNodes == 0)
    return false;
  if (!bmisset(&J->CurrentPAL, P->Index))
    return false;
  // A peer scheduler's partition is ours to fill only when that peer works for us.
  if (P->RM != nullptr && P->RM->Type == krmtKuvo && !bmisset(&P->RM->Flags, krmfSlavePeer))
    return false;
  return true;
}

// Tries J's shapes in P. SUCCESS with the last shape that fitted in *BestSIndex and its node
// selection in Best and BestMap; J is back in shape 0 either way.
static int __KJRNFindShape(kjob_t *J, kpar_t *P, const KJRNShape *Orig, knl_t *Best,
                           kmap_t *BestMap, int *BestSIndex)
{
  const bool NoRes = bmisset(&J->Flags, kjfNoResources);
  *BestSIndex = NoRes ? 1 : -1;
  bool Fitted = false;
  knl_t Try[KMAX_NL_PER_JOB];
  // Selection fills one node map per requirement.
  std::unique_ptr<kmap_t[]> TryMap = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
  for (int S = 1; S <= KJRN_MAX_SHAPE; S++) {
    if (NoRes ? (S > 1) : (J->Req[0]->TaskRequestList[S] <= 0))
      break;
    __KJRNApply(J, S);
    KLOG(7, fSCHED, klTRACE1, "checking job %s(%d)  state: %s (ex: %s)\n", J->Name, S,
         KJobState[J->State], KJobState[J->EState]);
    KNLMultiClear(Try);
    for (int M = 0; M < KMAX_REQ_PER_JOB; M++)
      TryMap[M].Init();
    // A selection that fails may leave partial lists: only a full one replaces the best.
    if (__KJRNCalls.SelectKNL(J, P, nullptr, Try, TryMap.get(), TRUE, FALSE, nullptr, nullptr,
                              nullptr) == FAILURE &&
        __KJRNCalls.SelectKNL(J, P, nullptr, Try, TryMap.get(), TRUE, TRUE, nullptr, nullptr,
                              nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE1, "cannot locate %d tasks for job '%s' in partition %s\n",
           J->Request.TC, J->Name, P->Name);
      continue;
    }
    KNLMultiCopy(Best, Try);
    for (int M = 0; M < KMAX_REQ_PER_JOB; M++)
      BestMap[M].Copy(TryMap[M]);
    *BestSIndex = S;
    Fitted = true;
  }
  __KJRNRestore(J, Orig);
  return Fitted ? SUCCESS : FAILURE;
}

void KJobRunNowSetCalls(const kjobrunnowcalls_t *C)
{
  __KJRNCalls = __KJRNDefaults;
  if (C == nullptr)
    return;
  if (C->SelectKNL != nullptr)
    __KJRNCalls.SelectKNL = C->SelectKNL;
  if (C->AllocKNL != nullptr)
    __KJRNCalls.AllocKNL = C->AllocKNL;
  if (C->Start != nullptr)
    __KJRNCalls.Start = C->Start;
}

int KJobForceStart(kjob_t *J)
{
  if (J == nullptr || KNLIsEmpty(&J->ReqHList) == TRUE || J->Req[0] == nullptr ||
      J->Req[1] != nullptr)
    return FAILURE;
  J->Req[0]->NodeList.Copy(J->ReqHList);
  if (__KJRNCalls.Start(J, nullptr, nullptr, "force run job started") == FAILURE) {
    KLOG(3, fSCHED, klINFO, "cannot force start job %s on its requested hosts\n", J->Name);
    return FAILURE;
  }
  if (bmisset(&J->Flags, kjfVMTracking) &&
      KUHTGet(&J->Variables, "EVMID", nullptr, nullptr) == SUCCESS)
    bmunset(&J->IFlags, kjifHostList);
  return SUCCESS;
}

int KJobRunNow(kjob_t *J)
{
  if (J == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  const bool CoAlloc = bmisset(&J->Flags, kjfCoAlloc);
  KJRNShape Orig;
  __KJRNSave(J, &Orig);
  knl_t Best[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t[]> BestMap = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
  for (int PI = 0; PI < KMAX_PAR; PI++) {
    kpar_t *P = &KPar[PI];
    if (P->Name[0] == '\1')
      continue;
    if (P->Name[0] == '\0')
      break;
    if (CoAlloc && PI > 0)
      break;
    if (!CoAlloc && PI == 0)
      continue;
    if (!CoAlloc && PI == KSched.SharedPtIndex && J->Req[0]->DRes.Procs != 0)
      continue;
    if (!__KJRNUsesPar(J, P))
      continue;
    KStat.EvalJC++;
    knl_t FNL;
    if (KReqGetFNL(J, J->Req[0], P, nullptr, &FNL, nullptr, nullptr, KJRN_HORIZON, nullptr,
                   nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE1,
           "cannot locate adequate feasible tasks for job %s:%d in partition %s\n", J->Name,
           J->Req[0]->Index, P->Name);
      continue;
    }
    const KNodeAllocPolicyEnum Policy =
        (J->Req[0]->NAllocPolicy != knalNONE) ? J->Req[0]->NAllocPolicy : P->NAllocPolicy;
    int BestSIndex = -1;
    KNLMultiClear(Best);
    for (int M = 0; M < KMAX_REQ_PER_JOB; M++)
      BestMap[M].Init();
    if (__KJRNFindShape(J, P, &Orig, Best, BestMap.get(), &BestSIndex) == FAILURE)
      continue;
    __KJRNApply(J, BestSIndex);
    int SC = 0;
    if (__KJRNCalls.AllocKNL(J, Best, BestMap.get(), nullptr, Policy,
                             static_cast<unsigned long>(KSched.Time), &SC,
                             nullptr) == SUCCESS &&
        __KJRNCalls.Start(J, nullptr, nullptr, "run-now job started") == SUCCESS)
      return SUCCESS;
    KLOG(3, fSCHED, klINFO, "cannot start run-now job %s in shape %d in partition %s\n",
         J->Name, BestSIndex, P->Name);
    // The next partition judges the job in the shape it came with.
    __KJRNRestore(J, &Orig);
  }
  return FAILURE;
}
