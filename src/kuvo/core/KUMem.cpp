// Allocation wrappers and the optional allocation-tracking table.
//
// The table is an open-addressing hash without wrap-around: a block's home slot is its
// address modulo KMEM_TABLE_HOME and probing moves upward to the last slot; released slots
// stay marked 1 so that later lookups probe past them. Every table update holds
// __MemTableMutex; with tracking off nothing but one atomic load is added to an allocation.
#include "KUMem.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KURecPool.h"
#include "KUFork.h"
#include "KUStr.h"
#include "kuvo-global.h"

std::atomic<memtracker_t *> MemoryControlTracker{nullptr};

static std::mutex __MemTableMutex; // guards the tracker's table and totals
// The user-interface child forked from a busy server allocates too.
[[maybe_unused]] static const bool __MemTableForkSafe = KUForkRegister(&__MemTableMutex);

// Set while this thread writes a tracker trace line: the log writer may allocate through
// the wrappers itself, and those nested records must not trace again.
static thread_local bool __InTrackerLog = false;

#define __RELEASED ((void *)1)

static inline bool __SlotIsFree(const kmemtab_t &Slot)
{
  return (uintptr_t)Slot.Ptr <= 1;
}

static inline size_t __HomeSlot(const void *Ptr)
{
  return (size_t)((uintptr_t)Ptr % KMEM_TABLE_HOME);
}

// The system's text for an errno value; Buf holds at least 256 bytes.
static const char *__ErrText(int Err, char *Buf, size_t Size)
{
  return strerror_r(Err, Buf, Size);
}

static void __RecordBlock(void *Ptr, int Size, const char *Label)
{
  memtracker_t *T = MemoryControlTracker.load(std::memory_order_acquire);
  if (T == nullptr || Ptr == nullptr)
    return;

  bool Stored = false;
  {
    std::lock_guard<std::mutex> Lock(__MemTableMutex);
    for (size_t i = __HomeSlot(Ptr); i < KMEM_TABLE_SIZE; i++) {
      kmemtab_t &Slot = T->MemTable[i];
      if (!__SlotIsFree(Slot))
        continue;
      Slot.Ptr = Ptr;
      Slot.Size = Size;
      T->TotalMemCount++;
      T->TotalMemAlloc += Size;
      Stored = true;
      break;
    }
  }

  if (__InTrackerLog)
    return;
  __InTrackerLog = true;
  if (Stored)
    KLOG(3, fSTRUCT, klTRACE1, "%s %d bytes (%p)\n", Label, Size, Ptr);
  else
    KLOG(0, fSTRUCT, klALERT, "mem table is full, cannot record %p of %s\n", Ptr, Label);
  __InTrackerLog = false;
}

// Removes the record of Ptr; the recorded size goes to *SizeOut when found. FALSE (after
// the alert and KUMemTrap) when the block is unknown; the caller releases it anyway.
static bool __RemoveBlock(void *Ptr, int *SizeOut)
{
  memtracker_t *T = MemoryControlTracker.load(std::memory_order_acquire);
  if (T == nullptr || Ptr == nullptr)
    return false;

  bool Found = false;
  int Size = 0;
  {
    std::lock_guard<std::mutex> Lock(__MemTableMutex);
    for (size_t i = __HomeSlot(Ptr); i < KMEM_TABLE_SIZE; i++) {
      kmemtab_t &Slot = T->MemTable[i];
      if (Slot.Ptr != Ptr)
        continue;
      Size = Slot.Size;
      T->TotalMemCount--;
      T->TotalMemAlloc -= Size;
      Slot.Ptr = __RELEASED;
      Slot.Size = 0;
      Found = true;
      break;
    }
  }
  if (SizeOut != nullptr)
    *SizeOut = Size;

  if (!__InTrackerLog) {
    __InTrackerLog = true;
    if (Found)
      KLOG(3, fSTRUCT, klTRACE1, "free %d bytes (%p)\n", Size, Ptr);
    else
      KLOG(0, fSTRUCT, klALERT, "cannot locate memory %p to free\n", Ptr);
    __InTrackerLog = false;
  }
  if (!Found)
    KUMemTrap();
  return Found;
}

