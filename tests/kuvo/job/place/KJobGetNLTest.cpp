/*
 * Drives three calls on small jobs: KJobGetNL merges what the requirements already hold,
 * KJobGetFNL builds a job's feasible nodes, and KJobGetAMNodeList picks nodes that are available
 * at a start time. The fixture installs a scripted range search that answers from KJGNLWindows and
 * logs each question in KJGNLAsked, so the allocation tests decide exactly what a node offers. The
 * feasible-list tests take that double out again and run on the configured nodes. Src, Dst and
 * Maps are indexed by requirement slot. Lists and map marks are compared as text, which makes
 * their order part of what is checked.
 */
#include "KJobGetNL.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KGRes.h"
#include "KJobCheck.h"
#include "KNL.h"
#include "KReq.h"
#include "KReqFNL.h"
#include "../../req/KReqTestModel.h"
#include "KJobTable.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {
// What the range search double answers for one node: whether it serves, the tasks and how
// long the node stays available, and the node's affinity for the job.
struct KJGNLWindow {
  // RC has to stay the first member and the order below has to hold, because KJGNLWindow{FAILURE}
  // and KJGNLWindow{SUCCESS, 2, 3600, ...} fill the members by position.
  int RC = SUCCESS;
  int TC = 0;
  long Duration = 0;
  char Affinity = knmNeutralAffinity;
};
std::map<std::string, KJGNLWindow> KJGNLWindows; // by node name; a missing node fails
std::vector<std::string> KJGNLAsked;             // "node@start", in call order

// Answers from the table by node name alone and ignores the job and the requirement. Start is only
// logged, and Duration is handed over without comparing it with the job's length, so that decision
// is left to the code under test. TC, Duration and Affinity are written even on failure and must
// not be null.
int KJGNLGetNRange(const kjob_t *, const kreq_t *, const knode_t *N, long Start, int *TC,
                   long *Duration, char *Affinity, KRsvTypeEnum *, kbool_t, char *)
{
  // Logged before the lookup, so a node without a window still shows up as asked.
  KJGNLAsked.push_back(std::string(N->Name) + "@" + std::to_string(Start));
  auto It = KJGNLWindows.find(N->Name);
  // Only RC is given for a missing node; the other members keep their defaults, so the caller sees
  // 0 tasks for 0 seconds at neutral affinity.
  const KJGNLWindow W = (It != KJGNLWindows.end()) ? It->second : KJGNLWindow{FAILURE};
  *TC = W.TC;
  *Duration = W.Duration;
  *Affinity = W.Affinity;
  return W.RC;
}
} // namespace

