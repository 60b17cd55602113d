// Jobs made from other jobs or from a text (include/KJobDerive.h).
#include "KJobDerive.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KClass.h"
#include "KCred.h"
#include "KJobCL.h"
#include "KJobCancel.h"
#include "KJobDefaults.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobPar.h"
#include "KJobReqMatch.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobStatus.h"
#include "KJobTask.h"
#include "KJobTemplateApply.h"
#include "KJobTrans.h"
#include "KJobWho.h"
#include "KJobWorkflow.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObjectEvent.h"
#include "KQOSAccess.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KRM.h"
#include "KRsvDir.h"
#include "KS3JobLoad.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KUser.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "KVCDir.h"

#define __KJDV_NEVER 2140000000L // no particular time: a match horizon without end
// The original job counts too. KJobCombine refuses once the dependency entries after the first
// reach 32, so 31 such entries plus the original, 32 jobs in all, still pass.
#define __KJDV_MAX_SYNC 32       // jobs one combined job may hold


// A null EMsg drops the text, so callers can report without testing for a buffer. A Size of zero
// or less is taken as KMAX_LINE, so a caller that passes no size must supply a buffer of at least
// that length.
static void __KJDVMsg(char *EMsg, int Size, const std::string &Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text.c_str(), (Size > 0) ? Size : KMAX_LINE);
}

// Takes the address of the caller's pointer so that it can be cleared along with the release.
// After a failure the caller then sees a null job instead of a dangling one.
static void __KJDVFreeTemp(kjob_t **JP)
{
  KJobFreeTemp(JP);
  *JP = nullptr;
}

// -- job specifications

// The pseudo-job "<tasks>@<duration>": one processor per task.
static void __KJDVPseudoJob(const char *JSpec, kjob_t *J, const kxml_t *RE, const char *Auth)
{
  KUStrCpy(J->Name, JSpec, sizeof(J->Name));
  const char *At = strchr(JSpec, '@');
  // JSpec must contain an '@', or At would be null here. KJobFromJSpec tests for it before it
  // chooses this form.
  const std::string Tasks(JSpec, At - JSpec);
  // Base 0 lets strtol read hexadecimal and octal as well: "0x10@" asks for 16 tasks and "010@"
  // for 8. Text without leading digits yields 0, which the range check turns into 1.
  long TC = Tasks.empty() ? 1 : strtol(Tasks.c_str(), nullptr, 0);
  // The upper bound keeps the later casts to int lossless. A count outside 1 to 0x7fffffff is not
  // an error but becomes one task, so "0@" and "-3@" both describe a single task.
  if (TC < 1 || TC > 0x7fffffffL)
    TC = 1;
  // Nothing after the '@' means a duration of 1, and so does a time that comes out below 1. "4@"
  // is therefore four tasks with a limit of 1, and "@" alone is one task with the same limit.
  long Duration = (At[1] != '\0') ? KUTimeFromString(At + 1) : 1;
  if (Duration < 1)
    Duration = 1;

  // A requirement already on the job is reused and one is created only when slot 0 is empty. If
  // that fails the function returns early, with just the name filled in.
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr && KReqCreate(J, &RQ) == FAILURE)
    return;
  RQ->DRes.Procs = 1;
  RQ->SetBlock = 2;
  RQ->TaskCount = static_cast<int>(TC);
  RQ->TaskRequestList[0] = static_cast<int>(TC);
  J->Request.TC = static_cast<int>(TC);
  J->SpecWCLimit[0] = Duration;
  J->SystemQueueTime = KSched.Time;
  bmset(&J->IFlags, kjifReqIsAllocated);
  bmset(&J->IFlags, kjifIsTemplate);
  // The bound is inclusive: priorities are kept for partition indexes 0 through KMAX_PAR.
  for (int P = 0; P <= KMAX_PAR; P++)
    KJobSetStartPriority(J, P, 1);

  kgcred_t *U = nullptr;
  // An unknown user is not an error here; the job then keeps whatever user and group it had. The
  // group comes from the user's default and may be null.
  if (Auth != nullptr && KUserFind(Auth, &U) == SUCCESS && U != nullptr) {
    J->Credential.U = U;
    J->Credential.G = U->F.GDef;
  }
  kxml_t *C = nullptr;
  // CTok starts at -1 and carries the position from one child to the next. A null RE ends the loop
  // at its first test, so a pseudo-job without a request element is valid.
  for (int CTok = -1; RE != nullptr && KXMLGetChild(RE, "Where", &CTok, &C) == SUCCESS;) {
    char Name[KMAX_NAME] = "", Value[KMAX_NAME] = "";
    KXMLGetAttr(C, "name", nullptr, Name, sizeof(Name));
    KXMLGetAttr(C, "value", nullptr, Value, sizeof(Value));
    kclass_t *Class = nullptr;
    // Constraints other than "class" are ignored, as is a class that does not exist. With several
    // valid class entries the last one wins.
    if (strcasecmp(Name, "class") == 0 && KClassFind(Value, &Class) == SUCCESS)
      J->Credential.C = Class;
  }
  // Runs after user, group and class are set, so the partition access is worked out on the job's
  // final credentials.
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
}

