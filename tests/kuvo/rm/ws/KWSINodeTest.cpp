// Nodes of the web-services cluster reply: node lists, every field reader, storage nodes,
// range-named members, invalid names and field values; node modify and power bodies and
// the verdict on the server's answer.
#include "KWSINode.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../standin/kws/KWSStandin.h"

#include "KClass.h"
#include "KCred.h"
#include "KGEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeFeature.h"
#include "KNodeOS.h"
#include "KNodeXLoad.h"
#include "KRMRecord.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUModule.h"
#include "KUStr.h"
#include "KWSCommunication.h"
#include "KWSConst.h"
#include "KWSJsonRead.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Turns an expected body into a Json::Value, so that comparing it with a built body ignores member
// order and spacing. A syntax error fails the test without ending it, and the caller still gets
// whatever V holds.
Json::Value KWSNodeTestParse(const std::string &Text)
{
  Json::CharReaderBuilder B;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  Json::Value V;
  std::string Errors;
  EXPECT_TRUE(R->parse(Text.data(), Text.data() + Text.size(), &V, &Errors)) << Text << Errors;
  return V;
}

// Text read by the driver's reader, as the node readers take it.
KWSJDoc KWSNodeTestDoc(const std::string &Text)
{
  // The expectation is not fatal either: after a failed parse the test is marked failed, but D is
  // still returned and passed to the reader under test.
  KWSJDoc D;
  std::string Errors;
  EXPECT_TRUE(D.Parse(Text, &Errors)) << Text << Errors;
  return D;
}

// Every message text of a message list, joined by "|".
std::string KWSNodeTestMessages(const kmb_t *MB)
{
  // Each text is followed by its own "|", so two messages read "a|b|" and an empty list gives "".
  // Entries without text add nothing, not even a bar.
  std::string Out;
  for (const kmb_t *M = MB; M != nullptr; M = M->Next)
    if (M->Data != nullptr)
      Out += std::string(M->Data) + "|";
  return Out;
}

// Gives each test one registered manager and empty global tables. The driver works on process-wide
// state (KSched, KRM, KPar, the KAList names), so anything left behind would change the indexes
// and counts that later tests compare.
class KWSINodeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Also run before the test, because other tests in the same program may have filled the tables
    // without this fixture's TearDown.
    Clean();
    // A fixed clock lets tests compare time stamps exactly, such as LastSubStateMTime or the 60
    // seconds of storage use.
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    // The range tests depend on this limit: 1000 new names cannot fit in 64 slots, and 60 known
    // nodes leave at most 4 free.
    KSched.M[kxoNode] = 64;
    KSched.M[kxoRM] = KMAX_RM;
    KSched.M[kxoxGRes] = 16;
    KSched.M[kxoxGMetric] = 4; // metric indexes 1 to 3
    KSched.M[kxoPar] = KMAX_PAR;
    // The node table is reset a second time here, now with the limits above in place; the reset in
    // Clean ran before KSchedReset.
    KNodeTableReset();
    KNodeRegister();
    KCredRegister();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // null R.
    ASSERT_EQ(SUCCESS, KRMAdd("ws1", &R));
    R->Type = krmtKWS;
  }
  void TearDown() override { Clean(); }
  static void Clean()
  {
    // Message lists are released while the records still hold their heads, so this loop has to
    // come before KRMTableReset. It visits every slot of KRM, whether or not a manager was added
    // there.
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KRMTableReset();
    KNodeTableReset();
    KClassTableReset();
    KCredTableReset();
    KParReset();
    KGMetricReset();
    KGEventDescReset();
    KGResReset();
    KAListReset();
    KVarAttrDisplayNames.clear();
    KSchedReset();
    KLogReset();
  }
  // Applies Text as a node list; the count of nodes processed.
  int Apply(const std::string &Text, KNodeResourceTypeEnum Type = knrtCompute)
  {
    // SUCCESS is expected even for lists with bad members: one corrupt node does not fail the
    // list, so tests learn about it from the count, the node table and the messages in R->MB.
    int Count = 0;
    EXPECT_EQ(SUCCESS, KWSNodeProcessList(R, KWSNodeTestDoc(Text), Type, &Count));
    return Count;
  }
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    // An unknown name gives null rather than a failure, so the same helper serves to prove that a
    // node was not created.
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  }
  krm_t *R = nullptr;
};

