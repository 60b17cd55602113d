// The Wiki cluster and workload queries over stand-in server fixtures with a set clock:
// single and range node records, the state roll-up, job records by state and the settling of
// jobs the server stopped reporting.
#include "KWiki.h"

#include <gtest/gtest.h>

#include <functional>
#include <malloc.h>

#include "KJobFind.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KRMJob.h"
#include "KUBitmap.h"
#include "KWikiTestUtil.h"

namespace {

class KWikiQueryTest : public KWikiTestFixture {
 protected:
  void SetUp() override
  {
    KWikiTestFixture::SetUp();
    KSched.M[kxoNode] = 64;
    KJobTablesReset();
    KSched.JobMaxTaskCount = 64;
    KSched.JobPurgeTime = 300;
    KSched.JobCPurgeTime = 600;
    KSched.DeferTime = 60;
    S = Serve();
  }
  void TearDown() override
  {
    KWikiTestFixture::TearDown();
    KJobTablesReset();
  }
  int Cluster(int Expect = SUCCESS)
  {
    int Count = -1;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Expect, KWikiClusterQuery(R, &Count, EMsg, nullptr)) << EMsg;
    return Count;
  }
  int Workload(int *New = nullptr, int Expect = SUCCESS)
  {
    int W = -1, N = -1;
    EXPECT_EQ(Expect, KWikiWorkloadQuery(R, &W, &N, nullptr, nullptr));
    if (New != nullptr)
      *New = N;
    return W;
  }
  knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  }
  kjob_t *Live(const char *Name)
  {
    kjob_t *J = nullptr;
    return (KJobFind(Name, &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  }
  bool Done(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobCFind(Name, &J, kjsmBasic) == SUCCESS;
  }
  KWikiStandin *S = nullptr;
};

TEST_F(KWikiQueryTest, NodeRecordsSingleRangeAndType)
{
  S->SetNode("n1", "STATE=Idle;CPROC=4;");
  S->SetNode("r[1-4]", "STATE=Idle;CPROC=2;ARCH=x86;");
  S->SetNode("sw1", "STATE=Idle;TYPE=switch;");
  S->SetNode("c1", "STATE=Idle;TYPE=compute;CPROC=8;");
  EXPECT_EQ(6, Cluster());
  ASSERT_NE(nullptr, Node("n1"));
  EXPECT_EQ(4, Node("n1")->CRes.Procs);
  for (const char *N : {"r1", "r2", "r3", "r4"}) {
    SCOPED_TRACE(N);
    ASSERT_NE(nullptr, Node(N));
    EXPECT_EQ(2, Node(N)->CRes.Procs);
  }
  EXPECT_EQ(nullptr, Node("sw1"));
  ASSERT_NE(nullptr, Node("c1"));
  EXPECT_EQ(8, Node("c1")->CRes.Procs);
  // The reply was consumed: the next query fetches anew.
  EXPECT_FALSE(R->Wiki.ClusterInfoBuffer.has_value());
  S->SetNode("n1", "STATE=Idle;CPROC=6;");
  Cluster();
  EXPECT_EQ(6, Node("n1")->CRes.Procs);
  EXPECT_EQ(2, S->RequestCount("GETNODES"));
}

TEST_F(KWikiQueryTest, RangeRecordsLeakNothingPerPoll)
{
  // A range record's template takes an OS list, file systems and metrics of its own: all of
  // it goes with the template. Polls past the first change nothing that stays, so the heap
  // in use stays where the first poll left it, but for the stand-in's journal of each request
  // (some 200 bytes): a kilobyte of slack per poll, against the many a leaked template costs.
  KSched.M[kxoNode] = 64;
  S->SetNode("r[1-4]", "STATE=Idle;CPROC=2;OSLIST=linux,rhel8;AFS=/scratch:100:20,/home:50:10;"
                       "GMETRIC[temp]=45.5;GMETRIC[fan]=3;");
  for (int I = 0; I < 3; I++)
    EXPECT_EQ(4, Cluster());
  const size_t Before = mallinfo2().uordblks;
  const int Polls = 200;
  for (int I = 0; I < Polls; I++)
    Cluster();
  const size_t After = mallinfo2().uordblks;
  EXPECT_LT(After, Before + Polls * 1024) << "grew by " << (After - Before) << " bytes";
  ASSERT_NE(nullptr, Node("r3"));
  EXPECT_EQ(2, Node("r3")->CRes.Procs);
}

TEST_F(KWikiQueryTest, BrokenRepliesFailAndAreDiscarded)
{
  struct Row {
    const char *Name;
    const char *Reply;
  };
  const Row Rows[] = {
    {"no marker", "SC=0 nothing"},
    {"zero records", "SC=0 ARG=0#"},
    {"no first record", "SC=0 ARG=2 n1:STATE=Idle"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->Wiki.ClusterInfoBuffer = Rw.Reply;
    Cluster(FAILURE);
    EXPECT_FALSE(R->Wiki.ClusterInfoBuffer.has_value());
  }
  EXPECT_EQ(nullptr, Node("n1"));
  // A broken record ends the loop; the records before it stay applied.
  R->Wiki.ClusterInfoBuffer = "SC=0 ARG=3#a1:STATE=Idle;CPROC=1;#a2:STATE=Idle;#broken";
  EXPECT_EQ(2, Cluster());
  EXPECT_NE(nullptr, Node("a1"));
  EXPECT_NE(nullptr, Node("a2"));
  EXPECT_EQ(nullptr, Node("broken"));
  // A configured or disabled manager reads nothing.
  R->State = krmsDisabled;
  R->Wiki.ClusterInfoBuffer = "SC=0 ARG=1#a3:STATE=Idle;";
  EXPECT_EQ(0, Cluster());
  EXPECT_EQ(nullptr, Node("a3"));
}

TEST_F(KWikiQueryTest, StateRollUpByAvailabilityPolicy)
{
  struct Row {
    KResourceAvailabilityPolicyEnum Policy;
    KNodeStateEnum In;
    int C, D, U;
    KNodeStateEnum Out;
  };
  const Row Rows[] = {
    {krapDedicated, knsIdle, 4, 4, 0, knsBusy},
    {krapCombined, knsIdle, 4, 4, 0, knsBusy},
    {krapUtilized, knsIdle, 4, 4, 0, knsIdle},
    {krapDedicated, knsActive, 4, 2, 0, knsActive},
    {krapDedicated, knsIdle, 4, 2, 0, knsActive},
    {krapUtilized, knsIdle, 4, 0, 4, knsBusy},
    {krapCombined, knsIdle, 4, 0, 1, knsActive},
    {krapDedicated, knsIdle, 4, -1, 4, knsIdle},
    {krapCombined, knsDown, 4, 4, 4, knsDown},
    {krapCombined, knsIdle, 4, 0, 0, knsIdle},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(::testing::Message() << KNAvailPolicy[Rw.Policy] << " " << KNodeState[Rw.In] << " C"
                                      << Rw.C << " D" << Rw.D << " U" << Rw.U);
    KPar[0].NAvailPolicy[krProc] = Rw.Policy;
    knode_t N{};
    N.State = Rw.In;
    N.CRes.Procs = Rw.C;
    N.DRes.Procs = Rw.D;
    N.URes.Procs = Rw.U;
    KWikiNodeRollUpState(&N);
    EXPECT_EQ(Rw.Out, N.State);
  }
  KPar[0].NAvailPolicy[krProc] = krapNONE;
}

TEST_F(KWikiQueryTest, PartitionEventReloadsPartitionsOnce)
{
  R->SubType = krmstSLURM;
  R->Version = 20100;
  Fixture("partition", "PartitionName=batch Nodes=n[1-2] MaxTime=30:00 Default=YES\n");
  S->SetNode("n1", "STATE=Idle;CPROC=1;");
  bmset(&KWikiSlurmEventFlags[R->Index], kwsefPartition);
  bmset(&KWikiSlurmEventFlags[R->Index], kwsefJob);
  Cluster();
  Cluster();
  EXPECT_EQ("scontrol|show|partition|--oneliner|SLURM_CONF=\n", Calls());
  EXPECT_TRUE(bmisclear(&KWikiSlurmEventFlags[R->Index]));
}

TEST_F(KWikiQueryTest, JobRecordsByState)
{
  Cluster(FAILURE); // no nodes yet: fails, but jobs need the fetch
  S->SetNode("n1", "STATE=Idle;CPROC=4;");
  Cluster();
  KSched.Time = 1700000000;

  // An idle record for an unknown job creates it, counted as new, with its id at the manager.
  S->SetJob("101", "STATE=Idle;UNAME=root;GNAME=root;WCLIMIT=60;TASKS=1;");
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 1, nullptr, nullptr, nullptr));
  int New = -1;
  EXPECT_EQ(1, Workload(&New));
  EXPECT_EQ(1, New);
  kjob_t *J = Live("101");
  ASSERT_NE(nullptr, J);
  ASSERT_NE(nullptr, J->DRMJID);
  EXPECT_STREQ("101", J->DRMJID);
  EXPECT_EQ(R, J->DestinationRM);

  // Reported again: updated, not new.
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 2, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, Workload(&New));
  EXPECT_EQ(0, New);

  // Completed while idle and never cancelled by the scheduler: cancelled externally.
  S->SetJob("101", "STATE=Completed;UNAME=root;GNAME=root;");
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 3, nullptr, nullptr, nullptr));
  Workload();
  EXPECT_EQ(nullptr, Live("101"));

  // Completed long before the completed-job purge time: leaves nothing behind.
  S->RemoveJob("101");
  S->SetJob("102", "STATE=Completed;UNAME=root;GNAME=root;COMPLETETIME=1000;");
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 4, nullptr, nullptr, nullptr));
  Workload();
  EXPECT_EQ(nullptr, Live("102"));
  EXPECT_FALSE(Done("102"));

  // Completed "in the future" (clocks apart): no age, so the job is kept and ended.
  S->RemoveJob("102");
  S->SetJob("104", "STATE=Completed;UNAME=root;GNAME=root;COMPLETETIME=1700000500;");
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
  Workload();
  EXPECT_EQ(nullptr, Live("104"));
  EXPECT_TRUE(Done("104"));

  // A record in an unexpected state creates nothing.
  S->RemoveJob("104");
  S->SetJob("103", "STATE=Deferred;UNAME=root;");
  ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, Workload());
  EXPECT_EQ(nullptr, Live("103"));
}

