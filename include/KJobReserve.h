// Reservations of idle jobs at their earliest feasible start: the plain reservation (trying
// each alternative shape, reserving prerequisite jobs first, deferring a job that can never
// start), the priority-reservation gate with its policy, thresholds and per-iteration depth,
// the forced reservation of a system job's requested hosts, and the choice between an old
// and a new reservation under per-partition scheduling. Main thread only.
#pragma once

#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct kpar_t;
struct krsv_t;

// Reserves *JP at its earliest feasible start, no earlier than EStartTime (0: none), the
// end of each prerequisite job's reservation and the job's SMinTime, in partition P (null:
// any) as a reservation of kind RsvType; NoRsvTransition is passed to the creation. Every
// alternative shape is tried and the one that completes first is reserved (the job is left
// in that shape); prerequisite jobs without a reservation are reserved first, each job at
// most once per walk. A job that cannot be reserved is deferred (khrNoResources) unless the
// scheduling mode says otherwise; a system job with kjifReserveAlways gets its requested
// hosts from now instead. SUCCESS when the job holds a reservation afterwards (a preempting
// job keeps what it has, untouched); FAILURE otherwise, also for a null JP, job or first
// requirement. The job's previous reservation is released, or, under per-partition
// scheduling when it lies in another partition, kept when it starts no later than the new one.
int KJobReserve(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RsvType,
                kbool_t NoRsvTransition);

// The priority reservation of J for partition P: refused (logged) for a held job, a QoS
// with kqfNoReservation, a job smaller than KSched.MinPrioRsvSize, and a reservation
// modified less than 120 seconds ago; otherwise made (kjrQOSReserved for a job over its
// QoS reservation thresholds, else kjrPriority) when the reservation policy and thresholds
// entitle the job and its QoS bucket, or P's partition allowance, has depth left in this
// iteration. LockPartition keeps the reservation in P. *RsvCountRej (may be null) is set
// TRUE only when the depth or the entitlement refused it. On SUCCESS the reservation takes
// the job's start priority in P and is preemptible, and the counters of the bucket and of P
// rise (QoS-reserved jobs are not counted).
int KJobPReserve(kjob_t *J, kpar_t *P, kbool_t LockPartition, long EStartTime,
                 bool *RsvCountRej);

// Reserves, from now and as kjrQOSReserved, the requested hosts of J (exactly one
// requirement and a non-empty ReqHList) that are available now in P (null: the global
// partition). FAILURE when J does not qualify or no reservation could be made.
int KJobForceReserve(kjob_t *J, kpar_t *P);

// Keeps one of J's reservations when J was re-reserved while SavedRsv (set aside, may be
// null) still existed: with a new reservation, the one that starts earlier (equal starts:
// the new one) stays and the other is destroyed; without one, SavedRsv is given back to J.
// P names the scheduling partition in trace lines only. FAILURE only for a null J.
int __KJobSelectReservation(kjob_t *J, const kpar_t *P, krsv_t *SavedRsv);

// -- the calls the reservation makes into start search, policies and reservation creation;
// tests replace them

struct kjobreservecalls_t {
  int (*GetEStartTime)(kjob_t *J, kpar_t **PP, int *NodeCount, int *TaskCount,
                       knl_t *MNodeList, long *EStartTime, long *NextETime, kbool_t DoRemote,
                       kbool_t CheckParAvail, char *EMsg);
  int (*PolicyGetEStartTime)(void *O, KXMLOTypeEnum OIndex, const kpar_t *P,
                             KPolicyTypeEnum PLevel, long *Time, char *EMsg);
  int (*RsvJCreate)(kjob_t *J, const knl_t *MNodeList, long StartTime,
                    KJRsvSubTypeEnum RsvSType, krsv_t **RP, kbool_t NoRsvTransition);
  int (*RsvSyncJCreate)(kjob_t *J, const knl_t *MNodeList, long StartTime,
                        KJRsvSubTypeEnum RsvSType, krsv_t **RP, kbool_t NoRsvTransition);
};

// Points the reservation at C's calls (a null entry keeps the default); null C restores the
// defaults (KJobGetEStartTime, KPolicyGetEStartTime, KRsvJCreate, KRsvSyncJCreate).
void KJobReserveSetCalls(const kjobreservecalls_t *C);
