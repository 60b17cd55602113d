#include "KJobDistributeKNL.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KJobTable.h"
#include "KNL.h"
#include "KReq.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {
// One requirement of a test job: per-task resources, counts and its source list
// "name:tasks,...".
struct KJDReqSpec {
  int Procs, Mem, TC, NC;
  const char *Src;
};

// A topology-aware allocator that is in force (not the no-operation one).
class KJDBusyTopo : public NullTopoNodeAlloc {
 public:
  bool IsNoOp() const override { return false; }
};
} // namespace

class KJobDistributeKNLTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    for (const char *Name : {"A", "B", "C", "D", "X", "Y"})
      Nodes[Name] = Node(Name, 8, 8000);
  }

  // A job with one requirement per spec, its source lists filled into Src.
  kjob_t *MakeJob(const std::vector<KJDReqSpec> &Reqs)
  {
    kjob_t *J = Job("dist.1");
    for (size_t R = 0; R < Reqs.size(); R++) {
      kreq_t *RQ = J->Req[0];
      if (R > 0) {
        EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
      }
      RQ->DRes.Procs = Reqs[R].Procs;
      RQ->DRes.Mem = Reqs[R].Mem;
      RQ->TaskCount = Reqs[R].TC;
      RQ->NodeCount = Reqs[R].NC;
      Fill(&Src[R], Reqs[R].Src);
    }
    return J;
  }


  void HostList(kjob_t *J, KHostListModeEnum Mode, int HLIndex, const char *Hosts)
  {
    bmset(&J->IFlags, kjifHostList);
    J->ReqHLMode = Mode;
    J->HLIndex = HLIndex;
    Fill(&J->ReqHList, Hosts);
  }

  knl_t Src[KMAX_NL_PER_JOB];
  knl_t Dst[KMAX_NL_PER_JOB];
};

TEST_F(KJobDistributeKNLTest, HandsEachNodeToOneRequirement)
{
  struct Row {
    const char *Name;
    std::vector<KJDReqSpec> Reqs;
    bool Multi;
    std::vector<const char *> Want; // destination lists by requirement
  };
  const Row Rows[] = {
      // Single-requirement nodes go first; the shared A then goes to requirement 1, which
      // cannot do without it, although requirement 0 lists it first.
      {"shared node goes to the requirement that depends on it",
       {{1, 0, 4, 0, "A:2,B:2,C:2"}, {1, 0, 2, 0, "A:2"}},
       false,
       {"B:2,C:2", "A:2"}},
      // A and X are both shared; A goes to requirement 1 (requirement 0 is held back by
      // requirement 1's dependency), X to requirement 0 (requirement 2 asks memory only and
      // is already satisfied by Y).
      {"three requirements over two shared nodes",
       {{1, 0, 4, 0, "A:2,X:4"}, {1, 0, 2, 0, "A:2"}, {0, 100, 1, 0, "X:4,Y:1"}},
       false,
       {"X:4", "A:2", "Y:1"}},
      // D stands in all three lists; only requirement 2 still needs it after the nodes each
      // requirement has alone are placed.
      {"node shared by three goes to the one short of tasks",
       {{1, 0, 2, 0, "A:2,D:2"}, {1, 0, 2, 0, "B:2,D:2"}, {1, 0, 4, 0, "C:2,D:2"}},
       false,
       {"A:2", "B:2", "C:2,D:2"}},
      // With no need left anywhere, a node shared by three goes to the lowest index.
      {"surplus shared node goes to the lowest index",
       {{1, 0, 2, 0, "A:2,D:2"}, {1, 0, 2, 0, "B:2,D:2"}, {1, 0, 2, 0, "C:2,D:2"}},
       false,
       {"A:2,D:2", "B:2", "C:2"}},
      // B is contested by requirements of different kinds; requirement 1 still needs 2 of
      // its 1 task of availability left, requirement 0 nothing: B goes to requirement 1.
      {"contested node goes to the hungrier requirement",
       {{1, 0, 2, 0, "A:2,B:2"}, {0, 100, 4, 0, "B:2,C:2"}},
       false,
       {"A:2", "C:2,B:2"}},
      // With multi-requirement node use a node may serve both requirements; each hand-out
      // gives at most the requirement's need.
      {"multi-requirement use shares a node",
       {{1, 0, 2, 0, "A:4"}, {1, 0, 2, 0, "A:4"}},
       true,
       {"A:2", "A:2"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.AllowMultiReqNodeUse = R.Multi ? TRUE : FALSE;
    kjob_t *J = MakeJob(R.Reqs);
    const std::vector<std::string> Before = [&] {
      std::vector<std::string> V;
      for (size_t I = 0; I < R.Reqs.size(); I++)
        V.push_back(Text(&Src[I]));
      return V;
    }();
    ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
    for (size_t I = 0; I < R.Want.size(); I++) {
      EXPECT_EQ(R.Want[I], Text(&Dst[I])) << "requirement " << I;
      EXPECT_EQ(Before[I], Text(&Src[I])) << "source list " << I << " changed";
    }
    KJobTablesReset();
    KNLMultiClear(Src);
    KNLMultiClear(Dst);
  }
}

TEST_F(KJobDistributeKNLTest, DestinationMayBeTheSourceArray)
{
  kjob_t *J = MakeJob({{1, 0, 4, 0, "A:2,B:2,C:2"}, {1, 0, 2, 0, "A:2"}});
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Src));
  EXPECT_EQ("B:2,C:2", Text(&Src[0]));
  EXPECT_EQ("A:2", Text(&Src[1]));
}

