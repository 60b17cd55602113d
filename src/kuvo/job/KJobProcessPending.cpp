// Stand-ins of the system-job record (include/KJobProcessPending.h).
#include "KJobProcessPending.h"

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
