// The internal queue's driver, local job table, submission and workload query
// (include/KS3Queue.h).
#include "KS3Queue.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KCPJournal.h"
#include "KCache.h"
#include "KCred.h"
#include "KFU.h"
#include "KJob.h"
#include "KJobAction.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobPBS.h"
#include "KJobPar.h"
#include "KJobPrefetch.h"
#include "KJobProcess.h"
#include "KJobReject.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTask.h"
#include "KNL.h"
#include "KJobTemplateApply.h"
#include "KJobTrans.h"
#include "KJRMX.h"
#include "KLog.h"
#include "KMB.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KOMap.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KRMInitialize.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KRMRecord.h"
#include "KReqAttr.h"
#include "KRsvTable.h"
#include "KS3JobLoad.h"
#include "KSysJobLife.h"
#include "KSysAction.h"
#include "KSysAuth.h"
#include "KSysJobEnd.h"
#include "KSysQueue.h"
#include "KTrans.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUIDir.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KS3Q_HASH_SIZE 10 // log2 of the local job table's first bucket count

static bool __KS3QIsLocal(const krm_t *R)
{
  return R != nullptr && bmisset(&R->IFlags, krmifLocalQueue) == TRUE;
}

// -- driver table

int KS3LoadModule(krmfunc_t *F)
{
  if (F == nullptr)
    return FAILURE;
  F->CredCtl = KRMCredCtl;
  F->JobSubmit = KS3JobSubmit;
  F->WorkloadQuery = KS3WorkloadQuery;
  F->IsInitialized = TRUE;
  F->ClusterQuery = nullptr;
  F->JobCancel = nullptr;
  F->JobCheckpoint = nullptr;
  F->JobModify = nullptr;
  F->JobRequeue = nullptr;
  F->JobResume = nullptr;
  F->JobStart = nullptr;
  F->JobSuspend = nullptr;
  F->Ping = nullptr;
  F->QueueQuery = nullptr;
  F->ResourceModify = nullptr;
  F->ResourceQuery = nullptr;
  F->RMInitialize = nullptr;
  F->RMQuery = nullptr;
  return SUCCESS;
}

// -- local job table

int KS3InitializeLocalQueue(krm_t *R, char *JobList)
{
  if (R == nullptr)
    return FAILURE;
  if (R->S3JobList.HashSize == 0 && KUHTCreate(&R->S3JobList, KS3Q_HASH_SIZE) == FAILURE)
    return FAILURE;
  R->FailIteration = -1;
  if (JobList == nullptr)
    return SUCCESS;
  const int Max = KSched.M[kxoJob] + 1;
  std::string L = JobList;
  int Added = 0;
  char *Save = nullptr;
  for (char *T = strtok_r(L.data(), ", \t\n", &Save); T != nullptr && Added < Max;
       T = strtok_r(nullptr, ", \t\n", &Save), Added++)
    if (KS3AddLocalJob(R, T) == FAILURE)
      return FAILURE;
  return SUCCESS;
}

int KS3AddLocalJob(krm_t *R, const char *JobID)
{
  if (R == nullptr || R->S3JobList.HashSize == 0 || KUStrIsEmpty(JobID) == TRUE)
    return FAILURE;
  if (KUHTGet(&R->S3JobList, JobID, nullptr, nullptr) == SUCCESS)
    return SUCCESS;
  return KUHTAdd(&R->S3JobList, JobID, nullptr, nullptr, nullptr);
}

int KS3RemoveLocalJob(krm_t *R, const char *JobID)
{
  if (R == nullptr || KUStrIsEmpty(JobID) == TRUE)
    return FAILURE;
  if (R->S3JobList.HashSize != 0)
    KUHTRemove(&R->S3JobList, JobID, nullptr);
  return SUCCESS;
}

kbool_t KS3HasLocalJob(const krm_t *R, const char *JobID)
{
  if (R == nullptr || R->S3JobList.HashSize == 0 || KUStrIsEmpty(JobID) == TRUE)
    return FALSE;
  return (KUHTGet(&R->S3JobList, JobID, nullptr, nullptr) == SUCCESS) ? TRUE : FALSE;
}

int KS3JobRename(krm_t *R, const char *OldID, const char *NewID)
{
  if (R == nullptr || OldID == nullptr || NewID == nullptr || !__KS3QIsLocal(R) ||
      R->S3JobList.HashSize == 0)
    return FAILURE;
  if (KS3HasLocalJob(R, OldID) == FALSE)
    return SUCCESS;
  KUHTRemove(&R->S3JobList, OldID, nullptr);
  return KS3AddLocalJob(R, NewID);
}

void KS3FreeLocalQueue(krm_t *R)
{
  if (R != nullptr && R->S3JobList.HashSize != 0)
    KUHTFree(&R->S3JobList, FALSE, nullptr);
  if (R != nullptr)
    R->S3JobList = khash_t{};
}

// -- bound entries
//
// An entry of the table holds, once a poll found it, the live job filed under exactly its id
// (the entry's object). The job table tells when that job's entry leaves the live table
// (__KS3QLeave) and the entry lets go of it at once, before the record can be destroyed. So a
// bound entry always names a job filed under that id, alive, and a poll reaches it without a
// name lookup. Entries made new and entries let go hold no job (null or the mark below).

static char __KS3QUnboundMark;
static void *const __KS3QUnbound = &__KS3QUnboundMark;

static kjob_t *__KS3QBound(void *Object)
{
  return (Object == nullptr || Object == __KS3QUnbound) ? nullptr : static_cast<kjob_t *>(Object);
}

// The job table erases Key (holding J) from the live table: every local table whose entry
// Key holds J lets go of it.
static void __KS3QLeave(const char *Key, kjob_t *J)
{
  for (krm_t &R : KRM) {
    if (!__KS3QIsLocal(&R) || R.S3JobList.HashSize == 0 || R.S3JobList.NumItems == 0)
      continue;
    void *O = nullptr;
    if (KUHTGet(&R.S3JobList, Key, &O, nullptr) == SUCCESS && O == J)
      KUHTAdd(&R.S3JobList, Key, __KS3QUnbound, nullptr, nullptr);
  }
}

