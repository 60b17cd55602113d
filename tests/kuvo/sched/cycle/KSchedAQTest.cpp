/*
 * Exercises adding a job to the table of active jobs, which also settles the job's expected state,
 * counts preemptible jobs by QoS and reports usage to the statistics. The statistics callback is
 * replaced by a recorder, so a test can see which jobs were charged and how. Table, counters and
 * scheduler state are global, so the fixture resets them before and after each test. The table
 * refers to the caller's job objects themselves, which here are locals of the tests.
 */
#include "KSchedAQ.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KSchedStats.h"
#include "KStatDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// The jobs whose usage the statistics were asked to add, in order.
std::vector<std::string> KSchedAQUsageCalls;

int KSchedAQRecordUsage(kjob_t *J, kbool_t JobOnly)
{
  // The suffix makes the flag visible in the recorded text, so one string comparison checks both
  // the job and the kind of charge.
  KSchedAQUsageCalls.push_back(std::string(J->Name) + ((JobOnly == TRUE) ? " jobonly" : ""));
  return SUCCESS;
}

class KSchedAQTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KAQReset();
    KAQPreempteeCountReset();
    // A fixed clock lets a test create a job in the current second by giving it this same value as
    // CTime; 1600000000 stands for a job made long before.
    KSched.Time = 1700000000;
    KSchedAQUsageCalls.clear();
    kstatdir_t D{};
    D.UpdateActiveJobUsage = KSchedAQRecordUsage;
    KStatDirSet(&D);
  }
  void TearDown() override
  {
    KStatDirSet(nullptr);
    // The jobs were locals of the test body and are gone by now, so their entries must not survive
    // into the next test.
    KAQReset();
    KAQPreempteeCountReset();
    KSchedReset();
  }

  static kjob_t Job(const char *Name, KJobStateEnum State, KJobStateEnum EState, long CTime)
  {
    kjob_t J;
    snprintf(J.Name, sizeof(J.Name), "%s", Name);
    J.State = State;
    J.EState = EState;
    J.CTime = CTime;
    return J;
  }

  // Returns the stored address, or null if the name is not filed. Tests compare addresses, which
  // tells apart two jobs with the same name.
  static kjob_t *InAQ(const char *Name)
  {
    void *V = nullptr;
    return (KUHTGet(&KAQ, Name, &V, nullptr) == SUCCESS) ? static_cast<kjob_t *>(V) : nullptr;
  }
};

} // namespace

TEST_F(KSchedAQTest, FilesTheJobAndChargesItsUsageOnce)
{
  kjob_t J = Job("j1", kjsRunning, kjsRunning, 1600000000);
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&J));
  EXPECT_EQ(&J, InAQ("j1"));
  EXPECT_EQ(1, KAQ.NumItems);
  // Comparing the whole vector also proves that there was exactly one call.
  EXPECT_EQ(std::vector<std::string>{"j1"}, KSchedAQUsageCalls)
      << "usage is added for the whole iteration, not the job only";
}

TEST_F(KSchedAQTest, NullJobFailsAndChangesNothing)
{
  EXPECT_EQ(FAILURE, KQueueAddAJob(nullptr));
  EXPECT_EQ(0, KAQ.NumItems);
  EXPECT_TRUE(KSchedAQUsageCalls.empty());
}

// The expected state is worked out anew when it was idle or when the job was created in the
// current second: a running job gets running, any other state here gets starting. Otherwise the
// old expectation stands, even if it disagrees with the state, as in the suspended row.
TEST_F(KSchedAQTest, SettlesTheExpectedState)
{
  const long Now = 1700000000, Earlier = 1699990000;
  struct Row {
    const char *Name;
    KJobStateEnum State, EState;
    long CTime;
    KJobStateEnum Want;
  } const Rows[] = {
      {"started the second it was submitted, still idle", kjsIdle, kjsRunning, Now, kjsStarting},
      {"expected idle, found running", kjsRunning, kjsIdle, Earlier, kjsRunning},
      {"expected idle, still idle", kjsIdle, kjsIdle, Earlier, kjsStarting},
      {"expected idle, found starting", kjsStarting, kjsIdle, Earlier, kjsStarting},
      {"created now, found running", kjsRunning, kjsNONE, Now, kjsRunning},
      {"known running job keeps its expectation", kjsRunning, kjsRunning, Earlier, kjsRunning},
      {"known job expected suspended is left alone", kjsRunning, kjsSuspended, Earlier,
       kjsSuspended},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row files a new local job under the same name, so the entry from the row before is
    // dropped first.
    KAQReset();
    kjob_t J = Job("j", R.State, R.EState, R.CTime);
    ASSERT_EQ(SUCCESS, KQueueAddAJob(&J));
    EXPECT_EQ(R.Want, J.EState);
    EXPECT_EQ(R.State, J.State) << "the job's own state is never changed";
  }
}

