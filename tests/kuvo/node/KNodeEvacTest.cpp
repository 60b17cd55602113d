#include "KNodeEvac.h"

#include <string>

#include <gtest/gtest.h>

#include "KNodePowTestUtil.h"
#include "KRsvDir.h"
#include "KULL.h"
#include "KVMDir.h"

// The job a test reservation admits; the double below stands for the reservation library.
static const kjob_t *KNodeEvacAdmitted = nullptr;

static int KNodeEvacCheckJAccess(const krsv_t *, const kjob_t *J, const knode_t *, long,
                                 const kaclcon_t *, kbool_t, kbool_t *, kbool_t *,
                                 KNodeAffinityTypeEnum *, char *)
{
  // Access is decided by identity with the one admitted job. The null test matters because
  // KNodeEvacAdmitted is null by default, and a machine without a tracking job would otherwise
  // match it.
  return (J != nullptr && J == KNodeEvacAdmitted) ? SUCCESS : FAILURE;
}

// The migration planner of the VM library, as far as evacuation uses it: a machine needs its
// configured processors and memory, a node offers its configured ones, and a destination is
// the first up node in table order with room for the machine.
static kbool_t KNodeEvacEligible(const kvm_t *V, kbool_t)
{
  return (V != nullptr && V->N != nullptr) ? TRUE : FALSE;
}

// Fills both tables from the node table: an entry per machine with its configured size, and an
// entry per node with the sum of its machines. Machines of 4 and 4 processors give their node a
// load of 8.
static int KNodeEvacLoads(KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads)
{
  if (NodeLoads == nullptr || VMLoads == nullptr)
    return FAILURE;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    auto *NU = new kvm_migrate_usage_t{};
    NU->Name = N->Name;
    for (kln_t *L = N->VMList; L != nullptr; L = L->Next) {
      const kvm_t *V = static_cast<const kvm_t *>(L->Ptr);
      if (V == nullptr)
        continue;
      auto *VU = new kvm_migrate_usage_t{};
      VU->Name = V->VMID;
      VU->Procs = V->CRes.Procs;
      VU->Mem = V->CRes.Mem;
      NU->Procs += VU->Procs;
      NU->Mem += VU->Mem;
      // Indexing creates a null entry for a new name, and deleting null does nothing; for a name
      // already present the old record is freed before it is replaced.
      delete (*VMLoads)[V->VMID];
      (*VMLoads)[V->VMID] = VU;
    }
    delete (*NodeLoads)[N->Name];
    (*NodeLoads)[N->Name] = NU;
  }
  return SUCCESS;
}

static int KNodeEvacAdd(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToAdd)
{
  Dst->Procs += ToAdd->Procs;
  Dst->Mem += ToAdd->Mem;
  return SUCCESS;
}

// Mirrors KNodeEvacAdd: the record changes in place and its name stays, so a shared table can
// follow planned moves. Neither function checks for null or for a result below zero.
static int KNodeEvacSubtract(kvm_migrate_usage_t *Dst, const kvm_migrate_usage_t *ToSubtract)
{
  Dst->Procs -= ToSubtract->Procs;
  Dst->Mem -= ToSubtract->Mem;
  return SUCCESS;
}

static int KNodeEvacPolicy(kvm_migrate_policy_if_t **P)
{
  *P = new kvm_migrate_policy_if_t{};
  return SUCCESS;
}

static int KNodeEvacFindDestination(kvm_t *V, const kvm_migrate_policy_if_t *,
                                    KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads, kln_t *,
                                    char *, knode_t **DstN)
{
  *DstN = nullptr;
  // A machine without a load record has no known size, so the search ends before a node is
  // considered.
  auto VI = VMLoads->find(V->VMID);
  if (VI == VMLoads->end())
    return FAILURE;
  node_iter It;
  knode_t *N = nullptr;
  while (It.get_next(&N) == SUCCESS) {
    // The machine's present node, the global node and nodes that aren't up are no destinations.
    if (N == V->N || N == KSched.GN || !KNodeStateIsUp(N->State))
      continue;
    auto NI = NodeLoads->find(N->Name);
    if (NI == NodeLoads->end())
      continue;
    // Room is what the node has configured minus the load recorded for it, and it may be used up
    // exactly: 8 configured with 4 loaded still takes a machine of 4. Both processors and memory
    // must fit.
    if (N->CRes.Procs - NI->second->Procs >= VI->second->Procs &&
        N->CRes.Mem - NI->second->Mem >= VI->second->Mem) {
      *DstN = N;
      return SUCCESS;
    }
  }
  return FAILURE;
}

