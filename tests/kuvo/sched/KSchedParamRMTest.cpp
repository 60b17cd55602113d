#include "KSchedParamRM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "KNode.h"
#include "KRMDir.h"
#include "KSchedParamTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

namespace {

class KSchedParamRMTest : public KSchedParamFixture {
 protected:
  void SetUp() override
  {
    KSchedParamFixture::SetUp();
    KNodeTableReset();
    KGResReset();
    strcpy(KSched.VarDir, "/opt/kuvo/");
    KSched.WebServicesConfigured = TRUE;
  }
  void TearDown() override
  {
    KNodeTableReset();
    KGResReset();
    KSchedParamFixture::TearDown();
  }
};

} // namespace

TEST_F(KSchedParamRMTest, LinesSetTheirFields)
{
  const KSchedFieldRow Rows[] = {
    {"retry cap", kcoRMRetryTimeCap, "2:00", 0, 0.0, [] { return std::to_string(KSched.RMRetryTimeCap); }, "120"},
    {"message ignore", kcoRMMsgIgnore, "TRUE", 0, 0.0, [] { return std::to_string(KSched.RMMsgIgnore); }, "1"},
    {"resend cancel", kcoResendCancel, "yes", 0, 0.0, [] { return std::to_string(KSched.ResendCancelCommand); }, "1"},
    {"remote fail transient", kcoRemoteFailTransient, "on", 0, 0.0, [] { return std::to_string(KSched.RemoteFailTransient); }, "1"},
    {"API failure threshold", kcoAPIFailureThreshold, "", 7, 0.0, [] { return std::to_string(KSched.APIFailureThreshold); }, "7"},
    {"default QM host", kcoDefaultQMHost, "qm1", 0, 0.0, [] { return std::string(KSched.DefaultQMHost); }, "qm1"},
    {"PBS accounting dir", kcoPBSAccountingDir, "/var/acct", 0, 0.0, [] { return KSched.PBSAccountingDir; }, "/var/acct"},
    {"Ravlen API submit", kcoRavlenAPISubmit, "true", 0, 0.0, [] { return std::to_string(KSched.RavlenUseAPISubmit); }, "1"},
    {"ignore LL max starters", kcoIgnoreLLMaxStarters, "1", 0, 0.0, [] { return std::to_string(KSched.IgnoreLLMaxStarters); }, "1"},
    {"peer job limits", kcoDontEnforcePeerJobLimits, "TRUE", 0, 0.0, [] { return std::to_string(KSched.DontEnforcePeerJobLimits); }, "1"},
    {"peer start info", kcoReportPeerStartInfo, "TRUE", 0, 0.0, [] { return std::to_string(KSched.ReportPeerStartInfo); }, "1"},
    {"slave job submit", kcoDisableSlaveJobSubmit, "TRUE", 0, 0.0, [] { return std::to_string(KSched.DisableSlaveJobSubmit); }, "1"},
    {"own job ids", kcoUseKuvoJobID, "TRUE", 0, 0.0, [] { return std::to_string(KSched.UseKuvoJobID); }, "1"},
    {"fast spawn off", kcoEnableFastSpawn, "FALSE", 0, 0.0, [] { return std::to_string(KSched.EnableFastSpawn); }, "0"},
    {"fast node reservations", kcoEnableFastNodeRsv, "TRUE", 0, 0.0, [] { return std::to_string(KSched.EnableFastNodeRsv); }, "1"},
    {"bus address", kcoMessageQueueAddress, "10.0.0.1", 0, 0.0, [] { return KSched.MessageQueueAddress; }, "10.0.0.1"},
    {"bus port", kcoMessageQueuePort, "5570", 0, 0.0, [] { return KSched.MessageQueuePort; }, "5570"},
    {"bus diagnostics port", kcoMessageDiagPort, "5571", 0, 0.0, [] { return KSched.MessageDiagPort; }, "5571"},
    {"bus key", kcoMessageQueueSecretKey, "k3y", 0, 0.0, [] { return KSched.MessageQueueSecretKeyEnc; }, "k3y"},
    {"store server", kcoMongoServer, "db:27017", 0, 0.0, [] { return KSched.MongoServer; }, "db:27017"},
    {"store replica set", kcoMongoReplicaSetName, "rs0", 0, 0.0, [] { return KSched.MongoReplicaSetName; }, "rs0"},
    {"store SSL mode", kcoMongoSSLMode, "required", 0, 0.0, [] { return KSched.MongoSSLMode; }, "required"},
    {"store CA file", kcoMongoSSLCAFile, "/etc/ca.pem", 0, 0.0, [] { return KSched.MongoSSLCAFile; }, "/etc/ca.pem"},
    {"store user", kcoMongoUser, "kuvo", 0, 0.0, [] { return KSched.MongoUser; }, "kuvo"},
    {"store password", kcoMongoPassword, "s3cret", 0, 0.0, [] { return KSched.MongoPassword; }, "s3cret"},
    {"feed host", kcoPelluneKuvoHost, "feed", 0, 0.0, [] { return KSched.PelluneKuvoHost; }, "feed"},
    {"feed port", kcoPelluneKuvoPort, "5574", 0, 0.0, [] { return KSched.PelluneKuvoPort; }, "5574"},
    {"feed reliability port", kcoPelluneKuvoReliabilityPort, "5575", 0, 0.0, [] { return KSched.PelluneKuvoReliabilityPort; }, "5575"},
    {"relative store dir", kcoPelluneStoreDir, "pstore", 0, 0.0, [] { return KSched.PelluneStoreDir; }, "/opt/kuvo/pstore"},
    {"absolute store dir", kcoPelluneStoreDir, "/data/p", 0, 0.0, [] { return KSched.PelluneStoreDir; }, "/data/p"},
    {"store size", kcoPelluneStoreSizeMB, "", 512, 0.0, [] { return std::to_string(KSched.PelluneStoreSize); }, "512"},
    {"emulation any case", kcoEmulationMode, "slurm", 0, 0.0, [] { return std::to_string(KSched.EmulationMode); }, "6"},
    {"web services", kcoWebServicesURL, "http://ws:8080", 0, 0.0, [] { return KSched.WebServicesURL; }, "http://ws:8080"},
  };
  ExpectFieldRows(Rows);
}

