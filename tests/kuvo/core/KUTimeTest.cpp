/*
 * Checks the scheduler's clock, the readers that turn text into epoch seconds or durations, the
 * formatters that go the other way, and the calendar arithmetic for periods and start times. Most
 * tests run a table of rows through one function, with SCOPED_TRACE naming the row that fails. The
 * fixture fixes the time zone and sets KSched.Time to Now, and readers fill the parts a text
 * leaves out from that clock, so the expected numbers hold on whatever day the tests run. Tests
 * that change the mode, policy or poll interval of KSched rely on the reset before the next test.
 */
#include "KUTime.h"
#include "KUTimeRead.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestLog.h"

// Expected times below were worked out by hand (and checked with an independent calendar
// library) for the zone US Eastern: UTC-5, daylight saving UTC-4 from the second Sunday of
// March to the first Sunday of November.
//
// The scheduler clock in every test: 1700000000 = Tuesday 2023-11-14 17:13:20 EST.
static const long Now = 1700000000;

class KUTimeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // A POSIX rule needs no zone files.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // The C library takes up the new TZ value here; the conversions that follow depend on it.
    tzset();
    KSchedReset();
    // Set after KSchedReset, so that the reset cannot replace it.
    KSched.Time = Now;
    KLogReset();
  }

  void TearDown() override
  {
    KLogReset();
  }

  // Sends the log to a fresh file; catalogued errors are written from threshold 1.
  void CaptureLog()
  {
    TestLog.Start(1);
  }

  std::string LogText()
  {
    return TestLog.Text();
  }

  KTestLog TestLog;
};

// -- clock

TEST_F(KUTimeTest, GetTimeFollowsModeAndSimulation)
{
  long T = 0;
  // Taken before the calls, so a wall-clock reading can only be equal or later. The exact value
  // cannot be known, hence the one-sided checks.
  long Before = (long)time(nullptr);

  EXPECT_EQ(FAILURE, KUGetTime(nullptr, ktmRefresh, &KSched));

  // Without a scheduler record, and outside simulation, the wall clock.
  ASSERT_EQ(SUCCESS, KUGetTime(&T, ktmInternalSchedTime, nullptr));
  EXPECT_GE(T, Before);
  ASSERT_EQ(SUCCESS, KUGetTime(&T, ktmRefresh, &KSched));
  EXPECT_GE(T, Before);
  ASSERT_EQ(SUCCESS, KUGetTime(&T, ktmInternalSchedTime, &KSched));
  EXPECT_EQ(Now, T);

  // Simulation: the refresh advances by one poll interval, ktmInit reads the wall clock.
  KSched.Mode = ksmSim;
  KSched.MaxRMPollInterval = 30;
  // In simulation the refresh starts from the value already in T, not from KSched.Time: 1000 + 30
  // = 1030. T is input as well as output here.
  T = 1000;
  ASSERT_EQ(SUCCESS, KUGetTime(&T, ktmRefresh, &KSched));
  EXPECT_EQ(1030, T);
  // A start beyond KMAX_TIME is first cut to KMAX_TIME and then advanced, so the result lies 30
  // above the limit.
  T = 3000000000L;
  KUGetTime(&T, ktmRefresh, &KSched);
  EXPECT_EQ(KMAX_TIME + 30, T);
  KUGetTime(&T, ktmNONE, &KSched);
  EXPECT_EQ(Now, T);
  KUGetTime(&T, ktmInit, &KSched);
  EXPECT_GE(T, Before);

  // Real-time policy keeps the record's time.
  KSched.TimePolicy = ktpReal;
  // The 1000 must be ignored now: under ktpReal the same refresh gives KSched.Time and adds no
  // interval.
  T = 1000;
  KUGetTime(&T, ktmRefresh, &KSched);
  EXPECT_EQ(Now, T);
}

