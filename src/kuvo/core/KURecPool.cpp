// Pools of freed record blocks for the transition records of the object cache.
//
// Each pool is bounded (kurecpool_t's Max), so the allocator's slow path (merging freed small
// blocks) is not taken per record while memory kept stays small; the resource-manager query's
// driver calls use one too. Under AddressSanitizer nothing is kept, so every use after free is
// seen. The object queue's list nodes are reused in the same spirit (KUDLListKeepSpares).
#include "KURecPool.h"

#include <new>

#include "kuvo.h"

// Under AddressSanitizer nothing is kept, so that a use after free is still reported.
#if defined(__SANITIZE_ADDRESS__)
static constexpr bool __KURPKeep = false;
#else
static constexpr bool __KURPKeep = true;
#endif

kurecpool_t::kurecpool_t(size_t Bytes, int Max)
    : BlockBytes((Bytes < sizeof(Link)) ? sizeof(Link) : Bytes),
      MaxKept((Max > 0 && __KURPKeep) ? Max : 0)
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
  return ::operator new(N);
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

kurecpool_t &KURecPoolJob()
{
  static kurecpool_t *P = new kurecpool_t(sizeof(ktransjob_t), __KURPMax);
  return *P;
}

kurecpool_t &KURecPoolRsv()
{
  static kurecpool_t *P = new kurecpool_t(sizeof(ktransrsv_t), __KURPMax);
  return *P;
}

int KURecPoolDrainAll() noexcept
{
  return KURecPoolNode().Drain() + KURecPoolJob().Drain() + KURecPoolRsv().Drain();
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
