// Feasible node lists and their per-pass cache (include/KReqFNL.h).
//
// Lists shared by jobs of one shape (KReqFNLShapeScope): in the priority pass a shape's list is
// patched for the nodes a start took and kept from one pass to the next, the nodes whose test
// inputs changed being found by a per-slot snapshot up to the node table's end (free slots past it
// are looked at only when the end moved back over them) and tested again (__ShapeRefresh). A job
// whose shape differs only in user and group takes over that shape's list.
//
// Idle lists at the current time (KReqFNLShapeINL, KReqFNLShapeIdleTasks) are kept per shape,
// counts and wall-clock limit within the priority pass and within a first-fit backfill call. A
// node's result is tested again after a start on it or when its reservation-event stamp moved; a
// node holding reservations other than running jobs' is tested at every call. A memo's first walk
// keeps no per-node records while past passes show that few memos serve a second job. A new memo
// takes the records of an earlier memo of the pass whose job differs only in its counts, or, where
// no node's policies read users or groups, only in its owner (__IdleCountFree: idle-list records
// of every node; selection records of nodes without reservations when neither job's result reads
// its counts). When no memo has a job's key and neither reads counts nor credentials on plain
// nodes, the job takes that memo over, keeping only records of nodes without reservations; its
// idle list and selection are kept across passes, slots blanked since being tested at the next
// patch.
//
// A job's name bit is consulted only when its name is among the reservation names and stems the
// pass noted since the memos were dropped. Searches, resets and memos stop at the node table's
// last filled slot. The eight memos used last are carried to the next pass, keeping the records of
// slots whose snapshot, side bytes and fingerprint (__IdleMarkOf: states, the three resource sets,
// availability policies, file systems, flags, job count; 0, never carried, for nodes with
// reservations, events, limits or access policies that compare jobs) are as they were and that no
// start noted. Records kept for every job: a node left out by its state alone
// (KJobINLNodeUnavailable) and the idle-list results of nodes holding reservations (read by no
// selection) serve every job of the pass and are carried to the next while the slot's snapshot and
// a fingerprint of the expected state and dedicated processors hold. Node tests go through the job
// facts worked out once per call (KJobINLCtxInit, KNodeIdleCtxInit, KNodeCheckPoliciesInit: a
// short exact path for plain jobs and nodes, the full test otherwise). KReqFNLShapeKeepInl and
// KReqFNLShapeTakeOver switch the keeping and the taking over off for comparisons.
#include "KReqFNL.h"
#include "KReqFNLInPlace.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "KACL.h"
#include "KJobCheck.h"
#include "KJobNL.h"
#include "KJobSelectNodeSet.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeIdle.h"
#include "KNodeJob.h"
#include "KNodePolicy.h"
#include "KNodePrefetch.h"
#include "KNodeREStamp.h"
#include "KNodeTableEnd.h"
#include "KReqCheck.h"
#include "KReqConst.h"
#include "KReqMatch.h"
#include "KReqShape.h"
#include "KRsvDir.h"
#include "KTelemetry.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {
struct __ShapeEntry;
// A cached list with its counts: an owned copy, or a shape's list (below) while that stays
// as it was when stored.
struct __CacheEntry {
  knl_t NodeList;                   // the copy (unused while From is set)
  int NodeCount = 0;
  int TaskCount = 0;
  const __ShapeEntry *From = nullptr; // borrowed: the shape whose list this is; see
                                      // __CacheMaterialize
  unsigned long Version = 0;          // From's list version when stored
};
// Requirement index, partition index, start time, first fit.
typedef std::tuple<int, int, long, bool> __Key;

std::map<__Key, std::unique_ptr<__CacheEntry>> __Cache;
// Entries dropped while a list served in place may still be read: freed at the next
// feasible-list call.
std::vector<std::unique_ptr<__CacheEntry>> __CacheRetired;
// Entries no reader holds, kept with their storage for the next lists stored (a list over a
// large node table is otherwise allocated and zeroed anew for every job).
std::vector<std::unique_ptr<__CacheEntry>> __CacheFree;
#define __KREQFNL_CACHE_FREE_MAX 8
bool __CachingEnabled = false;
bool __CacheInPlace = true; // cached lists served where they lie when no copy is wanted
char __CurrentJob[KMAX_NAME + 1] = "";
} // namespace

static bool __CacheServes(const kjob_t *J, int RQIndex, int PIndex)
{
  return __CachingEnabled && J != nullptr && RQIndex >= 0 && PIndex >= 0 &&
         strncmp(J->Name, __CurrentJob, sizeof(__CurrentJob)) == 0;
}

// Grows NL's capacity to hold Index as writes entry by entry up to Index would: doubling from
// the capacity (1 from none), the new entries zeroed. False when out of range or memory.
static bool __GrowAsWrites(knl_t *NL, int Index)
{
  if (Index < NL->Size)
    return true;
  long Size = NL->Size;
  while (Size <= Index)
    Size = (Size < 1) ? 1 : 2 * Size;
  if (Size > static_cast<long>(INT32_MAX / 2))
    return false;
  knalloc_old_t *A = nullptr;
  if (NL->Array != nullptr && NL->Size > 0) {
    A = static_cast<knalloc_old_t *>(
        std::realloc(NL->Array, static_cast<size_t>(Size) * sizeof(knalloc_old_t)));
    if (A == nullptr)
      return false;
    std::fill(A + NL->Size, A + Size, knalloc_old_t{});
  } else {
    std::free(NL->Array);
    NL->Array = nullptr;
    NL->Size = 0;
    A = static_cast<knalloc_old_t *>(std::calloc(static_cast<size_t>(Size), sizeof(knalloc_old_t)));
    if (A == nullptr)
      return false;
  }
  NL->Array = A;
  NL->Size = static_cast<int>(Size);
  return true;
}

// Copies Src's entries (up to its terminator or capacity) and a terminator into Dst in one
// block; what the writes entry by entry leave: an entry with a negative count ends the copy
// with FAILURE after its node, and an empty Src into a list without entries writes nothing.
static int __CopyNL(knl_t *Dst, const knl_t *Src)
{
  const knalloc_old_t *SA = Src->Array;
  const int SSize = (SA != nullptr) ? Src->Size : 0;
  int Count = 0;
  while (Count < SSize && SA[Count].N != nullptr && SA[Count].TC >= 0)
    Count++;
  const bool Bad = Count < SSize && SA[Count].N != nullptr;
  if (Count == 0 && !Bad) {
    if (Dst->Array != nullptr && Dst->Size > 0)
      Dst->Array[0] = knalloc_old_t{};
    return SUCCESS;
  }
  if (!__GrowAsWrites(Dst, Count))
    return FAILURE;
  std::copy(SA, SA + Count, Dst->Array);
  if (Bad) {
    Dst->Array[Count].N = SA[Count].N;
    return FAILURE;
  }
  Dst->Array[Count] = knalloc_old_t{};
  return SUCCESS;
}

// The list E holds: its copy, or the shape's list it stands for.
static const knl_t *__CacheList(const __CacheEntry *E);

kbool_t KReqHasFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                bool FirstFit)
{
  if (!__CacheServes(J, RQIndex, PIndex))
    return FALSE;
  return (__Cache.count(__Key{RQIndex, PIndex, StartTime, FirstFit}) > 0) ? TRUE : FALSE;
}

static const __CacheEntry *__CacheFind(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                       bool FirstFit)
{
  if (!__CacheServes(J, RQIndex, PIndex))
    return nullptr;
  auto It = __Cache.find(__Key{RQIndex, PIndex, StartTime, FirstFit});
  return (It != __Cache.end()) ? It->second.get() : nullptr;
}

kbool_t KReqGetFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                bool FirstFit, knl_t *Dst, int *NC, int *TC)
{
  if (Dst == nullptr)
    return FALSE;
  const __CacheEntry *E = __CacheFind(J, RQIndex, PIndex, StartTime, FirstFit);
  if (E == nullptr)
    return FALSE;
  KNLClear(Dst);
  if (__CopyNL(Dst, __CacheList(E)) == FAILURE)
    return FALSE;
  if (NC != nullptr)
    *NC = E->NodeCount;
  if (TC != nullptr)
    *TC = E->TaskCount;
  return TRUE;
}

// KReqCacheFeasibleNodeList; From (may be null): the built shape whose list NL holds as it
// stands (NL is that list or a copy of it), which the entry then stands for without a copy.
static int __CacheStore(const kjob_t *J, int RQIndex, int PIndex, long StartTime, bool FirstFit,
                        const knl_t *NL, int NC, int TC, const __ShapeEntry *From);

int KReqCacheFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                              bool FirstFit, const knl_t *NL, int NC, int TC)
{
  return __CacheStore(J, RQIndex, PIndex, StartTime, FirstFit, NL, NC, TC, nullptr);
}

static unsigned long __ShapeVersion(const __ShapeEntry *E);

static int __CacheStore(const kjob_t *J, int RQIndex, int PIndex, long StartTime, bool FirstFit,
                        const knl_t *NL, int NC, int TC, const __ShapeEntry *From)
{
  if (J == nullptr || NL == nullptr)
    return FAILURE;
  if (!__CachingEnabled)
    return SUCCESS;
  if (strncmp(J->Name, __CurrentJob, sizeof(__CurrentJob)) != 0) {
    KReqClearFeasibleNodeListCache();
    KUStrCpy(__CurrentJob, J->Name, sizeof(__CurrentJob));
  }
  if (RQIndex < 0 || PIndex < 0)
    return SUCCESS;
  __Key K{RQIndex, PIndex, StartTime, FirstFit};
  if (__Cache.count(K) > 0)
    return SUCCESS;
  std::unique_ptr<__CacheEntry> E;
  if (!__CacheFree.empty()) {
    E = std::move(__CacheFree.back());
    __CacheFree.pop_back();
  } else {
    E = std::make_unique<__CacheEntry>();
  }
  E->From = From;
  if (From != nullptr)
    E->Version = __ShapeVersion(From);
  else if (__CopyNL(&E->NodeList, NL) == FAILURE)
    return FAILURE;
  E->NodeCount = NC;
  E->TaskCount = TC;
  __Cache.emplace(K, std::move(E));
  return SUCCESS;
}

void KReqClearFeasibleNodeListCache()
{
  for (auto &KE : __Cache)
    __CacheRetired.push_back(std::move(KE.second));
  __Cache.clear();
}

void KReqFNLCacheInPlace(bool Enable)
{
  __CacheInPlace = Enable;
}

void KReqEnableFNLCaching(bool Enable)
{
  __CachingEnabled = Enable;
  if (!Enable)
    KReqClearFeasibleNodeListCache();
}

// -- lists shared by the jobs of one shape within a scope (a scheduling pass)
//
// At an unbounded start time a node's tests read only what the node is configured with, its
// state and its access policy, and the job fields of the shape: a list built for one job
// serves every later job of the same shape. A start changes only the nodes it takes, so the
// scope notes them (KReqFNLShapeNoteNodes) and each list tests those nodes again before it is
// used; anything else that may change nodes within a scope drops the lists
// (KReqFNLShapeDrop, or one of the stamps below moving). Between scopes the lists stay, and
// the next scope notes the nodes whose test inputs changed (see __ShapeRefresh).
namespace {
struct __ShapeEntry {
  kbfshape_t Shape;
  int PIndex = 0;
  long StartTime = 0;
  std::vector<int> Tasks; // per node-table slot: the tasks the node may take, -1 not listed
  knl_t List;             // the listed nodes in slot order
  int NodeCount = 0;
  int TaskSum = 0;
  size_t Synced = 0;      // journal entries already tested again
  bool Built = false;     // Tasks and List hold the search's result
  unsigned long Version = 0; // moves whenever List is laid out again
  unsigned char TimeBits = 0; // __ShapeTimeBits(StartTime) when built
  bool CredShared = false; // taken over by a job of other user and group (see __ShapeFor)
  // What the tests read through the job's and the partition's records, when built (see
  // __ShapeJobView): a list kept from an earlier scope serves only while they are the same.
  struct JobView {
    const void *P = nullptr, *PRM = nullptr, *DefaultC = nullptr;
    int DefaultCIndex = -1, CIndex = -1, SubmitRMIndex = -1;
    bool QProvision = false, QDedicated = false, SubmitLocal = false;
    bool operator==(const JobView &) const = default;
  } View;
};
// A list kept as a node list, its entries followed by a terminator, so that a caller may
// read it where it lies; entries are added and taken out in place.
struct __KeptNL {
  knl_t NL;
  int Count = 0;
  size_t size() const { return static_cast<size_t>(Count); }
  knalloc_old_t &operator[](size_t I) { return NL.Array[I]; }
  const knalloc_old_t &operator[](size_t I) const { return NL.Array[I]; }
  void clear()
  {
    Count = 0;
    if (NL.Array != nullptr)
      NL.Array[0] = knalloc_old_t{};
  }
  // Room for one more entry and the terminator.
  void Room()
  {
    if (Count + 2 <= NL.Size)
      return;
    const int Size = std::max({Count + 2, 2 * NL.Size, 64});
    auto *A = static_cast<knalloc_old_t *>(std::calloc(static_cast<size_t>(Size),
                                                       sizeof(knalloc_old_t)));
    if (A == nullptr)
      throw std::bad_alloc();
    if (NL.Array != nullptr)
      std::copy(NL.Array, NL.Array + Count, A);
    std::free(NL.Array);
    NL.Array = A;
    NL.Size = Size;
  }
  void push_back(const knalloc_old_t &V)
  {
    Room();
    NL.Array[Count++] = V;
    NL.Array[Count] = knalloc_old_t{};
  }
  void insert(size_t At, const knalloc_old_t &V)
  {
    Room();
    std::copy_backward(NL.Array + At, NL.Array + Count, NL.Array + Count + 1);
    NL.Array[At] = V;
    NL.Array[++Count] = knalloc_old_t{};
  }
  void erase(size_t At)
  {
    std::copy(NL.Array + At + 1, NL.Array + Count, NL.Array + At);
    NL.Array[--Count] = knalloc_old_t{};
  }
};
// One node of an idle memo: what the idle list and the idle-task selection made of it.
struct __IdleSlot {
  int Inl = -1;           // tasks the idle list gives the node, -1 left out
  int Tasks = 0;          // tasks the selection took (0: refused)
  char Aff = 0;           // the selection's affinity mark
  signed char Rej = -1;   // the refusal counted, -1 none
  bool KnownInl = false;  // Inl holds the node's result when Stamp was read
  bool KnownSel = false;  // Tasks, Aff and Rej hold it, for jobs of wall-clock limit SelWall
  // What the node's reservations were when the record was saved: its reservation-event
  // stamp, no reservation at all, or only reservations of running jobs that any job without
  // reservation ties of its own is refused (Names: the bits of their names, see __IdleNameBit).
  // The flags sit beside the others (no padding: a new memo writes a record per slot).
  bool Plain = false;
  bool Neutral = false;
  // Inl (-1) came from the idle list's first test, which reads of the node only what a start
  // noted on it changes (KJobINLNodeUnavailable): the record serves every job.
  bool Down = false;
  // Only Inl is kept, for a node holding reservations in a memo that keeps the selection's
  // records of plain nodes only (see __IdleNodeTC): the selection reads neither the record
  // nor writes it, and works the node out for every job.
  bool InlOnly = false;
  unsigned long Stamp = 0;
  unsigned long Names[4] = {};
  long SelWall = 0;
  long Avail = 0;         // the availability the selection's check found, 0 not passed
};
static_assert(sizeof(__IdleSlot) <= 72);
// A name hash of __ShapeState::NameHashes, of generation Gen (0: never used).
struct __IdleNameEntry {
  unsigned long H = 0;
  unsigned Gen = 0;
};
// What a node's reservations are, as of its reservation-event stamp (shared by the memos).
struct __IdleRsvInfo {
  bool Known = false;
  bool Neutral = false; // every reservation a running job's (see __IdleNoteRsv)
  unsigned long Stamp = 0;
  unsigned long Names[4] = {};
};
// The idle list and idle-task selection at the current time of the jobs that read the same
// job fields: the shape and the counts the shape leaves out. The wall-clock limit is read
// only by the selection's availability check (see __IdleSelHolds).
struct __IdleEntry {
  kbfshape_t Shape;
  const void *U = nullptr;
  int PIndex = 0, TaskCount = 0, NodeCount = 0, ReqTC = 0, ReqNC = 0, Procs = 0, State = 0;
  bool CountFree = false; // the job's selection results on plain nodes read neither its counts
                          // nor its user and group (see __IdleCountFree)
  std::vector<__IdleSlot> Slots; // per node-table slot
  // The idle list last served from the memo: per entry, the node's slot (-1 none) and
  // whether its memo record held (the selection that follows reads these, not the nodes).
  std::vector<int> InlSlot;
  std::vector<char> InlHeld;
  // Along InlSlot: a copy of the selection fields of the entry's record as the last selection
  // left them, read instead of the record while the entry stays as it is.
  struct SelResult {
    int Tasks = 0;
    char Aff = 0;
    signed char Rej = -1;
    bool Ready = false; // the entry's record held these values (and the entry is unchanged)
    bool Plain = false;
    long SelWall = 0;
    long Avail = 0;
    char MapAff = 0;    // the affinity the last selection gave the entry's node
  };
  std::vector<SelResult> SelRes;
  bool SelResValid = false; // SelRes runs along InlSlot and follows the records
  // The last selection's result, kept to be patched for the next job (see __IdleSelPatch):
  // Out its entries in slot order, Rej and TaskSum its counts; per slot, what the node added
  // (Contrib); Dirty the slots whose idle-list entry changed since, Unstable the slots tested
  // for every job; MinAvail the least availability a kept entry's result rests on.
  struct Contribution {
    int Tasks = 0;
    signed char Rej = -1;
    bool In = false;
  };
  struct {
    bool Valid = false;
    std::vector<knalloc_old_t> Out;
    std::vector<int> OutSlot;
    long Rej[karLAST] = {};
    long TaskSum = 0;
    std::vector<Contribution> Contrib;
    std::vector<int> Dirty;
    std::vector<int> Unstable;
    long MinAvail = 0;
    std::vector<char> Map; // the node map the selection leaves on a map filled with MapFill
    int MapFill = -1;
  } SelKeep;
  size_t Synced = 0;             // journal entries already applied
  long LastUse = 0;
  // The outermost scope that made the memo and the last one that used it (see
  // __IdleCarry), and what its results read of the job's class beyond the shape.
  unsigned long MadeScope = 0, UsedScope = 0;
  struct ClassView {
    int MaxProcPerNode = 0;
    size_t PerNodeCaps = 0; // per-node processor caps set
    bool operator==(const ClassView &) const = default;
  } Class;
  // The idle list last served, kept to be patched for the next job of the memo (see
  // __IdlePatch): made from the shape list From at Version; FnlSlots the slots of that
  // feasible list in order, List the idle list's entries (InlSlot and InlHeld run along).
  // Each listed slot's record is of a kind (Kind): plain (serves every job), neutral (serves
  // every untied job whose name bit is not among the record's; ByBit lists the neutral
  // slots under each bit of their names, entries may be stale) or other (Unstable: tested
  // again for every job).
  long Walks = 0;      // whole idle walks made (the first may keep no records, see
                       // __IdleFirstWalkBare)
  int KeepSkip = 0;    // walks left that keep nothing (patches of the memo were too big)
  int SelKeepSkip = 0; // the same for the selection
  // Taken over by jobs of other keys (see __IdleTakeOver): the selection records of nodes
  // holding reservations are not kept (their walks over the events would be made again for
  // each outermost scope and serve few jobs), so the selection tests those nodes for every
  // job, by a patch as by a walk; their idle-list results are kept (__IdleSlot::InlOnly).
  // The patches are judged by the other nodes they test again.
  bool Shared = false;
  struct {
    bool Valid = false;
    const void *From = nullptr;
    unsigned long Version = 0;
    size_t Journal = 0;  // journal entries already applied
    size_t REPos = 0;    // reservation-event change list position
    // Slots whose records a new outermost scope blanked since (see __IdleCarry): tested
    // again by the next patch.
    std::vector<int> Pending;
    // Other shape lists found to hold what From's list held at Version, each at the version
    // it had then (a list changes only where its version moves): not compared again.
    mutable std::vector<std::pair<const void *, unsigned long>> SameLists;
    std::vector<int> FnlSlots;
    __KeptNL List;
    std::vector<unsigned char> Kind; // per slot: 0 plain or not listed, 1 neutral, 2 other
    std::vector<int> Unstable;
    std::vector<int> ByBit[256];
    size_t ByBitSize = 0;
    bool Indexed = false; // ByBit is kept (made for the first patch of a job whose bit counts)
    long Neutral = 0;    // neutral slots
    long TaskSum = 0;
  } Keep;
};
// Everything the node tests of a shape list (__TestNode and __ListedTasks at an unbounded
// start time, for a shareable node table) read of one node-table slot, apart from the
// feature and class sets and the managers reporting it (kept beside it, see __SnapSide).
// Zeroed as a whole before it is filled, so that two records compare with memcmp.
struct __NodeSnap {
  const void *N;                          // the slot's node
  const void *RM;                         // its manager
  unsigned long REStamp;                  // reservation-event stamp
  double MaxPEPerJob;                     // of its policy record; 0 without one
  long HLimit[4];                         // wall-clock, job, processor-equivalent, processor
  int PtIndex, State, EffNAP, SpecNAP, ProcSpeed, Arch, Procs, Mem, Swap, Disk;
  int FSDisk, RMIndex;                    // largest file system, manager's slot
  unsigned char Valid, HasFS, HasACL, HasNP, VMEnabled, GResEmpty, RMCompute, Unused;
};
// The settings and shared records those tests read. Zeroed as a whole, compared with memcmp.
struct __GlobalSnap {
  int ConfigSerial, SharedPtIndex, TwoStage, TransparentVMs, DefaultNAP, MultiCompute;
  const void *DefaultN;
  long DefHLimit[3];
  double DefMaxPEPerJob;
  long DrainDelay, DownDelay;
  unsigned char DefHasNP, TimeFar, Unused[6];
  struct {
    int NAP;
    unsigned char SharedMem, Unused[3];
  } Par[KMAX_PAR + 1];
  struct {
    int Index;
    unsigned char LocalQueue, Compute, Unused[2];
  } RM[KMAX_RM];
};
static_assert(std::is_trivially_copyable_v<__NodeSnap> &&
              std::is_trivially_copyable_v<__GlobalSnap>);
// No padding: a record made by value-initialising and filling it compares with memcmp.
static_assert(sizeof(__NodeSnap) == 8 * sizeof(long) + 12 * sizeof(int) + 8);
// The settings those tests read beyond __GlobalSnap.
struct __IdleGlobal {
  long Overcommit, TrackSuspended, PreemptTest, PollInterval, SeekLong, BusyDelay;
  long UntrackedDelay, NAvail[KMAX_RESTYPE];
  const void *ProvRM, *GN;
  int Algo[KMAX_PAR + 1];
  bool Carry; // memos may be carried at all under these settings and at this time
  bool operator==(const __IdleGlobal &) const = default;
};
static_assert(std::is_trivially_copyable_v<__IdleGlobal>);
struct __ShapeState {
  int Depth = 0;          // open scopes
  bool Enabled = true;
  bool Shareable = false; // no node reads what the shape leaves out
  bool SizeFree = false;  // no node's policies read a job's size (idle lists of other counts)
  bool CredFree = false;  // no node's policies read a job's user or group, and no node sets a
                          // per-credential task cap (see KNodePoliciesReadCredentials)
  bool Patching = true;   // idle lists patched from the memo's last list (KReqFNLShapePatch)
  bool RsvSeen = true;    // a node's walk skips reservations it noted (KReqFNLShapeRsvSeen)
  bool TakeOver = true;   // memos taken over by jobs of other keys (KReqFNLShapeTakeOver)
  bool KeepInl = true;    // idle-list records of reserved nodes (KReqFNLShapeKeepInl)
  std::vector<std::unique_ptr<__ShapeEntry>> Entries;
  // Lists dropped while a list served in place may still be read (see KReqGetFNLInPlace):
  // freed at the next feasible-list call.
  std::vector<std::unique_ptr<__ShapeEntry>> Retired;
  std::vector<const knode_t *> Journal; // nodes changed since the scope began
  std::vector<std::unique_ptr<__IdleEntry>> Idle; // idle memos
  // Memos dropped while an idle list served in place may still be read (see
  // KReqFNLShapeINL): freed at its next call.
  std::vector<std::unique_ptr<__IdleEntry>> RetiredIdle;
  std::vector<__IdleRsvInfo> RsvInfo;             // per node-table slot
  std::vector<__IdleNameEntry> NameHashes; // see __IdleNamesHave; dropped with RsvInfo
  size_t NameHashCount = 0; // entries of generation NameGen
  unsigned NameGen = 1;
  long IdleClock = 0;
  // Memos made and memos walked a second time, over the recent scopes (both halved now and
  // then), and their values when the last outermost scope closed: while few memos of past
  // scopes served a second job, a memo's first walk keeps no records.
  long IdleMade = 0, IdleAgain = 0, IdleMadeBefore = 0, IdleAgainBefore = 0;
  // Of those memos, the ones made while a memo that could give them selection records was
  // there (see __IdleSeed), and their count when the last outermost scope closed: while few
  // were, first walks keep no records for later memos.
  long IdleDonee = 0, IdleDoneeBefore = 0;
  // The idle list last served, for the selection that follows it.
  const __IdleEntry *LastIdle = nullptr;
  const kjob_t *LastIdleJob = nullptr;
  const knl_t *LastINL = nullptr;
  size_t LastIdleJournal = 0;
  unsigned long VersionClock = 0; // shape list versions
  const __ShapeEntry *LastShape = nullptr; // the shape list a feasible list was last made of
  std::vector<int> Changed;                // scratch of __IdlePatch
  // Per node-table slot: the sync pass (SyncPass) that last tested the slot's node; a node
  // noted several times since a list was last used is tested once (see __ShapeSync).
  std::vector<unsigned> SyncSeen;
  unsigned SyncPass = 0;
  // Per journal entry: the node's table slot when noted (a node noted in an earlier scope
  // may be gone: it is read only while its slot still holds it).
  std::vector<int> JournalSlots;
  // What the lists depend on besides the noted nodes.
  int Slots = 0, MaxNodes = 0, Iteration = 0, ConfigSerial = 0;
  long Time = 0, Preempts = 0;
  // What the node tests read of each node-table slot and of the settings, as of the last
  // outermost scope's start (see __ShapeRefresh); HaveSnap false: nothing taken yet.
  bool HaveSnap = false;
  std::vector<__NodeSnap> Snap;
  // What __SnapSide writes for every slot, one after the other: slot I's from SideAt[I] to
  // SideAt[I + 1]; SideNext is the buffer the next walk writes.
  std::vector<unsigned char> Side, SideNext;
  std::vector<size_t> SideAt;
  // Per slot: noted since the snapshot was taken (its node is tested again at the next
  // scope's start whatever the snapshot says: the start may have changed what it holds).
  std::vector<unsigned char> SnapDirty;
  int SnapEnd = 0; // slots from here on hold a zeroed __NodeSnap (past the last walk's end)
  // Per slot: what the policy readers (KReqShapeNodeShareable, KNodePoliciesReadJobSize,
  // KNodePoliciesReadCredentials) answered for the node of the slot's snapshot record under
  // the settings of Global (__SNAP_POLICY_* bits, 0 not known). They read nothing beyond the
  // record and those settings, so a slot whose record and settings are as they were answers
  // as it did.
  std::vector<unsigned char> SnapPolicy;
  // The walk writes every slot's side bytes anew and asks the policy readers of every node
  // (KReqFNLShapePlainWalk, for comparisons).
  bool PlainWalk = false;
  bool WalkDropped = false; // the last walk dropped every list (KReqFNLShapeSnapView)
  // Journal entries from here on were noted after the snapshot was taken.
  size_t SnapFrom = 0;
  __GlobalSnap Global;
  // Idle memos carried from one outermost scope to the next (see __IdleCarry): per slot,
  // what the idle tests read of the node beyond __NodeSnap and __SnapSide, as of the last
  // outermost scope's start, and the settings they read beyond __GlobalSnap.
  bool CarryIdle = true;
  unsigned long Scope = 0; // outermost scopes opened
  std::vector<unsigned long> Marks; // per slot: __IdleMarkOf its node, 0 none
  // Per slot holding reservations: __IdleInlMarkOf its node (0 for other slots), and whether
  // its idle-list records (__IdleSlot::InlOnly or Down) are carried into this scope (the
  // test's inputs as at the last scope's start, see __IdleCarry).
  std::vector<unsigned long> InlMarks;
  std::vector<unsigned char> InlCarry;
  std::vector<int> MarkChanged; // scratch: the slots whose records go
  __IdleGlobal IdleGlobal{};
  bool HaveIdleGlobal = false;
  kreqfnlshapestats_t Stats;
};
__ShapeState __Shapes;
} // namespace

