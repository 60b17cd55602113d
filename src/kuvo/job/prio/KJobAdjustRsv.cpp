// Reservation status, walltime changes and virtual walltimes of a job.
#include "KJobAdjustRsv.h"

#include <string>
#include <vector>

#include "KJobReserve.h"
#include "KJobPreempt.h"
#include "KRMDir.h"
#include "KJobSetAttr.h"
#include "KJobPreemptRight.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KVMDir.h"
#include "KJobSNRange.h"
#include "KJobWho.h"
#include "KRsvAdjust.h"
#include "KRsvAttr.h"
#include "KRsvJob.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The initialisers are positional, so their order must follow the members of kjobadjustcalls_t. A
// swapped pair with matching signatures would still compile and call the wrong function.
const kjobadjustcalls_t KJobAdjustDefaults{KJobReserve,    KJobReleaseRsv, KRsvJCreate,
                                           KJobGetSNRange, KRMDirJobModify, KJobPreempt};
// The functions below reach the reserving, releasing, range, resource manager and preemption calls
// through this table, so replacing an entry redirects them without touching their code.
kjobadjustcalls_t KJobAdjustCalls = KJobAdjustDefaults;

// Effective reservation policy of each partition slot, rebuilt once per iteration.
struct KJobAdjustPolicyCache {
  // Indexed by partition index. Slot 0 also answers for an index outside the table.
  KRsvPolicyEnum Policy[KMAX_PAR] = {};
  int Iteration = -2; // -2: never built (the iteration count starts at -1)
  bool Built = false;
};
KJobAdjustPolicyCache KJobAdjustPolicies;

const char *KJobAdjustBool(kbool_t B)
{
  return (B == TRUE) ? "TRUE" : "FALSE";
}

bool KJobAdjustIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// Rebuilds at most once per iteration: a policy changed in KPar during an iteration shows up only
// after KSched.Iteration moves on or KJobAdjustSetCalls resets the cache.
void KJobAdjustRefreshPolicies()
{
  KJobAdjustPolicyCache &C = KJobAdjustPolicies;
  if (C.Built && C.Iteration == KSched.Iteration)
    return;
  // krpDefault means "not set here": a partition falls back to slot 0, and slot 0 falls back to
  // krpCurrentHighest, so no cached entry is left at krpDefault.
  const KRsvPolicyEnum Global =
      (KPar[0].RsvPolicy != krpDefault) ? KPar[0].RsvPolicy : krpCurrentHighest;
  // Fills the whole table first, because the next loop stops at the first empty name and skips
  // names starting with '\1'; those slots then still hold the global policy.
  for (int I = 0; I < KMAX_PAR; I++)
    C.Policy[I] = Global;
  for (int I = 0; I < KMAX_PAR; I++) {
    const kpar_t &P = KPar[I];
    if (P.Name[0] == '\0')
      break;
    if (P.Name[0] == '\1')
      continue;
    C.Policy[I] = (P.RsvPolicy != krpDefault) ? P.RsvPolicy : Global;
  }
  C.Iteration = KSched.Iteration;
  C.Built = true;
}

KRsvPolicyEnum KJobAdjustPolicyOf(const kpar_t *P)
{
  KJobAdjustRefreshPolicies();
  return (P->Index >= 0 && P->Index < KMAX_PAR) ? KJobAdjustPolicies.Policy[P->Index]
                                                 : KJobAdjustPolicies.Policy[0];
}

const char *KJobAdjustPolicyName(KRsvPolicyEnum P)
{
  return (P >= krpDefault && P <= krpNever) ? KRsvPolicy[P] : "???";
}

// Reserves J again; a failure is only logged with FailMsg (job, partition).
void KJobAdjustReserve(kjob_t *J, kpar_t *SP, const kpar_t *P, KJRsvSubTypeEnum RType,
                       const char *FailMsg)
{
  // Reserve takes the address of a job pointer, so it gets a local one and the caller's J cannot
  // be redirected.
  kjob_t *JP = J;
  if (KJobAdjustCalls.Reserve(&JP, SP, 0, RType, FALSE) == FAILURE) {
    if (FailMsg != nullptr)
      KLOG(5, fSCHED, klINFO, FailMsg, J->Name, P->Name);
    return;
  }
  // Runs only after a successful Reserve, which may have given J a different reservation. P is
  // used for the index because SP can be null, while P then points to partition 0; a job without a
  // priority table gets priority 0.
  if (RType == kjrPriority && J->Rsv != nullptr) {
    J->Rsv->Priority = (J->PStartPriority != nullptr) ? J->PStartPriority[P->Index] : 0;
    bmset(&J->Rsv->Flags, krfPreemptible);
  }
}

