// Job lists (see include/KSysJobList.h).
#include "KSysJobList.h"

#include "KPolicy.h"
#include "kuvo-global.h"
#include "kuvo.h"

int KOQueueInitialize(kjob_t **Q)
{
  if (Q == nullptr)
    return FAILURE;
  Q[0] = nullptr;
  return SUCCESS;
}

int KOQueueDestroy(kjob_t **Q, kbool_t ModifyStats)
{
  if (Q == nullptr)
    return FAILURE;
  if (ModifyStats == TRUE) {
    for (int I = 0; Q[I] != nullptr; I++) {
      const kjob_t *J = Q[I];
      Q[I] = nullptr;
      if (J->State != kjsIdle)
        continue;
      // Without a global idle record a null record would mean "the job's credentials" and
      // take the job out of them twice.
      if (KPar[0].L.IdlePolicy != nullptr)
        KPolicyAdjustUsage(J, nullptr, nullptr, klIdle, KPar[0].L.IdlePolicy, kxoALL, -1,
                           nullptr, nullptr);
      KPolicyAdjustUsage(J, nullptr, nullptr, klIdle, nullptr, kxoALL, -1, nullptr, nullptr);
      KStat.IdleJobs--;
    }
  }
  Q[0] = nullptr;
  return SUCCESS;
}

int KOQueueCopy(kjob_t **Dst, kjob_t *const *Src, int Slots)
{
  if (Dst == nullptr || Src == nullptr || Slots < 1)
    return FAILURE;
  // Only the live part: the slots after the ending null are ignored by every reader, and a
  // whole-table copy each iteration cost more than the rest of a quiet iteration.
  for (int I = 0; I < Slots; I++) {
    Dst[I] = Src[I];
    if (Src[I] == nullptr)
      break;
  }
  return SUCCESS;
}
