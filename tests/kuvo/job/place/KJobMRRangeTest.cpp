// Co-allocation ranges of jobs whose requirements share their nodes, through recording doubles
// of the feasible-node, per-node availability and range-selection calls; and the standing
// reservation a job's reservation overlaps.
#include "KJobMRRange.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KNL.h"
#include "KReq.h"
#include "KRsvAdjust.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// -- the doubles' script and record

// Feasible nodes (with tasks) of each requirement index.
static std::vector<std::vector<std::pair<knode_t *, int>>> KJobMRRangeTestFNL;
// The requirement index whose feasible-node call fails (-1: none), and the reason it gives
// (empty: none).
static int KJobMRRangeTestFNLFail = -1;
// An empty reason is still copied into the caller's buffer on failure, so the caller sees an empty
// message rather than an untouched one.
static std::string KJobMRRangeTestFNLReason;
struct KJobMRRangeTestAvail {
  std::vector<krange_t> A; // availability as the node reports it
  char Affinity = knmNeutralAffinity;
};
// Availability of (requirement index, node name); a missing entry makes the call fail.
static std::map<std::pair<int, std::string>, KJobMRRangeTestAvail> KJobMRRangeTestSN;
// Calls of the availability double: "req:node:window start-window end" (relative times).
static std::vector<std::string> KJobMRRangeTestSNCalls;
// Calls of the selection double: "rq=<null|set> start=<0|1> feasible=<0|1>"; ranges with
// fewer tasks than KJobMRRangeTestSelectMinTC are dropped.
static std::vector<std::string> KJobMRRangeTestSelectCalls;
// A minimum of 0 keeps every range with a task count of zero or more, so a test that never sets it
// sees the selection double change nothing but the list's end entry.
static int KJobMRRangeTestSelectMinTC = 0;

static std::string KJobMRRangeTestTime(unsigned long T)
{
  // Infinity is tested before the clock is subtracted, because an open end would otherwise print
  // as a huge number that depends on KTEST_NOW. A finite KTEST_NOW + 900 prints as 900.
  if (T >= KRANGE_INFINITY)
    return "INF";
  return std::to_string(static_cast<long>(T) - KTEST_NOW);
}

// "start-end:tasks/nodes" of each range up to the terminator, times relative to the clock.
static std::string KJobMRRangeTestText(const krange_t *R)
{
  std::string Out;
  // An end time of 0 marks the terminator. The KMAX_RANGE bound stops the loop on a list that was
  // left without one, so a broken result shows up as odd text instead of a read past the array.
  for (int I = 0; I < KMAX_RANGE && R[I].ETime != 0; I++) {
    if (!Out.empty())
      Out += " ";
    Out += KJobMRRangeTestTime(R[I].STime) + "-" + KJobMRRangeTestTime(R[I].ETime) + ":" +
           std::to_string(R[I].TC) + "/" + std::to_string(R[I].NC);
  }
  return Out;
}

// Stands in for the feasible-node search by replaying KJobMRRangeTestFNL for the requirement's
// index. The destination is cleared first, so a scripted failure also leaves an empty node list,
// while NC and TC are written on success alone.
static int KJobMRRangeTestGetFNL(const kjob_t *, const kreq_t *RQ, const kpar_t *,
                                 const knl_t *, knl_t *DstNL, int *NC, int *TC, long,
                                 const kbitmap_t *, char *EMsg)
{
  KNLClear(DstNL);
  if (RQ->Index == KJobMRRangeTestFNLFail) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, KJobMRRangeTestFNLReason.c_str(), KMAX_LINE);
    return FAILURE;
  }
  int Nodes = 0, Tasks = 0;
  // An index past the end of the script is not an error: the list stays empty, both counts become
  // 0 and the call succeeds. A scripted failure has to go through KJobMRRangeTestFNLFail instead.
  if (RQ->Index < static_cast<int>(KJobMRRangeTestFNL.size())) {
    for (const auto &[N, T] : KJobMRRangeTestFNL[RQ->Index]) {
      KNLAdd(DstNL, N, T);
      Nodes++;
      Tasks += T;
    }
  }
  *NC = Nodes;
  *TC = Tasks;
  // The real search lists rejected nodes even when it succeeds.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "node x rejected", KMAX_LINE);
  return SUCCESS;
}

