// The native cluster query: node lines in attribute and flat form, range records, expired
// dynamic nodes, virtual-machine and generic-event lines.
#include "KNat.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "KVMForTests.h"

#include "KNatTestUtil.h"
#include "KNodeAText.h"
#include "KTestLog.h"
#include "KLog.h"
#include "KNodeAttr.h"
#include "KRMNode.h"
#include "KUBitmap.h"

namespace {

class KNatClusterTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KSched.M[kxoNode] = 64;
  }
  void TearDown() override
  {
    KVMForTestsClear();
    KNatTestFixture::TearDown();
  }
  // Applies Data as the stored cluster output; the record count.
  int Apply(const std::string &Data)
  {
    R->ND.ResourceQueryData = Data;
    kbool_t Added = FALSE;
    int Count = 0;
    EXPECT_EQ(SUCCESS, __KNatClusterProcessData(R, FALSE, TRUE, &Added, &Count));
    return Count;
  }
  knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  }
  // No nodes, no messages and no kept lines, at iteration 5 of a fixed clock: the start of
  // each road of the poll comparisons.
  void Restart()
  {
    KNodeTableReset();
    KMBFree(&R->MB, TRUE);
    KNatClusterSlotsReset();
    KSched.Iteration = 5;
    KSched.Time = 1700000000;
  }
};

TEST_F(KNatClusterTest, NodeLinesAsTable)
{
  struct Row {
    const char *Name;
    const char *Line;
    const char *Node;       // node to look at; null: no node may exist
    KNodeStateEnum State;
    int CProcs, AProcs;
    int Count;
  };
  const Row Rows[] = {
      {"attribute form", "n01 STATE=Idle CPROC=4 APROC=2", "n01", knsIdle, 4, 2, 1},
      {"flat form", "n02 Busy 8 0 2048 1024 linux", "n02", knsBusy, 8, 0, 1},
      {"flat with dash", "n03 Idle - 3", "n03", knsIdle, 0, 3, 1},
      {"flat Draining", "n04 Draining 2 2", "n04", knsDraining, 2, 2, 1},
      {"flat name only", "n05", "n05", knsNONE, 0, 0, 1},
      {"expired ttl", "n06 STATE=Idle TTL=1000 REQUESTID=r1", nullptr, knsNONE, 0, 0, 0},
      {"gevent", "gevent:disk STATE=Idle", nullptr, knsNONE, 0, 0, 0},
      {"unknown vm", "vm:vm9 STATE=Idle", nullptr, knsNONE, 0, 0, 0},
      {"destroyed vm", "vm7 STATE=down:destroyed", nullptr, knsNONE, 0, 0, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KNodeTableReset();
    EXPECT_EQ(W.Count, Apply(std::string(W.Line) + "\n"));
    if (W.Node == nullptr) {
      EXPECT_EQ(0, KNodeTableSize());
      continue;
    }
    knode_t *N = Node(W.Node);
    ASSERT_NE(nullptr, N);
    EXPECT_EQ(W.State, N->RMState[R->Index]);
    EXPECT_EQ(W.CProcs, N->CRes.Procs);
    EXPECT_EQ(W.AProcs, N->ARes.Procs);
  }
}

// Each line reaches the node of its own name, whatever slot the line's node had at the last
// poll: lines moved, nodes gone and slots taken by other nodes, the table emptied.
TEST_F(KNatClusterTest, LinesReachTheirOwnNodesAcrossPolls)
{
  KNatClusterSlotsReset();
  struct Poll {
    const char *Why;
    std::function<void()> Before;
    const char *Data;
    std::vector<std::pair<const char *, int>> Want; // node, configured processors
  };
  const Poll Polls[] = {
      {"first poll", [] {}, "n1 STATE=Idle CPROC=4\nn2 STATE=Idle CPROC=8\n", {{"n1", 4}, {"n2", 8}}},
      {"same list", [] {}, "n1 STATE=Idle CPROC=4\nn2 STATE=Idle CPROC=8\n", {{"n1", 4}, {"n2", 8}}},
      {"lines swapped", [] {}, "n2 STATE=Idle CPROC=6\nn1 STATE=Idle CPROC=2\n", {{"n1", 2}, {"n2", 6}}},
      {"node gone, its slot reused",
       [this] {
         ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Node("n2"), kdnrrDeleted));
         knode_t *N = nullptr;
         ASSERT_EQ(SUCCESS, KNodeAdd("n3", &N));
       },
       "n2 STATE=Idle CPROC=5\nn3 STATE=Idle CPROC=7\nn1 STATE=Idle CPROC=1\n",
       {{"n1", 1}, {"n2", 5}, {"n3", 7}}},
      {"new name on a noted line", [] {}, "n9 STATE=Idle CPROC=3\n", {{"n9", 3}, {"n2", 5}, {"n3", 7}}},
      {"table emptied", [] { KNodeTableReset(); }, "n9 STATE=Idle CPROC=2\nn1 STATE=Idle CPROC=9\n",
       {{"n9", 2}, {"n1", 9}}},
  };
  for (const Poll &P : Polls) {
    SCOPED_TRACE(P.Why);
    P.Before();
    Apply(P.Data);
    for (const auto &[Name, Procs] : P.Want) {
      knode_t *N = Node(Name);
      ASSERT_NE(nullptr, N) << Name;
      EXPECT_STREQ(Name, N->Name);
      EXPECT_EQ(Procs, N->CRes.Procs) << Name;
    }
  }
  EXPECT_EQ(2, KNodeTableSize());
}

// Blank lines and white space before a name are passed over, poll after poll; the template
// line reaches the template node (never a node of the table), so a second poll reads it as
// the first did.
TEST_F(KNatClusterTest, BlankLinesLeadingWhiteSpaceAndTheTemplateLineAcrossPolls)
{
  KNatClusterSlotsReset();
  knode_t *Template = new knode_t{};
  KSched.DefaultN = Template;
  const std::string Data =
      "\n\r\n  \tn1 STATE=Idle CPROC=4\n\n \r\tn2 STATE=Busy CPROC=8\n"
      "DEFAULT STATE=Idle CPROC=2\n   \t\n";
  for (int Poll = 1; Poll <= 3; Poll++) {
    SCOPED_TRACE(Poll);
    KSched.Iteration++;
    EXPECT_EQ(3, Apply(Data));
    EXPECT_EQ(2, KNodeTableSize());
    knode_t *A = Node("n1"), *B = Node("n2");
    ASSERT_NE(nullptr, A);
    ASSERT_NE(nullptr, B);
    EXPECT_EQ(4, A->CRes.Procs);
    EXPECT_EQ(knsIdle, A->RMState[R->Index]);
    EXPECT_EQ(8, B->CRes.Procs);
    EXPECT_EQ(knsBusy, B->RMState[R->Index]);
    EXPECT_EQ(Template, Node("DEFAULT"));
    EXPECT_EQ(2, Template->CRes.Procs);
  }
  KSched.DefaultN = nullptr;
  delete Template;
}

TEST_F(KNatClusterTest, RangeRecordSetsOnlyItsAttributesOnEveryNode)
{
  Apply("n1 STATE=Idle CPROC=8\nn2 STATE=Idle CPROC=8\n");
  EXPECT_EQ(4, Apply("n[1-4] STATE=Down\n"));
  for (const char *Name : {"n1", "n2", "n3", "n4"}) {
    SCOPED_TRACE(Name);
    knode_t *N = Node(Name);
    ASSERT_NE(nullptr, N);
    EXPECT_EQ(knsDown, N->RMState[R->Index]);
  }
  EXPECT_EQ(8, Node("n1")->CRes.Procs);
}

