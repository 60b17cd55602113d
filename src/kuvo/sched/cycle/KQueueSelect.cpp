// Eligible-job selection of the scheduling pass (include/KQueueSelect.h).
//
// The selection walk holds a KJobLimitScope, so each limit set is worked out once and a job
// whose sets hold no limit passes without the limit walk. A block record already saying "not
// blocked" under the walk's key is not written again. The soft pass follows the hard
// statistics pass over the whole table and takes its running jobs' scores
// (KJobQueuePrio.cpp).
#include "KQueueSelect.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KJobBlock.h"
#include "KJobCancel.h"
#include "KJobDefaultWC.h"
#include "KJob.h"
#include "KJobDependCheck.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobLimit.h"
#include "KJobClass.h"
#include "KJobParCheck.h"
#include "KJobReq.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KPolicy.h"
#include "KRsvDir.h"
#include "KJobQueuePrio.h"
#include "KQueueJobs.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KQSEL_MAX_REQ 32 // requirements checked against the partition sizes

static kqueueselonecalls_t __KQSelCalls{};

void KQueueSelectSetCalls(const kqueueselonecalls_t *C)
{
  __KQSelCalls = (C != nullptr) ? *C : kqueueselonecalls_t{};
}

static int __KQSelCheckDependency(kjob_t *J, KDependEnum *Type, std::string *Value,
                                  unsigned char *RemoveJob)
{
  if (__KQSelCalls.CheckDependency != nullptr)
    return __KQSelCalls.CheckDependency(J, Type, FALSE, RemoveJob, Value);
  return KJobCheckDependency(J, Type, FALSE, RemoveJob, Value);
}

static int __KQSelCheckClassJLimits(kjob_t *J, kclass_t *C, int PIndex, char *Text)
{
  if (__KQSelCalls.CheckClassJLimits != nullptr)
    return __KQSelCalls.CheckClassJLimits(J, C, FALSE, PIndex, Text, KMAX_LINE);
  return KJobCheckClassJLimits(J, C, FALSE, PIndex, Text, KMAX_LINE);
}

static const char *__KQSelStateName(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST) ? KJobState[S] : "?";
}

static kpar_t *__KQSelGP()
{
  return (KSched.GP != nullptr) ? KSched.GP : &KPar[0];
}

// "non-idle state '<State>'" into T (KQSEL_STATE_TEXT bytes; a longer name is cut).
#define KQSEL_STATE_TEXT 64
static void __KQSelStateText(char *T, const char *State)
{
  static constexpr char Head[] = "non-idle state '";
  constexpr size_t HeadLen = sizeof(Head) - 1;
  size_t N = strlen(State);
  if (N > KQSEL_STATE_TEXT - HeadLen - 2)
    N = KQSEL_STATE_TEXT - HeadLen - 2;
  memcpy(T, Head, HeadLen);
  memcpy(T + HeadLen, State, N);
  T[HeadLen + N] = '\'';
  T[HeadLen + N + 1] = '\0';
}

// The refusal text goes to Msg; FAILURE for the caller to return.
static int __KQSelRefuse(char *Msg, const std::string &Text)
{
  if (Msg != nullptr)
    KUStrCpy(Msg, Text.c_str(), KMAX_LINE);
  return FAILURE;
}

static void __KQSelRelease(kjob_t *J)
{
  KRsvDirJobReleaseRsv(J, TRUE, TRUE);
}

// The free counter of the job's array for its limit checks, or null.
static long *__KQSelArrayCounter(const kjob_t *J)
{
  return (J->Array != nullptr) ? &J->Array->PLimit : nullptr;
}

// A held member of a sync group keeps its reservation: its first dependency names a live job
// that leads a sync group and holds a reservation.
static bool __KQSelKeepsSyncRsv(const kjob_t *J)
{
  if (J->State != kjsHold || J->Depend == nullptr || J->Depend->Value == nullptr)
    return false;
  kjob_t *M = nullptr;
  if (KJobFind(J->Depend->Value, &M, kjsmBasic) == FAILURE || M == nullptr)
    return false;
  return M->Depend != nullptr && M->Depend->Type == kdJobSyncMaster && M->Rsv != nullptr;
}

