// Node functions that power management calls and another unit of this library provides.
#pragma once

#include "kuvo.h"

// SUCCESS with *JP (may be null) the first system job of Type on N: IsActive 1 only
// starting or running ones, 0 only the others, any other value every state.
int KNodeGetSysJob(const knode_t *N, KSystemJobTypeEnum Type, kbool_t IsActive, kjob_t **JP);

// The distinct jobs on NL's nodes in JList (null-terminated, *JCountP of them) and their
// remaining processor-seconds in *NLPHP. FAILURE when JList fills up.
int KNLGetJobList(const knl_t *NL, long *NLPHP, kjob_t **JList, int *JCountP, int JListSize);

#include "KNodeStatus.h"
