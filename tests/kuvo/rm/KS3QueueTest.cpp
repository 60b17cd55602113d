// The internal queue: its driver entry, local job table and per-poll workload query.
#include "KS3Queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "KCPSpoolReset.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMJobLoad.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KRsvTable.h"
#include "KSysRegister.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "KTestDir.h"
#include "KTestLog.h"
#include "KJobSpool.h"
#include "KCP.h"
#include "KUStr.h"
#include "kuvo/sys/KSysTestUtil.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KS3QueueTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSysRegister();
    KCredRegister();
    KNodeRegister();
    KJobRegister();
    KReqRegister();
    KRMRegister();
    KSchedReset();
    KJobTablesReset();
    KRMTableReset();
    KSched.Time = 1700000000;
    KSched.Iteration = 7;
    KSched.JobPurgeTime = 300;
    KSched.M[kxoJob] = 4;
    KSched.JobMaxTaskCount = 8;
    R = &KRM[0];
    KUStrCpy(R->Name, "internal", sizeof(R->Name));
    R->Type = krmtS3;
    bmset(&R->IFlags, krmifLocalQueue);
    ASSERT_EQ(SUCCESS, KS3InitializeLocalQueue(R, nullptr));
    KSched.InternalRM = R;
  }
  void TearDown() override
  {
    KCPSpoolReset();
    KJobTablesReset();
    KRMTableReset();
    KSchedReset();
  }
  // A job of the internal queue in state State, last seen Seen, in iteration Iter.
  kjob_t *Job(const char *Name, KJobStateEnum State, long Seen, int Iter)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = State;
    J->SubmitRM = R;
    J->ATime = Seen;
    J->UIteration = Iter;
    EXPECT_EQ(SUCCESS, KS3AddLocalJob(R, Name));
    return J;
  }
  static bool Live(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobFind(Name, &J, kjsmBasic) == SUCCESS && J != nullptr;
  }
  static kjob_t *Completed(const char *Name)
  {
    kjob_t *J = nullptr;
    return (KJobCFind(Name, &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  }
  krm_t *R = nullptr;
};

} // namespace

// A spool record left under a job id, written by the real writer for an earlier job of that id
// with a user hold and a system priority of its own; the checkpoint was taken after it.
class KS3QueueSpoolTest : public KS3QueueTest {
 protected:
  void SetUp() override
  {
    KS3QueueTest::SetUp();
    ASSERT_FALSE(Dir.Path.empty());
    KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), sizeof(KSched.CheckpointDir));
    KCP.CPExpirationTime = 3600;
    KSched.JobMaxNodeCount = 8;
    kgcred_t *U = nullptr;
    ASSERT_EQ(SUCCESS, KUserAdd("ann", &U));
    kjob_t *Old = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate("5", TRUE, &Old, nullptr));
    Old->SubmitRM = R;
    Old->Credential.U = U;
    Old->SystemPrio = 777;
    bmset(&Old->Hold, khUser);
    ASSERT_EQ(SUCCESS, KJobWriteCPToFile(Old));
    // The record outlives its job (as after a crash, or with the id counter set back).
    {
      std::ifstream In(Record());
      ASSERT_TRUE(In.good()) << "the earlier job's record is there";
      Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    KJobRemove(&Old);
    PutRecord();
    KSched.Time += 10;
    KCP.LastCPTime = KSched.Time;
    KSched.Time += 10;
  }
  void TearDown() override
  {
    KCPReset();
    KS3QueueTest::TearDown();
  }
  std::string Record() const { return Dir.Path + "/5.cp"; }
  // Puts the earlier job's record back (a job's removal takes its record with it).
  void PutRecord() const
  {
    std::ofstream(Record()) << Text;
    ASSERT_EQ(0, chmod(Record().c_str(), 0600));
  }
  KTestTempDir Dir{"kuvo-s3spool"};
  std::string Text; // the earlier job's record as its writer wrote it
};

