#include "../../../../src/kuvo/sched/cycle/KBFShape.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KBFFirstFit.h"
#include "KBFTestModel.h"
#include "KJobGetNL.h"
#include "KJobSelectKNL.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KReqFNL.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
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

  // The search without sharing, for J, in the given resource mode (none: the default).
  std::string Direct(kjob_t *J, int *RC, kbitmap_t *Mode = nullptr)
  {
    knl_t L;
    *RC = KJobGetFNL(J, &KPar[1], &NL, &L, nullptr, nullptr, KMAX_TIME, Mode, nullptr);
    return KBFShapeText(L);
  }

  // Gives J two tasks on N, in its first requirement's node list and its own, as an
  // allocation does.
  static void Give(kjob_t *J, knode_t *N)
  {
    for (knl_t *L : {&J->Req[0]->NodeList, &J->NodeList}) {
      KNLSetNodeAtIndex(L, 0, N);
      KNLSetTCAtIndex(L, 0, 2);
      KNLTerminateAtIndex(L, 1);
    }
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

// A start attempt put between Hold and Settle that changed nothing the lists read leaves
// them serving: the next job of the shape takes the list built before the attempt, and the
// idle-task sums made before it stay.
TEST_F(KBFShapeTest, ARefusedStartThatChangedNothingKeepsTheLists)
{
  kjob_t *A = Idle("a", 2);
  kjob_t *B = Idle("b", 2);
  kjob_t *Wide = Idle("wide", 20); // more tasks than the window's nodes hold
  KBFShapeMemo M;
  M.Begin(&NL, &KPar[1], nullptr);
  int RC = 0;
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, A, &RC));
  EXPECT_TRUE(M.IdleTasksShort(Wide));
  M.Hold();
  Give(A, KNodeTableGet(0));
  M.NoteStart(A);
  KSched.JobStartPerIterationCounter++; // a refused start is counted
  M.Settle();
  EXPECT_EQ(1, M.Kept);
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, B, &RC));
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ(1, M.Built);
  EXPECT_EQ(1, M.Reused);
  EXPECT_TRUE(M.IdleTasksShort(Wide));
}

// A start attempt that changed a node it was given, or moved a count the lists depend on,
// or was never noted, makes the next job of the shape search again and see the change.
TEST_F(KBFShapeTest, ARefusedStartThatChangedANodeDropsTheLists)
{
  struct Row {
    const char *Name;
    std::function<void(KBFShapeTest *)> Change; // done by the attempt
    bool Noted;                                 // NoteStart was called
    const char *Want;                           // the next job's list
  };
  const Row Rows[] = {
      {"processors of a node it was given",
       [](KBFShapeTest *) { KNodeTableGet(0)->CRes.Procs = 6; }, true, "n1:6 n2:8 n3:2 "},
      {"state of a node it was given",
       [](KBFShapeTest *) { KNodeTableGet(0)->State = knsNone; }, true, "n2:8 n3:2 "},
      {"features of a node it was given",
       [](KBFShapeTest *) { bmclear(&KNodeTableGet(0)->FeatureBM); }, true, "n1:4 n2:8 n3:2 "},
      {"a preemption", [](KBFShapeTest *) { KStat.TotalPreemptJobs++; }, true,
       "n1:4 n2:8 n3:2 "},
      {"a reservation made",
       [](KBFShapeTest *T) { T->Rsv("made", krtUser, KTEST_NOW + 600, KTEST_NOW + 900, -1); },
       true, "n1:4 n2:8 n3:2 "},
      {"no start noted", [](KBFShapeTest *) {}, false, "n1:4 n2:8 n3:2 "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *A = Idle("a", 2);
    kjob_t *B = Idle("b", 2);
    KBFShapeMemo M;
    M.Begin(&NL, &KPar[1], nullptr);
    int RC = 0;
    EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, A, &RC));
    M.Hold();
    Give(A, KNodeTableGet(0));
    if (R.Noted)
      M.NoteStart(A);
    R.Change(this);
    M.Settle();
    EXPECT_EQ(0, M.Kept);
    int Want = 0;
    EXPECT_EQ(R.Want, Direct(B, &Want));
    EXPECT_EQ(R.Want, Shared(M, B, &RC));
    EXPECT_EQ(Want, RC);
    EXPECT_EQ(2, M.Built);
  }
}

