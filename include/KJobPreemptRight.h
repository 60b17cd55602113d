// Preemption rights: whether one job may preempt another and why not, how long a job must run
// before it may be preempted and after how long it may no longer be, whether a job waits on
// the jobs it preempted, whether an allocation still needs preemption, and which idle job
// reservations on a node a resuming job may displace. Nothing here changes a job. Main
// thread only.
#pragma once

#include "kuvo-limit.h"

struct knl_t;
struct knode_t;
struct kpar_t;
struct kreq_t;

#define KMAX_NODE_PREEMPT_LIST 2048 // names KJobGetNodePreemptList writes before its terminator

// TRUE when Preemptor may preempt Preemptee; FALSE otherwise with the reason in Msg (may be
// null, KMAX_LINE bytes; emptied on entry). Priority is the preemptor's start priority as the
// caller sees it, compared against the preemptee's start priority in P (null: partition 0).
// Either job null: FALSE without a message. The jobs are not changed.
int KJobCanPreempt(kjob_t *Preemptor, kjob_t *Preemptee, long Priority, const kpar_t *P,
                   char *Msg);

// Seconds J must run before it may be preempted: its own minimum, else its QoS's, else the
// scheduler default. 0 for a null J.
long KJobGetMinPreemptTime(const kjob_t *J);
// TRUE when J has run its minimum time (a minimum of 0 or less always counts as run); FALSE
// with "job will not reach preempt min time for N seconds" in Msg (may be null) otherwise,
// and for a null J (logged).
kbool_t KJobReachedMinPreemptTime(const kjob_t *J, char *Msg);
// Seconds after which J may no longer be preempted: its QoS's maximum, else the scheduler
// default; 0 (no maximum) for a null J.
long KJobGetMaxPreemptTime(const kjob_t *J);
// TRUE when J has run longer than its maximum, with "job has passed max preempt time by N
// seconds" in Msg (may be null); FALSE when it has not or there is no maximum, and for a
// null J (logged).
kbool_t KJobReachedMaxPreemptTime(const kjob_t *J, char *Msg);

// TRUE when J preempted other jobs for its start and now waits, on its reservation, for
// their resources (guaranteed preemption on, job retries in partition 0 configured, J in
// retry with a reservation). Callers keep such a job on its reservation and do not preempt
// again for it.
kbool_t KJobIsPreempting(const kjob_t *J);

// TRUE when the nodes already allocated to J's requirements still carry work that has to be
// preempted before J can start: a whole-node requirement on a busy, active or draining node,
// or any other requirement whose idle task count falls short of its task count. FALSE for a
// null J.
kbool_t KJobAllocationRequiresPreemption(const kjob_t *J);

// Writes to RsvAList the names of the jobs whose reservations on N, starting within J's wall
// time (already started ones only while J resumes and their job is idle), J may preempt; at
// most KMAX_NODE_PREEMPT_LIST names, then an empty entry. RsvAList must hold
// KMAX_NODE_PREEMPT_LIST + 1 entries. TRUE when at least one name was written; FALSE with
// nothing written when an argument is null.
kbool_t KJobGetNodePreemptList(kjob_t *J, const knode_t *N, char RsvAList[][KMAX_NAME + 1]);

// -- test seam

// Calls the rights reach outside the job record; a null entry keeps the default.
struct kjobpreemptrightcalls_t {
  // The preemptor's soft active-usage check (default KJobCheckLimits).
  int (*CheckLimits)(const kjob_t *, KPolicyTypeEnum, const kpar_t *, const kbitmap_t *, long *,
                     unsigned char *, char *);
  // The idle node list of a requirement (default KJobGetINL).
  int (*GetINL)(const kjob_t *, const kreq_t *, const knl_t *, knl_t *, int, int *, int *);
  // Replaces the whole preemption test (default: none, the rules above). For callers' tests.
  int (*CanPreempt)(kjob_t *, kjob_t *, long, const kpar_t *, char *);
};
// Points the calls at C's (null entries keep the default); null C restores every default.
// Main thread, between scheduling passes.
void KJobPreemptRightSetCalls(const kjobpreemptrightcalls_t *C);

// The idle node list of a requirement (KJobGetINL of the requirement library, which registers
// it in KReqRegister; null: none, every requirement has no idle nodes). Start-up, tests.
typedef int (*kjobgetinlfn_t)(const kjob_t *, const kreq_t *, const knl_t *, knl_t *, int, int *,
                              int *);
void KJobPreemptRightRegisterINL(kjobgetinlfn_t Fn);