TEST_F(KSchedParamRMTest, AnEmptyValueFreesAStoredText)
{
  struct Row { const char *Name; KCfgParamEnum P; std::string *Field; };
  const Row Rows[] = {
    {"bus address", kcoMessageQueueAddress, &KSched.MessageQueueAddress},
    {"store password", kcoMongoPassword, &KSched.MongoPassword},
    {"feed endpoint", kcoPelluneEndpoint, &KSched.PelluneEndPoint},
    {"store dir", kcoPelluneStoreDir, &KSched.PelluneStoreDir},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Apply(R.P, "/x"));
    ASSERT_FALSE(R.Field->empty());
    ASSERT_EQ(SUCCESS, Apply(R.P, ""));
    EXPECT_TRUE(R.Field->empty());
  }
}

TEST_F(KSchedParamRMTest, AggregationTimesTakeTheEventTimeForJobsWhenOnlyOneIsGiven)
{
  ASSERT_EQ(SUCCESS, Apply(kcoJobAggregationTime, "5"));
  EXPECT_EQ(5, KSched.RMEventAggregationTime);
  EXPECT_EQ(5, KSched.RMJobAggregationTime);
  ASSERT_EQ(SUCCESS, Apply(kcoJobAggregationTime, "5,1:00"));
  EXPECT_EQ(5, KSched.RMEventAggregationTime);
  EXPECT_EQ(60, KSched.RMJobAggregationTime);
  EXPECT_EQ(FAILURE, Apply(kcoJobAggregationTime, "5,soon"));
  EXPECT_EQ(60, KSched.RMJobAggregationTime);
}

TEST_F(KSchedParamRMTest, WikiSubmitTimeoutOutsideFiveToSixtyStoresTen)
{
  struct Row { int In, Want; };
  for (const Row &R : {Row{4, 10}, Row{5, 5}, Row{60, 60}, Row{61, 10}, Row{-3, 10}}) {
    SCOPED_TRACE(R.In);
    ASSERT_EQ(SUCCESS, Apply(kcoWikiSubmitTimeout, "", R.In));
    EXPECT_EQ(R.Want, KSched.KWikiSubmitTimeout);
  }
}

