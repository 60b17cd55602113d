// Per-iteration reservation statistics (include/KRsvStat.h).
//
// Short cuts of the pass (KRsvUpdateStatsShortcuts): the node slots are compared only when the
// node table's generation moved; the second table walk reuses the first's list while the table's
// generation and its departures log stand; export marks sit in an open-addressing table; job
// reservations' prints are made sixteen at a time in four lanes; the watch index from a
// reservation to its entry is an open-addressed array kept at most half full.
//
// The sample walks only the nodes that need it: those whose events changed, whose memo did not
// hold, whose memo holds a reservation that left the table or changed kind, or whose slot holds
// another node. A memo is kept only when the node's events held nothing but job reservations'
// starts and nothing to drop, and holds while the node's stamp and those reservations' kinds stay
// and none of them left the table since (the table's log of records gone,
// KRsvTableNoteGone/KRsvTableGoneAmong). Changes of node events made here are noted with
// KNodeRENoteChange.
#include "KRsvStat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeREStamp.h"
#include "KNode.h"
#include "KNodeTableEnd.h"
#include "KNodeEvac.h"
#include "KNodeRsv.h"
#include "KNodeTC.h"
#include "KObjectEvent.h"
#include "KOTransition.h"
#include "KRM.h"
#include "KRsvCharge.h"
#include "KRsvEvent.h"
#include "KRsvTrans.h"
#include "KSRText.h"
#include "KRsvStatus.h"
#include "KRsvSysJob.h"
#include "KRsvTable.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// TRUE when a job on N holds it whole: its QoS is "DEDICATED" or it asks for a single job or
// task per node.
static bool __NodeIsDedicated(const knode_t *N)
{
  for (const auto &[Name, Tasks] : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobTableFind(Name.c_str(), &J) == FAILURE || J == nullptr)
      continue;
    if (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfDedicated) == TRUE)
      return true;
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
      if (J->Req[I]->NAccessPolicy == knacSingleJob || J->Req[I]->NAccessPolicy == knacSingleTask)
        return true;
  }
  return false;
}

// Adds the idle reserved processors of R's last sample to its owners' current fairshare
// window.
static void __ChargeFairshare(const krsv_t *R, double F, KFSPolicyEnum Policy)
{
  double Usage = 0.0;
  if (Policy == kfspDPES)
    Usage = F * R->IPE;
  else if (Policy != kfspUPS)
    Usage = static_cast<double>(R->IRP - R->IBP) * F;
  if (Usage == 0.0)
    return;
  for (kgcred_t *C : {R->A, R->G, R->U})
    if (C != nullptr)
      C->F.FSUsage[0] += Usage;
}

// The sample's single walk (see KRsvUpdateStatsOneWalk); main thread.
static bool __KRsvStatOneWalk = true;
// The pass's short cuts (see KRsvUpdateStatsShortcuts); main thread.
static bool __KRsvStatShortcuts = true;

void KRsvUpdateStatsOneWalk(bool On)
{
  __KRsvStatOneWalk = On;
}

// -- nodes whose events need no walk

namespace {
// What the last walk over a node's events found, kept only when that walk acted on nothing
// and would act on nothing at any later time: every start event left belongs to a job
// reservation, and no event was dropped. The walk then finds the same again while the node's
// events are unchanged (their change stamp), every name still finds the same reservation
// (none of the reservations found left the table since: a name's entry is never replaced
// while it stays) and those reservations are still job reservations.
struct __krsvstatnodememo_t {
  const knode_t *N = nullptr;
  unsigned long Stamp = 0;
  unsigned long GonePos = 0; // KRsvTableGonePos() when the records below were last known there
  size_t Events = 0;
  std::vector<const krsv_t *> Starts; // the reservations of the start events
  std::vector<const krsv_t *> All;    // the reservations of every event, sorted, once each
  bool Empty = false; // the node had no events at Stamp
};
std::vector<__krsvstatnodememo_t> __KRsvStatNodeMemos; // by node table slot; main thread
bool __KRsvStatUseNodeMemo = true;
unsigned long __KRsvStatNodeSkips = 0; // walks left out (tests)

// The reservations M saw all stand and those starting on its node are job ones.
bool __NodeMemoRsvsStand(__krsvstatnodememo_t &M)
{
  const unsigned long Pos = KRsvTableGonePos();
  if (M.GonePos != Pos) {
    if (KRsvTableGoneAmong(M.GonePos, M.All))
      return false;
    M.GonePos = Pos; // none of them went: the next look starts from here
  }
  for (const krsv_t *R : M.Starts)
    if (R->Type != krtJob)
      return false;
  return true;
}

bool __NodeMemoHolds(const knode_t *N)
{
  if (N->Index < 0 || static_cast<size_t>(N->Index) >= __KRsvStatNodeMemos.size())
    return false;
  __krsvstatnodememo_t &M = __KRsvStatNodeMemos[N->Index];
  return M.N == N && M.Stamp == KNodeREStampOf(N) && M.Events == N->RE.size() &&
         __NodeMemoRsvsStand(M);
}

__krsvstatnodememo_t *__NodeMemoSlot(const knode_t *N)
{
  if (N->Index < 0)
    return nullptr;
  const size_t Slot = static_cast<size_t>(N->Index);
  if (Slot >= __KRsvStatNodeMemos.size())
    __KRsvStatNodeMemos.resize(Slot + 1 + Slot / 2);
  return &__KRsvStatNodeMemos[Slot];
}

// The memo of N, the node of table slot Slot, holds as __NodeMemoHolds tells, read without
// the node: its events have not changed since the memo was kept (the slot's stamp), so their
// count has not either. A node that had no events has none now, and its sample does nothing.
// Most nodes of a quiet cluster hold no reservation or only job ones; reading each one's
// events cost a memory wait per node and iteration.
bool __NodeMemoQuiet(int Slot, const knode_t *N)
{
  if (!__KRsvStatOneWalk || !__KRsvStatUseNodeMemo || Slot < 0 ||
      static_cast<size_t>(Slot) >= __KRsvStatNodeMemos.size())
    return false;
  __krsvstatnodememo_t &M = __KRsvStatNodeMemos[static_cast<size_t>(Slot)];
  if (M.N != N || M.Stamp != KNodeREStampAt(Slot))
    return false;
  if (M.Empty)
    return true;
  if (!__NodeMemoRsvsStand(M))
    return false;
  __KRsvStatNodeSkips++;
  return true;
}

// Notes that N has no events at its current stamp.
void __NodeMemoNoteEmpty(const knode_t *N)
{
  __krsvstatnodememo_t *M = __NodeMemoSlot(N);
  if (M == nullptr)
    return;
  M->N = N;
  M->Stamp = KNodeREStampOf(N);
  M->GonePos = KRsvTableGonePos();
  M->Events = 0;
  M->Starts.clear();
  M->All.clear();
  M->Empty = true;
}
} // namespace

