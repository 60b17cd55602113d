/*
 * Checks a node's resource accounting: what is available under each policy, how overcommit factors
 * and thresholds are looked up, and whether generic metrics and hosted machines fit. Several
 * settings are looked up on the node first and then on the template KSched.DefaultN, so tests that
 * need a fallback create that template. The node is a plain member of the fixture rather than an
 * entry in the node table, and what the calls attach to it is released in TearDown.
 */
#include "KNodeOC.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KGMetric.h"
#include "KNodeTestUtil.h"
#include "KNodeXLoad.h"
#include "KPar.h"
#include "KUKeyword.h"
#include "KULL.h"

class KNodeOCTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KParReset();
    snprintf(N.Name, sizeof(N.Name), "n1");
  }
  void TearDown() override
  {
    KNodeFreeCapacity(&N);
    KXLoadDestroy(&N.XLoad);
    KGMetricReset();
    // Tests allocate the template with new and leave it to this code. The pointer is global, so it
    // is also set to null for the next test.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    KParReset();
    KNodeTest::TearDown();
  }
  // Sets the policy in slot 0 of partition 0. A node can also carry its own policy for a resource,
  // as the memory test does.
  void Policy(KResourceAvailabilityPolicyEnum P) { KPar[0].NAvailPolicy[0] = P; }

  knode_t N{};
};

