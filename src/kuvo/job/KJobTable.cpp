// The job tables and the validity test (include/KJobTable.h).
//
// A job-table walk (job_iter with KJobIterInit/KJobTableIterate) is the one way to act on
// every job: a job removed during the walk, the next one included, moves the walk on
// (KJobTableErase, reached from core's KJobDir.cpp), so the walk never touches a freed entry;
// a job the walk handed back may be gone after a call that can cancel it (test it with
// KJobPtrIsValid). Where jobs are gathered first and acted on after, the list holds names and
// each job is found again (KJobTableFind) before it is touched. A walk steps along a
// per-thread array of the entries in the table's order, made at a walk's start when the table
// changed, erased entries' slots emptied; a step after any other change follows the table's
// chain. KJobTablePeek reads the walk's own order a few places ahead for cache hints only
// (null when the order is out of date). Every erasure from the live table tells its listeners
// (KJobTableOnLeave).
#include "KJobTable.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KJobDir.h"
#include "KJobLife.h"
#include "KLog.h"
#include "KMessages.h"
#include "kuvo-job.h"

JobTable KJobHT;
JobTable KCJobHT;
JobTable KJobDRMJIDHT;

// Records made by KJobCreate and not yet destroyed, by address. Validity is decided here
// first, so a destroyed record is never read. An open-addressed table of addresses (linear
// probing, at most half full, removal by shifting the run back): a lookup is mostly one probe
// into one array, where a node-based set costs a bucket and a node.
namespace {
class __KnownSet {
 public:
  bool Has(const kjob_t *J) const
  {
    if (Slots.empty())
      return false;
    for (size_t I = Home(J);; I = (I + 1) & Mask) {
      if (Slots[I] == J)
        return true;
      if (Slots[I] == nullptr)
        return false;
    }
  }
  // Asks for the line Has(J) reads first. Reads nothing: J may be any address.
  void Prefetch(const kjob_t *J) const
  {
    if (!Slots.empty())
      __builtin_prefetch(&Slots[Home(J)]);
  }
  void Insert(const kjob_t *J)
  {
    if ((Count + 1) * 2 > Slots.size())
      Grow();
    size_t I = Home(J);
    for (; Slots[I] != nullptr; I = (I + 1) & Mask)
      if (Slots[I] == J)
        return;
    Slots[I] = J;
    Count++;
  }
  void Erase(const kjob_t *J)
  {
    if (Slots.empty())
      return;
    size_t I = Home(J);
    for (; Slots[I] != J; I = (I + 1) & Mask)
      if (Slots[I] == nullptr)
        return;
    // Shift back every later entry of the run that may sit in the hole.
    size_t Hole = I;
    for (size_t N = (Hole + 1) & Mask; Slots[N] != nullptr; N = (N + 1) & Mask) {
      const size_t H = Home(Slots[N]);
      // N's entry may move to Hole when its home does not lie in (Hole, N] (cyclically).
      const bool Stays = (Hole <= N) ? (Hole < H && H <= N) : (Hole < H || H <= N);
      if (!Stays) {
        Slots[Hole] = Slots[N];
        Hole = N;
      }
    }
    Slots[Hole] = nullptr;
    Count--;
    // Mostly empty after a large removal: a smaller array, at most a quarter full again, so
    // that the memory of a queue that is gone goes back.
    if (Slots.size() > __MinSlots && Count * 8 < Slots.size()) {
      size_t Size = __MinSlots;
      while (Size < Count * 4)
        Size *= 2;
      Resize(Size);
    }
  }
  size_t Slotted() const { return Slots.size(); }

 private:
  size_t Home(const kjob_t *J) const
  {
    const uint64_t V = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(J));
    return static_cast<size_t>((V * 0x9e3779b97f4a7c15ULL) >> Shift);
  }
  static constexpr size_t __MinSlots = 1024;
  void Grow() { Resize(Slots.empty() ? __MinSlots : Slots.size() * 2); }
  // A new array of Size slots (a power of two) holding the same records.
  void Resize(size_t Size)
  {
    std::vector<const kjob_t *> Old;
    Old.swap(Slots);
    Slots.assign(Size, nullptr);
    Mask = Size - 1;
    Shift = 64 - static_cast<unsigned>(std::countr_zero(Size));
    Count = 0;
    for (const kjob_t *J : Old)
      if (J != nullptr)
        Insert(J);
  }
  std::vector<const kjob_t *> Slots;
  size_t Mask = 0;
  unsigned Shift = 64;
  size_t Count = 0;
};
} // namespace
static __KnownSet __Known;

