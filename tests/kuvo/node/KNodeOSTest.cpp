/*
 * Exercises node OS lists, provisioning checks and requests, image configuration and reboots
 * against the shared scheduler tables. KNodeOSTest resets those tables, installs KNodeOSTestModify
 * as the node-modify hook and points its nodes at one resource manager, so a provisioning call
 * ends as a text line in KNodeOSRec instead of reaching a manager. Tests then compare the returned
 * code, the message, NextOS and the recorded lines. The reboot fixture adds generated shell
 * scripts that write down their arguments. Because the tables and the recorder are process-wide,
 * SetUp and TearDown both have to clear what a test changed.
 */
#include "KNodeOS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobLife.h"
#include "KMB.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeOps.h"
#include "KNodeTestUtil.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// A recording resource manager for node modifications: "node|attr|value"; Refuse makes it
// answer "manager busy".
struct KNodeOSCalls {
  std::vector<std::string> Modify;
  bool Refuse = false;
} KNodeOSRec;

// Hook for Ops.NodeModify. A call for a virtual machine is told apart by a non-null SV, so setting
// win on a machine of h1 gives "h1:vm|<knaOS>|win", while the node itself gives "h1|<knaOS>|win".
int KNodeOSTestModify(knode_t *SN, void *SV, const char *, krm_t *, KNodeAttrEnum AIndex,
                      const char *Value, kbool_t, KObjectSetModeEnum, char *EMsg, int *)
{
  // Recorded before the refusal is looked at, so a refused request still appears in Modify.
  KNodeOSRec.Modify.push_back(std::string(SN->Name) + (SV != nullptr ? ":vm" : "") + "|" +
                              std::to_string(AIndex) + "|" + Value);
  if (KNodeOSRec.Refuse) {
    snprintf(EMsg, KMAX_LINE, "manager busy");
    return FAILURE;
  }
  return SUCCESS;
}

} // namespace

// Fixture that owns the manager, the QoS and the jobs its helpers hand out. Nodes and jobs hold
// pointers to these members, so TearDown removes the jobs and empties the node table while the
// members still exist.
class KNodeOSTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
    KNLProvisionBucketsReset();
    // The recorder is a file-wide object; without this, calls and a Refuse setting left by an
    // earlier test would break checks such as Modify.empty().
    KNodeOSRec = KNodeOSCalls{};
    knodeops_t Ops{};
    Ops.NodeModify = KNodeOSTestModify;
    KNodeOpsSet(&Ops);
    RM.FuncURL[krmNodeModify] = "exec:///bin/true";
    // kAdd enters the name if it is missing and yields its index. Tests compare against these
    // numbers, and 0 stands for no OS.
    Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
    Win = KUMAGetIndex(keOpsys, "win", kAdd);
    Hyper = KUMAGetIndex(keOpsys, "hyper", kAdd);
  }
  void TearDown() override
  {
    // Taken by reference because KJobRemove receives the address of the pointer held in the
    // vector.
    for (kjob_t *&J : Jobs)
      KJobRemove(&J);
    KMBFree(&KSched.MB, TRUE);
    // Only tests of the template fallback create DefaultN. Its list is released with free and the
    // node with delete, and the pointer is cleared so that later code finds no template.
    if (KSched.DefaultN != nullptr) {
      std::free(KSched.DefaultN->OSList);
      delete KSched.DefaultN;
      KSched.DefaultN = nullptr;
    }
    KNodeOpsSet(nullptr);
    KNLProvisionBucketsReset();
    KNodeTableReset();
    KNodeTest::TearDown();
  }

  // Adds a node served by the fixture's manager. With a null OSList the node gets no list of its
  // own, which is the condition for falling back to the template.
  knode_t *Node(const char *Name, const char *OSList = nullptr)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->RM = &RM;
    N->CRes.Procs = 8;
    if (OSList != nullptr) {
      EXPECT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, OSList, kSet, FALSE));
    }
    return N;
  }
  // Creates a job and remembers it for TearDown. Only a job asked for with Provision is tied to Q,
  // so setting the flag on the shared Q leaves the plain jobs without it.
  kjob_t *Job(const char *Name, bool Provision)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    if (Provision) {
      bmset(&Q.Flags, kqfProvision);
      J->Credential.Q = &Q;
    }
    Jobs.push_back(J);
    return J;
  }
  // Turns a list into comparable text, such as "linux,win". An entry with AIndex 0 ends the list,
  // and KMAX_OSLIST bounds the walk if no such entry comes first; a null list gives no names.
  static std::string List(const knodea_s *L)
  {
    std::string S;
    for (int I = 0; L != nullptr && I < KMAX_OSLIST && L[I].AIndex > 0; I++)
      S += std::string(S.empty() ? "" : ",") + KAList[keOpsys][L[I].AIndex];
    return S;
  }

  krm_t RM{};
  kqos_t Q{};
  int Linux = 0, Win = 0, Hyper = 0;
  std::vector<kjob_t *> Jobs;
};

