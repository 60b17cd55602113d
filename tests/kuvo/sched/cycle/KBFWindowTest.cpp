/*
 * Checks the backfill window search, which takes a template job and a minimum duration and gives
 * the nodes free for longer than that, with the duration they share. The fixture makes four free
 * nodes; a test blocks them with Hold, caps durations with Limit or edits their state, and Run
 * then does one search and gathers its outputs. Feeding a window's duration back as the next
 * minimum walks from many nodes for a short time to few nodes for a long time, and one test drives
 * the whole backfill pass that way with a recording algorithm. Nodes, reservations and scheduler
 * settings outlive a table row, so row loops either undo what a row did, build the fixture anew or
 * rely on the order of the rows.
 */
#include "KBFWindow.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "KACL.h"
#include "KCred.h"
#include "KJobCreds.h"
#include "KJobEnv.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KQueueBackFill.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSysLoopDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// The duration reported for a window without an end. It is also the lowest minimum that is refused
// outright; one second less is still searched.
#define KBFW_INF 2140000000L

// The result of one window search.
struct KBFWindowResult {
  int RC = -1;
  // The outputs start at -7, which no search gives, so a test can tell an output left unwritten
  // from one set to 0.
  int NC = -7;
  int TC = -7;
  long Duration = -7;
  std::string Nodes; // "name:tc" joined by ","
  std::string Msg;
};

std::string KBFWindowNodes(const knl_t &NL)
{
  // Stops at the first empty slot or at the list's size, whichever comes first; an empty list
  // gives "".
  std::string Out;
  for (int I = 0; I < KNLSize(&NL) && KNLReturnNodeAtIndex(&NL, I) != nullptr; I++)
    Out += std::string(Out.empty() ? "" : ",") + KNLGetNodeName(&NL, I) + ":" +
           std::to_string(KNLGetTCAtIndex(&NL, I));
  return Out;
}

// Nodes n1..n4 of 8 processors in partition "base" (1), a second partition "other" (2); a
// template job like the one the backfill pass makes (any user, QoS "[ALL]", partition
// "base") with tasks of 4 processors. Job O (another user's) holds reservations on the nodes.
class KBFWindowTest : public KRsvTest {
 public:
  void SetUp() override
  {
    KRsvTest::SetUp();
    Nodes.clear();
    KNLClear(&NL);
    KCredTableReset();
    KQOSTableReset();
    KSched.DefaultNAccessPolicy = knacShared;
    KSched.MaxRsvPerNode = 8192; // the server's default
    KPar[2].Index = 2;
    KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
    for (const char *Name : {"n1", "n2", "n3", "n4"})
      Nodes.push_back(Node(Name, 8, 1));
    // The owner of the reservations made by Hold. It is a different job from TJ, so they stand in
    // TJ's way.
    O = Job("o", 1, 1);
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&TJ));
    ASSERT_EQ(SUCCESS, KJobSetCreds(TJ, "[ALL]", "[ALL]", "[ALL]", 0, nullptr));
    kqos_t *Q = nullptr;
    ASSERT_EQ(SUCCESS, KQOSAdd("[ALL]", &Q));
    TJ->Credential.Q = Q;
    // Marks TJ as a backfill job, which among other things makes the search pass over nodes
    // without processors.
    bmset(&TJ->IFlags, kjifBFJob);
    TJ->Req[0]->VMUsagePolicy = kvmupAny;
    TJ->Req[0]->PtIndex = 1;
    TJ->Req[0]->DRes.Procs = 4; // two tasks on a free node
  }
  void TearDown() override
  {
    // The template goes first, while the QoS it points to is still in its table.
    KJobFreeTemp(&TJ);
    KRsvTest::TearDown();
    KCredTableReset();
    KQOSTableReset();
  }

  // O's reservation of every processor of N over [NOW + S, NOW + E).
  krsv_t *Hold(knode_t *N, long S, long E)
  {
    // Node and start are both in the name, so one node can carry several holds; the texts expected
    // below quote it, as in "hold.n6.3600".
    const std::string Name = std::string("hold.") + N->Name + "." + std::to_string(S);
    krsv_t *R = Rsv(Name.c_str(), krtJob, KTEST_NOW + S, KTEST_NOW + E, 1);
    R->J = O;
    // This insert is what blocks the node. Rsv alone makes a reservation that sits on no node,
    // which is what Limit relies on.
    KREInsert(N, KTEST_NOW + S, KTEST_NOW + E, R, &R->DRes, N->CRes.Procs);
    return R;
  }

  // A reservation on no node whose access list limits durations to Limit seconds.
  krsv_t *Limit(const char *Name, KRsvTypeEnum Type, int64_t Limit)
  {
    krsv_t *R = Rsv(Name, Type, KTEST_NOW + 100000, KTEST_NOW + 200000);
    // The entry reads "duration at most Limit seconds". As the reservation is not inserted on a
    // node, it can affect a window through this entry alone.
    KACLSet(&R->ACL, kaDuration, &Limit, kcmpLE, knmNeutralAffinity, nullptr, FALSE);
    return R;
  }

  KBFWindowResult Run(long SMinTime, bool WithMsg = false, kbool_t SeekLong = FALSE)
  {
    // NL is not cleared here, so a caller that must not see nodes of an earlier search clears it
    // first.
    KBFWindowResult Out;
    // Filled with 'x' so that text read back has to come from the search, terminator included.
    std::vector<char> Msg(KBF_WINDOW_MSG_SIZE, 'x');
    Out.RC = KBFGetWindow(TJ, SMinTime, &Out.NC, &Out.TC, NL, &Out.Duration, SeekLong,
                          WithMsg ? Msg.data() : nullptr);
    Out.Nodes = KBFWindowNodes(NL);
    if (WithMsg)
      Out.Msg = Msg.data();
    return Out;
  }

  std::vector<knode_t *> Nodes;
  kjob_t *O = nullptr;
  kjob_t *TJ = nullptr;
  knl_t NL;
};

} // namespace

