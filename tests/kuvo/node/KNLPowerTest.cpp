/*
 * Tests power requests from the whole call, KNLSetPower, down to its steps: the filter that skips
 * nodes, the migration of machines away from them, and the creation of system jobs. A
 * kpoweroff_req_t carries the state between the later steps: its node list and its Dependencies
 * array run in parallel, so the entry at an index holds the jobs that index's node waits for.
 * Nodes that fail migration leave both. Messages are appended to Response, which is why tests that
 * make several calls clear it in between, and created jobs are read back from the global job
 * table.
 */
#include "KNLPower.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNodePowTestUtil.h"
#include "KUArray.h"

class KNLPowerTest : public KNodePowTest {
 protected:
  void SetUp() override
  {
    KNodePowTest::SetUp();
    // The setting is global and decides between one job per node and one for all nodes. Tests that
    // want a joint job turn it on themselves.
    KSched.AggregateNodeActions = FALSE;
    KUArrayListCreate(&Nodes, sizeof(knode_t *), 4);
  }
  void TearDown() override
  {
    KUArrayListFree(&Nodes);
    KNodePowTest::TearDown();
  }

  // Adds N to the nodes the request names.
  void Name(knode_t *N) { KUArrayListAppendPtr(&Nodes, N); }

  // Returns the flags by value; callers keep them in a local because the power functions take a
  // pointer.
  static kbitmap_t Force()
  {
    kbitmap_t F;
    bmset(&F, kcmForce);
    return F;
  }

  // The job names J depends on, in chain order.
  static std::vector<std::string> DependsOn(const kjob_t *J)
  {
    std::vector<std::string> Out;
    // Follows the NextAnd links only. A dependency without a value becomes an empty string, so it
    // still shows up in a comparison.
    for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd)
      Out.emplace_back(D->Value != nullptr ? D->Value : "");
    return Out;
  }

  karray_t Nodes;
  std::string Response;
};

TEST_F(KNLPowerTest, RefusesARequestWithoutNodes)
{
  EXPECT_EQ(FAILURE, KNLSetPower("admin", nullptr, kpowOff, nullptr, &Response, nullptr, 0));
  EXPECT_EQ(FAILURE, KNLSetPower("admin", &Nodes, kpowOff, nullptr, &Response, nullptr, 0));
  // A null array and an empty one get the same answer, and the second line shows that Response is
  // appended to, not replaced.
  EXPECT_EQ("No nodes specified\nNo nodes specified\n", Response);
}

TEST_F(KNLPowerTest, AnEmptyJobArrayFailsBeforeAnyNodeIsLookedAt)
{
  knode_t *N = Node("n1", knsBusy, kpowOn);
  // A job on the node would itself end the request with a message, so the empty Response below
  // proves that the array size is checked first.
  N->JMap["job.1"] = 1;
  Name(N);
  ksysjob_t *Out[1] = {reinterpret_cast<ksysjob_t *>(1)};
  EXPECT_EQ(FAILURE, KNLSetPower("admin", &Nodes, kpowOff, nullptr, &Response, Out, 0));
  EXPECT_EQ("", Response);
}

TEST_F(KNLPowerTest, NodesAlreadyThereOrInProcessAreSkipped)
{
  knode_t *On = Node("on", knsIdle, kpowOn);
  knode_t *Pending = Node("pending", knsIdle, kpowOff);
  // A job that is still idle is enough to count as in process, although the node itself still
  // reads as off.
  SysJob(Pending, "poweron.1", ksjtPowerOn, kjsIdle);
  Name(On);
  Name(Pending);
  // The first slot starts non-null to prove that a request that makes no jobs still writes the
  // terminator there.
  ksysjob_t *Out[2] = {reinterpret_cast<ksysjob_t *>(1), nullptr};
  // Having nothing left to do is a SUCCESS, so a caller must look at the array to learn whether
  // jobs were made.
  EXPECT_EQ(SUCCESS, KNLSetPower("admin", &Nodes, kpowOn, nullptr, &Response, Out, 2));
  EXPECT_EQ("Ignoring node on: already ON\n"
            "Ignoring node pending: power ON in process\n"
            "No nodes to power on\n",
            Response);
  EXPECT_EQ(nullptr, Out[0]);
  EXPECT_EQ(std::vector<std::string>{"pending"}, SysJobsOf(ksjtPowerOn)); // only the old job
}