// The nodes an active job's walltime must stay free on: its allocation, else its
// reservation's nodes.
const knl_t *KJobAdjustNodes(const kjob_t *J)
{
  // The result points into the job or its reservation and is not a copy, so it must not be used
  // once that reservation is released.
  if (KNLIsEmpty(&J->NodeList) == FALSE || J->Rsv == nullptr)
    return &J->NodeList;
  return &J->Rsv->NL;
}

// TRUE when every node of NL stays available to every requirement of active job J from now
// to StartTime + WallTime. The requested walltime is set to the time still needed while the
// nodes are asked, and restored after.
bool KJobAdjustFits(kjob_t *J, const knl_t *NL, long WallTime)
{
  // Signed arithmetic keeps the comparison right when the end lies in the past. With a start of
  // 1000, a walltime of 600 and a current time of 1200, End is 1600 and the job still needs its
  // nodes for 400 seconds.
  const long Now = static_cast<long>(KSched.Time);
  const long End = static_cast<long>(J->StartTime) + WallTime;
  if (End <= Now)
    return true; // nothing left to run: no node is needed any longer
  // From here to the restore there must be no early return, or the job would keep the shortened
  // walltime; that is why both loops end through Fits.
  const long Saved = J->SpecWCLimit[0];
  J->SpecWCLimit[0] = End - Now;
  bool Fits = true;
  static krange_t Avail[KMAX_RANGE];
  for (int R = 0; Fits && R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    knode_t *N = nullptr;
    int TC = 0;
    // An empty node list asks nothing, so the walltime counts as fitting.
    for (int I = 0; Fits && KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS; I++) {
      krange_t Want[2] = {};
      Want[0].STime = static_cast<unsigned long>(Now);
      Want[0].ETime = static_cast<unsigned long>(End);
      Want[0].TC = TC;
      Want[0].NC = 1;
      // Cleared before each query so that the start time tested below cannot be left over from the
      // previous node.
      Avail[0] = krange_t{};
      // A node is good only if its first available range begins no later than now. An active job
      // cannot wait, so a range that opens even one second later is a conflict.
      if (KJobAdjustCalls.GetSNRange(J, J->Req[R], N, Want, 1, nullptr, nullptr, Avail, nullptr,
                                     FALSE, nullptr) == FAILURE ||
          Avail[0].STime > static_cast<unsigned long>(Now))
        Fits = false;
    }
  }
  J->SpecWCLimit[0] = Saved;
  return Fits;
}

// TRUE with *WallTime = the walltime an active job can have between Floor and Max: Max when
// it fits, else the largest fitting value found by halving the gap (fitting is monotone: a
// shorter walltime needs the nodes for less time). FALSE when not even Floor fits; Max alone
// is tried when it is not above Floor.
bool KJobAdjustFind(kjob_t *J, const knl_t *NL, long Floor, long Max, long *WallTime)
{
  *WallTime = Max;
  // Max is tried first, so the common case without conflict costs one pass over the nodes instead
  // of a search.
  if (KJobAdjustFits(J, NL, Max))
    return true;
  if (Max <= Floor || !KJobAdjustFits(J, NL, Floor))
    return false;
  long Lo = Floor, Hi = Max; // Lo fits, Hi does not
  // Each round keeps Lo fitting and Hi not fitting, and stops when they are neighbours. With Floor
  // 100, Max 108 and a true limit of 105, Mid is 104 (fits), 106 (does not), 105 (fits), and the
  // result is 105.
  while (Hi - Lo > 1) {
    long Mid = Lo + (Hi - Lo) / 2;
    if (KJobAdjustFits(J, NL, Mid))
      Lo = Mid;
    else
      Hi = Mid;
  }
  *WallTime = Lo;
  return true;
}

} // namespace

