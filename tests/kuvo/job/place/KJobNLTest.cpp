/*
 * Checks which feasible nodes KJobGetINL lists as idle for a requirement and how many tasks it
 * gives them, together with the per-node calls KJobINLNodeUnavailable and KJobINLNodeTC. Cases on
 * the list fill FNL through Feasible, then Idle runs the search into INL, turns the entries into
 * text and compares the returned totals with them. Tables of rows vary node state, operating
 * system, reservation and task shape. KSched and the reservation directory outlive a single test,
 * so whatever a case sets there has to be put back.
 */
#include "KJobNL.h"

#include <cstring>
#include <string>
#include <vector>

#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "../../req/KReqTestModel.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The idle node list of a requirement: which feasible nodes could take tasks now, and how
// many each.
class KJobGetINLTest : public KReqTest {
 protected:
  void TearDown() override
  {
    // The reservation test installs a directory that lives in its own body. Dropping it here, even
    // after a test that set none, keeps a later test from reaching it.
    KRsvDirSet(nullptr);
    KReqTest::TearDown();
  }

  // The feasible list: the nodes given, in order.
  void Feasible(const std::vector<knode_t *> &Nodes)
  {
    // A fatal assertion in a helper leaves just the helper, not the test that called it. The
    // terminator goes in last at index Nodes.size(), so a shorter list cuts off older entries and
    // an empty one ends at index 0.
    for (size_t I = 0; I < Nodes.size(); I++) {
      ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&FNL, static_cast<int>(I), Nodes[I]));
      ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&FNL, static_cast<int>(I), 1));
    }
    ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&FNL, static_cast<int>(Nodes.size())));
  }

  // The idle list as "name:tasks" items; the totals must agree with it.
  std::string Idle(const kjob_t *J, const kreq_t *RQ)
  {
    // Both counts start at -1 so that an unwritten count cannot pass for an empty result.
    int NC = -1, TC = -1;
    EXPECT_EQ(SUCCESS, KJobGetINL(J, RQ, &FNL, &INL, 0, &NC, &TC));
    std::string Out;
    knode_t *N = nullptr;
    int T = 0, Nodes = 0, Tasks = 0;
    for (int I = 0; KNLGetValAtIndex(&INL, I, &N, &T) == SUCCESS; I++) {
      Out += (Out.empty() ? "" : " ") + std::string(N->Name) + ":" + std::to_string(T);
      // An entry with 0 tasks still counts as a node. A result of "a:2 b:0" must therefore report
      // 2 nodes and 2 tasks.
      Nodes++;
      Tasks += T;
    }
    EXPECT_EQ(Nodes, NC);
    EXPECT_EQ(Tasks, TC);
    return Out;
  }

  // The only node of a fresh table, "n", in State (expected EState) with Procs processors of
  // which Ded are dedicated.
  knode_t *LoneNode(KNodeStateEnum State, KNodeStateEnum EState, int Procs, int Ded)
  {
    // Resetting the table lets each row build a new node under the same name. Node pointers from
    // an earlier row must not be used afterwards, so the caller has to refill the feasible list
    // with the node returned here.
    KNodeTableReset();
    KNodeRegister();
    knode_t *N = Node("n", Procs, 1000, State);
    N->EState = EState;
    N->DRes.Procs = Ded;
    return N;
  }

  knl_t FNL, INL;
};

TEST_F(KJobGetINLTest, NullJobFailsWithOutputsUntouched)
{
  // Two different negative values reveal both a reset to zero and a mix-up of the two outputs.
  int NC = -5, TC = -7;
  EXPECT_EQ(FAILURE, KJobGetINL(nullptr, nullptr, &FNL, &INL, 0, &NC, &TC));
  EXPECT_EQ(-5, NC);
  EXPECT_EQ(-7, TC);
}

