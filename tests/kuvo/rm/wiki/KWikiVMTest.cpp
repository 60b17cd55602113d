// Wiki virtual-machine records: attribute texts applied to a machine through the node rules.
#include "KWikiVM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KClass.h"
#include "KGEvent.h"
#include "KGMetric.h"
#include "KLog.h"
#include "KNode.h"
#include "KNodeOS.h"
#include "KRM.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Feeds Wiki attribute texts to KWikiVMUpdate and checks the machine they leave behind. SetUp
// empties the shared tables and fixes the clock at 1700000000, so that time stamps can be compared
// exactly. It also prepares a native manager in slot 1 for the cases that report through one. The
// machines are locals of the tests, so a test hands its machine to Free once lists or a parent
// node may hang on it. The first test is a table of single reports; the later ones cover refused
// input and what a second report does to a machine that already has state.
class KWikiVMTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KGResReset();
    KSchedReset();
    KRMTableReset();
    KNodeTableReset();
    KGMetricReset();
    KSched.Time = 1700000000;
    KSched.M[kxoRM] = KMAX_RM;
    KSched.M[kxoxGMetric] = 3; // metric indexes 1 and 2
    // Slot 1 and Index 1 must agree: a state reported through this manager is looked for in
    // RMState[1] of the machine.
    R = &KRM[1];
    KUStrCpy(R->Name, "rm1", KMAX_NAME);
    R->Type = krmtNative;
    R->Index = 1;
  }
  void TearDown() override
  {
    KClassTableReset();
    KNodeTableReset();
    KRMTableReset();
    KGMetricReset();
    KGEventDescReset();
    KGResReset();
    KLogReset();
  }
  // Undoes what an update may have hung on a stack machine: the entry in its node's list, the OS
  // list, the metrics and the events. It must run before the machine goes out of scope, else the
  // node keeps a pointer to dead stack memory. The members are set back to null where they are
  // released here directly.
  static void Free(kvm_t *V)
  {
    // The machine lives on the stack: its node forgets it (a node destroys the machines it
    // still lists).
    if (V->N != nullptr)
      KULLRemove(&V->N->VMList, V->VMID, nullptr);
    V->N = nullptr;
    KNodeFreeOSList(&V->OSList);
    KGMetricFree(&V->GMetric);
    if (V->GEventsList != nullptr) {
      // The items go first, then the list that held them; deleting the list is a separate step.
      KGEventFreeItemList(V->GEventsList, TRUE, nullptr);
      delete V->GEventsList;
      V->GEventsList = nullptr;
    }
  }
  krm_t *R = nullptr;
};