// Each call starts again from the defaults, so entries do not add up over calls: a null member
// means the default function, and a null C restores the whole table. The policy cache is dropped
// too, which forces a rebuild within the same iteration.
void KJobAdjustSetCalls(const kjobadjustcalls_t *C)
{
  KJobAdjustCalls = KJobAdjustDefaults;
  KJobAdjustPolicies = KJobAdjustPolicyCache{};
  if (C == nullptr)
    return;
  if (C->Reserve != nullptr)
    KJobAdjustCalls.Reserve = C->Reserve;
  if (C->ReleaseRsv != nullptr)
    KJobAdjustCalls.ReleaseRsv = C->ReleaseRsv;
  if (C->RsvJCreate != nullptr)
    KJobAdjustCalls.RsvJCreate = C->RsvJCreate;
  if (C->GetSNRange != nullptr)
    KJobAdjustCalls.GetSNRange = C->GetSNRange;
  if (C->RMJobModify != nullptr)
    KJobAdjustCalls.RMJobModify = C->RMJobModify;
  if (C->Preempt != nullptr)
    KJobAdjustCalls.Preempt = C->Preempt;
}

int KJobAdjustRsvStatus(kjob_t *J, kpar_t *SP, kbool_t DoRelease)
{
  KLOG(9, fSCHED, klDEBUG, "%s(%s,%s,%s)\n", __func__, (J != nullptr) ? J->Name : "NULL",
       (SP != nullptr) ? SP->Name : "NULL", KJobAdjustBool(DoRelease));
  if (J == nullptr)
    return FAILURE;
  if (KJobIsPreempting(J) == TRUE)
    return SUCCESS;
  // Partition 0 or a null SP matches a reservation in any partition; only a specific other
  // partition leaves the job alone, and that still counts as success.
  if (J->Rsv != nullptr && SP != nullptr && SP->Index > 0 && SP->Index != J->Rsv->PtIndex) {
    KLOG(9, fSCHED, klDEBUG,
         "reservation adjustment for job %s in partition %s does not match requested "
         "partition %s\n",
         J->Name, (J->Rsv->PtIndex >= 0 && J->Rsv->PtIndex < KMAX_PAR) ? KPar[J->Rsv->PtIndex].Name
                                                                      : "???",
         SP->Name);
    return SUCCESS;
  }
  if (DoRelease == TRUE && J->Rsv == nullptr) {
    KLOG(9, fSCHED, klDEBUG, "no rsv to release on job %s\n", J->Name);
    return SUCCESS;
  }
  const kpar_t *P = (SP != nullptr) ? SP : &KPar[0];
  const KRsvPolicyEnum Policy = KJobAdjustPolicyOf(P);
  KLOG(5, fSCHED, klINFO, "checking rsv status for job %s with policy %s in partition %s in %s()\n",
       J->Name, KJobAdjustPolicyName(Policy), P->Name, __func__);
  switch (J->RType) {
  case kjrPriority:
    // Under krpHighest the reservation is kept: a release request does nothing and the other
    // request reserves again. Under the remaining policies it is the reverse, with a release
    // carried out and nothing reserved.
    if (Policy == krpHighest) {
      if (DoRelease == FALSE)
        KJobAdjustReserve(J, SP, P, kjrPriority, nullptr);
    } else if (DoRelease == TRUE) {
      if (Policy == krpCurrentHighest)
        KLOG(5, fSCHED, klINFO, "releasing reservation '%s' for rsv policy '%s'\n",
             (J->Rsv != nullptr) ? J->Rsv->Name : "NULL", KJobAdjustPolicyName(Policy));
      KJobAdjustCalls.ReleaseRsv(J, TRUE, TRUE);
    }
    break;
  case kjrQOSReserved:
    // An expiry time of 0 leaves the reservation untouched. At time 600, one that expired at 500
    // is released, while one expiring at 700 is reserved again, now as a priority reservation.
    if (DoRelease == TRUE && J->Rsv != nullptr && J->Rsv->ExpireTime != 0) {
      if (static_cast<long>(J->Rsv->ExpireTime) < static_cast<long>(KSched.Time))
        KJobAdjustCalls.ReleaseRsv(J, TRUE, TRUE);
      else
        KJobAdjustReserve(J, SP, P, kjrPriority,
                          "cannot reschedule preemptor reservation for job '%s' in partition "
                          "%s\n");
    }
    break;
  case kjrDeadline:
    if (DoRelease == TRUE) {
      KJobAdjustCalls.ReleaseRsv(J, TRUE, TRUE);
      // Set after the release, so the type stands whatever the release does to it.
      J->RType = kjrDeadline; // the job keeps asking for a deadline reservation
    } else if (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfDeadline)) {
      KJobAdjustReserve(J, SP, P, kjrDeadline,
                        "cannot restore deadline reservation for job '%s' in partition %s\n");
    }
    break;
  default: break;
  }
  return SUCCESS;
}

