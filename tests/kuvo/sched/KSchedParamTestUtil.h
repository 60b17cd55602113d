// Fixtures for the scheduler parameters: the parameter families (fresh scheduler, partition,
// QoS and registry state, and the calls the configuration line processor makes), and whole
// configuration files read by a fresh server whose home is a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "KCfg.h"
#include "KClass.h"
#include "KCfgLine.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KPar.h"
#include "KQOS.h"
#include "KSchedInit.h"
#include "KSchedParam.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// One row of a table of parameter lines and the field each sets: the line's value (text,
// integer or double), how to read the field back as text, and the text wanted.
struct KSchedFieldRow {
  const char *Name;
  KCfgParamEnum P;
  const char *Value;
  int IVal;
  double DVal;
  std::function<std::string()> Get;
  const char *Want;
};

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

  // Applies each row's line and checks the field it sets and that the parameter is marked as
  // given.
  template <std::size_t N>
  static void ExpectFieldRows(const KSchedFieldRow (&Rows)[N])
  {
    for (const KSchedFieldRow &R : Rows) {
      SCOPED_TRACE(R.Name);
      KSched.ParamSpecified[R.P] = 0;
      ASSERT_EQ(SUCCESS, Apply(R.P, R.Value, R.IVal, R.DVal));
      EXPECT_EQ(R.Want, R.Get());
      EXPECT_EQ(1, KSched.ParamSpecified[R.P]);
    }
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

// A fresh server for configuration files and listings: every table the configuration touches
// emptied, the parameter names built, the home, configuration and spool directories in a
// temporary directory; the log threshold and facilities are given back afterwards.
class KSchedCfgFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    OldThreshold = klog.Threshold;
    OldFacilities = klog.FacilityBM;
    ASSERT_FALSE(Home.Path.empty());
    ResetServer(false);
  }
  void TearDown() override
  {
    klog.Threshold = OldThreshold;
    klog.FacilityBM = OldFacilities;
    KLogReset();
    KParReset();
    KCfgLineReset();
    KCfgPvtReset();
    KMBFree(&KSched.MB, TRUE);
    KGMetricReset();
    KGResReset();
    KSchedReset();
    KCPReset();
    KStatReset();
    KFUCacheInitialize(nullptr);
  }

  // Empties the server's tables; with Defaults the scheduler record gets the defaults of a
  // starting server before the directories point at the home.
  void ResetServer(bool Defaults)
  {
    KLogReset();
    KParReset();
    KQOSTableReset();
    KClassTableReset(); // a full class table would stop the load's default class
    KSchedReset();
    KCPReset();
    KStatReset();
    KCfgLineReset();
    KCfgPvtReset();
    KGMetricReset();
    KGResReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KFUCacheInitialize(nullptr);
    if (Defaults)
      KSchedSetDefaults(&KSched);
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", Home.Path.c_str());
    snprintf(KSched.VarDir, sizeof(KSched.VarDir), "%s/", Home.Path.c_str());
    snprintf(KSched.InstDir, sizeof(KSched.InstDir), "%s/", Home.Path.c_str());
    KSched.Time = 1700000000;
    KSched.Iteration = -1;
    KSched.SharedPtIndex = -1;
    KSched.UID = (int)geteuid();
    KSched.M[kxoNode] = 5120;
  }

  // Writes Text to the file Name of the home with the permission bits Mode.
  void Write(const std::string &Name, const std::string &Text, mode_t Mode = 0644)
  {
    std::string Path = Home.Path + "/" + Name;
    std::ofstream(Path) << Text;
    ASSERT_EQ(0, chmod(Path.c_str(), Mode));
  }

  // The partition named Name; null when there is none.
  static kpar_t *Par(const char *Name)
  {
    kpar_t *P = nullptr;
    KParFind(Name, &P);
    return P;
  }

  kschedtest::TempDir Home;
  int OldThreshold = 0;
  kbitmap_t OldFacilities;
};
