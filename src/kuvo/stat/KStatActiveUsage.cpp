// Active job usage: the per-entry slice of a running job (include/KStatActiveUsage.h).
#include "KStatActiveUsage.h"

#include <algorithm>
#include <string>

#include "KGMetric.h"
#include "KJobPE.h"
#include "KLog.h"
#include "KNL.h"
#include "KPolicy.h"
#include "KReq.h"
#include "KStatJobUsage.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-global.h"

// Slots of one requirement's charge: statistics records with, beside each, the fairshare
// record charged with it (null for none). At most 32.
struct KStatActiveSlots {
  kust_t *S[32] = {};
  kfs_t *F[32] = {};
  int N = 0;

  void Add(kust_t *Stat, kfs_t *FS = nullptr)
  {
    if (Stat != nullptr && N < 32) {
      S[N] = Stat;
      F[N] = FS;
      N++;
    }
  }
  // Stat with FS, then Stat's current interval without one.
  void AddWithInterval(kust_t *Stat, kfs_t *FS)
  {
    if (Stat == nullptr)
      return;
    Add(Stat, FS);
    Add(KStatCurrentInterval(Stat));
  }
};

// Re-adds J as one active job to the active-policy usage of its credentials.
static void __KStatActivePolicyAdd(const kjob_t *J)
{
  KPolicyAdjustUsage(J, nullptr, nullptr, klActive, nullptr, kxoALL, 1, nullptr, nullptr);
}

// Figures of one requirement's slice.
struct KStatActiveCharge {
  double D = 0, U = 0, MD = 0, MU = 0, EL = 0;
  int NC = 0;
};

// D, U, MD, MU, EL and NC of RQ over slice Dt; SW and PW grow by the speed-weighted task
// counts of its nodes. Updates the highest utilisation seen (MURes).
static KStatActiveCharge __KStatActiveReqCharge(const kjob_t *J, kreq_t *RQ, int PCr, double Dt,
                                                double *SW, double *PW)
{
  KStatActiveCharge C;
  const bool NodeSeconds = bmisset(&KSched.Flags, kschedfNodeAllocMaxPS) == TRUE &&
                           RQ->NAccessPolicy == knacSingleJob;
  C.D = Dt * (NodeSeconds ? RQ->NodeCount : PCr);
  double UCpu = 0, ULoad = 0;
  const bool HasUsage = RQ->URes != nullptr && RQ->MURes != nullptr;

  for (int I = 0;; I++) {
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(&RQ->NodeList, I, &N, &TC) == FAILURE || N == nullptr || TC == 0)
      break;
    C.NC++;
    const double T = Dt * TC;
    C.MD += RQ->DRes.Mem * T;
    *SW += (N->Speed > 0.0) ? TC * N->Speed : TC;
    *PW += (N->ProcSpeed > 0) ? static_cast<double>(TC) * N->ProcSpeed : TC;
    if (NodeSeconds) {
      if (N->CRes.Procs > 0 && RQ->NodeCount > 0) {
        const double UProcs = (RQ->URes != nullptr) ? RQ->URes->Procs : 0;
        UCpu += UProcs * Dt / (static_cast<double>(RQ->NodeCount) * 100.0 * N->CRes.Procs);
      }
      if (N->CRes.Procs > 0)
        ULoad += Dt * N->Load / N->CRes.Procs;
    } else if (HasUsage && RQ->URes->Procs > 0) {
      C.U += RQ->URes->Procs * T / 100.0;
      RQ->MURes->Procs = std::max(RQ->MURes->Procs, RQ->URes->Procs);
    }
    if (N->TTL != 0)
      C.EL += RQ->DRes.Procs * T;
    else
      C.U += (N->Load >= 1.0) ? Dt : N->Load * Dt;
  }

  if (NodeSeconds) {
    KLOG(7, fSTAT, klTRACE1, "INFO:     psutilized_cpu = %s, psutilized_load = %s\n",
         std::to_string(UCpu).c_str(), std::to_string(ULoad).c_str());
    C.U = (ULoad > 10.0 * UCpu) ? ULoad : UCpu;
  }

  if (HasUsage && RQ->URes->Mem > 0) {
    C.MU = static_cast<double>(RQ->URes->Mem) * Dt;
    RQ->MURes->Mem = std::max(RQ->MURes->Mem, RQ->URes->Mem);
  }
  if (HasUsage && RQ->URes->Swap > 0)
    RQ->MURes->Swap = std::max(RQ->MURes->Swap, RQ->URes->Swap);
  if (HasUsage && RQ->URes->Disk > 0)
    RQ->MURes->Disk = std::max(RQ->MURes->Disk, RQ->URes->Disk);

  if (C.D == 0.0) {
    char Since[32] = "";
    KULToTString(KSched.Time - static_cast<long>(J->StartTime), Since);
    KLOG(1, fSTAT, klALERT, "job %s active for %s has no dedicated time on %d nodes\n", J->Name,
         Since, C.NC);
  } else {
    KLOG(7, fSTAT, klTRACE1,
         "job '%s'  nodes: %d  PSDedicated: %f  PSUtilized: %f  (efficiency: %f)\n", J->Name,
         C.NC, C.D, C.U, C.U / C.D);
  }
  return C;
}

