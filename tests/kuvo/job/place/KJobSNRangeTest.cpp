#include "KJobSNRange.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KACL.h"
#include "KCred.h"
#include "KJobCheck.h"
#include "KJobNodeMeasure.h"
#include "KNodeIdle.h"
#include "KNodeTC.h"
#include "KRange.h"
#include "KReq.h"
#include "KReqCheck.h"
#include "KRsvDir.h"
#include "KRsvDirKnownTC.h"
#include "KRsvEvent.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

#define KSNRT_INF 2140000000L

// One 8-processor node of partition 1 in a shared-node system; job J (user bob) asks for
// 2 tasks of 1 processor for an hour; job O (user carol) holds reservations on the node.
// The wide reservation search keeps the availability ranges as start ranges, so a result
// shows the walk itself.
class KJobSNRangeTest : public KRsvTest {
 public:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSched.RsvSearchAlgo = 1; // "WIDE"
    KSched.DefaultNAccessPolicy = knacShared;
    N = Node("n1", 8);
    J = Job("j", 1, 2);
    O = Job("o", 1, 1);
    KUserAdd("bob", &Bob);
    KUserAdd("carol", &Carol);
    J->Credential.U = Bob;
    O->Credential.U = Carol;
    KACLSet(&J->Credential.CL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  }
  void TearDown() override
  {
    KACLFreeList(&J->Credential.CL);
    KRsvTest::TearDown();
  }

  // O's job reservation of TC tasks x Procs processors on N over [NOW + S, NOW + E).
  krsv_t *Hold(const char *Name, long S, long E, int TC, int Procs = 1)
  {
    krsv_t *R = Rsv(Name, krtJob, KTEST_NOW + S, KTEST_NOW + E, Procs);
    R->J = O;
    KREInsert(N, KTEST_NOW + S, KTEST_NOW + E, R, &R->DRes, TC);
    return R;
  }
  // A user reservation of TC tasks x Procs on N over [NOW + S, NOW + E) that admits user
  // Admit.
  krsv_t *UserRsv(const char *Name, long S, long E, int TC, int Procs, const char *Admit)
  {
    krsv_t *R = Rsv(Name, krtUser, KTEST_NOW + S, KTEST_NOW + E, Procs);
    std::string Line = std::string("USER==") + Admit;
    KACLLoadConfigLine(&R->ACL, Line.data(), kSet, nullptr, FALSE);
    KREInsert(N, KTEST_NOW + S, KTEST_NOW + E, R, &R->DRes, TC);
    return R;
  }

  // The list as "start-end:tasks" items (offsets from now, "inf" for no end).
  static std::string Ranges(const krange_t *A)
  {
    std::string Out;
    for (int I = 0; I < KMAX_RANGE && A[I].ETime != 0; I++) {
      if (!Out.empty())
        Out += " ";
      Out += std::to_string((long)A[I].STime - KTEST_NOW) + "-" +
             ((long)A[I].ETime >= KSNRT_INF ? std::string("inf")
                                            : std::to_string((long)A[I].ETime - KTEST_NOW)) +
             ":" + std::to_string(A[I].TC);
    }
    return Out;
  }

  struct Result {
    int RC;
    std::string Ranges;
    char Affinity;
    std::string BRsv;
  };
  Result Run(long Start = 0, long End = KSNRT_INF - KTEST_NOW, int TC = 2, int RCount = 0)
  {
    krange_t RRange[2]{};
    RRange[0].STime = (unsigned long)(KTEST_NOW + Start);
    RRange[0].ETime = (unsigned long)(KTEST_NOW + End);
    RRange[0].TC = TC;
    RRange[0].NC = 1;
    std::vector<krange_t> A(KMAX_RANGE);
    char Aff = 99;
    char BRsv[KMAX_NAME + 1] = "unset";
    KRsvTypeEnum Type = krtJob;
    int RC = KJobGetSNRange(J, J->Req[0], N, RRange, RCount, &Aff, &Type, A.data(), nullptr,
                            FALSE, BRsv);
    if (RC == SUCCESS) {
      EXPECT_EQ(krtNONE, Type);
    }
    return {RC, RC == SUCCESS ? Ranges(A.data()) : "", Aff, BRsv};
  }

  knode_t *N = nullptr;
  kjob_t *J = nullptr, *O = nullptr;
  kgcred_t *Bob = nullptr, *Carol = nullptr;
};

} // namespace

