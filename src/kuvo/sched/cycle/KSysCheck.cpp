// The per-iteration health check of the job table (include/KSysCheck.h).
//
// The check walk reads ahead: records a few jobs on are loaded (KJobTransitionPrefetch, in the
// walk's own order through KJobTablePeek), read only while still filed. Its node copies ride
// on the main loop's run of node copies (KNodeTransitionStands); a limit action
// (KLimitActionCount) or the check's own action starts a new stamp.
#include "KSysCheck.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "KJob.h"
#include "KJobArray.h"
#include "KJobCancel.h"
#include "KJobPreempt.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLimitEnforce.h"
#include "KLog.h"
#include "KNL.h"
#include "KNodeStatus.h"
#include "KNodeTrans.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

namespace {

int KSysCheckAdminMail(const char *Subject, const char *Msg)
{
  return KSysSendMail(KSysGetAdminMailList(1), nullptr, Subject, nullptr, Msg);
}

int KSysCheckJobMail(const kjob_t *J, const char *Subject, const char *Msg)
{
  return J->SendMail(Subject, Msg, FALSE);
}

const ksyscheckcalls_t KSysCheckDefaults{KSysRegEvent, KSysCheckAdminMail, KSysCheckJobMail};
ksyscheckcalls_t KSysCheckCalls = KSysCheckDefaults;

const char *KSysCheckNodeStateName(KNodeStateEnum S)
{
  return (S >= knsNONE && S < knsLAST) ? KNodeState[S] : "NONE";
}

const char *KSysCheckJobStateName(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST) ? KJobState[S] : "NONE";
}

// An action of the check (a cancel, the failed-node policy): it may change nodes, before and
// after it copies any, so the node walk starts a new run on both sides of it.
struct KSysCheckActs {
  KSysCheckActs() { KJobTransitionNodeWalkBreak(); }
  ~KSysCheckActs() { KJobTransitionNodeWalkBreak(); }
  KSysCheckActs(const KSysCheckActs &) = delete;
  KSysCheckActs &operator=(const KSysCheckActs &) = delete;
};

// A job of a PBS manager that the manager still reports idle long after the scheduler started
// it is taken to hang in its prolog and is cancelled.
void KSysCheckPrologHang(kjob_t *J)
{
  const krm_t *R = (J->SubmitRM != nullptr) ? J->SubmitRM : &KRM[0];
  if (R->Type != krmtPBS || J->State != kjsIdle)
    return;
  if (J->EState != kjsStarting && J->EState != kjsRunning)
    return;
  const long Elapsed = KSched.Time - static_cast<long>(J->StartTime);
  if (Elapsed <= KPar[0].MaxJobStartTime)
    return;
  const KSysCheckActs Acts;
  char TString[KMAX_NAME];
  KULToTString(Elapsed, TString);
  KLOG(2, fSCHED, klALERT,
       "PBS job '%s' in state '%s' was started %s ago.  assuming prolog hang and cancelling "
       "job\n",
       J->Name, KSysCheckJobStateName(J->State), TString);
  const std::string Msg = KUStringF("%s:  job cannot start\n", KSched.MsgErrHeader);
  KJobCancel(J, Msg.c_str(), FALSE, nullptr, nullptr);
}

// N has failed when its resource managers report it down, or report no state at all.
bool KSysCheckNodeFailed(const knode_t *N, KNodeStateEnum *RMState)
{
  *RMState = knsNONE;
  if (KNodeGetRMState(N, krmrtCompute, RMState) == SUCCESS ||
      KNodeGetRMState(N, krmrtAny, RMState) == SUCCESS)
    return *RMState == knsDown;
  return true;
}