static int KJobMRRangeTestGetSNRange(const kjob_t *, const kreq_t *RQ, const knode_t *N,
                                     const krange_t *RRange, int, char *Affinity,
                                     KRsvTypeEnum *, krange_t *ARange, const kcres_t *,
                                     kbool_t, char *)
{
  // The call is logged before the lookup, so nodes whose availability fails appear in the record
  // too. Just the first entry of the requested window is logged, and the double never clips its
  // answer to that window.
  KJobMRRangeTestSNCalls.push_back(std::to_string(RQ->Index) + ":" + N->Name + ":" +
                                   KJobMRRangeTestTime(RRange[0].STime) + "-" +
                                   KJobMRRangeTestTime(RRange[0].ETime));
  // The key pairs the requirement index with the node's name, so the same node can answer
  // differently for two requirements. A test makes a node unusable for one requirement by leaving
  // out that pair.
  auto It = KJobMRRangeTestSN.find({RQ->Index, N->Name});
  if (It == KJobMRRangeTestSN.end())
    return FAILURE;
  size_t I = 0;
  for (; I < It->second.A.size(); I++)
    ARange[I] = It->second.A[I];
  // The default entry has end time 0 and so ends the list. Without it the caller would read on
  // into whatever an earlier node left in the same array.
  ARange[I] = krange_t{};
  *Affinity = It->second.Affinity;
  return SUCCESS;
}

static int KJobMRRangeTestSelectFRL(const kjob_t *, const kreq_t *RQ, krange_t *G,
                                    const kbitmap_t *RTBM, int *)
{
  // The arguments are recorded before the list is filtered. An empty record therefore proves that
  // the selection was skipped, not that it ran and dropped nothing.
  KJobMRRangeTestSelectCalls.push_back(
      std::string("rq=") + (RQ == nullptr ? "null" : "set") +
      " start=" + (RTBM != nullptr && bmisset(RTBM, krtcStartEarliest) ? "1" : "0") +
      " feasible=" + (RTBM != nullptr && bmisset(RTBM, krtcFeasible) ? "1" : "0"));
  int Out = 0;
  // Filters in place: Out never runs ahead of I, so no unread entry is overwritten. With task
  // counts 7 and 2 and a minimum of 3, the first range stays at index 0, the second is dropped and
  // the terminator lands at index 1.
  for (int I = 0; G[I].ETime != 0; I++) {
    if (G[I].TC >= KJobMRRangeTestSelectMinTC)
      G[Out++] = G[I];
  }
  // This wipes the node and task counts of the end entry as well. Figures that a test later finds
  // on the terminator must have been written after the selection returned.
  G[Out] = krange_t{};
  return SUCCESS;
}

// A range [Now + S, Now + E] (E < 0: no end) with TC tasks on one node.
static krange_t KJobMRRangeTestR(long S, long E, int TC)
{
  // The fields are filled in the order start, end, tasks, nodes. The node count is fixed at 1
  // because each range describes one node; higher counts in a merged list come from adding nodes
  // together.
  return krange_t{static_cast<unsigned long>(KTEST_NOW + S),
                  (E < 0) ? KRANGE_INFINITY : static_cast<unsigned long>(KTEST_NOW + E), TC, 1};
}

