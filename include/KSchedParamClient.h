// Scheduler parameters of the administrator role lists, client connections and their time
// limits, the socket protocol and message-signing algorithm, the key file, submission hosts
// and filters, and display options. One family of KSchedProcessOConfig
// (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (too long, not a duration, a port
// out of range) and for a CLIENTMAXCONNECTIONS below the current limit (logged on its own);
// KSCHED_PARAM_NOCASE (include/KSchedParamFamily.h) for an index of another family.
int KSchedProcessClientParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                             char *SVal, char **SArray, const char *IndexName, char *EMsg);
