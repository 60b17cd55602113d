/*
 * Checks how the torus allocator is created, configured and reconfigured from configuration
 * strings and a geometry file. Geometry has to write that file before Alloc or Configure runs,
 * since a configuration that can't find it leaves the allocator without blocks or nodes.
 * Dimensions and geometry lines count routers along Y, while the allocator counts nodes there, two
 * to a router, so 1x2x8 becomes a system shape of 1x4x8. The last test goes through partitions
 * instead, where registration, the global policy and the network configuration have to follow in
 * that order.
 */
#include "Cray3DTorusNodeAlloc.h"

#include <deque>

#include "KParPolicy.h"

#include "TorusTestUtil.h"

namespace {

using Cray3DTorusNodeAllocTest = TorusTest;

// Every block of the tree under Root, breadth first.
std::vector<const TorusBlock *> Blocks(const TorusBlock *Root)
{
  // Root must not be null, because it is queued and dereferenced unchecked. No visited set is
  // kept: in a tree a block is reached through one parent only, so the size of the result is the
  // exact block count.
  std::vector<const TorusBlock *> All;
  std::deque<const TorusBlock *> Q{Root};
  while (!Q.empty()) {
    const TorusBlock *B = Q.front();
    Q.pop_front();
    All.push_back(B);
    for (const TorusBlock *C : B->children)
      Q.push_back(C);
  }
  return All;
}

TEST_F(Cray3DTorusNodeAllocTest, FactoryMakesTheTorusAllocatorOnceRegistered)
{
  // The registered constructor is process-wide state, so it is cleared first; an earlier test that
  // registered the torus would otherwise make the no-op expectation below fail.
  KTopoSetTorusConstructor(nullptr);
  std::unique_ptr<TopoAwareNodeAlloc> Before(CreateTopoAwareNodeAlloc(knalCray3DTorus));
  EXPECT_TRUE(Before->IsNoOp());
  KTorusRegister();
  std::unique_ptr<TopoAwareNodeAlloc> After(CreateTopoAwareNodeAlloc(knalCray3DTorus));
  ASSERT_NE(nullptr, dynamic_cast<Cray3DTorusNodeAlloc *>(After.get()));
  EXPECT_FALSE(After->IsNoOp());
  // Registration affects the torus policy only; another policy still yields the no-op allocator.
  std::unique_ptr<TopoAwareNodeAlloc> Other(CreateTopoAwareNodeAlloc(knalLastAvailable));
  EXPECT_TRUE(Other->IsNoOp());
  std::string Cfg;
  EXPECT_EQ(1, After->GetConfiguration(Cfg));
  EXPECT_EQ(0u, Cfg.find("TORUSDIMENSIONS=<noshape> ")) << "a new allocator is unconfigured";
}

TEST_F(Cray3DTorusNodeAllocTest, ConfigureBuildsNodesAndBlocksOfOneChassis)
{
  Geometry(FullGeometry(1, 2, 8));
  auto A = Alloc("TORUSDIMENSIONS=1x2x8");
  ASSERT_TRUE(A->IsConfigured());
  // Two nodes share a router, so the 2 along Y becomes 4 node rows, and 1 * 4 * 8 gives the 32
  // nodes.
  EXPECT_EQ(TorusShape(1, 4, 8), A->SystemShape());
  EXPECT_EQ(32u, A->AllComputeNodes().size());
  EXPECT_EQ(0, A->Config().nodeGeomErrors);

  const std::vector<const TorusBlock *> All = Blocks(A->SystemBlock());
  int Count[5] = {}; // system, chassis, blade, gemini, node
  for (const TorusBlock *B : All) {
    // The system block has to be told apart by pointer before shapes are compared: with a single
    // chassis both are 1x4x8, and it would be counted as a second chassis.
    if (B == A->SystemBlock())
      Count[0]++;
    else if (B->shape == TorusShape(1, 4, 8))
      Count[1]++;
    else if (B->shape == TorusShape(1, 4, 1))
      Count[2]++;
    else if (B->shape == TorusShape(1, 2, 1))
      Count[3]++;
    else if (B->shape == TorusShape(1, 1, 1))
      Count[4]++;
  }
  EXPECT_EQ(1, Count[0]);
  EXPECT_EQ(1, Count[1]);
  EXPECT_EQ(8, Count[2]);
  EXPECT_EQ(16, Count[3]);
  EXPECT_EQ(32, Count[4]);
  // 1 + 1 + 8 + 16 + 32 = 58, so no block has a shape outside the five levels counted above.
  EXPECT_EQ(58u, All.size());

  // Indexes in creation order, depth first.
  const TorusBlock *S = A->SystemBlock();
  // The first child is followed down to the nodes. With depth-first numbering a child's index is
  // one above its parent's, and the second node of the Gemini comes right after the first;
  // breadth-first numbering would break these offsets.
  const TorusBlock *Chassis = S->children.at(0);
  const TorusBlock *Blade = Chassis->children.at(0);
  const TorusBlock *Gemini = Blade->children.at(0);
  EXPECT_EQ(S->index + 1, Chassis->index);
  EXPECT_EQ(S->index + 2, Blade->index);
  EXPECT_EQ(S->index + 3, Gemini->index);
  EXPECT_EQ(S->index + 4, Gemini->children.at(0)->index);
  EXPECT_EQ(S->index + 5, Gemini->children.at(1)->index);
  // Every node is attached to its node block.
  for (const TorusNode *N : A->AllComputeNodes()) {
    ASSERT_NE(nullptr, N->block);
    EXPECT_EQ(N->location, N->block->location);
    EXPECT_EQ(TorusShape(1, 1, 1), N->block->shape);
  }
}

TEST_F(Cray3DTorusNodeAllocTest, GeometryLinesPlaceNodesOrAreCountedAsErrors)
{
  // Keywords match in any case, and comments, tabs and trailing blanks are accepted. Valid X is
  // 0..7 and Y is 0..5 here, so 8.0.0 and 0.6.0 fall just outside.
  Geometry("# a comment line\n"
           "nodegeometry[nid00012] location=3.5.7   # trailing comment\n"
           "\tnodegeometry[nid00013] location=3.5.7\n"
           "nodegeometry[nid00014] location=3.5.7\n"
           "NodeGeometry[nid00015] LOCATION=0.0.0  \n"
           "nodegeometry[nid00015] location=1.0.0\n"
           "nodegeometry[nid-16] location=1.1.1\n"
           "nodegeometry[nid00017] location=8.0.0\n"
           "nodegeometry[nid00018] location=0.6.0\n"
           "nodegeometry[nid00019] location=0.0.99999999999999999999999\n"
           "nodegeometry[nid00020] location=0.0\n"
           "nodegeometry[nid00021]location=0.0.1\n"
           "nodegeometry[nid00022] location=2.2.2 extra\n"
           "\n");
  // The log has to be captured before Alloc, because the geometry file is read and its errors are
  // reported during that call.
  CaptureLog(9);
  auto A = Alloc("TORUSDIMENSIONS=8x6x16");
  const std::string Text = LogText();
  ASSERT_TRUE(A->IsConfigured());
  const TorusShape Sys = A->SystemShape();
  ASSERT_NE(nullptr, A->GetNode("nid00012"));
  // Router row 5 covers node rows 10 and 11. The first node named at 3.5.7 gets row 10 and the
  // second row 11, which leaves no room for nid00014.
  EXPECT_EQ(TorusLocation(Sys, 3, 10, 7), A->GetNode("nid00012")->location);
  ASSERT_NE(nullptr, A->GetNode("nid00013"));
  EXPECT_EQ(TorusLocation(Sys, 3, 11, 7), A->GetNode("nid00013")->location) << "second Gemini node";
  EXPECT_EQ(nullptr, A->GetNode("nid00014"));
  EXPECT_NE(std::string::npos, Text.find("too many nodes at location 3.5.7"));
  ASSERT_NE(nullptr, A->GetNode("nid00015"));
  // The first location wins: the later line for nid00015 is counted as an error and doesn't move
  // the node.
  EXPECT_EQ(TorusLocation(Sys, 0, 0, 0), A->GetNode("nid00015")->location);
  EXPECT_NE(std::string::npos, Text.find("multiple locations given for node nid00015"));
  for (const char *Bad : {"nid-16", "nid00017", "nid00018", "nid00019", "nid00020", "nid00021",
                          "nid00022"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(nullptr, A->GetNode(Bad));
    EXPECT_NE(std::string::npos, Text.find(std::string("error in 'nodegeometry[") + Bad));
  }
  // Seven malformed or out-of-range lines, one node too many at 3.5.7 and one repeated node make
  // 9. A bad line doesn't stop the configuration.
  EXPECT_EQ(9, A->Config().nodeGeomErrors);
  // Positions without a node are service nodes.
  const TorusNode *S = A->NodeAt(TorusLocation(Sys, 7, 0, 0));
  ASSERT_NE(nullptr, S);
  EXPECT_EQ(0u, S->nodeId.find("service_"));
}

TEST_F(Cray3DTorusNodeAllocTest, EmptyPositionsBecomeNumberedServiceNodes)
{
  // 4 by 4 by 8 positions (128), 100 named: 28 service nodes.
  Geometry(FullGeometry(4, 2, 8, 100));
  auto A = Alloc("TORUSDIMENSIONS=4x2x8");
  ASSERT_TRUE(A->IsConfigured());
  const TorusShape Sys = A->SystemShape();
  EXPECT_EQ(100u, A->AllComputeNodes().size());
  int Service = 0;
  const TorusNode *First = nullptr;
  for (int X = 0; X < Sys.x; X++)
    for (int Y = 0; Y < Sys.y; Y++)
      for (int Z = 0; Z < Sys.z; Z++) {
        const TorusNode *N = A->NodeAt(TorusLocation(Sys, X, Y, Z));
        ASSERT_NE(nullptr, N);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (N->nodeId.rfind("service_", 0) == 0) {
          Service++;
          if (First == nullptr)
            First = N;
        }
      }
  EXPECT_EQ(28, Service);
  ASSERT_NE(nullptr, First);
  // The scan runs with Z fastest, then Y, then X, and the service numbers follow the same order,
  // so the first one met carries number 1.
  EXPECT_EQ("service_1", First->nodeId);
  EXPECT_EQ(nullptr, A->GetNode("service_1")) << "service nodes are not compute nodes";
}

TEST_F(Cray3DTorusNodeAllocTest, MissingGeometryFileLeavesItUnconfiguredUntilAFileAppears)
{
  CaptureLog(1);
  // The failed attempt still keeps its dimensions: the later Configure call names only a weight,
  // yet builds the 32-node torus.
  auto A = Alloc("TORUSDIMENSIONS=1x2x8 WEIGHTBBPNDELTA=5");
  EXPECT_NE(std::string::npos, LogText().find("geometry.cfg: No such file or directory"));
  EXPECT_FALSE(A->IsConfigured());
  EXPECT_EQ(nullptr, A->SystemBlock());
  Geometry(FullGeometry(1, 2, 8));
  EXPECT_EQ(1, A->Configure("WEIGHTBBPNDELTA=6", false));
  EXPECT_TRUE(A->IsConfigured()) << "the next configuration tries again";
  EXPECT_EQ(32u, A->AllComputeNodes().size());
  EXPECT_EQ(6.0, A->Config().weightBBPNDelta);
}

TEST_F(Cray3DTorusNodeAllocTest, LaterConfigurationReappliesWeightsButNotDimensions)
{
  Geometry(FullGeometry(1, 2, 8));
  auto A = Alloc("TORUSDIMENSIONS=1x2x8");
  ASSERT_TRUE(A->IsConfigured());
  ASSERT_EQ(12u, A->AllCostFactors().size());
  EXPECT_EQ("ShapeVolume", A->AllCostFactors()[0].name);
  EXPECT_EQ("PreemptedNodes", A->AllCostFactors()[11].name);
  EXPECT_EQ(3.0, A->AllCostFactors()[2].weight);
  // Words are applied from left to right and a refused one ends the call with 0. The first weight
  // is therefore kept, while the one after the repeated dimensions is never reached.
  EXPECT_EQ(0, A->Configure("WEIGHTBBPNDELTA=7 TORUSDIMENSIONS=2x2x8 WEIGHTSHAPEVOLUME=4", false));
  EXPECT_EQ(TorusShape(1, 4, 8), A->SystemShape());
  EXPECT_EQ(7.0, A->AllCostFactors()[2].weight) << "applied before the refused word";
  EXPECT_EQ(1.0, A->AllCostFactors()[0].weight) << "nothing after it";
  // With the second argument true the string is only checked: it is accepted with 1, but the
  // weight stays at 1.0.
  EXPECT_EQ(1, A->Configure("WEIGHTSHAPEVOLUME=4", true));
  EXPECT_EQ(1.0, A->AllCostFactors()[0].weight) << "a check changes nothing";
}

TEST_F(Cray3DTorusNodeAllocTest, ZonesGiveMasksAndAFreeArea)
{
  Geometry(FullGeometry(8, 6, 16));
  auto A = Alloc("TORUSDIMENSIONS=8x6x16");
  ASSERT_TRUE(A->IsConfigured());
  // X zones {0,2} and {1,-2}: entry at 0, exit at 1; entry at 1, exit at 0.
  EXPECT_EQ(uint64_t{1} << 0, A->DLZEntryMask(0, 0));
  // A zone is a start and a signed length, and the exit is its last position: 0 + 2 - 1 = 1. A
  // negative length runs downwards, so {1,-2} ends at 1 - 2 + 1 = 0.
  EXPECT_EQ(uint64_t{1} << 1, A->DLZExitMask(0, 0));
  EXPECT_EQ(uint64_t{1} << 1, A->DLZEntryMask(0, 1));
  EXPECT_EQ(uint64_t{1} << 0, A->DLZExitMask(0, 1));
  // Y zones in node units {0,2} and {2,-2}: one Gemini (two node rows) each.
  EXPECT_EQ(uint64_t{3}, A->DLZEntryMask(1, 0));
  EXPECT_EQ(uint64_t{3}, A->DLZExitMask(1, 0));
  // Z zones {4,6}, {5,-6}: entries at 4 and 5, exits at 9 and 0.
  EXPECT_EQ(uint64_t{1} << 4, A->DLZEntryMask(2, 0));
  EXPECT_EQ(uint64_t{1} << 9, A->DLZExitMask(2, 0));
  EXPECT_EQ(uint64_t{1} << 0, A->DLZExitMask(2, 1));
  // Between the zones: X 2..7, Y (node rows) 4..11, Z 10..15.
  const TorusPlacedShape &F = A->DLZFreeArea();
  // The zones cover X 0..1, node rows 0..3 and Z 0..9 of the 8x12x16 system, which leaves 6, 8 and
  // 6 positions.
  EXPECT_EQ(TorusShape(6, 8, 6), F.shape);
  EXPECT_EQ(2, F.location.x);
  EXPECT_EQ(4, F.location.y);
  EXPECT_EQ(10, F.location.z);

  // Without zones the free area is the whole torus.
  Geometry(FullGeometry(4, 2, 8));
  auto B = Alloc("TORUSDIMENSIONS=4x2x8 DLZONEZ=0,0,0,0");
  ASSERT_TRUE(B->IsConfigured());
  EXPECT_EQ(B->SystemShape(), B->DLZFreeArea().shape);
  // The OR is zero only if the three masks are. Giving just the Z zone as zeros leaves X and Y
  // without entries too.
  EXPECT_EQ(0u, B->DLZEntryMask(0, 0) | B->DLZEntryMask(1, 0) | B->DLZEntryMask(2, 0));
}

TEST_F(Cray3DTorusNodeAllocTest, GlobalPolicyCreatesATorusThatNetworkConfigurationConfigures)
{
  // The constructor must be registered before the policy is set, or the factory would return a
  // no-op allocator and the cast below would give null.
  KTorusRegister();
  Geometry(FullGeometry(1, 2, 8));
  kpar_t *G = nullptr, *P1 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  char NetCfg[] = "TORUSDIMENSIONS=1x2x8";
  EXPECT_EQ(SUCCESS, KParSetNetworkCfg(G, NetCfg, false)) << "a no-op allocator accepts anything";
  char Torus[] = "CRAY3DTORUS";
  ASSERT_EQ(SUCCESS, __KParSetNodeAllocationPolicy(P1, Torus));
  EXPECT_TRUE(GetTopoAwareNodeAlloc(P1)->IsNoOp()) << "only the global partition's policy counts";
  char Torus2[] = "CRAY3DTORUS";
  ASSERT_EQ(SUCCESS, __KParSetNodeAllocationPolicy(G, Torus2));
  // Asking through P1 yields the allocator of the global partition. The pointer stays in use below
  // because network configuration changes this object in place.
  auto *A = dynamic_cast<Cray3DTorusNodeAlloc *>(GetTopoAwareNodeAlloc(P1));
  ASSERT_NE(nullptr, A);
  EXPECT_FALSE(A->IsConfigured()) << "configuration given before the policy went to the old one";
  EXPECT_EQ(SUCCESS, KParSetNetworkCfg(G, NetCfg, false));
  EXPECT_TRUE(A->IsConfigured());
  char Bad[] = "TORUSDIMENSIONS=1x2x8";
  EXPECT_EQ(FAILURE, KParSetNetworkCfg(G, Bad, false)) << "the dimensions are set once";
}

} // namespace
