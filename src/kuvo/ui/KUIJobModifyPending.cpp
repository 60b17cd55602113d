// Services of other subsystems that job modification, queries and start estimates call
// already (include/KUIJobModifyPending.h).
#include "KUIJobModifyPending.h"

#include "KUStr.h"
#include "KXML.h"

int KMJobModify(kjob_t *, krm_t *, const char *, const char *, const char *, KObjectSetModeEnum,
                char *EMsg, KStatusCodeEnum *SC)
{
  // Peer-scheduler job changes join with the peer driver.
  if (SC != nullptr)
    *SC = kscFuncFailure;
  KUEMsg(EMsg, "peer job modification not available");
  return FAILURE;
}

int KMJobQuery(krm_t *, kjob_t *, char *, kxml_t **OE, char *EMsg, KStatusCodeEnum *SC)
{
  // Peer start-time queries join with the peer driver.
  if (OE != nullptr)
    *OE = nullptr;
  if (SC != nullptr)
    *SC = kscFuncFailure;
  KUEMsg(EMsg, "peer job query not available");
  return FAILURE;
}

int KTraceQueryWorkload(long, long, kjobconstraint_t *, kjob_t *JList, int BufSize)
{
  // Reading completed jobs from the workload trace joins with the simulator: none found.
  if (JList == nullptr)
    return FAILURE;
  if (BufSize > 0)
    JList[0].Name[0] = '\0';
  return SUCCESS;
}
