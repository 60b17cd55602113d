// Scheduler parameters of the server's identity and ports, its working directories, the
// checkpoint policy, the high-availability lock timing, the process mask and thread pool, the
// job and dependency table sizes, the resource-manager poll interval and the controls of the
// run (stop iteration, step count, scheduled restart, mount-space checks). One family of
// KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (too long, not a number or a
// duration, out of range); KSCHED_PARAM_NOCASE (include/KSchedParamFamily.h) for an index of
// another family.
int KSchedProcessServerParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                             char *SVal, char **SArray, const char *IndexName, char *EMsg);
