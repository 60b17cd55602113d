// A job's update from a resource manager's report: refused and unscheduled starts, cancels
// and completions outside the scheduler, wall-clock accounting, task lists, deferrals and
// time-outs, against the recording driver of KRMJobTestDriver.h.
#include "KRMJobUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KJob.h"
#include "KJobTask.h"
#include "KReq.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KRMDir.h"
#include "KRMJobTestDriver.h"
#include "KRMRegister.h"
#include "KSchedStats.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KRsvJob.h"
#include "KJobTable.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// True for the two states in which a job has been started. The state table uses it to pick the
// rows where a job without a start time must come out stamped with the current time.
static bool KRMJobUpdateTestActive(KJobStateEnum S)
{
  return S == kjsStarting || S == kjsRunning;
}

// Adds three busy nodes of manager alpha, the registered directories and the job builder Running
// to the shared fixture. Jobs built here go into the base's Jobs vector and are removed by its
// TearDown, so a test must not free them itself.
class KRMJobUpdateTest : public KRMJobTestFixture {
 protected:
  void SetUp() override
  {
    // The base comes first: it resets the tables and creates manager A, which the nodes below
    // point to.
    KRMJobTestFixture::SetUp();
    KRMRegister();
    KNodeRegister();
    KAQReset();
    // The longest task list in these tests has 4000 tasks and its -1 end mark, which stays below
    // this number.
    KSched.JobMaxTaskCount = 4097;
    // The deferral rows sit on both sides of this hour: a hold 3601 seconds old ends, one of 3500
    // seconds stays.
    KSched.DeferTime = 3600;
    // One counted start is enough for a refused job to be deferred; rows with a StartCount of 0
    // stay below it.
    KSched.DeferStartCount = 1;
    // Without a retry time, a refused job's single node is excluded. Tests that want to keep the
    // node set 60.
    KPar[0].JobRetryTime = 0;
    for (const char *Name : {"n1", "n2", "n3"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
      // Busy, so that no node counts as idle under a running job unless a test sets that state
      // itself.
      N->State = knsBusy;
      N->RM = A;
      // The idle-node test relies on this number: 4 dedicated processors make the node full.
      N->CRes.Procs = 4;
      Nodes.push_back(N);
    }
  }
  void TearDown() override
  {
    // The active table holds pointers to the jobs themselves, so it is emptied before the base
    // fixture removes them.
    KAQReset();
    KPar[0].JobRetryTime = 0;
    bmunset(&KPar[0].Flags, kpfUseMachineSpeed);
    // After this the directory route no longer reaches the update code, which
    // NullArgumentsChangeNothing uses on purpose. The next test registers again in SetUp.
    KRMDirReset();
    KNodeDirSet(nullptr);
    // Active-job reservations the updates made go while their nodes still exist.
    job_iter Iter;
    // Walks the job table rather than the Jobs vector, so whatever job is still in the table gives
    // up its reservation.
    KJobIterInit(&Iter);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&Iter, &J) == SUCCESS)
      KJobReleaseRsv(J, TRUE, TRUE);
    // Last, because the base removes the jobs and resets the node table, and the loop above needs
    // both.
    KRMJobTestFixture::TearDown();
  }
  // A job of manager alpha that started Ago seconds before now on the nodes named by the
  // node-table slots of Tasks (one per task), with its task map and node list filled.
  kjob_t *Running(const char *Name, long Ago, std::initializer_list<int> Tasks)
  {
    // Slot 0 is manager alpha, so the job has one requirement and its driver calls are recorded
    // under "alpha".
    kjob_t *J = Job(Name, {0});
    // Reported and expected state start out equal; a test creates a transition by changing one of
    // them afterwards.
    J->State = J->EState = kjsRunning;
    J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time - Ago);
    J->SubmitRM = A;
    // Both limits start equal. A test that wants to see whether the update reached the limit step
    // changes entry 0 and looks for 7200 coming back from entry 1.
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 7200;
    J->WCLimit = 7200;
    J->Request.TC = static_cast<int>(Tasks.size());
    J->Req[0]->TaskCount = J->Request.TC;
    // Leaves room for the short lists passed here and for the -1 written after the last task.
    EXPECT_EQ(SUCCESS, KJobGrowTaskMap(J, 16));
    int T = 0;
    for (int Slot : Tasks) {
      J->TaskMap[T++] = Slot;
      // A slot given twice stays one node with a higher task count: {Slot(0), Slot(0)} gives one
      // node with two tasks.
      KNLAddNode(&J->NodeList, KNodeTableGet(Slot), 1, true, nullptr);
    }
    J->TaskMap[T] = -1;
    // Set after the loop, when the job's list is complete, so that job and requirement start out
    // naming the same nodes.
    J->Req[0]->NodeList = J->NodeList;
    // TC counts tasks and NC counts distinct nodes, so two tasks on one node give TC 2 and NC 1.
    J->Alloc.TC = J->Request.TC;
    J->Alloc.NC = KNLCount(&J->NodeList);
    return J;
  }
  // Gives the node-table index of the fixture's node number I, which is what task maps and task
  // lists store. The parameter hides the base's manager pointer of the same name.
  int Slot(int I) const { return Nodes[I]->Index; }
  static std::vector<int> Map(const kjob_t *J)
  {
    // Collects entries up to the -1 mark. The null and size checks come first in the condition, so
    // a job without a map gives an empty vector and a map without a mark is not read past its end.
    std::vector<int> Out;
    for (int T = 0; J->TaskMap != nullptr && T < J->TaskMapSize && J->TaskMap[T] != -1; T++)
      Out.push_back(J->TaskMap[T]);
    return Out;
  }
  static std::vector<std::string> Names(const knl_t &NL)
  {
    // Keeps the list's own order, so comparing two results checks the order of the nodes as well
    // as their presence.
    std::vector<std::string> Out;
    for (int n = 0; n < KNLCount(&NL); n++)
      Out.push_back(KNLGetNodeName(&NL, n));
    return Out;
  }
  static bool InActiveTable(const kjob_t *J)
  {
    void *O = nullptr;
    // The lookup goes by name, and the pointer comparison makes sure the entry is this very job
    // and not another one stored under the same name.
    return KUHTGet(&KAQ, J->Name, &O, nullptr) == SUCCESS && O == J;
  }
  std::vector<knode_t *> Nodes;
};