#define __KREQFNL_SHAPES_MAX 128

static unsigned long __ShapeVersion(const __ShapeEntry *E)
{
  return E->Version;
}

static const knl_t *__CacheList(const __CacheEntry *E)
{
  return (E->From != nullptr) ? &E->From->List : &E->NodeList;
}

// Gives the cache entries that stand for SE's list (every shape's when SE is null) a copy of
// it, before the list changes or goes: the cache keeps the list as it was stored.
static void __CacheMaterialize(const __ShapeEntry *SE)
{
  for (auto It = __Cache.begin(); It != __Cache.end();) {
    __CacheEntry *E = It->second.get();
    if (E->From == nullptr || (SE != nullptr && E->From != SE)) {
      ++It;
      continue;
    }
    const int RC = __CopyNL(&E->NodeList, &E->From->List);
    E->From = nullptr;
    if (RC == FAILURE) {
      // Without memory for the copy the list is computed again when asked.
      __CacheRetired.push_back(std::move(It->second));
      It = __Cache.erase(It);
      continue;
    }
    ++It;
  }
}

// Forgets what the memos share: the last list served and the nodes' reservation notes.
static void __IdleForgetShared()
{
  __Shapes.LastShape = nullptr;
  __Shapes.RsvInfo.clear();
  // Every entry is of an older generation now (0 marks a slot never used).
  if (++__Shapes.NameGen == 0) {
    std::fill(__Shapes.NameHashes.begin(), __Shapes.NameHashes.end(), __IdleNameEntry{});
    __Shapes.NameGen = 1;
  }
  __Shapes.NameHashCount = 0;
  __Shapes.LastIdle = nullptr;
  __Shapes.LastIdleJob = nullptr;
  __Shapes.LastINL = nullptr;
}

static void __IdleForget()
{
  for (auto &E : __Shapes.Idle)
    __Shapes.RetiredIdle.push_back(std::move(E));
  __Shapes.Idle.clear();
  __IdleForgetShared();
}

// Drops every shape list; their memory stays until the next feasible-list call.
static void __ShapeRetireAll()
{
  __CacheMaterialize(nullptr);
  for (auto &E : __Shapes.Entries)
    __Shapes.Retired.push_back(std::move(E));
  __Shapes.Entries.clear();
}

static void __ShapeRefresh(bool Keep);

// Drops every list and the journal, and takes what the node tests read anew.
static void __ShapeReset()
{
  __ShapeRefresh(false);
}

// Which of the state tests that look ahead from now (__StateUnavailable) refuse at StartTime.
static unsigned char __ShapeTimeBits(long StartTime)
{
  const long Ahead = StartTime - static_cast<long>(KSched.Time);
  const long Drain = KPar[0].NodeDrainStateDelayTime;
  return static_cast<unsigned char>(((Drain > 0 && Ahead < Drain) ? 1 : 0) |
                                    ((Ahead < KPar[0].NodeDownStateDelayTime) ? 2 : 0));
}

static __ShapeEntry::JobView __ShapeJobView(const kjob_t *J, const kpar_t *P)
{
  __ShapeEntry::JobView V;
  V.P = P;
  V.PRM = P->RM;
  if (P->RM != nullptr && P->RM->DefaultC != nullptr) {
    V.DefaultC = P->RM->DefaultC;
    V.DefaultCIndex = P->RM->DefaultC->Index;
  }
  if (J->Credential.C != nullptr)
    V.CIndex = J->Credential.C->Index;
  if (J->Credential.Q != nullptr) {
    V.QProvision = bmisset(&J->Credential.Q->Flags, kqfProvision) == TRUE;
    V.QDedicated = bmisset(&J->Credential.Q->Flags, kqfDedicated) == TRUE;
  }
  if (J->SubmitRM != nullptr) {
    V.SubmitRMIndex = J->SubmitRM->Index;
    V.SubmitLocal = bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == TRUE;
  }
  return V;
}

// The node tests' inputs of slot I (node N as the table holds it; Valid: KNodePtrIsValid).
// A valid node's record is written field by field, every field (the record has no padding),
// without clearing it first: most slots hold one.
// Stamps: the reservation-event stamps by slot, StampCount of them (KNodeREStampTable); null:
// each asked for (the plain walk).
static void __SnapNode(const knode_t *N, bool Valid, __NodeSnap *S, const unsigned long *Stamps,
                       size_t StampCount)
{
  if (!Valid) {
    *S = __NodeSnap{};
    S->N = N;
    return;
  }
  S->N = N;
  S->Valid = 1;
  S->RM = N->RM;
  if (Stamps == nullptr)
    S->REStamp = KNodeREStampAt(N->Index);
  else
    S->REStamp =
        (N->Index >= 0 && static_cast<size_t>(N->Index) < StampCount) ? Stamps[N->Index] : 0;
  S->HasNP = (N->NP != nullptr) ? 1 : 0;
  S->MaxPEPerJob = (N->NP != nullptr) ? N->NP->MaxPEPerJob : 0.0;
  S->HLimit[0] = N->AP.HLimit[kptMaxWC];
  S->HLimit[1] = N->AP.HLimit[kptMaxJob];
  S->HLimit[2] = N->AP.HLimit[kptMaxPE];
  S->HLimit[3] = N->AP.HLimit[kptMaxProc];
  S->PtIndex = N->PtIndex;
  S->State = N->State;
  S->EffNAP = N->EffNAPolicy;
  S->SpecNAP = N->SpecNAPolicy;
  S->ProcSpeed = N->ProcSpeed;
  S->Arch = N->Arch;
  S->Procs = N->CRes.Procs;
  S->Mem = N->CRes.Mem;
  S->Swap = N->CRes.Swap;
  S->Disk = N->CRes.Disk;
  int FSDisk = 0;
  if (N->FSys != nullptr)
    for (int I = 0; I < KMAX_FSYS && N->FSys->Name[I] != nullptr; I++)
      FSDisk = std::max(FSDisk, N->FSys->CSize[I]);
  S->HasFS = (N->FSys != nullptr) ? 1 : 0;
  S->FSDisk = FSDisk;
  S->RMIndex = (N->RM != nullptr) ? N->RM->Index : 0;
  S->RMCompute = (N->RM != nullptr && bmisset(&N->RM->RTypes, krmrtCompute)) ? 1 : 0;
  S->HasACL = (N->Cred.ACL != nullptr) ? 1 : 0;
  S->VMEnabled = bmisset(&N->IFlags, knifVMEnabled) ? 1 : 0;
  S->GResEmpty = N->CRes.GenericRes.IsEmpty() ? 1 : 0;
  S->Unused = 0;
}

// What N's feature and class sets and its list of reporting managers hold, as __SnapSide
// writes it: their sizes, then the bytes, then the managers (a null or invalid node: none).
struct __SideHead {
  unsigned FS, CS, RMs;
};

static __SideHead __SideHeadOf(const knode_t *N, bool Valid)
{
  __SideHead H{0, 0, 0};
  if (Valid) {
    H.FS = N->FeatureBM.Size;
    H.CS = N->Classes.Size;
    while (H.RMs < KMAX_NODE_RM && N->RMList[H.RMs] != nullptr)
      H.RMs++;
  }
  return H;
}

static size_t __SideLen(const __SideHead &H)
{
  return sizeof(H) + H.FS + H.CS + H.RMs * sizeof(knode_t::RMList[0]);
}

// Writes N's side bytes (of head H, __SideLen(H) of them) at D.
static void __SnapSide(const knode_t *N, const __SideHead &H, unsigned char *D)
{
  // Field by field: the head was just made in registers, and a copy of it whole would read
  // it back from memory in wider words than it was written.
  static_assert(sizeof(H) == 3 * sizeof(unsigned));
  std::memcpy(D, &H.FS, sizeof(unsigned));
  std::memcpy(D + sizeof(unsigned), &H.CS, sizeof(unsigned));
  std::memcpy(D + 2 * sizeof(unsigned), &H.RMs, sizeof(unsigned));
  if (H.FS > 0)
    std::memcpy(D + sizeof(H), N->FeatureBM.BM, H.FS);
  if (H.CS > 0)
    std::memcpy(D + sizeof(H) + H.FS, N->Classes.BM, H.CS);
  if (H.RMs > 0)
    std::memcpy(D + sizeof(H) + H.FS + H.CS, N->RMList, H.RMs * sizeof(N->RMList[0]));
}

// True when the side bytes at D are what __SnapSide would write there for N of head H, read
// where they lie, head first, then each set (no copy is made to compare).
static bool __SideSame(const knode_t *N, const __SideHead &H, const unsigned char *D)
{
  unsigned FS, CS, RMs;
  std::memcpy(&FS, D, sizeof(unsigned));
  std::memcpy(&CS, D + sizeof(unsigned), sizeof(unsigned));
  std::memcpy(&RMs, D + 2 * sizeof(unsigned), sizeof(unsigned));
  if (FS != H.FS || CS != H.CS || RMs != H.RMs)
    return false;
  if (H.FS > 0 && std::memcmp(D + sizeof(H), N->FeatureBM.BM, H.FS) != 0)
    return false;
  if (H.CS > 0 && std::memcmp(D + sizeof(H) + H.FS, N->Classes.BM, H.CS) != 0)
    return false;
  return H.RMs == 0 || std::memcmp(D + sizeof(H) + H.FS + H.CS, N->RMList,
                                   H.RMs * sizeof(N->RMList[0])) == 0;
}

// Starts loading what __SnapNode and __SnapSide read of N (a walk over the table names
// the node some slots ahead: the records are far apart and each read would wait in turn):
// the fields the placement tests read, and the feature, manager, file-system, speed,
// architecture, access-list and sub-state fields only the snapshot adds. Both steps are
// inlined by force: a function that only starts loads writes nothing, and the compiler may
// drop a call to it as having no effect (the walk then waits for every record in turn).
__attribute__((always_inline)) static inline void __SnapPrefetch(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(&N->Cred.ACL);
  KNodePrefetchTests(N);
  __builtin_prefetch(&N->FeatureBM);
  __builtin_prefetch(&N->RMList[0]);
  __builtin_prefetch(&N->FSys);
  __builtin_prefetch(&N->ProcSpeed);
  __builtin_prefetch(&N->Arch);
  // What __IdleMarkOf adds.
  __builtin_prefetch(&N->JMap);
  __builtin_prefetch(&N->RMap);
  __builtin_prefetch(&N->VMList);
  __builtin_prefetch(&N->SubState);
}

// The second step for a node whose record __SnapPrefetch loaded some slots before: starts
// loading the records its fields point to (feature, class and flag sets, generic-resource
// counts, file systems), which could not be named before the record was there.
__attribute__((always_inline)) static inline void __SnapPrefetchOwned(const knode_t *N)
{
  if (N == nullptr || N == reinterpret_cast<const knode_t *>(1))
    return;
  __builtin_prefetch(N->FeatureBM.BM);
  __builtin_prefetch(N->Classes.BM);
  __builtin_prefetch(N->IFlags.BM);
  __builtin_prefetch(N->CRes.GenericRes.count);
  __builtin_prefetch(N->ARes.GenericRes.count);
  __builtin_prefetch(N->DRes.GenericRes.count);
  if (const kfsys_t *F = N->FSys) {
    __builtin_prefetch(&F->Name[0]);
    __builtin_prefetch(&F->CSize[0]);
    __builtin_prefetch(&F->ASize[0]);
  }
}

static void __SnapGlobal(__GlobalSnap *G)
{
  std::memset(G, 0, sizeof(*G));
  G->ConfigSerial = KSched.ConfigSerialNumber;
  G->SharedPtIndex = KSched.SharedPtIndex;
  G->TwoStage = KSched.TwoStageProvisioningEnabled;
  G->TransparentVMs = KSched.ManageTransparentVMs;
  G->DefaultNAP = KSched.DefaultNAccessPolicy;
  G->MultiCompute = bmisset(&KSched.Flags, kschedfAllowMultiCompute) ? 1 : 0;
  const knode_t *D = KSched.DefaultN;
  G->DefaultN = D;
  if (D != nullptr) {
    G->DefHLimit[0] = D->AP.HLimit[kptMaxJob];
    G->DefHLimit[1] = D->AP.HLimit[kptMaxPE];
    G->DefHLimit[2] = D->AP.HLimit[kptMaxProc];
    G->DefHasNP = (D->NP != nullptr) ? 1 : 0;
    G->DefMaxPEPerJob = (D->NP != nullptr) ? D->NP->MaxPEPerJob : 0.0;
  }
  G->DrainDelay = KPar[0].NodeDrainStateDelayTime;
  G->DownDelay = KPar[0].NodeDownStateDelayTime;
  // Far from the unbounded start time, every test that compares a start with now (limits
  // within the hour, a start now, the availability policy) reads the same at every such time.
  G->TimeFar = (static_cast<long>(KSched.Time) + 3600 < KREQ_INFINITY) ? 1 : 0;
  for (int I = 0; I <= KMAX_PAR; I++) {
    G->Par[I].NAP = KPar[I].NAccessPolicy;
    G->Par[I].SharedMem = bmisset(&KPar[I].Flags, kpfSharedMem) ? 1 : 0;
  }
  for (int I = 0; I < KMAX_RM; I++) {
    G->RM[I].Index = KRM[I].Index;
    G->RM[I].LocalQueue = bmisset(&KRM[I].IFlags, krmifLocalQueue) ? 1 : 0;
    G->RM[I].Compute = bmisset(&KRM[I].RTypes, krmrtCompute) ? 1 : 0;
  }
}

// -- idle memos carried from one outermost scope to the next
//
// A memo's records hold a node's idle-list and selection results at the current time. A
// record of a node without reservations or reservation events (a plain record; a record of
// any other node goes at every scope's start) reads of the node only what __NodeSnap,
// __SnapSide and __IdleMarkOf read, and no other job, provided neither the node's nor the job's
// access policy compares jobs or users and no job limit is set there (read through the jobs
// on the node); nor does it read the clock: the idle list's policy test sees a start now
// (every limit within the hour, the state test at now), the node check's start-now tests
// compare the configuration time with now (now without an operating system to provision),
// and the range search of a node without events answers one range from now (or one poll
// interval, or the state delay, later) to no end: what the check compares with the job's
// wall-clock limit is that range's length, past the longest a check asks for while now lies
// far enough from the end of time (__IdleGlobal::Carry), the same at every such now. So the
// plain records of slots whose inputs are as at the last scope's start (__NodeSnap,
// __SnapSide and the fingerprint __IdleMarkOf), and that no start noted since, serve the next
// scope as they are; the others are blanked.

#define __KREQFNL_IDLE_CARRY 8       // memos carried to the next scope at most
#define __KREQFNL_IDLE_CARRY_AGE 16  // scopes a carried memo may go unused

