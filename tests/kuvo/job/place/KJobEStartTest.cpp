// Earliest start of a job over several partitions, the shared-memory node-set wrapper and the
// rating of a partition's ranges (topology fit, node-set spanning), through a scripted double
// of the range search and recording doubles of the shared-memory calls.
#include "KJobEStart.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KMB.h"
#include "KNL.h"
#include "KRange.h"
#include "KReq.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

// -- the range double's script and record

using KJobEStartTestNodes = std::vector<std::pair<knode_t *, int>>;

// What the range search answers in one partition.
struct KJobEStartTestPar {
  // Each range is start, end, tasks and nodes: {0, 600, 16, 4} offers 16 tasks on 4 nodes for the
  // first 600 seconds.
  std::vector<krange_t> Ranges;       // times relative to the clock; open end = INF
  // An entry applies until the next key. With keys 0 and 900, a search from 600 gets the nodes of
  // key 0.
  std::map<long, KJobEStartTestNodes> NodesAt; // available nodes from a start offset on
  bool Fail = false;                  // the search for ranges fails
  bool FailNodes = false;             // the search for available nodes fails
};
// The doubles are plain functions handed over as pointers and cannot carry state, so script and
// records live at file level and SetUp has to clear them.
static std::map<int, KJobEStartTestPar> KJobEStartTestScript; // by partition index
// Start offsets per required feature (shared-memory candidates); a missing one fails.
static std::map<int, long> KJobEStartTestFeatureStart;
// Calls: "par:req:start offset:feature:(ranges|nodes)".
static std::vector<std::string> KJobEStartTestCalls;
// Shared-memory reshaping: features that fail, and "+f"/"-f" per call.
static std::vector<int> KJobEStartTestTransformFail;
// A reshaping that fails is recorded as well, so it leaves a "+" without a matching "-".
static std::vector<std::string> KJobEStartTestTransforms;
static int KJobEStartTestMinLoss = -1; // position the least-loss choice answers

// What the working state handed to the range double held on entry to each call, and whether
// the double scribbles over it (the whole map, and past the end of the ranges it writes).
struct KJobEStartTestEntry {
  int Req = 0;
  int MapSize = -1;
  bool MapZero = false;
  bool RangesZero = false;
};
// Filled in call order, before the double writes anything, so an entry shows just what the search
// handed in.
static std::vector<KJobEStartTestEntry> KJobEStartTestEntries;
static bool KJobEStartTestScribble = false;

static bool KJobEStartTestZero(const void *P, size_t N)
{
  const unsigned char *B = static_cast<const unsigned char *>(P);
  return std::all_of(B, B + N, [](unsigned char C) { return C == 0; });
}

// Gives the lowest required feature from 1 to 127, or -1 when the requirement asks for none; bit 0
// is not looked at.
static int KJobEStartTestFeature(const kreq_t *RQ)
{
  for (int F = 1; F < 128; F++)
    if (bmisset(&RQ->ReqFBM, static_cast<unsigned>(F)))
      return F;
  return -1;
}

// Stands in for the range search and answers two questions. With a list array in MAvl it fills in
// the nodes available from Min on; without one it returns the time ranges from Min on. The call is
// recorded first in both cases, so failed searches show up in the record too.
static int KJobEStartTestGetRange(kjob_t *, kreq_t *RQ, const knl_t *, kpar_t *P, long Min,
                                  kbool_t, krange_t *GRL, knl_t *MAvl, int *NC, kmap_t *Map,
                                  const kbitmap_t *, kbool_t, krange_t *TRange, char *EMsg)
{
  const int F = KJobEStartTestFeature(RQ);
  KJobEStartTestEntry Entry;
  Entry.Req = RQ->Index;
  if (Map != nullptr) {
    Entry.MapSize = Map->Size;
    // Looked at before the scribbling below, which would otherwise hide what the caller passed in.
    Entry.MapZero =
        Map->Map != nullptr && KJobEStartTestZero(Map->Map, static_cast<size_t>(Map->Size));
    if (KJobEStartTestScribble && Map->Map != nullptr)
      std::fill(Map->Map, Map->Map + Map->Size, static_cast<char>(knmUnavailable));
  }
  const size_t RangeBytes = sizeof(krange_t) * KMAX_RANGE;
  // The whole table is checked, not just its first range, since a leftover further back is also a
  // trace of an earlier search. A table that was not passed counts as zero.
  Entry.RangesZero = (GRL == nullptr || KJobEStartTestZero(GRL, RangeBytes)) &&
                     (TRange == nullptr || KJobEStartTestZero(TRange, RangeBytes));
  KJobEStartTestEntries.push_back(Entry);
  KJobEStartTestCalls.push_back(std::to_string(P->Index) + ":" + std::to_string(RQ->Index) +
                                ":" + std::to_string(Min - KTEST_NOW) + ":" +
                                std::to_string(F) + ":" + (MAvl != nullptr ? "nodes" : "ranges"));
  const KJobEStartTestPar &S = KJobEStartTestScript[P->Index];
  std::vector<krange_t> Ranges = S.Ranges;
  bool Fail = S.Fail;
  // The feature script overrides the partition's ranges, but only when it has entries and the
  // requirement asks for a feature. A feature with no entry then fails, which is how a test makes
  // one candidate set impossible.
  if (!KJobEStartTestFeatureStart.empty() && F >= 0) {
    auto It = KJobEStartTestFeatureStart.find(F);
    Fail = (It == KJobEStartTestFeatureStart.end());
    if (!Fail)
      Ranges = {{static_cast<unsigned long>(It->second), KRANGE_INFINITY, 64, 8}};
  }
  if (MAvl != nullptr) {
    if (S.FailNodes || S.NodesAt.empty())
      return FAILURE;
    // Finds the last key not after the offset: upper_bound gives the first later key and the step
    // back gives the one before it. An offset ahead of the first key has no such entry and fails.
    auto It = S.NodesAt.upper_bound(Min - KTEST_NOW);
    if (It == S.NodesAt.begin())
      return FAILURE;
    --It;
    // The array holds one list per requirement, so the answer goes into this requirement's slot
    // and the others stay as they are.
    knl_t *NL = &MAvl[RQ->Index];
    KNLClear(NL);
    int I = 0;
    for (const auto &E : It->second) {
      KNLSetNodeAtIndex(NL, I, E.first);
      KNLSetTCAtIndex(NL, I++, E.second);
      if (Map != nullptr)
        *(*Map)[E.first->Index] = static_cast<char>(knmNONE);
    }
    KNLTerminateAtIndex(NL, I);
    if (NC != nullptr)
      *NC = I;
    return SUCCESS;
  }
  if (Fail) {
    // The first range is zeroed so that a caller reading the table after a failure finds an empty
    // list.
    if (GRL != nullptr)
      GRL[0] = krange_t{};
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "no range", KMAX_LINE);
    return FAILURE;
  }
  // Ranges from Min on, as the search gives them.
  int Out = 0;
  // Zeroed at the start, so the slot after the last range written ends the list.
  krange_t R[KMAX_RANGE] = {};
  for (krange_t E : Ranges) {
    E.STime += KTEST_NOW;
    // An open end is a marker and not a time; adding the clock to it would turn it into a
    // different number.
    if (E.ETime != KRANGE_INFINITY)
      E.ETime += KTEST_NOW;
    // Ranges that are over by Min are dropped and a running one is cut to start at Min. For {0,
    // 1000} and {2000, open}, a search from 500 gives 500 to 1000 and 2000 on, and one from 1000
    // gives just the second.
    if (E.ETime <= static_cast<unsigned long>(Min))
      continue;
    E.STime = std::max<unsigned long>(E.STime, static_cast<unsigned long>(Min));
    R[Out++] = E;
  }
  if (GRL != nullptr)
    std::copy(R, R + KMAX_RANGE, GRL);
  if (TRange != nullptr)
    std::copy(R, R + KMAX_RANGE, TRange);
  // Left past the list's end, where no reader of a range list looks.
  if (KJobEStartTestScribble) {
    if (GRL != nullptr)
      GRL[KMAX_RANGE - 1] = {7, 9, 3, 1};
    if (TRange != nullptr)
      TRange[KMAX_RANGE - 1] = {7, 9, 3, 1};
  }
  if (NC != nullptr)
    *NC = (Out > 0) ? R[0].NC : 0;
  // A search that leaves no range still succeeds, with an empty list and a node count of 0.
  return SUCCESS;
}

