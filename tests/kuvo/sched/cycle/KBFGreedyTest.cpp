/*
 * Runs the greedy backfill search on small made-up clusters and checks which jobs it starts.
 * Function doubles stand in for the start, window and best-fit calls and for the usage statistic;
 * each writes what it was asked into the global KBFGR, which the tests then compare as joined
 * text, along with the captured log. The fixture installs the doubles and empties the record once
 * per test. A test that runs the search for several rows therefore has to empty KBFGR and the job
 * tables itself before each row, while the window and its nodes carry over.
 */
#include "KBFGreedy.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KJobTable.h"
#include "KJobUpdate.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "../../rsv/KRsvTestModel.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the start, window and best-fit doubles were asked, and how they answer.
struct KBFGreedyRec {
  std::vector<std::string> Started;   // jobs started, in order
  std::vector<std::string> StartMsgs; // the start message of each start attempt
  std::vector<std::string> Refuse;    // jobs whose start fails
  std::string Occupy;                 // job whose start leaves every node busy
  std::vector<std::string> Shapes;    // "name reqs=N sync=B" of each job started
  std::vector<std::string> BFUsage;   // jobs counted as bypassing idle jobs
  std::vector<std::string> Windows;   // "procs ptindex min seeklong msg" per window asked
  // FAILURE makes the window double return before it touches its outputs; with another value it
  // hands out its fixed window.
  int WindowRC = SUCCESS;
  std::vector<std::string> BestFits;  // "queue|nodes|duration|nc|pc|partition|level"
  // Node states seen at each start, as "node:state" items.
  std::vector<std::string> StatesAtStart;
};
// Global because the doubles are plain functions with no argument through which a test could pass
// its own record.
KBFGreedyRec KBFGR;

// Walks every node the iterator knows, not just those of the window, so a node outside the window
// that was changed shows up too.
std::string KBFGreedyTestStates()
{
  std::string S;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    if (!S.empty())
      S += " ";
    S += std::string(N->Name) + ":" + KNodeState[N->State];
  }
  return S;
}

// Messages and node states are recorded before the refusal check, so they hold one entry per
// attempt, while Started and Shapes hold successful starts only. With b refused and c started,
// StartMsgs has two entries and Started has one.
int KBFGreedyTestStart(kjob_t *J, char *SEMsg, int *, const char *Msg)
{
  KBFGR.StartMsgs.emplace_back(Msg != nullptr ? Msg : "");
  KBFGR.StatesAtStart.push_back(KBFGreedyTestStates());
  for (const std::string &R : KBFGR.Refuse)
    if (R == J->Name) {
      KUStrCpy(SEMsg, "manager refused", KMAX_LINE);
      return FAILURE;
    }
  KBFGR.Started.emplace_back(J->Name);
  int Reqs = 0;
  // A job that uses all KMAX_REQ_PER_JOB slots has no null entry to stop at, so the bound is
  // tested before the slot is read.
  while (Reqs < KMAX_REQ_PER_JOB && J->Req[Reqs] != nullptr)
    Reqs++;
  KBFGR.Shapes.push_back(std::string(J->Name) + " reqs=" + std::to_string(Reqs) +
                         " sync=" + std::to_string(bmisset(&J->IFlags, kjifMasterSyncJob)));
  // Done after the states were recorded, so StatesAtStart shows the nodes as this start found
  // them; the next attempt is the first to see them busy.
  if (KBFGR.Occupy == J->Name) {
    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      N->State = knsBusy;
  }
  return SUCCESS;
}

// Records the question even when it is set to fail, so a test can tell "asked and refused" from
// "never asked". The job passed in needs at least one requirement, since Req[0] is read unchecked.
int KBFGreedyTestWindow(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                        long *ADuration, kbool_t SeekLong, char *Msg)
{
  KBFGR.Windows.push_back(std::to_string(TJ->Req[0]->DRes.Procs) + " " +
                          std::to_string(TJ->Req[0]->PtIndex) + " " + std::to_string(SMinTime) +
                          " " + std::to_string(SeekLong) + " " +
                          ((Msg == nullptr) ? "nomsg" : "msg"));
  if (KBFGR.WindowRC == FAILURE)
    return FAILURE;
  node_iter It;
  knode_t *N = nullptr;
  KNLClear(&ANL);
  // One node, three tasks and 900 seconds differ from the 2 nodes, 8 processors and much longer
  // duration that Run passes by default. If those values reach best fit, they came from this
  // window and not from the search's own arguments.
  if (It.get_next(&N) == SUCCESS)
    KNLAdd(&ANL, N, 3);
  *ANC = 1;
  *ATC = 3;
  *ADuration = 900;
  return SUCCESS;
}

