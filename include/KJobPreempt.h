// Carrying out a preemption: one running job is cancelled, checkpointed, requeued, suspended
// or overcommitted for a preemptor, with fallbacks to a harsher policy, its resources given
// back to its nodes, statistics and accounting recorded and its triggers told; and the
// preemptor-centric form, which makes room on every node of a job's allocation. The libraries
// below this one reach KJobPreempt through KRsvDirJobPreempt (include/KRsvDir.h). Main
// thread only.
#pragma once

#include <map>
#include <string>

#include "kuvo-sched.h"
#include "kuvo-trig.h"

struct karray_t;

// Preempts J under PreemptPolicy (kppNONE: J's QoS policy when set, else
// KSched.PreemptPolicy). PreemptorJ (may be null) is the job J makes room for; its
// PreemptIteration is stamped on success. JobList and Args are only traced. Message is the
// reason handed to the resource manager and used in the cancel message. IsAdminRequest: an
// administrator or the scheduler's own policing asked. EMsg (may be null, KMAX_LINE bytes)
// is emptied and receives the resource manager's error, "cannot preempt non-active job", or
// the fallback note (then *SC, SC may be null, is kscPartial). TRUE when J was preempted;
// FALSE when it could not be (a failed resource-manager action also sets kjifPreemptFailed).
int KJobPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest,
                const char *Args, char *EMsg, int *SC);

// Preemptor-centric preemption: on every node of J's allocation, in requirement order,
// preempts (in job-name order) just enough of the preemptible jobs there to give J the tasks
// it was allocated (all of them under SINGLEJOB access). TRUE when every node has room; also
// TRUE for a job already preempting. FALSE for an invalid job, when the per-iteration
// preemption limit is reached, when a preemptible job shares no resource kind with J, when a
// preemption fails or a node stays short (EMsg, may be null, says why). Jobs preempted
// before a failure stay preempted.
int KJobDoPreemption(kjob_t *J, char *EMsg);

// -- the calls preemption makes into triggers, node job lists and the preemption rights;
// tests replace them

struct kjobpreemptcalls_t {
  int (*TrigLoadString)(karray_t **TList, const char *Text, kbool_t Add, kbool_t CheckOnly,
                        KXMLOTypeEnum OType, const char *OName, karray_t *NTList, char *EMsg);
  int (*TrigInitialize)(ktrig_t *T, kbool_t DoArm);
  int (*TrigInitiateAction)(ktrig_t *T);
  int (*TrigRemove)(ktrig_t *T, const char *Name, kbool_t ClearOList);
  int (*OReportEvent)(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                      unsigned long ETime, unsigned char ForceUpdate);
  int (*RemoveFromNL)(kjob_t *J);
  int (*CanPreempt)(kjob_t *Preemptor, kjob_t *Preemptee, long Priority, const kpar_t *P,
                    char *Msg);
  kbool_t (*IsNodeSROwner)(const kjob_t *J, const knode_t *N);
};

// Points preemption at C's calls (a null entry keeps the default); null C restores the
// defaults (KTrigDirLoadString, KTrigDirInitialize, KTrigDirInitiateAction, KTrigDirRemove,
// KTrigDirReportEvent, KJobRemoveFromNL, KJobCanPreempt, KJobIsNodeSROwner).
void KJobPreemptSetCalls(const kjobpreemptcalls_t *C);
