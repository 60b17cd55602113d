/*
 * Exercises how a node's configured amounts enter a resource request: base amounts that replace
 * overcommitted kinds, and the widening of a per-task request to the sockets, NUMA nodes, cores
 * and threads it touches. The fixture looks up the resource indexes for every test, and SetLayout
 * and ExpectLayout use them to write and read the four layout counts. Table tests label each row
 * with SCOPED_TRACE, so a failure names its row. Targets are often filled with odd values first,
 * which shows whether a call overwrites, merges or leaves them alone.
 */
#include <string>

#include <gtest/gtest.h>

#include "KCRes.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KNodeTestUtil.h"
#include "KUBitmap.h"

// Layout counts in the order socket, NUMA node, core, thread.
struct Layout {
  // The rows brace-initialise this by position, so changing the member order silently changes the
  // meaning of every table below.
  int S, N, C, T;
};

class KCResNodeTest : public KNodeTest {
 protected:
  // The base fixture has to run before the lookups, and the indexes are fetched again for each
  // test because they are keys into that test's resource table.
  void SetUp() override
  {
    KNodeTest::SetUp();
    SI = GRes("socket");
    NI = GRes("numanode");
    CI = GRes("core");
    TI = GRes("thread");
    GPU = GRes("gpu");
  }

  // Zeros are written like other counts, which lets a row describe a node that reports nothing for
  // a level.
  void SetLayout(ksnl_t *G, Layout L) const
  {
    G->SetCount(SI, L.S);
    G->SetCount(NI, L.N);
    G->SetCount(CI, L.C);
    G->SetCount(TI, L.T);
  }

  // Uses EXPECT rather than ASSERT, so one wrong level doesn't hide the other three.
  void ExpectLayout(const kcres_t &R, Layout L) const
  {
    EXPECT_EQ(L.S, R.GenericRes.GetIndexCount(SI)) << "sockets";
    EXPECT_EQ(L.N, R.GenericRes.GetIndexCount(NI)) << "NUMA nodes";
    EXPECT_EQ(L.C, R.GenericRes.GetIndexCount(CI)) << "cores";
    EXPECT_EQ(L.T, R.GenericRes.GetIndexCount(TI)) << "threads";
  }

  // Keys into GenericRes, not amounts; they are 0 until SetUp fills them.
  int SI = 0, NI = 0, CI = 0, TI = 0, GPU = 0;
};

TEST_F(KCResNodeTest, BaseValueIsTheConfiguredAmountOfTheFourKinds)
{
  knode_t N{};
  N.CRes.Procs = 8;
  N.CRes.Mem = 1000;
  N.CRes.Swap = 200;
  N.CRes.Disk = 300;
  // The last three kinds have no configured amount behind them and must give 0, as must a null
  // node for any kind.
  const struct {
    const char *Name;
    KResLimitTypeEnum Kind;
    int Want;
  } Rows[] = {{"proc", krlProc, 8},  {"mem", krlMem, 1000},   {"swap", krlSwap, 200},
              {"disk", krlDisk, 300}, {"node", krlNode, 0},     {"walltime", krlWallTime, 0},
              {"none", krlNONE, 0}};
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(Row.Want, KNodeGetBaseValue(&N, Row.Kind));
    EXPECT_EQ(0, KNodeGetBaseValue(nullptr, Row.Kind));
  }
}

