/*
 * Exercises the scheduler record: state changes, activity accounting, emulation mode, metric
 * indices, reject policy words and reservation counters. The calls under test act on the global
 * KSched, so the fixture resets it and the related tables around each test and drives the clock by
 * assigning KSched.Time. Activity tests use a derived fixture that also selects simulation mode,
 * which makes elapsed times exact differences of assigned values. Out-of-range and null arguments
 * are checked next to the normal cases.
 */
#include "KSchedState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KSchedStateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Tests in one process share these globals, so they are reset before the test as well as after
    // it; neither side relies on the other having run.
    KSchedReset();
    KGMetricReset();
    KAListReset();
    KSched.Time = 1700000000;
  }

  void TearDown() override
  {
    KSchedReset();
    KGMetricReset();
    KAListReset();
  }
};

TEST_F(KSchedStateTest, SetStateRecordsAdminAndTime)
{
  struct Row {
    KSchedStateEnum State;
    const char *Admin;
    long Time;
    const char *WantAdmin;
  };
  // The rows run in order with no reset between them, so the row without an admin has to erase
  // "[mountcheck]" left by the row before it.
  const Row Rows[] = {
    {kssmPaused, "alice", 1700000100, "alice"},
    {kssmRunning, "[mountcheck]", 1700000200, "[mountcheck]"},
    {kssmStopped, nullptr, 1700000300, ""}, // no admin: cleared, time still stamped
    {kssmShutdown, "bob", 1700000400, "bob"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KSchedState[R.State]);
    KSched.Time = R.Time;
    EXPECT_EQ(SUCCESS, KSchedSetState(R.State, R.Admin));
    EXPECT_EQ(R.State, KSched.State);
    EXPECT_EQ(R.WantAdmin, KSched.StateMAdmin);
    EXPECT_EQ(R.Time, KSched.StateMTime);
  }
}

TEST_F(KSchedStateTest, PausedWithoutAdminStillStampsTime)
{
  // The name is preset so that an empty result proves it was cleared, not merely never written.
  KSched.StateMAdmin = "old";
  KSched.Time = 1700000999;
  EXPECT_EQ(SUCCESS, KSchedSetState(kssmPaused, nullptr));
  EXPECT_TRUE(KSched.StateMAdmin.empty());
  EXPECT_EQ(1700000999, KSched.StateMTime);
}

// The scheduler clock drives activity times in simulation.
class KSchedActivityTest : public KSchedStateTest {
 protected:
  void SetUp() override
  {
    KSchedStateTest::SetUp();
    KSched.Mode = ksmSim;
  }
};

TEST_F(KSchedActivityTest, LeavingAnActivityChargesItsTime)
{
  KSched.Time = 1000;
  KSchedSetActivity(kacSchedule, "pass 1");
  EXPECT_EQ(kacSchedule, KSched.Activity);
  EXPECT_EQ(1000, KSched.ActivityTime);
  EXPECT_EQ("pass 1", KSched.ActivityMsg);

  KSched.Time = 1030;
  KSchedSetActivity(kacUIWait, nullptr);
  // Time is charged to the activity being left: 1030 - 1000 = 30 goes to kacSchedule, while
  // kacUIWait has only just begun and holds 0.
  EXPECT_EQ(30, KSched.ActivityDuration[kacSchedule]);
  EXPECT_EQ(0, KSched.ActivityDuration[kacUIWait]);
  EXPECT_EQ(1030, KSched.ActivityTime);
  EXPECT_TRUE(KSched.ActivityMsg.empty());

  KSched.Time = 1100;
  KSchedSetActivity(kacSchedule, "");
  // Re-entering kacSchedule keeps its earlier 30; the 1100 - 1030 = 70 belongs to kacUIWait.
  // Counts rise on entry, hence 2 for kacSchedule although only one of its stays has ended.
  EXPECT_EQ(30, KSched.ActivityDuration[kacSchedule]);
  EXPECT_EQ(70, KSched.ActivityDuration[kacUIWait]);
  EXPECT_EQ(2, KSched.ActivityCount[kacSchedule]);
  EXPECT_EQ(1, KSched.ActivityCount[kacUIWait]);
  EXPECT_EQ(0, KSched.ActivityDuration[kacNONE]); // nothing charged before the first activity
}