static void *__Malloc(int Size, const char *Label)
{
  void *P = (Size >= 0) ? malloc(Size > 0 ? (size_t)Size : 1) : nullptr;
  if (P == nullptr) {
    int Err = (Size < 0) ? EINVAL : errno;
    char EBuf[256];
    KLOGEVENT(KWM_MEMORY_ALLOCATION_FAILURE_MALLOC, Size, Err, __ErrText(Err, EBuf, sizeof(EBuf)));
    KUMemTrap();
    return nullptr;
  }
  __RecordBlock(P, Size, Label);
  return P;
}

memtracker_t *KUMemoryInitialize()
{
  memtracker_t *T = MemoryControlTracker.load(std::memory_order_acquire);
  if (T != nullptr || getenv("KUVOMEMTEST") == nullptr)
    return T;

  std::lock_guard<std::mutex> Lock(__MemTableMutex);
  T = MemoryControlTracker.load(std::memory_order_acquire);
  if (T != nullptr)
    return T;

  // Header and table in one zeroed block, the table directly after the header.
  void *Block = calloc(1, sizeof(memtracker_t) + KMEM_TABLE_SIZE * sizeof(kmemtab_t));
  if (Block == nullptr)
    return nullptr; // tracking stays off
  T = static_cast<memtracker_t *>(Block);
  T->MemTable = reinterpret_cast<kmemtab_t *>(T + 1);
  MemoryControlTracker.store(T, std::memory_order_release);
  return T;
}

void KUMemoryReset()
{
  std::lock_guard<std::mutex> Lock(__MemTableMutex);
  memtracker_t *T = MemoryControlTracker.exchange(nullptr, std::memory_order_acq_rel);
  free(T);
}

void *KUMalloc(int Size)
{
  return __Malloc(Size, "malloc");
}

void *kucalloc(const char *File, int Line, int Count, int Size)
{
  void *P = nullptr;
  if (Count >= 0 && Size >= 0)
    P = (Count == 0 || Size == 0) ? calloc(1, 1) : calloc((size_t)Count, (size_t)Size);

  if (P == nullptr) {
    int Err = (Count < 0 || Size < 0) ? EINVAL : errno;
    char EBuf[256];
    KLOGEVENT(KWM_MEMORY_ALLOCATION_FAILURE_CALLOC, Count, Size, Err,
              __ErrText(Err, EBuf, sizeof(EBuf)), (File != nullptr) ? File : "", Line);
    KUMemTrap();
    return nullptr;
  }

  long long Bytes = (long long)Count * Size;
  __RecordBlock(P, (Bytes > INT_MAX) ? INT_MAX : (int)Bytes, "calloc");
  return P;
}

int KUStrDup(char **DstP, const char *Src)
{
  if (DstP == nullptr)
    return FAILURE;
  if (*DstP != nullptr && Src != nullptr && strcmp(*DstP, Src) == 0)
    return SUCCESS;

  if (Src == nullptr || Src[0] == '\0') {
    KUFree(DstP);
    return SUCCESS;
  }

  // Copied before the old string is released: Src may point into it.
  char *Copy = strdup(Src);
  KUFree(DstP);
  if (Copy == nullptr) {
    int Err = errno;
    char EBuf[256];
    KLOGEVENT(KWM_CANNOT_DUPLICATE_STRING, Err, __ErrText(Err, EBuf, sizeof(EBuf)));
    KUMemTrap();
    return FAILURE;
  }
  __RecordBlock(Copy, (int)strlen(Copy) + 1, "strdup");
  *DstP = Copy;
  return SUCCESS;
}

