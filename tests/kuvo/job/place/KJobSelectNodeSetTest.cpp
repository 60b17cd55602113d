/*
 * Drives KJobSelectNodeSet and its helpers against small hand-built clusters, checking which nodes
 * stay in a job's candidate list and which set index is reported. A test makes nodes and a job,
 * sets the partition and scheduler options that steer the choice, fills the list and then makes
 * the call. The call rewrites that list in place, so the table-driven tests refill it before each
 * selection. Expected results are compared as text such as "a:4 b:4", which fixes node order as
 * well as task counts. Reservations, class tables and the global node live in process-wide state,
 * which the fixture resets around each test.
 */
#include "KJobSelectNodeSet.h"

#include <memory>
#include <string>
#include <vector>

#include "KClass.h"
#include "KNL.h"
#include "../../req/KReqTestModel.h"
#include "KSMP.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Base fixture for the selection tests. The helpers share the members NL, Map and SelIndex: List
// fills NL, Select passes all three to the call, and Names reads NL back. Nothing refills NL
// between two calls, so a second Select without a new List works on what the first one left.
class KJobSelectNodeSetTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KClassTableReset();
    KSched.GN = nullptr;
    Map = std::make_unique<kmap_t>();
    Map->Init();
  }
  // Undoes the shared state before the base class tears down its own. KRsvHT holds raw pointers
  // made by Rsv, so the reservations are deleted first and the table is cleared afterwards; the
  // other order would lose the pointers.
  void TearDown() override
  {
    for (auto &[Name, R] : KRsvHT) {
      // The group name is a separate heap copy made by KUStrDup in Rsv, so deleting the
      // reservation alone would not release it.
      KUFree(&R->RsvGroup);
      delete R;
    }
    KRsvHT.clear();
    Map.reset();
    KClassTableReset();
    KSched.GN = nullptr;
    KReqTest::TearDown();
  }

  // A node of Procs processors carrying the named features.
  static knode_t *FNode(const char *Name, std::vector<const char *> Features, int Mem = 1000)
  {
    // The processor count is fixed at 8; only the memory varies. Adding with kAdd also enters a
    // new name in the feature table, so the order of FNode calls decides the order of feature
    // indexes, which matters when sets are taken from the table instead of a list.
    knode_t *N = Node(Name, 8, Mem);
    for (const char *F : Features)
      KNodeFeatureGetIndex(F, kAdd, &N->FeatureBM);
    return N;
  }
  // Turns a set name into the number that a feature selection reports, so expectations need not
  // hard-code table positions.
  static int Feature(const char *Name) { return KNodeFeatureGetIndex(Name, kVerify); }

  // The candidate list: nodes with task counts, in order.
  void List(std::vector<std::pair<knode_t *, int>> Entries)
  {
    // NL is reused between table rows. The end mark written after the last entry keeps a short
    // list from running on into entries of a longer earlier one; with no entries it lands at index
    // 0 and the list is empty.
    KNLClear(&NL);
    int I = 0;
    for (auto &[N, TC] : Entries) {
      KNLSetNodeAtIndex(&NL, I, N);
      KNLSetTCAtIndex(&NL, I, TC);
      I++;
    }
    KNLTerminateAtIndex(&NL, I);
  }
  // Reads entries until KNLGetValAtIndex stops returning SUCCESS and joins them as "name:tasks" in
  // list order. Entries a:2 and GLOBAL:1 give "a:2 GLOBAL:1", and an empty list gives an empty
  // string.
  std::string Names()
  {
    std::string S;
    knode_t *N = nullptr;
    int T = 0;
    for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &T) == SUCCESS; I++)
      S += std::string(S.empty() ? "" : " ") + N->Name + ":" + std::to_string(T);
    return S;
  }
  // Calls the selection for the first requirement of J at KTEST_NOW. The set names are copied as
  // pointers into a local array closed by a null entry, so the array is valid only during the
  // call. Depth, Forced and Nested matter only to the nested tests; the defaults ask for a flat
  // selection.
  int Select(const kjob_t *J, KNodeSetTypeEnum Type, KNodeSetSelectionEnum Sel,
             std::vector<const char *> Sets, int Depth = -1, const char *Forced = nullptr,
             kln_t *Nested = nullptr)
  {
    std::vector<char *> L;
    for (const char *S : Sets)
      L.push_back(const_cast<char *>(S));
    L.push_back(nullptr);
    // A preset that no expectation uses, so a result of 0 or -1 proves the call wrote the index
    // itself.
    SelIndex = -99;
    // An empty Sets is passed as a null pointer, not as an array holding just the end entry; this
    // is how the tests ask for a selection without a list.
    return KJobSelectNodeSet(J, J->Req[0], KTEST_NOW, Type, Sel, Sets.empty() ? nullptr : L.data(),
                             &NL, Map.get(), Depth, Forced, &SelIndex, Nested);
  }
  // A reservation Name (of group Group when given) held on the nodes Nodes.
  static krsv_t *Rsv(const char *Name, const char *Group, std::vector<knode_t *> Nodes,
                     KRsvTypeEnum Type = krtUser)
  {
    // The reservation is owned by KRsvHT from here on and deleted in TearDown. J is not involved:
    // a reservation is tied to nodes only through the events added below.
    krsv_t *R = new krsv_t();
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = Type;
    if (Group != nullptr)
      KUStrDup(&R->RsvGroup, Group);
    KRsvHT[Name] = R;
    // Each node gets a start event at KTEST_NOW carrying the reservation's name, stored under its
    // time. With no nodes the reservation exists in the table but is held nowhere, which the
    // set-limit test relies on.
    for (knode_t *N : Nodes) {
      kre_t *E = new kre_t();
      E->Time = KTEST_NOW;
      E->Type = kreStart;
      KUStrCpy(E->RsvName, Name, sizeof(E->RsvName));
      N->RE.emplace(E->Time, E);
    }
    return R;
  }

  knl_t NL;
  std::unique_ptr<kmap_t> Map;
  int SelIndex = -99;
};