// In first fit, a refused start that left its nodes as they were keeps the shape's list for
// the next job of the shape; one whose refusal took a feature from the node it was given
// makes the next job search again, so that job, which needs the feature, is not started.
TEST_F(KBFShapeTest, FirstFitKeepsListsOnlyOverARefusalThatChangedNothing)
{
  for (const bool Change : {false, true}) {
    SCOPED_TRACE(Change ? "the refusal takes the feature" : "the refusal changes nothing");
    TearDown();
    SetUp();
    CaptureLog(4);
    for (const char *Name : {"a", "b"})
      KNodeFeatureGetIndex("fast", kAdd, &Idle(Name, 2)->Req[0]->ReqFBM);
    KPar[1].IdleNodes = 3;
    KPar[1].ARes.Procs = 14;
    KBFRec.Refuse = {"a", "b"};
    if (Change)
      KBFRec.OnRefuse = [](kjob_t *) { bmclear(&KNodeTableGet(0)->FeatureBM); };
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
    if (Change) {
      EXPECT_EQ((std::vector<std::string>{"a"}), KBFRec.Starts);
      EXPECT_TRUE(Logged("2 feasible lists built, 0 shared by jobs of the same shape"))
          << LogText();
    } else {
      EXPECT_EQ((std::vector<std::string>{"a", "b"}), KBFRec.Starts);
      EXPECT_TRUE(Logged("1 feasible lists built, 1 shared by jobs of the same shape"))
          << LogText();
    }
  }
}

// In first fit, a refusal that filled the node the job was given (its processors now all
// dedicated) drops the selection's idle memos too: the next job of the same shape and counts
// is placed elsewhere, as a search from scratch places it.
TEST_F(KBFShapeTest, FirstFitPlacesTheNextJobAwayFromANodeTheRefusalFilled)
{
  Idle("a", 2);
  kjob_t *B = Idle("b", 2);
  KPar[1].IdleNodes = 3;
  KPar[1].ARes.Procs = 14;
  KBFRec.Refuse = {"a"};
  std::string Given;
  KBFRec.OnRefuse = [&Given](kjob_t *J) {
    knode_t *N = KNLReturnNodeAtIndex(&J->Req[0]->NodeList, 0);
    ASSERT_NE(nullptr, N);
    Given = N->Name;
    N->DRes.Procs = N->CRes.Procs;
    N->ARes.Procs = 0;
    N->State = N->EState = knsBusy;
  };
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), KBFRec.Starts);
  ASSERT_FALSE(Given.empty());
  EXPECT_EQ(std::string::npos, KBFShapeText(B->NodeList).find(Given + ":"))
      << KBFShapeText(B->NodeList);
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
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  ASSERT_TRUE(M.Sharing());
  int RC = 0, Want = 0;
  EXPECT_EQ("n1:4 n3:2 ", Shared(M, Long, &RC));
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ(Direct(Long, &Want, &FirstFit), Shared(M, Long, &RC));
  EXPECT_EQ(Want, RC);
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, Short, &RC));
  EXPECT_EQ(Direct(Short, &Want, &FirstFit), Shared(M, Short, &RC));
  EXPECT_EQ(Want, RC);
  EXPECT_EQ("", Shared(M, Wide, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(Direct(Wide, &Want, &FirstFit), Shared(M, Wide, &RC));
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
  EXPECT_EQ(Direct(Short, &Want, &FirstFit), Shared(M, Short, &RC));
  EXPECT_EQ(Want, RC);
}

// The lists built again after a start attempt see the reservations made since, on nodes that
// were marked before, as the full first-fit search does.
TEST_F(KBFShapeTest, FirstFitMarksAgainAfterAStartAttemptWithNewReservations)
{
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  knode_t *N2 = KNodeTableGet(1);
  knode_t *N3 = KNodeTableGet(2);
  // n2 is reserved from two hours on: an hour's job still fits there.
  KREInsert(N2, KTEST_NOW + 7200, KTEST_NOW + 9000,
            Rsv("early", krtUser, KTEST_NOW + 7200, KTEST_NOW + 9000, -1), &N2->CRes, 1);
  kjob_t *J = Idle("hour", 2, 3600);
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  int RC = 0, Want = 0;
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, J, &RC));
  EXPECT_EQ(Direct(J, &Want, &FirstFit), Shared(M, J, &RC));
  // A start attempt; then n2's and n3's nodes get reservations from ten minutes on (n2's a
  // second one, n3's its first).
  M.Clear();
  for (knode_t *N : {N2, N3}) {
    const std::string Name = std::string("soon.") + N->Name;
    KREInsert(N, KTEST_NOW + 600, KTEST_NOW + 3000,
              Rsv(Name.c_str(), krtUser, KTEST_NOW + 600, KTEST_NOW + 3000, -1), &N->CRes, 1);
  }
  EXPECT_EQ(Direct(J, &Want, &FirstFit), Shared(M, J, &RC));
  EXPECT_EQ("n1:4 ", Shared(M, J, &RC));
  EXPECT_EQ(SUCCESS, RC);
}

