// Throttled job lists of the scheduling cycle (include/KQueueJobs.h).
#include "KQueueJobs.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "KFSDir.h"
#include "KJob.h"
#include "KJobBlock.h"
#include "KJobClass.h"
#include "KJobDependCheck.h"
#include "KJobDiagnose.h"
#include "KJobLimit.h"
#include "KJobPE.h"
#include "KJobParCheck.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMB.h"
#include "KParAccess.h"
#include "KReqConst.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KMessages.h"

#define KQUEUEJOBS_NO_BOUND 2140000000L // walltime and start time without a bound

static constexpr kqueueselcalls_t __KQueueJobsDefaults{
    KJobCheckDependency, KJobCheckClassJLimits, KJobCheckPolicies,         KRsvDirJobReleaseRsv,
    KFSDirTreeCheckCap,  KFSDirCheckCap,        KLocalCheckFairnessPolicy, KJobDiagnoseEligibility};

static kqueueselcalls_t __KQueueJobsCalls = __KQueueJobsDefaults; // main thread

// Set while a selection walk checks a job's policies: the walk reads the check's text only
// when the check fails, so a passing job's line is written only when the log takes it.
static thread_local bool __KQueueJobsQuietPass = false;

namespace {

// The per-job state of one selection walk.
struct KQueueJobsWalk {
  kpar_t *P = nullptr;        // the selection partition (block records go here)
  int *FR = nullptr;          // rejection counters, karLAST entries
  bool FullWindow = false;    // every node and no time bound
  unsigned char RecordBlock = FALSE;
  unsigned char ModifyJob = FALSE;
};

std::string KQueueJobsF(const char *Format, ...) __attribute__((format(printf, 1, 2)));

std::string KQueueJobsF(const char *Format, ...)
{
  char Buf[KMAX_LINE];
  va_list Args;
  va_start(Args, Format);
  int N = vsnprintf(Buf, sizeof(Buf), Format, Args);
  va_end(Args);
  if (N < 0)
    return std::string();
  if (N < (int)sizeof(Buf))
    return std::string(Buf, (size_t)N);
  std::string Out((size_t)N + 1, '\0');
  va_start(Args, Format);
  vsnprintf(Out.data(), Out.size(), Format, Args);
  va_end(Args);
  Out.resize((size_t)N);
  return Out;
}

const char *KQueueJobsStateName(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST) ? KJobState[S] : "?";
}

// Releases J's reservations when the job holds one and the walk may change jobs.
void KQueueJobsRelease(const KQueueJobsWalk &W, kjob_t *J, bool NeedFullWindow)
{
  if (NeedFullWindow && !W.FullWindow)
    return;
  if (J->Rsv == nullptr || W.ModifyJob != TRUE)
    return;
  __KQueueJobsCalls.ReleaseRsv(J, TRUE, TRUE);
}

// Releases J's reservations, then places a defer hold with Reason and Msg unless the job is
// held already (when OnlyUnheld).
void KQueueJobsDefer(kjob_t *J, KHoldReasonEnum Reason, const char *Msg, bool OnlyUnheld)
{
  if (OnlyUnheld && !bmisclear(&J->Hold))
    return;
  KJobSetHold(J, khDefer, KSched.DeferTime, Reason, Msg);
}

// The dependency check before the walk's other checks: TRUE (and *D, Value filled) when a
// dependency blocks J. The job's dependency block fields follow the result.
bool KQueueJobsDependency(kjob_t *J, KDependEnum *D, std::string &Value)
{
  *D = kdNONE;
  Value.clear();
  if (bmisset(&J->IFlags, kjifReqTimeLock))
    return false;
  // The server's own check reports none for a job without a dependency, and does nothing
  // else: only a block message left from before is cleared.
  if (J->Depend != nullptr ||
      __KQueueJobsCalls.CheckDependency != __KQueueJobsDefaults.CheckDependency)
    __KQueueJobsCalls.CheckDependency(J, D, FALSE, nullptr, &Value);
  const bool SyncSlave = (*D == kdJobSyncSlave && J->Depend != nullptr &&
                          J->Depend->Type == kdJobSyncMaster);
  if (*D != kdNONE && !SyncSlave) {
    KJobSetDependBlock(J, *D, Value.c_str());
    return true;
  }
  if (J->DependBlockMsg != nullptr)
    KJobSetDependBlock(J, kdNONE, nullptr);
  *D = kdNONE;
  return false;
}

} // namespace

// -- the selection steps of one job; each returns true when the job is rejected

