/*
 * Checks how KUThread runs an operation, either in the calling thread or in a worker with a time
 * limit, then how signal names are read and written, and how ended children are reaped. RecordArgs
 * and BlockInRead report through the object passed as their first argument, which lets a test see
 * what the worker did after the call has returned. The reaping tests fork real processes, put
 * their PIDs on the shared list and then let KUClearChild collect them. A test therefore has to
 * bring a child to its end before it can expect the PID to leave the list.
 */
#include "KUThread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "KLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "KTestUtil.h"
#include "KTestLog.h"

using ktest::AwaitExit;

namespace {

// The PID list and TrigPIDs outlive a single test, so they are cleared on both sides of it; a PID
// left behind would otherwise be waited for by the next test.
class KUThreadTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    TrigPIDsReset();
    KUPidTableInitialize();
  }
  void TearDown() override
  {
    KUPidTableClose();
    TrigPIDsReset();
    KLogReset();
  }

  void CaptureLog(int Threshold)
  {
    TestLog.Start(Threshold);
  }

  std::string LogText()
  {
    return TestLog.Text();
  }

  KTestLog TestLog;
};

// -- driver operations used by the tests

struct Seen {
  void *Arg[KTHREAD_MAXARGS];
  std::thread::id Thread;
};

static int RecordArgs(void *A0, void *A1, void *A2, void *A3, void *A4, void *A5, void *A6,
                      void *A7, void *A8, void *A9, void *A10, void *A11)
{
  Seen *S = static_cast<Seen *>(A0);
  // The parameters are gathered in order, so that index i of Arg is argument i and a test can
  // compare them in a loop.
  void *All[KTHREAD_MAXARGS] = {A0, A1, A2, A3, A4, A5, A6, A7, A8, A9, A10, A11};
  memcpy(S->Arg, All, sizeof(All));
  S->Thread = std::this_thread::get_id();
  // A value the threaded test can tell from the SUCCESS that KUThread itself returns: 7 has to
  // turn up in RC.
  return 7;
}

static int Fails(void *, void *, void *, void *, void *, void *, void *, void *, void *, void *,
                 void *, void *)
{
  return FAILURE;
}

// Holds Held (a std::mutex) through a scoped lock and blocks in read() on pipe end *ReadFD,
// a cancellation point; Unwound is set by a destructor when its stack is unwound.
struct Blocker {
  std::mutex Held;
  int ReadFD = -1;
  std::mutex M;
  std::condition_variable CV;
  bool Unwound = false;
  bool Holding = false;
};

struct UnwindMark {
  Blocker *B;
  ~UnwindMark()
  {
    // Notifying with M still held keeps the waiting test inside its wait until notify_all is done,
    // so CV is no longer used by the time the test deletes the Blocker.
    std::lock_guard<std::mutex> L(B->M);
    B->Unwound = true;
    B->CV.notify_all();
  }
};

static int BlockInRead(void *A0, void *, void *, void *, void *, void *, void *, void *, void *,
                       void *, void *, void *)
{
  Blocker *B = static_cast<Blocker *>(A0);
  // Must be declared before Lock. Destructors run in reverse order, so Held is already released
  // when Unwound becomes true, and the test may try Held as soon as it sees the mark.
  UnwindMark Mark{B};
  std::lock_guard<std::mutex> Lock(B->Held);
  {
    std::lock_guard<std::mutex> L(B->M);
    B->Holding = true;
    B->CV.notify_all();
  }
  char C;
  ssize_t N = read(B->ReadFD, &C, 1);
  return (N == 1) ? SUCCESS : FAILURE;
}

static krm_t ThreadedPBS()
{
  krm_t R{};
  strcpy(R.Name, "pbs1");
  R.Type = krmtPBS;
  bmset(&R.Flags, krmfThreadedActions);
  return R;
}

// -- KUThread

TEST_F(KUThreadTest, RunsDirectlyUnlessThreadedPBS)
{
  // Wiki has the flag but the wrong type, and PBSPlain the right type but no flag, so each misses
  // just one of the two conditions for a worker thread.
  krm_t Wiki{};
  Wiki.Type = krmtWiki;
  bmset(&Wiki.Flags, krmfThreadedActions);
  krm_t PBSPlain{};
  PBSPlain.Type = krmtPBS;

  struct Row {
    const char *Name;
    krm_t *R;
  } Rows[] = {{"no resource manager", nullptr}, {"not PBS", &Wiki}, {"PBS without flag", &PBSPlain}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Seen S{};
    // Both start with values the call has to replace: RC goes from -1 to 7 and Lock from 5 to 0.
    int RC = -1, Lock = 5;
    EXPECT_EQ(7, KUThread(RecordArgs, 0, &RC, &Lock, Rw.R, 1, &S));
    EXPECT_EQ(7, RC);
    EXPECT_EQ(0, Lock);
    EXPECT_EQ(std::this_thread::get_id(), S.Thread);
  }
}

