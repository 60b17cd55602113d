// Why a node cannot serve one requirement of a job at a start time: the eligibility test the
// job and node diagnostics show. Reads the node, the job and the tables they refer to;
// changes nothing but its outputs. Main thread only.
#pragma once

#include "kuvo-node.h"

struct kreq_t;

// SUCCESS when N can serve RQ of J at StartTime. On FAILURE *RIndexP (may be null) names the
// reason (karNONE on entry) and Msg (may be null; at least 64 bytes, emptied on entry) may
// hold a short text. *TCP (may be null; 0 on entry) receives the tasks N can take; *IPC
// (may be null) is raised by N's available processors once the state, host-list and access
// tests pass. FAILURE for a null N or J (nothing written) and for a null RQ.
int KNodeDiagnoseEligibility(knode_t *N, kjob_t *J, kreq_t *RQ, KAllocRejEnum *RIndexP,
                             char *Msg, unsigned long StartTime, int *TCP, int *IPC);
