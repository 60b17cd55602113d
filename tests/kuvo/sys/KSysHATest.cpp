#include "KSysHA.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KSysSignal.h"
#include "KSysTestUtil.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ksystest::ExitedWith;
using ksystest::RunInChild;
using ksystest::TempDir;

namespace {

// The settings every instance of a test uses: a short heartbeat and check period.
void Configure(const std::string &LockFile, long CheckTime = 3, long UpdateTime = 1)
{
  KSchedReset();
  KUStrCpy(KSched.HALockFile, LockFile.c_str(), sizeof(KSched.HALockFile));
  KSched.HALockCheckTime = CheckTime;
  KSched.HALockUpdateTime = UpdateTime;
  KSched.Time = static_cast<long>(time(nullptr));
}

long MTime(const std::string &Path)
{
  struct stat St{};
  return (stat(Path.c_str(), &St) == 0) ? static_cast<long>(St.st_mtime) : -1;
}

void SetMTime(const std::string &Path, long When)
{
  struct timespec T[2];
  T[0].tv_sec = T[1].tv_sec = When;
  T[0].tv_nsec = T[1].tv_nsec = 0;
  utimensat(AT_FDCWD, Path.c_str(), T, 0);
}

// One message of a child process: a line on a pipe. "" when the child ended first or
// nothing came within a minute (the test then fails instead of hanging).
std::string ReadMessage(int FD)
{
  std::string Line;
  for (;;) {
    struct pollfd P{FD, POLLIN, 0};
    if (poll(&P, 1, 60000) <= 0)
      return Line;
    char C;
    if (read(FD, &C, 1) != 1 || C == '\n')
      return Line;
    Line.push_back(C);
  }
}

// The heartbeat threads of this process, found by their name.
int Heartbeats()
{
  int N = 0;
  std::error_code EC;
  for (const auto &E : std::filesystem::directory_iterator("/proc/self/task", EC)) {
    std::ifstream F(E.path() / "comm");
    std::string Name;
    std::getline(F, Name);
    N += (Name == "Kuvo-HAlock") ? 1 : 0;
  }
  return N;
}

// Heartbeats() once it reads Want, or after two seconds: a thread that has been joined can
// still be listed for a moment, as the kernel wakes the joiner before it takes the thread's
// entry away. A heartbeat that was not ended stays listed (it waits for an hour here).
int HeartbeatsSettled(int Want)
{
  int N = Heartbeats();
  for (int I = 0; I < 200 && N != Want; I++) {
    usleep(10000);
    N = Heartbeats();
  }
  return N;
}

void SendMessage(int FD, const std::string &Text)
{
  std::string Line = Text + "\n";
  (void)!write(FD, Line.data(), Line.size());
}

// A server instance in a child process: takes the lock, reports "owner:<started from HA>"
// and waits to be killed.
pid_t StartInstance(const std::string &LockFile, int ReportFD)
{
  fflush(nullptr);
  pid_t PID = fork();
  if (PID == 0) {
    Configure(LockFile);
    KSysAcquireHALock();
    SendMessage(ReportFD, "owner:" + std::to_string(KSched.ServerStartedFromHA));
    for (;;)
      pause();
  }
  return PID;
}

} // namespace

class KSysHATest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
    KSysSignalReset();
  }
  void TearDown() override
  {
    KSchedReset();
    KSysSignalReset();
  }
};

TEST_F(KSysHATest, MutexFileIsTheLockFileWithSuffix)
{
  std::string Path = "/var/spool/kuvo/ha/" + std::string(70 - 19 - 8, 'x') + ".ha.lock";
  ASSERT_EQ(70u, Path.size());
  KUStrCpy(KSched.HALockFile, Path.c_str(), sizeof(KSched.HALockFile));
  char Buf[KMAX_LINE];
  EXPECT_EQ(SUCCESS, __KSysGetMutexLockFile(Buf, sizeof(Buf)));
  EXPECT_EQ(76u, strlen(Buf));
  EXPECT_EQ(Path + ".mutex", Buf);

  char Small[8];
  EXPECT_EQ(SUCCESS, __KSysGetMutexLockFile(Small, sizeof(Small)));
  EXPECT_EQ(7u, strlen(Small));
  EXPECT_EQ(FAILURE, __KSysGetMutexLockFile(nullptr, 10));
}

