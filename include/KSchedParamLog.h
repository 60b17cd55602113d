// Scheduler parameters of the server log (file, size, depth, level, facilities, mode, roll
// action, syslog), the administrator notification, job feedback and mail programs, trigger
// evaluation, the events recorded and their file format, and the profile statistics. One
// family of KSchedProcessOConfig (include/KSchedParam.h). Main thread only.
#pragma once

#include "KCfgParam.h"

struct ksched_t;

// Applies PIndex when it belongs to this family; the arguments are KSchedProcessOConfig's,
// and EMsg (1024 bytes, may be null) receives the reason of a refusal. SUCCESS when applied;
// FAILURE, the previous value kept, for a value it refuses (too long, not a number or a
// duration, a log path whose "~" names no home directory); KSCHED_PARAM_NOCASE
// (include/KSchedParamFamily.h) for an index of another family.
int KSchedProcessLogParam(ksched_t *S, KCfgParamEnum PIndex, int IVal, double DVal, char *SVal,
                          char **SArray, const char *IndexName, char *EMsg);

// The log path of a LOGFILE value File with the log directory Dir: File alone when it is
// absolute or Dir is empty, else Dir, "/" unless Dir ends with one, and File. FAILURE, with
// the reason in EMsg, when the path does not fit Out (OutSize bytes).
int KSchedLogPath(const char *Dir, const char *File, char *Out, int OutSize, char *EMsg);
