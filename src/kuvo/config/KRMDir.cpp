// The resource-manager library's functions as the lower libraries call them, with the
// small behaviour they keep until the library registers (include/KRMDir.h).
#include "KRMDir.h"

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "KCPJournal.h"
#include "KCPSpool.h"
#include "KCredDir.h"
#include "KJobAction.h"
#include "KJobDir.h"
#include "KJobState.h"
#include "KNL.h"
#include "KNodeDir.h"
#include "KSysDir.h"
#include "KFU.h"
#include "KJob.h"
#include "KMB.h"
#include "KUKeyword.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "KXML.h"
#include "kuvo-global.h"

static krmdir_t __KRMDir{}; // written at start-up and in tests only

// Unregistered: one counter for every caller (the last number handed out) and one internal
// record outside the table.
static std::mutex __KRMDirCounterMutex;
static long __KRMDirCounter = 0;           // __KRMDirCounterMutex
static bool __KRMDirCounterSeeded = false; // __KRMDirCounterMutex
static std::mutex __KRMDirInternalMutex;
static krm_t __KRMDirInternal;             // made under __KRMDirInternalMutex
static bool __KRMDirInternalMade = false;  // __KRMDirInternalMutex

void KRMDirSet(const krmdir_t *D)
{
  __KRMDir = (D != nullptr) ? *D : krmdir_t{};
}

void KRMDirReset()
{
  __KRMDir = krmdir_t{};
  {
    std::scoped_lock L(__KRMDirCounterMutex);
    __KRMDirCounter = 0;
    __KRMDirCounterSeeded = false;
  }
  std::scoped_lock L(__KRMDirInternalMutex);
  __KRMDirInternal = krm_t{};
  __KRMDirInternalMade = false;
}

int KRMDirAdd(const char *Name, krm_t **RP)
{
  if (__KRMDir.Add != nullptr)
    return __KRMDir.Add(Name, RP);
  if (RP != nullptr)
    *RP = nullptr;
  if (Name == nullptr || Name[0] == '\0' || strlen(Name) >= KMAX_NAME)
    return FAILURE;
  // Every used slot is compared before a free one is claimed: no name gets two records.
  krm_t *Free = nullptr;
  for (krm_t &R : KRM) {
    if (R.Name[0] == '\0') {
      if (Free == nullptr)
        Free = &R;
      break;
    }
    if (R.Name[0] == '\1') {
      if (Free == nullptr)
        Free = &R;
      continue;
    }
    if (strcasecmp(R.Name, Name) == 0) {
      if (RP != nullptr)
        *RP = &R;
      return SUCCESS;
    }
  }
  if (Free == nullptr)
    return FAILURE;
  *Free = krm_t{};
  KUStrCpy(Free->Name, Name, sizeof(Free->Name));
  Free->Index = static_cast<int>(Free - KRM);
  Free->Type = krmtPBS; // typed, so that lookups find it
  if (RP != nullptr)
    *RP = Free;
  return SUCCESS;
}

int KRMDirAddInternal(krm_t **RP)
{
  if (__KRMDir.AddInternal != nullptr)
    return __KRMDir.AddInternal(RP);
  if (RP != nullptr)
    *RP = nullptr;
  return SUCCESS;
}

int KRMDirGetInternal(krm_t **RP)
{
  if (__KRMDir.GetInternal != nullptr)
    return __KRMDir.GetInternal(RP);
  if (RP == nullptr)
    return FAILURE;
  // Intake threads queueing submissions and the main thread may both ask first.
  std::scoped_lock L(__KRMDirInternalMutex);
  if (!__KRMDirInternalMade) {
    KUStrCpy(__KRMDirInternal.Name, "internal", sizeof(__KRMDirInternal.Name));
    __KRMDirInternal.Type = krmtS3;
    __KRMDirInternal.State = krmsActive;
    bmset(&__KRMDirInternal.IFlags, krmifLocalQueue);
    __KRMDirInternalMade = true;
  }
  *RP = &__KRMDirInternal;
  return SUCCESS;
}

int KRMDirInitializeLocalQueue()
{
  if (__KRMDir.InitializeLocalQueue != nullptr)
    return __KRMDir.InitializeLocalQueue();
  return SUCCESS;
}