// Both ':' and ',' separate names. Set mode keeps duplicates, so the first text yields 3 entries;
// add mode skips a name already listed, so linux leaves 3 and bsd makes 4.
TEST_F(KNodeOSTest, ParseOSListSetsAddsAndRecordsVirtualMachineSystems)
{
  knode_t *N = Node("n1");
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "linux:windows,linux", kSet, FALSE));
  EXPECT_EQ("linux,windows,linux", List(N->OSList)) << "duplicates kept";
  EXPECT_EQ(3, KNodeGetOSCount(N));
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "linux", kAdd, FALSE));
  EXPECT_EQ(3, KNodeGetOSCount(N)) << "adding a listed name changes nothing";
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "bsd", kAdd, FALSE));
  EXPECT_EQ("linux,windows,linux,bsd", List(N->OSList));
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "win", kSet, FALSE));
  EXPECT_EQ("win", List(N->OSList)) << "set mode rewrites";
  EXPECT_EQ(FAILURE, KNodeParseOSList(N, nullptr, "x", kSet, FALSE));
  EXPECT_EQ(FAILURE, KNodeParseOSList(N, &N->OSList, nullptr, kSet, FALSE));

  // The VM list is filed under the node's active OS as well as under slot 0, so ActiveOS must be
  // set before the parse. That is why Hyper knows win afterwards and Linux does not.
  N->ActiveOS = Hyper;
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->VMOSList, "linux,win", kSet, TRUE));
  EXPECT_EQ(TRUE, KImageVMOSListHas(0, "LINUX")) << "names compare without case";
  EXPECT_EQ(TRUE, KImageVMOSListHas(Hyper, "win"));
  EXPECT_EQ(FALSE, KImageVMOSListHas(Linux, "win"));
  EXPECT_EQ(TRUE, bmisset(&KSched.VMOSListBM, Linux));
}

TEST_F(KNodeOSTest, ParseOSListTakesAtMost255Names)
{
  knode_t *N = Node("big");
  std::string Text;
  // 300 names built from 20 spellings. Duplicates count in set mode, so the list is full after I =
  // 254, which is "os14", and the remaining 45 names are dropped without a failure.
  for (int I = 0; I < 300; I++)
    Text += "os" + std::to_string(I % 20) + ",";
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, Text.c_str(), kSet, FALSE));
  EXPECT_EQ(255, KNodeGetOSCount(N));
  // Entry 255 must stay 0: it is the end mark that walks over the list, like List above, depend
  // on.
  EXPECT_EQ(0, N->OSList[255].AIndex);
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "extra", kAdd, FALSE));
  EXPECT_EQ(255, KNodeGetOSCount(N)) << "a full list takes no more";
}

