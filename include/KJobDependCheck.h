// Whether a job's dependencies hold: the per-iteration test of the scheduling cycle, the
// configured action for a dependency on a job that no table knows, and the start of jobs
// queued to run on a finishing job's resources. Main thread only.
#pragma once

#include <string>

#include "kuvo-jobenum.h"

// Jobs to start at once at the next scheduling pass: name = job name, payload = the job
// (borrowed; the pass looks each up again by name). Filled at the front by
// KJobRunImmediateDependents; the pass empties it.
extern kln_t *KJobsReadyToRun;

// Tests SJ's dependency chain. *Type (kdNONE first) gets the blocking kind and *RemoveJob
// (may be null; FALSE first) turns TRUE when a dependency can never be met. Records met are
// marked so (Satisfied TRUE) and never tested again; the named jobs are sought live, then
// completed (extended search, then by job name). jobsync partners are counted against the
// jobsynccount record; "before" kinds always hold for the job carrying them; "on" counts the
// jobs whose before-kind dependency on SJ has been met. Without DoVerbose: SUCCESS when all
// hold, else FAILURE with *Value (may be null) the blocking value. With DoVerbose (Value
// required): one "type:value:TRUE|FALSE" item per record tested, joined by ",", is appended to
// *Value, and the result is SUCCESS with *Type the blocking kind. A failed variable or DAG
// test gives FAILURE at once. A dependency on a job no table knows goes to the missing-
// dependency action. No allocation while nothing changes (the verbose report aside).
int KJobCheckDependency(kjob_t *SJ, KDependEnum *Type, unsigned char DoVerbose,
                        unsigned char *RemoveJob, std::string *Value);

// Applies MISSINGDEPENDENCYACTION to a dependency of DependencyType of DependentJob whose job
// cannot be found. *DependencySatisfied (may be null) gets whether the dependency counts as
// met: ASSUMESUCCESS met (afternotok not), RUN met, CANCEL, HOLD and no action not met.
// Without DoVerbose, CANCEL marks the job for cancellation (kjifCancel) and HOLD places a
// batch hold ("missing dependency job"). A running job is left alone (SUCCESS, result
// unchanged). FAILURE for a null job.
int KJobProcessMissingDependency(KDependEnum DependencyType, kjob_t *DependentJob,
                                 unsigned char DoVerbose, unsigned char *DependencySatisfied);

// For each job named in DepList (live, plain search; missing ones skipped): when its
// dependencies hold it takes J's allocation, loses kjifMaster and goes to the front of
// KJobsReadyToRun; otherwise the missing-dependency action is applied to each of its
// dependencies and "Dependency failure(s): " with " (<job> <type>)" per dependency is attached
// to its messages. FAILURE for an empty list or a null J, else SUCCESS.
int KJobRunImmediateDependents(kjob_t *J, kln_t *DepList);
