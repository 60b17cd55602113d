// Preemption rights (include/KJobPreemptRight.h).
#include "KJobPreemptRight.h"

#include <cstdarg>
#include <cstdio>

#include "KJobLimit.h"
#include "KLog.h"
#include "KNL.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The idle node list is built by the requirement library above this one, which registers it
// (KReqRegister); until then a requirement has no idle nodes.
static int __KJPRNoINL(const kjob_t *J, const kreq_t *, const knl_t *, knl_t *, int,
                       int *NodeCount, int *TaskCount)
{
  if (J == nullptr)
    return FAILURE;
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (TaskCount != nullptr)
    *TaskCount = 0;
  return SUCCESS;
}
static kjobgetinlfn_t __KJPRINL = __KJPRNoINL; // written at start-up and in tests only

static int __KJPRGetINL(const kjob_t *J, const kreq_t *RQ, const knl_t *FNL, knl_t *INL,
                        int PIndex, int *NodeCount, int *TaskCount)
{
  // The call table holds the address of this wrapper, not of the builder, so a builder registered
  // later takes effect without the table being rebuilt.
  return __KJPRINL(J, RQ, FNL, INL, PIndex, NodeCount, TaskCount);
}

void KJobPreemptRightRegisterINL(kjobgetinlfn_t Fn)
{
  // Passing null goes back to the builder that finds no idle nodes, so __KJPRINL can be called
  // without a null test.
  __KJPRINL = (Fn != nullptr) ? Fn : __KJPRNoINL;
}

// A null CanPreempt, the last member, means that KJobCanPreempt applies its own rules.
static const kjobpreemptrightcalls_t __KJPRDefaults{KJobCheckLimits, __KJPRGetINL, nullptr};
static kjobpreemptrightcalls_t __KJPRCalls = __KJPRDefaults;

// Writes the refusal text to Msg (may be null; KMAX_LINE bytes, cut to fit) and answers FALSE.
__attribute__((format(printf, 2, 3))) static int __KJPRRefuse(char *Msg, const char *Format, ...)
{
  if (Msg != nullptr) {
    va_list Args;
    va_start(Args, Format);
    vsnprintf(Msg, KMAX_LINE, Format, Args);
    va_end(Args);
  }
  return FALSE;
}

// Seconds J has run at the scheduler clock; negative before its start.
static long __KJPRRunTime(const kjob_t *J)
{
  // The start is unsigned and is cast before the subtraction, so a future start gives a negative
  // number instead of a huge one: clock 1000 and start 1060 give -60.
  return KSched.Time - static_cast<long>(J->StartTime);
}

// TRUE when both credential records are present and the same one.
static bool __KJPRSameCred(const void *A, const void *B)
{
  // Two jobs that both lack a credential do not count as sharing it.
  return A != nullptr && A == B;
}

// TRUE when J stays within the soft active-usage limits of partition 0.
static bool __KJPRPassesSoftLimits(const kjob_t *J)
{
  kbitmap_t Types{};
  bmset(&Types, klActive);
  return __KJPRCalls.CheckLimits(J, kptSoft, &KPar[0], &Types, nullptr, nullptr, nullptr) ==
         SUCCESS;
}

