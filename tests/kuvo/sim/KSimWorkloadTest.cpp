// The simulated workload: trace cache loads, the submission policies over a few polls with a
// set clock, completion of running jobs and the load simulated jobs put on their nodes.
#include "KSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "KCPSpool.h"
#include "KClass.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KReq.h"
#include "KCRes.h"
#include "KSchedAQ.h"
#include "KSchedStats.h"
#include "KSimDir.h"
#include "KSimTestReset.h"
#include "KStatJobUsage.h"
#include "KTestLog.h"
#include "KTrace.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

constexpr long T0 = 1700000000;

// Removes every job of the live table.
void KSimWorkloadRemoveJobs()
{
  std::vector<kjob_t *> Live;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr)
      Live.push_back(J);
  for (kjob_t *J : Live)
    KJobRemove(&J);
}

// One job record of the trace: name, submit time and run time.
std::string TraceRecord(const std::string &Name, long Submit, long Run = 600)
{
  char B[1024];
  snprintf(B, sizeof(B),
           "10:00:00 %ld:1 job %s JOBEND 1 1 alice staff 3600 Completed - %ld %ld %ld %ld - - >= 0M >= 0M "
           "- %ld 1 0 -:- - - - - 0 0.00 - 1 0M 0M 0M 0 0 - internal - - - - - -\n",
           Submit, Name.c_str(), Submit, Submit + 10, Submit + 10, Submit + 10 + Run, Submit);
  return B;
}

class KSimWorkloadTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Reset();
    KSched.Time = T0;
    KSched.Mode = ksmSim;
    KSched.JobMaxTaskCount = 4096;
    KSched.JobMaxNodeCount = 1024;
    KSched.M[kxoNode] = 1024;
    KSched.M[kxoJob] = 20000;
    KSimSetDefaults();
    KSim.WorkloadTraceFileFormat = keffWiki;
    char Template[] = "/tmp/sim-workload.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    KUStrCpy(KSched.VarDir, Dir.c_str(), sizeof(KSched.VarDir));
  }
  void TearDown() override
  {
    Reset();
    std::string Cmd = "rm -rf '" + Dir + "'";
    if (!Dir.empty() && system(Cmd.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << Dir;
  }
  static void Reset()
  {
    KSimWorkloadRemoveJobs();
    KSimTestReset();
  }
  void WriteTrace(const std::string &Text, const char *Name = "workload")
  {
    std::ofstream Out(Dir + "/" + Name);
    Out << Text;
  }
  static std::set<std::string> LiveNames()
  {
    std::set<std::string> Names;
    job_iter It;
    KJobIterInit(&It);
    for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
      if (J != nullptr)
        Names.insert(J->Name);
    return Names;
  }
  std::string Dir;
};

TEST_F(KSimWorkloadTest, CacheLoadsCrossThe4096RecordBoundary)
{
  std::string Text, First;
  for (int I = 1; I <= KSIM_TRACE_CACHE + 3; I++) {
    Text += TraceRecord("j" + std::to_string(I), T0 + I);
    if (I == KSIM_TRACE_CACHE)
      First = Text;
  }
  WriteTrace(Text);
  int Count = 0;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KSimLoadWorkloadCache(KSched.VarDir, "workload", nullptr, &Count, EMsg)) << EMsg;
  EXPECT_EQ(KSIM_TRACE_CACHE, Count);
  kjob_t **Cache = KSimTraceCacheSlots();
  ASSERT_NE(nullptr, Cache);
  EXPECT_STREQ("j1", Cache[0]->Name);
  EXPECT_STREQ("j4096", Cache[KSIM_TRACE_CACHE - 1]->Name);
  EXPECT_EQ(static_cast<long>(First.size()), KSim.TraceOffset) << "the next load starts after the 4096th line";

  ASSERT_EQ(SUCCESS, KSimLoadWorkloadCache(KSched.VarDir, "workload", nullptr, &Count, EMsg)) << EMsg;
  EXPECT_EQ(3, Count);
  EXPECT_STREQ("j4097", Cache[0]->Name) << "the 4097th record opens the second load";
  EXPECT_STREQ("j4099", Cache[2]->Name);
  EXPECT_EQ(nullptr, Cache[3]) << "the slots of the first load were released";
  EXPECT_EQ(0, KSim.RejectJC);

  EXPECT_EQ(FAILURE, KSimLoadWorkloadCache(KSched.VarDir, "workload", nullptr, &Count, EMsg));
  EXPECT_STREQ("no simulation jobs found", EMsg);
  EXPECT_EQ(0, Count);
}

