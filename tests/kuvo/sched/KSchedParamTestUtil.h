// A fixture for the scheduler parameter families: fresh scheduler, partition, QoS and
// registry state, and the calls the configuration line processor makes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KCfg.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KPar.h"
#include "KQOS.h"
#include "KSchedParam.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KSchedParamFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KQOSTableReset();
    KSched.Iteration = -1;
    KSched.Time = 1700000000;
    OldThreshold = klog.Threshold;
  }
  void TearDown() override
  {
    KMBFree(&KSched.MB, TRUE);
    klog.Threshold = OldThreshold;
    KLogReset();
    KQOSTableReset();
    KSchedReset();
  }

  // A line with a single value (string, integer or double rows) and an optional index.
  static int Apply(KCfgParamEnum P, const char *Value, int IVal = 0, double DVal = 0.0,
                   const char *Index = "")
  {
    std::string Copy = (Value != nullptr) ? Value : "";
    return KSchedProcessOConfig(&KSched, P, IVal, DVal, (Value != nullptr) ? Copy.data() : nullptr,
                                nullptr, Index);
  }

  // A line of a string-array row: the elements as the line processor splits them.
  static int ApplyList(KCfgParamEnum P, std::vector<std::string> Items, const char *Index = "")
  {
    std::vector<char *> A;
    for (std::string &I : Items)
      A.push_back(I.data());
    A.push_back(nullptr);
    return KSchedProcessOConfig(&KSched, P, 0, 0.0, nullptr, A.data(), Index);
  }

  // Names the QoS slots 1, 2, ... so that lookups find them.
  static void SeedQOS(const std::vector<std::string> &Names)
  {
    int Slot = 1;
    for (const std::string &N : Names)
      KUStrCpy(KQOS[Slot++].Name, N.c_str(), KMAX_NAME);
  }

  static int MBCount()
  {
    int N = 0;
    for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
      N++;
    return N;
  }

  int OldThreshold = 0;
};