TEST_F(KJobGetINLTest, OnlyIdleOrActiveNodesWithFreeProcessors)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State, EState;
    int Procs, Ded;
    const char *Want;
  };
  // Both the state and the expected state must be idle or active. The count is what dedication
  // leaves, 8 - 3 = 5 in the first row. With 8 of 8 dedicated the node is dropped, but a node
  // configured with 0 processors is not treated as full and is listed with 9999.
  const Row Rows[] = {
      {"idle", knsIdle, knsIdle, 8, 3, "n:5"},
      {"active", knsActive, knsActive, 8, 0, "n:8"},
      {"busy", knsBusy, knsBusy, 8, 0, ""},
      {"down", knsDown, knsDown, 8, 0, ""},
      {"drained", knsDrained, knsDrained, 8, 0, ""},
      {"reserved", knsReserved, knsReserved, 8, 0, ""},
      {"expected busy", knsIdle, knsBusy, 8, 0, ""},
      {"expected down", knsActive, knsDown, 8, 0, ""},
      {"expected drained", knsIdle, knsDrained, 8, 0, ""},
      {"expected reserved", knsIdle, knsReserved, 8, 0, ""},
      {"fully dedicated", knsActive, knsActive, 8, 8, ""},
      {"no processors", knsIdle, knsIdle, 0, 0, "n:9999"},
  };
  kjob_t *J = Job("j1", 1, 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = LoneNode(R.State, R.EState, R.Procs, R.Ded);
    Feasible({N});
    EXPECT_EQ(R.Want, Idle(J, J->Req[0]));
  }
}

// A node left out by its state or dedicated processors alone is left out for every job, an
// operating system asked for or not, one or eight processors per task; a node the job's own
// asks leave out (another operating system) is not left out by its state.
TEST_F(KJobGetINLTest, NodesLeftOutByTheirStateAreLeftOutForEveryJob)
{
  const int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  const int Other = KUMAGetIndex(keOpsys, "other", kAdd);
  // Index 0 in a requirement means that any operating system will do, so a name that resolved to 0
  // would turn the mismatch cases into matches.
  ASSERT_GT(Other, 0);
  struct Row {
    const char *Name;
    KNodeStateEnum State, EState;
    int Procs, Ded;
    bool Unavailable;
  };
  const Row Rows[] = {
      {"idle, some dedicated", knsIdle, knsIdle, 8, 3, false},
      {"active", knsActive, knsActive, 8, 0, false},
      {"busy", knsBusy, knsBusy, 8, 0, true},
      {"down", knsDown, knsDown, 8, 0, true},
      {"drained", knsDrained, knsDrained, 8, 0, true},
      {"expected busy", knsIdle, knsBusy, 8, 0, true},
      {"expected down", knsActive, knsDown, 8, 0, true},
      {"fully dedicated", knsActive, knsActive, 8, 8, true},
      {"over-dedicated", knsActive, knsActive, 8, 9, true},
      {"no processors", knsIdle, knsIdle, 0, 0, false},
  };
  kjob_t *Plain = Job("plain", 1, 1);
  kjob_t *Os = Job("os", 1, 1);
  Os->Req[0]->Opsys = Other;
  kjob_t *Wide = Job("wide", 1, 8);
  Wide->Req[0]->DRes.Procs = 8;
  // A null node is reported as not unavailable, so a false result does not prove that there is a
  // node.
  EXPECT_FALSE(KJobINLNodeUnavailable(nullptr));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = LoneNode(R.State, R.EState, R.Procs, R.Ded);
    N->ActiveOS = Linux;
    EXPECT_EQ(R.Unavailable, KJobINLNodeUnavailable(N));
    if (R.Unavailable) {
      // -1 means the node is left out. It differs from 0, which is a listed node with no room for
      // a task, and this is why the available rows below accept any count from 0 up.
      for (const kjob_t *J : {Plain, Os, Wide})
        EXPECT_EQ(-1, KJobINLNodeTC(J, J->Req[0], N)) << J->Name;
    } else {
      EXPECT_GE(KJobINLNodeTC(Plain, Plain->Req[0], N), 0);
      if (R.Procs > 0) {
        EXPECT_EQ(-1, KJobINLNodeTC(Os, Os->Req[0], N)) << "left out for the job's own ask";
      }
    }
  }
}