// The cache load reads each line of the text in place: every record it keeps must be the
// record the trace reader makes of that line alone (compared through the spool writer), for
// lines of each form: plain, with a comment, with a carriage return, between empty and
// blank lines, and the last one without its newline.
TEST_F(KSimWorkloadTest, CacheRecordsAreThoseOfEachLineAlone)
{
  auto Strip = [](std::string L) { return L.substr(0, L.size() - 1); }; // without "\n"
  const std::vector<std::string> Lines = {
      Strip(TraceRecord("c1", T0)),
      Strip(TraceRecord("c2", T0 + 5, 77)) + " # a comment",
      "",
      "   ",
      Strip(TraceRecord("c3", T0 + 9)) + "\r",
      Strip(TraceRecord("c4", T0 + 12, 5)),
  };
  std::string Text;
  for (size_t I = 0; I < Lines.size(); I++)
    Text += Lines[I] + ((I + 1 < Lines.size()) ? "\n" : "");
  const KSchedModeEnum Modes[] = {ksmSim, ksmProfile};
  for (KSchedModeEnum Mode : Modes) {
    SCOPED_TRACE(static_cast<int>(Mode));
    KSched.Mode = Mode;
    // Each line alone, as a line of its own.
    std::vector<std::string> Want;
    for (const std::string &L : Lines) {
      kjob_t *T = nullptr;
      ASSERT_EQ(SUCCESS, (Mode == ksmProfile) ? KJobMakeTemp(&T) : KJobMakeTempWithoutTaskMap(&T));
      int Len = static_cast<int>(L.size());
      if (KTraceLoadWorkload(L.c_str(), &Len, T, Mode, nullptr) == SUCCESS) {
        std::string Rec;
        EXPECT_EQ(SUCCESS, KJobToCPString(T, Rec));
        Want.push_back(Rec);
      }
      KJobFreeTemp(&T);
    }
    ASSERT_EQ(4u, Want.size());
    int Count = 0;
    ASSERT_EQ(SUCCESS, KSimLoadWorkloadCache(nullptr, nullptr, Text.c_str(), &Count, nullptr));
    ASSERT_EQ(4, Count);
    kjob_t **Cache = KSimTraceCacheSlots();
    for (int I = 0; I < Count; I++) {
      SCOPED_TRACE(I);
      ASSERT_NE(nullptr, Cache[I]);
      std::string Rec;
      EXPECT_EQ(SUCCESS, KJobToCPString(Cache[I], Rec));
      EXPECT_EQ(Want[static_cast<size_t>(I)], Rec);
    }
  }
}

TEST_F(KSimWorkloadTest, DuplicatesAreCountedUnderLocality)
{
  kjob_t *Live = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("j2", TRUE, &Live, nullptr));
  WriteTrace(TraceRecord("j1", T0) + TraceRecord("j2", T0) + TraceRecord("j1", T0 + 5) + TraceRecord("j3", T0));
  int Count = 0;
  ASSERT_EQ(SUCCESS, KSimLoadWorkloadCache(KSched.VarDir, "workload", nullptr, &Count, nullptr));
  EXPECT_EQ(2, Count);
  EXPECT_EQ(2, KSim.RejectJC);
  EXPECT_EQ(2, KSim.RejReason[karLocality]);
  EXPECT_STREQ("j3", KSimTraceCacheSlots()[1]->Name);
}

TEST_F(KSimWorkloadTest, UnreadableTraceFileFailsTheLoad)
{
  int Count = 5;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KSimLoadWorkloadCache(KSched.VarDir, "missing", nullptr, &Count, EMsg));
  EXPECT_EQ(0, Count);
  EXPECT_NE(nullptr, strstr(EMsg, "cannot open workload tracefile"));
}

TEST_F(KSimWorkloadTest, NormalPolicySubmitsAtTheTracedTimes)
{
  std::string Text;
  for (int I = 1; I <= 10; I++)
    Text += TraceRecord("j" + std::to_string(I), T0 + (I - 1) * 100);
  WriteTrace(Text);
  KSim.JobSubmissionPolicy = ksjsTraceSubmit;
  KSim.InitialQueueDepth = 3;

  KSched.Iteration = 0;
  ASSERT_EQ(SUCCESS, KSimGetWorkload());
  EXPECT_EQ((std::set<std::string>{"j1", "j2", "j3"}), LiveNames());

  KSched.Iteration = 1;
  KSched.Time = T0 + 350;
  KSimGetWorkload();
  EXPECT_EQ((std::set<std::string>{"j1", "j2", "j3", "j4"}), LiveNames()) << "j5 is due at +400";

  KSched.Iteration = 2;
  KSched.Time = T0 + 399;
  KSimGetWorkload();
  EXPECT_EQ(4U, LiveNames().size());

  KSched.Iteration = 3;
  KSched.Time = T0 + 2000;
  KSimGetWorkload();
  EXPECT_EQ(10U, LiveNames().size()) << "a trace not yet due is offered again, not lost";
  EXPECT_EQ(10, KSim.JTIndex);
  EXPECT_EQ(TRUE, KSim.AutoStop) << "the poll asked for more and the refill found nothing";

  kjob_t *J = nullptr;
  long TT = 0;
  EXPECT_EQ(FAILURE, KSimJobSubmit(-1, &J, &TT));
  EXPECT_EQ(nullptr, J);
}

