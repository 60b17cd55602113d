// Load on a running server: N clients on 127.0.0.1 send signed requests one after another for
// a bounded time each round, and the program reports answers per second, median and 99th
// percentile latency and, with --pid, what the server spent on them from its own accounting
// in /proc: CPU time per answer (and its user and system parts), context switches per answer
// (voluntary and involuntary, summed over its threads), and its thread count and resident
// memory before the round, at the peak during it, and --settle seconds after it. Not a test:
// run it by hand against a server started for it (scripts/demo, or kuvo -d on a scratch
// home), on pinned cores.
//
//   KServerLoadBench --port P --key-file HOME/.kuvo.key [--pid SERVERPID] [--user NAME]
//                    [--clients 1,16,64] [--seconds 3] [--settle 5]
//                    [--request sched|queue|submit] [--subscribe BUSPORT]
//
// "sched" (the default) is a signed administrator request for the scheduler object, which the
// main thread serves (a server without that command answers it with status 710, which counts
// as an answer as well); "queue" is a signed non-blocking queue query and "submit" a signed
// non-blocking submission of a job of the user, which the server may answer off the main
// thread (submissions add jobs: the memory they hold stays). Every request carries its own argument, so none is refused as a
// replay. With --subscribe a subscriber stays connected to the server's message bus on
// 127.0.0.1:BUSPORT (MESSAGEQUEUEPORT) through every round, as a monitor would, and the
// messages it received during each round are reported per answer. Only loopback is used; the number of clients and the time are capped. Context
// switches of threads that ended during a round are not counted (the kernel drops them).
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zmq.h>

#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

constexpr int MaxClients = 256;
constexpr int MaxSeconds = 30;
constexpr long ExchangeLimitUS = 10000000; // one exchange: 10 s at most

struct Options {
  int Port = 0;
  std::string Key;
  std::string User;
  int Pid = 0;
  std::vector<int> Clients = {1, 16, 64};
  int Seconds = 3;
  int Settle = 5;     // seconds after a round before the "after" figures
  std::string Request = "sched"; // sched, queue or submit
  int BusPort = 0;                // subscribe to the message bus there; 0 = no subscriber
};

// A subscriber to every topic of the bus on 127.0.0.1:Port, counting the messages it
// receives on its own thread until it is destroyed.
class BusListener {
 public:
  explicit BusListener(int Port)
  {
    Ctx = zmq_ctx_new();
    Sub = zmq_socket(Ctx, ZMQ_SUB);
    const int Linger = 0, Wait = 100;
    zmq_setsockopt(Sub, ZMQ_LINGER, &Linger, sizeof(Linger));
    zmq_setsockopt(Sub, ZMQ_RCVTIMEO, &Wait, sizeof(Wait));
    zmq_setsockopt(Sub, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(Sub, ("tcp://127.0.0.1:" + std::to_string(Port)).c_str());
    Reader = std::thread([this] {
      zmq_msg_t M;
      zmq_msg_init(&M);
      while (!Stop.load()) {
        if (zmq_msg_recv(&M, Sub, 0) >= 0 && zmq_msg_more(&M) == 0)
          Messages++;
      }
      zmq_msg_close(&M);
    });
  }
  ~BusListener()
  {
    Stop.store(true);
    Reader.join();
    zmq_close(Sub);
    zmq_ctx_term(Ctx);
  }
  BusListener(const BusListener &) = delete;
  BusListener &operator=(const BusListener &) = delete;
  long Count() const { return Messages.load(); }

 private:
  void *Ctx = nullptr, *Sub = nullptr;
  std::atomic<bool> Stop{false};
  std::atomic<long> Messages{0};
  std::thread Reader;
};

// Threads and resident memory of the server at one moment.
struct ServerUse {
  long Threads = -1;
  long RSSKB = -1;
};

struct ClientResult {
  std::vector<double> LatencyMS; // answered requests
  long Failed = 0;               // no answer (connect, send or receive failed)
};

// Server CPU time in clock ticks, user and system apart; both -1 when unreadable.
struct ServerCPU {
  long User = -1;
  long System = -1;
  bool Known() const { return User >= 0 && System >= 0; }
};

ServerCPU ServerTicks(int Pid)
{
  ServerCPU T;
  if (Pid <= 0)
    return T;
  std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  size_t Close = Text.rfind(')');
  if (Close == std::string::npos)
    return T;
  std::istringstream F(Text.substr(Close + 2));
  std::string Field;
  long UTime = -1, STime = -1;
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  for (int I = 3; I <= 15 && (F >> Field); I++) {
    if (I == 14)
      UTime = strtol(Field.c_str(), nullptr, 10);
    if (I == 15)
      STime = strtol(Field.c_str(), nullptr, 10);
  }
  if (UTime >= 0 && STime >= 0) {
    T.User = UTime;
    T.System = STime;
  }
  return T;
}

// Threads and resident memory from /proc/PID/status; -1 where unreadable.
ServerUse ServerUsage(int Pid)
{
  ServerUse U;
  if (Pid <= 0)
    return U;
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.rfind("Threads:", 0) == 0)
      U.Threads = strtol(Line.c_str() + 8, nullptr, 10);
    else if (Line.rfind("VmRSS:", 0) == 0)
      U.RSSKB = strtol(Line.c_str() + 6, nullptr, 10);
  }
  return U;
}