int KRMDirSetDefaults(krm_t *R)
{
  if (__KRMDir.SetDefaults != nullptr)
    return __KRMDir.SetDefaults(R);
  return (R != nullptr) ? SUCCESS : FAILURE;
}

int KRMDirJobIDFromNumber(const krm_t *R, int N, char *ID)
{
  if (ID == nullptr)
    return FAILURE;
  const int Len = (R != nullptr && R->JobIDFormatIsInteger == TRUE)
                      ? snprintf(ID, KMAX_NAME, "%d", N)
                      : snprintf(ID, KMAX_NAME, "%s.%d", (KSched.Name[0] != '\0') ? KSched.Name : "kuvo", N);
  if (Len < 0 || Len >= KMAX_NAME) {
    ID[0] = '\0';
    return FAILURE;
  }
  return SUCCESS;
}

int KRMDirJobCounterIncrement(krm_t *R)
{
  if (__KRMDir.JobCounterIncrement != nullptr)
    return __KRMDir.JobCounterIncrement(R);
  // No number may be issued twice, not even across a restart: the count goes on from the
  // stored counter and each number is stored before it is handed out.
  std::scoped_lock L(__KRMDirCounterMutex);
  if (!__KRMDirCounterSeeded) {
    long Stored = KSched.idStorage.getID(kirJobID);
    if (Stored > __KRMDirCounter)
      __KRMDirCounter = Stored;
    __KRMDirCounterSeeded = true;
  }
  long Min = KSched.MinJobCounter;
  long Max = (KSched.MaxJobCounter > 0 && KSched.MaxJobCounter >= Min) ? KSched.MaxJobCounter
                                                                        : INT_MAX;
  long Next = __KRMDirCounter + 1;
  if (Next > Max || Next < Min)
    Next = Min;
  __KRMDirCounter = Next;
  KSched.idStorage.setID(kirJobID, Next);
  return static_cast<int>(Next);
}

int KRMDirUpdateInternalJobCounter(krm_t *R)
{
  if (__KRMDir.UpdateInternalJobCounter != nullptr)
    return __KRMDir.UpdateInternalJobCounter(R);
  return SUCCESS;
}

int KRMDirModuleLoad()
{
  if (__KRMDir.ModuleLoad != nullptr)
    return __KRMDir.ModuleLoad();
  return SUCCESS;
}

int KRMDirNodeModify(knode_t *SN, void *SV, const char *Ext, krm_t *SR, KNodeAttrEnum AIndex,
                     const char *Value, kbool_t Block, KObjectSetModeEnum Mode, char *EMsg,
                     int *SC)
{
  if (__KRMDir.NodeModify != nullptr)
    return __KRMDir.NodeModify(SN, SV, Ext, SR, AIndex, Value, Block, Mode, EMsg, SC);
  if (SC != nullptr)
    *SC = 0;
  krm_t *R = (SR != nullptr) ? SR : ((SN != nullptr) ? SN->RM : nullptr);
  const char *What = (SN != nullptr) ? SN->Name : ((Ext != nullptr) ? Ext : "");
  if (EMsg != nullptr) {
    if (R == nullptr)
      snprintf(EMsg, KMAX_LINE, "no resource manager reports node '%s'", What);
    else
      snprintf(EMsg, KMAX_LINE, "resource manager '%s' cannot modify node '%s'", R->Name, What);
  }
  return FAILURE;
}

int KRMDirSystemModify(krm_t *R, const char *AType, const char *Attr, kbool_t Block,
                       char *Value, KFormatModeEnum Format, char *EMsg, int *SC)
{
  if (__KRMDir.SystemModify != nullptr)
    return __KRMDir.SystemModify(R, AType, Attr, Block, Value, Format, EMsg, SC);
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "resource manager '%s' does not support '%s'",
             (R != nullptr) ? R->Name : "", (AType != nullptr) ? AType : "");
  return FAILURE;
}

int KRMDirNodeSetPowerState(knode_t *N, knl_t *NL, kvm_t *V, KPowerStateEnum State,
                            char *EMsg)
{
  if (__KRMDir.NodeSetPowerState != nullptr)
    return __KRMDir.NodeSetPowerState(N, NL, V, State, EMsg);
  const char *What = (N != nullptr) ? N->Name
                     : (NL != nullptr && NL->Array != nullptr && NL->Array[0].N != nullptr)
                         ? NL->Array[0].N->Name
                         : "";
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "no power interface for node '%s'", What);
  return FAILURE;
}

