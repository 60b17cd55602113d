#include "KS3Peer.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "KS3Envelope.h"
#include "KSU.h"
#include "KSUTestUtil.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

using namespace ksutest;

namespace {

const char *PeerKey = "am-key";

class KS3PeerTest : public ::testing::Test {
 protected:
  ksocket_t Sock;
  kpsi_t P{};

  void SetUp() override
  {
    KSchedReset();
    KSUReset();
    KS3ReplayReset();
    KSched.Time = 1700000000;
    KSched.ClockSkew = 3600;
    P.Type = kpstAM;
    P.SocketProtocol = kspSingleUseTCP;
    P.WireProtocol = kwpS32;
    P.CSAlgo = kcsaHMAC64;
    P.CSKey = PeerKey;
    P.TimeoutInUSec = Patient;
    P.S = &Sock;
  }
  void TearDown() override
  {
    KXMLDestroyE(&Sock.SDE);
    KSUFree(&Sock);
    KS3ReplayReset();
  }
};

// Serves one request on L: checks it with the peer key and answers Data = Answer.
void ServeOnce(Listener *L, const std::string &Answer, std::string *Object)
{
  ksocket_t C;
  if (!L->Accept(&C))
    return;
  C.SocketProtocol = kspSingleUseTCP;
  C.WireProtocol = kwpS32;
  C.CSAlgo = kcsaHMAC64;
  C.CSKey.Set(PeerKey);
  char EMsg[KMAX_LINE];
  if (KSURecvData(&C, Patient, TRUE, nullptr, EMsg) == SUCCESS && C.RDE != nullptr) {
    kxml_t *O = nullptr;
    if (KXMLGetChild(C.RDE, "Object", nullptr, &O) == SUCCESS && O->Val != nullptr)
      *Object = O->Val;
    KXMLDestroyE(&C.SE);
    C.StatusCode = 0;
    C.SPtr = const_cast<char *>(Answer.c_str());
    KSUSendData(&C, Patient, FALSE, TRUE, nullptr, EMsg);
    C.SPtr = nullptr;
  }
  KSUFree(&C);
}

} // namespace

TEST_F(KS3PeerTest, InvalidPeerTypeFailsAtOnce)
{
  for (KPeerServiceEnum T : {kpstNONE, kpstLAST}) {
    P.Type = T;
    Sock.sd = -1;
    Sock.StatusCode = 55;
    char EMsg[KMAX_LINE];
    EXPECT_EQ(FAILURE, KS3DoCommand(&P, "<Request/>", nullptr, nullptr, nullptr, EMsg));
    EXPECT_EQ(55, Sock.StatusCode);
  }
  EXPECT_EQ(FAILURE, KS3DoCommand(nullptr, "x", nullptr, nullptr, nullptr, nullptr));

  P.Type = kpstAM;
  EXPECT_EQ(FAILURE, KS3DoCommand(&P, "x", nullptr, nullptr, nullptr, nullptr)); // no host
}

TEST_F(KS3PeerTest, DeadPrimaryFailsOverToTheBackup)
{
  Listener L;
  ASSERT_GT(L.Port, 0);
  std::string Object;
  std::thread Server([&] { ServeOnce(&L, "pong", &Object); });

  // 127.0.0.2 is loopback too, but nothing listens there on the listener's port.
  snprintf(P.HostName, sizeof(P.HostName), "127.0.0.2");
  snprintf(P.BackupHost, sizeof(P.BackupHost), "127.0.0.1");
  P.Port = L.Port;
  char *Reply = nullptr;
  kxml_t *Data = nullptr;
  int SC = -1;
  char EMsg[KMAX_LINE];
  int RC = KS3DoCommand(&P, "<Request action=\"Query\"><Object>account</Object></Request>", &Reply,
                        &Data, &SC, EMsg);
  Server.join();

  EXPECT_EQ(SUCCESS, RC) << EMsg;
  EXPECT_EQ("account", Object);
  ASSERT_NE(nullptr, Data);
  EXPECT_STREQ("Data", Data->Name);
  EXPECT_STREQ("pong", Data->Val);
  ASSERT_NE(nullptr, Reply);
  EXPECT_NE(nullptr, strstr(Reply, "<Envelope"));
  EXPECT_EQ(nullptr, Sock.RDE);
  // SUTCP leaves the connection open for the next call to close.
  EXPECT_GE(Sock.sd, 0);
  KUFree(&Reply);
  KXMLDestroyE(&Data);
}

