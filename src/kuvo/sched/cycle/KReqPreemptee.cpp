// Preemptee selection (include/KReqPreemptee.h).
#include "KReqPreemptee.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KCRes.h"
#include "KCred.h"
#include "KGRes.h"
#include "KJobEstimate.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeTC.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// A candidate table: KMAX_PREEMPTEES records and the terminating one, and the records in
// sorted order. One per algorithm, built on first use and reused.
struct __KReqPreempteeTable {
  // Rec is filled in evaluation order and Order points into it. The lists handed out through TL
  // are the NL members of these records, so a result lasts until the next call of the same
  // algorithm refills the table.
  __kpreempt_prio_t Rec[KMAX_PREEMPTEES + 1];
  __kpreempt_prio_t *Order[KMAX_PREEMPTEES + 1] = {};
  int Count = 0;
};

static int __KReqPreempteeMaxCount()
{
  // Zero or a negative setting counts as 1, and a larger one is cut to KMAX_PREEMPTEES, so Rec and
  // Order keep a free slot for the terminator.
  return std::clamp(KSched.SingleJobMaxPreemptee, 1, KMAX_PREEMPTEES);
}

// The reservation a node event names, when it is still in the table.
static const krsv_t *__KReqPreempteeEventRsv(const kre_t *E)
{
  // The cached pointer saves the lookup by name, which is the fallback when the event carries
  // none.
  if (E->HasCachedRsv == TRUE && E->CachedRsv != nullptr)
    return E->CachedRsv;
  auto It = KRsvHT.find(E->RsvName);
  return (It != KRsvHT.end()) ? It->second : nullptr;
}

// A preemptor without the preemptor flag may use N only inside an active owner-preemptible
// reservation of its own credentials whose queue-time threshold it has reached.
static bool __KReqPreempteeNodeUsable(const knode_t *N, const kjob_t *PJ)
{
  if (bmisset(&PJ->Flags, kjfPreemptor))
    return true;
  for (const auto &[Time, E] : N->RE) {
    const krsv_t *R = __KReqPreempteeEventRsv(E);
    if (R == nullptr || !bmisset(&R->Flags, krfOwnerPreempt) || !bmisset(&R->Flags, krfIsActive))
      continue;
    if (R->Owner == nullptr || KCredIsMatch(&PJ->Credential, R->Owner, R->OType) == FALSE)
      continue;
    // A threshold of zero or less means no wait. With a threshold of 600, a queue duration of 600
    // passes and 599 does not.
    if (R->OwnerPreemptQT <= 0 || R->OwnerPreemptQT <= PJ->EffQueueDuration)
      return true;
  }
  return false;
}

// The processor-based algorithm frees the whole node when the candidate is the node's only
// job and the node's policy keeps the preemptor's tasks off it while the candidate runs.
static bool __KReqPreempteeWholeNode(const knode_t *N, const kjob_t *J, const kjob_t *PJ,
                                     bool ResBased)
{
  // With other jobs on the node, evicting this one would not empty it.
  if (N->JMap.size() != 1)
    return false;
  switch (N->EffNAPolicy) {
  case knacSingleJob:
  case knacSingleTask:
    return true;
  default:
    break;
  }
  if (ResBased)
    return false;
  // Under a per-credential policy a preemptor with the same credential can already share the node,
  // so just the candidate's tasks are counted. A different credential gains the whole node once
  // the candidate leaves.
  const kcred_t &A = J->Credential, &B = PJ->Credential;
  switch (N->EffNAPolicy) {
  case knacSingleUser: return A.U != B.U;
  case knacSingleGroup: return A.G != B.G;
  case knacSingleAccount: return A.A != B.A;
  case knacSingleClass: return A.C != B.C;
  case knacSingleQOS: return A.Q != B.Q;
  default: return false;
  }
}

static void __KReqPreempteeResetRec(__kpreempt_prio_t *P)
{
  // Records are reused between calls, so results of the previous call must be wiped before
  // anything is added to them.
  P->J = nullptr;
  P->Cost = 0.0;
  KCResClear(&P->Res);
  P->Nodes = 0;
  KNLClear(&P->NL);
  P->JobWillBeUsed = false;
}