// Bare has no list and therefore answers from the template, in the validity test and in the count
// alike. Own lists linux only, and the template's win does not widen it.
TEST_F(KNodeOSTest, ValidOSFallsBackToTheTemplateOnlyWithoutAListOfItsOwn)
{
  KSched.DefaultN = new knode_t{};
  ASSERT_EQ(SUCCESS, KNodeParseOSList(nullptr, &KSched.DefaultN->OSList, "win", kSet, FALSE));
  knode_t *Bare = Node("bare"), *Own = Node("own", "linux");
  knodea_s *E = nullptr;
  EXPECT_EQ(TRUE, KNodeIsValidOS(Bare, Win, &E));
  ASSERT_NE(nullptr, E);
  EXPECT_EQ(Win, E->AIndex);
  EXPECT_EQ(1, KNodeGetOSCount(Bare));
  // E still points at the entry found for Bare, so the null check that follows proves a miss
  // clears the caller's pointer.
  EXPECT_EQ(FALSE, KNodeIsValidOS(Own, Win, &E));
  EXPECT_EQ(nullptr, E);
  EXPECT_EQ(TRUE, KNodeIsValidOS(Own, Linux, nullptr));
  EXPECT_EQ(FALSE, KNodeIsValidOS(nullptr, Linux, nullptr));
  EXPECT_EQ(0, KNodeGetOSCount(nullptr));
}

// A system in the node's own list is reached in one stage, without the QoS flag. A system hosted
// by another image takes two stages, and there the job's QoS must allow provisioning.
TEST_F(KNodeOSTest, CanProvisionOneStageTwoStageAndTheQOSFlag)
{
  knode_t *N = Node("c1", "linux");
  N->ActiveOS = Win;
  kjob_t *Allowed = Job("allowed", true);
  kjob_t *Plain = Job("plain", false);
  // Starts with the other job type, so reading ksjtOSProvision afterwards shows the call wrote it.
  KSystemJobTypeEnum Type = ksjtOSProvision2;
  knodea_s *E = nullptr;
  EXPECT_EQ(TRUE, KNodeCanProvision(N, Plain, nullptr, Linux, &Type, &E));
  EXPECT_EQ(ksjtOSProvision, Type);
  ASSERT_NE(nullptr, E);
  EXPECT_EQ(FALSE, KNodeCanProvision(N, Plain, nullptr, Hyper, &Type, &E));
  EXPECT_EQ(FALSE, KNodeCanProvision(N, Plain, nullptr, 0, &Type, &E));

  // win is not in the node's list, but the hypervisor image hosts it.
  KSched.TwoStageProvisioningEnabled = TRUE;
  // Makes win a VM system of the hyper image, which opens the two-stage way.
  ASSERT_EQ(SUCCESS, KImageProcessConfig("hyper", "VMOSLIST=win"));
  EXPECT_EQ(TRUE, KNodeCanProvision(N, Allowed, nullptr, Win, &Type, nullptr));
  EXPECT_EQ(ksjtOSProvision2, Type);
  CaptureLog(9);
  // Same node, system and settings as the accepted call; only the job differs, so the refusal can
  // come from nothing but the missing flag.
  EXPECT_EQ(FALSE, KNodeCanProvision(N, Plain, nullptr, Win, &Type, nullptr));
  EXPECT_NE(std::string::npos,
            LogText().find("cannot provision (1/2 stage) node c1 to OS win for job plain QOS "
                           "'provision' flag not set)"));
}

// A running provisioning job holds the node through the cached reservation of an end event. If the
// node's NextOS is the requested system, nothing more is needed and Type stays ksjtNONE; if it is
// another system, the job needs a provisioning of its own.
TEST_F(KNodeOSTest, CanProvisionNeedsNothingWhenAProvisioningJobBringsTheOS)
{
  knode_t *N = Node("c2", "linux");
  kjob_t *J = Job("j", false);
  kjob_t *Sys = Job("prov", false);
  Sys->System = new ksysjob_t;
  Sys->System->JobType = ksjtOSProvision;
  bmset(&Sys->Flags, kjfSystemJob);
  Sys->State = kjsRunning;
  krsv_t R;
  snprintf(R.Name, sizeof(R.Name), "prov");
  R.Type = krtJob;
  R.J = Sys;
  kre_t *Ev = new kre_t;
  Ev->Type = kreEnd;
  Ev->HasCachedRsv = TRUE;
  Ev->CachedRsv = &R;
  N->RE.emplace(KSched.Time, Ev);
  KSystemJobTypeEnum Type = ksjtNONE;
  N->NextOS = Linux;
  EXPECT_EQ(TRUE, KNodeCanProvision(N, J, nullptr, Linux, &Type, nullptr));
  EXPECT_EQ(ksjtNONE, Type);
  N->NextOS = Win;
  EXPECT_EQ(TRUE, KNodeCanProvision(N, J, nullptr, Linux, &Type, nullptr));
  EXPECT_EQ(ksjtOSProvision, Type);
}