TEST_F(KS3QueueSpoolTest, SubmissionTakesNothingFromALeftoverSpoolRecord)
{
  const char *Desc = "<job><UserId>ann</UserId><WallclockDuration>600</WallclockDuration>"
                     "<TaskCount>1</TaskCount></job>";
  char ID[KMAX_NAME] = "5";
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KS3JobSubmit(Desc, R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("5", J->Name);
  EXPECT_FALSE(bmisset(&J->Hold, khUser)) << "the earlier job's hold leaked into the new job";
  EXPECT_NE(777, J->SystemPrio) << "the earlier job's priority leaked into the new job";
  EXPECT_FALSE(bmisset(&J->IFlags, kjifWasLoadedFromCP));
  EXPECT_EQ(600, J->SpecWCLimit[0]) << "the submission's own attributes hold";
}

TEST_F(KS3QueueSpoolTest, RecoveryAtRestartRestoresTheSpoolRecord)
{
  struct Row {
    const char *Name;
    int Iteration;
  };
  // At start-up every job is recovered; later, a job a manager reports that was submitted
  // before the last checkpoint (its submit time not known yet) is too.
  const Row Rows[] = {{"first iteration", 0}, {"reported after the checkpoint", 3}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSched.Iteration = Rw.Iteration;
    PutRecord();
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate("5", TRUE, &J, nullptr));
    EXPECT_EQ(SUCCESS, KRMJobPreLoad(J, "5", R));
    EXPECT_TRUE(bmisset(&J->IFlags, kjifWasLoadedFromCP));
    EXPECT_TRUE(bmisset(&J->Hold, khUser));
    EXPECT_EQ(777, J->SystemPrio);
    KJobRemove(&J);
  }
}

TEST_F(KS3QueueSpoolTest, NewJobPreLoadGivesTheDefaultsWithoutTheRecord)
{
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("5", TRUE, &J, nullptr));
  J->State = kjsRunning;
  J->SystemPrio = 9;
  EXPECT_EQ(SUCCESS, KRMJobPreLoadNew(J, "5", R));
  EXPECT_EQ(R, J->SubmitRM);
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(0, J->SystemPrio);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifIsNew));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifWasLoadedFromCP));
  EXPECT_FALSE(bmisset(&J->Hold, khUser));
  KJobRemove(&J);
  EXPECT_EQ(FAILURE, KRMJobPreLoadNew(nullptr, "5", R));
}

// A caller holding the element its text was written from spares the second parse: the job
// is made from that element when the text handed over is the scope's (the same pointer or a
// copy), and from the text itself otherwise. The scope's element here differs from its text,
// so that the job shows which was read.
TEST_F(KS3QueueTest, SubmissionReadsTheHeldElementOnlyForItsOwnText)
{
  const std::string Text = "<job><UserId>ann</UserId><WallclockDuration>600</WallclockDuration>"
                           "<TaskCount>1</TaskCount></job>";
  kxml_t *Held = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&Held, "<job><UserId>ann</UserId><WallclockDuration>900"
                                           "</WallclockDuration><TaskCount>1</TaskCount></job>",
                                    nullptr, nullptr));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &U));
  KSched.JobMaxNodeCount = 8;
  KSched.M[kxoJob] = 16;
  struct Row { const char *Why; std::string Desc; bool InScope; long Want; };
  const Row Rows[] = {
      {"the scope's own text", Text, true, 900},
      {"a copy of the scope's text", std::string(Text), true, 900},
      {"a text one byte longer", Text + " ", true, 600},
      {"a text of the same length", "<job><UserId>ann</UserId><WallclockDuration>601"
                                    "</WallclockDuration><TaskCount>1</TaskCount></job>",
       true, 601},
      {"no scope", Text, false, 600},
  };
  int N = 40;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    char ID[KMAX_NAME];
    snprintf(ID, sizeof(ID), "%d", N++);
    kjob_t *J = nullptr;
    char EMsg[KMAX_LINE] = "";
    int RC = FAILURE;
    if (W.InScope) {
      const ks3parsed_t Scope(Text.c_str(), Text.size(), Held);
      const char *Desc = (W.Desc == Text && &W == &Rows[0]) ? Text.c_str() : W.Desc.c_str();
      RC = KS3JobSubmit(Desc, R, &J, nullptr, ID, EMsg, nullptr);
    } else {
      RC = KS3JobSubmit(W.Desc.c_str(), R, &J, nullptr, ID, EMsg, nullptr);
    }
    ASSERT_EQ(SUCCESS, RC) << EMsg;
    ASSERT_NE(nullptr, J);
    EXPECT_EQ(W.Want, J->SpecWCLimit[0]);
  }
  KXMLDestroyE(&Held);
}

