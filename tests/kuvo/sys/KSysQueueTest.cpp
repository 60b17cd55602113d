/*
 * Drives the socket queue and the job-action queue through their add and dequeue calls, and checks
 * what each call returns together with what it leaves in the shared globals. Both queues feed one
 * transaction count and one wake signal, so several tests mix sockets and actions on purpose. A
 * submission draws a job number and, with the journal switched on, writes its journal line before
 * a consumer can take it. The fixtures put the global state back around each test, and the tests
 * with threads join their producers before they check totals.
 */
#include "KSysQueue.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KCPJournal.h"
#include "KCP.h"
#include "KCPSpoolReset.h"
#include "KJobAction.h"
#include "KLog.h"
#include "KSU.h"
#include "KSysTestUtil.h"
#include "KSysWake.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

using ksystest::ReadFile;
using ksystest::TempDir;

namespace {

// The scheduler, checkpoint, journal, spool and queue states are globals, so they are reset both
// before and after each test. Numbers or entries left by one test would otherwise shift the exact
// counts expected by the next.
class KSysQueueTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KCPSubmitJournalReset();
    KCPSpoolReset();
    KSysQueueReset();
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    KCPSubmitJournalReset();
    KCPSpoolReset();
    KSysQueueReset();
    KCPReset();
    KSchedReset();
  }

  // Returns a newly allocated action that belongs to the caller. A successful add hands it to the
  // queue, and whoever dequeues it must destroy it; after a refused add it is still the caller's.
  // Without JobXML the description stays as the allocation left it.
  static kjob_action_t *Action(KJobCtlCmdEnum A, const char *User, const char *JobXML = nullptr)
  {
    kjob_action_t *JA = nullptr;
    KJobActionAllocate(&JA);
    JA->Action = A;
    KUStrCpy(JA->User, User, sizeof(JA->User));
    if (JobXML != nullptr)
      KXMLFromString(&JA->JE, JobXML);
    return JA;
  }

  static ksocket_t *Socket()
  {
    ksocket_t *S = nullptr;
    KSUCreate(&S);
    return S;
  }

  // The parameter is a copy of the pointer, so KUFree can change only this local one. The caller's
  // variable keeps the old address and must not be used afterwards.
  static void FreeSocket(ksocket_t *S)
  {
    KSUFree(S);
    KUFree(&S);
  }
};

} // namespace

TEST_F(KSysQueueTest, EmptyQueuesFailAndLeaveThePointer)
{
  // The address 0x1 is only compared, never followed. It differs from null, so a failed dequeue
  // that cleared the output would be noticed as well.
  ksocket_t *Marker = reinterpret_cast<ksocket_t *>(0x1);
  ksocket_t *S = Marker;
  EXPECT_EQ(FAILURE, KSysDequeueSocket(&S));
  EXPECT_EQ(Marker, S);
  EXPECT_EQ(FAILURE, KSysDequeueSocket(nullptr));

  kjob_action_t *AMarker = reinterpret_cast<kjob_action_t *>(0x1);
  kjob_action_t *JA = AMarker;
  EXPECT_EQ(FAILURE, KSysDequeueJobAction(&JA));
  EXPECT_EQ(AMarker, JA);
  EXPECT_EQ(FAILURE, KSysDequeueJobAction(nullptr));
  EXPECT_EQ(TRUE, KSysJobActionQueueIsEmpty());
}

