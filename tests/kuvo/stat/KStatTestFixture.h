// The set-up shared by the statistics file and validation suites: UTC, empty credential and
// node tables, 1800-second intervals and a temporary statistics directory removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KLog.h"
#include "KNode.h"
#include "KQOS.h"
#include "KStat.h"
#include "KStatProfile.h"
#include "KTestDir.h"
#include "kuvo-global.h"

// Every statistics suite starts from UTC and an empty scheduler, partition and statistics state,
// so that dates are named the same wherever the tests run.
inline void KStatTestFreshState()
{
  setenv("TZ", "UTC", 1);
  tzset();
  KParReset();
  KSchedReset();
  KStatReset();
}

// 5 March 2024 00:00:00 UTC, a Tuesday.
constexpr long Mar5 = 1709596800;

class KStatDirFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KStatTestFreshState();
    KGMetricReset();
    KGResReset();
    KCredRegister();
    KCredRegisterTables();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KNodeRegister();
    KNodeTableReset();
    KSched.OSCredLookup = kapNever;
    KSched.Time = Mar5 + 10 * 3600;
    ASSERT_EQ(SUCCESS, KCredSetDefaults());
    KStat.P.IStatDuration = 1800;
    KStat.P.MaxIStatCount = 60;
    ASSERT_FALSE(Tmp.Path.empty());
    Dir = Tmp.Path;
    snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/", Dir.c_str());
  }
  void TearDown() override
  {
    if (KStat.eventfp != nullptr && KStat.eventfp != stderr && KStat.eventfp != klog.logfp)
      fclose(KStat.eventfp);
    if (KStat.eventcompatfp != nullptr && KStat.eventcompatfp != stderr &&
        KStat.eventcompatfp != klog.logfp)
      fclose(KStat.eventcompatfp);
    KStat.eventfp = KStat.eventcompatfp = nullptr;
    for (void *S : Owned)
      ClearSeries(S);
    Owned.clear();
    KNodeTableReset();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KGMetricReset();
    KGResReset();
    KParReset();
  }

  static void ClearSeries(void *S)
  {
    KStatPDestroy(&static_cast<kust_t *>(S)->IStat, ksoCred, -1);
  }

  std::string Path(const std::string &Name) const { return Dir + "/" + Name; }

  static bool Exists(const std::string &P)
  {
    struct stat SB;
    return lstat(P.c_str(), &SB) == 0;
  }

  static void Touch(const std::string &P, long MTime)
  {
    std::ofstream(P) << "x\n";
    struct timespec TS[2] = {{MTime, 0}, {MTime, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, P.c_str(), TS, 0)) << P;
  }

  static std::string Read(const std::string &P)
  {
    std::ifstream In(P);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }

  // Gives S a series of Count intervals from Start, TJC Base + i in interval i.
  void GiveSeries(kust_t *S, long Start, int Count, int Base = 1)
  {
    KStatPDestroy(&S->IStat, ksoCred, -1);
    ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&S->IStat), KStat.P.MaxIStatCount));
    for (int I = 0; I < Count; I++) {
      void *R = nullptr;
      ASSERT_EQ(SUCCESS, KStatCreate(&R, ksoCred));
      KStatPInit(R, ksoCred, I, Start + 1800L * I);
      static_cast<kust_t *>(R)->JC = Base + I;
      S->IStat[I] = static_cast<kust_t *>(R);
    }
    S->IStatCount = Count;
    Owned.push_back(S);
  }

  KTestTempDir Tmp{"kuvo-stat"}; // the statistics directory; removed with the fixture
  std::string Dir;
  std::vector<void *> Owned; // records whose series the test made
};
