// The object cache: per object type an ordered map from name to the latest transition
// record, each under its own read/write lock, on which a waiting writer holds back new
// readers (KCache.h).
//
// A record written again takes its name's entry in place. Clock-bound job records are kept in
// a set beside the map, so a clock record (KCacheSetJobClock) visits only them, and every job
// record in a list in the queue display's order (kcache_t::JobOrder), so a display walks
// an array and finds its blocked and off-list idle jobs already in order. Setting the
// node clock stores one value (O(1) per pass): each node record keeps the clock count at its
// storing and shows the latest clock set after it, applied when a reader next takes the node
// lock (or after KCACHE_NODE_CLOCKS_KEPT, 64, passes without one). A node seen at the current
// clock whose modify time is the clock too (its state set at every poll) follows the node
// clock for both times, so it is not sent again each pass. Whether a name is a retired dynamic
// node (a record for it is then dropped) is asked under the retired map's lock, which the main
// thread holds while it changes the map (KNodeTable.cpp).
#include "KCache.h"
#include "KSysSignal.h"

#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "KJobDir.h"
#include "KJobTransQuery.h"
#include "KMongo.h"
#include "KNodeDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KOTransition.h"
#include "KRsvTransQuery.h"
#include "KStat.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KURecPool.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KVMTransQuery.h"
#include "kuvo-global.h"
#include "KVCDir.h"

std::atomic<kcache_t *> KCache{nullptr};

// Public operations on KCache in progress; the shutdown waits for none before destroying.
static std::atomic<int> __InFlight{0};

#define KCACHE_LOCK_SLICE_NS 50000000L // a lock request re-checks the shutdown flag this often

namespace {
// Counts one public operation on KCache for its whole duration.
struct __InFlightGuard {
  __InFlightGuard() { __InFlight++; }
  ~__InFlightGuard() { __InFlight--; }
  __InFlightGuard(const __InFlightGuard &) = delete;
  __InFlightGuard &operator=(const __InFlightGuard &) = delete;
};
} // namespace

// Read holds of the calling thread, one entry per lock it reads: a thread that already reads
// may read again without waiting, even while a writer waits. An entry leaves with its last
// hold, so the list is as long as the number of locks the thread reads at once and every
// read hold counted in a lock's Readers has its entry (a release finds what it gives back).
// A thread that ends with holds still noted gives them back as it ends (the table's
// destructor): a writer would otherwise wait for good for a reader that is gone. The lock of
// a noted hold is still there then, as a cache is destroyed only once its readers are out.
namespace {
struct __ReadHold {
  kcachelock_t *L = nullptr;
  int N = 0;
};
struct __HoldTable {
  std::vector<__ReadHold> Holds;
  __HoldTable() = default;
  __HoldTable(const __HoldTable &) = delete;
  __HoldTable &operator=(const __HoldTable &) = delete;
  ~__HoldTable()
  {
    for (const __ReadHold &H : Holds) {
      std::lock_guard<std::mutex> Guard(H.L->M);
      H.L->Readers -= H.N;
      H.L->CV.notify_all();
    }
  }
};
static thread_local __HoldTable __Holds;
} // namespace

static __ReadHold *__FindHold(const kcachelock_t *L)
{
  for (__ReadHold &H : __Holds.Holds)
    if (H.L == L)
      return &H;
  return nullptr;
}

