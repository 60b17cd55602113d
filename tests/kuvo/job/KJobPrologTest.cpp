// Prologue and epilogue of a job, and its return to the idle queue.
#include "KJobProlog.h"

#include <gtest/gtest.h>

#include <memory>

#include "KJobAMRecorder.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvDir.h"
#include "KSchedStats.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

int KJobPrologTestReleases = 0; // calls of the registered reservation release

// Stands in for the reservation directory's release call. It counts the call and just detaches the
// job's pointer, so a test needs no real reservation behind the job.
int KJobPrologTestRelease(kjob_t *J, kbool_t, kbool_t)
{
  KJobPrologTestReleases++;
  J->Rsv = nullptr;
  return SUCCESS;
}

// Joins to the job base fixture what the prologue code reaches outside the job: the node table,
// the scheduler clock, the reservation directory and the recorder of resource manager calls. The
// tests read starts back from KJobRMRecord.
class KJobPrologTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeRegister();
    KNodeTableReset();
    // A fixed clock lets a test compare time stamps exactly and move time by hand.
    KSched.Time = 1700000000;
    KJobPrologTestReleases = 0;
    krsvdir_t D{};
    D.JobReleaseRsv = KJobPrologTestRelease;
    KRsvDirSet(&D);
    KJobAMSetRecorder(&Rec);
    RM = std::make_unique<krm_t>();
    J = Live("pe.1");
  }
  void TearDown() override
  {
    // Rec is a member and dies with the fixture, so the recorder is detached first.
    KJobAMSetRecorder(nullptr);
    KRsvDirSet(nullptr);
    KNodeTableReset();
    KJobTestBase::TearDown();
  }
  // Gives *LP (made when null) trigger T.
  static void AddTrigger(karray_t **LP, ktrig_t *T)
  {
    // The list stores the pointer, not the trigger: T must outlive the list, and the test frees
    // both the array and its record. A failed ASSERT here leaves this helper, not the calling
    // test.
    if (*LP == nullptr) {
      *LP = new karray_t{};
      ASSERT_EQ(SUCCESS, KUArrayListCreate(*LP, sizeof(void *), 2));
    }
    ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(*LP, T));
  }
  kjobrunrec_t Rec;
  std::unique_ptr<krm_t> RM;
  kjob_t *J = nullptr;
};

TEST_F(KJobPrologTest, EpilogueCallsWithoutTriggersDoNothing)
{
  // Having no trigger, or no job, counts as success, and the state stays as the caller set it.
  J->State = kjsCompleted;
  EXPECT_EQ(SUCCESS, KJobLaunchEpilog(J));
  EXPECT_EQ(SUCCESS, KJobCheckEpilog(J));
  EXPECT_EQ(SUCCESS, KJobLaunchEpilog(nullptr));
  EXPECT_EQ(kjsCompleted, J->State);
  EXPECT_EQ(kjsstNONE, J->SubState);
}

TEST_F(KJobPrologTest, EpilogueKeepsTheJobRunningUntilItsTriggerEnds)
{
  struct Row {
    const char *Name;
    KTrigStateEnum While, End;
  };
  const Row Rows[] = {
    {"active then successful", ktsActive, ktsSuccessful},
    {"launched then failed", ktsLaunched, ktsFailure},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktrig_t T{};
    karray_t *Saved = J->EpilogTList;
    // T lives for one pass of the loop, so each pass hangs its own list on the job and puts the
    // saved one back before T goes out of scope. Otherwise the job would keep a pointer to a dead
    // trigger.
    J->EpilogTList = nullptr;
    AddTrigger(&J->EpilogTList, &T);
    J->State = kjsCompleted;
    J->SubState = kjsstNONE;
    // The previous row leaves this mark set. Without clearing it the second row would count as a
    // job whose epilogue already ran.
    bmunset(&J->IFlags, kjifRanEpilog);

    KJobStateEnum Out = kjsCompleted;
    ASSERT_EQ(SUCCESS, KJobDoEpilog(J, &Out));
    EXPECT_EQ(kjsRunning, Out) << "launched";
    EXPECT_EQ(kjsRunning, J->State);
    EXPECT_EQ(kjsstEpilog, J->SubState);
    EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifRanEpilog));
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time), T.ETime) << "event time stamped";

    T.State = R.While;
    // Moving the clock makes a second launch visible: in the first row a new launch would stamp
    // 1700000060, while the kept stamp is 1700000000.
    KSched.Time += 60;
    Out = kjsCompleted;
    ASSERT_EQ(SUCCESS, KJobDoEpilog(J, &Out));
    EXPECT_EQ(kjsRunning, Out) << "still running";
    EXPECT_EQ(kjsstEpilog, J->SubState);
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time - 60), T.ETime) << "not launched again";

    T.State = R.End;
    // The previous call left kjsRunning in Out. Once the trigger has ended the call must not write
    // there, so the value set here has to survive.
    Out = kjsCompleted;
    ASSERT_EQ(SUCCESS, KJobDoEpilog(J, &Out));
    EXPECT_EQ(kjsCompleted, Out) << "the final state is the caller's";
    EXPECT_EQ(kjsstNONE, J->SubState);

    ASSERT_EQ(SUCCESS, KJobDoEpilog(J, nullptr));
    EXPECT_EQ(kjsstNONE, J->SubState) << "a finished epilogue is not launched again";
    KUArrayListFree(J->EpilogTList);
    delete J->EpilogTList;
    J->EpilogTList = Saved;
  }
}