// Applies the node-failure policy to J for its failed node N. FALSE when J was failed and the
// check must end for this iteration.
bool KSysCheckFailedNode(kjob_t *J, knode_t *N)
{
  // Both tests only read: the cheap one first.
  if (static_cast<long>(KSched.Time) - static_cast<long>(N->StateMTime) < KSched.ARFDuration)
    return true;
  KNodeStateEnum RMState = knsNONE;
  if (!KSysCheckNodeFailed(N, &RMState))
    return true;
  const KSysCheckActs Acts;

  const long Ran = KSched.Time - static_cast<long>(J->StartTime);
  const char *JState = KSysCheckJobStateName(J->State);
  const char *NState = KSysCheckNodeStateName(N->State);
  KLOG(1, fSCHED, klALERT,
       "job '%s' has been in state '%s' for %ld seconds.  node '%s' is in state '%s' \n",
       J->Name, JState, Ran, N->Name, NState);
  const char *Owner = (J->Credential.U != nullptr) ? J->Credential.U->Name : "NONE";
  const std::string Event = KUStringF(
      "JOBCORRUPTION:  job '%s' (user %s) has been in state '%s' for %ld seconds.  node '%s' "
      "is in state '%s' \n",
      J->Name, Owner, JState, Ran, N->Name, NState);
  KSysCheckCalls.RegEvent(Event.c_str(), kactNONE, 1);

  kbool_t MasterOnly = FALSE;
  const KAllocResFailurePolicyEnum Policy = KSysCheckARFPolicy(J, N, &MasterOnly);
  if (MasterOnly == TRUE &&
      (J->Req[0] == nullptr || KNLReturnNodeAtIndex(&J->Req[0]->NodeList, 0) != N))
    return true;

  switch (Policy) {
  case karfCancel:
    KJobPreempt(J, nullptr, nullptr, "node failure", kppCancel, TRUE, nullptr, nullptr, nullptr);
    KLOG(1, fSCHED, klALERT, "job '%s' cancelled (allocated node %s has failed)\n", J->Name,
         N->Name);
    break;
  case karfFail:
    KLOG(1, fSCHED, klALERT, "job '%s' is being marked as failed (allocated node %s has failed)\n",
         J->Name, N->Name);
    KJobFail(J, 99);
    return false;
  case karfHold:
    bmset(&J->IFlags, kjifFailedNodeAllocated);
    KJobPreempt(J, nullptr, nullptr, "node failure", kppRequeue, TRUE, nullptr, nullptr, nullptr);
    KLOG(1, fSCHED, klALERT, "job '%s' requeued and held (allocated node %s has failed)\n",
         J->Name, N->Name);
    KJobSetHold(J, khBatch, 0, khrRMReject, nullptr);
    break;
  case karfNotify:
    if (N->OldState != N->State) {
      const std::string Subject =
          KUStringF("node failure - node '%s' of job '%s' is in state '%s'", N->Name, J->Name,
                    NState);
      KSysCheckCalls.AdminMail(Subject.c_str(), Event.c_str());
    }
    break;
  case karfRequeue: {
    bmset(&J->IFlags, kjifFailedNodeAllocated);
    KJobPreempt(J, nullptr, nullptr, "node failure", kppRequeue, TRUE, nullptr, nullptr, nullptr);
    KLOG(1, fSCHED, klALERT, "job '%s' requeued (allocated node %s has failed)\n", J->Name,
         N->Name);
    const std::string Text = KUStringF("node failure - job '%s' requeued", J->Name);
    KSysCheckCalls.JobMail(J, Text.c_str(), Text.c_str());
    break;
  }
  case karfIgnore:
  case karfNONE:
  default:
    break;
  }
  return true;
}

// Checks every allocated node of the active job J. The actions may take J off its nodes, so
// the walk goes over a copy of the list. FALSE when the check must end for this iteration.
bool KSysCheckActiveJob(kjob_t *J)
{
  // The copy lives on the stack for the usual few nodes (this runs for every active job of
  // every iteration); a longer list gets a heap copy.
  constexpr int Local = 64;
  knode_t *Near[Local];
  std::vector<knode_t *> Far;
  // The list's nodes up to its first empty entry (as KNLCount counts them), read in place.
  const knl_t &NL = J->NodeList;
  int Count = 0;
  while (NL.Array != nullptr && Count < NL.Size && NL.Array[Count].N != nullptr)
    Count++;
  knode_t **Nodes = Near;
  if (Count > Local) {
    Far.resize(static_cast<size_t>(Count));
    Nodes = Far.data();
  }
  const int Size = Count;
  for (int I = 0; I < Size; I++)
    Nodes[I] = NL.Array[I].N;
  // KSysCheckFailedNode's first test, made here without the call: the state of nearly every
  // node was set more recently than the failure duration (its manager sets it at each poll).
  for (int I = 0; I < Size; I++) {
    if (static_cast<long>(KSched.Time) - static_cast<long>(Nodes[I]->StateMTime) <
        KSched.ARFDuration)
      continue;
    if (!KSysCheckFailedNode(J, Nodes[I]))
      return false;
  }
  return true;
}

