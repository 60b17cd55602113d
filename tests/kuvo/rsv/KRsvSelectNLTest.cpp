// Node lists for reservation placement: host expressions resolved into nodes that can take
// tasks, and the node choice of a reservation's probe job through recording doubles of the
// placement services.
#include "KRsvSelectNL.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KClass.h"
#include "KJobCheck.h"
#include "KNL.h"
#include "KRsvEvent.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// "name:count" entries of NL up to its terminator, joined by ",".
static std::string KRsvSelectNLText(const knl_t &NL)
{
  // An entry with zero tasks is still printed, as in "c:0". The tests can so tell an entry trimmed
  // to nothing from one that was taken out of the list.
  std::string Out;
  for (int I = 0;; I++) {
    knode_t *N = nullptr;
    int TC = 0;
    // A null node also ends the walk, so a list closed by an empty entry stops here even when the
    // lookup itself reports success.
    if (KNLGetValAtIndex(&NL, I, &N, &TC) == FAILURE || N == nullptr)
      break;
    if (!Out.empty())
      Out += ",";
    Out += std::string(N->Name) + ":" + std::to_string(TC);
  }
  return Out;
}

// Fixture for building a list from a host expression. The tests fill the global class and feature
// tables, so these are emptied after each test along with what the base fixture holds.
class KRsvCreateNLTest : public KRsvTest {
 protected:
  void TearDown() override
  {
    KClassTableReset();
    KFeaturesReset();
    KRsvTest::TearDown();
  }
  // With one processor per task, the expected task count of a node equals the processors it was
  // created with, which keeps the numbers in the tests readable.
  kcres_t OneProc() const
  {
    kcres_t R;
    R.Procs = 1;
    return R;
  }
};

TEST_F(KRsvCreateNLTest, ClassAndNameTermsAreJoinedAndSizedToTheTaskCount)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  Node("n3", 4);
  Node("n4", 4);
  // Class membership is a bit at the class's own index in the node's bitmap. n3 and n4 get no bit,
  // so they can enter the list only through the name term.
  bmset(&N1->Classes, C->Index);
  bmset(&N2->Classes, C->Index);
  const kcres_t D = OneProc();

  knl_t All;
  // The buffer starts with old text to show that a successful call empties it.
  char EMsg[KMAX_LINE] = "stale";
  // A task count of 0 sets no limit, so each of the four nodes gives its full 4 tasks.
  ASSERT_EQ(SUCCESS, KRsvCreateNL(All, "class:batch n3,n4", 0, 0, nullptr, &D, nullptr, EMsg));
  EXPECT_EQ("n1:4,n2:4,n3:4,n4:4", KRsvSelectNLText(All));
  EXPECT_STREQ("", EMsg);

  knl_t Six;
  // With 6 tasks wanted, n1 gives 4 and n2 only the remaining 2. n3 and n4 are then not added at
  // all, not even with a zero count.
  ASSERT_EQ(SUCCESS, KRsvCreateNL(Six, "class:batch n3,n4", 6, 0, nullptr, &D, nullptr, EMsg));
  EXPECT_EQ("n1:4,n2:2", KRsvSelectNLText(Six)) << "collection stops once 6 tasks are held";
}

TEST_F(KRsvCreateNLTest, PerNodeLimitCapsEveryNodeWhateverTheTaskCount)
{
  Node("n1", 4);
  Node("n2", 1);
  Node("n3", 3);
  const kcres_t D = OneProc();
  // The per-node limit of 2 gives min(4,2), min(1,2) and min(3,2), 5 tasks in all. Neither a
  // smaller request (3) nor a larger one (100) changes that: the list isn't cut at 3, and falling
  // short of 100 is no failure.
  for (int RTC : {0, 3, 100}) {
    knl_t NL;
    ASSERT_EQ(SUCCESS, KRsvCreateNL(NL, "n1,n2,n3", RTC, 2, nullptr, &D, nullptr, nullptr));
    EXPECT_EQ("n1:2,n2:1,n3:2", KRsvSelectNLText(NL)) << "RTC " << RTC;
  }
}