// -- generic job actions

int KRMDirJobStart(kjob_t *J, char *EMsg, int *SC)
{
  if (__KRMDir.JobStart != nullptr)
    return __KRMDir.JobStart(J, EMsg, SC);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  return (J == nullptr) ? FAILURE : SUCCESS;
}

int KRMDirJobCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *EMsg,
                    KStatusCodeEnum *SC)
{
  if (__KRMDir.JobCancel != nullptr)
    return __KRMDir.JobCancel(J, Msg, DoRemoteOnly, EMsg, SC);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = (J == nullptr) ? kscBadParam : kscNoError;
  if (J == nullptr)
    return FAILURE;
  bmset(&J->IFlags, kjifCancel);
  if (DoRemoteOnly == FALSE) {
    bmset(&J->IFlags, kjifIsExiting);
    bmset(&J->IFlags, kjifWasCanceled);
    std::string Text = std::string("job cancelled - ") + ((Msg != nullptr) ? Msg : "");
    KMBAdd(&J->MessageBuffer, Text.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
  }
  return SUCCESS;
}

int KRMDirJobModify(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                    KObjectSetModeEnum Op, const char *Msg, char *EMsg, int *SC)
{
  if (__KRMDir.JobModify != nullptr)
    return __KRMDir.JobModify(J, Attr, SubAttr, Value, Op, Msg, EMsg, SC);
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "resource manager interface not loaded", KMAX_LINE);
  return FAILURE;
}

int KRMDirJobResume(kjob_t *J, char *EMsg, KStatusCodeEnum *SC)
{
  if (__KRMDir.JobResume != nullptr)
    return __KRMDir.JobResume(J, EMsg, SC);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  return (J == nullptr) ? FAILURE : SUCCESS;
}

int KRMDirJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC)
{
  if (__KRMDir.JobSignal != nullptr)
    return __KRMDir.JobSignal(J, Sig, Action, EMsg, SC);
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot signal job '%s': no resource manager can",
             (J != nullptr) ? J->Name : "");
  return FAILURE;
}

// -- per-iteration queries (include/KRMQuery.h)

int KRMDirInfoQueryRegister(krm_t *SR, const char *Attribute, char *EMsg, KStatusCodeEnum *SC)
{
  if (__KRMDir.InfoQueryRegister != nullptr)
    return __KRMDir.InfoQueryRegister(SR, Attribute, EMsg, SC);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  return SUCCESS;
}

// -- initialising the managers

int KRMDirInitialize(krm_t *R, char *EMsg, int *SC)
{
  if (__KRMDir.Initialize != nullptr)
    return __KRMDir.Initialize(R, EMsg, SC);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  return SUCCESS;
}

// -- resource-manager configuration and attributes

int KRMDirSetAttr(krm_t *R, KRMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
                  KObjectSetModeEnum Mode)
{
  if (__KRMDir.SetAttr != nullptr)
    return __KRMDir.SetAttr(R, AIndex, Value, Format, Mode);
  return (R != nullptr) ? SUCCESS : FAILURE;
}

int KRMDirLoadConfig(const char *RMName, char *Buf, char *PvtBuf)
{
  if (__KRMDir.LoadConfig != nullptr)
    return __KRMDir.LoadConfig(RMName, Buf, PvtBuf);
  return SUCCESS;
}

int KRMDirStoreCP(const krm_t *R, std::string &Out)
{
  if (__KRMDir.StoreCP != nullptr)
    return __KRMDir.StoreCP(R, Out);
  Out.clear();
  return FAILURE;
}

int KRMDirLoadCP(krm_t *R, const char *Line)
{
  if (__KRMDir.LoadCP != nullptr)
    return __KRMDir.LoadCP(R, Line);
  return (Line != nullptr) ? SUCCESS : FAILURE;
}

// -- preemption execution

static int __KRMDirJobRefused(const kjob_t *J, const char *What, char *EMsg, int *SC)
{
  if (SC != nullptr)
    *SC = 0;
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot %s job '%s': no resource manager can", What,
             (J != nullptr) ? J->Name : "");
  return FAILURE;
}

int KRMDirJobSuspend(kjob_t *J, const char *Message, char *EMsg, int *SC)
{
  if (__KRMDir.JobSuspend != nullptr)
    return __KRMDir.JobSuspend(J, Message, EMsg, SC);
  return __KRMDirJobRefused(J, "suspend", EMsg, SC);
}

