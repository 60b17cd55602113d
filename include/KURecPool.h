// Pools of freed record blocks of one size, shared by threads. The transition records handed
// to the object cache are made on the main thread (and client-pool threads) and freed on the
// cache thread, a thousand in a pass, and are larger than the allocator's small-block caches:
// each would go the allocator's slow way (merging the freed small blocks first). Their blocks
// are kept here when freed and handed out again by the next new, so the record types define
// operator new and delete over a pool (kuvo.h). The job records and the cache's job copies,
// which live as long as the job, come from slabs apart from the heap (below).
#pragma once

#include <cstddef>
#include <mutex>

// Blocks of one size carved from chunks mapped apart from the allocator's heap, for records that
// live long and are made by the thousand (a job, its requirements, the object cache's copy of
// it). Kept together they leave no holes among the heap's short-lived blocks, a freed block is
// the next one handed out, and a chunk whose blocks are all free goes back to the system (one
// spare stays). Take and Give are safe from any thread. Under AddressSanitizer every block comes
// from operator new, so that a use after free is still reported.
class kurecslab_t
{
public:
  // Bytes of each chunk; a chunk starts at a multiple of it.
  static constexpr size_t ChunkBytes = size_t(256) << 10;

  // Blocks for records of Bytes bytes (each rounded up to 16), at most a chunk's room.
  explicit kurecslab_t(size_t Bytes);
  kurecslab_t(const kurecslab_t &) = delete;
  kurecslab_t &operator=(const kurecslab_t &) = delete;
  // N.B. never destroyed while a block of it is in use: the record types' slabs live for good.
  ~kurecslab_t();

  // A block of N bytes aligned to 16: from a chunk when N is the size the slab was made for,
  // else from operator new. Throws std::bad_alloc as new does.
  void *Take(size_t N);
  // As Take, null when no memory is left.
  void *TakeNoThrow(size_t N) noexcept;
  // Gives back P, a block of N bytes from Take of this slab or of another of the same record
  // size (null: nothing): a block always goes back to the slab that made it.
  void Give(void *P, size_t N) noexcept;
  // Gives the pages of each chunk with no block in use (the spare one) back to the system;
  // the chunk stays mapped and its blocks are handed out again as from a fresh chunk.
  // Returns the chunks so released. For a trim after a large removal, not per free.
  int Release() noexcept;
  // Chunks mapped now, and blocks of them in use.
  int Chunks();
  long InUse();
  // Bytes of each block handed out from a chunk; 0 when blocks come from operator new.
  size_t BlockSize() const { return Keep ? BlockBytes : 0; }

 private:
  struct Chunk;
  void *__TakeLocked();
  std::mutex Lock;
  Chunk *Open = nullptr;  // guarded by Lock: chunks with a free block, the next to use first
  Chunk *OpenTail = nullptr; // guarded by Lock: the last of them
  int Mapped = 0;         // guarded by Lock: chunks mapped
  long Used = 0;          // guarded by Lock: blocks handed out from chunks
  const size_t RecordBytes; // size asked for: Take and Give of another size use the allocator
  const size_t BlockBytes;  // size of each block: RecordBytes rounded up to 16
  const bool Keep;         // false: every block from operator new (sanitizer build, too large)
};

// The slabs of the long-lived records (never destroyed: records may be freed while the
// process exits).
kurecslab_t &KURecSlabJob();      // kjob_t
kurecslab_t &KURecSlabReq();      // kreq_t
kurecslab_t &KURecSlabJobTX();    // kjtx_t
kurecslab_t &KURecSlabTransJob(); // ktransjob_t (behind KURecPoolJob)
kurecslab_t &KURecSlabTransReq(); // ktransreq_t
kurecslab_t &KURecSlabACL();      // kacl_t: access-list and credential-list entries
// The object cache's kept job copies and their requirement copies (KCacheKeepJobCopy): apart
// from the copies in flight, which come and go by the thousand in a pass.
kurecslab_t &KURecSlabTransJobKept();
kurecslab_t &KURecSlabTransReqKept();

// A bounded stack of spare blocks of Bytes bytes. Take and Give are safe from any thread.
class kurecpool_t
{
public:
  // Keeps at most Max blocks (0: none, every block goes straight back to the allocator).
  // Blocks are made by and go back to Source (borrowed; null: operator new and delete).
  kurecpool_t(size_t Bytes, int Max, kurecslab_t *Source = nullptr);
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
  kurecslab_t *const Source; // borrowed; where blocks come from and go; null = the allocator
};

// The pools behind the transition record types (never destroyed: records may be freed while
// the process exits).
kurecpool_t &KURecPoolNode();
kurecpool_t &KURecPoolJob();
kurecpool_t &KURecPoolRsv();

// Drains those three pools (before the allocator's free memory is given back: a kept block
// lies where it was freed and keeps its pages from going back). Returns the blocks freed.
int KURecPoolDrainAll() noexcept;
// Releases the spare chunks of the long-lived records' slabs (kurecslab_t::Release); the
// trims call it. Returns the chunks released.
int KURecSlabReleaseAll() noexcept;