namespace {

struct KQueueJobsJob {
  kjob_t *J = nullptr;
  kpar_t *E = nullptr;                  // the partition the job is checked against
  bool SinglePar = false;               // allowed in exactly one partition
  int PC = 0;                           // processors
  unsigned char BlockAlreadyRecorded = FALSE;
};

void KQueueJobsBlock(const KQueueJobsWalk &W, KQueueJobsJob &X, KJobNonEType R,
                     const std::string &Text)
{
  KQueueRecordBlock(X.J, W.P, R, Text.c_str(), W.RecordBlock, &X.BlockAlreadyRecorded);
}

// KQueueJobsBlock with the text Text() makes: the text is made only when the record is taken
// (a walk without RecordBlock, or a job already recorded in it, takes none), so a walk that
// refuses many jobs formats nothing it drops.
template <typename F>
void KQueueJobsBlockWith(const KQueueJobsWalk &W, KQueueJobsJob &X, KJobNonEType R, F &&Text)
{
  if (W.RecordBlock != TRUE || X.BlockAlreadyRecorded == TRUE)
    return;
  KQueueJobsBlock(W, X, R, Text());
}

void KQueueJobsCount(const KQueueJobsWalk &W, KAllocRejEnum R)
{
  W.FR[R]++;
}

// Partition access and spanning.
bool KQueueJobsParRejects(const KQueueJobsWalk &W, KQueueJobsJob &X, int MaxNC)
{
  kjob_t *J = X.J;
  kpar_t *E = X.E;
  const bool CoAlloc = bmisset(&J->Flags, kjfCoAlloc);
  if (E->Index == 0 && !CoAlloc) {
    KQueueJobsCount(W, karPartition);
    KQueueJobsBlock(W, X, kjnePartitionAccess, "cannot span partitions");
    return true;
  }
  if (E->Index != 0 && CoAlloc) {
    KLOG(3, fSCHED, klTRACE1, "spanning job %s not considered for partition scheduling\n",
         J->Name);
    KQueueJobsCount(W, karPartition);
    KQueueJobsBlockWith(W, X, kjnePartitionAccess, [&] {
      return KQueueJobsF("spanning job cannot access partition %s", E->Name);
    });
    return true;
  }
  bool Refused = false;
  if (!bmisset(&J->PAL, (unsigned)E->Index) && (E->Index != 0 || MaxNC != KSched.M[kxoNode]))
    Refused = true;
  else if (E != KSched.GP && KJobCheckParAccess(J, E, FALSE, nullptr, nullptr) == FAILURE)
    Refused = true;
  if (!Refused)
    return false;
  char PALText[KMAX_LINE] = "";
  KLOG(7, fSCHED, klTRACE3, "job %s not considered for partition %s (allowed %s)\n", J->Name,
       E->Name, KPALToString(&J->PAL, nullptr, PALText));
  KQueueJobsCount(W, karPartition);
  KQueueJobsBlockWith(W, X, kjnePartitionAccess,
                      [&] { return KQueueJobsF("cannot access partition %s", E->Name); });
  return true;
}

// State, expected state and holds.
bool KQueueJobsStateRejects(const KQueueJobsWalk &W, KQueueJobsJob &X)
{
  kjob_t *J = X.J;
  if (J->State != kjsIdle && J->State != kjsSuspended) {
    KLOG(7, fSCHED, klTRACE3, "job %s rejected (job in non-idle state '%s')\n", J->Name,
         KQueueJobsStateName(J->State));
    KQueueJobsCount(W, karState);
    if (J->State != kjsStarting && J->State != kjsRunning)
      KQueueJobsRelease(W, J, true);
    if (J->State != kjsStarting && J->State != kjsRunning && J->State != kjsRemoved &&
        J->State != kjsCompleted && J->State != kjsVacated)
      KQueueJobsBlockWith(W, X, kjneState, [&] {
        return KQueueJobsF("non-idle state '%s'", KQueueJobsStateName(J->State));
      });
    return true;
  }
  if (J->EState != kjsIdle && J->EState != kjsSuspended) {
    KLOG(7, fSCHED, klTRACE3, "job %s rejected (job in non-idle expected state: '%s')\n",
         J->Name, KQueueJobsStateName(J->EState));
    KQueueJobsCount(W, karEState);
    if (J->EState != kjsStarting && J->EState != kjsRunning)
      KQueueJobsRelease(W, J, true);
    std::string Text;
    if (J->EState == kjsDeferred) {
      long Left = (long)J->HoldTime + KSched.DeferTime - KSched.Time;
      Text = KQueueJobsF("deferred for %ld seconds", (Left == 0) ? 1L : Left);
    } else {
      Text = KQueueJobsF("non-idle expected state '%s'", KQueueJobsStateName(J->EState));
    }
    KQueueJobsBlock(W, X, kjneEState, Text);
    return true;
  }
  if (!bmisclear(&J->Hold)) {
    std::string Names;
    bmtostring(&J->Hold, KHoldType, Names, ",", "N/A");
    if (Names.empty())
      Names = "N/A";
    const std::string Text = "job hold active - " + Names;
    KLOG(7, fSCHED, klTRACE3, "job %s rejected (%s)\n", J->Name, Text.c_str());
    KQueueJobsCount(W, karHold);
    if (X.E->Index == 0 && J->Rsv != nullptr && W.ModifyJob == TRUE)
      __KQueueJobsCalls.ReleaseRsv(J, TRUE, TRUE);
    KQueueJobsBlock(W, X, kjneHold, Text);
    return true;
  }
  return false;
}

// Partition size, class limits and feature generic resources.
bool KQueueJobsSizeRejects(const KQueueJobsWalk &W, KQueueJobsJob &X)
{
  kjob_t *J = X.J;
  kpar_t *E = X.E;
  if (E->CRes.Procs < X.PC) {
    KLOG(7, fSCHED, klTRACE3,
         "job %s rejected in partition %s (exceeds configured procs: %d > %d)\n", J->Name,
         E->Name, X.PC, E->CRes.Procs);
    KQueueJobsCount(W, karNodeCount);
    KQueueJobsBlockWith(W, X, kjneNoResource, [&] {
      return KQueueJobsF("inadequate procs in partition: (R:%d, C:%d)", X.PC, E->CRes.Procs);
    });
    if (E->Index == 0 && W.ModifyJob == TRUE) {
      __KQueueJobsCalls.ReleaseRsv(J, TRUE, TRUE);
      KQueueJobsDefer(J, khrNoResources, "exceeds partition configured procs", false);
    }
    return true;
  }
  kclass_t *C = J->Credential.C;
  if (C != nullptr) {
    char Text[KMAX_LINE] = "";
    const int X2 = (KSched.PerPartitionScheduling == TRUE) ? W.P->Index : 0;
    if (__KQueueJobsCalls.CheckClassJLimits(J, C, FALSE, X2, Text, (int)sizeof(Text)) ==
        FAILURE) {
      KLOG(7, fSCHED, klTRACE3, "job %s rejected in class %s (%s)\n", J->Name, C->Name, Text);
      KQueueJobsBlock(W, X, kjneNoClass, Text);
      KQueueJobsCount(W, karClass);
      return true;
    }
  }
  if (!bmisclear(&J->ReqFeatureGResBM)) {
    for (size_t I = 1; I < KFeatures.size(); I++) {
      if (!bmisset(&J->ReqFeatureGResBM, (unsigned)I) ||
          bmisset(&KSched.FeatureGRes, (unsigned)I))
        continue;
      const char *FName = KFeatures[I].c_str();
      KLOG(7, fSCHED, klTRACE3,
           "job %s not considered for scheduling (requested feature gres '%s' is off)\n",
           J->Name, FName);
      KQueueJobsCount(W, karGRes);
      char Text[KMAX_LINE];
      KUStrCpy(Text, KQueueJobsF("requested feature gres '%s' is off", FName).c_str(),
               (int)sizeof(Text));
      KQueueJobsBlock(W, X, kjnePartitionAccess, Text);
      return true;
    }
  }
  return false;
}

// The window, class and operating system.
bool KQueueJobsWindowRejects(const KQueueJobsWalk &W, KQueueJobsJob &X, int MaxPC,
                             unsigned long MaxWCLimit)
{
  kjob_t *J = X.J;
  kpar_t *E = X.E;
  if (X.PC > MaxPC) {
    KLOG(7, fSCHED, klTRACE3, "job %s rejected in partition %s (exceeds window size: %d > %d)\n",
         J->Name, E->Name, X.PC, MaxPC);
    if (MaxPC == KSched.JobMaxTaskCount) {
      KLOGEVENT(KWM_JOB_REJECTED_PARTITION, J->Name, X.PC, E->Name);
      if (KSched.OFOID[kxoxTasksPerJob] == nullptr)
        KUStrDup(&KSched.OFOID[kxoxTasksPerJob], J->Name);
      if (W.ModifyJob == TRUE)
        KQueueJobsDefer(J, khrSystemLimits, "exceeds scheduler JOBMAXTASKCOUNT", false);
    }
    KQueueJobsCount(W, karNodeCount);
    KQueueJobsBlockWith(W, X, kjneNoResource, [&] {
      return KQueueJobsF("inadequate procs in system: (R:%d, C:%d)", X.PC, E->CRes.Procs);
    });
    return true;
  }
  const long WC = J->SpecWCLimit[0];
  if (WC > 0 && (unsigned long)WC > MaxWCLimit) {
    KLOG(7, fSCHED, klTRACE3, "job %s rejected in partition %s (exceeds window time: %ld > %ld)\n",
         J->Name, E->Name, WC, (long)MaxWCLimit);
    KQueueJobsCount(W, karTime);
    KQueueJobsBlockWith(W, X, kjneNoTime, [&] {
      return KQueueJobsF("inadequate time in system: (R:%ld, C:%ld)", WC, (long)MaxWCLimit);
    });
    return true;
  }
  if (bmisset(&J->Flags, kjfNoResources))
    return false;
  kclass_t *C = J->Credential.C;
  if (C != nullptr && !bmisset(&E->Classes, (unsigned)C->Index)) {
    // A class no resource manager has reported is not served anywhere yet: nothing to say.
    if (bmisset(&C->Flags, 1))
      return true;
    KLOG(7, fSCHED, klTRACE3, "job %s rejected, partition %s (class not supported '%s')\n",
         J->Name, E->Name, C->Name);
    KQueueJobsCount(W, karClass);
    KQueueJobsBlockWith(W, X, kjneNoClass,
                        [&] { return KQueueJobsF("required class not available - %s", C->Name); });
    if (E->Index == 0 && W.ModifyJob == TRUE) {
      __KQueueJobsCalls.ReleaseRsv(J, TRUE, TRUE);
      if (KSched.NoJobHoldNoResources != TRUE)
        KQueueJobsDefer(J, khrSystemLimits, "required class not found", true);
    }
    return true;
  }
  // The partition's requirement first: most have none, and the job's requirement record,
  // out of the caches from one walk to the next, is then not read for it.
  const int OS = (E->ReqOS != 0 && J->Req[0] != nullptr) ? J->Req[0]->Opsys : 0;
  if (E->ReqOS != 0 && OS != 0 && E->ReqOS != OS) {
    const char *OSName =
        (OS > 0 && OS < KMAX_ATTR && KAList[keOpsys][OS][0] != '\0') ? KAList[keOpsys][OS] : "";
    KLOG(7, fSCHED, klTRACE3, "job %s rejected, partition %s (OS not supported %s)\n", J->Name,
         E->Name, OSName);
    KQueueJobsCount(W, karOpsys);
    KQueueJobsBlockWith(W, X, kjneNoResource,
                        [&] { return KQueueJobsF("required OS not available - %s", OSName); });
    if (E->Index == 0 && W.ModifyJob == TRUE) {
      __KQueueJobsCalls.ReleaseRsv(J, TRUE, TRUE);
      KQueueJobsDefer(J, khrSystemLimits, "required OS not found", true);
    }
    return true;
  }
  return false;
}

// Fairshare caps: only when fairshare is in use.
bool KQueueJobsFSRejects(const KQueueJobsWalk &W, KQueueJobsJob &X)
{
  if (KPar[0].FSC.FSPolicy == kfspNONE)
    return false;
  kjob_t *J = X.J;
  kpar_t *E = X.E;
  std::string Text;
  if (E->FSC.ShareTree != nullptr) {
    char Msg[KMAX_LINE] = "";
    if (__KQueueJobsCalls.TreeCheckCap(E->FSC.ShareTree, J, E, Msg) == SUCCESS)
      return false;
    KLOG(5, fSCHED, klTRACE2, "%s\n", Msg);
    KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    Text = KQueueJobsF("blocked by fairshare cap (%s)", Msg);
  } else {
    KXMLOTypeEnum OIndex = kxoNONE;
    if (__KQueueJobsCalls.CheckCap(nullptr, J, E, &OIndex) == SUCCESS)
      return false;
    KLOG(7, fSCHED, klTRACE3, "job '%s' exceeds %s FS cap\n", J->Name,
         (OIndex > 0 && OIndex < kxoLAST) ? KXO[OIndex] : "NONE");
    Text = "blocked by fairshare cap";
  }
  KQueueJobsCount(W, karFairShare);
  KQueueJobsBlock(W, X, kjneFairShare, Text);
  // The cap holds until usage decays: a reservation made for the job would only idle.
  if (KJobGetBlockReason(J, W.P) == kjneFairShare)
    __KQueueJobsCalls.ReleaseRsv(J, TRUE, TRUE);
  return true;
}

// Starts loading the parts of job J that the walk below reads, for a job a few places ahead:
// with a deep queue the records are out of the nearer caches from one walk to the next. Only
// addresses are formed (J may have ended since it was listed); inline, or the compiler drops it.
__attribute__((always_inline)) inline void KQueueJobsPrefetch(const kjob_t *J)
{
  // A list may hold the mark of a freed entry (1), which is not an address.
  if (reinterpret_cast<uintptr_t>(J) < alignof(kjob_t))
    return;
  __builtin_prefetch(&J->Name[0]);
  __builtin_prefetch(&J->TotalProcCount);
  __builtin_prefetch(&J->Credential);
  __builtin_prefetch(&J->Depend);
  __builtin_prefetch(&J->IFlags);
  __builtin_prefetch(&J->Flags);
  __builtin_prefetch(&J->State);
  __builtin_prefetch(&J->PAL);
  __builtin_prefetch(&J->CurrentPAL);
  __builtin_prefetch(&J->SpecWCLimit[0]);
  __builtin_prefetch(J->Req.Front());
  __builtin_prefetch(&J->TSets);
  KJobPtrIsValidPrefetch(J);
}

// How many places ahead of the job being walked its record starts loading.
constexpr int KQueueJobsAhead = 6;

} // namespace