// -- the state table

TEST_F(KRMJobUpdateTest, ReportAgainstTheSchedulersView)
{
  // One report: the state before it, the state it brings and the state the scheduler expected,
  // followed by the conditions that can hold back a refusal and the results wanted.
  struct Row {
    const char *Name;
    KJobStateEnum Before, Reported, Expected;
    long StartAgo;       // seconds; -1: no start time
    long Delay;          // MaxJobStartDelay
    bool Prolog, Requeued, SideBySide;
    // effects
    bool Rejected;       // refused-start line and counts zeroed
    KJobStateEnum WantState, WantEState;
    bool WantNoResources;
    bool Stopped;        // nothing after the per-state step ran
    const char *WantLog; // "" = nothing particular
  };
  // The first row is refused because the job started 600 seconds ago, past the 300-second window,
  // and is still idle. At 100 seconds it is inside the window and left alone. The prologue and
  // requeue rows repeat the 600 and 300 of the first row, so the one extra condition is what
  // prevents the refusal.
  const Row Rows[] = {
    {"started 10 minutes ago, still idle, window 5 minutes", kjsIdle, kjsIdle, kjsRunning, 600, 300,
     false, false, false, true, kjsIdle, kjsIdle, false, false, "Job r1 was rejected."},
    {"reported held after the start", kjsIdle, kjsHold, kjsStarting, 600, 0, false, false, false,
     true, kjsHold, kjsHold, false, false, "(job was rejected/requeued)"},
    {"still inside the start window", kjsIdle, kjsIdle, kjsRunning, 100, 300, false, false, false,
     false, kjsIdle, kjsIdle, false, false, ""},
    {"prologue still running", kjsIdle, kjsIdle, kjsRunning, 600, 300, true, false, false, false,
     kjsIdle, kjsIdle, false, false, ""},
    {"requeued by the scheduler", kjsIdle, kjsIdle, kjsRunning, 600, 300, false, true, false, false,
     kjsIdle, kjsIdle, false, false, ""},
    {"started outside, side by side", kjsIdle, kjsRunning, kjsIdle, -1, 0, false, false, true,
     false, kjsRunning, kjsRunning, true, false, "was started externally"},
    // The active-job reservation made for the running job brings the expected state along.
    {"started outside, normal mode", kjsIdle, kjsStarting, kjsIdle, -1, 0, false, false, false,
     false, kjsStarting, kjsStarting, false, false,
     "Job r7 was started. Job was started externally"},
    {"cancelled outside the scheduler", kjsIdle, kjsRemoved, kjsIdle, -1, 0, false, false, false,
     false, kjsRemoved, kjsIdle, false, true, "(canceled externally)"},
    {"a running report confirms the start", kjsStarting, kjsRunning, kjsStarting, 60, 0, false,
     false, false, false, kjsRunning, kjsRunning, false, false, ""},
    {"a deferred job comes back", kjsDeferred, kjsIdle, kjsDeferred, -1, 0, false, false, false,
     false, kjsIdle, kjsIdle, false, false, ""},
  };
  // Jobs are named by their row's position, and two rows expect "Job r1" and "Job r7" in the log.
  // Inserting or moving a row means adjusting those texts.
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KTestLog Log;
    Log.Start(9);
    const std::string Name = "r" + std::to_string(++N);
    kjob_t *J = Running(Name.c_str(), (Rw.StartAgo < 0) ? 0 : Rw.StartAgo, {Slot(0), Slot(0)});
    // Zero means no start time. The -1 of the row cannot go through Running, which would turn it
    // into a start one second ahead.
    if (Rw.StartAgo < 0)
      J->StartTime = J->DispatchTime = 0;
    // The job already carries the newly reported state when the update is called; the state it had
    // before travels separately as the third argument.
    J->State = Rw.Reported;
    J->EState = Rw.Expected;
    J->SpecWCLimit[0] = 100; // post-update makes it SpecWCLimit[1]
    A->MaxJobStartDelay = Rw.Delay;
    KSched.SideBySide = Rw.SideBySide ? TRUE : FALSE;
    // A prologue counts as running here through a list with one item, and no real trigger is
    // attached.
    if (Rw.Prolog) {
      J->PrologTList = new karray_t{};
      J->PrologTList->NumItems = 1;
    }
    if (Rw.Requeued)
      bmset(&J->IFlags, kjifWasRequeued);

    // A null task list means the manager reported no tasks, so the outcome depends on the states
    // and times alone.
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, Rw.Before, A));
    const std::string Text = Log.Text();
    // The array belongs to this test, so it is freed and unlinked before the job is removed in
    // TearDown.
    if (Rw.Prolog) {
      delete J->PrologTList;
      J->PrologTList = nullptr;
    }
    // Compared in both directions: rows that expect no refusal also fail if the line appears.
    EXPECT_EQ(Rw.Rejected, Text.find("(job was rejected/requeued)") != std::string::npos) << Text;
    if (Rw.Rejected) {
      EXPECT_EQ(0, J->Alloc.TC);
      EXPECT_EQ(0, J->Alloc.NC);
      // The end mark in the first entry means an empty task map.
      EXPECT_EQ(-1, J->TaskMap[0]);
    }
    EXPECT_EQ(Rw.WantState, J->State);
    EXPECT_EQ(Rw.WantEState, J->EState);
    EXPECT_EQ(Rw.WantNoResources, bmisset(&J->SpecFlags, kjfNoResources));
    // The update copies limit entry 1 over entry 0 after the per-state step. A 100 still standing
    // shows that it stopped earlier, as for the job cancelled outside; 7200 shows that it went on.
    EXPECT_EQ(Rw.Stopped ? 100 : 7200, J->SpecWCLimit[0]);
    // Holds for the stopped row too, so the time stamp does not depend on the later steps.
    EXPECT_EQ(KSched.Time, J->ATime);
    if (Rw.StartAgo < 0 && KRMJobUpdateTestActive(Rw.Reported)) {
      EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->StartTime) << "start stamped";
    }
    if (Rw.WantLog[0] != '\0') {
      EXPECT_NE(std::string::npos, Text.find(Rw.WantLog)) << Text;
    }
  }
  KSched.SideBySide = FALSE;
}