TEST_F(KSchedActivityTest, SameActivityCountsButAddsNoTime)
{
  KSched.Time = 2000;
  KSchedSetActivity(kacRMResourceLoad, "a");
  KSched.Time = 2050;
  KSchedSetActivity(kacRMResourceLoad, "b");
  EXPECT_EQ(2, KSched.ActivityCount[kacRMResourceLoad]);
  EXPECT_EQ(0, KSched.ActivityDuration[kacRMResourceLoad]);
  // The start time stays at 2000 rather than moving to 2050, since repeating an activity continues
  // the same stay; only the count and the message change.
  EXPECT_EQ(2000, KSched.ActivityTime);
  EXPECT_EQ("b", KSched.ActivityMsg);
}

TEST_F(KSchedActivityTest, ActivityOutsideTheTableIsIgnored)
{
  // One value past the end and one below the start: both calls report SUCCESS, yet the activity
  // and message keep their reset values.
  EXPECT_EQ(SUCCESS, KSchedSetActivity(kacLAST, "x"));
  EXPECT_EQ(SUCCESS, KSchedSetActivity(static_cast<KActivityEnum>(-1), "x"));
  EXPECT_EQ(kacNONE, KSched.Activity);
  EXPECT_TRUE(KSched.ActivityMsg.empty());
}

TEST_F(KSchedStateTest, EmulationOtherThanSlurmSetsOnlyTheMode)
{
  EXPECT_EQ(SUCCESS, KSchedSetEmulationMode(krmstSGE));
  EXPECT_EQ(krmstSGE, KSched.EmulationMode);
  EXPECT_EQ(FALSE, KSched.QOSIsOptional);
  EXPECT_TRUE(bmisclear(&KSched.QOSRejectPolicyBM));
}

TEST_F(KSchedStateTest, SlurmEmulationIgnoresRejectedQOSUnlessConfigured)
{
  EXPECT_EQ(SUCCESS, KSchedSetEmulationMode(krmstSLURM));
  EXPECT_EQ(krmstSLURM, KSched.EmulationMode);
  EXPECT_EQ(TRUE, KSched.QOSIsOptional);
  // Checks each policy bit below kjrpLAST, so an extra bit set beside kjrpIgnore fails too.
  for (unsigned B = 0; B < kjrpLAST; B++)
    EXPECT_EQ(B == kjrpIgnore ? TRUE : FALSE, bmisset(&KSched.QOSRejectPolicyBM, B)) << B;

  // Without this reset the kjrpIgnore bit set by the first half would still be there, and the last
  // check would fail.
  KSchedReset();
  bmset(&KSched.QOSRejectPolicyBM, kjrpCancel); // configured policy is kept
  EXPECT_EQ(SUCCESS, KSchedSetEmulationMode(krmstSLURM));
  EXPECT_EQ(TRUE, bmisset(&KSched.QOSRejectPolicyBM, kjrpCancel));
  EXPECT_EQ(FALSE, bmisset(&KSched.QOSRejectPolicyBM, kjrpIgnore));
}

TEST_F(KSchedStateTest, PreSchedInitializeCreatesMetricsInOrder)
{
  EXPECT_EQ(SUCCESS, KSchedPreSchedInitialize());
  struct Row {
    const char *Name;
    int Got;
  };
  const Row Rows[] = {{"watts", KSched.WattsGMetricIndex}, {"pwatts", KSched.PWattsGMetricIndex},
                      {"temp", KSched.TempGMetricIndex},   {"cpu", KSched.CPUGMetricIndex},
                      {"mem", KSched.MEMGMetricIndex},     {"io", KSched.IOGMetricIndex}};
  // Indices start at 1, which leaves 0 free as the lookup's answer for a name that is not in the
  // table.
  int Want = 1;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(Want++, R.Got); // a fresh table hands out indices in this order
    EXPECT_EQ(R.Got, KUMAGetIndex(keGMetrics, R.Name, kVerify));
  }
}

TEST_F(KSchedStateTest, PreSchedInitializeKeepsIndicesAlreadySet)
{
  // A preset index means "temp" is never registered, so its lookup gives 0 and later metrics move
  // up one: watts 1, pwatts 2, cpu 3, mem 4, io 5.
  KSched.TempGMetricIndex = 17;
  EXPECT_EQ(SUCCESS, KSchedPreSchedInitialize());
  EXPECT_EQ(17, KSched.TempGMetricIndex);
  EXPECT_EQ(0, KUMAGetIndex(keGMetrics, "temp", kVerify));
  EXPECT_EQ(3, KSched.CPUGMetricIndex);
  EXPECT_EQ(SUCCESS, KSchedPreSchedInitialize()); // a second call changes nothing
  EXPECT_EQ(1, KSched.WattsGMetricIndex);
  EXPECT_EQ(5, KSched.IOGMetricIndex);
}

