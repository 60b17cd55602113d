// Filling and listing the active-job table KAQ (declared in include/KSchedStats.h): the jobs
// that hold resources in this iteration. Main thread only.
#pragma once

struct kjob_t;

// Zeroes every slot of KSched.QOSPreempteeCount.
void KAQPreempteeCountReset();

// Files J in KAQ under its name (replacing an entry of that name), adds its usage for this
// iteration to the statistics (KStatDirUpdateActiveJobUsage; N.B. a second add in the same
// iteration counts it again), settles its expected state (kjsStarting for a job still idle,
// else its state, when the expected state is idle or the job was created this second) and
// counts a preemptible job in KSched.QOSPreempteeCount under its QoS index (0 without a QoS).
// FAILURE, nothing changed, for a null J.
int KQueueAddAJob(kjob_t *J);

// Writes KAQ to the log: "active jobs: " and one "[name]" line per job, in table order.
// Always SUCCESS.
int KAQDump();
