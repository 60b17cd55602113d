// Stand-ins of job placement and the preemption policy (include/KReqPreemptPending.h).
#include "KReqPreemptPending.h"

#define KREQPENDING __attribute__((weak))

// Standing reservations are still to come: no job owns one.
KREQPENDING kbool_t KJobIsNodeSROwner(const kjob_t *, const knode_t *)
{
  return FALSE;
}
