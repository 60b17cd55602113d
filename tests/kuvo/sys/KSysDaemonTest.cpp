#include "KSysDaemon.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KS3.h"
#include "KSysTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

using ksystest::ExitedWith;
using ksystest::ReadFile;
using ksystest::RunInChild;
using ksystest::TempDir;
using ksystest::WaitOrKill;

namespace {

// Points descriptor 2 at Path for the rest of a child's life.
void StdErrTo(const std::string &Path)
{
  int FD = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(FD, STDERR_FILENO);
  close(FD);
}

void ServerSettings(const std::string &LockFile)
{
  KSchedReset();
  KSched.Mode = ksmNormal;
  KUStrCpy(KSched.LockFile, LockFile.c_str(), sizeof(KSched.LockFile));
}

} // namespace

class KSysDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
  }
  void TearDown() override { KSchedReset(); }
};

// -- lock files

TEST_F(KSysDaemonTest, LockFileMustBeAPlainFileOfATrustedOwner)
{
  TempDir D;
  char EMsg[KMAX_LINE];
  int FD = -1;

  ksystest::WriteFile(D / "target", "");
  ASSERT_EQ(0, symlink((D / "target").c_str(), (D / "link").c_str()));
  EXPECT_EQ(FAILURE, KSysLockFile((D / "link").c_str(), &FD, "pid", EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, "cannot open pid file"));

  ASSERT_EQ(0, mkdir((D / "dir").c_str(), 0700));
  EXPECT_EQ(FAILURE, KSysLockFile((D / "dir").c_str(), &FD, "pid", EMsg));
  EXPECT_EQ(FAILURE, KSysLockFile("", &FD, "pid", EMsg));
  EXPECT_EQ(-1, FD);

  EXPECT_EQ(SUCCESS, KSysLockFile((D / "fresh").c_str(), &FD, "pid", EMsg));
  struct stat St{};
  ASSERT_EQ(0, stat((D / "fresh").c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 0777);
  EXPECT_EQ(FD_CLOEXEC, fcntl(FD, F_GETFD) & FD_CLOEXEC);
  close(FD);
}

TEST_F(KSysDaemonTest, LockFileOfAnotherUserIsRefused)
{
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to give files away";
  TempDir D;
  char EMsg[KMAX_LINE];
  int FD = -1;

  ksystest::WriteFile(D / "foreign", "");
  ASSERT_EQ(0, chown((D / "foreign").c_str(), 65534, 65534));
  EXPECT_EQ(FAILURE, KSysLockFile((D / "foreign").c_str(), &FD, "pid", EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, "owned by uid 65534")) << EMsg;

  // The owner of the directory that holds it is trusted (the server's account after a
  // change of account).
  ASSERT_EQ(0, mkdir((D / "spool").c_str(), 0755));
  ASSERT_EQ(0, chown((D / "spool").c_str(), 65534, 65534));
  ksystest::WriteFile(D / "spool/kuvo.pid", "");
  ASSERT_EQ(0, chown((D / "spool/kuvo.pid").c_str(), 65534, 65534));
  EXPECT_EQ(SUCCESS, KSysLockFile((D / "spool/kuvo.pid").c_str(), &FD, "pid", EMsg)) << EMsg;
  close(FD);
}

// A lock file that group or others may write could be locked by them to keep the server
// from starting: refused like one of another owner, and left as it was.
TEST_F(KSysDaemonTest, LockFileOthersMayWriteIsRefused)
{
  TempDir D;
  struct Row {
    const char *Name;
    mode_t Mode;
    bool Locks;
  } Rows[] = {
      {"private", 0600, true},
      {"readable by all", 0644, true},
      {"group-writable", 0660, false},
      {"writable by others", 0606, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Path = D / (std::string("lock-") + std::to_string(R.Mode));
    ksystest::WriteFile(Path, "");
    ASSERT_EQ(0, chmod(Path.c_str(), R.Mode));
    char EMsg[KMAX_LINE] = "";
    int FD = -1;
    EXPECT_EQ(R.Locks ? SUCCESS : FAILURE, KSysLockFile(Path.c_str(), &FD, "pid", EMsg)) << EMsg;
    if (R.Locks) {
      close(FD);
    } else {
      EXPECT_NE(nullptr, strstr(EMsg, "lets group or others write")) << EMsg;
      struct stat St {};
      ASSERT_EQ(0, stat(Path.c_str(), &St));
      EXPECT_EQ(R.Mode, St.st_mode & 07777);
    }
  }
}

TEST_F(KSysDaemonTest, LockIsExclusiveBetweenProcesses)
{
  TempDir D;
  std::string Path = D / "kuvo.pid";
  int FD = -1;
  ASSERT_EQ(SUCCESS, KSysLockFile(Path.c_str(), &FD, "pid", nullptr));
  int Status = RunInChild([&] {
    int Other = -1;
    return (KSysLockFile(Path.c_str(), &Other, "pid", nullptr) == FAILURE) ? 0 : 1;
  });
  EXPECT_TRUE(ExitedWith(Status, 0));
  close(FD);
  Status = RunInChild([&] {
    int Other = -1;
    return (KSysLockFile(Path.c_str(), &Other, "pid", nullptr) == SUCCESS) ? 0 : 1;
  });
  EXPECT_TRUE(ExitedWith(Status, 0));
}

// -- descriptors inherited at the start

// Descriptors inherited open across exec (a harness's pipe) reached every program the server
// ran: past the standard three they are marked close-on-exec, left open, and the standard
// three keep their flags. Run in a child: the mark is process-wide.
TEST(KSysMarkInheritedCloseOnExec, MarksAllButTheStandardThreeAndClosesNothing)
{
  int Status = RunInChild([] {
    int P[2];
    if (pipe(P) != 0 || fcntl(P[1], F_DUPFD, 40) != 40) // a gap below the highest
      return 10;
    const int Std = fcntl(STDERR_FILENO, F_GETFD);
    if (KSysMarkInheritedCloseOnExec() != SUCCESS)
      return 11;
    for (int FD : {P[0], P[1], 40}) {
      int F = fcntl(FD, F_GETFD);
      if (F < 0)
        return 12; // closed
      if ((F & FD_CLOEXEC) == 0)
        return 13;
    }
    return (fcntl(STDERR_FILENO, F_GETFD) == Std) ? 0 : 14;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << "status " << Status;
}

// -- daemonising

// A server in the foreground is one server on its home like any other: it stays attached,
// but holds the PID lock and writes its id into the file.
TEST_F(KSysDaemonTest, DebugModeStaysInTheForegroundAndHoldsThePIDLock)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  pid_t Child = fork();
  if (Child == 0) {
    ServerSettings(Pid);
    KSched.DebugMode = TRUE;
    pid_t Before = getpid();
    int St = -1;
    if (KSysDaemonize(&St) != SUCCESS || St != 0)
      _exit(1);
    _exit((getpid() == Before && getsid(0) == getsid(getppid()) && KSched.LockFD > 0) ? 0 : 2);
  }
  EXPECT_TRUE(ExitedWith(WaitOrKill(Child), 0));
  EXPECT_EQ(std::to_string(Child), ReadFile(Pid));
}

// The lock taken early by the start-up is the one the server keeps: daemonising does not
// take it again, and writes the id into it.
TEST_F(KSysDaemonTest, EarlyLockIsKeptAndAnotherServerIsRefused)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  int Status = RunInChild([&] {
    ServerSettings(Pid);
    KSched.Mode = ksmInteractive;
    int St = -1;
    if (KSysTakePIDLock(&St, TRUE) != SUCCESS || KSched.LockFD <= 0)
      return 1;
    int Early = KSched.LockFD;
    if (KSysDaemonize(&St) != SUCCESS || KSched.LockFD != Early)
      return 2;
    int Other = -1;
    if (KSysLockFile(Pid.c_str(), &Other, "pid", nullptr) == SUCCESS)
      return 3;
    return (ReadFile(Pid) == std::to_string(getpid())) ? 0 : 4;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;

  // With the HA lock configured no PID lock is taken at all.
  Status = RunInChild([&] {
    ServerSettings(Pid);
    bmset(&KSched.Flags, kschedfFileLockHA);
    int St = -1;
    return (KSysTakePIDLock(&St, TRUE) == SUCCESS && KSched.LockFD == 0 && St == 0) ? 0 : 1;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysDaemonTest, InteractiveServerWritesExactlyItsIdIntoThePIDFile)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  ksystest::WriteFile(Pid, "123456789012345678901234567890", 0600);
  pid_t Child = fork();
  if (Child == 0) {
    ServerSettings(Pid);
    KSched.Mode = ksmInteractive;
    int St;
    _exit(KSysDaemonize(&St) == SUCCESS && KSched.LockFD > 0 ? 0 : 1);
  }
  EXPECT_TRUE(ExitedWith(WaitOrKill(Child), 0));
  EXPECT_EQ(std::to_string(Child), ReadFile(Pid));
}

TEST_F(KSysDaemonTest, SecondInstanceIsRefusedAndTheFirstKeepsItsPIDFile)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  int Ready[2];
  ASSERT_EQ(0, pipe(Ready));
  pid_t First = fork();
  if (First == 0) {
    close(Ready[0]);
    ServerSettings(Pid);
    KSched.Mode = ksmInteractive;
    int St;
    if (KSysDaemonize(&St) != SUCCESS)
      _exit(1);
    (void)!write(Ready[1], "r", 1);
    for (;;)
      pause();
  }
  close(Ready[1]);
  char C;
  ASSERT_EQ(1, read(Ready[0], &C, 1));
  close(Ready[0]);

  int Status = RunInChild([&] {
    StdErrTo(D / "second.err");
    ServerSettings(Pid);
    KSched.Mode = ksmInteractive;
    int St = -1;
    int R = KSysDaemonize(&St);
    return (R == FAILURE) ? St : 100;
  });
  kill(First, SIGKILL);
  WaitOrKill(First);

  EXPECT_TRUE(ExitedWith(Status, 1)) << Status;
  EXPECT_EQ("ERROR:  cannot lock the PID file '" + Pid + "' - kuvo already running?\n",
            ReadFile(D / "second.err"));
  EXPECT_EQ(std::to_string(First), ReadFile(Pid));
}

TEST_F(KSysDaemonTest, IgnoringThePIDLockLetsTheSecondInstanceRun)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  int FD = -1;
  ASSERT_EQ(SUCCESS, KSysLockFile(Pid.c_str(), &FD, "pid", nullptr));
  int Status = RunInChild([&] {
    ServerSettings(Pid);
    KSched.Mode = ksmInteractive;
    bmset(&KSched.Flags, kschedfIgnorePIDFileLock);
    int St;
    return (KSysDaemonize(&St) == SUCCESS && KSched.LockFD <= 0) ? 0 : 1;
  });
  close(FD);
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysDaemonTest, DetachedServerReportsAFailedCheckToItsLauncher)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  int FD = -1;
  ASSERT_EQ(SUCCESS, KSysLockFile(Pid.c_str(), &FD, "pid", nullptr)); // a running server

  pid_t Launcher = fork();
  if (Launcher == 0) {
    StdErrTo(D / "launcher.err");
    ServerSettings(Pid);
    KSched.ForceBG = TRUE;
    pid_t Me = getpid();
    int St = -1;
    int R = KSysDaemonize(&St);
    if (getpid() != Me)
      _exit(St); // the detached server, after its report
    _exit(R == FAILURE ? St : 100);
  }
  int Status = WaitOrKill(Launcher);
  close(FD);
  EXPECT_TRUE(ExitedWith(Status, 1)) << Status;
  EXPECT_EQ("ERROR:  cannot lock the PID file '" + Pid + "' - kuvo already running?\n",
            ReadFile(D / "launcher.err"));
}

// A detached server whose start failed closes its log and gives up the PID lock before it
// tells its launcher: a server started as soon as the launcher has gone finds the home free,
// even while the failed one is still on its way out (held here until the test lets it go).
TEST_F(KSysDaemonTest, FailedDetachedStartFreesTheHomeBeforeItReports)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  std::string Log = D / "kuvo.log";
  int Hold[2], Done[2];
  ASSERT_EQ(0, pipe2(Hold, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(Done, O_CLOEXEC));
  pid_t Launcher = fork();
  if (Launcher == 0) {
    close(Hold[1]);
    close(Done[0]);
    StdErrTo(D / "launcher.err");
    ServerSettings(Pid);
    KSched.ForceBG = TRUE;
    KLogInitialize(Log.c_str(), -1, 0);
    bmset(&klog.FacilityBM, fALL);
    pid_t Me = getpid();
    int St = -1;
    int R = KSysDaemonize(&St);
    if (getpid() != Me) {
      KLOG(0, fCORE, klALERT, "line before the report\n");
      KSysReportStartStatus(1, "ERROR:  the start failed\n");
      KLOG(0, fCORE, klALERT, "line after the report\n");
      if (write(Done[1], "x", 1) != 1)
        _exit(2);
      char C;
      while (read(Hold[0], &C, 1) < 0 && errno == EINTR)
        ;
      _exit(0);
    }
    _exit(R == FAILURE ? St : 100);
  }
  close(Hold[0]);
  close(Done[1]);
  EXPECT_TRUE(ExitedWith(WaitOrKill(Launcher), 1));
  EXPECT_EQ("ERROR:  the start failed\n", ReadFile(D / "launcher.err"));

  // The failed server has logged its late line and still runs.
  char C = 0;
  EXPECT_EQ(1, read(Done[0], &C, 1));
  int FD = -1;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KSysLockFile(Pid.c_str(), &FD, "pid", EMsg)) << EMsg;
  if (FD >= 0)
    close(FD);
  std::string Text = ReadFile(Log);
  EXPECT_NE(std::string::npos, Text.find("line before the report")) << Text;
  EXPECT_EQ(std::string::npos, Text.find("line after the report")) << Text;

  close(Hold[1]); // the failed server ends now
  close(Done[0]);
}

TEST_F(KSysDaemonTest, DetachedServerReportsSuccessAndHoldsThePIDLock)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  pid_t Launcher = fork();
  if (Launcher == 0) {
    StdErrTo(D / "launcher.err");
    ServerSettings(Pid);
    KSched.ForceBG = TRUE;
    pid_t Me = getpid();
    pid_t MySession = getsid(0);
    int St = -1;
    int R = KSysDaemonize(&St);
    if (getpid() != Me) {
      // The detached server: its own session, standard input from /dev/null.
      struct stat In{}, Null{};
      fstat(STDIN_FILENO, &In);
      stat("/dev/null", &Null);
      bool Detached = getsid(0) != MySession && In.st_rdev == Null.st_rdev;
      std::string Info = std::to_string(getpid()) + (Detached ? " detached" : " attached") +
                         (KSysStartStatusPending() ? " waiting" : " nobody");
      KSysReportStartStatus(0, nullptr);
      KSysReportStartStatus(3, "ignored: only the first report counts\n");
      ksystest::WriteFile(D / "info.tmp", Info);
      rename((D / "info.tmp").c_str(), (D / "info").c_str());
      _exit(0);
    }
    _exit(R == FAILURE ? St : 100);
  }
  EXPECT_TRUE(ExitedWith(WaitOrKill(Launcher), 0));
  ASSERT_TRUE(ksystest::WaitForFile(D / "info"));
  std::string Info = ReadFile(D / "info");
  std::string ServerPid = Info.substr(0, Info.find(' '));
  EXPECT_EQ(ServerPid + " detached waiting", Info);
  EXPECT_EQ(ServerPid, ReadFile(Pid));
  EXPECT_NE(std::to_string(Launcher), ServerPid);
  EXPECT_EQ("", ReadFile(D / "launcher.err"));
}

