// Job lists: arrays of borrowed job pointers sized by KJobListAlloc, ended by the first null
// entry (later slots are ignored). A list never owns its jobs. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// Empties Q (its first slot becomes null). FAILURE for a null Q.
int KOQueueInitialize(kjob_t **Q);

// Empties Q. With ModifyStats TRUE every entry up to the end is walked and cleared, and each
// idle job is first taken out of the idle-job usage (the global partition's idle record, when
// there is one, and its own credentials' idle records) and out of KStat.IdleJobs; with FALSE
// only the first slot is cleared. FAILURE for a null Q.
int KOQueueDestroy(kjob_t **Q, kbool_t ModifyStats);

// Copies the entries of Src up to and including its ending null into Dst, at most Slots
// entries (Dst's later slots stay as they were). FAILURE for a null list or Slots < 1.
int KOQueueCopy(kjob_t **Dst, kjob_t *const *Src, int Slots);
