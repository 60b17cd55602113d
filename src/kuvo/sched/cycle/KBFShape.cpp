// Feasible node lists shared within one backfill call (src/kuvo/sched/cycle/KBFShape.h).
//
// What the shape holds follows the per-node tests of the feasible-list search at an
// unbounded start time over a window (KReqGetFNL with a source list: the node, partition,
// state and policy tests, the static resource match and the configured task count): every
// job or requirement field they read is in the shape, is required to be empty (Eligible), or
// is one of the four left out (task and node counts, tested per job here; wall-clock limit
// and credential list, read only by node limits and node access lists, which Begin rules
// out). A test added there that reads another field must add it here.
//
// Memo of a first-fit call (KBFShapeMemo): jobs are ruled out before any list is built (and before
// their limits are checked) when the window's nodes hold fewer of their tasks now than they ask or
// none has their features (IdleTasksShort, FeaturesNowhere, answered from the window's feature
// union where it decides). A list built again unchanged after a start attempt takes the reserved
// positions of the last retired list of its shape (TakeMarks). Lists, sums and lacked features put
// aside while a start is attempted (Hold) serve again after a refused start that left the nodes it
// was given, read field by field before and after (NoteStart, Settle), and the counts of
// preemptions, reservations, node events and table slots as they were; otherwise they and the
// call's idle memos are dropped.
#include "KBFShape.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>

#include "KJobGetNL.h"
#include "KLog.h"
#include "KJobPar.h"
#include "KJobWho.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeJob.h"
#include "KNodeREStamp.h"
#include "KNodeTC.h"
#include "KReqCheck.h"
#include "KReqFNL.h"
#include "KRsvDir.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// At most this many shapes are kept: a longer linear search would cost more than it saves.
#define __KBFSHAPE_MAX 32

void KBFShapeMemo::Begin(const knl_t *W, const kpar_t *Par, const kbitmap_t *Mode)
{
  Window = W;
  P = Par;
  ResMode = Mode;
  NowCheck = false;
  Entries.clear();
  Retired.clear();
  Entries.reserve(__KBFSHAPE_MAX);
  NowSums.clear();
  Lacks.clear();
  Union.Made = false;
  NodeEvents.assign(NodeEvents.size(), 0);
  NodeRsvStamp = KRsvHT.size();
  SumStartStamp = KSched.JobStartPerIterationCounter;
  SumPreemptStamp = KStat.TotalPreemptJobs;
  Built = Reused = ShortJobs = MarksTaken = Kept = 0;
  Put.Held = Put.Noted = false;
  Put.Entries.clear();
  Put.NowSums.clear();
  Put.Lacks.clear();
  Put.Union.Made = false;
  StartStamp = KSched.JobStartPerIterationCounter;
  PreemptStamp = KStat.TotalPreemptJobs;
  // Tests that read what differs between jobs of one shape rule sharing out for the call:
  // the now-check of first-fit mode (reservations, wall-clock limit), suspended-job priority,
  // the per-aggregate usage limits (task count), and per node an access list (credential
  // list), a wall-clock limit, or a partition with shared memory (node-access policy of the
  // job).
  Usable = W != nullptr && Par != nullptr &&
           (Mode == nullptr || bmisset(Mode, KREQ_RESMODE_FIRSTFIT) == FALSE) &&
           KSched.CheckSuspendedJobPriority != TRUE && KPar[0].NodeSetPriorityType != krspMinLoss;
  knode_t *N = nullptr;
  for (int I = 0; Usable && KNLGetNodeAtIndex(W, I, &N) == SUCCESS; I++) {
    if (N == nullptr)
      continue;
    if (!KReqShapeNodeShareable(N))
      Usable = false;
  }
}

void KBFShapeMemo::BeginFirstFit(const knl_t *W, const kpar_t *Par, const kbitmap_t *Mode)
{
  Begin(W, Par, nullptr);
  ResMode = Mode;
  NowCheck = Mode != nullptr && bmisset(Mode, KREQ_RESMODE_FIRSTFIT) == TRUE;
}