TEST_F(KNatClusterTest, RangeRecordsLeakNothingPerPoll)
{
  // A range record's template takes an OS list and metrics of its own: all of it goes with
  // the template. Polls past the first change nothing that stays, so the heap in use stays
  // where the first poll left it: a kilobyte of slack per poll, against the many a leaked
  // template costs.
  const std::string Data = "n[1-2] STATE=Idle CPROC=4 OSLIST=linux,rhel8 GMETRIC[temp]=45.5 "
                           "GMETRIC[fan]=3\n";
  for (int I = 0; I < 3; I++)
    EXPECT_EQ(2, Apply(Data));
  const size_t Before = mallinfo2().uordblks;
  const int Polls = 200;
  for (int I = 0; I < Polls; I++)
    Apply(Data);
  const size_t After = mallinfo2().uordblks;
  EXPECT_LT(After, Before + Polls * 1024) << "grew by " << (After - Before) << " bytes";
  ASSERT_NE(nullptr, Node("n2"));
  EXPECT_EQ(4, Node("n2")->CRes.Procs);
}

TEST_F(KNatClusterTest, NoCreateResourceUpdatesOnly)
{
  Apply("n1 STATE=Idle CPROC=2\n");
  bmset(&R->Flags, krmfNoCreateResource);
  EXPECT_EQ(1, Apply("n1 STATE=Busy\nn2 STATE=Idle\n"));
  EXPECT_EQ(nullptr, Node("n2"));
  EXPECT_EQ(knsBusy, Node("n1")->RMState[R->Index]);
}

TEST_F(KNatClusterTest, AttributeLineClearsDynamicNodeFields)
{
  Apply("n1 STATE=Idle TTL=INFINITY\n");
  knode_t *N = Node("n1");
  ASSERT_NE(nullptr, N);
  N->TTL = 1800000000;
  N->RequestID = "r7";
  Apply("n1 STATE=Idle\n");
  EXPECT_EQ(0UL, N->TTL);
  EXPECT_EQ("", N->RequestID);
}

TEST_F(KNatClusterTest, KnownVirtualMachineIsMarkedCreated)
{
  kvm_t *VM = KVMForTests("vm5");
  ASSERT_NE(nullptr, VM);
  EXPECT_EQ(0, Apply("vm:vm5 STATE=Idle\n"));
  EXPECT_TRUE(bmisset(&VM->Flags, kvmfCreationCompleted));
  EXPECT_EQ(0, KNodeTableSize());
}

TEST_F(KNatClusterTest, GetStateMatchesNamesInOrder)
{
  struct Row {
    const char *Line;
    KNodeStateEnum Want;
  };
  const Row Rows[] = {{"a state=Idle cproc=1", knsIdle},  {"a STATE=running", knsActive},
                      {"a state=Drained", knsDrained},    {"a state=bogus", knsNONE},
                      {"a cproc=1", knsNONE},             {"a sstate=Busy", knsBusy},
                      {"a sTaTe=Down", knsDown},          {"a ststate=idle x", knsIdle},
                      {"a state=", knsNONE},              {"a cproc=1 state=Draining", knsDraining},
                      {"a STATE=Up state=Down", knsUp}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Line);
    KNodeStateEnum S = knsUp;
    char Name[KMAX_NAME], OS[64];
    ASSERT_EQ(SUCCESS, __KNatNodeGetState(W.Line, &S, Name, OS));
    EXPECT_EQ(W.Want, S);
    EXPECT_STREQ("a", Name);
  }
}

TEST_F(KNatClusterTest, GetStateReadsTheOperatingSystemAfterTheFirstKey)
{
  struct Row {
    const char *Line, *WantOS;
  };
  const Row Rows[] = {{"a os=linux state=Idle", "linux"}, {"a OS=rhel;x", "rhel"},
                      {"a cos=sles", "sles"},            {"a state=Idle", ""},
                      {"a oos=aix os=hpux", "aix"},      {"a os=", ""}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Line);
    char OS[64];
    ASSERT_EQ(SUCCESS, __KNatNodeGetState(W.Line, nullptr, nullptr, OS));
    EXPECT_STREQ(W.WantOS, OS);
  }
}

TEST_F(KNatClusterTest, QueryLoadsFromFileAndCountsRecords)
{
  const std::string P = File("nodes", "# comment line\nn1 STATE=Idle CPROC=4\nn2 Idle 2 2\n");
  SetURL(krmaClusterQueryURL, "file://" + P);
  int Count = -1;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNatClusterQuery(R, &Count, Msg, nullptr)) << Msg;
  EXPECT_EQ(2, Count);
  EXPECT_EQ(kbpFile, R->ND.EffProtocol[krmClusterQuery]);
  R->State = krmsCorrupt;
  EXPECT_EQ(FAILURE, KNatClusterQuery(R, &Count, Msg, nullptr));
  EXPECT_STREQ("rm is down", Msg);
}

// Everything a poll leaves on node Name that a line can reach: each attribute's text, the
// fields no text shows, and the manager's messages.
std::string NatClusterNodeImage(const char *Name, krm_t *R)
{
  knode_t *N = nullptr;
  if (KNodeFind(Name, &N) != SUCCESS || N == nullptr)
    return "(no node)";
  std::string Out;
  for (int A = 1; A < knaLAST; A++) {
    std::string S;
    if (KNodeAToString(N, static_cast<KNodeAttrEnum>(A), S, nullptr) == SUCCESS && !S.empty())
      Out += std::to_string(A) + "=" + S + "\n";
  }
  for (int I = 0; I < KMAX_NODE_RM; I++)
    Out += std::to_string(N->RMState[I]) + ",";
  char B[1024];
  snprintf(B, sizeof(B),
           "\nstate %d/%d/%d sub '%s' last '%s' %lu ttl %lu req '%s' tasks %d eprocs %d load %g\n"
           "c %d/%d/%d/%d a %d/%d/%d/%d d %d/%d/%d/%d arch %d os %d speed %g\n",
           N->State, N->EState, N->OldState, N->SubState.c_str(), N->LastSubState.c_str(),
           N->LastSubStateMTime, N->TTL, N->RequestID.c_str(), N->TaskCount, N->EProcCount, N->Load,
           N->CRes.Procs, N->CRes.Mem, N->CRes.Swap, N->CRes.Disk, N->ARes.Procs, N->ARes.Mem,
           N->ARes.Swap, N->ARes.Disk, N->DRes.Procs, N->DRes.Mem, N->DRes.Swap, N->DRes.Disk,
           N->Arch, N->ActiveOS, N->Speed);
  Out += B;
  for (const auto &[K, V] : N->AttrList)
    Out += "attr " + K + "=" + V + "\n";
  for (const kbitmap_t *BM : {&N->Classes, &N->FeatureBM}) {
    Out += "bits";
    for (unsigned B = 0; B < BM->Size * 8u; B++)
      if (bmisset(BM, B))
        Out += " " + std::to_string(B);
    Out += "\n";
  }
  for (const kmb_t *M = R->MB; M != nullptr; M = M->Next)
    Out += std::string("msg ") + ((M->Data != nullptr) ? M->Data : "") + " x" +
           std::to_string(M->Count) + "\n";
  return Out;
}

