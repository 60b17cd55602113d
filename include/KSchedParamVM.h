// Scheduler parameters of virtual machines, power and green pools: VM tracking, migration
// and its throttles, stale VMs, overcommit thresholds of the default node, periodic VM
// checks of nodes and the power-saving green pool. One family of KSchedProcessOConfig
// (include/KSchedParam.h); four partition rows (VMMIGRATIONPOLICY, VMMINOPDELAY,
// VMOCTHRESHOLD, VMSARESTATIC) arrive here too. Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (not a duration, a priority
// function that cannot be read, thresholds before the default node exists);
// KSCHED_PARAM_NOCASE (include/KSchedParamFamily.h) for an index of another family.
int KSchedProcessVMParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                         char **SArray, const char *IndexName, char *EMsg);
