// Array sub-jobs and their master, dependent jobs, submission from a job description and the
// queue status sent to the analytics product.
#include "KJobArray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KCPSpoolReset.h"
#include "KDocDir.h"
#include "../KJobAMRecorder.h"
#include "KJobFind.h"
#include "KJobTable.h"
#include "../KJobTestUtil.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Jobs handed to the analytics feed, which the export library registers in the server.
int PelluneSent = 0;
// Acts as the export hook. The receiver clears kjifSendToPellune itself, and
// FlaggedJobsAreSentOnce depends on that: its second pass must find no flagged job and leave the
// count at 2.
void __CountPellune(kjob_t *J)
{
  PelluneSent++;
  bmunset(&J->IFlags, kjifSendToPellune);
}

// Fixture with one PBS manager and a counting export hook. Sub makes a job but does not bind it,
// so a test calls VerifyRavlenArrayStatus itself and then uses Find to look up the master by name.
class KJobArrayTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCPSpoolReset();
    KJobAMSetRecorder(&Rec);
    // The counter is global to the file and survives from test to test, while the tests expect
    // absolute totals, so it must restart at 0.
    PelluneSent = 0;
    // Value-initialised, so every callback except the one set below is null.
    kdocdir_t D{};
    D.JobForceToPellune = __CountPellune;
    KDocDirRegister(&D);
    PBS = std::make_unique<krm_t>();
    KUStrCpy(PBS->Name, "pbs", sizeof(PBS->Name));
    PBS->Type = krmtPBS;
  }
  // Undoes SetUp with the base class last. PBS is a member and is destroyed only with the fixture,
  // so jobs that still point at it stay valid while the base tears down.
  void TearDown() override
  {
    KJobAMSetRecorder(nullptr);
    KDocDirRegister(nullptr);
    KCPSpoolReset();
    KJobTestBase::TearDown();
  }
  // A live array sub-job Name reported by the PBS manager in State.
  kjob_t *Sub(const char *Name, KJobStateEnum State)
  {
    kjob_t *J = Live(Name);
    J->SubmitRM = PBS.get();
    J->DestinationRM = PBS.get();
    J->State = State;
    return J;
  }
  // The return code is dropped on purpose: J starts as null and the tests judge the lookup by the
  // pointer alone.
  static kjob_t *Find(const char *Name)
  {
    kjob_t *J = nullptr;
    KJobFind(Name, &J, kjsmBasic);
    return J;
  }
  // Makes J depend on the jobs named in Names, in order.
  static void Depend(kjob_t *J, std::initializer_list<const char *> Names)
  {
    // Tail is the address of the link to fill next, so the first entry lands in J->Depend and
    // later ones in NextAnd. {"b", "gone", "d"} becomes b, then gone, then d. The old head is
    // overwritten, so call this once per job. Names are plain text and need not belong to a live
    // job.
    kdepend_t **Tail = &J->Depend;
    for (const char *N : Names) {
      *Tail = new kdepend_t{};
      KUStrDup(&(*Tail)->Value, N);
      Tail = &(*Tail)->NextAnd;
    }
  }
  static bool Cancelled(const kjob_t *J) { return bmisset(&J->IFlags, kjifCancel) == TRUE; }
  kjobrunrec_t Rec;
  std::unique_ptr<krm_t> PBS;
};