// Each row is loaded into a node of its own (n0, n1 and so on), so no field set by one row can
// satisfy the check of another. The name lists and the manager's messages are shared by all rows.
TEST_F(KWSINodeTest, NodeFieldsAsTable)
{
  struct Row {
    const char *Name;
    const char *Object; // the node object
    // The manager is passed along because a reported state is kept per manager, in RMState at that
    // manager's index.
    std::function<void(knode_t *, const krm_t *)> Check;
  };
  const Row Rows[] = {
      {"state Running", R"({"states":{"state":"Running"}})",
       [](knode_t *N, const krm_t *M) { EXPECT_EQ(knsActive, N->RMState[M->Index]); }},
      {"state None", R"({"states":{"state":"None"}})",
       [](knode_t *N, const krm_t *M) { EXPECT_EQ(knsNONE, N->RMState[M->Index]); }},
      {"state with sub-state text", R"({"states":{"state":"Idle:suspended","subState":"warm"}})",
       [](knode_t *N, const krm_t *M) {
         // The state is read from the part before the colon, so "Idle:suspended" gives knsIdle.
         // The separate subState member decides the sub-state: "warm" is kept, not "suspended".
         EXPECT_EQ(knsIdle, N->RMState[M->Index]);
         EXPECT_EQ("warm", N->SubState);
         EXPECT_EQ(1700000000UL, N->LastSubStateMTime);
       }},
      {"power off", R"({"states":{"powerState":"OFF"}})",
       [](knode_t *N, const krm_t *) {
         // One report of "OFF" sets three things: the enabled flag, the power state, and the bit
         // in RMAOBM for the power attribute.
         EXPECT_EQ(0, N->PowerIsEnabled);
         EXPECT_EQ(kpowOff, N->PowerState);
         EXPECT_TRUE(bmisset(&N->RMAOBM, knaPowerIsEnabled));
       }},
      {"architecture", R"({"architecture":"x86_64"})",
       [](knode_t *N, const krm_t *) {
         EXPECT_STREQ("x86_64", KAList[keArch][N->Arch]);
       }},
      {"address", R"({"ipAddress":"10.1.2.3"})",
       [](knode_t *N, const krm_t *) { EXPECT_EQ("10.1.2.3", N->NetAddr); }},
      {"date beyond 2038", R"({"lastUpdatedDate":4102444800})",
       [](knode_t *N, const krm_t *) { EXPECT_EQ(4102444800UL, N->ATime); }},
      {"messages", R"({"messages":["disk slow","fan"]})",
       [](knode_t *N, const krm_t *) {
         EXPECT_EQ("disk slow|fan|", KWSNodeTestMessages(N->MB));
       }},
      {"migration disabled", R"({"migrationDisabled":true})",
       [](knode_t *N, const krm_t *) { EXPECT_TRUE(bmisset(&N->Flags, knfNoVMMigrations)); }},
      {"partition", R"({"partition":"batch"})",
       [](knode_t *N, const krm_t *) {
         // An index above 0 shows that the node was put in a partition other than KPar[0], which
         // the name then confirms.
         ASSERT_GT(N->PtIndex, 0);
         EXPECT_STREQ("batch", KPar[N->PtIndex].Name);
       }},
      {"request id", R"({"requestId":"req-42"})",
       [](knode_t *N, const krm_t *) { EXPECT_EQ("req-42", N->RequestID); }},
      {"variables", R"({"variables":{"a":"1","b":2}})",
       [](knode_t *N, const krm_t *) {
         // A value that is not a string keeps its key but loses its value: b is present with "".
         // The count is taken before the subscript, because operator[] would insert a missing key
         // and the comparison with "" would then pass anyway.
         EXPECT_EQ("1", N->Variables["a"]);
         ASSERT_EQ(1U, N->Variables.count("b"));
         EXPECT_EQ("", N->Variables["b"]);
       }},
      {"speed above range and load", R"({"metrics":{"speed":250,"cpuLoad":0.5}})",
       [](knode_t *N, const krm_t *) {
         // Speed is held within 0 to 100: the reported 250 becomes 100 here, and -3 becomes 0 in
         // the next row. The load is stored as sent.
         EXPECT_DOUBLE_EQ(100.0, N->Speed);
         EXPECT_DOUBLE_EQ(0.5, N->Load);
       }},
      {"speed below range", R"({"metrics":{"speed":-3}})",
       [](knode_t *N, const krm_t *) { EXPECT_DOUBLE_EQ(0.0, N->Speed); }},
      {"generic metric", R"({"metrics":{"temp":40}})",
       [](knode_t *N, const krm_t *) {
         // A metric name the reader has no field for becomes a generic metric. Index 0 is no
         // metric, so G has to be above 0 before it is used as a subscript.
         const int G = KUMAGetIndex(keGMetrics, "temp", kVerify);
         ASSERT_GT(G, 0);
         ASSERT_NE(nullptr, N->XLoad);
         EXPECT_DOUBLE_EQ(40.0, N->XLoad->GMetric[G]->IntervalLoad);
         EXPECT_EQ(1UL, N->XLoad->GMetric[G]->SampleCount);
         EXPECT_TRUE(bmisset(&N->XLoad->RMSetBM, (unsigned)G));
         EXPECT_TRUE(N->XLoad->RMCounted); // in the count of reporting records
       }},
      {"generic metric unset marker", R"({"metrics":{"temp":999999999}})",
       [](knode_t *N, const krm_t *) {
         // The marker value is stored as KGMETRIC_UNSET and is not counted as a sample, yet the
         // bit in RMSetBM is still set, so the metric counts as reported.
         const int G = KUMAGetIndex(keGMetrics, "temp", kVerify);
         ASSERT_GT(G, 0);
         EXPECT_EQ(KGMETRIC_UNSET, N->XLoad->GMetric[G]->IntervalLoad);
         EXPECT_EQ(0UL, N->XLoad->GMetric[G]->SampleCount);
         EXPECT_TRUE(bmisset(&N->XLoad->RMSetBM, (unsigned)G));
       }},
      {"processors memory disk",
       R"({"resources":{"processors":{"configured":8,"available":6},"memory":{"configured":4096,"available":1024},"disk":{"configured":100,"available":50}}})",
       [](knode_t *N, const krm_t *) {
         // Configured amounts go to CRes and available amounts to ARes; the different numbers in
         // each pair would reveal a swap of the two.
         EXPECT_EQ(8, N->CRes.Procs);
         EXPECT_EQ(6, N->ARes.Procs);
         EXPECT_EQ(4096, N->CRes.Mem);
         EXPECT_EQ(1024, N->ARes.Mem);
         EXPECT_EQ(100, N->CRes.Disk);
         EXPECT_EQ(50, N->ARes.Disk);
       }},
      {"swap above configured", R"({"resources":{"swap":{"configured":2048,"available":4096}}})",
       [](knode_t *N, const krm_t *) {
         // More available than configured raises the configured amount: 2048 becomes 4096, so CRes
         // is not left below ARes. The generic resource in the next row follows the same rule, 2
         // becoming 4.
         EXPECT_EQ(4096, N->CRes.Swap);
         EXPECT_EQ(4096, N->ARes.Swap);
       }},
      {"generic resource", R"({"resources":{"gpu":{"configured":2,"available":4}}})",
       [](knode_t *N, const krm_t *) {
         const int G = KUMAGetIndex(keGRes, "gpu", kVerify);
         ASSERT_GT(G, 0);
         EXPECT_EQ(4, KSNLGetIndexCount(&N->CRes.GenericRes, G));
         EXPECT_EQ(4, KSNLGetIndexCount(&N->ARes.GenericRes, G));
       }},
      {"acl rule",
       R"({"aclRules":[{"type":"USER","comparator":"==","credentialLock":true,"excludeFromAcl":false,"hardPolicyOnly":false,"requireAll":false,"xorWithAcl":false,"value":"user1","affinity":"positive","name":"x"}]})",
       [](knode_t *N, const krm_t *) {
         std::string S;
         KNodeAToString(N, knaACL, S, nullptr);
         EXPECT_EQ("USER=%=user1+&;", S); // USER==&user1+ as the node keeps it
         EXPECT_NE(nullptr, N->Cred.ACL);
       }},
      {"one image becomes the OS", R"({"operatingSystem":{"imagesAvailable":["rhel8"]}})",
       [](knode_t *N, const krm_t *) {
         // With a single available image there is no choice to make, so it becomes the active OS
         // without an "image" member. The zero index in slot 1 ends the list.
         EXPECT_STREQ("rhel8", KAList[keOpsys][N->ActiveOS]);
         ASSERT_NE(nullptr, N->OSList);
         EXPECT_EQ(0, N->OSList[1].AIndex);
       }},
      {"two images give ANY", R"({"operatingSystem":{"imagesAvailable":["rhel8","sles"]}})",
       [](knode_t *N, const krm_t *) { EXPECT_STREQ("[ANY]", KAList[keOpsys][N->ActiveOS]); }},
      {"image and hypervisor",
       R"({"operatingSystem":{"image":"ubuntu","hypervisorType":"kvm","virtualMachineImages":["vmimg"]}})",
       [](knode_t *N, const krm_t *) {
         EXPECT_STREQ("ubuntu", KAList[keOpsys][N->ActiveOS]);
         EXPECT_EQ("kvm", N->HypervisorType);
         // Naming a hypervisor type also marks the node as able to run virtual machines.
         EXPECT_TRUE(bmisset(&N->IFlags, knifVMEnabled));
         ASSERT_NE(nullptr, N->VMOSList);
         EXPECT_STREQ("vmimg", KAList[keOpsys][N->VMOSList[0].AIndex]);
         // The VM image is recorded twice: under index 0 and under the node's own active OS, here
         // ubuntu.
         EXPECT_EQ(TRUE, KImageVMOSListHas(0, "vmimg"));
         EXPECT_EQ(TRUE, KImageVMOSListHas(N->ActiveOS, "vmimg"));
       }},
      {"attribute with display name",
       R"({"attributes":{"rack":{"value":"r1","displayValue":"Rack One"}}})",
       [](knode_t *N, const krm_t *) {
         // The display name is filed under the attribute's value, not its name: "r1" leads to
         // "Rack One", while the node itself keeps rack as "r1".
         auto It = N->AttrList.find("rack");
         ASSERT_NE(N->AttrList.end(), It);
         EXPECT_EQ("r1", It->second);
         EXPECT_EQ("Rack One", KVarAttrDisplayNames["r1"]);
       }},
      {"reported feature", R"({"featuresReported":["fast",3]})",
       [](knode_t *N, const krm_t *) {
         // The number 3 in the list is passed over without failing the node. The feature "fast" is
         // set in both bitmaps of the node, FeatureBM and RMFBM.
         const int F = KNodeFeatureGetIndex("fast", kVerify);
         ASSERT_GT(F, 0);
         EXPECT_TRUE(bmisset(&N->FeatureBM, (unsigned)F));
         EXPECT_TRUE(bmisset(&N->RMFBM, (unsigned)F));
       }},
      {"unknown and ignored members", R"({"rack":7,"colour":"blue","states":{"state":"Idle"}})",
       [](knode_t *N, const krm_t *M) { EXPECT_EQ(knsIdle, N->RMState[M->Index]); }},
  };
  int I = 0;
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const std::string Name = "n" + std::to_string(I++);
    EXPECT_EQ(1, Apply("{\"" + Name + "\":" + Row.Object + "}"));
    knode_t *N = Node(Name.c_str());
    // This assertion ends the whole test, since the checks below dereference N. An ASSERT inside a
    // row's Check leaves only that lambda, so the remaining rows still run.
    ASSERT_NE(nullptr, N);
    Row.Check(N, R);
    // No row may leave a message with the manager, which also shows that unknown members such as
    // "colour" are passed over silently.
    EXPECT_EQ("", KWSNodeTestMessages(R->MB));
  }
}