TEST_F(KSchedParamRMTest, PelluneEndpointWithoutAPortGetsTheFeedPort)
{
  ASSERT_EQ(SUCCESS, Apply(kcoPelluneEndpoint, "feedhost"));
  EXPECT_EQ("feedhost:5568", KSched.PelluneEndPoint);
  ASSERT_EQ(SUCCESS, Apply(kcoPelluneEndpoint, "feedhost:9000"));
  EXPECT_EQ("feedhost:9000", KSched.PelluneEndPoint);
}

TEST_F(KSchedParamRMTest, RemovedResourceManagerListIsReplacedAndFreed)
{
  ASSERT_EQ(SUCCESS, Apply(kcoRMIsGone, "rm1,rm2"));
  ASSERT_NE(nullptr, KSched.RMIsGone);
  EXPECT_STREQ("rm1,rm2", KSched.RMIsGone);
  ASSERT_EQ(SUCCESS, Apply(kcoRMIsGone, "rm3"));
  EXPECT_STREQ("rm3", KSched.RMIsGone);
  ASSERT_EQ(SUCCESS, Apply(kcoRMIsGone, ""));
  EXPECT_EQ(nullptr, KSched.RMIsGone);
}

TEST_F(KSchedParamRMTest, HighThroughputTurnsOnItsFastPathsOnlyWhenTrue)
{
  KSched.EnableFastNativeRM = FALSE;
  KSched.EnableFastSpawn = FALSE;
  bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
  krm_t *IRM = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirGetInternal(&IRM));
  IRM->SyncJobID = FALSE;
  IRM->JobIDFormatIsInteger = FALSE;
  ASSERT_EQ(SUCCESS, Apply(kcoEnableHighThroughput, "FALSE"));
  EXPECT_EQ(FALSE, KSched.EnableHighThroughput);
  EXPECT_EQ(FALSE, KSched.EnableFastNativeRM);
  EXPECT_TRUE(bmisset(&KSched.Flags, kschedfEnforceFuturePolicy));
  EXPECT_EQ(FALSE, IRM->SyncJobID);
  EXPECT_EQ(FALSE, IRM->JobIDFormatIsInteger);

  ASSERT_EQ(SUCCESS, Apply(kcoEnableHighThroughput, "TRUE"));
  EXPECT_EQ(TRUE, KSched.EnableHighThroughput);
  EXPECT_EQ(TRUE, KSched.EnableFastNativeRM);
  EXPECT_EQ(TRUE, KSched.EnableFastSpawn);
  EXPECT_EQ(TRUE, KSched.UseKuvoJobID);
  EXPECT_FALSE(bmisset(&KSched.Flags, kschedfEnforceFuturePolicy));
  // The internal queue's job ids follow the scheduler's integer counter.
  EXPECT_EQ(TRUE, IRM->SyncJobID);
  EXPECT_EQ(TRUE, IRM->JobIDFormatIsInteger);
}

TEST_F(KSchedParamRMTest, WebServicesURLIsRefusedWhileWebServicesAreNotConfigured)
{
  KSched.WebServicesConfigured = FALSE;
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(FAILURE, Apply(kcoWebServicesURL, "http://ws:8080"));
  EXPECT_TRUE(KSched.WebServicesURL.empty());
  EXPECT_EQ(0, KSched.ParamSpecified[kcoWebServicesURL]);
  EXPECT_NE(std::string::npos,
            Log.Text().find("The 'Web Services' feature is not available in the build of Kuvo."));
}