// The request element's account, extension and QoS.
static int __KJDVApplyRequest(kjob_t **JP, const kxml_t *RE, char *EMsg, int EMsgSize)
{
  // The job's user and group must be set before this point, because the account check below is
  // made against them. Both failure paths free the job and null *JP.
  kjob_t *J = *JP;
  char Acct[KMAX_NAME] = "";
  // A named account must exist and be open to the job's user and group, otherwise the request is
  // refused. Without one, the account KJobGetAccount finds is used, and finding none is not an
  // error.
  if (KXMLGetAttr(RE, "Account", nullptr, Acct, sizeof(Acct)) == SUCCESS) {
    kgcred_t *A = nullptr;
    if (KAcctFind(Acct, &A) == FAILURE || A == nullptr ||
        KCredCheckAcctAccess(J->Credential.U, J->Credential.G, A) == FALSE) {
      __KJDVMsg(EMsg, EMsgSize, "ERROR:  cannot submit job - invalid Account requested\n");
      __KJDVFreeTemp(JP);
      return FAILURE;
    }
    J->Credential.A = A;
  } else {
    kgcred_t *A = nullptr;
    if (KJobGetAccount(J, &A) == SUCCESS && A != nullptr)
      J->Credential.A = A;
  }

  std::string Ext;
  if (KXMLGetAttrKString(RE, "Extension", nullptr, Ext) == FAILURE)
    return SUCCESS;
  KRMDirJobProcessExtensionString(J, Ext.c_str(), kxaNONE, nullptr, nullptr);
  // Read after the extension text has been processed, so that a QoS request recorded by it is seen
  // here. The access check is skipped when the requested QoS is already the job's own, or when a
  // fallback QoS or account is in use.
  kqos_t *Q = J->QOSRequested;
  if (Q != nullptr && Q != J->Credential.Q && bmisset(&J->IFlags, kjifFBQOSInUse) == FALSE &&
      bmisset(&J->IFlags, kjifFBAcctInUse) == FALSE) {
    if (KQOSGetAccess(J, Q, nullptr, nullptr, nullptr) == FAILURE) {
      __KJDVMsg(EMsg, EMsgSize, "ERROR:  cannot submit job - invalid QOS requested\n");
      __KJDVFreeTemp(JP);
      return FAILURE;
    }
    KJobSetQOS(J, Q);
  }
  return SUCCESS;
}