// The result is an absolute time: the current time, plus the CfgTime of the list entry when the
// node has to change system. A node running linux and asked for win gives KSched.Time + 300.
TEST_F(KNodeOSTest, CfgTimeAddsTheProvisioningTimeOnlyWhenNeeded)
{
  knode_t *N = Node("t1", "linux,win");
  // Entry 1 is win, because the list keeps the order of "linux,win".
  N->OSList[1].CfgTime = 300;
  N->ActiveOS = Linux;
  kjob_t *J = Job("j", false);
  kreq_t *RQ = J->Req[0];
  long At = 0;
  struct Row {
    const char *Name;
    int OS;
    int RC;
    long Want;
  };
  const Row Rows[] = {
      {"no OS asked", 0, SUCCESS, 0},
      {"running it already", Linux, SUCCESS, 0},
      {"provisioned in 300 s", Win, SUCCESS, 300},
      {"cannot be provisioned", Hyper, FAILURE, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    RQ->Opsys = R.OS;
    // Preset to -1 so that the failing row also proves the output is left untouched.
    At = -1;
    EXPECT_EQ(R.RC, KNodeGetCfgTime(N, J, RQ, &At));
    EXPECT_EQ(R.Want < 0 ? -1 : KSched.Time + R.Want, At);
  }
  // The node does not list hyper, yet a job with the flag succeeds and no configuration time is
  // added.
  kjob_t *P = Job("p", true);
  P->Req[0]->Opsys = Hyper;
  EXPECT_EQ(SUCCESS, KNodeGetCfgTime(N, P, P->Req[0], &At)) << "the QoS flag skips the test";
  EXPECT_EQ(KSched.Time, At);
  EXPECT_EQ(FAILURE, KNodeGetCfgTime(N, nullptr, RQ, &At));
}

// The machine has 4 processors with 3 dedicated, so 1 is free. A request for 1 fits; a request for
// 2 does not, but succeeds because linux is in the node's VM list and can be provisioned; win is
// in no such list and fails.
TEST_F(KNodeOSTest, CfgTimeInVirtualMachineModeLooksAtTheMachinesRoom)
{
  knode_t *N = Node("v1");
  ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->VMOSList, "linux", kSet, TRUE));
  kvm_t VM{};
  VM.ActiveOS = Linux;
  VM.CRes.Procs = 4;
  VM.DRes.Procs = 3;
  KULLAdd(&N->VMList, "vm1", &VM, nullptr, nullptr);
  kjob_t *J = Job("vmjob", false);
  kreq_t *RQ = J->Req[0];
  RQ->VMUsagePolicy = kvmupVMOnly;
  RQ->Opsys = Linux;
  RQ->DRes.Procs = 1;
  long At = 0;
  EXPECT_EQ(SUCCESS, KNodeGetCfgTime(N, J, RQ, &At)) << "one free processor is enough";
  EXPECT_EQ(KSched.Time, At);
  RQ->DRes.Procs = 2;
  EXPECT_EQ(SUCCESS, KNodeGetCfgTime(N, J, RQ, &At)) << "no room: provisioning, which is possible";
  RQ->Opsys = Win;
  EXPECT_EQ(FAILURE, KNodeGetCfgTime(N, J, RQ, &At)) << "win is no VM OS of the node";
  // The list holds the address of the local VM, so it is emptied before VM goes out of scope; the
  // null argument means no function for the payload is passed.
  KULLFree(&N->VMList, nullptr);
}

