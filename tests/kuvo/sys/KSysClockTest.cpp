/*
 * Checks the scheduler's clock update, the printable-text check, the configuration listing, the
 * spool sweep and the compression switch through the global records they read and write. A clock
 * test sets KSched.Time and FakeWall, calls KSysUpdateTime and compares the fields left in KSched
 * and KStat. Calendar fields come from KSched.Time, while the measured interval comes from
 * FakeWall, so the two can be moved apart. The state is global, so the fixture resets it before
 * each test, and loops that need a fresh start reset it again for each row.
 */
#include "KSysClock.h"

#include <gtest/gtest.h>
#include <cctype>
#include <cstring>

#include <string>
#include <sys/time.h>
#include <utime.h>

#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KSimDir.h"
#include "KSysTestUtil.h"
#include "kuvo-global.h"

using namespace ksystest;

namespace {

// The wall clock the clock update reads in these tests.
struct timeval FakeWall {};
// Time stands still between two updates unless the test writes FakeWall, which makes the measured
// intervals exact.
void FakeWallClock(struct timeval *Now)
{
  *Now = FakeWall;
}

// Joins the text of all queued messages in list order, ending each with a newline. An exact
// comparison with the result therefore also fails on an additional message; an entry without Data
// still adds its newline.
std::string MessageText()
{
  std::string All;
  for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next) {
    All += (M->Data != nullptr) ? M->Data : "";
    All += "\n";
  }
  return All;
}

class KSysClockTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    UseUTC();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KStatReset();
    KCPReset();
    KSysClockReset();
    KSysSetWallClock(FakeWallClock);
    FakeWall = {};
    // The simulation's first iteration keeps KSched.Time as the test set it.
    KSched.Mode = ksmSim;
    // Under ktpReal the interval is the difference of two FakeWall readings. Tests that want poll
    // intervals counted instead switch to ktpNONE.
    KSched.TimePolicy = ktpReal;
    KSched.Iteration = 0;
  }
  void TearDown() override
  {
    KSysClockReset();
    KMBFree(&KSched.MB, TRUE);
  }
};

} // namespace

TEST_F(KSysClockTest, CalendarFieldsAndQuarterBoundaries)
{
  struct Row {
    const char *Name;
    long Time;
    // Day counts from 0 on January 1, DayTime is the hour, and WeekDay counts from 0 on Sunday;
    // Month, MonthDay and Quarter start at 1.
    int Day, DayTime, WeekDay, Month, MonthDay, Quarter, Year;
  };
  // The rows take both sides of the quarter changes. 2024 is a leap year, so March 31 is day 31 +
  // 29 + 31 - 1 = 90 in quarter 1, and April 1 is day 91 in quarter 2.
  const Row Rows[] = {
    {"new year, first update", UTC(2025, 1, 1, 0, 0, 0), 0, 0, 3, 1, 1, 1, 2025},
    {"last second of March", UTC(2024, 3, 31, 23, 59, 59), 90, 23, 0, 3, 31, 1, 2024},
    {"first of April", UTC(2024, 4, 1, 0, 0, 0), 91, 0, 1, 4, 1, 2, 2024},
    {"end of June", UTC(2024, 6, 30, 12, 0, 0), 181, 12, 0, 6, 30, 2, 2024},
    {"first of July", UTC(2024, 7, 1, 1, 0, 0), 182, 1, 1, 7, 1, 3, 2024},
    {"end of September", UTC(2024, 9, 30, 22, 0, 0), 273, 22, 1, 9, 30, 3, 2024},
    {"first of October", UTC(2024, 10, 1, 8, 0, 0), 274, 8, 2, 10, 1, 4, 2024},
    {"new year's eve", UTC(2024, 12, 31, 23, 0, 0), 365, 23, 2, 12, 31, 4, 2024},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Drops the fields the previous row filled in, so they can't satisfy this row's checks. The
    // mode, policy and iteration have to be set again after it.
    KSchedReset();
    KSched.Mode = ksmSim;
    KSched.TimePolicy = ktpReal;
    KSched.Iteration = 0;
    KSched.Time = R.Time;
    ASSERT_EQ(SUCCESS, KSysUpdateTime(&KSched));
    EXPECT_EQ(R.Time, KSched.Time);
    EXPECT_EQ(R.Day, KSched.Day);
    EXPECT_EQ(R.DayTime, KSched.DayTime);
    EXPECT_EQ(R.WeekDay, KSched.WeekDay);
    EXPECT_EQ(R.Month, KSched.Month);
    EXPECT_EQ(R.MonthDay, KSched.MonthDay);
    EXPECT_EQ(R.Quarter, KSched.Quarter);
    EXPECT_EQ(R.Year, KSched.Year);
  }
}

