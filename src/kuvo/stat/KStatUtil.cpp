// Elastic caps, total job counts, eligible jobs and statistics time ranges
// (include/KStatUtil.h).
#include "KStatUtil.h"

#include <algorithm>
#include <string>

#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KParAttr.h"
#include "KPolicy.h"
#include "KQOSCfg.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Values up to this many seconds (ten years) in a range are relative to now.
#define KSTAT_RANGE_RELATIVE_MAX 315359999L

// One elastic period's cap, usage and attribute code, in the order they are tested.
struct KStatUtilCap {
  double Cap, Usage;
  int Attr;
};

// Logs the catalogued event of period Period (0 daily to 3 yearly); QOSName (may be null)
// names the QoS.
static void __KStatUtilReport(int Period, const char *QOSName, double Usage, double Cap)
{
  const std::string U = std::to_string(Usage), C = std::to_string(Cap);
  if (QOSName != nullptr) {
    switch (Period) {
    case 0: KLOGEVENT(KWM_PAST_QOS_PROC_SEC_LIMIT_DAILY, QOSName, U.c_str(), C.c_str()); break;
    case 1: KLOGEVENT(KWM_PAST_QOS_PROC_SEC_LIMIT_MONTHLY, QOSName, U.c_str(), C.c_str()); break;
    case 2: KLOGEVENT(KWM_PAST_QOS_PROC_SEC_LIMIT_QUARTERLY, QOSName, U.c_str(), C.c_str()); break;
    default: KLOGEVENT(KWM_PAST_QOS_PROC_SEC_LIMIT_YEARLY, QOSName, U.c_str(), C.c_str()); break;
    }
    return;
  }
  switch (Period) {
  case 0: KLOGEVENT(KWM_PAST_PROC_SEC_LIMIT_DAILY, U.c_str(), C.c_str()); break;
  case 1: KLOGEVENT(KWM_PAST_PROC_SEC_LIMIT_MONTHLY, U.c_str(), C.c_str()); break;
  case 2: KLOGEVENT(KWM_PAST_PROC_SEC_LIMIT_QUARTERLY, U.c_str(), C.c_str()); break;
  default: KLOGEVENT(KWM_PAST_PROC_SEC_LIMIT_YEARLY, U.c_str(), C.c_str()); break;
  }
}

// Tests the caps in order; the first that is set and not above its usage decides.
static kbool_t __KStatUtilCapReached(const KStatUtilCap (&Caps)[4], const char *QOSName,
                                     int *AttrP, double *CapP)
{
  for (int P = 0; P < 4; P++) {
    const KStatUtilCap &C = Caps[P];
    if (C.Cap <= 0.0 || C.Cap > C.Usage)
      continue;
    if (AttrP != nullptr && CapP != nullptr) {
      *AttrP = C.Attr;
      *CapP = C.Cap;
    }
    __KStatUtilReport(P, QOSName, C.Usage, C.Cap);
    return TRUE;
  }
  return FALSE;
}

kbool_t KStatIsParPSUsageExceeded(int *AttrP, double *CapP)
{
  const kpar_t &G = KPar[0];
  const KStatUtilCap Caps[4] = {
      {G.MaxDailyElasticProcSeconds, G.S.DailyElasticProcSeconds, kpaMaxDailyElasticPS},
      {G.MaxMonthlyElasticProcSeconds, G.S.MonthlyElasticProcSeconds, kpaMaxMonthlyElasticPS},
      {G.MaxQuarterlyElasticProcSeconds, G.S.QuarterlyElasticProcSeconds,
       kpaMaxQuarterlyElasticPS},
      {G.MaxYearlyElasticProcSeconds, G.S.YearlyElasticProcSeconds, kpaMaxYearlyElasticPS},
  };
  return __KStatUtilCapReached(Caps, nullptr, AttrP, CapP);
}

kbool_t KStatIsQOSPSUsageExceeded(const ktrig_t *T, int *AttrP, double *CapP)
{
  if (T == nullptr || T->OType != kxoQOS || T->O == nullptr)
    return FALSE;
  const kqos_t *Q = static_cast<const kqos_t *>(T->O);
  const KStatUtilCap Caps[4] = {
      {Q->MaxDailyElasticProcSeconds, Q->Stat.DailyElasticProcSeconds,
       kqaMaxDailyElasticProcSeconds},
      {Q->MaxMonthlyElasticProcSeconds, Q->Stat.MonthlyElasticProcSeconds,
       kqaMaxMonthlyElasticProcSeconds},
      {Q->MaxQuarterlyElasticProcSeconds, Q->Stat.QuarterlyElasticProcSeconds,
       kqaMaxQuarterlyElasticProcSeconds},
      {Q->MaxYearlyElasticProcSeconds, Q->Stat.YearlyElasticProcSeconds,
       kqaMaxYearlyElasticProcSeconds},
  };
  return __KStatUtilCapReached(Caps, Q->Name, AttrP, CapP);
}

