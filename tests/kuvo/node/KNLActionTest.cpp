/*
 * Tests actions on whole node lists: power, job lookup and preemption, contiguous selection,
 * reservation, booking of resources, and provisioning in batches. Calls that would leave the node
 * code go through hook tables, which SetUp fills with doubles; these note their arguments in
 * KNLActionRec and return the status a test has chosen there. A test builds nodes and jobs with
 * the fixture's helpers, runs one action and compares the recorded text. KNLActionRec, KSched,
 * KPar and the provisioning buckets are global, so SetUp, TearDown or the test itself has to put
 * them back.
 */
#include "KNLAction.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCRes.h"
#include "KJobLife.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeOS.h"
#include "KNodeOps.h"
#include "KNodeTestUtil.h"
#include "KObjectRsvDir.h"
#include "KRsvDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// Recording doubles of the calls into the scheduling cycle, the resource managers and the
// reservation library.
struct KNLActionCalls {
  // Attempts are recorded whether or not the double then refuses them, so a refused call is
  // visible here too.
  std::vector<std::string> Power;    // "state:node,node"
  std::vector<std::string> Preempts; // "job:policy:admin:message"
  std::vector<std::string> Modify;   // "first|list|attr|value"
  std::vector<std::string> Creates;  // "name:start:end:nc:pc:acl?:flags?"
  std::vector<std::string> Destroyed;
  std::vector<std::string> Comments;
  // Statuses the doubles hand back; a test sets one to FAILURE to see how the action reacts.
  int PowerRC = SUCCESS, ModifyRC = SUCCESS, CreateRC = SUCCESS;
  // Names of jobs whose preemption is refused.
  std::vector<std::string> RefusePreempt;
  // Last number given out, so the first reservation of a test is numbered 41.
  int Counter = 40;
  krsv_t *Existing = nullptr; // found by name when its name matches
  // Found by name in the same way as Existing. Both point at objects owned by the test.
  krsv_t *Profile = nullptr;
  // Reservations allocated by the create double, owned here and deleted in TearDown.
  std::vector<krsv_t *> Made;
} KNLActionRec;

// Gives names without task counts, because the first argument of ToString is 0; with 1 the text
// reads like n1:1. A null list gives empty text.
std::string KNLActionNames(const knl_t *NL)
{
  std::string S;
  if (NL != nullptr)
    NL->ToString(0, ",", '\0', 1, S);
  return S;
}

// Every state other than kpowOn is recorded as off.
int KNLActionTestPower(knode_t *, knl_t *NL, kvm_t *, KPowerStateEnum State, char *)
{
  KNLActionRec.Power.push_back(std::string(State == kpowOn ? "on" : "off") + ":" +
                               KNLActionNames(NL));
  return KNLActionRec.PowerRC;
}

int KNLActionTestPreempt(kjob_t *J, kjob_t *, kjob_t **, const char *Message,
                         KPreemptPolicyEnum Policy, kbool_t Admin, const char *, char *EMsg, int *)
{
  // Recorded before the refusal check, so the number of entries tells how many jobs were tried.
  KNLActionRec.Preempts.push_back(std::string(J->Name) + ":" + std::to_string(Policy) + ":" +
                                  std::to_string(Admin) + ":" + Message);
  for (const std::string &R : KNLActionRec.RefusePreempt)
    if (R == J->Name) {
      // This text must travel back through the caller's buffer into the log line that the
      // preemption test looks for.
      snprintf(EMsg, KMAX_LINE, "busy");
      return FAILURE;
    }
  return SUCCESS;
}

int KNLActionTestModify(knode_t *SN, void *, const char *Ext, krm_t *, KNodeAttrEnum AIndex,
                        const char *Value, kbool_t, KObjectSetModeEnum, char *EMsg, int *)
{
  // Writes NULL for an absent pointer, which separates a change sent for a single node from a
  // batch that also passes its node list as text.
  KNLActionRec.Modify.push_back(std::string(SN ? SN->Name : "NULL") + "|" + (Ext ? Ext : "NULL") +
                                "|" + std::to_string(AIndex) + "|" + (Value ? Value : "NULL"));
  if (KNLActionRec.ModifyRC == FAILURE && EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "manager busy");
  return KNLActionRec.ModifyRC;
}

// Raises the counter before returning it, so each call yields a new number.
int KNLActionTestCounter() { return ++KNLActionRec.Counter; }

// Clears the result first, so a caller that ignores the status still gets null and not an old
// pointer.
int KNLActionTestFind(const char *ID, krsv_t **RP, KRsvAttrEnum)
{
  *RP = nullptr;
  if (KNLActionRec.Existing != nullptr && strcmp(ID, KNLActionRec.Existing->Name) == 0)
    *RP = KNLActionRec.Existing;
  return (*RP != nullptr) ? SUCCESS : FAILURE;
}

// Clears the caller's pointer but frees nothing, since the reservation it is given lives on a
// test's stack.
int KNLActionTestDestroy(krsv_t **RP, kbool_t)
{
  KNLActionRec.Destroyed.push_back((*RP)->Name);
  *RP = nullptr;
  return SUCCESS;
}

