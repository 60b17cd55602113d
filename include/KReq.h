// Requirement records of a job: creation into a job's requirement array and destruction.
// The requirement subsystem's own operations (attributes, matching) build on these.
#pragma once

#include "kuvo.h"

// Makes a requirement with the record defaults and, unless the scheduler flag
// kschedfMinimalJobSize is set, zeroed usage records (URes, LURes, MURes). With J it takes
// the first free slot of J->Req (the next slot becomes the end), Index is that slot and J's
// internal flag kjifReqIsAllocated is set. On SUCCESS *RQP (may be null) is the record:
// owned by J, or by the caller without J. FAILURE when J has 32 requirements already (logged
// at ERROR; nothing made) or memory runs out.
int KReqCreate(kjob_t *J, kreq_t **RQP);

// Frees *RQP with everything it owns and sets *RQP to null. SUCCESS, also for a null handle.
int KReqDestroy(kreq_t **RQP);