// Sets in list order: tiny (2 tasks), big (16), mid1 (8), mid2 (8); one node in no set.
TEST_F(KJobSelectNodeSetTest, FirstOfChoosesByPriorityType)
{
  knode_t *T1 = FNode("t1", {"tiny"});
  knode_t *B1 = FNode("b1", {"big"});
  knode_t *B2 = FNode("b2", {"big"});
  knode_t *M1 = FNode("m1", {"mid1"});
  knode_t *M2 = FNode("m2", {"mid2"});
  knode_t *X = FNode("x", {"other"});
  // The job needs 6 tasks, so tiny with 2 can never be chosen, while 8 or 16 tasks are enough.
  kjob_t *J = Job("j", 1, 6);
  struct Row {
    const char *Name;
    KNodeSetPrioEnum Prio;
    std::vector<const char *> Sets;
    knode_t *Negative; // node with negative affinity in the node map
    const char *Want;
    const char *WantSet;
  };
  // Best fit weighs 16, 8 and 8 and keeps mid1, because mid2 only equals it. With no priority
  // type, mid1, big and mid2 are adequate in turn and the last of them stands; tiny comes after
  // but fails the 6 tasks. In the last row the mark on b2 alone turns the choice away from big,
  // although b1 is unmarked, and mid1 is taken before the equal mid2.
  const Row Rows[] = {
      {"best fit: smallest adequate, first on ties", krspBestFit, {"tiny", "big", "mid1", "mid2"},
       nullptr, "m1:8", "mid1"},
      {"worst fit: largest adequate", krspWorstFit, {"tiny", "mid1", "big", "mid2"}, nullptr,
       "b1:8 b2:8", "big"},
      {"worst fit: first of two equal sets", krspWorstFit, {"mid2", "mid1"}, nullptr, "m2:8",
       "mid2"},
      {"first fit skips the inadequate set", krspFirstFit, {"tiny", "mid2", "big"}, nullptr,
       "m2:8", "mid2"},
      {"best resource: the first adequate", krspBestResource, {"tiny", "big", "mid1"}, nullptr,
       "b1:8 b2:8", "big"},
      {"no priority type: the last adequate", krspNONE, {"mid1", "big", "mid2", "tiny"}, nullptr,
       "m2:8", "mid2"},
      {"affinity: first adequate when none is negative", krspAffinity, {"big", "mid1"}, nullptr,
       "b1:8 b2:8", "big"},
      {"affinity: a later set wins over a negative one", krspAffinity, {"big", "mid1", "mid2"},
       B2, "m1:8", "mid1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NodeSetPriorityType = R.Prio;
    // Clears the negative mark a previous row may have left, so rows do not depend on their order.
    Map->Init();
    if (R.Negative != nullptr)
      *(*Map)[R.Negative->Index] = knmNegativeAffinity;
    // Node x stands between b1 and b2 on purpose: "b1:8 b2:8" then shows that dropping a node
    // closes the gap and keeps the order of the others.
    List({{T1, 2}, {B1, 8}, {X, 8}, {B2, 8}, {M1, 8}, {M2, 8}});
    ASSERT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, R.Sets));
    EXPECT_EQ(R.Want, Names());
    EXPECT_EQ(Feature(R.WantSet), SelIndex);
  }
}

// The two sets hold 4 + 4 = 8 tasks together, more than the 6 needed, but first-of wants one set
// that suffices alone. On this failure the list is emptied and the index becomes -1.
TEST_F(KJobSelectNodeSetTest, FirstOfWithoutAdequateSetEmptiesTheList)
{
  knode_t *A = FNode("a", {"s1"});
  knode_t *B = FNode("b", {"s2"});
  kjob_t *J = Job("j", 1, 6);
  KPar[0].NodeSetPriorityType = krspFirstFit;
  List({{A, 4}, {B, 4}});
  EXPECT_EQ(FAILURE, Select(J, krstFeature, krssFirstOf, {"s1", "s2"}));
  EXPECT_EQ("", Names());
  EXPECT_EQ(-1, SelIndex);
}