TEST_F(KRsvCreateNLTest, NodesThatCannotTakeATaskOrLackFeaturesAreDropped)
{
  knode_t *Big = Node("big", 8);
  Node("small", 1);
  Node("plain", 8);
  KFeaturesReset();
  // The feature name must be registered before its bit can be set. The index has to be above 0, so
  // 0 can't be taken for a usable feature.
  const int F = KNodeFeatureGetIndex("fast", kAdd);
  ASSERT_GT(F, 0);
  bmset(&Big->FeatureBM, F);
  kcres_t D;
  // Two processors per task make the 8-processor nodes worth 8/2 = 4 tasks, while the single
  // processor of "small" gives 0 and drops the node.
  D.Procs = 2;
  knl_t NL;
  ASSERT_EQ(SUCCESS, KRsvCreateNL(NL, "big,small,plain", 0, 0, nullptr, &D, nullptr, nullptr));
  EXPECT_EQ("big:4,plain:4", KRsvSelectNLText(NL)) << "small cannot hold 2 processors";

  // With a required feature, "plain" is dropped too: it has room for 4 tasks but lacks the bit
  // that only "big" carries.
  kbitmap_t Features;
  bmset(&Features, F);
  knl_t FNL;
  ASSERT_EQ(SUCCESS, KRsvCreateNL(FNL, "big,small,plain", 0, 0, nullptr, &D, &Features, nullptr));
  EXPECT_EQ("big:4", KRsvSelectNLText(FNL));
}

TEST_F(KRsvCreateNLTest, NodesAlreadyInTheListStayAndAreFiltered)
{
  knode_t *Old = Node("old", 2);
  knode_t *Gone = Node("gone", 0);
  Node("new", 2);
  knl_t NL;
  // The counts of 9 are deliberately more than the nodes can hold. The call sizes existing entries
  // anew, so "old" falls to 2, and "gone", which has no processors, leaves the list.
  KNLAdd(&NL, Old, 9);
  KNLAdd(&NL, Gone, 9);
  const kcres_t D = OneProc();
  ASSERT_EQ(SUCCESS, KRsvCreateNL(NL, "new", 0, 0, nullptr, &D, nullptr, nullptr));
  EXPECT_EQ("old:2,new:2", KRsvSelectNLText(NL));
}

TEST_F(KRsvCreateNLTest, BadTermIsSkippedAndALaterGoodTermClearsTheMessage)
{
  Node("n1", 2);
  const kcres_t D = OneProc();
  char EMsg[KMAX_LINE] = "";
  knl_t A;
  // The unknown name sets a message, and the good term after it clears the message again. The call
  // succeeds because one node was found.
  ASSERT_EQ(SUCCESS, KRsvCreateNL(A, "nosuch n1", 0, 0, nullptr, &D, nullptr, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ("n1:2", KRsvSelectNLText(A));

  knl_t B;
  // In the reverse order the message of the bad last term stays although the call succeeds. A
  // caller must therefore judge by the return code and not by an empty message.
  ASSERT_EQ(SUCCESS, KRsvCreateNL(B, "n1 nosuch", 0, 0, nullptr, &D, nullptr, EMsg));
  // 33 is the length of the fixed prefix including its trailing blank; the rest of the message is
  // left open.
  EXPECT_EQ(0, strncmp(EMsg, "cannot process host expression - ", 33)) << EMsg;
  EXPECT_EQ("n1:2", KRsvSelectNLText(B));
}

TEST_F(KRsvCreateNLTest, PartitionRestrictsTheNames)
{
  // The last argument is the partition index, which puts p2 in the slot that is named "other"
  // below.
  Node("p1", 2, 1);
  Node("p2", 2, 2);
  KPar[2].Index = 2;
  KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
  const kcres_t D = OneProc();
  knl_t NL;
  // "ALL" as an expression means all nodes of the chosen partition, so p1 is left out here.
  ASSERT_EQ(SUCCESS, KRsvCreateNL(NL, "ALL", 0, 0, "other", &D, nullptr, nullptr));
  EXPECT_EQ("p2:2", KRsvSelectNLText(NL));
  knl_t G;
  ASSERT_EQ(SUCCESS, KRsvCreateNL(G, "ALL", 0, 0, "", &D, nullptr, nullptr));
  EXPECT_EQ("p1:2,p2:2", KRsvSelectNLText(G)) << "no partition: the global one";
}

TEST_F(KRsvCreateNLTest, FailuresSayWhy)
{
  Node("n1", 2);
  const kcres_t D = OneProc();
  // 64 processors per task can't fit on the 2-processor node, so the name resolves but the list
  // ends up with no tasks. This reaches the last failure, after the expression has been accepted.
  kcres_t Huge;
  Huge.Procs = 64;
  struct Case {
    const char *Exp;
    const char *PName;
    const kcres_t *DRes;
    const char *Want; // message prefix
  } Cases[] = {
      {"", nullptr, &D, "invalid parameters - bad nodelist"},
      {nullptr, nullptr, &D, "invalid parameters - bad nodelist"},
      {"n1", "nopart", &D, "cannot locate requested partition"},
      {"nosuch", nullptr, &D, "cannot process host expression - "},
      {"n1", nullptr, &Huge, "insufficient resources detected"},
  };
  // Each case has a fresh list and a stale message, so the text compared must come from this call.
  // A null and an empty expression are refused with the same message.
  for (const Case &C : Cases) {
    knl_t NL;
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(FAILURE, KRsvCreateNL(NL, C.Exp, 0, 0, C.PName, C.DRes, nullptr, EMsg))
        << (C.Exp ? C.Exp : "(null)");
    EXPECT_EQ(0, strncmp(EMsg, C.Want, strlen(C.Want))) << EMsg;
    // A failed call leaves no node behind that a caller could use by mistake.
    EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&NL, 0));
  }
}

