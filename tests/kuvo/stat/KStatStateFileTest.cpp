// Statistics and fairshare files the server reads back: each is written by the real writer,
// then turned into a file the server must not trust (another user's, writable by group or
// others, a symbolic link, a FIFO). The loader refuses it, the model stays as it was and the
// file is left untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../core/KStateFileTestUtil.h"
#include "KCred.h"
#include "KFSConfig.h"
#include "KFSDir.h"
#include "KFSWindow.h"
#include "KMB.h"
#include "KPar.h"
#include "KStatFile.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KStatValidate.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KStatStateFileTest : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    KStatRegister();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    KPar[0].FSC.FSPolicy = kfspDPS;
    KPar[0].FSC.FSInterval = 3600;
    KPar[0].FSC.FSDepth = 4;
    KPar[0].FSC.FSDecay = 0.5;
    ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  }
  void TearDown() override
  {
    for (kust_t **&A : Outs)
      KStatPDestroy(&A, ksoCred, -1);
    KStatDirFixture::TearDown();
  }

  kust_t **Out(int Cap)
  {
    kust_t **A = nullptr;
    EXPECT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), Cap));
    Outs.push_back(A);
    return A;
  }

  kgcred_t *Ann = nullptr;
  std::vector<kust_t **> Outs;
};

// One kind of file: Write makes it through the server's writer and returns its path; Load
// reads it back and returns what the model then holds.
struct KStatStateKind {
  const char *Name;
  std::string Taken;   // what Load gives for the server's own file
  std::string Refused; // what Load gives when the file is refused: the model as before
  std::function<std::string()> Write;
  std::function<std::string()> Load;
};

TEST_F(KStatStateFileTest, UntrustedStatisticsAndFairshareFilesAreNotLoaded)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  KTestLog Log;
  Log.Start(1);
  const long Mar4 = Mar5 - 86400;
  const std::vector<KStatStateKind> Kinds = {
      {"fairshare window", std::to_string(SUCCESS) + " usage 42",
       std::to_string(FAILURE) + " usage 0",
       [this]() {
         Ann->F.FSUsage[0] = 42;
         const long Start = KFSWindowStart(KSched.Time, 3600);
         EXPECT_EQ(SUCCESS, KFSUpdateData(&KPar[0].FSC, Start, true, false, false));
         Ann->F.FSUsage[0] = 0;
         Ann->F.FSUsage[1] = 0;
         return KFSWindowFileName(Start);
       },
       [this]() {
         const long Start = KFSWindowStart(KSched.Time, 3600);
         const int RC = KFSLoadDataFile(KFSWindowFileName(Start).c_str(), 1, false, -1);
         return std::to_string(RC) + " usage " +
                std::to_string(static_cast<long>(Ann->F.FSUsage[1]));
       }},
      {"statistics day file", std::to_string(SUCCESS) + " jobs " + std::to_string(48 * 49 / 2),
       std::to_string(SUCCESS) + " jobs 0",
       [this]() {
         GiveSeries(&Ann->Stat, Mar4, 48, 1);
         const long Keep = KSched.Time;
         KSched.Time = Mar4 + 86400 + 60;
         EXPECT_EQ(SUCCESS, KStatWritePeriodPStats(Mar4 + 3600, kpDay));
         KSched.Time = Keep;
         GiveSeries(&Ann->Stat, Mar5, 2, 100);
         return Path("DAY.Mon_Mar_04_2024");
       },
       [this]() {
         kust_t **A = Out(50);
         const long Keep = KSched.Time;
         KSched.Time = Mar5 + 3600;
         const int RC = KStatValidatePData(kxoUser, "ann", &Ann->Stat, A, Mar4, Mar5 + 1800,
                                           -1, FALSE, 50, nullptr);
         KSched.Time = Keep;
         long Sum = 0;
         for (int I = 0; I < 48; I++)
           Sum += (A[I] != nullptr) ? A[I]->JC : -1000;
         return std::to_string(RC) + " jobs " + std::to_string(Sum);
       }},
      {"events file", std::to_string(SUCCESS) + " event line\n append " + std::to_string(SUCCESS),
       std::to_string(FAILURE) + " append " + std::to_string(FAILURE),
       [this]() {
         EXPECT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
         fputs("event line\n", KStat.eventfp);
         fclose(KStat.eventfp);
         KStat.eventfp = nullptr;
         return Path("events.Tue_Mar_05_2024");
       },
       []() {
         FILE *R = nullptr;
         const int RC = KStatOpenFile(KSched.Time, &R);
         std::string Got = std::to_string(RC);
         char Line[64] = "";
         if (R != nullptr) {
           if (fgets(Line, sizeof(Line), R) != nullptr)
             Got += std::string(" ") + Line;
           fclose(R);
         }
         // Appending refuses the file as well, and events go to the log instead.
         const int ARC = KStatOpenFile(KSched.Time, nullptr);
         if (ARC == SUCCESS && KStat.eventfp != nullptr && KStat.eventfp != klog.logfp &&
             KStat.eventfp != stderr)
           fclose(KStat.eventfp);
         KStat.eventfp = nullptr;
         return Got + " append " + std::to_string(ARC);
       }},
  };

  for (const KStatStateKind &K : Kinds) {
    SCOPED_TRACE(K.Name);
    // The file as the server wrote it is taken.
    const std::string File = K.Write();
    ASSERT_EQ(K.Taken, K.Load());
    for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
      SCOPED_TRACE(S.Kind);
      unlink(File.c_str());
      unlink((File + ".target").c_str());
      ASSERT_EQ(File, K.Write());
      S.Apply(File);
      const std::string Before = kstatefiletest::Snapshot(File);
      EXPECT_EQ(K.Refused, K.Load()) << "an untrusted file was loaded";
      EXPECT_EQ(Before, kstatefiletest::Snapshot(File)) << "the file was changed";
    }
    unlink(File.c_str());
    unlink((File + ".target").c_str());
  }
  KMBFree(&KSched.MB, TRUE); // the refused events file was reported to the administrators
  const std::string Text = Log.Text();
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils())
    EXPECT_NE(std::string::npos, Text.find(S.Reason)) << S.Kind;
  EXPECT_NE(std::string::npos, Text.find("left in place and not loaded"));
}

} // namespace