// Each window's duration is the minimum of the next search. n1 is free for 3600 s, n2 for 7200 s
// and n4 without end. Minimum 0 takes all three for the shortest time, 3600; minimum 3600 drops n1
// and gives 7200; minimum 7200 drops n2 and leaves n4, unbounded.
TEST_F(KBFWindowTest, WindowsShrinkInNodesAndGrowInDuration)
{
  Hold(Nodes[0], 3600, 7200);
  Hold(Nodes[1], 7200, 9000);
  Hold(Nodes[2], 0, 600); // busy now: never in a window
  // n4 stays free for ever.
  struct Step {
    long SMinTime;
    int RC;
    int NC;
    long Duration;
    const char *Nodes;
  };
  const Step Steps[] = {
      {0, SUCCESS, 3, 3600, "n1:2,n2:2,n4:2"},
      {3600, SUCCESS, 2, 7200, "n2:2,n4:2"},
      {7200, SUCCESS, 1, KBFW_INF, "n4:2"},
  };
  long SMinTime = 0;
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.SMinTime);
    // Ties the table to the walk: a row's minimum has to be the duration the row before it
    // produced.
    ASSERT_EQ(S.SMinTime, SMinTime);
    KBFWindowResult R = Run(SMinTime);
    EXPECT_EQ(S.RC, R.RC);
    EXPECT_EQ(S.NC, R.NC);
    // A node of 8 processors holds two tasks of 4, hence twice the node count.
    EXPECT_EQ(2 * S.NC, R.TC);
    EXPECT_EQ(S.Duration, R.Duration);
    EXPECT_EQ(S.Nodes, R.Nodes);
    SMinTime = R.Duration;
  }
  // An unbounded window is the last one: its duration is refused as a minimum.
  KBFWindowResult Last = Run(SMinTime);
  // The refusal comes before any output is written, so the -7 marks are still there.
  EXPECT_EQ(FAILURE, Last.RC);
  EXPECT_EQ(-7, Last.NC);
  EXPECT_EQ(-7L, Last.Duration);
}

// A node must be free for longer than the minimum, not just as long. The walk depends on it: the
// node that set the last duration drops out when that duration becomes the minimum, where
// otherwise the same window would come back again and again.
TEST_F(KBFWindowTest, NodeAvailableExactlyTheMinimumIsLeftOut)
{
  // With the other three down, n1 alone decides each result.
  for (knode_t *N : {Nodes[1], Nodes[2], Nodes[3]})
    N->State = N->EState = knsDown;
  Hold(Nodes[0], 3600, 7200);
  struct Row {
    const char *Name;
    long SMinTime;
    int RC;
    int NC;
    long Duration;
  };
  // A scan that finds nothing still writes its outputs: no nodes, no tasks and the unbounded
  // duration. That differs from a refused argument, which leaves them alone.
  const Row Rows[] = {
      {"one second less than the availability", 3599, SUCCESS, 1, 3600},
      {"exactly the availability", 3600, FAILURE, 0, KBFW_INF},
      {"above the availability", 3601, FAILURE, 0, KBFW_INF},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNLClear(&NL);
    KBFWindowResult Got = Run(R.SMinTime);
    EXPECT_EQ(R.RC, Got.RC);
    EXPECT_EQ(R.NC, Got.NC);
    EXPECT_EQ(2 * R.NC, Got.TC);
    EXPECT_EQ(R.Duration, Got.Duration);
    EXPECT_EQ(R.NC == 0 ? "" : "n1:2", Got.Nodes);
  }
}