// Fills the job record the caller passes in *JP from one of three forms of JSpec: XML,
// "<tasks>@<duration>" or the name of an existing job. Bad XML or a refused request frees that
// record and nulls *JP. When the named job is not found the record stays with the caller,
// untouched.
int KJobFromJSpec(const char *JSpec, kjob_t **JP, const kxml_t *RE, const char *Auth,
                  kjob_t **OrigJP, char *EMsg, int EMsgSize, kbool_t *CreatedDuplicateJob)
{
  if (OrigJP != nullptr)
    *OrigJP = nullptr;
  if (CreatedDuplicateJob != nullptr)
    *CreatedDuplicateJob = FALSE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JSpec == nullptr || JP == nullptr || *JP == nullptr)
    return FAILURE;
  kjob_t *J = *JP;

  // The order of the tests matters: XML text may itself contain an '@', so '<' has to be looked
  // for first.
  if (strchr(JSpec, '<') != nullptr) {
    kxml_t *E = nullptr;
    char XMsg[KMAX_LINE] = "";
    if (KXMLFromString(&E, JSpec, nullptr, XMsg) == FAILURE) {
      __KJDVMsg(EMsg, EMsgSize,
                std::string("ERROR:    invalid XML specified '") + JSpec + "' '" + XMsg + "'\n");
      __KJDVFreeTemp(JP);
      return FAILURE;
    }
    const int RC = KS3JobFromXML(E, JP, XMsg);
    // The tree is released before RC is examined, so the success and failure paths share one
    // release. XMsg is a separate buffer and remains usable for the error text.
    KXMLDestroyE(&E);
    if (RC == FAILURE) {
      __KJDVMsg(EMsg, EMsgSize, std::string("ERROR:    invalid SSS job XML specified '") +
                                    JSpec + "' - '" + XMsg + "'\n");
      __KJDVFreeTemp(JP);
      return FAILURE;
    }
    J->SystemQueueTime = KSched.Time;
    KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  } else if (strchr(JSpec, '@') != nullptr) {
    __KJDVPseudoJob(JSpec, J, RE, Auth);
  } else {
    kjob_t *Real = nullptr;
    if (KJobFind(JSpec, &Real, kjsmExtended) == FAILURE || Real == nullptr) {
      KLOGEVENT(KWM_JOB_NOT_FOUND, JSpec);
      __KJDVMsg(EMsg, EMsgSize,
                (strcmp(JSpec, "ALL") == 0)
                    ? std::string("Currently there are no active jobs\n")
                    : std::string("ERROR:    cannot locate job '") + JSpec + "'\n");
      return FAILURE;
    }
    // The caller gets a pointer to the live job itself, not to the copy, and does not own it.
    if (OrigJP != nullptr)
      *OrigJP = Real;
    KJobDuplicate(J, Real, FALSE);
    if (CreatedDuplicateJob != nullptr)
      *CreatedDuplicateJob = TRUE;
  }

  if (RE == nullptr)
    return SUCCESS;
  // The request's account and QoS are applied last, on top of what the specification or the copied
  // job supplied.
  return __KJDVApplyRequest(JP, RE, EMsg, EMsgSize);
}

// -- fragments

// Sizes J to host N alone: all of N's configured processors as tasks on one node.
static void __KJDVSizeToHost(kjob_t *J, knode_t *N)
{
  // Each configured processor becomes one task. With 16 processors the job ends with 16 tasks, 16
  // tasks per node and one node, and a host list holding N alone. Req[0] must exist; both callers
  // make sure of that.
  const int Procs = N->CRes.Procs;
  J->ReqHList = knl_t{};
  KNLAdd(&J->ReqHList, N, Procs);
  J->Request.TC = Procs;
  J->Request.NC = 1;
  kreq_t *RQ = J->Req[0];
  RQ->TaskRequestList[0] = Procs;
  RQ->TaskRequestList[1] = Procs;
  RQ->TaskCount = Procs;
  RQ->TasksPerNode = Procs;
  RQ->NodeCount = 1;
}

static bool __KJDVUsable(const kjob_t *J, const knode_t *N)
{
  // The partition test comes first and spares the requirement match for hosts the job may not use.
  // The far horizon keeps the match from being limited by a particular time.
  return N != nullptr && bmisset(&J->SpecPAL, N->PtIndex) == TRUE &&
         KJobReqMatch(J, J->Req[0], N, __KJDV_NEVER) == SUCCESS;
}

