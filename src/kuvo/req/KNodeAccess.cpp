// Node access policy, merged node state and processor equivalents (include/KNodeAccess.h).
//
// A node's effective access policy at each poll (KNodeSetEffNAPolicy): per node slot, the job
// record each name of its job map was found under is kept (up to 14 job records) and used
// while the name and map position match and the record is still filed; every erasure from the
// live table tells __NAPOnLeave through KJobTableOnLeave. The lines are skipped while the
// node's job-map stamp is the one they kept.
#include "KNodeAccess.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KJobFind.h"
#include "KJobName.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNodeJob.h"
#include "KRM.h"
#include "KNLAction.h"
#include "KNodeRMTable.h"
#include "KNodeStatus.h"
#include "KNodePower.h"
#include "KNodeRsv.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static bool __IsCredPolicy(KNodeAccessPolicyEnum P)
{
  switch (P) {
  case knacUniqueUser:
  case knacSingleUser:
  case knacSingleGroup:
  case knacSingleAccount:
  case knacSingleClass:
  case knacSingleQOS:
    return true;
  default:
    return false;
  }
}

static const char *__NAPName(KNodeAccessPolicyEnum P)
{
  return (P >= knacNONE && P < knacLAST) ? KNAccessPolicy[P] : "?";
}

static KNodeAccessPolicyEnum __Combine(KNodeAccessPolicyEnum Base, KNodeAccessPolicyEnum Job)
{
  switch (Base) {
  case knacNONE:
  case knacShared:
    return Job;
  case knacSharedOnly:
    // The node admits only jobs that share; whatever the job asks, the node stays so.
    return knacSharedOnly;
  case knacSingleJob:
    if (Job == knacShared || Job == knacSingleUser || Job == knacSingleGroup ||
        Job == knacSingleAccount || Job == knacSingleClass || Job == knacSingleQOS)
      return knacSingleJob;
    return Job;
  case knacSingleTask:
    return knacSingleTask;
  default:
    if (__IsCredPolicy(Base))
      return (Job == knacShared) ? Base : Job;
    return Job;
  }
}

int KNodeGetEffNAPolicy(const knode_t *N, KNodeAccessPolicyEnum NodeEffNAP,
                        KNodeAccessPolicyEnum ParNAP, KNodeAccessPolicyEnum JobNAP,
                        KNodeAccessPolicyEnum *OP)
{
  if (OP == nullptr)
    return FAILURE;
  if (N != nullptr && N->PtIndex == KSched.SharedPtIndex) {
    KLOG(7, fSCHED, klTRACE3, "shared partition node access is always SHARED\n");
    *OP = knacShared;
    return SUCCESS;
  }
  KNodeAccessPolicyEnum Base = NodeEffNAP;
  if (Base == knacNONE) {
    Base = ParNAP;
    if (Base == knacNONE) {
      KLOG(7, fSCHED, klTRACE3,
           "partition node access policy not set, using node or scheduler policy\n");
      Base = KSched.DefaultNAccessPolicy;
    }
  }
  if (JobNAP == knacNONE) {
    KLOG(7, fSCHED, klTRACE3, "job node access policy not set, effective node access policy %s\n",
         __NAPName(Base));
    *OP = Base;
    return SUCCESS;
  }
  *OP = __Combine(Base, JobNAP);
  KLOG(7, fSCHED, klTRACE3, "node %s has effective node access policy %s\n",
       (N != nullptr) ? N->Name : "", __NAPName(*OP));
  return SUCCESS;
}

static KNodeAccessPolicyEnum __ParNAP(const knode_t *N)
{
  if (N->PtIndex < 0 || N->PtIndex > KMAX_PAR)
    return knacNONE;
  return KPar[N->PtIndex].NAccessPolicy;
}

// Looks up the jobs of node job maps by exact name first (on unless a test turned it off).
static bool __NAPExactFirst = true;

void KNodeSetEffNAPolicyExactFirst(bool On)
{
  __NAPExactFirst = On;
}

