// Virtual-machine attributes, XML forms, displays, metrics and host-list rewrite.
#include "KVMXML.h"

#include <gtest/gtest.h>

#include <string>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KVMDir.h"
#include "KVMTestUtil.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

// With kdfString the void ** handed to the setter is the text itself, not the address of a pointer
// to it. The cast also drops const, so a setter that wrote through it would write into a string
// literal.
void **Text(const char *S)
{
  return reinterpret_cast<void **>(const_cast<char *>(S));
}

using KVMSetAttrTest = KVMTest;

TEST_F(KVMSetAttrTest, NumbersAreReadWithTheirBaseAndRangeChecked)
{
  struct Row { const char *Name; KVMAttrEnum A; const char *Value; int RC; int Want; };
  // The rows share one VM and run in order: the refused memory rows expect 4096 because the
  // "memory" row stored it just before them. The base differs by attribute, so "010" gives 8 as
  // memory but 10 as a migration count.
  const Row Rows[] = {
    {"decimal processors", kvmaCProcs, "8", SUCCESS, 8},
    {"hexadecimal processors", kvmaCProcs, "0x10", SUCCESS, 16},
    {"octal memory", kvmaCMem, "010", SUCCESS, 8},
    {"memory", kvmaCMem, "4096", SUCCESS, 4096},
    {"unreadable memory refused", kvmaCMem, "lots", FAILURE, 4096},
    {"trailing junk refused", kvmaCMem, "12MB", FAILURE, 4096},
    {"out of range refused", kvmaCMem, "99999999999", FAILURE, 4096},
    {"empty refused", kvmaCMem, "", FAILURE, 4096},
    {"negative disk", kvmaADisk, "-1", SUCCESS, -1},
    {"migrations are decimal", kvmaMigrateCount, "010", SUCCESS, 10},
  };
  kvm_t *V = VM("vm01");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, KVMSetAttr(V, R.A, Text(R.Value), kdfString, kSet));
    // The last arm catches everything but processors, memory and disk, so a row for a further
    // attribute would be compared with MigrationCount unless it gets its own arm.
    const int Got = (R.A == kvmaCProcs) ? V->CRes.Procs
                    : (R.A == kvmaCMem) ? V->CRes.Mem
                    : (R.A == kvmaADisk) ? V->ARes.Disk
                                         : V->MigrationCount;
    EXPECT_EQ(R.Want, Got);
  }
}

TEST_F(KVMSetAttrTest, AvailableProcessorsFollowTheState)
{
  struct Row { const char *Name; KNodeStateEnum S; int Want; };
  const Row Rows[] = {
    {"idle", knsIdle, 4}, {"running", knsActive, 4}, {"reserved", knsReserved, 4},
    {"down", knsDown, 0}, {"unknown", knsUnknown, 0}, {"none", knsNONE, 0},
  };
  kvm_t *V = VM("vm01");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    V->State = R.S;
    // 99 is not an expected result in any row, so a setter that left the field alone would fail in
    // each state. For a down VM a reported "4" still returns SUCCESS but is stored as 0.
    V->ARes.Procs = 99;
    ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAProcs, Text("4"), kdfString, kSet));
    EXPECT_EQ(R.Want, V->ARes.Procs);
  }
}

