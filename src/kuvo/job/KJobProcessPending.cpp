// Stand-ins of the job-array bookkeeping and the system-job record
// (include/KJobProcessPending.h). The array functions are weak, so the real definitions take
// their place once they land.
#include "KJobProcessPending.h"

// The array bookkeeping is still to come: the array is not recounted.
__attribute__((weak)) int KJobArrayUpdate(const kjob_t *J)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}

// The array bookkeeping is still to come: the member's state is not recorded.
__attribute__((weak)) int KJobArrayUpdateJobInfo(kjob_t *J, KJobStateEnum)
{
  return (J != nullptr) ? SUCCESS : FAILURE;
}

// The system-job record's own lookup comes with the system jobs; until then the first
// trigger of either list is the generic one.
int KSysJobGetGenericTrigger(const kjob_t *J, ktrig_t **T)
{
  if (T != nullptr)
    *T = nullptr;
  if (J == nullptr || T == nullptr)
    return FAILURE;
  const karray_t *L = (J->System != nullptr) ? J->System->TList : nullptr;
  if (L == nullptr || L->NumItems < 1)
    L = J->Triggers;
  if (L == nullptr || L->NumItems < 1 || L->Array == nullptr)
    return FAILURE;
  *T = reinterpret_cast<ktrig_t **>(L->Array)[0];
  return (*T != nullptr) ? SUCCESS : FAILURE;
}
