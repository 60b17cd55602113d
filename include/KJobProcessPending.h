// Functions of the system-job record that the end of a job
// and the completed-job table call already (src/kuvo/job/KJobProcessPending.cpp). Each has
// its final name and the least behaviour its callers need until its owner lands. Main thread
// only.
#pragma once

#include "kuvo.h"

// -- job arrays: KJobArrayUpdate, KJobArrayUpdateJobInfo (include/KJobArray.h).
#include "KJobArray.h"

// -- system-job record

// *T (cleared first) becomes the generic trigger of system job J: the first trigger of its
// record's trigger list, else the first of the job's own triggers. FAILURE for a null J or T,
// or when neither list holds a trigger.
int KSysJobGetGenericTrigger(const kjob_t *J, ktrig_t **T);
