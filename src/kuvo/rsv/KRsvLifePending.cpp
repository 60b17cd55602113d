// Stand-ins of other subsystems that the reservation library calls (include/KRsvLifePending.h).
#include "KRsvLifePending.h"

#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The node's event summary is still to come.
int KNodeBuildRE(knode_t *)
{
  return SUCCESS;
}

int KNodeClearAllRsvCache()
{
  for (int I = 0; I < KNodeTableSlots(); I++) {
    knode_t *N = KNodeTableGet(I);
    if (N == nullptr)
      continue;
    for (auto &E : N->RE)
      KREClearRsvCache(E.second);
  }
  return SUCCESS;
}

// The requirement's own processor count (topology, node-exclusive requests) is still to come.
int KReqGetPC(const kjob_t *J, const kreq_t *RQ)
{
  if (J == nullptr || RQ == nullptr)
    return 0;
  return RQ->TaskCount * ((RQ->DRes.Procs > 0) ? RQ->DRes.Procs : 1);
}

// Trigger lists of objects are still to come.
int KTListClearObject(karray_t *, int)
{
  return SUCCESS;
}

// Standing reservations are still to come.
int KSRUpdateJobCount(kjob_t *J, kbool_t)
{
  return (J == nullptr) ? FAILURE : SUCCESS;
}

// The pseudo-job of a reservation is still to come.
int KRsvToJob(krsv_t *, kjob_t *)
{
  return FAILURE;
}

// The range search is still to come.
int KJobGetRange(kjob_t *, kreq_t *, const knl_t *, kpar_t *, long, kbool_t, krange_t *GRL,
                 knl_t *, int *NodeCount, kmap_t *, const kbitmap_t *, kbool_t, krange_t *,
                 char *EMsg)
{
  if (GRL != nullptr)
    GRL[0] = krange_t{};
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "range search not available", KMAX_LINE);
  return FAILURE;
}

// Node allocation is still to come.
int KJobAllocKNL(kjob_t *, knl_t *, kmap_t *, knl_t *, KNodeAllocPolicyEnum, long, int *,
                 char *EMsg)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "node allocation not available", KMAX_LINE);
  return FAILURE;
}

// The resource-manager side of a job update is still to come.
int KRMJobPreUpdate(kjob_t *)
{
  return SUCCESS;
}

int KRMJobPostUpdate(kjob_t *, void *, KJobStateEnum, krm_t *)
{
  return SUCCESS;
}

// The job's end processing is still to come.
int KJobProcessCompleted(kjob_t **)
{
  return SUCCESS;
}

int KJobProcessRemoved(kjob_t **)
{
  return SUCCESS;
}