// Calls the update of a single node directly, because the exact message is only visible through
// its buffer. The message names the deepest member that could be identified: a states member of
// the wrong type gives "states", a wrong value within it gives "states.state".
TEST_F(KWSINodeTest, InvalidFieldValuesStopTheNodeWithTheirMessage)
{
  struct Row {
    const char *Object;
    const char *Field; // what the message names
  };
  // Absent parts count as invalid too: an empty memory object is refused as a whole, an attribute
  // without its displayValue is reported under the attribute's name, and an ACL rule without a
  // comparator names that member.
  const Row Rows[] = {
      {R"({"states":{"state":5}})", "states.state"},
      {R"({"states":[]})", "states"},
      {R"({"resources":{"gpu":{"available":"x"}}})", "resources.gpu.available"},
      {R"({"resources":{"memory":{"configured":null}}})", "resources.memory.configured"},
      {R"({"resources":{"memory":{}}})", "resources.memory"},
      {R"({"attributes":{"rack":{"value":"x"}}})", "attributes.rack"},
      {R"({"architecture":5})", "architecture"},
      {R"({"lastUpdatedDate":"today"})", "lastUpdatedDate"},
      {R"({"lastUpdatedDate":-5})", "lastUpdatedDate"},
      {R"({"aclRules":[{"type":"USER"}]})", "aclRules.comparator"},
      {R"({"metrics":{"temp":"hot"}})", "metrics.temp"},
      {R"({"operatingSystem":{"image":3}})", "operatingSystem.image"},
      {R"({"migrationDisabled":"yes"})", "migrationDisabled"},
      {R"({"messages":["ok",4]})", "messages"},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Object);
    // The node lives on the stack and outside the node table, which the index -1 expresses.
    knode_t N{};
    KUStrCpy(N.Name, "node7", sizeof(N.Name));
    N.Index = -1;
    // The old text proves that the update replaces the buffer's content instead of appending to it
    // or leaving it alone.
    char Msg[1024] = "stale";
    EXPECT_EQ(FAILURE, __KWSNodeUpdate(KWSNodeTestDoc(Row.Object), &N, R, Msg));
    EXPECT_EQ("Node 'node7' has an invalid '" + std::string(Row.Field) + "' field value",
              std::string(Msg));
    // The update may already have attached messages or a metric record before it failed, as in the
    // row with "ok" ahead of 4. No table owns this node, so the test has to release them itself.
    KMBFree(&N.MB, TRUE);
    KXLoadDestroy(&N.XLoad);
  }
}

