// Removal of a job from the client displays' job queue.
#include "KUIQRemove.h"

#include "KSysStart.h"
#include "kuvo-job.h"

int KUIQRemoveJob(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (KUIQ == nullptr)
    return SUCCESS;
  int I = 0;
  while (KUIQ[I] != nullptr && KUIQ[I] != J)
    I++;
  if (KUIQ[I] == nullptr)
    return SUCCESS;
  // The queue is ended by a null entry; it moves forward with the rest.
  do {
    KUIQ[I] = KUIQ[I + 1];
    I++;
  } while (KUIQ[I - 1] != nullptr);
  return SUCCESS;
}