// Notes a first read hold of L; false (nothing noted) without memory for the entry.
static bool __AddHold(kcachelock_t *L)
{
  try {
    __Holds.Holds.push_back(__ReadHold{L, 1});
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Gives back one read hold noted in H; the entry leaves with the last.
static void __DropHold(__ReadHold *H)
{
  if (--H->N > 0)
    return;
  *H = __Holds.Holds.back();
  __Holds.Holds.pop_back();
}

// Node clocks kept before the records are rewritten even without a reader.
#define KCACHE_NODE_CLOCKS_KEPT 64

// The records on the node clock show the clocks set since the last showing: each the latest
// of the clocks set after it was stored, unless its own time is later. The caller has the
// records to itself (the node write lock, or NodeLock's mutex with no holder).
static void __ShowNodeClocks(kcache_t *C)
{
  if (C->NodeClocks.empty())
    return;
  // Latest[I]: the latest of the clocks I and after.
  std::vector<long> &Latest = C->NodeClocks;
  for (size_t I = Latest.size() - 1; I-- > 0;)
    Latest[I] = std::max(Latest[I], Latest[I + 1]);
  for (auto &E : C->Nodes) {
    ktransnode_t *N = E.second;
    if (N->ClockFlags == 0)
      continue;
    // Stored after clock ClockGen: shows the clocks from ClockGen + 1 on.
    const size_t From = (N->ClockGen > C->NodeClockDone) ? N->ClockGen - C->NodeClockDone : 0;
    if (From >= Latest.size())
      continue;
    const long Now = Latest[From];
    if ((N->ClockFlags & ktransnode_t::ClockUpdate) && N->LastUpdateTime < Now)
      N->LastUpdateTime = Now;
    if ((N->ClockFlags & ktransnode_t::ClockModify) && N->LastModifyTime < Now)
      N->LastModifyTime = Now;
  }
  C->NodeClocks.clear();
  C->NodeClockDone = C->NodeClockGen;
}

// The name of the cache lock L of C, for messages.
static const char *__LockName(const kcache_t *C, const kcachelock_t *L)
{
  if (L == &C->NodeLock)
    return "node";
  if (L == &C->JobLock)
    return "job";
  if (L == &C->RsvLock)
    return "reservation";
  if (L == &C->TriggerLock)
    return "trigger";
  if (L == &C->VCLock)
    return "VC";
  return "VM";
}

// Takes L for reading or writing. With GiveUp, waits in slices and gives up (FAILURE) once
// shutdown has begun: the shutdown path holds every write lock for good.
//
// Fairness: readers that were waiting when the writer gave the lock back go in before any
// writer's next hold (Admitted counts them); readers that come after wait behind a waiting
// writer. So a reader waits for one hold of the writer's, not for a run of them, and a stream
// of new readers still cannot starve the writer. A write request of a thread that reads the
// lock could never be granted (its own hold keeps it out): it is refused at once, loudly. A
// read request of the thread that writes the lock is a re-entry of its own hold.
static int __Acquire(kcache_t *C, kcachelock_t *L, bool Reader, bool GiveUp = true)
{
  C->Waiters++;
  std::unique_lock<std::mutex> Guard(L->M);
  int RC = FAILURE;
  if (Reader) {
    __ReadHold *H = __FindHold(L);
    if (H != nullptr) {
      // Re-entry: this thread's own read hold keeps any writer out already.
      H->N++;
      L->Readers++;
      RC = SUCCESS;
    } else if (L->WriterTid != 0 && L->WriterTid == KUGetThreadID()) {
      // This thread writes: it has the records to itself and may read them too.
      if (!(GiveUp && KSysShuttingDown()) && __AddHold(L)) {
        L->Readers++;
        RC = SUCCESS;
      }
    } else {
      bool Waited = false;
      unsigned long Phase = 0; // write releases before this request began to wait
      for (;;) {
        if (GiveUp && KSysShuttingDown())
          break;
        // Waiting when the writer released: one of the readers let in before its next hold.
        const bool Let = Waited && L->Releases != Phase;
        if (L->WriterTid == 0 && (L->WritersWaiting == 0 || Let)) {
          // The first reader in shows the node clock: nobody else holds the lock, and the
          // clocks wait only while nobody reads.
          if (!__AddHold(L))
            break; // refused: a hold without its entry could not be given back
          if (L == &C->NodeLock && L->Readers == 0)
            __ShowNodeClocks(C);
          L->Readers++;
          RC = SUCCESS;
          break;
        }
        if (!Waited) {
          Waited = true;
          Phase = L->Releases;
          L->ReadersWaiting++;
        }
        L->CV.wait_for(Guard, std::chrono::nanoseconds(KCACHE_LOCK_SLICE_NS));
      }
      if (Waited) {
        L->ReadersWaiting--;
        if (L->Releases != Phase && --L->Admitted == 0)
          L->CV.notify_all(); // the writer waits for the last reader let in
      }
    }
  } else if (L->WriterTid != 0 && L->WriterTid == KUGetThreadID()) {
    // Re-entry: this thread writes already (a run of records under one hold). Once shutdown
    // has begun a write gives up here as it would anywhere (its record is released).
    if (!(GiveUp && KSysShuttingDown())) {
      L->WriterDepth++;
      RC = SUCCESS;
    }
  } else if (__FindHold(L) != nullptr) {
    KLOG(0, fSTRUCT, klERROR,
         "cache %s write lock refused: thread %d holds its read lock and would wait for itself\n",
         __LockName(C, L), KUGetThreadID());
  } else {
    L->WritersWaiting++;
    for (;;) {
      if (GiveUp && KSysShuttingDown())
        break;
      if (L->WriterTid == 0 && L->Readers == 0 && L->Admitted == 0) {
        L->WriterTid = KUGetThreadID();
        RC = SUCCESS;
        break;
      }
      L->CV.wait_for(Guard, std::chrono::nanoseconds(KCACHE_LOCK_SLICE_NS));
    }
    L->WritersWaiting--;
    if (RC == FAILURE)
      L->CV.notify_all(); // readers held back by this request may go on
  }
  Guard.unlock();
  C->Waiters--;
  return RC;
}

// Gives back a read hold of the calling thread, or its write hold. A release of a hold the
// thread does not have changes nothing: another thread's read hold stays counted. The
// outer write release lets in the readers waiting at that moment (see __Acquire).
static void __Release(kcachelock_t *L, bool Reader)
{
  std::lock_guard<std::mutex> Guard(L->M);
  if (Reader) {
    __ReadHold *H = __FindHold(L);
    if (H == nullptr)
      return;
    __DropHold(H);
    L->Readers--;
  } else {
    if (L->WriterTid != KUGetThreadID())
      return;
    if (L->WriterDepth > 0) {
      L->WriterDepth--; // the outer hold still keeps everyone else out
      return;
    }
    L->WriterTid = 0;
    L->Releases++;
    L->Admitted = L->ReadersWaiting;
  }
  L->CV.notify_all();
}

// TRUE when the calling thread took all six write locks with KCacheLockAll.
// Thread ids are never 0, so a free set needs no look at the caller's id (a system call).
static bool __HoldsAll(const kcache_t *C)
{
  const long Holder = C->AllLockedBy.load();
  return Holder != 0 && Holder == KUGetThreadID();
}

static int __Lock(kcachelock_t kcache_t::*Member, kbool_t Lock, kbool_t ReaderLock)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr)
    return FAILURE;
  if (Lock == FALSE) {
    // A release is always honoured: refusing it would leave the lock held for good.
    __Release(&(C->*Member), ReaderLock != FALSE);
    return SUCCESS;
  }
  if (KSysShuttingDown())
    return FAILURE;
  const int RC = __Acquire(C, &(C->*Member), ReaderLock != FALSE);
  // An outside writer may read the records too.
  if (RC == SUCCESS && ReaderLock == FALSE && Member == &kcache_t::NodeLock)
    __ShowNodeClocks(C);
  return RC;
}

// Replace rule: under the caller's write lock, release the record cached under Key, if any,
// and store O there.
template <typename T, typename FreeF>
static int __Replace(std::map<std::string, T *> &M, const std::string &Key, T *O, FreeF Free)
{
  // The entry is reused in place: a record copied again (most are) costs no new key.
  auto It = M.lower_bound(Key);
  if (It != M.end() && It->first == Key) {
    T *Old = It->second;
    It->second = O;
    Free(&Old);
    return SUCCESS;
  }
  M.emplace_hint(It, Key, O);
  return SUCCESS;
}

template <typename T, typename FreeF>
static void __ReleaseAll(std::map<std::string, T *> &M, FreeF Free)
{
  for (auto &E : M) {
    T *O = E.second;
    Free(&O);
  }
  M.clear();
}

static void __MongoDelete(const std::string &Name, KXMLOTypeEnum OType)
{
  if (Name.empty())
    return;
  try {
    kuvoMongoConnection.KMongoDeleteO(Name, OType);
  } catch (const std::exception &E) {
    KLOG(3, fSTRUCT, klTRACE1, "cannot delete document '%s': %s\n", Name.c_str(), E.what());
  }
}

static void __MongoUpsert(void *O, KXMLOTypeEnum OType)
{
  try {
    kuvoMongoConnection.KTransOToMongo(O, OType);
  } catch (const std::exception &E) {
    KLOG(3, fSTRUCT, klTRACE1, "cannot write document: %s\n", E.what());
  }
}