int KNLActionTestProfile(const char *Name, krsv_t **P)
{
  *P = (KNLActionRec.Profile != nullptr && strcmp(Name, KNLActionRec.Profile->Name) == 0)
           ? KNLActionRec.Profile
           : nullptr;
  return (*P != nullptr) ? SUCCESS : FAILURE;
}

int KNLActionTestCreate(KRsvTypeEnum Type, const kacl_t *ACL, const kacl_t *, kgcred_t *,
                        kgcred_t *, unsigned char, kbitmap_t *Flags, const knl_t *NL, long Start,
                        long End, int NC, int PC, const char *Name, krsv_t **RP, const char *,
                        const kcres_t *, char *EMsg, kbool_t DoAlloc)
{
  // The fields are name, type, start, end, NC, PC, access list or not, closed or open, node names
  // and the allocation flag. They are written before CreateRC is consulted, so refused attempts
  // are listed as well.
  KNLActionRec.Creates.push_back(std::string(Name) + ":" + std::to_string(Type) + ":" +
                                 std::to_string(Start) + ":" + std::to_string(End) + ":" +
                                 std::to_string(NC) + ":" + std::to_string(PC) + ":" +
                                 (ACL != nullptr ? "acl" : "noacl") + ":" +
                                 (bmisset(Flags, krfIsClosed) ? "closed" : "open") + ":" +
                                 KNLActionNames(NL) + ":" + std::to_string(DoAlloc));
  if (KNLActionRec.CreateRC == FAILURE) {
    snprintf(EMsg, KMAX_LINE, "no room");
    *RP = nullptr;
    return FAILURE;
  }
  // Only the name and the times are carried over; the remaining members keep their defaults.
  krsv_t *R = new krsv_t;
  snprintf(R->Name, sizeof(R->Name), "%s", Name);
  R->StartTime = Start;
  R->EndTime = End;
  KNLActionRec.Made.push_back(R);
  *RP = R;
  return SUCCESS;
}

int KNLActionTestRsvSetAttr(krsv_t *R, KRsvAttrEnum A, void **Value, KDataFormatEnum,
                            KObjectSetModeEnum)
{
  // The attribute value arrives as void ** but for a comment it is the text itself, hence the cast
  // instead of a dereference.
  if (A == kraComment)
    KNLActionRec.Comments.push_back(std::string(R->Name) + "=" +
                                    reinterpret_cast<const char *>(Value));
  return SUCCESS;
}

} // namespace

class KNLActionTest : public KNodeTest {
 protected:
  // Hooks not named here stay null because both tables are zero-initialised. An action that starts
  // to use another hook needs a double added here.
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
    KNLProvisionBucketsReset();
    KNLActionRec = KNLActionCalls{};
    knodeops_t Ops{};
    Ops.SetPower = KNLActionTestPower;
    Ops.Preempt = KNLActionTestPreempt;
    Ops.NodeModify = KNLActionTestModify;
    KNodeOpsSet(&Ops);
    krsvdir_t D{};
    D.Find = KNLActionTestFind;
    D.Destroy = KNLActionTestDestroy;
    D.ProfileFind = KNLActionTestProfile;
    D.Create = KNLActionTestCreate;
    D.CounterIncrement = KNLActionTestCounter;
    KRsvDirSet(&D);
    KObjectRsvSetAttrFn = KNLActionTestRsvSetAttr;
  }
  // Jobs and reservations go first, then the hooks, then the node table, and the base fixture
  // last, so nothing is removed after the state it belongs to.
  void TearDown() override
  {
    // Taken by reference because KJobRemove wants the address of the stored pointer.
    for (kjob_t *&J : Jobs)
      KJobRemove(&J);
    for (krsv_t *R : KNLActionRec.Made)
      delete R;
    KNodeOpsSet(nullptr);
    KRsvDirSet(nullptr);
    KObjectRsvSetAttrFn = nullptr;
    KNLProvisionBucketsReset();
    KNodeTableReset();
    KNodeTest::TearDown();
  }

  // Adds a node to the global table, fully idle. Memory is 1000 per processor, so a whole-node
  // booking can be checked by number: 8 processors go with 8000.
  knode_t *Node(const char *Name, int Procs, int NodeIndex = -1, int PtIndex = 0)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->CRes.Procs = Procs;
    N->CRes.Mem = 1000 * Procs;
    // Has to follow the configured amounts, as it makes all of them available.
    N->ARes = N->CRes;
    N->NodeIndex = NodeIndex;
    N->PtIndex = PtIndex;
    N->State = knsIdle;
    return N;
  }
  // Creates a job and enters it by name in each node's JMap. That entry is the link the list
  // actions follow from a node to its jobs.
  kjob_t *Job(const char *Name, long Remaining, std::initializer_list<knode_t *> On)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    J->RemainingTime = Remaining;
    for (knode_t *N : On)
      N->JMap[Name] = 1;
    Jobs.push_back(J);
    return J;
  }
  static std::string Names(const knl_t &NL) { return KNLActionNames(&NL); }

  // Jobs made by the helper, kept so that TearDown can remove them.
  std::vector<kjob_t *> Jobs;
};