int KRMDirJobCheckpoint(kjob_t *J, kbool_t TerminateJob, const char *Message, char *EMsg,
                        int *SC)
{
  if (__KRMDir.JobCheckpoint != nullptr)
    return __KRMDir.JobCheckpoint(J, TerminateJob, Message, EMsg, SC);
  return __KRMDirJobRefused(J, "checkpoint", EMsg, SC);
}

int KRMDirJobRequeue(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg, int *SC)
{
  if (__KRMDir.JobRequeue != nullptr)
    return __KRMDir.JobRequeue(J, JPeer, Message, EMsg, SC);
  return __KRMDirJobRefused(J, "requeue", EMsg, SC);
}

int KRMDirJobProcessExtensionString(kjob_t *J, const char *XString, int XType,
                                    const kbitmap_t *XList, char *SEMsg)
{
  if (__KRMDir.ProcessExtensionString != nullptr)
    return __KRMDir.ProcessExtensionString(J, XString, XType, XList, SEMsg);
  if (SEMsg != nullptr)
    SEMsg[0] = '\0';
  if (J == nullptr || XString == nullptr)
    return FAILURE;
  if (XType != kxaNAllocPolicy) {
    if (SEMsg != nullptr)
      KUStrCpy(SEMsg, "extension attribute not supported", KMAX_LINE);
    return FAILURE;
  }
  const int P = KUGetIndexCI(XString, KNAllocPolicy, FALSE, knalNONE);
  if (P == knalNONE) {
    if (SEMsg != nullptr)
      KUStrCpy(SEMsg, ("invalid node allocation policy '" + std::string(XString) + "'").c_str(),
               KMAX_LINE);
    return FAILURE;
  }
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    J->Req[I]->NAllocPolicy = static_cast<KNodeAllocPolicyEnum>(P);
  return SUCCESS;
}

int KRMDirXToString(const kjob_t *J, std::string &Out, const kbitmap_t *BM)
{
  if (__KRMDir.XToString != nullptr)
    return __KRMDir.XToString(J, Out, BM);
  return SUCCESS;
}

int KRMDirWikiJobUpdateAttr(const char *Tok, kjob_t *J, kreq_t *RQ, krm_t *R, char *EMsg)
{
  if (__KRMDir.WikiJobUpdateAttr != nullptr)
    return __KRMDir.WikiJobUpdateAttr(Tok, J, RQ, R, EMsg);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "Wiki job attributes are not supported", KMAX_LINE);
  return FAILURE;
}

int KRMDirJobPreUpdate(kjob_t *J)
{
  if (__KRMDir.JobPreUpdate != nullptr)
    return __KRMDir.JobPreUpdate(J);
  return SUCCESS;
}

int KRMDirJobPostUpdate(kjob_t *J, int *TaskList, KJobStateEnum OldState, krm_t *R)
{
  if (__KRMDir.JobPostUpdate != nullptr)
    return __KRMDir.JobPostUpdate(J, TaskList, OldState, R);
  return (J != nullptr && R != nullptr) ? SUCCESS : FAILURE;
}

// -- the query cycle

int KRMDirUpdate()
{
  return (__KRMDir.Update != nullptr) ? __KRMDir.Update() : SUCCESS;
}