TEST_F(KNodeOCTest, AdjustsProcessorsAndStateUnderEachPolicy)
{
  struct Row {
    const char *Name;
    KResourceAvailabilityPolicyEnum Policy;
    KNodeStateEnum State;
    int CProcs, AProcs;
    double Load;
    int DProcs;
    int WantA;
    KNodeStateEnum WantState, WantEState;
  };
  // The combined policy subtracts the larger of load and dedicated work: 16 less 4, not less 3.4,
  // gives 12. Under the dedicated policy 16 less 20 stays at -4 instead of being cut to 0, and the
  // node becomes busy.
  const Row Rows[] = {
      {"combined idle with work", krapCombined, knsIdle, 16, 16, 3.4, 4, 12, knsActive, knsNONE},
      {"utilised heavy load", krapUtilized, knsIdle, 16, 16, 15.6, 0, 0, knsIdle, knsNONE},
      {"dedicated overbooked", krapDedicated, knsIdle, 16, 16, 0.0, 20, -4, knsBusy, knsBusy},
      {"down has nothing", krapCombined, knsDown, 16, 16, 0.0, 0, 0, knsDown, knsNONE},
      {"up and untouched becomes idle", krapCombined, knsUp, 16, 16, 0.0, 0, 16, knsIdle, knsIdle},
      {"unknown and full becomes busy", krapUtilized, knsUnknown, 4, 4, 4.0, 0, 0, knsBusy, knsBusy},
      {"no policy keeps the report", krapNONE, knsActive, 8, 5, 0.0, 0, 5, knsActive, knsNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NAvailPolicy[0] = R.Policy;
    // krapNONE in slot 0 of the partition: no flags.
    N.State = R.State;
    // The call writes states and amounts into the node, so each row puts back everything it relies
    // on.
    N.EState = knsNONE;
    N.CRes.Procs = R.CProcs;
    N.ARes.Procs = R.AProcs;
    N.Load = R.Load;
    N.DRes.Procs = 0;
    EXPECT_EQ(SUCCESS, KNodeAdjustAvailResources(&N, 0.0, R.DProcs, R.DProcs));
    EXPECT_EQ(R.WantA, N.ARes.Procs);
    EXPECT_EQ(R.WantState, N.State);
    EXPECT_EQ(R.WantEState, N.EState);
  }
  EXPECT_EQ(FAILURE, KNodeAdjustAvailResources(nullptr, 0.0, 0, 0));
}

TEST_F(KNodeOCTest, LoadLimitMakesANodeBusy)
{
  KSched.DefaultN = new knode_t{};
  KSched.DefaultN->MaxLoad = 8.0;
  // Under this policy the load takes no processors away, so a busy state in these rows comes from
  // the load limit.
  Policy(krapDedicated);
  struct Row {
    const char *Name;
    // 0 means the node has no limit of its own and the template's 8.0 applies; -1 switches the
    // limit off. Reaching the limit is enough: 8.0 is busy, 7.9 is not.
    double NodeMax, Load;
    KNodeStateEnum Want;
  } Rows[] = {
      {"template limit reached", 0.0, 8.0, knsBusy},
      {"node limit of -1 means none", -1.0, 50.0, knsIdle},
      {"node limit below load", 2.0, 3.0, knsBusy},
      {"below the template limit", 0.0, 7.9, knsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N.State = knsIdle;
    N.CRes.Procs = 4;
    N.MaxLoad = R.NodeMax;
    N.Load = R.Load;
    KNodeAdjustAvailResources(&N, 0.0, 0, 0);
    EXPECT_EQ(R.Want, N.State);
  }
}

TEST_F(KNodeOCTest, UnreportedMemoryFollowsItsPolicy)
{
  struct Row {
    const char *Name;
    KResourceAvailabilityPolicyEnum Policy;
    // From 8192, combined takes off the larger of 2048 used and 4096 dedicated, utilised takes off
    // the 2048, and dedicated the 4096.
    int Want;
  } Rows[] = {
      {"combined", krapCombined, 4096},
      {"utilised", krapUtilized, 6144},
      {"dedicated", krapDedicated, 4096},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N.NAvailPolicy[krMem] = R.Policy;
    N.State = knsIdle;
    N.CRes.Mem = 8192;
    N.URes.Mem = 2048;
    N.DRes.Mem = 4096;
    // -1 marks the amount as not reported. It is set again for each row because the call replaces
    // it with the computed value.
    N.ARes.Mem = -1;
    KNodeAdjustAvailResources(&N, 0.0, 0, 0);
    EXPECT_EQ(R.Want, N.ARes.Mem);
  }
  // A reported amount is left alone.
  N.ARes.Mem = 100;
  KNodeAdjustAvailResources(&N, 0.0, 0, 0);
  EXPECT_EQ(100, N.ARes.Mem);
}

TEST_F(KNodeOCTest, BaseValueKeepsTheReportedAmountUnderOvercommit)
{
  KSched.DefaultN = new knode_t{};
  KSched.DefaultN->ResOvercommitFactor.assign(krlLAST, 0.0);
  KSched.DefaultN->ResOvercommitFactor[krlProc] = 2.0;
  // Entry 0 is set along with the entry for the resource kind itself.
  KSched.ResOvercommitSpecified[0] = TRUE;
  KSched.ResOvercommitSpecified[krlProc] = TRUE;

  // What a driver does with a report of 16 processors.
  N.CRes.Procs = KNodeGetOCValue(&N, 16, krlProc);
  EXPECT_EQ(SUCCESS, KNodeCreateBaseValue(&N, krlProc, 16));
  EXPECT_EQ(32, N.CRes.Procs);
  // The configured count is now 16 * 2.0 = 32, and the reported 16 can be had only from the stored
  // base value.
  EXPECT_EQ(16, KNodeGetBaseValue(&N, krlProc));
  EXPECT_DOUBLE_EQ(2.0, KNodeGetOCFactor(&N, krlProc));

  // Memory has no overcommit: no base value is kept and the configured amount is the base.
  N.CRes.Mem = 4096;
  EXPECT_EQ(SUCCESS, KNodeCreateBaseValue(&N, krlMem, 1000));
  // The 1000 passed in is not stored, so the answer comes from CRes.Mem.
  EXPECT_EQ(4096, KNodeGetBaseValue(&N, krlMem));
  EXPECT_EQ(0, KNodeGetBaseValue(&N, krlWallTime));

  // A virtual machine keeps what it reports.
  knode_t VM{};
  bmset(&VM.IFlags, knifIsVM);
  EXPECT_EQ(16, KNodeGetOCValue(&VM, 16, krlProc));
  EXPECT_DOUBLE_EQ(1.0, KNodeGetOCFactor(&VM, krlProc));

  // The node's own factor comes first; truncation toward zero.
  N.ResOvercommitFactor.assign(krlLAST, 0.0);
  N.ResOvercommitFactor[krlProc] = 1.5;
  // 5 * 1.5 is 7.5; the integer form drops the fraction, while the D form below keeps it.
  EXPECT_EQ(7, KNodeGetOCValue(&N, 5, krlProc));
  EXPECT_DOUBLE_EQ(7.5, KNodeGetOCValueD(&N, 5.0, krlProc));
  EXPECT_EQ(0, KNodeGetOCValue(nullptr, 5, krlProc));

  // A kind without base values is refused when overcommit is configured for it.
  KSched.ResOvercommitSpecified[krlWallTime] = TRUE;
  EXPECT_EQ(FAILURE, KNodeCreateBaseValue(&N, krlWallTime, 1));
  EXPECT_EQ(FAILURE, KNodeCreateBaseValue(nullptr, krlProc, 1));
}

TEST_F(KNodeOCTest, ThresholdsFallBackToTheTemplate)
{
  // The metric count must be set before the reset, which sizes the threshold lists; index 3 is
  // used below.
  KSched.M[kxoxGMetric] = 8;
  KSched.DefaultN = new knode_t{};
  EXPECT_EQ(SUCCESS, KNodeResetOvercommitThresholds(KSched.DefaultN));
  EXPECT_EQ(SUCCESS, KNodeResetOvercommitThresholds(&N));
  EXPECT_EQ(FAILURE, KNodeResetOvercommitThresholds(nullptr));
  ASSERT_EQ((size_t)krlLAST, N.ResOvercommitThreshold.size());
  // With nothing set on node or template, a metric threshold reads 999999999.0 but a resource
  // threshold reads 0.0, so the two kinds show "unset" differently.
  EXPECT_DOUBLE_EQ(999999999.0, KNodeGetGMetricThreshold(&N, 3));
  EXPECT_DOUBLE_EQ(0.0, KNodeGetOCThreshold(&N, krlMem));

  KSched.DefaultN->ResOvercommitThreshold[krlMem] = 0.8;
  KSched.DefaultN->GMetricOvercommitThreshold[3] = 50.0;
  EXPECT_DOUBLE_EQ(0.8, KNodeGetOCThreshold(&N, krlMem));
  EXPECT_DOUBLE_EQ(50.0, KNodeGetGMetricThreshold(&N, 3));
  N.ResOvercommitThreshold[krlMem] = 0.5;
  N.GMetricOvercommitThreshold[3] = 20.0;
  EXPECT_DOUBLE_EQ(0.5, KNodeGetOCThreshold(&N, krlMem));
  EXPECT_DOUBLE_EQ(20.0, KNodeGetGMetricThreshold(&N, 3));
}

TEST_F(KNodeOCTest, GenericMetricRequirementsNeedAReportedValue)
{
  KGMetricReset();
  KGMetricInitialize();
  const int Temp = KGMetricGetIndexByName("temp", kAdd);
  ASSERT_GT(Temp, 0);
  kgmreq_t Q{};
  Q.GMIndex = Temp;
  // The null entry comes first to show that it is skipped and does not end the check before Q.
  std::vector<kgmreq_t *> L = {nullptr, &Q};
  // The list form a requirement keeps: an entry without a record, then Q.
  kln_t *LL = nullptr;
  KULLAdd(&LL, "none", nullptr, nullptr, nullptr);
  KULLAdd(&LL, "temp", &Q, nullptr, nullptr);

  EXPECT_FALSE(KNodeCheckGMReq(&N, &L)); // no metrics at all
  EXPECT_FALSE(KNodeCheckGMReq(&N, LL));
  // No requirements means nothing can fail. The cast picks the overload, since a bare nullptr
  // would fit both pointer types.
  EXPECT_TRUE(KNodeCheckGMReq(&N, static_cast<const std::vector<kgmreq_t *> *>(nullptr)));
  EXPECT_TRUE(KNodeCheckGMReq(&N, static_cast<const kln_t *>(nullptr)));
  EXPECT_FALSE(KNodeCheckGMReq(nullptr, &L));

  // This value stands for an unset metric, so it cannot be stored as a reading; index 0 is refused
  // as well.
  EXPECT_EQ(FAILURE, KNodeSetGMetric(&N, Temp, 999999999.0));
  EXPECT_EQ(FAILURE, KNodeSetGMetric(&N, 0, 1.0));
  EXPECT_EQ(FAILURE, KNodeSetGMetric(nullptr, Temp, 1.0));
  EXPECT_EQ(SUCCESS, KNodeSetGMetric(&N, Temp, 70.0));
  ASSERT_NE(nullptr, N.XLoad);
  // The load is made by the first accepted value, and the refused calls before it added no
  // samples.
  EXPECT_EQ(1UL, N.XLoad->GMetric[Temp]->SampleCount);
  EXPECT_TRUE(KNodeCheckGMReq(&N, &L)); // empty value: any reported value is enough

  struct Row {
    const char *Name;
    KCompEnum Cmp;
    const char *Val;
    bool Want;
  } Rows[] = {
      {"below limit", kcmpLT, "80", true},
      {"not below", kcmpLT, "60", false},
      {"equal", kcmpEQ, "70", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The reported value is on the left of the comparison: 70 < 80 holds, 70 < 60 does not.
    Q.GMComp = R.Cmp;
    snprintf(Q.GMVal, sizeof(Q.GMVal), "%s", R.Val);
    EXPECT_EQ(R.Want, KNodeCheckGMReq(&N, &L));
    EXPECT_EQ(R.Want, KNodeCheckGMReq(&N, LL));
  }
  KULLFree(&LL, nullptr);
}

TEST_F(KNodeOCTest, HostedMachinesAgainstConfiguredResources)
{
  kvm_t V1{}, V2{};
  V1.CRes.Procs = 4;
  V1.CRes.Mem = 4096;
  V2.CRes.Procs = 2;
  V2.CRes.Mem = 2048;
  KULLAdd(&N.VMList, "vm1", &V1, nullptr, nullptr);
  KULLAdd(&N.VMList, "vm2", &V2, nullptr, nullptr);
  int P = 0, M = 0;
  EXPECT_EQ(SUCCESS, KNodeGetVMConfiguredRes(&N, &P, &M));
  EXPECT_EQ(6, P);
  EXPECT_EQ(6144, M);
  N.CRes.Procs = 8;
  N.CRes.Mem = 8192;
  // The machines add up to 6 processors and 6144 memory, which fits into 8 and 8192.
  EXPECT_FALSE(KNodeVMsAreOverConfiguredRes(&N));
  // Processors still fit, 6 of 8, but 6144 is more than 6000; one resource over its limit is
  // enough.
  N.CRes.Mem = 6000;
  EXPECT_TRUE(KNodeVMsAreOverConfiguredRes(&N));
  EXPECT_EQ(FAILURE, KNodeGetVMConfiguredRes(&N, nullptr, &M));
}

TEST_F(KNodeOCTest, ThreadsRaiseDedicatedProcessors)
{
  EXPECT_EQ(0, N.UpdateNUMAStatus()); // no thread resource registered
  KSched.ThreadGResIndex = GRes("thread");
  N.CRes.Procs = 16;
  N.CRes.GenericRes.SetCount(KSched.ThreadGResIndex, 16);
  N.ARes.GenericRes.SetCount(KSched.ThreadGResIndex, 10);
  N.DRes.Procs = 2;
  // 16 configured threads less 10 available leaves 6 in use, which is more than the 2 processors
  // dedicated so far, so the count is raised to 6.
  EXPECT_EQ(6, N.UpdateNUMAStatus());
  EXPECT_EQ(6, N.DRes.Procs);
}
