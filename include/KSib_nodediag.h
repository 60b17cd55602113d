// sibling stand-in
#pragma once

#include "kuvo.h"

// Declares node queries that answer through their last argument; ActiveOnly 0 selects only system
// jobs not starting or running, rather than every one.
int KNodeGetSysJob(const knode_t *N, KSystemJobTypeEnum Type, kbool_t ActiveOnly, kjob_t **JP);
int KNodeSumJobUsage(knode_t *N, kcres_t *Out);
int KNodeGetRMState(knode_t *N, KRMResourceTypeEnum Type, KNodeStateEnum *State);
