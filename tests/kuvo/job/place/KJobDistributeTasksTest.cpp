/*
 * Distributes the tasks of small test jobs over four nodes, a to d, and compares the node list and
 * the task map that come out with short strings. A requirement's nodes are parsed from text such
 * as "a:4 b:2", the call under test deals out the tasks, and List and Map turn the results back
 * into text. A task map holds one node index per task and ends at -1. Most cases run through the
 * whole distribution; the two geometry parsers and the policy lookup are also called directly.
 * Tests change shared scheduler settings, so SetUp has to set them again before each test.
 */
#include "KJobDistributeTasks.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "KJobTask.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KJobDistributeTasksTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    RM = krm_t{};
    // Must equal the RMIndex that Req gives its requirements; one with another index belongs to a
    // different resource manager and is left out of the result.
    RM.Index = 0;
    // Set here for each test because the growth test lowers it to 3.
    KSched.JobMaxTaskCount = 32768;
    for (const char *Name : {"a", "b", "c", "d"})
      Node(Name, 8, 8);
  }

  // Fills requirement RIndex of J (created when missing) with the list Text ("a:4 b:2").
  static kreq_t *Req(kjob_t *J, int RIndex, const char *Text, int TC, int NC = 0)
  {
    // At most one requirement is created per call, so a job's requirements have to be filled in
    // index order: a skipped index would leave the slot null and fail the check below.
    if (J->Req[RIndex] == nullptr) {
      kreq_t *RQ = nullptr;
      EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    }
    kreq_t *RQ = J->Req[RIndex];
    EXPECT_NE(nullptr, RQ);
    EXPECT_EQ(SUCCESS, KNLFromString(Text, &RQ->NodeList, 1, FALSE));
    RQ->TaskCount = TC;
    RQ->NodeCount = NC;
    RQ->RMIndex = 0;
    return RQ;
  }

  // A job without a task map yet, asking TC tasks in total.
  static kjob_t *DJob(const char *Name, int TC)
  {
    // Growing the map here lets a test write TaskMap[0] before the distribution runs. Tests that
    // need a missing or very small map start from Job instead.
    kjob_t *J = Job(Name, 1, TC);
    J->Request.TC = TC;
    EXPECT_EQ(SUCCESS, KJobGrowTaskMap(J, 64));
    return J;
  }

  // Renders a node list as "a:2 b:1". The lookup fails past the last entry, which ends the loop,
  // so an empty list gives an empty string.
  static std::string List(const knl_t &NL)
  {
    std::string S;
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &TC) == SUCCESS; I++)
      S += (S.empty() ? "" : " ") + std::string(N->Name) + ":" + std::to_string(TC);
    return S;
  }

  // The node names of Map up to its end marker (at most Max entries).
  static std::string Map(const int *TM, int Max = 64)
  {
    // Max bounds the read when a map has no end marker, and an index that matches no node shows as
    // "?" so that the comparison fails visibly.
    std::string S;
    for (int I = 0; I < Max && TM[I] != -1; I++) {
      const knode_t *N = KNodeTableGet(TM[I]);
      S += (S.empty() ? "" : " ") + std::string((N != nullptr) ? N->Name : "?");
    }
    return S;
  }

  // An unknown name gives -2 and not -1, because -1 is the end marker and could match a map slot
  // by accident.
  static int Idx(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeFind(Name, &N));
    return (N != nullptr) ? N->Index : -2;
  }

  krm_t RM;
  // Receives the node list in the calls that bring their own task map, so that the job's own list
  // stays out of those cases.
  knl_t Out;
};

