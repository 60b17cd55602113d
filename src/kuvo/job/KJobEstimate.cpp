// Job priorities and estimates (include/KJobEstimate.h).
#include "KJobEstimate.h"

#include <algorithm>

#include "KAMResponse.h"
#include "KNL.h"
#include "KNLAggr.h"
#include "KNode.h"
#include "KQOSAccess.h"
#include "KUBitmap.h"
#include "KUSat.h"
#include "kuvo-global.h"

// Works out figures that scheduling and accounting use to rank and charge jobs: preemption
// priority, walltime accuracy, backfill priority, cost, node count range and the QoS a job's
// waiting time has earned. Each method reads the job together with the global tables and writes to
// the caller's pointers, except that cost and QoS go into the job itself when the caller passes
// null. Settings of partition 0 serve as the fallback for weights and as the site-wide source for
// accuracy, backfill policy and processors per node. Backfill priority is the one figure that
// builds on another method here, the accuracy estimate.
#define KJOBEST_NEVER 2140000000L // "never" in times; backfill priorities count down from it

// Weight W of partition P, or the global partition's when P leaves it unset (0 when both do).
static long __KJobEstWeight(const kpar_t *P, long KPar0Value, long Value)
{
  // A weight of 0 set on the partition is a real value and wins; only KPRIO_WEIGHT_UNSET falls
  // back to partition 0. Without a partition Value is ignored, which is why __KJobEstPSW can pass
  // 0 for it.
  if (P != nullptr && Value != KPRIO_WEIGHT_UNSET)
    return Value;
  return (KPar0Value != KPRIO_WEIGHT_UNSET) ? KPar0Value : 0;
}

static long __KJobEstPSW(const kpar_t *P, KPrioSubComponentEnum S)
{
  return __KJobEstWeight(P, KPar[0].FSC.PSW[S], (P != nullptr) ? P->FSC.PSW[S] : 0);
}

int KJobGetRunPriority(const kjob_t *J, int PIndex, long *Priority, long *UsageFactor,
                       char *Buffer)
{
  if (Priority != nullptr)
    *Priority = 0;
  if (UsageFactor != nullptr)
    *UsageFactor = 0;
  if (Buffer != nullptr)
    Buffer[0] = '\0';
  if (J == nullptr || (J->State != kjsStarting && J->State != kjsRunning))
    return FAILURE;
  // An index out of range selects partition 0, so P is not null from here on.
  const kpar_t *P = (PIndex >= 0 && PIndex < KMAX_PAR) ? &KPar[PIndex] : &KPar[0];

  // Elapsed time is set against the time still to run, not against the limit. Every step
  // saturates: large counts, walltimes and weights must not wrap round to a low priority.
  const long Remaining = KUSatAdd(J->WCLimit, -std::max(J->AWallTime, 0L));
  // With a limit of 3600 and 900 seconds used, this gives 90000 / 2700 = 33, not 25, and at half
  // the limit it reaches 100. Once the limit is used up the divisor is held at 1, so the value
  // jumps instead of dividing by zero.
  const long PercentUsed = KUSatMul(J->AWallTime, 100L) / std::max(Remaining, 1L);

  const long UCons = __KJobEstPSW(P, kpsUCons);
  const long URem = __KJobEstPSW(P, kpsURem);
  const long UPerC = __KJobEstPSW(P, kpsUPerC);
  const long UExe = __KJobEstPSW(P, kpsUExeTime);
  const long Executed = KUSatAdd(KSched.Time, -static_cast<long>(J->StartTime));

  const long PerProc =
      KUSatAdd(KUSatMul(J->AWallTime, UCons), KUSatMul(Remaining, URem));
  long Factor = KUSatMul(PercentUsed, UPerC);
  Factor = KUSatAdd(Factor, KUSatMul(static_cast<long>(J->TotalProcCount), PerProc));
  Factor = KUSatAdd(Factor, KUSatMul(UExe, Executed));
  const long UsageWeight = __KJobEstWeight(P, KPar[0].FSC.PCW[kpcUsage], P->FSC.PCW[kpcUsage]);
  const long Start = (J->PStartPriority != nullptr) ? J->PStartPriority[P->Index] : 0;

  // The factor is reported before the usage weight, the start priority and the preemption margin
  // are applied; those enter only the priority.
  if (UsageFactor != nullptr)
    *UsageFactor = Factor;
  if (Priority != nullptr)
    *Priority = KUSatAdd(KUSatAdd(KUSatMul(Factor, UsageWeight), Start),
                         static_cast<long>(KSched.PreemptPrioMargin));
  return SUCCESS;
}

