/*
 * Calls the job and node functions of the client API against a scripted server on the loopback
 * address, then checks the caller's results and the request texts the server recorded. The fixture
 * resets the scheduler globals and fills a client configuration by hand; a test that talks to the
 * server starts it first and copies its port into Cfg. The replies are listed beforehand and
 * answer the calls in that order, so reordering calls means reordering the list.
 */
#include "KClientAPI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KClientCfg.h"
#include "KClientSend.h"
#include "KClientStandIn.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KCAPITest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.IsServer = TRUE;
    KSched.ClockSkew = 300;
    KSched.ClientUIPort = 1;
    KUStrCpy(KSched.DefaultCSKey, "api-key", sizeof(KSched.DefaultCSKey));
    // Cleared before and after the test: a run inside a batch job would otherwise supply its own
    // job id.
    for (const char *V : {"SLURM_JOBID", "PBS_JOBID", "KUVO_JOBID"})
      unsetenv(V);
    Cfg = kccfg_t{};
    KUStrCpy(Cfg.ServerHost, "127.0.0.1", sizeof(Cfg.ServerHost));
    // Microseconds, so this is 5 seconds.
    Cfg.Timeout = 5000000;
    Cfg.IsInitialized = TRUE;
  }
  void TearDown() override
  {
    KCFreeStaticSocket();
    for (const char *V : {"SLURM_JOBID", "PBS_JOBID", "KUVO_JOBID"})
      unsetenv(V);
    KSchedReset();
  }
  kccfg_t Cfg;
  char EMsg[KMAX_LINE] = {};
};

TEST_F(KCAPITest, JobIdFromTheEnvironmentInOrder)
{
  // ID starts uninitialised, so the first check also requires an empty string to be written when
  // no variable is set.
  char ID[KMAX_NAME];
  EXPECT_EQ(0, __KCCGetJID(ID));
  EXPECT_STREQ("", ID);
  // Variables are added from weakest to strongest and none is removed, so with k.1 and p.1 both
  // set, p.1 must win.
  setenv("KUVO_JOBID", "k.1", 1);
  EXPECT_EQ(1, __KCCGetJID(ID));
  EXPECT_STREQ("k.1", ID);
  setenv("PBS_JOBID", "p.1", 1);
  EXPECT_EQ(1, __KCCGetJID(ID));
  EXPECT_STREQ("p.1", ID);
  setenv("SLURM_JOBID", "s.1", 1);
  EXPECT_EQ(1, __KCCGetJID(ID));
  EXPECT_STREQ("s.1", ID);
}

TEST_F(KCAPITest, JobActionSendsOneRequest)
{
  // No id given and none in the environment.
  EXPECT_EQ(-1, __KCCJobAction(&Cfg, nullptr, kjcmCancel, nullptr, EMsg));
  EXPECT_STREQ("cannot get jobid", EMsg);

  KCStandIn Srv({{KCStandIn::SSS, "cancelled"}, {KCStandIn::SSS, "", 720, "denied"}});
  Cfg.ServerPort = Srv.Port;
  setenv("KUVO_JOBID", "job.5", 1);
  kxml_t *Extra = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Extra, "Set"));
  KXMLSetAttr(Extra, "name", "message", kdfString);
  EXPECT_EQ(0, __KCCJobAction(&Cfg, nullptr, kjcmCancel, Extra, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(-1, __KCCJobAction(&Cfg, "job.6", kjcmSuspend, nullptr, EMsg));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("remote server reported request failure"));
  // The call only reads Extra; the caller still owns it and destroys it.
  KXMLDestroyE(&Extra);
  Srv.Stop();
  // Three calls but two requests: the one without a job id failed before sending.
  ASSERT_EQ(2u, Srv.Requests().size());
  std::string R0 = Srv.Requests()[0], R1 = Srv.Requests()[1];
  EXPECT_NE(std::string::npos, R0.find("action=\"cancel\"")) << R0;
  EXPECT_NE(std::string::npos, R0.find("job=\"job.5\"")) << R0;
  EXPECT_NE(std::string::npos, R0.find("name=\"message\"")) << R0;
  EXPECT_NE(std::string::npos, R1.find("action=\"suspend\"")) << R1;
}

TEST_F(KCAPITest, QueriesReturnTheReplyData)
{
  KCStandIn Srv({{KCStandIn::SSS, "<Data><job JobID=\"job.3\" State=\"Idle\"/></Data>"},
                 {KCStandIn::SSS, "node01,node02"}});
  Cfg.ServerPort = Srv.Port;
  char *Out = nullptr;
  EXPECT_EQ(0, KCCJobQuery(&Cfg, nullptr, &Out, EMsg));
  ASSERT_NE(nullptr, Out);
  EXPECT_NE(std::string::npos, std::string(Out).find("JobID=\"job.3\"")) << Out;
  // The reply text belongs to the caller, who frees it before Out is used again.
  KUFree(&Out);
  EXPECT_EQ(0, __KCCJobListAllocRes(&Cfg, "job.3", &Out, EMsg));
  ASSERT_NE(nullptr, Out);
  EXPECT_STREQ("node01,node02", Out);
  KUFree(&Out);
  Srv.Stop();
  ASSERT_EQ(2u, Srv.Requests().size());
  std::string R0 = Srv.Requests()[0], R1 = Srv.Requests()[1];
  EXPECT_NE(std::string::npos, R0.find("job=\"ALL\"")) << R0;
  EXPECT_NE(std::string::npos, R0.find("args=\"diag\"")) << R0;
  EXPECT_NE(std::string::npos, R1.find("args=\"hostlist\"")) << R1;

  EXPECT_EQ(-1, __KCCJobListAllocRes(&Cfg, "", &Out, EMsg));
  EXPECT_STREQ("JobID parameter is required", EMsg);
}

TEST_F(KCAPITest, NodeActionNamesTheNode)
{
  KCStandIn Srv({{KCStandIn::SSS, "ok"}});
  Cfg.ServerPort = Srv.Port;
  EXPECT_EQ(0, __KCCNodeAction(&Cfg, "node07", kncmModify, nullptr, EMsg));
  Srv.Stop();
  ASSERT_EQ(1u, Srv.Requests().size());
  std::string R0 = Srv.Requests()[0];
  EXPECT_NE(std::string::npos, R0.find("action=\"modify\"")) << R0;
  EXPECT_NE(std::string::npos, R0.find("node=\"node07\"")) << R0;
  char NID[KMAX_NAME];
  // Here 0 means success, whereas __KCCGetJID returns 1 when it finds an id.
  EXPECT_EQ(0, __KCCGetNID(NID));
  EXPECT_STRNE("", NID);
}

} // namespace
