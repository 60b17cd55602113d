// Functions of the job XML reader that the internal queue calls already
// (src/kuvo/rm/KS3QueuePending.cpp). Each has its final name and signature and the least
// behaviour the internal queue needs until the reader replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// Fills the existing job *JP (id JobID) from job element JE for resource manager R; TaskList
// (may be null) is left [-1]. Until the reader arrives only the common elements are read:
// UserId, GroupId, ProjectId, QueueName, QualityOfService, JobName, Owner,
// WallclockDuration, Extension, SubmitString, Executable, InitialWorkingDirectory,
// Environment, Interactive, SubmitTime, PartitionName, Hold, SubmitHost, HopCount and the
// TaskCount of the first TaskGroup (else of the document; at least 1). FAILURE with EMsg
// (may be null, 1024 bytes) naming the element that could not be set.
int KS3JobLoad(const char *JobID, kxml_t *JE, kjob_t **JP, int *TaskList, krm_t *R,
               char *EMsg);

// Applies one job element (name AName, text AVal) to J (RQ null: every requirement).
// Until the reader arrives only the elements KS3JobLoad reads are known; others are passed
// over (SUCCESS).
int __KS3JobSetAttr(kjob_t *J, kreq_t *RQ, const char *AName, const char *AVal,
                    unsigned char IsUtilized, unsigned char IsConsumable,
                    unsigned char StrictCheck, kxml_t *E, char *EMsg);