// A reservation moved to another time keeps its node's event count and the reservation
// table's size; the lists built after the next start attempt see where it lies now, as the
// full first-fit search does (both ways: moved nearer, then back).
TEST_F(KBFShapeTest, FirstFitSeesAReservationMovedAfterAStartAttempt)
{
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  knode_t *N2 = KNodeTableGet(1);
  krsv_t *R = Rsv("moving", krtUser, KTEST_NOW + 7200, KTEST_NOW + 9000, -1);
  ASSERT_NE(nullptr, R);
  KREInsert(N2, KTEST_NOW + 7200, KTEST_NOW + 9000, R, &N2->CRes, 1);
  const auto Move = [&](long Start, long End) {
    ASSERT_EQ(SUCCESS, KRERelease(N2, R));
    R->StartTime = static_cast<unsigned long>(Start);
    R->EndTime = static_cast<unsigned long>(End);
    KREInsert(N2, Start, End, R, &N2->CRes, 1);
  };
  kjob_t *J = Idle("hour", 2, 3600);
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  const struct {
    long Start, End;
    const char *Want;
  } Steps[] = {{KTEST_NOW + 600, KTEST_NOW + 3000, "n1:4 n3:2 "},
               {KTEST_NOW + 7200, KTEST_NOW + 9000, "n1:4 n2:8 n3:2 "}};
  int RC = 0, Want = 0;
  EXPECT_EQ("n1:4 n2:8 n3:2 ", Shared(M, J, &RC));
  for (const auto &S : Steps) {
    SCOPED_TRACE(S.Want);
    const size_t Events = N2->RE.size(), Table = KRsvHT.size();
    M.Clear(); // a start attempt; then the reservation moves
    Move(S.Start, S.End);
    ASSERT_EQ(Events, N2->RE.size());
    ASSERT_EQ(Table, KRsvHT.size());
    EXPECT_EQ(Direct(J, &Want, &FirstFit), Shared(M, J, &RC));
    EXPECT_EQ(Want, RC);
    EXPECT_EQ(S.Want, Shared(M, J, &RC));
  }
}

// A reservation moved from one node to another between two jobs, with no start attempt
// between them, leaves the reservation table's size as it was; the second job's list sees
// it where it lies now, as the full first-fit search does.
TEST_F(KBFShapeTest, FirstFitSeesAReservationMovedToAnotherNode)
{
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  knode_t *N2 = KNodeTableGet(1);
  knode_t *N3 = KNodeTableGet(2);
  krsv_t *R = Rsv("moving", krtUser, KTEST_NOW + 600, KTEST_NOW + 3000, -1);
  ASSERT_NE(nullptr, R);
  KREInsert(N2, KTEST_NOW + 600, KTEST_NOW + 3000, R, &N2->CRes, 1);
  kjob_t *A = Idle("a", 2, 3600);
  kjob_t *B = Idle("b", 2, 3600);
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  int RC = 0, Want = 0;
  EXPECT_EQ("n1:4 n3:2 ", Shared(M, A, &RC));
  const size_t Table = KRsvHT.size();
  ASSERT_EQ(SUCCESS, KRERelease(N2, R));
  KREInsert(N3, KTEST_NOW + 600, KTEST_NOW + 3000, R, &N3->CRes, 1);
  ASSERT_EQ(Table, KRsvHT.size());
  EXPECT_EQ(Direct(B, &Want, &FirstFit), Shared(M, B, &RC));
  EXPECT_EQ(Want, RC);
  EXPECT_EQ("n1:4 n2:8 ", Shared(M, B, &RC));
}