// With the spool writer running, a job submitted from the trace after the first iteration has
// no file until the next poll: its first record waits in the writer, and goes out then with
// the bytes it had when the job was submitted (the record's time is the submission's).
TEST_F(KSimWorkloadTest, SubmissionRecordsGoOutAtTheNextPollAsWritten)
{
  const std::string Spool = Dir + "/spool";
  ASSERT_EQ(0, mkdir(Spool.c_str(), 0700));
  KUStrCpy(KSched.CheckpointDir, Spool.c_str(), sizeof(KSched.CheckpointDir));
  WriteTrace(TraceRecord("j1", T0) + TraceRecord("j2", T0 + 100) + TraceRecord("j3", T0 + 500));
  KSim.JobSubmissionPolicy = ksjsTraceSubmit;
  KSim.InitialQueueDepth = 1;
  auto Read = [&](const char *Name) {
    std::ifstream In(Spool + "/" + Name);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  KSched.Iteration = 0;
  ASSERT_EQ(SUCCESS, KSimGetWorkload());
  KSched.Iteration = 1;
  KSched.Time = T0 + 150;
  ASSERT_EQ(SUCCESS, KSimGetWorkload());
  ASSERT_EQ((std::set<std::string>{"j1", "j2"}), LiveNames());
  EXPECT_NE(0, access((Spool + "/j2.cp").c_str(), F_OK)) << "made at submission";
  KSched.Iteration = 2;
  KSched.Time = T0 + 160;
  ASSERT_EQ(SUCCESS, KSimGetWorkload());
  // The poll itself lets the record go: nothing here waits for the writer, which would.
  {
    std::mutex M;
    std::condition_variable CV;
    bool Done = false;
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&] {
      std::scoped_lock L(M);
      Done = true;
      CV.notify_all();
    });
    std::unique_lock L(M);
    ASSERT_TRUE(CV.wait_for(L, std::chrono::seconds(60), [&] { return Done; }))
        << "the record is still held";
  }
  const std::string Text = Read("j2.cp");
  char Kind[16] = "", Name[16] = "";
  long When = 0;
  ASSERT_EQ(3, sscanf(Text.c_str(), "%15s %15s %ld", Kind, Name, &When)) << Text;
  EXPECT_STREQ("JOB", Kind);
  EXPECT_STREQ("j2", Name);
  EXPECT_EQ(T0 + 150, When) << "the record of the submission, not of the poll that let it go";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStop());
  EXPECT_EQ(Text, Read("j2.cp"));
  // And the record loads back into the job.
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("j2", &J, kjsmBasic));
  std::string Line = Text.substr(0, Text.find('\n'));
  EXPECT_EQ(SUCCESS, KJobLoadCP(J, Line.c_str()));
  EXPECT_STREQ("j2", J->Name);
}

TEST_F(KSimWorkloadTest, SubmittedJobsAreIdleWithTheirTracedRunTime)
{
  WriteTrace(TraceRecord("j1", T0 - 50, 1234));
  kjob_t *J = nullptr;
  long Traced = 0;
  ASSERT_EQ(SUCCESS, KSimJobSubmit(-1, &J, &Traced));
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(T0 - 50, Traced);
  EXPECT_EQ(static_cast<unsigned long>(T0), J->SubmitTime) << "submit times ignored: the clock";
  EXPECT_EQ(J->SubmitTime, J->SystemQueueTime);
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(1234UL, J->EstWCTime);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifTemporaryJob));
  EXPECT_EQ(TRUE, KSim.QueueChanged);
  EXPECT_EQ(1, KSim.TotalJTCount);
}

// A simulated job comes without a task map, as a submitted job does: it grows one when it
// starts, so no trace record fills a job-size map that no task uses.
TEST_F(KSimWorkloadTest, SimulatedJobsComeWithoutATaskMap)
{
  WriteTrace(TraceRecord("s1", T0 - 50) + TraceRecord("s2", T0 - 40));
  for (const char *Name : {"s1", "s2"}) {
    SCOPED_TRACE(Name);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KSimJobSubmit(-1, &J, nullptr));
    ASSERT_NE(nullptr, J);
    EXPECT_STREQ(Name, J->Name);
    EXPECT_EQ(nullptr, J->TaskMap);
    EXPECT_EQ(0, J->TaskMapSize);
    EXPECT_EQ(kjsIdle, J->State);
  }
}

// The profile reader writes the traced hosts into the trace's task map, so there the job
// takes that map whole: every slot and the end slot read as no task, each job has a map of
// its own, and the map outlives the trace record it came from.
TEST_F(KSimWorkloadTest, ProfiledJobsHoldTheTraceTaskMapOfTheirOwn)
{
  KSched.Mode = ksmProfile;
  WriteTrace(TraceRecord("j1", T0 - 50) + TraceRecord("j2", T0 - 40));
  kjob_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KSimJobSubmit(-1, &A, nullptr));
  ASSERT_EQ(SUCCESS, KSimJobSubmit(-1, &B, nullptr));
  for (kjob_t *J : {A, B}) {
    ASSERT_NE(nullptr, J);
    SCOPED_TRACE(J->Name);
    ASSERT_NE(nullptr, J->TaskMap);
    ASSERT_EQ(4096, J->TaskMapSize);
    int NotFree = 0;
    for (int I = 0; I <= J->TaskMapSize; I++)
      NotFree += (J->TaskMap[I] != -1);
    EXPECT_EQ(0, NotFree);
  }
  EXPECT_NE(A->TaskMap, B->TaskMap);
  // The trace cache is emptied: the jobs' maps stay theirs.
  KSimReset();
  A->TaskMap[0] = 7;
  A->TaskMap[1] = -1;
  EXPECT_EQ(-1, B->TaskMap[0]);
  EXPECT_EQ(7, A->TaskMap[0]);
}