static void __SampleNode(knode_t *N, long Now, KFSPolicyEnum Policy);

// -- an index by record address

namespace {
// Numbers by record address in one array: open addressing with linear probing, kept at most
// half full, so that a look-up reads a short run of a small array (which stays in the cache
// from one pass to the next) rather than a bucket and a node of its own per record.
struct __krsvstatindex_t {
  struct Entry {
    const krsv_t *R = nullptr; // null: free
    size_t V = 0;
  };
  std::vector<Entry> Slot; // a power of two long, or empty
  size_t Used = 0;
  size_t Home(const krsv_t *R) const
  {
    unsigned long long X = reinterpret_cast<uintptr_t>(R);
    X = (X ^ (X >> 29)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(X >> 32) & (Slot.size() - 1);
  }
  // The entry of R, null when none.
  Entry *Find(const krsv_t *R)
  {
    if (Slot.empty())
      return nullptr;
    const size_t Mask = Slot.size() - 1;
    for (size_t S = Home(R);; S = (S + 1) & Mask) {
      if (Slot[S].R == R)
        return &Slot[S];
      if (Slot[S].R == nullptr)
        return nullptr;
    }
  }
  // R's entry, made with value V when R had none; TRUE when made.
  std::pair<Entry *, bool> TryEmplace(const krsv_t *R, size_t V)
  {
    if (Entry *E = Find(R))
      return {E, false};
    if (2 * (Used + 1) > Slot.size()) {
      std::vector<Entry> Old;
      Old.swap(Slot);
      Slot.assign(std::max<size_t>(64, 2 * Old.size()), Entry{});
      for (const Entry &E : Old)
        if (E.R != nullptr)
          Place(E);
    }
    Used++;
    return {Place({R, V}), true};
  }
  Entry *Place(const Entry &E)
  {
    const size_t Mask = Slot.size() - 1;
    size_t S = Home(E.R);
    while (Slot[S].R != nullptr)
      S = (S + 1) & Mask;
    Slot[S] = E;
    return &Slot[S];
  }
  // Drops E (an entry of Find), moving on the entries after it that their home lets move
  // back, so that every entry stays reachable from its home without a free slot between.
  void Erase(Entry *E)
  {
    const size_t Mask = Slot.size() - 1;
    size_t S = static_cast<size_t>(E - Slot.data());
    for (size_t J = (S + 1) & Mask; Slot[J].R != nullptr; J = (J + 1) & Mask) {
      const size_t H = Home(Slot[J].R);
      // J's entry may fill S when its home does not lie in the cyclic range (S, J].
      const bool HomeBetween = (S <= J) ? (S < H && H <= J) : (S < H || H <= J);
      if (!HomeBetween) {
        Slot[S] = Slot[J];
        S = J;
      }
    }
    Slot[S] = Entry{};
    Used--;
  }
  void Clear()
  {
    Slot.clear();
    Used = 0;
  }
};
} // namespace

// -- the nodes a sample has to look at

namespace {
// Skipping a node whose memo holds is what sampling it does, so a pass may sample any set of
// nodes that holds every node whose memo may not: the nodes whose memo did not hold after
// they were last sampled (loud ones), the nodes whose events changed (the change list), the
// nodes whose memo holds a reservation that left the table or is no longer a job
// reservation, and the slots that hold another node. Sampled in slot order, as the walk over
// every slot would, the pass comes out the same. The watch knows these from the last pass
// on; a pass that cannot tell (the first, a table that grew or shrank, a change list or gone
// log that no longer reaches back) walks every slot and starts the watch afresh.
struct __krsvstatwatch_t {
  bool Valid = false;
  size_t ChangePos = 0;      // KNodeREChangeEnd() when the last pass began its nodes
  unsigned long GonePos = 0; // KRsvTableGonePos() then
  int End = 0;               // KNodeTableEnd() then
  // KNodeTableGeneration() then: while it reads the same, every slot holds the node Nodes
  // names for it, and no slot needs comparing.
  unsigned long TableGen = 0;
  std::vector<const knode_t *> Nodes; // by slot: the node the last pass saw there
  std::vector<int> Loud;              // slots whose memo did not hold after their sample
  // The reservations memos hold, each with slots of memos that held it (some may hold it no
  // longer: looking at such a slot again does no harm). Kept side by side, so that the pass
  // that reads every one's type fetches the records together rather than one after another
  // down a hash chain; RefAt finds an entry by its reservation.
  struct Ref {
    const krsv_t *R = nullptr;
    std::vector<int> Slots;
  };
  std::vector<Ref> Refs;
  __krsvstatindex_t RefAt; // by reservation: its entry of Refs
  size_t RefSlots = 0; // entries of Refs' lists
  void ClearRefs()
  {
    Refs.clear();
    RefAt.Clear();
    RefSlots = 0;
  }
  std::vector<int> &RefSlotsOf(const krsv_t *R)
  {
    const auto [E, New] = RefAt.TryEmplace(R, Refs.size());
    if (New)
      Refs.push_back({R, {}});
    return Refs[E->V].Slots;
  }
  // Moves R's slots to the end of Out and drops its entry (nothing when it has none).
  void TakeRef(const krsv_t *R, std::vector<int> &Out)
  {
    __krsvstatindex_t::Entry *E = RefAt.Find(R);
    if (E == nullptr)
      return;
    const size_t At = E->V;
    RefAt.Erase(E);
    Out.insert(Out.end(), Refs[At].Slots.begin(), Refs[At].Slots.end());
    RefSlots -= Refs[At].Slots.size();
    if (At + 1 != Refs.size()) {
      Refs[At] = std::move(Refs.back());
      RefAt.Find(Refs[At].R)->V = At;
    }
    Refs.pop_back();
  }
};
__krsvstatwatch_t __KRsvStatWatch;
bool __KRsvStatUseWatch = true;
std::vector<int> __KRsvStatWatchBuf;        // slots to look at (reused)
std::vector<const krsv_t *> __KRsvStatGoneBuf; // records gone since the last pass (reused)
std::vector<unsigned char> __KRsvStatMarkBuf;  // by slot: listed in the buffer; clear between passes
unsigned long __KRsvStatWatchLooks = 0;        // slots the watch looked at (tests)

// TRUE when Slot's memo holds for N quietly after its sample (see __NodeMemoQuiet).
bool __WatchSlotQuiet(int Slot, const knode_t *N)
{
  if (static_cast<size_t>(Slot) >= __KRsvStatNodeMemos.size())
    return false;
  const __krsvstatnodememo_t &M = __KRsvStatNodeMemos[static_cast<size_t>(Slot)];
  return M.N == N && M.Stamp == KNodeREStampAt(Slot);
}

// Notes what the sample left at Slot (node N, may be null): its node, whether it is loud,
// and the reservations its memo holds.
void __WatchNote(int Slot, const knode_t *N)
{
  __krsvstatwatch_t &W = __KRsvStatWatch;
  W.Nodes[static_cast<size_t>(Slot)] = N;
  if (N == nullptr)
    return;
  if (!__WatchSlotQuiet(Slot, N)) {
    W.Loud.push_back(Slot);
    return;
  }
  for (const krsv_t *R : __KRsvStatNodeMemos[static_cast<size_t>(Slot)].All) {
    std::vector<int> &V = W.RefSlotsOf(R);
    if (V.empty() || V.back() != Slot) {
      V.push_back(Slot);
      W.RefSlots++;
    }
  }
}

// Samples every slot and starts the watch afresh.
void __WatchFullPass(long Now, KFSPolicyEnum Policy)
{
  __krsvstatwatch_t &W = __KRsvStatWatch;
  const bool Use = __KRsvStatOneWalk && __KRsvStatUseNodeMemo && __KRsvStatUseWatch;
  W.Valid = false;
  W.ChangePos = KNodeREChangeEnd();
  W.GonePos = KRsvTableGonePos();
  W.End = KNodeTableEnd();
  W.TableGen = KNodeTableGeneration();
  if (Use) {
    W.Nodes.assign(static_cast<size_t>(W.End), nullptr);
    W.Loud.clear();
    W.ClearRefs();
  }
  for (int I = 0; I < KNodeTableEnd(); I++) {
    knode_t *N = KNodeTableGet(I);
    if (N != nullptr && !__NodeMemoQuiet(I, N))
      __SampleNode(N, Now, Policy);
    if (Use && I < W.End)
      __WatchNote(I, N);
  }
  W.Valid = Use && W.End == KNodeTableEnd();
}

// Samples the slots the watch names, in slot order. FALSE, nothing done, when it cannot tell.
bool __WatchPass(long Now, KFSPolicyEnum Policy)
{
  __krsvstatwatch_t &W = __KRsvStatWatch;
  if (!W.Valid || !__KRsvStatOneWalk || !__KRsvStatUseNodeMemo || !__KRsvStatUseWatch ||
      W.End != KNodeTableEnd())
    return false;
  std::vector<int> &Look = __KRsvStatWatchBuf;
  std::vector<const krsv_t *> &Gone = __KRsvStatGoneBuf;
  Look.clear();
  Gone.clear();
  size_t ChangePos = W.ChangePos;
  if (!KRsvTableGoneSince(W.GonePos, &Gone) || !KNodeREChangesSince(&ChangePos, &Look)) {
    W.Valid = false;
    return false;
  }
  W.ChangePos = ChangePos;
  W.GonePos = KRsvTableGonePos();
  Look.insert(Look.end(), W.Loud.begin(), W.Loud.end());
  W.Loud.clear();
  for (const krsv_t *R : Gone)
    W.TakeRef(R, Look);
  // Those left stand (none of them went since they were noted); a memo holds only job
  // reservations' starts.
  constexpr size_t Ahead = 8;
  for (size_t I = 0; I < W.Refs.size(); I++) {
    if (I + Ahead < W.Refs.size())
      __builtin_prefetch(&W.Refs[I + Ahead].R->Type);
    if (W.Refs[I].R->Type != krtJob)
      Look.insert(Look.end(), W.Refs[I].Slots.begin(), W.Refs[I].Slots.end());
  }
  // A slot filled or emptied since the last pass began moved the table's generation.
  const unsigned long TableGen = KNodeTableGeneration();
  if (TableGen != W.TableGen || !__KRsvStatShortcuts)
    for (int I = 0; I < W.End; I++)
      if (KNodeTableGet(I) != W.Nodes[static_cast<size_t>(I)])
        Look.push_back(I);
  W.TableGen = TableGen;
  // Once each, in slot order. The marks by slot are all clear between passes: only the
  // slots marked here are cleared again, not the whole table's worth.
  std::vector<unsigned char> &Mark = __KRsvStatMarkBuf;
  if (Mark.size() < static_cast<size_t>(W.End))
    Mark.resize(static_cast<size_t>(W.End), 0);
  size_t Kept = 0;
  for (int Slot : Look)
    if (Slot >= 0 && Slot < W.End && Mark[static_cast<size_t>(Slot)] == 0) {
      Mark[static_cast<size_t>(Slot)] = 1;
      Look[Kept++] = Slot;
    }
  Look.resize(Kept);
  for (int Slot : Look)
    Mark[static_cast<size_t>(Slot)] = 0;
  std::sort(Look.begin(), Look.end());
  __KRsvStatWatchLooks += Look.size();
  for (int I : Look) {
    knode_t *N = KNodeTableGet(I);
    if (N != nullptr && !__NodeMemoQuiet(I, N))
      __SampleNode(N, Now, Policy);
    __WatchNote(I, N);
  }
  // Lists grown long with slots whose memos moved on are built again from the memos.
  if (W.RefSlots > 4 * static_cast<size_t>(W.End) + 4096) {
    W.ClearRefs();
    W.Loud.clear();
    for (int I = 0; I < W.End; I++)
      __WatchNote(I, KNodeTableGet(I));
  }
  return true;
}
} // namespace

void KRsvUpdateStatsWatch(bool On)
{
  __KRsvStatUseWatch = On;
  __KRsvStatWatch.Valid = false;
}

unsigned long KRsvUpdateStatsWatchLooks()
{
  return __KRsvStatWatchLooks;
}

unsigned long KRsvUpdateStatsNodeSkips()
{
  return __KRsvStatNodeSkips;
}

void KRsvUpdateStatsNodeMemo(bool On)
{
  __KRsvStatUseNodeMemo = On;
  __KRsvStatNodeMemos.clear();
  __KRsvStatWatch.Valid = false;
}

static void __SampleNode(knode_t *N, long Now, KFSPolicyEnum Policy)
{
  if (N->RE.empty()) {
    if (__KRsvStatOneWalk && __KRsvStatUseNodeMemo)
      __NodeMemoNoteEmpty(N);
    return; // nothing to clean, rebuild or count
  }
  const size_t Events = N->RE.size();
  if (__KRsvStatOneWalk) {
    const bool Memo = __KRsvStatUseNodeMemo;
    if (Memo && __NodeMemoHolds(N)) {
      __KRsvStatNodeSkips++;
      return;
    }
    // The clean-up's walk tells whether the rebuild can change anything (only a user
    // reservation's start makes one) and whether the sample below can count anything (only a
    // non-job reservation's start by now): nodes holding job reservations alone are walked once.
    krecleanupnote_t Note;
    __krsvstatnodememo_t *M = Memo ? __NodeMemoSlot(N) : nullptr;
    if (M != nullptr) {
      M->N = nullptr; // holds nothing until filled below
      M->Empty = false;
      M->Starts.clear();
      M->All.clear();
    }
    KRECleanupNote(&N->RE, Now, &Note, (M != nullptr) ? &M->Starts : nullptr,
                   (M != nullptr) ? &M->All : nullptr);
    if (N->RE.size() != Events)
      KNodeRENoteChange(N);
    else if (M != nullptr && !Note.NonJobStartAny) {
      M->N = N;
      M->Stamp = KNodeREStampOf(N);
      M->GonePos = KRsvTableGonePos();
      M->Events = Events;
      std::sort(M->All.begin(), M->All.end());
      M->All.erase(std::unique(M->All.begin(), M->All.end()), M->All.end());
    }
    if (Note.UserStart)
      KNodeBuildRE(N);
    else if (!Note.NonJobStart)
      return;
  } else {
    KRECleanup(&N->RE);
    if (N->RE.size() != Events)
      KNodeRENoteChange(N);
    KNodeBuildRE(N);
  }
  for (const auto &[Time, E] : N->RE) {
    if (Time > Now)
      break;
    if (E == nullptr || E->Type != kreStart)
      continue;
    krsv_t *R = KREGetRsv(E);
    if (R == nullptr || KRsvIsValid(R) == FALSE || R->Type == krtJob ||
        static_cast<long>(R->EndTime) < Now)
      continue;
    int RP = 0, BP = 0;
    if (R->DRes.Procs == -1) {
      RP = N->CRes.Procs;
      BP = __NodeIsDedicated(N) ? N->CRes.Procs : ((N->DRes.Procs > 0) ? N->DRes.Procs : 0);
    } else {
      RP = BP = R->DRes.Procs;
    }
    double PE = 0.0;
    if (Policy == kfspDPES)
      KResGetPE(&E->BRes, &KPar[0], &PE);
    R->IBP += BP;
    R->IRP += RP;
    R->IPE += PE;
    KLOG(9, fSTRUCT, klDEBUG,
         "Storing reservation stats for next stat update: reservation=%s, node=%s, timestamp=%d, "
         "APROC=%d, CPROC=%d, BP=%d, RP=%d, IBP=%d, IRP=%d\n",
         R->Name, N->Name, static_cast<int>(Now), N->ARes.Procs, N->CRes.Procs, BP, RP, R->IBP,
         R->IRP);
  }
}

// -- job reservations the cache already holds unchanged

namespace {
// What the cache was last handed for a job reservation by this pass.
struct __krsvstatmark_t {
  unsigned long long Print = 0; // the reservation's print (__KRsvStatPrints) at that time
  unsigned long Epoch = 0;      // cache epoch of the export
  int Iteration = 0;            // iteration of the export
  bool Exported = false;        // handed to the cache by a pass
  bool Seen = false;            // met by the current pass
};
// The marks side by side, so that the sweep at the end of a pass reads them in one run
// rather than down a hash chain. A reservation's mark is found through an open table of
// mark numbers by the record's address (linear probing, kept at most half full): one short
// run of a small array rather than a bucket and a node of its own per reservation.
struct __krsvstatmarks_t {
  std::vector<const krsv_t *> Rsv; // by mark: its reservation
  std::vector<__krsvstatmark_t> Mark;
  std::vector<unsigned> Slot; // mark number + 1 by hash slot, 0 = free; a power of two long
  size_t Home(const krsv_t *R) const
  {
    unsigned long long X = reinterpret_cast<uintptr_t>(R);
    X = (X ^ (X >> 29)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(X >> 32) & (Slot.size() - 1);
  }
  // The hash slot holding R's mark number; Slot.size() when R has no mark.
  size_t SlotOf(const krsv_t *R) const
  {
    if (!__KRsvStatShortcuts) { // plain: a look at every mark
      for (size_t I = 0; I < Rsv.size(); I++)
        if (Rsv[I] == R)
          for (size_t S = 0; S < Slot.size(); S++)
            if (Slot[S] == I + 1)
              return S;
      return Slot.size();
    }
    if (Slot.empty())
      return 0;
    const size_t Mask = Slot.size() - 1;
    for (size_t S = Home(R);; S = (S + 1) & Mask) {
      if (Slot[S] == 0)
        return Slot.size();
      if (Rsv[Slot[S] - 1] == R)
        return S;
    }
  }
  void Place(size_t I)
  {
    const size_t Mask = Slot.size() - 1;
    size_t S = Home(Rsv[I]);
    while (Slot[S] != 0)
      S = (S + 1) & Mask;
    Slot[S] = static_cast<unsigned>(I + 1);
  }
  __krsvstatmark_t &Of(const krsv_t *R)
  {
    const size_t S = SlotOf(R);
    if (S < Slot.size())
      return Mark[Slot[S] - 1];
    Rsv.push_back(R);
    Mark.emplace_back();
    if (2 * Rsv.size() > Slot.size()) {
      size_t Size = 64;
      while (Size < 4 * Rsv.size())
        Size *= 2;
      Slot.assign(Size, 0);
      for (size_t I = 0; I < Rsv.size(); I++)
        Place(I);
    } else {
      Place(Rsv.size() - 1);
    }
    return Mark.back();
  }
  void Clear()
  {
    Rsv.clear();
    Mark.clear();
    Slot.clear();
  }
  // Frees hash slot S, moving on the entries after it that their home lets move back, so
  // that every entry stays reachable from its home without a free slot between.
  void FreeSlot(size_t S)
  {
    const size_t Mask = Slot.size() - 1;
    for (size_t J = (S + 1) & Mask; Slot[J] != 0; J = (J + 1) & Mask) {
      const size_t H = Home(Rsv[Slot[J] - 1]);
      // J's entry may fill S when its home does not lie in the cyclic range (S, J].
      const bool HomeBetween = (S <= J) ? (S < H && H <= J) : (S < H || H <= J);
      if (!HomeBetween) {
        Slot[S] = Slot[J];
        S = J;
      }
    }
    Slot[S] = 0;
  }
  // Drops the marks of reservations the pass did not meet (a record made later at the same
  // address is new) and readies the others for the next pass.
  void Sweep()
  {
    for (size_t I = 0; I < Mark.size();) {
      if (Mark[I].Seen) {
        Mark[I].Seen = false;
        I++;
        continue;
      }
      FreeSlot(SlotOf(Rsv[I]));
      const size_t Last = Mark.size() - 1;
      if (I != Last) {
        Slot[SlotOf(Rsv[Last])] = static_cast<unsigned>(I + 1);
        Rsv[I] = Rsv[Last];
        Mark[I] = Mark[Last];
      }
      Rsv.pop_back();
      Mark.pop_back();
    }
  }
};
__krsvstatmarks_t __KRsvStatMarks;

// Folded a word at a time: for a given word each step is a bijection of H, so a change of
// one word alone always moves the print. Texts and runs of bytes fold their length first, so
// the zero bytes that pad their last word never read as part of them.
struct __krsvstatprint_t {
  static constexpr unsigned long long Prime = 1099511628211ULL;
  unsigned long long H = 1469598103934665603ULL;
  static unsigned long long Step(unsigned long long X, unsigned long long W) { return (X ^ W) * Prime; }
  void Word(unsigned long long W) { H = Step(H, W); }
  // The length of L bytes at B and their whole words; returns where the words stop.
  size_t LengthAndWords(const unsigned char *B, size_t L)
  {
    Word(L);
    size_t I = 0;
    for (; I + sizeof(unsigned long long) <= L; I += sizeof(unsigned long long)) {
      unsigned long long W;
      memcpy(&W, B + I, sizeof(W));
      Word(W);
    }
    return I;
  }
  void Bytes(const void *P, size_t L)
  {
    const unsigned char *B = static_cast<const unsigned char *>(P);
    const size_t I = LengthAndWords(B, L);
    if (I < L) {
      unsigned long long W = 0;
      memcpy(&W, B + I, L - I);
      Word(W);
    }
  }
  // The text of L bytes at the head of an array of Cap bytes: as Bytes(P, L), the last bytes
  // read as a whole word of the array with the bytes past the text cleared, while the word
  // lies within the array.
  void BytesIn(const char *P, size_t L, size_t Cap)
  {
    const size_t I = LengthAndWords(reinterpret_cast<const unsigned char *>(P), L);
    if (I < L) {
      unsigned long long W = 0;
      if (I + sizeof(W) <= Cap) {
        memcpy(&W, P + I, sizeof(W));
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first bytes are the low ones");
        W &= (1ULL << (8 * (L - I))) - 1;
      } else {
        memcpy(&W, P + I, L - I);
      }
      Word(W);
    }
  }
  // A value of at most a word: one step (its size is fixed by its type).
  template <typename T> static unsigned long long AsWord(const T &V)
  {
    static_assert(sizeof(T) <= sizeof(unsigned long long));
    unsigned long long W = 0;
    memcpy(&W, &V, sizeof(V));
    return W;
  }
  template <typename T> void Add(const T &V) { Word(AsWord(V)); }
  void Text(const char *S)
  {
    if (S == nullptr) {
      Word(~0ULL); // no length reads as this
      return;
    }
    Bytes(S, strlen(S));
  }
  void BM(const kbitmap_t &B)
  {
    Add(B.Size);
    if (B.BM != nullptr)
      Bytes(B.BM, B.Size);
  }
  unsigned long long Value() const { return H; }
};

// Words folded as one into a print: the k-th into lane k % 4 of four (the first lane goes on
// from the print), each step a bijection of its lane for a given word, then the other lanes
// into the print word by word, so that a change of one of the words alone still moves it.
// The lanes are chains of multiplications independent of one another, which the processor
// runs side by side rather than one after another; the words are given four at a time.
struct __krsvstatlanes_t {
  unsigned long long L0, L1 = 0x9E3779B97F4A7C15ULL, L2 = 0xC2B2AE3D27D4EB4FULL,
                         L3 = 0x165667B19E3779F9ULL;
  explicit __krsvstatlanes_t(const __krsvstatprint_t &P) : L0(P.H) {}
  template <typename A, typename B, typename C, typename D>
  void Quad(const A &W0, const B &W1, const C &W2, const D &W3)
  {
    using W = __krsvstatprint_t;
    L0 = W::Step(L0, W::AsWord(W0));
    L1 = W::Step(L1, W::AsWord(W1));
    L2 = W::Step(L2, W::AsWord(W2));
    L3 = W::Step(L3, W::AsWord(W3));
  }
  void Into(__krsvstatprint_t &P) const
  {
    P.H = L0;
    P.Word(L1);
    P.Word(L2);
    P.Word(L3);
  }
};

// A fingerprint of what the transition copy of job reservation R is built from: times, counts,
// flags, credentials, allocated nodes, texts, access lists, messages, triggers and variables
// by identity and length. This part reads R's own record and arrays; the access lists follow
// (__KRsvStatPrints).
__krsvstatprint_t __KRsvStatPrintHead(const krsv_t *R)
{
  __krsvstatprint_t P;
  P.BytesIn(R->Name, strnlen(R->Name, sizeof(R->Name)), sizeof(R->Name));
  // The record's own values and references, in lanes.
  using V = const void *;
  __krsvstatlanes_t Q(P);
  Q.Quad(R->CTime, R->MTime, R->StartTime, R->EndTime);
  Q.Quad(R->ExpireTime, R->Priority, R->OwnerPreemptQT, R->CBPS);
  Q.Quad(R->CRPS, R->TBPS, R->TRPS, R->LastChargeTime);
  Q.Quad(static_cast<int>(R->Type), static_cast<int>(R->SubType), R->PtIndex, R->ReqNC);
  Q.Quad(R->ReqTC, R->ReqTPN, R->ReqArch, R->ReqMemory);
  Q.Quad(R->ReqOS, R->AllocNC, R->AllocTC, R->AllocPC);
  Q.Quad(R->MaxJob, R->Duration, static_cast<int>(R->Charge), R->DRes.Procs);
  Q.Quad(R->DRes.Mem, static_cast<V>(R->U), static_cast<V>(R->G), static_cast<V>(R->A));
  Q.Quad(static_cast<V>(R->Q), static_cast<V>(R->C), static_cast<V>(R->J), R->Owner);
  Q.Quad(static_cast<V>(R->SR), static_cast<V>(R->ACL), static_cast<V>(R->CL), static_cast<V>(R->T));
  Q.Quad(static_cast<V>(R->Variables), static_cast<V>(R->VMTaskMap),
         static_cast<V>(R->RsvExcludeList), static_cast<V>(R->RsvAList));
  Q.Into(P);
  P.BM(R->Flags);
  P.BM(R->ReqFBM);
  for (const char *S : {R->RsvGroup, R->RsvParent, R->Profile, R->Label, R->Comment, R->HostExp,
                        R->SystemID, R->SystemRID, R->RequiredAcctList, R->RequiredUserList, R->JName})
    P.Text(S);
  for (int I = 0; R->NL.Array != nullptr && I < R->NL.Size && R->NL.Array[I].N != nullptr; I++) {
    P.Add(R->NL.Array[I].N);
    P.Add(R->NL.Array[I].TC);
  }
  for (const kmb_t *M = R->MB; M != nullptr; M = M->Next) {
    P.Add(M);
    P.Add(M->CTime);
    P.Add(M->Count);
  }
  if (R->T != nullptr)
    P.Add(R->T->NumItems);
  return P;
}

constexpr int __KRsvStatLanes = 16; // reservations whose prints are made together

// The prints of the Count (at most __KRsvStatLanes) reservations of Rs into Out: the head,
// then every entry of the access list, a mark, and the fold of every entry of the credential
// list. The entries are allocations of their own, each found through the one before it: the
// two lists of every reservation are walked side by side, one entry of each list at a time,
// so that the entries of all the lists are fetched together rather than one after another.
void __KRsvStatPrints(krsv_t *const *Rs, int Count, unsigned long long *Out)
{
  __krsvstatprint_t P[__KRsvStatLanes], C[__KRsvStatLanes]; // C: the credential lists
  const kacl_t *AtP[__KRsvStatLanes], *AtC[__KRsvStatLanes];
  // The heads read most of each record and the arrays it points to: asked for together
  // first, the records come from memory side by side rather than one after another.
  for (int I = 0; I < Count; I++) {
    const char *B = reinterpret_cast<const char *>(Rs[I]);
    for (size_t Off = 0; Off < sizeof(krsv_t); Off += 64)
      __builtin_prefetch(B + Off);
    __builtin_prefetch(B + sizeof(krsv_t) - 1);
  }
  for (int I = 0; I < Count; I++) {
    for (const kbitmap_t *M : {&Rs[I]->Flags, &Rs[I]->ReqFBM})
      if (M->BM != nullptr)
        __builtin_prefetch(M->BM);
    if (Rs[I]->NL.Array != nullptr)
      __builtin_prefetch(Rs[I]->NL.Array);
    // The texts and lists are allocations of their own as well (a job reservation's group
    // is its job's name).
    for (const void *Ptr : {static_cast<const void *>(Rs[I]->RsvGroup),
                          static_cast<const void *>(Rs[I]->JName),
                          static_cast<const void *>(Rs[I]->Comment),
                          static_cast<const void *>(Rs[I]->ACL),
                          static_cast<const void *>(Rs[I]->CL)})
      if (Ptr != nullptr)
        __builtin_prefetch(Ptr);
  }
  for (int I = 0; I < Count; I++) {
    P[I] = __KRsvStatPrintHead(Rs[I]);
    AtP[I] = Rs[I]->ACL;
    AtC[I] = Rs[I]->CL;
  }
  for (bool Open = true; Open;) {
    Open = false;
    for (int I = 0; I < Count; I++) {
      if (AtP[I] != nullptr) {
        P[I].Add(AtP[I]);
        AtP[I] = AtP[I]->Next;
        Open = true;
      }
      if (AtC[I] != nullptr) {
        C[I].Add(AtC[I]);
        AtC[I] = AtC[I]->Next;
        Open = true;
      }
    }
  }
  for (int I = 0; I < Count; I++) {
    P[I].Word(~1ULL); // the end of the access list
    P[I].Word(C[I].Value());
    Out[I] = P[I].Value();
  }
}

// Hands job reservation R to the cache unless the cache holds it as it is: exported by this
// pass before, in the same cache epoch, created before that export (a reservation made again
// under the same record after it is a new one), and nothing of its fingerprint changed.
// Reservations of other kinds change their statistics each pass and always go.
// Print: R's print (__KRsvStatPrints) when R is a job reservation.
void __KRsvStatTransition(krsv_t *R, unsigned long long Print)
{
  if (R->Type != krtJob) {
    KRsvTransition(R, FALSE);
    return;
  }
  const unsigned long Epoch = KOTransitionEpoch();
  __krsvstatmark_t &M = __KRsvStatMarks.Of(R);
  // The iterations only move forward in a server; a mark from a later one is not this run's.
  const bool Holds = M.Exported && M.Print == Print && M.Epoch == Epoch &&
                     R->CIteration < M.Iteration && M.Iteration <= KSched.Iteration;
  M.Seen = true;
  if (Holds)
    return;
  KRsvTransition(R, FALSE);
  M.Print = Print;
  M.Epoch = Epoch;
  M.Iteration = KSched.Iteration;
  M.Exported = true;
}
} // namespace

// The reservations the first walk of a pass met (reused).
static std::vector<krsv_t *> __KRsvStatMetBuf;
// The reservations the sandbox walk of a pass met (reused).
static std::vector<krsv_t *> __KRsvStatListBuf;

// TRUE when the first walk's visit of R (valid) at Now calls nothing: it sets only R's own
// figures and flags, the scheduler's marks and its owners' fairshare usage. A visit that
// syncs a system job, starts R or ends a non-job, non-standing reservation calls out to code
// that may change the reservation table.
static bool __KRsvStatVisitIsQuiet(const krsv_t *R, long Now)
{
  if (static_cast<long>(R->EndTime) >= Now) {
    if (bmisset(&R->Flags, krfSystemJob) == TRUE)
      return false;
    return static_cast<long>(R->StartTime) > Now || bmisset(&R->Flags, krfIsActive) == TRUE;
  }
  return bmisset(&R->Flags, krfIsActive) == FALSE || R->Type == krtJob ||
         bmisset(&R->Flags, krfStanding) == TRUE;
}

void KRsvUpdateStatsShortcuts(bool On)
{
  __KRsvStatShortcuts = On;
}

void KRsvUpdateStatsReset()
{
  __KRsvStatMarks.Clear();
  __KRsvStatNodeMemos.clear();
  __KRsvStatWatch.Valid = false;
}

int KRsvUpdateStats()
{
  const double F = KSched.Interval / 100.0;
  const long Now = static_cast<long>(KSched.Time);
  const KFSPolicyEnum Policy = KPar[0].FSC.FSPolicy;
  KSched.SRsvIsActive = FALSE;
  // Grid sandboxes are marked afresh: standing reservations first, then reservations.
  KSched.GridSandboxExists = FALSE;
  for (int I = 0; I < KMAX_RM; I++)
    if (KRMIsReal(&KRM[I]) == TRUE)
      KRM[I].GridSandboxExists = FALSE;
  kbool_t SRGlobal = FALSE, RGlobal = FALSE;
  KSRUpdateGridSandboxes(&SRGlobal);
  // The sandbox walk lists the reservations it met for the walk below (see there).
  std::vector<krsv_t *> &Listed = __KRsvStatListBuf;
  const unsigned long ListGen = KRsvTableGeneration();
  const unsigned long ListGone = KRsvTableGonePos();
  KRsvUpdateGridSandboxesMet(&RGlobal, __KRsvStatShortcuts ? &Listed : nullptr);
  const bool SandboxIsGlobal = (SRGlobal == TRUE || RGlobal == TRUE);
  // Each reservation's busy and reserved processors as they stood before this sample.
  std::map<std::string, std::pair<int, int>> Prev;

  // The reservations this walk meets, in table order: while no entry of the table came or
  // went and no record left it since the walk began, the table walk below would meet the
  // same records in the same order, all still allocated (each is tested for validity again
  // there). The buffer is taken for the pass and handed back at its end.
  std::vector<krsv_t *> Met;
  Met.swap(__KRsvStatMetBuf);
  Met.clear();
  const unsigned long TableGen = KRsvTableGeneration();
  const unsigned long GonePos = KRsvTableGonePos();
  // The sandbox walk met the table as it stands (no entry came or went since): the records
  // are taken from its list while each one's visit only sets figures and flags of its own
  // and the scheduler's (it calls out to nothing that could change the table, see
  // __KRsvStatVisitIsQuiet). Before a record whose visit may call out, the table walk is
  // brought up to it (from where it stands: the table is still the one the list was made
  // of), so that it stands after it as the plain walk would. Should that visit change the
  // table, the table walk goes on from there; else the list does.
  bool ByTable = !__KRsvStatShortcuts || ListGen != TableGen || ListGone != GonePos;
  bool Called = false; // the last visit may have called out
  size_t Next = 0;
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  for (;;) {
    if (Called) {
      Called = false;
      if (KRsvTableGeneration() != TableGen || KRsvTableGonePos() != GonePos)
        ByTable = true;
    }
    if (!ByTable) {
      if (Next == Listed.size())
        break;
      R = Listed[Next++];
      if (KRsvIsValid(R) == FALSE)
        continue;
      if (!__KRsvStatVisitIsQuiet(R, Now)) {
        krsv_t *At = nullptr;
        while (KRsvTableIterate(&Iter, &At) == SUCCESS && At != R) {
        }
        if (At != R)
          break; // not met again: the table walk is at its end
        Called = true;
      }
    } else {
      if (KRsvTableIterate(&Iter, &R) != SUCCESS)
        break;
      if (KRsvIsValid(R) == FALSE)
        continue;
    }
    Met.push_back(R);
    if (!SandboxIsGlobal && bmisset(&R->Flags, krfAllowGrid) == TRUE)
      KSched.GridSandboxExists = TRUE;
    if (static_cast<long>(R->EndTime) >= Now) {
      if (bmisset(&R->Flags, krfSystemJob) == TRUE)
        KRsvSyncSystemJob(R);
      if (static_cast<long>(R->StartTime) > Now)
        continue;
      if (bmisset(&R->Flags, krfIsActive) == FALSE) {
        bmset(&R->Flags, krfIsActive);
        if (R->Type != krtJob) {
          if (bmisset(&R->Flags, krfWasActive) == TRUE)
            bmunset(&R->Flags, krfWasActive); // restored: it started before
          else {
            if (bmisset(&R->Flags, krfEvacVMs) == TRUE)
              KNodeEvacVMsMultiple(&R->NL, R);
            KOWriteEvent(R, kxoRsv, krelRsvStart, nullptr, nullptr, nullptr);
            KLOGEVENT(KWM_RSV_START, R->Name, KLogExtra((const krsv_t *)R));
          }
        }
        KTrigDirReportEvent(R, R->Name, kxoRsv, ktetStart, 0, FALSE);
        KRsvCheckAdaptiveState(R);
        if (bmisset(&R->Flags, krfSystemJob) == TRUE)
          KRsvSyncSystemJob(R);
      }
      if (bmisset(&R->Flags, krfIsGlobal) == TRUE && bmisset(&R->Flags, krfIsClosed) == TRUE)
        KSched.SRsvIsActive = TRUE;
      if (KSched.Iteration == 0 && R->AllocPC == 0 && R->DRes.Procs != 0)
        R->AllocPC = KNLSumTC(&R->NL);
      if (R->Type == krtJob)
        continue;
      Prev[R->Name] = {R->IBP, R->IRP};
      __ChargeFairshare(R, F, Policy);
      R->IBP = 0;
      R->IRP = 0;
      R->IPE = 0.0;
    } else if (bmisset(&R->Flags, krfIsActive) == TRUE) {
      bmunset(&R->Flags, krfIsActive);
      if (R->Type != krtJob && bmisset(&R->Flags, krfStanding) == FALSE) {
        KOWriteEvent(R, kxoRsv, krelRsvEnd, nullptr, nullptr, nullptr);
        KLOGEVENT(KWM_RSV_END, R->Name, KLogExtra((const krsv_t *)R));
      }
    }
  }

  if (!__WatchPass(Now, Policy))
    __WatchFullPass(Now, Policy);

  // The reservations go in runs of __KRsvStatLanes, the job reservations' prints made
  // together first. A print reads only its own reservation, which nothing done for the others
  // of the run changes (the figures below are a non-job reservation's own).
  krsv_t *Run[__KRsvStatLanes];
  int Count = 0;
  auto Finish = [&](krsv_t *R, unsigned long long Print) {
    if (R->Type != krtJob && static_cast<long>(R->StartTime) <= Now &&
        Now <= static_cast<long>(R->EndTime)) {
      const long D = Now - R->LastStatUpdateTime;
      auto P = Prev.find(R->Name);
      const int PIBP = (P != Prev.end()) ? P->second.first : 0;
      const int PIRP = (P != Prev.end()) ? P->second.second : 0;
      if (R->CRPS + R->TRPS != 0) {
        R->CBPS += D * PIBP;
        R->CRPS += D * PIRP;
      } else {
        R->CBPS += D * R->IBP;
        R->CRPS += D * R->IRP;
      }
      KLOG(9, fSTRUCT, klDEBUG,
           "Updating reservation stats: reservation=%s, duration=%d, prevIBP=%d, prevIRP=%d, "
           "currentIBP=%d, currentIRP=%d, CBPS=%ld, CRPS=%ld, TBPS=%ld, TRPS=%ld\n",
           R->Name, static_cast<int>(D), PIBP, PIRP, R->IBP, R->IRP, R->CBPS, R->CRPS, R->TBPS,
           R->TRPS);
    }
    R->LastStatUpdateTime = Now;
    __KRsvStatTransition(R, Print);
  };
  auto FinishRun = [&] {
    krsv_t *Jobs[__KRsvStatLanes];
    int J = 0;
    for (int I = 0; I < Count; I++)
      if (Run[I]->Type == krtJob)
        Jobs[J++] = Run[I];
    unsigned long long JobPrints[__KRsvStatLanes];
    __KRsvStatPrints(Jobs, J, JobPrints);
    J = 0;
    for (int I = 0; I < Count; I++)
      Finish(Run[I], (Run[I]->Type == krtJob) ? JobPrints[J++] : 0);
    Count = 0;
  };
  auto Take = [&](krsv_t *X) {
    if (KRsvIsValid(X) == FALSE)
      return;
    Run[Count++] = X;
    if (Count == __KRsvStatLanes)
      FinishRun();
  };
  if (__KRsvStatShortcuts && KRsvTableGeneration() == TableGen && KRsvTableGonePos() == GonePos) {
    for (krsv_t *M : Met)
      Take(M);
  } else {
    KRsvIterInit(&Iter);
    while (KRsvTableIterate(&Iter, &R) == SUCCESS)
      Take(R);
  }
  FinishRun();
  Met.swap(__KRsvStatMetBuf);
  // Marks of reservations that are gone: a record made later at the same address is new.
  __KRsvStatMarks.Sweep();
  return SUCCESS;
}