// Adds C to J's own four totals.
static void __KStatActiveJobTotals(kjob_t *J, const KStatActiveCharge &C, int PCr)
{
  if (bmisset(&KSched.Flags, kschedfUseRMCompletedJobStats) == TRUE) {
    KLOG(7, fSTAT, klTRACE1,
         "job '%s' using cputime efficiency  PSDedicated: %f  PSUtilized: %f  (efficiency: %f)\n",
         J->Name, J->PSDedicated, J->PSUtilized,
         (J->PSDedicated > 0.0) ? J->PSUtilized / J->PSDedicated : 0.0);
    const unsigned long RMW = J->Req[0]->RMWTime;
    if (RMW != 0)
      J->PSDedicated = static_cast<double>(RMW) * PCr;
    else
      J->PSDedicated += C.D;
    if (J->CPUTime > 0)
      J->PSUtilized = J->CPUTime;
    else
      J->PSUtilized += C.U;
  } else {
    J->PSDedicated += C.D;
    J->PSUtilized += C.U;
  }
  J->MSUtilized += C.MU;
  J->MSDedicated += C.MD;
}

// The slots of requirement RQ (partition Pr): matrix, partitions, credentials, tree path,
// templates.
static void __KStatActiveBuildSlots(kjob_t *J, const kreq_t *RQ, kpar_t *Pr,
                                    KStatActiveSlots &L)
{
  const long Now = KSched.Time;
  int T, P;
  KStatJobMatrixIndex(J->WCLimit, static_cast<long>(RQ->TaskCount) * RQ->DRes.Procs, true, &T,
                      &P);
  L.Add(&KStat.Grid[T][P]);
  L.Add(&KStat.RTotal[P]);
  L.Add(&KStat.CTotal[T]);

  kpar_t &G = KPar[0];
  L.Add(&G.S, (G.FSC.TargetIsAbsolute == TRUE) ? nullptr : &G.F);
  L.Add(KStatCurrentInterval(&G.S));
  if (Pr != &G)
    L.Add(&Pr->S, &Pr->F);

  kcred_t &C = J->Credential;
  if (C.U != nullptr) {
    C.U->MTime = Now;
    L.AddWithInterval(&C.U->Stat, &C.U->F);
  }
  if (C.G != nullptr) {
    C.G->MTime = Now;
    L.AddWithInterval(&C.G->Stat, &C.G->F);
  }
  if (C.A != nullptr) {
    C.A->MTime = Now;
    L.AddWithInterval(&C.A->Stat, &C.A->F);
  }
  if (C.Q != nullptr) {
    C.Q->MTime = Now;
    L.AddWithInterval(&C.Q->Stat, &C.Q->F);
  }
  if (C.C != nullptr) {
    C.C->MTime = Now;
    L.AddWithInterval(&C.C->Stat, &C.C->F);
  }

  if (J->FairShareTree != nullptr) {
    const int PI = J->Req[0]->PtIndex;
    kxml_t *E = (PI > 0 && PI < KMAX_PAR && J->FairShareTree[PI] != nullptr)
                    ? J->FairShareTree[PI]
                    : J->FairShareTree[0];
    // Held to a tree's worst depth so a damaged parent chain cannot loop.
    for (int Steps = 0; E != nullptr && E->TData != nullptr && Steps < 1024;
         E = E->TData->Parent, Steps++)
      L.Add(E->TData->S, E->TData->F);
  }

  ktjobstat_t *TJS[32];
  const int NT = KStatJobTemplates(J, TJS, 32);
  for (int I = 0; I < NT && L.N < 31; I++)
    L.AddWithInterval(&TJS[I]->S, &TJS[I]->F);
}