// Entries erased from any job table (KJobTableErase, the clears): the walks' place memo
// (__IterPlace) stands only while none was.
static std::atomic<unsigned long> __Erasures{0};

// Changes of the live (0) and the completed (1) table that a walk's order (below) cannot
// follow: insertions and erasures, each counted here. Atomic: every thread keeps its own order.
static std::atomic<unsigned long> __Changes[2] = {};

static int __TableIndex(const JobTable &T)
{
  return (&T == &KJobHT) ? 0 : (&T == &KCJobHT) ? 1 : -1;
}

// A change of T that no order can follow.
static void __OrderDrop(const JobTable &T)
{
  const int TI = __TableIndex(T);
  if (TI >= 0)
    __Changes[TI].fetch_add(1, std::memory_order_relaxed);
}

// Erasures from the live table, and who is told of each (plain storage: nothing to destroy
// at exit, when the guard below still erases entries).
static unsigned long __Leaves = 0;
// Listeners of erasures; a fixed array, so that the exit-time clean-up never reads freed
// storage. Only the server's own units register, once each.
static kjobleavefn_t __LeaveFns[16] = {};
static int __LeaveFnCount = 0;

// Destroys every filed job when the process ends (defined after the tables and the set of
// known records, so it runs while they still exist): leak checkers see nothing lost.
static void __DestroyAll(JobTable &T)
{
  while (!T.empty()) {
    const size_t Before = T.size();
    kjob_t *J = T.begin()->second;
    KJobDestroy(&J); // erases its own entry
    if (T.size() == Before) {
      __Erasures.fetch_add(1, std::memory_order_relaxed);
      __OrderDrop(T);
      T.erase(T.begin()); // filed under another key: the record is gone, drop the entry
    }
  }
}

// Entries of the live table filed (KJobTableInsert) with a record KJobCreate made, told by
// address so nothing is read through it. While the table holds no other entry (its size is
// this count), every live entry holds a made and undestroyed record (KJobForget erases a
// record's entries before it goes), so a walk of the live table tests its entries' validity
// by their names alone; a record made otherwise, which may be freed while filed, or an entry
// put into the table by other means makes every test look the address up again. Atomic:
// walks on other threads read it.
static std::atomic<size_t> __LiveKnown{0};
static bool __LiveAllKnown()
{
  return KJobHT.size() == __LiveKnown.load(std::memory_order_relaxed);
}

static struct __kjobtablesguard_t {
  ~__kjobtablesguard_t()
  {
    // The tear-down below destroys records in any order: every test looks them up from here.
    __LiveKnown.store(static_cast<size_t>(-1), std::memory_order_relaxed);
    __LeaveFnCount = 0; // the listeners' own data may be gone by now
    KJobDRMJIDHT.clear();
    __DestroyAll(KJobHT);
    __DestroyAll(KCJobHT);
  }
} __JobTablesGuard;

size_t KJobKnownSlots()
{
  return __Known.Slotted();
}

void KJobTrack(const kjob_t *J)
{
  if (J != nullptr)
    __Known.Insert(J);
}

void KJobForget(const kjob_t *J)
{
  if (J != nullptr && J->LiveFiled > 0) {
    // Filed under a name the record no longer carries: the entry goes with the record.
    for (auto It = KJobHT.begin(); It != KJobHT.end();) {
      auto Next = std::next(It);
      if (It->second == J) {
        KLOG(3, fSTRUCT, klTRACE1, "job record %p destroyed while filed as '%s'\n",
             static_cast<const void *>(J), It->first.c_str());
        KJobTableErase(KJobHT, It);
      }
      It = Next;
    }
  }
  __Known.Erase(J);
}

kbool_t KJobIsFiledLive(const kjob_t *J)
{
  return (J != nullptr && J->LiveFiled > 0) ? TRUE : FALSE;
}

