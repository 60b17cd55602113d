// Scheduler parameters of resource managers and peers: polling and failure handling, the
// emulation mode, job-id policies, the high-throughput mode, the endpoints of the message
// bus, the document store, the analytics feed, the web services and the accounting
// interface, and the virtual addresses of the global node. One family of
// KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (not a duration, too long), for
// WEBSERVICESURL while web services are not configured and for VADDRESSLIST when the node
// "GLOBAL" cannot be made (the addresses read stay listed); KSCHED_PARAM_NOCASE
// (include/KSchedParamFamily.h) for an index of another family. Secret values (the message-bus
// key, the document-store password) are stored as given and never logged.
int KSchedProcessRMParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                         char **SArray, const char *IndexName, char *EMsg);