TEST_F(KJobGetINLTest, OperatingSystem)
{
  const int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  const int Other = KUMAGetIndex(keOpsys, "other", kAdd);
  ASSERT_GT(Linux, 0);
  ASSERT_GT(Other, 0);
  struct Row {
    const char *Name;
    int Opsys;
    bool Provision, HasVM, VMCreate;
    bool Listed;
  };
  // A mismatch is accepted either for a new virtual machine or through provisioning. If the
  // quality of service allows provisioning, that branch decides alone: a node already hosting a
  // virtual machine is refused even when the requirement would create a new one. Without
  // provisioning the same host is accepted.
  const Row Rows[] = {
      {"any os", 0, false, false, false, true},
      {"same os", Linux, false, false, false, true},
      {"other os", Other, false, false, false, false},
      {"other os, new vm", Other, false, false, true, true},
      {"other os, provisioning", Other, true, false, false, true},
      {"other os, provisioning a vm host", Other, true, true, false, false},
      {"provisioning decides over new vm", Other, true, true, true, false},
      {"vm host without provisioning, new vm", Other, false, true, true, true},
  };
  kvm_t VM{};
  kqos_t Q{};
  bmset(&Q.Flags, kqfProvision);
  knode_t *N = Node("n", 4, 1000);
  N->ActiveOS = Linux;
  Feasible({N});
  kjob_t *J = Job("j1", 1, 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Req[0]->Opsys = R.Opsys;
    J->Req[0]->VMUsagePolicy = R.VMCreate ? kvmupVMCreate : kvmupNONE;
    J->Credential.Q = R.Provision ? &Q : nullptr;
    // The node is shared by the rows, so its virtual machine list has to be set to the row's state
    // each time. Removing an entry that is not there is harmless, and the result is ignored.
    if (R.HasVM)
      ASSERT_EQ(SUCCESS, KULLAdd(&N->VMList, "vm1", &VM, nullptr, nullptr));
    else
      KULLRemove(&N->VMList, "vm1", nullptr);
    EXPECT_EQ(R.Listed ? "n:4" : "", Idle(J, J->Req[0]));
  }
  // Q and VM are locals of this test, while the job and the node hold pointers to them. The links
  // are cut before the locals go out of scope, ahead of the fixture's teardown.
  J->Credential.Q = nullptr;
  KULLRemove(&N->VMList, "vm1", nullptr);
}

TEST_F(KJobGetINLTest, NodeWithoutProcessorsSkipsOSTestOnlyForComputeFreeJobs)
{
  const int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  const int Other = KUMAGetIndex(keOpsys, "other", kAdd);
  knode_t *Storage = Node("st", 0, 1000);
  knode_t *Compute = Node("cn", 4, 1000);
  Storage->ActiveOS = Compute->ActiveOS = Linux;
  Feasible({Storage, Compute});
  kjob_t *J = Job("j1", 1, 1);
  J->Req[0]->Opsys = Other;
  EXPECT_EQ("", Idle(J, J->Req[0])) << "every requirement asks for processors";
  // The query still concerns requirement 0, which does ask for processors. Adding a second
  // requirement without any is enough to list the storage node, so the exemption looks at the
  // job's requirements as a whole. The compute node stays out because its system still differs.
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  RQ1->DRes.Procs = 0;
  EXPECT_EQ("st:9999", Idle(J, J->Req[0])) << "a requirement without processors";
}

// Reservation events on the test's nodes name this reservation.
static krsv_t __KJobGetINLRsv;

// Stands in for the directory's lookup from a node event to its reservation. Only the test's own
// name resolves; a null event or another name yields null.
static krsv_t *__KJobGetINLEventRsv(const kre_t *E)
{
  return (E != nullptr && strcmp(E->RsvName, __KJobGetINLRsv.Name) == 0) ? &__KJobGetINLRsv
                                                                           : nullptr;
}

TEST_F(KJobGetINLTest, RequiredReservation)
{
  KUStrCpy(__KJobGetINLRsv.Name, "rsv.1", sizeof(__KJobGetINLRsv.Name));
  __KJobGetINLRsv.StartTime = KTEST_NOW - 60;
  krsvdir_t D{};
  D.EventRsv = __KJobGetINLEventRsv;
  KRsvDirSet(&D);
  knode_t *In = Node("in", 4, 1000), *Out = Node("out", 4, 1000);
  kre_t *E = new kre_t{};
  // The event and the reservation both begin 60 seconds before the clock, so the reservation has
  // already started when the idle list is built. Only node "in" carries the event.
  E->Time = KTEST_NOW - 60;
  E->Type = kreStart;
  KUStrCpy(E->RsvName, "rsv.1", sizeof(E->RsvName));
  In->RE.emplace(E->Time, E);
  Feasible({In, Out});
  // A requirement asking only for a resource the global node holds is global-only.
  const int Lic = KUGenericGetIndex(keGRes, "lic", kAdd);
  knode_t *GN = Node("GLOBAL", 0, 0);
  GN->CRes.GenericRes.SetCount(Lic, 10);
  KSched.GN = GN;

  struct Row {
    const char *Name;
    const char *ReqRID;
    bool NotAdvres, GlobalOnly;
    const char *Want;
  };
  const Row Rows[] = {
      {"no reservation named", nullptr, false, false, "in:4 out:4"},
      {"reservation named", "rsv.1", false, false, "in:4"},
      {"unknown reservation", "rsv.9", false, false, ""},
      {"not bound to it", "rsv.1", true, false, "in:4 out:4"},
      {"global-only requirement", "rsv.1", false, true, "in:4 out:4"},
  };
  int K = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets its own job under a new name, so a reservation name, flag or changed
    // requirement from one row cannot affect the next.
    kjob_t *J = Job(("j" + std::to_string(K++)).c_str(), 1, 1);
    if (R.ReqRID != nullptr)
      KUStrDup(&J->ReqRID, R.ReqRID);
    if (R.NotAdvres)
      bmset(&J->IFlags, kjifNotAdvres);
    kreq_t *RQ = J->Req[0];
    if (R.GlobalOnly) {
      RQ->DRes.Procs = 0;
      RQ->DRes.GenericRes.SetCount(Lic, 1);
    }
    EXPECT_EQ(R.Want, Idle(J, RQ));
  }
  // The global node belongs to this test, but KSched is shared, so the pointer is cleared before
  // the node goes away.
  KSched.GN = nullptr;
}