TEST_F(KSimWorkloadTest, ConstantDepthCountsIdleJobsAfreshEachPoll)
{
  std::string Text;
  for (int I = 1; I <= 6; I++)
    Text += TraceRecord("j" + std::to_string(I), T0 + I * 1000);
  WriteTrace(Text);
  KSim.JobSubmissionPolicy = ksjsConstantJob;
  KSim.InitialQueueDepth = 2;

  KSimGetWorkload();
  EXPECT_EQ(2U, LiveNames().size());
  KSched.Iteration = 1;
  KSimGetWorkload();
  EXPECT_EQ(2U, LiveNames().size()) << "the same idle jobs are not counted twice";

  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("j1", &J, kjsmBasic));
  J->State = kjsRunning;
  KSched.Iteration = 2;
  KSimGetWorkload();
  EXPECT_EQ((std::set<std::string>{"j1", "j2", "j3"}), LiveNames());
}

TEST_F(KSimWorkloadTest, ConstantProcessorSecondsDepthSubmitsNothing)
{
  WriteTrace(TraceRecord("j1", T0));
  KSim.JobSubmissionPolicy = ksjsConstantPS;
  for (int Poll = 0; Poll < 2; Poll++) {
    KTestLog Log;
    Log.Start(2);
    KSched.Iteration = Poll;
    KSimGetWorkload();
    const std::string Text = Log.Text();
    EXPECT_NE(std::string::npos, Text.find("unexpected job submission policy (3)")) << Text;
  }
  EXPECT_TRUE(LiveNames().empty());
}

// The server reaches the simulator through the registered table, and only those calls are
// timed: a direct call adds nothing, each registered one adds its CPU time. A post-start
// with nothing to do under the settings is not timed either.
TEST_F(KSimWorkloadTest, RegisteredCallsAddUpTheSimulatorCPU)
{
  WriteTrace(TraceRecord("j1", T0 - 50) + TraceRecord("j2", T0 - 40));
  double Before = KSimCPUSeconds();
  KSimGetWorkload();
  EXPECT_EQ(Before, KSimCPUSeconds()) << "a direct call is not timed";
  EXPECT_EQ(2U, LiveNames().size());

  // The cache is used up: this poll reads the trace again (and finds nothing new).
  KSched.Iteration = 1;
  Before = KSimCPUSeconds();
  ASSERT_EQ(SUCCESS, KSimDirGetWorkload());
  EXPECT_GT(KSimCPUSeconds(), Before) << "the workload poll";

  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("j1", &J, kjsmBasic));
  Before = KSimCPUSeconds();
  ASSERT_EQ(SUCCESS, KSimDirWorkloadUpdate(&KRM[0]));
  EXPECT_GT(KSimCPUSeconds(), Before) << "the completion pass";
  struct Row {
    const char *Name;
    bool NodeUtl;
    bool Timed;
  };
  const Row Rows[] = {
      {"the post-start of node load", true, true},
      {"a post-start with nothing to do", false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&KSim.Flags);
    if (R.NodeUtl)
      bmset(&KSim.Flags, ksimfUpdateNodeUtl);
    Before = KSimCPUSeconds();
    ASSERT_EQ(SUCCESS, KSimDirJobPostStart(J));
    if (R.Timed)
      EXPECT_GT(KSimCPUSeconds(), Before);
    else
      EXPECT_EQ(Before, KSimCPUSeconds());
  }
  bmclear(&KSim.Flags);
}

// -- completion and node load

class KSimJobTest : public KSimWorkloadTest {
 protected:
  kjob_t *Running(const char *Name, knode_t *N, int TC, int ProcsPerTask, long Start, unsigned long Est)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    if (J->Req[0] == nullptr) {
      kreq_t *RQ = nullptr;
      KReqCreate(J, &RQ);
    }
    J->Req[0]->DRes.Procs = ProcsPerTask;
    J->State = kjsRunning;
    J->StartTime = static_cast<unsigned long>(Start);
    J->EstWCTime = Est;
    J->SpecWCLimit[0] = 7200;
    J->WCLimit = 7200;
    if (N != nullptr)
      KNLAdd(&J->NodeList, N, TC);
    return J;
  }
};

TEST_F(KSimJobTest, JobsCompleteWhenTheirRunTimeIsOver)
{
  struct Row {
    const char *Name;
    long Clock;
    bool LocalQueue;
    KJobStateEnum Want;
    unsigned long WantEnd;
  };
  const Row Rows[] = {
      {"before the end", T0 + 599, false, kjsRunning, 0},
      {"at the end", T0 + 600, false, kjsCompleted, T0 + 600},
      {"long after", T0 + 5000, false, kjsCompleted, T0 + 600},
      {"local queue runs its limit", T0 + 5000, true, kjsRunning, 0},
      {"local queue at its limit", T0 + 7200, true, kjsCompleted, T0 + 7200},
  };
  krm_t *Local = &KRM[1];
  KUStrCpy(Local->Name, "internal", sizeof(Local->Name));
  Local->Type = krmtS3;
  bmset(&Local->IFlags, krmifLocalQueue);
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Name = "r" + std::to_string(I++);
    kjob_t *J = Running(Name.c_str(), nullptr, 1, 1, T0, 600);
    J->SubmitRM = R.LocalQueue ? Local : nullptr;
    KSched.Time = R.Clock;
    ASSERT_EQ(SUCCESS, KSimJobUpdate(J, &KRM[0]));
    EXPECT_EQ(R.Want, J->State);
    EXPECT_EQ(R.WantEnd, J->CompletionTime);
    if (R.Want == kjsCompleted) {
      EXPECT_EQ(kjsCompleted, J->EState);
      EXPECT_EQ(static_cast<long>(R.WantEnd) - T0, J->AWallTime);
    }
    EXPECT_EQ(R.Clock, J->MTime);
  }
  EXPECT_EQ(FAILURE, KSimJobUpdate(nullptr, &KRM[0]));
  EXPECT_EQ(FAILURE, KSimJobTerminate(nullptr, kjsCompleted, 0, 0));
}

