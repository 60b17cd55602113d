// The bus sender from many threads: each thread keeps one socket, every event arrives in the
// order its thread sent it, and closing the bus does not wait for threads that still live.
#include "KBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.h>

#include "KBusDir.h"
#include "KBusQueue.h"
#include "KBusTestUtil.h"
#include "kuvo-global.h"

namespace {

// A private context with a PULL socket bound where a sender of Name connects.
class BusSenderInProc {
 public:
  explicit BusSenderInProc(const std::string &Name)
  {
    Ctx = zmq_ctx_new();
    Pull = zmq_socket(Ctx, ZMQ_PULL);
    const int T = 5000;
    zmq_setsockopt(Pull, ZMQ_RCVTIMEO, &T, sizeof(T));
    Bound = zmq_bind(Pull, ("inproc://" + Name).c_str()) == 0;
  }
  ~BusSenderInProc()
  {
    zmq_close(Pull);
    zmq_ctx_term(Ctx);
  }
  // One topic and body; false when none came within the receive timeout.
  bool Next(std::string &Topic, std::string &Body)
  {
    return Part(Topic) && Part(Body);
  }
  void *Ctx, *Pull;
  bool Bound = false;

 private:
  bool Part(std::string &Out)
  {
    char Buf[512];
    const int N = zmq_recv(Pull, Buf, sizeof(Buf), 0);
    if (N < 0)
      return false;
    Out.assign(Buf, static_cast<size_t>(std::min<int>(N, sizeof(Buf))));
    return true;
  }
};

// Runs Body(ThreadIndex) on Threads threads at once and joins them.
template <typename F> void BusSenderOnThreads(int Threads, F Body)
{
  std::vector<std::thread> T;
  for (int I = 0; I < Threads; I++)
    T.emplace_back(Body, I);
  for (std::thread &X : T)
    X.join();
}

class BusSenderTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KBusReset();
    KBusRegister();
  }
  void TearDown() override
  {
    KBusReset();
    KBusDirSet(nullptr);
  }
};

} // namespace

TEST_F(BusSenderTest, EventsFromManyThreadsAllArriveInTheirThreadsOrder)
{
  BusSenderInProc In("BusSenderOrder");
  ASSERT_TRUE(In.Bound);
  KMQMessageSender Sender(In.Ctx, "BusSenderOrder");
  ASSERT_TRUE(Sender.IsConnected());
  constexpr int Threads = 6, PerThread = 150;
  std::vector<int> Failed(Threads, 0);
  BusSenderOnThreads(Threads, [&](int T) {
    for (int I = 0; I < PerThread; I++)
      if (Sender.SendMessage("order", std::to_string(T) + ":" + std::to_string(I), 0) != SUCCESS)
        Failed[T]++;
  });
  for (int T = 0; T < Threads; T++)
    EXPECT_EQ(0, Failed[T]) << "thread " << T;
  std::map<int, int> NextOf; // thread -> the number it must send next
  std::string Topic, Body;
  for (int N = 0; N < Threads * PerThread; N++) {
    ASSERT_TRUE(In.Next(Topic, Body)) << "after " << N << " messages";
    EXPECT_EQ("order", Topic);
    const size_t Colon = Body.find(':');
    ASSERT_NE(std::string::npos, Colon) << Body;
    const int T = std::stoi(Body.substr(0, Colon)), I = std::stoi(Body.substr(Colon + 1));
    EXPECT_EQ(NextOf[T], I) << "thread " << T;
    NextOf[T] = I + 1;
  }
  for (int T = 0; T < Threads; T++)
    EXPECT_EQ(PerThread, NextOf[T]) << "thread " << T;
}

TEST_F(BusSenderTest, EachThreadOpensOneSocketAndKeepsIt)
{
  BusSenderInProc In("BusSenderReuse");
  ASSERT_TRUE(In.Bound);
  KMQMessageSender Sender(In.Ctx, "BusSenderReuse");
  ASSERT_TRUE(Sender.IsConnected());
  EXPECT_EQ(1u, Sender.OpenedSockets()); // the creating thread's
  for (int I = 0; I < 20; I++)
    EXPECT_EQ(SUCCESS, Sender.SendMessage("reuse", "main", 0));
  EXPECT_EQ(1u, Sender.OpenedSockets());
  BusSenderOnThreads(4, [&](int) {
    for (int I = 0; I < 50; I++)
      EXPECT_EQ(SUCCESS, Sender.SendMessage("reuse", "worker", 0));
  });
  EXPECT_EQ(5u, Sender.OpenedSockets());
  // A second sender on the same queue gives the same thread a socket of its own.
  KMQMessageSender Other(In.Ctx, "BusSenderReuse");
  EXPECT_EQ(SUCCESS, Other.SendMessage("reuse", "other", 0));
  EXPECT_EQ(1u, Other.OpenedSockets());
  EXPECT_EQ(5u, Sender.OpenedSockets());
  std::string Topic, Body;
  for (int N = 0; N < 20 + 4 * 50 + 1; N++)
    ASSERT_TRUE(In.Next(Topic, Body)) << "after " << N << " messages";
}

