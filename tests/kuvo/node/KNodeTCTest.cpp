/*
 * Checks how many tasks of a request fit on a node, together with the policy, load, equivalence
 * and task-map helpers beside that count. Most tests pass three resource vectors (available,
 * configured, dedicated) and a request to KNodeGetTC with a start time, a minimum count and an
 * optional reason. The expected count is the smallest quotient of free by requested amount over
 * the kinds asked for, and what counts as free depends on the availability policy and on whether
 * the time is now or later. The policies sit in the global KPar table and in the fixture's node N,
 * so a test that depends on one sets it before counting. The last two tests compare two ways to
 * the same count instead of giving fixed numbers.
 */
#include "KNodeTC.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KNodeOC.h"
#include "KNodeTestUtil.h"
#include "KPar.h"
#include "KULL.h"
#include "KUMem.h"

// Holds one node that is a plain member and not a table entry, so tests can fill its vectors and
// policies directly. GoogleTest builds a new fixture object for each test, so N starts
// value-initialised each time.
class KNodeTCTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KParReset();
    // This has to follow KParReset, which would otherwise drop it. Slot 0 is the fallback for
    // kinds without a policy of their own, so tests that set no policy count with the combined
    // one.
    KPar[0].NAvailPolicy[0] = krapCombined;
  }
  void TearDown() override
  {
    // N is not in the node table, so its capacity data, such as the file systems the disk test
    // hangs on it, is released here, before the base fixture tears down the shared state.
    KNodeFreeCapacity(&N);
    KParReset();
    KNodeTest::TearDown();
  }

  // Builds a vector from positional amounts: processors, memory, swap, disk. In a request, 0 means
  // the kind is not asked for and -1 asks for the whole resource. Generic resources are left as
  // the type constructs them, and tests add them afterwards.
  static kcres_t Res(int Procs, int Mem, int Swap = 0, int Disk = 0)
  {
    kcres_t R;
    R.Procs = Procs;
    R.Mem = Mem;
    R.Swap = Swap;
    R.Disk = Disk;
    return R;
  }

  knode_t N{};
};

// Capacity table over the four base kinds, now and later, with policy and rejections.
TEST_F(KNodeTCTest, CountsTasksPerKindUnderPolicyAndTime)
{
  // Want is the count and WantReason the kind that rejected the request, or karNONE when it fits.
  // MinTC is the smallest count the caller accepts: a lower result is reported as 0.
  struct Row {
    const char *Name;
    kcres_t Cfg, Avl, Ded, Req;
    KResourceAvailabilityPolicyEnum Policy;
    bool Later;
    int MinTC, Want, WantReason;
  };
  // Combined takes the lower of configured minus dedicated and available: min(8-2, 6) = 6
  // processors, and 6/2 gives 3 tasks, below the 4096/1024 = 4 that memory allows. Later, the
  // configured 8 alone gives 4. Dedicated uses 8-2 and ignores the report of 1; utilised uses the
  // reported 6 and ignores the 6 dedicated. With a minimum of 3, the 4/2 = 2 tasks become 0 and
  // processors are named. In the last row 4-6 is negative and counts as 0 tasks, not as a negative
  // count.
  const Row Rows[] = {
      {"combined now: procs limit", Res(8, 4096), Res(6, 4096), Res(2, 0), Res(2, 1024),
       krapCombined, false, 1, 3, karNONE},
      {"later: configured only", Res(8, 4096), Res(6, 4096), Res(2, 0), Res(2, 1024),
       krapCombined, true, 1, 4, karNONE},
      {"dedicated now ignores reports", Res(8, 4096), Res(1, 4096), Res(2, 0), Res(2, 1024),
       krapDedicated, false, 1, 3, karNONE},
      {"utilised now ignores dedication", Res(8, 4096), Res(6, 4096), Res(6, 0), Res(2, 1024),
       krapUtilized, false, 1, 3, karNONE},
      {"inadequate processors", Res(2, 4096), Res(2, 4096), Res(0, 0), Res(4, 0), krapCombined,
       false, 1, 0, karCPU},
      {"memory rejects", Res(8, 512), Res(8, 512), Res(0, 0), Res(1, 1024), krapCombined, false,
       1, 0, karMemory},
      {"swap rejects", Res(8, 512, 100), Res(8, 512, 100), Res(0, 0), Res(1, 0, 200),
       krapCombined, false, 1, 0, karSwap},
      {"min tc above count names the limit", Res(4, 4096), Res(4, 4096), Res(0, 0),
       Res(2, 0), krapCombined, false, 3, 0, karCPU},
      {"nothing requested", Res(4, 4096), Res(4, 4096), Res(0, 0), Res(0, 0), krapCombined,
       false, 1, 999999, karNONE},
      {"negative free counts nothing", Res(4, 4096), Res(4, 4096), Res(6, 0), Res(1, 0),
       krapCombined, false, 0, 0, karCPU},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NAvailPolicy[0] = R.Policy;
    // -1 is a marker the call must overwrite, so a fitting row also proves that karNONE is really
    // written.
    int Reason = -1;
    const long Time = R.Later ? KSched.Time + 3600 : KSched.Time;
    // With no node passed, the policy comes from KPar alone, which is why the row's policy goes
    // into slot 0 there.
    EXPECT_EQ(R.Want, KNodeGetTC(nullptr, &R.Avl, &R.Cfg, &R.Ded, &R.Req, Time, R.MinTC, &Reason));
    EXPECT_EQ(R.WantReason, Reason);
  }
}