// Q must end with a null entry. Level is written as its number, since the record holds only text.
int KBFGreedyTestBestFit(kjob_t **Q, KPolicyTypeEnum Level, knl_t &NL, unsigned long Duration,
                         int NC, int PC, kpar_t *P)
{
  std::string Queue, Nodes;
  for (int I = 0; Q[I] != nullptr; I++)
    Queue += std::string(I ? "," : "") + Q[I]->Name;
  NL.ToString(1, ",", '\0', 1, Nodes);
  KBFGR.BestFits.push_back(Queue + "|" + Nodes + "|" + std::to_string(Duration) + "|" +
                           std::to_string(NC) + "|" + std::to_string(PC) + "|" + P->Name +
                           "|" + std::to_string(Level));
  return SUCCESS;
}

int KBFGreedyTestBFUsage(const kjob_t *J)
{
  KBFGR.BFUsage.emplace_back(J->Name);
  return SUCCESS;
}

// No entries give an empty string, which the tests use for "nothing happened". An entry with
// blanks inside looks the same as several entries, so the joined text is only clear when the
// expected count is obvious.
std::string KBFGreedyTestJoin(const std::vector<std::string> &V)
{
  std::string S;
  for (const std::string &E : V)
    S += (S.empty() ? "" : " ") + E;
  return S;
}

// A job's shape: its tasks, processors per task and walltime.
struct KBFGreedyShape {
  const char *Name;
  int Tasks;
  int Procs;
  long WC;
};

class KBFGreedyTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    // The record outlives the fixture object, so without this a test would also see the starts of
    // the test before it.
    KBFGR = KBFGreedyRec{};
    kbfgreedycalls_t C{KBFGreedyTestStart, KBFGreedyTestWindow, KBFGreedyTestBestFit};
    KBFGreedySetCalls(&C);
    kstatdir_t D{};
    D.UpdateBFUsage = KBFGreedyTestBFUsage;
    KStatDirSet(&D);
    KSched.SharedPtIndex = -1;
    KSched.MaxJobStartPerIteration = -1;
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[1].BFMetric = kbfmNONE; // the global partition's metric applies
    KPar[1].NAllocPolicy = knalFirstAvailable;
    // These totals match TwoNodeWindow: two nodes of four processors make 8.
    KPar[1].IdleNodes = 2;
    KPar[1].ARes.Procs = 8;
  }
  void TearDown() override
  {
    KBFGreedySetCalls(nullptr);
    KStatDirSet(nullptr);
    KRsvTest::TearDown();
  }

  // Two nodes of four processors, both in the window with all their processors.
  void TwoNodeWindow()
  {
    for (const char *Name : {"n1", "n2"}) {
      knode_t *N = Node(Name, 4);
      KNLAdd(&Window, N, 4);
    }
  }

  // An idle job of partition 1 with the given shape, its processor count computed.
  static kjob_t *ShapedJob(const KBFGreedyShape &S)
  {
    // Job takes processors before tasks, the reverse of the shape's field order. {"a", 5, 1, 100}
    // is five tasks of one processor, which may spread over nodes; {"a", 1, 4, 100} is one task
    // that needs a whole four-processor node.
    kjob_t *J = Job(S.Name, S.Procs, S.Tasks);
    J->EState = kjsIdle;
    J->Request.TC = S.Tasks;
    J->Req[0]->TaskRequestList[0] = S.Tasks;
    J->SpecWCLimit[0] = J->WCLimit = S.WC;
    bmset(&J->PAL, 1);
    bmset(&J->CurrentPAL, 1);
    // Has to follow the task counts, as the processor total is worked out from them. A test that
    // wants another total must set it after this call.
    KJobUpdateResourceCache(J, nullptr, 0, nullptr);
    return J;
  }

  // The candidate list of the shapes, in order, null-ended.
  std::vector<kjob_t *> Queue(const std::vector<KBFGreedyShape> &Shapes)
  {
    std::vector<kjob_t *> Q;
    for (const KBFGreedyShape &S : Shapes)
      Q.push_back(ShapedJob(S));
    // The search gets only a pointer to the first entry, so this null is what ends the list;
    // Q.size() is one more than the number of jobs.
    Q.push_back(nullptr);
    return Q;
  }

  // The node count is taken from the window, but ProcCount is not: tests pass 12 or 16 to allow
  // more processors than the nodes really have. The default duration is longer than the longest
  // walltime used here, 1000000000 seconds, so it rules no job out.
  int Run(std::vector<kjob_t *> &Q, int ProcCount = 8, unsigned long Duration = 2140000000UL)
  {
    return KBFGreedy(Q.data(), kptOff, Window, Duration, KNLCount(&Window), ProcCount,
                     &KPar[1]);
  }

  // Empty at the start of each test; the test fills it before calling Run.
  knl_t Window;
};

} // namespace