// The fairshare charge of one requirement by the global fairshare policy.
static double __KStatActiveFSCharge(const kjob_t *J, const kpar_t *Pr, const KStatActiveCharge &C,
                                    double E, double SW, double PW, int PCr)
{
  double FS;
  switch (KPar[0].FSC.FSPolicy) {
  case kfspDPES: FS = E; break;
  case kfspUPS: FS = C.U; break;
  case kfspDSPES: FS = (SW > 0.0 && PCr > 0) ? E * SW / PCr : E; break;
  case kfspDPPS: FS = (PW > 0.0 && PCr > 0) ? PW * E / PCr : E; break;
  default: FS = C.D; break;
  }
  if (J->Credential.Q != nullptr && J->Credential.Q->FSScalingFactor != 0.0)
    FS *= J->Credential.Q->FSScalingFactor;
  return FS * Pr->FSScalingFactor;
}

// Charges J's slice up to Now. A report (Report true) is one entry of the job into the active
// table: the slice is at most one interval and the sums taken once per report (active jobs,
// processor and node counts, metric loads, active-policy usage) count it. Otherwise only the
// time-weighted figures are charged, for a stretch the job was known to run.
static int __KStatChargeSlice(kjob_t *J, long Now, kbool_t JobOnly, bool Report)
{
  if (J == nullptr)
    return FAILURE;
  if (J->TotalProcCount == 0) {
    if (Report)
      __KStatActivePolicyAdd(J);
    KLOG(3, fSTAT, klWARNING, "no tasks associated with job '%s' (no statistics available)\n",
         J->Name);
    return FAILURE;
  }

  const bool IsTemplate = bmisset(&J->IFlags, kjifIsTemplate) == TRUE;
  if (!IsTemplate && Report)
    KStat.ActiveJobs++;

  // The slice starts where the last one ended, so a job entered twice pays each second once.
  const long Since = std::max(static_cast<long>(J->StartTime), J->UsageChargeTime);
  double Dt = static_cast<double>(Now - Since);
  if (Report)
    Dt = std::min(Dt, KSched.Interval / 100.0);
  if (KSched.Mode == ksmSim && KSched.TimeRatio > 0.0)
    Dt *= KSched.TimeRatio;
  if (Dt <= 0.0) {
    if (Report)
      __KStatActivePolicyAdd(J);
    return SUCCESS;
  }
  J->UsageChargeTime = Now;

  double PE = 0.0;
  KJobGetPE(J, nullptr, &KPar[0], &PE);
  const kreq_t *R0 = J->Req[0];
  double E = ((R0 != nullptr && R0->NAccessPolicy == knacSingleJob &&
               bmisset(&KSched.Flags, kschedfNodeAllocMaxPS) == TRUE)
                  ? J->Request.NC
                  : PE) *
             Dt;
  double SW = 0, PW = 0;
  const bool ChargeFS =
      !IsTemplate && (J->DestinationRM == nullptr || J->DestinationRM->State == krmsActive);

  for (int RI = 0; RI < KMAX_REQ_PER_JOB && J->Req[RI] != nullptr; RI++) {
    kreq_t *RQ = J->Req[RI];
    const int PCr = KReqGetPC(J, RQ);
    kpar_t *Pr = (RQ->PtIndex > 0 && RQ->PtIndex < KMAX_PAR) ? &KPar[RQ->PtIndex] : &KPar[0];

    // Nothing is charged in the second the job started or its record was made.
    KStatActiveCharge C;
    if (static_cast<long>(J->StartTime) != Now && J->CTime != Now)
      C = __KStatActiveReqCharge(J, RQ, PCr, Dt, &SW, &PW);

    if (J->PSDedicated < 0.0 || C.D < 0.0)
      KLOG(3, fSTAT, klWARNING, "JPSD: %f  PSD: %f\n", J->PSDedicated, C.D);
    __KStatActiveJobTotals(J, C, PCr);
    if (JobOnly == TRUE)
      continue;

    KStatActiveSlots L;
    __KStatActiveBuildSlots(J, RQ, Pr, L);
    // The processor-equivalent part is job-wide: it goes to the first requirement's records.
    const double FS = __KStatActiveFSCharge(J, Pr, C, E, SW, PW, PCr);
    E = 0.0;

    KStatLogMissingCreds(J);

    const bool Elastic = bmisset(&KSched.Flags, kschedfEnableDynamicNodes) == TRUE;
    for (int I = 0; I < L.N; I++) {
      kust_t *S = L.S[I];
      S->InitXLoad();
      S->PSDedicated += C.D;
      S->PSUtilized += C.U;
      S->MSDedicated += C.MD;
      S->MSUtilized += C.MU;
      if (Report) {
        S->ActivePC += PCr;
        S->ActiveNC += C.NC;
      }
      if (Elastic && S != &KPar[0].S) {
        S->DailyElasticProcSeconds += C.EL;
        S->MonthlyElasticProcSeconds += C.EL;
        S->QuarterlyElasticProcSeconds += C.EL;
        S->YearlyElasticProcSeconds += C.EL;
      }
      if (Report && RQ->XURes != nullptr && RQ->XURes->GMetric != nullptr && S->StatXLoad != nullptr) {
        // The record's array has the statistics size of the metric table, the
        // requirement's the registry size: only slots both hold are read.
        const int XN = (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
        for (int Gi = 1; Gi < std::min(KGMetric.Size, XN); Gi++) {
          const kgmetric_t *M = KGMetricSlot(RQ->XURes->GMetric, Gi);
          if (M == nullptr || M->IntervalLoad == KGMETRIC_UNSET)
            continue;
          const bool PerNode =
              KGMetric.GMetricIsCummulative != nullptr && KGMetric.GMetricIsCummulative[Gi] == 1;
          S->StatXLoad[Gi] += PerNode ? M->IntervalLoad * J->Alloc.NC : M->IntervalLoad;
        }
      }
      if (L.F[I] != nullptr && ChargeFS)
        L.F[I]->FSUsage[0] += FS;
    }
  }

  if (Report && JobOnly != TRUE)
    __KStatActivePolicyAdd(J); // one active job, however many requirements it has
  return SUCCESS;
}

int KStatUpdateActiveJobUsage(kjob_t *J, kbool_t JobOnly)
{
  return __KStatChargeSlice(J, KSched.Time, JobOnly, true);
}

int KStatChargeActiveJobUsageUntil(kjob_t *J, long Until)
{
  if (J == nullptr || Until > KSched.Time)
    return FAILURE;
  return __KStatChargeSlice(J, Until, FALSE, false);
}