int KJobGetWCAccuracy(const kjob_t *J, double *Accuracy)
{
  if (J == nullptr || Accuracy == nullptr)
    return FAILURE;
  const kgcred_t *Creds[] = {J->Credential.U, J->Credential.G, J->Credential.A};
  // The first of user, group and account with finished jobs on record decides, and their figures
  // are not mixed. JobAcc is a sum over JC jobs: 7.5 over 10 jobs gives 0.75. Without any history
  // the estimate counts as exact, 1.0.
  for (const kgcred_t *C : Creds) {
    if (C != nullptr && C->Stat.JC > 0) {
      *Accuracy = C->Stat.JobAcc / C->Stat.JC;
      return SUCCESS;
    }
  }
  if (KPar[0].S.JC > 0) {
    *Accuracy = KPar[0].S.JobAcc / KPar[0].S.JC;
    return SUCCESS;
  }
  *Accuracy = 1.0;
  return SUCCESS;
}

int KJobGetBackfillPriority(const kjob_t *J, double *Priority)
{
  if (J == nullptr || Priority == nullptr)
    return FAILURE;
  // Shorter jobs get higher values: a limit of 3600 gives 2139996400. Under the second policy an
  // accuracy of 0.5 halves the limit to 1800 and gives 2139998200. Any other policy ranks jobs
  // alike.
  switch (KPar[0].BFPriorityPolicy) {
  case kbfpDuration:
    *Priority = static_cast<double>(KJOBEST_NEVER - J->WCLimit);
    break;
  case kbfpHWDuration: {
    double Accuracy = 1.0;
    KJobGetWCAccuracy(J, &Accuracy);
    *Priority = static_cast<double>(KJOBEST_NEVER) - J->WCLimit * Accuracy;
    break;
  }
  default:
    *Priority = 1.0;
    break;
  }
  return SUCCESS;
}

int KJobGetCost(kjob_t *J, kbool_t CalculateMax, double *Cost)
{
  if (Cost != nullptr)
    *Cost = 0.0;
  if (J == nullptr)
    return FAILURE;

  double Duration = 0.0;
  // The maximum is based on the full limit, while the actual cost needs a completion time after
  // the start. A job that has not finished therefore costs 0.
  if (CalculateMax == TRUE)
    Duration = static_cast<double>(J->WCLimit);
  else if (J->CompletionTime > J->StartTime)
    Duration = static_cast<double>(J->CompletionTime - J->StartTime);

  const KAMJobChargePolicyEnum Policy =
      (KAM.isDefined() == TRUE) ? KAM.JobChargePolicy : kamjcpAll;
  // When only successful jobs are charged, an estimate of the maximum assumes that the job will
  // complete. A policy other than these two yields 0.
  const bool Charged = (Policy == kamjcpAll) ||
                       (Policy == kamjcpSuccessful &&
                        (J->State == kjsCompleted || CalculateMax == TRUE));

  double Sum = 0.0;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    // A whole-node request would otherwise be charged -1 processor a task.
    const int Procs = (RQ->DRes.Procs < 0) ? std::max(KPar[0].MaxPPN, 1) : RQ->DRes.Procs;
    const double ProcSeconds = Charged ? Duration * Procs * RQ->TaskCount : 0.0;
    double Rate = 1.0;
    // The default is set again because the failed call may have written to Rate. For example, 2
    // processors, 4 tasks, 3600 seconds and rate 1.5 add 43200.
    if (KUNLGetMinAVal(RQ->NodeList, knaChargeRate, nullptr, &Rate) == FAILURE)
      Rate = 1.0;
    Sum += Rate * ProcSeconds;
  }
  if (Cost != nullptr)
    *Cost = Sum;
  else
    J->Cost = Sum;
  return SUCCESS;
}

int KJobGetEstNC(const kjob_t *J, int *MaxNC, int *MinNC)
{
  if (MaxNC != nullptr)
    *MaxNC = 0;
  if (MinNC != nullptr)
    *MinNC = 0;
  if (J == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  auto Set = [&](int Max, int Min) {
    if (MaxNC != nullptr)
      *MaxNC = Max;
    if (MinNC != nullptr)
      *MinNC = Min;
    return SUCCESS;
  };

  // A job that holds nodes needs no estimate, so both ends of the range are the allocated count,
  // summed over its requests.
  if ((J->State == kjsStarting || J->State == kjsRunning) &&
      KNLCount(&J->Req[0]->NodeList) > 0) {
    int NC = 0;
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
      NC += KNLCount(&J->Req[R]->NodeList);
    return Set(NC, NC);
  }
  if (J->Request.NC != 0)
    return Set(J->Request.NC, J->Request.NC);

  int Max = (J->Request.TC >= 1) ? J->Request.TC : KNodeTableSize();
  int Min = 0;
  const int H = KNLCount(&J->ReqHList);
  if (H > 0) {
    // The mode tells how the host list relates to the nodes the job will get. With 8 tasks and 3
    // hosts, a subset list gives 3 to 8 nodes and a superset list 0 to 3.
    switch (J->ReqHLMode) {
    case khlmExactSet: return Set(H, H);
    case khlmSubset: Min = std::max(H, 0); break;
    case khlmSuperset:
      Max = std::min(Max, H);
      Min = 0;
      break;
    default:
      Max = H;
      Min = 0;
      break;
    }
  }

  int ReqNodes = 0;
  bool Exact = (bmisset(&J->IFlags, kjifExactTPN) == TRUE);
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    ReqNodes += (RQ->TasksPerNode < 1) ? 1 : std::min(J->Request.TC / RQ->TasksPerNode, Max);
    if (bmisset(&RQ->MppBM, kxaMPPwidth) == TRUE && bmisset(&RQ->MppBM, kxaMPPnppn) == TRUE)
      Exact = true;
  }
  if (Exact)
    return Set(ReqNodes, ReqNodes);

  Max = std::max(Max, ReqNodes);
  if (KPar[0].MaxPPN > 0)
    Min = std::max(Min, J->Request.TC / KPar[0].MaxPPN);
  // The two bounds are raised separately and can cross: 64 tasks at 16 per node need 4 nodes,
  // while a superset list of 2 hosts caps Max at 2. Ordering them here returns 4 and 2, so MaxNC
  // is not below MinNC.
  return Set(std::max(Max, Min), std::min(Max, Min));
}

