// Virtual machines of the web-services cluster reply: every VM member, failures that stop
// the update, and the VM power request.
#include "KWSIVM.h"
#include "KWSJsonRead.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "KVMForTests.h"

#include "KGEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeOS.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KWSINode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Used for expected bodies: comparing parsed values instead of text makes the order of members
// irrelevant. A parse error marks the test as failed but does not stop it.
Json::Value KWSIVMTestParse(const std::string &Text)
{
  Json::CharReaderBuilder B;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  Json::Value V;
  std::string Errors;
  EXPECT_TRUE(R->parse(Text.data(), Text.data() + Text.size(), &V, &Errors)) << Text << Errors;
  return V;
}

// Text read by the driver's reader, as the VM reader takes it.
KWSJDoc KWSIVMTestDoc(const std::string &Text)
{
  KWSJDoc D;
  std::string Errors;
  EXPECT_TRUE(D.Parse(Text, &Errors)) << Text << Errors;
  return D;
}

// Provides a manager and one known node, host1, that VMs can be placed on. All of it lives in
// global tables, which are emptied before and after each test.
class KWSIVMTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.M[kxoNode] = 64;
    KSched.M[kxoRM] = KMAX_RM;
    KSched.M[kxoxGRes] = 16;
    // Index 0 is not used for a metric, so this limit leaves room for three; the "buffer full"
    // case below relies on that.
    KSched.M[kxoxGMetric] = 4;
    KNodeTableReset();
    KNodeRegister();
    ASSERT_EQ(SUCCESS, KRMAdd("ws1", &R));
    R->Type = krmtKWS;
    ASSERT_EQ(SUCCESS, KNodeAdd("host1", &Host));
  }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    // The VMs are cleared first because they point at nodes and managers, whose tables are reset
    // further down.
    KVMForTestsClear();
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KRMTableReset();
    KNodeTableReset();
    KGMetricReset();
    KGEventDescReset();
    KGResReset();
    KAListReset();
    KSchedReset();
    KLogReset();
  }
  krm_t *R = nullptr;
  // Points into the node table and is only valid until Clean resets that table.
  knode_t *Host = nullptr;
};