int KStatIncrementCredUsage(const kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  const kcred_t &C = J->Credential;
  struct {
    KXMLOTypeEnum T;
    kcredl_t *L;
  } const Creds[] = {{kxoUser, (C.U != nullptr) ? &C.U->L : nullptr},
                     {kxoGroup, (C.G != nullptr) ? &C.G->L : nullptr},
                     {kxoAcct, (C.A != nullptr) ? &C.A->L : nullptr},
                     {kxoClass, (C.C != nullptr) ? &C.C->L : nullptr},
                     {kxoQOS, (C.Q != nullptr) ? &C.Q->L : nullptr}};
  for (const auto &[T, L] : Creds) {
    if (L == nullptr)
      continue;
    L->TotalJobs[0]++;
    KLOG(7, fSTAT, klTRACE1, "job '%s' increment total job count to %d for %s usage\n", J->Name,
         static_cast<int>(L->TotalJobs[0]), KXO[T]);
    if (KSched.PerPartitionScheduling != TRUE)
      continue;
    for (int P = 1; P < KMAX_PAR; P++) {
      if (bmisset(&J->SpecPAL, P) != TRUE)
        continue;
      L->TotalJobs[P]++;
      KLOG(7, fSTAT, klTRACE1, "job '%s' (partition %s) increment total job count to %d for %s usage\n",
           J->Name, KPar[P].Name, static_cast<int>(L->TotalJobs[P]), KXO[T]);
    }
  }
  return KStatIncrementFSCredUsage(J);
}

int KStatIncrementFSCredUsage(const kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->FairShareTree == nullptr)
    return SUCCESS;
  for (int P = 0; P < KMAX_PAR; P++) {
    if (P > 0 && KSched.PerPartitionScheduling == TRUE && bmisset(&J->SpecPAL, P) != TRUE)
      continue;
    // The tree's parent links are followed upward; a cycle cannot form, but the walk is still
    // held to a tree's worst depth so a damaged tree cannot loop.
    int Steps = 0;
    for (const kxml_t *E = J->FairShareTree[P]; E != nullptr && E->TData != nullptr && Steps < 1024;
         E = E->TData->Parent, Steps++) {
      kcredl_t *L = E->TData->L;
      if (L == nullptr)
        continue;
      L->TotalJobs[0]++;
      KLOG(7, fSTAT, klTRACE1, "job '%s' increment total job count to %d for %s usage\n", J->Name,
           static_cast<int>(L->TotalJobs[0]),
           (E->TData->OType > kxoNONE && E->TData->OType < kxoLAST) ? KXO[E->TData->OType] : "NONE");
    }
  }
  return SUCCESS;
}

int KStatAdjustEJob(kjob_t *J, kpar_t *P, int Count)
{
  if (J == nullptr)
    return FAILURE;
  if (bmisset(&J->IFlags, kjifIsEligible) == TRUE && Count < 0)
    bmunset(&J->IFlags, kjifIsEligible);
  else if (bmisset(&J->IFlags, kjifIsEligible) != TRUE && Count > 0)
    bmset(&J->IFlags, kjifIsEligible);

  KLOG(7, fSTAT, klTRACE1, "adjusting usage stats for job '%s' (%s)\n", J->Name,
       (Count > 0) ? "add" : "remove");

  KStat.EligibleJobs += Count;
  if (Count <= 0) {
    J->JobRank = 0;
  } else if (J->JobRank == 0) {
    KStat.JobRank++;
    J->JobRank = KStat.JobRank;
  }

  // Idle usage counts in the global partition's idle record (the queued totals), in a named
  // partition's own record, and in the idle records of the job's credentials in P's slot
  // (the idle limits of users, groups, accounts, classes and QoS read those). The global
  // record is counted once whatever P is; without it the first call is skipped, as a null
  // record would count the job into its credential records a second time.
  // One call for the three: the job's consumption is worked out once.
  KPolicyAdjustIdleUsage(J, P, KPar[0].L.IdlePolicy,
                         (P != nullptr && P != &KPar[0] && P->Index > 0) ? P->L.IdlePolicy : nullptr,
                         Count);

  kqos_t *Q = J->Credential.Q;
  if (Q != nullptr) {
    Q->MaxXF = std::max(Q->MaxXF, J->EffXFactor);
    Q->MaxQT = std::max(Q->MaxQT, J->EffQueueDuration);
  }
  return SUCCESS;
}

int KStatGetRange(const char *Range, long *Start, long *End)
{
  if (Range == nullptr || Range[0] == '\0' || Start == nullptr || End == nullptr)
    return FAILURE;
  const long Now = KSched.Time;
  const long Dur = KStat.P.IStatDuration;

  long DayStart = 0;
  KUGetPeriodRange(Now, 0, kpDay, &DayStart, nullptr, nullptr);
  long S = DayStart;
  long E = Now;
  bool EndIsNow = true;

  const std::string Text = Range;
  const size_t Comma = Text.find(',');
  const std::string First = Text.substr(0, Comma);
  const std::string Second = (Comma == std::string::npos) ? "" : Text.substr(Comma + 1);

  if (!First.empty()) {
    S = KUTimeFromString(First.c_str());
    if (S <= KSTAT_RANGE_RELATIVE_MAX)
      S += Now;
    if (S > Now)
      S = 0;
    else if (Dur > 0)
      S = KUGetStarttime(Dur, S);
    if (S <= 0)
      S = DayStart;
  }
  if (!Second.empty()) {
    E = KUTimeFromString(Second.c_str());
    if (E <= KSTAT_RANGE_RELATIVE_MAX)
      E += Now;
    EndIsNow = false;
    if (E > Now || E < 0) {
      E = Now;
      EndIsNow = true;
    }
  }
  if (Dur > 0) {
    E = KUGetStarttime(Dur, E);
    if (EndIsNow && E < Now)
      E += Dur - 1;
  }
  *Start = S;
  *End = E;
  return SUCCESS;
}