TEST_F(KBFGreedyTest, StartsTheCombinationWithTheHighestSummedMetric)
{
  // a (5 processors) fits first, but b and c together are worth more under most metrics.
  struct Row {
    const char *Name;
    KBFMetricEnum Metric;
    long WCA, WCB; // walltime of a, and of b and c
    const char *Want;
  };
  // In the last row a is worth 5 * 1000000000 = 5000000000 and b with c 8000000000. Cut to signed
  // 32 bits these would become 705032704 and -589934592, and a would wrongly win, so the row fails
  // if the sum is kept too narrow.
  const Row Rows[] = {
      {"processors: 4 + 4 beat 5", kbfmProcs, 100, 100, "b c"},
      {"nodes count processors", kbfmNodes, 100, 100, "b c"},
      {"seconds: 3000 beat 1000 + 1000", kbfmWalltime, 3000, 1000, "a"},
      {"processor-seconds: 5000 beat 2400 + 2400", kbfmPS, 1000, 600, "a"},
      {"processor-seconds past 32 bits", kbfmPS, 1000000000L, 1000000000L, "b c"},
  };
  TwoNodeWindow();
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KBFGR = KBFGreedyRec{};
    // Lets the next row create jobs named a, b and c again. It comes before Queue, which fills the
    // tables anew.
    KJobTablesReset();
    KPar[0].BFMetric = R.Metric;
    auto Q = Queue({{"a", 5, 1, R.WCA}, {"b", 4, 1, R.WCB}, {"c", 4, 1, R.WCB}});
    EXPECT_EQ(SUCCESS, Run(Q));
    EXPECT_EQ(R.Want, KBFGreedyTestJoin(KBFGR.Started));
    EXPECT_EQ(R.Want, KBFGreedyTestJoin(KBFGR.BFUsage));
    for (kjob_t *J : Q) {
      if (J == nullptr)
        continue;
      // The blanks around both strings make this a whole-name match, so a job's name is not found
      // inside a longer one.
      const bool Want = (" " + std::string(R.Want) + " ").find(
                            " " + std::string(J->Name) + " ") != std::string::npos;
      EXPECT_EQ(Want, bmisset(&J->SysFlags, kjfBackfill)) << J->Name;
    }
    for (const std::string &M : KBFGR.StartMsgs)
      EXPECT_EQ("job backfilled", M);
    EXPECT_TRUE(KBFGR.Windows.empty()) << "every start succeeded: no fall-back";
  }
}

TEST_F(KBFGreedyTest, PartitionMetricWinsOverTheGlobalOne)
{
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  KPar[1].BFMetric = kbfmWalltime;
  // The two metrics disagree here: by processors b and c win with 8 against 5, by walltime a wins
  // with 3000 against 2000. Starting a therefore shows that the partition's metric was used.
  auto Q = Queue({{"a", 5, 1, 3000}, {"b", 4, 1, 1000}, {"c", 4, 1, 1000}});
  EXPECT_EQ(SUCCESS, Run(Q));
  EXPECT_EQ("a", KBFGreedyTestJoin(KBFGR.Started));
}