// A line that comes back unchanged is applied from its first reading: the node ends each poll
// exactly as when every poll reads every line in full, whatever the line holds and whatever
// touched the node between polls.
TEST_F(KNatClusterTest, AnUnchangedLineLeavesTheNodeAsAFullReadDoes)
{
  using Touch = std::function<void(knode_t *)>;
  const Touch None = [](knode_t *) {};
  // A job start between polls, and an administrator's direct writes.
  const Touch Started = [](knode_t *N) {
    N->State = N->EState = knsBusy;
    N->DRes.Procs = 4;
    N->ARes.Procs = 12;
    N->TaskCount = 1;
    N->JMap["natcluster.job1"] = 4;
  };
  const Touch Edited = [](knode_t *N) {
    N->CRes.Procs = 99;
    N->SubState = "hand";
    N->RMState[0] = knsDown;
    N->AttrList.emplace("x", "y");
    N->TTL = 1800000000;
    N->RequestID = "r1";
  };
  struct Step {
    Touch Before;
    const char *Line;
  };
  struct Row {
    const char *Why;
    std::vector<Step> Polls;
  };
  const char *Rich = "n1 STATE=Idle:warm CPROC=8 APROC=6 CMEMORY=2048 AMEMORY=1024 "
                     "CDISK=500 ADISK=400 CSWAP=64 ASWAP=32 ARCH=x86 OS=linux SPEED=1.5 "
                     "CPULOAD=0.25 ATTR=k1=v1 FEATURE=fast,big\n";
  const Row Rows[] = {
      {"same line thrice",
       {{None, "n1 STATE=Idle CPROC=16\n"}, {None, "n1 STATE=Idle CPROC=16\n"},
        {None, "n1 STATE=Idle CPROC=16\n"}}},
      {"a changed field",
       {{None, "n1 STATE=Idle CPROC=16\n"}, {None, "n1 STATE=Idle CPROC=8\n"},
        {None, "n1 STATE=Down:maint CPROC=8\n"}, {None, "n1 STATE=Down:maint CPROC=8\n"}}},
      {"a job start between polls",
       {{None, "n1 STATE=Idle CPROC=16\n"}, {Started, "n1 STATE=Idle CPROC=16\n"},
        {None, "n1 STATE=Idle CPROC=16\n"}}},
      {"direct writes between polls",
       {{None, "n1 STATE=Idle CPROC=16\n"}, {Edited, "n1 STATE=Idle CPROC=16\n"},
        {Edited, "n1 STATE=Idle CPROC=16\n"}}},
      {"many kinds of value", {{None, Rich}, {Started, Rich}, {Edited, Rich}, {None, Rich}}},
      {"a bad value", {{None, "n1 STATE=Idle CPROC=many\n"}, {None, "n1 STATE=Idle CPROC=many\n"}}},
      {"a key not known", {{None, "n1 STATE=Idle NOSUCH=1\n"}, {None, "n1 STATE=Idle NOSUCH=1\n"}}},
      {"a labelled key",
       {{None, "n1 STATE=Idle GMETRIC[temp]=40\n"}, {None, "n1 STATE=Idle GMETRIC[temp]=40\n"}}},
      {"quoted and bracketed values",
       {{None, "n1 STATE=Idle MESSAGE=\"two words\" ATTR=<a b>\n"},
        {Edited, "n1 STATE=Idle MESSAGE=\"two words\" ATTR=<a b>\n"}}},
      {"two nodes, lines swapped",
       {{None, "n1 STATE=Idle CPROC=2\nn2 STATE=Busy CPROC=4\n"},
        {None, "n2 STATE=Busy CPROC=4\nn1 STATE=Idle CPROC=2\n"},
        {None, "n2 STATE=Busy CPROC=4\nn1 STATE=Idle CPROC=2\n"}}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    std::vector<std::string> Images[2];
    for (int Full = 0; Full < 2; Full++) {
      Restart();
      for (const Step &S : W.Polls) {
        KSched.Iteration++;
        KSched.Time += 60;
        if (knode_t *N = Node("n1"))
          S.Before(N);
        if (Full == 1)
          KNatClusterSlotsReset(); // every line read in full
        Apply(S.Line);
        Images[Full].push_back(NatClusterNodeImage("n1", R) + NatClusterNodeImage("n2", R));
      }
      if (knode_t *N = Node("n1"))
        N->JMap.clear();
    }
    ASSERT_EQ(Images[1].size(), Images[0].size());
    for (size_t I = 0; I < Images[0].size(); I++)
      EXPECT_EQ(Images[1][I], Images[0][I]) << "poll " << I + 1;
  }
}

// Which unchanged lines are left out: only those each of whose pieces would write what the
// node already holds (a plain state word, a processor count read as a number).
TEST_F(KNatClusterTest, AnUnchangedLineIsLeftOutOnlyWhenItWouldChangeNothing)
{
  struct Row {
    const char *Why;
    const char *Line;
    std::function<void(knode_t *)> Between;
    unsigned long Skips; // of the second poll
  };
  const auto None = [](knode_t *) {};
  const Row Rows[] = {
      {"state and processors as before", "n1 STATE=Idle CPROC=16\n", None, 1},
      {"processors written meanwhile", "n1 STATE=Idle CPROC=16\n", [](knode_t *N) { N->CRes.Procs = 4; }, 0},
      {"sub-state written meanwhile", "n1 STATE=Idle CPROC=16\n", [](knode_t *N) { N->SubState = "x"; }, 0},
      {"state set by an administrator", "n1 STATE=Idle CPROC=16\n", [](knode_t *N) { N->SpecState = knsDown; }, 1},
      {"a sub-state in the line", "n1 STATE=Down:maint CPROC=16\n", None, 0},
      {"a piece not checked", "n1 STATE=Idle CPROC=16 APROC=12\n", None, 0},
      {"a count that is not a number", "n1 STATE=Idle CPROC=many\n", None, 0},
      {"flat form", "n1 Idle 16 16\n", None, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    KNodeTableReset();
    KNatClusterSlotsReset();
    Apply(W.Line);
    knode_t *N = Node("n1");
    ASSERT_NE(nullptr, N);
    W.Between(N);
    KSched.Iteration++;
    const unsigned long Before = KNatClusterAppliesSkipped();
    Apply(W.Line);
    EXPECT_EQ(W.Skips, KNatClusterAppliesSkipped() - Before);
  }
  KNatClusterSlotsReset();
  KSched.Iteration++;
  const unsigned long Before = KNatClusterAppliesSkipped();
  KSched.ResOvercommitSpecified[krlProc] = TRUE;
  Apply("n1 STATE=Idle CPROC=16\n");
  Apply("n1 STATE=Idle CPROC=16\n");
  KSched.ResOvercommitSpecified[krlProc] = FALSE;
  EXPECT_EQ(0UL, KNatClusterAppliesSkipped() - Before) << "processors under overcommit";
}

// A line that comes back unchanged is left out when applying it would change nothing: over
// seeded random polls (lines kept, changed, moved between positions; the node written between
// polls in the fields the line sets and in others), every node ends each poll exactly as when
// every poll reads every line in full.
TEST_F(KNatClusterTest, LeftOutLinesLeaveTheNodesAsFullReadsDo)
{
  const char *const Pool[] = {
      "STATE=Idle CPROC=16",   "STATE=Idle CPROC=16",      "STATE=Busy CPROC=16",
      "STATE=Idle CPROC=8",    "STATE=Down:maint CPROC=16", "STATE=Draining CPROC=4",
      "STATE=drained CPROC=4", "STATE=Running",            "CPROC=16 STATE=Idle",
      "STATE=Idle CPROC=many", "STATE=Idle CPROC=16 APROC=12", "STATE=Unknown CPROC=2",
      "STATE=Up CPROC=-1",     "STATE=NoSuch CPROC=3",     "STATE= CPROC=3",
      "STATE=Idle CPROC= 16",  "STATE=Idle CPROC=+16",     "STATE=Idle NOSUCH=1",
      "Idle 16 16",            "STATE=Busy:hot CPROC=16",  "STATE=Idle CPROC=99999999999",
  };
  const KNodeStateEnum States[] = {knsNONE, knsIdle, knsBusy, knsDown, knsDraining, knsUnknown};
  const char *const Names[] = {"n1", "n2", "n3"};
  struct Touch {
    int Node, What, Value;
  };
  struct Poll {
    std::vector<std::string> Lines; // one per node, in the order listed
    std::vector<Touch> Touches;
    bool Overcommit;
  };
  const unsigned long SkipsBefore = KNatClusterAppliesSkipped();
  for (unsigned Seed = 1; Seed <= 8; Seed++) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Gen(Seed);
    auto Pick = [&Gen](int N) { return static_cast<int>(Gen() % static_cast<unsigned>(N)); };
    std::vector<Poll> Polls;
    std::vector<std::string> Text(3);
    std::vector<int> Order = {0, 1, 2};
    for (int P = 0; P < 40; P++) {
      Poll Q;
      for (int I = 0; I < 3; I++)
        if (P == 0 || Pick(10) < 3)
          Text[I] = Pool[Pick(static_cast<int>(std::size(Pool)))];
      if (Pick(10) == 0)
        std::shuffle(Order.begin(), Order.end(), Gen);
      for (int I : Order)
        Q.Lines.push_back(std::string(Names[I]) + " " + Text[I]);
      for (int T = Pick(4); T > 0; T--)
        Q.Touches.push_back({Pick(3), Pick(7), Pick(6)});
      Q.Overcommit = Pick(12) == 0;
      Polls.push_back(Q);
    }
    std::vector<std::string> Images[2];
    for (int Full = 0; Full < 2; Full++) {
      Restart();
      for (const Poll &Q : Polls) {
        KSched.Iteration++;
        KSched.Time += 60;
        KSched.ResOvercommitSpecified[krlProc] = Q.Overcommit ? TRUE : FALSE;
        for (const Touch &T : Q.Touches) {
          knode_t *N = Node(Names[T.Node]);
          if (N == nullptr)
            continue;
          switch (T.What) {
          case 0: N->CRes.Procs = (T.Value < 3) ? 16 : 8 * T.Value; break;
          case 1: N->SubState = (T.Value < 3) ? "" : "hand"; break;
          case 2: N->RMState[R->Index] = States[T.Value]; break;
          case 3: N->SpecState = (T.Value < 4) ? knsNONE : knsDown; break;
          case 4:
            N->State = N->EState = knsBusy;
            N->DRes.Procs = 4;
            N->JMap["natcluster.job1"] = 4;
            break;
          case 5: N->ARes.Procs = T.Value; break;
          default: N->LastSubState = (T.Value < 3) ? "" : "maint"; break;
          }
        }
        if (Full == 1)
          KNatClusterSlotsReset(); // every line read in full
        std::string Data;
        for (const std::string &L : Q.Lines)
          Data += L + "\n";
        Apply(Data);
        std::string Image;
        for (const char *Name : Names)
          Image += NatClusterNodeImage(Name, R);
        Images[Full].push_back(Image);
      }
      for (const char *Name : Names)
        if (knode_t *N = Node(Name))
          N->JMap.clear();
    }
    KSched.ResOvercommitSpecified[krlProc] = FALSE;
    ASSERT_EQ(Images[1].size(), Images[0].size());
    for (size_t I = 0; I < Images[0].size(); I++)
      ASSERT_EQ(Images[1][I], Images[0][I]) << "poll " << I + 1;
  }
  // The road under test was taken: lines were left out.
  EXPECT_GT(KNatClusterAppliesSkipped(), SkipsBefore);
}

// The report hooks write memory and swap in place unless the setter's trace line may show:
// over every mix of overrides, overcommit base values, template amounts, amounts the node
// starts a poll with and amounts the line reports, both roads leave the same resources and
// the same node.
TEST_F(KNatClusterTest, TheHooksWriteMemoryAndSwapAsTheSetterDoes)
{
  knode_t Template{};
  KUStrCpy(Template.Name, "DEFAULT", sizeof(Template.Name));
  knode_t *const OldDefault = KSched.DefaultN;
  KSched.DefaultN = &Template;
  KTestLog Log;
  Log.Start(0); // every facility on; road 1 below logs at 7 on this thread alone
  const int Starts[] = {-1, 0, 512};   // configured memory and swap at the poll's start
  const int Reported[] = {-1, 0, 300, 900}; // available amounts the line sets (-1: none)
  int Cases = 0;
  for (int Flags = 0; Flags < 4; Flags++)
    for (int Over = 0; Over < 3; Over++) // 0 none, 1 memory and swap with base values, 2 factor only
      for (int Tmpl = 0; Tmpl < 2; Tmpl++)
        for (int Start : Starts)
          for (int Rep : Reported)
            for (bool PostLoad : {false, true}) {
              const std::string Why = "flags " + std::to_string(Flags) + " over " +
                                      std::to_string(Over) + " tmpl " + std::to_string(Tmpl) +
                                      " start " + std::to_string(Start) + " rep " +
                                      std::to_string(Rep) + (PostLoad ? " load" : " update");
              SCOPED_TRACE(Why);
              Template.CRes.Mem = Tmpl ? 2048 : 0;
              Template.CRes.Swap = Tmpl ? 128 : 0;
              KSched.ResOvercommitSpecified[krlMem] = (Over != 0) ? TRUE : FALSE;
              KSched.ResOvercommitSpecified[krlSwap] = (Over != 0) ? TRUE : FALSE;
              std::string Images[2];
              for (int Road = 0; Road < 2; Road++) {
                KNodeTableReset();
                KNatClusterSlotsReset();
                knode_t *N = nullptr;
                ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
                N->CRes.Mem = Start;
                N->CRes.Swap = (Start > 0) ? Start / 2 : Start;
                N->ARes.Mem = N->ARes.Swap = 77;
                if (Flags & 1)
                  bmset(&N->IFlags, knifMemOverride);
                if (Flags & 2)
                  bmset(&N->IFlags, knifSwapOverride);
                if (Over == 1) {
                  N->RealRes = new kcres_t{};
                  N->RealRes->Mem = 640;
                  N->RealRes->Swap = 48;
                }
                N->MIteration = KSched.Iteration - 1;
                // Road 1: the setter (its trace line may show); road 0: in place.
                KLogThreadThresholdScope Scope(Road == 1 ? 7 : 0);
                ASSERT_EQ(Road == 1, KLOGON(7, fSTRUCT));
                ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, knsIdle, R));
                if (Rep >= 0) {
                  KNodeSetResAmount(N, knaRAMem, Rep);
                  KNodeSetResAmount(N, knaRASwap, Rep / 3);
                }
                ASSERT_EQ(SUCCESS, PostLoad ? KRMNodePostLoad(N, R) : KRMNodePostUpdate(N, R));
                Images[Road] = NatClusterNodeImage("n1", R);
                // Every amount is a real one afterwards.
                EXPECT_GE(N->CRes.Mem, 0);
                EXPECT_GE(N->CRes.Swap, 0);
              }
              EXPECT_EQ(Images[1], Images[0]);
              Cases++;
            }
  KSched.ResOvercommitSpecified[krlMem] = KSched.ResOvercommitSpecified[krlSwap] = FALSE;
  // The setter's own road was taken: its trace line of a negative amount shows.
  EXPECT_NE(std::string::npos, Log.Text().find("setting negative RAMEM value"));
  KNodeTableReset();
  KSched.DefaultN = OldDefault;
  EXPECT_EQ(4 * 3 * 2 * 3 * 4 * 2, Cases);
}