// The preemptor's QoS preemptee list: a preemptor whose QoS lists preemptees may only preempt
// jobs of a listed QoS. A preemptor without a QoS, or with an empty list, passes.
static int __KJobCanPreemptQOS(const kjob_t *PreemptorJ, const kjob_t *PreempteeJ, char *Msg)
{
  if (PreemptorJ == nullptr) {
    KLOG(1, fSCHED, klALERT, "ASSERT FAILED:   '%s'\n",
         "Unexpected NULL PreemptorJ searching preemptees list.");
    return FALSE;
  }
  if (PreempteeJ == nullptr) {
    KLOG(1, fSCHED, klALERT, "ASSERT FAILED:   '%s'\n",
         "Unexpected NULL PreempteeJ searching preemptees list.");
    return FALSE;
  }
  const kqos_t *PQ = PreemptorJ->Credential.Q;
  // An empty first slot means the list is empty, which allows preemptees of any QoS.
  if (PQ == nullptr || PQ->Preemptees[0] == nullptr)
    return TRUE;
  const kqos_t *EQ = PreempteeJ->Credential.Q;
  // A preemptee without a QoS cannot match an entry, so it is refused once the preemptor's QoS
  // lists anything.
  if (EQ != nullptr) {
    for (int I = 0; I < KMAX_QOS_PREEMPTEES && PQ->Preemptees[I] != nullptr; I++) {
      if (PQ->Preemptees[I] == EQ)
        return TRUE;
    }
  }
  return __KJPRRefuse(Msg,
                      "job %s cannot preempt job %s - preemptee is not in QOS %s's PREEMPTEES "
                      "list.\n",
                      PreemptorJ->Name, PreempteeJ->Name, PQ->Name);
}

// The policy-violation rules of a preemptee that was not asked to be preemptible. FALSE with
// the refusal in Msg; on TRUE *Waive may have been set, skipping the priority comparison.
static int __KJPRViolationRules(const kjob_t *PreemptorJ, const kjob_t *PreempteeJ, bool *Waive,
                                char *Msg)
{
  const kqos_t *EQ = PreempteeJ->Credential.Q;
  // Violations are read from SysFlags. The branches below are tried in order and the first that
  // applies decides alone; a QoS rule therefore comes ahead of the scheduler-wide switches, and
  // the soft-policy rule ahead of the fairshare one at each level.
  const bool SPV = bmisset(&PreempteeJ->SysFlags, kjfSPViolation);
  const bool FSV = bmisset(&PreempteeJ->SysFlags, kjfFSViolation);
  const bool SameClass = PreemptorJ->Credential.C == PreempteeJ->Credential.C;
  if (SPV && EQ != nullptr && bmisset(&EQ->Flags, kqfPreemptSPV)) {
    if (!__KJPRPassesSoftLimits(PreemptorJ))
      return __KJPRRefuse(Msg, "job violates soft policies");
  } else if (FSV && EQ != nullptr && bmisset(&EQ->Flags, kqfPreemptFSV)) {
    // The preemptee's QoS lets fairshare violators go: nothing more to check.
  } else if (SPV && KSched.EnableSPViolationPreemption == TRUE) {
    if (!__KJPRPassesSoftLimits(PreemptorJ))
      return __KJPRRefuse(Msg, "job violates soft policies");
    if (!SameClass)
      return __KJPRRefuse(Msg, "cannot preempt SP violation jobs in same class");
    if (bmisset(&PreemptorJ->SysFlags, kjfSPViolation))
      return __KJPRRefuse(Msg, "preemptor violates soft policies");
    // The test above looked at SysFlags; this one looks at Flags. With the bit set here the
    // preemption is not refused, but the priorities are still compared.
    if (!bmisset(&PreemptorJ->Flags, kjfSPViolation))
      *Waive = true;
  } else if (FSV && KSched.EnableFSViolationPreemption == TRUE) {
    if (!SameClass)
      return __KJPRRefuse(Msg, "cannot preempt FS violation jobs in same class");
    if (bmisset(&PreemptorJ->SysFlags, kjfFSViolation))
      return __KJPRRefuse(Msg, "preemptor violates fairshare");
    if (!bmisset(&PreemptorJ->Flags, kjfFSViolation))
      *Waive = true;
  }
  return TRUE;
}

