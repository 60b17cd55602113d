// Scheduler-level configuration parameters: KSchedProcessOConfig applies one parameter line
// (already split and converted by the configuration line processor, include/KCfgLine.h) to
// the scheduler record, and the bounded assignments that clamp values at compiled limits.
// The same path serves the start-up load and lines applied while the server runs. Main
// thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies parameter PIndex to S (always the one record KSched). IVal and DVal carry the
// value of integer and double rows, SVal the value text (split in place by some cases:
// callers must not reuse it), SArray the null-terminated items of string-list rows, IndexName
// the bracketed index ("" or null when none). On SUCCESS S->ParamSpecified[PIndex] is set.
// Parameters that size tables (JOBMAXTASKCOUNT, MAXGMETRIC, MAXGRES, MAXJOB, MAXNODE,
// PROFILECOUNT, PROFILEDURATION) act only before the first iteration (S->Iteration -1);
// later they return SUCCESS and change nothing. The families of include/KSchedParamServer.h,
// KSchedParamLog.h and KSchedParamClient.h apply the other parameters. FAILURE, nothing
// changed, for a null S, an index above 592, a parameter without a case, or a value a case
// refuses (logged with the reason; a secret parameter's value is never shown).
int KSchedProcessOConfig(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                         char **SArray, const char *IndexName);

// Bounded assignment: *ToSet = Requested when it is not above Limit (no lower bound);
// otherwise *ToSet = Limit, KWM_CONFIG_VALUE_OUT_OF_RANGE is logged and the text
// "ERROR:    requested <name> <value> is greater than precompiled limit (<limit>)" is added
// to S->MB for a year. SUCCESS; FAILURE only for a null ToSet.
int __KSchedConfigMINLong(ksched_t *S, KCfgParamEnum PIndex, long Requested, long Limit,
                          long *ToSet);
int __KSchedConfigMINInt(ksched_t *S, KCfgParamEnum PIndex, int Requested, int Limit,
                         int *ToSet);
