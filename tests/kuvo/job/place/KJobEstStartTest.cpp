#include "KJobEstStart.h"

#include <cstring>
#include <string>
#include <vector>

#include "../../req/KReqTestModel.h"
#include "KSchedStats.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo/job/KJobOpsRecorder.h"
#include "KXML.h"
#include "kuvo-global.h"

// A small machine (two 4-processor nodes of partition 1), an empty job matrix, no active or
// queued jobs, and 8 processors counted.
class KJobEstStartTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KJobOpsRecReset();
    ResetStats();
    KAQReset();
      KUIQ = nullptr;
    Node("n1", 4, 1000);
    Node("n2", 4, 1000);
    KSched.TotalSystemProcs = 8;
    for (int P = 0; P < KMAX_PAR; P++) // every job may use every partition
      bmset(&KPar[0].F.PAL, P);
  }
  void TearDown() override
  {
    KXMLDestroyE(&E);
    KUIQ = nullptr;
    KAQReset();
    ResetStats();
    KJobOpsRecReset();
    KReqTest::TearDown();
  }
  static void ResetStats()
  {
    for (auto &Row : KStat.Grid)
      for (kust_t &C : Row)
        C = kust_t{};
    KStat.P = kprofcfg_t{};
    KPar[0].S = kust_t{};
  }
  // Steps in order, then the end marker.
  static void Steps(long *Dst, std::initializer_list<long> Values)
  {
    int I = 0;
    for (long V : Values)
      Dst[I++] = V;
    Dst[I] = 999999999;
  }
  // Estimate of JSpec in one mode without a partition; -1 on FAILURE.
  long Estimate(const char *JSpec, bool Historical)
  {
    unsigned long Start = 0;
    EMsg[0] = '\0';
    if (KJobGetEstStartTime(JSpec, nullptr, &Start, nullptr, Historical ? TRUE : FALSE, nullptr,
                            nullptr, EMsg, sizeof(EMsg)) == FAILURE)
      return -1;
    return static_cast<long>(Start);
  }
  // A live job of Procs processors (one task each) with per-partition priority Prio,
  // requested wall time Wall (both limit entries) and owner U (may be null).
  kjob_t *Queued(const char *Name, int Procs, long Prio, long Wall, kgcred_t *U = nullptr)
  {
    kjob_t *J = Job(Name, 1, Procs);
    J->TotalProcCount = Procs;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = Wall;
    for (int P = 0; P <= KMAX_PAR; P++)
      EXPECT_TRUE(J->PStartPriority.Set(P, Prio));
    J->Credential.U = U;
    return J;
  }
  // A running job in KAQ: Procs processors, started Ago seconds before now with limit Limit.
  kjob_t *Active(const char *Name, int Procs, long Ago, long Limit, kgcred_t *U = nullptr)
  {
    kjob_t *J = Job(Name, 1, Procs);
    J->State = kjsRunning;
    J->TotalProcCount = Procs;
    J->StartTime = static_cast<unsigned long>(KTEST_NOW - Ago);
    J->WCLimit = Limit;
    J->Credential.U = U;
    KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
    return J;
  }
  void SetQueue(std::initializer_list<kjob_t *> Jobs)
  {
    Queue.assign(Jobs.begin(), Jobs.end());
    Queue.push_back(nullptr);
    KUIQ = Queue.data();
  }
  std::string Attr(const char *Name)
  {
    char V[KMAX_LINE] = "";
    if (KXMLGetAttr(E, Name, nullptr, V, sizeof(V)) == FAILURE)
      return "<none>";
    return V;
  }

  char EMsg[KMAX_LINE] = "";
  kxml_t *E = nullptr;
  std::vector<kjob_t *> Queue;
};

// -- historical mode