TEST_F(KJobSNRangeTest, WalksTheNodeEventsIntoRanges)
{
  struct Row {
    const char *Name;
    std::function<void(KJobSNRangeTest *)> Make;
    int RC;
    const char *Want; // ranges on SUCCESS
    char Affinity;
  };
  using T = KJobSNRangeTest;
  const Row Rows[] = {
      {"no reservations: the whole node from now on", [](T *) {}, SUCCESS, "0-inf:8", knmNONE},
      {"no reservations, busy node: the state delay moves the start",
       [](T *X) {
         X->N->State = knsBusy;
         X->N->EState = knsIdle;
         KPar[0].NodeBusyStateDelayTime = 300;
       },
       SUCCESS, "300-inf:8", knmNONE},
      {"no reservations, processors reported busy but not dedicated: one poll later",
       [](T *X) {
         X->N->ARes.Procs = 0;
         KSched.MaxRMPollInterval = 60;
       },
       SUCCESS, "60-inf:8", knmNONE},
      {"no reservations, processors dedicated to running jobs",
       [](T *X) {
         X->N->ARes.Procs = 0;
         X->N->DRes.Procs = 8;
         KSched.MaxRMPollInterval = 60;
       },
       FAILURE, "", knmUnavailable},
      {"another job's hold of 4 tasks lowers the count while it lasts",
       [](T *X) { X->Hold("o.1", 1000, 5000, 4); }, SUCCESS, "0-1000:8 1000-5000:4 5000-inf:8",
       knmNONE},
      {"two holds at once add up",
       [](T *X) {
         X->Hold("o.1", 4000, 9000, 2);
         X->Hold("o.2", 4000, 9000, 3);
       },
       SUCCESS, "0-4000:8 4000-9000:3 9000-inf:8", knmNONE},
      {"single-user node: another user's hold takes the whole node",
       [](T *X) {
         X->N->EffNAPolicy = knacSingleUser;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"single-user node: the range before the hold is shorter than the job and dropped",
       [](T *X) {
         X->N->EffNAPolicy = knacSingleUser;
         X->Hold("o.1", 1000, 8000, 1);
       },
       SUCCESS, "8000-inf:8", knmNONE},
      {"single-user node: the same user's hold only takes its tasks",
       [](T *X) {
         X->N->EffNAPolicy = knacSingleUser;
         X->O->Credential.U = X->Bob;
         X->Hold("o.1", 4000, 8000, 4);
       },
       SUCCESS, "0-4000:8 4000-8000:4 8000-inf:8", knmNONE},
      {"unique-user node: the same user's hold takes the whole node",
       [](T *X) {
         X->N->EffNAPolicy = knacUniqueUser;
         X->O->Credential.U = X->Bob;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"a user reservation that admits the job takes nothing from it and grants affinity",
       [](T *X) { X->UserRsv("u.1", 4000, 8000, 4, 1, "bob"); }, SUCCESS, "0-inf:8",
       knmPositiveAffinity},
      {"a whole-node user reservation that refuses the job blocks the node",
       [](T *X) { X->UserRsv("u.1", 4000, 8000, 1, -1, "carol"); }, SUCCESS,
       "0-4000:8 8000-inf:8", knmNONE},
      {"a range that follows a closed one is kept though shorter than the job",
       [](T *X) {
         X->Hold("o.1", 4000, 9000, 4);
         X->UserRsv("u.1", 5000, 9000, 1, -1, "carol");
       },
       SUCCESS, "0-4000:8 4000-5000:4 9000-inf:8", knmNONE},
      {"per-node job limit: another job's hold blocks the node",
       [](T *X) {
         X->N->AP.HLimit[kptMaxJob] = 1;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"per-node job limit of the default node",
       [](T *X) {
         KSched.DefaultN = new knode_t();
         KSched.DefaultN->AP.HLimit[kptMaxJob] = 1;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"per-user job limit: only the same user's jobs count",
       [](T *X) {
         X->N->NP = new knpolicy_t();
         X->N->NP->MaxJobPerUser = 1;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 4000-8000:7 8000-inf:8", knmNONE},
      {"per-user job limit reached by the user's other job",
       [](T *X) {
         X->N->NP = new knpolicy_t();
         X->N->NP->MaxJobPerUser = 1;
         X->O->Credential.U = X->Bob;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"single-task node: no task beyond the minimum, one job at a time",
       [](T *X) {
         X->N->EffNAPolicy = knacSingleTask;
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:2 8000-inf:2", knmNONE},
      {"exact tasks per node: every range gives exactly that many",
       [](T *X) {
         X->J->Req[0]->TasksPerNode = 4;
         bmset(&X->J->IFlags, kjifExactTPN);
         X->Hold("o.1", 4000, 8000, 5);
       },
       SUCCESS, "0-4000:4 8000-inf:4", knmNONE},
      {"tasks per node above a range's count drop that range",
       [](T *X) {
         X->J->Req[0]->TasksPerNode = 5;
         X->Hold("o.1", 4000, 8000, 4);
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"without a time depth the walk sees every hold",
       [](T *X) {
         X->UserRsv("u.1", 4000, 8000, 1, -1, "carol");
         X->UserRsv("u.2", 20000, 30000, 1, -1, "carol");
       },
       SUCCESS, "0-4000:8 8000-20000:8 30000-inf:8", knmNONE},
      {"the time depth ends the walk with the open range",
       [](T *X) {
         KSched.RsvTimeDepth = 10000;
         X->UserRsv("u.1", 4000, 8000, 1, -1, "carol");
         X->UserRsv("u.2", 20000, 30000, 1, -1, "carol");
       },
       SUCCESS, "0-4000:8 8000-inf:8", knmNONE},
      {"the hold of a job ignoring idle reservations is not counted against the job limit",
       [](T *X) {
         X->N->AP.HLimit[kptMaxJob] = 1;
         bmset(&X->J->IFlags, kjifIgnGhostRsv);
         bmset(&X->O->Flags, kjfIgnIdleJobRsv);
         X->Hold("o.1", 4000, 8000, 1);
       },
       SUCCESS, "0-4000:8 4000-8000:7 8000-inf:8", knmNONE},
      {"required reservation on a node without reservations",
       [](T *X) { KUStrDup(&X->J->ReqRID, "x"); }, FAILURE, "", knmUnavailable},
      {"drained node when down nodes never come back",
       [](T *X) {
         X->N->State = knsDrained;
         KPar[0].NodeDownStateDelayTime = -1;
       },
       FAILURE, "", 99},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    R.Make(this);
    const Result Got = Run();
    EXPECT_EQ(R.RC, Got.RC);
    EXPECT_EQ(R.Want, Got.Ranges);
    EXPECT_EQ((int)R.Affinity, (int)Got.Affinity);
  }
}

TEST_F(KJobSNRangeTest, NamesTheReservationThatBlockedTheNode)
{
  EXPECT_EQ("NONE", Run().BRsv);
  Hold("o.1", 4000, 8000, 1);
  EXPECT_EQ("o.1", Run().BRsv);
  N->AP.HLimit[kptMaxJob] = 3;
  EXPECT_EQ("o.1/policy", Run().BRsv);
}

TEST_F(KJobSNRangeTest, RefusesANodeTooSmallForTheRequiredTasks)
{
  // The minimum is taken out of the configured resources, clipped to them: the node must
  // still be judged unable to hold 10 single-processor tasks.
  Hold("o.1", 4000, 8000, 1);
  const Result Got = Run(0, KSNRT_INF - KTEST_NOW, 10);
  EXPECT_EQ(FAILURE, Got.RC);
  EXPECT_EQ(knmUnavailable, Got.Affinity);
}

TEST_F(KJobSNRangeTest, FailsWithTheRequiredReservationMissingAndLogsWhy)
{
  KUStrDup(&J->ReqRID, "x");
  CaptureLog();
  EXPECT_EQ(FAILURE, Run().RC);
  EXPECT_NE(std::string::npos, LogText().find("node n1 has no reservations for j:0 (reqrsv: x)"))
      << LogText();
}

TEST_F(KJobSNRangeTest, AnAdvanceReservationJobRunsOnlyInsideItsReservation)
{
  bmset(&J->Flags, kjfAdvRsv);
  KUStrDup(&J->ReqRID, "ar.1");
  UserRsv("ar.1", 0, 5000, 4, 1, "bob");
  const Result Got = Run();
  EXPECT_EQ(SUCCESS, Got.RC);
  // The reservation holds 4 processors: 4 tasks at most, and none after it ends.
  EXPECT_EQ("0-5000:4", Got.Ranges);

  // Without its reservation on the node it gets nothing.
  TearDown();
  SetUp();
  bmset(&J->Flags, kjfAdvRsv);
  KUStrDup(&J->ReqRID, "ar.1");
  UserRsv("other", 0, 5000, 4, 1, "bob");
  EXPECT_EQ(FAILURE, Run().RC);
}

TEST_F(KJobSNRangeTest, StopsAfterTheRequestedNumberOfRanges)
{
  UserRsv("u.1", 4000, 8000, 1, -1, "carol");
  UserRsv("u.2", 12000, 16000, 1, -1, "carol");
  EXPECT_EQ("0-4000:8 8000-12000:8 16000-inf:8", Run().Ranges);
  EXPECT_EQ("0-4000:8", Run(0, KSNRT_INF - KTEST_NOW, 2, 1).Ranges);
}

TEST_F(KJobSNRangeTest, StartsNoLaterThanTheRequestedStart)
{
  // A range opens at the requested start, not before; none opens while the node is blocked.
  J->SpecWCLimit[0] = 1000;
  UserRsv("u.1", 4000, 8000, 1, -1, "carol");
  EXPECT_EQ("2000-4000:8 8000-inf:8", Run(2000).Ranges);
  EXPECT_EQ("8000-inf:8", Run(5000).Ranges);
}

TEST_F(KJobSNRangeTest, FailsRatherThanOverflowTheRangeList)
{
  // Each whole-node block closes one range before it; gaps of 90 s fit a 10 s job.
  J->SpecWCLimit[0] = 10;
  const auto Blocks = [&](int Count) {
    for (int I = 0; I < Count; I++) {
      const std::string Name = "u." + std::to_string(I);
      UserRsv(Name.c_str(), 100L * I + 90, 100L * I + 100, 1, -1, "carol");
    }
  };
  Blocks(KMAX_RANGE - 2);
  std::vector<krange_t> A(KMAX_RANGE);
  krange_t RRange[2]{};
  RRange[0] = {(unsigned long)KTEST_NOW, (unsigned long)KSNRT_INF, 1, 1};
  EXPECT_EQ(SUCCESS, KJobGetSNRange(J, J->Req[0], N, RRange, 0, nullptr, nullptr, A.data(),
                                    nullptr, FALSE, nullptr));
  // KMAX_RANGE - 2 closed ranges and the open one after the last block fill the list.
  EXPECT_EQ((unsigned long)KSNRT_INF, A[KMAX_RANGE - 2].ETime);
  EXPECT_EQ(0UL, A[KMAX_RANGE - 1].ETime);

  TearDown();
  SetUp();
  J->SpecWCLimit[0] = 10;
  Blocks(KMAX_RANGE - 1);
  RRange[0] = {(unsigned long)KTEST_NOW, (unsigned long)KSNRT_INF, 1, 1};
  A.push_back(krange_t{7, 7, 7, 7}); // a guard entry right after the list
  EXPECT_EQ(FAILURE, KJobGetSNRange(J, J->Req[0], N, RRange, 0, nullptr, nullptr, A.data(),
                                    nullptr, FALSE, nullptr));
  EXPECT_EQ(7UL, A[KMAX_RANGE].STime);
}

TEST_F(KJobSNRangeTest, GetNRangeFindsTasksAndTheirWindow)
{
  struct Row {
    const char *Name;
    std::function<void(KJobSNRangeTest *)> Make;
    long Start;
    int RC, TC;
    long Duration;
  };
  using T = KJobSNRangeTest;
  const Row Rows[] = {
      {"free node: all tasks asked for, with no end", [](T *) {}, 0, SUCCESS, 8,
       KSNRT_INF - KTEST_NOW},
      {"tasks per node 4 where 6 fit: 4",
       [](T *X) {
         X->N->CRes.Procs = X->N->ARes.Procs = 6;
         X->J->Req[0]->TasksPerNode = 4;
       },
       0, SUCCESS, 4, KSNRT_INF - KTEST_NOW},
      {"a whole-node block ends the window", [](T *X) { X->UserRsv("u.1", 4000, 8000, 1, -1, "carol"); },
       0, SUCCESS, 8, 4000},
      {"a start inside the block finds nothing",
       [](T *X) { X->UserRsv("u.1", 4000, 8000, 1, -1, "carol"); }, 5000, FAILURE, 0, 0},
      {"a start after the block", [](T *X) { X->UserRsv("u.1", 4000, 8000, 1, -1, "carol"); },
       9000, SUCCESS, 8, KSNRT_INF - KTEST_NOW - 9000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    J->Req[0]->TaskCount = 8;
    R.Make(this);
    int TC = -1;
    long Duration = -1;
    char Aff = 99;
    EXPECT_EQ(R.RC, KJobGetNRange(J, J->Req[0], N, KTEST_NOW + R.Start, &TC, &Duration, &Aff,
                                  nullptr, FALSE, nullptr));
    EXPECT_EQ(R.TC, TC);
    EXPECT_EQ(R.Duration, Duration);
  }
  EXPECT_EQ(FAILURE, KJobGetNRange(nullptr, J->Req[0], N, KTEST_NOW, nullptr, nullptr, nullptr,
                                   nullptr, FALSE, nullptr));
}

TEST_F(KJobSNRangeTest, GivesTheSameRangesOnSeveralThreadsAtOnce)
{
  // Eight nodes with different holds, asked from four threads at once as the range search
  // does; each thread must see what a call on the main thread sees.
  std::vector<knode_t *> Nodes{N};
  for (int I = 1; I < 8; I++)
    Nodes.push_back(Node(("n" + std::to_string(I + 1)).c_str(), 8));
  for (int I = 0; I < 8; I++) {
    krsv_t *R = Rsv(("o.h" + std::to_string(I)).c_str(), krtJob, KTEST_NOW + 1000L * (I + 4),
                    KTEST_NOW + 1000L * (I + 9), 1);
    R->J = O;
    KREInsert(Nodes[I], (long)R->StartTime, (long)R->EndTime, R, &R->DRes, I);
  }
  krange_t RRange[2]{};
  RRange[0] = {(unsigned long)KTEST_NOW, (unsigned long)KSNRT_INF, 2, 1};
  const auto Measure = [&](int I) {
    std::vector<krange_t> A(KMAX_RANGE);
    char Aff = knmNONE;
    if (KJobGetSNRange(J, J->Req[0], Nodes[I], RRange, 0, &Aff, nullptr, A.data(), nullptr,
                       FALSE, nullptr) == FAILURE)
      return std::string("failed");
    int TC = 0;
    long Duration = 0;
    KJobGetNRange(J, J->Req[0], Nodes[I], KTEST_NOW, &TC, &Duration, nullptr, nullptr, FALSE,
                  nullptr);
    return Ranges(A.data()) + " / " + std::to_string(TC) + "x" + std::to_string(Duration);
  };
  std::vector<std::string> Want;
  for (int I = 0; I < 8; I++)
    Want.push_back(Measure(I));
  // Node 4 (a hold of 3 tasks): 5 tasks stay free from now on, for ever.
  EXPECT_EQ("0-7000:8 7000-12000:5 12000-inf:8 / 5x" + std::to_string(KSNRT_INF - KTEST_NOW),
            Want[3]);

  std::vector<std::vector<std::string>> Got(4, std::vector<std::string>(8));
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; T++)
    Threads.emplace_back([&, T] {
      for (int Round = 0; Round < 5; Round++)
        for (int I = 0; I < 8; I++)
          Got[T][(I + T) % 8] = Measure((I + T) % 8);
    });
  for (std::thread &Th : Threads)
    Th.join();
  for (int T = 0; T < 4; T++)
    EXPECT_EQ(Want, Got[T]) << "thread " << T;
}

// Each probe on a node without reservations takes the node's task count from the bound the
// search worked out first instead of counting again; with trace lines on (level 7) it counts
// again. Random nodes, partly used, and requests of random sizes, tasks per node and start
// times: both roads give the same result, task count, window and affinity.
TEST_F(KJobSNRangeTest, GetNRangeReusesItsBoundOnNodesWithoutReservations)
{
  char Dir[] = "/tmp/kjobsnrangeXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string Log = std::string(Dir) + "/kuvo.log";
  const int Threshold = klog.Threshold;
  unsigned long X = 4711;
  auto Next = [&X](int Mod) {
    X = X * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<int>((X >> 33) % static_cast<unsigned long>(Mod));
  };
  int Found = 0;
  for (int Round = 0; Round < 400; Round++) {
    SCOPED_TRACE(Round);
    N->CRes.Procs = 1 + Next(32);
    N->CRes.Mem = 1024 * (1 + Next(64));
    N->DRes.Procs = Next(N->CRes.Procs + 1);
    N->DRes.Mem = Next(N->CRes.Mem + 1);
    N->ARes.Procs = N->CRes.Procs - N->DRes.Procs - Next(2);
    N->ARes.Mem = N->CRes.Mem - N->DRes.Mem;
    kreq_t *RQ = J->Req[0];
    RQ->DRes.Procs = (Next(8) == 0) ? -1 : 1 + Next(4);
    RQ->DRes.Mem = 256 * Next(16);
    RQ->TaskCount = 1 + Next(40);
    RQ->TasksPerNode = (Next(3) == 0) ? 1 + Next(4) : 0;
    bmunset(&J->IFlags, kjifExactTPN);
    if (Next(4) == 0)
      bmset(&J->IFlags, kjifExactTPN);
    const long Start = KTEST_NOW + ((Next(3) == 0) ? 600 : 0);
    struct Out {
      int RC = 0, TC = -1;
      long Duration = -1;
      char Aff = 99;
      bool operator==(const Out &O) const
      {
        return RC == O.RC && TC == O.TC && Duration == O.Duration && Aff == O.Aff;
      }
    };
    auto Get = [&]() {
      Out O;
      O.RC = KJobGetNRange(J, RQ, N, Start, &O.TC, &O.Duration, &O.Aff, nullptr, FALSE, nullptr);
      return O;
    };
    klog.Threshold = 0;
    const Out Reused = Get();
    klog.Threshold = 7;
    bmset(&klog.FacilityBM, fALL);
    KLogInitialize(Log.c_str(), -1, 1);
    const Out Counted = Get();
    KLogReset();
    klog.Threshold = 0;
    EXPECT_TRUE(Reused == Counted) << Reused.RC << "/" << Counted.RC << " " << Reused.TC << "/"
                                   << Counted.TC << " " << Reused.Duration << "/"
                                   << Counted.Duration;
    Found += (Reused.RC == SUCCESS && Reused.TC > 1) ? 1 : 0;
  }
  klog.Threshold = Threshold;
  EXPECT_GT(Found, 50) << "most rounds find several tasks";
  unlink(Log.c_str());
  rmdir(Dir);
}

// A node check at the current time counts the node's tasks before its time check's range
// search does; the search takes that count instead of counting again. Random nodes (partly
// used, some holding other jobs' reservations) and random requests (tasks per node, suspended
// jobs whose own share is given back, overcommit, reservation-map and preemptor jobs, starts
// now and later): the check gives the same verdict, task count, reason, affinity,
// availability and message with the count handed over and counted again, and every count
// handed over is the one the search would count.
TEST_F(KJobSNRangeTest, NodeChecksHandTheirCountToTheRangeSearch)
{
  static int Handed = 0, Wrong = 0;
  Handed = Wrong = 0;
  kjobcheckcalls_t Calls{};
  Calls.GetNRange = [](const kjob_t *CJ, const kreq_t *RQ, const knode_t *CN, long Start,
                       int *TC, long *Duration, char *Aff, KRsvTypeEnum *RType, kbool_t Seek,
                       char *BRsv) {
    const int K = KRsvDirKnownTCFor(CJ, RQ, CN, Start);
    if (K >= 0) {
      Handed++;
      if (K != KNodeGetTC(CN, &CN->ARes, &CN->CRes, &CN->DRes, &RQ->DRes, Start, 1, nullptr))
        Wrong++;
    }
    return KRsvDirGetNRange(CJ, RQ, CN, Start, TC, Duration, Aff, RType, Seek, BRsv);
  };
  KJobCheckSetCalls(&Calls);
  KSched.RsvSearchAlgo = 0;
  unsigned long X = 8191;
  auto Next = [&X](int Mod) {
    X = X * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<int>((X >> 33) % static_cast<unsigned long>(Mod));
  };
  struct Out {
    int RC = 0, TC = -1, RIndex = -1;
    char Aff = 99;
    long ATime = -1;
    std::string Msg;
    bool operator==(const Out &O) const
    {
      return RC == O.RC && TC == O.TC && RIndex == O.RIndex && Aff == O.Aff &&
             ATime == O.ATime && Msg == O.Msg;
    }
  };
  int Passed = 0;
  for (int Round = 0; Round < 600; Round++) {
    SCOPED_TRACE(Round);
    N->CRes.Procs = 1 + Next(32);
    N->CRes.Mem = 1024 * (1 + Next(64));
    N->DRes.Procs = Next(N->CRes.Procs + 1);
    N->DRes.Mem = Next(N->CRes.Mem + 1);
    N->ARes.Procs = N->CRes.Procs - N->DRes.Procs - Next(2);
    N->ARes.Mem = N->CRes.Mem - N->DRes.Mem;
    N->State = N->EState = (Next(4) == 0) ? knsIdle : knsActive;
    kreq_t *RQ = J->Req[0];
    RQ->DRes.Procs = (Next(8) == 0) ? -1 : 1 + Next(4);
    RQ->DRes.Mem = 256 * Next(16);
    RQ->TaskCount = 1 + Next(40);
    RQ->TasksPerNode = (Next(3) == 0) ? 1 + Next(4) : 0;
    bmunset(&J->IFlags, kjifExactTPN);
    if (Next(4) == 0)
      bmset(&J->IFlags, kjifExactTPN);
    for (kbitmap_t *F : {&J->Flags, &J->SpecFlags}) {
      bmunset(F, kjfRsvMap);
      bmunset(F, kjfPreemptor);
    }
    const int Kind = Next(8);
    if (Kind == 0)
      bmset(&J->Flags, kjfRsvMap);
    else if (Kind == 1)
      bmset(&J->Flags, kjfPreemptor);
    J->State = (Next(5) == 0) ? kjsSuspended : kjsIdle;
    KSched.TrackSuspendedJobUsage = (Next(2) == 0) ? TRUE : FALSE;
    KSched.ResOvercommitSpecified[0] = (Next(6) == 0) ? TRUE : FALSE;
    std::vector<krsv_t *> Holds;
    for (int H = Next(4); H > 0; H--) {
      const long S = 60L * Next(180) - 1800, E = S + 600 + 60L * Next(240);
      Holds.push_back(
          Hold(("h" + std::to_string(Round) + "." + std::to_string(H)).c_str(), S, E,
               1 + Next(4), 1 + Next(2)));
    }
    const long Start = KTEST_NOW + ((Next(4) == 0) ? 600 : 0);
    const int MinTC = Next(3);
    auto Check = [&](bool Use) {
      KRsvDirKnownTCUse(Use);
      Out O;
      char Msg[KMAX_LINE] = "unset";
      O.RC = KReqCheckNRes(J, N, RQ, Start, &O.TC, 1.0, MinTC, &O.RIndex, &O.Aff, &O.ATime,
                           TRUE, FALSE, Msg);
      O.Msg = Msg;
      return O;
    };
    const Out Counted = Check(false), Taken = Check(true);
    KRsvDirKnownTCUse(true);
    EXPECT_TRUE(Counted == Taken) << Counted.RC << "/" << Taken.RC << " " << Counted.TC << "/"
                                  << Taken.TC << " " << Counted.RIndex << "/" << Taken.RIndex
                                  << " " << Counted.ATime << "/" << Taken.ATime << " "
                                  << Counted.Msg << "/" << Taken.Msg;
    Passed += (Taken.RC == SUCCESS) ? 1 : 0;
    for (krsv_t *R : Holds)
      KRERelease(N, R);
  }
  KJobCheckSetCalls(nullptr);
  KSched.TrackSuspendedJobUsage = FALSE;
  KSched.ResOvercommitSpecified[0] = FALSE;
  J->State = kjsIdle;
  EXPECT_GT(Handed, 100) << "counts were handed over";
  EXPECT_EQ(0, Wrong);
  EXPECT_GT(Passed, 100) << "most rounds pass the check";
  EXPECT_EQ(-1, KRsvDirKnownTCFor(J, J->Req[0], N, KTEST_NOW)) << "nothing is left handed over";
}

// The probes of KJobGetNRange answer a node without reservation events straight from their
// arguments; switched off, every probe runs the general search. Random nodes (states and
// their delays, used and dedicated amounts, per-user processor limits, some holding other
// jobs' reservations) and random requests (sizes, tasks per node, required reservations,
// advance-reservation and ignore-state jobs, starts now and later): both roads give the same
// verdict, task count, window, affinity, reservation type and blocking reservation.
TEST_F(KJobSNRangeTest, GetNRangeAnswersNodesWithoutEventsAsTheGeneralSearch)
{
  unsigned long X = 20231228;
  auto Next = [&X](int Mod) {
    X = X * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<int>((X >> 33) % static_cast<unsigned long>(Mod));
  };
  N->NP = new knpolicy_t();
  const KNodeStateEnum States[] = {knsIdle, knsBusy, knsActive, knsDown, knsDrained};
  const long Delays[] = {-1, 0, 300};
  kreq_t *RQ = J->Req[0];
  int Found = 0, Held = 0;
  krsv_t *Last = nullptr;
  for (int Round = 0; Round < 600; Round++) {
    SCOPED_TRACE(Round);
    N->State = States[Next(5)];
    N->EState = (Next(2) == 0) ? knsIdle : N->State;
    KPar[0].NodeBusyStateDelayTime = Delays[Next(3)];
    KPar[0].NodeDownStateDelayTime = Delays[Next(3)];
    KPar[0].NodeDrainStateDelayTime = Delays[Next(3)];
    N->CRes.Procs = 1 + Next(32);
    N->DRes.Procs = Next(N->CRes.Procs + 1);
    N->ARes.Procs = N->CRes.Procs - N->DRes.Procs - Next(3);
    N->NP->MaxProcPerUser = (Next(4) == 0) ? 1 + Next(8) : 0;
    RQ->DRes.Procs = 1 + Next(4);
    RQ->TaskCount = 1 + Next(40);
    RQ->TasksPerNode = (Next(3) == 0) ? 1 + Next(4) : 0;
    bmunset(&J->IFlags, kjifExactTPN);
    bmunset(&J->IFlags, kjifMaxTPN);
    bmunset(&J->Flags, kjfAdvRsv);
    bmunset(&J->SpecFlags, kjfIgnState);
    if (Next(4) == 0)
      bmset(&J->IFlags, (Next(2) == 0) ? kjifExactTPN : kjifMaxTPN);
    if (Next(8) == 0)
      bmset(&J->Flags, kjfAdvRsv);
    if (Next(8) == 0)
      bmset(&J->SpecFlags, kjfIgnState);
    KUFree(reinterpret_cast<void **>(&J->ReqRID));
    if (Next(10) == 0)
      KUStrDup(&J->ReqRID, "x");
    // A quarter of the rounds put another job's hold on the node: the general search walks it.
    if (Last != nullptr)
      KRERelease(N, Last);
    Last = nullptr;
    if (Next(4) == 0) {
      Last = Hold(("o.h" + std::to_string(Round)).c_str(), 100 * Next(40),
                  4000 + 100 * Next(40), 1 + Next(4));
      Held++;
    }
    const long Start = KTEST_NOW + ((Next(3) == 0) ? 600 : 0);
    struct Out {
      int RC = 0, TC = -1;
      long Duration = -1;
      char Aff = 99;
      KRsvTypeEnum Type = krtJob;
      char BRsv[KMAX_NAME + 1] = "unset";
      std::string Text() const
      {
        return std::to_string(RC) + " " + std::to_string(TC) + "x" + std::to_string(Duration) +
               " aff " + std::to_string(Aff) + " type " + std::to_string(Type) + " " + BRsv;
      }
    };
    auto Get = [&](bool Bare, bool Whole) {
      KJobNRangeUseBare(Bare);
      KJobNRangeUseWhole(Whole);
      Out O;
      O.RC = KJobGetNRange(J, RQ, N, Start, &O.TC, &O.Duration, &O.Aff, &O.Type, FALSE, O.BRsv);
      KJobNRangeUseBare(true);
      KJobNRangeUseWhole(true);
      return O;
    };
    const Out Direct = Get(true, true), Probed = Get(true, false), General = Get(false, false);
    EXPECT_EQ(General.Text(), Direct.Text());
    EXPECT_EQ(General.Text(), Probed.Text());
    Found += (Direct.RC == SUCCESS) ? 1 : 0;
  }
  EXPECT_GT(Found, 100) << "many rounds find tasks";
  EXPECT_GT(Held, 100) << "many rounds hold reservations";
}

// KJobGetNRange answers its whole probe search at once on a node without reservation events
// when every probe would give the same answer. Each row sets one trait that decides whether
// that holds (or changes the answer); the row's answer is the same over the three roads: at
// once, probe by probe, and the general search.
TEST_F(KJobSNRangeTest, GetNRangeAnswersAtOnceAsProbeByProbe)
{
  N->NP = new knpolicy_t();
  kreq_t *RQ = J->Req[0];
  krsv_t *Held = nullptr;
  struct Row {
    const char *Name;
    std::function<void()> Set;
    bool Later = false;
  };
  const Row Rows[] = {
      {"idle node, plain job", [] {}},
      {"partly used node", [&] { N->ARes.Procs = 3; N->DRes.Procs = 5; }},
      {"fully used node", [&] { N->ARes.Procs = 0; N->DRes.Procs = 8; }},
      {"used but reported free", [&] { N->ARes.Procs = 8; N->DRes.Procs = 7; }},
      {"user processor cap below the count", [&] { N->NP->MaxProcPerUser = 3; }},
      {"user processor cap above the count", [&] { N->NP->MaxProcPerUser = 40; }},
      {"group processor cap below the count", [&] { N->NP->MaxProcPerGroup = 1; }},
      {"user processor cap below tasks per node",
       [&] {
         N->NP->MaxProcPerUser = 1;
         RQ->TasksPerNode = 2;
       }},
      {"busy node with a delay",
       [&] {
         N->State = knsBusy;
         N->EState = knsIdle;
         KPar[0].NodeBusyStateDelayTime = 300;
       }},
      {"busy node with an endless delay",
       [&] {
         N->State = knsBusy;
         N->EState = knsIdle;
         KPar[0].NodeBusyStateDelayTime = KSNRT_INF;
       }},
      {"down node, no delay", [&] { N->State = knsDown; }},
      {"down node, refused at once",
       [&] {
         N->State = knsDown;
         KPar[0].NodeDownStateDelayTime = -1;
       }},
      {"drained node with a delay",
       [&] {
         N->State = knsDrained;
         KPar[0].NodeDrainStateDelayTime = 120;
       }},
      {"tasks per node", [&] { RQ->TasksPerNode = 3; }},
      {"tasks per node above the count", [&] { RQ->TasksPerNode = 9; }},
      {"exact tasks per node",
       [&] {
         RQ->TasksPerNode = 2;
         bmset(&J->IFlags, kjifExactTPN);
       }},
      {"most tasks per node",
       [&] {
         RQ->TasksPerNode = 4;
         bmset(&J->IFlags, kjifMaxTPN);
       }},
      {"more tasks than the node holds", [&] { RQ->TaskCount = 40; }},
      {"one task", [&] { RQ->TaskCount = 1; }},
      {"whole node per task", [&] { RQ->DRes.Procs = -1; }},
      {"overcommit raises the bound",
       [&] {
         KSched.ResOvercommitSpecified[0] = TRUE;
         N->ARes.Procs = 2;
       }},
      {"required reservation missing", [&] { KUStrDup(&J->ReqRID, "x"); }},
      {"advance-reservation job", [&] { bmset(&J->Flags, kjfAdvRsv); }},
      {"ignores node state",
       [&] {
         bmset(&J->SpecFlags, kjfIgnState);
         N->State = knsBusy;
         KPar[0].NodeBusyStateDelayTime = 300;
       }},
      {"bound to a host list", [&] { bmset(&J->IFlags, kjifHostList); }},
      {"later start", [] {}, true},
      {"later start on a used node", [&] { N->ARes.Procs = 1; N->DRes.Procs = 7; }, true},
      {"another job's hold on the node", [&] { Held = Hold("o.h", 100, 4000, 3); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N->State = N->EState = knsIdle;
    N->CRes.Procs = N->ARes.Procs = 8;
    N->DRes.Procs = 0;
    *N->NP = knpolicy_t();
    KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
        KPar[0].NodeDrainStateDelayTime = 0;
    KSched.ResOvercommitSpecified[0] = FALSE;
    RQ->DRes.Procs = 1;
    RQ->TaskCount = 6;
    RQ->TasksPerNode = 0;
    for (kbitmap_t *F : {&J->Flags, &J->IFlags, &J->SpecFlags})
      bmclear(F);
    KUFree(reinterpret_cast<void **>(&J->ReqRID));
    R.Set();
    const long Start = KTEST_NOW + (R.Later ? 900 : 0);
    auto Get = [&](bool Bare, bool Whole) {
      KJobNRangeUseBare(Bare);
      KJobNRangeUseWhole(Whole);
      int TC = -1;
      long Duration = -1;
      char Aff = 99;
      KRsvTypeEnum Type = krtJob;
      char BRsv[KMAX_NAME + 1] = "unset";
      const int RC =
          KJobGetNRange(J, RQ, N, Start, &TC, &Duration, &Aff, &Type, FALSE, BRsv);
      KJobNRangeUseBare(true);
      KJobNRangeUseWhole(true);
      return std::to_string(RC) + " " + std::to_string(TC) + "x" + std::to_string(Duration) +
             " aff " + std::to_string(Aff) + " type " + std::to_string(Type) + " " + BRsv;
    };
    const std::string General = Get(false, false);
    EXPECT_EQ(General, Get(true, false));
    EXPECT_EQ(General, Get(true, true));
    if (Held != nullptr)
      KRERelease(N, Held);
    Held = nullptr;
  }
  KSched.ResOvercommitSpecified[0] = FALSE;
  KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
      KPar[0].NodeDrainStateDelayTime = 0;
  KUFree(reinterpret_cast<void **>(&J->ReqRID));
}

// The idle walk with the shorter counts and the range search's answer at once against the
// walk with every count and probe taken the general way (and no count handed over): the same
// idle lists, task and node counts, node map and refusal counts, over one mixed set of nodes
// (states, used and dedicated amounts, processor caps, another job's holds) and a table of
// jobs.
TEST_F(KJobSNRangeTest, IdleWalkWithShorterCountsGivesTheGeneralAnswer)
{
  static knpolicy_t Cap;
  Cap = knpolicy_t();
  Cap.MaxProcPerUser = 2;
  const KNodeStateEnum States[] = {knsIdle, knsActive, knsBusy, knsIdle, knsDown, knsDrained};
  std::vector<knode_t *> Ns;
  knl_t FNL;
  std::vector<std::pair<knode_t *, krsv_t *>> Holds;
  for (int I = 0; I < 30; I++) {
    knode_t *M = Node(("m" + std::to_string(I)).c_str(), 1 + I % 16);
    M->CRes.Mem = 512 * (1 + I % 9);
    M->State = M->EState = States[I % 6];
    M->DRes.Procs = I % 5;
    M->ARes.Procs = std::max(0, M->CRes.Procs - M->DRes.Procs - I % 3);
    M->DRes.Mem = 256 * (I % 4);
    M->ARes.Mem = M->CRes.Mem - M->DRes.Mem;
    if (I % 7 == 3)
      M->NP = &Cap;
    if (I % 8 == 5) {
      krsv_t *R = Rsv(("mh" + std::to_string(I)).c_str(), krtJob, KTEST_NOW + 60 * I,
                      KTEST_NOW + 7200, 1);
      R->J = O;
      KREInsert(M, KTEST_NOW + 60 * I, KTEST_NOW + 7200, R, &R->DRes, 1);
      Holds.emplace_back(M, R);
    }
    KNLSetNodeAtIndex(&FNL, I, M);
    KNLSetTCAtIndex(&FNL, I, 8);
    Ns.push_back(M);
  }
  KNLTerminateAtIndex(&FNL, static_cast<int>(Ns.size()));
  struct Row {
    const char *Name;
    std::function<void(kjob_t *, kreq_t *)> Set;
  };
  const Row Rows[] = {
      {"one processor a task", [](kjob_t *, kreq_t *) {}},
      {"processors and memory", [](kjob_t *, kreq_t *RQ) { RQ->DRes.Mem = 700; }},
      {"memory only",
       [](kjob_t *, kreq_t *RQ) {
         RQ->DRes.Procs = 0;
         RQ->DRes.Mem = 300;
       }},
      {"tasks per node", [](kjob_t *, kreq_t *RQ) { RQ->TasksPerNode = 3; }},
      {"exact tasks per node",
       [](kjob_t *J, kreq_t *RQ) {
         RQ->TasksPerNode = 2;
         bmset(&J->IFlags, kjifExactTPN);
       }},
      {"most tasks per node",
       [](kjob_t *J, kreq_t *RQ) {
         RQ->TasksPerNode = 4;
         bmset(&J->IFlags, kjifMaxTPN);
       }},
      {"whole node a task", [](kjob_t *, kreq_t *RQ) { RQ->DRes.Procs = -1; }},
      {"swap asked", [](kjob_t *, kreq_t *RQ) { RQ->DRes.Swap = 10; }},
      {"overcommit", [](kjob_t *, kreq_t *) { KSched.ResOvercommitSpecified[0] = TRUE; }},
      {"ignores node state", [](kjob_t *J, kreq_t *) { bmset(&J->Flags, kjfIgnState); }},
      {"busy and drain delays",
       [](kjob_t *, kreq_t *) {
         KPar[0].NodeBusyStateDelayTime = 300;
         KPar[0].NodeDrainStateDelayTime = 600;
       }},
      {"down nodes refused at once",
       [](kjob_t *, kreq_t *) { KPar[0].NodeDownStateDelayTime = -1; }},
      {"advance-reservation job", [](kjob_t *J, kreq_t *) { bmset(&J->Flags, kjfAdvRsv); }},
      {"required reservation", [](kjob_t *J, kreq_t *) { KUStrDup(&J->ReqRID, "r.1"); }},
      {"bound to a host list", [](kjob_t *J, kreq_t *) { bmset(&J->IFlags, kjifHostList); }},
  };
  int K = 0, Found = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.ResOvercommitSpecified[0] = FALSE;
    KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
        KPar[0].NodeDrainStateDelayTime = 0;
    kjob_t *W = Job(("k." + std::to_string(K++)).c_str(), 1, 40);
    W->Credential.U = Bob;
    R.Set(W, W->Req[0]);
    auto Walk = [&](bool Short) {
      KNodeTCUseProcMem(Short);
      KJobNRangeUseWhole(Short);
      KJobNRangeUseBare(Short);
      KRsvDirKnownTCUse(Short);
      knl_t Idle[KMAX_REQ_PER_JOB];
      kmap_t Map;
      Map.Init(static_cast<char>(knmNONE));
      reject_list Rej[KMAX_REQ_PER_JOB];
      int TC = -1, NC = -1;
      const int RC = KNodeSelectIdleTasks(W, nullptr, &FNL, Idle, &TC, &NC, &Map, Rej);
      KNodeTCUseProcMem(true);
      KJobNRangeUseWhole(true);
      KJobNRangeUseBare(true);
      KRsvDirKnownTCUse(true);
      std::string Out = std::to_string(RC) + " " + std::to_string(TC) + "/" +
                        std::to_string(NC) + " idle";
      knode_t *M = nullptr;
      int T = 0;
      for (int I = 0; KNLGetValAtIndex(&Idle[0], I, &M, &T) == SUCCESS; I++)
        Out += std::string(" ") + M->Name + ":" + std::to_string(T);
      Out += " map";
      for (knode_t *X : Ns)
        Out += " " + std::to_string(static_cast<int>(Map.Map[X->Index]));
      Out += " rej";
      for (int I = 0; I < karLAST; I++)
        Out += " " + std::to_string(Rej[0][I]);
      return std::make_pair(TC, Out);
    };
    const auto General = Walk(false), Short = Walk(true);
    EXPECT_EQ(General.second, Short.second);
    Found += (General.first > 0) ? 1 : 0;
  }
  EXPECT_GT(Found, 8) << "most jobs find tasks";
  KSched.ResOvercommitSpecified[0] = FALSE;
  KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
      KPar[0].NodeDrainStateDelayTime = 0;
  for (const auto &[X, R] : Holds)
    KRERelease(X, R);
  for (knode_t *X : Ns)
    X->NP = nullptr;
}

// The idle node test by facts of the job worked out once (KNodeIdleCtxInit, then
// KNodeIdleCheckNodeCtx for each node) against the full test of every node (the short roads
// switched off): the same verdict, tasks, affinity, refusal and availability on every node of
// a mixed set, for a table of jobs, over three passes with jobs started and ended on some
// nodes between them (the facts made anew each pass, as a caller does once per job). The node
// check alone (KReqCheckNResNow against KReqCheckNRes) gives the same count also on refusal.
TEST_F(KJobSNRangeTest, IdleCheckByJobFactsGivesTheFullCheck)
{
  static knpolicy_t Low, High, DefaultCaps;
  Low = High = DefaultCaps = knpolicy_t();
  Low.MaxProcPerUser = 3;
  High.MaxProcPerUser = 40;
  static knode_t DefaultNode;
  kclass_t *Batch = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
  KSched.SharedPtIndex = 2;
  // A generic resource that one node's partition uses outside the scheduler's view.
  const int G = KUGenericGetIndex(keGRes, "idlelic", kAdd);
  ASSERT_GT(G, 0);
  KSched.M[kxoxGRes] = KGRes.Size;
  KUStrCpy(KPar[3].Name, "SHARED", sizeof(KPar[3].Name));
  struct NodeRow {
    const char *Name;
    std::function<void(knode_t *)> Set;
  };
  const NodeRow NodeRows[] = {
      {"idle", [](knode_t *) {}},
      {"partly used", [](knode_t *M) { M->ARes.Procs = 5; M->DRes.Procs = 11; }},
      {"fully used", [](knode_t *M) { M->ARes.Procs = 0; M->DRes.Procs = 16; }},
      {"reported free, dedicated", [](knode_t *M) { M->DRes.Procs = 15; }},
      {"over-used", [](knode_t *M) { M->ARes.Procs = -1; }},
      {"busy", [](knode_t *M) { M->State = M->EState = knsBusy; }},
      {"expected busy", [](knode_t *M) { M->EState = knsBusy; }},
      {"running", [](knode_t *M) { M->State = M->EState = knsActive; M->ARes.Procs = 9; }},
      {"down", [](knode_t *M) { M->State = M->EState = knsDown; }},
      {"drained", [](knode_t *M) { M->State = M->EState = knsDrained; }},
      {"draining", [](knode_t *M) { M->State = M->EState = knsDraining; }},
      {"utilized policy",
       [](knode_t *M) {
         M->NAvailPolicy[krProc] = krapUtilized;
         M->ARes.Procs = 12;
         M->DRes.Procs = 10;
       }},
      {"dedicated policy",
       [](knode_t *M) {
         M->NAvailPolicy[krProc] = krapDedicated;
         M->ARes.Procs = 2;
         M->DRes.Procs = 6;
       }},
      {"node-wide policy", [](knode_t *M) { M->NAvailPolicy[0] = krapUtilized; M->ARes.Procs = 7; }},
      {"short of memory", [](knode_t *M) { M->ARes.Mem = 100; }},
      {"memory dedicated", [](knode_t *M) { M->DRes.Mem = 3900; }},
      {"class missing", [Batch](knode_t *M) { bmunset(&M->Classes, Batch->Index); }},
      {"shared partition, class missing",
       [Batch](knode_t *M) {
         M->PtIndex = 2;
         bmunset(&M->Classes, Batch->Index);
       }},
      {"low swap", [](knode_t *M) { M->CRes.Swap = 100; M->ARes.Swap = 5; }},
      {"disk", [](knode_t *M) { M->CRes.Disk = 50; }},
      {"untracked generic resource in use",
       [G](knode_t *M) {
         M->PtIndex = 3;
         KSNLSetCount(&M->CRes.GenericRes, G, 2);
       }},
      {"own caps below the count", [](knode_t *M) { M->NP = &Low; }},
      {"own caps above the count", [](knode_t *M) { M->NP = &High; }},
      {"held later", [](knode_t *) {}},
      {"held now", [](knode_t *) {}},
      {"held long ago", [](knode_t *) {}},
  };
  std::vector<knode_t *> Ns;
  for (const NodeRow &R : NodeRows) {
    knode_t *M = Node(("x" + std::to_string(Ns.size())).c_str(), 16);
    M->CRes.Mem = M->ARes.Mem = 4096;
    bmset(&M->Classes, Batch->Index);
    R.Set(M);
    Ns.push_back(M);
  }
  const size_t Later = Ns.size() - 3, NowHeld = Ns.size() - 2, Ago = Ns.size() - 1;
  std::vector<std::pair<knode_t *, krsv_t *>> Holds;
  auto HoldOn = [&](knode_t *M, const std::string &Name, long S, long E, int TC) {
    krsv_t *R = Rsv(Name.c_str(), krtJob, KTEST_NOW + S, KTEST_NOW + E, 1);
    R->J = O;
    KREInsert(M, KTEST_NOW + S, KTEST_NOW + E, R, &R->DRes, TC);
    Holds.emplace_back(M, R);
  };
  HoldOn(Ns[Later], "x.later", 600, 4000, 16);
  HoldOn(Ns[NowHeld], "x.now", -60, 1800, 4);
  HoldOn(Ns[Ago], "x.ago", -7200, -3600, 16);

  bool Traced = false;
  const int Threshold = klog.Threshold;
  kreq_t *Checked = nullptr; // the requirement checked, when not the first
  static krm_t Provisioner;
  struct JobRow {
    const char *Name;
    std::function<void(kjob_t *, kreq_t *)> Set;
  };
  const JobRow JobRows[] = {
      {"one processor, one task", [](kjob_t *, kreq_t *) {}},
      {"processors and memory, many tasks",
       [](kjob_t *, kreq_t *RQ) {
         RQ->DRes.Procs = 2;
         RQ->DRes.Mem = 512;
         RQ->TaskCount = 40;
       }},
      {"memory only", [](kjob_t *, kreq_t *RQ) { RQ->DRes.Procs = 0; RQ->DRes.Mem = 300; }},
      {"tasks per node", [](kjob_t *, kreq_t *RQ) { RQ->TasksPerNode = 3; RQ->TaskCount = 9; }},
      {"exact tasks per node",
       [](kjob_t *J, kreq_t *RQ) {
         RQ->TasksPerNode = 2;
         bmset(&J->IFlags, kjifExactTPN);
       }},
      {"most tasks per node",
       [](kjob_t *J, kreq_t *RQ) {
         RQ->TasksPerNode = 4;
         RQ->TaskCount = 12;
         bmset(&J->IFlags, kjifMaxTPN);
       }},
      {"more tasks per node than a node has", [](kjob_t *, kreq_t *RQ) { RQ->TasksPerNode = 20; }},
      {"class", [Batch](kjob_t *J, kreq_t *) { J->Credential.C = Batch; }},
      {"class processor cap",
       [Batch](kjob_t *J, kreq_t *RQ) {
         J->Credential.C = Batch;
         Batch->MaxProcPerNode = 2;
         RQ->TaskCount = 8;
       }},
      {"class cap per node name",
       [Batch, &Ns](kjob_t *J, kreq_t *) {
         J->Credential.C = Batch;
         Batch->PerNodeMaxProc.emplace_back(Ns[0]->Name, 1);
       }},
      {"default node caps below the count",
       [](kjob_t *, kreq_t *RQ) {
         DefaultCaps.MaxProcPerUser = 2;
         DefaultNode.NP = &DefaultCaps;
         KSched.DefaultN = &DefaultNode;
         RQ->TaskCount = 8;
       }},
      {"default node caps above the count",
       [](kjob_t *, kreq_t *) {
         DefaultCaps.MaxProcPerGroup = 64;
         DefaultNode.NP = &DefaultCaps;
         KSched.DefaultN = &DefaultNode;
       }},
      {"host list binds every node", [](kjob_t *J, kreq_t *) { bmset(&J->IFlags, kjifHostList); }},
      {"host list subset",
       [&Ns](kjob_t *J, kreq_t *) {
         bmset(&J->IFlags, kjifHostList);
         J->ReqHLMode = khlmSubset;
         KNLSetNodeAtIndex(&J->ReqHList, 0, Ns[0]);
         KNLSetTCAtIndex(&J->ReqHList, 0, 1);
         KNLTerminateAtIndex(&J->ReqHList, 1);
       }},
      {"busy and drain delays",
       [](kjob_t *, kreq_t *) {
         KPar[0].NodeBusyStateDelayTime = 300;
         KPar[0].NodeDrainStateDelayTime = 600;
       }},
      {"down nodes refused at once", [](kjob_t *, kreq_t *) { KPar[0].NodeDownStateDelayTime = -1; }},
      {"short wall-clock limit", [](kjob_t *J, kreq_t *) { J->SpecWCLimit[0] = 60; }},
      {"wall-clock limit past the longest need",
       [](kjob_t *J, kreq_t *) { J->SpecWCLimit[0] = 9000000; }},
      {"advance-reservation job", [](kjob_t *J, kreq_t *) { bmset(&J->Flags, kjfAdvRsv); }},
      {"required reservation", [](kjob_t *J, kreq_t *) { KUStrDup(&J->ReqRID, "r.1"); }},
      {"preemptor", [](kjob_t *J, kreq_t *) { bmset(&J->Flags, kjfPreemptor); }},
      {"reservation map", [](kjob_t *J, kreq_t *) { bmset(&J->Flags, kjfRsvMap); }},
      {"overcommit", [](kjob_t *, kreq_t *) { KSched.ResOvercommitSpecified[0] = TRUE; }},
      {"single-job access", [](kjob_t *, kreq_t *RQ) { RQ->NAccessPolicy = knacSingleJob; }},
      {"ignores node state", [](kjob_t *J, kreq_t *) { bmset(&J->Flags, kjfIgnState); }},
      {"dedicated processors everywhere",
       [](kjob_t *, kreq_t *) { KPar[0].NAvailPolicy[krProc] = krapDedicated; }},
      {"swap dedicated everywhere",
       [](kjob_t *, kreq_t *) { KPar[0].NAvailPolicy[krSwap] = krapDedicated; }},
      {"disk asked by size",
       [](kjob_t *, kreq_t *RQ) {
         RQ->ReqNRC[krDisk] = kcmpGE;
         RQ->ReqNR[krDisk] = 100;
       }},
      {"traced", [&Traced](kjob_t *, kreq_t *) { Traced = true; }},
      {"second requirement of a job to provision",
       [&Checked](kjob_t *J, kreq_t *RQ) {
         ASSERT_EQ(SUCCESS, KReqCreate(J, &Checked));
         Checked->DRes.Procs = 1;
         Checked->TaskCount = 2;
         RQ->Opsys = 3;
         RQ->VMUsagePolicy = kvmupPMOnly;
         KSched.ProvRM = &Provisioner;
         KSched.DefProvDuration = 600;
       }},
      {"second requirement asks the untracked resource",
       [G](kjob_t *J, kreq_t *) {
         kreq_t *Second = nullptr;
         ASSERT_EQ(SUCCESS, KReqCreate(J, &Second));
         KSNLSetCount(&Second->DRes.GenericRes, G, 1);
         KPar[0].UntrackedResDelayTime = 900;
       }},
  };
  auto Reset = [&] {
    KSched.ResOvercommitSpecified[0] = FALSE;
    KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
        KPar[0].NodeDrainStateDelayTime = 0;
    KPar[0].NAvailPolicy[krProc] = KPar[0].NAvailPolicy[krSwap] = krapNONE;
    KSched.DefaultN = nullptr;
    DefaultCaps = knpolicy_t();
    Batch->MaxProcPerNode = -1;
    Batch->PerNodeMaxProc.clear();
    Traced = false;
    Checked = nullptr;
    KSched.ProvRM = nullptr;
    KSched.DefProvDuration = 0;
    KPar[0].UntrackedResDelayTime = 0;
  };
  struct Out {
    int RC = -9, Tasks = -9, Reason = -9, CheckRC = -9, CheckTC = -9, CheckReason = -9;
    char Aff = 99, CheckAff = 99;
    long Avail = -9, CheckATime = -9;
    std::string Text() const
    {
      return std::to_string(RC) + " " + std::to_string(Tasks) + " aff " + std::to_string(Aff) +
             " why " + std::to_string(Reason) + " for " + std::to_string(Avail) + " | " +
             std::to_string(CheckRC) + " " + std::to_string(CheckTC) + " aff " +
             std::to_string(CheckAff) + " why " + std::to_string(CheckReason) + " for " +
             std::to_string(CheckATime);
    }
  };
  int K = 0, ShortJobs = 0, Accepted = 0;
  for (const JobRow &Row : JobRows) {
    SCOPED_TRACE(Row.Name);
    Reset();
    kjob_t *W = Job(("w." + std::to_string(K++)).c_str(), 1, 1);
    W->Credential.U = Bob;
    Row.Set(W, W->Req[0]);
    kreq_t *RQ = (Checked != nullptr) ? Checked : W->Req[0];
    for (int Pass = 0; Pass < 3; Pass++) {
      SCOPED_TRACE(Pass);
      if (Pass == 1) {
        // Jobs start on two nodes: they hold part of them from now on.
        for (size_t I : {size_t(0), size_t(7)}) {
          Ns[I]->ARes.Procs -= 4;
          Ns[I]->DRes.Procs += 4;
          Ns[I]->State = knsActive;
          HoldOn(Ns[I], "s." + std::to_string(K) + "." + std::to_string(I), 0, 3600, 4);
        }
      } else if (Pass == 2) {
        // And end again.
        for (size_t I : {size_t(0), size_t(7)}) {
          Ns[I]->ARes.Procs += 4;
          Ns[I]->DRes.Procs -= 4;
          Ns[I]->State = (I == 0) ? knsIdle : knsActive;
          KRERelease(Holds.back().first, Holds.back().second);
          Holds.pop_back();
        }
      }
      const bool RsvRule = KNodeIdleRsvRule(W, RQ);
      auto Full = [&](const knode_t *M) {
        KReqCheckNowUse(false);
        KJobNRangeUseFacts(false);
        Out O;
        O.RC = KNodeIdleCheckNode(W, RQ, M, 8, RsvRule, &O.Tasks, &O.Aff, &O.Reason, &O.Avail);
        O.CheckRC = KReqCheckNRes(W, M, RQ, KSched.Time, &O.CheckTC, 1.0, 0, &O.CheckReason,
                                  &O.CheckAff, &O.CheckATime, FALSE, FALSE, nullptr);
        KReqCheckNowUse(true);
        KJobNRangeUseFacts(true);
        return O;
      };
      if (Traced)
        CaptureLog(9);
      std::vector<Out> Fulls;
      for (const knode_t *M : Ns)
        Fulls.push_back(Full(M));
      // The lines without their clock and process columns.
      auto Lines = [](const std::string &Log) {
        std::string Out;
        std::istringstream In(Log);
        for (std::string L; std::getline(In, L);)
          Out += L.substr(std::min(L.size(), L.find('\t', L.find('\t') + 1))) + "\n";
        return Out;
      };
      const std::string FullLog = Traced ? Lines(LogText()) : "";
      if (Traced)
        CaptureLog(9);
      knodeidlectx_t C;
      KNodeIdleCtxInit(W, RQ, &C);
      ShortJobs += (C.Check.Short && C.Check.Range.Short) ? 1 : 0;
      for (size_t I = 0; I < Ns.size(); I++) {
        SCOPED_TRACE(NodeRows[I].Name);
        Out O;
        O.RC = KNodeIdleCheckNodeCtx(C, Ns[I], 8, &O.Tasks, &O.Aff, &O.Reason, &O.Avail);
        O.CheckRC = KReqCheckNResNow(C.Check, Ns[I], &O.CheckTC, &O.CheckReason, &O.CheckAff,
                                     &O.CheckATime);
        EXPECT_EQ(Fulls[I].Text(), O.Text());
        Accepted += (O.RC == SUCCESS) ? 1 : 0;
      }
      if (Traced) {
        const std::string ShortLog = Lines(LogText());
        EXPECT_NE(std::string::npos, FullLog.find("supports")) << "the checks were traced";
        EXPECT_EQ(FullLog, ShortLog) << "the same trace lines";
        klog.Threshold = Threshold;
      }
    }
    W->Credential.C = nullptr;
    KNLClear(&W->ReqHList);
    KUFree(reinterpret_cast<void **>(&W->ReqRID));
  }
  Reset();
  EXPECT_GT(ShortJobs, 40) << "most jobs take the short roads";
  EXPECT_GT(Accepted, 300) << "many nodes are accepted";
  for (const auto &[X, R] : Holds)
    KRERelease(X, R);
  for (knode_t *X : Ns)
    X->NP = nullptr;
  KSched.SharedPtIndex = -1;
}

// KJobGetNRange reading the facts of the job (under a facts scope, with the node check's count
// handed over) against the same call working everything out: the same verdict, tasks, window,
// affinity and reservation type over node states and the state delays configured, processor
// caps of the node, the default node and the class, tasks per node and two start times.
TEST_F(KJobSNRangeTest, GetNRangeByJobFactsAsWithout)
{
  static knpolicy_t Caps, DefaultCaps;
  static knode_t DefaultNode;
  kclass_t *Batch = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
  const KNodeStateEnum States[] = {knsIdle,     knsActive, knsBusy,     knsDown, knsDrained,
                                   knsDraining, knsFlush,  knsReserved, knsUp};
  struct Row {
    const char *Name;
    std::function<void()> Set;
  };
  const Row Delays[] = {
      {"no delays", [] {}},
      {"busy delay", [] { KPar[0].NodeBusyStateDelayTime = 300; }},
      {"down nodes refused", [] { KPar[0].NodeDownStateDelayTime = -1; }},
      {"down delay", [] { KPar[0].NodeDownStateDelayTime = 300; }},
      {"drain delay", [] { KPar[0].NodeDrainStateDelayTime = 600; }},
  };
  const Row CapsRows[] = {
      {"no caps", [] {}},
      {"node caps", [this] { Caps.MaxProcPerUser = 3; N->NP = &Caps; }},
      {"default node caps below",
       [] {
         DefaultCaps.MaxProcPerGroup = 3;
         DefaultNode.NP = &DefaultCaps;
         KSched.DefaultN = &DefaultNode;
       }},
      {"default node caps above",
       [] {
         DefaultCaps.MaxProcPerClass = 64;
         DefaultNode.NP = &DefaultCaps;
         KSched.DefaultN = &DefaultNode;
       }},
      {"class cap", [this, Batch] { J->Credential.C = Batch; Batch->MaxProcPerNode = 2; }},
  };
  const Row Shapes[] = {
      {"any tasks", [] {}},
      {"tasks per node", [this] { J->Req[0]->TasksPerNode = 3; }},
      {"exact tasks per node",
       [this] {
         J->Req[0]->TasksPerNode = 2;
         bmset(&J->IFlags, kjifExactTPN);
       }},
      {"most tasks per node",
       [this] {
         J->Req[0]->TasksPerNode = 4;
         bmset(&J->IFlags, kjifMaxTPN);
       }},
      {"more tasks per node than the node has", [this] { J->Req[0]->TasksPerNode = 20; }},
  };
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = 6;
  int Short = 0, Found = 0;
  for (const Row &D : Delays)
    for (const Row &C : CapsRows)
      for (const Row &S : Shapes)
        for (const KNodeStateEnum State : States)
          for (const long Start : {KTEST_NOW, KTEST_NOW + 600}) {
            SCOPED_TRACE(std::string(D.Name) + ", " + C.Name + ", " + S.Name + ", state " +
                         std::to_string(State) + ", start " + std::to_string(Start - KTEST_NOW));
            KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
                KPar[0].NodeDrainStateDelayTime = 0;
            Caps = DefaultCaps = knpolicy_t();
            N->NP = nullptr;
            KSched.DefaultN = nullptr;
            J->Credential.C = nullptr;
            Batch->MaxProcPerNode = -1;
            RQ->TasksPerNode = 0;
            bmunset(&J->IFlags, kjifExactTPN);
            bmunset(&J->IFlags, kjifMaxTPN);
            D.Set();
            C.Set();
            S.Set();
            N->State = N->EState = State;
            const int Handed =
                KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &RQ->DRes, Start, 1, nullptr);
            kjobnrangefacts_t F;
            KJobNRangeFactsInit(J, RQ, Start, &F);
            Short += F.Short ? 1 : 0;
            auto Get = [&](bool Facts) {
              KJobNRangeUseFacts(Facts);
              const KRsvDirKnownTC H(J, RQ, N, Start, Handed);
              const KJobNRangeFactsScope Scope(&F);
              int TC = -1;
              long Duration = -1;
              char Aff = 99;
              KRsvTypeEnum Type = krtJob;
              const int RC = KJobGetNRange(J, RQ, N, Start, &TC, &Duration, &Aff, &Type, FALSE,
                                           nullptr);
              KJobNRangeUseFacts(true);
              return std::to_string(RC) + " " + std::to_string(TC) + "x" +
                     std::to_string(Duration) + " aff " + std::to_string(Aff) + " type " +
                     std::to_string(Type);
            };
            const std::string Without = Get(false);
            EXPECT_EQ(Without, Get(true));
            Found += (Without[0] == '0' + SUCCESS) ? 1 : 0;
          }
  N->NP = nullptr;
  KSched.DefaultN = nullptr;
  J->Credential.C = nullptr;
  KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
      KPar[0].NodeDrainStateDelayTime = 0;
  EXPECT_GT(Short, 1000) << "the facts apply to most rows";
  EXPECT_GT(Found, 500) << "many rows find tasks";
}

// The per-node memo of reservation walks against the walk itself: for a table of nodes
// (reservations that started before the window, at its start, inside it and after it;
// reservations the job may or may not use, its own, one over before now; nodes full and
// over-used) and jobs of several users, task counts, processors per task, tasks per node
// and wall times, every search (the task probe from now and ranges of several windows) gives
// the same verdict, ranges, affinity and type with the memo as without it, over passes that
// add and release reservations between them (and turn nodes busy under a state delay), then
// at later clock readings (two before any
// reservation starts or ends, one after several did). The jobs are asked in turn, so most
// answers come from walks made for other jobs or at an earlier reading.
TEST_F(KJobSNRangeTest, MemoOfWalksGivesTheWalksAnswer)
{
  KJobSNRangeMemoReset();
  kgcred_t *Dave = nullptr;
  KUserAdd("dave", &Dave);
  std::vector<knode_t *> Ns;
  for (int I = 0; I < 14; I++)
    Ns.push_back(Node(("m" + std::to_string(I)).c_str(), 16));
  struct Held {
    knode_t *N;
    krsv_t *R;
  };
  std::vector<Held> Holds;
  int K = 0;
  // A reservation of job By (O when null) of TC tasks x Procs over [NOW + S, NOW + E).
  auto Hold = [&](size_t I, long S, long E, int TC, int Procs = 1, kjob_t *By = nullptr) {
    krsv_t *R = Rsv(("h." + std::to_string(K++)).c_str(), krtJob, KSched.Time + S,
                    KSched.Time + E, Procs);
    R->J = (By != nullptr) ? By : O;
    KREInsert(Ns[I], KSched.Time + S, KSched.Time + E, R, &R->DRes, TC);
    Holds.push_back({Ns[I], R});
    return R;
  };
  auto UserHold = [&](size_t I, long S, long E, int TC, const char *Admit) {
    krsv_t *R = Rsv(("u." + std::to_string(K++)).c_str(), krtUser, KSched.Time + S,
                    KSched.Time + E, 1);
    std::string Line = std::string("USER==") + Admit;
    KACLLoadConfigLine(&R->ACL, Line.data(), kSet, nullptr, FALSE);
    KREInsert(Ns[I], KSched.Time + S, KSched.Time + E, R, &R->DRes, TC);
    Holds.push_back({Ns[I], R});
    return R;
  };
  auto Release = [&](krsv_t *R) {
    for (size_t I = 0; I < Holds.size(); I++)
      if (Holds[I].R == R) {
        KRERelease(Holds[I].N, R);
        Holds.erase(Holds.begin() + (long)I);
        return;
      }
    ADD_FAILURE() << "not held";
  };

  struct JobRow {
    const char *Name;
    kgcred_t *User;
    int Procs, Tasks;
    long Wall;
    int TPN;
  };
  const JobRow JobRows[] = {
      {"bob, 1 task", Bob, 1, 1, 3600, 0},
      {"bob, 4 tasks, short", Bob, 1, 4, 600, 0},
      {"bob, 16 tasks, long", Bob, 1, 16, 36000, 0},
      {"dave, 8 tasks", Dave, 1, 8, 3600, 0},
      {"bob, 2 processors a task", Bob, 2, 4, 3600, 0},
      {"bob, 2 tasks per node", Bob, 1, 6, 3600, 2},
      {"dave, 64 tasks, a minute", Dave, 1, 64, 60, 0},
      {"bob, 4 tasks again", Bob, 1, 4, 7200, 0},
  };
  std::vector<kjob_t *> Js;
  for (const JobRow &Row : JobRows) {
    kjob_t *W = Job(("mj." + std::to_string(Js.size())).c_str(), Row.Procs, Row.Tasks);
    W->Credential.U = Row.User;
    W->SpecWCLimit[0] = Row.Wall;
    W->Req[0]->TasksPerNode = Row.TPN;
    KACLSet(&W->Credential.CL, kaUser, Row.User->Name, kcmpSEQ, knmNeutralAffinity, nullptr,
            FALSE);
    Js.push_back(W);
  }

  // The nodes as each search's passes start.
  krsv_t *Middle = nullptr;
  auto Build = [&] {
    Hold(0, -600, 1800, 4);                  // a running job
    Hold(1, -3600, 600, 8);                  // two running jobs
    Hold(1, -60, 7200, 4);
    Hold(2, 0, 3600, 6);                     // starts at the window's start
    Hold(3, 600, 4000, 16);                  // starts inside the window
    Hold(4, 90000, 95000, 16);               // starts long after
    UserHold(5, -100, 5000, 8, "bob");       // bob may use it
    UserHold(6, -100, 5000, 8, "carol");     // bob and dave may not
    Hold(7, -60, 1200, 16);                  // full
    Hold(8, -60, 1200, 10);                  // over-used
    Hold(8, -30, 2400, 10);
    Hold(9, -60, 3000, 3, 2);                // 2 processors a task
    Hold(10, -7200, -3600, 16);              // over before now
    Hold(10, -60, 900, 2);
    Hold(11, -60, 1800, 4, 1, Js[2]);        // the third job's own
    Hold(12, -300, 600, 2);                  // three in a row, the middle one replaced later
    Middle = Hold(12, -200, 1200, 3);
    Hold(12, -100, 9000, 1);
    Hold(13, -60, 600, 8);                   // one ends as a smaller one starts: whether
    Hold(13, 600, 4000, 2);                  // the range splits there is the job's count's
  };

  struct Query {
    const char *Name;
    long S, E; // offsets from now; E < 0: the task probe from S
    int TC;
  };
  const Query Queries[] = {
      {"tasks from now", 0, -1, 0},
      {"tasks from later", 1000, -1, 0},
      {"start now, 1 task", 0, 0, 1},
      {"start now, 3 tasks", 0, 0, 3},
      {"start within two hours, 2 tasks", 0, 7200, 2},
      {"start later, any time", 1000, KSNRT_INF - KTEST_NOW, 1},
  };
  auto Ask = [&](const kjob_t *W, const knode_t *M, const Query &Q) {
    const kreq_t *RQ = W->Req[0];
    char Aff = 99;
    KRsvTypeEnum Type = krtJob;
    if (Q.E < 0) {
      int TC = -1;
      long Duration = -1;
      const int RC = KJobGetNRange(W, RQ, M, KSched.Time + Q.S, &TC, &Duration, &Aff, &Type,
                                   FALSE, nullptr);
      return std::to_string(RC) + " " + std::to_string(TC) + "x" + std::to_string(Duration) +
             " aff " + std::to_string(Aff) + " type " + std::to_string(Type);
    }
    krange_t RRange[2]{};
    RRange[0].STime = (unsigned long)(KSched.Time + Q.S);
    RRange[0].ETime = (unsigned long)(KSched.Time + Q.E);
    RRange[0].TC = Q.TC;
    RRange[0].NC = 1;
    std::vector<krange_t> A(KMAX_RANGE);
    const int RC = KJobGetSNRange(W, RQ, M, RRange, 0, &Aff, &Type, A.data(), nullptr, FALSE,
                                  nullptr);
    // The ranges relative to now, whatever the pass's clock.
    std::string Out;
    for (int I = 0; RC == SUCCESS && I < KMAX_RANGE && A[I].ETime != 0; I++)
      Out += " " + std::to_string((long)A[I].STime - KSched.Time) + "-" +
             std::to_string((long)A[I].ETime - KSched.Time) + ":" + std::to_string(A[I].TC);
    return std::to_string(RC) + Out + " aff " + std::to_string(Aff) + " type " +
           std::to_string(Type);
  };

  long Hits = 0, Misses = 0;
  std::set<std::string> Answers;
  const long Start = KSched.Time;
  // Each kind of search over the passes, for every job in turn as a pass asks them: the
  // answers kept in one pass meet the nodes changed for the next.
  for (const Query &Q : Queries)
  for (int Pass = 0; Pass < 6; Pass++) {
    SCOPED_TRACE(std::string(Q.Name) + ", pass " + std::to_string(Pass));
    if (Pass == 0)
      Build();
    std::vector<krsv_t *> Added;
    if (Pass == 1) {
      // Jobs start and end: the nodes' events change, the clock does not.
      Added.push_back(Hold(0, 0, 900, 2));
      Release(Holds[1].R); // one of node 1's
      Added.push_back(UserHold(3, -50, 3000, 4, "bob"));
      Added.push_back(Hold(7, 0, 600, 0));
      // The same number of events, the first the same: only the stamp tells.
      Release(Middle);
      Middle = Hold(12, -200, 1200, 9);
    } else if (Pass == 2) {
      // Two nodes turn busy under a busy-state delay: their kept walks read no delay.
      KPar[0].NodeBusyStateDelayTime = 300;
      Ns[1]->State = Ns[9]->State = knsBusy;
      Release(Holds[0].R);
      Added.push_back(Hold(5, -10, 300, 6));
      Release(Middle);
      Middle = Hold(12, -200, 500, 3, 2);
    } else if (Pass == 3) {
      KSched.Time += 60; // the next reading of the clock: no event passed
    } else if (Pass == 4) {
      KSched.Time += 1; // and the next
    } else if (Pass == 5) {
      KSched.Time += 700; // past starts and ends of reservations
    }
    std::vector<std::string> Walked;
    KJobSNRangeUseMemo(false);
    for (const kjob_t *W : Js)
      for (const knode_t *M : Ns)
        Walked.push_back(Ask(W, M, Q));
    KJobSNRangeUseMemo(true);
    long H0 = 0, M0 = 0;
    KJobSNRangeMemoStats(&H0, &M0);
    size_t At = 0;
    for (size_t JI = 0; JI < Js.size(); JI++)
      for (size_t NI = 0; NI < Ns.size(); NI++) {
        SCOPED_TRACE(std::string(JobRows[JI].Name) + ", node " + std::to_string(NI));
        EXPECT_EQ(Walked[At], Ask(Js[JI], Ns[NI], Q));
        Answers.insert(std::string(Q.Name) + ": " + Walked[At]);
        At++;
      }
    long H1 = 0, M1 = 0;
    KJobSNRangeMemoStats(&H1, &M1);
    Hits += H1 - H0;
    Misses += M1 - M0;
    EXPECT_GT(H1 - H0, 0) << "each pass has answers from the memo";
    if (Pass == 5) {
      for (const Held &H : Holds)
        KRERelease(H.N, H.R);
      Holds.clear();
      KPar[0].NodeBusyStateDelayTime = 0;
      Ns[1]->State = Ns[9]->State = knsIdle;
      KSched.Time = Start;
    }
  }
  EXPECT_GT(Hits * 3, Misses) << "many answers come from walks for other jobs";
  EXPECT_GT(Answers.size(), 40u) << "the table gives many different answers";
  for (kjob_t *W : Js)
    KACLFreeList(&W->Credential.CL);
  KJobSNRangeMemoReset();
}

// On a node with reservation events, a search under the job's facts takes the state delay
// from them where they show it to be 0 (and reads it otherwise): against the same searches
// reading every delay, over node states, the state, provisioning and overcommit delays
// configured, events before, at and after the start, two start times, each asked twice
// (the second answer from the memo of walks, kept by either road).
TEST_F(KJobSNRangeTest, StateDelaysByJobFactsOnNodesWithEvents)
{
  const KNodeStateEnum States[] = {knsIdle,     knsActive, knsBusy,     knsDown, knsDrained,
                                   knsDraining, knsFlush,  knsReserved, knsUp};
  static krm_t Provisioner;
  struct Row {
    const char *Name;
    std::function<void()> Set;
  };
  kreq_t *RQ = J->Req[0];
  const Row Delays[] = {
      {"no delays", [] {}},
      {"busy delay", [] { KPar[0].NodeBusyStateDelayTime = 300; }},
      {"down nodes refused", [] { KPar[0].NodeDownStateDelayTime = -1; }},
      {"down delay", [] { KPar[0].NodeDownStateDelayTime = 300; }},
      {"drain delay", [] { KPar[0].NodeDrainStateDelayTime = 600; }},
      {"provisioning",
       [RQ] {
         RQ->Opsys = 3;
         RQ->VMUsagePolicy = kvmupPMOnly;
         KSched.ProvRM = &Provisioner;
         KSched.DefProvDuration = 600;
       }},
      {"overcommit", [] { KSched.ResOvercommitSpecified[0] = TRUE; }},
  };
  struct Events {
    const char *Name;
    std::vector<std::array<long, 3>> Holds; // start, end (offsets from now), tasks
  };
  const Events EventRows[] = {
      {"a running job", {{-600, 1800, 4}}},
      {"two running jobs, one ends soon", {{-3600, 300, 2}, {-60, 7200, 3}}},
      {"one starts now", {{0, 3600, 5}}},
      {"one starts later", {{900, 4000, 8}}},
      {"one over, one running", {{-7200, -3600, 8}, {-60, 1200, 6}}},
  };
  RQ->TaskCount = 6;
  int Short = 0, Found = 0, Delayed = 0;
  int K = 0; // names stay unique across rows: the table keeps one reservation per name
  for (const Events &Ev : EventRows) {
    std::vector<krsv_t *> Held;
    for (const auto &H : Ev.Holds)
      Held.push_back(Hold(("sd." + std::to_string(K++)).c_str(), H[0], H[1], (int)H[2]));
    N->ARes.Procs = 8 - 4;
    for (const Row &D : Delays)
      for (const KNodeStateEnum State : States)
        for (const long Start : {KTEST_NOW, KTEST_NOW + 600}) {
          SCOPED_TRACE(std::string(Ev.Name) + ", " + D.Name + ", state " +
                       std::to_string(State) + ", start " + std::to_string(Start - KTEST_NOW));
          KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
              KPar[0].NodeDrainStateDelayTime = 0;
          RQ->Opsys = 0;
          RQ->VMUsagePolicy = kvmupNONE;
          KSched.ProvRM = nullptr;
          KSched.DefProvDuration = 0;
          KSched.ResOvercommitSpecified[0] = FALSE;
          D.Set();
          N->State = State;
          N->EState = (State == knsBusy) ? knsIdle : State;
          const int Handed =
              KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &RQ->DRes, Start, 1, nullptr);
          kjobnrangefacts_t F;
          KJobNRangeFactsInit(J, RQ, Start, &F);
          Short += F.Short ? 1 : 0;
          long Delay = 0;
          KJobGetNodeStateDelay(J, RQ, N, 1, &Delay);
          Delayed += (Delay != 0) ? 1 : 0;
          auto Get = [&](bool Facts) {
            KJobNRangeUseFacts(Facts);
            const KRsvDirKnownTC H(J, RQ, N, Start, Handed);
            const KJobNRangeFactsScope Scope(&F);
            int TC = -1;
            long Duration = -1;
            char Aff = 99;
            KRsvTypeEnum Type = krtJob;
            const int RC =
                KJobGetNRange(J, RQ, N, Start, &TC, &Duration, &Aff, &Type, FALSE, nullptr);
            KJobNRangeUseFacts(true);
            return std::to_string(RC) + " " + std::to_string(TC) + "x" +
                   std::to_string(Duration) + " aff " + std::to_string(Aff) + " type " +
                   std::to_string(Type);
          };
          // Each road once with the memo fresh for the node, then again from its answers.
          KJobSNRangeMemoReset();
          const std::string Without = Get(false);
          EXPECT_EQ(Without, Get(true)) << "by the facts, the walk's own answer";
          EXPECT_EQ(Without, Get(false)) << "without them, from the memo";
          KJobSNRangeMemoReset();
          EXPECT_EQ(Without, Get(true)) << "by the facts, fresh";
          EXPECT_EQ(Without, Get(true)) << "by the facts, from the memo";
          EXPECT_EQ(Without, Get(false)) << "without them, from the memo kept by the facts";
          Found += (Without[0] == '0' + SUCCESS) ? 1 : 0;
        }
    for (krsv_t *R : Held)
      KRERelease(N, R);
    N->ARes.Procs = 8;
  }
  KPar[0].NodeBusyStateDelayTime = KPar[0].NodeDownStateDelayTime =
      KPar[0].NodeDrainStateDelayTime = 0;
  RQ->Opsys = 0;
  RQ->VMUsagePolicy = kvmupNONE;
  KSched.ProvRM = nullptr;
  KSched.DefProvDuration = 0;
  KSched.ResOvercommitSpecified[0] = FALSE;
  N->State = N->EState = knsIdle;
  KJobSNRangeMemoReset();
  EXPECT_GT(Short, 300) << "the facts apply to most rows";
  EXPECT_GT(Found, 150) << "many rows find tasks";
  EXPECT_GT(Delayed, 60) << "many rows have a delay";
}

// The memo of walks checks a reservation's access once per affinity for a job whose check
// does not read the overlap, and once per overlap for a job that asks for a reservation map
// (its check weighs the overlap against the reservation's credentials). On a node whose range
// splits when a job ends, a user reservation is checked at its start and at its end with two
// overlaps; a map-asking job is admitted at the end only. Each job asked after each
// other (the second answer from the first's walk where the memo holds) gives the walk's
// answer.
TEST_F(KJobSNRangeTest, MemoChecksTheOverlapWhereTheAccessCheckReadsIt)
{
  Hold("ov.1", -600, 600, 4);
  krsv_t *Late = UserRsv("ov.2", -300, 1800, 1, 1, "carol");
  // At its end the range that opened when ov.1 ended is 1200 s old: that overlap admits.
  const int64_t AtEnd = 1200;
  ASSERT_EQ(SUCCESS, KACLSet(&Late->CL, kaDuration, &AtEnd, kcmpEQ, knmNeutralAffinity, nullptr,
                             FALSE));
  J->SpecWCLimit[0] = 3600;
  struct JobRow {
    const char *Name;
    bool Map;
  };
  const JobRow Rows[] = {{"plain", false}, {"asks a map", true}, {"plain again", false},
                         {"asks a map again", true}};
  std::vector<kjob_t *> Js;
  for (const JobRow &Row : Rows) {
    kjob_t *W = Job(("ov.j" + std::to_string(Js.size())).c_str(), 1, 2);
    W->Credential.U = Bob;
    W->SpecWCLimit[0] = 3600;
    KACLSet(&W->Credential.CL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
    if (Row.Map)
      bmset(&W->SpecFlags, kjfRsvMap);
    Js.push_back(W);
  }
  auto Ask = [&](const kjob_t *W) {
    // Any start from now with 7 of the 8 processors: only once both jobs gave theirs back.
    krange_t RRange[2]{};
    RRange[0].STime = (unsigned long)KSched.Time;
    RRange[0].ETime = (unsigned long)KSNRT_INF;
    RRange[0].TC = 7;
    RRange[0].NC = 1;
    std::vector<krange_t> A(KMAX_RANGE);
    char Aff = 99;
    const int RC = KJobGetSNRange(W, W->Req[0], N, RRange, 0, &Aff, nullptr, A.data(), nullptr,
                                  FALSE, nullptr);
    std::string Out = std::to_string(RC);
    for (int I = 0; RC == SUCCESS && I < KMAX_RANGE && A[I].ETime != 0; I++)
      Out += " " + std::to_string((long)A[I].STime - KSched.Time) + "-" +
             std::to_string((long)A[I].ETime - KSched.Time) + ":" + std::to_string(A[I].TC);
    return Out + " aff " + std::to_string(Aff);
  };
  std::vector<std::string> Walked;
  KJobSNRangeUseMemo(false);
  for (const kjob_t *W : Js)
    Walked.push_back(Ask(W));
  KJobSNRangeUseMemo(true);
  EXPECT_NE(Walked[0], Walked[1]) << "the overlap decides for the map-asking job";
  long Hits = 0;
  for (size_t First = 0; First < Js.size(); First++)
    for (size_t Then = 0; Then < Js.size(); Then++) {
      SCOPED_TRACE(std::string(Rows[First].Name) + ", then " + Rows[Then].Name);
      KJobSNRangeMemoReset();
      EXPECT_EQ(Walked[First], Ask(Js[First]));
      EXPECT_EQ(Walked[Then], Ask(Js[Then]));
      long H = 0;
      KJobSNRangeMemoStats(&H, nullptr);
      Hits += H;
    }
  EXPECT_GT(Hits, 4) << "answers come from walks made for other jobs";
  for (kjob_t *W : Js)
    KACLFreeList(&W->Credential.CL);
  KACLFreeList(&Late->CL);
  KJobSNRangeMemoReset();
}

// A walk answers the end event's access check of a reservation from its start event's
// check (and an untraced walk opens a split range without working out the count it then
// replaces): against walks that check every event and traced walks, over jobs whose checks come out differently
// (excluded, included by name, ignoring job reservations, asking a map, owning one), nodes
// with job and user reservations before, at and after the start, expired ones and
// overlapping ones that move the affinity between a reservation's two events, both affinity
// policies and several passes with reservations made, changed and released between them.
TEST_F(KJobSNRangeTest, WalkReusesAnAccessCheckAsTheCheckItself)
{
  KJobSNRangeMemoReset();
  KJobSNRangeUseMemo(false);
  std::vector<knode_t *> Ns;
  for (int I = 0; I < 8; I++)
    Ns.push_back(Node(("cr" + std::to_string(I)).c_str(), 16));
  struct Held {
    knode_t *N;
    krsv_t *R;
  };
  std::vector<Held> Holds;
  int K = 0;
  auto Hold = [&](size_t I, long S, long E, int TC, kjob_t *By = nullptr) {
    krsv_t *R = Rsv(("cr.h" + std::to_string(K++)).c_str(), krtJob, KSched.Time + S,
                    KSched.Time + E, 1);
    R->J = (By != nullptr) ? By : O;
    KREInsert(Ns[I], KSched.Time + S, KSched.Time + E, R, &R->DRes, TC);
    Holds.push_back({Ns[I], R});
    return R;
  };
  auto UserHold = [&](size_t I, long S, long E, int TC, const char *Admit) {
    krsv_t *R = Rsv(("cr.u" + std::to_string(K++)).c_str(), krtUser, KSched.Time + S,
                    KSched.Time + E, 1);
    std::string Line = std::string("USER==") + Admit;
    KACLLoadConfigLine(&R->ACL, Line.data(), kSet, nullptr, FALSE);
    KREInsert(Ns[I], KSched.Time + S, KSched.Time + E, R, &R->DRes, TC);
    Holds.push_back({Ns[I], R});
    return R;
  };
  auto Release = [&](krsv_t *R) {
    for (size_t I = 0; I < Holds.size(); I++)
      if (Holds[I].R == R) {
        KRERelease(Holds[I].N, R);
        Holds.erase(Holds.begin() + (long)I);
        return;
      }
    ADD_FAILURE() << "not held";
  };
  auto Names = [](std::initializer_list<const char *> L) {
    char **A = static_cast<char **>(calloc(L.size() + 1, sizeof(char *)));
    size_t I = 0;
    for (const char *S : L)
      A[I++] = strdup(S);
    return A;
  };

  enum Kind { kPlain, kExcludes, kIncludes, kIgnJobRsv, kMap, kOwner, kExcludesAll };
  struct JobRow {
    const char *Name;
    Kind How;
    int Tasks;
  };
  const JobRow JobRows[] = {
      {"plain, 2 tasks", kPlain, 2},          {"plain, 12 tasks", kPlain, 12},
      {"excludes cr.h0 and cr.u3", kExcludes, 4}, {"includes cr.h1", kIncludes, 4},
      {"ignores job reservations", kIgnJobRsv, 6}, {"asks a map", kMap, 4},
      {"owns reservations", kOwner, 4},       {"excludes every one", kExcludesAll, 3},
  };
  std::vector<kjob_t *> Js;
  for (const JobRow &Row : JobRows) {
    kjob_t *W = Job(("cr.j" + std::to_string(Js.size())).c_str(), 1, Row.Tasks);
    W->Credential.U = Bob;
    W->SpecWCLimit[0] = 3600;
    KACLSet(&W->Credential.CL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
    switch (Row.How) {
    case kExcludes: W->RsvExcludeList = Names({"cr.h0", "cr.u3"}); break;
    case kIncludes: W->RsvAList = Names({"cr.h1"}); break;
    case kIgnJobRsv: bmset(&W->IFlags, kjifIgnJobRsv); break;
    case kMap: bmset(&W->SpecFlags, kjfRsvMap); break;
    case kExcludesAll: W->RsvExcludeList = Names({"[ALL]"}); break;
    default: break;
    }
    Js.push_back(W);
  }
  kjob_t *Owner = Js[6];

  auto Build = [&] {
    Hold(0, -600, 1800, 4);            // cr.h0: a running job
    Hold(1, -3600, 600, 8);            // cr.h1, cr.h2: two running jobs
    Hold(1, -60, 7200, 4);
    UserHold(2, -100, 5000, 8, "bob"); // cr.u3: bob may use it
    Hold(2, -50, 2000, 4);             // cr.h4 inside it: the affinity moves in between
    UserHold(3, -100, 5000, 8, "carol");
    Hold(3, 0, 3600, 6);               // starts at the start
    Hold(4, 600, 4000, 16);            // starts after it
    Hold(4, -7200, -3600, 16);         // over before now
    Hold(5, -60, 1800, 4, Owner);      // the owner's own, and another job's around it
    Hold(5, -120, 2400, 6);
    Hold(6, -60, 1200, 16);            // full
    UserHold(7, 300, 900, 4, "bob");   // a user reservation inside a job's
    Hold(7, -60, 3000, 8);
  };

  struct Query {
    const char *Name;
    long S, E; // offsets from now; E < 0: the task probe from S
    int TC;
  };
  const Query Queries[] = {
      {"tasks from now", 0, -1, 0},
      {"start now, 1 task", 0, 0, 1},
      {"start within two hours, 2 tasks", 0, 7200, 2},
      {"start later, any time", 1000, KSNRT_INF - KTEST_NOW, 1},
  };
  auto Ask = [&](const kjob_t *W, const knode_t *M, const Query &Q) {
    const kreq_t *RQ = W->Req[0];
    char Aff = 99;
    KRsvTypeEnum Type = krtJob;
    if (Q.E < 0) {
      int TC = -1;
      long Duration = -1;
      const int RC = KJobGetNRange(W, RQ, M, KSched.Time + Q.S, &TC, &Duration, &Aff, &Type,
                                   FALSE, nullptr);
      return std::to_string(RC) + " " + std::to_string(TC) + "x" + std::to_string(Duration) +
             " aff " + std::to_string(Aff);
    }
    krange_t RRange[2]{};
    RRange[0].STime = (unsigned long)(KSched.Time + Q.S);
    RRange[0].ETime = (unsigned long)(KSched.Time + Q.E);
    RRange[0].TC = Q.TC;
    RRange[0].NC = 1;
    std::vector<krange_t> A(KMAX_RANGE);
    const int RC = KJobGetSNRange(W, RQ, M, RRange, 0, &Aff, &Type, A.data(), nullptr, FALSE,
                                  nullptr);
    std::string Out;
    for (int I = 0; RC == SUCCESS && I < KMAX_RANGE && A[I].ETime != 0; I++)
      Out += " " + std::to_string((long)A[I].STime - KSched.Time) + "-" +
             std::to_string((long)A[I].ETime - KSched.Time) + ":" + std::to_string(A[I].TC);
    return std::to_string(RC) + Out + " aff " + std::to_string(Aff);
  };

  const KNodeAffinityPolicyEnum Policy = KSched.NAffinityPolicy;
  const long Start = KSched.Time;
  const long Reused0 = KJobSNRangeChecksReused();
  std::set<std::string> Answers;
  for (const KNodeAffinityPolicyEnum P : {Policy, knapPositive})
    for (int Pass = 0; Pass < 4; Pass++) {
      SCOPED_TRACE("affinity policy " + std::to_string(P) + ", pass " + std::to_string(Pass));
      KSched.NAffinityPolicy = P;
      if (Pass == 0) {
        Build();
      } else if (Pass == 1) {
        // Reservations made and released, one replaced by a longer one.
        Hold(0, 0, 900, 2);
        Release(Holds[1].R);
        UserHold(4, -50, 3000, 4, "bob");
        Release(Holds[4].R);
        Hold(2, -50, 4000, 6);
      } else if (Pass == 2) {
        KSched.Time += 700; // past starts and ends
      } else {
        Holds[0].R->JCount = 1; // a job limit that the first one reaches
        Holds[0].R->MaxJob = 1;
        Hold(6, 100, 200, 1, Owner);
      }
      for (const Query &Q : Queries)
        for (size_t JI = 0; JI < Js.size(); JI++)
          for (size_t NI = 0; NI < Ns.size(); NI++) {
            SCOPED_TRACE(std::string(Q.Name) + ", " + JobRows[JI].Name + ", node " +
                         std::to_string(NI));
            KJobSNRangeUseCheckReuse(false);
            const std::string Checked = Ask(Js[JI], Ns[NI], Q);
            KJobSNRangeUseCheckReuse(true);
            EXPECT_EQ(Checked, Ask(Js[JI], Ns[NI], Q));
            // A traced walk takes none of the untraced walk's shortcuts.
            const int Threshold = klog.Threshold;
            CaptureLog(9);
            const std::string Traced = Ask(Js[JI], Ns[NI], Q);
            klog.Threshold = Threshold;
            EXPECT_EQ(Checked, Traced) << "traced";
            Answers.insert(Checked);
          }
      if (Pass == 3) {
        for (const Held &H : Holds)
          KRERelease(H.N, H.R);
        Holds.clear();
        KSched.Time = Start;
      }
    }
  KSched.NAffinityPolicy = Policy;
  EXPECT_GT(KJobSNRangeChecksReused() - Reused0, 100) << "walks answer checks again";
  EXPECT_GT(Answers.size(), 30u) << "the table gives many different answers";
  for (kjob_t *W : Js)
    KACLFreeList(&W->Credential.CL);
  KJobSNRangeUseMemo(true);
  KJobSNRangeMemoReset();
}

// The narrow search (the default) weighs the node's ranges by the job's walltime. Running
// jobs hold part of the 8-processor node; the start the node offers a job of Tasks tasks must
// stay where it is when the search is made again later with nothing lost (only time passed,
// or a running job ended early), and must never overlap a hold a reservation has after it.
TEST_F(KJobSNRangeTest, NarrowSearchKeepsTheEarliestStartOfAPartlyUsedNode)
{
  struct Hold3 { long S, E; int TC; };
  struct Row {
    const char *Name;
    std::vector<Hold3> Holds;
    long WallTime;
    int Tasks;
    std::vector<long> At; // clock offsets at which the search is made
    long Want;            // earliest start offset with Tasks tasks; -1: none
  };
  const Row Rows[] = {
      {"partly used node: the start at a running job's end keeps its count as time passes",
       {{-9000, 4000, 2}, {-60, 9000, 2}}, 3600, 6, {0, 60, 600, 3990}, 4000},
      {"a running job that ended early brings the start forward, never back",
       {{-9000, 2000, 2}, {-60, 9000, 2}}, 3600, 6, {0, 600, 1990}, 2000},
      {"the whole node waits for every running job", {{-9000, 4000, 2}, {-60, 9000, 2}}, 3600,
       8, {0, 600}, 9000},
      {"a walltime longer than the gap: the later count holds for the whole run",
       {{-9000, 4000, 2}, {-60, 9000, 2}}, 7200, 6, {0, 600}, 4000},
      {"a walltime far over the free time still starts at the end of the running job",
       {{-100, 3000, 4}}, 43200, 8, {0, 60, 2000}, 3000},
      {"a reservation after a running job: no start of more tasks than it leaves over it",
       {{-100, 3000, 4}, {3000, 6600, 6}}, 3600, 4, {0, 60}, 6600},
      {"a reservation after a running job: what it leaves can start now",
       {{-100, 3000, 4}, {3000, 6600, 6}}, 3600, 2, {0, 60}, -2},
      {"a short job fits before the reservation", {{-100, 3000, 4}, {3000, 6600, 6}}, 2000, 4,
       {0}, -2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.RsvSearchAlgo = 0; // narrow
    J->SpecWCLimit[0] = R.WallTime;
    J->Req[0]->TaskCount = R.Tasks;
    J->Request.TC = R.Tasks;
    int I = 0;
    for (const Hold3 &H : R.Holds)
      Hold(("o." + std::to_string(++I)).c_str(), H.S, H.E, H.TC);
    for (const long At : R.At) {
      SCOPED_TRACE("search at " + std::to_string(At));
      KSched.Time = KTEST_NOW + At;
      krange_t RRange[2]{};
      RRange[0].STime = (unsigned long)KSched.Time;
      RRange[0].ETime = (unsigned long)KSNRT_INF;
      RRange[0].TC = 1;
      RRange[0].NC = 1;
      std::vector<krange_t> A(KMAX_RANGE), SR(KMAX_RANGE);
      char Aff = 0;
      ASSERT_EQ(SUCCESS, KJobGetSNRange(J, J->Req[0], N, RRange, 0, &Aff, nullptr, A.data(),
                                        nullptr, FALSE, nullptr));
      ASSERT_EQ(SUCCESS, KRLSFromA(R.WallTime, A.data(), SR.data())) << Ranges(A.data());
      long Got = -1;
      for (int K = 0; K < KMAX_RANGE && SR[K].ETime != 0 && Got == -1; K++)
        if (SR[K].TC >= R.Tasks)
          Got = (long)SR[K].STime - KTEST_NOW;
      // -2: a start at the time of the search.
      EXPECT_EQ((R.Want == -2) ? At : R.Want, Got) << Ranges(A.data());
    }
  }
}
