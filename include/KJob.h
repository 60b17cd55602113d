// Jobs: the job names and the operations on jobs that the core library calls.
#pragma once

#include "kuvo.h"

// Job state names by KJobStateEnum, null-terminated.
extern const char *KJobState[];

// Writes the name of J in form Mode into Buf (BufSize bytes); with J null, SpecName.
// R is the resource manager whose naming applies (may be null). FAILURE for a null Buf, a
// BufSize below 1, or when there is no name.
int KJobGetName(const kjob_t *J, const char *SpecName, const krm_t *R, char *Buf, int BufSize,
                KJobNameEnum Mode);

// Positions Iter at the first entry of the live-job table. SUCCESS.
int KJobIterInit(job_iter *Iter);

// Hands back in *JP the job at Iter and moves Iter on. FAILURE at the end, for an empty
// table or null arguments.
int KJobTableIterate(job_iter *Iter, kjob_t **JP);