// Whole node lists across polls, the same text again or changed in one way, with the nodes
// written or removed between polls: after each poll every node is as when every poll reads
// every line in full.
TEST_F(KNatClusterTest, NodeListsAcrossPollsLeaveTheNodesAsFullReadsDo)
{
  using Touch = std::function<void()>;
  static const auto Find = [](const char *Name) -> knode_t * {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  };
  const Touch None = [] {};
  const Touch JobStarts = [] {
    if (knode_t *N = Find("n2")) {
      N->State = N->EState = knsBusy;
      N->DRes.Procs = 8;
      N->JMap["natcluster.job7"] = 8;
    }
  };
  const Touch JobEnds = [] {
    if (knode_t *N = Find("n2")) {
      N->JMap.clear();
      N->DRes.Procs = 0;
    }
  };
  const Touch Removed = [] {
    if (knode_t *N = Find("n3"))
      KNodeTableRemoveNode(N, kdnrrAWOL);
  };
  const Touch Written = [] {
    if (knode_t *N = Find("n1")) {
      N->CRes.Procs = 4;
      N->RMState[0] = knsDown;
    }
  };
  const std::string L1 = "n1 STATE=Idle CPROC=16\n", L2 = "n2 STATE=Idle CPROC=16\n",
                    L3 = "n3 STATE=Busy CPROC=16\n", L4 = "n4 STATE=Idle CPROC=16\n";
  const std::string List = L1 + L2 + L3;
  struct Step {
    Touch Before;
    std::string Data;
  };
  struct Row {
    const char *Why;
    std::vector<Step> Polls;
  };
  const Row Rows[] = {
      {"the same bytes again", {{None, List}, {None, List}, {None, List}}},
      {"a line changed", {{None, List}, {None, List}, {None, L1 + "n2 STATE=Down CPROC=16\n" + L3},
                          {None, L1 + "n2 STATE=Down CPROC=16\n" + L3}}},
      {"processors changed", {{None, List}, {None, L1 + "n2 STATE=Idle CPROC=8\n" + L3}, {None, List}}},
      {"a node added", {{None, List}, {None, List + L4}, {None, List + L4}}},
      {"a node left out", {{None, List + L4}, {None, List}, {None, List}, {None, L1 + L3}}},
      {"a line moved", {{None, List}, {None, L3 + L1 + L2}, {None, L3 + L1 + L2}}},
      {"a node removed from the table, the same bytes", {{None, List}, {Removed, List}, {None, List}}},
      {"a job starts and ends between polls",
       {{None, List}, {JobStarts, List}, {None, List}, {JobEnds, List}, {None, List}}},
      {"the node written between polls", {{None, List}, {Written, List}, {Written, List}}},
      {"blank lines and leading blanks", {{None, "\n  " + L1 + "\n\n\t" + L2}, {None, "\n  " + L1 + "\n\n\t" + L2},
                                          {None, L1 + L2}, {None, L1 + L2}}},
      {"no last newline", {{None, L1 + "n2 STATE=Idle CPROC=16"}, {None, L1 + "n2 STATE=Idle CPROC=16"},
                           {None, L1 + L2}}},
      {"emptied and filled again", {{None, List}, {None, ""}, {None, List}, {None, List}}},
  };
  const char *const Names[] = {"n1", "n2", "n3", "n4"};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    std::vector<std::string> Images[2];
    std::vector<int> Counts[2];
    for (int Full = 0; Full < 2; Full++) {
      Restart();
      for (const Step &S : W.Polls) {
        KSched.Iteration++;
        KSched.Time += 60;
        S.Before();
        if (Full == 1)
          KNatClusterSlotsReset(); // every line read in full
        Counts[Full].push_back(Apply(S.Data));
        std::string Image;
        for (const char *Name : Names)
          Image += NatClusterNodeImage(Name, R);
        Images[Full].push_back(Image);
      }
      for (const char *Name : Names)
        if (knode_t *N = Node(Name))
          N->JMap.clear();
    }
    EXPECT_EQ(Counts[1], Counts[0]);
    ASSERT_EQ(Images[1].size(), Images[0].size());
    for (size_t I = 0; I < Images[0].size(); I++)
      EXPECT_EQ(Images[1][I], Images[0][I]) << "poll " << I + 1;
  }
}

