/*
 * Checks what the server does with signals: stops, restarts and log rolls are noted in a handler
 * and acted on by the main thread, shutdown runs registered steps in order, a restart replaces the
 * process image, and a fault is reported before the server aborts or restarts. Cases that raise
 * dangerous signals or replace the image run in a forked child, and the parent judges its exit
 * status and the files it left. In most child bodies 0 means success and another number tells
 * which check failed. The fixture resets the global state around each test and restores the signal
 * dispositions.
 */
#include "KSysSignal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KSysTestUtil.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ksystest::Capture;
using ksystest::ExitedWith;
using ksystest::ReadFile;
using ksystest::RunInChild;
using ksystest::TempDir;

namespace {

// The signals whose dispositions the fixture saves and restores. One that a test changes in the
// test process itself has to be listed here, or the change reaches later tests.
const int Signals[] = {SIGTERM, SIGQUIT, SIGIO,  SIGURG,  SIGHUP, SIGPIPE, SIGXFSZ, SIGSEGV,
                       SIGILL,  SIGBUS,  SIGFPE, SIGTTIN, SIGINT, SIGALRM, SIGUSR2};

// Sets the saved command line (owned copies).
void SetArgs(const std::vector<std::string> &Words)
{
  // All slots are emptied first, so a shorter command line does not keep words of a longer one,
  // and SetArgs({}) leaves nothing saved. Words must not have more entries than ArgV has slots.
  for (char *&W : KSched.ArgV)
    KUFree(&W);
  for (std::size_t I = 0; I < Words.size(); I++)
    KUStrDup(&KSched.ArgV[I], Words[I].c_str());
}

// Forks, runs Body in the child and returns the child's pid; the caller waits.
pid_t Spawn(const std::function<int()> &Body)
{
  // Output still buffered at the fork would be copied into the child and could be written twice.
  fflush(nullptr);
  pid_t PID = fork();
  // _exit ends the child without running the exit handlers and static destructors it inherited
  // from the test program.
  if (PID == 0)
    _exit(Body());
  return PID;
}

// No core files from the children that abort on purpose.
void NoCore()
{
  struct rlimit RL{};
  getrlimit(RLIMIT_CORE, &RL);
  // Only the soft limit is lowered; the hard limit is written back as it was read.
  RL.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &RL);
}

// Writes to a page that may not be written: a real invalid memory reference.
void Fault()
{
  // The page is mapped but read-only, so the write is a permission fault and not an access to an
  // unmapped address. The crash report test depends on that difference. The volatile access keeps
  // the compiler from dropping the store.
  void *P = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int *>(P) = 1;
}

// A stand-in server image: records its arguments, working directory and fault mark.
void WriteImage(const TempDir &D)
{
  // Finds its directory from $0, so the result lands beside the script whatever the working
  // directory is. The text is written under a temporary name and then renamed, so "restarted"
  // appears complete or not at all. The word "unset" is printed only when the variable is missing,
  // not when it is empty.
  ksystest::WriteScript(D / "image.sh",
                        "out=\"$(dirname \"$0\")/restarted\"\n"
                        "echo \"args:$*\" > \"$out.tmp\"\n"
                        "echo \"cwd:$(pwd)\" >> \"$out.tmp\"\n"
                        "echo \"fault:${KUVOFAULTRECOVERY-unset}\" >> \"$out.tmp\"\n"
                        "mv \"$out.tmp\" \"$out\"\n");
}

} // namespace

class KSysSignalTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Saved before anything else, so that TearDown can bring back what the test program had.
    for (int S : Signals)
      sigaction(S, nullptr, &Saved[S]);
    Reset();
  }
  void TearDown() override
  {
    Reset();
    for (int S : Signals)
      sigaction(S, &Saved[S], nullptr);
  }
  static void Reset()
  {
    // The saved words are owned copies, freed while KSched still holds their pointers.
    for (char *&W : KSched.ArgV)
      KUFree(&W);
    KSchedReset();
    KLogReset();
    KSysSignalReset();
  }
  // Indexed by signal number, hence the size. Only the entries named in Signals are filled.
  struct sigaction Saved[NSIG];
};

// -- shutdown requests