// -- consequences of a refused start

TEST_F(KRMJobUpdateTest, RefusedStartExcludesCancelsOrDefers)
{
  // The three inputs that decide what follows a refused start: the class setting, the partition's
  // retry time and the number of starts so far.
  struct Row {
    const char *Name;
    bool CancelFailed;
    unsigned long RetryTime;
    int StartCount;
    bool WantExcluded, WantCancelled, WantDeferred;
  };
  // The second and last rows differ just in StartCount. With 0 the job stays below
  // DeferStartCount, which is 1, and nothing happens to it; with 1 it is deferred.
  const Row Rows[] = {
    {"first refusal on one node: the node is excluded", false, 0, 0, true, false, false},
    {"a retry time keeps the node", false, 60, 0, false, false, false},
    {"the class cancels failed jobs", true, 0, 0, false, true, false},
    {"enough starts: deferred", false, 60, 1, false, false, true},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    // The scheduler's messages outlive a row. Without this, the cancel message of the third row
    // would still be found in the fourth.
    KMBFree(&KSched.MB, TRUE);
    const std::string Name = "x" + std::to_string(++N);
    kjob_t *J = Running(Name.c_str(), 600, {Slot(1)});
    // The class lives on the stack for one pass of the loop, while the job lives until TearDown;
    // the pointer is therefore cleared right after the update.
    kclass_t C{};
    KUStrCpy(C.Name, "batch", sizeof(C.Name));
    C.CancelFailedJobs = Rw.CancelFailed ? TRUE : FALSE;
    J->Credential.C = &C;
    J->StartCount = Rw.StartCount;
    // Running left the expected state at running, so an idle report 600 seconds after the start
    // reads as a refusal.
    J->State = kjsIdle;
    KPar[0].JobRetryTime = Rw.RetryTime;

    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
    J->Credential.C = nullptr;
    int At = -1;
    EXPECT_EQ(Rw.WantExcluded, KNLFind(&J->ExcHList, Nodes[1], &At) == SUCCESS);
    EXPECT_EQ(Rw.WantExcluded, HasMessage(J->MessageBuffer, "job failed to execute on node n2"));
    const std::string Cancel = "cancel:alpha:" + Name;
    bool Cancelled = false;
    // Matches the start of the call, since the driver appends the reason and possibly ":forced"
    // after the job name.
    for (const std::string &Call : KRMJobTestRec.Seen())
      Cancelled = Cancelled || Call.rfind(Cancel, 0) == 0;
    EXPECT_EQ(Rw.WantCancelled, Cancelled);
    EXPECT_EQ(Rw.WantCancelled, HasMessage(KSched.MB, "job was rejected by RM - cancelling"));
    EXPECT_EQ(Rw.WantDeferred, bmisset(&J->Hold, khDefer));
    if (Rw.WantDeferred) {
      // The text ends before the start time, so the messages are compared by their beginning.
      const std::string Want = "job rejected by RM 'alpha' - job started on hostlist n2 at time ";
      bool Found = false;
      for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
        Found = Found || (M->Data != nullptr && std::string(M->Data).rfind(Want, 0) == 0);
      EXPECT_TRUE(Found) << "the hold names the manager and the nodes";
    }
  }
  KMBFree(&KSched.MB, TRUE);
}

// The message names four nodes of a requirement and puts "..." in place of the rest. Five nodes
// are the smallest number that shows the cut.
TEST_F(KRMJobUpdateTest, RejectionHostListShowsFourNodesPerRequirement)
{
  kjob_t *J = Running("h1", 600, {Slot(0), Slot(1), Slot(2)});
  for (const char *Name : {"n4", "n5"}) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    // Adds n4 and n5 through the requirement's list, next to the three nodes Running placed there.
    KNLAddNode(&J->Req[0]->NodeList, N, 1, true, nullptr);
  }
  // Five starts are over the limit of 1, and the retry time below keeps the node exclusion out of
  // the way, so the job ends in the deferral whose message carries the host list.
  J->StartCount = 5;
  J->State = kjsIdle;
  KPar[0].JobRetryTime = 60;
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
  bool Found = false;
  const std::string Want = "hostlist n1,n2,n3,n4... at time";
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    Found = Found || (M->Data != nullptr && std::string(M->Data).find(Want) != std::string::npos);
  EXPECT_TRUE(Found);
}