// With a limit of 2 the first search has already kept a, worth 5, so a is started although b and c
// would have given 8. With 3 the second search completes and the limit is not reported.
TEST_F(KBFGreedyTest, SearchesStopAtTheScheduleLimitAndStartTheBestSoFar)
{
  struct Row {
    int Max;
    const char *Want;
    bool LimitLogged;
  };
  // Search 1 places a; search 2 places b and c, which use every processor and end the search.
  const Row Rows[] = {
      {1, "", true},    // the first search stops at a before placing it
      {2, "a", true},   // the second search stops at b
      {3, "b c", false},
      {10000, "b c", false},
  };
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  for (const Row &R : Rows) {
    SCOPED_TRACE("BFMaxSchedules " + std::to_string(R.Max));
    KBFGR = KBFGreedyRec{};
    KJobTablesReset();
    KPar[0].BFMaxSchedules = R.Max;
    auto Q = Queue({{"a", 5, 1, 100}, {"b", 4, 1, 100}, {"c", 4, 1, 100}});
    CaptureLog(5);
    EXPECT_EQ(SUCCESS, Run(Q));
    const std::string Log = LogText();
    EXPECT_EQ(R.Want, KBFGreedyTestJoin(KBFGR.Started));
    EXPECT_EQ(R.LimitLogged,
              Log.find("max backfill schedules reached in KBFGreedy (" + std::to_string(R.Max) +
                       ") on iteration 5") != std::string::npos)
        << Log;
    EXPECT_EQ(R.Want[0] == '\0', Log.find("no jobs found to backfill") != std::string::npos);
    // Holds for each limit, so a search that was cut short also gives back the nodes it had
    // marked.
    EXPECT_EQ("n1:Idle n2:Idle", KBFGreedyTestStates());
  }
}

TEST_F(KBFGreedyTest, ImprovedCombinationsAreReportedWithTheirSearchNumber)
{
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  // After a, 8 - 5 = 3 processors are left, too few for b or c. The second search places both, 4 +
  // 4 = 8, and leaves none.
  auto Q = Queue({{"a", 5, 1, 100}, {"b", 4, 1, 100}, {"c", 4, 1, 100}});
  CaptureLog(3);
  EXPECT_EQ(SUCCESS, Run(Q));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Improved list found by greedy backfill in 1 searches "
                                        "(utility: 5; processors available: 3)"))
      << Log;
  EXPECT_NE(std::string::npos, Log.find("Improved list found by greedy backfill in 2 searches "
                                        "(utility: 8; processors available: 0)"))
      << Log;
  EXPECT_NE(std::string::npos,
            Log.find("final list found by greedy in 2 searches (8 of 8 procs/utility: 8)"))
      << Log;
}

TEST_F(KBFGreedyTest, NodesOfPlacedJobsAreKeptFromLaterPlacementsAndRestoredAfterwards)
{
  // Three whole-node jobs and a processor budget of 12: only two nodes exist, so the third
  // job must not be placed on a node the first two hold.
  for (const char *Name : {"n1", "n2"})
    KNLAdd(&Window, Node(Name, 4), 4);
  // In the node table but not in the window: the search must neither use it nor alter its state.
  knode_t *Outside = Node("n3", 4);
  Outside->State = knsBusy;
  knode_t *N2 = nullptr;
  KNLGetNodeAtIndex(&Window, 1, &N2);
  // A state other than idle, so that putting back a fixed "idle" instead of the saved state would
  // be noticed.
  N2->State = N2->EState = knsActive;
  KPar[0].BFMetric = kbfmProcs;
  auto Q = Queue({{"a", 1, 4, 100}, {"b", 1, 4, 100}, {"c", 1, 4, 100}});
  EXPECT_EQ(SUCCESS, Run(Q, 12));
  EXPECT_EQ("a b", KBFGreedyTestJoin(KBFGR.Started));
  // The search is over before the first start: every node shows its own state again.
  const std::string Before = std::string("n1:") + KNodeState[knsIdle] + " n2:" +
                             KNodeState[knsActive] + " n3:" + KNodeState[knsBusy];
  ASSERT_EQ(2u, KBFGR.StatesAtStart.size());
  for (const std::string &S : KBFGR.StatesAtStart)
    EXPECT_EQ(Before, S);
  EXPECT_EQ(Before, KBFGreedyTestStates());
}

