// The web-services job actions: start, cancel, requeue, suspend, resume and modify, each one
// PUT of a small JSON command judged by a common step.
#include "KWS.h"

#include <json/json.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KWSCommunication.h"
#include "KWSConst.h"
#include "KDocValue.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static void __KWSJFMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
}

// The job's id at the server: its destination id when set, else its name.
static const char *__KWSJFJobId(const kjob_t *J)
{
  return (J->DRMJID != nullptr && J->DRMJID[0] != '\0') ? J->DRMJID : J->Name;
}

static const char *__KWSJFUser(const kjob_t *J)
{
  return (J->Credential.U != nullptr) ? J->Credential.U->Name : "";
}

// Sends Body to the path URL and judges the reply: SUCCESS only for "success": true.
static int __KWSJobCallCommand(kjob_t *J, krm_t *R, const char *Description, KWSURLEnumV3 URL,
                               const Json::Value &Body, char *EMsg, KStatusCodeEnum *SC)
{
  if (Description == nullptr)
    return FAILURE;
  std::string Response;
  if (KWSPut(R, KWSURLV3[URL], Body, &Response, SC, EMsg) == FAILURE)
    return FAILURE;
  Json::Value V;
  if (KJsonFromString(Response.c_str(), V) == FAILURE) {
    KLOG(3, fWS, klWARNING, "Cannot %s job %s, invalid JSON response: %s\n", Description, J->Name,
         Response.c_str());
    __KWSJFMsg(EMsg, "KWS did not provide a response, please make sure it is configured correctly");
    return FAILURE;
  }
  const char *Success = KWSResponseField[kwsrspfSuccess];
  if (V.isObject() && V.isMember(Success) && V[Success].isBool() && V[Success].asBool())
    return SUCCESS;
  KLOG(3, fWS, klWARNING, "Cannot %s job %s, KWS responded with a failure\n", Description,
       J->Name);
  __KWSJFMsg(EMsg, "KWS responded with a failure, please verify that at least one KWS plugin "
                   "that can handle job commands is configured");
  return FAILURE;
}

static Json::Value __KWSJFCommandBody(const kjob_t *J)
{
  Json::Value Body(Json::objectValue);
  Body[KWSJobCommandField[kwsjcomfJob]] = __KWSJFJobId(J);
  return Body;
}

// A status out-parameter given as an integer.
static void __KWSJFSetIntSC(int *SC, KStatusCodeEnum V)
{
  if (SC != nullptr)
    *SC = static_cast<int>(V);
}

int KWSJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || R == nullptr) {
    __KWSJFMsg(EMsg, "Internal error - bad parameters");
    return FAILURE;
  }
  if (J->TaskMap == nullptr) {
    __KWSJFMsg(EMsg, "Cannot start job, invalid hostlist");
    return FAILURE;
  }
  Json::Value Body(Json::objectValue);
  Body[KWSJobStartField[kwsjstfJob]] = __KWSJFJobId(J);
  Json::Value Nodes(Json::arrayValue);
  const int Max = (J->TaskMapSize > 0) ? std::min(J->TaskMapSize, KSched.JobMaxTaskCount)
                                       : KSched.JobMaxTaskCount;
  for (int I = 0; I < Max && J->TaskMap[I] >= 0; I++) {
    const knode_t *N = KNodeTableGet(J->TaskMap[I]);
    if (N != nullptr)
      Nodes.append(N->Name);
  }
  Body[KWSJobStartField[kwsjstfNodes]] = Nodes;
  Body[KWSJobStartField[kwsjstfUser]] = __KWSJFUser(J);
  if (__KWSJobCallCommand(J, R, "start", kwsuJobStart, Body, EMsg, SC) == SUCCESS) {
    KLOGEVENT(KWM_JOB_START, J->Name, "");
    return SUCCESS;
  }
  const char *Why = (EMsg != nullptr && EMsg[0] != '\0') ? EMsg : "???";
  char Text[KMAX_LINE * 2];
  snprintf(Text, sizeof(Text), "Cannot start job: %s", Why);
  KMBAdd(&J->MessageBuffer, Text, nullptr, kmbtNONE, 0, 0, nullptr);
  KLOGEVENT(KWM_RM_JOB_NOT_STARTED, J->Name, KRMType[krmtKWS], R->Name, Why);
  return FAILURE;
}

int KWSJobCancel(kjob_t *J, krm_t *R, const char *Message, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr) {
    __KWSJFMsg(EMsg, "Internal error - bad parameters");
    return FAILURE;
  }
  KLOG(3, fWS, klINFO, "cancelling job %s (%s)\n", J->Name, (Message != nullptr) ? Message : "");
  if (__KWSJobCallCommand(J, R, "cancel", kwsuJobCancel, __KWSJFCommandBody(J), EMsg, SC) ==
      FAILURE)
    return FAILURE;
  bmset(&J->IFlags, kjifWasCanceled);
  KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}