// The same-credential rules, QoS first, then class, group, account and user.
static int __KJPRSameCredRules(const kjob_t *PreemptorJ, const kjob_t *PreempteeJ, char *Msg)
{
  const kcred_t &A = PreemptorJ->Credential;
  const kcred_t &B = PreempteeJ->Credential;
  const kbitmap_t *BM = &KSched.DisableSameCredPreemptionBM;
  // Either setting turns the QoS rule on; the other credentials have just their bit in the map.
  if ((bmisset(BM, kaQOS) || KSched.DisableSameQOSPreemption == TRUE) &&
      __KJPRSameCred(A.Q, B.Q))
    return __KJPRRefuse(Msg, "cannot preempt jobs of same QOS");
  if (bmisset(BM, kaClass) && __KJPRSameCred(A.C, B.C))
    return __KJPRRefuse(Msg, "cannot preempt jobs of same Class");
  if (bmisset(BM, kaGroup) && __KJPRSameCred(A.G, B.G))
    return __KJPRRefuse(Msg, "cannot preempt jobs of same Group");
  if (bmisset(BM, kaAcct) && __KJPRSameCred(A.A, B.A))
    return __KJPRRefuse(Msg, "cannot preempt jobs of same Acct");
  if (bmisset(BM, kaUser) && __KJPRSameCred(A.U, B.U))
    return __KJPRRefuse(Msg, "cannot preempt jobs of same User");
  return TRUE;
}

int KJobCanPreempt(kjob_t *PreemptorJ, kjob_t *PreempteeJ, long PreemptorPriority,
                   const kpar_t *P, char *Msg)
{
  if (Msg != nullptr)
    Msg[0] = '\0';
  // A replacement takes over the whole decision, including the handling of null jobs. Msg has
  // already been emptied for it.
  if (__KJPRCalls.CanPreempt != nullptr)
    return __KJPRCalls.CanPreempt(PreemptorJ, PreempteeJ, PreemptorPriority, P, Msg);
  if (PreemptorJ == nullptr || PreempteeJ == nullptr)
    return FALSE;
  const kjob_t *E = PreempteeJ;
  if (!bmisset(&E->Flags, kjfPreemptee))
    return __KJPRRefuse(Msg, "preemptee flag not set");
  // KJobPreemptCancel sets this flag when it gives a job grace time, so a job that is on its way
  // out is not preempted a second time.
  if (bmisset(&E->IFlags, kjifWasCanceled))
    return __KJPRRefuse(Msg, "preemptee has been canceled");
  if (E->State == kjsSuspended)
    return __KJPRRefuse(Msg, "job is suspended");
  // One failed attempt rules the job out for as long as the flag stays set, which avoids retrying
  // the same refusal on every pass.
  if (bmisset(&E->IFlags, kjifPreemptFailed))
    return __KJPRRefuse(Msg, "previous preempt attempt failed");
  // Both time checks write their own text to Msg, so their result is passed on without another
  // message.
  if (KJobReachedMinPreemptTime(E, Msg) == FALSE)
    return FALSE;
  if (KJobReachedMaxPreemptTime(E, Msg) == TRUE)
    return FALSE;
  // Zero means no limit. With a limit of 3, a job that has been preempted three times is refused.
  if (KSched.JobMaxPreemptCount > 0 && E->PreemptCount >= KSched.JobMaxPreemptCount)
    return __KJPRRefuse(Msg, "JOBMAXPREEMPTCOUNT reached for preemptee");
  // With a completion time of 300, a job with 300 seconds or fewer left is allowed to finish. Zero
  // turns the rule off.
  if (KSched.JobPreemptCompletionTime != 0 && E->RemainingTime <= KSched.JobPreemptCompletionTime)
    return __KJPRRefuse(Msg, "job is too close to completion to preempt - %ld seconds left",
                        E->RemainingTime);
  if (__KJPRSameCredRules(PreemptorJ, E, Msg) == FALSE)
    return FALSE;

  // A preemptee its submitter made preemptible always faces the priority comparison; the
  // waivers for policy violators are for jobs the scheduler marked.
  bool Waive = KSched.IgnorePreempteePriority == TRUE;
  if (bmisset(&E->SpecFlags, kjfPreemptee))
    Waive = false;
  else if (__KJPRViolationRules(PreemptorJ, E, &Waive, Msg) == FALSE)
    return FALSE;

  // A preemptee at 500 is refused to a preemptor at 499 or 500 and given to one at 501. A resuming
  // preemptor also gets it at 500.
  if (!Waive) {
    const int PI = (P != nullptr && P->Index > 0 && P->Index <= KMAX_PAR) ? P->Index : 0;
    // A job without a priority table counts as priority 0, so a preemptor at 0 ties with it
    // instead of winning.
    const long Q = (E->PStartPriority != nullptr) ? E->PStartPriority[PI] : 0;
    // A suspended job being resumed wins ties: it held the resources first.
    if (Q > PreemptorPriority ||
        (Q == PreemptorPriority && !bmisset(&PreemptorJ->IFlags, kjifIsResuming)))
      return __KJPRRefuse(Msg, "preemptor priority is too low in partition %s", KPar[PI].Name);
  }
  // The QoS list is checked last and also applies when the priority comparison was waived.
  return __KJobCanPreemptQOS(PreemptorJ, E, Msg);
}