static int KNodeEvacFreeDecision(void **P)
{
  // The list stores untyped pointers, so the cast back to the decision type is needed for a proper
  // delete.
  delete static_cast<kvm_migrate_decision_t *>(*P);
  *P = nullptr;
  return SUCCESS;
}

static int KNodeEvacQueue(kvm_t *V, knode_t *DstN, KVMMigrationPolicyEnum Type, int *,
                          kln_t **Planned)
{
  // The decision is listed under the machine's ID together with its release function, so the list
  // can free it without knowing the type.
  return KULLAdd(Planned, V->VMID, new kvm_migrate_decision_t{V, V->N, DstN, Type}, nullptr,
                 KNodeEvacFreeDecision);
}

class KNodeEvacTest : public KNodePowTest {
 protected:
  void SetUp() override
  {
    KNodePowTest::SetUp();
    krsvdir_t D{};
    D.CheckJAccess = KNodeEvacCheckJAccess;
    KRsvDirSet(&D);
    kvmdir_t VD{};
    VD.IsEligibleForMigration = KNodeEvacEligible;
    VD.CalculateLoads = KNodeEvacLoads;
    VD.AddUsage = KNodeEvacAdd;
    VD.SubtractUsage = KNodeEvacSubtract;
    VD.OvercommitSetup = KNodeEvacPolicy;
    VD.FindDestination = KNodeEvacFindDestination;
    VD.QueueMigrate = KNodeEvacQueue;
    KVMDirSet(&VD);
    CaptureLog();
  }
  void TearDown() override
  {
    // The callback tables are global and are withdrawn before the base class takes down the nodes
    // and jobs; the admitted job is forgotten too, as its pointer would outlive the job.
    KVMDirSet(nullptr);
    KRsvDirSet(nullptr);
    KNodeEvacAdmitted = nullptr;
    KNodePowTest::TearDown();
  }

  // A node that is being emptied: not a destination itself.
  knode_t *Source(const char *Name, int Procs)
  {
    knode_t *N = Node(Name, knsDrained);
    N->CRes.Procs = Procs;
    return N;
  }

  static bool Has(const std::string &Log, const std::string &S)
  {
    return Log.find(S) != std::string::npos;
  }

  static bool HasEvent(const kvm_t *V, const char *Name)
  {
    return KGEventGetItem(Name, V->GEventsList, nullptr) == SUCCESS;
  }
};

TEST_F(KNodeEvacTest, MachinesMoveToNodesWithRoom)
{
  knode_t *N = Source("n1", 8);
  kvm_t *A = VM(N, "vmA", 4);
  kvm_t *B = VM(N, "vmB", 4);
  // Created first and therefore examined first, but 2 processors can't hold a machine of 4. The
  // next node has 8, enough for both machines together.
  Node("small")->CRes.Procs = 2;
  Node("big")->CRes.Procs = 8;
  // Null load tables are accepted here although the load callback rejects them, so the evacuation
  // has to provide its own.
  ASSERT_EQ(SUCCESS, KNodeEvacVMs(N, nullptr, nullptr, nullptr));
  const std::string Log = LogText();
  EXPECT_TRUE(Has(Log, "attempting to migrate vm 'vmA' from node 'n1' to 'big' for evacvms"));
  EXPECT_TRUE(Has(Log, "attempting to migrate vm 'vmB' from node 'n1' to 'big' for evacvms"));
  EXPECT_TRUE(Has(Log, "Evacuating VMs off node n1."));
  EXPECT_TRUE(HasEvent(A, "evacs_migrate"));
  EXPECT_TRUE(HasEvent(B, "evacs_migrate"));
}

TEST_F(KNodeEvacTest, ANodeWithoutMachinesStillReportsTheEvacuation)
{
  knode_t *N = Source("n1", 8);
  Node("big");
  ASSERT_EQ(SUCCESS, KNodeEvacVMs(N, nullptr, nullptr, nullptr));
  const std::string Log = LogText();
  EXPECT_TRUE(Has(Log, "Evacuating VMs off node n1."));
  EXPECT_FALSE(Has(Log, "attempting to migrate"));
}