int KQueueSelectJobs(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int MaxNC, int MaxPC,
                     unsigned long MaxWCLimit, int OrigPIndex, int *FRCount,
                     unsigned char DstQIsMUIQ, unsigned char UpdateStats,
                     unsigned char RecordBlock, unsigned char ModifyJob,
                     unsigned char SingleParCheck)
{
  KLOG(3, fSCHED, klTRACE1, "KQueueSelectJobs(SrcQ,DstQ,%d,%d,%d,%ld,%s,FRCount,%d,%d,%d,%d)\n",
       (int)PLevel, MaxNC, MaxPC, (long)MaxWCLimit,
       (OrigPIndex == -1) ? "EVERY" : KPar[(OrigPIndex < 0) ? 0 : OrigPIndex].Name,
       (int)DstQIsMUIQ, (int)UpdateStats, (int)RecordBlock, (int)ModifyJob);
  if (OrigPIndex < -1)
    OrigPIndex = 0;
  if (OrigPIndex >= KMAX_PAR) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    OrigPIndex = 0;
  }
  int LocalFR[karLAST];
  int *FR = (FRCount != nullptr) ? FRCount : LocalFR;
  for (int I = 0; I < karLAST; I++)
    FR[I] = 0;
  if (SrcQ == nullptr || DstQ == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FALSE;
  }
  DstQ[0] = nullptr;
  if (SrcQ[0] == nullptr) {
    KLOG(5, fSCHED, klTRACE2, "idle job queue is empty on iteration %d\n", KSched.Iteration);
    return FALSE;
  }

  KQueueJobsWalk W;
  W.P = &KPar[(OrigPIndex < 0) ? 0 : OrigPIndex];
  W.FR = FR;
  W.FullWindow = (MaxNC == KSched.M[kxoNode] && MaxWCLimit == (unsigned long)KQUEUEJOBS_NO_BOUND);
  W.RecordBlock = RecordBlock;
  W.ModifyJob = ModifyJob;

  if (UpdateStats == TRUE)
    KStat.IdleJobs = 0;
  __KQueueJobsCalls.LocalFairness(nullptr, KSched.Time, nullptr);
  kbitmap_t PTypes;
  bmset(&PTypes, klActive);

  // Nothing the walk does writes a limit, a default, an override or a pairing table: the
  // limit checks may remember which limit sets hold none (as the table's selection does).
  const KJobLimitScope LimitScope;
  // A full destination stops the walk: the list never holds more than the job table.
  const int Room = (KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : 0x7fffffff;
  int Selected = 0;
  int Examined = 0;
  std::string DValue; // the dependency check's text for the job at hand
  // Loaded ahead only within the list: its end is found as the walk reaches it.
  bool AheadEnd = false;
  for (int I = 0; I < KQueueJobsAhead && !AheadEnd; I++) {
    if (SrcQ[I] == nullptr)
      AheadEnd = true;
    else
      KQueueJobsPrefetch(SrcQ[I]);
  }
  for (int Q = 0; SrcQ[Q] != nullptr; Q++) {
    kjob_t *J = SrcQ[Q];
    if (!AheadEnd) {
      if (SrcQ[Q + KQueueJobsAhead] == nullptr)
        AheadEnd = true;
      else
        KQueueJobsPrefetch(SrcQ[Q + KQueueJobsAhead]);
    }
    Examined++;
    if (KJobPtrIsValid(J) != TRUE) {
      KLOG(3, fSCHED, klTRACE1, "queue job[%d] has been removed\n", Q);
      FR[karCorruption]++;
      continue;
    }
    // What the steps below read through J's pointers, out of the caches from one walk to the
    // next: asked for together, the loads overlap instead of following one another. J is
    // valid, so its pointers may be read.
    KJobPrefetchOwned(J);
    KQueueJobsJob X;
    X.J = J;
    X.E = W.P;
    unsigned char GoesNegative = FALSE;

    KDependEnum D = kdNONE;
    // DValue is the walk's, emptied by the check for each job: no string made per job.
    const bool DependBlocks = KQueueJobsDependency(J, &D, DValue);

    if (bmisset(&J->IFlags, kjifWasCanceled)) {
      KLOG(7, fSCHED, klTRACE3, "job '%s' not scheduled, was canceled\n", J->Name);
      continue;
    }
    if (bmisset(&J->IFlags, kjifAMWait)) {
      KLOG(7, fSCHED, klTRACE3,
           "job '%s' not scheduled: waiting for non-blocking AM action to complete\n", J->Name);
      continue;
    }
    if (J->Credential.U != nullptr && J->Credential.U->OID == 0 &&
        !bmisset(&J->Flags, kjfSystemJob) && KSched.AllowRootJobs != TRUE) {
      FR[karUser]++;
      continue;
    }
    if (UpdateStats == TRUE && J->State == kjsIdle)
      KStat.IdleJobs++;
    X.PC = J->TotalProcCount;
    // The processor equivalent is worked out for the trace lines alone (its own at level 5).
    if (KLOGON(5, fSCHED)) {
      double PE = 0.0;
      KJobGetPE(J, nullptr, W.P, &PE);
      KLOG(7, fSCHED, klTRACE3, "job %s: %d procs, PE %.2f\n", J->Name, X.PC, PE);
    }

    if (SingleParCheck == TRUE && OrigPIndex == -1 && !bmisclear(&J->PAL) &&
        !bmissetall(&J->PAL, KMAX_PAR)) {
      int Lowest = -1;
      int Count = 0;
      for (int B = 0; B < KMAX_PAR; B++)
        if (bmisset(&J->PAL, (unsigned)B)) {
          if (Lowest < 0)
            Lowest = B;
          Count++;
        }
      if (Count == 1) {
        X.E = &KPar[Lowest];
        X.SinglePar = true;
      }
    }
    if ((OrigPIndex != -1 || X.SinglePar) && KQueueJobsParRejects(W, X, MaxNC))
      continue;
    if (KQueueJobsStateRejects(W, X) || KQueueJobsSizeRejects(W, X))
      continue;
    if (KQueueJobsWindowRejects(W, X, MaxPC, MaxWCLimit))
      continue;
    if (DependBlocks) {
      const char *DName = (D > kdNONE && D < kdLAST) ? KDependType[D] : "?";
      KLOG(7, fSCHED, klTRACE3, "job %s rejected (dependent on job '%s' %s)\n", J->Name,
           DValue.c_str(), DName);
      FR[karDependency]++;
      KQueueJobsRelease(W, J, true);
      KQueueJobsBlockWith(W, X, kjneDependency, [&] {
        return KQueueJobsF("dependent on job '%s' %s", DValue.c_str(), DName);
      });
      continue;
    }
    // Only the text's start is cleared: a check writes a whole string or nothing.
    char PText[KMAX_LINE];
    PText[0] = '\0';
    KPolicyRejectionEnum PReason = kprNONE;
    __KQueueJobsQuietPass = true;
    const int PolicyRC = __KQueueJobsCalls.CheckPolicies(J, PLevel, &PTypes, X.E, &PReason,
                                                         &GoesNegative, PText, KQUEUEJOBS_NO_BOUND);
    __KQueueJobsQuietPass = false;
    if (PolicyRC == FAILURE &&
        !(GoesNegative == TRUE && bmisset(&KSched.Flags, kschedfPriorityPolicyBlocking))) {
      KLOG(7, fSCHED, klTRACE3, "job %s rejected, partition %s (%s)\n", J->Name, X.E->Name,
           (PReason == kprMaxJobPerUserPolicy) ? "MaxJobPerUserPolicy" : "NONE");
      FR[karPolicy]++;
      KQueueJobsBlock(W, X, kjneActivePolicy, PText);
      KQueueJobsRelease(W, J, true);
      continue;
    }
    if (J->Credential.U != nullptr)
      J->Credential.U->MTime = KSched.Time;
    if (J->Credential.G != nullptr)
      J->Credential.G->MTime = KSched.Time;
    if (J->Credential.A != nullptr)
      J->Credential.A->MTime = KSched.Time;
    if (KQueueJobsFSRejects(W, X))
      continue;
    if (__KQueueJobsCalls.LocalFairness(J, KSched.Time, nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE3, "job %s rejected, partition %s (violates local fairness policy)\n",
           J->Name, X.E->Name);
      FR[karPolicy]++;
      KQueueJobsBlock(W, X, kjneLocalPolicy, "blocked by local policy");
      continue;
    }

    KLOG(5, fSCHED, klTRACE2, "job %s added to queue at slot %d\n", J->Name, Selected);
    if (OrigPIndex == -1) {
      // Cleared in place: the partition walk that follows sets a bit again, and would take
      // new storage every iteration if this let it go. Every reader sees the same empty set.
      if (J->CurrentPAL.BM != nullptr)
        memset(J->CurrentPAL.BM, 0, J->CurrentPAL.Size);
    } else {
      bmset(&J->CurrentPAL, (unsigned)X.E->Index);
      if (KSched.SharedPtIndex > 0)
        bmset(&J->CurrentPAL, (unsigned)KSched.SharedPtIndex);
    }
    DstQ[Selected++] = J;
    if (DstQIsMUIQ == TRUE)
      bmset(&J->IFlags, kjifUIQ);
    if (Selected >= Room)
      break;
  }
  DstQ[Selected] = nullptr;

  KLOGEVENT(KWM_JOBS_SELECTED_IN_PARTITION, W.P->Name, Selected, Examined);
  if (KLOGON(2, fSCHED)) {
    std::string Counts;
    for (int I = 0; I < karLAST; I++)
      if (FR[I] > 0)
        Counts += KQueueJobsF("[%s: %d]", KAllocRejType[I], FR[I]);
    if (!Counts.empty())
      KLOG(5, fSCHED, klTRACE2, "%s\n", Counts.c_str());
  }
  return (Selected > 0) ? TRUE : FALSE;
}