// REQMEM fills the image's own slot, and the first amount seen also fills slot 0, where the later
// 4096 does not replace it. OSLIST drops repeats, so a,b,a becomes a,b, unlike a node's list in
// set mode.
TEST_F(KNodeOSTest, ImageConfigSetsMemoryListsAndReportsUnknownAttributes)
{
  ASSERT_EQ(SUCCESS, KImageProcessConfig("centos", "REQMEM=2048"));
  ASSERT_EQ(SUCCESS, KImageProcessConfig("sles", "REQMEM=4096 VMOSLIST=linux,win OSLIST=a,b,a"));
  int Centos = KUMAGetIndex(keOpsys, "centos", kVerify);
  int Sles = KUMAGetIndex(keOpsys, "sles", kVerify);
  ASSERT_GT(Centos, 0);
  ASSERT_GT(Sles, 0);
  EXPECT_EQ(2048, KSched.VMOSSize[Centos]);
  EXPECT_EQ(4096, KSched.VMOSSize[Sles]);
  EXPECT_EQ(2048, KSched.VMOSSize[0]) << "the first amount is the default";
  EXPECT_EQ(TRUE, KImageVMOSListHas(Sles, "win"));
  EXPECT_EQ(TRUE, KImageVMOSListHas(0, "linux"));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), KSched.OSList);

  ASSERT_EQ(SUCCESS, KImageProcessConfig("rhel", "REQMEM=-5"));
  EXPECT_EQ(0, KSched.VMOSSize[KUMAGetIndex(keOpsys, "rhel", kVerify)]) << "negative becomes 0";

  CaptureLog(9);
  // An unknown attribute is reported in the message buffer and in the log but is no failure: the
  // pair behind it is still applied.
  EXPECT_EQ(SUCCESS, KImageProcessConfig("centos", "COLOR=blue REQMEM=1024"));
  EXPECT_EQ(1024, KSched.VMOSSize[Centos]) << "the known pair still applies";
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_STREQ("unknown attribute 'COLOR=blue' specified", KSched.MB->Data);
  EXPECT_NE(std::string::npos, LogText().find("Unknown attribute 'COLOR=blue' specified for image centos."));

  // Text that is no number and an amount beyond a 32-bit int are both refused, and the 1024 set
  // above survives.
  EXPECT_EQ(FAILURE, KImageProcessConfig("centos", "REQMEM=lots"));
  EXPECT_EQ(FAILURE, KImageProcessConfig("centos", "REQMEM=99999999999"));
  EXPECT_EQ(1024, KSched.VMOSSize[Centos]) << "a refused value changes nothing";
  EXPECT_EQ(FAILURE, KImageProcessConfig("", "REQMEM=1"));
  EXPECT_EQ(FAILURE, KImageProcessConfig("centos", ""));
}

// With a name given, only the lines of that image take effect; with null, all IMAGECFG lines do,
// and the NODECFG line between them is passed over. A bad value ends the reading, so lines before
// it count and lines after it do not.
TEST_F(KNodeOSTest, ImageLoadConfigReadsEveryLineOrOneImage)
{
  // Image names of this test only: the OS name row outlives a test.
  std::string Cfg = "IMAGECFG[ldone] REQMEM=2048\nNODECFG[n1] PRIORITY=3\n"
                    "IMAGECFG[ldtwo] REQMEM=4096\n";
  EXPECT_EQ(SUCCESS, KImageLoadConfig(const_cast<char *>("ldtwo"), Cfg.data()));
  EXPECT_EQ(4096, KSched.VMOSSize[KUMAGetIndex(keOpsys, "ldtwo", kVerify)]);
  // kVerify looks a name up without adding it, so 0 means the line for ldone was never applied.
  EXPECT_EQ(0, KUMAGetIndex(keOpsys, "ldone", kVerify)) << "other images are not read";
  EXPECT_EQ(SUCCESS, KImageLoadConfig(nullptr, Cfg.data()));
  EXPECT_EQ(2048, KSched.VMOSSize[KUMAGetIndex(keOpsys, "ldone", kVerify)]);
  std::string Bad = "IMAGECFG[ldbad] REQMEM=none\nIMAGECFG[ldafter] REQMEM=1\n";
  EXPECT_EQ(FAILURE, KImageLoadConfig(nullptr, Bad.data()));
  EXPECT_EQ(0, KUMAGetIndex(keOpsys, "ldafter", kVerify)) << "stops at the failing line";
}