TEST_F(KS3QueueTest, DriverEntryOffersSubmitAndWorkloadQueryOnly)
{
  krmfunc_t F{};
  F.JobStart = reinterpret_cast<decltype(F.JobStart)>(1);
  ASSERT_EQ(SUCCESS, KS3LoadModule(&F));
  EXPECT_EQ(&KS3JobSubmit, F.JobSubmit);
  EXPECT_EQ(&KS3WorkloadQuery, F.WorkloadQuery);
  EXPECT_NE(nullptr, F.CredCtl);
  EXPECT_EQ(nullptr, F.JobStart) << "a slot of a driver operation it lacks is emptied";
  EXPECT_EQ(TRUE, F.IsInitialized);
  EXPECT_EQ(FAILURE, KS3LoadModule(nullptr));
}

TEST_F(KS3QueueTest, LocalTableLoadsListsAddsRemovesAndRenames)
{
  char List[] = "a.1, a.2\ta.3";
  ASSERT_EQ(SUCCESS, KS3InitializeLocalQueue(R, List));
  EXPECT_EQ(-1, R->FailIteration);
  EXPECT_EQ(3, R->S3JobList.NumItems);
  for (const char *N : {"a.1", "a.2", "a.3"})
    EXPECT_EQ(TRUE, KS3HasLocalJob(R, N)) << N;

  EXPECT_EQ(SUCCESS, KS3JobRename(R, "a.2", "b.2"));
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "a.2"));
  EXPECT_EQ(TRUE, KS3HasLocalJob(R, "b.2"));
  EXPECT_EQ(SUCCESS, KS3JobRename(R, "absent", "c.9")) << "an id not held is no error";
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "c.9"));

  EXPECT_EQ(SUCCESS, KS3RemoveLocalJob(R, "a.1"));
  EXPECT_EQ(SUCCESS, KS3RemoveLocalJob(R, "a.1")) << "removing twice is no error";
  EXPECT_EQ(2, R->S3JobList.NumItems);

  EXPECT_EQ(FAILURE, KS3AddLocalJob(R, ""));
  EXPECT_EQ(FAILURE, KS3AddLocalJob(nullptr, "x"));
  krm_t Other{};
  EXPECT_EQ(FAILURE, KS3AddLocalJob(&Other, "x")) << "no table made";
  EXPECT_EQ(FAILURE, KS3JobRename(&Other, "a", "b")) << "not a local queue";
}

TEST_F(KS3QueueTest, LocalTableListStopsAfterTheJobTableSize)
{
  char List[] = "j1,j2,j3,j4,j5,j6,j7";
  ASSERT_EQ(SUCCESS, KS3InitializeLocalQueue(R, List));
  EXPECT_EQ(5, R->S3JobList.NumItems) << "job-table size 4, plus one";
}