int KUStrNDup(char **DstP, const char *Src, int MaxSize)
{
  if (DstP == nullptr || MaxSize < 0)
    return FAILURE;

  size_t Len = (Src != nullptr) ? strnlen(Src, (size_t)MaxSize) : 0;

  // Equal means equal to the bounded prefix, not to the whole source.
  if (*DstP != nullptr && Src != nullptr && strlen(*DstP) == Len &&
      memcmp(*DstP, Src, Len) == 0)
    return SUCCESS;

  if (Len == 0) {
    KUFree(DstP);
    return SUCCESS;
  }

  // Exactly the copy's length plus one, so no shrinking step is needed.
  char *Copy = (char *)__Malloc((int)Len + 1, (Len < (size_t)MaxSize) ? "KUMemStrNDup" : "malloc");
  if (Copy == nullptr) {
    KUFree(DstP);
    return FAILURE;
  }
  memcpy(Copy, Src, Len);
  Copy[Len] = '\0';
  KUFree(DstP);
  *DstP = Copy;
  return SUCCESS;
}

int KUFree(void **Ptr)
{
  if (Ptr == nullptr || *Ptr == nullptr)
    return SUCCESS;
  __RemoveBlock(*Ptr, nullptr);
  free(*Ptr);
  *Ptr = nullptr;
  return SUCCESS;
}

void *KUMemRealloc(void *Ptr, int Size)
{
  if (Ptr == nullptr)
    return KUMalloc(Size);

  void *New = nullptr;
  int Err = EINVAL;
  if (Size >= 0) {
    // The record goes before the block: once realloc has run, another thread may be given
    // the old address and record it.
    bool Tracked = MemoryControlTracker.load(std::memory_order_acquire) != nullptr;
    int OldSize = 0;
    bool Had = Tracked && __RemoveBlock(Ptr, &OldSize);
    New = realloc(Ptr, Size > 0 ? (size_t)Size : 1);
    Err = errno;
    if (New != nullptr)
      __RecordBlock(New, Size, "realloc");
    else if (Had)
      __RecordBlock(Ptr, OldSize, "realloc");
  }
  if (New == nullptr) {
    char EBuf[256];
    KLOGEVENT(KWM_MEMORY_ALLOCATION_FAILURE_REALLOC, Size, Err, __ErrText(Err, EBuf, sizeof(EBuf)));
    KUMemTrap();
  }
  return New;
}

int KUMemReport(int DoVerbose, char *Buf, int BufSize)
{
  memtracker_t *T = MemoryControlTracker.load(std::memory_order_acquire);
  if (T == nullptr)
    return SUCCESS;

  if (Buf != nullptr) {
    char *BPtr;
    int BSpace;
    if (KUSNInit(&BPtr, &BSpace, Buf, BufSize) == FAILURE)
      return SUCCESS;
    std::lock_guard<std::mutex> Lock(__MemTableMutex);
    KUSNPrintF(&BPtr, &BSpace, "Total Memory:  %.2f MB (%d bytes) - %d blocks\n",
               (double)T->TotalMemAlloc / 1048576.0, T->TotalMemAlloc, T->TotalMemCount);
    if (DoVerbose) {
      int Number = 0;
      for (size_t i = 0; i < KMEM_TABLE_SIZE && BSpace > 0; i++) {
        const kmemtab_t &Slot = T->MemTable[i];
        if (__SlotIsFree(Slot))
          continue;
        KUSNPrintF(&BPtr, &BSpace, "Block[%06d]  Size=%-7d  Address=%p\n", ++Number,
                   Slot.Size, Slot.Ptr);
      }
    }
    return SUCCESS;
  }

  // To the log: take a snapshot first, since the log writer may allocate through the
  // wrappers and so needs the table lock itself.
  int32_t Alloc, Count;
  std::vector<kmemtab_t> Live;
  {
    std::lock_guard<std::mutex> Lock(__MemTableMutex);
    Alloc = T->TotalMemAlloc;
    Count = T->TotalMemCount;
    if (DoVerbose) {
      for (size_t i = 0; i < KMEM_TABLE_SIZE; i++)
        if (!__SlotIsFree(T->MemTable[i]))
          Live.push_back(T->MemTable[i]);
    }
  }
  KLOG(0, fSTRUCT, klALERT, "Total Memory:  %s MB (%d bytes) - %d blocks\n",
       (double)Alloc / 1048576.0, Alloc, Count);
  int Number = 0;
  for (const kmemtab_t &Slot : Live)
    KLOG(0, fSTRUCT, klALERT, "Block[%d]  Size=%s  Address=%p\n", ++Number, Slot.Size, Slot.Ptr);
  return SUCCESS;
}

