#include "KSysLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KCPJournal.h"
#include "KDB.h"
#include "KMB.h"
#include "KSchedState.h"
#include "KSimDir.h"
#include "KSysClock.h"
#include "KSysSignal.h"
#include "KSysStart.h"
#include "KSysTestUtil.h"
#include "kuvo-global.h"

using namespace ksystest;

namespace {

// File systems the mount check sees, by path: used and total blocks and inodes.
struct FakeFS {
  unsigned long Blocks, Avail, Files, FFree;
};
std::map<std::string, FakeFS> FS;
std::vector<std::string> Examined;

int FakeStatVFS(const char *Path, struct statvfs *Buf)
{
  Examined.push_back(Path);
  auto It = FS.find(Path);
  if (It == FS.end())
    return -1;
  *Buf = {};
  Buf->f_blocks = It->second.Blocks;
  Buf->f_bavail = It->second.Avail;
  Buf->f_files = It->second.Files;
  Buf->f_ffree = It->second.FFree;
  return 0;
}

std::vector<std::string> Messages()
{
  std::vector<std::string> Out;
  for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
    Out.push_back(M->Data);
  return Out;
}

// What the client-service phase saw in each iteration.
std::vector<int> ServedIterations;
std::vector<KSchedStateEnum> ServedStates;
int FakeService(ksocket_t *, long)
{
  ServedIterations.push_back(KSched.Iteration);
  ServedStates.push_back(KSched.State);
  return SUCCESS;
}

class KSysLoopTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    UseUTC();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KStatReset();
    KCPReset();
    KSysLoopReset();
    KSysClockReset();
    KSysSetStatVFS(FakeStatVFS);
    KSysSetClientService(FakeService);
    FS.clear();
    Examined.clear();
    ServedIterations.clear();
    ServedStates.clear();
    KSched.State = kssmRunning;
    KSched.Time = UTC(2024, 5, 14, 9, 0, 0);
    for (auto [Field, Dir] : {std::pair{KSched.CfgDir, "/cfg/"}, {KSched.VarDir, "/cfg/"},
                              {KSched.LogDir, "/log/"}, {KSched.ToolsDir, "/tools/"},
                              {KSched.SpoolDir, "/spool/"}, {KSched.CheckpointDir, "/spool/"}})
      snprintf(Field, KMAX_LINE, "%s", Dir);
    for (const char *D : {"/cfg/", "/log/", "/tools/", "/spool/"})
      FS[D] = {1000, 500, 1000, 500};
    KSched.MountPointCheckInterval = 60;
    KSched.MountPointUsageThreshold = 0.9;
  }
  void TearDown() override
  {
    KSysLoopReset();
    KSysClockReset();
    KMBFree(&KSched.MB, TRUE);
    KSysFreeJobTable();
  }
};

} // namespace

TEST_F(KSysLoopTest, ExactlyAtTheThresholdCountsAsFull)
{
  FS["/data"] = {1000, 100, 1000, 500}; // 90% of the bytes used
  EXPECT_EQ(FAILURE, KSysCheckMount("/data"));
  EXPECT_EQ((std::vector<std::string>{"number of bytes available for mount '/data' was too low "
                                      "(90.0% used > 90.0% threshold)"}),
            Messages());
  EXPECT_EQ(kssmPaused, KSched.State);
  EXPECT_EQ("[mountcheck]", KSched.StateMAdmin);
}

TEST_F(KSysLoopTest, BothUsagesAreReported)
{
  FS["/data"] = {1000, 10, 200, 1}; // 99% of the bytes, 99.5% of the inodes
  EXPECT_EQ(FAILURE, KSysCheckMount("/data"));
  EXPECT_EQ((std::vector<std::string>{
                "number of free inodes on mount '/data' was too low (99.5% used > 90.0% threshold)",
                "number of bytes available for mount '/data' was too low (99.0% used > 90.0% threshold)"}),
            Messages());
}