TEST_F(KS3PeerTest, UnreachablePeerNamesTheHosts)
{
  DeadPort Dead;
  ASSERT_GT(Dead.Port, 0);
  snprintf(P.HostName, sizeof(P.HostName), "127.0.0.1");
  P.Port = Dead.Port;
  kxml_t *Keep = nullptr;
  KXMLCreateE(&Keep, "Request");
  Sock.SDE = Keep;

  int SC = 0;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KS3DoCommand(&P, nullptr, nullptr, nullptr, &SC, EMsg));
  EXPECT_EQ(222, SC);
  EXPECT_EQ("RMFAILURE:  cannot connect to accounting-manager primary server (127.0.0.1:" +
              std::to_string(Dead.Port) + ")",
            std::string(EMsg));
  EXPECT_EQ(-1, Sock.sd);
  // The caller's request element stays on the socket.
  EXPECT_EQ(Keep, Sock.SDE);

  snprintf(P.BackupHost, sizeof(P.BackupHost), "127.0.0.2");
  EXPECT_EQ(FAILURE, KS3DoCommand(&P, nullptr, nullptr, nullptr, &SC, EMsg));
  EXPECT_EQ(222, SC);
  std::string Port = std::to_string(Dead.Port);
  EXPECT_EQ("RMFAILURE:  cannot connect to accounting-manager primary (127.0.0.1:" + Port +
              ") or backup (127.0.0.2:" + Port + ") server",
            std::string(EMsg));
}

TEST_F(KS3PeerTest, FailedReceiveIsReported)
{
  Listener L;
  std::thread Server([&] {
    ksocket_t C;
    if (L.Accept(&C)) {
      ReadN(C.sd, 9); // the length line; then close without answering
      KSUFree(&C);
    }
  });
  snprintf(P.HostName, sizeof(P.HostName), "127.0.0.1");
  P.Port = L.Port;
  P.WireProtocol = kwpAVP;
  int SC = 0;
  char EMsg[KMAX_LINE];
  char *Reply = nullptr;
  EXPECT_EQ(FAILURE, KS3DoCommand(&P, "CMD=ping", &Reply, nullptr, &SC, EMsg));
  Server.join();
  EXPECT_NE(0, SC);
  EXPECT_EQ(-1, Sock.sd);
  EXPECT_FALSE(std::string(EMsg).empty());
  EXPECT_EQ(nullptr, Reply);
}

TEST_F(KS3PeerTest, ElementRequestWhenThePeerHasAVersion)
{
  Listener L;
  std::string Object;
  std::thread Server([&] { ServeOnce(&L, "ok", &Object); });
  snprintf(P.HostName, sizeof(P.HostName), "127.0.0.1");
  snprintf(P.Version, sizeof(P.Version), "2");
  P.Port = L.Port;

  kxml_t *R = nullptr;
  KXMLCreateE(&R, "Request");
  kxml_t *O = nullptr;
  KXMLAddChild(R, "Object", "charge", &O);
  Sock.SDE = R;
  kxml_t *Data = nullptr;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KS3DoCommand(&P, "ignored text", nullptr, &Data, nullptr, EMsg)) << EMsg;
  Server.join();
  EXPECT_EQ("charge", Object);
  ASSERT_NE(nullptr, Data);
  EXPECT_STREQ("ok", Data->Val);
  KXMLDestroyE(&Data);
}

TEST_F(KS3PeerTest, HalfSocketPeerIsClosedAfterTheExchange)
{
  Listener L;
  std::thread Server([&] {
    ksocket_t C;
    if (L.Accept(&C)) {
      C.SocketProtocol = kspHalfSocket;
      C.WireProtocol = kwpAVP;
      if (KSURecvData(&C, Patient, FALSE, nullptr, nullptr) == SUCCESS) {
        C.SBuffer = const_cast<char *>("SC=0 RESPONSE=pong");
        KSUSendData(&C, Patient, FALSE, TRUE, nullptr, nullptr);
        C.SBuffer = nullptr;
      }
      KSUFree(&C);
    }
  });
  snprintf(P.HostName, sizeof(P.HostName), "127.0.0.1");
  P.Port = L.Port;
  P.SocketProtocol = kspHalfSocket;
  P.WireProtocol = kwpAVP;
  P.CSKey.clear();
  char *Reply = nullptr;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KS3DoCommand(&P, "CMD=ping", &Reply, nullptr, nullptr, EMsg)) << EMsg;
  Server.join();
  ASSERT_NE(nullptr, Reply);
  EXPECT_STREQ("SC=0 RESPONSE=pong", Reply);
  EXPECT_EQ(-1, Sock.sd);
  KUFree(&Reply);
}
