// The destination check of virtual-machine migrations.
#include "KVMDest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KVMTestUtil.h"
#include "kuvo-const.h"

namespace {

// Each test starts with vm01 on node01 and with node02 as a destination that passes the check, so
// a case changes just what it is about. The pointers are public because the captureless lambdas of
// the case table reach them through a KVMDestTest pointer, which C++ does not allow for protected
// non-static members.
class KVMDestTest : public KVMTest {
 public:
  // Read and changed by the node fixtures of the case table.
  knode_t *Src = nullptr, *Dst = nullptr;
  kvm_t *V = nullptr;

 protected:
  void SetUp() override
  {
    KVMTest::SetUp();
    Src = Hypervisor("node01");
    Dst = Hypervisor("node02");
    V = VM("vm01");
    // The check is handed only the machine and the destination; the source node it compares with
    // comes from this link.
    ASSERT_EQ(SUCCESS, KVMSetParent(V, Src));
    KSched.MigrateToZeroLoadNodes = FALSE;
    KSched.VMOSList.clear();
  }
  void TearDown() override
  {
    // InVLAN makes the names with strdup and fills the list from the front without gaps, so
    // stopping at the first null entry frees them all. Nulling the entries gives the next case an
    // empty list.
    for (int I = 0; I < KMAX_NODESET && KPar[0].NodeSetList[I] != nullptr; I++) {
      free(KPar[0].NodeSetList[I]);
      KPar[0].NodeSetList[I] = nullptr;
    }
    KSched.VMOSList.clear();
    KVMTest::TearDown();
  }
  // A hypervisor that looks busy: load and used memory reported.
  static knode_t *Hypervisor(const char *Name)
  {
    knode_t *N = Node(Name);
    bmset(&N->IFlags, knifVMEnabled);
    N->HypervisorType = "kvm";
    // Load and used memory (8192 - 4096 = 4096) must both be non-zero, since an automatic
    // migration refuses a node that looks idle in either one.
    N->Load = 0.5;
    N->CRes.Mem = 8192;
    N->ARes.Mem = 4096;
    return N;
  }
  static void InVLAN(knode_t *N, const char *VLAN)
  {
    // A name already listed is reused: two nodes put in "a" share one entry, while "a" and then
    // "b" take entries 0 and 1.
    int I = 0;
    while (KPar[0].NodeSetList[I] != nullptr && strcmp(KPar[0].NodeSetList[I], VLAN) != 0)
      I++;
    if (KPar[0].NodeSetList[I] == nullptr)
      KPar[0].NodeSetList[I] = strdup(VLAN);
    const int F = KNodeFeatureGetIndex(VLAN, kAdd);
    bmset(&N->FeatureBM, F);
  }
};

TEST_F(KVMDestTest, RefusalsInCheckOrder)
{
  struct Row {
    const char *Name;
    void (*Fix)(KVMDestTest *T);
    kbool_t Manual;
    kbool_t Want;
    const char *Msg;
  };
  const Row Rows[] = {
    {"a busy hypervisor of the same type", [](KVMDestTest *) {}, FALSE, TRUE, ""},
    {"own node", [](KVMDestTest *T) { T->Dst = T->Src; }, TRUE, FALSE,
     "target node is same as current node"},
    {"no migrations wanted", [](KVMDestTest *T) { bmset(&T->Dst->Flags, knfNoVMMigrations); },
     FALSE, FALSE, "target node does not allow VM migrations"},
    {"no migrations wanted, manual", [](KVMDestTest *T) { bmset(&T->Dst->Flags, knfNoVMMigrations); },
     TRUE, TRUE, ""},
    {"not a hypervisor", [](KVMDestTest *T) { bmunset(&T->Dst->IFlags, knifVMEnabled); }, TRUE,
     FALSE, "target node is not a hypervisor"},
    {"other type", [](KVMDestTest *T) { T->Dst->HypervisorType = "xen"; }, TRUE, FALSE,
     "target node hypervisor type does not match source: (xen != kvm)"},
    {"type differs in case only", [](KVMDestTest *T) { T->Dst->HypervisorType = "KVM"; }, TRUE,
     TRUE, ""},
    {"neither has a type",
     [](KVMDestTest *T) {
       // Two empty types are equal as strings, yet they do not count as a match, and the message
       // prints each as NULL.
       T->Dst->HypervisorType.clear();
       T->Src->HypervisorType.clear();
     },
     TRUE, FALSE, "target node hypervisor type does not match source: (NULL != NULL)"},
    {"source in a VLAN", [](KVMDestTest *T) { InVLAN(T->Src, "a"); }, TRUE, FALSE,
     "source node 'node01' belongs to VLAN 'a' but destination node 'node02' is not in any VLAN"},
    {"destination in a VLAN", [](KVMDestTest *T) { InVLAN(T->Dst, "b"); }, TRUE, FALSE,
     "destination node 'node02' belongs to VLAN 'b' but source node 'node01' is not in any VLAN"},
    {"different VLANs",
     [](KVMDestTest *T) {
       InVLAN(T->Src, "a");
       InVLAN(T->Dst, "b");
     },
     TRUE, FALSE,
     "VLAN mismatch - source node 'node01' belongs to VLAN 'a' but destination node 'node02' "
     "belongs to VLAN 'b'"},
    {"same VLAN",
     [](KVMDestTest *T) {
       InVLAN(T->Src, "a");
       InVLAN(T->Dst, "a");
     },
     TRUE, TRUE, ""},
    {"idle-looking destination, manual", [](KVMDestTest *T) { T->Dst->Load = 0.0; }, TRUE, TRUE, ""},
    {"idle-looking destination allowed by setting",
     [](KVMDestTest *T) {
       T->Dst->Load = 0.0;
       KSched.MigrateToZeroLoadNodes = TRUE;
     },
     FALSE, TRUE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework has already run SetUp before the test body, so each case first undoes the
    // previous setup and builds fresh nodes. The last SetUp is paired with the framework's own
    // TearDown.
    TearDown();
    SetUp();
    R.Fix(this);
    // The preset text shows that the check empties the buffer on acceptance: the accepted cases
    // expect "", not "stale".
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Want, KVMNodeIsValidDestination(V, Dst, R.Manual, EMsg));
    EXPECT_STREQ(R.Msg, EMsg);
  }
  EXPECT_EQ(FALSE, KVMNodeIsValidDestination(nullptr, Dst, TRUE, nullptr));
  EXPECT_EQ(FALSE, KVMNodeIsValidDestination(V, nullptr, TRUE, nullptr));
}

TEST_F(KVMDestTest, IdleLookingDestinationIsRefusedForAutomaticMigrations)
{
  struct Row { const char *Name; double Load; int AMem; };
  const Row Rows[] = {{"zero load", 0.0, 4096}, {"all memory free", 0.5, 8192}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Dst->Load = R.Load;
    Dst->ARes.Mem = R.AMem;
    char EMsg[KMAX_LINE];
    EXPECT_EQ(FALSE, KVMNodeIsValidDestination(V, Dst, FALSE, EMsg));
    // Only the first 46 characters, up to and including "zero", are compared. Both cases expect
    // this same beginning, also the one where the load is 0.5 and just the memory is idle.
    EXPECT_EQ(0, strncmp(EMsg, "Invalid Destination (node02). CPU load is zero", 46)) << EMsg;
    // The same destination is fine for an administrator's migration.
    EXPECT_EQ(TRUE, KVMNodeIsValidDestination(V, Dst, TRUE, EMsg));
  }
}

TEST_F(KVMDestTest, OperatingSystemsOfVMAndHost)
{
  const int Host = KUMAGetIndex(keOpsys, "hostos", kAdd);
  const int Other = KUMAGetIndex(keOpsys, "otheros", kAdd);
  const int Guest = KUMAGetIndex(keOpsys, "guestos", kAdd);
  // The list is indexed by the host's OS and holds the names of the guests it supports. Size Other
  // + 1 makes Other a valid index with an empty entry, a host OS that supports no guest.
  KSched.VMOSList.assign(Other + 1, {});
  KSched.VMOSList[Host] = {"guestos"};
  Dst->ActiveOS = Host;
  char EMsg[KMAX_LINE];
  // Without an active OS the VM skips every OS check.
  EXPECT_EQ(TRUE, KVMNodeIsValidDestination(V, Dst, TRUE, EMsg)) << EMsg;
  V->ActiveOS = Guest;
  Dst->ActiveOS = Other;
  EXPECT_EQ(FALSE, KVMNodeIsValidDestination(V, Dst, TRUE, EMsg));
  EXPECT_STREQ("target node does not support VM OS", EMsg);
  Dst->ActiveOS = Host;
  // The active OS supports the guest again, so this refusal can come only from the OS the node
  // will have next.
  Dst->NextOS = Other;
  EXPECT_EQ(FALSE, KVMNodeIsValidDestination(V, Dst, TRUE, EMsg));
  EXPECT_STREQ("target node is being provisioned to an OS that does not support VM OS", EMsg);
}

} // namespace
