/*
 * Drives the start and the periodic update of system jobs, and checks the state, completion code,
 * messages and reservations they leave behind. Two recorders stand in for the internal action and
 * for creating reservations; they write to file-level vectors that are cleared before each test.
 * Polling tests build a running job, set what its completion rule reads, move KSched.Time forward
 * and look at the reported state. A failed job is reported as kjsRemoved, while the job's own
 * state becomes kjsCompleted. The scheduler, manager and node tables are global, so the fixture
 * has to put them back after each test.
 */
#include "KSysJobLife.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVMForTests.h"

#include "KJobDepend.h"
#include "KJobLife.h"
#include "../KJobTestUtil.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvDir.h"
#include "KSysJobRecord.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

std::vector<std::string> SJLifeActions;   // internal actions run
std::vector<std::string> SJLifeReserved;  // "base:node,node" of each node reservation asked for
int SJLifeActionRC = SUCCESS;

int SJLifeRecordAction(ktrig_t *T, const char *Action, kbool_t *, char *Msg)
{
  // The owner's name goes in front of the action text, so a test can see that the action ran on
  // behalf of the right job, as in "power-1 node:na,nb:modify:power=on".
  SJLifeActions.push_back(std::string((T != nullptr && T->OID != nullptr) ? T->OID : "") + " " + Action);
  // The message follows SJLifeActionRC, which lets a test tell the text of a launch from that of a
  // refusal.
  if (Msg != nullptr)
    strcpy(Msg, SJLifeActionRC == SUCCESS ? "launched" : "refused by node");
  return SJLifeActionRC;
}

int SJLifeRecordRsvCreate(KRsvTypeEnum, const kacl_t *, const kacl_t *, kgcred_t *, kgcred_t *,
                    unsigned char, kbitmap_t *, const knl_t *NL, long, long, int, int,
                    const char *Base, krsv_t **RP, const char *, const kcres_t *, char *, kbool_t)
{
  std::string Names;
  NL->ToString(0, ",", '\0', 1, Names);
  std::string B(Base);
  // Keeps the base name up to its first dot, so "power-fail.<rest>" on nb is recorded as
  // "power-fail:nb". A name without a dot is kept whole.
  SJLifeReserved.push_back(B.substr(0, B.find('.')) + ":" + Names);
  // No reservation is ever made: the pointer is cleared and FAILURE returned. The job's outcome
  // must therefore not depend on getting one.
  if (RP != nullptr)
    *RP = nullptr;
  return FAILURE;
}

// Compares the whole text of each message in the chain; a part of a message does not count.
bool SJLifeHasMessage(const kmb_t *MB, const std::string &Text)
{
  for (; MB != nullptr; MB = MB->Next)
    if (MB->Data != nullptr && Text == MB->Data)
      return true;
  return false;
}

class KSysJobLifeTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeTableReset();
    SJLifeActions.clear();
    SJLifeReserved.clear();
    SJLifeActionRC = SUCCESS;
    KSysJobSetInternalAction(SJLifeRecordAction);
    krsvdir_t D{};
    D.Create = SJLifeRecordRsvCreate;
    KRsvDirSet(&D);
    KSched.Time = 1000000;
    KSched.NodeFailureReserveTime = 300;
    memset(&KRM[0].Name, 0, sizeof(KRM[0].Name));
    strcpy(KRM[0].Name, "pbs");
    KRM[0].Index = 0;
    KRM[0].State = krmsActive;
    KRM[0].RTypes.clear();
    bmset(&KRM[0].RTypes, krmrtCompute);
    // The global node must be added after the node table was reset, or the pointer would refer to
    // an entry that is gone. TearDown clears the pointer before its own reset for the same reason.
    KSched.GN = Node("GLOBAL");
  }
  void TearDown() override
  {
    KSysJobSetInternalAction(nullptr);
    KRsvDirSet(nullptr);
    KSched.GN = nullptr;
    KJobTestBase::TearDown();
    KNodeTableReset();
    KRM[0].Name[0] = '\0';
    KRM[0].RTypes.clear();
    KRM[0].State = krmsNONE;
  }
  knode_t *Node(const char *Name, KNodeStateEnum St = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = St;
    return N;
  }
  // A running system job of kind Type with policy Policy on Nodes, started now.
  kjob_t *SysJob(const char *Name, KSystemJobTypeEnum Type, KSysJobCompletionPolicyEnum Policy,
                 std::initializer_list<knode_t *> Nodes, long WCLimit = 600)
  {
    kjob_t *J = Live(Name);
    EXPECT_EQ(SUCCESS, KJobCreateSystemData(J));
    J->System->JobType = Type;
    J->System->CompletionPolicy = Policy;
    J->System->WCLimit = WCLimit;
    for (knode_t *N : Nodes)
      KNLAdd(&J->NodeList, N, 1);
    J->State = kjsRunning;
    J->StartTime = KSched.Time;
    return J;
  }
  // Requires the update itself to succeed. A case where KSysJobUpdate returns FAILURE has to call
  // it directly.
  static KJobStateEnum Poll(kjob_t *J)
  {
    KJobStateEnum St = kjsNONE;
    EXPECT_EQ(SUCCESS, KSysJobUpdate(J, &St));
    return St;
  }
};

} // namespace

