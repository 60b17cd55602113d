#include "KClientSend.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KClientCfg.h"
#include "KClientStandIn.h"
#include "KOS.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// A loopback port nothing listens on.
int RefusedPort()
{
  // With port 0 the kernel picks a free port, which getsockname reads back. The socket never
  // listens and is closed again, so a connection to that number is refused. Nothing holds the
  // number afterwards, so callers ask for it just before use.
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof(A);
  bind(FD, reinterpret_cast<sockaddr *>(&A), sizeof(A));
  getsockname(FD, reinterpret_cast<sockaddr *>(&A), &L);
  close(FD);
  return ntohs(A.sin_port);
}

// Holds what one KCDoCommand call reads and writes. Tests may change KSched, Cfg and the retry
// globals as they like, because SetUp and TearDown restore them.
class KCDoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.IsServer = TRUE;
    KSched.ClockSkew = 300;
    KSched.ClientUIPort = 1;
    KUStrCpy(KSched.DefaultCSKey, "standin-key", sizeof(KSched.DefaultCSKey));
    KClientReset();
    Cfg = kccfg_t{};
    KUStrCpy(Cfg.ServerHost, "127.0.0.1", sizeof(Cfg.ServerHost));
    // Timeouts count microseconds, so this is 5 seconds.
    Cfg.Timeout = 5000000;
  }
  void TearDown() override
  {
    KSUFree(&S);
    KCFreeStaticSocket();
    ClientMaxPrimaryRetry = 0;
    ClientMaxPrimaryRetryTimeout = 0;
    KUFree(&KSched.ConfigBuffer);
    KClientReset();
    KSchedReset();
  }
  // Clears Reply and EMsg first, so what a test finds there comes from this call. S is not
  // cleared: several calls in one test share the record.
  int Run(KSvcEnum Svc, const char *Cmd)
  {
    Reply = nullptr;
    EMsg[0] = '\0';
    return KCDoCommand(Svc, &Cfg, Cmd, &Reply, EMsg, &S);
  }
  // Looks the name up at run time, so the AUTH= check holds for whichever account runs the tests.
  static std::string User()
  {
    char Name[KMAX_NAME] = "";
    KUUIDToName(KOSGetEUID(), Name);
    return Name;
  }

  kccfg_t Cfg;
  ksocket_t S;
  char *Reply = nullptr;
  char EMsg[KMAX_LINE] = {};
};