// One fragment job for host N, a copy of J's definition.
static int __KJDVMakeFragment(kjob_t *J, krm_t *IRM, knode_t *N)
{
  char Name[KMAX_NAME + 1];
  // The counter makes the name, for example "Kuvo.7" when the scheduler has no name. Cutting the
  // scheduler name to KMAX_NAME - 16 characters leaves room for the dot, any int and the
  // terminator, so the number is never truncated away.
  const int Count = KRMDirJobCounterIncrement(IRM);
  if (KSched.Name[0] != '\0')
    snprintf(Name, sizeof(Name), "%.*s.%d", KMAX_NAME - 16, KSched.Name, Count);
  else
    snprintf(Name, sizeof(Name), "Kuvo.%d", Count);
  kjob_t *F = nullptr;
  if (KJobCreate(Name, TRUE, &F, nullptr) == FAILURE || F == nullptr) {
    KLOGEVENT(KWM_JOB_BUFFER_FULL, Name);
    return FAILURE;
  }
  KRMDirJobPreLoad(F, Name, J->SubmitRM);
  KJobSetText(F, F->SRMJID, Name);
  if (F->Req[0] == nullptr)
    KReqCreate(F, nullptr);
  // The whole requirement is copied first; __KJDVSizeToHost later overwrites its task and node
  // counts. In the other order the copy would bring back J's counts.
  if (F->Req[0] != nullptr)
    KReqDuplicate(F->Req[0], J->Req[0]);
  KUFree(&F->RMXString);
  KUStrDup(&F->RMXString, J->RMXString);
  KRMDirS3AddLocalJob(IRM, Name);

  bmcopy(&F->Flags, &J->Flags);
  bmcopy(&F->SpecFlags, &J->SpecFlags);
  bmcopy(&F->IFlags, &J->IFlags);
  KJobSetState(F, kjsIdle);
  for (int I = 0; I < 3; I++)
    F->SpecWCLimit[I] = J->SpecWCLimit[I];
  F->WCLimit = J->WCLimit;
  F->Credential.U = J->Credential.U;
  F->Credential.G = J->Credential.G;
  F->Credential.C = J->Credential.C;
  F->Credential.Q = J->Credential.Q;
  F->Credential.A = J->Credential.A;
  // Built once all five credentials are in place, since the list is derived from them.
  KJobBuildCL(F);
  bmcopy(&F->SpecPAL, &J->SpecPAL);
  bmcopy(&F->SysPAL, &J->SysPAL);
  bmcopy(&F->PAL, &J->PAL);
  bmcopy(&F->CurrentPAL, &J->CurrentPAL);

  if (F->Req[0] != nullptr) {
    __KJDVSizeToHost(F, N);
    bmcopy(&F->Req[0]->ReqFBM, &J->Req[0]->ReqFBM);
  }
  F->CurrentStartPriority = J->CurrentStartPriority;
  if (J->PStartPriority != nullptr)
    F->PStartPriority = J->PStartPriority;
  KJobCopyTrigs(J, F, TRUE, TRUE, TRUE);
  return SUCCESS;
}

int KJobFragment(kjob_t *J)
{
  if (J == nullptr || J->Req[0] == nullptr || KNLIsEmpty(&J->ReqHList) == TRUE)
    return FAILURE;
  krm_t *IRM = nullptr;
  if (KRMFind("internal", &IRM) == FAILURE)
    KRMDirGetInternal(&IRM);
  // The hosts are moved to a local list because J's own list is emptied here and refilled at the
  // end with the single host J keeps.
  knl_t Hosts = J->ReqHList;
  J->ReqHList = knl_t{};

  const int Count = KNLCount(&Hosts);
  knode_t *First = nullptr;
  int I = 0;
  for (; I < Count && First == nullptr; I++) {
    knode_t *N = nullptr;
    KNLGetNodeAtIndex(&Hosts, I, &N);
    if (__KJDVUsable(J, N))
      First = N;
  }
  if (First == nullptr)
    return FAILURE;
  for (; I < Count; I++) {
    knode_t *N = nullptr;
    KNLGetNodeAtIndex(&Hosts, I, &N);
    if (!__KJDVUsable(J, N))
      continue;
    if (__KJDVMakeFragment(J, IRM, N) == FAILURE)
      return FAILURE;
  }
  // J is shrunk last because the fragments are copied from its requirement, which has to be
  // unreduced until then.
  __KJDVSizeToHost(J, First);
  return SUCCESS;
}