// -- times of a finished job

TEST_F(KRMJobUpdateTest, FinishedJobTimes)
{
  // Start, Completion and the two wall times go in, and the last two fields are the times that
  // must come out. Zero stands for a time not known.
  struct Row {
    const char *Name;
    unsigned long Start, Completion;
    long SWall, AWall;
    bool Cancelled;
    unsigned long WantStart, WantCompletion;
  };
  // A small clock keeps the sums readable, and it is set before Running derives start times from
  // it.
  KSched.Time = 1000;
  // Completion is start plus suspended plus active time: 100 + 30 + 50 gives 180. A sum past the
  // clock is cut to it, so 100 + 5000 becomes 1000. A completion already later than the sum stays,
  // as 400 does against 150.
  const Row Rows[] = {
    {"run time from the wall clock", 100, 0, 0, 50, false, 100, 150},
    {"no wall clock: now", 100, 0, 0, 0, false, 100, 1000},
    {"suspended time counts", 100, 0, 30, 50, false, 100, 180},
    {"never later than now", 100, 0, 0, 5000, false, 100, 1000},
    {"a later completion stays", 100, 400, 0, 50, false, 100, 400},
    {"no start: stamped now", 0, 0, 0, 0, false, 1000, 1000},
    {"cancelled by the scheduler: no start stamped", 0, 0, 0, 0, true, 0, 0},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Running(("f" + std::to_string(++N)).c_str(), 0, {Slot(0)});
    // Queued at the last poll, finished now; the scheduler had seen it run.
    J->State = kjsCompleted;
    J->EState = kjsRunning;
    J->StartTime = J->DispatchTime = Rw.Start;
    J->CompletionTime = Rw.Completion;
    J->SWallTime = Rw.SWall;
    J->AWallTime = Rw.AWall;
    // Cleared so that the last check shows the update filling it from the request, which has one
    // task.
    J->Alloc.TC = 0;
    // Tells a job cancelled before it ran from one whose start was missed; the cancelled one keeps
    // both times at zero.
    if (Rw.Cancelled)
      bmset(&J->IFlags, kjifWasCanceled);
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
    EXPECT_EQ(Rw.WantStart, J->StartTime);
    EXPECT_EQ(Rw.WantCompletion, J->CompletionTime);
    EXPECT_EQ(J->Request.TC, J->Alloc.TC) << "allocated tasks follow the request";
  }
}

// A job that starts and ends between two polls was not seen running, so the update has to make up
// the start before it handles the completion: start and dispatch times are stamped, the job enters
// the active table and its requirement gets the nodes.
TEST_F(KRMJobUpdateTest, CompletedWithinOnePollIsAccounted)
{
  KTestLog Log;
  Log.Start(9);
  kjob_t *J = Running("c1", 0, {Slot(0)});
  J->StartTime = J->DispatchTime = 0;
  // An expected state of idle marks the run as unseen. The second job below keeps the running
  // state set by Running and takes the other path.
  J->EState = kjsIdle;
  J->State = kjsCompleted;
  // Emptied so that the later comparison of names proves the requirement's list was filled again
  // from the job's list.
  J->Req[0]->NodeList.Copy(knl_t{});
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
  const std::string Text = Log.Text();
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->DispatchTime);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->StartTime);
  EXPECT_TRUE(InActiveTable(J));
  EXPECT_EQ(Names(J->NodeList), Names(J->Req[0]->NodeList));
  EXPECT_NE(std::string::npos, Text.find("Completing job 'c1'.")) << Text;
  EXPECT_NE(std::string::npos, Text.find("Scheduler cannot handle job completion")) << Text;

  // A job the scheduler saw running is only recorded as a transition.
  KTestLog Log2;
  Log2.Start(9);
  kjob_t *K = Running("c2", 100, {Slot(0)});
  K->State = kjsCompleted;
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(K, nullptr, kjsIdle, A));
  const std::string Text2 = Log2.Text();
  EXPECT_FALSE(InActiveTable(K));
  EXPECT_EQ(std::string::npos, Text2.find("Completing job 'c2'.")) << Text2;
}

// -- task lists of active jobs

TEST_F(KRMJobUpdateTest, ReorderedTasksKeepOrRebuildTheNodeList)
{
  // The same swapped list is reported twice. A manager flagged as having no task ordering leaves
  // list and map as they were; without the flag the reported order replaces both.
  for (const bool NoOrdering : {true, false}) {
    SCOPED_TRACE(NoOrdering ? "no task ordering" : "ordered tasks");
    bmsetbool(&A->IFlags, krmifNoTaskOrdering, NoOrdering ? TRUE : FALSE);
    kjob_t *J = Running(NoOrdering ? "t1" : "t2", 60, {Slot(0), Slot(1)});
    // The same two nodes in reverse order, ended by -1, so nothing but the order differs from what
    // the job has.
    int TL[] = {Slot(1), Slot(0), -1};
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, TL, kjsRunning, A));
    if (NoOrdering) {
      EXPECT_EQ((std::vector<std::string>{"n1", "n2"}), Names(J->NodeList));
      EXPECT_EQ((std::vector<int>{Slot(0), Slot(1)}), Map(J));
    } else {
      EXPECT_EQ((std::vector<std::string>{"n2", "n1"}), Names(J->NodeList));
      EXPECT_EQ((std::vector<int>{Slot(1), Slot(0)}), Map(J));
    }
    EXPECT_EQ(Names(J->NodeList), Names(J->Req[0]->NodeList));
    EXPECT_TRUE(InActiveTable(J));
  }
  // The same tasks on other nodes are rebuilt whatever the manager's ordering.
  bmset(&A->IFlags, krmifNoTaskOrdering);
  kjob_t *J = Running("t3", 60, {Slot(0), Slot(1)});
  // n3 takes the place of n2, so the set of nodes itself changes and the flag no longer protects
  // the old list.
  int TL[] = {Slot(2), Slot(0), -1};
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, TL, kjsRunning, A));
  EXPECT_EQ((std::vector<std::string>{"n3", "n1"}), Names(J->NodeList));
  bmunset(&A->IFlags, krmifNoTaskOrdering);
}

