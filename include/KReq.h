// Requirement records of a job: creation into a job's requirement array and destruction.
// The requirement subsystem's own operations (attributes, matching) build on these.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kln_t;
struct knode_t;
struct koptreq_t;
struct kreq_t;

// Makes a requirement with the record defaults; its usage records stay null until
// KReqInitUsage (pending jobs never need them). With J it takes
// the first free slot of J->Req (the next slot becomes the end), Index is that slot and J's
// internal flag kjifReqIsAllocated is set. On SUCCESS *RQP (may be null) is the record:
// owned by J, or by the caller without J. FAILURE when J has 32 requirements already (logged
// at ERROR; nothing made) or memory runs out.
int KReqCreate(kjob_t *J, kreq_t **RQP);

// Makes RQ's missing usage records (URes, LURes, MURes), zeroed, so a usage report can be
// stored. SUCCESS when all three exist afterwards (records already there are kept).
// FAILURE, nothing made, for a null RQ, when the scheduler flag kschedfMinimalJobSize is set
// (usage is then not kept) or memory runs out.
int KReqInitUsage(kreq_t *RQ);

// Frees *RQP with everything it owns and sets *RQP to null. SUCCESS, also for a null handle.
int KReqDestroy(kreq_t **RQP);

// Makes a requirement as KReqCreate does (in J when given) and copies Src into it
// (KReqDuplicate), with Src's allocated node list and allocation policy. The copy's Index is
// its own slot (0 without J). FAILURE when KReqCreate fails or the copy cannot be made; the
// new record is then taken out of J again and freed, and *RQP is not written.
int KReqCreateCopy(kjob_t *J, kreq_t **RQP, const kreq_t *Src);

// Copies the requirement-defining fields of Src into Dst: resources, features, preferences,
// node-set choice and names, policies, counts, partition, OS and architecture, requested
// attributes. Dst keeps its own excluded features, flags, clock, allocation, usage records
// (but MURes), reservation, parent fields, node-set block and delay, and its Index. FAILURE
// for null arguments or when memory runs out (the fields copied before stay copied).
int KReqDuplicate(kreq_t *Dst, const kreq_t *Src);

// Destroys requirement Index of J and closes the gap: later requirements move down one slot
// and take their new slot as Index. FAILURE (J unchanged) for null J, an Index outside
// 0..31 or an empty slot.
int KReqRemoveFromJob(kjob_t *J, int Index);

// TRUE when RQ1 and RQ2 exist, their per-task resources are equal (KCResCmp) and they require
// the same features.
kbool_t KReqCmp(const kreq_t *RQ1, const kreq_t *RQ2);

// Node boards requirement RQ of J needs on N: the larger of ReqMem / N's memory and
// (processors per task x task count) / N's processors (divisors below 1 read as 1), rounded
// up. 0 (logged as KWM_INVALID_ARG_VALUE) for a null argument.
int KReqGetNBCount(const kjob_t *J, const kreq_t *RQ, const knode_t *N);

// Frees *OP (its generic-metric conditions first) and sets it to null. SUCCESS, also for null.
int KReqOptReqFree(koptreq_t **OP);
// Frees a nested node-set list: each entry's null-ended name array, then the list. SUCCESS.
int KReqFreeNestedNodeSet(kln_t **LP);

// Processors RQ of J asks for, as the job's resource cache counts them for that requirement
// alone (KJobUpdateResourceCache with RQ): whole-node requests count the processors of the
// nodes they hold or would hold. J is not changed. 0 for null arguments.
int KReqGetPC(const kjob_t *J, const kreq_t *RQ);

// Gives RQ a generic-metric usage record (XURes) unless it has one. FAILURE for null RQ or
// when memory runs out (XURes stays null).
int KReqInitXLoad(kreq_t *RQ);

// *OS becomes the operating system that applies to RQ of J: the first positive index whose
// name is not "[ANY]" among RQ's, the first requirement's, the class's default job's, the
// default class's default job's and the scheduler's default job's. SUCCESS when one was
// found; FAILURE with *OS 0 otherwise or for a null argument.
int KReqGetReqOpsys(const kjob_t *J, const kreq_t *RQ, int *OS);

// Allocates the local (processor-less) resources of requirement RQ of J. The work is done by
// the requirement library above this one, which registers it (KReqRegister); until it is
// registered nothing is placed and the result is SUCCESS (FAILURE for null arguments).
int KReqAllocateLocalRes(kjob_t *J, kreq_t *RQ);
typedef int (*kreqallocfn_t)(kjob_t *J, kreq_t *RQ);
// Registers the allocation KReqAllocateLocalRes runs (null: none). Start-up, tests.
void KReqSetAllocateLocalRes(kreqallocfn_t Fn);
