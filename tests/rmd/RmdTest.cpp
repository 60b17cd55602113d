#include "rmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <zmq.h>

#include "standin/KPelluneStandin.h"

using namespace kwm_rmd;

namespace {

std::string Msg(uint64_t Id) { return "m" + std::to_string(Id); }

uint64_t IdOf(const std::string &T) { return std::stoull(T.substr(1)); }

// A PULL client of the daemon's data port, read by the test itself.
class DataClient {
 public:
  explicit DataClient(const std::string &Endpoint)
  {
    Ctx = zmq_ctx_new();
    S = zmq_socket(Ctx, ZMQ_PULL);
    const int T = 5000, L = 0;
    zmq_setsockopt(S, ZMQ_RCVTIMEO, &T, sizeof(T));
    zmq_setsockopt(S, ZMQ_LINGER, &L, sizeof(L));
    zmq_connect(S, Endpoint.c_str());
  }
  ~DataClient()
  {
    zmq_close(S);
    zmq_ctx_term(Ctx);
  }
  std::string Next()
  {
    char Buf[4096];
    const int N = zmq_recv(S, Buf, sizeof(Buf), 0);
    return (N < 0) ? std::string() : std::string(Buf, static_cast<size_t>(N));
  }

 private:
  void *Ctx, *S;
};

class RmdTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char Templ[] = "/tmp/bus-rmd-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Templ));
    Base = Templ;
  }
  void TearDown() override { system(("rm -rf " + Base).c_str()); }
  std::unique_ptr<rmd> Make(const std::string &Peer, uint64_t File = 1 << 20, uint64_t Total = 64 << 20)
  {
    return std::make_unique<rmd>(Base + "/store", File, Total, "127.0.0.1", 0, 0, Peer, nullptr, nullptr);
  }
  std::string Base;
};

} // namespace

TEST_F(RmdTest, DeliversStoredMessagesInIdOrder)
{
  KPelluneStandin P;
  auto D = Make(P.Endpoint());
  P.Start(D->data_endpoint());
  ASSERT_EQ(0, D->run());
  EXPECT_EQ(-1, D->run());
  for (uint64_t Id = 1; Id <= 50; Id++)
    ASSERT_GT(D->send_message(Id, Msg(Id)), 0);
  auto Got = P.WaitForData(50, 10000);
  ASSERT_EQ(50u, Got.size());
  for (uint64_t Id = 1; Id <= 50; Id++)
    EXPECT_EQ(Msg(Id), Got[Id - 1]);
  D.reset();
  EXPECT_EQ(0, P.HandshakeCount()); // within 10 s of the start nobody is asked
}

TEST_F(RmdTest, RestartReplaysTheStoreBeforeNewMessages)
{
  KPelluneStandin P;
  {
    auto D = Make(P.Endpoint());
    D->run(); // no peer on the data port: everything waits in the store
    for (uint64_t Id = 1; Id <= 1500; Id++)
      ASSERT_GT(D->send_message(Id, Msg(Id)), 0);
  }
  auto D = Make(P.Endpoint());
  // A new message before the first refill must not pass the stored ones.
  ASSERT_GT(D->send_message(1501, Msg(1501)), 0);
  P.Start(D->data_endpoint());
  D->run();
  ASSERT_GT(D->send_message(1502, Msg(1502)), 0);
  auto Got = P.WaitForData(1502, 20000);
  ASSERT_GE(Got.size(), 1502u);
  // At least once, in id order: the replay of the earlier run's messages came first.
  uint64_t Last = 0;
  for (const std::string &T : Got) {
    ASSERT_GT(IdOf(T), Last) << T;
    Last = IdOf(T);
  }
  EXPECT_EQ(1u, IdOf(Got.front()));
  EXPECT_EQ(1502u, Last);
}

TEST_F(RmdTest, HandledIdMovesThePositionBack)
{
  KPelluneStandin P;
  auto D = Make(P.Endpoint());
  P.Start(""); // answers handshakes only
  D->set_last_handled_id_req_timeout(0);
  for (uint64_t Id = 240; Id <= 260; Id++)
    ASSERT_GT(D->send_message(Id, Msg(Id)), 0);
  P.HandledId = 250;
  D->run();
  const std::string Reply = KPelluneStandin::Request(
      D->ctrl_endpoint(), "{\"messageType\":\"handledMessageRequest\"}\n", 15000);
  EXPECT_NE(std::string::npos, Reply.find("\"messageType\":\"handledMessageRequestResponse\"")) << Reply;
  EXPECT_NE(std::string::npos, Reply.find("\"message\":\"Ok\"")) << Reply;
  EXPECT_NE(std::string::npos, Reply.find("\"ttl\":\"3000\"")) << Reply;
  EXPECT_NE(std::string::npos, P.LastHandshake().find("\"messageType\":\"handledMessage\""));
  DataClient C(D->data_endpoint());
  for (uint64_t Id = 251; Id <= 260; Id++)
    ASSERT_EQ(Msg(Id), C.Next());
}

TEST_F(RmdTest, BadHandshakeTextsAreAnsweredError)
{
  KPelluneStandin P;
  auto D = Make(P.Endpoint());
  P.Start("");
  D->set_last_handled_id_req_timeout(0);
  D->run();
  struct Row {
    const char *Name;
    std::string Request;
    bool Number;
  };
  const Row Rows[] = {
      {"not json", "hello", false},
      {"nested past the reader's depth", std::string(2000, '[') + std::string(2000, ']'), false},
      {"wrong type", "{\"messageType\":\"other\"}", false},
      {"handled id as a number", "{\"messageType\":\"handledMessageRequest\"}", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    P.AsNumber = R.Number;
    const std::string Reply = KPelluneStandin::Request(D->ctrl_endpoint(), R.Request, 15000);
    EXPECT_NE(std::string::npos, Reply.find("\"message\":\"Error\"")) << Reply;
  }
}

TEST_F(RmdTest, FullStoreRefusesUntilThePeerHasHandledFiles)
{
  KPelluneStandin P;
  auto D = Make(P.Endpoint(), 2048, 8192);
  P.Start(""); // nothing is taken off the data port
  D->set_last_handled_id_req_timeout(0);
  std::vector<std::string> Alerts;
  D->set_alert_callback([&](const std::string &T) { Alerts.push_back(T); });
  uint64_t Id = 1;
  const std::string Pad(300, 'x');
  int rc;
  while ((rc = D->send_message(Id, Msg(Id) + Pad)) > 0)
    Id++;
  EXPECT_EQ(msg_pstore::PSTORE_FULL, rc);
  EXPECT_LT(D->send_message(Id, Msg(Id) + Pad), 0);
  EXPECT_EQ(2u, D->refused_full_count());
  ASSERT_EQ(1u, Alerts.size()); // once per episode
  EXPECT_EQ("Pellune store full (0 MiB): message " + std::to_string(Id) + " not stored", Alerts[0]);
  const size_t Files = D->file_count();
  // The peer reports everything handled: the next refusal's handshake frees the files.
  P.HandledId = Id - 1;
  D->run();
  const std::string Reply = KPelluneStandin::Request(
      D->ctrl_endpoint(), "{\"messageType\":\"handledMessageRequest\"}", 15000);
  EXPECT_NE(std::string::npos, Reply.find("\"message\":\"Ok\"")) << Reply;
  EXPECT_GT(D->send_message(Id, Msg(Id) + Pad), 0);
  EXPECT_LT(D->file_count(), Files);
}
