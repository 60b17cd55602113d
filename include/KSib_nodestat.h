// sibling stand-in
#pragma once

#include "kuvo.h"

int KNodeGetRsv(const knode_t *N, kbool_t JobOnly, long MaxETime, krsv_t **RP);
int KNodeGetSysJob(const knode_t *N, KSystemJobTypeEnum Type, kbool_t ActiveOnly, kjob_t **JP);
int KNodePreemptJobs(knode_t *N, const char *Message, KPreemptPolicyEnum Policy,
                     kbool_t DoBestEffort);
int KNodeUpdateStateFromVMs(knode_t *N);
int KNodeUpdateAvailableGRes(knode_t *N);
int KNodeSetAdaptiveState(knode_t *N);
