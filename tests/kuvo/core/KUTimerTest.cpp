/*
 * Exercises the section timer, the assertion logger and the build stamp. The timer tests run on a
 * clock moved by hand and a sender that stores reports in memory, both installed as hooks in
 * SetUp, so durations are exact and no test has to wait. A timer reports when it is built and
 * again when it ends, explicitly or by leaving its scope; that is why several tests put it in an
 * inner block and inspect the records after the closing brace. The assertion tests read back a
 * captured log, and the stamp tests pin the time zone because one format prints it.
 */
#include "KUTimer.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "KTestLog.h"

#include "KBusDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KTelemetry.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// A clock the test moves by hand, and a sender that records every report.
struct timespec Clock;
void TestClock(struct timespec *Now)
{
  *Now = Clock;
}
void SetClock(long Sec, long Usec)
{
  Clock.tv_sec = Sec;
  // The timer reads nanoseconds: 250 microseconds become 250000. Usec has to stay below 1000000
  // for a normalised timespec.
  Clock.tv_nsec = Usec * 1000;
}

struct Report {
  KMessageEnum Msg;
  std::string File, Func;
  int Line;
  std::vector<std::string> Args;
};
std::vector<Report> Sent;
int TestSend(KMessageEnum Msg, const char *File, const char *Func, int Line,
             const char *const *Args, int NArgs)
{
  // Copies the texts into strings, so a record stays readable after the sender's arguments are
  // gone.
  Sent.push_back({Msg, File, Func, Line, std::vector<std::string>(Args, Args + NArgs)});
  return 0;
}

int Count(KMessageEnum Msg)
{
  int N = 0;
  for (const Report &R : Sent)
    N += (R.Msg == Msg);
  return N;
}

class MicrosecondTimerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // Sent is shared by all tests in this program, so records of an earlier test would upset the
    // counts.
    Sent.clear();
    SetClock(100, 0);
    // The hooks must be in place before a test builds a timer, because the constructor already
    // sends the start report.
    KUTimerSetHooks(TestClock, TestSend);
    Telemetry.mFlags[kdtTiming] = true;
    // Points into the fixture object, so it is valid only while the current test lives.
    KSched.Telemetry = &Telemetry;
  }
  void TearDown() override
  {
    KUTimerSetHooks(nullptr, nullptr);
    KSchedReset();
  }

  KTelemetry Telemetry;
  const std::string Pid = std::to_string(getpid());
};

TEST_F(MicrosecondTimerTest, SendsNothingWithoutTimingTelemetry)
{
  {
    // With no telemetry object at all, every call on the timer still has to be harmless.
    KSched.Telemetry = nullptr;
    MicrosecondTimer T("f.cpp", "Fn", 1);
    T.Pause();
    T.Resume();
    T.End(false);
  }
  {
    // Telemetry exists here but has another kind switched on; the timer must look at kdtTiming
    // itself.
    Telemetry.mFlags[kdtTiming] = false;
    Telemetry.mFlags[kdtCpu] = true;
    KSched.Telemetry = &Telemetry;
    MicrosecondTimer T("f.cpp", "Fn", 1);
  }
  EXPECT_TRUE(Sent.empty());
}

TEST_F(MicrosecondTimerTest, ReportsStartAndFunctionEnd)
{
  {
    MicrosecondTimer T("KJob.cpp", "KJobStart", 77);
    ASSERT_EQ(1u, Sent.size());
    const Report &S = Sent[0];
    EXPECT_EQ(KWM_FUNCTION_START, S.Msg);
    EXPECT_EQ("KJob.cpp", S.File);
    EXPECT_EQ("KJobStart", S.Func);
    EXPECT_EQ(77, S.Line);
    // The last argument is the clock in microseconds: 100 s * 1000000 + 0 = 100000000.
    EXPECT_EQ((std::vector<std::string>{"KJob.cpp", "KJobStart", "77", Pid, "100000000"}), S.Args);
    SetClock(100, 250);
  }
  ASSERT_EQ(2u, Sent.size());
  EXPECT_EQ(KWM_FUNCTION_END, Sent[1].Msg);
  // An end report adds the duration after the end time: 100000250 - 100000000 = 250.
  EXPECT_EQ((std::vector<std::string>{"KJob.cpp", "KJobStart", "77", Pid, "100000250", "250"}),
            Sent[1].Args);
}

TEST_F(MicrosecondTimerTest, PausedTimeIsLeftOut)
{
  {
    MicrosecondTimer T("f.cpp", "Fn", 1);
    SetClock(101, 0);
    T.Pause();
    SetClock(103, 0);
    T.Resume();
    SetClock(103, 0); // a 3-second section with a 2-second pause
  }
  ASSERT_EQ(2u, Sent.size());
  // 3000000 elapsed less 2000000 paused leaves 1000000.
  EXPECT_EQ("1000000", Sent[1].Args.back());
}

TEST_F(MicrosecondTimerTest, EndWhilePausedStopsAtThePause)
{
  MicrosecondTimer T("f.cpp", "Fn", 1);
  SetClock(100, 400);
  T.Pause();
  T.Pause(); // a second pause does not move its start
  SetClock(105, 0);
  T.End(true);
  ASSERT_EQ(2u, Sent.size());
  // The reported end is the moment of the first pause, not the 105 s at which End was called, so
  // the end time and the duration of 400 agree.
  EXPECT_EQ("100000400", Sent[1].Args[4]);
  EXPECT_EQ("400", Sent[1].Args[5]);
}