// -- combined jobs

int KJobCombine(kjob_t *OrigJ, kjob_t **ComboJP)
{
  if (OrigJ == nullptr || OrigJ->Depend == nullptr || ComboJP == nullptr)
    return FAILURE;
  kjob_t *C = nullptr;
  if (KJobMakeTemp(&C) == FAILURE || C == nullptr)
    return FAILURE;
  KJobDuplicate(C, OrigJ, FALSE);
  bmset(&C->IFlags, kjifMasterSyncJob);

  int Sync = 0;
  // The first dependency entry is skipped both here and in the merging loop below, so the count
  // and the merge cover the same entries.
  for (const kdepend_t *D = OrigJ->Depend->NextAnd; D != nullptr; D = D->NextAnd)
    Sync++;
  if (Sync >= __KJDV_MAX_SYNC) {
    KJobSetHold(OrigJ, khBatch, 0, khrAdmin, "job exceeds max synccount");
    KJobFreeTemp(&C);
    return FAILURE;
  }

  // The copy already holds the original's requirements. Slot becomes the first free place after
  // them: with two requirements copied, the first merged one gets index 2.
  int Slot = 0;
  while (Slot < KMAX_REQ_PER_JOB && C->Req[Slot] != nullptr)
    Slot++;
  for (const kdepend_t *D = OrigJ->Depend->NextAnd; D != nullptr; D = D->NextAnd) {
    kjob_t *SJ = nullptr;
    // An entry without a value, or one naming a job that cannot be found, is passed over and the
    // rest are still merged.
    if (D->Value == nullptr || KJobFind(D->Value, &SJ, kjsmBasic) == FAILURE || SJ == nullptr)
      continue;
    for (int R = 0; R < KMAX_REQ_PER_JOB && SJ->Req[R] != nullptr; R++) {
      KLOG(7, fSCHED, klTRACE2, "combinining job '%s' and '%s'\n", SJ->Name, C->Name);
      kreq_t *RQ = nullptr;
      if (Slot >= KMAX_REQ_PER_JOB || KReqCreate(C, &RQ) == FAILURE || RQ == nullptr)
        break;
      KReqDuplicate(RQ, SJ->Req[R]);
      RQ->Index = Slot++;
    }
    // Gives the combined job access to the reservation the merged job already holds.
    if (SJ->Rsv != nullptr)
      KJobAddAccess(C, SJ->Rsv->Name, TRUE);
  }
  *ComboJP = C;
  return SUCCESS;
}

// -- joins

static bool __KJDVJoinable(const kjob_t *J)
{
  // A job can be joined only while starting or running, with exactly one requirement, a
  // reservation on it and no requested host list. The join copies a single reservation's nodes
  // into a single requirement, so other shapes do not fit.
  return J != nullptr && J->Req[0] != nullptr && J->Req[1] == nullptr &&
         KNLIsEmpty(&J->ReqHList) == TRUE && J->Req[0]->R != nullptr &&
         (J->State == kjsStarting || J->State == kjsRunning);
}

