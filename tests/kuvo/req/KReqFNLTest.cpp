#include "KReqFNL.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KACL.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeREStamp.h"
#include "KNodeTableEnd.h"
#include "KReqCheck.h"
#include "KReqFNLInPlace.h"
#include "KReqNodeSet.h"
#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

class KReqFNLTest : public KReqTest {
 protected:
  int Get(const kjob_t *J, const kpar_t *P, long Start, const kbitmap_t *Mode = nullptr)
  {
    NC = TC = -1;
    EMsg[0] = '\0';
    return KReqGetFNL(J, J->Req[0], P, nullptr, &DstNL, &NC, &TC, Start, Mode, EMsg);
  }
  std::string Names()
  {
    std::string S;
    knode_t *N = nullptr;
    int T = 0;
    for (int I = 0; KNLGetValAtIndex(&DstNL, I, &N, &T) == SUCCESS; I++)
      S += std::string(N->Name) + ":" + std::to_string(T) + " ";
    return S;
  }
  // The search of X's first requirement in partition 1 with no bound, as "RC nodes/tasks
  // names": through the shape lists (Shared) or without them (Fresh).
  std::string Shared(const kjob_t *X)
  {
    const int RC = KReqGetFNL(X, X->Req[0], &KPar[1], nullptr, &DstNL, &NC, &TC, KREQ_INFINITY,
                              nullptr, nullptr);
    return std::to_string(RC) + " " + std::to_string(NC) + "/" + std::to_string(TC) + " " +
           Names();
  }
  std::string Fresh(const kjob_t *X)
  {
    KReqFNLShapeEnable(false);
    std::string S = Shared(X);
    KReqFNLShapeEnable(true);
    return S;
  }
  knl_t DstNL;
  int NC = -1, TC = -1;
  char EMsg[KMAX_LINE] = "";
};

TEST_F(KReqFNLTest, ListsTheNodesThatCanServeTheRequirement)
{
  Node("a", 4, 1000);
  knode_t *Small = Node("small", 4, 100);
  Node("b", 2, 1000);
  knode_t *Down = Node("down", 4, 1000, knsDown);
  kjob_t *J = Job("j.1", 1, 6);
  J->Req[0]->ReqNR[krMem] = 500;
  J->Req[0]->ReqNRC[krMem] = kcmpGE;
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:4 b:2 ", Names());
  EXPECT_EQ(2, NC);
  EXPECT_EQ(6, TC);
  std::string E = EMsg;
  EXPECT_NE(std::string::npos, E.find("node small does not satisfy j.1:0 (Memory)")) << E;
  EXPECT_EQ(std::string::npos, E.find("node down")) << "an unavailable state is only logged";
  (void)Small;
  (void)Down;
}

TEST_F(KReqFNLTest, NodePoliciesStillBoundTheTaskCount)
{
  knode_t *A = Node("a", 8, 1000);
  A->NP = new knpolicy_t{};
  A->NP->MaxPEPerJob = 0.25; // a single job may take a quarter of the node
  kjob_t *J = Job("j.1", 1, 1);
  J->Req[0]->NAccessPolicy = knacSingleJob;
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:2 ", Names()) << "the resource check must not undo the policy's bound";
}

TEST_F(KReqFNLTest, TooFewTasksFailsButBestEffortTakesWhatThereIs)
{
  Node("a", 4, 1000);
  kjob_t *J = Job("j.1", 1, 6);
  EXPECT_EQ(FAILURE, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ(4, TC) << "the outputs describe what was found";
  EXPECT_EQ(1, NC);
  bmset(&J->Flags, kjfBestEffort);
  EXPECT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));

  kjob_t *K = Job("k.1", 1, 2);
  K->Req[0]->NodeCount = 2;
  EXPECT_EQ(FAILURE, Get(K, &KPar[1], KTEST_NOW)) << "one node of two";
}

TEST_F(KReqFNLTest, TaskCapsFromTasksPerNodeAndSingleTask)
{
  knode_t *A = Node("a", 8, 1000);
  kjob_t *J = Job("j.1", 1, 1);
  J->Req[0]->TasksPerNode = 2;
  bmset(&J->IFlags, kjifMaxTPN);
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:2 ", Names());
  A->SpecNAPolicy = knacSingleTask;
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:1 ", Names());
}

TEST_F(KReqFNLTest, GlobalPartitionTakesOnlyAccessiblePartitions)
{
  Node("a", 4, 1000);
  knode_t *B = Node("b", 4, 1000);
  B->PtIndex = 2;
  kjob_t *J = Job("j.1", 1, 1);
  ASSERT_EQ(SUCCESS, Get(J, &KPar[0], KTEST_NOW));
  EXPECT_EQ("a:4 ", Names());
  bmset(&J->PAL, 2);
  ASSERT_EQ(SUCCESS, Get(J, &KPar[0], KTEST_NOW));
  EXPECT_EQ("a:4 b:4 ", Names());
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:4 ", Names()) << "another named partition is not requested";
}

TEST_F(KReqFNLTest, CacheServesOnlyTheSameJobStartAndMode)
{
  knode_t *A = Node("a", 4, 1000);
  kjob_t *J = Job("j.1", 1, 1);
  kjob_t *K = Job("k.1", 1, 1);
  KReqEnableFNLCaching(true);
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ(TRUE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW, false));
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW + 60, false));
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW, true));

  A->CRes.Procs = A->ARes.Procs = 2; // the cached list still says 4
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:4 ", Names());
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW + 60)) << "another start time is computed";
  EXPECT_EQ("a:2 ", Names());
  kbitmap_t FirstFit;
  bmset(&FirstFit, KREQ_RESMODE_FIRSTFIT);
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW, &FirstFit));
  EXPECT_EQ("a:2 ", Names()) << "and so is first-fit mode";

  ASSERT_EQ(SUCCESS, Get(K, &KPar[1], KTEST_NOW));
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW, false))
      << "storing another job's list drops the first job's";
  EXPECT_EQ(TRUE, KReqHasFeasibleNodeList(K, 0, 1, KTEST_NOW, false));

  KReqEnableFNLCaching(false);
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(K, 0, 1, KTEST_NOW, false));
  KReqEnableFNLCaching(true);
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(K, 0, 1, KTEST_NOW, false)) << "switching off clears";
}