// The dependency step: FALSE when an unmet dependency blocks the job.
static bool __KQSelDependencies(kjob_t *J)
{
  if (bmisset(&J->IFlags, kjifReqTimeLock))
    return true;
  // A job without a dependency and without a block message passes untouched: the check
  // reports none for it, and there is no message to clear.
  if (__KQSelCalls.CheckDependency == nullptr && J->Depend == nullptr &&
      J->DependBlockMsg == nullptr)
    return true;
  KDependEnum D = kdNONE;
  unsigned char RemoveJob = FALSE;
  std::string DValue;
  __KQSelCheckDependency(J, &D, &DValue, &RemoveJob);

  const bool TransitionDue = (D != J->DependBlockReason);
  if (!TransitionDue && RemoveJob == TRUE &&
      bmisset(&KSched.Flags, kschedfCancelFailedDependencyJobs)) {
    J->CompletionCode = 271;
    // The reason stays on the job: its owner sees why it ended without running.
    const std::string Why = "job can never run because dependency will never be satisfied (" +
                            std::string((D > kdNONE && D < kdLAST) ? KDependType[D] : "?") + " " +
                            DValue + ")";
    KMBAdd(&J->MessageBuffer, Why.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
    KJobCancel(J, "job can never run because dependency will never be satisfied", FALSE,
               nullptr, nullptr);
  }

  if (D == kdNONE ||
      (D == kdJobSyncSlave && J->Depend != nullptr && J->Depend->Type == kdJobSyncMaster)) {
    if (J->DependBlockMsg != nullptr) {
      KJobSetDependBlock(J, kdNONE, nullptr);
      if (TransitionDue)
        KJobTransition(J, FALSE, FALSE);
    }
    return true;
  }

  KJobSetDependBlock(J, D, DValue.c_str());
  if (TransitionDue)
    KJobTransition(J, FALSE, FALSE);
  KLOG(7, fSCHED, klTRACE2, "job %s rejected (dependency %d)\n", J->Name, static_cast<int>(D));
  return false;
}

// The limit kinds a check looks at: klActive, with klSystem (System), with klIdle (Idle).
// Made once: a set built for every job would allocate each time.
static const kbitmap_t *__KQSelLimitTypes(bool System, bool Idle)
{
  static const kbitmap_t Sets[3] = {
      [] {
        kbitmap_t B;
        bmset(&B, klActive);
        return B;
      }(),
      [] {
        kbitmap_t B;
        bmset(&B, klActive);
        bmset(&B, klSystem);
        return B;
      }(),
      [] {
        kbitmap_t B;
        bmset(&B, klActive);
        bmset(&B, klSystem);
        bmset(&B, klIdle);
        return B;
      }(),
  };
  return &Sets[!System ? 0 : (Idle ? 2 : 1)];
}

// A running or starting job met in a statistics pass: marked when it breaks a soft active
// limit, then counted into the global and its credentials' active usage.
static void __KQSelCountActive(kjob_t *J, kpar_t *P)
{
  unsigned char GoesNegative = FALSE;
  // Only the answer counts here: no message is asked for.
  if (KJobCheckLimits(J, kptSoft, P, __KQSelLimitTypes(false, false), __KQSelArrayCounter(J),
                      &GoesNegative, nullptr) == FAILURE) {
    bmset(&J->SysFlags, kjfSPViolation);
    bmset(&J->Flags, kjfSPViolation);
    KJobUpdateFlags(J);
  }
  KPolicyAdjustActiveUsage(J, &__KQSelGP()->L.ActivePolicy, 1);
}

// A job larger than the configured system: released and deferred unless diagnostic or no
// processor is up. WithHoldTest honours NoJobHoldNoResources and emits a transition record.
static void __KQSelDeferTooLarge(kjob_t *J, unsigned char Diagnostic, bool Release,
                                 bool WithHoldTest, const char *HoldMsg)
{
  if (__KQSelGP()->UpRes.Procs <= 0 || Diagnostic == TRUE)
    return;
  if (Release)
    __KQSelRelease(J);
  if (WithHoldTest && KSched.NoJobHoldNoResources == TRUE)
    return;
  KJobSetHold(J, khDefer, KSched.DeferTime, khrNoResources, HoldMsg);
  if (WithHoldTest)
    KJobTransition(J, TRUE, FALSE);
}

// The first requirement that no single partition can hold, or -1.
static int __KQSelReqWithoutPartition(const kjob_t *J)
{
  const int MaxPar =
      (KSched.M[kxoPar] > 0 && KSched.M[kxoPar] <= KMAX_PAR) ? KSched.M[kxoPar] : KMAX_PAR;
  for (int R = 0; R < KQSEL_MAX_REQ && R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    const kreq_t *RQ = J->Req[R];
    if (RQ->DRes.Procs == 0 || RQ->TaskCount == 0)
      continue;
    const long Procs = (long)RQ->TaskCount * ((RQ->DRes.Procs == -1) ? 1 : RQ->DRes.Procs);
    bool Found = false;
    for (int PI = 1; PI < MaxPar; PI++) {
      if (KPar[PI].Name[0] == '\1')
        continue;
      if (KPar[PI].Name[0] == '\0')
        break;
      if (KPar[PI].CRes.Procs >= Procs) {
        Found = true;
        break;
      }
    }
    if (!Found)
      return R;
  }
  return -1;
}

// The key of the walk's partition's block records, "<name>_<index>" as the block records
// file them, while a walk of KQueueSelectAllJobs runs (partitions are not renamed during
// it); Len 0 outside a walk or for a name that the records' key would have to cut.
//
// FSTreeNone: within such a walk, the share-tree search of a job already searched does
// nothing for P (KJobFSTreeNoneFor, read once at the walk's start: nothing the walk does adds
// a tree, a loader or a log level), so it is not called.
//
// KeySerial moves whenever a walk's key text differs from the last walk's: an answer of
// __KQSelNoneRecorded saved under one serial was found under the same key text.
static struct {
  bool On = true;
  const kpar_t *P = nullptr;
  char Key[KMAX_NAME * 2] = "";
  int Len = 0;
  bool FSTreeNone = false;
  char LastKey[KMAX_NAME * 2] = "";
  unsigned long KeySerial = 1;
} __KQSelWalkKey;

// The jobs whose block records a walk found to say "not blocked" under the walk's key, with
// the job's block stamp (kjob_t::BlockInfoStamp) and the key serial then: while both are the
// same, the records and the key are as they were, and so is the answer. Most running jobs
// keep their record from one iteration to the next, and finding it again reads three records
// apart from the job's. By the job's address, one entry a slot (a job that finds another in
// its slot looks for itself, and takes the slot).
struct __kqselnone_t {
  const kjob_t *J = nullptr;
  unsigned long Stamp = 0;
  const kpar_t *P = nullptr;
  unsigned long KeySerial = 0;
};
static constexpr size_t __KQSelNoneSlots = 1024; // a power of two
static __kqselnone_t __KQSelNone[__KQSelNoneSlots];

static __kqselnone_t &__KQSelNoneSlot(const kjob_t *J)
{
  const uint64_t V = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(J)) >> 4;
  return __KQSelNone[static_cast<size_t>((V * 0x9E3779B97F4A7C15ull) >> 54) &
                     (__KQSelNoneSlots - 1)];
}