void KBFShapeMemo::ForgetBuilt()
{
  Retire();
  NowSums.clear();
  Lacks.clear();
  Union.Made = false;
}

void KBFShapeMemo::Clear()
{
  ForgetBuilt();
  if (Put.Held) {
    // Their reserved positions may still serve a list built again unchanged.
    for (Entry &E : Put.Entries)
      Entries.push_back(std::move(E));
    Put.Entries.clear();
    Retire();
    Put.NowSums.clear();
    Put.Lacks.clear();
    Put.Union.Made = false;
  }
  Put.Held = Put.Noted = false;
}

void KBFShapeMemo::Hold()
{
  if (Put.Held) {
    // What was built since the first Hold is forgotten; what that Hold put aside stays.
    ForgetBuilt();
    Put.Noted = false;
    return;
  }
  Put.Entries = std::move(Entries);
  Entries.clear();
  Entries.reserve(__KBFSHAPE_MAX);
  Put.NowSums = std::move(NowSums);
  NowSums.clear();
  Put.Lacks = std::move(Lacks);
  Lacks.clear();
  Put.Union = std::move(Union);
  Union = FeatureUnion{};
  // Counted from here, so that a preemption or reservation the selection made counts too.
  Put.Preempts = KStat.TotalPreemptJobs;
  Put.RsvCount = KRsvHT.size();
  Put.REChanges = KNodeREChangeEnd();
  Put.Slots = KNodeTableSlots();
  Put.MaxNodes = KSched.M[kxoNode];
  Put.Held = true;
  Put.Noted = false;
}

namespace {
// Appends the bytes of V to Out.
template <typename T> void __KBFShapePut(std::vector<unsigned char> *Out, const T &V)
{
  static_assert(std::is_trivially_copyable_v<T>);
  const auto *B = reinterpret_cast<const unsigned char *>(&V);
  Out->insert(Out->end(), B, B + sizeof(T));
}

void __KBFShapePutBM(std::vector<unsigned char> *Out, const kbitmap_t &BM)
{
  __KBFShapePut(Out, BM.Size);
  if (BM.BM != nullptr)
    Out->insert(Out->end(), BM.BM, BM.BM + BM.Size);
}

void __KBFShapePutRes(std::vector<unsigned char> *Out, const kcres_t &R)
{
  __KBFShapePut(Out, R.Procs);
  __KBFShapePut(Out, R.Mem);
  __KBFShapePut(Out, R.Swap);
  __KBFShapePut(Out, R.Disk);
  __KBFShapePut(Out, R.GResSpecified);
  const ksnl_t &G = R.GenericRes;
  const int Size = (G.count != nullptr) ? G.size : 0;
  __KBFShapePut(Out, Size);
  __KBFShapePut(Out, G.sum);
  for (int I = 0; I < Size; I++)
    __KBFShapePut(Out, G.count[I]);
}

void __KBFShapePutText(std::vector<unsigned char> *Out, const std::string &S)
{
  __KBFShapePut(Out, S.size());
  Out->insert(Out->end(), S.begin(), S.end());
}
} // namespace