// Evaluates FeasibleJobList into T (sorted cheapest first). See the header for what frees what.
static void __KReqPreempteeEvaluate(bool ResBased, kjob_t *PJ, const kreq_t *RQ, int ReqTC,
                                    kjob_t *const *FJL, const knl_t *FNL,
                                    __KReqPreempteeTable *T)
{
  int Max = __KReqPreempteeMaxCount();
  T->Count = 0;
  for (int JIndex = 0; FJL[JIndex] != nullptr; JIndex++) {
    // The limit counts differently per algorithm. The resource-based one looks at the first Max
    // list entries, so skipped jobs use it up; the processor-based one counts accepted candidates.
    // With Max 2 and two unusable jobs in front, the former ends with none while the latter goes
    // on to the third.
    if ((ResBased ? JIndex : T->Count) >= Max) {
      std::string MaxText = std::to_string(Max);
      KLOGEVENT(KWM_JOB_MAX_PREEMPTEE_LIMIT, MaxText.c_str());
      break;
    }
    if (T->Count >= KMAX_PREEMPTEES)
      break;
    kjob_t *J = FJL[JIndex];
    // A candidate with no request that shares a resource with RQ cannot help, so it is dropped
    // before its nodes are walked.
    if (ResBased) {
      bool Overlap = false;
      for (int RI = 0; RI < KMAX_REQ_PER_JOB && J->Req[RI] != nullptr && !Overlap; RI++)
        Overlap = KCResHasOverlap(&J->Req[RI]->DRes, &RQ->DRes);
      if (!Overlap)
        continue;
    }
    // The record is filled in place, but Count moves on after acceptance, so the next candidate
    // overwrites the slot of a rejected one.
    __kpreempt_prio_t *P = &T->Rec[T->Count];
    __KReqPreempteeResetRec(P);
    knode_t *N = nullptr;
    for (int NI = 0; KNLGetNodeAtIndex(FNL, NI, &N) == SUCCESS; NI++) {
      if (!__KReqPreempteeNodeUsable(N, PJ))
        continue;
      auto It = N->JMap.find(J->Name);
      if (It == N->JMap.end() || It->second <= 0)
        continue;
      int TC = It->second;
      if (__KReqPreempteeWholeNode(N, J, PJ, ResBased)) {
        KCResAdd(&P->Res, &N->CRes, &N->CRes, 1, TRUE);
      } else if (!ResBased) {
        // The candidate's tasks are sized by the preemptor's request here, whereas the
        // resource-based branch below uses the candidate's own.
        KCResAdd(&P->Res, &N->CRes, &RQ->DRes, TC, TRUE);
      } else {
        // A job may have several requests; the one placed on this node gives the task size, and
        // request 0 stands in when the lookup fails or names an empty slot.
        int RI = 0;
        if (KUJobNLGetReqIndex(J, N, &RI) == FAILURE || J->Req[RI] == nullptr)
          RI = 0;
        KCResAdd(&P->Res, &N->CRes, &J->Req[RI]->DRes, TC, TRUE);
      }
      // The list records the candidate's own task count even where the whole node was credited to
      // Res. It is terminated after each append, so it is well formed whenever the loop ends.
      KNLSetNodeAtIndex(&P->NL, P->Nodes, N);
      KNLSetTCAtIndex(&P->NL, P->Nodes, TC);
      P->Nodes++;
      KNLTerminateAtIndex(&P->NL, P->Nodes);
    }
    KLOG(7, fSCHED, klTRACE2, "preemptible job %s provides %d/%d tasks/nodes\n", J->Name,
         P->Res.Procs, P->Nodes);
    // The resource-based algorithm keeps a candidate without processors, since it may still free
    // memory or another resource.
    if (!ResBased && P->Res.Procs <= 0) {
      KNLClear(&P->NL);
      continue;
    }
    P->J = J;
    // Capping at ReqTC keeps a surplus from making a job look cheaper: one freeing 16 processors
    // for a request of 4 is costed as freeing 4.
    P->Cost = __KJobGetPreempteeCost(J, std::min(P->Res.Procs, ReqTC));
    // The division comes before the cast, so an integer remaining time of 119 counts as 1. A
    // positive weight favours jobs that are nearly done.
    if (KSched.PreemptRTimeWeight != 0.0)
      P->Cost += KSched.PreemptRTimeWeight * static_cast<double>(J->RemainingTime / 60);
    T->Order[T->Count] = P;
    T->Count++;
  }
  T->Rec[T->Count].J = nullptr;
  T->Order[T->Count] = nullptr;
  // Sorting moves the pointers and leaves the records in place, so addresses of their node lists
  // and indexes into Rec stay valid.
  if (T->Count >= 2)
    std::sort(T->Order, T->Order + T->Count,
              [](const __kpreempt_prio_t *A, const __kpreempt_prio_t *B) {
                return __KJobPreemptPrioComp(A, B) < 0;
              });
}