TEST_F(KNLPowerTest, SkipFilterGivesTheFirstRuleThatApplies)
{
  knode_t *Off = Node("off", knsIdle, kpowOff);
  knode_t *Going = Node("going", knsIdle, kpowOn);
  SysJob(Going, "poweroff.1", ksjtPowerOff, kjsRunning);
  knode_t *Rising = Node("rising", knsIdle, kpowOff);
  SysJob(Rising, "poweroff.2", ksjtPowerOff, kjsIdle);
  knode_t *Host = Node("host", knsIdle, kpowOn);
  VM(Host, "vm1");
  knode_t *Busy = Node("busy", knsBusy, kpowOn);
  Job("job.1", kjsRunning);
  Busy->JMap["job.1"] = 1;
  knode_t *Free = Node("free", knsIdle, kpowOn);
  const kbitmap_t F = Force();
  struct Row {
    const char *Name;
    knode_t *N;
    KPowerStateEnum PState;
    const kbitmap_t *Flags;
    bool Skip;
    const char *Reason;
  };
  // Force lifts the rules about machines and jobs, but not the one about a power-off already in
  // process: Going is skipped even with the flag.
  const Row Rows[] = {
      {"already off", Off, kpowOff, nullptr, true, "already OFF"},
      {"power-off job exists", Going, kpowOff, &F, true, "power OFF in process"},
      {"power-off job does not block power-on", Rising, kpowOn, nullptr, false, "unknown"},
      {"machines without force", Host, kpowOff, nullptr, true, "has active VMs running"},
      {"machines with force", Host, kpowOff, &F, false, "unknown"},
      {"jobs without force", Busy, kpowOff, nullptr, true, "has active jobs running"},
      {"jobs with force", Busy, kpowOff, &F, false, "unknown"},
      {"nothing in the way", Free, kpowOff, nullptr, false, "unknown"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both outputs start with the wrong value, so each row proves they are written. A node that is
    // not skipped gets the reason "unknown".
    bool Skip = !R.Skip;
    std::string Reason = "stale";
    ASSERT_EQ(SUCCESS, __KNLCheckNodeSkipFilter(R.N, R.PState, R.Flags, &Skip, &Reason));
    EXPECT_EQ(R.Skip, Skip);
    EXPECT_EQ(R.Reason, Reason);
  }
  bool Skip = false;
  EXPECT_EQ(FAILURE, __KNLCheckNodeSkipFilter(nullptr, kpowOn, nullptr, &Skip, nullptr));
}

TEST_F(KNLPowerTest, ANodeWithJobsEndsTheRequestWhateverTheForceFlag)
{
  for (const bool WithForce : {false, true}) {
    SCOPED_TRACE(WithForce ? "force" : "no force");
    Response.clear();
    // The array points at the previous round's nodes, so it is rebuilt before the node table is
    // reset and the same names are used again.
    KUArrayListFree(&Nodes);
    KUArrayListCreate(&Nodes, sizeof(knode_t *), 4);
    KNodeTableReset();
    Name(Node("n1", knsIdle, kpowOn));
    // The busy node stands between two idle ones to show that the request fails as a whole:
    // neither n1 nor n3 gets a job. Force lets a node with jobs through the skip filter, but does
    // not help here.
    knode_t *Busy = Node("n2", knsBusy, kpowOn);
    Busy->JMap["job.9"] = 1;
    Name(Busy);
    Name(Node("n3", knsIdle, kpowOn));
    const kbitmap_t F = Force();
    EXPECT_EQ(FAILURE, KNLSetPower("admin", &Nodes, kpowOff, WithForce ? &F : nullptr, &Response,
                                   nullptr, 0));
    EXPECT_EQ("Failure changing power state on node 'n2', because active jobs are currenly "
              "running.\nCould not build action list\n",
              Response);
    EXPECT_TRUE(SysJobsOf(ksjtPowerOff).empty());
  }
}

TEST_F(KNLPowerTest, OneJobPerNodeOrOneForAll)
{
  Name(Node("n1", knsIdle, kpowOn));
  Name(Node("n2", knsIdle, kpowOn));
  // Two jobs need three slots if the null terminator is to fit.
  ksysjob_t *Out[3] = {};
  ASSERT_EQ(SUCCESS, KNLSetPower("admin", &Nodes, kpowOff, nullptr, &Response, Out, 3));
  EXPECT_EQ((std::vector<std::string>{"n1", "n2"}), SysJobsOf(ksjtPowerOff));
  ASSERT_NE(nullptr, Out[0]);
  ASSERT_NE(nullptr, Out[1]);
  EXPECT_EQ(nullptr, Out[2]);
  EXPECT_EQ(ksjtPowerOff, Out[0]->JobType);
  // One line per job, naming the job and its node.
  EXPECT_NE(std::string::npos, Response.find(" for node 'n1'\n")) << Response;
  EXPECT_NE(std::string::npos, Response.find(" for node 'n2'\n"));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(0u, Response.rfind("submitted job ", 0)) << Response;

  // Removes the traces of the first request so that the same two nodes can be powered off again. A
  // leftover power-off job alone would have them skipped as in process.
  KJobTablesReset();
  for (knode_t *N : {static_cast<knode_t *>(KUArrayListGetPtr(&Nodes, 0)),
                     static_cast<knode_t *>(KUArrayListGetPtr(&Nodes, 1))}) {
    N->PowerSelectState = kpowOn;
    KULLFree(&N->Action, nullptr);
  }
  KSched.AggregateNodeActions = TRUE;
  Response.clear();
  ksysjob_t *One[1] = {};
  ASSERT_EQ(SUCCESS, KNLSetPower("admin", &Nodes, kpowOff, nullptr, &Response, One, 1));
  // The joint job lists its nodes separated by commas, while the message below shows the same
  // nodes as a range.
  EXPECT_EQ(std::vector<std::string>{"n1,n2"}, SysJobsOf(ksjtPowerOff));
  EXPECT_NE(nullptr, One[0]); // no room for the terminator: nothing written past the end
  EXPECT_NE(std::string::npos, Response.find(" for node 'n[1-2]'\n")) << Response;
}

TEST_F(KNLPowerTest, ForcedPowerOffLeavesOutNodesWhoseMachinesCannotMove)
{
  knode_t *Host = Node("host", knsIdle, kpowOn);
  // Force takes this node past the skip filter, but its machine must still be moved away, and that
  // fails. The node is dropped and the request goes on with the other one.
  VM(Host, "vm1");
  Name(Host);
  Name(Node("plain", knsIdle, kpowOn));
  const kbitmap_t F = Force();
  ksysjob_t *Out[2] = {};
  ASSERT_EQ(SUCCESS, KNLSetPower("admin", &Nodes, kpowOff, &F, &Response, Out, 2));
  EXPECT_EQ(0u, Response.find("evacuation of jobs/VMs failed for node host: unable to migrate "
                              "VMs away from node\n"));
  EXPECT_EQ(std::vector<std::string>{"plain"}, SysJobsOf(ksjtPowerOff));
  ASSERT_NE(nullptr, Out[0]);
  // The caller's force flag is handed on to the system job.
  EXPECT_TRUE(bmisset(&Out[0]->KCMFlags, kcmForce));
}

TEST_F(KNLPowerTest, FailedNodesLeaveTheListAndTheRestMoveUp)
{
  knode_t *A = Node("a");
  VM(A, "vmA");
  knode_t *B = Node("b");
  knode_t *C = Node("c");
  VM(C, "vmC");
  knode_t *D = Node("d");
  kpoweroff_req_t Req;
  for (knode_t *N : {A, B, C, D})
    KNLAdd(&Req.NodeList, N, 1);
  // Four nodes could all fail, so a fifth slot is kept for the terminator. The non-null filling
  // proves that the null at index 2 is written by the call.
  std::vector<knode_t *> Failed(5, reinterpret_cast<knode_t *>(1));
  int End = -1;
  ASSERT_EQ(SUCCESS, KPowerOffSubmitMigrationJobs(&Req.NodeList, &Req.Dependencies,
                                                  Failed.data(), &End));
  EXPECT_EQ(2, End);
  ASSERT_EQ(2, KNLCount(&Req.NodeList));
  // A and C leave positions 0 and 2, so B moves from 1 to 0 and D from 3 to 1, in their old order.
  EXPECT_EQ(B, KNLReturnNodeAtIndex(&Req.NodeList, 0));
  EXPECT_EQ(D, KNLReturnNodeAtIndex(&Req.NodeList, 1));
  EXPECT_EQ(A, Failed[0]);
  EXPECT_EQ(C, Failed[1]);
  EXPECT_EQ(nullptr, Failed[2]);
  EXPECT_EQ(FAILURE, KPowerOffSubmitMigrationJobs(nullptr, &Req.Dependencies, Failed.data(), &End));
}

TEST_F(KNLPowerTest, MigrationStepReportsEveryFailedNode)
{
  knode_t *A = Node("a");
  VM(A, "vmA");
  knode_t *B = Node("b");
  kpoweroff_req_t Req;
  KNLAdd(&Req.NodeList, A, 1);
  KNLAdd(&Req.NodeList, B, 1);
  // One failed node makes this step return FAILURE although b is still ready to be powered off.
  // The status alone therefore does not mean that the list is empty.
  EXPECT_EQ(FAILURE, KNLPowerOffPerformMigrationOfJobs(&Req, 2, &Response));
  EXPECT_EQ("evacuation of jobs/VMs failed for node a: unable to migrate VMs away from node\n",
            Response);
  // The dependency array shrinks with the node list: the one entry left belongs to b, which keeps
  // the indexes aligned.
  EXPECT_EQ(1, Req.Dependencies.NumItems);

  // A count below the list's length still leaves room for every failed node.
  kpoweroff_req_t Short;
  KNLAdd(&Short.NodeList, A, 1);
  knode_t *C = Node("c");
  VM(C, "vmC");
  KNLAdd(&Short.NodeList, C, 1);
  Response.clear();
  // Both nodes host a machine and the count passed is 1, yet both are reported and removed.
  EXPECT_EQ(FAILURE, KNLPowerOffPerformMigrationOfJobs(&Short, 1, &Response));
  EXPECT_EQ("evacuation of jobs/VMs failed for node a: unable to migrate VMs away from node\n"
            "evacuation of jobs/VMs failed for node c: unable to migrate VMs away from node\n",
            Response);
  EXPECT_EQ(0, KNLCount(&Short.NodeList));

  kpoweroff_req_t Clean;
  KNLAdd(&Clean.NodeList, B, 1);
  Response.clear();
  // A node without machines needs no migration, so the step succeeds and adds no message.
  EXPECT_EQ(SUCCESS, KNLPowerOffPerformMigrationOfJobs(&Clean, 1, &Response));
  EXPECT_EQ("", Response);
}

TEST_F(KNLPowerTest, PowerJobsWaitForTheirNodesMigrations)
{
  knode_t *A = Node("a");
  knode_t *B = Node("b");
  Job("migrate.1");
  Job("migrate.2");
  Job("migrate.3");
  auto Fill = [&](kpoweroff_req_t &Req) {
    KNLAdd(&Req.NodeList, A, 1);
    KNLAdd(&Req.NodeList, B, 1);
    // The resize comes before the slots are fetched, since L0 and L1 point into the array's
    // storage and a later resize could move it.
    KUArrayListResize(&Req.Dependencies, 3);
    kln_t **L0 = static_cast<kln_t **>(KUArrayListGet(&Req.Dependencies, 0));
    kln_t **L1 = static_cast<kln_t **>(KUArrayListGet(&Req.Dependencies, 1));
    KULLAdd(L0, "migrate.1", nullptr, nullptr, nullptr);
    KULLAdd(L1, "migrate.2", nullptr, nullptr, nullptr);
    KULLAdd(L1, "migrate.3", nullptr, nullptr, nullptr);
    // The lists were written straight into the slots, so the item count is set by hand to match
    // the two nodes.
    Req.Dependencies.NumItems = 2;
  };
  kpoweroff_req_t Req;
  Fill(Req);
  ksysjob_t *Out[3] = {};
  ASSERT_EQ(SUCCESS, KNLGeneratePowerActionSystemJobs(&Req, kpowOff, 2, "admin", nullptr,
                                                      &Response, Out, 3));
  std::vector<std::vector<std::string>> Deps;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&It, &J) == SUCCESS)
    if (J->System != nullptr && J->System->JobType == ksjtPowerOff)
      Deps.push_back(DependsOn(J));
  // Sorting makes the check independent of the order in which the table yields the jobs.
  std::sort(Deps.begin(), Deps.end());
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"migrate.1"}, {"migrate.2", "migrate.3"}}),
            Deps);

  // One job for both nodes waits for every migration, not only the first node's.
  KSched.AggregateNodeActions = TRUE;
  kpoweroff_req_t All;
  Fill(All);
  ksysjob_t *One[2] = {};
  ASSERT_EQ(SUCCESS, KNLGeneratePowerActionSystemJobs(&All, kpowOff, 2, "admin", nullptr,
                                                      &Response, One, 2));
  ASSERT_NE(nullptr, One[0]);
  KJobIterInit(&It);
  std::vector<std::string> Got;
  while (KJobTableIterate(&It, &J) == SUCCESS)
    if (J->System == One[0])
      Got = DependsOn(J);
  std::sort(Got.begin(), Got.end());
  EXPECT_EQ((std::vector<std::string>{"migrate.1", "migrate.2", "migrate.3"}), Got);
}

