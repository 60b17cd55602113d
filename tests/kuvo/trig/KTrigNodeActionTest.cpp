// Internal node actions (reserve, evacvms, modify of POWER and NODESTATE, aggregated and per
// node), the completion check of pending power changes, and the modify and query actions.
// Power and node modification reach recording doubles (include/KNodeOps.h, include/KRMDir.h).
#include "KTrigTestUtil.h"

#include <list>
#include <vector>

#include "KNL.h"
#include "KNodeOps.h"
#include "KRMDir.h"
#include "KRegisterAll.h"
#include "KRsv.h"
#include "KRsvGroup.h"
#include "KRsvTable.h"
#include "KULL.h"

namespace {

using KTrigCalls = std::vector<std::string>;
KTrigCalls NodeCalls;
std::string RefuseValue; // a modification to this value is refused

int RecordPower(knode_t *, knl_t *NL, kvm_t *, KPowerStateEnum State, char *)
{
  std::string Names;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS && N != nullptr; I++)
    Names += std::string(Names.empty() ? "" : ",") + N->Name;
  if (!Names.empty())
    NodeCalls.push_back(std::string("power:") + ((State == kpowOn) ? "on:" : "off:") + Names);
  return SUCCESS;
}

int RecordModify(knode_t *SN, void *, const char *, krm_t *, KNodeAttrEnum AIndex,
                 const char *Value, kbool_t, KObjectSetModeEnum, char *EMsg, int *)
{
  NodeCalls.push_back(std::string("modify:") + SN->Name + ":" + KNodeAttr[AIndex] + "=" + Value);
  if (RefuseValue == Value) {
    snprintf(EMsg, KMAX_LINE, "refused");
    return FAILURE;
  }
  return SUCCESS;
}

class KTrigNodeActionTest : public KTrigFixture {
 protected:
  void SetUp() override
  {
    KTrigFixture::SetUp();
    NodeCalls.clear();
    RefuseValue = "bad";
    knodeops_t H{};
    H.SetPower = RecordPower;
    KNodeOpsSet(&H);
    krmdir_t D{};
    D.NodeModify = RecordModify;
    KRMDirSet(&D);
    N1 = Node("n1");
    N2 = Node("n2");
    for (knode_t *N : {N1, N2})
      N->PowerState = N->PowerSelectState = kpowOff;
  }
  void TearDown() override
  {
    for (KTrigScratch &S : Scratch)
      S.T->O = nullptr;
    Scratch.clear();
    KNodeOpsSet(nullptr);
    KTrigFixture::TearDown();
    KRegisterAll(); // the real resource-manager functions again
  }

  ktrig_t *Trig(KXMLOTypeEnum OType, void *O, const char *OID)
  {
    Scratch.emplace_back();
    ktrig_t *T = Scratch.back().T;
    T->OType = OType;
    T->O = O;
    KUStrDup(&T->OID, OID);
    KUStrDup(&T->TName, "t.1");
    T->Origin = ktoAdmin;
    return T;
  }

  static void PowerUp(knode_t *N, KNodeStateEnum State)
  {
    N->PowerState = N->PowerSelectState = kpowOn;
    N->State = State;
  }

  krsv_t *Rsv(const char *Name, knode_t *N, int TC = 1)
  {
    krsv_t *R = nullptr;
    kbitmap_t F;
    EXPECT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &F, nullptr,
                                  Now + 50, Now + 1000, 0, -1, Name, &R, nullptr, nullptr, nullptr,
                                  FALSE));
    if (R != nullptr && N != nullptr)
      KNLAdd(&R->NL, N, TC);
    return R;
  }

  knode_t *N1 = nullptr, *N2 = nullptr;
  std::list<KTrigScratch> Scratch;
};