// The opening of the actions that report their status as an integer: empties EMsg, sets *SC
// to no error and, when the arguments are not Valid, says BadArgs.
static bool __KWSJFBegin(bool Valid, const char *BadArgs, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  __KWSJFSetIntSC(SC, kscNoError);
  if (!Valid)
    __KWSJFMsg(EMsg, BadArgs);
  return Valid;
}

// Sends the command of an action on J's allocation (requeue, suspend, resume) and, when the
// server took it, moves J to NewState. A job without allocated nodes is refused unsent; a
// failed exchange hands its status to *SC.
static int __KWSJFNodeCommand(kjob_t *J, krm_t *R, const char *Description, KWSURLEnumV3 URL,
                              KJobStateEnum NewState, char *EMsg, int *SC)
{
  if (KNLIsEmpty(&J->NodeList) == TRUE) {
    __KWSJFMsg(EMsg, "Cannot determine allocated resources, invalid hostlist");
    return FAILURE;
  }
  KStatusCodeEnum LSC = kscNoError;
  if (__KWSJobCallCommand(J, R, Description, URL, __KWSJFCommandBody(J), EMsg, &LSC) ==
      FAILURE) {
    __KWSJFSetIntSC(SC, LSC);
    return FAILURE;
  }
  KJobSetState(J, NewState);
  return SUCCESS;
}

static bool __KWSJFStarted(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

int KWSJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC)
{
  if (!__KWSJFBegin(KJobPtrIsValid(J) == TRUE && R != nullptr, "Internal error - bad parameters",
                    EMsg, SC))
    return FAILURE;
  // Only a started job goes back to the queue; any other job (a held one too) stays as it is.
  if (!__KWSJFStarted(J))
    return SUCCESS;
  return __KWSJFNodeCommand(J, R, "requeue", kwsuJobRequeue, kjsIdle, EMsg, SC);
}

int KWSJobSuspend(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  if (!__KWSJFBegin(J != nullptr && R != nullptr, "Internal error - bad arguments", EMsg, SC))
    return FAILURE;
  // Only a started job can be suspended; marking any other job Suspended would misreport it.
  if (!__KWSJFStarted(J)) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text), "Cannot suspend job %.64s, job is not running", J->Name);
    __KWSJFMsg(EMsg, Text);
    return FAILURE;
  }
  return __KWSJFNodeCommand(J, R, "suspend", kwsuJobSuspend, kjsSuspended, EMsg, SC);
}

int KWSJobResume(kjob_t *J, krm_t *R, char *EMsg, int *SC)
{
  if (!__KWSJFBegin(J != nullptr && R != nullptr, "Internal error - bad parameters", EMsg, SC))
    return FAILURE;
  // A started job runs already: it is only marked running.
  if (__KWSJFStarted(J)) {
    KJobSetState(J, kjsRunning);
    return SUCCESS;
  }
  return __KWSJFNodeCommand(J, R, "resume", kwsuJobResume, kjsRunning, EMsg, SC);
}

int KWSJobModify(kjob_t *J, krm_t *R, const char *Attr, const char *SubAttr, const char *Value,
                 KObjectSetModeEnum Mode, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr || R == nullptr) {
    __KWSJFMsg(EMsg, "Internal error - bad parameters");
    return FAILURE;
  }
  if (Attr == nullptr || Attr[0] == '\0') {
    __KWSJFMsg(EMsg, "No attribute specified to modify, ignoring");
    return FAILURE;
  }
  KLOG(3, fWS, klINFO, "modifying job %s attribute %s (%s)\n", J->Name, Attr,
       (SubAttr != nullptr) ? SubAttr : "");
  if (strcasecmp(Attr, "comment") == 0)
    return SUCCESS;
  Json::Value Body(Json::objectValue);
  Json::Value Attrs(Json::objectValue);
  // A resource of a list names itself ("Resource_List.walltime"), so the server can tell
  // which resource of the list changes.
  std::string Name = Attr;
  if (SubAttr != nullptr && SubAttr[0] != '\0')
    Name += std::string(".") + SubAttr;
  Attrs[Name] = (Value != nullptr) ? Json::Value(Value) : Json::Value(Json::nullValue);
  Body[KWSJobModifyField[kwsjmodfAttributes]] = Attrs;
  Body[KWSJobModifyField[kwsjmodfJob]] = __KWSJFJobId(J);
  const int M = static_cast<int>(Mode);
  Body[KWSJobModifyField[kwsjmodfModifyMode]] =
      (M >= 0 && M < kLAST2 && KObjOpType[M] != nullptr) ? KObjOpType[M] : "[NONE]";
  return __KWSJobCallCommand(J, R, "modify", kwsuJobModify, Body, EMsg, SC);
}