TEST_F(KSysDaemonTest, ServerThatEndsWithoutReportFailsItsLauncher)
{
  TempDir D;
  pid_t Launcher = fork();
  if (Launcher == 0) {
    StdErrTo(D / "launcher.err");
    ServerSettings(D / "kuvo.pid");
    KSched.ForceBG = TRUE;
    pid_t Me = getpid();
    int St = -1;
    int R = KSysDaemonize(&St);
    if (getpid() != Me)
      _exit(0); // ends without a word
    _exit(R == FAILURE ? St : 100);
  }
  EXPECT_TRUE(ExitedWith(WaitOrKill(Launcher), 1));
  EXPECT_EQ("ERROR:  the server ended during start-up\n", ReadFile(D / "launcher.err"));
}

// -- the server's account

TEST_F(KSysDaemonTest, SetCredsTakesTheUsersGroupsAndHandsTheLockFileOver)
{
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to change the account";
  TempDir D;
  chmod(D.Path.c_str(), 0755);
  std::string Pid = D / "kuvo.pid";
  int Status = RunInChild([&] {
    char Name[KMAX_NAME];
    if (getpwuid(65534) == nullptr || getgrgid(65534) == nullptr)
      return 0; // no such account here: nothing to check
    KUStrCpy(Name, getpwuid(65534)->pw_name, sizeof(Name));
    if (KSysLockFile(Pid.c_str(), &KSched.LockFD, "pid", nullptr) == FAILURE)
      return 1;
    if (KSysSetCreds(65534, 65534) != SUCCESS)
      return 2;
    if (getuid() != 65534 || geteuid() != 65534 || getgid() != 65534 || getegid() != 65534)
      return 3;
    if (KSched.UID != 65534 || KSched.GID != 65534)
      return 4;
    // Root's supplementary groups are gone: only the user's own remain.
    gid_t Groups[64];
    int N = getgroups(64, Groups);
    gid_t Want[64];
    int WantN = 64;
    getgrouplist(Name, 65534, Want, &WantN);
    for (int I = 0; I < N; I++) {
      bool Found = false;
      for (int J = 0; J < WantN; J++)
        Found = Found || Want[J] == Groups[I];
      if (!Found || Groups[I] == 0)
        return 5;
    }
    struct stat St{};
    if (stat(Pid.c_str(), &St) != 0 || St.st_uid != 65534)
      return 6;
    return (setuid(0) == 0) ? 7 : 0;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysDaemonTest, SetCredsFailuresAreFatal)
{
  {
    ksystest::Capture Err(STDERR_FILENO);
    EXPECT_EQ(FAILURE, KSysSetCreds(-1, 0));
    EXPECT_EQ("ERROR:    invalid server account (UID: -1, GID: 0)\n", Err.Text());
  }

  // A lock file that cannot be handed over stops the change before any identity moves.
  int Status = RunInChild([] {
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDERR_FILENO);
    KSched.LockFD = 999; // not open
    int Before = static_cast<int>(geteuid());
    return (KSysSetCreds(65534, 65534) == FAILURE && static_cast<int>(geteuid()) == Before) ? 0
                                                                                            : 1;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;

  if (getuid() != 0)
    return;
  // Without privilege the groups cannot be changed: that is as fatal as a refused user id.
  Status = RunInChild([] {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return 0;
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDERR_FILENO);
    return (KSysSetCreds(0, 0) == FAILURE && getuid() == 65534) ? 0 : 1;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}