// Appends every record of M that passes Test to A, in key order, under the read lock L.
template <typename T, typename TestF>
static int __Read(kcachelock_t kcache_t::*L, std::map<std::string, T *> kcache_t::*Map,
                  karray_t *A, const karray_t *CL, TestF Test, const char *What)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr || A == nullptr)
    return FAILURE;
  if (__Acquire(C, &(C->*L), true) == FAILURE)
    return FAILURE;
  for (auto &E : C->*Map) {
    if (CL != nullptr && !Test(E.second, CL)) {
      if (What != nullptr)
        KLOG(7, fSTRUCT, klTRACE3, "%s %s does not meet constraints.\n", What, E.first.c_str());
      continue;
    }
    KUArrayListAppendPtr(A, E.second);
  }
  __Release(&(C->*L), true);
  return SUCCESS;
}

int KCacheInitialize(kcache_t **Cache)
{
  if (Cache == nullptr)
    return FAILURE;
  *Cache = nullptr;
  kcache_t *C = new (std::nothrow) kcache_t;
  if (C == nullptr)
    return FAILURE;

  *Cache = C;

  try {
    kuvoMongoConnection.Init(KSched.MongoServer, KSched.MongoReplicaSetName,
                             KSched.MongoSSLMode, KSched.MongoSSLCAFile);
  } catch (const std::exception &) {
    // Unset settings are passed as empty texts; only a configured server is worth a report.
    if (!KSched.MongoServer.empty())
      KLOGEVENT(KWM_MONGOSERVER_INITIALIZATION_FAILED, KSched.MongoServer,
                KSched.MongoReplicaSetName, KSched.MongoSSLMode, KSched.MongoSSLCAFile);
  }
  return SUCCESS;
}

int KCacheSysInitialize()
{
  KOTransitionEpochBump();
  kcache_t *C = nullptr;
  if (KCacheInitialize(&C) == FAILURE)
    return FAILURE;
  kcache_t *Expected = nullptr;
  if (!KCache.compare_exchange_strong(Expected, C)) {
    KCacheDestroy(C); // a cache exists already; keep it
    return FAILURE;
  }
  return SUCCESS;
}

int KCacheNodeLock(kbool_t Lock, kbool_t ReaderLock)
{
  return __Lock(&kcache_t::NodeLock, Lock, ReaderLock);
}

int KCacheJobLock(kbool_t Lock, kbool_t ReaderLock)
{
  return __Lock(&kcache_t::JobLock, Lock, ReaderLock);
}

int KCacheRsvLock(kbool_t Lock, kbool_t ReaderLock)
{
  return __Lock(&kcache_t::RsvLock, Lock, ReaderLock);
}

int KCacheTriggerLock(kbool_t Lock, kbool_t ReaderLock)
{
  return __Lock(&kcache_t::TriggerLock, Lock, ReaderLock);
}

int KCacheVCLock(kbool_t Lock, kbool_t ReaderLock)
{
  return __Lock(&kcache_t::VCLock, Lock, ReaderLock);
}

int KCacheVMLock(kbool_t Lock, kbool_t ReaderLock)
{
  return __Lock(&kcache_t::VMLock, Lock, ReaderLock);
}

int KCacheLockAll()
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr)
    return FAILURE;
  if (__HoldsAll(C))
    return SUCCESS;
  // Waits for the readers and the writer of the moment, whatever the shutdown flag says; a
  // lock this thread reads is refused, and the ones taken before it are given back.
  kcachelock_t *Locks[] = {&C->NodeLock, &C->JobLock, &C->RsvLock,
                           &C->TriggerLock, &C->VCLock, &C->VMLock};
  for (int I = 0; I < 6; I++) {
    if (__Acquire(C, Locks[I], false, false) == FAILURE) {
      while (I-- > 0)
        __Release(Locks[I], false);
      return FAILURE;
    }
  }
  C->AllLockedBy.store(KUGetThreadID());
  return SUCCESS;
}

int KCacheReadNodes(karray_t *NArray, const karray_t *ConstraintList)
{
  return __Read(&kcache_t::NodeLock, &kcache_t::Nodes, NArray, ConstraintList,
                KNodeDirTransitionFits, nullptr);
}

int KCacheReadJobs(karray_t *JArray, const karray_t *ConstraintList)
{
  return __Read(&kcache_t::JobLock, &kcache_t::Jobs, JArray, ConstraintList,
                KJobTransitionMatchesConstraints, "Job");
}

int KCacheReadRsvs(karray_t *RArray, const karray_t *ConstraintList)
{
  return __Read(&kcache_t::RsvLock, &kcache_t::Rsvs, RArray, ConstraintList,
                KRsvTransitionMatchesConstraints, "Reservation");
}

int KCacheReadTriggers(karray_t *TArray, const karray_t *ConstraintList)
{
  return __Read(&kcache_t::TriggerLock, &kcache_t::Triggers, TArray, ConstraintList,
                KTrigDirTransitionMatchesConstraints, "Trigger");
}

int KCacheReadVCs(karray_t *VCArray, const karray_t *ConstraintList)
{
  return __Read(&kcache_t::VCLock, &kcache_t::VCs, VCArray, ConstraintList,
                KVCDirTransitionMatchesConstraints, "VC");
}

int KCacheReadVMs(karray_t *VMArray, const karray_t *ConstraintList)
{
  return __Read(&kcache_t::VMLock, &kcache_t::VMs, VMArray, ConstraintList,
                KVMTransitionMatchesConstraints, "VM");
}

bool KCacheJobShownBefore(const ktransjob_t *A, const ktransjob_t *B)
{
  if (A->SubmitTime != B->SubmitTime)
    return A->SubmitTime < B->SubmitTime;
  const size_t LA = A->Name.size();
  const size_t LB = B->Name.size();
  if (LA != LB)
    return LA < LB;
  return memcmp(A->Name.data(), B->Name.data(), LA) < 0;
}

// Whether the record of slot E is shown before J: E's submission time, kept in the slot, and
// for one time the names (the slot's record is read).
static bool __SlotBefore(const kcacheshown_t &E, const ktransjob_t *J)
{
  if (E.SubmitTime != J->SubmitTime)
    return E.SubmitTime < J->SubmitTime;
  return KCacheJobShownBefore(E.J, J);
}

// The first slot of C->JobOrder whose record, or the first record after it when the slot is
// null, is not shown before J; the list's end when there is none. The records lie in order
// and a null slot counts as the record after it, so the test is monotone over the slots and a
// binary search finds the slot; a probe passes over the null slots it meets (few: the list
// is compacted once they are many). A slot found null starts a run of null slots that ends
// at a record not shown before J, so J may take it. Under the job lock.
static size_t __OrderLowerBound(const kcache_t *C, const ktransjob_t *J)
{
  const std::vector<kcacheshown_t> &O = C->JobOrder;
  size_t Lo = 0;
  size_t Hi = O.size();
  while (Lo < Hi) {
    const size_t Mid = Lo + (Hi - Lo) / 2;
    size_t At = Mid;
    while (At < Hi && O[At].J == nullptr)
      At++;
    // Past Hi lies a slot known not to be shown before J.
    if (At < Hi && __SlotBefore(O[At], J))
      Lo = At + 1;
    else
      Hi = Mid;
  }
  return Lo;
}