TEST_F(KJobEstStartTest, HistoricalUsesTheCellOfTheJobsSizeElseAllJobs)
{
  Steps(KStat.P.TimeStep, {600, 1200, 3600});
  Steps(KStat.P.ProcStep, {1, 4, 16});
  KStat.Grid[1][1].JC = 2;
  KStat.Grid[1][1].TotalQTS = 1000; // 500 s each
  KStat.Grid[0][0].JC = 1;
  KStat.Grid[0][0].TotalQTS = 30;
  KPar[0].S.JC = 4;
  KPar[0].S.TotalQTS = 4000; // 1000 s each
  struct Row {
    const char *Spec;
    long Wait;
  };
  const Row Rows[] = {
      {"4@1000", 500},   // inside the 1200 s row, on the 4-processor column
      {"4@1200", 500},   // a step equal to the wall time is its row
      {"2@601", 500},    // first step not below 2 processors is 4
      {"1@600", 30},     // the first cell
      {"5@1200", 1000},  // empty cell: the average of all jobs
      {"8@5000", 1000},  // beyond the last configured step: the marker's empty cell
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    EXPECT_EQ(KTEST_NOW + R.Wait, Estimate(R.Spec, true)) << EMsg;
  }
}

TEST_F(KJobEstStartTest, HistoricalWithoutAnyStatisticsIsNow)
{
  Steps(KStat.P.TimeStep, {600});
  Steps(KStat.P.ProcStep, {1});
  EXPECT_EQ(KTEST_NOW, Estimate("4@300", true));
}

TEST_F(KJobEstStartTest, HistoricalSearchStopsAtTheLastMatrixIndex)
{
  // No step and no end marker within the matrix is large enough: the last row and column.
  for (int I = 0; I < 128; I++)
    KStat.P.TimeStep[I] = KStat.P.ProcStep[I] = 1;
  KStat.Grid[KMAX_STAT_STEP - 1][KMAX_STAT_STEP - 1].JC = 1;
  KStat.Grid[KMAX_STAT_STEP - 1][KMAX_STAT_STEP - 1].TotalQTS = 77;
  EXPECT_EQ(KTEST_NOW + 77, Estimate("4@1000", true));
}

// -- priority mode

TEST_F(KJobEstStartTest, PriorityWithNothingAheadIsNow)
{
  EXPECT_EQ(KTEST_NOW, Estimate("4@600", false)) << "no active jobs and no queue";
  SetQueue({});
  EXPECT_EQ(KTEST_NOW, Estimate("4@600", false)) << "an empty queue";
  kjob_t *Low = Queued("low.2", 4, -1000000000L, 600);
  SetQueue({Low});
  EXPECT_EQ(KTEST_NOW, Estimate("4@600", false)) << "the only queued job is behind it";
}

TEST_F(KJobEstStartTest, PrioritySumsActiveRemainderAndQueuedJobsAhead)
{
  Active("run.1", 4, 100, 1100);  // 1000 s left on 4 processors: 4000
  Active("over.1", 2, 5000, 1000); // past its limit: nothing left, not a negative share
  kjob_t *High = Queued("high.1", 2, 1000000000L, 500); // 1000
  kjob_t *Gone = Queued("gone.1", 8, 1000000000L, 9999);
  Gone->Name[0] = '\1'; // destroyed entries are passed over
  kjob_t *Low = Queued("low.1", 4, -1000000000L, 600); // behind: the walk stops here
  kjob_t *After = Queued("high.2", 8, 1000000000L, 600);
  SetQueue({High, Gone, Low, After});
  // (4000 + 1000) / 8 processors
  EXPECT_EQ(KTEST_NOW + 625, Estimate("4@600", false));
  Gone->Name[0] = 'g';
}

TEST_F(KJobEstStartTest, PriorityScalesEachJobByItsOwnersAccuracy)
{
  kgcred_t *Careful = User("careful");
  Careful->Stat.JobAcc = 1.0; // two jobs that used half their limit on average
  Careful->Stat.JC = 2;
  kgcred_t *Fresh = User("fresh"); // no history: counts in full
  Active("run.1", 4, 0, 1600, Careful); // 6400 * 0.5
  kjob_t *Q = Queued("q.1", 2, 1000000000L, 800, Fresh); // 1600
  SetQueue({Q});
  EXPECT_EQ(KTEST_NOW + (3200 + 1600) / 8, Estimate("4@600", false));
}

TEST_F(KJobEstStartTest, PriorityStopsAtTheJobItself)
{
  kjob_t *Ahead = Queued("a.1", 4, 1000000000L, 400);  // 1600
  kjob_t *Self = Queued("self.1", 4, 1000000000L, 600);
  kjob_t *Behind = Queued("b.1", 4, 1000000000L, 800);
  SetQueue({Ahead, Self, Behind});
  EXPECT_EQ(KTEST_NOW + 200, Estimate("self.1", false));
}