TEST_F(KTrigNodeActionTest, PendingPowerOnCompletesWhenBothNodesAreUp)
{
  KSched.AggregateNodeActions = FALSE;
  ktrig_t *T = Trig(kxoSched, nullptr, "sched");
  const char *Text = "node:n1,n2:modify:POWER=on+";
  kbool_t Done = TRUE;
  ASSERT_EQ(SUCCESS, KTrigLaunchInternalAction(T, Text, &Done, nullptr));
  EXPECT_EQ(FALSE, Done);
  EXPECT_STREQ(Text, T->CompleteAction);
  EXPECT_EQ(1, T->PID);
  EXPECT_EQ((KTrigCalls{"power:on:n1", "power:on:n2"}), NodeCalls);

  struct Step { const char *Name; void (*Change)(knode_t *, knode_t *); kbool_t Want; };
  const Step Steps[] = {
      {"both off", [](knode_t *, knode_t *) {}, FALSE},
      {"first up", [](knode_t *A, knode_t *) { PowerUp(A, knsIdle); }, FALSE},
      {"second on, no state reported",
       [](knode_t *, knode_t *B) { PowerUp(B, knsNONE); }, FALSE},
      {"second on but power select off",
       [](knode_t *, knode_t *B) { PowerUp(B, knsBusy); B->PowerSelectState = kpowOff; }, FALSE},
      {"second running", [](knode_t *, knode_t *B) { PowerUp(B, knsActive); }, TRUE},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    S.Change(N1, N2);
    Done = !S.Want;
    EXPECT_EQ(SUCCESS, KTrigCheckInternalAction(T, T->CompleteAction, &Done, nullptr));
    EXPECT_EQ(S.Want, Done);
  }
}

TEST_F(KTrigNodeActionTest, PendingPowerOffWaitsForAReportedDownState)
{
  const char *Text = "node:n1:modify:POWER=off+";
  kbool_t Done = TRUE;
  N1->State = knsNONE; // off, but nothing reports a state
  EXPECT_EQ(SUCCESS, KTrigCheckInternalAction(nullptr, Text, &Done, nullptr));
  EXPECT_EQ(FALSE, Done);
  N1->State = knsDown;
  EXPECT_EQ(SUCCESS, KTrigCheckInternalAction(nullptr, Text, &Done, nullptr));
  EXPECT_EQ(TRUE, Done);
  N1->State = knsIdle;
  EXPECT_EQ(SUCCESS, KTrigCheckInternalAction(nullptr, Text, &Done, nullptr));
  EXPECT_EQ(FALSE, Done) << "an up state is not off";

  struct Row { const char *Name, *Text, *Msg; };
  const Row Rows[] = {
      {"null text", nullptr, "internal error"},
      {"not a node", "job:1:modify:POWER=on+", "unsupported trigger object type"},
      {"not a modify", "node:n1:reserve", ""},
      {"not power", "node:n1:modify:NODESTATE=idle", ""},
      {"unparsable", "node", "invalid object id"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Msg[1024] = "x";
    EXPECT_EQ(FAILURE, KTrigCheckInternalAction(nullptr, R.Text, &Done, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
}

TEST_F(KTrigNodeActionTest, PowerValuesInBothModes)
{
  struct Row {
    const char *Name;
    kbool_t Aggregate;
    const char *Text;
    int RC;
    KTrigCalls Calls;
    bool Pending;
  };
  const Row Rows[] = {
      {"per node: upper case powers on", FALSE, "node:n1:modify:POWER=ON", SUCCESS,
       {"power:on:n1"}, false},
      {"per node: off", FALSE, "node:n1,nosuch,n2:modify:POWER=Off", SUCCESS,
       {"power:off:n1", "power:off:n2"}, false},
      {"per node: unknown value", FALSE, "node:n1:modify:POWER=sideways", FAILURE, {}, false},
      {"per node: unknown attribute", FALSE, "node:n1:modify:COLOUR=red", FAILURE, {}, false},
      {"aggregated: all already off", TRUE, "node:n1,n2:modify:POWER=off", SUCCESS, {}, false},
      {"aggregated: only the nodes that are off", TRUE, "node:n1,n2:modify:POWER=on", SUCCESS,
       {"power:on:n2"}, false},
      {"aggregated: upper case", TRUE, "node:n2:modify:POWER=ON", SUCCESS, {"power:on:n2"},
       false},
      {"aggregated: pending", TRUE, "node:n1,n2:modify:POWER=on+", SUCCESS, {"power:on:n2"},
       true},
      {"aggregated: unknown value", TRUE, "node:n1:modify:POWER=sideways", FAILURE, {}, false},
      {"aggregated: other attribute", TRUE, "node:n1:modify:FEATURES=a", FAILURE, {}, false},
      {"other node action", TRUE, "node:n1:list", FAILURE, {}, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N1->PowerSelectState = kpowOff;
    if (R.Aggregate == TRUE && strstr(R.Name, "only") != nullptr)
      N1->PowerSelectState = kpowOn;
    if (strstr(R.Name, "pending") != nullptr)
      N1->PowerSelectState = kpowOn;
    KSched.AggregateNodeActions = R.Aggregate;
    NodeCalls.clear();
    ktrig_t *T = Trig(kxoSched, nullptr, "sched");
    kbool_t Done = FALSE;
    char Msg[1024] = "";
    EXPECT_EQ(R.RC, KTrigLaunchInternalAction(T, R.Text, &Done, Msg));
    EXPECT_EQ(R.Calls, NodeCalls);
    EXPECT_EQ(R.Pending ? FALSE : TRUE, Done);
    EXPECT_EQ(R.Pending ? 1 : 0, T->PID);
    if (strstr(R.Text, "sideways") != nullptr) {
      EXPECT_STREQ("unknown power value 'sideways'", Msg);
    }
  }
}

TEST_F(KTrigNodeActionTest, NodeStateReserveAndEvacuation)
{
  KSched.AggregateNodeActions = TRUE;
  ktrig_t *T = Trig(kxoNode, N1, "n1");
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "node:n1,n2:modify:NODESTATE=drained", nullptr,
                                               nullptr));
  EXPECT_EQ((KTrigCalls{"modify:n1:NODESTATE=drained", "modify:n2:NODESTATE=drained"}),
            NodeCalls);
  char Msg[1024] = "";
  EXPECT_EQ(FAILURE,
            KTrigLaunchInternalAction(T, "node:n2:modify:NODESTATE=bad", nullptr, Msg));
  EXPECT_STREQ("refused", Msg);

  // The node's own reservation carries the trigger id.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "node:-:reserve", nullptr, nullptr));
  std::string Made;
  rsv_iter It;
  KRsvIterInit(&It);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&It, &R) == SUCCESS)
    if (R != nullptr && strncmp(R->Name, "auto-trigger-rsv.t.1.", 21) == 0)
      Made = R->Name;
  EXPECT_FALSE(Made.empty()) << "named after the trigger id";
  // Owners that are not nodes are refused.
  krsv_t *Own = Rsv("r1", nullptr);
  ASSERT_NE(nullptr, Own);
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(Trig(kxoRsv, Own, "r1"), "node:-:reserve",
                                               nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(Trig(kxoSched, nullptr, "s"), "node:-:reserve",
                                               nullptr, nullptr));

  KSched.AllowVMMigration = FALSE;
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "node:n1:evacvms", nullptr, nullptr));
}