int KRMDirGetData(char *EMsg)
{
  if (__KRMDir.GetData != nullptr)
    return __KRMDir.GetData(EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return SUCCESS;
}

kbool_t KRMDirThreadedQueriesAreDone()
{
  return (__KRMDir.ThreadedQueriesAreDone != nullptr) ? __KRMDir.ThreadedQueriesAreDone() : TRUE;
}

kbool_t KRMDirCheckEvents()
{
  return (__KRMDir.CheckEvents != nullptr) ? __KRMDir.CheckEvents() : FALSE;
}

int KRMDirFinalizeCycle()
{
  return (__KRMDir.FinalizeCycle != nullptr) ? __KRMDir.FinalizeCycle() : SUCCESS;
}

int KRMDirJobPreLoad(kjob_t *J, const char *Name, krm_t *R)
{
  if (__KRMDir.JobPreLoad != nullptr)
    return __KRMDir.JobPreLoad(J, Name, R);
  if (J == nullptr)
    return FAILURE;
  if (Name != nullptr)
    KUStrCpy(J->Name, Name, sizeof(J->Name));
  if (R != nullptr)
    J->SubmitRM = R;
  return SUCCESS;
}

int KRMDirJobPostLoad(kjob_t *J, int *TaskList, krm_t *R, char *EMsg)
{
  if (__KRMDir.JobPostLoad != nullptr)
    return __KRMDir.JobPostLoad(J, TaskList, R, EMsg);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  if (R == nullptr || !bmisset(&R->IFlags, krmifLocalQueue))
    return KUEMsgFail(EMsg, "job records of this resource manager cannot be loaded yet");
  char FileName[KMAX_LINE];
  if (KCPGetCPFileName(J, FileName, sizeof(FileName)) == FAILURE)
    return KUEMsgFail(EMsg, "no spool file name for job '%s'", J->Name);
  int Size = 0;
  char *Buf = KFULoadStateFile(FileName, 0, &Size, nullptr, nullptr);
  char Kind[65] = "", OName[65] = "";
  long Time = 0;
  const char *XML = (Buf != nullptr) ? strchr(Buf, '<') : nullptr;
  kxml_t *E = nullptr;
  bool OK = Buf != nullptr && sscanf(Buf, "%64s %64s %ld", Kind, OName, &Time) == 3 &&
            strcmp(Kind, "JOB") == 0 && strcmp(OName, J->Name) == 0 && XML != nullptr &&
            KXMLFromLocalString(&E, XML) == SUCCESS;
  KUFree(&Buf);
  if (!OK)
    return KUEMsgFail(EMsg, "spool file %.900s holds no valid job record", FileName);
  char State[KMAX_NAME] = "";
  if (KXMLGetAttr(E, "State", nullptr, State, sizeof(State)) == SUCCESS)
    KJobStoreState(J, static_cast<KJobStateEnum>(KUGetIndexCI(State, KJobState, FALSE, kjsIdle)));
  else
    KJobStoreState(J, kjsIdle);
  KXMLDestroyE(&E);
  return SUCCESS;
}

void KRMDirJobActionBatchBegin()
{
  if (__KRMDir.JobActionBatchBegin != nullptr)
    __KRMDir.JobActionBatchBegin();
}

void KRMDirJobActionBatchEnd()
{
  if (__KRMDir.JobActionBatchEnd != nullptr)
    __KRMDir.JobActionBatchEnd();
}

// -- sp
int KRMDirSchedProcessJobs(int OldDay, kjob_t **GlobalSQ, kjob_t **GlobalHQ)
{
  if (__KRMDir.SchedProcessJobs != nullptr)
    return __KRMDir.SchedProcessJobs(OldDay, GlobalSQ, GlobalHQ);
  return (GlobalSQ == nullptr || GlobalHQ == nullptr) ? FAILURE : SUCCESS;
}

// -- the internal queue and job submission
int KRMDirS3JobSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobID,
                      char *EMsg, KStatusCodeEnum *SC)
{
  if (__KRMDir.S3JobSubmit != nullptr)
    return __KRMDir.S3JobSubmit(Desc, R, JP, Flags, JobID, EMsg, SC);
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JP != nullptr)
    *JP = nullptr;
  if (Desc == nullptr || JP == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Desc, nullptr, EMsg) == FAILURE)
    return FAILURE;
  kxml_t *C = nullptr;
  std::string Name = (JobID != nullptr) ? JobID : "", User;
  if (Name.empty() && KXMLGetChild(E, "JobName", nullptr, &C) == SUCCESS && C->Val != nullptr)
    Name = C->Val;
  if (KXMLGetChild(E, "UserId", nullptr, &C) == SUCCESS && C->Val != nullptr)
    User = C->Val;
  // The requested part: nodes by name, task count and wall time.
  std::string Nodes, Procs, Wall;
  kxml_t *RE = nullptr;
  if (KXMLGetChild(E, "Requested", nullptr, &RE) == SUCCESS && RE != nullptr) {
    kxml_t *NE = nullptr;
    if (KXMLGetChild(RE, "Nodes", nullptr, &NE) == SUCCESS && NE != nullptr &&
        KXMLGetChild(NE, "Node", nullptr, &C) == SUCCESS && C->Val != nullptr)
      Nodes = C->Val;
    if (KXMLGetChild(RE, "Processors", nullptr, &C) == SUCCESS && C->Val != nullptr)
      Procs = C->Val;
    if (KXMLGetChild(RE, "WallclockDuration", nullptr, &C) == SUCCESS && C->Val != nullptr)
      Wall = C->Val;
  }
  KXMLDestroyE(&E);
  kjob_t *J = nullptr;
  if (Name.empty() || KJobDirCreate(Name.c_str(), TRUE, &J, EMsg) == FAILURE || J == nullptr)
    return FAILURE;
  kgcred_t *U = nullptr;
  if (!User.empty() && KCredDirUserAdd(User.c_str(), &U) == SUCCESS)
    J->Credential.U = U;
  long WC = 1;
  if (!Wall.empty())
    WC = strtol(Wall.c_str(), nullptr, 10);
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = (WC > 0) ? WC : 1;
  const long TC = Procs.empty() ? 0 : strtol(Procs.c_str(), nullptr, 10);
  if (TC > 0 && TC < INT_MAX) {
    J->Request.TC = static_cast<int>(TC);
    if (J->Req[0] != nullptr)
      J->Req[0]->TaskCount = static_cast<int>(TC);
  }
  for (size_t P = 0; P < Nodes.size();) {
    const size_t Comma = Nodes.find(',', P);
    const std::string N = Nodes.substr(P, (Comma == std::string::npos) ? std::string::npos : Comma - P);
    knode_t *Node = nullptr;
    if (!N.empty() && KNodeDirFind(N.c_str(), &Node) == SUCCESS && Node != nullptr)
      KNLAdd(&J->ReqHList, Node, 1);
    if (Comma == std::string::npos)
      break;
    P = Comma + 1;
  }
  *JP = J;
  return SUCCESS;
}