// Context switches (voluntary and involuntary) summed over the server's threads now; -1 when
// the server is not readable.
long ServerSwitches(int Pid)
{
  if (Pid <= 0)
    return -1;
  std::string Dir = "/proc/" + std::to_string(Pid) + "/task";
  DIR *D = opendir(Dir.c_str());
  if (D == nullptr)
    return -1;
  long Sum = 0;
  while (struct dirent *E = readdir(D)) {
    if (E->d_name[0] == '.')
      continue;
    std::ifstream In(Dir + "/" + E->d_name + "/status");
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          Line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        Sum += strtol(Line.c_str() + Line.find(':') + 1, nullptr, 10);
    }
  }
  closedir(D);
  return Sum;
}

// One exchange; true when a reply frame (any status) came back.
bool Exchange(const Options &O, const std::string &Tag)
{
  ksocket_t S;
  char EMsg[KMAX_LINE] = "";
  KSUInitialize(&S, "127.0.0.1", O.Port, ExchangeLimitUS, 0);
  bool Got = false;
  if (KSUConnect(&S, FALSE, EMsg) == SUCCESS) {
    S.SocketProtocol = kspSingleUseTCP;
    S.WireProtocol = kwpS32;
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set(O.Key.c_str());
    KUStrDup(&S.ClientName, O.User.c_str());
    std::string XML;
    if (O.Request == "queue")
      XML = "<Request action=\"query\" args=\"bench." + Tag + "\"><Object>queue</Object></Request>";
    else if (O.Request == "submit")
      XML = "<Request action=\"submit\"><Object>job</Object><job><Owner>" + O.User +
            "</Owner><Arguments>bench." + Tag + "</Arguments></job></Request>";
    else
      XML = "<Request action=\"modify\" args=\"bench." + Tag + "\"><Object>sched</Object></Request>";
    S.IsNonBlocking = (O.Request != "sched") ? TRUE : FALSE;
    S.SBuffer = XML.data();
    S.SBIsDynamic = FALSE;
    int RC = KSUSendData(&S, ExchangeLimitUS, 0, FALSE, nullptr, EMsg);
    S.SBuffer = nullptr;
    if (RC == SUCCESS) {
      S.WireProtocol = kwpS32;
      S.CSAlgo = kcsaNONE;
      S.StatusCode = 0;
      KStatusCodeEnum SC = kscNoError;
      RC = KSURecvData(&S, ExchangeLimitUS, FALSE, &SC, EMsg);
      Got = (RC == SUCCESS) || S.StatusCode != 0;
    }
  }
  KSUFree(&S);
  return Got;
}