TEST_F(KJobDistributeKNLTest, WithoutMultiUseASharedNodeServesOneRequirement)
{
  CaptureLog();
  kjob_t *J = MakeJob({{1, 0, 2, 0, "A:4"}, {1, 0, 2, 0, "A:4"}});
  KSched.AllowMultiReqNodeUse = FALSE;
  EXPECT_EQ(FAILURE, KJobDistributeKNL(J, Src, Dst));
  const std::string Log = LogText();
  // Both depend on A, so neither may take it: requirement 0 is reported, and requirement 1
  // is not examined.
  EXPECT_NE(std::string::npos,
            Log.find("Cannot locate nodes for job 'dist.1' req[0] (2 additional needed)."))
      << Log;
  EXPECT_EQ(std::string::npos, Log.find("req[1]")) << Log;
}

TEST_F(KJobDistributeKNLTest, ResourceKindsDecideCompetitionAndTiesKeepTheLowerIndex)
{
  struct Row {
    const char *Name;
    int Mem1;       // memory per task of requirement 1 (processors 0 when set)
    const char *Missing; // the event's requirement and missing count
  };
  const Row Rows[] = {
      // Both want processors and both depend on A: neither may take it.
      {"same kind blocks both", 0, "req[0] (2 additional needed)"},
      // Different kinds: no dependency test; equal hunger, so requirement 0 wins and 1 starves.
      {"different kinds, tie to lower index", 100, "req[1] (2 additional needed)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    CaptureLog();
    kjob_t *J = MakeJob({{1, 0, 2, 0, "A:2"}, {(R.Mem1 > 0) ? 0 : 1, R.Mem1, 2, 0, "A:2"}});
    EXPECT_EQ(FAILURE, KJobDistributeKNL(J, Src, Dst));
    const std::string Log = LogText();
    EXPECT_NE(std::string::npos,
              Log.find(std::string("Cannot locate nodes for job 'dist.1' ") + R.Missing))
        << Log;
    if (R.Mem1 > 0) {
      EXPECT_EQ("A:2", Text(&Dst[0]));
    }
    KJobTablesReset();
    KNLMultiClear(Src);
    KNLMultiClear(Dst);
  }
}

TEST_F(KJobDistributeKNLTest, RequirementWithoutNodeFailsEvenWithNoNeed)
{
  // Requirement 1 needs nothing and every node goes to requirement 0.
  kjob_t *J = MakeJob({{1, 0, 4, 0, "A:2,B:2"}, {1, 0, 0, 0, ""}});
  EXPECT_EQ(FAILURE, KJobDistributeKNL(J, Src, Dst));
  EXPECT_EQ("A:2,B:2", Text(&Dst[0]));
}

TEST_F(KJobDistributeKNLTest, NodeCountIsANeedOfItsOwn)
{
  // The need is the larger of tasks and nodes: two, and A gives one.
  CaptureLog();
  kjob_t *J = MakeJob({{1, 0, 1, 2, "A:1"}, {1, 0, 1, 0, "B:1"}});
  EXPECT_EQ(FAILURE, KJobDistributeKNL(J, Src, Dst));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos,
            Log.find("Cannot locate nodes for job 'dist.1' req[0] (1 additional needed)."))
      << Log;
}

TEST_F(KJobDistributeKNLTest, TasksPerNodeBoundsWhatANodeGives)
{
  kjob_t *J = MakeJob({{1, 0, 4, 0, "A:4,B:4"}, {1, 0, 2, 0, "C:2"}});
  J->Req[0]->TasksPerNode = 2;
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
  EXPECT_EQ("A:2,B:2", Text(&Dst[0]));
  EXPECT_EQ("C:2", Text(&Dst[1]));
}