TEST_F(KS3QueueTest, WorkloadQueryRefusesManagersThatAreNoLocalQueue)
{
  krm_t Other{};
  int JC = 9;
  EXPECT_EQ(FAILURE, KS3WorkloadQuery(&Other, &JC, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KS3WorkloadQuery(nullptr, &JC, nullptr, nullptr, nullptr));
}

TEST_F(KS3QueueTest, WorkloadQueryPurgesJobsNotSeenForThePurgeTime)
{
  const long Old = KSched.Time - 1000;
  Job("run.stale", kjsRunning, Old, 3);
  Job("idle.stale", kjsIdle, Old, 3);
  // A job the table no longer holds is not refreshed by the walk, only by the purge.
  kjob_t *Gone = Job("run.gone", kjsRunning, Old, 3);
  Gone->StartTime = static_cast<unsigned long>(Old - 500);
  KS3RemoveLocalJob(R, Gone->Name);
  kjob_t *Recent = Job("idle.recent", kjsHold, KSched.Time - 10, 3);
  KS3RemoveLocalJob(R, Recent->Name);

  int JC = -1;
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, &JC, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, JC);
  // Jobs still in the table were seen by this poll and stay.
  EXPECT_TRUE(Live("run.stale"));
  EXPECT_TRUE(Live("idle.stale"));
  EXPECT_TRUE(Live("idle.recent")) << "seen 10 s ago, within the purge time";

  EXPECT_FALSE(Live("run.gone"));
  kjob_t *C = Completed("run.gone");
  ASSERT_NE(nullptr, C) << "a running job that vanished is completed";
  EXPECT_EQ(kjsCompleted, C->State);
  EXPECT_EQ(static_cast<unsigned long>(Old), C->CompletionTime) << "at its last sighting";
}

TEST_F(KS3QueueTest, WorkloadQueryRemovesAnIdleJobNotSeenForThePurgeTime)
{
  kjob_t *J = Job("idle.gone", kjsIdle, KSched.Time - 1000, 3);
  KS3RemoveLocalJob(R, J->Name);
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(Live("idle.gone"));
  kjob_t *C = Completed("idle.gone");
  if (C != nullptr) {
    EXPECT_EQ(kjsRemoved, C->State);
  }
}

TEST_F(KS3QueueTest, WorkloadQueryNoPurgeInAFailedIteration)
{
  kjob_t *J = Job("idle.kept", kjsIdle, KSched.Time - 1000, 3);
  KS3RemoveLocalJob(R, J->Name);
  R->FailIteration = KSched.Iteration;
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(Live("idle.kept"));
}

TEST_F(KS3QueueTest, WorkloadQueryEndsFinishedJobsAndDropsTheirIds)
{
  Job("done", kjsCompleted, KSched.Time, 7);
  Job("gone", kjsRemoved, KSched.Time, 7);
  kjob_t *Idle = Job("waits", kjsIdle, 0, 0);
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(Live("done"));
  EXPECT_FALSE(Live("gone"));
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "done"));
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "gone"));
  ASSERT_NE(nullptr, Completed("done"));
  EXPECT_TRUE(Live("waits"));
  EXPECT_EQ(KSched.Time, Idle->ATime) << "marked seen";
  EXPECT_EQ(KSched.Iteration, Idle->UIteration);
}

TEST_F(KS3QueueTest, WorkloadQueryDropsIdsWhoseJobCannotBeRecreated)
{
  // An id without job record and without spool data: the load fails and the id goes.
  ASSERT_EQ(SUCCESS, KS3AddLocalJob(R, "lost.1"));
  int JC = -1;
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, &JC, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, JC);
  EXPECT_FALSE(Live("lost.1"));
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "lost.1"));
}

TEST_F(KS3QueueTest, WorkloadQueryReportsAWallClockViolationOfARemovedJob)
{
  ksystest::TempDir D;
  ksystest::WriteScript(D / "notify", "d=\"$(dirname \"$0\")\"\n"
                                      "printf '%s\\n' \"$1\" >> \"$d/calls\"\n"
                                      "touch \"$d/done\"\n");
  KUStrCpy(KSched.Action[kactAdminEvent], (D / "notify").c_str(), KMAX_LINE);
  kjob_t *Over = Job("over", kjsRemoved, KSched.Time, 7);
  Over->StartTime = static_cast<unsigned long>(KSched.Time - 4000);
  Over->WCLimit = Over->SpecWCLimit[0] = Over->SpecWCLimit[1] = 3600;
  kjob_t *Within = Job("within", kjsRemoved, KSched.Time, 7);
  Within->StartTime = static_cast<unsigned long>(KSched.Time - 100);
  Within->WCLimit = Within->SpecWCLimit[0] = Within->SpecWCLimit[1] = 3600;
  KTestLog Log;
  Log.Start(9);

  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(Live("over"));
  EXPECT_FALSE(Live("within"));
  ASSERT_NE(nullptr, Completed("over"));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("job 'over' exceeded wallclock limit 1:00:00")) << Text;
  EXPECT_EQ(std::string::npos, Text.find("job 'within' exceeded")) << "removed within its limit";
  ASSERT_TRUE(ksystest::WaitForFile(D / "done"));
  EXPECT_EQ("JOBWCVIOLATION:  job 'over' exceeded WC limit 1:00:00\n",
            ksystest::ReadFile(D / "calls"));
  KSched.Action[kactAdminEvent][0] = '\0';
}

