// Node allocation priority as the partition roll-up and the node sort reach it. It belongs
// to the requirement library above these (KNodeGetPriority), which registers it here at
// start-up (KReqRegister), so they rate nodes without linking upward. Main thread only.
#pragma once

#include "kuvo-node.h"

struct kreq_t;

// The registered priority function; null until registered. Start-up, tests.
extern int (*KSchedNodePriorityFn)(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                                   const knprio_t *SpecP, KNodeAffinityTypeEnum RsvAff,
                                   kbool_t JPref, double *Val, long StartTime, char *Msg);

// *Val = N's allocation priority for job J (may be null) and requirement RQ (may be null);
// Msg (1024 bytes, may be null) gets the explanation. FAILURE for a null N or Val.
// Unregistered, every node rates 0.
int KSchedNodeGetPriority(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                          const knprio_t *SpecP, KNodeAffinityTypeEnum RsvAff, kbool_t JPref,
                          double *Val, long StartTime, char *Msg);