void KQueueSelectQuickRecord(bool On)
{
  __KQSelWalkKey.On = On;
}

static void __KQSelWalkKeyFor(const kpar_t *P)
{
  __KQSelWalkKey.P = P;
  __KQSelWalkKey.Len = 0;
  __KQSelWalkKey.FSTreeNone = P != nullptr && __KQSelWalkKey.On && KJobFSTreeNoneFor(P);
  if (P == nullptr || !__KQSelWalkKey.On)
    return;
  char Num[16];
  const auto R = std::to_chars(Num, Num + sizeof(Num), P->Index);
  const size_t NumLen = static_cast<size_t>(R.ptr - Num);
  const size_t NameLen = strnlen(P->Name, sizeof(__KQSelWalkKey.Key));
  if (NameLen + 1 + NumLen >= sizeof(__KQSelWalkKey.Key))
    return;
  memcpy(__KQSelWalkKey.Key, P->Name, NameLen);
  __KQSelWalkKey.Key[NameLen] = '_';
  memcpy(__KQSelWalkKey.Key + NameLen + 1, Num, NumLen);
  __KQSelWalkKey.Key[NameLen + 1 + NumLen] = '\0';
  __KQSelWalkKey.Len = static_cast<int>(NameLen + 1 + NumLen);
  if (strcmp(__KQSelWalkKey.Key, __KQSelWalkKey.LastKey) != 0) {
    memcpy(__KQSelWalkKey.LastKey, __KQSelWalkKey.Key, sizeof(__KQSelWalkKey.Key));
    __KQSelWalkKey.KeySerial++;
  }
}