// Gives each test the nodes A to D with 8 processors each, the scripted range search, and one
// source list, result list and map per requirement slot.
class KJobGetNLTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    for (const char *Name : {"A", "B", "C", "D"})
      Nodes[Name] = Node(Name, 8, 8000);
    // Both records are globals that outlive the fixture object; a window left from an earlier test
    // would let a node answer that this test expects to fail.
    KJGNLWindows.clear();
    KJGNLAsked.clear();
    kjobcheckcalls_t C{};
    C.GetNRange = KJGNLGetNRange;
    KJobCheckSetCalls(&C);
    // One map per list slot, matching Src and Dst. Maps is the plain pointer the calls take and is
    // valid only while MapStore owns the array.
    MapStore = std::make_unique<kmap_t[]>(KMAX_NL_PER_JOB);
    Maps = MapStore.get();
  }
  void TearDown() override
  {
    // Takes the double out so that tests running later in the same program do not get scripted
    // answers.
    KJobCheckSetCalls(nullptr);
    KReqTest::TearDown();
  }

  // A job with one requirement per task count in TCs (1 processor per task), 1 hour long.
  kjob_t *MakeJob(const std::vector<int> &TCs)
  {
    // Job supplies requirement 0. An empty TCs makes at(0) throw, so there is no job without a
    // requirement.
    kjob_t *J = Job("nl.1", 1, TCs.at(0));
    // The window rows lean on this length: 3599 seconds is too short and 3600 is just enough.
    J->SpecWCLimit[0] = 3600;
    // Cleared so that the loop leaves exactly the sum of TCs in the job: {2, 3, 4} gives 9.
    J->Request.TC = 0;
    for (size_t R = 0; R < TCs.size(); R++) {
      kreq_t *RQ = J->Req[0];
      if (R > 0) {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns a pointer.
        EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
        RQ->DRes.Procs = 1;
      }
      RQ->TaskCount = TCs[R];
      J->Request.TC += TCs[R];
    }
    return J;
  }


  // Walks the list by index until the getter stops succeeding and writes it in the form Fill
  // reads, "A:2,B:1". List order is kept, so two lists with the same nodes in another order
  // compare unequal. An empty list gives "".
  static std::string Text(const knl_t *NL)
  {
    std::string S;
    knode_t *N = nullptr;
    int T = 0;
    for (int I = 0; KNLGetValAtIndex(NL, I, &N, &T) == SUCCESS; I++)
      S += std::string(S.empty() ? "" : ",") + N->Name + ":" + std::to_string(T);
    return S;
  }

  // The map marks of the test nodes as "A=3,B=0,...".
  std::string Marks(int R)
  {
    // The numbers are the node affinities as stored: 0 unavailable, 1 required, 2 positive, 3
    // neutral, 4 negative, 6 for knmNONE. All four nodes are printed, so one that was never a
    // candidate appears as 0 once the map has been reset.
    std::string S;
    for (const char *Name : {"A", "B", "C", "D"})
      S += std::string(S.empty() ? "" : ",") + Name + "=" +
           std::to_string(static_cast<int>(*Maps[R][Nodes.at(Name)->Index]));
    return S;
  }

  // A node that serves TC tasks for 100000 seconds, far longer than any job here runs, so that
  // only its tasks and affinity can decide the outcome.
  static KJGNLWindow Free(int TC, char Affinity = knmNeutralAffinity)
  {
    return KJGNLWindow{SUCCESS, TC, 100000, Affinity};
  }

  // Slot R of both arrays belongs to requirement R: candidates go in through Src and the chosen
  // nodes come out in Dst.
  knl_t Src[KMAX_NL_PER_JOB];
  knl_t Dst[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t[]> MapStore; // made in SetUp: a map is sized by the node table
  kmap_t *Maps = nullptr;
};

// -- the allocation of every requirement in one list

TEST_F(KJobGetNLTest, MergesTheAllocationsOfAllRequirements)
{
  kjob_t *J = MakeJob({3, 4, 1});
  Fill(&J->Req[0]->NodeList, "A:2,B:1");
  Fill(&J->Req[1]->NodeList, "B:3,C:1");
  Fill(&J->Req[2]->NodeList, "D:1");
  knl_t NL;
  Fill(&NL, "C:5");
  ASSERT_EQ(SUCCESS, KJobGetNL(J, FALSE, &NL));
  // C keeps its place at the front because it was in the list already: 5 + 1 = 6. B is held by two
  // requirements and sums to 1 + 3 = 4.
  EXPECT_EQ("C:6,A:2,B:4,D:1", Text(&NL)) << "the list is added to, not replaced";

  ASSERT_EQ(SUCCESS, KJobGetNL(J, FALSE, &NL));
  EXPECT_EQ("C:7,A:4,B:8,D:2", Text(&NL)) << "a second call doubles the job's counts";

  // A slot left empty in the middle does not hide the requirements behind it.
  kreq_t *Mid = J->Req[1];
  J->Req[1] = nullptr;
  KNLClear(&NL);
  EXPECT_EQ(SUCCESS, KJobGetNL(J, FALSE, &NL));
  // Put back before the text is compared, so the job is whole again whatever the comparison says.
  J->Req[1] = Mid;
  EXPECT_EQ("A:2,B:1,D:1", Text(&NL));

  EXPECT_EQ(FAILURE, KJobGetNL(nullptr, TRUE, &NL));
}