// The job KJobFind(Name, kjsmBasic) finds, or null. KJobFind's first step is the exact name
// in the live table; once one KJobFind has run in this walk (it settles the default manager
// and its names, which the other forms need), a later name found there is taken without the
// forms KJobFind works out first. Only while no log shows KJobFind's own lines.
static kjob_t *__MapJob(const std::string &Name, bool &FullDone)
{
  kjob_t *J = nullptr;
  if (__NAPExactFirst && FullDone && !Name.empty() && !KLOGON(5, fSTRUCT) &&
      KJobFindHTLookup(Name.c_str(), &J, FALSE) == SUCCESS)
    return J;
  FullDone = true;
  if (KJobFind(Name.c_str(), &J, kjsmBasic) == FAILURE)
    return nullptr;
  return J;
}

// -- the jobs of a node's map, kept from the last walk

// One entry of a node's job map as the last walk found it: the job filed in the live table
// under exactly Key, or null when it was found some other way or not at all (then it is
// looked up again at every walk).
struct __napentry_t {
  std::string Key;
  kjob_t *J = nullptr;
};

// The entries of one node slot's map, in map order: the first few in the slot itself (the
// slots lie in node order, as the walks go), the rest apart. Valid until a job it holds
// leaves the live table (__NAPOnLeave): while a record stays filed no other record can be
// filed under its key, so the same key finds the same record.
struct __napmemo_t {
  static constexpr size_t InSlot = 3;
  bool Valid = false;
  bool AllKept = false; // every entry holds its record (none is looked up at each walk)
  size_t Count = 0;
  __napentry_t First[InSlot];
  std::vector<__napentry_t> Rest;

  __napentry_t &At(size_t I) { return (I < InSlot) ? First[I] : Rest[I - InSlot]; }
  const __napentry_t &At(size_t I) const { return (I < InSlot) ? First[I] : Rest[I - InSlot]; }
  void Resize(size_t N)
  {
    Count = N;
    Rest.resize((N > InSlot) ? N - InSlot : 0);
  }
};

static std::vector<__napmemo_t> __NAPMemo;                          // by node index

// What a call for a node whose map is unchanged reads, two lines per node slot (beside
// __NAPMemo): the records of the map's names in map order, all kept in the memo slot, while
// the map's stamp is Stamp. Stamp 0: nothing kept (a record left, or the map is longer: a
// node holds at most a job per processor, most nodes fewer than Max).
struct alignas(64) __napfast_t {
  static constexpr size_t Max = 14;
  uint64_t Stamp = 0;
  size_t Count = 0;
  kjob_t *J[Max] = {};
};
static_assert(sizeof(__napfast_t) == 128, "two lines per node slot");
static std::vector<__napfast_t> __NAPFast; // by node index
static std::unordered_map<const kjob_t *, std::vector<int>> __NAPHolders; // node slots keeping J
static bool __NAPMemoOn = true;
static bool __NAPListening = false;
static constexpr int __NAPMaxSlots = 1 << 16; // node indices beyond are looked up each time

// A job left the live table: every slot that keeps it looks its names up again.
static void __NAPOnLeave(const char *, kjob_t *J)
{
  const auto It = __NAPHolders.find(J);
  if (It == __NAPHolders.end())
    return;
  for (int I : It->second)
    if (I >= 0 && static_cast<size_t>(I) < __NAPMemo.size()) {
      __NAPMemo[I].Valid = false;
      __NAPFast[I].Stamp = 0;
    }
  __NAPHolders.erase(It);
}

void KNodeSetEffNAPolicyMemo(bool On)
{
  // Kept records stay right while off: a record's leave drops them whether or not they are
  // used.
  __NAPMemoOn = On;
}