void KBFShapeMemo::ImageOf(const std::vector<const knode_t *> &Nodes,
                           std::vector<unsigned char> *Out)
{
  Out->clear();
  for (const knode_t *N : Nodes) {
    __KBFShapePut(Out, N);
    if (N == nullptr)
      continue;
    // What the feasible search's node tests, the now-check, the idle-task count and the
    // feature test read of a node (and what its running work is), broadly.
    __KBFShapePut(Out, N->Index);
    __KBFShapePut(Out, N->State);
    __KBFShapePut(Out, N->EState);
    __KBFShapePut(Out, N->SpecState);
    __KBFShapePut(Out, N->PtIndex);
    __KBFShapePut(Out, N->ResourceType);
    __KBFShapePutRes(Out, N->CRes);
    __KBFShapePutRes(Out, N->ARes);
    __KBFShapePutRes(Out, N->DRes);
    __KBFShapePutRes(Out, N->URes);
    __KBFShapePut(Out, N->RealRes);
    if (N->RealRes != nullptr)
      __KBFShapePutRes(Out, *N->RealRes);
    __KBFShapePut(Out, N->XRes);
    if (N->XRes != nullptr)
      __KBFShapePutRes(Out, *N->XRes);
    __KBFShapePut(Out, N->TaskCount);
    __KBFShapePut(Out, N->EProcCount);
    __KBFShapePutBM(Out, N->FeatureBM);
    __KBFShapePutBM(Out, N->Classes);
    __KBFShapePutBM(Out, N->Flags);
    __KBFShapePutBM(Out, N->IFlags);
    __KBFShapePut(Out, N->RM);
    __KBFShapePut(Out, N->RMList);
    __KBFShapePut(Out, N->ProvRM);
    __KBFShapePut(Out, N->Arch);
    __KBFShapePut(Out, N->ActiveOS);
    __KBFShapePut(Out, N->NextOS);
    __KBFShapePut(Out, N->OSList);
    __KBFShapePut(Out, N->ProcSpeed);
    __KBFShapePut(Out, N->FSys);
    __KBFShapePut(Out, N->VMList);
    __KBFShapePut(Out, N->VMCount);
    __KBFShapePut(Out, N->NAvailPolicy);
    __KBFShapePut(Out, N->SpecNAPolicy);
    __KBFShapePut(Out, N->EffNAPolicy);
    __KBFShapePut(Out, N->AP);
    __KBFShapePut(Out, N->NP);
    if (N->NP != nullptr) {
      // Field by field: the record's padding bytes hold nothing to compare.
      const knpolicy_t &NP = *N->NP;
      for (int V : {NP.MaxJobPerUser, NP.MaxProcPerUser, NP.MaxJobPerGroup, NP.MaxProcPerGroup,
                    NP.MaxProcPerClass, static_cast<int>(NP.PreemptPolicy), NP.MaxProcPerJob})
        __KBFShapePut(Out, V);
      for (double V : {NP.MaxPEPerJob, NP.PreemptMaxCPULoad, NP.PreemptMinMemAvail})
        __KBFShapePut(Out, V);
    }
    __KBFShapePut(Out, N->Cred.ACL);
    __KBFShapePut(Out, N->PowerState);
    __KBFShapePut(Out, N->PowerSelectState);
    __KBFShapePut(Out, N->Load);
    __KBFShapePut(Out, N->MaxLoad);
    __KBFShapePut(Out, N->AttrList.size());
    __KBFShapePut(Out, N->ResOvercommitFactor.size());
    for (double F : N->ResOvercommitFactor)
      __KBFShapePut(Out, F);
    __KBFShapePut(Out, N->RE.size());
    __KBFShapePut(Out, KNodeREStampOf(N));
    __KBFShapePut(Out, N->JMap.size());
    for (const auto &[Name, Tasks] : N->JMap) {
      __KBFShapePutText(Out, Name);
      __KBFShapePut(Out, Tasks);
    }
    __KBFShapePut(Out, N->RMap.size());
    for (const auto &[Name, Tasks] : N->RMap) {
      __KBFShapePutText(Out, Name);
      __KBFShapePut(Out, Tasks);
    }
  }
}

// Appends the nodes of NL (read in place: to the capacity or the first null node) to Out.
static void __KBFShapeAddNodes(const knl_t &NL, std::vector<const knode_t *> *Out)
{
  const int Size = (NL.Array != nullptr) ? NL.Size : 0;
  for (int I = 0; I < Size && NL.Array[I].N != nullptr; I++)
    Out->push_back(NL.Array[I].N);
}