// The node is still counted and the list still succeeds. What was read before the bad member stays
// in place, what comes after it is not read, and nothing is rolled back.
TEST_F(KWSINodeTest, InvalidMemberKeepsEarlierMembersAndReportsToTheManager)
{
  // Members are read in name order: architecture before states, variables after.
  EXPECT_EQ(1, Apply(R"({"node7":{"architecture":"arm","states":{"state":5},"variables":{"v":"1"}}})"));
  knode_t *N = Node("node7");
  ASSERT_NE(nullptr, N);
  EXPECT_STREQ("arm", KAList[keArch][N->Arch]);
  EXPECT_EQ(0U, N->Variables.count("v"));
  // The text of the node update is passed on behind a prefix that names the node, so the node's
  // name appears twice in it.
  EXPECT_EQ("info corrupt for node node7 - Node 'node7' has an invalid 'states.state' field "
            "value|",
            KWSNodeTestMessages(R->MB));
}

TEST_F(KWSINodeTest, ListSkipsNonObjectsAndLoadsNewAndKnownNodes)
{
  knode_t *Old = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("b-old", &Old));
  Old->ResourceType = knrtCompute;
  // Two of the three members count, because "a-bad" is a number and not an object. The list's type
  // differs from the type of b-old on purpose, so that an overwritten type would show.
  EXPECT_EQ(2, Apply(R"({"a-bad":5,"b-old":{"states":{"state":"Idle"}},"c-new":{}})",
                     knrtNetwork));
  EXPECT_EQ(nullptr, Node("a-bad"));
  // A node the list creates takes the list's type and, not being compute, static power.
  knode_t *New = Node("c-new");
  ASSERT_NE(nullptr, New);
  EXPECT_EQ(knrtNetwork, New->ResourceType);
  EXPECT_EQ(kpowpStatic, New->PowerPolicy);
  // A known node keeps its type and policy.
  EXPECT_EQ(knrtCompute, Old->ResourceType);
  EXPECT_EQ(kpowpNONE, Old->PowerPolicy);
  EXPECT_EQ(knsIdle, Old->RMState[R->Index]);

  // A document that is not an object, or a missing manager, fails the call as a whole, unlike a
  // bad member within a list. The count stays at 0.
  int Count = 0;
  EXPECT_EQ(FAILURE, KWSNodeProcessList(R, KWSNodeTestDoc("\"text\""), knrtCompute, &Count));
  EXPECT_EQ(FAILURE, KWSNodeProcessList(nullptr, KWSNodeTestDoc("{}"), knrtCompute, &Count));
  EXPECT_EQ(0, Count);
}