// Folds Len bytes at P into H, eight at a time (then four, then one); 32 at a time into four
// lanes first, folded together after (each word's fold waits on the one before it: four lanes
// wait a quarter).
__attribute__((always_inline)) static inline unsigned long __IdleHashBytes(unsigned long H, const void *P,
                                                                     size_t Len)
{
  const unsigned char *B = static_cast<const unsigned char *>(P);
  size_t I = 0;
  if (Len >= 32) {
    unsigned long L[4] = {H, H ^ 0x9e3779b97f4a7c15UL, H ^ 0xc2b2ae3d27d4eb4fUL,
                          H ^ 0x165667b19e3779f9UL};
    for (; I + 32 <= Len; I += 32)
      for (int K = 0; K < 4; K++) {
        unsigned long W;
        std::memcpy(&W, B + I + 8 * K, 8);
        L[K] = (L[K] ^ W) * 1099511628211UL;
        L[K] ^= L[K] >> 29;
      }
    H = L[0];
    for (int K = 1; K < 4; K++) {
      H = (H ^ L[K]) * 1099511628211UL;
      H ^= H >> 29;
    }
  }
  for (; I + 8 <= Len; I += 8) {
    unsigned long W;
    std::memcpy(&W, B + I, 8);
    H = (H ^ W) * 1099511628211UL;
    H ^= H >> 29;
  }
  // Four bytes left (a count, most flag sets) are folded as one word, marked apart from
  // any eight-byte word by the bit above them.
  if (I + 4 <= Len) {
    unsigned W = 0;
    std::memcpy(&W, B + I, 4);
    H = (H ^ (W | (1UL << 32))) * 1099511628211UL;
    H ^= H >> 29;
    I += 4;
  }
  for (; I < Len; I++)
    H = (H ^ B[I]) * 1099511628211UL;
  return H;
}

static unsigned long __IdleHashGRes(unsigned long H, const ksnl_t &G)
{
  H = __IdleHashBytes(H, &G.size, sizeof(G.size));
  if (G.count != nullptr && G.size > 0)
    H = __IdleHashBytes(H, G.count, static_cast<size_t>(G.size) * sizeof(int));
  return H;
}

// TRUE when access policy P compares neither jobs nor their owners.
static bool __IdleNAPCarries(int P)
{
  return P == knacNONE || P == knacShared || P == knacSharedOnly;
}

static inline unsigned long __IdleFold(unsigned long H, unsigned long W)
{
  H = (H ^ W) * 1099511628211UL;
  return H ^ (H >> 29);
}

// The fingerprint of what the idle list's test (KJobINLNodeTC) and the idle-task selection's
// check (KNodeIdleCheckNode) read of N beyond __NodeSnap and __SnapSide, for a job of a
// shape (no operating system asked for, no overcommitment, see __IdleGlobal::Carry): the
// state and expected state, the sub-state of a busy node (read for its state delay), the
// available, configured and dedicated amounts and generic resources, the availability
// policies, the available file-system sizes, the internal flags, the count of jobs and
// whether virtual machines run there. 0 (never the fingerprint of a node) when N's saved
// results read more than that, or the clock: a node holding reservations or reservation
// events, with job limits, or whose access policy compares jobs or users (see the comment
// above).
__attribute__((always_inline)) static inline unsigned long __IdleMarkOf(const knode_t *N,
                                                                      bool Valid)
{
  if (!Valid || !N->RE.empty() || !N->RMap.empty() || N->NP != nullptr ||
      N->AP.HLimit[kptMaxJob] > 0 || N->AP.HLimit[kptMaxPE] > 0 ||
      N->AP.HLimit[kptMaxProc] > 0 || !__IdleNAPCarries(N->EffNAPolicy) ||
      !__IdleNAPCarries(N->SpecNAPolicy))
    return 0;
  const int ParNAP =
      (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].NAccessPolicy : knacNONE;
  if (!__IdleNAPCarries(ParNAP))
    return 0;
  auto Pair = [](int A, int B) {
    return (static_cast<unsigned long>(static_cast<unsigned>(A)) << 32) |
           static_cast<unsigned>(B);
  };
  unsigned long H = 1469598103934665603UL;
  H = __IdleFold(H, Pair(N->State, N->EState));
  const kcres_t *R[3] = {&N->ARes, &N->CRes, &N->DRes};
  for (int I = 0; I < 3; I++) {
    H = __IdleFold(H, Pair(R[I]->Procs, R[I]->Mem));
    H = __IdleFold(H, Pair(R[I]->Swap, R[I]->Disk));
    if (R[I]->GenericRes.count != nullptr)
      H = __IdleHashGRes(__IdleFold(H, 0x9e3779b97f4a7c15UL + static_cast<unsigned long>(I)),
                         R[I]->GenericRes);
  }
  if (N->State == knsBusy && !N->SubState.empty())
    H = __IdleHashBytes(__IdleFold(H, N->SubState.size()), N->SubState.data(),
                        N->SubState.size());
  H = __IdleHashBytes(H, N->NAvailPolicy, sizeof(N->NAvailPolicy));
  if (N->FSys != nullptr)
    H = __IdleHashBytes(__IdleFold(H, 1), N->FSys->ASize, sizeof(N->FSys->ASize));
  H = __IdleFold(H, N->IFlags.Size);
  if (N->IFlags.BM != nullptr)
    H = __IdleHashBytes(H, N->IFlags.BM, N->IFlags.Size);
  H = __IdleFold(H, Pair(static_cast<int>(N->JMap.size()), (N->VMList != nullptr) ? 1 : 0));
  return (H != 0) ? H : 1;
}

// The fingerprint of what the idle list's test (KJobINLNodeTC) reads of N beyond __NodeSnap
// for a job of a shape whose access policy compares no jobs: the expected state and the
// dedicated processors (no operating system is asked for, no reservation is required, and
// the policy test of a node without limits reads the state, partition and access policies
// only). 0 when the test reads more: a node with limits or whose access policy compares jobs
// or users (as for __IdleMarkOf). Reservations are not read.
static unsigned long __IdleInlMarkOf(const knode_t *N, bool Valid)
{
  if (!Valid || N->NP != nullptr || N->AP.HLimit[kptMaxJob] > 0 ||
      N->AP.HLimit[kptMaxPE] > 0 || N->AP.HLimit[kptMaxProc] > 0 ||
      !__IdleNAPCarries(N->EffNAPolicy) || !__IdleNAPCarries(N->SpecNAPolicy))
    return 0;
  const int ParNAP =
      (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].NAccessPolicy : knacNONE;
  if (!__IdleNAPCarries(ParNAP))
    return 0;
  unsigned long H = 1469598103934665603UL;
  H = __IdleFold(H, (static_cast<unsigned long>(static_cast<unsigned>(N->State)) << 32) |
                        static_cast<unsigned>(N->EState));
  H = __IdleFold(H, (static_cast<unsigned long>(static_cast<unsigned>(N->CRes.Procs)) << 32) |
                        static_cast<unsigned>(N->DRes.Procs));
  return (H != 0) ? H : 1;
}

static void __IdleGlobalOf(__IdleGlobal *G)
{
  std::memset(G, 0, sizeof(*G));
  for (int I = 0; I < krlLAST; I++)
    G->Overcommit |= (KSched.ResOvercommitSpecified[I] == TRUE) ? (1L << (I % 62)) : 0;
  G->TrackSuspended = KSched.TrackSuspendedJobUsage;
  G->PreemptTest = KSched.IsPreemptTest;
  G->PollInterval = KSched.MaxRMPollInterval;
  G->SeekLong = KSched.SeekLong;
  G->BusyDelay = KPar[0].NodeBusyStateDelayTime;
  G->UntrackedDelay = KPar[0].UntrackedResDelayTime;
  for (int I = 0; I < KMAX_RESTYPE; I++)
    G->NAvail[I] = KPar[0].NAvailPolicy[I];
  G->ProvRM = KSched.ProvRM;
  G->GN = KSched.GN;
  for (int I = 0; I <= KMAX_PAR; I++)
    G->Algo[I] = KPar[I].PreemptionAlgo;
  const knode_t *D = KSched.DefaultN;
  const bool DefaultBare = D == nullptr || (D->NP == nullptr && D->AP.HLimit[kptMaxJob] <= 0 &&
                                            D->AP.HLimit[kptMaxPE] <= 0 &&
                                            D->AP.HLimit[kptMaxProc] <= 0);
  // The latest end a plain record's range may have: now, the poll interval and the longest
  // state delay, and it must still be longer than any check asks for.
  const long Delay = std::max({KPar[0].NodeBusyStateDelayTime, KPar[0].NodeDownStateDelayTime,
                               KPar[0].NodeDrainStateDelayTime, 2L});
  const long Ahead = std::max(KSched.MaxRMPollInterval, 1L) + Delay + KJOBCHECK_MAX_NEED;
  G->Carry = G->Overcommit == 0 && KPar[0].UntrackedResDelayTime <= 0 && DefaultBare &&
             __IdleNAPCarries(KSched.DefaultNAccessPolicy) &&
             static_cast<long>(KSched.Time) > 0 &&
             static_cast<long>(KSched.Time) < KREQ_INFINITY - 2 * Ahead;
}

// What E's results read of the class of its jobs beyond the shape (see __IdleCountFree).
static __IdleEntry::ClassView __IdleClassView(const kclass_t *C)
{
  __IdleEntry::ClassView V;
  if (C == nullptr)
    return V;
  V.MaxProcPerNode = C->MaxProcPerNode;
  for (const auto &E : C->PerNodeMaxProc)
    V.PerNodeCaps += (E.second != 0) ? 1 : 0;
  return V;
}

// Carries the memos into the scope that starts (the settings as they were, no list
// dropped): the memos used within the last __KREQFNL_IDLE_CARRY_AGE scopes, at most
// __KREQFNL_IDLE_CARRY of them (the last used), whose jobs' access policy compares no jobs
// and whose class reads as it did, with the records of the slots in __Shapes.MarkChanged
// blanked. The lists kept for patching are not carried (a whole walk starts them anew).
static void __IdleCarry(const __IdleGlobal &IG)
{
  (void)IG;
  auto &Idle = __Shapes.Idle;
  for (auto It = Idle.begin(); It != Idle.end();) {
    __IdleEntry *E = It->get();
    const bool Fresh = E->UsedScope + __KREQFNL_IDLE_CARRY_AGE >= __Shapes.Scope;
    if (Fresh && __IdleNAPCarries(E->Shape.NAccessPolicy) &&
        __IdleClassView(static_cast<const kclass_t *>(E->Shape.C)) == E->Class) {
      ++It;
      continue;
    }
    __Shapes.RetiredIdle.push_back(std::move(*It));
    It = Idle.erase(It);
  }
  if (Idle.size() > __KREQFNL_IDLE_CARRY) {
    std::sort(Idle.begin(), Idle.end(),
              [](const auto &A, const auto &B) { return A->LastUse > B->LastUse; });
    for (size_t I = __KREQFNL_IDLE_CARRY; I < Idle.size(); I++)
      __Shapes.RetiredIdle.push_back(std::move(Idle[I]));
    Idle.resize(__KREQFNL_IDLE_CARRY);
  }
  static const __IdleSlot Blank{};
  std::vector<int> &Blanked = __Shapes.Changed; // scratch
  for (auto &P : Idle) {
    __IdleEntry *E = P.get();
    const int Size = static_cast<int>(E->Slots.size());
    // An idle-list record of a node holding reservations stays while what the idle list's
    // test reads of the node is as it was (__ShapeState::InlCarry); its selection is worked
    // out for every job anyway.
    Blanked.clear();
    for (int Slot : __Shapes.MarkChanged) {
      if (Slot >= Size) {
        Blanked.push_back(Slot); // no record: the next patch finds the slot unknown
        continue;
      }
      __IdleSlot &R = E->Slots[static_cast<size_t>(Slot)];
      if ((R.InlOnly || R.Down) && R.KnownInl && __Shapes.KeepInl &&
          static_cast<size_t>(Slot) < __Shapes.InlCarry.size() &&
          __Shapes.InlCarry[static_cast<size_t>(Slot)] != 0) {
        __Shapes.Stats.IdleInlCarried++;
        continue;
      }
      R = Blank;
      Blanked.push_back(Slot);
    }
    E->Synced = __Shapes.Journal.size();
    auto &K = E->Keep;
    if (E->Shared && K.Valid && K.Pending.size() + Blanked.size() <= K.FnlSlots.size()) {
      // A memo taken over by other keys keeps its idle list and selection: the slots blanked
      // here are the only ones whose idle-list results may have moved since (the journal's
      // entries since its last use are among them), so its next patch tests them again (the
      // selection works the nodes holding reservations out for every job). The journal's
      // start moved: the kept position is its end.
      K.Pending.insert(K.Pending.end(), Blanked.begin(), Blanked.end());
      K.Journal = __Shapes.Journal.size();
      continue;
    }
    // Its next walk is judged as a first one (see __IdleFirstWalkBare): the records of
    // nodes holding reservations, which it would note, go at the next scope's start. (A
    // memo without records yet makes them at its next walk, as a second walk does.)
    if (!E->Slots.empty())
      E->Walks = 0;
    E->Keep.Valid = false;
    E->SelKeep.Valid = false;
    E->SelResValid = false;
    E->InlSlot.clear();
    E->InlHeld.clear();
  }
  __Shapes.Stats.IdleCarried += static_cast<long>(Idle.size());
}

#define __KREQFNL_SNAP_AHEAD 8    // slots ahead whose node the snapshot walk loads early
#define __KREQFNL_SNAP_OWNED 3    // slots ahead whose node's owned records it loads early
#define __KREQFNL_JOURNAL_NODES 4 // journal entries per node-table slot past which all go
#define __SNAP_POLICY_KNOWN 1u     // the bits below hold the readers' answers
#define __SNAP_POLICY_SHAREABLE 2u // KReqShapeNodeShareable
#define __SNAP_POLICY_SIZE 4u      // KNodePoliciesReadJobSize
#define __SNAP_POLICY_CRED 8u      // KNodePoliciesReadCredentials

// The policy readers' answers for N (a valid node), as __SNAP_POLICY_* bits.
static unsigned char __SnapPolicyOf(const knode_t *N)
{
  unsigned char B = __SNAP_POLICY_KNOWN;
  if (KReqShapeNodeShareable(N))
    B |= __SNAP_POLICY_SHAREABLE;
  if (KNodePoliciesReadJobSize(N))
    B |= __SNAP_POLICY_SIZE;
  if (KNodePoliciesReadCredentials(N))
    B |= __SNAP_POLICY_CRED;
  return B;
}

// The start of an outermost scope (Keep), or a drop of every list within one (not Keep).
// The shape lists of earlier scopes are kept when only the iteration and the time moved:
// every node whose test inputs (__NodeSnap and __SnapSide) differ from the snapshot, or
// that a start noted since (__ShapeSnapNoted), is put in the journal, to be tested again by
// each list before its next use. Anything else moving drops every list. N.B. within a
// scope, nodes change only where starts are noted or the lists are dropped.
static void __IdleCarry(const __IdleGlobal &IG);

static void __ShapeRefresh(bool Keep)
{
  // The idle memos may be carried from the last outermost scope's start to this one's only
  // (a drop within a scope forgets them).
  __IdleGlobal IG;
  __IdleGlobalOf(&IG);
  const bool CarryIdle = Keep && __Shapes.CarryIdle && !__Shapes.Idle.empty() &&
                         __Shapes.HaveIdleGlobal && IG.Carry && IG == __Shapes.IdleGlobal;
  if (!CarryIdle)
    __IdleForget();
  __IdleForgetShared();
  __Shapes.MarkChanged.clear();
  __GlobalSnap G;
  __SnapGlobal(&G);
  const int Slots = KNodeTableSlots();
  const bool Kept = Keep && __Shapes.HaveSnap && G.TimeFar == 1 &&
                    std::memcmp(&G, &__Shapes.Global, sizeof(G)) == 0 &&
                    __Shapes.Slots == Slots && __Shapes.MaxNodes == KSched.M[kxoNode] &&
                    __Shapes.Preempts == static_cast<long>(KStat.TotalPreemptJobs);
  const bool WasShareable = __Shapes.Shareable;
  bool Drop = !Kept;
  // The policy answers kept per slot hold while the settings are those they were read under.
  const bool PolicyKept = !__Shapes.PlainWalk && __Shapes.HaveSnap &&
                          std::memcmp(&G, &__Shapes.Global, sizeof(G)) == 0;
  __Shapes.Snap.resize(static_cast<size_t>(Slots));
  __Shapes.SideAt.resize(static_cast<size_t>(Slots) + 1, __Shapes.Side.size());
  __Shapes.SnapDirty.resize(static_cast<size_t>(Slots), 0);
  __Shapes.SnapPolicy.resize(static_cast<size_t>(Slots), 0);
  __Shapes.Marks.resize(static_cast<size_t>(Slots));
  __Shapes.InlMarks.resize(static_cast<size_t>(Slots));
  __Shapes.InlCarry.assign(static_cast<size_t>(Slots), 0);
  // While every slot's side bytes keep their length, they are compared and rewritten where
  // they lie (InPlace); from the first slot whose length moves, the rest are written after
  // the bytes before it into SideNext, which then takes the place of the old buffer.
  std::vector<unsigned char> &Side = __Shapes.SideNext;
  Side.clear();
  bool InPlace = !__Shapes.PlainWalk;
  size_t InPlaceEnd = 0;
  __Shapes.Shareable = true;
  __Shapes.SizeFree = true;
  __Shapes.CredFree = true;
  // Slots past the table's end are free.
  const int End = std::min(KNodeDirEnd(Slots), Slots);
  // The records of the slots from I to I + __KREQFNL_SNAP_AHEAD, each looked up once, by
  // slot modulo the ring's size (the walk changes no slot).
  static_assert(__KREQFNL_SNAP_OWNED < __KREQFNL_SNAP_AHEAD && __KREQFNL_SNAP_AHEAD < 16);
  const knode_t *Ahead[16];
  for (int I = 0; I < std::min(End, __KREQFNL_SNAP_AHEAD); I++)
    Ahead[I] = KNodeTableGet(I);
  // The walk notes no reservation-event change: the stamps are read where they lie.
  size_t StampCount = 0;
  const unsigned long *Stamps = KNodeREStampTable(&StampCount);
  if (__Shapes.PlainWalk || Stamps == nullptr) {
    Stamps = nullptr;
    StampCount = 0;
  }
  for (int I = 0; I < End; I++) {
    const knode_t *N = Ahead[I & 15];
    if (I + __KREQFNL_SNAP_AHEAD < End) {
      const knode_t *F = KNodeTableGet(I + __KREQFNL_SNAP_AHEAD);
      Ahead[(I + __KREQFNL_SNAP_AHEAD) & 15] = F;
      __SnapPrefetch(F);
      // A node's stamp sits at its slot: one line serves eight slots.
      if (((I + __KREQFNL_SNAP_AHEAD) & 7) == 0 &&
          static_cast<size_t>(I + __KREQFNL_SNAP_AHEAD) < StampCount)
        __builtin_prefetch(Stamps + I + __KREQFNL_SNAP_AHEAD);
    }
    if (I + __KREQFNL_SNAP_OWNED < End)
      __SnapPrefetchOwned(Ahead[(I + __KREQFNL_SNAP_OWNED) & 15]);
    const bool Valid = KNodePtrIsValid(N) == TRUE;
    __NodeSnap S;
    __SnapNode(N, Valid, &S, Stamps, StampCount);
    __NodeSnap &Old = __Shapes.Snap[static_cast<size_t>(I)];
    // Slot I's old bytes lie from SideAt[I] to SideAt[I + 1]; written anew, SideAt[I] is then
    // moved to where the new ones start.
    const size_t From = __Shapes.SideAt[static_cast<size_t>(I)];
    const size_t Len = __Shapes.SideAt[static_cast<size_t>(I) + 1] - From;
    const __SideHead H = __SideHeadOf(N, Valid);
    const size_t NewLen = __SideLen(H);
    if (InPlace && NewLen != Len) {
      InPlace = false;
      Side.assign(__Shapes.Side.begin(), __Shapes.Side.begin() + static_cast<long>(From));
    }
    bool SideSame;
    if (InPlace) {
      // Same length: the bytes are compared where they lie and written there when they differ.
      unsigned char *At = __Shapes.Side.data() + From;
      SideSame = __SideSame(N, H, At);
      if (!SideSame)
        __SnapSide(N, H, At);
      InPlaceEnd = From + Len;
    } else {
      const size_t At = Side.size();
      Side.resize(At + NewLen);
      __SnapSide(N, H, Side.data() + At);
      __Shapes.SideAt[static_cast<size_t>(I)] = At;
      SideSame = NewLen == Len &&
                 (Len == 0 || std::memcmp(Side.data() + At, __Shapes.Side.data() + From, Len) == 0);
    }
    unsigned char &Dirty = __Shapes.SnapDirty[static_cast<size_t>(I)];
    const bool SnapSame = std::memcmp(&S, &Old, sizeof(S)) == 0;
    const bool Same = SnapSame && SideSame && Dirty == 0;
    const unsigned long M = __IdleMarkOf(N, Valid);
    unsigned long &OldM = __Shapes.Marks[static_cast<size_t>(I)];
    if (CarryIdle && (!Same || M == 0 || M != OldM))
      __Shapes.MarkChanged.push_back(I);
    OldM = M;
    // The idle list's test reads no reservation: a node holding some keeps its idle-list
    // records while what the test reads is as it was.
    const bool Reserved = Valid && (!N->RE.empty() || !N->RMap.empty());
    const unsigned long MI = Reserved ? __IdleInlMarkOf(N, Valid) : 0;
    unsigned long &OldMI = __Shapes.InlMarks[static_cast<size_t>(I)];
    __Shapes.InlCarry[static_cast<size_t>(I)] = (Reserved && Same && MI != 0 && MI == OldMI) ? 1 : 0;
    OldMI = MI;
    if (!Drop && !Same) {
      if (S.N != Old.N)
        Drop = true; // another node in the slot: lists and journal may hold the old one
      else if (S.Valid == 1 || Old.Valid == 1) {
        __Shapes.Journal.push_back(N);
        __Shapes.JournalSlots.push_back(I);
      }
    }
    if (!SnapSame || __Shapes.PlainWalk)
      Old = S;
    Dirty = 0;
    unsigned char &Policy = __Shapes.SnapPolicy[static_cast<size_t>(I)];
    if (S.Valid == 1) {
      if (!PolicyKept || !SnapSame || (Policy & __SNAP_POLICY_KNOWN) == 0)
        Policy = __SnapPolicyOf(N);
      if ((Policy & __SNAP_POLICY_SHAREABLE) == 0)
        __Shapes.Shareable = false;
      if ((Policy & __SNAP_POLICY_SIZE) != 0)
        __Shapes.SizeFree = false;
      if ((Policy & __SNAP_POLICY_CRED) != 0)
        __Shapes.CredFree = false;
    } else {
      Policy = 0;
    }
  }
  // A free slot past the table's end has the inputs of no node (a zeroed __NodeSnap) and
  // keeps no side bytes: one that held no node before is as it was (a node that comes
  // there later differs from no node, whatever the sides), and one that held a node drops
  // the lists as another node in it would. Whatever noted it, nothing is tested again
  // there. Those past the last walk's end hold no node already: the slots past the end
  // (most of a large table's) are not compared one by one.
  const int Tail = std::max(End, 0);
  for (int I = Tail; I < std::min(__Shapes.SnapEnd, Slots); I++) {
    __NodeSnap &Old = __Shapes.Snap[static_cast<size_t>(I)];
    if (Old.N != nullptr) {
      Drop = true;
      std::memset(&Old, 0, sizeof(Old));
    }
    __Shapes.Marks[static_cast<size_t>(I)] = 0;
    __Shapes.InlMarks[static_cast<size_t>(I)] = 0;
    __Shapes.SnapPolicy[static_cast<size_t>(I)] = 0;
  }
  __Shapes.SnapEnd = Tail;
  if (InPlace) {
    // Every slot's bytes kept their place: those past the last slot walked go.
    __Shapes.Side.resize(InPlaceEnd);
  } else {
    __Shapes.Side.swap(Side);
  }
  std::fill(__Shapes.SideAt.begin() + Tail, __Shapes.SideAt.end(), __Shapes.Side.size());
  std::fill(__Shapes.SnapDirty.begin() + Tail, __Shapes.SnapDirty.end(), 0);
  __Shapes.SideAt[static_cast<size_t>(Slots)] = __Shapes.Side.size();
  if (KSched.DefaultN != nullptr && KNodePoliciesReadJobSize(KSched.DefaultN))
    __Shapes.SizeFree = false;
  if (KSched.DefaultN != nullptr && KNodePoliciesReadCredentials(KSched.DefaultN))
    __Shapes.CredFree = false;
  __Shapes.HaveSnap = true;
  __Shapes.Global = G;
  if (WasShareable != __Shapes.Shareable)
    Drop = true;
  if (!__Shapes.CredFree && !Drop)
    // Lists taken over by other owners hold what the tests gave while no node read the
    // owners: they go now that some node may.
    for (auto It = __Shapes.Entries.begin(); It != __Shapes.Entries.end();) {
      if (!(*It)->CredShared) {
        ++It;
        continue;
      }
      __CacheMaterialize(It->get());
      __Shapes.Retired.push_back(std::move(*It));
      It = __Shapes.Entries.erase(It);
    }
  if (!Drop) {
    // Lists whose state tests read differently at the new time go, and so do lists with
    // more nodes to test again than the table holds (a search is then no dearer).
    const size_t JEnd = __Shapes.Journal.size();
    for (auto It = __Shapes.Entries.begin(); It != __Shapes.Entries.end();) {
      if ((*It)->TimeBits == __ShapeTimeBits((*It)->StartTime) &&
          JEnd - (*It)->Synced <= static_cast<size_t>(Slots)) {
        ++It;
        continue;
      }
      __CacheMaterialize(It->get());
      __Shapes.Retired.push_back(std::move(*It));
      It = __Shapes.Entries.erase(It);
    }
    // The journal from the oldest entry any list has still to test.
    size_t Oldest = __Shapes.Journal.size();
    for (auto &E : __Shapes.Entries)
      Oldest = std::min(Oldest, E->Synced);
    if (Oldest > 0) {
      __Shapes.Journal.erase(__Shapes.Journal.begin(),
                             __Shapes.Journal.begin() + static_cast<long>(Oldest));
      __Shapes.JournalSlots.erase(__Shapes.JournalSlots.begin(),
                                  __Shapes.JournalSlots.begin() + static_cast<long>(Oldest));
      for (auto &E : __Shapes.Entries)
        E->Synced -= Oldest;
    }
    if (__Shapes.Journal.size() > __KREQFNL_JOURNAL_NODES * static_cast<size_t>(Slots) + 64)
      Drop = true;
  }
  __Shapes.WalkDropped = Drop;
  if (Drop) {
    __ShapeRetireAll();
    __Shapes.Journal.clear();
    __Shapes.JournalSlots.clear();
  }
  __Shapes.SnapFrom = __Shapes.Journal.size();
  if (Keep)
    __Shapes.Scope++;
  if (Drop || !CarryIdle)
    __IdleForget();
  else
    __IdleCarry(IG);
  __Shapes.IdleGlobal = IG;
  __Shapes.HaveIdleGlobal = true;
  __Shapes.Slots = Slots;
  __Shapes.MaxNodes = KSched.M[kxoNode];
  __Shapes.Iteration = KSched.Iteration;
  __Shapes.Time = static_cast<long>(KSched.Time);
  __Shapes.Preempts = static_cast<long>(KStat.TotalPreemptJobs);
  __Shapes.ConfigSerial = KSched.ConfigSerialNumber;
}

