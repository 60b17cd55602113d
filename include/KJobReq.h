// Small questions about a job's shape and the base records built from it: several
// processor requirements or resource managers, submission languages, generic-resource-only
// and shared-memory jobs, processor-centric task requests; generic-metric requirements; the
// bare job record used as a template; job comparison for grouping; job-pointer lists sized
// for the whole job table. Main thread only.
#pragma once

#include "kuvo-rm.h"

struct kreq_t;

// Comparison words of generic-metric requirements by KCompEnum ("lt" 1 to "ne" 6),
// null-terminated.
extern const char *KAMOCmp[];

// TRUE when J has a second requirement and it asks for processors.
kbool_t KJobIsMultiReq(const kjob_t *J);

// TRUE when some requirement after the first belongs to another resource manager.
kbool_t KJobIsMultiRM(const kjob_t *J);

// TRUE when language Lang is in the set Langs (bits of KRMTypeEnum); a PBS job is also
// accepted by a manager that speaks the native or web-services language.
kbool_t KJobLangIsSupported(const kbitmap_t *Langs, KRMTypeEnum Lang);

// TRUE when J's only request is generic resource GIndex: one requirement, no processors,
// memory, disk or swap, and that resource's count is the sum of all its counts.
kbool_t KJobOnlyWantsThisGRes(const kjob_t *J, int GIndex);

// TRUE when J asks for shared memory, or the partition of its submitting or destination
// resource manager or the global partition is a shared-memory one (SHAREDMEM).
kbool_t KJobWantsSharedMem(const kjob_t *J);

// TRUE when J's task request counts processors: not when its submitting manager's policy is
// NODECENTRIC or the node-match policy (its user's, else the global partition's) is
// EXACTTASK; not when GPUs or MICs were requested (flags, or "gpus"/"mics" in ReqText, may be
// null) or the job uses the newer task definition.
kbool_t KJobReqIsProcCentric(const kjob_t *J, const char *ReqText);

// Adds or updates one generic-metric requirement of RQ from "name:cmp:value" (cmp one of
// KAMOCmp, any case; an unknown word gives no comparison) or "name<op>value". The metric is
// registered when new. FAILURE, RQ unchanged, for null arguments, text that names no metric
// or a metric the registry cannot take.
int KJobAddGMReq(kreq_t *RQ, const char *Text);

// A base job record for templates and class defaults: when *JP holds no record an unfiled
// job named KJOB_BASE_NAME is made (with its first requirement; owned by the caller, freed
// with KJobDestroy). Its first requirement gets its processor clock reset (initialised, no
// governor, value -1) and node-set blocking not set, and is handed back in *RQP (may be
// null; cleared first). FAILURE for a null JP or when out of memory. The lower libraries
// reach it as KJobDirAllocBase (include/KJobDir.h).
int KJobAllocBase(kjob_t **JP, kreq_t **RQP);

// TRUE when J1 and J2 may be treated alike in the high-throughput queue: members of one group
// or array, or (in high-throughput mode) equal task, node and wall-clock requests and
// pairwise alike requirements.
kbool_t KJobCmp(const kjob_t *J1, const kjob_t *J2);

// *ListP becomes a zeroed array of the live-job limit + 1 job pointers (the extra slot keeps
// a full list null-terminated), owned by the caller (free with KJobListFree). TRUE when made.
// The zeroes cost no memory until written: a list of a large limit is resident only as far
// as it is filled.
kbool_t KJobListAlloc(kjob_t ***ListP);

// Frees a list from KJobListAlloc and nulls *ListP; a null ListP or *ListP does nothing.
void KJobListFree(kjob_t ***ListP);

// TRUE when J is in the null-terminated List.
kbool_t KJobIsInList(kjob_t *const *List, const kjob_t *J);