// Two sets of 4 tasks for a 6-task job, and a node in neither set.
TEST_F(KJobSelectNodeSetTest, OneOfAndAnyOfCountTheSetsTogether)
{
  knode_t *A = FNode("a", {"s1"});
  knode_t *B = FNode("b", {"s2"});
  knode_t *C = FNode("c", {"s3"});
  kjob_t *J = Job("j", 1, 6);
  struct Row {
    const char *Name;
    KNodeSetSelectionEnum Sel;
    unsigned char Optional;
    KNodeSetPlusPolicyEnum Plus;
    int Want;
    const char *WantList;
  };
  // Node c also offers 4 tasks but belongs to neither listed set, so it is dropped even where the
  // call succeeds. The successes come from a and b together: 4 + 4 = 8 covers 6, while either
  // alone does not.
  const Row Rows[] = {
      {"one-of, sets required: no single set holds 6", krssOneOf, FALSE, knspNONE, FAILURE, ""},
      {"one-of, sets optional: both sets", krssOneOf, TRUE, knspNONE, SUCCESS, "a:4 b:4"},
      {"any-of is always optional", krssAnyOf, FALSE, knspNONE, SUCCESS, "a:4 b:4"},
      {"any-of refused when spanning evenly", krssAnyOf, TRUE, knspSpanEvenly, FAILURE, ""},
      {"any-of refused when delaying", krssAnyOf, TRUE, knspDelay, FAILURE, ""},
      {"one-of ignores the spanning policy", krssOneOf, TRUE, knspSpanEvenly, SUCCESS, "a:4 b:4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NodeSetIsOptional = R.Optional;
    KSched.NodeSetPlus = R.Plus;
    List({{A, 4}, {C, 4}, {B, 4}});
    EXPECT_EQ(R.Want, Select(J, krstFeature, R.Sel, {"s1", "s2"}));
    EXPECT_EQ(R.WantList, Names());
    // The index is checked only on success. A combined selection reports 0 here, so a caller
    // cannot take that value as the feature index of a chosen set.
    if (R.Want == SUCCESS) {
      EXPECT_EQ(0, SelIndex) << "no single set is chosen";
    }
  }
}

TEST_F(KJobSelectNodeSetTest, AnyOfCountsANodeForItsFirstSetOnly)
{
  // Node a is in both sets; counted for both it would make 10 tasks, once only 4 + 2 = 6 < 7.
  knode_t *A = FNode("a", {"s1", "s2"});
  knode_t *B = FNode("b", {"s2"});
  kjob_t *J = Job("j", 1, 7);
  List({{A, 4}, {B, 2}});
  EXPECT_EQ(FAILURE, Select(J, krstFeature, krssAnyOf, {"s1", "s2"}));
  EXPECT_EQ("", Names());
}

TEST_F(KJobSelectNodeSetTest, TooFewTasksInAllSetsLogsAndEmptiesTheList)
{
  knode_t *A = FNode("a", {"s1"});
  knode_t *B = FNode("b", {"s2"});
  knode_t *C = FNode("c", {"none"});
  kjob_t *J = Job("j", 1, 6);
  // Capturing starts before the call so that LogText holds what the selection wrote. The message
  // counts 2 + 1 = 3 tasks; the 8 tasks of node c are left out because it is in neither set,
  // though they would have covered the job.
  CaptureLog(3);
  List({{A, 2}, {B, 1}, {C, 8}});
  EXPECT_EQ(FAILURE, Select(J, krstFeature, krssOneOf, {"s1", "s2"}));
  EXPECT_EQ("", Names());
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Inadequate resources found in any set (3 < 6).")) << Log;
}

TEST_F(KJobSelectNodeSetTest, NodeCountAndSharedMemoryMakeASetAdequate)
{
  // Memory sums pass 2^31 MB: they must not wrap.
  const int Big = 1500000000;
  // The shared-memory flag is set on partition 1, whereas the set priority is read from partition
  // 0. Without the flag the memory rows would not be judged by the sum over a set.
  bmset(&KPar[1].Flags, kpfSharedMem);
  KPar[0].NodeSetPriorityType = krspFirstFit;
  struct Row {
    const char *Name;
    int NodeCount, ReqMem, Dedicated;
    long Start;
    const char *Want;
  };
  // Tasks never decide here, since the sets hold 4, 4 and 8 for a job of 4. For 2000000000 MB, sa
  // has one node of 1500000000 and fails, while sb sums to 3000000000. With 600000000 dedicated on
  // each sb node only 1800000000 is left now, so sc is taken; an hour later the full sum counts
  // again and sb wins.
  const Row Rows[] = {
      {"one node asked: the first set", 1, 0, 0, KTEST_NOW, "a1:4"},
      {"two nodes asked: the first set has one", 2, 0, 0, KTEST_NOW, "b1:2 b2:2"},
      {"memory above 2^31 MB: the summed set", 0, 2000000000, 0, KTEST_NOW, "b1:2 b2:2"},
      {"dedicated memory counts now", 0, 2000000000, 600000000, KTEST_NOW, "c1:4 c2:4"},
      {"dedicated memory is free later", 0, 2000000000, 600000000, KTEST_NOW + 3600,
       "b1:2 b2:2"},
  };
  knode_t *A1 = FNode("a1", {"sa"}, Big);
  knode_t *B1 = FNode("b1", {"sb"}, Big);
  knode_t *B2 = FNode("b2", {"sb"}, Big);
  knode_t *C1 = FNode("c1", {"sc"}, Big);
  knode_t *C2 = FNode("c2", {"sc"}, Big);
  std::vector<char *> L = {const_cast<char *>("sa"), const_cast<char *>("sb"),
                           const_cast<char *>("sc"), nullptr};
  int Made = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Written on each row, zeros included, so the dedicated memory of one row does not reach the
    // next.
    B1->DRes.Mem = B2->DRes.Mem = R.Dedicated;
    kjob_t *J = Job(("j" + std::to_string(Made++)).c_str(), 1, 4);
    J->Req[0]->NodeCount = R.NodeCount;
    J->Req[0]->ReqMem = R.ReqMem;
    List({{A1, 4}, {B1, 2}, {B2, 2}, {C1, 4}, {C2, 4}});
    // Called directly because Select always starts at KTEST_NOW, and the last row needs a later
    // start.
    EXPECT_EQ(SUCCESS, KJobSelectNodeSet(J, J->Req[0], R.Start, krstFeature, krssFirstOf,
                                         L.data(), &NL, Map.get(), -1, nullptr, &SelIndex,
                                         nullptr));
    EXPECT_EQ(R.Want, Names());
  }
}