// Fixture that installs the three doubles around every test and offers helpers to script them. The
// script and the records are file-level statics shared by the tests, so SetUp has to reset each of
// them or one test's nodes and calls would leak into the next.
class KJobMRRangeTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KJobMRRangeTestFNL.clear();
    KJobMRRangeTestFNLFail = -1;
    KJobMRRangeTestFNLReason.clear();
    KJobMRRangeTestSN.clear();
    KJobMRRangeTestSNCalls.clear();
    KJobMRRangeTestSelectCalls.clear();
    KJobMRRangeTestSelectMinTC = 0;
    const kjobmrrangecalls_t C{KJobMRRangeTestGetFNL, KJobMRRangeTestGetSNRange,
                               KJobMRRangeTestSelectFRL};
    KJobMRRangeSetCalls(&C);
  }
  void TearDown() override
  {
    // The doubles are withdrawn before the base fixture is taken down, so nothing that runs
    // afterwards goes through this file's script.
    KJobMRRangeSetCalls(nullptr);
    KRsvTest::TearDown();
  }
  // A job of Reqs requirements with wall time 100 seconds.
  static kjob_t *MRJob(int Reqs)
  {
    kjob_t *J = Job("co", 1, 1);
    if (J == nullptr)
      return nullptr;
    J->SpecWCLimit[0] = 100;
    // The job already comes with requirement 0, so the loop starts at 1 and adds just the missing
    // ones. MRJob(1) adds none.
    for (int R = 1; R < Reqs; R++) {
      kreq_t *RQ = nullptr;
      EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
      if (RQ != nullptr)
        RQ->TaskCount = 1;
    }
    return J;
  }
  static void Feasible(int R, std::vector<std::pair<knode_t *, int>> L)
  {
    // Growing the script on demand lets requirements be described in any order; skipped indexes
    // hold an empty list. A second call for the same index replaces the earlier list.
    if (static_cast<int>(KJobMRRangeTestFNL.size()) <= R)
      KJobMRRangeTestFNL.resize(R + 1);
    KJobMRRangeTestFNL[R] = std::move(L);
  }
  static void Avail(int R, const knode_t *N, std::vector<krange_t> A,
                    char Affinity = knmNeutralAffinity)
  {
    // Assignment through the map replaces an earlier script for the same requirement and node. An
    // entry with an empty range list is different from no entry: the double then succeeds with no
    // ranges.
    KJobMRRangeTestSN[{R, N->Name}] = KJobMRRangeTestAvail{std::move(A), Affinity};
  }

  krange_t GRL[KMAX_RANGE];
  krange_t TRange[KMAX_RANGE];
  // The initial text makes a call that never writes its message visible, since the tests expect
  // either an exact reason or an empty string. SetUp does not restore it, so later calls in one
  // test start from the previous message.
  char EMsg[KMAX_LINE] = "stale";
};

// -- co-allocation ranges