TEST_F(KJobDistributeKNLTest, PlainCopyWhereNoDistributionIsNeeded)
{
  EXPECT_EQ(FAILURE, KJobDistributeKNL(nullptr, Src, Dst));

  // Single requirement: copied, even an empty list.
  kjob_t *J = MakeJob({{1, 0, 8, 0, "A:2,B:2"}});
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
  EXPECT_EQ("A:2,B:2", Text(&Dst[0]));
  KJobTablesReset();
  KNLMultiClear(Src);
  KNLMultiClear(Dst);

  // No destination: nothing to fill, even when the lists could not be distributed.
  J = MakeJob({{1, 0, 8, 0, ""}, {1, 0, 8, 0, ""}});
  EXPECT_EQ(SUCCESS, KJobDistributeKNL(J, Src, nullptr));
  KJobTablesReset();

  // A topology-aware allocator in force: lists copied unchanged, overlaps and all.
  J = MakeJob({{1, 0, 4, 0, "A:2,B:2,C:2"}, {1, 0, 2, 0, "A:2"}});
  std::unique_ptr<TopoAwareNodeAlloc> Saved(KPar[0].TANodeAlloc);
  KPar[0].TANodeAlloc = new KJDBusyTopo;
  const int RC = KJobDistributeKNL(J, Src, Dst);
  delete KPar[0].TANodeAlloc;
  KPar[0].TANodeAlloc = Saved.release();
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ("A:2,B:2,C:2", Text(&Dst[0]));
  EXPECT_EQ("A:2", Text(&Dst[1]));
}

// A start hands its selection over destination lists that still hold an earlier, longer
// selection: the copy shows only the new entries, keeps the array it reuses, and an empty
// source leaves the destination empty.
TEST_F(KJobDistributeKNLTest, PlainCopyOverAnEarlierLongerList)
{
  Fill(&Dst[0], "A:1,B:1,C:1,D:1,X:1,Y:1");
  Fill(&Dst[1], "X:3");
  const knalloc_old_t *Kept = Dst[0].Array;
  kjob_t *J = MakeJob({{1, 0, 4, 0, "Y:2,D:2"}});
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
  EXPECT_EQ("Y:2,D:2", Text(&Dst[0]));
  EXPECT_EQ(2, KNLCount(&Dst[0]));
  EXPECT_EQ(4, KNLSumTC(&Dst[0]));
  EXPECT_EQ(Kept, Dst[0].Array);
  EXPECT_EQ(0, KNLCount(&Dst[1])); // the source's other lists are empty
  EXPECT_EQ("Y:2,D:2", Text(&Src[0])); // the source is not changed

  KNLClear(&Src[0]);
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
  EXPECT_EQ(0, KNLCount(&Dst[0]));

  // A destination too small for the source grows to hold it.
  knl_t Small[KMAX_NL_PER_JOB];
  Fill(&Small[0], "A:1");
  Fill(&Src[0], "A:2,B:2,C:2,D:2,X:2,Y:2");
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Small));
  EXPECT_EQ("A:2,B:2,C:2,D:2,X:2,Y:2", Text(&Small[0]));
}