// Printable as isprint finds it in the C locale the server runs in, without the library call:
// every walk asks it of every job.
static inline bool __NameStartIsPrintable(const kjob_t *J)
{
  const unsigned char C = static_cast<unsigned char>(J->Name[0]);
  return C >= ' ' && C <= '~';
}

// A live entry's record is valid when its name begins with a printable character; one not made
// by KJobCreate never is.
static inline bool __LiveEntryValid(const kjob_t *J)
{
  if (J == nullptr)
    return false;
  if (!__LiveAllKnown() && !__Known.Has(J))
    return false;
  return __NameStartIsPrintable(J);
}

kbool_t KJobLiveEntryIsValid(const kjob_t *J)
{
  if (J == nullptr || J->LiveFiled == 0)
    return FALSE;
  return __LiveEntryValid(J) ? TRUE : FALSE;
}

unsigned long KJobTableLeaves()
{
  return __Leaves;
}

void KJobTableOnLeave(kjobleavefn_t Fn)
{
  if (Fn == nullptr)
    return;
  for (int I = 0; I < __LeaveFnCount; I++)
    if (__LeaveFns[I] == Fn)
      return;
  // A listener left out would leave its caches holding erased records: no silent drop.
  if (__LeaveFnCount >= static_cast<int>(sizeof(__LeaveFns) / sizeof(__LeaveFns[0]))) {
    std::fputs("job table: too many erasure listeners\n", stderr);
    std::abort();
  }
  __LeaveFns[__LeaveFnCount++] = Fn;
}

kbool_t KJobPtrIsValid(const kjob_t *J)
{
  if (J == nullptr || J == reinterpret_cast<const kjob_t *>(1))
    return FALSE;
  if (!__Known.Has(J))
    return FALSE;
  return __NameStartIsPrintable(J) ? TRUE : FALSE;
}

void KJobPtrIsValidPrefetch(const kjob_t *J)
{
  __Known.Prefetch(J);
}

void KJobPrefetchOwned(const kjob_t *J)
{
  if (J->IFlags.BM != nullptr)
    __builtin_prefetch(J->IFlags.BM);
  if (J->Flags.BM != nullptr)
    __builtin_prefetch(J->Flags.BM);
  if (J->Req[0] != nullptr)
    __builtin_prefetch(J->Req[0]);
  if (J->TSets != nullptr)
    __builtin_prefetch(J->TSets);
}

int KJobTableSize()
{
  return static_cast<int>(KJobHT.size());
}

int KCJobTableSize()
{
  return static_cast<int>(KCJobHT.size());
}

// -- iteration: Pos is the table entry (value_type) to hand back next