// The cache stores and hands out lists in one block; what it hands out is what the writes
// entry by entry (node, count, terminator, growing the list as they go) make of the stored
// list in the caller's list: the same entries, the same capacity, whatever lay behind the
// terminator kept, and the same failure for an entry with a negative count.
TEST_F(KReqFNLTest, CachedListsCopyOutAsEntryByEntryWrites)
{
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 40; I++)
    Nodes.push_back(Node(("n" + std::to_string(I)).c_str(), 4, 1000));
  kjob_t *J = Job("j.1", 1, 1);
  // The reference: the writes entry by entry.
  const auto Written = [](knl_t *Dst, const knl_t *Src) {
    int I = 0;
    knode_t *N = nullptr;
    int T = 0;
    for (; KNLGetValAtIndex(Src, I, &N, &T) == SUCCESS; I++)
      if (KNLSetNodeAtIndex(Dst, I, N) == FAILURE || KNLSetTCAtIndex(Dst, I, T) == FAILURE)
        return FAILURE;
    return KNLTerminateAtIndex(Dst, I) == SUCCESS || I == 0 ? SUCCESS : FAILURE;
  };
  const auto Entries = [](const knl_t &L) {
    std::string S = "size " + std::to_string(L.Size) + ":";
    for (int I = 0; I < L.Size; I++)
      S += " " + std::string(L.Array[I].N != nullptr ? L.Array[I].N->Name : "-") + "x" +
           std::to_string(L.Array[I].TC);
    return S;
  };
  struct Row {
    const char *Name;
    int Count;        // entries of the stored list
    int Capacity;     // its capacity (0: none); no terminator when it equals Count
    int NegativeAt;   // entry given a negative count, -1 none
    int DstCapacity;  // the caller's list before: capacity (filled with n39 x 9 entries)
  };
  const Row Rows[] = {
      {"empty into nothing", 0, 0, -1, 0},      {"empty into a list", 0, 4, -1, 6},
      {"one into nothing", 1, 2, -1, 0},        {"many into nothing", 37, 64, -1, 0},
      {"many into a small list", 37, 40, -1, 5}, {"many into a larger list", 12, 13, -1, 30},
      {"exactly the capacity", 8, 8, -1, 3},    {"a capacity of a power of two", 16, 17, -1, 8},
      {"negative count inside", 9, 12, 4, 2},   {"negative count first", 5, 8, 0, 0},
  };
  KReqEnableFNLCaching(true);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t Src;
    if (R.Capacity > 0) {
      Src.Array = static_cast<knalloc_old_t *>(
          std::calloc(static_cast<size_t>(R.Capacity), sizeof(knalloc_old_t)));
      Src.Size = R.Capacity;
    }
    for (int I = 0; I < R.Count; I++)
      Src.Array[I] = knalloc_old_t{Nodes[static_cast<size_t>(I)], (I == R.NegativeAt) ? -3 : I + 1};
    const auto Before = [&R, &Nodes](knl_t *L) {
      for (int I = 0; I < R.DstCapacity; I++)
        KNLSetNodeAtIndex(L, I, Nodes[39]), KNLSetTCAtIndex(L, I, 9);
    };
    knl_t Want;
    Before(&Want);
    KNLClear(&Want);
    const int WantRC = Written(&Want, &Src);

    KReqClearFeasibleNodeListCache();
    const int StoreRC = KReqCacheFeasibleNodeList(J, 0, 1, KTEST_NOW, false, &Src, R.Count, 5);
    if (R.NegativeAt >= 0) {
      EXPECT_EQ(FAILURE, WantRC);
      EXPECT_EQ(FAILURE, StoreRC) << "a list the writes refuse is not stored";
      EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW, false));
      continue;
    }
    ASSERT_EQ(SUCCESS, WantRC);
    ASSERT_EQ(SUCCESS, StoreRC);
    knl_t Got;
    Before(&Got);
    int GotNC = -1, GotTC = -1;
    ASSERT_EQ(TRUE, KReqGetFeasibleNodeList(J, 0, 1, KTEST_NOW, false, &Got, &GotNC, &GotTC));
    EXPECT_EQ(Entries(Want), Entries(Got));
    EXPECT_EQ(R.Count, GotNC);
    EXPECT_EQ(5, GotTC);
  }
  KReqEnableFNLCaching(false);
}

// A list the cache holds is handed to a reader that wants no copy where it lies, and stays
// there (with what it held) while a later call stores another job's lists; the call after
// that frees it. With serving in place off the reader gets a copy of the same list.
TEST_F(KReqFNLTest, CachedListsAreReadWhereTheyLieUntilTheNextCall)
{
  Node("a", 4, 1000);
  Node("b", 2, 1000);
  kjob_t *J = Job("j.1", 1, 1);
  kjob_t *K = Job("k.1", 2, 1); // two processors a task: another list
  KReqEnableFNLCaching(true);
  ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KTEST_NOW));
  const std::string Stored = Names();
  EXPECT_EQ("a:4 b:2 ", Stored);
  const auto Read = [](const knl_t *L) {
    std::string S;
    for (int I = 0; I < L->Size && L->Array[I].N != nullptr; I++)
      S += std::string(L->Array[I].N->Name) + ":" + std::to_string(L->Array[I].TC) + " ";
    return S;
  };
  knl_t Scratch;
  const knl_t *List = nullptr;
  ASSERT_EQ(SUCCESS, KReqGetFNLInPlace(J, J->Req[0], &KPar[1], &Scratch, &List, KTEST_NOW));
  EXPECT_NE(&Scratch, List) << "the cached list itself";
  EXPECT_EQ(Stored, Read(List));
  EXPECT_EQ("", Read(&Scratch)) << "nothing is copied";

  ASSERT_EQ(SUCCESS, Get(K, &KPar[1], KTEST_NOW)); // stores K's lists, dropping J's
  const std::string StoredK = Names();
  EXPECT_EQ("a:2 b:1 ", StoredK);
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW, false));
  EXPECT_EQ(Stored, Read(List)) << "a dropped list stays as it was until the next call";

  KReqFNLCacheInPlace(false);
  const knl_t *Copied = nullptr;
  ASSERT_EQ(SUCCESS, KReqGetFNLInPlace(K, K->Req[0], &KPar[1], &Scratch, &Copied, KTEST_NOW));
  EXPECT_EQ(&Scratch, Copied);
  EXPECT_EQ(StoredK, Read(Copied));
  KReqFNLCacheInPlace(true);

  // Stored lists reuse the storage of dropped ones only once no reader holds them.
  kjob_t *L = Job("l.1", 1, 1);
  ASSERT_EQ(SUCCESS, Get(L, &KPar[1], KTEST_NOW));
  ASSERT_EQ(SUCCESS, KReqGetFNLInPlace(L, L->Req[0], &KPar[1], &Scratch, &List, KTEST_NOW));
  EXPECT_EQ(Stored, Read(List));
  kjob_t *M = Job("m.1", 4, 1);
  ASSERT_EQ(SUCCESS, Get(M, &KPar[1], KTEST_NOW));
  EXPECT_EQ("a:1 ", Names());
  EXPECT_EQ(Stored, Read(List)) << "L's dropped list is not written over";
  KReqFNLCacheInPlace(true);
  KReqEnableFNLCaching(false);
}