// Records applying a feature as "+f" and undoing it as "-f". Only applying can be scripted to
// fail, so an undo that is asked for works.
static int KJobEStartTestPTransform(kjob_t *, const kpar_t *, int F, kbool_t New)
{
  KJobEStartTestTransforms.push_back((New ? "+" : "-") + std::to_string(F));
  for (int Bad : KJobEStartTestTransformFail)
    if (New && Bad == F)
      return FAILURE;
  return SUCCESS;
}

static int KJobEStartTestMinLossIndex(const kjob_t *, char *const *, const int *, const knl_t *,
                                      long)
{
  // The arguments are ignored: tests set the position to be answered, and -1 means no set
  // qualifies.
  return KJobEStartTestMinLoss;
}

// A topology-aware allocator that fits the job from a start time on.
class KJobEStartTestTopo : public NullTopoNodeAlloc {
 public:
  // Returning false here puts the allocator in force, so ranges are tried against it.
  bool IsNoOp() const override { return false; }
  int FindFirstFit(kjob_t *, const knl_t *, unsigned long StartTime) override
  {
    // Recorded before the answer, so Tried also shows the starts that did not fit, in the order
    // they were tested.
    Tried.push_back(static_cast<long>(StartTime) - KTEST_NOW);
    return (static_cast<long>(StartTime) >= FitFrom) ? SUCCESS : FAILURE;
  }
  int DiagnoseNoFit(kjob_t *, const knl_t *) override
  {
    Diagnosed++;
    return SUCCESS;
  }
  // With this default, none of the start times used here fits until a test lowers it.
  long FitFrom = KMAX_TIME;
  std::vector<long> Tried;
  int Diagnosed = 0;
};

class KJobEStartTest : public KRsvTest {
 public: // the rows of table tests reach the members
  void SetUp() override
  {
    KRsvTest::SetUp();
    kjobestartcalls_t C{KJobEStartTestGetRange, KJobEStartTestPTransform,
                        KJobEStartTestMinLossIndex};
    KJobEStartSetCalls(&C);
    KJobEStartTestScript.clear();
    KJobEStartTestFeatureStart.clear();
    KJobEStartTestCalls.clear();
    KJobEStartTestTransformFail.clear();
    KJobEStartTestTransforms.clear();
    KJobEStartTestMinLoss = -1;
    KJobEStartTestEntries.clear();
    KJobEStartTestScribble = false;
    KPar[2].Index = 2;
    KUStrCpy(KPar[2].Name, "second", sizeof(KPar[2].Name));
    for (int P = 1; P <= 2; P++) {
      PN[P].clear();
      KPar[P].ConfigNodes = 4;
      // Four nodes of 4 processors each; the partition totals have to agree with the nodes created
      // below.
      KPar[P].CRes.Procs = KPar[P].ARes.Procs = 16;
      for (int I = 0; I < 4; I++)
        PN[P].push_back(Node(("p" + std::to_string(P) + "n" + std::to_string(I)).c_str(), 4, P));
    }
    // Four single-processor tasks fit on one node of either partition, and both partitions are on
    // the job's access list, so a test decides the outcome through the ranges it offers.
    J = Job("j1", 1, 4);
    J->Request.TC = 4;
    bmset(&J->PAL, 1);
    bmset(&J->PAL, 2);
  }

  void TearDown() override
  {
    KJobEStartSetCalls(nullptr);
    // The pointer may refer to an allocator on a test's stack. A failed assertion leaves the test
    // before its own reset, so it is cleared here ahead of the base class's teardown.
    KPar[1].TANodeAlloc = nullptr;
    KRsvTest::TearDown();
  }

