/*
 * Tests the forked child that answers display requests: how it is spawned and reaped, how a
 * stubborn one is ended, when it ends by itself, and which requests it may serve. The code under
 * test keeps its state in the global KSched, so the fixture resets it around each test. A test
 * either spawns the child through KSysSpawnUIProcess or puts the pid of a hand-made child into
 * KSched.UIChildPid, and KSysKillUIProcess then works on that pid.
 */
#include "KSysUIChild.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KS3.h"
#include "KSysDaemon.h"
#include "KSysTestUtil.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

using ksystest::ExitedWith;
using ksystest::ReadFile;
using ksystest::RunInChild;
using ksystest::TempDir;

class KSysUIChildTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
    KSysUIChildReset();
  }
  void TearDown() override
  {
    KSchedReset();
    KSysUIChildReset();
  }
};

TEST_F(KSysUIChildTest, NoChildWithoutTheForkPolicy)
{
  // Having nothing to do counts as success, both for the spawn without the policy and for the kill
  // with no child.
  EXPECT_EQ(SUCCESS, KSysSpawnUIProcess());
  EXPECT_EQ(0, KSched.UIChildPid);
  EXPECT_EQ(SUCCESS, KSysKillUIProcess());
}

TEST_F(KSysUIChildTest, ChildIsForkedAndHarvested)
{
  KSched.UIManagementPolicy = kumpFork;
  KSched.Time = 1700000000;
  ASSERT_EQ(SUCCESS, KSysSpawnUIProcess());
  pid_t Child = KSched.UIChildPid;
  ASSERT_GT(Child, 0);
  // The creation time comes from KSched.Time, set above, not from the system clock.
  EXPECT_EQ(1700000000, KSched.UIChildCTime);
  EXPECT_EQ(FALSE, KSysInUIChild());

  EXPECT_EQ(SUCCESS, KSysKillUIProcess());
  EXPECT_EQ(0, KSched.UIChildPid);
  EXPECT_EQ(0, KSched.UIChildCTime);
  EXPECT_EQ(-1, waitpid(Child, nullptr, WNOHANG)); // already reaped
  EXPECT_EQ(ECHILD, errno);
}

TEST_F(KSysUIChildTest, StubbornChildGetsTermThenKill)
{
  TempDir D;
  // The handler may only make async-signal-safe calls: the path is ready before the fork.
  static char Marker[512];
  // Marker is static because a signal handler can only be a lambda without captures, which reaches
  // static storage but no locals.
  KUStrCpy(Marker, (D / "term").c_str(), sizeof(Marker));
  int Ready[2];
  ASSERT_EQ(0, pipe(Ready));
  pid_t Child = fork();
  if (Child == 0) {
    // With SIGHUP ignored and SIGTERM caught without exiting, only SIGKILL can end this child; the
    // marker file shows that SIGTERM came first.
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, [](int) {
      int FD = open(Marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (FD >= 0) {
        (void)!write(FD, "term", 4);
        close(FD);
      }
    });
    close(Ready[0]);
    (void)!write(Ready[1], "r", 1);
    for (;;)
      pause();
  }
  // With the parent's write end closed, the read below returns 0 instead of blocking if the child
  // dies early.
  close(Ready[1]);
  char C;
  // The byte is sent after both signal dispositions are set; a signal arriving sooner would simply
  // kill the child and leave no marker.
  ASSERT_EQ(1, read(Ready[0], &C, 1));
  close(Ready[0]);

  KSched.UIChildPid = Child;
  KSysSetUIChildGrace(2, 2);
  EXPECT_EQ(SUCCESS, KSysKillUIProcess());
  // Signal 0 still succeeds on a zombie, so -1 shows that the child was reaped too.
  EXPECT_EQ(-1, kill(Child, 0)); // gone and reaped
  EXPECT_EQ("term", ReadFile(Marker));
}