TEST_F(KSysClockTest, SameDayChangesOnlyTheHour)
{
  KSched.Time = UTC(2024, 5, 14, 9, 0, 0);
  KSysUpdateTime(&KSched);
  ASSERT_EQ(14, KSched.MonthDay);

  // Fields of the day are set once per day: a marker survives updates within it.
  KSched.MonthDay = 99;
  KSched.Time = UTC(2024, 5, 14, 9, 45, 0);
  KSysUpdateTime(&KSched);
  EXPECT_EQ(99, KSched.MonthDay);
  EXPECT_EQ(9, KSched.DayTime);

  // 9:45 left the hour at 9, so only this later time shows that the hour is still refreshed while
  // the marker stays.
  KSched.Time = UTC(2024, 5, 14, 17, 5, 0);
  KSysUpdateTime(&KSched);
  EXPECT_EQ(99, KSched.MonthDay);
  EXPECT_EQ(17, KSched.DayTime);

  // Crossing midnight sets all of them again.
  KSched.Time = UTC(2024, 5, 15, 0, 0, 1);
  KSysUpdateTime(&KSched);
  EXPECT_EQ(15, KSched.MonthDay);
  EXPECT_EQ(0, KSched.DayTime);
  EXPECT_EQ(3, KSched.WeekDay);
}

// March 1, 2023 follows 31 + 28 days and February 29, 2024 follows 31 + 28 days, so both are day
// 59. An update that compared the day number alone would keep March 1, 2023.
TEST_F(KSysClockTest, SameDayOfTheYearInAnotherYearIsANewDay)
{
  KSched.Time = UTC(2023, 3, 1, 10, 0, 0); // day 59 of 2023
  KSysUpdateTime(&KSched);
  ASSERT_EQ(59, KSched.Day);
  KSched.Time = UTC(2024, 2, 29, 10, 0, 0); // day 59 of the leap year 2024
  KSysUpdateTime(&KSched);
  EXPECT_EQ(2024, KSched.Year);
  EXPECT_EQ(2, KSched.Month);
  EXPECT_EQ(29, KSched.MonthDay);
}

TEST_F(KSysClockTest, IntervalFollowsTheWallClock)
{
  // KSched.Time is set once and only FakeWall moves afterwards, so the intervals below can't come
  // from the scheduler's own time.
  KSched.Time = UTC(2024, 5, 14, 9, 0, 0);
  FakeWall = {1000, 900000};
  KSysUpdateTime(&KSched);
  EXPECT_EQ(0, KSched.Interval) << "the first update has nothing to measure";
  EXPECT_EQ(0, KStat.SchedRunTime);

  FakeWall = {1003, 400000}; // 2.5 seconds later
  KSysUpdateTime(&KSched);
  // Intervals are in hundredths of a second: 1003.4 - 1000.9 = 2.5 seconds gives 250. The
  // microseconds go down here (900000 to 400000), so the difference has to borrow from the
  // seconds.
  EXPECT_EQ(250, KSched.Interval);
  EXPECT_EQ(250, KStat.SchedRunTime);

  FakeWall = {1004, 100000}; // 0.7 seconds later
  KSysUpdateTime(&KSched);
  EXPECT_EQ(70, KSched.Interval);
  // The run time adds up the intervals: 250 + 70 = 320.
  EXPECT_EQ(320, KStat.SchedRunTime);
  EXPECT_EQ(1004, KSched.SchedTime.tv_sec);
}