// A wide job's task list of thousands of entries, with its nodes repeated and out of order,
// rebuilds the node list as adding the tasks one at a time does: a node once, in the order of
// its first task, counting its tasks.
TEST_F(KRMJobUpdateTest, WideTaskListRebuildsTheListAsOneAtATimeAdds)
{
  std::vector<knode_t *> Wide;
  for (int I = 0; I < 1200; I++) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("w" + std::to_string(I)).c_str(), &N));
    N->State = knsBusy;
    N->RM = A;
    N->CRes.Procs = 4;
    Wide.push_back(N);
  }
  std::vector<int> TL;
  // 7919 and 1200 have no common divisor, so 1200 consecutive tasks visit each node once, in a
  // scattered order: tasks 0, 1 and 2 land on nodes 0, 719 and 238. Over 4000 tasks, 400 nodes get
  // four and 800 get three.
  for (int T = 0; T < 4000; T++)
    TL.push_back(Wide[static_cast<size_t>((T * 7919) % 1200)]->Index); // every node, 3 or 4 times
  TL.push_back(-1);
  // The job starts with a map grown for 16 entries, so the update must also make room for 4000.
  kjob_t *J = Running("wide", 60, {Slot(0)});
  KNLClear(&J->NodeList); // the manager's list rebuilds it
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, TL.data(), kjsRunning, A));

  // The reference list is built by plain single adds; the loop stops before the -1 at the end of
  // TL.
  knl_t Want;
  for (size_t T = 0; T + 1 < TL.size(); T++)
    KNLAddNode(&Want, KNodeTableGet(TL[T]), 1, true, nullptr);
  ASSERT_EQ(1200, KNLCount(&Want));
  ASSERT_EQ(KNLCount(&Want), KNLCount(&J->NodeList));
  // Runs one index past the last node on purpose, so both lists must also agree on what follows
  // their final entry.
  for (int I = 0; I <= KNLCount(&Want); I++) {
    ASSERT_EQ(KNLReturnNodeAtIndex(&Want, I), KNLReturnNodeAtIndex(&J->NodeList, I)) << I;
    ASSERT_EQ(KNLGetTCAtIndex(&Want, I), KNLGetTCAtIndex(&J->NodeList, I)) << I;
  }
  EXPECT_EQ(4000, KNLSumTC(&J->NodeList));
  EXPECT_EQ(std::vector<int>(TL.begin(), TL.end() - 1), Map(J));
}

TEST_F(KRMJobUpdateTest, BadTaskEntriesStopTheRebuild)
{
  // Valid indexes run from 0 to Size - 1, so Size itself is the first one out of range. More than
  // three slots are needed because the fixture fills three and one row needs a free one.
  const int Size = KSched.M[kxoNode];
  ASSERT_GT(Size, 3);
  struct Row { const char *Name; int Bad; const char *WantLog; };
  // The negative case uses -7 because -1 would simply end the list. The last case is within range
  // but names a slot that holds no node.
  const Row Rows[] = {
    {"above the table", Size + 5, "is out of range"},
    {"equal to the table size", Size, "is out of range"},
    {"negative", -7, "is out of range"},
    {"an empty slot", Size - 1, "is NULL"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    ASSERT_EQ(nullptr, KNodeTableGet(Size - 1)) << "the last slot is free";
    KTestLog Log;
    Log.Start(9);
    const std::string Name = "b" + std::to_string(++N);
    kjob_t *J = Running(Name.c_str(), 60, {Slot(0), Slot(1)});
    KNLClear(&J->NodeList); // the manager's list rebuilds it
    // The bad entry stands between two good ones. What came before it is kept, the entry after it
    // is not reached, and the update still returns SUCCESS.
    int TL[] = {Slot(2), Rw.Bad, Slot(1), -1};
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, TL, kjsRunning, A));
    const std::string Text = Log.Text();
    const std::string Want = "Job '" + Name + "' node index (" + std::to_string(Rw.Bad) +
                             ") at task list index (1) " + Rw.WantLog;
    EXPECT_NE(std::string::npos, Text.find(Want)) << Text;
    EXPECT_EQ((std::vector<int>{Slot(2)}), Map(J)) << "rebuilt up to the bad entry";
    EXPECT_EQ((std::vector<std::string>{"n3"}), Names(J->NodeList));
  }
}