// Each row updates a VM of its own and has to end in success with kvmfCreationCompleted set. No
// message buffer is passed, which makes the reader more lenient: a numeric ipAddress is skipped
// here but refused in the next test.
TEST_F(KWSIVMTest, VMMembersAsTable)
{
  struct Row {
    const char *Name;
    const char *Object;
    // Without a manager a reported state goes to the VM's own State instead of the RMState slot of
    // a manager.
    bool WithRM;
    std::function<void(kvm_t *)> Prepare; // may be null
    std::function<void(kvm_t *, const krm_t *, const knode_t *)> Check;
  };
  const Row Rows[] = {
      {"host becomes the parent", R"({"host":{"name":"host1"}})", true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *H) { EXPECT_EQ(H, V->N); }},
      {"completed VM keeps no new parent", R"({"host":{"name":"host1"}})", true,
       [](kvm_t *V) { bmset(&V->Flags, kvmfCompleted); },
       [](kvm_t *V, const krm_t *, const knode_t *) { EXPECT_EQ(nullptr, V->N); }},
      {"unknown host is only logged", R"({"host":{"name":"nowhere"}})", true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) {
         // A host that is not in the node table leaves the VM without a parent but does not stop
         // the update, which still marks the VM ready for use.
         EXPECT_EQ(nullptr, V->N);
         EXPECT_TRUE(bmisset(&V->IFlags, kvmifReadyForUse));
       }},
      {"migration disabled", R"({"migrationDisabled":true})", true,
       [](kvm_t *V) { bmset(&V->Flags, kvmfCanMigrate); },
       [](kvm_t *V, const krm_t *, const knode_t *) {
         // The member is stored with its sense turned round: disabled migration clears
         // kvmfCanMigrate. The flag is set beforehand so that the clearing can be seen.
         EXPECT_FALSE(bmisset(&V->Flags, kvmfCanMigrate));
       }},
      {"migration enabled", R"({"migrationDisabled":false})", true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) {
         EXPECT_TRUE(bmisset(&V->Flags, kvmfCanMigrate));
       }},
      {"state for the reporting manager", R"({"states":{"state":"Running"}})", true, nullptr,
       [](kvm_t *V, const krm_t *M, const knode_t *) {
         EXPECT_EQ(knsActive, V->RMState[M->Index]);
         EXPECT_EQ(1700000000UL, V->StateMTime);
       }},
      {"state of a completed VM", R"({"states":{"state":"Running"}})", false, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) { EXPECT_EQ(knsActive, V->State); }},
      {"power OFF", R"({"states":{"powerState":"OFF"}})", true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) { EXPECT_EQ(kpowOff, V->PowerState); }},
      {"power standby is on", R"({"states":{"powerState":"standby"}})", true,
       [](kvm_t *V) { V->PowerState = kpowOff; },
       [](kvm_t *V, const krm_t *, const knode_t *) { EXPECT_EQ(kpowOn, V->PowerState); }},
      {"destroyed sub-state", R"({"states":{"state":"Down"}})", true,
       [](kvm_t *V) {
         // The sub-state is already on the VM and the report brings only "Down". Together they
         // mark the VM as destroyed, take away its ability to migrate and copy the sub-state to
         // LastSubState.
         V->SubState = "DESTROYED";
         bmset(&V->Flags, kvmfCanMigrate);
       },
       [](kvm_t *V, const krm_t *, const knode_t *) {
         EXPECT_TRUE(bmisset(&V->Flags, kvmfDestroyed));
         EXPECT_FALSE(bmisset(&V->Flags, kvmfCanMigrate));
         EXPECT_EQ("DESTROYED", V->LastSubState);
       }},
      {"metrics", R"({"metrics":{"speed":40,"cpuLoad":0.5}})", true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) {
         // The load has a field of its own on a VM, but speed does not: unlike on a node, it is
         // kept as a generic metric and registered under that name.
         EXPECT_DOUBLE_EQ(0.5, V->CPULoad);
         const int G = KUMAGetIndex(keGMetrics, "speed", kVerify);
         ASSERT_GT(G, 0);
         ASSERT_NE(nullptr, V->GMetric);
         EXPECT_DOUBLE_EQ(40.0, V->GMetric[G]->IntervalLoad);
       }},
      {"resources", R"({"resources":{"memory":{"available":2048,"configured":4096}}})", true,
       [](kvm_t *V) { V->CRes.Procs = 2; },
       [](kvm_t *V, const krm_t *, const knode_t *) {
         // Only memory is reported, so the processor count set beforehand must survive: members
         // the report leaves out are not reset.
         EXPECT_EQ(2048, V->ARes.Mem);
         EXPECT_EQ(4096, V->CRes.Mem);
         EXPECT_EQ(2, V->CRes.Procs);
       }},
      {"address, date and variables",
       R"({"ipAddress":"10.0.0.9","lastUpdatedDate":4102444800,"variables":{"k":"v"}})", true,
       nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) {
         EXPECT_EQ("10.0.0.9", V->NetAddr);
         EXPECT_EQ(4102444800UL, V->UpdateTime);
         EXPECT_EQ("v", V->Variables["k"]);
       }},
      {"non-string address skipped without a buffer", R"({"ipAddress":7})", true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) { EXPECT_EQ("", V->NetAddr); }},
      {"images", R"({"operatingSystem":{"image":"centos","imagesAvailable":["centos","alma"]}})",
       true, nullptr,
       [](kvm_t *V, const krm_t *, const knode_t *) {
         EXPECT_STREQ("centos", KAList[keOpsys][V->ActiveOS]);
         ASSERT_NE(nullptr, V->OSList);
         EXPECT_STREQ("alma", KAList[keOpsys][V->OSList[1].AIndex]);
         EXPECT_EQ(0, V->OSList[2].AIndex);
       }},
  };
  int I = 0;
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    kvm_t *V = KVMForTests(("vm" + std::to_string(I++)).c_str());
    ASSERT_NE(nullptr, V);
    // Rows with nullptr hold an empty std::function, and calling one would throw
    // std::bad_function_call.
    if (Row.Prepare)
      Row.Prepare(V);
    EXPECT_EQ(SUCCESS, KWSVMUpdate(KWSIVMTestDoc(Row.Object), V, Row.WithRM ? R : nullptr, nullptr));
    EXPECT_TRUE(bmisset(&V->Flags, kvmfCreationCompleted));
    Row.Check(V, R, Host);
  }
}