TEST_F(KJobDistributeTasksTest, NodeListsAndPoliciesGiveTheTaskMap)
{
  // TC and NC are the tasks and nodes asked for, and TPN is the tasks per node. WantList is
  // checked against the job's node list and WantMap against its task map.
  struct Row {
    const char *Name;
    KTaskDistEnum Policy;
    const char *Nodes;
    int TC, NC, TPN;
    bool MaxTPN;
    const char *WantList, *WantMap;
  };
  // Capping 8 tasks at 4 per node turns "a:6 b:6" into 4 and 4; with the maximum flag a keeps all
  // 6 and b gets the remaining 2. Disperse deals one task per node and pass: 5 over three nodes go
  // a b c, then a b, giving 2, 2 and 1. The map still groups tasks by node, "a a b b c", and not
  // in dealing order.
  const Row Rows[] = {
    {"balanced share", ktdNONE, "a:4 b:4", 4, 2, 0, false, "a:2 b:2", "a a b b"},
    {"overflow to the roomier node", ktdRR, "a:2 b:4", 5, 2, 0, false, "a:2 b:3", "a a b b b"},
    {"balance refused, caps leave a task for the next node", ktdRR, "a:4 b:1", 5, 2, 0,
     false, "a:4 b:1", "a a a a b"},
    {"no node count: capped at what is left", ktdDefault, "a:2 b:2 c:2", 3, 0, 0, false,
     "a:2 b:1", "a a b"},
    {"tasks per node round down", ktdRR, "a:6 b:6", 8, 0, 4, false, "a:4 b:4",
     "a a a a b b b b"},
    {"max tasks per node skips the rounding", ktdRR, "a:6 b:6", 8, 0, 4, true, "a:6 b:2",
     "a a a a a a b b"},
    {"rounding after a balanced cap keeps the whole job", ktdRR, "a:6 b:6", 8, 2, 4, false,
     "a:4 b:4", "a a a a b b b b"},
    {"pack fills like round robin", ktdPack, "a:3 b:3", 4, 0, 0, false, "a:3 b:1",
     "a a a b"},
    {"local hook leaves the map", ktdLocal, "a:3 b:3", 4, 0, 0, false, "a:3 b:1", ""},
    {"disperse three over three", ktdDisperse, "a:2 b:2 c:2", 3, 0, 0, false,
     "a:1 b:1 c:1", "a b c"},
    {"disperse five over three", ktdDisperse, "a:2 b:2 c:2", 5, 0, 0, false, "a:2 b:2 c:1",
     "a a b b c"},
    {"disperse one stops after the first node", ktdDisperse, "a:2 b:2 c:2", 1, 0, 0, false,
     "a:1", "a"},
    {"disperse skips full nodes", ktdDisperse, "a:1 b:3 c:1", 4, 0, 0, false, "a:1 b:2 c:1",
     "a b b c"},
    {"disperse more than allocated stops when a pass places nothing", ktdDisperse,
     "a:2 b:1", 7, 0, 0, false, "a:2 b:1", "a a b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = DJob(ktest::JobID(R.Name).c_str(), R.TC);
    kreq_t *RQ = Req(J, 0, R.Nodes, R.TC, R.NC);
    RQ->TasksPerNode = R.TPN;
    if (R.MaxTPN)
      bmset(&J->IFlags, kjifMaxTPN);
    J->DistPolicy = R.Policy;
    // The local policy row expects an untouched map, so the end marker has to be in place
    // beforehand for Map to read it as empty.
    J->TaskMap[0] = -1;
    // With a null map of size 0 the tasks go into the job's own TaskMap, which is what the checks
    // below read.
    ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
    EXPECT_EQ(R.WantList, List(J->NodeList));
    EXPECT_EQ(R.WantMap, Map(J->TaskMap));
    if (R.Policy == ktdDisperse) {
      EXPECT_EQ(R.WantList, List(RQ->NodeList)) << "the requirement carries the dealt counts";
    }
  }
}

// The first level that names a policy decides. A class that exists but holds ktdNONE counts as
// having no say, so the partition's policy applies just as it does without a class.
TEST_F(KJobDistributeTasksTest, PolicyComesFromJobThenClassThenPartition)
{
  kjob_t *J = Job("j.1");
  kclass_t C{};
  struct Row {
    const char *Name;
    KTaskDistEnum Job;
    bool HasClass;
    int Class;
    KTaskDistEnum Par, Want;
  };
  const Row Rows[] = {
    {"job's own", ktdPack, true, ktdDisperse, ktdRR, ktdPack},
    {"class when the job has none", ktdNONE, true, ktdDisperse, ktdRR, ktdDisperse},
    {"partition when the class has none", ktdNONE, true, ktdNONE, ktdArbGeo, ktdArbGeo},
    {"partition without a class", ktdNONE, false, ktdDisperse, ktdLocal, ktdLocal},
  };
  // One job and one class serve every row, so each row sets all three levels and nothing carries
  // over from the row before.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->DistPolicy = R.Job;
    C.DistPolicy = R.Class;
    J->Credential.C = R.HasClass ? &C : nullptr;
    KPar[0].DistPolicy = R.Par;
    EXPECT_EQ(R.Want, KJobGetDistPolicy(J));
  }
  // C lives on this function's stack while the job does not, so the pointer must not outlast the
  // test.
  J->Credential.C = nullptr;

  struct ModeRow {
    KTaskDistEnum P;
    KDistPolicyEnum Want;
  };
  // Four policies end in the round robin mode, including none, default and local; only arbitrary
  // geometry, pack and disperse have a mode of their own.
  const ModeRow Modes[] = {{ktdNONE, kdpRR},     {ktdDefault, kdpRR},       {ktdLocal, kdpRR},
                           {ktdRR, kdpRR},       {ktdArbGeo, kdpArbGeo},    {ktdPack, kdpPack},
                           {ktdDisperse, kdpDisperse}};
  for (const ModeRow &M : Modes) {
    SCOPED_TRACE(KTaskDistributionPolicy[M.P]);
    EXPECT_EQ(M.Want, KJobGetDistMode(M.P));
  }
}