TEST_F(KSysUIChildTest, ChildEndsWhenItsServerHasGoneAndHoldsNoLock)
{
  TempDir D;
  std::string Pid = D / "kuvo.pid";
  // Three processes take part: this one, the server it forks, and the UI child the server spawns.
  // Each failing step returns its own code from 1 to 5, which the final check prints within the
  // wait status.
  int Status = RunInChild([&] {
    // This process adopts the orphaned child, so that it can wait for it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Should a read or wait below block for good, SIGALRM ends this process and ExitedWith fails.
    alarm(60);
    int Report[2];
    if (pipe(Report) != 0)
      return 1;
    pid_t Server = fork();
    if (Server == 0) {
      KSched.UIManagementPolicy = kumpFork;
      // The lock is taken before the spawn, so that the UI child inherits a copy of the
      // descriptor.
      if (KSysLockFile(Pid.c_str(), &KSched.LockFD, "pid", nullptr) == FAILURE)
        _exit(1);
      KSysSpawnUIProcess();
      close(KSched.LockFD); // the server's own hold on the lock ends here
      int UI = KSched.UIChildPid;
      (void)!write(Report[1], &UI, sizeof(UI));
      for (;;)
        pause();
    }
    int UI = 0;
    if (read(Report[0], &UI, sizeof(UI)) != sizeof(UI) || UI <= 0)
      return 2;

    // While the child runs, the PID lock is free again: the child dropped its copy.
    bool Free = false;
    // The child drops its copy some time after the fork, hence up to 1000 tries 10 ms apart, about
    // ten seconds.
    for (int I = 0; I < 1000 && !Free; I++) {
      int FD = -1;
      Free = KSysLockFile(Pid.c_str(), &FD, "pid", nullptr) == SUCCESS;
      if (Free)
        close(FD);
      else
        usleep(10000);
    }
    if (!Free || kill(UI, 0) != 0)
      return 3;

    // SIGKILL leaves the server no chance to stop its child. The server must be gone before the
    // wait for UI, which until then is not this process's child and would give ECHILD.
    kill(Server, SIGKILL);
    waitpid(Server, nullptr, 0);
    int St = -1;
    if (waitpid(UI, &St, 0) != UI)
      return 4;
    return (WIFEXITED(St) && WEXITSTATUS(St) == 0) ? 0 : 5;
  });
  EXPECT_TRUE(ExitedWith(Status, 0)) << Status;
}

TEST_F(KSysUIChildTest, ChildServesOnlyDisplayRequests)
{
  struct Row {
    const char *Name;
    const char *Action;
    const char *Object;
    const char *Type;
    kbool_t Want;
  };
  // A query is refused for the queue but served for an unknown object. "nonblocking" is served
  // although it contains the refused word, and "SHOW" is refused because actions are
  // case-sensitive.
  const Row Rows[] = {
    {"diagnose jobs", "diagnose", "job", nullptr, FALSE},
    {"diagnose nodes", "diagnose", "node", nullptr, FALSE},
    {"diagnose reservations", "diagnose", "rsv", nullptr, FALSE},
    {"diagnose users", "diagnose", "user", nullptr, TRUE},
    {"show nodes", "show", "node", nullptr, TRUE},
    {"query nodes", "query", "node", nullptr, TRUE},
    {"query nodes with more words", "squery", "Node,ALL", nullptr, TRUE},
    {"query the queue", "query", "queue", nullptr, FALSE},
    {"query an unknown object", "query", "widget", nullptr, TRUE},
    {"check", "check", "job", nullptr, TRUE},
    {"list", "list", "rsv", nullptr, TRUE},
    {"blocking request in capitals", "show", "node", "BLOCK", FALSE},
    {"non-blocking request", "show", "node", "nonblocking", TRUE},
    {"modify", "modify", "job", nullptr, FALSE},
    {"action in capitals", "SHOW", "node", nullptr, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Request"));
    KXMLSetAttr(E, "action", R.Action, kdfString);
    if (R.Type != nullptr)
      KXMLSetAttr(E, "type", R.Type, kdfString);
    KS3SetObject(E, R.Object);
    EXPECT_EQ(R.Want, KSysUIChildCanServe(E));
    KXMLDestroyE(&E);
  }
  EXPECT_EQ(FALSE, KSysUIChildCanServe(nullptr));
}
