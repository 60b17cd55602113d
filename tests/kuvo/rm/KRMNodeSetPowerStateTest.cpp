// Node and VM power requests through a power-command script in a temporary directory.
#include "KRMNodeSetPowerState.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "KGMetric.h"
#include "KNL.h"
#include "KNode.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KTestDir.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Provides two nodes managed by KRM[0], whose power command is a real shell script. A test calls
// Script to install it, sends a request, then reads back through Args what the script received.
// Until Script is called, the manager has no power command.
class KRMNodeSetPowerStateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_FALSE(Dir.Path.empty());
    KSchedReset();
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KSched.Time = 1700000000;
    R = &KRM[0];
    KUStrCpy(R->Name, "power", sizeof(R->Name));
    R->Type = krmtOther;
    R->State = krmsActive;
    // 20000000 microseconds, so the script gets 20 seconds.
    R->P[0].TimeoutInUSec = 20000000;
    ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
    ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
    N1->RM = R;
    N2->RM = R;
  }
  void TearDown() override
  {
    KNodeTableReset();
    KRMFuncReset();
    KRMTableReset();
    KSchedReset();
  }
  // Writes the power script: it logs its arguments one per line, prints Out, exits Code.
  void Script(const std::string &Out, int Code)
  {
    const std::string Path = Dir.Path + "/power.sh";
    std::ofstream F(Path);
    // The quoted "$@" keeps an argument whole even if it holds blanks or shell characters, so one
    // line in the log is one argument.
    F << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> " << Dir.Path << "/args; done\n"
      << "echo '" << Out << "'\nexit " << Code << "\n";
    // Closed before use so the text is flushed; Linux also refuses to execute a file that is still
    // open for writing.
    F.close();
    chmod(Path.c_str(), 0755);
    // The script appends to its log, so lines of an earlier row have to be removed first.
    unlink((Dir.Path + "/args").c_str());
    R->FuncURL[krmXNodePower] = "exec://" + Path;
  }
  std::string Args() const
  {
    // If the script has not run there is no file, the stream reads nothing and the result is "".
    // Tests rely on that to show that no command was started.
    std::ifstream F(Dir.Path + "/args");
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
  }
  KTestTempDir Dir{"kuvo-rmpower"};
  krm_t *R = nullptr;
  knode_t *N1 = nullptr, *N2 = nullptr;
};

TEST_F(KRMNodeSetPowerStateTest, SuccessNeedsExitZeroAndNoErrorInTheOutput)
{
  struct Row { const char *Name, *Out; int Code; int Want; };
  // Success takes both conditions: exit code 0, and no ERROR anywhere in the output. "partial
  // ERROR seen" fails despite code 0, and "done" fails with code 3.
  const Row Rows[] = {
    {"clean exit", "done", 0, SUCCESS},
    {"error text with exit 0", "ERROR: no bmc", 0, FAILURE},
    {"error text inside a line", "partial ERROR seen", 0, FAILURE},
    {"non-zero exit without error text", "done", 3, FAILURE},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Script(Rw.Out, Rw.Code);
    // The rows share N1, so the result of the previous row is undone. The 2 differs from TRUE,
    // which makes the later check prove that the request stored the flag.
    N1->PowerSelectState = kpowNONE;
    N1->PowerIsEnabled = 2;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rw.Want, KRMNodeSetPowerState(N1, nullptr, nullptr, kpowOn, EMsg));
    EXPECT_EQ("n1\nON\n", Args());
    if (Rw.Want == SUCCESS) {
      EXPECT_EQ(kpowOn, N1->PowerSelectState);
      EXPECT_EQ(TRUE, N1->PowerIsEnabled);
    } else {
      EXPECT_EQ(std::string("error reported from power command - ") + Rw.Out, EMsg);
      EXPECT_EQ(kpowNONE, N1->PowerSelectState) << "a refused request changes no node";
    }
    EXPECT_EQ(kpowNONE, N1->PowerState) << "the reported state is never set here";
  }
}

