#include "../../../src/kuvo/rsv/KBFShape.h"

#include <functional>
#include <string>
#include <vector>

#include "KBFFirstFit.h"
#include "KBFTestModel.h"
#include "KJobGetNL.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KReqFNL.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// A node list as "name:count" entries, for comparisons with readable failures.
std::string KBFShapeText(const knl_t &NL)
{
  std::string S;
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &TC) == SUCCESS; I++)
    S += std::string(N->Name) + ":" + std::to_string(TC) + " ";
  return S;
}

class KBFShapeTest : public KBFTest {
 protected:
  void SetUp() override
  {
    KBFTest::SetUp();
    knode_t *N1 = BFNode("n1", 4);
    KNodeFeatureGetIndex("fast", kAdd, &N1->FeatureBM);
    N1->CRes.Mem = 8192;
    BFNode("n2", 8)->CRes.Mem = 16384;
    BFNode("n3", 2)->CRes.Mem = 4096;
    Window();
  }

  // The search without sharing, for J.
  std::string Direct(kjob_t *J, int *RC)
  {
    knl_t L;
    *RC = KJobGetFNL(J, &KPar[1], &NL, &L, nullptr, nullptr, KMAX_TIME, nullptr, nullptr);
    return KBFShapeText(L);
  }

  // The list through the memo, for J.
  std::string Shared(KBFShapeMemo &M, kjob_t *J, int *RC)
  {
    knl_t L;
    *RC = M.GetFNL(J, &L);
    return KBFShapeText(L);
  }
};

struct KBFShapeCase {
  const char *Name;
  std::function<void(kjob_t *)> Change; // turns the second job into the variant
  bool Shared;                          // the variant takes the first job's list
};

} // namespace

// A variant of a job gets exactly the list and verdict the full search gives it; it takes
// the first job's list only when it differs in task count, node count or wall-clock limit.
TEST_F(KBFShapeTest, EveryVariantGetsWhatTheFullSearchGives)
{
  const std::vector<KBFShapeCase> Cases = {
      {"same shape", [](kjob_t *) {}, true},
      {"more tasks than the window holds", [](kjob_t *J) { J->Req[0]->TaskCount = 15; }, true},
      {"exactly the window's tasks", [](kjob_t *J) { J->Req[0]->TaskCount = 14; }, true},
      {"more nodes than are feasible", [](kjob_t *J) { J->Req[0]->NodeCount = 4; }, true},
      {"longer wall-clock limit", [](kjob_t *J) { J->SpecWCLimit[0] = 86400; }, true},
      {"best effort beyond the window",
       [](kjob_t *J) {
         bmset(&J->Flags, kjfBestEffort);
         J->Req[0]->TaskCount = 40;
       },
       false},
      {"a feature only n1 has",
       [](kjob_t *J) { KNodeFeatureGetIndex("fast", kAdd, &J->Req[0]->ReqFBM); }, false},
      {"an excluded feature",
       [](kjob_t *J) { KNodeFeatureGetIndex("fast", kAdd, &J->Req[0]->ExclFBM); }, false},
      {"four processors per task", [](kjob_t *J) { J->Req[0]->DRes.Procs = 4; }, false},
      {"memory per task", [](kjob_t *J) { J->Req[0]->DRes.Mem = 6000; }, false},
      {"three tasks per node", [](kjob_t *J) { J->Req[0]->TasksPerNode = 3; }, false},
      {"single-task node access",
       [](kjob_t *J) { J->Req[0]->NAccessPolicy = knacSingleTask; }, false},
      {"another user", [](kjob_t *J) { J->Credential.U = nullptr; }, false},
      {"an excluded host (listed without a count)",
       [](kjob_t *J) {
         KNLSetNodeAtIndex(&J->ExcHList, 0, KNodeTableGet(1));
         KNLTerminateAtIndex(&J->ExcHList, 1);
       },
       false},
  };
  for (const KBFShapeCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    kjob_t *A = Idle(ktest::JobID((std::string("a.") + C.Name).c_str()).c_str(), 2);
    kjob_t *B = Idle(ktest::JobID((std::string("b.") + C.Name).c_str()).c_str(), 2);
    C.Change(B);
    KBFShapeMemo M;
    M.Begin(&NL, &KPar[1], nullptr);
    ASSERT_TRUE(M.Sharing());
    int RCA = 0, RCB = 0, Want = 0;
    EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, A, &RCA));
    EXPECT_EQ(SUCCESS, RCA);
    EXPECT_EQ(2, A->Req[0]->TaskCount) << "the counts are restored after the build";
    EXPECT_EQ(0, A->Req[0]->NodeCount);
    const std::string Expected = Direct(B, &Want);
    EXPECT_EQ(Expected, Shared(M, B, &RCB));
    EXPECT_EQ(Want, RCB);
    EXPECT_EQ(C.Shared ? 1 : 0, M.Reused);
  }
}

