// The scheduling pass's share for jobs that hold reservations or are suspended: starting
// jobs whose reservation has begun, keeping reserved, QoS-reserved and deadline reservations in
// shape, and resuming suspended jobs whose own nodes are free again. Both operations end their
// starts at KSched.MaxJobStartPerIteration (-1 = no limit). Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct knl_t;
struct kpar_t;
class kmap_t;

// Over the null-ended job list Q (borrowed), in partition P (null: no partition restriction;
// the global partition in messages): starts the idle jobs whose reservation has begun (others
// get their reservation adjusted), keeps deadline bookkeeping, makes the deadline reservations
// wanted, restores the reservations of reserved, QoS-reserved and deadline jobs (starting
// those already begun), and reserves deadline jobs still without one. Reservation failures are
// logged and handed to the deadline failure policy; they never stop the passes. SUCCESS, or
// FAILURE for a null Q (nothing done).
int KQueueScheduleRJobs(kjob_t **Q, kpar_t *P);

// Resumes the suspended jobs of the null-ended list Q (borrowed) whose earliest start has come
// and whose own nodes can take them again. *RJ (may be null) receives how many were resumed;
// EMsgArray (may be null; entries may be null, KMAX_LINE bytes each) receives at a job's list
// position why it was not resumed. A job whose nodes stay unavailable for KSched.MaxSuspendTime
// is requeued. Without EMsgArray (the scheduling pass) a job suspended on request by its user
// or an administrator (kjifSuspendedOnRequest) stays suspended: only a resume request, which
// asks for the messages, resumes it. With "jobresumelog" the calling thread logs at level 7 or
// more during the call. SUCCESS, or FAILURE for a null Q (nothing done).
int KQueueScheduleSJobs(kjob_t **Q, int *RJ, char **EMsgArray);

// -- the calls the passes make into placement and the job life cycle; tests replace them

struct kqueueschedrjobscalls_t {
  int (*StartRsv)(kjob_t *J);                                      // KJobStartRsv
  int (*SyncStartRsv)(kjob_t *J);                                  // KJobSyncStartRsv
  int (*AdjustRsvStatus)(kjob_t *J, kpar_t *P, kbool_t DoRelease); // KJobAdjustRsvStatus
  int (*Reserve)(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RType,
                 kbool_t NoRsvTransition);                         // KJobReserve
  int (*ReleaseRsv)(kjob_t *J, kbool_t IsCancel, kbool_t IsDestroy); // KJobReleaseRsv
  int (*ApplyDeadlineFailure)(kjob_t *J);                          // KJobApplyDeadlineFailure
  kbool_t (*ShouldRequeue)(kjob_t *J, kpar_t *P, kbool_t DoRequeue); // KJobShouldRequeue
  int (*SelectKNL)(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                   kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                   int *SC);                                       // KJobSelectKNL
  int (*Resume)(kjob_t *J, char *EMsg, KStatusCodeEnum *SC);       // KJobResume
};

// Points the passes at C's calls (a null entry keeps the default); null C restores every
// default. Main thread; tests.
void KQueueScheduleRJobsSetCalls(const kqueueschedrjobscalls_t *C);
