// The partitions' share of the configuration listing.
#include "KParShow.h"

#include <gtest/gtest.h>

#include <string>

#include "KCfg.h"
#include "KCfgParam.h"
#include "KCfgShow.h"
#include "KNPrio.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Gives each test the global partition G in slot 0 and an ordinary partition P1 in slot 1, both
// with default settings, plus a freshly built KParam list.
class KParConfigShowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
    ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  }
  void TearDown() override
  {
    KParReset();
    KSchedReset();
  }

  // Builds an expected line: the name padded to 30 columns, two spaces, the value. BACKFILLDEPTH
  // has 13 characters, so 17 spaces of padding follow it. The size test matters because 30 -
  // Name.size() is unsigned and would wrap to a huge count for a longer name.
  static std::string Want(const std::string &Name, const std::string &Value)
  {
    return Name + std::string(Name.size() < 30 ? 30 - Name.size() : 0, ' ') + "  " + Value + "\n";
  }

  kpar_t *G = nullptr;
  kpar_t *P1 = nullptr;
};

} // namespace

TEST_F(KParConfigShowTest, ADefaultPartitionShowsOnlyItsHeader)
{
  // The old content must vanish, since the listing replaces Out rather than appending to it.
  std::string Out = "junk";
  ASSERT_EQ(SUCCESS, KParConfigShow(P1, 0, 0, &Out));
  EXPECT_EQ("\n# partition p1 policies\n\n", Out);
}

TEST_F(KParConfigShowTest, NullArgumentsFail)
{
  std::string Out;
  EXPECT_EQ(FAILURE, KParConfigShow(nullptr, 0, 0, &Out));
  EXPECT_EQ(FAILURE, KParConfigShow(P1, 0, 0, nullptr));
  EXPECT_EQ(FAILURE, KPrioConfigShow(nullptr, Out));
}

TEST_F(KParConfigShowTest, TheGlobalSectionShowsItsAlwaysLines)
{
  std::string Out;
  ASSERT_EQ(SUCCESS, KParConfigShow(G, 0, 0, &Out));
  // Position 0 means the global header has no empty line before it, unlike the header of p1.
  EXPECT_EQ(0u, Out.find("# global policies\n\n"));
  EXPECT_NE(std::string::npos, Out.find(Want("USESYSTEMQUEUETIME", "FALSE")));
  EXPECT_NE(std::string::npos, Out.find(Want("USELOCALMACHINEPRIORITY", "FALSE")));
  EXPECT_NE(std::string::npos, Out.find("PREEMPTPOLICY[0]"));
  EXPECT_NE(std::string::npos, Out.find("RESERVATIONPOLICY[0]"));
  EXPECT_NE(std::string::npos, Out.find("FSPOLICY"));
  EXPECT_NE(std::string::npos, Out.find("FSINTERVAL"));
  EXPECT_NE(std::string::npos, Out.find("FSDECAY"));
}

TEST_F(KParConfigShowTest, ABackfillPolicyWithoutDepthPrintsNoBackfillLine)
{
  G->BFPolicy = kbfFirstFit;
  G->BFDepth = 0;
  G->BFMaxSchedules = 10000;
  std::string Out;
  ASSERT_EQ(SUCCESS, KParConfigShow(G, 0, 0, &Out));
  EXPECT_EQ(std::string::npos, Out.find("BACKFILL")) << Out;

  // Only the depth changes here, so it decides whether backfill lines appear: 0 hides them even
  // with a policy and a schedule limit set.
  G->BFDepth = 4;
  ASSERT_EQ(SUCCESS, KParConfigShow(G, 0, 0, &Out));
  EXPECT_NE(std::string::npos, Out.find(Want("BACKFILLDEPTH", "4"))) << Out;
}

TEST_F(KParConfigShowTest, TheStartTimeLineIsFollowedByAnEmptyLine)
{
  // 3600 seconds print as 1:00:00, and the index in brackets is the partition's slot, 1 for p1.
  P1->MaxJobStartTime = 3600;
  std::string Out;
  ASSERT_EQ(SUCCESS, KParConfigShow(P1, 0, 0, &Out));
  EXPECT_NE(std::string::npos, Out.find("JOBMAXSTARTTIME[1]")) << Out;
  EXPECT_NE(std::string::npos, Out.find("1:00:00\n\n")) << Out;
}