// Queueing a request wakes the main thread at once: its wait ends without waiting out its
// time-out (a minute here, so a missing ring shows up as a hung test). The first job action
// queued rings too (the client-service phase ends early for it); one queued behind it does not.
TEST_F(KSysQueueTest, QueueingWakesTheMainThread)
{
  // Uses up a ring that may be pending from earlier, so that the waits below answer only to the
  // adds made in this test.
  KSysWaitForWake(0);
  ksocket_t *S = Socket();
  std::thread Producer([S] { KSysAddSocketToQueue(S); });
  EXPECT_EQ(TRUE, KSysWaitForWake(60000)) << "a queued socket rings";
  Producer.join();

  kjob_action_t *JA = Action(kjcmCancel, "ann");
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(JA, nullptr, FALSE));
  // A wait that returns TRUE also consumes the ring. That is why the wait after the second add can
  // return FALSE, although the first action is still queued.
  EXPECT_EQ(TRUE, KSysWaitForWake(0)) << "the first job action queued rings";
  kjob_action_t *JB = Action(kjcmCancel, "bob");
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(JB, nullptr, FALSE));
  EXPECT_EQ(FALSE, KSysWaitForWake(0)) << "one queued behind it does not";
  EXPECT_EQ(2, KSysJobActionQueueSize());

  ksocket_t *Out = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueSocket(&Out));
  FreeSocket(Out);
  // Both actions have to leave, because the next add rings only if it finds the action queue
  // empty.
  for (int I = 0; I < 2; I++) {
    kjob_action_t *OutA = nullptr;
    ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&OutA));
    KJobActionDestroy(&OutA);
  }
  kjob_action_t *JC = Action(kjcmCancel, "cy");
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(JC, nullptr, FALSE));
  EXPECT_EQ(TRUE, KSysWaitForWake(0)) << "the first one queued after the queue emptied rings";
  kjob_action_t *OutC = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&OutC));
  KJobActionDestroy(&OutC);
}

// A socket that cannot be queued rings nothing.
TEST_F(KSysQueueTest, RefusedSocketDoesNotWake)
{
  KSysWaitForWake(0);
  EXPECT_EQ(FAILURE, KSysAddSocketToQueue(nullptr));
  EXPECT_EQ(FALSE, KSysWaitForWake(0));
}

TEST_F(KSysQueueTest, BothQueuesShareTheTransactionCount)
{
  // Starting from 5 instead of zero shows that adds and takes move the count relative to its
  // present value: 5 plus one socket and one action is 7, and two takes bring it back to 5.
  KSched.TransactionCount.store(5);
  ksocket_t *S = Socket();
  kjob_action_t *JA = Action(kjcmCancel, "ann");
  ASSERT_EQ(SUCCESS, KSysAddSocketToQueue(S));
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(JA, nullptr, FALSE));
  EXPECT_EQ(7, KSched.TransactionCount.load());
  EXPECT_GE(KSched.HistMaxTransactionCount.load(), 7);

  ksocket_t *Out = nullptr;
  kjob_action_t *OutA = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueSocket(&Out));
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&OutA));
  EXPECT_EQ(S, Out);
  EXPECT_EQ(JA, OutA);
  EXPECT_EQ(5, KSched.TransactionCount.load());
  // The historical maximum keeps its peak when the queues drain, while the current count falls.
  EXPECT_GE(KSched.HistMaxTransactionCount.load(), 7);
  FreeSocket(Out);
  KJobActionDestroy(&OutA);
}

TEST_F(KSysQueueTest, SocketsLeaveInOrderAndAreStampedOnlyWhenTaken)
{
  ksocket_t *A = Socket(), *B = Socket();
  A->CreateTime = 1;
  ASSERT_EQ(SUCCESS, KSysAddSocketToQueue(A));
  ASSERT_EQ(SUCCESS, KSysAddSocketToQueue(B));
  EXPECT_EQ(FAILURE, KSysAddSocketToQueue(nullptr));
  EXPECT_EQ(2, KSysSocketQueueSize());

  ksocket_t *Out = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueSocket(&Out));
  EXPECT_EQ(A, Out);
  EXPECT_NE(0UL, A->ProcessTime);
  EXPECT_EQ(0UL, B->ProcessTime) << "a socket still queued is not stamped";
  ASSERT_EQ(SUCCESS, KSysDequeueSocket(&Out));
  EXPECT_EQ(B, Out);
  // Freed through A and B, since the second dequeue overwrote Out and it no longer leads to the
  // first socket.
  FreeSocket(A);
  FreeSocket(B);
}

