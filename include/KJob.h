// Jobs: the job names and the operations on jobs that the core library calls.
#pragma once

#include "kuvo.h"

// Job state names by KJobStateEnum, null-terminated.
extern const char *KJobState[];

// The forms of a job's name (KJobGetName): include/KJobName.h.
#include "KJobName.h"

// Positions Iter at the first entry of the live-job table. SUCCESS.
int KJobIterInit(job_iter *Iter);

// Hands back in *JP the job at Iter and moves Iter on. FAILURE at the end, for an empty
// table or null arguments.
int KJobTableIterate(job_iter *Iter, kjob_t **JP);
