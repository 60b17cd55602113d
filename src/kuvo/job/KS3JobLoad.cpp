// Loading a whole SSS job document: into a new internal-queue job (KS3JobLoad) or a job
// specification (KS3JobFromXML), with task counts, credentials and QoS settled afterwards.
#include "KS3JobLoad.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "KFU.h"
#include "KJobCreds.h"
#include "KJobDefaults.h"
#include "KJobPar.h"
#include "KJobSetAttr.h"
#include "KJobWho.h"
#include "KJobXML.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSysJobRecord.h"
#include "KUMem.h"
#include "KNL.h"
#include "KQOSAccess.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Defined with the element reader (KS3JobAttr.cpp).
int __KS3JobReqSetInt(kjob_t *J, kreq_t *RQ, KReqAttrEnum A, int Val);
// R is null when KS3JobFromXML prepares a requirement, because a specification belongs to no
// resource manager.
int __KS3JobReqPreLoad(kreq_t *RQ, krm_t *R);

// Formats the message and hands back FAILURE, so a caller can report and leave in one return
// statement. EMsg may be null; otherwise it must have room for KMAX_LINE bytes, and longer text is
// cut.
static int __S3JLFail(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
static int __S3JLFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Ap;
    va_start(Ap, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Ap);
    va_end(Ap);
  }
  return FAILURE;
}

static int __S3JLSetText(kjob_t *J, KJobAttrEnum A, const char *Text, KObjectSetModeEnum Mode)
{
  // Text is const but the setter takes a mutable pointer, so it gets a private copy that lives
  // until the call returns. Null text is sent as an empty string.
  std::string Buf = (Text != nullptr) ? Text : "";
  char *P = Buf.data();
  // For kdfString the characters themselves travel in the void ** argument, not the address of a
  // pointer to them.
  return KJobSetAttr(J, A, reinterpret_cast<void **>(P), kdfString, Mode);
}

static int __S3JLMul(int A, int B)
{
  // The product is formed in 64 bits, since two large int factors would overflow before the cap at
  // INT_MAX could be tested.
  const long long P = static_cast<long long>(A) * B;
  return (P > INT_MAX) ? INT_MAX : static_cast<int>(P);
}

// A fresh requirement at the first free slot, prepared for R.
static kreq_t *__S3JLNewReq(kjob_t *J, krm_t *R)
{
  kreq_t *RQ = nullptr;
  if (KReqCreate(J, &RQ) == FAILURE || RQ == nullptr)
    return nullptr;
  __KS3JobReqPreLoad(RQ, R);
  return RQ;
}

// Task groups are recognised here so that the pass over job-level children leaves them to the
// callers, which pair each group with its own requirement.
static bool __S3JLIsTaskGroup(const kxml_t *C)
{
  return C->Name != nullptr && strcmp(C->Name, "TaskGroup") == 0;
}

// The children of JE other than task groups (and, for a load, the user and the system data
// read first), in order.
static int __S3JLApplyChildren(kjob_t *J, const kxml_t *JE, bool IsLoad, char *EMsg)
{
  kxml_t *C = nullptr;
  for (int CTok = -1; KXMLGetChild(JE, nullptr, &CTok, &C) == SUCCESS;) {
    if (C == nullptr || C->Name == nullptr || __S3JLIsTaskGroup(C))
      continue;
    // Both were applied before the rest; a second pass would only repeat them (and
    // "system" is no element the attribute reader knows).
    if (IsLoad && (strcmp(C->Name, "UserId") == 0 || strcmp(C->Name, "system") == 0))
      continue;
    // With account access enforced, a load adds the account directly instead of going through the
    // general reader. A specification takes the general path for this element.
    if (IsLoad && KSched.EnforceAccountAccess == TRUE && strcmp(C->Name, "ProjectId") == 0) {
      if (__S3JLSetText(J, kjaAccount, C->Val, kAdd) == FAILURE)
        return __S3JLFail(EMsg, "cannot set job account '%s'", (C->Val != nullptr) ? C->Val : "");
      continue;
    }
    if (strcmp(C->Name, "SubmitDir") == 0) {
      // The submit directory has no attribute setter: it is kept as the client sent it.
      if (J->Env.SubmitDir == nullptr && C->Val != nullptr && C->Val[0] != '\0')
        KUStrDup(&J->Env.SubmitDir, C->Val);
      continue;
    }
    if (strcmp(C->Name, "Variables") == 0) {
      // The result is not tested, so trouble with the variables does not reject the job.
      KS3ParseJobVariables(J, C);
      continue;
    }
    // The null requirement marks this as a job-level element. The first one refused ends the pass,
    // with the elements before it already applied.
    if (__KS3JobSetAttr(J, nullptr, C->Name, C->Val, 2, 2, KSched.StrictProtocolCheck, C,
                        EMsg) == FAILURE)
      return FAILURE;
  }
  return SUCCESS;
}