// The memo slot of N, or null when the walk must look every name up: the memo is off, the
// exact-name road is off (it is what the memo stands for), or a log shows the lookups' lines.
static __napmemo_t *__NAPSlot(const knode_t *N)
{
  if (!__NAPMemoOn || !__NAPExactFirst || KLOGON(5, fSTRUCT) || N->Index < 0 ||
      N->Index >= __NAPMaxSlots)
    return nullptr;
  if (!__NAPListening) {
    KJobTableOnLeave(__NAPOnLeave);
    __NAPListening = true;
  }
  if (static_cast<size_t>(N->Index) >= __NAPMemo.size()) {
    __NAPMemo.resize(static_cast<size_t>(N->Index) + 1);
    __NAPFast.resize(__NAPMemo.size());
  }
  return &__NAPMemo[N->Index];
}

// What KJobFind does beyond its lookup when the exact name hits: it forms the name as given,
// which settles the default manager and its default host and domain.
static void __NAPSettleAsFind(const std::string &Name)
{
  char Form[64];
  KJobGetName(nullptr, Name.c_str(), nullptr, Form, static_cast<int>(sizeof(Form)), kjnSpecName);
}

// The records filed under exactly the names of a node's map that a walk looked up already
// (the first Max entries): entry I is known when bit I of Mask is set, and then J[I] is
// what the renewal's own lookup of that name gives (null when none is valid).
struct __napexact_t {
  static constexpr size_t Max = 64;
  uint64_t Mask = 0;
  kjob_t *J[Max];

  void Note(size_t I, kjob_t *X)
  {
    if (I < Max) {
      J[I] = X;
      Mask |= uint64_t{1} << I;
    }
  }
  bool Has(size_t I) const { return I < Max && (Mask >> I & 1) != 0; }
};

// The record filed under exactly Name that is valid, or null: what the renewal keeps.
static kjob_t *__NAPExact(const std::string &Name)
{
  kjob_t *X = nullptr;
  if (Name.empty() || KJobTableFind(Name.c_str(), &X) != SUCCESS || X == nullptr ||
      KJobPtrIsValid(X) == FALSE)
    return nullptr;
  return X;
}

// Notes N's map in M anew, each name with the record filed under exactly it (taken from Known
// for the names the walk looked up so). A record the slot kept while valid is listed as held
// by it already: it has not left since.
static void __NAPRenew(const knode_t *N, __napmemo_t *M, const __napexact_t &Known)
{
  kjob_t *Old[16] = {}; // a node holds at most a job per processor, most fewer than 16
  size_t OldCount = 0;
  if (M->Valid)
    for (size_t I = 0; I < M->Count && OldCount < 16; I++)
      if (M->At(I).J != nullptr)
        Old[OldCount++] = M->At(I).J;
  M->Resize(N->JMap.size());
  size_t K = 0;
  for (const auto &E : N->JMap) {
    const size_t At = K++;
    __napentry_t &Slot = M->At(At);
    Slot.Key = E.first;
    kjob_t *X = Known.Has(At) ? Known.J[At] : __NAPExact(E.first);
    Slot.J = X;
    if (X == nullptr)
      continue;
    // Listed without a look at the list: a slot listed twice is only told twice.
    if (std::find(Old, Old + OldCount, X) == Old + OldCount)
      __NAPHolders[X].push_back(N->Index);
  }
  M->AllKept = true;
  for (size_t I = 0; I < M->Count; I++)
    if (M->At(I).J == nullptr)
      M->AllKept = false;
  M->Valid = true;
}

// The map of N lost the name of kept entry At (every other entry matched it just now): the
// entry leaves M, and N's slot is no longer listed as keeping its record unless another entry
// holds it.
static void __NAPDrop(const knode_t *N, __napmemo_t *M, size_t At)
{
  kjob_t *const X = M->At(At).J;
  for (size_t I = At; I + 1 < M->Count; I++)
    M->At(I) = std::move(M->At(I + 1));
  M->Resize(M->Count - 1);
  bool AllKept = true;
  bool Held = false;
  for (size_t I = 0; I < M->Count; I++) {
    AllKept = AllKept && M->At(I).J != nullptr;
    Held = Held || (X != nullptr && M->At(I).J == X);
  }
  M->AllKept = AllKept;
  if (X == nullptr || Held)
    return;
  const auto It = __NAPHolders.find(X);
  if (It == __NAPHolders.end())
    return;
  std::vector<int> &Slots = It->second;
  Slots.erase(std::remove(Slots.begin(), Slots.end(), N->Index), Slots.end());
  if (Slots.empty())
    __NAPHolders.erase(It);
}

