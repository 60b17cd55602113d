// The driver function table, call timing, failure recording and the time-limited call.
#include "KRMFunc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KRM.h"
#include "KRMUpdate.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// A recording driver for the test type: counts its failure-hook calls and the codes.
struct KRMFuncTestDriver {
  // Taken by the hook and by the tests around the call count and the last code, since a hook may
  // run on another thread.
  std::mutex M;
  int Calls = 0;                    // M
  KStatusCodeEnum LastCode = kscNoError; // M
  int Answer = SUCCESS;             // what the hook returns
};
KRMFuncTestDriver KRMFuncTestRec;

int KRMFuncTestFailHook(krm_t *, KStatusCodeEnum Code)
{
  std::scoped_lock L(KRMFuncTestRec.M);
  KRMFuncTestRec.Calls++;
  KRMFuncTestRec.LastCode = Code;
  return KRMFuncTestRec.Answer;
}

long KRMFuncTestNow = 1000; // the fake clock, set by the tests before any call
// A plain function, because KRMFuncSetClock is given its address. The time moves just when a test
// changes it, so measured intervals are exact.
long KRMFuncTestClock() { return KRMFuncTestNow; }

// A call that waits until the test releases it, then writes its own result buffer.
struct KRMFuncTestSlowCall : krmdrivercall_t {
  std::mutex M;
  std::condition_variable CV;
  bool Released = false; // M
  bool Ended = false;    // M
  char Out[64] = {};     // written by Run only
  char *CallerBuf = nullptr; // the caller's buffer, written by Deliver only
  int Run() override
  {
    std::unique_lock<std::mutex> L(M);
    // The predicate covers a Release that comes before the wait: the flag is already set and the
    // call goes straight on.
    CV.wait(L, [this] { return Released; });
    KUStrCpy(Out, "late answer", sizeof(Out));
    // Set under M after Out is filled, so a test that has returned from WaitEnded can read Out
    // without a race.
    Ended = true;
    CV.notify_all();
    return SUCCESS;
  }
  // The single place that touches the caller's memory. After a time-out it must not run, since the
  // caller may have moved on.
  void Deliver() override { KUStrCpy(CallerBuf, Out, 64); }
  void Release()
  {
    std::scoped_lock L(M);
    Released = true;
    CV.notify_all();
  }
  void WaitEnded()
  {
    std::unique_lock<std::mutex> L(M);
    CV.wait(L, [this] { return Ended; });
  }
};

// A call that answers at once, telling which thread ran it.
struct KRMFuncTestQuickCall : krmdrivercall_t {
  std::thread::id Ran;
  int Answer = SUCCESS;
  std::string Out;
  std::string *Caller = nullptr;
  // Run writes to the object's own Out and Deliver copies it out, so text in the caller's string
  // proves that both steps took place.
  int Run() override { Ran = std::this_thread::get_id(); Out = "answer"; return Answer; }
  void Deliver() override { *Caller = Out; }
};

} // namespace

class KRMFuncTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The resets come first, because the fields set below live in the tables they empty.
    KSchedReset();
    KRMTableReset();
    KRMFuncReset();
    KRMFuncSetClock(KRMFuncTestClock);
    KRMFuncTestNow = 1000;
    std::scoped_lock L(KRMFuncTestRec.M);
    KRMFuncTestRec.Calls = 0;
    KRMFuncTestRec.LastCode = kscNoError;
    KRMFuncTestRec.Answer = SUCCESS;
    KSched.Time = 1700000000;
    KSched.Iteration = 7;
    // The first table slot is filled by hand, without KRMAdd or defaults, so the counters start
    // from the bare reset state.
    R = &KRM[0];
    KUStrCpy(R->Name, "test", sizeof(R->Name));
    R->Type = krmtOther; // the test type: no driver fills it
    R->State = krmsActive;
  }
  void TearDown() override
  {
    // Takes the fake clock out again, so that later tests do not measure against a time that
    // stands still.
    KRMFuncSetClock(nullptr);
    KRMFuncReset();
    KRMTableReset();
    KSchedReset();
  }
  krm_t *R = nullptr;
};

