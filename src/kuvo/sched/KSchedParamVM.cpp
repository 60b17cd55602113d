// Virtual machine, power and green-pool parameters.
#include "KSchedParamVM.h"
#include "KNodeDir.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string>

#include "KCfgParam.h"
#include "KStat.h"
#include "KSchedParamFamily.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUSize.h"
#include "KNPrio.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Maps each parameter index to its field in the scheduler record through one switch. Simple flags,
// times and counts are stored directly or through the shared helpers, while static setters handle
// values that touch several fields, replace an owned object or write to the default node. This
// table supplies the names that the migration setter compares with its tokens. It is indexed by
// KVMMigrationPolicyEnum, so its order must follow that enum.
const char *KVMMigrationPolicy[] = {"[NONE]",       "CONSOLIDATION", "CONSOLIDATIONOVERCOMMIT",
                                    "OVERCOMMIT",   "PERFORMANCE",   "FEATURECHECK",
                                    "REQATTRCHECK", "RESVCONFLICT",  nullptr};
// Eight names and the closing nullptr make nine entries, so kvmmpLAST must be 8. The check catches
// a missing or extra name, but not two names in the wrong order.
static_assert(std::size(KVMMigrationPolicy) == kvmmpLAST + 1);

// True when Token begins with the name of policy P (any case).
static bool __StartsWith(const std::string &Token, KVMMigrationPolicyEnum P)
{
  // Only the length of the policy name is compared, so "Performance-x" matches PERFORMANCE, while
  // a shortened "PERF" does not.
  return strncasecmp(Token.c_str(), KVMMigrationPolicy[P], strlen(KVMMigrationPolicy[P])) == 0;
}

// VMMIGRATIONPOLICY: both migrations off, then on for each token naming one.
static void __SetMigrationPolicy(ksched_t *S, const char *Value)
{
  // Clearing both flags first makes each value a full replacement: an empty list turns both
  // migrations off.
  S->RunVMConsolidationMigration = FALSE;
  S->RunVMOvercommitMigration = FALSE;
  // Tokens add up, so "CONSOLIDATION,PERFORMANCE" turns on both flags. A token matching none of
  // the tested names is ignored without an error.
  for (const std::string &T : KSchedParamSplit(Value, " ,")) {
    if (__StartsWith(T, kvmmpConsolidation))
      S->RunVMConsolidationMigration = TRUE;
    else if (__StartsWith(T, kvmmpOvercommit) || __StartsWith(T, kvmmpPerformance))
      S->RunVMOvercommitMigration = TRUE;
  }
}

// A check interval and its next time, counted from the scheduler clock.
static int __SetCheckTime(ksched_t *S, long *Interval, long *Next, const char *Value, char *EMsg)
{
  // Next is derived from the interval just stored, so it is touched only after a successful read.
  // At clock 1000, an interval of 60 seconds gives 1060, and setting the parameter again restarts
  // the wait.
  if (KSchedParamSetTime(Interval, Value, EMsg) == FAILURE)
    return FAILURE;
  *Next = S->Time + *Interval;
  return SUCCESS;
}

// GREENPOOLPRIORITYF: a new function replaces the old one entirely.
static int __SetGreenPoolPrioF(ksched_t *S, const char *Value, char *EMsg)
{
  // The new function is built in a local pointer, so a value that cannot be read leaves the
  // current function in use. An empty value skips parsing and leaves F null, which removes the
  // function.
  knprio_t *F = nullptr;
  if (Value[0] != '\0' && KProcessNAPrioF(&F, Value) == FAILURE) {
    // A failed parse may already have allocated part of the function, so F is released before
    // returning.
    KNPrioFree(&F);
    return KSchedParamFail(EMsg, "priority function '%.64s' cannot be read", Value);
  }
  KNPrioFree(&S->GreenPoolPriorityF);
  // From here the scheduler record owns the function, and the next successful change frees it.
  S->GreenPoolPriorityF = F;
  return SUCCESS;
}

// VMOCTHRESHOLD: "<resource>:<factor>,..." into the default node's thresholds.
static int __SetOCThreshold(ksched_t *S, const char *Value, char *EMsg)
{
  // The thresholds live on the default node, so that node must exist before this parameter is
  // processed.
  knode_t *N = S->DefaultN;
  if (N == nullptr)
    return KSchedParamFail(EMsg, "the default node does not exist yet");
  KNodeDirResetOvercommitThresholds(N);
  // Both arrays must have their full size before the parser runs, because it receives bare
  // pointers and cannot grow them. Filling them with 0.0 also keeps factors from an earlier
  // setting from surviving when the new value omits them. The generic-metric array gets at least
  // one element, even when no metrics are defined.
  N->ResOvercommitThreshold.assign(krlLAST, 0.0);
  N->GMetricOvercommitThreshold.assign((KGMetric.Size > 0) ? KGMetric.Size : 1, 0.0);
  // The parser takes a writable character pointer, so it works on a private copy and the caller's
  // text stays untouched.
  std::string Copy = Value;
  KUResFactorArrayFromString(Copy.data(), N->ResOvercommitThreshold.data(),
                             N->GMetricOvercommitThreshold.data(), FALSE, FALSE);
  return SUCCESS;
}