// -- node selection through recording doubles

// Feasible lists per partition name, what the doubles saw, and how they answer.
struct KRsvSelectNLModel {
  // A partition without an entry counts as having no feasible tasks, and the feasible-nodes double
  // then fails for it.
  std::map<std::string, std::vector<std::pair<knode_t *, int>>> Feasible;
  std::vector<std::string> Visited; // partitions asked for feasible nodes
  long FNLTime = 0;
  bool AMFails = false;
  // -2 is neither a task count nor the -1 that asks for every task, so finding it after a call
  // proves the available-nodes search was not run.
  int AMTC = -2;                    // TC handed to the available-nodes search
  bool AllocFails = false;
  std::vector<std::pair<knode_t *, int>> AllocResult; // empty: the first available list
  // Entries are added up over all calls of a test, with a later call overwriting the value of the
  // same node.
  std::map<std::string, int> AllocMap;                 // node -> map value seen by the allocator
  std::string AvailSeen;                               // first available list at allocation
  std::vector<char> Map0;                              // first node map at allocation
};
// The doubles are plain functions without a context argument, so they reach the running test's
// model through this pointer. It is null outside a test of the fixture.
static KRsvSelectNLModel *KRsvSelectNLM = nullptr;

// Stands in for the feasible-nodes search. It notes the partition before looking it up, so a
// partition that yields nothing is still recorded as visited.
static int KRsvSelectNLGetFNL(const kjob_t *, const kreq_t *, const kpar_t *P, const knl_t *,
                              knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *,
                              char *)
{
  KRsvSelectNLM->Visited.push_back(P->Name);
  KRsvSelectNLM->FNLTime = StartTime;
  KNLClear(DstNL);
  int Sum = 0, Count = 0;
  auto It = KRsvSelectNLM->Feasible.find(P->Name);
  if (It != KRsvSelectNLM->Feasible.end())
    for (auto &E : It->second) {
      KNLAdd(DstNL, E.first, E.second);
      Sum += E.second;
      Count++;
    }
  *NC = Count;
  *TC = Sum;
  // Success depends on the task sum and not on the number of nodes: a list holding only zero
  // counts fails like a missing one.
  return (Sum > 0) ? SUCCESS : FAILURE;
}

