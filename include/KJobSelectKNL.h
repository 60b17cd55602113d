// Node selection: whether a job can start now in a partition and on which nodes, from the
// idle nodes of each requirement and, where those fall short and the job may, the resources
// freed by preempting other jobs. Lower libraries reach KJobSelectKNL through
// KRsvDirSelectKNL (include/KRsvDir.h). Main thread only.
#pragma once

#include "kuvo-sched.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct kreq_t;
struct krsv_t;
class kmap_t;

// SUCCESS when J can start now in P (KPar[0] for a co-allocation job), on the nodes of FNL
// when given (else every node of the partition). AMNL (may be null; KMAX_REQ_PER_JOB lists,
// cleared first) receives the allocation, one list per requirement; on a failure for lack
// of idle resources it receives the idle (or selected) lists found. NodeMap (may be null;
// KMAX_REQ_PER_JOB maps, reset to knmUnavailable) receives the idle-task marks, and
// knmPreemptible on nodes freed by preemption. SAllowPreemption is FALSE (never preempt),
// TRUE (a kjfPreemptor job may) or NOTSET (a kjfPreemptor job, or conditionally the owner
// of an active owner-preemption reservation, may). AllowCancel lets a run-now job cancel
// preemptees. *PIsReq (may be null) is TRUE when this call preempted jobs, else FALSE. EMsg
// (may be null, KMAX_LINE bytes) is emptied, and holds the reason of a failure (on SUCCESS
// it may still hold the informational idle-shortfall text); *SC (may be null) is set to 0.
// N.B. preemptions made before a later failure stand (unless KSched.ResumeOnFailedPreempt
// gives their jobs an active-job reservation back), and the job's preemption flags and the
// node maps are not restored on FAILURE.
int KJobSelectKNL(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                  kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                  int *SC);

// The quick test whether preemption could find anything for J: AllowPreemption when some
// QoS (other than J's own under KSched.DisableSameQOSPreemption) counts running preemptees
// in KSched.QOSPreempteeCount, or when the QoS table has an unnamed slot (passed over, as is
// every unnamed slot) and AllowCancel is TRUE; FALSE otherwise. Changes nothing.
kbool_t __KJobCanPreemptAny(const kjob_t *J, kbool_t AllowCancel, kbool_t AllowPreemption);

// The caller vouches that FNL is exactly the list KReqGetFNL built (successfully) for the only
// requirement of J in P at start time KMAX_TIME from some source list, with nothing changed
// since: the next KJobSelectKNL call for J, P and FNL takes it as that requirement's feasible
// list instead of building it again (unless node sets could narrow it). The next selection
// call consumes the vouch, whatever job it is for; a null J withdraws it.
void KJobSelectKNLVouchFNL(const kjob_t *J, const kpar_t *P, const knl_t *FNL);

// TRUE when the last KJobSelectKNL call was for J and AMNL, succeeded, and knows the counts
// of the list it wrote to AMNL[0] without counting it: *TC its tasks, *NC its entries (either
// may be null). Valid while AMNL[0] is left as that call wrote it; the next selection call
// forgets them. Changes nothing.
bool KJobSelectKNLCounts(const kjob_t *J, const knl_t *AMNL, int *TC, int *NC);

// Called with each feasible list node selection builds; keeps nothing. Returns 0.
int KJobCacheFNL(const kjob_t *J, const kreq_t *RQ, const knl_t *NL);

// -- test seam

// Calls node selection makes into the distribution over requirements, preemption execution
// and job reservations; a null entry keeps the default.
struct kjobselectknlcalls_t {
  // Distribution of the selected nodes over the requirements (default KJobDistributeKNLTake,
  // which may take the arrays of SrcMNL: the selection's own lists, refilled by each call).
  int (*Distribute)(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL);
  // Preemption of one job (default KJobPreempt): TRUE when J was preempted.
  int (*Preempt)(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                 KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest,
                 const char *Args, char *EMsg, int *SC);
  // A job's reservation (default KRsvJCreate), made again for a preemptee after a failed
  // preemption under KSched.ResumeOnFailedPreempt.
  int (*RsvJCreate)(kjob_t *J, const knl_t *MNodeList, long StartTime,
                    KJRsvSubTypeEnum RsvSType, krsv_t **RP, kbool_t NoRsvTransition);
};
// Points the calls at C's (null entries keep the default); null C restores every default.
// Main thread, between scheduling passes; tests.
void KJobSelectKNLSetCalls(const kjobselectknlcalls_t *C);