TEST_F(KJobArrayTest, SubJobBeforeItsMasterMakesTheMaster)
{
  // No job "17" exists yet, so the master can only come from the call on the next line.
  kjob_t *S3 = Sub("17[3]", kjsIdle);
  S3->VerifyRavlenArrayStatus();
  kjob_t *M = Find("17");
  ASSERT_NE(nullptr, M);
  ASSERT_NE(nullptr, M->Array);
  EXPECT_EQ(1, M->Array->Count);
  // Members is keyed by the index in the brackets, not by order of arrival. The key is checked
  // first because Members[3] on its own could create the missing entry.
  ASSERT_EQ(1u, M->Array->Members.count(3));
  EXPECT_EQ("17[3]", M->Array->Members[3].Name);
  EXPECT_STREQ("17", M->Array->Name);
  EXPECT_EQ(TRUE, bmisset(&M->Flags, kjfArrayMaster));
  EXPECT_EQ(TRUE, bmisset(&M->SpecFlags, kjfArrayMaster));
  EXPECT_EQ(TRUE, bmisset(&M->Flags, kjfArrayJob));
  krm_t *Internal = nullptr;
  KRMDirGetInternal(&Internal);
  // The master belongs to the internal manager and has no destination, although its sub-job has
  // PBS on both sides. Only the submit-side id is filled in.
  EXPECT_EQ(Internal, M->SubmitRM);
  EXPECT_EQ(nullptr, M->DestinationRM);
  EXPECT_EQ(nullptr, M->DRMJID);
  ASSERT_NE(nullptr, M->SRMJID);
  EXPECT_STREQ("17", M->SRMJID);
  EXPECT_EQ(nullptr, M->Env.Output);
  EXPECT_EQ(TRUE, bmisset(&S3->IFlags, kjifIsArrayJob));
  EXPECT_EQ(TRUE, bmisset(&S3->Flags, kjfArrayJob));
  EXPECT_EQ(TRUE, bmisset(&S3->SpecFlags, kjfArrayJob));

  kjob_t *S4 = Sub("17[4]", kjsRunning);
  S4->VerifyRavlenArrayStatus();
  EXPECT_EQ(M, Find("17")) << "the master is reused";
  EXPECT_EQ(2, M->Array->Count);
  EXPECT_EQ(kjsRunning, M->Array->Members[4].State);
  EXPECT_EQ(TRUE, bmisset(&S4->IFlags, kjifIsArrayJob));

  // Reporting 17[3] again with a new state must update entry 3 in place, so Count stays 2.
  S3->State = kjsRunning;
  S3->VerifyRavlenArrayStatus();
  EXPECT_EQ(2, M->Array->Count) << "a sub-job reported again is not counted twice";
  EXPECT_EQ(kjsRunning, M->Array->Members[3].State);
}

TEST_F(KJobArrayTest, MasterWithoutArrayDataIsMadeAnew)
{
  // A job already holds the master's name but has no Array. The limits 5 and 600 differ so that
  // the result shows whose definition was used. Old is not used after the call; the master is
  // looked up again by name.
  kjob_t *Old = Live("21");
  Old->WCLimit = 5;
  kjob_t *S = Sub("21[0]", kjsIdle);
  S->WCLimit = 600;
  S->VerifyRavlenArrayStatus();
  kjob_t *M = Find("21");
  ASSERT_NE(nullptr, M);
  ASSERT_NE(nullptr, M->Array);
  EXPECT_EQ(1, M->Array->Count);
  EXPECT_EQ(600, M->WCLimit) << "the sub-job's definition";
}

TEST_F(KJobArrayTest, OnlyPBSSubJobsOfOneManagerAreBound)
{
  krm_t Wiki{};
  Wiki.Type = krmtWiki;
  struct Row {
    const char *Name, *JobName;
    krm_t *Submit, *Dest;
  };
  const Row Rows[] = {
    {"another manager type", "30[1]", &Wiki, &Wiki},
    {"submitted and run by different managers", "31[1]", nullptr, &Wiki},
    {"not an array id", "32", nullptr, nullptr},
    {"master id not above 0", "0[1]", nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Sub(R.JobName, kjsIdle);
    // A row with both pointers null keeps the PBS manager that Sub set on both sides, so only its
    // name is at fault. A null Submit beside a set Dest means PBS submits, which gives the second
    // row PBS on one side and Wiki on the other.
    if (R.Submit != nullptr || R.Dest != nullptr) {
      J->SubmitRM = (R.Submit != nullptr) ? R.Submit : PBS.get();
      J->DestinationRM = R.Dest;
    }
    // Taken after Sub has added the job itself, so an equal size afterwards means no master was
    // created.
    const int Before = KJobTableSize();
    J->VerifyRavlenArrayStatus();
    EXPECT_EQ(Before, KJobTableSize());
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifIsArrayJob));
    // Wiki lives in this frame; the job outlives it until the fixture's tear-down.
    J->SubmitRM = nullptr;
    J->DestinationRM = nullptr;
  }
}

