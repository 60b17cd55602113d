#include "KUHashSlots.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct KUHSVal {
  std::string Text;
  int Mark = 0;
};

// The table holds exactly what Model holds: every entry found with its value, nothing else
// listed, and keys not in it not found.
void KUHSExpectSame(KUHashSlots<KUHSVal> &T, const std::map<uint64_t, KUHSVal> &Model,
                const std::vector<uint64_t> &Keys)
{
  ASSERT_EQ(Model.size(), T.size());
  size_t Listed = 0;
  T.ForEach([&](uint64_t K, const KUHSVal &V) {
    Listed++;
    const auto It = Model.find(K);
    ASSERT_NE(It, Model.end()) << "listed key " << K;
    EXPECT_EQ(It->second.Text, V.Text);
  });
  EXPECT_EQ(Model.size(), Listed);
  for (uint64_t K : Keys) {
    const KUHSVal *V = T.Find(K);
    const auto It = Model.find(K);
    if (It == Model.end()) {
      EXPECT_EQ(nullptr, V) << "key " << K;
    } else {
      ASSERT_NE(nullptr, V) << "key " << K;
      EXPECT_EQ(It->second.Text, V->Text);
      EXPECT_EQ(It->second.Mark, V->Mark);
    }
  }
  if (!Model.empty()) {
    EXPECT_LE(10 * T.size(), 7 * T.slots());
  }
}

} // namespace

// Adds, updates, drops and sweeps in a random order against a plain map, with keys whose low
// bits crowd a few home slots (long runs, runs that wrap past the array's end, entries
// displaced from homes before and after a hole), so every case of moving entries back into a
// dropped one's slot is met; after each step the table holds what the map holds.
TEST(KUHashSlots, HoldsWhatAPlainMapHoldsThroughAnyMixOfAddsDropsAndSweeps)
{
  struct Row {
    const char *Name;
    unsigned Homes;   // distinct low-bit patterns the keys share
    uint64_t HomeAt;  // the first of them (low bits)
    unsigned KeyCount;
  };
  const std::vector<Row> Rows = {
      {"spread keys", 4096, 0, 600},
      {"one home", 1, 5, 40},
      {"homes at the array's end", 3, 13, 60},
      {"a few homes side by side", 6, 8, 200},
      {"every key its own home", 64, 0, 64},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    std::vector<uint64_t> Keys;
    for (unsigned I = 0; I < W.KeyCount; I++)
      Keys.push_back((W.HomeAt + I % W.Homes) | (static_cast<uint64_t>(I + 1) << 32));
    std::mt19937_64 Rng(12345);
    KUHashSlots<KUHSVal> T;
    std::map<uint64_t, KUHSVal> Model;
    for (int Step = 0; Step < 4000; Step++) {
      const uint64_t K = Keys[Rng() % Keys.size()];
      const unsigned Op = Rng() % 10;
      if (Op < 5) {
        KUHSVal &V = T.Get(K);
        V.Text = "v" + std::to_string(Step);
        V.Mark = Step;
        Model[K] = V;
      } else if (Op < 9) {
        T.Erase(K);
        Model.erase(K);
      } else {
        const int Cut = Step - static_cast<int>(Rng() % 400);
        T.KeepIf([Cut](const KUHSVal &V) { return V.Mark >= Cut; });
        for (auto It = Model.begin(); It != Model.end();)
          It = (It->second.Mark >= Cut) ? std::next(It) : Model.erase(It);
      }
      KUHSExpectSame(T, Model, Keys);
      if (testing::Test::HasFailure()) {
        ADD_FAILURE() << "at step " << Step;
        return;
      }
    }
    T.KeepIf([](const KUHSVal &) { return false; });
    Model.clear();
    KUHSExpectSame(T, Model, Keys);
    EXPECT_EQ(0u, T.slots());
  }
}

// A value found stays where it is until an entry is added or dropped; a sweep that keeps
// every entry moves nothing; a new entry starts as a new value.
TEST(KUHashSlots, KUHSValuesStayPutWhileNothingIsAddedOrDropped)
{
  KUHashSlots<KUHSVal> T;
  for (uint64_t K = 1; K <= 100; K++)
    T.Get(K * 0x9e3779b97f4a7c15ULL).Text = std::to_string(K);
  KUHSVal *Before = T.Find(7 * 0x9e3779b97f4a7c15ULL);
  ASSERT_NE(nullptr, Before);
  T.KeepIf([](const KUHSVal &) { return true; });
  EXPECT_EQ(Before, T.Find(7 * 0x9e3779b97f4a7c15ULL));
  EXPECT_EQ(Before, &T.Get(7 * 0x9e3779b97f4a7c15ULL));
  EXPECT_EQ("7", Before->Text);
  KUHSVal &New = T.Get(12345);
  EXPECT_EQ("", New.Text);
  EXPECT_EQ(0, New.Mark);
  EXPECT_EQ(101u, T.size());
}