// Entry ID of R's table holds J from now on: J is filed under exactly ID in the live table.
static void __KS3QBind(krm_t *R, const char *ID, kjob_t *J)
{
  static bool Listening = false;
  if (!Listening) {
    KJobTableOnLeave(__KS3QLeave);
    Listening = true;
  }
  if (KJobIsFiledLive(J) == TRUE && KUHTGet(&R->S3JobList, ID, nullptr, nullptr) == SUCCESS)
    KUHTAdd(&R->S3JobList, ID, J, nullptr, nullptr);
}

// One entry of a poll's snapshot: its bound job, or (none bound) its id.
struct __KS3QSlot {
  kjob_t *J = nullptr;
  std::string ID;
};

// Every entry of R's table, in table order (a snapshot: the walk may change the table).
static std::vector<__KS3QSlot> __KS3QSnapshot(const krm_t *R)
{
  std::vector<__KS3QSlot> Out;
  if (R->S3JobList.HashSize == 0)
    return Out;
  Out.reserve(static_cast<size_t>(R->S3JobList.NumItems));
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *Object = nullptr;
  while (KUHTIterate(&R->S3JobList, &Name, &Object, nullptr, &It) == SUCCESS) {
    if (Name == nullptr)
      continue;
    __KS3QSlot &S = Out.emplace_back();
    S.J = __KS3QBound(Object);
    if (S.J == nullptr)
      S.ID = Name;
  }
  return Out;
}

// How far ahead of the walk the hints of __KS3QPrefetch go, in entries: the record first, then
// what it points to, then what its requirements point to, each once the line holding the
// pointer has had time to arrive.
constexpr size_t __KS3QAheadRecord = 16;
constexpr size_t __KS3QAheadLinks = 8;
constexpr size_t __KS3QAheadReqLinks = 4;

static bool __KS3QHints = true;

void KS3WorkloadQueryHints(bool On)
{
  __KS3QHints = On;
}

// Cache hints for the jobs the walk of Snap reaches after entry I. Bound jobs only, and only
// while every bound job of Snap is alive (the caller checks).
static void __KS3QPrefetch(const std::vector<__KS3QSlot> &Snap, size_t I)
{
  if (I + __KS3QAheadRecord < Snap.size())
    KJobPrefetchRecord(Snap[I + __KS3QAheadRecord].J);
  if (I + __KS3QAheadLinks < Snap.size())
    KJobPrefetchLinks(Snap[I + __KS3QAheadLinks].J);
  if (I + __KS3QAheadReqLinks < Snap.size())
    KJobPrefetchReqLinks(Snap[I + __KS3QAheadReqLinks].J);
}

// J, bound in R's table when the walk began, is still bound there after jobs left the live
// table during the walk. Reads J only once the job table knows it alive.
static bool __KS3QStillBound(const krm_t *R, const kjob_t *J)
{
  if (KJobPtrIsValid(J) == FALSE || KJobIsFiledLive(J) == FALSE)
    return false;
  void *O = nullptr;
  return KUHTGet(&R->S3JobList, J->Name, &O, nullptr) == SUCCESS && O == J;
}

void KS3ForEachLocalJob(const krm_t *R, void (*Fn)(const kjob_t *J, void *Arg), void *Arg)
{
  if (R == nullptr || Fn == nullptr || R->S3JobList.HashSize == 0)
    return;
  khashiter_t It;
  KUHTIterInit(&It);
  char *Name = nullptr;
  void *Object = nullptr;
  while (KUHTIterate(&R->S3JobList, &Name, &Object, nullptr, &It) == SUCCESS) {
    if (Name == nullptr)
      continue;
    // A bound entry always holds a live job filed under its id (see above).
    kjob_t *J = __KS3QBound(Object);
    if (J == nullptr && (KJobFind(Name, &J, kjsmBasic) == FAILURE || J == nullptr))
      continue;
    Fn(J, Arg);
  }
}

// -- submission

static int __KS3QFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr && EMsg[0] == '\0')
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// Applies only the extension items of List (a null-ended list of KXAttrType) to J.
static int __KS3QApplyX(kjob_t *J, const int *List, char *EMsg)
{
  if (J->RMXString == nullptr || J->RMXString[0] == '\0')
    return SUCCESS;
  kbitmap_t BM;
  for (const int *P = List; *P != kxaNONE; P++)
    bmset(&BM, *P);
  // The job keeps its text: the call may rewrite J->RMXString.
  const std::string X = J->RMXString;
  return KJobProcessExtensionString(J, X.c_str(), kxaNONE, &BM, EMsg);
}

// The first requirement's node and processor counts under exact node or processor matching.
static void __KS3QSettleNodeMatch(kjob_t *J)
{
  kreq_t *RQ = J->Req[0];
  if (RQ == nullptr)
    return;
  if (KNLCount(&J->ReqHList) > 0 && J->HLIndex == 0)
    return;
  const int TPN = (RQ->TasksPerNode > 1) ? RQ->TasksPerNode : 1;
  if (bmisset(&J->NodeMatchBM, knmpExactNodeMatch) == TRUE &&
      bmisset(&J->Flags, kjfProcsSpecified) == FALSE) {
    RQ->NodeCount = RQ->TaskCount / TPN;
    if (J->Req[1] != nullptr)
      J->Request.NC += RQ->NodeCount;
    else
      J->Request.NC = RQ->NodeCount;
  } else if (bmisset(&J->NodeMatchBM, knmpExactProcMatch) == TRUE && RQ->TasksPerNode > 0) {
    RQ->ReqNR[krProc] = RQ->TasksPerNode;
    RQ->ReqNRC[krProc] = kcmpEQ;
  }
  if (J->Req[1] != nullptr && bmisset(&J->NodeMatchBM, knmpExactNodeMatch) == TRUE)
    for (int I = 1; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      kreq_t *R = J->Req[I];
      R->NodeCount = R->TaskCount / ((R->TasksPerNode > 1) ? R->TasksPerNode : 1);
      J->Request.NC += R->NodeCount;
    }
}

