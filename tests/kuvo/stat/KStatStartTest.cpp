// The statistics life in the server: defaults, start-up in a temporary home directory, the
// per-iteration reset and the close of the event file.
#include "KStatStart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "KCred.h"
#include "KPar.h"
#include "KStatDir.h"
#include "KStatFile.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// A server home: the var directory is the temporary directory, its statistics directory made.
class KStatStartTest : public KStatDirFixture {
 protected:
  // The base fixture comes first because it makes the temporary directory and sets StatDir to it.
  // VarDir must be in place before KStatSetDefaults, which then points StatDir at the stats
  // directory below it.
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    snprintf(KSched.VarDir, sizeof(KSched.VarDir), "%s/", Dir.c_str());
    snprintf(KSched.Name, sizeof(KSched.Name), "%s", "kuvo1");
    ASSERT_EQ(0, mkdir((Dir + "/stats").c_str(), 0755));
    bmfromstring("schedstart,schedpause,schedstop", KRecordEventType, &KSched.RecordEventList,
                 ",");
    ASSERT_EQ(SUCCESS, KStatSetDefaults());
  }

  // The whole text of today's event file, "" when there is none.
  std::string Events()
  {
    // Events still in the stream's buffer would be missing when the file is read by name, so they
    // are written out first.
    if (KStat.eventfp != nullptr)
      fflush(KStat.eventfp);
    char Name[KMAX_LINE] = "";
    if (KStatGetFullName(KSched.Time, Name) == FAILURE)
      return "";
    return Read(Name);
  }
};

} // namespace

TEST_F(KStatStartTest, DefaultsOfProfileMatrixAndEventFile)
{
  // This is the last cell of the matrix, so a reset that covered only part of it would show up.
  KStat.Grid[32][32].JC = 1;
  KStat.MinEff = 3.0;
  KStat.SchedRunTime = 50;
  ASSERT_EQ(SUCCESS, KStatSetDefaults());
  EXPECT_EQ(0, KStat.Grid[32][32].JC);
  EXPECT_EQ(0, KStat.SchedRunTime);
  // The lowest efficiency goes back to 100.0 and not to 0, since no result could ever fall below
  // 0.
  EXPECT_EQ(100.0, KStat.MinEff);
  EXPECT_EQ(1800, KStat.P.IStatDuration);
  EXPECT_EQ(50, KStat.P.MaxIStatCount);
  EXPECT_EQ(-1, KStat.EventFileRollDepth);
  EXPECT_EQ(keffWiki, KStat.EventFileFormat);
  // The two arrays are matched by position, so a value added to one needs its partner at the same
  // place in the other. The index is printed when a pair differs.
  long Expected[] = {900, 0, 5, 4, 1, 0, 4, 4, 10};
  long Got[] = {KStat.P.MinTime,   KStat.P.MaxTime,       KStat.P.TimeStepCount,
                KStat.P.TimeStepSize, KStat.P.MinProc,    KStat.P.MaxProc,
                KStat.P.ProcStepCount, KStat.P.ProcStepSize, KStat.P.AccuracyScale};
  for (size_t I = 0; I < sizeof(Got) / sizeof(Got[0]); I++)
    EXPECT_EQ(Expected[I], Got[I]) << I;
}

TEST_F(KStatStartTest, StatisticsDirectoryStaysUnderTheVarDirectory)
{
  struct Case {
    const char *Var, *Stat;
  } Cases[] = {
      {"/var/kuvo/", "/var/kuvo/stats/"},
      {"/var/kuvo/stats/", "/var/kuvo/stats/"}, // already the statistics directory
      {"/srv/stats/kuvo/", "/srv/stats/kuvo/stats/"}, // never "stats/" of the working directory
      {"/var/mystats/", "/var/mystats/stats/"}, // only a whole "stats" component counts
      {"stats/", "stats/"},
  };
  // Only the last component of VarDir decides whether "stats/" is added. A "stats" higher up in
  // the path, or a name that merely ends in it, does not count.
  for (const Case &C : Cases) {
    snprintf(KSched.VarDir, sizeof(KSched.VarDir), "%s", C.Var);
    ASSERT_EQ(SUCCESS, KStatSetDefaults());
    EXPECT_STREQ(C.Stat, KStat.StatDir) << C.Var;
  }
}

TEST_F(KStatStartTest, StartRecordsStateEventsOnlyBeforeFirstIteration)
{
  struct Case {
    KSchedStateEnum State;
    kbool_t CPRestart;
    const char *Expect, *Absent;
  } Cases[] = {
      {kssmRunning, FALSE, "SCHEDSTART", "SCHEDPAUSE"},
      {kssmRunning, TRUE, "scheduler starting with CP restart state", "SCHEDSTOP"},
      {kssmPaused, FALSE, "scheduler paused at startup", "SCHEDSTOP"},
      {kssmStopped, FALSE, "scheduler stopped at startup", "SCHEDPAUSE"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Expect);
    // The stream is closed and cleared so that Events reads the complete text of the cases before,
    // and KStatPreInitialize has to open the file again.
    if (KStat.eventfp != nullptr)
      fclose(KStat.eventfp);
    KStat.eventfp = nullptr;
    std::string Before = Events();
    KSched.Iteration = -1;
    KSched.State = C.State;
    KSched.UseCPRestartState = C.CPRestart;
    KStat.InitTime = 0;
    ASSERT_EQ(SUCCESS, KStatPreInitialize(&KStat.P));
    ASSERT_NE(nullptr, KStat.eventfp);
    EXPECT_EQ(nullptr, KStat.eventcompatfp); // no legacy accounting directory
    ASSERT_EQ(SUCCESS, KStatInitialize());
    // All cases write to the file of the same day, so only the text added by this one is searched.
    // Otherwise the SCHEDPAUSE of the paused case would break the stopped case, which must not
    // have it.
    std::string Added = Events().substr(Before.size());
    // A start is recorded in every case, also when the scheduler comes up paused or stopped.
    EXPECT_NE(std::string::npos, Added.find("SCHEDSTART")) << Added;
    EXPECT_NE(std::string::npos, Added.find(C.Expect)) << Added;
    EXPECT_EQ(std::string::npos, Added.find(C.Absent)) << Added;
    EXPECT_EQ(KSched.Time, KStat.InitTime);
  }

  // After the first iteration: nothing recorded, the restored start time kept.
  std::string Before = Events();
  KSched.Iteration = 3;
  KStat.InitTime = Mar5;
  // Ten minutes later is still 5 March, so Events reads the same file, and an InitTime taken from
  // the clock would differ from Mar5.
  KSched.Time += 600;
  ASSERT_EQ(SUCCESS, KStatInitialize());
  EXPECT_EQ(Before, Events());
  EXPECT_EQ(Mar5, KStat.InitTime);
}