TEST_F(KRMFuncTest, EndWithoutStartFailsAndChangesNothing)
{
  // A marker value: an end without a start must still write 0 here and not leave the caller's old
  // number.
  long Interval = 99;
  EXPECT_EQ(FAILURE, KRMEndFunc(R, nullptr, krmJobStart, &Interval));
  EXPECT_EQ(0, Interval);
  EXPECT_EQ(0, R->P[0].RespTotalCount[krmJobStart]);
  EXPECT_EQ(0, R->P[0].RespTotalCount[krmNONE]);

  ASSERT_EQ(SUCCESS, KRMStartFunc(R, nullptr, krmJobStart));
  KRMFuncTestNow += 40;
  ASSERT_EQ(SUCCESS, KRMEndFunc(R, nullptr, krmJobStart, &Interval));
  EXPECT_EQ(40, Interval);
  // One start allows one end. The refused second end adds nothing, so the count stays at 1.
  EXPECT_EQ(FAILURE, KRMEndFunc(R, nullptr, krmJobStart, &Interval)) << "the call is closed";
  EXPECT_EQ(1, R->P[0].RespTotalCount[krmJobStart]);
  EXPECT_EQ(FAILURE, KRMStartFunc(nullptr, nullptr, krmJobStart));
}

TEST_F(KRMFuncTest, TimingAddsToTheFunctionAndTheTotal)
{
  // The two calls give a total time of 300 + 100 = 400, a maximum of 300 and a count of 2. The
  // longer call comes first, so a maximum that merely kept the last value would show 100.
  const long Calls[] = {300, 100};
  for (long MS : Calls) {
    ASSERT_EQ(SUCCESS, KRMStartFunc(R, nullptr, krmClusterQuery));
    KRMFuncTestNow += MS;
    ASSERT_EQ(SUCCESS, KRMEndFunc(R, nullptr, krmClusterQuery, nullptr));
  }
  // Each call is booked twice, under its own function and under krmNONE, which holds the totals of
  // the interface.
  for (int E : {krmClusterQuery, krmNONE}) {
    SCOPED_TRACE(KRMFuncType[E]);
    EXPECT_EQ(400, R->P[0].RespTotalTime[E]);
    EXPECT_EQ(300, R->P[0].RespMaxTime[E]);
    EXPECT_EQ(2, R->P[0].RespTotalCount[E]);
  }
  // The value -1 marks a function with no open call, which is how it differs from a start at time
  // 0.
  EXPECT_EQ(-1, R->P[0].RespStartTime[krmClusterQuery]);

  // An explicit interface is timed instead of P[0].
  ASSERT_EQ(SUCCESS, KRMStartFunc(nullptr, &R->P[1], krmPing));
  KRMFuncTestNow += 5;
  ASSERT_EQ(SUCCESS, KRMEndFunc(nullptr, &R->P[1], krmPing, nullptr));
  EXPECT_EQ(5, R->P[1].RespTotalTime[krmPing]);
  EXPECT_EQ(0, R->P[0].RespTotalCount[krmPing]);
}

TEST_F(KRMFuncTest, RingKeepsTheLastEightFailures)
{
  for (int I = 0; I < 9; I++) {
    KSched.Time = 1700000000 + I;
    ASSERT_EQ(SUCCESS, KRMSetFailure(R, krmJobCancel, kscRemoteFailure,
                                     ("failure " + std::to_string(I)).c_str()));
    // The index names the next slot to write. After the eighth failure it is back at 0, and after
    // the ninth it is 1.
    EXPECT_EQ((I + 1) % 8, R->P[0].FailIndex);
  }
  EXPECT_EQ("failure 8", R->P[0].FailMsg[0]) << "the ninth overwrites the first";
  EXPECT_EQ(1700000008, R->P[0].FailTime[0]);
  EXPECT_EQ("failure 1", R->P[0].FailMsg[1]);
  EXPECT_EQ(krmJobCancel, R->P[0].FailType[0]);
  // The counters go on past the ring size: nine failures are counted although eight are kept.
  EXPECT_EQ(9, R->P[0].RespFailCount[krmJobCancel]);
  EXPECT_EQ(9, R->FailCount);
}