// Forced credentials of R->JSet replace the job's; defaults of R->JDef fill the gaps.
static void __KS3QApplyRMCreds(kjob_t *J, const krm_t *R)
{
  if (R->JSet != nullptr) {
    const kcred_t &S = R->JSet->Credential;
    if (S.U != nullptr) J->Credential.U = S.U;
    if (S.G != nullptr) J->Credential.G = S.G;
    if (S.C != nullptr) J->Credential.C = S.C;
    if (S.A != nullptr) J->Credential.A = S.A;
    if (S.Q != nullptr) J->Credential.Q = S.Q;
  }
  if (R->JDef != nullptr) {
    const kcred_t &D = R->JDef->Credential;
    if (J->Credential.U == nullptr) J->Credential.U = D.U;
    if (J->Credential.G == nullptr) J->Credential.G = D.G;
    if (J->Credential.C == nullptr) J->Credential.C = D.C;
    if (J->Credential.A == nullptr) J->Credential.A = D.A;
    if (J->Credential.Q == nullptr) J->Credential.Q = D.Q;
  }
}

int KS3OwnerMayActFor(const char *Owner, const char *User)
{
  if (KUStrIsEmpty(Owner) == TRUE || KUStrIsEmpty(User) == TRUE)
    return FAILURE;
  if (strcmp(Owner, User) == 0)
    return SUCCESS;
  kbitmap_t Levels;
  if (KSysGetAuth(Owner, kcsKSchedCtl, &Levels) == SUCCESS && bmisset(&Levels, kcalAdmin1) == TRUE)
    return SUCCESS;
  // Proxy rights live in the owner's user record: without one there are none.
  kgcred_t *OU = nullptr;
  if (KUserFind(Owner, &OU) == FAILURE || OU == nullptr)
    return FAILURE;
  if (OU->ProxyList != nullptr) {
    std::string L = OU->ProxyList;
    char *Save = nullptr;
    for (char *T = strtok_r(L.data(), ", ", &Save); T != nullptr;
         T = strtok_r(nullptr, ", ", &Save))
      if (strcmp(T, User) == 0 || strcasecmp(T, "ALL") == 0)
        return SUCCESS;
  }
  return FAILURE;
}

// The transaction an extension string names with "TID", one separator and a number; 0 when
// it names none or a number out of range.
int KS3TransIDFromExtension(const char *X)
{
  const char *P = (X != nullptr) ? strstr(X, "TID") : nullptr;
  if (P == nullptr || P[3] == '\0')
    return 0;
  int64_t TID = 0;
  const char *Rest = nullptr;
  if (KUParseInt64(P + 4, 10, 1, INT32_MAX, &TID, &Rest, nullptr) != kunOK)
    return 0;
  return static_cast<int>(TID);
}

