// The generic half of loading a job that a resource manager reports for the first time: the
// driver makes the record, calls KRMJobPreLoad, fills in what its protocol reports and then
// calls KRMJobPostLoad, which completes the record (credentials, class and QoS, partition
// access, templates, limits, holds, the active-job table, events). Main thread only.
#pragma once

struct kjob_t;
struct kreq_t;
struct krm_t;

// Gives the fresh job J its load-time defaults: creation and activity times now, idle state,
// one default task, all partitions, no holds, and the first requirement's defaults
// (KRMReqPreLoad). Name (may be null) becomes J's name, R (may be null) its submit manager.
// On the first iteration, or for a job submitted before the last checkpoint, the job's
// spooled checkpoint is restored (KRMLoadJobCP); never for a temporary record
// (kjifTemporaryJob), whose name is borrowed. FAILURE for a null J or a failed restore.
int KRMJobPreLoad(kjob_t *J, const char *Name, krm_t *R);

// As KRMJobPreLoad for a job a submission makes now, under an id just given out: the same
// defaults, but no spool record is restored. N.B. a record left under that id belongs to an
// earlier job and must not give the new one its attributes. FAILURE for a null J.
int KRMJobPreLoadNew(kjob_t *J, const char *Name, krm_t *R);

// Defaults of a freshly made requirement: no nodes, every node-resource test ">=", one
// processor and no memory, disk or swap per task, the manager R's index (when R is given).
// FAILURE for a null RQ.
int KRMReqPreLoad(kreq_t *RQ, krm_t *R);

// Completes the job J just loaded from R. TaskList (may be null) holds the node-table index
// of each allocated task, ended by -1; it may be cut after its first entry. EMsg (may be
// null, KMAX_LINE bytes) is emptied first and says why on FAILURE. A job that breaks policy
// is rejected under its reject policy (KJobReject: held, marked for cancelling, mailed) and
// loading goes on; steps that cannot go on return FAILURE leaving J as far as it got. A job
// of the internal queue prepared by KRMJobPreLoadNew (a submission) whose spool record cannot
// be written to the checkpoint directory fails too; a job reloaded at start-up does not. J is
// never destroyed here: what to do with a failed job is the caller's business.
int KRMJobPostLoad(kjob_t *J, int *TaskList, krm_t *R, char *EMsg);

// Adjusts a job that needs shared memory: per-task memory becomes a whole-requirement
// amount (ReqMem, unless already given) and partitions without shared memory leave the
// job's partition list. FAILURE (logged as a failed assertion) for a null J.
int KRMUpdateSharedMemJob(kjob_t *J);