// After a start attempt a list built again the same, while no reservation was made and no
// node event changed, takes the reserved positions of the list it replaces; a list that
// differs, or a reservation made since, marks them again. Each job gets what the full
// first-fit search gives.
TEST_F(KBFShapeTest, FirstFitTakesTheMarksOfAListBuiltAgainUnchanged)
{
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  knode_t *N1 = KNodeTableGet(0);
  knode_t *N2 = KNodeTableGet(1);
  knode_t *N3 = KNodeTableGet(2);
  // n2 is reserved from half an hour on: an hour's job cannot start there.
  KREInsert(N2, KTEST_NOW + 1800, KTEST_NOW + 7200,
            Rsv("half", krtUser, KTEST_NOW + 1800, KTEST_NOW + 7200, -1), &N2->CRes, 1);
  kjob_t *J = Idle("hour", 2, 3600);
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  struct Step {
    const char *Name;
    std::function<void()> Change; // made after the start attempt
    const char *Want;
    int WantTaken; // lists that took the replaced list's positions so far
  };
  const Step Steps[] = {
      {"nothing changed", [] {}, "n1:4 n3:2 ", 1},
      {"n3 holds more tasks: the list differs", [N3] { N3->CRes.Procs = 6; }, "n1:4 n3:6 ", 1},
      {"again unchanged", [] {}, "n1:4 n3:6 ", 2},
      {"a reservation of n1 from ten minutes on",
       [N1] {
         KREInsert(N1, KTEST_NOW + 600, KTEST_NOW + 3000,
                   Rsv("soon", krtUser, KTEST_NOW + 600, KTEST_NOW + 3000, -1), &N1->CRes, 1);
       },
       "n3:6 ", 2},
      {"unchanged after the reservation", [] {}, "n3:6 ", 3},
  };
  int RC = 0, Want = 0;
  EXPECT_EQ("n1:4 n3:2 ", Shared(M, J, &RC));
  EXPECT_EQ(0, M.MarksTaken);
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    M.Clear(); // a start attempt
    S.Change();
    EXPECT_EQ(S.Want, Shared(M, J, &RC));
    EXPECT_EQ(SUCCESS, RC);
    EXPECT_EQ(S.WantTaken, M.MarksTaken);
    EXPECT_EQ(Direct(J, &Want, &FirstFit), Shared(M, J, &RC));
    EXPECT_EQ(Want, RC);
  }
}

// Jobs of two shapes take turns, a start attempt after each: every list built again takes
// the reserved positions of the last list of its own shape, and each job keeps what the
// full first-fit search gives it.
TEST_F(KBFShapeTest, FirstFitTakesTheMarksOfTheLastListOfTheSameShape)
{
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  knode_t *N2 = KNodeTableGet(1);
  KREInsert(N2, KTEST_NOW + 1800, KTEST_NOW + 7200,
            Rsv("half", krtUser, KTEST_NOW + 1800, KTEST_NOW + 7200, -1), &N2->CRes, 1);
  kjob_t *One = Idle("one", 2, 3600);
  kjob_t *Two = Idle("two", 1, 1200);
  Two->Req[0]->DRes.Procs = 2;
  Two->TotalProcCount = 2;
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], &FirstFit);
  int RC = 0, Want = 0;
  for (int Round = 0; Round < 3; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    EXPECT_EQ("n1:4 n3:2 ", Shared(M, One, &RC));
    EXPECT_EQ(Direct(One, &Want, &FirstFit), Shared(M, One, &RC));
    M.Clear();
    EXPECT_EQ("n1:2 n2:4 n3:1 ", Shared(M, Two, &RC));
    EXPECT_EQ(Direct(Two, &Want, &FirstFit), Shared(M, Two, &RC));
    M.Clear();
    EXPECT_EQ(2 * Round, M.MarksTaken);
  }
}

