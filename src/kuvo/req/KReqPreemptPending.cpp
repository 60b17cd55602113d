// Stand-ins of job placement and the preemption policy (include/KReqPreemptPending.h).
#include "KReqPreemptPending.h"

#include <cstdio>

#include "KNodeTC.h"

#define KREQPENDING __attribute__((weak))

// The preemption policy is still to come: no job may preempt another.
KREQPENDING int KJobCanPreempt(kjob_t *, kjob_t *, long, const kpar_t *, char *Msg)
{
  if (Msg != nullptr)
    snprintf(Msg, KMAX_LINE, "preemption is not configured");
  return FAILURE;
}

// Standing reservations are still to come: no job owns one.
KREQPENDING kbool_t KJobIsNodeSROwner(const kjob_t *, const knode_t *)
{
  return FALSE;
}

// Ignoring idle job reservations is still to come: no job may.
KREQPENDING int KJobCanAccessIgnIdleJobRsv(const kjob_t *, const krsv_t *)
{
  return FAILURE;
}

// Minimum preemption times are still to come: every job has run its minimum.
KREQPENDING kbool_t KJobReachedMinPreemptTime(const kjob_t *, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  return TRUE;
}

// Availability ranges are still to come: a node gives what its configured resources hold
// for the requirement, for as long as needed.
KREQPENDING int KJobGetNRange(kjob_t *, const kreq_t *RQ, const knode_t *N, long, int *TC,
                              long *Duration)
{
  if (TC != nullptr)
    *TC = 0;
  if (Duration != nullptr)
    *Duration = 0;
  if (RQ == nullptr || N == nullptr)
    return FAILURE;
  kcres_t None;
  int Tasks = KNodeGetTC(N, &N->CRes, &N->CRes, &None, &RQ->DRes, 2140000000L, 1, nullptr);
  if (Tasks < 1)
    return FAILURE;
  if (TC != nullptr)
    *TC = Tasks;
  if (Duration != nullptr)
    *Duration = 2140000000L;
  return SUCCESS;
}