TEST_F(KUThreadTest, NoOperationIsABadParameter)
{
  int RC = -1;
  EXPECT_EQ(FAILURE, KUThread(nullptr, 5, &RC, nullptr, nullptr, 0));
  EXPECT_EQ(kscBadParam, RC);
}

TEST_F(KUThreadTest, PassesAtMostTwelveArgumentsAndNullsTheRest)
{
  // Only the addresses matter. With &S in front, &V[1] to &V[11] fill the twelve slots, and
  // &V[12], the thirteenth argument, is dropped.
  int V[13];
  Seen S{};
  KUThread(RecordArgs, 0, nullptr, nullptr, nullptr, 13, &S, &V[1], &V[2], &V[3], &V[4], &V[5],
           &V[6], &V[7], &V[8], &V[9], &V[10], &V[11], &V[12]);
  EXPECT_EQ(&S, S.Arg[0]);
  for (int i = 1; i < KTHREAD_MAXARGS; i++)
    EXPECT_EQ(&V[i], S.Arg[i]) << i;

  // The count decides what is read: with 2, slots 0 and 1 are filled and slots 2 to 11 must be
  // null.
  Seen S2{};
  KUThread(RecordArgs, 0, nullptr, nullptr, nullptr, 2, &S2, &V[1]);
  EXPECT_EQ(&V[1], S2.Arg[1]);
  for (int i = 2; i < KTHREAD_MAXARGS; i++)
    EXPECT_EQ(nullptr, S2.Arg[i]) << i;
}

TEST_F(KUThreadTest, ThreadedCallReturnsTheOperationsResultThroughRC)
{
  krm_t R = ThreadedPBS();
  Seen S{};
  int RC = -1, Lock = 0;
  EXPECT_EQ(SUCCESS, KUThread(RecordArgs, 5, &RC, &Lock, &R, 1, &S));
  EXPECT_EQ(7, RC);
  EXPECT_EQ(0, Lock);
  EXPECT_NE(std::this_thread::get_id(), S.Thread);

  // The call's own result only says the operation returned in time.
  RC = -1;
  EXPECT_EQ(SUCCESS, KUThread(Fails, 5, &RC, nullptr, &R, 0));
  EXPECT_EQ(FAILURE, RC);
}

TEST_F(KUThreadTest, OverrunningWorkerIsCancelledAndReleasesOnlyItsOwnLocks)
{
  krm_t R = ThreadedPBS();
  // Nothing is written to the pipe and its write end stays open, so read() gets neither data nor
  // end of file, and only cancellation can end the worker.
  int FD[2];
  ASSERT_EQ(0, pipe(FD));
  auto *B = new Blocker; // outlives the test body if the worker were never cancelled
  B->ReadFD = FD[0];

  std::mutex Mine; // held by this thread throughout: a cancelled worker must not release it
  Mine.lock();

  int RC = -1, Lock = 0;
  // 1000 counts as microseconds: the 0.2 s floor applies.
  EXPECT_EQ(FAILURE, KUThread(BlockInRead, 1000, &RC, &Lock, &R, 1, B));
  EXPECT_EQ(kscTimeout, RC);
  EXPECT_EQ(1, Lock);

  {
    // KUThread may return before the worker has finished unwinding, hence the wait. The 30 seconds
    // are an upper limit; the test goes on as soon as Unwound is set.
    std::unique_lock<std::mutex> L(B->M);
    ASSERT_TRUE(B->CV.wait_for(L, std::chrono::seconds(30), [&] { return B->Unwound; }))
      << "the worker was not cancelled";
  }
  // Its scoped lock was released by the unwinding ...
  EXPECT_TRUE(B->Held.try_lock());
  B->Held.unlock();
  // ... and nobody else's was.
  std::atomic<bool> OtherGot{true};
  // Asked from another thread because calling try_lock on a std::mutex the caller already owns is
  // undefined.
  std::thread([&] {
    OtherGot = Mine.try_lock();
    if (OtherGot)
      Mine.unlock();
  }).join();
  EXPECT_FALSE(OtherGot);
  Mine.unlock();

  close(FD[0]);
  close(FD[1]);
  delete B;
}