// A job that quotes a reservation transaction takes the offer's nodes, task count, duration
// and start. Only the offer's requestor (or a level-1 administrator) may take it: the job's
// owner, the authenticated submitter, must be that user.
static void __KS3QApplyTrans(kjob_t *J)
{
  const int TID = KS3TransIDFromExtension(J->RMXString);
  if (TID <= 0 || J->Req[0] == nullptr)
    return;
  const char *Who = (J->Owner != nullptr) ? J->Owner
                    : (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr;
  ktrans_t *T = nullptr;
  if (KUStrIsEmpty(Who) == TRUE || KTransFind(TID, Who, &T) == FAILURE || T == nullptr) {
    KLOG(3, fS3, klINFO, "job '%s' cannot use transaction %d\n", J->Name, TID);
    return;
  }
  const char *NL = T->Val[ktransaNodeList];
  if (KUStrIsEmpty(NL) == FALSE) {
    std::string HL = NL; // the host-list reader may cut its text
    KJobSetAttr(J, kjaReqHostList, reinterpret_cast<void **>(HL.data()), kdfString, kSet);
    int Count = 1;
    for (const char *C = NL; *C != '\0'; C++)
      if (*C == ',')
        Count++;
    kreq_t *RQ = J->Req[0];
    std::string TC = std::to_string(Count);
    KReqSetAttr(J, RQ, krqaTCReqMin, reinterpret_cast<void **>(TC.data()), kdfString, kSet);
    J->Request.TC = Count;
    RQ->TaskCount = Count;
    RQ->TaskRequestList[0] = Count;
    RQ->TaskRequestList[1] = Count;
    RQ->TaskRequestList[2] = 0;
    RQ->DRes.Procs = -1;
  }
  int64_t V = 0;
  if (T->Val[ktransaDuration] != nullptr &&
      KUParseInt64(T->Val[ktransaDuration], 10, 0, KMAX_TIME, &V, nullptr, nullptr) == kunOK) {
    long D = static_cast<long>(V);
    KJobSetAttr(J, kjaReqAWDuration, reinterpret_cast<void **>(&D), kdfLong, kSet);
  }
  if (T->Val[ktransaStartTime] != nullptr &&
      KUParseInt64(T->Val[ktransaStartTime], 10, 0, LONG_MAX, &V, nullptr, nullptr) == kunOK) {
    long S = static_cast<long>(V);
    KJobSetAttr(J, kjaReqSMinTime, reinterpret_cast<void **>(&S), kdfLong, kSet);
  }
}

// The job id a submission gets: the requested one, or the next number of R's counter.
static int __KS3QJobID(krm_t *R, const char *Requested, char *ID, char *EMsg)
{
  if (KUStrIsEmpty(Requested) == FALSE) {
    if (strlen(Requested) >= KMAX_NAME || KFUIsValidObjectName(Requested) == FALSE)
      return __KS3QFail(EMsg, "invalid job id");
    KUStrCpy(ID, Requested, KMAX_NAME);
    return SUCCESS;
  }
  // A scheduler name that leaves no room for the number makes no id at all, never a cut one.
  if (KRMDirJobIDFromNumber(R, KRMJobCounterIncrement(R), ID) == FAILURE)
    return __KS3QFail(EMsg, "job id too long");
  return SUCCESS;
}

// The task list of one submission, kept from submission to submission as the poll keeps its
// own: a new one would allocate and fill JobMaxTaskCount entries (128 kB by default, a map and
// unmap of fresh pages) for every job. KS3JobLoad starts it with -1 and each writer ends its
// tasks with -1, so what an earlier job left past that is never read. A nested submission (a
// job made while another is) gets a list of its own.
namespace {
class __KS3QSubmitTasks {
 public:
  __KS3QSubmitTasks() : Nested(InUse)
  {
    std::vector<int> &L = Nested ? Own : Kept;
    const size_t Need =
        static_cast<size_t>((KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1) + 1;
    if (L.size() < Need)
      L.resize(Need, -1);
    L[0] = -1;
    InUse = true;
  }
  ~__KS3QSubmitTasks()
  {
    if (!Nested)
      InUse = false;
  }
  __KS3QSubmitTasks(const __KS3QSubmitTasks &) = delete;
  __KS3QSubmitTasks &operator=(const __KS3QSubmitTasks &) = delete;
  int *data() { return Nested ? Own.data() : Kept.data(); }

 private:
  static thread_local std::vector<int> Kept;
  static thread_local bool InUse;
  bool Nested;
  std::vector<int> Own;
};
thread_local std::vector<int> __KS3QSubmitTasks::Kept;
thread_local bool __KS3QSubmitTasks::InUse = false;
} // namespace

static thread_local const ks3parsed_t *__KS3QParsed = nullptr;

ks3parsed_t::ks3parsed_t(const char *T, size_t L, const kxml_t *X)
    : Text(T), Len(L), E(X), Prev(__KS3QParsed)
{
  __KS3QParsed = this;
}

ks3parsed_t::~ks3parsed_t()
{
  __KS3QParsed = Prev;
}

const kxml_t *ks3parsed_t::Find(const char *Desc)
{
  const ks3parsed_t *P = __KS3QParsed;
  if (P == nullptr || Desc == nullptr || P->E == nullptr || P->Text == nullptr)
    return nullptr;
  // The driver call may hand over a copy of the text: compared by content (the length
  // first, a few kilobytes at most).
  if (Desc != P->Text && (strncmp(Desc, P->Text, P->Len) != 0 || Desc[P->Len] != '\0'))
    return nullptr;
  return P->E;
}

int KS3JobSubmit(const char *Desc, krm_t *R, kjob_t **JP, kbitmap_t *Flags, char *JobID,
                 char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fS3, klTRACE1, "%s(%s,%s)\n", __func__, (R != nullptr) ? R->Name : "NULL",
       (JobID != nullptr) ? JobID : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (JP != nullptr)
    *JP = nullptr;
  if (R == nullptr || Desc == nullptr)
    return __KS3QFail(EMsg, "internal error");
  if (!__KS3QIsLocal(R))
    return __KS3QFail(EMsg, "invalid resource manager");
  // The element the text was written from, when the caller holds it: the same element the
  // text parses back into, without a second parse. Else parsed here (and owned).
  kxml_t *Own = nullptr;
  const kxml_t *E = ks3parsed_t::Find(Desc);
  if (E == nullptr) {
    if (KXMLFromString(&Own, Desc, nullptr, nullptr) == FAILURE || Own == nullptr) {
      KXMLDestroyE(&Own);
      return __KS3QFail(EMsg, "cannot parse job");
    }
    E = Own;
  }

  char ID[KMAX_NAME];
  if (__KS3QJobID(R, JobID, ID, EMsg) == FAILURE) {
    KXMLDestroyE(&Own);
    return FAILURE;
  }
  kjob_t *J = nullptr;
  if (KSched.RejectDuplicateJobs == TRUE && KJobFind(ID, &J, kjsmExtended) == SUCCESS) {
    KLOGEVENT(KWM_JOB_OVERLAP, ID);
    KXMLDestroyE(&Own);
    return KUEMsgFail(EMsg, "ID '%s' duplicates existing job ID.", ID);
  }
  KLOGPUBLISH(KWM_JOB_SUBMIT, ID, "");
  char CMsg[KMAX_LINE] = "";
  if (KJobCreate(ID, TRUE, &J, CMsg) == FAILURE || J == nullptr) {
    KLOGEVENT(KWM_JOB_CREATION, ID, CMsg);
    KXMLDestroyE(&Own);
    return __KS3QFail(EMsg, (CMsg[0] != '\0') ? CMsg : "cannot create job");
  }

  // A new job: a spool record left under its id is an earlier job's, never restored, and goes.
  KRMJobPreLoadNew(J, ID, R);
  KJobRemoveLeftoverCP(J);
  if (Flags != nullptr && bmisset(Flags, kjsufGlobalQueue) == TRUE)
    bmset(&J->SpecFlags, kjfGlobalQueue);
  if (Flags != nullptr && bmisset(Flags, kjsufNoEventLogs) == TRUE)
    bmset(&J->IFlags, kjifNoEventLogs);
  KJobSetAttr(J, kjaSRMJID, (void **)ID, kdfString, kSet);

  __KS3QSubmitTasks TaskList;
  if (KS3JobLoad(ID, E, &J, TaskList.data(), R, EMsg) == FAILURE) {
    KLOG(1, fS3, klALERT, "cannot load S3 job '%s'\n", ID);
    KXMLDestroyE(&Own);
    KJobRemove(&J);
    return __KS3QFail(EMsg, "cannot load job");
  }

  if (Flags != nullptr && bmisset(Flags, kjsufTemplateDepend) == TRUE)
    bmset(&J->IFlags, kjifCreatedByTemplateDepend);
  if (J->RMSubmitString != nullptr) {
    char Val[KMAX_NAME] = "";
    std::string Script = J->RMSubmitString.c_str(); // read only: the call takes a buffer
    if (KJobPBSExtractArg("-r", nullptr, Script.data(), Val, sizeof(Val), FALSE) ==
            SUCCESS &&
        Val[0] != '\0') {
      if (Val[0] == 'N' || Val[0] == 'n') {
        bmunset(&J->Flags, kjfRestartable);
        bmunset(&J->SpecFlags, kjfRestartable);
      } else if (Val[0] == 'Y' || Val[0] == 'y') {
        bmset(&J->Flags, kjfRestartable);
        bmset(&J->SpecFlags, kjfRestartable);
      }
    }
  }

  if (J->RMXString != nullptr && strstr(J->RMXString, "TID") != nullptr)
    __KS3QApplyTrans(J);

  static const int GResOnly[] = {kxaGRes, kxaNONE};
  if (__KS3QApplyX(J, GResOnly, EMsg) == FAILURE) {
    KXMLDestroyE(&Own);
    KJobRemove(&J);
    return __KS3QFail(EMsg, "cannot set generic resources for job");
  }
  KXMLDestroyE(&Own);

  if (J->SubmitTime == 0)
    J->SubmitTime = static_cast<unsigned long>(KSched.Time);

  static const int First[] = {kxaFlags,  kxaPMask, kxaProcs,    kxaTTC,      kxaNMatchPolicy,
                              kxaFeature, kxaMPPmem,   kxaMPPhost,  kxaMPParch,  kxaMPPwidth,
                              kxaMPPnppn, kxaMPPdepth, kxaMPPnodes, kxaMPPlabels, kxaVC,
                              kxaNONE};
  if (__KS3QApplyX(J, First, EMsg) == FAILURE) {
    KJobRemove(&J);
    return __KS3QFail(EMsg, "error in argument string (e.g. -l argument)");
  }

  KJobGetNodeMatchPolicy(J, &J->NodeMatchBM);
  KJobDetermineTTC(J);
  __KS3QSettleNodeMatch(J);

  static const int Second[] = {kxaSID,      kxaQOS,    kxaNAccessPolicy, kxaJobGroup,
                               kxaJobRejectPolicy, kxaTemplate, kxaArray, kxaSize,
                               kxaTTC,      kxaFlags,  kxaJobFlags, kxaGRes, kxaTPN,
                               kxaGAttr,    kxaVariables, kxaMPPwidth, kxaMPPnppn,
                               kxaMPPdepth, kxaMPPnodes, kxaNONE};
  char XMsg[KMAX_LINE] = "";
  if (__KS3QApplyX(J, Second, XMsg) == FAILURE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job has invalid extension string - %s", XMsg);
    KLOGEVENT(KWM_JOB_EXTENSION_STRING, ID, XMsg);
    KJobRemove(&J);
    return FAILURE;
  }

  if (KRMJobPostLoad(J, TaskList.data(), R, EMsg) == FAILURE) {
    KLOGEVENT(KWM_JOB_PROCESS_FAILURE, ID);
    KJobRemove(&J);
    return __KS3QFail(EMsg, "cannot process job");
  }

  if (J->WCLimit >= KMAX_TIME && bmisset(&KSched.Flags, kschedfAllowInfWallTimeJobs) == FALSE) {
    KLOGEVENT(KWM_JOB_REJECTED_INFINITE_WALLTIME, ID);
    KJobRemove(&J);
    return __KS3QFail(EMsg, "infinite walltime jobs not allowed");
  }

  KS3AddLocalJob(R, J->Name);
  J->SubmitRM = R;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    J->Req[I]->RMIndex = R->Index;
  __KS3QApplyRMCreds(J, R);

  // Owner check: a job runs as its user only when its owner may act for that user.
  const char *UName = (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr;
  if (J->Owner != nullptr && UName != nullptr && strcmp(J->Owner, UName) != 0) {
    kgcred_t *OU = nullptr;
    if (KUserFind(J->Owner, &OU) == SUCCESS && OU != nullptr && OU->GlassmereProxy)
      KUStrDup(&J->Owner, UName);
    else if (KS3OwnerMayActFor(J->Owner, UName) == FAILURE) {
      KJobTransition(J, FALSE, FALSE);
      KS3RemoveLocalJob(R, J->Name);
      KJobRemove(&J);
      return __KS3QFail(EMsg, "cannot access proxy cred");
    }
  }

  if (JP != nullptr)
    *JP = J;
  R->LastSubmissionTime = KSched.Time;
  return SUCCESS;
}

// -- peer documents

int KS3JobPreSubmit(kxml_t *JE, const char *Submitter, krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JE == nullptr)
    return FAILURE;
  kxml_t *C = nullptr;
  if (KXMLGetChildCI(JE, "UserId", nullptr, &C) == FAILURE) {
    kxml_t *U = nullptr;
    if (KXMLCreateE(&U, "UserId") == SUCCESS) {
      KXMLSetVal(U, (Submitter != nullptr) ? Submitter : "", kdfString);
      KXMLAddE(JE, U);
    }
  }

  if (KXMLGetChildCI(JE, "Extension", nullptr, &C) == SUCCESS && C->Val != nullptr) {
    kjob_t Tmp{};
    kbitmap_t BM;
    bmset(&BM, kxaSID);
    bmset(&BM, kxaSJID);
    KJobProcessExtensionString(&Tmp, C->Val, kxaNONE, &BM, nullptr);
    kjob_t *Found = nullptr;
    if (Tmp.SystemJID != nullptr &&
        (KJobFindSystemJID(Tmp.SystemJID, &Found, FALSE) == SUCCESS ||
         KJobFindSystemJID(Tmp.SystemJID, &Found, TRUE) == SUCCESS) &&
        Found != nullptr) {
      kxml_t *CT = nullptr;
      if (KXMLGetChildCI(JE, "CTime", nullptr, &CT) == SUCCESS && CT->Val != nullptr &&
          strtol(CT->Val, nullptr, 10) == Found->CTime) {
        KLOGEVENT(KWM_JOB_ALREADY_EXISTS, Found->Name);
        Found = nullptr;
      }
    }
    if (Found != nullptr) {
      const char *Sub = (Submitter != nullptr) ? Submitter : "";
      if (strncasecmp(Sub, "peer:", 5) == 0)
        Sub += 5;
      if (Found->SystemID == nullptr || strcmp(Found->SystemID, Sub) == 0) {
        const char *RMName = (Found->SubmitRM != nullptr) ? Found->SubmitRM->Name : "NULL";
        KLOGEVENT(KWM_DUPLICATE_SYSTEMJID, Tmp.SystemJID.c_str(), KJobState[Found->State], RMName);
        KUEMsgFail(EMsg, "duplicate SystemJID '%s' [JState: %s] already found from RM '%s'!",
                   Tmp.SystemJID.c_str(), KJobState[Found->State], RMName);
        KJobSetText(&Tmp, Tmp.SystemJID, nullptr);
        KJobSetText(&Tmp, Tmp.SystemID, nullptr);
        KMBFree(&Tmp.MessageBuffer, TRUE);
        return FAILURE;
      }
    }
    KJobSetText(&Tmp, Tmp.SystemJID, nullptr);
    KJobSetText(&Tmp, Tmp.SystemID, nullptr);
    KMBFree(&Tmp.MessageBuffer, TRUE); // messages the extension reader left on the scratch job
  }

  if (R != nullptr && R->OMap != nullptr) {
    static const struct {
      const char *Name;
      KXMLOTypeEnum OType;
    } Maps[] = {{"UserId", kxoUser},      {"QueueName", kxoClass}, {"GroupId", kxoGroup},
                {"ProjectId", kxoAcct},   {"QualityOfService", kxoQOS}};
    for (const auto &M : Maps) {
      kxml_t *V = nullptr;
      if (KXMLGetChildCI(JE, M.Name, nullptr, &V) == FAILURE || V->Val == nullptr)
        continue;
      char SubmitName[KMAX_LINE] = "", Origin[KMAX_LINE] = "", Mapped[KMAX_LINE] = "";
      KOMapSplitNames(V->Val, SubmitName, Origin);
      if (KOMap(R->OMap, M.OType, SubmitName, FALSE, FALSE, Mapped) == SUCCESS &&
          strcmp(Mapped, V->Val) != 0) {
        const std::string T = std::string(Mapped) + "/" + Origin;
        KXMLSetVal(V, T.c_str(), kdfString);
      }
    }
    // A Nodes element naming this manager asks for nothing beyond it.
    kxml_t *N = nullptr;
    if (KXMLGetChildCI(JE, "Nodes", nullptr, &N) == SUCCESS && N->Val != nullptr &&
        strcasecmp(N->Val, R->Name) == 0)
    {
      kxml_t *Out = nullptr;
      if (KXMLExtractE(JE, N, &Out) == SUCCESS)
        KXMLDestroyE(&Out);
    }
  }
  return SUCCESS;
}

// -- per poll

int KS3JobUpdate(kxml_t *JE, kjob_t **JP, int *TaskList, krm_t *R)
{
  if (JP == nullptr || *JP == nullptr || R == nullptr)
    return FAILURE;
  kjob_t *J = *JP;
  if (TaskList != nullptr)
    TaskList[0] = -1;
  const KJobStateEnum Old = J->State;
  if (JE != nullptr && bmisset(&J->Flags, kjfNoRMStart) == FALSE) {
    for (int Pass = 0; Pass < 2; Pass++) {
      int ReqIndex = 0;
      for (int I = 0; I < JE->CCount; I++) {
        kxml_t *C = JE->C[I];
        if (C == nullptr || C->Name == nullptr)
          continue;
        const bool IsTG = strcasecmp(C->Name, "TaskGroup") == 0;
        if ((Pass == 0) == IsTG)
          continue;
        kreq_t *RQ = IsTG ? J->Req.Get(ReqIndex++) : nullptr;
        if (IsTG && RQ == nullptr)
          continue;
        if (__KS3JobSetAttr(J, RQ, C->Name, C->Val, 2, 2, KSched.StrictProtocolCheck, C,
                            nullptr) == FAILURE)
          return FAILURE;
      }
    }
  }
  if (J->State != Old) {
    KLOGEVENT(KWM_JOB_CHANGED_STATES, J->Name, KJobState[Old], KJobState[J->State]);
    J->MTime = KSched.Time;
  }
  if (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated) {
    unsigned long End = static_cast<unsigned long>(J->MTime);
    if (J->AWallTime > 0 && J->StartTime > 0 && J->StartTime + J->AWallTime < End)
      End = J->StartTime + J->AWallTime;
    J->CompletionTime = End;
  }
  return SUCCESS;
}

static void __KS3QMarkSeen(kjob_t *J)
{
  J->ATime = KSched.Time;
  J->UIteration = KSched.Iteration;
}

// Refreshes job J (still named Name) of the table; adds it to Removed or Completed when it
// ended.
static void __KS3QRefresh(krm_t *R, kjob_t *J, int *TaskList, std::vector<std::string> &Removed,
                          std::vector<std::string> &Completed)
{
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo)
    return;
  if (J->System != nullptr) {
    KJobStateEnum State = J->State;
    KSysJobUpdate(J, &State); // only the state it hands back counts
    KJobStoreState(J, State);
  }
  // Cancelled before the restart and by now another manager's job: nothing left to follow.
  if (bmisset(&J->IFlags, kjifWasLoadedFromCP) == TRUE &&
      bmisset(&J->IFlags, kjifWasCanceled) == TRUE && J->DestinationRM != nullptr &&
      J->DestinationRM != R) {
    Removed.emplace_back(J->Name);
    return;
  }
  const KJobStateEnum Old = J->State;
  switch (Old) {
  case kjsIdle:
  case kjsStarting:
  case kjsRunning:
  case kjsHold:
  case kjsSuspended:
    KRMJobPreUpdate(J);
    if (KS3JobUpdate(nullptr, &J, TaskList, R) == FAILURE) {
      KLOG(1, fS3, klALERT, "cannot update S3 job '%s'\n", J->Name);
      return;
    }
    KRMJobPostUpdate(J, TaskList, Old, R);
    __KS3QMarkSeen(J);
    return;
  case kjsRemoved:
  case kjsCompleted:
  case kjsVacated: {
    if (bmisset(&J->IFlags, kjifSystemJobFailure) == TRUE) {
      KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, "(canceled externally)");
      Removed.emplace_back(J->Name);
      return;
    }
    KRMJobPreUpdate(J);
    if (J->System != nullptr)
      KJobStoreState(J, Old);
    else if (KS3JobUpdate(nullptr, &J, TaskList, R) == FAILURE) {
      KLOG(1, fS3, klALERT, "cannot update S3 job '%s'\n", J->Name);
      return;
    }
    KRMJobPostUpdate(J, TaskList, Old, R);
    if (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->Flags, krmfFullCP) == TRUE)
      KJobRemoveCP(J);
    if (Old == kjsCompleted) {
      Completed.emplace_back(J->Name);
    } else if (J->System == nullptr && J->StartTime > 0 && J->WCLimit > 0 &&
               static_cast<unsigned long>(KSched.Time) >= J->StartTime + J->WCLimit) {
      char WC[KMAX_NAME];
      KULToTString(J->WCLimit, WC);
      char Event[KMAX_LINE];
      snprintf(Event, sizeof(Event), "JOBWCVIOLATION:  job '%.64s' exceeded WC limit %s", J->Name,
               WC);
      KSysRegEvent(Event, kactNONE, 1);
      KLOG(3, fS3, klINFO, "job '%s' exceeded wallclock limit %s\n", J->Name, WC);
      Completed.emplace_back(J->Name);
    } else {
      Removed.emplace_back(J->Name);
    }
    return;
  }
  default: // deferred, not queued, unknown, staging, blocked
    if (J->DestinationRM == nullptr)
      __KS3QMarkSeen(J);
    return;
  }
}