// A node the last report of its line left as it found it is, at the next report that finds
// it so, only accounted for: over several polls, with the lines, the node, the template,
// overcommit, the log and the clock changed between them, every node ends every poll
// exactly as when every report runs in full (clocks, skip counts and messages included).
TEST_F(KNatClusterTest, RepeatedReportsLeaveTheNodesAsFullReportsDo)
{
  knode_t Template{};
  KUStrCpy(Template.Name, "DEFAULT", sizeof(Template.Name));
  knode_t *const OldDefault = KSched.DefaultN;
  const long OldInterval = KSched.Interval;
  KSched.Interval = 6000;
  using Touch = std::function<void(knode_t *)>;
  const Touch None = [](knode_t *) {};
  struct Row {
    const char *Why;
    Touch Between; // on n1 before the fourth poll (the first two report in full)
    bool Again;    // and before the sixth too
    std::string Line3; // n1's line at the fourth to sixth polls; "" = as before
  };
  const Row Rows[] = {
      {"nothing changes", None, false, ""},
      {"available processors written", [](knode_t *N) { N->ARes.Procs = 3; }, false, ""},
      {"available memory written", [](knode_t *N) { N->ARes.Mem = 5; }, true, ""},
      {"dedicated processors written", [](knode_t *N) { N->DRes.Procs = 2; }, false, ""},
      {"dedicated disk written", [](knode_t *N) { N->DRes.Disk = 9; }, false, ""},
      {"configured memory written", [](knode_t *N) { N->CRes.Mem = 4096; }, false, ""},
      {"configured disk written", [](knode_t *N) { N->CRes.Disk = 7; }, true, ""},
      {"configured processors written", [](knode_t *N) { N->CRes.Procs = 4; }, false, ""},
      {"load written", [](knode_t *N) { N->Load = 1.5; }, false, ""},
      {"load negative zero", [](knode_t *N) { N->Load = -0.0; }, false, ""},
      {"tasks written", [](knode_t *N) { N->TaskCount = 2; }, false, ""},
      {"processor equivalents written", [](knode_t *N) { N->EProcCount = 2; }, false, ""},
      {"suspended jobs written", [](knode_t *N) { N->SuspendedJCount = 1; }, false, ""},
      {"expected state busy", [](knode_t *N) { N->EState = knsBusy; }, false, ""},
      {"state busy", [](knode_t *N) { N->State = knsBusy; }, false, ""},
      {"state down", [](knode_t *N) { N->State = N->EState = knsDown; }, false, ""},
      {"previous state written", [](knode_t *N) { N->OldState = knsDown; }, false, ""},
      {"another manager's state", [](knode_t *N) { N->RMState[3] = knsDown; }, false, ""},
      {"the manager's own state", [](knode_t *N) { N->RMState[0] = knsDown; }, false, ""},
      {"the last manager slot's state",
       [](knode_t *N) { N->RMState[KMAX_NODE_RM - 1] = knsDown; }, false, ""},
      {"memory override", [](knode_t *N) { bmset(&N->IFlags, knifMemOverride); }, false, ""},
      {"swap override", [](knode_t *N) { bmset(&N->IFlags, knifSwapOverride); }, false, ""},
      {"a job on the node",
       [](knode_t *N) {
         N->JMap["natcluster.job9"] = 4;
         N->State = N->EState = knsBusy;
       },
       false, ""},
      {"an expiry and a request",
       [](knode_t *N) {
         N->TTL = 1800000000;
         N->RequestID = "r1";
       },
       false, ""},
      {"a sub-state", [](knode_t *N) { N->SubState = "hand"; }, false, ""},
      {"an administrator's state", [](knode_t *N) { N->SpecState = knsDown; }, true, ""},
      {"an administrator's state over a sub-state, then cleared",
       [](knode_t *N) {
         if (N->SpecState == knsNONE) {
           N->SpecState = knsDown;
           N->SubState = "hand";
         } else {
           N->SpecState = knsNONE;
         }
       },
       true, ""},
      {"generic resources available",
       [](knode_t *N) { N->ARes.GenericRes.SetCount(1, 2); }, false, ""},
      {"operating system written", [](knode_t *N) { N->ActiveOS = 3; }, false, ""},
      {"the manager's default system", [this](knode_t *) { R->DefOS = 2; }, false, ""},
      {"the template's memory",
       [&Template](knode_t *) {
         KSched.DefaultN = &Template;
         Template.CRes.Mem = 2048;
         Template.CRes.Disk = 10;
       },
       false, ""},
      {"the template's memory changed",
       [&Template](knode_t *) { Template.CRes.Mem += 1024; }, true, ""},
      {"overcommit with base amounts",
       [](knode_t *N) {
         KSched.ResOvercommitSpecified[krlMem] = TRUE;
         KSched.ResOvercommitSpecified[krlDisk] = TRUE;
         if (N->RealRes == nullptr)
           N->RealRes = new kcres_t{};
         N->RealRes->Mem = 640;
         N->RealRes->Disk = 3;
       },
       false, ""},
      {"base amounts changed",
       [](knode_t *N) {
         KSched.ResOvercommitSpecified[krlMem] = TRUE;
         if (N->RealRes == nullptr)
           N->RealRes = new kcres_t{};
         N->RealRes->Mem += 64;
       },
       true, ""},
      {"memory overcommit turned on",
       [](knode_t *N) {
         if (N->RealRes == nullptr) {
           N->RealRes = new kcres_t{};
           N->RealRes->Mem = 640;
         } else {
           KSched.ResOvercommitSpecified[krlMem] = TRUE;
         }
       },
       true, ""},
      {"processor overcommit", [](knode_t *) { KSched.ResOvercommitSpecified[krlProc] = TRUE; },
       false, ""},
      {"the manager reports provisioning",
       [this](knode_t *) { bmset(&R->RTypes, krmrtProvisioning); }, false, ""},
      {"the poll interval", [](knode_t *) { KSched.Interval = 3000; }, false, ""},
      {"the log shows traces", [](knode_t *) {}, false, ""},
      {"the line changes", None, false, "n1 STATE=Idle CPROC=8"},
      {"the line's state changes", None, false, "n1 STATE=Down CPROC=16"},
      {"a second report in the iteration", None, false, ""},
  };
  const char *const Names[] = {"n1", "n2", "n3"};
  const std::string Rest = "n2 STATE=Idle CPROC=16\nn3 STATE=Busy CPROC=16\n";
  auto Image = [this](const char *Name) {
    knode_t *N = Node(Name);
    if (N == nullptr)
      return std::string("(no node)");
    char B[512];
    snprintf(B, sizeof(B), "clocks %lu/%lu/%lu it %d a %lu m %lu s %lu sync %lu load %a\n",
             N->STTime, N->SUTime, N->SATime, N->MIteration, N->ATime, N->MTime, N->StateMTime,
             N->SyncDeadLine, N->Load);
    std::string G;
    for (const kcres_t *X : {&N->CRes, &N->ARes, &N->DRes})
      G += std::to_string(X->GenericRes.sum) + "/" + std::to_string(X->GenericRes.size) + " ";
    return NatClusterNodeImage(Name, R) + B + "gres " + G + "suspended " +
           std::to_string(N->SuspendedJCount) + "\n";
  };
  unsigned long Repeats[2] = {0, 0};
  unsigned long Untouched = 0; // the repeats of the first row, where nothing changes
  int Stopped = 0;             // rows whose change stopped some of n1's repeats
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    const bool Traced = std::string(W.Why) == "the log shows traces";
    const bool Twice = std::string(W.Why) == "a second report in the iteration";
    std::vector<std::string> Images[2];
    unsigned long RowRepeats[2] = {0, 0};
    for (int Full = 0; Full < 2; Full++) {
      Restart();
      KSched.Interval = 6000;
      KSched.DefaultN = OldDefault;
      Template.CRes = kcres_t{};
      R->DefOS = 0;
      bmunset(&R->RTypes, krmrtProvisioning);
      KNatClusterRepeatReports(Full == 0);
      std::string Line1 = "n1 STATE=Idle CPROC=16";
      for (int P = 1; P <= 9; P++) {
        KSched.Iteration++;
        KSched.Time += 60;
        if (knode_t *N = Node("n1"))
          if (P == 4 || (P == 6 && W.Again))
            W.Between(N);
        if (P == 4 && !W.Line3.empty())
          Line1 = W.Line3;
        if (P == 7)
          Line1 = "n1 STATE=Idle CPROC=16";
        const unsigned long Skips = KNatClusterAppliesSkipped();
        const unsigned long Before = KNatClusterReportsRepeated();
        {
          KLogThreadThresholdScope Scope((Traced && P == 4) ? 7 : 0);
          Apply(Line1 + "\n" + Rest);
          if (Twice && P == 4)
            Apply(Line1 + "\n" + Rest);
        }
        RowRepeats[Full] += KNatClusterReportsRepeated() - Before;
        // The cluster pass after the reports: a node's first post-load ends its new mark.
        for (const char *Name : Names)
          if (knode_t *N = Node(Name))
            bmunset(&N->IFlags, knifIsNew);
        std::string Out = "skips " + std::to_string(KNatClusterAppliesSkipped() - Skips) + "\n";
        for (const char *Name : Names)
          Out += Image(Name);
        Images[Full].push_back(Out);
      }
      for (const char *Name : Names)
        if (knode_t *N = Node(Name)) {
          N->JMap.clear();
          delete N->RealRes;
          N->RealRes = nullptr;
        }
      KSched.ResOvercommitSpecified[krlMem] = KSched.ResOvercommitSpecified[krlDisk] = FALSE;
      KSched.ResOvercommitSpecified[krlProc] = FALSE;
    }
    KNatClusterRepeatReports(true);
    ASSERT_EQ(Images[1].size(), Images[0].size());
    for (size_t I = 0; I < Images[0].size(); I++)
      EXPECT_EQ(Images[1][I], Images[0][I]) << "poll " << I + 1;
    EXPECT_EQ(0UL, RowRepeats[1]) << "the road is off";
    Repeats[0] += RowRepeats[0];
    Repeats[1] += RowRepeats[1];
    // Every row leaves n2 and n3 alone: only n1's repeats may stop.
    if (&W == &Rows[0])
      Untouched = RowRepeats[0];
    else if (RowRepeats[0] < Untouched)
      Stopped++;
  }
  KSched.DefaultN = OldDefault;
  KSched.Interval = OldInterval;
  bmunset(&R->RTypes, krmrtProvisioning);
  // The road under test was taken, and the changes stopped it where they had to.
  EXPECT_GT(Repeats[0], 0UL);
  EXPECT_GT(Stopped, 0);
}