TEST_F(KUThreadTest, ForkReturnsTheChildPid)
{
  // The child leaves through _exit, so it does not run the rest of the tests or flush output
  // buffers copied from the parent.
  int P = KUFork();
  if (P == 0)
    _exit(42);
  ASSERT_GT(P, 0);
  int Status = 0;
  ASSERT_EQ(P, waitpid(P, &Status, 0));
  EXPECT_EQ(42, WEXITSTATUS(Status));
}

// -- signal names

TEST_F(KUThreadTest, SignalFromString)
{
  struct Row {
    const char *In;
    int Want;
    int RC;
  } Rows[] = {
    {"15", 15, SUCCESS},      {"SIGTERM", 15, SUCCESS}, {"sigterm", 15, SUCCESS},
    {"Term", 15, SUCCESS},    {"tmin", 32, SUCCESS},    {"SIGKILL", 9, SUCCESS},
    {"99", 99, SUCCESS},      {"-9", 0, FAILURE},       {"0", 0, FAILURE},
    {"[NONE]", 0, FAILURE},   {"rtmin", 0, FAILURE},    {"", 0, FAILURE},
    {"termx", 0, FAILURE},    {"sig", 0, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    // Starting at -1 shows that a refused text still writes 0. A number is taken without a
    // matching name, as "99" shows, while "sig" has nothing left after its prefix.
    int N = -1;
    EXPECT_EQ(R.RC, KUSignalFromString(R.In, &N));
    EXPECT_EQ(R.Want, N);
  }
  int N = -1;
  EXPECT_EQ(FAILURE, KUSignalFromString(nullptr, &N));
  EXPECT_EQ(0, N);
  EXPECT_EQ(FAILURE, KUSignalFromString("15", nullptr));
}

TEST_F(KUThreadTest, SignalTableFollowsTheSystemNumbers)
{
  // The expected numbers come from the system's own macros, since values such as SIGUSR1 differ
  // between platforms.
  struct Row {
    const char *Name;
    int Num;
  } Rows[] = {{"hup", SIGHUP},   {"int", SIGINT},   {"kill", SIGKILL}, {"usr1", SIGUSR1},
              {"segv", SIGSEGV}, {"usr2", SIGUSR2}, {"term", SIGTERM}, {"chld", SIGCHLD},
              {"cont", SIGCONT}, {"stop", SIGSTOP}, {"xcpu", SIGXCPU}, {"sys", SIGSYS}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int N = 0;
    EXPECT_EQ(SUCCESS, KUSignalFromString(R.Name, &N));
    EXPECT_EQ(R.Num, N);
  }
}

TEST_F(KUThreadTest, BuildSignalString)
{
  // A number of 0 or more wins over the name, so 0 with "kill" gives "0". With -1 the name is
  // used, and SIG is put in front only if it is neither there in some letter case nor the text a
  // number.
  struct Row {
    int Num;
    const char *Name, *Want;
    int RC;
  } Rows[] = {
    {9, nullptr, "9", SUCCESS},          {0, "kill", "0", SUCCESS},
    {-1, "kill", "SIGkill", SUCCESS},    {-1, "SIGKILL", "SIGKILL", SUCCESS},
    {-1, "sigusr1", "sigusr1", SUCCESS}, {-1, "9", "9", SUCCESS},
    {-1, "", "", FAILURE},               {-1, nullptr, "", FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Want);
    // The junk shows that a failing call leaves an empty string, not the old content.
    char Buf[KMAX_LINE] = "junk";
    EXPECT_EQ(R.RC, KUBuildSignalString(R.Num, R.Name, Buf));
    EXPECT_STREQ(R.Want, Buf);
  }
  EXPECT_EQ(FAILURE, KUBuildSignalString(9, "x", nullptr));
}

// -- reaping

// A child that exits with Code at once.
static pid_t Exiting(int Code)
{
  pid_t P = fork();
  if (P == 0)
    _exit(Code);
  return P;
}

// A child that runs until its pipe is closed.
static pid_t Waiting(int *WriteEnd)
{
  int FD[2];
  if (pipe(FD) != 0)
    return -1;
  pid_t P = fork();
  if (P == 0) {
    // The child must drop its own copy of the write end; otherwise the pipe would never reach end
    // of file and the child would wait for ever.
    close(FD[1]);
    char C;
    ssize_t N = read(FD[0], &C, 1);
    _exit(N == 0 ? 0 : 1);
  }
  close(FD[0]);
  *WriteEnd = FD[1];
  return P;
}

TEST_F(KUThreadTest, ClearChildReapsEndedChildrenAndKeepsRunningOnes)
{
  CaptureLog(4);
  int Keep = -1;
  pid_t A = Exiting(0), B = Exiting(3), C = Waiting(&Keep);
  ASSERT_GT(C, 0);
  KUAddPidToClear(A);
  KUAddPidToClear(B);
  KUAddPidToClear(C);
  // Both children must have ended before the one pass below, and their exit status must still be
  // uncollected, because KUClearChild logs code 3 from it.
  AwaitExit(A);
  AwaitExit(B);

  EXPECT_EQ(SUCCESS, KUClearChild());
  EXPECT_FALSE(KUPidIsListed(A));
  EXPECT_FALSE(KUPidIsListed(B));
  EXPECT_TRUE(KUPidIsListed(C));
  // Reaped for good: nothing is left to wait for.
  EXPECT_EQ(-1, waitpid(A, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);

  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("child PID " + std::to_string(B) + " returned with exit code 3"));
  EXPECT_EQ(std::string::npos, Log.find("no child processes have changed state"));

  // Closing the last write end gives C its end of file, so it exits and the second pass can reap
  // it.
  close(Keep);
  AwaitExit(C);
  KUClearChild();
  EXPECT_FALSE(KUPidIsListed(C));
}

TEST_F(KUThreadTest, ClearChildWithNothingEndedSaysSo)
{
  CaptureLog(4);
  int Keep = -1;
  pid_t C = Waiting(&Keep);
  KUAddPidToClear(C);
  EXPECT_EQ(SUCCESS, KUClearChild());
  EXPECT_TRUE(KUPidIsListed(C));
  EXPECT_NE(std::string::npos, LogText().find("no child processes have changed state"));
  close(Keep);
  // No further KUClearChild follows, so the test collects C itself and leaves no zombie.
  waitpid(C, nullptr, 0);
}

TEST_F(KUThreadTest, LostChildLeavesTheList)
{
  pid_t A = Exiting(0);
  KUAddPidToClear(A);
  // With the status already taken, KUClearChild can learn nothing more about A; the entry must
  // still go, or it would be asked for on every later pass.
  ASSERT_EQ(A, waitpid(A, nullptr, 0)); // reaped elsewhere
  KUClearChild();
  EXPECT_FALSE(KUPidIsListed(A));
}

TEST_F(KUThreadTest, ClearChildHarvestsTriggerActions)
{
  ktrig_t T{};
  char Name[] = "trig.1";
  T.Name = Name;
  kpid_t Rec{};
  pid_t A = Exiting(5);
  T.PID = A;
  Rec.Object = &T;
  // The PID is the key by which KUClearChild gets from an ended child to Rec, and through
  // Rec.Object to the trigger.
  ASSERT_EQ(SUCCESS, KUHTAddInt(&TrigPIDs, A, &Rec, nullptr, nullptr));
  KUAddPidToClear(A);
  AwaitExit(A);

  KUClearChild();
  EXPECT_TRUE(bmisset(&T.InternalFlags, ktifIsHarvested));
  // StatLoc holds the raw wait status, not the exit code, so the 5 has to be taken out with the
  // wait macros.
  EXPECT_TRUE(WIFEXITED(T.StatLoc));
  EXPECT_EQ(5, WEXITSTATUS(T.StatLoc));
  EXPECT_EQ(A, Rec.PID);
  EXPECT_EQ(T.StatLoc, Rec.StatLoc);
}

TEST_F(KUThreadTest, AddPidIgnoresNonPositiveIdsAndAMissingList)
{
  KUAddPidToClear(0);
  KUAddPidToClear(-5);
  EXPECT_FALSE(KUPidIsListed(0));
  EXPECT_FALSE(KUPidIsListed(-5));

  // TearDown closes the list once more, so closing it twice has to be harmless.
  KUPidTableClose();
  KUAddPidToClear(1234);
  EXPECT_FALSE(KUPidIsListed(1234));
  EXPECT_EQ(SUCCESS, KUClearChild());
}

} // namespace