// Job numbers go on from the stored job-id counter (a restart), each stored before it is
// handed out; past the maximum they start again at the minimum, and the stored counter is
// never lowered.
TEST_F(KSysQueueTest, JobNumbersGoOnFromTheStoredCounterAndAreStoredFirst)
{
  // The value is stored before KCPSpoolReset so that numbering resumes from it after the reset:
  // with 500 stored, the first number drawn is 501.
  KSched.idStorage.setID(kirJobID, 500);
  KCPSpoolReset();
  // A narrow range lets the wrap happen on the third draw.
  KSched.MinJobCounter = 10;
  KSched.MaxJobCounter = 502;
  struct Row {
    const char *Name;
    int Want;
    long Stored;
  };
  // The draws give 501, then 502; 503 would exceed the maximum, so the third starts again at 10
  // and the fourth gives 11. The stored counter stays at 502 in the last two rows because 10 and
  // 11 are below it.
  const Row Rows[] = {
    {"next after the stored counter", 501, 501},
    {"the maximum", 502, 502},
    {"past the maximum: the minimum", 10, 502},
    {"then on from there", 11, 502},
  };
  // The rows depend on each other: each one continues from the number drawn by the row before, so
  // they cannot be reordered or run alone.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int ID = 0;
    ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(Action(kjcmSubmit, "ann"), &ID, TRUE));
    EXPECT_EQ(R.Want, ID);
    EXPECT_EQ(R.Stored, KSched.idStorage.getID(kirJobID));
  }
}

TEST_F(KSysQueueTest, CancellationKeepsNumberZeroAndLeavesTheCounter)
{
  kjob_action_t *Cancel = Action(kjcmCancel, "ann");
  // Starts at -1 so that an output left untouched can be told from one set to the cancellation's
  // own number, 0.
  int ID = -1;
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(Cancel, &ID, FALSE));
  EXPECT_EQ(-1, ID);
  kjob_action_t *Sub = Action(kjcmSubmit, "ann");
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(Sub, &ID, TRUE));
  EXPECT_EQ(1, ID) << "the cancellation drew no number";

  kjob_action_t *JA = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
  EXPECT_EQ(0, JA->ID);
  KJobActionDestroy(&JA);
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
  EXPECT_EQ(1, JA->ID);
  KJobActionDestroy(&JA);
}

// The client-service phase carries out the queue when it holds a cancellation (a client
// thread waits for its reply): the queue tells so while any cancellation is in it, through
// every order of adds and takes, and after a reset.
TEST_F(KSysQueueTest, TheQueueTellsWhileACancellationWaitsInIt)
{
  EXPECT_EQ(FALSE, KSysJobActionQueueHasCancel());
  // Rows: the actions added (S submit, C cancel) and then the number taken, and the answer.
  const struct {
    // Actions leave from the front, so the order of the letters matters. "CSC" less 1 leaves S and
    // C, hence TRUE; "CS" less 1 leaves only S, hence FALSE. "CC" less 1 shows that taking one
    // cancellation must not hide a second one.
    const char *Add;
    int Take;
    kbool_t Has;
  } Rows[] = {
      {"S", 0, FALSE},  {"SS", 1, FALSE}, {"C", 0, TRUE},   {"C", 1, FALSE},
      {"SC", 1, TRUE},  {"SC", 2, FALSE}, {"CS", 1, FALSE}, {"CSC", 1, TRUE},
      {"CSC", 2, TRUE}, {"CSC", 3, FALSE}, {"CC", 1, TRUE},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(std::string(R.Add) + " less " + std::to_string(R.Take));
    for (const char *C = R.Add; *C != '\0'; C++)
      ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(Action(*C == 'C' ? kjcmCancel : kjcmSubmit, "ann"),
                                                 nullptr, FALSE));
    for (int I = 0; I < R.Take; I++) {
      kjob_action_t *JA = nullptr;
      ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
      KJobActionDestroy(&JA);
    }
    EXPECT_EQ(R.Has, KSysJobActionQueueHasCancel());
    // Empties the queue so that the next row starts from nothing, and checks that the answer falls
    // back to FALSE.
    kjob_action_t *JA = nullptr;
    while (KSysDequeueJobAction(&JA) == SUCCESS)
      KJobActionDestroy(&JA);
    EXPECT_EQ(FALSE, KSysJobActionQueueHasCancel()) << "emptied";
  }
  // A reset forgets a cancellation left in the queue with the queue.
  kjob_action_t *Left = Action(kjcmCancel, "ann");
  ASSERT_EQ(SUCCESS, KSysAddJobActionToQueue(Left, nullptr, FALSE));
  EXPECT_EQ(TRUE, KSysJobActionQueueHasCancel());
  KSysQueueReset();
  EXPECT_EQ(FALSE, KSysJobActionQueueHasCancel());
  // The action outlives the reset and is destroyed here, so KSysQueueReset must only forget queued
  // actions and not free them.
  KJobActionDestroy(&Left);
}

