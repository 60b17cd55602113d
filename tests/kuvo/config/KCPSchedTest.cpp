#include "KCPSched.h"

#include <string>

#include "KCPTestUtil.h"

namespace {

class KCPSchedTest : public KCPFixture {};

TEST_F(KCPSchedTest, CheckpointFormHoldsOnlyTheCheckpointAttributes)
{
  KSched.Iteration = 77;
  KSched.RsvCounter = 4;
  KSched.TransCounter = 9;
  KSched.LastTransCommitted = 8;
  KSched.LocalQueueIsActive = TRUE;
  KSched.RestartState = kssmPaused;
  KCP.LastCPTime = 0;
  std::string Buf;
  ASSERT_NE(0, KSchedToString(&KSched, kfmAVP, true, Buf));
  EXPECT_EQ("<sched CPVERSION=\"400\" EVENTCOUNTER=\"0\" LASTTRANSCOMMITTED=\"8\" "
            "LOCALQUEUEISACTIVE=\"TRUE\" RESTARTSTATE=\"PAUSED\" RSVCOUNTER=\"4\" "
            "RSVGROUPCOUNTER=\"0\" TRANSCOUNTER=\"9\"/>",
            Buf);
}

TEST_F(KCPSchedTest, DisplayFormShowsTheIterationAndAdministratorRoles)
{
  KSched.Iteration = 77;
  KUStrCpy(KSched.Admin[1].Name, "admin", KMAX_NAME);
  KUStrCpy(KSched.Admin[1].UName[0], "root", KMAX_NAME);
  KUStrCpy(KSched.Admin[1].UName[1], "ops", KMAX_NAME);
  std::string Buf;
  ASSERT_NE(0, KSchedToString(&KSched, kfmXML, false, Buf));
  EXPECT_NE(std::string::npos, Buf.find("ITERATIONCOUNT=\"77\""));
  EXPECT_EQ(std::string::npos, Buf.find("RESTARTSTATE"));
  EXPECT_NE(std::string::npos, Buf.find("<admin NAME=\"admin\" USERS=\"root,ops\"/>"));
  EXPECT_EQ(0, KSchedToString(nullptr, kfmXML, false, Buf));
}

TEST_F(KCPSchedTest, ReadingAppliesExactKeywordsOnly)
{
  KSched.RsvGroupCounter = 1;
  KSched.TrigCounter = 1;
  EXPECT_EQ(1, KSchedFromString(&KSched, "<sched RSVGROUPCOUNTER=\"12\" trigcounter=\"40\" "
                                         "UNKNOWN=\"x\"><child TRIGCOUNTER=\"50\"/></sched>"));
  EXPECT_EQ(12, KSched.RsvGroupCounter);
  EXPECT_EQ(1, KSched.TrigCounter) << "lower-case names and children are not applied";
}

TEST_F(KCPSchedTest, ReadingRefusesMissingOrMalformedText)
{
  EXPECT_EQ(0, KSchedFromString(&KSched, nullptr));
  EXPECT_EQ(0, KSchedFromString(nullptr, "<sched/>"));
  EXPECT_EQ(0, KSchedFromString(&KSched, "<sched RSVCOUNTER=\"3\""));
}

TEST_F(KCPSchedTest, CountersRoundTripAndNeverMoveBackwards)
{
  KSched.RsvCounter = 30;
  KSched.EventCounter = 300;
  KSched.RsvGroupCounter = 3;
  std::string Buf;
  ASSERT_NE(0, KSchedToString(&KSched, kfmAVP, true, Buf));

  KSched.RsvCounter = 10;
  KSched.EventCounter = 100;
  KSched.RsvGroupCounter = 0;
  ASSERT_EQ(1, KSchedFromString(&KSched, Buf.c_str()));
  EXPECT_EQ(30, KSched.RsvCounter);
  EXPECT_EQ(300, KSched.EventCounter);
  EXPECT_EQ(3, KSched.RsvGroupCounter);

  KSched.RsvCounter = 50;
  ASSERT_EQ(1, KSchedFromString(&KSched, Buf.c_str()));
  EXPECT_EQ(50, KSched.RsvCounter) << "an older record keeps the running counter";
}

} // namespace