TEST_F(KJobPrologTest, PreemptionDelayHoldsBackPrologueAndStart)
{
  J->DestinationRM = RM.get();
  RM->PreemptDelay = 30;
  // Preempted 10 seconds ago with a delay of 30, the job has 20 seconds left to wait. Adding
  // exactly 20 below reaches the end of the delay, and that moment already counts as passed.
  J->PreemptTime = KSched.Time - 10;
  J->State = kjsStarting;
  KJobStateEnum Out = kjsIdle;
  ASSERT_EQ(SUCCESS, KJobCheckProlog(J, &Out));
  EXPECT_EQ(kjsRunning, Out);
  EXPECT_EQ(0, KJobRMRecord.StartCount) << "not started inside the delay";
  EXPECT_EQ(kjsStarting, J->State);
  EXPECT_EQ(kjsstProlog, J->SubState);

  KSched.Time += 20; // the delay has passed
  ASSERT_EQ(SUCCESS, KJobCheckProlog(J, nullptr));
  EXPECT_EQ(1, KJobRMRecord.StartCount);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(kjsstNONE, J->SubState);
  // Unlike the epilogue calls, the prologue check refuses a null job.
  EXPECT_EQ(FAILURE, KJobCheckProlog(nullptr, &Out));
}

TEST_F(KJobPrologTest, PrologueRunsInsteadOfTheStart)
{
  ktrig_t T{};
  AddTrigger(&J->PrologTList, &T);
  J->State = kjsStarting;
  // Set as if left over from an earlier run of the same job; launching the prologue has to clear
  // it.
  bmset(&J->IFlags, kjifRanEpilog);
  KJobStateEnum Out = kjsIdle;
  ASSERT_EQ(SUCCESS, KJobCheckProlog(J, &Out));
  EXPECT_EQ(kjsRunning, Out) << "reported running while the prologue runs";
  EXPECT_EQ(kjsstProlog, J->SubState);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifRanProlog));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifRanEpilog)) << "the next end runs the epilogue";
  EXPECT_EQ(0, KJobRMRecord.StartCount);
}

TEST_F(KJobPrologTest, ToIdleKeepsOrClearsByItsFlags)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  // The three low bits of Flags walk through the eight combinations of arguments. Flags 5, for
  // example, is holds and epilogue without the resource manager part.
  for (int Flags = 0; Flags < 8; Flags++) {
    const kbool_t Holds = (Flags & 1) ? TRUE : FALSE;
    const kbool_t DRM = (Flags & 2) ? TRUE : FALSE;
    const kbool_t Epilog = (Flags & 4) ? TRUE : FALSE;
    SCOPED_TRACE(testing::Message() << "holds " << int(Holds) << " drm " << int(DRM)
                                    << " epilog " << int(Epilog));
    ktrig_t T{};
    karray_t *Saved = J->EpilogTList;
    J->EpilogTList = nullptr;
    AddTrigger(&J->EpilogTList, &T);
    // KJobToIdle strips the job, so nodes, hold, resource manager, ids and marks are set again in
    // each pass before the call.
    KNLAdd(&J->NodeList, N, 2);
    J->State = kjsRunning;
    bmset(&J->Hold, khUser);
    J->DestinationRM = RM.get();
    KJobSetText(J, J->DRMJID, "77.server");
    J->Req[0]->RMIndex = 2;
    KUStrDup(&J->Req[0]->ReqJID, "77.server");
    bmset(&J->IFlags, kjifWasCanceled);
    bmunset(&J->IFlags, kjifRanEpilog);
    Rec = kjobrunrec_t{};
    KJobRMRecord.StartCount = 0;
    KJobPrologTestReleases = 0;
    // The job has to be in the active table beforehand, or the failed lookup after the call would
    // prove nothing.
    KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);

    ASSERT_EQ(SUCCESS, KJobToIdle(J, Holds, DRM, Epilog));
    EXPECT_EQ(0, KNLCount(&J->NodeList));
    void *Active = nullptr;
    EXPECT_EQ(FAILURE, KUHTGet(&KAQ, J->Name, &Active, nullptr)); // out of the active table
    EXPECT_EQ(1, KJobPrologTestReleases);
    EXPECT_EQ(kjsIdle, J->State);
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifWasCanceled));
    // TRUE for Holds means that the holds are cleared, not kept.
    EXPECT_EQ(Holds ? FALSE : TRUE, bmisset(&J->Hold, khUser));
    EXPECT_EQ(DRM ? nullptr : RM.get(), J->DestinationRM);
    EXPECT_EQ(DRM == TRUE, J->DRMJID == nullptr);
    // With DRM set the job forgets where it was sent: the manager pointer and both ids become null
    // and the index becomes -1. Without it the index stays 2 and the ids stay.
    EXPECT_EQ(DRM ? -1 : 2, J->Req[0]->RMIndex);
    EXPECT_EQ(DRM == TRUE, J->Req[0]->ReqJID == nullptr);
    EXPECT_EQ(Epilog, bmisset(&J->IFlags, kjifRanEpilog));
    // T starts zeroed, so a stamp of 0 shows that the epilogue was not launched.
    EXPECT_EQ(Epilog ? static_cast<unsigned long>(KSched.Time) : 0UL, T.ETime);

    KUArrayListFree(J->EpilogTList);
    delete J->EpilogTList;
    J->EpilogTList = Saved;
    // Passes with Holds off leave the user hold on the job, so it is removed here before the next
    // one.
    bmclear(&J->Hold);
  }
  EXPECT_EQ(FAILURE, KJobToIdle(nullptr, TRUE, TRUE, TRUE));
}

} // namespace
