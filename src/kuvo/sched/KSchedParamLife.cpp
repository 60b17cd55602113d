// Job life-cycle policy parameters.
#include "KSchedParamLife.h"

#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>

#include "KSchedParamFamily.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Applies the policies for what happens to a job after admission: deferral, holds, overrun, purge,
// failure, dependencies, deadlines and migration. A dispatcher picks the field by parameter index
// and leaves durations, limits and booleans to the shared readers. Policy words are looked up in
// null-terminated tables whose index is cast to the matching enum, so table order and enum order
// must agree. Some parameters share a field, and there the one processed last decides.
#define KSCHED_NEVER_PURGE 200000000L // JOBPURGETIME -1: completed jobs are never purged

const char *KWCVAction[] = {"[NONE]", "CANCEL", "PREEMPT", nullptr};
// The size includes the closing null, so kwcvaLAST equals the index of that null, here 3. The
// check catches a word or enum value added on one side only, but not two words in the wrong order.
static_assert(std::size(KWCVAction) == kwcvaLAST + 1);

const char *KDependFailPolicy[] = {"[NONE]", "HOLD", "CANCEL", nullptr};
// Three words and the null make 4 entries, so kdfpLAST must be 3.
static_assert(std::size(KDependFailPolicy) == kdfpLAST + 1);

const char *KDeadlinePolicy[] = {"[NONE]", "CANCEL", "ESCALATE", "HOLD", "IGNORE", "RETRY",
                                 nullptr};
// Six words and the null make 7 entries, so kdlpLAST must be 6.
static_assert(std::size(KDeadlinePolicy) == kdlpLAST + 1);

// JOBPURGETIME: a duration, or exactly "-1" for never.
static int __SetJobPurgeTime(ksched_t *S, const char *Value, char *EMsg)
{
  // Tested before the general reader because "-1" is also a well-formed signed duration there and
  // would never reach the special value.
  if (strcmp(Value, "-1") == 0) {
    S->JobPurgeTime = KSCHED_NEVER_PURGE;
    return SUCCESS;
  }
  return KSchedParamSetTime(&S->JobPurgeTime, Value, EMsg);
}

// JOBMAXOVERRUN: "-1" makes the hard tolerance unlimited; "<n>%" a share of the limit in
// (0, 100]; anything else a soft[,hard] limit of seconds.
static int __SetJobMaxOverrun(ksched_t *S, const char *Value, char *EMsg)
{
  // Only the hard tolerance changes here. Without this branch the limit reader would accept "-1"
  // too and set the soft tolerance to -1 as well.
  if (strcmp(Value, "-1") == 0) {
    S->JobHMaxOverrun = -1;
    return SUCCESS;
  }
  if (strchr(Value, '%') != nullptr) {
    // Takes the text up to the first blank or '%', so "50%" and "50 %" both give "50". A leading
    // blank leaves nothing and is refused as a missing number.
    std::string Num(Value, strcspn(Value, " \t\n%"));
    double P = 0.0;
    if (KSchedParamReadDouble(Num.c_str(), &P, EMsg) == FAILURE)
      return FAILURE;
    // The reader has already refused NaN and infinity, so these two comparisons cover what is
    // left.
    if (P <= 0.0 || P > 100.0)
      return KSchedParamFail(EMsg, "overrun '%s' is outside 0 to 100 percent", Value);
    // Stored as a fraction: "50%" becomes 0.5. The soft and hard tolerances are not touched by
    // this form, nor is the fraction by the others.
    S->JobPercentOverrun = P / 100.0;
    return SUCCESS;
  }
  long Soft = 0, Hard = 0;
  // "300,600" gives a soft tolerance of 300 and a hard one of 600, and because they differ the
  // reader also raises KSched.SoftPolicyActive.
  if (KSchedParamReadLimit(Value, &Soft, &Hard, EMsg) == FAILURE)
    return FAILURE;
  S->JobSMaxOverrun = Soft;
  S->JobHMaxOverrun = Hard;
  return SUCCESS;
}

// JOBACTIONONNODEFAILURE and ALLOCRESFAILPOLICY: "<policy>[*]"; the star limits the action to
// the master task's node and is never cleared here.
static void __SetARFPolicy(ksched_t *S, const char *Value)
{
  std::string V = Value;
  size_t Star = V.find('*');
  if (Star != std::string::npos) {
    // The star has to be cut off before the lookup, which would otherwise be given a word with a
    // star in it. Anything after the star goes too.
    V.resize(Star);
    S->ARFOnMasterTaskOnly = TRUE;
  }
  S->ARFPolicy = KUGetIndexCI(V.c_str(), KARFPolicy, FALSE, 0);
}