TEST_F(KWSINodeTest, StorageNodesAreIdleAndServeTheirManager)
{
  knode_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("compute1", &C));
  C->ResourceType = knrtCompute;
  EXPECT_EQ(2, Apply(R"({"compute1":{},"store1":{"resources":{"disk":{"configured":500}}}})",
                     knrtStorage));
  knode_t *S = Node("store1");
  ASSERT_NE(nullptr, S);
  EXPECT_EQ(knrtStorage, S->ResourceType);
  // The report gives no state for store1, so knsIdle comes from the handling of storage nodes, not
  // from the reply.
  EXPECT_EQ(knsIdle, S->State);
  EXPECT_EQ(500, S->CRes.Disk);
  EXPECT_EQ(kpowpStatic, S->PowerPolicy);
  // compute1 comes first in name order, yet slot 0 holds store1: a known compute node that turns
  // up in a storage list does not take that place in the manager's list.
  EXPECT_EQ(S, KNLReturnNodeAtIndex(&R->NL, 0));
  EXPECT_EQ(knrtCompute, C->ResourceType);
}

TEST_F(KWSINodeTest, StorageFileSystemsChargeTheirDiskUse)
{
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  knode_t *S = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("store2", &S));
  S->ResourceType = knrtStorage;
  // Two file systems are set up by hand, one named after a known user and one after a name that
  // was never added. Charging the second as well would add 7 * 60 = 420 to the expected 6000.
  S->FSys = new kfsys_t{};
  S->FSys->Name[0] = strdup("alice");
  S->FSys->ASize[0] = 100;
  S->FSys->Name[1] = strdup("nobody");
  S->FSys->ASize[1] = 7;
  R->UTime = (unsigned long)KSched.Time - 60;
  // The running total is compared by its growth, while IDSUtilized below is expected to hold just
  // the amount of this one pass.
  const double Before = KPar[0].S.DSUtilized;
  EXPECT_EQ(1, Apply(R"({"store2":{}})", knrtStorage));
  // 60 s since the manager's last answer times 100 MB; the unknown user is not charged.
  EXPECT_DOUBLE_EQ(Before + 6000.0, KPar[0].S.DSUtilized);
  EXPECT_DOUBLE_EQ(6000.0, KPar[0].S.IDSUtilized);
}

// One member stands for four nodes, and the count is that of the nodes, not of the members. The
// leading zero of the bounds is kept, so the names are r01 to r04 and not r1 to r4.
TEST_F(KWSINodeTest, RangeMembersGiveEveryNodeTheAttributes)
{
  EXPECT_EQ(4, Apply(R"({"r[01-04]":{"states":{"state":"Idle"},"partition":"gpu",
      "resources":{"processors":{"configured":8,"available":8},"memory":{"configured":2048}},
      "architecture":"arm","metrics":{"cpuLoad":1.5}}})"));
  for (const char *Name : {"r01", "r02", "r03", "r04"}) {
    SCOPED_TRACE(Name);
    knode_t *N = Node(Name);
    ASSERT_NE(nullptr, N);
    EXPECT_EQ(knsIdle, N->RMState[R->Index]);
    EXPECT_EQ(8, N->CRes.Procs);
    EXPECT_EQ(8, N->ARes.Procs);
    EXPECT_EQ(2048, N->CRes.Mem);
    EXPECT_STREQ("arm", KAList[keArch][N->Arch]);
    EXPECT_DOUBLE_EQ(1.5, N->Load);
    ASSERT_GT(N->PtIndex, 0);
    EXPECT_STREQ("gpu", KPar[N->PtIndex].Name);
  }
  EXPECT_EQ(nullptr, Node("r05"));
  // The attributes are read once into a record that serves the whole range; that record must not
  // turn up as a node.
  EXPECT_EQ(nullptr, Node("range"));
  // A list inside the brackets names single nodes; a range text may not climb directories.
  EXPECT_EQ(2, Apply(R"({"s[1,3]":{"states":{"state":"Busy"}},"../x[1-2]":{}})"));
  ASSERT_NE(nullptr, Node("s1"));
  ASSERT_NE(nullptr, Node("s3"));
  EXPECT_EQ(knsBusy, Node("s3")->RMState[R->Index]);
  EXPECT_EQ(nullptr, Node("s2"));
  // A sub-state alone does not hand the members the range record's placeholder state.
  EXPECT_EQ(2, Apply(R"({"q[1-2]":{"states":{"subState":"warm"}}})"));
  ASSERT_NE(nullptr, Node("q1"));
  EXPECT_NE(knsDown, Node("q1")->RMState[R->Index]);
}