int KJobCheckPolicies(const kjob_t *J, KPolicyTypeEnum PLevel, const kbitmap_t *PTypeBM,
                      const kpar_t *P, KPolicyRejectionEnum *RIndex, unsigned char *GoesNegative,
                      char *Buffer, long StartTime)
{
  KLOG(5, fSCHED, klTRACE2, "KJobCheckPolicies(%s,%d,PTypeBM,%s,RIndex,GoesNegative,Buffer,%ld)\n",
       (J != nullptr) ? J->Name : "NULL", (int)PLevel, (P != nullptr) ? P->Name : "NULL",
       StartTime);
  if (J == nullptr || P == nullptr)
    return FAILURE;
  // The caller's types as they are unless they must be narrowed: no copy for each job, nor
  // for an eligible job when the caller's types hold none of the kinds it loses.
  kbitmap_t Types;
  const kbitmap_t *Use = &Types;
  const bool Eligible = bmisset(&J->IFlags, kjifIsEligible);
  if (PTypeBM != nullptr) {
    if (Eligible && (bmisset(PTypeBM, klIdle) || bmisset(PTypeBM, klSystem)))
      bmcopy(&Types, PTypeBM);
    else
      Use = PTypeBM;
  } else {
    bmset(&Types, klActive);
    bmset(&Types, klIdle);
    bmset(&Types, klSystem);
  }
  if (Eligible && Use == &Types) {
    bmunset(&Types, klIdle);
    bmunset(&Types, klSystem);
  }
  long *Remaining = (J->Array != nullptr) ? &J->Array->PLimit : nullptr;
  if (KJobCheckLimits(J, PLevel, P, Use, Remaining, GoesNegative, Buffer) == FAILURE) {
    if (RIndex != nullptr)
      *RIndex = kprMaxJobPerUserPolicy;
    return FAILURE;
  }
  if (Buffer != nullptr && (!__KQueueJobsQuietPass || KLOGON(3, fSCHED))) {
    // Every job that passes writes this line: its words are copied in, not formatted.
    const char *Parts[] = {"job ", J->Name, " passes all policies in partition ", P->Name, "\n"};
    size_t Len = 0;
    for (const char *Part : Parts) {
      const size_t N = std::min(strlen(Part), static_cast<size_t>(KMAX_LINE - 1) - Len);
      memcpy(Buffer + Len, Part, N);
      Len += N;
    }
    Buffer[Len] = '\0';
    KLOG(3, fSCHED, klTRACE1, "%s", Buffer);
  }
  return SUCCESS;
}