// -- dependent jobs

TEST_F(KJobArrayTest, DependentJobsAreCancelledDepthFirst)
{
  kjob_t *J = Live("a");
  kjob_t *B = Live("b");
  kjob_t *C = Live("c");
  kjob_t *D = Live("d");
  // "gone" matches no live job, and "d" stands behind it to show that a failed lookup does not end
  // the walk. "c" can be reached only through "b".
  Depend(J, {"b", "gone", "d"});
  Depend(B, {"c"});
  bmset(&KSched.Flags, kschedfCancelFailedDependencyJobs);
  KJobDestroyAllDependentJobs(J, FALSE);
  for (kjob_t *X : {B, C, D}) {
    SCOPED_TRACE(X->Name);
    EXPECT_TRUE(Cancelled(X));
    EXPECT_EQ(271, X->CompletionCode);
  }
  EXPECT_FALSE(Cancelled(J));
}

TEST_F(KJobArrayTest, CompletionCodeOnlyUnderTheSchedulerFlag)
{
  kjob_t *J = Live("a");
  kjob_t *B = Live("b");
  Depend(J, {"b"});
  // The scheduler flag is not set here: the dependent is still cancelled, but its completion code
  // stays 0.
  KJobDestroyAllDependentJobs(J, FALSE);
  EXPECT_TRUE(Cancelled(B));
  EXPECT_EQ(0, B->CompletionCode);
}

TEST_F(KJobArrayTest, TemplateDependencySkipsJobsNotMadeByATemplateAndGoesOn)
{
  kjob_t *J = Live("a");
  kjob_t *Plain = Live("plain");
  kjob_t *Below = Live("below");
  kjob_t *Made = Live("made");
  // With TRUE as second argument only jobs carrying this flag are cancelled. "plain" lacks it and
  // comes first in the list, so "made" is reached only if the walk continues past it.
  bmset(&Made->IFlags, kjifCreatedByTemplateDepend);
  Depend(J, {"plain", "made"});
  Depend(Plain, {"below"});
  KJobDestroyAllDependentJobs(J, TRUE);
  EXPECT_FALSE(Cancelled(Plain));
  EXPECT_FALSE(Cancelled(Below)) << "a skipped job's dependencies are not followed";
  EXPECT_TRUE(Cancelled(Made)) << "the later entry is still cancelled";
}

TEST_F(KJobArrayTest, DependencyCycleEnds)
{
  kjob_t *J = Live("a");
  kjob_t *B = Live("b");
  kjob_t *C = Live("c");
  Depend(J, {"b"});
  // Two loops: b and c name each other, and b leads back to a. A walk that did not notice visited
  // jobs would never return.
  Depend(B, {"c", "a"});
  Depend(C, {"b"});
  KJobDestroyAllDependentJobs(J, FALSE);
  EXPECT_TRUE(Cancelled(B));
  EXPECT_TRUE(Cancelled(C));
  EXPECT_FALSE(Cancelled(J)) << "the job itself is not its own dependent";
  // A null job must simply return.
  KJobDestroyAllDependentJobs(nullptr, FALSE);
}

// -- submission from a job description

TEST_F(KJobArrayTest, SubmissionFromAJobDescriptionCopiesItsDefinition)
{
  char Msg[1024] = "junk";
  // A non-null junk pointer, never dereferenced, so that the null expected below proves the
  // failing call wrote to it.
  kjob_t *NewJ = reinterpret_cast<kjob_t *>(1);
  EXPECT_EQ(FAILURE, KJobSubmitFromJSpec(nullptr, &NewJ, Msg));
  EXPECT_STREQ("internal error\n", Msg);
  EXPECT_EQ(nullptr, NewJ);

  kjob_t *Spec = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("spec.1", FALSE, &Spec, nullptr));
  Spec->WCLimit = 1234;
  bmset(&Spec->SpecFlags, kjfMeta);
  KJobSetText(Spec, Spec->AName, "spec.1"); // the document's JobName, which the submission names the job by
  ASSERT_EQ(SUCCESS, KJobSubmitFromJSpec(Spec, &NewJ, Msg));
  ASSERT_NE(nullptr, NewJ);
  EXPECT_EQ(NewJ, Find("spec.1")) << "filed as a live job";
  EXPECT_EQ(1234, NewJ->WCLimit);
  EXPECT_EQ(TRUE, bmisset(&NewJ->SpecFlags, kjfMeta));
  // The description is still the test's to destroy after the submission.
  KJobDestroy(&Spec);
}

