// A started job's presence on its nodes: job maps, usage recounts, the generic resources it
// takes (include/KJobNodes.h).
#include "KJobNodes.h"

#include <string>

#include "KCRes.h"
#include "KJobFind.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeRMReport.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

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
  return KSchedAResReported(N->Index, G) == TRUE;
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

int KJobAddToNLEach(kjob_t *J, const knl_t *NL, int AdjustGRes, kjobnlenterfn_t Enter, void *Ctx)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "KJobAddToNL(%s,%s,%d)\n", J->Name,
       (NL != nullptr) ? "NL" : "NULL", AdjustGRes);
  if (!__KJobNLIsActive(J->State))
    return SUCCESS;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValInPlace(RQ->NodeList, I, &N, &TC) && TC > 0; I++) {
      Enter(J, N, TC, Ctx);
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

bool KJobNLJobNeedsMore(const kjob_t *J, int AdjustGRes)
{
  if (J == nullptr || KLOGON(7, fSTRUCT) || !__KJobNLIsActive(J->State))
    return true;
  if (J->State == kjsSuspended)
    return false;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const ksnl_t &Per = J->Req[R]->DRes.GenericRes;
    // What __KJobNLTakeGRes does anything for.
    if (AdjustGRes == kjnlgRemove || (AdjustGRes == kjnlgDirect && Per.GetSum() != 0))
      return true;
  }
  return false;
}

bool KJobNLEntryNeedsMore(const knode_t *N)
{
  return N->AP.HLimit[kptMaxJob] > 0 || N->AP.HLimit[kptMaxProc] > 0 || N == KSched.GN;
}

int KJobAddToNL(kjob_t *J, const knl_t *NL, int AdjustGRes)
{
  // A job already present keeps its entry.
  auto Enter = [](kjob_t *EJ, knode_t *N, int TC, void *) { N->JMap.emplace(EJ->Name, TC); };
  return KJobAddToNLEach(J, NL, AdjustGRes, Enter, nullptr);
}

int KJobRemoveFromNL(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "KJobRemoveFromNL(%s)\n", J->Name);
  const std::string Key = J->Name; // the maps' key, made once for all the job's nodes
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const knl_t *NL = &J->Req[R]->NodeList;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++) {
      if (N->JMap.erase(Key) == 0)
        continue;
      if (N->AP.Usage[kptMaxJob] > 0) // an unsigned count never wraps below 0
        N->AP.Usage[kptMaxJob]--;
      if (KSched.Shutdown == FALSE && KNodeSetEffNAPolicyFn != nullptr)
        KNodeSetEffNAPolicyFn(N);
    }
  }
  return SUCCESS;
}