// Cancels a held job whose hold has outlasted JOBMAXHOLDTIME. A hold (or submission) time in
// the future counts as no age at all.
void KSysCheckHoldTime(kjob_t *J)
{
  if (bmisclear(&J->Hold) == TRUE || KSched.MaxJobHoldTime <= 0)
    return;
  const unsigned long Since = (J->HoldTime != 0) ? J->HoldTime : J->SubmitTime;
  long Age = KSched.Time - static_cast<long>(Since);
  if (Age < 0)
    Age = 0;
  if (Age > KSched.MaxJobHoldTime) {
    const KSysCheckActs Acts;
    KJobCancel(J, "job violates JOBMAXHOLDTIME", FALSE, nullptr, nullptr);
  }
}

// The jobs a few places ahead of a walk of the job table, whose fingerprint reads are
// started early: nearly every job is unchanged, and its test is reads spread over its record
// and the records it points at, each one a miss. The walk's order is looked at ahead of it
// (KJobTablePeek): the job Far places ahead has its record asked for, the one Near places
// ahead its linked records, the one half as far their parts. A job is read only while it is
// a live job. Only a hint: the walk's results do not depend on it.
class KSysCheckAhead {
 public:
  KSysCheckAhead(const job_iter *Walk, bool On) : Walk(Walk), On(On)
  {
    for (int I = 0; On && I < Far; I++)
      KJobTransitionPrefetch(KJobTablePeek(Walk, static_cast<size_t>(I)), 0);
  }
  // The walk took its next job.
  void Step()
  {
    if (!On)
      return;
    KJobTransitionPrefetch(KJobTablePeek(Walk, Far - 1), 0);
    Ask(Near, 1);
    Ask(Near / 2, 2);
  }

 private:
  static constexpr int Far = 6;
  static constexpr int Near = 3;
  const job_iter *Walk;
  bool On;

  // The job Dist places ahead of the walk's last one.
  void Ask(int Dist, int Stage)
  {
    // A job the look ahead gives is still filed in the live table, so its record is read by
    // the cheaper test for such records (its line was asked for already, stage 0).
    kjob_t *J = KJobTablePeek(Walk, static_cast<size_t>(Dist - 1));
    if (J != nullptr && KJobLiveEntryIsValid(J) == TRUE)
      KJobTransitionPrefetch(J, Stage);
  }
};

} // namespace

KAllocResFailurePolicyEnum KSysCheckARFPolicy(const kjob_t *J, const knode_t *N,
                                              kbool_t *MasterOnly)
{
  if (MasterOnly != nullptr)
    *MasterOnly = FALSE;
  if (J == nullptr)
    return karfNONE;
  auto Valid = [](int P) { return P > karfNONE && P < karfLAST; };
  if (Valid(J->ResFailPolicy))
    return J->ResFailPolicy;
  const kclass_t *C = J->Credential.C;
  if (C != nullptr && Valid(C->ARFPolicy)) {
    if (MasterOnly != nullptr)
      *MasterOnly = C->ARFOnMasterTaskOnly ? TRUE : FALSE;
    return static_cast<KAllocResFailurePolicyEnum>(C->ARFPolicy);
  }
  if (N != nullptr && N->PtIndex > 0 && N->PtIndex < KMAX_PAR && Valid(KPar[N->PtIndex].ARFPolicy))
    return KPar[N->PtIndex].ARFPolicy;
  if (Valid(KPar[0].ARFPolicy))
    return KPar[0].ARFPolicy;
  if (Valid(KSched.ARFPolicy)) {
    if (MasterOnly != nullptr)
      *MasterOnly = KSched.ARFOnMasterTaskOnly;
    return static_cast<KAllocResFailurePolicyEnum>(KSched.ARFPolicy);
  }
  return karfNONE;
}