// True when recording "not blocked" for J in P would change nothing and write no trace
// line: inside a walk for P, the first record filed under P's key says not blocked, with no
// text. False says nothing (KQueueRecordBlock then looks for itself).
static bool __KQSelNoneRecorded(const kjob_t *J, const kpar_t *P)
{
  if (__KQSelWalkKey.Len == 0 || __KQSelWalkKey.P != P || KLOGON(7, fSCHED))
    return false;
  __kqselnone_t &E = __KQSelNoneSlot(J);
  if (E.J == J && E.Stamp == J->BlockInfoStamp && E.Stamp != 0 && E.P == P &&
      E.KeySerial == __KQSelWalkKey.KeySerial)
    return true;
  for (const kln_t *N = J->BlockInfo; N != nullptr; N = N->Next) {
    if (N->Name == nullptr || N->NameLen != __KQSelWalkKey.Len ||
        memcmp(N->Name, __KQSelWalkKey.Key, static_cast<size_t>(__KQSelWalkKey.Len)) != 0)
      continue;
    const kjblockinfo_t *BI = static_cast<const kjblockinfo_t *>(N->Ptr);
    const bool None = BI != nullptr && BI->BlockReason == kjneNONE &&
                      (BI->BlockMsg == nullptr || BI->BlockMsg[0] == '\0');
    if (None && J->BlockInfoStamp != 0)
      E = {J, J->BlockInfoStamp, P, __KQSelWalkKey.KeySerial};
    return None;
  }
  return false;
}

// Records J's block reason in P as recording "not blocked" and then R would, without the
// step between: when P's record already says R with text T (and the global record, which
// follows the latest block of any partition, says so too), both records are left as they
// are, creation time included, and the job's cached copy is not redone. A job refused for the
// same reason every iteration then costs no new record and no copy.
static void __KQSelRecordFinal(kjob_t *J, kpar_t *P, KJobNonEType R, const char *T)
{
  const kjblockinfo_t *Old = nullptr;
  if (KJobGetBlockInfo(J, P, &Old) == FAILURE || KJobCmpBlockInfo(Old, R, T) != TRUE) {
    KQueueRecordBlock(J, P, R, T, TRUE, nullptr);
    return;
  }
  if (P->Index == 0)
    return;
  const kjblockinfo_t *G = nullptr;
  if (KJobGetBlockInfo(J, nullptr, &G) == SUCCESS && KJobCmpBlockInfo(G, R, T) == TRUE)
    return;
  // The global record says something else: the two steps as they always were.
  KQueueRecordBlock(J, P, kjneNONE, nullptr, TRUE, nullptr);
  KQueueRecordBlock(J, P, R, T, TRUE, nullptr);
}

// The "not blocked" record a selection owes a job until it finds the real reason: filed
// when the selection ends without one, replaced by the reason when there is one.
struct __kqselblock_t {
  kjob_t *J = nullptr;
  kpar_t *P = nullptr;
  bool Pending = false;
  __kqselblock_t(const __kqselblock_t &) = delete;
  __kqselblock_t &operator=(const __kqselblock_t &) = delete;
  __kqselblock_t(kjob_t *Job, kpar_t *Par, bool Owed) : J(Job), P(Par), Pending(Owed) {}
  ~__kqselblock_t()
  {
    if (Pending)
      KQueueRecordBlock(J, P, kjneNONE, nullptr, TRUE, nullptr);
  }
  void Record(KJobNonEType R, const char *T, unsigned char RecordBlock)
  {
    if (!Pending) {
      KQueueRecordBlock(J, P, R, T, RecordBlock, nullptr);
      return;
    }
    Pending = false;
    __KQSelRecordFinal(J, P, R, T);
  }
  // The text of P's record as it would read with "not blocked" filed.
  const char *Msg() const
  {
    if (!Pending)
      return KJobGetBlockMsg(J, P);
    const kjblockinfo_t *Old = nullptr;
    if (KJobGetBlockInfo(J, P, &Old) == SUCCESS && KJobCmpBlockInfo(Old, kjneNONE, nullptr) == TRUE)
      return Old->BlockMsg;
    return nullptr;
  }
};