TEST_F(KBFWindowTest, UnlimitedNodeGivesTheUnboundedDuration)
{
  KBFWindowResult R = Run(0);
  EXPECT_EQ(SUCCESS, R.RC);
  EXPECT_EQ(4, R.NC);
  // The answer is the end of time itself, not the time left until then, which is 440000000 s on
  // the test clock.
  EXPECT_EQ(KBFW_INF, R.Duration) << "not " << (KBFW_INF - KTEST_NOW);

  // The largest minimum accepted: the nodes' availability (the time left until the end of
  // time) is below it, so the scan runs and finds nothing.
  KNLClear(&NL);
  KBFWindowResult Top = Run(KBFW_INF - 1);
  EXPECT_EQ(FAILURE, Top.RC);
  EXPECT_EQ(0, Top.NC);
  EXPECT_EQ(0, Top.TC);
  EXPECT_EQ(KBFW_INF, Top.Duration);
  EXPECT_EQ("", Top.Nodes);
}

// These arguments are turned down before the scan, so counts, duration, text and node list all
// keep what they held. A caller can thus tell them from a search that found no node.
TEST_F(KBFWindowTest, RefusesBadArgumentsWithoutOutput)
{
  struct Row {
    const char *Name;
    bool NullTemplate;
    long SMinTime;
  };
  const Row Rows[] = {
      {"null template", true, 0},
      {"minimum at the end of time", false, KBFW_INF},
      {"minimum past the end of time", false, LONG_MAX},
  };
  CaptureLog(9);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int NC = -7, TC = -7;
    long Dur = -7;
    std::vector<char> Msg(KBF_WINDOW_MSG_SIZE, 'x');
    // Ends the filler, so the buffer is a valid string even when the call writes nothing to it.
    Msg.back() = '\0';
    EXPECT_EQ(FAILURE, KBFGetWindow(R.NullTemplate ? nullptr : TJ, R.SMinTime, &NC, &TC, NL,
                                    &Dur, FALSE, Msg.data()));
    EXPECT_EQ(-7, NC);
    EXPECT_EQ(-7, TC);
    EXPECT_EQ(-7L, Dur);
    EXPECT_EQ('x', Msg[0]) << "the buffer is left alone";
    EXPECT_EQ("", KBFWindowNodes(NL));
  }
  const std::string Log = LogText();
  // The trace line names the output arguments instead of printing their values, and shows a
  // missing template as NULL.
  EXPECT_NE(std::string::npos,
            Log.find("KBFGetWindow(NULL,0,ANC,ATC,ANL,ADuration,FALSE,Msg)"));
  EXPECT_NE(std::string::npos,
            Log.find("KBFGetWindow(temporary_job,2140000000,ANC,ATC,ANL,ADuration,FALSE,Msg)"));
  EXPECT_EQ(std::string::npos, Log.find("resource window:")) << "no scan ran";
}

TEST_F(KBFWindowTest, OutputsMayBeNull)
{
  // The counts, the duration and the text are optional, but the node list is passed by reference
  // and is filled all the same.
  EXPECT_EQ(SUCCESS, KBFGetWindow(TJ, 0, nullptr, nullptr, NL, nullptr, TRUE, nullptr));
  EXPECT_EQ("n1:2,n2:2,n3:2,n4:2", KBFWindowNodes(NL));
}

