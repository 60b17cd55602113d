// Policing running jobs against wall-clock and resource-use limits
// (include/KLimitEnforce.h).
//
// Limit policing skips the resource search when no partition sets a resource policy. Every
// limit action moves KLimitActionCount, which ends the stamp of the node-copy run.
#include "KLimitEnforce.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "KGMetric.h"
#include "KJob.h"
#include "KJobCancel.h"
#include "KJobFind.h"
#include "KJobPreempt.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KNodeRsv.h"
#include "KRMDir.h"
#include "KRsvAdjust.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUIDir.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Wraps the member call as a plain function so that it fits the SendMail slot of the call table.
int KLimitMail(const kjob_t *J, const char *Subject, const char *Msg, kbool_t SendToAdmin)
{
  return J->SendMail(Subject, Msg, SendToAdmin);
}

int KLimitCheckJob(kjob_t *J, std::string &Buffer)
{
  return KUIDirCheckJob(J, Buffer, kptHard, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The initialiser is positional, so the order here must follow the members of klimitcalls_t.
// KLimitSetCalls starts from this set each time, which is how a replaced call is put back.
const klimitcalls_t KLimitDefaults{KJobCancel,          KJobPreempt,        KRMDirJobSignal,
                                   KRMDirJobCheckpoint, KRMDirJobSuspend,   KRMDirJobRequeue,
                                   KSysRegEvent,        KLimitMail,         KLimitCheckJob};
// The event, mail, signal and job actions below go through this table, so changing one entry
// reroutes it at each of its call sites.
klimitcalls_t KLimitCalls = KLimitDefaults;

// Indexed by the level number used throughout: 0 is soft, 1 is hard. The same number is the first
// index of ResourceLimitPolicy and of the action sets.
const char *KLimitLevelName[2] = {"soft", "hard"};

// System jobs whose own work must not be cut short by a wall-clock cancel.
bool KLimitIsProtectedSysJob(const kjob_t *J)
{
  // Only the cancel branch of KLimitHardWallTime asks this. Preemption and the resource limits act
  // on such jobs like on others.
  if (J->System == nullptr)
    return false;
  switch (J->System->CompletionPolicy) {
  case ksjcpDataStaging: case ksjcpOSProvision: case ksjcpOSProvision2: case ksjcpPowerOff:
  case ksjcpPowerOn: case ksjcpReset: case ksjcpVMMap: case ksjcpVMTracking:
    return true;
  default:
    return false;
  }
}

std::string KLimitState(const kjob_t *J)
{
  return KJobState[J->State];
}

// Returns a string by value. The temporary lives to the end of the calling expression, so callers
// may pass its c_str() straight to a log or format call.
std::string KLimitDuration(long Duration)
{
  char Buf[64];
  KULToTString(Duration, Buf);
  return Buf;
}

// The start time as a date: the C date text's first 19 characters, with (KULToDString) or
// without (KUSNCTime) the line feed.
std::string KLimitDate(unsigned long Time, bool WithNewline)
{
  char Buf[64] = {};
  // KUSNCTime wants the address of a signed long, hence the local copy of the unsigned time.
  const long T = static_cast<long>(Time);
  if (WithNewline)
    KULToDString(T, Buf);
  else
    KUSNCTime(&T, Buf);
  return Buf;
}

// True when the job came from or goes to a peer scheduler in a way that makes the peer the
// one to police it.
bool KLimitIsPeerJob(const kjob_t *J)
{
  // Both flags are needed here. Otherwise the job must have come in through a manager of another
  // type and go out to a krmtKuvo manager that has krmfAutoStart set.
  if (bmisset(&J->Flags, kjfNoRMStart) && bmisset(&J->Flags, kjfClusterLock))
    return true;
  return J->SubmitRM != nullptr && J->SubmitRM->Type != krmtKuvo && J->DestinationRM != nullptr &&
         J->DestinationRM->Type == krmtKuvo && bmisset(&J->DestinationRM->Flags, krmfAutoStart);
}

// The hard (*H) and soft (*S) overrun of J; a negative value disables that limit.
void KLimitOverruns(const kjob_t *J, long *H, long *S)
{
  // A job with kjfNoRMStart gets no grace. Otherwise a non-zero JobPercentOverrun, used as a plain
  // fraction, wins over the fixed values: 0.25 with a WCLimit of 3600 gives H = 900 and S = 1.
  // With fixed values, equal soft and hard settings turn the soft one off with -1, as both would
  // fall due together. S = 0 also means no soft notice, because the caller tests S > 0.
  if (bmisset(&J->Flags, kjfNoRMStart)) {
    *H = 0;
    *S = 0;
  } else if (KSched.JobPercentOverrun != 0.0) {
    *H = static_cast<long>(KSched.JobPercentOverrun * static_cast<double>(J->WCLimit));
    *S = 1;
  } else {
    *H = KSched.JobHMaxOverrun;
    *S = (KSched.JobSMaxOverrun == KSched.JobHMaxOverrun) ? -1 : KSched.JobSMaxOverrun;
  }
  // The order is the precedence: the job's user, the default user, the job's class, the default
  // class. A value on the default user therefore beats one on the job's own class.
  const kfs_t *Cred[4] = {
      (J->Credential.U != nullptr) ? &J->Credential.U->F : nullptr,
      (KSched.DefaultU != nullptr) ? &KSched.DefaultU->F : nullptr,
      (J->Credential.C != nullptr) ? &J->Credential.C->F : nullptr,
      (KSched.DefaultC != nullptr) ? &KSched.DefaultC->F : nullptr,
  };
  for (const kfs_t *F : Cred) {
    // Zero means not set and the search goes on. The first other value replaces H outright and
    // leaves S alone: H = 900 with a class Overrun of 300 and none on the users ends as 300. A
    // negative value is taken too and switches the hard limit off.
    if (F != nullptr && F->Overrun != 0) {
      *H = F->Overrun;
      break;
    }
  }
}

// The signal of a soft overrun: the job's, else its class's, else its manager's soft one.
int KLimitSoftSignal(const kjob_t *J)
{
  const char *Texts[3] = {
      J->TermSig,
      (J->Credential.C != nullptr) ? J->Credential.C->TermSig : nullptr,
      (J->DestinationRM != nullptr) ? J->DestinationRM->SoftTermSig : nullptr,
  };
  for (const char *T : Texts) {
    int Sig = 0;
    // A text that does not convert to a signal is passed over like an empty one, and the next
    // source is tried.
    if (T != nullptr && T[0] != '\0' && KUSignalFromString(T, &Sig) == SUCCESS)
      return Sig;
  }
  // With no usable text the Signal call receives 0.
  return 0;
}

// See KLimitActionCount.
unsigned long KLimitActions = 0;

void KLimitHardWallTime(kjob_t *J, long Now, long S)
{
  // Counted before anything is tried, so an attempt that fails also moves the count.
  KLimitActions++;
  // StartTime is unsigned. It is cast before the subtraction so that the difference is worked out
  // in signed arithmetic.
  const long Start = static_cast<long>(J->StartTime);
  const long Ran = Now - Start;
  const std::string State = KLimitState(J);
  KLOG(1, fSCHED, klALERT,
       "job '%s' in state '%s' has exceeded its wallclock limit (%ld+S:%ld) by %s (job will be "
       "cancelled)\n",
       J->Name, State.c_str(), J->WCLimit, J->SWallTime,
       KLimitDuration(Ran - J->WCLimit - J->SWallTime).c_str());

  // The report goes out once per run; the action below repeats every iteration.
  if (J->WCViolationReportStart != J->StartTime) {
    std::string Report = KUStringF(
        "JOBWCVIOLATION:  job '%s' in state '%s' has exceeded its wallclock limit (%ld) by %s "
        "(job will be cancelled)  job start time: %s",
        J->Name, State.c_str(), J->WCLimit, KLimitDuration(Ran - J->WCLimit).c_str(),
        KLimitDate(J->StartTime, false).c_str());
    Report += "\n\n========== Output of Checkjob ==========\n\n";
    KLimitCalls.CheckJob(J, Report);
    // The mail event goes out only when a soft limit is in force for the job; the plain event
    // below is registered in either case.
    if (S > 0)
      KLimitCalls.RegEvent(Report.c_str(), kactMail, 1);
    KLimitCalls.RegEvent(Report.c_str(), kactNONE, 1);
    // Storing the start time instead of a flag means that a job started again at another time is
    // reported again without any reset.
    J->WCViolationReportStart = J->StartTime;
  }

  char EMsg[KMAX_LINE] = {};
  // The preempt setting is tested first, so the protection of system jobs bears on the cancel
  // branch alone. A protected job over its limit is logged and reported, but not cancelled here.
  if (KSched.WCViolAction == kwcvaPreempt) {
    if (KLimitCalls.Preempt(J, nullptr, nullptr, "wallclock limit exceeded", kppNONE, TRUE,
                            nullptr, nullptr, nullptr) != TRUE)
      KLOG(1, fSCHED, klALERT, "cannot preempt job '%s' (job exceeded wallclock limit)\n",
           J->Name);
  } else if (!KLimitIsProtectedSysJob(J)) {
    KLimitCancelJob(J, "KUVO_INFO:  job exceeded wallclock limit. ", EMsg);
  }
}

// Runs once per job as long as SoftOverrunNotified stays set, since KLimitEnforceJob tests that
// flag before calling.
void KLimitSoftWallTime(kjob_t *J, long Now)
{
  KLimitActions++;
  const long Ran = Now - static_cast<long>(J->StartTime);
  std::string Report = KUStringF(
      "JOBWCVIOLATION:  job '%s' in state '%s' has exceeded its wallclock limit (%ld) by %s "
      "(soft limit notify) job start time: %s",
      J->Name, KLimitState(J).c_str(), J->WCLimit, KLimitDuration(Ran - J->WCLimit).c_str(),
      KLimitDate(J->StartTime, true).c_str());
  Report += "\n\n========== output of checkjob ==========\n\n";
  KLimitCalls.CheckJob(J, Report);
  KLimitCalls.RegEvent(Report.c_str(), kactMail, 1);

  char EMsg[KMAX_LINE] = {};
  KLimitCalls.Signal(J, KLimitSoftSignal(J), nullptr, EMsg, nullptr);
  // Set whatever the Signal call returned, so neither the mail nor the signal is repeated on the
  // next iteration.
  J->SoftOverrunNotified = TRUE;
}

// -- resource limits

// One measured type: the value V, the limit L and whether L is a lower bound.
struct klimitmeasure_t {
  // The defaults describe a measure that is not violated: 0 is not above 1. KLimitMeasure relies
  // on this for the types it does not measure.
  long V = 0;
  long L = 1;
  bool Lower = false;
};

long KLimitCPUSeconds(const kjob_t *J)
{
  // LURes->Procs counts in hundredths. The fraction is dropped for each requirement and not from
  // the total: two requirements of 250 add 2 + 2 = 4, not 5. The walk ends at the first null
  // requirement or after 32.
  long Sum = 0;
  for (int I = 0; I < 32 && J->Req[I] != nullptr; I++)
    if (J->Req[I]->LURes != nullptr)
      Sum += J->Req[I]->LURes->Procs / 100;
  return Sum;
}

long KLimitTemp(const kreq_t *RQ)
{
  const int Index = KSched.TempGMetricIndex;
  // An index of 0 or less means that no temperature metric is set up. The 0 returned stays below
  // the limit of 1, so missing data does not count as a violation.
  if (Index <= 0 || RQ->XURes == nullptr || RQ->XURes->GMetric == nullptr)
    return 0;
  // The slot count comes from KGMetric, else from KSched.M, else it is 32. The index is checked
  // against it before the slot is read.
  const int Slots = (KGMetric.Size > 0) ? KGMetric.Size
                    : (KSched.M[kxoxGMetric] > 0) ? KSched.M[kxoxGMetric] : 32;
  if (Index >= Slots || KGMetricSlot(RQ->XURes->GMetric, Index) == nullptr)
    return 0;
  const double Load = KGMetricSlot(RQ->XURes->GMetric, Index)->IntervalLoad;
  // The unset marker must not pass for a reading. The cast drops the fraction, so 1.9 becomes 1
  // and does not exceed the limit of 1.
  return (Load == KGMETRIC_UNSET) ? 0 : static_cast<long>(Load);
}

klimitmeasure_t KLimitMeasure(const kjob_t *J, KResLimitTypeEnum Type)
{
  // The caller must have made sure that Req[0] exists; KLimitEnforceJob does so before it starts
  // the search.
  const kreq_t *RQ = J->Req[0];
  // Stands in for missing usage data. All its values are zero, so the upper limits compared with
  // it are not exceeded.
  static const kcres_t None{};
  const kcres_t &U = (RQ->URes != nullptr) ? *RQ->URes : None;
  const long TC = J->Request.TC;
  klimitmeasure_t M;
  // V and L must be in the same unit. Processor use is in hundredths, so processor limits are
  // multiplied by 100: a requirement of 4 processors gives L = 400, and a use of 450 violates it.
  // The job-wide types multiply the use per task by the task count: 8 tasks at Mem 512 make 4096,
  // compared with MaxJobMem.
  switch (Type) {
  case krlJobMem: M.V = TC * U.Mem; M.L = J->MaxJobMem; break;
  case krlJobProc: M.V = TC * U.Procs; M.L = static_cast<long>(J->MaxJobProc) * 100; break;
  case krlProc: M.V = U.Procs; M.L = static_cast<long>(RQ->DRes.Procs) * 100; break;
  case krlMem: M.V = U.Mem; M.L = RQ->DRes.Mem; break;
  case krlSwap: M.V = U.Swap; M.L = RQ->DRes.Swap; break;
  case krlDisk: M.V = U.Disk; M.L = RQ->DRes.Disk; break;
  case krlWallTime: M.V = J->AWallTime; M.L = J->WCLimit; break;
  case krlCPUTime: M.V = KLimitCPUSeconds(J); M.L = J->CPULimit; break;
  case krlMinJobProc:
    // Lifetime processor-seconds against 5% of the processor-seconds the job had.
    M.V = KLimitCPUSeconds(J);
    // With AWallTime 1000 and 16 processors the bound is 0.05 * 1000 * 16 = 800, so a job that has
    // used 700 processor-seconds is in violation.
    M.L = static_cast<long>(0.05 * static_cast<double>(J->AWallTime) *
                            static_cast<double>(J->TotalProcCount));
    M.Lower = true;
    break;
  case krlTemp: M.V = KLimitTemp(RQ); M.L = 1; break;
  default: break; // none, node, generic metric: never violated
  }
  return M;
}

bool KLimitViolated(const klimitmeasure_t &M)
{
  // An upper limit of zero or less counts as not set. A lower bound needs no such test, because a
  // use of 0 is not below a bound of 0.
  return M.Lower ? (M.V < M.L) : (M.L > 0 && M.V > M.L);
}

// The first violated type of Level for J; *GP gets its governing partition. krlNONE: none.
KResLimitTypeEnum KLimitFindViolation(const kjob_t *J, kpar_t *P, int Level, kpar_t **GP,
                                      klimitmeasure_t *Out)
{
  kpar_t *Own = nullptr;
  // Index 0 or one out of range leaves Own null, and then only P's policies apply.
  const int PtIndex = J->Req[0]->PtIndex;
  if (PtIndex > 0 && PtIndex < KMAX_PAR)
    Own = &KPar[PtIndex];
  // Types are tried in enum order and the search stops at the first violation, so a job that
  // breaks several limits of a level is handled for one of them per pass.
  for (int T = krlNONE; T < krlLAST; T++) {
    kpar_t *G = P;
    // The choice is made separately for each type: the job's own partition governs where it sets a
    // policy, and P governs the rest. Multiplier, actions and times then come from that same
    // partition.
    if (Own != nullptr && Own->ResourceLimitPolicy[Level][T] != krlpNONE) {
      G = Own;
      KLOG(7, fSCHED, klTRACE3, "Checking job %s limits against partition '%s'\n", J->Name,
           Own->Name);
    }
    if (G->ResourceLimitPolicy[Level][T] == krlpNONE)
      continue;
    klimitmeasure_t M = KLimitMeasure(J, static_cast<KResLimitTypeEnum>(T));
    const double Mult = G->ResourceLimitMultiplier[T];
    // The multiplier can only raise a hard limit and only lower a soft one. For a limit of 1000, a
    // multiplier of 1.5 gives hard 1500 and soft 1000, while 0.5 gives hard 1000 and soft 500. A
    // multiplier of 0 changes nothing.
    if (Level == 1 && Mult > 1.0)
      M.L = static_cast<long>(static_cast<double>(M.L) * Mult);
    else if (Level == 0 && Mult != 0.0 && Mult < 1.0)
      M.L = static_cast<long>(static_cast<double>(M.L) * Mult);
    if (!KLimitViolated(M))
      continue;
    KLOG(3, fSCHED, klTRACE1, "job %s violates requested %s %s limit (%ld %c %ld)\n", J->Name,
         KResLimitType[T], KLimitLevelName[Level], M.V, M.Lower ? '<' : '>', M.L);
    *GP = G;
    *Out = M;
    return static_cast<KResLimitTypeEnum>(T);
  }
  return krlNONE;
}

bool KLimitHasNodes(const kjob_t *J)
{
  // A null N ends a node list, so a null in the first slot means an empty one.
  return J->NodeList.Array != nullptr && J->NodeList.Size > 0 && J->NodeList.Array[0].N != nullptr;
}

// Whether J's violation of Type blocks other work.
bool KLimitBlocksWorkload(const kjob_t *J, KResLimitTypeEnum Type, long Now)
{
  if (!KLimitHasNodes(J)) {
    KLOG(3, fSCHED, klTRACE1, "cannot evaluate nodelist for job %s\n", J->Name);
    return false;
  }
  for (int I = 0; I < J->NodeList.Size && J->NodeList.Array[I].N != nullptr; I++) {
    const knode_t *N = J->NodeList.Array[I].N;
    if (Type == krlWallTime && KNodeRangeIsExclusive(N, J, Now, KSched.MaxRMPollInterval) == TRUE)
      return true;
    // Load above the node's configured processors on a single node is enough.
    if (Type == krlJobProc && N->Load > static_cast<double>(N->CRes.Procs))
      return true;
  }
  // Types other than krlWallTime and krlJobProc always end here, so under krlpBlockedWorkloadOnly
  // they lead to no action.
  return false;
}

bool KLimitShouldAct(const kjob_t *J, const kpar_t *G, int Level, KResLimitTypeEnum Type,
                     long Now)
{
  const KResLimitPolicyEnum Policy = G->ResourceLimitPolicy[Level][Type];
  switch (Policy) {
  case krlpAlways:
    return true;
  case krlpExtendedViolation:
    // KLimitResources adds the current interval to RULVTime before it asks, so the pass being made
    // already counts towards the allowed time.
    return static_cast<long>(J->RULVTime) >= G->ResourceLimitMaxViolationTime[Level][Type];
  case krlpBlockedWorkloadOnly:
    return KLimitBlocksWorkload(J, Type, Now);
  default:
    KLOG(1, fSCHED, klALERT, "unexpected limit violation policy[%d][%d] %d\n", Level,
         static_cast<int>(Type), static_cast<int>(Policy));
    return false;
  }
}

std::string KLimitActionNames(const kbitmap_t *BM)
{
  // The names come out in enum order, which is also the order in which KLimitAct takes the
  // actions. An empty set gives an empty string.
  std::string Out;
  for (int A = krlaNONE + 1; A < krlaLAST; A++) {
    if (!bmisset(BM, A))
      continue;
    if (!Out.empty())
      Out += "+";
    Out += KPolicyAction[A];
  }
  return Out;
}

// Takes the actions of G's set for the violation M of Type on Level.
void KLimitAct(kjob_t *J, const kpar_t *G, int Level, KResLimitTypeEnum Type,
               const klimitmeasure_t &M, long Now)
{
  KLimitActions++;
  const kbitmap_t *BM = &G->ResourceLimitViolationActionBM[Level][Type];
  const std::string Actions = KLimitActionNames(BM);
  const char *LName = KLimitLevelName[Level];
  const char *TName = KResLimitType[Type];
  const char Cmp = M.Lower ? '<' : '>';
  // Once this mark is set, KLimitResources skips the level for this job, which is what stops a
  // successful action from being repeated each iteration.
  const KJobIFlagEnum Mark = (Level == 0) ? kjifRULSPActionTaken : kjifRULHPActionTaken;

  const std::string Report = KUStringF(
      "JOBRESVIOLATION:  job '%s' in state %s has exceeded %s resource %s limit (%ld > %ld) "
      "(action %s will be taken)  job start time: %s",
      J->Name, KLimitState(J).c_str(), TName, LName, M.V, M.L, Actions.c_str(),
      KLimitDate(J->StartTime, true).c_str());
  KLimitCalls.RegEvent(Report.c_str(), kactNONE, 1);

  // The result of this action set so far: a failure of an earlier action in the set keeps a
  // notification from marking the level (it is sent again next iteration).
  int RC = SUCCESS;
  char EMsg[KMAX_LINE] = {};
  const char *Why = "job violated resource utilization limits";
  const std::string CancelText = KUStringF("job %s exceeded %s usage %s limit (%ld %c %ld)",
                                              J->Name, TName, LName, M.V, Cmp, M.L);
  for (int A = krlaNONE + 1; A < krlaLAST; A++) {
    if (!bmisset(BM, A))
      continue;
    // Cleared for each action so that the log line below does not show the message of an earlier
    // one.
    EMsg[0] = '\0';
    switch (A) {
    case krlaCancel:
      if (KLimitCancelJob(J, (CancelText + ". ").c_str(), EMsg) == TRUE)
        bmset(&J->IFlags, Mark);
      break;
    case krlaCheckpoint:
      RC = KLimitCalls.Checkpoint(J, TRUE, "job violates resource utilization policies", EMsg,
                                  nullptr);
      if (RC == SUCCESS)
        bmset(&J->IFlags, Mark);
      break;
    case krlaNotify: {
      const std::string Body = KUStringF("job %s exceeded %s usage %s limit (%ld %c %ld)",
                                            J->Name, TName, LName, M.V, Cmp, M.L);
      KLimitCalls.SendMail(J, "kuvo job resource violation", Body.c_str(), TRUE);
      if (RC == SUCCESS)
        bmset(&J->IFlags, Mark);
      break;
    }
    case krlaPreempt:
      RC = (KLimitCalls.Preempt(J, nullptr, nullptr, Why, kppNONE, TRUE, nullptr, EMsg,
                                nullptr) == TRUE) ? SUCCESS : FAILURE;
      if (RC == SUCCESS)
        bmset(&J->IFlags, Mark);
      break;
    case krlaRequeue:
      // No mark is set for a requeue, here or under krlaUser, so the level stays open and a job
      // that is still over the limit is acted on again.
      RC = KLimitCalls.Requeue(J, nullptr, Why, EMsg, nullptr);
      break;
    case krlaSuspend:
      RC = KLimitCalls.Suspend(J, Why, EMsg, nullptr);
      if (RC == SUCCESS) {
        // The earliest end of the suspension is counted from the time of this walk: Now 5000 with
        // AdminMinSTime 600 gives 5600.
        J->SMinTime = static_cast<unsigned long>(Now + G->AdminMinSTime);
        KLOG(3, fSCHED, klTRACE1, "job %s smintime set to %ld (resource usage violation)\n",
             J->Name, static_cast<long>(J->SMinTime));
        bmset(&J->IFlags, Mark);
      }
      break;
    case krlaUser:
      if (bmisset(&J->IFlags, kjifWCRequeue)) {
        RC = KLimitCalls.Requeue(J, nullptr, Why, EMsg, nullptr);
      } else {
        // Goes straight to the Cancel call and not through KLimitCancelJob, so the reservation and
        // the effective end time are not touched here.
        RC = KLimitCalls.Cancel(J, CancelText.c_str(), FALSE, EMsg, nullptr);
        if (RC == SUCCESS)
          bmset(&J->IFlags, Mark);
      }
      break;
    default:
      break;
    }
    KLOG(1, fSCHED, klALERT, "%s limit violation action %s %s%s%s\n", LName, Actions.c_str(),
         (RC == SUCCESS) ? "succeeded" : "failed", (EMsg[0] != '\0') ? " - " : "", EMsg);
  }
}

// Polices J's resource use on both levels; TRUE when some limit was found violated.
bool KLimitResources(kjob_t *J, kpar_t *P, long Now)
{
  // Tells the caller whether a limit is broken, not whether something was done about it.
  bool Found = false;
  // Both levels are looked at in one pass, soft first. A level without a violation, or one already
  // dealt with, does not keep the other from being checked.
  for (int Level = 0; Level < 2; Level++) {
    kpar_t *G = nullptr;
    klimitmeasure_t M;
    const KResLimitTypeEnum Type = KLimitFindViolation(J, P, Level, &G, &M);
    if (Type == krlNONE)
      continue;
    Found = true;
    // Tested after Found is set: a job already acted on is still in violation, and its RULVTime
    // must not be reset.
    if (bmisset(&J->IFlags, (Level == 0) ? kjifRULSPActionTaken : kjifRULHPActionTaken))
      continue;
    // Interval is in hundredths of the unit of RULVTime and is rounded to the nearest whole: 3049
    // adds 30, 3050 adds 31.
    J->RULVTime += static_cast<unsigned long>((KSched.Interval + 50) / 100);
    if (KLimitShouldAct(J, G, Level, Type, Now))
      KLimitAct(J, G, Level, Type, M, Now);
  }
  return Found;
}

// True when P or any partition slot a job's first requirement can name sets a resource-limit
// policy on either level: without one no job can break a resource limit, and the search for
// a violation is left out (it would find none).
bool KLimitAnyResourcePolicy(const kpar_t *P)
{
  // The levels and types scanned must stay the same as in KLimitFindViolation. A policy seen there
  // but not here would never be enforced.
  auto Sets = [](const kpar_t &G) {
    for (int Level = 0; Level < 2; Level++)
      for (int T = krlNONE; T < krlLAST; T++)
        if (G.ResourceLimitPolicy[Level][T] != krlpNONE)
          return true;
    return false;
  };
  if (Sets(*P))
    return true;
  // Starts at 1 and ends below KMAX_PAR because those are the indexes KLimitFindViolation accepts
  // as a job's own partition.
  for (int I = 1; I < KMAX_PAR; I++)
    if (Sets(KPar[I]))
      return true;
  return false;
}

void KLimitEnforceJob(kjob_t *J, kpar_t *P, long Now, bool AnyResourcePolicy)
{
  // Comes before everything else, so a peer's job is spared the wall-clock and the resource checks
  // alike.
  if (KSched.DontEnforcePeerJobLimits == TRUE && KLimitIsPeerJob(J))
    return;

  long H = 0, S = 0;
  KLimitOverruns(J, &H, &S);
  const long Start = static_cast<long>(J->StartTime);
  const long Ran = Now - Start;
  // The comparison is strict: with WCLimit 3600, SWallTime 0 and H 300 nothing happens at 3900,
  // and the hard action comes at 3901. Testing Now > Start leaves out jobs whose start time is not
  // yet past.
  if (H >= 0 && Now > Start && Ran > J->WCLimit + J->SWallTime + H)
    KLimitHardWallTime(J, Now, S);
  // The hard action may have ended the job; only a job still active gets the rest.
  if (J->State != kjsStarting && J->State != kjsRunning)
    return;
  // With S = 60 in the same example the notice is due from 3661 on, well before the hard action.
  if (S > 0 && Now > Start && Ran > J->WCLimit + J->SWallTime + S &&
      J->SoftOverrunNotified == FALSE)
    KLimitSoftWallTime(J, Now);

  // KLimitFindViolation and KLimitMeasure read Req[0] without a test of their own.
  if (J->Req[0] == nullptr)
    return;
  // RULVTime measures an unbroken violation: a single pass without one sets it back to 0, and
  // krlpExtendedViolation starts counting afresh.
  if (!AnyResourcePolicy || !KLimitResources(J, P, Now))
    J->RULVTime = 0;
}

} // namespace

int KLimitEnforceAll(kpar_t *P)
{
  if (P == nullptr)
    return FALSE;
  // All jobs of a walk are judged against the same moment, however long the walk takes.
  const long Now = KSched.Time;
  // Actions taken on one job do not change the partitions' policies: read once per walk.
  const bool AnyResourcePolicy = KLimitAnyResourcePolicy(P);
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS) {
    if (J == nullptr || (J->State != kjsStarting && J->State != kjsRunning))
      continue;
    KLimitEnforceJob(J, P, Now, AnyResourcePolicy);
  }
  return TRUE;
}