// Each row is one way for a request to end. Own fails for win although the template lists it,
// since a node's own list hides the template; Bare has no list and succeeds through the template.
TEST_F(KNodeOSTest, ProvisionRefusalsLeaveTheNodeUnchanged)
{
  KSched.DefaultN = new knode_t{};
  ASSERT_EQ(SUCCESS, KNodeParseOSList(nullptr, &KSched.DefaultN->OSList, "win", kSet, FALSE));
  knode_t *Own = Node("own", "linux");
  knode_t *Bare = Node("bare");
  knode_t *NoRM = Node("norm", "linux,win");
  NoRM->RM = nullptr;
  KSched.AggregateNodeActions = FALSE;
  struct Row {
    const char *Name;
    knode_t *N;
    const char *OS;
    bool Refuse;
    int RC;
    const char *Msg;
  };
  const Row Rows[] = {
      {"own list lacks win", Own, "win", false, FAILURE, "node does not support requested OS"},
      {"unknown OS", Own, "plan9", false, FAILURE, "unknown OS requested"},
      {"no method", NoRM, "win", false, FAILURE,
       "cannot provision node norm - no methods available"},
      {"manager refuses", Own, "linux", true, FAILURE, "manager busy"},
      {"template list", Bare, "win", false, SUCCESS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeOSRec.Refuse = R.Refuse;
    // Own serves three rows, so its request fields are cleared each time; otherwise one row's
    // outcome could leak into the next.
    R.N->NextOS = 0;
    R.N->LastOSModRequestTime = 0;
    // The old text and the code 7 must both be replaced by the call, on failure as well as on
    // success.
    char EMsg[KMAX_LINE] = "stale";
    int SC = 7;
    EXPECT_EQ(R.RC, KNodeProvision(R.N, nullptr, nullptr, R.OS, TRUE, FALSE, EMsg, &SC));
    EXPECT_STREQ(R.Msg, EMsg);
    EXPECT_EQ(0, SC);
    if (R.RC == FAILURE) {
      EXPECT_EQ(0, R.N->NextOS);
      EXPECT_EQ(0UL, R.N->LastOSModRequestTime);
    } else {
      EXPECT_EQ(KUMAGetIndex(keOpsys, R.OS, kVerify), R.N->NextOS);
      EXPECT_EQ(static_cast<unsigned long>(KSched.Time), R.N->LastOSModRequestTime);
    }
  }
  knode_t *Empty = Node("nolist");
  // Takes the template's list away so that neither the node nor the template has one. The pointer
  // is cleared because TearDown frees it again, and free accepts null.
  std::free(KSched.DefaultN->OSList);
  KSched.DefaultN->OSList = nullptr;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KNodeProvision(Empty, nullptr, nullptr, "win", TRUE, FALSE, EMsg, nullptr));
  EXPECT_STREQ("node has no OS list and cannot be provisioned", EMsg);
}

// A request for the running system ends as a success with a message and no manager call; "LINUX"
// matches linux. ForceNodeReprovision sends the request anyway.
TEST_F(KNodeOSTest, ProvisionOfTheActiveOSAsksNothingUnlessForced)
{
  knode_t *N = Node("a1", "linux,win");
  N->ActiveOS = Linux;
  N->PowerSelectState = kpowOn;
  KSched.AggregateNodeActions = FALSE;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KNodeProvision(N, nullptr, nullptr, "LINUX", TRUE, FALSE, EMsg, nullptr));
  EXPECT_STREQ("requested OS already active on node", EMsg);
  EXPECT_TRUE(KNodeOSRec.Modify.empty());
  EXPECT_EQ(0, N->NextOS);

  KSched.ForceNodeReprovision = TRUE;
  EXPECT_EQ(SUCCESS, KNodeProvision(N, nullptr, nullptr, "linux", TRUE, FALSE, EMsg, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a1|" + std::to_string(knaOS) + "|linux"}),
            KNodeOSRec.Modify);
  EXPECT_EQ(Linux, N->NextOS);
  // Switched off again so that the next request can only get past the active-OS test because of
  // the power selection.
  KSched.ForceNodeReprovision = FALSE;

  N->PowerSelectState = kpowOff;
  N->NextOS = 0;
  // The fifth argument is FALSE here: NextOS is set, but the recorder still holds just the one
  // forced call.
  EXPECT_EQ(SUCCESS, KNodeProvision(N, nullptr, nullptr, "linux", FALSE, FALSE, EMsg, nullptr));
  EXPECT_EQ(Linux, N->NextOS) << "a node selected off is asked again; no manager call";
  EXPECT_EQ(1u, KNodeOSRec.Modify.size());
}