// Records counted freed since the last trim; trims made by that count (each starts a removal
// that KUMemTrimSettle closes); whether such a removal is not settled yet.
static std::atomic<long> __TrimFreed{0};
static std::atomic<unsigned long> __TrimLarge{0};
static std::atomic<bool> __TrimUnsettled{false};
// KUMemTrimSettle's view of the removal, under its lock: the count and trims it saw last, and
// how many calls in a row saw them unchanged.
static std::mutex __SettleLock;
static long __SettleFreed = -1;
static unsigned long __SettleLarge = 0;
static int __SettleQuiet = 0;

// Owners of kept blocks to give back before each trim (KUMemOnTrim); a fixed array, read
// under its lock.
static std::mutex __OnTrimLock;
static kumemtrimfn_t __OnTrim[8] = {};
static int __OnTrimCount = 0;

void KUMemOnTrim(kumemtrimfn_t Fn)
{
  std::lock_guard<std::mutex> Lock(__OnTrimLock);
  for (int I = 0; I < __OnTrimCount; I++)
    if (__OnTrim[I] == Fn)
      return;
  if (Fn != nullptr && __OnTrimCount < static_cast<int>(sizeof(__OnTrim) / sizeof(__OnTrim[0])))
    __OnTrim[__OnTrimCount++] = Fn;
}

static void __Trim()
{
  __TrimFreed.store(0);
  KURecPoolDrainAll();
  KURecSlabReleaseAll();
  {
    std::lock_guard<std::mutex> Lock(__OnTrimLock);
    for (int I = 0; I < __OnTrimCount; I++)
      __OnTrim[I]();
  }
  malloc_trim(0);
}

// KUMemTrimWatch's state: whether a settled removal left a heap to watch (set by the settle
// trim), and under its lock the calls since the last look and the resident size (bytes) after
// the last trim.
static std::atomic<bool> __TrimWatching{false};
static std::mutex __WatchLock;
static int __WatchCalls = 0;
static long __WatchResident = 0;

// The process's resident size in bytes (0 when it cannot be read).
static long __Resident()
{
  FILE *F = fopen("/proc/self/statm", "re");
  if (F == nullptr)
    return 0;
  long Size = 0, Pages = 0;
  const int N = fscanf(F, "%ld %ld", &Size, &Pages);
  fclose(F);
  const long Page = sysconf(_SC_PAGESIZE);
  return (N == 2 && Page > 0) ? Pages * Page : 0;
}

bool KUMemTrimAfter(long Records)
{
  if (Records >= 0 && __TrimFreed.fetch_add(Records) + Records < KUMEM_TRIM_RECORDS)
    return false;
  if (Records >= 0) {
    __TrimLarge.fetch_add(1);
    __TrimUnsettled.store(true);
  }
  __Trim();
  return true;
}

bool KUMemTrimSettle()
{
  if (!__TrimUnsettled.load(std::memory_order_relaxed))
    return false;
  std::lock_guard<std::mutex> Lock(__SettleLock);
  const long Freed = __TrimFreed.load();
  const unsigned long Large = __TrimLarge.load();
  if (Freed != __SettleFreed || Large != __SettleLarge) {
    __SettleFreed = Freed;
    __SettleLarge = Large;
    __SettleQuiet = 0;
    return false;
  }
  if (++__SettleQuiet < KUMEM_TRIM_SETTLE)
    return false;
  __TrimUnsettled.store(false);
  __SettleFreed = -1;
  __SettleQuiet = 0;
  __Trim();
  // The code and constants only the removed jobs' handling touched (their submission, display
  // and removal) leave the resident size too; what the server goes on using comes back.
  KUMemDropFilePages();
  {
    std::lock_guard<std::mutex> Watch(__WatchLock);
    __WatchCalls = 0;
    __WatchResident = __Resident();
  }
  __TrimWatching.store(true);
  return true;
}

