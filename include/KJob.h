// Jobs: the job names and the operations on jobs that the core library calls.
#pragma once

// Job state names by KJobStateEnum, null-terminated.
extern const char *KJobState[];

// The forms of a job's name (KJobGetName): include/KJobName.h.
#include "KJobName.h"

// The job tables are the job library's (include/KJobTable.h); lower libraries reach them
// through include/KJobDir.h.