TEST_F(KSysHATest, LockIsLiveUntilTheCheckTimeHasPassed)
{
  struct Row {
    const char *Name;
    long MTime, Now, Check;
    kbool_t Live;
  };
  const Row Rows[] = {
    {"touched 5 seconds ago, check time 9", 995, 1000, 9, TRUE},
    {"touched exactly the check time ago", 991, 1000, 9, FALSE},
    {"touched long ago", 100, 1000, 9, FALSE},
    {"modification time in the future", 2000, 1000, 9, TRUE},
    {"touched just now", 1000, 1000, 9, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Live, KSysHALockIsLive(R.MTime, R.Now, R.Check));
  }
}

TEST_F(KSysHATest, DirectoryMustBeAccessible)
{
  EXPECT_EQ(FALSE, KSysIsHALockFileValid()); // no lock file configured

  TempDir D;
  KUStrCpy(KSched.HALockFile, (D / "missing/ha.lock").c_str(), sizeof(KSched.HALockFile));
  EXPECT_EQ(FALSE, KSysIsHALockFileValid());

  KUStrCpy(KSched.HALockFile, (D / "ha.lock").c_str(), sizeof(KSched.HALockFile));
  chmod(D.Path.c_str(), 0700);
  EXPECT_EQ(TRUE, KSysIsHALockFileValid());
}

TEST_F(KSysHATest, DirectoryOfAnotherUserNeedsAPermissionForOthers)
{
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to give the directory away";
  TempDir D;
  std::string Dir = D / "other";
  ASSERT_EQ(0, mkdir(Dir.c_str(), 0700));
  ASSERT_EQ(0, chown(Dir.c_str(), 65534, 65534));
  KUStrCpy(KSched.HALockFile, (Dir + "/ha.lock").c_str(), sizeof(KSched.HALockFile));

  chmod(Dir.c_str(), 0700);
  EXPECT_EQ(FALSE, KSysIsHALockFileValid());
  chmod(Dir.c_str(), 0701);
  EXPECT_EQ(TRUE, KSysIsHALockFileValid());
}

TEST_F(KSysHATest, FirstInstanceCreatesThePrivateLockFile)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  int Status = RunInChild([&] {
    Configure(Lock);
    if (KSysAcquireHALock() != SUCCESS)
      return 1;
    struct stat St{};
    if (stat(Lock.c_str(), &St) != 0 || (St.st_mode & 0777) != 0600 || !S_ISREG(St.st_mode))
      return 2;
    if (KSched.HALockFD <= 0 || KSched.ServerStartedFromHA != FALSE)
      return 3;
    if (access((Lock + ".mutex").c_str(), F_OK) != 0)
      return 4; // the first check went through the mutex file
    return 0;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysHATest, StaleLockIsTakenOverAtOnce)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  ksystest::WriteFile(Lock, "", 0600);
  long Old = static_cast<long>(time(nullptr)) - 100;
  SetMTime(Lock, Old);

  int Status = RunInChild([&] {
    Configure(Lock);
    if (KSysAcquireHALock() != SUCCESS)
      return 1;
    if (KSched.ServerStartedFromHA != FALSE || KSched.HALockFD > 0)
      return 2; // no live owner was seen, and the file was not created here
    return (MTime(Lock) >= KSched.Time) ? 0 : 3;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysHATest, LockFileThatIsALinkIsNotTrusted)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  ksystest::WriteFile(D / "target", "");
  ASSERT_EQ(0, symlink((D / "target").c_str(), Lock.c_str()));
  const long Old = static_cast<long>(time(nullptr)) - 100;
  SetMTime(D / "target", Old);

  // The stale time would be taken over at the first check, were the link followed: the
  // instance must keep waiting, and the target must keep its time.
  int Report[2];
  ASSERT_EQ(0, pipe(Report));
  fflush(nullptr);
  pid_t PID = fork();
  if (PID == 0) {
    close(Report[0]);
    Configure(Lock, 1, 1);
    KSysAcquireHALock();
    SendMessage(Report[1], "acquired");
    _exit(0);
  }
  close(Report[1]);
  struct pollfd P{Report[0], POLLIN, 0};
  int Ready = poll(&P, 1, 3000);
  kill(PID, SIGKILL);
  ktest::WaitPid(PID);
  close(Report[0]);
  EXPECT_EQ(0, Ready);
  EXPECT_EQ(Old, MTime(D / "target"));
}

TEST_F(KSysHATest, HeartbeatRefreshesTheLockFile)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  int Report[2];
  ASSERT_EQ(0, pipe(Report));
  pid_t Owner = StartInstance(Lock, Report[1]);
  ASSERT_EQ("owner:0", ReadMessage(Report[0]));

  // The file was made at the owner's start; a beat a period later moves its time on.
  long First = MTime(Lock);
  bool Advanced = false;
  for (int I = 0; I < 100 && !Advanced; I++) {
    usleep(100000);
    Advanced = MTime(Lock) > First;
  }
  kill(Owner, SIGKILL);
  ktest::WaitPid(Owner);
  close(Report[0]);
  close(Report[1]);
  EXPECT_TRUE(Advanced);
}