// A job that names no task count gets one: routine for a plain submission, so a note at the
// level of the scheduling decisions rather than an alert.
static void __S3JLNoTaskAlert(const kjob_t *J)
{
  if (J->Request.NC == 0 && bmisset(&J->Flags, kjfNoResources) == FALSE)
    KLOG(3, fS3, klINFO, "no job task info located for job '%s' (assigning taskcount to 1)\n",
         J->Name);
}

// User, group and account: the user must be known; the group may be the user's default.
static int __S3JLCreds(kjob_t *J, bool AccountRule, char *EMsg)
{
  if (J->Credential.U == nullptr) {
    KLOGEVENT(KWM_JOB_USER_AUTHENTICATION, J->Name, "");
    return __S3JLFail(EMsg, "job has invalid user");
  }
  // Under this flag the user's default group replaces even a group the document named. Without a
  // default, the group stays as it was.
  if (bmisset(&KSched.Flags, kschedfUseLocalUserGroup) == TRUE && J->Credential.U->F.GDef != nullptr)
    J->Credential.G = J->Credential.U->F.GDef;
  if (AccountRule && KSched.MustSpecifyAccount == TRUE && J->Credential.A == nullptr) {
    KLOGEVENT(KWM_JOB_NO_ACCOUNT);
    return __S3JLFail(EMsg, "An account must be specified.");
  }
  char CMsg[KMAX_LINE] = "";
  // The names are copied because KJobSetCreds works on the same job they are read from, and the
  // failure event below still needs them afterwards.
  const std::string User = J->Credential.U->Name;
  const char *G = KJobLookupGroup(J);
  const std::string Group = (G != nullptr) ? G : "";
  const std::string Acct = (J->Credential.A != nullptr) ? J->Credential.A->Name : "";
  // A missing group or account is passed as null rather than as an empty name.
  if (KJobSetCreds(J, User.c_str(), Group.empty() ? nullptr : Group.c_str(),
                   Acct.empty() ? nullptr : Acct.c_str(), FALSE, CMsg) == FAILURE) {
    KLOGEVENT(KWM_JOB_AUTHENTICATION, J->Name, User.c_str(), Group.c_str(), Acct.c_str(), CMsg);
    return __S3JLFail(EMsg, "cannot authenticate job - %s", CMsg);
  }
  return SUCCESS;
}

// The requested QoS when the job may have it, else its default; a submit time not before now.
static void __S3JLQOSAndTime(kjob_t *J)
{
  kqos_t *Def = nullptr;
  kqos_t *Req = J->QOSRequested;
  // Access alone is not enough: a job that requested no QoS also takes the default found by this
  // call.
  if (KQOSGetAccess(J, Req, nullptr, nullptr, &Def) == SUCCESS && Req != nullptr)
    KJobSetQOS(J, Req);
  else
    KJobSetQOS(J, Def);
  // A job without a submit time gets now rather than 0 (which would age it since 1970).
  const unsigned long Now = static_cast<unsigned long>(std::max(KSched.Time, 0L));
  // Only a missing or future time is replaced. With Now at 1000, a submit time of 900 is kept and
  // 1500 becomes 1000.
  if (J->SubmitTime == 0 || J->SubmitTime > Now)
    J->SubmitTime = Now;
}