// Returns SUCCESS, FAILURE with EMsg from the readers, or KSCHED_PARAM_NOCASE for a parameter of
// another family.
int KSchedProcessLifeParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                           char ** /* SArray */, const char * /* IndexName */, char *EMsg)
{
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoDeferTime:
    return KSchedParamSetTime(&S->DeferTime, Value, EMsg);
  case kcoDeferCount:
    S->DeferCount = IVal;
    return SUCCESS;
  case kcoDeferStartCount:
    S->DeferStartCount = IVal;
    return SUCCESS;
  case kcoDisableBatchHolds:
    return KSchedParamSetBool(&S->DisableBatchHolds, PIndex, Value, false);
  case kcoNoJobHoldNoResources:
    return KSchedParamSetBool(&S->NoJobHoldNoResources, PIndex, Value, false);
  case kcoJobMaxHoldTime:
    return KSchedParamSetTime(&S->MaxJobHoldTime, Value, EMsg);
  case kcoDontCancelInteractiveHJobs:
    return KSchedParamSetBool(&S->DontCancelInteractiveHJobs, PIndex, Value, false);
  case kcoJobPurgeTime:
    return __SetJobPurgeTime(S, Value, EMsg);
  case kcoJobCPurgeTime:
    // The field is set first and the flag only on success, so a refused duration does not count as
    // specified.
    if (KSchedParamSetTime(&S->JobCPurgeTime, Value, EMsg) == FAILURE)
      return FAILURE;
    S->JobCPurgeTimeSpecified = TRUE;
    return SUCCESS;
  case kcoJobMaxOverrun:
    return __SetJobMaxOverrun(S, Value, EMsg);
  case kcoWCViolationAction:
    // The current action is passed as the lookup's fallback, unlike the dependency failure policy
    // below, which falls back to kdfpHold.
    S->WCViolAction =
        (KWCViolationActionEnum)KUGetIndexCI(Value, KWCVAction, FALSE, S->WCViolAction);
    return SUCCESS;
  case kcoJobActionOnNodeFailure:
  case kcoAllocResFailPolicy:
    // Both names write the same policy, and a star given with either one stays in force for the
    // other.
    __SetARFPolicy(S, Value);
    return SUCCESS;
  case kcoJobActionOnNodeFailureDuration:
    S->ARFDuration = IVal;
    return SUCCESS;
  case kcoJobFailRetryCount:
    S->JobFailRetryCount = IVal;
    return SUCCESS;
  case kcoJobCCodeFailSampleSize:
    S->JobCCodeFailSampleSize = IVal;
    return SUCCESS;
  case kcoJobRsvRetryInterval:
    return KSchedParamSetTime(&S->JobRsvRetryInterval, Value, EMsg);
  case kcoJobExtendStartWallTime:
    return KSchedParamSetBool(&S->JobExtendStartWallTime, PIndex, Value, false);
  case kcoDependFailurePolicy:
    S->DependFailPolicy =
        (KDependFailPolicyEnum)KUGetIndexCI(Value, KDependFailPolicy, FALSE, kdfpHold);
    return SUCCESS;
  case kcoMissingDependencyAction:
    // The null test keeps the current action when there is no value at all; empty text still goes
    // through the lookup.
    if (SVal != nullptr)
      S->MissingDependencyAction = (KMissingDependencyActionEnum)KUGetIndex(
          Value, KMissingDependencyAction, FALSE, kmdaNONE);
    return SUCCESS;
  case kcoDeadlinePolicy:
    if (SVal != nullptr)
      S->DeadlinePolicy = (KDeadlinePolicyEnum)KUGetIndex(Value, KDeadlinePolicy, FALSE, kdlpNONE);
    return SUCCESS;
  case kcoEnableFailureForPurgedJob:
    return KSchedParamSetBool(&S->EnableFailureForPurgedJob, PIndex, Value, true);
  case kcoRequeueRecoveryRatio:
    S->RequeueRecoveryRatio = DVal;
    return SUCCESS;
  case kcoFileRequestIsJobCentric:
    return KSchedParamSetBool(&S->FileRequestIsJobCentric, PIndex, Value, false);
  case kcoEnableImplicitStageOut:
    return KSchedParamSetBool(&S->EnableImplicitStageOut, PIndex, Value, true);
  case kcoIgnoreRMDataStaging:
    return KSchedParamSetBool(&S->IgnoreRMDataStaging, PIndex, Value, false);
  case kcoJobMigratePolicy:
    S->JobMigratePolicy =
        (KJobMigratePolicyEnum)KUGetIndexCI(Value, KJobMigratePolicy, FALSE, S->JobMigratePolicy);
    return SUCCESS;
  case kcoInstantStage:
    // A boolean way of setting the field that JOBMIGRATEPOLICY sets by word. Anything that does
    // not read as TRUE selects just-in-time and overwrites an earlier choice.
    S->JobMigratePolicy =
        (KUBoolFromString(Value, FALSE) == TRUE) ? kjmpImmediate : kjmpJustInTime;
    return SUCCESS;
  case kcoDefaultTaskMigrationTime:
    return KSchedParamSetTime(&S->DefaultTaskMigrationDuration, Value, EMsg);
  case kcoShowMigratedJobsAsIdle:
    return KSchedParamSetBool(&S->ShowMigratedJobsAsIdle, PIndex, Value, false);
  default:
    return KSCHED_PARAM_NOCASE;
  }
}