int KQueueRecordBlock(kjob_t *J, kpar_t *P, KJobNonEType JobBlockReason,
                      const char *JobBlockReasonDescription, unsigned char RecordBlock,
                      unsigned char *BlockAlreadyRecorded)
{
  if (RecordBlock != TRUE || (BlockAlreadyRecorded != nullptr && *BlockAlreadyRecorded == TRUE))
    return SUCCESS;
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSCHED, klTRACE3, "KQueueRecordBlock(%s,%s,%s,%s)\n", J->Name,
       (P != nullptr) ? P->Name : "NULL",
       (JobBlockReason >= kjneNONE && JobBlockReason < kjneLAST) ? KJobBlockReason[JobBlockReason]
                                                                  : "?",
       (JobBlockReasonDescription != nullptr) ? JobBlockReasonDescription : "");
  int RC = SUCCESS;
  const kjblockinfo_t *Old = nullptr;
  if (KJobGetBlockInfo(J, P, &Old) == FAILURE ||
      KJobCmpBlockInfo(Old, JobBlockReason, JobBlockReasonDescription) != TRUE) {
    kjblockinfo_t *BI = new (std::nothrow) kjblockinfo_t{};
    if (BI == nullptr)
      return FAILURE;
    BI->PIndex = (P != nullptr) ? P->Index : 0;
    BI->BlockReason = JobBlockReason;
    if (JobBlockReasonDescription != nullptr)
      KUStrDup(&BI->BlockMsg, JobBlockReasonDescription);
    if (KJobAddBlockInfo(J, P, BI) == FAILURE) {
      KJobBlockInfoFree(&BI);
      RC = FAILURE;
    } else if (KSched.EnableHighThroughput != TRUE) {
      KJobTransition(J, TRUE, FALSE);
    }
  }
  if (BlockAlreadyRecorded != nullptr)
    *BlockAlreadyRecorded = TRUE;
  return RC;
}