TEST_F(MicrosecondTimerTest, EndWithoutFunctionExitSendsOnePerformanceTimer)
{
  {
    MicrosecondTimer T("f.cpp", "Fn", 9);
    SetClock(100, 30);
    // Ends the timer early; the destructor that runs at the brace must then add no second end
    // report, which the size of 2 below proves.
    T.End(false);
  }
  EXPECT_EQ(1, Count(KWM_PERFORMANCE_TIMER));
  EXPECT_EQ(0, Count(KWM_FUNCTION_END));
  ASSERT_EQ(2u, Sent.size());
  // This message carries the duration but no clock value, hence five arguments instead of six.
  EXPECT_EQ((std::vector<std::string>{"f.cpp", "Fn", "9", Pid, "30"}), Sent[1].Args);
}

TEST_F(MicrosecondTimerTest, StartMeasuresFromNowWithoutEarlierPauses)
{
  MicrosecondTimer T("f.cpp", "Fn", 1);
  T.Pause();
  SetClock(102, 0);
  T.Resume();
  SetClock(110, 0);
  // Start has to drop the 2 s of pause gathered before it; subtracting them from the 5
  // microseconds measured since would give a negative time.
  T.Start();
  SetClock(110, 5);
  T.End(false);
  EXPECT_EQ("5", Sent.back().Args.back());
}

TEST_F(MicrosecondTimerTest, TheBusSenderReportsNoDiagnosticChannel)
{
  // Null hooks take the recorder out, so Sent staying empty shows that reports no longer reach it.
  KUTimerSetHooks(nullptr, nullptr);
  {
    MicrosecondTimer T("f.cpp", "Fn", 1);
    T.End(false);
  }
  EXPECT_TRUE(Sent.empty());
  EXPECT_EQ(0, KBusDirSendTelemetry("telemetry.timing", 1, "File:%s", "f", "g", 1, "x"));
}

// -- assertion

class KAssertTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    Capture.Start(1, fCORE);
  }
  void TearDown() override
  {
    KLogReset();
  }
  // Everything logged so far; the log is closed.
  std::string Log() { return Capture.Text(); }
  KTestLog Capture;
};

TEST_F(KAssertTest, APassingTestLogsNothing)
{
  EXPECT_EQ(1, KAssert(5, "never shown", "Caller", 10));
  EXPECT_EQ("", Log());
}

TEST_F(KAssertTest, AFailingTestLogsAnAlertAndReturnsZero)
{
  EXPECT_EQ(0, KAssert(0, "queue is broken", "KUDLListAppend", 42));
  EXPECT_EQ(0, KAssert(0, nullptr, "Other", 7));

  // Read once, after both assertions, since fetching the text closes the log.
  const std::string L = Log();
  EXPECT_NE(std::string::npos, L.find("\tALERT\t")) << L;
  EXPECT_NE(std::string::npos, L.find("ASSERT FAILED:   'queue is broken'\n")) << L;
  EXPECT_NE(std::string::npos, L.find("string:KUDLListAppend,int:42")) << L;
  // A null message is logged as an empty text between the quotes.
  EXPECT_NE(std::string::npos, L.find("ASSERT FAILED:   ''\n")) << L;
}

// -- build stamp

class BuildDateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    const char *Old = getenv("TZ");
    // Copied because the setenv below may invalidate the pointer from getenv. HadTZ tells an unset
    // variable from an empty one, so TearDown can restore either.
    OldTZ = (Old != nullptr) ? Old : "";
    HadTZ = Old != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ.
    tzset();
  }
  void TearDown() override
  {
    if (HadTZ)
      setenv("TZ", OldTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string OldTZ;
  bool HadTZ = false;
};

TEST_F(BuildDateTimeTest, FormatsTheStampThreeWays)
{
  // The stamp is year, month, day and hour, so minutes and seconds come out as 00 in the longer
  // formats.
  const BuildDateTime B("2021030415");
  EXPECT_STREQ("2021030415", B.getDefaultDateTime());
  EXPECT_STREQ("2021-03-04T15:00:00", B.getXSDDateTime());
  EXPECT_STREQ("Thu Mar 04 15:00:00 UTC 2021", B.getHumanReadableDateTime());

  char Buf[32];
  ASSERT_EQ(SUCCESS, B.format(Buf, sizeof(Buf), "%d/%m/%Y"));
  EXPECT_STREQ("04/03/2021", Buf);
  // The date needs 10 characters and a terminator. With 4 bytes the call fails and empties Buf, so
  // the earlier date does not survive as a false result.
  EXPECT_EQ(FAILURE, B.format(Buf, 4, "%d/%m/%Y"));
  EXPECT_STREQ("", Buf);
}

TEST_F(BuildDateTimeTest, WithoutAStampTheCompilerDateIsUsed)
{
  const BuildDateTime B(nullptr);
  EXPECT_TRUE(std::regex_match(B.getDefaultDateTime(), std::regex(R"(20\d{8})")))
      << B.getDefaultDateTime();
  EXPECT_TRUE(std::regex_match(B.getXSDDateTime(),
                               std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << B.getXSDDateTime();
}

// The program's stamp is made once, at its first use, from the build's stamp.
TEST_F(BuildDateTimeTest, ProgramStampIsMadeOnceAsTheBuildsStamp)
{
  const BuildDateTime &A = KBuildDate();
  // Compares addresses: equal text alone would not show that the object is made once.
  EXPECT_EQ(&A, &KBuildDate());
  const BuildDateTime Fresh;
  EXPECT_STREQ(Fresh.getDefaultDateTime(), A.getDefaultDateTime());
  EXPECT_STREQ(Fresh.getXSDDateTime(), A.getXSDDateTime());
  EXPECT_TRUE(std::regex_match(A.getDefaultDateTime(), std::regex(R"(20\d{8})")))
      << A.getDefaultDateTime();
}

} // namespace