// Makes the job record of table id ID from its manager's data; FAILURE removes it again.
static int __KS3QRecreate(krm_t *R, const char *ID, int *TaskList, int *JCount)
{
  kjob_t *J = nullptr;
  if (KJobCreate(ID, TRUE, &J, nullptr) == FAILURE || J == nullptr)
    return FAILURE;
  char LMsg[KMAX_LINE] = "";
  KRMJobPreLoad(J, ID, R);
  if (KRMJobPostLoad(J, TaskList, R, LMsg) == FAILURE) {
    KLOG(1, fS3, klALERT, "invalid job %s in internal queue (removing job: %s)\n", ID, LMsg);
    KJobRemove(&J);
    return FAILURE;
  }
  if (bmisset(&J->Flags, kjfRsvMap) == TRUE) {
    // A job that maps a reservation lives only as long as its reservation.
    krsv_t *Rsv = nullptr;
    if (J->ReqRID == nullptr || KRsvFind(J->ReqRID, &Rsv) == FAILURE || Rsv == nullptr) {
      KLOG(3, fS3, klINFO, "reservation of job '%s' is gone (removing job)\n", ID);
      KJobRemove(&J);
      return FAILURE;
    }
    Rsv->J = J;
  }
  if (J->Request.TC <= 1 && J->Req[0] != nullptr && J->Req[0]->TaskCount <= 0) {
    if (J->Request.NC == 0 && bmisset(&J->Flags, kjfNoResources) == FALSE)
      KLOG(3, fS3, klINFO, "no job task info located for job '%s' (assigning taskcount to 1)\n",
           ID);
    J->Request.TC = J->Req[0]->TaskCount = 1;
  }
  if (JCount != nullptr)
    (*JCount)++;
  __KS3QMarkSeen(J);
  return SUCCESS;
}

