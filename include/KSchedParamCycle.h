// Scheduler parameters of the scheduling cycle: job starts and preemptions per iteration,
// the preemption policy with its weights and time limits, the priority-reservation buckets
// of the global partition, reservation policies and depths, and the fairshare-tree switches.
// One family of KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

#define KSCHED_RSVBUCKET_SLOTS 128 // reservation buckets a bucket name may take

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (not a duration, not a limit, not
// a number) and for a bucket line while the global partition has no bucket table;
// KSCHED_PARAM_NOCASE (include/KSchedParamFamily.h) for an index of another family. A full
// bucket table or QoS list is logged and the line applied as far as it fits.
int KSchedProcessCycleParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                            char *SVal, char **SArray, const char *IndexName, char *EMsg);