static bool __KReqPreempteeArgsOK(const kjob_t *PJ, const kreq_t *RQ, kjob_t *const *FJL,
                                  const knl_t *FNL, kjob_t **JL, int *TCL, int *NCL,
                                  knl_t **TL)
{
  // An empty candidate list is an ordinary outcome and gets a trace line, so it is tested ahead of
  // the null checks that raise an event.
  if (PJ != nullptr && FJL != nullptr && FJL[0] == nullptr) {
    KLOG(6, fSCHED, klTRACE1, "empty feasible job list for job %s\n", PJ->Name);
    return false;
  }
  if (PJ == nullptr || RQ == nullptr || FJL == nullptr || FNL == nullptr || JL == nullptr ||
      TCL == nullptr || NCL == nullptr || TL == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return false;
  }
  return true;
}

static void __KReqPreempteeShortfall(const kjob_t *PJ, int Count, int TotTC, int ReqTC,
                                     int TotNC, int ReqNC, const char *Text)
{
  // The strings are named locals because the log call takes their raw character pointers.
  std::string C = std::to_string(Count), T = std::to_string(TotTC), RT = std::to_string(ReqTC),
              N = std::to_string(TotNC), RN = std::to_string(ReqNC);
  (void)PJ;
  KLOGEVENT(KWM_INSUFFICIENT_PREEMPT_JOBS, C.c_str(), Text, T.c_str(), RT.c_str(), N.c_str(),
            RN.c_str());
}

// Of the output arrays just TL[0] is reset; the others may hold entries from the attempt, so the
// return value decides whether they mean anything.
static void __KReqPreempteeFail(__KReqPreempteeTable *T, knl_t **TL)
{
  for (int I = 0; I < T->Count; I++)
    KNLClear(&T->Rec[I].NL);
  TL[0] = nullptr;
}

// The cost falls as the job frees more of what is needed and rises with the tasks lost beyond
// that. With TC 12, C 4 and U 16, E is 8/16 + 1 = 1.5. Weight -1 gives 1.5/4 = 0.375; weight 1
// with run priority 100 gives 37.5. Weight 0 gives the plain task count, 12.
double __KJobGetPreempteeCost(const kjob_t *J, int PreemptProcCount)
{
  if (J == nullptr)
    return 0.0;
  double W = KSched.PreemptPrioWeight;
  int TC = J->Request.TC;
  if (W == 0.0)
    return static_cast<double>(TC);
  int U = KPar[0].UpRes.Procs, C = PreemptProcCount;
  // Both values are divisors below; a zero in either yields cost 0.
  if (U == 0 || C == 0)
    return 0.0;
  double E = static_cast<double>(std::max(0, TC - C)) / U + 1.0;
  if (W == -1.0)
    return E / C;
  long R = 0;
  if (KJobGetRunPriority(J, 0, &R, nullptr, nullptr) == FAILURE)
    R = 0;
  return W * static_cast<double>(R) * E / C;
}

int __KJobPreemptPrioComp(const __kpreempt_prio_t *A, const __kpreempt_prio_t *B)
{
  // Costs are compared by their whole part, so 37.2 and 37.9 tie and the job name decides, which
  // keeps the order repeatable.
  double FA = std::floor(A->Cost), FB = std::floor(B->Cost);
  if (FA != FB)
    return (FA < FB) ? -1 : 1;
  const char *NA = (A->J != nullptr) ? A->J->Name : "";
  const char *NB = (B->J != nullptr) ? B->J->Name : "";
  return std::strcmp(NA, NB);
}

// One remainder of the partial-task table: the candidate's list position and its tasks left
// over on the node after whole groups of tasks-per-node.
struct __KReqPreempteePartEntry {
  // The position in the sorted order is also the position in the output arrays, which lets the
  // remainder pass add to TCL and NCL directly.
  int Index;
  int R;
};
struct __KReqPreempteePartNode {
  knode_t *N;
  std::vector<__KReqPreempteePartEntry> E;
};