// The live job of table id ID. The table holds the jobs' own names, so the job table is asked
// for the name first; only a miss pays for the search under the id's other forms. *Exact
// tells whether the job is filed under exactly ID.
static int __KS3QFind(const char *ID, kjob_t **JP, bool *Exact)
{
  *Exact = false;
  kjob_t *J = nullptr;
  if (KJobTableFind(ID, &J) == SUCCESS && J != nullptr && J->Name[0] != '\0' &&
      isprint(static_cast<unsigned char>(J->Name[0]))) {
    *JP = J;
    *Exact = true;
    return SUCCESS;
  }
  return (KJobFind(ID, JP, kjsmBasic) == SUCCESS && *JP != nullptr) ? SUCCESS : FAILURE;
}

// Ends job Name through Fn and takes it out of R's table.
static void __KS3QEnd(krm_t *R, const std::string &Name, int (*Fn)(kjob_t **))
{
  KS3RemoveLocalJob(R, Name.c_str());
  kjob_t *J = nullptr;
  if (KJobFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr)
    Fn(&J);
}

// A starting or running job that vanished from its manager: completed at its last sighting.
static void __KS3QCompleteStale(kjob_t *J, krm_t *R)
{
  const KJobStateEnum Old = J->State;
  KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "S3", J->Name);
  KJobSetState(J, kjsCompleted);
  J->CompletionTime = J->ATime;
  KRMJobPostUpdate(J, nullptr, Old, R);
}

