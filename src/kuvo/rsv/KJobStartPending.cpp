// Stand-ins of other subsystems that the job start calls (include/KJobStartPending.h).
#include "KJobStartPending.h"

#include "KJobSetAttr.h"
#include "KLog.h"
#include "KNL.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The system-job actions are still to come: nothing is launched.
int KSysJobStart(kjob_t *J, char *Response, char *EMsg)
{
  if (Response != nullptr)
    Response[0] = '\0';
  if (J == nullptr || J->System == nullptr) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "not a system job", KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}

// The node failure marks and the dependants' release are still to come.
int KSysJobProcessFailure(kjob_t *J)
{
  return (J == nullptr) ? FAILURE : SUCCESS;
}

// The VM lookup is still to come: a VM-tracking job may start.
int KJobLinkUpVMTrackingJob(kjob_t *J, bool *StartJob)
{
  const bool Tracking = (J != nullptr && bmisset(&J->Flags, kjfVMTracking));
  if (StartJob != nullptr)
    *StartJob = Tracking;
  return Tracking ? SUCCESS : FAILURE;
}

bool KUNLNeedsPower(const knl_t &NL)
{
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&NL, I, &N) == SUCCESS; I++)
    if (N != nullptr && N->PowerState == kpowOff)
      return true;
  return false;
}

// The workload simulation is still to come.
int KSimJobPostStart(kjob_t *J)
{
  return (J == nullptr) ? FAILURE : SUCCESS;
}