int KQueueSelectJob(kjob_t *J, KPolicyTypeEnum PLevel, kpar_t *P, unsigned char UpdateStats,
                    unsigned char TrackIdle, unsigned char Diagnostic, unsigned char RecordBlock,
                    char *Msg)
{
  if (J == nullptr || P == nullptr)
    return FAILURE;
  kpar_t *GP = __KQSelGP();
  // Only the refusals past the state test write here; no need to clear the whole buffer for
  // every running job.
  char Text[KMAX_LINE];
  Text[0] = '\0';

  if (!(__KQSelWalkKey.FSTreeNone && __KQSelWalkKey.P == P &&
        bmisset(&J->IFlags, kjifFSTreeProcessed)))
    KJobGetFSTree(J, P, FALSE);
  if (UpdateStats == TRUE) {
    // Tested first: the mark is rarely set, and the clear is a call.
    if (bmisset(&J->SysFlags, kjfSPViolation) == TRUE)
      bmunset(&J->SysFlags, kjfSPViolation);
    KStatDirIncrementCredUsage(J);
  }
  // Without RecordBlock the record call does nothing. "Not blocked" is filed when the
  // selection ends without a reason, or replaced by the reason it finds.
  __kqselblock_t Block(J, P, RecordBlock == TRUE && !__KQSelNoneRecorded(J, P));
  unsigned char GoesNegative = FALSE;

  if (!__KQSelDependencies(J))
    return FAILURE;

  const bool AutoStart =
      J->DestinationRM != nullptr && bmisset(&J->DestinationRM->Flags, krmfAutoStart);
  if (J->State != kjsIdle && J->State != kjsSuspended && !AutoStart) {
    // Every running job of every pass comes here: the text is put together in place, and
    // only when a message or a block record takes it.
    const bool Active = (J->State == kjsStarting || J->State == kjsRunning);
    char T[KQSEL_STATE_TEXT];
    if (Msg != nullptr || !Active)
      __KQSelStateText(T, __KQSelStateName(J->State));
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (job in non-idle state '%s')\n", J->Name,
         __KQSelStateName(J->State));
    if (Msg != nullptr)
      memcpy(Msg, T, strlen(T) + 1);
    if (!Active) {
      Block.Record(kjneState, T, RecordBlock);
      if (Diagnostic != TRUE && !__KQSelKeepsSyncRsv(J))
        __KQSelRelease(J);
      return FAILURE;
    }
    if (J->EState == kjsDeferred || UpdateStats != TRUE)
      return FAILURE;
    __KQSelCountActive(J, P);
    return FAILURE;
  }

  if (J->EState != kjsIdle && J->EState != kjsSuspended) {
    std::string T;
    if (J->EState == kjsDeferred) {
      long Left = (long)J->HoldTime + KSched.DeferTime - KSched.Time;
      T = "deferred for " + std::to_string((Left == 0) ? 1 : Left) + " seconds";
    } else {
      T = std::string("non-idle expected state '") + __KQSelStateName(J->EState) + "'";
    }
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (job in non-idle expected state: '%s')\n",
         J->Name, __KQSelStateName(J->EState));
    Block.Record(kjneEState, T.c_str(), RecordBlock);
    if (Diagnostic != TRUE && J->EState != kjsStarting && J->EState != kjsRunning)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, T);
  }

  if (bmisset(&J->IFlags, kjifAMWait)) {
    const char *T = "waiting for non-blocking AM action to complete";
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (%s)\n", J->Name, T);
    Block.Record(kjneAMWait, T, RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, T);
  }

  if (P != GP && P->Index != 0 &&
      KJobCheckParAccess(J, P, FALSE, nullptr, Text) == FAILURE) {
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (job cannot access partition '%s')\n", J->Name,
         P->Name);
    Block.Record(kjnePartitionAccess, Text, RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, Text);
  }

  const bool CountsIdle = (J->State != kjsSuspended);

  if (J->Array != nullptr) {
    snprintf(Text, sizeof(Text), "INFO:     array job %.*s not considered for normal scheduling\n",
             KMAX_NAME, J->Name);
    KLOG(7, fSCHED, klTRACE1, "%s", Text);
    return __KQSelRefuse(Msg, Text);
  }

  if (KSched.ShowMigratedJobsAsIdle != TRUE) {
    const bool FromLocal = J->SubmitRM == nullptr || J->SubmitRM->Type != krmtKuvo;
    if (FromLocal && AutoStart && J->DestinationRM->Type == krmtKuvo) {
      snprintf(Text, sizeof(Text), "INFO:     job %.*s was migrated to a remote peer\n",
               KMAX_NAME, J->Name);
      KLOG(7, fSCHED, klTRACE1, "%s", Text);
      return __KQSelRefuse(Msg, Text);
    }
    if (bmisset(&J->Flags, kjfClusterLock) && bmisset(&J->Flags, kjfNoRMStart)) {
      snprintf(Text, sizeof(Text), "INFO:     job %.*s is being scheduled by another system\n",
               KMAX_NAME, J->Name);
      KLOG(7, fSCHED, klTRACE1, "%s", Text);
      return __KQSelRefuse(Msg, Text);
    }
  }

  if (!bmisclear(&J->Hold)) {
    std::string Names;
    bmtostring(&J->Hold, KHoldType, Names, ",", "N/A");
    const std::string T = "job hold active - " + Names;
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (hold on job)\n", J->Name);
    if (RecordBlock == TRUE && Block.Msg() != nullptr)
      Block.Record(kjneHold, T.c_str(), RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, T);
  }

  kclass_t *C = J->Credential.C;
  if (C != nullptr && (C->IsDisabled == TRUE || C->FType == kqftRouting)) {
    const std::string T = std::string("class not enabled - ") + C->Name;
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (class %s not enabled)\n", J->Name, C->Name);
    Block.Record(kjneNoClass, T.c_str(), RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, T);
  }
  if (C != nullptr && __KQSelCheckClassJLimits(J, C, P->Index, Text) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "job %s rejected in class %s (%s)\n", J->Name, C->Name, Text);
    Block.Record(kjneNoClass, Text, RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, Text);
  }

  if (bmisset(&GP->Flags, kpfRejectNegPrioJobs) && J->PStartPriority != nullptr &&
      P->Index >= 0 && P->Index <= KMAX_PAR && J->PStartPriority[P->Index] < 0) {
    const std::string T = "invalid priority - " + std::to_string(J->PStartPriority[P->Index]) +
                          " on partition " + P->Name;
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (negative priority)\n", J->Name);
    Block.Record(kjnePriority, T.c_str(), RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, T);
  }

  if ((long)J->SMinTime > KSched.Time && J->InRetry != TRUE) {
    char TBuf[KMAX_NAME] = "";
    KULToTString((long)J->SMinTime - KSched.Time, TBuf);
    const std::string T = std::string("startdate in '") + TBuf + "'";
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (release time violation: %ld > %ld)\n", J->Name,
         (long)J->SMinTime, KSched.Time);
    Block.Record(kjneStartDate, T.c_str(), RecordBlock);
    if (Diagnostic != TRUE)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, T);
  }

  if (UpdateStats == TRUE && CountsIdle)
    KStat.IdleJobs++;

  if (J->TotalProcCount > GP->CRes.Procs) {
    const std::string T = "inadequate procs in system: (R:" + std::to_string(J->TotalProcCount) +
                          ", C:" + std::to_string(GP->UpRes.Procs) + ")";
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (exceeds configured procs in system: %d > %d)\n",
         J->Name, J->TotalProcCount, GP->CRes.Procs);
    Block.Record(kjneNoResource, T.c_str(), RecordBlock);
    __KQSelDeferTooLarge(J, Diagnostic, true, true, "exceeds configured partition procs");
    return __KQSelRefuse(Msg, T);
  }

  const int ConfigNodes = (C != nullptr) ? C->ConfiguredNodes : P->ConfigNodes;
  if (J->Request.NC != 0 && ConfigNodes < J->Request.NC) {
    const std::string T = "inadequate nodes in system: (R:" + std::to_string(J->Request.NC) +
                          ", C:" + std::to_string(ConfigNodes) + ")";
    KLOG(7, fSCHED, klTRACE2, "job %s rejected (exceeds configured nodes in system: %d > %d)\n",
         J->Name, J->Request.NC, ConfigNodes);
    Block.Record(kjneNoResource, T.c_str(), RecordBlock);
    __KQSelDeferTooLarge(J, Diagnostic, J->Rsv != nullptr, true,
                         "exceeds configured partition nodes");
    return __KQSelRefuse(Msg, T);
  }

  kqos_t *Q = J->Credential.Q;
  if (P->Index == 0 && (Q == nullptr || !bmisset(&Q->Flags, kqfCoAlloc))) {
    const int R = __KQSelReqWithoutPartition(J);
    if (R >= 0) {
      const std::string T = "inadequate procs in any partition for req " + std::to_string(R) +
                            ": (R:" + std::to_string(J->TotalProcCount) +
                            ", C:" + std::to_string(GP->UpRes.Procs) + ")";
      KLOG(7, fSCHED, klTRACE2,
           "job %s rejected (cannot locate %d procs for req %d in any partition)\n", J->Name,
           J->Req[R]->TaskCount * ((J->Req[R]->DRes.Procs == -1) ? 1 : J->Req[R]->DRes.Procs),
           R);
      Block.Record(kjneNoResource, T.c_str(), RecordBlock);
      __KQSelDeferTooLarge(J, Diagnostic, true, false, "req exceeds configured partition procs");
      return __KQSelRefuse(Msg, T);
    }
  }

  const kbitmap_t *Types = __KQSelLimitTypes(true, TrackIdle == TRUE && CountsIdle);
  if (KJobCheckLimits(J, PLevel, P, Types, __KQSelArrayCounter(J), &GoesNegative, Text) ==
          FAILURE &&
      !(GoesNegative == TRUE && bmisset(&KSched.Flags, kschedfPriorityPolicyBlocking))) {
    KLOG(7, fSCHED, klTRACE2, "job %s rejected, partition %s (%s)\n", J->Name, P->Name, Text);
    Block.Record(kjneIdlePolicy, Text, RecordBlock);
    if (J->Rsv != nullptr)
      __KQSelRelease(J);
    return __KQSelRefuse(Msg, Text);
  }

  // A call without statistics or idle tracking (a diagnosis) changes no statistics; with
  // idle tracking alone the eligible count is given back and only the idle usage remains.
  if (UpdateStats == TRUE || TrackIdle == TRUE) {
    KStatDirAdjustEJob(J, P, 1);
    if (UpdateStats != TRUE)
      KStat.EligibleJobs--;
  }
  if (Q != nullptr && bmisset(&Q->Flags, kqfNTR) && KSched.NTRJob == nullptr)
    KSched.NTRJob = J;
  return SUCCESS;
}

