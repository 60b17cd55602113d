#include "KBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <json/json.h>
#include <zmq.h>

#include "KBusDir.h"
#include "KBusQueue.h"
#include "KBusTestUtil.h"
#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

const char *const GoodKey = "AAECAwQFBgcICQoLDA0ODw=="; // bytes 0 .. 15

Json::Value Parse(const std::string &T)
{
  Json::Value V;
  Json::CharReaderBuilder B;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  std::string E;
  R->parse(T.data(), T.data() + T.size(), &V, &E);
  return V;
}

class KBusQueueTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KBusReset();
    KBusRegister();
    char Templ[] = "/tmp/bus-queue-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Templ));
    Base = Templ;
  }
  void TearDown() override
  {
    KBusReset();
    KBusDirSet(nullptr);
    system(("rm -rf " + Base).c_str());
  }
  // Sends probes until the subscriber sees one, so that later messages are not lost to the
  // subscription still on its way; then drains.
  static bool Join(KBusSub &Sub)
  {
    std::string T, B;
    for (int I = 0; I < 200; I++) {
      KBusDirSendEvent("probe", 1, "probe", "f", "g", 1);
      if (Sub.Next(T, B, 25)) {
        while (Sub.Next(T, B, 50)) {
        }
        return true;
      }
    }
    return false;
  }
  std::string Base;
};

} // namespace

TEST(DecodeSecretKey, AcceptsOnlyBase64OfSixteenBytes)
{
  struct Row {
    const char *Name, *Key;
    int Want;
    bool Encrypt;
  };
  const Row Rows[] = {
      {"none", nullptr, SUCCESS, false},
      {"empty", "", SUCCESS, false},
      {"16 bytes", GoodKey, SUCCESS, true},
      {"23 characters", "AAECAwQFBgcICQoLDA0ODw=", FAILURE, false},
      {"25 characters", "AAECAwQFBgcICQoLDA0ODw===", FAILURE, false},
      {"dash in it", "AAECAwQFBgcICQoLDA0OD-==", FAILURE, false},
      {"17 bytes", "AAECAwQFBgcICQoLDA0ODxA=", FAILURE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, DecodeSecretKey(R.Key));
    EXPECT_EQ(R.Encrypt, encryptData);
    EXPECT_EQ(R.Want == SUCCESS, validKey);
  }
  DecodeSecretKey(nullptr);
  EXPECT_EQ(0u, GetBase64Length(0));
  EXPECT_EQ(24u, GetBase64Length(16));
  EXPECT_EQ(4u, GetBase64Length(3));
  EXPECT_EQ(8u, GetBase64Length(4));
}

TEST(EncryptMessage, SealsWithAFreshNonceAndRejectsAChangedByte)
{
  ASSERT_EQ(SUCCESS, DecodeSecretKey(GoodKey));
  const std::string Clear = "{\"a\":\"0123456\"}\n"; // 16 bytes
  std::string A = Clear, B = Clear;
  ASSERT_TRUE(__EncryptMessage(A));
  ASSERT_TRUE(__EncryptMessage(B));
  EXPECT_EQ(GetBase64Length(12 + 16 + 16), A.size());
  EXPECT_NE(A, B); // a random nonce per message
  EXPECT_EQ(std::string::npos, A.find("0123456"));
  std::string D = A;
  ASSERT_TRUE(__DecryptMessage(D));
  EXPECT_EQ(Clear, D);
  for (size_t Pos : {size_t{0}, size_t{20}, A.size() - 5}) {
    SCOPED_TRACE(Pos);
    std::string T = A;
    T[Pos] = (T[Pos] == 'A') ? 'B' : 'A';
    EXPECT_FALSE(__DecryptMessage(T));
    EXPECT_EQ("", T);
  }
  std::string Short = "AAAA";
  EXPECT_FALSE(__DecryptMessage(Short));
  std::string NotB64 = std::string(60, '!');
  EXPECT_FALSE(__DecryptMessage(NotB64));
  DecodeSecretKey(nullptr);
  std::string Plain = Clear;
  ASSERT_TRUE(__EncryptMessage(Plain));
  EXPECT_EQ(Clear, Plain);
}

