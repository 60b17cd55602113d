// One job of a web-services workload reply applied to its job record, and the test of the
// server's job ids.
#include "KWS.h"

#include <json/json.h>

#include <cstring>

#include "KCred.h"
#include "KDocDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRMJobLoad.h"
#include "KUBitmap.h"
#include "KWSJsonRead.h"
#include "kuvo-global.h"

kbool_t KWSJobIdIsValid(const char *Id)
{
  if (Id == nullptr || Id[0] == '\0' || Id[0] == '-' || strlen(Id) > KMAX_NAME)
    return FALSE;
  if (strcmp(Id, ".") == 0 || strstr(Id, "..") != nullptr || strchr(Id, '/') != nullptr)
    return FALSE;
  for (const char *P = Id; *P != '\0'; P++)
    if (static_cast<unsigned char>(*P) < 0x20 || *P == 0x7f)
      return FALSE;
  return TRUE;
}

// The job reader for each value kind: the general library's value, or the driver's own tree
// read without making a general value.
static int __KWSJobRead(kjob_t *J, const Json::Value &V, int *TaskList, char *EMsg)
{
  return KDocDirJobFromJSON(J, V, TaskList, TRUE, EMsg);
}
static int __KWSJobRead(kjob_t *J, const KWSJValue &V, int *TaskList, char *EMsg)
{
  return KDocDirJobFromTree(J, V, TaskList, TRUE, EMsg);
}

template <class V>
static int __KWSJobProcess(kjob_t *J, krm_t *R, int *TaskList, const V &JobObject,
                           kbool_t InitialLoad, char *EMsg)
{
  if (J == nullptr || R == nullptr)
    return FAILURE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (TaskList != nullptr)
    TaskList[0] = -1;
  if (InitialLoad == TRUE) {
    J->CTime = J->MTime = J->ATime = KSched.Time;
    J->UIteration = KSched.Iteration;
    if (J->SubmitRM == nullptr)
      J->SubmitRM = R;
    J->DestinationRM = R;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 0;
    if (!bmisset(&KPar[0].Flags, kpfUseMachineSpeed))
      J->WCLimit = J->SpecWCLimit[0];
    kreq_t *RQ = J->Req[0];
    if (RQ != nullptr)
      KRMReqPreLoad(RQ, R);
    if (J->Credential.G == nullptr && KGroupAdd("NOGROUP", &J->Credential.G) == FAILURE)
      KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, "NOGROUP");
    if (RQ != nullptr) {
      bmclear(&RQ->ReqFBM);
      for (int I = 0; I < KMAX_REQNR; I++) {
        RQ->ReqNR[I] = 0;
        RQ->ReqNRC[I] = kcmpGE;
      }
      RQ->TaskCount = 1;
      RQ->Opsys = RQ->Arch = 0;
      RQ->RMIndex = R->Index;
    }
  } else {
    J->ATime = KSched.Time;
    J->UIteration = KSched.Iteration;
  }
  const int RC = __KWSJobRead(J, JobObject, TaskList, EMsg);
  // A job the server reports active without a start date started now: a start time of 0
  // would make it look long past its wallclock limit and have it cancelled at once.
  if (RC == SUCCESS && (J->State == kjsStarting || J->State == kjsRunning) && J->StartTime == 0) {
    J->StartTime = static_cast<unsigned long>(KSched.Time);
    if (J->DispatchTime == 0)
      J->DispatchTime = J->StartTime;
  }
  return RC;
}

int KWSJobProcess(kjob_t *J, krm_t *R, int *TaskList, const Json::Value &JobObject,
                  kbool_t InitialLoad, char *EMsg)
{
  return __KWSJobProcess(J, R, TaskList, JobObject, InitialLoad, EMsg);
}

int KWSJobProcess(kjob_t *J, krm_t *R, int *TaskList, const KWSJValue &JobObject,
                  kbool_t InitialLoad, char *EMsg)
{
  return __KWSJobProcess(J, R, TaskList, JobObject, InitialLoad, EMsg);
}
