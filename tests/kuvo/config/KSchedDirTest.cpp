// The scheduler functions as the configuration library reaches them: what each call does
// with no table registered, and that the registered table reaches the scheduler's code.
#include "KSchedDir.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "KPar.h"
#include "KSchedRegister.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

class KSchedDirTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Saved = KSchedDirGet();
    KParReset();
    KSchedReset();
    KSched.SharedPtIndex = -1;
  }
  void TearDown() override
  {
    KSchedDirSet(Saved);
    KParReset();
    KUFree(&KSched.OFOID[kxoPar]);
    KSchedReset();
  }

  const kscheddir_t *Saved = nullptr;
};

// Every call of the unregistered table fails and leaves nothing behind.
TEST_F(KSchedDirTest, WithoutATableEveryCallFailsAndClearsItsResults)
{
  KSchedDirSet(nullptr);

  char Text[] = "NODEALLOCATIONPOLICY=FIRSTAVAILABLE";
  char Why[KMAX_LINE] = "";
  long Value = 7;
  void *Dest = &Value;
  kbitmap_t Levels;
  struct Row {
    const char *Name;
    std::function<int()> Call;
  };
  const Row Rows[] = {
      {"ParFromXML", [] { return KSchedDirParFromXML(&KPar[1], nullptr); }},
      {"ParLoadConfig", [] { return KSchedDirParLoadConfig(&KPar[1], "PARCFG[x] FLAGS=X"); }},
      {"ParLoadNetworkCfg", [&] { return KSchedDirParLoadNetworkCfg(Text); }},
      {"ParProcessOConfig",
       [&] { return KSchedDirParProcessOConfig(&KPar[0], kcoNONE, 1, 0.0, Text, nullptr); }},
      {"GetAttr", [&] { return KSchedDirGetAttr(ksaDBHandle, kdfOther, &Dest, 0); }},
      {"SetAttr",
       [&] {
         return KSchedDirSetAttr(&KSched, ksaMessage, reinterpret_cast<void **>(Text),
                                 kdfString, kSet);
       }},
      {"AddAdmin", [] { return KSchedDirAddAdmin("alice", kcalAdmin1); }},
      {"AdminLevels", [&] { return KSchedDirAdminLevels("alice", &Levels); }},
      {"LoadConfig", [&] { return KSchedDirLoadConfig(Text, false); }},
      {"ProcessOConfig",
       [&] { return KSchedDirProcessOConfig(&KSched, kcoNONE, 1, 0.0, Text, nullptr, ""); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, R.Call());
  }
  EXPECT_EQ(&Value, Dest); // the database handle was not touched

  kpar_t *P = &KPar[0];
  EXPECT_EQ(FAILURE, KSchedDirParFind("ALL", &P));
  EXPECT_EQ(nullptr, P);
  P = &KPar[0];
  EXPECT_EQ(FAILURE, KSchedDirParAdd("batch", &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(FAILURE, KSchedDirParAdd("batch", nullptr));

  std::string Out = "stale";
  EXPECT_EQ(FAILURE, KSchedDirAToString(&KSched, ksaServer, Out, kfmNONE));
  EXPECT_EQ("", Out);

  EXPECT_FALSE(KSchedDirParPluginIsSafe("topo", Why));
  EXPECT_STRNE("", Why);
  EXPECT_FALSE(KSchedDirParPluginIsSafe("topo", nullptr));

  // Nothing was created meanwhile: the partition is unknown to the scheduler's own lookup.
  KSchedRegister();
  EXPECT_EQ(FAILURE, KParFind("batch", nullptr));
}

// The registered table reaches the scheduler library's functions.
TEST_F(KSchedDirTest, RegisteredTableReachesTheSchedulerCode)
{
  KSchedDirSet(nullptr);
  KSchedRegister();

  kpar_t *Added = nullptr;
  ASSERT_EQ(SUCCESS, KSchedDirParAdd("batch", &Added));
  ASSERT_NE(nullptr, Added);
  kpar_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KParFind("batch", &Found));
  EXPECT_EQ(Added, Found);
  Found = nullptr;
  EXPECT_EQ(SUCCESS, KSchedDirParFind("batch", &Found));
  EXPECT_EQ(Added, Found);

  ASSERT_EQ(SUCCESS, KSchedDirAddAdmin("alice", kcalAdmin2));
  kbitmap_t Levels;
  ASSERT_EQ(SUCCESS, KSchedDirAdminLevels("alice", &Levels));
  EXPECT_TRUE(bmisset(&Levels, kcalAdmin2));
  EXPECT_FALSE(bmisset(&Levels, kcalAdmin1));
}

// A table with members left null fails those calls only.
TEST_F(KSchedDirTest, NullMemberFailsOnlyItsOwnCall)
{
  KSchedRegister();
  static kscheddir_t Partial;
  Partial = *KSchedDirGet();
  Partial.ParAdd = nullptr;
  KSchedDirSet(&Partial);

  kpar_t *P = &KPar[0];
  EXPECT_EQ(FAILURE, KSchedDirParAdd("batch", &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(SUCCESS, KSchedDirAddAdmin("alice", kcalAdmin1));
}

} // namespace
