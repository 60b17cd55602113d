// Fixture shared by the node tests: a fresh scheduler record, registry and log.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNodeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KGResReset();
    KSchedReset();
    KSched.Time = 1700000000;
  }

  void TearDown() override
  {
    KLogReset();
    KGResReset();
    if (!LogPath.empty())
      unlink(LogPath.c_str());
  }

  // Registers Name in the generic-resource registry; its slot.
  static int GRes(const char *Name) { return KUMAGetIndex(keGRes, Name, kAdd); }

  void CaptureLog(int Threshold = 9)
  {
    char Template[] = "/tmp/knodetest.XXXXXX";
    int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    LogPath = Template;
    KLogInitialize(Template, -1, 0);
    klog.Threshold = Threshold;
    bmset(&klog.FacilityBM, fALL);
  }

  std::string LogText()
  {
    KLogShutdown();
    std::ifstream In(LogPath);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }

  std::string LogPath;
};