// The map of N gained Key at place At (every other entry matched it just now): an entry for it
// joins M with the record filed under exactly Key (as the renewal takes it), and N's slot is
// listed as keeping that record unless another entry holds it already.
static void __NAPAdd(const knode_t *N, __napmemo_t *M, size_t At, const std::string &Key,
                     const __napexact_t &Known)
{
  kjob_t *const X = Known.Has(At) ? Known.J[At] : __NAPExact(Key);
  bool Held = false;
  for (size_t I = 0; I < M->Count; I++)
    Held = Held || (X != nullptr && M->At(I).J == X);
  M->Resize(M->Count + 1);
  for (size_t I = M->Count - 1; I > At; I--)
    M->At(I) = std::move(M->At(I - 1));
  M->At(At).Key = Key;
  M->At(At).J = X;
  bool AllKept = true;
  for (size_t I = 0; I < M->Count; I++)
    AllKept = AllKept && M->At(I).J != nullptr;
  M->AllKept = AllKept;
  if (X != nullptr && !Held)
    __NAPHolders[X].push_back(N->Index);
}

// M's names matched N's map just now (every entry with the record kept for it while
// M->AllKept): the line a later call for an unchanged map reads is filled from M.
static void __NAPKeepFast(const knode_t *N, const __napmemo_t *M)
{
  __napfast_t &F = __NAPFast[static_cast<size_t>(N->Index)];
  F.Stamp = 0;
  if (!M->Valid || !M->AllKept || M->Count == 0 || M->Count > __napfast_t::Max)
    return;
  F.Count = M->Count;
  for (size_t I = 0; I < M->Count; I++)
    F.J[I] = M->At(I).J;
  F.Stamp = N->JMap.Stamp();
}

// The line of N's slot when it stands for N's map without a walk of it: the map's names are
// the ones matched when it was filled (the stamp is unchanged), each with its record, still
// live; the walk would then take every record from the memo. Null otherwise.
static const __napfast_t *__NAPFastFor(const knode_t *N)
{
  const __napfast_t &F = __NAPFast[static_cast<size_t>(N->Index)];
  // N.B. stamp 0 marks a line not filled (and the stamp of a map never changed).
  if (F.Stamp == 0 || F.Stamp != N->JMap.Stamp() || F.Count != N->JMap.size())
    return nullptr;
  for (size_t I = 0; I < F.Count; I++)
    if (KJobLiveEntryIsValid(F.J[I]) == FALSE)
      return nullptr;
  return &F;
}

// N->EffNAPolicy folded over the records F keeps, in map order, as the walk folds them.
static void __NAPFoldFast(knode_t *N, const __napfast_t *F, KNodeAccessPolicyEnum ParNAP)
{
  __NAPSettleAsFind(N->JMap.begin()->first);
  for (size_t I = 0; I < F->Count; I++) {
    const kjob_t *J = F->J[I];
    if (J->Req[0] == nullptr || J->Req[0]->NAccessPolicy == knacNONE)
      continue;
    KNodeGetEffNAPolicy(N, N->EffNAPolicy, ParNAP, J->Req[0]->NAccessPolicy, &N->EffNAPolicy);
  }
}

