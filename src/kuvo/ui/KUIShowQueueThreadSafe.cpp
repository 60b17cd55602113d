// The queue display from the object cache: the same reply as the live display, built on a
// client-pool thread from transition records under the cache's read locks. The job read
// lock is held while job elements are built and released before the node read lock is taken.
#include "KUIShowQueueThreadSafe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KCache.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobArray.h"
#include "KJobTransXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KPar.h"
#include "KQOS.h"
#include "KS3.h"
#include "KString.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIQueueShow.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Compares two values without a difference that can overflow.
template <typename T> int KUIShowQueueTSCmp(T A, T B)
{
  return (A < B) ? -1 : ((A > B) ? 1 : 0);
}

const ktransjob_t *KUIShowQueueTSRec(const void *P)
{
  return *static_cast<const ktransjob_t *const *>(P);
}

const ktransjob_t *KUIShowQueueTSAt(const karray_t *L, int I)
{
  return static_cast<const ktransjob_t *>(KUArrayListGetPtr(L, I));
}

bool KUIShowQueueTSIsSub(const ktransjob_t *J)
{
  return bmisset(&J->TFlags, ktransfArraySubJob);
}

// The lists and counters of one request; every list is freed with the record.
struct KUIShowQueueTSLists {
  karray_t Active, Blocked, Idle, IdleRsv, Completed, Masters, Nodes;
  karray_t JobCons, NodeCons;
  KUIShowQueueTSLists()
  {
    for (karray_t *A : {&Active, &Blocked, &Idle, &IdleRsv, &Completed, &Masters, &Nodes})
      KUArrayListCreate(A, sizeof(void *), 10);
    // The constraint lists get room at their first constraint (a job constraint is 8 KB):
    // most requests name none, and an empty list without room matches as an empty one does.
    JobCons = karray_t{};
    NodeCons = karray_t{};
  }
  ~KUIShowQueueTSLists()
  {
    for (karray_t *A : {&Active, &Blocked, &Idle, &IdleRsv, &Completed, &Masters, &Nodes, &JobCons,
                        &NodeCons})
      KUArrayListFree(A);
  }
  KUIShowQueueTSLists(const KUIShowQueueTSLists &) = delete;
  KUIShowQueueTSLists &operator=(const KUIShowQueueTSLists &) = delete;
};

// Holds the cache's job or node read lock until released or destroyed.
struct KUIShowQueueTSLock {
  int (*Fn)(kbool_t, kbool_t);
  bool Held = false;
  explicit KUIShowQueueTSLock(int (*F)(kbool_t, kbool_t)) : Fn(F) {}
  bool Take()
  {
    Held = (Fn(TRUE, TRUE) == SUCCESS);
    return Held;
  }
  void Release()
  {
    if (Held)
      Fn(FALSE, TRUE);
    Held = false;
  }
  ~KUIShowQueueTSLock() { Release(); }
};

// A fresh zeroed constraint of ElementSize bytes at the end of L, making L's room first.
void *KUIShowQueueTSAppendCons(karray_t *L, int ElementSize)
{
  if (L->Array == nullptr && KUArrayListCreate(L, ElementSize, 1) == FAILURE)
    return nullptr;
  return KUArrayListAppendEmpty(L);
}

int KUIShowQueueTSAddJobCons(karray_t *L, KJobAttrEnum A, const char *Value, long Long,
                             KCompEnum Cmp)
{
  auto *C = static_cast<kjobconstraint_t *>(KUIShowQueueTSAppendCons(L, sizeof(kjobconstraint_t)));
  if (C == nullptr)
    return FAILURE;
  C->AType = A;
  C->ACmp = Cmp;
  if (Value != nullptr)
    snprintf(C->AVal[0], sizeof(C->AVal[0]), "%s", Value);
  C->ALong[0] = Long;
  return SUCCESS;
}

bool KUIShowQueueTSCredExists(int T, const char *V)
{
  switch (T) {
  case kxoUser: {
    kgcred_t *U = nullptr;
    return KUserFind(V, &U) == SUCCESS;
  }
  case kxoGroup: {
    kgcred_t *G = nullptr;
    return KGroupFind(V, &G) == SUCCESS;
  }
  case kxoAcct: {
    kgcred_t *A = nullptr;
    return KAcctFind(V, &A) == SUCCESS;
  }
  case kxoClass: {
    kclass_t *C = nullptr;
    return KClassFind(V, &C) == SUCCESS;
  }
  case kxoQOS: {
    kqos_t *Q = nullptr;
    return KQOSFind(V, &Q) == SUCCESS;
  }
  default: return false;
  }
}

