#include "KJobQueue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobCL.h"
#include "KJobDup.h"
#include "KJobTable.h"
#include "../KJobTestUtil.h"
#include "KSchedStats.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KJobQueueTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KSched.Time = 1700000000;
    KSched.JobCPurgeTime = 300;
    KStat.ActiveJobs = 0;
    KAQReset();
  }
  void TearDown() override
  {
    KAQReset();
    KStat.ActiveJobs = 0;
    KJobTestBase::TearDown();
  }

  // A job moved into the completed table, finished at CTime with exit code CCode.
  static kjob_t *Done(const char *Name, long CTime, int CCode = 0)
  {
    kjob_t *J = Live(Name);
    J->State = kjsCompleted;
    J->CompletionTime = static_cast<unsigned long>(CTime);
    J->CompletionCode = CCode;
    EXPECT_EQ(SUCCESS, KQueueAddCJob(J)) << Name;
    return J;
  }
  static bool IsDone(const char *Name)
  {
    kjob_t *J = nullptr;
    return KCJobTableFind(Name, &J) == SUCCESS;
  }
  static bool IsLive(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobTableFind(Name, &J) == SUCCESS;
  }
};

TEST_F(KJobQueueTest, AddMovesTheJobOutOfTheLiveTables)
{
  kjob_t *J = Live("j1");
  KJobSetText(J, J->DRMJID, "j1.rm1");
  ASSERT_EQ(SUCCESS, KJobDRMJIDTableInsert("j1.rm1", J));
  kbool_t Filed = TRUE;
  ASSERT_EQ(SUCCESS, KQueueAddCJob(J, &Filed));
  EXPECT_FALSE(Filed);
  EXPECT_FALSE(IsLive("j1"));
  kjob_t *ByID = nullptr;
  EXPECT_EQ(FAILURE, KJobDRMJIDTableFind("j1.rm1", &ByID));
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KCJobTableFind("j1", &C));
  EXPECT_EQ(J, C);
  EXPECT_EQ(1700000000UL, J->CompletionTime); // a missing completion time becomes now
  EXPECT_TRUE(bmisset(&J->IFlags, kjifCompletedJob));
}

TEST_F(KJobQueueTest, AddRefusesByIdCeilingAndName)
{
  KSched.MaxRecordedCJobID = 1000;
  struct Row {
    const char *Name;
    bool Added;
  };
  const Row Rows[] = {{"1000", true}, {"1001", false}, {"rm1.1001", false}, {"build", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(R.Name);
    EXPECT_EQ(R.Added ? SUCCESS : FAILURE, KQueueAddCJob(J));
    EXPECT_EQ(R.Added, IsDone(R.Name));
    EXPECT_EQ(!R.Added, IsLive(R.Name)); // a refused job stays where it was
  }
  EXPECT_EQ(FAILURE, KQueueAddCJob(nullptr));
}

TEST_F(KJobQueueTest, AddTellsTheSameRecordApartFromANameClash)
{
  kjob_t *J = Done("j1", 1699999000);
  kbool_t Filed = FALSE;
  EXPECT_EQ(FAILURE, KQueueAddCJob(J, &Filed));
  EXPECT_TRUE(Filed);
  EXPECT_EQ(1, KCJobTableSize());
  EXPECT_EQ(1699999000UL, J->CompletionTime);

  // An unfiled record of the same name is refused as a clash: the caller still owns it.
  kjob_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("j1", FALSE, &Other, nullptr));
  EXPECT_EQ(FAILURE, KQueueAddCJob(Other, &Filed));
  EXPECT_FALSE(Filed);
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KCJobTableFind("j1", &C));
  EXPECT_EQ(J, C);
  KJobDestroy(&Other);
}

TEST_F(KJobQueueTest, RestoreMovesBackUnlessTheNameIsLive)
{
  kjob_t *J = Done("j1", 1699999000);
  ASSERT_EQ(SUCCESS, KQueueRestoreCJob(J));
  EXPECT_TRUE(IsLive("j1"));
  EXPECT_FALSE(IsDone("j1"));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifCompletedJob)); // left for the rerun path to reset

  kbool_t Filed = FALSE;
  EXPECT_EQ(FAILURE, KQueueRestoreCJob(J)); // already live
  EXPECT_TRUE(IsLive("j1"));
  EXPECT_EQ(SUCCESS, KQueueAddCJob(J, &Filed));
  EXPECT_TRUE(IsDone("j1"));
  EXPECT_EQ(FAILURE, KQueueRestoreCJob(nullptr));
}

