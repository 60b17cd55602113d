// What the job model reports about jobs outside transition records: the feedback program
// of a finished job, events of job variables, per-node failure counters, the statistics of
// template jobs and a one-line summary in the log. Main thread only.
#pragma once

#include "kuvo-core.h"

struct kjob_t;
struct kxml_t;

// Runs the feedback program (FEEDBACKPROGRAM) for finished job J with J's name, owner and
// mail address (only with an owner), state, QoS, times, expansion factor, limits, usage,
// messages, host list and generic resources as separate arguments; never through a shell.
// SUCCESS once launched (also when no program is configured); FAILURE for an invalid J or
// one without a requirement.
int KJobSendFB(kjob_t *J);

// Publishes and logs the change of variable VarName of J (Mode kSet with VarVal, or kUnset;
// CCode, may be null, the exit code of the trigger that made it) and records the event
// JOBVARSET or JOBVARUNSET. FAILURE for a null J or VarName, another Mode, or when the event
// type is not in the record-event list (nothing happens then).
int KJobWriteVarStats(kjob_t *J, KObjectSetModeEnum Mode, const char *VarName,
                      const char *VarVal, int *CCode);

// Counts J's completion code in the failure counters of each node it holds, when
// JOBCCODEFAILSAMPLESIZE is positive: a full current bucket first moves every bucket one
// older (the oldest is dropped). SUCCESS; FAILURE for a null J.
int KJobUpdateFailRate(const kjob_t *J);

// Makes *DEP a new "Data" element with one "job" child per statistics-only template job
// (all, or the one named TJName; null, "" and "[NONE]" mean all) carrying its fairshare,
// statistics and limit elements. TRUE when some template job matched. FALSE for a null DEP
// or when the element cannot be made.
kbool_t KUITJobStatToXML(const char *TJName, kxml_t **DEP);

// Logs a one-line summary of J and the features of its first requirement. SUCCESS;
// FAILURE for a null J or Buf, or a job without requirements. Mode is not read.
int KJobShow(const kjob_t *J, int Mode, const char *Buf);
