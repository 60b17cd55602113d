// Stand-ins of later subsystems for node matching (include/KReqNbrPending.h).
#include "KReqNbrPending.h"

#include "KLog.h"
#include "KNodeTC.h"
#include "KULL.h"
#include "kuvo-global.h"

kbool_t KNodeHasRsvOverlap(const knode_t *, long, long)
{
  return FALSE;
}

// Standing reservations are still to come: no job owns one.
kbool_t KJobIsSROwner(const kjob_t *)
{
  return FALSE;
}

// The message bus's telemetry messages are still to come: the result is only noted in the
// log, nothing is sent.
int KNodeSelectIdleTasksOutput(const char *Function, const kjob_t *Job, const knl_t *,
                               const int *, const int *TaskCount, const int *NodeCount,
                               const kmap_t *, const knl_t *, const reject_list *)
{
  KLOG(7, fSCHED, klTRACE3, "%s: telemetry output for job %s not sent (%d tasks, %d nodes)\n",
       (Function != nullptr) ? Function : "NULL", (Job != nullptr) ? Job->Name : "NULL",
       (TaskCount != nullptr) ? *TaskCount : 0, (NodeCount != nullptr) ? *NodeCount : 0);
  return FAILURE;
}

// The virtual-machine subsystem takes this over with its machine table; until then the
// node's own machine list answers.
bool KNodeHasVMs(const knode_t *N)
{
  if (N == nullptr)
    return false;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      return true;
  return false;
}