// The place in its table of the entry a walk was last left at, so that a step on the table's
// chain starts from there instead of looking the entry up by its name again (a hash of the
// name and a bucket search). The place stands for that entry while the table was neither
// rehashed nor grown or shrunk and no entry was erased since: its iterator is then still valid
// and is the one a look-up would give. Per thread, as the walks are.
namespace {
struct __IterPlace {
  const JobTable *T = nullptr; // null: none kept
  const void *For = nullptr;   // the entry (value_type) It is the place of
  size_t Buckets = 0;          // T's bucket count and size when It was kept
  size_t Size = 0;
  unsigned long Erasures = 0;  // __Erasures then
  JobTable::iterator It;
};
thread_local __IterPlace __Place;
bool __PlaceMemo = true;

// The entries of a table in the table's own order, so that a walk steps along one array
// instead of following the chain of the table's nodes (a dependent load per job, each one
// far from the last). Made at the start of a walk when the table changed since; an erasure
// through KJobTableErase only empties the entry's slot, which leaves the order of the rest
// as the table has it. The order stands while the table's bucket count, size and count of
// changes are those it was made for; a step of a walk whose table changed otherwise (an
// insertion during the walk) takes the table's chain from its entry instead, as it did
// before any order was kept. Per thread, as the walks are.
// The slots of an order. Plain storage, freed by the thread's guard below: the order stays
// readable after its thread's end has begun (the tables' own guard erases entries at exit,
// after the thread's objects are gone).
struct __EntryArray {
  JobTable::value_type **P = nullptr; // owned; freed by __WalkOrderGuard
  size_t N = 0;
  size_t Cap = 0;
  size_t size() const { return N; }
  JobTable::value_type *&operator[](size_t I) { return P[I]; }
  JobTable::value_type *operator[](size_t I) const { return P[I]; }
};

struct __WalkOrder {
  __EntryArray E; // null: erased since the order was made
  size_t Buckets = 0;                    // the table's bucket count and size it stands for
  size_t Size = 0;
  unsigned long Changes = 0;  // __Changes of the table then
  size_t Empty = 0;           // emptied slots
  bool Made = false;
  const job_iter *W = nullptr; // the walk that moved last, and the slot it was put on
  size_t Slot = 0;
};
thread_local __WalkOrder __Orders[2];

// Frees the thread's orders as the thread ends; from then on no order is made (walks follow
// the tables' chains).
struct __WalkOrderGuard {
  bool Closed = false;
  ~__WalkOrderGuard()
  {
    for (__WalkOrder &O : __Orders) {
      std::free(O.E.P);
      O.E = __EntryArray{};
      O.Made = false;
    }
    Closed = true;
  }
};
thread_local __WalkOrderGuard __OrdersGuard;

// Where the other open walks of this thread stand in their table's order (hints, checked
// against the order before use), kept as another walk moves: a few walks are open at once,
// nested in one another.
struct __WalkSlot {
  const job_iter *W = nullptr;
  size_t Slot = 0;
};
constexpr int __KWalkSlots = 8;
thread_local __WalkSlot __Slots[__KWalkSlots];
thread_local int __SlotNext = 0;
} // namespace

static bool __OrderStands(const JobTable &T, int TI)
{
  const __WalkOrder &O = __Orders[TI];
  return O.Made && O.Buckets == T.bucket_count() && O.Size == T.size() &&
         O.Changes == __Changes[TI].load(std::memory_order_relaxed);
}

// T's order, made again when it no longer stands or is mostly empty slots; null when none
// can be made (no memory, or the thread is ending).
static __WalkOrder *__OrderOf(JobTable &T, int TI)
{
  __WalkOrder &O = __Orders[TI];
  if (__OrderStands(T, TI) && O.Empty <= O.Size + 64)
    return &O;
  O.Made = false;
  if (__OrdersGuard.Closed)
    return nullptr;
  // An order grown for a queue since purged gives its room back: the thread keeps it for good.
  const bool Oversized = O.E.Cap > 4 * std::max<size_t>(T.size(), 1024);
  if (O.E.Cap < T.size() || Oversized) {
    const size_t Cap = std::max<size_t>(T.size() + T.size() / 2, 64);
    auto *P = static_cast<JobTable::value_type **>(
        std::realloc(O.E.P, Cap * sizeof(JobTable::value_type *)));
    if (P == nullptr)
      return nullptr;
    O.E.P = P;
    O.E.Cap = Cap;
  }
  O.E.N = 0;
  for (auto &E : T)
    O.E.P[O.E.N++] = &E;
  O.Buckets = T.bucket_count();
  O.Size = T.size();
  O.Changes = __Changes[TI].load(std::memory_order_relaxed);
  O.Empty = 0;
  O.Made = true;
  return &O;
}

static void __SlotKeep(const job_iter *W, size_t Slot)
{
  for (__WalkSlot &S : __Slots) {
    if (S.W == W) {
      S.Slot = Slot;
      return;
    }
  }
  __Slots[__SlotNext] = __WalkSlot{W, Slot};
  __SlotNext = (__SlotNext + 1) % __KWalkSlots;
}

// The slot of entry E in O, searched first near Hint, then everywhere; O.E.size() when
// absent.
static size_t __SlotFind(const __WalkOrder &O, const void *E, size_t Hint)
{
  const size_t N = O.E.size();
  for (size_t D = 0; D < 8; D++) {
    if (Hint + D < N && O.E[Hint + D] == E)
      return Hint + D;
    if (D > 0 && D <= Hint && Hint - D < N && O.E[Hint - D] == E)
      return Hint - D;
  }
  for (size_t I = 0; I < N; I++)
    if (O.E[I] == E)
      return I;
  return N;
}