void Round(const Options &O, int N, const BusListener *Bus)
{
  std::vector<ClientResult> Results(N);
  std::atomic<bool> Go{false};
  auto Start = std::chrono::steady_clock::now();
  auto End = Start + std::chrono::seconds(O.Seconds);
  ServerUse Before = ServerUsage(O.Pid);
  ServerCPU Ticks0 = ServerTicks(O.Pid);
  long Switches0 = ServerSwitches(O.Pid);
  const long Bus0 = (Bus != nullptr) ? Bus->Count() : 0;
  std::vector<std::thread> Threads;
  static std::atomic<long> Serial{0};
  for (int C = 0; C < N; C++) {
    Threads.emplace_back([&, C] {
      while (!Go.load())
        std::this_thread::yield();
      while (std::chrono::steady_clock::now() < End) {
        std::string Tag = std::to_string(getpid()) + "." + std::to_string(Serial++);
        auto T0 = std::chrono::steady_clock::now();
        bool Got = Exchange(O, Tag);
        auto T1 = std::chrono::steady_clock::now();
        if (Got)
          Results[C].LatencyMS.push_back(
              std::chrono::duration<double, std::milli>(T1 - T0).count());
        else
          Results[C].Failed++;
      }
    });
  }
  // The peak is sampled while the clients run.
  std::atomic<bool> Done{false};
  ServerUse Peak = Before;
  std::thread Sampler([&] {
    while (!Done.load()) {
      ServerUse U = ServerUsage(O.Pid);
      Peak.Threads = std::max(Peak.Threads, U.Threads);
      Peak.RSSKB = std::max(Peak.RSSKB, U.RSSKB);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Start = std::chrono::steady_clock::now();
  Go.store(true);
  for (std::thread &T : Threads)
    T.join();
  double Elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  ServerCPU Ticks1 = ServerTicks(O.Pid);
  long Switches1 = ServerSwitches(O.Pid);
  Done.store(true);
  Sampler.join();
  // Messages still on their way when the clients stopped are counted as well.
  if (Bus != nullptr)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long BusMessages = (Bus != nullptr) ? Bus->Count() - Bus0 : 0;
  ServerUse After;
  if (O.Pid > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(O.Settle));
    After = ServerUsage(O.Pid);
  }

  std::vector<double> All;
  long Failed = 0;
  for (const ClientResult &R : Results) {
    All.insert(All.end(), R.LatencyMS.begin(), R.LatencyMS.end());
    Failed += R.Failed;
  }
  std::sort(All.begin(), All.end());
  auto Pct = [&All](double P) {
    if (All.empty())
      return 0.0;
    size_t I = static_cast<size_t>(P * static_cast<double>(All.size() - 1) + 0.5);
    return All[std::min(I, All.size() - 1)];
  };
  // Microseconds of server CPU per answer, user and system.
  double UserUS = -1, SysUS = -1;
  if (Ticks0.Known() && Ticks1.Known() && !All.empty()) {
    const double PerTick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK)) /
                           static_cast<double>(All.size());
    UserUS = static_cast<double>(Ticks1.User - Ticks0.User) * PerTick;
    SysUS = static_cast<double>(Ticks1.System - Ticks0.System) * PerTick;
  }
  printf("%7d %9zu %7ld %11.1f %10.2f %10.2f %10.2f ", N, All.size(), Failed,
         static_cast<double>(All.size()) / Elapsed, Pct(0.5), Pct(0.99),
         All.empty() ? 0.0 : All.back());
  if (UserUS >= 0)
    printf("%10.1f %6.1f/%6.1f ", UserUS + SysUS, UserUS, SysUS);
  else
    printf("%10s %13s ", "-", "-");
  if (Switches0 >= 0 && Switches1 >= 0 && !All.empty())
    printf("%8.2f ", static_cast<double>(Switches1 - Switches0) / static_cast<double>(All.size()));
  else
    printf("%8s ", "-");
  if (O.Pid > 0)
    printf("%4ld/%4ld/%4ld %6.1f/%6.1f/%6.1f", Before.Threads, Peak.Threads, After.Threads,
           static_cast<double>(Before.RSSKB) / 1024, static_cast<double>(Peak.RSSKB) / 1024,
           static_cast<double>(After.RSSKB) / 1024);
  if (Bus != nullptr)
    printf("  bus %.2f/ans", All.empty() ? 0.0 : static_cast<double>(BusMessages) /
                                                   static_cast<double>(All.size()));
  printf("\n");
  fflush(stdout);
}

