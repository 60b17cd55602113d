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

// The job tables are the job library's (include/KJobTable.h); lower libraries reach them
// through include/KJobDir.h.