TEST_F(KJobMRRangeTest, PerRequirementStartRangesAreIntersectedAtTheirOffsets)
{
  // Requirement r > 0 starts -O(r) seconds before the job and runs until the requirement
  // before it starts; the wall time is 100 seconds.
  struct Row {
    const char *Name;
    std::vector<long> Offset;                 // seconds, per requirement
    std::vector<std::vector<krange_t>> Avail; // availability on the node, per requirement
    const char *Want;                         // merged list; "" = none
  };
  // Each requirement's availability is cut by its own run time, then shifted by its offset. In the
  // 200 s row, requirement 1 may start in 0-800, which means a job start in 200-1000; requirement
  // 0 gives 500-1900, so both share 500-1000. In the chain, requirement 2 runs 300 s, may start in
  // 0-300 and allows job starts in 500-800. The task count in the result is that of requirement 0.
  const Row Rows[] = {
      {"one requirement: start ranges for the wall time",
       {0},
       {{KJobMRRangeTestR(0, 1000, 4)}},
       "0-900:4/1"},
      {"one requirement, open availability",
       {0},
       {{KJobMRRangeTestR(300, -1, 2)}},
       "300-INF:2/1"},
      {"second requirement runs 200 s before the job",
       {0, -200},
       {{KJobMRRangeTestR(500, 2000, 4)}, {KJobMRRangeTestR(0, 1000, 2)}},
       "500-1000:4/1"},
      {"chain of three: the third runs from -500 to -200",
       {0, -200, -500},
       {{KJobMRRangeTestR(500, 2000, 4)},
        {KJobMRRangeTestR(0, 1000, 2)},
        {KJobMRRangeTestR(0, 600, 1)}},
       "500-800:4/1"},
      {"several windows: only those all requirements share",
       {0, -100},
       {{KJobMRRangeTestR(0, 400, 3), KJobMRRangeTestR(1000, 1600, 3)},
        {KJobMRRangeTestR(0, 250, 1), KJobMRRangeTestR(1300, 1500, 1)}},
       "100-250:3/1 1400-1500:3/1"},
      {"second requirement too short to start anywhere", // the node is not used
       {0, -200},
       {{KJobMRRangeTestR(0, 2000, 4)}, {KJobMRRangeTestR(0, 100, 2)}},
       ""},
      {"start ranges that never meet",
       {0, -200},
       {{KJobMRRangeTestR(2000, 3000, 4)}, {KJobMRRangeTestR(0, 1000, 2)}},
       ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Each row gets fresh nodes, a fresh job and an empty script by running the fixture's teardown
    // and setup by hand. The setup must come last, because the framework runs one more TearDown
    // after the test body.
    TearDown();
    SetUp();
    const int Reqs = static_cast<int>(W.Offset.size());
    kjob_t *J = MRJob(Reqs);
    ASSERT_NE(nullptr, J);
    knode_t *N = Node("n1", 8);
    std::vector<unsigned long> OTime;
    for (int R = 0; R < Reqs; R++) {
      // A negative offset wraps around when cast to unsigned, and adding or subtracting it from a
      // time wraps back. This is how a start before the job's own is passed in an unsigned array.
      OTime.push_back(static_cast<unsigned long>(W.Offset[R]));
      Feasible(R, {{N, 8}});
      Avail(R, N, W.Avail[R]);
    }
    kmap_t Map;
    Map.Init(7);
    // Starting at -1 shows that the count is really written, since the rows expect 1 on success
    // and 0 on failure.
    int NC = -1;
    const int Rc = KJobGetMRRange(J, OTime.data(), &KPar[0], KTEST_NOW, GRL, nullptr, &NC, &Map,
                                  nullptr, FALSE, nullptr, EMsg);
    EXPECT_EQ(W.Want, KJobMRRangeTestText(GRL));
    if (W.Want[0] != '\0') {
      EXPECT_EQ(SUCCESS, Rc);
      EXPECT_EQ(1, NC);
      EXPECT_EQ(knmNeutralAffinity, *Map[N->Index]);
      EXPECT_STREQ("", EMsg);
    } else {
      EXPECT_EQ(FAILURE, Rc);
      EXPECT_EQ(0, NC);
      EXPECT_EQ(knmUnavailable, *Map[N->Index]) << "an unused node is unavailable in the map";
      EXPECT_STREQ("no ranges found", EMsg);
    }
  }
}

TEST_F(KJobMRRangeTest, OnlyNodesFeasibleForEveryRequirementAreEvaluatedInFirstListOrder)
{
  kjob_t *J = MRJob(2);
  knode_t *A = Node("a", 4), *B = Node("b", 4), *C = Node("c", 4), *D = Node("d", 4);
  // The first list is d, a, b and the second is c, a, d. The nodes in both are d and a, and they
  // must be evaluated in the order of the first list, with both requirements asked for one node
  // before the next node starts.
  Feasible(0, {{D, 4}, {A, 4}, {B, 4}});
  Feasible(1, {{C, 4}, {A, 4}, {D, 4}});
  for (knode_t *N : {A, B, C, D}) {
    Avail(0, N, {KJobMRRangeTestR(0, -1, 2)});
    Avail(1, N, {KJobMRRangeTestR(0, -1, 1)});
  }
  // The second offset is -50 in wrapped form. Requirement 1 is available from 0 and needs 50 s
  // before the job starts, so the earliest job start is 50 although the search window opens at 10.
  const unsigned long OTime[2] = {0, 0UL - 50};
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW + 10, GRL, nullptr, nullptr,
                                    nullptr, nullptr, FALSE, nullptr, EMsg));
  const std::vector<std::string> Want{"0:d:10-INF", "1:d:10-INF", "0:a:10-INF", "1:a:10-INF"};
  EXPECT_EQ(Want, KJobMRRangeTestSNCalls) << "b and c are each missing from one list";
  EXPECT_EQ("50-INF:4/2", KJobMRRangeTestText(GRL)) << "two nodes of 2 tasks each";
}