// Marks the slots noted since the snapshot was taken: a start noted there may have changed
// what the tests read, and the lists saw the node as it then was, which the snapshot may
// not show (the start may even be undone before the next scope).
static void __ShapeSnapNoted()
{
  if (!__Shapes.HaveSnap)
    return;
  for (size_t I = __Shapes.SnapFrom; I < __Shapes.Journal.size(); I++) {
    const int Slot = __Shapes.JournalSlots[I];
    if (Slot >= 0 && Slot < static_cast<int>(__Shapes.SnapDirty.size()))
      __Shapes.SnapDirty[static_cast<size_t>(Slot)] = 1;
  }
  __Shapes.SnapFrom = __Shapes.Journal.size();
}

void KReqFNLShapeBegin()
{
  if (__Shapes.Depth++ == 0) {
    __Shapes.Stats = kreqfnlshapestats_t{};
    __ShapeRefresh(true);
  }
}

void KReqFNLShapeEnd()
{
  if (__Shapes.Depth > 0 && --__Shapes.Depth == 0) {
    // Outside any selection: nothing reads a list served in place. The shape lists and
    // the journal stay for the next scope (see __ShapeRefresh).
    __ShapeSnapNoted();
    __CacheMaterialize(nullptr);
    // The idle memos stay for the next scope (see __IdleCarry); what they share does not.
    if (!__Shapes.CarryIdle)
      __IdleForget();
    __IdleForgetShared();
    __Shapes.IdleMadeBefore = __Shapes.IdleMade;
    __Shapes.IdleAgainBefore = __Shapes.IdleAgain;
    __Shapes.IdleDoneeBefore = __Shapes.IdleDonee;
    __Shapes.Retired.clear();
    __Shapes.RetiredIdle.clear();
  }
}

void KReqFNLShapeNoteNodes(const knl_t *NL)
{
  if (__Shapes.Depth == 0 || NL == nullptr || NL->Array == nullptr)
    return;
  for (int I = 0; I < NL->Size && NL->Array[I].N != nullptr; I++) {
    __Shapes.Journal.push_back(NL->Array[I].N);
    __Shapes.JournalSlots.push_back(NL->Array[I].N->Index);
  }
}

void KReqFNLShapeDrop()
{
  if (__Shapes.Depth > 0)
    __ShapeReset();
}

void KReqFNLShapeEnable(bool Enable)
{
  // Switched off, lists are neither served nor built; starts are still noted.
  __Shapes.Enabled = Enable;
}

void KReqFNLShapePatch(bool Enable)
{
  __Shapes.Patching = Enable;
}

void KReqFNLShapeRsvSeen(bool Enable)
{
  __Shapes.RsvSeen = Enable;
}

void KReqFNLShapeTakeOver(bool Enable)
{
  __Shapes.TakeOver = Enable;
}

void KReqFNLShapeKeepInl(bool Enable)
{
  __Shapes.KeepInl = Enable;
}

void KReqFNLShapeReset()
{
  __Shapes.Depth = 0;
  __Shapes.Enabled = true;
  __Shapes.Patching = true;
  __Shapes.RsvSeen = true;
  __Shapes.TakeOver = true;
  __Shapes.KeepInl = true;
  __CacheMaterialize(nullptr);
  __Shapes.Entries.clear();
  __Shapes.Retired.clear();
  __Shapes.Journal.clear();
  __Shapes.JournalSlots.clear();
  __IdleForget();
  __Shapes.RetiredIdle.clear();
  __Shapes.IdleMade = __Shapes.IdleAgain = __Shapes.IdleMadeBefore = __Shapes.IdleAgainBefore = 0;
  __Shapes.IdleDonee = __Shapes.IdleDoneeBefore = 0;
  __Shapes.Stats = kreqfnlshapestats_t{};
  __Shapes.HaveSnap = false;
  __Shapes.Shareable = false;
  __Shapes.SizeFree = false;
  __Shapes.CredFree = false;
  __Shapes.Snap.clear();
  __Shapes.SnapEnd = 0;
  __Shapes.Side.clear();
  __Shapes.SideNext.clear();
  __Shapes.SideAt.clear();
  __Shapes.SnapDirty.clear();
  __Shapes.SnapPolicy.clear();
  __Shapes.PlainWalk = false;
  __Shapes.WalkDropped = false;
  __Shapes.CarryIdle = true;
  __Shapes.Marks.clear();
  __Shapes.InlMarks.clear();
  __Shapes.InlCarry.clear();
  __Shapes.MarkChanged.clear();
  __Shapes.HaveIdleGlobal = false;
}

void KReqFNLShapePlainWalk(bool Enable)
{
  __Shapes.PlainWalk = Enable;
}

kreqfnlsnapview_t KReqFNLShapeSnapView()
{
  kreqfnlsnapview_t V;
  V.Journal = __Shapes.JournalSlots;
  V.MarkChanged = __Shapes.MarkChanged;
  V.Dropped = __Shapes.WalkDropped;
  V.Shareable = __Shapes.Shareable;
  V.SizeFree = __Shapes.SizeFree;
  V.CredFree = __Shapes.CredFree;
  for (size_t I = 0; I < __Shapes.Snap.size(); I++) {
    __NodeSnap S = __Shapes.Snap[I];
    const knode_t *N = static_cast<const knode_t *>(S.N);
    V.Names.emplace_back((KNodePtrIsValid(N) == TRUE) ? N->Name : "");
    S.N = nullptr;
    V.Stamps.push_back(S.REStamp);
    S.REStamp = 0;
    const auto *B = reinterpret_cast<const unsigned char *>(&S);
    V.Inputs.emplace_back(B, B + sizeof(S));
    const size_t From = __Shapes.SideAt[I], To = __Shapes.SideAt[I + 1];
    V.Sides.emplace_back(__Shapes.Side.begin() + static_cast<long>(From),
                         __Shapes.Side.begin() + static_cast<long>(To));
  }
  V.Marks = __Shapes.Marks;
  V.Policies = __Shapes.SnapPolicy;
  return V;
}

void KReqFNLShapeCarryIdle(bool Enable)
{
  __Shapes.CarryIdle = Enable;
}

kreqfnlshapestats_t KReqFNLShapeStats()
{
  return __Shapes.Stats;
}

// TRUE when a shared list or idle memo may serve RQ of J: an open scope, sharing on, a
// one-requirement job of a shape, nothing a node's tests read beyond the shape; the lists
// are dropped first when what they depend on moved.
static bool __ShapeServes(const kjob_t *J, const kreq_t *RQ)
{
  if (__Shapes.Depth == 0 || !__Shapes.Enabled || RQ != J->Req[0] || KLOGON(3, fSCHED) ||
      KSched.CheckSuspendedJobPriority == TRUE || KPar[0].NodeSetPriorityType == krspMinLoss ||
      !KReqShapeEligible(J) || RQ->Opsys != 0 || RQ->VMUsagePolicy >= kvmupVMCreate)
    return false; // (an operating system to provision reads the node's reservations, and
                  // virtual machines are nodes that starts may add)
  if (__Shapes.Slots != KNodeTableSlots() || __Shapes.MaxNodes != KSched.M[kxoNode] ||
      __Shapes.Iteration != KSched.Iteration || __Shapes.Time != static_cast<long>(KSched.Time) ||
      __Shapes.Preempts != static_cast<long>(KStat.TotalPreemptJobs) ||
      __Shapes.ConfigSerial != KSched.ConfigSerialNumber) {
    __Shapes.Stats.Dropped++;
    __ShapeReset();
  }
  return __Shapes.Shareable;
}

static bool __IdleShapeButCred(const kbfshape_t &Shape, const kjob_t *J);

// The shared list that may serve this call, made (empty, Synced at the journal's end) when
// the shape has none yet; null when the call is built from scratch. While no node's tests
// read a job's user or group (no access lists: __Shapes.Shareable; no policies reading them:
// __Shapes.CredFree), the list of a shape that differs only in those serves the call: it is
// taken over (made the call's shape), so that one list follows the starts for all owners.
static __ShapeEntry *__ShapeFor(const kjob_t *J, const kreq_t *RQ, const kpar_t *P,
                                const knl_t *SrcNL, long StartTime, bool FirstFit,
                                const char *EMsg)
{
  // Per-node messages (EMsg, trace lines) are written only by the search itself.
  if (SrcNL != nullptr || EMsg != nullptr || FirstFit || StartTime < KREQ_INFINITY ||
      !__ShapeServes(J, RQ))
    return nullptr;
  const __ShapeEntry::JobView View = __ShapeJobView(J, P);
  for (auto &E : __Shapes.Entries)
    if (E->PIndex == P->Index && E->StartTime == StartTime && E->Shape.Matches(J)) {
      if (E->Built && !(E->View == View)) {
        // Kept from an earlier scope while a record the tests read through the job changed:
        // built again from scratch.
        __CacheMaterialize(E.get());
        E->Built = false;
        E->View = View;
        E->Synced = __Shapes.Journal.size();
      }
      return E.get();
    }
  if (__Shapes.CredFree && __Shapes.TakeOver)
    for (auto &E : __Shapes.Entries)
      if (E->PIndex == P->Index && E->StartTime == StartTime && E->Built && E->View == View &&
          __IdleShapeButCred(E->Shape, J)) {
        E->Shape.U = J->Credential.U;
        E->Shape.G = J->Credential.G;
        E->CredShared = true;
        return E.get();
      }
  if (__Shapes.Entries.size() >= __KREQFNL_SHAPES_MAX) {
    __CacheMaterialize(__Shapes.Entries.front().get());
    __Shapes.Retired.push_back(std::move(__Shapes.Entries.front()));
    __Shapes.Entries.erase(__Shapes.Entries.begin());
  }
  auto E = std::make_unique<__ShapeEntry>();
  KReqShapeOf(J, &E->Shape);
  E->PIndex = P->Index;
  E->StartTime = StartTime;
  E->Synced = __Shapes.Journal.size();
  E->View = View;
  __Shapes.Entries.push_back(std::move(E));
  return __Shapes.Entries.back().get();
}

// Copies Src's entries into Dst, reusing Dst's array when it is large enough.
static void __ShapeCopyList(knl_t *Dst, const knl_t *Src, int Count)
{
  if (Count <= 0 || Src->Array == nullptr) {
    KNLClear(Dst);
    return;
  }
  if (Dst->Array == nullptr || Dst->Size <= Count) {
    Dst->Copy(*Src);
    return;
  }
  std::copy(Src->Array, Src->Array + Count, Dst->Array);
  Dst->Array[Count] = knalloc_old_t{};
}

namespace {
// The switches of one call, read once.
struct __Ctx {
  const kjob_t *J;
  const kreq_t *RQ;
  const kpar_t *P;
  bool FromSrc;
  long StartTime;
  bool FirstFit;
  bool CoAlloc, TPNCut, HostList, IgnState;
  bool ExcHList; // the job excludes some nodes
  char **EB; // bounded writer over EMsg
  int *ESpace;
};
} // namespace

#define __ELINE(C, ...)                                                                      \
  do {                                                                                       \
    if (*(C).EB != nullptr)                                                                  \
      KUSNPrintF((C).EB, (C).ESpace, __VA_ARGS__);                                           \
  } while (0)

static bool __StateUnavailable(const __Ctx &C, const knode_t *N)
{
  long Ahead = C.StartTime - static_cast<long>(KSched.Time);
  switch (N->State) {
  case knsDrained:
  case knsDraining:
  case knsFlush:
    return KPar[0].NodeDrainStateDelayTime > 0 && Ahead < KPar[0].NodeDrainStateDelayTime;
  case knsNONE:
  case knsNone:
  case knsUnknown:
  case knsUp:
    return true;
  case knsDown:
    return Ahead < KPar[0].NodeDownStateDelayTime;
  default:
    return false;
  }
}

// The node tests of one candidate; SUCCESS with *TasksAllowed the tasks it may take.
static int __TestNode(const __Ctx &C, const knode_t *N, int *TasksAllowed)
{
  const kjob_t *J = C.J;
  const kreq_t *RQ = C.RQ;
  if (C.FromSrc && C.FirstFit && N != KSched.GN && KNodeCannotRunJobNow(N, J) == TRUE) {
    KLOG(7, fSCHED, klTRACE3, "node %s cannot run job %s right now\n", N->Name, J->Name);
    return FAILURE;
  }
  if (N->PtIndex != C.P->Index && N->PtIndex != KSched.SharedPtIndex && N->PtIndex != 0 &&
      C.P->Index != 0 && !C.CoAlloc) {
    KLOG(7, fSCHED, klTRACE3, "node %s is not in requested partition\n", N->Name);
    __ELINE(C, "node %s is not in requested partition (%s)\n", N->Name, C.P->Name);
    return FAILURE;
  }
  if (C.P->Index == 0 && !bmisset(&J->PAL, N->PtIndex))
    return FAILURE;
  if (N->Cred.ACL != nullptr) {
    // A refusal counts as not included: the node is the job's only when its list grants it.
    kbool_t Included = FALSE;
    if (KACLCheckAccess(N->Cred.ACL, J->Credential.CL, nullptr, nullptr, &Included) == FAILURE ||
        Included != TRUE) {
      KLOG(7, fSCHED, klTRACE3, "node %s has exclusive ACL\n", N->Name);
      __ELINE(C, "node %s has exclusive ACL\n", N->Name);
      return FAILURE;
    }
  }
  int Reason = karNONE;
  int StaticTC = -1; // the static match's count, handed to the resource check below
  if (!C.FromSrc && KReqCheckResourceMatchTC(J, RQ, N, &Reason, C.StartTime, C.P, nullptr,
                                             nullptr, &StaticTC) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "node %s does not satisfy %s:%d (%s)\n", N->Name, J->Name,
         RQ->Index, KAllocRejName(Reason));
    __ELINE(C, "node %s does not satisfy %s:%d (%s)\n", N->Name, J->Name, RQ->Index,
            KAllocRejName(Reason));
    return FAILURE;
  }
  if (C.StartTime != KREQ_INFINITY && N->State != knsIdle && N->State != knsBusy &&
      N->State != knsActive) {
    KLOG(7, fSCHED, klTRACE3, "node %s is in unavailable state %s\n", N->Name,
         KNodeState[N->State]);
    return FAILURE;
  }
  if (C.FromSrc && C.ExcHList && KNLFind(&J->ExcHList, N, nullptr) == SUCCESS) {
    KLOG(7, fSCHED, klTRACE3, "node %s is in excluded hostlist\n", N->Name);
    __ELINE(C, "node %s is in excluded hostlist\n", N->Name);
    return FAILURE;
  }
  if (C.FromSrc && C.HostList && !KNLIsEmpty(&J->ReqHList) &&
      N->PtIndex != KSched.SharedPtIndex && J->ReqHLMode != khlmSubset &&
      KNLFind(&J->ReqHList, N, nullptr) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "node %s is not in required hostlist\n", N->Name);
    __ELINE(C, "node %s is not in required hostlist\n", N->Name);
    return FAILURE;
  }
  if (!C.IgnState && __StateUnavailable(C, N)) {
    KLOG(7, fSCHED, klTRACE3, "node %s is unavailable (state %s)\n", N->Name,
         KNodeState[N->State]);
    __ELINE(C, "node %s is unavailable (state %s)\n", N->Name, KNodeState[N->State]);
    return FAILURE;
  }
  *TasksAllowed = (N->CRes.Procs != 0) ? N->CRes.Procs : 9999;
  if (KNodeCheckPolicies(J, N, KREQ_INFINITY, TasksAllowed, nullptr) == FAILURE) {
    KLOG(7, fSCHED, klTRACE3, "node %s is unavailable (policies)\n", N->Name);
    __ELINE(C, "node %s is unavailable (policies)\n", N->Name);
    return FAILURE;
  }
  Reason = karNONE;
  bool RMMismatch = false;
  if (C.CoAlloc && RQ->RMIndex > 0 && RQ->RMIndex < KMAX_RM && N->RM != nullptr) {
    const krm_t *R = &KRM[RQ->RMIndex];
    RMMismatch = !bmisset(&R->IFlags, krmifLocalQueue) && N->RM->Index != R->Index;
  }
  if (RMMismatch) {
    Reason = karRM;
  } else {
    // The check counts from scratch; the policies' bound above still holds. The static
    // match with the partition passed above implies the check's own (without one), so it
    // is not run twice.
    int CheckTC = 0;
    const int RC = C.FromSrc ? KReqCheckNRes(J, N, RQ, C.StartTime, &CheckTC, 1.0, 0, &Reason,
                                             nullptr, nullptr, TRUE, FALSE, nullptr)
                             : KReqCheckNResMatched(J, N, RQ, C.StartTime, &CheckTC, 1.0, 0,
                                                    &Reason, nullptr, nullptr, StaticTC,
                                                    nullptr);
    if (RC == SUCCESS) {
      if (CheckTC < *TasksAllowed)
        *TasksAllowed = CheckTC;
      return SUCCESS;
    }
  }
  KLOG(7, fSCHED, klTRACE3, "node %s does not meet requirements for job %s:%d (%s)\n", N->Name,
       J->Name, RQ->Index, KAllocRejName(Reason));
  __ELINE(C, "node %s does not meet requirements (%s)\n", N->Name, KAllocRejName(Reason));
  return FAILURE;
}

