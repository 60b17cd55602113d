/*
 * Checks how KSchedUpdateStats turns one iteration's processor counts into processor-hours, memory
 * totals, fairshare usage, a minimum efficiency and a summary log line. Tests fill the global
 * partition KPar[0], set KSched.Interval in hundredths of a second, run the update and read the
 * results from KStat, KPar[0] or the captured log. Totals add up over calls, so a test that loops
 * over cases has to reset KStat itself.
 */
#include "KSchedStats.h"

#include <string>

#include <gtest/gtest.h>

#include "KPar.h"
#include "KTestLog.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

class KSchedStatsTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KStatReset();
    KAQReset();
    for (krm_t &R : KRM)
      R = krm_t{};
    KSched.Iteration = 1;
    KSched.Mode = ksmNormal;
    // Starting at the top of the scale lets the first tracked efficiency below 100 percent become
    // the minimum.
    KStat.MinEff = 100.0;
  }
  void TearDown() override
  {
    KAQReset();
    for (krm_t &R : KRM)
      R = krm_t{};
    KStatReset();
    KSchedReset();
    KParReset();
  }

  // The global partition with Up processors, Ded of them dedicated and Avail available.
  void Partition(int Up, int Ded, int Avail, int UpNodes = 10, int IdleNodes = 4)
  {
    // Busy processors are not set directly: they follow as Up minus Avail, independently of Ded.
    KPar[0].UpRes.Procs = Up;
    KPar[0].DRes.Procs = Ded;
    KPar[0].ARes.Procs = Avail;
    KPar[0].UpNodes = UpNodes;
    KPar[0].IdleNodes = IdleNodes;
  }
};

} // namespace

TEST_F(KSchedStatsTest, ChargesTheIterationsProcessorHours)
{
  // Gives 100 - 70 = 30 busy processors; up, busy and dedicated all differ, so a mixed-up total
  // cannot pass.
  Partition(100, 40, 70);
  KPar[0].UpRes.Mem = 2048;
  KSched.Interval = 3000; // 30 s
  EXPECT_EQ(1, KSchedUpdateStats());
  EXPECT_DOUBLE_EQ(100 * 30 / 3600.0, KStat.TotalPHAvailable);
  EXPECT_DOUBLE_EQ(30 * 30 / 3600.0, KStat.TotalPHBusy);
  EXPECT_DOUBLE_EQ(40 * 30 / 3600.0, KStat.TotalPHDed);
  // Memory is charged per second, without the division by 3600: 2048 * 30 = 61440.
  EXPECT_DOUBLE_EQ(2048.0 * 30, KPar[0].S.MSAvail);
  EXPECT_DOUBLE_EQ(0.0, KPar[0].F.FSUsage[0]) << "relative fairshare targets are not charged";

  KPar[0].FSC.TargetIsAbsolute = TRUE;
  KSchedUpdateStats();
  // Holds one iteration's share although two have run, because the first call came before the
  // target was made absolute.
  EXPECT_DOUBLE_EQ(100 * 30 / 3600.0, KPar[0].F.FSUsage[0]);
  EXPECT_DOUBLE_EQ(2 * 100 * 30 / 3600.0, KStat.TotalPHAvailable) << "cumulative";
}

TEST_F(KSchedStatsTest, IdleCapacityCountsAsDedicatedWhileAManagerCannotReport)
{
  struct Row {
    const char *Name;
    KRMStateEnum State;
    bool ActiveJobs;
    double WantDed;
  };
  // 36 s is 0.01 hour, so 50 idle processors make 0.5 processor-hours.
  const double H = 36 / 3600.0;
  const Row Rows[] = {
      {"manager down", krmsDown, false, 50 * H},
      {"manager corrupt", krmsCorrupt, false, 50 * H},
      {"manager active", krmsActive, false, 0},
      {"active jobs known", krmsDown, true, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Totals are cumulative; without the reset a row would also see the hours of the rows before
    // it.
    KStatReset();
    Partition(50, 0, 50);
    KSched.Interval = 3600; // 36 s
    strcpy(KRM[0].Name, "\1gone"); // removed slots are skipped
    KRM[0].State = krmsActive;
    strcpy(KRM[1].Name, "pbs");
    KRM[1].State = R.State;
    if (R.ActiveJobs)
      KUHTAdd(&KAQ, "j1", nullptr, nullptr, nullptr);
    KSchedUpdateStats();
    EXPECT_DOUBLE_EQ(R.WantDed, KStat.TotalPHDed);
    // The job must go before another row runs, since a known active job suppresses the charge.
    KAQReset();
  }
}

TEST_F(KSchedStatsTest, SimulatedIterationSpansOnePollInterval)
{
  Partition(10, 10, 0);
  KSched.Mode = ksmSim;
  KSched.MaxRMPollInterval = 60;
  KSched.Interval = 5; // real time taken: ignored
  KSchedUpdateStats();
  EXPECT_DOUBLE_EQ(10 * 60 / 3600.0, KStat.TotalPHAvailable);
}

TEST_F(KSchedStatsTest, MinimumEfficiencyFromTheSixthIteration)
{
  Partition(100, 25, 75);
  KSched.Interval = 100;
  // Efficiency is already 25 percent here (25 of 100 processors busy), so only the iteration
  // number keeps the minimum at 100.
  KSched.Iteration = 5;
  KSchedUpdateStats();
  EXPECT_DOUBLE_EQ(100.0, KStat.MinEff) << "not tracked during the first five iterations";

  KTestLog Log;
  Log.Start(3);
  KSched.Iteration = 6;
  KSchedUpdateStats();
  EXPECT_DOUBLE_EQ(25.0, KStat.MinEff);
  EXPECT_EQ(6, KStat.MinEffIteration);
  KSched.Iteration = 7;
  Partition(100, 50, 50);
  KSchedUpdateStats();
  EXPECT_DOUBLE_EQ(25.0, KStat.MinEff) << "a higher efficiency is no new minimum";
  EXPECT_EQ(6, KStat.MinEffIteration);

  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Minimum efficiency reached (25.00 percent) on iteration 6."));
}

TEST_F(KSchedStatsTest, SummaryLine)
{
  // Nodes in use are 10 - 4 = 6 of 10, or 60 percent, while 40 of 100 processors give the 40
  // percent PH figure.
  Partition(100, 40, 60, 10, 4);
  KPar[0].S.JC = 12;
  // The line's total is active plus eligible jobs, 3 + 5 = 8; the completed count comes from the
  // partition's JC.
  KStat.ActiveJobs = 3;
  KStat.EligibleJobs = 5;
  KSched.Interval = 3600;
  KSched.Iteration = 2;
  KTestLog Log;
  Log.Start(1);
  KSchedUpdateStats();
  EXPECT_NE(std::string::npos,
            Log.Text().find("current util[2]:  6/10 (60.00%)  PH: 40.00%  active jobs: 3 of 8 "
                            "(completed: 12)"));
}