// Stands in for the available-nodes search by declaring every feasible node available. TC works
// both ways: it brings the wanted number of tasks, which is recorded first, and returns the sum of
// the first list.
static int KRsvSelectNLGetAM(kjob_t *, knl_t *FNL, knl_t *AvlNL, kmap_t *, int *NC, int *TC,
                             long)
{
  KRsvSelectNLM->AMTC = *TC;
  if (KRsvSelectNLM->AMFails)
    return FAILURE;
  for (int I = 0; I < KMAX_NL_PER_JOB; I++)
    AvlNL[I] = FNL[I];
  *NC = KNLCount(&AvlNL[0]);
  *TC = KNLSumTC(&AvlNL[0]);
  return SUCCESS;
}

// Stands in for the allocation policy. It records the list and node map it is given before it
// decides the outcome, so these can be checked after a refusal too.
static int KRsvSelectNLAlloc(kjob_t *, knl_t *NL, kmap_t *NodeMap, knl_t *BestNL,
                             KNodeAllocPolicyEnum, long, int *, char *EMsg)
{
  KRsvSelectNLM->AvailSeen = KRsvSelectNLText(NL[0]);
  KRsvSelectNLM->Map0.assign(NodeMap[0].Map, NodeMap[0].Map + NodeMap[0].Size);
  for (int I = 0;; I++) {
    knode_t *N = KNLReturnNodeAtIndex(&NL[0], I);
    if (N == nullptr)
      break;
    // The map is indexed by the node's global index and not by its position in the list.
    KRsvSelectNLM->AllocMap[N->Name] = *NodeMap[0][N->Index];
  }
  if (KRsvSelectNLM->AllocFails) {
    KUStrCpy(EMsg, "policy refused", KMAX_LINE);
    return FAILURE;
  }
  // Without a prepared result the whole available list is handed back, more tasks than asked
  // included. Any trimming seen in a test is therefore the work of KRsvSelectNL.
  if (KRsvSelectNLM->AllocResult.empty()) {
    BestNL[0] = NL[0];
  } else {
    int I = 0;
    for (auto &E : KRsvSelectNLM->AllocResult) {
      KNLSetNodeAtIndex(&BestNL[0], I, E.first);
      KNLSetTCAtIndex(&BestNL[0], I++, E.second);
    }
    // The terminator is needed because entries are written by index; without it, a reader could
    // run on into whatever the list held before.
    KNLTerminateAtIndex(&BestNL[0], I);
  }
  return SUCCESS;
}

// Fixture that replaces the three placement services with the doubles above and sets up two
// partitions of 32 processors beside slot 0, which holds their sum of 64. A test fills M, calls
// KRsvSelectNL and then reads back what the doubles recorded.
class KRsvSelectNLTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KRsvSelectNLM = &M;
    krsvselectcalls_t C = {KRsvSelectNLGetFNL, KRsvSelectNLGetAM, KRsvSelectNLAlloc};
    KRsvSelectNLSetCalls(&C);
    KPar[0].CRes.Procs = 64;
    KPar[1].CRes.Procs = 32;
    KPar[2].Index = 2;
    KPar[2].CRes.Procs = 32;
    KUStrCpy(KPar[2].Name, "second", sizeof(KPar[2].Name));
  }
  void TearDown() override
  {
    // The doubles are taken out before the model pointer is cleared, since they would follow a
    // null pointer if called in between.
    KRsvSelectNLSetCalls(nullptr);
    KRsvSelectNLM = nullptr;
    KRsvTest::TearDown();
  }
  // A probe job asking TC tasks of one processor.
  kjob_t *Probe(int TC)
  {
    // The running number gives each probe its own job name, so a test can create several.
    const std::string Name = "probe." + std::to_string(++ProbeCount);
    kjob_t *J = Job(Name.c_str(), 1, TC);
    J->Request.TC = TC;
    return J;
  }
  static kbitmap_t Bits(std::initializer_list<int> L)
  {
    kbitmap_t B;
    for (int I : L)
      bmset(&B, I);
    return B;
  }
  KRsvSelectNLModel M;
  int ProbeCount = 0;
};

