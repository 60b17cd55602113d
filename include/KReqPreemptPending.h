// Functions of job placement and the preemption policy (later subsystems) that the
// preemptible node list and the reservation access check call already
// (KReqPreemptPending.cpp). Each is a weak definition with the least behaviour its callers
// need; the real one replaces it when its unit is linked. Main thread only.
#pragma once

#include "kuvo.h"

// TRUE when a standing reservation on N that allows owner preemption is owned by one of J's
// credentials.
kbool_t KJobIsNodeSROwner(const kjob_t *J, const knode_t *N);
