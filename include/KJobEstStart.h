// Start-time estimates for a client: when a job like a given one would start, judged from the
// queue times past jobs of its size had (historical) or from the processor-seconds of the
// running jobs and of the queued jobs ahead of it (priority). Nothing is scheduled and no
// live record changes. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kpar_t;
struct kxml_t;

// Estimates the start of a temporary job made from JSpec (a job name, job XML or
// "<tasks>@<duration>", as KJobFromJSpec reads it with RE and Auth). Each requirement must
// have feasible nodes in P (null: the global partition, per-partition values at index 0).
// An active job's estimate is its start time, a job holding a reservation the reservation's
// start; otherwise DoHistorical gives now plus the average queue time of the job-matrix cell
// of its wall time and processors (the global partition's average when the cell is empty),
// and priority mode now plus the backlog in processor-seconds (the active jobs' remaining
// time, the queued jobs ahead of it by priority, each scaled by its owner's wall-clock
// accuracy) over the system's processors. *StartTime (may be null) gets the estimate.
// With JEP (may be null): when *JEP is null a new element "job" describing the job ("JobID",
// "now", "ReqProcs", "ReqAWDuration", "PAL") is made and returned there (owned by the
// caller); the element gets "HistoricalEstStart" or "PriorityEstStart". FAILURE, nothing
// stored or created, for a null JSpec, a specification that gives no job or a requirement
// without feasible nodes; EMsg (may be null; EMsgSize bytes, 0: 1024) then says why, from the
// job reader or the node search. The temporary job is always freed. A job named by JSpec
// that holds a reservation counts it although its copy does not.
int KJobGetEstStartTime(const char *JSpec, const kpar_t *P, unsigned long *StartTime,
                        kxml_t **JEP, kbool_t DoHistorical, const kxml_t *RE, const char *Auth,
                        char *EMsg, int EMsgSize);