// The slot of the listed record J in C->JobOrder; the list's size when J is not listed.
static size_t __OrderFind(const kcache_t *C, const ktransjob_t *J)
{
  const std::vector<kcacheshown_t> &O = C->JobOrder;
  size_t At = __OrderLowerBound(C, J);
  while (At < O.size() && O[At].J == nullptr)
    At++;
  if (At < O.size() && O[At].J == J)
    return At;
  // Not at its place (its key fields changed while listed): looked for everywhere, as a slot
  // left to a released record would be read by the next display.
  for (At = 0; At < O.size(); At++)
    if (O[At].J == J)
      break;
  return At;
}

static_assert(kjsLAST <= 256, "a slot keeps a job state in one byte");

// Slot E made for the record J: what the display's walk reads of it.
static void __SlotOf(kcacheshown_t &E, ktransjob_t *J)
{
  E.J = J;
  E.SubmitTime = J->SubmitTime;
  E.State = static_cast<unsigned char>(J->State);
  unsigned char B = 0;
  if (!J->Dependencies.empty())
    B |= kcacheshown_t::HasDeps;
  if (!bmisclear(&J->Hold))
    B |= kcacheshown_t::Held;
  if (bmisset(&J->TFlags, ktransfArrayMasterJob))
    B |= kcacheshown_t::ArrayMaster;
  if (J->RsvStartTime > 0)
    B |= kcacheshown_t::RsvStart;
  if (!J->BlockReason.empty()) {
    B |= kcacheshown_t::BlockReason;
    if (J->BlockReason.find("State:") != std::string::npos)
      B |= kcacheshown_t::BlockReasonState;
  }
  E.Bits = B;
}

// Lists the stored record J in C->JobOrder at its place; under the job write lock.
static void __OrderAdd(kcache_t *C, ktransjob_t *J)
{
  std::vector<kcacheshown_t> &O = C->JobOrder;
  const size_t At = __OrderLowerBound(C, J);
  kcacheshown_t E;
  __SlotOf(E, J);
  if (At < O.size() && O[At].J == nullptr) {
    O[At] = E; // a record written again mostly takes the slot its old copy left
    C->JobOrderHoles--;
    return;
  }
  O.insert(O.begin() + static_cast<std::ptrdiff_t>(At), E);
}

// The record J, listed, was changed in place: its slot reads it again. Under the job write
// lock.
static void __OrderNote(kcache_t *C, ktransjob_t *J)
{
  const size_t At = __OrderFind(C, J);
  if (At < C->JobOrder.size())
    __SlotOf(C->JobOrder[At], J);
}

// Takes the record J, about to be released, out of C->JobOrder (its slot becomes null, its
// submission time kept), and compacts the list once an eighth of it is null; under the job
// write lock.
static void __OrderDrop(kcache_t *C, const ktransjob_t *J)
{
  std::vector<kcacheshown_t> &O = C->JobOrder;
  const size_t At = __OrderFind(C, J);
  if (At >= O.size())
    return;
  O[At].J = nullptr;
  C->JobOrderHoles++;
  if (C->JobOrderHoles > 32 && C->JobOrderHoles * 8 > O.size()) {
    O.erase(std::remove_if(O.begin(), O.end(), [](const kcacheshown_t &E) { return E.J == nullptr; }),
            O.end());
    C->JobOrderHoles = 0;
    // A list grown for a queue since purged gives back its room (some 390 KB for 10,000 jobs).
    KUMemShrinkKept(O, O.size());
  }
}

// Whether the job of slot E is blocked for partition P (null: any), as
// KJobTransitionJobIsBlocked tells for its record; the record is read only under
// per-partition scheduling.
static bool __SlotBlocked(const kcacheshown_t &E, const kpar_t *P)
{
  switch (E.State) {
  case kjsHold:
  case kjsDeferred:
  case kjsBlocked: return true;
  case kjsVacated:
  case kjsRemoved:
  case kjsCompleted: return false;
  default: break;
  }
  if ((E.Bits & kcacheshown_t::BlockReason) == 0)
    return false;
  if (KSched.PerPartitionScheduling != TRUE)
    return (E.Bits & kcacheshown_t::BlockReasonState) == 0;
  return KJobTransitionJobIsBlocked(E.J, P) == TRUE;
}

static void __Add(karray_t *List, ktransjob_t *J)
{
  if (List != nullptr)
    KUArrayListAppendPtr(List, J);
}