// Whether a job's required features are on no window node, for each way of asking: AND
// (all on one node), OR (one of them), NOT (none of them); features on different nodes,
// on one node, on no node. A start attempt, or a Clear, makes the answers anew from the
// nodes' features as they are then.
TEST_F(KBFShapeTest, FeaturesNowhereAnswersEveryModeFromTheNodesFeatures)
{
  knode_t *N1 = KNodeTableGet(0); // "fast" from the fixture
  knode_t *N2 = KNodeTableGet(1);
  knode_t *N3 = KNodeTableGet(2);
  KNodeFeatureGetIndex("big", kAdd, &N2->FeatureBM);
  kbitmap_t Unused;
  KNodeFeatureGetIndex("gone", kAdd, &Unused); // a known feature no node has
  struct Row {
    const char *Features; // blank-separated
    KCLogicEnum Mode;
    bool Nowhere;
  };
  int Made = 0;
  const auto Check = [&](KBFShapeMemo &M, const std::vector<Row> &Rows) {
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.Features) + " mode " + std::to_string(R.Mode));
      const std::string Name = "f" + std::to_string(Made++);
      kjob_t *J = Idle(Name.c_str(), 1);
      ASSERT_NE(nullptr, J);
      std::string F = R.Features;
      for (size_t At = 0; At < F.size();) {
        const size_t End = std::min(F.find(' ', At), F.size());
        KNodeFeatureGetIndex(F.substr(At, End - At).c_str(), kAdd, &J->Req[0]->ReqFBM);
        At = End + 1;
      }
      J->Req[0]->ReqFMode = R.Mode;
      EXPECT_EQ(R.Nowhere, M.FeaturesNowhere(J));
      EXPECT_EQ(R.Nowhere, M.RulesOut(J, false));
    }
  };
  KBFShapeMemo M;
  M.BeginFirstFit(&NL, &KPar[1], nullptr);
  Check(M, {{"fast", kclAND, false},
            {"gone", kclAND, true},
            {"fast big", kclAND, true}, // on two nodes, never together
            {"fast gone", kclAND, true},
            {"fast big", kclOR, false},
            {"gone", kclOR, true},
            {"gone big", kclOR, false},
            {"fast", kclNOT, false},     // n2 and n3 lack it
            {"fast big", kclNOT, false}}); // n3 has neither
  // n1 gets "big" and n3 "fast"; a start attempt follows.
  KNodeFeatureGetIndex("big", kAdd, &N1->FeatureBM);
  KNodeFeatureGetIndex("fast", kAdd, &N3->FeatureBM);
  KSched.JobStartPerIterationCounter++;
  Check(M, {{"fast big", kclAND, false}, // both on n1 now
            {"fast big", kclNOT, true},  // every node has one of them
            {"big", kclNOT, false},      // n3 lacks it
            {"gone big", kclOR, false}});
  // Every feature gone from the nodes; Clear as after a selection.
  for (knode_t *N : {N1, N2, N3})
    bmclear(&N->FeatureBM);
  M.Clear();
  Check(M, {{"fast", kclAND, true}, {"fast big", kclOR, true}, {"fast", kclNOT, false}});

  // A window without nodes has none of them, whatever the mode.
  knl_t Empty;
  KBFShapeMemo E;
  E.BeginFirstFit(&Empty, &KPar[1], nullptr);
  Check(E, {{"fast", kclAND, true}, {"fast", kclOR, true}, {"gone", kclNOT, true}});
}

namespace {

// A random cluster and queue for the idle-task bound: nodes of 2 to 16 processors and 4 to
// 64 GB, some partly taken by running work, some with whole-node or partial reservations
// starting within a few hours; jobs of a few shapes (processors and memory per task) asking
// 1 to 40 tasks for 30 minutes to 4 hours.
class KBFShapeBoundTest : public KBFShapeTest {
 protected:
  void SetUp() override { KBFTest::SetUp(); }

  // Adds reservation Name over [Start, End) of Procs processors (-1: the whole node) to N.
  void Reserve(knode_t *N, const std::string &Name, long Start, long End, int Procs)
  {
    krsv_t *R = Rsv(Name.c_str(), krtUser, Start, End, Procs);
    ASSERT_NE(nullptr, R);
    kcres_t D{};
    D.Procs = Procs;
    KREInsert(N, Start, End, R, &D, 1);
  }

  // The bits 0 .. Last - 1 of BM as "0" and "1".
  static std::string Bits(const kbitmap_t &BM, int Last)
  {
    std::string S;
    for (int B = 0; B < Last; B++)
      S += bmisset(&BM, B) ? '1' : '0';
    return S;
  }

  // The log lines without their time and process fields.
  static std::string Untimed(const std::string &Log)
  {
    std::string Out;
    for (const std::string &Line : ktest::Lines(Log)) {
      const size_t T1 = Line.find('\t');
      const size_t T2 = (T1 == std::string::npos) ? T1 : Line.find('\t', T1 + 1);
      Out += ((T2 == std::string::npos) ? Line : Line.substr(T2 + 1)) + "\n";
    }
    return Out;
  }

  // Rich: besides, nodes with swap and disk, other states, availability policies and a load
  // below what their jobs take; jobs with tasks per node, whole-node processors, node access
  // policies, node counts, best effort, swap and disk per task, OR-ed or excluded features,
  // a suspended state, a smaller alternative count; and some calls with a preemptor-centric global partition or with
  // suspended jobs' usage tracked.
  // The seeds the bound tests run: First .. First + Count - 1 plain, then as many rich.
  static std::vector<std::pair<unsigned, bool>> Seeds(unsigned First, unsigned Count)
  {
    std::vector<std::pair<unsigned, bool>> S;
    for (unsigned I = 0; I < Count; I++)
      S.emplace_back(First + I, false);
    for (unsigned I = 0; I < Count; I++)
      S.emplace_back(First + 1000 + I, true);
    return S;
  }