// The tasks a node that passed its tests is listed with.
static int __ListedTasks(const __Ctx &C, const knode_t *N, int TasksAllowed)
{
  if (C.TPNCut && C.RQ->TasksPerNode > 0 && TasksAllowed > C.RQ->TasksPerNode)
    TasksAllowed = C.RQ->TasksPerNode;
  const kpar_t *NP = (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? &KPar[N->PtIndex] : nullptr;
  if (C.RQ->NAccessPolicy == knacSingleTask || N->SpecNAPolicy == knacSingleTask ||
      (NP != nullptr && NP->NAccessPolicy == knacSingleTask))
    TasksAllowed = (TasksAllowed > 1) ? 1 : TasksAllowed;
  return TasksAllowed;
}

static void __Accept(const __Ctx &C, const knode_t *N, int TasksAllowed, knl_t *DstNL,
                     int *NodeCount, int *TaskSum)
{
  KLOG(7, fSCHED, klTRACE2, "node %s added to feasible list (%d tasks)\n", N->Name,
       TasksAllowed);
  TasksAllowed = __ListedTasks(C, N, TasksAllowed);
  if (!KNLSetValInPlace(DstNL, *NodeCount, const_cast<knode_t *>(N), TasksAllowed)) {
    KNLSetNodeAtIndex(DstNL, *NodeCount, const_cast<knode_t *>(N));
    KNLSetTCAtIndex(DstNL, *NodeCount, TasksAllowed);
  }
  (*NodeCount)++;
  *TaskSum += TasksAllowed;
}

// Tests again the nodes changed since E was last used (C is a call for a job of E's shape)
// and lays the list out again when one of them changed its place in it.
static void __ShapeSync(const __Ctx &C, __ShapeEntry *E)
{
  bool Changed = false;
  const size_t End = __Shapes.Journal.size();
  // Every test below reads the nodes as they are now, so a node noted more than once (one
  // start after another on the same node) gives the same result each time: it is tested once.
  std::vector<unsigned> &Seen = __Shapes.SyncSeen;
  const bool Many = End - E->Synced > 1;
  if (Many) {
    if (Seen.size() < E->Tasks.size())
      Seen.resize(E->Tasks.size(), 0);
    if (++__Shapes.SyncPass == 0) {
      std::fill(Seen.begin(), Seen.end(), 0);
      __Shapes.SyncPass = 1;
    }
  }
  const unsigned Pass = __Shapes.SyncPass;
  for (size_t I = E->Synced; I < End; I++) {
    const knode_t *N = __Shapes.Journal[I];
    const int Slot = __Shapes.JournalSlots[I];
    if (Slot < 0 || Slot >= static_cast<int>(E->Tasks.size()) || KNodeTableGet(Slot) != N)
      continue; // not a node the search visits (now)
    if (Many) {
      if (Seen[static_cast<size_t>(Slot)] == Pass)
        continue; // tested in this pass already
      Seen[static_cast<size_t>(Slot)] = Pass;
    }
    int Tasks = -1;
    if (KNodePtrIsValid(N) == TRUE) {
      int TasksAllowed = 0;
      if (__TestNode(C, N, &TasksAllowed) == SUCCESS)
        Tasks = __ListedTasks(C, N, TasksAllowed);
    }
    __Shapes.Stats.Retested++;
    if (Tasks != E->Tasks[static_cast<size_t>(Slot)]) {
      E->Tasks[static_cast<size_t>(Slot)] = Tasks;
      Changed = true;
    }
  }
  E->Synced = End;
  if (!Changed)
    return;
  __CacheMaterialize(E);
  __Shapes.Stats.Relaid++;
  int Count = 0, Sum = 0;
  for (size_t I = 0; I < E->Tasks.size(); I++) {
    if (E->Tasks[I] < 0)
      continue;
    KNLSetNodeAtIndex(&E->List, Count, KNodeTableGet(static_cast<int>(I)));
    KNLSetTCAtIndex(&E->List, Count, E->Tasks[I]);
    Count++;
    Sum += E->Tasks[I];
  }
  KNLTerminateAtIndex(&E->List, Count);
  E->NodeCount = Count;
  E->TaskSum = Sum;
  E->Version = ++__Shapes.VersionClock;
}

// The node-set selection RQ asks for, krssNONE when none narrows its feasible list.
static KNodeSetSelectionEnum __NodeSetSelection(const kreq_t *RQ)
{
  KNodeSetSelectionEnum RSS = (RQ->SetSelection != krssNONE) ? RQ->SetSelection
                                                              : KPar[0].NodeSetPolicy;
  bool Optional = (RQ->SetBlock == 2 && KPar[0].NodeSetIsOptional == TRUE) || RQ->SetBlock == 0;
  if (Optional || KSched.NodeSetPlus == knspDelay || KSched.NodeSetPlus == knspSpanEvenly)
    return krssNONE;
  return RSS;
}

bool KReqFNLKeepsList(const kreq_t *RQ)
{
  return RQ != nullptr && __NodeSetSelection(RQ) == krssNONE;
}

namespace {
// The node-set selection's working lists and node map.
struct __NodeSetScratch {
  knl_t Work[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t> Map; // sized for the node table it was made for
  bool InUse = false;
};
// Marks a scratch in use for the length of one selection.
struct __NodeSetLease {
  __NodeSetScratch *S;
  explicit __NodeSetLease(__NodeSetScratch *W) : S(W) { S->InUse = true; }
  ~__NodeSetLease() { S->InUse = false; }
  __NodeSetLease(const __NodeSetLease &) = delete;
  __NodeSetLease &operator=(const __NodeSetLease &) = delete;
};
} // namespace

static void __NodeSets(const __Ctx &C, knl_t *DstNL, int *TaskSum)
{
  const kreq_t *RQ = C.RQ;
  KNodeSetSelectionEnum RSS = __NodeSetSelection(RQ);
  if (RSS == krssNONE)
    return;
  // The working lists and map are kept from call to call (per thread) and only emptied; a
  // nested call, should the node-set selection come back here, makes its own.
  thread_local __NodeSetScratch Kept;
  std::unique_ptr<__NodeSetScratch> Own;
  __NodeSetScratch *W = &Kept;
  if (Kept.InUse) {
    Own = std::make_unique<__NodeSetScratch>();
    W = Own.get();
  }
  __NodeSetLease Lease(W);
  knl_t *Work = W->Work;
  for (int I = 0; I < KMAX_NL_PER_JOB; I++) {
    if (I == 0 || Work[I].Array == nullptr)
      KNLClear(&Work[I]);
    else
      Work[I] = knl_t{};
  }
  if (W->Map == nullptr || W->Map->Size != KSched.M[kxoNode])
    W->Map = std::make_unique<kmap_t>();
  else
    W->Map->Init(0);
  kmap_t &Map = *W->Map;
  for (int I = 0; KNLGetNodeAtIndex(DstNL, I, nullptr) == SUCCESS; I++)
    KNLCopyIndex(&Work[0], I, DstNL, I);
  KNLTerminateAtIndex(&Work[0], KNLCount(DstNL));
  char *const *SetList = (RQ->SetList != nullptr && RQ->SetList[0] != nullptr)
                             ? RQ->SetList
                             : KPar[0].NodeSetList;
  KNodeSetTypeEnum Type = (RQ->SetType != krstNONE) ? RQ->SetType : KPar[0].NodeSetAttribute;
  if (RSS == krssFirstOf)
    RSS = krssOneOf;
  if (KJobSelectNodeSet(C.J, RQ, C.StartTime, Type, RSS, SetList, Work, &Map, -1, nullptr,
                        nullptr, nullptr) == SUCCESS) {
    *TaskSum = KNLSumTC(DstNL);
  } else {
    KNLClear(DstNL);
    *TaskSum = 0;
  }
}

// KReqGetFNL; without ListWanted a shared shape list is not copied into DstNL (which then
// holds nothing of use). *Served (may be null) gets the list the result is: DstNL, or the
// shared shape list that the copy would have held.
static int __GetFNL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *SrcNL,
                    knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *ResMode,
                    char *EMsg, bool ListWanted, const knl_t **Served = nullptr);

int KReqGetFNL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *SrcNL,
               knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *ResMode,
               char *EMsg)
{
  return __GetFNL(J, RQ, P, SrcNL, DstNL, NC, TC, StartTime, ResMode, EMsg, true);
}

int KReqGetFNLInPlace(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, knl_t *DstNL,
                      const knl_t **List, long StartTime)
{
  const knl_t *Served = DstNL;
  const int RC = __GetFNL(J, RQ, P, nullptr, DstNL, nullptr, nullptr, StartTime, nullptr,
                          nullptr, false, &Served);
  if (List != nullptr)
    *List = Served;
  return RC;
}

int KReqGetFNLCounts(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, int *NC, int *TC,
                     long StartTime)
{
  // Scratch kept from call to call; a nested call makes its own.
  thread_local knl_t Kept;
  thread_local bool InUse = false;
  knl_t Own;
  knl_t *Dst = InUse ? &Own : &Kept;
  const bool Held = !InUse;
  InUse = true;
  const int RC = __GetFNL(J, RQ, P, nullptr, Dst, NC, TC, StartTime, nullptr, nullptr, false);
  if (Held)
    InUse = false;
  return RC;
}

