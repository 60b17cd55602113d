// Functions of later subsystems (reservations, placement, node
// provisioning and system jobs) that node matching calls already (KReqNbrPending.cpp). Each
// gives the least behaviour node matching needs until its own subsystem replaces it. Every
// one only reads: they run on the node-check pool threads too.
#pragma once

#include "KReqConst.h"
#include "kuvo.h"

struct krsv_t;

// TRUE when a reservation on N overlaps [Start, End).
kbool_t KNodeHasRsvOverlap(const knode_t *N, long Start, long End);

// TRUE when J owns a standing reservation that lets its owner preempt.
kbool_t KJobIsSROwner(const kjob_t *J);

// CheckVMJobFeatureConditions, CheckVMJobReqAttrConditions: include/KReqVMCheck.h.

// Publishes the result of idle-task selection (per-requirement idle lists and available node
// counts, the task and node totals, the node map over the feasible list and the refusal
// counters) as one telemetry message under "telemetry.output". SUCCESS when sent.
int KNodeSelectIdleTasksOutput(const char *Function, const kjob_t *Job, const knl_t *IdleNodeList,
                               const int *AvailNodeCount, const int *TaskCount,
                               const int *NodeCount, const kmap_t *NodeMap,
                               const knl_t *FeasibleNodeList, const reject_list *RejCount);

// TRUE when N hosts a virtual machine (an entry of N->VMList with a machine attached);
// FALSE for a null node.
bool KNodeHasVMs(const knode_t *N);