TEST_F(KBusQueueTest, NoAddressGivesNoQueues)
{
  EXPECT_EQ(SUCCESS, KInitializeMessageQueue(nullptr, "5570", "5566", nullptr, nullptr, nullptr,
                                             nullptr, nullptr, 0, nullptr));
  EXPECT_FALSE(KBusHasMainQueue());
  EXPECT_FALSE(KBusHasDiagQueue());
  EXPECT_EQ(nullptr, KBusContext());
  EXPECT_EQ(FAILURE, KBusDirSendEvent("system.kuvo", 1, "x", "f", "g", 1));
  EXPECT_EQ(FAILURE, KBusDirSendTelemetry("telemetry.stats", 1, "x", "f", "g", 1));
}

TEST_F(KBusQueueTest, MainQueueCarriesTopicAndBodyFromAnyThread)
{
  const std::string Port = KBusFreePort(), Diag = KBusFreePort();
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), Diag.c_str(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr);
  ASSERT_TRUE(KBusHasMainQueue());
  ASSERT_TRUE(KBusHasDiagQueue());
  EXPECT_TRUE(zmqKwsPipeline);
  KBusSub Sub(Port);
  ASSERT_TRUE(Join(Sub));
  EXPECT_EQ(SUCCESS, KBusDirSendEvent("domain.lifecycle", 101, "from %s", "main.cpp", "Main", 7, "main"));
  int PoolResult = FAILURE;
  std::thread Pool([&] {
    PoolResult = KBusDirSendEvent("system.kuvo", 102, "from %s", "pool.cpp", "Pool", 9, "pool");
  });
  Pool.join();
  EXPECT_EQ(SUCCESS, PoolResult);
  std::map<std::string, Json::Value> Got;
  std::string T, B;
  while (Got.size() < 2 && Sub.Next(T, B, 5000))
    Got[T] = Parse(B);
  ASSERT_EQ(2u, Got.size());
  EXPECT_EQ("from main", Got["domain.lifecycle"]["body"]["message"].asString());
  EXPECT_EQ("main.cpp, Main, line 7", Got["domain.lifecycle"]["body"]["origin"].asString());
  EXPECT_EQ("from pool", Got["system.kuvo"]["body"]["message"].asString());
  EXPECT_EQ(102u, Got["system.kuvo"]["body"]["code"].asUInt());
  KCloseMessageQueue();
  EXPECT_FALSE(KBusHasMainQueue());
  EXPECT_EQ(FAILURE, KBusDirSendEvent("system.kuvo", 1, "x", "f", "g", 1));
}

TEST_F(KBusQueueTest, EncryptedBodiesDecryptWithTheKey)
{
  const std::string Port = KBusFreePort();
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 0, GoodKey);
  ASSERT_TRUE(KBusHasMainQueue());
  KBusSub Sub(Port);
  ASSERT_TRUE(Join(Sub));
  ASSERT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", 5, "secret %s", "f", "g", 1, "payload"));
  std::string T, B;
  ASSERT_TRUE(Sub.Next(T, B, 5000));
  EXPECT_EQ("system.kuvo", T);
  EXPECT_EQ(std::string::npos, B.find("payload"));
  ASSERT_TRUE(__DecryptMessage(B));
  EXPECT_EQ("secret payload", Parse(B)["body"]["message"].asString());
}

TEST_F(KBusQueueTest, BadKeyPublishesAndStoresNothing)
{
  const std::string Port = KBusFreePort(), DataPort = KBusFreePort(), Ctrl = KBusFreePort();
  const std::string Store = Base + "/store";
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), nullptr, "127.0.0.1", DataPort.c_str(),
                          Ctrl.c_str(), "127.0.0.1:1", Store.c_str(), 8, "not-a-key");
  EXPECT_FALSE(validKey);
  EXPECT_FALSE(encryptData);
  EXPECT_FALSE(KBusHasMainQueue());
  EXPECT_EQ(nullptr, KBusPelluneStore());
  EXPECT_FALSE(zmqPelluneBound);
  struct stat St;
  EXPECT_NE(0, stat(Store.c_str(), &St)); // not even the store directory was made
  EXPECT_EQ(FAILURE, KBusDirSendEvent("system.kuvo", 1, "x", "f", "g", 1));
  EXPECT_EQ(FAILURE, KBusDirSendToPellune("node", Json::Value(Json::objectValue), kxoNode));
}