bool ReadKey(const char *Path, std::string *Key)
{
  std::ifstream In(Path);
  if (!In)
    return false;
  std::getline(In, *Key);
  while (!Key->empty() && (Key->back() == '\r' || Key->back() == ' '))
    Key->pop_back();
  return !Key->empty();
}

int Usage()
{
  fprintf(stderr, "usage: KServerLoadBench --port P --key-file FILE [--pid SERVERPID] "
                  "[--user NAME] [--clients 1,16,64] [--seconds 3] [--settle 5] "
                  "[--request sched|queue|submit] [--subscribe BUSPORT]\n");
  return 2;
}

} // namespace

int main(int argc, char **argv)
{
  Options O;
  struct passwd *PW = getpwuid(getuid());
  if (PW != nullptr)
    O.User = PW->pw_name;
  // Every option takes a value: the options come in pairs.
  for (int I = 1; I < argc; I += 2) {
    std::string A = argv[I];
    const char *V = (I + 1 < argc) ? argv[I + 1] : nullptr;
    if (V == nullptr)
      return Usage();
    if (A == "--port") {
      O.Port = atoi(V);
    } else if (A == "--key-file") {
      if (!ReadKey(V, &O.Key)) {
        fprintf(stderr, "cannot read a key from '%s'\n", V);
        return 2;
      }
    } else if (A == "--pid") {
      O.Pid = atoi(V);
    } else if (A == "--user") {
      O.User = V;
    } else if (A == "--seconds") {
      O.Seconds = std::clamp(atoi(V), 1, MaxSeconds);
    } else if (A == "--settle") {
      O.Settle = std::clamp(atoi(V), 0, MaxSeconds);
    } else if (A == "--request") {
      O.Request = V;
      if (O.Request != "sched" && O.Request != "queue" && O.Request != "submit")
        return Usage();
    } else if (A == "--subscribe") {
      O.BusPort = atoi(V);
      if (O.BusPort <= 0 || O.BusPort > 65535)
        return Usage();
    } else if (A == "--clients") {
      O.Clients.clear();
      std::stringstream SS(V);
      std::string Item;
      while (std::getline(SS, Item, ','))
        O.Clients.push_back(std::clamp(atoi(Item.c_str()), 1, MaxClients));
    } else {
      return Usage();
    }
  }
  if (O.Port <= 0 || O.Port > 65535 || O.Key.empty() || O.User.empty() || O.Clients.empty())
    return Usage();

  // Reply time stamps are checked against this clock; a reply may cross a second.
  KSched.ClockSkew = 3600;

  printf("server 127.0.0.1:%d, %s requests, %d s per round, user '%s'%s\n", O.Port,
         O.Request.c_str(), O.Seconds, O.User.c_str(),
         (O.Pid > 0) ? "" : " (no --pid: server figures not shown)");
  printf("%7s %9s %7s %11s %10s %10s %10s %10s %13s %8s %14s %20s\n", "clients", "answers",
         "failed", "answers/s", "median ms", "p99 ms", "max ms", "CPU us/ans", "usr/sys us",
         "csw/ans",
         "threads b/p/a", "RSS MB b/p/a");
  std::unique_ptr<BusListener> Bus;
  if (O.BusPort > 0) {
    Bus = std::make_unique<BusListener>(O.BusPort);
    // The server counts the connection before the first round: its events are then made.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  for (int N : O.Clients)
    Round(O, N, Bus.get());
  return 0;
}