static int __GetFNL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *SrcNL,
                    knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *ResMode,
                    char *EMsg, bool ListWanted, const knl_t **Served)
{
  // Lists dropped since the last call were kept for the readers of lists served in place.
  __Shapes.Retired.clear();
  for (auto &E : __CacheRetired)
    if (__CacheFree.size() < __KREQFNL_CACHE_FREE_MAX)
      __CacheFree.push_back(std::move(E));
  __CacheRetired.clear();
  KLOG(3, fSCHED, klTRACE1, "%s(%s,%d,%s,%s,DstNL,NC,TC,%ld,%s,EMsg)\n", __func__,
       (J != nullptr) ? J->Name : "NULL", (RQ != nullptr) ? RQ->Index : -1,
       (P != nullptr) ? P->Name : "NULL", (SrcNL != nullptr) ? "SrcNL" : "NULL", StartTime,
       (ResMode != nullptr) ? "ResMode" : "NULL");
  char *EB = nullptr;
  int ESpace = 0;
  if (EMsg != nullptr)
    KUSNInit(&EB, &ESpace, EMsg, KMAX_LINE);
  if (NC != nullptr)
    *NC = 0;
  if (TC != nullptr)
    *TC = 0;
  if (DstNL != nullptr)
    KNLClear(DstNL);
  if (J == nullptr || RQ == nullptr || P == nullptr || DstNL == nullptr)
    return FAILURE;
  bool FirstFit = ResMode != nullptr && bmisset(ResMode, KREQ_RESMODE_FIRSTFIT);
  bool Cacheable = SrcNL == nullptr && KNLIsEmpty(&J->ReqHList);
  if (Cacheable) {
    // The cached list itself when no copy is wanted: it stays until the next call.
    const __CacheEntry *CE = (!ListWanted && __CacheInPlace)
                                 ? __CacheFind(J, RQ->Index, P->Index, StartTime, FirstFit)
                                 : nullptr;
    if (CE != nullptr) {
      __Shapes.Stats.CacheInPlace++;
      if (Served != nullptr)
        *Served = __CacheList(CE);
      if (NC != nullptr)
        *NC = CE->NodeCount;
      if (TC != nullptr)
        *TC = CE->TaskCount;
      return SUCCESS;
    }
    if (KReqGetFeasibleNodeList(J, RQ->Index, P->Index, StartTime, FirstFit, DstNL, NC, TC) ==
        TRUE)
      return SUCCESS;
  }
  __Ctx C{J, RQ, P, SrcNL != nullptr, StartTime, FirstFit,
          bmisset(&J->Flags, kjfCoAlloc) == TRUE,
          bmisset(&J->IFlags, kjifExactTPN) || bmisset(&J->IFlags, kjifMaxTPN),
          bmisset(&J->IFlags, kjifHostList) == TRUE, bmisset(&J->SpecFlags, kjfIgnState) == TRUE,
          KNLHasNodes(&J->ExcHList), &EB, &ESpace};
  int NodeCount = 0, TaskSum = 0;
  const knl_t *Result = DstNL; // the list the call's result is
  const __ShapeEntry *ResultShape = nullptr; // the shape whose list the result holds as it is
  __ShapeEntry *SE = __ShapeFor(J, RQ, P, SrcNL, StartTime, FirstFit, EMsg);
  if (SE != nullptr && SE->Built) {
    // The shape's list, with the nodes changed since it was last used tested again.
    __ShapeSync(C, SE);
    if (ListWanted)
      __ShapeCopyList(DstNL, &SE->List, SE->NodeCount);
    else
      Result = &SE->List; // what the copy would hold
    NodeCount = SE->NodeCount;
    TaskSum = SE->TaskSum;
    ResultShape = SE;
    __Shapes.Stats.Reused++;
    __Shapes.LastShape = SE;
  } else {
    int Max = (KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : KNodeTableSlots();
    // A source list is read in place: it ends at its capacity or at its first null node.
    const knalloc_old_t *SA = (SrcNL != nullptr) ? SrcNL->Array : nullptr;
    const int SSize = (SA != nullptr) ? SrcNL->Size : 0;
    // The table's slots from its end on are free: the walk stops there.
    const int TableEnd = (SrcNL == nullptr) ? KNodeDirEnd(KNodeTableSlots()) : 0;
    // The nodes the search visits: the slots below Max.
    if (SE != nullptr)
      SE->Tasks.assign(static_cast<size_t>(std::min(Max, KNodeTableSlots())), -1);
    for (int I = 0; I < Max; I++) {
      const knode_t *N = nullptr;
      const int Ahead = I + KNODE_PREFETCH_AHEAD;
      if (Ahead < Max)
        KNodePrefetchTests((SrcNL != nullptr) ? ((Ahead < SSize) ? SA[Ahead].N : nullptr)
                                              : KNodeTableGet(Ahead));
      if (SrcNL != nullptr) {
        if (I >= SSize || SA[I].N == nullptr)
          break;
        N = SA[I].N;
      } else {
        if (I >= KNodeTableSlots() || I >= TableEnd)
          break;
        N = KNodeTableGet(I);
        if (KNodePtrIsValid(N) == FALSE)
          continue;
      }
      int TasksAllowed = 0;
      if (__TestNode(C, N, &TasksAllowed) == SUCCESS) {
        const int Before = TaskSum;
        __Accept(C, N, TasksAllowed, DstNL, &NodeCount, &TaskSum);
        if (SE != nullptr)
          SE->Tasks[static_cast<size_t>(I)] = TaskSum - Before;
      }
    }
    KNLTerminateAtIndex(DstNL, NodeCount);
    if (SE != nullptr) {
      __CacheMaterialize(SE);
      SE->Built = true;
      __ShapeCopyList(&SE->List, DstNL, NodeCount);
      SE->NodeCount = NodeCount;
      SE->TaskSum = TaskSum;
      SE->Version = ++__Shapes.VersionClock;
      SE->TimeBits = __ShapeTimeBits(SE->StartTime);
      __Shapes.Stats.Built++;
      __Shapes.LastShape = SE;
    }
    if (NodeCount > 0)
      __NodeSets(C, DstNL, &TaskSum);
  }
  if (Served != nullptr)
    *Served = Result;
  KLOG(6, fSCHED, klTRACE2, "%d feasible tasks found for job %s:%d in partition %s (%d Needed)\n",
       TaskSum, J->Name, RQ->Index, P->Name, RQ->TaskCount);
  if (NC != nullptr)
    *NC = NodeCount;
  if (TC != nullptr)
    *TC = TaskSum;
  if (TaskSum <= 0) {
    KLOG(7, fSCHED, klTRACE3, "inadequate feasible tasks found for job %s:%d\n", J->Name,
         RQ->Index);
    return FAILURE;
  }
  if (!bmisset(&J->Flags, kjfBestEffort)) {
    if (TaskSum < RQ->TaskCount) {
      KLOG(3, fSCHED, klTRACE1,
           "inadequate feasible tasks found for job %s:%d in partition %s (%d < %d)\n", J->Name,
           RQ->Index, P->Name, TaskSum, RQ->TaskCount);
      return FAILURE;
    }
    if (NodeCount < RQ->NodeCount) {
      std::string RI = std::to_string(RQ->Index), Have = std::to_string(NodeCount),
                  Want = std::to_string(RQ->NodeCount);
      KLOGEVENT(KWM_JOB_FEASIBLE_NODES, J->Name, RI.c_str(), P->Name, Have.c_str(),
                Want.c_str());
      return FAILURE;
    }
  }
  if (Cacheable)
    __CacheStore(J, RQ->Index, P->Index, StartTime, FirstFit, Result, NodeCount, TaskSum,
                 ResultShape);
  return SUCCESS;
}

// -- idle memos: the idle list and idle-task selection at the current time, per shape
//
// At the current time a node's result reads the node (its state, the jobs on it, its
// reservations), the job fields of the shape and the job's counts and wall-clock limit. A
// memo keeps each node's result for the jobs that agree on all of these; starts are noted in
// the journal (those nodes are tested again), and a record holds only while the node's
// reservation-event stamp (include/KNodeREStamp.h) is the one read when it was saved. A node
// holding reservations reads their access lists and the job's ties to them: its record serves
// another job only when every reservation on it is a running job's that refuses any job
// without reservation ties (and the job has none); otherwise the node is tested afresh.

#define __KREQFNL_IDLE_MAX 256
#define __KREQFNL_IDLE_HISTORY 4096 // memos made that decide whether first walks keep records
#define __KREQFNL_IDLE_JUDGED 16    // memos made before that is judged
#define __KREQFNL_KEEP_SKIP 4 // walks without bookkeeping after a patch found too big
#define __KREQFNL_RSV_SEEN 8  // reservations a node's walk remembers having noted

// The hash of a reservation or job name (the first Len characters).
static unsigned long __IdleNameHash(const char *Name, size_t Len)
{
  unsigned long H = 1469598103934665603UL;
  for (size_t I = 0; I < Len && Name[I] != '\0'; I++)
    H = (H ^ static_cast<unsigned char>(Name[I])) * 1099511628211UL;
  return H;
}

// The bit of a name's hash in a record's name bits.
static unsigned __IdleHashBit(unsigned long H)
{
  return static_cast<unsigned>((H >> 29) & 255U);
}

// The hashes of every name put in a record's name bits since the memos were last dropped
// (open addressing; a slot of an older generation is free, so dropping them all is a new
// generation). A job whose name's hash is not among them is named by no record: its name
// bit need not be looked at.
static bool __IdleNamesHave(unsigned long H)
{
  const auto &T = __Shapes.NameHashes;
  if (__Shapes.NameHashCount == 0)
    return false;
  const size_t Mask = T.size() - 1;
  for (size_t At = (H ^ (H >> 32)) & Mask;; At = (At + 1) & Mask) {
    if (T[At].Gen != __Shapes.NameGen)
      return false;
    if (T[At].H == H)
      return true;
  }
}

static void __IdleNamesAdd(unsigned long H)
{
  auto &T = __Shapes.NameHashes;
  if (2 * (__Shapes.NameHashCount + 1) > T.size()) {
    std::vector<__IdleNameEntry> Old;
    Old.swap(T);
    T.assign(std::max<size_t>(1024, 2 * Old.size()), __IdleNameEntry{});
    __Shapes.NameHashCount = 0;
    const unsigned Gen = __Shapes.NameGen;
    __Shapes.NameGen = 1;
    for (const __IdleNameEntry &V : Old)
      if (V.Gen == Gen)
        __IdleNamesAdd(V.H);
  }
  const size_t Mask = T.size() - 1;
  for (size_t At = (H ^ (H >> 32)) & Mask;; At = (At + 1) & Mask) {
    if (T[At].Gen != __Shapes.NameGen) {
      T[At] = __IdleNameEntry{H, __Shapes.NameGen};
      __Shapes.NameHashCount++;
      return;
    }
    if (T[At].H == H)
      return;
  }
}

static void __IdleAddName(unsigned long *Names, const char *Name)
{
  // The name and its stem without a trailing ".<digits>": a job's own reservation is named
  // either way after it.
  const size_t Len = strlen(Name);
  unsigned long H = __IdleNameHash(Name, Len);
  unsigned B = __IdleHashBit(H);
  Names[B / 64] |= 1UL << (B % 64);
  __IdleNamesAdd(H);
  size_t Dot = Len;
  while (Dot > 0 && Name[Dot - 1] >= '0' && Name[Dot - 1] <= '9')
    Dot--;
  if (Dot > 0 && Dot < Len && Name[Dot - 1] == '.') {
    H = __IdleNameHash(Name, Dot - 1);
    B = __IdleHashBit(H);
    Names[B / 64] |= 1UL << (B % 64);
    __IdleNamesAdd(H);
  }
}

namespace {
// What a call needs to know of its job to use saved records.
struct __IdleJobView {
  bool Untied = false; // see __IdleJobUntied
  unsigned Bit = 0;    // the bit of the job's name
  unsigned long Hash = 0; // the hash of the job's name
  // The job's name may be among a record's names (its hash is among __Shapes.NameHashes):
  // only then is its bit looked at.
  bool Named = true;
  kjobinlctx_t Inl; // the idle-list node test's facts of the job, for the nodes tested again
};

// TRUE when a record with name bits Names may name the job seen through V.
__attribute__((always_inline)) static inline bool __IdleNames(const unsigned long *Names,
                                                              const __IdleJobView &V)
{
  return V.Named && (Names[V.Bit / 64] & (1UL << (V.Bit % 64))) != 0;
}
} // namespace

// Notes in S what N's reservations are now: plain, or neutral (every reservation a running
// job's, refusing every job without reservation ties, whose name is neither the reservation's
// nor its stem) with the names' bits. V is the job the record was worked out for: a record
// worked out for a job with ties, or one whose name may be among them, is not neutral.
static void __IdleNoteRsv(__IdleSlot *S, const knode_t *N, const __IdleJobView &V)
{
  S->Stamp = KNodeREStampOf(N);
  S->Plain = N->RE.empty() && N->RMap.empty();
  S->Neutral = false;
  for (unsigned long &W : S->Names)
    W = 0;
  if (S->Plain)
    return;
  // What the node's reservations are is the same for every memo: worked out once per stamp.
  const int Slot = N->Index;
  __IdleRsvInfo Local;
  __IdleRsvInfo *I = &Local;
  if (Slot >= 0 && KNodeTableGet(Slot) == N) {
    if (static_cast<size_t>(Slot) >= __Shapes.RsvInfo.size())
      __Shapes.RsvInfo.resize(static_cast<size_t>(Slot) + 1);
    I = &__Shapes.RsvInfo[static_cast<size_t>(Slot)];
  }
  if (!I->Known || I->Stamp != S->Stamp) {
    *I = __IdleRsvInfo{};
    I->Known = true;
    I->Stamp = S->Stamp;
    I->Neutral = true;
    // A reservation's events need not lie next to each other (another's may lie between its
    // start and its end): the reservations already noted (up to __KREQFNL_RSV_SEEN of them,
    // then the last one) are not noted again, which would change nothing.
    const krsv_t *Seen[__KREQFNL_RSV_SEEN];
    int SeenCount = 0;
    const krsv_t *Last = nullptr;
    for (const auto &E : N->RE) {
      const krsv_t *R = KRsvDirEventRsv(E.second);
      if (R != nullptr && (R == Last || std::find(Seen, Seen + SeenCount, R) != Seen + SeenCount))
        continue; // another event of a reservation noted already
      Last = R;
      if (SeenCount < __KREQFNL_RSV_SEEN && __Shapes.RsvSeen)
        Seen[SeenCount++] = R;
      const kjob_t *RJ = (R != nullptr) ? R->J : nullptr;
      if (R == nullptr || R->Type != krtJob || RJ == nullptr || R->MaxJob > 0 ||
          bmisset(&R->Flags, krfByName) || (RJ->State != kjsRunning && RJ->State != kjsStarting) ||
          bmisset(&RJ->Flags, kjfIgnIdleJobRsv) ||
          (RJ->ReqRID != nullptr && RJ->ReqRID[0] != '\0')) {
        I->Neutral = false;
        break;
      }
      __IdleAddName(I->Names, R->Name);
      if (strcmp(RJ->Name, R->Name) != 0)
        __IdleAddName(I->Names, RJ->Name);
    }
  }
  if (!I->Neutral)
    return;
  for (int W = 0; W < 4; W++)
    S->Names[W] = I->Names[W];
  // V was seen before this node's names were noted: its name may be among those just added.
  __IdleJobView Now = V;
  Now.Named = V.Named || __IdleNamesHave(V.Hash);
  S->Neutral = V.Untied && !__IdleNames(S->Names, Now);
}

// TRUE when J has no tie to any reservation: it holds none, asks for none, names none, and
// sets none of the flags that let a job into another job's reservation. Such a job is
// refused by every reservation a neutral record describes, unless its name is one of them.
static bool __IdleJobUntied(const kjob_t *J)
{
  static const int IFlags[] = {kjifIgnRsv,         kjifIgnJobRsv,     kjifByName,
                               kjifSchedulePreemptionNow, kjifBFJob,  kjifSharedResource,
                               kjifNoACLOverlap,   kjifNotAdvres,     kjifTemporaryJob};
  if (J->State != kjsIdle || J->Rsv != nullptr || (J->ReqRID != nullptr && J->ReqRID[0] != '\0') ||
      (J->RsvExcludeList != nullptr && J->RsvExcludeList[0] != nullptr) ||
      (J->RsvAList != nullptr && J->RsvAList[0] != nullptr) || !bmisclear(&J->RsvAccessBM) ||
      bmisset(&J->Flags, kjfAdvRsv) || bmisset(&J->Flags, kjfRsvMap) ||
      bmisset(&J->Flags, kjfIgnIdleJobRsv) || bmisset(&J->Flags, kjfPreemptor) ||
      bmisset(&J->SpecFlags, kjfRsvMap) || bmisset(&J->SpecFlags, kjfIgnIdleJobRsv) ||
      bmisset(&J->SpecFlags, kjfIgnState) || bmisset(&J->Flags, kjfIgnState))
    return false;
  for (int F : IFlags)
    if (bmisset(&J->IFlags, F))
      return false;
  return true;
}

// TRUE when S, saved while N's reservation events read S->Stamp, still gives N's result to
// the job seen through V.
static bool __IdleHolds(const __IdleSlot &S, const knode_t *N, const __IdleJobView &V)
{
  if (S.Stamp != KNodeREStampOf(N))
    return false;
  if (S.Plain || S.Down || S.InlOnly)
    return true;
  return S.Neutral && V.Untied && !__IdleNames(S.Names, V);
}

// __IdleHolds for the node of node-table slot Slot, read without the node.
__attribute__((always_inline)) static inline bool __IdleHoldsAt(const __IdleSlot &S, int Slot,
                                                                  const __IdleJobView &V)
{
  if (S.Stamp != KNodeREStampAt(Slot))
    return false;
  if (S.Plain || S.Down || S.InlOnly)
    return true;
  return S.Neutral && V.Untied && !__IdleNames(S.Names, V);
}

// TRUE when S's selection result, worked out for jobs of wall-clock limit S.SelWall, is the
// result for a job of limit Wall. The limit is read only where the node's availability from
// now is checked against it (KJobCheckNStartTime), and, on a node with reservations, by
// their walk. On a node without any (S.Plain, held by its stamp) the availability found
// does not depend on the limit: a check passed with S.Avail passes for every limit that
// needs no more; a refusal before the check (not a time or virtual-machine refusal, nothing
// found available) is the same for every limit.
__attribute__((always_inline)) static inline bool __IdleSelHoldsFor(bool Plain, long SelWall,
                                                                     long Avail, int Tasks,
                                                                     int Rej, long Wall)
{
  if (SelWall == Wall)
    return true;
  if (!Plain)
    return false;
  if (Avail > 0) {
    double Needed = static_cast<double>(Wall);
    if (Needed > static_cast<double>(KJOBCHECK_MAX_NEED))
      Needed = static_cast<double>(KJOBCHECK_MAX_NEED);
    return !(static_cast<double>(Avail) < Needed);
  }
  return Tasks <= 0 && Rej != karTime && Rej != karVM;
}

__attribute__((always_inline)) static inline bool __IdleSelHolds(const __IdleSlot &S, long Wall)
{
  return __IdleSelHoldsFor(S.Plain, S.SelWall, S.Avail, S.Tasks, S.Rej, Wall);
}

static __IdleJobView __IdleViewOf(const kjob_t *J, const kreq_t *RQ)
{
  __IdleJobView V;
  KJobINLCtxInit(J, RQ, &V.Inl);
  V.Untied = __IdleJobUntied(J);
  V.Hash = __IdleNameHash(J->Name, strlen(J->Name));
  V.Bit = __IdleHashBit(V.Hash);
  V.Named = __IdleNamesHave(V.Hash);
  return V;
}

static bool __IdleKeyMatches(const __IdleEntry &E, const kjob_t *J, const kreq_t *RQ, int PIndex)
{
  return E.U == J->Credential.U && E.PIndex == PIndex && E.TaskCount == RQ->TaskCount &&
         E.NodeCount == RQ->NodeCount && E.ReqTC == J->Request.TC && E.ReqNC == J->Request.NC &&
         E.Procs == J->TotalProcCount && E.State == static_cast<int>(J->State) &&
         E.Shape.Matches(J);
}

// Forgets E's records of the nodes a start took since E was last synced.
static void __IdleSync(__IdleEntry *E)
{
  const size_t End = __Shapes.Journal.size();
  for (size_t I = E->Synced; I < End; I++) {
    const int Slot = __Shapes.Journal[I]->Index;
    if (Slot >= 0 && Slot < static_cast<int>(E->Slots.size()))
      E->Slots[static_cast<size_t>(Slot)] = __IdleSlot{};
  }
  E->Synced = End;
}

// TRUE when the selection's result for RQ of J on a node without reservations (a plain
// record) reads neither RQ's task and node counts nor J's user and group, provided no node
// sets a per-credential task cap (__Shapes.CredFree) and there is no overcommitment. The
// node check (KNodeIdleCheckNode) asks no minimum of tasks; its count of a start now (the
// node's whole count, handed to the range search) and the range search read no count.
// KJobGetNRange bounds its probes by min(count, max(TaskCount, TasksPerNode)): without
// tasks per node, a task count of at least 1 and no cap on the node's answer (the class's
// per-node processors, the node's or default node's policy record), its first probe asks
// no more than the count and gets the whole count back, or fails as every smaller probe
// does (a state delay that ends the range, or nothing free), so the answer and the time
// window are the same for every task count. Jobs that own a standing reservation, map or
// preempt reservations are counted the other way (their count is probed) and left out, and
// so are jobs whose own access policy compares users (read on every node).
static bool __IdleCountFree(const kjob_t *J, const kreq_t *RQ)
{
  if (RQ->TaskCount < 1 || RQ->TasksPerNode > 0 || KSched.ResOvercommitSpecified[0] == TRUE ||
      RQ->NAccessPolicy == knacUniqueUser || RQ->NAccessPolicy == knacSingleUser ||
      J->NewTaskDefinition == TRUE || bmisset(&J->Flags, kjfRsvMap) ||
      bmisset(&J->Flags, kjfPreemptor) || KJobIsSROwner(J) == TRUE)
    return false;
  const kclass_t *C = J->Credential.C;
  if (C == nullptr)
    return true;
  if (C->MaxProcPerNode > 0)
    return false;
  for (const auto &E : C->PerNodeMaxProc)
    if (E.second != 0)
      return false;
  return true;
}

// TRUE when Shape is J's shape but for the user and group.
static bool __IdleShapeButCred(const kbfshape_t &Shape, const kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (Shape.A != J->Credential.A || Shape.C != J->Credential.C || Shape.Q != J->Credential.Q ||
      Shape.Procs != RQ->DRes.Procs || Shape.Mem != RQ->DRes.Mem ||
      Shape.NAccessPolicy != RQ->NAccessPolicy)
    return false; // (read first: the whole comparison copies the shape)
  kbfshape_t T = Shape;
  T.U = J->Credential.U;
  T.G = J->Credential.G;
  return T.Matches(J);
}

// How memo D may seed the new memo E of J: 0 not at all, 1 D's job has J's shape (it
// differs only in its counts), 2 J's shape but for the user and group (read by no node's
// policies: __Shapes.CredFree). WithRecords: D must hold Size records.
static int __IdleDonorKind(const __IdleEntry *D, const __IdleEntry *E, const kjob_t *J,
                           bool WithRecords, size_t Size)
{
  if (D == E || D->PIndex != E->PIndex || D->State != E->State ||
      (WithRecords && D->Slots.size() != Size))
    return 0;
  if (D->U == E->U && D->Shape.Matches(J))
    return 1;
  if (!__Shapes.CredFree || !D->CountFree || !E->CountFree)
    return 0;
  return __IdleShapeButCred(D->Shape, J) ? 2 : 0;
}

// The memo that seeds E (see __IdleSeed), null when none: the one last used of the first
// kind found, else of the second. WithRecords: one holding Size records; else whether
// records or not.
static __IdleEntry *__IdleDonor(const __IdleEntry *E, const kjob_t *J, bool WithRecords,
                                size_t Size, int *Kind)
{
  *Kind = 0;
  if (!__Shapes.SizeFree)
    return nullptr;
  __IdleEntry *Donor = nullptr;
  for (auto &D : __Shapes.Idle) {
    const int K = __IdleDonorKind(D.get(), E, J, WithRecords, Size);
    if (K != 0 && (Donor == nullptr || K < *Kind || (K == *Kind && D->LastUse > Donor->LastUse))) {
      Donor = D.get();
      *Kind = K;
    }
  }
  return Donor;
}

// TRUE when E's records may give later memos selection records (see __IdleSeed), and in
// the recent scopes at least one memo in four could have taken them.
static bool __IdleSeeds(const __IdleEntry *E)
{
  if (__Shapes.IdleMadeBefore >= __KREQFNL_IDLE_JUDGED &&
      4 * __Shapes.IdleDoneeBefore < __Shapes.IdleMadeBefore)
    return false;
  return __Shapes.SizeFree && __Shapes.CredFree && E->CountFree;
}

// Gives the new memo E the records of another memo of the same table, partition and job
// state. The idle list reads of the job its shape, credentials and state but not its size,
// unless a node's policies limit the processor equivalents of a job (then nothing is
// given). The selection records of plain nodes are given when neither job's result there
// reads its counts (__IdleCountFree); the others are not (the range search over a node's
// reservations reads the task count and, through their access lists, the credentials). A
// donor of other user and group gives its idle-list records too: the idle list reads them
// only through the node's policies (none does, see CredFree) and reads no reservation of a
// job that requires none (the shape's); whether a record is held is judged for each job.
// E's records are made here (Size of them, blank where the donor knows nothing): written
// once each, not blanked first and then overwritten. FALSE when there is no donor (nothing
// made).
static bool __IdleSeed(__IdleEntry *E, const kjob_t *J, size_t Size, const __IdleSlot &Blank)
{
  int Kind = 0;
  __IdleEntry *Donor = __IdleDonor(E, J, true, Size, &Kind);
  if (Donor == nullptr)
    return false;
  __IdleSync(Donor);
  const bool Sel = __Shapes.CredFree && Donor->CountFree && E->CountFree;
  E->Slots.reserve(Size);
  long Seeded = 0;
  for (size_t I = 0; I < Size; I++) {
    const __IdleSlot &From = Donor->Slots[I];
    // An idle-list record of a node holding reservations is left to the new memo's own walk,
    // which notes what the reservations are (a memo of its own key keeps the selection too).
    if (!From.KnownInl || (From.InlOnly && !From.Down)) {
      E->Slots.push_back(Blank);
      continue;
    }
    __IdleSlot &To = E->Slots.emplace_back(From);
    To.KnownSel = From.KnownSel && From.Plain && Sel;
    Seeded++;
  }
  __Shapes.Stats.IdleSeeded += Seeded;
  return true;
}

// A memo of other counts or other user and group that J may take over instead of a new memo
// of its own, made J's (null when none): the one a seed would come from (see __IdleDonor),
// when both jobs' results on plain nodes read neither their counts nor their credentials
// (both __IdleCountFree, no node reading them, see __IdleSeed). A memo taken over keeps the
// records of plain nodes only (see __IdleEntry::Shared), which serve every such job as they
// are; its kept idle list and selection then serve J as they serve another job of the memo,
// the nodes holding reservations tested again for each job: the patches run from the second
// job of a key on, and a queue of mixed sizes and owners keeps one memo instead of one a job.
static __IdleEntry *__IdleTakeOver(const kjob_t *J, const kreq_t *RQ, int PIndex)
{
  if (!__Shapes.TakeOver || !__Shapes.SizeFree || !__Shapes.CredFree || !__IdleCountFree(J, RQ))
    return nullptr;
  const int State = static_cast<int>(J->State);
  __IdleEntry *Donor = nullptr;
  int Kind = 0;
  for (auto &D : __Shapes.Idle) {
    if (!D->CountFree || D->PIndex != PIndex || D->State != State)
      continue;
    int K = 0;
    if (D->U == J->Credential.U && D->Shape.Matches(J))
      K = 1;
    else if (__IdleShapeButCred(D->Shape, J))
      K = 2;
    if (K != 0 && (Donor == nullptr || K < Kind || (K == Kind && D->LastUse > Donor->LastUse))) {
      Donor = D.get();
      Kind = K;
    }
  }
  if (Donor == nullptr)
    return nullptr;
  __IdleEntry *E = Donor;
  if (!E->Shared) {
    // From now on the memo keeps only records of nodes without reservations (see
    // __IdleEntry::Shared): the others go, and so do its kept lists, which were made with
    // them. Its records then all serve every key that may take it over.
    long Kept = 0;
    for (__IdleSlot &S : E->Slots) {
      if (S.KnownInl && !S.Plain && !S.Down && !S.InlOnly) {
        S.KnownInl = false;
        S.KnownSel = false;
      }
      Kept += S.KnownInl ? 1 : 0;
    }
    E->Keep.Valid = false;
    E->Keep.Pending.clear();
    E->SelKeep.Valid = false;
    E->SelResValid = false;
    E->Shared = true;
    __Shapes.Stats.IdleSeeded += Kept;
  }
  KReqShapeOf(J, &E->Shape);
  E->U = J->Credential.U;
  E->TaskCount = RQ->TaskCount;
  E->NodeCount = RQ->NodeCount;
  E->ReqTC = J->Request.TC;
  E->ReqNC = J->Request.NC;
  E->Procs = J->TotalProcCount;
  E->Class = __IdleClassView(J->Credential.C);
  __Shapes.Stats.IdleTakenOver++;
  return E;
}

// The memo for RQ of J in partition PIndex, made when there is none; null when none serves.
static __IdleEntry *__IdleFor(const kjob_t *J, const kreq_t *RQ, int PIndex)
{
  if (J == nullptr || RQ == nullptr || J->ActualJ != nullptr || !__ShapeServes(J, RQ))
    return nullptr;
  __IdleEntry *Found = nullptr;
  for (auto &E : __Shapes.Idle)
    if (__IdleKeyMatches(*E, J, RQ, PIndex)) {
      Found = E.get();
      break;
    }
  if (Found == nullptr)
    Found = __IdleTakeOver(J, RQ, PIndex);
  if (Found == nullptr) {
    if (__Shapes.Idle.size() >= __KREQFNL_IDLE_MAX) {
      auto Oldest = std::min_element(
          __Shapes.Idle.begin(), __Shapes.Idle.end(),
          [](const auto &A, const auto &B) { return A->LastUse < B->LastUse; });
      if (Oldest->get() == __Shapes.LastIdle)
        __Shapes.LastIdle = nullptr;
      __Shapes.RetiredIdle.push_back(std::move(*Oldest));
      __Shapes.Idle.erase(Oldest);
    }
    auto E = std::make_unique<__IdleEntry>();
    KReqShapeOf(J, &E->Shape);
    E->U = J->Credential.U;
    E->PIndex = PIndex;
    E->TaskCount = RQ->TaskCount;
    E->NodeCount = RQ->NodeCount;
    E->ReqTC = J->Request.TC;
    E->ReqNC = J->Request.NC;
    E->Procs = J->TotalProcCount;
    E->State = static_cast<int>(J->State);
    E->CountFree = __IdleCountFree(J, RQ);
    E->Class = __IdleClassView(J->Credential.C);
    E->MadeScope = __Shapes.Scope;
    // The records are made for the memo's first walk that keeps them (see __IdleRecords):
    // until then the journal has nothing to clear.
    E->Synced = __Shapes.Journal.size();
    // A memo keeps its lists for patching only from its third use: most memos of a mixed
    // queue serve a few jobs, and the bookkeeping would not pay.
    E->KeepSkip = E->SelKeepSkip = 2;
    __Shapes.Idle.push_back(std::move(E));
    Found = __Shapes.Idle.back().get();
    __Shapes.Stats.IdleBuilt++;
    int Kind = 0;
    if (__Shapes.SizeFree && __Shapes.CredFree && Found->CountFree &&
        __IdleDonor(Found, J, false, 0, &Kind) != nullptr)
      __Shapes.IdleDonee++;
    if (++__Shapes.IdleMade > __KREQFNL_IDLE_HISTORY) {
      __Shapes.IdleMade /= 2;
      __Shapes.IdleAgain /= 2;
      __Shapes.IdleDonee /= 2;
    }
  }
  Found->LastUse = ++__Shapes.IdleClock;
  if (Found->MadeScope != __Shapes.Scope && Found->UsedScope != __Shapes.Scope)
    __Shapes.Stats.IdleCarriedServed++;
  Found->UsedScope = __Shapes.Scope;
  // Nodes a start took since the memo was last used are tested again.
  __IdleSync(Found);
  return Found;
}

// TRUE when a memo's first walk keeps no records: most memos of the recent scopes served
// one job only, and records that are never read are not worth their writes. The records
// are then made for the memo's second walk (see __IdleRecords).
static bool __IdleFirstWalkBare()
{
  return __Shapes.IdleMadeBefore >= __KREQFNL_IDLE_JUDGED &&
         4 * __Shapes.IdleAgainBefore < __Shapes.IdleMadeBefore;
}

// Gives E its records, blank or taken from a memo of other counts (see __IdleSeed), when it
// has none yet.
static void __IdleRecords(__IdleEntry *E, const kjob_t *J)
{
  if (!E->Slots.empty())
    return;
  // Up to the table's end: a node of a slot past it (added later) has no record and is
  // tested as it is.
  // Filled from one blank record read in place: a record made afresh for the fill is
  // written anew and read back whole for every slot, which waits on those writes.
  static const __IdleSlot Blank{};
  const size_t Size = static_cast<size_t>(KNodeDirEnd(KNodeTableSlots()));
  if (!__IdleSeed(E, J, Size, Blank))
    E->Slots.assign(Size, Blank);
  E->InlSlot.reserve(E->Slots.size());
  E->InlHeld.reserve(E->Slots.size());
}

#define __KREQFNL_IDLE_LOOKAHEAD 4

// The memo's record of N, null when N is not the node-table entry of its slot; *Slot gets
// the slot (-1 none). Feasible lists come in table order, so the few slots from *Cursor (the
// one after the last found) are looked at first in the table itself: a held record is then
// found without reading the node, whose record lies far apart in memory for each node.
static __IdleSlot *__IdleSlotFind(__IdleEntry *E, const knode_t *N, int *Cursor, int *Slot)
{
  const int Size = static_cast<int>(E->Slots.size());
  const int End = std::min(Size, *Cursor + __KREQFNL_IDLE_LOOKAHEAD);
  int At = *Cursor;
  while (At < End && KNodeTableGet(At) != N)
    At++;
  if (At >= End) {
    At = N->Index;
    if (At < 0 || At >= Size || KNodeTableGet(At) != N) {
      *Slot = -1;
      return nullptr;
    }
  }
  *Cursor = At + 1;
  *Slot = At;
  return &E->Slots[static_cast<size_t>(At)];
}

// The idle-list result of the node of slot Slot (N, listed in the feasible list): from its
// held record, or tested again and noted (PlainOnly: whole records only of nodes holding no
// reservation; of the others, in a memo taken over by other keys (Shared) or when the test
// left N out by its state alone, the idle-list result only, see __IdleSlot::InlOnly). *Held:
// the selection may read the record.
__attribute__((always_inline)) static inline int
__IdleNodeTC(knode_t *N, __IdleSlot *S, int Slot, const __IdleJobView &V, bool *Held,
             bool PlainOnly = false, bool Shared = false)
{
  if (S != nullptr && S->KnownInl && __IdleHoldsAt(*S, Slot, V)) {
    *Held = !S->InlOnly;
    // (Records of nodes left out by their state alone and idle-list records read no
    // reservation, see __IdleSlot.)
    __Shapes.Stats.IdleHeldRsv += (S->Plain || S->Down || S->InlOnly) ? 0 : 1;
    return S->Inl;
  }
  const int TC = KJobINLNodeTCCtx(V.Inl, N);
  __Shapes.Stats.IdleRetested++;
  *Held = false;
  if (S == nullptr)
    return TC;
  const bool Down = __Shapes.KeepInl && TC < 0 && KJobINLNodeUnavailable(N);
  if (PlainOnly && !(N->RE.empty() && N->RMap.empty())) {
    // In a memo taken over by other keys (Shared), the idle list's result is kept whatever
    // the reservations are: for a job of the shape its test reads none of them, and reads the
    // counts and owners the memo's jobs may differ in only through node policies that read
    // none (see __IdleSeed). The selection's result reads them: it is not kept (the record is
    // not held for the selection). Otherwise only a result of the state alone is kept.
    const bool Keep = __Shapes.KeepInl && (Shared || Down);
    S->KnownSel = false;
    S->KnownInl = Keep;
    S->Down = Down;
    S->InlOnly = Keep;
    if (Keep) {
      S->Inl = TC;
      S->Plain = false;
      S->Neutral = false;
      S->Stamp = KNodeREStampOf(N);
      for (unsigned long &W : S->Names)
        W = 0;
    }
    return TC;
  }
  S->Inl = TC;
  S->KnownInl = true;
  S->KnownSel = false;
  __IdleNoteRsv(S, N, V);
  S->Down = Down;
  S->InlOnly = false;
  *Held = __IdleHolds(*S, N, V);
  return TC;
}

// The kind of a record for the patch (see __IdleEntry::Keep): 0 plain, 1 neutral, 2 other.
static unsigned char __IdleKind(const __IdleSlot *S)
{
  if (S == nullptr || !S->KnownInl)
    return 2;
  if (S->Plain || S->Down || S->InlOnly)
    return 0;
  return S->Neutral ? 1 : 2;
}

// Lists the neutral slot Slot under each bit of its record's names.
static void __IdleKeepIndexSlot(__IdleEntry *E, int Slot, const __IdleSlot &S)
{
  auto &K = E->Keep;
  for (unsigned W = 0; W < 4; W++)
    for (unsigned long Bits = S.Names[W]; Bits != 0; Bits &= Bits - 1) {
      K.ByBit[W * 64 + static_cast<unsigned>(__builtin_ctzl(Bits))].push_back(Slot);
      K.ByBitSize++;
    }
}

// Notes the kind of the record S of slot Slot in E's kept list.
__attribute__((always_inline)) static inline void __IdleKeepKind(__IdleEntry *E, int Slot,
                                                                  const __IdleSlot *S)
{
  auto &K = E->Keep;
  const unsigned char Kind = __IdleKind(S);
  K.Kind[static_cast<size_t>(Slot)] = Kind;
  if (Kind == 2) {
    K.Unstable.push_back(Slot);
  } else if (Kind == 1) {
    K.Neutral++;
    if (K.Indexed)
      __IdleKeepIndexSlot(E, Slot, *S);
  }
}

// Lists again the neutral slots under their names' bits (the lists hold stale entries).
static void __IdleKeepIndex(__IdleEntry *E)
{
  auto &K = E->Keep;
  for (auto &L : K.ByBit)
    L.clear();
  K.ByBitSize = 0;
  K.Indexed = true;
  for (int Slot : K.FnlSlots) {
    if (K.Kind[static_cast<size_t>(Slot)] != 1)
      continue;
    __IdleKeepIndexSlot(E, Slot, E->Slots[static_cast<size_t>(Slot)]);
  }
}

// Writes the NC entries of List (and a terminator) into INL as the idle-list walk writes its
// entries.
static void __IdleWrite(knl_t *INL, const knalloc_old_t *List, int NC)
{
  if (INL->Array != nullptr && INL->Size > NC) {
    std::copy(List, List + NC, INL->Array);
    INL->Array[NC] = knalloc_old_t{};
    return;
  }
  for (int I = 0; I < NC; I++) {
    const knalloc_old_t &L = List[I];
    if (!KNLSetValInPlace(INL, I, L.N, L.TC)) {
      KNLSetNodeAtIndex(INL, I, L.N);
      KNLSetTCAtIndex(INL, I, L.TC);
    }
  }
  if (NC > 0 || KNLSize(INL) > 0)
    KNLTerminateAtIndex(INL, NC);
}

// The shape entry E.Keep was made from, when FNL is still that list at that version.
static bool __IdleKeepMatches(const __IdleEntry *E, const knl_t *FNL)
{
  const auto &K = E->Keep;
  if (!K.Valid)
    return false;
  const __ShapeEntry *From = nullptr, *Other = nullptr;
  for (const auto &P : __Shapes.Entries) {
    if (P.get() == K.From)
      From = P.get();
    if (&P->List == FNL)
      Other = P.get();
  }
  const int Count = static_cast<int>(K.FnlSlots.size());
  if (From == nullptr || !From->Built || From->Version != K.Version || From->NodeCount != Count ||
      Count == 0 || FNL->Array == nullptr || FNL->Size < Count ||
      (FNL->Size > Count && FNL->Array[Count].N != nullptr))
    return false;
  if (FNL == &From->List)
    return true; // the shape's list read in place
  if (Other != nullptr && !Other->Built)
    Other = nullptr;
  if (Other != nullptr)
    for (const auto &[L, Version] : K.SameLists)
      if (L == Other && Version == Other->Version)
        return true; // another shape's list, found the same before and not laid out since
  const knalloc_old_t *A = FNL->Array, *B = From->List.Array;
  for (int I = 0; I < Count; I++)
    if (A[I].N != B[I].N || A[I].TC != B[I].TC)
      return false;
  if (Other != nullptr) {
    if (K.SameLists.size() >= 256)
      K.SameLists.clear(); // stale ones of lists laid out again since
    K.SameLists.emplace_back(Other, Other->Version);
  }
  return true;
}

// Sorts V, whose first Mid entries are in order already, and drops its repeats. The rest is
// most often in order too (slot lists kept in order): the two runs are then merged, not
// sorted afresh.
static void __SortedSlots(std::vector<int> *V, size_t Mid)
{
  static std::vector<int> Merged; // scratch (main thread only)
  const auto At = V->begin() + static_cast<std::ptrdiff_t>(Mid);
  if (!std::is_sorted(At, V->end()))
    std::sort(At, V->end());
  if (Mid > 0 && At != V->end() && *(At - 1) > *At) {
    Merged.resize(V->size());
    std::merge(V->begin(), At, At, V->end(), Merged.begin());
    V->swap(Merged);
  }
  V->erase(std::unique(V->begin(), V->end()), V->end());
}

// Makes the idle list of E's last job the list of this job by testing again only the nodes
// whose result may differ: those noted in the journal or whose reservation events changed
// since, the other-kind ones, and the neutral ones the job is not served by (a tied job, or
// its name's bit among the record's). FALSE (nothing served) when the kept list cannot be
// used.
static bool __IdlePatch(__IdleEntry *E, const knl_t *FNL, const __IdleJobView &V)
{
  auto &K = E->Keep;
  // The selection's copies are patched along when they follow the records; otherwise they
  // start afresh below, as after a whole walk.
  const bool Keyed = E->SelResValid;
  if (!__IdleKeepMatches(E, FNL) || (Keyed && E->SelRes.size() != E->InlSlot.size()) ||
      K.List.size() != E->InlSlot.size())
    return false;
  std::vector<int> &Ch = __Shapes.Changed;
  Ch.clear();
  for (size_t I = K.Journal; I < __Shapes.Journal.size(); I++)
    Ch.push_back(__Shapes.Journal[I]->Index);
  Ch.insert(Ch.end(), K.Pending.begin(), K.Pending.end());
  K.Pending.clear();
  if (!KNodeREChangesSince(&K.REPos, &Ch)) {
    K.Valid = false;
    return false;
  }
  K.Journal = __Shapes.Journal.size();
  // A node noted by several starts is tested again once: the size is judged without repeats.
  __SortedSlots(&Ch, 0);
  const size_t Most = E->Shared ? K.FnlSlots.size() / 2 : K.FnlSlots.size() / 16;
  if (Ch.size() + K.Unstable.size() > Most + 16) {
    K.Valid = false;
    E->KeepSkip = __KREQFNL_KEEP_SKIP;
    return false; // most nodes are tested again: the walk is cheaper
  }
  size_t Mid = Ch.size();
  Ch.insert(Ch.end(), K.Unstable.begin(), K.Unstable.end());
  __SortedSlots(&Ch, Mid);
  Mid = Ch.size();
  if (!V.Untied) {
    for (int Slot : K.FnlSlots)
      if (K.Kind[static_cast<size_t>(Slot)] == 1)
        Ch.push_back(Slot);
  } else if (V.Named) {
    // The neutral records that name the job's bit; the others serve the job as they are.
    // Most jobs are named by no record: the index is made for the first that may be.
    if (!K.Indexed)
      __IdleKeepIndex(E);
    std::vector<int> &L = K.ByBit[V.Bit];
    const size_t Before = L.size();
    size_t Out = 0;
    for (int Slot : L) {
      const __IdleSlot &S = E->Slots[static_cast<size_t>(Slot)];
      if (K.Kind[static_cast<size_t>(Slot)] == 1 &&
          (S.Names[V.Bit / 64] & (1UL << (V.Bit % 64))) != 0)
        L[Out++] = Slot;
    }
    L.resize(Out);
    std::sort(L.begin(), L.end());
    L.erase(std::unique(L.begin(), L.end()), L.end());
    K.ByBitSize -= Before - L.size();
    Ch.insert(Ch.end(), L.begin(), L.end());
  }
  __SortedSlots(&Ch, Mid);
  K.Unstable.clear();
  const long NeutralBefore = K.Neutral;
  long NeutralSeen = 0;
  for (int Slot : Ch) {
    auto F = std::lower_bound(K.FnlSlots.begin(), K.FnlSlots.end(), Slot);
    if (Slot < 0 || F == K.FnlSlots.end() || *F != Slot)
      continue; // not in the feasible list
    knode_t *N = FNL->Array[F - K.FnlSlots.begin()].N;
    if (Slot >= static_cast<int>(E->Slots.size()) || KNodeTableGet(Slot) != N) {
      K.Valid = false;
      return false;
    }
    if (K.Kind[static_cast<size_t>(Slot)] == 1) {
      NeutralSeen++;
      K.Neutral--;
    }
    __IdleSlot *S = &E->Slots[static_cast<size_t>(Slot)];
    bool Held = false;
    const int TC = __IdleNodeTC(N, S, Slot, V, &Held, E->Shared, E->Shared);
    __IdleKeepKind(E, Slot, S);
    E->SelKeep.Dirty.push_back(Slot);
    auto It = std::lower_bound(E->InlSlot.begin(), E->InlSlot.end(), Slot);
    const size_t At = static_cast<size_t>(It - E->InlSlot.begin());
    const bool Listed = It != E->InlSlot.end() && *It == Slot;
    if (TC < 0) {
      if (Listed) {
        K.TaskSum -= K.List[At].TC;
        K.List.erase(At);
        E->InlSlot.erase(It);
        E->InlHeld.erase(E->InlHeld.begin() + static_cast<std::ptrdiff_t>(At));
        if (Keyed)
          E->SelRes.erase(E->SelRes.begin() + static_cast<std::ptrdiff_t>(At));
      }
      continue;
    }
    if (Listed) {
      K.TaskSum += TC - K.List[At].TC;
      K.List[At] = knalloc_old_t{N, TC};
      E->InlHeld[At] = Held ? 1 : 0;
      if (Keyed)
        E->SelRes[At] = __IdleEntry::SelResult{};
    } else {
      K.TaskSum += TC;
      K.List.insert(At, knalloc_old_t{N, TC});
      E->InlSlot.insert(It, Slot);
      E->InlHeld.insert(E->InlHeld.begin() + static_cast<std::ptrdiff_t>(At), Held ? 1 : 0);
      if (Keyed)
        E->SelRes.insert(E->SelRes.begin() + static_cast<std::ptrdiff_t>(At),
                         __IdleEntry::SelResult{});
    }
  }
  if (!Keyed) {
    // A selection that kept nothing left its copies behind the records: they start afresh
    // along the patched list, as a whole walk starts them (the kept selection is already
    // invalid then).
    E->SelRes.assign(E->InlSlot.size(), __IdleEntry::SelResult{});
    E->SelResValid = true;
    E->SelKeep.Valid = false;
  }
  // The neutral records not tested again served the job as held records do.
  __Shapes.Stats.IdleHeldRsv += NeutralBefore - NeutralSeen;
  if (K.ByBitSize > 8 * K.FnlSlots.size() + 1024)
    __IdleKeepIndex(E);
  __Shapes.Stats.IdlePatched++;
  return true;
}

// Starts loading the node KNODE_PREFETCH_AHEAD entries after entry I of the feasible list A
// (Size entries) unless its held record gives its result without reading it. Its slot is
// looked for among the table slots from Cursor (see __IdleSlotFind); one not found there is
// loaded. Loads only: the walk's results are the same either way.
__attribute__((always_inline)) static inline void
__IdleInlPrefetch(const __IdleEntry *E, const knalloc_old_t *A, int I, int Size, int Cursor,
                  const __IdleJobView &V)
{
  if (I + KNODE_PREFETCH_AHEAD >= Size)
    return;
  const knode_t *N = A[I + KNODE_PREFETCH_AHEAD].N;
  if (N == nullptr)
    return;
  const int Slots = static_cast<int>(E->Slots.size());
  const int End = std::min(Slots, Cursor + KNODE_PREFETCH_AHEAD + __KREQFNL_IDLE_LOOKAHEAD);
  for (int At = Cursor; At < End; At++) {
    if (KNodeTableGet(At) != N)
      continue;
    const __IdleSlot &S = E->Slots[static_cast<size_t>(At)];
    if (S.KnownInl && __IdleHoldsAt(S, At, V))
      return;
    break;
  }
  KNodePrefetchTests(N);
}

bool KReqFNLShapeINL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *FNL,
                     knl_t *INL, int *NodeCount, int *TaskCount)
{
  return KReqFNLShapeINLInPlace(J, RQ, P, FNL, INL, NodeCount, TaskCount, nullptr);
}