// Each simulated poll is the manager's report of every queued job: a job the last iteration
// found eligible gains the iteration's length of queue time in simulated seconds, one it did
// not find eligible (held, blocked) gains none, and neither does a running job; the
// eligibility is the scheduler's to give again each iteration.
TEST_F(KSimJobTest, QueuedJobsAccrueQueueTimeInSimulatedTime)
{
  KUStrCpy(KRM[0].Name, "sim", sizeof(KRM[0].Name));
  KRM[0].Type = krmtNative;
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Eligible;
    long Want; // queue time after three polls of 60 s
  };
  const Row Rows[] = {
      {"eligible idle job", kjsIdle, true, 180},
      {"idle job the scheduler left out", kjsIdle, false, 0},
      {"running job", kjsRunning, true, 0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = T0;
    const std::string Name = "q" + std::to_string(I++);
    kjob_t *J = Running(Name.c_str(), nullptr, 1, 1, T0, 100000);
    J->State = J->EState = R.State;
    J->SubmitTime = J->SystemQueueTime = static_cast<unsigned long>(T0);
    J->EffQueueDuration = 0;
    for (int Poll = 1; Poll <= 3; Poll++) {
      // The clock update of a simulated iteration: one poll interval, in hundredths.
      KSched.Time = T0 + Poll * 60;
      KSched.Interval = 6000;
      KSched.Iteration = Poll;
      if (R.Eligible)
        bmset(&J->IFlags, kjifUIQ);
      ASSERT_EQ(SUCCESS, KSimJobUpdate(J, &KRM[0]));
      EXPECT_FALSE(bmisset(&J->IFlags, kjifUIQ)) << "the scheduler marks eligibility anew each pass";
    }
    EXPECT_EQ(R.Want, J->EffQueueDuration);
    EXPECT_EQ(R.State, J->State);
  }
}

// The node poll clears what the nodes have dedicated; the simulated report of a running job
// books its tasks on its nodes again (what the dedicated processor-hours and the node states
// are made of), files it among the active jobs and moves its wall time with the simulated
// clock. A job the update completes books nothing.
TEST_F(KSimJobTest, RunningJobsBookTheirProcessorsAgainAtEachPoll)
{
  KUStrCpy(KRM[0].Name, "sim", sizeof(KRM[0].Name));
  KRM[0].Type = krmtNative;
  struct Row {
    const char *Name;
    int TC, PPT;
    long Clock;
    int WantDed;
    long WantWall;
  };
  const Row Rows[] = {
      {"2 tasks of 3 processors", 2, 3, T0 + 120, 6, 120},
      {"1 task of 1 processor later", 1, 1, T0 + 540, 1, 540},
      {"completed by the update", 2, 3, T0 + 600, 0, 600},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = nullptr;
    const std::string NName = "d" + std::to_string(I), JName = "b" + std::to_string(I);
    I++;
    ASSERT_EQ(SUCCESS, KNodeAdd(NName.c_str(), &N));
    N->CRes.Procs = 8;
    N->ARes.Procs = 8;
    N->State = knsBusy;
    kjob_t *J = Running(JName.c_str(), N, R.TC, R.PPT, T0, 600);
    J->Req[0]->NodeList = J->NodeList;
    J->Req[0]->TaskCount = R.TC;
    J->Alloc.TC = J->Request.TC = R.TC;
    J->SubmitTime = static_cast<unsigned long>(T0 - 10);
    KCResClear(&N->DRes);
    N->TaskCount = 0;
    KAQReset();
    KSched.Time = R.Clock;
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KSimJobUpdate(J, &KRM[0]));
    EXPECT_EQ(R.WantDed, N->DRes.Procs);
    EXPECT_EQ(R.WantWall, J->AWallTime);
    EXPECT_EQ(R.WantDed > 0 ? 1 : 0, KAQ.NumItems) << "a running job is active for the iteration";
  }
}