TEST_F(KSysSignalTest, TermOnlyNotesTheRequestUntilTheLoopTakesIt)
{
  int Status = RunInChild([] {
    // The child inherits the environment of the test run, where either variable could change what
    // SIGTERM does.
    unsetenv("KUVOABORTONTERM");
    unsetenv("KUVOIGNSIGNAL");
    KSched.RecoveryAction = krecaRestart;
    KSysHandleSignals();
    raise(SIGTERM);
    if (KSched.Shutdown != FALSE)
      return 1; // the handler must not act itself
    // This is the step that the main loop performs: it turns the noted signal into the KSched
    // fields.
    if (KSysCheckSignals() != TRUE)
      return 2;
    if (KSched.Shutdown != TRUE || KSched.ShutdownSigno != SIGTERM)
      return 3;
    return 0;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

// A restarted server starts with a Ctrl-C pending and blocked. Setting the dispositions again
// must not ignore SIGINT once it is caught: ignoring a signal discards a pending one, and the
// server would run on.
TEST_F(KSysSignalTest, PendingCtrlCSurvivesSettingTheDispositions)
{
  int Status = RunInChild([] {
    unsetenv("KUVOABORTONTERM");
    unsetenv("KUVOIGNSIGNAL");
    sigset_t Int;
    sigemptyset(&Int);
    sigaddset(&Int, SIGINT);
    // Blocked first, so that the raised signal stays pending while the dispositions are set again.
    pthread_sigmask(SIG_BLOCK, &Int, nullptr);
    KSysSetSignal(SIGINT, KSysInitiateShutdown);
    raise(SIGINT);
    KSysHandleSignals();
    // A pending signal that becomes unblocked is delivered before this call returns, so the check
    // below needs no wait.
    pthread_sigmask(SIG_UNBLOCK, &Int, nullptr);
    if (KSysCheckSignals() != TRUE)
      return 1;
    return (KSched.ShutdownSigno == SIGINT) ? 0 : 2;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

// A stop that arrives while the server starts, before its handlers are installed, does not
// end it by the signal's default action: it waits and is then taken as a stop.
TEST_F(KSysSignalTest, StopBeforeTheHandlersIsHeldAndTakenAsAStop)
{
  for (int Sig : {SIGTERM, SIGINT, SIGURG}) {
    SCOPED_TRACE(strsignal(Sig));
    int Status = RunInChild([Sig] {
      unsetenv("KUVOABORTONTERM");
      unsetenv("KUVOIGNSIGNAL");
      KSched.RecoveryAction = krecaRestart;
      struct sigaction Default{};
      Default.sa_handler = SIG_DFL;
      sigaction(Sig, &Default, nullptr); // as in a freshly started image
      // Goes before the raise: with the default action in place, an unblocked SIGTERM or SIGINT
      // would end the child here.
      KSysHoldStopSignals();
      raise(Sig);
      if (Sig == SIGINT)
        KSysSetSignal(SIGINT, KSysInitiateShutdown); // a foreground server catches Ctrl-C
      // Installing the handlers does not release the held signal. It stays pending until
      // KSysTakeStopSignals, after which the same check reports the stop.
      KSysHandleSignals();
      if (KSysCheckSignals() != FALSE)
        return 1; // not taken before the handlers are set
      KSysTakeStopSignals();
      if (KSysCheckSignals() != TRUE)
        return 2;
      return (KSched.ShutdownSigno == Sig) ? 0 : 3;
    });
    EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
  }
}

TEST_F(KSysSignalTest, QuitIOAndUrgRequestShutdown)
{
  for (int Sig : {SIGQUIT, SIGIO, SIGURG}) {
    SCOPED_TRACE(Sig);
    int Status = RunInChild([Sig] {
      KSched.RecoveryAction = krecaRestart; // SIGQUIT keeps its shutdown disposition
      // A recovery action in the environment overrides the configured one, so it is removed to let
      // the setting above count.
      unsetenv("KUVORECOVERYACTION");
      KSysHandleSignals();
      raise(Sig);
      return (KSysCheckSignals() == TRUE && KSched.ShutdownSigno == Sig) ? 0 : 1;
    });
    EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
  }
}

TEST_F(KSysSignalTest, TermIsIgnoredWhenListed)
{
  // The list is separated by commas, and names are written without SIG in either case. In
  // "HUP,term" the second entry is the one that matters.
  for (const char *List : {"TERM", "HUP,term"}) {
    SCOPED_TRACE(List);
    int Status = RunInChild([List] {
      unsetenv("KUVOABORTONTERM");
      setenv("KUVOIGNSIGNAL", List, 1);
      KSysHandleSignals();
      raise(SIGTERM);
      // A wrong disposition shows either way: a caught SIGTERM makes the check TRUE, and the
      // default action ends the child before this line.
      return (KSysCheckSignals() == FALSE) ? 0 : 1;
    });
    EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
  }
}

TEST_F(KSysSignalTest, AbortOnTermWritesTheFailureAndAborts)
{
  TempDir D;
  std::string Log = D / "kuvo.log";
  std::string Events = D / "events";
  int Status = RunInChild([&] {
    setenv("KUVOABORTONTERM", "1", 1);
    setenv("KUVOIGNSIGNAL", "TERM", 1); // abort wins
    KLogInitialize(Log.c_str(), -1, 0);
    KStat.eventfp = fopen(Events.c_str(), "a");
    bmset(&KSched.RecordEventList, krelSchedFailure);
    // Fixed values make the event line predictable: time and counter appear in it as
    // "1700000000:42", followed later by the server's name.
    KSched.Time = 1700000000;
    KSched.EventCounter = 42;
    KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
    KSysHandleSignals();
    NoCore();
    raise(SIGTERM);
    // Reached only if SIGTERM did not abort, in which case the parent's WIFSIGNALED check fails.
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
  EXPECT_EQ(SIGABRT, WTERMSIG(Status));
  EXPECT_NE(std::string::npos, ReadFile(Log).find("WARNING:  Kuvo is aborting.\n"));
  // Only the clock time is left open, as it depends on the time zone. regex_match must cover the
  // whole file, so a second event would fail the test too.
  std::regex Line("^\\d\\d:\\d\\d:\\d\\d 1700000000:42 sched    kuvo         SCHEDFAILURE "
                  "aborting on SIGTERM\n$");
  EXPECT_TRUE(std::regex_match(ReadFile(Events), Line)) << ReadFile(Events);
}

TEST_F(KSysSignalTest, FileSizeSignalRollsTheLogAtTheLoop)
{
  TempDir D;
  std::string Log = D / "kuvo.log";
  int Status = RunInChild([&] {
    // The limit of 10 is smaller than the single line logged below, so the log is already due for
    // rolling when the signal arrives.
    KLogInitialize(Log.c_str(), 10, 0);
    // Threshold and facility are opened up so that the level 1 line is really written.
    klog.Threshold.store(3);
    bmset(&klog.FacilityBM, fALL);
    KSched.LogFileRollDepth = 2;
    KLOG(1, fCORE, klINFO, "a line longer than ten bytes\n");
    KSysHandleSignals();
    raise(SIGXFSZ);
    if (access((Log + ".1").c_str(), F_OK) == 0)
      return 1; // nothing is rolled inside the handler
    KSysCheckSignals();
    return (access((Log + ".1").c_str(), F_OK) == 0) ? 0 : 2;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

// A restart noted by another thread (the HA heartbeat) becomes the main thread's restart
// request at its next look; a stop requested first wins over it.
TEST_F(KSysSignalTest, NotedRestartBecomesARestartRequestUnlessAStopCameFirst)
{
  struct Row {
    const char *Name;
    int StopFirst; // signal noted before the restart; 0 none
    kbool_t WantRecycle;
    int WantSigno;
  };
  // The earlier stop keeps its signal number and leaves Recycle FALSE. A restart alone sets
  // Recycle and carries no signal number.
  const Row Rows[] = {
    {"restart alone", 0, TRUE, 0},
    {"stop, then restart", SIGTERM, FALSE, SIGTERM},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The fixture resets once per test, so the note left by the first row has to be cleared here.
    Reset();
    if (R.StopFirst != 0)
      KSysInitiateShutdown(R.StopFirst);
    KSysInitiateRestart();
    EXPECT_EQ(FALSE, KSched.Shutdown) << "only noted until the main thread looks";
    // The wait is long on purpose: TRUE can come only from the note, since a wait that runs out
    // returns FALSE.
    EXPECT_EQ(TRUE, KSysWaitForStop(60000000)) << "a wait ends at once";
    EXPECT_EQ(TRUE, KSysCheckSignals());
    EXPECT_EQ(R.WantRecycle, KSched.Recycle);
    EXPECT_EQ(R.WantSigno, KSched.ShutdownSigno);
  }
}

// A stop signal taken by another thread cuts the main thread's wait short.
TEST_F(KSysSignalTest, WaitForStopEndsWhenAnotherThreadTakesTheSignal)
{
  EXPECT_EQ(FALSE, KSysWaitForStop(1000)) << "nothing noted: the time passes";
  // This changes the disposition in the test process itself; SIGUSR2 is in Signals so that
  // TearDown restores it.
  ASSERT_EQ(SUCCESS, KSysSetSignal(SIGUSR2, KSysInitiateShutdown));
  std::thread Other([] {
    // Only this thread takes the signal.
    pthread_kill(pthread_self(), SIGUSR2);
  });
  // After the join the handler has finished in the other thread, so the wait below must honour a
  // note made before it began.
  Other.join();
  EXPECT_EQ(TRUE, KSysWaitForStop(60000000));
  int Signo = 0;
  EXPECT_EQ(TRUE, KSysStopRequested(&Signo));
  EXPECT_EQ(SIGUSR2, Signo);
}

TEST_F(KSysSignalTest, RequestShutdownSetsTheFields)
{
  EXPECT_EQ(FALSE, KSysCheckSignals());
  EXPECT_EQ(SUCCESS, KSysRequestShutdown(0));
  EXPECT_EQ(TRUE, KSched.Shutdown);
  EXPECT_EQ(0, KSched.ShutdownSigno);
  // The check also reports a shutdown that was requested directly, although no signal was noted.
  EXPECT_EQ(TRUE, KSysCheckSignals());
}

TEST_F(KSysSignalTest, SetSignalRefusesNegativeNumbers)
{
  EXPECT_EQ(FAILURE, KSysSetSignal(-1, SIG_IGN));
  // The valid call shows that the refusal above is due to the number and not to SIG_IGN.
  EXPECT_EQ(SUCCESS, KSysSetSignal(SIGHUP, SIG_IGN));
}

// -- the orderly end

namespace {
// Filled by the registered steps. It is global because those steps capture nothing.
std::vector<int> Order;
// A step receives just an int that does not say which step it is, so each one needs a function of
// its own with its number built in.
#define KSYS_STEP(Step)                                                                          \
  [](int) {                                                                                      \
    Order.push_back(Step);                                                                       \
    return SUCCESS;                                                                              \
  }
void RegisterAllSteps()
{
  // Clears the record as well, so a test sees only the steps run after its registration.
  Order.clear();
  KSysSetTeardownStep(ksdsDisconnect, KSYS_STEP(ksdsDisconnect));
  KSysSetTeardownStep(ksdsTriggers, KSYS_STEP(ksdsTriggers));
  KSysSetTeardownStep(ksdsResourceManagers, KSYS_STEP(ksdsResourceManagers));
  KSysSetTeardownStep(ksdsQueues, KSYS_STEP(ksdsQueues));
  KSysSetTeardownStep(ksdsRecordStop, KSYS_STEP(ksdsRecordStop));
  KSysSetTeardownStep(ksdsNodeUsage, KSYS_STEP(ksdsNodeUsage));
  KSysSetTeardownStep(ksdsCheckpoint, KSYS_STEP(ksdsCheckpoint));
  KSysSetTeardownStep(ksdsDescriptions, KSYS_STEP(ksdsDescriptions));
  KSysSetTeardownStep(ksdsTables, KSYS_STEP(ksdsTables));
  KSysSetTeardownStep(ksdsCache, KSYS_STEP(ksdsCache));
  KSysSetTeardownStep(ksdsThreads, KSYS_STEP(ksdsThreads));
  KSysSetTeardownStep(ksdsRecordRecycle, KSYS_STEP(ksdsRecordRecycle));
  KSysSetTeardownStep(ksdsMessageBus, KSYS_STEP(ksdsMessageBus));
  KSysSetTeardownStep(ksdsFinal, KSYS_STEP(ksdsFinal));
}
#undef KSYS_STEP
} // namespace

TEST_F(KSysSignalTest, ShutdownRunsItsStepsInOrderAndReturnsTheStatus)
{
  RegisterAllSteps();
  KSched.State = kssmPaused;
  EXPECT_EQ(0, KSysShutdown(0, 0));
  // ksdsRecordRecycle is registered but absent from this list: it belongs to a shutdown that ends
  // in a restart, not to a plain end.
  const std::vector<int> Want = {ksdsDisconnect, ksdsTriggers,     ksdsResourceManagers,
                                 ksdsQueues,     ksdsRecordStop,   ksdsNodeUsage,
                                 ksdsCheckpoint, ksdsDescriptions, ksdsTables,
                                 ksdsCache,      ksdsThreads,      ksdsMessageBus,
                                 ksdsFinal};
  EXPECT_EQ(Want, Order);
  EXPECT_EQ(kssmShutdown, KSched.State);
  // The state from before the shutdown is remembered, so a paused server can be told from a
  // running one afterwards.
  EXPECT_EQ(kssmPaused, KSched.RestartState);
}

TEST_F(KSysSignalTest, ShutdownBySignalEndsWithStatusOne)
{
  // With an exit code of 0 the signal makes the status 1. Without a signal the given code is
  // returned as it is, here 7.
  EXPECT_EQ(1, KSysShutdown(SIGTERM, 0));
  EXPECT_EQ(7, KSysShutdown(0, 7));
}

TEST_F(KSysSignalTest, ObjectTablesAreFreedAtTheFirstShutdownOnly)
{
  RegisterAllSteps();
  // Order is not cleared between the two calls, so the counts below cover both. Other tests shut
  // down in this same process too, so the result also depends on the fixture's reset making this
  // the first shutdown again.
  KSysShutdown(0, 0);
  KSysShutdown(0, 0);
  int Tables = 0;
  int Checkpoints = 0;
  for (int S : Order) {
    Tables += (S == ksdsTables);
    Checkpoints += (S == ksdsCheckpoint);
  }
  EXPECT_EQ(1, Tables);
  EXPECT_EQ(2, Checkpoints);
}

TEST_F(KSysSignalTest, ShutdownReleasesLocksAndEndsTheUserInterfaceChild)
{
  TempDir D;
  std::string HA = D / "ha.lock";
  ksystest::WriteFile(HA, "");
  KUStrCpy(KSched.HALockFile, HA.c_str(), sizeof(KSched.HALockFile));
  KSched.HALockFD = open(HA.c_str(), O_RDONLY | O_CLOEXEC);
  // The number is kept in a local variable because shutdown sets KSched.LockFD to 0, and the test
  // must still be able to ask whether the descriptor was closed.
  int PIDFD = open((D / "pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  KSched.LockFD = PIDFD;
  KSched.ExitMsg = "server ends\n";

  // A stand-in child that ends with status 7 on SIGHUP.
  int Ready[2];
  // The pipe tells the parent that the child's SIGHUP handler is installed. A SIGHUP sent earlier
  // would kill the child by default, and its status would not be 7.
  ASSERT_EQ(0, pipe(Ready));
  pid_t Child = Spawn([&] {
    signal(SIGHUP, [](int) { _exit(7); });
    close(Ready[0]);
    (void)!write(Ready[1], "r", 1);
    for (;;)
      pause();
    return 0;
  });
  // With the parent's write end closed, the read below returns 0 if the child dies early, instead
  // of waiting forever.
  close(Ready[1]);
  char C;
  ASSERT_EQ(1, read(Ready[0], &C, 1));
  close(Ready[0]);
  KSched.UIChildPid = Child;

  // Started before the shutdown, because the exit message is written to standard error during that
  // call.
  Capture Err(STDERR_FILENO);
  EXPECT_EQ(0, KSysShutdown(0, 0));
  EXPECT_EQ("server ends\n", Err.Text());

  EXPECT_NE(0, access(HA.c_str(), F_OK));
  EXPECT_STREQ("", KSched.HALockFile);
  EXPECT_EQ(0, KSched.LockFD);
  EXPECT_EQ(-1, fcntl(PIDFD, F_GETFD)); // closed
  // The child would otherwise pause forever, so status 7 shows that the shutdown sent it SIGHUP.
  // It is reaped here, by the test.
  EXPECT_TRUE(ExitedWith(ktest::WaitPid(Child), 7));
}

// -- restart

TEST_F(KSysSignalTest, RestartArgumentsFollowTheSaveStateSetting)
{
  struct Row {
    const char *Name;
    std::vector<const char *> In;
    kbool_t SaveState;
    std::vector<std::string> Want;
  };
  // With save state, "-s" is appended unless it is present. Without it the first "-s" is removed
  // and the rest is kept, so {"kuvo", "-s", "-s"} becomes {"kuvo", "-s"}.
  const Row Rows[] = {
    {"save state adds -s", {"kuvo", "-c", "x"}, TRUE, {"kuvo", "-c", "x", "-s"}},
    {"save state keeps a present -s", {"kuvo", "-s", "-d"}, TRUE, {"kuvo", "-s", "-d"}},
    {"plain restart drops -s", {"kuvo", "-s", "-d"}, FALSE, {"kuvo", "-d"}},
    {"plain restart drops only the first -s", {"kuvo", "-s", "-s"}, FALSE, {"kuvo", "-s"}},
    {"nothing to drop", {"kuvo", "-d"}, FALSE, {"kuvo", "-d"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<char *> In;
    for (const char *W : R.In)
      In.push_back(const_cast<char *>(W));
    // The input has no count, so its end is marked by a null pointer as in argv.
    In.push_back(nullptr);
    char *Out[KMAX_ARGVLEN + 1];
    int N = KSysBuildRestartArgs(In.data(), R.SaveState, Out, KMAX_ARGVLEN + 1);
    std::vector<std::string> Got(Out, Out + N);
    EXPECT_EQ(R.Want, Got);
    // The count leaves out the closing null, which exec needs at the end of its argument list.
    EXPECT_EQ(nullptr, Out[N]);
  }
}

TEST_F(KSysSignalTest, RestartArgumentsStayWithinTheirArray)
{
  const char *In[] = {"kuvo", "a", "b", "c", nullptr};
  char *Out[3];
  // Three slots hold two words and the closing null. "b", "c" and the "-s" that save state would
  // add are all left out.
  EXPECT_EQ(2, KSysBuildRestartArgs(const_cast<char **>(In), TRUE, Out, 3));
  EXPECT_STREQ("a", Out[1]);
  EXPECT_EQ(nullptr, Out[2]);
}

TEST_F(KSysSignalTest, RestartExecutesTheImageFromTheLaunchDirectory)
{
  struct Row {
    const char *Name;
    std::vector<std::string> Args;
    const char *RecycleArgs;
    std::string Want;
  };
  const Row Rows[] = {
    {"plain restart drops -s", {"a", "-s", "b"}, "", "args:a b"},
    {"savestate adds -s", {"a"}, "SaveState", "args:a -s"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TempDir D;
    WriteImage(D);
    int Status = RunInChild([&] {
      setenv("KUVOFAULTRECOVERY", "11:3", 1); // an old mark is not passed on
      KSysSetRestartImage("/bin/sh");
      // The image is the shell, so the first word is its argv[0] and the second its script. What
      // the script reports as "args:" begins with the third.
      std::vector<std::string> Words = {"sh", D / "image.sh"};
      Words.insert(Words.end(), R.Args.begin(), R.Args.end());
      SetArgs(Words);
      KUStrCpy(KSched.RecycleArgs, R.RecycleArgs, sizeof(KSched.RecycleArgs));
      // The "cwd:" line must show this directory, though the child was started in another one.
      KSched.LaunchDir = D.Path;
      // A successful restart does not return, so status 0 comes from the script. A failed one
      // returns 1, which the addition turns into 101.
      return KSysRestart(0) + 100; // only when the exec failed
    });
    ASSERT_TRUE(ExitedWith(Status, 0)) << Status;
    EXPECT_EQ(R.Want + "\ncwd:" + D.Path + "\nfault:unset\n", ReadFile(D / "restarted"));
  }
}

TEST_F(KSysSignalTest, ShutdownWithNegativeCodeRestartsAfterRecording)
{
  TempDir D;
  WriteImage(D);
  static std::string Marker;
  // Set before the fork so that the child's copy has it. It is static because the step below
  // captures nothing.
  Marker = D / "recorded";
  int Status = RunInChild([&] {
    KSysSetRestartImage("/bin/sh");
    SetArgs({"sh", D / "image.sh", "x"});
    // The step has to run before the image is replaced, since nothing of this process runs after
    // that. The marker file is what survives to show it.
    KSysSetTeardownStep(ksdsRecordRecycle, [](int) {
      ksystest::WriteFile(Marker, "recycle");
      return SUCCESS;
    });
    // The negative exit code is what asks for a restart instead of an end.
    return KSysShutdown(0, -1) + 100;
  });
  ASSERT_TRUE(ExitedWith(Status, 0)) << Status;
  EXPECT_EQ("recycle", ReadFile(Marker));
  EXPECT_EQ(0u, ReadFile(D / "restarted").find("args:x\n"));
}

// A stop requested while the server restarts is not lost with the old image: it waits,
// blocked and pending, for the new one.
TEST_F(KSysSignalTest, StopNotedBeforeARestartWaitsForTheNewImage)
{
  TempDir D;
  // The new image shows its own signal state (a shell would unblock the signals first).
  int Status = RunInChild([&] {
    int Out = open((D / "mask").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard output stays open across exec, so whatever the new image prints lands in the file.
    dup2(Out, STDOUT_FILENO);
    KSysSetRestartImage("/bin/grep");
    SetArgs({"grep", "-E", "^(SigPnd|ShdPnd|SigBlk)", "/proc/self/status"});
    KSysInitiateShutdown(SIGTERM); // its handler ran before the restart began
    return KSysRestart(0) + 100;
  });
  ASSERT_TRUE(ExitedWith(Status, 0)) << Status;

  unsigned long long Pending = 0, Blocked = 0;
  std::istringstream In(ReadFile(D / "mask"));
  std::string Name, Hex;
  // Each line is a name with its colon and a hexadecimal mask, which reading by whitespace splits
  // into two words.
  while (In >> Name >> Hex) {
    unsigned long long V = std::stoull(Hex, nullptr, 16);
    // The other two lines are the signals pending for the thread and for the whole process. They
    // are merged because a stop held in either place is still waiting.
    if (Name == "SigBlk:")
      Blocked = V;
    else
      Pending |= V;
  }
  // Signal n is bit n - 1 of these masks: SIGTERM is 15, so its bit is 14, or 0x4000.
  const unsigned long long Term = 1ULL << (SIGTERM - 1);
  EXPECT_NE(0ULL, Pending & Term) << ReadFile(D / "mask");
  EXPECT_NE(0ULL, Blocked & Term) << ReadFile(D / "mask");
}

TEST_F(KSysSignalTest, RestartWithoutImageFailsWithStatusOne)
{
  KSysSetRestartImage("/nonexistent/kuvo");
  SetArgs({"kuvo"});
  // Can run without a child because a failed exec returns to the caller.
  EXPECT_EQ(1, KSysRestart(0));
  KSysSetRestartImage(nullptr);
  SetArgs({});
  EXPECT_EQ(1, KSysRestart(0)); // nothing saved to restart with
}

// -- faults

TEST_F(KSysSignalTest, CrashReportOfSignalSentByAProcess)
{
  TempDir D;
  std::string Log = D / "kuvo.log";
  // Spawn and not RunInChild, because the report names the sender's pid and the parent has to know
  // it to compare.
  pid_t Child = Spawn([&] {
    unsetenv("KUVORECOVERYACTION");
    KLogInitialize(Log.c_str(), -1, 0);
    KUStrCpy(KSched.KFullRevision, "Version: kuvo server test\n", sizeof(KSched.KFullRevision));
    KSysHandleSignals();
    NoCore();
    // Sent with kill and not caused by a bad access, so the signal information names a sending
    // process.
    kill(getpid(), SIGSEGV);
    return 0;
  });
  int Status = ktest::WaitPid(Child);
  ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
  EXPECT_EQ(SIGABRT, WTERMSIG(Status));

  std::string Text = ReadFile(Log);
  std::size_t Begin = Text.find("----------Begin Kuvo Backtrace----------\nVersion: kuvo server test\n"
                                "Backtrace timestamp: ");
  std::size_t End = Text.find("----------End Kuvo Backtrace----------\n");
  // Both markers must exist before their positions are compared.
  ASSERT_NE(std::string::npos, Begin) << Text;
  ASSERT_NE(std::string::npos, End) << Text;
  EXPECT_LT(Begin, End);
  std::string Origin = "Caught Signal 11 (SIGSEGV) Invalid memory reference\n"
                       "kill(2) or raise(3). Sent by pid:" +
                       std::to_string(Child) + " uid:" + std::to_string(getuid()) + "\n";
  EXPECT_NE(std::string::npos, Text.find(Origin)) << Text;
  // Only the form can be checked: date and time with milliseconds and a zone offset of four
  // digits.
  std::regex Stamp("Backtrace timestamp: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d{4}\n");
  EXPECT_TRUE(std::regex_search(Text, Stamp)) << Text;
}

TEST_F(KSysSignalTest, CrashReportOfARealFaultNamesItsCode)
{
  TempDir D;
  std::string Log = D / "kuvo.log";
  int Status = RunInChild([&] {
    unsetenv("KUVORECOVERYACTION");
    KLogInitialize(Log.c_str(), -1, 0);
    KSysHandleSignals();
    NoCore();
    Fault();
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
  std::string Text = ReadFile(Log);
  EXPECT_NE(std::string::npos,
            Text.find("Caught Signal 11 (SIGSEGV) Invalid memory reference\n"
                      "invalid permissions for mapped object\n"))
    << Text;
  // The kernel raised this signal because of the access itself, so there is no sender to name.
  EXPECT_EQ(std::string::npos, Text.find("Sent by pid:"));
}

TEST_F(KSysSignalTest, FaultRestartsTheServerWithTheFaultMarked)
{
  struct Row {
    const char *Name;
    const char *Env; // KUVORECOVERYACTION, null for none
    KRecoveryActionEnum Configured;
    std::string Want;
  };
  // The mark is the signal number and the recovery action: 11 is SIGSEGV, and the rows expect 3
  // for RESTART and 4 for TRAP. The environment wins over the configured action, and a name it
  // does not know counts as RESTART, not as the configured krecaNONE.
  const Row Rows[] = {
    {"configured RESTART", nullptr, krecaRestart, "fault:11:3"},
    {"TRAP from the environment, any case", "tRaP", krecaNONE, "fault:11:4"},
    {"unknown name means RESTART", "sideways", krecaNONE, "fault:11:3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TempDir D;
    WriteImage(D);
    std::string Log = D / "kuvo.log";
    int Status = RunInChild([&] {
      if (R.Env != nullptr)
        setenv("KUVORECOVERYACTION", R.Env, 1);
      else
        unsetenv("KUVORECOVERYACTION");
      KSched.RecoveryAction = R.Configured;
      KLogInitialize(Log.c_str(), -1, 0);
      KSysSetRestartImage("/bin/sh");
      SetArgs({"sh", D / "image.sh", "-s"});
      KSysHandleSignals();
      Fault();
      // Reached only if execution went on after the fault, and different from the script's 0.
      return 100;
    });
    ASSERT_TRUE(ExitedWith(Status, 0)) << Status;
    std::string Out = ReadFile(D / "restarted");
    EXPECT_NE(std::string::npos, Out.find(R.Want + "\n")) << Out;
    EXPECT_NE(std::string::npos, Out.find("args:\n")) << Out; // no savestate: -s dropped
    EXPECT_NE(std::string::npos, ReadFile(Log).find("----------End Kuvo Backtrace----------\n"));
  }
}

// The image that replaces a faulted server gets the stop signals blocked (a stop waits for
// its handlers) but not the fault signals, which were blocked while the handler ran: a fault
// in the new image must reach its handler.
TEST_F(KSysSignalTest, FaultRestartLeavesTheFaultSignalsUnblocked)
{
  NoCore();
  TempDir D;
  int Status = RunInChild([&] {
    unsetenv("KUVORECOVERYACTION");
    KSched.RecoveryAction = krecaRestart;
    // As in the test before last of this kind, grep serves as the new image and prints its own
    // signal mask into this file.
    int Out = open((D / "mask").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(Out, STDOUT_FILENO);
    KSysSetRestartImage("/bin/grep");
    SetArgs({"grep", "^SigBlk", "/proc/self/status"});
    KSysHandleSignals();
    Fault();
    return 100;
  });
  ASSERT_TRUE(ExitedWith(Status, 0)) << Status;

  std::istringstream In(ReadFile(D / "mask"));
  std::string Name, Hex;
  ASSERT_TRUE(In >> Name >> Hex) << ReadFile(D / "mask");
  const unsigned long long Blocked = std::stoull(Hex, nullptr, 16);
  // The mask starts at bit 0 with signal 1, so SIGSEGV, number 11, is bit 10.
  auto Bit = [](int S) { return 1ULL << (S - 1); };
  for (int S : {SIGSEGV, SIGILL, SIGBUS, SIGFPE}) {
    SCOPED_TRACE(strsignal(S));
    EXPECT_EQ(0ULL, Blocked & Bit(S)) << Hex;
  }
  EXPECT_NE(0ULL, Blocked & Bit(SIGTERM)) << Hex;
}

TEST_F(KSysSignalTest, IgnoreSkipsSignalsFromProcessesButNotFaults)
{
  int Status = RunInChild([] {
    setenv("KUVORECOVERYACTION", "IGNORE", 1);
    KSysHandleSignals();
    // Both signals come from a process, so the handler can return and the child goes on to its
    // normal end.
    kill(getpid(), SIGSEGV);
    kill(getpid(), SIGILL);
    return 0;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;

  TempDir D;
  std::string Log = D / "kuvo.log";
  Status = RunInChild([&] {
    setenv("KUVORECOVERYACTION", "IGNORE", 1);
    KLogInitialize(Log.c_str(), -1, 0);
    KSysHandleSignals();
    NoCore();
    // Returning from the handler would repeat the failing write and raise the signal again without
    // end. IGNORE therefore does not apply, and the child reports and aborts.
    Fault();
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
  EXPECT_EQ(SIGABRT, WTERMSIG(Status));
  EXPECT_NE(std::string::npos, ReadFile(Log).find("----------End Kuvo Backtrace----------\n"));
}

TEST_F(KSysSignalTest, RestartedServerRecordsTheFault)
{
  TempDir D;
  std::string Log = D / "kuvo.log";
  int Status = RunInChild([&] {
    KLogInitialize(Log.c_str(), -1, 0);
    KSched.State = kssmRunning;
    KSched.Mode = ksmNormal;
    unsetenv("KUVOFAULTRECOVERY");
    // Starts at -1, so the 0 expected without a mark shows that the function wrote it.
    int S = -1;
    if (KSysRecoverAfterFault(&S) != FALSE || S != 0)
      return 1;
    setenv("KUVOFAULTRECOVERY", "11:3", 1);
    if (KSysRecoverAfterFault(&S) != TRUE || S != 11)
      return 2;
    if (KSched.State != kssmRunning || KSched.InRecovery != FALSE)
      return 3; // a plain restart goes on scheduling
    // Signal 4 with action 4, the number that TRAP leaves. Unlike the restart above, this one
    // stops scheduling, enters recovery, raises the log threshold to 20 and creates a failure log.
    setenv("KUVOFAULTRECOVERY", "4:4", 1);
    // Begins after the plain restart was checked, so the captured text belongs to this recovery
    // alone.
    Capture Err(STDERR_FILENO);
    if (KSysRecoverAfterFault(&S) != TRUE || S != 4)
      return 4;
    if (Err.Text() != "ALERT:    created failure log file\n")
      return 5;
    if (KSched.State != kssmStopped || KSched.InRecovery != TRUE || klog.Threshold.load() != 20)
      return 6;
    return 0;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
  // The failure log carries the log's name with ".failure" added. It is checked from the parent,
  // after the child has ended.
  EXPECT_EQ(0, access((Log + ".failure").c_str(), F_OK));
}