kbool_t KPreemptorSelectPreempteesOld(kjob_t *PreemptorJ, const kreq_t *RQ, int ReqTC,
                                      int ReqNC, kjob_t *const *FeasibleJobList,
                                      const knl_t *FNL, kjob_t **JL, int *TCL, int *NCL,
                                      knl_t **TL)
{
  if (!__KReqPreempteeArgsOK(PreemptorJ, RQ, FeasibleJobList, FNL, JL, TCL, NCL, TL))
    return FALSE;
  static __KReqPreempteeTable *T = new __KReqPreempteeTable();
  static std::vector<__KReqPreempteePartNode> Part;
  Part.clear();
  __KReqPreempteeEvaluate(false, PreemptorJ, RQ, ReqTC, FeasibleJobList, FNL, T);

  int TPN = RQ->TasksPerNode;
  int TotTC = 0, TotNC = 0, Taken = 0;
  // Candidates are taken cheapest first until both the task and the node goal are met.
  for (; Taken < T->Count && (TotTC < ReqTC || TotNC < ReqNC); Taken++) {
    __kpreempt_prio_t *P = T->Order[Taken];
    int TC = P->Res.Procs, NC = P->Nodes;
    // Tasks count in whole groups per node. With TPN 4, a candidate with 10 tasks on one node and
    // 3 on another gives 8 tasks and 1 node, leaving remainders of 2 and 3 in Part.
    if (TPN > 1) {
      TC = NC = 0;
      knode_t *N = nullptr;
      int t = 0;
      for (int NI = 0; KNLGetValAtIndex(&P->NL, NI, &N, &t) == SUCCESS; NI++) {
        int r = t % TPN;
        TC += t - r;
        if (t - r > 0)
          NC++;
        if (r == 0)
          continue;
        auto It = std::find_if(Part.begin(), Part.end(),
                               [N](const __KReqPreempteePartNode &PN) { return PN.N == N; });
        if (It == Part.end()) {
          // When the table is full the remainder is left out, which can lower the total but not
          // inflate it.
          if (Part.size() >= KMAX_PREEMPT_PNODES)
            continue;
          Part.push_back({N, {}});
          It = Part.end() - 1;
        }
        if (It->E.size() < KMAX_PREEMPTEES)
          It->E.push_back({Taken, r});
      }
    }
    JL[Taken] = P->J;
    TCL[Taken] = TC;
    NCL[Taken] = NC;
    TL[Taken] = &P->NL;
    TotTC += TC;
    TotNC += NC;
  }
  JL[Taken] = nullptr;
  TCL[Taken] = 0;
  NCL[Taken] = 0;
  TL[Taken] = nullptr;
  for (int I = Taken; I < T->Count; I++)
    KNLClear(&T->Order[I]->NL);

  bool Short = Taken == 0 || TotTC < ReqTC || TotNC < ReqNC;
  // A best-effort preemptor accepts any positive task total, and a shortfall is logged without
  // failing the call.
  if (Taken > 0 && bmisset(&PreemptorJ->Flags, kjfBestEffort) && TotTC > 0) {
    if (Short)
      __KReqPreempteeShortfall(PreemptorJ, Taken, TotTC, ReqTC, TotNC, ReqNC, "best effort");
  } else {
    if (Short && TPN > 1 && !Part.empty()) {
      // Remainders of several candidates on one node, with the preemptor's idle tasks there,
      // may together make up a whole group of tasks-per-node.
      for (const __KReqPreempteePartNode &PN : Part) {
        if (TotTC >= ReqTC && TotNC >= ReqNC)
          break;
        const knode_t *N = PN.N;
        int W = KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &PreemptorJ->Req[0]->DRes,
                           KSched.Time, 1, nullptr);
        int Sum = 0;
        for (const __KReqPreempteePartEntry &E : PN.E)
          Sum += E.R;
        // With TPN 4, remainders 2 and 1 plus room for 1 task reach 4 and count. W goes into the
        // total alone, as no candidate frees it.
        if (W + Sum < TPN)
          continue;
        TotTC += W + Sum;
        TotNC += 1; // the node is one node, however many candidates share it
        for (const __KReqPreempteePartEntry &E : PN.E) {
          TCL[E.Index] += E.R;
          NCL[E.Index] += 1;
        }
      }
    }
    // The totals may have grown in the pass above, so Short is out of date and the goals are
    // tested again.
    if (Taken == 0 || TotTC < ReqTC || TotNC < ReqNC) {
      __KReqPreempteeShortfall(PreemptorJ, Taken, TotTC, ReqTC, TotNC, ReqNC, "");
      __KReqPreempteeFail(T, TL);
      return FALSE;
    }
  }

  if (Taken == T->Count) {
    if (TPN > 1) {
      int Max = __KReqPreempteeMaxCount(), Out = 0;
      // Candidates that ended with no usable tasks are squeezed out in place; Out does not pass I,
      // so no unread entry is overwritten.
      for (int I = 0; I < Taken && Out < Max; I++) {
        if (TCL[I] == 0)
          continue;
        JL[Out] = JL[I];
        TCL[Out] = TCL[I];
        NCL[Out] = NCL[I];
        TL[Out] = TL[I];
        Out++;
      }
      JL[Out] = nullptr;
      TCL[Out] = NCL[Out] = 0;
      TL[Out] = nullptr;
    }
  } else if (Taken >= 2 && T->Order[1]->Res.Procs >= ReqTC && T->Order[1]->Nodes >= ReqNC) {
    // The second-cheapest candidate alone covers the request: preempt one job, not two.
    __kpreempt_prio_t *P = T->Order[1];
    // The cheapest candidate is no longer in the result, so its list is emptied and the second one
    // moves to position 0.
    KNLClear(&T->Order[0]->NL);
    JL[0] = P->J;
    TCL[0] = P->Res.Procs;
    NCL[0] = P->Nodes;
    TL[0] = &P->NL;
    JL[1] = nullptr;
    TCL[1] = NCL[1] = 0;
    TL[1] = nullptr;
  }
  return TRUE;
}