TEST_F(KWikiVMTest, RecordTextsSetMachineFields)
{
  knode_t *Host = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node01", &Host));
  // One report per row. Prepare sets the state before the call and Check looks at the result; both
  // may be null. WithRM chooses between reporting through R and passing no manager.
  struct Row {
    const char *Name, *Text;
    bool WithRM;
    const char *EMsg; // EMsg after the call; it starts as "stale"
    std::function<void(kvm_t *)> Prepare;
    std::function<void(const kvm_t *)> Check;
  };
  const Row Rows[] = {
    {"configured processors and memory", "CPROC=4;CMEMORY=2048", false, "", nullptr,
     [](const kvm_t *V) {
       EXPECT_EQ(4, V->CRes.Procs);
       EXPECT_EQ(2048, V->CRes.Mem);
     }},
    {"available resources, blank separated", "APROC=2 AMEMORY=512 ADISK=10 ASWAP=64", false, "",
     nullptr,
     [](const kvm_t *V) {
       EXPECT_EQ(2, V->ARes.Procs);
       EXPECT_EQ(512, V->ARes.Mem);
       EXPECT_EQ(10, V->ARes.Disk);
       EXPECT_EQ(64, V->ARes.Swap);
       EXPECT_EQ(0, V->CRes.Procs) << "available keys leave the configured side";
     }},
    {"configured disk and swap", "CDISK=100;CSWAP=32", false, "", nullptr,
     [](const kvm_t *V) {
       EXPECT_EQ(100, V->CRes.Disk);
       EXPECT_EQ(32, V->CRes.Swap);
     }},
    {"generic resources", "CRES=gpu:4;ARES=gpu:3", false, "", nullptr,
     [](const kvm_t *V) {
       // The index has to be above 0 before the counts mean anything: the lookup shows that the
       // report itself made the name gpu known.
       const int G = KUMAGetIndex(keGRes, "gpu", kVerify);
       ASSERT_GT(G, 0);
       EXPECT_EQ(4, KSNLGetIndexCount(&V->CRes.GenericRes, G));
       EXPECT_EQ(3, KSNLGetIndexCount(&V->ARes.GenericRes, G));
     }},
    {"count out of range is an error and keeps the value", "CMEMORY=99999999999", false,
     "invalid value '99999999999' for attribute CMEMORY",
     [](kvm_t *V) { V->CRes.Mem = 100; },
     [](const kvm_t *V) { EXPECT_EQ(100, V->CRes.Mem); }},
    {"classes change no resource", "CCLASS=[batch:2]", false, "", nullptr,
     [](const kvm_t *V) { EXPECT_EQ(0, V->CRes.Procs); }},
    {"file systems change nothing", "AFS=/scratch:100;CFS=/scratch:200", false, "", nullptr,
     [](const kvm_t *V) {
       EXPECT_EQ(0, V->ARes.Disk);
       EXPECT_EQ(0, V->CRes.Disk);
     }},
    {"ACLASS is taken as ACL and ignored", "ACLASS=[batch:2]", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_EQ(0, V->ARes.Procs); }},
    {"OS is OS, not OSLIST", "OS=linux", false, "", nullptr,
     [](const kvm_t *V) {
       EXPECT_EQ(KUMAGetIndex(keOpsys, "linux", kVerify), V->ActiveOS);
       // The comparison above would also hold if the name were unknown and both sides were 0, so
       // the index is checked to be a real one.
       EXPECT_GT(V->ActiveOS, 0);
       EXPECT_EQ(nullptr, V->OSList);
     }},
    {"OSLIST replaces the list", "OSLIST=rhel,sles", false, "", nullptr,
     [](const kvm_t *V) {
       ASSERT_NE(nullptr, V->OSList);
       EXPECT_EQ(KUMAGetIndex(keOpsys, "rhel", kVerify), V->OSList[0].AIndex);
       EXPECT_EQ(KUMAGetIndex(keOpsys, "sles", kVerify), V->OSList[1].AIndex);
       // An entry with index 0 ends the list, so two names take three entries.
       EXPECT_EQ(0, V->OSList[2].AIndex);
       EXPECT_EQ(0, V->ActiveOS) << "the list does not pick the machine's OS";
     }},
    {"processor load", "CPULOAD=1.5", false, "", nullptr,
     [](const kvm_t *V) { EXPECT_DOUBLE_EQ(1.5, V->CPULoad); }},
    {"processor load not a number is 0", "CPULOAD=busy", false,
     "invalid value 'busy' for attribute CPULOAD", [](kvm_t *V) { V->CPULoad = 3.0; },
     [](const kvm_t *V) { EXPECT_DOUBLE_EQ(0.0, V->CPULoad); }},
    {"power off", "POWER=off", false, "", nullptr,
     [](const kvm_t *V) { EXPECT_EQ(kpowOff, V->PowerState); }},
    {"power on from off", "POWER=on", false, "", [](kvm_t *V) { V->PowerState = kpowOff; },
     [](const kvm_t *V) { EXPECT_EQ(kpowOn, V->PowerState); }},
    {"state without manager", "STATE=Busy:running", false, "", nullptr,
     [](const kvm_t *V) {
       // The text splits at the colon: Busy becomes the state and running the substate. Both are
       // new to this machine, so both change times take the current clock.
       EXPECT_EQ(knsBusy, V->State);
       EXPECT_EQ("running", V->SubState);
       EXPECT_EQ("running", V->LastSubState);
       EXPECT_EQ(1700000000UL, V->LastSubStateMTime);
       EXPECT_EQ(1700000000UL, V->StateMTime);
     }},
    {"state of a manager goes to its slot", "STATE=Idle", true, "",
     [](kvm_t *V) { V->State = knsBusy; },
     [](const kvm_t *V) {
       // With a manager the state lands in the slot of its Index, here 1, and the machine's own
       // State keeps the knsBusy set beforehand.
       EXPECT_EQ(knsIdle, V->RMState[1]);
       EXPECT_EQ(knsBusy, V->State) << "the machine layer merges the slots";
     }},
    {"unchanged state keeps its time", "STATE=Idle", false, "",
     [](kvm_t *V) {
       V->State = knsIdle;
       V->StateMTime = 1600000000;
     },
     [](const kvm_t *V) { EXPECT_EQ(1600000000UL, V->StateMTime); }},
    {"destroyed substate, whatever the word", "STATE=Running:DESTROYED", false, "",
     [](kvm_t *V) { bmset(&V->Flags, kvmfCanMigrate); },
     [](const kvm_t *V) {
       // The substate decides here: the word Running still gives knsActive, while DESTROYED sets
       // the destroyed flag and takes away the ability to migrate that Prepare had granted.
       EXPECT_TRUE(bmisset(&V->Flags, kvmfDestroyed));
       EXPECT_FALSE(bmisset(&V->Flags, kvmfCanMigrate));
       EXPECT_EQ(knsActive, V->State);
     }},
    {"can migrate", "VARATTR=canmigrate", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_TRUE(bmisset(&V->Flags, kvmfCanMigrate)); }},
    {"cannot migrate, any case", "VARATTR=CannotMigrate", false, "stale",
     [](kvm_t *V) { bmset(&V->Flags, kvmfCanMigrate); },
     [](const kvm_t *V) { EXPECT_FALSE(bmisset(&V->Flags, kvmfCanMigrate)); }},
    {"variables", "VARIABLE=color:blue;VARIABLE=flag", false, "stale", nullptr,
     [](const kvm_t *V) {
       // The colon parts name from value, and a name without one is stored with an empty value.
       // Repeating the key adds to the map instead of replacing it.
       ASSERT_EQ(2U, V->Variables.size());
       EXPECT_EQ("blue", V->Variables.at("color"));
       EXPECT_EQ("", V->Variables.at("flag"));
     }},
    {"empty variable adds nothing", "VARIABLE=", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_TRUE(V->Variables.empty()); }},
    {"network address", "NETADDR=10.1.2.3", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_EQ("10.1.2.3", V->NetAddr); }},
    {"container node", "CONTAINERNODE=node01", false, "stale", nullptr,
     [Host](const kvm_t *V) { EXPECT_EQ(Host, V->N); }},
    {"unknown container node leaves the parent", "CONTAINERNODE=nodeX", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_EQ(nullptr, V->N); }},
    {"container node without a name", "CONTAINERNODE=", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_EQ(nullptr, V->N); }},
    {"a completed machine keeps its parent", "CONTAINERNODE=node01", false, "stale",
     [](kvm_t *V) { bmset(&V->Flags, kvmfCompleted); },
     [](const kvm_t *V) { EXPECT_EQ(nullptr, V->N); }},
    {"metric with label and value", "GMETRIC[temp]=42", false, "stale", nullptr,
     [](const kvm_t *) { EXPECT_GT(KUMAGetIndex(keGMetrics, "temp", kVerify), 0); }},
    {"metric without label", "GMETRIC=42", false, "gmetric attribute malformed - no label",
     nullptr, nullptr},
    {"metric without value", "GMETRIC[temp]=", false,
     "gmetric attribute 'temp' malformed - no value", nullptr, nullptr},
    {"metric table full", "GMETRIC[a]=1;GMETRIC[b]=2;GMETRIC[c]=3", false,
     "cannot add gmetric 'c' - buffer full", nullptr, nullptr},
    {"unknown and ignored keys", "BOGUS=1;MAXTASK=4;NAME=x", false, "stale", nullptr,
     [](const kvm_t *V) { EXPECT_EQ(0, V->CRes.Procs); }},
    {"a later attribute's outcome replaces an earlier error", "CPROC=x;CPROC=2", false, "",
     nullptr, [](const kvm_t *V) { EXPECT_EQ(2, V->CRes.Procs); }},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The table has room for two metric names. Without this reset, temp from an earlier row would
    // hold one of them, and the row that fills the table would fail at b instead of c.
    KGMetricReset();
    kvm_t V{};
    KUStrCpy(V.VMID, "vm1", sizeof(V.VMID));
    if (W.Prepare)
      W.Prepare(&V);
    // The starting text tells a message that was cleared from one that was not touched: rows
    // expecting "" prove that the update emptied it, rows expecting "stale" that it left it alone.
    char EMsg[KMAX_LINE] = "stale";
    // The result is SUCCESS even for rows with a malformed value: a bad attribute shows up in EMsg
    // alone and does not fail the report.
    EXPECT_EQ(SUCCESS, KWikiVMUpdate(&V, W.Text, W.WithRM ? R : nullptr, EMsg));
    EXPECT_STREQ(W.EMsg, EMsg);
    if (W.Check)
      W.Check(&V);
    // These hold for each row, including those whose attributes were unknown or in error: an
    // accepted report stamps the machine and marks it created and ready.
    EXPECT_EQ(1700000000UL, V.UpdateTime);
    EXPECT_TRUE(bmisset(&V.Flags, kvmfCreationCompleted));
    EXPECT_TRUE(bmisset(&V.IFlags, kvmifReadyForUse));
    // The next row builds another vm1. Were this one still listed by node01 after the container
    // row, the node would point at a machine that no longer exists.
    Free(&V);
  }
}