bool KReqFNLShapeINLInPlace(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *FNL,
                            knl_t *INL, int *NodeCount, int *TaskCount, const knl_t **Served)
{
  __Shapes.LastIdle = nullptr;
  // Memos dropped since the last call were kept for the readers of a list served in place.
  __Shapes.RetiredIdle.clear();
  if (Served != nullptr)
    *Served = INL;
  if (P == nullptr || FNL == nullptr || INL == nullptr)
    return false;
  __IdleEntry *E = __IdleFor(J, RQ, P->Index);
  if (E == nullptr)
    return false;
  const __IdleJobView V = __IdleViewOf(J, RQ);
  auto &K = E->Keep;
  int NC = 0;
  long TCSum = 0;
  const knl_t *Result = INL;
  if (__Shapes.Patching && __IdlePatch(E, FNL, V)) {
    if (Served != nullptr)
      Result = &K.List.NL; // read where it lies: the write below would copy it
    else
      __IdleWrite(INL, K.List.NL.Array, K.List.Count);
    NC = static_cast<int>(K.List.size());
    TCSum = K.TaskSum;
  } else {
    // The whole walk, kept for the next job of the memo when FNL is a shape list.
    K.Valid = false;
    K.FnlSlots.clear();
    K.List.clear();
    K.Unstable.clear();
    K.Pending.clear();
    K.SameLists.clear();
    for (auto &L : K.ByBit)
      L.clear();
    K.ByBitSize = 0;
    K.Indexed = false;
    K.Neutral = 0;
    K.Journal = __Shapes.Journal.size();
    K.REPos = KNodeREChangeEnd();
    // A memo whose patches were too big keeps nothing for a few walks: the bookkeeping
    // would cost more than it saves.
    bool Keepable = __Shapes.Patching && E->KeepSkip == 0;
    if (E->KeepSkip > 0)
      E->KeepSkip--;
    if (Keepable)
      K.Kind.assign(E->Slots.size(), 0);
    // A first walk may keep no records (a kept list would read them), unless they may
    // serve the selections of later memos of other sizes or owners (see __IdleSeed): it
    // then keeps those of the nodes without reservations only, which are all it may give.
    const bool Bare = E->Walks == 0 && !Keepable && __IdleFirstWalkBare();
    const bool PlainOnly = (Bare && __IdleSeeds(E)) || E->Shared;
    const bool Light = Bare && !PlainOnly;
    if (E->Walks++ == 1)
      __Shapes.IdleAgain++;
    if (!Light)
      __IdleRecords(E, J);
    knode_t *N = nullptr;
    E->InlSlot.clear();
    E->InlHeld.clear();
    const knalloc_old_t *A = FNL->Array;
    int Cursor = 0;
    int Count = 0;
    for (int I = 0; A != nullptr && I < FNL->Size && (N = A[I].N) != nullptr; I++, Count++) {
      if (Light)
        KNodePrefetchAhead(A, I, FNL->Size);
      else
        __IdleInlPrefetch(E, A, I, FNL->Size, Cursor, V);
      int Slot = -1;
      __IdleSlot *S = Light ? nullptr : __IdleSlotFind(E, N, &Cursor, &Slot);
      Keepable = Keepable && Slot >= 0 && (K.FnlSlots.empty() || K.FnlSlots.back() < Slot);
      if (Keepable) {
        K.FnlSlots.push_back(Slot);
      }
      bool Held = false;
      const int TC = __IdleNodeTC(N, S, Slot, V, &Held, PlainOnly, E->Shared);
      if (Keepable)
        __IdleKeepKind(E, Slot, S);
      if (TC < 0)
        continue;
      if (!Light) {
        // Without records the selection tests every entry as it is (no entry has a slot).
        E->InlSlot.push_back(Slot);
        E->InlHeld.push_back(Held ? 1 : 0);
      }
      if (Keepable)
        K.List.push_back(knalloc_old_t{N, TC});
      if (!KNLSetValInPlace(INL, NC, N, TC)) {
        KNLSetNodeAtIndex(INL, NC, N);
        KNLSetTCAtIndex(INL, NC, TC);
      }
      NC++;
      TCSum += TC;
    }
    if (NC > 0 || KNLSize(INL) > 0)
      KNLTerminateAtIndex(INL, NC);
    // The copies start afresh along a list that is kept; otherwise none is read.
    E->SelResValid = Keepable;
    if (Keepable)
      E->SelRes.assign(E->InlSlot.size(), __IdleEntry::SelResult{});
    E->SelKeep.Valid = false;
    // The list is kept when FNL is the shape list last served as it stands.
    const __ShapeEntry *From = __Shapes.LastShape;
    bool Alive = false;
    for (const auto &Q : __Shapes.Entries)
      Alive = Alive || Q.get() == From;
    if (Keepable && Alive && From->Built && From->NodeCount == Count && Count > 0) {
      K.From = From;
      K.Version = From->Version;
      K.TaskSum = TCSum;
      K.Valid = true;
      K.Valid = __IdleKeepMatches(E, FNL);
    }
  }
  if (TaskCount != nullptr)
    *TaskCount = static_cast<int>(TCSum);
  if (NodeCount != nullptr)
    *NodeCount = NC;
  __Shapes.Stats.IdleServed++;
  __Shapes.LastIdle = E;
  __Shapes.LastIdleJob = J;
  __Shapes.LastINL = Result;
  __Shapes.LastIdleJournal = __Shapes.Journal.size();
  if (Served != nullptr)
    *Served = Result;
  return true;
}

namespace {
// The node check's facts of a selection call's job, worked out at its first node check.
struct __IdleCheckFacts {
  bool Made = false;
  knodeidlectx_t Ctx;
};
// What one selection call reads, worked out once.
struct __IdleSelCall {
  const kjob_t *J;
  const kreq_t *RQ;
  bool RsvRule;
  long Wall;
  bool Keyed; // E->SelRes runs along E->InlSlot
  __IdleCheckFacts *Facts;
};
// One entry's selection result.
struct __IdleSelNow {
  int Tasks = 0;
  char Aff = 0;
  signed char Rej = -1;
};
} // namespace

// KNodeIdleCheckNode(C.J, C.RQ, N, Listed, C.RsvRule, ...) through the call's job facts.
static int __IdleCheck(const __IdleSelCall &C, const knode_t *N, int Listed, int *Tasks,
                       char *Aff, int *Reason, long *Avail)
{
  if (!C.Facts->Made) {
    KNodeIdleCtxInit(C.J, C.RQ, &C.Facts->Ctx);
    C.Facts->Made = true;
  }
  return KNodeIdleCheckNodeCtx(C.Facts->Ctx, N, Listed, Tasks, Aff, Reason, Avail);
}

