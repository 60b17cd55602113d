// One connection's reply and end over loopback, both sides on one thread: connect, accept,
// a reply of 400 bytes (a submission's) or 90,378 (a display of 1,000 jobs), the server's
// close, the client reading to the end and closing. With the last-reply mark a short reply
// carries the end of the connection's sending side; without it the end follows at the close
// in a packet of its own. With nowait the reply goes as a reply held for the spool writer goes:
// what the socket takes at once, then the rest (none here: the room holds it). CPU time counts
// both sides' kernel work. Last, what a long last reply costs the thread that never waits.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "KSU.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo.h"

// A loopback listener on a free port (its address in A); -1 when none can be made.
static int __ReplyListener(sockaddr_in &A)
{
  const int L = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  A = sockaddr_in{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(A);
  if (L < 0 || bind(L, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 || listen(L, 16) != 0 ||
      getsockname(L, reinterpret_cast<sockaddr *>(&A), &Len) != 0) {
    if (L >= 0)
      close(L);
    return -1;
  }
  return L;
}

// A client connected to listener L, both sides with Room bytes of socket buffer, and the
// server's side in Srv (non-blocking, single-use TCP): the client's descriptor, or -1.
static int __ReplyConnection(int L, const sockaddr_in &A, int Room, ksocket_t &Srv)
{
  const int C = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(C, SOL_SOCKET, SO_RCVBUF, &Room, sizeof(Room));
  if (connect(C, reinterpret_cast<const sockaddr *>(&A), sizeof(A)) != 0) {
    close(C);
    return -1;
  }
  KSUInitialize(&Srv, nullptr, 0, 1000000, 0);
  Srv.sd = accept4(L, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  setsockopt(Srv.sd, SOL_SOCKET, SO_SNDBUF, &Room, sizeof(Room));
  Srv.SocketProtocol = kspSingleUseTCP;
  return C;
}

static void BM_ReplyAndClose(benchmark::State &S)
{
  const bool Last = S.range(0) != 0;
  const size_t Size = static_cast<size_t>(S.range(1));
  const bool NoWait = S.range(2) != 0;
  // Room for the whole reply on the way, as the client reads only once it is sent.
  const int Room = 1 << 20;
  sockaddr_in A{};
  const int L = __ReplyListener(A);
  if (L < 0) {
    S.SkipWithError("no loopback listener");
    return;
  }
  std::string Reply(Size, 'r');
  char Buf[65536];
  long Bytes = 0;
  for (auto _ : S) {
    ksocket_t Srv;
    const int C = __ReplyConnection(L, A, Room, Srv);
    if (C < 0) {
      S.SkipWithError("connect failed");
      break;
    }
    Srv.WireProtocol = kwpAVP;
    if (Last)
      bmset(&Srv.Flags, ksftLastReply);
    Srv.SBuffer = Reply.data();
    if (NoWait) {
      ksusendrest_t Rest;
      if (KSUSendDataNoWait(&Srv, 0, TRUE, Rest, nullptr) == SUCCESS && !Rest.Empty())
        KSUSendDataRest(&Srv, Rest, 1000000, nullptr);
    } else {
      KSUSendData(&Srv, 1000000, 0, TRUE, nullptr, nullptr);
    }
    Srv.SBuffer = nullptr;
    KSUFree(&Srv);
    for (ssize_t N; (N = recv(C, Buf, sizeof(Buf), 0)) > 0;)
      Bytes += N;
    close(C);
  }
  close(L);
  S.counters["bytes_per_reply"] =
      benchmark::Counter(static_cast<double>(Bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReplyAndClose)
    ->ArgsProduct({{0, 1}, {400, 90378}, {0, 1}})
    ->ArgNames({"last", "bytes", "nowait"})
    ->Iterations(5000);

// The part of a long last reply a thread that never waits pays for: a display of some 40,000
// jobs (4 MiB) sent without waiting to a client whose socket takes far less at once, the rest
// kept for another thread. Timed: that send alone (the connection is made and the rest is
// dropped outside the timing). Either wire form: the text the server renders (its payload is
// the sender's own) or a buffer the record lends.
static void BM_ReplyRestKept(benchmark::State &S)
{
  const bool Rendered = S.range(0) != 0;
  const size_t Size = 4u << 20;
  const int Room = 65536;
  sockaddr_in A{};
  const int L = __ReplyListener(A);
  if (L < 0) {
    S.SkipWithError("no loopback listener");
    return;
  }
  std::string Reply(Size, 'r');
  long Kept = 0;
  for (auto _ : S) {
    S.PauseTiming();
    ksocket_t Srv;
    const int C = __ReplyConnection(L, A, Room, Srv);
    if (C < 0) {
      S.SkipWithError("connect failed");
      break;
    }
    bmset(&Srv.Flags, ksftLastReply);
    if (Rendered) {
      Srv.WireProtocol = kwpXML;
      KXMLCreateE(&Srv.SE, "Data");
      KXMLSetVal(Srv.SE, Reply.c_str(), kdfString);
    } else {
      Srv.WireProtocol = kwpAVP;
      Srv.SBuffer = Reply.data();
    }
    S.ResumeTiming();
    ksusendrest_t Rest;
    KSUSendDataNoWait(&Srv, 0, TRUE, Rest, nullptr);
    benchmark::DoNotOptimize(Rest.Payload.data());
    S.PauseTiming();
    Kept += static_cast<long>(Rest.Left());
    Rest.Clear();
    Srv.SBuffer = nullptr;
    KSUFree(&Srv);
    close(C);
    S.ResumeTiming();
  }
  close(L);
  S.counters["bytes_kept"] = benchmark::Counter(static_cast<double>(Kept), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReplyRestKept)->Arg(0)->Arg(1)->ArgName("rendered")->Unit(benchmark::kMicrosecond);