void KQueueDiagnoseEligibility()
{
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS) {
    if (J == nullptr)
      continue;
    KUFree(&J->EligibilityNotes);
    if (J->State == kjsStarting || J->State == kjsRunning)
      continue;
    kbitmap_t Flags;
    bmset(&Flags, kcmVerbose);
    std::string Text;
    __KQueueJobsCalls.DiagnoseEligibility(J, nullptr, nullptr, kptSoft, kfmHuman, &Flags,
                                          nullptr, &Text, nullptr, FALSE);
    for (char &Ch : Text)
      if (Ch == '\n')
        Ch = ' ';
    KUStrDup(&J->EligibilityNotes, Text.c_str());
  }
}

void KQueueSelectJobsSetCalls(const kqueueselcalls_t *C)
{
  __KQueueJobsCalls = __KQueueJobsDefaults;
  if (C == nullptr)
    return;
  if (C->CheckDependency != nullptr)
    __KQueueJobsCalls.CheckDependency = C->CheckDependency;
  if (C->CheckClassJLimits != nullptr)
    __KQueueJobsCalls.CheckClassJLimits = C->CheckClassJLimits;
  if (C->CheckPolicies != nullptr)
    __KQueueJobsCalls.CheckPolicies = C->CheckPolicies;
  if (C->ReleaseRsv != nullptr)
    __KQueueJobsCalls.ReleaseRsv = C->ReleaseRsv;
  if (C->TreeCheckCap != nullptr)
    __KQueueJobsCalls.TreeCheckCap = C->TreeCheckCap;
  if (C->CheckCap != nullptr)
    __KQueueJobsCalls.CheckCap = C->CheckCap;
  if (C->LocalFairness != nullptr)
    __KQueueJobsCalls.LocalFairness = C->LocalFairness;
  if (C->DiagnoseEligibility != nullptr)
    __KQueueJobsCalls.DiagnoseEligibility = C->DiagnoseEligibility;
}