// A job of R's own that the purge looks at.
static bool __KS3QPurgeCandidate(const kjob_t *J, const krm_t *R)
{
  return J->SubmitRM == R && (J->DestinationRM == nullptr || J->DestinationRM == R) &&
         bmisset(&J->Flags, kjfRsvMap) == FALSE && J->System == nullptr;
}

// Cache hints for the record lines the purge reads of J: addresses only, J is not read.
static void __KS3QPurgeHintLines(const kjob_t *J)
{
  for (const void *P : {static_cast<const void *>(J->Name), static_cast<const void *>(&J->ATime),
                        static_cast<const void *>(&J->SubmitRM),
                        static_cast<const void *>(&J->State),
                        static_cast<const void *>(&J->Flags), static_cast<const void *>(&J->System),
                        static_cast<const void *>(&J->LiveFiled)})
    __builtin_prefetch(P);
}

// Cache hints for the live-table entries the purge's first walk over All reaches after entry
// I: the record lines, then the flags they point to. Every record the live table holds is
// readable while the walk runs (nothing changes the table then).
static void __KS3QPurgeHintCandidates(const std::vector<kjob_t *> &All, size_t I)
{
  if (I + __KS3QAheadRecord < All.size() && All[I + __KS3QAheadRecord] != nullptr)
    __KS3QPurgeHintLines(All[I + __KS3QAheadRecord]);
  if (I + __KS3QAheadLinks < All.size() && All[I + __KS3QAheadLinks] != nullptr &&
      All[I + __KS3QAheadLinks]->Flags.BM != nullptr)
    __builtin_prefetch(All[I + __KS3QAheadLinks]->Flags.BM);
}