TEST_F(KCDoCommandTest, KeywordRequestIsOneLineAndItsReplyIsJudged)
{
  struct Row {
    const char *Name, *ReplyText;
    int RC;
    const char *Reply, *EMsg;
  };
  // In the second row the "ERROR: " prefix and the trailing newlines are gone from the message. In
  // the third, SC=1 is overruled by the negative status code inside the XML, and the failure is
  // reported as 999, not as -3.
  const Row Rows[] = {
    {"success hands the data after ARG=", "SC=1 ARG=job.1 starts soon", SUCCESS,
     "job.1 starts soon", ""},
    {"failure with an error text", "SC=0 ARG=ERROR: no such job\n\n", FAILURE, nullptr,
     "remote server reported request failure: no such job"},
    {"XML data with a negative status code", "SC=1 ARG=<Data><status code=\"-3\" message=\"bad\"/></Data>",
     FAILURE, nullptr, "remote server reported request failure 999 - bad"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KCStandIn Srv({{KCStandIn::Keyword, R.ReplyText}});
    ASSERT_NE(0, Srv.Port);
    Cfg.ServerPort = Srv.Port;
    EXPECT_EQ(R.RC, Run(kcsShowEstimatedStartTime, "job.1"));
    EXPECT_STREQ(R.EMsg, EMsg);
    if (R.Reply != nullptr)
      EXPECT_STREQ(R.Reply, (Reply != nullptr) ? Reply : "(none)");
    else
      EXPECT_EQ(nullptr, Reply);
    Srv.Stop();
    ASSERT_EQ(1u, Srv.Requests().size());
    // The service kcsShowEstimatedStartTime travels as the word "showstart", and the newline at
    // the end pins the request to one line.
    std::string Line = "CMD=showstart AUTH=" + User() + " ARG=job.1\n";
    EXPECT_NE(std::string::npos, Srv.Requests()[0].find(Line)) << Srv.Requests()[0];
  }
}

TEST_F(KCDoCommandTest, SSSReplyStatusDecides)
{
  struct Row {
    const char *Name;
    long Code;
    bool NoStdErr;
    int RC;
    const char *Reply, *EMsg;
  };
  // The same text arrives in each row. Code 0 hands it over, 720 withholds it, and 720 with
  // kcdNoStdErr hands it over although the call still fails.
  const Row Rows[] = {
    {"success", 0, false, SUCCESS, "all done", ""},
    {"failure status", 720, false, FAILURE, nullptr, "remote server reported request failure"},
    {"failure status still hands the reply with NOSTDERR", 720, true, FAILURE, "all done",
     "remote server reported request failure"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A failing reply carries the message "denied", yet the expected EMsg holds the general
    // failure text alone.
    KCStandIn Srv({{KCStandIn::SSS, "all done", R.Code, (R.Code != 0) ? "denied" : ""}});
    Cfg.ServerPort = Srv.Port;
    // Cfg outlives a row, so a flag set for one row has to go before the next.
    bmclear(&Cfg.DisplayFlags);
    if (R.NoStdErr)
      bmset(&Cfg.DisplayFlags, kcdNoStdErr);
    EXPECT_EQ(R.RC, Run(kcsKSchedCtl, "<Request action=\"query\"></Request>"));
    EXPECT_STREQ(R.EMsg, EMsg);
    if (R.Reply != nullptr)
      EXPECT_STREQ(R.Reply, (Reply != nullptr) ? Reply : "(none)");
    else
      EXPECT_EQ(nullptr, Reply);
    Srv.Stop();
    ASSERT_EQ(1u, Srv.Requests().size());
    EXPECT_NE(std::string::npos, Srv.Requests()[0].find("action=\"query\""));
  }
}

TEST_F(KCDoCommandTest, BusyReplyRedirectsToTheNamedPort)
{
  // Second must exist before First, because its port goes into First's message: port 40001 gives
  // "busy, use port=40001".
  KCStandIn Second({{KCStandIn::SSS, "from the second"}});
  std::string Busy = "busy, use port=" + std::to_string(Second.Port);
  KCStandIn First({{KCStandIn::SSS, "", ksfETooBusy, Busy}});
  KUStrDup(&KSched.ConfigBuffer, "UIMANAGEMENTPOLICY fork\n");
  ASSERT_EQ(TRUE, KCLowLatencyUIEnabled());
  Cfg.ServerPort = First.Port;
  EXPECT_EQ(SUCCESS, Run(kcsKSchedCtl, "<Request action=\"query\"></Request>")) << EMsg;
  EXPECT_STREQ("from the second", (Reply != nullptr) ? Reply : "(none)");
  First.Stop();
  Second.Stop();
  EXPECT_EQ(1u, First.Requests().size());
  EXPECT_EQ(1u, Second.Requests().size());
}

TEST_F(KCDoCommandTest, RefusedConnectionFailsOrGivesTheCannedReplyWhenProbing)
{
  Cfg.ServerPort = RefusedPort();
  EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
  EXPECT_NE('\0', EMsg[0]);
  EXPECT_EQ(nullptr, Reply);
  EXPECT_EQ(ksfConnRejected, S.StatusCode) << "nothing was exchanged";

  // These flags make the call a probe: a server out of reach is then an answer and not an error,
  // so the call succeeds with a document saying the server is down, also parsed into S.RDE.
  Cfg.CmdFlags = "status";
  EXPECT_EQ(SUCCESS, Run(kcsKSchedCtl, "<Request/>"));
  EXPECT_STREQ("", EMsg);
  EXPECT_STREQ("<Data><sched Status=\"down\"></sched></Data>\n", (Reply != nullptr) ? Reply : "");
  ASSERT_NE(nullptr, S.RDE);
}

TEST_F(KCDoCommandTest, UnreachableServerLeavesTheRejectedStatusOnEveryRoad)
{
  struct Row {
    const char *Name;
    bool Server, Peer, Redirect;
  };
  const Row Rows[] = {
    {"server, peer socket", true, true, false},
    {"server, plain socket", true, false, false},
    {"client program", false, false, false},
    {"redirecting road", true, true, true},
  };
  kpsi_t Peer;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.IsServer = R.Server ? TRUE : FALSE;
    Cfg.Peer = R.Peer ? &Peer : nullptr;
    KUFree(&KSched.ConfigBuffer);
    if (R.Redirect)
      KUStrDup(&KSched.ConfigBuffer, "UIMANAGEMENTPOLICY fork\n");
    Cfg.ServerPort = RefusedPort();
    testing::internal::CaptureStderr();
    EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ksfConnRejected, S.StatusCode) << EMsg;
  }
  // Peer is local to this test and Cfg belongs to the fixture, so the pointer must not outlast the
  // body.
  Cfg.Peer = nullptr;
}