int KSysCheck()
{
  KLOG(4, fSCHED, klTRACE1, "%s()\n", __func__);
  // The walk's limited copies may take the prints the iteration's end kept while nothing
  // wrote jobs since (each action below breaks the node copies' run, which closes that
  // road); whatever comes after the walk may write jobs.
  struct WindowWalk {
    WindowWalk() { KJobTransitionWindowWalk(true); }
    ~WindowWalk() { KJobTransitionWindowWalk(false); }
    WindowWalk(const WindowWalk &) = delete;
    WindowWalk &operator=(const WindowWalk &) = delete;
  } const Window;
  // An action of the policing may change nodes copied before it.
  const unsigned long Acts = KLimitActionCount();
  KLimitEnforceAll(KPar);
  if (KLimitActionCount() != Acts)
    KNodeTransitionRunBreak();

  job_iter Iter;
  KJobIterInit(&Iter);
  KSysCheckAhead Ahead(&Iter, KSched.EnableHighThroughput != TRUE);
  // The walk copies a node shared by several jobs once while nothing it does may change one.
  // What comes after it is not known to leave nodes alone: the run of node copies that the
  // walk may go on with ends with it.
  struct NodeRun {
    explicit NodeRun(bool On) { KJobTransitionNodeWalk(On); }
    ~NodeRun()
    {
      KJobTransitionNodeWalk(false);
      KNodeTransitionRunEnd();
    }
    NodeRun(const NodeRun &) = delete;
    NodeRun &operator=(const NodeRun &) = delete;
  };
  std::optional<NodeRun> Run(std::in_place, KSched.EnableHighThroughput != TRUE);
  // The moving numbers of the jobs the walk finds moved go to the cache together.
  std::optional<KJobTransitionNumbersScope> Together(std::in_place);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS) {
    Ahead.Step();
    if (J == nullptr)
      continue;
    // J is filed in the live table as the walk hands it out: while no record leaves the
    // table, it stays filed and alive.
    const unsigned long Leaves = KJobTableLeaves();
    if (KSched.EnableHighThroughput != TRUE)
      KJobTransition(J, TRUE, FALSE);
    KJobCheckLastQueueStatus(J);

    KSysCheckPrologHang(J);
    // A hung prologue may have cancelled J, and a cancel may end the record at once.
    if (KJobTableLeaves() != Leaves ? KJobPtrIsValid(J) == FALSE
                                    : !isprint(static_cast<unsigned char>(J->Name[0])))
      continue;

    if (J->State == kjsStarting || J->State == kjsRunning) {
      if (J->System != nullptr)
        continue;
      if (!KSysCheckActiveJob(J))
        return SUCCESS;
      continue;
    }
    KSysCheckHoldTime(J);
  }
  Together.reset();
  Run.reset();

  if (bmisset(&KSched.Flags, kschedfAlwaysUpdateCache))
    KSysRefreshCache();
  if (!KSched.MongoServer.empty() || !KSched.PelluneEndPoint.empty())
    KJobSendJobsToPellune();
  KVCDirHarvestVCs();
  KUClearChild();
  return SUCCESS;
}

int KSysRefreshCache()
{
  job_iter Iter;
  kjob_t *J = nullptr;
  // A refresh exports every copy again, changed or not.
  KJobIterInit(&Iter);
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr) {
      KJobTransitionForget(J);
      KJobTransition(J, TRUE, FALSE);
    }
  KCJobIterInit(&Iter);
  while (KCJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr) {
      KJobTransitionForget(J);
      KJobTransition(J, FALSE, FALSE);
    }
  return SUCCESS;
}

void KSysCheckSetCalls(const ksyscheckcalls_t *C)
{
  KSysCheckCalls = KSysCheckDefaults;
  if (C == nullptr)
    return;
  if (C->RegEvent != nullptr) KSysCheckCalls.RegEvent = C->RegEvent;
  if (C->AdminMail != nullptr) KSysCheckCalls.AdminMail = C->AdminMail;
  if (C->JobMail != nullptr) KSysCheckCalls.JobMail = C->JobMail;
}