TEST_F(KSysClockTest, ClockSetBackGivesZeroAndAnAlert)
{
  KSched.Time = UTC(2024, 5, 14, 9, 0, 0);
  FakeWall = {2000, 0};
  KSysUpdateTime(&KSched);
  FakeWall = {1990, 0};
  klog.Threshold.store(1);

  testing::internal::CaptureStderr();
  KSysUpdateTime(&KSched);
  std::string Err = testing::internal::GetCapturedStderr();
  // Put back before the checks, so that later tests don't inherit the raised threshold.
  klog.Threshold.store(0);

  // Ten seconds back is -1000 hundredths. The alert names that raw value, but the interval becomes
  // 0 and the run time isn't reduced.
  EXPECT_EQ(0, KSched.Interval);
  EXPECT_EQ(0, KStat.SchedRunTime);
  EXPECT_EQ("ALERT:    negative time interval detected (-1000)\n", Err);
}

TEST_F(KSysClockTest, SimulatedIterationCountsOnePollInterval)
{
  KSched.TimePolicy = ktpNONE;
  KSched.MaxRMPollInterval = 30;
  FakeWall = {5000, 0};
  KSched.Time = UTC(2024, 5, 14, 9, 0, 0);
  KSysUpdateTime(&KSched);
  EXPECT_EQ(0, KSched.Interval);
  KSysUpdateTime(&KSched);
  // FakeWall never moved, so this is the poll interval itself: 30 seconds as 3000 hundredths.
  EXPECT_EQ(3000, KSched.Interval);
  EXPECT_EQ(UTC(2024, 5, 14, 9, 0, 0), KSched.Time) << "iteration 0 keeps the start-up clock";
}