TEST_F(KNLActionTest, SetAttrPowersTheWholeListOnlyInVerifyMode)
{
  knl_t NL;
  KNLAdd(&NL, Node("n1", 4), 1);
  KNLAdd(&NL, Node("n2", 4), 1);
  // The attribute text is passed through the void ** parameter by a cast, so these must stay
  // character arrays and not pointers to pointers.
  char On[] = "true", Off[] = "false";
  EXPECT_EQ(SUCCESS, KNLSetAttr(&NL, knaPowerIsEnabled, (void **)On, kdfString, kVerify));
  EXPECT_EQ(SUCCESS, KNLSetAttr(&NL, knaPowerIsEnabled, (void **)Off, kdfString, kVerify));
  // This call, the one for another attribute and the one with an empty list succeed without
  // touching power, so only two entries are expected.
  EXPECT_EQ(SUCCESS, KNLSetAttr(&NL, knaPowerIsEnabled, (void **)Off, kdfString, kSet));
  EXPECT_EQ(SUCCESS, KNLSetAttr(&NL, knaMaxLoad, (void **)Off, kdfString, kVerify));
  knl_t Empty;
  EXPECT_EQ(SUCCESS, KNLSetAttr(&Empty, knaPowerIsEnabled, (void **)On, kdfString, kVerify));
  EXPECT_EQ((std::vector<std::string>{"on:n1,n2", "off:n1,n2"}), KNLActionRec.Power);
  KNLActionRec.PowerRC = FAILURE;
  EXPECT_EQ(FAILURE, KNLSetAttr(&NL, knaPowerIsEnabled, (void **)On, kdfString, kVerify));
}

TEST_F(KNLActionTest, GetJobListCountsEachJobOnceAndEveryNodeItRunsOn)
{
  knode_t *A = Node("a", 4), *B = Node("b", 8), *C = Node("c", 2);
  kjob_t *J1 = Job("j1", 100, {A, B, C});
  kjob_t *J2 = Job("j2", 10, {B});
  // A map entry with no job behind it; it must be skipped and not counted.
  A->JMap["ghost"] = 1;
  knl_t NL;
  for (knode_t *N : {A, B, C})
    KNLAdd(&NL, N, 1);
  kjob_t *List[8];
  long PS = -1;
  int Count = -1;
  ASSERT_EQ(SUCCESS, KNLGetJobList(&NL, &PS, List, &Count, 8));
  EXPECT_EQ(2, Count);
  EXPECT_EQ(J1, List[0]);
  EXPECT_EQ(J2, List[1]);
  EXPECT_EQ(nullptr, List[2]);
  // Each node adds its processors times the remaining time of each job on it: j1 gives 14 x 100
  // and j2 gives 8 x 10, 1480 in all. So j1 is listed once but weighs in on all three nodes.
  EXPECT_EQ(4 * 100 + 8 * 100 + 8 * 10 + 2 * 100, PS);
  // Without an array the call fails, and the count of 2 from before is set back to 0.
  EXPECT_EQ(FAILURE, KNLGetJobList(&NL, &PS, nullptr, &Count, 8));
  EXPECT_EQ(0, Count);
}

TEST_F(KNLActionTest, GetJobListFailsWhenFullAndKeepsTheArrayTerminated)
{
  knode_t *N = Node("full", 4);
  Job("j1", 1, {N});
  Job("j2", 1, {N});
  Job("j3", 1, {N});
  knl_t NL;
  KNLAdd(&NL, N, 1);
  // The size passed is 3, which leaves room for two jobs and the null terminator. The fourth entry
  // is a guard value that is only compared, never followed.
  kjob_t *List[4] = {nullptr, nullptr, nullptr, reinterpret_cast<kjob_t *>(1)};
  long PS = -1;
  int Count = -1;
  EXPECT_EQ(FAILURE, KNLGetJobList(&NL, &PS, List, &Count, 3));
  EXPECT_EQ(2, Count);
  EXPECT_NE(nullptr, List[1]);
  EXPECT_EQ(nullptr, List[2]) << "the last entry stays the terminator";
  EXPECT_EQ(reinterpret_cast<kjob_t *>(1), List[3]) << "nothing written past the array";
  EXPECT_EQ(0, PS);
}