TEST_F(KWSINodeTest, RangeLargerThanTheFreeSlotsCreatesNothing)
{
  // The size is compared afterwards to show that an oversized range is refused as a whole, without
  // filling the table with as many nodes as would fit.
  const int Before = KNodeTableSize();
  EXPECT_EQ(0, Apply(R"({"big[1-1000]":{"states":{"state":"Idle"}}})"));
  EXPECT_EQ(Before, KNodeTableSize());
  // A range of known nodes is still taken when it exceeds the free slots.
  for (int I = 0; I < 60; I++)
    ASSERT_EQ(SUCCESS, KNodeAdd(("k" + std::to_string(I)).c_str(), nullptr));
  // With 60 nodes added to a table of 64, at most 4 slots are free, but the ten names k0 to k9
  // exist already and need none.
  EXPECT_EQ(10, Apply(R"({"k[0-9]":{"states":{"state":"Busy"}}})"));
  knode_t *K = Node("k3");
  ASSERT_NE(nullptr, K);
  EXPECT_EQ(knsBusy, K->RMState[R->Index]);
}

TEST_F(KWSINodeTest, InvalidNodeNamesAreRefusedAsCorrupt)
{
  const std::string Text =
      R"({"../etc":{},"-rf":{},"a,b":{},"x:y":{},"ctl\u0001x":{},"sp ace":{},"good":{}})";
  EXPECT_EQ(1, Apply(Text));
  EXPECT_NE(nullptr, Node("good"));
  EXPECT_EQ(1, KNodeTableSize());
  const std::string Msgs = KWSNodeTestMessages(R->MB);
  EXPECT_NE(std::string::npos, Msgs.find("info corrupt for node list member")) << Msgs;
  // A refused name may hold control characters, so the message must not carry the raw byte on.
  EXPECT_EQ(std::string::npos, Msgs.find('\x01'));
  for (const char *Name : {"good", "n01", "node-7.example.com"})
    EXPECT_TRUE(KWSNameIsValid(Name)) << Name;
  for (const char *Name : {"", "..", "-x", "a/b", "a,b", "a:b", "a b"})
    EXPECT_FALSE(KWSNameIsValid(Name)) << Name;
}

// The rows depend on each other: they report on the same node in time order, and each firing time
// is judged against the one before it.
TEST_F(KWSINodeTest, MetricThresholdFiresOncePerReArmPeriod)
{
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  // The metric is registered before the first report, since its threshold, comparison and re-arm
  // time are stored under this index.
  const int G = KUMAGetIndex(keGMetrics, "temp", kAdd);
  ASSERT_GT(G, 0);
  ASSERT_LT(G, KSched.M[kxoxGMetric]);
  KGMetric.GMetricThreshold[G] = 50.0;
  KGMetric.GMetricCmp[G] = kcmpGT;
  KGMetric.GMetricReArm[G] = 300;
  struct Row {
    long Time;
    int Value;
    unsigned long EMTime; // last firing after the report
  };
  // After the firing at 1700000010 the metric stays quiet until 300 seconds have passed. The
  // report at 1700000100 is only 90 seconds later and leaves EMTime alone; the one at 1700000400
  // is 390 seconds later and fires.
  const Row Rows[] = {
      {1700000000, 40, 0},          // below the threshold
      {1700000010, 60, 1700000010}, // fires
      {1700000100, 70, 1700000010}, // within the re-arm period
      {1700000400, 65, 1700000400}, // fires again
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Time);
    KSched.Time = Row.Time;
    Apply("{\"hot1\":{\"metrics\":{\"temp\":" + std::to_string(Row.Value) + "}}}");
    knode_t *N = Node("hot1");
    ASSERT_NE(nullptr, N);
    ASSERT_NE(nullptr, N->XLoad->GMetric[G]);
    EXPECT_EQ(Row.EMTime, N->XLoad->GMetric[G]->EMTime);
    // The reported value is stored each time, whether or not the threshold fires.
    EXPECT_DOUBLE_EQ(Row.Value, N->XLoad->GMetric[G]->IntervalLoad);
  }
}

TEST_F(KWSINodeTest, OSListKeepsAtMost255NamesAndIsRewritten)
{
  std::string ManyText = "[";
  // The 300 entries hold only 200 different names, because os0 to os99 come round again. A count
  // of 255 therefore also shows that repeated names take up slots of their own.
  for (int I = 0; I < 300; I++)
    ManyText += std::string((I > 0) ? "," : "") + "\"os" + std::to_string(I % 200) + "\"";
  const KWSJDoc Many = KWSNodeTestDoc(ManyText + "]");
  // The list starts as null and is created by the first call; later calls write into it.
  knodea_s *L = nullptr;
  ASSERT_EQ(SUCCESS, KWSSetOSList(nullptr, &L, Many, false));
  int Count = 0;
  // Ends at the first zero index. Stopping at 255 means that L[255] was read as zero, so the
  // terminator takes the last of 256 slots.
  while (Count < 256 && L[Count].AIndex != 0)
    Count++;
  EXPECT_EQ(255, Count);
  EXPECT_STREQ("os0", KAList[keOpsys][L[0].AIndex]);
  // A second report overwrites from the start; non-strings are skipped.
  ASSERT_EQ(SUCCESS, KWSSetOSList(nullptr, &L, KWSNodeTestDoc(R"(["b",1,"c"])"), false));
  // The skipped number leaves no gap: "c" follows "b" directly. The zero after it cuts off the
  // longer list of the first call, whose names would otherwise seem to be still reported.
  EXPECT_STREQ("b", KAList[keOpsys][L[0].AIndex]);
  EXPECT_STREQ("c", KAList[keOpsys][L[1].AIndex]);
  EXPECT_EQ(0, L[2].AIndex);
  EXPECT_EQ(FAILURE, KWSSetOSList(nullptr, &L, KWSNodeTestDoc("\"b\""), false));
  EXPECT_EQ(FAILURE, KWSSetOSList(nullptr, nullptr, Many, false));
  KNodeFreeOSList(&L);
}