TEST_F(KNodeEvacTest, ANodeThatForbidsMigrationsFails)
{
  knode_t *N = Source("n1", 8);
  kvm_t *A = VM(N, "vmA", 2);
  Node("big");
  // The flag must stop the evacuation before a machine is looked at, hence the checks for no log
  // line and no event.
  bmset(&N->Flags, knfNoVMMigrations);
  EXPECT_EQ(FAILURE, KNodeEvacVMs(N, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KNodeEvacVMs(nullptr, nullptr, nullptr, nullptr));
  const std::string Log = LogText();
  EXPECT_TRUE(Has(Log, "Error evacuating VMs off node n1. knfNoVMMigrations flag is set"));
  EXPECT_FALSE(Has(Log, "attempting to migrate"));
  EXPECT_FALSE(HasEvent(A, "evacs_migrate"));
}

TEST_F(KNodeEvacTest, ANodeMissingFromTheGivenLoadsFails)
{
  knode_t *N = Source("n1", 8);
  // Tables passed by the caller are used as they stand and are not filled first, so the source
  // node can't be found in them.
  KVMUsageTable NodeLoads, VMLoads; // given, but empty
  EXPECT_EQ(FAILURE, KNodeEvacVMs(N, &NodeLoads, &VMLoads, nullptr));
  const std::string Log = LogText();
  EXPECT_TRUE(Has(Log, "Cannot find node 'n1' in hash table."));
  EXPECT_TRUE(Has(Log, "Error evacuating VMs off node n1. Cannot find node in hash table"));
}

TEST_F(KNodeEvacTest, MachinesThatMayNotOrNeedNotMoveStay)
{
  knode_t *N = Source("n1", 8);
  kvm_t *Stray = VM(N, "stray", 1);
  // It remains in the list of n1 while its own node pointer is null, which the eligibility
  // callback refuses.
  Stray->N = nullptr; // not eligible: no longer placed
  kvm_t *Kept = VM(N, "kept", 1);
  Kept->TrackingJ = Job("track.1", kjsRunning);
  // A machine whose tracking job may use the given reservation can stay, so it is skipped without
  // a log line; track.2 isn't admitted, and its machine moves.
  KNodeEvacAdmitted = Kept->TrackingJ;
  kvm_t *Moved = VM(N, "moved", 1);
  Moved->TrackingJ = Job("track.2", kjsRunning);
  // No node has room for 64 processors, so this machine stays without an event, and the evacuation
  // as a whole still succeeds.
  kvm_t *Huge = VM(N, "huge", 64);
  Node("big");

  krsv_t R;
  KUStrCpy(R.Name, "evac", sizeof(R.Name));
  ASSERT_EQ(SUCCESS, KNodeEvacVMs(N, nullptr, nullptr, &R));
  const std::string Log = LogText();
  EXPECT_TRUE(Has(Log, "Cannot migrate VM 'stray'."));
  EXPECT_FALSE(Has(Log, "vm 'kept'"));
  EXPECT_TRUE(Has(Log, "attempting to migrate vm 'moved' from node 'n1' to 'big'"));
  EXPECT_FALSE(Has(Log, "vm 'huge'"));
  EXPECT_FALSE(HasEvent(Kept, "evacs_migrate"));
  EXPECT_FALSE(HasEvent(Huge, "evacs_migrate"));
  EXPECT_TRUE(HasEvent(Moved, "evacs_migrate"));
}

TEST_F(KNodeEvacTest, SharedLoadsKeepTwoNodesFromFillingOneDestination)
{
  knode_t *N1 = Source("n1", 6);
  VM(N1, "vm1", 6);
  knode_t *N2 = Source("n2", 6);
  VM(N2, "vm2", 6);
  // Either node could take one machine of 6 processors but not two. Once vm1 is planned for d1, 8
  // - 6 = 2 are left there, so vm2 must go to d2; with separate loads for the two sources both
  // would choose d1.
  Node("d1")->CRes.Procs = 8;
  Node("d2")->CRes.Procs = 8;
  knl_t NL;
  KNLAdd(&NL, N1, 1);
  KNLAdd(&NL, N2, 1);
  ASSERT_EQ(SUCCESS, KNodeEvacVMsMultiple(&NL, nullptr));
  const std::string Log = LogText();
  EXPECT_TRUE(Has(Log, "attempting to migrate vm 'vm1' from node 'n1' to 'd1'"));
  EXPECT_TRUE(Has(Log, "attempting to migrate vm 'vm2' from node 'n2' to 'd2'"));
}