// One candidate listed on a node of the resource-based node table.
struct __KReqPreempteeOnNode {
  __kpreempt_prio_t *P;
  int TC;
  int RIndex;
};
struct __KReqPreempteeNodeRow {
  knode_t *N;
  std::vector<__KReqPreempteeOnNode> C;
};

kbool_t KPreemptorSelectPreemptees(kjob_t *PreemptorJ, const kreq_t *RQ, int ReqTC, int ReqNC,
                                   kjob_t *const *FeasibleJobList, const knl_t *FNL,
                                   kjob_t **JL, int *TCL, int *NCL, knl_t **TL)
{
  if (!__KReqPreempteeArgsOK(PreemptorJ, RQ, FeasibleJobList, FNL, JL, TCL, NCL, TL))
    return FALSE;
  static __KReqPreempteeTable *T = new __KReqPreempteeTable();
  __KReqPreempteeEvaluate(true, PreemptorJ, RQ, ReqTC, FeasibleJobList, FNL, T);

  // Once the table has this many rows further nodes are ignored, though candidates can still join
  // rows already present.
  size_t MaxNodes = static_cast<size_t>(std::max(1, KSched.JobMaxNodeCount));
  std::vector<__KReqPreempteeNodeRow> Table;
  // Walking in cost order puts the nodes of cheap candidates first, and the selection below takes
  // rows in that order.
  for (int I = 0; I < T->Count; I++) {
    __kpreempt_prio_t *P = T->Order[I];
    knode_t *N = nullptr;
    int t = 0;
    for (int NI = 0; KNLGetValAtIndex(&P->NL, NI, &N, &t) == SUCCESS; NI++) {
      auto It = std::find_if(Table.begin(), Table.end(),
                             [N](const __KReqPreempteeNodeRow &R) { return R.N == N; });
      if (It == Table.end()) {
        if (Table.size() >= MaxNodes)
          continue;
        Table.push_back({N, {}});
        It = Table.end() - 1;
      }
      if (It->C.size() >= KMAX_PREEMPTEES)
        continue;
      int RI = 0;
      if (KUJobNLGetReqIndex(P->J, N, &RI) == FAILURE || P->J->Req[RI] == nullptr)
        RI = 0;
      It->C.push_back({P, t, RI});
    }
  }

  int MinTC = std::max(RQ->TasksPerNode, 1);
  int TotTC = 0, TotNC = 0, Entered = 0;
  // A job can sit on several nodes but must appear once in the output; -1 marks a record not yet
  // entered.
  std::vector<int> Slot(T->Count + 1, -1); // result position of each record, by table index
  for (const __KReqPreempteeNodeRow &Row : Table) {
    if (TotTC >= ReqTC && (ReqNC == 0 || TotNC >= ReqNC))
      break;
    if (Row.C.empty())
      continue;
    kcres_t NodeRes;
    // The node is judged as if all its listed candidates left: idle resources plus what each
    // holds. If memory is the limit, 2 GB idle, 3 tasks of 1 GB and 1 task of 3 GB make 8 GB, or 4
    // preemptor tasks of 2 GB.
    KCResAddNodeIdleResources(Row.N, &NodeRes);
    for (const __KReqPreempteeOnNode &C : Row.C)
      KCResAddDefTimesTC(&NodeRes, &C.P->J->Req[C.RIndex]->DRes, C.TC);
    int NodeTC = 0;
    if (KCResGetTC(&NodeRes, 1, &RQ->DRes, &NodeTC) == FAILURE)
      NodeTC = 0;
    // Jobs on a node that does not take even one group of the preemptor's tasks free nothing
    // it can use: they stay.
    if (NodeTC < MinTC)
      continue;
    int Last = -1;
    for (const __KReqPreempteeOnNode &C : Row.C) {
      int TI = static_cast<int>(C.P - T->Rec);
      if (Slot[TI] < 0) {
        if (Entered >= KMAX_PREEMPTEES)
          continue;
        Slot[TI] = Entered++;
        JL[Slot[TI]] = C.P->J;
        TCL[Slot[TI]] = NCL[Slot[TI]] = 0;
        TL[Slot[TI]] = &C.P->NL;
        C.P->JobWillBeUsed = true;
      }
      Last = Slot[TI];
    }
    if (Last < 0)
      continue;
    TotTC += NodeTC;
    TotNC += 1;
    // The node's tasks are credited to one candidate, the last in the row, so that the entries add
    // up to the totals. If A and B share a node that takes 4 tasks, A gets 0 and B gets 4; A is
    // still part of the selection, because its resources were counted.
    TCL[Last] += NodeTC;
    NCL[Last] += 1;
  }
  JL[Entered] = nullptr;
  TCL[Entered] = NCL[Entered] = 0;
  TL[Entered] = nullptr;
  // Lists of selected jobs are kept whole, so they can name nodes whose rows were not counted.
  for (int I = 0; I < T->Count; I++) {
    KCResClear(&T->Rec[I].Res);
    if (!T->Rec[I].JobWillBeUsed)
      KNLClear(&T->Rec[I].NL);
  }
  if (Entered > 0 && TotTC >= ReqTC && TotNC >= ReqNC)
    return TRUE;
  __KReqPreempteeShortfall(PreemptorJ, T->Count, TotTC, ReqTC, TotNC, ReqNC, "");
  __KReqPreempteeFail(T, TL);
  return FALSE;
}