long KJobGetMinPreemptTime(const kjob_t *J)
{
  if (J == nullptr)
    return 0;
  // Zero means "not set" at the job and at the QoS, so neither can switch off a scheduler-wide
  // minimum by setting 0.
  if (J->MinPreemptTime != 0)
    return static_cast<long>(J->MinPreemptTime);
  if (J->Credential.Q != nullptr && J->Credential.Q->PreemptMinTime != 0)
    return J->Credential.Q->PreemptMinTime;
  return KSched.JobPreemptMinActiveTime;
}

kbool_t KJobReachedMinPreemptTime(const kjob_t *J, char *Msg)
{
  if (J == nullptr) {
    KLOG(1, fSCHED, klALERT, "ASSERT FAILED:   '%s'\n", "null job in checking min preemption time");
    return FALSE;
  }
  const long T = KJobGetMinPreemptTime(J);
  // With a minimum of 300 and 100 seconds of run time the job is still protected and the text says
  // 200 seconds; at exactly 300 it may be preempted.
  if (T <= 0 || __KJPRRunTime(J) >= T)
    return TRUE;
  __KJPRRefuse(Msg, "job will not reach preempt min time for %ld seconds", T - __KJPRRunTime(J));
  return FALSE;
}

long KJobGetMaxPreemptTime(const kjob_t *J)
{
  if (J == nullptr)
    return 0;
  // Unlike the minimum, the maximum has no per-job value: the QoS is asked first, then the
  // scheduler.
  if (J->Credential.Q != nullptr && J->Credential.Q->PreemptMaxTime != 0)
    return J->Credential.Q->PreemptMaxTime;
  return KSched.JobPreemptMaxActiveTime;
}

kbool_t KJobReachedMaxPreemptTime(const kjob_t *J, char *Msg)
{
  if (J == nullptr) {
    KLOG(1, fSCHED, klALERT, "ASSERT FAILED:   '%s'\n", "null job in checking max preemption time");
    return FALSE;
  }
  const long T = KJobGetMaxPreemptTime(J);
  // The limit itself is still inside the window: with a maximum of 600 a job is preemptible at 600
  // seconds and passed over at 601. Zero or less means no maximum.
  if (T <= 0 || __KJPRRunTime(J) <= T)
    return FALSE;
  __KJPRRefuse(Msg, "job has passed max preempt time by %ld seconds", __KJPRRunTime(J) - T);
  return TRUE;
}

kbool_t KJobIsPreempting(const kjob_t *J)
{
  // Every one of these conditions must hold. The retry state and the reservation set a job that is
  // waiting for its preempted resources apart from one that merely carries the flag from before.
  if (J == nullptr || KSched.GuaranteedPreemption == FALSE || !bmisset(&J->Flags, kjfPreempted) ||
      KPar[0].JobRetryTime <= 1 || J->InRetry == FALSE || J->Rsv == nullptr)
    return FALSE;
  KLOG(7, fSCHED, klTRACE3, "job %s has preempted and is waiting to start\n", J->Name);
  return TRUE;
}

