// Load records of migration planning and the orderings of the policies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KNL.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KVMMigrateTestUtil.h"

namespace {

// Two hypervisors with 16 processors and 16384 memory each: node01 reports 4096 used memory and
// load 2.5, node02 reports 2048 and 1.0. The expected numbers in the tests below start from these
// values.
class KVMMigrateLoadTest : public KVMMigrateTestBase {
 public:
  knode_t *A = nullptr, *B = nullptr;

 protected:
  void SetUp() override
  {
    KVMMigrateTestBase::SetUp();
    A = Hyp("node01", 16, 16384, 4096, 2.5);
    B = Hyp("node02", 16, 16384, 2048, 1.0);
  }
};

// A record holds two kinds of numbers. Procs and Mem add up what machines and jobs are allocated,
// while MemLoad and ProcsLoad start from the node's own report and change only for a migration in
// flight.
TEST_F(KVMMigrateLoadTest, NodeRecordsCountMachinesJobsAndMigrationsInFlight)
{
  struct Row {
    const char *Name;
    void (*Fix)(KVMMigrateLoadTest *T);
    int AProcs, AMem, BProcs, BMem;
    int AMemLoad, BMemLoad; // reported use, moved by migrations in flight
  };
  const Row Rows[] = {
      {"nothing on the nodes", [](KVMMigrateLoadTest *) {}, 0, 0, 0, 0, 4096, 2048},
      {"two machines on node01",
       [](KVMMigrateLoadTest *T) {
         // The configured sizes are summed: 2 + 4 = 6 processors and 2048 + 1024 = 3072 memory.
         // The used 1024 and 512 are not added to the load, which stays at the 4096 node01
         // reports.
         T->Guest("vm1", T->A, 2, 2048, 1024, 0.5);
         T->Guest("vm2", T->A, 4, 1024, 512, 0.5);
       },
       6, 3072, 0, 0, 4096, 2048},
      {"a job spanning node01 in two requirements",
       [](KVMMigrateLoadTest *T) {
         // Requirements are per task, so node01 gets 3 * 1 + 2 * 2 = 7 processors and 3 * 100 + 2
         // * 10 = 320 memory. The job is entered in the JMap of node01 alone, and node02 is
         // expected to stay at 0 despite its one task.
         kjob_t *J = T->Job("job1");
         kreq_t *R2 = nullptr;
         ASSERT_EQ(SUCCESS, KReqCreate(J, &R2));
         J->Req[0]->DRes.Procs = 1;
         J->Req[0]->DRes.Mem = 100;
         J->Req[1]->DRes.Procs = 2;
         J->Req[1]->DRes.Mem = 10;
         KNLAdd(&J->Req[0]->NodeList, T->A, 3);
         KNLAdd(&J->Req[1]->NodeList, T->B, 1);
         KNLAdd(&J->Req[1]->NodeList, T->A, 2);
         // The job's tasks on this node over both requirements, 3 + 2.
         T->A->JMap["job1"] = 5;
       },
       3 * 1 + 2 * 2, 3 * 100 + 2 * 10, 0, 0, 4096, 2048},
      {"a job without resources",
       [](KVMMigrateLoadTest *T) {
         // Three tasks of one processor would give 3, but a job with this flag adds nothing to the
         // record.
         kjob_t *J = T->Job("job2");
         bmset(&J->Flags, kjfNoResources);
         J->Req[0]->DRes.Procs = 1;
         KNLAdd(&J->Req[0]->NodeList, T->A, 3);
         T->A->JMap["job2"] = 3;
       },
       0, 0, 0, 0, 4096, 2048},
      {"a machine on its way from node01 to node02",
       [](KVMMigrateLoadTest *T) {
         // The machine is counted as if it had arrived: its 2 processors and 2048 memory are
         // allocated on node02, and its 1024 used memory leaves node01 (4096 to 3072) and joins
         // node02 (2048 to 3072).
         kvm_t *V = T->Guest("vm3", T->A, 2, 2048, 1024, 0.5);
         T->Moving(V, "node02");
       },
       0, 0, 2, 2048, 4096 - 1024, 2048 + 1024},
      {"a migrate job naming the machine's own node",
       [](KVMMigrateLoadTest *T) {
         // Source and destination are the same node, so nothing is shifted and the machine is
         // counted once, where it is.
         kvm_t *V = T->Guest("vm4", T->A, 2, 2048, 1024, 0.5);
         T->Moving(V, "node01");
       },
       2, 2048, 0, 0, 4096, 2048},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Machines, jobs and JMap entries of one case would add to the next one's sums, so each case
    // gets a new fixture.
    TearDown();
    SetUp();
    R.Fix(this);
    KVMUsageTable NodeLoads, VMLoads;
    ASSERT_EQ(SUCCESS, CalculateNodeAndVMLoads(&NodeLoads, &VMLoads));
    kvm_migrate_usage_t *RA = Rec(NodeLoads, "node01"), *RB = Rec(NodeLoads, "node02");
    ASSERT_NE(nullptr, RA);
    ASSERT_NE(nullptr, RB);
    EXPECT_EQ(R.AProcs, RA->Procs);
    EXPECT_EQ(R.AMem, RA->Mem);
    EXPECT_EQ(R.BProcs, RB->Procs);
    EXPECT_EQ(R.BMem, RB->Mem);
    // The load fields come from what the nodes report.
    EXPECT_EQ(R.AMemLoad, RA->MemLoad);
    EXPECT_EQ(R.BMemLoad, RB->MemLoad);
    // The expected load is picked by the memory result: 4096 means that nothing left node01 and
    // its 2.5 stands, otherwise the departing machine took its 0.5 along and 2.0 remains.
    EXPECT_DOUBLE_EQ(RA->MemLoad == 4096 ? 2.5 : 2.0, RA->ProcsLoad);
    EXPECT_EQ("node01", RA->Name);
    FreeVMMigrationUsage(&NodeLoads);
    FreeVMMigrationUsage(&VMLoads);
  }
}

// Until the workflow's machine exists, its member job counts on the node by itself. Once the
// machine is reported, the job must no longer be added, or the same use would be counted twice.
TEST_F(KVMMigrateLoadTest, WorkflowJobsCountUntilTheirMachineIsReported)
{
  // A workflow: its tracking job names the machine by "VMID"; a member job runs on node01.
  kvc_t Flow{};
  KUStrCpy(Flow.Name, "wf1", sizeof(Flow.Name));
  bmset(&Flow.Flags, kvcfWorkflow);
  kjob_t *Track = Job("wf1.track");
  // The system data has to exist before the job type can be written into it.
  KJobCreateSystemData(Track);
  Track->System->JobType = ksjtVMTracking;
  kjob_t *Work = Job("wf1.work");
  Work->Req[0]->DRes.Procs = 2;
  Work->Req[0]->DRes.Mem = 512;
  KNLAdd(&Work->Req[0]->NodeList, A, 1);
  A->JMap["wf1.work"] = 1;
  // The links go both ways: the workflow lists its jobs, and the member job names the workflow as
  // a parent. That gives a path from the job on the node to the tracking job that holds the VMID.
  KULLAdd(&Flow.Jobs, Track->Name, Track, nullptr, nullptr);
  KULLAdd(&Flow.Jobs, Work->Name, Work, nullptr, nullptr);
  KULLAdd(&Work->ParentVCs, Flow.Name, &Flow, nullptr, nullptr);
  struct Row {
    const char *Name;
    const char *VMID; // null: no variable
    bool MakeVM;
    int Procs, Mem; // node01's allocation
  };
  // In the last case node01 shows the machine's 4 and 1024 alone; with the job added it would be 6
  // and 1536. The first three cases show the job's own 2 and 512.
  const Row Rows[] = {
      {"no VMID yet", nullptr, false, 2, 512},
      {"an empty VMID", "", false, 2, 512},
      {"a VMID no machine has yet", "vm9", false, 2, 512},
      {"the machine is reported: it already counts what the workflow uses", "vm9", true, 4, 1024},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Track lives through all cases, so the VMID of the previous one has to go before a new one is
    // set.
    KUHTFree(&Track->Variables, TRUE, KUFree);
    if (R.VMID != nullptr) {
      char *Id = nullptr;
      KUStrDup(&Id, R.VMID);
      // When the copy comes back null, one zeroed byte serves as the empty string. The variable
      // then exists with an empty value, which keeps this case different from the one without a
      // variable.
      if (Id == nullptr)
        Id = static_cast<char *>(calloc(1, 1));
      KUHTAdd(&Track->Variables, "VMID", Id, nullptr, KUFree);
    }
    // The machine is not removed again, so the case that makes it has to be the last.
    if (R.MakeVM) {
      kvm_t *V = VM("vm9");
      KVMSetParent(V, A);
      V->CRes.Procs = 4;
      V->CRes.Mem = 1024;
    }
    KVMUsageTable NodeLoads, VMLoads;
    ASSERT_EQ(SUCCESS, CalculateNodeAndVMLoads(&NodeLoads, &VMLoads));
    kvm_migrate_usage_t *RA = Rec(NodeLoads, "node01");
    ASSERT_NE(nullptr, RA);
    EXPECT_EQ(R.Procs, RA->Procs);
    EXPECT_EQ(R.Mem, RA->Mem);
    FreeVMMigrationUsage(&NodeLoads);
    FreeVMMigrationUsage(&VMLoads);
  }
  KUHTFree(&Track->Variables, TRUE, KUFree);
  // Flow is a local variable, so the job's link to it is cut before the function ends. Both lists
  // are freed without a payload destructor, as neither owns what it points to.
  KULLFree(&Work->ParentVCs, nullptr);
  KULLFree(&Flow.Jobs, nullptr);
}

TEST_F(KVMMigrateLoadTest, OnlyNodesThatAllowMigrationGetRecords)
{
  knode_t *Flagged = Hyp("node03", 8, 8192, 1024, 1.0);
  bmset(&Flagged->Flags, knfNoVMMigrations);
  knode_t *Plain = Hyp("node04", 8, 8192, 1024, 1.0);
  bmunset(&Plain->IFlags, knifVMEnabled);
  // No used memory and zero load: this node gets a record only while migration to zero-load nodes
  // is switched on.
  knode_t *Quiet = Hyp("node05", 8, 8192, 0, 0.0);
  struct Row {
    kbool_t ZeroLoad;
    bool Quiet;
  } Rows[] = {{FALSE, false}, {TRUE, true}};
  for (const Row &R : Rows) {
    // The order of the cases matters: the last one leaves the setting on, and the direct check of
    // the quiet node after the loop relies on that.
    KSched.MigrateToZeroLoadNodes = R.ZeroLoad;
    KVMUsageTable NodeLoads, VMLoads;
    ASSERT_EQ(SUCCESS, CalculateNodeAndVMLoads(&NodeLoads, &VMLoads));
    EXPECT_NE(nullptr, Rec(NodeLoads, "node01"));
    EXPECT_EQ(nullptr, Rec(NodeLoads, "node03"));
    EXPECT_EQ(nullptr, Rec(NodeLoads, "node04"));
    EXPECT_EQ(R.Quiet, Rec(NodeLoads, "node05") != nullptr);
    FreeVMMigrationUsage(&NodeLoads);
    FreeVMMigrationUsage(&VMLoads);
  }
  EXPECT_EQ(FALSE, NodeAllowsVMMigration(nullptr));
  EXPECT_EQ(TRUE, NodeAllowsVMMigration(Quiet)) << "the setting is still on";
  KVMUsageTable T;
  // Both tables are required; leaving out either one is a failure.
  EXPECT_EQ(FAILURE, CalculateNodeAndVMLoads(&T, nullptr));
  EXPECT_EQ(FAILURE, CalculateNodeAndVMLoads(nullptr, &T));
}

TEST_F(KVMMigrateLoadTest, MachineRecordsAreNotFloored)
{
  kvm_t *V = Guest("vm1", A, 2, 2048, 0, 0.75);
  // Used memory is configured minus available, here 2048 - 3000 = -952, and the machine's record
  // keeps the negative value. Swap takes the ordinary way: 512 - 256 = 256.
  V->ARes.Mem = 3000; // reports more free than configured
  V->CRes.Swap = 512;
  V->ARes.Swap = 256;
  KVMUsageTable NodeLoads, VMLoads;
  ASSERT_EQ(SUCCESS, CalculateNodeAndVMLoads(&NodeLoads, &VMLoads));
  kvm_migrate_usage_t *R = Rec(VMLoads, "vm1");
  ASSERT_NE(nullptr, R);
  EXPECT_EQ("vm1", R->Name);
  EXPECT_EQ(2, R->Procs);
  EXPECT_EQ(2048, R->Mem);
  EXPECT_EQ(512, R->Swap);
  EXPECT_EQ(-952, R->MemLoad);
  EXPECT_EQ(256, R->SwapLoad);
  EXPECT_DOUBLE_EQ(0.75, R->ProcsLoad);
  EXPECT_NE(nullptr, R->GMetric);
  EXPECT_NE(nullptr, V->GMetric) << "made on the machine when missing";
  FreeVMMigrationUsage(&NodeLoads);
  FreeVMMigrationUsage(&VMLoads);
}

TEST_F(KVMMigrateLoadTest, AddAndSubtractFloorAtZero)
{
  // The values are Procs, Mem, Swap, Disk and then ProcsLoad, MemLoad, SwapLoad, DiskLoad. Big
  // exceeds Small in each of them, so the subtraction hits the floor everywhere, for example 1 - 4
  // gives 0 processors.
  kvm_migrate_usage_t Small{"small", 1, 100, 10, 5, 0.5, 50, 5, 2, nullptr};
  kvm_migrate_usage_t Big{"big", 4, 400, 40, 20, 2.0, 200, 20, 8, nullptr};
  kvm_migrate_usage_t D = Small;
  ASSERT_EQ(SUCCESS, SubtractVMMigrationUsage(&D, &Big));
  EXPECT_EQ(0, D.Procs);
  EXPECT_EQ(0, D.Mem);
  EXPECT_EQ(0, D.Swap);
  EXPECT_EQ(0, D.Disk);
  EXPECT_DOUBLE_EQ(0.0, D.ProcsLoad);
  EXPECT_EQ(0, D.MemLoad);
  EXPECT_EQ(0, D.SwapLoad);
  EXPECT_EQ(0, D.DiskLoad);
  ASSERT_EQ(SUCCESS, AddVMMigrationUsage(&D, &Big));
  EXPECT_EQ(4, D.Procs) << "after the floor, adding back is no inverse";
  EXPECT_EQ(400, D.Mem);
  EXPECT_DOUBLE_EQ(2.0, D.ProcsLoad);
  // Nothing is floored on the way up: 4 + 1 processors, 200 + 50 memory load, 20 + 5 swap load and
  // 8 + 2 disk load.
  ASSERT_EQ(SUCCESS, AddVMMigrationUsage(&D, &Small));
  EXPECT_EQ(5, D.Procs);
  EXPECT_EQ(250, D.MemLoad);
  EXPECT_EQ(25, D.SwapLoad);
  EXPECT_EQ(10, D.DiskLoad);
  EXPECT_EQ(FAILURE, AddVMMigrationUsage(nullptr, &Small));
  EXPECT_EQ(FAILURE, SubtractVMMigrationUsage(&D, nullptr));
  kvm_migrate_usage_t *Null = nullptr;
  EXPECT_EQ(SUCCESS, FreeVMMigrationUsage(&Null));
}

// -- orderings

class KVMMigrateOrderTest : public KVMMigrateTestBase {
 public:
  knode_t *A = nullptr, *B = nullptr;
  // These records are filled by hand instead of being calculated, so a case can set any mix of
  // load and allocation. IA and IB point at them, and a change made here is what the orderings
  // see.
  kvm_migrate_usage_t UA{}, UB{};
  knode_migrate_t IA{}, IB{};