TEST_F(KWikiVMTest, NullMachineOrEmptyTextFails)
{
  kvm_t V{};
  // A missing machine, an empty text and a null text are refused alike. The last two calls share
  // V, so the checks below cover both of them.
  EXPECT_EQ(FAILURE, KWikiVMUpdate(nullptr, "CPROC=1", R));
  EXPECT_EQ(FAILURE, KWikiVMUpdate(&V, "", R));
  EXPECT_EQ(FAILURE, KWikiVMUpdate(&V, nullptr, R));
  EXPECT_EQ(0UL, V.UpdateTime) << "a refused report changes nothing";
  EXPECT_FALSE(bmisset(&V.Flags, kvmfCreationCompleted));
}

TEST_F(KWikiVMTest, ReportingManagerIsAddedAndSameSubstateKeepsItsTime)
{
  kvm_t V{};
  KUStrCpy(V.VMID, "vm2", sizeof(V.VMID));
  // First report at 1700000000: the substate is new, so its time is set, and the reporting manager
  // becomes the machine's RM.
  ASSERT_EQ(SUCCESS, KWikiVMUpdate(&V, "STATE=Idle:booting", R));
  EXPECT_EQ(R, V.RM);
  EXPECT_EQ(1700000000UL, V.LastSubStateMTime);

  // The clock now reads 1700000060. UpdateTime follows it, while the substate time stays, since
  // booting was already recorded.
  KSched.Time += 60;
  ASSERT_EQ(SUCCESS, KWikiVMUpdate(&V, "STATE=Idle:booting", R));
  EXPECT_EQ(1700000000UL, V.LastSubStateMTime) << "the same substate again is no change";
  EXPECT_EQ(1700000060UL, V.UpdateTime);

  // At 1700000120 the substate changes to ready, and now its time moves as well.
  KSched.Time += 60;
  ASSERT_EQ(SUCCESS, KWikiVMUpdate(&V, "STATE=Idle:ready", R));
  EXPECT_EQ("ready", V.LastSubState);
  EXPECT_EQ(1700000120UL, V.LastSubStateMTime);
  Free(&V);
}