// Makes W the walk that moves in O, the last one's slot kept for its return.
static size_t __WalkTurn(__WalkOrder &O, const job_iter *W)
{
  if (O.W == W)
    return O.Slot;
  if (O.W != nullptr)
    __SlotKeep(O.W, O.Slot);
  O.W = W;
  for (const __WalkSlot &S : __Slots)
    if (S.W == W)
      return S.Slot;
  return 0;
}

// The slot of entry E for walk W, which becomes the walk that moves: where W was left when
// that still holds E (a walk moved on past an erased entry stands just after it), else
// searched.
static size_t __SlotOf(__WalkOrder &O, const job_iter *W, const void *E)
{
  const size_t Hint = __WalkTurn(O, W);
  if (Hint < O.E.size() && O.E[Hint] == E)
    return Hint;
  return __SlotFind(O, E, Hint);
}

// The order loses entry E (about to be erased from T): its slot is emptied when the order
// stands, and the order stands for the table without it. Every other thread's order stops
// standing.
static void __OrderErase(JobTable &T, const JobTable::value_type *E)
{
  const int TI = __TableIndex(T);
  if (TI < 0)
    return;
  const bool Stood = __OrderStands(T, TI);
  const unsigned long Now = __Changes[TI].fetch_add(1, std::memory_order_relaxed) + 1;
  if (!Stood)
    return;
  __WalkOrder &O = __Orders[TI];
  const size_t S = __SlotFind(O, E, O.Slot);
  if (S >= O.E.size()) {
    O.Made = false;
    return;
  }
  O.E[S] = nullptr;
  O.Empty++;
  O.Size--;
  O.Changes = Now;
}

void KJobTableWalkPlaceMemo(bool On)
{
  __PlaceMemo = On;
  __Place.T = nullptr;
  __Orders[0].Made = __Orders[1].Made = false;
}

static void __IterKeep(JobTable &T, JobTable::iterator It)
{
  if (It == T.end()) {
    __Place.T = nullptr;
    return;
  }
  __Place.T = &T;
  __Place.For = &*It;
  __Place.Buckets = T.bucket_count();
  __Place.Size = T.size();
  __Place.Erasures = __Erasures.load(std::memory_order_relaxed);
  __Place.It = It;
}

// The place of entry E of T: the kept one when it still stands for E, else found by name.
static JobTable::iterator __IterFind(JobTable &T, const JobTable::value_type *E)
{
  if (__PlaceMemo && __Place.T == &T && __Place.For == E && __Place.Buckets == T.bucket_count() &&
      __Place.Size == T.size() &&
      __Place.Erasures == __Erasures.load(std::memory_order_relaxed))
    return __Place.It;
  return T.find(E->first);
}

static void __IterFirst(JobTable &T, job_iter *Iter)
{
  if (Iter == nullptr)
    return;
  Iter->Pos = T.empty() ? nullptr : static_cast<void *>(&*T.begin());
  if (T.empty())
    return;
  __IterKeep(T, T.begin());
  const int TI = __TableIndex(T);
  if (TI < 0 || !__PlaceMemo)
    return;
  __WalkOrder *O = __OrderOf(T, TI);
  if (O == nullptr)
    return;
  __WalkTurn(*O, Iter);
  O->Slot = __SlotFind(*O, Iter->Pos, 0);
}

// The entry after It whose job is valid; null at the end. Keep: its place is kept for the
// walk's next step.
static void *__NextValid(JobTable &T, JobTable::iterator It, bool Keep = false)
{
  if (It != T.end())
    ++It;
  const bool Live = &T == &KJobHT;
  while (It != T.end() &&
         !(Live ? __LiveEntryValid(It->second) : KJobPtrIsValid(It->second) == TRUE))
    ++It;
  if (Keep)
    __IterKeep(T, It);
  return (It == T.end()) ? nullptr : static_cast<void *>(&*It);
}

