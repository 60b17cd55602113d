// Events sent on the main queue from four threads, none of which created the bus sender, as
// intake threads do when they answer commands. Goal: no socket opened per event; the
// second benchmark opens one per event for comparison.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "BMFreePort.h"
#include "KBus.h"
#include "KBusQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Starts the bus on a thread of its own, so every benchmark thread is a foreign one.
static void BusSenderStart()
{
  const std::string Port = std::to_string(BMFreePort());
  std::thread([&] {
    KInitializeMessageQueue("127.0.0.1", Port.c_str(), nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, nullptr);
  }).join();
}

static void BM_BusSendFromFourThreads(benchmark::State &S)
{
  if (S.thread_index() == 0)
    BusSenderStart();
  const std::string Body(200, 'e');
  long Failed = 0;
  for (auto _ : S) {
    if (KBusSendMain("system.kuvo", Body, 0) != SUCCESS)
      Failed++;
  }
  S.counters["failed"] = benchmark::Counter(static_cast<double>(Failed), benchmark::Counter::kAvgThreads);
  if (S.thread_index() == 0)
    KCloseMessageQueue();
}
BENCHMARK(BM_BusSendFromFourThreads)->Threads(4)->Iterations(50000)->UseRealTime();

// The same events, each on a socket opened and closed for it: what a thread other than the
// sender's creator paid per event before it kept a socket of its own.
static void BM_BusSendOnATemporarySocket(benchmark::State &S)
{
  if (S.thread_index() == 0)
    BusSenderStart();
  const std::string Body(200, 'e');
  long Failed = 0;
  for (auto _ : S) {
    KMQMessageSender Temp(KBusContext(), "MainQueue");
    if (Temp.SendMessage("system.kuvo", Body, 0) != SUCCESS)
      Failed++;
  }
  S.counters["failed"] = benchmark::Counter(static_cast<double>(Failed), benchmark::Counter::kAvgThreads);
  if (S.thread_index() == 0)
    KCloseMessageQueue();
}
BENCHMARK(BM_BusSendOnATemporarySocket)->Threads(4)->Iterations(5000)->UseRealTime();