TEST_F(KTrigNodeActionTest, ModifyAttributeAndCommandForms)
{
  krsv_t *R = Rsv("r1", nullptr);
  ASSERT_NE(nullptr, R);
  kjob_t *J = Job("j1");
  struct Row {
    const char *Name;
    KXMLOTypeEnum OType;
    void *O;
    const char *OID, *Text;
    int RC;
    const char *EMsg;
    KTrigCalls Calls;
  };
  const Row Rows[] = {
      {"own reservation", kxoRsv, R, "r1", "Priority=5", SUCCESS, "", {}},
      {"own node", kxoNode, N1, "n1", "NODESTATE=drained", SUCCESS, "",
       {"modify:n1:NODESTATE=drained"}},
      {"no attribute", kxoNode, N1, "n1", "=x", FAILURE, "", {}},
      {"named reservation", kxoSched, nullptr, "s", "x rsv r1 Priority 7", SUCCESS, "", {}},
      {"two nodes", kxoSched, nullptr, "s", "x node n1,n2 NODESTATE idle", SUCCESS, "",
       {"modify:n1:NODESTATE=idle", "modify:n2:NODESTATE=idle"}},
      {"a range is one name", kxoSched, nullptr, "s", "x node n[1-2] NODESTATE idle", FAILURE,
       "ERROR:  unable to locate node:n[1-2]", {}},
      {"no such node", kxoSched, nullptr, "s", "x node nosuch NODESTATE idle", FAILURE,
       "ERROR:  unable to locate node:nosuch", {}},
      {"other node attribute", kxoSched, nullptr, "s", "x node n1 features a", FAILURE,
       "WARNING:  cannot modify node attribute FEATURES", {}},
      {"jobs are not modified", kxoSched, nullptr, "s", "x job j1 hold user", FAILURE,
       "ERROR:  object modification not supported", {}},
      {"refused by the manager", kxoSched, nullptr, "s", "x node n2 NODESTATE bad", FAILURE,
       "WARNING:  cannot modify node n2, refused", {"modify:n2:NODESTATE=bad"}},
      {"too few words", kxoSched, nullptr, "s", "x node n1", FAILURE, "", {}},
      {"empty text", kxoSched, nullptr, "s", "", SUCCESS, "", {}},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    NodeCalls.clear();
    ktrig_t *T = Trig(Rw.OType, Rw.O, Rw.OID);
    std::string Text = Rw.Text;
    char EMsg[1024] = "x";
    EXPECT_EQ(Rw.RC, KTrigDoModifyAction(T, Text.data(), EMsg));
    EXPECT_STREQ(Rw.EMsg, EMsg);
    EXPECT_EQ(Rw.Calls, NodeCalls);
  }
  EXPECT_EQ(7, R->Priority);
  (void)J;
}