TEST_F(KNLPowerTest, AFailedGenerationSaysSo)
{
  kpoweroff_req_t Req; // no nodes: nothing to make jobs for
  EXPECT_EQ(FAILURE, KNLGeneratePowerActionSystemJobs(&Req, kpowOn, 0, "admin", nullptr,
                                                      &Response, nullptr, 0));
  // An empty request is an error at this step, whereas KNLSetPower answers SUCCESS when it has
  // skipped every node.
  EXPECT_EQ("ERROR:    power on request failed\n", Response);
}

TEST_F(KNLPowerTest, PreemptionAsksOnceForEachJob)
{
  knode_t *A = Node("a", knsBusy);
  knode_t *B = Node("b", knsBusy);
  Job("job.1", kjsRunning);
  Job("job.2", kjsRunning);
  A->JMap["job.1"] = 1;
  // job.1 runs on both nodes, so going node by node meets it twice; it must be asked only once.
  B->JMap["job.1"] = 1;
  B->JMap["job.2"] = 1;
  B->JMap["gone.3"] = 1; // no such job
  knl_t NL;
  KNLAdd(&NL, A, 1);
  KNLAdd(&NL, B, 1);
  // Capturing starts before the call because the log is where the test sees which jobs were asked.
  CaptureLog();
  EXPECT_EQ(SUCCESS, KNLIssueJobPreempt(&NL));
  const std::string Log = LogText();
  // Counts the occurrences of a text, moving on one character after each hit, so a repeated
  // message gives 2 and not just "found".
  auto Count = [&](const std::string &S) {
    size_t N = 0;
    for (size_t P = Log.find(S); P != std::string::npos; P = Log.find(S, P + 1))
      N++;
    return N;
  };
  // Neither job is actually preempted here, and the call still returns SUCCESS: a refused
  // preemption is logged, not passed on. The id without a job is passed over silently.
  EXPECT_EQ(1u, Count("job job.1 not preempted (node powered off)"));
  EXPECT_EQ(1u, Count("job job.2 not preempted (node powered off)"));
  EXPECT_EQ(0u, Count("job gone.3 not preempted"));
}

TEST_F(KNLPowerTest, MigratingMachinesNeedsANode)
{
  kln_t *Out = nullptr;
  EXPECT_EQ(FAILURE, KUGetMigratingVMs(nullptr, &Out));
  knode_t *N = Node("n1");
  EXPECT_EQ(FAILURE, KUGetMigratingVMs(N, nullptr));
  SysJob(N, "poweroff.1", ksjtPowerOff);
  // SUCCESS with a null list means there is nothing to migrate, so callers must test the list as
  // well as the status.
  EXPECT_EQ(SUCCESS, KUGetMigratingVMs(N, &Out));
  EXPECT_EQ(nullptr, Out); // a power job migrates nothing
}