TEST_F(KRMFuncTest, MessageIsKeptAsItsFirstLine)
{
  struct Row { const char *Name, *In, *Want; };
  // Trailing blanks are trimmed from the whole text before it is cut at the first newline. That is
  // why "first " keeps its blank: while the trimming is done, it still stands in the middle of the
  // text.
  const Row Rows[] = {
    {"two lines", "cannot connect\nretry later", "cannot connect"},
    {"trailing blanks", "bad reply  \t\n", "bad reply"},
    {"blank inside first line kept", "first \nsecond", "first "},
    {"empty", "", ""},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Noted before the call, because KRMSetFailure moves FailIndex on after writing.
    const int At = R->P[0].FailIndex;
    // Old text in the slot shows that an empty message overwrites it.
    R->P[0].FailMsg[At] = "previous";
    ASSERT_EQ(SUCCESS, KRMSetFailure(R, krmJobModify, kscSysFailure, Rw.In));
    EXPECT_EQ(Rw.Want, R->P[0].FailMsg[At]);
  }
  R->P[0].FailMsg[R->P[0].FailIndex] = "previous";
  const int At = R->P[0].FailIndex;
  ASSERT_EQ(SUCCESS, KRMSetFailure(R, krmJobModify, kscSysFailure, nullptr));
  EXPECT_EQ("", R->P[0].FailMsg[At]);
  EXPECT_EQ(FAILURE, KRMSetFailure(nullptr, krmJobModify, kscSysFailure, "x"));
}

TEST_F(KRMFuncTest, FailureIterationIsSetUnlessTheCauseIsRemoteOrAParameter)
{
  struct Row { KStatusCodeEnum Code; int Want; };
  // The 7 is the current iteration set by the fixture, and -1 means untouched. A remote failure
  // leaves the field alone, but its transient form does set it.
  const Row Rows[] = {{kscNoError, -1}, {kscBadParam, -1}, {kscRemoteFailure, -1},
                      {kscTimeout, 7},  {kscSysFailure, 7}, {kscRemoteFailureTransient, 7}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Code);
    R->FailIteration = -1;
    ASSERT_EQ(SUCCESS, KRMSetFailure(R, krmJobStart, Rw.Code, nullptr));
    EXPECT_EQ(Rw.Want, R->FailIteration);
  }
}

TEST_F(KRMFuncTest, ClusterQueryFailureChangesStateAndCallsTheHook)
{
  KRMFunc[krmtOther].RMFailure = KRMFuncTestFailHook;
  struct Row { const char *Name; KRMFuncEnum F; KStatusCodeEnum Code; KRMStateEnum From, Want; int Calls; };
  // The hook goes with a change of state. The third row fails with an authentication error on a
  // manager that is already down: the state stays and the hook is not called.
  const Row Rows[] = {
    {"timeout makes it down", krmClusterQuery, kscTimeout, krmsActive, krmsDown, 1},
    {"bad response makes it corrupt", krmClusterQuery, kscBadResponse, krmsActive, krmsCorrupt, 1},
    {"down never turns corrupt", krmClusterQuery, kscNoAuth, krmsDown, krmsDown, 0},
    {"job start failure keeps the state", krmJobStart, kscTimeout, krmsActive, krmsActive, 0},
    {"other codes keep the state", krmClusterQuery, kscNoMemory, krmsActive, krmsActive, 0},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->State = Rw.From;
    {
      // The lock sits in its own block because the hook takes the same mutex on this thread.
      // Holding it across KRMSetFailure would deadlock.
      std::scoped_lock L(KRMFuncTestRec.M);
      KRMFuncTestRec.Calls = 0;
    }
    ASSERT_EQ(SUCCESS, KRMSetFailure(R, Rw.F, Rw.Code, "x"));
    EXPECT_EQ(Rw.Want, R->State);
    std::scoped_lock L(KRMFuncTestRec.M);
    EXPECT_EQ(Rw.Calls, KRMFuncTestRec.Calls);
    if (Rw.Calls > 0) {
      EXPECT_EQ(Rw.Code, KRMFuncTestRec.LastCode);
    }
  }

  // A failing hook fails the recording; without a hook a state change still succeeds.
  R->State = krmsActive;
  KRMFuncTestRec.Answer = FAILURE;
  EXPECT_EQ(FAILURE, KRMSetFailure(R, krmClusterQuery, kscTimeout, nullptr));
  // Back to active, so that the next time-out is again a real change of state.
  R->State = krmsActive;
  KRMFunc[krmtOther].RMFailure = nullptr;
  EXPECT_EQ(SUCCESS, KRMSetFailure(R, krmClusterQuery, kscTimeout, nullptr));
  EXPECT_EQ(krmsDown, R->State);
}

