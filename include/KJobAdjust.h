// Adjustments of a job to what changed around it: a peer's clock, the credential hold and
// the QoS reservation bucket a job counts in. Main thread only.
#pragma once

struct kjob_t;
struct krm_t;

#define KJOB_NO_RSV_BUCKET 128 // KJobGetQOSRsvBucketIndex: the job counts in no bucket

// Moves J's start, dispatch and completion times (those not 0) by R's ClockSkewOffset, and
// sets SMinTime to SpecSMinTime plus the offset when SpecSMinTime is set (SMinTime is then
// replaced, not shifted). FAILURE for a null J or R.
int KJobAdjustETimes(kjob_t *J, const krm_t *R);

// Applies or lifts the credential hold: the first DoHold setting that is not 2 among J's
// user, group, account, class and QoS, then the scheduler's defaults of each, decides. Set:
// a job with no hold at all gets a batch hold "credential hold applied" (reason CredHold);
// a job already held keeps its holds as they are. Not set: a batch hold of reason CredHold
// is lifted, and the message "credential hold applied" is removed. FAILURE for a null J.
int KJobAdjustHold(kjob_t *J);

// *OBIndex = the QoS reservation bucket of slot 0 that counts J's priority reservation:
// the first bucket from 1 on whose list holds J's QoS or "every QoS", 0 (the default bucket)
// when an unnamed bucket ends the table first or J has no QoS, KJOB_NO_RSV_BUCKET when no
// bucket takes it. Buckets whose name starts with code 1 are skipped; an empty list slot
// never matches. FAILURE for a null J or OBIndex.
int KJobGetQOSRsvBucketIndex(const kjob_t *J, int *OBIndex);