// The step the last iteration planned moves the simulated clock and is the interval that the
// queue time and usage of the iteration count; it is used once. A simulation on the real
// clock (REAL policy) takes its time from there: a planned step moves nothing.
TEST_F(KSysClockTest, SimulatedClockMovesByThePlannedStep)
{
  struct Row {
    const char *Name;
    KTimePolicyEnum Policy;
    long Step;
    // Step and WantAdvance are seconds, WantInterval is hundredths of a second: a step of 150
    // wants an interval of 15000.
    long WantAdvance, WantInterval;
  };
  const Row Rows[] = {
      {"no step planned: one poll", ktpNONE, 0, 30, 3000},
      {"one poll planned", ktpNONE, 30, 30, 3000},
      {"five polls planned", ktpNONE, 150, 150, 15000},
      {"simulation on the real clock", ktpReal, 150, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSchedReset();
    KSysClockReset();
    KSysSetWallClock(FakeWallClock);
    FakeWall = {5000, 0};
    KSched.Mode = ksmSim;
    KSched.TimePolicy = R.Policy;
    KSched.MaxRMPollInterval = 30;
    KSched.Time = UTC(2024, 5, 14, 9, 0, 0);
    KSched.Iteration = 0;
    KSysUpdateTime(&KSched);
    // The update at iteration 0 keeps the start time and serves as the baseline; the step is
    // planned after it, so the second update is the one that uses it.
    KSched.Iteration = 1;
    KSim.Step = R.Step;
    KSysUpdateTime(&KSched);
    EXPECT_EQ(UTC(2024, 5, 14, 9, 0, 0) + R.WantAdvance, KSched.Time);
    // The row on the real clock wants 0 because FakeWall is the same at both updates.
    EXPECT_EQ(R.WantInterval, KSched.Interval);
    EXPECT_EQ(0, KSim.Step) << "a step is used once";
  }
  // Leaves no planned step to later tests, even if a check above failed.
  KSim.Step = 0;
}

TEST_F(KSysClockTest, PrintableTextPasses)
{
  const char Text[] = "job.1 user=alice cmd='sleep 10'";
  // sizeof counts the closing NUL, which ends the text and is not judged as a character.
  EXPECT_EQ(SUCCESS, KSysVerifyTextBuf(Text, sizeof(Text), "KJobToCPString", "job.1"));
  EXPECT_EQ(nullptr, KSched.MB);
}

TEST_F(KSysClockTest, NewlineFailsAndNamesItsIndex)
{
  const char Text[] = "abc\ndef";
  EXPECT_EQ(FAILURE, KSysVerifyTextBuf(Text, sizeof(Text), "KJobToCPString", "job.7"));
  // The message gives the character as its decimal value, 10 for a newline, and counts the index
  // from 0.
  EXPECT_EQ("object 'job.7' has a text buffer with a non-printable character '10' at index 3 "
            "from routine 'KJobToCPString'.  See kuvo.log for details.\n",
            MessageText());
}

TEST_F(KSysClockTest, TextBeyondBufSizeIsNotScanned)
{
  const char Text[] = "abcd\tefg";
  // The tab is at index 4: a size of 4 scans indexes 0 to 3 and passes without meeting a NUL,
  // while a size of 5 reaches the tab.
  EXPECT_EQ(SUCCESS, KSysVerifyTextBuf(Text, 4, "F", "O"));
  EXPECT_EQ(FAILURE, KSysVerifyTextBuf(Text, 5, "F", "O"));
}

// Every byte value at every place of an eight-byte word (and in the tail after the words):
// it fails exactly where the C library's isprint refuses it, naming that index.
TEST_F(KSysClockTest, EachByteIsJudgedAsIsprintJudgesItAtEachPlace)
{
  // Nineteen places cover two whole words (0 to 15) and a tail of three bytes (16 to 18); index 19
  // holds the NUL.
  for (int Pos = 0; Pos < 19; Pos++) {
    // Starts at 1 because a 0 would end the text instead of being judged.
    for (int V = 1; V < 256; V++) {
      char Text[20];
      memset(Text, 'a', sizeof(Text));
      Text[19] = '\0';
      Text[Pos] = static_cast<char>(V);
      // MessageText joins all messages, so one left from an earlier byte could satisfy the index
      // search below.
      KMBFree(&KSched.MB, TRUE);
      const int Want = isprint(V) ? SUCCESS : FAILURE;
      SCOPED_TRACE("byte " + std::to_string(V) + " at " + std::to_string(Pos));
      ASSERT_EQ(Want, KSysVerifyTextBuf(Text, sizeof(Text), "F", "O"));
      if (Want == FAILURE) {
        // The space after the number keeps index 1 from matching a message about index 18.
        EXPECT_NE(std::string::npos,
                  MessageText().find("at index " + std::to_string(Pos) + " "));
      }
    }
  }
}

TEST_F(KSysClockTest, TextEndsAtItsNulEvenInsideBufSize)
{
  struct Row { const char *Name; int Len; };
  // "abcdefghij" then NUL, then bytes that would fail were they read as text.
  const char Text[] = "abcdefghij\0\n\t\x01\x7f\xff\n\n\n\n\n\n";
  // The NUL is at index 10 and the bytes 11 to 15 behind it in the same eight-byte word are
  // unprintable, so a check that takes whole words must still ignore what follows the NUL.
  const Row Rows[] = {{"nul inside the first word", 11}, {"nul then a second word", 20},
                      {"whole buffer", static_cast<int>(sizeof(Text))}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(SUCCESS, KSysVerifyTextBuf(Text, R.Len, "F", "O"));
  }
  // Ten digits and the 21 letters a to u put the 0x7f at index 31, the last byte of the fourth
  // word. A size of 31 stops just before it.
  const char Late[] = "0123456789abcdefghijklmnopqrstu\x7f";
  EXPECT_EQ(FAILURE, KSysVerifyTextBuf(Late, sizeof(Late), "F", "O"));
  EXPECT_NE(std::string::npos, MessageText().find("'127' at index 31 "));
  EXPECT_EQ(SUCCESS, KSysVerifyTextBuf(Late, 31, "F", "O"));
}

TEST_F(KSysClockTest, ConfigShowListsAskedAndSetParameters)
{
  snprintf(KSched.Name, sizeof(KSched.Name), "%s", "kuvo");
  snprintf(KSched.ServerHost, sizeof(KSched.ServerHost), "%s", "head1");
  KSched.ServerPort = 42559;
  snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s", "/opt/kuvo/");
  snprintf(KSched.LogDir, sizeof(KSched.LogDir), "%s", "/opt/kuvo/log/");
  snprintf(KCP.CPFileName, sizeof(KCP.CPFileName), "%s", "/opt/kuvo/.kuvo.ck");
  KCP.CPInterval = 300;
  KCP.CPExpirationTime = 86400;
  KSched.MinVMOpDelay = 20;
  KSched.Mode = ksmNormal;
  KSched.RunVMOvercommitMigration = TRUE;

  std::string Out;
  ASSERT_EQ(SUCCESS, KSysConfigShow(&Out, -1, FALSE));
  // The whole text is compared, so order, column width and the final blank line count too. The
  // checkpoint times are printed as clock times, 300 as 00:05:00 and 86400 as 1:00:00:00 with a
  // day field, but the VM delay stays a plain 20.
  EXPECT_EQ("# SERVER MODULES: \n"
            "SERVERMODE                      NORMAL\n"
            "SERVERNAME                      kuvo\n"
            "SERVERHOST                      head1\n"
            "SERVERPORT                      42559\n"
            "SERVERHOMEDIR                   /opt/kuvo/\n"
            "LOGDIR                          /opt/kuvo/log/\n"
            "CHECKPOINTFILE                  /opt/kuvo/.kuvo.ck\n"
            "CHECKPOINTINTERVAL              00:05:00\n"
            "CHECKPOINTEXPIRATIONTIME        1:00:00:00\n"
            "FORCENODEREPROVISION            FALSE\n"
            "VMMINOPDELAY                    20\n"
            "VMMIGRATIONPOLICY               OVERCOMMIT\n"
            "\n",
            Out);
}

TEST_F(KSysClockTest, ConfigShowForOneParameterLeavesOutTheOthersAsked)
{
  KSched.Mode = ksmNormal;
  std::string Out = "old text";
  ASSERT_EQ(SUCCESS, KSysConfigShow(&Out, 1, FALSE));
  // The output string is replaced, not appended to.
  EXPECT_EQ(std::string::npos, Out.find("old text"));
  EXPECT_EQ(std::string::npos, Out.find("SERVERNAME"));
  EXPECT_EQ(std::string::npos, Out.find("VMMINOPDELAY"));
  EXPECT_EQ(std::string::npos, Out.find("LOCKFILE"));
  // SERVERPORT is listed even though this test never sets it and asks for a single parameter.
  EXPECT_NE(std::string::npos, Out.find("SERVERPORT"));
  EXPECT_EQ(FAILURE, KSysConfigShow(nullptr, -1, FALSE));
}

TEST_F(KSysClockTest, SpoolSweepRunsOncePerKeepTime)
{
  TempDir Spool;
  snprintf(KSched.SpoolDir, sizeof(KSched.SpoolDir), "%s", Spool.Path.c_str());
  KSched.SpoolDirKeepTime = 100;
  const long Start = UTC(2024, 5, 14, 9, 0, 0);
  std::string Old = Spool.Path + "/old.tmp";
  WriteFile(Old, "x");
  // The file is ten keep times old at Start, so its age is no obstacle and only the timing of the
  // sweep decides whether it stays.
  struct utimbuf Times = {Start - 1000, Start - 1000};
  ASSERT_EQ(0, utime(Old.c_str(), &Times));

  KSched.Time = Start;
  __KSysCheckOldFiles(); // the first call only starts the keep time
  KSched.Time = Start + 100;
  __KSysCheckOldFiles(); // not more than one keep time yet
  // Waits for any removal under way; without it the file could still be there merely because the
  // sweep had not finished.
  KURemoveOldFilesWait();
  EXPECT_TRUE(Exists(Old));

  // 101 seconds is the first whole second beyond the keep time of 100, since exactly 100 does not
  // start a sweep.
  KSched.Time = Start + 101;
  __KSysCheckOldFiles();
  KURemoveOldFilesWait();
  EXPECT_FALSE(Exists(Old));
}

TEST_F(KSysClockTest, CompressionSwitchFollowsTheSetting)
{
  KSched.DisableUICompression = TRUE;
  EXPECT_EQ(TRUE, KSysUICompressionIsDisabled());
  // The setting is changed without any reset between the calls, so the answer has to come from its
  // current value.
  KSched.DisableUICompression = FALSE;
  EXPECT_EQ(FALSE, KSysUICompressionIsDisabled());
}
