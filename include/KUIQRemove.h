// The job queue of the client displays (KUIQ, include/KSysStart.h).
#pragma once

struct kjob_t;

// Takes J off KUIQ: the later entries, the ending null included, move one place forward.
// SUCCESS whether J was there or not; FAILURE for a null J. Main thread.
int KUIQRemoveJob(kjob_t *J);
