// Functions of later subsystems (resource arithmetic and task counts of the node layer, node
// priority, generic-metric arrays) that the partition roll-up calls already. Each gives the least behaviour its callers need until its own
// subsystem replaces it (KSchedNodePriority.cpp). Main thread only.
#pragma once

#include "KCRes.h"
#include "kuvo.h"

// -- node priority

// Node allocation priority (KNodeGetPriority) belongs to the requirement library above this
// one, which registers it here (KReqRegister). KSchedNodeGetPriority calls it: *Val = N's
// allocation priority for job J (may be null) and requirement RQ (may be null); Msg (1024
// bytes, may be null) gets the explanation. FAILURE for a null N or Val. Unregistered, every
// node rates 0.
extern int (*KSchedNodePriorityFn)(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                                   const knprio_t *SpecP, KNodeAffinityTypeEnum RsvAff,
                                   kbool_t JPref, double *Val, long StartTime, char *Msg);
int KSchedNodeGetPriority(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                          const knprio_t *SpecP, KNodeAffinityTypeEnum RsvAff, kbool_t JPref,
                          double *Val, long StartTime, char *Msg);

// -- generic metrics

// Gives *GMetric an array of one record per metric slot, each unset, when it has none.
// SUCCESS; FAILURE for a null GMetric or no memory.
int KGMetricCreate(kgmetric_t ***GMetric);
// Frees every record and the array and clears *GMetric. SUCCESS.
int KGMetricFree(kgmetric_t ***GMetric);
