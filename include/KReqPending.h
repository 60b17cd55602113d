// Functions of the requirement and placement subsystems that the job model calls already
// (KReqPending.cpp). Each gives the least behaviour its callers need until its own subsystem
// replaces it. Main thread only.
#pragma once

#include <vector>

#include "kuvo.h"

// -- shared-memory aggregate nodes

// Every aggregate, in creation order; owned.
extern std::vector<ksmpnode_t *> KSMPNodes;

// A new aggregate named Name (borrowed) for feature Feature, appended to KSMPNodes; N is only
// checked. Null for a null Name or N or a Feature below -1.
ksmpnode_t *KSMPNodeCreate(const char *Name, int Feature, knode_t *N);
// The first aggregate of feature Feature (of partition PIndex); null when there is none.
ksmpnode_t *KSMPNodeFindByFeature(int Feature);
ksmpnode_t *KSMPNodeFindByPartition(int PIndex);
// Frees every aggregate and empties KSMPNodes.
void KSMPNodeDestroyAll();

// -- requirements

// TRUE when RQ1 and RQ2 exist, their per-task resources are equal (KCResCmp) and they require
// the same features.
kbool_t KReqCmp(const kreq_t *RQ1, const kreq_t *RQ2);

// Node boards requirement RQ of J needs on N: the larger of ReqMem / N's memory and
// (processors per task x task count) / N's processors (divisors below 1 read as 1), rounded
// up. 0 (logged as KWM_INVALID_ARG_VALUE) for a null argument.
int KReqGetNBCount(const kjob_t *J, const kreq_t *RQ, const knode_t *N);

// -- placement

// *NAP becomes the node access policy that applies to J: the requirement's when set, else the
// partition's, else the scheduler's default (any argument but J and NAP may be null).
int KJobGetNAPolicy(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knode_t *N,
                    KNodeAccessPolicyEnum *NAP);