TEST_F(KBFGreedyTest, JobsThatCannotRunAreNeverStarted)
{
  struct Row {
    const char *Name;
    void (*Spoil)(kjob_t *J);
    bool Started;
  };
  // Each row spoils one thing in a job that otherwise fits. The limits are tested at the edge:
  // 3600 seconds equals the duration and passes, 3601 does not; a total of 9 is one above the 8
  // processors, while the job still has only two tasks.
  const Row Rows[] = {
      {"fit and idle", [](kjob_t *) {}, true},
      {"running", [](kjob_t *J) { J->State = J->EState = kjsRunning; }, false},
      {"expected to run", [](kjob_t *J) { J->EState = kjsRunning; }, false},
      {"longer than the window", [](kjob_t *J) { J->SpecWCLimit[0] = 3601; }, false},
      {"more processors than the window", [](kjob_t *J) { J->TotalProcCount = 9; }, false},
      {"time locked", [](kjob_t *J) { bmset(&J->IFlags, kjifReqTimeLock); }, false},
      {"accounting reservation failed",
       [](kjob_t *J) { bmset(&J->IFlags, kjifBillingReserveFailure); }, false},
  };
  TwoNodeWindow();
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KBFGR = KBFGreedyRec{};
    KJobTablesReset();
    auto Q = Queue({{"a", 2, 1, 3600}});
    // Must come after Queue, which sets the state, walltime and processor total that the rows
    // overwrite.
    R.Spoil(Q[0]);
    EXPECT_EQ(SUCCESS, Run(Q, 8, 3600));
    EXPECT_EQ(R.Started ? "a" : "", KBFGreedyTestJoin(KBFGR.Started));
    EXPECT_EQ(R.Started, bmisset(&Q[0]->SysFlags, kjfBackfill));
  }
}

TEST_F(KBFGreedyTest, FailedStartTriesTheOthersThenBestFitOnAFreshWindow)
{
  struct Row {
    const char *Name;
    int WindowRC;
    bool BestFit;
  };
  const Row Rows[] = {{"window found", SUCCESS, true}, {"no window", FAILURE, false}};
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  KSched.SeekLong = TRUE;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KBFGR = KBFGreedyRec{};
    // Set after the record is emptied, since emptying it also clears the refusals.
    KBFGR.Refuse = {"b"};
    KBFGR.WindowRC = R.WindowRC;
    KJobTablesReset();
    auto Q = Queue({{"a", 5, 1, 100}, {"b", 4, 1, 100}, {"c", 4, 1, 100}});
    EXPECT_EQ(SUCCESS, Run(Q));
    EXPECT_EQ("c", KBFGreedyTestJoin(KBFGR.Started)) << "c is still tried after b failed";
    EXPECT_FALSE(bmisset(&Q[1]->SysFlags, kjfBackfill));
    // Read as one processor per task, partition index 1, minimum time 0, SeekLong on, and no
    // message buffer. A single entry also shows that the window is asked for once, not once per
    // failed job.
    EXPECT_EQ("1 1 0 1 nomsg", KBFGreedyTestJoin(KBFGR.Windows));
    // Best fit gets the whole candidate list, including a, which was not chosen, and c, which was
    // already started. Without a window it is not called, yet the search still returns SUCCESS.
    EXPECT_EQ(R.BestFit ? "a,b,c|n1:3|900|1|3|base|1" : "", KBFGreedyTestJoin(KBFGR.BestFits));
  }
}

TEST_F(KBFGreedyTest, EmptyOrUnplaceableListStartsNothing)
{
  TwoNodeWindow();
  std::vector<kjob_t *> Empty{nullptr};
  EXPECT_EQ(SUCCESS, Run(Empty));
  auto Q = Queue({{"big", 12, 1, 100}}); // more tasks than the window's nodes hold
  // The budget of 16 lets the 12 processors through, so it is the nodes, with room for 8 tasks,
  // that stop the job. As no start was attempted, no fresh window is asked for either.
  EXPECT_EQ(SUCCESS, Run(Q, 16));
  EXPECT_TRUE(KBFGR.Started.empty());
  EXPECT_TRUE(KBFGR.Windows.empty());
  EXPECT_EQ("n1:Idle n2:Idle", KBFGreedyTestStates());
}