TEST_F(KCResNodeTest, GetBaseReplacesOnlyOvercommittedKinds)
{
  knode_t N{};
  N.CRes.Procs = 8;
  N.CRes.Mem = 1000;
  N.CRes.Swap = 200;
  N.CRes.Disk = 300;
  kcres_t In;
  In.Procs = 16;
  In.Mem = 2000;
  In.Swap = 400;
  In.Disk = 600;
  In.GenericRes.SetCount(GPU, 3);

  const struct {
    const char *Name;
    // Kinds flagged as overcommitted; for these the node's amount replaces the requested one, even
    // though the request is twice as large.
    std::initializer_list<KResLimitTypeEnum> Over;
    int P, M, S, D;
  } Rows[] = {
      {"no overcommit", {}, 16, 2000, 400, 600},
      {"processors", {krlProc}, 8, 2000, 400, 600},
      {"memory and disk", {krlMem, krlDisk}, 16, 1000, 400, 300},
      {"swap", {krlSwap}, 16, 2000, 200, 600},
      {"all four", {krlProc, krlMem, krlSwap, krlDisk}, 8, 1000, 200, 300},
      {"other kinds only", {krlNode, krlWallTime}, 16, 2000, 400, 600},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    // The flags are global. Without the reset, the processor flag of the second row would still be
    // set in the third, which expects 16 processors and not 8.
    KSchedReset();
    for (KResLimitTypeEnum K : Row.Over) {
      // Entry 0 is set together with the kind's own entry; the row without overcommit sets
      // neither.
      KSched.ResOvercommitSpecified[0] = TRUE;
      KSched.ResOvercommitSpecified[K] = TRUE;
    }
    kcres_t Out;
    // Stale values: 99 processors must be overwritten, and the 7 threads must vanish because the
    // source holds only a gpu count.
    Out.Procs = 99;
    Out.GenericRes.SetCount(TI, 7);
    ASSERT_EQ(SUCCESS, KCResGetBase(&N, &In, &Out));
    EXPECT_EQ(Row.P, Out.Procs);
    EXPECT_EQ(Row.M, Out.Mem);
    EXPECT_EQ(Row.S, Out.Swap);
    EXPECT_EQ(Row.D, Out.Disk);
    EXPECT_EQ(3, Out.GenericRes.GetIndexCount(GPU)) << "counts are copied";
    EXPECT_EQ(0, Out.GenericRes.GetIndexCount(TI)) << "old counts are replaced";
    EXPECT_EQ(16, In.Procs) << "the source is left alone";
  }
}

TEST_F(KCResNodeTest, GetBaseRejectsNullPointers)
{
  knode_t N{};
  kcres_t In, Out;
  // A marker value that shows whether a refused call touched the target before it checked its
  // arguments.
  Out.Procs = 5;
  EXPECT_EQ(FAILURE, KCResGetBase(nullptr, &In, &Out));
  EXPECT_EQ(FAILURE, KCResGetBase(&N, nullptr, &Out));
  EXPECT_EQ(FAILURE, KCResGetBase(&N, &In, nullptr));
  EXPECT_EQ(5, Out.Procs) << "a refused call writes nothing";
}

// One per-task request widened on one node.
TEST_F(KCResNodeTest, AdjustForNUMAWidensToTheNodeLayout)
{
  // Each row gives the node, the request, the flag and the result. Memory is the larger of the
  // amount asked for and the node's share: one NUMA node of four is 64000 / 4 = 16000, one socket
  // of two is 32000, while a request for 50000 stays at 50000. Processors follow the same rule
  // against the threads of the layout, so 12 stays 12 although one NUMA node has 8 threads.
  const struct {
    const char *Name;
    int NodeProcs, NodeMem;
    Layout Node;
    int ReqProcs, ReqMem;
    Layout Req;
    bool UseCores;
    int WantProcs, WantMem;
    Layout Want;
  } Rows[] = {
      // No layout asked for: processors as asked, one thread each.
      {"plain request", 32, 64000, {2, 4, 16, 32}, 2, 1000, {0, 0, 0, 0}, false,
       2, 1000, {0, 0, 0, 2}},
      // One socket is half the node: 2 NUMA nodes, 8 cores, 16 threads, half the memory.
      {"one socket", 32, 64000, {2, 4, 16, 32}, 1, 1000, {1, 0, 0, 0}, false,
       16, 32000, {1, 2, 8, 16}},
      {"one socket, more memory asked", 32, 64000, {2, 4, 16, 32}, 1, 50000, {1, 0, 0, 0},
       false, 16, 50000, {1, 2, 8, 16}},
      {"one NUMA node", 32, 64000, {2, 4, 16, 32}, 1, 100, {0, 1, 0, 0}, false,
       8, 16000, {0, 1, 4, 8}},
      {"more processors than the threads of the layout", 32, 64000, {2, 4, 16, 32}, 12, 100,
       {0, 1, 0, 0}, false, 12, 16000, {0, 1, 4, 8}},
      // Cores on a hyperthreaded node that counts threads as processors: two per core.
      {"cores, hyperthreaded", 32, 64000, {2, 4, 16, 32}, 4, 100, {0, 0, 0, 0}, true,
       8, 100, {0, 0, 4, 8}},
      // The node counts cores as processors: no doubling.
      {"cores, node counts cores", 16, 64000, {2, 4, 16, 32}, 4, 100, {0, 0, 0, 0}, true,
       4, 100, {0, 0, 4, 4}},
      {"cores, no hyperthreading", 16, 64000, {2, 4, 16, 16}, 4, 100, {0, 0, 0, 0}, true,
       4, 100, {0, 0, 4, 4}},
      {"cores, one socket", 32, 64000, {2, 4, 16, 32}, 1, 100, {1, 0, 0, 0}, true,
       16, 32000, {1, 2, 8, 16}},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    knode_t N{};
    N.CRes.Procs = Row.NodeProcs;
    N.CRes.Mem = Row.NodeMem;
    SetLayout(&N.CRes.GenericRes, Row.Node);
    kcres_t Orig;
    Orig.Procs = Row.ReqProcs;
    Orig.Mem = Row.ReqMem;
    Orig.Swap = 5;
    Orig.Disk = 7;
    SetLayout(&Orig.GenericRes, Row.Req);
    kcres_t R;
    // Swap and disk take no part in the widening, so the request's 5 and 7 must replace these
    // values.
    R.Swap = 99;
    R.Disk = 99;
    kreq_t RQ{};
    // Keeps the whole-node rule for single jobs out of these rows; it has its own test.
    RQ.NAccessPolicy = knacShared;
    // With this flag the processors asked for are read as cores. A socket in the request still
    // wins when it brings more: 1 processor asked on one socket gives that socket's 8 cores and 16
    // threads.
    if (Row.UseCores)
      bmset(&RQ.Flags, krqfUseCores);
    KCResAdjustForNUMA(&R, &Orig, &N, &RQ);
    EXPECT_EQ(Row.WantProcs, R.Procs);
    EXPECT_EQ(Row.WantMem, R.Mem);
    EXPECT_EQ(5, R.Swap);
    EXPECT_EQ(7, R.Disk);
    ExpectLayout(R, Row.Want);
    EXPECT_EQ(Row.ReqProcs, Orig.Procs) << "the request is left alone";
  }
}