// Within a pass the cache keeps a job's list as it was stored even where it stands for the
// shape's own list: dropping every shape list and changing a node leaves what the cache hands
// out (copied or in place) as it was, while another job's search sees the change.
TEST_F(KReqFNLTest, CachedShapeListsStayAsStoredWhenTheShapeListsGo)
{
  knode_t *A = Node("a", 4, 1000);
  Node("b", 2, 1000);
  kjob_t *First = Job("f.1", 1, 1);
  kjob_t *J = Job("j.1", 1, 1);
  kjob_t *K = Job("k.1", 1, 1);
  KReqFNLShapeReset();
  {
    KReqFNLShapeScope Scope;
    KReqEnableFNLCaching(true);
    int NCount = 0, TCount = 0;
    // The first job of the shape builds its list; the next one is served from it.
    ASSERT_EQ(SUCCESS, KReqGetFNLCounts(First, First->Req[0], &KPar[1], &NCount, &TCount,
                                        KREQ_INFINITY));
    ASSERT_EQ(SUCCESS,
              KReqGetFNLCounts(J, J->Req[0], &KPar[1], &NCount, &TCount, KREQ_INFINITY));
    EXPECT_EQ(1, KReqFNLShapeStats().Reused);
    KReqFNLShapeDrop();
    A->CRes.Procs = A->ARes.Procs = 1;
    knl_t Scratch;
    const knl_t *List = nullptr;
    ASSERT_EQ(SUCCESS, KReqGetFNLInPlace(J, J->Req[0], &KPar[1], &Scratch, &List, KREQ_INFINITY));
    std::string InPlace;
    for (int I = 0; I < List->Size && List->Array[I].N != nullptr; I++)
      InPlace += std::string(List->Array[I].N->Name) + ":" + std::to_string(List->Array[I].TC) + " ";
    EXPECT_EQ("a:4 b:2 ", InPlace) << "the list as stored";
    ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KREQ_INFINITY));
    EXPECT_EQ("a:4 b:2 ", Names());
    EXPECT_EQ(6, TC);
    ASSERT_EQ(SUCCESS, Get(K, &KPar[1], KREQ_INFINITY));
    EXPECT_EQ("a:1 b:2 ", Names()) << "another job's search sees the node as it is";
    KReqEnableFNLCaching(false);
  }
  KReqFNLShapeReset();
}

TEST_F(KReqFNLTest, SourceListSkipsTheStaticMatchButAppliesHostLists)
{
  knode_t *A = Node("a", 4, 1000);
  knode_t *B = Node("b", 4, 1000);
  kjob_t *J = Job("j.1", 1, 1);
  knl_t Src;
  KNLSetNodeAtIndex(&Src, 0, A);
  KNLSetNodeAtIndex(&Src, 1, B);
  KNLTerminateAtIndex(&Src, 2);
  KNLSetNodeAtIndex(&J->ExcHList, 0, B);
  KNLTerminateAtIndex(&J->ExcHList, 1);
  KReqEnableFNLCaching(true);
  ASSERT_EQ(SUCCESS, KReqGetFNL(J, J->Req[0], &KPar[1], &Src, &DstNL, &NC, &TC, KTEST_NOW,
                                nullptr, EMsg));
  EXPECT_EQ("a:4 ", Names());
  EXPECT_NE(std::string::npos, std::string(EMsg).find("node b is in excluded hostlist"));
  EXPECT_EQ(FALSE, KReqHasFeasibleNodeList(J, 0, 1, KTEST_NOW, false))
      << "lists from a source list are never cached";
}

TEST_F(KReqFNLTest, MissingArgumentsGiveEmptyOutputs)
{
  kjob_t *J = Job("j.1", 1, 1);
  EXPECT_EQ(FAILURE, KReqGetFNL(J, J->Req[0], nullptr, nullptr, &DstNL, &NC, &TC, KTEST_NOW,
                                nullptr, EMsg));
  EXPECT_EQ(0, NC);
  EXPECT_EQ(0, TC);
}

TEST_F(KReqFNLTest, NodeAccessListKeepsOtherJobsOff)
{
  struct Row {
    const char *Name;
    const char *NodeUser; // null: the node has no access list
    const char *JobUser;  // null: the job has no credential list
    bool Listed;
  };
  const Row Rows[] = {
      {"no access list", nullptr, "bob", true},
      {"listed user", "ann", "ann", true},
      {"other user", "ann", "bob", false},
      {"job without credentials", "ann", nullptr, false},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string NName = "acl" + std::to_string(I);
    knode_t *N = Node(NName.c_str(), 4, 1000);
    kjob_t *J = Job(("j.acl" + std::to_string(I++)).c_str(), 1, 1);
    ASSERT_NE(nullptr, N);
    ASSERT_NE(nullptr, J);
    if (R.NodeUser != nullptr) {
      ASSERT_EQ(SUCCESS, KACLSet(&N->Cred.ACL, kaUser, R.NodeUser, kcmpSEQ, knmPositiveAffinity,
                                 nullptr, TRUE));
    }
    if (R.JobUser != nullptr) {
      ASSERT_EQ(SUCCESS, KACLSet(&J->Credential.CL, kaUser, R.JobUser, kcmpSEQ,
                                 knmPositiveAffinity, nullptr, TRUE));
    }
    ASSERT_EQ(R.Listed ? SUCCESS : FAILURE, Get(J, &KPar[1], KTEST_NOW));
    EXPECT_EQ(R.Listed ? NName + ":4 " : "", Names());
    const std::string Why = "node " + NName + " has exclusive ACL";
    EXPECT_EQ(!R.Listed, std::string(EMsg).find(Why) != std::string::npos) << EMsg;
    KACLFreeList(&N->Cred.ACL);
    KACLFreeList(&J->Credential.CL);
    // Each row looks at its own node only.
    N->State = N->EState = knsDown;
  }
}