TEST_F(KNodeTCTest, WholeResourceRequestNeedsAnUntouchedResource)
{
  struct Row {
    const char *Name;
    int Cfg, Avl, Ded, Want;
    const char *Line;
  };
  // A whole-resource request needs some amount configured, all of it available and none of it
  // dedicated. Each failing row breaks one of these conditions, and the log line shows the numbers
  // that broke it, for example 7 available against 8 configured.
  const Row Rows[] = {
      {"untouched", 8, 8, 0, 1, nullptr},
      {"partly used", 8, 7, 0, 0, "cannot dedicate PROC (A:7 != C:8)"},
      {"one dedicated", 8, 8, 1, 0, "cannot dedicate PROC (D:1 != 0)"},
      {"none configured", 0, 0, 0, 0, "cannot dedicate PROC (C:0 == 0)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Capturing starts before the call so that the refusal line it logs lands in the text read
    // below.
    CaptureLog();
    const kcres_t C = Res(R.Cfg, 0), A = Res(R.Avl, 0), D = Res(R.Ded, 0), Q = Res(-1, 0);
    int Reason = -1;
    EXPECT_EQ(R.Want, KNodeGetTC(&N, &A, &C, &D, &Q, KSched.Time, 1, &Reason));
    EXPECT_EQ(R.Want == 1 ? karNONE : karCPU, Reason);
    std::string Log = LogText();
    if (R.Line != nullptr) {
      EXPECT_NE(std::string::npos, Log.find(R.Line)) << Log;
    }
  }
}

// A whole-resource request holds one task at most and never lifts a count that another kind
// already brought to 0.
TEST_F(KNodeTCTest, WholeResourceNeverRaisesTheCount)
{
  // All 4 processors are dedicated, so the processor part of the request already gives 0. Memory
  // is untouched and would allow one whole-resource task, so a count set to 1 instead of lowered
  // to 1 would show up here.
  const kcres_t C = Res(4, 4096), A = Res(4, 4096), D = Res(4, 0);
  const kcres_t Q = Res(1, -1);
  int Reason = -1;
  // The minimum is 0 so that the count of 0 does not also fall short of a minimum.
  EXPECT_EQ(0, KNodeGetTC(&N, &A, &C, &D, &Q, KSched.Time, 0, &Reason));
  // Ample processors: the whole memory request lowers the count to one.
  const kcres_t D0 = Res(0, 0);
  EXPECT_EQ(1, KNodeGetTC(&N, &A, &C, &D0, &Q, KSched.Time, 1, &Reason));
  EXPECT_EQ(karNONE, Reason);
}

TEST_F(KNodeTCTest, DiskIsTheLargestSingleFileSystem)
{
  // The two file systems have 100 and 500 free. A request for 200 fits 500/200 = 2 times in the
  // larger one; their sum of 600 would wrongly give 3, and the 10000 in the vectors would give 50.
  // A task's disk has to lie within one file system.
  N.FSys = new kfsys_t{};
  N.FSys->Name[0] = strdup("scratch");
  N.FSys->Name[1] = strdup("home");
  N.FSys->CSize[0] = 100;
  N.FSys->ASize[0] = 100;
  N.FSys->CSize[1] = 500;
  N.FSys->ASize[1] = 500;
  const kcres_t C = Res(8, 0, 0, 10000), A = Res(8, 0, 0, 10000), Q = Res(0, 0, 0, 200);
  // A null dedicated vector is allowed and counts as nothing dedicated, and a null reason pointer
  // is accepted too.
  EXPECT_EQ(2, KNodeGetTC(&N, &A, &C, nullptr, &Q, KSched.Time, 1, nullptr));
  // Without a node the vectors' own disk amounts count.
  EXPECT_EQ(50, KNodeGetTC(nullptr, &A, &C, nullptr, &Q, KSched.Time, 1, nullptr));
}

TEST_F(KNodeTCTest, NodePolicyComesBeforeTheGlobalOne)
{
  // The lookup order is the node's slot for the kind, the node's slot 0, the global slot for the
  // kind, the global slot 0, and finally krapCombined. The steps below change one slot at a time,
  // so each expectation shows which level wins.
  KPar[0].NAvailPolicy[0] = krapDedicated;
  N.NAvailPolicy[krProc] = krapUtilized;
  EXPECT_EQ(krapUtilized, KNodeGetAvailPolicy(&N, krProc));
  EXPECT_EQ(krapDedicated, KNodeGetAvailPolicy(&N, krMem));
  N.NAvailPolicy[0] = krapCombined;
  // Memory has no slot of its own on the node, so the node's slot 0 answers, ahead of the
  // dedicated policy still set globally.
  EXPECT_EQ(krapCombined, KNodeGetAvailPolicy(&N, krMem));
  KPar[0].NAvailPolicy[krMem] = krapUtilized;
  EXPECT_EQ(krapUtilized, KNodeGetAvailPolicy(nullptr, krMem));
  KPar[0].NAvailPolicy[0] = krapNONE;
  EXPECT_EQ(krapCombined, KNodeGetAvailPolicy(nullptr, krProc));
  // Utilised on the node: the reported count limits, dedicated processors do not.
  const kcres_t C = Res(8, 0), A = Res(6, 0), D = Res(6, 0), Q = Res(1, 0);
  EXPECT_EQ(6, KNodeGetTC(&N, &A, &C, &D, &Q, KSched.Time, 1, nullptr));
}

TEST_F(KNodeTCTest, GenericResourcesFitAfterDedication)
{
  const int Gpu = GRes("gpu");
  // The count is set to the index just obtained, so that the walk over generic resources reaches
  // it.
  KSched.GResCount = Gpu;
  kcres_t C = Res(8, 0), A = Res(8, 0), D = Res(0, 0), Q = Res(1, 0);
  C.GenericRes.SetCount(Gpu, 4);
  A.GenericRes.SetCount(Gpu, 4);
  D.GenericRes.SetCount(Gpu, 3);
  Q.GenericRes.SetCount(Gpu, 1);
  int Reason = -1;
  // Now, 4 configured minus 3 dedicated leaves 1 for a request of 1 each, although 8 processors
  // would allow 8 tasks. Later, dedication no longer counts and the 4 configured bound the result.
  EXPECT_EQ(1, KNodeGetTC(&N, &A, &C, &D, &Q, KSched.Time, 1, &Reason));
  // Later: configured counts only.
  EXPECT_EQ(4, KNodeGetTC(&N, &A, &C, &D, &Q, KSched.Time + 10, 1, &Reason));
  // A node without the resource.
  kcres_t None = Res(8, 0);
  EXPECT_EQ(0, KNodeGetTC(&N, &None, &None, nullptr, &Q, KSched.Time, 1, &Reason));
  EXPECT_EQ(karGRes, Reason);
}

TEST_F(KNodeTCTest, MissingVectorsGiveNothing)
{
  // The available, configured and request vectors are each required: leaving one out gives 0
  // tasks. That is no rejection by a resource, so the reason is still overwritten, with karNONE.
  const kcres_t R = Res(1, 0);
  int Reason = -1;
  EXPECT_EQ(0, KNodeGetTC(&N, nullptr, &R, nullptr, &R, KSched.Time, 1, &Reason));
  EXPECT_EQ(karNONE, Reason);
  EXPECT_EQ(0, KNodeGetTC(&N, &R, nullptr, nullptr, &R, KSched.Time, 1, nullptr));
  EXPECT_EQ(0, KNodeGetTC(&N, &R, &R, nullptr, nullptr, KSched.Time, 1, nullptr));
}

TEST_F(KNodeTCTest, AvailCountUsesConfiguredMinusDedicated)
{
  // The node's memory is 2048 configured minus 1024 dedicated, so 1024/512 = 2 tasks fit. The
  // available vector is never filled here, which shows that this count does not depend on it.
  kreq_t RQ{};
  N.CRes = Res(4, 2048);
  N.DRes = Res(0, 1024);
  RQ.DRes = Res(0, 512);
  int TC = -1;
  EXPECT_EQ(SUCCESS, KNodeGetAvailTC(&N, &RQ, true, &TC));
  EXPECT_EQ(2, TC);
  RQ.DRes = Res(-1, 2048); // -1 is skipped; memory no longer fits
  EXPECT_EQ(FAILURE, KNodeGetAvailTC(&N, &RQ, true, &TC));
  EXPECT_EQ(0, TC);
  // Without a node the call fails before it writes the count, so 7 has to survive. Compare the
  // failure above, where a valid node that cannot fit the request does set the count to 0.
  TC = 7;
  EXPECT_EQ(FAILURE, KNodeGetAvailTC(nullptr, &RQ, true, &TC));
  EXPECT_EQ(7, TC);
}

TEST_F(KNodeTCTest, ProcessorEquivalentTakesTheDominantShare)
{
  // The equivalent is the largest share of any partition resource, scaled to the partition's
  // processors. 2048 of 1024 memory is a share of 2, times 100 processors gives 200; 50 of 100
  // processors outweighs 10 of 1024 memory and gives 50. Swap has no configured amount to divide
  // by, so it drops out.
  kpar_t P{};
  P.CRes = Res(100, 1024);
  struct Row {
    const char *Name;
    kcres_t R;
    double Want;
  } Rows[] = {
      {"memory dominates", Res(2, 2048), 200.0},
      {"processors dominate", Res(50, 10), 50.0},
      {"swap not configured is ignored", Res(1, 0, 500), 1.0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    double PE = -1;
    EXPECT_EQ(SUCCESS, KResGetPE(&R.R, &P, &PE));
    EXPECT_DOUBLE_EQ(R.Want, PE);
  }
  // With no processors in the partition there is nothing to scale to, and the result is written as
  // 0 instead of being left at -1.
  P.CRes.Procs = 0;
  double PE = -1;
  const kcres_t R = Res(2, 2048);
  KResGetPE(&R, &P, &PE);
  EXPECT_DOUBLE_EQ(0.0, PE);
}

TEST_F(KNodeTCTest, TaskMapsCompareByCountPerNode)
{
  // These two limits bound the maps: the number of entries and the valid node slots. Maps end with
  // -1. A and B hold slot 3 twice and slot 5 once, so their order does not matter. C and D have
  // equal length but different counts, and A and C differ in length. Slot 70 is past the 64 slots,
  // so even a map compared with itself is refused.
  KSched.JobMaxTaskCount = 16;
  KSched.M[kxoNode] = 64;
  const int A[] = {3, 3, 5, -1}, B[] = {5, 3, 3, -1}, C[] = {3, 5, -1}, D[] = {3, 3, -1};
  const int Bad[] = {70, -1};
  EXPECT_TRUE(KTaskMapIsEquivalent(A, B));
  EXPECT_FALSE(KTaskMapIsEquivalent(C, D));
  EXPECT_FALSE(KTaskMapIsEquivalent(A, C));
  EXPECT_FALSE(KTaskMapIsEquivalent(A, nullptr));
  // A slot beyond the table is refused instead of written past the scratch counts.
  EXPECT_FALSE(KTaskMapIsEquivalent(Bad, Bad));
}

TEST_F(KNodeTCTest, VMLoadSumsHostedMachines)
{
  // The hosted machines add up to 1.5 + 2.0 = 3.5. The anticipated load gives that sum when the
  // passed load is 0.0 and gives 9.0 when 9.0 is passed, so hosted load is not added on top of the
  // passed one.
  kvm_t V1{}, V2{};
  V1.CPULoad = 1.5;
  V2.CPULoad = 2.0;
  KULLAdd(&N.VMList, "vm1", &V1, nullptr, nullptr);
  KULLAdd(&N.VMList, "vm2", &V2, nullptr, nullptr);
  double L = -1;
  EXPECT_EQ(SUCCESS, KNodeGetVMLoad(&N, &L));
  EXPECT_DOUBLE_EQ(3.5, L);
  EXPECT_EQ(SUCCESS, KNodeGetAnticipatedLoad(&N, 0.0, &L));
  EXPECT_DOUBLE_EQ(3.5, L);
  EXPECT_EQ(SUCCESS, KNodeGetAnticipatedLoad(&N, 9.0, &L));
  EXPECT_DOUBLE_EQ(9.0, L);
  EXPECT_EQ(FAILURE, KNodeGetVMLoad(nullptr, &L));
  EXPECT_EQ(FAILURE, KNodeGetAnticipatedLoad(&N, 0.0, nullptr));
  EXPECT_TRUE(KNodeHasProcs(&N) == false);
  N.CRes.Procs = 1;
  EXPECT_TRUE(KNodeHasProcs(&N));
}

// A request without generic resources skips the generic fit. A request whose generic counts
// cancel out (sum 0) fits without limit too but goes through the general fit: both must give
// the same count and reason.
TEST_F(KNodeTCTest, EmptyGenericRequestMatchesAnUnlimitedFit)
{
  // GB is registered after GA, and setting the count to GB's index keeps both in range of the
  // generic walk.
  const int GA = GRes("ga"), GB = GRes("gb");
  KSched.GResCount = GB;
  struct Row {
    const char *Name;
    kcres_t Cfg, Avl, Ded, Req;
    bool Later;
    int MinTC;
  };
  // The row with the huge minimum asks for 1000000, one above the 999999 an empty request counts,
  // so even a request without limits misses its minimum.
  const Row Rows[] = {
      {"procs limit now", Res(8, 4096), Res(6, 4096), Res(2, 0), Res(2, 1024), false, 1},
      {"procs limit later", Res(8, 4096), Res(6, 4096), Res(2, 0), Res(2, 1024), true, 1},
      {"minimum missed", Res(4, 4096), Res(4, 4096), Res(0, 0), Res(2, 0), false, 3},
      {"nothing asked", Res(4, 4096), Res(4, 4096), Res(0, 0), Res(0, 0), true, 1},
      {"nothing asked, huge minimum", Res(4, 4096), Res(4, 4096), Res(0, 0), Res(0, 0), false,
       1000000},
      {"memory rejects", Res(8, 512), Res(8, 512), Res(0, 0), Res(1, 1024), false, 1},
      {"whole node", Res(8, 512), Res(8, 512), Res(0, 0), Res(-1, 0), true, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const long Time = R.Later ? KSched.Time + 3600 : KSched.Time;
    int Reason = -1;
    const int TC = KNodeGetTC(&N, &R.Avl, &R.Cfg, &R.Ded, &R.Req, Time, R.MinTC, &Reason);
    kcres_t Cancel = R.Req;
    Cancel.GenericRes.SetCount(GA, 1);
    Cancel.GenericRes.SetCount(GB, -1);
    // If the cancelling counts made the set look empty, both calls would take the same short path
    // and the comparison would prove nothing.
    ASSERT_FALSE(Cancel.GenericRes.IsEmpty());
    int CancelReason = -1;
    EXPECT_EQ(TC, KNodeGetTC(&N, &R.Avl, &R.Cfg, &R.Ded, &Cancel, Time, R.MinTC, &CancelReason));
    EXPECT_EQ(Reason, CancelReason);
  }
}

// The shorter count for processor-and-memory requests against the general steps: the same
// count and reason for each row (policies per node and per partition, now and later,
// nothing or something dedicated, available above or below configured, minimums, one kind
// asked for only), and rows it does not take (swap, disk, whole resource, generic
// resources) count as before.
TEST_F(KNodeTCTest, ProcessorAndMemoryCountMatchesTheGeneralSteps)
{
  // NodeProc and NodeAll go into the node's processor slot and slot 0, ParMem and ParAll into the
  // global memory slot and slot 0. NoDed passes a null dedicated vector instead of Ded. There is
  // no expected count, as the two paths are checked against each other.
  struct Row {
    const char *Name;
    kcres_t Cfg, Avl, Ded;
    bool NoDed;
    kcres_t Req;
    KResourceAvailabilityPolicyEnum NodeProc, NodeAll, ParMem, ParAll;
    bool Later;
    int MinTC;
  };
  // For example, the first row has min(16-3, 12) = 12 processors, so 12/2 = 6 tasks, and
  // min(8192-1024, 6000) = 6000 memory, so 6000/512 = 11 tasks; processors decide. A new rule in
  // either path needs a row here that makes it matter.
  const Row Rows[] = {
      {"combined now", Res(16, 8192), Res(12, 6000), Res(3, 1024), false, Res(2, 512),
       krapNONE, krapNONE, krapNONE, krapCombined, false, 1},
      {"memory bounds", Res(16, 2048), Res(16, 2048), Res(0, 0), false, Res(1, 512), krapNONE,
       krapNONE, krapNONE, krapCombined, false, 1},
      {"utilised processors, dedicated memory", Res(16, 8192), Res(4, 8192), Res(10, 4096),
       false, Res(1, 1024), krapUtilized, krapNONE, krapDedicated, krapCombined, false, 1},
      {"node slot 0 policy", Res(16, 8192), Res(2, 8192), Res(0, 0), false, Res(1, 0),
       krapNONE, krapDedicated, krapNONE, krapUtilized, false, 1},
      {"later counts configured only", Res(16, 8192), Res(1, 100), Res(15, 8000), false,
       Res(3, 1000), krapNONE, krapNONE, krapNONE, krapCombined, true, 1},
      {"available above configured, nothing dedicated", Res(8, 4096), Res(12, 9000),
       Res(0, 0), true, Res(1, 256), krapNONE, krapNONE, krapNONE, krapCombined, false, 1},
      {"available above configured, utilised", Res(8, 4096), Res(12, 9000), Res(0, 0), true,
       Res(1, 256), krapUtilized, krapNONE, krapUtilized, krapNONE, false, 1},
      {"over-dedicated", Res(8, 4096), Res(8, 4096), Res(10, 0), false, Res(1, 0), krapNONE,
       krapNONE, krapNONE, krapCombined, false, 0},
      {"too few processors configured", Res(2, 4096), Res(2, 4096), Res(0, 0), false,
       Res(4, 0), krapNONE, krapNONE, krapNONE, krapCombined, false, 1},
      {"too little memory configured", Res(8, 512), Res(8, 512), Res(0, 0), false,
       Res(1, 1024), krapNONE, krapNONE, krapNONE, krapCombined, false, 1},
      {"minimum above the processors", Res(8, 8192), Res(8, 8192), Res(0, 0), false,
       Res(2, 0), krapNONE, krapNONE, krapNONE, krapCombined, false, 5},
      {"minimum above the memory", Res(8, 2048), Res(8, 2048), Res(0, 0), false,
       Res(1, 1024), krapNONE, krapNONE, krapNONE, krapCombined, false, 3},
      {"memory only", Res(8, 8192), Res(8, 3000), Res(0, 2048), false, Res(0, 1000), krapNONE,
       krapNONE, krapNONE, krapCombined, false, 1},
      {"nothing asked", Res(8, 8192), Res(8, 8192), Res(0, 0), false, Res(0, 0), krapNONE,
       krapNONE, krapNONE, krapCombined, false, 1},
      {"nothing asked, minimum above the limit", Res(8, 8192), Res(8, 8192), Res(0, 0), false,
       Res(0, 0), krapNONE, krapNONE, krapNONE, krapCombined, false, 1000000},
      {"minimum of 0 on an empty node", Res(8, 8192), Res(0, 0), Res(8, 8192), false,
       Res(1, 1), krapNONE, krapNONE, krapNONE, krapCombined, false, 0},
      {"whole processors (general steps)", Res(8, 8192), Res(8, 8192), Res(0, 0), false,
       Res(-1, 1024), krapNONE, krapNONE, krapNONE, krapCombined, false, 1},
      {"swap asked (general steps)", Res(8, 8192, 100), Res(8, 8192, 50), Res(0, 0), false,
       Res(1, 0, 20), krapNONE, krapNONE, krapNONE, krapCombined, false, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // All four slots are written for each row, krapNONE included, so no policy carries over from
    // the row before.
    N.NAvailPolicy[krProc] = R.NodeProc;
    N.NAvailPolicy[0] = R.NodeAll;
    KPar[0].NAvailPolicy[krMem] = R.ParMem;
    KPar[0].NAvailPolicy[0] = R.ParAll;
    const long Time = R.Later ? KSched.Time + 600 : KSched.Time;
    // Runs the same count with the short path switched on or off. The switch is global, so it is
    // put back to on before returning. Count and reason are joined into one string so that a
    // single comparison covers both and a failure prints both.
    auto Count = [&](bool Short) {
      KNodeTCUseProcMem(Short);
      int Reason = -7;
      const int TC = KNodeGetTC(&N, &R.Avl, &R.Cfg, R.NoDed ? nullptr : &R.Ded, &R.Req, Time,
                                R.MinTC, &Reason);
      KNodeTCUseProcMem(true);
      return std::to_string(TC) + " reason " + std::to_string(Reason);
    };
    EXPECT_EQ(Count(false), Count(true));
  }
  N.NAvailPolicy[krProc] = N.NAvailPolicy[0] = krapNONE;
}