void KBFShapeMemo::NoteStart(const kjob_t *J)
{
  if (!Put.Held || J == nullptr)
    return;
  Put.Nodes.clear();
  __KBFShapeAddNodes(J->NodeList, &Put.Nodes);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    __KBFShapeAddNodes(J->Req[I]->NodeList, &Put.Nodes);
  Put.Nodes.push_back(KSched.GN);
  ImageOf(Put.Nodes, &Put.Image);
  Put.Noted = true;
}

static bool __KBFShapeKeep = true;

void KBFShapeMemo::EnableKeep(bool Enable)
{
  __KBFShapeKeep = Enable;
}

bool KBFShapeMemo::Settle()
{
  if (!Put.Held)
    return true;
  bool Same = __KBFShapeKeep && Put.Noted && Put.Preempts == KStat.TotalPreemptJobs &&
              Put.RsvCount == KRsvHT.size() && Put.REChanges == KNodeREChangeEnd() &&
              Put.Slots == KNodeTableSlots() && Put.MaxNodes == KSched.M[kxoNode];
  if (Same) {
    ImageOf(Put.Nodes, &Put.Now);
    Same = Put.Now == Put.Image;
  }
  if (!Same) {
    Clear();
    return false;
  }
  // Nothing the caches read changed: they serve again, under the counters of now.
  Retire();
  Entries = std::move(Put.Entries);
  Put.Entries.clear();
  NowSums = std::move(Put.NowSums);
  Put.NowSums.clear();
  Lacks = std::move(Put.Lacks);
  Put.Lacks.clear();
  Union = std::move(Put.Union);
  Put.Union = FeatureUnion{};
  Put.Held = Put.Noted = false;
  StartStamp = SumStartStamp = KSched.JobStartPerIterationCounter;
  PreemptStamp = SumPreemptStamp = KStat.TotalPreemptJobs;
  Kept++;
  return true;
}

long KBFShapeMemo::BlockFrom(const knode_t *N)
{
  const size_t Stamp = KRsvHT.size();
  if (Stamp != NodeRsvStamp) {
    NodeEvents.assign(NodeEvents.size(), 0);
    NodeRsvStamp = Stamp;
  }
  const size_t Slot = (N->Index >= 0) ? static_cast<size_t>(N->Index) : NodeEvents.size();
  if (N->Index >= 0 && Slot >= NodeEvents.size()) {
    NodeEvents.resize(Slot + 1, 0);
    NodeFrom.resize(Slot + 1, 0);
    NodeStamp.resize(Slot + 1, 0);
  }
  const bool Keep = Slot < NodeEvents.size();
  // A reservation moved or replaced leaves the event count as it was: the node's change
  // stamp tells.
  const unsigned long Changed = KNodeREStampOf(N);
  if (Keep && NodeEvents[Slot] == N->RE.size() + 1 && NodeStamp[Slot] == Changed)
    return NodeFrom[Slot];
  // The events the now-check looks at (KNodeCannotRunJobNow): a job whose wall-clock limit
  // ends before the earliest of them passes without the check.
  long From = std::numeric_limits<long>::max();
  for (const auto &It : N->RE) {
    const kre_t *RE = It.second;
    if (RE == nullptr || RE->Type != kreEnd)
      continue;
    const krsv_t *R = KRsvDirEventRsv(RE);
    if (R == nullptr || R->Type == krtJob)
      continue;
    if (R->DRes.Procs != -1 && R->DRes.Procs * RE->TC != N->CRes.Procs)
      continue;
    From = std::min(From, static_cast<long>(R->StartTime));
  }
  if (Keep) {
    NodeEvents[Slot] = N->RE.size() + 1;
    NodeFrom[Slot] = From;
    NodeStamp[Slot] = Changed;
  }
  return From;
}