// Node a has ranges for requirement 0 but none for requirement 1, so it must drop out completely:
// its 2 tasks may not reach the merged list, and the map marks it unavailable. Node b's entry in
// the map takes the affinity the availability call reported.
TEST_F(KJobMRRangeTest, NodeWhoseSecondRequirementHasNoAvailabilityIsUnavailable)
{
  kjob_t *J = MRJob(2);
  knode_t *A = Node("a", 4), *B = Node("b", 4);
  Feasible(0, {{A, 4}, {B, 4}});
  Feasible(1, {{A, 4}, {B, 4}});
  Avail(0, A, {KJobMRRangeTestR(0, 1000, 2)});
  Avail(0, B, {KJobMRRangeTestR(0, 1000, 3)}, knmPositiveAffinity);
  Avail(1, B, {KJobMRRangeTestR(0, 1000, 1)}, knmPositiveAffinity);
  kmap_t Map;
  const unsigned long OTime[2] = {0, 0};
  int NC = 0;
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, nullptr, &NC, &Map,
                                    nullptr, FALSE, nullptr, EMsg));
  EXPECT_EQ(1, NC);
  EXPECT_EQ(knmUnavailable, *Map[A->Index]);
  EXPECT_EQ(knmPositiveAffinity, *Map[B->Index]);
  EXPECT_EQ("0-900:3/1", KJobMRRangeTestText(GRL)) << "only b's ranges";
  EXPECT_EQ("0-1000:1/1", KJobMRRangeTestText(KRRSRange[1]))
      << "a requirement of offset 0 needs no time of its own";
}

// Start ranges are 0-900 with 2 tasks on a and 500-1500 with 3 tasks on b. Merged they would begin
// with 0-500 on a alone, but b is required, so that part is cut off. The rest is 500-900 with 5
// tasks on both and 900-1500 with b's 3.
TEST_F(KJobMRRangeTest, RequiredNodeNarrowsTheJobRangesToItsOwn)
{
  kjob_t *J = MRJob(1);
  knode_t *A = Node("a", 4), *B = Node("b", 4);
  Feasible(0, {{A, 4}, {B, 4}});
  Avail(0, A, {KJobMRRangeTestR(0, 1000, 2)});
  Avail(0, B, {KJobMRRangeTestR(500, 1600, 3)}, knmRequired);
  kmap_t Map;
  const unsigned long OTime[1] = {0};
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, nullptr, nullptr, &Map,
                                    nullptr, FALSE, TRange, EMsg));
  EXPECT_EQ("500-900:5/2 900-1500:3/1", KJobMRRangeTestText(GRL));
  EXPECT_EQ(knmRequired, *Map[B->Index]);
}