int KCacheReadJobsForShowq(const kbitmap_t *StateBM, const kpar_t *P,
                           const karray_t *ConstraintList, karray_t *ActiveJobList,
                           karray_t *BlockedJobList, karray_t *IdleJobList,
                           karray_t *IdleReservedJobList, karray_t *CompletedJobList,
                           karray_t *ArrayMasterList, bool *AnyEnded)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr)
    return FAILURE;
  const bool WantActive = bmisset(StateBM, kjstActive);
  const bool WantBlocked = bmisset(StateBM, kjstBlocked);
  const bool WantCompleted = bmisset(StateBM, kjstCompleted);
  const bool WantEligible = bmisset(StateBM, kjstEligible);

  if (AnyEnded != nullptr)
    *AnyEnded = false;
  if (__Acquire(C, &C->JobLock, true) == FAILURE)
    return FAILURE;
  // The walk follows the display order, so each list comes out in it, and reads the slots:
  // a record only when the request has constraints (the record some slots ahead is asked for
  // meanwhile, so the misses overlap; a hint only).
  const kcacheshown_t *const Order = C->JobOrder.data();
  const size_t N = C->JobOrder.size();
  for (size_t I = 0; I < N; I++) {
    if (ConstraintList != nullptr && I + 8 < N && Order[I + 8].J != nullptr) {
      const char *R = reinterpret_cast<const char *>(Order[I + 8].J);
      for (size_t At = 0; At < sizeof(ktransjob_t); At += 64)
        __builtin_prefetch(R + At);
    }
    const kcacheshown_t &E = Order[I];
    ktransjob_t *J = E.J;
    if (J == nullptr)
      continue;
    const KJobStateEnum S = static_cast<KJobStateEnum>(E.State);
    const bool Ended = (S == kjsRemoved || S == kjsCompleted);
    const bool Finished = Ended || S == kjsVacated;
    const bool HasDeps = (E.Bits & kcacheshown_t::HasDeps) != 0;
    const bool Held = (E.Bits & kcacheshown_t::Held) != 0;

    if (Finished && AnyEnded != nullptr)
      *AnyEnded = true;
    if (ConstraintList != nullptr && !KJobTransitionFitsConstraintList(J, ConstraintList))
      continue;
    if (Ended && !WantCompleted)
      continue;
    if ((S == kjsStarting || S == kjsRunning) && WantActive) {
      __Add(ActiveJobList, J);
    } else if ((E.Bits & kcacheshown_t::ArrayMaster) != 0 && !Finished) {
      // A finished master is listed with the completed jobs, as the live table holds it.
      __Add(ArrayMasterList, J);
    } else if (S == kjsSuspended) {
      __Add(ActiveJobList, J);
    } else if (WantBlocked && !Finished && S != kjsRunning && __SlotBlocked(E, P)) {
      __Add(BlockedJobList, J);
    } else if (HasDeps && !Finished && (WantBlocked || __SlotBlocked(E, P))) {
      __Add(BlockedJobList, J);
    } else if (Held && WantBlocked && !Finished) {
      // A finished job keeps the hold bits it had (a held job cancelled): the live display
      // lists it with the completed jobs, from the completed table, never as blocked.
      __Add(BlockedJobList, J);
    } else if (S == kjsNotQueued) {
      __Add(BlockedJobList, J);
    } else if (Finished && WantCompleted) {
      __Add(CompletedJobList, J);
    } else if (!HasDeps && WantEligible && (S == kjsIdle || S == kjsNONE) && !Held &&
               !__SlotBlocked(E, P)) {
      __Add(((E.Bits & kcacheshown_t::RsvStart) != 0) ? IdleReservedJobList : IdleJobList, J);
    }
  }
  __Release(&C->JobLock, true);
  return SUCCESS;
}

int KCacheGetNodeAttr(const char *Name, KNodeAttrEnum AIndex, std::string &String)
{
  __InFlightGuard G;
  String.clear();
  kcache_t *C = KCache.load();
  if (C == nullptr || Name == nullptr)
    return FAILURE;
  if (__Acquire(C, &C->NodeLock, true) == FAILURE)
    return FAILURE;
  auto It = C->Nodes.find(Name);
  if (It != C->Nodes.end())
    KNodeDirTransitionAToString(It->second, AIndex, String);
  __Release(&C->NodeLock, true);
  return String.empty() ? FAILURE : SUCCESS;
}

int KCacheGetNodeLists(const char *Name, std::string &JobList, std::string &RsvList)
{
  __InFlightGuard G;
  JobList.clear();
  RsvList.clear();
  kcache_t *C = KCache.load();
  if (C == nullptr || Name == nullptr)
    return FAILURE;
  if (__Acquire(C, &C->NodeLock, true) == FAILURE)
    return FAILURE;
  auto It = C->Nodes.find(Name);
  const bool Found = It != C->Nodes.end();
  if (Found) {
    JobList = It->second->JobList;
    RsvList = It->second->ReservationList;
  }
  __Release(&C->NodeLock, true);
  return Found ? SUCCESS : FAILURE;
}

int KCacheWriteNode(ktransnode_t *N)
{
  __InFlightGuard G;
  if (N == nullptr)
    return FAILURE;
  kcache_t *C = KCache.load();
  // Every record handed in is the cache's: one that is not kept is released.
  if (C == nullptr || KNodeDirOldFind(N->Name, nullptr) == SUCCESS ||
      __Acquire(C, &C->NodeLock, false) == FAILURE) {
    KNodeDirTransitionFree(&N);
    KOTransitionNodeEpochBump(); // the cache does not hold what its producer sent
    return FAILURE;
  }
  const std::string Key(N->Name);
  // A record on the node clock arrives with its update time negated; it shows the clocks set
  // from now on.
  unsigned char Flags = N->ClockFlags & ktransnode_t::ClockModify;
  if (N->LastUpdateTime < 0) {
    N->LastUpdateTime = -N->LastUpdateTime;
    Flags |= ktransnode_t::ClockUpdate;
  }
  N->ClockFlags = Flags;
  N->ClockGen = C->NodeClockGen;
  int RC = __Replace(C->Nodes, Key, N, KNodeDirTransitionFree);
  __MongoUpsert(N, kxoNode);
  __Release(&C->NodeLock, false);
  return RC;
}

int KCacheWriteRsv(ktransrsv_t *R)
{
  __InFlightGuard G;
  if (R == nullptr)
    return FAILURE;
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->RsvLock, false) == FAILURE) {
    KRsvTransitionFree(&R);
    return FAILURE;
  }
  int RC;
  if (bmisset(&R->TFlags, ktransfDeleteExisting)) {
    KLOGEVENT(KWM_RSV_REMOVED_FROM_CACHE, R->Name);
    auto It = C->Rsvs.find(R->Name);
    if (It != C->Rsvs.end()) {
      ktransrsv_t *Old = It->second;
      C->Rsvs.erase(It);
      KRsvTransitionFree(&Old);
    }
    __MongoDelete(R->Name, kxoRsv);
    KRsvTransitionFree(&R);
    RC = SUCCESS;
  } else {
    RC = __Replace(C->Rsvs, R->Name, R, KRsvTransitionFree);
    __MongoUpsert(R, kxoRsv);
  }
  __Release(&C->RsvLock, false);
  return RC;
}

int KCacheWriteTrigger(ktranstrig_t *T)
{
  __InFlightGuard G;
  if (T == nullptr)
    return FAILURE;
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->TriggerLock, false) == FAILURE) {
    KTrigDirTransitionFree(&T);
    return FAILURE;
  }
  int RC = __Replace(C->Triggers, T->TrigID, T, KTrigDirTransitionFree);
  __Release(&C->TriggerLock, false);
  return RC;
}

int KCacheWriteVC(ktransvc_t *VC)
{
  __InFlightGuard G;
  if (VC == nullptr)
    return FAILURE;
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->VCLock, false) == FAILURE) {
    KVCDirTransitionFree(&VC);
    return FAILURE;
  }
  int RC;
  if (VC->IsDeleteRequest != FALSE) {
    auto It = C->VCs.find(VC->Name);
    RC = (It != C->VCs.end()) ? SUCCESS : FAILURE;
    if (It != C->VCs.end()) {
      ktransvc_t *Old = It->second;
      C->VCs.erase(It);
      KVCDirTransitionFree(&Old);
    }
    KVCDirTransitionFree(&VC);
  } else {
    RC = __Replace(C->VCs, VC->Name, VC, KVCDirTransitionFree);
  }
  __Release(&C->VCLock, false);
  return RC;
}