bool KUMemTrimWatch()
{
  if (!__TrimWatching.load(std::memory_order_relaxed))
    return false;
  std::lock_guard<std::mutex> Lock(__WatchLock);
  if (++__WatchCalls < KUMEM_TRIM_WATCH)
    return false;
  __WatchCalls = 0;
  const struct mallinfo2 M = mallinfo2();
  const size_t Free = M.fordblks; // the fast blocks' bytes included
  const size_t Used = M.uordblks;
  if (Free < static_cast<size_t>(KUMEM_TRIM_WATCH_FREE) || Free < 2 * Used) {
    __TrimWatching.store(false);
    return false;
  }
  // Growth counts from the least size seen since the last trim: memory given back elsewhere
  // meanwhile (a report grown shorter) does not hide the heap's.
  const long Now = __Resident();
  if (Now < __WatchResident)
    __WatchResident = Now;
  if (Now < __WatchResident + KUMEM_TRIM_REGROWTH)
    return false;
  __Trim();
  __WatchResident = __Resident();
  return true;
}

long KUMemDropFilePages()
{
  FILE *F = fopen("/proc/self/smaps", "re");
  if (F == nullptr)
    return 0;
  struct range_t {
    uintptr_t From, To;
    long Resident;
  };
  std::vector<range_t> Drop;
  char Line[4096];
  // The mapping the field lines that follow belong to, while it may be dropped.
  bool Candidate = false;
  range_t Cur{};
  long Anon = -1;
  auto Close = [&]() {
    if (Candidate && Anon == 0 && Cur.Resident > 0)
      Drop.push_back(Cur);
    Candidate = false;
    Anon = -1;
  };
  while (fgets(Line, sizeof(Line), F) != nullptr) {
    unsigned long From = 0, To = 0;
    char Perm[8] = "";
    int PathAt = 0;
    if (sscanf(Line, "%lx-%lx %7s %*s %*s %*s %n", &From, &To, Perm, &PathAt) == 3 && PathAt > 0) {
      Close();
      const char *Path = Line + PathAt;
      // A private, read-only mapping (code or constants) of a file that is still there.
      Candidate = Path[0] == '/' && strstr(Path, " (deleted)") == nullptr && Perm[0] == 'r' &&
                  Perm[1] == '-' && Perm[3] == 'p';
      Cur = range_t{From, To, 0};
      continue;
    }
    long KB = 0;
    if (sscanf(Line, "Rss: %ld kB", &KB) == 1)
      Cur.Resident = KB * 1024;
    else if (sscanf(Line, "Anonymous: %ld kB", &KB) == 1)
      Anon = KB;
  }
  Close();
  fclose(F);
  long Dropped = 0;
  for (const range_t &R : Drop)
    if (madvise(reinterpret_cast<void *>(R.From), R.To - R.From, MADV_DONTNEED) == 0)
      Dropped += R.Resident;
  return Dropped;
}

void KUMemGiveBack(void *Block, size_t Keep, size_t Size)
{
  if (Block == nullptr || Keep >= Size)
    return;
  const long Page = sysconf(_SC_PAGESIZE);
  if (Page <= 0)
    return;
  // Only pages wholly inside the block: the allocator's own words on either side are kept.
  const uintptr_t P = static_cast<uintptr_t>(Page);
  const uintptr_t From = (reinterpret_cast<uintptr_t>(Block) + Keep + P - 1) & ~(P - 1);
  const uintptr_t To = (reinterpret_cast<uintptr_t>(Block) + Size) & ~(P - 1);
  if (From >= To)
    return;
  madvise(reinterpret_cast<void *>(From), To - From, MADV_DONTNEED);
}

int KUMemTrap()
{
  return SUCCESS;
}

void *KOSrealloc(void *Ptr, size_t Size)
{
  return realloc(Ptr, Size);
}

char *KOSstrdup(const char *String)
{
  return (String != nullptr) ? strdup(String) : nullptr;
}