TEST_F(KJobMRRangeTest, RangeListEndCarriesFeasibleMinimaAndSelectionFollowsTheCopy)
{
  kjob_t *J = MRJob(2);
  // Node c is feasible for requirement 0 but missing from requirement 1's list, so it is never
  // evaluated. It still counts in the feasible totals: requirement 0 has 3 nodes and 24 tasks,
  // requirement 1 has 2 nodes and 5 tasks, and the minima are 2 and 5.
  knode_t *A = Node("a", 8), *B = Node("b", 8), *C = Node("c", 8);
  Feasible(0, {{A, 8}, {B, 8}, {C, 8}});
  Feasible(1, {{A, 2}, {B, 3}});
  for (knode_t *N : {A, B})
    Avail(1, N, {KJobMRRangeTestR(0, -1, 1)});
  Avail(0, A, {KJobMRRangeTestR(0, 1000, 2)});
  Avail(0, B, {KJobMRRangeTestR(0, 500, 5)});
  // The 400-900 range has 2 tasks and falls below this minimum. TRange keeps it while GRL loses
  // it, which shows that the copy is taken before the selection.
  KJobMRRangeTestSelectMinTC = 3;
  kbitmap_t RTBM;
  bmset(&RTBM, krtcFeasible);
  const unsigned long OTime[2] = {0, 0};
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, nullptr, nullptr,
                                    nullptr, &RTBM, FALSE, TRange, EMsg));
  EXPECT_EQ("0-400:7/2 400-900:2/1", KJobMRRangeTestText(TRange)) << "before the selection";
  EXPECT_EQ("0-400:7/2", KJobMRRangeTestText(GRL));
  EXPECT_EQ(1UL * 0, GRL[1].ETime);
  EXPECT_EQ(2, GRL[1].NC) << "fewest feasible nodes over the requirements";
  EXPECT_EQ(5, GRL[1].TC) << "fewest feasible tasks over the requirements";
  EXPECT_EQ(std::vector<std::string>{"rq=null start=0 feasible=1"}, KJobMRRangeTestSelectCalls);
  EXPECT_STREQ("", EMsg) << "the feasible search's rejected-node lines do not stay";

  // The same request is repeated with just the best-effort flag added, so the range that comes
  // back and the empty call record can be put down to that flag alone.
  bmset(&J->Flags, kjfBestEffort);
  KJobMRRangeTestSelectCalls.clear();
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, nullptr, nullptr,
                                    nullptr, &RTBM, FALSE, nullptr, EMsg));
  EXPECT_TRUE(KJobMRRangeTestSelectCalls.empty()) << "a best-effort job keeps every range";
  EXPECT_EQ("0-400:7/2 400-900:2/1", KJobMRRangeTestText(GRL));
}

TEST_F(KJobMRRangeTest, FeasibleSearchFailureKeepsItsReasonOrSaysSo)
{
  kjob_t *J = MRJob(3);
  knode_t *A = Node("a", 4);
  // Requirements 0 and 1 succeed and the failure comes from index 2. That no availability call is
  // recorded shows that the feasible search is finished for all requirements before any node is
  // evaluated.
  for (int R = 0; R < 3; R++)
    Feasible(R, {{A, 4}});
  Avail(0, A, {KJobMRRangeTestR(0, -1, 1)});
  const unsigned long OTime[3] = {0, 0, 0};
  struct Row {
    const char *Reason, *Want;
  };
  const Row Rows[] = {{"", "cannot locate feasible resources"},
                      {"node a: no memory", "node a: no memory"}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Want);
    KJobMRRangeTestFNLFail = 2;
    KJobMRRangeTestFNLReason = W.Reason;
    KJobMRRangeTestSNCalls.clear();
    // The list is seeded with a valid range before each call. Otherwise the check for an empty
    // list could pass simply because the previous call had already emptied it.
    GRL[0] = KJobMRRangeTestR(0, 10, 1);
    EXPECT_EQ(FAILURE, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, nullptr, nullptr,
                                      nullptr, nullptr, FALSE, nullptr, EMsg));
    EXPECT_STREQ(W.Want, EMsg);
    EXPECT_TRUE(KJobMRRangeTestSNCalls.empty());
    EXPECT_EQ(0UL, GRL[0].ETime) << "the job's list is emptied";
  }
  // A null job and a null offset array are refused, and the message buffer is null as well, so the
  // refusal must not depend on having somewhere to write a reason.
  EXPECT_EQ(FAILURE, KJobGetMRRange(nullptr, OTime, &KPar[0], KTEST_NOW, GRL, nullptr, nullptr,
                                    nullptr, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobGetMRRange(J, nullptr, &KPar[0], KTEST_NOW, GRL, nullptr, nullptr,
                                    nullptr, nullptr, FALSE, nullptr, nullptr));
}