// The machine's list decides and its NextOS is set; the host has no list and stays unchanged.
// Messages name the machine as host:machine, here h1:vm7.
TEST_F(KNodeOSTest, ProvisionOfAVirtualMachineUsesItsOwnList)
{
  knode_t *N = Node("h1");
  kvm_t VM{};
  snprintf(VM.VMID, sizeof(VM.VMID), "vm7");
  ASSERT_EQ(SUCCESS, KNodeParseOSList(nullptr, &VM.OSList, "win", kSet, FALSE));
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KNodeProvision(N, &VM, nullptr, "win", TRUE, FALSE, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(Win, VM.NextOS);
  EXPECT_EQ(0, N->NextOS);
  EXPECT_EQ((std::vector<std::string>{"h1:vm|" + std::to_string(knaOS) + "|win"}),
            KNodeOSRec.Modify);
  N->RM = nullptr;
  EXPECT_EQ(FAILURE, KNodeProvision(N, &VM, nullptr, "win", TRUE, FALSE, EMsg, nullptr));
  EXPECT_STREQ("cannot provision node h1:vm7 - no methods available", EMsg);
  // VM is a local object outside the node table, so the test releases the list the parser
  // allocated for it.
  std::free(VM.OSList);
}

// With aggregation on, the node is queued in a bucket for its system and the manager is not called
// yet, but NextOS is already set. SetUp emptied the buckets, so the first one is used.
TEST_F(KNodeOSTest, ProvisionAggregatedGoesToTheOSBatch)
{
  knode_t *N = Node("b1", "linux");
  KSched.AggregateNodeActions = TRUE;
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KNodeProvision(N, nullptr, nullptr, "linux", TRUE, FALSE, EMsg, nullptr));
  EXPECT_TRUE(KNodeOSRec.Modify.empty());
  EXPECT_EQ(Linux, KNLProvBucket[0].OS);
  EXPECT_EQ(N, KNLProvBucket[0].NL.Array[0].N);
  EXPECT_EQ(Linux, N->NextOS);
}

// The names are worked through in order: l1 and l2 are requested and selected on, then l3 is not
// found. The result is FAILURE, and the two finished requests are not undone.
TEST_F(KNodeOSTest, ProvisionListStopsAtTheFirstMissingNode)
{
  knode_t *A = Node("l1", "linux"), *B = Node("l2", "linux");
  KSched.AggregateNodeActions = FALSE;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KNodeProvision(nullptr, nullptr, "l1,l2,l3", "linux", TRUE, FALSE, EMsg,
                                    nullptr));
  EXPECT_STREQ("Could not find node l3", EMsg);
  for (knode_t *N : {A, B}) {
    EXPECT_EQ(Linux, N->NextOS) << N->Name;
    EXPECT_EQ(kpowOn, N->PowerSelectState) << N->Name;
  }
  EXPECT_EQ(2u, KNodeOSRec.Modify.size());
}

// Adds a temporary directory with scripts that play the power action, so a reboot really runs a
// command and the test can read what it was given.
class KNodeRebootTest : public KNodeOSTest {
 protected:
  void SetUp() override
  {
    KNodeOSTest::SetUp();
    ASSERT_FALSE(Dir.Path.empty());
    Args = Dir.Path + "/args";
  }
  // A power action that records its arguments and prints Output.
  std::string Script(const char *Output)
  {
    // Count gives each script a fresh path, so a test can make several without overwriting one.
    std::string Path = Dir.Path + "/power" + std::to_string(Count++);
    std::ofstream F(Path);
    F << "#!/bin/sh\necho \"$@\" > '" << Args << "'\necho '" << Output << "'\n";
    // Closed before it is run, so that the text is flushed and the file is no longer open for
    // writing.
    F.close();
    chmod(Path.c_str(), 0755);
    return Path;
  }
  // Gives the first line only. A script truncates the file on each run, so this is the argument
  // line of the latest one.
  std::string ArgsSeen()
  {
    std::ifstream F(Args);
    std::string S;
    std::getline(F, S);
    return S;
  }
  KTestTempDir Dir{"kuvo-reboot"};
  std::string Args;
  int Count = 0;
};