// Meant to be compared with an earlier value: a difference says that a hard, soft or resource
// action was tried in between. A call to KLimitCancelJob from elsewhere does not move it.
unsigned long KLimitActionCount()
{
  return KLimitActions;
}

// Returns TRUE on each path. A refusal by the Cancel call shows in the shortened reservation, not
// in the result.
int KLimitCancelJob(kjob_t *J, const char *CancelMsg, char *EMsg)
{
  if (J == nullptr)
    return TRUE;
  if (bmisset(&J->Flags, kjfDestroyTemplateSubmitted))
    return TRUE;
  const long Now = KSched.Time;

  if (bmisset(&J->IFlags, kjifGenericSysJob)) {
    const std::string Note = KUStringF("system job exceeded %ld second timeout", J->WCLimit);
    KMBAdd(&J->MessageBuffer, Note.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
    kjob_t *Master = nullptr;
    // The job group's name is used to look up the master job, which gets a note of its own so that
    // the timeout can be seen there too. A missing group or master is passed over.
    if (J->JGroup != nullptr && J->JGroup->Name[0] != '\0' &&
        KJobFind(J->JGroup->Name, &Master, kjsmExtended) == SUCCESS && Master != nullptr) {
      const std::string MNote = KUStringF("system job dependency '%s' exceeded %ld second timeout",
                                             J->Name, J->WCLimit);
      KMBAdd(&Master->MessageBuffer, MNote.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
    }
    // Zero is taken as no code given; a code that is already set is kept.
    if (J->CompletionCode == 0) {
      J->CompletionCode = 1;
      KLOG(3, fSCHED, klTRACE1,
           "system job %s cancelled with no completion code specified - setting ccode=1\n",
           J->Name);
    }
  }

  if (KLimitCalls.Cancel(J, CancelMsg, FALSE, EMsg, nullptr) == FAILURE && J->Rsv != nullptr) {
    // Do not let a job the manager keeps running hold its nodes indefinitely.
    J->Rsv->EndTime = Now + KSched.MaxRMPollInterval;
    KRsvAdjustTimeframe(J->Rsv);
  }

  // The null destination makes this a test for presence only. The time is written once, so a job
  // cancelled again on later iterations keeps the moment of its first cancellation.
  if (KUDynamicAttrGet(kjaEffectiveEndTime, J->DynAttrs, nullptr, kdfLong) == FAILURE) {
    KUDynamicAttrSet(kjaEffectiveEndTime, &J->DynAttrs, &Now, kdfLong);
    KLOG(5, fSCHED, klINFO,
         "job '%s' has been cancelled for exceeding its wallclock limit. Setting effective end "
         "time to current time to stop further charges.\n",
         J->Name);
  }
  return TRUE;
}

void KLimitSetCalls(const klimitcalls_t *C)
{
  // Going back to the defaults first means that replacements from an earlier call do not linger. A
  // null C restores the full set, and a null member keeps its default.
  KLimitCalls = KLimitDefaults;
  if (C == nullptr)
    return;
  if (C->Cancel != nullptr) KLimitCalls.Cancel = C->Cancel;
  if (C->Preempt != nullptr) KLimitCalls.Preempt = C->Preempt;
  if (C->Signal != nullptr) KLimitCalls.Signal = C->Signal;
  if (C->Checkpoint != nullptr) KLimitCalls.Checkpoint = C->Checkpoint;
  if (C->Suspend != nullptr) KLimitCalls.Suspend = C->Suspend;
  if (C->Requeue != nullptr) KLimitCalls.Requeue = C->Requeue;
  if (C->RegEvent != nullptr) KLimitCalls.RegEvent = C->RegEvent;
  if (C->SendMail != nullptr) KLimitCalls.SendMail = C->SendMail;
  if (C->CheckJob != nullptr) KLimitCalls.CheckJob = C->CheckJob;
}