TEST_F(KJobGetNLTest, LeavesOutGlobalOnlyRequirementsUnlessAsked)
{
  const int Lic = KUGenericGetIndex(keGRes, "lic", kAdd);
  ASSERT_GT(Lic, 0);
  knode_t *GN = Node("GLOBAL", 0, 0);
  Nodes["GLOBAL"] = GN;
  GN->CRes.GenericRes.SetCount(Lic, 10);
  KSched.GN = GN;
  kjob_t *J = MakeJob({2, 1});
  // Dropping the processors first leaves one "lic" as the only thing this requirement asks for,
  // which makes it a global-only requirement.
  J->Req[1]->DRes = kcres_t{};
  J->Req[1]->DRes.GenericRes.SetCount(Lic, 1);
  Fill(&J->Req[0]->NodeList, "A:2");
  Fill(&J->Req[1]->NodeList, "GLOBAL:1");

  struct Row {
    const char *Name;
    kbool_t IncludeGlobal;
    const char *Want;
  };
  const Row Rows[] = {{"global node left out", FALSE, "A:2"},
                      {"global node asked for", TRUE, "A:2,GLOBAL:1"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new list for each row, since KJobGetNL adds to what a list already holds.
    knl_t NL;
    ASSERT_EQ(SUCCESS, KJobGetNL(J, R.IncludeGlobal, &NL));
    EXPECT_EQ(R.Want, Text(&NL));
  }
  // KSched outlives the test, so its pointer to this test's node is taken out.
  KSched.GN = nullptr;
}

// -- feasible nodes of the whole job (the node checks' own range search)

TEST_F(KJobGetNLTest, FeasibleListMergesRequirementsInSlotOrder)
{
  // Without this the scripted search would answer, and as KJGNLWindows is empty it would fail
  // every node.
  KJobCheckSetCalls(nullptr);
  knode_t *Small = Node("S", 2, 8000);
  Nodes["S"] = Small;
  kjob_t *J = MakeJob({2, 1});
  J->Req[1]->DRes.Procs = 4; // only the 8-processor nodes fit, 2 tasks each
  knl_t SrcNL;
  // Deliberately not in name order: the result has to follow the source list. The counts of 1 are
  // no limit either, as B comes back with 8 tasks for the first requirement alone.
  Fill(&SrcNL, "S:1,B:1,A:1");
  knl_t DstNL;
  Fill(&DstNL, "D:9"); // replaced, not added to
  // Neither value can be a real count, so an output that is never written shows up.
  int NC = -1, TC = -1;
  char EMsg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KJobGetFNL(J, &KPar[1], &SrcNL, &DstNL, &NC, &TC, KTEST_NOW, nullptr, EMsg));
  // Requirement 0 gives S:2,B:8,A:8; requirement 1 adds B:2,A:2.
  EXPECT_EQ("S:2,B:10,A:10", Text(&DstNL));
  // Nodes are counted once each although A and B serve both requirements. The tasks are summed
  // over both: 2 + 10 + 10 = 22.
  EXPECT_EQ(3, NC);
  EXPECT_EQ(22, TC);
}

TEST_F(KJobGetNLTest, FeasibleListStopsAtTheFirstRequirementWithoutNodes)
{
  KJobCheckSetCalls(nullptr);
  kjob_t *J = MakeJob({2, 1, 1});
  J->Req[1]->DRes.Procs = 64; // no node has that many processors
  knl_t SrcNL;
  Fill(&SrcNL, "A:1,B:1");
  knl_t DstNL;
  int NC = -1, TC = -1;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobGetFNL(J, &KPar[1], &SrcNL, &DstNL, &NC, &TC, KTEST_NOW, nullptr, EMsg));
  // The third requirement asks 1 processor per task and would have raised A to 16, so A:8 also
  // shows that the search ended at the second. A job with a single requirement behaves
  // differently: its list is empty after a failure.
  EXPECT_EQ("A:8,B:8", Text(&DstNL)) << "the first requirement's list stays";
  EXPECT_EQ(2, NC);
  EXPECT_EQ(16, TC);
  EXPECT_NE(std::string::npos, std::string(EMsg).find("node A does not meet requirements (CPU)"))
      << "the builder's message comes through: " << EMsg;
}

