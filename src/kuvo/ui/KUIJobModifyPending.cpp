// Services of other subsystems that job modification, queries and start estimates call
// already (include/KUIJobModifyPending.h).
#include "KUIJobModifyPending.h"

#include "KUStr.h"
#include "KXML.h"

int KTraceQueryWorkload(long, long, kjobconstraint_t *, kjob_t *JList, int BufSize)
{
  // Reading completed jobs from the workload trace joins with the simulator: none found.
  if (JList == nullptr)
    return FAILURE;
  if (BufSize > 0)
    JList[0].Name[0] = '\0';
  return SUCCESS;
}