 protected:
  void SetUp() override
  {
    KVMMigrateTestBase::SetUp();
    A = Hyp("node01", 10, 10000, 0, 0.0);
    B = Hyp("node02", 10, 10000, 0, 0.0);
    IA = {A, &UA};
    IB = {B, &UB};
  }
  static void Threshold(knode_t *N, KResLimitTypeEnum R, double T)
  {
    // The list is sized only when it is too short. Filling it on each call would wipe a threshold
    // set just before for another resource of the same node.
    if (N->ResOvercommitThreshold.size() < static_cast<size_t>(krlLAST))
      N->ResOvercommitThreshold.assign(krlLAST, 0.0);
    N->ResOvercommitThreshold[R] = T;
  }
};

TEST_F(KVMMigrateOrderTest, NodeOrders)
{
  struct Row {
    const char *Name;
    void (*Fix)(KVMMigrateOrderTest *T);
    // The signs follow the qsort convention: -1 puts node01 before node02, 1 puts it after, 0
    // leaves them equal.
    int LowToHigh, HighToLow, Overcommit; // sign of the comparison of node01 with node02
  };
  const Row Rows[] = {
      {"identical", [](KVMMigrateOrderTest *) {}, 0, 0, 0},
      {"more memory load on node01",
       [](KVMMigrateOrderTest *T) { T->UA.MemLoad = 5000; }, 1, -1, -1},
      {"memory equal, processor load decides",
       [](KVMMigrateOrderTest *T) {
         T->UA.MemLoad = T->UB.MemLoad = 5000;
         T->UB.ProcsLoad = 3;
       },
       -1, 1, 1},
      {"loads equal, allocated memory decides",
       [](KVMMigrateOrderTest *T) { T->UB.Mem = 4000; }, -1, 1, 1},
      {"only allocated processors differ",
       [](KVMMigrateOrderTest *T) { T->UA.Procs = 4; }, 1, -1, -1},
      {"node02 breaches memory, node01 only processors though far more loaded",
       [](KVMMigrateOrderTest *T) {
         // Half of 10000 memory and of 10 processors gives limits of 5000 and 5. Node02 breaks the
         // memory limit with 6000, node01 only the processor limit with 9.5, and the memory breach
         // comes first.
         Threshold(T->A, krlMem, 0.5);
         Threshold(T->A, krlProc, 0.5);
         Threshold(T->B, krlMem, 0.5);
         Threshold(T->B, krlProc, 0.5);
         T->UA.ProcsLoad = 9.5;
         T->UA.MemLoad = 4000;
         T->UB.MemLoad = 6000;
       },
       -1, 1, 1},
      {"both breach memory equally, processors decide",
       [](KVMMigrateOrderTest *T) {
         // Both nodes exceed 5000 memory by the same amount and both exceed 5 processors, so the
         // higher processor load, 8 against 6, puts node02 first.
         Threshold(T->A, krlMem, 0.5);
         Threshold(T->B, krlMem, 0.5);
         Threshold(T->A, krlProc, 0.5);
         Threshold(T->B, krlProc, 0.5);
         T->UA.MemLoad = T->UB.MemLoad = 6000;
         T->UA.ProcsLoad = 6;
         T->UB.ProcsLoad = 8;
       },
       -1, 1, 1},
      {"node01 allocated beyond its memory, node02 more loaded",
       [](KVMMigrateOrderTest *T) {
         // Without thresholds, an allocation above the configured size still counts as overcommit:
         // 12000 of 10000. The overcommit order therefore puts node01 first, while the plain load
         // order prefers node02 with its 9000.
         T->UA.Mem = 12000;
         T->UB.MemLoad = 9000;
       },
       -1, 1, -1},
      {"node02 allocated beyond its processors",
       [](KVMMigrateOrderTest *T) {
         // The same rule for processors, 11 allocated of 10, with the load now on the other node.
         T->UB.Procs = 11;
         T->UA.MemLoad = 9000;
       },
       1, -1, 1},
  };
  auto Sign = [](int X) { return (X > 0) - (X < 0); };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The records are reset in place because IA and IB keep pointing at them.
    UA = kvm_migrate_usage_t{};
    UB = kvm_migrate_usage_t{};
    A->ResOvercommitThreshold.clear();
    B->ResOvercommitThreshold.clear();
    R.Fix(this);
    // The orderings take pointers to list entries that are pointers themselves, the shape a sort
    // over an array of pointers passes.
    knode_migrate_t *PA = &IA, *PB = &IB;
    EXPECT_EQ(R.LowToHigh, Sign(OrderNodesLowToHighLoad(&PA, &PB)));
    EXPECT_EQ(R.HighToLow, Sign(OrderNodesHighToLowLoad(&PA, &PB)));
    EXPECT_EQ(R.Overcommit, Sign(OrderNodesOvercommit(&PA, &PB)));
    EXPECT_EQ(-R.Overcommit, Sign(OrderNodesOvercommit(&PB, &PA))) << "antisymmetric";
  }
}