TEST_F(KVMSetAttrTest, AliasesVariablesAndFlags)
{
  kvm_t *V = VM("vm01");
  kvm_t *W = VM("vm02");
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, Text("a.example"), kdfString, kAdd));
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, Text("b.example"), kdfString, kAdd));
  // Set replaces every alias by the new one.
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaAlias, Text("c.example"), kdfString, kSet));
  char Buf[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KVMAToString(V, kvmaAlias, Buf, sizeof(Buf), nullptr));
  EXPECT_STREQ("c.example", Buf);
  EXPECT_EQ(FAILURE, KVMFind("a.example", nullptr));
  // An alias any VM has is refused, in set mode too, and changes nothing.
  EXPECT_EQ(FAILURE, KVMSetAttr(W, kvmaAlias, Text("c.example"), kdfString, kSet));
  EXPECT_EQ(nullptr, W->Aliases);
  kvm_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KVMFind("c.example", &Got));
  EXPECT_EQ(V, Got);

  // Variables are joined by '+', and a value follows its ':'. Add mode keeps what is there, so the
  // second call appends c; its quotes are dropped while the blank inside the value stays.
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaVariables, Text("a:1+b"), kdfString, kAdd));
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaVariables, Text("\"c\":\"x y\""), kdfString, kAdd));
  ASSERT_EQ(SUCCESS, KVMAToString(V, kvmaVariables, Buf, sizeof(Buf), nullptr));
  EXPECT_STREQ("a:1+b+c:x y", Buf);
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaVariables, Text("a"), kdfString, kUnset));
  ASSERT_EQ(SUCCESS, KVMAToString(V, kvmaVariables, Buf, sizeof(Buf), nullptr));
  EXPECT_STREQ("b+c:x y", Buf);

  // This bit must not show up in the text after a kSet. The input also mixes case, separators and
  // brackets, and its unknown word is skipped without failing the call.
  bmset(&V->Flags, kvmfDestroyed);
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaFlags, Text("CanMigrate, [shared] bogus"), kdfString, kSet));
  ASSERT_EQ(SUCCESS, KVMAToString(V, kvmaFlags, Buf, sizeof(Buf), nullptr));
  EXPECT_STREQ("canmigrate,shared", Buf);
}

TEST_F(KVMSetAttrTest, TriggersAreNotTakenFromReports)
{
  kvm_t *V = VM("vm01");
  EXPECT_EQ(FAILURE, KVMSetAttr(V, kvmaTrigger, Text("atype=exec,action=/bin/true,etype=start"),
                                kdfString, kSet));
  EXPECT_EQ(nullptr, V->T);
  // Lower libraries (the drivers) reach the same setter and get the same refusal.
  EXPECT_EQ(FAILURE, KVMDirSetAttr(V, kvmaTrigger, Text("atype=exec,action=/bin/true"),
                                   kdfString, kSet));
  EXPECT_EQ(nullptr, V->T);
}

using KVMAToStringTest = KVMTest;

TEST_F(KVMAToStringTest, RendersWhatIsSet)
{
  kvm_t *V = VM("vm01");
  knode_t *N = Node("node01");
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N));
  V->ARes.Disk = -1;
  V->ActiveOS = KUMAGetIndex(keOpsys, "linux", kAdd);
  // Both fields hold the same index, which is why the next system renders as empty below: it is
  // shown when it differs from the active one.
  V->NextOS = V->ActiveOS;
  V->PowerState = kpowOff;
  // A disk of -1 is hidden by default, and the verbose bit makes the raw number visible. The other
  // rows pass no bitmap, so a null mode must be accepted.
  kbitmap_t Verbose{};
  bmset(&Verbose, kcmVerbose);
  struct Row { const char *Name; KVMAttrEnum A; const kbitmap_t *M; const char *Want; };
  const Row Rows[] = {
    {"negative disk hidden", kvmaADisk, nullptr, ""},
    {"negative disk when verbose", kvmaADisk, &Verbose, "-1"},
    {"container node", kvmaContainerNode, nullptr, "node01"},
    {"os", kvmaActiveOS, nullptr, "linux"},
    {"next os equal to the active one", kvmaNextOS, nullptr, ""},
    {"powered off", kvmaPowerIsEnabled, nullptr, "FALSE"},
    {"power state", kvmaPowerState, nullptr, "Off"},
    {"time-to-live always", kvmaEffectiveTTL, nullptr, "0"},
    {"no migrations", kvmaMigrateCount, nullptr, ""},
    {"state", kvmaState, nullptr, ""},
  };
  char Buf[KMAX_LINE];
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, KVMAToString(V, R.A, Buf, sizeof(Buf), R.M));
    EXPECT_STREQ(R.Want, Buf);
  }
  // The buffer starts non-empty so that the check below proves the failing call itself emptied it.
  Buf[0] = 'x';
  EXPECT_EQ(FAILURE, KVMAToString(nullptr, kvmaID, Buf, sizeof(Buf), nullptr));
  EXPECT_STREQ("", Buf);
}