TEST_F(KCDoCommandTest, PeerThatRefusesOurSignatureIsABadRequestorNotAnUnreachableOne)
{
  // The refusal a server sends for a request it could not authenticate, signed with its own
  // key, which is not the one we hold for it.
  KCStandIn Srv({{KCStandIn::SSS, "", ksfESecServerAuth, "checksum does not match"},
                 {KCStandIn::SSS, "", ksfESecServerAuth, "checksum does not match"}});
  Cfg.ServerPort = Srv.Port;
  Cfg.ServerCSKey = "not-the-peers-key";
  kpsi_t Peer;
  Cfg.Peer = &Peer;
  EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
  // The peer record turns the server's refusal code into ksfEBadRequestor, which stays distinct
  // from ksfConnRejected, the code for a server out of reach.
  EXPECT_EQ(ksfEBadRequestor, S.StatusCode) << EMsg;
  EXPECT_NE(nullptr, strstr(EMsg, "rejected request")) << EMsg;
  // Without a peer record the server's own refusal code stays.
  Cfg.Peer = nullptr;
  EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
  EXPECT_EQ(ksfESecServerAuth, S.StatusCode) << EMsg;
  Srv.Stop();
  EXPECT_EQ(2u, Srv.Requests().size());
}

// A client program the server refused prints one message: the send layer prints nothing of
// its own and hands the program the reason, without the server's address that a server out
// of reach is named by (this one answered). The refusal's code stays.
TEST_F(KCDoCommandTest, AServersRefusalIsOneMessageForTheProgramToPrint)
{
  KSched.IsServer = FALSE;
  KCStandIn Srv({{KCStandIn::SSS, "", ksfESecServerAuth, "checksum does not match"}});
  Cfg.ServerPort = Srv.Port;
  Cfg.ServerCSKey = "not-the-servers-key";
  testing::internal::CaptureStderr();
  EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
  const std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("", Err);
  EXPECT_STREQ("server rejected request - could not authenticate client (client/server version mismatch?)",
               EMsg);
  EXPECT_EQ(ksfESecServerAuth, S.StatusCode);
  Srv.Stop();
}

TEST_F(KCDoCommandTest, DroppedReplyCountsAsRefusedAndIsNotRetried)
{
  KSched.IsServer = FALSE;
  ClientMaxPrimaryRetry = 2;
  ClientMaxPrimaryRetryTimeout = 0;
  KCStandIn Srv({{KCStandIn::Drop, ""}, {KCStandIn::SSS, "never"}});
  Cfg.ServerPort = Srv.Port;
  testing::internal::CaptureStderr();
  EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ("cannot load packet size", EMsg);
  EXPECT_EQ(std::string::npos, Err.find("will retry")) << Err;
  Srv.Stop();
  EXPECT_EQ(1u, Srv.Requests().size());
}