TEST_F(KS3QueueTest, WorkloadQueryEndsAnArrayWhoseMembersHaveAllEnded)
{
  struct Row {
    const char *Name;
    int Count, Complete;
    bool Failed;
    bool Ends;
    KJobStateEnum State;
    long Code;
  };
  const Row Rows[] = {
      {"all members completed", 3, 3, false, true, kjsCompleted, 0},
      {"a member failed", 2, 2, true, true, kjsRemoved, 271},
      {"a member still runs", 3, 2, false, false, kjsIdle, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    TearDown();
    SetUp();
    kjob_t *M = Job("arr", kjsIdle, KSched.Time, 7);
    bmset(&M->Flags, kjfArrayMaster);
    M->Array = new kjarray_t{};
    KUStrCpy(M->Array->Name, "arr", sizeof(M->Array->Name));
    // Members that left the job tables count by the state last reported for them.
    for (int I = 0; I < W.Count; I++)
      M->Array->Members[I] = {"arr[" + std::to_string(I) + "]",
                              (I >= W.Complete) ? kjsRunning
                              : (W.Failed && I == 0) ? kjsRemoved
                                                     : kjsCompleted};
    M->Array->Count = W.Count;
    M->Array->Complete = W.Complete;
    M->Array->FailureDetected = W.Failed ? TRUE : FALSE;

    ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(!W.Ends, Live("arr"));
    EXPECT_EQ(W.Ends ? FALSE : TRUE, KS3HasLocalJob(R, "arr"));
    if (!W.Ends)
      continue;
    kjob_t *C = Completed("arr");
    if (W.State == kjsCompleted) {
      ASSERT_NE(nullptr, C);
    }
    if (C != nullptr) {
      if (W.State == kjsRemoved) {
        EXPECT_EQ(kjsRemoved, C->State);
      }
      EXPECT_EQ(W.Code, C->CompletionCode);
    }
  }
}

TEST_F(KS3QueueTest, WorkloadQueryAdvancesSystemJobsAndDropsCancelledJobsOfAnotherManager)
{
  // A system job keeps the state its update hands back and is refreshed as such.
  kjob_t *S = Job("sys", kjsIdle, 0, 0);
  S->System = new ksysjob_t{};
  // Cancelled before a restart and handed to another manager since: ended as removed.
  kjob_t *Moved = Job("moved", kjsIdle, 0, 0);
  bmset(&Moved->IFlags, kjifWasLoadedFromCP);
  bmset(&Moved->IFlags, kjifWasCanceled);
  krm_t *Other = &KRM[1];
  KUStrCpy(Other->Name, "alpha", sizeof(Other->Name));
  Other->Index = 1;
  Other->Type = krmtOther;
  Moved->DestinationRM = Other;
  // Only cancelled: stays.
  kjob_t *Kept = Job("kept", kjsIdle, 0, 0);
  bmset(&Kept->IFlags, kjifWasLoadedFromCP);
  Kept->DestinationRM = Other;

  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(Live("sys"));
  EXPECT_EQ(KSched.Time, S->ATime) << "marked seen";
  EXPECT_FALSE(Live("moved"));
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "moved"));
  EXPECT_TRUE(Live("kept"));
}