// Has the same parameters and return values as the other family handlers, with KSCHED_PARAM_NOCASE
// for an index that has no case here.
int KSchedProcessVMParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double /* DVal */,
                         char *SVal, char ** /* SArray */, const char * /* IndexName */,
                         char *EMsg)
{
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoVMTracking:
    return KSchedParamSetBool(&S->VMTracking, PIndex, Value, false);
  case kcoAllowVMMigration:
    return KSchedParamSetBool(&S->AllowVMMigration, PIndex, Value, false);
  case kcoVMMigrateToZeroLoadNodes:
    return KSchedParamSetBool(&S->MigrateToZeroLoadNodes, PIndex, Value, false);
  case kcoVMCalculateLoadByVMSum:
    return KSchedParamSetBool(&S->VMCalculateLoadByVMSum, PIndex, Value, false);
  case kcoEnableVMDestroy:
    return KSchedParamSetBool(&S->EnableVMDestroy, PIndex, Value, false);
  case kcoEnableVMSwap:
    return KSchedParamSetBool(&S->EnableVMSwap, PIndex, Value, false);
  case kcoDisableVMDecisions:
    KSchedParamSetBool(&S->DisableVMDecisions, PIndex, Value, false);
    // The stored flag is tested, not the helper's return value. Switching the parameter off later
    // leaves these event bits set.
    if (S->DisableVMDecisions == TRUE) {
      // Decisions left to others are still recorded, so they can be followed.
      bmset(&S->RecordEventList, krelNodePowerOff);
      bmset(&S->RecordEventList, krelNodePowerOn);
      bmset(&S->RecordEventList, krelNodeProvision);
      bmset(&S->RecordEventList, krelVMMigrate);
    }
    return SUCCESS;
  case kcoAssignVLANFeatures:
    return KSchedParamSetBool(&S->AssignVLANFeatures, PIndex, Value, false);
  case kcoVMCreateThrottle:
    S->VMCreateThrottle = IVal;
    return SUCCESS;
  case kcoVMMigrateThrottle:
    S->VMMigrateThrottle = IVal;
    return SUCCESS;
  case kcoVMCPurgeTime:
    return KSchedParamSetTime(&S->VMCPurgeTime, Value, EMsg);
  case kcoVMStaleTime:
    return KSchedParamSetTime(&S->VMStaleTime, Value, EMsg);
  case kcoVMStaleAction:
    // An unknown action name becomes kvmsaNONE and is not refused.
    S->VMStaleAction = (KVMStaleActionEnum)KUGetIndexCI(Value, KVMStaleAction, FALSE, kvmsaNONE);
    return SUCCESS;
  case kcoVMProvisionStatusReadyValue:
    S->VMProvisionStatusReady = Value;
    return SUCCESS;
  case kcoNodeVMFeatureCheckTime:
    return __SetCheckTime(S, &S->NodeVMFeatureCheckTime, &S->NodeVMFeatureNextCheck, Value, EMsg);
  case kcoNodeVMReqAttrCheckTime:
    return __SetCheckTime(S, &S->NodeVMReqAttrCheckTime, &S->NodeVMReqAttrNextCheck, Value, EMsg);
  case kcoNodeIdlePowerThreshold:
    return KSchedParamSetTime(&S->NodeIdlePowerThreshold, Value, EMsg);
  case kcoGreenPoolEvaluationInterval:
    // An unknown period name falls back to kpDay.
    S->GreenPoolEvalInterval = (KCalPeriodEnum)KUGetIndexCI(Value, KCalPeriodType, FALSE, kpDay);
    return SUCCESS;
  case kcoGreenPoolPriorityF:
    return __SetGreenPoolPrioF(S, Value, EMsg);
  case kcoMaxGreenStandbyPoolSize:
    S->MaxGreenStandbyPoolSize = IVal;
    return SUCCESS;
  case kcoVMMigrationPolicy:
    __SetMigrationPolicy(S, Value);
    return SUCCESS;
  case kcoVMMinOpDelay:
    return KSchedParamSetTime(&S->MinVMOpDelay, Value, EMsg);
  case kcoVMOCThreshold:
    return __SetOCThreshold(S, Value, EMsg);
  case kcoVMsAreStatic:
    // The current value is passed as the default, so a word that is neither true nor false leaves
    // the setting as it was.
    S->VMsAreStatic = KUBoolFromString(Value, S->VMsAreStatic);
    return SUCCESS;
  default:
    return KSCHED_PARAM_NOCASE;
  }
}