TEST_F(KWikiQueryTest, EmptyAndBrokenJobReplies)
{
  struct Row {
    const char *Name;
    const char *Reply;
    int RC;
  };
  const Row Rows[] = {
    {"zero and start marker", "SC=0 ARG=0#", SUCCESS},
    {"zero without marker", "SC=0 ARG=0", FAILURE},
    {"negative", "SC=0 ARG=-1#", FAILURE},
    {"no ARG", "SC=0", FAILURE},
    {"no first record", "SC=0 ARG=1 x", FAILURE},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->Wiki.WorkloadInfoBuffer = Rw.Reply;
    Workload(nullptr, Rw.RC);
    EXPECT_FALSE(R->Wiki.WorkloadInfoBuffer.has_value());
  }
  // No reply waiting: nothing to do.
  Workload(nullptr, SUCCESS);
}

TEST_F(KWikiQueryTest, VanishedJobsAreSettled)
{
  S->SetNode("n1", "STATE=Idle;CPROC=4;");
  Cluster();
  kjob_t *Idle = Job("201");
  kjob_t *Run = Job("202");
  kjob_t *Fresh = Job("203");
  for (kjob_t *J : {Idle, Run, Fresh}) {
    J->DestinationRM = R;
    J->UIteration = KSched.Iteration - 1;
  }
  Jobs.clear(); // the settling ends them
  Idle->State = kjsIdle;
  Idle->ATime = 1000;
  Run->State = kjsRunning;
  Run->ATime = 1000;
  Run->StartTime = 900;
  Fresh->State = kjsIdle;
  Fresh->ATime = 1200;
  KSched.Time = 1400; // 400 s since 1000, 200 s since 1200; purge time 300

  // A reply of no jobs runs no sweep.
  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=0#";
  Workload();
  EXPECT_NE(nullptr, Live("201"));
  EXPECT_NE(nullptr, Live("202"));

  // A manager that is not active gets no sweep either.
  R->State = krmsDown;
  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=1#999:STATE=Deferred;";
  Workload();
  EXPECT_NE(nullptr, Live("201"));

  R->State = krmsActive;
  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=1#999:STATE=Deferred;";
  Workload();
  EXPECT_EQ(nullptr, Live("201"));
  EXPECT_EQ(nullptr, Live("202"));
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("202", &C, kjsmBasic));
  EXPECT_EQ(kjsCompleted, C->State);
  EXPECT_EQ(1000UL, C->CompletionTime);
  ASSERT_NE(nullptr, Live("203"));
  Jobs.push_back(Live("203"));
}

