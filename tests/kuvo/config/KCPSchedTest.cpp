#include "KCPSched.h"

#include <string>

#include "KCPLoad.h"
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
  KSched.State = kssmPaused;
  KCP.LastCPTime = 0;
  std::string Buf;
  ASSERT_NE(0, KSchedToString(&KSched, kfmAVP, true, Buf));
  EXPECT_EQ("<sched CPVERSION=\"400\" EVENTCOUNTER=\"0\" LASTTRANSCOMMITTED=\"8\" "
            "LOCALQUEUEISACTIVE=\"TRUE\" RESTARTSTATE=\"PAUSED\" RSVCOUNTER=\"4\" "
            "RSVGROUPCOUNTER=\"0\" TRANSCOUNTER=\"9\"/>",
            Buf);
}

// The state a restart with -s resumes is the one the server was in when the record was
// written, whether it then stopped (the shutdown keeps it in RestartState) or was killed
// (no shutdown ran); a state an administrator set since a restart replaces the one that
// restart resumed. Written by the real writer, read back by the real loader.
TEST_F(KCPSchedTest, RestartStateIsTheStateTheRecordWasWrittenIn)
{
  struct Row {
    const char *Name;
    KSchedStateEnum State, RestartState; // when the record is written
    const char *Written;
    KSchedStateEnum Resumed;             // by a restart with -s
  };
  const Row Rows[] = {
      {"paused, then killed", kssmPaused, kssmNONE, "PAUSED", kssmPaused},
      {"stopped, then killed", kssmStopped, kssmNONE, "STOPPED", kssmStopped},
      {"resumed after a paused restart, then killed", kssmRunning, kssmPaused, "RUNNING",
       kssmRunning},
      {"paused, then shut down", kssmShutdown, kssmPaused, "PAUSED", kssmPaused},
      {"running, then shut down", kssmShutdown, kssmRunning, "RUNNING", kssmRunning},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.State = R.State;
    KSched.RestartState = R.RestartState;
    std::string Buf;
    ASSERT_NE(0, KSchedToString(&KSched, kfmAVP, true, Buf));
    EXPECT_NE(std::string::npos, Buf.find(std::string("RESTARTSTATE=\"") + R.Written + "\""))
        << Buf;

    // The restart: a fresh scheduler running by default, asked to resume the saved state.
    KSched.State = kssmRunning;
    KSched.RestartState = kssmNONE;
    KSched.UseCPRestartState = TRUE;
    const std::string Line = Rec("Sched", "sched", Now, Buf);
    ASSERT_EQ(SUCCESS, KCPLoadSched(Line.c_str(), &KSched));
    EXPECT_EQ(R.Resumed, KSched.State);

    // Without -s the saved state is not applied.
    KSched.State = kssmRunning;
    KSched.UseCPRestartState = FALSE;
    ASSERT_EQ(SUCCESS, KCPLoadSched(Line.c_str(), &KSched));
    EXPECT_EQ(kssmRunning, KSched.State);
  }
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