TEST_F(KReqFNLTest, RequiredNodeSetsMustHoldTheRequirement)
{
  knode_t *A = Node("a", 4, 1000);
  knode_t *B = Node("b", 4, 1000);
  KNodeFeatureGetIndex("fast", kAdd, &A->FeatureBM);
  KNodeFeatureGetIndex("slow", kAdd, &B->FeatureBM);
  KPar[0].NodeSetIsOptional = FALSE;
  struct Row {
    const char *Name;
    int Tasks;
    int Want;
    const char *WantList;
  };
  const Row Rows[] = {
      // One set of 4 holds 3 tasks; the feasible list still keeps every accepted node.
      {"one set holds the tasks", 3, SUCCESS, "a:4 b:4 "},
      {"no one set holds 6 tasks", 6, FAILURE, ""},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("j.ns" + std::to_string(I++)).c_str(), 1, R.Tasks);
    kreq_t *RQ = J->Req[0];
    RQ->SetBlock = TRUE;
    RQ->SetList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_NODESET + 1, static_cast<int>(sizeof(char *))));
    ASSERT_EQ(SUCCESS,
              KNSFromString("ONEOF:FEATURE:fast,slow", &RQ->SetSelection, &RQ->SetType,
                            RQ->SetList));
    EXPECT_EQ(R.Want, Get(J, &KPar[1], KTEST_NOW));
    EXPECT_EQ(R.WantList, Names());
  }
}

// A second scan over a list the scan built gives that list back exactly when no node-set
// narrowing applies; the selection relies on that to take a first-fit list as it is.
TEST_F(KReqFNLTest, ListKeptWhenScannedAgainUnlessNodeSetsApply)
{
  struct Row {
    const char *Name;
    KNodeSetSelectionEnum Sel;
    unsigned char Block;
    KNodeSetPlusPolicyEnum Plus;
    kbool_t ParOptional;
    bool Keeps;
  };
  const Row Rows[] = {
      {"no node sets", krssNONE, 1, knspNONE, FALSE, true},
      {"one-of set, blocking", krssOneOf, 1, knspNONE, FALSE, false},
      {"any-of set, blocking", krssAnyOf, 1, knspNONE, FALSE, false},
      {"one-of set, not blocking", krssOneOf, 0, knspNONE, FALSE, true},
      {"one-of set, unspecified and optional", krssOneOf, 2, knspNONE, TRUE, true},
      {"one-of set, unspecified and required", krssOneOf, 2, knspNONE, FALSE, false},
      {"one-of set, sets delayed", krssOneOf, 1, knspDelay, FALSE, true},
      {"one-of set, spread evenly", krssOneOf, 1, knspSpanEvenly, FALSE, true},
  };
  Node("a", 4, 1000);
  Node("b", 2, 1000);
  Node("c", 8, 1000);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(ktest::JobID(R.Name).c_str(), 1, 3);
    kreq_t *RQ = J->Req[0];
    RQ->SetSelection = R.Sel;
    RQ->SetBlock = R.Block;
    KSched.NodeSetPlus = R.Plus;
    KPar[0].NodeSetIsOptional = R.ParOptional;
    EXPECT_EQ(R.Keeps, KReqFNLKeepsList(RQ));
    if (!R.Keeps)
      continue;
    ASSERT_EQ(SUCCESS, Get(J, &KPar[1], KREQ_INFINITY));
    const std::string First = Names();
    const int FirstNC = NC, FirstTC = TC;
    knl_t Built;
    Built.Copy(DstNL);
    ASSERT_EQ(SUCCESS, KReqGetFNL(J, RQ, &KPar[1], &Built, &DstNL, &NC, &TC, KREQ_INFINITY,
                                  nullptr, nullptr));
    EXPECT_EQ(First, Names());
    EXPECT_EQ(FirstNC, NC);
    EXPECT_EQ(FirstTC, TC);
  }
  EXPECT_FALSE(KReqFNLKeepsList(nullptr));
  KSched.NodeSetPlus = knspNONE;
  KPar[0].NodeSetIsOptional = FALSE;
}