TEST_F(KCDoCommandTest, ClientRetriesAnUnreachableServer)
{
  KSched.IsServer = FALSE;
  ClientMaxPrimaryRetryTimeout = 0;
  Cfg.ServerPort = RefusedPort();
  struct Row {
    const char *Name;
    long Retries;
    int Notices;
  };
  // Each retry is announced once: a limit of 2 gives two notices, one of them "attempt 2 of 2".
  // The zero retry timeout makes them read "0.00 seconds".
  const Row Rows[] = {{"no retries, one attempt, no notice", 0, 0}, {"two retries", 2, 2}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ClientMaxPrimaryRetry = R.Retries;
    testing::internal::CaptureStderr();
    EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, "<Request/>"));
    std::string Err = testing::internal::GetCapturedStderr();
    int Notices = 0;
    for (size_t P = Err.find("will retry in 0.00 seconds"); P != std::string::npos;
         P = Err.find("will retry in 0.00 seconds", P + 1))
      Notices++;
    EXPECT_EQ(R.Notices, Notices) << Err;
    if (R.Retries > 0) {
      EXPECT_NE(std::string::npos, Err.find("attempt 2 of 2")) << Err;
    }
    // The reason names the server once, for the program to print as its one error line.
    EXPECT_EQ(std::string::npos, Err.find("ERROR:  ")) << Err;
    EXPECT_NE(std::string::npos,
              std::string(EMsg).find("(hostname:port=127.0.0.1:" + std::to_string(Cfg.ServerPort) +
                                     ")"))
        << EMsg;
  }
}

TEST_F(KCDoCommandTest, RefusesBeforeSending)
{
  KCStandIn Srv({{KCStandIn::SSS, "never"}});
  Cfg.ServerPort = Srv.Port;
  EXPECT_EQ(FAILURE, Run(kcsKStat, "<Request/>"));
  EXPECT_STREQ("local server does not support requested service", EMsg);
  EXPECT_EQ(FAILURE, Run(kcsKDiagnose, "<Request/>"));
  // Called directly because Run passes &Cfg each time. EMsg still holds the earlier text here, but
  // the message expected next differs from it.
  EXPECT_EQ(FAILURE, KCDoCommand(kcsKSchedCtl, nullptr, "<Request/>", &Reply, EMsg, &S));
  EXPECT_STREQ("internal error - invalid parameters", EMsg);
  // The limit itself is already too long: 524288 characters are refused, while
  // LargestCommandIsSentWhole gets 524287 through.
  std::string Huge(KC_SBUFFER_SIZE, 'a');
  EXPECT_EQ(FAILURE, Run(kcsKSchedCtl, Huge.c_str()));
  EXPECT_STREQ("Command is too large (524288>524288)", EMsg);
  Srv.Stop();
  EXPECT_TRUE(Srv.Requests().empty());
}

TEST_F(KCDoCommandTest, LargestCommandIsSentWhole)
{
  std::string Head = "<Request pad=\"";
  std::string Tail = "\"></Request>";
  // Head has 14 characters and Tail 12, so the padding is 524287 - 26 = 524261 characters, which
  // brings the command to the longest length accepted.
  std::string Cmd = Head + std::string(KC_SBUFFER_SIZE - 1 - Head.size() - Tail.size(), 'p') + Tail;
  ASSERT_EQ(static_cast<size_t>(KC_SBUFFER_SIZE - 1), Cmd.size());
  KCStandIn Srv({{KCStandIn::SSS, "ok"}});
  Cfg.ServerPort = Srv.Port;
  EXPECT_EQ(SUCCESS, Run(kcsKSchedCtl, Cmd.c_str())) << EMsg;
  Srv.Stop();
  ASSERT_EQ(1u, Srv.Requests().size());
  EXPECT_NE(std::string::npos, Srv.Requests()[0].find(std::string(1000, 'p')));
}

} // namespace
