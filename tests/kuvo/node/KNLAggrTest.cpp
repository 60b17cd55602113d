/*
 * Checks the minimum, maximum, average and total that the KUNLGet functions compute over a node
 * list. Each test builds nodes in the fixture's vector, lets the list point into it, and then
 * changes attributes directly in the vector between calls. Partition and scheduler globals supply
 * fallback values, so the fixture clears them around each test. A value is written on FAILURE too,
 * so the tests check it together with the status.
 */
#include "KNLAggr.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNodeTestUtil.h"
#include "KPar.h"
#include "KUBitmap.h"

class KNLAggrTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    // KPar is global: default rates and speed flags set by one test would otherwise reach the
    // next.
    KParReset();
  }
  void TearDown() override
  {
    delete KSched.DefaultN;
    // Only the empty-list test allocates this node. Clearing the pointer keeps a later teardown
    // from deleting it twice.
    KSched.DefaultN = nullptr;
    KParReset();
    KNodeTest::TearDown();
  }

  // A list of Count fresh nodes, one task each.
  void Make(int Count)
  {
    // The list stores addresses of these elements, so Nodes must not be resized once the loop
    // below has run.
    Nodes.assign(Count, knode_t{});
    NL.Copy(knl_t{});
    // One zeroed slot more than Count leaves a null node at the end, and Size includes it: 3 nodes
    // give 4 slots.
    NL.Array = static_cast<knalloc_old_t *>(calloc(Count + 1, sizeof(knalloc_old_t)));
    NL.Size = Count + 1;
    for (int I = 0; I < Count; I++) {
      snprintf(Nodes[I].Name, sizeof(Nodes[I].Name), "n%d", I);
      NL.Array[I] = {&Nodes[I], 1};
    }
  }

  std::vector<knode_t> Nodes;
  knl_t NL;
};

TEST_F(KNLAggrTest, ChargeRates)
{
  Make(3);
  // Minimum: a rate of 0 takes the partition default.
  Nodes[0].PtIndex = 1;
  Nodes[1].PtIndex = 2;
  Nodes[2].PtIndex = 1;
  KPar[1].DefNodeChargeRate = 3.0;
  KPar[2].DefNodeChargeRate = 2.0;
  double V = -1;
  knode_t *At = nullptr;
  // The effective rates are 3, 2 and 3, so the second node wins.
  EXPECT_EQ(SUCCESS, KUNLGetMinAVal(NL, knaChargeRate, &At, &V));
  EXPECT_DOUBLE_EQ(2.0, V);
  EXPECT_EQ(&Nodes[1], At);
  // Maximum of all-zero rates is 0; with all negative it fails with 1.0.
  EXPECT_EQ(SUCCESS, KUNLGetMaxAVal(NL, knaChargeRate, &At, &V));
  EXPECT_DOUBLE_EQ(0.0, V);
  for (knode_t &N : Nodes)
    N.ChargeRate = -2.0;
  EXPECT_EQ(FAILURE, KUNLGetMaxAVal(NL, knaChargeRate, &At, &V));
  EXPECT_DOUBLE_EQ(1.0, V);
  EXPECT_EQ(&Nodes[0], At);
  // Total: a rate not above 0 counts as 1.
  Nodes[0].ChargeRate = 0.0;
  Nodes[1].ChargeRate = 2.5;
  Nodes[2].ChargeRate = -1.0;
  EXPECT_EQ(SUCCESS, KUNLGetTotalChargeRate(NL, &V));
  // 1 + 2.5 + 1.
  EXPECT_DOUBLE_EQ(4.5, V);
  EXPECT_EQ(SUCCESS, KUNLGetAvgAVal(NL, knaChargeRate, &At, &V));
  // The average takes the rates as they stand, (0 + 2.5 - 1) / 3, without the total's substitution
  // of 1.
  EXPECT_DOUBLE_EQ(0.5, V);
}

TEST_F(KNLAggrTest, SpeedsNeedMachineSpeedEnabled)
{
  Make(2);
  Nodes[0].Speed = 2.0;
  Nodes[1].Speed = 0.5;
  double V = -1;
  // Starts at the node that is not expected, so the check proves that the call wrote it.
  knode_t *At = &Nodes[1];
  EXPECT_EQ(SUCCESS, KUNLGetMinAVal(NL, knaSpeed, &At, &V));
  EXPECT_DOUBLE_EQ(1.0, V);
  EXPECT_EQ(&Nodes[0], At);
  // Without the flag each speed counts as 1.0. The maximum then succeeds without naming a node, so
  // At may be null even after SUCCESS.
  EXPECT_EQ(SUCCESS, KUNLGetMaxAVal(NL, knaSpeed, &At, &V));
  EXPECT_DOUBLE_EQ(1.0, V);
  EXPECT_EQ(nullptr, At);

  bmset(&KPar[0].Flags, kpfUseMachineSpeed);
  EXPECT_EQ(SUCCESS, KUNLGetMinAVal(NL, knaSpeed, &At, &V));
  EXPECT_DOUBLE_EQ(0.5, V);
  EXPECT_EQ(&Nodes[1], At);
  EXPECT_EQ(SUCCESS, KUNLGetMaxAVal(NL, knaSpeed, &At, &V));
  EXPECT_DOUBLE_EQ(2.0, V);
  EXPECT_EQ(SUCCESS, KUNLGetAvgAVal(NL, knaSpeed, &At, &V));
  EXPECT_DOUBLE_EQ(1.25, V);
  Nodes[1].Speed = 0.0;
  // A single zero speed fails the minimum, although the other node still has 2.0.
  EXPECT_EQ(FAILURE, KUNLGetMinAVal(NL, knaSpeed, &At, &V));
  EXPECT_DOUBLE_EQ(1.0, V);
}