TEST_F(KParConfigShowTest, ReservationNodePriorityFunctionIsListedWhenSet)
{
  std::string Out;
  ASSERT_EQ(SUCCESS, KParConfigShow(G, 0, 0, &Out));
  EXPECT_EQ(std::string::npos, Out.find("RSVNODEALLOCATIONPRIORITYF")) << Out;
  // The listing prints the parsed function, not the text given: 2 becomes 2.00, the subtracted
  // USAGE becomes -1.00*USAGE, and the factor 1 of the leading CPROCS is left out.
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&G->RsvP, "CPROCS+2*LOAD-USAGE"));
  ASSERT_EQ(SUCCESS, KParConfigShow(G, 0, 0, &Out));
  EXPECT_NE(std::string::npos,
            Out.find(Want("RSVNODEALLOCATIONPRIORITYF", "CPROCS+2.00*LOAD-1.00*USAGE")))
      << Out;
  KNPrioFree(&G->RsvP);
}

TEST(KPrioConfigShow, ListsSetWeightsOnly)
{
  KParReset();
  KParamReset();
  KUBuildPList(KCfg, KParam);
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &P));
  // A new ALL partition starts with weights such as 1 and 1000. Marking them all unset leaves just
  // the two set below in the list.
  for (long &W : P->FSC.PCW)
    W = KPRIO_WEIGHT_UNSET;
  for (long &W : P->FSC.PSW)
    W = KPRIO_WEIGHT_UNSET;
  P->FSC.XFMinWCLimit = -1;
  P->FSC.PCW[1] = 5;
  P->FSC.PSW[1] = 20;

  std::string Out;
  ASSERT_EQ(SUCCESS, KPrioConfigShow(P, Out));
  EXPECT_EQ("\n# Priority Weights\n\n"
            "SERVICEWEIGHT[ALL]              5\n"
            "QUEUETIMEWEIGHT[ALL]            20\n"
            "\n",
            Out);
  KParReset();
}

TEST(KPrioConfigShow, ListsPositiveCapsAfterTheWeights)
{
  KParReset();
  KParamReset();
  KUBuildPList(KCfg, KParam);
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &P));
  for (long &W : P->FSC.PCW)
    W = KPRIO_WEIGHT_UNSET;
  for (long &W : P->FSC.PSW)
    W = KPRIO_WEIGHT_UNSET;
  P->FSC.XFMinWCLimit = -1;
  // Fresh partitions have no caps.
  for (long V : P->FSC.PCC)
    EXPECT_EQ(0, V);
  for (long V : P->FSC.PSC)
    EXPECT_EQ(0, V);
  P->FSC.PCW[1] = 5;
  P->FSC.PCC[1] = 100;  // service
  P->FSC.PCC[4] = 7;    // attribute: no parameter name
  P->FSC.PCC[7] = 3;    // usage
  P->FSC.PSC[1] = 50;   // queue time
  P->FSC.PSC[2] = 0;    // expansion factor: none
  P->FSC.PSC[3] = -4;   // deadline: below 1 is none
  P->FSC.PSC[44] = 9;   // usage execution time

  std::string Out;
  ASSERT_EQ(SUCCESS, KPrioConfigShow(P, Out));
  // Component caps come before subcomponent caps, each group in index order. Five caps are
  // positive but four are listed, because PCC[4] has no parameter name. USAGECAP[ALL] has 13
  // characters, so 17 + 2 spaces precede its value.
  EXPECT_EQ("\n# Priority Weights\n\n"
            "SERVICEWEIGHT[ALL]              5\n"
            "SERVICECAP[ALL]                 100\n"
            "USAGECAP[ALL]                   3\n"
            "QUEUETIMECAP[ALL]               50\n"
            "USAGEEXECUTIONTIMECAP[ALL]      9\n"
            "\n",
            Out);
  KParReset();
}