TEST_F(KRsvSelectNLTest, PartitionNameChoosesWhichPartitionsAreSearched)
{
  knode_t *N = Node("n1", 8);
  // The same node is offered under each name, so the cases differ only in which partitions are
  // visited.
  for (const char *P : {"ALL", "base", "second"})
    M.Feasible[P] = {{N, 8}};
  struct Case {
    const char *RPName;
    std::vector<std::string> Want;
  } Cases[] = {
      {"", {"base", "second"}},
      {"ALL", {"ALL"}},
      {"second", {"second"}},
      {"all", {}}, // only the exact keyword names the global partition
  };
  // An empty name walks the real partitions in slot order and leaves the global one out. "all" in
  // lower case matches no partition, so nothing is searched and the call fails for want of
  // feasible tasks.
  for (const Case &C : Cases) {
    M.Visited.clear();
    kjob_t *J = Probe(4);
    knl_t Dst;
    char EMsg[KRSV_SELECTNL_MSGSIZE] = "";
    KRsvSelectNL(J, "r", C.RPName, nullptr, 4, Dst, nullptr, KTEST_NOW, nullptr, nullptr, EMsg);
    EXPECT_EQ(C.Want, M.Visited) << "'" << C.RPName << "'";
    if (C.Want.empty()) {
      EXPECT_STREQ("no feasible tasks found", EMsg);
    }
  }
}

TEST_F(KRsvSelectNLTest, MostFeasibleTasksWinAndTiesKeepTheLowerSlot)
{
  knode_t *A = Node("a", 8), *B = Node("b", 8), *C = Node("c", 8, 2);
  // "base" offers 4+2 = 6 tasks and "second" also 6, but on a single node. The tie shows that the
  // number of nodes plays no part and the earlier partition is kept.
  M.Feasible["base"] = {{A, 4}, {B, 2}};
  M.Feasible["second"] = {{C, 6}};
  kjob_t *J = Probe(6);
  knl_t Dst;
  int NC = -1;
  ASSERT_EQ(SUCCESS, KRsvSelectNL(J, "r", "", nullptr, 6, Dst, &NC, KTEST_NOW, nullptr, nullptr,
                                  nullptr));
  EXPECT_EQ("a:4,b:2", KRsvSelectNLText(Dst)) << "equal counts: the lower slot";
  EXPECT_EQ(2, NC);

  // One more task, 7 against 6, is enough to move the choice to "second". The surplus task is then
  // trimmed away, leaving c:6.
  M.Feasible["second"] = {{C, 7}};
  kjob_t *J2 = Probe(6);
  knl_t Dst2;
  ASSERT_EQ(SUCCESS, KRsvSelectNL(J2, "r", "", nullptr, 6, Dst2, &NC, KTEST_NOW, nullptr,
                                  nullptr, nullptr));
  EXPECT_EQ("c:6", KRsvSelectNLText(Dst2)) << "more tasks win; trimmed to the request";
}

TEST_F(KRsvSelectNLTest, ResultIsTrimmedToTheRequestedTasks)
{
  knode_t *A = Node("a", 8), *B = Node("b", 8), *C = Node("c", 8);
  M.Feasible["base"] = {{A, 4}, {B, 4}, {C, 4}};
  kjob_t *J = Probe(6);
  knl_t Dst;
  int NC = 0;
  ASSERT_EQ(SUCCESS, KRsvSelectNL(J, "r", "", nullptr, 6, Dst, &NC, KTEST_NOW, nullptr, nullptr,
                                  nullptr));
  // The request of 6 is used up in list order: a takes 4, b the remaining 2 and c nothing. The
  // entry of c stays, which is why the node count is still 3.
  EXPECT_EQ("a:4,b:2,c:0", KRsvSelectNLText(Dst));
  EXPECT_EQ(3, NC);
  EXPECT_EQ(6, KNLSumTC(&Dst));

  // A job asking a node count takes every allocated entry and is resized to their sum.
  kjob_t *J2 = Probe(6);
  // Asking for 3 nodes switches the trimming off: all 4+4+4 = 12 tasks stay, and the requirement's
  // count grows from 6 to 12.
  J2->Request.NC = 3;
  knl_t Dst2;
  ASSERT_EQ(SUCCESS, KRsvSelectNL(J2, "r", "", nullptr, 6, Dst2, &NC, KTEST_NOW, nullptr,
                                  nullptr, nullptr));
  EXPECT_EQ("a:4,b:4,c:4", KRsvSelectNLText(Dst2));
  EXPECT_EQ(12, J2->Req[0]->TaskCount);
}