TEST_F(KUTimeTest, SleepAdvancesTheSimulatedClockOnlyWhenAsked)
{
  KSched.Mode = ksmSim;
  KSched.MaxRMPollInterval = 60;

  // The second argument decides whether simulated time moves. The step is the poll interval of 60,
  // whatever the length of the wait, so the two calls with TRUE end at Now + 120.
  EXPECT_EQ(SUCCESS, KUSleep(0, FALSE));
  EXPECT_EQ(Now, KSched.Time);
  EXPECT_EQ(SUCCESS, KUSleep(0, TRUE));
  EXPECT_EQ(Now + 60, KSched.Time);
  EXPECT_EQ(SUCCESS, KUSleep(-5, TRUE)); // a negative wait is no wait
  EXPECT_EQ(Now + 120, KSched.Time);
}

TEST_F(KUTimeTest, GetMSWrapsEveryMillionSeconds)
{
  struct timeval TV;
  // The seconds are taken modulo 1000000 and joined to whole milliseconds: 234567 * 1000 + 890 =
  // 234567890. The largest result is 999999999, which is the upper bound checked for the current
  // time below.
  TV.tv_sec = 1234567;
  TV.tv_usec = 890123;
  long MS = 0;
  ASSERT_EQ(SUCCESS, KUGetMS(&TV, &MS));
  EXPECT_EQ(234567890L, MS);
  EXPECT_EQ(FAILURE, KUGetMS(&TV, nullptr));
  ASSERT_EQ(SUCCESS, KUGetMS(nullptr, &MS));
  EXPECT_GE(MS, 0);
  EXPECT_LT(MS, 1000000000L);
}

// -- KUTimeFromString

TEST_F(KUTimeTest, TimeFromStringReadsEveryForm)
{
  struct Row { const char *Name, *In; long Want; };
  // Fields count from the right as seconds, minutes, hours and days, and empty ones are skipped:
  // "1::2:3:4" is 86400 + 7200 + 180 + 4 = 93784. A leading minus applies to the whole value. The
  // two kinds of failure differ: a malformed duration gives -1, while a malformed date or ISO time
  // gives KMAX_TIME, the same value as a number too large to hold. For the ISO rows the offset is
  // subtracted, so 03:43:20 at +05:30 is 22:13:20 UTC on the day before.
  const Row Rows[] = {
    {"empty", "", 0},
    {"infinity", "INFINITY", KMAX_TIME},
    {"now is the clock", "NOW", Now},
    {"plain seconds", "90", 90},
    {"plain seconds 2", "45", 45},
    {"mm:ss", "1:30", 90},
    {"hh:mm:ss", "1:00:00", 3600},
    {"days field", "2:01:00:00", 176400},
    {"negative minute", "-1:00", -60},
    {"negative hour", "-1:00:00", -3600},
    {"plus sign", "+5", 5},
    {"days word", "3days", 259200},
    {"non-numeric field", "1:xx", -1},
    {"non-numeric seconds", "1:30s", -1},
    {"lone sign", "-", 0},
    {"a fifth field is no duration", "1:2:3:4:5", -1},
    {"five fields of a day", "1:00:00:00:00", -1},
    {"a fifth field after an empty one", "1:2:3::4:5", -1},
    {"four fields with empty ones", "1::2:3:4", 93784},
    {"empty fields are skipped", "1::30", 90},
    {"huge seconds are never", "99999999999999999999", KMAX_TIME},
    {"huge days are never", "99999999999days", KMAX_TIME},
    {"huge field is never", "99999999999999999999:00", KMAX_TIME},
    {"iso with Z", "2023-11-14T22:13:20Z", Now},
    {"iso with offset", "2023-11-14T17:13:20-0500", Now},
    {"iso with colon offset", "2023-11-15T03:43:20+05:30", Now},
    {"iso with junk", "2023-11-14T22:13:20Zjunk", KMAX_TIME},
    {"iso without zone", "2023-11-14T22:13:20", KMAX_TIME},
    {"absolute", "13:30_12/25/21", 1640457000},
    {"bad absolute", "12/40", KMAX_TIME},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUTimeFromString(R.In));
  }
  EXPECT_EQ(0, KUTimeFromString(nullptr));
}

// -- KUStringToE

