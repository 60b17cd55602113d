// Job resource usage and periodic charges (include/KJobUsage.h).
#include "KJobUsage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "KAMResponse.h"
#include "KCRes.h"
#include "KGMetric.h"
#include "KJobAMRegister.h"
#include "KJobCancel.h"
#include "KJobFind.h"
#include "KJobReq.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeXLoad.h"
#include "KReq.h"
#include "KS3.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define KJOBUSE_NEVER 2140000000L

// Books TC tasks of RQ (job J) onto the dedicated resources of node N.
static void __KJobUseBook(const kjob_t *J, const kreq_t *RQ, knode_t *N, int TC)
{
  if (bmisset(&J->Flags, kjfMeta) == TRUE)
    return;
  if (KVMDirJobIsVMMigrate(J) == TRUE) {
    kvm_t *V = nullptr;
    if (J->System != nullptr && KVMDirFind(J->System->VM.c_str(), &V) == SUCCESS && V != nullptr)
      KCResAdd(&N->DRes, &N->CRes, &V->CRes, 1, TRUE);
    return;
  }
  if (KJobWantsSharedMem(J) == TRUE) {
    if (RQ->NAccessPolicy == knacSingleJob) {
      KCResAdd(&N->DRes, &N->CRes, &N->CRes, 1, TRUE);
      return;
    }
    if (RQ->TaskCount == 0) {
      KLOG(1, fSTRUCT, klALERT, "unexpected req taskcount of 0.\n");
      return;
    }
    kcres_t Per = RQ->DRes;
    Per.Mem = RQ->ReqMem / RQ->TaskCount;
    KCResAdd(&N->DRes, &N->CRes, &Per, TC, TRUE);
    return;
  }
  const bool Shared = RQ->NAccessPolicy != knacSingleJob && RQ->NAccessPolicy != knacSingleTask;
  const bool Peer = N->RM != nullptr && N->RM->Type == krmtKuvo;
  if ((Peer || Shared) && J->NewTaskDefinition == TRUE) {
    kcres_t Per;
    KCResAdjustForNUMA(&Per, &RQ->DRes, N, RQ);
    KCResAdd(&N->DRes, &N->CRes, &Per, TC, TRUE);
    return;
  }
  KCResAdd(&N->DRes, &N->CRes, &RQ->DRes, TC, TRUE);
}

// Rolls the generic metrics of RQ's NC nodes, summed into RQ->XURes in this call (Touched
// marks the metrics that any node reported), into per-node averages and statistics.
static void __KJobUseRollUp(kreq_t *RQ, int NC, const std::vector<unsigned char> &Touched)
{
  if (RQ->XURes == nullptr || RQ->XURes->GMetric == nullptr || NC <= 0)
    return;
  const long Interval = KSched.Interval;
  for (size_t G = 1; G < Touched.size(); G++) {
    kgmetric_t *M = KGMetricSlot(RQ->XURes->GMetric, G);
    if (Touched[G] == 0 || M == nullptr || M->IntervalLoad == KGMETRIC_UNSET)
      continue;
    const double NodeLoad = M->IntervalLoad / NC;
    if (NodeLoad != M->IntervalLoad) {
      M->IntervalLoad = NodeLoad;
      M->SampleCount++;
    }
    if (NodeLoad > 0.0) {
      if (M->Min <= 0.0 || NodeLoad < M->Min)
        M->Min = NodeLoad;
      if (NodeLoad > M->Max)
        M->Max = NodeLoad;
    }
    M->Avg += Interval * M->IntervalLoad / NC;
    M->TotalInterval += Interval;
    M->TotalLoad += (Interval / 100) * NodeLoad;
    M->IntervalLoad = NodeLoad;
  }
}

int KJobUpdateResourceUsage(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  double LoadSum = 0.0;
  const int GSize = std::max(KGMetric.Size, 1);
  // Kept between calls: every active job's report comes here at each poll, and a fresh
  // vector for each would allocate and free once per job and poll.
  static thread_local std::vector<unsigned char> Touched;

  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    Touched.assign(GSize, 0);
    int NC = 0;
    for (int I = 0;; I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == FAILURE || N == nullptr)
        break;
      NC++;
      const int PPT = (RQ->DRes.Procs < 0) ? N->CRes.Procs : RQ->DRes.Procs;
      N->TaskCount += TC;
      N->EProcCount += TC * PPT;
      LoadSum += N->Load;

      if (KSched.AdjustUtlRes == TRUE && RQ->URes != nullptr && N->RM != nullptr &&
          N->RM->Type == krmtPBS)
        N->ARes.Swap = std::max(0, N->ARes.Swap - RQ->URes->Swap);

      __KJobUseBook(J, RQ, N, TC);

      if (N->XLoad == nullptr || N->XLoad->GMetric == nullptr)
        continue;
      if (KReqInitXLoad(RQ) == FAILURE)
        continue;
      for (int G = 1; G < GSize; G++) {
        const kgmetric_t *NM = KGMetricSlot(N->XLoad->GMetric, G);
        kgmetric_t *RM = KGMetricSlot(RQ->XURes->GMetric, G);
        if (NM == nullptr || RM == nullptr || NM->IntervalLoad == KGMETRIC_UNSET)
          continue;
        // Summed afresh each call: the first node of this call replaces the last average.
        if (Touched[G] == 0 || RM->IntervalLoad == KGMETRIC_UNSET)
          RM->IntervalLoad = 0.0;
        Touched[G] = 1;
        RM->IntervalLoad += NM->IntervalLoad;
      }
    }
    __KJobUseRollUp(RQ, NC, Touched);
  }

  if (KSched.ExtendedJobTracking == TRUE)
    KJobIncrExtLoad(J, KSched.CPUGMetricIndex, LoadSum);
  return SUCCESS;
}