TEST_F(KNLActionTest, ContiguousBestFitPicksTheSmallestRunThatHoldsMinTC)
{
  knl_t NL;
  // Listed out of order, with a node of another partition inside the numbers.
  KNLAdd(&NL, Node("n8", 8, 8, 1), 4);
  // Partition 1 has two runs: 1 to 3 with 3 tasks in total and 7 to 8 with 8. Node x4 carries the
  // next number after 3 but belongs to partition 2; if it were let in, the first run would hold 12
  // and the request for 9 would succeed.
  KNLAdd(&NL, Node("n2", 8, 2, 1), 1);
  KNLAdd(&NL, Node("x4", 8, 4, 2), 9);
  KNLAdd(&NL, Node("n1", 8, 1, 1), 1);
  KNLAdd(&NL, Node("n7", 8, 7, 1), 4);
  KNLAdd(&NL, Node("n3", 8, 3, 1), 1);
  struct Row {
    const char *Name;
    int MinTC, RC;
    const char *Want;
  };
  // The 9 case also shows that runs are not joined: together they hold 3 + 8 = 11, yet neither is
  // enough alone.
  const Row Rows[] = {
      {"both runs fit, the smaller wins", 3, SUCCESS, "n1:1,n2:1,n3:1"},
      {"only 7-8 fits, whole run", 4, SUCCESS, "n7:4,n8:4"},
      {"nothing holds 9", 9, FAILURE, "old:1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t Out;
    // The output list starts with a node of its own for each row, so success has to replace the
    // content and failure has to keep it.
    KNLAdd(&Out, Node(("old" + std::to_string(R.MinTC)).c_str(), 1), 1);
    EXPECT_EQ(R.RC, KNLSelectContiguousBestFit(1, R.MinTC, &NL, &Out));
    std::string S;
    Out.ToString(1, ",", '\0', 1, S);
    if (R.RC == SUCCESS)
      EXPECT_EQ(R.Want, S);
    else
      EXPECT_EQ("old9:1", S) << "left untouched";
  }
  knl_t Out;
  EXPECT_EQ(FAILURE, KNLSelectContiguousBestFit(5, 1, &NL, &Out)) << "no node of partition 5";
}

// Both nodes form a run of one with 2 tasks. Runs are considered in order of node number, so a1
// wins although b5 was listed first.
TEST_F(KNLActionTest, ContiguousBestFitTakesTheFirstOfEqualRuns)
{
  knl_t NL;
  KNLAdd(&NL, Node("b5", 2, 5), 2);
  KNLAdd(&NL, Node("a1", 2, 1), 2);
  knl_t Out;
  ASSERT_EQ(SUCCESS, KNLSelectContiguousBestFit(0, 2, &NL, &Out));
  EXPECT_EQ("a1", Names(Out));
}

TEST_F(KNLActionTest, ReserveNamesCreatesAndCommentsTheReservation)
{
  knl_t NL;
  KNLAdd(&NL, Node("m1", 4), 1);
  KNLAdd(&NL, Node("m2", 4), 1);
  EXPECT_EQ(SUCCESS, KNLReserve(&NL, 0, "fix", nullptr, "msg"));
  EXPECT_TRUE(KNLActionRec.Creates.empty()) << "duration 0 reserves nothing";
  EXPECT_EQ(40, KNLActionRec.Counter) << "and consumes no number";

  // Bears the name the next call will form from the prefix and number 41. It must be destroyed
  // before the new one is created under that name.
  krsv_t Old;
  snprintf(Old.Name, sizeof(Old.Name), "fix.41");
  KNLActionRec.Existing = &Old;
  ASSERT_EQ(SUCCESS, KNLReserve(&NL, 600, "fix", nullptr, "disk swap"));
  const std::string T = std::to_string(KSched.Time);
  const std::string E = std::to_string(KSched.Time + 600);
  EXPECT_EQ((std::vector<std::string>{"fix.41"}), KNLActionRec.Destroyed);
  // After the times come 1 and -1 for the two counts, no access list, open, the nodes, and
  // allocation switched on.
  EXPECT_EQ((std::vector<std::string>{"fix.41:" + std::to_string(krtUser) + ":" + T + ":" + E +
                                      ":1:-1:noacl:open:m1,m2:1"}),
            KNLActionRec.Creates);
  EXPECT_EQ((std::vector<std::string>{"fix.41=disk swap"}), KNLActionRec.Comments);

  // A null name falls back to the prefix maintenance. The message is null too, so the number of
  // comments stays at 1.
  ASSERT_EQ(SUCCESS, KNLReserve(&NL, 600, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, KNLActionRec.Creates[1].find("maintenance.42:"));
  EXPECT_EQ(1u, KNLActionRec.Comments.size());

  KNLActionRec.CreateRC = FAILURE;
  EXPECT_EQ(FAILURE, KNLReserve(&NL, 600, "fix", nullptr, "x"));
  EXPECT_EQ(1u, KNLActionRec.Comments.size()) << "no reservation, no comment";
}

TEST_F(KNLActionTest, ReserveTakesDurationAccessAndFlagsFromTheProfile)
{
  knl_t NL;
  KNLAdd(&NL, Node("m1", 4), 1);
  krsv_t P;
  snprintf(P.Name, sizeof(P.Name), "quick");
  P.Duration = 120;
  kacl_t A{};
  P.ACL = &A;
  bmset(&P.Flags, krfIsClosed);
  KNLActionRec.Profile = &P;
  // The profile's 120 seconds win over the 9999 passed in, and its access list and closed flag
  // reach the create call.
  ASSERT_EQ(SUCCESS, KNLReserve(&NL, 9999, "p", "quick", nullptr));
  ASSERT_EQ(1u, KNLActionRec.Creates.size());
  EXPECT_NE(std::string::npos,
            KNLActionRec.Creates[0].find(":" + std::to_string(KSched.Time + 120) +
                                         ":1:-1:acl:closed:"))
      << KNLActionRec.Creates[0];
  P.ACL = nullptr;
  // An unknown profile isn't an error: the reservation is still made, without an access list and
  // open.
  ASSERT_EQ(SUCCESS, KNLReserve(&NL, 60, "p", "missing", nullptr));
  EXPECT_NE(std::string::npos, KNLActionRec.Creates[1].find(":noacl:open:"));
}

TEST_F(KNLActionTest, PreemptJobsTakesEachJobOnceNotAsAdministrator)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4);
  Job("j1", 1, {A, B});
  Job("j2", 1, {B});
  Job("j3", 1, {A});
  knl_t NL;
  KNLAdd(&NL, A, 1);
  KNLAdd(&NL, B, 1);
  // Passing kppNONE makes the call fall back to this policy, which the recorded entries then show.
  KSched.PreemptPolicy = kppRequeue;
  const std::string Pol = std::to_string(kppRequeue);
  EXPECT_EQ(SUCCESS, KNLPreemptJobs(&NL, "power off", kppNONE, FALSE));
  // The order follows the nodes: j1 and j3 from node a, then j2 from node b, where j1 is skipped
  // because it was already handled. The 0 is the administrator flag.
  EXPECT_EQ((std::vector<std::string>{"j1:" + Pol + ":0:power off", "j3:" + Pol + ":0:power off",
                                      "j2:" + Pol + ":0:power off"}),
            KNLActionRec.Preempts);

  // Starts a clean record; j1, the first job tried, is then refused.
  KNLActionRec = KNLActionCalls{};
  KNLActionRec.RefusePreempt = {"j1"};
  CaptureLog(3);
  // With FALSE as last argument the first refusal ends the work, so only j1 was tried.
  EXPECT_EQ(FAILURE, KNLPreemptJobs(&NL, "m", kppCancel, FALSE));
  EXPECT_EQ(1u, KNLActionRec.Preempts.size());
  EXPECT_NE(std::string::npos, LogText().find("cannot preempt job 'j1' in KNLPreemptJobs (EMsg='busy')"));
  KNLActionRec.Preempts.clear();
  // With TRUE the remaining jobs are still tried, but one refusal is enough to make the whole call
  // fail.
  EXPECT_EQ(FAILURE, KNLPreemptJobs(&NL, "m", kppCancel, TRUE));
  EXPECT_EQ(3u, KNLActionRec.Preempts.size());
  knl_t Empty;
  EXPECT_EQ(SUCCESS, KNLPreemptJobs(&Empty, "m", kppCancel, FALSE));
}