TEST_F(KSysJobLifeTest, StartFillsTheHostListAndRunsTheActionForTheJob)
{
  knode_t *A = Node("na"), *B = Node("nb");
  kjob_t *J = SysJob("power-1", ksjtPowerOn, ksjcpPowerOn, {A, KSched.GN, B});
  J->System->Action = "node:$(HOSTLIST):modify:power=on";
  // Both buffers start with "x", so the comparisons show that the start wrote its text there and
  // did not just leave them empty.
  char Resp[KMAX_LINE] = "x", EMsg[KMAX_LINE] = "x";
  ASSERT_EQ(SUCCESS, KSysJobStart(J, Resp, EMsg));
  EXPECT_EQ((std::vector<std::string>{"power-1 node:na,nb:modify:power=on"}), SJLifeActions);
  EXPECT_STREQ("launched", Resp);
  EXPECT_EQ(2, KNLCount(&J->NodeList)) << "the global node leaves the job's list";

  SJLifeActionRC = FAILURE;
  ASSERT_EQ(FAILURE, KSysJobStart(J, Resp, EMsg));
  EXPECT_STREQ("refused by node", EMsg);
  // The refusal is returned to the caller and also posted on the job, where it stays after the
  // call.
  EXPECT_TRUE(SJLifeHasMessage(J->MessageBuffer, "refused by node"));

  J->System->Action.clear();
  SJLifeActions.clear();
  EXPECT_EQ(FAILURE, KSysJobStart(J, Resp, EMsg)) << "a power job needs an action";
  EXPECT_TRUE(SJLifeActions.empty());
  J->System->JobType = ksjtVMMap;
  EXPECT_EQ(SUCCESS, KSysJobStart(J, Resp, EMsg)) << "a map job has nothing to launch";
}

TEST_F(KSysJobLifeTest, ActionThatDoesNotFitIsNeverRun)
{
  knode_t *A = Node("na");
  kjob_t *J = SysJob("prov-1", ksjtOSProvision, ksjcpOSProvision, {A});
  // Every reference to the host list grows the text past the 128 KiB the action may take.
  std::string Long;
  // 20000 references of 11 characters are 220000 characters, already past the 131072 allowed
  // before any is replaced. The long node name added below makes each replacement longer than the
  // reference itself.
  for (int I = 0; I < 20000; I++)
    Long += "$(HOSTLIST)";
  // Node names are short, so make the list long through many references.
  J->System->Action = "node:" + Long + ":modify:os=x";
  char EMsg[KMAX_LINE] = "";
  KNLAdd(&J->NodeList, Node("a-node-with-a-rather-long-name-0000000000"), 1);
  EXPECT_EQ(FAILURE, KSysJobStart(J, nullptr, EMsg));
  EXPECT_TRUE(SJLifeActions.empty());
  EXPECT_NE(nullptr, strstr(EMsg, "too long"));
}