TEST_F(BusSenderTest, ASenderAfterAnEndedOneOpensAFreshSocket)
{
  BusSenderInProc In("BusSenderGone");
  ASSERT_TRUE(In.Bound);
  {
    KMQMessageSender First(In.Ctx, "BusSenderGone");
    EXPECT_EQ(SUCCESS, First.SendMessage("gone", "one", 0));
  }
  // The thread's entry of the destroyed sender is dropped; a new sender opens afresh.
  KMQMessageSender Second(In.Ctx, "BusSenderGone");
  EXPECT_EQ(SUCCESS, Second.SendMessage("gone", "two", 0));
  EXPECT_EQ(1u, Second.OpenedSockets());
  std::string Topic, Body;
  ASSERT_TRUE(In.Next(Topic, Body));
  EXPECT_EQ("one", Body);
  ASSERT_TRUE(In.Next(Topic, Body));
  EXPECT_EQ("two", Body);
}

// A burst far larger than the queue holds: the sender waits for room while the reader, which
// starts late, empties the queue; every event arrives, in the order sent.
TEST_F(BusSenderTest, ABurstLargerThanTheQueueWaitsForRoomAndArrivesWhole)
{
  BusSenderInProc In("BusSenderBurst");
  ASSERT_TRUE(In.Bound);
  KMQMessageSender Sender(In.Ctx, "BusSenderBurst");
  ASSERT_TRUE(Sender.IsConnected());
  constexpr int Burst = 10000;
  std::atomic<bool> Go{false};
  int Got = 0, OutOfOrder = 0;
  std::thread Reader([&] {
    while (!Go.load())
      std::this_thread::yield();
    // The queue fills before the reader takes anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string Topic, Body;
    while (Got < Burst && In.Next(Topic, Body)) {
      if (Body != std::to_string(Got))
        OutOfOrder++;
      Got++;
    }
  });
  int Failed = 0;
  Go = true;
  for (int I = 0; I < Burst; I++)
    if (Sender.SendMessage("burst", std::to_string(I), 0) != SUCCESS)
      Failed++;
  Reader.join();
  EXPECT_EQ(0, Failed);
  EXPECT_EQ(Burst, Got);
  EXPECT_EQ(0, OutOfOrder);
}

// Nobody empties the queue: once it is full a send waits a bounded time and fails, and later
// sends fail at once instead of each waiting again, until room comes back.
TEST_F(BusSenderTest, AQueueNobodyEmptiesCostsOneBoundedWaitThenSendsResume)
{
  BusSenderInProc In("BusSenderStuck");
  ASSERT_TRUE(In.Bound);
  KMQMessageSender Sender(In.Ctx, "BusSenderStuck");
  ASSERT_TRUE(Sender.IsConnected());
  int Sent = 0, Failed = 0;
  const auto T0 = std::chrono::steady_clock::now();
  // The inproc pipe holds at most its two high-water marks (1,000 each by default).
  for (int I = 0; I < 2000 + 1000; I++)
    (Sender.SendMessage("stuck", std::to_string(I), 0) == SUCCESS ? Sent : Failed)++;
  const double Secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  EXPECT_GE(Failed, 900);
  EXPECT_GE(Sent, 1000);
  // One wait of about a second; a wait per refused send would take many minutes.
  EXPECT_LT(Secs, 60.0);
  // Room again (the queue tells the sender after half a high-water mark is read): the first
  // queued events come out in order, and sends get through again.
  std::string Topic, Body;
  for (int I = 0; I < 1000; I++) {
    ASSERT_TRUE(In.Next(Topic, Body));
    EXPECT_EQ(std::to_string(I), Body);
  }
  // The queue tells the sender of the room asynchronously: sends get through again soon.
  bool Again = false;
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Again && std::chrono::steady_clock::now() < Until) {
    Again = (Sender.SendMessage("stuck", "again", 0) == SUCCESS);
    if (!Again)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Again);
}