// Works in a fixed order: choose a walltime that fits, tell the resource manager, store it in the
// job, then bring the reservation in line. A conflict or a resource manager refusal returns before
// the job's walltime is changed.
int KJobAdjustWallTime(kjob_t *J, long MinWallTime, long MaxWallTime, kbool_t ModifyRM,
                       kbool_t AllowPreemption, kbool_t FailOnConflict, kbool_t DoIncrIncrease,
                       char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  KLOG(6, fSCHED, klDEBUG, "%s(%s,%ld,%ld,%s,%s,%s,EMsg)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", MinWallTime, MaxWallTime, KJobAdjustBool(ModifyRM),
       KJobAdjustBool(AllowPreemption), KJobAdjustBool(FailOnConflict));
  if (J == nullptr)
    return KUEMsgFail(EMsg, "internal error");
  // Nothing to do when the limit or the virtual limit already equals the maximum, or when the
  // range is reversed. This is reported as success, so SUCCESS does not prove that the walltime
  // changed.
  if ((J->VWCLimit != 0 && static_cast<long>(J->VWCLimit) == MaxWallTime) ||
      J->WCLimit == MaxWallTime || MaxWallTime < MinWallTime)
    return SUCCESS;

  long WallTime = MaxWallTime;
  const long OldWallTime = J->WCLimit;
  // A shorter walltime skips the node check, since the job already holds its nodes for longer.
  // Without a reservation, a reduction is not treated as a shrink.
  const bool Shrink = J->Rsv != nullptr && MaxWallTime < J->WCLimit;
  if (Shrink) {
    KLOG(9, fSCHED, klDEBUG, "job %s - modify will reduce reservation walltime\n", J->Name);
  } else if (KJobAdjustIsActive(J) && FailOnConflict == TRUE) {
    KLOG(9, fSCHED, klDEBUG, "job %s - checking to see if modify can extend existing reservation\n",
         J->Name);
    const knl_t *NL = KJobAdjustNodes(J);
    bool Found = false;
    if (DoIncrIncrease == TRUE) {
      // In this mode the minimum alone is tested and used; MaxWallTime serves only for the early
      // exit and the shrink test above.
      WallTime = MinWallTime;
      Found = KJobAdjustFits(J, NL, MinWallTime);
    } else {
      // Smaller candidates never shorten the job nor go below the lowest acceptable walltime.
      const long Floor = (MinWallTime > J->WCLimit) ? MinWallTime : J->WCLimit;
      Found = KJobAdjustFind(J, NL, Floor, MaxWallTime, &WallTime);
    }
    if (!Found) {
      KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, "walltime", J->Name,
                "cannot increase walltime (reservation/job is blocking)");
      return KUEMsgFail(EMsg, "cannot modify walltime - reservation/job is blocking increase");
    }
  }

  // Sends the walltime actually chosen, which can be below MaxWallTime after the search.
  if (ModifyRM == TRUE) {
    const std::string Value = std::to_string(WallTime);
    char RMMsg[KMAX_LINE] = "";
    if (KJobAdjustCalls.RMJobModify(J, "Resource_List", "walltime", Value.c_str(), kSet,
                                    nullptr, RMMsg, nullptr) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, "walltime", J->Name,
                (RMMsg[0] != '\0') ? RMMsg : "NULL");
      if (EMsg != nullptr && EMsg[0] == '\0')
        KUEMsg(EMsg, "RM failure attempting to change walltime via RM");
      return FAILURE;
    }
  }

  long Requested = WallTime;
  KJobSetAttr(J, kjaReqAWDuration, reinterpret_cast<void **>(&Requested), kdfLong, kSet);
  J->WCLimit = WallTime;
  if (J->Rsv == nullptr)
    return SUCCESS;
  if (Shrink) {
    // OldWallTime was saved because WCLimit is already overwritten here. Going from 7200 to 3600
    // moves the end of the reservation back by 3600 seconds, and its start stays put.
    long Diff = OldWallTime - WallTime;
    KRsvSetAttr(J->Rsv, kraEndTime, reinterpret_cast<void **>(&Diff), kdfLong, kDecr);
    KRsvAdjustTimeframe(J->Rsv);
    KLOG(9, fSCHED, klDEBUG, "job %s - adjusted reservation with wallclock time difference\n",
         J->Name);
    return SUCCESS;
  }
  // The node list outlives the released reservation: copy it first. The reservation is made
  // over an array of per-requirement lists ended by an empty one, never over one bare list.
  std::vector<knl_t> Nodes(KMAX_NL_PER_JOB);
  // Must run before ReleaseRsv: with an empty allocation, Src points into the reservation itself.
  const knl_t *Src = KJobAdjustNodes(J);
  knode_t *N = nullptr;
  int TC = 0;
  int Count = 0;
  for (; KNLGetValAtIndex(Src, Count, &N, &TC) == SUCCESS; Count++) {
    KNLSetNodeAtIndex(&Nodes[0], Count, N);
    KNLSetTCAtIndex(&Nodes[0], Count, TC);
  }
  KNLTerminateAtIndex(&Nodes[0], Count);
  KLOG(9, fSCHED, klDEBUG, "job %s - increased wall time so release old reservation\n", J->Name);
  KJobAdjustCalls.ReleaseRsv(J, TRUE, TRUE);
  // An inactive job ends here without a reservation; only a starting or running job gets a new one
  // at once.
  if (!KJobAdjustIsActive(J))
    return SUCCESS;
  KLOG(9, fSCHED, klDEBUG, "job %s - job is active so create new reservation\n", J->Name);
  const long Start = (J->StartTime != 0) ? static_cast<long>(J->StartTime)
                                         : static_cast<long>(KSched.Time);
  if (KJobAdjustCalls.RsvJCreate(J, Nodes.data(), Start, kjrActiveJob, nullptr, FALSE) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_CREATE_RESERVATION, J->Name);
    return KUEMsgFail(EMsg, "cannot create new reservation for job");
  }
  return SUCCESS;
}

