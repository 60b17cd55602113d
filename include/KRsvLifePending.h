// Functions of other subsystems that the reservation library calls already
// (src/kuvo/rsv/KRsvLifePending.cpp): the node's event summary and cache sweep, node-list
// release, the requirement's processor count, transition records, credential locks,
// triggers, standing reservations, the pseudo-job of a reservation, placement and the
// resource-manager side of a system job's end. Each has its final name and the least
// behaviour its callers need until its own subsystem replaces it. Main thread only.
#pragma once

#include "KRsvTrans.h" // KRsvTransition
#include "kuvo.h"

// -- nodes

// Rebuilds N's event summary from its events. Nothing to rebuild yet: SUCCESS.
int KNodeBuildRE(knode_t *N);
// Drops the cached reservation pointer of every event of every node. SUCCESS.
int KNodeClearAllRsvCache();

// -- reservation node lists

// -- requirements

// Processors RQ of J asks for: its task count times its processors per task (a whole-node
// task counts as one processor). 0 for null arguments.
int KReqGetPC(const kjob_t *J, const kreq_t *RQ);

// -- transition records, credential locks, triggers, standing reservations

// Detaches the triggers of list T from their object (Mode 0, 1 or 2). Nothing to detach yet.
int KTListClearObject(karray_t *T, int Mode);
// Raises (Increment) or lowers by one the job count of every standing-reservation instance
// J overlaps. No instance exists yet: SUCCESS; FAILURE for a null J.
int KSRUpdateJobCount(kjob_t *J, kbool_t Increment);

// -- the pseudo-job of a reservation and placement

// Makes J the pseudo-job of R. The pseudo-job is still to come: FAILURE.
int KRsvToJob(krsv_t *R, kjob_t *J);
// The start ranges at which requirement RQ of J fits in partition P from MinStartTime on,
// in GRL (KMAX_RANGE entries); with MAvlNodeList also the nodes available then. The range
// search is still to come: FAILURE, GRL empty.
int KJobGetRange(kjob_t *J, kreq_t *RQ, const knl_t *FNL, kpar_t *P, long MinStartTime,
                 kbool_t FindMaxEndRange, krange_t *GRL, knl_t *MAvlNodeList, int *NodeCount,
                 kmap_t *NodeMap, const kbitmap_t *RTBM, kbool_t SeekLong, krange_t *TRange,
                 char *EMsg);
// Allocates J's nodes from the per-requirement lists NL (32) into BestNL (32) by Policy at
// StartTime. Node allocation is still to come: FAILURE with a message in EMsg (may be null).
int KJobAllocKNL(kjob_t *J, knl_t *NL, kmap_t *NodeMap, knl_t *BestNL,
                 KNodeAllocPolicyEnum Policy, long StartTime, int *SC, char *EMsg);

// -- the end of a system job

// Prepares J for an update of its state from a resource manager. Nothing to prepare yet.
int KRMJobPreUpdate(kjob_t *J);
// Applies J's new state after an update (OldState its previous one). Nothing to apply yet.
int KRMJobPostUpdate(kjob_t *J, void *TaskList, KJobStateEnum OldState, krm_t *R);
// Ends *JP as completed / as removed. The job's end processing is still to come: SUCCESS,
// the job stays where it is.
int KJobProcessCompleted(kjob_t **JP);
int KJobProcessRemoved(kjob_t **JP);