int KJobIncrExtLoad(kjob_t *J, int GIndex, double Amount)
{
  if (J == nullptr || GIndex <= 0 || GIndex >= KGMetric.Size)
    return FAILURE;
  if (J->ExtLoad == nullptr) {
    J->ExtLoad = new (std::nothrow) kxload_t{};
    if (J->ExtLoad == nullptr)
      return FAILURE;
  }
  if (KGMetricCreate(&J->ExtLoad->GMetric) == FAILURE)
    return FAILURE;
  kgmetric_t *M = KGMetricSlot(J->ExtLoad->GMetric, GIndex);
  if (M == nullptr)
    return FAILURE;
  M->Total += Amount;
  if (M->Max == 0.0 || M->Max < Amount)
    M->Max = Amount;
  if (M->Min == 0.0 || M->Min > Amount)
    M->Min = Amount;
  M->SampleCount++;
  return SUCCESS;
}

// -- periodic charges

// Applies the accounting manager's failure action FA to J after a refused lien.
static void __KJobUseApplyFailure(kjob_t *J, KAMJFActionEnum FA, KS3CodeDecadeEnum Code,
                                  const char *Msg)
{
  if (bmisset(&J->IFlags, kjifRunAlways) == TRUE || bmisset(&J->IFlags, kjifRunNow) == TRUE)
    return;
  KLOG(3, fAM, klTRACE1, "Applying AM failure action: %s\n",
       (FA > kamjfaNONE && FA < kamjfaLAST) ? KAMJFActionType[FA] : "NONE");
  const KHoldReasonEnum Reason = (Code == ks3cNoFunds)         ? khrNoFunds
                                 : (Code == ks3cBusinessLogic) ? khrAMReject
                                                               : khrAMFailure;
  switch (FA) {
  case kamjfaDefer: KJobSetHold(J, khDefer, KSched.DeferTime, Reason, Msg); break;
  case kamjfaHold: KJobSetHold(J, khSystem, KJOBUSE_NEVER, Reason, Msg); break;
  case kamjfaCancel: KJobCancel(J, Msg, FALSE, nullptr, nullptr); break;
  default: break;
  }
}

// TRUE when J is due for a charge: its flush period since the start, counted from the last
// charge, has run out.
static bool __KJobUseIsDue(const kjob_t *J, long Period)
{
  const long Start = static_cast<long>(J->StartTime);
  const long Elapsed = (J->LastChargeTime > Start) ? J->LastChargeTime - Start : 0;
  const long Due = Start + Period * (Elapsed / Period + 1);
  return KSched.Time > Due;
}

static void __KJobUseCharge(kjob_t *J)
{
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum Code = ks3cNONE;
  char Msg[KMAX_LINE] = "";
  if (KAMRegisterAction(J, kxoJob, kamactUpdate, true, nullptr, nullptr, &FA, Msg, &Code) ==
      FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "update", J->Name, KS3DecadeName(Code), Msg);
    return;
  }
  const kcred_t &C = J->Credential;
  if (KAM.FallbackQOS[0] != '\0' && C.Q != nullptr && strcmp(C.Q->Name, KAM.FallbackQOS) == 0)
    return;
  if (KAM.FallbackAccount[0] != '\0' && C.A != nullptr &&
      strcmp(C.A->Name, KAM.FallbackAccount) == 0)
    return;

  FA = kamjfaNONE;
  Code = ks3cNONE;
  Msg[0] = '\0';
  if (KAMRegisterAction(J, kxoJob, kamactContinue, false, nullptr, nullptr, &FA, Msg, &Code) ==
      SUCCESS)
    return;
  KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "resume", J->Name, KS3DecadeName(Code), Msg);
  __KJobUseApplyFailure(J, FA, Code, Msg);
}

int KJobDoPeriodicCharges()
{
  KLOG(3, fAM, klTRACE1, "%s()\n", __func__);
  if (KAM.isDefined() == FALSE || KAM.FlushPeriod < 1 || KAM.FlushPeriod >= KJOBUSE_NEVER)
    return SUCCESS;
  if (KAM.JobChargePolicy == kamjcpSuccessful) {
    KLOGEVENT(KWM_INCOMPATIBLE_CHARGE_POLICY, KAMJobChargePolicy[KAM.JobChargePolicy]);
    return SUCCESS;
  }
  // Charges may cancel jobs: collect first, then charge, so the table is not walked while
  // it changes.
  std::vector<kjob_t *> Due;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;) {
    if (KJobPtrIsValid(J) == TRUE && (J->State == kjsStarting || J->State == kjsRunning) &&
        __KJobUseIsDue(J, KAM.FlushPeriod))
      Due.push_back(J);
  }
  for (kjob_t *J : Due)
    __KJobUseCharge(J);
  return SUCCESS;
}