TEST_F(KSysJobLifeTest, PowerRulesDecideByPowerStateAndTimeLimit)
{
  struct Row {
    const char *Name;
    KSystemJobTypeEnum Type;
    KPowerStateEnum Power;
    bool PowerOwned;     // the node's managers own its power attribute
    bool OnlyProvRM;     // no manager can report power
    bool GlobalOnly;     // the list holds only the global node
    long After;          // seconds after the start of the poll
    KJobStateEnum Want;
  };
  const Row Rows[] = {
      {"off node completes at once", ksjtPowerOff, kpowOff, false, false, false, 0, kjsCompleted},
      {"on node keeps a power-off running", ksjtPowerOff, kpowOn, false, false, false, 599, kjsRunning},
      {"power-off fails at its limit", ksjtPowerOff, kpowOn, false, false, false, 601, kjsRemoved},
      {"power-off without power manager waits", ksjtPowerOff, kpowOff, false, true, false, 10, kjsRunning},
      {"power-off without power manager fails", ksjtPowerOff, kpowOff, false, true, false, 601, kjsRemoved},
      {"owned and up completes power-on", ksjtPowerOn, kpowOn, true, false, false, 0, kjsCompleted},
      {"power not owned keeps power-on running", ksjtPowerOn, kpowOn, false, false, false, 0, kjsRunning},
      {"global node only never completes", ksjtPowerOn, kpowOn, true, false, true, 10, kjsRunning},
      {"global node only fails at the limit", ksjtPowerOn, kpowOn, true, false, true, 601, kjsRemoved},
  };
  int Index = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row moves the clock, so it is set back before the next job takes its start time. The
    // node gets a new name per row for a similar reason: no power state or attribute carries over.
    KSched.Time = 1000000;
    knode_t *N = Node(("pn" + std::to_string(Index++)).c_str());
    N->PowerState = R.Power;
    if (R.PowerOwned)
      bmset(&N->RMAOBM, knaPowerIsEnabled);
    // Leaves the node with a manager that does provisioning only. Its PowerState of off then
    // proves nothing, so the power-off job waits and fails at the limit, although the same state
    // completes the first row.
    if (R.OnlyProvRM) {
      KRM[0].RTypes.clear();
      bmset(&KRM[0].RTypes, krmrtProvisioning);
      N->RM = &KRM[0];
    }
    const bool On = (R.Type == ksjtPowerOn);
    kjob_t *J = R.GlobalOnly ? SysJob("pw", R.Type, On ? ksjcpPowerOn : ksjcpPowerOff, {KSched.GN})
                             : SysJob("pw", R.Type, On ? ksjcpPowerOn : ksjcpPowerOff, {N});
    KSched.NodeFailureReserveTime = 0;
    KSched.Time += R.After;
    EXPECT_EQ(R.Want, Poll(J));
    // The poll reports removal, but the job record itself ends as completed with code -1.
    if (R.Want == kjsRemoved) {
      EXPECT_EQ(kjsCompleted, J->State);
      EXPECT_EQ(-1, J->CompletionCode);
    }
    if (R.OnlyProvRM) {
      EXPECT_TRUE(bmisset(&J->System->EFlags, ksjefOnlyProvRM));
      // KRM[0] is shared by all rows, so its compute type has to come back before the next row
      // relies on it.
      KRM[0].RTypes.clear();
      bmset(&KRM[0].RTypes, krmrtCompute);
    }
    N->RM = nullptr;
    // Every row uses the job name "pw", so the old job must go before the next is created.
    KJobRemove(&J);
  }
}

TEST_F(KSysJobLifeTest, FailedPowerJobReservesItsNodesAndReleasesWaitingJobs)
{
  knode_t *A = Node("na"), *B = Node("nb");
  A->PowerState = B->PowerState = kpowOn;
  // Both nodes have the same power state, and what the manager reports sets them apart. Only nb,
  // reported down, may be reserved after the failure.
  A->RMState[0] = knsIdle;  // came up
  B->RMState[0] = knsDown;  // did not
  kjob_t *J = SysJob("power-2", ksjtPowerOn, ksjcpPowerOn, {A, B});
  kjob_t *W = Live("user.1");
  ASSERT_EQ(SUCCESS, KJobSetDependency(W, kdJobSuccessfulCompletion, "power-2", nullptr, nullptr,
                                       false, nullptr));
  bmset(&W->IFlags, kjifMaster);
  // The link is set up from both ends: the waiting job has the dependency, and the system job
  // lists the waiting job by name so that it can be released on failure.
  J->System->Dependents.push_back("user.1");
  KSched.Time += 601;
  EXPECT_EQ(kjsRemoved, Poll(J));
  EXPECT_EQ((std::vector<std::string>{"power-fail:nb"}), SJLifeReserved);
  EXPECT_TRUE(bmisset(&J->System->EFlags, ksjefProvFail));
  EXPECT_EQ(nullptr, W->Depend) << "the waiting job no longer waits";
  EXPECT_FALSE(bmisset(&W->IFlags, kjifMaster));
  EXPECT_TRUE(SJLifeHasMessage(B->MB, "Error changing power state on node nb.  Job=power-2, PowerState=On, "
                                "SelectedPowerState=NONE, NodeState=Down"));
}