// A job of one requirement gets that requirement's list written in place: the same list,
// counts and message as the requirement's own builder gives, and an empty list on failure.
TEST_F(KJobGetNLTest, FeasibleListOfOneRequirementIsTheRequirementsList)
{
  KJobCheckSetCalls(nullptr);
  Nodes["S"] = Node("S", 2, 8000);
  struct Row {
    const char *Name;
    int Procs, TaskCount;
    const char *Src, *Dst;
    bool DstIsSrc; // the destination is the source list itself
    int WantRC;
  };
  // At 4 processors per task, S with 2 processors holds none while A and B hold 8 / 4 = 2 each.
  // Those 4 tasks satisfy the row asking for 2 and fall short in the row asking for 9.
  const Row Rows[] = {
      {"every node fits", 1, 4, "S:1,B:1,A:1", "D:9", false, SUCCESS},
      {"small node left out", 4, 2, "S:1,B:1,A:1", "", false, SUCCESS},
      {"too few tasks", 4, 9, "S:1,B:1,A:1", "D:9,C:1", false, FAILURE},
      {"no node fits", 64, 1, "A:1,B:1", "D:9", false, FAILURE},
      {"empty source", 1, 1, "", "D:9", false, FAILURE},
      {"destination is the source", 1, 1, "A:1,B:1", "", true, FAILURE},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The jobs of earlier rows are still in the tables, so each row takes a name of its own:
    // "one.0", "one.1" and so on.
    kjob_t *J = Job(("one." + std::to_string(I++)).c_str(), R.Procs, R.TaskCount);
    ASSERT_NE(nullptr, J);
    J->SpecWCLimit[0] = 3600;
    // The requirement's own builder on the same inputs.
    knl_t ReqSrc, ReqNL;
    Fill(&ReqSrc, R.Src);
    char ReqMsg[KMAX_LINE] = "";
    int ReqNC = -1, ReqTC = -1;
    // In the shared-list row this call gets the empty ReqNL as both source and destination. The
    // job's call, whose shared list holds A:1,B:1, is therefore expected to end just as if that
    // list had been empty.
    const int ReqRC = KReqGetFNL(J, J->Req[0], &KPar[1], R.DstIsSrc ? &ReqNL : &ReqSrc, &ReqNL,
                                 &ReqNC, &ReqTC, KTEST_NOW, nullptr, ReqMsg);
    // The job's list.
    knl_t SrcNL, DstNL;
    Fill(&SrcNL, R.Src);
    Fill(&DstNL, R.DstIsSrc ? R.Src : R.Dst);
    char EMsg[KMAX_LINE] = "stale";
    int NC = -1, TC = -1;
    EXPECT_EQ(R.WantRC, KJobGetFNL(J, &KPar[1], R.DstIsSrc ? &DstNL : &SrcNL, &DstNL, &NC, &TC,
                                   KTEST_NOW, nullptr, EMsg));
    EXPECT_EQ(R.WantRC, ReqRC);
    // EMsg starts as "stale" and ReqMsg as "", so a message the job's call leaves untouched is
    // caught on success as well.
    EXPECT_STREQ(ReqMsg, EMsg);
    if (R.WantRC == SUCCESS) {
      EXPECT_EQ(Text(&ReqNL), Text(&DstNL));
      EXPECT_EQ(ReqNC, NC);
      EXPECT_EQ(ReqTC, TC);
      EXPECT_EQ(KNLCount(&ReqNL), NC);
      EXPECT_EQ(KNLSumTC(&ReqNL), TC);
    } else {
      EXPECT_EQ("", Text(&DstNL)) << "no partial list is left behind";
      EXPECT_EQ(0, NC);
      EXPECT_EQ(0, TC);
    }
  }
}

TEST_F(KJobGetNLTest, FeasibleListRefusesMissingJobOrPartition)
{
  KJobCheckSetCalls(nullptr);
  kjob_t *J = MakeJob({1});
  struct Row {
    const char *Name;
    kjob_t *J;
    kpar_t *P;
  };
  const Row Rows[] = {{"no job", nullptr, &KPar[1]}, {"no partition", J, nullptr}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t DstNL;
    // Filled beforehand to show that a refused call still empties the list, zeroes both counts and
    // clears the message.
    Fill(&DstNL, "A:3");
    int NC = -1, TC = -1;
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(FAILURE, KJobGetFNL(R.J, R.P, nullptr, &DstNL, &NC, &TC, KTEST_NOW, nullptr, EMsg));
    EXPECT_EQ("", Text(&DstNL));
    EXPECT_EQ(0, NC);
    EXPECT_EQ(0, TC);
    EXPECT_STREQ("", EMsg);
  }
}

// -- allocation at a start time

