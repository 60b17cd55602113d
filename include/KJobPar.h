// Partition access of jobs: the effective partition access list a job's credentials, request,
// system restrictions, containers and destination resource manager allow; the node-match
// policy that applies to a job; requirements that ask only for globally held resources.
// A partition access list is a kbitmap_t whose bit i is the partition in slot i of KPar.
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kreq_t;

// Computes the job's effective partition access list and, when PAL is given, stores it there
// (PAL may be the job's own PAL; RPAL and SPAL may be its SpecPAL and SysPAL). RPAL is the
// requested list, SPAL the system's restriction (null or empty: none). The credential lists
// (user, group, account, class, QoS, default user) apply by their type (OR, AND, ONLY); the
// global partition's list is the start. A requirement that asks only for resources the shared
// partition or the global node holds keeps the shared partition in the result. FAILURE for a
// null J, or when RPAL is not empty and the result is (logged as KWM_PARTITION_ACCESS; PAL
// still receives the empty result).
int KJobGetPAL(const kjob_t *J, const kbitmap_t *RPAL, const kbitmap_t *SPAL, kbitmap_t *PAL);

// VCPAL (may be null) becomes partitions 0-31 intersected with the lists of the job's parent
// containers that require one partition for their members (SAMEPARTITION, non-empty list).
// SUCCESS when some container restricted it; FAILURE when none did or for a null J or VCPAL.
int KJobGetVCPAL(const kjob_t *J, kbitmap_t *VCPAL);

// BM becomes the node-match policy of J: its user's set when not empty, else the set of the
// first configured partition in J's PAL that has one, else (when J has no set of its own) the
// global partition's. With MAPFEATURETOPARTITION, partitions whose features satisfy the first
// requirement's replace J's SpecPAL and J's PAL is recomputed. FAILURE only for null
// arguments.
int KJobGetNodeMatchPolicy(kjob_t *J, kbitmap_t *BM);

// TRUE when RQ asks for no processors, memory, swap or disk but for some generic resource
// that the shared partition or the global node has configured.
kbool_t KReqIsGlobalOnly(const kreq_t *RQ);
