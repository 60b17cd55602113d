// Generic node, system, queue, ping and stop actions against a recording driver.
#include "KRMInitialize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KMB.h"
#include "KNode.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the recording driver saw and what it answers.
struct KRMInitializeTestRec {
  std::vector<std::string> Calls; // "<op>:<manager>:<detail>"
  int Answer = SUCCESS;
  const char *Msg = "";           // written into the driver's message on failure
  KStatusCodeEnum SC = kscNoError;
};
KRMInitializeTestRec KRMInitializeRec;

int KRMInitializeTestAnswer(char *Msg, KStatusCodeEnum *SC)
{
  if (KRMInitializeRec.Answer != SUCCESS) {
    KUStrCpy(Msg, KRMInitializeRec.Msg, KMAX_LINE);
    *SC = KRMInitializeRec.SC;
  }
  return KRMInitializeRec.Answer;
}

int KRMInitializeTestResMod(knode_t *N, kvm_t *, const char *Ext, krm_t *R, KNodeAttrEnum A,
                            void *Value, KObjectSetModeEnum, char *Msg, KStatusCodeEnum *SC)
{
  KRMInitializeRec.Calls.push_back(std::string("resmod:") + R->Name + ":" +
                                   ((N != nullptr) ? N->Name : "-") + "," +
                                   ((Ext != nullptr) ? Ext : "-") + "," + KNodeAttr[A] + "=" +
                                   ((Value != nullptr) ? static_cast<char *>(Value) : "-"));
  return KRMInitializeTestAnswer(Msg, SC);
}

int KRMInitializeTestSysMod(krm_t *R, const char *AType, const char *Attr, kbool_t,
                            const char *Value, KFormatModeEnum, char *Msg, KStatusCodeEnum *SC)
{
  KRMInitializeRec.Calls.push_back(std::string("sysmod:") + R->Name + ":" + AType + "," + Attr +
                                   "," + Value);
  return KRMInitializeTestAnswer(Msg, SC);
}

int KRMInitializeTestQCreate(kclass_t *C, krm_t *R, const char *QID, char *Msg,
                             KStatusCodeEnum *SC)
{
  KRMInitializeRec.Calls.push_back(std::string("qcreate:") + R->Name + ":" + C->Name + "," +
                                   ((QID != nullptr) ? QID : "-"));
  return KRMInitializeTestAnswer(Msg, SC);
}

int KRMInitializeTestQModify(kclass_t *C, krm_t *R, KClassAttrEnum, const char *,
                             const char *Value, char *Msg, KStatusCodeEnum *SC)
{
  KRMInitializeRec.Calls.push_back(std::string("qmodify:") + R->Name + ":" + C->Name + "," +
                                   ((Value != nullptr) ? Value : "-"));
  return KRMInitializeTestAnswer(Msg, SC);
}

int KRMInitializeTestPing(krm_t *R, KStatusCodeEnum *SC)
{
  KRMInitializeRec.Calls.push_back(std::string("ping:") + R->Name);
  char Msg[KMAX_LINE];
  return KRMInitializeTestAnswer(Msg, SC);
}

int KRMInitializeTestStop(krm_t *R, const char *, char *Msg, KStatusCodeEnum *SC)
{
  KRMInitializeRec.Calls.push_back(std::string("stop:") + R->Name);
  return KRMInitializeTestAnswer(Msg, SC);
}

bool KRMInitializeTestHasMessage(kmb_t *MB, const std::string &Text)
{
  for (kmb_t *M = MB; M != nullptr; M = M->Next)
    if (M->Data != nullptr && Text == M->Data)
      return true;
  return false;
}

} // namespace

class KRMInitializeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KRMInitializeRec = KRMInitializeTestRec{};
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    krmfunc_t &D = KRMFunc[krmtOther];
    D.ResourceModify = KRMInitializeTestResMod;
    D.SystemModify = KRMInitializeTestSysMod;
    D.QueueCreate = KRMInitializeTestQCreate;
    D.QueueModify = KRMInitializeTestQModify;
    D.Ping = KRMInitializeTestPing;
    D.RMStop = KRMInitializeTestStop;
    A = Put(0, "alpha");
    B = Put(1, "beta");
    ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
    ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
    N->RM = A;
    KUStrCpy(C.Name, "batch", sizeof(C.Name));
  }
  void TearDown() override
  {
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KNodeTableReset();
    KRMFuncReset();
    KRMTableReset();
    KSchedReset();
  }
  static krm_t *Put(int I, const char *Name)
  {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = krmtOther;
    R->State = krmsActive;
    R->FailIteration = -1;
    return R;
  }
  krm_t *A = nullptr, *B = nullptr;
  knode_t *N = nullptr, *N2 = nullptr;
  kclass_t C{};
};