  // Partition P offers Ranges (relative times) and, from offset 0 on, every node with TC tasks.
  void Offer(int P, std::vector<krange_t> Ranges, int TC = 4)
  {
    KJobEStartTestPar &S = KJobEStartTestScript[P];
    // Only the ranges and the nodes at offset 0 are replaced; failure flags and later offsets set
    // by a test remain.
    S.Ranges = std::move(Ranges);
    S.NodesAt[0].clear();
    for (knode_t *N : PN[P])
      S.NodesAt[0].emplace_back(N, TC);
  }

  int Run(long Start = KTEST_NOW)
  {
    // The start goes in as the earliest time allowed and comes back as the time found, so it is
    // set again for each run. PP is not reset: a partition left there by an earlier run would
    // restrict the next one.
    EStart = Start;
    return KJobGetEStartTime(J, &PP, &NodeCount, &TaskCount, MNL, &EStart, &NextE, TRUE, FALSE,
                             EMsg);
  }

  // The names of a node list as "name:tasks" items.
  static std::string Text(const knl_t *NL)
  {
    std::string Out;
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(NL, I, &N, &TC) == SUCCESS; I++)
      Out += (Out.empty() ? "" : " ") + std::string(N->Name) + ":" + std::to_string(TC);
    return Out;
  }

  bool JobMessage(const char *Text) const
  {
    // Looks for the exact text anywhere in the job's message chain, so other messages on the job
    // do not disturb the check.
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      if (M->Data != nullptr && std::string(M->Data) == Text)
        return true;
    return false;
  }

  // Indexed by partition number; slot 0 stays empty.
  std::vector<knode_t *> PN[3];
  kjob_t *J = nullptr;
  kpar_t *PP = nullptr;
  // These and the other outputs start with values no correct result has, so a call that forgets to
  // write one is caught.
  int NodeCount = -1, TaskCount = -1;
  knl_t MNL[KMAX_NL_PER_JOB];
  long EStart = 0, NextE = 0;
  char EMsg[KMAX_LINE] = "stale";
};

static const unsigned long KJobEStartTestINF = KRANGE_INFINITY;

// -- choosing the partition

TEST_F(KJobEStartTest, EarliestPartitionWinsAndLowerIndexBreaksTies)
{
  struct Row {
    const char *Name;
    long Start1, Start2;
    int WantPar;
    long WantStart;
  };
  const Row Rows[] = {
      {"second partition earlier", 600, 0, 2, 0},
      {"first partition earlier", 0, 900, 1, 0},
      {"equal starts: lower index", 300, 300, 1, 300},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Offer(1, {{static_cast<unsigned long>(R.Start1), KJobEStartTestINF, 16, 4}});
    Offer(2, {{static_cast<unsigned long>(R.Start2), KJobEStartTestINF, 16, 4}});
    // Cleared so that the partition chosen for the previous row does not narrow this search.
    PP = nullptr;
    ASSERT_EQ(SUCCESS, Run()) << EMsg;
    EXPECT_EQ(&KPar[R.WantPar], PP);
    EXPECT_EQ(KTEST_NOW + R.WantStart, EStart);
    const std::string L = Text(&MNL[0]);
    // Node names begin with their partition, p1 or p2, and 3 minus the winner gives the other one.
    // The list must hold nodes of the winner and none of the loser.
    EXPECT_NE(std::string::npos, L.find("p" + std::to_string(R.WantPar) + "n")) << L;
    EXPECT_EQ(std::string::npos, L.find("p" + std::to_string(3 - R.WantPar) + "n")) << L;
    EXPECT_EQ(4, TaskCount);
    EXPECT_EQ(KNLCount(&MNL[0]), NodeCount);
    EXPECT_EQ(KMAX_TIME, NextE) << "a one-requirement job has no second range";
    EXPECT_STREQ("", EMsg);
  }
}

TEST_F(KJobEStartTest, PastStartIsNowAndSystemMinimumDelaysItsPartition)
{
  Offer(1, {{0, KJobEStartTestINF, 16, 4}});
  Offer(2, {{1800, KJobEStartTestINF, 16, 4}});
  J->SysSMinTime = static_cast<unsigned long *>(
      kucalloc(__FILE__, __LINE__, KMAX_PAR, static_cast<int>(sizeof(unsigned long))));
  // Partition 1 is free at once, but its system minimum moves it to 1200. That still beats
  // partition 2 at 1800, so it wins with the later start.
  J->SysSMinTime[1] = KTEST_NOW + 1200;
  ASSERT_EQ(SUCCESS, Run(KTEST_NOW - 500)) << EMsg;
  EXPECT_EQ(&KPar[1], PP);
  EXPECT_EQ(KTEST_NOW + 1200, EStart);
  // Partition 1 is searched from its system minimum, partition 2 from now (not the past).
  ASSERT_GE(KJobEStartTestCalls.size(), 2u);
  EXPECT_EQ("1:0:1200:-1:ranges", KJobEStartTestCalls[0]);
  EXPECT_EQ("2:0:0:-1:ranges", KJobEStartTestCalls[1]);
}

TEST_F(KJobEStartTest, RequestedPartitionRestrictsTheSearch)
{
  Offer(1, {{0, KJobEStartTestINF, 16, 4}});
  Offer(2, {{600, KJobEStartTestINF, 16, 4}});
  // Partition 1 could start at once and would win an open search; naming partition 2 must keep it
  // from being searched at all.
  PP = &KPar[2];
  EStart = KTEST_NOW;
  ASSERT_EQ(SUCCESS, KJobGetEStartTime(J, &PP, nullptr, nullptr, MNL, &EStart, nullptr, TRUE,
                                       FALSE, nullptr));
  EXPECT_EQ(&KPar[2], PP);
  EXPECT_EQ(KTEST_NOW + 600, EStart);
  for (const std::string &C : KJobEStartTestCalls)
    EXPECT_EQ('2', C[0]) << C;
}