TEST_F(KJobSelectNodeSetTest, FeatureSetHoldsTheGlobalNode)
{
  knode_t *G = FNode("GLOBAL", {});
  // The global node carries no feature, yet it must survive the filter, because it stands for
  // resources not bound to one host. Node b has no such exemption and is dropped although it
  // offers more tasks.
  KSched.GN = G;
  knode_t *A = FNode("a", {"fast"});
  knode_t *B = FNode("b", {"slow"});
  kjob_t *J = Job("j", 1, 2);
  KPar[0].NodeSetPriorityType = krspFirstFit;
  List({{A, 2}, {G, 1}, {B, 4}});
  ASSERT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, {"fast"}));
  EXPECT_EQ("a:2 GLOBAL:1", Names());
}

TEST_F(KJobSelectNodeSetTest, FeatureSetsWithoutListAndTheJobsOwnSet)
{
  knode_t *A = FNode("a", {"slow"});
  knode_t *B = FNode("b", {"fast"});
  kjob_t *J = Job("j", 1, 2);
  // Both nodes hold enough tasks for the job, so with first fit the order of the sets alone
  // decides. The list starts with b, and getting a:4 shows that list order is not what counts.
  KPar[0].NodeSetPriorityType = krspFirstFit;
  // Without a list every known feature is a set, in table order ("slow" was made first).
  List({{B, 4}, {A, 4}});
  ASSERT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, {}));
  EXPECT_EQ("a:4", Names());
  // A job that requires a listed feature names its own set: only that one is a candidate.
  KNodeFeatureGetIndex("fast", kAdd, &J->Req[0]->ReqFBM);
  // "slow" is listed first and would be adequate, so b:4 can only come from the feature the job
  // requires.
  List({{B, 4}, {A, 4}});
  ASSERT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, {"slow", "fast"}));
  EXPECT_EQ("b:4", Names());
  EXPECT_EQ(Feature("fast"), SelIndex);
}

TEST_F(KJobSelectNodeSetTest, ClassSets)
{
  KClassAdd("DEFAULT", nullptr); // slot 1 is never a set
  kclass_t *Batch = nullptr, *Fast = nullptr;
  KClassAdd("batch", &Batch);
  KClassAdd("fast", &Fast);
  // Stops the test before Fast is dereferenced below if the class could not be added.
  ASSERT_NE(nullptr, Fast);
  knode_t *N1 = Node("n1", 8, 1000);
  knode_t *N2 = Node("n2", 8, 1000);
  knode_t *N3 = Node("n3", 8, 1000);
  bmset(&N1->Classes, Fast->Index);
  bmset(&N2->Classes, Batch->Index);
  bmset(&N3->Classes, Batch->Index);
  bmset(&N3->Classes, Fast->Index);
  bmset(&N1->Classes, 1);
  kjob_t *J = Job("j", 1, 2);
  KPar[0].NodeSetPriorityType = krspFirstFit;

  // Without a list: sets in the order the listed nodes show them (fast before batch).
  List({{N1, 1}, {N2, 4}, {N3, 1}});
  // Node n1 shows fast first, so that set is tried first and its 1 + 1 tasks just meet the 2
  // needed. Batch was added to the class table earlier and holds 5 tasks, so neither table order
  // nor size explains the result.
  ASSERT_EQ(SUCCESS, Select(J, krstClass, krssFirstOf, {}));
  EXPECT_EQ("n1:1 n3:1", Names());
  EXPECT_EQ(Fast->Index, SelIndex);

  // With a list: a name that is no class is logged and skipped.
  CaptureLog(3);
  List({{N1, 1}, {N2, 4}, {N3, 1}});
  // The unknown name comes first in the list, which shows that it does not end the scan: batch
  // behind it is still found and reported by its class index.
  ASSERT_EQ(SUCCESS, Select(J, krstClass, krssFirstOf, {"nosuch", "batch"}));
  EXPECT_EQ("n2:4 n3:1", Names());
  EXPECT_EQ(Batch->Index, SelIndex);
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("The specified class set list is invalid 'nosuch'."))
      << Log;
}