TEST_F(KSchedParamRMTest, AccountingInterfaceWarnsForAProgramThatCannotRun)
{
  ASSERT_EQ(SUCCESS, Apply(kcoAccountingInterfaceURL, "exec:///no/such/acct.pl"));
  EXPECT_EQ("exec:///no/such/acct.pl", KSched.AccountingInterfaceURL);
  EXPECT_EQ(kbpExec, KSched.AccountingInterfaceProtocol);
  EXPECT_STREQ("/no/such/acct.pl", KSched.AccountingInterfacePath);
  ASSERT_EQ(1, MBCount());
  EXPECT_STREQ("  WARNING:  invalid accounting interface specified (file '/no/such/acct.pl' does not "
               "exist or is not executable)\n",
               KSched.MB->Data);
  EXPECT_EQ(KSched.Time + 86400, KSched.MB->ExpireTime);

  KMBFree(&KSched.MB, TRUE);
  ASSERT_EQ(SUCCESS, Apply(kcoAccountingInterfaceURL, "exec:///bin/sh"));
  EXPECT_EQ(0, MBCount());
  ASSERT_EQ(SUCCESS, Apply(kcoAccountingInterfaceURL, "file:///var/acct/log"));
  EXPECT_EQ(kbpFile, KSched.AccountingInterfaceProtocol);
  EXPECT_STREQ("/var/acct/log", KSched.AccountingInterfacePath);
  EXPECT_EQ(0, MBCount());

  // An empty value changes nothing.
  ASSERT_EQ(SUCCESS, Apply(kcoAccountingInterfaceURL, ""));
  EXPECT_EQ("file:///var/acct/log", KSched.AccountingInterfaceURL);
}

TEST_F(KSchedParamRMTest, AddressListStopsAtAnIncompleteItemAndOffersTheCountOnTheGlobalNode)
{
  ASSERT_EQ(SUCCESS, Apply(kcoVAddressList, "h1:10.0.0.1,h2:10.0.0.2,h3:10.0.0.3,h4,h5:10.0.0.5"));
  int Used = 0;
  for (int I = 0; I < KSched.AddrListSize; I++)
    Used += (KSched.AddrList[I].HName[0] != '\0') ? 1 : 0;
  EXPECT_EQ(3, Used);
  EXPECT_STREQ("h1", KSched.AddrList[0].HName);
  EXPECT_STREQ("10.0.0.3", KSched.AddrList[2].Address);
  knode_t *GN = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("GLOBAL", &GN));
  int G = KUMAGetIndex(keGRes, "ip-addr", kVerify);
  ASSERT_GT(G, 0);
  EXPECT_EQ(3, GN->ARes.GenericRes.GetIndexCount(G));
}

TEST_F(KSchedParamRMTest, SecretValuesAreStoredButNeverLogged)
{
  KTestLog Log;
  Log.Start(9);
  ASSERT_EQ(SUCCESS, Apply(kcoMongoPassword, "pw-9f8e7d"));
  ASSERT_EQ(SUCCESS, Apply(kcoMessageQueueSecretKey, "key-1a2b3c"));
  EXPECT_EQ("pw-9f8e7d", KSched.MongoPassword);
  std::string Text = Log.Text();
  EXPECT_EQ(std::string::npos, Text.find("pw-9f8e7d"));
  EXPECT_EQ(std::string::npos, Text.find("key-1a2b3c"));
}

TEST_F(KSchedParamRMTest, BusPortsAndStoreSizeAreRangeChecked)
{
  struct Row {
    const char *Name;
    KCfgParamEnum P;
    const char *Value;
    int IVal;
    int Want;
  };
  const Row Rows[] = {
      {"port 0", kcoMessageQueuePort, "0", 0, FAILURE},
      {"port too large", kcoMessageDiagPort, "65536", 0, FAILURE},
      {"port with text", kcoPelluneKuvoPort, "55x", 0, FAILURE},
      {"negative port", kcoPelluneKuvoReliabilityPort, "-1", 0, FAILURE},
      {"highest port", kcoPelluneKuvoPort, "65535", 0, SUCCESS},
      {"unset port", kcoMessageQueuePort, "", 0, SUCCESS},
      {"negative store size", kcoPelluneStoreSizeMB, "", -1, FAILURE},
      {"store size above 1 TiB", kcoPelluneStoreSizeMB, "", 1048577, FAILURE},
      {"store size off", kcoPelluneStoreSizeMB, "", 0, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Apply(R.P, R.Value, R.IVal));
  }
  KSched.MessageDiagPort = "5566";
  EXPECT_EQ(FAILURE, Apply(kcoMessageDiagPort, "0"));
  EXPECT_EQ("5566", KSched.MessageDiagPort); // a refused value changes nothing
}
