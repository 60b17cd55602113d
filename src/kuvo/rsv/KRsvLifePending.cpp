// Stand-ins of other subsystems that the reservation library calls (include/KRsvLifePending.h).
#include "KRsvLifePending.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>


#include "KACL.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KUArray.h"
#include "KUStr.h"
#include "kuvo-global.h"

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

// Credential locks of merged entries are still to come: the master's entries are merged.
int KACLMergeMaster(kacl_t **L, const kacl_t *Master, krsv_t *)
{
  if (L == nullptr)
    return FAILURE;
  return KACLMerge(L, Master);
}

// Grid sandboxes of peer resource managers are still to come: no list makes one global.
int KACLCheckGridSandbox(const kacl_t *, kbool_t *IsGlobal, krm_t *, KObjectSetModeEnum)
{
  if (IsGlobal != nullptr)
    *IsGlobal = FALSE;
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

// The range selection is still to come: every range is kept.
int KJobSelectFRL(const kjob_t *J, const kreq_t *, krange_t *G, const kbitmap_t *, int *RCount)
{
  if (J == nullptr || G == nullptr)
    return FAILURE;
  int N = 0;
  while (N < KMAX_RANGE - 1 && G[N].ETime != 0)
    N++;
  if (RCount != nullptr)
    *RCount = N;
  return SUCCESS;
}

// The job's end processing is still to come.
int KJobProcessRemoved(kjob_t **)
{
  return SUCCESS;
}

// The earliest-start search is still to come: no start is found.
int KJobGetEStartTime(kjob_t *, kpar_t **, int *NodeCount, int *TaskCount, knl_t *,
                      long *EStartTime, long *NextETime, kbool_t, kbool_t, char *EMsg)
{
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (TaskCount != nullptr)
    *TaskCount = 0;
  if (EStartTime != nullptr)
    *EStartTime = KMAX_TIME;
  if (NextETime != nullptr)
    *NextETime = KMAX_TIME;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "earliest start search not available", KMAX_LINE);
  return FAILURE;
}

// The client job queue is still to come: nothing to take off.
int KUIQRemoveJob(kjob_t *)
{
  return SUCCESS;
}
