// Recomputing what a job derives from its own fields and its credentials: the processor
// count kept in TotalProcCount, and the derived counts of the record (members of kjob_t).
// Main thread only, like the job record.
#pragma once

struct kjob_t;
struct kreq_t;

// The job's processor count: with SRQ (may be null) only that requirement counts, else
// every requirement; SIndex > 0 takes the task count of TaskRequestList[SIndex] for jobs
// that are not starting or running. Whole-node requirements (single-job or single-task
// access, or -1 processors per task) count the processors of the nodes they hold when
// running and of the node in slot 0 of the node table (1 when that slot is empty) when
// pending; ALLPROCS counts single-task requirements by task. A job with NORESOURCES, or a
// data-staging system job with GRESONLY, counts 0. When nothing is counted the request
// (Request.TC times the first requirement's processors, at least 1 unless tasks were given)
// stands in. The count goes to *Out, or to TotalProcCount when Out is null. SUCCESS;
// FAILURE, nothing changed, for a null J.
int KJobUpdateResourceCache(kjob_t *J, const kreq_t *SRQ, int SIndex, int *Out);