// Margins of Q for a job at expansion factor XF queued QTime seconds: FALSE when Q has a
// target the job has already passed.
static bool __KJobEstQOSMargins(const kqos_t *Q, double XF, long QTime, double *XFMargin,
                                long *QTMargin)
{
  // A target of 0 means none. Such a QoS is not ruled out, but it gets a very large margin, so one
  // with a real target that is still met is preferred.
  if (Q->XFTarget > 0.0 && XF > Q->XFTarget)
    return false;
  if (Q->QTTarget > 0 && QTime > Q->QTTarget)
    return false;
  *XFMargin = (Q->XFTarget > 0.0) ? Q->XFTarget - XF : 999999.0;
  *QTMargin = (Q->QTTarget > 0) ? Q->QTTarget - QTime : KJOBEST_NEVER;
  return true;
}

int KJobGetQOSDel(kjob_t *J, kqos_t **QOS)
{
  if (QOS != nullptr)
    *QOS = nullptr;
  if (J == nullptr)
    return FAILURE;
  if (QOS == nullptr)
    J->QOSDelivered = nullptr;

  const long QTime = J->EffQueueDuration;
  const double XF = static_cast<double>(QTime + J->AWallTime) /
                    static_cast<double>((J->WCLimit != 0) ? J->WCLimit : 1);

  kqos_t *XFBest = nullptr, *QTBest = nullptr;
  double XFBestMargin = 0.0;
  long QTBestMargin = 0;
  auto Consider = [&](kqos_t *Q) {
    double XFMargin;
    long QTMargin;
    if (!__KJobEstQOSMargins(Q, XF, QTime, &XFMargin, &QTMargin))
      return;
    // The smallest margin wins, as the tightest target still met. The comparison is strict, so on
    // a tie the earlier candidate stays; the job's own QoS is offered first and keeps its place
    // when the loop meets it again.
    if (XFBest == nullptr || XFMargin < XFBestMargin) {
      XFBest = Q;
      XFBestMargin = XFMargin;
    }
    if (QTBest == nullptr || QTMargin < QTBestMargin) {
      QTBest = Q;
      QTBestMargin = QTMargin;
    }
  };

  if (J->Credential.Q != nullptr)
    Consider(J->Credential.Q);
  kbitmap_t QAL;
  KQOSGetAccess(J, nullptr, nullptr, &QAL, nullptr);
  for (int I = 1; I < KMAX_QOS && KQOS[I].Name[0] != '\0'; I++) {
    // A name starting with '\1' is skipped without ending the scan, unlike an empty one. Access is
    // checked only here: the job's own QoS was considered without it.
    if (KQOS[I].Name[0] == '\1' || bmisset(&QAL, I) == FALSE)
      continue;
    Consider(&KQOS[I]);
  }
  if (XFBest == nullptr && QTBest == nullptr)
    return FAILURE;

  kqos_t *Winner = QTBest;
  if (XFBest != nullptr) {
    // Both margins are set against what the job has used so far. With a limit of 3600 and 1800
    // seconds queued, XF is 0.5; targets of 2.0 and 7200 give 1.5 / 0.5 = 3 and 5400 / 1800 = 3,
    // and the tie goes to the expansion factor. At XF 0 the queue time decides.
    double XFRatio = (XF > 0.0) ? XFBestMargin / XF : 999999999.9;
    const long QTRatio = QTBestMargin / std::max(QTime, 1L);
    if (XFRatio < 999999999.9 && XFRatio <= static_cast<double>(QTRatio))
      Winner = XFBest;
  }
  if (Winner == nullptr)
    return FAILURE;
  if (QOS != nullptr)
    *QOS = Winner;
  else
    J->QOSDelivered = Winner;
  return SUCCESS;
}
