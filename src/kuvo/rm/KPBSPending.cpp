// Stand-ins of the PBS-family driver (include/KPBSPending.h).
#include "KPBSPending.h"

#include "kuvo.h"

// Reading an accelerator execution host list comes with the PBS-family driver; until then
// nothing is placed.
int KPBSJobGetAcceleratorExecHList(kjob_t *, char *, int *TaskList)
{
  if (TaskList != nullptr)
    TaskList[0] = -1;
  return SUCCESS;
}