void KJobTableErase(JobTable &T, JobTable::iterator It)
{
  if (It == T.end())
    return;
  kjob_t *J = It->second;
  const bool Live = &T == &KJobHT && J != nullptr;
  if (Live) {
    if (__Known.Has(J))
      __LiveKnown.fetch_sub(1, std::memory_order_relaxed);
    __Leaves++;
    for (int I = 0; I < __LeaveFnCount; I++)
      __LeaveFns[I](It->first.c_str(), J);
  }
  KJobIterEntryErased(&*It, __NextValid(T, It));
  __Erasures.fetch_add(1, std::memory_order_relaxed);
  __OrderErase(T, &*It);
  T.erase(It);
  if (Live && J->LiveFiled > 0)
    J->LiveFiled--;
}

// How far ahead of a walk's step its entries are fetched.
static constexpr size_t __OrderAhead = 8;

// One step along T's order from slot S (the walk's entry): the next slot whose entry holds a
// valid job.
static void *__OrderStep(__WalkOrder &O, size_t S, bool Live)
{
  const size_t N = O.E.size();
  size_t I = S + 1;
  for (; I < N; I++) {
    const JobTable::value_type *E = O.E[I];
    if (E != nullptr &&
        (Live ? __LiveEntryValid(E->second) : KJobPtrIsValid(E->second) == TRUE))
      break;
  }
  O.Slot = I;
  if (I >= N)
    return nullptr;
  // Meanwhile the entry __OrderAhead places on is fetched, and for the one half as far (its
  // entry fetched so a few steps ago) what its validity test reads: many walks do little per
  // job, and a step or two is less than a miss takes.
  if (I + __OrderAhead < N && O.E[I + __OrderAhead] != nullptr)
    __builtin_prefetch(O.E[I + __OrderAhead]);
  if (I + __OrderAhead / 2 < N && O.E[I + __OrderAhead / 2] != nullptr) {
    const kjob_t *J = O.E[I + __OrderAhead / 2]->second;
    if (!Live || !__LiveAllKnown())
      __Known.Prefetch(J);
    __builtin_prefetch(J->Name);
    // Nearly every walk reads the job's states and its flag sets next.
    __builtin_prefetch(&J->State);
    __builtin_prefetch(&J->Flags);
    __builtin_prefetch(&J->IFlags);
  }
  // The bits of the flag sets of the job a step ahead, whose record was asked for above a
  // few steps ago: read only from a record still filed in the live table while every filed
  // record is one made and not destroyed (a walk's emptied slots are null).
  if (Live && __LiveAllKnown() && I + 1 < N && O.E[I + 1] != nullptr) {
    const kjob_t *J = O.E[I + 1]->second;
    if (J->Flags.BM != nullptr)
      __builtin_prefetch(J->Flags.BM);
    if (J->IFlags.BM != nullptr)
      __builtin_prefetch(J->IFlags.BM);
  }
  return O.E[I];
}

static int __Iterate(JobTable &T, job_iter *Iter, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (JP == nullptr || Iter == nullptr || T.empty() || Iter->Pos == nullptr)
    return FAILURE;

  auto *E = static_cast<JobTable::value_type *>(Iter->Pos);
  *JP = E->second;

  const int TI = __TableIndex(T);
  if (TI >= 0 && __PlaceMemo && __OrderStands(T, TI)) {
    __WalkOrder &O = __Orders[TI];
    const size_t S = __SlotOf(O, Iter, E);
    if (S < O.E.size()) {
      Iter->Pos = __OrderStep(O, S, &T == &KJobHT);
      return SUCCESS;
    }
  }

  // The entry's place in the chain (kept by the last step, else one probe); then on to the
  // next valid job.
  Iter->Pos = __NextValid(T, __IterFind(T, E), true);
  return SUCCESS;
}

int KJobIterInit(job_iter *Iter)
{
  __IterFirst(KJobHT, Iter);
  return SUCCESS;
}

int KCJobIterInit(job_iter *Iter)
{
  __IterFirst(KCJobHT, Iter);
  return SUCCESS;
}

int KJobTableIterate(job_iter *Iter, kjob_t **JP)
{
  return __Iterate(KJobHT, Iter, JP);
}

int KCJobTableIterate(job_iter *Iter, kjob_t **JP)
{
  return __Iterate(KCJobHT, Iter, JP);
}