int KNodeSetEffNAPolicy(knode_t *N)
{
  if (N == nullptr)
    return SUCCESS;
  N->EffNAPolicy = N->SpecNAPolicy;
  if (N->EffNAPolicy == knacNONE)
    N->EffNAPolicy = __ParNAP(N);
  if (N->EffNAPolicy == knacNONE)
    N->EffNAPolicy = KSched.DefaultNAccessPolicy;
  // No job: the node's own policy stands (most nodes, every poll).
  if (N->JMap.empty()) {
    KLOG(7, fSCHED, klTRACE3, "node '%s' effective node access policy %s)\n", N->Name,
         __NAPName(N->EffNAPolicy));
    return SUCCESS;
  }
  bool FullDone = false;
  // The partition's policy once: nothing below moves the node to another partition.
  const KNodeAccessPolicyEnum ParNAP = N->JMap.empty() ? knacNONE : __ParNAP(N);
  __napmemo_t *M = N->JMap.empty() ? nullptr : __NAPSlot(N);
  if (const __napfast_t *F = (M != nullptr) ? __NAPFastFor(N) : nullptr; F != nullptr) {
    // Most maps are as they were at the last call: no walk, no lookup.
    __NAPFoldFast(N, F, ParNAP);
    KLOG(7, fSCHED, klTRACE3, "node '%s' effective node access policy %s)\n", N->Name,
         __NAPName(N->EffNAPolicy));
    return SUCCESS;
  }
  // The kept entries stand for the map while every key so far is the kept one. A memo one
  // entry longer or shorter stands for it too when the map is the kept names less one (a job
  // that left the node) or with one more (a job that came): the keys are in order, so the
  // map's keys match the kept ones with at most one kept entry passed over, or one key of the
  // map without a kept entry (looked up as any other); the memo then drops or adds it.
  const size_t MapCount = N->JMap.size();
  bool Same = M != nullptr && M->Valid && M->Count + 1 >= MapCount && M->Count <= MapCount + 1;
  const bool OneGone = Same && M->Count == MapCount + 1;
  const bool OneNew = Same && M->Count + 1 == MapCount;
  size_t GoneAt = SIZE_MAX;              // the kept entry passed over, once found
  size_t NewAt = SIZE_MAX;               // the map's key without a kept entry, once found
  const std::string *NewKey = nullptr;
  size_t MI = 0;                         // the kept entry the map's next key stands against
  // The exact-name lookups below, kept for the renewal of the memo after the walk (so that it
  // does not look the same names up again); only while no full look-up ran after one of them.
  __napexact_t Known;
  const bool ExactRoad = M != nullptr && __NAPExactFirst && !KLOGON(5, fSTRUCT);
  size_t I = 0;
  for (const auto &E : N->JMap) {
    kjob_t *J = nullptr;
    const __napentry_t *Kept = nullptr;
    if (Same) {
      // Before a pass-over MI is I, below the last kept entry while one is gone (MI + 1 is
      // one too); after it MI is I + 1. Before a new key MI is I, after it I - 1.
      if (MI < M->Count && M->At(MI).Key == E.first) {
        Kept = &M->At(MI++);
      } else if (OneGone && GoneAt == SIZE_MAX && M->At(MI + 1).Key == E.first) {
        GoneAt = MI;
        Kept = &M->At(MI + 1);
        MI += 2;
      } else if (OneNew && NewAt == SIZE_MAX) {
        NewAt = I;
        NewKey = &E.first;
      } else {
        Same = false;
      }
    }
    if (Kept != nullptr && Kept->J != nullptr && KJobLiveEntryIsValid(Kept->J) == TRUE) {
      // The lookup would find this record by its exact name (KJobFind's first step too).
      J = Kept->J;
      if (!FullDone) {
        FullDone = true;
        __NAPSettleAsFind(E.first);
      }
    } else if (ExactRoad && FullDone && !E.first.empty()) {
      // __MapJob's first step, made here so that its answer is kept: a valid record filed
      // under the name is what it hands back; otherwise it goes on as it would.
      J = __NAPExact(E.first);
      if (J != nullptr) {
        Known.Note(I, J);
      } else {
        J = __MapJob(E.first, FullDone);
        // Its further steps are not known to leave the tables alone: the renewal looks every
        // name up itself.
        Known.Mask = 0;
      }
    } else {
      J = __MapJob(E.first, FullDone);
    }
    I++;
    if (J == nullptr)
      continue;
    if (J->Req[0] == nullptr || J->Req[0]->NAccessPolicy == knacNONE)
      continue;
    KNodeGetEffNAPolicy(N, N->EffNAPolicy, ParNAP, J->Req[0]->NAccessPolicy, &N->EffNAPolicy);
  }
  if (M != nullptr && !Same)
    __NAPRenew(N, M, Known);
  else if (M != nullptr && M->Valid && OneGone)
    __NAPDrop(N, M, (GoneAt == SIZE_MAX) ? M->Count - 1 : GoneAt);
  else if (M != nullptr && M->Valid && OneNew && NewKey != nullptr)
    __NAPAdd(N, M, NewAt, *NewKey, Known);
  if (M != nullptr)
    __NAPKeepFast(N, M); // the memo matches every name now
  KLOG(7, fSCHED, klTRACE3, "node '%s' effective node access policy %s)\n", N->Name,
       __NAPName(N->EffNAPolicy));
  return SUCCESS;
}