// -- queue status export

TEST_F(KJobArrayTest, QueueStatusIsSentWhenItChanges)
{
  kjob_t *J = Live("q.1");
  // Stays set for all steps, so they differ only in state and hold.
  bmset(&J->IFlags, kjifIsEligible);
  struct Step {
    const char *Name;
    KJobStateEnum State;
    bool Held;
    KJobStateTypeEnum Want;
    int WantSent;
  };
  // The rows depend on their order: each is compared with the LastQueueStatus left by the one
  // before, and WantSent is a running total. Eligible twice stays at 1, while none twice goes from
  // 4 to 5.
  const Step Steps[] = {
    {"first look is always sent", kjsIdle, false, kjstEligible, 1},
    {"unchanged is not sent", kjsIdle, false, kjstEligible, 1},
    {"held: blocked", kjsIdle, true, kjstBlocked, 2},
    {"running: active", kjsRunning, false, kjstActive, 3},
    {"completed: none", kjsCompleted, false, kjstNONE, 4},
    {"none is sent on every check", kjsCompleted, false, kjstNONE, 5},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    J->State = S.State;
    if (S.Held)
      bmset(&J->Hold, khUser);
    else
      bmclear(&J->Hold);
    EXPECT_EQ(SUCCESS, KJobCheckLastQueueStatus(J));
    EXPECT_EQ(S.Want, J->LastQueueStatus);
    EXPECT_EQ(S.WantSent, PelluneSent);
  }
}

TEST_F(KJobArrayTest, ArrayMasterStatusComesFromItsMembers)
{
  kjob_t *M = Live("40");
  bmset(&M->Flags, kjfArrayMaster);
  M->Array = new kjarray_t{};
  // Member 0 stays completed in every row, so the expected status follows from member 1 alone. The
  // master's own State is never touched.
  M->Array->Members[0] = kjsubjob_t{"40[0]", kjsCompleted};
  M->Array->Members[1] = kjsubjob_t{"40[1]", kjsIdle};
  struct Row {
    const char *Name;
    KJobStateEnum Second;
    KJobStateTypeEnum Want;
  };
  const Row Rows[] = {
    {"a member waits", kjsIdle, kjstEligible},
    {"a member runs", kjsRunning, kjstActive},
    {"the rest is held", kjsHold, kjstBlocked},
    {"all ended", kjsRemoved, kjstNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    M->Array->Members[1].State = R.Second;
    ASSERT_EQ(SUCCESS, KJobCheckLastQueueStatus(M));
    EXPECT_EQ(R.Want, M->LastQueueStatus);
  }
}

TEST_F(KJobArrayTest, FlaggedJobsAreSentOnce)
{
  kjob_t *A = Live("p.1");
  kjob_t *B = Live("p.2");
  // Has no flag, so the count of 2 also shows that unflagged jobs are passed over.
  Live("p.3");
  bmset(&A->IFlags, kjifSendToPellune);
  bmset(&B->IFlags, kjifSendToPellune);
  EXPECT_EQ(SUCCESS, KJobSendJobsToPellune());
  EXPECT_EQ(2, PelluneSent);
  EXPECT_EQ(FALSE, bmisset(&A->IFlags, kjifSendToPellune));
  EXPECT_EQ(SUCCESS, KJobSendJobsToPellune());
  EXPECT_EQ(2, PelluneSent);
}

} // namespace