TEST_F(KRMFuncTest, ModuleLoadLeavesUnloadedDriversEmpty)
{
  // Filled by hand first, so the empty entry afterwards shows that loading clears what was there.
  // A lambda without captures converts to the function pointer the table needs.
  KRMFunc[krmtPBS].JobStart = [](kjob_t *, krm_t *, char *, KStatusCodeEnum *) { return SUCCESS; };
  KRMFunc[krmtPBS].IsInitialized = TRUE;
  ASSERT_EQ(SUCCESS, KRMModuleLoad());
  EXPECT_EQ(FALSE, KRMFunc[krmtPBS].IsInitialized) << "no PBS client library is loaded";
  EXPECT_EQ(nullptr, KRMFunc[krmtPBS].JobStart);
  EXPECT_EQ(nullptr, KRMFunc[krmtNONE].JobStart);
  EXPECT_EQ(nullptr, KRMFunc[krmtRavlen].WorkloadQuery);
}

TEST_F(KRMFuncTest, FuncSetAllEnablesEveryFunction)
{
  ASSERT_EQ(SUCCESS, KRMFuncSetAll(R));
  for (int F = 0; F < krmLAST; F++)
    EXPECT_TRUE(bmisset(&R->FnList, F)) << KRMFuncType[F];
  EXPECT_EQ(FAILURE, KRMFuncSetAll(nullptr));
}

TEST_F(KRMFuncTest, UnthreadedCallRunsInTheCallingThread)
{
  std::string Got;
  // Calls are passed as shared pointers, because a threaded call may have to outlive the caller
  // that gave up on it.
  auto C = std::make_shared<KRMFuncTestQuickCall>();
  C->Caller = &Got;
  // A failing driver still has its answer delivered. The result code and the text reach the caller
  // separately.
  C->Answer = FAILURE;
  EXPECT_EQ(FAILURE, KRMDriverRun(R, C, nullptr)) << "the driver's result comes back";
  EXPECT_EQ(std::this_thread::get_id(), C->Ran);
  EXPECT_EQ("answer", Got);
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMDriverRun(R, nullptr, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KRMFuncTest, ThreadedCallReturnsItsAnswerInTime)
{
  R->Type = krmtPBS;
  bmset(&R->Flags, krmfThreadedActions);
  // Thirty seconds, far more than a call that answers at once needs, so a slow machine does not
  // turn this into a time-out.
  R->P[0].TimeoutInUSec = 30000000;
  std::string Got;
  auto C = std::make_shared<KRMFuncTestQuickCall>();
  C->Caller = &Got;
  // Needed along with the flag on the manager: the call without this mark, further down, stays on
  // the calling thread under the same flag.
  C->Owns = true;
  EXPECT_EQ(SUCCESS, KRMDriverRun(R, C, nullptr));
  EXPECT_NE(std::this_thread::get_id(), C->Ran) << "ran on its own thread";
  EXPECT_EQ("answer", Got);

  // A call that borrows (not marked as owning what it uses) stays on the calling thread.
  Got.clear();
  auto B = std::make_shared<KRMFuncTestQuickCall>();
  B->Caller = &Got;
  EXPECT_EQ(SUCCESS, KRMDriverRun(R, B, nullptr));
  EXPECT_EQ(std::this_thread::get_id(), B->Ran);
  EXPECT_EQ("answer", Got);
}

// The failure hook and the cycle close borrow the manager: under threadedactions they still
// run on the calling thread, also when they take longer than the manager's limit.
TEST_F(KRMFuncTest, BorrowingHooksRunOnTheCallingThreadUnderThreadedActions)
{
  R->Type = krmtPBS;
  bmset(&R->Flags, krmfThreadedActions);
  // One millisecond, while the hooks sleep for 20. Had they been handed to a limited thread, the
  // caller would have given up before they ended.
  R->P[0].TimeoutInUSec = 1000;
  // Static because the hooks are lambdas without captures and cannot reach ordinary locals. They
  // are cleared below, since statics keep their values when the test is repeated in one process.
  static std::thread::id KRMFuncTestHookThread, KRMFuncTestCloseThread;
  KRMFuncTestHookThread = KRMFuncTestCloseThread = std::thread::id();
  KRMFunc[krmtPBS].RMFailure = [](krm_t *M, KStatusCodeEnum) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the limit
    KRMFuncTestHookThread = std::this_thread::get_id();
    M->FailCount += 100; // writes the manager: only safe on the calling thread
    return SUCCESS;
  };
  KRMFunc[krmtPBS].CycleFinalize = [](krm_t *, int *) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KRMFuncTestCloseThread = std::this_thread::get_id();
    return SUCCESS;
  };
  EXPECT_EQ(SUCCESS, KRMSetFailure(R, krmClusterQuery, kscTimeout, "no answer"));
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_EQ(std::this_thread::get_id(), KRMFuncTestHookThread);
  // KRMSetFailure counts 1 and the hook adds 100. Anything less would mean that the hook had not
  // finished.
  EXPECT_EQ(101, R->FailCount) << "the hook ran to its end before the call returned";
  KSched.M[kxoRM] = 1;
  EXPECT_EQ(SUCCESS, KRMFinalizeCycle());
  EXPECT_EQ(std::this_thread::get_id(), KRMFuncTestCloseThread);
  EXPECT_EQ(0, KRMDriverCallsRunning());
}