TEST_F(KSysJobLifeTest, ProvisioningWaitsForItsMinimumThenChecksTheNodes)
{
  strcpy(KAList[keOpsys][1], "rhel");
  strcpy(KAList[keOpsys][2], "sles");
  knode_t *A = Node("na");
  A->ActiveOS = 2;
  kjob_t *J = SysJob("provision-1", ksjtOSProvision, ksjcpOSProvision, {A});
  J->System->SCPVar1 = "rhel";
  J->System->ICPVar1 = 1;
  J->MinWCLimit = 120;
  KSched.Time += 60;
  // The node already runs the wanted system at 60 seconds, so only the 120-second minimum keeps
  // the job running. The poll at 121 seconds completes it.
  A->ActiveOS = 1;
  EXPECT_EQ(kjsRunning, Poll(J)) << "not examined before its minimum";
  KSched.Time += 61;
  EXPECT_EQ(kjsCompleted, Poll(J));
  EXPECT_EQ(kpowOn, A->PowerState);

  kjob_t *F = SysJob("provision-2", ksjtOSProvision, ksjcpOSProvision, {A});
  // The node still runs system 1 while this job wants 2, so it fails once 601 seconds have passed
  // and its node is reserved under "prov-fail".
  F->System->SCPVar1 = "sles";
  F->System->ICPVar1 = 2;
  KSched.Time += 601;
  EXPECT_EQ(kjsRemoved, Poll(F));
  EXPECT_EQ((std::vector<std::string>{"prov-fail:na"}), SJLifeReserved);
  // The attribute name table is global, so the names written above are cleared for later tests.
  KAListReset();
}

TEST_F(KSysJobLifeTest, TwoStageProvisioningEndsAfterItsFirstStage)
{
  strcpy(KAList[keOpsys][1], "hv");
  knode_t *A = Node("na");
  A->ActiveOS = 1;
  kjob_t *J = SysJob("provision-3", ksjtOSProvision2, ksjcpOSProvision2, {A});
  J->System->SCPVar1 = "hv";
  // The wanted system is already active, so the first stage ends the job on the first poll. The
  // skipped second stage leaves a message and launches no action.
  EXPECT_EQ(kjsCompleted, Poll(J));
  EXPECT_TRUE(SJLifeHasMessage(J->MessageBuffer, "VM stage of two-stage provisioning is not available"));
  EXPECT_TRUE(SJLifeActions.empty());
  KAListReset();
}

TEST_F(KSysJobLifeTest, GenericJobFollowsItsTrigger)
{
  struct Row {
    KTrigStateEnum TState;
    int ExitCode;
    KJobStateEnum Want;
    int CCode;
  };
  const Row Rows[] = {
      {ktsActive, 0, kjsRunning, 0},
      {ktsSuccessful, 0, kjsCompleted, 0},
      {ktsFailure, 0, kjsRemoved, 1}, // a failure that exited 0 still reads as one
      {ktsFailure, 5, kjsRemoved, 5}, // the trigger's exit code, not a bare 1
      {ktsFailure, -2, kjsRemoved, -2}, // a status above 127 kept as the trigger holds it
  };
  for (const Row &R : Rows) {
    kjob_t *J = SysJob("gen", ksjtGeneric, ksjcpGeneric, {});
    // The trigger lives on the stack and the list holds only its address, so the job is removed
    // within the same pass, while T still exists.
    ktrig_t T{};
    T.State = R.TState;
    T.ExitCode = R.ExitCode;
    J->System->TList = new karray_t{};
    KUArrayListCreate(J->System->TList, sizeof(ktrig_t *), 1);
    KUArrayListAppendPtr(J->System->TList, &T);
    EXPECT_EQ(R.Want, Poll(J)) << R.TState;
    EXPECT_EQ(R.CCode, J->CompletionCode) << R.TState;
    if (R.TState == ktsFailure) {
      EXPECT_NE(nullptr, J->MessageBuffer) << "the trigger's diagnostics are posted";
    }
    KJobRemove(&J);
  }
  kjob_t *J = SysJob("gen-none", ksjtGeneric, ksjcpGeneric, {});
  EXPECT_EQ(kjsRemoved, Poll(J)) << "a generic job without trigger fails";
  // Without a trigger there is no exit code to take over, so the code is -1, unlike the 1 used for
  // a trigger that failed with exit code 0.
  EXPECT_EQ(-1, J->CompletionCode);
}