// A node that reports 0 for a level the request needs adds no memory for that level.
TEST_F(KCResNodeTest, AdjustForNUMANeverDividesByAZeroNodeCount)
{
  // Deriving a lower level divides by the node's count of the level asked for, for example 4 NUMA
  // nodes by 0 sockets. The wanted layout keeps the level asked for, leaves the derived levels at
  // 0 and has one thread for the one processor.
  const struct {
    const char *Name;
    Layout Node, Req, Want;
  } Rows[] = {
      {"no sockets", {0, 4, 16, 32}, {1, 0, 0, 0}, {1, 0, 0, 1}},
      {"no NUMA nodes", {2, 0, 16, 32}, {0, 1, 0, 0}, {0, 1, 0, 1}},
      {"neither", {0, 0, 16, 32}, {1, 1, 0, 0}, {1, 1, 0, 1}},
      {"no layout at all", {0, 0, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 1}},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    knode_t N{};
    N.CRes.Procs = 32;
    N.CRes.Mem = 64000;
    SetLayout(&N.CRes.GenericRes, Row.Node);
    kcres_t Orig;
    Orig.Procs = 1;
    Orig.Mem = 100;
    SetLayout(&Orig.GenericRes, Row.Req);
    kcres_t R;
    // The request record is optional; with null, neither the core flag nor an access policy
    // applies.
    KCResAdjustForNUMA(&R, &Orig, &N, nullptr);
    EXPECT_EQ(1, R.Procs);
    EXPECT_EQ(100, R.Mem);
    ExpectLayout(R, Row.Want);
  }
}

