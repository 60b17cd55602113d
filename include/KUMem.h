// Allocation wrappers: every record and heap string of the server is obtained and released
// through these. They log a catalogued message on allocation failure, release null-safely
// (clearing the caller's pointer), and, when the environment variable KUVOMEMTEST was set at
// log initialisation, record every live block in a tracking table for leak hunting.
#pragma once

#include <cstddef>
#include <vector>

#include "kuvo-core.h"

struct memtracker_t;

// Creates the tracker once when none exists and KUVOMEMTEST is set; returns the tracker or
// null (tracking off, or the tracker could not be allocated). Safe to call repeatedly.
memtracker_t *KUMemoryInitialize();

// Block of Size bytes or null (Size < 0 or out of memory: logged). Recorded as "malloc".
void *KUMalloc(int Size);

// Zeroed block of Count * Size bytes or null; File and Line name the caller for the failure
// message. Recorded as "calloc".
void *kucalloc(const char *File, int Line, int Count, int Size);

// Replaces *DstP by a tracked copy of Src. Keeps the old copy when it already equals Src.
// Null or empty Src: *DstP released and left null, SUCCESS. FAILURE for a null DstP or when
// the copy fails (then *DstP is null).
int KUStrDup(char **DstP, const char *Src);

// As KUStrDup, but copies at most MaxSize characters of Src; the copy is kept only when it
// is not already equal to those first MaxSize characters. The block is exactly the copy's
// length plus one.
int KUStrNDup(char **DstP, const char *Src, int MaxSize);

// Releases *Ptr and sets it to null; a null Ptr or *Ptr does nothing. Always SUCCESS.
// Matches the free-function form int (*)(void **) of the containers.
int KUFree(void **Ptr);

// The same for any typed pointer: KUFree(&Name) with char *Name.
template <typename T>
inline int KUFree(T **Ptr)
{
  if (Ptr == nullptr)
    return SUCCESS;
  void *V = (void *)*Ptr;
  KUFree(&V);
  *Ptr = nullptr;
  return SUCCESS;
}

// Tracked realloc: moves the block's record with it (label "realloc"). A null Ptr
// allocates. On failure returns null, logs, and the old block stays valid and recorded.
void *KUMemRealloc(void *Ptr, int Size);

// Writes the tracking report: the total line, and with DoVerbose one line per live block.
// Into Buf (BufSize bytes, cut silently when full) when Buf is given, else to the log.
// Does nothing while tracking is off. Always SUCCESS.
int KUMemReport(int DoVerbose, char *Buf, int BufSize);

// Does nothing; called after every allocation failure and every release of an unknown
// block so that a debugger can stop there. Always SUCCESS.
int KUMemTrap();

// Gives the allocator's free memory back to the system (malloc_trim) once at least
// KUMEM_TRIM_RECORDS records were counted freed by KUMemTrimAfter since the last time, or at
// once with Records < 0. Each call adds Records to the count. Cheap below the threshold;
// any thread. Returns true when it trimmed. Call after large frees of long-lived memory (a
// purge of completed jobs): glibc keeps freed memory otherwise. N.B. a trim walks the whole
// heap under the allocator's lock (some 50-90 ms for 100 MB of fragmented heap), so not after
// frees the next allocations reuse at once (the cache thread's replaced records).
#define KUMEM_TRIM_RECORDS 1024
bool KUMemTrimAfter(long Records);

// Closes a large removal: once KUMemTrimAfter trimmed by its count, the removal's tail (the
// records freed after that trim, below the threshold) and what the next passes free for it
// (lists and copies of the gone records) stay with the allocator. Called once per iteration,
// it trims once when KUMEM_TRIM_SETTLE calls in a row saw no record counted freed and no trim
// since, drops the file pages no longer in use (KUMemDropFilePages), and then does nothing
// (one atomic load) until the next trim by count. Returns true when it trimmed. Any thread.
#define KUMEM_TRIM_SETTLE 2
bool KUMemTrimSettle();

