// Migration of a job from the internal queue to the workload resource manager that will run
// it, and back. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct krm_t;

// Submits *JP to SpecR (or to the job template's workload manager) and records the
// destination's id (DRMJID), the destination (DRM) and the resources on the destination's
// partition. JobID (may be null, 64 bytes) gets the destination's short id; EMsg (may be
// null, 1024 bytes) and *SC (may be null) say why on FAILURE. With DoPurgeSource the local
// copy is removed after a successful submission and *JP is cleared: N.B. read what the reply
// needs before. A system job and an array master succeed without a submission. On FAILURE
// the job stays in the internal queue with MigrateBlockReason and MigrateBlockMsg set.
int KJobMigrate(kjob_t **JP, krm_t *SpecR, bool DoPurgeSource, char *JobID, char *EMsg,
                KStatusCodeEnum *SC);

// Takes migrated job J back into the internal queue: cancels it at a destination that is not
// a peer scheduler, returns it to idle (DoClearHolds: every hold goes), recomputes its
// partition access and points its requirements at the internal queue. EMsg (may be null) is
// emptied first; *SC (may be null) gets the cancel's status. FAILURE for a null J or when a
// step failed (EMsg says which).
int KJobUnMigrate(kjob_t *J, kbool_t DoClearHolds, char *EMsg, int *SC);