void KNodeSetEffNAPolicyPrefetch(int Index)
{
  const size_t I = (Index < 0) ? __NAPFast.size() : static_cast<size_t>(Index);
  if (I + 3 < __NAPFast.size()) {
    const __napfast_t &F = __NAPFast[I + 3];
    __builtin_prefetch(&F);
    __builtin_prefetch(reinterpret_cast<const char *>(&F) + 64);
  }
  // The records of a line with a stamp are read: none of them has left the live table since
  // the line was filled (a leave clears the stamp), so each is still allocated.
  if (I + 2 < __NAPFast.size() && __NAPFast[I + 2].Stamp != 0) {
    const __napfast_t &F = __NAPFast[I + 2];
    for (size_t K = 0; K < F.Count && K < __napfast_t::Max; K++) {
      __builtin_prefetch(F.J[K]->Name);
      __builtin_prefetch(&F.J[K]->LiveFiled);
      __builtin_prefetch(F.J[K]->Req.Front());
    }
  }
  if (I + 1 < __NAPFast.size() && __NAPFast[I + 1].Stamp != 0) {
    const __napfast_t &F = __NAPFast[I + 1];
    for (size_t K = 0; K < F.Count && K < __napfast_t::Max; K++)
      if (const kreq_t *RQ = F.J[K]->Req[0]; RQ != nullptr)
        __builtin_prefetch(&RQ->NAccessPolicy);
  }
}

static bool __IsBusyLike(KNodeStateEnum S)
{
  return S == knsBusy || S == knsActive || S == knsDraining;
}

static bool __OptimisticWins(KNodeStateEnum Cur, KNodeStateEnum Rep)
{
  if (Rep == knsIdle)
    return true;
  if (__IsBusyLike(Rep))
    return Cur != knsIdle;
  if (KNodeStateIsUp(Rep))
    return !KNodeStateIsUp(Cur);
  return false;
}

static bool __PessimisticWins(KNodeStateEnum Cur, KNodeStateEnum Rep)
{
  if (Cur == knsIdle)
    return true;
  if (__IsBusyLike(Cur))
    return Rep != knsIdle;
  if (KNodeStateIsUp(Cur))
    return !KNodeStateIsUp(Rep);
  return false;
}

static bool __IsProvisioning(const krm_t *R)
{
  return bmisset(&R->RTypes, krmrtProvisioning);
}