TEST_F(KVMMigrateOrderTest, MachineOrders)
{
  struct Row {
    const char *Name;
    int Used1, Mem1, Procs1;
    double Load1;
    int Used2, Mem2, Procs2;
    double Load2;
    int BigToSmall; // sign of vm1 against vm2
  };
  const Row Rows[] = {
      {"more used memory first", 3000, 4096, 1, 0.1, 1000, 8192, 8, 3.0, -1},
      {"equal used memory, CPU load decides", 1000, 4096, 1, 0.1, 1000, 4096, 1, 0.9, 1},
      {"then configured memory", 1000, 8192, 1, 0.5, 1000, 4096, 4, 0.5, -1},
      {"then configured processors", 1000, 4096, 2, 0.5, 1000, 4096, 4, 0.5, 1},
      {"identical", 1000, 4096, 2, 0.5, 1000, 4096, 2, 0.5, 0},
  };
  auto Sign = [](int X) { return (X > 0) - (X < 0); };
  kvm_t *V1 = Guest("vm1", A, 1, 1, 0, 0), *V2 = Guest("vm2", A, 1, 1, 0, 0);
  // The usage records are null, so these orderings have to work from the machines' own fields.
  kvm_migrate_t I1{V1, nullptr}, I2{V2, nullptr};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    V1->CRes.Mem = R.Mem1;
    // The table gives used memory, and the machine stores what is free: 3000 used of 4096 becomes
    // 1096 available.
    V1->ARes.Mem = R.Mem1 - R.Used1;
    V1->CRes.Procs = R.Procs1;
    V1->CPULoad = R.Load1;
    V2->CRes.Mem = R.Mem2;
    V2->ARes.Mem = R.Mem2 - R.Used2;
    V2->CRes.Procs = R.Procs2;
    V2->CPULoad = R.Load2;
    kvm_migrate_t *P1 = &I1, *P2 = &I2;
    EXPECT_EQ(R.BigToSmall, Sign(OrderVMsBigToSmall(&P1, &P2)));
    EXPECT_EQ(-R.BigToSmall, Sign(OrderVMsSmallToBig(&P1, &P2)));
  }
}