// A running job pays its usage at each poll it is still running at; the simulated clock may
// step past some of those polls, the one just before the end among them. Whichever polls came,
// the end leaves the same usage: the records and the fairshare window hold the job's
// processors times the seconds up to the last poll it ran at, its own totals the whole run
// up to the poll that met its end (the completion charges the job alone for that stretch).
TEST_F(KSimJobTest, UsageAtTheEndIsTheWholeRunWhicheverPollsCame)
{
  KUStrCpy(KRM[0].Name, "sim", sizeof(KRM[0].Name));
  KRM[0].Type = krmtNative;
  KSched.MaxRMPollInterval = 60;
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ksimtest-usage", &U));
  struct Row {
    const char *Name;
    unsigned long Run;
    std::vector<long> Polls; // seconds after the start, the last one ends the job
    double WantRecords;      // processor-seconds: 2 processors up to the last poll before the end
    double WantJob;          // processor-seconds: 2 processors up to the ending poll
  };
  const Row Rows[] = {
      {"every poll", 600, {60, 120, 180, 240, 300, 360, 420, 480, 540, 600}, 2 * 540.0, 2 * 600.0},
      {"the poll before the end skipped", 600, {60, 120, 180, 240, 300, 360, 420, 480, 600}, 2 * 540.0, 2 * 600.0},
      {"only the first poll and the end", 600, {60, 600}, 2 * 540.0, 2 * 600.0},
      {"no poll before the end", 600, {600}, 2 * 540.0, 2 * 600.0},
      {"an end between polls, every poll", 570, {60, 120, 180, 240, 300, 360, 420, 480, 540, 600}, 2 * 540.0,
       2 * 600.0},
      {"an end between polls, its last poll skipped", 570, {180, 600}, 2 * 540.0, 2 * 600.0},
      {"an end met late by the poll after", 570, {60, 660}, 2 * 540.0, 2 * 660.0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    KPar[0].FSScalingFactor = 1.0; // a configured partition's default
    U->Stat.Clear();
    U->F.FSUsage[0] = 0;
    knode_t *N = nullptr;
    const std::string NName = "u" + std::to_string(I), JName = "w" + std::to_string(I);
    I++;
    ASSERT_EQ(SUCCESS, KNodeAdd(NName.c_str(), &N));
    N->CRes.Procs = N->ARes.Procs = 8;
    KSched.Time = T0;
    kjob_t *J = Running(JName.c_str(), N, 2, 1, T0, R.Run);
    J->Credential.U = U;
    J->Req[0]->NodeList = J->NodeList;
    J->Req[0]->TaskCount = 2;
    J->TotalProcCount = 2;
    J->Alloc.TC = J->Request.TC = 2;
    J->SubmitTime = J->SystemQueueTime = static_cast<unsigned long>(T0 - 10);
    J->CTime = T0 - 10;
    long Last = T0;
    for (long P : R.Polls) {
      // The clock update of a simulated iteration: the step it took, in hundredths.
      KSched.Time = T0 + P;
      KSched.Interval = static_cast<int>((KSched.Time - Last) * 100);
      KSched.Iteration++;
      Last = KSched.Time;
      KAQReset();
      ASSERT_EQ(SUCCESS, KSimJobUpdate(J, &KRM[0]));
    }
    ASSERT_EQ(kjsCompleted, J->State);
    ASSERT_EQ(SUCCESS, KStatUpdateCompletedJobUsage(J, ksmSim, nullptr));
    EXPECT_DOUBLE_EQ(R.WantRecords, KPar[0].S.PSDedicated);
    EXPECT_DOUBLE_EQ(R.WantRecords, U->Stat.PSDedicated);
    EXPECT_DOUBLE_EQ(R.WantRecords, U->F.FSUsage[0]);
    EXPECT_DOUBLE_EQ(R.WantJob, J->PSDedicated);
  }
}

// The simulated poll, like a real manager's report, leaves a waiting job's no-violation mark
// to the accrual check that writes it (an unchanged job then keeps its cached copies) and
// clears it for any job that is not waiting; the eligibility mark goes for all.
TEST_F(KSimJobTest, PollKeepsAWaitingJobsNoViolationMark)
{
  KUStrCpy(KRM[0].Name, "sim", sizeof(KRM[0].Name));
  KRM[0].Type = krmtNative;
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Kept;
  };
  const Row Rows[] = {
      {"idle", kjsIdle, true},           {"held", kjsHold, true},
      {"deferred", kjsDeferred, true},   {"suspended", kjsSuspended, false},
      {"blocked", kjsBlocked, false},    {"running", kjsRunning, false},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = T0 + 60;
    const std::string Name = "v" + std::to_string(I++);
    kjob_t *J = Running(Name.c_str(), nullptr, 1, 1, T0, 100000);
    J->State = J->EState = R.State;
    bmset(&J->IFlags, kjifNoViolation);
    bmset(&J->IFlags, kjifUIQ);
    ASSERT_EQ(SUCCESS, KSimJobUpdate(J, &KRM[0]));
    EXPECT_EQ(R.Kept, bmisset(&J->IFlags, kjifNoViolation) == TRUE);
    EXPECT_FALSE(bmisset(&J->IFlags, kjifUIQ));
  }
}

TEST_F(KSimJobTest, WorkloadUpdateCompletesEveryDueJob)
{
  kjob_t *A = Running("a", nullptr, 1, 1, T0, 100);
  kjob_t *B = Running("b", nullptr, 1, 1, T0, 900);
  kjob_t *C = Running("c", nullptr, 1, 1, T0, 100);
  C->State = kjsIdle;
  KSched.Time = T0 + 500;
  ASSERT_EQ(SUCCESS, KSimWorkloadUpdate(&KRM[0]));
  EXPECT_EQ(kjsCompleted, A->State);
  EXPECT_EQ(kjsRunning, B->State);
  EXPECT_EQ(kjsIdle, C->State) << "only starting and running jobs complete";
}