// A shape none of whose tasks fits anywhere fails for every job of that shape, whatever its
// count; the list is built once.
TEST_F(KBFShapeTest, AnInfeasibleShapeFailsEveryJobOfIt)
{
  kjob_t *A = Idle("a", 1);
  kjob_t *B = Idle("b", 3);
  for (kjob_t *J : {A, B})
    J->Req[0]->DRes.Procs = 16;
  KBFShapeMemo M;
  M.Begin(&NL, &KPar[1], nullptr);
  int RC = SUCCESS;
  EXPECT_EQ("", Shared(M, A, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ("", Shared(M, B, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(1, M.Built);
  EXPECT_EQ(1, M.Reused);
}

// Calls whose tests read what differs between jobs of one shape share nothing; the results
// stay those of the full search (here a node limit on wall-clock time that the longer job
// exceeds).
TEST_F(KBFShapeTest, TestsThatReadPerJobFieldsTurnSharingOff)
{
  struct Guard {
    const char *Name;
    std::function<void()> Set;
    kbitmap_t Mode;
  };
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  const std::vector<Guard> Guards = {
      {"node wall-clock limit", [] { KNodeTableGet(0)->AP.HLimit[kptMaxWC] = 3600; }, {}},
      {"node access list", [] { KNodeTableGet(0)->Cred.ACL = reinterpret_cast<kacl_t *>(1); },
       {}},
      {"suspended-job priority", [] { KSched.CheckSuspendedJobPriority = TRUE; }, {}},
      {"shared-memory partition", [] { bmset(&KPar[1].Flags, kpfSharedMem); }, {}},
      {"first-fit mode", [] {}, FirstFit},
  };
  for (const Guard &G : Guards) {
    SCOPED_TRACE(G.Name);
    G.Set();
    KBFShapeMemo M;
    M.Begin(&NL, &KPar[1], &G.Mode);
    EXPECT_FALSE(M.Sharing());
    KNodeTableGet(0)->Cred.ACL = nullptr; // the marker above is no real list
    KSched.CheckSuspendedJobPriority = FALSE;
    bmunset(&KPar[1].Flags, kpfSharedMem);
  }
  // With the wall-clock limit in place, jobs of one shape get their own answers.
  KNodeTableGet(0)->AP.HLimit[kptMaxWC] = 3600;
  kjob_t *Short = Idle("short", 2, 1800);
  kjob_t *Long = Idle("long", 2, 7200);
  KBFShapeMemo M;
  M.Begin(&NL, &KPar[1], nullptr);
  int RC = 0, Want = 0;
  EXPECT_EQ(Direct(Short, &Want), Shared(M, Short, &RC));
  EXPECT_EQ("n2:8 n3:2 ", Shared(M, Long, &RC));
  EXPECT_EQ(SUCCESS, RC);
  KNodeTableGet(0)->AP.HLimit[kptMaxWC] = 0;
}

// After Clear the next job of a known shape searches again and sees a changed node.
TEST_F(KBFShapeTest, ClearMakesTheNextJobSearchAgain)
{
  kjob_t *A = Idle("a", 2);
  kjob_t *B = Idle("b", 2);
  KBFShapeMemo M;
  M.Begin(&NL, &KPar[1], nullptr);
  int RC = 0;
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, A, &RC));
  KNodeTableGet(2)->CRes.Procs = 6;
  M.Clear();
  EXPECT_EQ("n1:4 n2:8 n3:6 ", Shared(M, B, &RC));
  EXPECT_EQ(2, M.Built);
  EXPECT_EQ(0, M.Reused);
}

// In first fit, a job of a shape whose list is known uses it; a selection that succeeds makes
// the next job search again, so the second small job sees what the first start left.
TEST_F(KBFShapeTest, FirstFitSharesListsBetweenStarts)
{
  CaptureLog(4);
  Idle("wide", 2)->Req[0]->NodeCount = 4; // more nodes than the window has
  Idle("small", 2);
  Idle("small2", 2);
  KPar[1].IdleNodes = 3;
  KPar[1].ARes.Procs = 14;
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_EQ((std::vector<std::string>{"small", "small2"}), KBFRec.Starts);
  EXPECT_TRUE(Logged("2 feasible lists built, 1 shared by jobs of the same shape"))
      << LogText();
}

// In first-fit mode a shape's list is shared too: each job keeps the nodes that pass its own
// now-check, exactly as the first-fit search gives them.
TEST_F(KBFShapeTest, FirstFitKeepsEachJobsNowCheckOnTheSharedList)
{
  // A whole-node reservation of n2 from half an hour on: it blocks a job of an hour there,
  // not one of twenty minutes.
  Rsv("maint", krtUser, KTEST_NOW + 1800, KTEST_NOW + 7200, -1);
  knode_t *N2 = KNodeTableGet(1);
  ASSERT_STREQ("n2", N2->Name);
  for (auto [Time, Type] :
       {std::pair{KTEST_NOW + 1800, kreStart}, std::pair{KTEST_NOW + 7200, kreEnd}}) {
    kre_t *E = new kre_t();
    E->Time = Time;
    E->Type = static_cast<short>(Type);
    E->TC = 1;
    KUStrCpy(E->RsvName, "maint", sizeof(E->RsvName));
    N2->RE.emplace(Time, E);
  }
  kjob_t *Long = Idle("long", 2, 3600);
  kjob_t *Short = Idle("short", 2, 1200);
  kjob_t *Wide = Idle("wide", 10, 3600); // more tasks than the long job's nodes hold
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  auto DirectFF = [&](kjob_t *J, int *RC) {
    knl_t L;
    *RC = KJobGetFNL(J, &KPar[1], &NL, &L, nullptr, nullptr, KMAX_TIME, &FirstFit, nullptr);
    return KBFShapeText(L);
  };
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  ASSERT_TRUE(M.Sharing());
  int RC = 0, Want = 0;
  EXPECT_EQ("n1:4 n3:2 ", Shared(M, Long, &RC));
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ(DirectFF(Long, &Want), Shared(M, Long, &RC));
  EXPECT_EQ(Want, RC);
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, Short, &RC));
  EXPECT_EQ(DirectFF(Short, &Want), Shared(M, Short, &RC));
  EXPECT_EQ(Want, RC);
  EXPECT_EQ("", Shared(M, Wide, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(DirectFF(Wide, &Want), Shared(M, Wide, &RC));
  EXPECT_EQ(Want, RC);
  EXPECT_EQ(1, M.Built);

  // A whole-node reservation of n3 made after the list was shared, from ten minutes on: the
  // short job loses n3 too, as the full search says.
  Rsv("late", krtUser, KTEST_NOW + 600, KTEST_NOW + 3600, -1);
  knode_t *N3 = KNodeTableGet(2);
  ASSERT_STREQ("n3", N3->Name);
  for (auto [Time, Type] :
       {std::pair{KTEST_NOW + 600, kreStart}, std::pair{KTEST_NOW + 3600, kreEnd}}) {
    kre_t *E = new kre_t();
    E->Time = Time;
    E->Type = static_cast<short>(Type);
    E->TC = 1;
    KUStrCpy(E->RsvName, "late", sizeof(E->RsvName));
    N3->RE.emplace(Time, E);
  }
  EXPECT_EQ("n1:4 n2:8 ", Shared(M, Short, &RC));
  EXPECT_EQ(DirectFF(Short, &Want), Shared(M, Short, &RC));
  EXPECT_EQ(Want, RC);
}