TEST_F(KNLActionTest, AdjustResourcesBooksTasksAndSetsIdleNodesBusyOrActive)
{
  struct Row {
    const char *Name;
    int Tasks;
    KResourceAvailabilityPolicyEnum ProcPolicy;
    KNodeStateEnum Want;
  };
  // A task takes 2 processors of 8. Four tasks use them all and make an idle node busy, unless the
  // policy is krapUtilized; two tasks leave half free and make it active.
  const Row Rows[] = {
      {"all processors dedicated", 4, krapNONE, knsBusy},
      {"utilised policy", 4, krapUtilized, knsActive},
      {"half the processors", 2, krapNONE, knsActive},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The policy sits in the global partition table and is set back to krapNONE after the loop.
    KPar[0].NAvailPolicy[krProc] = R.ProcPolicy;
    knode_t *N = Node(("b" + std::to_string(I++)).c_str(), 8);
    knl_t NL;
    KNLAdd(&NL, N, R.Tasks);
    kcres_t Task{};
    Task.Procs = 2;
    Task.Mem = 100;
    // Values that no correct result can have, so the call must set the counts and the load itself.
    int TC = -1, NC = -1;
    double Load = -1;
    ASSERT_EQ(SUCCESS, KNLAdjustResources(nullptr, nullptr, &NL, knacShared, &Task, &TC, &NC,
                                          &Load, 1));
    // Two tasks, for example, dedicate 4 processors and 200 memory and leave 4 processors
    // available. The load rises by the same 4, one per processor.
    EXPECT_EQ(2 * R.Tasks, N->DRes.Procs);
    EXPECT_EQ(100 * R.Tasks, N->DRes.Mem);
    EXPECT_EQ(8 - 2 * R.Tasks, N->ARes.Procs);
    EXPECT_EQ(R.Tasks, N->TaskCount);
    EXPECT_EQ(R.Want, N->State);
    EXPECT_EQ(R.Tasks, TC);
    EXPECT_EQ(1, NC);
    EXPECT_DOUBLE_EQ(2.0 * R.Tasks, Load);
    EXPECT_DOUBLE_EQ(2.0 * R.Tasks, N->Load);
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time + KSched.NodeSyncDeadline), N->SyncDeadLine);
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time), N->StateMTime);
  }
  KPar[0].NAvailPolicy[krProc] = krapNONE;
}

