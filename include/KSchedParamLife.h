// Scheduler parameters of the job life cycle: deferral, holds, purging, wall-clock overrun
// and its violation action, node- and allocation-failure actions, retries, dependency and
// deadline failures, data staging and migration to resource managers. One family of
// KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (not a duration, not a limit);
// KSCHED_PARAM_NOCASE (include/KSchedParamFamily.h) for an index of another family.
int KSchedProcessLifeParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                           char **SArray, const char *IndexName, char *EMsg);
