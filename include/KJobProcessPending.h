// Functions of the job-array bookkeeping and the system-job record that the end of a job
// and the completed-job table call already (src/kuvo/job/KJobProcessPending.cpp). Each has
// its final name and the least behaviour its callers need until its owner lands. Main thread
// only.
#pragma once

#include "kuvo.h"

// -- job arrays

// Recounts the array of array master J from its members. The array bookkeeping is still to
// come: nothing is recounted. FAILURE only for a null J.
int KJobArrayUpdate(const kjob_t *J);

// Reports sub-job J's new State to its array. The array bookkeeping is still to come:
// nothing is recorded. FAILURE only for a null J.
int KJobArrayUpdateJobInfo(kjob_t *J, KJobStateEnum State);

// -- system-job record

// *T (cleared first) becomes the generic trigger of system job J: the first trigger of its
// record's trigger list, else the first of the job's own triggers. FAILURE for a null J or T,
// or when neither list holds a trigger.
int KSysJobGetGenericTrigger(const kjob_t *J, ktrig_t **T);