void KBFShapeMemo::Mark(Entry *E)
{
  E->Reserved.clear();
  E->BlockFrom.clear();
  E->ListCount = E->ListSum = 0;
  // The list is read in place: it ends at its capacity or at its first null node.
  const knalloc_old_t *A = E->List.Array;
  const int Size = (A != nullptr) ? E->List.Size : 0;
  for (int I = 0; I < Size && A[I].N != nullptr; I++) {
    const knode_t *N = A[I].N;
    if (!N->RE.empty()) {
      E->Reserved.push_back(I);
      E->BlockFrom.push_back(BlockFrom(N));
    }
    E->ListCount++;
    E->ListSum += A[I].TC;
  }
  E->RsvStamp = KRsvHT.size();
  E->REChanges = KNodeREChangeEnd();
  E->Marked = true;
}

// TRUE when A and B hold the same nodes with the same task counts in the same order (read
// in place, as Mark reads them: to the capacity or the first null node).
static bool __KBFShapeSameList(const knl_t &A, const knl_t &B)
{
  const int SA = (A.Array != nullptr) ? A.Size : 0;
  const int SB = (B.Array != nullptr) ? B.Size : 0;
  int I = 0;
  for (; I < SA && I < SB && A.Array[I].N != nullptr; I++)
    if (A.Array[I].N != B.Array[I].N || A.Array[I].TC != B.Array[I].TC)
      return false;
  const bool EndA = I >= SA || A.Array[I].N == nullptr;
  const bool EndB = I >= SB || B.Array[I].N == nullptr;
  return EndA && EndB;
}

void KBFShapeMemo::Retire()
{
  for (Entry &E : Entries)
    if (E.Marked)
      Retired.push_back(std::move(E));
  Entries.clear();
  if (Retired.size() > __KBFSHAPE_MAX)
    Retired.erase(Retired.begin(), Retired.end() - __KBFSHAPE_MAX);
}

bool KBFShapeMemo::TakeMarks(Entry *E, const kjob_t *J)
{
  const size_t RsvStamp = KRsvHT.size();
  const size_t REChanges = KNodeREChangeEnd();
  // Positions found before a reservation was made or a node event changed serve no list.
  std::erase_if(Retired, [RsvStamp, REChanges](const Entry &R) {
    return R.RsvStamp != RsvStamp || R.REChanges != REChanges;
  });
  for (auto It = Retired.rbegin(); It != Retired.rend(); ++It) {
    if (!It->Shape.Matches(J))
      continue;
    // The newest list of the shape decides: an older one is of an earlier window or state.
    if (!__KBFShapeSameList(It->List, E->List))
      return false;
    E->Reserved = std::move(It->Reserved);
    E->BlockFrom = std::move(It->BlockFrom);
    E->ListCount = It->ListCount;
    E->ListSum = It->ListSum;
    E->RsvStamp = RsvStamp;
    E->REChanges = REChanges;
    E->Marked = true;
    Retired.erase(std::next(It).base());
    MarksTaken++;
    return true;
  }
  return false;
}

bool KBFShapeMemo::Eligible(const kjob_t *J) const
{
  return KReqShapeEligible(J);
}

int KBFShapeMemo::Direct(kjob_t *J, knl_t *FNL, const kbitmap_t *Mode) const
{
  return KJobGetFNL(J, P, Window, FNL, nullptr, nullptr, KMAX_TIME, Mode, nullptr);
}