TEST_F(KS3QueueTest, WorkloadQueryFollowsItsJobsByRecordThroughLeavingAndRefiling)
{
  KSched.M[kxoJob] = 16;
  kjob_t *Moved = Job("moved", kjsIdle, 0, 0);
  kjob_t *Back = Job("back", kjsIdle, 0, 0);
  kjob_t *Gone = Job("gone", kjsIdle, 0, 0);
  kjob_t *Same = Job("same", kjsIdle, 0, 0);
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(7, Back->UIteration);

  // Between two polls: one job moves to the completed table (address and name kept), one
  // moves there and back, one is destroyed, one is destroyed and made anew under its name.
  ASSERT_EQ(SUCCESS, KQueueAddCJob(Moved));
  ASSERT_EQ(SUCCESS, KQueueAddCJob(Back));
  ASSERT_EQ(SUCCESS, KQueueRestoreCJob(Back));
  ASSERT_EQ(SUCCESS, KJobRemove(&Gone));
  ASSERT_EQ(SUCCESS, KJobRemove(&Same));
  Same = Job("same", kjsIdle, 0, 0);
  KSched.Iteration = 8;
  KSched.Time += 10;
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));

  EXPECT_EQ(Moved, Completed("moved"));
  EXPECT_EQ(7, Moved->UIteration) << "a completed record is not refreshed";
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "moved"));
  EXPECT_EQ(8, Back->UIteration) << "filed again: refreshed";
  EXPECT_EQ(TRUE, KS3HasLocalJob(R, "back"));
  EXPECT_FALSE(Live("gone")); // the destroyed record is never read (ASan builds)
  EXPECT_EQ(FALSE, KS3HasLocalJob(R, "gone"));
  EXPECT_EQ(8, Same->UIteration) << "the new record under the name is the one refreshed";

  // The next poll reaches the refiled and the new record through their entries again.
  KSched.Iteration = 9;
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(9, Back->UIteration);
  EXPECT_EQ(9, Same->UIteration);
}

TEST_F(KS3QueueTest, WorkloadQueryKeepsRefreshingWhenJobsLeaveDuringTheWalk)
{
  KSched.M[kxoJob] = 32;
  std::vector<kjob_t *> Jobs;
  for (int I = 0; I < 8; I++)
    Jobs.push_back(Job(("w" + std::to_string(I)).c_str(), kjsIdle, 0, 0));
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  // Ids without a record or spool data: each poll makes a record for them and removes it
  // again, so records leave the live table in the middle of the walk.
  for (int I = 0; I < 4; I++)
    ASSERT_EQ(SUCCESS, KS3AddLocalJob(R, ("lost." + std::to_string(I)).c_str()));
  KSched.Iteration = 8;
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  for (kjob_t *J : Jobs) {
    SCOPED_TRACE(J->Name);
    EXPECT_EQ(8, J->UIteration);
  }
  for (int I = 0; I < 4; I++)
    EXPECT_EQ(FALSE, KS3HasLocalJob(R, ("lost." + std::to_string(I)).c_str()));
}

// The walk over the table's jobs that others use (the queue-time threshold): bound entries
// give their stored job, entries not bound yet the job their id finds, and an entry whose job
// left or was destroyed gives nothing (a destroyed record is never read: ASan builds).
TEST_F(KS3QueueTest, LocalJobWalkReachesStoredAndNamedJobsOnly)
{
  KSched.M[kxoJob] = 16;
  kjob_t *Kept = Job("kept", kjsIdle, 0, 0);
  kjob_t *Moved = Job("moved", kjsIdle, 0, 0);
  kjob_t *Gone = Job("gone", kjsIdle, 0, 0);
  ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr)); // binds them
  kjob_t *Fresh = Job("fresh", kjsIdle, 0, 0);                                 // not bound yet
  ASSERT_EQ(SUCCESS, KQueueAddCJob(Moved));
  ASSERT_EQ(SUCCESS, KJobRemove(&Gone));
  ASSERT_EQ(SUCCESS, KS3AddLocalJob(R, "nosuch"));

  std::vector<const kjob_t *> Seen;
  KS3ForEachLocalJob(
      R, [](const kjob_t *J, void *Arg) { static_cast<std::vector<const kjob_t *> *>(Arg)->push_back(J); },
      &Seen);
  std::sort(Seen.begin(), Seen.end());
  std::vector<const kjob_t *> Want = {Kept, Fresh};
  std::sort(Want.begin(), Want.end());
  EXPECT_EQ(Want, Seen);

  int Calls = 0;
  KS3ForEachLocalJob(nullptr, [](const kjob_t *, void *A) { ++*static_cast<int *>(A); }, &Calls);
  KS3ForEachLocalJob(R, nullptr, &Calls);
  EXPECT_EQ(0, Calls);
}