TEST_F(KBFGreedyTest, JobWithoutTasksAtItsStartIsCountedAsAMissAndBestFitFollows)
{
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  // b's start takes every node, so c finds no tasks left when its turn comes.
  std::vector<knode_t *> Nodes;
  // Kept so that each pass can set the nodes back to idle; b's start leaves them busy, and the
  // second pass would otherwise find no room for any job.
  for (int I = 0; I < KNLCount(&Window); I++)
    Nodes.push_back(KNLReturnNodeAtIndex(&Window, I));
  // Gives the number that follows the key, or -1 when the message is missing, which then fails the
  // check for at least 1.
  auto MissCount = [](const std::string &Log) {
    const std::string Key = "Cannot get tasks on (ERR: ";
    const size_t At = Log.find(Key);
    return (At == std::string::npos) ? -1 : std::atoi(Log.c_str() + At + Key.size());
  };
  int Misses[2] = {};
  for (int &M : Misses) {
    KBFGR = KBFGreedyRec{};
    KBFGR.Occupy = "b";
    KJobTablesReset();
    for (knode_t *N : Nodes)
      N->State = knsIdle;
    auto Q = Queue({{"a", 5, 1, 100}, {"b", 4, 1, 100}, {"c", 4, 1, 100}});
    CaptureLog(2);
    EXPECT_EQ(SUCCESS, Run(Q));
    const std::string Log = LogText();
    EXPECT_EQ("b", KBFGreedyTestJoin(KBFGR.Started));
    EXPECT_NE(std::string::npos, Log.find("/no reservation/iteration 5).")) << Log;
    EXPECT_EQ(1u, KBFGR.Windows.size()) << "best fit runs on a fresh window";
    M = MissCount(Log);
  }
  // Only a lower bound, because earlier calls in the same process may already have raised the
  // count; the exact check is the difference of one between the two passes.
  EXPECT_GE(Misses[0], 1);
  EXPECT_EQ(Misses[0] + 1, Misses[1]) << "the count lasts from call to call";
}

TEST_F(KBFGreedyTest, SyncMasterIsPlacedAndStartedAsItsCombinedJob)
{
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  auto Q = Queue({{"m", 2, 1, 100}, {"s", 2, 1, 100}});
  kjob_t *M = Q[0];
  M->Depend = new kdepend_t{};
  M->Depend->Type = kdJobSyncMaster;
  M->Depend->Value = strdup("s");
  M->Depend->NextAnd = new kdepend_t{};
  M->Depend->NextAnd->Type = kdJobSyncSlave;
  M->Depend->NextAnd->Value = strdup("s");
  // Ends the list after m. The job s still exists in the job table, and m's dependencies refer to
  // it by name.
  Q[1] = nullptr; // the sync job itself is no candidate
  EXPECT_EQ(SUCCESS, Run(Q));
  // Two requirements show that s was merged into the job that was started, which keeps the
  // master's name.
  EXPECT_EQ("m reqs=2 sync=1", KBFGreedyTestJoin(KBFGR.Shapes));
  EXPECT_TRUE(KBFGR.Windows.empty());
}

TEST_F(KBFGreedyTest, JobRuledOutAloneIsNotExaminedAgainButOnePassedOverIs)
{
  TwoNodeWindow();
  KPar[0].BFMetric = kbfmProcs;
  // Two searches run: {a}, then {b, c}, which uses every processor. "big" can never fit and
  // is given up in the first; the second starts after a, where it finds big's entry given up,
  // and examines b and c again, which did not fit beside a.
  auto Q = Queue({{"a", 5, 1, 100}, {"big", 9, 1, 100}, {"b", 4, 1, 100}, {"c", 4, 1, 100}});
  CaptureLog(6);
  EXPECT_EQ(SUCCESS, Run(Q));
  const std::string Log = LogText();
  // Counts each occurrence, moving on one character after a match, so the checks below can tell
  // "once" from "once per search".
  auto Count = [&Log](const std::string &Text) {
    int N = 0;
    for (size_t At = Log.find(Text); At != std::string::npos; At = Log.find(Text, At + 1))
      N++;
    return N;
  };
  EXPECT_EQ(1, Count("job big is too large")) << Log;
  // This line comes from the first search, where a leaves 3 processors and b needs 4; the
  // "located" line below comes from the second, where b is placed.
  EXPECT_EQ(1, Count("job b does not fit in schedule")) << Log;
  EXPECT_EQ(1, Count("located job 'b' for greedy backfill (size: 4 length: 100)")) << Log;
  EXPECT_EQ(1, Count("BFQueue[1] is not eligible")) << Log;
  EXPECT_EQ("b c", KBFGreedyTestJoin(KBFGR.Started));
}