TEST_F(KStatStartTest, PreInitializeBuildsMatrixSteps)
{
  // With the first steps at zero, the 900 and 1 found below can only come from KStatPreInitialize,
  // which builds the steps from the defaults.
  KStat.P.TimeStep[0] = 0;
  KStat.P.ProcStep[0] = 0;
  ASSERT_EQ(SUCCESS, KStatPreInitialize(&KStat.P));
  EXPECT_EQ(900, KStat.P.TimeStep[0]);
  EXPECT_EQ(1, KStat.P.ProcStep[0]);
}

TEST_F(KStatStartTest, IterationResetMovesCountersAndClearsUsage)
{
  kgcred_t *Amy = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
  Amy->L.ActivePolicy.Usage[kptMaxJob][0] = 2;
  Amy->L.TotalJobs[0] = 4;
  Amy->Stat.JC = 6;
  KSched.JobStartPerIterationCounter = 3;
  KSched.TotalJobStartCounter = 10;
  KSched.JobPreempteePerIterationCounter = 2;
  KSched.TotalJobPreempteeCounter = 1;
  KSched.JobPreemptorPerIterationCounter = 1;
  KSched.TotalJobPreemptorCounter = 5;
  KStat.IdleJobs = 7;

  // Each per-iteration counter is added to its total and then set to zero: 10 + 3 = 13, 1 + 2 = 3
  // and 5 + 1 = 6. A second call without new work would therefore change no total.
  ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());

  EXPECT_EQ(13, KSched.TotalJobStartCounter);
  EXPECT_EQ(0, KSched.JobStartPerIterationCounter);
  EXPECT_EQ(3, KSched.TotalJobPreempteeCounter);
  EXPECT_EQ(0, KSched.JobPreempteePerIterationCounter);
  EXPECT_EQ(6, KSched.TotalJobPreemptorCounter);
  EXPECT_EQ(0, KSched.JobPreemptorPerIterationCounter);
  // Usage describes the current state and is counted afresh in each iteration, so a value left
  // over would be counted twice.
  EXPECT_EQ(0, Amy->L.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(0U, Amy->L.TotalJobs[0]);
  EXPECT_EQ(6, Amy->Stat.JC); // statistics only accumulate
  EXPECT_EQ(0, KStat.IdleJobs);
}

TEST_F(KStatStartTest, ShutdownClosesOnlyItsOwnFile)
{
  ASSERT_EQ(SUCCESS, KStatPreInitialize(&KStat.P));
  ASSERT_NE(nullptr, KStat.eventfp);
  EXPECT_EQ(SUCCESS, KStatShutdown());
  EXPECT_EQ(nullptr, KStat.eventfp);

  // The event stream may be one the process shares with other output. Shutdown must then only
  // forget the pointer, as closing stderr would lose all later messages.
  KStat.eventfp = stderr;
  EXPECT_EQ(SUCCESS, KStatShutdown());
  EXPECT_EQ(nullptr, KStat.eventfp);
  EXPECT_NE(EOF, fflush(stderr)); // still open
}

TEST_F(KStatStartTest, MainLoopReachesTheStartThroughTheStatisticsDirectory)
{
  // Registering ties the KStatDir calls to the functions tested above. The test then follows the
  // order of a server run: defaults, pre-initialize, initialize, iteration reset, shutdown.
  KStatRegister();
  // A wrong duration here and an empty StatDir below show that the defaults call really gets
  // through: both must be replaced.
  KStat.P.IStatDuration = 5;
  KStat.StatDir[0] = '\0';
  ASSERT_EQ(SUCCESS, KStatDirSetDefaults());
  EXPECT_EQ(1800, KStat.P.IStatDuration);
  EXPECT_EQ(Dir + "/stats/", std::string(KStat.StatDir));
  ASSERT_EQ(SUCCESS, KStatDirPreInitialize(&KStat.P));
  EXPECT_NE(nullptr, KStat.eventfp);
  // Iteration 0 still counts as start-up, so the event is recorded, whereas the test above finds
  // nothing recorded at 3.
  KSched.Iteration = 0;
  ASSERT_EQ(SUCCESS, KStatDirInitialize());
  EXPECT_NE(std::string::npos, Events().find("SCHEDSTART"));
  KStat.IdleJobs = 2;
  ASSERT_EQ(SUCCESS, KStatDirInitializeActiveSysUsage());
  EXPECT_EQ(0, KStat.IdleJobs);
  ASSERT_EQ(SUCCESS, KStatDirShutdown());
  EXPECT_EQ(nullptr, KStat.eventfp);
}
