// Job-end notices of the native programs: the FIFO the server makes in its spool directory,
// the thread that reads it and notes a job end, and the start programs' environment naming it.
#include "KNat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "KUStr.h"
#include "KNatTestUtil.h"
#include "KSysJobEnd.h"
#include "KSysWake.h"

namespace {

class KNatWakeTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KSysJobEndReset();
    Fifo = Spool + "/" + KNAT_WAKE_NAME;
  }
  void TearDown() override
  {
    KSysJobEndReset();
    KSysWaitForWake(0); // the notices' rings
    KNatTestFixture::TearDown();
  }
  // Waits (at most about 10 s) until the reader thread has read N runs of notices.
  bool CountReaches(unsigned long N)
  {
    for (int I = 0; I < 1000 && KNatWakeCount() < N; I++)
      usleep(10000);
    return KNatWakeCount() >= N;
  }
  std::string Fifo;
};

TEST_F(KNatWakeTest, AByteInTheFifoNotesAJobEnd)
{
  ASSERT_EQ(Fifo, KNatWakeOpen());
  EXPECT_EQ(Fifo, KNatWakeOpen()) << "opened once";
  struct stat St;
  ASSERT_EQ(0, lstat(Fifo.c_str(), &St));
  EXPECT_TRUE(S_ISFIFO(St.st_mode));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  EXPECT_EQ(geteuid(), St.st_uid);
  EXPECT_EQ(FALSE, KSysTakeJobEnd());

  // As a waiter writes it: without waiting, only when the server reads.
  int FD = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(FD, 0);
  ASSERT_EQ(1, write(FD, "\n", 1));
  ASSERT_TRUE(CountReaches(1));
  EXPECT_EQ(TRUE, KSysTakeJobEnd());
  EXPECT_EQ(FALSE, KSysTakeJobEnd()) << "taken once";
  ASSERT_EQ(3, write(FD, "\n\n\n", 3));
  ASSERT_TRUE(CountReaches(2));
  EXPECT_EQ(TRUE, KSysTakeJobEnd());
  close(FD);

  // Once the server stops reading, a waiter's open fails at once: its notice is lost and
  // the next poll finds the end.
  KNatWakeReset();
  EXPECT_NE(0, access(Fifo.c_str(), F_OK)) << "the FIFO goes with the reader";
  EXPECT_EQ(-1, open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

TEST_F(KNatWakeTest, WhateverHasTheNameIsReplacedNotWritten)
{
  const std::string Target = Work + "/target";
  struct Row {
    const char *Name;
    bool Link;
  };
  const Row Rows[] = {{"a regular file", false}, {"a link to a file", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNatWakeReset();
    std::ofstream(Target) << "kept\n";
    if (R.Link)
      ASSERT_EQ(0, symlink(Target.c_str(), Fifo.c_str()));
    else
      std::ofstream(Fifo) << "kept\n";
    ASSERT_EQ(Fifo, KNatWakeOpen());
    struct stat St;
    ASSERT_EQ(0, lstat(Fifo.c_str(), &St));
    EXPECT_TRUE(S_ISFIFO(St.st_mode));
    std::ifstream In(Target);
    std::string Line;
    std::getline(In, Line);
    EXPECT_EQ("kept", Line);
  }
}

TEST_F(KNatWakeTest, NoSpoolDirectoryMeansPollingOnly)
{
  KSched.SpoolDir[0] = '\0';
  EXPECT_EQ("", KNatWakeOpen());
  KUStrCpy(KSched.SpoolDir, Spool.c_str(), sizeof(KSched.SpoolDir));
  EXPECT_EQ("", KNatWakeOpen()) << "a failure is not tried again until a reset";
  KNatWakeReset();
  EXPECT_EQ(Fifo, KNatWakeOpen());
}

TEST_F(KNatWakeTest, ALocalStartNamesTheFifoInItsEnvironment)
{
  kjob_t *J = Job("wake.1");
  knatlaunch_t L;
  ASSERT_EQ(SUCCESS, KNatDoCommandLaunch(R, J, ArgDump.c_str(), nullptr, &L, nullptr));
  EXPECT_NE(std::string::npos, ("\x1e" + L.Env + "\x1e").find("\x1e" KNAT_WAKE_ENV "=" + Fifo + "\x1e"))
      << L.Env;

  // The waiting route (here a workload query) names nothing.
  std::string Response;
  ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmWorkloadQuery, kbpExec, TRUE, nullptr,
                                   Script("env", "env\n").c_str(), Response, nullptr, nullptr));
  EXPECT_EQ(std::string::npos, Response.find(KNAT_WAKE_ENV)) << Response;
}

} // namespace