int KBFShapeMemo::GetFNL(kjob_t *J, knl_t *FNL)
{
  if (FNL == nullptr)
    return FAILURE;
  if (!Usable || J == nullptr || !Eligible(J))
    return Direct(J, FNL, ResMode);
  if (StartStamp != KSched.JobStartPerIterationCounter || PreemptStamp != KStat.TotalPreemptJobs) {
    Retire();
    StartStamp = KSched.JobStartPerIterationCounter;
    PreemptStamp = KStat.TotalPreemptJobs;
  }
  Entry *E = nullptr;
  for (Entry &C : Entries)
    if (C.Shape.Matches(J)) {
      E = &C;
      break;
    }
  kreq_t *RQ = J->Req[0];
  if (E != nullptr) {
    Reused++;
  } else {
    if (Entries.size() >= __KBFSHAPE_MAX)
      Entries.erase(Entries.begin());
    Entry New;
    KReqShapeOf(J, &New.Shape);
    // One task and no node count: only the nodes decide, so the list serves every count.
    const int TC = RQ->TaskCount, NC = RQ->NodeCount;
    RQ->TaskCount = 1;
    RQ->NodeCount = 0;
    // The shape's list is built without the first-fit now-check (applied per job below).
    if (Direct(J, &New.List, NowCheck ? nullptr : ResMode) == SUCCESS) {
      New.NodeCount = KNLCount(&New.List);
      New.TaskSum = KNLSumTC(&New.List);
    }
    RQ->TaskCount = TC;
    RQ->NodeCount = NC;
    if (NowCheck)
      TakeMarks(&New, J);
    Entries.push_back(std::move(New));
    E = &Entries.back();
    Built++;
  }
  KNLClear(FNL);
  int NodeCount = E->NodeCount, TaskSum = E->TaskSum;
  if (NowCheck) {
    // The nodes of the shape's list that pass the job's now-check, in list order, as the
    // first-fit search (which tests it first) keeps them. A node without reservation events
    // always passes, so only the reserved positions are tested; the runs between them are
    // copied whole. Reservations made, or node events changed, since the positions were
    // found mark them again.
    if (!E->Marked || E->RsvStamp != KRsvHT.size() || E->REChanges != KNodeREChangeEnd())
      Mark(E);
    NodeCount = E->ListCount;
    TaskSum = E->ListSum;
    if (NodeCount > 0) {
      if (FNL->Array == nullptr || FNL->Size < NodeCount + 1)
        FNL->Copy(E->List);
      const knalloc_old_t *A = E->List.Array;
      knalloc_old_t *D = FNL->Array;
      int Out = 0, From = 0;
      const long Horizon = KSched.Time + J->WCLimit;
      for (size_t K = 0; K < E->Reserved.size(); K++) {
        if (E->BlockFrom[K] > Horizon)
          continue; // no reservation the check reads starts within the job's run
        const int Pos = E->Reserved[K];
        const knode_t *N = A[Pos].N;
        if (N == KSched.GN || KNodeCannotRunJobNow(N, J) == FALSE)
          continue;
        KLOG(7, fSCHED, klTRACE3, "node %s cannot run job %s right now\n", N->Name, J->Name);
        std::copy(A + From, A + Pos, D + Out);
        Out += Pos - From;
        From = Pos + 1;
        TaskSum -= A[Pos].TC;
      }
      std::copy(A + From, A + E->ListCount, D + Out);
      Out += E->ListCount - From;
      NodeCount = Out;
      if (Out > 0)
        D[Out] = knalloc_old_t{};
      else
        KNLClear(FNL);
    }
  }
  // The counts of this job against the list, as the search tests them.
  const auto Fail = [FNL]() {
    KNLClear(FNL);
    return FAILURE;
  };
  if (TaskSum <= 0)
    return Fail();
  if (bmisset(&J->Flags, kjfBestEffort) == FALSE) {
    if (TaskSum < RQ->TaskCount) {
      KLOG(3, fSCHED, klTRACE1,
           "inadequate feasible tasks found for job %s:%d in partition %s (%d < %d)\n", J->Name,
           RQ->Index, P->Name, TaskSum, RQ->TaskCount);
      return Fail();
    }
    if (NodeCount < RQ->NodeCount) {
      std::string RI = std::to_string(RQ->Index), Have = std::to_string(NodeCount),
                  Want = std::to_string(RQ->NodeCount);
      KLOGEVENT(KWM_JOB_FEASIBLE_NODES, J->Name, RI.c_str(), P->Name, Have.c_str(),
                Want.c_str());
      return Fail();
    }
  }
  if (!NowCheck)
    FNL->Copy(E->List);
  return SUCCESS;
}

static bool __KBFShapeIdleBound = true;
static long __KBFShapeShortTotal = 0;

void KBFShapeMemo::EnableIdleBound(bool Enable)
{
  __KBFShapeIdleBound = Enable;
}