TEST_F(KJobDistributeTasksTest, SharedMemoryKeepsNodesUntilMemoryIsCovered)
{
  bmset(&KPar[1].Flags, kpfSharedMem);
  kjob_t *J = DJob("j.1", 2);
  kreq_t *RQ = Req(J, 0, "a:2 b:2 c:2 d:2", 2);
  // Two nodes give 16, short of 20, and three give 24, so d is dropped. The 2 tasks already fit on
  // a, yet b and c stay for their memory and get one map entry each: four entries for a job of two
  // tasks.
  RQ->ReqMem = 20; // nodes hold 8 each: three are needed
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
  EXPECT_EQ("a:2 b:2 c:2", List(J->NodeList));
  EXPECT_EQ("a a b c", Map(J->TaskMap)) << "past the job's tasks each node still gets one";
}

TEST_F(KJobDistributeTasksTest, NoResourceJobSucceedsEmptyOthersFail)
{
  kjob_t *J = DJob("j.1", 1);
  // Filling the slot first proves that the -1 checked below was written by the call.
  J->TaskMap[0] = Idx("a");
  bmset(&J->Flags, kjfNoResources);
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
  EXPECT_EQ("", List(J->NodeList));
  EXPECT_EQ(-1, J->TaskMap[0]);

  // The same request without the no-resources flag and without nodes is an error.
  kjob_t *K = DJob("k.1", 1);
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobDistributeTasks(K, &RM, true, K->NodeList, nullptr, 0));
  EXPECT_NE(std::string::npos, LogText().find("inadequate tasks allocated to job k.1:0"));

  // Only another resource manager's requirement: no task lands anywhere.
  kjob_t *O = DJob("o.1", 1);
  Req(O, 0, "a:1", 1)->RMIndex = 1;
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobDistributeTasks(O, &RM, true, O->NodeList, nullptr, 0));
  EXPECT_NE(std::string::npos, LogText().find("The tasklist for job 'o.1' is missing."));
  EXPECT_EQ(-1, O->TaskMap[0]);
}

TEST_F(KJobDistributeTasksTest, RequirementsOfOneNodeMergeInTheListNotInTheMap)
{
  // Both requirements on a add up to one list entry, 2 + 3 = 5, and the map holds five entries for
  // it. The third requirement, on c, appears in neither result.
  kjob_t *J = DJob("j.1", 5);
  Req(J, 0, "a:2", 2);
  Req(J, 1, "a:3", 3);
  Req(J, 2, "c:4", 4)->RMIndex = 1; // another resource manager's requirement
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
  EXPECT_EQ("a:5", List(J->NodeList));
  EXPECT_EQ("a a a a a", Map(J->TaskMap));
}