TEST_F(KVMMigrateOrderTest, RegisteredPolicies)
{
  kvm_migrate_policy_if_t **Table = nullptr;
  ASSERT_EQ(SUCCESS, __GetVMMigrationPoliciesTable(&Table));
  struct Row {
    KVMMigrationPolicyEnum Type;
    bool Registered;
    int (*OrderNodes)(knode_migrate_t *const *, knode_migrate_t *const *);
    int (*OrderDestinations)(knode_migrate_t *const *, knode_migrate_t *const *);
  };
  const Row Rows[] = {
      {kvmmpNONE, false, nullptr, nullptr},
      {kvmmpConsolidation, true, OrderNodesLowToHighLoad, OrderNodesHighToLowLoad},
      {kvmmpConsolidationOvercommit, true, OrderNodesOvercommit, OrderNodesHighToLowLoad},
      {kvmmpOvercommit, true, OrderNodesOvercommit, OrderNodesLowToHighLoad},
      {kvmmpPerformance, false, nullptr, nullptr},
      {kvmmpFeatureCheck, true, nullptr, OrderNodesLowToHighLoad},
      {kvmmpReqAttrCheck, true, nullptr, OrderNodesLowToHighLoad},
      {kvmmpResvConflict, false, nullptr, nullptr},
      {kvmmpLAST, false, nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KVMMigrationPolicy[R.Type] != nullptr ? KVMMigrationPolicy[R.Type] : "LAST");
    ASSERT_EQ(R.Registered, Table[R.Type] != nullptr);
    if (!R.Registered)
      continue;
    // A null source order in the table means that it is not compared, not that the policy must
    // lack one.
    if (R.OrderNodes != nullptr) {
      EXPECT_EQ(R.OrderNodes, Table[R.Type]->OrderNodes);
    }
    EXPECT_EQ(R.OrderDestinations, Table[R.Type]->OrderDestinations);
  }
  // The overcommit policies stop at a source that is not overcommitted.
  UA.Mem = 5000;
  EXPECT_EQ(TRUE, Table[kvmmpOvercommit]->MigrationsDone(nullptr, nullptr, &IA));
  // One unit above node01's configured 10000 is enough to keep the overcommit policy going.
  // Consolidation, asked about the same source, does not stop either.
  UA.Mem = 10001;
  EXPECT_EQ(FALSE, Table[kvmmpOvercommit]->MigrationsDone(nullptr, nullptr, &IA));
  EXPECT_EQ(FALSE, Table[kvmmpConsolidation]->MigrationsDone(nullptr, nullptr, &IA));
}

} // namespace