TEST_F(KJobMRRangeTest, NodeListPathListsUsedNodesAndNeedsTheRequestedNodeCount)
{
  kjob_t *J = MRJob(2);
  knode_t *A = Node("a", 8), *B = Node("b", 8), *C = Node("c", 8);
  // Node b is feasible for both requirements but has no scripted availability, so it must not
  // appear in the result. The usable nodes are a and c, which gives a node count of 2 in each row.
  Feasible(0, {{A, 8}, {B, 8}, {C, 8}});
  Feasible(1, {{A, 8}, {B, 8}, {C, 8}});
  Avail(0, A, {KJobMRRangeTestR(0, -1, 4)});
  Avail(1, A, {KJobMRRangeTestR(0, -1, 3)});
  Avail(0, C, {KJobMRRangeTestR(0, -1, 6)});
  Avail(1, C, {KJobMRRangeTestR(0, -1, 5)});
  const unsigned long OTime[2] = {0, 0};
  struct Row {
    const char *Name;
    int RequestNC;
    bool BestEffort;
    int Want;
    const char *WantMsg;
  };
  const Row Rows[] = {
      {"enough nodes", 2, false, SUCCESS, ""},
      {"too few nodes", 3, false, FAILURE, "inadequate nodes located for job co at 00:00:00 (2 less than 3)"},
      {"best effort with fewer nodes", 3, true, SUCCESS, ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    J->Request.NC = W.RequestNC;
    bmsetbool(&J->Flags, kjfBestEffort, W.BestEffort ? TRUE : FALSE);
    knl_t MNL[KMAX_NL_PER_JOB];
    // Both lists start out holding b, a node the result must not contain. This shows that the
    // first list is overwritten and that the second is emptied rather than left with its old
    // entry.
    KNLAdd(&MNL[0], B, 1);
    KNLAdd(&MNL[0], B, 1);
    KNLAdd(&MNL[0], B, 1);
    KNLAdd(&MNL[1], B, 1);
    int NC = 0;
    EXPECT_EQ(W.Want, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, MNL, &NC, nullptr,
                                     nullptr, FALSE, nullptr, EMsg));
    EXPECT_STREQ(W.WantMsg, EMsg);
    // The count, node list and ranges are checked for the failing row too: a request for 3 nodes
    // returns FAILURE but still reports the 2 nodes found and their 4 + 6 = 10 tasks.
    EXPECT_EQ(2, NC);
    std::string Text;
    MNL[0].ToString(1, ",", '\0', 1, Text);
    EXPECT_EQ("a:3,c:5", Text) << "tasks of the last requirement on each node";
    EXPECT_TRUE(KNLIsEmpty(&MNL[1]));
    EXPECT_EQ("0-INF:10/2", KJobMRRangeTestText(GRL));
  }
}

TEST_F(KJobMRRangeTest, BestEffortNeedsAtLeastOneNode)
{
  kjob_t *J = MRJob(1);
  knode_t *A = Node("a", 8);
  Feasible(0, {{A, 8}});
  bmset(&J->Flags, kjfBestEffort);
  // The job asks for 2 nodes, yet best effort accepts 1. With no usable node the call fails even
  // so; once a gets availability, the same request succeeds with a alone.
  J->Request.NC = 2;
  const unsigned long OTime[1] = {0};
  knl_t MNL[KMAX_NL_PER_JOB];
  EXPECT_EQ(FAILURE, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, MNL, nullptr, nullptr,
                                    nullptr, FALSE, nullptr, EMsg))
      << "a has no availability";
  Avail(0, A, {KJobMRRangeTestR(0, -1, 4)});
  EXPECT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW, GRL, MNL, nullptr, nullptr,
                                    nullptr, FALSE, nullptr, EMsg));
  EXPECT_EQ(1, KNLCount(&MNL[0]));
}

