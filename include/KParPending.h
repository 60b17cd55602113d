// Functions of later subsystems that the partition units call already. Each gives the least
// behaviour its callers need until its own subsystem replaces it (KParPending.cpp).
#pragma once

#include "kuvo.h"

// -- policy limit records (scheduling cycle)

// Stores a new policy record with every limit unset in *PP. FAILURE, *PP null, for a null PP
// or no memory.
int KPUCreate(kpu_t **PP);

// Clears P's usage and sets every limit unset. FAILURE for a null P.
int KPUInitialize(kpu_t *P);

// -- statistics

// Frees the first Count interval records of *IStat that are not null (Count -1: none is
// known, only the array), then the array, and clears the pointer. SUCCESS, also for null.
int KStatPDestroy(kust_t ***IStat, KStatObjectEnum Kind, int Count);

// -- fairshare

// Frees the fairshare tree *Tree and clears the pointer. SUCCESS, also for null.
int KFSTreeFree(kxml_t **Tree);

// -- node priority functions

// Frees the node priority record *PP and clears the pointer. SUCCESS, also for null.
int KNPrioFree(knprio_t **PP);

// -- jobs

// Frees the job record *JP (a template included) and clears the pointer. SUCCESS.
int KJobDestroy(kjob_t **JP);

// Positions Iter at the first entry of the live-job table. SUCCESS.
int KJobIterInit(job_iter *Iter);

// Hands back in *JP the job at Iter and moves Iter on. FAILURE at the end, for an empty
// table or null arguments.
int KJobTableIterate(job_iter *Iter, kjob_t **JP);

// -- partition configuration

// Applies the PARCFG lines of the loaded configuration text (Buf null) or of Buf that name
// P. SUCCESS.
int KParLoadConfig(kpar_t *P, const char *Buf);
