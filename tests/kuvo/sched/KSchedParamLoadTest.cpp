// The scheduler parameters applied by the start-up load of a whole configuration file.
#include "KSchedParam.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgLoad.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KSchedParamTestUtil.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

class KSchedParamLoadTest : public KSchedCfgFixture {
 protected:
  void SetUp() override
  {
    KSchedCfgFixture::SetUp();
    // Both starting values differ from what the file asks for (200 and UNLIMITED), so the checks
    // after the load cannot pass on a value that was there before it.
    KSched.ClientMaxConnections = 128;
    KCP.CPExpirationTime = 3000000;
    // Messages are searched for at the end of the test, so the facility filter starts wide open,
    // before the LOGFACILITY row is reached.
    bmset(&klog.FacilityBM, fALL);
  }
};

} // namespace

TEST_F(KSchedParamLoadTest, AConfigurationFileSetsTheServerLogAndClientParameters)
{
  // LOGDIR is given as a relative name that resolves under Home.Path, so the directory is made
  // there before the load opens logs in it.
  ASSERT_EQ(0, mkdir((Home.Path + "/logs").c_str(), 0755));
  Write("kuvo.cfg", "SCHEDCFG[site] MODE=NORMAL\n"
                    "LOGDIR logs\n"
                    "LOGFILE server.log\n"
                    "LOGLEVEL 9\n"
                    "LOGFACILITY ALL\n"
                    "LOGFILEROLLDEPTH 5\n"
                    "SERVERPORT 45001\n"
                    "RMPOLLINTERVAL 10,45\n"
                    "CHECKPOINTINTERVAL 00:10:00\n"
                    "CHECKPOINTEXPIRATIONTIME UNLIMITED\n"
                    "HALOCKUPDATETIME 20\n"
                    "RECORDEVENTLIST JOBSTART,JOBEND\n"
                    "ADMINS root,PEER:siteb\n"
                    "CLIENTMAXCONNECTIONS 200\n"
                    "CLIENTTIMEOUT 45\n"
                    "CLIENTTIMEOUT soon\n"
                    "SUBMITHOSTS login1 login2\n"
                    "DISPLAYFLAGS CONDENSED\n"
                    "THREADPOOLSIZE 8\n"
                    "CLIENTCFG[DEFAULT] KEY=s3cr3tkey42\n");

  // The bad CLIENTTIMEOUT row costs only itself: the load still returns SUCCESS and the exit
  // status stays 0.
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(0, KSched.ConfigExitStatus);

  // The directory is stored with a trailing "/" although the file gives "logs" without one.
  EXPECT_EQ(Home.Path + "/logs/", std::string(KSched.LogDir));
  EXPECT_STREQ("server.log", KSched.LogFile);
  EXPECT_EQ(Home.Path + "/logs/server.log", std::string(LogFile));
  EXPECT_EQ(5, KSched.LogFileRollDepth);
  EXPECT_EQ(45001, KSched.ServerPort);
  // No row sets this port; it follows SERVERPORT, 45001 + 1 = 45002.
  EXPECT_EQ(45002, KSched.ClientUIPort);
  // "10,45" is split into the minimum and the maximum.
  EXPECT_EQ(10, KSched.MinRMPollInterval);
  EXPECT_EQ(45, KSched.MaxRMPollInterval);
  EXPECT_EQ(600, KCP.CPInterval);
  // UNLIMITED is stored as a large finite number, not as a negative or zero marker.
  EXPECT_EQ(2140000000L, KCP.CPExpirationTime);
  EXPECT_EQ(20, KSched.HALockUpdateTime);
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelJobStart));
  // JOBEND in the file is the event held as krelJobComplete.
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelJobComplete));
  EXPECT_FALSE(bmisset(&KSched.RecordEventList, krelJobSubmit));
  EXPECT_STREQ("root", KSched.Admin[1].UName[0]);
  // The "PEER:" prefix stays part of the stored name.
  EXPECT_STREQ("PEER:siteb", KSched.Admin[1].UName[1]);
  EXPECT_EQ(200, KSched.ClientMaxConnections);
  EXPECT_EQ(45, KSched.ClientTimeout); // the later bad line is refused
  // One CLIENTTIMEOUT row feeds both this field and ClientTimeout.
  EXPECT_EQ(45, KSched.ClientConnectionTimeout);
  EXPECT_STREQ("login1", KSched.SubmitHosts[0]);
  EXPECT_STREQ("login2", KSched.SubmitHosts[1]);
  EXPECT_TRUE(bmisset(&KSched.DisplayFlags, kcdCondensed));
  EXPECT_EQ(8, KSched.TPSize);
  EXPECT_EQ(1, KSched.ParamSpecified[kcoSubmitHosts]);

  // Lines before LOGFILE's row went to the default name in the log directory.
  std::string Log = kschedtest::ReadFile(Home.Path + "/logs/kuvo.log") +
                    kschedtest::ReadFile(Home.Path + "/logs/server.log");
  EXPECT_NE(std::string::npos, Log.find("parameter CLIENTTIMEOUT not applied: 'soon' is not a duration"));
  EXPECT_EQ(std::string::npos, Log.find("s3cr3tkey42")); // the client key is never logged
}