TEST_F(KJobSelectNodeSetTest, ReservationSetsByNameAndByGroup)
{
  knode_t *A = FNode("a", {});
  knode_t *B = FNode("b", {});
  knode_t *C = FNode("c", {});
  knode_t *D = FNode("d", {});
  Rsv("r1", nullptr, {A, B});
  Rsv("g2", "grp", {C});
  Rsv("g1", "grp", {D});
  Rsv("sys", "grp", {A}, krtJob); // not a user reservation: never a member of the group
  kjob_t *J = Job("j", 1, 2);
  KPar[0].NodeSetPriorityType = krspFirstFit;
  struct Row {
    const char *Name;
    KNodeSetSelectionEnum Sel;
    std::vector<const char *> Sets;
    int Want;
    const char *WantList;
  };
  // g1 was made after g2 but sorts before it, so first fit over the group takes node d. The one-of
  // row joins g1 and g2; node a would appear there with its 1 task if the job reservation counted
  // as a member. An id matching neither a name nor a group leaves no set, and the call fails.
  const Row Rows[] = {
      {"by name", krssFirstOf, {"r1"}, SUCCESS, "a:1 b:1"},
      {"group members in name order", krssFirstOf, {"grp"}, SUCCESS, "d:4"},
      {"one-of over the group", krssOneOf, {"grp"}, SUCCESS, "c:4 d:4"},
      {"unknown id: no set", krssFirstOf, {"nosuch"}, FAILURE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NodeSetIsOptional = TRUE;
    List({{A, 1}, {B, 1}, {C, 4}, {D, 4}});
    EXPECT_EQ(R.Want, Select(J, krstReservation, R.Sel, R.Sets));
    EXPECT_EQ(R.WantList, Names());
  }
}

TEST_F(KJobSelectNodeSetTest, VariableAttributeSets)
{
  knode_t *A = Node("a", 8, 1000);
  knode_t *B = Node("b", 8, 1000);
  knode_t *C = Node("c", 8, 1000);
  A->AttrList.emplace("arch", "arm");
  B->AttrList.emplace("arch", "x86");
  C->AttrList.emplace("arch", "x86");
  A->AttrList.emplace("cores", "4");
  B->AttrList.emplace("cores", "16");
  C->AttrList.emplace("cores", "64");
  kjob_t *J = Job("j", 1, 2);
  struct Row {
    const char *Name;
    KNodeSetPrioEnum Prio;
    std::vector<const char *> ReqSets;
    const char *Want;
    int WantSet;
  };
  // The reported index is a position among the sets built, not an attribute number. The bare name
  // "arch" makes arm set 0 and x86 set 1; best fit prefers x86 because 1 + 1 tasks meet the 2
  // needed with less to spare than 4. "cores>10" must compare numbers, since as text "4" would
  // rank above "10". "cores>100" matches no node but keeps position 0, so "cores<10" is reported
  // as 1.
  const Row Rows[] = {
      {"bare name: one set per value, first fit takes arm", krspFirstFit, {"arch"}, "a:4", 0},
      {"bare name: best fit takes the smaller x86 set", krspBestFit, {"arch"}, "b:1 c:1", 1},
      {"condition as written", krspFirstFit, {"arch=x86"}, "b:1 c:1", 0},
      {"comparison", krspFirstFit, {"cores>10"}, "b:1 c:1", 0},
      {"position in the list", krspFirstFit, {"cores>100", "cores<10"}, "a:4", 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NodeSetPriorityType = R.Prio;
    std::vector<char *> L;
    for (const char *S : R.ReqSets)
      L.push_back(const_cast<char *>(S));
    L.push_back(nullptr);
    // The requirement only borrows the local array. The pointer is set back to null before L goes
    // out of scope at the end of the row, otherwise the job would keep a dangling list.
    J->Req[0]->SetList = L.data();
    List({{A, 4}, {B, 1}, {C, 1}});
    // The requirement's own list counts, not the call's.
    EXPECT_EQ(SUCCESS, Select(J, krstVarAttr, krssFirstOf, {"ignored"}));
    J->Req[0]->SetList = nullptr;
    EXPECT_EQ(R.Want, Names());
    EXPECT_EQ(R.WantSet, SelIndex);
  }
  // Without a requirement list there is no variable-attribute set: the job cannot run.
  List({{A, 4}, {B, 1}});
  EXPECT_EQ(FAILURE, Select(J, krstVarAttr, krssFirstOf, {"arch"}));
}

TEST_F(KJobSelectNodeSetTest, AtMost1024SetsAndTheEndEntryStays)
{
  kjob_t *J = Job("j", 1, 1);
  KPar[0].NodeSetPriorityType = krspNONE; // the last adequate set: reads every entry
  knode_t *A = Node("a", 8, 1000);
  // The same attribute name is stored many times with different values, and a bare "rack" makes
  // one set per value. This fills the limit exactly. Each set holds the node's single task, so the
  // last one, at KMAX_NODESET - 1, is chosen.
  for (int V = 0; V < KMAX_NODESET; V++)
    A->AttrList.emplace("rack", "r" + std::to_string(V));
  std::vector<char *> L = {const_cast<char *>("rack"), nullptr};
  J->Req[0]->SetList = L.data();
  List({{A, 1}});
  EXPECT_EQ(SUCCESS, Select(J, krstVarAttr, krssFirstOf, {}));
  EXPECT_EQ(KMAX_NODESET - 1, SelIndex);
  EXPECT_EQ("a:1", Names());

  // One value more is refused with the event and fails the call.
  A->AttrList.emplace("rack", "r" + std::to_string(KMAX_NODESET));
  CaptureLog(3);
  List({{A, 1}});
  EXPECT_EQ(FAILURE, Select(J, krstVarAttr, krssFirstOf, {}));
  J->Req[0]->SetList = nullptr;
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("The maximum number of node sets has been exceeded."))
      << Log;

  // Too many reservation sets: the sets are unusable, so the list stays as it was.
  std::vector<knode_t *> None;
  // The bound is inclusive, giving KMAX_NODESET + 1 members, one more than fits. They are held on
  // no node, so the limit itself is what the call meets.
  for (int R = 0; R <= KMAX_NODESET; R++)
    Rsv(("g" + std::to_string(R)).c_str(), "big", None);
  List({{A, 1}});
  // Overflow is treated differently by set type: too many attribute values fail the call above,
  // while too many reservations end in SUCCESS with the list untouched.
  EXPECT_EQ(SUCCESS, Select(J, krstReservation, krssFirstOf, {"big"}));
  EXPECT_EQ("a:1", Names());
}

TEST_F(KJobSelectNodeSetTest, NodeSetsIgnoredLeaveTheListAlone)
{
  knode_t *A = FNode("a", {"s1"});
  knode_t *B = FNode("b", {"s2"});
  kjob_t *J = Job("j", 1, 6);
  struct Row {
    const char *Name;
    KNodeSetTypeEnum Type;
    KNodeSetSelectionEnum Sel;
    bool HostList;
  };
  // The job needs 6 tasks and the list holds 2, so SUCCESS also shows that the task count is not
  // checked when node sets are ignored.
  const Row Rows[] = {
      {"no set type", krstNONE, krssFirstOf, false},
      {"no selection", krstFeature, krssNONE, false},
      {"host list", krstFeature, krssFirstOf, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.HostList)
      bmset(&J->IFlags, kjifHostList);
    else
      bmunset(&J->IFlags, kjifHostList);
    List({{A, 1}, {B, 1}});
    EXPECT_EQ(SUCCESS, Select(J, R.Type, R.Sel, {"s1"}));
    EXPECT_EQ("a:1 b:1", Names());
  }
  bmunset(&J->IFlags, kjifHostList);
  List({{A, 1}, {B, 1}});
  // A missing job is refused before the list is touched, unlike a failed flat selection, which
  // empties it.
  EXPECT_EQ(FAILURE, KJobSelectNodeSet(nullptr, nullptr, KTEST_NOW, krstFeature, krssFirstOf,
                                       nullptr, &NL, nullptr, -1, nullptr, nullptr, nullptr));
  EXPECT_EQ("a:1 b:1", Names());
  // An empty candidate list is a failure too, even with a valid job and set.
  KNLClear(&NL);
  EXPECT_EQ(FAILURE, Select(J, krstFeature, krssFirstOf, {"s1"}));
}

TEST_F(KJobSelectNodeSetTest, SystemJobsNeedNoTasks)
{
  knode_t *A = FNode("a", {"s1"});
  kjob_t *J = Job("j", 1, 6);
  J->System = new ksysjob_t{};
  J->System->JobType = ksjtGeneric;
  KPar[0].NodeSetIsOptional = TRUE;
  // A system job is not held to the task count of its sets.
  List({{A, 1}});
  // Set s1 offers 1 task against the 6 asked for, which fails an ordinary job in the tests above.
  EXPECT_EQ(SUCCESS, Select(J, krstFeature, krssOneOf, {"s1"}));
  EXPECT_EQ("a:1", Names());
}

// Adds a two-level layout: rack1 holds n1, n2 and n3, while sw2 runs across racks with n2, n3 and
// n4. That overlap makes it visible whether a nested set is applied to the nodes of the outer set
// or to the full list.
class KJobSelectNodeSetNestedTest : public KJobSelectNodeSetTest {
 protected:
  void SetUp() override
  {
    KJobSelectNodeSetTest::SetUp();
    KPar[0].NodeSetPriorityType = krspFirstFit;
    N1 = FNode("n1", {"rack1", "sw1"});
    N2 = FNode("n2", {"rack1", "sw2"});
    N3 = FNode("n3", {"rack1", "sw2"});
    N4 = FNode("n4", {"rack2", "sw2"});
    // The key "1" names the level, and the entry points at the member array Level1. The list does
    // not own that array, so TearDown frees the list without a release function for its contents.
    KULLAdd(&Nested, "1", Level1, nullptr, nullptr);
  }
  void TearDown() override
  {
    KULLFree(&Nested, nullptr);
    KJobSelectNodeSetTest::TearDown();
  }
  knode_t *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N4 = nullptr;
  char *Level1[3] = {const_cast<char *>("sw1"), const_cast<char *>("sw2"), nullptr};
  kln_t *Nested = nullptr;
};

TEST_F(KJobSelectNodeSetNestedTest, TriesTheNextLevelInOrderOnTheListBeforeEachTry)
{
  struct Row {
    const char *Name;
    int Tasks;
    int Want;
    const char *WantList, *WantSet;
  };
  // Rack1 offers 2 + 4 + 4 = 10 tasks. For 6 tasks sw1 has 2 and fails, then sw2 within rack1 has
  // 8. For 9 tasks rack1 would do, but neither nested set does; adding n4 would lift sw2 to 12 and
  // wrongly pass. On that failure the list is left with the nodes of rack1, not emptied.
  const Row Rows[] = {
      {"first nested set holds the job", 2, SUCCESS, "n1:2", "sw1"},
      // sw1 is too small; sw2 is tried on rack1's nodes, so n4 (sw2, rack2) stays out.
      {"second nested set after the first fails", 6, SUCCESS, "n2:4 n3:4", "sw2"},
      {"no nested set holds the job", 9, FAILURE, "n1:2 n2:4 n3:4", nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("j" + std::to_string(R.Tasks)).c_str(), 1, R.Tasks);
    List({{N1, 2}, {N4, 4}, {N2, 4}, {N3, 4}});
    EXPECT_EQ(R.Want, Select(J, krstFeature, krssFirstOf, {"rack1", "rack2"}, 0, "rack1", Nested));
    EXPECT_EQ(R.WantList, Names());
    // The failing row names no set, so its index is not checked and Feature is not called with a
    // null name.
    if (R.WantSet != nullptr) {
      EXPECT_EQ(Feature(R.WantSet), SelIndex);
    }
  }
}

TEST_F(KJobSelectNodeSetNestedTest, OnlyTheLevelBelowIsExamined)
{
  // A level "2" would split sw2 further; the nested call gets no nested list, so it is never
  // looked at.
  char *Level2[2] = {const_cast<char *>("nosuch"), nullptr};
  KULLAdd(&Nested, "2", Level2, nullptr, nullptr);
  kjob_t *J = Job("j", 1, 6);
  List({{N1, 2}, {N2, 4}, {N3, 4}});
  EXPECT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, {"rack1"}, 0, "rack1", Nested));
  EXPECT_EQ("n2:4 n3:4", Names());
  // Without the level the flat selection stands.
  List({{N1, 2}, {N2, 4}, {N3, 4}});
  EXPECT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, {"rack1"}, 0, "rack1", nullptr));
  EXPECT_EQ("n1:2 n2:4 n3:4", Names());
}