kbool_t KJobSelectPreemptees(kjob_t *PreemptorJ, const kreq_t *RQ, int ReqTC, int ReqNC,
                             kjob_t *const *FeasibleJobList, const knl_t *FNL, kjob_t **JL,
                             int *TCL, int *NCL, knl_t **TL)
{
  // Nothing is requested, so the call succeeds and the output arrays stay as the caller left them.
  if (ReqTC == 0 && ReqNC == 0)
    return TRUE;
  // A request for memory, disk, swap or generic resources needs the per-node resource sums, unless
  // the flag forces processor counting. A null RQ goes to the processor-based function, whose
  // argument check reports it.
  bool ResBased = false;
  if (RQ != nullptr && !bmisset(&KSched.Flags, kschedfForceProcBasedPreemption))
    ResBased = RQ->DRes.Mem > 0 || RQ->DRes.Disk > 0 || RQ->DRes.Swap > 0 ||
               !RQ->DRes.GenericRes.IsEmpty();
  if (ResBased)
    return KPreemptorSelectPreemptees(PreemptorJ, RQ, ReqTC, ReqNC, FeasibleJobList, FNL, JL,
                                      TCL, NCL, TL);
  return KPreemptorSelectPreempteesOld(PreemptorJ, RQ, ReqTC, ReqNC, FeasibleJobList, FNL, JL,
                                       TCL, NCL, TL);
}