// What the polls left behind: the live and completed records with their state, sightings and
// holds, and which of the given names the local table still holds.
std::string S3QueueSummary(const krm_t *R, const std::vector<std::string> &Names)
{
  std::vector<std::string> Lines;
  for (const JobTable *T : {&KJobHT, &KCJobHT})
    for (const auto &E : *T) {
      const kjob_t *J = E.second;
      Lines.push_back(std::string(T == &KJobHT ? "live " : "done ") + E.first + " " +
                      KJobState[J->State] + " it=" + std::to_string(J->UIteration) +
                      " at=" + std::to_string(J->ATime) +
                      " ct=" + std::to_string(J->CompletionTime) +
                      " held=" + std::to_string(bmisclear(&J->Hold) == TRUE ? 0 : 1));
    }
  for (const std::string &N : Names)
    if (KS3HasLocalJob(const_cast<krm_t *>(R), N.c_str()) == TRUE)
      Lines.push_back("table " + N);
  std::sort(Lines.begin(), Lines.end());
  std::string Out;
  for (const std::string &L : Lines)
    Out += L + "\n";
  return Out;
}

// The walk's cache hints read only records that are alive and change nothing: polls over a
// mix of bound, new, lost, ending and stale jobs leave the same records, states and table with
// the hints on and off (memory checkers see no read of a record destroyed during the walk).
TEST_F(KS3QueueTest, WorkloadQueryHintsLeaveEveryResultAsWithout)
{
  auto Run = [this](bool Hints) {
    KS3WorkloadQueryHints(Hints);
    KSched.M[kxoJob] = 256;
    std::vector<std::string> Names;
    for (int I = 0; I < 60; I++) {
      Names.push_back("q" + std::to_string(I));
      Job(Names.back().c_str(), (I % 7 == 3) ? kjsHold : kjsIdle, 0, 0);
    }
    std::string Out;
    for (int Poll = 0; Poll < 4; Poll++) {
      // Ids without records (made and removed in the walk), jobs ending, jobs the table no
      // longer holds that the purge ends, and fresh jobs not bound yet.
      for (int I = 0; I < 3; I++) {
        Names.push_back("lost." + std::to_string(Poll) + "." + std::to_string(I));
        EXPECT_EQ(SUCCESS, KS3AddLocalJob(R, Names.back().c_str()));
      }
      Names.push_back("done." + std::to_string(Poll));
      Job(Names.back().c_str(), kjsCompleted, KSched.Time, KSched.Iteration);
      Names.push_back("gone." + std::to_string(Poll));
      Job(Names.back().c_str(), kjsRemoved, KSched.Time, KSched.Iteration);
      Names.push_back("stale." + std::to_string(Poll));
      kjob_t *S = Job(Names.back().c_str(), kjsRunning, KSched.Time - 1000, 1);
      S->StartTime = static_cast<unsigned long>(KSched.Time - 2000);
      KS3RemoveLocalJob(R, S->Name);
      Names.push_back("new." + std::to_string(Poll));
      Job(Names.back().c_str(), kjsIdle, 0, 0);
      KSched.Iteration++;
      KSched.Time += 30;
      int JC = -1;
      EXPECT_EQ(SUCCESS, KS3WorkloadQuery(R, &JC, nullptr, nullptr, nullptr));
      Out += "poll " + std::to_string(Poll) + " recreated " + std::to_string(JC) + "\n" +
             S3QueueSummary(R, Names);
    }
    KS3WorkloadQueryHints(true);
    return Out;
  };
  const std::string With = Run(true);
  TearDown();
  SetUp();
  const std::string Without = Run(false);
  EXPECT_EQ(Without, With);
  EXPECT_NE(std::string::npos, With.find("done stale.0 Completed")) << With;
  EXPECT_NE(std::string::npos, With.find("live q59 Hold")) << With;
  EXPECT_EQ(std::string::npos, With.find("table lost.")) << With;
}

