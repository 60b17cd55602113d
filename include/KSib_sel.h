// sibling stand-in
#pragma once

#include "kuvo.h"

// Declares two queue steps: recording why a job is blocked in a partition, and prioritizing an
// array of jobs.
int KQueueRecordBlock(kjob_t *J, kpar_t *P, KJobNonEType JobBlockReason,
                      const char *JobBlockReasonDescription, unsigned char RecordBlock,
                      unsigned char *BlockAlreadyRecorded);
int KQueuePrioritizeJobs(kjob_t **Q, unsigned char HaveQ, kpar_t *P);