kbool_t KJobAllocationRequiresPreemption(const kjob_t *J)
{
  if (J == nullptr)
    return FALSE;
  // Reused across calls so that a pass over many jobs does not grow a list for each.
  static knl_t INL;
  // One requirement that cannot be met from idle nodes is enough for TRUE; FALSE needs all of them
  // to pass.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    // A processor count of -1 is judged by node state instead of by counting tasks: a single busy,
    // active or draining node in the list means preemption is needed.
    if (RQ->DRes.Procs == -1) {
      for (int NI = 0;; NI++) {
        const knode_t *N = KNLReturnNodeAtIndex(&RQ->NodeList, NI);
        if (N == nullptr)
          break;
        if (N->State == knsBusy || N->State == knsActive || N->State == knsDraining)
          return TRUE;
      }
      continue;
    }
    // TC starts at 0 and the call's result is not looked at, so a failure that leaves TC alone
    // counts as no idle tasks. INL is shared by all calls and must be emptied first; it also makes
    // this function unfit for concurrent use.
    int TC = 0;
    KNLClear(&INL);
    __KJPRCalls.GetINL(J, RQ, &RQ->NodeList, &INL, RQ->PtIndex, nullptr, &TC);
    if (TC < RQ->TaskCount)
      return TRUE;
  }
  return FALSE;
}

kbool_t KJobGetNodePreemptList(kjob_t *J, const knode_t *N, char RsvAList[][KMAX_NAME + 1])
{
  if (J == nullptr || N == nullptr || RsvAList == nullptr)
    return FALSE;
  // The same index selects J's priority and the partition passed to KJobCanPreempt, so both sides
  // are compared in the node's partition.
  const int PI = (N->PtIndex > 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0;
  const long Prio = (J->PStartPriority != nullptr) ? J->PStartPriority[PI] : 0;
  const bool Resuming = bmisset(&J->IFlags, kjifIsResuming);
  int Count = 0;
  for (const auto &[Time, E] : N->RE) {
    if (E == nullptr || E->Type != kreStart)
      continue;
    const krsv_t *R = KRsvDirEventRsv(E);
    if (R == nullptr || R->Type != krtJob || R->J == nullptr)
      continue;
    const long Start = static_cast<long>(R->StartTime);
    // Reservations that have already started are skipped, except when J is resuming and the
    // reservation's job is still idle.
    if (Start <= KSched.Time && !(Resuming && R->J->State == kjsIdle))
      continue;
    // Leaving the loop here relies on N->RE being ordered by start time. At clock 1000 with a
    // WCLimit of 600, a start at 1600 is still looked at and one at 1601 ends the search.
    if (Start > KSched.Time + J->WCLimit)
      break;
    if (KJobCanPreempt(J, R->J, Prio, &KPar[PI], nullptr) == TRUE) {
      KUStrCpy(RsvAList[Count], R->J->Name, KMAX_NAME + 1);
      // Stopping at this count leaves one more entry for the empty name below, so the caller's
      // array needs KMAX_NODE_PREEMPT_LIST + 1 entries.
      if (++Count >= KMAX_NODE_PREEMPT_LIST)
        break;
    }
  }
  // An empty name ends the list and is written even when nothing was found.
  RsvAList[Count][0] = '\0';
  return (Count > 0) ? TRUE : FALSE;
}

void KJobPreemptRightSetCalls(const kjobpreemptrightcalls_t *C)
{
  if (C == nullptr) {
    __KJPRCalls = __KJPRDefaults;
    return;
  }
  // A null member goes back to its default instead of keeping an earlier replacement. CanPreempt
  // is copied as it is, since null there selects the built-in rules.
  __KJPRCalls.CheckLimits = (C->CheckLimits != nullptr) ? C->CheckLimits : KJobCheckLimits;
  __KJPRCalls.GetINL = (C->GetINL != nullptr) ? C->GetINL : __KJPRGetINL;
  __KJPRCalls.CanPreempt = C->CanPreempt;
}