TEST_F(KSysQueueTest, ConcurrentProducersGetDistinctNumbersInQueueOrder)
{
  constexpr int Threads = 8, Each = 500;
  std::vector<std::thread> P;
  // Sized before the threads start, and each thread appends only to its own element, so the inner
  // vectors need no lock.
  std::vector<std::vector<int>> Got(Threads);
  std::atomic<int> Sockets{0};
  for (int T = 0; T < Threads; T++) {
    P.emplace_back([T, &Got, &Sockets] {
      for (int I = 0; I < Each; I++) {
        int ID = 0;
        kjob_action_t *JA = Action(kjcmSubmit, "ann");
        EXPECT_EQ(SUCCESS, KSysAddJobActionToQueue(JA, &ID, TRUE));
        Got[T].push_back(ID);
        // Sockets arrive at the same time and share the count.
        if (I % 10 == 0 && KSysAddSocketToQueue(Socket()) == SUCCESS)
          Sockets++;
      }
    });
  }
  for (std::thread &T : P)
    T.join();

  // Nothing is taken before the joins, so the peak equals the current count. Each of the 8 threads
  // queues 500 actions and tries a socket on every tenth pass, which makes 4000 actions and, if
  // all sockets are accepted, 400 sockets: 4400 in total.
  EXPECT_EQ(Threads * Each + Sockets.load(), KSched.TransactionCount.load());
  EXPECT_EQ(Threads * Each + Sockets.load(), KSched.HistMaxTransactionCount.load());

  std::vector<int> Order;
  kjob_action_t *JA = nullptr;
  while (KSysDequeueJobAction(&JA) == SUCCESS) {
    Order.push_back(JA->ID);
    KJobActionDestroy(&JA);
  }
  ASSERT_EQ(static_cast<size_t>(Threads * Each), Order.size());
  // Numbers start at 1 without gaps, and the place in the queue matches the number. This holds
  // only if drawing a number and appending the action are one step for other producers; otherwise
  // number 8 could be queued ahead of number 7.
  for (size_t I = 0; I < Order.size(); I++)
    ASSERT_EQ(static_cast<int>(I) + 1, Order[I]) << "queue order must follow the numbers";
  for (const std::vector<int> &G : Got)
    EXPECT_TRUE(std::is_sorted(G.begin(), G.end())) << "each producer sees rising numbers";

  ksocket_t *S = nullptr;
  while (KSysDequeueSocket(&S) == SUCCESS)
    FreeSocket(S);
  EXPECT_EQ(0, KSched.TransactionCount.load());
}

class KSysQueueJournalTest : public KSysQueueTest {
 protected:
  void SetUp() override
  {
    // The base set-up runs first because it calls KCPReset; the journal switch is set after that.
    // The journal is left closed here, and a test that wants it to work opens it itself.
    KSysQueueTest::SetUp();
    KCP.UseSubmitJournal = TRUE;
    File = Tmp.Path + "/" + KCP_JOURNAL_FILE;
  }
  TempDir Tmp;
  std::string File;
};