TEST_F(KJobDistributeTasksTest, DispersedRequirementsFollowEachOther)
{
  kjob_t *J = DJob("j.1", 5);
  J->DistPolicy = ktdDisperse;
  // Three tasks dealt over a and b give 2 and 1 and fill map slots 0 to 2, so the second
  // requirement has to begin at slot 3.
  Req(J, 0, "a:2 b:2", 3);
  Req(J, 1, "c:2 d:2", 2);
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
  EXPECT_EQ("a:2 b:1 c:1 d:1", List(J->NodeList)) << "the second must not overwrite the first";
  EXPECT_EQ("a a b c d", Map(J->TaskMap));
  EXPECT_EQ("c:1 d:1", List(J->Req[1]->NodeList));
}

// The cap that leaves a task for each later node counted the nodes of earlier requirements,
// so a second requirement could end on fewer nodes than it asked for.
TEST_F(KJobDistributeTasksTest, SecondRequirementStillSpreadsOverItsNodeCount)
{
  kjob_t *J = DJob("j.1", 7);
  Req(J, 0, "a:2", 2, 1);
  // Node b could hold all 5 tasks, but with two nodes asked for, one task must be left for c,
  // hence 4 and 1. If node a of the first requirement were counted as one of the two, b would take
  // all 5.
  Req(J, 1, "b:5 c:1", 5, 2);
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
  EXPECT_EQ("a:2 b:4 c:1", List(J->NodeList));
  EXPECT_EQ("b:4 c:1", List(J->Req[1]->NodeList));
}

TEST_F(KJobDistributeTasksTest, MapTooSmallGrowsOrFails)
{
  // The caller's map of 4 slots holds 3 tasks and the end marker, and is never grown.
  kjob_t *J = DJob("j.1", 4);
  Req(J, 0, "a:4", 4);
  // The sevens make it visible that the last slot receives the end marker even though the call
  // fails.
  int Small[4] = {7, 7, 7, 7};
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobDistributeTasks(J, &RM, true, Out, Small, 4));
  EXPECT_NE(std::string::npos,
            LogText().find("The tasklist for job 'j.1' is too large (size = 3, growth = FALSE)."));
  EXPECT_EQ(-1, Small[3]);

  // The job's own map grows when allowed.
  kjob_t *K = Job("k.1", 1, 300);
  K->Request.TC = 300;
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(K, 2));
  // The job starts with a map far too small for 300 tasks. Tasks 0 to 149 go to a and 150 to 299
  // to b, so slot 299 must name b.
  Req(K, 0, "a:150 b:150", 300);
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(K, &RM, true, K->NodeList, nullptr, 0));
  EXPECT_GE(K->TaskMapSize, 300);
  EXPECT_EQ(Idx("b"), K->TaskMap[299]);
  // This slot is read even when TaskMapSize is exactly 300, so the check relies on the map having
  // room for the end marker past its size.
  EXPECT_EQ(-1, K->TaskMap[300]);

  // ... but never past the task limit.
  KSched.JobMaxTaskCount = 3;
  kjob_t *L = Job("l.1", 1, 4);
  L->Request.TC = 4;
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(L, 2));
  Req(L, 0, "a:4", 4);
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobDistributeTasks(L, &RM, true, L->NodeList, nullptr, 0));
  EXPECT_NE(std::string::npos,
            LogText().find("The tasklist for job 'l.1' is too large (size = 3, growth = TRUE)."));

  kjob_t *M = Job("m.1");
  Req(M, 0, "a:1", 1);
  EXPECT_EQ(FAILURE, KJobDistributeTasks(M, &RM, true, M->NodeList, nullptr, 0))
      << "a job without a map";
  EXPECT_EQ(FAILURE, KJobDistributeTasks(nullptr, &RM, true, Out, Small, 4));
  EXPECT_EQ(FAILURE, KJobDistributeTasks(M, nullptr, true, Out, Small, 4));
}