TEST_F(KRsvSelectNLTest, BestEffortShrinksTheJobToWhatIsAvailable)
{
  knode_t *A = Node("a", 8), *B = Node("b", 8);
  M.Feasible["base"] = {{A, 3}, {B, 2}};
  kjob_t *J = Probe(8);
  // Only 3+2 = 5 of the 8 tasks can be had. In this mode that is no failure: both the job's total
  // and its requirement are lowered to 5 and must stay equal.
  const kbitmap_t Mode = Bits({kstBestEffort});
  knl_t Dst;
  ASSERT_EQ(SUCCESS,
            KRsvSelectNL(J, "r", "", nullptr, 8, Dst, nullptr, KTEST_NOW, nullptr, &Mode, nullptr));
  EXPECT_EQ(-1, M.AMTC) << "a flexible size asks for every available task";
  EXPECT_EQ(5, J->Request.TC);
  EXPECT_EQ(5, J->Req[0]->TaskCount);
  EXPECT_EQ("a:3,b:2", KRsvSelectNLText(Dst));

  // Enough available tasks: the job keeps the requested size.
  M.Feasible["base"] = {{A, 8}, {B, 8}};
  kjob_t *J2 = Probe(8);
  knl_t Dst2;
  ASSERT_EQ(SUCCESS, KRsvSelectNL(J2, "r", "", nullptr, 8, Dst2, nullptr, KTEST_NOW, nullptr,
                                  &Mode, nullptr));
  EXPECT_EQ(8, J2->Request.TC);
  EXPECT_EQ("a:8,b:0", KRsvSelectNLText(Dst2)) << "an entry past the request keeps no tasks";
}

// The node range search seen by the default available-nodes search: node "busy" is taken
// for the whole window, every other node gives 2 tasks.
static int KRsvSelectNLBusyRange(const kjob_t *, const kreq_t *, const knode_t *N, long, int *TC,
                                 long *Duration, char *Affinity, KRsvTypeEnum *, kbool_t, char *)
{
  // 100000 seconds is longer than the 3600-second limit of the probe, so a node that isn't busy is
  // free for the job's whole run.
  const bool Busy = std::strcmp(N->Name, "busy") == 0;
  *TC = Busy ? 0 : 2;
  *Duration = Busy ? 0 : 100000;
  *Affinity = knmNeutralAffinity;
  return Busy ? FAILURE : SUCCESS;
}

TEST_F(KRsvSelectNLTest, DefaultAvailabilitySearchLeavesOutNodesBusyAtTheStart)
{
  // A null entry selects the built-in search for that service, while the other two stay doubles.
  // This way the real availability code runs on the prepared feasible list.
  krsvselectcalls_t C = {KRsvSelectNLGetFNL, nullptr, KRsvSelectNLAlloc};
  KRsvSelectNLSetCalls(&C);
  kjobcheckcalls_t R{};
  R.GetNRange = KRsvSelectNLBusyRange;
  KJobCheckSetCalls(&R);
  knode_t *A = Node("a", 8), *Busy = Node("busy", 8), *B = Node("b", 8);
  M.Feasible["base"] = {{A, 4}, {Busy, 4}, {B, 4}};
  kjob_t *J = Probe(4);
  J->SpecWCLimit[0] = 3600;
  knl_t Dst;
  const int RC =
      KRsvSelectNL(J, "r", "", nullptr, 4, Dst, nullptr, KTEST_NOW + 600, nullptr, nullptr, nullptr);
  // The hook is removed before the first ASSERT, which would leave the function on failure and
  // keep the hook installed for later tests.
  KJobCheckSetCalls(nullptr);
  ASSERT_EQ(SUCCESS, RC);
  EXPECT_EQ("a:2,b:2", M.AvailSeen) << "tasks each node gives at the start, busy one left out";
  // The affinity reported by the range search must reach the allocator through the node map.
  EXPECT_EQ(knmNeutralAffinity, M.AllocMap["a"]);
  EXPECT_EQ("a:2,b:2", KRsvSelectNLText(Dst));
}

