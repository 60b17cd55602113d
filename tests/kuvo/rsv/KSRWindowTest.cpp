/*
 * Checks which start and duration KSRGetAttributes gives a standing reservation for a period
 * counted from the current one, at depth 0. The fixture fixes the time zone to New York, because
 * days, weeks and clock changes are reckoned in local time. Each case fills a fresh record, sets
 * KSched.Time as the present and compares the window, or expects a refusal that leaves the output
 * alone.
 */
#include "KSRWindow.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KSRWindowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The old value is copied into a string, because the pointer from getenv may no longer hold it
    // once setenv has run.
    const char *Old = getenv("TZ");
    HadTZ = (Old != nullptr);
    if (HadTZ)
      OldTZ = Old;
    setenv("TZ", "America/New_York", 1);
    // Makes the C library take up the changed zone; TearDown does the same after putting the old
    // one back.
    tzset();
    KSchedReset();
  }
  void TearDown() override
  {
    if (HadTZ)
      setenv("TZ", OldTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    KSchedReset();
  }
  bool HadTZ = false;
  std::string OldTZ;
};

// Local New York times of the cases (computed independently of the code under test).
constexpr long kMon1030 = 1705332600;  // Mon 2024-01-15 10:30 EST
constexpr long kMon1100 = 1705334400;  // Mon 2024-01-15 11:00
constexpr long kMon1115 = 1705335300;  // Mon 2024-01-15 11:15
constexpr long kMon1215 = 1705338900;  // Mon 2024-01-15 12:15
constexpr long kMon1730 = 1705357800;  // Mon 2024-01-15 17:30
constexpr long kTue0900 = 1705413600;  // Tue 2024-01-16 09:00
constexpr long kTue1700 = 1705442400;  // Tue 2024-01-16 17:00
constexpr long kSat1200 = 1705770000;  // Sat 2024-01-20 12:00
constexpr long kMon0800 = 1705928400;  // Mon 2024-01-22 08:00
constexpr long kSpringSat = 1710003600; // Sat 2024-03-09 12:00 EST, the eve of the change
// Only 20 hours after the Saturday noon above, not 21, because the night skips an hour.
constexpr long kSpringSun9 = 1710075600; // Sun 2024-03-10 09:00 EDT
constexpr long kFallSat = 1730563200;   // Sat 2024-11-02 12:00 EDT
// 22 hours after the Saturday noon above, because the night repeats an hour.
constexpr long kFallSun9 = 1730642400;  // Sun 2024-11-03 09:00 EST
constexpr long kJulMon0900 = 1721048400; // Mon 2024-07-15 09:00 EDT

void SRWinNineToFive(ksrsv_t &SR)
{
  // Start and end are seconds from local midnight, so a whole window lasts 8 * 3600 = 28800.
  SR.Period = kpDay;
  SR.StartTime = 9 * 3600;
  SR.EndTime = 17 * 3600;
}

krsv_t *SRWinInstance(unsigned long End, int AllocTC)
{
  // The instances sit in a ring of four static slots, so callers free nothing, but a fifth call
  // reuses the first one.
  static krsv_t R[4];
  static int Next = 0;
  krsv_t *P = &R[Next++ % 4];
  P->EndTime = End;
  P->AllocTC = AllocTC;
  return P;
}