TEST_F(KSysHATest, StandbyTakesOverWhenTheOwnerDies)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  int Report[2];
  ASSERT_EQ(0, pipe(Report));

  pid_t First = StartInstance(Lock, Report[1]);
  ASSERT_EQ("owner:0", ReadMessage(Report[0]));

  pid_t Second = StartInstance(Lock, Report[1]);
  // The standby finds a live owner; it can only take over once the owner stops beating.
  kill(First, SIGKILL);
  ktest::WaitPid(First);
  std::string Message = ReadMessage(Report[0]);

  kill(Second, SIGKILL);
  ktest::WaitPid(Second);
  close(Report[0]);
  close(Report[1]);
  EXPECT_EQ("owner:1", Message);
}

// An owner whose heartbeat finds the lock file touched by another process has lost the lock:
// the heartbeat only notes it, and the main thread's next look at its signals turns it into
// a restart request (which the main loop carries out). Released then, the file is left to
// whoever owns it now.
TEST_F(KSysHATest, LostLockAsksTheMainThreadForARestart)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  int Report[2];
  ASSERT_EQ(0, pipe(Report));

  fflush(nullptr);
  pid_t Owner = fork();
  if (Owner == 0) {
    Configure(Lock);
    KSysAcquireHALock();
    SendMessage(Report[1], "owner");
    // The main loop's look at its signals, between waits that a note cuts short.
    while (KSysCheckSignals() != TRUE)
      KSysWaitForStop(60000000);
    SendMessage(Report[1], "restart:" + std::to_string(KSched.Recycle) + ":" +
                               std::to_string(KSched.ShutdownSigno));
    KSysReleaseHALock();
    SendMessage(Report[1], access(Lock.c_str(), F_OK) == 0 ? "kept" : "deleted");
    _exit(0);
  }
  ASSERT_EQ("owner", ReadMessage(Report[0]));
  // The first beat takes the file as it finds it; from the second on a time the owner did not
  // set is noticed. The time is changed once the first beat has moved it on.
  long First = MTime(Lock);
  for (int I = 0; I < 200 && MTime(Lock) <= First; I++)
    usleep(50000);
  ASSERT_GT(MTime(Lock), First);
  SetMTime(Lock, 12345);

  EXPECT_EQ("restart:1:0", ReadMessage(Report[0]));
  EXPECT_EQ("kept", ReadMessage(Report[0]));
  EXPECT_TRUE(ExitedWith(ksystest::WaitOrKill(Owner), 0));
  close(Report[0]);
  close(Report[1]);
}

// A standby waits for the lock for as long as the owner beats; a stop signal ends the wait at
// once (here the checks are an hour apart), and the acquisition fails.
TEST_F(KSysHATest, StandbyStopsWaitingOnAStopSignal)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  ksystest::WriteFile(Lock, "", 0600);
  SetMTime(Lock, static_cast<long>(time(nullptr)) + 86400); // a live owner, for a day

  fflush(nullptr);
  pid_t Standby = fork();
  if (Standby == 0) {
    Configure(Lock, 3600, 1);
    KSysSetSignal(SIGTERM, KSysInitiateShutdown);
    int RC = KSysAcquireHALock();
    int Signo = 0;
    _exit((RC == FAILURE && KSysStopRequested(&Signo) == TRUE && Signo == SIGTERM) ? 7 : 1);
  }
  // The standby holds the companion mutex file through its first wait.
  bool Waiting = false;
  for (int I = 0; I < 6000 && !Waiting; I++) {
    int FD = open((Lock + ".mutex").c_str(), O_RDWR | O_CLOEXEC);
    struct flock FL{};
    FL.l_type = F_WRLCK;
    FL.l_whence = SEEK_SET;
    Waiting = FD >= 0 && fcntl(FD, F_OFD_GETLK, &FL) == 0 && FL.l_type != F_UNLCK;
    if (FD >= 0)
      close(FD);
    if (!Waiting)
      usleep(10000);
  }
  ASSERT_TRUE(Waiting);
  kill(Standby, SIGTERM);
  EXPECT_TRUE(ExitedWith(ksystest::WaitOrKill(Standby), 7));
}

