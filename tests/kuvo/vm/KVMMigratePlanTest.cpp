// Planning migrations on a small cluster and performing the decisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVMMigrateTestUtil.h"

namespace {

using KVMMigratePlanList = std::vector<std::string>;

// Plan runs the planner and returns its decisions as "machine>node" strings in list order, so a
// test compares a whole plan at once. The decisions themselves stay in Intended for tests that
// look at them or perform them.
class KVMMigratePlanTest : public KVMMigrateTestBase {
 public:
  knode_t *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;
  kvm_t *VA = nullptr, *VB = nullptr, *VC = nullptr;
  kln_t *Intended = nullptr;

 protected:
  // node01 is above its memory threshold with three machines; node02 and node03 are light.
  void SetUp() override
  {
    KVMMigrateTestBase::SetUp();
    N1 = Hyp("node01", 16, 16000, 12800, 4.0);
    N2 = Hyp("node02", 16, 16000, 3000, 1.0);
    N3 = Hyp("node03", 16, 16000, 1000, 1.0);
    for (knode_t *N : {N1, N2, N3}) {
      N->ResOvercommitThreshold.assign(krlLAST, 0.0);
      // Half of 16000 puts the limit at 8000 used memory: node01 is above it with 12800, node02
      // and node03 are below with 3000 and 1000.
      N->ResOvercommitThreshold[krlMem] = 0.5;
    }
    VA = Guest("vmA", N1, 2, 4096, 4000, 1.0);
    VB = Guest("vmB", N1, 1, 2048, 2000, 0.5);
    VC = Guest("vmC", N1, 1, 1024, 500, 0.2);
  }
  void TearDown() override
  {
    // Decisions point at nodes and machines, so they are released before the base class takes
    // those down.
    FreeVMMigrationDecisions(&Intended);
    KVMMigrateTestBase::TearDown();
  }
  KVMMigratePlanList Plan(KVMMigrationPolicyEnum Type, kbool_t Manual = FALSE)
  {
    // Any earlier plan is dropped first, so the returned list belongs to this call alone.
    FreeVMMigrationDecisions(&Intended);
    EXPECT_EQ(SUCCESS, PlanVMMigrations(Type, Manual, &Intended));
    return Decisions(Intended);
  }
};

// In numbers, node01 falls from 12800 to 8800 without vmA, still above 8000, and to 6800 without
// vmB, where it stops. Node03 holds 1000 + 4000 = 5000 after the first move, so node02 with 3000
// is next.
TEST_F(KVMMigratePlanTest, OvercommitRelievesTheSourceBiggestFirst)
{
  // vmA goes to the lightest node; node02 is then the lighter one for vmB; after that
  // node01 is below its threshold and vmC stays.
  EXPECT_EQ((KVMMigratePlanList{"vmA>node03", "vmB>node02"}), Plan(kvmmpOvercommit));
  kln_t *Iter = nullptr;
  void *P = nullptr;
  ASSERT_EQ(SUCCESS, KULLIteratePayload(Intended, &Iter, &P));
  auto *D = static_cast<kvm_migrate_decision_t *>(P);
  EXPECT_EQ(N1, D->SrcNode);
  EXPECT_EQ(kvmmpOvercommit, D->Type);
}

TEST_F(KVMMigratePlanTest, ThrottleRows)
{
  // These two machines live away from the overcommitted node and use little memory. Their
  // migrations fill the throttle without changing which moves are planned from node01.
  kvm_t *Elsewhere1 = Guest("vmX", N2, 1, 512, 100, 0.1);
  kvm_t *Elsewhere2 = Guest("vmY", N3, 1, 512, 100, 0.1);
  struct Row {
    const char *Name;
    int Throttle;
    int Migrating; // machines with a migrate job already
    kbool_t Manual;
    // The room left is the throttle minus the machines already moving: 3 - 2 = 1 and 2 - 2 = 0. A
    // value of -1 means no limit, which is not the same as 0, where nothing may be planned.
    int Max;
    KVMMigratePlanList Want;
  };
  const Row Rows[] = {
      {"unlimited", -1, 0, FALSE, -1, {"vmA>node03", "vmB>node02"}},
      {"zero means unlimited", 0, 0, FALSE, -1, {"vmA>node03", "vmB>node02"}},
      {"one at a time", 1, 0, FALSE, 1, {"vmA>node03"}},
      {"three with two underway", 3, 2, FALSE, 1, {"vmA>node03"}},
      {"two with two underway", 2, 2, FALSE, 0, {}},
      {"manual requests are not throttled", 2, 2, TRUE, -1, {"vmA>node03", "vmB>node02"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.VMMigrateThrottle = R.Throttle;
    // The action tables still name the migrate jobs of the previous case, which would count as
    // underway again.
    for (kvm_t *V : {Elsewhere1, Elsewhere2})
      KUFreeActionTable(&V->Action, FALSE);
    if (R.Migrating > 0)
      Moving(Elsewhere1, "node03");
    if (R.Migrating > 1)
      Moving(Elsewhere2, "node02");
    EXPECT_EQ(R.Max, CalculateMaxVMMigrations(R.Manual));
    EXPECT_EQ(R.Want, Plan(kvmmpOvercommit, R.Manual));
    // Only the migrate jobs made for this case go; tracking jobs have another type and must stay,
    // or the machines could not be planned. Taking references lets KJobDestroy work on the list's
    // own entries, and those left null are then erased.
    for (kjob_t *&J : OwnJobs)
      if (J != nullptr && J->System != nullptr && J->System->JobType == ksjtGeneric)
        KJobDestroy(&J);
    std::erase(OwnJobs, nullptr);
  }
}

TEST_F(KVMMigratePlanTest, MachinesThatMayNotMoveStay)
{
  struct Row {
    const char *Name;
    void (*Fix)(KVMMigratePlanTest *T);
    KVMMigratePlanList Want;
  };
  // With vmA out, vmB and vmC free only 2500 and node01 stays above 8000, so both move. After vmB,
  // node02 and node03 both hold 3000, and the lower processor load, 1.0 against 1.5, sends vmC to
  // node02.
  const Row Rows[] = {
      {"vmA may not migrate", [](KVMMigratePlanTest *T) { bmunset(&T->VA->Flags, kvmfCanMigrate); },
       {"vmB>node03", "vmC>node02"}},
      {"vmA's tracking job is idle",
       [](KVMMigratePlanTest *T) { T->VA->TrackingJ->State = kjsIdle; },
       {"vmB>node03", "vmC>node02"}},
      {"vmA has no active OS", [](KVMMigratePlanTest *T) { T->VA->ActiveOS = 0; },
       {"vmB>node03", "vmC>node02"}},
      {"vmA is already on its way to node02",
       [](KVMMigratePlanTest *T) { T->Moving(T->VA, "node02"); },
       {"vmB>node03"}}, // never planned again; node01 counts without it
      {"node03 takes no migrations",
       [](KVMMigratePlanTest *T) { bmset(&T->N3->Flags, knfNoVMMigrations); },
       {"vmA>node02"}}, // node02 would then be too full for the others
      {"node01 takes no migrations",
       [](KVMMigratePlanTest *T) { bmset(&T->N1->Flags, knfNoVMMigrations); }, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    R.Fix(this);
    EXPECT_EQ(R.Want, Plan(kvmmpOvercommit));
  }
}

TEST_F(KVMMigratePlanTest, ConsolidationEmptiesTheLightestNodes)
{
  // Without overcommit pressure: node03 (lightest, one machine) is emptied into a node that
  // keeps machines; node02 is empty and never filled.
  N1->ARes.Mem = 16000 - 7000;
  // This removes the memory limits made in SetUp, so the plans follow from the load order and from
  // whether a source can be emptied.
  for (knode_t *N : {N1, N2, N3})
    N->ResOvercommitThreshold.clear();
  Guest("vmD", N3, 1, 1024, 500, 0.1);
  EXPECT_EQ((KVMMigratePlanList{"vmD>node01"}), Plan(kvmmpConsolidation));
  // A source that cannot be emptied keeps its machines: vmE may not migrate, so vmD's move
  // is withdrawn; node01 is then no destination any more and empties into node03, which
  // keeps machines.
  kvm_t *VE = Guest("vmE", N3, 1, 1024, 500, 0.1);
  // The first plan was never performed, so vmD is still on node03, now beside a machine that
  // cannot leave.
  bmunset(&VE->Flags, kvmfCanMigrate);
  EXPECT_EQ((KVMMigratePlanList{"vmA>node03", "vmB>node03", "vmC>node03"}),
            Plan(kvmmpConsolidation));
}

TEST_F(KVMMigratePlanTest, FeatureCheckMovesOnlyMachinesTheirNodeCannotServe)
{
  const int Fast = KNodeFeatureGetIndex("fast", kAdd);
  // What a machine needs is read from its tracking job's requirement, so the feature is asked for
  // there and not on the machine.
  bmset(&VA->TrackingJ->Req[0]->ReqFBM, Fast);
  bmset(&VB->TrackingJ->Req[0]->ReqFBM, Fast);
  bmset(&N2->FeatureBM, Fast);
  for (knode_t *N : {N1, N2, N3})
    N->ResOvercommitThreshold.clear();
  // node03 is lighter but lacks the feature; vmC asks for nothing and stays.
  KVMMigratePlanList Want{"vmA>node02", "vmB>node02"};
  EXPECT_EQ(Want, Plan(kvmmpFeatureCheck));
  // Once their own node offers the feature, vmA and vmB have no reason to move and the plan is
  // empty.
  bmset(&N1->FeatureBM, Fast);
  EXPECT_EQ(KVMMigratePlanList{}, Plan(kvmmpFeatureCheck));
}

TEST_F(KVMMigratePlanTest, PoliciesWithoutCallbacksFail)
{
  // A policy without an entry in the policy table fails before any decision is made, so the list
  // stays null.
  for (KVMMigrationPolicyEnum T : {kvmmpNONE, kvmmpPerformance, kvmmpResvConflict}) {
    SCOPED_TRACE(KVMMigrationPolicy[T]);
    EXPECT_EQ(FAILURE, PlanVMMigrations(T, FALSE, &Intended));
    EXPECT_EQ(nullptr, Intended);
  }
  EXPECT_EQ(FAILURE, PlanVMMigrations(kvmmpOvercommit, FALSE, nullptr));
}

TEST_F(KVMMigratePlanTest, PerformingDecisions)
{
  struct Row {
    const char *Name;
    KSchedModeEnum Mode;
    kbool_t Disabled;
    int Want;
  };
  const Row Rows[] = {
      {"monitor mode drops the decisions", ksmMonitor, FALSE, SUCCESS},
      {"test mode drops the decisions", ksmTest, FALSE, SUCCESS},
      {"disabled decisions are dropped as a failure", ksmNormal, TRUE, FAILURE},
      // The tracking jobs carry no migrate template: each submission is refused and
      // reported, the rest still tried.
      {"submissions refused", ksmNormal, FALSE, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Performing empties the list whatever the outcome, so each case needs a new plan of two
    // decisions.
    ASSERT_EQ(2u, Plan(kvmmpOvercommit).size());
    KSched.Mode = R.Mode;
    KSched.DisableVMDecisions = R.Disabled;
    // The preset -1 shows that the count is written in all cases, also when the decisions are
    // dropped.
    int Performed = -1;
    EXPECT_EQ(R.Want, PerformVMMigrations(&Intended, &Performed, ""));
    EXPECT_EQ(0, Performed);
    EXPECT_EQ(nullptr, Intended) << "the list is always emptied";
    EXPECT_EQ(FALSE, KVMIsMigrating(VA));
  }
  KSched.Mode = ksmNormal;
  KSched.DisableVMDecisions = FALSE;
  int Performed = -1;
  EXPECT_EQ(SUCCESS, PerformVMMigrations(&Intended, &Performed, "x")) << "empty list";
  EXPECT_EQ(0, Performed);
  Plan(kvmmpOvercommit);
  // The counter is required, even with decisions waiting in the list.
  EXPECT_EQ(FAILURE, PerformVMMigrations(&Intended, nullptr, "x"));
}

TEST_F(KVMMigratePlanTest, CurrentDestinations)
{
  int Max = -1;
  ASSERT_EQ(SUCCESS, QueueVMMigrate(VB, N3, kvmmpOvercommit, &Max, &Intended));
  EXPECT_EQ(-1, Max);
  Max = 2;
  // Queuing vmB again replaces its decision for node03. The allowance is still counted down from 2
  // to 1, whereas the unlimited -1 above stays as it was.
  ASSERT_EQ(SUCCESS, QueueVMMigrate(VB, N2, kvmmpOvercommit, &Max, &Intended));
  EXPECT_EQ(1, Max);
  EXPECT_EQ((KVMMigratePlanList{"vmB>node02"}), Decisions(Intended)) << "one decision per VM";
  kjob_t *J = Moving(VA, "node03");
  knode_t *Dst = nullptr;
  struct Row {
    const char *Name;
    const kvm_t *V;
    bool WithDecisions;
    int Want;
    knode_t *WantDst;
  };
  const Row Rows[] = {
      {"submitted job", VA, false, SUCCESS, N3},
      {"planned only, decisions given", VB, true, SUCCESS, N2},
      {"planned only, no decisions", VB, false, FAILURE, nullptr},
      {"staying", VC, true, FAILURE, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Dst keeps its value from case to case, so expecting null after a failure shows that the call
    // clears it.
    EXPECT_EQ(R.Want, KVMGetCurrentDestination(R.V, R.WithDecisions ? Intended : nullptr, &Dst));
    EXPECT_EQ(R.WantDst, Dst);
  }
  EXPECT_EQ(TRUE, KVMIsMigrating(VA));
  EXPECT_EQ(FALSE, KVMIsMigrating(VB));
  EXPECT_EQ(TRUE, KVMJobIsVMMigrate(J));
  EXPECT_EQ(TRUE, KVMDirJobIsVMMigrate(J));
  EXPECT_EQ(FALSE, KVMJobIsVMMigrate(VA->TrackingJ));
  kln_t *To3 = nullptr;
  // Only vmA's submitted job leads to node03, since the decision for vmB was changed to node02.
  EXPECT_EQ(SUCCESS, GetVMsMigratingToNode(N3, Intended, FALSE, &To3));
  EXPECT_EQ(1, KULLGetCount(To3));
  KULLFree(&To3, nullptr);
  EXPECT_EQ(SUCCESS, GetVMsMigratingToNode(N2, Intended, TRUE, nullptr));
  // The move to node02 exists only as a decision, so without the list no machine is found, and
  // finding none is reported as FAILURE.
  EXPECT_EQ(FAILURE, GetVMsMigratingToNode(N2, nullptr, FALSE, nullptr));
  EXPECT_EQ(FAILURE, GetVMsMigratingToNode(N1, Intended, FALSE, nullptr));
}

TEST_F(KVMMigratePlanTest, Eligibility)
{
  struct Row {
    const char *Name;
    void (*Fix)(kvm_t *V);
    // A manual request is more lenient in just two of the cases, missing configured sizes and an
    // unknown state. The flags, the active OS and the tracking job bind both kinds.
    kbool_t Auto, Manual;
  };
  const Row Rows[] = {
      {"ready", [](kvm_t *) {}, TRUE, TRUE},
      {"no migrate flag", [](kvm_t *V) { bmunset(&V->Flags, kvmfCanMigrate); }, FALSE, FALSE},
      {"initializing", [](kvm_t *V) { bmset(&V->Flags, kvmfInitializing); }, FALSE, FALSE},
      {"destroy pending", [](kvm_t *V) { bmset(&V->Flags, kvmfDestroyPending); }, FALSE, FALSE},
      {"no active OS", [](kvm_t *V) { V->ActiveOS = 0; }, FALSE, FALSE},
      {"no tracking job", [](kvm_t *V) { V->TrackingJ = nullptr; }, FALSE, FALSE},
      {"tracking job starting", [](kvm_t *V) { V->TrackingJ->State = kjsStarting; }, TRUE, TRUE},
      {"no configured procs and memory",
       [](kvm_t *V) {
         V->CRes.Procs = 0;
         V->CRes.Mem = 0;
       },
       FALSE, TRUE},
      {"state unknown", [](kvm_t *V) { V->State = knsUnknown; }, FALSE, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The cases change flags, states and pointers of vmC and its tracking job, so each one starts
    // from a new cluster.
    TearDown();
    SetUp();
    R.Fix(VC);
    EXPECT_EQ(R.Auto, VMIsEligibleForMigration(VC, FALSE));
    EXPECT_EQ(R.Manual, VMIsEligibleForMigration(VC, TRUE));
  }
  EXPECT_EQ(FALSE, VMIsEligibleForMigration(nullptr, TRUE));
}

} // namespace