// Starts loading the node KNODE_PREFETCH_AHEAD entries after entry I of the idle list A
// (Size entries) unless the selection takes its result from a copy or a held record
// without reading it (as __IdleSelEntry and __IdleSelWalkPlain would). Loads only.
__attribute__((always_inline)) static inline void
__IdleSelPrefetch(const __IdleEntry *E, const __IdleSelCall &C, const knalloc_old_t *A, int I,
                  int Size)
{
  const int At = I + KNODE_PREFETCH_AHEAD;
  if (At >= Size || A[At].N == nullptr)
    return;
  const int Slot = (At < static_cast<int>(E->InlSlot.size()))
                       ? E->InlSlot[static_cast<size_t>(At)]
                       : -1;
  if (Slot >= 0 && Slot < static_cast<int>(E->Slots.size())) {
    if (C.Keyed && static_cast<size_t>(At) < E->SelRes.size()) {
      const __IdleEntry::SelResult &R = E->SelRes[static_cast<size_t>(At)];
      if (R.Ready && __IdleSelHoldsFor(R.Plain, R.SelWall, R.Avail, R.Tasks, R.Rej, C.Wall))
        return;
    }
    const __IdleSlot &S = E->Slots[static_cast<size_t>(Slot)];
    if (E->InlHeld[static_cast<size_t>(At)] != 0 && S.KnownSel && S.KnownInl &&
        S.Inl == A[At].TC && __IdleSelHolds(S, C.Wall))
      return;
  }
  KNodePrefetchTests(A[At].N);
}

// The selection's result for entry I of the idle list (node N listed with Listed tasks):
// from the compact copy of its record, from the record, or tested again (and saved where
// the record is held). *Index gets the node's map index.
__attribute__((always_inline)) static inline __IdleSelNow
__IdleSelEntry(__IdleEntry *E, const __IdleSelCall &C, int I, knode_t *N, int Listed, int *Index)
{
  const int Served = static_cast<int>(E->InlSlot.size());
  // The node as the idle list just found it: no node is read again for a held record.
  int Slot = (I < Served) ? E->InlSlot[static_cast<size_t>(I)] : -1;
  if (Slot >= 0 && KNodeTableGet(Slot) != N)
    Slot = -1; // not the list the idle list served: tested as it is
  __IdleSlot *S = (Slot >= 0) ? &E->Slots[static_cast<size_t>(Slot)] : nullptr;
  const bool Held = S != nullptr && E->InlHeld[static_cast<size_t>(I)] != 0;
  *Index = (S != nullptr) ? Slot : N->Index;
  __IdleEntry::SelResult *R =
      (S != nullptr && C.Keyed) ? &E->SelRes[static_cast<size_t>(I)] : nullptr;
  __IdleSelNow Now;
  const bool Fast = R != nullptr && R->Ready &&
                    __IdleSelHoldsFor(R->Plain, R->SelWall, R->Avail, R->Tasks, R->Rej, C.Wall);
  if (Fast) {
    // The entry and its record are as the last selection left them.
    Now.Tasks = R->Tasks;
    Now.Aff = R->Aff;
    Now.Rej = R->Rej;
  } else if (Held && S->KnownSel && S->KnownInl && S->Inl == Listed &&
             __IdleSelHolds(*S, C.Wall)) {
    Now.Tasks = S->Tasks;
    Now.Aff = S->Aff;
    Now.Rej = S->Rej;
  } else {
    int Tasks = 0, Reason = karNONE;
    char Aff = knmNONE;
    long Avail = 0;
    const int Got =
        __IdleCheck(C, N, Listed, &Tasks, &Aff, &Reason, &Avail);
    __Shapes.Stats.IdleRetested++;
    Now.Tasks = (Got == SUCCESS) ? Tasks : 0;
    Now.Aff = (Got == SUCCESS) ? Aff : static_cast<char>(knmUnavailable);
    Now.Rej = static_cast<signed char>((Got == SUCCESS) ? -1 : Reason);
    if (Held && S->KnownInl && S->Inl == Listed) {
      S->Tasks = Now.Tasks;
      S->Aff = Now.Aff;
      S->Rej = Now.Rej;
      S->Avail = Avail;
      S->SelWall = C.Wall;
      S->KnownSel = true;
    }
  }
  if (R != nullptr && !Fast) {
    R->Ready = Held && S->KnownSel && S->KnownInl && S->Inl == Listed;
    R->Tasks = S->Tasks;
    R->Aff = S->Aff;
    R->Rej = S->Rej;
    R->Plain = S->Plain;
    R->SelWall = S->SelWall;
    R->Avail = S->Avail;
  }
  if (R != nullptr)
    R->MapAff = Now.Aff;
  return Now;
}

// TRUE when entry result R serves every later job whose limit needs no more than the kept
// least availability: a plain record found available (the availability joins MinAvail) or
// refused before the availability check.
static bool __IdleSelSteady(const __IdleEntry::SelResult &R, long *MinAvail)
{
  if (!R.Ready || !R.Plain)
    return false;
  if (R.Avail > 0) {
    *MinAvail = std::min(*MinAvail, R.Avail);
    return true;
  }
  return R.Tasks <= 0 && R.Rej != karTime && R.Rej != karVM;
}

// Adds (Sign 1) or takes back (-1) what slot Slot's result Now gives the kept selection.
static void __IdleSelCount(__IdleEntry *E, int Slot, knode_t *N, const __IdleSelNow &Now,
                           int Sign)
{
  auto &K = E->SelKeep;
  __IdleEntry::Contribution &Ct = K.Contrib[static_cast<size_t>(Slot)];
  if (Sign < 0) {
    if (!Ct.In)
      return;
    if (Ct.Tasks > 0) {
      auto It = std::lower_bound(K.OutSlot.begin(), K.OutSlot.end(), Slot);
      const auto At = It - K.OutSlot.begin();
      K.OutSlot.erase(It);
      K.Out.erase(K.Out.begin() + At);
      K.TaskSum -= Ct.Tasks;
    } else if (Ct.Rej >= 0 && Ct.Rej < karLAST) {
      K.Rej[static_cast<int>(Ct.Rej)]--;
    }
    Ct = __IdleEntry::Contribution{};
    return;
  }
  Ct.In = true;
  Ct.Tasks = Now.Tasks;
  Ct.Rej = Now.Rej;
  if (Now.Tasks > 0) {
    auto It = std::lower_bound(K.OutSlot.begin(), K.OutSlot.end(), Slot);
    const auto At = It - K.OutSlot.begin();
    K.OutSlot.insert(It, Slot);
    K.Out.insert(K.Out.begin() + At, knalloc_old_t{N, Now.Tasks});
    K.TaskSum += Now.Tasks;
  } else if (Now.Rej >= 0 && Now.Rej < karLAST) {
    K.Rej[static_cast<int>(Now.Rej)]++;
  }
}

// Makes the kept selection this job's by working out again only the dirty and unstable
// entries. FALSE (nothing done) when the kept selection cannot serve.
static bool __IdleSelPatch(__IdleEntry *E, const __IdleSelCall &C, const knl_t *INL)
{
  auto &K = E->SelKeep;
  const size_t Count = E->InlSlot.size();
  if (!K.Valid || !C.Keyed || K.Contrib.size() != E->Slots.size() ||
      (Count > 0 && (INL->Array == nullptr || static_cast<size_t>(INL->Size) < Count)) ||
      (static_cast<size_t>(INL->Size) > Count && INL->Array != nullptr &&
       INL->Array[Count].N != nullptr))
    return false;
  double Needed = static_cast<double>(C.Wall);
  if (Needed > static_cast<double>(KJOBCHECK_MAX_NEED))
    Needed = static_cast<double>(KJOBCHECK_MAX_NEED);
  if (static_cast<double>(K.MinAvail) < Needed)
    return false; // a kept result may not hold for this limit
  std::vector<int> &P = __Shapes.Changed;
  P.clear();
  P.insert(P.end(), K.Dirty.begin(), K.Dirty.end());
  __SortedSlots(&P, 0);
  const size_t Mid = P.size();
  P.insert(P.end(), K.Unstable.begin(), K.Unstable.end());
  __SortedSlots(&P, Mid);
  K.Dirty.clear();
  K.Unstable.clear();
  if (P.size() > (E->Shared ? Count / 2 : Count / 16) + 16) {
    E->SelKeepSkip = __KREQFNL_KEEP_SKIP;
    return false; // most entries change: the walk is cheaper
  }
  for (int Slot : P) {
    if (Slot < 0 || Slot >= static_cast<int>(K.Contrib.size()))
      continue;
    auto It = std::lower_bound(E->InlSlot.begin(), E->InlSlot.end(), Slot);
    if (It == E->InlSlot.end() || *It != Slot) {
      __IdleSelCount(E, Slot, nullptr, __IdleSelNow{}, -1);
      if (static_cast<size_t>(Slot) < K.Map.size())
        K.Map[static_cast<size_t>(Slot)] = static_cast<char>(K.MapFill);
      continue; // no longer listed
    }
    const int I = static_cast<int>(It - E->InlSlot.begin());
    knode_t *N = INL->Array[I].N;
    int Index = -1;
    const __IdleSelNow Now = __IdleSelEntry(E, C, I, N, INL->Array[I].TC, &Index);
    if (Index != Slot) {
      K.Valid = false;
      return false;
    }
    if (static_cast<size_t>(Slot) < K.Map.size())
      K.Map[static_cast<size_t>(Slot)] = Now.Aff;
    __IdleEntry::Contribution &Ct = K.Contrib[static_cast<size_t>(Slot)];
    if (Ct.In && Ct.Tasks > 0 && Now.Tasks > 0) {
      // Still selected: its entry changes in place.
      auto O = std::lower_bound(K.OutSlot.begin(), K.OutSlot.end(), Slot);
      knalloc_old_t &Entry = K.Out[static_cast<size_t>(O - K.OutSlot.begin())];
      K.TaskSum += Now.Tasks - Ct.Tasks;
      Entry = knalloc_old_t{N, Now.Tasks};
      Ct.Tasks = Now.Tasks;
      Ct.Rej = Now.Rej;
    } else if (Ct.In && Ct.Tasks <= 0 && Now.Tasks <= 0) {
      if (Ct.Rej >= 0 && Ct.Rej < karLAST)
        K.Rej[static_cast<int>(Ct.Rej)]--;
      if (Now.Rej >= 0 && Now.Rej < karLAST)
        K.Rej[static_cast<int>(Now.Rej)]++;
      Ct.Tasks = Now.Tasks;
      Ct.Rej = Now.Rej;
    } else {
      __IdleSelCount(E, Slot, nullptr, __IdleSelNow{}, -1);
      __IdleSelCount(E, Slot, N, Now, 1);
    }
    if (!__IdleSelSteady(E->SelRes[static_cast<size_t>(I)], &K.MinAvail))
      K.Unstable.push_back(Slot);
  }
  return true;
}

// The whole selection walk without copies or bookkeeping (the memo keeps nothing).
static void __IdleSelWalkPlain(__IdleEntry *E, const __IdleSelCall &C, const knl_t *INL,
                               knl_t *Out, kmap_t *NodeMap, reject_list *RejCount, int *NCOut,
                               int *TCOut)
{
  int NC = 0, TCSum = 0;
  bool InOrder = true;
  int LastIndex = -1;
  knode_t *N = nullptr;
  const knalloc_old_t *A = INL->Array;
  const int Served = static_cast<int>(E->InlSlot.size());
  for (int I = 0; A != nullptr && I < INL->Size && (N = A[I].N) != nullptr; I++) {
    __IdleSelPrefetch(E, C, A, I, INL->Size);
    const int Listed = A[I].TC;
    // The node as the idle list just found it: no node is read again for a held record.
    int Slot = (I < Served) ? E->InlSlot[static_cast<size_t>(I)] : -1;
    if (Slot >= 0 && KNodeTableGet(Slot) != N)
      Slot = -1; // not the list the idle list served: tested as it is
    __IdleSlot *S = (Slot >= 0) ? &E->Slots[static_cast<size_t>(Slot)] : nullptr;
    const bool Held = S != nullptr && E->InlHeld[static_cast<size_t>(I)] != 0;
    const int Index = (S != nullptr) ? Slot : N->Index;
    int Tasks = 0;
    char Aff = 0;
    signed char Rej = -1;
    if (Held && S->KnownSel && S->KnownInl && S->Inl == Listed && __IdleSelHolds(*S, C.Wall)) {
      Tasks = S->Tasks;
      Aff = S->Aff;
      Rej = S->Rej;
    } else {
      int Got = 0, Reason = karNONE;
      long Avail = 0;
      Aff = knmNONE;
      Got = __IdleCheck(C, N, Listed, &Tasks, &Aff, &Reason, &Avail);
      __Shapes.Stats.IdleRetested++;
      if (Got != SUCCESS) {
        Tasks = 0;
        Aff = static_cast<char>(knmUnavailable);
      }
      Rej = static_cast<signed char>((Got == SUCCESS) ? -1 : Reason);
      if (Held && S->KnownInl && S->Inl == Listed) {
        S->Tasks = Tasks;
        S->Aff = Aff;
        S->Rej = Rej;
        S->Avail = Avail;
        S->SelWall = C.Wall;
        S->KnownSel = true;
      }
    }
    if (NodeMap != nullptr && Index >= 0 && Index < NodeMap->Size)
      *(*NodeMap)[Index] = Aff;
    if (Tasks <= 0) {
      if (RejCount != nullptr && Rej >= 0 && Rej < karLAST)
        RejCount[0][static_cast<int>(Rej)]++;
      continue;
    }
    if (!KNLSetValInPlace(Out, NC, N, Tasks)) {
      KNLSetNodeAtIndex(Out, NC, N);
      KNLSetTCAtIndex(Out, NC, Tasks);
    }
    InOrder = InOrder && Index > LastIndex;
    LastIndex = Index;
    NC++;
    TCSum += Tasks;
  }
  if (NC == 0) {
    KNLClear(Out);
  } else {
    if (!InOrder)
      std::sort(Out->Array, Out->Array + NC, [](const knalloc_old_t &A, const knalloc_old_t &B) {
        return A.N->Index < B.N->Index;
      });
    KNLTerminateAtIndex(Out, NC);
  }
  *NCOut = NC;
  *TCOut = TCSum;
}

bool KReqFNLShapeIdleTasks(const kjob_t *J, const kreq_t *RQ, const knl_t *INL, knl_t *IdleNL,
                           int *TaskCount, int *NodeCount, kmap_t *NodeMap,
                           reject_list *RejCount, int *RC, int MapFill)
{
  __IdleEntry *E = const_cast<__IdleEntry *>(__Shapes.LastIdle);
  __Shapes.LastIdle = nullptr;
  if (E == nullptr || J == nullptr || RQ == nullptr || J != __Shapes.LastIdleJob ||
      INL != __Shapes.LastINL || IdleNL == nullptr || RQ != J->Req[0] ||
      __Shapes.LastIdleJournal != __Shapes.Journal.size() || !__ShapeServes(J, RQ))
    return false;
  // The memo may have been dropped by the check above.
  bool Alive = false;
  for (const auto &P : __Shapes.Idle)
    Alive = Alive || P.get() == E;
  if (!Alive)
    return false;
  if (KSched.Telemetry != nullptr && KSched.Telemetry->IsTypeEnabled(kdtOutput) &&
      KSched.Telemetry->IsFunctionEnabled("KNodeSelectIdleTasks"))
    return false; // the full selection publishes its result
  if (RejCount != nullptr)
    for (int R = 0; R < KMAX_REQ_PER_JOB; R++)
      for (int I = 0; I < karLAST; I++)
        RejCount[R][I] = 0;
  __IdleCheckFacts Facts;
  const __IdleSelCall C{J, RQ, KNodeIdleRsvRule(J, RQ), J->SpecWCLimit[0],
                        E->SelResValid && E->SelRes.size() == E->InlSlot.size(), &Facts};
  knl_t *Out = &IdleNL[0];
  int NC = 0, TCSum = 0;
  auto &K = E->SelKeep;
  if (__Shapes.Patching && __IdleSelPatch(E, C, INL)) {
    // The kept selection, patched: its list, its refusals and every listed node's mark.
    const int Count = static_cast<int>(E->InlSlot.size());
    if (NodeMap != nullptr && MapFill >= 0 && K.MapFill == MapFill &&
        static_cast<int>(K.Map.size()) == NodeMap->Size && NodeMap->Map != nullptr) {
      std::copy(K.Map.begin(), K.Map.end(), NodeMap->Map);
    } else if (NodeMap != nullptr) {
      for (int I = 0; I < Count; I++) {
        const int Index = E->InlSlot[static_cast<size_t>(I)];
        if (Index < NodeMap->Size)
          *(*NodeMap)[Index] = E->SelRes[static_cast<size_t>(I)].MapAff;
      }
    }
    if (RejCount != nullptr)
      for (int R = 0; R < karLAST; R++)
        RejCount[0][R] = static_cast<int>(K.Rej[R]);
    NC = static_cast<int>(K.Out.size());
    TCSum = static_cast<int>(K.TaskSum);
    if (NC == 0) {
      KNLClear(Out);
    } else {
      __IdleWrite(Out, K.Out.data(), static_cast<int>(K.Out.size()));
    }
    __Shapes.Stats.IdleSelPatched++;
  } else {
    // The whole walk; kept for the next job when every entry is a listed slot.
    K.Valid = false;
    K.Out.clear();
    K.OutSlot.clear();
    for (long &R : K.Rej)
      R = 0;
    K.TaskSum = 0;
    K.Contrib.assign(E->Slots.size(), __IdleEntry::Contribution{});
    K.Dirty.clear();
    K.Unstable.clear();
    K.MinAvail = KJOBCHECK_MAX_NEED;
    K.MapFill = -1;
    K.Map.clear();
    // Kept only along a kept idle list and while patches pay; a walk that keeps nothing
    // leaves the copies behind the records (read again after the next whole idle walk).
    bool Keepable = C.Keyed && E->Keep.Valid && E->SelKeepSkip == 0 && __Shapes.Patching;
    if (E->SelKeepSkip > 0)
      E->SelKeepSkip--;
    if (!Keepable)
      E->SelResValid = false;
    const __IdleSelCall CW{C.J, C.RQ, C.RsvRule, C.Wall, Keepable, C.Facts};
    if (!Keepable) {
      __IdleSelWalkPlain(E, CW, INL, Out, NodeMap, RejCount, &NC, &TCSum);
    } else {
      if (MapFill >= 0 && NodeMap != nullptr && NodeMap->Size > 0) {
        K.MapFill = MapFill;
        K.Map.assign(static_cast<size_t>(NodeMap->Size), static_cast<char>(MapFill));
      }
      bool InOrder = true;
      int LastIndex = -1;
      knode_t *N = nullptr;
      const knalloc_old_t *A = INL->Array;
      int I = 0;
      for (; A != nullptr && I < INL->Size && (N = A[I].N) != nullptr; I++) {
        __IdleSelPrefetch(E, CW, A, I, INL->Size);
        int Index = -1;
        const __IdleSelNow Now = __IdleSelEntry(E, CW, I, N, A[I].TC, &Index);
        const bool Listed = I < static_cast<int>(E->InlSlot.size()) &&
                            E->InlSlot[static_cast<size_t>(I)] == Index && Index >= 0;
        Keepable = Keepable && Listed && Index > LastIndex;
        if (Keepable) {
          // Slots come in order: the entry goes at the end.
          __IdleEntry::Contribution &Ct = K.Contrib[static_cast<size_t>(Index)];
          Ct.In = true;
          Ct.Tasks = Now.Tasks;
          Ct.Rej = Now.Rej;
          if (Now.Tasks > 0) {
            K.OutSlot.push_back(Index);
            K.Out.push_back(knalloc_old_t{N, Now.Tasks});
            K.TaskSum += Now.Tasks;
          } else if (Now.Rej >= 0 && Now.Rej < karLAST) {
            K.Rej[static_cast<int>(Now.Rej)]++;
          }
          if (!__IdleSelSteady(E->SelRes[static_cast<size_t>(I)], &K.MinAvail))
            K.Unstable.push_back(Index);
        }
        if (NodeMap != nullptr && Index >= 0 && Index < NodeMap->Size) {
          *(*NodeMap)[Index] = Now.Aff;
          if (!K.Map.empty())
            K.Map[static_cast<size_t>(Index)] = Now.Aff;
        }
        if (Now.Tasks <= 0) {
          if (RejCount != nullptr && Now.Rej >= 0 && Now.Rej < karLAST)
            RejCount[0][static_cast<int>(Now.Rej)]++;
          continue;
        }
        if (!KNLSetValInPlace(Out, NC, N, Now.Tasks)) {
          KNLSetNodeAtIndex(Out, NC, N);
          KNLSetTCAtIndex(Out, NC, Now.Tasks);
        }
        InOrder = InOrder && Index > LastIndex;
        LastIndex = Index;
        NC++;
        TCSum += Now.Tasks;
      }
      if (NC == 0) {
        KNLClear(Out);
      } else {
        if (!InOrder)
          std::sort(Out->Array, Out->Array + NC,
                    [](const knalloc_old_t &A, const knalloc_old_t &B) {
                      return A.N->Index < B.N->Index;
                    });
        KNLTerminateAtIndex(Out, NC);
      }
      K.Valid = Keepable && InOrder && I == static_cast<int>(E->InlSlot.size()) &&
                static_cast<long>(TCSum) == K.TaskSum;
    }
  }
  if (TaskCount != nullptr)
    *TaskCount = TCSum;
  if (NodeCount != nullptr)
    *NodeCount = NC;
  if (RC != nullptr)
    *RC = (TCSum < RQ->TaskCount || (RQ->NodeCount > 0 && NC < RQ->NodeCount)) ? FAILURE
                                                                                : SUCCESS;
  return true;
}

void KReqFNLShapeIdleClear()
{
  __Shapes.LastIdle = nullptr;
}