TEST_F(KRMNodeSetPowerStateTest, NodeListGoesAsOneArgumentAndEveryNodeIsMarked)
{
  Script("ok", 0);
  knl_t NL;
  // N2 comes first on purpose: the argument "n2,n1" then shows that list order is kept, not the
  // order in which the nodes were added.
  KNLSetNodeAtIndex(&NL, 0, N2);
  KNLSetTCAtIndex(&NL, 0, 1);
  KNLSetNodeAtIndex(&NL, 1, N1);
  KNLSetTCAtIndex(&NL, 1, 1);
  // Two entries are filled, so the end mark goes to index 2; it is what bounds the list.
  KNLTerminateAtIndex(&NL, 2);
  EXPECT_EQ(SUCCESS, KRMNodeSetPowerState(nullptr, &NL, nullptr, kpowOff, nullptr));
  EXPECT_EQ("n2,n1\nOFF\n", Args());
  EXPECT_EQ(kpowOff, N1->PowerSelectState);
  EXPECT_EQ(kpowOff, N2->PowerSelectState);
  EXPECT_EQ(1, R->P[0].RespTotalCount[krmNodeModify]) << "the reference node's manager is timed";
}

TEST_F(KRMNodeSetPowerStateTest, ShellTextInATargetIsOnlyAnArgument)
{
  Script("ok", 0);
  kvm_t V{};
  const std::string Marker = Dir.Path + "/ran";
  // A shell would split this at ";" and run touch, creating the marker file. Passed as a plain
  // argument, it reaches the script unchanged and no marker appears.
  const std::string Name = "vm1;touch " + Marker;
  KUStrCpy(V.VMID, Name.c_str(), sizeof(V.VMID));
  EXPECT_EQ(SUCCESS, KRMNodeSetPowerState(N1, nullptr, &V, kpowOn, nullptr));
  EXPECT_EQ(Name + "\nON\n", Args());
  EXPECT_NE(0, access(Marker.c_str(), F_OK)) << "nothing of the name was run";
  EXPECT_EQ(kpowNONE, N1->PowerSelectState) << "a VM request leaves the host alone";
}

TEST_F(KRMNodeSetPowerStateTest, VMStatesAreSetBeforeTheCommandAndStayOnFailure)
{
  // Exit code 0 with ERROR in the output, so the script runs to its end and the request still
  // fails.
  Script("ERROR hypervisor down", 0);
  kvm_t V{};
  KUStrCpy(V.VMID, "vm1", sizeof(V.VMID));
  // Moved 500 seconds past the time from SetUp, so PowerMTime can match only if this request
  // stamped it.
  KSched.Time = 1700000500;
  EXPECT_EQ(FAILURE, KRMNodeSetPowerState(N1, nullptr, &V, kpowOff, nullptr));
  // Unlike a node, whose selected state is untouched by a failed request, the VM keeps the
  // requested state.
  EXPECT_EQ(kpowOff, V.PowerState);
  EXPECT_EQ(kpowOff, V.PowerSelectState);
  EXPECT_EQ(1700000500u, V.PowerMTime);
}