TEST_F(KUTimeTest, StringToEReadsAbsoluteTimes)
{
  struct Row { const char *Name, *In; long Want; };
  // What the text leaves out comes from the clock, 17:13:20 on 11/14/2023, but minutes and seconds
  // become 0. So "17" is Now - 800, and "12/25" is 17:00:00 on that day. An hour already past
  // stays today: "5" is twelve hours before "17" and does not move to tomorrow. The July row is
  // read with the summer offset.
  const Row Rows[] = {
    {"now", "NOW", Now},
    {"relative", "+1:00:00", Now + 3600},
    {"relative after a prefix", "x+90", Now + 90},
    {"hour today", "17", 1699999200},
    {"early hour today", "5", 1699956000},
    {"date keeps the hour", "12/25", 1703541600},
    {"time and date", "13:30_12/25/21", 1640457000},
    {"summer date", "12:30_7/4/2024", 1720110600},
    {"year 97 is 1997", "13:30_12/25/97", 883074600},
    {"leap day", "17:00_2/29/24", 1709244000},
    {"epoch seconds", "1700000000", 1700000000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long T = 0;
    ASSERT_EQ(SUCCESS, KUStringToE(R.In, &T, TRUE));
    EXPECT_EQ(R.Want, T);
  }
}

TEST_F(KUTimeTest, StringToERefusesBadTextWithTheCatalogueMessage)
{
  CaptureLog();
  struct Row { const char *Name, *In, *Logged; };
  // Logged shows how far the reading got. Fields that are numbers but out of range are logged as
  // the completed date, so the parts filled in from the clock can be seen; text that cannot be
  // split into numbers is logged as it was given.
  const Row Rows[] = {
    {"hour 25", "25:00", "'25:00:00 11/14/2023 EST'"},
    {"minute 60", "10:60", "'10:60:00 11/14/2023 EST'"},
    {"month 13", "13/01", "'17:00:00 13/01/2023 EST'"},
    {"day 32", "1/32", "'17:00:00 01/32/2023 EST'"},
    {"year 2098", "1/1/2098", "'17:00:00 01/01/2098 EST'"},
    {"letters in the time", "1a:00", "'1a:00'"},
    {"letters in the date", "10:00_1/x", "'10:00_1/x'"},
    {"time after the date", "1/2_10:00", "'1/2_10:00'"},
    {"number with junk", "30abc", "'30abc'"},
    {"bad relative", "+1:xx", "'+1:xx'"},
    {"too many fields", "1:2:3:4", "'1:2:3:4'"},
    {"empty text", "", "''"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A refusal still writes T, as KMAX_TIME, so a caller that ignores the result sees a time that
    // never comes rather than 0.
    long T = 0;
    EXPECT_EQ(FAILURE, KUStringToE(R.In, &T, TRUE));
    EXPECT_EQ(KMAX_TIME, T);
  }
  std::string Log = LogText();
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Want = std::string("Invalid format for time specification: ") + R.Logged + ".";
    EXPECT_NE(std::string::npos, Log.find(Want)) << Log;
  }
}

TEST_F(KUTimeTest, StringToEReadsTheCompactFormWhenNotCanonical)
{
  long T = 0;
  // The last argument picks the reading. With FALSE, "1230" is 12:30 today and keeps the 20
  // seconds of the clock, which is 4 hours 43 minutes before Now.
  ASSERT_EQ(SUCCESS, KUStringToE("1230", &T, FALSE));
  EXPECT_EQ(1699983020, T);
  // The canonical reading of the same text is epoch seconds.
  ASSERT_EQ(SUCCESS, KUStringToE("1230", &T, TRUE));
  EXPECT_EQ(1230, T);
  EXPECT_EQ(FAILURE, KUStringToE("1230", nullptr, TRUE));
  EXPECT_EQ(FAILURE, KUStringToE(nullptr, &T, TRUE));
}

// -- KUGetRMTime

TEST_F(KUTimeTest, GetRMTimeReadsCompactTimes)
{
  struct Row { const char *Name, *In; long Want; };
  // Digits are taken in pairs from the right, so in "10704" the 04 is the minute, 07 the hour and
  // the single 1 is left over. Without a ".SS" part the seconds come from the clock; with one, as
  // in ".15", they come from the text.
  const Row Rows[] = {
    {"hhmm keeps today and the seconds", "1230", 1699983020},
    {"leading digits short of a pair are ignored", "10704", 1699963460},
    {"full form with seconds", "2101021230.15", 1609608615},
    {"CCYY form", "202101021230.15", 1609608615},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long T = 0;
    ASSERT_EQ(SUCCESS, KUGetRMTime(R.In, 1, &T));
    EXPECT_EQ(R.Want, T);
  }
}

TEST_F(KUTimeTest, GetRMTimeRefusesBadText)
{
  CaptureLog();
  // The 99 shows that a refusal sets T to 0. This differs from KUStringToE, which reports
  // KMAX_TIME.
  long T = 99;
  EXPECT_EQ(FAILURE, KUGetRMTime("a1230", 1, &T));
  EXPECT_EQ(0, T);
  T = 99;
  EXPECT_EQ(FAILURE, KUGetRMTime("12:30", 1, &T));
  EXPECT_EQ(0, T);
  EXPECT_EQ(FAILURE, KUGetRMTime("", 1, &T));
  EXPECT_EQ(FAILURE, KUGetRMTime(nullptr, 1, &T));
  EXPECT_EQ(FAILURE, KUGetRMTime("1230", 1, nullptr));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Invalid format for time specification: 'a1230'."));
  EXPECT_NE(std::string::npos, Log.find("Invalid format for time specification: '12:30'."));
}

// A field the calendar does not have was once rolled over by mktime ("2099" became the next
// hour's minute 39); the century of a CCYY form was once ignored.
TEST_F(KUTimeTest, GetRMTimeRefusesImpossibleFields)
{
  CaptureLog();
  struct Row { const char *Name, *In, *Why; };
  // The day limit follows the month and year in effect. "321230" has neither, so November from the
  // clock allows 30 days, while "2102291230" names February 2021 and allows 28. Twelve digits are
  // the most a text may have before the dot.
  const Row Rows[] = {
    {"minute 99", "2099", "minute 99 is not 0 to 59"},
    {"minute 60", "1260", "minute 60 is not 0 to 59"},
    {"hour 24", "2400", "hour 24 is not 0 to 23"},
    {"day 32 of this month", "321230", "day 32 is not 1 to 30"},
    {"day 0", "1111001230", "day 0 is not 1 to 30"},
    {"31 April", "2104311230", "day 31 is not 1 to 30"},
    {"29 February of a common year", "2102291230", "day 29 is not 1 to 28"},
    {"month 13", "2113011230", "month 13 is not 1 to 12"},
    {"month 0", "2100011230", "month 0 is not 1 to 12"},
    {"second 60", "1230.60", "second 60 is not 0 to 59"},
    {"one digit of seconds", "1230.5", "seconds '5' are not two digits"},
    {"digits past the century", "1202101021230", "more than [[CC]YY]MMDDhhmm[.SS] digits"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long T = 99;
    // Starts non-empty so that the success cases of the next test and the failures here both prove
    // that the message is written.
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(FAILURE, KUCompactTimeRead(R.In, &T, EMsg));
    EXPECT_EQ(0, T);
    EXPECT_STREQ(R.Why, EMsg);
  }
  EXPECT_NE(std::string::npos, LogText().find("Invalid format for time specification: '2099'."));
  // The same text through the reader that takes compact forms too.
  long T = 0;
  EXPECT_EQ(FAILURE, KUStringToE("2099", &T, FALSE));
}

TEST_F(KUTimeTest, GetRMTimeReadsTheCalendarEdges)
{
  struct Row { const char *Name, *In; int Year, Mon, Day, Hour, Min, Sec; };
  // A -1 marks a field the text does not give; it comes from the clock and is not compared. "2359"
  // sets only hour and minute, so its date and seconds are left out.
  const Row Rows[] = {
    {"last minute of the day", "2359", -1, -1, -1, 23, 59, -1},
    {"leap day", "2402291230", 2024, 2, 29, 12, 30, -1},
    {"31 December", "2112312359.59", 2021, 12, 31, 23, 59, 59},
    {"the century counts", "219901021230.00", 2199, 1, 2, 12, 30, 0},
    {"leap day of a century divisible by 400", "200002291200", 2000, 2, 29, 12, 0, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long T = 0;
    char EMsg[KMAX_LINE] = "x";
    ASSERT_EQ(SUCCESS, KUCompactTimeRead(R.In, &T, EMsg));
    EXPECT_STREQ("", EMsg);
    // The result is turned back into local calendar fields, so the rows can be written as dates
    // instead of epoch numbers.
    time_t TT = T;
    struct tm Tm;
    ASSERT_NE(nullptr, localtime_r(&TT, &Tm));
    if (R.Year > 0) {
      EXPECT_EQ(R.Year, Tm.tm_year + 1900);
    }
    if (R.Mon > 0) {
      EXPECT_EQ(R.Mon, Tm.tm_mon + 1);
    }
    if (R.Day > 0) {
      EXPECT_EQ(R.Day, Tm.tm_mday);
    }
    EXPECT_EQ(R.Hour, Tm.tm_hour);
    EXPECT_EQ(R.Min, Tm.tm_min);
    if (R.Sec >= 0) {
      EXPECT_EQ(R.Sec, Tm.tm_sec);
    }
  }
}

TEST_F(KUTimeTest, StringUtcToEpochNeedsTheWholeText)
{
  // The 7 must survive the refusals: this reader leaves its output alone on failure. A trailing
  // blank is enough to be refused, and so is a blank in place of the T.
  long T = 7;
  EXPECT_EQ(FAILURE, KUStringUtcToEpoch("2023-11-14T22:13:20+0000 ", &T));
  EXPECT_EQ(FAILURE, KUStringUtcToEpoch("2023-11-14 22:13:20Z", &T));
  EXPECT_EQ(7, T);
  EXPECT_EQ(FAILURE, KUStringUtcToEpoch(nullptr, &T));
  // Summer: the local zone's own offset must not leak into the result.
  ASSERT_EQ(SUCCESS, KUStringUtcToEpoch("2024-07-04T16:30:00+0000", &T));
  EXPECT_EQ(1720110600, T);
}

// -- formatters

TEST_F(KUTimeTest, LToTStringWritesDurations)
{
  struct Row { const char *Name; long In; const char *Want; };
  // The hour form has no leading zero, but below an hour "00" is written. From 100 days, or ten
  // days when negative, only whole days are shown, and from 1000 days INFINITY; these short forms
  // are padded on the left to ten characters.
  const Row Rows[] = {
    {"zero", 0, "00:00:00"},
    {"seconds", 59, "00:00:59"},
    {"under an hour", 3599, "00:59:59"},
    {"one hour", 3600, "1:00:00"},
    {"ten hours", 36000, "10:00:00"},
    {"one day", 86400, "1:00:00:00"},
    {"day hour minute second", 90061, "1:01:01:01"},
    {"99 days", 8639999, "99:23:59:59"},
    {"100 days", 8640000, "   100days"},
    {"999 days", 86399999, "   999days"},
    {"1000 days", 86400000, "  INFINITY"},
    {"minus an hour", -3600, "-1:00:00"},
    {"minus seconds", -59, "-00:00:59"},
    {"minus a day", -86400, "-1:00:00:00"},
    {"minus nine days", -863999, "-9:23:59:59"},
    {"minus ten days", -864000, "   -10days"},
    {"minus 999 days", -86399999, "  -999days"},
    {"minus 1000 days", -86400000, " -INFINITY"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Twelve bytes are just enough: "99:23:59:59" and "-9:23:59:59" both have eleven characters
    // plus the terminator. One more digit in a negative day count would not fit, which is where
    // the change at ten days matters. The x filling makes a missing terminator show.
    char Buf[12];
    memset(Buf, 'x', sizeof(Buf));
    ASSERT_EQ(SUCCESS, KULToTString(R.In, Buf));
    EXPECT_STREQ(R.Want, Buf);
  }
  EXPECT_EQ(FAILURE, KULToTString(1, nullptr));
}

TEST_F(KUTimeTest, LToVTStringDropsLeadingBlanks)
{
  // The text is allocated for the caller, who passes the same pointer again for the next value and
  // gives the last string back with KUFree.
  char *S = nullptr;
  ASSERT_EQ(SUCCESS, KULToVTString(86400000, &S));
  EXPECT_STREQ("INFINITY", S);
  ASSERT_EQ(SUCCESS, KULToVTString(8640000, &S));
  EXPECT_STREQ("100days", S);
  ASSERT_EQ(SUCCESS, KULToVTString(-3600, &S));
  EXPECT_STREQ("-1:00:00", S);
  KUFree(&S);
  EXPECT_EQ(FAILURE, KULToVTString(1, nullptr));
}

TEST_F(KUTimeTest, LToTStringSecondsWritesPlainSeconds)
{
  struct Row { const char *Name; long In; const char *Want; };
  // 2139999998 is the last value written as digits, and the negative side mirrors it.
  const Row Rows[] = {
    {"plain", 42, "42"},
    {"negative", -42, "-42"},
    {"just below never", 2139999998, "2139999998"},
    {"never", 2139999999, "INFINITY"},
    {"minus never", -2139999999, "-INFINITY"},
    {"just above minus never", -2139999998, "-2139999998"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[32];
    EXPECT_EQ(Buf, KULToTStringSeconds(R.In, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Want, Buf);
  }
  // The size passed is what counts, not the real array: 10 is refused and 11 accepted.
  // "-2139999998" needs 12 bytes with its terminator, so at 11 its last digit is lost without an
  // error.
  char Small[16];
  EXPECT_EQ(nullptr, KULToTStringSeconds(1, Small, 10));
  EXPECT_EQ(nullptr, KULToTStringSeconds(1, nullptr, 16));
  EXPECT_EQ(Small, KULToTStringSeconds(-2139999998, Small, 11));
  EXPECT_STREQ("-213999999", Small); // cut to the buffer
}

TEST_F(KUTimeTest, BStringTimeRightAlignsHours)
{
  struct Row { const char *Name; long In; const char *Want; };
  const Row Rows[] = {
    {"zero", 0, "  0:00:00"},
    {"five hours", 5 * 3600 + 7 * 60 + 9, "  5:07:09"},
    {"ten hours", 36000, " 10:00:00"},
    {"hundred hours", 360000, "100:00:00"},
    {"too many hours stop at the width", 1000L * 3600, "999:59:59"},
    {"negative is zero", -5, "  0:00:00"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Nine characters and the terminator. A thousand hours would need a fourth hour digit, so the
    // value stops at 999:59:59 instead of running past the end.
    char Buf[10];
    ASSERT_EQ(SUCCESS, KUBStringTime(R.In, Buf));
    EXPECT_STREQ(R.Want, Buf);
  }
  EXPECT_EQ(FAILURE, KUBStringTime(1, nullptr));
}

TEST_F(KUTimeTest, DateFormattersUseLocalTime)
{
  long T = Now;
  char Buf[64];

  ASSERT_EQ(SUCCESS, KULToDString(T, Buf));
  EXPECT_STREQ("Tue Nov 14 17:13:20\n", Buf);
  ASSERT_EQ(SUCCESS, KULToDString(&T, Buf));
  EXPECT_STREQ("Tue Nov 14 17:13:20\n", Buf);
  // The cast names the overload that takes a pointer. Unlike KUSNCTime below, both overloads end
  // their text with a newline.
  EXPECT_EQ(FAILURE, KULToDString((const long *)nullptr, Buf));

  ASSERT_EQ(SUCCESS, KUSNCTime(&T, Buf));
  EXPECT_STREQ("Tue Nov 14 17:13:20", Buf);
  EXPECT_EQ(FAILURE, KUSNCTime(nullptr, Buf));

  EXPECT_EQ(Buf, KULToATString(T, Buf));
  EXPECT_STREQ("17:13:20_11/14", Buf);
  // Without a buffer the call returns text that the caller does not free. The July time also shows
  // that the summer offset is used, since the result is 12:30 and not 11:30.
  const char *Own = KULToATString(1720110600, nullptr);
  ASSERT_NE(nullptr, Own);
  EXPECT_STREQ("12:30:00_07/04", Own);

  ASSERT_EQ(SUCCESS, KULToSnapATString(T, Buf));
  EXPECT_STREQ("20231114171320", Buf);

  // The second argument chooses between bare digits and the form with separators; both leave out
  // the 20 seconds.
  ASSERT_EQ(SUCCESS, KTimeToRMString(T, 1, Buf, sizeof(Buf)));
  EXPECT_STREQ("202311141713", Buf);
  ASSERT_EQ(SUCCESS, KTimeToRMString(T, 0, Buf, sizeof(Buf)));
  EXPECT_STREQ("2023-11-14 17:13", Buf);
  EXPECT_EQ(FAILURE, KTimeToRMString(T, 0, nullptr, 64));
}

// -- calendar

TEST_F(KUTimeTest, DaysInMonthFollowsTheGregorianRule)
{
  struct Row { int Month, Year, Want; };
  // Months count from 1 here. 1900 and 2100 divide by 100 but not by 400 and have no leap day;
  // 2000 divides by 400 and has one.
  const Row Rows[] = {
    {1, 2023, 31}, {2, 2023, 28}, {2, 2024, 29}, {2, 1900, 28}, {2, 2000, 29},
    {2, 2100, 28}, {4, 2023, 30}, {6, 2023, 30}, {9, 2023, 30}, {11, 2023, 30},
    {12, 2023, 31},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.Month) + "/" + std::to_string(R.Year));
    EXPECT_EQ(R.Want, KUCalcDaysInMonth(R.Month, R.Year));
  }
}

TEST_F(KUTimeTest, PeriodRangeFindsTheCalendarPeriod)
{
  struct Row { const char *Name; long Base; int DIndex; KCalPeriodEnum Type; long Start, End; int Index; };
  // End is the first second after the period, so it equals the Start of the next one. Index
  // describes Base and ignores DIndex: the minute, the hour, the weekday from Sunday as 0 for days
  // and weeks, or the day of the month less one. So "previous month" still gives 13 for the 14th.
  // November 2023 spans 30 days and one hour because daylight saving ends in it, and March 2024 is
  // an hour short of 31 days.
  const Row Rows[] = {
    {"minute", Now, 0, kpMinute, Now - 20, Now + 40, 13},
    {"next minute", Now, 1, kpMinute, Now + 40, Now + 100, 13},
    {"hour", Now, 0, kpHour, 1699999200, 1700002800, 17},
    {"previous hour", Now, -1, kpHour, 1699995600, 1699999200, 17},
    {"day", Now, 0, kpDay, 1699938000, 1700024400, 2},
    {"week starts Sunday", Now, 0, kpWeek, 1699765200, 1700370000, 2},
    {"week from its last second", 1700369999, 0, kpWeek, 1699765200, 1700370000, 6},
    {"month holding the end of daylight saving", Now, 0, kpMonth, 1698811200, 1701406800, 13},
    {"previous month", Now, -1, kpMonth, 1696132800, 1698811200, 13},
    {"leap February", 1707570000, 0, kpMonth, 1706763600, 1709269200, 9},
    {"plain February", 1676034000, 0, kpMonth, 1675227600, 1677646800, 9},
    {"two months on from January", 1705338000, 2, kpMonth, 1709269200, 1711944000, 14},
    {"a year on", 1705338000, 12, kpMonth, 1735707600, 1738386000, 14},
    {"back into leap February", 1710518400, -1, kpMonth, 1706763600, 1709269200, 14},
    {"year is the whole of time", Now, 0, kpYear, 0, KMAX_TIME, 0},
    {"quarter is the whole of time", Now, 3, kpQuarter, 0, KMAX_TIME, 0},
    {"infinity", Now, 0, kpInfinity, 0, KMAX_TIME, 0},
    {"none", Now, 0, kpNONE, 0, KMAX_TIME, 0},
    {"start is never negative", 100, -5, kpDay, 0, 86400, 3},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The -1 values show that all three outputs are written, even for the types that cover the
    // whole of time.
    long S = -1, E = -1;
    int I = -1;
    ASSERT_EQ(SUCCESS, KUGetPeriodRange(R.Base, R.DIndex, R.Type, &S, &E, &I));
    EXPECT_EQ(R.Start, S);
    EXPECT_EQ(R.End, E);
    EXPECT_EQ(R.Index, I);
  }
}

TEST_F(KUTimeTest, PeriodRangeKeepsDaysOnMidnightAcrossDaylightSaving)
{
  struct Row { const char *Name; long Base; int DIndex; long Start; };
  // Moving by days must not mean adding 86400 seconds. The spring day lasts 82800 seconds, from
  // 1710046800 to 1710129600, and the autumn day 90000, so a fixed step would land an hour off
  // midnight.
  const Row Rows[] = {
    {"spring-forward day", 1710086400, 0, 1710046800},
    {"into spring-forward day", 1710003600, 1, 1710046800},
    {"back into spring-forward day", 1710172800, -1, 1710046800},
    {"day after spring-forward", 1710086400, 1, 1710129600},
    {"fall-back day", 1699203600, 0, 1699156800},
    {"day after fall-back", 1699203600, 1, 1699246800},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long S = -1;
    // Start alone is asked for; null is accepted for the other two outputs.
    ASSERT_EQ(SUCCESS, KUGetPeriodRange(R.Base, R.DIndex, kpDay, &S, nullptr, nullptr));
    EXPECT_EQ(R.Start, S);
  }
}

TEST_F(KUTimeTest, StarttimeFindsTheIntervalFromMidnight)
{
  struct Row { const char *Name; long Duration, Time, Want; };
  // Whole intervals are counted from local midnight, here 1699938000. For 10:47:13 that is 38833
  // seconds, or 21 full half hours, giving 37800 and a start of 10:30. Intervals need not divide
  // the day evenly: with seven hours, 15:00 falls in the one that began at 14:00.
  const Row Rows[] = {
    {"half hours at 10:47", 1800, 1699976833, 1699975800},
    {"seven hours at 15:00", 7 * 3600, 1699992000, 1699988400},
    {"on a boundary", 1800, 1699975800, 1699975800},
    {"a day is midnight", 86400, Now, 1699938000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUGetStarttime(R.Duration, R.Time));
  }
}

TEST_F(KUTimeTest, StarttimeRefusesZeroAndNegativeDurations)
{
  // Such a duration cannot divide the day into intervals, so the answer is 0 instead of a start
  // time.
  EXPECT_EQ(0, KUGetStarttime(0, Now));
  EXPECT_EQ(0, KUGetStarttime(-1800, Now));
}

TEST_F(KUTimeTest, CalendarTablesLineUp)
{
  // The names are looked up by enum value, so a value added or moved in the enum needs the same
  // change in the table. The null entry at kpLAST marks its end.
  EXPECT_STREQ("[NONE]", KCalPeriodType[kpNONE]);
  EXPECT_STREQ("MINUTE", KCalPeriodType[kpMinute]);
  EXPECT_STREQ("WEEK", KCalPeriodType[kpWeek]);
  EXPECT_STREQ("MONTH", KCalPeriodType[kpMonth]);
  EXPECT_STREQ("INFINITY", KCalPeriodType[kpInfinity]);
  EXPECT_EQ(nullptr, KCalPeriodType[kpLAST]);
  EXPECT_STREQ("REAL", KTimePolicy[ktpReal]);
  // KMonthLen counts months from 0 and describes a common year, so February is entry 1 with 28
  // days; KUCalcDaysInMonth is the one that knows leap years.
  int Total = 0;
  for (int M = 0; M < 12; M++)
    Total += KMonthLen[M];
  EXPECT_EQ(365, Total);
  EXPECT_EQ(28, KMonthLen[1]);
}

TEST(KUIsOnlyNumeric, AcceptsDigitsOnly)
{
  // An empty text passes because it holds no character that is not a digit, so a caller that needs
  // a number has to check for emptiness itself. Null is refused, as are signs and blanks.
  EXPECT_TRUE(KUIsOnlyNumeric(""));
  EXPECT_TRUE(KUIsOnlyNumeric("0123"));
  EXPECT_FALSE(KUIsOnlyNumeric("12a"));
  EXPECT_FALSE(KUIsOnlyNumeric("-1"));
  EXPECT_FALSE(KUIsOnlyNumeric(" 1"));
  EXPECT_FALSE(KUIsOnlyNumeric(nullptr));
}