TEST_F(KSchedAQTest, KnownJobWritesThePreviouslyDetectedLine)
{
  KTestLog Log;
  Log.Start(9);
  kjob_t Known = Job("known", kjsRunning, kjsRunning, 1600000000);
  // Both jobs are equally old; only the idle expectation makes this one count as new.
  kjob_t Fresh = Job("fresh", kjsIdle, kjsIdle, 1600000000);
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&Known));
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&Fresh));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("previously detected active job 'known' added to KAQ"));
  // The longer message contains the shorter one, so the last check alone could not tell which line
  // was written for "fresh".
  EXPECT_EQ(std::string::npos, Text.find("previously detected active job 'fresh'"));
  EXPECT_NE(std::string::npos, Text.find("job 'fresh' added to KAQ"));
}

TEST_F(KSchedAQTest, CountsPreemptibleJobsByQoS)
{
  kqos_t Q5{};
  snprintf(Q5.Name, sizeof(Q5.Name), "%s", "q5");
  Q5.Index = 5;
  struct Row {
    const char *Name;
    kqos_t *Q;
    bool Preemptee;
    int Slot0, Slot5;
  } const Rows[] = {
      {"preemptible without QoS counts in slot 0", nullptr, true, 1, 0},
      {"preemptible in QoS 5 counts in slot 5", &Q5, true, 0, 1},
      {"not preemptible counts nowhere", &Q5, false, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The counters add up over calls, so they are cleared for every row to make the expected
    // values absolute.
    KAQPreempteeCountReset();
    kjob_t J = Job("p", kjsRunning, kjsRunning, 1600000000);
    J.Credential.Q = R.Q;
    if (R.Preemptee)
      bmset(&J.Flags, kjfPreemptee);
    ASSERT_EQ(SUCCESS, KQueueAddAJob(&J));
    EXPECT_EQ(R.Slot0, KSched.QOSPreempteeCount[0]);
    EXPECT_EQ(R.Slot5, KSched.QOSPreempteeCount[5]);
    J.Credential.Q = nullptr;
  }
}

TEST_F(KSchedAQTest, QoSIndexOutsideTheCountIsIgnored)
{
  kqos_t Q{};
  Q.Index = 256;
  kjob_t J = Job("p", kjsRunning, kjsRunning, 1600000000);
  J.Credential.Q = &Q;
  bmset(&J.Flags, kjfPreemptee);
  // An index that has no slot skips only the counting; the call still succeeds and the job is
  // filed.
  EXPECT_EQ(SUCCESS, KQueueAddAJob(&J));
  EXPECT_EQ(&J, InAQ("p"));
  J.Credential.Q = nullptr;
}

TEST_F(KSchedAQTest, SameNameReplacesTheEntry)
{
  kjob_t First = Job("dup", kjsRunning, kjsRunning, 1600000000);
  kjob_t Second = Job("dup", kjsRunning, kjsRunning, 1600000000);
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&First));
  // The job name is the key, so the second call overwrites the pointer and the item count stays at
  // 1.
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&Second));
  EXPECT_EQ(1, KAQ.NumItems);
  EXPECT_EQ(&Second, InAQ("dup"));
}

TEST_F(KSchedAQTest, DumpListsEveryActiveJob)
{
  kjob_t A = Job("alpha", kjsRunning, kjsRunning, 1600000000);
  kjob_t B = Job("beta", kjsStarting, kjsStarting, 1600000000);
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&A));
  ASSERT_EQ(SUCCESS, KQueueAddAJob(&B));
  KTestLog Log;
  // Logging starts after the jobs are added, so the names found below come from the dump and not
  // from the lines written on adding.
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KAQDump());
  const std::string Text = Log.Text();
  const auto Head = Text.find("active jobs: ");
  ASSERT_NE(std::string::npos, Head);
  EXPECT_GT(Text.find("[alpha]"), Head);
  EXPECT_GT(Text.find("[beta]"), Head);
  // find returns npos, the largest value, for a missing name, and that would pass the comparisons
  // above. These checks prove that the names are present.
  EXPECT_NE(std::string::npos, Text.find("[beta]"));
  EXPECT_NE(std::string::npos, Text.find("[alpha]"));
}