TEST_F(KRMNodeSetPowerStateTest, RefusesWithoutInterfaceNodeOrState)
{
  char EMsg[KMAX_LINE] = "";
  // Script has not been called yet, so neither a provisioning manager nor the node's manager
  // offers a power command.
  EXPECT_EQ(FAILURE, KRMNodeSetPowerState(N1, nullptr, nullptr, kpowOn, EMsg));
  EXPECT_STREQ("no power command found - check RM NodePowerURL", EMsg);

  // With a command in place, the next two failures come from the missing target and from kpowNONE.
  // Script also removes the old log, so an empty Args afterwards is meaningful.
  Script("ok", 0);
  EXPECT_EQ(FAILURE, KRMNodeSetPowerState(nullptr, nullptr, nullptr, kpowOn, EMsg));
  EXPECT_EQ(FAILURE, KRMNodeSetPowerState(N1, nullptr, nullptr, kpowNONE, EMsg));
  EXPECT_EQ("", Args()) << "no command ran";

  // The provisioning manager's command comes before the node's manager's.
  krm_t *Prov = &KRM[1];
  KUStrCpy(Prov->Name, "prov", sizeof(Prov->Name));
  Prov->Type = krmtOther;
  // This file does not exist. The failure shows that the provisioning manager was chosen and that
  // there is no fallback to the working script of R.
  Prov->FuncURL[krmXNodePower] = "exec://" + Dir.Path + "/missing.sh";
  KSched.ProvRM = Prov;
  EXPECT_EQ(FAILURE, KRMNodeSetPowerState(N1, nullptr, nullptr, kpowOn, EMsg));
  EXPECT_EQ("", Args()) << "the node's manager's script was not used";
  EXPECT_NE(0u, strlen(EMsg));
}

TEST_F(KRMNodeSetPowerStateTest, WattsFollowThePowerStateOnlyUnderGreenOrOnDemandPolicy)
{
  // The metric table has to be set up before the two names can be registered, and both indexes
  // must be known before a request can store watts.
  KGMetricReset();
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  KSched.WattsGMetricIndex = KGMetricGetIndexByName("watts", kAdd);
  KSched.PWattsGMetricIndex = KGMetricGetIndexByName("pwatts", kAdd);
  ASSERT_GT(KSched.WattsGMetricIndex, 0);
  ASSERT_GT(KSched.PWattsGMetricIndex, 0);
  KPar[0].DefNodeIdleWatts = 120;
  KPar[0].DefNodeStandbyWatts = 8;
  Script("ok", 0);

  struct Row { const char *Name; KPowerPolicyEnum Policy; KPowerStateEnum State; double Watts, PWatts; };
  // A value of -1 means no sample is expected. Power-on under the green policy stores the idle 120
  // in both metrics, power-off on demand stores the standby 8 in watts alone, and the static
  // policy stores neither.
  const Row Rows[] = {
    {"green power-on: idle watts in both", kpowpGreen, kpowOn, 120, 120},
    {"on-demand power-off: standby watts only", kpowpOnDemand, kpowOff, 8, -1},
    {"static policy sets nothing", kpowpStatic, kpowOn, -1, -1},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // A new node per row, as samples left by an earlier row would spoil the SampleCount checks.
    KNodeTableReset();
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd("e1", &N));
    N->RM = R;
    N->PowerPolicy = Rw.Policy;
    ASSERT_EQ(SUCCESS, KRMNodeSetPowerState(N, nullptr, nullptr, Rw.State, nullptr));
    // XLoad may still be null when nothing was stored, so it is tested before the metric is looked
    // up.
    const kgmetric_t *W = (N->XLoad != nullptr) ? N->XLoad->GMetric[KSched.WattsGMetricIndex] : nullptr;
    const kgmetric_t *PW = (N->XLoad != nullptr) ? N->XLoad->GMetric[KSched.PWattsGMetricIndex] : nullptr;
    if (Rw.Watts < 0) {
      EXPECT_TRUE(W == nullptr || W->SampleCount == 0);
    } else {
      ASSERT_NE(nullptr, W);
      EXPECT_DOUBLE_EQ(Rw.Watts, W->IntervalLoad);
      EXPECT_EQ(1u, W->SampleCount);
    }
    if (Rw.PWatts < 0) {
      EXPECT_TRUE(PW == nullptr || PW->SampleCount == 0);
    } else {
      ASSERT_NE(nullptr, PW);
      EXPECT_DOUBLE_EQ(Rw.PWatts, PW->IntervalLoad);
    }
  }
  // The metric table is not reset by TearDown, so this test does it, after dropping the nodes that
  // hold samples.
  KNodeTableReset();
  KGMetricReset();
}