long KBFShapeMemo::ShortTotal()
{
  return __KBFShapeShortTotal;
}

void KBFShapeMemo::SumNow(NowSum *S, long Want) const
{
  kcres_t Task;
  Task.Procs = S->Procs;
  Task.Mem = S->Mem;
  Task.Swap = S->Swap;
  Task.Disk = S->Disk;
  const knalloc_old_t *A = Window->Array;
  const int Size = (A != nullptr) ? Window->Size : 0;
  int I = S->Next;
  for (; S->Tasks < Want && I < Size && A[I].N != nullptr; I++) {
    const knode_t *N = A[I].N;
    // A range walk over this many events could overflow its list, which is logged at any
    // verbosity: such a window is left to the full calls.
    if (N->RE.size() >= static_cast<size_t>(KMAX_RANGE / 4))
      S->Bounded = false;
    const kpar_t *NP = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
    if (NP != nullptr && NP->PreemptionAlgo == kpalgPreemptorCentric)
      S->Centric = true;
    int Reason = karNONE;
    S->Tasks += KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &Task,
                           static_cast<long>(KSched.Time), 1, &Reason);
  }
  S->Next = I;
  S->Done = I >= Size || A[I].N == nullptr;
}

bool KBFShapeMemo::Quiet(const kjob_t *J)
{
  if (!__KBFShapeIdleBound || Window == nullptr || P == nullptr || J == nullptr)
    return false;
  // Only a job of one requirement whose lists come from the window alone: its feasible list
  // is a part of the window (and the selection's idle list a part of that). The searches
  // skipped log from verbosity 3 on.
  if (!KReqShapeEligible(J) || KLogThresholdNow() >= 3)
    return false;
  if (SumStartStamp != KSched.JobStartPerIterationCounter ||
      SumPreemptStamp != KStat.TotalPreemptJobs) {
    NowSums.clear();
    Lacks.clear();
    Union.Made = false;
    SumStartStamp = KSched.JobStartPerIterationCounter;
    SumPreemptStamp = KStat.TotalPreemptJobs;
  }
  return true;
}

bool KBFShapeMemo::RulesOut(const kjob_t *J, bool NoPreemption)
{
  return Quiet(J) && (LacksFeatures(J) || (NoPreemption && TasksShort(J)));
}

bool KBFShapeMemo::FeaturesNowhere(const kjob_t *J)
{
  return Quiet(J) && LacksFeatures(J);
}

bool KBFShapeMemo::IdleTasksShort(const kjob_t *J)
{
  return Quiet(J) && TasksShort(J);
}

bool KBFShapeMemo::LacksFeatures(const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (bmisclear(&RQ->ReqFBM) == TRUE)
    return false;
  Lacked *L = nullptr;
  for (Lacked &C : Lacks)
    if (C.Mode == RQ->ReqFMode && bmcompare(&C.FBM, &RQ->ReqFBM) == 0) {
      L = &C;
      break;
    }
  if (L == nullptr) {
    if (Lacks.size() >= __KBFSHAPE_MAX)
      Lacks.erase(Lacks.begin());
    Lacks.emplace_back();
    L = &Lacks.back();
    bmcopy(&L->FBM, &RQ->ReqFBM);
    L->Mode = RQ->ReqFMode;
    // Every node the feasible search keeps passes this feature test (its static match).
    L->Nowhere = !FeaturesSomewhere(RQ);
  }
  if (!L->Nowhere)
    return false;
  ShortJobs++;
  __KBFShapeShortTotal++;
  return true;
}

