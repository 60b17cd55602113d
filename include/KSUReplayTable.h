// The memory of signed requests seen within their replay windows: a flat table of fixed-size
// entries (a 128-bit digest of what names the request and its expiry), 20 bytes each.
// Not locked: its one user (KSUReplay.cpp) guards it; tests and benchmarks drive it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Results of a check (KSU_REPLAY_NEW, _SEEN, _FULL).
#define KSU_REPLAY_NEW 0  // not seen before: now remembered
#define KSU_REPLAY_SEEN 1 // seen within its window: a replay
#define KSU_REPLAY_FULL 2 // the memory is full of unexpired entries: refuse as busy

// What names a request: 128 bits of a cryptographic hash of it. Two distinct requests share a
// digest with odds of about n^2 / 2^129 among n remembered ones, so an unseen request is
// never refused as a replay in practice; a narrower digest would make that odds real.
using ksudigest_t = std::array<unsigned char, 16>;

class ksureplaytable_t {
 public:
  // Forgets every entry that expired before Now, then looks D up: KSU_REPLAY_SEEN when it is
  // remembered, KSU_REPLAY_FULL when it is not and Limit unexpired entries are held, else
  // remembers it until Expires (epoch seconds, Expires >= Now) and gives KSU_REPLAY_NEW.
  // An entry is forgotten at the first check whose Now is past its expiry.
  int Check(const ksudigest_t &D, long Expires, long Now);

  void SetLimit(size_t Max) { Limit = Max; }
  void Clear();

  // Unexpired entries held (as of the last check).
  size_t Size() const { return Live; }
  // Bytes held by the table and its expiry counts.
  size_t Bytes() const;

 private:
  // Times are kept as seconds from Base (the clock at the first entry): an expiry more than
  // about 68 years after Base counts as endless.
  struct slot_t {
    unsigned char D[16];
    int32_t Exp; // expiry - Base; EMPTY: never used
  };
  static_assert(sizeof(slot_t) == 20);
  static constexpr int32_t EMPTY = INT32_MIN;

  int32_t Rel(long T) const;
  bool Dead(const slot_t &S) const { return S.Exp < NowRel; }
  void Advance(long Now);
  void Rebuild();
  size_t Home(const ksudigest_t &D, size_t Cap) const;

  std::vector<slot_t> Slots; // open addressing, linear probing; dead slots are reused
  size_t Used = 0;           // slots not EMPTY (live and dead)
  size_t Live = 0;           // slots whose expiry is not before the clock
  size_t Built = 0;          // Live at the last rebuild
  size_t Limit = SIZE_MAX;
  long Base = 0;
  bool HaveBase = false;
  long Last = 0;            // the clock of the last check
  int32_t NowRel = EMPTY;   // Rel(Last): slots expiring before it are dead
  // Live entries per expiry (few keys: one per second of the window), so the expired ones
  // are let go of in order, counting only what expires.
  std::map<int32_t, uint32_t> ByExpiry;
};
