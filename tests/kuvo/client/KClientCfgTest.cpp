/*
 * Checks how CLIENTCFG lines end up in KSched and C, and how single attributes are converted on
 * the way. KClientLoadConfig works on a whole configuration text, KClientProcessConfig on the
 * attributes of one line. Both change globals, so the fixture resets them before and after a test.
 */
#include "KClientCfg.h"

#include <gtest/gtest.h>

#include <string>

#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KClientLoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KClientReset();
  }
  void TearDown() override
  {
    KClientReset();
    KSchedReset();
  }
};

TEST_F(KClientLoadConfigTest, ServerTakesOnlySchedulerWideSettings)
{
  KSched.IsServer = TRUE;
  // TIMEOUT=5000 is cut to 1000, CLOCKSKEW=2:00 is read as 120 seconds, and the munge path also
  // selects the algorithm.
  std::string Text = "CLIENTCFG[x] TIMEOUT=5000 DEFAULTSUBMITPARTITION=p1\n"
                     "CLIENTCFG AUTHCMD=/usr/bin/munge CLOCKSKEW=2:00\n";
  ASSERT_EQ(SUCCESS, KClientLoadConfig(nullptr, Text.c_str()));
  EXPECT_EQ(1000, KSched.ClientTimeout);
  EXPECT_EQ(kcsaMunge, KSched.DefaultCSAlgo);
  EXPECT_EQ("/usr/bin/munge", KSched.AuthCmd);
  EXPECT_EQ(120, KSched.ClockSkew);
  EXPECT_TRUE(C.DefaultSubmitPartition.empty());
}

TEST_F(KClientLoadConfigTest, ClientRecordTakesItsSettings)
{
  struct Row {
    const char *Name, *Line;
    KSvcEnum Svc;
    long Timeout;
  };
  const Row Rows[] = {
    {"seconds become microseconds", "TIMEOUT=20", kcsShowQueue, 20000000},
    {"zero takes the default", "TIMEOUT=0", kcsShowQueue, 30000000},
    {"submission waits a day", "TIMEOUT=5", kcsKSubmit, 86400L * 1000000L},
    {"negative takes the default", "TIMEOUT=-5", kcsShowQueue, 30000000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kccfg_t Cfg;
    // Must be set before the line is processed: for kcsKSubmit the result is 86400 seconds
    // whatever TIMEOUT says.
    Cfg.CIndex = R.Svc;
    KClientProcessConfig(&Cfg, R.Line);
    EXPECT_EQ(R.Timeout, Cfg.Timeout);
  }

  kccfg_t Cfg;
  // The unknown BOGUS does not stop the attributes after it, and quotes around the whole pair keep
  // the blank in "p 2".
  KClientProcessConfig(&Cfg, "BOGUS=1 ENCRYPTION=true FLAGS=AllowUnknownResource,KsubUsePWD "
                             "LOCALDATASTAGEHEAD=head1 \"DEFAULTSUBMITPARTITION=p 2\"");
  EXPECT_EQ(TRUE, Cfg.DoEncryption);
  EXPECT_EQ(TRUE, Cfg.AllowUnknownResource);
  EXPECT_EQ(TRUE, Cfg.KsubUsePWD);
  EXPECT_EQ("head1", Cfg.LocalDataStageHead);
  EXPECT_EQ("p 2", Cfg.DefaultSubmitPartition);
}

TEST_F(KClientLoadConfigTest, FirstAuthCmdOptionsStay)
{
  std::string Text = "CLIENTCFG AUTHCMDOPTIONS=-a\nCLIENTCFG AUTHCMDOPTIONS=-b\n";
  ASSERT_EQ(SUCCESS, KClientLoadConfig(&C, Text.c_str()));
  EXPECT_EQ("-a", KSched.AuthCmdOptions);
}

TEST_F(KClientLoadConfigTest, ReadsTheLoadedConfigurationWithoutText)
{
  char Text[] = "CLIENTCFG DEFAULTSUBMITPARTITION=p7\n";
  KSched.ConfigBuffer = Text;
  EXPECT_EQ(SUCCESS, KClientLoadConfig(&C, nullptr));
  // Text lives on this function's stack, so the global must not keep pointing at it.
  KSched.ConfigBuffer = nullptr;
  EXPECT_EQ("p7", C.DefaultSubmitPartition);
  KClientProcessConfig(&C, nullptr);
  EXPECT_EQ("p7", C.DefaultSubmitPartition);
}

} // namespace