bool KBFShapeMemo::FeaturesSomewhere(const kreq_t *RQ)
{
  if (!Union.Made) {
    Union.Bytes.clear();
    Union.Nodes = 0;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(Window, I, &N) == SUCCESS; I++) {
      const kbitmap_t &F = N->FeatureBM;
      if (Union.Bytes.size() < F.Size)
        Union.Bytes.resize(F.Size, 0);
      for (unsigned int B = 0; B < F.Size; B++)
        Union.Bytes[B] |= F.BM[B];
      Union.Nodes++;
    }
    Union.Made = true;
  }
  // The bits the node test reads (KAttrSubset): those of known features, within the
  // requirement's map.
  const size_t Bits = KFeatures.size();
  const size_t Bytes = std::min<size_t>((Bits + 7) / 8, RQ->ReqFBM.Size);
  int Wanted = 0;  // required bits
  bool Lacking = false, Shared = false; // a required bit no node has; one some node has
  for (size_t B = 0; B < Bytes; B++) {
    unsigned char Req = RQ->ReqFBM.BM[B];
    if (B == Bits / 8)
      Req &= static_cast<unsigned char>((1u << (Bits % 8)) - 1);
    const unsigned char Have = (B < Union.Bytes.size()) ? Union.Bytes[B] : 0;
    Wanted += __builtin_popcount(Req);
    Lacking = Lacking || (Req & ~Have) != 0;
    Shared = Shared || (Req & Have) != 0;
  }
  const int Mode = RQ->ReqFMode;
  if (Union.Nodes == 0)
    return false;
  // All required features on one node: none can pass while one of them is on no node; with
  // at most one required, a node that has it (or any node, for none) passes.
  if (Mode == kclAND && (Lacking || Wanted <= 1))
    return !Lacking;
  // One of them on the node: exactly when one is on some node.
  if (Mode != kclAND && Mode != kclNOT)
    return Shared;
  // None of them on the node, or several on one node: the union does not tell.
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(Window, I, &N) == SUCCESS; I++)
    if (KReqCheckFeatures(&N->FeatureBM, RQ) == SUCCESS)
      return true;
  return false;
}

bool KBFShapeMemo::TasksShort(const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  // The skipped selection would write an event when the preemption limit is reached.
  if (KSched.MaxJobPreemptPerIteration >= 1 &&
      KSched.JobPreempteePerIterationCounter >= KSched.MaxJobPreemptPerIteration)
    return false;
  // The node check counts a node's available amounts (not its configured ones) only for a
  // job that needs the node to itself; an overcommit factor may raise the count; the
  // selection sets the job's preemption-now flag for some jobs, and works in another
  // partition for a co-allocation; a virtual-machine job without hosts sends an event.
  if (bmisset(&J->Flags, kjfPreemptor) || bmisset(&J->Flags, kjfRsvMap) ||
      bmisset(&J->Flags, kjfCoAlloc) || bmisset(&J->IFlags, kjifSchedulePreemptionNow) ||
      KReqIsGlobalOnly(RQ) == TRUE || KSched.ResOvercommitSpecified[0] == TRUE ||
      RQ->VMUsagePolicy == kvmupVMCreate)
    return false;
  const kcres_t &D = RQ->DRes;
  NowSum *S = nullptr;
  for (NowSum &C : NowSums)
    if (C.Procs == D.Procs && C.Mem == D.Mem && C.Swap == D.Swap && C.Disk == D.Disk) {
      S = &C;
      break;
    }
  if (S == nullptr) {
    if (NowSums.size() >= __KBFSHAPE_MAX)
      NowSums.erase(NowSums.begin());
    NowSum New;
    New.Procs = D.Procs;
    New.Mem = D.Mem;
    New.Swap = D.Swap;
    New.Disk = D.Disk;
    NowSums.push_back(New);
    S = &NowSums.back();
  }
  if (S->Tasks >= RQ->TaskCount)
    return false;
  if (!S->Done)
    SumNow(S, RQ->TaskCount);
  if (S->Tasks >= RQ->TaskCount || !S->Bounded)
    return false;
  if ((S->Centric || KPar[0].PreemptionAlgo == kpalgPreemptorCentric) &&
      KJobIsSROwner(J) == TRUE)
    return false;
  ShortJobs++;
  __KBFShapeShortTotal++;
  return true;
}