TEST_F(KWikiVMTest, QuotedEventMessageKeepsItsBlanks)
{
  kvm_t V{};
  KUStrCpy(V.VMID, "vm3", sizeof(V.VMID));
  // The brackets carry the event's name and, after the colon, its time: 1699999000 is kept instead
  // of the clock's 1700000000. CPROC behind the quoted text shows that parsing goes on at the
  // right place.
  ASSERT_EQ(SUCCESS, KWikiVMUpdate(&V, "GEVENT[hot:1699999000]='disk warm; fan ok' CPROC=2", R));
  EXPECT_EQ(2, V.CRes.Procs) << "the quoted blanks and ';' do not end the token early";
  ASSERT_NE(nullptr, V.GEventsList);
  kgevent_obj_t *E = nullptr;
  // E points into the machine's list and is read again after the second report, so that report has
  // to change this same item in place.
  ASSERT_EQ(SUCCESS, KGEventGetItem("hot", V.GEventsList, &E));
  EXPECT_EQ("disk warm; fan ok", E->GEventMsg);
  EXPECT_EQ(0, E->Severity);
  EXPECT_EQ(1699999000UL, E->GEventMTime);

  // Within the re-arm time the message changes and the time stays.
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("hot", &D));
  // The clock is 1000 past the event's time, far below this limit, so the second report falls
  // within it.
  D->GEventReArm = 1000000;
  ASSERT_EQ(SUCCESS, KWikiVMUpdate(&V, "GEVENT[hot]=cool", R));
  EXPECT_EQ("cool", E->GEventMsg);
  EXPECT_EQ(1699999000UL, E->GEventMTime);
  Free(&V);
}

} // namespace