TEST_F(KJobEStartTest, NoQualifyingPartitionFailsWithTheReason)
{
  // Static because the setup functions capture nothing and partition 2 keeps pointing at it after
  // its row's setup returns.
  static krm_t DownRM{};
  struct Row {
    const char *Name;
    void (*Setup)(kjob_t *J);
    const char *WantEMsg;
    // Whether the search gets as far as asking for ranges. The first three rows are turned down on
    // configuration, access or size before that.
    bool RangeAsked;
  };
  const Row Rows[] = {
      {"no configured nodes, manager down",
       [](kjob_t *) {
         KPar[1].ConfigNodes = KPar[2].ConfigNodes = 0;
         KUStrCpy(DownRM.Name, "rmx", sizeof(DownRM.Name));
         DownRM.State = krmsDown;
         KPar[2].RM = &DownRM;
       },
       "resource manager rmx is down", false},
      {"no access to any partition", [](kjob_t *J) { bmclear(&J->PAL); },
       "resources not available in any partition", false},
      {"too few tasks in every partition",
       [](kjob_t *J) { J->Req[0]->TaskCount = J->Request.TC = 40; },
       "resources not available in any partition", false},
      {"destroyed first slot, second without ranges",
       [](kjob_t *) {
         KPar[1].Name[0] = '\1';
         KJobEStartTestScript[2].Fail = true;
         KJobEStartTestScript[2].NodesAt.clear();
       },
       nullptr, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Setups damage the partitions themselves, so each row after the first rebuilds the fixture;
    // the first uses the state the framework has just set up.
    if (&R != Rows) {
      TearDown();
      SetUp();
    }
    Offer(1, {{0, KJobEStartTestINF, 16, 4}});
    Offer(2, {{0, KJobEStartTestINF, 16, 4}});
    R.Setup(J);
    // Partition 0 does not restrict the search, as the last row shows by reaching partition 2. It
    // serves here as a value that must survive the failure.
    PP = &KPar[0];
    ASSERT_EQ(FAILURE, Run());
    EXPECT_EQ(KMAX_TIME, EStart);
    EXPECT_EQ(&KPar[0], PP) << "the partition pointer is left alone";
    EXPECT_EQ(0, NodeCount);
    EXPECT_EQ(0, TaskCount);
    EXPECT_EQ(KMAX_TIME, NextE);
    if (R.WantEMsg != nullptr)
      EXPECT_STREQ(R.WantEMsg, EMsg);
    else
      EXPECT_STRNE("", EMsg);
    EXPECT_EQ(R.RangeAsked, !KJobEStartTestCalls.empty());
    for (const std::string &C : KJobEStartTestCalls)
      EXPECT_EQ('2', C[0]) << "a destroyed slot is skipped: " << C;
  }
}

TEST_F(KJobEStartTest, MissingJobOrStartFails)
{
  // A range is on offer, so the failures below come from the missing arguments and not from a lack
  // of resources.
  Offer(1, {{0, KJobEStartTestINF, 16, 4}});
  long Start = KTEST_NOW;
  EXPECT_EQ(FAILURE, KJobGetEStartTime(nullptr, nullptr, nullptr, nullptr, nullptr, &Start,
                                       nullptr, TRUE, FALSE, EMsg));
  EXPECT_EQ(KMAX_TIME, Start);
  EXPECT_EQ(FAILURE, KJobGetEStartTime(J, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       TRUE, FALSE, EMsg));
  EXPECT_TRUE(KJobEStartTestCalls.empty());
}

TEST_F(KJobEStartTest, ClassMissingFromPartitionFailsIt)
{
  kclass_t C{};
  C.Index = 3;
  J->Credential.C = &C;
  Offer(1, {{0, KJobEStartTestINF, 16, 4}});
  Offer(2, {{600, KJobEStartTestINF, 16, 4}});
  // Only partition 2 knows the class. Partition 1 starts 600 seconds earlier and must still lose.
  bmset(&KPar[2].Classes, 3);
  ASSERT_EQ(SUCCESS, Run()) << EMsg;
  EXPECT_EQ(&KPar[2], PP);
  J->Credential.C = nullptr;
}

TEST_F(KJobEStartTest, NoAllocatableRangeFailsNamingTheCause)
{
  Offer(1, {{0, 600, 16, 4}, {900, KJobEStartTestINF, 16, 4}});
  // Partition 1 has ranges but no nodes in either of them, and partition 2 has no range at all.
  // The search has to go on after the first range fails, which the log line for range 1 proves.
  KJobEStartTestScript[1].FailNodes = true;
  KJobEStartTestScript[2].Fail = true;
  CaptureLog(3);
  ASSERT_EQ(FAILURE, Run());
  const std::string Log = LogText();
  EXPECT_EQ(KMAX_TIME, EStart);
  // A search backwards limited to position 0 is a prefix test; the rest of the message may vary.
  EXPECT_EQ(0, std::string(EMsg).rfind("resources not available at any time. ", 0)) << EMsg;
  EXPECT_NE(std::string::npos, Log.find("Cannot obtain nodelist for job 'j1':0 in range 0."));
  EXPECT_NE(std::string::npos, Log.find("Cannot obtain nodelist for job 'j1':0 in range 1."));
  EXPECT_NE(std::string::npos, Log.find("Unable to allocate tasks for job at any time."));
}

TEST_F(KJobEStartTest, BestEffortJobTakesFewerTasksButKeepsItsRequest)
{
  bmset(&J->Flags, kjfBestEffort);
  J->Req[0]->TaskCount = J->Request.TC = 8;
  bmunset(&J->PAL, 2);
  KPar[1].CRes.Procs = KPar[1].ARes.Procs = 4;
  KJobEStartTestPar &S = KJobEStartTestScript[1];
  // Four of the 8 tasks can run. The job takes them, and its request must read 8 again afterwards,
  // or later searches would ask for too little.
  S.Ranges = {{0, KJobEStartTestINF, 4, 1}};
  S.NodesAt[0] = {{PN[1][0], 4}};
  ASSERT_EQ(SUCCESS, Run()) << EMsg;
  EXPECT_EQ(KTEST_NOW, EStart);
  EXPECT_EQ(4, TaskCount);
  EXPECT_EQ("p1n0:4", Text(&MNL[0]));
  EXPECT_EQ(8, J->Request.TC);
  EXPECT_EQ(8, J->Req[0]->TaskCount);
}

TEST_F(KJobEStartTest, PartialRangeAfterAFullOneIsPassedOver)
{
  bmset(&J->Flags, kjfBestEffort);
  J->Req[0]->TaskCount = J->Request.TC = 8;
  bmunset(&J->PAL, 2);
  KJobEStartTestPar &S = KJobEStartTestScript[1];
  // Both ranges promise 16 tasks, but the nodes at offset 0 hold just 4 of the 8 wanted. The later
  // start with all 8 wins over the earlier partial one.
  S.Ranges = {{0, 600, 16, 4}, {900, KJobEStartTestINF, 16, 4}};
  S.NodesAt[0] = {{PN[1][0], 4}};
  S.NodesAt[900] = {{PN[1][0], 4}, {PN[1][1], 4}};
  CaptureLog(3);
  ASSERT_EQ(SUCCESS, Run()) << EMsg;
  const std::string Log = LogText();
  EXPECT_EQ(KTEST_NOW + 900, EStart);
  EXPECT_EQ(8, TaskCount);
  EXPECT_NE(std::string::npos,
            Log.find("Ignoring partial time range since full range previously located."));
  EXPECT_EQ(8, J->Request.TC);
}

TEST_F(KJobEStartTest, SecondRequirementReportsItsNextRange)
{
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->TaskCount = 2;
  RQ->DRes.Procs = 1;
  J->Request.TC = 6;
  bmunset(&J->PAL, 2);
  // The first range ends at 1000 and the next begins at 2000, which is the value expected in
  // NextE.
  Offer(1, {{0, 1000, 16, 4}, {2000, KJobEStartTestINF, 16, 4}});
  EStart = KTEST_NOW;
  kpar_t *P = nullptr;
  KJobGetEStartTime(J, &P, nullptr, nullptr, nullptr, &EStart, &NextE, TRUE, FALSE, nullptr);
  EXPECT_EQ(KTEST_NOW + 2000, NextE);
  // The task counts are the job's own again, each as it was.
  EXPECT_EQ(6, J->Request.TC);
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(2, J->Req[1]->TaskCount);
}

// Each search works in a state as new, though the state is kept from one search to the next:
// what a search left in its node maps and range tables is not seen by the next, whatever the
// job's requirements, and maps follow a node table that changed size.
TEST_F(KJobEStartTest, EachSearchStartsFromAStateAsNew)
{
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->TaskCount = 2;
  RQ->DRes.Procs = 1;
  J->Request.TC = 6;
  bmunset(&J->PAL, 2);
  Offer(1, {{0, KJobEStartTestINF, 16, 4}});
  // Kept so that the size can be put back for later tests.
  const int Nodes = KSched.M[kxoNode];
  struct Row {
    const char *What;
    int NodeTable; // KSched.M[kxoNode] for the search
  } Rows[] = {{"first search", Nodes},
              {"after one that scribbled", Nodes},
              {"again", Nodes},
              {"a larger node table", Nodes + 37},
              {"back to the first size", Nodes}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    KSched.M[kxoNode] = R.NodeTable;
    KJobEStartTestEntries.clear();
    // From the first row on, the double dirties each map and the end of each range table, so any
    // state reused without clearing shows up in the next row.
    KJobEStartTestScribble = true;
    EStart = KTEST_NOW;
    kpar_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KJobGetEStartTime(J, &P, nullptr, nullptr, MNL, &EStart, nullptr, TRUE,
                                         FALSE, nullptr));
    EXPECT_EQ(KTEST_NOW, EStart);
    // The first call for each requirement meets its map untouched by this search.
    bool Seen[2] = {false, false};
    for (const KJobEStartTestEntry &E : KJobEStartTestEntries) {
      ASSERT_TRUE(E.Req == 0 || E.Req == 1);
      EXPECT_EQ(R.NodeTable, E.MapSize);
      // Only the first call for a requirement has to find a clean map; later calls of the same
      // search may meet what the double wrote before.
      if (!Seen[E.Req]) {
        EXPECT_TRUE(E.MapZero) << "requirement " << E.Req;
      }
      Seen[E.Req] = true;
    }
    // Without this the loop could pass having checked only one requirement, or none.
    EXPECT_TRUE(Seen[0] && Seen[1]);
    ASSERT_FALSE(KJobEStartTestEntries.empty());
    EXPECT_TRUE(KJobEStartTestEntries.front().RangesZero);
  }
  KSched.M[kxoNode] = Nodes;
}