// Where-clauses into constraints; FAILURE with the reply text at the first refused one.
int KUIShowQueueTSWhere(ksocket_t *S, KUIShowQueueTSLists &L, kpar_t **PP)
{
  struct CredWhere {
    const char *Name;
    int OType;
    KJobAttrEnum Attr;
    const char *Err;
  };
  static const CredWhere Creds[] = {
      {"user", kxoUser, kjaUser, "ERROR:    unknown user specified\n"},
      {"group", kxoGroup, kjaGroup, "ERROR:    unknown group specified\n"},
      {"acct", kxoAcct, kjaAccount, "ERROR:    unknown account specified\n"},
      {"class", kxoClass, kjaClass, "ERROR:    unknown class specified\n"},
      {"qos", kxoQOS, kjaQOS, "ERROR:    unknown qos specified\n"},
  };
  int Tok = -1;
  char Name[KMAX_NAME + 1];
  char Value[KMAX_LINE + 1];
  while (KS3GetWhere(S->RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) ==
         SUCCESS) {
    if (strcmp(Name, "partition") == 0) {
      if (KParFind(Value, PP) == FAILURE || *PP == nullptr) {
        KUISAddData(S, "ERROR:    unknown partition specified\n");
        return FAILURE;
      }
      continue;
    }
    // A value that does not fit a constraint would be matched by its cut prefix.
    const bool Fits = strlen(Value) < sizeof(kjobconstraint_t{}.AVal[0]);
    if (strcmp(Name, "nodefeature") == 0) {
      if (!Fits) {
        KUISAddData(S, "ERROR:    node feature too long\n");
        return FAILURE;
      }
      KUIShowQueueTSAddJobCons(&L.JobCons, kjaUMask, Value, 0, kcmpSEQ);
      continue;
    }
    for (const CredWhere &C : Creds) {
      if (strcmp(Name, C.Name) != 0)
        continue;
      if (!Fits || !KUIShowQueueTSCredExists(C.OType, Value)) {
        KUISAddData(S, C.Err);
        return FAILURE;
      }
      KUIShowQueueTSAddJobCons(&L.JobCons, C.Attr, Value, 0, kcmpSSUB);
    }
  }
  return SUCCESS;
}

kxml_t *KUIShowQueueTSSection(kxml_t *DE, KJobStateTypeEnum T)
{
  kxml_t *QE = nullptr;
  if (KXMLCreateE(&QE, "queue") == FAILURE)
    return nullptr;
  KXMLSetAttr(QE, "option", KJobStateType[T], kdfString);
  if (T == kjstCompleted) {
    long Purge = KSched.JobCPurgeTime;
    KXMLSetAttr(QE, "purgetime", &Purge, kdfLong);
  }
  KXMLAddE(DE, QE);
  return QE;
}

void KUIShowQueueTSList(kxml_t *QE, const ktransjob_t *J, const char *Flags, const char *Auth)
{
  kxml_t *JE = nullptr;
  if (KJobTransitionBaseToXML(J, &JE, Flags, Auth) == SUCCESS && JE != nullptr)
    KXMLAddE(QE, JE);
  else
    KXMLDestroyE(&JE);
}

// Remote when the destination names a manager the snapshot does not know, or a peer.
bool KUIShowQueueTSRemoteRM(const kshowqstate_t &St, const std::string &RM)
{
  for (const kshowqrm_t &R : St.RMs)
    if (R.Name == RM)
      return R.Type == krmtKuvo;
  return true;
}

struct KUIShowQueueTSTotals {
  int LocalAlloc = 0, RemoteAlloc = 0;
  int Up[2] = {}, Active[2] = {}, Idle[2] = {}, UpProcs[2] = {}, IdleProcs[2] = {}, Config[2] = {};
};

// One aggregated element for array master M over section lists; nothing when the sums are 0.
void KUIShowQueueTSMaster(kxml_t *QE, const ktransjob_t *M, const karray_t *L1,
                          const karray_t *L2, const char *State, bool StartTime, const char *Flags,
                          const char *Auth)
{
  int PC = 0;
  int JC = 0;
  unsigned long ST = 0;
  for (const karray_t *L : {L1, L2}) {
    if (L == nullptr)
      continue;
    KJobTransitionGetArrayProcCount(M, L, &PC);
    KJobTransitionGetArrayJobCount(M, L, &JC);
    if (StartTime)
      KJobTransitionGetArrayRunningStartTime(M, L, &ST);
  }
  if (PC <= 0 || JC <= 0 || QE == nullptr)
    return;
  kxml_t *JE = nullptr;
  if (KJobTransitionBaseToXML(M, &JE, Flags, Auth) == FAILURE || JE == nullptr) {
    KXMLDestroyE(&JE);
    return;
  }
  KXMLSetAttr(JE, "ReqProcs", &PC, kdfInt);
  KJobTransitionSetXMLArrayNameCount(M, JE, JC);
  if (State != nullptr)
    KXMLSetAttr(JE, "State", State, kdfString);
  if (StartTime) {
    long Start = static_cast<long>(ST);
    KXMLSetAttr(JE, "StartTime", &Start, kdfLong);
  }
  KXMLAddE(QE, JE);
}

} // namespace