TEST_F(KSimJobTest, NodeLoadFollowsTheJobsWithUpdateNodeUtl)
{
  struct Row {
    const char *Name;
    int TC, PPT;
    bool Flag;
    double Want;
  };
  const Row Rows[] = {
      {"4 tasks of 2 on 6 processors", 4, 2, true, 6.0},
      {"1 task of 2", 1, 2, true, 2.0},
      {"whole node tasks", 1, -1, true, 6.0},
      {"without the flag", 4, 2, false, 0.0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&KSim.Flags);
    if (R.Flag)
      bmset(&KSim.Flags, ksimfUpdateNodeUtl);
    knode_t *N = nullptr;
    const std::string NName = "n" + std::to_string(I), JName = "l" + std::to_string(I);
    I++;
    ASSERT_EQ(SUCCESS, KNodeAdd(NName.c_str(), &N));
    N->CRes.Procs = 6;
    N->Load = 0.0;
    kjob_t *J = Running(JName.c_str(), N, R.TC, R.PPT, T0, 100);
    ASSERT_EQ(SUCCESS, KSimJobPostStart(J));
    EXPECT_DOUBLE_EQ(R.Want, N->Load);
    ASSERT_EQ(SUCCESS, KSimJobTerminate(J, kjsCompleted, T0 + 100, 0));
    EXPECT_DOUBLE_EQ(0.0, N->Load) << "completion takes the load off again";

    N->JMap[JName] = R.TC;
    N->JMap["not-a-job"] = 3;
    ASSERT_EQ(SUCCESS, KSimNodeUpdate(N));
    EXPECT_DOUBLE_EQ(R.Want, N->Load) << "the node update adds the jobs of its job map";
  }
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n0", &N));
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("l0", &J, kjsmBasic));
  EXPECT_EQ(FAILURE, KSimNodeDeallocate(N, 0, J));
  EXPECT_EQ(FAILURE, KSimNodeDeallocate(nullptr, 1, J));
  EXPECT_EQ(FAILURE, KSimNodeUpdate(nullptr));
}

// Whether a post-start has work under the settings is told apart from its effect: where it
// says none, the post-start leaves the job's run time and its node's load as they were; where
// it says some, these settings change one of them.
TEST_F(KSimJobTest, PostStartSaysWhenItActs)
{
  struct Row {
    const char *Name;
    bool NodeUtl;
    kbool_t Scale;
    int RefSpeed;
    bool Acts;
  };
  const Row Rows[] = {
      {"neither", false, FALSE, 100, false},
      {"node load", true, FALSE, 100, true},
      {"run time scaling", false, TRUE, 100, true},
      {"scaling without a reference speed", false, TRUE, 0, false},
      {"both", true, TRUE, 100, true},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&KSim.Flags);
    if (R.NodeUtl)
      bmset(&KSim.Flags, ksimfUpdateNodeUtl);
    KSim.ScaleJobRunTime = R.Scale;
    KSched.ReferenceProcSpeed = R.RefSpeed;
    knode_t *N = nullptr;
    const std::string NName = "a" + std::to_string(I), JName = "p" + std::to_string(I);
    I++;
    ASSERT_EQ(SUCCESS, KNodeAdd(NName.c_str(), &N));
    N->CRes.Procs = 4;
    N->ProcSpeed = 200;
    N->Load = 0.0;
    kjob_t *J = Running(JName.c_str(), N, 2, 1, T0, 1000);
    EXPECT_EQ(R.Acts, KSimJobPostStartActs());
    ASSERT_EQ(SUCCESS, KSimJobPostStart(J));
    const bool Changed = J->EstWCTime != 1000UL || N->Load != 0.0;
    EXPECT_EQ(R.Acts, Changed);
  }
  bmclear(&KSim.Flags);
  KSim.ScaleJobRunTime = FALSE;
  KSched.ReferenceProcSpeed = 0;
}

TEST_F(KSimJobTest, StartScalesTheRunTimeByProcessorSpeed)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("fast", &N));
  N->ProcSpeed = 200;
  KSched.ReferenceProcSpeed = 100;
  kjob_t *J = Running("s1", N, 1, 1, T0, 1000);
  KSim.ScaleJobRunTime = FALSE;
  KSimJobPostStart(J);
  EXPECT_EQ(1000UL, J->EstWCTime);
  KSim.ScaleJobRunTime = TRUE;
  KSimJobPostStart(J);
  EXPECT_EQ(500UL, J->EstWCTime) << "twice the reference speed halves the run time";
}

} // namespace

namespace {

// A job's queue time counts from its simulated submission: a job of the initial queue,
// submitted before its traced time, starts at none (not owing the difference), and a job
// submitted at the first poll after its traced time has queued since then.
TEST_F(KSimWorkloadTest, QueueTimeCountsFromTheSimulatedSubmission)
{
  WriteTrace(TraceRecord("e1", T0 + 500) + TraceRecord("e2", T0 + 900) + TraceRecord("e3", T0 + 1000));
  KSim.JobSubmissionPolicy = ksjsTraceSubmit;
  KSim.InitialQueueDepth = 1;
  KSched.Iteration = 0;
  ASSERT_EQ(SUCCESS, KSimGetWorkload());
  KSched.Iteration = 1;
  KSched.Time = T0 + 1030;
  KSimGetWorkload();
  struct Row {
    const char *Name;
    long Want;
  };
  const Row Rows[] = {{"e1", 0}, {"e2", 130}, {"e3", 30}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(R.Name, &J, kjsmBasic));
    EXPECT_EQ(R.Want, J->EffQueueDuration);
  }
}

