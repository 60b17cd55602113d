// The preemptible node list (include/KReqPreempt.h).
#include "KReqPreempt.h"

#include <string>
#include <vector>

#include "KCRes.h"
#include "KCred.h"
#include "KJobFind.h"
#include "KJobPreemptRight.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeRsv.h"
#include "KNodeJob.h"
#include "KJobWho.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// The reservation a node event names, when it is still in the table.
static krsv_t *__PreemptEventRsv(const kre_t *E)
{
  // The cached pointer saves the lookup by name. The result may be null, so callers must test it.
  if (E->HasCachedRsv == TRUE && E->CachedRsv != nullptr)
    return E->CachedRsv;
  auto It = KRsvHT.find(E->RsvName);
  return (It != KRsvHT.end()) ? It->second : nullptr;
}

// The preemptee list: a null-ended array with room for Size entries including the end.
struct __pjl_t {
  // The array belongs to the caller. L is null when no list is wanted, and Count then stays 0, so
  // Has finds nothing and Add refuses.
  kjob_t **L;
  int Size;
  int Count;

  bool Has(const kjob_t *J) const
  {
    for (int I = 0; I < Count; I++)
      if (L[I] == J)
        return true;
    return false;
  }
  bool Add(kjob_t *J)
  {
    // One slot is kept for the end marker: a Size of 4 holds three jobs. A full list drops the job
    // and returns false.
    if (L == nullptr || Count >= Size - 1)
      return false;
    L[Count++] = J;
    L[Count] = nullptr;
    return true;
  }
  // Undoes additions by going back to an earlier Count. N must not exceed the current Count, or
  // the list would take in stale entries.
  void CutTo(int N)
  {
    if (L == nullptr)
      return;
    Count = N;
    L[Count] = nullptr;
  }
};

static bool __IsExcluded(kjob_t *const *List, const kjob_t *J)
{
  // The list ends with a null, and a null list excludes nothing.
  for (int I = 0; List != nullptr && List[I] != nullptr; I++)
    if (List[I] == J)
      return true;
  return false;
}

// The first active owner-preemptible reservation on N owned by J's credentials whose queue
// time threshold J has reached.
static const krsv_t *__OwnerRsv(const knode_t *N, const kjob_t *J)
{
  for (const auto &[Time, E] : N->RE) {
    const krsv_t *R = __PreemptEventRsv(E);
    if (R == nullptr || !bmisset(&R->Flags, krfOwnerPreempt) || !bmisset(&R->Flags, krfIsActive))
      continue;
    if (R->Owner == nullptr || KCredIsMatch(&J->Credential, R->Owner, R->OType) == FALSE)
      continue;
    // A threshold of 0 asks for no waiting. With 300, a job whose EffQueueDuration is 299 is
    // passed over and one with 300 qualifies.
    if (R->OwnerPreemptQT > 0 && R->OwnerPreemptQT > J->EffQueueDuration)
      continue;
    return R;
  }
  return nullptr;
}