TEST_F(KRsvSelectNLTest, ForcedPlacementSkipsOnlyExclusiveReservationsInTheWindow)
{
  knode_t *Free = Node("free", 4), *Held = Node("held", 4);
  M.Feasible["base"] = {{Free, 4}, {Held, 4}};
  krsv_t *X = Rsv("excl", krtUser, KTEST_NOW, KTEST_NOW + 3600, 1);
  bmset(&X->Flags, krfExcludeAll);
  // The reservation is entered in the node's own events, which is where the conflict with "held"
  // comes from. The feasible list still offers that node.
  ASSERT_EQ(SUCCESS, KREInsert(Held, X->StartTime, X->EndTime, X, &X->DRes, 4));
  const kbitmap_t Mode = Bits({kstForce});
  const kbitmap_t Flags = Bits({krfExcludeAll});

  // The probe runs 1800 seconds. Started at +600 it ends at +2400, inside the exclusive window
  // that lasts until +3600; started at +7200 it no longer overlaps, and "held" is accepted.
  struct Case {
    long Start;
    const char *Want;
  } Cases[] = {
      {KTEST_NOW + 600, "free:4"},           // inside the exclusive window
      {KTEST_NOW + 7200, "free:4,held:4"},   // after it
  };
  for (const Case &C : Cases) {
    kjob_t *J = Probe(0);
    J->WCLimit = 1800;
    knl_t Dst;
    ASSERT_EQ(SUCCESS,
              KRsvSelectNL(J, "r", "", &Flags, 0, Dst, nullptr, C.Start, nullptr, &Mode, nullptr));
    EXPECT_EQ(C.Want, M.AvailSeen) << C.Start - KTEST_NOW;
    EXPECT_EQ(-2, M.AMTC) << "forced placement does not search available nodes";
  }
}

TEST_F(KRsvSelectNLTest, ExclusionFlagsSetTheProbeJobsAccess)
{
  knode_t *A = Node("a", 4);
  M.Feasible["base"] = {{A, 4}};
  // Full exclusion outranks the sandbox flag: with both set, neither access bit is given. Without
  // full exclusion, the sandbox flag replaces the general access to non-job reservations.
  struct Case {
    std::vector<int> Flags;
    int RTC;
    bool AllNonJob, SandboxOnly;
  } Cases[] = {
      {{}, 2, true, false},
      {{krfExcludeJobs}, 0, true, false},
      {{krfExcludeAllButSB}, 0, false, true},
      {{krfExcludeAll}, 2, false, false},
      {{krfExcludeAll, krfExcludeAllButSB}, 2, false, false},
  };
  for (const Case &C : Cases) {
    kjob_t *J = Probe(C.RTC);
    kbitmap_t F;
    for (int B : C.Flags)
      bmset(&F, B);
    knl_t Dst;
    // The return code is left unchecked because the test is about the access bits set on the job.
    KRsvSelectNL(J, "r", "", &F, C.RTC, Dst, nullptr, KTEST_NOW, nullptr, nullptr, nullptr);
    EXPECT_EQ(C.AllNonJob, bmisset(&J->RsvAccessBM, kjapAllowAllNonJob) == TRUE) << C.RTC;
    EXPECT_EQ(C.SandboxOnly, bmisset(&J->RsvAccessBM, kjapAllowSandboxOnly) == TRUE) << C.RTC;
  }
}