TEST_F(KWSIVMTest, InvalidMembersStopTheUpdate)
{
  struct Row {
    const char *Object;
    const char *Message; // with a buffer
  };
  // A plain string for host is reported as a bad host.name. In the row with four metrics, m1 to m3
  // take indexes 1 to 3 and m4 finds none left. Resource errors speak of node 'VM_vmx', not of the
  // VM, as the resource reader words its messages for nodes.
  const Row Rows[] = {
      {R"({"host":{"name":5}})", "VM 'vmx' has an invalid 'host.name' field value"},
      {R"({"host":"host1"})", "VM 'vmx' has an invalid 'host.name' field value"},
      {R"({"ipAddress":7})", "VM 'vmx' has an invalid 'ipAddress' field value"},
      {R"({"states":{"state":1}})", "VM 'vmx' has an invalid 'states.state' field value"},
      {R"({"states":{"powerState":false}})", "VM 'vmx' has an invalid 'states.powerState' field value"},
      {R"({"operatingSystem":{"imagesAvailable":"a"}})",
       "VM 'vmx' has an invalid 'operatingSystem.imagesAvailable' field value"},
      {R"({"metrics":{"load":"high"}})", "VM 'vmx' has an invalid 'metrics.load' field value"},
      {R"({"metrics":{"power":999999999}})", "cannot add gmetric 'power'"},
      {R"({"metrics":{"m1":1,"m2":2,"m3":3,"m4":4}})", "cannot add gmetric 'm4' - buffer full"},
      {R"({"resources":{"memory":{}}})", "Node 'VM_vmx' has an invalid 'resources.memory' field value"},
      {R"({"lastUpdatedDate":1.5})", "VM 'vmx' has an invalid 'lastUpdatedDate' field value"},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Object);
    // VM and metric names are cleared for each row. Metrics registered by one row would otherwise
    // use up the few indexes and change which name the "buffer full" message reports.
    KVMForTestsClear();
    KGMetricReset();
    KSched.M[kxoxGMetric] = 4;
    kvm_t *V = KVMForTests("vmx");
    ASSERT_NE(nullptr, V);
    char Msg[1024] = "";
    EXPECT_EQ(FAILURE, KWSVMUpdate(KWSIVMTestDoc(Row.Object), V, R, Msg));
    EXPECT_STREQ(Row.Message, Msg);
    // The ready flag is withheld after a failure, so it tells a fully read VM from a partly
    // updated one.
    EXPECT_FALSE(bmisset(&V->IFlags, kvmifReadyForUse));
  }
}

// A bad metric stops the update even without a message buffer, unlike a bad address. There is no
// rollback: the parent from "host" stays, and "variables" is not reached.
TEST_F(KWSIVMTest, EarlierMembersStayAppliedAfterAFailure)
{
  kvm_t *V = KVMForTests("vmy");
  ASSERT_NE(nullptr, V);
  // Name order: host, metrics (fails), variables.
  EXPECT_EQ(FAILURE, KWSVMUpdate(KWSIVMTestDoc(
                                     R"({"host":{"name":"host1"},"metrics":{"u":999999999},"variables":{"k":"v"}})"),
                                 V, R, nullptr));
  EXPECT_EQ(Host, V->N);
  // Looked up with count, because operator[] would create the key it is meant to find missing.
  EXPECT_EQ(0U, V->Variables.count("k"));
  EXPECT_FALSE(bmisset(&V->IFlags, kvmifReadyForUse));
}

TEST_F(KWSIVMTest, MissingArgumentsAndInvalidIdsAreRefused)
{
  kvm_t *V = KVMForTests("vmz");
  ASSERT_NE(nullptr, V);
  EXPECT_EQ(FAILURE, KWSVMUpdate(KWSIVMTestDoc("\"x\""), V, R, nullptr));
  EXPECT_EQ(FAILURE, KWSVMUpdate(KWSIVMTestDoc("{}"), nullptr, R, nullptr));
  // The VM is built by hand with an id that climbs directories. It is refused although the
  // document is a valid empty object, with a message and without the creation flag.
  kvm_t Bad{};
  KUStrCpy(Bad.VMID, "../vm", sizeof(Bad.VMID));
  char Msg[1024] = "";
  EXPECT_EQ(FAILURE, KWSVMUpdate(KWSIVMTestDoc("{}"), &Bad, R, Msg));
  EXPECT_STRNE("", Msg);
  EXPECT_FALSE(bmisset(&Bad.Flags, kvmfCreationCompleted));
}

TEST_F(KWSIVMTest, PowerNeedsAManagerAndReportsTheExchange)
{
  kvm_t *V = KVMForTests("vmp");
  ASSERT_NE(nullptr, V);
  Json::Value Body;
  KWSVMPowerBody(V, kpowOff, &Body);
  EXPECT_EQ(KWSIVMTestParse(R"({"virtualMachines":["vmp"],"powerState":"Off"})"), Body);

  std::string Response = "kept";
  // Without a manager there is nowhere to send the request: the call fails at once and leaves the
  // caller's response text alone.
  V->RM = nullptr;
  EXPECT_EQ(FAILURE, KWSVMPower(V, kpowOn, &Response));
  EXPECT_EQ("kept", Response);

  // With a manager but no server to reach, the exchange's error is the response.
  V->RM = R;
  Response.clear();
  EXPECT_EQ(FAILURE, KWSVMPower(V, kpowOn, &Response));
  // Only the presence of an error text is checked, since its wording depends on how the exchange
  // fails.
  EXPECT_FALSE(Response.empty());
}

} // namespace