TEST_F(KVMAToStringTest, EveryAttributeSurvivesTheElement)
{
  kvm_t *V = VM("vm01");
  struct Row { KVMAttrEnum A; const char *Value; };
  // The comparison is by text, so each value is written just as KVMAToString prints it: a load of
  // 1.25 has to be "1.250000". The two systems must differ, because equal ones would print the
  // next as empty.
  const Row Rows[] = {
    {kvmaActiveOS, "linux"}, {kvmaADisk, "50"}, {kvmaAMem, "0"}, {kvmaCDisk, "500"},
    {kvmaCMem, "2048"}, {kvmaCProcs, "2"}, {kvmaCPULoad, "1.250000"},
    {kvmaDescription, "db"}, {kvmaEffectiveTTL, "60"}, {kvmaFlags, "canmigrate,onetimeuse"},
    {kvmaLastMigrateTime, "1600000000"}, {kvmaLastSubState, "old"},
    {kvmaLastSubStateMTime, "1600000001"}, {kvmaMigrateCount, "2"}, {kvmaNextOS, "bsd"},
    {kvmaSpecifiedTTL, "120"}, {kvmaStartTime, "1600000002"}, {kvmaSubState, "new"},
    {kvmaVariables, "k:v"}, {kvmaAlias, "one.example"},
  };
  for (const Row &R : Rows)
    ASSERT_EQ(SUCCESS, KVMSetAttr(V, R.A, Text(R.Value), kdfString, kSet)) << KVMAttr[R.A];
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "vm"));
  ASSERT_EQ(SUCCESS, KVMToXML(V, E, nullptr));
  // The first VM goes away before its name is used again, so what the second one shows can only
  // come from the element.
  ASSERT_EQ(SUCCESS, KVMDestroy(&V, nullptr));
  kvm_t *R = VM("vm01");
  ASSERT_EQ(SUCCESS, KVMFromXML(R, E));
  // The element is freed before the values are read back, so the VM must hold its own copies and
  // not pointers into it.
  KXMLDestroyE(&E);
  char Buf[KMAX_LINE];
  for (const Row &Want : Rows) {
    SCOPED_TRACE(KVMAttr[Want.A]);
    ASSERT_EQ(SUCCESS, KVMAToString(R, Want.A, Buf, sizeof(Buf), nullptr));
    EXPECT_STREQ(Want.Value, Buf);
  }
}

using KVMShowTest = KVMTest;

TEST_F(KVMShowTest, DisplayLines)
{
  kvm_t *V = VM("vm01");
  V->State = knsIdle;
  V->CRes.Procs = 4;
  V->CRes.Mem = 8192;
  ASSERT_EQ(SUCCESS, KVMSetAttr(V, kvmaVariables, Text("a:1+b"), kdfString, kSet));
  std::string Out;
  ASSERT_EQ(SUCCESS, KVMShow(&Out, V, TRUE, TRUE));
  // The configured figures stand alone because no utilization has been reported yet. The variables
  // a:1+b change form: a value is quoted after '=', a name without one stays bare.
  EXPECT_EQ("  VM[vm01]  State: Idle  ActiveOS: \n"
            "    Procs: 4  Mem: 8192 MB\n"
            "    ALERT: container node is NULL\n"
            "    Variables: a=\"1\" b\n",
            Out);
  // With this flag the available amounts come before the configured ones, here 2 of 4 processors
  // and 1024 of 8192 MB, and the load gets two decimals.
  bmset(&V->Flags, kvmfUtilizationReported);
  V->ARes.Procs = 2;
  V->ARes.Mem = 1024;
  V->CPULoad = 0.5;
  Out.clear();
  ASSERT_EQ(SUCCESS, KVMShow(&Out, V, FALSE, FALSE));
  EXPECT_NE(std::string::npos, Out.find("    Procs: 2/4 (CPULoad: 0.50)  Mem: 1024/8192 MB\n"));
  EXPECT_EQ(FAILURE, KVMShow(&Out, nullptr, FALSE, FALSE));
}