// The selection's own lists are scratch, so where the distribution only copies they hand
// their arrays over: each destination ends with what the copy gives it (entries, count,
// tasks, terminator), and each source list ends empty. A source list whose last slot holds a
// node has no terminator: it is copied, with the terminator the copy adds. A distribution
// that really distributes reads its sources as the copying form does.
TEST_F(KJobDistributeKNLTest, TakingFormEndsWithTheCopysLists)
{
  struct Row {
    const char *Name;
    std::vector<KJDReqSpec> Reqs;
    const char *EarlierDst; // what Dst[0] held before ("" = never used)
    bool Full;              // the source list fills its array to the last slot
    bool Topo;              // a topology-aware allocator is in force
    bool Moves;             // the source's array ends in Dst[0]
  };
  const Row Rows[] = {
      {"single requirement", {{1, 0, 4, 0, "Y:2,D:2"}}, "", false, false, true},
      {"over a longer list", {{1, 0, 4, 0, "Y:2,D:2"}}, "A:1,B:1,C:1,D:1,X:1,Y:1", false, false,
       true},
      {"empty source", {{1, 0, 4, 0, ""}}, "A:1,B:1", false, false, false},
      {"source without terminator", {{1, 0, 4, 0, "A:2,B:2,C:2"}}, "X:1", true, false, false},
      {"topology allocator", {{1, 0, 4, 0, "A:2,B:2,C:2"}, {1, 0, 2, 0, "A:2"}}, "", false, true,
       true},
      {"distributed", {{1, 0, 2, 0, "A:2,B:2"}, {1, 0, 2, 0, "B:2,C:2"}}, "", false, false,
       false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::unique_ptr<TopoAwareNodeAlloc> Saved;
    if (R.Topo) {
      Saved.reset(KPar[0].TANodeAlloc);
      KPar[0].TANodeAlloc = new KJDBusyTopo;
    }
    knl_t Copied[KMAX_NL_PER_JOB], Taken[KMAX_NL_PER_JOB];
    kjob_t *J = MakeJob(R.Reqs);
    if (R.Full) {
      // Exactly as many slots as entries: no room for a terminator.
      const int N = KNLCount(&Src[0]);
      knl_t Tight;
      Tight.Array = static_cast<knalloc_old_t *>(std::calloc(N, sizeof(knalloc_old_t)));
      Tight.Size = N;
      std::copy(Src[0].Array, Src[0].Array + N, Tight.Array);
      std::swap(Src[0].Array, Tight.Array);
      std::swap(Src[0].Size, Tight.Size);
    }
    Fill(&Copied[0], R.EarlierDst);
    Fill(&Taken[0], R.EarlierDst);
    std::vector<std::string> SrcBefore;
    for (int L = 0; L < KMAX_NL_PER_JOB; L++)
      SrcBefore.push_back(Text(&Src[L]));
    const knalloc_old_t *SrcArray = Src[0].Array;
    const int CopyRC = KJobDistributeKNL(J, Src, Copied);
    const int TakeRC = KJobDistributeKNLTake(J, Src, Taken);
    if (R.Topo) {
      delete KPar[0].TANodeAlloc;
      KPar[0].TANodeAlloc = Saved.release();
    }
    EXPECT_EQ(CopyRC, TakeRC);
    for (int L = 0; L < KMAX_NL_PER_JOB; L++) {
      SCOPED_TRACE(L);
      EXPECT_EQ(Text(&Copied[L]), Text(&Taken[L]));
      EXPECT_EQ(KNLCount(&Copied[L]), KNLCount(&Taken[L]));
      EXPECT_EQ(KNLSumTC(&Copied[L]), KNLSumTC(&Taken[L]));
      const int C = KNLCount(&Taken[L]);
      if (C > 0) {
        ASSERT_LT(C, Taken[L].Size) << "the list keeps its terminator";
        EXPECT_EQ(nullptr, Taken[L].Array[C].N);
      }
      const bool Distributed = J->Req[1] != nullptr && !R.Topo;
      if (Distributed)
        EXPECT_EQ(SrcBefore[L], Text(&Src[L])) << "a distribution only reads its sources";
      else
        EXPECT_EQ(0, KNLCount(&Src[L])) << "every source list ends empty";
    }
    EXPECT_EQ(R.Moves, Taken[0].Array == SrcArray);
    KJobTablesReset();
    KNLMultiClear(Src);
  }
}

TEST_F(KJobDistributeKNLTest, HostListIsPlacedFirst)
{
  // Without the host list B would go to requirement 0, which lists it; the host list puts it
  // on requirement 1 before the main pass runs.
  kjob_t *J = MakeJob({{1, 0, 2, 0, "A:2,B:2"}, {1, 0, 2, 0, "B:2,C:2"}});
  HostList(J, khlmNONE, 1, "B:2,C:2");
  ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
  EXPECT_EQ("A:2", Text(&Dst[0]));
  EXPECT_EQ("B:2", Text(&Dst[1]));

  // "superset" and "subset" host lists are not placed here: B is contested as usual and,
  // with both requirements satisfied, goes to the lower index.
  for (KHostListModeEnum Mode : {khlmSuperset, khlmSubset}) {
    SCOPED_TRACE(static_cast<int>(Mode));
    J->ReqHLMode = Mode;
    ASSERT_EQ(SUCCESS, KJobDistributeKNL(J, Src, Dst));
    EXPECT_EQ("A:2,B:2", Text(&Dst[0]));
    EXPECT_EQ("C:2", Text(&Dst[1]));
  }
}

TEST_F(KJobDistributeKNLTest, HostListThatCannotBeHonouredFails)
{
  struct Row {
    const char *Name;
    int HLIndex;
    const char *Hosts;
    const char *Trace;
  };
  const Row Rows[] = {
      {"empty host list", 1, "", "job dist.1 requests hostlist but has no hostlist"},
      {"index past the requirements", 2, "B:2,C:2",
       "job dist.1 requests hostlist but has no hostlist"},
      {"negative index", -1, "B:2,C:2", "job dist.1 requests hostlist but has no hostlist"},
      {"feasible node missing from the host list", 1, "C:2",
       "cannot locate hostlist node for job dist.1"},
      {"host asks more tasks than offered", 1, "B:3,C:2",
       "inadequate tasks for hostlist node 'B' for job dist.1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    CaptureLog();
    kjob_t *J = MakeJob({{1, 0, 2, 0, "A:2,B:2"}, {1, 0, 2, 0, "B:2,C:2"}});
    HostList(J, khlmExactSet, R.HLIndex, R.Hosts);
    EXPECT_EQ(FAILURE, KJobDistributeKNL(J, Src, Dst));
    const std::string Log = LogText();
    EXPECT_NE(std::string::npos, Log.find(R.Trace)) << Log;
    KJobTablesReset();
    KNLMultiClear(Src);
  }
}