// A line reaches the node its slot held at the last poll only while that slot holds a node
// of exactly the line's name: a record of another name put into the freed slot, one that
// differs in its last byte, is a prefix of it or extends it (with stale bytes past its end),
// is never taken for it. Each row: as when the line's node is looked up by name.
TEST_F(KNatClusterTest, ALineReachesItsSlotOnlyUnderItsExactName)
{
  const std::string L63(63, 'a');
  struct Row {
    std::string Line, Other; // the line's name; the record that takes its slot
    std::string Stale;       // bytes written past Other's end ("" = none)
  };
  const Row Rows[] = {
      {"node1234", "node1235", ""},     {"node1234", "node123", "4"},
      {"node123", "node1234", ""},      {"node1234", "node12345", ""},
      {"node12345", "node1234", "5"},   {"n", "m", "xyz"},
      {"nodeabcdefghijk", "nodeabcdefghijl", ""}, {"nodeabcdefghijkl", "nodeabcdefghijk", "l"},
      {L63, L63.substr(0, 62) + "b", ""}, {L63, L63.substr(0, 62), "a"},
      {"node1234", "node1234", "zz"},
      {std::string(55, 'x'), std::string(54, 'x') + "y", ""},
      {std::string(55, 'x'), std::string(56, 'x'), ""},
  };
  const bool WasDynamic = bmisset(&KSched.Flags, kschedfEnableDynamicNodes);
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Line + " / " + W.Other);
    std::string Images[2];
    for (int Full = 0; Full < 2; Full++) {
      Restart();
      const std::string Data = W.Line + " STATE=Idle CPROC=16\n";
      Apply(Data);
      KSched.Iteration++;
      Apply(Data); // the slot is noted once the name is found
      knode_t *N = Node(W.Line.c_str());
      ASSERT_NE(nullptr, N);
      const int Slot = N->Index;
      ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrAWOL));
      ASSERT_EQ(nullptr, KNodeTableGet(Slot));
      knode_t *O = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(W.Other.c_str(), &O));
      ASSERT_EQ(Slot, O->Index) << "the other record takes the freed slot";
      const size_t End = strlen(O->Name);
      for (size_t I = 0; I < W.Stale.size() && End + 1 + I < sizeof(O->Name); I++)
        O->Name[End + 1 + I] = W.Stale[I];
      if (!W.Stale.empty() && End + 1 < sizeof(O->Name))
        O->Name[End] = '\0';
      KSched.Iteration++;
      if (Full == 1)
        KNatClusterSlotsReset(); // the name looked up
      const int Count = Apply(Data);
      Images[Full] = std::to_string(Count) + "\n" + NatClusterNodeImage(W.Line.c_str(), R) +
                     NatClusterNodeImage(W.Other.c_str(), R) + "slot " +
                     std::to_string(Node(W.Line.c_str()) == O) + "\n";
    }
    EXPECT_EQ(Images[1], Images[0]);
  }
  if (!WasDynamic)
    bmunset(&KSched.Flags, kschedfEnableDynamicNodes);
}