TEST_F(KVMShowTest, PendingActions)
{
  kvm_t *V = VM("vm01");
  V->ActiveOS = KUMAGetIndex(keOpsys, "linux", kAdd);
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KVMToPendingActionXML(V, &E));
  V->PowerSelectState = kpowOn;
  V->PowerState = kpowOff;
  // A requested state of On against an actual Off makes a power action, but just while PowerMTime
  // is recent: 3600 seconds back is already too old, 10 seconds back is accepted.
  V->PowerMTime = Now - 3600;
  EXPECT_EQ(FAILURE, KVMToPendingActionXML(V, &E)) << "a power request older than an hour";
  V->PowerMTime = Now - 10;
  ASSERT_EQ(SUCCESS, KVMToPendingActionXML(V, &E));
  char Buf[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "type", nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("vmpoweron", Buf);
  kxml_t *C = nullptr;
  EXPECT_EQ(SUCCESS, KXMLGetChild(E, "vmpoweron", nullptr, &C));
  KXMLDestroyE(&E);

  // The power request is still open at this point, yet a next system other than the active one
  // must produce the provisioning child.
  V->NextOS = KUMAGetIndex(keOpsys, "bsd", kAdd);
  ASSERT_EQ(SUCCESS, KVMToPendingActionXML(V, &E));
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "vmosprovision", nullptr, &C));
  EXPECT_EQ(SUCCESS, KXMLGetAttr(C, "targetos", nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("bsd", Buf);
  KXMLDestroyE(&E);
}

using KVMGMetricTest = KVMTest;

TEST_F(KVMGMetricTest, SamplesAreStoredAndTheUnsetMarkIsRefused)
{
  kvm_t *V = VM("vm01");
  const int GM = KUMAGetIndex(keGMetrics, "temp", kAdd);
  ASSERT_GT(GM, 0);
  struct Row { const char *Name; int Index; const char *Value; int RC; };
  const Row Rows[] = {
    {"a sample", GM, "41.5", SUCCESS},
    {"the unset mark", GM, "999999999", FAILURE},
    {"not a number", GM, "warm", FAILURE},
    {"index 0", 0, "1", FAILURE},
    {"index past the table", KGMetric.Size, "1", FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, KVMSetGMetric(V, R.Index, R.Value));
  }
  ASSERT_NE(nullptr, V->GMetric);
  // Two of the refused rows use the same index as the good sample, so a load of 41.5 and a count
  // of 1 show that they changed nothing.
  EXPECT_DOUBLE_EQ(41.5, V->GMetric[GM]->IntervalLoad);
  EXPECT_EQ(1UL, V->GMetric[GM]->SampleCount);
  char Buf[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KVMAToString(V, kvmaGMetric, Buf, sizeof(Buf), nullptr));
  EXPECT_STREQ("temp:41.50", Buf);
}

using KVMStringToPNStringTest = KVMTest;

TEST_F(KVMStringToPNStringTest, HostedMachinesBecomeTheirNodes)
{
  ASSERT_EQ(SUCCESS, KVMSetParent(VM("vm01"), Node("node01")));
  VM("vm02");
  struct Row { const char *Name, *In, *Want; };
  const Row Rows[] = {
    {"comma", "vm01,vm02", "node01,vm02"},
    {"plus stays", "vm01+vm02", "node01+vm02"},
    {"colon", "vm02:vm01", "vm02:node01"},
    {"unknown names stay", "other", "other"},
    {"empty", "", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out = "stale";
    ASSERT_EQ(SUCCESS, KVMStringToPNString(R.In, &Out));
    EXPECT_EQ(R.Want, Out);
  }
  // Input and output are the same string here, so the function must finish reading the input
  // before it changes the output.
  std::string Same = "vm01,vm02";
  ASSERT_EQ(SUCCESS, KVMStringToPNString(Same.c_str(), &Same));
  EXPECT_EQ("node01,vm02", Same);
}

} // namespace
