// The job model's totals that the policy usage reads (KJobDirGetTotalGRes,
// KJobDirGetVCThrottleCount), registered alone: the rest of the job library stays
// unregistered, as the scheduler's own tests expect (no job template table, for one).
#include "KJobDir.h"
#include "KJobGRes.h"
#include "KJobWho.h"

static struct KJobTotalsRegistration {
  KJobTotalsRegistration()
  {
    kjobdir_t D{};
    D.GetTotalGRes = KJobGetTotalGRes;
    D.GetVCThrottleCount = KJobGetVCThrottleCount;
    KJobDirSet(&D);
  }
} KJobTotalsRegistered;