// The process-wide work list and the candidates it can hold (terminator excluded).
static kjob_t **__KQSelWork = nullptr;
static int __KQSelWorkCap = 0;

static bool __KQSelWorkList()
{
  const int Want = (KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : 0;
  if (__KQSelWork != nullptr && __KQSelWorkCap >= Want)
    return true;
  kjob_t **L = nullptr;
  if (KJobListAlloc(&L) == FALSE)
    return false;
  KJobListFree(&__KQSelWork);
  __KQSelWork = L;
  __KQSelWorkCap = Want;
  return true;
}

// Starts loading the parts of job J that a selection of it reads, for a job a few places
// ahead in the walk: with hundreds of jobs the records are out of the nearer caches from one
// pass to the next. Only addresses are formed, J is not read (it may have ended since it was
// listed). Inline always: a call whose only effect is prefetching is dropped by the compiler.
__attribute__((always_inline)) static inline void __KQSelPrefetch(const kjob_t *J)
{
  // A list may hold the mark of a freed entry (1), which is not an address.
  if (reinterpret_cast<uintptr_t>(J) < alignof(kjob_t))
    return;
  __builtin_prefetch(&J->Name[0]);
  __builtin_prefetch(&J->TotalProcCount);
  __builtin_prefetch(&J->Credential);
  __builtin_prefetch(&J->DestinationRM);
  __builtin_prefetch(J->Req.Front());
  __builtin_prefetch(&J->Alloc);
  __builtin_prefetch(&J->BlockInfo);
  __builtin_prefetch(&J->BlockInfoStamp);
  __builtin_prefetch(&__KQSelNoneSlot(J));
  __builtin_prefetch(&J->DependBlockMsg);
  __builtin_prefetch(&J->RemainingTime);
  __builtin_prefetch(&J->State);
  __builtin_prefetch(&J->PStartPriority);
  __builtin_prefetch(&J->IFlags);
  __builtin_prefetch(&J->Depend);
  __builtin_prefetch(&J->FairShareTree);
  __builtin_prefetch(&J->TSets);
  __builtin_prefetch(&J->ParentVCs);
  KJobPtrIsValidPrefetch(J);
}

// How many places ahead of the job being selected the walk starts loading one.
static constexpr int __KQSelAhead = 6;

// The last hard statistics pass over the whole table: the soft pass that follows it in the
// same iteration scores the table again with only this pass's selection in between, so the
// scoring may keep the running jobs' scores (KQueuePrioritizeReuseRunning). Main thread.
static struct {
  bool Valid = false;
  int Iteration = 0;
  long Time = 0;
  const kpar_t *P = nullptr;
} __KQSelHard;

int KQueueSelectAllJobs(KPolicyTypeEnum PLevel, kpar_t *P, kjob_t **EJList, int EJListSize,
                        int *ECount, unsigned char DoPrioritize, unsigned char UpdateStats,
                        unsigned char TrackIdle, unsigned char RecordBlock,
                        unsigned char Diagnostic, char *Msg)
{
  KLOG(7, fSCHED, klTRACE1, "%s(%s,%s,EJList,%d,ECount,%d,%d,%d,%d,%d,Msg)\n", __func__,
       (PLevel >= kptDefault && PLevel < kptModeLAST) ? KPolicyMode[PLevel] : "?",
       (P != nullptr) ? P->Name : "NULL", EJListSize, DoPrioritize, UpdateStats, TrackIdle,
       RecordBlock, Diagnostic);
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (EJList == nullptr || P == nullptr || EJListSize < 1 || !__KQSelWorkList())
    return FAILURE;
  if (ECount != nullptr)
    *ECount = 0;

  const bool AllPars = (P->Index == 0 || strcmp(P->Name, "DEFAULT") == 0);
  const bool AfterHard = __KQSelHard.Valid && __KQSelHard.Iteration == KSched.Iteration &&
                         __KQSelHard.Time == KSched.Time && __KQSelHard.P == P;
  __KQSelHard.Valid = false;
  if (DoPrioritize == TRUE) {
    EJList[0] = nullptr;
    __KQSelWork[0] = nullptr;
    KQueuePrioritizeReuseRunning(AllPars && PLevel == kptSoft && AfterHard);
    KQueuePrioritizeJobs(__KQSelWork, FALSE, AllPars ? nullptr : P);
  } else {
    int N = 0;
    const int Max = (EJListSize < __KQSelWorkCap + 1) ? EJListSize : __KQSelWorkCap + 1;
    for (; N < Max && EJList[N] != nullptr; N++)
      __KQSelWork[N] = EJList[N];
    __KQSelWork[(N <= __KQSelWorkCap) ? N : __KQSelWorkCap] = nullptr;
  }

  if (UpdateStats == TRUE)
    KStatDirClearUsage(kxoNONE, TRUE, TRUE, FALSE, FALSE, FALSE);
  else if (TrackIdle == TRUE)
    KStatDirClearUsage(kxoNONE, FALSE, TRUE, FALSE, TRUE, FALSE);

  // Selected jobs fill EJList from its start; one slot stays for the terminator. Msg gets
  // the text of the last job refused: each job writes into a fresh buffer of the two, and a
  // refusal keeps its buffer, so the text is copied once at the end rather than per job.
  int Count = 0;
  char LMsgs[2][KMAX_LINE];
  LMsgs[0][0] = LMsgs[1][0] = '\0';
  int Cur = 0, Refused = -1;
  // Nothing the walk does writes a limit: the limit checks may remember which limit sets
  // hold none.
  const KJobLimitScope LimitScope;
  __KQSelWalkKeyFor(P);
  // The list's length, so that only its own entries are loaded ahead.
  int Listed = 0;
  while (Listed <= __KQSelWorkCap && __KQSelWork[Listed] != nullptr)
    Listed++;
  for (int I = 0; I < __KQSelAhead && I < Listed; I++)
    __KQSelPrefetch(__KQSelWork[I]);
  for (int I = 0; I <= __KQSelWorkCap && __KQSelWork[I] != nullptr; I++) {
    kjob_t *J = __KQSelWork[I];
    if (I + __KQSelAhead < Listed)
      __KQSelPrefetch(__KQSelWork[I + __KQSelAhead]);
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    // What the selection reads through J's pointers, out of the caches from one walk to the
    // next: asked for together, the loads overlap instead of following one another. J is
    // valid here, so its pointers may be read.
    KJobPrefetchOwned(J);
    // A refusal's text is read only by the caller's message and the trace line: without
    // either the job is asked for none.
    char *LMsg = LMsgs[Cur];
    LMsg[0] = '\0';
    char *JobMsg = (Msg != nullptr || KLOGON(7, fSCHED)) ? LMsg : nullptr;
    if (KQueueSelectJob(J, PLevel, P, UpdateStats, TrackIdle, Diagnostic, RecordBlock, JobMsg) ==
        SUCCESS) {
      if (Count >= EJListSize - 1) {
        KLOG(7, fSCHED, klWARNING, "eligible job list full (%d slots), job '%s' left out\n",
             EJListSize, J->Name);
        continue;
      }
      // The rank shows in the copy; within an iteration the copy waits for the pass's end.
      if (PLevel == kptHard && J->JobRank > 0)
        KJobTransitionAfterUpdate(J);
      EJList[Count++] = J;
      KLOG(7, fSCHED, klTRACE3, "Job '%s' added to master list\n", J->Name);
    } else {
      Refused = Cur;
      Cur ^= 1;
      KLOG(7, fSCHED, klTRACE3, "Job '%s' not added to master list (%s)\n", J->Name, LMsg);
    }
  }
  __KQSelWalkKeyFor(nullptr);
  if (Msg != nullptr && Refused >= 0)
    KUStrCpy(Msg, LMsgs[Refused], KMAX_LINE);
  EJList[Count] = nullptr;
  if (ECount != nullptr)
    *ECount = Count;
  KLOG(7, fSCHED, klTRACE1, "jobs selected:\n");
  for (int I = 0; I < Count; I++)
    KLOG(7, fSCHED, klTRACE1, "[%d: %s]\n", I, EJList[I]->Name);
  if (DoPrioritize == TRUE && AllPars && PLevel == kptHard && UpdateStats == TRUE)
    __KQSelHard = {true, KSched.Iteration, KSched.Time, P};
  return SUCCESS;
}