int KCacheWriteVM(ktransvm_t *VM)
{
  __InFlightGuard G;
  if (VM == nullptr)
    return FAILURE;
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->VMLock, false) == FAILURE) {
    KVMTransitionFree(&VM);
    return FAILURE;
  }
  int RC = __Replace(C->VMs, VM->VMID, VM, KVMTransitionFree);
  __MongoUpsert(VM, kxoxVM);
  __Release(&C->VMLock, false);
  return RC;
}

// Copies the fields a limited transition carries from J into the cached record Old.
static void __ApplyLimited(ktransjob_t *Old, const ktransjob_t *J)
{
  Old->ShowText.Drop();
  Old->State = J->State;
  Old->ExpectedState = J->ExpectedState;
  Old->SubState = J->SubState;
  Old->StartTime = J->StartTime;
  Old->CompletionTime = J->CompletionTime;
  Old->UsedWalltime = J->UsedWalltime;
  Old->MSUtilized = J->MSUtilized;
  Old->PSUtilized = J->PSUtilized;
  Old->PSDedicated = J->PSDedicated;
  Old->TFlags = J->TFlags;
  Old->Priority = J->Priority;
  Old->RunPriority = J->RunPriority;
  Old->EffQueueDuration = J->EffQueueDuration;
  Old->EligibleTime = J->EligibleTime;
  Old->Hold = J->Hold;
  Old->HoldTime = J->HoldTime;
  Old->SuspendTime = J->SuspendTime;
  Old->MaxProcessorCount = J->MaxProcessorCount;
  Old->CompletionCode = J->CompletionCode;
  Old->RequestedMaxWalltime = J->RequestedMaxWalltime;
  Old->RsvStartTime = J->RsvStartTime;
  Old->ReservationAccess = J->ReservationAccess;
  if (!J->PerPartitionPriority.empty())
    Old->PerPartitionPriority = J->PerPartitionPriority;
  Old->BlockReason = J->BlockReason;
  Old->Messages = J->Messages;
  Old->Flags = J->Flags;
  Old->ParentVCs = J->ParentVCs;
  Old->Account = J->Account;
  Old->GenericAttributes = J->GenericAttributes;
  Old->PAL = J->PAL;
  // The moving numbers the copy's mark describes, with those above.
  Old->JobRank = J->JobRank;
  Old->BypassCount = J->BypassCount;
  for (int I = 0; I < KMAX_REQ_PER_JOB; I++) {
    ktransreq_t *To = Old->Requirements[I];
    const ktransreq_t *From = J->Requirements[I];
    if (To == nullptr || From == nullptr)
      break;
    if (!From->AllocNodeList.empty())
      To->AllocNodeList = From->AllocNodeList;
    if (From->UtilSwap > 0)
      To->UtilSwap = From->UtilSwap;
    if (From->MinNodeCount > 0)
      To->MinNodeCount = From->MinNodeCount;
    if (From->MinTaskCount > 0)
      To->MinTaskCount = From->MinTaskCount;
  }
}

// Copies the moving numbers N of a numbers record (KJobTransitionNumbers) into the cached
// record Old.
static void __ApplyNumbers(ktransjob_t *Old, const ktransnumbers_t &N)
{
  // Numbers that repeat what the copy holds leave its display text standing.
  if (Old->Priority != N.Priority || Old->RunPriority != N.RunPriority ||
      Old->PSDedicated != N.PSDedicated || Old->PSUtilized != N.PSUtilized ||
      Old->MSUtilized != N.MSUtilized || Old->EffQueueDuration != N.EffQueueDuration ||
      Old->EligibleTime != N.EligibleTime || Old->JobRank != N.JobRank ||
      Old->BypassCount != N.BypassCount)
    Old->ShowText.Drop();
  Old->Priority = N.Priority;
  Old->RunPriority = N.RunPriority;
  Old->PSDedicated = N.PSDedicated;
  Old->PSUtilized = N.PSUtilized;
  Old->MSUtilized = N.MSUtilized;
  Old->EffQueueDuration = N.EffQueueDuration;
  Old->EligibleTime = N.EligibleTime;
  Old->JobRank = N.JobRank;
  Old->BypassCount = N.BypassCount;
}

// Notes whether the cached job record J follows the job clock; under the job write lock.
static void __NoteClockJob(kcache_t *C, ktransjob_t *J)
{
  if (bmisset(&J->TFlags, ktransfClockBound))
    C->ClockJobs.insert(J);
  else
    C->ClockJobs.erase(J);
}

// Releases the cached job record *J of C, which leaves the clock-bound set first. Its block
// goes straight back to the slab that made it (the kept slab, see KCacheKeepJobCopy), not to
// the record pool's spares: the next kept copy takes its place, so replaced copies leave no
// holes among the kept ones.
static int __FreeCachedJob(kcache_t *C, ktransjob_t **J)
{
  if (J == nullptr || *J == nullptr)
    return FAILURE;
  C->ClockJobs.erase(*J);
  __OrderDrop(C, *J);
  (*J)->~ktransjob_t();
  KURecSlabTransJobKept().Give(*J, sizeof(ktransjob_t));
  *J = nullptr;
  return SUCCESS;
}

ktransjob_t *KCacheKeepJobCopy(ktransjob_t *J)
{
  kurecslab_t &S = KURecSlabTransJobKept();
  if (J == nullptr || S.BlockSize() == 0)
    return J;
  void *B = S.TakeNoThrow(sizeof(ktransjob_t));
  if (B == nullptr)
    return J;
  // The requirement copies are taken out first, so that the move copies none of them.
  ktransreq_t *Reqs[KMAX_REQ_PER_JOB] = {};
  const int N = J->Requirements.Count();
  for (int I = 0; I < N; I++)
    Reqs[I] = J->Requirements.Take(I);
  J->Requirements.Clear();
  ktransjob_t *K = ::new (B) ktransjob_t(std::move(*J));
  delete J;
  kurecslab_t &R = KURecSlabTransReqKept();
  for (int I = 0; I < N; I++) {
    ktransreq_t *P = Reqs[I];
    if (void *RB = R.TakeNoThrow(sizeof(ktransreq_t)); RB != nullptr) {
      ktransreq_t *Q = ::new (RB) ktransreq_t(std::move(*P));
      delete P;
      P = Q;
    }
    K->Requirements.Set(I, P);
  }
  return K;
}