// The end of the merge: a node being provisioned counts as active, Up reads as Idle, and a
// drained node still running its job is draining.
static KNodeStateEnum __StatePolicyEnd(const knode_t *N, KNodeStateEnum State)
{
  if (!KNodeStateIsUp(State) && KNodeGetSysJob(N, ksjtOSProvision, TRUE, nullptr) == SUCCESS)
    State = knsActive;
  if (State == knsUp)
    State = knsIdle;
  if (State == knsDrained && N->EState == knsBusy && !N->JMap.empty()) {
    kjob_t *J = nullptr;
    if (KJobFind(N->JMap.begin()->first.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr &&
        J->State == kjsRunning)
      State = knsDraining;
  }
  return State;
}

// Whether manager state Rep wins over the merged State under policy P (krnspNONE: by the
// node's multi-compute flag).
static bool __StatePolicyWins(const knode_t *N, KRMNodeStatePolicyEnum P, KNodeStateEnum State,
                              KNodeStateEnum Rep)
{
  if (P == krnspNONE)
    P = bmisset(&N->IFlags, knifMultiComputeRM) ? krnspOptimistic : krnspPessimistic;
  return (P == krnspOptimistic) ? __OptimisticWins(State, Rep) : __PessimisticWins(State, Rep);
}

int KNodeApplyStatePolicy(const knode_t *N, KNodeStateEnum *EStateP)
{
  if (N == nullptr || EStateP == nullptr)
    return SUCCESS;
  int Size = KSched.M[kxoRM];
  if (Size <= 0 || Size > KMAX_RM)
    Size = KMAX_RM;
  if (Size > KMAX_NODE_RM)
    Size = KMAX_NODE_RM; // RMState holds one slot per manager the node can have
  KNodeStateEnum State = knsNONE;
  int Slot = 0;
  bool Found = false;
  for (; Slot < Size; Slot++) {
    const krm_t *R = &KRM[Slot];
    if (__IsProvisioning(R)) {
      State = N->RMState[Slot];
      continue;
    }
    if (N->RMState[Slot] != knsNONE) {
      State = N->RMState[Slot];
      Found = true;
      break;
    }
  }
  if (Found) {
    for (Slot++; Slot < Size; Slot++) {
      const krm_t *R = &KRM[Slot];
      if (R->Name[0] == '\0')
        break;
      KNodeStateEnum Rep = N->RMState[Slot];
      if (KRMIsReal(R) == FALSE || __IsProvisioning(R) || Rep == knsNONE || Rep == State)
        continue;
      if (__StatePolicyWins(N, R->NodeStatePolicy, State, Rep))
        State = Rep;
    }
  }
  *EStateP = __StatePolicyEnd(N, State);
  return SUCCESS;
}

int KNodeApplyStatePolicyWith(const knode_t *N, const knodermtable_t &T, KNodeStateEnum *EStateP)
{
  if (!T.Valid)
    return KNodeApplyStatePolicy(N, EStateP);
  if (N == nullptr || EStateP == nullptr)
    return SUCCESS;
  // The same walk as above, the managers' flags read from T; a manager's flags are looked at
  // only for a slot with a state (or, in the first part, once a provisioning state is held).
  const int Size = T.StateEnd;
  int Slot = 0;
  KNodeStateEnum State = KNodeStateFirstTaken(N, T, &Slot);
  if (Slot < Size) {
    for (Slot++; Slot < Size; Slot++) {
      const knodermtable_t::Slot &S = T.S[Slot];
      if (!S.Named)
        break;
      const KNodeStateEnum Rep = N->RMState[Slot];
      if (Rep == knsNONE || Rep == State || !S.Real || S.Prov)
        continue;
      if (__StatePolicyWins(N, S.Policy, State, Rep))
        State = Rep;
    }
  }
  *EStateP = __StatePolicyEnd(N, State);
  return SUCCESS;
}

int __KNodeGetPEPerTask(const kcres_t *Cfg, const kcres_t *Req)
{
  if (Cfg == nullptr || Req == nullptr)
    return 0;
  if (Cfg->Procs <= 0)
    return (Req->Procs > 0) ? Req->Procs : 0;
  double PE = static_cast<double>(Req->Procs) / Cfg->Procs;
  const int Pairs[3][2] = {{Req->Mem, Cfg->Mem}, {Req->Disk, Cfg->Disk}, {Req->Swap, Cfg->Swap}};
  for (const auto &P : Pairs)
    if (P[0] > 0 && P[1] > 0) {
      double Share = static_cast<double>(P[0]) / P[1];
      if (Share > PE)
        PE = Share;
    }
  return static_cast<int>(PE * Cfg->Procs);
}