// The action gets the node names as one comma-separated argument, followed by RESET. A single node
// and a list take the same form: "r1 RESET" and "r1,r2 RESET".
TEST_F(KNodeRebootTest, RunsThePowerActionWithNodesAndRESETAsArguments)
{
  knode_t *A = Node("r1"), *B = Node("r2");
  RM.FuncURL[krmXNodePower] = Script("ok");
  char EMsg[KMAX_LINE];
  int SC = 3;
  ASSERT_EQ(SUCCESS, KNodeReboot(A, nullptr, EMsg, &SC)) << EMsg;
  EXPECT_EQ("r1 RESET", ArgsSeen());
  EXPECT_EQ(0, SC);
  knl_t NL;
  KNLAdd(&NL, A, 1);
  KNLAdd(&NL, B, 1);
  ASSERT_EQ(SUCCESS, KNodeReboot(nullptr, &NL, EMsg, nullptr)) << EMsg;
  EXPECT_EQ("r1,r2 RESET", ArgsSeen());
}

TEST_F(KNodeRebootTest, FailsOnErrorOutputMissingActionOrEmptyList)
{
  knode_t *N = Node("e1");
  // The script's last command is an echo, so it exits with 0; the printed ERROR text alone has to
  // make the reboot fail.
  const std::string ErrorScript = Script("ERROR: no such node");
  char EMsg[KMAX_LINE];
  CaptureLog(3);
  RM.FuncURL[krmXNodePower] = ErrorScript;
  EXPECT_EQ(FAILURE, KNodeReboot(N, nullptr, EMsg, nullptr));
  RM.FuncURL[krmXNodePower] = Dir.Path + "/missing";
  EXPECT_EQ(FAILURE, KNodeReboot(N, nullptr, EMsg, nullptr));
  RM.FuncURL[krmXNodePower].clear();
  EXPECT_EQ(FAILURE, KNodeReboot(N, nullptr, EMsg, nullptr));
  knl_t Empty;
  // An empty list fails even though a node is passed too, and its message has to appear while the
  // power action is still unset.
  EXPECT_EQ(FAILURE, KNodeReboot(N, &Empty, EMsg, nullptr));

  const std::string Log = LogText();
  for (const std::string &Want :
       {"unable to set power to ON for node e1 with command '" + ErrorScript + "'",
        "cannot read output of command '" + Dir.Path + "/missing'",
        std::string("Unable to reset node. NODEPOWERURL not specified."),
        std::string("Unable to reset node. Node list empty.")})
    EXPECT_NE(std::string::npos, Log.find(Want)) << Want;
}

// The attribute setter hands string values to the list parser, and the VM list is also filed for
// images. A value typed as an integer is refused and the list keeps its content.
TEST_F(KNodeOSTest, NodeAttributesOSLISTAndVMOSLISTFillTheLists)
{
  knode_t *N = Node("attr1");
  char OSText[] = "linux,win", VMText[] = "linux";
  ASSERT_EQ(SUCCESS, KNodeSetAttr(N, knaOSList, reinterpret_cast<void **>(OSText), kdfString, kSet));
  EXPECT_EQ("linux,win", List(N->OSList));
  ASSERT_EQ(SUCCESS,
            KNodeSetAttr(N, knaVMOSList, reinterpret_cast<void **>(VMText), kdfString, kSet));
  EXPECT_EQ("linux", List(N->VMOSList));
  EXPECT_EQ(TRUE, KImageVMOSListHas(0, "linux")) << "a VM OS list names VM systems";
  int Typed = 3;
  EXPECT_EQ(FAILURE, KNodeSetAttr(N, knaOSList, reinterpret_cast<void **>(&Typed), kdfInt, kSet));
  EXPECT_EQ("linux,win", List(N->OSList));
}