// A limit cuts the window only when it lies above the minimum and below the nodes' shortest
// availability. With minimum 3600, n1 drops out and the others offer 5400: a limit of 4000 cuts
// that to 4000, while one of 3600 is not above the minimum and leaves 5400. A cut down to the
// minimum would keep the walk from moving on. The node count is not touched by a limit.
TEST_F(KBFWindowTest, ReservationDurationLimitsCutTheWindow)
{
  Hold(Nodes[0], 3600, 7200);
  for (knode_t *N : {Nodes[1], Nodes[2], Nodes[3]})
    Hold(N, 5400, 9000);
  struct Row {
    const char *Name;
    std::function<void(KBFWindowTest *)> Make;
    long SMinTime;
    long Duration;
    int NC;
  };
  using T = KBFWindowTest;
  const Row Rows[] = {
      {"no limits", [](T *) {}, 0, 3600, 4},
      {"a job reservation's limit is ignored",
       [](T *X) { X->Limit("job.limit", krtJob, 1800); }, 0, 3600, 4},
      {"a user reservation's limit below the nodes' shortest availability",
       [](T *X) { X->Limit("user.limit", krtUser, 1800); }, 0, 1800, 4},
      {"the smallest of several limits",
       [](T *X) {
         X->Limit("user.a", krtUser, 2400);
         X->Limit("user.b", krtUser, 1200);
       },
       0, 1200, 4},
      {"a limit equal to the minimum is no cut",
       [](T *X) { X->Limit("user.eq", krtUser, 3600); }, 3600, 5400, 3},
      {"a limit between the minimum and the availability",
       [](T *X) { X->Limit("user.mid", krtUser, 4000); }, 3600, 4000, 3},
      {"a limit above the availability is no cut",
       [](T *X) { X->Limit("user.high", krtUser, 6000); }, 0, 3600, 4},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Make(this);
    KNLClear(&NL);
    KBFWindowResult Got = Run(R.SMinTime);
    EXPECT_EQ(SUCCESS, Got.RC);
    EXPECT_EQ(R.Duration, Got.Duration);
    EXPECT_EQ(R.NC, Got.NC);
    // Each row's limits hold for that row only.
    for (const char *Name : {"job.limit", "user.limit", "user.a", "user.b", "user.eq",
                             "user.mid", "user.high"}) {
      // The reservations stay in the table and lose just their access lists; names that no row has
      // made yet are not found and are skipped. Left in place, the 1200 s limit would cut the last
      // row's 3600 to 1200.
      krsv_t *L = nullptr;
      if (KRsvTableFind(Name, &L) == SUCCESS)
        KACLFreeList(&L->ACL);
    }
  }
}

// No node has an end here, so the 1800 s come from the limit alone, and all four nodes remain.
TEST_F(KBFWindowTest, LimitAloneBoundsAnOtherwiseUnboundedWindow)
{
  Limit("user.only", krtUser, 1800);
  KBFWindowResult R = Run(0);
  EXPECT_EQ(SUCCESS, R.RC);
  EXPECT_EQ(1800, R.Duration);
  EXPECT_EQ(4, R.NC);
}