// Finds nodes where PJ may claim back an owner's reservation from jobs of other credentials. It
// returns SUCCESS even if nothing was found, so the counts tell the outcome.
static int __Conditional(kjob_t *PJ, knl_t *FNL, knl_t *PNL, __pjl_t &PJL, int *NC, int *TC)
{
  // A configured node limit caps how many list entries are looked at; without one the whole list
  // is walked.
  int Max = (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : KNLCount(FNL);
  knode_t *N = nullptr;
  for (int I = 0; I < Max && KNLGetNodeAtIndex(FNL, I, &N) == SUCCESS && N != nullptr; I++) {
    if (PJ->ReqRID != nullptr && PJ->ReqRID[0] != '\0' &&
        KNodeRsvFind(N, PJ->ReqRID, TRUE, nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE2, "job %s requires rsv %s missing from idle node %s\n", PJ->Name,
           PJ->ReqRID, N->Name);
      continue;
    }
    if (KNodeCannotRunJobNow(N, PJ) == TRUE)
      continue;
    const krsv_t *R = __OwnerRsv(N, PJ);
    if (R == nullptr)
      continue;
    for (const auto &[Name, Tasks] : N->JMap) {
      kjob_t *J = nullptr;
      if (KJobFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
        continue;
      // Jobs that match the reservation's owner are in their rightful place and are not preempted.
      if (KCredIsMatch(&J->Credential, R->Owner, R->OType) == TRUE)
        continue;
      if (!PJL.Has(J)) {
        // A suspended job is not listed. A running one must have passed its minimum time, unless
        // the reservation waives that.
        if (J->State != kjsSuspended && (bmisset(&R->Flags, krfOwnerPreemptIgnoreMinTime) ||
                                         KJobReachedMinPreemptTime(J, nullptr) == TRUE)) {
          KLOG(7, fSCHED, klTRACE2,
               "adding job %s to preempt list (OwnerPreemptIgnoreMinTime set or job PreemptMinTime past)\n",
               J->Name);
          PJL.Add(J);
        } else {
          KLOG(7, fSCHED, klTRACE2,
               "not adding job %s to preempt list (OwnerPreemptIgnoreMinTime not set or job PreemptMinTime not past)\n",
               J->Name);
        }
      }
      KNLAdd(PNL, N, Tasks);
      *TC += Tasks;
    }
  }
  *NC = KNLCount(PNL);
  KLOG(7, fSCHED, klTRACE2, "preemptible resources found.  (%d nodes/%d tasks)\n", *NC, *TC);
  return SUCCESS;
}

// Tasks N gives RQ of PJ from one second after now, once the jobs of Preemptees are gone:
// their job reservations admit PJ while the range is measured.
static bool __Measure(kjob_t *PJ, const kreq_t *RQ, const knode_t *N,
                      const std::vector<kjob_t *> &Preemptees, int *TA)
{
  char **OldList = PJ->RsvAList;
  // A temporary list of name pointers, the old entries first and the preemptees after them. Both
  // share the limit of KMAX_NODE_PREEMPTEES, so a long old list leaves less room for preemptees.
  std::vector<char *> Names;
  for (int I = 0; OldList != nullptr && I < KMAX_NODE_PREEMPTEES && OldList[I] != nullptr; I++)
    Names.push_back(OldList[I]);
  for (kjob_t *J : Preemptees) {
    if (static_cast<int>(Names.size()) >= KMAX_NODE_PREEMPTEES)
      break;
    Names.push_back(J->Name);
  }
  Names.push_back(nullptr);
  bool WasPreempting = bmisset(&PJ->IFlags, kjifIsPreempting);
  bool WasTest = KSched.IsPreemptTest == TRUE;

  // PJ now points into the local vector, so the old list must be put back before this method
  // returns.
  PJ->RsvAList = Names.data();
  if (KSched.TrackSuspendedJobUsage == TRUE)
    bmset(&PJ->IFlags, kjifIsPreempting);
  // The flag is global and changes how the range is measured, so its former value is saved above
  // and restored right after the call.
  KSched.IsPreemptTest = TRUE;
  int RC = KRsvDirGetNRange(PJ, RQ, N, KSched.Time + 1, TA, nullptr, nullptr, nullptr, FALSE,
                            nullptr);
  KSched.IsPreemptTest = WasTest ? TRUE : FALSE;
  // Cleared only if it was not set on entry, so a job that was already preempting keeps its flag.
  if (!WasPreempting)
    bmunset(&PJ->IFlags, kjifIsPreempting);
  PJ->RsvAList = OldList;
  return RC == SUCCESS;
}

// Walks the feasible nodes, gathers the jobs on each that PJ may preempt, and measures what PJ
// would get there without them. P must not be null.
static int __Ordinary(kjob_t *PJ, const kreq_t *RQ, knl_t *FNL, knl_t *PNL,
                      kjob_t *const *Excluded, __pjl_t &PJL, long Priority, const kpar_t *P,
                      kbool_t ForceCancel, int *NC, int *TC)
{
  // Both policies sort by machine priority, and the caller's own list is reordered. The order
  // matters, since it decides which preemptees come first in the list.
  if (KPar[0].NAllocPolicy == knalMachinePrio || KPar[0].NAllocPolicy == knalCustomPriority)
    KNLSort(FNL, PJ, KSched.Time, knalMachinePrio, nullptr, false);
  knode_t *N = nullptr;
  char Reason[KMAX_LINE];
  for (int I = 0; KNLGetNodeAtIndex(FNL, I, &N) == SUCCESS && N != nullptr; I++) {
    // Partition index 0 in P accepts nodes of any partition, and nodes of the shared partition are
    // accepted for every P.
    bool InPar = N->PtIndex == P->Index || P->Index == 0 ||
                 (KSched.SharedPtIndex >= 0 && N->PtIndex == KSched.SharedPtIndex);
    if (!InPar || (N->State != knsBusy && N->State != knsActive))
      continue;
    KLOG(7, fSCHED, klTRACE2, "evaluating feasible node %s \n", N->Name);
    int PtIndex = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0;
    std::vector<kjob_t *> Preemptees;
    // Remembers the length of the list before this node, so that its additions can be taken back.
    int PJLMark = PJL.Count;
    bool LastFound = false;
    // Only this node's preemptees count towards what it frees.
    kcres_t Freed;
    for (const auto &[Name, Tasks] : N->JMap) {
      KLOG(8, fSCHED, klTRACE3, "evaluating job %s\n", Name.c_str());
      kjob_t *J = nullptr;
      LastFound = KJobFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr;
      if (!LastFound || J == PJ || __IsExcluded(Excluded, J))
        continue;
      Reason[0] = '\0';
      // ForceCancel skips the test of the right to preempt, but not the exclusion list or the test
      // against PJ itself.
      if (ForceCancel == FALSE &&
          KJobCanPreempt(PJ, J, Priority, &KPar[PtIndex], Reason) == FAILURE) {
        KLOG(7, fSCHED, klTRACE2, "job '%s' is not preemptible by job '%s' (%s)\n", J->Name,
             PJ->Name, Reason);
        continue;
      }
      Preemptees.push_back(J);
      // Adds up what the job's tasks on this node would free; its tasks on other nodes do not
      // count here.
      KCResAdd(&Freed, &N->CRes, &RQ->DRes, Tasks, TRUE);
      if (PJL.L != nullptr) {
        // A job that spans several nodes is met on each of them but listed once.
        if (!PJL.Has(J)) {
          long JPrio = (J->PStartPriority != nullptr) ? J->PStartPriority[PtIndex] : 0;
          KLOG(7, fSCHED, klTRACE2,
               "new preemptible job %s located on node %s (priority: %ld > %ld) partition %s\n",
               J->Name, N->Name, Priority, JPrio, KPar[PtIndex].Name);
          PJL.Add(J);
        } else {
          KLOG(7, fSCHED, klTRACE2, "preemptible job %s located on node %s\n", J->Name, N->Name);
        }
      }
      // Keeps to the limit of the name list that __Measure builds.
      if (static_cast<int>(Preemptees.size()) >= KMAX_NODE_PREEMPTEES)
        break;
    }
    if (!LastFound || (RQ->DRes.Procs != 0 && Freed.Procs < 1)) {
      // Takes off only the jobs first met on this node. Those listed for an earlier node lie below
      // the mark and stay.
      PJL.CutTo(PJLMark);
      continue;
    }
    int TA = 0;
    if (__Measure(PJ, RQ, N, Preemptees, &TA) && TA > 0) {
      // The node is recorded with the measured count TA, not with the number of tasks the
      // preempted jobs had there.
      KNLAdd(PNL, N, TA);
      *TC += TA;
      KLOG(7, fSCHED, klTRACE2, "node %s contains preemptible resources (T: %d)\n", N->Name, TA);
    }
  }
  *NC = KNLCount(PNL);
  KLOG(7, fSCHED, klTRACE2, "%d/%d preemptible nodes/tasks found.\n", *NC, *TC);
  // Finding no preemptee is a failure only if the caller passed a list. Without one the result is
  // SUCCESS and the counts must be read.
  if (PJL.L != nullptr && PJL.Count == 0) {
    std::string TCText = std::to_string(RQ->TaskCount);
    long Prio = (PJ->PStartPriority != nullptr && P->Index >= 0 && P->Index <= KMAX_PAR)
                    ? PJ->PStartPriority[P->Index]
                    : 0;
    std::string PrioText = std::to_string(Prio);
    KLOGEVENT(KWM_NO_PREEMPTIBLE_RESOURCES, PJ->Name, TCText.c_str(),
              (PJ->Credential.C != nullptr) ? PJ->Credential.C->Name : "",
              (PJ->Credential.Q != nullptr) ? PJ->Credential.Q->Name : "", PrioText.c_str(),
              P->Name);
    return FAILURE;
  }
  return SUCCESS;
}

// Fills PNL with nodes that preemption could open for PreemptorJ, and PJL with the jobs to
// preempt. The conditional way uses only the job and the node lists: requirement, priority,
// partition, exclusions and ForceCancel have no effect there.
int KNodeGetPreemptList(kjob_t *PreemptorJ, const kreq_t *RQ, knl_t *FNL, knl_t *PNL,
                        kjob_t *const *ExcludedPreempteeList, kjob_t **PJL, int PJLSize,
                        long Priority, const kpar_t *P, kbool_t IsConditional,
                        kbool_t ForceCancel, int *NodeCount, int *TaskCount)
{
  // A null array or a size below 1 turns the job list off, while nodes and tasks are still
  // counted.
  __pjl_t List{(PJL != nullptr && PJLSize > 0) ? PJL : nullptr, PJLSize, 0};
  if (List.L != nullptr)
    List.L[0] = nullptr;
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (TaskCount != nullptr)
    *TaskCount = 0;
  if (PreemptorJ == nullptr || P == nullptr || RQ == nullptr || FNL == nullptr || PNL == nullptr)
    return FAILURE;
  // Comes after the argument checks, so a call with a null argument leaves PNL as it was, although
  // the counts and PJL are already reset.
  KNLClear(PNL);
  int NC = 0, TC = 0;
  int RC = (IsConditional == TRUE)
               ? __Conditional(PreemptorJ, FNL, PNL, List, &NC, &TC)
               : __Ordinary(PreemptorJ, RQ, FNL, PNL, ExcludedPreempteeList, List, Priority, P,
                            ForceCancel, &NC, &TC);
  // The counts are handed over even when RC is FAILURE.
  if (NodeCount != nullptr)
    *NodeCount = NC;
  if (TaskCount != nullptr)
    *TaskCount = TC;
  return RC;
}
