// Functions of other drivers the peer-scheduler driver calls, standing in until they land.
#pragma once

#include "kuvo.h"

struct kjob_t;

// Submits an interactive job through the Wiki driver. Until that driver's submission lands:
// FAILURE with EMsg "interactive jobs cannot be migrated to a peer" and kscSysFailure.
int KWikiJobSubmit(const char *JobSpec, krm_t *R, kjob_t **JP, kbitmap_t *FlagBM, char *JobID,
                   char *EMsg, KStatusCodeEnum *SC);