TEST_F(KJobGetNLTest, AllocationKeepsTheNodesAvailableAtTheStartTime)
{
  // Kept apart from KTEST_NOW so that the log proves the requested start reaches the range search.
  const long Start = KTEST_NOW + 7200;
  struct Row {
    const char *Name;
    std::map<std::string, KJGNLWindow> Windows;
    int TaskCount, NodeCount;
    int WantRC;
    const char *WantNL; // requirement 0's list on SUCCESS
    // Checked on failure too, where they tell what was found: with A and C free for 2 tasks each,
    // 2 nodes and 4 tasks are reported against the 5 wanted.
    int WantNC, WantTC;
    const char *WantMarks;
  };
  // The first row keeps all 6 tasks found although 5 are wanted, so candidates are not trimmed to
  // the request. A NodeCount of 0 sets no minimum, while 3 fails two nodes that offer 8 tasks for
  // a request of 4.
  const Row Rows[] = {
      {"every candidate free",
       {{"A", Free(2)}, {"B", Free(3)}, {"C", Free(1, knmPositiveAffinity)}},
       5, 0, SUCCESS, "A:2,B:3,C:1", 3, 6, "A=3,B=3,C=2,D=0"},
      {"a busy node and one free too briefly are left out",
       {{"A", Free(2)}, {"B", KJGNLWindow{SUCCESS, 4, 3599, knmNeutralAffinity}}, {"C", Free(3)}},
       5, 0, SUCCESS, "A:2,C:3", 2, 5, "A=3,B=0,C=3,D=0"},
      {"a window exactly as long as the job is enough",
       {{"A", KJGNLWindow{SUCCESS, 2, 3600, knmNeutralAffinity}}},
       2, 0, SUCCESS, "A:2", 1, 2, "A=3,B=0,C=0,D=0"},
      {"too few tasks fail",
       {{"A", Free(2)}, {"C", Free(2)}},
       5, 0, FAILURE, "", 2, 4, "A=3,B=0,C=3,D=0"},
      {"too few nodes fail",
       {{"A", Free(4)}, {"B", Free(4)}},
       4, 3, FAILURE, "", 2, 8, "A=3,B=3,C=0,D=0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJGNLWindows = R.Windows;
    KJGNLAsked.clear();
    kjob_t *J = MakeJob({R.TaskCount});
    J->Req[0]->NodeCount = R.NodeCount;
    Fill(&Src[0], "A:8,B:8,C:8");
    // Filled with a mark other than unavailable, so that the reset of maps the job has no
    // requirement for can be seen below.
    for (int M = 0; M < KMAX_NL_PER_JOB; M++)
      Maps[M].Init(static_cast<char>(knmNONE));
    int NC = -1, TC = 0;
    EXPECT_EQ(R.WantRC, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, Start));
    if (R.WantRC == SUCCESS) {
      EXPECT_EQ(R.WantNL, Text(&Dst[0]));
    }
    EXPECT_EQ(R.WantNC, NC);
    EXPECT_EQ(R.WantTC, TC);
    EXPECT_EQ(R.WantMarks, Marks(0));
    // Each candidate is asked once, in list order, even when an earlier one cannot serve. D is not
    // in the source list and is not asked.
    EXPECT_EQ(std::vector<std::string>({"A@" + std::to_string(Start), "B@" + std::to_string(Start),
                                        "C@" + std::to_string(Start)}),
              KJGNLAsked);
    EXPECT_EQ(knmUnavailable, *Maps[1][Nodes.at("A")->Index]) << "every map is reset";
    EXPECT_EQ(R.TaskCount, J->Req[0]->TaskCount) << "only best effort changes the job";
    // MakeJob uses the same job name each time, so the tables are emptied before the next row.
    KJobTablesReset();
  }
}

