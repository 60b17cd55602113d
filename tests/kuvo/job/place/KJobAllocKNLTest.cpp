/*
 * Runs KJobAllocKNL and KJobAdjustNAPolicy on small hand-built jobs, nodes and node maps. The
 * fixture supplies a two-task job and six unmarked nodes; a test sets counts on J->Req, fills
 * SFMNL through Feasible, marks nodes through Affinity and calls Alloc, which passes these on and
 * leaves its answer in AMNL, SC and EMsg. Results are compared as "name:tasks" text, so the order
 * in which nodes were taken is checked too. A run can mark the nodes it takes as unavailable, so
 * loops over rows reset the map before the next call. Road switches such as
 * KJobAllocKNLReadInPlace outlast a call, and the tests that flip them set them back to true at
 * their end.
 */
#include "KJobAllocKNL.h"

#include <memory>
#include <string>
#include <vector>

#include "KMB.h"
#include "KNL.h"
#include "KNPrio.h"
#include "KReq.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "PluginNodeAllocate.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

// Node allocation of a job: level order, feasibility and allocation checks, the policy in
// force and the ways around the built-in policies.
class KJobAllocKNLTest : public KReqTest {
 protected:
  // The base fixture goes first because Node and Job come from it. The job asks for two tasks, and
  // tests that leave TaskCount alone depend on that: their expected messages end in "< 2".
  void SetUp() override
  {
    KReqTest::SetUp();
    // One map per requirement the job could have, so a test can mark nodes differently for
    // requirements 0 and 1.
    Maps = std::make_unique<kmap_t[]>(KMAX_NL_PER_JOB);
    for (int R = 0; R < KMAX_NL_PER_JOB; R++)
      Maps[R].Init(static_cast<char>(knmNONE));
    for (int I = 0; I < 6; I++)
      N.push_back(Node(("n" + std::to_string(I)).c_str(), 4, 1024));
    J = Job("j1", 1, 2);
  }

  // Requirement R of J may use the nodes given, each offering the tasks given.
  void Feasible(int R, const std::vector<std::pair<knode_t *, int>> &Nodes)
  {
    // The list is rebuilt from scratch, so a test may call this again in a loop without entries of
    // a longer, earlier list staying behind.
    KNLClear(&SFMNL[R]);
    for (size_t I = 0; I < Nodes.size(); I++) {
      KNLSetNodeAtIndex(&SFMNL[R], static_cast<int>(I), Nodes[I].first);
      KNLSetTCAtIndex(&SFMNL[R], static_cast<int>(I), Nodes[I].second);
    }
    // The terminator goes right after the last entry. With no nodes it lands at index 0, which is
    // how tests build an empty feasible list.
    KNLTerminateAtIndex(&SFMNL[R], static_cast<int>(Nodes.size()));
  }

  // The map is addressed by the node's own Index, not by its place in the feasible list, so the
  // mark holds wherever requirement R lists the node. Call it after a Maps[R].Init, which would
  // wipe it.
  void Affinity(int R, knode_t *Nd, KNodeAffinityTypeEnum A)
  {
    *Maps[R][Nd->Index] = static_cast<char>(A);
  }

  // A node list as "name:tasks" items.
  static std::string Text(const knl_t *NL)
  {
    // Walks the list until an index no longer yields an entry. n1 with 1 task followed by n3 with
    // 1 task reads "n1:1 n3:1"; an empty list reads as the empty string.
    std::string Out;
    knode_t *Nd = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(NL, I, &Nd, &TC) == SUCCESS; I++)
      Out += (Out.empty() ? "" : " ") + std::string(Nd->Name) + ":" + std::to_string(TC);
    return Out;
  }

  // With ToAMNL false the output pointer is null and the result lands in the requirements' own
  // NodeList. The start time is the scheduler's current time; tests that need another start, or
  // output over the input, call KJobAllocKNL directly.
  int Alloc(KNodeAllocPolicyEnum Policy = knalFirstAvailable, bool ToAMNL = true)
  {
    return KJobAllocKNL(J, SFMNL, Maps.get(), ToAMNL ? AMNL : nullptr, Policy, KSched.Time, &SC,
                        EMsg);
  }

  // Adds requirement 1 with one processor per task, so the nodes it uses count as dedicated and
  // are used up. EXPECT is used because the ASSERT macros need a function that returns void.
  kreq_t *SecondReq(int TC)
  {
    kreq_t *RQ = nullptr;
    EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    RQ->TaskCount = TC;
    RQ->DRes.Procs = 1;
    return RQ;
  }

  // Compares whole messages, not parts of them. Entries without data are skipped, since a
  // std::string must not be built from a null pointer.
  bool JobMessage(const char *Text) const
  {
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      if (M->Data != nullptr && std::string(M->Data) == Text)
        return true;
    return false;
  }

  std::vector<knode_t *> N;
  kjob_t *J = nullptr;
  knl_t SFMNL[KMAX_NL_PER_JOB];
  knl_t AMNL[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t[]> Maps;
  // SC and EMsg start with filler values, so a test that expects an empty message after its first
  // call also shows that the call wrote to the buffer.
  int SC = -1;
  char EMsg[KMAX_LINE] = "stale";
};

