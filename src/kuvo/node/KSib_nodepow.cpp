// sibling stand-in
#include "KSib_nodepow.h"

#include "KJobDir.h"
#include "KRsvDir.h"
#include "kuvo-global.h"

// Finds jobs through nodes: one search walks a node's reservations for a system job, the other
// gathers the distinct jobs of a node list.
int KNodeGetSysJob(const knode_t *N, KSystemJobTypeEnum Type, kbool_t IsActive, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (N == nullptr)
    return FAILURE;
  for (const auto &[T, E] : N->RE) {
    krsv_t *R = (E->CachedRsv != nullptr) ? E->CachedRsv : nullptr;
    if (R == nullptr && KRsvDirFind(E->RsvName, &R) == FAILURE)
      continue;
    kjob_t *J = (R != nullptr && R->Type == krtJob) ? R->J : nullptr;
    if (J == nullptr || J->System == nullptr || J->System->JobType != Type)
      continue;
    const bool Active = (J->State == kjsStarting || J->State == kjsRunning);
    // 1 accepts only starting or running jobs, 0 only the others; any other value accepts both.
    if ((IsActive == 1 && !Active) || (IsActive == 0 && Active))
      continue;
    if (JP != nullptr)
      *JP = J;
    return SUCCESS;
  }
  return FAILURE;
}

int KNLGetJobList(const knl_t *NL, long *NLPHP, kjob_t **JList, int *JCountP, int JListSize)
{
  if (NLPHP != nullptr)
    *NLPHP = 0;
  if (JCountP != nullptr)
    *JCountP = 0;
  if (JList == nullptr || JListSize <= 0)
    return FAILURE;
  JList[0] = nullptr;
  int Count = 0;
  long PH = 0;
  for (int I = 0; NL != nullptr && I < NL->Size && NL->Array[I].N != nullptr; I++) {
    const knode_t *N = NL->Array[I].N;
    for (const auto &[Name, TC] : N->JMap) {
      kjob_t *J = nullptr;
      if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
        continue;
      // Added before the duplicate check, so a job counts once per node: 4 and 8 processors with
      // 100 remaining give 1200.
      PH += static_cast<long>(N->CRes.Procs) * J->RemainingTime;
      int K = 0;
      while (K < Count && JList[K] != J)
        K++;
      if (K < Count)
        continue;
      JList[Count++] = J;
      if (JCountP != nullptr)
        *JCountP = Count;
      // The last slot is kept for the null terminator, so filling it fails even when no job is
      // left, with *NLPHP still 0.
      if (Count >= JListSize)
        return FAILURE;
      JList[Count] = nullptr;
    }
  }
  if (NLPHP != nullptr)
    *NLPHP = PH;
  return SUCCESS;
}