TEST_F(KNLActionTest, AdjustResourcesGivesWholeNodesAndSparesTheGlobalNode)
{
  knode_t *N = Node("w1", 8), *G = Node("GLOBAL", 16);
  // Makes G the global node, which is booked like the others but keeps its available amounts.
  KSched.GN = G;
  knl_t NL;
  KNLAdd(&NL, N, 1);
  KNLAdd(&NL, G, 1);
  kcres_t Task{};
  Task.Procs = 1;
  double Load = 0;
  // Under the single-job policy the task of 1 processor takes each node whole, so the load is 8 +
  // 16 = 24.
  ASSERT_EQ(SUCCESS,
            KNLAdjustResources(nullptr, nullptr, &NL, knacSingleJob, &Task, nullptr, nullptr,
                               &Load, 0));
  EXPECT_EQ(8, N->DRes.Procs);
  EXPECT_EQ(8000, N->DRes.Mem);
  EXPECT_EQ(0, N->ARes.Procs);
  EXPECT_EQ(16, G->DRes.Procs);
  EXPECT_EQ(16, G->ARes.Procs) << "the global node keeps its available resources";
  EXPECT_DOUBLE_EQ(24.0, Load);
  EXPECT_DOUBLE_EQ(0.0, N->Load) << "AdjustNodeLoad 0 leaves the node load";
  // Cleared here because TearDown resets the node table, and the pointer must not outlast the
  // node.
  KSched.GN = nullptr;
}

TEST_F(KNLActionTest, AdjustResourcesScalesLoadBySlowestProcessorSpeed)
{
  struct Row {
    const char *Name;
    int SlowSpeed, FastSpeed;
    double WantFast;
  };
  // The slowest node is the yardstick: at 2000 against 3000, 4 processors of load count as 4 x
  // 2000 / 3000 on the faster node. In the other two rows the load stays at 4 on both.
  const Row Rows[] = {
      {"speeds 2000 and 3000", 2000, 3000, 4.0 * 2 / 3},
      {"speed 2 leaves shares", 2, 3000, 4.0},
      {"unset speeds", 0, 0, 4.0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows share one node table, so the row number goes into the names; it is raised only with the
    // second node, which gives both the same number.
    knode_t *Slow = Node(("s" + std::to_string(I)).c_str(), 8);
    knode_t *Fast = Node(("f" + std::to_string(I++)).c_str(), 8);
    Slow->ProcSpeed = R.SlowSpeed;
    Fast->ProcSpeed = R.FastSpeed;
    knl_t NL;
    KNLAdd(&NL, Slow, 4);
    KNLAdd(&NL, Fast, 4);
    kcres_t Task{};
    Task.Procs = 1;
    ASSERT_EQ(SUCCESS, KNLAdjustResources(nullptr, nullptr, &NL, knacShared, &Task, nullptr,
                                          nullptr, nullptr, 1));
    EXPECT_DOUBLE_EQ(4.0, Slow->Load);
    EXPECT_DOUBLE_EQ(R.WantFast, Fast->Load);
  }
}

TEST_F(KNLActionTest, GetemReadyPowersOnOnlyNodesSelectedOff)
{
  knode_t *Off = Node("off1", 4), *On = Node("on1", 4);
  Off->PowerSelectState = kpowOff;
  On->PowerSelectState = kpowOn;
  knl_t NL;
  KNLAdd(&NL, Off, 1);
  KNLAdd(&NL, On, 1);
  char EMsg[KMAX_LINE];
  // The text [NONE], like the null further down, asks for no operating system, so the call only
  // deals with power and sends no change to a manager.
  EXPECT_EQ(SUCCESS, KNLGetemReady(&NL, "[NONE]", FALSE, EMsg));
  EXPECT_EQ((std::vector<std::string>{"on:off1"}), KNLActionRec.Power);
  EXPECT_TRUE(KNLActionRec.Modify.empty());

  // off1 must still be selected off for the second call. Were it taken as on, no power call would
  // be made and this failure couldn't show.
  KNLActionRec.PowerRC = FAILURE;
  EXPECT_EQ(FAILURE, KNLGetemReady(&NL, nullptr, FALSE, EMsg));
  EXPECT_STREQ("ERROR:   could not power on nodes", EMsg);

  KNLActionRec = KNLActionCalls{};
  // The system name is checked before anything is switched, so the failure leaves off1 as it was.
  EXPECT_EQ(FAILURE, KNLGetemReady(&NL, "nosuchos", FALSE, EMsg));
  EXPECT_TRUE(KNLActionRec.Power.empty()) << "an unknown OS touches no node";
}

TEST_F(KNLActionTest, GetemReadyProvisionsNodesOnAnotherSystem)
{
  int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  int Win = KUMAGetIndex(keOpsys, "win", kAdd);
  krm_t RM{};
  // Gives the manager an entry for node changes. The program isn't run, because the change goes to
  // the recording double.
  RM.FuncURL[krmNodeModify] = "exec:///bin/true";
  knode_t *A = Node("pa", 4), *B = Node("pb", 4);
  for (knode_t *N : {A, B}) {
    N->RM = &RM;
    N->PowerSelectState = kpowOn;
    // Both systems have to be in the node's list, as it states what the node can be provisioned
    // with.
    ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "linux,win", kSet, FALSE));
  }
  A->ActiveOS = Linux;
  B->ActiveOS = Win;
  // Sends the change at once instead of collecting it in a bucket, hence NULL in place of the node
  // list below.
  KSched.AggregateNodeActions = FALSE;
  knl_t NL;
  KNLAdd(&NL, A, 1);
  KNLAdd(&NL, B, 1);
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KNLGetemReady(&NL, "win", FALSE, EMsg)) << EMsg;
  EXPECT_EQ((std::vector<std::string>{"pa|NULL|" + std::to_string(knaOS) + "|win"}),
            KNLActionRec.Modify)
      << "pb runs win already";
  // The change is noted as the next system, and the power selection stays as it was.
  EXPECT_EQ(Win, A->NextOS);
  EXPECT_EQ(kpowOn, A->PowerSelectState);
}

