// Stand-ins of job placement and the preemption policy (include/KReqPreemptPending.h).
#include "KReqPreemptPending.h"

#include <cstdio>

#include "KNodeTC.h"

#define KREQPENDING __attribute__((weak))

// Standing reservations are still to come: no job owns one.
KREQPENDING kbool_t KJobIsNodeSROwner(const kjob_t *, const knode_t *)
{
  return FALSE;
}

// Availability ranges are still to come: a node gives what its configured resources hold
// for the requirement, for as long as needed.
KREQPENDING int KJobGetNRange(const kjob_t *, const kreq_t *RQ, const knode_t *N, long StartTime,
                              int *TC, long *Duration, char *Affinity, KRsvTypeEnum *RType,
                              kbool_t, char *BRsvID)
{
  if (TC != nullptr)
    *TC = 0;
  if (Duration != nullptr)
    *Duration = 0;
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (RType != nullptr)
    *RType = krtNONE;
  if (BRsvID != nullptr)
    BRsvID[0] = '\0';
  if (RQ == nullptr || N == nullptr)
    return FAILURE;
  kcres_t None;
  int Tasks = KNodeGetTC(N, &N->CRes, &N->CRes, &None, &RQ->DRes, 2140000000L, 1, nullptr);
  if (Tasks < 1)
    return FAILURE;
  if (TC != nullptr)
    *TC = Tasks;
  if (Duration != nullptr)
    *Duration = (StartTime > 0 && StartTime < 2140000000L) ? 2140000000L - StartTime
                                                           : 2140000000L;
  return SUCCESS;
}

// Availability ranges are still to come: a node serves the requested ranges when its
// configured resources hold each range's task count of the requirement.
KREQPENDING int KJobGetSNRange(const kjob_t *, const kreq_t *RQ, const knode_t *N,
                               const krange_t *RRange, int RCount, char *Affinity,
                               KRsvTypeEnum *RType, krange_t *ARange, const kcres_t *, kbool_t,
                               char *BRsvID)
{
  if (Affinity != nullptr)
    *Affinity = knmNONE;
  if (RType != nullptr)
    *RType = krtNONE;
  if (BRsvID != nullptr)
    BRsvID[0] = '\0';
  if (ARange != nullptr)
    ARange[0] = krange_t{};
  if (RQ == nullptr || N == nullptr || RRange == nullptr || RCount < 1)
    return FAILURE;
  kcres_t None;
  int Tasks = KNodeGetTC(N, &N->CRes, &N->CRes, &None, &RQ->DRes, 2140000000L, 1, nullptr);
  int I = 0;
  for (; I < RCount && I < KMAX_RANGE - 1 && RRange[I].ETime != 0; I++) {
    if (Tasks < RRange[I].TC)
      return FAILURE;
    if (ARange != nullptr)
      ARange[I] = RRange[I];
  }
  if (ARange != nullptr)
    ARange[I] = krange_t{};
  return SUCCESS;
}