int KRMDirS3AddLocalJob(krm_t *R, const char *JobID)
{
  if (__KRMDir.S3AddLocalJob != nullptr)
    return __KRMDir.S3AddLocalJob(R, JobID);
  return (R != nullptr && JobID != nullptr && JobID[0] != '\0') ? SUCCESS : FAILURE;
}

int KRMDirS3RemoveLocalJob(krm_t *R, const char *JobID)
{
  if (__KRMDir.S3RemoveLocalJob != nullptr)
    return __KRMDir.S3RemoveLocalJob(R, JobID);
  return (R != nullptr && JobID != nullptr && JobID[0] != '\0') ? SUCCESS : FAILURE;
}

void KRMDirDropJobFiles(const kjob_t *J)
{
  if (__KRMDir.DropJobFiles != nullptr)
    __KRMDir.DropJobFiles(J);
}

int KRMDirS3ProcessSubmitQueue()
{
  if (__KRMDir.S3ProcessSubmitQueue != nullptr)
    return __KRMDir.S3ProcessSubmitQueue();
  kjob_action_t *JA = nullptr;
  while (KSysDirDequeueJobAction(&JA) == SUCCESS) {
    if (JA->Action == kjcmSubmit) {
      // Named as the internal queue names a queued submission (KUIJobSubmit).
      krm_t *IRM = nullptr;
      KRMDirGetInternal(&IRM);
      char Name[KMAX_NAME];
      kjob_t *J = nullptr;
      if (KRMDirJobIDFromNumber(IRM, JA->ID, Name) == SUCCESS &&
          KJobDirCreate(Name, TRUE, &J, nullptr) == SUCCESS)
        KJobStoreState(J, kjsIdle);
    }
    KJobActionDestroy(&JA);
  }
  KCPSubmitJournalClear();
  return SUCCESS;
}

void KRMDirJobHeldByManager(const krm_t *R, const char *Name)
{
  if (__KRMDir.JobHeldByManager != nullptr)
    __KRMDir.JobHeldByManager(R, Name);
}

int KRMDirJobSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobName,
                    char *EMsg, KStatusCodeEnum *SC)
{
  if (__KRMDir.JobSubmit != nullptr)
    return __KRMDir.JobSubmit(Desc, R, JP, Flags, JobName, EMsg, SC);
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr || JP == nullptr || *JP == nullptr)
    return FAILURE;
  if (JobName != nullptr && JobName[0] == '\0')
    KUStrCpy(JobName, (*JP)->Name, KMAX_NAME);
  return SUCCESS;
}
