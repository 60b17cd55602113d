// Functions of the system-job record that the end of a job
// and the completed-job table call already (src/kuvo/job/KJobProcessPending.cpp). Each has
// its final name and the least behaviour its callers need until its owner lands. Main thread
// only.
#pragma once

#include "kuvo.h"

// -- job arrays: KJobArrayUpdate, KJobArrayUpdateJobInfo (include/KJobArray.h).
#include "KJobArray.h"

// -- system-job record: KSysJobGetGenericTrigger (include/KSysJobRecord.h).
#include "KSysJobRecord.h"