TEST_F(KJobEstStartTest, SystemWithoutCountedProcessorsDividesByOne)
{
  KSched.TotalSystemProcs = 0;
  Active("run.1", 1, 0, 90);
  EXPECT_EQ(KTEST_NOW + 90, Estimate("1@60", false));
}

// -- jobs that already have a start

TEST_F(KJobEstStartTest, ActiveJobOrReservationGivesItsStartInBothModes)
{
  Steps(KStat.P.TimeStep, {600});
  Steps(KStat.P.ProcStep, {1});
  KPar[0].S.JC = 1;
  KPar[0].S.TotalQTS = 5000;
  Active("big.1", 8, 0, 100000); // a large backlog the estimate must not use
  for (KJobStateEnum S : {kjsRunning, kjsStarting}) {
    kjob_t *R = Queued((S == kjsRunning) ? "run.2" : "start.2", 1, 0, 600);
    R->State = S;
    R->StartTime = KTEST_NOW - 42;
    for (bool H : {true, false}) {
      SCOPED_TRACE(std::string(R->Name) + (H ? " historical" : " priority"));
      EXPECT_EQ(KTEST_NOW - 42, Estimate(R->Name, H));
    }
  }
  krsv_t Rsv{};
  KUStrCpy(Rsv.Name, "r.1", sizeof(Rsv.Name));
  Rsv.StartTime = KTEST_NOW + 3600;
  kjob_t *W = Queued("wait.1", 1, 0, 600);
  W->Rsv = &Rsv;
  for (bool H : {true, false}) {
    SCOPED_TRACE(H ? "reserved, historical" : "reserved, priority");
    EXPECT_EQ(KTEST_NOW + 3600, Estimate("wait.1", H));
  }
  W->Rsv = nullptr;
}

// -- the response element

TEST_F(KJobEstStartTest, OneElementCarriesBothEstimatesAndIsDescribedOnce)
{
  Active("run.1", 4, 0, 1000); // 4000 / 8
  Steps(KStat.P.TimeStep, {600});
  Steps(KStat.P.ProcStep, {8});
  KStat.Grid[0][0].JC = 1;
  KStat.Grid[0][0].TotalQTS = 60;
  unsigned long Start = 0;
  ASSERT_EQ(SUCCESS, KJobGetEstStartTime("3@600", &KPar[1], &Start, &E, FALSE, nullptr,
                                         nullptr, EMsg, sizeof(EMsg)))
      << EMsg;
  ASSERT_NE(nullptr, E);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 500), Start);
  EXPECT_STREQ("job", E->Name);
  EXPECT_EQ("3@600", Attr("JobID"));
  EXPECT_EQ(std::to_string(KTEST_NOW), Attr("now"));
  EXPECT_EQ("3", Attr("ReqProcs"));
  EXPECT_EQ("600", Attr("ReqAWDuration"));
  EXPECT_EQ("base", Attr("PAL"));
  EXPECT_EQ(std::to_string(KTEST_NOW + 500), Attr("PriorityEstStart"));
  const int Described = E->ACount;

  kxml_t *Same = E;
  KSched.Time = KTEST_NOW + 10; // a later call must not rewrite the description
  ASSERT_EQ(SUCCESS, KJobGetEstStartTime("3@600", &KPar[1], nullptr, &E, TRUE, nullptr, nullptr,
                                         EMsg, sizeof(EMsg)));
  EXPECT_EQ(Same, E);
  EXPECT_EQ(std::to_string(KTEST_NOW + 10 + 60), Attr("HistoricalEstStart"));
  EXPECT_EQ(std::to_string(KTEST_NOW + 500), Attr("PriorityEstStart"));
  EXPECT_EQ(std::to_string(KTEST_NOW), Attr("now"));
  EXPECT_EQ(Described + 1, E->ACount);
}

TEST_F(KJobEstStartTest, ElementPassedInGetsOnlyTheEstimate)
{
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "reply"));
  ASSERT_EQ(SUCCESS, KJobGetEstStartTime("2@60", nullptr, nullptr, &E, FALSE, nullptr, nullptr,
                                         EMsg, sizeof(EMsg)));
  EXPECT_STREQ("reply", E->Name);
  EXPECT_EQ(1, E->ACount);
  EXPECT_EQ(std::to_string(KTEST_NOW), Attr("PriorityEstStart"));
  EXPECT_EQ("<none>", Attr("JobID"));
}