TEST_F(KJobGetNLTest, AllocationRunsTheJobAtTheSlowestCandidateSpeed)
{
  bmset(&KPar[0].Flags, kpfUseMachineSpeed);
  Nodes.at("A")->Speed = 1.0;
  Nodes.at("B")->Speed = 0.5; // the job then needs 7200 s
  // At half speed the run takes 3600 / 0.5 = 7200 seconds, and that length is applied to both
  // nodes. A would be long enough at its own speed but is dropped, and B fits to the second.
  KJGNLWindows = {{"A", KJGNLWindow{SUCCESS, 2, 5000, knmNeutralAffinity}},
                  {"B", KJGNLWindow{SUCCESS, 2, 7200, knmNeutralAffinity}}};
  kjob_t *J = MakeJob({2});
  Fill(&Src[0], "A:8,B:8");
  int NC = 0, TC = 0;
  ASSERT_EQ(SUCCESS, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
  EXPECT_EQ("B:2", Text(&Dst[0])) << "A is free for 5000 s only";
}

TEST_F(KJobGetNLTest, JobBoundToReservationsTakesOnlyReservedNodes)
{
  struct Row {
    const char *Name;
    bool AdvRsv, NotAdvRsv;
    const char *Want;
  };
  const Row Rows[] = {
      {"free job takes every node", false, false, "A:1,B:1,C:1,D:1"},
      {"reservation-bound job skips the unreserved node", true, false, "A:1,B:1,D:1"},
      {"job asking to stay out of a reservation takes every node", true, true,
       "A:1,B:1,C:1,D:1"},
  };
  // One node for each kind of affinity. Only C, with knmNONE, counts as unreserved; D stays in the
  // list of a bound job despite its negative affinity.
  KJGNLWindows = {{"A", Free(1, knmRequired)},
                  {"B", Free(1, knmPositiveAffinity)},
                  {"C", Free(1, knmNONE)},
                  {"D", Free(1, knmNegativeAffinity)}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = MakeJob({1});
    if (R.AdvRsv)
      bmset(&J->Flags, kjfAdvRsv);
    if (R.NotAdvRsv)
      bmset(&J->IFlags, kjifNotAdvres);
    Fill(&Src[0], "A:8,B:8,C:8,D:8");
    int NC = 0, TC = 0;
    ASSERT_EQ(SUCCESS, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
    EXPECT_EQ(R.Want, Text(&Dst[0]));
    // A skipped C is marked 0, unavailable; otherwise it keeps its own affinity, 6.
    EXPECT_EQ(R.AdvRsv && !R.NotAdvRsv ? "A=1,B=2,C=0,D=4" : "A=1,B=2,C=6,D=4", Marks(0));
    KJobTablesReset();
  }
}

TEST_F(KJobGetNLTest, ReservationMapJobMarksEveryNodePositive)
{
  KJGNLWindows = {{"A", Free(1, knmNegativeAffinity)}, {"B", Free(1, knmNeutralAffinity)}};
  struct Row {
    const char *Name;
    KNodeAllocPolicyEnum Policy;
    const char *Want;
  };
  // With the policy set, positive replaces the affinity each candidate reported; without it, A
  // keeps negative (4) and B neutral (3). C and D are no candidates and stay 0 in both rows.
  const Row Rows[] = {{"with a reservation allocation policy", knalContiguous, "A=2,B=2,C=0,D=0"},
                      {"without one", knalNONE, "A=4,B=3,C=0,D=0"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].RsvNAllocPolicy = R.Policy;
    kjob_t *J = MakeJob({2});
    bmset(&J->Flags, kjfRsvMap);
    Fill(&Src[0], "A:8,B:8");
    int NC = 0, TC = 0;
    ASSERT_EQ(SUCCESS, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
    EXPECT_EQ(R.Want, Marks(0));
    KJobTablesReset();
  }
}

TEST_F(KJobGetNLTest, BestEffortShrinksTheJobToWhatItFinds)
{
  struct Row {
    const char *Name;
    std::map<std::string, KJGNLWindow> Windows;
    int WantRC;
    int WantReqTC, WantJobTC, WantTC;
  };
  const Row Rows[] = {
      {"6 of 8 tasks", {{"A", Free(4)}, {"B", Free(2)}}, SUCCESS, 6, 7, 6},
      {"enough tasks", {{"A", Free(4)}, {"B", Free(5)}}, SUCCESS, 8, 9, 9},
      {"no task at all", {}, FAILURE, 8, 9, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJGNLWindows = R.Windows;
    kjob_t *J = MakeJob({8});
    J->Request.TC = 9; // not the requirement's count, so the change shows as a difference
    J->Req[0]->NodeCount = 3; // node counts bind outside best effort only
    Fill(&Src[0], "A:8,B:8");
    int NC = 0, TC = -1;
    EXPECT_EQ(R.WantRC, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
    EXPECT_EQ(R.WantReqTC, J->Req[0]->TaskCount);
    EXPECT_EQ(R.WantJobTC, J->Request.TC);
    EXPECT_EQ(R.WantTC, TC);
    KJobTablesReset();
  }
}

TEST_F(KJobGetNLTest, BestEffortGoesOnToTheNextRequirement)
{
  KJGNLWindows = {{"A", Free(2)}, {"B", Free(3)}, {"C", Free(4)}};
  kjob_t *J = MakeJob({4, 3});
  Fill(&Src[0], "A:8");
  Fill(&Src[1], "B:8,C:8");
  int NC = 0, TC = -1;
  EXPECT_EQ(SUCCESS, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
  EXPECT_EQ(2, J->Req[0]->TaskCount);
  EXPECT_EQ(3, J->Req[1]->TaskCount) << "the second requirement found enough";
  EXPECT_EQ(5, J->Request.TC);
  EXPECT_EQ(3, NC);
  EXPECT_EQ(9, TC);
  EXPECT_EQ("A:2", Text(&Dst[0]));
  EXPECT_EQ("A=3,B=0,C=0,D=0", Marks(0));
  EXPECT_EQ("A=0,B=3,C=3,D=0", Marks(1));
}

TEST_F(KJobGetNLTest, AllocationDistributesSharedNodesOverRequirements)
{
  KJGNLWindows = {{"A", Free(2)}, {"B", Free(2)}};
  kjob_t *J = MakeJob({2, 2});
  Fill(&Src[0], "A:8,B:8");
  Fill(&Src[1], "B:8");
  int NC = 0, TC = 0;
  ASSERT_EQ(SUCCESS, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
  // Both nodes suit the first requirement but only B suits the second, so the first has to leave B
  // alone for the job to fit.
  EXPECT_EQ("A:2", Text(&Dst[0]));
  EXPECT_EQ("B:2", Text(&Dst[1]));
  // B is a candidate of both requirements and counts twice here: A and B, then B again, with 2
  // tasks each time.
  EXPECT_EQ(3, NC) << "counts are over the candidates kept, before distribution";
  EXPECT_EQ(6, TC);
}

TEST_F(KJobGetNLTest, AllocationStopsAtTheFirstShortRequirement)
{
  // C could serve the third requirement in full, so its empty marks come from the stop at the
  // second, where B offers 1 task of the 3 wanted.
  KJGNLWindows = {{"A", Free(2)}, {"B", Free(1)}, {"C", Free(4)}};
  kjob_t *J = MakeJob({2, 3, 4});
  Fill(&Src[0], "A:8");
  Fill(&Src[1], "B:8");
  Fill(&Src[2], "C:8");
  int NC = 0, TC = 0;
  EXPECT_EQ(FAILURE, KJobGetAMNodeList(J, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
  // A and B were kept before the stop, with 2 + 1 = 3 tasks.
  EXPECT_EQ(2, NC) << "the third requirement is not examined";
  EXPECT_EQ(3, TC);
  EXPECT_EQ("A=0,B=0,C=0,D=0", Marks(2));
  EXPECT_EQ(3, J->Req[1]->TaskCount);
  EXPECT_EQ(9, J->Request.TC);
}

TEST_F(KJobGetNLTest, AllocationRefusesMissingArguments)
{
  kjob_t *J = MakeJob({1});
  KJGNLWindows = {{"A", Free(1)}};
  Fill(&Src[0], "A:8");
  // Nonzero at the start, so that the zeros expected after the call without a job must have been
  // written by it.
  int NC = 7, TC = 7;
  EXPECT_EQ(FAILURE, KJobGetAMNodeList(nullptr, Src, Dst, Maps, &NC, &TC, KTEST_NOW));
  EXPECT_EQ(0, NC);
  EXPECT_EQ(0, TC);
  EXPECT_EQ(FAILURE, KJobGetAMNodeList(J, nullptr, Dst, Maps, &NC, &TC, KTEST_NOW));
  EXPECT_EQ(FAILURE, KJobGetAMNodeList(J, Src, nullptr, Maps, &NC, &TC, KTEST_NOW));
  EXPECT_EQ(SUCCESS, KJobGetAMNodeList(J, Src, Dst, nullptr, nullptr, nullptr, KTEST_NOW))
      << "the map and counts are optional";
  EXPECT_EQ("A:1", Text(&Dst[0]));
}