// -- spanning node sets

class KJobEStartSpanTest : public KJobEStartTest {
 public: // the rows of table tests reach the members
  void SetUp() override
  {
    KJobEStartTest::SetUp();
    const char *Names[] = {"fa", "fb", "fc"};
    for (int I = 0; I < 3; I++) {
      // The features are registered first because both the nodes and the checks refer to them by
      // index, while the partition lists the sets by name.
      F[I] = KNodeFeatureGetIndex(Names[I], kAdd);
      KUStrDup(&KPar[0].NodeSetList[I], Names[I]);
    }
    // Even spanning is the default for this fixture; tests of other modes switch it off or replace
    // it.
    KSched.NodeSetPlus = knspSpanEvenly;
    KPar[0].NodeSetPolicy = krssAnyOf;
  }

  // Count single-task nodes carrying feature F[Set], named after the set.
  KJobEStartTestNodes SetNodes(int Set, int Count, const char *Prefix = "s")
  {
    KJobEStartTestNodes Out;
    for (int I = 0; I < Count; I++) {
      // For example, "s1x3" is the fourth node of set 1. Cases that build sets more than once pass
      // a prefix of their own to get new nodes.
      const std::string Name =
          std::string(Prefix) + std::to_string(Set) + "x" + std::to_string(I);
      knode_t *N = Node(Name.c_str(), 1, 1);
      bmset(&N->FeatureBM, static_cast<unsigned>(F[Set]));
      Out.emplace_back(N, 1);
    }
    return Out;
  }