// -- bad job specifications

TEST_F(KJobEstStartTest, BadSpecificationsFailWithTheReasonAndNoElement)
{
  kjob_t *Fat = Job("fat.1", 1, 2);
  Fat->Req[0]->ReqNR[krMem] = 5000;
  Fat->Req[0]->ReqNRC[krMem] = kcmpGE;
  struct Row {
    const char *Spec, *Want;
  };
  const Row Rows[] = {
      {"nosuch.1", "ERROR:    cannot locate job 'nosuch.1'\n"},
      {"ALL", "Currently there are no active jobs\n"},
      {"<job", "ERROR:    invalid XML specified '<job'"},
      // a job document without user is refused by the reader
      {"<Job/>", "ERROR:    invalid SSS job XML specified '<Job/>' - 'job has invalid user'"},
      {"fat.1", "node n1 does not satisfy fat.1:0 (Memory)"},
      // more tasks than the machine holds: no node is rejected as such
      {"64@600", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    unsigned long Start = 12345;
    strcpy(EMsg, "stale");
    EXPECT_EQ(FAILURE, KJobGetEstStartTime(R.Spec, nullptr, &Start, &E, TRUE, nullptr, nullptr,
                                           EMsg, sizeof(EMsg)));
    EXPECT_EQ(0, strncmp(R.Want, EMsg, strlen(R.Want))) << EMsg;
    if (R.Want[0] == '\0') {
      EXPECT_STRNE("stale", EMsg);
    }
    EXPECT_EQ(nullptr, E);
    EXPECT_EQ(12345UL, Start) << "nothing stored on failure";
  }
  EXPECT_EQ(FAILURE, KJobGetEstStartTime(nullptr, nullptr, nullptr, &E, TRUE, nullptr, nullptr,
                                         EMsg, sizeof(EMsg)));
}

TEST_F(KJobEstStartTest, ShortMessageBufferIsNotOverrun)
{
  kjob_t *Fat = Job("fat.1", 1, 2);
  Fat->Req[0]->ReqNR[krMem] = 5000;
  Fat->Req[0]->ReqNRC[krMem] = kcmpGE;
  for (const char *Spec : {"fat.1", "nosuch.1"}) {
    SCOPED_TRACE(Spec);
    char Buf[32];
    memset(Buf, '#', sizeof(Buf));
    EXPECT_EQ(FAILURE, KJobGetEstStartTime(Spec, nullptr, nullptr, nullptr, TRUE, nullptr,
                                           nullptr, Buf, 16));
    EXPECT_EQ(15u, strlen(Buf));
    EXPECT_EQ('#', Buf[16]) << "written past the given size";
  }
}

TEST_F(KJobEstStartTest, PriorityEstimateIsCompleteWithoutAResponseElement)
{
  Active("run.1", 4, 0, 800); // 3200 / 8
  unsigned long Bare = 0, WithElement = 0;
  ASSERT_EQ(SUCCESS, KJobGetEstStartTime("1@60", nullptr, &Bare, nullptr, FALSE, nullptr,
                                         nullptr, EMsg, sizeof(EMsg)));
  ASSERT_EQ(SUCCESS, KJobGetEstStartTime("1@60", nullptr, &WithElement, &E, FALSE, nullptr,
                                         nullptr, EMsg, sizeof(EMsg)));
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 400), Bare) << "not 0";
  EXPECT_EQ(WithElement, Bare);
}

TEST_F(KJobEstStartTest, PriorityComparesThePartitionsOwnPriorities)
{
  // Ahead in partition "base", behind everything in the global partition's slot.
  kjob_t *Q = Queued("q.1", 8, -1000000000L, 100); // 800 / 8
  ASSERT_TRUE(Q->PStartPriority.Set(1, 1000000000L));
  SetQueue({Q});
  struct Row {
    const char *Name;
    const kpar_t *P;
    long Wait;
  };
  const Row Rows[] = {{"partition base", &KPar[1], 100}, {"no partition", nullptr, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unsigned long Start = 0;
    ASSERT_EQ(SUCCESS, KJobGetEstStartTime("1@60", R.P, &Start, nullptr, FALSE, nullptr,
                                           nullptr, EMsg, sizeof(EMsg)))
        << EMsg;
    EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + R.Wait), Start);
  }
}