TEST_F(KRMInitializeTest, NodeModifyPicksTheManager)
{
  krm_t *Prov = Put(2, "prov");
  struct Row { const char *Name; KNodeAttrEnum Attr; krm_t *SR, *NodeProv, *SchedProv; const char *Want; };
  const Row Rows[] = {
    {"OS goes to the node's provisioning manager", knaOS, B, Prov, nullptr, "prov"},
    {"OS goes to the scheduler's provisioning manager", knaOS, B, nullptr, Prov, "prov"},
    {"OS without provisioning manager goes to the named one", knaOS, B, nullptr, nullptr, "beta"},
    {"other attributes ignore provisioning", knaNodeState, B, Prov, Prov, "beta"},
    {"no manager named: the node's own", knaNodeState, nullptr, nullptr, nullptr, "alpha"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMInitializeRec.Calls.clear();
    N->ProvRM = Rw.NodeProv;
    KSched.ProvRM = Rw.SchedProv;
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(SUCCESS, KRMNodeModify(N, nullptr, nullptr, Rw.SR, Rw.Attr, "v1", TRUE, kSet, EMsg,
                                     nullptr));
    ASSERT_EQ(1u, KRMInitializeRec.Calls.size());
    EXPECT_EQ(0u, KRMInitializeRec.Calls[0].find(std::string("resmod:") + Rw.Want + ":n1,"))
        << KRMInitializeRec.Calls[0];
  }
  // The first listed manager comes before the node's own.
  KSched.ProvRM = nullptr;
  N->RMList[0] = B;
  KRMInitializeRec.Calls.clear();
  EXPECT_EQ(SUCCESS, KRMNodeModify(N, nullptr, nullptr, nullptr, knaNodeState, "v", TRUE, kSet,
                                   nullptr, nullptr));
  ASSERT_EQ(1u, KRMInitializeRec.Calls.size());
  EXPECT_EQ("resmod:beta:n1,-,NODESTATE=v", KRMInitializeRec.Calls[0]);
}

TEST_F(KRMInitializeTest, NodeModifyRefusalsNeverReachTheDriver)
{
  struct Row { const char *Name; KSchedModeEnum Mode; int FailIteration; bool Slot; const char *Want; };
  const Row Rows[] = {
    {"monitor mode", ksmMonitor, -1, true, "cannot modify node 'n1' (monitor mode)"},
    {"test mode", ksmTest, -1, true, "cannot modify node 'n1' (monitor mode)"},
    {"failed earlier this iteration", ksmNormal, 5, true, "cannot modify node 'n1' (fail iteration)"},
    {"no driver operation", ksmNormal, 4, false,
     "cannot modify node n1 (RM 'alpha' does not support function 'resourcemodify')"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMInitializeRec.Calls.clear();
    KSched.Mode = Rw.Mode;
    A->FailIteration = Rw.FailIteration;
    KRMFunc[krmtOther].ResourceModify = Rw.Slot ? KRMInitializeTestResMod : nullptr;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRMNodeModify(N, nullptr, nullptr, nullptr, knaNodeState, "Drained", TRUE,
                                     kSet, EMsg, nullptr));
    EXPECT_STREQ(Rw.Want, EMsg);
    EXPECT_TRUE(KRMInitializeRec.Calls.empty());
  }
  // No node at all, and an expression naming no known node.
  KSched.Mode = ksmNormal;
  EXPECT_EQ(FAILURE, KRMNodeModify(nullptr, nullptr, nullptr, A, knaNodeState, "x", TRUE, kSet,
                                   nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRMNodeModify(nullptr, nullptr, "zz,n1", A, knaNodeState, "x", TRUE, kSet,
                                   nullptr, nullptr));
}

TEST_F(KRMInitializeTest, NodeModifyFindsTheExpressionsFirstNodeAndPassesTheExpression)
{
  N2->RM = B;
  ASSERT_EQ(SUCCESS, KRMNodeModify(nullptr, nullptr, "n2,n1", nullptr, knaNodeState, "Idle", TRUE,
                                   kSet, nullptr, nullptr));
  ASSERT_EQ(1u, KRMInitializeRec.Calls.size());
  EXPECT_EQ("resmod:beta:-,n2,n1,NODESTATE=Idle", KRMInitializeRec.Calls[0]);
  EXPECT_EQ(1, B->P[0].RespTotalCount[krmNodeModify]) << "the call is timed";
}

TEST_F(KRMInitializeTest, NodeModifyFailureNotesTheManager)
{
  KRMInitializeRec.Answer = FAILURE;
  KRMInitializeRec.Msg = "node is busy";
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMNodeModify(N, nullptr, nullptr, nullptr, knaNodeState, "Drained", TRUE,
                                   kSet, EMsg, nullptr));
  EXPECT_STREQ("node is busy", EMsg);
  EXPECT_TRUE(KRMInitializeTestHasMessage(
      A->MB, "cannot modify node n1 (NODESTATE = Drained) with RM alpha - node is busy"));
  EXPECT_EQ(-1, A->FailIteration) << "a refused node request records no failure";
}

TEST_F(KRMInitializeTest, SystemModifyRecordsAFailureThatBlocksTheIteration)
{
  char Val[KMAX_LINE] = "";
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KRMSystemModify(A, "node:destroy", "n1", TRUE, Val, kfmNONE, EMsg, nullptr));
  ASSERT_EQ(1u, KRMInitializeRec.Calls.size());
  EXPECT_EQ("sysmod:alpha:node:destroy,n1,", KRMInitializeRec.Calls[0]);
  EXPECT_EQ(1, A->P[0].RespTotalCount[krmSystemModify]);

  struct Row { const char *Name, *DriverMsg, *Want; };
  const Row Rows[] = {
    {"driver message", "no such node", "cannot modify system (no such node)"},
    {"no driver message", "", "cannot modify system (N/A)"},
  };
  KRMInitializeRec.Answer = FAILURE;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    A->FailIteration = -1;
    KRMInitializeRec.Msg = Rw.DriverMsg;
    EXPECT_EQ(FAILURE, KRMSystemModify(A, "node:destroy", "n1", TRUE, Val, kfmNONE, EMsg,
                                       nullptr));
    EXPECT_STREQ(Rw.Want, EMsg);
    const int Last = (A->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
    EXPECT_EQ(Rw.Want, A->P[0].FailMsg[Last]);
    EXPECT_EQ(krmSystemModify, A->P[0].FailType[Last]);
    EXPECT_EQ(5, A->FailIteration);
  }
  // Node modify on the same manager is now refused for the rest of the iteration.
  KRMInitializeRec.Calls.clear();
  EXPECT_EQ(FAILURE, KRMNodeModify(N, nullptr, nullptr, nullptr, knaNodeState, "x", TRUE, kSet,
                                   EMsg, nullptr));
  EXPECT_TRUE(KRMInitializeRec.Calls.empty());

  // Missing pieces and missing operation fail without a call.
  EXPECT_EQ(FAILURE, KRMSystemModify(A, "node:destroy", nullptr, TRUE, Val, kfmNONE, EMsg, nullptr));
  EXPECT_EQ(FAILURE, KRMSystemModify(A, "node:destroy", "n1", TRUE, nullptr, kfmNONE, EMsg, nullptr));
  EXPECT_EQ(FAILURE, KRMSystemModify(nullptr, "node:destroy", "n1", TRUE, Val, kfmNONE, EMsg, nullptr));
  KRMFunc[krmtOther].SystemModify = nullptr;
  EXPECT_EQ(FAILURE, KRMSystemModify(B, "node:destroy", "n1", TRUE, Val, kfmNONE, EMsg, nullptr));
  EXPECT_TRUE(KRMInitializeRec.Calls.empty());
  EXPECT_EQ(-1, B->FailIteration) << "an unsupported operation is no failure of the manager";
}

