#include "KCfgConstraint.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "KCfgShow.h"
#include "KOS.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KCfgConstraintTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KUBuildPList(KCfg, KParam);
    KSched.IsServer = TRUE;
    KOSLocalHostInit(TRUE);
    ASSERT_NE('\0', KSched.LocalHost[0]);
  }
};

} // namespace

TEST_F(KCfgConstraintTest, ResetsAnImpossibleJobIdRange)
{
  KSched.MinJobCounter = 1000;
  KSched.MaxJobCounter = 500;
  KUStrCpy(KSched.ServerHost, KSched.LocalHost, sizeof(KSched.ServerHost));
  EXPECT_EQ(SUCCESS, KCfgEnforceConstraints(false));
  EXPECT_EQ(0, KSched.MinJobCounter);
  EXPECT_EQ(INT_MAX, KSched.MaxJobCounter);

  // A sound range, and the policy mode, leave it alone.
  KSched.MinJobCounter = 10;
  KSched.MaxJobCounter = 20;
  EXPECT_EQ(SUCCESS, KCfgEnforceConstraints(false));
  KSched.MinJobCounter = 30;
  EXPECT_EQ(SUCCESS, KCfgEnforceConstraints(true));
  EXPECT_EQ(30, KSched.MinJobCounter);
  EXPECT_EQ(20, KSched.MaxJobCounter);
}

TEST_F(KCfgConstraintTest, WithoutServerTheServerAdoptsThisHost)
{
  EXPECT_EQ(SUCCESS, KCfgEnforceConstraints(false));
  EXPECT_NE('\0', KSched.ServerHost[0]);
  EXPECT_EQ(TRUE, KOSHostIsLocal(KSched.ServerHost, TRUE));
}

TEST_F(KCfgConstraintTest, WrongHostStopsTheServer)
{
  KUStrCpy(KSched.ServerHost, "otherhost.invalid", sizeof(KSched.ServerHost));
  testing::internal::CaptureStderr();
  EXPECT_EQ(FAILURE, KCfgEnforceConstraints(false));
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, Err.find("server must be started on host 'otherhost.invalid' (currently on"));

  // This host as fallback lets it run.
  KUStrCpy(KSched.AltServerHost, KSched.LocalHost, sizeof(KSched.AltServerHost));
  EXPECT_EQ(SUCCESS, KCfgEnforceConstraints(true));

  // Two other hosts: the two-host message.
  KUStrCpy(KSched.AltServerHost, "fallback.invalid", sizeof(KSched.AltServerHost));
  testing::internal::CaptureStderr();
  EXPECT_EQ(FAILURE, KCfgEnforceConstraints(true));
  Err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, Err.find("'otherhost.invalid' or 'fallback.invalid'"));

  // A client process never stops on it.
  KSched.IsServer = FALSE;
  EXPECT_EQ(SUCCESS, KCfgEnforceConstraints(true));
}

#if __has_include("KPar.h")
TEST_F(KCfgConstraintTest, SoftLimitsReconcileWithHardLimits)
{
  KUStrCpy(KSched.ServerHost, KSched.LocalHost, sizeof(KSched.ServerHost));
  kgcred_t *U = new kgcred_t{};
  KSched.DefaultU = U;
  struct Row { const char *Name; int Type; long Soft, Hard, WantSoft, WantHard; };
  const Row Rows[] = {
    {"soft 0 takes hard", kptMaxJob, 0, 10, 10, 10},
    {"soft above hard raises it", kptMaxNode, 20, 10, 20, 20},
    {"hard unset takes soft", kptMaxPE, 5, 0, 5, 5},
    {"negative hard takes soft", kptMaxProc, 5, -1, 5, 5},
    {"negative soft stays", kptMaxPS, -1, 10, -1, 10},
    {"hard above soft stays", kptMaxWC, 3, 10, 3, 10},
  };
  for (const Row &R : Rows) {
    U->L.ActivePolicy.SLimit[R.Type][0] = R.Soft;
    U->L.ActivePolicy.HLimit[R.Type][0] = R.Hard;
  }
  ASSERT_EQ(SUCCESS, KCfgEnforceConstraints(true));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.WantSoft, U->L.ActivePolicy.SLimit[R.Type][0]);
    EXPECT_EQ(R.WantHard, U->L.ActivePolicy.HLimit[R.Type][0]);
  }
  KSched.DefaultU = nullptr;
  delete U;
}
#endif