int __KTransJobRemainingTimeCompLToH(const void *A, const void *B)
{
  const ktransjob_t *JA = KUIShowQueueTSRec(A);
  const ktransjob_t *JB = KUIShowQueueTSRec(B);
  // Differences of two longs of wall time in seconds: far from the long range.
  return KUIShowQueueTSCmp(JA->RequestedMaxWalltime - JA->UsedWalltime,
                           JB->RequestedMaxWalltime - JB->UsedWalltime);
}

int __KTransJobCompletionTimeCompLToH(const void *A, const void *B)
{
  return KUIShowQueueTSCmp(KUIShowQueueTSRec(A)->CompletionTime,
                           KUIShowQueueTSRec(B)->CompletionTime);
}

int __KTransJobPriorityCompHToL(const void *A, const void *B)
{
  return KUIShowQueueTSCmp(KUIShowQueueTSRec(B)->Priority, KUIShowQueueTSRec(A)->Priority);
}

int KUIShowQueueThreadSafe(ksocket_t *S, kbitmap_t *CFlagBM, const char *Auth)
{
  if (S == nullptr)
    return FAILURE;
  if (Auth == nullptr)
    Auth = "";
  const bool IsAdmin = CFlagBM != nullptr &&
                       (bmisset(CFlagBM, kcalAdmin1) || bmisset(CFlagBM, kcalAdmin2) ||
                        bmisset(CFlagBM, kcalAdmin3));

  char Obj[KMAX_NAME] = {};
  if (S->RDE == nullptr || KS3GetObject(S->RDE, Obj) == FAILURE ||
      KUGetIndexCI(Obj, KXO, FALSE, kxoNONE) == kxoNONE) {
    std::string Text = (S->RBuffer != nullptr) ? std::string(S->RBuffer).substr(0, 1024) : "";
    KLOGEVENT(KWM_CORRUPT_COMMAND_RECEIVED, Text.c_str());
    KUISAddData(S, "ERROR:    corrupt command received\n");
    return FAILURE;
  }

  std::string Flags;
  KXMLGetAttrKString(S->RDE, "flags", nullptr, Flags);
  kbitmap_t Modes;
  if (!Flags.empty())
    bmfromstring(Flags.c_str(), KClientMode, &Modes, nullptr);
  const bool Summary = bmisset(&Modes, kcmSummary);

  KUIShowQueueTSLists L;
  kpar_t *P = nullptr;
  if (KUIShowQueueTSWhere(S, L, &P) == FAILURE)
    return FAILURE;

  std::string Option;
  const bool HasOption = KXMLGetAttrKString(S->RDE, "option", nullptr, Option) == SUCCESS;
  kbitmap_t Sections;
  if (!Option.empty())
    bmfromstring(Option.c_str(), KJobStateType, &Sections, ",[] \t\n");
  bmunset(&Sections, kjstNONE);
  if (bmisclear(&Sections)) {
    bmset(&Sections, kjstActive);
    bmset(&Sections, kjstEligible);
    bmset(&Sections, kjstBlocked);
  }
  const bool HideBlockedFlag = bmisset(&KSched.DisplayFlags, kcdHideBlocked);
  const bool HideRule = HideBlockedFlag && !IsAdmin && !(HasOption && Option == "blocked");

  if (P != nullptr && P->Index != 0) {
    KUIShowQueueTSAddJobCons(&L.JobCons, kjaPAL, nullptr, P->Index, kcmpEQ);
    // A name longer than the constraint's room is filtered below instead of cut.
    const size_t Len = strlen(P->Name);
    auto *NC = (Len < sizeof(knodeconstraint_t{}.AVal[0]))
                   ? static_cast<knodeconstraint_t *>(
                         KUIShowQueueTSAppendCons(&L.NodeCons, sizeof(knodeconstraint_t)))
                   : nullptr;
    if (NC != nullptr) {
      NC->AType = knaPartition;
      NC->ACmp = kcmpEQ;
      memcpy(NC->AVal[0], P->Name, Len + 1);
    }
  }
  if (!IsAdmin && bmisset(&KSched.Flags, kschedfShowUserJobsOnly)) {
    // A cut name could match another user's jobs.
    if (strlen(Auth) >= sizeof(kjobconstraint_t{}.AVal[0])) {
      KUISAddData(S, "ERROR:    unknown user specified\n");
      return FAILURE;
    }
    KUIShowQueueTSAddJobCons(&L.JobCons, kjaUser, Auth, 0, kcmpSSUB);
  }

  // The resource managers and partitions as the main thread last saw them.
  kshowqstate_t St;
  KUIShowqStateSnapshot(&St);

  KUIShowQueueTSLock JobLock(KCacheJobLock);
  if (!JobLock.Take()) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  KCacheReadJobsForShowq(&Sections, P, &L.JobCons, &L.Active, &L.Blocked, &L.Idle, &L.IdleRsv,
                         &L.Completed, &L.Masters);

  if (S->SDE == nullptr && KXMLCreateE(&S->SDE, "Data") == FAILURE) {
    JobLock.Release();
    KUISAddData(S, "ERROR:    cannot create response\n");
    return FAILURE;
  }
  kxml_t *DE = S->SDE;
  kxml_t *OE = nullptr;
  if (KXMLGetChildCI(DE, "Object", nullptr, &OE) == FAILURE)
    KS3SetObject(DE, "queue");

  kxml_t *CE = nullptr;
  kxml_t *QE[kjstLAST] = {};
  bool Failed = KXMLCreateE(&CE, "cluster") == FAILURE;
  if (!Failed)
    KXMLAddE(DE, CE);
  for (KJobStateTypeEnum T : {kjstActive, kjstEligible, kjstBlocked, kjstCompleted}) {
    if (Failed || !bmisset(&Sections, T))
      continue;
    QE[T] = KUIShowQueueTSSection(DE, T);
    Failed = QE[T] == nullptr;
  }
  if (Failed) {
    JobLock.Release();
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }

  const char *FS = Flags.c_str();
  KUIShowQueueTSTotals Tot;
  int Count[kjstLAST] = {};

  if (QE[kjstActive] != nullptr) {
    if (L.Active.NumItems > 1 && !Summary)
      qsort(L.Active.Array, L.Active.NumItems, sizeof(void *), __KTransJobRemainingTimeCompLToH);
    for (int I = 0; I < L.Active.NumItems; I++) {
      const ktransjob_t *J = KUIShowQueueTSAt(&L.Active, I);
      if (J == nullptr)
        continue;
      Count[kjstActive]++;
      if (!J->DestinationRM.empty() && KUIShowQueueTSRemoteRM(St, J->DestinationRM))
        Tot.RemoteAlloc += J->MaxProcessorCount;
      else if (J->State != kjsSuspended)
        Tot.LocalAlloc += J->MaxProcessorCount;
      if (!Summary && !KUIShowQueueTSIsSub(J))
        KUIShowQueueTSList(QE[kjstActive], J, FS, Auth);
    }
  }
  if (QE[kjstEligible] != nullptr) {
    for (const karray_t *List : {&L.IdleRsv, &L.Idle}) {
      for (int I = 0; I < List->NumItems; I++) {
        const ktransjob_t *J = KUIShowQueueTSAt(List, I);
        if (J == nullptr)
          continue;
        Count[kjstEligible]++;
        if (!Summary && !KUIShowQueueTSIsSub(J))
          KUIShowQueueTSList(QE[kjstEligible], J, FS, Auth);
      }
    }
  }
  if (QE[kjstBlocked] != nullptr) {
    for (int I = 0; I < L.Blocked.NumItems; I++) {
      const ktransjob_t *J = KUIShowQueueTSAt(&L.Blocked, I);
      if (J == nullptr)
        continue;
      if (HideRule && !J->User.empty() && J->User != Auth)
        continue;
      Count[kjstBlocked]++;
      if (!Summary && !KUIShowQueueTSIsSub(J))
        KUIShowQueueTSList(QE[kjstBlocked], J, FS, Auth);
    }
  }
  if (QE[kjstCompleted] != nullptr) {
    if (L.Completed.NumItems > 1)
      qsort(L.Completed.Array, L.Completed.NumItems, sizeof(void *),
            __KTransJobCompletionTimeCompLToH);
    for (int I = 0; I < L.Completed.NumItems; I++) {
      const ktransjob_t *J = KUIShowQueueTSAt(&L.Completed, I);
      if (J == nullptr || KUIShowQueueTSIsSub(J))
        continue;
      Count[kjstCompleted]++;
      if (!Summary)
        KUIShowQueueTSList(QE[kjstCompleted], J, FS, Auth);
    }
  }
  if (!Summary) {
    for (int I = 0; I < L.Masters.NumItems; I++) {
      const ktransjob_t *M = KUIShowQueueTSAt(&L.Masters, I);
      if (M == nullptr)
        continue;
      KUIShowQueueTSMaster(QE[kjstActive], M, &L.Active, nullptr, "Running", true, FS, Auth);
      KUIShowQueueTSMaster(QE[kjstEligible], M, &L.IdleRsv, &L.Idle, nullptr, false, FS, Auth);
      if (!HideBlockedFlag || IsAdmin || M->User == Auth)
        KUIShowQueueTSMaster(QE[kjstBlocked], M, &L.Blocked, nullptr, "Blocked", false, FS, Auth);
      KUIShowQueueTSMaster(QE[kjstCompleted], M, &L.Completed, nullptr, "Completed", false, FS,
                           Auth);
    }
  }
  JobLock.Release();

  for (KJobStateTypeEnum T : {kjstActive, kjstEligible, kjstBlocked, kjstCompleted})
    if (QE[T] != nullptr)
      KXMLSetAttr(QE[T], "count", &Count[T], kdfInt);

  KUIShowQueueTSLock NodeLock(KCacheNodeLock);
  if (NodeLock.Take()) {
    KCacheReadNodes(&L.Nodes, &L.NodeCons);
    for (int I = 0; I < L.Nodes.NumItems; I++) {
      const auto *N = static_cast<const ktransnode_t *>(KUArrayListGetPtr(&L.Nodes, I));
      if (N == nullptr || (P != nullptr && P->Index != 0 && N->Partition != P->Name))
        continue;
      const bool Remote = std::find(St.PeerPartitions.begin(), St.PeerPartitions.end(),
                                    N->Partition) != St.PeerPartitions.end();
      const int X = Remote ? 1 : 0;
      switch (N->State) {
      case knsBusy:
      case knsActive:
      case knsDraining:
        Tot.Active[X]++;
        Tot.Up[X]++;
        Tot.IdleProcs[X] += N->AvailableProcessors;
        Tot.UpProcs[X] += N->ConfiguredProcessors;
        break;
      case knsIdle:
      case knsFlush:
      case knsReserved:
      case knsUnknown:
      case knsUp:
        Tot.Idle[X]++;
        Tot.Up[X]++;
        Tot.IdleProcs[X] += N->AvailableProcessors;
        Tot.UpProcs[X] += N->ConfiguredProcessors;
        break;
      default: break;
      }
      Tot.Config[X]++;
    }
    NodeLock.Release();
  }

  KXMLSetAttr(CE, "LocalUpNodes", &Tot.Up[0], kdfInt);
  KXMLSetAttr(CE, "LocalActiveNodes", &Tot.Active[0], kdfInt);
  KXMLSetAttr(CE, "RemoteUpNodes", &Tot.Up[1], kdfInt);
  KXMLSetAttr(CE, "RemoteActiveNodes", &Tot.Active[1], kdfInt);
  KXMLSetAttr(CE, "RemoteUpProcs", &Tot.UpProcs[1], kdfInt);
  KXMLSetAttr(CE, "RemoteIdleProcs", &Tot.IdleProcs[1], kdfInt);
  KXMLSetAttr(CE, "RemoteAllocProcs", &Tot.RemoteAlloc, kdfInt);
  KXMLSetAttr(CE, "RemoteIdleNodes", &Tot.Idle[1], kdfInt);
  KXMLSetAttr(CE, "RemoteConfigNodes", &Tot.Config[1], kdfInt);
  KXMLSetAttr(CE, "LocalUpProcs", &Tot.UpProcs[0], kdfInt);
  KXMLSetAttr(CE, "LocalIdleProcs", &Tot.IdleProcs[0], kdfInt);
  KXMLSetAttr(CE, "LocalAllocProcs", &Tot.LocalAlloc, kdfInt);
  KXMLSetAttr(CE, "LocalIdleNodes", &Tot.Idle[0], kdfInt);
  KXMLSetAttr(CE, "LocalConfigNodes", &Tot.Config[0], kdfInt);
  long Now = (St.Valid) ? St.Now : 0;
  KXMLSetAttr(CE, "time", &Now, kdfLong);
  KUIShowqNotesFromState(&St, IsAdmin ? TRUE : FALSE, CE);
  return SUCCESS;
}
