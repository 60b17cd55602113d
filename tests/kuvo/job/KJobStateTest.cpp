// Job state, holds, reject policy and start priorities.
#include "KJobState.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"

// Each test starts from one live job, idle in both its state and its expected state, under a
// scheduler clock fixed at 1700000000, so that stamped times can be compared exactly.
class KJobStateTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KSched.Time = 1700000000;
    // Both defer settings must be non-zero here: a DeferTime of 0 turns defer holds off and a
    // DeferCount of 0 removes the escalation to a batch hold, and tests below set each to 0 to
    // show that.
    KSched.DeferTime = 3600;
    KSched.DeferCount = 24;
    J = Live("job.1");
    ASSERT_NE(nullptr, J);
    J->State = kjsIdle;
    J->EState = kjsIdle;
  }
  // Names are joined in the order of the hold type numbers, so an expected text must keep the
  // order User, System, Batch, Defer. The loop takes in khAll itself, so a khAll bit stored as
  // such would add a further entry and fail the comparison.
  static std::string Holds(const kjob_t *J)
  {
    std::string S;
    for (int T = khUser; T <= khAll; T++)
      if (bmisset(&J->Hold, T) == TRUE)
        S += std::string(S.empty() ? "" : ",") + KHoldType[T];
    return S;
  }
  static int Messages(const kjob_t *J)
  {
    int N = 0;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      N++;
    return N;
  }
  kjob_t *J = nullptr;
};

TEST_F(KJobStateTest, EnteringRunningComputesTheRemainingTime)
{
  struct Row {
    const char *Name;
    unsigned long Start;
    long AWall, SWall, WCLimit, Want;
  };
  // Reported wall time wins over the start time: the second row started 10000 seconds ago, yet
  // only the 1000 reported seconds count, 3600 - 1000 = 2600. Without it the time since the start
  // is used, less the suspended time: 3600 - (600 - 100) = 3100.
  const Row Rows[] = {
    {"not started: the whole limit", 0, 0, 0, 3600, 3600},
    {"wall time reported", 1699990000, 1000, 0, 3600, 2600},
    {"wall time used up", 1699990000, 4000, 0, 3600, 0},
    {"since start, plus suspended time", 1700000000 - 600, 0, 100, 3600, 3100},
    {"past the limit floors at 0", 1700000000 - 9000, 0, 0, 3600, 0},
    {"start in the future subtracts nothing", 1700000100, 0, 0, 3600, 3600},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The job is shared by the rows, so it goes back to idle to make each call a real change into
    // running.
    J->State = kjsIdle;
    J->StartTime = R.Start;
    J->AWallTime = R.AWall;
    J->SWallTime = R.SWall;
    J->WCLimit = R.WCLimit;
    // No row expects -5, so a call that leaves the remaining time unset fails every row.
    J->RemainingTime = -5;
    ASSERT_EQ(SUCCESS, KJobSetState(J, kjsRunning));
    EXPECT_EQ(R.Want, J->RemainingTime);
    EXPECT_EQ(kjsRunning, J->EState);
  }
  EXPECT_EQ(FAILURE, KJobSetState(nullptr, kjsIdle));
}

TEST_F(KJobStateTest, OnlyARealChangeOfASetStateStampsTheTime)
{
  // The value 5 is a marker far from the scheduler's clock: it survives when no stamp is made and
  // turns into 1700000000 when one is.
  J->StateMTime = 5;
  ASSERT_EQ(SUCCESS, KJobSetState(J, kjsIdle));
  EXPECT_EQ(5, J->StateMTime) << "the same state again";
  ASSERT_EQ(SUCCESS, KJobSetState(J, kjsHold));
  EXPECT_EQ(1700000000, J->StateMTime);
  // From kjsNONE the state does change, but there was no earlier state to leave, so the time stays
  // as it was.
  J->State = kjsNONE;
  J->StateMTime = 5;
  ASSERT_EQ(SUCCESS, KJobSetState(J, kjsIdle));
  EXPECT_EQ(5, J->StateMTime) << "the first state of a new job";
}