TEST_F(KJobDistributeTasksTest, BraceGeometryBindsGroupsToNodes)
{
  struct Row {
    const char *Name, *Geometry;
    int TC, MapSize;
    const char *WantMap, *WantMsg;
  };
  // Group n binds its tasks to the nth allocated node. In "{3,1}{0,2}" order, tasks 1 and 3 sit on
  // a and 0 and 2 on b, giving "b a b a". A blank between braces uses up b, so the next group
  // lands on c. The two rows with five tasks differ in map size alone: 4 slots trip the size
  // check, 8 slots reach the check against the request.
  const Row Rows[] = {
    {"comma between groups", "{0,1},{2,3}", 4, 8, "a a b b", ""},
    {"adjacent groups", "{0,1}{2,3}", 4, 8, "a a b b", ""},
    {"blank between groups is an empty group", "{0,1} {2,3}", 4, 8, "a a c c", ""},
    {"blanks outside the braces are no group", "  {0,1}{2,3}\n", 4, 8, "a a b b", ""},
    {"any order, any separator", "{3\t1}{0\n2}", 4, 8, "b a b a", ""},
    {"task in two groups", "{0,1}{1,2}", 3, 8, "", "task 1 assigned to nodes 1 and 0"},
    {"task left out", "{0,1}{3}", 4, 8, "", "task 2 is not assigned"},
    {"task past the map", "{0,1,2,3,4}", 4, 4, "", "task value 4 exceeds job taskmap size"},
    {"task past the request", "{0,1,2,3,4}", 4, 8, "",
     "more tasks specified in geometry than requested by job"},
    {"negative task", "{0,-1}", 2, 8, "", "task value -1 is out of range"},
    {"task past the limit", "{0,40000}", 2, 8, "", "task value 40000 is out of range"},
    {"word", "{x,1}", 2, 8, "", "task value 'x' is invalid"},
    {"long word cut to eight", "{abcdefghijkl}", 1, 8, "", "task value 'abcdefgh' is invalid"},
    {"trailing junk", "{0,1x}", 2, 8, "", "task value '1x' is invalid"},
    {"more groups than nodes", "{0}{1}{2}{3}", 4, 8, "",
     "geometry group 3 has no allocated node (3 allocated)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = DJob(ktest::JobID(R.Name).c_str(), R.TC);
    kreq_t *RQ = Req(J, 0, "a:2 b:2 c:2", R.TC);
    KUStrDup(&J->Geometry, R.Geometry);
    // One slot more than the size passed in leaves room for an end marker, and the nines reveal
    // slots that were not written.
    std::vector<int> TM(static_cast<size_t>(R.MapSize) + 1, 9);
    // The old text shows that the call empties the message even when it succeeds.
    char EMsg[KMAX_LINE] = "stale";
    const int Want = (R.WantMsg[0] == '\0') ? SUCCESS : FAILURE;
    EXPECT_EQ(Want, KJobDistributeTaskGeometry(J, RQ, TM.data(), R.MapSize, EMsg));
    EXPECT_STREQ(R.WantMsg, EMsg);
    if (Want == SUCCESS) {
      EXPECT_EQ(R.WantMap, Map(TM.data(), R.MapSize + 1));
      EXPECT_EQ(-1, TM[static_cast<size_t>(R.TC)]);
    }
  }

  kjob_t *J = DJob("e.1", 1);
  kreq_t *RQ = Req(J, 0, "a:1", 1);
  // Without a geometry the call fails with no message, but still ends the map at slot 0 so that no
  // old entry is read as a task.
  int TM[2] = {5, 5};
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KJobDistributeTaskGeometry(J, RQ, TM, 1, EMsg)) << "no geometry";
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(-1, TM[0]);
  EXPECT_EQ(FAILURE, KJobDistributeTaskGeometry(J, nullptr, TM, 1, EMsg));
}