// Fills the caller's existing job *JP from JE. The order matters: user first, then the other job
// elements, task groups, task counts, and last the credentials and QoS that rest on them. On
// failure the job is not freed or rolled back, so the caller still holds a partly filled one.
int KS3JobLoad(const char *JobID, const kxml_t *JE, kjob_t **JP, int *TaskList, krm_t *R,
               char *EMsg)
{
  KLOG(3, fS3, klTRACE1, "%s(%s,JE,JP,TaskList,%s,EMsg)\n", __func__,
       (JobID != nullptr) ? JobID : "NULL", (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JP == nullptr || *JP == nullptr || JE == nullptr || R == nullptr)
    return __S3JLFail(EMsg, "invalid job");
  kjob_t *J = *JP;
  // A load without an id is accepted only for a resource manager that is the local queue. A given
  // id must pass both name checks before the job is changed.
  if (JobID == nullptr || JobID[0] == '\0') {
    if (bmisset(&R->IFlags, krmifLocalQueue) == FALSE)
      return __S3JLFail(EMsg, "job is not local");
  } else if (KFUIsValidObjectName(JobID) == FALSE || KFUIsSafeFileName(JobID) == FALSE) {
    return __S3JLFail(EMsg, "invalid job id");
  }
  const kbool_t Strict = KSched.StrictProtocolCheck;

  kreq_t *RQ = (J->Req[0] != nullptr) ? J->Req[0] : __S3JLNewReq(J, R);
  if (RQ == nullptr)
    return __S3JLFail(EMsg, "cannot create requirement");
  // Needed for a requirement that was already on the job, which has not been through __S3JLNewReq.
  __KS3JobReqPreLoad(RQ, R);
  if (TaskList != nullptr)
    TaskList[0] = -1;
  // Cleared so that a zero total after the elements are read means the document gave no task
  // count. The code further down relies on that test.
  J->Request.TC = J->Request.NC = 0;
  RQ->NodeCount = 0;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = 0;
  // TCRQ is the requirement that receives a derived task count. It is the first one unless the
  // attribute below moves it.
  kreq_t *TCRQ = RQ;

  char Val[KMAX_NAME] = "";
  int ATok = -1;
  if (KXMLGetAttr(JE, "NewTaskDefinition", &ATok, Val, sizeof(Val)) == SUCCESS) {
    if (strcasecmp(Val, "TRUE") == 0) {
      J->NewTaskDefinition = TRUE;
    } else {
      // Any value other than TRUE adds a second requirement to carry the counts. If it cannot be
      // created, the first keeps that role and the load goes on.
      kreq_t *NQ = __S3JLNewReq(J, R);
      if (NQ != nullptr)
        TCRQ = NQ;
      J->NewTaskDefinition = FALSE;
    }
  }

  kxml_t *C = nullptr;
  int CTok = -1;
  if (KXMLGetChild(JE, "UserId", &CTok, &C) == SUCCESS && C != nullptr &&
      __KS3JobSetAttr(J, nullptr, C->Name, C->Val, 2, 2, Strict, C, EMsg) == FAILURE)
    return FAILURE;
  // The child search resumes from its token, so the token goes back to -1 before looking for
  // another name.
  CTok = -1;
  if (KXMLGetChild(JE, "system", &CTok, &C) == SUCCESS && C != nullptr &&
      (KJobCreateSystemData(J) == FAILURE || KJobSystemFromXML(J->System, C) == FAILURE))
    return __S3JLFail(EMsg, "cannot load system job data");

  if (__S3JLApplyChildren(J, JE, true, EMsg) == FAILURE)
    return FAILURE;

  // This waits until all job elements are read, so an explicit submit directory wins over the
  // working directory wherever it stands in the document.
  if (J->Env.SubmitDir == nullptr && J->Env.IWD != nullptr)
    KUStrDup(&J->Env.SubmitDir, J->Env.IWD);
  if (R->Type != krmtS3)
    KLOG(3, fS3, klTRACE1, "job %s environment %zu bytes, override %zu bytes\n", J->Name,
         (J->Env.BaseEnv != nullptr) ? strlen(J->Env.BaseEnv) : 0,
         (J->Env.IncrEnv != nullptr) ? strlen(J->Env.IncrEnv) : 0);

  int RIndex = 0;
  CTok = -1;
  while (KXMLGetChild(JE, "TaskGroup", &CTok, &C) == SUCCESS) {
    // Requirements that ask only for global resources are passed over. If Req[0] is one, the first
    // task group lands in Req[1]. The bound is tested before the slot is read.
    while (RIndex < KMAX_REQ_PER_JOB && J->Req[RIndex] != nullptr &&
           KReqIsGlobalOnly(J->Req[RIndex]) == TRUE)
      RIndex++;
    if (RIndex >= KMAX_REQ_PER_JOB)
      return __S3JLFail(EMsg, "too many task groups");
    kreq_t *GQ = (J->Req[RIndex] != nullptr) ? J->Req[RIndex] : __S3JLNewReq(J, R);
    if (GQ == nullptr)
      return __S3JLFail(EMsg, "cannot create requirement");
    if (__KS3JobSetAttr(J, GQ, C->Name, C->Val, 2, 2, Strict, C, EMsg) == FAILURE)
      return FAILURE;
    RIndex++;
  }

  if (KJobDynAttrsFromXML(&J->DynAttrs, JE) == FAILURE)
    return __S3JLFail(EMsg, "cannot load dynamic attributes");
  // Done after the task groups, so a processor count they set does not survive on a system job.
  if (bmisset(&J->Flags, kjfSystemJob) == TRUE)
    TCRQ->DRes.Procs = -1;
  if (J->RMXString != nullptr && strstr(J->RMXString, "size:") != nullptr) {
    kbitmap_t Only;
    bmset(&Only, kxaSize);
    KRMDirJobProcessExtensionString(J, J->RMXString, kxaNONE, &Only, nullptr);
  }

  if (J->Request.TC == 0) {
    __S3JLNoTaskAlert(J);
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      const kreq_t *Q = J->Req[I];
      // A requirement with nodes and tasks per node but no total yields their product: 4 nodes
      // with 8 tasks each give 32.
      if (Q->TaskCount == 0 && Q->NodeCount > 0 && Q->TasksPerNode > 0)
        __KS3JobReqSetInt(J, TCRQ, krqaTCReqMin, __S3JLMul(Q->NodeCount, Q->TasksPerNode));
    }
    if (!KNLHasNodes(&J->ReqHList)) {
      // Nothing produced a count, so the job is flagged as having no resource request and gets one
      // task per requested node, or a single task.
      if (J->Request.TC == 0) {
        bmset(&J->IFlags, kjifNoResourceRequest);
        __KS3JobReqSetInt(J, TCRQ, krqaTCReqMin, std::max(J->Request.NC, 1));
      }
    } else {
      // A host list decides both totals, over any product from the loop: two hosts listed with 2
      // and 3 tasks give 5 tasks on 2 nodes.
      const int TC = std::max(KNLSumTC(&J->ReqHList), 1);
      const int HC = std::max(KNLCount(&J->ReqHList), 1);
      J->Request.TC = TC;
      TCRQ->TaskCount = TC;
      TCRQ->NodeCount = HC;
      J->Request.NC = HC;
      J->Req[0]->TaskRequestList[0] = TC;
      J->Req[0]->TaskRequestList[1] = TC;
    }
  }

  kreq_t *R0 = J->Req[0];
  // A node-centric manager gets whole-node tasks: 8 tasks at 4 per node become 2 tasks of 4
  // processors. A total that does not divide evenly, such as 10 at 4 per node, is left alone.
  if (R->SubmitPolicy == krmspNodeCentric && R0->TasksPerNode > 0 &&
      J->Request.TC % R0->TasksPerNode == 0) {
    // Saved first, because the second call below resets the field that the third still needs.
    const int TPN = R0->TasksPerNode;
    __KS3JobReqSetInt(J, R0, krqaTCReqMin, J->Request.TC / TPN);
    __KS3JobReqSetInt(J, R0, krqaTPN, 0);
    __KS3JobReqSetInt(J, R0, krqaReqProcPerTask, TPN);
  }

  if (__S3JLCreds(J, true, EMsg) == FAILURE)
    return FAILURE;
  // Follows the credentials, since access to a QoS is judged on the job as they leave it.
  __S3JLQOSAndTime(J);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    J->Req[I]->RMIndex = R->Index;
  KLocalJobInit(J);
  return SUCCESS;
}

