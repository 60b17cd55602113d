// Stand-ins of the PBS-family driver's job half (include/KPBSPending.h).
#include "KPBSPending.h"

#include <cstdio>

#include "kuvo.h"

// Reading an accelerator execution host list comes with the driver's job half; until then
// nothing is placed.
int KPBSJobGetAcceleratorExecHList(kjob_t *, char *, int *TaskList)
{
  if (TaskList != nullptr)
    TaskList[0] = -1;
  return SUCCESS;
}

static int __KPBSNoJobs(char *EMsg)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "PBS job actions not available");
  return FAILURE;
}

// The workload query comes with the driver's job half: no job is reported until then.
int KPBSWorkloadQuery(krm_t *R, int *JCount, int *NewJCount, char *EMsg, KStatusCodeEnum *SC)
{
  if (JCount != nullptr)
    *JCount = 0;
  if (NewJCount != nullptr)
    *NewJCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  return (R != nullptr) ? SUCCESS : FAILURE;
}

// The job actions below come with the driver's job half; until then each is refused.
int KPBSJobCancel(kjob_t *, krm_t *, const char *, char *EMsg, KStatusCodeEnum *)
{
  return __KPBSNoJobs(EMsg);
}
int KPBSJobCkpt(kjob_t *, krm_t *, kbool_t, char *EMsg, int *) { return __KPBSNoJobs(EMsg); }
int KPBSJobModify(kjob_t *, krm_t *, const char *, const char *, const char *,
                  KObjectSetModeEnum, char *EMsg, KStatusCodeEnum *)
{
  return __KPBSNoJobs(EMsg);
}
int KPBSJobRequeue(kjob_t *, krm_t *, kjob_t **, char *EMsg, int *) { return __KPBSNoJobs(EMsg); }
int KPBSJobResume(kjob_t *, krm_t *, char *EMsg, int *) { return __KPBSNoJobs(EMsg); }
int KPBSJobSetAttr(kjob_t *, krm_t *, void *, const char *, ktrma_t *, int *, kbool_t, int *)
{
  return FAILURE;
}
int KPBSJobSignal(kjob_t *, krm_t *, int, const char *, char *EMsg, int *)
{
  return __KPBSNoJobs(EMsg);
}
int KPBSJobStart(kjob_t *, krm_t *, char *EMsg, KStatusCodeEnum *) { return __KPBSNoJobs(EMsg); }
int KPBSJobSubmit(const char *, krm_t *, kjob_t **, kbitmap_t *, char *, char *EMsg,
                  KStatusCodeEnum *)
{
  return __KPBSNoJobs(EMsg);
}
int KPBSJobSuspend(kjob_t *, krm_t *, char *EMsg, int *) { return __KPBSNoJobs(EMsg); }