// The task list handed to each job's update is kept from poll to poll: a job whose update
// copies its own task map into it gets exactly that map back, whatever an earlier job or poll
// left in the list, also once the task limit has grown past the list's first size.
TEST_F(KS3QueueTest, WorkloadQueryCopiedTaskListsAreEachJobsOwn)
{
  KSched.M[kxoNode] = 16;
  KNodeTableReset();
  for (const char *Name : {"n0", "n1", "n2", "n3", "n4", "n5"}) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->CRes.Procs = N->ARes.Procs = 4;
    N->State = N->EState = knsBusy;
  }
  // A running job whose node list is made anew from its own task map.
  auto Copying = [&](kjob_t *J, const std::vector<int> &Tasks) {
    free(J->TaskMap);
    J->TaskMapSize = static_cast<int>(Tasks.size()) + 1;
    J->TaskMap = static_cast<int *>(calloc(J->TaskMapSize, sizeof(int)));
    ASSERT_NE(nullptr, J->TaskMap);
    std::copy(Tasks.begin(), Tasks.end(), J->TaskMap);
    J->TaskMap[Tasks.size()] = -1;
    KNLClear(&J->NodeList);
    KNLClear(&J->Req[0]->NodeList);
    J->Alloc.TC = J->Request.TC = static_cast<int>(Tasks.size());
    J->StartTime = static_cast<unsigned long>(KSched.Time - 60);
    bmset(&J->IFlags, kjifCopyTaskList);
  };
  auto MapOf = [](const kjob_t *J) {
    std::vector<int> V;
    for (int T = 0; J->TaskMap != nullptr && T < J->TaskMapSize && J->TaskMap[T] != -1; T++)
      V.push_back(J->TaskMap[T]);
    return V;
  };
  auto Distinct = [](const std::vector<int> &V) {
    return static_cast<int>(std::set<int>(V.begin(), V.end()).size());
  };
  struct Poll {
    const char *Name;
    int MaxTasks;
    std::vector<int> Long, Short; // task maps of jobs "long" and "short", walked in that order
  };
  const Poll Polls[] = {
      {"long list first", 8, {0, 1, 2, 3, 4, 5, 0}, {5}},
      {"the short one after it is no longer", 8, {2, 3}, {4, 1}},
      {"the limit grows past the first size", 24, {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3},
       {3, 3, 3}},
      {"back to short lists", 24, {1}, {0, 2}},
  };
  kjob_t *Long = Job("long", kjsRunning, KSched.Time, KSched.Iteration);
  kjob_t *Short = Job("short", kjsRunning, KSched.Time, KSched.Iteration);
  for (const Poll &P : Polls) {
    SCOPED_TRACE(P.Name);
    KSched.JobMaxTaskCount = P.MaxTasks;
    Copying(Long, P.Long);
    Copying(Short, P.Short);
    KSched.Iteration++;
    ASSERT_EQ(SUCCESS, KS3WorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(Live("long"));
    ASSERT_TRUE(Live("short"));
    EXPECT_EQ(P.Long, MapOf(Long));
    EXPECT_EQ(P.Short, MapOf(Short));
    // The nodes come from the list handed over, one entry per node however many tasks.
    EXPECT_EQ(Distinct(P.Long), KNLCount(&Long->Req[0]->NodeList));
    EXPECT_EQ(Distinct(P.Short), KNLCount(&Short->Req[0]->NodeList));
    EXPECT_FALSE(bmisset(&Long->IFlags, kjifCopyTaskList));
  }
  KRsvFreeTable(); // the active jobs' own reservations, before the jobs they point at
  KJobTablesReset();
  KNodeTableReset();
}