kjob_t *KJobTablePeek(const job_iter *Iter, size_t Dist)
{
  if (Iter == nullptr || Iter->Pos == nullptr || !__PlaceMemo || !__OrderStands(KJobHT, 0))
    return nullptr;
  const __WalkOrder &O = __Orders[0];
  // The walk moved last and its next entry sits on the order's slot.
  if (O.W != Iter || O.Slot >= O.E.size() || O.E[O.Slot] != Iter->Pos)
    return nullptr;
  if (Dist >= O.E.size() - O.Slot)
    return nullptr;
  const JobTable::value_type *E = O.E[O.Slot + Dist];
  return (E != nullptr) ? E->second : nullptr;
}

// -- find, insert, remove

// The hashes of the latest names filed (a ring of KJOB_FILING_LOG), and the count of names
// filed; the log holds filings __FiledFrom to __Filings - 1.
static std::vector<uint64_t> __FiledLog;
static uint64_t __Filings = 0, __FiledFrom = 0;

static void __Filed(const char *Name)
{
  if (__FiledLog.empty())
    __FiledLog.resize(KJOB_FILING_LOG);
  __FiledLog[__Filings % KJOB_FILING_LOG] = std::hash<std::string_view>{}(Name);
  __Filings++;
  if (__Filings - __FiledFrom > KJOB_FILING_LOG)
    __FiledFrom = __Filings - KJOB_FILING_LOG;
}

uint64_t KJobTableFilings()
{
  return __Filings;
}

bool KJobTableFiledSince(uint64_t Since, std::vector<uint64_t> &Out)
{
  if (Since < __FiledFrom || Since > __Filings)
    return false;
  for (uint64_t I = Since; I < __Filings; I++)
    Out.push_back(__FiledLog[I % KJOB_FILING_LOG]);
  return true;
}

// Rehashes T for its entries when its buckets are far more than it needs (KJobTablesShrink).
static bool __Shrink(JobTable &T)
{
  const size_t Buckets = T.bucket_count();
  if (Buckets < KJOB_TABLE_SHRINK_MIN || Buckets <= 4 * T.size())
    return false;
  T.rehash(0);
  if (T.bucket_count() >= Buckets)
    return false;
  // The walks' orders and kept places stand for the old bucket count: none stands now.
  __OrderDrop(T);
  __Place.T = nullptr;
  return true;
}

int KJobTablesShrink()
{
  return static_cast<int>(__Shrink(KJobHT)) + static_cast<int>(__Shrink(KCJobHT)) +
         static_cast<int>(__Shrink(KJobDRMJIDHT));
}

static int __Find(const JobTable &T, const char *Name, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  auto It = T.find(Name);
  if (It == T.end())
    return FAILURE;
  if (JP != nullptr)
    *JP = It->second;
  return SUCCESS;
}

static int __Remove(JobTable &T, const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  auto It = T.find(Name);
  if (It == T.end())
    return FAILURE;
  KJobTableErase(T, It);
  return SUCCESS;
}

int KJobTableFind(const char *Name, kjob_t **JP)
{
  return __Find(KJobHT, Name, JP);
}

int KCJobTableFind(const char *Name, kjob_t **JP)
{
  return __Find(KCJobHT, Name, JP);
}

int KJobTableInsert(const char *Name, kjob_t *J)
{
  if (Name == nullptr || Name[0] == '\0' || J == nullptr)
    return FAILURE;
  auto R = KJobHT.emplace(Name, J);
  if (R.second) {
    __Filed(Name);
    if (__Known.Has(J))
      __LiveKnown.fetch_add(1, std::memory_order_relaxed);
    J->LiveFiled++;
    __OrderDrop(KJobHT);
  }
  if (R.first->second != J) {
    // Both lines are written whenever the core facility is on, whatever the threshold.
    if (KLogFacilityIsOn(fCORE))
      StandardLog(klWARNING, __FILE_NAME__, __func__, __LINE__, 0,
                  "Job '%s' matched existing job in hashtable. Insertion caused a leak.\n",
                  Name);
    return FAILURE;
  }
  if (R.second)
    return SUCCESS;
  if (KLogFacilityIsOn(fCORE))
    StandardLog(klWARNING, __FILE_NAME__, __func__, __LINE__, 0,
                "Job '%s' was NOT successfully inserted into hashtable.\n", Name);
  return FAILURE;
}