  static KJobEStartTestNodes Join(std::initializer_list<KJobEStartTestNodes> L)
  {
    KJobEStartTestNodes Out;
    for (const auto &V : L)
      Out.insert(Out.end(), V.begin(), V.end());
    return Out;
  }

  int Value()
  {
    // Rates the ranges held in the fixture for partition 1; tests fill Ranges and the node script
    // beforehand.
    return KJobGetRangeValue(J, &KPar[1], Ranges, &RangeValue, &MaxETime, &BestIndex, &DoAlloc,
                             MNL, &NC);
  }

  int F[3] = {};
  krange_t Ranges[KMAX_RANGE] = {};
  // 99 is a value no test expects, so a 0 found later must have been written by the call.
  unsigned long RangeValue = 0, MaxETime = 99;
  int BestIndex = -1, NC = -1;
  kbool_t DoAlloc = TRUE;
};

TEST_F(KJobEStartSpanTest, TwelveTasksSpanTwoSetsEvenly)
{
  J->Req[0]->TaskCount = J->Request.TC = 12;
  // No set holds 12 nodes, and 4 from each of three fails because fc has 2. Two sets with 6 each
  // work: fa offers 7 and fb offers 6, so one fa node stays unused.
  KJobEStartTestScript[1].NodesAt[0] = Join({SetNodes(0, 7), SetNodes(1, 6), SetNodes(2, 2)});
  Ranges[0] = {KTEST_NOW, KRANGE_INFINITY, 15, 15};
  ASSERT_EQ(SUCCESS, Value());
  // The even spread is already in the node list, so the caller is told not to allocate again.
  EXPECT_EQ(FALSE, DoAlloc);
  EXPECT_EQ(12, NC);
  EXPECT_EQ(0, BestIndex);
  EXPECT_EQ(0ul, MaxETime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), RangeValue);
  EXPECT_EQ("s0x0:1 s0x1:1 s0x2:1 s0x3:1 s0x4:1 s0x5:1 s1x0:1 s1x1:1 s1x2:1 s1x3:1 s1x4:1 "
            "s1x5:1",
            Text(&MNL[0]));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAllocatedNodeSets));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifIgnoreNodeSets));
}

TEST_F(KJobEStartSpanTest, SpanningThatCannotWorkIsDroppedWithAMessage)
{
  struct Row {
    const char *Name;
    long Delay;
    bool LaterRangeFits;
    const char *WantMsg;
  };
  // In the first row fb's nodes appear at 1000, beyond the delay of 100; in the second they never
  // appear and fa's 7 nodes cannot carry 12 tasks. Both rows end the same way and differ in the
  // message.
  const Row Rows[] = {
      {"fits only after the delay", 100, true,
       "Range is too late. Nodeset constraint removed. Job will be scheduled normally."},
      {"fits in no range", 0, false,
       "Job cannot span evenly on nodeset constraints provided. Nodeset constraint removed. "
       "Job will be scheduled normally."},
  };
  int Round = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobEStartTestScript.clear();
    J = Job(("span" + std::to_string(Round)).c_str(), 1, 12);
    J->Request.TC = 12;
    // Set to real values so that the checks below can see the constraint being removed from the
    // requirement.
    J->Req[0]->SetSelection = krssAnyOf;
    J->Req[0]->SetBlock = 1;
    const std::string P = "r" + std::to_string(Round++);
    const KJobEStartTestNodes A = SetNodes(0, 7, P.c_str());
    KJobEStartTestPar &S = KJobEStartTestScript[1];
    S.NodesAt[0] = A;
    S.NodesAt[1000] = R.LaterRangeFits ? Join({A, SetNodes(1, 6, P.c_str())}) : A;
    KPar[0].NodeSetDelay = R.Delay;
    Ranges[0] = {KTEST_NOW, KTEST_NOW + 500, 7, 7};
    Ranges[1] = {KTEST_NOW + 1000, KRANGE_INFINITY, 13, 13};
    // The opposite of the expected answer: once spanning is dropped no list is prebuilt, and the
    // caller must be told to allocate.
    DoAlloc = FALSE;
    ASSERT_EQ(SUCCESS, Value());
    EXPECT_EQ(TRUE, DoAlloc);
    EXPECT_EQ(0, BestIndex);
    EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), RangeValue);
    EXPECT_TRUE(bmisset(&J->IFlags, kjifIgnoreNodeSets));
    EXPECT_FALSE(bmisset(&J->IFlags, kjifAllocatedNodeSets));
    EXPECT_TRUE(JobMessage(R.WantMsg));
    EXPECT_EQ(krssNONE, J->Req[0]->SetSelection);
    // Clearing the block as well keeps the dropped constraint from holding the job back in a later
    // search.
    EXPECT_EQ(0, J->Req[0]->SetBlock);
  }
}

TEST_F(KJobEStartSpanTest, BestPartitionKeepsItsOwnPrebuiltList)
{
  // Both partitions span the job; the first starts earlier, the second is evaluated last.
  for (int P = 1; P <= 2; P++) {
    KJobEStartTestNodes L;
    for (int Set = 0; Set < 2; Set++) {
      for (int I = 0; I < 2; I++) {
        // Nodes 0 and 1 carry fa and nodes 2 and 3 carry fb, so four tasks span as 2 + 2 in either
        // partition.
        knode_t *N = PN[P][Set * 2 + I];
        bmset(&N->FeatureBM, static_cast<unsigned>(F[Set]));
        L.emplace_back(N, 1);
      }
    }
    KJobEStartTestScript[P].NodesAt[0] = L;
  }
  // Partition 2 builds its list last, so a list shared between partitions would end up with p2
  // names. The check on the node names catches that.
  KJobEStartTestScript[1].Ranges = {{200, KJobEStartTestINF, 4, 4}};
  KJobEStartTestScript[2].Ranges = {{700, KJobEStartTestINF, 4, 4}};
  ASSERT_EQ(SUCCESS, Run()) << EMsg;
  EXPECT_EQ(&KPar[1], PP);
  EXPECT_EQ(KTEST_NOW + 200, EStart);
  EXPECT_EQ("p1n0:1 p1n1:1 p1n2:1 p1n3:1", Text(&MNL[0]));
  EXPECT_EQ(4, NodeCount);
  EXPECT_EQ(4, TaskCount);
}

