// Pools of freed record blocks for the transition records of the object cache, and slabs for
// the records that live as long as a job.
//
// Each pool is bounded (kurecpool_t's Max), so the allocator's slow path (merging freed small
// blocks) is not taken per record while memory kept stays small; the resource-manager query's
// driver calls use one too. Under AddressSanitizer nothing is kept, so every use after free is
// seen. The object queue's list nodes are reused in the same spirit (KUDLListKeepSpares).
//
// A job made by a submission is a few large records (the job, its requirement and template
// extension, the cache's copy) among the submission's short-lived blocks (the request's parse,
// its texts): in the allocator's heap the temporaries freed around the long-lived records left
// holes that later blocks of other sizes filled only in part. From slabs the records lie apart,
// a freed block fits the next record exactly, and once a queue is purged its chunks go back.
#include "KURecPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "kuvo.h"

// Under AddressSanitizer nothing is kept, so that a use after free is still reported.
#if defined(__SANITIZE_ADDRESS__)
static constexpr bool __KURPKeep = false;
#else
static constexpr bool __KURPKeep = true;
#endif

// -- slabs

// The head of each chunk. Blocks follow it; those never handed out yet lie past Bump, so a
// fresh chunk's pages are touched only as its blocks are used.
struct kurecslab_t::Chunk {
  kurecslab_t *Owner = nullptr;           // the slab that mapped it; set before any block goes out
  Chunk *Prev = nullptr, *Next = nullptr; // in the slab's open list while Listed
  void *Free = nullptr;                   // freed blocks of this chunk, linked through them
  char *Bump = nullptr;                   // the next block never handed out
  char *End = nullptr;                    // past the last whole block
  int Used = 0;                           // blocks handed out
  bool Listed = false;                    // in the open list (it has a free block)
};

static constexpr size_t __KURSHead = (sizeof(void *) * 9 + 63) & ~size_t(63);

static size_t __KURSRound(size_t Bytes)
{
  return (Bytes < 16) ? 16 : (Bytes + 15) & ~size_t(15);
}

kurecslab_t::kurecslab_t(size_t Bytes)
    : RecordBytes(Bytes), BlockBytes(__KURSRound(Bytes)),
      Keep(__KURPKeep && __KURSRound(Bytes) <= ChunkBytes - __KURSHead)
{
  static_assert(sizeof(Chunk) <= __KURSHead, "the chunk head fits before the first block");
}

kurecslab_t::~kurecslab_t()
{
  // Only chunks left with no block in use are unmapped; a block still in use keeps its chunk.
  while (Open != nullptr) {
    Chunk *C = Open;
    Open = C->Next;
    if (C->Used == 0)
      munmap(C, ChunkBytes);
  }
}

