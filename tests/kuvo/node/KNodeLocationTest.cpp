/*
 * Checks how a node gets its place: numbers read from its name, a cell in the rack and slot grid,
 * a partition, and its position in a sorted list. The name supplies RackIndex and SlotIndex, and
 * the grid functions then fill KSys and KRack from such indexes, with -1 meaning not placed. The
 * grid and the partition table are global, so tests that use them reset them first.
 */
#include "KNode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNodeTestUtil.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNodeLocationTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KNodeTableReset();
    KNodeTest::TearDown();
  }
  knode_t *Add(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }
};

TEST_F(KNodeLocationTest, NumbersFromNamesUnderTheFormat)
{
  struct Row {
    const char *Name, *Format, *Node;
    int NodeIndex, Rack, Slot, Counter;
  };
  // Each number is judged on its own: "r401s2" loses its rack but keeps slot 2, and "r4s101" the
  // reverse. 0 is refused like a number that is too large. In "n5r7" the 5 is matched by $X and
  // dropped, so only rack 7 is stored.
  const Row Rows[] = {
      {"default format", "", "node017", 17, -1, -1, 18},
      {"no digit", "", "login", -1, -1, -1, 0},
      {"rack and slot", "r$Rs$S", "r3s12", -1, 3, 12, 0},
      {"other first letter", "r$Rs$S", "x3s12", -1, -1, -1, 0},
      {"rack out of the grid", "r$Rs$S", "r401s2", -1, -1, 2, 0},
      {"rack zero", "r$Rs$S", "r0s2", -1, -1, 2, 0},
      {"slot out of the grid", "r$Rs$S", "r4s101", -1, 4, -1, 0},
      {"huge rack", "r$Rs$S", "r99999999999999999999s1", -1, -1, 1, 0},
      {"discarded number", "n$Xr$R", "n5r7", -1, 7, -1, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The counter lives in KSched and would carry the 18 from node017 into the following rows.
    KSchedReset();
    KSched.NodeIDFormat = R.Format;
    knode_t N{};
    ASSERT_EQ(SUCCESS, KNodeProcessName(&N, R.Node));
    EXPECT_EQ(R.NodeIndex, N.NodeIndex);
    EXPECT_EQ(R.Rack, N.RackIndex);
    EXPECT_EQ(R.Slot, N.SlotIndex);
    // The counter ends one above the number read, so 17 gives 18.
    EXPECT_EQ(R.Counter, KSched.NodeIDCounter);
  }
  EXPECT_EQ(FAILURE, KNodeProcessName(nullptr, "x"));
}

TEST_F(KNodeLocationTest, GridPlacement)
{
  KRackReset();
  knode_t *A = Add("ga"), *B = Add("gb"), *C = Add("gc"), *D = Add("gd");
  // Neither node has a slot yet, so each call has to pick one: A gets 1 and B gets 2.
  A->RackIndex = B->RackIndex = 2;
  ASSERT_EQ(SUCCESS, KNodeGetLocation(A));
  ASSERT_EQ(SUCCESS, KNodeGetLocation(B));
  EXPECT_EQ(1, A->SlotIndex);
  EXPECT_EQ(2, B->SlotIndex);
  C->RackIndex = 2;
  ASSERT_EQ(SUCCESS, KNodeGetLocation(C));
  EXPECT_EQ(3, C->SlotIndex);
  EXPECT_STREQ("02", KRack[2].Name);
  EXPECT_EQ(3, KRack[2].NodeCount);
  // A taken cell moves nobody: the node ends up unplaced.
  D->RackIndex = 2;
  // Slot 1 already belongs to A. D loses both indexes rather than keeping a position that the grid
  // does not confirm.
  D->SlotIndex = 1;
  EXPECT_EQ(FAILURE, KNodeGetLocation(D));
  EXPECT_EQ(-1, D->RackIndex);
  EXPECT_EQ(-1, D->SlotIndex);
  EXPECT_EQ(A, KSys[2][1].N);
  // Placing again where it is changes nothing.
  ASSERT_EQ(SUCCESS, KNodeGetLocation(A));
  EXPECT_EQ(3, KRack[2].NodeCount);
  KSched.EnableHighThroughput = TRUE;
  // In this mode placement is refused even for a node that already has a cell.
  EXPECT_EQ(FAILURE, KNodeGetLocation(B));
  KSched.EnableHighThroughput = FALSE;
}

TEST_F(KNodeLocationTest, RackAddNodeChecksItsSlot)
{
  KRackReset();
  knode_t *N = Add("ra");
  // The rack's partition and node type are handed on to a node added to it.
  KRack[7].PtIndex = 3;
  KRack[7].NodeType = "fat";
  ASSERT_EQ(SUCCESS, KRackAddNode(&KRack[7], N, 4));
  EXPECT_STREQ("07", KRack[7].Name);
  EXPECT_EQ(3, N->PtIndex);
  EXPECT_EQ("fat", N->NodeType);
  EXPECT_EQ(N, KSys[7][4].N);
  EXPECT_EQ(KSched.Time, (long)KRack[7].MTime);

  knode_t *M = Add("rb");
  EXPECT_EQ(FAILURE, KRackAddNode(&KRack[7], M, 101));
  EXPECT_EQ(FAILURE, KRackAddNode(&KRack[7], M, 0));
  EXPECT_EQ(-1, M->SlotIndex);
  CaptureLog();
  // -1 means the slot is not known yet: the call succeeds and logs it, but the node takes no cell
  // and the count stays at 1.
  EXPECT_EQ(SUCCESS, KRackAddNode(&KRack[7], M, -1));
  EXPECT_NE(std::string::npos, LogText().find("Node slot not yet set on node 'rb'"));
  EXPECT_EQ(1, KRack[7].NodeCount);
  EXPECT_EQ(FAILURE, KRackAddNode(nullptr, M, 1));
}

TEST_F(KNodeLocationTest, PartitionAssignment)
{
  KParFreeTable();
  knode_t *N = Add("p1");
  ASSERT_EQ(SUCCESS, KNodeSetPartition(N, nullptr, nullptr));
  ASSERT_GT(N->PtIndex, 0);
  EXPECT_STREQ("DEFAULT", KPar[N->PtIndex].Name);
  int Was = N->PtIndex;
  ASSERT_EQ(SUCCESS, KNodeSetPartition(N, nullptr, "DEFAULT"));
  EXPECT_EQ(Was, N->PtIndex);

  knode_t *G = Add("GLOBAL");
  // The name GLOBAL wins over the requested partition: index 0 is used although "p9" was asked
  // for.
  ASSERT_EQ(SUCCESS, KNodeSetPartition(G, nullptr, "p9"));
  EXPECT_EQ(0, G->PtIndex);

  // A node of rmB reported for a partition owned by compute manager rmA.
  krm_t RA{}, RB{};
  strcpy(RA.Name, "rmA");
  strcpy(RB.Name, "rmB");
  bmset(&RA.RTypes, krmrtCompute);
  kpar_t *P1 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  P1->RM = &RA;
  knode_t *M = Add("m1");
  M->RM = &RB;
  // The node's manager differs from the partition's owner, so the node goes to a partition whose
  // name joins the requested one and its owner, "p1.rmA".
  ASSERT_EQ(SUCCESS, KNodeSetPartition(M, P1, nullptr));
  ASSERT_GT(M->PtIndex, 0);
  EXPECT_STREQ("p1.rmA", KPar[M->PtIndex].Name);
  EXPECT_EQ(FAILURE, KNodeSetPartition(nullptr, P1, nullptr));
  // The partition p1 points at the local RA, so the table is emptied before that goes out of
  // scope.
  KParFreeTable();
}

TEST(KNodeCompare, Orders)
{
  knode_t A{}, B{}, C{};
  strcpy(A.Name, "node9");
  strcpy(B.Name, "node10");
  strcpy(C.Name, "node100");
  // The two number series differ on purpose: by Index the order is B, C, A, and by NodeIndex it is
  // A, B, C.
  A.Index = 5, B.Index = 1, C.Index = 3;
  A.NodeIndex = 9, B.NodeIndex = 10, C.NodeIndex = 100;
  struct Row {
    const char *Name;
    int (*Cmp)(const void *, const void *);
    std::vector<std::string> Want;
  };
  const Row Rows[] = {
      {"mixed", __KNodeCompareMixed, {"node9", "node10", "node100"}},
      {"lex", __KNodeCompareLex, {"node10", "node100", "node9"}},
      {"table index", __KNodeCompareInternalIndex, {"node10", "node100", "node9"}},
      {"node index", __KNodeCompareIndex, {"node9", "node10", "node100"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The starting order matches none of the expected ones, so a comparison that reports
    // everything equal cannot pass unnoticed. The array holds pointers, so the comparison
    // functions receive pointers to node pointers.
    knode_t *L[] = {&C, &A, &B};
    qsort(L, 3, sizeof(L[0]), R.Cmp);
    std::vector<std::string> Got;
    for (knode_t *N : L)
      Got.push_back(N->Name);
    EXPECT_EQ(R.Want, Got);
  }
}
