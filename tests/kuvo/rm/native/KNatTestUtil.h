// Fixture of the native driver tests: a native manager "nat1" with a private spool and work
// directory, small fixture programs, and an argument recorder.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KClass.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KMB.h"
#include "KNat.h"
#include "KNode.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KTestUtil.h"
#include "KUEnv.h"
#include "KUKey.h"
#include "KUThread.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Waits (at most about 30 s) until file Path exists: a submission not waited for has its script
// copy written by the launcher thread, some time after the hand-over. Whether it does.
inline bool KNatWaitForFile(const std::string &Path)
{
  for (int I = 0; I < 3000; I++) {
    if (access(Path.c_str(), F_OK) == 0)
      return true;
    usleep(10000);
  }
  return false;
}

// Lets a program still waiting on the fifo Gate go on, and removes the fifo, when the scope
// ends, however the test ended: a check that stopped the test before it opened the gate would
// otherwise leave the program blocked for good, outliving the test.
struct KNatGateRelease {
  std::string Gate;
  ~KNatGateRelease()
  {
    const int FD = open(Gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (FD >= 0)
      close(FD);
    unlink(Gate.c_str());
  }
};

// Writes "go" into the fifo Gate once a reader has it open: a launcher waiting on it goes on.
// FALSE when none opened it within about 30 s (a launcher that failed before it got
// there), so that the test fails instead of waiting forever.
inline bool KNatOpenGate(const std::string &Gate)
{
  for (int I = 0; I < 3000; I++) {
    const int FD = open(Gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (FD >= 0) {
      const bool OK = write(FD, "go\n", 3) == 3;
      close(FD);
      return OK;
    }
    if (errno != ENXIO)
      return false;
    usleep(10000);
  }
  return false;
}

class KNatTestFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    KSched.UID = static_cast<int>(getuid());
    KSched.GID = static_cast<int>(getgid());
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KNodeRegister();
    KUInitPathList("/bin:/usr/bin");
    KUPidTableInitialize();
    char S[] = "/tmp/knat-spool.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(S));
    Spool = S;
    KUStrCpy(KSched.SpoolDir, S, sizeof(KSched.SpoolDir));
    char W[] = "/tmp/knat-work.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(W));
    Work = W;
    chmod(W, 0755);
    ASSERT_EQ(SUCCESS, KRMAdd("nat1", &R));
    R->Type = krmtNative;
    R->State = krmsActive;
    R->SubType = krmstAgFull;
    R->ND.R = R;
    R->P[0].R = R;
    R->P[0].TimeoutInUSec = 5000000;
    // Records every argument, one per line, into the file named by ARGFILE (else stdout).
    ArgDump = Script("argdump", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + Work +
                                    "/args\"\necho ok\n");
  }
  void TearDown() override
  {
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KUPidTableClose();
    KUFreePathList(KSched.PathList);
    Clean();
    (void)!system(("rm -rf " + Spool + " " + Work).c_str());
  }
  static void Clean()
  {
    for (krm_t &M : KRM)
      KMBFree(&M.MB, TRUE);
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KClassTableReset();
    KCredTableReset();
    KUEnvReset();
    KNatReset();
    KSchedReset();
  }
  std::string Script(const std::string &Name, const std::string &Body)
  {
    const std::string Path = Work + "/" + Name;
    std::ofstream Out(Path);
    Out << "#!/bin/sh\n" << Body;
    Out.close();
    chmod(Path.c_str(), 0755);
    return Path;
  }
  std::string File(const std::string &Name, const std::string &Body)
  {
    const std::string Path = Work + "/" + Name;
    std::ofstream Out(Path);
    Out << Body;
    return Path;
  }
  // Sets URL attribute A of R through the configuration setter.
  void SetURL(KRMAttrEnum A, const std::string &URL)
  {
    const char *V = URL.c_str();
    KRMSetAttr(R, A, (void **)V, kdfString, kSet);
  }
  // The arguments the argument recorder saw, one per line, and forgets them.
  std::string Args()
  {
    const std::string Text = ktest::ReadFile(Work + "/args");
    unlink((Work + "/args").c_str());
    return Text;
  }
  kjob_t *Job(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    Jobs.push_back(J);
    return J;
  }

  krm_t *R = nullptr;
  std::string Spool, Work, ArgDump;
  std::vector<kjob_t *> Jobs;
};
