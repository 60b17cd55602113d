/*
 * Feeds made-up accounting manager responses through the response queue and checks their effect on
 * the manager's recorded state and on the jobs they name. Answer does the round trip: it allocates
 * a response, pushes it with KAMResponsePush and has KSchedHandleAMResponses drain the queue at
 * once. One test pushes from several threads while the main thread drains, and another checks how
 * the manager record itself is initialized. KAM, KAMResponseQueue, KSched and the job tables are
 * global, so they are reset before and after each test.
 */
#include "KAMResponse.h"

#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

class KAMResponseTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KJobTablesReset();
    KAMReset();
    // The times are set after KSchedReset, which would otherwise discard them.
    KSched.Time = 1700000000;
    KSched.DeferTime = 3600;
  }
  void TearDown() override
  {
    KAMReset();
    KJobTablesReset();
    KSchedReset();
  }

  // EXPECT does not stop the test, so a failed creation is reported and null is returned; the
  // check below keeps the state from being written through it.
  kjob_t *Job(const char *Name, KJobStateEnum State = kjsStarting)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    if (J != nullptr)
      J->State = State;
    return J;
  }

  // Queues and applies one response.
  void Answer(const char *Name, KAMActionEnum A, int S3C, KAMJFActionEnum FA = kamjfaNONE,
              const char *Msg = "", KXMLOTypeEnum OType = kxoJob, unsigned long QTime = 0)
  {
    // The fixture never deletes the response: after the push it belongs to the queue side, and R
    // must not be touched again.
    auto *R = new kamresponse_t{};
    R->Id = ++Ids;
    R->OType = OType;
    strcpy(R->OName, Name);
    R->Action = A;
    R->S3C = S3C;
    R->FailureAction = FA;
    R->Message = Msg;
    R->QTime = QTime;
    // ASSERT leaves only this function, which must return void for that reason. The calling test
    // goes on after a failed push.
    ASSERT_EQ(SUCCESS, KAMResponsePush(R));
    KSchedHandleAMResponses();
    EXPECT_EQ(0, KAMResponseQueue.Size);
  }

  static bool HasMessage(const kmb_t *MB, const char *Text)
  {
    for (; MB != nullptr; MB = MB->Next)
      if (MB->Data != nullptr && strcmp(MB->Data, Text) == 0)
        return true;
    return false;
  }

  int Ids = 0;
};

} // namespace

TEST_F(KAMResponseTest, HealthFollowsTheLastCodeEvenWithoutAJob)
{
  struct Row {
    const char *Name;
    int S3C;
    KRMStateEnum Want;
  };
  // The order of the rows matters, since KAM.State carries over. Code 55 is expected to leave
  // krmsCorrupt only because the row with code 30 set it just before, and code 78 must then bring
  // the state back to active.
  const Row Rows[] = {
      {"network failure", 21, krmsDown},      {"success", 0, krmsActive},
      {"connection failure", 22, krmsDown},   {"warning", 19, krmsActive},
      {"message format error", 30, krmsCorrupt}, {"other code leaves it", 55, krmsCorrupt},
      {"no funds is a server answer", 78, krmsActive},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // No job of this name is created, so the state has to be updated even when the job lookup
    // finds nothing.
    Answer("gone.1", kamactStart, R.S3C);
    EXPECT_EQ(R.Want, KAM.State);
  }
}

TEST_F(KAMResponseTest, FailedStartAppliesTheFailureAction)
{
  struct Row {
    const char *Name;
    KAMJFActionEnum FA;
    int RunFlag; // 0 none, else the job flag
    KHoldTypeEnum WantHold;
  };
  const Row Rows[] = {
      {"defer", kamjfaDefer, 0, khDefer},
      {"hold", kamjfaHold, 0, khSystem},
      {"run-now job is not held", kamjfaHold, kjifRunNow, khNONE},
      {"run-always job is not held", kamjfaDefer, kjifRunAlways, khNONE},
      {"retry leaves it", kamjfaRetry, 0, khNONE},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row gets a new job, job.1 to job.5, so holds, flags and messages of one row cannot show
    // up in the next.
    std::string Name = "job." + std::to_string(++N);
    kjob_t *J = Job(Name.c_str());
    if (R.RunFlag != 0)
      bmset(&J->IFlags, R.RunFlag);
    Answer(Name.c_str(), kamactStart, 75, R.FA, "server error");
    EXPECT_EQ(kjsIdle, J->State) << "a failed start returns the job to idle";
    if (R.WantHold != khNONE)
      EXPECT_EQ(TRUE, bmisset(&J->Hold, R.WantHold));
    else
      EXPECT_EQ(FALSE, bmisset(&J->Hold, khDefer) || bmisset(&J->Hold, khSystem));
    EXPECT_FALSE(bmisset(&J->IFlags, kjifAMReserved));
    // For the first row the full text is "Failure registering job Start (job.1) with accounting
    // manager -- server error". HasMessage compares whole strings, so any change in wording fails.
    const std::string Text = "Failure registering job Start (" + Name +
                             ") with accounting manager -- server error";
    EXPECT_TRUE(HasMessage(J->MessageBuffer, Text.c_str()));
  }
}