  void Build(unsigned Seed, bool Rich = false)
  {
    std::mt19937 G(Seed);
    auto Pick = [&G](int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(G); };
    const int Count = Pick(6, 14);
    for (int I = 0; I < Count; I++) {
      const std::string Name = "b" + std::to_string(Seed) + "n" + std::to_string(I);
      knode_t *N = BFNode(Name.c_str(), 2 * Pick(1, 8));
      N->CRes.Mem = N->ARes.Mem = 4096 * Pick(1, 16);
      if (Pick(0, 5) == 0)
        KNodeFeatureGetIndex("bfast", kAdd, &N->FeatureBM);
      const int Kind = Pick(0, 3);
      if (Kind == 1) {
        // Running work takes part of the processors and memory.
        const int Used = Pick(1, N->CRes.Procs);
        N->DRes.Procs = Used;
        N->ARes.Procs = N->CRes.Procs - Used;
        N->DRes.Mem = 1024 * Pick(0, N->CRes.Mem / 1024);
        N->ARes.Mem = N->CRes.Mem - N->DRes.Mem;
        N->State = N->EState = (N->ARes.Procs > 0) ? knsActive : knsBusy;
      } else if (Kind == 2) {
        const long Start = KTEST_NOW + 900L * Pick(0, 16);
        Reserve(N, Name + ".r", Start, Start + 3600L * Pick(1, 8),
                (Pick(0, 1) == 0) ? -1 : Pick(1, N->CRes.Procs));
      }
      if (Rich)
        Enrich(N, Pick);
    }
    if (Rich) {
      if (Pick(0, 3) == 0)
        KPar[0].PreemptionAlgo = kpalgPreemptorCentric;
      if (Pick(0, 2) == 0)
        KSched.TrackSuspendedJobUsage = TRUE;
    }
    Window();
    const int Shapes[][2] = {{1, 0}, {2, 2048}, {4, 8192}, {1, 30000}, {8, 0}};
    const int Jobs = Pick(10, 30);
    for (int I = 0; I < Jobs; I++) {
      const std::string Name = "b" + std::to_string(Seed) + "j" + std::to_string(I);
      const auto &S = Shapes[Pick(0, 4)];
      kjob_t *J = Idle(Name.c_str(), Pick(1, 40), 1800L * Pick(1, 8));
      J->Req[0]->DRes.Procs = S[0];
      J->Req[0]->DRes.Mem = S[1];
      J->TotalProcCount = J->Req[0]->TaskCount * S[0];
      // Some jobs want a feature few nodes have, or one no node has.
      const int Want = Pick(0, 7);
      if (Want <= 1)
        KNodeFeatureGetIndex((Want == 0) ? "bfast" : "bnone", kAdd, &J->Req[0]->ReqFBM);
      if (Rich)
        Enrich(J, Pick);
    }
  }

  template <typename P> static void Enrich(knode_t *N, P &Pick)
  {
    if (Pick(0, 2) == 0) {
      N->CRes.Swap = 1024 * Pick(1, 8);
      N->ARes.Swap = N->CRes.Swap - 1024 * Pick(0, N->CRes.Swap / 1024);
    }
    if (Pick(0, 2) == 0)
      N->CRes.Disk = N->ARes.Disk = 10000 * Pick(1, 4);
    if (Pick(0, 3) == 0)
      KNodeFeatureGetIndex("bslow", kAdd, &N->FeatureBM);
    switch (Pick(0, 7)) {
    case 0: N->State = N->EState = knsDraining; break;
    case 1: N->State = N->EState = knsDown; break;
    case 2: N->EState = knsBusy; break;
    case 3: N->ARes.Procs = Pick(0, N->ARes.Procs); break; // load beyond the jobs on it
    default: break;
    }
    const KResourceAvailabilityPolicyEnum Policies[] = {krapNONE, krapDedicated, krapUtilized,
                                                        krapCombined};
    N->NAvailPolicy[0] = Policies[Pick(0, 3)];
  }