TEST_F(KJobStateTest, HoldRequestsBuildTheExpectedHoldSet)
{
  struct Row {
    const char *Name;
    KHoldTypeEnum Type;
    int PriorDefers;
    bool DisableBatch;
    const char *Want;
    KJobStateEnum WantEState;
  };
  // The count is raised before it is compared with the limit of 24: 24 earlier defers become 25
  // and add the batch hold, while 23 become 24 and do not. Only the rows asking for khDefer itself
  // move the expected state to deferred; khAll sets the defer bit and leaves it idle.
  const Row Rows[] = {
    {"user hold", khUser, 0, false, "User", kjsIdle},
    {"defer hold defers the expected state", khDefer, 0, false, "Defer", kjsDeferred},
    {"all four types", khAll, 0, false, "User,System,Batch,Defer", kjsIdle},
    {"the 25th defer escalates", khDefer, 24, false, "Batch,Defer", kjsDeferred},
    {"24 defers do not", khDefer, 23, false, "Defer", kjsDeferred},
    {"a user hold past the count escalates too", khUser, 30, false, "User,Batch", kjsIdle},
    {"batch disabled stores no batch hold", khBatch, 0, true, "", kjsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Holds must be cleared between rows, since a batch hold left by an earlier row would make the
    // next request a no-op.
    J->Hold.clear();
    J->EState = kjsIdle;
    J->DeferCount = R.PriorDefers;
    KSched.DisableBatchHolds = R.DisableBatch ? TRUE : FALSE;
    ASSERT_EQ(SUCCESS, KJobSetHold(J, R.Type, 3600, khrNoResources, "no nodes"));
    EXPECT_EQ(R.Want, Holds(J));
    EXPECT_EQ(R.WantEState, J->EState);
  }
}

// A limit of 0 means no limit, yet the defers are still counted, 1000 to 1001. The null message
// does not keep the reason and the time of the hold from being recorded.
TEST_F(KJobStateTest, DeferCountZeroNeverEscalates)
{
  KSched.DeferCount = 0;
  J->DeferCount = 1000;
  KJobSetHold(J, khDefer, 3600, khrNoResources, nullptr);
  EXPECT_EQ("Defer", Holds(J));
  EXPECT_EQ(1001, J->DeferCount);
  EXPECT_EQ(khrNoResources, J->HoldReason);
  EXPECT_EQ(1700000000u, J->HoldTime);
}

TEST_F(KJobStateTest, BatchHeldJobTakesNoFurtherHold)
{
  KTestLog Log;
  Log.Start(3);
  // The bit is set directly, so the count of 0 messages below speaks only of the refused user
  // hold.
  bmset(&J->Hold, khBatch);
  KJobSetHold(J, khUser, 0, khrAdmin, "from the admin");
  EXPECT_EQ("Batch", Holds(J));
  EXPECT_EQ(0, Messages(J));
  EXPECT_NE(std::string::npos, Log.Text().find("is already on batch hold"));
}

TEST_F(KJobStateTest, NoneHoldIsAReleaseWithoutCancellationOrMessages)
{
  J->IsInteractive = TRUE; // a hold would mark it for cancellation; a release must not
  // Two types are set to show that khNONE drops every hold, not just one, and takes both the held
  // state and the deferred expected state back to idle.
  bmset(&J->Hold, khUser);
  bmset(&J->Hold, khDefer);
  J->EState = kjsDeferred;
  J->State = kjsHold;
  ASSERT_EQ(SUCCESS, KJobSetHold(J, khNONE, 0, khrAdmin, "released"));
  EXPECT_EQ("", Holds(J));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(kjsIdle, J->EState);
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCancel));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifNewBatchHold)) << "no hold events";
  EXPECT_EQ(0, Messages(J));
}

TEST_F(KJobStateTest, InteractiveJobIsMarkedForCancellationInsteadOfHeld)
{
  J->IsInteractive = TRUE;
  KJobSetHold(J, khUser, 0, khrAdmin, "hold it");
  EXPECT_EQ("", Holds(J));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifCancel));
  // With this setting an interactive job is held like another one. The cancel flag from the first
  // call has to be cleared first, or the last check would still find it.
  KSched.DontCancelInteractiveHJobs = TRUE;
  bmunset(&J->IFlags, kjifCancel);
  KJobSetHold(J, khUser, 0, khrAdmin, "hold it");
  EXPECT_EQ("User", Holds(J));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCancel));
}

TEST_F(KJobStateTest, DisabledDefersLeaveOneLabelledMessage)
{
  // With defers off the request stores no hold and does not raise the defer count; it only leaves
  // a message. The second message replaces the first instead of joining it, so repeated attempts
  // do not grow the list.
  KSched.DeferTime = 0;
  KJobSetHold(J, khDefer, 0, khrNoResources, "first");
  KJobSetHold(J, khDefer, 0, khrNoResources, "second");
  EXPECT_EQ("", Holds(J));
  ASSERT_EQ(1, Messages(J));
  EXPECT_STREQ("second", J->MessageBuffer->Data);
  EXPECT_EQ(0, J->DeferCount);
}