// A reply that lists fewer jobs than its count says, and one asked for before the server
// changed a job, tell nothing of the jobs they leave out: neither ends one; a whole reply asked
// for later does.
TEST_F(KWikiQueryTest, AShortReplyOrOneAskedBeforeAJobsChangeEndsNoJob)
{
  S->SetNode("n1", "STATE=Idle;CPROC=4;");
  Cluster();
  kjob_t *Idle = Job("211");
  kjob_t *Stamped = Job("212");
  for (kjob_t *J : {Idle, Stamped}) {
    J->DestinationRM = R;
    J->UIteration = KSched.Iteration - 1;
    J->State = kjsIdle;
    J->ATime = 1000;
  }
  Jobs.clear(); // the settling ends them
  KSched.Time = 1400; // 400 s since they were seen; purge time 300

  // Counts two jobs, holds one: cut (or its second record unreadable).
  for (const char *Short : {"SC=0 ARG=2#999:STATE=Deferred;", "SC=0 ARG=3#999:STATE=Deferred;#"}) {
    SCOPED_TRACE(Short);
    R->Wiki.WorkloadInfoBuffer = Short;
    Workload();
    EXPECT_NE(nullptr, Live("211"));
    EXPECT_NE(nullptr, Live("212"));
  }

  // A whole reply asked for before the server's last change of 212 settles only 211.
  R->Wiki.WorkloadReadAt = KJobStampNow();
  KJobStampState(Stamped);
  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=1#999:STATE=Deferred;";
  Workload();
  EXPECT_EQ(nullptr, Live("211"));
  ASSERT_NE(nullptr, Live("212"));

  // One asked for after it settles 212 too.
  R->Wiki.WorkloadReadAt = KJobStampNow();
  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=1#999:STATE=Deferred;";
  Workload();
  EXPECT_EQ(nullptr, Live("212"));
}