// A node that reports idle while a running job holds it gets its expected state corrected. How
// many processors are dedicated decides which state: none of 4 gives active, all 4 gives busy.
TEST_F(KRMJobUpdateTest, IdleNodesOfARunningJobAreForcedActive)
{
  KTestLog Log;
  Log.Start(9);
  Nodes[0]->State = knsIdle;
  Nodes[0]->DRes.Procs = 0;
  Nodes[1]->State = knsIdle;
  Nodes[1]->DRes.Procs = 4; // every processor dedicated
  kjob_t *J = Running("i1", 400, {Slot(0), Slot(1)});
  // With an empty node list the update has to rebuild it from the reported tasks.
  KNLClear(&J->NodeList);
  int TL[] = {Slot(0), Slot(1), -1};
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, TL, kjsRunning, A));
  const std::string Text = Log.Text();
  EXPECT_EQ(knsActive, Nodes[0]->EState);
  EXPECT_EQ(knsBusy, Nodes[1]->EState);
  EXPECT_NE(std::string::npos, Text.find("job 'i1' has idle node 'n1' allocated")) << Text;

  // PBS-family managers report idle nodes of running jobs: nothing is forced.
  A->Type = krmtPBS;
  Nodes[2]->State = knsIdle;
  // Set to idle beforehand, so that a forced state would show as a change.
  Nodes[2]->EState = knsIdle;
  kjob_t *K = Running("i2", 400, {Slot(2)});
  KNLClear(&K->NodeList);
  int TL2[] = {Slot(2), -1};
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(K, TL2, kjsRunning, A));
  EXPECT_EQ(knsIdle, Nodes[2]->EState);
  A->Type = krmtOther;
}

// -- wall clock, deferrals, time-outs

TEST_F(KRMJobUpdateTest, WallClockAccounting)
{
  // SWall is suspended time and AWall active time; the Want fields hold the same pair after the
  // update.
  struct Row {
    const char *Name;
    KJobStateEnum Before, Now;
    long StartAgo, SWall, AWall;
    long WantSWall, WantAWall;
  };
  // For a running job, active time is the time since the start less the suspended time: 500 - 100
  // gives 400 in place of 30. A suspended job keeps its active time and the remainder becomes
  // suspended time: 500 - 200 gives 300. A finished job with no wall clock at all keeps zero.
  const Row Rows[] = {
    {"running: the run time", kjsRunning, kjsRunning, 500, 100, 30, 100, 400},
    {"running without wall clock", kjsRunning, kjsRunning, 500, 0, 0, 0, 500},
    {"finished: a smaller wall clock grows", kjsCompleted, kjsCompleted, 500, 0, 30, 0, 500},
    {"finished: no wall clock stays", kjsCompleted, kjsCompleted, 500, 0, 0, 0, 0},
    {"suspended: the rest is suspended time", kjsSuspended, kjsSuspended, 500, 0, 200, 300, 200},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Running(("w" + std::to_string(++N)).c_str(), Rw.StartAgo, {Slot(0)});
    J->State = J->EState = Rw.Now;
    J->SWallTime = Rw.SWall;
    J->AWallTime = Rw.AWall;
    // Completion at the current time makes the finished rows exactly StartAgo seconds long.
    J->CompletionTime = static_cast<unsigned long>(KSched.Time);
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, Rw.Before, A));
    EXPECT_EQ(Rw.WantSWall, J->SWallTime);
    EXPECT_EQ(Rw.WantAWall, J->AWallTime);
  }
}

TEST_F(KRMJobUpdateTest, DeferralEndsAfterTheDeferTime)
{
  struct Row { const char *Name; long HoldAgo; bool WantRestored; };
  // The limit is 3600 seconds. The last row puts the hold 600 seconds ahead of the clock; the
  // stored time is unsigned, so a plain subtraction could wrap to a huge age and end the deferral
  // too early.
  const Row Rows[] = {
    {"the defer time has passed", 3601, true},
    {"still deferred", 3500, false},
    {"a hold time in the future", -600, false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Job(("d" + std::to_string(++N)).c_str(), {0});
    J->State = kjsIdle;
    J->EState = kjsDeferred;
    bmset(&J->Hold, khDefer);
    J->HoldTime = static_cast<unsigned long>(KSched.Time - Rw.HoldAgo);
    // A recognisable old value: it stays while the job is deferred and becomes the current time
    // once the job is released.
    J->SystemQueueTime = 5;
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
    EXPECT_EQ(!Rw.WantRestored, bmisset(&J->Hold, khDefer));
    EXPECT_EQ(Rw.WantRestored ? kjsIdle : kjsDeferred, J->EState);
    EXPECT_EQ(Rw.WantRestored ? static_cast<unsigned long>(KSched.Time) : 5UL, J->SystemQueueTime);
  }
}

TEST_F(KRMJobUpdateTest, CheckpointTimeoutAndTerminationTime)
{
  // Covers two independent deadlines, the checkpoint's and the job's own termination time, with
  // the driver call that each should lead to.
  struct Row {
    const char *Name;
    long CkptAgo, Timeout;  // CkptAgo 0: no checkpoint
    bool Requeue;           // the manager requeues on a checkpoint time-out
    int Answer;             // the driver's answer
    long TermAgo;           // 0: no termination time
    const char *WantCall;   // "" = no call
    bool WantCkptCleared;
  };
  // A checkpoint 100 seconds old is over a limit of 50, one of 10 seconds is not, and a limit of 0
  // turns the check off. When the manager refuses, the checkpoint time is kept, so a later update
  // finds it overdue again.
  const Row Rows[] = {
    {"checkpoint overdue: cancelled", 100, 50, false, SUCCESS, 0, "cancel:alpha:k1", true},
    {"checkpoint overdue: requeued", 100, 50, true, SUCCESS, 0, "requeue:alpha:k2", true},
    {"the manager refuses: retried later", 100, 50, false, FAILURE, 0, "cancel:alpha:k3", false},
    {"checkpoint still within its time", 10, 50, false, SUCCESS, 0, "", false},
    {"no checkpoint time-out", 100, 0, false, SUCCESS, 0, "", false},
    {"termination time reached", 0, 0, false, SUCCESS, 5, "cancel:alpha:k6", false},
    {"termination time ahead", 0, 0, false, SUCCESS, -5, "", false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    // Must follow the Reset above, which clears the answers along with the recorded calls.
    KRMJobTestRec.Answer["alpha"] = Rw.Answer;
    const std::string Name = "k" + std::to_string(++N);
    kjob_t *J = Running(Name.c_str(), 600, {Slot(0)});
    J->CheckpointStartTime =
        (Rw.CkptAgo > 0) ? static_cast<unsigned long>(KSched.Time - Rw.CkptAgo) : 0;
    A->CheckpointTimeout = Rw.Timeout;
    bmsetbool(&A->Flags, krmfCkptRequeue, Rw.Requeue ? TRUE : FALSE);
    // A negative TermAgo puts the time ahead: -5 gives five seconds from now. Zero stays zero,
    // meaning no limit.
    J->TermTime = (Rw.TermAgo != 0) ? static_cast<unsigned long>(KSched.Time - Rw.TermAgo) : 0;
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsRunning, A));
    bool Called = false;
    for (const std::string &Call : KRMJobTestRec.Seen())
      Called = Called || (Rw.WantCall[0] != '\0' && Call.rfind(Rw.WantCall, 0) == 0);
    EXPECT_EQ(Rw.WantCall[0] != '\0', Called);
    // Rows without a checkpoint hold zero from the start, so comparing them would say nothing
    // about clearing.
    if (Rw.CkptAgo > 0) {
      EXPECT_EQ(Rw.WantCkptCleared, J->CheckpointStartTime == 0);
    }
    // Both deadlines can lead to a cancel call; this message tells a termination from an overdue
    // checkpoint.
    EXPECT_EQ(Rw.TermAgo > 0, HasMessage(J->MessageBuffer, "termination time reached"));
  }
  A->CheckpointTimeout = 0;
  bmunset(&A->Flags, krmfCkptRequeue);
}