// Within a scope, jobs of one shape share the list built for the first of them; a noted node
// is tested again, anything else drops the lists. Every list equals a search from scratch.
TEST_F(KReqFNLTest, ShapeListsFollowNotedNodesAndEqualAFreshSearch)
{
  Node("a", 4, 1000);
  knode_t *B = Node("b", 4, 1000);
  knode_t *C = Node("c", 4, 1000, knsUnknown);
  kjob_t *J = Job("j.1", 1, 1);
  kjob_t *K = Job("k.1", 1, 2);
  kjob_t *Wide = Job("w.1", 2, 1); // two processors a task: another shape
  KReqFNLShapeScope Scope;
  const std::string First = Shared(J);
  EXPECT_EQ(std::to_string(SUCCESS) + " 2/8 a:4 b:4 ", First);
  EXPECT_EQ(First, Shared(K));
  EXPECT_EQ(1, KReqFNLShapeStats().Built);
  EXPECT_EQ(1, KReqFNLShapeStats().Reused);

  // A start made b single-task: noted, b alone is tested again.
  B->SpecNAPolicy = knacSingleTask;
  knl_t Started;
  KNLSetNodeAtIndex(&Started, 0, B);
  KNLTerminateAtIndex(&Started, 1);
  KReqFNLShapeNoteNodes(&Started);
  const std::string Patched = Shared(K);
  EXPECT_EQ(std::to_string(SUCCESS) + " 2/5 a:4 b:1 ", Patched);
  EXPECT_EQ(Fresh(K), Patched);
  EXPECT_EQ(1, KReqFNLShapeStats().Retested);
  EXPECT_EQ(1, KReqFNLShapeStats().Relaid);

  // c comes up unnoticed: the list still leaves it out until the lists are dropped.
  C->State = knsIdle;
  EXPECT_EQ(Patched, Shared(J));
  KReqFNLShapeDrop();
  EXPECT_EQ(std::to_string(SUCCESS) + " 3/9 a:4 b:1 c:4 ", Shared(J));
  EXPECT_EQ(Fresh(J), Shared(J));

  // Another shape builds its own list; a new iteration drops them all.
  const long Built = KReqFNLShapeStats().Built;
  EXPECT_EQ(Fresh(Wide), Shared(Wide));
  EXPECT_EQ(Built + 1, KReqFNLShapeStats().Built);
  KSched.Iteration++;
  EXPECT_EQ(Fresh(J), Shared(J));
  EXPECT_EQ(1, KReqFNLShapeStats().Dropped);

  // Messages asked for, a bounded start time or a source list: the search runs in full.
  const long Reused = KReqFNLShapeStats().Reused;
  ASSERT_EQ(SUCCESS, KReqGetFNL(K, K->Req[0], &KPar[1], nullptr, &DstNL, &NC, &TC,
                                KREQ_INFINITY, nullptr, EMsg));
  ASSERT_EQ(SUCCESS, KReqGetFNL(K, K->Req[0], &KPar[1], nullptr, &DstNL, &NC, &TC, KTEST_NOW,
                                nullptr, nullptr));
  EXPECT_EQ(Reused, KReqFNLShapeStats().Reused);

  // The job's counts are tested against the shared list as the search tests them.
  K->Req[0]->TaskCount = 10;
  EXPECT_EQ(Fresh(K), Shared(K));
  EXPECT_EQ(FAILURE, KReqGetFNL(K, K->Req[0], &KPar[1], nullptr, &DstNL, &NC, &TC,
                                KREQ_INFINITY, nullptr, nullptr));
}

TEST_F(KReqFNLTest, ShapeListsTestANodeNotedBySeveralStartsOnce)
{
  knode_t *A = Node("a", 4, 1000);
  knode_t *B = Node("b", 4, 1000);
  Node("c", 4, 1000);
  kjob_t *J = Job("j.1", 1, 1);
  kjob_t *Wide = Job("w.1", 2, 1); // another shape, with a list of its own
  auto Note = [](knode_t *N) {
    knl_t Started;
    KNLSetNodeAtIndex(&Started, 0, N);
    KNLTerminateAtIndex(&Started, 1);
    KReqFNLShapeNoteNodes(&Started);
  };
  KReqFNLShapeScope Scope;
  EXPECT_EQ(std::to_string(SUCCESS) + " 3/12 a:4 b:4 c:4 ", Shared(J));
  EXPECT_EQ(Fresh(Wide), Shared(Wide));

  // b noted, changed, noted again around a: each list tests b and a once, as they are now.
  Note(B);
  B->SpecNAPolicy = knacSingleTask;
  Note(A);
  Note(B);
  const std::string Patched = Shared(J);
  EXPECT_EQ(std::to_string(SUCCESS) + " 3/9 a:4 b:1 c:4 ", Patched);
  EXPECT_EQ(Fresh(J), Patched);
  EXPECT_EQ(2, KReqFNLShapeStats().Retested);
  EXPECT_EQ(Fresh(Wide), Shared(Wide));
  EXPECT_EQ(4, KReqFNLShapeStats().Retested);

  // Noted again after the lists were used: tested again, and taken out once it cannot serve.
  A->State = knsUnknown;
  Note(A);
  Note(A);
  EXPECT_EQ(std::to_string(SUCCESS) + " 2/5 b:1 c:4 ", Shared(J));
  EXPECT_EQ(Fresh(J), Shared(J));
  EXPECT_EQ(5, KReqFNLShapeStats().Retested);
}

// The search stops at the node table's end: nodes removed from the last slots and from the
// middle are gone from the list, and a node added afterwards into a freed slot is found,
// whether the list comes from a shape or from a fresh search.
TEST_F(KReqFNLTest, SearchFindsEveryNodeUpToTheTablesEnd)
{
  std::vector<knode_t *> N;
  for (int I = 0; I < 6; I++)
    N.push_back(Node(("n" + std::to_string(I)).c_str(), 4, 1000));
  ASSERT_EQ(SUCCESS, KNodeRemove(N[5], false, kndpHard, nullptr));
  ASSERT_EQ(SUCCESS, KNodeRemove(N[4], false, kndpHard, nullptr));
  ASSERT_EQ(SUCCESS, KNodeRemove(N[1], false, kndpHard, nullptr));
  kjob_t *J = Job("j.1", 1, 2);
  KReqFNLShapeBegin();
  EXPECT_EQ("1 3/12 n0:4 n2:4 n3:4 ", Fresh(J));
  EXPECT_EQ("1 3/12 n0:4 n2:4 n3:4 ", Shared(J));
  KReqFNLShapeEnd();
  Node("n6", 2, 1000);
  Node("n7", 4, 1000);
  KReqFNLShapeBegin();
  const std::string S = Shared(J);
  EXPECT_EQ(Fresh(J), S);
  EXPECT_EQ(0u, S.find("1 5/18 ")) << S;
  for (const char *Name : {"n0:4 ", "n2:4 ", "n3:4 ", "n6:2 ", "n7:4 "})
    EXPECT_NE(std::string::npos, S.find(Name)) << Name << " in " << S;
  KReqFNLShapeEnd();
}

