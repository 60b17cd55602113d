// Stand-ins of later subsystems for node matching (include/KReqNbrPending.h).
#include "KReqNbrPending.h"

#include "KLog.h"
#include "KNodeTC.h"
#include "kuvo-global.h"

// Reservations are still to come: nothing on the node blocks, the tasks are free at once; a
// count not yet known is what the node's configured resources hold.
int KJobCheckNStartTime(const kjob_t *J, const kreq_t *RQ, const knode_t *N, long StartTime,
                        int *TC, double, int *RIndex, char *, long *ATime, char *)
{
  if (RIndex != nullptr)
    *RIndex = karNONE;
  if (J == nullptr || RQ == nullptr || N == nullptr)
    return FAILURE;
  if (TC != nullptr && *TC <= 0)
    *TC = KNodeGetTC(N, &N->CRes, &N->CRes, nullptr, &RQ->DRes, StartTime, 1, RIndex);
  if (ATime != nullptr)
    *ATime = StartTime;
  return SUCCESS;
}

// Node provisioning is still to come: a node is configured as it is, now.
int KNodeGetCfgTime(const knode_t *N, const kjob_t *, const kreq_t *, long *CfgTime)
{
  if (N == nullptr || CfgTime == nullptr)
    return FAILURE;
  *CfgTime = KSched.Time;
  return SUCCESS;
}

// Reservations are still to come: no node holds one.
int KNodeRsvFind(const knode_t *, const char *, kbool_t, krsv_t **RP)
{
  if (RP != nullptr)
    *RP = nullptr;
  return FAILURE;
}

kbool_t KNodeHasRsvOverlap(const knode_t *, long, long)
{
  return FALSE;
}

static kbool_t __InList(const knodea_s *L, int OS)
{
  for (int I = 0; L != nullptr && L[I].AIndex > 0; I++)
    if (L[I].AIndex == OS)
      return TRUE;
  return FALSE;
}

// Operating-system images are still to come: the node's active OS and its OS lists count.
kbool_t KNodeIsValidOS(const knode_t *N, int OS)
{
  if (N == nullptr)
    return FALSE;
  if (N->ActiveOS == OS || __InList(N->OSList, OS))
    return TRUE;
  return (N->OSList == nullptr && KSched.DefaultN != nullptr)
             ? __InList(KSched.DefaultN->OSList, OS)
             : FALSE;
}

kbool_t KNodeIsValidVMOS(const knode_t *N, kbool_t, int OS)
{
  return (N != nullptr) ? __InList(N->VMOSList, OS) : FALSE;
}

// Reservations are still to come: nothing keeps a job off a node now.
kbool_t KNodeCannotRunJobNow(const knode_t *, const kjob_t *)
{
  return FALSE;
}

// Standing reservations are still to come: no job owns one.
kbool_t KJobIsSROwner(const kjob_t *)
{
  return FALSE;
}

// Suspended-job priority is still to come: suspended jobs keep no job off a node.
int KNodeCheckSuspendedJobs(const kjob_t *, const knode_t *, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  return SUCCESS;
}

// Node-set selection is still to come: every accepted node stays, as one set.
int KJobSelectNodeSet(const kjob_t *J, const kreq_t *RQ, long, KNodeSetTypeEnum,
                      KNodeSetSelectionEnum, char *const *, knl_t *NodeLists, kmap_t *, int,
                      char *SetName, knl_t *, char *EMsg)
{
  if (SetName != nullptr)
    SetName[0] = '\0';
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return (J != nullptr && RQ != nullptr && NodeLists != nullptr) ? SUCCESS : FAILURE;
}

// Virtual machines are still to come: no feature or requested attribute asks for one.
int CheckVMJobFeatureConditions(kjob_t *J, kreq_t *RQ)
{
  return (J != nullptr && RQ != nullptr) ? SUCCESS : FAILURE;
}

int CheckVMJobReqAttrConditions(kjob_t *J, kreq_t *RQ)
{
  return (J != nullptr && RQ != nullptr) ? SUCCESS : FAILURE;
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