TEST_F(KSysQueueJournalTest, SubmissionIsJournalledBeforeItCanBeTaken)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  constexpr int Threads = 4, Each = 50;
  std::atomic<int> Done{0};
  std::vector<std::thread> P;
  for (int T = 0; T < Threads; T++) {
    P.emplace_back([&Done] {
      for (int I = 0; I < Each; I++) {
        kjob_action_t *JA = Action(kjcmSubmit, "ann", "<job><Owner>ann</Owner></job>");
        EXPECT_EQ(SUCCESS, KSysAddJobActionToQueue(JA, nullptr, TRUE));
      }
      Done++;
    });
  }

  // The main thread: every action it takes must already have its line in the journal.
  int Taken = 0;
  std::vector<int> Missing;
  // Ends on the number of actions taken, 4 times 50, and not on an empty queue: the queue may well
  // run empty while producers are still adding.
  while (Taken < Threads * Each) {
    kjob_action_t *JA = nullptr;
    if (KSysDequeueJobAction(&JA) == FAILURE) {
      std::this_thread::yield();
      continue;
    }
    // Read again after each take, because the question is what the file holds at the moment the
    // action becomes available.
    std::string Text = ReadFile(File);
    std::string Line = "ann " + std::to_string(JA->ID) + " <job><Owner>ann</Owner></job>\n";
    // The space after the number keeps job 1 from matching the line of job 11. The offset found
    // must equal JournalID, which is the byte position where the action's line begins.
    size_t At = Text.find(Line);
    // Failures are collected instead of asserted here: a fatal assertion would leave the function
    // with threads still joinable, and destroying those ends the program.
    if (At == std::string::npos || At != JA->JournalID)
      Missing.push_back(JA->ID);
    KJobActionDestroy(&JA);
    Taken++;
  }
  for (std::thread &T : P)
    T.join();
  EXPECT_TRUE(Missing.empty()) << Missing.size() << " actions were taken before their line";
}

TEST_F(KSysQueueJournalTest, FailedJournalWriteRefusesTheSubmission)
{
  // Journal switched on but not open: the number cannot be made durable.
  kjob_action_t *JA = Action(kjcmSubmit, "ann", "<job/>");
  int ID = 0;
  // The refusal must leave no trace: no action queued, no transaction counted, and ownership
  // unchanged.
  EXPECT_EQ(FAILURE, KSysAddJobActionToQueue(JA, &ID, TRUE));
  EXPECT_EQ(TRUE, KSysJobActionQueueIsEmpty());
  EXPECT_EQ(0, KSched.TransactionCount.load());
  KJobActionDestroy(&JA); // still the caller's

  // A replayed submission (number given, nothing journalled again) is queued.
  JA = Action(kjcmSubmit, "ann", "<job/>");
  JA->ID = 17;
  EXPECT_EQ(SUCCESS, KSysAddJobActionToQueue(JA, nullptr, FALSE));
  EXPECT_EQ(FALSE, KSysJobActionQueueIsEmpty());
}

TEST_F(KSysQueueJournalTest, JobDescriptionNeverReachesTheLog)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  std::string Log = Tmp.Path + "/kuvo.log";
  int Old = klog.Threshold.load();
  // The threshold is raised and all facilities are enabled so that the trace of the queueing is
  // really written.
  klog.Threshold = 9;
  bmset(&klog.FacilityBM, fALL);
  ASSERT_EQ(SUCCESS, KLogInitialize(Log.c_str(), -1, 1));
  kjob_action_t *JA = Action(kjcmSubmit, "ann", "<job><Env>DBPASS=s3cr3t</Env></job>");
  EXPECT_EQ(SUCCESS, KSysAddJobActionToQueue(JA, nullptr, TRUE));
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
  KJobActionDestroy(&JA);
  klog.Threshold = Old;
  KLogReset();
  std::string Text = ReadFile(Log);
  // Without this check an empty log would also satisfy the one below it.
  EXPECT_NE(std::string::npos, Text.find("queueing job action submit")) << "trace was written";
  EXPECT_EQ(std::string::npos, Text.find("s3cr3t"));
}