// A delta reply holds only what changed: an empty one keeps every node as it was (and seen
// now, so none ages into Down), and one that names a node leaves the others standing.
TEST_F(KWikiQueryTest, DeltaNodeRepliesKeepTheUnchangedNodes)
{
  R->Wiki.ClusterInfoBuffer = "SC=0 ARG=2#d1:STATE=Idle;CPROC=4;#d2:STATE=Idle;CPROC=4;";
  R->Wiki.ClusterReplyIsDelta = false;
  EXPECT_EQ(2, Cluster());
  ASSERT_NE(nullptr, Node("d1"));
  ASSERT_NE(nullptr, Node("d2"));
  const long Later = static_cast<long>(Node("d2")->ATime) + 1000;

  KSched.Time = Later;
  R->Wiki.ClusterInfoBuffer = "SC=0 ARG=0#";
  R->Wiki.ClusterReplyIsDelta = true;
  EXPECT_EQ(0, Cluster());
  EXPECT_EQ(krmsActive, R->State);
  for (const char *Name : {"d1", "d2"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(4, Node(Name)->CRes.Procs);
    EXPECT_EQ(static_cast<unsigned long>(Later), Node(Name)->ATime);
  }

  KSched.Time = Later + 500;
  R->Wiki.ClusterInfoBuffer = "SC=0 ARG=1#d1:STATE=Idle;CPROC=8;";
  R->Wiki.ClusterReplyIsDelta = true;
  EXPECT_EQ(1, Cluster());
  EXPECT_EQ(8, Node("d1")->CRes.Procs);
  EXPECT_EQ(4, Node("d2")->CRes.Procs);
  EXPECT_EQ(static_cast<unsigned long>(Later + 500), Node("d2")->ATime);

  // A full reply of no nodes is still a failure.
  R->Wiki.ClusterInfoBuffer = "SC=0 ARG=0#";
  R->Wiki.ClusterReplyIsDelta = false;
  Cluster(FAILURE);
}

// A delta job reply never ends a job it does not name: only a full reply does.
TEST_F(KWikiQueryTest, DeltaJobRepliesNeverSweepUnnamedJobs)
{
  S->SetNode("n1", "STATE=Idle;CPROC=4;");
  Cluster();
  kjob_t *Run = Job("301");
  Run->DestinationRM = R;
  Run->UIteration = KSched.Iteration - 1;
  Run->State = kjsRunning;
  Run->ATime = 1000;
  Run->StartTime = 900;
  Jobs.clear();
  KSched.Time = 1400; // past the purge time since it was last named

  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=1#999:STATE=Deferred;";
  R->Wiki.WorkloadReplyIsDelta = true;
  Workload();
  ASSERT_NE(nullptr, Live("301"));
  EXPECT_EQ(kjsRunning, Live("301")->State);

  R->Wiki.WorkloadInfoBuffer = "SC=0 ARG=1#999:STATE=Deferred;";
  R->Wiki.WorkloadReplyIsDelta = false;
  Workload();
  EXPECT_EQ(nullptr, Live("301"));
  EXPECT_TRUE(Done("301"));
}

// A reply asked for before the server's own change of a job (a cancel of a queued job, a
// start) and applied after it leaves the job as the server left it; the next reply, asked
// for after the change, sets what it reports. A job the server did not change takes the
// reply's state either way.
TEST_F(KWikiQueryTest, AReplyAskedForBeforeTheServersOwnChangeDoesNotUndoIt)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Change; // what the server does once the reply was asked for
    const char *Reported;                 // the state both replies give
    KJobStateEnum WantStale, WantFresh;
  };
  const Row Rows[] = {
      {"a queued job cancelled",
       [](kjob_t *J) {
         bmset(&J->IFlags, kjifWasCanceled);
         KRMJobCancelledInQueue(J);
       },
       "Idle", kjsRemoved, kjsIdle},
      {"a job started",
       [](kjob_t *J) {
         KJobSetState(J, kjsRunning);
         KJobStampState(J);
       },
       "Idle", kjsRunning, kjsIdle},
      {"a change the server did not stamp", [](kjob_t *J) { KJobSetState(J, kjsHold); }, "Idle",
       kjsIdle, kjsIdle},
  };
  S->SetNode("n1", "STATE=Idle;CPROC=4;");
  Cluster();
  KSched.Time = 1700000000;
  int I = 400;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Name = std::to_string(I++);
    const std::string Rec = std::string("STATE=") + W.Reported +
                            ";UNAME=root;GNAME=root;WCLIMIT=60;TASKS=1;";
    S->SetJob(Name, Rec);
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    Workload();
    kjob_t *J = Live(Name.c_str());
    ASSERT_NE(nullptr, J);
    ASSERT_EQ(kjsIdle, J->State);
    // The reply is asked for, then the server changes the job, then the reply is applied.
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    W.Change(J);
    Workload();
    ASSERT_EQ(J, Live(Name.c_str()));
    EXPECT_EQ(W.WantStale, J->State) << "the reply asked for before the change";
    EXPECT_EQ(KSched.Iteration, J->UIteration) << "the job counts as reported";
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KWikiGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    Workload();
    ASSERT_EQ(J, Live(Name.c_str()));
    EXPECT_EQ(W.WantFresh, J->State) << "the reply asked for after the change";
    S->RemoveJob(Name);
  }
}

} // namespace
