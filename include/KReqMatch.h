// The static resource match: whether a node can ever serve one requirement of a job,
// whatever is running on it now. Main thread; reads the model only.
#pragma once

struct kcres_t;
struct kjob_t;
struct knode_t;
struct kpar_t;
struct kreq_t;

// SUCCESS when N can serve RQ of J (may be null: the job tests are skipped) at StartTime
// (2140000000: no particular time, the available memory and swap are not compared) in
// partition P (may be null). On FAILURE *RIndex (may be null; karNONE on entry) holds the
// KAllocRejEnum reason, and Msg (may be null; 1024 bytes; emptied on entry) a short text
// for some reasons. *Affinity (may be null) receives the requested-attribute affinity.
// Changes nothing in the model and no process-wide setting.
int KReqCheckResourceMatch(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int *RIndex,
                           long StartTime, const kpar_t *P, char *Affinity, char *Msg);
// KReqCheckResourceMatch, and *StaticTC (may be null) the task count the match's task test
// found for the requirement's own per-task amounts (KNodeGetTC over the configured resources
// at no particular time, minimum max(TasksPerNode, 1)); -1 when the match failed or used
// NUMA-adjusted amounts.
int KReqCheckResourceMatchTC(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int *RIndex,
                             long StartTime, const kpar_t *P, char *Affinity, char *Msg,
                             int *StaticTC);

// SUCCESS when per-task request Res asks no thread generic resource, or at least one thread
// per processor. N is not consulted. FAILURE for null Res.
int KNodeValidateNUMAReq(const kcres_t *Res, const knode_t *N);
