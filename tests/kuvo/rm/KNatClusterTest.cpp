// The native cluster query: node lines in attribute and flat form, range records, expired
// dynamic nodes, virtual-machine and generic-event lines.
#include "KNat.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "KVMForTests.h"

#include "KNatTestUtil.h"
#include "KObjectPending.h"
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

} // namespace
