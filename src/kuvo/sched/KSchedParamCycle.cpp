// Scheduling-cycle, preemption, reservation and fairshare parameters.
#include "KSchedParamCycle.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "KCredDir.h"
#include "KCredConst.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSchedParam.h"
#include "KSchedParamFamily.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KSCHED_MAX_PREEMPTEES 2048       // preemptees one job may choose
#define KSCHED_RSVBUCKET_QOS (KMAX_RSVBUCKET - 1) // QoS of one bucket, its terminator not counted

const char *KJobSchedEvalPolicy[] = {"[NONE]", "ALWAYS", "FULLRSV", "FIRSTRSV", nullptr};
static_assert(std::size(KJobSchedEvalPolicy) == kjsepLAST + 1);

const char *KPolicyMode[] = {"DEFAULT", "OFF", "ON", "SOFT", "HARD", "EXEMPT", "QUEUE", nullptr};
static_assert(std::size(KPolicyMode) == kptModeLAST + 1);

const char *KAttrO[] = {"NONE",   "JOB",    "NODE",     "RSV",          "USER",    "GROUP",
                        "ACCT",   "PAR",    "SCHED",    "SYSTEM",       "CLASS",   "QOS",
                        "JATTR",  "JPRIORITY", "JTEMPLATE", "DURATION", "TASK",    "PROC",
                        "PS",     "RACK",   "QUEUE",    "CLUSTER",      "QTIME",   "TASKSPERNODE",
                        "XFACTOR", "MEMORY", "VC",      nullptr};
static_assert(std::size(KAttrO) == kaLAST + 1);

// JOBMAXSTARTPERITERATION: soft limit for priority jobs, hard limit for all starts.
static int __SetStartLimit(ksched_t *S, const char *Value, char *EMsg)
{
  long Soft = 0, Hard = 0;
  if (KSchedParamReadLimit(Value, &Soft, &Hard, EMsg) == FAILURE)
    return FAILURE;
  S->MaxPrioJobStartPerIteration = Soft;
  S->MaxJobStartPerIteration = Hard;
  return SUCCESS;
}

// ALWAYSEVALUATEALLJOBS: a policy name, else a boolean (TRUE ALWAYS, anything else FIRSTRSV).
static void __SetEvalPolicy(ksched_t *S, const char *Value)
{
  int P = KUGetIndexCI(Value, KJobSchedEvalPolicy, FALSE, -1);
  if (P < 0)
    P = (KUBoolFromString(Value, FALSE) == TRUE) ? kjsepAllJobs : kjsepRsvFirst;
  S->JobSchedEvalPolicy = (KJobSchedEvalPolicyEnum)P;
}

// The bucket of a RESERVATIONDEPTH or RESERVATIONQOSLIST line: bucket 0 without an index,
// else the bucket of that name or the first free one, or a released slot once all are named.
// Null, logged, when every bucket is named and none was released.
static krsv_bucket_t *__SelectBucket(krsv_bucket_t *Table, const char *Index, KCfgParamEnum PIndex)
{
  if (Index == nullptr || Index[0] == '\0')
    return &Table[0];
  krsv_bucket_t *Released = nullptr;
  for (int B = 0; B < KSCHED_RSVBUCKET_SLOTS; B++) {
    krsv_bucket_t *QB = &Table[B];
    if (QB->Name[0] == '\0' || strcmp(QB->Name, Index) == 0)
      return QB;
    if (QB->Name[0] == '\1' && Released == nullptr)
      Released = QB;
  }
  if (Released != nullptr) {
    KUStrCpy(Released->Name, Index, sizeof(Released->Name));
    return Released;
  }
  char Limit[32];
  snprintf(Limit, sizeof(Limit), "%d", KSCHED_RSVBUCKET_SLOTS);
  KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, KSchedParamName(PIndex), Limit);
  return nullptr;
}