// Unchanged lines of a list, poll after poll, reach their nodes by the slots of the last poll
// and only account the clocks of a node the last report left as it found it. Each row is a
// series of polls with the list or the nodes changed between them (lines changed, added,
// removed or moved, nodes destroyed or given jobs, fields written, the template, overcommit,
// the log or the manager changed): after every poll every node is exactly as when each poll
// reads every line in full with nothing kept from earlier polls, and as when the lines are
// kept but no report is a repeat (the same lines left out).
TEST_F(KNatClusterTest, UnchangedLinesAcrossPollsLeaveTheNodesAsFullReportsDo)
{
  knode_t *const OldDefault = KSched.DefaultN;
  const long OldInterval = KSched.Interval;
  static const auto Find = [](const char *Name) -> knode_t * {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  };
  using Touch = std::function<void()>;
  const auto On = [](const char *Name, std::function<void(knode_t *)> F) -> Touch {
    return [Name, F] {
      if (knode_t *N = Find(Name))
        F(N);
    };
  };
  const Touch None = [] {};
  const auto L = [](int I, const char *Rest = "STATE=Idle CPROC=16") {
    return "n" + std::to_string(I) + " " + Rest + "\n";
  };
  const std::string List = L(1) + L(2) + L(3) + L(4) + L(5);
  const std::string Reversed = L(5) + L(4) + L(3) + L(2) + L(1);
  const std::string WithTemplate = L(1) + L(2) + "DEFAULT STATE=Idle CMEMORY=1024\n" + L(3) + L(4);
  const std::string TemplateChanged =
      L(1) + L(2) + "DEFAULT STATE=Idle CMEMORY=2048\n" + L(3) + L(4);
  const std::string Mixed = L(1) + "n6 Idle 16 16 - - -\n" + L(2) + L(3, "STATE=Idle CPROC=16 TTL=INFINITY") + L(4);
  struct Poll {
    Touch Before;
    std::string Data;
    int Reports = 1; // reports of the list in the iteration
    bool Traced = false;
  };
  struct Row {
    const char *Why;
    std::vector<Poll> Polls;
  };
  const auto Same = [&](int Count, const std::string &Data) {
    return std::vector<Poll>(Count, Poll{None, Data});
  };
  const auto Then = [](std::vector<Poll> A, const std::vector<Poll> &B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  const Row Rows[] = {
      {"the same bytes at every poll", Same(6, List)},
      {"one line's state changed and back",
       Then(Then(Same(3, List), Same(2, L(1) + L(2) + L(3, "STATE=Down CPROC=16") + L(4) + L(5))),
            Same(2, List))},
      {"one line's processors changed",
       Then(Same(3, List), Same(3, L(1) + L(2, "STATE=Idle CPROC=8") + L(3) + L(4) + L(5)))},
      {"a longer list", Then(Same(3, List), Same(3, List + L(6)))},
      {"a shorter list", Then(Then(Same(3, List + L(6)), Same(2, L(1) + L(2) + L(3))), Same(2, List))},
      {"an emptied list", Then(Then(Same(3, List), Same(1, "")), Same(3, List))},
      {"the lines moved", Then(Then(Same(3, List), Same(3, Reversed)), Same(2, List))},
      {"a line moved up by one", Then(Same(3, List), Same(3, L(2) + L(1) + L(3) + L(4) + L(5)))},
      {"a node destroyed on the server side",
       Then(Same(3, List),
            {{On("n3", [](knode_t *N) { KNodeTableRemoveNode(N, kdnrrAWOL); }), List},
             {None, List}, {None, List}})},
      {"a node destroyed and one of its name created",
       Then(Same(3, List),
            {{[] {
                if (knode_t *N = Find("n2"))
                  KNodeTableRemoveNode(N, kdnrrAWOL);
                knode_t *N = nullptr;
                KNodeAdd("n2", &N);
              },
              List},
             {None, List}, {None, List}})},
      {"a job starts on a node and ends",
       Then(Same(3, List),
            {{On("n2",
                 [](knode_t *N) {
                   N->State = N->EState = knsBusy;
                   N->DRes.Procs = 8;
                   N->JMap["natcluster.job7"] = 8;
                 }),
              List},
             {None, List},
             {On("n2",
                 [](knode_t *N) {
                   N->JMap.clear();
                   N->DRes.Procs = 0;
                 }),
              List},
             {None, List}, {None, List}})},
      {"node fields written between polls",
       {{None, List}, {None, List}, {None, List},
        {On("n1", [](knode_t *N) { N->ARes.Procs = 3; }), List}, {None, List},
        {On("n2", [](knode_t *N) { N->Load = 2.5; }), List}, {None, List},
        {On("n3", [](knode_t *N) { N->RMState[3] = knsDown; }), List}, {None, List},
        {On("n4", [](knode_t *N) { N->SuspendedJCount = 1; }), List}, {None, List},
        {On("n5", [](knode_t *N) { N->CRes.Mem = 4096; }), List}, {None, List},
        {On("n1", [](knode_t *N) { N->DRes.Disk = 9; }), List}, {None, List},
        {On("n2", [](knode_t *N) { N->SubState = "hand"; }), List}, {None, List},
        {On("n3", [](knode_t *N) { bmset(&N->IFlags, knifMemOverride); }), List}, {None, List},
        {On("n4", [](knode_t *N) { N->TaskCount = 2; }), List}, {None, List},
        {On("n5", [](knode_t *N) { N->OldState = knsDown; }), List}, {None, List},
        {On("n1", [](knode_t *N) { N->ARes.GenericRes.SetCount(1, 2); }), List}, {None, List},
        {On("n2", [](knode_t *N) { N->SpecState = knsDown; }), List}, {None, List}}},
      {"the template line in the list, changed",
       Then(Then(Same(3, WithTemplate), Same(3, TemplateChanged)), Same(2, WithTemplate))},
      {"the template changed between polls",
       Then(Same(3, List),
            {{[] { KSched.DefaultN->CRes.Mem += 512; }, List}, {None, List},
             {[] { KSched.DefaultN = nullptr; }, List}, {None, List}})},
      {"memory overcommit with base amounts turned on",
       Then(Same(3, List),
            {{On("n1",
                 [](knode_t *N) {
                   KSched.ResOvercommitSpecified[krlMem] = TRUE;
                   N->RealRes = new kcres_t{};
                   N->RealRes->Mem = 640;
                 }),
              List},
             {None, List},
             {On("n1", [](knode_t *N) { N->RealRes->Mem += 64; }), List},
             {None, List}})},
      {"processor overcommit turned on",
       Then(Same(3, List), {{[] { KSched.ResOvercommitSpecified[krlProc] = TRUE; }, List},
                            {None, List}, {None, List}})},
      {"the manager's system and poll interval changed",
       Then(Same(3, List), {{[this] { R->DefOS = 2; }, List}, {None, List},
                            {[] { KSched.Interval = 3000; }, List}, {None, List}})},
      {"the manager reports provisioning",
       Then(Same(3, List), {{[this] { bmset(&R->RTypes, krmrtProvisioning); }, List},
                            {None, List}, {[this] { bmunset(&R->RTypes, krmrtProvisioning); }, List},
                            {None, List}})},
      {"the log shows traces at one poll",
       Then(Same(3, List), {{None, List, 1, true}, {None, List}, {None, List}})},
      {"two reports in one iteration",
       Then(Same(3, List), {{None, List, 2}, {None, List}, {None, List, 2}})},
      {"flat and expiring lines among them", Then(Same(4, Mixed), Same(2, List))},
  };
  const char *const Names[] = {"n1", "n2", "n3", "n4", "n5", "n6", "DEFAULT"};
  unsigned long Repeats = 0;
  std::map<std::string, std::vector<unsigned long>> RepeatsAt; // road 0, by row and poll
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    // Roads: 0 as the driver runs, 1 without repeated reports, 2 every line read in full.
    std::vector<std::string> Images[3];
    for (int Road = 0; Road < 3; Road++) {
      KNatClusterRepeatReports(Road == 0);
      Restart();
      KSched.Interval = 6000;
      // A fresh template for each road: its clocks run with the polls too.
      auto Template = std::make_unique<knode_t>();
      KUStrCpy(Template->Name, "DEFAULT", sizeof(Template->Name));
      Template->CRes.Mem = 1024;
      KSched.DefaultN = Template.get();
      R->DefOS = 0;
      int P = 0;
      for (const Poll &S : W.Polls) {
        P++;
        KSched.Iteration++;
        KSched.Time += 60;
        S.Before();
        const unsigned long Before = KNatClusterReportsRepeated();
        const unsigned long Skips = KNatClusterAppliesSkipped();
        std::string Out;
        for (int Rep = 0; Rep < S.Reports; Rep++) {
          if (Road == 2)
            KNatClusterSlotsReset(); // every line read in full, nothing kept
          KLogThreadThresholdScope Scope(S.Traced ? 7 : 0);
          Out += "count " + std::to_string(Apply(S.Data)) + "\n";
        }
        if (Road == 0) {
          Repeats += KNatClusterReportsRepeated() - Before;
          RepeatsAt[W.Why].push_back(KNatClusterReportsRepeated() - Before);
        }
        else
          EXPECT_EQ(Before, KNatClusterReportsRepeated()) << "no report repeated";
        // A repeat stands for a report whose line is left out: the same count of lines left out
        // on roads 0 and 1 (road 2 leaves none out).
        if (Road < 2)
          Out += "skips " + std::to_string(KNatClusterAppliesSkipped() - Skips) + "\n";
        // The cluster pass after the reports: a node's first post-load ends its new mark.
        for (const char *Name : Names)
          if (knode_t *N = Find(Name))
            bmunset(&N->IFlags, knifIsNew);
        for (const char *Name : Names) {
          const knode_t *N = Find(Name);
          if (N == nullptr) {
            Out += std::string(Name) + " (no node)\n";
            continue;
          }
          char B[512];
          snprintf(B, sizeof(B),
                   "clocks %lu/%lu/%lu it %d a %lu m %lu s %lu sync %lu load %a susp %d\n",
                   N->STTime, N->SUTime, N->SATime, N->MIteration, N->ATime, N->MTime,
                   N->StateMTime, N->SyncDeadLine, N->Load, N->SuspendedJCount);
          Out += NatClusterNodeImage(Name, R) + B;
          if (N->RealRes != nullptr)
            Out += "real " + std::to_string(N->RealRes->Procs) + "/" +
                   std::to_string(N->RealRes->Mem) + "/" + std::to_string(N->RealRes->Swap) + "/" +
                   std::to_string(N->RealRes->Disk) + "\n";
        }
        Images[Road].push_back(Out);
      }
      for (const char *Name : Names)
        if (knode_t *N = Find(Name)) {
          N->JMap.clear();
          if (N != Template.get()) {
            delete N->RealRes;
            N->RealRes = nullptr;
          }
        }
      KSched.ResOvercommitSpecified[krlMem] = KSched.ResOvercommitSpecified[krlProc] = FALSE;
      bmunset(&R->RTypes, krmrtProvisioning);
      KSched.DefaultN = OldDefault;
    }
    KNatClusterRepeatReports(true);
    ASSERT_EQ(Images[1].size(), Images[0].size());
    ASSERT_EQ(Images[2].size(), Images[0].size());
    const auto Body = [](const std::string &Image) { // without the skip count
      const size_t At = Image.find("skips ");
      if (At == std::string::npos)
        return Image;
      return Image.substr(0, At) + Image.substr(Image.find('\n', At) + 1);
    };
    for (size_t I = 0; I < Images[0].size(); I++) {
      EXPECT_EQ(Images[1][I], Images[0][I]) << "poll " << I + 1 << " (lines kept, no repeats)";
      EXPECT_EQ(Body(Images[2][I]), Body(Images[0][I])) << "poll " << I + 1 << " (read in full)";
    }
  }
  KSched.DefaultN = OldDefault;
  KSched.Interval = OldInterval;
  R->DefOS = 0;
  // The road under test was taken, at unchanged lines of a list that changed too (the fourth
  // poll of these rows is the first with the new list).
  EXPECT_GT(Repeats, 0UL);
  for (const char *Why : {"one line's processors changed", "a longer list", "a shorter list",
                          "a line moved up by one"}) {
    ASSERT_GT(RepeatsAt[Why].size(), 3u) << Why;
    EXPECT_GT(RepeatsAt[Why][3], 0UL) << Why;
  }
}

} // namespace