TEST_F(KBusQueueTest, PortInUseLeavesOnlyThatQueueAbsent)
{
  const std::string Port = KBusFreePort(), Diag = KBusFreePort();
  void *Ctx = zmq_ctx_new();
  void *Holder = zmq_socket(Ctx, ZMQ_PUB);
  ASSERT_EQ(0, zmq_bind(Holder, ("tcp://127.0.0.1:" + Port).c_str()));
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), Diag.c_str(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr);
  EXPECT_FALSE(KBusHasMainQueue());
  EXPECT_TRUE(KBusHasDiagQueue());
  zmq_close(Holder);
  zmq_ctx_term(Ctx);
}

TEST_F(KBusQueueTest, PortsOutOfRangeAreRefused)
{
  KInitializeMessageQueue("127.0.0.1", "0", "70000", nullptr, nullptr, nullptr, nullptr, nullptr,
                          0, nullptr);
  EXPECT_FALSE(KBusHasMainQueue());
  EXPECT_FALSE(KBusHasDiagQueue());
}

namespace {

// Waits (bounded) until Heard() gives Want: the relay counts connections as the events come.
template <typename F> bool BusHeardBecomes(F Heard, bool Want)
{
  for (int I = 0; I < 500; I++) {
    if (Heard() == Want)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Heard() == Want;
}

} // namespace

// A queue nobody is connected to drops what is published: such events count as sent but are
// not formatted. A subscriber that connects is counted and hears the same messages as before;
// once it leaves, nobody is heard again. Both queues, each counted on its own.
TEST_F(KBusQueueTest, EventsReachSubscribersOnlyAndCountAsSentWithoutOne)
{
  const std::string Port = KBusFreePort(), Diag = KBusFreePort();
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), Diag.c_str(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr);
  ASSERT_TRUE(KBusHasMainQueue());
  ASSERT_TRUE(KBusHasDiagQueue());
  EXPECT_FALSE(KBusMainHeard());
  EXPECT_FALSE(KBusDiagHeard());
  EXPECT_FALSE(KBusDirEventHeard(3));
  {
    // A trace of the event's text counts as hearing it.
    const uint64_t Facilities = klog.FacilityBM.Bits.load();
    bmset(&klog.FacilityBM, fALL);
    KLogThreadThresholdScope Trace(9);
    EXPECT_TRUE(KBusDirEventHeard(3));
    klog.FacilityBM.Bits.store(Facilities);
  }
  EXPECT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", 3, "unheard %s", "f", "g", 1, "a"));
  EXPECT_EQ(SUCCESS, KBusDirSendTelemetry("telemetry.stats", 4, "unheard", "f", "g", 1));
  {
    auto Sub = std::make_unique<KBusSub>(Port);
    ASSERT_TRUE(BusHeardBecomes(KBusMainHeard, true));
    EXPECT_TRUE(KBusDirEventHeard(3));
    EXPECT_FALSE(KBusDiagHeard()); // the other queue still has nobody
    ASSERT_TRUE(Join(*Sub));
    ASSERT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", 5, "heard %s", "f", "g", 1, "b"));
    std::string T, B;
    ASSERT_TRUE(Sub->Next(T, B, 5000));
    EXPECT_EQ("system.kuvo", T);
    EXPECT_EQ("heard b", Parse(B)["body"]["message"].asString());
    EXPECT_FALSE(Sub->Next(T, B, 100)); // nothing unheard was kept for it
    // Two connections: the one leaving leaves the other counted and served.
    KBusSub Second(Port);
    ASSERT_TRUE(Join(Second));
    Sub.reset();
    for (int I = 0; I < 20; I++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(KBusMainHeard());
    }
    ASSERT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", 7, "still %s", "f", "g", 1, "c"));
    ASSERT_TRUE(Second.Next(T, B, 5000));
    EXPECT_EQ("still c", Parse(B)["body"]["message"].asString());
  }
  EXPECT_TRUE(BusHeardBecomes(KBusMainHeard, false));
  {
    KBusSub Sub(Diag);
    ASSERT_TRUE(BusHeardBecomes(KBusDiagHeard, true));
    std::string T, B;
    bool Got = false;
    for (int I = 0; I < 200 && !Got; I++) {
      KBusDirSendTelemetry("telemetry.stats", 6, "probe %s", "f", "g", 1, "d");
      Got = Sub.Next(T, B, 25);
    }
    ASSERT_TRUE(Got);
    EXPECT_EQ("telemetry.stats", T);
    EXPECT_EQ("probe d", Parse(B)["body"]["message"].asString());
  }
  EXPECT_TRUE(BusHeardBecomes(KBusDiagHeard, false));
  KCloseMessageQueue();
  EXPECT_TRUE(KBusMainHeard()); // no queue: nothing known to be unheard
  EXPECT_FALSE(KBusDirEventHeard(3)); // but no event is sent without one
}