int KCacheWriteJob(ktransjob_t *J)
{
  __InFlightGuard G;
  if (J == nullptr)
    return FAILURE;
  // A full copy, which the cache keeps, moves first (outside the lock) into the slab of kept
  // copies: those then lie packed, apart from the copies in flight of every pass.
  if (!bmisset(&J->TFlags, ktransfNumbers) && !bmisset(&J->TFlags, ktransfLimitedTransition) &&
      !bmisset(&J->TFlags, ktransfDeleteExisting) && !bmisset(&J->TFlags, ktransfPurge))
    J = KCacheKeepJobCopy(J);
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->JobLock, false) == FAILURE) {
    KJobTransitionFree(&J);
    KOTransitionEpochBump();
    return FAILURE;
  }
  // A numbers record only brings the moving numbers of the cached record up to date.
  if (bmisset(&J->TFlags, ktransfNumbers)) {
    for (const ktransnumbers_t &N : J->Numbers)
      if (auto It = C->Jobs.find(N.Name); It != C->Jobs.end())
        __ApplyNumbers(It->second, N);
    __Release(&C->JobLock, false);
    KJobTransitionFree(&J);
    return SUCCESS;
  }
  // A drop record (KOTransitionDropJob): the job is gone, and so is its copy. A job of the
  // same name still filed (the other table's) is then exported whole again.
  if (bmisset(&J->TFlags, ktransfPurge)) {
    bool Dropped = false;
    if (auto It = C->Jobs.find(J->Name); It != C->Jobs.end()) {
      ktransjob_t *Old = It->second;
      C->Jobs.erase(It);
      __FreeCachedJob(C, &Old);
      Dropped = true;
    }
    if (Dropped)
      __MongoDelete(J->Name, kxoJob);
    __Release(&C->JobLock, false);
    if (Dropped)
      KOTransitionForgetJob(J->Name.c_str());
    KJobTransitionFree(&J);
    // A purge's drops reach this thread behind the copies still queued, often after the
    // purge's own trims: counted here, the copies freed last go back to the system too.
    if (Dropped)
      KUMemTrimAfter(1);
    return SUCCESS;
  }
  const bool Limited = bmisset(&J->TFlags, ktransfLimitedTransition);
  const bool Delete = !Limited && bmisset(&J->TFlags, ktransfDeleteExisting);
  int RC = SUCCESS;
  if (Limited) {
    auto It = C->Jobs.find(J->Name);
    if (It != C->Jobs.end()) {
      __ApplyLimited(It->second, J);
      __OrderNote(C, It->second);
      __NoteClockJob(C, It->second);
    }
  } else if (Delete) {
    auto It = C->Jobs.find(J->Name);
    if (J->SourceRMJobID.empty()) {
      KLOGEVENT(KWM_JOB_CACHE_REMOVAL, J->Name, "'RMJobID unavailable'");
    } else if (It == C->Jobs.end()) {
      KLOGEVENT(KWM_JOB_CACHE_REMOVAL, J->Name, J->SourceRMJobID.c_str());
    } else {
      ktransjob_t *Old = It->second;
      C->Jobs.erase(It);
      __FreeCachedJob(C, &Old);
    }
  } else {
    RC = __Replace(C->Jobs, J->Name, J, [C](ktransjob_t **O) { return __FreeCachedJob(C, O); });
    __OrderAdd(C, J);
    __NoteClockJob(C, J);
  }

  if (bmisset(&J->TFlags, ktransfDeleteExisting) && !J->SourceRMJobID.empty())
    __MongoDelete(J->Name, kxoJob);
  else if (!J->BSON.empty())
    __MongoUpsert(J, kxoJob);
  __Release(&C->JobLock, false);

  if (Limited || Delete)
    KJobTransitionFree(&J);
  return RC;
}

int KCacheSetJobClock(long Now)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->JobLock, false) == FAILURE)
    return FAILURE;
  // Only the clock-bound records, not every cached job (most have completed).
  for (ktransjob_t *J : C->ClockJobs) {
    const long Used = Now - J->StartTime - J->SuspendTime;
    if (Used != J->UsedWalltime)
      J->ShowText.Drop();
    J->UsedWalltime = Used;
  }
  __Release(&C->JobLock, false);
  return SUCCESS;
}

int KCacheSetNodeClock(long Now)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr || __Acquire(C, &C->NodeLock, false) == FAILURE)
    return FAILURE;
  // Kept for the next reader; a long run without one rewrites the records now and then.
  C->NodeClocks.push_back(Now);
  C->NodeClockGen++;
  if (C->NodeClocks.size() >= KCACHE_NODE_CLOCKS_KEPT)
    __ShowNodeClocks(C);
  __Release(&C->NodeLock, false);
  return SUCCESS;
}

// Removes the record Name of map M under lock L and deletes its document.
template <typename T, typename FreeF>
static int __Remove(kcache_t *C, kcachelock_t *L, std::map<std::string, T *> &M,
                    const char *Name, KXMLOTypeEnum OType, FreeF Free)
{
  // The thread that took every lock for the shutdown removes under the locks it holds.
  const bool Held = __HoldsAll(C);
  if (!Held && __Acquire(C, L, false) == FAILURE)
    return FAILURE;
  auto It = M.find(Name);
  if (It != M.end()) {
    T *Old = It->second;
    M.erase(It);
    Free(&Old);
  }
  __MongoDelete(Name, OType);
  if (!Held)
    __Release(L, false);
  return SUCCESS;
}

static bool __BlankName(const char *Name)
{
  if (Name != nullptr && Name[0] != '\0')
    return false;
  KLOG(3, fSTRUCT, klTRACE1, "Blank name given. Cannot remove from cache.\n");
  return true;
}

int KCacheRemoveJob(const char *JName)
{
  __InFlightGuard G;
  if (KSysShuttingDown())
    return SUCCESS;
  kcache_t *C = KCache.load();
  if (C == nullptr || __BlankName(JName))
    return FAILURE;
  const int RC = __Remove(C, &C->JobLock, C->Jobs, JName, kxoJob,
                          [C](ktransjob_t **O) { return __FreeCachedJob(C, O); });
  // Noted once the record is gone: a live job of that name (only that one) must be exported
  // whole again.
  KOTransitionForgetJob(JName);
  return RC;
}

int KCacheRemoveNode(const char *Name)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr || __BlankName(Name))
    return FAILURE;
  const int RC = __Remove(C, &C->NodeLock, C->Nodes, Name, kxoNode, KNodeDirTransitionFree);
  KOTransitionNodeEpochBump(); // once the record is gone: the node is queued whole again
  return RC;
}