TEST_F(KJobEStartSpanTest, NodeSetConstraintsPassOverARangeWithoutASet)
{
  KSched.NodeSetPlus = knspNONE;
  KPar[0].NodeSetPolicy = krssOneOf;
  KPar[0].NodeSetAttribute = krstFeature;
  J->Req[0]->SetBlock = 1;
  bmunset(&J->PAL, 2);
  // The set fb consists of p1n2 and p1n3. At offset 0 only p1n2 is free, which gives 2 of the 4
  // tasks; at 900 both are free and give 4.
  for (knode_t *N : {PN[1][2], PN[1][3]})
    bmset(&N->FeatureBM, static_cast<unsigned>(F[1]));
  KJobEStartTestPar &S = KJobEStartTestScript[1];
  S.Ranges = {{0, 600, 16, 4}, {900, KJobEStartTestINF, 16, 4}};
  S.NodesAt[0] = {{PN[1][0], 2}, {PN[1][2], 2}};
  S.NodesAt[900] = {{PN[1][2], 2}, {PN[1][3], 2}};
  CaptureLog(3);
  ASSERT_EQ(SUCCESS, Run()) << EMsg;
  const std::string Log = LogText();
  EXPECT_EQ(KTEST_NOW + 900, EStart);
  // Only the nodes of the set, in the order the allocation policy takes them.
  const std::string L = Text(&MNL[0]);
  EXPECT_TRUE(L == "p1n2:2 p1n3:2" || L == "p1n3:2 p1n2:2") << L;
  EXPECT_NE(std::string::npos,
            Log.find("Nodeset constraints prevent use of task for job 'j1':0 at"));
}

TEST_F(KJobEStartSpanTest, RangeValueChecksItsArguments)
{
  Ranges[0] = {KTEST_NOW, KRANGE_INFINITY, 4, 4};
  krange_t Empty[2] = {{KTEST_NOW, KRANGE_INFINITY, 0, 0}, {}};
  struct Row {
    const char *Name;
    int Want;
    // The rows hold plain function pointers, which cannot capture, so the fixture is passed in and
    // its members have to be public.
    int (*Call)(KJobEStartSpanTest *T, krange_t *Empty);
  };
  const Row Rows[] = {
      {"no job", FAILURE,
       [](KJobEStartSpanTest *T, krange_t *) {
         return KJobGetRangeValue(nullptr, &KPar[1], T->Ranges, &T->RangeValue, &T->MaxETime,
                                  &T->BestIndex, &T->DoAlloc, T->MNL, &T->NC);
       }},
      {"no best index", FAILURE,
       [](KJobEStartSpanTest *T, krange_t *) {
         return KJobGetRangeValue(T->J, &KPar[1], T->Ranges, &T->RangeValue, &T->MaxETime,
                                  nullptr, &T->DoAlloc, T->MNL, &T->NC);
       }},
      {"first range without tasks", FAILURE,
       [](KJobEStartSpanTest *T, krange_t *E) {
         return KJobGetRangeValue(T->J, &KPar[1], E, &T->RangeValue, &T->MaxETime,
                                  &T->BestIndex, &T->DoAlloc, T->MNL, &T->NC);
       }},
      {"no node count on the plain path", FAILURE,
       [](KJobEStartSpanTest *T, krange_t *) {
         // This setting stays in force for the rows after it, so the rows that need even spanning
         // come first.
         KSched.NodeSetPlus = knspNONE;
         return KJobGetRangeValue(T->J, &KPar[1], T->Ranges, &T->RangeValue, &T->MaxETime,
                                  &T->BestIndex, &T->DoAlloc, T->MNL, nullptr);
       }},
      {"plain path takes the first range", SUCCESS,
       [](KJobEStartSpanTest *T, krange_t *) {
         KSched.NodeSetPlus = knspNONE;
         return T->Value();
       }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    MaxETime = 99;
    EXPECT_EQ(R.Want, R.Call(this, Empty));
  }
  // These values come from the last row, the only one that succeeds, so that row has to remain at
  // the end.
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), RangeValue);
  EXPECT_EQ(0ul, MaxETime);
  EXPECT_EQ(TRUE, DoAlloc);
  EXPECT_EQ(0, NC);
}

TEST_F(KJobEStartSpanTest, TopologyAllocatorTakesTheFirstRangeItFits)
{
  KJobEStartTestTopo Topo;
  KPar[1].TANodeAlloc = &Topo;
  KJobEStartTestScript[1].NodesAt[0] = {{PN[1][0], 4}};
  Ranges[0] = {KTEST_NOW, KTEST_NOW + 300, 4, 1};
  Ranges[1] = {KTEST_NOW + 600, KTEST_NOW + 900, 4, 1};
  Ranges[2] = {KTEST_NOW + 1200, KRANGE_INFINITY, 4, 1};
  // The start at 0 is refused and the one at 600 accepted, so the range at 1200 must not be tried.
  Topo.FitFrom = KTEST_NOW + 600;
  DoAlloc = FALSE;
  ASSERT_EQ(SUCCESS, Value());
  EXPECT_EQ(1, BestIndex);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 600), RangeValue);
  EXPECT_EQ(TRUE, DoAlloc);
  EXPECT_EQ((std::vector<long>{0, 600}), Topo.Tried);

  Topo.FitFrom = KMAX_TIME;
  Topo.Tried.clear();
  EXPECT_EQ(FAILURE, Value());
  EXPECT_EQ((std::vector<long>{0, 600, 1200}), Topo.Tried);
  // One diagnosis over both runs: none for the run that found a fit, and a single one after all
  // three ranges were refused, not one per range.
  EXPECT_EQ(1, Topo.Diagnosed);
  KPar[1].TANodeAlloc = nullptr;
}

