// The QoS reject policy on jobs.
#include "KQOSReject.h"

#include <string>

#include <gtest/gtest.h>

#include "KJobBlock.h"
#include "KJobTestUtil.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Calls KQOSReject on jobs from the shared base fixture and reads the outcome off the job: hold
// bits and reason, cancel flag and block message. The policy is taken from the global bitmap
// KSched.QOSRejectPolicyBM, which each test clears and fills before the call.
class KQOSRejectTest : public KJobTestBase {};

TEST_F(KQOSRejectTest, PolicyBitsChooseIgnoreCancelOrHold)
{
  enum Want { Nothing, Hold, Cancel };
  struct Row { const char *Name; std::initializer_list<int> Bits; Want W; };
  // Ignore wins over cancel and cancel over hold, while an empty bitmap acts like hold.
  const Row Rows[] = {
    {"no bit holds", {}, Hold},
    {"hold", {kjrpHold}, Hold},
    {"cancel", {kjrpCancel}, Cancel},
    {"cancel beats hold", {kjrpCancel, kjrpHold}, Cancel},
    {"ignore with anything does nothing", {kjrpIgnore, kjrpCancel, kjrpHold}, Nothing},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&KSched.QOSRejectPolicyBM);
    for (int B : R.Bits)
      bmset(&KSched.QOSRejectPolicyBM, B);
    kjob_t *J = Live(("j" + std::to_string(N++)).c_str());
    ASSERT_NE(nullptr, J);
    J->State = kjsIdle;
    ASSERT_EQ(SUCCESS, KQOSReject(J, khSystem, 600, "bad qos"));
    EXPECT_EQ(R.W == Hold ? TRUE : FALSE, bmisset(&J->Hold, khSystem));
    EXPECT_EQ(R.W == Hold ? khrCredAccess : khrNONE, J->HoldReason);
    EXPECT_EQ(R.W == Cancel ? TRUE : FALSE, bmisset(&J->IFlags, kjifCancel));
    // Only a cancel leaves a block message, ending in the caller's reason. A hold is explained by
    // HoldReason alone.
    const char *Msg = KJobGetBlockMsg(J, nullptr);
    if (R.W == Cancel)
      EXPECT_STREQ("KUVO_INFO:  job was rejected by requested QOS- bad qos\n", Msg);
    else
      EXPECT_EQ(nullptr, Msg);
  }
}

TEST_F(KQOSRejectTest, CancelWithoutReasonAndRunningJobsLeftAlone)
{
  bmclear(&KSched.QOSRejectPolicyBM);
  bmset(&KSched.QOSRejectPolicyBM, kjrpCancel);
  kjob_t *J = Live("idle");
  J->State = kjsIdle;
  ASSERT_EQ(SUCCESS, KQOSReject(J, khSystem, 0, nullptr));
  EXPECT_STREQ("KUVO_INFO:  job was rejected by requested QOS\n", KJobGetBlockMsg(J, nullptr));

  // The cancel bit is still set from above, yet starting and running jobs get FAILURE and neither
  // flag nor message.
  for (KJobStateEnum S : {kjsStarting, kjsRunning}) {
    kjob_t *R = Live(S == kjsStarting ? "starting" : "running");
    R->State = S;
    EXPECT_EQ(FAILURE, KQOSReject(R, khSystem, 0, "x"));
    EXPECT_EQ(FALSE, bmisset(&R->IFlags, kjifCancel));
    EXPECT_EQ(nullptr, KJobGetBlockMsg(R, nullptr));
  }
  EXPECT_EQ(FAILURE, KQOSReject(nullptr, khSystem, 0, nullptr));
}

} // namespace