TEST_F(KSysJobLifeTest, GenericJobWithoutUsableTriggerIsHeldAtStart)
{
  kjob_t *J = SysJob("gen-2", ksjtGeneric, ksjcpGeneric, {});
  J->State = kjsIdle;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KSysJobStart(J, nullptr, EMsg));
  EXPECT_TRUE(bmisset(&J->Hold, khSystem));
  EXPECT_TRUE(SJLifeHasMessage(J->MessageBuffer, "Job trigger not specified"));
  ktrig_t T{};
  // The message must name the path without "--flag", so the file check looks only at the first
  // word of the action.
  KUStrDup(&T.Action, "/nonexistent/kuvo-trigger --flag");
  J->System->TList = new karray_t{};
  KUArrayListCreate(J->System->TList, sizeof(ktrig_t *), 1);
  KUArrayListAppendPtr(J->System->TList, &T);
  EXPECT_EQ(FAILURE, KSysJobStart(J, nullptr, EMsg));
  EXPECT_TRUE(SJLifeHasMessage(J->MessageBuffer, "Job trigger file (/nonexistent/kuvo-trigger) not found"));
  // Writes into the existing, longer buffer; 8 is the seven characters of "/bin/sh" plus the
  // terminator. The buffer remains the one allocated above, and the test frees it after the job is
  // gone.
  KUStrCpy(T.Action, "/bin/sh", 8);
  EXPECT_EQ(SUCCESS, KSysJobStart(J, nullptr, EMsg));
  EXPECT_TRUE(SJLifeActions.empty()) << "the trigger runs by its own rules";
  KJobRemove(&J);
  KUFree(&T.Action);
}

TEST_F(KSysJobLifeTest, TrackingJobWaitsForDownManagersBeforeCompleting)
{
  kjob_t *J = SysJob("vmtrack-1", ksjtVMTracking, ksjcpVMTracking, {});
  J->System->VM = "vm1";
  // No machine "vm1" exists, but while a manager is down that cannot be taken as final, so the job
  // keeps running. Once the manager is active again, the same absence completes it.
  KRM[0].State = krmsDown;
  EXPECT_EQ(kjsRunning, Poll(J));
  KRM[0].State = krmsActive;
  EXPECT_EQ(kjsCompleted, Poll(J));

  kvm_t &V = *KVMForTests("vm2");
  kjob_t *K = SysJob("vmtrack-2", ksjtVMTracking, ksjcpVMTracking, {});
  K->System->VM = "vm2";
  EXPECT_EQ(kjsRunning, Poll(K));
  EXPECT_EQ(K, V.TrackingJ) << "the machine points at its tracking job";
  bmset(&K->IFlags, kjifSystemJobFailure);
  EXPECT_EQ(kjsRemoved, Poll(K));
  KVMForTestsClear();
}

TEST_F(KSysJobLifeTest, ForcedCancelFailsAJobTheRuleLeftRunning)
{
  knode_t *A = Node("na");
  kjob_t *J = SysJob("reset-1", ksjtReset, ksjcpReset, {A});
  A->State = knsBusy;
  EXPECT_EQ(kjsRunning, Poll(J));
  // The clock has not moved since the last poll, so the failure comes from this flag and not from
  // the time limit.
  bmset(&J->IFlags, kjifSystemJobFailure);
  KSched.NodeFailureReserveTime = 0;
  EXPECT_EQ(kjsRemoved, Poll(J));
  EXPECT_EQ(kjsCompleted, J->State);
  EXPECT_EQ(-1, J->CompletionCode);

  kjob_t *E = SysJob("reset-2", ksjtReset, ksjcpReset, {});
  KJobStateEnum St = kjsNONE;
  // Calls the update directly because Poll expects SUCCESS. Even on failure the state is written,
  // as running, so the caller does not take the job for finished.
  EXPECT_EQ(FAILURE, KSysJobUpdate(E, &St)) << "a reset job without nodes cannot be judged";
  EXPECT_EQ(kjsRunning, St);
}