static void __KS3QPurge(krm_t *R, std::vector<std::string> &Removed,
                        std::vector<std::string> &Completed)
{
  // One plain walk over the live table gathers R's jobs (the job iterator would find each
  // entry again by name at every step); nothing changes the table during the walk. Once the
  // second loop has completed a job, which may take others away, each job is checked again.
  std::vector<kjob_t *> All, Mine;
  All.reserve(KJobHT.size());
  for (const auto &E : KJobHT)
    All.push_back(E.second);
  Mine.reserve(All.size());
  for (size_t I = 0; I < All.size(); I++) {
    if (__KS3QHints)
      __KS3QPurgeHintCandidates(All, I);
    if (KJobLiveEntryIsValid(All[I]) == TRUE && __KS3QPurgeCandidate(All[I], R))
      Mine.push_back(All[I]);
  }
  bool Acted = false;
  for (size_t I = 0; I < Mine.size(); I++) {
    if (__KS3QHints && I + __KS3QAheadRecord < Mine.size())
      __KS3QPurgeHintLines(Mine[I + __KS3QAheadRecord]);
    kjob_t *J = Mine[I];
    if (Acted && (KJobPtrIsValid(J) == FALSE || !__KS3QPurgeCandidate(J, R)))
      continue;
    if (J->UIteration != KSched.Iteration) {
      if (J->ATime > 0 && KSched.Time - J->ATime > KSched.JobPurgeTime) {
        if (J->State == kjsStarting || J->State == kjsRunning) {
          __KS3QCompleteStale(J, R);
          Acted = true;
          Completed.emplace_back(J->Name);
        } else {
          KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "S3", J->Name);
          KLOG(7, fS3, klTRACE3, "last update time for job '%s' -> %ld\n", J->Name, J->ATime);
          Removed.emplace_back(J->Name);
        }
      }
      continue;
    }
    if (J->Array != nullptr && J->Array->IsFinished()) {
      // Every member has ended: the array ends with them, failed when one of them did.
      if (J->Array->FailureDetected == TRUE) {
        J->CompletionCode = 271;
        Removed.emplace_back(J->Name);
      } else {
        Completed.emplace_back(J->Name);
      }
      continue;
    }
    if (bmisset(&J->Flags, kjfNoRMStart) == TRUE && J->StartTime > 0 && J->WCLimit > 0 &&
        static_cast<unsigned long>(KSched.Time) >= J->StartTime + J->WCLimit) {
      if (bmisset(&J->IFlags, kjifNoImplicitCancel) == TRUE ||
          bmisset(&J->Flags, kjfDestroyTemplateSubmitted) == TRUE)
        continue;
      KLOGPUBLISH(KWM_JOB_CLEANUP_STARTED, J->Name);
      KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "S3", J->Name);
      __KS3QCompleteStale(J, R);
      Acted = true;
      Completed.emplace_back(J->Name);
    }
  }
}

int KS3WorkloadQuery(krm_t *R, int *JCount, int *NCount, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(5, fS3, klTRACE2, "%s(%s)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (JCount != nullptr)
    *JCount = 0;
  if (NCount != nullptr)
    *NCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (!__KS3QIsLocal(R))
    return FAILURE;

  KS3ProcessSubmitQueue();

  // The task list is kept from poll to poll: each job's update reads it only up to the -1
  // it starts with or that its writer puts after the tasks, so what an earlier job left past
  // that is never read. A nested poll (should the walk ever lead back here) gets its own, as
  // growing the shared one would move it under the outer poll.
  static thread_local std::vector<int> Kept;
  static thread_local bool KeptInUse = false;
  std::vector<int> Own;
  const bool Nested = KeptInUse;
  std::vector<int> &TaskList = Nested ? Own : Kept;
  const size_t Need = static_cast<size_t>((KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1) + 1;
  if (TaskList.size() < Need)
    TaskList.resize(Need, -1);
  KeptInUse = true;
  struct __Release {
    bool Nested;
    ~__Release()
    {
      if (!Nested)
        KeptInUse = false;
    }
  } Release{Nested};
  std::vector<std::string> Removed, Completed;
  const unsigned long Leaves = KJobTableLeaves();
  const std::vector<__KS3QSlot> Snap = __KS3QSnapshot(R);
  for (size_t I = 0; I < Snap.size(); I++) {
    const __KS3QSlot &S = Snap[I];
    // While no job left the live table, every bound job of the snapshot is alive.
    if (__KS3QHints && KJobTableLeaves() == Leaves)
      __KS3QPrefetch(Snap, I);
    TaskList[0] = -1;
    kjob_t *J = S.J;
    if (J != nullptr) {
      // A job that left the live table during this walk is no longer bound: its entry, if
      // still there, finds it again or makes it anew at the next poll.
      if (KJobTableLeaves() != Leaves && !__KS3QStillBound(R, J))
        continue;
      __KS3QRefresh(R, J, TaskList.data(), Removed, Completed);
      continue;
    }
    bool Exact = false;
    if (__KS3QFind(S.ID.c_str(), &J, &Exact) == SUCCESS) {
      if (Exact)
        __KS3QBind(R, S.ID.c_str(), J);
      __KS3QRefresh(R, J, TaskList.data(), Removed, Completed);
      continue;
    }
    if (__KS3QRecreate(R, S.ID.c_str(), TaskList.data(), JCount) == FAILURE)
      KS3RemoveLocalJob(R, S.ID.c_str());
  }
  for (const std::string &N : Completed)
    __KS3QEnd(R, N, KJobProcessCompleted);
  for (const std::string &N : Removed)
    __KS3QEnd(R, N, KJobProcessRemoved);
  KLOGEVENT(KWM_ALL_JOBS_LOADED, R->Name);

  if (R->FailIteration != KSched.Iteration) {
    Removed.clear();
    Completed.clear();
    __KS3QPurge(R, Removed, Completed);
    for (const std::string &N : Completed)
      __KS3QEnd(R, N, KJobProcessCompleted);
    for (const std::string &N : Removed)
      __KS3QEnd(R, N, KJobProcessRemoved);
  }
  return SUCCESS;
}

int KS3ProcessSubmitQueue()
{
  kjob_action_t *JA = nullptr;
  long Begin = -1;
  while (KSysDequeueJobAction(&JA) == SUCCESS && JA != nullptr) {
    if (Begin < 0)
      KUGetMS(nullptr, &Begin);
    if (JA->Action == kjcmSubmit) {
      char Msg[KMAX_LINE] = "";
      kjob_t *J = nullptr;
      if (KUIDirJobSubmit(nullptr, JA->User, JA->ID, JA->JE, &J, Msg) == FAILURE) {
        // The name the submission's reply and cache placeholder gave the job.
        krm_t *IRM = nullptr;
        KRMDirGetInternal(&IRM);
        char ID[KMAX_NAME];
        if (KRMDirJobIDFromNumber(IRM, JA->ID, ID) == FAILURE)
          snprintf(ID, sizeof(ID), "%d", JA->ID);
        KJobSubmitFailureSendMail(ID, JA->User, Msg);
        KCacheRemoveJob(ID);
      }
    } else if (JA->Action == kjcmCancel) {
      KUIDirJobCancelFromQueue(JA);
    }
    KJobActionDestroy(&JA);
  }
  // A burst of submissions takes the main thread a while: the client-service phase does not
  // count that as the iteration's work it gives requests as much time as.
  if (Begin >= 0) {
    long End = Begin;
    KUGetMS(nullptr, &End);
    KSysNoteJobCreationMS(End - Begin);
  }
  KCPSubmitJournalClear();
  return SUCCESS;
}