TEST_F(KAMResponseTest, SuccessesMarkReservationsWaitsAndChargeTimes)
{
  kjob_t *J = Job("j1");
  // The wait flag and its message are set up by hand as a pair; a successful start has to remove
  // both.
  bmset(&J->IFlags, kjifAMWait);
  KMBAdd(&J->MessageBuffer, "waiting for accounting", nullptr, kmbtAMWait, 0, 0, nullptr);

  Answer("j1", kamactStart, 0);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifAMWait));
  EXPECT_FALSE(HasMessage(J->MessageBuffer, "waiting for accounting"));
  EXPECT_EQ(kjsStarting, J->State);

  Answer("j1", kamactResume, 0, kamjfaNONE, "", kxoJob, 1234);
  EXPECT_EQ(1234, J->LastChargeTime);
  // The pause brings time 999, but the charge time must become 0 and not 999, while the resume
  // before and the end after it store their own times.
  Answer("j1", kamactPause, 0, kamjfaNONE, "", kxoJob, 999);
  EXPECT_EQ(0, J->LastChargeTime);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifAMReserved));
  Answer("j1", kamactEnd, 0, kamjfaNONE, "", kxoJob, 4321);
  EXPECT_EQ(4321, J->LastChargeTime);

  // A failed continue with the failure action ignore still counts as reserved.
  Answer("j1", kamactContinue, 75, kamjfaIgnore);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
}

TEST_F(KAMResponseTest, OtherObjectsAndActionsAreDropped)
{
  kjob_t *J = Job("j1");
  // Code 0 on a start would reserve a job and mark the manager active. Here the object type alone
  // makes the response drop; in the next call it is the query action.
  Answer("j1", kamactStart, 0, kamjfaNONE, "", kxoRsv);
  Answer("j1", kamactQuery, 0);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_EQ(krmsNONE, KAM.State) << "a dropped response changes no state";
  KSchedHandleAMResponses(); // empty queue: nothing happens
}

TEST_F(KAMResponseTest, WorkerThreadsQueueWhileTheMainThreadDrains)
{
  kjob_t *J = Job("j1");
  std::vector<std::thread> Workers;
  for (int W = 0; W < 4; W++) {
    // W is captured by value because the loop changes it while threads are already running. The
    // ids then never collide: worker 0 uses 0 to 49, worker 3 uses 300 to 349.
    Workers.emplace_back([W] {
      for (int I = 0; I < 50; I++) {
        auto *R = new kamresponse_t{};
        R->Id = W * 100 + I;
        R->OType = kxoJob;
        strcpy(R->OName, "j1");
        R->Action = kamactStart;
        KAMResponsePush(R);
      }
    });
  }
  // The main thread drains while the workers push; what is left is drained after them.
  for (int I = 0; I < 20; I++)
    KSchedHandleAMResponses();
  for (std::thread &T : Workers)
    T.join();
  // After the joins nobody pushes any more, so this last drain must leave the queue empty whatever
  // the earlier interleaving was.
  KSchedHandleAMResponses();
  EXPECT_EQ(0, KAMResponseQueue.Size);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_EQ(krmsActive, KAM.State);
}

// The record's key has no initializer of its own: a record made as KAccountingManager{} and
// the reset KAM still start with an empty key, and a reset wipes all of an old key.
TEST_F(KAMResponseTest, FreshRecordsHaveAnEmptyKey)
{
  // Memory full of junk first, so that a key left unset shows.
  std::vector<unsigned char> Raw(sizeof(KAccountingManager), 'x');
  // The braces matter: without them a member that has no initializer would keep the 'x' bytes the
  // storage was filled with.
  auto *A = new (Raw.data()) KAccountingManager{};
  EXPECT_EQ('\0', A->CSKey[0]);
  EXPECT_STREQ("localhost", A->Host);
  // An object made by placement new needs an explicit destructor call; the vector only frees the
  // raw bytes.
  A->~KAccountingManager();

  memset(KAM.CSKey, 's', sizeof(KAM.CSKey) - 1);
  KAM.CSKey[sizeof(KAM.CSKey) - 1] = '\0';
  KAMReset();
  EXPECT_EQ('\0', KAM.CSKey[0]);
  // A reset that only put a terminator at the front would pass the line above, so the whole array
  // is scanned for leftovers.
  EXPECT_EQ(nullptr, memchr(KAM.CSKey, 's', sizeof(KAM.CSKey)));
}