// The relay pauses after a few messages to let more gather: an event sent during that pause,
// one sent after the queue went quiet again, bursts from several threads past the size that
// skips the pause, and events sent right before the close all reach the subscriber, each
// thread's in the order it sent them.
TEST_F(KBusQueueTest, TricklesBurstsAndTheCloseLoseNoEventAndKeepOrder)
{
  const std::string Port = KBusFreePort();
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr);
  ASSERT_TRUE(KBusHasMainQueue());
  KBusSub Sub(Port);
  ASSERT_TRUE(Join(Sub));
  std::string T, B;
  // Each event is sent as soon as the one before it arrived (the relay is then pausing);
  // the last after a quiet spell.
  for (int I = 0; I < 4; I++) {
    if (I == 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", 8, "trickle %d", "f", "g", 1, I));
    ASSERT_TRUE(Sub.Next(T, B, 5000)) << "event " << I;
    EXPECT_EQ("trickle " + std::to_string(I), Parse(B)["body"]["message"].asString());
  }
  // Bursts: three threads of 300 events each.
  constexpr int Threads = 3, Each = 300;
  std::vector<std::thread> Senders;
  std::atomic<int> Failed{0};
  for (int W = 0; W < Threads; W++)
    Senders.emplace_back([W, &Failed] {
      for (int I = 0; I < Each; I++)
        if (KBusDirSendEvent("system.kuvo", 9, "burst %d %d", "f", "g", 1, W, I) != SUCCESS)
          Failed++;
    });
  for (std::thread &S : Senders)
    S.join();
  EXPECT_EQ(0, Failed.load());
  std::vector<int> Next(Threads, 0);
  for (int N = 0; N < Threads * Each; N++) {
    ASSERT_TRUE(Sub.Next(T, B, 5000)) << N << " of " << Threads * Each << " arrived";
    int W = -1, I = -1;
    ASSERT_EQ(2, sscanf(Parse(B)["body"]["message"].asCString(), "burst %d %d", &W, &I)) << B;
    ASSERT_TRUE(W >= 0 && W < Threads);
    EXPECT_EQ(Next[W], I) << "thread " << W;
    Next[W] = I + 1;
  }
  // Sent right before the close: relayed before the relay ends.
  for (int I = 0; I < 5; I++)
    ASSERT_EQ(SUCCESS, KBusDirSendEvent("system.kuvo", 10, "last %d", "f", "g", 1, I));
  KCloseMessageQueue();
  for (int I = 0; I < 5; I++) {
    ASSERT_TRUE(Sub.Next(T, B, 5000)) << "last " << I;
    EXPECT_EQ("last " + std::to_string(I), Parse(B)["body"]["message"].asString());
  }
}