// RESERVATIONQOSLIST: the bucket's QoS rewritten from the first entry; "[ALL]" as an element
// stands for every QoS and ends the list.
static void __SetBucketQOS(krsv_bucket_t *QB, int BIndex, KCfgParamEnum PIndex, char **SArray)
{
  int N = 0;
  for (int I = 0; SArray != nullptr && SArray[I] != nullptr; I++) {
    if (strcmp(SArray[I], "[ALL]") == 0) {
      // The value KMAX_RSVBUCKET in place of a record is the mark for "every QoS".
      QB->List[N++] = reinterpret_cast<kqos_t *>(static_cast<intptr_t>(KMAX_RSVBUCKET));
      break;
    }
    for (const std::string &Name : KSchedParamSplit(SArray[I], ",: \t\n")) {
      kqos_t *Q = nullptr;
      if ((KCredDirQOSFind(Name.c_str(), &Q) == FAILURE || Q == nullptr) &&
          (KCredDirQOSAdd(Name.c_str(), &Q) == FAILURE || Q == nullptr)) {
        KLOGEVENT(KWM_QOS_IN_PARAM_NOT_FOUND, SArray[I], KSchedParamName(PIndex));
        continue;
      }
      if (N >= KSCHED_RSVBUCKET_QOS) {
        char Limit[32];
        snprintf(Limit, sizeof(Limit), "%d", KSCHED_RSVBUCKET_QOS);
        KLOGEVENT(KWM_RESOURCE_LIMIT_EXCEEDED, KSchedParamName(PIndex), Limit);
        break;
      }
      QB->List[N++] = Q;
      KLOG(3, fCONFIG, klTRACE1, "QOS '%s' added to %s[%d]\n", Name.c_str(),
           KSchedParamName(PIndex), BIndex);
    }
  }
  QB->List[N] = nullptr;
}

// RESERVATIONDEPTH and RESERVATIONQOSLIST: the buckets of the global partition.
static int __SetBucket(KCfgParamEnum PIndex, int IVal, char **SArray, const char *Index,
                       char *EMsg)
{
  krsv_bucket_t *Table = KPar[0].QOSBucket;
  if (Table == nullptr)
    return KSchedParamFail(EMsg, "the global partition has no reservation buckets");
  krsv_bucket_t *QB = __SelectBucket(Table, Index, PIndex);
  if (QB == nullptr)
    return SUCCESS;
  if (PIndex == kcoReservationDepth) {
    QB->RsvDepth = IVal;
    if (QB->Name[0] == '\0' && Index != nullptr)
      KUStrCpy(QB->Name, Index, sizeof(QB->Name));
    return SUCCESS;
  }
  __SetBucketQOS(QB, (int)(QB - Table), PIndex, SArray);
  return SUCCESS;
}

// MAXRSVPERNODE and RESOURCEQUERYDEPTH: a whole number in an int.
static int __SetIntText(int *Field, const char *Value, char *EMsg)
{
  long V = 0;
  if (KSchedParamReadRange(Value, 10, INT_MIN, INT_MAX, &V, EMsg) == FAILURE)
    return FAILURE;
  *Field = (int)V;
  return SUCCESS;
}

int KSchedProcessCycleParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                            char *SVal, char **SArray, const char *IndexName, char *EMsg)
{
  const char *Value = (SVal != nullptr) ? SVal : "";

  switch (PIndex) {
  case kcoJobMaxStartPerIteration:
    return __SetStartLimit(S, Value, EMsg);
  case kcoJobMaxPreemptPerIteration:
    S->MaxJobPreemptPerIteration = IVal;
    return SUCCESS;
  case kcoPreemptPolicy:
    S->PreemptPolicy = (KPreemptPolicyEnum)KUGetIndexCI(Value, KPreemptPolicy, FALSE, kppNONE);
    return SUCCESS;
  case kcoPreemptJobCount:
    return __KSchedConfigMINInt(S, PIndex, (IVal < 1) ? 1 : IVal, KSCHED_MAX_PREEMPTEES,
                                &S->SingleJobMaxPreemptee);
  case kcoPreemptSearchDepth:
    S->SerialJobPreemptSearchDepth = IVal;
    return SUCCESS;
  case kcoPreemptPrioJobSelectWeight:
    S->PreemptPrioWeight = DVal;
    return SUCCESS;
  case kcoPreemptRTimeWeight:
    S->PreemptRTimeWeight = DVal;
    return SUCCESS;
  case kcoJobPreemptMaxActiveTime:
    return KSchedParamSetTime(&S->JobPreemptMaxActiveTime, Value, EMsg);
  case kcoJobPreemptMinActiveTime:
    return KSchedParamSetTime(&S->JobPreemptMinActiveTime, Value, EMsg);
  case kcoJobPreemptCompletionTime:
    return KSchedParamSetTime(&S->JobPreemptCompletionTime, Value, EMsg);
  case kcoJobMaxPreemptCount:
    S->JobMaxPreemptCount = IVal;
    return SUCCESS;
  case kcoMaxSuspendTime:
    return KSchedParamSetTime(&S->MaxSuspendTime, Value, EMsg);
  case kcoNoWaitPreemption:
    return KSchedParamSetBool(&S->NoWaitPreemption, PIndex, Value, false);
  case kcoGuaranteedPreemption:
    return KSchedParamSetBool(&S->GuaranteedPreemption, PIndex, Value, false);
  case kcoIgnorePreempteePriority:
    return KSchedParamSetBool(&S->IgnorePreempteePriority, PIndex, Value, false);
  case kcoDisableSameCredPreemption:
    bmclear(&S->DisableSameCredPreemptionBM);
    bmfromstring(Value, KAttrO, &S->DisableSameCredPreemptionBM, ",[] \t\n");
    return SUCCESS;
  case kcoDisableSameQOSPreemption:
    return KSchedParamSetBool(&S->DisableSameQOSPreemption, PIndex, Value, false);
  case kcoEnableFSViolationPreemption:
    return KSchedParamSetBool(&S->EnableFSViolationPreemption, PIndex, Value, false);
  case kcoEnableSPViolationPreemption:
    return KSchedParamSetBool(&S->EnableSPViolationPreemption, PIndex, Value, false);
  case kcoCheckSuspendedJobPriority:
    return KSchedParamSetBool(&S->CheckSuspendedJobPriority, PIndex, Value, false);
  case kcoAlwaysEvaluateAllJobs:
    __SetEvalPolicy(S, Value);
    return SUCCESS;
  case kcoReservationDepth:
  case kcoReservationQOSList:
    return __SetBucket(PIndex, IVal, SArray, IndexName, EMsg);
  case kcoRsvReallocPolicy:
    S->DefaultRsvAllocPolicy =
        (KRsvAllocPolicyEnum)KUGetIndexCI(Value, KRsvAllocPolicy, FALSE, krsvapNONE);
    return SUCCESS;
  case kcoRsvLimitPolicy:
    S->RsvLimitPolicy = (KPolicyTypeEnum)KUGetIndexCI(Value, KPolicyMode, FALSE, kptDefault);
    return SUCCESS;
  case kcoRsvTimeDepth: {
    long T = 0;
    if (KSchedParamReadTime(Value, &T, EMsg) == FAILURE)
      return FAILURE;
    if (T < 0)
      return KSchedParamFail(EMsg, "depth '%s' is negative", Value);
    S->RsvTimeDepth = (unsigned long)T;
    return SUCCESS;
  }
  case kcoMinPriorityJobRsvSize:
    S->MinPrioRsvSize = IVal;
    return SUCCESS;
  case kcoFreeTimeLookAheadDuration:
    return KSchedParamSetTime(&S->FreeTimeLookAheadDuration, Value, EMsg);
  case kcoMaxRsvPerNode:
    return __SetIntText(&S->MaxRsvPerNode, Value, EMsg);
  case kcoResourceQueryDepth:
    if (SVal == nullptr || SVal[0] == '\0')
      return SUCCESS;
    return __SetIntText(&S->ResourceQueryDepth, Value, EMsg);
  case kcoMinDispatchTime:
    return KSchedParamSetTime(&S->MinDispatchTime, Value, EMsg);
  case kcoForceRsvSubType:
    return KSchedParamSetBool(&S->ForceRsvSubType, PIndex, Value, false);
  case kcoEnableJobEvalCheckStart:
    return KSchedParamSetBool(&S->EnableJobEvalCheckStart, PIndex, Value, true);
  case kcoPerPartitionScheduling:
    return KSchedParamSetBool(&S->PerPartitionScheduling, PIndex, Value, false);
  case kcoEnableHPAffinityScheduling:
    return KSchedParamSetBool(&S->EnableHPAffinityScheduling, PIndex, Value, true);
  case kcoAlwaysApplyQOSOverride:
    return KSchedParamSetBool(&S->AlwaysApplyQOSLimitOverride, PIndex, Value, false);
  case kcoUseAnyPartitionPrio:
    return KSchedParamSetBool(&S->UseAnyPartitionPrio, PIndex, Value, false);
  case kcoFSTreeACLPolicy:
    S->FSTreeACLPolicy =
        (KFSTreeACLPolicyEnum)KUGetIndexCI(Value, KFSTreeACLPolicy, FALSE, kfsaclpFull);
    return SUCCESS;
  case kcoFSTreeIsRequired:
    return KSchedParamSetBool(&S->FSTreeIsRequired, PIndex, Value, false);
  case kcoFSTreeUserIsRequired:
    return KSchedParamSetBool(&S->FSTreeUserIsRequired, PIndex, Value, false);
  case kcoFSRelativeUsage:
    return KSchedParamSetBool(&S->FSRelativeUsage, PIndex, Value, false);
  case kcoFSMostSpecificLimit:
    return KSchedParamSetBool(&S->FSMostSpecificLimit, PIndex, Value, false);
  case kcoInvalidFSTreeMsg:
    S->SpecEMsg[1] = Value;
    return SUCCESS;
  default:
    return KSCHED_PARAM_NOCASE;
  }
}