  template <typename P> static void Enrich(kjob_t *J, P &Pick)
  {
    kreq_t *RQ = J->Req[0];
    if (Pick(0, 3) == 0)
      RQ->TasksPerNode = Pick(1, 3);
    if (Pick(0, 7) == 0) {
      RQ->DRes.Procs = -1;
      J->TotalProcCount = RQ->TaskCount;
    }
    const KNodeAccessPolicyEnum Access[] = {knacNONE, knacShared, knacSingleJob,
                                            knacSingleTask};
    RQ->NAccessPolicy = Access[Pick(0, 3)];
    if (Pick(0, 3) == 0)
      RQ->NodeCount = Pick(1, 6);
    if (Pick(0, 5) == 0) {
      bmset(&J->Flags, kjfBestEffort);
      bmset(&J->SpecFlags, kjfBestEffort);
    }
    if (Pick(0, 4) == 0)
      RQ->DRes.Swap = 512 * Pick(1, 4);
    if (Pick(0, 4) == 0)
      RQ->DRes.Disk = 5000 * Pick(1, 4);
    switch (Pick(0, 5)) {
    case 0:
      KNodeFeatureGetIndex("bfast", kAdd, &RQ->ReqFBM);
      KNodeFeatureGetIndex("bslow", kAdd, &RQ->ReqFBM);
      RQ->ReqFMode = kclOR;
      break;
    case 1: KNodeFeatureGetIndex("bslow", kAdd, &RQ->ExclFBM); break;
    default: break;
    }
    if (Pick(0, 6) == 0)
      J->State = kjsSuspended;
    if (Pick(0, 3) == 0) {
      // A smaller alternative, tried after the job's own count.
      RQ->TaskRequestList[1] = Pick(1, RQ->TaskCount);
      RQ->TaskRequestList[2] = 0;
      J->SpecWCLimit[1] = J->SpecWCLimit[0] / 2;
    }
  }
};

} // namespace

// Whenever the bound or the missing features rule a job out, the feasible list fails for it,
// or the full selection on that list (without preemption, as first fit calls it) does;
// neither changes the job's flags nor writes a log line at the verbosity the bound works at.
// Over random clusters, plain and rich, with and without first-fit mode.
TEST_F(KBFShapeBoundTest, TheBoundRulesOutOnlyJobsThatCannotBeSelected)
{
  int Ruled = 0, Passed = 0;
  for (const auto &[Seed, Rich] : Seeds(1, 40)) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    TearDown();
    SetUp();
    Build(Seed, Rich);
    CaptureLog(2);
    for (const bool Optimised : {false, true}) {
      kbitmap_t Mode;
      if (Optimised)
        bmset(&Mode, KREQ_RESMODE_FIRSTFIT);
      KBFShapeMemo M;
      M.BeginFirstFit(&NL, &KPar[1], &Mode);
      for (kjob_t *J : List) {
        SCOPED_TRACE(J->Name);
        const bool Short = M.IdleTasksShort(J) || M.FeaturesNowhere(J);
        EXPECT_EQ(Short, M.RulesOut(J, true));
        (Short ? Ruled : Passed)++;
        kbitmap_t Flags, IFlags;
        bmcopy(&Flags, &J->Flags);
        bmcopy(&IFlags, &J->IFlags);
        const std::string LogBefore = LogText();
        knl_t FNL;
        int RC = M.GetFNL(J, &FNL);
        if (RC == SUCCESS) {
          knl_t AMNL[KMAX_NL_PER_JOB];
          auto Maps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
          kbool_t PReq = FALSE;
          KJobSelectKNLVouchFNL(J, &KPar[1], &FNL);
          RC = KJobSelectKNL(J, &KPar[1], &FNL, AMNL, Maps.get(), FALSE, FALSE, &PReq, nullptr,
                             nullptr);
        }
        if (!Short)
          continue;
        EXPECT_EQ(FAILURE, RC);
        EXPECT_EQ(Bits(Flags, kjfLAST), Bits(J->Flags, kjfLAST));
        EXPECT_EQ(Bits(IFlags, kjifLAST), Bits(J->IFlags, kjifLAST));
        EXPECT_EQ(LogBefore, LogText());
      }
    }
  }
  // The generator makes both kinds of job.
  EXPECT_GT(Ruled, 50);
  EXPECT_GT(Passed, 50);
}