// Works like KS3JobLoad but without a resource manager: there is no job id check, no node-centric
// conversion, no local job setup, and a missing account is not refused.
int KS3JobFromXML(const kxml_t *E, kjob_t **JP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (E == nullptr || JP == nullptr || *JP == nullptr)
    return __S3JLFail(EMsg, "no job element");
  kjob_t *J = *JP;
  if (J->Req[0] == nullptr && __S3JLNewReq(J, nullptr) == nullptr)
    return __S3JLFail(EMsg, "cannot create requirement");
  __KS3JobReqPreLoad(J->Req[0], nullptr);
  kreq_t *Last = J->Req[0];

  // The requirements are created in a pass of their own, before any element is applied. The first
  // group uses Req[0], so three groups on a fresh job add two more, and Last ends at the third.
  int Groups = 0;
  kxml_t *C = nullptr;
  for (int CTok = -1; KXMLGetChild(E, "TaskGroup", &CTok, &C) == SUCCESS;)
    if (++Groups > 1) {
      kreq_t *NQ = __S3JLNewReq(J, nullptr);
      if (NQ == nullptr)
        return __S3JLFail(EMsg, "cannot create requirement");
      Last = NQ;
    }

  if (__S3JLApplyChildren(J, E, false, EMsg) == FAILURE)
    return FAILURE;
  int RIndex = 0;
  // The second pass pairs the groups with requirements by position, in the same document order as
  // the first.
  for (int CTok = -1; KXMLGetChild(E, "TaskGroup", &CTok, &C) == SUCCESS; RIndex++)
    if (J->Req[RIndex] != nullptr &&
        __KS3JobSetAttr(J, J->Req[RIndex], C->Name, C->Val, 2, 2, KSched.StrictProtocolCheck, C,
                        EMsg) == FAILURE)
      return FAILURE;

  if (J->Request.TC == 0) {
    __S3JLNoTaskAlert(J);
    int TC, NC;
    if (!KNLHasNodes(&J->ReqHList)) {
      // Without a host list each requested node gets one task, so a request for 4 nodes becomes 4
      // tasks on 4 nodes.
      TC = NC = std::max(J->Request.NC, 1);
    } else {
      TC = std::max(KNLSumTC(&J->ReqHList), 1);
      NC = std::max(KNLCount(&J->ReqHList), 1);
    }
    J->Request.TC = TC;
    // Node and task totals go to the last requirement, while the task request list is kept on the
    // first.
    Last->TaskCount = TC;
    Last->NodeCount = NC;
    J->Req[0]->TaskRequestList[0] = TC;
    J->Req[0]->TaskRequestList[1] = TC;
  }

  if (__S3JLCreds(J, false, EMsg) == FAILURE)
    return FAILURE;
  __S3JLQOSAndTime(J);
  return SUCCESS;
}