TEST_F(KNLActionTest, ProvisionBatchWaitsThenSendsAndStaysWhenRefused)
{
  int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  int Win = KUMAGetIndex(keOpsys, "win", kAdd);
  Node("q1", 4);
  Node("q2", 4);
  Node("q3", 4);
  KSched.AggregateNodeActionsTime = 60;
  EXPECT_EQ(FAILURE, KNLProvisionAddToBucket("", Linux));
  // A bucket is recognised as free by OS 0, so an entry under 0 couldn't be told from an unused
  // one. The check below confirms that bucket 0 was left free.
  EXPECT_EQ(FAILURE, KNLProvisionAddToBucket("q1", 0)) << "0 would look like a free bucket";
  EXPECT_EQ(0, KNLProvBucket[0].OS);
  // Nodes with the same system share a bucket: the third call joins q1 to the first bucket again
  // and opens no new one.
  ASSERT_EQ(SUCCESS, KNLProvisionAddToBucket("q1,q2", Linux));
  ASSERT_EQ(SUCCESS, KNLProvisionAddToBucket("q3", Win));
  ASSERT_EQ(SUCCESS, KNLProvisionAddToBucket("q1", Linux));
  EXPECT_EQ(Linux, KNLProvBucket[0].OS);
  EXPECT_EQ(Win, KNLProvBucket[1].OS);
  EXPECT_EQ(0, KNLProvBucket[2].OS);
  std::string S;
  KNLProvBucket[0].NL.ToString(1, ",", '\0', 1, S);
  EXPECT_EQ("q1:2,q2:1", S) << "a node waiting again has its count raised";

  // One second short of the 60 the batches have to wait.
  KSched.Time += 59;
  EXPECT_EQ(SUCCESS, KNLProvisionFlushBuckets());
  EXPECT_TRUE(KNLActionRec.Modify.empty()) << "not before AggregateNodeActionsTime";

  KSched.Time += 1;
  KNLActionRec.ModifyRC = FAILURE;
  // The flush itself succeeds even when the manager refuses; the refusal shows only in the batch
  // that stays behind.
  EXPECT_EQ(SUCCESS, KNLProvisionFlushBuckets());
  const std::string OS = std::to_string(knaOS);
  // A batch is one call that passes its first node along with the names of all its nodes.
  EXPECT_EQ((std::vector<std::string>{"q1|q1,q2|" + OS + "|linux", "q3|q3|" + OS + "|win"}),
            KNLActionRec.Modify);
  EXPECT_EQ(2, KNLCount(&KNLProvBucket[0].NL)) << "a refused batch stays";

  KNLActionRec.ModifyRC = SUCCESS;
  KNLActionRec.Modify.clear();
  // The clock hasn't moved since the refusal, so a batch that was kept is retried without a new
  // wait.
  EXPECT_EQ(SUCCESS, KNLProvisionFlushBuckets());
  EXPECT_EQ(2u, KNLActionRec.Modify.size()) << "and goes again next pass";
  EXPECT_EQ(0, KNLCount(&KNLProvBucket[0].NL));
  // The flush time is recorded when the batch has been accepted and emptied.
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), KNLProvBucket[0].LastFlushTime);
  KNLActionRec.Modify.clear();
  EXPECT_EQ(SUCCESS, KNLProvisionFlushBuckets());
  EXPECT_TRUE(KNLActionRec.Modify.empty()) << "empty batches are passed over";
}

TEST_F(KNLActionTest, ProvisionBatchesRefuseWhenAllAreTaken)
{
  Node("z1", 1);
  // A nonzero OS is enough to occupy a bucket. Number 7 matches none of them and finds no free
  // one, while 5003 matches the bucket at position 3.
  for (int I = 0; I < KMAX_NLBUCKET; I++)
    KNLProvBucket[I].OS = 5000 + I;
  EXPECT_EQ(FAILURE, KNLProvisionAddToBucket("z1", 7));
  EXPECT_EQ(SUCCESS, KNLProvisionAddToBucket("z1", 5003)) << "an existing batch still takes nodes";
}

