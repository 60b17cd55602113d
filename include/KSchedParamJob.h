// Scheduler parameters of job admission: root jobs and accounts, QoS defaults and refusals,
// default, fall-back and remapped classes, the objects the scheduler ignores, job arrays and
// environment limits, and the job-size ceilings fixed at start-up. One family of
// KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (a count that is not a number or
// out of range, a list that cannot be stored); KSCHED_PARAM_NOCASE
// (include/KSchedParamFamily.h) for an index of another family. Classes and QoS named by the
// lists are found or created.
int KSchedProcessJobParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                          char **SArray, const char *IndexName, char *EMsg);

// QOSDEFAULTORDER: the QoS named in String (split at ","), found or created, stored in order
// from the first entry of KSched.QOSDefaultOrder with a null after the last. At most 256
// names; a QoS that can be neither found nor created stops the list there. Null does nothing.
void __KSchedParseQOSDefaultOrder(char *String);