// The heartbeat never outlives the release: woken from its wait between beats (an hour
// here), it has ended when the release returns, across acquisitions one after the other; a
// heartbeat started again replaces the running one instead of beating beside it.
TEST_F(KSysHATest, TheHeartbeatHasEndedWhenTheReleaseReturns)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  fflush(nullptr);
  pid_t Owner = fork();
  if (Owner == 0) {
    int RC = 0;
    for (int Round = 0; Round < 2 && RC == 0; Round++) {
      Configure(Lock, 3, 3600);
      if (KSysAcquireHALock() != SUCCESS)
        RC = 1;
      else if (Heartbeats() != 1)
        RC = 2;
      else if (KSysReleaseHALock() != SUCCESS || HeartbeatsSettled(0) != 0)
        RC = 3;
      else if (access(Lock.c_str(), F_OK) == 0)
        RC = 4;
    }
    if (RC == 0) {
      Configure(Lock, 3, 3600);
      if (KSysAcquireHALock() != SUCCESS || KSysStartUpdateHALockThread() != SUCCESS)
        RC = 5;
      else if (HeartbeatsSettled(1) != 1) // the acquire's heartbeat was replaced
        RC = 6;
      else if (KSysReleaseHALock() != SUCCESS || HeartbeatsSettled(0) != 0)
        RC = 7;
    }
    _exit(RC);
  }
  // Not ended within a minute (a release that waits for the hour): killed, and failed.
  const int Status = ksystest::WaitOrKill(Owner);
  EXPECT_TRUE(ExitedWith(Status, 0)) << "exit status " << (WIFEXITED(Status) ? WEXITSTATUS(Status) : -1);
}

TEST_F(KSysHATest, ReleaseDeletesTheLockFile)
{
  TempDir D;
  std::string Lock = D / "ha.lock";
  ksystest::WriteFile(Lock, "", 0600);
  KUStrCpy(KSched.HALockFile, Lock.c_str(), sizeof(KSched.HALockFile));
  KSched.HALockFD = open(Lock.c_str(), O_RDONLY | O_CLOEXEC);
  int FD = KSched.HALockFD;

  EXPECT_EQ(SUCCESS, KSysReleaseHALock());
  EXPECT_NE(0, access(Lock.c_str(), F_OK));
  EXPECT_STREQ("", KSched.HALockFile);
  EXPECT_EQ(0, KSched.HALockFD);
  EXPECT_EQ(-1, fcntl(FD, F_GETFD));
  EXPECT_EQ(SUCCESS, KSysReleaseHALock()); // nothing left to release
}

// An owner whose beats came late may find at its stop that a standby took the stale file
// over (touched it since): that file is the new owner's and stays; a file the owner beat
// last goes.
TEST_F(KSysHATest, ReleaseLeavesAFileAnotherInstanceTookOver)
{
  struct Row {
    const char *Name;
    bool TakenOver;
    bool WantLeft;
  };
  const Row Rows[] = {{"still the owner's", false, false}, {"taken over by a standby", true, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TempDir D;
    std::string Lock = D / "ha.lock";
    int Status = RunInChild([&] {
      // No beat within the test: the file keeps the time of the acquisition.
      Configure(Lock, 3, 3600);
      if (KSysAcquireHALock() != SUCCESS)
        return 1;
      if (R.TakenOver)
        SetMTime(Lock, MTime(Lock) + 5); // the standby's take-over touch, seconds later
      if (KSysReleaseHALock() != SUCCESS)
        return 2;
      return 0;
    });
    EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
    EXPECT_EQ(R.WantLeft, access(Lock.c_str(), F_OK) == 0);
  }
}

TEST_F(KSysHATest, AcquireNeedsALockFile)
{
  EXPECT_EQ(FAILURE, KSysAcquireHALock());
}