// -- preparation, arguments and the lower libraries' route

TEST_F(KRMJobUpdateTest, PreUpdateResetsPerUpdateState)
{
  // Fills the job with leftovers of an earlier update and checks which of them the preparation
  // clears and which it must leave.
  kjob_t *J = Job("p1", {0});
  J->JobRank = 7;
  bmset(&J->IFlags, kjifIsNew);
  bmset(&J->IFlags, kjifIsEligible);
  bmset(&J->IFlags, kjifBillingReserveFailure);
  bmset(&J->IFlags, kjifWasRequeued);
  // Creates the usage record that the two metric lines below write into.
  ASSERT_EQ(SUCCESS, KReqInitXLoad(J->Req[0]));
  J->Req[0]->XURes->GMetric[1]->IntervalLoad = 12.0;
  J->Req[0]->XURes->GMetric[0]->IntervalLoad = 3.0;
  // Differs from the fixture's iteration 5, so the stamp checked below must come from this call.
  KSched.Iteration = 42;
  EXPECT_EQ(SUCCESS, KRMDirJobPreUpdate(J)) << "reached through the directory";
  EXPECT_EQ(42, J->UIteration);
  EXPECT_EQ(KSched.Time, J->MTime);
  EXPECT_EQ(KSched.Time, J->ATime);
  EXPECT_EQ(0, J->JobRank);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifIsNew));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifIsEligible));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifBillingReserveFailure));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasRequeued)) << "not a per-update flag";
  EXPECT_EQ(KGMETRIC_UNSET, J->Req[0]->XURes->GMetric[1]->IntervalLoad);
  EXPECT_EQ(3.0, J->Req[0]->XURes->GMetric[0]->IntervalLoad) << "slot 0 is no metric";
  EXPECT_EQ(FAILURE, KRMJobPreUpdate(nullptr));
}

// After an update the job's flags are its own flags (no credential grants any here), whether
// its flags were clear, held other flags, or its own flags are none or reach past the others.
TEST_F(KRMJobUpdateTest, PostUpdateFlagsStartFromTheJobsOwnFlags)
{
  // Before holds flags left in J->Flags by an earlier update, Own the flags in J->SpecFlags that
  // must be the whole result.
  struct Row {
    const char *What;
    std::vector<int> Before, Own;
  };
  const Row Rows[] = {
      {"clear, none of its own", {}, {}},
      {"clear, own flags", {}, {kjfRestartable, kjfJoinStdOutToStdErr}},
      {"stale flags, none of its own", {kjfSuspendable, kjfJoinStdOutToStdErr}, {}},
      {"stale flags, own flags", {kjfSuspendable}, {kjfRestartable, kjfJoinStdOutToStdErr}},
      {"own flags past the stale ones", {kjfNoQueue}, {kjfJoinStdOutToStdErr}},
  };
  // Contains each flag used in the rows, so the loop finds stale flags that survived as well as
  // own flags that got lost.
  const int Probe[] = {kjfNoQueue, kjfRestartable, kjfSuspendable, kjfJoinStdOutToStdErr};
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.What);
    const std::string Name = "fl" + std::to_string(N++);
    kjob_t *J = Job(Name.c_str(), {0});
    J->State = J->EState = kjsIdle;
    J->SubmitRM = A;
    for (int F : Rw.Before)
      bmset(&J->Flags, F);
    for (int F : Rw.Own)
      bmset(&J->SpecFlags, F);
    ASSERT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
    for (int F : Probe) {
      const bool Own = std::find(Rw.Own.begin(), Rw.Own.end(), F) != Rw.Own.end();
      EXPECT_EQ(Own, bmisset(&J->Flags, F) == TRUE) << "flag " << F;
    }
  }
}