TEST_F(KJobMRRangeTest, EarliestStartNeverWidensTheCompletionDeadlineWindow)
{
  kjob_t *J = MRJob(1);
  J->Req[0]->TasksPerNode = 0;
  // The deadline closes the window passed to the availability call at 5000. Node a is evaluated
  // first and answers with 6000-7000 because the double ignores the window; taking 6000 over as
  // the new end would give b a window of 20-6000.
  J->CMaxDate = KTEST_NOW + 5000;
  J->CMaxDateIsActive = TRUE;
  knode_t *A = Node("a", 8), *B = Node("b", 8);
  Feasible(0, {{A, 8}, {B, 8}});
  // a's earliest start lies beyond the deadline: the window stays at the deadline.
  Avail(0, A, {KJobMRRangeTestR(6000, 7000, 4)});
  Avail(0, B, {KJobMRRangeTestR(0, 1000, 4)});
  kbitmap_t RTBM;
  bmset(&RTBM, krtcStartEarliest);
  const unsigned long OTime[1] = {0};
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW + 20, GRL, nullptr, nullptr,
                                    nullptr, &RTBM, FALSE, nullptr, EMsg));
  const std::vector<std::string> Want{"0:a:20-5000", "0:b:20-5000"};
  EXPECT_EQ(Want, KJobMRRangeTestSNCalls);

  J->CMaxDateIsActive = FALSE;
  KJobMRRangeTestSNCalls.clear();
  ASSERT_EQ(SUCCESS, KJobGetMRRange(J, OTime, &KPar[0], KTEST_NOW + 20, GRL, nullptr, nullptr,
                                    nullptr, nullptr, FALSE, nullptr, EMsg));
  const std::vector<std::string> Open{"0:a:20-INF", "0:b:20-INF"};
  EXPECT_EQ(Open, KJobMRRangeTestSNCalls) << "an inactive deadline does not bound the window";
}

// -- standing reservations a job's reservation overlaps

class KJobOverlapSRTest : public KRsvTest {
 protected:
  void TearDown() override
  {
    // The instances come from the base fixture's reservation helper and are only referenced here.
    // They are detached before the table is freed, and the base teardown follows last.
    for (ksrsv_t *SR : KSRsv)
      SR->R[0] = nullptr;
    KSRFreeTable();
    KRsvTest::TearDown();
  }
  // A standing reservation whose current instance holds N over [Now + S, Now + E).
  ksrsv_t *SR(const char *Name, knode_t *N, long S, long E)
  {
    ksrsv_t *P = nullptr;
    EXPECT_EQ(SUCCESS, KSRAdd(Name, &P));
    krsv_t *R = Rsv((std::string(Name) + ".1").c_str(), krtUser, KTEST_NOW + S, KTEST_NOW + E);
    // The reservation is tied to the node from both sides, first through the adjustment on the
    // node and then through its own node list. Slot 0 then makes it the standing reservation's
    // current instance.
    EXPECT_EQ(SUCCESS, KRsvAdjustNode(R, N, 1, 0, TRUE));
    KNLAdd(&R->NL, N, 1);
    P->R[0] = R;
    return P;
  }
};

TEST_F(KJobOverlapSRTest, OnlyTheFirstOverlappingInstanceInTableOrder)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  kjob_t *J = Job("j");
  // The job holds n1 and n2 over 0-3600. An instance on n1 from 3600 merely touches that interval,
  // and one on n3 shares no node. The n2 instance from 1800 and the n1 instance over 0-600 both
  // overlap, but just the one earlier in the table is returned.
  J->Rsv = Rsv("j", krtJob, KTEST_NOW, KTEST_NOW + 3600);
  KNLAdd(&J->NodeList, N1, 1);
  KNLAdd(&J->NodeList, N2, 1);
  SR("later", N1, 3600, 7200);      // starts as the job's ends
  SR("elsewhere", Node("n3", 4), 0, 7200);
  ksrsv_t *First = SR("first", N2, 1800, 7200);
  SR("second", N1, 0, 600);
  karray_t List{};
  KUArrayListCreate(&List, sizeof(krsv_t *), 4);
  ASSERT_EQ(SUCCESS, KJobGetOverlappingSRsvs(J, &List));
  ASSERT_EQ(1, List.NumItems);
  EXPECT_EQ(First->R[0], KUArrayListGetPtr(&List, 0));

  // The list is deliberately not emptied between the calls. Its count staying at 1 shows that a
  // job without a reservation adds nothing, and also that the call does not clear what the
  // caller's list already holds.
  J->Rsv = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetOverlappingSRsvs(J, &List));
  EXPECT_EQ(1, List.NumItems) << "a job without a reservation overlaps nothing";
  EXPECT_EQ(FAILURE, KJobGetOverlappingSRsvs(nullptr, &List));
  EXPECT_EQ(FAILURE, KJobGetOverlappingSRsvs(J, nullptr));
  KUArrayListFree(&List);
}