// First fit with the bound picks, starts and refuses exactly what it does without it, and
// logs the same lines and leaves the same job flags; some starts are refused, so later jobs
// see the state a refusal leaves. Over random clusters, plain and rich.
TEST_F(KBFShapeBoundTest, FirstFitDoesTheSameWithAndWithoutTheBound)
{
  const long ShortBefore = KBFShapeMemo::ShortTotal();
  for (const auto &[Seed, Rich] : Seeds(100, 30)) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    for (const bool Optimised : {false, true}) {
      KBFTestRecord Rec[2];
      std::string Log[2], Nodes[2];
      for (int Pass = 0; Pass < 2; Pass++) {
        TearDown();
        SetUp();
        Build(Seed, Rich);
        if (Optimised)
          bmset(&KSched.Flags, kschedfOptimizedBackfill);
        KPar[1].IdleNodes = NC;
        KPar[1].ARes.Procs = PC;
        for (size_t I = 0; I < List.size(); I += 3)
          KBFRec.Refuse.push_back(List[I]->Name);
        KBFShapeMemo::EnableIdleBound(Pass == 0);
        CaptureLog(2);
        EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
        KBFShapeMemo::EnableIdleBound(true);
        Rec[Pass] = KBFRec;
        Log[Pass] = Untimed(LogText());
        for (kjob_t *J : List)
          Nodes[Pass] += std::string(J->Name) + "=" + KBFShapeText(J->NodeList) + "/" +
                         std::to_string(J->State) + "/" + Bits(J->Flags, kjfLAST) + "/" +
                         Bits(J->IFlags, kjifLAST) + " ";
        bmunset(&KSched.Flags, kschedfOptimizedBackfill);
      }
      EXPECT_EQ(Rec[1].Starts, Rec[0].Starts);
      EXPECT_EQ(Rec[1].BFUsage, Rec[0].BFUsage);
      EXPECT_EQ(Rec[1].Reserved, Rec[0].Reserved);
      EXPECT_EQ(Rec[1].Preempted, Rec[0].Preempted);
      EXPECT_EQ(Log[1], Log[0]);
      EXPECT_EQ(Nodes[1], Nodes[0]);
    }
  }
  EXPECT_GT(KBFShapeMemo::ShortTotal(), ShortBefore) << "the bound ruled jobs out";
}

// First fit that keeps its lists, idle memos and sums over refused starts picks, starts and
// refuses exactly what it does when it forgets them at every start attempt and shares no
// idle memo: same starts, reservations, preemptions, log lines, node lists and job flags.
// Some refusals leave the nodes as they were, others change a node the job was given (its
// processors, state or features, or its dedicated processors), so later jobs see either.
// Over random clusters, plain and rich, with and without first-fit mode.
TEST_F(KBFShapeBoundTest, FirstFitDoesTheSameKeepingListsOverRefusedStarts)
{
  int KeptRuns = 0;
  for (const auto &[Seed, Rich] : Seeds(200, 30)) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    for (const bool Optimised : {false, true}) {
      KBFTestRecord Rec[2];
      std::string Log[2], Nodes[2], Trace[2];
      for (int Pass = 0; Pass < 2; Pass++) {
        TearDown();
        SetUp();
        Build(Seed, Rich);
        if (Optimised)
          bmset(&KSched.Flags, kschedfOptimizedBackfill);
        KPar[1].IdleNodes = NC;
        KPar[1].ARes.Procs = PC;
        // Most starts are refused, so that the nodes stay free for later jobs of a shape.
        for (size_t I = 0; I < List.size(); I++)
          if (I % 4 != 3)
            KBFRec.Refuse.push_back(List[I]->Name);
        // Every other refusal changes the first node the job was given, in turn.
        int Refusals = 0;
        KBFRec.OnRefuse = [&Refusals](kjob_t *J) {
          const int K = Refusals++;
          knode_t *N = KNLReturnNodeAtIndex(&J->Req[0]->NodeList, 0);
          if (N == nullptr || K % 2 != 0)
            return;
          switch ((K / 2) % 4) {
          case 0: N->CRes.Procs = std::max(1, N->CRes.Procs / 2); break;
          case 1: N->State = knsNone; break;
          case 2: bmclear(&N->FeatureBM); break;
          default: N->DRes.Procs = N->CRes.Procs; break;
          }
        };
        KBFShapeMemo::EnableKeep(Pass == 0);
        KReqFNLShapeEnable(Pass == 0);
        CaptureLog(2);
        EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
        KBFShapeMemo::EnableKeep(true);
        KReqFNLShapeEnable(true);
        Rec[Pass] = KBFRec;
        Log[Pass] = Untimed(LogText());
        for (kjob_t *J : List)
          Nodes[Pass] += std::string(J->Name) + "=" + KBFShapeText(J->NodeList) + "/" +
                         std::to_string(J->State) + "/" + Bits(J->Flags, kjfLAST) + "/" +
                         Bits(J->IFlags, kjifLAST) + " ";
        bmunset(&KSched.Flags, kschedfOptimizedBackfill);
        if (Pass == 0 && KReqFNLShapeStats().IdleServed > 0)
          KeptRuns++;
      }
      EXPECT_EQ(Rec[1].Starts, Rec[0].Starts);
      EXPECT_EQ(Rec[1].BFUsage, Rec[0].BFUsage);
      EXPECT_EQ(Rec[1].Reserved, Rec[0].Reserved);
      EXPECT_EQ(Rec[1].Preempted, Rec[0].Preempted);
      EXPECT_EQ(Log[1], Log[0]);
      EXPECT_EQ(Nodes[1], Nodes[0]);
    }
  }
  EXPECT_GT(KeptRuns, 0) << "idle memos served some selections";
}
