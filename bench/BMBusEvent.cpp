// One catalogued event through the main queue to a loopback subscriber, one on a queue nobody
// is connected to (neither formatted nor sent), and one message through the analytics store
// (write, then read back). Goals: at most 10 us, 0.3 us and 50 us.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zmq.h>

#include "BMFreePort.h"
#include "KBus.h"
#include "KBusDir.h"
#include "msg_pstore.h"

// Opens the main queue on a free loopback port; "" (and the benchmark skipped) when it does
// not bind.
static std::string BusUp(benchmark::State &S)
{
  KBusRegister();
  const std::string Port = std::to_string(BMFreePort());
  KInitializeMessageQueue("127.0.0.1", Port.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          0, nullptr);
  if (KBusHasMainQueue())
    return Port;
  S.SkipWithError("main queue did not bind");
  return "";
}

static void BM_BusEventToSubscriber(benchmark::State &S)
{
  const std::string Port = BusUp(S);
  if (Port.empty())
    return;
  std::atomic<bool> Stop{false};
  std::atomic<long> Received{0};
  std::thread Sub([&] {
    void *Ctx = zmq_ctx_new();
    void *Sock = zmq_socket(Ctx, ZMQ_SUB);
    const int T = 50, L = 0;
    zmq_setsockopt(Sock, ZMQ_RCVTIMEO, &T, sizeof(T));
    zmq_setsockopt(Sock, ZMQ_LINGER, &L, sizeof(L));
    zmq_setsockopt(Sock, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(Sock, ("tcp://127.0.0.1:" + Port).c_str());
    char Buf[4096];
    while (!Stop)
      if (zmq_recv(Sock, Buf, sizeof(Buf), 0) >= 0)
        Received++;
    zmq_close(Sock);
    zmq_ctx_term(Ctx);
  });
  for (auto _ : S)
    benchmark::DoNotOptimize(KBusDirSendEvent("system.kuvo", 402, "Scheduler iteration %s started",
                                              "BMBusEvent.cpp", "Bench", 1, "42"));
  Stop = true;
  Sub.join();
  S.counters["frames_received"] = static_cast<double>(Received.load());
  KCloseMessageQueue();
}
BENCHMARK(BM_BusEventToSubscriber)->Iterations(100000);

static void BM_BusEventNobodyListens(benchmark::State &S)
{
  if (BusUp(S).empty())
    return;
  for (auto _ : S)
    benchmark::DoNotOptimize(KBusDirSendEvent("system.kuvo", 402, "Scheduler iteration %s started",
                                              "BMBusEvent.cpp", "Bench", 1, "42"));
  KCloseMessageQueue();
}
BENCHMARK(BM_BusEventNobodyListens)->Iterations(1000000);

static void BM_StoreMessage(benchmark::State &S)
{
  char Templ[] = "/tmp/bm-pstore-XXXXXX";
  if (mkdtemp(Templ) == nullptr) {
    S.SkipWithError("no temporary directory");
    return;
  }
  const std::string Body(400, 'b');
  {
    kwm_rmd::msg_pstore Store(std::string(Templ) + "/s", 128u << 20, 4096ull << 20);
    Store.open_store();
    uint64_t Id = 1;
    for (auto _ : S)
      benchmark::DoNotOptimize(Store.store_message(kwm_rmd::message(Id++, Body)));
    // Read everything back once, as the daemon's refills do.
    uint64_t After = 0;
    size_t N = 0;
    for (;;) {
      auto Q = Store.read_messages(1000, After);
      if (Q.empty())
        break;
      After = Q.back()->id();
      N += Q.size();
    }
    S.counters["read_back"] = static_cast<double>(N);
  }
  system((std::string("rm -rf ") + Templ).c_str());
}
BENCHMARK(BM_StoreMessage)->Iterations(100000);