TEST_F(KSimWorkloadTest, TracesEnterThroughTheFirstManager)
{
  krm_t *R = &KRM[0];
  KUStrCpy(R->Name, "sim", sizeof(R->Name));
  R->Type = krmtNative;
  bmset(&R->RTypes, krmrtCompute);
  std::string Text;
  for (int I = 1; I <= 4; I++)
    Text += TraceRecord("sim." + std::to_string(I), T0 + (I - 1) * 100);
  WriteTrace(Text);
  KSim.JobSubmissionPolicy = ksjsTraceSubmit;
  KSim.InitialQueueDepth = 2;
  KSched.Iteration = 0;
  KSimGetWorkload();
  EXPECT_EQ((std::set<std::string>{"sim.1", "sim.2"}), LiveNames());
  KSched.Iteration = 1;
  KSched.Time = T0 + 1000;
  KSimGetWorkload();
  EXPECT_EQ((std::set<std::string>{"sim.1", "sim.2", "sim.3", "sim.4"}), LiveNames());
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("sim.3", &J, kjsmBasic));
  EXPECT_EQ(R, J->SubmitRM);
}

} // namespace

namespace {

TEST_F(KSimJobTest, HeldSimulatedJobsArePurged)
{
  KSched.MaxRMPollInterval = 60;
  struct Row {
    const char *Name;
    unsigned char Purge;
    long Duration;
    bool Purged;
  };
  const Row Rows[] = {
      {"a defer hold", TRUE, 3600, true},
      {"a hold of one poll", TRUE, 60, false},
      {"purging off", FALSE, 3600, false},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSim.PurgeBlockedJobs = R.Purge;
    const int Before = KSim.RejReason[karHold];
    const std::string Name = "h" + std::to_string(I++);
    kjob_t *J = Running(Name.c_str(), nullptr, 1, 1, T0, 100);
    J->State = kjsIdle;
    KJobSetHold(J, khDefer, R.Duration, khrNoResources, nullptr);
    EXPECT_EQ(R.Purged, J->State == kjsCompleted);
    EXPECT_EQ(Before + (R.Purged ? 1 : 0), KSim.RejReason[karHold]);
  }
}

} // namespace

// The next moment the simulated workload changes by itself, which the main loop's clock may
// jump to: each row is one live job (or none) with the trace used up, or a traced submission
// still to come; the poll interval is 60 s.
TEST_F(KSimJobTest, NextEventIsTheEarliestThingDue)
{
  enum Kind { kNone, kRunning, kIdle, kHeld, kEnded };
  struct Row {
    const char *Name;
    Kind Job;
    long Now;
    unsigned long SMin; // earliest start of a queued job; 0 = none
    long TraceSubmit;   // traced submission still to come; 0 = the trace is used up
    long Want;
  };
  // A running job started at T0 runs 600 s under a limit of 7200 s.
  const Row Rows[] = {
      // The poll before the end is not due: the end charges what it would have.
      {"running: its end, not the poll before it", kRunning, T0 + 100, 0, 0, T0 + 600},
      {"running: past that poll, its end", kRunning, T0 + 550, 0, 0, T0 + 600},
      {"running: a submission comes first", kRunning, T0 + 100, 0, T0 + 300, T0 + 300},
      {"running: its end comes before the submission", kRunning, T0 + 100, 0, T0 + 3000, T0 + 600},
      {"queued: its earliest start", kIdle, T0, T0 + 900, 0, T0 + 900},
      {"queued: an earliest start already past", kIdle, T0 + 1000, T0 + 900, T0 + 4000, T0 + 4000},
      {"queued without anything due", kIdle, T0, 0, 0, KSIM_NO_END},
      {"held: may be released at any poll", kHeld, T0, 0, T0 + 4000, T0},
      {"ended, waiting to leave the table", kEnded, T0, 0, T0 + 4000, T0},
      {"no job and no trace left: the run ends", kNone, T0, 0, 0, T0},
      {"no job, a submission to come", kNone, T0, 0, T0 + 4000, T0 + 4000},
  };
  // Each row starts from an empty job table and trace cache, with the settings of SetUp.
  auto Clear = [] {
    KSimWorkloadRemoveJobs();
    KSimReset();
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Clear();
    KSched.MaxRMPollInterval = 60;
    KSim.JobSubmissionPolicy = ksjsTraceSubmit;
    KSim.AutoStop = TRUE;
    if (R.TraceSubmit > 0) {
      ASSERT_EQ(SUCCESS, KSimLoadWorkloadCache(nullptr, nullptr, TraceRecord("t" + std::to_string(I), R.TraceSubmit).c_str(),
                                               &KSim.JTCount, nullptr));
      KSim.JTIndex = 0;
      KSim.AutoStop = FALSE;
    }
    const std::string Name = "n" + std::to_string(I++);
    if (R.Job != kNone) {
      kjob_t *J = Running(Name.c_str(), nullptr, 1, 1, T0, 600);
      if (R.Job != kRunning) {
        J->State = (R.Job == kEnded) ? kjsCompleted : kjsIdle;
        J->StartTime = 0;
        J->SMinTime = R.SMin;
      }
      if (R.Job == kHeld)
        bmset(&J->Hold, khUser);
    }
    EXPECT_EQ(R.Want, KSimNextEventTime(R.Now));
  }
  // Another submission policy submits by the queue's depth, which any poll may change.
  Clear();
  KSim.JobSubmissionPolicy = ksjsConstantJob;
  EXPECT_EQ(T0, KSimNextEventTime(T0));
}