TEST_F(BusSenderTest, ClosingTheBusWithLiveSenderThreadsEndsAndLosesNothing)
{
  const std::string Port = KBusFreePort(), DiagPort = KBusFreePort();
  KBusSub Sub(Port);
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), DiagPort.c_str(), nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr);
  ASSERT_TRUE(KBusHasMainQueue());
  // Probes until the subscription has reached the publisher.
  std::string Topic, Body;
  bool Joined = false;
  for (int I = 0; I < 200 && !Joined; I++) {
    KBusSendMain("probe", "probe", 0);
    Joined = Sub.Next(Topic, Body, 25);
  }
  ASSERT_TRUE(Joined);
  while (Sub.Next(Topic, Body, 50)) {
  }

  constexpr int Threads = 4, PerThread = 100;
  std::mutex M;
  std::condition_variable Cv;
  int Sent = 0;
  bool Release = false;
  std::vector<std::thread> T;
  for (int I = 0; I < Threads; I++)
    T.emplace_back([&, I] {
      for (int N = 0; N < PerThread; N++)
        KBusSendMain("live", std::to_string(I) + ":" + std::to_string(N), 0);
      KBusSendDiag("diag", "x", 0);
      std::unique_lock<std::mutex> Hold(M);
      Sent++;
      Cv.notify_all();
      Cv.wait(Hold, [&] { return Release; }); // the thread and its sockets stay alive
    });
  {
    std::unique_lock<std::mutex> Hold(M);
    Cv.wait(Hold, [&] { return Sent == Threads; });
  }
  auto Closed = std::async(std::launch::async, [] { return KCloseMessageQueue(); });
  const bool Ended = Closed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> Hold(M);
    Release = true;
    Cv.notify_all();
  }
  for (std::thread &X : T)
    X.join();
  EXPECT_TRUE(Ended) << "closing the bus waited for the sending threads";
  EXPECT_EQ(SUCCESS, Closed.get());

  std::map<int, int> NextOf;
  int Got = 0;
  while (Got < Threads * PerThread && Sub.Next(Topic, Body, 5000)) {
    ASSERT_EQ("live", Topic);
    const size_t Colon = Body.find(':');
    const int I = std::stoi(Body.substr(0, Colon)), N = std::stoi(Body.substr(Colon + 1));
    EXPECT_EQ(NextOf[I], N) << "thread " << I;
    NextOf[I] = N + 1;
    Got++;
  }
  EXPECT_EQ(Threads * PerThread, Got);
}

// Threads send on both queues without pause while the bus is opened and closed again and
// again (with the payload key on). A send either goes out or fails; none may use a sender, a
// socket or a key the close has freed (AddressSanitizer and ThreadSanitizer see it if one does).
TEST_F(BusSenderTest, ThreadsSendingWhileTheBusClosesNeverUseWhatTheCloseFreed)
{
  constexpr int Threads = 6, Rounds = 6;
  std::atomic<bool> Stop{false};
  std::atomic<long> Sent{0}, Failed{0};
  std::vector<std::thread> T;
  for (int I = 0; I < Threads; I++)
    T.emplace_back([&, I] {
      const std::string Body = "race " + std::to_string(I);
      while (!Stop.load()) {
        const int Main = KBusSendMain("race", Body, 0), Diag = KBusSendDiag("race", Body, 0);
        (Main == SUCCESS ? Sent : Failed)++;
        (Diag == SUCCESS ? Sent : Failed)++;
        EXPECT_EQ(FAILURE, KBusSendToStore(Body, 1)); // no analytics daemon in this test
      }
    });
  for (int R = 0; R < Rounds; R++) {
    const std::string Port = KBusFreePort(), DiagPort = KBusFreePort();
    KInitializeMessageQueue("127.0.0.1", Port.c_str(), DiagPort.c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, "AAECAwQFBgcICQoLDA0ODw==");
    ASSERT_TRUE(KBusHasMainQueue()) << "round " << R;
    ASSERT_TRUE(KBusHasDiagQueue()) << "round " << R;
    // Waits (bounded) until the threads have sent through this round's senders.
    const long Before = Sent.load();
    for (int W = 0; W < 2000 && Sent.load() < Before + 4 * Threads; W++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(Sent.load(), Before + 4 * Threads) << "round " << R;
    EXPECT_EQ(SUCCESS, KCloseMessageQueue());
    EXPECT_FALSE(KBusHasMainQueue());
    EXPECT_EQ(FAILURE, KBusSendMain("race", "after", 0));
    EXPECT_EQ(FAILURE, KBusSendDiag("race", "after", 0));
  }
  Stop = true;
  for (std::thread &X : T)
    X.join();
  EXPECT_GT(Failed.load(), 0); // some sends met a closed bus
}