int KCJobTableInsert(const char *Name, kjob_t *J)
{
  if (Name == nullptr || Name[0] == '\0' || J == nullptr)
    return FAILURE;
  auto R = KCJobHT.emplace(Name, J);
  if (R.second)
    __OrderDrop(KCJobHT);
  // A different record under the name stays; this job was not filed.
  return (R.first->second == J) ? SUCCESS : FAILURE;
}

int KJobTableRemove(const char *Name)
{
  return __Remove(KJobHT, Name);
}

int KCJobTableRemove(const char *Name)
{
  return __Remove(KCJobHT, Name);
}

int KJobDRMJIDTableInsert(const char *ID, kjob_t *J)
{
  if (ID == nullptr || ID[0] == '\0' || J == nullptr)
    return FAILURE;
  if (!KJobDRMJIDHT.emplace(ID, J).second)
    return FAILURE;
  __Filed(ID);
  return SUCCESS;
}

int KJobDRMJIDTableFind(const char *ID, kjob_t **JP)
{
  return __Find(KJobDRMJIDHT, ID, JP);
}

int KJobDRMJIDTableRemove(const char *ID)
{
  return __Remove(KJobDRMJIDHT, ID);
}

// -- whole tables

int KJobFreeTable()
{
  while (!KJobHT.empty()) {
    const size_t Before = KJobHT.size();
    kjob_t *J = KJobHT.begin()->second;
    const kjob_t *Was = J;
    KJobRemove(&J);
    if (KJobHT.size() == Before) {
      // The record's name is no longer its key (a copy gave it another job's name): it was
      // freed but its entry stayed. Drop the entry by identity so the walk frees the rest.
      for (auto It = KJobHT.begin(); It != KJobHT.end(); ++It) {
        if (It->second == Was) {
          KJobTableErase(KJobHT, It);
          break;
        }
      }
      if (KJobHT.size() == Before)
        break;
    }
  }
  // Entries left by a failed removal are erased one by one: their records are no longer filed.
  while (!KJobHT.empty())
    KJobTableErase(KJobHT, KJobHT.begin());
  return SUCCESS;
}

int KCJobFreeTable()
{
  while (!KCJobHT.empty()) {
    const size_t Before = KCJobHT.size();
    auto It = KCJobHT.begin();
    kjob_t *J = It->second;
    KJobTableErase(KCJobHT, It);
    KJobDestroy(&J);
    if (KCJobHT.size() == Before)
      break;
  }
  __Erasures.fetch_add(1, std::memory_order_relaxed);
  __OrderDrop(KCJobHT);
  KCJobHT.clear();
  return SUCCESS;
}

int KJobForceContainerErase(unsigned char DoCompleted, const kjob_t *J)
{
  JobTable &T = DoCompleted ? KCJobHT : KJobHT;
  for (auto It = T.begin(); It != T.end(); ++It) {
    if (It->second != J)
      continue;
    KLOGEVENT(KWM_ERASING_JOB, It->first.c_str());
    KJobTableErase(T, It);
    return SUCCESS;
  }
  // The name is read only from a record the tables know.
  KLOG(3, fSTRUCT, klTRACE1,
       "failed erasing job '%s' that was not found in job table with force delete\n",
       (KJobPtrIsValid(J) == TRUE) ? J->Name : "NULL");
  return FAILURE;
}

void KJobInventory()
{
  std::string Names;
  int Count = 0;
  for (const auto &E : KJobHT) {
    Names += E.first;
    Names += ",";
    Count++;
  }
  KLOG(3, fSTRUCT, klTRACE1, "KJobHT contains '%d' elements:  '%s'.\n", Count, Names.c_str());
}

void KJobTablesReset()
{
  // The names filed before are no longer told: a caller's count from before reads as lost.
  __FiledFrom = __Filings;
  KJobDRMJIDHT.clear();
  KJobFreeTable();
  KCJobFreeTable();
  KJobDRMJIDHT.clear();
}