// The credential list as (type, name or number) texts, in list order.
static std::vector<std::string> __CL(const kjob_t *J)
{
  std::vector<std::string> R;
  for (const kacl_t *A = J->Credential.CL; A != nullptr; A = A->Next)
    R.push_back(std::to_string(A->Type) + ":" +
                (A->Name != nullptr ? std::string(A->Name) : std::to_string(A->LVal)) + ":" +
                std::to_string(A->Cmp));
  return R;
}

// A job filed completed keeps no credential list (only scheduling compares it); every road
// back to running builds the same list again.
TEST_F(KJobQueueTest, AFiledJobDropsItsCredentialListAndARecordThatRunsAgainGetsItBack)
{
  kqos_t Q{};
  snprintf(Q.Name, sizeof(Q.Name), "%s", "high");
  const auto Make = [&](const char *Name) {
    kjob_t *J = Live(Name);
    J->Credential.Q = &Q;
    J->SpecWCLimit[0] = 3600;
    J->Request.TC = 4;
    J->TotalProcCount = 4;
    J->CurrentStartPriority = 17;
    EXPECT_EQ(SUCCESS, KJobBuildCL(J));
    return J;
  };

  // Filed and restored (a rerun).
  kjob_t *J = Make("cl.r");
  const std::vector<std::string> Before = __CL(J);
  ASSERT_EQ(6u, Before.size()); // job, QoS, duration, processors, processor-seconds, priority
  ASSERT_EQ(SUCCESS, KQueueAddCJob(J));
  EXPECT_EQ(nullptr, J->Credential.CL);
  ASSERT_EQ(SUCCESS, KQueueRestoreCJob(J));
  EXPECT_EQ(Before, __CL(J));

  // A copy of a completed record into a new live job (as a rerun makes it).
  kjob_t *C = Make("cl.c");
  ASSERT_EQ(SUCCESS, KQueueAddCJob(C));
  ASSERT_EQ(nullptr, C->Credential.CL);
  kjob_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("cl.n", TRUE, &N, nullptr));
  ASSERT_EQ(SUCCESS, KJobDuplicate(N, C, FALSE));
  std::vector<std::string> Want = Before;
  Want[0] = std::to_string(kaJob) + ":cl.c:" + std::to_string(kcmpSEQ); // the copy takes the name
  EXPECT_EQ(Want, __CL(N));
  EXPECT_EQ(nullptr, C->Credential.CL); // the source stays compact

  // The guard itself: only a completed record without a list is rebuilt.
  struct Row {
    const char *Name;
    bool Completed, HasList, Built;
  };
  const Row Rows[] = {{"g.1", true, false, true}, {"g.2", true, true, false},
                      {"g.3", false, false, false}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *G = Make(R.Name);
    if (!R.HasList)
      KJobACLListFree(&G->Credential.CL);
    if (R.Completed)
      bmset(&G->IFlags, kjifCompletedJob);
    const kacl_t *Old = G->Credential.CL;
    EXPECT_EQ(SUCCESS, KJobRebuildCLIfCompacted(G));
    if (R.Built)
      EXPECT_EQ(6u, __CL(G).size());
    else
      EXPECT_EQ(Old, G->Credential.CL);
  }
  EXPECT_EQ(SUCCESS, KJobRebuildCLIfCompacted(nullptr));
  for (const char *Name : {"cl.r", "cl.n", "g.1", "g.2", "g.3"}) {
    kjob_t *X = nullptr;
    if (KJobTableFind(Name, &X) == SUCCESS || KCJobTableFind(Name, &X) == SUCCESS)
      X->Credential.Q = nullptr;
  }
  C->Credential.Q = nullptr;
}

TEST_F(KJobQueueTest, KeepTimeCountsFromTheCompletionTime)
{
  const long T = 1700000000;
  Done("j1", T);
  KSched.Time = T + 299;
  KQueueUpdateCJobs(FALSE);
  EXPECT_TRUE(IsDone("j1"));
  KSched.Time = T + 300;
  KQueueUpdateCJobs(FALSE);
  EXPECT_FALSE(IsDone("j1"));
}

