// Node allocation of a job: turns the per-requirement feasible node lists found for a start
// time into the nodes and task counts the job will get. Main scheduling thread only: the
// working lists are process-wide and reused by every call, so the calls do not nest.
#pragma once

#include "kuvo-par.h"

class PluginNodeAllocate;
class kmap_t;
struct kjob_t;
struct knl_t;
struct kpar_t;

// Allocates J's nodes at StartTime (KSched.Time for a start now).
//
// SFMNL: the caller's feasible lists, one per requirement (KMAX_NL_PER_JOB); only read,
// except with ENABLEHIGHTHROUGHPUT, where a successful call removes the tasks it allocated
// (unless SFMNL is also AMNL). NodeMap: one map per requirement holding each node's
// KNodeAffinityTypeEnum value; changed in place (host-list nodes become knmRequired, nodes
// used up become knmUnavailable) and never restored. AMNL: the output lists, one per
// requirement, or null to write each requirement's kreq_t.NodeList. NAPolicy: the policy
// the caller asks for (knalNONE: the configured one).
//
// Nodes are taken level by level: required, positive, neutral, unmarked ([NONE]), negative,
// then preemptible. SUCCESS when every requirement got its tasks (and nodes, unless the job
// is best effort); J->Alloc.TC then holds the tasks allocated. FAILURE otherwise, with the
// reason in EMsg (may be null, KMAX_LINE bytes; emptied first) and karNodeSet in *SC (may be
// null; karNONE otherwise) when no node set could be used.
// N.B. on FAILURE the output lists may hold a partial allocation the caller must not use.
int KJobAllocKNL(kjob_t *J, knl_t *SFMNL, kmap_t *NodeMap, knl_t *AMNL,
                 KNodeAllocPolicyEnum NAPolicy, long StartTime, int *SC, char *EMsg);

// The caller vouches that SFMNL[0] holds exactly NC entries with TC tasks in all (as the
// selection that just wrote it counted them) and that J has one requirement: the next
// KJobAllocKNL call for J and SFMNL takes these counts instead of counting the list again.
// The next KJobAllocKNL call consumes the vouch, whatever job it is for; a null J withdraws it.
void KJobAllocKNLVouchCounts(const kjob_t *J, const knl_t *SFMNL, int TC, int NC);
// How many calls took vouched counts since the server started (tests and benchmarks read it).
long KJobAllocKNLVouchesTaken();

// The node-allocation policy in force for Job at StartTime when SpecNAPolicy is asked for:
// a node-priority function wins, then the first requirement's own policy, then (reservation
// map jobs) the reservation policy of Par or the global partition or MINRESOURCE; CPULOAD
// for a later start becomes MINRESOURCE; otherwise SpecNAPolicy, the global partition's
// policy, or LASTAVAILABLE. For PLUGIN, *Plugin receives the plug-in of Par or the global
// partition (borrowed, owned by the partition); without one (or without Plugin) the policy
// is LASTAVAILABLE and *Plugin is null. Par may be null.
KNodeAllocPolicyEnum KJobAdjustNAPolicy(KNodeAllocPolicyEnum SpecNAPolicy, const kjob_t *Job,
                                        const kpar_t *Par, long StartTime,
                                        PluginNodeAllocate **Plugin);

// -- test seam

// Reuse (the default) lets an allocation count each working list once, as it copies it, and
// hand that count to the feasibility check and the allocators; without it each list is
// counted again where it is read. The result is the same either way. Main thread; tests.
void KJobAllocKNLReuseCounts(bool Reuse);

// In place (the default) lets a call whose first pass only reads its working lists (no host
// list, node set, topology or plug-in step; a policy whose allocator does not write its
// list) read the caller's lists where they lie instead of copying them; without it every
// call works on copies. The result is the same either way. Main thread; tests.
void KJobAllocKNLReadInPlace(bool InPlace);
