// Pools of freed record blocks of one size, shared by threads. The transition records handed
// to the object cache are made on the main thread (and client-pool threads) and freed on the
// cache thread, a thousand in a pass, and are larger than the allocator's small-block caches:
// each would go the allocator's slow way (merging the freed small blocks first). Their blocks
// are kept here when freed and handed out again by the next new, so the record types define
// operator new and delete over a pool (kuvo.h).
#pragma once

#include <cstddef>
#include <mutex>

// A bounded stack of spare blocks of Bytes bytes. Take and Give are safe from any thread.
class kurecpool_t
{
public:
  // Keeps at most Max blocks (0: none, every block goes straight back to the allocator).
  kurecpool_t(size_t Bytes, int Max);
  kurecpool_t(const kurecpool_t &) = delete;
  kurecpool_t &operator=(const kurecpool_t &) = delete;

  // A block of N bytes: a kept one when N is this pool's size, else from operator new (which
  // throws std::bad_alloc as new does).
  void *Take(size_t N);
  // Keeps P (a block of N bytes from Take) while fewer than Max are kept, else deletes it.
  void Give(void *P, size_t N) noexcept;
  // Gives every kept block back to the allocator; returns how many. Take works on as before.
  int Drain() noexcept;
  // Blocks kept now.
  int Kept();
  // Most blocks kept.
  int Max() const { return MaxKept; }

 private:
  struct Link {
    Link *Next;
  };
  std::mutex Lock;
  Link *Head = nullptr; // guarded by Lock
  int Count = 0;          // guarded by Lock
  const size_t BlockBytes; // size of the blocks kept
  const int MaxKept;       // most blocks kept; 0 = none
};

// The pools behind the transition record types (never destroyed: records may be freed while
// the process exits).
kurecpool_t &KURecPoolNode();
kurecpool_t &KURecPoolJob();
kurecpool_t &KURecPoolRsv();

// Drains those three pools (before the allocator's free memory is given back: a kept block
// lies where it was freed and keeps its pages from going back). Returns the blocks freed.
int KURecPoolDrainAll() noexcept;