TEST_F(KJobQueueTest, PruningLooksAtStateAndStartNotAge)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    unsigned long Start;
    bool Purged;
  };
  const Row Rows[] = {
      {"removed-never-started", kjsRemoved, 0, true},
      {"removed-started", kjsRemoved, 1699990000, false},
      {"completed-ran", kjsCompleted, 1699990000, true},
      {"completed-never-ran", kjsCompleted, 0, false},
      {"vacated-ran", kjsVacated, 1699990000, true},
  };
  for (const Row &R : Rows) {
    kjob_t *J = Done(R.Name, KSched.Time); // just finished: the keep time is not up
    J->State = R.State;
    J->StartTime = R.Start;
  }
  KQueueUpdateCJobs(TRUE);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(!R.Purged, IsDone(R.Name));
  }
}

TEST_F(KJobQueueTest, PurgeOnSuccessOnlyKeepsFailedJobsInBothModes)
{
  kjob_t *Failed = Done("failed", 1600000000, 3);
  Failed->StartTime = 1599990000;
  bmset(&Failed->Flags, kjfPurgeOnSuccessOnly);
  kjob_t *Fine = Done("fine", 1600000000, 0);
  Fine->StartTime = 1599990000;
  bmset(&Fine->Flags, kjfPurgeOnSuccessOnly);
  KQueueUpdateCJobs(TRUE);
  KQueueUpdateCJobs(FALSE);
  EXPECT_TRUE(IsDone("failed"));
  EXPECT_FALSE(IsDone("fine"));
}

TEST_F(KJobQueueTest, PurgeRecordsThePBSManagersLatestCompletion)
{
  krm_t R{};
  R.Type = krmtPBS;
  R.LastCPCompletedJobTime = 1500;
  const unsigned long Times[] = {1000, 2000};
  for (unsigned long RT : Times) {
    kjob_t *J = Done(("p" + std::to_string(RT)).c_str(), 1600000000);
    J->DestinationRM = &R;
    J->RMCompletionTime = RT;
  }
  KQueueUpdateCJobs(FALSE);
  EXPECT_EQ(0, KCJobTableSize());
  EXPECT_EQ(2000UL, R.LastCPCompletedJobTime); // never lowered by the earlier job
}

TEST_F(KJobQueueTest, FreesSubmitStringsOfKeptJobsWhenAsked)
{
  kjob_t *J = Done("j1", KSched.Time);
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh\n");
  KQueueUpdateCJobs(FALSE);
  ASSERT_NE(nullptr, J->RMSubmitString);
  bmset(&KSched.Flags, kschedfFreeCompletedJobSubmitString);
  KQueueUpdateCJobs(FALSE);
  EXPECT_TRUE(IsDone("j1"));
  EXPECT_EQ(nullptr, J->RMSubmitString);
}

TEST_F(KJobQueueTest, RemoveAJobHonoursStateForceAndTemplates)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    int Mode;
    bool Template;
    bool Removed;
    int ActiveAfter; // starting from 1
  };
  const Row Rows[] = {
      {"idle-unforced", kjsIdle, 0, false, false, 1},
      {"running", kjsRunning, 0, false, true, 0},
      {"idle-forced", kjsIdle, 3, false, true, 0},
      {"template", kjsRunning, 0, true, true, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live(R.Name);
    J->State = R.State;
    if (R.Template)
      bmset(&J->IFlags, kjifIsTemplate);
    KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
    KStat.ActiveJobs = 1;
    EXPECT_EQ(SUCCESS, KQueueRemoveAJob(J, R.Mode));
    void *O = nullptr;
    EXPECT_EQ(R.Removed, KUHTGet(&KAQ, J->Name, &O, nullptr) == FAILURE);
    EXPECT_EQ(R.ActiveAfter, KStat.ActiveJobs);
    KUHTRemove(&KAQ, J->Name, nullptr);
  }
  EXPECT_EQ(FAILURE, KQueueRemoveAJob(nullptr, 3));
}

TEST_F(KJobQueueTest, RemoveAJobNeverCountsBelowZeroOrTwice)
{
  kjob_t *J = Live("j1");
  J->State = kjsRunning;
  KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
  KStat.ActiveJobs = 0;
  KQueueRemoveAJob(J, 3);
  EXPECT_EQ(0, KStat.ActiveJobs);
  KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
  KStat.ActiveJobs = 2;
  KQueueRemoveAJob(J, 3);
  KQueueRemoveAJob(J, 3); // no longer filed: not counted out again
  EXPECT_EQ(1, KStat.ActiveJobs);
}