// Shape lists outlive their scope: what a node report, a removal, the clock or a setting
// changes between two scopes reaches every list, which then lists what a fresh search lists.
// Each row changes one thing a node test reads and says whether the lists stay (and test
// the changed nodes again) or go.
TEST_F(KReqFNLTest, ShapeListsKeptAcrossScopesFollowWhatChangedBetweenThem)
{
  KRM[1].Index = 1;
  KRM[2].Index = 2;
  KRM[3].Index = 3;
  // A down node is listed while the down delay reaches the unbounded start; see the clock row.
  KPar[0].NodeDownStateDelayTime = KREQ_INFINITY - (KTEST_NOW + 1000);
  kclass_t Batch{}, Other{};
  Batch.Index = 2;
  Other.Index = 5;
  std::vector<knode_t *> N;
  for (int I = 0; I < 6; I++) {
    knode_t *X = Node(("n" + std::to_string(I)).c_str(), 4, 1000);
    X->Arch = 2;
    X->ProcSpeed = 200;
    X->CRes.Disk = 100;
    X->FeatureBM.Set(3);
    X->Classes.Set(2);
    X->RM = &KRM[1];
    N.push_back(X);
  }
  N[5]->State = N[5]->EState = knsDown;
  std::vector<kjob_t *> Jobs;
  auto Make = [&](const char *Name, int Procs) {
    Jobs.push_back(Job(Name, Procs, 1));
    return Jobs.back()->Req[0];
  };
  Make("plain", 1);
  Make("wide", 2);
  Make("mem", 1)->DRes.Mem = 500;
  Make("feat", 1)->ReqFBM.Set(3);
  Make("excl", 1)->ExclFBM.Set(4);
  Make("arch", 1)->Arch = 2;
  Make("speed", 1)->MinProcSpeed = 100;
  Make("disk", 1)->DRes.Disk = 50;
  Make("class", 1);
  Jobs.back()->Credential.C = &Batch;
  Make("rm", 1);
  Jobs.back()->SubmitRM = &KRM[1];
  const long Shapes = static_cast<long>(Jobs.size());

  // Kept: every list stays and no node is tested again; All: every list stays, the changed
  // nodes are tested again; None: every list goes; Some: some lists are built again; Off:
  // nothing is shared; AllOrNone: All when the slot holds the same record again, else None.
  enum Keep { Kept, All, None, Some, Off, AllOrNone };
  struct Row {
    const char *What;
    Keep Kept;
    std::function<void()> Change;           // between the scopes
    std::function<void()> Inside = nullptr; // in the first scope, after the lists were made
  };
  knode_t *Added = nullptr;
  auto Note = [](knode_t *X) {
    knl_t Started;
    KNLSetNodeAtIndex(&Started, 0, X);
    KNLTerminateAtIndex(&Started, 1);
    KReqFNLShapeNoteNodes(&Started);
  };
  const std::vector<Row> Rows = {
      {"nothing", Kept, [] {}},
      {"the clock and the iteration", Kept, [] { KSched.Time += 30; KSched.Iteration++; }},
      {"state unknown", All, [&] { N[0]->State = knsUnknown; }},
      {"state back", All, [&] { N[0]->State = knsIdle; }},
      {"configured processors", All, [&] { N[1]->CRes.Procs = 2; }},
      {"configured memory", All, [&] { N[2]->CRes.Mem = 100; }},
      {"features", All, [&] { N[3]->FeatureBM.Set(4); N[2]->FeatureBM.clear(); }},
      {"classes", All, [&] { N[4]->Classes.clear(); }},
      {"architecture", All, [&] { N[1]->Arch = 3; }},
      {"processor speed", All, [&] { N[3]->ProcSpeed = 50; }},
      {"configured disk", All, [&] { N[0]->CRes.Disk = 10; }},
      {"file systems", All, [&] {
         N[4]->FSys = new kfsys_t;
         ASSERT_EQ(SUCCESS, KUStrDup(&N[4]->FSys->Name[0], "scratch"));
         N[4]->FSys->CSize[0] = 20;
       }},
      {"partition", All, [&] { N[2]->PtIndex = 2; }},
      {"node access policy", All, [&] { N[0]->SpecNAPolicy = knacSingleTask; }},
      {"effective access policy", All, [&] { N[3]->EffNAPolicy = knacSingleTask; }},
      {"resource manager", All, [&] { N[4]->RM = &KRM[2]; }},
      {"a start outside any scope", All, [&] {
         N[1]->State = knsBusy;
         N[1]->DRes.Procs = 2;
       }},
      {"a start noted in a scope, undone after it", All,
       [&] { N[2]->SpecNAPolicy = knacNONE; },
       [&] {
         N[2]->SpecNAPolicy = knacSingleTask;
         Note(N[2]);
         for (kjob_t *J : Jobs)
           Shared(J);
       }},
      {"the clock past the down delay", Some, [] { KSched.Time += 2000; }},
      {"the partition's default class", Some, [&] {
         KPar[1].RM = &KRM[3];
         KRM[3].DefaultC = &Other;
         N[0]->Classes.Set(5);
       }},
      {"partition access policy", None, [] { KPar[1].NAccessPolicy = knacSingleTask; }},
      {"configuration", None, [] { KSched.ConfigSerialNumber++; }},
      {"a node removed, another added in its slot", AllOrNone, [&] {
         ASSERT_EQ(SUCCESS, KNodeRemove(N[3], false, kndpHard, nullptr));
         Added = Node("late", 8, 1000);
         Added->Classes.Set(2);
         EXPECT_EQ(3, Added->Index);
       }},
      {"the last node removed (the table's end moves back over its slot)", None, [&] {
         const int End = KNodeTableEnd();
         ASSERT_EQ(5, N[5]->Index);
         ASSERT_EQ(SUCCESS, KNodeRemove(N[5], false, kndpHard, nullptr));
         EXPECT_EQ(End - 1, KNodeTableEnd());
       }},
      {"a node added past the table's end", None, [&] { Node("last", 2, 1000); }},
      {"a node limit (lists cannot be shared)", Off, [&] { N[0]->AP.HLimit[kptMaxWC] = 60; }},
      {"the limit gone", None, [&] { N[0]->AP.HLimit[kptMaxWC] = 0; }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    KReqFNLShapeBegin();
    for (kjob_t *J : Jobs)
      Shared(J);
    if (R.Inside)
      R.Inside();
    KReqFNLShapeEnd();
    R.Change();
    KReqFNLShapeBegin();
    for (kjob_t *J : Jobs) {
      SCOPED_TRACE(J->Name);
      const std::string S = Shared(J);
      EXPECT_EQ(Fresh(J), S);
    }
    const kreqfnlshapestats_t St = KReqFNLShapeStats();
    KReqFNLShapeEnd();
    switch (R.Kept) {
    case Kept:
      EXPECT_EQ(0, St.Built);
      EXPECT_EQ(0, St.Retested);
      break;
    case All:
      EXPECT_EQ(0, St.Built);
      EXPECT_LT(0, St.Retested);
      break;
    case None:
      EXPECT_EQ(Shapes, St.Built);
      break;
    case Some:
      EXPECT_LT(0, St.Built);
      break;
    case Off:
      EXPECT_EQ(0, St.Built + St.Reused);
      continue;
    case AllOrNone:
      EXPECT_TRUE((St.Built == 0 && St.Retested > 0) || St.Built == Shapes)
          << St.Built << " built, " << St.Retested << " tested again";
      break;
    }
    EXPECT_EQ(Shapes, St.Built + St.Reused);
  }
  KRM[1] = krm_t{};
  KRM[2] = krm_t{};
  KRM[3] = krm_t{};
}

// The snapshot walk at each outermost scope's start compares the feature, class and manager
// records where they lie and keeps the policy answers of slots whose inputs are as they
// were; its plain form writes every record anew and reads every node's policies again. Both
// run the same scopes with one change between each two (every input the walk reads, nodes
// added, removed and put into freed slots, records growing and shrinking before and after
// rewritten ones, settings the policies read): each scope must end with the same journal,
// drop, table findings and kept records.
TEST_F(KReqFNLTest, SnapshotWalkDecidesAsThePlainWalkAfterEveryChange)
{
  struct Row {
    const char *What;
    std::function<void(std::vector<knode_t *> &)> Change;
  };
  kclass_t Batch{};
  Batch.Index = 2;
  const std::vector<Row> Rows = {
      {"nothing", [](auto &) {}},
      {"the clock and the iteration", [](auto &) { KSched.Time += 30; KSched.Iteration++; }},
      {"state", [](auto &N) { N[0]->State = knsBusy; }},
      {"expected state", [](auto &N) { N[1]->EState = knsBusy; }},
      {"available processors and memory", [](auto &N) {
         N[2]->ARes.Procs = 1;
         N[3]->ARes.Mem = 10;
       }},
      {"dedicated processors", [](auto &N) { N[4]->DRes.Procs = 2; }},
      {"configured processors, memory, swap and disk", [](auto &N) {
         N[0]->CRes.Procs = 2;
         N[1]->CRes.Mem = 50;
         N[2]->CRes.Swap = 7;
         N[3]->CRes.Disk = 9;
       }},
      {"a job on a busy node and its sub-state", [](auto &N) {
         N[5]->State = knsBusy;
         N[5]->JMap["j.9"] = 1;
         N[5]->SubState = "draining-soon";
       }},
      {"the sub-state alone", [](auto &N) { N[5]->SubState = "other"; }},
      {"a feature of the same size", [](auto &N) { N[2]->FeatureBM.Set(4); }},
      {"a feature set grows, later slots rewritten", [](auto &N) {
         N[1]->FeatureBM.Set(200);
         N[4]->FeatureBM.Set(5);
         N[6]->Classes.Set(3);
       }},
      {"a rewritten slot before one that shrinks", [](auto &N) {
         N[0]->FeatureBM.Set(6);
         N[1]->FeatureBM.clear();
       }},
      {"classes", [&](auto &N) { N[3]->Classes.Set(7); }},
      {"a manager reports a node too", [](auto &N) { N[2]->RMList[1] = &KRM[2]; }},
      {"another manager in its place", [](auto &N) { N[2]->RMList[1] = &KRM[3]; }},
      {"the node's manager", [](auto &N) { N[4]->RM = &KRM[2]; }},
      {"a manager's slot and kind", [](auto &) {
         KRM[2].Index = 7;
         bmset(&KRM[2].RTypes, krmrtCompute);
       }},
      {"reservation events", [](auto &N) { KNodeRENoteChange(N[6]); }},
      {"a wall-clock limit", [](auto &N) { N[0]->AP.HLimit[kptMaxWC] = 60; }},
      {"the limit gone", [](auto &N) { N[0]->AP.HLimit[kptMaxWC] = 0; }},
      {"job, processor-equivalent and processor limits", [](auto &N) {
         N[1]->AP.HLimit[kptMaxJob] = 2;
         N[2]->AP.HLimit[kptMaxPE] = 3;
         N[3]->AP.HLimit[kptMaxProc] = 4;
       }},
      {"a policy record reading the job's size", [](auto &N) {
         N[4]->NP = new knpolicy_t{};
         N[4]->NP->MaxPEPerJob = 2.0;
       }},
      {"the record's cap", [](auto &N) { N[4]->NP->MaxPEPerJob = 0.5; }},
      {"access policies", [](auto &N) {
         N[5]->SpecNAPolicy = knacSingleUser;
         N[6]->EffNAPolicy = knacUniqueUser;
       }},
      {"an access list", [](auto &N) {
         ASSERT_EQ(SUCCESS, KACLSet(&N[0]->Cred.ACL, kaUser, "u", kcmpSEQ, knmPositiveAffinity,
                                    nullptr, TRUE));
       }},
      {"the access list gone", [](auto &N) { KACLFreeList(&N[0]->Cred.ACL); }},
      {"partition", [](auto &N) { N[1]->PtIndex = 2; }},
      {"speed and architecture", [](auto &N) {
         N[2]->ProcSpeed = 300;
         N[3]->Arch = 4;
       }},
      {"file systems", [](auto &N) {
         N[0]->FSys = new kfsys_t;
         ASSERT_EQ(SUCCESS, KUStrDup(&N[0]->FSys->Name[0], "scratch"));
         N[0]->FSys->CSize[0] = 20;
         N[0]->FSys->ASize[0] = 10;
       }},
      {"free file-system space", [](auto &N) { N[0]->FSys->ASize[0] = 5; }},
      {"flags", [](auto &N) {
         bmset(&N[5]->IFlags, knifVMEnabled);
         N[6]->NAvailPolicy[0] = krapDedicated;
       }},
      {"the partition's shared memory (a setting the policies read)", [](auto &) {
         bmset(&KPar[2].Flags, kpfSharedMem);
       }},
      {"the default access policy (read for every node)", [](auto &) {
         KSched.DefaultNAccessPolicy = knacSingleUser;
       }},
      {"the default access policy back", [](auto &) { KSched.DefaultNAccessPolicy = knacNONE; }},
      {"a node made invalid", [](auto &N) { N[3]->Name[0] = '\1'; }},
      {"the node valid again", [](auto &N) { N[3]->Name[0] = 'n'; }},
      {"a node removed from the middle", [](auto &N) {
         ASSERT_EQ(SUCCESS, KNodeRemove(N[2], false, kndpHard, nullptr));
         N[2] = nullptr;
       }},
      {"another node in its slot", [](auto &N) {
         N[2] = Node("late", 8, 1000);
         N[2]->FeatureBM.Set(40);
         EXPECT_EQ(2, N[2]->Index);
       }},
      {"a node added past the end", [](auto &N) { N.push_back(Node("added", 2, 500)); }},
      {"the last node removed", [](auto &N) {
         ASSERT_EQ(SUCCESS, KNodeRemove(N.back(), false, kndpHard, nullptr));
         N.pop_back();
       }},
      {"two nodes removed, one moved into the first free slot", [](auto &N) {
         ASSERT_EQ(SUCCESS, KNodeRemove(N[1], false, kndpHard, nullptr));
         ASSERT_EQ(SUCCESS, KNodeRemove(N[6], false, kndpHard, nullptr));
         N[6] = nullptr;
         N[1] = Node("moved", 4, 1000);
         N[1]->Classes.Set(2);
       }},
  };
  // One run of every scope, the walk plain or not: what each scope's walk left.
  auto Run = [&](bool Plain) {
    TearDown();
    SetUp();
    // Both runs start from the same stamps (the run before this one noted its removals).
    KNodeREStampReset();
    KRM[1] = KRM[2] = KRM[3] = krm_t{};
    KRM[1].Index = 1;
    KRM[2].Index = 2;
    KRM[3].Index = 3;
    KReqFNLShapePlainWalk(Plain);
    std::vector<knode_t *> N;
    for (int I = 0; I < 7; I++) {
      knode_t *X = Node(("n" + std::to_string(I)).c_str(), 4, 1000);
      X->FeatureBM.Set(3);
      X->Classes.Set(2);
      X->RM = &KRM[1];
      X->RMList[0] = &KRM[1];
      N.push_back(X);
    }
    kjob_t *J = Job("j.1", 1, 1);
    std::vector<kreqfnlsnapview_t> Views;
    for (const Row &R : Rows) {
      R.Change(N);
      KReqFNLShapeBegin();
      Views.push_back(KReqFNLShapeSnapView());
      // A list made in each scope keeps the journal of the next walk.
      Shared(J);
      KReqFNLShapeEnd();
    }
    KRM[1] = KRM[2] = KRM[3] = krm_t{};
    return Views;
  };
  const std::vector<kreqfnlsnapview_t> P = Run(true), F = Run(false);
  ASSERT_EQ(Rows.size(), P.size());
  ASSERT_EQ(Rows.size(), F.size());
  for (size_t I = 0; I < Rows.size(); I++) {
    SCOPED_TRACE(Rows[I].What);
    EXPECT_EQ(P[I].Journal, F[I].Journal);
    EXPECT_EQ(P[I].MarkChanged, F[I].MarkChanged);
    EXPECT_EQ(P[I].Dropped, F[I].Dropped);
    EXPECT_EQ(P[I].Shareable, F[I].Shareable);
    EXPECT_EQ(P[I].SizeFree, F[I].SizeFree);
    EXPECT_EQ(P[I].CredFree, F[I].CredFree);
    EXPECT_EQ(P[I].Names, F[I].Names);
    ASSERT_EQ(P[I].Names.size(), F[I].Inputs.size());
    ASSERT_EQ(P[I].Names.size(), F[I].Sides.size());
    ASSERT_EQ(P[I].Names.size(), F[I].Stamps.size());
    ASSERT_EQ(P[I].Names.size(), F[I].Marks.size());
    ASSERT_EQ(P[I].Names.size(), F[I].Policies.size());
    for (size_t S = 0; S < P[I].Names.size(); S++) {
      SCOPED_TRACE("slot " + std::to_string(S));
      EXPECT_TRUE(P[I].Inputs[S] == F[I].Inputs[S]);
      EXPECT_TRUE(P[I].Sides[S] == F[I].Sides[S]);
      EXPECT_EQ(P[I].Marks[S], F[I].Marks[S]);
      EXPECT_EQ(P[I].Policies[S], F[I].Policies[S]);
      // The stamps of the two runs count apart: each moves where the other does.
      if (I > 0 && S < P[I - 1].Stamps.size() && S < F[I - 1].Stamps.size()) {
        EXPECT_EQ(P[I].Stamps[S] != P[I - 1].Stamps[S], F[I].Stamps[S] != F[I - 1].Stamps[S]);
      }
    }
    if (I < 2)
      continue;
    // Every later row changes something the walk sees.
    const kreqfnlsnapview_t &B = P[I - 1], &A = P[I];
    EXPECT_TRUE(!A.Journal.empty() || A.Dropped || A.Names != B.Names ||
                A.Inputs != B.Inputs || A.Sides != B.Sides || A.Marks != B.Marks ||
                A.Stamps != B.Stamps || A.Policies != B.Policies ||
                A.Shareable != B.Shareable || A.SizeFree != B.SizeFree ||
                A.CredFree != B.CredFree);
  }
  // The rows reach what they are for: a rewritten record, a journal kept across scopes, a
  // policy the settings turn, a drop.
  auto Has = [&](const char *What, auto Pred) {
    for (size_t I = 0; I < Rows.size(); I++)
      if (std::string(Rows[I].What) == What)
        return Pred(F[I], F[I - 1]);
    ADD_FAILURE() << "no row " << What;
    return false;
  };
  EXPECT_TRUE(Has("a feature of the same size", [](const auto &A, const auto &B) {
    return A.Sides != B.Sides && A.Journal == std::vector<int>{2};
  }));
  EXPECT_TRUE(Has("a feature set grows, later slots rewritten", [](const auto &A, const auto &) {
    return A.Journal == std::vector<int>({1, 4, 6});
  }));
  EXPECT_TRUE(Has("the default access policy (read for every node)",
                  [](const auto &A, const auto &B) { return A.Policies != B.Policies; }));
  EXPECT_TRUE(Has("a policy record reading the job's size",
                  [](const auto &A, const auto &B) { return !A.SizeFree && B.SizeFree; }));
  EXPECT_TRUE(Has("another node in its slot", [](const auto &A, const auto &) {
    return A.Dropped;
  }));
}