TEST_F(KJobGetINLTest, TaskCountAdjustments)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 100);
  // With 2 of its 8 processors dedicated, b has 6 free and also little memory, which lets the rows
  // tell a processor limit from a memory limit.
  B->DRes.Procs = 2;
  Feasible({A, B});
  struct Row {
    const char *Name;
    int Procs, Mem;
    KNodeAccessPolicyEnum NAP;
    bool Overcommit;
    const char *Want;
  };
  // Without overcommit the count is simply the free processors, so tasks of 4 processors still
  // give 8 and 6. With overcommit it is capped by what fits: 8 / 4 = 2 on a and 6 / 4 = 1 on b.
  // Asking for 500 memory leaves b with 0 tasks, yet b stays in the list. A whole-node task counts
  // once per node.
  const Row Rows[] = {
      {"free processors", 1, 0, knacNONE, false, "a:8 b:6"},
      {"single task policy", 1, 0, knacSingleTask, false, "a:1 b:1"},
      {"whole-node tasks", -1, 0, knacNONE, false, "a:1 b:1"},
      {"shape ignored without overcommit", 4, 500, knacNONE, false, "a:8 b:6"},
      {"overcommit caps by fit", 4, 0, knacNONE, true, "a:2 b:1"},
      {"overcommit, no room still listed", 4, 500, knacNONE, true, "a:2 b:0"},
      {"whole-node tasks, no room", -1, 500, knacNONE, true, "a:1 b:0"},
  };
  int K = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("j" + std::to_string(K++)).c_str(), R.Procs, 1);
    J->Req[0]->DRes.Mem = R.Mem;
    J->Req[0]->NAccessPolicy = R.NAP;
    KSched.ResOvercommitSpecified[0] = R.Overcommit ? TRUE : FALSE;
    EXPECT_EQ(R.Want, Idle(J, J->Req[0]));
  }
  // The flag is scheduler-wide and the last row leaves it on, so it is switched off for the tests
  // that follow.
  KSched.ResOvercommitSpecified[0] = FALSE;
}

TEST_F(KJobGetINLTest, PolicyRefusalSkipsNode)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000);
  kjob_t *Other = Job("other", 1, 1);
  Place(Other, B, 1, kjsRunning);
  // Node b still has free processors beside the running job, so its state and its count would let
  // it in. The single-job policy is what keeps it out, and the log line confirms that reason.
  B->SpecNAPolicy = knacSingleJob;
  Feasible({A, B});
  kjob_t *J = Job("j1", 1, 1);
  CaptureLog(9);
  EXPECT_EQ("a:8", Idle(J, J->Req[0]));
  EXPECT_NE(std::string::npos, LogText().find("job j1 violates policies on idle node b"));
}

TEST_F(KJobGetINLTest, EmptyFeasibleListOverwritesOldIdleList)
{
  knode_t *A = Node("a", 8, 1000);
  Feasible({A});
  kjob_t *J = Job("j1", 1, 1);
  ASSERT_EQ("a:8", Idle(J, J->Req[0]));
  Feasible({});
  EXPECT_EQ("", Idle(J, J->Req[0]));
  // A list that was never filled must behave like one that was explicitly emptied: the call
  // succeeds and sets both counts to 0 instead of leaving them at -1.
  knl_t Never;
  int NC = -1, TC = -1;
  EXPECT_EQ(SUCCESS, KJobGetINL(J, J->Req[0], &Never, &INL, 0, &NC, &TC));
  EXPECT_EQ(0, NC);
  EXPECT_EQ(0, TC);
  EXPECT_EQ(SUCCESS, KJobGetINL(J, J->Req[0], &FNL, &INL, 0, nullptr, nullptr))
      << "counts are optional";
}