TEST_F(KJobStateTest, MissingRequestedReservationTurnsTheHoldIntoABatchHold)
{
  // The test creates no reservation of this name. The defer request then becomes a batch hold, and
  // as it is no longer a defer the count stays at 0.
  KUStrDup(&J->ReqRID, "rsv.9");
  KJobSetHold(J, khDefer, 3600, khrNoResources, "no room");
  EXPECT_EQ("Batch", Holds(J));
  EXPECT_EQ(0, J->DeferCount);
}

TEST_F(KJobStateTest, InvalidJobIsLeftAlone)
{
  // Both a null job and a zeroed job that was never made live return SUCCESS, so a caller cannot
  // tell from the result that no hold was set.
  EXPECT_EQ(SUCCESS, KJobSetHold(nullptr, khUser, 0, khrAdmin, "x"));
  kjob_t Foreign{};
  EXPECT_EQ(SUCCESS, KJobSetHold(&Foreign, khUser, 0, khrAdmin, "x"));
  EXPECT_EQ(TRUE, bmisclear(&Foreign.Hold));
}

TEST_F(KJobStateTest, HoldAttributeModes)
{
  struct Row {
    const char *Name;
    std::initializer_list<int> Before, Set;
    KObjectSetModeEnum Mode;
    const char *Want;
  };
  // Unsetting a type that is not held is harmless: {User,System} less {System,Batch} leaves User.
  // khAll is spread into the four real types before it is stored.
  const Row Rows[] = {
    {"set replaces", {khUser, khDefer}, {khSystem}, kSet, "System"},
    {"add unites", {khUser}, {khSystem}, kAdd, "User,System"},
    {"unset clears the common types", {khUser, khSystem}, {khSystem, khBatch}, kUnset, "User"},
    {"all stands for the four", {}, {khAll}, kAdd, "User,System,Batch,Defer"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Hold.clear();
    for (int T : R.Before)
      bmset(&J->Hold, T);
    kbitmap_t Set;
    for (int T : R.Set)
      bmset(&Set, T);
    ASSERT_EQ(SUCCESS, KJobSetHoldAttr(J, &Set, R.Mode));
    EXPECT_EQ(R.Want, Holds(J));
  }
  // Unlike KJobSetHold, this call reports a null job as a failure.
  EXPECT_EQ(FAILURE, KJobSetHoldAttr(nullptr, nullptr, kSet));
}

TEST_F(KJobStateTest, RejectPolicyFallsBackToTheScheduler)
{
  bmset(&KSched.JobRejectPolicyBM, kjrpHold);
  // The addresses are compared: the caller gets the live bitmap, not a copy. A job with a policy
  // bit of its own hides the scheduler's policy completely; the two are not merged.
  EXPECT_EQ(&KSched.JobRejectPolicyBM, KJobGetRejectPolicy(J));
  bmset(&J->JobRejectPolicyBM, kjrpCancel);
  EXPECT_EQ(&J->JobRejectPolicyBM, KJobGetRejectPolicy(J));
  EXPECT_EQ(nullptr, KJobGetRejectPolicy(nullptr));
}

TEST_F(KJobStateTest, StartPriorityPerPartition)
{
  EXPECT_EQ(0, KJobGetStartPriority(J, 3)) << "none set yet";
  // Without per-partition scheduling one write reaches all slots from 0 to KMAX_PAR - 1, whichever
  // of them was named. The slot at KMAX_PAR stays at 0.
  KJobSetStartPriority(J, 3, 50);
  EXPECT_EQ(50, J->CurrentStartPriority);
  for (int P = 0; P < KMAX_PAR; P++)
    EXPECT_EQ(50, KJobGetStartPriority(J, P)) << P;
  EXPECT_EQ(0, KJobGetStartPriority(J, KMAX_PAR)) << "the 33rd slot is not shared";
  KSched.PerPartitionScheduling = TRUE;
  KJobSetStartPriority(J, 2, 70);
  EXPECT_EQ(70, KJobGetStartPriority(J, 2));
  EXPECT_EQ(50, KJobGetStartPriority(J, 3));
  // An index outside the slots still updates the current priority, though no slot takes the value;
  // reading such an index gives 0.
  KJobSetStartPriority(J, KMAX_PAR + 1, 90);
  EXPECT_EQ(90, J->CurrentStartPriority);
  EXPECT_EQ(0, KJobGetStartPriority(J, -1));
}

// The start priorities read as the array of KMAX_PAR + 1 slots they stand for: each step of
// each row is done to a job and to such an array (a slot written as the setter did it: the one
// slot, and every slot below KMAX_PAR without per-partition scheduling), then every slot, the
// "none set" answer, a copy, a moved copy and a copy assigned over other priorities are
// compared with the array. Without per-partition scheduling no array is kept.
TEST_F(KJobStateTest, StartPrioritiesReadAsTheirArrayThroughEveryWrite)
{
  struct Step {
    bool PerPartition;
    int PIndex;
    long Prio;
  };
  struct Row {
    const char *Name;
    std::vector<Step> Steps;
    bool Array; // an array of slots is kept at the end
  };
  // The compact form holds one value for the slots below KMAX_PAR, so a write to slot KMAX_PAR
  // needs the array even when all slots end up equal. Once made, the array stays, as in "back to
  // one value". A zero written from none needs no array but still counts as set.
  const Row Rows[] = {
    {"none set", {}, false},
    {"one value", {{false, 0, 7}}, false},
    {"one value through another slot", {{false, 5, -3}}, false},
    {"the value changes", {{false, 1, 7}, {false, 2, 9}}, false},
    {"the last slot", {{false, KMAX_PAR, 4}}, true},
    {"out of range sets no slot", {{false, KMAX_PAR + 1, 4}, {true, -1, 5}}, false},
    {"one partition of its own", {{false, 0, 7}, {true, 3, 11}}, true},
    {"per partition, same value", {{false, 0, 7}, {true, 3, 7}}, false},
    {"per partition from none", {{true, 2, 20}, {true, 1, 10}}, true},
    {"per partition, zero from none", {{true, 2, 0}}, false},
    {"back to one value", {{true, 2, 20}, {false, 4, 6}}, true},
    {"slots then last slot", {{true, 1, 10}, {true, KMAX_PAR, 2}, {false, 0, 3}}, true},
  };
  const kbool_t Saved = KSched.PerPartitionScheduling;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->PStartPriority.Clear();
    long Want[KMAX_PAR + 1] = {};
    bool WantSet = false;
    for (const Step &S : R.Steps) {
      KSched.PerPartitionScheduling = S.PerPartition ? TRUE : FALSE;
      KJobSetStartPriority(J, S.PIndex, S.Prio);
      EXPECT_EQ(S.Prio, J->CurrentStartPriority);
      // Out of range steps have changed only the current priority, so the model array and its set
      // mark stay as they are.
      if (S.PIndex < 0 || S.PIndex > KMAX_PAR)
        continue;
      WantSet = true;
      Want[S.PIndex] = S.Prio;
      if (!S.PerPartition)
        for (int P = 0; P < KMAX_PAR; P++)
          Want[P] = S.Prio;
    }
    const kjstartprio_t Copy = J->PStartPriority;
    kjstartprio_t Moved = kjstartprio_t(J->PStartPriority);
    kjstartprio_t Over;
    // The target first gets values that no row uses, one of them in the last slot, so that
    // anything left over after the assignment shows up.
    Over.Set(1, 99);
    Over.Set(KMAX_PAR, 98);
    Over = J->PStartPriority;
    const kjstartprio_t *const All[] = {&J->PStartPriority, &Copy, &Moved, &Over};
    for (const kjstartprio_t *P : All) {
      EXPECT_EQ(WantSet, *P != nullptr);
      EXPECT_EQ(WantSet, static_cast<const void *>(*P) != nullptr);
      for (int I = 0; I <= KMAX_PAR; I++)
        EXPECT_EQ(Want[I], (*P)[I]) << "slot " << I;
    }
    for (int I = 0; I <= KMAX_PAR; I++)
      EXPECT_EQ(Want[I], KJobGetStartPriority(J, I)) << "slot " << I;
    EXPECT_EQ(R.Array, J->PStartPriority.Slots() != nullptr);
    EXPECT_EQ(R.Array, Copy.Slots() != nullptr);
    if (R.Array) {
      // A shared array would let a later write to the job change its copy.
      EXPECT_NE(Copy.Slots(), J->PStartPriority.Slots()) << "a copy has its own array";
    }
  }
  KSched.PerPartitionScheduling = Saved;
}
