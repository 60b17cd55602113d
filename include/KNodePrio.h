// Node allocation priority: a node's rank for a job under a priority function (knprio_t,
// parsed by KProcessNAPrioF, include/KNPrio.h). Main thread.
#pragma once

#include "kuvo-node.h"

struct kreq_t;

// *Val = N's allocation priority for job J (may be null) and requirement RQ (may be null)
// under SpecP, or else the first function set on the job, the global partition's
// reservation function (reservation-mapping jobs), the node, the job's class or the default
// node. Without any function: the node priority + 100 x JPref + 100 x the translated RsvAff.
// StartTime 0 = now. Msg (KMAX_LINE bytes, may be null) gets the partition terms. FAILURE
// only for a null N or Val.
int KNodeGetPriority(const knode_t *N, const kjob_t *J, const kreq_t *RQ, const knprio_t *SpecP,
                     KNodeAffinityTypeEnum RsvAff, kbool_t JPref, double *Val, long StartTime,
                     char *Msg);

// The weight a reservation affinity gives: positive 1, negative -1, preemptible 5, else 0.
int __KNodeTranslateAffinityToPrio(KNodeAffinityTypeEnum Affinity);

// *FreeTime = seconds between Start and Stop during which N holds no job reservation.
// FAILURE (after *FreeTime = 0) for a null N or FreeTime, or when the clock is not before Stop.
int KNodeGetJobFreeTime(const knode_t *N, long Start, long Stop, int *FreeTime);

// The site's own node priority term; 0 in this system.
double KLocalNodeGetPriority(const knode_t *N, const kjob_t *J);