// Tries to give an active job that runs under a virtual walltime its original one. Success clears
// both saved limits; a conflict preempts the job if partition 0's policy says so, and otherwise
// lets it run on with its current limit.
int KJobAdjustVirtualTime(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (!KJobAdjustIsActive(J) || J->VWCLimit == 0)
    return SUCCESS;
  const long VWC = static_cast<long>(J->VWCLimit);
  const long Left = static_cast<long>(J->StartTime) + VWC - static_cast<long>(KSched.Time);
  // The virtual limit is written only while more than one poll interval remains. With a start of
  // 1000, a limit of 600, a time of 1100 and an interval of 30, 500 seconds are left and it is
  // written.
  if (Left > KSched.MaxRMPollInterval) {
    J->WCLimit = VWC;
    J->SpecWCLimit[0] = VWC;
    J->SpecWCLimit[1] = VWC;
  }
  const long Full = static_cast<long>(J->OrigWCLimit);
  // Equal minimum and maximum with the incremental mode make this all or nothing: the full
  // walltime is tested once, with no search for a smaller value and no call to the resource
  // manager.
  if (KJobAdjustWallTime(J, Full, Full, FALSE, FALSE, TRUE, TRUE, nullptr) == SUCCESS) {
    J->VWCLimit = 0;
    J->OrigWCLimit = 0;
    return SUCCESS;
  }
  if (KPar[0].VWConflictPolicy == kvwcpPreempt) {
    KLOG(3, fSCHED, klINFO, "job %s preempted: nodes not free for its full walltime\n", J->Name);
    KJobAdjustCalls.Preempt(J, nullptr, nullptr, "virtual walltime conflict", KSched.PreemptPolicy,
                            FALSE, nullptr, nullptr, nullptr);
  }
  // A zero virtual limit makes later calls return at the top.
  J->VWCLimit = 0; // one attempt only
  return SUCCESS;
}