namespace {
// Kept apart from KNLActionRec, so SetUp doesn't clear it and the test has to.
std::vector<std::string> KNLActionNAPCalls;
int KNLActionTestNAP(const knode_t *N, KNodeAccessPolicyEnum NodeNAP, KNodeAccessPolicyEnum ParNAP,
                     KNodeAccessPolicyEnum JobNAP, KNodeAccessPolicyEnum *OP)
{
  // The three inputs are recorded in the order node, partition, job. The result is a policy that
  // none of them carries, so it can only have come from this hook.
  KNLActionNAPCalls.push_back(std::string(N->Name) + ":" + std::to_string(NodeNAP) + ":" +
                              std::to_string(ParNAP) + ":" + std::to_string(JobNAP));
  *OP = knacSingleUser;
  return SUCCESS;
}
} // namespace

TEST_F(KNLActionTest, AdjustResourcesRecomputesTheEffectiveAccessPolicy)
{
  knode_t *A = Node("e1", 4, -1, 3), *B = Node("e2", 4, -1, 3);
  A->SpecNAPolicy = knacSingleJob; // no effective policy yet: the specified one counts
  B->EffNAPolicy = knacShared;
  // Both nodes were created in partition 3, so this is the partition policy the hook must receive;
  // it is set back to knacNONE after the call.
  KPar[3].NAccessPolicy = knacSingleTask;
  knl_t NL;
  KNLAdd(&NL, A, 1);
  KNLAdd(&NL, B, 1);
  kcres_t Task{};
  Task.Procs = 1;
  KNLActionNAPCalls.clear();
  KNLEffNAPolicyFn = KNLActionTestNAP;
  ASSERT_EQ(SUCCESS, KNLAdjustResources(nullptr, nullptr, &NL, knacShared, &Task, nullptr, nullptr,
                                        nullptr, 0));
  // TearDown doesn't reset this hook, so it is cleared here.
  KNLEffNAPolicyFn = nullptr;
  KPar[3].NAccessPolicy = knacNONE;
  const std::string Par = std::to_string(knacSingleTask), Job = std::to_string(knacShared);
  // e1 passes its specified policy and e2 its effective one; the partition and job policies are
  // the same for both.
  EXPECT_EQ((std::vector<std::string>{"e1:" + std::to_string(knacSingleJob) + ":" + Par + ":" + Job,
                                      "e2:" + std::to_string(knacShared) + ":" + Par + ":" + Job}),
            KNLActionNAPCalls);
  EXPECT_EQ(knacSingleUser, A->EffNAPolicy);
  EXPECT_EQ(knacSingleUser, B->EffNAPolicy);
}

namespace {
// Trigger-copy double: the profile's trigger pointers go into a new list of the reservation.
int KNLActionTestTListCopy(const karray_t *Src, karray_t **Dst, kbool_t)
{
  *Dst = new karray_t{};
  // The list is new but its entries are the same trigger pointers, so whoever uses this double
  // must free the list and not the triggers.
  KUArrayListCreate(*Dst, sizeof(void *), 2);
  for (int I = 0; I < Src->NumItems; I++)
    KUArrayListAppendPtr(*Dst, KUArrayListGetPtr(Src, I));
  return SUCCESS;
}
} // namespace

TEST_F(KNLActionTest, ReserveBindsTheProfileTriggersToTheReservation)
{
  // Replaces the whole directory from SetUp. Destroy stays null, which is fine as long as no
  // existing reservation carries the new name.
  krsvdir_t D{};
  D.Find = KNLActionTestFind;
  D.ProfileFind = KNLActionTestProfile;
  D.Create = KNLActionTestCreate;
  D.CounterIncrement = KNLActionTestCounter;
  D.TListCopy = KNLActionTestTListCopy;
  KRsvDirSet(&D);
  knl_t NL;
  KNLAdd(&NL, Node("t1", 4), 1);
  ktrig_t T{};
  char ID[] = "1";
  T.TName = ID;
  T.IsExtant = TRUE;
  karray_t PT{};
  // The list holds pointers, so T must outlive it; both live on this test's stack.
  KUArrayListCreate(&PT, sizeof(void *), 2);
  KUArrayListAppendPtr(&PT, &T);
  krsv_t P;
  snprintf(P.Name, sizeof(P.Name), "withtrig");
  P.Duration = 60;
  P.T = &PT;
  KNLActionRec.Profile = &P;
  ASSERT_EQ(SUCCESS, KNLReserve(&NL, 10, "t", "withtrig", nullptr));
  ASSERT_EQ(1u, KNLActionRec.Made.size());
  krsv_t *R = KNLActionRec.Made[0];
  ASSERT_NE(nullptr, R->T);
  EXPECT_EQ(1, R->T->NumItems);
  // The copied list points at T itself, so the binding to the new reservation can be read from T
  // directly.
  EXPECT_EQ(R, T.O);
  EXPECT_EQ(kxoRsv, T.OType);
  // Releases the list's storage, then the list object, and clears the pointer so that R holds no
  // freed address when TearDown deletes it.
  KUArrayListFree(R->T);
  delete R->T;
  R->T = nullptr;
  // PT itself is on the stack, so only its storage is released.
  KUArrayListFree(&PT);
}