int KJobJoin(kjob_t *J, kjob_t *CJ, char *Msg)
{
  if (Msg == nullptr)
    return FAILURE;
  if (!__KJDVJoinable(J) || !__KJDVJoinable(CJ)) {
    KUStrCpy(Msg, "one or both jobs are in an invalid state for joining\n", KMAX_LINE);
    return FAILURE;
  }
  krsv_t *R = J->Req[0]->R;
  // The reservations are merged before CJ is cancelled, while CJ's reservation is still attached
  // to it. A failed merge returns here with neither job changed by this function, and Msg is left
  // to KRsvDirJoin.
  if (KRsvDirJoin(R, CJ->Req[0]->R, Msg) == FAILURE)
    return FAILURE;
  KJobCancel(CJ, "joined to another job", FALSE, nullptr, nullptr);

  // R now covers both jobs, so J's node list and per-task resources are taken from it. Only then
  // is the job refreshed from its node lists, and the reservation and job transitions follow.
  J->Req[0]->NodeList.Copy(R->NL);
  J->Req[0]->DRes = R->DRes;
  KJobRefreshFromNodeLists(J);
  KRsvDirTransition(R, FALSE);
  KJobTransition(J, TRUE, FALSE);
  KOWriteEvent(J, kxoJob, krelJobModify, nullptr, nullptr, nullptr);
  KLOGPUBLISH(KWM_JOB_MODIFY, J->Name, "", KLogExtra(J));
  return SUCCESS;
}

// -- template dependencies

static void __KJDVChild(kxml_t *Parent, const char *Name, const std::string &Value)
{
  kxml_t *C = nullptr;
  if (KXMLCreateE(&C, Name) == FAILURE)
    return;
  KXMLSetVal(C, Value.c_str(), kdfString);
  KXMLAddE(Parent, C);
}

// The template's required features of its first requirement, joined by ":".
static std::string __KJDVFeatures(const kjob_t *T)
{
  std::string Out;
  if (T->Req[0] == nullptr)
    return Out;
  // Starts at 1, so index 0 is never reported. If bits 2 and 5 are set, the result is the names at
  // 2 and 5 with one ":" between them.
  for (std::size_t I = 1; I < KFeatures.size(); I++) {
    if (bmisset(&T->Req[0]->ReqFBM, static_cast<int>(I)) == FALSE)
      continue;
    if (!Out.empty())
      Out += ':';
    Out += KFeatures[I];
  }
  return Out;
}

// The submission document of the dependent job, as a tree. Null when it cannot be built.
static kxml_t *__KJDVTemplateDoc(const kjob_t *J, const kjob_t *T, const char *JName)
{
  const char *Group = (J->JGroup != nullptr) ? J->JGroup->Name : "";
  // The group name goes inside extension text: a separator in it would add attributes.
  if (strpbrk(Group, ";?\n\r") != nullptr) {
    KLOG(1, fSTRUCT, klWARNING, "job %s group name '%s' holds an extension separator\n",
         J->Name, Group);
    return nullptr;
  }
  kxml_t *Doc = nullptr;
  if (KXMLCreateE(&Doc, "job") == FAILURE)
    return nullptr;
  __KJDVChild(Doc, "Extension", std::string("x=JGROUP:") + Group + ";TEMPLATE:^");
  if (JName != nullptr && JName[0] != '\0')
    __KJDVChild(Doc, "JobName", JName);
  if (J->Env.IWD != nullptr)
    __KJDVChild(Doc, "InitialWorkingDirectory", J->Env.IWD.c_str());
  const kgcred_t *U = J->Credential.U;
  __KJDVChild(Doc, "UserId", (U != nullptr) ? U->Name : "");
  // An owner without a default group leaves the group element empty.
  __KJDVChild(Doc, "GroupId", (U != nullptr && U->F.GDef != nullptr) ? U->F.GDef->Name : "");
  __KJDVChild(Doc, "ProjectId", (J->Credential.A != nullptr) ? J->Credential.A->Name : "");
  __KJDVChild(Doc, "QualityOfService", (J->Credential.Q != nullptr) ? J->Credential.Q->Name : "");
  // The template's command is left out when J carries a submit string.
  if (T->Env.Cmd != nullptr && J->RMSubmitString == nullptr)
    __KJDVChild(Doc, "Executable", T->Env.Cmd);
  __KJDVChild(Doc, "SubmitLanguage", "PBS");
  const std::string Features = __KJDVFeatures(T);
  if (!Features.empty())
    __KJDVChild(Doc, "Feature", Features);
  kxml_t *Req = nullptr;
  if (KXMLCreateE(&Req, "Requested") == SUCCESS) {
    // The template's own task count and wall-clock limit win, and zero means it sets none. A
    // template with 0 tasks and a limit of 600, used for a job with 8 tasks, gives 8 processors
    // and 600.
    const int TC = (T->Request.TC != 0) ? T->Request.TC : J->Request.TC;
    const long WC = (T->SpecWCLimit[0] != 0) ? T->SpecWCLimit[0] : J->SpecWCLimit[0];
    __KJDVChild(Req, "Processors", std::to_string(TC));
    __KJDVChild(Req, "WallclockDuration", std::to_string(WC));
    KXMLAddE(Doc, Req);
  }
  return Doc;
}

