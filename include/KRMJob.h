// The generic job actions: every part of the server that wants a job started, cancelled,
// changed, requeued, submitted, signalled, suspended, resumed or checkpointed asks here,
// never a driver. Each action works out the resource managers that hold the job, applies
// the scheduler's mode (monitor and test modes record instead of acting where stated;
// interactive mode asks the operator on the console), refuses managers that cannot take the
// call now, calls the driver operation of each manager's type (KRMFunc) under its time
// limit and records failures on the manager. All return SUCCESS or FAILURE. EMsg, where
// given, holds KMAX_LINE bytes. Main thread only.
#pragma once

#include "kuvo-core.h"

struct krm_t;
struct kjob_t;
struct ktrma_t;

// Starts J on every manager that holds a requirement of it (or on its template's workload
// manager). With kjfNoRMStart no manager is asked. On SUCCESS J's start and dispatch times
// are now and the start is recorded; J's state is left to the caller. When a later manager
// of several fails, the job is requeued. EMsg (may be null) and *SC (may be null; cleared
// first) say why on FAILURE.
int KRMJobStart(kjob_t *J, char *EMsg, int *SC);

// Cancels J (Message: the reason, may be null). A job known only to the internal queue is
// removed locally unless DoRemoteOnly. Repeated cancels back off (doubling waits from
// max(MaxRMPollInterval, 90) s, saturating); each repeat after its wait is forced. On
// SUCCESS, unless DoRemoteOnly, J is marked exiting and cancelled. A job already cancelled
// gives SUCCESS with kscPartial without asking any manager.
int KRMJobCancel(kjob_t *J, const char *Message, kbool_t DoRemoteOnly, char *EMsg,
                 KStatusCodeEnum *SC);
// A cancel every manager of J confirmed at once (no pending or partial answer) ends a job that
// never started there and then: KRMJobCancel marks it as such a manager's next report would
// (KRMJobCancelledInQueue), so that displays read after the cancel's reply do not list it as
// queued.

// The completion code of a job that ended without an exit status of its own (cancelled before
// its process ran, or no longer reported by its manager): never 0, such an end is no success.
#define KRMJOB_NO_EXIT_STATUS_CC 271
// The note of a job cancelled while queued.
#define KRMJOB_CANCELLED_QUEUED_NOTE "job was cancelled before it started"
// Marks J, cancelled before it started, removed: its completion time (kept when set), the
// code KRMJOB_NO_EXIT_STATUS_CC and the note unless it has a code already, and the state.
// Nothing for a job that started or is not queued, an array master or a system job. The
// manager's next report then moves it to the completed jobs. Main thread.
void KRMJobCancelledInQueue(kjob_t *J);

// Takes back J, whose start its manager accepted and then failed before the job ran (an
// asynchronous start): an active J goes back to Idle with its reservation released, as a
// requeue the server makes itself (stamped, KJobStampState), and Why joins its messages.
// Nothing for a job that is not active. Main thread.
void KRMJobStartFailedLater(kjob_t *J, const char *Why);

// Asks J's manager to set attribute Attr (SubAttr may be null) to Value in mode Op; Msg (may
// be null) is the reason. SUCCESS with nothing asked for a removed or completed job and for
// a job only on the internal queue. A driver failure goes to the manager's and the job's
// message lists.
int KRMJobModify(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                 KObjectSetModeEnum Op, const char *Msg, char *EMsg, int *SC);

// Puts J back into its managers' queues (JPeer, may be null, receives a peer scheduler's
// copy). On SUCCESS J's reservations are released, its used wall time cleared and it is
// marked requeued; the state is left to the managers' next reports. EMsg and SC may be null
// and are not cleared on entry.
int KRMJobRequeue(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg, int *SC);

// Submits the description JobDesc to R. *JP (JP may be null) may hold a job prepared from it
// and receives the job the driver made; FlagBM carries submit flags; JobName (KMAX_NAME
// bytes, may be null) receives the manager's name for the job. FAILURE at once, touching
// nothing, without R.
int KRMJobSubmit(const char *JobDesc, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM, char *JobName,
                 char *EMsg, KStatusCodeEnum *SC);

// Notes that manager R already holds the job named Name: a job the server took back from R's
// report before its record was saved, and makes again from its submission. The next
// KRMJobSubmit of a job of that name to R sends nothing, takes the note and succeeds, as R's
// own submission of the job did. A null R or Name forgets every note. Main thread.
void KRMJobHeldByManager(const krm_t *R, const char *Name);

// Delivers signal Sig (or, with Sig -1, the action Action) to a starting or running J.
int KRMJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC);

// Suspends J (Message: the reason). On SUCCESS J's reservations are released; its state is
// left to the caller. A failure part-way through several managers leaves the earlier ones
// suspended.
int KRMJobSuspend(kjob_t *J, const char *Message, char *EMsg, int *SC);

// Resumes J. On SUCCESS J's active-job reservation is made again from now and the first
// requirement's resources (its suspended-resource vector when it has one) move from
// available to dedicated on every allocated node.
int KRMJobResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC);

// Checkpoints J; with TerminateJob the job ends afterwards and is marked requeued. Ignores
// the scheduler mode and the managers' failure marks. EMsg and SC may be null.
int KRMJobCheckpoint(kjob_t *J, kbool_t TerminateJob, const char *Message, char *EMsg,
                     int *SC);

// Hands an attribute A that R reported for J to R's driver (directly, no time limit). The
// driver's result; SUCCESS, changing nothing, when the driver has no such operation.
int KRMJobSetAttr(krm_t *R, kjob_t *J, void *A, const char *ValLine, ktrma_t *TRM,
                  int *TaskList, kbool_t AdjustJob, int *SC);