TEST_F(KBFWindowTest, NodeFilters)
{
  struct Row {
    const char *Name;
    std::function<void(KBFWindowTest *)> Make;
    const char *Nodes; // the window of n1..n4
  };
  using T = KBFWindowTest;
  const Row Rows[] = {
      {"every node", [](T *) {}, "n1:2,n2:2,n3:2,n4:2"},
      {"down, busy and draining states",
       [](T *X) {
         X->Nodes[0]->State = X->Nodes[0]->EState = knsDown;
         X->Nodes[1]->State = X->Nodes[1]->EState = knsBusy;
         X->Nodes[2]->State = X->Nodes[2]->EState = knsDrained;
       },
       "n4:2"},
      {"active nodes count, an idle node expected busy does not",
       [](T *X) {
         // n1 is active in both states and stays. n2 is idle but expected busy, which is enough to
         // leave it out: both states have to fit.
         X->Nodes[0]->State = X->Nodes[0]->EState = knsActive;
         X->Nodes[1]->EState = knsBusy;
       },
       "n1:2,n3:2,n4:2"},
      {"a node of another partition",
       [](T *X) { X->Nodes[1]->PtIndex = 2; }, "n1:2,n3:2,n4:2"},
      {"a node in no partition and a search in every partition",
       [](T *X) {
         // Partition 0 in the request stands for every partition, so n2, which is in none, and n3,
         // which is in the second, both pass.
         X->Nodes[1]->PtIndex = 0;
         X->TJ->Req[0]->PtIndex = 0;
         X->Nodes[2]->PtIndex = 2;
       },
       "n1:2,n2:2,n3:2,n4:2"},
      {"a node without processors is no node for a backfill job",
       [](T *X) { X->Nodes[2]->CRes.Procs = X->Nodes[2]->ARes.Procs = 0; }, "n1:2,n2:2,n4:2"},
      {"at the per-node reservation limit",
       [](T *X) {
         // Reaching the limit is enough to be left out: n1 has one reservation and n2 two. That
         // the holds start 100000 s or more ahead makes no difference.
         KSched.MaxRsvPerNode = 1;
         X->Hold(X->Nodes[0], 100000, 200000);
         X->Hold(X->Nodes[1], 100000, 200000);
         X->Hold(X->Nodes[1], 300000, 400000);
       },
       "n3:2,n4:2"},
      {"below the per-node reservation limit",
       [](T *X) {
         // One reservation against a limit of 2 leaves room for another, so n1 stays.
         KSched.MaxRsvPerNode = 2;
         X->Hold(X->Nodes[0], 100000, 200000);
       },
       "n1:2,n2:2,n3:2,n4:2"},
      {"a shared node gives its generic resources to another partition's window",
       [](T *X) {
         // In the shared partition the task count is the sum of the generic resources, 5 + 7 = 12,
         // and processors are not looked at.
         KSched.SharedPtIndex = 2;
         X->Nodes[3]->PtIndex = 2;
         X->Nodes[3]->CRes.Procs = 0; // no further test would let it pass
         X->Nodes[3]->ARes.GenericRes.SetCount(1, 5);
         X->Nodes[3]->ARes.GenericRes.SetCount(2, 7);
       },
       "n1:2,n2:2,n3:2,n4:12"},
      {"a shared node is tested as any other for a job shown in a report",
       [](T *X) {
         KSched.SharedPtIndex = 2;
         // This flag turns the generic resource count off: n4 gets 2 tasks from its processors,
         // not 5, and n3 is dropped for being busy. n4 still passes although TJ asks for partition
         // 1.
         bmset(&X->TJ->IFlags, kjifShowBFJob);
         X->Nodes[3]->PtIndex = 2;
         X->Nodes[3]->ARes.GenericRes.SetCount(1, 5);
         X->Nodes[2]->PtIndex = 2;
         X->Nodes[2]->State = X->Nodes[2]->EState = knsBusy;
       },
       "n1:2,n2:2,n4:2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows change nodes, scheduler settings and TJ, so each gets a new fixture. The calls stay
    // paired with the framework's own: the first TearDown here ends its SetUp, and its TearDown
    // ends the last SetUp here.
    TearDown();
    SetUp();
    R.Make(this);
    KBFWindowResult Got = Run(0);
    EXPECT_EQ(R.Nodes, Got.Nodes);
    EXPECT_EQ(SUCCESS, Got.RC);
  }
}

TEST_F(KBFWindowTest, NodeWithoutProcessorsIsMeasuredOnlyForATemplate)
{
  // ARes keeps its 8 processors, so it is the configured count that decides.
  Nodes[2]->CRes.Procs = 0;
  struct Row {
    const char *Name;
    bool IsTemplate;
    const char *N3Line; // what the text says of n3
  };
  const Row Rows[] = {
      {"a backfill job skips the node silently", false, ""},
      {"a template measures the node", true, "node n3 is unavailable (CPU)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The flag is not taken back, so the template row has to come last.
    if (R.IsTemplate)
      bmset(&TJ->IFlags, kjifIsTemplate);
    KNLClear(&NL);
    KBFWindowResult Got = Run(0, true);
    // The window is the same in both rows; the flag changes only whether the text mentions n3.
    EXPECT_EQ("n1:2,n2:2,n4:2", Got.Nodes);
    EXPECT_EQ(std::string("node n1x2 is available with no timelimit\n"
                          "node n2x2 is available with no timelimit\n") +
                  R.N3Line + "node n4x2 is available with no timelimit\n",
              Got.Msg);
  }
}

// With all nodes in the shared partition, the task counts are the generic resource counts, which a
// row can set to any value. Two nodes of 2000000000 make 4000000000, above INT_MAX (2147483647),
// so the total stops there, and the 1 that follows must not wrap it round.
TEST_F(KBFWindowTest, TaskTotalSaturates)
{
  KSched.SharedPtIndex = 2;
  for (knode_t *N : Nodes)
    N->PtIndex = 2;
  struct Row {
    const char *Name;
    std::vector<int> Counts; // generic resources of n1..n4
    int Want;
  };
  const Row Rows[] = {
      {"plain sum", {1, 2, 3, 4}, 10},
      {"one node at the top", {1, INT_MAX, 3, 4}, INT_MAX},
      {"the top first stays the top", {INT_MAX, 5, 0, 0}, INT_MAX},
      {"a sum past the top", {2000000000, 2000000000, 0, 1}, INT_MAX},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (size_t I = 0; I < Nodes.size(); I++)
      Nodes[I]->ARes.GenericRes.SetCount(1, R.Counts[I]);
    KNLClear(&NL);
    KBFWindowResult Got = Run(0);
    EXPECT_EQ(R.Want, Got.TC);
    // Nodes that offer 0 tasks are counted as well.
    EXPECT_EQ(4, Got.NC);
  }
}

// The text has one line for each node, in table order, with the reason that kept it out. With a
// minimum of 3600, n5 is held from now and fails the resource check, while n6 passes that check
// and is then found free for exactly 3600, which is not enough.
TEST_F(KBFWindowTest, ExplainsEveryNode)
{
  Nodes[0]->State = Nodes[0]->EState = knsDown;
  Nodes[1]->EState = knsBusy;
  Nodes[2]->PtIndex = 2;
  knode_t *N5 = Node("n5", 8, 1);
  knode_t *N6 = Node("n6", 8, 1);
  knode_t *N7 = Node("n7", 8, 1);
  Hold(N5, 0, 600);    // inside the minimum walltime: refused by the resource check
  Hold(N6, 3600, 5400); // free for exactly the minimum
  Hold(N7, 7200, 9000);
  KBFWindowResult R = Run(3600, true);
  EXPECT_EQ(SUCCESS, R.RC);
  EXPECT_EQ("n4:2,n7:2", R.Nodes);
  EXPECT_EQ(7200, R.Duration);
  // A node that is in the window gets the "no timelimit" line even when a later hold bounds it:
  // the hold on n7 shows in the duration of 7200, not in its line.
  EXPECT_EQ("node n1 is unavailable (state 'Down')\n"
            "node n2 is unavailable (expected state 'Busy')\n"
            "node n3 is unavailable (partition 'other')\n"
            "node n4x2 is available with no timelimit\n"
            "node n5 does not meet requirements (Reserved)\n"
            "node n6 is blocked by reservation hold.n6.3600 in 1:00:00\n"
            "node n7x2 is available with no timelimit\n",
            R.Msg);
}

// The 1069999999 s below are half of the minimum, 2139999999, rounded down. No node can be free
// for longer than this minimum, so both searches fail and only the wording for n1 and n2 differs.
TEST_F(KBFWindowTest, ExplainsNodesFreeForEverButNotBeyondTheMinimum)
{
  for (knode_t *N : {Nodes[2], Nodes[3]})
    N->State = N->EState = knsDown;
  // Free for ever is 440000000 s from now: not more than 1069999999 s, so the text names the
  // blocker the range search reported.
  KBFWindowResult Near = Run(KBFW_INF - 1, true);
  EXPECT_EQ(FAILURE, Near.RC);
  // Nothing holds n1, so the name of the blocker is NONE. The time after it is left out of the
  // match.
  EXPECT_NE(std::string::npos, Near.Msg.find("node n1 is blocked by reservation NONE in "))
      << Near.Msg;
  // Earlier clock: free for ever is 1140000000 s, more than 1069999999 s.
  KSched.Time = 1000000000;
  KBFWindowResult Far = Run(KBFW_INF - 1, true);
  EXPECT_EQ(FAILURE, Far.RC);
  EXPECT_EQ(0, Far.NC);
  // The failed search still describes n1 and n2 as available, so this text alone does not tell
  // whether a window was found.
  EXPECT_EQ("node n1x2 is available with no timelimit\n"
            "node n2x2 is available with no timelimit\n"
            "node n3 is unavailable (state 'Down')\n"
            "node n4 is unavailable (state 'Down')\n",
            Far.Msg);
}

TEST_F(KBFWindowTest, LogsTheSearch)
{
  Hold(Nodes[0], 3600, 7200);
  Nodes[1]->State = Nodes[1]->EState = knsDown;
  Limit("user.limit", krtUser, 1800);
  // The idle count in the summary line is read from here and not worked out by the scan.
  KPar[0].IdleNodes = 3;
  CaptureLog(9);
  KBFWindowResult R = Run(0, false, TRUE);
  ASSERT_EQ(SUCCESS, R.RC);
  const std::string Log = LogText();
  // The limit of 1800 s undercuts n1's 3600 and gives 00:30:00. n2 is down, so three nodes with
  // two tasks each make 6 tasks. The line for n3 is matched without its value.
  for (const char *Line :
       {"KBFGetWindow(temporary_job,0,ANC,ATC,ANL,ADuration,TRUE,NULL)",
        "searching for backfill nodes available for at least 0 seconds",
        "node n2 not considered (state: Down/estate: Down)",
        "node n1 found with best time 3600",
        "node n3 found with available time",
        "reservation user.limit found with best time 1800",
        "resource window:  time: 00:30:00  nodes: 3  tasks: 6  mintime: 0 (idle nodes: 3)"}) {
    SCOPED_TRACE(Line);
    EXPECT_NE(std::string::npos, Log.find(Line)) << Log;
  }
}

namespace {

// One call of the backfill algorithm as the pass made it with the real window search.
struct KBFWindowAlgoCall {
  std::string Jobs;  // names joined by ","
  std::string Nodes; // names joined by ","
  int TCSum;         // tasks the node list offers
  unsigned long Duration;
  int NC, PC, PIndex;
};

// File-wide because the algorithm is a plain function pointer with no context; the test clears it
// before the pass.
std::vector<KBFWindowAlgoCall> KBFWindowAlgoCalls;

int KBFWindowRecordAlgo(kjob_t **Q, KPolicyTypeEnum, knl_t &NL, unsigned long Duration, int NC,
                        int PC, kpar_t *P)
{
  // Names and sums are copied out of the caller's lists, so a record stays valid after the call
  // returns.
  KBFWindowAlgoCall C{"", "", 0, Duration, NC, PC, P->Index};
  for (int I = 0; I < KNLSize(&NL) && KNLReturnNodeAtIndex(&NL, I) != nullptr; I++) {
    C.Nodes += std::string(C.Nodes.empty() ? "" : ",") + KNLGetNodeName(&NL, I);
    C.TCSum += KNLGetTCAtIndex(&NL, I);
  }
  for (int I = 0; Q[I] != nullptr; I++)
    C.Jobs += std::string(C.Jobs.empty() ? "" : ",") + Q[I]->Name;
  KBFWindowAlgoCalls.push_back(C);
  // Reports success without starting a job, so the jobs are still idle when the next window comes.
  return SUCCESS;
}

} // namespace

// Uses the same three holds as the first test of this file, so the pass must go through the same
// windows: 3600, 7200 and unbounded. Here the pass builds its own template job, and the search is
// not replaced by a double.
TEST_F(KBFWindowTest, BackfillPassWalksTheRealWindows)
{
  KQueueBackFillReset();
  KBFWindowAlgoCalls.clear();
  kqueuebfcalls_t C{};
  // Every algorithm is the recorder, so a call is noted whichever one the pass picks.
  C.BestFit = C.FirstFit = C.Greedy = C.Preempt = KBFWindowRecordAlgo;
  KQueueBackFillSetCalls(&C);
  KSched.M[kxoJob] = 64;
  KSched.MaxJobStartPerIteration = -1;
  KSched.NTRJob = nullptr;
  HardPolicyRsvIsActive = FALSE;
  KPar[0].BFPolicy = kbfFirstFit;

  Hold(Nodes[0], 3600, 7200);
  Hold(Nodes[1], 7200, 9000);
  Hold(Nodes[2], 0, 600);
  kjob_t *Short = Job("short", 1, 1);
  kjob_t *Long = Job("long", 1, 1);
  // 1800 s fits the first window of 3600 s; 5000 s has to wait for the second, of 7200 s.
  Short->SpecWCLimit[0] = 1800;
  Long->SpecWCLimit[0] = 5000;
  for (kjob_t *J : {Short, Long}) {
    ASSERT_EQ(SUCCESS, KJobSetCreds(J, "bob", "staff", "[NONE]", 0, nullptr));
    J->Credential.U->OID = J->Credential.G->OID = 1000; // known ids on the host
    bmset(&J->PAL, 1);
    J->EState = kjsIdle;
  }
  kjob_t *Queue[] = {Short, Long, nullptr};

  CaptureLog(9);
  const int RC = KQueueBackFill(Queue, kbfFirstFit, kptHard, FALSE, nullptr);
  // The recorder is taken out before the result is asserted, as a failed assertion leaves the test
  // at once and would keep it installed for later tests.
  KQueueBackFillSetCalls(nullptr);
  KQueueBackFillReset();
  ASSERT_EQ(SUCCESS, RC);

  struct Want {
    unsigned long Duration;
    int NC;
    const char *Nodes;
  };
  const Want Wants[] = {
      {3600, 3, "n1,n2,n4"},
      {7200, 2, "n2,n4"},
      {(unsigned long)KBFW_INF, 1, "n4"},
  };
  // Asserted, not just expected, because the loop below indexes both lists by the same number.
  ASSERT_EQ(std::size(Wants), KBFWindowAlgoCalls.size()) << LogText();
  for (size_t I = 0; I < std::size(Wants); I++) {
    SCOPED_TRACE(I);
    const KBFWindowAlgoCall &Got = KBFWindowAlgoCalls[I];
    EXPECT_EQ(Wants[I].Duration, Got.Duration);
    EXPECT_EQ(Wants[I].NC, Got.NC);
    // The count handed to the algorithm must be the task total of the node list it gets. Its size
    // depends on the template the pass makes, so it is only required to be above 0.
    EXPECT_EQ(Got.TCSum, Got.PC);
    EXPECT_LT(0, Got.PC);
    EXPECT_EQ(Wants[I].Nodes, Got.Nodes);
    EXPECT_EQ(1, Got.PIndex);
  }
  // Only jobs whose walltime fits a window are offered to it.
  EXPECT_EQ("short", KBFWindowAlgoCalls[0].Jobs);
  EXPECT_EQ("short,long", KBFWindowAlgoCalls[1].Jobs);
}

// The job's own walltime and task size shape the search. The line for n1 shows which check turned
// it down, which the node list alone would not.
TEST_F(KBFWindowTest, TemplateShapesThePseudoJob)
{
  struct Row {
    const char *Name;
    std::function<void(KBFWindowTest *)> Make;
    long SMinTime;
    const char *Nodes;
    long Duration;
    const char *N1Line; // what the text says of n1
  };
  using T = KBFWindowTest;
  const Row Rows[] = {
      {"plain template", [](T *) {}, 0, "n1:2,n2:2,n3:2,n4:2", KBFW_INF,
       "node n1x2 is available with no timelimit\n"},
      {"the template's walltime must fit on the node",
       [](T *X) {
         X->Hold(X->Nodes[0], 3600, 7200);
         // n1 is free for 3600 s, enough for the minimum of 0 but not for a job of 5000 s. The
         // nodes left have no end, so the duration is unbounded.
         X->TJ->WCLimit = 5000;
       },
       0, "n2:2,n3:2,n4:2", KBFW_INF, "node n1 does not meet requirements (Reserved)\n"},
      // Measured for 60 s the node would only be found too short for the minimum.
      {"a walltime shorter than the minimum is raised to it",
       [](T *X) {
         // Raised from 60 to 3600 s, the walltime no longer fits the 1800 s of n1. It does fit the
         // 5400 s of n2, which then sets the duration.
         X->Hold(X->Nodes[0], 1800, 7200);
         X->Hold(X->Nodes[1], 5400, 7200);
         X->TJ->WCLimit = 60;
       },
       3600, "n2:2,n3:2,n4:2", 5400, "node n1 does not meet requirements (Reserved)\n"},
      {"whole-node tasks",
       [](T *X) { X->TJ->Req[0]->DRes.Procs = -1; }, 0, "n1:1,n2:1,n3:1,n4:1", KBFW_INF,
       "node n1x1 is available with no timelimit\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    R.Make(this);
    KBFWindowResult Got = Run(R.SMinTime, true);
    EXPECT_EQ(SUCCESS, Got.RC);
    EXPECT_EQ(R.Nodes, Got.Nodes);
    EXPECT_EQ(R.Duration, Got.Duration);
    // Takes the first line, newline included. If there were no newline, npos + 1 would wrap to 0
    // and give "", which matches no row.
    EXPECT_EQ(R.N1Line, Got.Msg.substr(0, Got.Msg.find('\n') + 1));
  }
}

// The reservation takes all 8 processors of n1 from now on, yet its access list admits any user,
// so n1 is still offered when no reservation is asked for. Naming it in the job turns this round:
// nodes outside it are refused even though they are free.
TEST_F(KBFWindowTest, RequiredReservationLimitsTheWindow)
{
  // An open reservation of all of n1 for two hours.
  krsv_t *R = Rsv("res.a", krtUser, KTEST_NOW, KTEST_NOW + 7200, 1);
  char Line[] = "USER==[ALL]";
  KACLLoadConfigLine(&R->ACL, Line, kSet, nullptr, FALSE);
  KREInsert(Nodes[0], KTEST_NOW, KTEST_NOW + 7200, R, &R->DRes, 8);
  struct Row {
    const char *Name;
    const char *ReqRID;
    const char *Nodes;
    const char *Msg;
  };
  const Row Rows[] = {
      {"no reservation required: every node", nullptr, "n1:2,n2:2,n3:2,n4:2",
       "node n1x2 is available with no timelimit\n"
       "node n2x2 is available with no timelimit\n"
       "node n3x2 is available with no timelimit\n"
       "node n4x2 is available with no timelimit\n"},
      {"only the required reservation's node", "res.a", "n1:2",
       "node n1x2 is available with no timelimit\n"
       "node n2 does not meet requirements (Reserved)\n"
       "node n3 does not meet requirements (Reserved)\n"
       "node n4 does not meet requirements (Reserved)\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Drops the copy made for the row before, so that a row with no reservation really has none
    // and no copy is lost.
    KUFree(&TJ->ReqRID);
    if (W.ReqRID != nullptr)
      KUStrDup(&TJ->ReqRID, W.ReqRID);
    KNLClear(&NL);
    KBFWindowResult Got = Run(0, true);
    EXPECT_EQ(SUCCESS, Got.RC);
    EXPECT_EQ(W.Nodes, Got.Nodes);
    EXPECT_EQ(W.Msg, Got.Msg);
  }
}