TEST_F(KJobDistributeTasksTest, ParenthesisedGeometryTakesNodesOfTheGroupSize)
{
  struct Row {
    const char *Name, *Geometry, *Nodes;
    int TC;
    int Want;
    const char *WantMap, *WantLeft;
  };
  // Groups pick nodes by task count, not by position: (0,1) needs a node with 2 tasks and takes b,
  // (2,3,4) takes a. The blank in "{(0, 1)}" makes two groups of one, which is why a and b are
  // used and c:2 is left. A node that is used leaves the list; a failed call leaves the list
  // whole.
  const Row Rows[] = {
    {"groups find nodes of their size", "{(0,1) (2,3,4)}", "a:3 b:2", 5, SUCCESS,
     "b b a a a", ""},
    {"a blank splits a group", "{(0, 1)}", "a:1 b:1 c:2", 2, SUCCESS, "a b", "c:2"},
    {"a node serves one group", "{(0)(1)}", "a:1 b:1", 2, SUCCESS, "a b", ""},
    {"no node of the size", "{(0,1,2)}", "a:2 b:2", 3, FAILURE, "", "a:2 b:2"},
    {"task past the job's tasks", "{(0,9)}", "a:2", 2, FAILURE, "", "a:2"},
    {"negative task", "{(-1)}", "a:1", 1, FAILURE, "", "a:1"},
    {"word", "{(a)}", "a:1", 1, FAILURE, "", "a:1"},
    {"empty", "{}", "a:1", 1, FAILURE, "", "a:1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = DJob(ktest::JobID(R.Name).c_str(), R.TC);
    KUStrDup(&J->Geometry, R.Geometry);
    knl_t NL;
    ASSERT_EQ(SUCCESS, KNLFromString(R.Nodes, &NL, 1, FALSE));
    // The call is given no map size, so the buffer must be big enough for each row, and filling it
    // with -1 gives Map its end.
    std::vector<int> TM(16, -1);
    EXPECT_EQ(R.Want, KJobDistributeLLTaskGeometry(J, NL, TM.data()));
    if (R.Want == SUCCESS) {
      EXPECT_EQ(R.WantMap, Map(TM.data(), 16));
    }
    EXPECT_EQ(R.WantLeft, List(NL));
    EXPECT_EQ(-1, TM[static_cast<size_t>(R.TC)]) << "nothing written past the job's tasks";
  }
}

TEST_F(KJobDistributeTasksTest, ArbitraryGeometryPolicyPlacesTasksOrHoldsTheJob)
{
  kjob_t *J = DJob("j.1", 4);
  J->DistPolicy = ktdArbGeo;
  Req(J, 0, "a:2 b:2", 4, 2);
  // Tasks 0 and 2 go to the first node and 1 and 3 to the second, so the map alternates.
  KUStrDup(&J->Geometry, "{0,2}{1,3}");
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(J, &RM, true, J->NodeList, nullptr, 0));
  EXPECT_EQ("a b a b", Map(J->TaskMap));
  EXPECT_EQ("a:2 b:2", List(J->NodeList));

  kjob_t *P = DJob("p.1", 5);
  P->DistPolicy = ktdArbGeo;
  Req(P, 0, "a:3 b:2", 5, 2);
  // Matching by size removes nodes from the list it works on, so this case also checks that the
  // job's own list still has both afterwards.
  KUStrDup(&P->Geometry, "{(0,1) (2,3,4)}");
  ASSERT_EQ(SUCCESS, KJobDistributeTasks(P, &RM, true, P->NodeList, nullptr, 0));
  EXPECT_EQ(Idx("b"), P->TaskMap[0]);
  EXPECT_EQ(Idx("a"), P->TaskMap[4]);
  EXPECT_EQ("a:3 b:2", List(P->NodeList)) << "the job keeps both nodes";

  kjob_t *K = DJob("k.1", 4);
  K->DistPolicy = ktdArbGeo;
  Req(K, 0, "a:2 b:2", 4, 2);
  // Task 1 stands in both groups. A broken geometry fails the call and also puts a batch hold on
  // the job with a policy violation as its reason.
  KUStrDup(&K->Geometry, "{0,1}{1,2}");
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobDistributeTasks(K, &RM, true, K->NodeList, nullptr, 0));
  EXPECT_NE(std::string::npos,
            LogText().find("cannot distribute task geometry in k.1 task 1 assigned to nodes 1 "
                           "and 0"));
  EXPECT_EQ(TRUE, bmisset(&K->Hold, khBatch));
  EXPECT_EQ(khrPolicyViolation, K->HoldReason);

  // A caller's map too small for the job is refused before any task is written.
  kjob_t *S = DJob("s.1", 4);
  S->DistPolicy = ktdArbGeo;
  Req(S, 0, "a:2 b:2", 4, 2);
  KUStrDup(&S->Geometry, "{(0,1) (2,3)}");
  // Three slots cannot take 4 tasks. The geometry itself is valid, so the failure must not lead to
  // a hold.
  int Small[3] = {9, 9, 9};
  EXPECT_EQ(FAILURE, KJobDistributeTasks(S, &RM, false, Out, Small, 3));
  EXPECT_EQ(9, Small[1]);
  EXPECT_EQ(FALSE, bmisset(&S->Hold, khBatch)) << "a short map is no geometry fault";
}