// The first row fixes the full order: required n1, positive n3, neutral n0, unmarked n4, negative
// n2, preemptible n5. The other rows show that the walk stops once the task count is met and that
// list order decides within a level: with n0 and n3 both negative and one task left, n0 is taken.
TEST_F(KJobAllocKNLTest, TakesNodesFromTheMostDesirableAffinityLevelDown)
{
  using A = KNodeAffinityTypeEnum;
  struct Row {
    const char *Name;
    A Aff[6];
    int TC;
    const char *Want;
  };
  const Row Rows[] = {
      {"every level once",
       {knmNeutralAffinity, knmRequired, knmNegativeAffinity, knmPositiveAffinity, knmNONE,
        knmPreemptible},
       6, "n1:1 n3:1 n0:1 n4:1 n2:1 n5:1"},
      {"required nodes satisfy alone",
       {knmNeutralAffinity, knmRequired, knmNegativeAffinity, knmRequired, knmNONE,
        knmPreemptible},
       2, "n1:1 n3:1"},
      {"unmarked before negative",
       {knmNegativeAffinity, knmNONE, knmPreemptible, knmNegativeAffinity, knmUnavailable,
        knmNONE},
       3, "n1:1 n5:1 n0:1"},
      {"preemptible last, unavailable never",
       {knmPreemptible, knmUnavailable, knmUnavailable, knmPositiveAffinity, knmUnavailable,
        knmUnavailable},
       2, "n3:1 n0:1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // All six marks are rewritten, so the unavailable marks left by the previous row are gone
    // without a separate reset of the map.
    for (int I = 0; I < 6; I++)
      Affinity(0, N[I], R.Aff[I]);
    J->Req[0]->TaskCount = R.TC;
    Feasible(0, {{N[0], 1}, {N[1], 1}, {N[2], 1}, {N[3], 1}, {N[4], 1}, {N[5], 1}});
    ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
    EXPECT_EQ(R.Want, Text(&AMNL[0]));
    EXPECT_EQ(R.TC, J->Alloc.TC);
    EXPECT_STREQ("", EMsg);
    EXPECT_EQ(karNONE, SC);
    // Dedicated nodes used up are no longer offered; the nodes not taken keep their level.
    for (int I = 0; I < 6; I++) {
      // Searching by name works because n0 to n5 are not prefixes of one another. With eleven or
      // more nodes "n1" would also be found in "n10".
      const bool Taken = Text(&AMNL[0]).find(N[I]->Name) != std::string::npos;
      EXPECT_EQ(Taken ? knmUnavailable : R.Aff[I], *Maps[0][N[I]->Index]) << N[I]->Name;
    }
  }
}

// Requirement 0 takes n2 (required) and n1 (unmarked) and leaves n0 (negative); requirement 1
// takes n5 (positive) and n4 (unmarked) and leaves n3 (preemptible). Two tasks each give the job
// total of 4. A mark read from the wrong map would change either list.
TEST_F(KJobAllocKNLTest, EachRequirementFollowsItsOwnNodeMap)
{
  SecondReq(2);
  J->Req[0]->TaskCount = 2;
  Feasible(0, {{N[0], 1}, {N[1], 1}, {N[2], 1}});
  Feasible(1, {{N[3], 1}, {N[4], 1}, {N[5], 1}});
  Affinity(0, N[0], knmNegativeAffinity);
  Affinity(0, N[2], knmRequired);
  Affinity(1, N[3], knmPreemptible);
  Affinity(1, N[5], knmPositiveAffinity);
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ("n2:1 n1:1", Text(&AMNL[0]));
  EXPECT_EQ("n5:1 n4:1", Text(&AMNL[1]));
  EXPECT_EQ(4, J->Alloc.TC);
}

// Offers are taken per node and are not trimmed to the tasks still needed. For 5 tasks the offers
// 3, 1 and 4 are taken whole, giving 8. With at least 2 tasks per node n1 is passed over, and with
// exactly 2 the offers 3 and 4 are both cut to 2.
TEST_F(KJobAllocKNLTest, TaskBoundsPerNodeComeFromTheRequirement)
{
  struct Row {
    const char *Name;
    int TPN;
    bool Exact;
    int TC;
    const char *Want;
  };
  const Row Rows[] = {
      {"whole offers up to the task count", 0, false, 5, "n0:3 n1:1 n2:4"},
      {"a node below tasks per node is passed over", 2, false, 4, "n0:3 n2:4"},
      {"exact tasks per node caps each node", 2, true, 4, "n0:2 n2:2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The previous row used up its nodes in this map; without the reset the next row would find
    // them unavailable.
    Maps[0].Init(static_cast<char>(knmNONE));
    J->Req[0]->TaskCount = R.TC;
    J->Req[0]->TasksPerNode = R.TPN;
    // The flag lives on the job and outlasts the row, so it has to be cleared as well as set.
    if (R.Exact)
      bmset(&J->IFlags, kjifExactTPN);
    else
      bmunset(&J->IFlags, kjifExactTPN);
    Feasible(0, {{N[0], 3}, {N[1], 1}, {N[2], 4}});
    ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
    EXPECT_EQ(R.Want, Text(&AMNL[0]));
  }
}

// Two checks are told apart by their messages. "Invalid nodelist" comes from counting the feasible
// list before allocation, for instance 1 + 2 = 3 tasks against 4; "inadequate ... for job" comes
// from counting what was allocated. Nodes marked unavailable still count as feasible, which is how
// the later rows get past the first check.
TEST_F(KJobAllocKNLTest, RejectsTooFewTasksOrNodesWithTheCounts)
{
  struct Row {
    const char *Name;
    int TC, NC;
    bool BestEffort;
    std::vector<std::pair<int, int>> Feasible; // node number, tasks
    std::vector<int> Unavailable;              // node numbers
    int Want;
    const char *Msg;
  };
  const Row Rows[] = {
      {"feasible tasks short", 4, 0, false, {{0, 1}, {1, 2}}, {}, FAILURE,
       "Invalid nodelist due to inadequate taskcount, 3 < 4"},
      {"feasible nodes short", 2, 3, false, {{0, 2}, {1, 2}}, {}, FAILURE,
       "Invalid nodelist due to inadequate nodecount, 2 < 3"},
      {"best effort is not held to its node count", 2, 3, true, {{0, 2}, {1, 2}}, {}, SUCCESS,
       ""},
      // The second pass starts from node maps the first used up: n0 is gone by then.
      {"allocated tasks short", 2, 0, false, {{0, 1}, {1, 1}}, {1}, FAILURE,
       "inadequate tasks for job, 0 < 2"},
      {"allocated nodes short", 2, 2, false, {{0, 2}, {1, 2}}, {1}, FAILURE,
       "inadequate nodes for job, 1 < 2"},
      {"empty feasible list", 1, 0, false, {}, {}, FAILURE,
       "Invalid nodelist due to inadequate taskcount, 0 < 1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Maps[0].Init(static_cast<char>(knmNONE));
    J->Req[0]->TaskCount = R.TC;
    J->Req[0]->NodeCount = R.NC;
    if (R.BestEffort)
      bmset(&J->Flags, kjfBestEffort);
    else
      bmunset(&J->Flags, kjfBestEffort);
    std::vector<std::pair<knode_t *, int>> F;
    // Rows name nodes by number because the node pointers come from the fixture; here they become
    // the pairs that Feasible takes.
    for (auto [I, TC] : R.Feasible)
      F.push_back({N[I], TC});
    Feasible(0, F);
    // These marks must follow the map reset at the top of the loop, or they would be wiped and n1
    // would be allocated.
    for (int I : R.Unavailable)
      Affinity(0, N[I], knmUnavailable);
    EXPECT_EQ(R.Want, Alloc());
    EXPECT_STREQ(R.Msg, EMsg);
    // A shortage of tasks or nodes leaves the rejection code at karNONE; the reason is carried by
    // the message.
    EXPECT_EQ(karNONE, SC);
  }
}

// The feasibility check counts every entry up to the end of the list, however the list's
// length falls against the steps the count takes, on both roads.
TEST_F(KJobAllocKNLTest, FeasibleCountsCoverTheWholeListWhateverItsLength)
{
  // TaskMsg is expected when the task count is the one out of reach, NodeMsg when the node count
  // is.
  struct Row {
    std::vector<int> Offers; // tasks of n0, n1, ... in list order (nodes repeat past n5)
    const char *TaskMsg, *NodeMsg;
  };
  // The lengths run over 1, 3, 4, 5, 7, 8 and 9 entries. An entry that offers nothing adds no task
  // but still counts as a node: 4, 0, 4, 0, 4, 0, 4 makes 16 tasks on 7 nodes.
  const Row Rows[] = {
      {{3}, "Invalid nodelist due to inadequate taskcount, 3 < 99",
       "Invalid nodelist due to inadequate nodecount, 1 < 99"},
      {{1, 2, 3}, "Invalid nodelist due to inadequate taskcount, 6 < 99",
       "Invalid nodelist due to inadequate nodecount, 3 < 99"},
      {{1, 2, 3, 4}, "Invalid nodelist due to inadequate taskcount, 10 < 99",
       "Invalid nodelist due to inadequate nodecount, 4 < 99"},
      {{1, 2, 3, 4, 5}, "Invalid nodelist due to inadequate taskcount, 15 < 99",
       "Invalid nodelist due to inadequate nodecount, 5 < 99"},
      {{4, 0, 4, 0, 4, 0, 4}, "Invalid nodelist due to inadequate taskcount, 16 < 99",
       "Invalid nodelist due to inadequate nodecount, 7 < 99"},
      {{1, 1, 1, 1, 2, 2, 2, 2}, "Invalid nodelist due to inadequate taskcount, 12 < 99",
       "Invalid nodelist due to inadequate nodecount, 8 < 99"},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, "Invalid nodelist due to inadequate taskcount, 45 < 99",
       "Invalid nodelist due to inadequate nodecount, 9 < 99"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.TaskMsg);
    for (bool InPlace : {true, false}) {
      SCOPED_TRACE(InPlace ? "in place" : "copied");
      KJobAllocKNLReadInPlace(InPlace);
      std::vector<std::pair<knode_t *, int>> F;
      // From the seventh entry on, nodes repeat. The node count is a count of entries, so nine
      // entries over six nodes are reported as 9.
      for (size_t I = 0; I < R.Offers.size(); I++)
        F.push_back({N[I % N.size()], R.Offers[I]});
      for (bool Nodes : {false, true}) {
        Maps[0].Init(static_cast<char>(knmNONE));
        // 99 is above every sum in the rows (the largest is 45), so the check must fail and its
        // message reveals the count. For the node message the task count drops to 1, otherwise the
        // task check would fail first and hide it.
        J->Req[0]->TaskCount = Nodes ? 1 : 99;
        J->Req[0]->NodeCount = Nodes ? 99 : 0;
        Feasible(0, F);
        EXPECT_EQ(FAILURE, Alloc(knalLastAvailable));
        EXPECT_STREQ(Nodes ? R.NodeMsg : R.TaskMsg, EMsg);
      }
    }
  }
  // The switch is not part of the fixture, so it has to be put back by hand for the tests that
  // follow.
  KJobAllocKNLReadInPlace(true);
}

// Counts the caller vouched for stand for the count of its list, only on the next call and
// only for the job and list they were vouched for.
TEST_F(KJobAllocKNLTest, VouchedCountsServeOnlyTheNextCallForThatJobAndList)
{
  // Other and OtherList serve as identities that differ from J and SFMNL; OtherList is not filled
  // in this test.
  kjob_t *Other = Job("j2", 1, 2);
  knl_t OtherList[KMAX_NL_PER_JOB];
  struct Row {
    const char *Name;
    kjob_t *VJ;
    knl_t *VL;
    const char *Msg; // the check's verdict on the first call
  };
  // The list offers 4 tasks on 2 nodes; the vouch says 1 task on 1 node.
  const Row Rows[] = {
      {"vouched for the job and list", J, SFMNL,
       "Invalid nodelist due to inadequate taskcount, 1 < 2"},
      {"vouched for another job", Other, SFMNL, ""},
      {"vouched for another list", J, OtherList, ""},
      {"withdrawn", nullptr, SFMNL, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Maps[0].Init(static_cast<char>(knmNONE));
    J->Req[0]->TaskCount = 2;
    J->Req[0]->NodeCount = 0;
    Feasible(0, {{N[0], 2}, {N[1], 2}});
    // This vouch alone would make the call fail. In the last three rows the success therefore
    // shows that the vouch after it replaced it, including the one with a null job, which
    // withdraws it.
    KJobAllocKNLVouchCounts(J, SFMNL, 1, 1);
    KJobAllocKNLVouchCounts(R.VJ, R.VL, 1, 1); // the last vouch is the one that counts
    // An empty expected message stands for success, so rows need no separate result column.
    EXPECT_EQ(R.Msg[0] == '\0' ? SUCCESS : FAILURE, Alloc(knalLastAvailable));
    EXPECT_STREQ(R.Msg, EMsg);
    // Consumed: the next call counts the list itself.
    Maps[0].Init(static_cast<char>(knmNONE));
    // The feasible list is not refilled: the first call, made without high throughput, has only
    // read it. A leftover vouch would fail this call with "1 < 2".
    EXPECT_EQ(SUCCESS, Alloc(knalLastAvailable));
    EXPECT_STREQ("", EMsg);
    EXPECT_EQ(2, J->Alloc.TC);
  }
}

// Requirement 0 could be met by n4, but requirement 1 offers 2 tasks against 3. The check covers
// both requirements before any node is taken, so the output lists stay empty and n4 keeps its
// mark. The "j1:1" in the log line is the job name and the requirement index.
TEST_F(KJobAllocKNLTest, FeasibilityFailureRunsNoPolicy)
{
  // Capturing has to start before the call, since the line is looked for in the captured text
  // afterwards.
  CaptureLog(3);
  SecondReq(3);
  J->Req[0]->TaskCount = 1;
  Feasible(0, {{N[4], 1}});
  Feasible(1, {{N[0], 1}, {N[1], 1}});
  ASSERT_EQ(FAILURE, Alloc());
  EXPECT_TRUE(KNLIsEmpty(&AMNL[0]));
  EXPECT_TRUE(KNLIsEmpty(&AMNL[1]));
  EXPECT_EQ(knmNONE, *Maps[0][N[4]->Index]);
  EXPECT_EQ(knmNONE, *Maps[1][N[0]->Index]);
  EXPECT_EQ(knmNONE, *Maps[1][N[1]->Index]);
  EXPECT_NE(std::string::npos,
            LogText().find("Invalid nodelist for job j1:1 (inadequate taskcount, 2 < 3)."));
}

// The first three policies are refused by number, and the value 30, forced in by a cast, shows
// that an unlisted number is refused the same way. The last three are accepted but take no node,
// so the call fails later, at the check of the allocated tasks.
TEST_F(KJobAllocKNLTest, PoliciesWithoutAnAllocatorFailOrTakeNothing)
{
  struct Row {
    KNodeAllocPolicyEnum Policy;
    const char *Msg;
  };
  const Row Rows[] = {
      {knalFirstSet, "Invalid allocation policy (8) in KJobAllocKNL()"},
      {knalCray3DTorus, "Invalid allocation policy (21) in KJobAllocKNL()"},
      {static_cast<KNodeAllocPolicyEnum>(30), "Invalid allocation policy (30) in KJobAllocKNL()"},
      {knalMinGlobal, "inadequate tasks for job, 0 < 2"},
      {knalMinLocal, "inadequate tasks for job, 0 < 2"},
      {knalLocal, "inadequate tasks for job, 0 < 2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Msg);
    Maps[0].Init(static_cast<char>(knmNONE));
    // Three tasks are offered for two wanted, so the feasibility check passes and the failure must
    // come from the policy.
    Feasible(0, {{N[0], 1}, {N[1], 1}, {N[2], 1}});
    EXPECT_EQ(FAILURE, Alloc(R.Policy));
    EXPECT_STREQ(R.Msg, EMsg);
    EXPECT_TRUE(KNLIsEmpty(&AMNL[0]));
  }
}

// The error message carries the policy's number, the log its name. n0 offers the two tasks wanted,
// so the call gets past the feasibility check to the policy.
TEST_F(KJobAllocKNLTest, InvalidPolicyIsLoggedWithItsName)
{
  CaptureLog(3);
  Feasible(0, {{N[0], 2}});
  EXPECT_EQ(FAILURE, Alloc(knalFirstSet));
  EXPECT_NE(std::string::npos, LogText().find("Invalid allocation policy (FIRSTSET)."));
}

// The feasible figures come from the whole list, 1 + 1 + 3 = 5 tasks on 3 nodes, while the located
// ones come from the allocation, n0 and n1 with one task each. A requested node count of 0 drops
// the "of ... required" part from the node line.
TEST_F(KJobAllocKNLTest, SuccessLogsTheTasksAndNodesLocated)
{
  struct Row {
    int ReqNC;
    const char *Nodes;
  };
  const Row Rows[] = {
      {0, "Nodes located for job j1: 2 (3 feasible)."},
      {2, "Nodes located for job j1: 2 of 2 required (3 feasible)."},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Nodes);
    // A fresh capture for each row keeps a line logged by the first row from satisfying the search
    // in the second.
    KTestLog RowLog;
    RowLog.Start(4);
    Maps[0].Init(static_cast<char>(knmNONE));
    // The "required" figures in the log are taken from J->Request, not from the requirement's own
    // counts, so they are set here separately.
    J->Request.TC = 2;
    J->Request.NC = R.ReqNC;
    Feasible(0, {{N[0], 1}, {N[1], 1}, {N[2], 3}});
    ASSERT_EQ(SUCCESS, Alloc());
    const std::string Log = RowLog.Text();
    EXPECT_NE(std::string::npos, Log.find("Tasks located for job j1: 2 of 2 required (5 feasible)."));
    EXPECT_NE(std::string::npos, Log.find(R.Nodes));
  }
}

// The output list is filled with n5:7 beforehand. That it survives shows that the call returns
// before it clears or writes the output.
TEST_F(KJobAllocKNLTest, JobWithoutResourcesSucceedsAndChangesNothing)
{
  bmset(&J->Flags, kjfNoResources);
  Feasible(0, {{N[0], 1}});
  KNLSetNodeAtIndex(&AMNL[0], 0, N[5]);
  KNLSetTCAtIndex(&AMNL[0], 0, 7);
  KNLTerminateAtIndex(&AMNL[0], 1);
  EXPECT_EQ(SUCCESS, Alloc());
  EXPECT_EQ("n5:7", Text(&AMNL[0]));
  EXPECT_EQ("n0:1", Text(&SFMNL[0]));
  EXPECT_EQ(knmNONE, *Maps[0][N[0]->Index]);
  EXPECT_STREQ("", EMsg);
}

// Even without a job the call resets the message and the rejection code, so a caller does not read
// values left from an earlier call.
TEST_F(KJobAllocKNLTest, NullJobFails)
{
  EXPECT_EQ(FAILURE, KJobAllocKNL(nullptr, SFMNL, Maps.get(), AMNL, knalNONE, 0, &SC, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(karNONE, SC);
}

// The gate closes when three things meet: the SMP setting, a nonzero delay on either the partition
// or the requirement, and a job not yet flagged as delayed. It reports through the rejection code
// and leaves the message empty.
TEST_F(KJobAllocKNLTest, NodeSetDelayGateHoldsJobsNotYetDelayed)
{
  struct Row {
    const char *Name;
    KNodeSetPlusPolicyEnum Plus;
    long ParDelay, ReqDelay;
    bool Delayed;
    int Want, WantSC;
  };
  const Row Rows[] = {
      {"partition delay", knspSMP, 30, 0, false, FAILURE, karNodeSet},
      {"requirement delay", knspSMP, 0, 30, false, FAILURE, karNodeSet},
      {"already delayed", knspSMP, 30, 0, true, SUCCESS, karNONE},
      {"no delay configured", knspSMP, 0, 0, false, SUCCESS, karNONE},
      {"not SMP", knspDelay, 30, 30, false, SUCCESS, karNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Maps[0].Init(static_cast<char>(knmNONE));
    // Settings, delays and flag are all written in each row, so no row inherits a closed gate from
    // the one before.
    KSched.NodeSetPlus = R.Plus;
    KPar[0].NodeSetDelay = R.ParDelay;
    J->Req[0]->SetDelay = R.ReqDelay;
    if (R.Delayed)
      bmset(&J->IFlags, kjifNodeSetDelay);
    else
      bmunset(&J->IFlags, kjifNodeSetDelay);
    // The list meets the two tasks, so a failure here can only be the gate.
    Feasible(0, {{N[0], 1}, {N[1], 1}});
    EXPECT_EQ(R.Want, Alloc());
    EXPECT_EQ(R.WantSC, SC);
    if (R.Want == FAILURE) {
      EXPECT_STREQ("", EMsg);
    }
  }
}

// A partition policy that is not optional makes the set mandatory, and failing to find one ends
// the call. With the delay or span-evenly setting the search failure is passed over, and the empty
// list then fails the ordinary count, 0 < 2.
TEST_F(KJobAllocKNLTest, ForcedNodeSetThatCannotBeFoundFailsUnlessSpanningIsAllowed)
{
  struct Row {
    const char *Name;
    KNodeSetPlusPolicyEnum Plus;
    const char *Msg;
    int WantSC;
    bool JobMsg;
  };
  const Row Rows[] = {
      {"mandatory set", knspNONE, "cannot alloc nodeset", karNodeSet, true},
      {"delay tolerates it", knspDelay, "Invalid nodelist due to inadequate taskcount, 0 < 2",
       karNONE, false},
      {"span evenly tolerates it", knspSpanEvenly,
       "Invalid nodelist due to inadequate taskcount, 0 < 2", karNONE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Messages pile up on the job. Without this the text from the first row would still be found
    // in the two rows that expect none.
    KMBFree(&J->MessageBuffer, TRUE);
    KSched.NodeSetPlus = R.Plus;
    KPar[0].NodeSetPolicy = krssOneOf;
    KPar[0].NodeSetIsOptional = 0;
    Feasible(0, {}); // no node, so no set can hold the job
    EXPECT_EQ(FAILURE, Alloc());
    EXPECT_STREQ(R.Msg, EMsg);
    EXPECT_EQ(R.WantSC, SC);
    EXPECT_EQ(R.JobMsg, JobMessage("job cannot alloc nodeset"));
  }
}

// When the partition's set is not optional, its policy is written into the requirement and stays
// there after the call. A test that runs the same job again has to reset SetSelection itself.
TEST_F(KJobAllocKNLTest, ForcedNodeSetMakesTheSettingsExplicit)
{
  // No set attribute: the selection leaves the list alone.
  KPar[0].NodeSetPolicy = krssAnyOf;
  KPar[0].NodeSetIsOptional = 0;
  Feasible(0, {{N[0], 1}, {N[1], 1}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ(krssAnyOf, J->Req[0]->SetSelection);
  EXPECT_EQ("n0:1 n1:1", Text(&AMNL[0]));
}

// The counterpart of the forced case: an optional set can be used during the call, but the
// requirement's selection and type remain at NONE.
TEST_F(KJobAllocKNLTest, OptionalNodeSetLeavesTheRequirementAlone)
{
  KPar[0].NodeSetPolicy = krssAnyOf;
  KPar[0].NodeSetAttribute = krstFeature;
  KPar[0].NodeSetIsOptional = 1;
  Feasible(0, {{N[0], 1}, {N[1], 1}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ(krssNONE, J->Req[0]->SetSelection);
  EXPECT_EQ(krstNONE, J->Req[0]->SetType);
}

// A node set narrows the working list before the allocator walks it, as a forced set in the
// feasibility step or as the first pass's set step: the reverse walk takes the set's nodes
// from its end. The counts the allocation reuses give the same nodes as counting every list
// where it is read. (The set step also marks the nodes it drops unavailable in the map, so a
// count left stale would still find no other node here.)
TEST_F(KJobAllocKNLTest, NodeSetsNarrowTheListTheAllocatorsWalk)
{
  struct Row {
    const char *Name;
    int Optional;    // KPar[0].NodeSetIsOptional
    const char *Want; // the allocation, in the order taken
  };
  const Row Rows[] = {
      {"forced set", 0, "n1:1 n0:1"},
      {"first pass's set", 1, "n1:1 n0:1"},
  };
  // n0 and n1 carry s1, n2 to n5 carry s2. Without a set the reverse walk would start at n5, so
  // "n1:1 n0:1" shows that the list was cut down to s1 first.
  for (int I = 0; I < 6; I++)
    KNodeFeatureGetIndex((I < 2) ? "s1" : "s2", kAdd, &N[I]->FeatureBM);
  // The partition's list stores plain pointers, so this array must outlive each call, and the
  // entry is nulled before the test returns.
  char S1[] = "s1";
  KPar[0].NodeSetPolicy = krssFirstOf;
  KPar[0].NodeSetAttribute = krstFeature;
  KPar[0].NodeSetList[0] = S1;
  KPar[0].NodeSetList[1] = nullptr;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NodeSetIsOptional = R.Optional;
    for (bool Reuse : {true, false}) {
      SCOPED_TRACE(Reuse ? "counts reused" : "counted where read");
      KJobAllocKNLReuseCounts(Reuse);
      Maps[0].Init(static_cast<char>(knmNONE));
      // A forced run leaves its selection in the requirement. Both fields go back to NONE so that
      // each run takes its set from the partition's settings alone.
      J->Req[0]->SetSelection = krssNONE;
      J->Req[0]->SetType = krstNONE;
      Feasible(0, {{N[0], 1}, {N[1], 1}, {N[2], 1}, {N[3], 1}, {N[4], 1}, {N[5], 1}});
      EXPECT_EQ(SUCCESS, Alloc(knalLastAvailable)) << EMsg;
      EXPECT_EQ(R.Want, Text(&AMNL[0]));
    }
  }
  // Reuse is switched back on here because the last pass of the inner loop left it off.
  KJobAllocKNLReuseCounts(true);
  KPar[0].NodeSetList[0] = nullptr;
}

// The requirement's list holds a single level, keyed "1", and no set names. The refusal is told
// through the job's message buffer; EMsg stays empty.
TEST_F(KJobAllocKNLTest, NestedNodeSetsWithoutATopLevelAreRefused)
{
  KPar[0].NodeSetPolicy = krssOneOf;
  KPar[0].NodeSetIsOptional = 0;
  kln_t *Nested = nullptr;
  // Two null pointers form a name list that ends at once.
  char **Level = new char *[2]{nullptr, nullptr};
  KULLAdd(&Nested, "1", Level, nullptr, nullptr);
  J->Req[0]->NestedNodeSet = Nested;
  Feasible(0, {{N[0], 1}, {N[1], 1}});
  EXPECT_EQ(FAILURE, Alloc());
  EXPECT_TRUE(JobMessage("invalid NestedNodeSet specified"));
  EXPECT_STREQ("", EMsg);
  // The job outlives this test body, so it must let go of the list before the list and its level
  // are freed. KULLFree gets no function for the payload, which is why Level is deleted by hand.
  J->Req[0]->NestedNodeSet = nullptr;
  delete[] Level;
  KULLFree(&Nested, nullptr);
}

// The nested sets come from the scheduler's settings instead of the requirement, with the two
// racks as the first level. Having a first level, they are not refused as invalid; whether the
// call succeeds depends on the feasible nodes.
TEST_F(KJobAllocKNLTest, SchedulerNestedNodeSetsAreTriedFromTheTopLevel)
{
  struct Row {
    const char *Name;
    bool Nodes;
    int Want;
    const char *Msg;
    int WantSC;
  };
  const Row Rows[] = {
      {"a top-level set holds the job", true, SUCCESS, "", karNONE},
      {"no top-level set holds the job", false, FAILURE, "cannot alloc nodeset", karNodeSet},
  };
  KSched.NestedNodeSet = {{"rackA", "rackB"}, {"chassis1"}};
  KPar[0].NodeSetPolicy = krssOneOf;
  KPar[0].NodeSetIsOptional = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KMBFree(&J->MessageBuffer, TRUE);
    Maps[0].Init(static_cast<char>(knmNONE));
    if (R.Nodes)
      Feasible(0, {{N[0], 1}, {N[1], 1}});
    else
      Feasible(0, {});
    EXPECT_EQ(R.Want, Alloc());
    EXPECT_STREQ(R.Msg, EMsg);
    EXPECT_EQ(R.WantSC, SC);
    // The message is expected exactly in the row without nodes, which is why the buffer is emptied
    // at the top of the loop.
    EXPECT_EQ(!R.Nodes, JobMessage("job cannot alloc nodeset"));
    EXPECT_FALSE(JobMessage("invalid NestedNodeSet specified"));
  }
}

// With a null output pointer each requirement receives its own nodes. Requirement 1 gets n3
// although n2 is listed first, because n2 is marked negative, so the node maps count here as well.
TEST_F(KJobAllocKNLTest, WithoutOutputListsTheRequirementsHoldTheResult)
{
  SecondReq(1);
  J->Req[0]->TaskCount = 1;
  Feasible(0, {{N[0], 1}, {N[1], 1}});
  Feasible(1, {{N[2], 1}, {N[3], 1}});
  Affinity(1, N[2], knmNegativeAffinity);
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N[5]); // a stale list is replaced
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 9);
  KNLTerminateAtIndex(&J->Req[0]->NodeList, 1);
  ASSERT_EQ(SUCCESS, Alloc(knalFirstAvailable, false)) << EMsg;
  EXPECT_EQ("n0:1", Text(&J->Req[0]->NodeList));
  EXPECT_EQ("n3:1", Text(&J->Req[1]->NodeList));
}

// Zero tasks pass both count checks, as 0 is not below 0. The separate refusal of an empty
// allocation applies when output lists are given; without them the same job succeeds.
TEST_F(KJobAllocKNLTest, ZeroTaskJobWithoutNodesFailsOnlyWithOutputLists)
{
  J->Req[0]->TaskCount = 0;
  Feasible(0, {});
  EXPECT_EQ(FAILURE, Alloc());
  EXPECT_STREQ("Zero nodes allocated for job", EMsg);
  EXPECT_EQ(SUCCESS, Alloc(knalFirstAvailable, false));
}

// n0 gives its 2 tasks and n1's offer of 4 is capped at the task count of 3, not at the 1 task
// still needed. What is left is 2 - 2 = 0 for n0, which drops out, 4 - 3 = 1 for n1, and n2
// untouched with 1.
TEST_F(KJobAllocKNLTest, HighThroughputLeavesTheRemainingCapacityInTheFeasibleList)
{
  KSched.EnableHighThroughput = TRUE;
  J->Req[0]->TaskCount = 3;
  J->Req[0]->DRes.Procs = 0; // nodes stay offered after use
  Feasible(0, {{N[0], 2}, {N[1], 4}, {N[2], 1}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ("n0:2 n1:3", Text(&AMNL[0]));
  EXPECT_EQ("n1:1 n2:1", Text(&SFMNL[0]));
}

// Input and output are the same array here. Subtracting the allocation from the feasible list
// would then eat the result itself, so the list must come back as the allocation, n0:2 n1:3.
TEST_F(KJobAllocKNLTest, HighThroughputNeverRemovesAnAllocationWrittenOverTheFeasibleList)
{
  KSched.EnableHighThroughput = TRUE;
  J->Req[0]->TaskCount = 3;
  Feasible(0, {{N[0], 2}, {N[1], 4}, {N[2], 1}});
  ASSERT_EQ(SUCCESS,
            KJobAllocKNL(J, SFMNL, Maps.get(), SFMNL, knalFirstAvailable, KSched.Time, &SC, EMsg))
      << EMsg;
  EXPECT_EQ("n0:2 n1:3", Text(&SFMNL[0]));
}

TEST_F(KJobAllocKNLTest, OutputOverTheFeasibleListDoesNotFeedTheSecondPass)
{
  // The first pass writes n3 n4 n5 over the caller's list n2 n3 n4 n5. Were the second pass
  // to restart from that list, it would find n5 twice and report four tasks.
  J->Req[0]->TaskCount = 4;
  // Without dedicated processors the nodes stay offered after the first pass, so the second finds
  // the same three and the message reads 3 < 4. With dedicated ones it would find none.
  J->Req[0]->DRes.Procs = 0;
  Feasible(0, {{N[2], 1}, {N[3], 1}, {N[4], 1}, {N[5], 1}});
  // n2 still counts as feasible, so the check sees 4 tasks for 4 and lets the policies run; the
  // shortage appears during allocation.
  Affinity(0, N[2], knmUnavailable);
  EXPECT_EQ(FAILURE,
            KJobAllocKNL(J, SFMNL, Maps.get(), SFMNL, knalFirstAvailable, KSched.Time, &SC, EMsg));
  EXPECT_STREQ("inadequate tasks for job, 3 < 4", EMsg);
}

// The allocation is met by n0 alone, yet n0 keeps its 2 tasks in the caller's list. Other tests
// rely on this when they call again without refilling the list.
TEST_F(KJobAllocKNLTest, WithoutHighThroughputTheFeasibleListIsOnlyRead)
{
  Feasible(0, {{N[0], 2}, {N[1], 4}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ("n0:2 n1:4", Text(&SFMNL[0]));
}

// With the flag set, the reservation's node list is copied to the output and the feasible n0 is
// ignored. The leftover entry in AMNL[1] must be emptied, or the caller would read a node for a
// requirement the job does not have.
TEST_F(KJobAllocKNLTest, ReservationNodesBecomeTheAllocation)
{
  krsv_t R;
  KNLSetNodeAtIndex(&R.NL, 0, N[4]);
  KNLSetTCAtIndex(&R.NL, 0, 3);
  KNLTerminateAtIndex(&R.NL, 1);
  J->Rsv = &R;
  bmset(&J->IFlags, kjifAllocatedNodeSets);
  Feasible(0, {{N[0], 2}});
  KNLSetNodeAtIndex(&AMNL[1], 0, N[5]);
  KNLSetTCAtIndex(&AMNL[1], 0, 1);
  KNLTerminateAtIndex(&AMNL[1], 1);
  EXPECT_EQ(SUCCESS, Alloc());
  EXPECT_EQ("n4:3", Text(&AMNL[0]));
  EXPECT_TRUE(KNLIsEmpty(&AMNL[1]));
  // The same reservation again, this time delivered to the requirement's own list.
  EXPECT_EQ(SUCCESS, Alloc(knalFirstAvailable, false));
  EXPECT_EQ("n4:3", Text(&J->Req[0]->NodeList));
  // R lives on this function's stack while the job lives on until teardown, so the pointer has to
  // go first.
  J->Rsv = nullptr;
}

// The bit is set by hand as a leftover. While preferences are inactive the call does not touch it;
// once they are active the call works it out anew and clears it.
TEST_F(KJobAllocKNLTest, PreferenceFlagsAreRefreshedOnlyWhenPreferencesAreInUse)
{
  bmset(&N[0]->IFlags, knifIsPref);
  Feasible(0, {{N[0], 1}, {N[1], 1}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_TRUE(bmisset(&N[0]->IFlags, knifIsPref));
  KSched.ResourcePrefIsActive = TRUE;
  Maps[0].Init(static_cast<char>(knmNONE));
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_FALSE(bmisset(&N[0]->IFlags, knifIsPref)); // the requirement prefers nothing
}

// A plug-in double: records its calls and gives each requirement its first feasible node.
class KJobAllocKNLTestPlugin : public PluginNodeAllocate {
 public:
  // For each requirement up to the null entry, writes at NodeIndex[R] and then moves the index,
  // the task count and the node count on together. All three must be kept in step, because the
  // counts tell the caller what was found.
  int Run(const kjob_t *J, const knl_t *FMNL, int *NodeIndex, knl_t **BestList, int *TaskCount,
          int *NodeCount) const override
  {
    Calls++;
    for (int R = 0; J->Req[R] != nullptr; R++) {
      knode_t *N = nullptr;
      int TC = 0;
      // A requirement with an empty list is skipped and keeps its counts as they came in.
      if (KNLGetValAtIndex(&FMNL[R], 0, &N, &TC) == FAILURE)
        continue;
      KNLSetNodeAtIndex(BestList[R], NodeIndex[R], N);
      KNLSetTCAtIndex(BestList[R], NodeIndex[R], TC);
      NodeIndex[R]++;
      TaskCount[R] += TC;
      NodeCount[R]++;
    }
    return SUCCESS;
  }
  // Run is const in the interface, so the call counter has to be mutable.
  mutable int Calls = 0;
};

// The plug-in's first node meets the two tasks, so one call is enough. It returns n2 although the
// map marks n2 unavailable.
TEST_F(KJobAllocKNLTest, PluginPolicyHandsTheWholeJobToThePlugin)
{
  auto *Plugin = new KJobAllocKNLTestPlugin;
  KPar[0].NodeAllocationPlugin = Plugin; // owned by the partition from here
  Feasible(0, {{N[2], 2}, {N[3], 2}});
  Affinity(0, N[2], knmUnavailable); // the plug-in does not read the node maps
  ASSERT_EQ(SUCCESS, Alloc(knalPlugin)) << EMsg;
  EXPECT_EQ(1, Plugin->Calls);
  EXPECT_EQ("n2:2", Text(&AMNL[0]));
}

// The list offers 4 tasks for 3, so the feasibility check passes, but the double hands over n2's 2
// tasks each time. The message says 2 < 3, not 4: the second pass counts from zero again instead
// of adding to the first.
TEST_F(KJobAllocKNLTest, PluginThatFallsShortGetsASecondPassThenFails)
{
  auto *Plugin = new KJobAllocKNLTestPlugin;
  KPar[0].NodeAllocationPlugin = Plugin;
  J->Req[0]->TaskCount = 3;
  Feasible(0, {{N[2], 2}, {N[3], 2}});
  EXPECT_EQ(FAILURE, Alloc(knalPlugin));
  EXPECT_EQ(2, Plugin->Calls);
  EXPECT_STREQ("inadequate tasks for job, 2 < 3", EMsg);
}

// A topology-aware allocator double: records its calls and takes the last feasible node.
class KJobAllocKNLTestTopo : public NullTopoNodeAlloc {
 public:
  // Overridden so that the partition's allocator does not present itself as doing nothing.
  bool IsNoOp() const override { return false; }
  int AllocateBestFit(kjob_t *, unsigned long StartTime, const knl_t *EligibleNodes, kmap_t *,
                      int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount) override
  {
    Calls++;
    Start = StartTime;
    // Taking the last entry sets the double apart from first-available, which would pick n0 in the
    // test below.
    const int Last = KNLCount(&EligibleNodes[0]) - 1;
    knode_t *N = nullptr;
    int TC = 0;
    if (KNLGetValAtIndex(&EligibleNodes[0], Last, &N, &TC) == SUCCESS) {
      KNLSetNodeAtIndex(BestList[0], NodeIndex[0], N);
      KNLSetTCAtIndex(BestList[0], NodeIndex[0], TC);
      NodeIndex[0]++;
      TaskCount[0] += TC;
      NodeCount[0]++;
    }
    return 1;
  }
  int Calls = 0;
  unsigned long Start = 0;
};

TEST_F(KJobAllocKNLTest, TopologyAwareAllocatorServesTheWholeJob)
{
  auto *TA = new KJobAllocKNLTestTopo;
  // The partition owns its allocator, so the existing one is deleted before its pointer is
  // overwritten.
  delete KPar[0].TANodeAlloc;
  KPar[0].TANodeAlloc = TA; // owned by the partition from here
  Feasible(0, {{N[0], 2}, {N[1], 2}});
  // The start lies 600 after the current time, so the check on TA->Start can tell the argument
  // passed in from the scheduler's clock.
  ASSERT_EQ(SUCCESS, KJobAllocKNL(J, SFMNL, Maps.get(), AMNL, knalFirstAvailable,
                                  KSched.Time + 600, &SC, EMsg))
      << EMsg;
  EXPECT_EQ(1, TA->Calls);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time + 600), TA->Start);
  EXPECT_EQ("n1:2", Text(&AMNL[0]));
  EXPECT_EQ(knmNONE, *Maps[0][N[1]->Index]); // no built-in policy ran
}

TEST_F(KJobAllocKNLTest, SecondPassSeesNodesThePassBeforeUsedUp)
{
  // Requirement 1 cannot be met; the first pass still uses up n0 for requirement 0, so the
  // second pass, starting from the caller's lists again, gives requirement 0 n1 instead, and
  // requirement 1 finds every node it could use already used up.
  SecondReq(4);
  J->Req[0]->TaskCount = 1;
  Feasible(0, {{N[0], 1}, {N[1], 1}});
  // The list counts 4 feasible tasks and passes the check, but with n5 unavailable only 3 can be
  // taken. That shortage triggers the second pass, where n2, n3 and n4 are gone as well, hence 0 <
  // 4.
  Feasible(1, {{N[2], 1}, {N[3], 1}, {N[4], 1}, {N[5], 1}});
  Affinity(1, N[5], knmUnavailable);
  EXPECT_EQ(FAILURE, Alloc());
  EXPECT_EQ("n1:1", Text(&AMNL[0]));
  EXPECT_EQ(knmUnavailable, *Maps[0][N[0]->Index]);
  EXPECT_EQ(knmUnavailable, *Maps[0][N[1]->Index]);
  EXPECT_STREQ("inadequate tasks for job, 0 < 4", EMsg);
}

TEST_F(KJobAllocKNLTest, RequirementFilledFromTheHostListNeedsNoSecondPass)
{
  // Requirement 1 takes its nodes from the host list, not from the policies. Counting it as
  // unfilled would run a second pass in which n0, used up by the first, is gone.
  SecondReq(1);
  J->Req[0]->TaskCount = 1;
  // n0 is the one node requirement 0 may use, so a needless second pass could not fill it again
  // and the call would fail.
  Feasible(0, {{N[0], 1}});
  Feasible(1, {{N[3], 1}});
  KNLSetNodeAtIndex(&J->ReqHList, 0, N[3]);
  KNLSetTCAtIndex(&J->ReqHList, 0, 1);
  KNLTerminateAtIndex(&J->ReqHList, 1);
  bmset(&J->IFlags, kjifHostList);
  J->ReqHLMode = khlmNONE;
  // The index refers to J->Req, so 1 means the requirement added above.
  J->HLIndex = 1;
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ("n0:1", Text(&AMNL[0]));
}

// The first call works on three entries, the second on one. Had anything stayed in the working
// lists, the second result could hold n0 to n2 instead of n3 alone.
TEST_F(KJobAllocKNLTest, WorkingListsAreClearedBetweenCalls)
{
  J->Req[0]->TaskCount = 2;
  Feasible(0, {{N[0], 1}, {N[1], 1}, {N[2], 1}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  Maps[0].Init(static_cast<char>(knmNONE));
  J->Req[0]->TaskCount = 1;
  Feasible(0, {{N[3], 1}});
  ASSERT_EQ(SUCCESS, Alloc()) << EMsg;
  EXPECT_EQ("n3:1", Text(&AMNL[0]));
}

// Reading the caller's lists in place gives what working copies give: over random lists
// (nodes listed twice, empty offers, shared and dedicated processors), node maps, task and
// node counts, per-node bounds, one or two requirements, second passes, high throughput,
// the policies whose allocators only read and some that write, the result, message, rejection
// code, chosen nodes, node maps, the caller's lists afterwards and the log are the same.
TEST_F(KJobAllocKNLTest, ReadingTheListsInPlaceAllocatesAsCopiesDo)
{
  // More nodes give the random lists room to differ; with the fixture's six there are now n0 to
  // n19.
  for (int I = 6; I < 20; I++)
    N.push_back(Node(("n" + std::to_string(I)).c_str(), 4, 1024));
  // Two node sets by feature, for the cases that ask for sets.
  for (int I = 0; I < 20; I++)
    KNodeFeatureGetIndex((I < 10) ? "s1" : "s2", kAdd, &N[static_cast<size_t>(I)]->FeatureBM);
  char S1[] = "s1", S2[] = "s2";
  KPar[0].NodeSetAttribute = krstFeature;
  KPar[0].NodeSetList[0] = S1;
  KPar[0].NodeSetList[1] = S2;
  KPar[0].NodeSetList[2] = nullptr;
  // krssNONE stands twice so that half of the draws ask for no set. The lengths of this and the
  // next two arrays are repeated as the arguments 4, 10 and 7 of Next below and must change with
  // them.
  const KNodeSetSelectionEnum Sets[] = {krssNONE, krssNONE, krssFirstOf, krssAnyOf};
  const KNodeAllocPolicyEnum Policies[] = {
      knalFirstAvailable, knalLastAvailable, knalInReverseReportedOrder, knalCPULoad,
      knalFastest,        knalMaxBalance,    knalMinResource,            knalContiguous,
      knalMachinePrio,    knalNONE};
  const KNodeAffinityTypeEnum Levels[] = {knmRequired, knmPositiveAffinity, knmNeutralAffinity,
                                          knmNONE,     knmNegativeAffinity, knmPreemptible,
                                          knmUnavailable};
  // One run's observable results, kept as text so that a mismatch prints readably. Fed is the
  // caller's lists after the call, which shows whether a road wrote to them.
  struct Outcome {
    int RC = 0, SC = 0, AllocTC = 0;
    std::string EMsg, Lists, Maps, Fed;
    std::vector<std::string> Log;
  };
  // A fixed start value makes the 400 cases the same on each run, so a failing case number can be
  // reproduced.
  unsigned long X = 20261217;
  // A linear congruential generator returning 0 to Mod - 1 and advancing X by reference. The upper
  // bits are used because the low bits of such a generator repeat quickly. Overflow is intended
  // wrap-around of an unsigned type, and the constants and the shift by 33 need a 64-bit unsigned
  // long.
  auto Next = [&X](int Mod) {
    X = X * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<int>((X >> 33) % static_cast<unsigned long>(Mod));
  };
  // Kept in a variable because cases with one requirement take it out of J->Req[1]; it is put back
  // after the loop.
  kreq_t *Second = SecondReq(1);
  int Allocated = 0;
  for (int Case = 0; Case < 400; Case++) {
    SCOPED_TRACE("case " + std::to_string(Case));
    // Saved before the first draw. Both roads must make the same draws in the same order, so no
    // draw below may depend on what a call returned.
    const unsigned long Seed = X;
    Outcome Got[2];
    for (int Road = 0; Road < 2; Road++) {
      X = Seed; // both roads see the same case
      bmclear(&J->Hold); // an allocator may have held the job on the other road
      // Job and scheduler messages are emptied so that the second road does not start with those
      // of the first.
      KMBFree(&J->MessageBuffer, TRUE);
      KMBFree(&KSched.MB, TRUE);
      KJobAllocKNLReadInPlace(Road == 1);
      const int RQCount = 1 + Next(2);
      // A null entry ends the requirement array, so this alone decides whether the job has one
      // requirement or two.
      J->Req[1] = (RQCount > 1) ? Second : nullptr;
      const KNodeAllocPolicyEnum Policy = Policies[Next(10)];
      KPar[0].NAllocPolicy = (Next(2) == 0) ? knalLastAvailable : knalFirstAvailable;
      KSched.EnableHighThroughput = (Next(4) == 0) ? TRUE : FALSE;
      KPar[0].NodeSetIsOptional = Next(2);
      KPar[0].NodeSetPolicy = Sets[Next(4)];
      // In about one case in six a low limit of 3 nodes applies, so that allocations can run into
      // it.
      KSched.JobMaxNodeCount = (Next(6) == 0) ? 3 : 64;
      const bool ToAMNL = Next(3) != 0;
      J->Request.NC = 0;
      J->Req[0]->NAllocPolicy = (Next(8) == 0) ? knalLastAvailable : knalNONE;
      for (int R = 0; R < RQCount; R++) {
        kreq_t *RQ = J->Req[R];
        RQ->TaskCount = 1 + Next(12);
        RQ->NodeCount = (Next(3) == 0) ? 1 + Next(4) : 0;
        RQ->DRes.Procs = Next(3) == 0 ? 0 : 1;
        RQ->TasksPerNode = Next(3);
        RQ->SetSelection = (Next(6) == 0) ? krssFirstOf : krssNONE;
        RQ->SetType = krstNONE;
        RQ->SetBlock = Next(3);
        // The flag belongs to the job, so with two requirements the draw made for the second one
        // holds for both.
        if (Next(3) == 0)
          bmset(&J->IFlags, kjifExactTPN);
        else
          bmunset(&J->IFlags, kjifExactTPN);
        std::vector<std::pair<knode_t *, int>> List;
        const int Len = Next(21);
        // Lists run from 0 to 20 entries. Nodes are drawn with replacement, which gives
        // duplicates, and offers run from 0 to 5.
        for (int E = 0; E < Len; E++)
          List.emplace_back(N[static_cast<size_t>(Next(20))], Next(6));
        Feasible(R, List);
        Maps[R].Init(static_cast<char>(knmNONE));
        for (knode_t *Nd : N)
          Affinity(R, Nd, Levels[Next(7)]);
      }
      KTestLog Log;
      Log.Start(9);
      Outcome &O = Got[Road];
      SC = -1;
      O.RC = KJobAllocKNL(J, SFMNL, Maps.get(), ToAMNL ? AMNL : nullptr, Policy, KSched.Time,
                          &SC, EMsg);
      O.SC = SC;
      O.EMsg = EMsg;
      O.AllocTC = J->Alloc.TC;
      for (int R = 0; R < RQCount; R++) {
        // Reads the result from wherever this case sent it, the output lists or the requirements'
        // own.
        O.Lists += Text(ToAMNL ? &AMNL[R] : &J->Req[R]->NodeList) + "|";
        O.Fed += Text(&SFMNL[R]) + "|";
        for (const knode_t *Nd : N)
          O.Maps += std::to_string(*Maps[R][Nd->Index]) + ",";
        O.Maps += "|";
      }
      // The log lines without their clock and process fields.
      const std::string Text = Log.Text();
      // Cuts the log into lines and drops the first two tab-separated fields, so "a", tab, "b",
      // tab, "text" leaves "text". A line with fewer than two tabs is kept whole: the search then
      // finds a tab beyond the line's end, or none, and Begin falls back to At.
      for (size_t At = 0; At < Text.size();) {
        size_t End = Text.find('\n', At);
        // The last line may lack a newline; End then becomes the text's size, and the step past it
        // ends the loop.
        if (End == std::string::npos)
          End = Text.size();
        size_t From = Text.find('\t', At);
        From = (From < End) ? Text.find('\t', From + 1) : std::string::npos;
        const size_t Begin = (From < End) ? From + 1 : At;
        O.Log.push_back(Text.substr(Begin, End - Begin));
        At = End + 1;
      }
    }
    EXPECT_EQ(Got[0].RC, Got[1].RC);
    EXPECT_EQ(Got[0].SC, Got[1].SC);
    EXPECT_EQ(Got[0].EMsg, Got[1].EMsg);
    EXPECT_EQ(Got[0].AllocTC, Got[1].AllocTC);
    EXPECT_EQ(Got[0].Lists, Got[1].Lists);
    EXPECT_EQ(Got[0].Maps, Got[1].Maps);
    EXPECT_EQ(Got[0].Fed, Got[1].Fed);
    // The first log line that differs, rather than both logs whole.
    size_t Line = 0;
    while (Line < Got[0].Log.size() && Line < Got[1].Log.size() &&
           Got[0].Log[Line] == Got[1].Log[Line])
      Line++;
    // Line stops at the first difference or at the end of the shorter log, so it equals both sizes
    // just when the logs agree. The streamed text is evaluated only if the check fails, and Line
    // is then below that log's size, so the index is in range.
    EXPECT_EQ(Got[0].Log.size(), Line) << "copies: " << Got[0].Log[Line];
    EXPECT_EQ(Got[1].Log.size(), Line) << "in place: " << Got[1].Log[Line];
    Allocated += (Got[0].RC == SUCCESS) ? 1 : 0;
  }
  // The generated cases are not all refusals.
  EXPECT_GT(Allocated, 100);
  // The job gets its second requirement back in case the last case ran without it.
  J->Req[1] = Second;
  KJobAllocKNLReadInPlace(true);
  KPar[0].NodeSetList[0] = nullptr;
}

class KJobAdjustNAPolicyTest : public KReqTest {};

// The rows follow the order of precedence: node priorities, the requirement's policy, the
// reservation policies of the partition and then of KPar[0], the policy asked for, the configured
// one, and the default. Several rows also fill in lower-ranking sources, so the expected value
// shows which one wins. Load policies give way to knalMinResource when the start lies 60 ahead,
// but hold for a start now.
TEST_F(KJobAdjustNAPolicyTest, ChoosesThePolicyInForce)
{
  // ParRsv goes to the job's partition, GlobalRsv and GlobalPolicy go to KPar[0], and Spec is the
  // policy asked for. Later is added to the scheduler's time to form the start.
  struct Row {
    const char *Name;
    bool NodePrio;
    KNodeAllocPolicyEnum ReqPolicy;
    bool RsvMap;
    KNodeAllocPolicyEnum ParRsv, GlobalRsv, GlobalPolicy, Spec;
    long Later;
    KNodeAllocPolicyEnum Want;
  };
  const Row Rows[] = {
      {"node priority wins", true, knalFastest, true, knalNONE, knalNONE, knalNONE,
       knalFirstAvailable, 0, knalMachinePrio},
      {"requirement's own policy", false, knalFastest, true, knalContiguous, knalNONE, knalNONE,
       knalFirstAvailable, 0, knalFastest},
      {"reservation map: partition's", false, knalNONE, true, knalContiguous, knalMaxBalance,
       knalNONE, knalFirstAvailable, 0, knalContiguous},
      {"reservation map: global", false, knalNONE, true, knalNONE, knalMaxBalance, knalNONE,
       knalFirstAvailable, 0, knalMaxBalance},
      {"reservation map: default", false, knalNONE, true, knalNONE, knalNONE, knalNONE,
       knalFirstAvailable, 0, knalMinResource},
      {"CPU load later", false, knalNONE, false, knalNONE, knalNONE, knalNONE, knalCPULoad, 60,
       knalMinResource},
      {"processor load later", false, knalNONE, false, knalNONE, knalNONE, knalNONE,
       knalProcessorLoad, 60, knalMinResource},
      {"CPU load now", false, knalNONE, false, knalNONE, knalNONE, knalNONE, knalCPULoad, 0,
       knalCPULoad},
      {"asked for", false, knalNONE, false, knalNONE, knalNONE, knalFastest, knalContiguous, 60,
       knalContiguous},
      {"configured", false, knalNONE, false, knalNONE, knalNONE, knalFastest, knalNONE, 0,
       knalFastest},
      {"default", false, knalNONE, false, knalNONE, knalNONE, knalNONE, knalNONE, 0,
       knalLastAvailable},
      {"plug-in without one", false, knalNONE, false, knalNONE, knalNONE, knalNONE, knalPlugin,
       0, knalLastAvailable},
  };
  // KPar[1] plays the job's own partition and KPar[0] the global one, so a value can be traced to
  // where it was set.
  kpar_t *P = &KPar[1];
  PluginNodeAllocate Stale;
  int Count = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new job with its own name (a1, a2 and so on) for each row, so no flag or requirement
    // policy carries over.
    kjob_t *J = Job(("a" + std::to_string(++Count)).c_str());
    if (R.NodePrio)
      J->NodePriority = new knprio_t{};
    J->Req[0]->NAllocPolicy = R.ReqPolicy;
    if (R.RsvMap)
      bmset(&J->Flags, kjfRsvMap);
    P->RsvNAllocPolicy = R.ParRsv;
    KPar[0].RsvNAllocPolicy = R.GlobalRsv;
    KPar[0].NAllocPolicy = R.GlobalPolicy;
    // The pointer starts on a real object, so finding it null in the plug-in row shows that the
    // function cleared it.
    PluginNodeAllocate *Plugin = &Stale;
    EXPECT_EQ(R.Want, KJobAdjustNAPolicy(R.Spec, J, P, KSched.Time + R.Later, &Plugin));
    if (R.Spec == knalPlugin) {
      EXPECT_EQ(nullptr, Plugin);
    }
    KNPrioFree(&J->NodePriority);
  }
}

// The three lookups go from KPar[1] without a plug-in (Global is used), to KPar[1] with its own
// (Own wins), to no partition at all (Global again). Using two different objects makes it visible
// which source answered.
TEST_F(KJobAdjustNAPolicyTest, PluginComesFromThePartitionOrTheGlobalPartition)
{
  kjob_t *J = Job("p");
  auto *Global = new PluginNodeAllocate;
  auto *Own = new PluginNodeAllocate;
  KPar[0].NodeAllocationPlugin = Global;
  PluginNodeAllocate *Plugin = nullptr;
  EXPECT_EQ(knalPlugin, KJobAdjustNAPolicy(knalPlugin, J, &KPar[1], KSched.Time, &Plugin));
  EXPECT_EQ(Global, Plugin);
  KPar[1].NodeAllocationPlugin = Own;
  EXPECT_EQ(knalPlugin, KJobAdjustNAPolicy(knalPlugin, J, &KPar[1], KSched.Time, &Plugin));
  EXPECT_EQ(Own, Plugin);
  EXPECT_EQ(knalPlugin, KJobAdjustNAPolicy(knalPlugin, J, nullptr, KSched.Time, &Plugin));
  EXPECT_EQ(Global, Plugin);
  // Without somewhere to put the plug-in, the policy falls back.
  EXPECT_EQ(knalLastAvailable, KJobAdjustNAPolicy(knalPlugin, J, &KPar[1], KSched.Time, nullptr));
}