TEST_F(KCResNodeTest, AdjustForNUMAGivesASingleJobTheWholeNode)
{
  knode_t N{};
  N.CRes.Procs = 32;
  N.CRes.Mem = 64000;
  N.CRes.Swap = 4000;
  SetLayout(&N.CRes.GenericRes, {2, 4, 16, 32});
  kcres_t Orig;
  Orig.Procs = 2;
  Orig.Mem = 100;
  Orig.Swap = 5;
  // The gpu count and the swap of 5 tell the two paths apart: they reach R only when the node is
  // not given whole.
  Orig.GenericRes.SetCount(GPU, 1);
  const struct {
    const char *Name;
    KNodeAccessPolicyEnum Policy;
    // Tasks per node: 0 means not given and counts like 1. With 2, the request keeps its own size
    // even under the single-job policy.
    int TPN;
    bool Whole;
  } Rows[] = {
      {"single job, tasks per node not given", knacSingleJob, 0, true},
      {"single job, one task per node", knacSingleJob, 1, true},
      {"single job, two tasks per node", knacSingleJob, 2, false},
      {"single task", knacSingleTask, 1, false},
      {"shared", knacShared, 0, false},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    kreq_t RQ{};
    RQ.NAccessPolicy = Row.Policy;
    RQ.TasksPerNode = Row.TPN;
    kcres_t R;
    // Differs from the request's 5 and the node's 4000, so a copy from either would show.
    R.Swap = 77;
    KCResAdjustForNUMA(&R, &Orig, &N, &RQ);
    if (Row.Whole) {
      EXPECT_EQ(32, R.Procs);
      EXPECT_EQ(64000, R.Mem);
      ExpectLayout(R, {2, 4, 16, 32});
      EXPECT_EQ(77, R.Swap) << "nothing but memory, processors and the layout changes";
      EXPECT_EQ(0, R.GenericRes.GetIndexCount(GPU));
    } else {
      EXPECT_EQ(2, R.Procs);
      EXPECT_EQ(100, R.Mem);
      EXPECT_EQ(5, R.Swap);
      EXPECT_EQ(1, R.GenericRes.GetIndexCount(GPU));
    }
  }
}

TEST_F(KCResNodeTest, AdjustForNUMAKeepsOtherCountsAndWorksInPlace)
{
  knode_t N{};
  N.CRes.Procs = 32;
  N.CRes.Mem = 64000;
  SetLayout(&N.CRes.GenericRes, {2, 4, 16, 32});

  kcres_t Orig;
  Orig.Procs = 1;
  Orig.GenericRes.SetCount(GPU, 2);
  kcres_t R;
  R.GenericRes.SetCount(GPU, 5);
  KCResAdjustForNUMA(&R, &Orig, &N, nullptr);
  EXPECT_EQ(2, R.GenericRes.GetIndexCount(GPU)) << "the request's count replaces R's";
  // Absent and zero counts look the same to the merge, so a request can replace a count in R but
  // can't clear it.
  kcres_t NoGPU, R2;
  R2.GenericRes.SetCount(GPU, 5);
  KCResAdjustForNUMA(&R2, &NoGPU, &N, nullptr);
  EXPECT_EQ(5, R2.GenericRes.GetIndexCount(GPU)) << "a zero count leaves R's alone";

  // R and the request the same record: the core count is the processors asked for.
  kreq_t RQ{};
  bmset(&RQ.Flags, krqfUseCores);
  kcres_t Same;
  Same.Procs = 4;
  // The 4 processors must be read as the core count before R.Procs is written. If the result of 8
  // were read back, the layout would show 8 cores instead of 4.
  KCResAdjustForNUMA(&Same, &Same, &N, &RQ);
  EXPECT_EQ(8, Same.Procs);
  ExpectLayout(Same, {0, 0, 4, 8});
}

TEST_F(KCResNodeTest, AdjustForNUMAWithoutLayoutResourcesOrArguments)
{
  // Undoes the registration made by SetUp. The fixture's indexes are stale from here on, so this
  // test uses neither them nor the layout helpers.
  KGResReset(); // no socket, NUMA-node, core or thread resource registered
  KSchedReset();
  knode_t N{};
  N.CRes.Procs = 8;
  N.CRes.Mem = 1000;
  kcres_t Orig;
  Orig.Procs = 3;
  Orig.Mem = 10;
  kcres_t R;
  KCResAdjustForNUMA(&R, &Orig, &N, nullptr);
  EXPECT_EQ(3, R.Procs);
  EXPECT_EQ(10, R.Mem);
  EXPECT_TRUE(R.GenericRes.IsEmpty()) << "no layout slot to write";

  // The function returns nothing, so the unchanged 9 is the evidence that a null request or node
  // ends the call before it writes.
  kcres_t Untouched;
  Untouched.Procs = 9;
  KCResAdjustForNUMA(&Untouched, nullptr, &N, nullptr);
  KCResAdjustForNUMA(&Untouched, &Orig, nullptr, nullptr);
  KCResAdjustForNUMA(nullptr, &Orig, &N, nullptr);
  EXPECT_EQ(9, Untouched.Procs);
}