TEST(KNodeFulfilsVarAttrNodeSet, ReadsOneCondition)
{
  knode_t N{};
  N.AttrList.emplace("arch", "x86");
  N.AttrList.emplace("mem", "64");
  struct Row {
    const char *Cond;
    kbool_t Want;
  };
  // The last row joins two conditions that both hold for the node, yet the result is FALSE: the
  // function takes one condition and does not read a comma as "and". An attribute the node lacks
  // also gives FALSE.
  const Row Rows[] = {
      {"arch=x86", TRUE}, {"arch=arm", FALSE}, {"mem>32", TRUE},  {"mem<32", FALSE},
      {"gpu=yes", FALSE}, {"", FALSE},         {"arch=x86,mem>32", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Cond);
    EXPECT_EQ(R.Want, __NodeFulfilsVarAttrNodeSet(R.Cond, &N));
  }
}

// Shared-memory aggregates per feature; the job needs 8 processors.
TEST_F(KJobSelectNodeSetTest, MinimumLossPrefersTheSetNeedingFewestNodeBoards)
{
  KPar[0].NodeSetPriorityType = krspMinLoss;
  knode_t *A1 = FNode("a1", {"smpA"});
  knode_t *A2 = FNode("a2", {"smpA"});
  knode_t *B1 = FNode("b1", {"smpB"});
  knode_t *C1 = FNode("c1", {"smpC"});
  knode_t *D1 = FNode("d1", {"smpD"});
  A1->CRes.Procs = A2->CRes.Procs = 4; // 2 boards
  B1->CRes.Procs = 8;                  // 1 board
  C1->CRes.Procs = 16;                 // 1 board, but its aggregate is too small
  D1->CRes.Procs = 2;                  // 4 boards on a set of one node
  struct Agg {
    const char *F;
    knode_t *N;
    int Procs;
  };
  for (const Agg &G : std::vector<Agg>{{"smpA", A1, 64}, {"smpB", B1, 64}, {"smpC", C1, 4},
                                       {"smpD", D1, 64}}) {
    // The aggregate is created under the feature's index, which links it to the node set of the
    // same name.
    ksmpnode_t *S = KSMPNodeCreate(G.F, Feature(G.F), G.N);
    ASSERT_NE(nullptr, S);
    S->ARes.Procs = S->CRes.Procs = G.Procs;
    S->ARes.Mem = S->CRes.Mem = 100000;
  }
  kjob_t *J = Job("j", 1, 8);
  J->TotalProcCount = 8;
  J->Req[0]->ReqMem = 100;
  struct Row {
    const char *Name;
    bool Shared;
    std::vector<const char *> Sets;
    int Want;
    const char *WantList;
  };
  // Boards are the job's 8 processors divided by those of a node, rounded up: 2 for smpA, 1 for
  // smpB, 4 for smpD. smpD has a single node, so 4 boards cannot be met. Without shared memory
  // boards are not weighed, and smpA wins as the last set with 8 tasks although smpB needs fewer
  // boards.
  const Row Rows[] = {
      {"fewest boards wins over the first", true, {"smpC", "smpA", "smpB"}, SUCCESS, "b1:8"},
      {"too small an aggregate is passed over", true, {"smpC", "smpA"}, SUCCESS, "a1:4 a2:4"},
      {"more boards than nodes in the set", true, {"smpD", "smpA"}, SUCCESS, "a1:4 a2:4"},
      {"no set rated", true, {"smpC", "smpD"}, FAILURE, ""},
      {"without shared memory the last adequate set", false, {"smpB", "smpA"}, SUCCESS,
       "a1:4 a2:4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.Shared)
      bmset(&KPar[1].Flags, kpfSharedMem);
    else
      bmunset(&KPar[1].Flags, kpfSharedMem);
    // c1 and d1 are listed with enough tasks for the job on their own, so the failure with smpC
    // and smpD comes from the aggregate and the board count, not from the tasks.
    List({{C1, 16}, {D1, 8}, {A1, 4}, {A2, 4}, {B1, 8}});
    EXPECT_EQ(R.Want, Select(J, krstFeature, krssFirstOf, R.Sets));
    EXPECT_EQ(R.WantList, Names());
  }
}

// Sets needing the same number of boards: the one where the job takes the smaller share of
// its aggregate (processors or memory, the larger of the two) wins, whatever the list order;
// KSMPGetMinLossIndex gives that set's position in the caller's index list.
TEST_F(KJobSelectNodeSetTest, MinimumLossTieGoesToTheSmallerShareOfTheAggregate)
{
  KPar[0].NodeSetPriorityType = krspMinLoss;
  bmset(&KPar[1].Flags, kpfSharedMem);
  knode_t *E1 = FNode("e1", {"smpE"});
  knode_t *F1 = FNode("f1", {"smpF"});
  knode_t *G1 = FNode("g1", {"smpG"});
  knode_t *H1 = FNode("h1", {"smpH"});
  // The aggregates of a node are found through the global node-set list.
  const char *ListNames[] = {"smpE", "smpF", "smpG", "smpH"};
  for (int I = 0; I < 4; I++)
    KUStrDup(&KPar[0].NodeSetList[I], ListNames[I]);
  struct Agg {
    const char *F;
    knode_t *N;
    int Procs, Mem;
  };
  for (const Agg &A : std::vector<Agg>{{"smpE", E1, 64, 100000}, {"smpF", F1, 16, 100000},
                                       {"smpG", G1, 64, 2000}, {"smpH", H1, 64, 100000}}) {
    // Equal processors give each set one board for the 8 requested, which forces the tie that the
    // share then has to break.
    A.N->CRes.Procs = 8; // one board each
    ksmpnode_t *S = KSMPNodeCreate(A.F, Feature(A.F), A.N);
    ASSERT_NE(nullptr, S);
    S->ARes.Procs = S->CRes.Procs = A.Procs;
    S->ARes.Mem = S->CRes.Mem = A.Mem;
  }
  kjob_t *J = Job("j", 1, 8);
  J->TotalProcCount = 8;
  J->Req[0]->ReqMem = 100;
  EXPECT_DOUBLE_EQ(8.0 / 64, KSMPNodeGetJobUse(E1, J, KTEST_NOW));
  EXPECT_DOUBLE_EQ(8.0 / 16, KSMPNodeGetJobUse(F1, J, KTEST_NOW));
  EXPECT_DOUBLE_EQ(1000.0 / 2000, KSMPNodeGetJobUse(G1, J, KTEST_NOW)) << "memory is larger";

  struct Row {
    const char *Name;
    std::vector<const char *> Sets;
    const char *WantList;
    std::vector<const char *> Index; // the caller's set index list, in order
    int WantPos;                     // KSMPGetMinLossIndex
  };
  // The shares are 8/64 = 0.125 for smpE and 8/16 = 0.5 for smpF. smpG has the same processor
  // share as smpE, but 1000/2000 = 0.5 of its memory is larger and counts, so smpH wins. In the
  // last row smpE is still the best set, but the index list holds only smpF, so no position can be
  // given.
  const Row Rows[] = {
      {"smaller processor share listed second", {"smpF", "smpE"}, "e1:8", {"smpF", "smpE"}, 1},
      {"smaller processor share listed first", {"smpE", "smpF"}, "e1:8", {"smpE", "smpF"}, 0},
      {"memory share decides", {"smpG", "smpH"}, "h1:8", {"smpG", "smpH"}, 1},
      {"chosen set not in the index list", {"smpF", "smpE"}, "e1:8", {"smpF"}, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    List({{E1, 8}, {F1, 8}, {G1, 8}, {H1, 8}});
    EXPECT_EQ(SUCCESS, Select(J, krstFeature, krssFirstOf, R.Sets));
    EXPECT_EQ(R.WantList, Names());

    // Filled again because Select has just narrowed the list to the winner; the position lookup
    // must see the four candidates.
    List({{E1, 8}, {F1, 8}, {G1, 8}, {H1, 8}});
    std::vector<char *> SetList;
    for (const char *S : R.Sets)
      SetList.push_back(const_cast<char *>(S));
    SetList.push_back(nullptr);
    std::vector<int> Index;
    for (const char *S : R.Index)
      Index.push_back(Feature(S));
    // The index list has no length argument, so -1 marks its end.
    Index.push_back(-1);
    EXPECT_EQ(R.WantPos, KSMPGetMinLossIndex(J, SetList.data(), Index.data(), &NL, KTEST_NOW));
    EXPECT_EQ(4, KNLCount(&NL)) << "the caller's list is left whole";
  }
  const int Index[] = {Feature("smpE"), -1};
  char *Sets[] = {const_cast<char *>("smpE"), nullptr};
  EXPECT_EQ(-1, KSMPGetMinLossIndex(nullptr, Sets, Index, &NL, KTEST_NOW));
  EXPECT_EQ(-1, KSMPGetMinLossIndex(J, nullptr, Index, &NL, KTEST_NOW));
  EXPECT_EQ(-1.0, KSMPNodeGetJobUse(nullptr, J, KTEST_NOW));
  // The names were duplicated into the partition's global list, so they are released here; the
  // fixture's TearDown does not do it.
  for (int I = 0; I < 4; I++)
    KUFree(&KPar[0].NodeSetList[I]);
}

TEST_F(KJobSelectNodeSetTest, ChosenConditionJoinsTheRequestedAttributesOnce)
{
  knode_t *A = Node("a", 8, 1000);
  knode_t *B = Node("b", 8, 1000);
  A->AttrList.emplace("arch", "arm");
  B->AttrList.emplace("arch", "x86");
  kjob_t *J = Job("j", 1, 2);
  KPar[0].NodeSetPriorityType = krspFirstFit;
  std::vector<char *> L = {const_cast<char *>("arch=x86"), nullptr};
  J->Req[0]->SetList = L.data();
  // Without parent containers the requirement stays as it was.
  List({{A, 4}, {B, 4}});
  ASSERT_EQ(SUCCESS, Select(J, krstVarAttr, krssFirstOf, {}));
  EXPECT_TRUE(J->Req[0]->ReqAttr.empty());
  // With two containers the condition is added once.
  kvc_t VC1{}, VC2{};
  // The containers are local objects, so the list is freed without releasing its contents and
  // before they go out of scope; the job must not keep pointers to them.
  KULLAdd(&J->ParentVCs, "vc1", &VC1, nullptr, nullptr);
  KULLAdd(&J->ParentVCs, "vc2", &VC2, nullptr, nullptr);
  List({{A, 4}, {B, 4}});
  ASSERT_EQ(SUCCESS, Select(J, krstVarAttr, krssFirstOf, {}));
  J->Req[0]->SetList = nullptr;
  KULLFree(&J->ParentVCs, nullptr);
  EXPECT_EQ("b:4", Names());
  // Two parent containers must not add the condition twice. It is stored split at the operator,
  // with "arch" as the name and "x86" as the value.
  ASSERT_EQ(1u, J->Req[0]->ReqAttr.size());
  EXPECT_EQ("arch", J->Req[0]->ReqAttr[0].Name);
  EXPECT_EQ("x86", J->Req[0]->ReqAttr[0].Value);
}