TEST_F(KRsvSelectNLTest, NodesTheReservationKeepsAreRequired)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *Out = Node("out", 4);
  M.Feasible["base"] = {{A, 4}, {B, 4}};
  knl_t ReqNL;
  // B is kept by the reservation and also available, while "out" is kept but was not offered as
  // feasible. Only the first may be marked as required in the node map.
  KNLAdd(&ReqNL, B, 1);
  KNLAdd(&ReqNL, Out, 1);
  kjob_t *J = Probe(4);
  knl_t Dst;
  ASSERT_EQ(SUCCESS,
            KRsvSelectNL(J, "r", "", nullptr, 4, Dst, nullptr, KTEST_NOW, &ReqNL, nullptr, nullptr));
  EXPECT_EQ(knmRequired, M.AllocMap["b"]);
  EXPECT_EQ(knmNONE, M.AllocMap["a"]);
  // The index is checked first, as the next line reads the copied map at that position.
  ASSERT_LT(Out->Index, static_cast<int>(M.Map0.size()));
  EXPECT_EQ(knmNONE, M.Map0[Out->Index]) << "a node outside the available list is not marked";
}

TEST_F(KRsvSelectNLTest, IgnoreStateLooksForFeasibleNodesAtTheEndOfTime)
{
  knode_t *A = Node("a", 4);
  M.Feasible["base"] = {{A, 4}};
  for (bool Ign : {false, true}) {
    kjob_t *J = Probe(2);
    // The flag replaces the start time passed to the feasible-nodes search; without it the
    // caller's start time goes through unchanged.
    if (Ign)
      bmset(&J->Flags, kjfIgnState);
    knl_t Dst;
    KRsvSelectNL(J, "r", "", nullptr, 2, Dst, nullptr, KTEST_NOW + 50, nullptr, nullptr, nullptr);
    EXPECT_EQ(Ign ? 2140000000L : KTEST_NOW + 50, M.FNLTime);
  }
}

TEST_F(KRsvSelectNLTest, FailuresSayWhyAndClearTheResult)
{
  knode_t *A = Node("a", 4);
  char EMsg[KRSV_SELECTNL_MSGSIZE] = "";
  knl_t Dst;
  // The list is filled beforehand, so that finding it empty after a later failure shows that the
  // call cleared it.
  KNLAdd(&Dst, A, 1);
  EXPECT_EQ(FAILURE,
            KRsvSelectNL(nullptr, "r", "", nullptr, 1, Dst, nullptr, KTEST_NOW, nullptr, nullptr, EMsg));
  EXPECT_STREQ("bad parameter", EMsg);

  // The failures follow the order of the work: no feasible nodes, then none available, then a
  // refused allocation, and last an allocation without tasks. One probe job serves all four steps.
  kjob_t *J = Probe(2);
  EXPECT_EQ(FAILURE,
            KRsvSelectNL(J, "r", "", nullptr, 2, Dst, nullptr, KTEST_NOW, nullptr, nullptr, EMsg));
  EXPECT_STREQ("no feasible tasks found", EMsg);
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&Dst, 0));

  M.Feasible["base"] = {{A, 4}};
  M.AMFails = true;
  KNLAdd(&Dst, A, 1);
  EXPECT_EQ(FAILURE,
            KRsvSelectNL(J, "r", "", nullptr, 2, Dst, nullptr, KTEST_NOW, nullptr, nullptr, EMsg));
  EXPECT_STREQ("cannot locate available tasks", EMsg);
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&Dst, 0));

  M.AMFails = false;
  M.AllocFails = true;
  EXPECT_EQ(FAILURE,
            KRsvSelectNL(J, "r", "", nullptr, 2, Dst, nullptr, KTEST_NOW, nullptr, nullptr, EMsg));
  // The policy's own text is added after the fixed prefix, so the reason for the refusal isn't
  // lost.
  EXPECT_STREQ("cannot allocate nodes - policy refused", EMsg);

  M.AllocFails = false;
  // Here the allocator reports success but hands back a node with zero tasks. That still counts as
  // a failure, and the node count is set to 0 in place of the old -1.
  M.AllocResult = {{A, 0}};
  int NC = -1;
  EXPECT_EQ(FAILURE,
            KRsvSelectNL(J, "r", "", nullptr, 2, Dst, &NC, KTEST_NOW, nullptr, nullptr, EMsg));
  EXPECT_STREQ("no tasks found", EMsg);
  EXPECT_EQ(0, NC);
}