TEST_F(KRMInitializeTest, QueueActionsCheckModeManagerAndDriver)
{
  C.RM = A;
  EXPECT_EQ(SUCCESS, KRMQueueCreate(&C, nullptr, "q1", TRUE, nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KRMQueueModify(&C, B, kclaOther, "x", "7", TRUE, nullptr, nullptr));
  const std::vector<std::string> Want = {"qcreate:alpha:batch,q1", "qmodify:beta:batch,7"};
  EXPECT_EQ(Want, KRMInitializeRec.Calls);

  struct Row { const char *Name; KSchedModeEnum Mode; int FailIteration; const char *WantCreate; };
  const Row Rows[] = {
    {"monitor mode", ksmMonitor, -1, "cannot create class 'batch' (monitor mode)"},
    {"fail iteration", ksmNormal, 5, "cannot create class 'batch' (fail iteration)"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMInitializeRec.Calls.clear();
    KSched.Mode = Rw.Mode;
    A->FailIteration = Rw.FailIteration;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRMQueueCreate(&C, nullptr, "q1", TRUE, EMsg, nullptr));
    EXPECT_STREQ(Rw.WantCreate, EMsg);
    EXPECT_TRUE(KRMInitializeRec.Calls.empty());
  }
  KSched.Mode = ksmNormal;
  A->FailIteration = -1;
  KRMFunc[krmtOther].QueueModify = nullptr;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMQueueModify(&C, nullptr, kclaOther, "x", "1", TRUE, EMsg, nullptr));
  EXPECT_STREQ("cannot modify class batch (RM 'alpha' does not support function 'queuemodify')",
               EMsg);
  EXPECT_EQ(FAILURE, KRMQueueModify(&C, nullptr, static_cast<KClassAttrEnum>(0), nullptr, "1",
                                    TRUE, EMsg, nullptr));
  EXPECT_EQ(FAILURE, KRMQueueCreate(nullptr, A, "q1", TRUE, EMsg, nullptr));

  // A class without a manager has nothing to ask.
  C.RM = nullptr;
  EXPECT_EQ(SUCCESS, KRMQueueCreate(&C, nullptr, "q1", TRUE, EMsg, nullptr));

  // The driver's refusal comes back with its message.
  C.RM = A;
  KRMInitializeRec.Answer = FAILURE;
  KRMInitializeRec.Msg = "queue exists";
  EXPECT_EQ(FAILURE, KRMQueueCreate(&C, nullptr, "q1", TRUE, EMsg, nullptr));
  EXPECT_STREQ("queue exists", EMsg);
}