// Stores each named child of a Variables element in the job's table. Children without a name, or
// whose value cannot be copied, are skipped and the result is still SUCCESS.
int KS3ParseJobVariables(kjob_t *J, const kxml_t *E)
{
  if (J == nullptr || E == nullptr || E->Name == nullptr || strcmp(E->Name, "Variables") != 0)
    return FAILURE;
  kxml_t *C = nullptr;
  for (int CTok = -1; KXMLGetChild(E, nullptr, &CTok, &C) == SUCCESS;) {
    if (C == nullptr)
      continue;
    char Name[KMAX_LINE] = "", Flags[KMAX_LINE] = "";
    int ATok = -1;
    if (KXMLGetAttr(C, "name", &ATok, Name, sizeof(Name)) == FAILURE || Name[0] == '\0')
      continue;
    kbitmap_t BM;
    ATok = -1;
    if (KXMLGetAttr(C, "flags", &ATok, Flags, sizeof(Flags)) == SUCCESS) {
      // The flags are found as substrings, so one attribute can carry both, as in "export,incr".
      if (strstr(Flags, "export") != nullptr)
        bmset(&BM, ktvaExport);
      if (strstr(Flags, "incr") != nullptr)
        bmset(&BM, ktvaIncr);
    }
    // Stays null for a child without a value, and the variable is then stored by name alone.
    char *Copy = nullptr;
    if (C->Val != nullptr && KUStrDup(&Copy, C->Val) == FAILURE)
      continue;
    // Removing the old entry first releases its value and lets the last of several children with
    // the same name win.
    KUHTRemove(&J->Variables, Name, KUFree);
    // The table takes over Copy when the add succeeds; after a failed add it is still ours to
    // release.
    if (KUHTAdd(&J->Variables, Name, Copy, &BM, KUFree) == FAILURE)
      KUFree(&Copy);
  }
  return SUCCESS;
}