int KCacheRemoveVM(const char *Name)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr || __BlankName(Name))
    return FAILURE;
  return __Remove(C, &C->VMLock, C->VMs, Name, kxoxVM, KVMTransitionFree);
}

int __CompareOwnerJobCompletion(const ktransjob_t *A, const ktransjob_t *B)
{
  int Cmp = A->User.compare(B->User);
  if (Cmp != 0)
    return (Cmp < 0) ? -1 : 1;
  if (A->CompletionTime != B->CompletionTime)
    return (A->CompletionTime > B->CompletionTime) ? -1 : 1;
  Cmp = A->Name.compare(B->Name);
  return (Cmp < 0) ? -1 : 1; // never equal
}

int KCacheReduceCompletedJobs(const char *PName)
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr || KSched.MaxCJPerUser <= 0 || PName == nullptr)
    return SUCCESS;

  if (__Acquire(C, &C->JobLock, true) == FAILURE)
    return SUCCESS;
  const bool Empty = C->Jobs.empty();
  __Release(&C->JobLock, true);
  if (Empty)
    return SUCCESS;

  KJobDirUpdateCJobs(TRUE);

  // The snapshot copies user, completion time and name: the cache thread may replace the
  // cached records once the lock is released.
  std::vector<ktransjob_t> Snap;
  if (__Acquire(C, &C->JobLock, true) == FAILURE)
    return SUCCESS;
  const bool All = (strcmp(PName, "ALL") == 0);
  for (auto &E : C->Jobs) {
    const ktransjob_t *J = E.second;
    if (J->CompletionTime <= 0)
      continue;
    if (J->DestinationRM == PName || (J->DestinationRM.empty() && All)) {
      ktransjob_t S;
      S.Name = J->Name;
      S.User = J->User;
      S.CompletionTime = J->CompletionTime;
      Snap.push_back(std::move(S));
    }
  }
  __Release(&C->JobLock, true);

  std::sort(Snap.begin(), Snap.end(), [](const ktransjob_t &A, const ktransjob_t &B) {
    return __CompareOwnerJobCompletion(&A, &B) < 0;
  });

  const kctext_t *User = nullptr;
  int Kept = 0;
  for (const ktransjob_t &S : Snap) {
    if (User == nullptr || *User != S.User) {
      User = &S.User;
      Kept = 0;
    }
    if (Kept < KSched.MaxCJPerUser) {
      Kept++;
      continue;
    }
    kjob_t *J = nullptr;
    if (KJobDirCFind(S.Name.c_str(), &J, kjsmExtended) == FAILURE || J == nullptr)
      continue; // not in the completed-job table: stays cached
    if (J->System != nullptr)
      KJobDirFreeSystemStruct(J);
    KCacheRemoveJob(S.Name.c_str());
    // Takes the job out of the completed-job table and frees it.
    KJobDirRemove(&J);
  }
  return SUCCESS;
}

int KCachePruneCompletedJobs()
{
  __InFlightGuard G;
  kcache_t *C = KCache.load();
  if (C == nullptr)
    return SUCCESS;
  // Signed: a keep time reaching back before the epoch (infinite) prunes nothing, and so
  // does a negative one.
  const long Cutoff = KSched.Time - KSched.JobCPurgeTime;
  const bool TimeKeeps = (KSched.JobCPurgeTime < 0 || Cutoff <= 0);

  std::vector<std::string> Names;
  if (__Acquire(C, &C->JobLock, true) == FAILURE)
    return SUCCESS;
  for (auto &E : C->Jobs) {
    const ktransjob_t *J = E.second;
    bool Drop;
    if (J->CompletionTime > 0)
      Drop = !TimeKeeps && J->CompletionTime < Cutoff;
    else
      Drop = (KJobDirTableFind(J->Name.c_str(), nullptr) == FAILURE);
    if (Drop) {
      __MongoDelete(J->Name, kxoJob);
      Names.push_back(J->Name);
    }
  }
  __Release(&C->JobLock, true);

  for (const std::string &N : Names)
    KCacheRemoveJob(N.c_str());
  return SUCCESS;
}

int KCacheDestroy(kcache_t *Cache)
{
  if (Cache == nullptr)
    return SUCCESS;
  // Locks held for good by this thread are given back; any other holder is waited for, so
  // that nothing is freed while a thread still reads or writes.
  kcachelock_t *Locks[] = {&Cache->NodeLock, &Cache->JobLock,  &Cache->RsvLock,
                           &Cache->TriggerLock, &Cache->VCLock, &Cache->VMLock};
  if (__HoldsAll(Cache)) {
    for (int I = 5; I >= 0; I--)
      __Release(Locks[I], false);
    Cache->AllLockedBy.store(0);
  }
  // Read holds of this thread go with the cache (a write request would wait for them).
  for (kcachelock_t *L : Locks) {
    std::lock_guard<std::mutex> Guard(L->M);
    if (__ReadHold *H = __FindHold(L); H != nullptr) {
      L->Readers -= H->N;
      H->N = 1;
      __DropHold(H);
    }
  }
  for (kcachelock_t *L : Locks) {
    __Acquire(Cache, L, false, false);
    __Release(L, false);
  }

  Cache->ClockJobs.clear();
  Cache->JobOrder.clear();
  Cache->JobOrderHoles = 0;
  __ReleaseAll(Cache->Jobs, KJobTransitionFree);
  __ReleaseAll(Cache->Nodes, KNodeDirTransitionFree);
  __ReleaseAll(Cache->Rsvs, KRsvTransitionFree);
  __ReleaseAll(Cache->Triggers, KTrigDirTransitionFree);
  __ReleaseAll(Cache->VCs, KVCDirTransitionFree);
  __ReleaseAll(Cache->VMs, KVMTransitionFree);
  kuvoMongoConnection.Teardown();
  delete Cache;
  return SUCCESS;
}

int KCacheSysShutdown()
{
  KOTransitionEpochBump();
  kcache_t *C = KCache.exchange(nullptr);
  if (C == nullptr)
    return SUCCESS;
  // Operations that loaded the cache before it was withdrawn finish first; a lock request
  // gives up within one slice once shutdown has begun. Bounded: rather keep the cache than
  // free it under a thread that still uses it.
  for (int I = 0; I < 2000 && __InFlight.load() > 0; I++) {
    timespec Pause = {0, 5000000L};
    nanosleep(&Pause, nullptr);
  }
  if (__InFlight.load() > 0) {
    KLOG(1, fSTRUCT, klWARNING, "object cache still in use at shutdown; not freed\n");
    return FAILURE;
  }
  return KCacheDestroy(C);
}