// -- the shared-memory wrapper

class KJobEStartSMPTest : public KJobEStartSpanTest {
 protected:
  void SetUp() override
  {
    KJobEStartSpanTest::SetUp();
    KSched.NodeSetPlus = knspSMP;
    // Set fb can start soonest, then fc, then fa. The expectations of the tests below rest on this
    // order.
    KJobEStartTestFeatureStart = {{F[0], 900}, {F[1], 300}, {F[2], 600}};
  }

  int Wrap()
  {
    bmset(&RTBM, krtcNONE);
    if (Map == nullptr)
      Map = std::make_unique<kmap_t>(); // sized by the node table of this test
    return KJobGetRangeWrapper(J, J->Req[0], &KPar[1], KTEST_NOW, Ranges, nullptr, &NC,
                               Map.get(), &RTBM, FALSE, TRange, &Best, EMsg);
  }

  std::unique_ptr<kmap_t> Map;
  kbitmap_t RTBM;
  krange_t TRange[KMAX_RANGE] = {};
  // Starts at -2 because -1 is a real answer, meaning that no feature was chosen.
  int Best = -2;
};

TEST_F(KJobEStartSMPTest, ChoosesTheFeatureSetByHostListLossAndDelay)
{
  struct Row {
    const char *Name;
    bool HostList;
    int MinLoss;          // position the least-loss choice answers
    long Delay;           // the job's node-set delay
    int TransformFailSet; // set whose reshaping fails (-1 none)
    int WantSet;          // -1: FAILURE
  };
  // A host list takes the soonest set, fb, whatever the loss. Otherwise the least-loss set is
  // taken: fa at 900 gives way to fb under a delay of 500 and is kept under one of 1000. If
  // reshaping fails for fb, fc at 600 is next; if it fails for the least-loss set, the soonest
  // remaining one is used.
  const Row Rows[] = {
      {"host list: soonest", true, 0, 0, -1, 1},
      {"least loss without delay", false, 2, 0, -1, 2},
      {"least loss too late for the delay", false, 0, 500, -1, 1},
      {"least loss within the delay", false, 0, 1000, -1, 0},
      {"no least-loss choice", false, -1, 0, -1, -1},
      {"reshaping fails for the soonest", true, 0, 0, 1, 2},
      {"least-loss set without ranges", false, 0, 0, 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Set or cleared in each row, because the job is shared and a host list from one row would
    // change the next.
    bmsetbool(&J->IFlags, kjifHostList, R.HostList ? TRUE : FALSE);
    KJobEStartTestMinLoss = R.MinLoss;
    J->Req[0]->SetDelay = R.Delay;
    KJobEStartTestTransformFail.clear();
    if (R.TransformFailSet >= 0)
      KJobEStartTestTransformFail.push_back(F[R.TransformFailSet]);
    KJobEStartTestTransforms.clear();
    const int RC = Wrap();
    EXPECT_TRUE(bmisclear(&J->Req[0]->ReqFBM)) << "the tried features are removed";
    int Open = 0;
    for (const std::string &T : KJobEStartTestTransforms)
      Open += (T[0] == '+') ? 1 : -1;
    // Each "+" counts up and each "-" down. A failed reshaping is recorded but needs no undo, so
    // it leaves exactly 1; any other remainder means the partition was left reshaped.
    EXPECT_EQ(R.TransformFailSet >= 0 ? 1 : 0, Open) << "every reshaping that worked is undone";
    if (R.WantSet < 0) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ(-1, Best);
      continue;
    }
    ASSERT_EQ(SUCCESS, RC);
    EXPECT_EQ(F[R.WantSet], Best);
    EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + KJobEStartTestFeatureStart[F[R.WantSet]]),
              Ranges[0].STime);
    EXPECT_EQ(Ranges[0].STime, TRange[0].STime);
  }
}

TEST_F(KJobEStartSMPTest, RequirementWithAFeatureIsSearchedAsItIs)
{
  bmset(&J->Req[0]->ReqFBM, static_cast<unsigned>(F[2]));
  ASSERT_EQ(SUCCESS, Wrap());
  EXPECT_EQ(-1, Best);
  // One search and no reshaping: the requirement's own feature fc settles the choice, so the
  // sooner fb is not considered.
  EXPECT_EQ(1u, KJobEStartTestCalls.size());
  EXPECT_TRUE(KJobEStartTestTransforms.empty());
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 600), Ranges[0].STime);
}

TEST_F(KJobEStartSMPTest, EarliestStartAppliesTheChosenFeatureOnlyWhileSearching)
{
  KJobEStartTestMinLoss = 1; // the soonest set, fb
  bmunset(&J->PAL, 2);
  KJobEStartTestScript[1].NodesAt[0] = {{PN[1][0], 4}};
  ASSERT_EQ(SUCCESS, Run()) << EMsg;
  EXPECT_EQ(KTEST_NOW + 300, EStart);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifNodeSetDelay));
  EXPECT_TRUE(bmisclear(&J->Req[0]->ReqFBM));
  ASSERT_FALSE(KJobEStartTestCalls.empty());
  // The last call looks up nodes at 300 and still carries fb, so the feature was on the
  // requirement during the allocation, although it is gone once the search returns.
  EXPECT_EQ("1:0:300:" + std::to_string(F[1]) + ":nodes", KJobEStartTestCalls.back());
  int Open = 0;
  for (const std::string &T : KJobEStartTestTransforms)
    Open += (T[0] == '+') ? 1 : -1;
  EXPECT_EQ(0, Open);
  EXPECT_EQ(4, TaskCount);
}