TEST_F(KNLAggrTest, ProcessorSpeeds)
{
  Make(3);
  Nodes[0].ProcSpeed = 1000;
  Nodes[1].ProcSpeed = 2000;
  Nodes[2].ProcSpeed = 3000;
  // Processor speeds come back through an int, charge rates and speeds through a double; the
  // variable must match the attribute.
  int V = -1;
  knode_t *At = nullptr;
  EXPECT_EQ(SUCCESS, KUNLGetAvgAVal(NL, knaProcSpeed, &At, &V));
  EXPECT_EQ(2000, V);
  EXPECT_EQ(SUCCESS, KUNLGetMinAVal(NL, knaProcSpeed, &At, &V));
  EXPECT_EQ(1000, V);
  EXPECT_EQ(SUCCESS, KUNLGetMaxAVal(NL, knaProcSpeed, &At, &V));
  EXPECT_EQ(3000, V);
  EXPECT_EQ(&Nodes[2], At);
  for (knode_t &N : Nodes)
    N.ProcSpeed = 0;
  // Unlike charge rates, where an all-zero maximum succeeds with 0.0, zero processor speeds are a
  // failure.
  EXPECT_EQ(FAILURE, KUNLGetMaxAVal(NL, knaProcSpeed, &At, &V));
  EXPECT_EQ(1, V);
}

TEST_F(KNLAggrTest, NodeTypesAreCopiedWithABound)
{
  Make(2);
  Nodes[0].NodeType = "fat";
  Nodes[1].NodeType = "thin";
  char T[KNL_NODETYPE_SIZE];
  knode_t *At = nullptr;
  // Without machine speed the minimum speed is the first node's.
  EXPECT_EQ(SUCCESS, KUNLGetMinAVal(NL, knaNodeType, &At, T));
  EXPECT_STREQ("fat", T);
  // With it and no speeds at all: no node, FAILURE with "DEFAULT".
  bmset(&KPar[0].Flags, kpfUseMachineSpeed);
  EXPECT_EQ(FAILURE, KUNLGetMinAVal(NL, knaNodeType, &At, T));
  EXPECT_STREQ("DEFAULT", T);
  EXPECT_EQ(FAILURE, KUNLGetMaxAVal(NL, knaNodeType, &At, T));
  EXPECT_STREQ("DEFAULT", T);
  // The type follows the speed: the maximum picks the faster node and returns its type.
  Nodes[1].Speed = 3.0;
  Nodes[0].Speed = 1.0;
  EXPECT_EQ(SUCCESS, KUNLGetMaxAVal(NL, knaNodeType, &At, T));
  EXPECT_STREQ("thin", T);
  // A node type longer than the buffer is cut, not written past it.
  Nodes[1].NodeType = std::string(200, 'x');
  // The eight extra bytes keep their '#' unless the copy runs past KNL_NODETYPE_SIZE.
  char Guard[KNL_NODETYPE_SIZE + 8];
  memset(Guard, '#', sizeof(Guard));
  EXPECT_EQ(SUCCESS, KUNLGetMaxAVal(NL, knaNodeType, &At, Guard));
  EXPECT_EQ(std::string(KNL_NODETYPE_SIZE - 1, 'x'), std::string(Guard));
  EXPECT_EQ('#', Guard[KNL_NODETYPE_SIZE]);
}

TEST_F(KNLAggrTest, EmptyListsFailWithDefaults)
{
  knl_t Empty;
  double V = -1;
  KSched.DefaultN = new knode_t{};
  KSched.DefaultN->ChargeRate = 4.0;
  // For an empty list the minimum charge rate falls back to the default node's rate; the total
  // below ignores that node and gives 1.0.
  EXPECT_EQ(FAILURE, KUNLGetMinAVal(Empty, knaChargeRate, nullptr, &V));
  EXPECT_DOUBLE_EQ(4.0, V);
  EXPECT_EQ(FAILURE, KUNLGetTotalChargeRate(Empty, &V));
  EXPECT_DOUBLE_EQ(1.0, V);
  char T[KNL_NODETYPE_SIZE] = "x";
  EXPECT_EQ(FAILURE, KUNLGetAvgAVal(Empty, knaNodeType, nullptr, T));
  EXPECT_STREQ("DEFAULT", T);
  Make(1);
  // The list has a node now, so the failure comes from the missing outputs and not from emptiness.
  EXPECT_EQ(FAILURE, KUNLGetMinAVal(NL, knaChargeRate, nullptr, nullptr));
}