TEST_F(KRMJobUpdateTest, NullArgumentsChangeNothing)
{
  kjob_t *J = Job("z1", {0});
  // A successful update stamps the current time here, so a value of 1 afterwards shows that the
  // job was not touched.
  J->ATime = 1;
  EXPECT_EQ(FAILURE, KRMJobPostUpdate(J, nullptr, kjsIdle, nullptr));
  EXPECT_EQ(1, J->ATime);
  EXPECT_EQ(FAILURE, KRMJobPostUpdate(nullptr, nullptr, kjsIdle, A));
  EXPECT_EQ(FAILURE, KRMDirJobPostUpdate(J, nullptr, kjsIdle, nullptr));
  EXPECT_EQ(1, J->ATime);
  // Unregistered, the directory has nothing to reconcile.
  KRMDirReset();
  // Without a registered target the directory reports SUCCESS, while the null manager above gave
  // FAILURE; in both cases the job stays as it was.
  EXPECT_EQ(SUCCESS, KRMDirJobPostUpdate(J, nullptr, kjsIdle, A));
  EXPECT_EQ(1, J->ATime);
}

// Follows one confirmed start through its effects: the expected state catches up, holds are
// dropped, the job enters the active table and the time accounts are set.
TEST_F(KRMJobUpdateTest, StartedJobGetsItsReservationAndTriggers)
{
  kjob_t *J = Running("a1", 30, {Slot(0), Slot(0)});
  J->State = kjsRunning;
  J->EState = kjsStarting;
  // More than the job's two tasks, so the update has to bring it down to 2.
  J->Req[0]->TasksPerNode = 8;
  bmset(&J->Hold, khUser);
  int TL[] = {Slot(0), Slot(0), -1};
  EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, TL, kjsStarting, A));
  EXPECT_EQ(kjsRunning, J->EState);
  EXPECT_TRUE(bmisclear(&J->Hold)) << "an active job holds nothing";
  EXPECT_TRUE(InActiveTable(J));
  EXPECT_EQ(2, J->Req[0]->TasksPerNode) << "at most the task count";
  // The limit is 7200 and the job has run for 30 seconds, which leaves 7170.
  EXPECT_EQ(J->WCLimit - J->AWallTime, J->RemainingTime);
  EXPECT_EQ(30, J->AWallTime);
}

TEST_F(KRMJobUpdateTest, CountsOfJobsWithSeveralRequirements)
{
  // Both rows share the request wanted, 3 tasks on 2 nodes, and differ in what remains allocated.
  struct Row { const char *Name; KJobStateEnum State; int WantAllocTC, WantAllocNC; };
  const Row Rows[] = {
    {"running: allocated from the node list", kjsRunning, 3, 2},
    {"completed: allocated tasks follow the request", kjsCompleted, 3, 0},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Two requirements, both held by alpha; the second is left without a node list.
    kjob_t *J = Job(("m" + std::to_string(++N)).c_str(), {0, 0});
    J->State = J->EState = Rw.State;
    J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time - 100);
    J->CompletionTime = static_cast<unsigned long>(KSched.Time);
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 3600;
    // Two tasks here and one on the next node give the 3 tasks and 2 nodes expected below.
    KNLAddNode(&J->NodeList, Nodes[0], 2, true, nullptr);
    KNLAddNode(&J->NodeList, Nodes[1], 1, true, nullptr);
    J->Req[0]->NodeList = J->NodeList;
    // The 9s, the allocated 1s and the floating count of 4 are wrong on purpose, so the right
    // numbers can come from the update alone.
    J->Request.TC = 9;
    J->Request.NC = 9;
    J->Alloc.TC = 1;
    J->Alloc.NC = 1;
    J->FloatingNodeCount = 4;
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, Rw.State, A));
    EXPECT_EQ(3, J->Request.TC);
    EXPECT_EQ(2, J->Request.NC);
    EXPECT_EQ(Rw.WantAllocTC, J->Alloc.TC);
    EXPECT_EQ(Rw.WantAllocNC, J->Alloc.NC);
    EXPECT_EQ(0, J->FloatingNodeCount) << "no global node among them";
  }
}

// The requeue mark keeps an idle job from being taken for a refused start. Under guaranteed
// preemption the update removes it, and otherwise it stays.
TEST_F(KRMJobUpdateTest, GuaranteedPreemptionReleasesARequeuedJob)
{
  for (const bool Guaranteed : {true, false}) {
    SCOPED_TRACE(Guaranteed ? "guaranteed preemption" : "plain preemption");
    KSched.GuaranteedPreemption = Guaranteed ? TRUE : FALSE;
    kjob_t *J = Job(Guaranteed ? "g1" : "g2", {0});
    J->State = J->EState = kjsIdle;
    bmset(&J->IFlags, kjifWasRequeued);
    EXPECT_EQ(SUCCESS, KRMJobPostUpdate(J, nullptr, kjsIdle, A));
    EXPECT_EQ(!Guaranteed, bmisset(&J->IFlags, kjifWasRequeued));
  }
  KSched.GuaranteedPreemption = FALSE;
}
