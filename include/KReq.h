// Requirement records of a job: creation into a job's requirement array and destruction.
// The requirement subsystem's own operations (attributes, matching) build on these.
#pragma once

#include "kuvo.h"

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