TEST_F(KSRWindowTest, WindowsOfDaysWeeksRollbackAndClockChanges)
{
  struct Row {
    const char *Name;
    std::function<void(ksrsv_t &)> Set;
    long Now;
    int Depth;
    bool Want;
    long WantStart, WantDuration;
  };
  // A day window already under way is cut to start now: from 10:30 to 17:00 is 6.5 hours, or
  // 23400. An hourly window is not cut; once its start has passed it is refused. At depth 1 the
  // whole window of the next period is expected.
  const Row Rows[] = {
    {"day, current period starts now", SRWinNineToFive, kMon1030, 0, true, kMon1030, 23400},
    {"day, next period whole window", SRWinNineToFive, kMon1030, 1, true, kTue0900, 28800},
    {"day, current window is over", SRWinNineToFive, kMon1730, 0, false, 0, 0},
    {"day not among the days",
     [](ksrsv_t &SR) {
       SRWinNineToFive(SR);
       // A new record has its days set, so they are cleared before one is chosen. Bit 2 is
       // Tuesday, counting from Sunday as 0.
       bmclear(&SR.Days);
       bmset(&SR.Days, 2);
     },
     kMon1030, 0, false, 0, 0},
    {"day among the days the next period",
     [](ksrsv_t &SR) {
       SRWinNineToFive(SR);
       bmclear(&SR.Days);
       bmset(&SR.Days, 2);
     },
     kMon1030, 1, true, kTue0900, 28800},
    {"removed window", [](ksrsv_t &SR) {
       SRWinNineToFive(SR);
       // The 1 is a vacant entry and must not end the search. A removed window is known by its end
       // time, here Tuesday 17:00.
       SR.DisabledTimes[0] = 1;
       SR.DisabledTimes[1] = kTue1700;
     },
     kMon1030, 1, false, 0, 0},
    {"removed entry after the list end is not read", [](ksrsv_t &SR) {
       SRWinNineToFive(SR);
       // Entry 0 is still 0 and ends the list, so this time has no effect.
       SR.DisabledTimes[1] = kTue1700;
     },
     kMon1030, 1, true, kTue0900, 28800},
    {"window covered by a full instance", [](ksrsv_t &SR) {
       SRWinNineToFive(SR);
       SR.ReqTC = 2;
       // The slot number 5 does not match depth 1 on purpose: the instance covers the window
       // because its end is the same and its 2 tasks meet ReqTC.
       SR.R[5] = SRWinInstance(kTue1700, 2);
     },
     kMon1030, 1, false, 0, 0},
    {"window with a short instance is still needed", [](ksrsv_t &SR) {
       SRWinNineToFive(SR);
       SR.ReqTC = 2;
       // Same end, but 1 task of 2, so the window is still offered.
       SR.R[1] = SRWinInstance(kTue1700, 1);
     },
     kMon1030, 1, true, kTue0900, 28800},
    {"week, ended for this week", [](ksrsv_t &SR) {
       SR.Period = kpWeek;
       SR.WStartTime = 86400 + 8 * 3600;
       SR.WEndTime = 5 * 86400 + 18 * 3600;
     },
     kSat1200, 0, false, 0, 0},
    {"week, next week Monday to Friday", [](ksrsv_t &SR) {
       SR.Period = kpWeek;
       // Week offsets count from Sunday midnight: Monday 08:00 to Friday 18:00 is 4 days and 10
       // hours, or 381600.
       SR.WStartTime = 86400 + 8 * 3600;
       SR.WEndTime = 5 * 86400 + 18 * 3600;
     },
     kSat1200, 1, true, kMon0800, 381600},
    {"hour, start offset to the end of the hour",
     [](ksrsv_t &SR) {
       SR.Period = kpHour;
       // 900 seconds past the hour is 11:15, which leaves 2700 up to 12:00.
       SR.StartTime = 900;
     },
     kMon1100, 0, true, kMon1115, 2700},
    {"hour with a duration, next hour",
     [](ksrsv_t &SR) {
       SR.Period = kpHour;
       SR.StartTime = 900;
       // A set duration replaces the run to the end of the hour.
       SR.Duration = 600;
     },
     kMon1100, 1, true, kMon1215, 600},
    {"hour, start already passed",
     [](ksrsv_t &SR) {
       SR.Period = kpHour;
       SR.StartTime = 900;
     },
     kMon1115 + 60, 0, false, 0, 0},
    {"unending with rollback starts now",
     [](ksrsv_t &SR) {
       SR.Period = kpInfinity;
       // The offset does not push the start back; the window still begins now.
       SR.RollbackOffset = 3600;
     },
     kMon1030, 0, true, kMon1030, 200000000},
    {"unending has no later periods", [](ksrsv_t &SR) { SR.Period = kpInfinity; }, kMon1030, 1,
     false, 0, 0},
    {"unending with absolute times in summer keeps them",
     [](ksrsv_t &SR) {
       SR.Period = kpInfinity;
       // For this period the times are absolute and must not be shifted by the summer hour.
       SR.StartTime = kJulMon0900 + 3600;
       SR.EndTime = kJulMon0900 + 7200;
     },
     kJulMon0900, 0, true, kJulMon0900 + 3600, 3600},
    {"month has only its current instance", [](ksrsv_t &SR) { SR.Period = kpMonth; }, kMon1030,
     1, false, 0, 0},
    {"day after the spring clock change keeps 09:00", SRWinNineToFive, kSpringSat, 1, true,
     kSpringSun9, 28800},
    {"day after the autumn clock change keeps 09:00", SRWinNineToFive, kFallSat, 1, true, kFallSun9,
     28800},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksrsv_t SR("w");
    R.Set(SR);
    KSched.Time = R.Now;
    // No row expects -7, so finding it afterwards shows that a refused call wrote nothing.
    long Start = -7, Duration = -7;
    int Rc = KSRGetAttributes(&SR, R.Depth, &Start, &Duration);
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, Rc);
    if (R.Want) {
      EXPECT_EQ(R.WantStart, Start);
      EXPECT_EQ(R.WantDuration, Duration);
    } else {
      EXPECT_EQ(-7, Start) << "a refused window leaves the outputs";
    }
  }
}

TEST_F(KSRWindowTest, EnableTimeMovesTheCurrentWindow)
{
  ksrsv_t SR("e");
  SRWinNineToFive(SR);
  KSched.Time = kMon1030;
  SR.EnableTime = kTue0900 + 3600; // Tuesday 10:00: the current period is Tuesday's
  long Start = 0, Duration = 0;
  ASSERT_EQ(SUCCESS, KSRGetAttributes(&SR, 0, &Start, &Duration));
  // The window opens at 09:00, but the enable time cuts it to 10:00, which leaves 7 hours up to
  // 17:00.
  EXPECT_EQ(kTue0900 + 3600, Start);
  EXPECT_EQ(7 * 3600, Duration);
}

TEST_F(KSRWindowTest, RefusesMissingArgumentsAndDepthsPastTheSlots)
{
  ksrsv_t SR("a");
  long Start = 0, Duration = 0;
  KSched.Time = kMon1030;
  EXPECT_EQ(FAILURE, KSRGetAttributes(nullptr, 0, &Start, &Duration));
  EXPECT_EQ(FAILURE, KSRGetAttributes(&SR, 0, nullptr, &Duration));
  EXPECT_EQ(FAILURE, KSRGetAttributes(&SR, 0, &Start, nullptr));
  // Depths count from 0, so the limit itself is the first one refused.
  EXPECT_EQ(FAILURE, KSRGetAttributes(&SR, KMAX_SRSV_DEPTH, &Start, &Duration));
}

} // namespace