TEST_F(KWSINodeTest, AdministratorStateWinsOverTheReport)
{
  knode_t N{};
  N.SpecState = knsDrained;
  // A state that differs from both the administrator's and the reported one shows that the call
  // leaves RMState untouched.
  N.RMState[R->Index] = knsDown;
  KWSNodeSetState(&N, R, "Running");
  EXPECT_EQ(knsDown, N.RMState[R->Index]);
  N.SpecState = knsNONE;
  KWSNodeSetState(&N, R, "Draining");
  EXPECT_EQ(knsDraining, N.RMState[R->Index]);
  // Without a manager the state goes to the node's own State field. Lower case is accepted, and an
  // unknown word resets the state to knsNONE instead of keeping knsBusy.
  KWSNodeSetState(&N, nullptr, "busy");
  EXPECT_EQ(knsBusy, N.State);
  KWSNodeSetState(&N, nullptr, "weird");
  EXPECT_EQ(knsNONE, N.State);
}

// -- node actions

TEST_F(KWSINodeTest, ModifyBodiesAsTable)
{
  knode_t *N7 = nullptr;
  // These three nodes are the only known ones, so "zz" in a list is an unknown name.
  ASSERT_EQ(SUCCESS, KNodeAdd("node7", &N7));
  ASSERT_EQ(SUCCESS, KNodeAdd("a", nullptr));
  ASSERT_EQ(SUCCESS, KNodeAdd("b", nullptr));
  kvm_t VM{};
  KUStrCpy(VM.VMID, "vm1", sizeof(VM.VMID));
  struct Row {
    const char *Name;
    knode_t *Node;
    const kvm_t *VM;
    const char *List;
    KNodeAttrEnum Attr;
    KObjectSetModeEnum Mode;
    const char *Body; // expected; null: refused
  };
  const Row Rows[] = {
      {"set OS", N7, nullptr, nullptr, knaOS, kSet,
       R"({"attributes":{"OS":"rhel8"},"modifyMode":"set","nodes":["node7"]})"},
      {"set with VM", N7, &VM, nullptr, knaOS, kSet,
       R"({"attributes":{"OS":"rhel8"},"modifyMode":"set","virtualMachine":"vm1","nodes":["node7"]})"},
      {"clear sends null, no VM", N7, &VM, nullptr, knaOS, kClear,
       R"({"attributes":{"OS":null},"modifyMode":"clear","nodes":["node7"]})"},
      {"add is a clear", N7, nullptr, nullptr, knaOS, kAdd,
       R"({"attributes":{"OS":null},"modifyMode":"clear","nodes":["node7"]})"},
      {"list of three", nullptr, nullptr, "a,b,node7", knaPowerIsEnabled, kSet,
       R"({"attributes":{"POWER":"rhel8"},"modifyMode":"set","nodes":["a","b","node7"]})"},
      {"unknown name before the last", nullptr, nullptr, "a,zz,b", knaOS, kSet, nullptr},
      {"unknown last name", nullptr, nullptr, "a,b,zz", knaOS, kSet, nullptr},
      {"empty element", nullptr, nullptr, "a,,b", knaOS, kSet, nullptr},
      {"no node at all", nullptr, nullptr, nullptr, knaOS, kSet, nullptr},
      {"no attribute", N7, nullptr, nullptr, knaNONE, kSet, nullptr},
  };
  for (const Row &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    // A marker value shows that a refused request leaves the caller's body as it was, even when
    // valid names came before the bad one.
    Json::Value Body("untouched");
    // The same value is passed for each row, so the null in the clear rows comes from the mode and
    // not from a missing value.
    const int RC = KWSNodeModifyBody(Row.Node, Row.VM, Row.List, Row.Attr, "rhel8", Row.Mode, &Body);
    if (Row.Body == nullptr) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ(Json::Value("untouched"), Body);
      continue;
    }
    EXPECT_EQ(SUCCESS, RC);
    EXPECT_EQ(KWSNodeTestParse(Row.Body), Body) << Body.toStyledString();
  }
}

// Only a boolean true counts as success. The string "true", a missing member, a reply that is not
// an object and text that is not JSON all count as failure. The 2000 nested arrays have to come
// back as false too, not as an exception.
TEST_F(KWSINodeTest, ServerVerdictNeedsBooleanSuccess)
{
  struct Row {
    std::string Response;
    bool Success;
  };
  const Row Rows[] = {
      {R"({"success":true,"messages":[]})", true},
      {R"({"success":"true"})", false},
      {R"({"success":false})", false},
      {R"({"messages":["done"]})", false},
      {"<html>busy</html>", false},
      {"", false},
      {R"([true])", false},
      {"// note\n{\"success\":true}", true},
      {std::string(2000, '[') + std::string(2000, ']'), false},
  };
  for (const Row &Row : Rows)
    EXPECT_EQ(Row.Success, KWSResponseIsSuccess(Row.Response)) << Row.Response;
}