TEST_F(KRMInitializeTest, PingAnswersWithTheDriversResult)
{
  int SC = -1;
  EXPECT_EQ(SUCCESS, KRMPing(A, &SC));
  EXPECT_EQ(kscNoError, SC);
  KRMInitializeRec.Answer = FAILURE;
  KRMInitializeRec.SC = kscRemoteFailure;
  EXPECT_EQ(FAILURE, KRMPing(A, &SC));
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ(krmsActive, A->State) << "a ping changes no state";
  EXPECT_EQ(-1, A->FailIteration);
  KRMFunc[krmtOther].Ping = nullptr;
  EXPECT_EQ(FAILURE, KRMPing(A, &SC));
  EXPECT_EQ(2u, KRMInitializeRec.Calls.size());
}

TEST_F(KRMInitializeTest, StopWithoutManagerStopsAutoSyncManagersUntilTheFirstFailure)
{
  krm_t *G = Put(2, "gamma");
  krm_t *D = Put(3, "delta");
  for (krm_t *R : {A, B, G, D})
    R->FuncURL[krmRMStop] = "exec:///bin/stop";
  B->FuncURL[krmRMStop].clear(); // no stop URL: passed over
  for (krm_t *R : {A, B, G, D})
    bmset(&R->Flags, krmfAutoSync);
  bmunset(&A->Flags, krmfAutoSync); // not auto-sync: passed over without R

  EXPECT_EQ(SUCCESS, KRMStop(nullptr, nullptr, nullptr));
  const std::vector<std::string> Want = {"stop:gamma", "stop:delta"};
  EXPECT_EQ(Want, KRMInitializeRec.Calls);

  KRMInitializeRec.Calls.clear();
  KRMInitializeRec.Answer = FAILURE;
  KRMInitializeRec.Msg = "still busy";
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMStop(nullptr, EMsg, nullptr));
  EXPECT_EQ(std::vector<std::string>{"stop:gamma"}, KRMInitializeRec.Calls)
      << "the first failure ends the call";
  EXPECT_TRUE(KRMInitializeTestHasMessage(G->MB, "cannot stop RM - still busy"));

  // A named manager is stopped without the auto-sync flag.
  KRMInitializeRec.Calls.clear();
  KRMInitializeRec.Answer = SUCCESS;
  EXPECT_EQ(SUCCESS, KRMStop(A, nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"stop:alpha"}, KRMInitializeRec.Calls);

  // A stop URL without a driver operation fails.
  KRMFunc[krmtOther].RMStop = nullptr;
  EXPECT_EQ(FAILURE, KRMStop(A, EMsg, nullptr));
}
