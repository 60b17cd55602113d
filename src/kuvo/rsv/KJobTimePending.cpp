// Stand-ins of the job time adjustments (include/KJobTimePending.h).
#include "KJobTimePending.h"

#include "KUStr.h"

// Node checks, the reservation move and the resource-manager update are still to come.
int KJobAdjustWallTime(kjob_t *J, long, long MaxWallTime, kbool_t, kbool_t, kbool_t, kbool_t,
                       char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || MaxWallTime < 1) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "invalid walltime", KMAX_LINE);
    return FAILURE;
  }
  J->WCLimit = MaxWallTime;
  return SUCCESS;
}