void *kurecslab_t::__TakeLocked()
{
  if (Open == nullptr) {
    // Twice the room, then the ends cut off, so that the chunk starts at a multiple of its
    // size and a block finds its chunk by its address.
    void *M = mmap(nullptr, 2 * ChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (M == MAP_FAILED)
      return nullptr;
    const uintptr_t A = reinterpret_cast<uintptr_t>(M);
    const uintptr_t Start = (A + ChunkBytes - 1) & ~(uintptr_t(ChunkBytes) - 1);
    if (Start > A)
      munmap(M, Start - A);
    if (Start + ChunkBytes < A + 2 * ChunkBytes)
      munmap(reinterpret_cast<void *>(Start + ChunkBytes), A + 2 * ChunkBytes - Start - ChunkBytes);
    Chunk *C = new (reinterpret_cast<void *>(Start)) Chunk{};
    C->Owner = this;
    C->Bump = reinterpret_cast<char *>(Start) + __KURSHead;
    C->End = C->Bump + ((ChunkBytes - __KURSHead) / BlockBytes) * BlockBytes;
    C->Listed = true;
    Open = OpenTail = C;
    Mapped++;
  }
  Chunk *C = Open;
  void *B = nullptr;
  if (C->Free != nullptr) {
    B = C->Free;
    C->Free = *static_cast<void **>(B);
  } else {
    B = C->Bump;
    C->Bump += BlockBytes;
  }
  C->Used++;
  Used++;
  if (C->Free == nullptr && C->Bump >= C->End) {
    // Full: out of the open list until a block of it is given back.
    Open = C->Next;
    if (Open != nullptr)
      Open->Prev = nullptr;
    else
      OpenTail = nullptr;
    C->Next = C->Prev = nullptr;
    C->Listed = false;
  }
  return B;
}

void *kurecslab_t::TakeNoThrow(size_t N) noexcept
{
  if (!Keep || N != RecordBytes)
    return ::operator new(N, std::nothrow);
  std::lock_guard<std::mutex> G(Lock);
  return __TakeLocked();
}

void *kurecslab_t::Take(size_t N)
{
  void *B = TakeNoThrow(N);
  if (B == nullptr)
    throw std::bad_alloc();
  return B;
}

void kurecslab_t::Give(void *P, size_t N) noexcept
{
  if (P == nullptr)
    return;
  if (!Keep || N != RecordBytes) {
    ::operator delete(P, N);
    return;
  }
  Chunk *C =
      reinterpret_cast<Chunk *>(reinterpret_cast<uintptr_t>(P) & ~(uintptr_t(ChunkBytes) - 1));
  if (C->Owner != this) {
    // A block of another slab of this record size (a kept copy freed through the pool).
    C->Owner->Give(P, N);
    return;
  }
  Chunk *Gone = nullptr;
  {
    std::lock_guard<std::mutex> G(Lock);
    *static_cast<void **>(P) = C->Free;
    C->Free = P;
    C->Used--;
    Used--;
    if (!C->Listed) {
      // Behind the chunks already open: those fill first, so that this one may empty.
      C->Listed = true;
      C->Prev = OpenTail;
      C->Next = nullptr;
      if (OpenTail != nullptr)
        OpenTail->Next = C;
      else
        Open = C;
      OpenTail = C;
    }
    if (C->Used == 0 && Open != OpenTail) {
      // Empty and not the only open chunk: back to the system.
      if (C->Prev != nullptr)
        C->Prev->Next = C->Next;
      else
        Open = C->Next;
      if (C->Next != nullptr)
        C->Next->Prev = C->Prev;
      else
        OpenTail = C->Prev;
      Mapped--;
      Gone = C;
    }
  }
  // Unmapped outside the lock: Take and Give on other threads need not wait for the system.
  if (Gone != nullptr)
    munmap(Gone, ChunkBytes);
}

int kurecslab_t::Release() noexcept
{
  if (!Keep)
    return 0;
  const long Page = sysconf(_SC_PAGESIZE);
  if (Page <= 0)
    return 0;
  std::lock_guard<std::mutex> G(Lock);
  int N = 0;
  for (Chunk *C = Open; C != nullptr; C = C->Next) {
    if (C->Used != 0)
      continue;
    // Every block lies past Bump again; the head's page stays.
    char *First = reinterpret_cast<char *>(C) + __KURSHead;
    const uintptr_t From = (reinterpret_cast<uintptr_t>(First) + Page - 1) & ~uintptr_t(Page - 1);
    const uintptr_t To = reinterpret_cast<uintptr_t>(C) + ChunkBytes;
    if (From < To)
      madvise(reinterpret_cast<void *>(From), To - From, MADV_DONTNEED);
    C->Free = nullptr;
    C->Bump = First;
    N++;
  }
  return N;
}

int kurecslab_t::Chunks()
{
  std::lock_guard<std::mutex> G(Lock);
  return Mapped;
}

long kurecslab_t::InUse()
{
  std::lock_guard<std::mutex> G(Lock);
  return Used;
}

// -- pools of spare blocks

kurecpool_t::kurecpool_t(size_t Bytes, int Max, kurecslab_t *Source)
    : BlockBytes((Bytes < sizeof(Link)) ? sizeof(Link) : Bytes),
      MaxKept((Max > 0 && __KURPKeep) ? Max : 0), Source(Source)
{
}

void *kurecpool_t::Take(size_t N)
{
  if (N == BlockBytes && MaxKept > 0) {
    std::lock_guard<std::mutex> G(Lock);
    if (Head != nullptr) {
      Link *L = Head;
      Head = L->Next;
      Count--;
      return L;
    }
  }
  return (Source != nullptr) ? Source->Take(N) : ::operator new(N);
}

void kurecpool_t::Give(void *P, size_t N) noexcept
{
  if (P == nullptr)
    return;
  if (N == BlockBytes && MaxKept > 0) {
    std::lock_guard<std::mutex> G(Lock);
    if (Count < MaxKept) {
      Link *L = static_cast<Link *>(P);
      L->Next = Head;
      Head = L;
      Count++;
      return;
    }
  }
  if (Source != nullptr)
    Source->Give(P, N);
  else
    ::operator delete(P, N);
}

int kurecpool_t::Drain() noexcept
{
  Link *L = nullptr;
  int N = 0;
  {
    std::lock_guard<std::mutex> G(Lock);
    L = Head;
    N = Count;
    Head = nullptr;
    Count = 0;
  }
  // Freed outside the lock: Take and Give on other threads need not wait for the allocator.
  while (L != nullptr) {
    Link *Next = L->Next;
    if (Source != nullptr)
      Source->Give(L, BlockBytes);
    else
      ::operator delete(static_cast<void *>(L), BlockBytes);
    L = Next;
  }
  return N;
}

int kurecpool_t::Kept()
{
  std::lock_guard<std::mutex> G(Lock);
  return Count;
}

// A pass queues at most a few hundred records of a kind at a time: enough blocks are kept for
// that, and at most some 2.7 MiB in all stay unused.
static constexpr int __KURPMax = 512;

kurecpool_t &KURecPoolNode()
{
  static kurecpool_t *P = new kurecpool_t(sizeof(ktransnode_t), __KURPMax);
  return *P;
}

// The job records keep no spares: their slab hands a freed block out again itself, and spares
// kept over it were spread over the chunks a burst of transitions mapped, each spare holding
// its whole chunk (after 10,000 submissions 512 spares held 9 chunks, 2.25 MiB).
kurecpool_t &KURecPoolJob()
{
  static kurecpool_t *P = new kurecpool_t(sizeof(ktransjob_t), 0, &KURecSlabTransJob());
  return *P;
}

kurecpool_t &KURecPoolRsv()
{
  static kurecpool_t *P = new kurecpool_t(sizeof(ktransrsv_t), __KURPMax);
  return *P;
}

// The slab of records Rec made on first use and never destroyed (records may be freed while
// the process exits); Apart gives records of one type slabs of their own.
template <typename Rec, int Apart = 0> static kurecslab_t &__KURecSlabOf()
{
  static kurecslab_t *S = new kurecslab_t(sizeof(Rec));
  return *S;
}

kurecslab_t &KURecSlabJob() { return __KURecSlabOf<kjob_t>(); }
kurecslab_t &KURecSlabReq() { return __KURecSlabOf<kreq_t>(); }
kurecslab_t &KURecSlabJobTX() { return __KURecSlabOf<kjtx_t>(); }
kurecslab_t &KURecSlabTransJob() { return __KURecSlabOf<ktransjob_t>(); }
kurecslab_t &KURecSlabTransReq() { return __KURecSlabOf<ktransreq_t>(); }
kurecslab_t &KURecSlabACL() { return __KURecSlabOf<kacl_t>(); }
kurecslab_t &KURecSlabTransJobKept() { return __KURecSlabOf<ktransjob_t, 1>(); }
kurecslab_t &KURecSlabTransReqKept() { return __KURecSlabOf<ktransreq_t, 1>(); }

int KURecPoolDrainAll() noexcept
{
  return KURecPoolNode().Drain() + KURecPoolJob().Drain() + KURecPoolRsv().Drain();
}

int KURecSlabReleaseAll() noexcept
{
  return KURecSlabJob().Release() + KURecSlabReq().Release() + KURecSlabJobTX().Release() +
         KURecSlabTransJob().Release() + KURecSlabTransReq().Release() +
         KURecSlabTransJobKept().Release() + KURecSlabTransReqKept().Release() +
         KURecSlabACL().Release();
}

void *ktransnode_t::operator new(size_t Bytes)
{
  return KURecPoolNode().Take(Bytes);
}

void ktransnode_t::operator delete(void *P, size_t Bytes) noexcept
{
  KURecPoolNode().Give(P, Bytes);
}

void *ktransjob_t::operator new(size_t Bytes)
{
  return KURecPoolJob().Take(Bytes);
}

void ktransjob_t::operator delete(void *P, size_t Bytes) noexcept
{
  KURecPoolJob().Give(P, Bytes);
}

void *ktransrsv_t::operator new(size_t Bytes)
{
  return KURecPoolRsv().Take(Bytes);
}

void ktransrsv_t::operator delete(void *P, size_t Bytes) noexcept
{
  KURecPoolRsv().Give(P, Bytes);
}

// The slab records: a block of the record's own size from its slab, any other (a derived
// record) from the allocator, as the slab decides by size.
#define KURECSLAB_OPS(TYPE, SLAB)                                                            \
  void *TYPE::operator new(size_t Bytes) { return SLAB().Take(Bytes); }                       \
  void *TYPE::operator new(size_t Bytes, const std::nothrow_t &) noexcept                     \
  {                                                                                           \
    return SLAB().TakeNoThrow(Bytes);                                                         \
  }                                                                                           \
  void TYPE::operator delete(void *P, size_t Bytes) noexcept { SLAB().Give(P, Bytes); }

KURECSLAB_OPS(kjob_t, KURecSlabJob)
KURECSLAB_OPS(kreq_t, KURecSlabReq)
KURECSLAB_OPS(kjtx_t, KURecSlabJobTX)
KURECSLAB_OPS(ktransreq_t, KURecSlabTransReq)
// Access-list entries: freed by the lists of every library, from core up.
KURECSLAB_OPS(kacl_t, KURecSlabACL)