TEST_F(KWSINodeTest, PowerBodyListsTheNodesAndState)
{
  knode_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("pa", &A));
  ASSERT_EQ(SUCCESS, KNodeAdd("pb", &B));
  knl_t NL;
  KNLSetNodeAtIndex(&NL, 0, A);
  KNLSetTCAtIndex(&NL, 0, 1);
  KNLSetNodeAtIndex(&NL, 1, B);
  KNLSetTCAtIndex(&NL, 1, 1);
  // The terminator marks where the body's node list ends, here after two entries.
  KNLTerminateAtIndex(&NL, 2);
  Json::Value Body;
  KWSNodePowerBody(&NL, kpowOn, &Body);
  EXPECT_EQ(KWSNodeTestParse(R"({"nodes":["pa","pb"],"powerState":"On"})"), Body);
  // An empty list must still give an empty array under "nodes". Body is used again to show that
  // the second call replaces the first call's members.
  knl_t Empty;
  KWSNodePowerBody(&Empty, kpowOff, &Body);
  EXPECT_EQ(KWSNodeTestParse(R"({"nodes":[],"powerState":"Off"})"), Body);
}

TEST_F(KWSINodeTest, ActionsReportTheExchangeFailure)
{
  // The server answers every request with 500 and its messages: both actions fail, and the
  // callers see why and with which status.
  KUModuleSetDir(KUVO_TEST_MODULE_DIR);
  ASSERT_EQ(SUCCESS, KWSGlobalInit(nullptr));
  KWSStandin S("kwsuser", "s3cret-pw");
  S.SetFault(KWSStandin::ServerError);
  R->P[0].BaseURL = S.BaseURL();
  R->P[0].Username = "kwsuser";
  R->P[0].CSKey = "s3cret-pw";
  R->P[0].TimeoutInUSec = 5000000;
  knode_t *N7 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node7", &N7));
  knl_t NL;
  KNLSetNodeAtIndex(&NL, 0, N7);
  KNLSetTCAtIndex(&NL, 0, 1);
  KNLTerminateAtIndex(&NL, 1);
  std::string Response;
  // The failure has to hand over the server's own message text, not just a return code.
  EXPECT_EQ(FAILURE, KWSNodePower(R, &NL, kpowOff, &Response));
  EXPECT_NE(std::string::npos, Response.find("first problem")) << Response;

  char Msg[1024] = "stale";
  KStatusCodeEnum SC = kscNoError;
  // The attribute's value travels as an untyped pointer to a C string, hence the cast.
  EXPECT_EQ(FAILURE, KWSNodeModify(N7, nullptr, nullptr, R, knaOS, (void *)"rhel8", kSet, Msg, &SC));
  EXPECT_NE(nullptr, strstr(Msg, "first problem")) << Msg;
  EXPECT_EQ(kscRemoteFailure, SC);
  // Both requests reached the server, as PUTs.
  const std::vector<KWSStandin::Entry> Journal = S.Journal();
  // One request per action: a failed exchange is not repeated, or the journal would hold more than
  // two entries.
  ASSERT_EQ(2U, Journal.size());
  for (const KWSStandin::Entry &E : Journal)
    EXPECT_EQ("PUT", E.Method) << E.Path;

  // A success reply nested past any reader's depth is a failed exchange.
  S.SetFault(KWSStandin::None);
  S.SetPutReply(std::string(2000, '[') + std::string(2000, ']'));
  EXPECT_EQ(FAILURE, KWSNodeModify(N7, nullptr, nullptr, R, knaOS, (void *)"rhel8", kSet, Msg, &SC));

  // A port nobody listens on: the connection failure is what the callers see.
  std::string Dead;
  {
    // This server exists only to obtain a port. It is gone at the end of the block, so its address
    // then leads to nothing that listens.
    KWSStandin Gone("kwsuser", "s3cret-pw");
    Dead = Gone.BaseURL();
  }
  R->P[0].BaseURL = Dead;
  Response.clear();
  EXPECT_EQ(FAILURE, KWSNodePower(R, &NL, kpowOn, &Response));
  EXPECT_NE(std::string::npos, Response.find("Could not find host or connect")) << Response;
  // Message and status are reset so that the results of the earlier calls cannot satisfy the
  // checks that follow.
  strcpy(Msg, "stale");
  SC = kscNoError;
  EXPECT_EQ(FAILURE, KWSNodeModify(N7, nullptr, nullptr, R, knaOS, (void *)"rhel8", kSet, Msg, &SC));
  EXPECT_NE(nullptr, strstr(Msg, "Could not find host or connect")) << Msg;
  EXPECT_EQ(kscRemoteFailure, SC);

  // Missing arguments: no request, no message, no status.
  strcpy(Msg, "stale");
  // The status starts as a failure here, to show that a call refused for its arguments clears both
  // outputs rather than leaving old ones behind.
  SC = kscRemoteFailure;
  EXPECT_EQ(FAILURE, KWSNodeModify(N7, nullptr, nullptr, R, knaOS, nullptr, kSet, Msg, &SC));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(FAILURE, KWSNodeModify(N7, nullptr, nullptr, nullptr, knaOS, (void *)"x", kSet, Msg, &SC));
  EXPECT_STREQ("", Msg);
}

} // namespace