int KJobTemplateDependencyXML(const kjob_t *J, const kjob_t *TJob, const char *JName,
                              std::string &Out)
{
  Out.clear();
  if (J == nullptr || TJob == nullptr)
    return FAILURE;
  kxml_t *Doc = __KJDVTemplateDoc(J, TJob, JName);
  if (Doc == nullptr)
    return FAILURE;
  const int RC = KXMLToKString(Doc, Out, nullptr, TRUE, FALSE);
  KXMLDestroyE(&Doc);
  return RC;
}

int KJobCreateTemplateDependency(kjob_t *J, kjob_t *TJob, const char *JName, kjob_t **NewJ)
{
  // Cleared before the arguments are checked, so every failure leaves the caller with null.
  if (NewJ != nullptr)
    *NewJ = nullptr;
  if (J == nullptr || TJob == nullptr || NewJ == nullptr)
    return FAILURE;
  krm_t *IRM = nullptr;
  KRMDirAddInternal(&IRM);
  if (IRM == nullptr)
    KRMDirGetInternal(&IRM);

  std::string Text;
  if (KJobTemplateDependencyXML(J, TJob, JName, Text) == FAILURE)
    return FAILURE;

  kjob_t *N = nullptr;
  char SMsg[KMAX_LINE] = "";
  kbitmap_t SubmitFlags;
  bmset(&SubmitFlags, kjsufTemplateDepend);
  if (KRMDirS3JobSubmit(Text.c_str(), IRM, &N, &SubmitFlags, nullptr, SMsg, nullptr) ==
          FAILURE ||
      N == nullptr) {
    KLOGEVENT(KWM_CREATE_TEMPLATE_JOB_DEPENDENCY, (JName != nullptr) ? JName : "", SMsg);
    return FAILURE;
  }
  if (JName != nullptr && JName[0] != '\0') {
    // Renamed through the job table, which is keyed by the name; a name another live job
    // holds is refused and the queue's name stays.
    KJobRename(N, JName);
    KJobSetText(N, N->AName, JName);
  }
  // The new job joins the first parent collection flagged as a workflow; the break keeps it out of
  // further ones.
  for (kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) == TRUE) {
      KVCDirAddObject(VC, N, kxoJob);
      break;
    }
  }
  bmset(&J->IFlags, kjifCreatedByTemplateDepend);
  KJobApplySetTemplate(N, TJob, nullptr);
  KJobSetAttr(N, kjaSID, reinterpret_cast<void **>(KSched.Name), kdfString, kSet);
  // Comes after the rename, so the attribute takes the name the job finally holds.
  KJobSetAttr(N, kjaGJID, reinterpret_cast<void **>(N->Name), kdfString, kSet);
  if (bmisset(&TJob->IFlags, kjifStageInExec) == TRUE)
    bmset(&N->IFlags, kjifStageInExec);
  KJobTransition(N, FALSE, FALSE);
  *NewJ = N;
  return SUCCESS;
}