TEST_F(KRMFuncTest, TimedOutCallNeverWritesIntoTheCallersBuffer)
{
  R->Type = krmtPBS;
  bmset(&R->Flags, krmfThreadedActions);
  R->P[0].TimeoutInUSec = 1000; // the slow call waits for the test, so this always passes
  char Buf[64] = "untouched";
  // The shared pointer keeps the call object alive for the worker thread, which still uses it
  // after KRMDriverRun has returned.
  auto C = std::make_shared<KRMFuncTestSlowCall>();
  C->CallerBuf = Buf;
  C->Owns = true;
  KStatusCodeEnum SC = kscNoError;
  // Returns while Run is still blocked, as the test has not released it yet. No timing luck is
  // involved.
  EXPECT_EQ(FAILURE, KRMDriverRun(R, C, &SC));
  EXPECT_EQ(kscTimeout, SC);

  // The call finishes after the time-out: its answer stays in its own storage.
  C->Release();
  // Without this wait the checks could read Out while the worker is still writing it.
  C->WaitEnded();
  EXPECT_STREQ("late answer", C->Out);
  EXPECT_STREQ("untouched", Buf);
}

TEST_F(KRMFuncTest, TwoThreadsCountIntoOneManager)
{
  constexpr int Each = 200;
  auto Work = [this](KRMFuncEnum F) {
    for (int I = 0; I < Each; I++) {
      KRMStartFunc(R, nullptr, F);
      KRMEndFunc(R, nullptr, F, nullptr);
      KRMSetFailure(R, F, kscRemoteFailure, "remote said no");
    }
  };
  // The threads use different functions, because a start time is kept per function and two open
  // calls of one function would share it. The krmNONE totals and FailCount are what both threads
  // write: 200 + 200 = 400.
  std::thread A(Work, krmJobStart), B(Work, krmJobCancel);
  A.join();
  B.join();
  EXPECT_EQ(Each, R->P[0].RespTotalCount[krmJobStart]);
  EXPECT_EQ(Each, R->P[0].RespTotalCount[krmJobCancel]);
  EXPECT_EQ(2 * Each, R->P[0].RespTotalCount[krmNONE]);
  EXPECT_EQ(2 * Each, R->FailCount);
  EXPECT_EQ(Each, R->P[0].RespFailCount[krmJobStart]);
}

// An action during the scheduling phase is taken out of that phase; one for a client command
// (outside it) must not move the phase's start past its end, which made the iteration's
// scheduling load negative.
TEST_F(KRMFuncTest, ActionLoadLeavesAFinishedSchedulingPhaseAlone)
{
  struct Row {
    const char *Name;
    long SchedStart, SchedEnd, WantStart;
  };
  // A start later than the end means that the phase is still running, so the first row moves from
  // 5000 to 5030. In the second row the phase ended at 5200, and equal zeros count as not running,
  // so those starts stay.
  const Row Rows[] = {
    {"during the scheduling phase", 5000, 4000, 5030},
    {"after the scheduling phase ended", 5000, 5200, 5000},
    {"before the first iteration", 0, 0, 0},
  };
  // Inside this loop R is the table row and hides the fixture's manager of the same name.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.LoadStartTime[kschpSched] = R.SchedStart;
    KSched.LoadEndTime[kschpSched] = R.SchedEnd;
    // The action load adds up in the end time of its own phase: 100 + 30 = 130 in each row,
    // whether or not the scheduling phase is moved.
    KSched.LoadEndTime[kschpRMAction] = 100;
    KRMActionAccountLoad(30);
    EXPECT_EQ(130, KSched.LoadEndTime[kschpRMAction]);
    EXPECT_EQ(R.WantStart, KSched.LoadStartTime[kschpSched]);
  }
}