TEST_F(KTrigNodeActionTest, QuerySetsVariablesFromTheReservationGroup)
{
  krsv_t *R0 = Rsv("r0", N1, 2);
  krsv_t *R1 = Rsv("r1", N2, 1);
  krsv_t *Other = Rsv("r2", N2, 1);
  ASSERT_TRUE(R0 != nullptr && R1 != nullptr && Other != nullptr);
  for (krsv_t *R : {R0, R1}) {
    KUStrDup(&R->RsvGroup, "grp");
    KUStrDup(&R->Label, "web");
  }
  KUStrDup(&Other->RsvGroup, "other");
  KUStrDup(&Other->Label, "web");
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("carol", &U));
  char *Blue = nullptr;
  KUStrDup(&Blue, "blue");
  KULLAdd(&U->Variables, "colour", Blue, nullptr, nullptr);
  R1->Owner = U;
  R1->OType = kxoUser;

  ktrig_t *T = Trig(kxoRsv, R0, "r0");
  auto Var = [&R0](const char *Name) -> std::string {
    kln_t *L = nullptr;
    if (KULLCheck(R0->Variables, Name, &L) == FAILURE || L == nullptr)
      return "<none>";
    return (L->Ptr != nullptr) ? static_cast<const char *>(L->Ptr) : "";
  };
  // Positions count over the group's list in table order.
  std::vector<krsv_t *> Group;
  ASSERT_EQ(TRUE, KRsvGroupGetList("grp", &Group, nullptr, 0));
  ASSERT_EQ(2u, Group.size());
  const std::string Hosts[2] = {(Group[0] == R0) ? "n1:2" : "n2", (Group[0] == R0) ? "n2" : "n1:2"};
  ASSERT_EQ(SUCCESS, KTrigQuery(T, "web:AllocNodeList"));
  EXPECT_EQ(ktsSuccessful, T->State);
  EXPECT_EQ(Hosts[1], Var("web-HOSTLIST-1"));
  EXPECT_EQ(Hosts[0] + "," + Hosts[1], Var("web-HOSTLIST"))
      << "the combined list replaces position 0";
  ASSERT_EQ(SUCCESS, KTrigQuery(T, "web:Variable owner.colour"));
  EXPECT_EQ("blue", Var("web-colour"));
  ASSERT_EQ(SUCCESS, KTrigQuery(T, "nolabel:AllocNodeList"));
  EXPECT_EQ("", Var("nolabel-HOSTLIST")) << "set, empty, when nothing matched";

  // A trigger owned by a job asks nothing and succeeds.
  kjob_t *J = Job("j1");
  ktrig_t *JT = Trig(kxoJob, J, "j1");
  ASSERT_EQ(SUCCESS, KTrigQuery(JT, "web:AllocNodeList"));
  EXPECT_EQ(ktsSuccessful, JT->State);
  EXPECT_EQ(FAILURE, KTrigQuery(Trig(kxoRsv, nullptr, "gone"), "web:AllocNodeList"));
  EXPECT_EQ(FAILURE, KTrigQuery(nullptr, "web:AllocNodeList"));
}

} // namespace
