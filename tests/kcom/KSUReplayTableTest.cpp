// The replay table against the memory it replaced (a hash map of digests to expiries and a
// heap of expiries, kept here as the model): the same decisions over random request streams
// with a moving clock.
#include "KSUReplayTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The earlier replay memory, decision for decision.
class OldReplayMemory {
 public:
  explicit OldReplayMemory(size_t Limit) : Limit(Limit) {}

  int Check(const ksudigest_t &D, long Expires, long Now)
  {
    while (!Expiry.empty() && Expiry.top().first < Now) {
      auto It = Seen.find(Expiry.top().second);
      if (It != Seen.end() && It->second == Expiry.top().first)
        Seen.erase(It);
      Expiry.pop();
    }
    auto It = Seen.find(D);
    if (It != Seen.end() && It->second >= Now)
      return KSU_REPLAY_SEEN;
    if (It == Seen.end() && Seen.size() >= Limit)
      return KSU_REPLAY_FULL;
    Seen[D] = Expires;
    Expiry.push({Expires, D});
    return KSU_REPLAY_NEW;
  }
  size_t Size() const { return Seen.size(); }

 private:
  struct Hash {
    size_t operator()(const ksudigest_t &D) const
    {
      size_t H;
      memcpy(&H, D.data() + 8, sizeof(H));
      return H;
    }
  };
  using expiry_t = std::pair<long, ksudigest_t>;
  size_t Limit;
  std::unordered_map<ksudigest_t, long, Hash> Seen;
  std::priority_queue<expiry_t, std::vector<expiry_t>, std::greater<expiry_t>> Expiry;
};

struct Stream {
  const char *Name;
  size_t Pool;     // distinct requests drawn from
  size_t Homes;    // distinct first 8 bytes among them (fewer: long probe runs)
  long Window;     // seconds a request is remembered past the later of its stamp and arrival
  size_t Limit;    // most entries held
  int StepBackPct; // chance in % of the clock stepping back up to a minute
  int JumpPer10k;  // chance in 1/10000 of the clock jumping past every window
  int Steps;
};

} // namespace

// Same decisions and the same number of entries held after every request.
TEST(KSUReplayTableTest, DecidesAsTheEarlierMemoryOverRandomStreams)
{
  const Stream Streams[] = {
    {"few requests, short window", 40, 40, 5, SIZE_MAX, 0, 10, 20000},
    {"many requests, growing and expiring", 30000, 30000, 3600, SIZE_MAX, 0, 2, 60000},
    {"shared home slots", 3000, 7, 30, SIZE_MAX, 0, 0, 30000},
    {"clock stepping back", 2000, 2000, 20, SIZE_MAX, 5, 0, 30000},
    {"bounded memory", 500, 500, 100, 50, 1, 50, 30000},
    {"zero window", 100, 100, 0, SIZE_MAX, 2, 0, 10000},
    {"endless window", 500, 500, LONG_MAX, 300, 2, 0, 10000},
  };
  for (const Stream &S : Streams) {
    SCOPED_TRACE(S.Name);
    std::mt19937_64 Rng(0x5eed + S.Pool);
    std::vector<ksudigest_t> Pool(S.Pool);
    std::vector<uint64_t> Homes(S.Homes);
    for (uint64_t &H : Homes)
      H = Rng();
    for (size_t i = 0; i < Pool.size(); i++) {
      for (unsigned char &B : Pool[i])
        B = static_cast<unsigned char>(Rng());
      memcpy(Pool[i].data(), &Homes[i % Homes.size()], 8);
    }
    OldReplayMemory Old(S.Limit);
    ksureplaytable_t New;
    New.SetLimit(S.Limit);
    long Now = 1700000000;
    size_t Counts[3] = {0, 0, 0};
    for (int Step = 0; Step < S.Steps; Step++) {
      int Roll = static_cast<int>(Rng() % 100);
      if (Roll < S.StepBackPct)
        Now -= static_cast<long>(Rng() % 60);
      else if (static_cast<int>(Rng() % 10000) < S.JumpPer10k)
        Now += std::min(S.Window, 100000L) + 1 + static_cast<long>(Rng() % 10);
      else if (Rng() % 8 == 0)
        Now += static_cast<long>(Rng() % 3);
      const ksudigest_t &D = Pool[Rng() % Pool.size()];
      long Expires;
      long Ahead = static_cast<long>(Rng() % 120); // a stamp from the future stretches the window
      if (__builtin_add_overflow(Now + ((Rng() % 4 == 0) ? Ahead : 0), S.Window, &Expires))
        Expires = LONG_MAX;
      int Want = Old.Check(D, Expires, Now);
      int Got = New.Check(D, Expires, Now);
      ASSERT_EQ(Want, Got) << "step " << Step << " at " << Now;
      ASSERT_EQ(Old.Size(), New.Size()) << "step " << Step;
      Counts[Want]++;
    }
    // Each stream reaches the decisions it is there for.
    EXPECT_GT(Counts[KSU_REPLAY_NEW], 0u);
    EXPECT_GT(Counts[KSU_REPLAY_SEEN], 0u);
    if (S.Limit != SIZE_MAX) {
      EXPECT_GT(Counts[KSU_REPLAY_FULL], 0u);
    }
  }
}

// Memory of expired entries is given back, and a cleared table starts over.
TEST(KSUReplayTableTest, ExpiredLoadIsGivenBack)
{
  ksureplaytable_t T;
  std::mt19937_64 Rng(7);
  const long Start = 1700000000;
  for (int i = 0; i < 100000; i++) {
    ksudigest_t D;
    for (unsigned char &B : D)
      B = static_cast<unsigned char>(Rng());
    ASSERT_EQ(KSU_REPLAY_NEW, T.Check(D, Start + 3600, Start));
  }
  size_t Loaded = T.Bytes();
  EXPECT_EQ(100000u, T.Size());
  ksudigest_t Late{};
  EXPECT_EQ(KSU_REPLAY_NEW, T.Check(Late, Start + 7201, Start + 3601));
  EXPECT_EQ(1u, T.Size());
  EXPECT_LT(T.Bytes() * 100, Loaded);
  EXPECT_EQ(KSU_REPLAY_SEEN, T.Check(Late, Start + 7201, Start + 3602));
  T.Clear();
  EXPECT_EQ(0u, T.Size());
  EXPECT_EQ(KSU_REPLAY_NEW, T.Check(Late, Start + 7201, Start + 3602));
}
