// Scheduler parameters of nodes: access and affinity policies, node-state delays and purge
// times, the default node's load and overcommit limits, node categories tracked through
// credentials, node-to-job feature mapping, node-set limits and nested node sets, the
// feature-name prefixes, and generic resources, events and metrics. One family of
// KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (not a duration or a number, too
// long, a default-node setting before the default node exists); KSCHED_PARAM_NOCASE
// (include/KSchedParamFamily.h) for an index of another family. Unknown categories, actions
// and flags inside a list are skipped.
int KSchedProcessNodeParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal,
                           char *SVal, char **SArray, const char *IndexName, char *EMsg);

// The reader of a generic resource's attribute text (GRESCFG), which the node library owns;
// the server registers it at start-up. Without one GRESCFG only registers the resource name.
typedef int (*KSchedGResConfigFn)(int GIndex, const char *ValLine);
void KSchedParamSetGResConfig(KSchedGResConfigFn Fn);