TEST_F(KSchedStateTest, RejectPolicyWords)
{
  struct Row {
    const char *Name;
    std::vector<const char *> Strings;
    std::vector<unsigned> Want;
  };
  // Words match in any letter case, and unknown ones are skipped without turning the result into a
  // failure.
  const Row Rows[] = {
    {"comma, blank and an unknown word", {"hold,MAIL bogus"}, {kjrpHold, kjrpMail}},
    {"every separator", {"cancel:retry;IGNORE\thold\nmail"},
     {kjrpCancel, kjrpHold, kjrpIgnore, kjrpMail, kjrpRetry}},
    {"several strings", {"Cancel", "retry"}, {kjrpCancel, kjrpRetry}},
    {"no known word", {"none of these"}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The function takes writable char pointers, so each literal is copied first. Array points
    // into these copies; Copies must not grow or change once the pointers are taken.
    std::vector<std::string> Copies(R.Strings.begin(), R.Strings.end());
    std::vector<char *> Array;
    for (std::string &C : Copies)
      Array.push_back(C.data());
    // The null entry ends the list; no length is passed.
    Array.push_back(nullptr);
    kbitmap_t BM;
    bmset(&BM, 7); // cleared first
    EXPECT_EQ(SUCCESS, KSchedProcessJobRejectPolicy(&BM, Array.data()));
    // The range includes the preset bit 7, so a bitmap that was not cleared shows up here, as does
    // a bit set by an unknown word.
    for (unsigned B = 0; B < 8; B++) {
      bool Want = false;
      for (unsigned W : R.Want)
        Want = Want || (W == B);
      EXPECT_EQ(Want ? TRUE : FALSE, bmisset(&BM, B)) << "bit " << B;
    }
    // Splitting in place would leave "hold" where "hold,MAIL bogus" was passed in.
    EXPECT_EQ(R.Strings[0], std::string(Array[0])); // the caller's strings are not cut up
  }
}

TEST_F(KSchedStateTest, RejectPolicyWithoutStringsOnlyClears)
{
  kbitmap_t BM;
  bmset(&BM, kjrpHold);
  EXPECT_EQ(SUCCESS, KSchedProcessJobRejectPolicy(&BM, nullptr));
  EXPECT_TRUE(bmisclear(&BM));
  // A null bitmap is accepted as well and still reports SUCCESS.
  EXPECT_EQ(SUCCESS, KSchedProcessJobRejectPolicy(nullptr, nullptr));
}

TEST_F(KSchedStateTest, PriorityReservationCounters)
{
  KSchedIncrementQOSRsvCount(0);
  KSchedIncrementQOSRsvCount(255); // the last of the 256 QoS buckets
  KSchedIncrementQOSRsvCount(255);
  // Bucket 31 is the last one for partitions; 32 is already outside, as the checks below show.
  KSchedIncrementParRsvCount(31);
  KSchedIncrementParRsvCount(3);
  EXPECT_EQ(1, KSchedGetQOSRsvCount(0));
  EXPECT_EQ(2, KSchedGetQOSRsvCount(255));
  EXPECT_EQ(0, KSchedGetQOSRsvCount(128));
  EXPECT_EQ(1, KSchedGetParRsvCount(31));
  EXPECT_EQ(1, KSchedGetParRsvCount(3));

  // Buckets outside the tables change nothing and read as 0.
  KSchedIncrementQOSRsvCount(256);
  KSchedIncrementQOSRsvCount(-1);
  KSchedIncrementParRsvCount(32);
  EXPECT_EQ(0, KSchedGetQOSRsvCount(256));
  EXPECT_EQ(0, KSchedGetParRsvCount(-1));
  // Index 32 must not wrap round to bucket 0, nor may it be clamped into the table.
  EXPECT_EQ(0, KSched.ParRsvCount[0]);

  KSchedResetPriorityRsvCounts();
  EXPECT_EQ(0, KSchedGetQOSRsvCount(0));
  EXPECT_EQ(0, KSchedGetQOSRsvCount(255));
  EXPECT_EQ(0, KSchedGetParRsvCount(31));
}

TEST_F(KSchedStateTest, LocateVNodeWithoutCandidatesFails)
{
  // N starts non-null so that the null check proves the failing call wrote to it.
  knode_t Sentinel{};
  knode_t *N = &Sentinel;
  EXPECT_EQ(FAILURE, KSchedLocateVNode(1, &N));
  EXPECT_EQ(nullptr, N);
  EXPECT_EQ(FAILURE, KSchedLocateVNode(1, nullptr));
}

} // namespace