// Keeps a heap that a large removal left mostly free from filling its pages again. Once
// KUMemTrimSettle trimmed, the freed room lies all over the heap the queue grew, and each
// iteration's passing blocks are cut from it (the allocator hands out its free blocks oldest
// first), so the trimmed pages come back one by one. Called once per iteration after
// KUMemTrimSettle: every KUMEM_TRIM_WATCH calls it reads the process's resident size and
// trims again when that grew by KUMEM_TRIM_REGROWTH bytes since the last trim while the
// allocator holds at least KUMEM_TRIM_WATCH_FREE bytes free and twice as much free as in use;
// once the heap is no longer mostly free (the queue grew back) it stops until the next large
// removal. One atomic load while not watching. Returns true when it trimmed. Any thread.
#define KUMEM_TRIM_WATCH 4
#define KUMEM_TRIM_REGROWTH (1024L * 1024)
#define KUMEM_TRIM_WATCH_FREE (4L * 1024 * 1024)
bool KUMemTrimWatch();

// Registers Fn (once; at most eight) to free the spare blocks its owner keeps for reuse just
// before each trim of KUMemTrimAfter and KUMemTrimSettle: a spare made while the heap grew
// lies among the freed memory and keeps its page from going back. Fn runs on the trimming
// thread and takes its owner's own lock; it must not call the trim functions.
typedef void (*kumemtrimfn_t)();
void KUMemOnTrim(kumemtrimfn_t Fn);

// Unmaps the pages of the program's and libraries' read-only file mappings (code, constant
// data) from the process, once start-up is over: the kernel maps a file's cached pages some
// sixteen at a time around each one touched, so start-up leaves most of them mapped. They
// stay in the page cache, and the pages the server goes on using come back at their next
// touch (a minor fault each), so its resident size is what it uses. Only private, read-only
// mappings of a file that hold no page of their own (Anonymous: 0 in /proc/self/smaps; a
// relocated or debugger-written page makes one) are dropped. Returns the bytes that were
// resident in the mappings dropped. Any thread.
long KUMemDropFilePages();

// Gives the memory pages of Block (Size bytes, from KUMalloc or malloc) that lie wholly past
// its first Keep bytes back to the system; the block stays the caller's and usable, the first
// Keep bytes are kept, and the rest reads as zeroes until written again. For a long-lived
// buffer that one large reply filled. Does nothing when no whole page lies past Keep. Any
// thread; the caller must own the block and no other thread may use it meanwhile.
void KUMemGiveBack(void *Block, size_t Keep, size_t Size);

// Gives back the room of a buffer kept for reuse once it is far larger than it needs: when V
// (its elements kept) can hold more than four times max(Need, its size) and at least
// KUMEM_KEPT_MIN bytes, it is made anew with room for twice that. The bounds leave a steady
// need alone (a buffer grown for it never holds four times it) and a shrunken one room to
// grow twice before it moves again. Returns true when V was made anew (its data moved).
#define KUMEM_KEPT_MIN (64 * 1024)
template <typename T, typename A>
bool KUMemShrinkKept(std::vector<T, A> &V, size_t Need)
{
  if (Need < V.size())
    Need = V.size();
  if (V.capacity() * sizeof(T) < KUMEM_KEPT_MIN || V.capacity() / 4 <= Need)
    return false;
  std::vector<T, A> Fresh;
  Fresh.reserve(2 * Need);
  Fresh.assign(V.begin(), V.end());
  V.swap(Fresh);
  return true;
}

// Untracked pass-throughs to realloc and strdup. N.B. with tracking on, KUFree of such a
// block logs the "cannot locate memory" alert and still releases it.
void *KOSrealloc(void *Ptr, size_t Size);
char *KOSstrdup(const char *String);

// A per-thread scratch block of type T (an array, usually), made value-initialised on the
// thread's first Get and freed when the thread ends. Declared `static thread_local`, it
// costs each thread a pointer instead of the whole block: every new thread's static TLS is
// zeroed at its start, on its stack, so a large thread_local array would be written (and
// kept resident) in every thread the server ever starts, whether it uses it or not.
// N.B. sites share nothing: each declaration is its own block.
template <typename T>
class kuscratch_t {
 public:
  kuscratch_t() = default;
  kuscratch_t(const kuscratch_t &) = delete;
  kuscratch_t &operator=(const kuscratch_t &) = delete;
  // Nulls the pointer too: code run at exit after the thread's TLS destructors (a log call
  // from a static destructor) then gets a fresh block instead of a freed one.
  ~kuscratch_t()
  {
    delete P;
    P = nullptr;
  }
  // The block, valid until the thread ends; null-free (an allocation failure throws, as new).
  T &Get()
  {
    if (P == nullptr)
      P = new Box();
    return P->V;
  }

 private:
  struct Box {
    T V{};
  };
  Box *P = nullptr; // owned; null until the first Get
};
