// A job's update from a resource manager's report: the driver calls KRMJobPreUpdate, writes
// the reported state, times, tasks and resources into the record, then KRMJobPostUpdate
// with the state the job had before, which reconciles the report with the scheduler's own
// view (src/kuvo/rm/KRMJobUpdate.cpp). Lower libraries reach both through KRMDirJobPreUpdate
// and KRMDirJobPostUpdate (include/KRMDir.h). Main thread only, during the query phase.
#pragma once

#include "kuvo-jobenum.h"

// Prepares J for a report: update iteration and times stamped, rank 0, the per-update
// internal flags (billing reserve failure, new, eligible) cleared and every per-requirement
// generic-metric value unset. SUCCESS; FAILURE for a null J.
int KRMJobPreUpdate(kjob_t *J);

// Reconciles J after the report of R. TaskList (may be null) holds node-table indexes, one
// per task, ended by -1 (at most KSched.JobMaxTaskCount entries); OldState is J's state
// before the report. Detects a start R refused (the job comes back idle), a start the
// scheduler did not make, a cancel behind its back and a completion within one poll; keeps
// wall-clock accounting, the node list and task map, reservations, the active-job table and
// trigger events in step; enforces checkpoint time-outs, termination times and the end of
// deferrals. It never finishes a job: that is the driver's next call. FAILURE for a null J
// or R (nothing changed) and when the master container cannot be updated; else SUCCESS.
int KRMJobPostUpdate(kjob_t *J, int *TaskList, KJobStateEnum OldState, krm_t *R);
