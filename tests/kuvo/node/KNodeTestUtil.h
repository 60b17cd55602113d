// Fixture shared by the node tests: a fresh scheduler record, registry and log.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KTestLog.h"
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
  }

  // Registers Name in the generic-resource registry; its slot.
  static int GRes(const char *Name) { return KUMAGetIndex(keGRes, Name, kAdd); }

  void CaptureLog(int Threshold = 9) { TestLog.Start(Threshold); }
  std::string LogText() { return TestLog.Text(); }

  KTestLog TestLog;
};