TEST_F(KSysLoopTest, FileSystemWithoutInodesPasses)
{
  FS["/data"] = {1000, 500, 0, 0};
  EXPECT_EQ(SUCCESS, KSysCheckMount("/data"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(KSysLoopTest, UnexaminableFileSystemFailsQuietly)
{
  EXPECT_EQ(FAILURE, KSysCheckMount("/nowhere"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(kssmRunning, KSched.State);
}

TEST_F(KSysLoopTest, OnlyARunningSchedulerIsPaused)
{
  KSchedSetState(kssmStopped, "admin");
  FS["/data"] = {1000, 0, 1000, 500};
  EXPECT_EQ(FAILURE, KSysCheckMount("/data"));
  EXPECT_EQ(kssmStopped, KSched.State);
  EXPECT_EQ("admin", KSched.StateMAdmin);
}

TEST_F(KSysLoopTest, EveryDirectoryIsCheckedOncePerInterval)
{
  FS["/log/"] = {1000, 0, 1000, 500}; // full
  KSysCheckMountSpace();
  // The variable directory equals the configuration directory and the checkpoint directory
  // the spool directory: each is examined once; a failure does not stop the others.
  EXPECT_EQ((std::vector<std::string>{"/cfg/", "/log/", "/tools/", "/spool/"}), Examined);
  EXPECT_EQ(kssmPaused, KSched.State);

  Examined.clear();
  KSched.Time += 59;
  KSysCheckMountSpace();
  EXPECT_TRUE(Examined.empty()) << "within the interval";
  KSched.Time += 1;
  KSysCheckMountSpace();
  EXPECT_EQ(4u, Examined.size());
}

TEST_F(KSysLoopTest, MountCheckResumesOnlyItsOwnPause)
{
  FS["/log/"] = {1000, 0, 1000, 500};
  KSysCheckMountSpace();
  ASSERT_EQ(kssmPaused, KSched.State);

  FS["/log/"] = {1000, 500, 1000, 500}; // space again
  KSched.Time += 60;
  KSysCheckMountSpace();
  EXPECT_EQ(kssmRunning, KSched.State);

  KSchedSetState(kssmPaused, "admin");
  KSched.Time += 60;
  KSysCheckMountSpace();
  EXPECT_EQ(kssmPaused, KSched.State) << "an administrator's pause stays";
}

TEST_F(KSysLoopTest, CheckpointOnlyAfterMoreThanTheInterval)
{
  KCP.CPInterval = 300;
  KCP.LastCPTime = KSched.Time - 300;
  int Status = -1;
  ASSERT_EQ(SUCCESS, KSysProcessEvents(&Status));
  EXPECT_EQ(KSched.Time - 300, KCP.LastCPTime) << "exactly one interval: not yet";

  KSched.Time += 1;
  ASSERT_EQ(SUCCESS, KSysProcessEvents(&Status));
  EXPECT_EQ(KSched.Time, KCP.LastCPTime);
}

// A restart that falls due restarts the server; a stop requested by a signal before it must
// not be dropped by that restart: the server stops instead.
TEST_F(KSysLoopTest, RestartTimeRestartsUnlessAStopWasRequested)
{
  struct Row {
    const char *Name;
    int Signo; // noted before the housekeeping; 0 for none
    int Want;  // exit status in the child: 1 + 10 when a restart was tried (its image is missing)
  };
  const Row Rows[] = {{"restart due", 0, 11}, {"Ctrl-C before the restart", SIGINT, 0},
                      {"SIGTERM before the restart", SIGTERM, 1}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Status = RunInChild([&] {
      KSysSignalReset();
      KSysSetRestartImage("/nonexistent/kuvo");
      KCP.LastCPTime = KSched.Time;
      KCP.CPInterval = 300;
      KSched.RestartTime = KSched.Time;
      if (R.Signo != 0)
        KSysInitiateShutdown(R.Signo);
      int Exit = -1;
      if (KSysProcessEvents(&Exit) != FAILURE)
        return 99;
      return Exit + ((KSched.Recycle == TRUE) ? 10 : 0);
    });
    EXPECT_TRUE(ExitedWith(Status, R.Want)) << Status;
  }
}

TEST_F(KSysLoopTest, PauseEndsAtItsResumeTime)
{
  KCP.LastCPTime = KSched.Time;
  KCP.CPInterval = 300;
  KSchedSetState(kssmPaused, "admin");
  KSched.ResumeTime = KSched.Time;
  ASSERT_EQ(SUCCESS, KSysProcessEvents(nullptr));
  EXPECT_EQ(kssmPaused, KSched.State) << "the resume time must lie before now";
  KSched.Time += 1;
  ASSERT_EQ(SUCCESS, KSysProcessEvents(nullptr));
  EXPECT_EQ(kssmRunning, KSched.State);
  EXPECT_EQ(0, KSched.ResumeTime);
}

TEST_F(KSysLoopTest, LoadAccountingPerPhase)
{
  KSched.Load5MStart = KSched.Load24HStart = KSched.Time;
  KSched.LoadStartTime[kschpTotal] = 1000;
  KSched.LoadEndTime[kschpTotal] = 5000;
  KSched.LoadStartTime[kschpSched] = 1000;
  KSched.LoadEndTime[kschpSched] = 2000;
  KSched.LoadStartTime[kschpUI] = 2000;
  KSched.LoadEndTime[kschpUI] = 4500;
  KSched.LoadStartTime[kschpRMLoad] = 3000; // ends before it starts: counted as 0
  KSched.LoadEndTime[kschpRMLoad] = 2500;

  KSysUpdateLoad();
  EXPECT_EQ(4000, KSched.LoadLastIteration[kschpTotal]);
  EXPECT_EQ(1000, KSched.LoadLastIteration[kschpSched]);
  EXPECT_EQ(2500, KSched.LoadLastIteration[kschpUI]);
  EXPECT_EQ(0, KSched.LoadLastIteration[kschpRMLoad]);
  EXPECT_EQ(500, KSched.LoadLastIteration[kschpIdle]) << "idle is what the total leaves";

  // The next iteration in the same minute adds to the current buckets.
  KSysUpdateLoad();
  EXPECT_EQ(8000, KSched.Load5MD[kschpTotal]);
  EXPECT_EQ(8000, KSched.Load24HD[kschpTotal]);
  EXPECT_EQ(1000, KSched.Load5MD[kschpIdle]);

  // Two minutes later the minute buckets shift; the hour bucket keeps adding.
  KSched.Time += 61;
  KSysUpdateLoad();
  EXPECT_EQ(8000, KSched.Load5MDI[1][kschpTotal]);
  EXPECT_EQ(4000, KSched.Load5MDI[0][kschpTotal]);
  EXPECT_EQ(12000, KSched.Load5MD[kschpTotal]);
  EXPECT_EQ(12000, KSched.Load24HDI[0][kschpTotal]);

  // After more than five minutes of shifts the oldest buckets drop out.
  for (int i = 0; i < 5; i++) {
    KSched.Time += 61;
    KSched.LoadStartTime[kschpTotal] = KSched.LoadEndTime[kschpTotal] = 0;
    KSysUpdateLoad();
  }
  EXPECT_EQ(0, KSched.Load5MD[kschpTotal]);
  EXPECT_EQ(12000, KSched.Load24HD[kschpTotal]);
}

namespace {

// A scheduler ready for in-process iterations: no clients, no pauses between iterations.
void PrepareIterations()
{
  ASSERT_EQ(SUCCESS, KSysAllocJobTable(16));
  KSched.Iteration = -1;
  KSched.Mode = ksmNormal;
  KSched.MaxRMPollInterval = 0;
  KSched.MaxSleepIteration = 1;
  KSched.StopIteration = -1;
  KCP.CPInterval = KMAX_TIME; // no checkpoint is due in these iterations
  KSched.MountPointCheckInterval = 0;
}

} // namespace

TEST_F(KSysLoopTest, StopIterationStopsAfterThatIteration)
{
  struct Row {
    const char *Name;
    int Stop;
    std::vector<KSchedStateEnum> States; // as the client-service phase of iterations 0 to 4 sees it
  };
  const Row Rows[] = {
    {"after iteration 3", 3,
     {kssmRunning, kssmRunning, kssmRunning, kssmStopped, kssmStopped}},
    {"-S 0: after the first iteration", 0,
     {kssmStopped, kssmStopped, kssmStopped, kssmStopped, kssmStopped}},
    {"never", -1, {kssmRunning, kssmRunning, kssmRunning, kssmRunning, kssmRunning}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    PrepareIterations();
    KSched.StopIteration = R.Stop;
    int Status = -1;
    for (int i = 0; i < 5; i++)
      ASSERT_EQ(TRUE, KSysRunIteration(&Status));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), ServedIterations)
        << "clients are still served while the scheduler is stopped";
    EXPECT_EQ(R.States, ServedStates);
    EXPECT_EQ(-1, KSched.StopIteration);
  }
}

TEST_F(KSysLoopTest, SingleStepRunsOneIteration)
{
  PrepareIterations();
  KSched.Mode = ksmSingleStep;
  KSched.StepCount = 1;
  int Status = -1;
  EXPECT_EQ(FALSE, KSysRunIteration(&Status));
  EXPECT_EQ(0, Status);
  EXPECT_EQ((std::vector<int>{0}), ServedIterations);
}

TEST_F(KSysLoopTest, MultiStepRunsUpToItsCount)
{
  PrepareIterations();
  KSched.Mode = ksmSingleStep;
  KSched.StepCount = 3;
  int Status = -1;
  int Runs = 0;
  while (KSysRunIteration(&Status) == TRUE && Runs < 10)
    Runs++;
  EXPECT_EQ(0, Status);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), ServedIterations);
}

TEST_F(KSysLoopTest, FirstIterationOpensThreadedCommands)
{
  PrepareIterations();
  int Status = -1;
  const long Before = KSched.Time;
  EXPECT_EQ(FALSE, KSched.ReadyForThreadedCommands);
  ASSERT_EQ(TRUE, KSysRunIteration(&Status));
  EXPECT_EQ(TRUE, KSched.ReadyForThreadedCommands);
  EXPECT_EQ(0, KSched.Iteration);
  EXPECT_EQ(Before, KSched.IntervalStart) << "the interval starts before the clock update";
}

// What database threads leave for the scheduler's messages reaches the list on the main
// thread: one database message however often it is posted, removed once connected.
TEST_F(KSysLoopTest, DatabaseMessagesReachTheSchedulerOnce)
{
  KDBReset();
  KDBPostSchedMessage(false, "cannot connect to DB--falling back (x)");
  EXPECT_EQ(SUCCESS, KSysApplyDBMessages());
  KDBPostSchedMessage(false, "cannot connect to DB--falling back (y)");
  KDBPostOtherMessage("ERROR:  could not connect to DB - check kuvo.log");
  EXPECT_EQ(SUCCESS, KSysApplyDBMessages());
  int DBCount = 0, Other = 0;
  for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next) {
    if (M->Type == kmbtDB) {
      DBCount++;
      EXPECT_STREQ("cannot connect to DB--falling back (x)", M->Data);
    } else if (M->Data != nullptr && strstr(M->Data, "could not connect to DB - check kuvo.log")) {
      Other++;
    }
  }
  EXPECT_EQ(1, DBCount);
  EXPECT_EQ(1, Other);

  KDBPostSchedMessage(true, nullptr);
  EXPECT_EQ(SUCCESS, KSysApplyDBMessages());
  int Idx = -1;
  EXPECT_EQ(FAILURE, KMBGetIndex(KSched.MB, nullptr, nullptr, kmbtDB, &Idx, nullptr));
}

namespace {

// The simulated workload's next event for the step tests: ten polls after the clock.
long TenPollsAhead(long Now)
{
  return Now + 600;
}

} // namespace

TEST_F(KSysLoopTest, SimulatedClockSkipsPollsAfterStartsAndEndsButNotAfterSubmissions)
{
  // After an iteration that changed nothing since the one before, the clock steps to the
  // next event; after one that only started or ended jobs too (the next poll would find the
  // queue as the pass left it); after one that submitted traced jobs it moves one poll (the
  // next poll is the first to report them).
  struct Row {
    const char *Name;
    int Started, Completed, TraceIndex, Traces; // what the second iteration adds
    long Step;
  };
  const Row Rows[] = {
    {"nothing changed", 0, 0, 0, 0, 600},
    {"jobs started", 2, 0, 0, 0, 600},
    {"a job ended", 0, 1, 0, 0, 600},
    {"jobs ended and others started", 3, 1, 0, 0, 600},
    {"a traced job submitted", 0, 0, 1, 0, 60},
    {"traces loaded", 0, 0, 0, 5, 60},
    {"a job started at its submission", 1, 0, 1, 0, 60},
  };
  ksimdir_t Sim{};
  Sim.NextEventTime = TenPollsAhead;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    PrepareIterations();
    KSimDirSet(&Sim);
    KSched.Mode = ksmSim;
    KSched.TimePolicy = ktpNONE;
    KSched.MaxRMPollInterval = 60;
    KPar[0].FSC.FSPolicy = kfspNONE;
    KSim = ksim_t{};
    KPar[0].S.StartJC = 4;
    KPar[0].S.JC = 7;
    KSim.JTIndex = 9;
    KSim.TotalJTCount = 20;
    int Status = -1;
    // The first iteration only notes the counts; the second follows what it changed.
    ASSERT_EQ(TRUE, KSysRunIteration(&Status));
    EXPECT_EQ(60, KSim.Step) << "the first iteration has nothing to compare with";
    KPar[0].S.StartJC += R.Started;
    KPar[0].S.JC += R.Completed;
    KSim.JTIndex += R.TraceIndex;
    KSim.TotalJTCount += R.Traces;
    ASSERT_EQ(TRUE, KSysRunIteration(&Status));
    EXPECT_EQ(R.Step, KSim.Step);
    KSimDirSet(nullptr);
    KSim = ksim_t{};
    KPar[0].S.StartJC = KPar[0].S.JC = 0;
  }
}
