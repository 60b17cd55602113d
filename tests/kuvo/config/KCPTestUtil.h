// Fixture and helpers shared by the checkpoint tests: a scratch directory holding the
// checkpoint file, fresh globals and small file helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KCP.h"
#include "KCPCJob.h"
#include "KCPLoad.h"
#include "KDBCP.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KNode.h"
#include "KRMDir.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"
#include "KVMDir.h"

class KCPFixture : public ::testing::Test {
 protected:
  static constexpr long Now = 1700000000L;

  void SetUp() override
  {
    KLogReset();
    KSchedReset();
    KCPReset();
    KCPLoadReset();
    KNodeTableReset();
    KTListReset();
    KRMTableReset();
    KFUCacheInitialize(&KSched.Time);
    KSched.Time = Now;
    KSched.Mode = ksmNormal;
    KSched.LoadAllJobCP = TRUE;
    KCP.CPExpirationTime = 3000000;
    KCP.CPJobExpirationTime = 30000;
    char Template[] = "/tmp/kcptest.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    CPFile = Dir + "/.kuvo.ck";
    KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
  }

  void TearDown() override
  {
    KCPLoadReset();
    KCPFreeBuffers();
    KCPReset();
    KMBFree(&KSched.MB, TRUE);
    KTListReset();
    KNodeTableReset();
    KFUCacheInitialize(nullptr);
    KLogReset();
    std::error_code EC;
    std::filesystem::remove_all(Dir, EC);
  }

  static void Write(const std::string &Path, const std::string &Text)
  {
    std::ofstream(Path, std::ios::binary) << Text;
  }

  static std::string Read(const std::string &Path)
  {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }

  static bool Exists(const std::string &Path)
  {
    struct stat St{};
    return stat(Path.c_str(), &St) == 0;
  }

  static mode_t Mode(const std::string &Path)
  {
    struct stat St{};
    stat(Path.c_str(), &St);
    return St.st_mode & 07777;
  }

  // A record line in the file's format, built by hand for expectations.
  static std::string Rec(const char *Kind, const char *Name, long Time, const std::string &XML)
  {
    char Head[256];
    snprintf(Head, sizeof(Head), "%-9s %20s %9ld ", Kind, Name, Time);
    return Head + XML + "\n";
  }

  // Adds a node known to the node table, optionally reported by a resource manager.
  static knode_t *AddNode(const char *Name, bool RMDetected)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    if (N != nullptr && RMDetected)
      bmset(&N->IFlags, knifRMDetected);
    return N;
  }

  std::string Dir;
  std::string CPFile;
};
