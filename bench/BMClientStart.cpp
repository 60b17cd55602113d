// The client programs as a user runs them: a new process each time. "help" is the start
// alone (kshowq --help); "showq", "checkjob" and "submit" (ksub of a small script) are
// whole round trips against a loopback
// stand-in server that answers at once with a canned reply, so that the time is the
// client's: process start, configuration, request, reply, display. The counters are the
// child's per run: "minflt" its page faults (which do not depend on the machine's load) and
// "child_ms" its processor time, user and system.
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "KSU.h"
#include "KUKey.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// A queue of a few jobs in every section, as the server sends it.
const char *const BMClientQueue =
  "<Data><Object>queue</Object><cluster time=\"1700000000\" LocalAllocProcs=\"6\" "
  "LocalUpProcs=\"16\" LocalActiveNodes=\"2\" LocalUpNodes=\"4\"/>"
  "<queue option=\"active\" count=\"2\">"
  "<job JobID=\"job.10\" User=\"alice\" State=\"Running\" ReqProcs=\"4\" "
  "ReqAWDuration=\"3600\" StartTime=\"1699998200\"/>"
  "<job JobID=\"job.11\" User=\"bob\" State=\"Running\" ReqProcs=\"4\" "
  "ReqAWDuration=\"600\" StartTime=\"1699999000\"/></queue>"
  "<queue option=\"eligible\" count=\"1\"><job JobID=\"job.12\" User=\"carol\" "
  "State=\"Idle\" ReqProcs=\"1\" ReqAWDuration=\"7200\" SubmissionTime=\"1699990000\"/>"
  "</queue><queue option=\"blocked\" count=\"0\"/></Data>";

// A stand-in server on a free loopback port: answers every connection with Reply (SSS reply
// data) until it goes.
class BMClientServer {
 public:
  explicit BMClientServer(std::string Reply) : Reply_(std::move(Reply))
  {
    Listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof(A);
    if (Listen_ < 0 || bind(Listen_, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0 ||
        listen(Listen_, 64) != 0 ||
        getsockname(Listen_, reinterpret_cast<sockaddr *>(&A), &L) != 0)
      return;
    Port = ntohs(A.sin_port);
    Thread_ = std::thread([this] { Serve(); });
  }
  ~BMClientServer()
  {
    Stopping_ = true;
    if (Thread_.joinable())
      Thread_.join();
    if (Listen_ >= 0)
      close(Listen_);
  }
  int Port = 0;

 private:
  void Serve()
  {
    while (!Stopping_) {
      pollfd P{Listen_, POLLIN, 0};
      if (poll(&P, 1, 100) <= 0)
        continue;
      int FD = accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (FD < 0)
        continue;
      ksocket_t *S = nullptr;
      KSUCreate(&S);
      S->sd = FD;
      S->CSAlgo = KSched.DefaultCSAlgo;
      S->CSKey.Set(KSched.DefaultCSKey);
      KStatusCodeEnum SC = kscNoError;
      char EMsg[KMAX_LINE] = "";
      if (KSURecvData(S, 5000000, TRUE, &SC, EMsg) == SUCCESS) {
        S->WireProtocol = kwpS32;
        S->StatusCode = 0;
        if (KXMLFromString(&S->SDE, Reply_.c_str()) != SUCCESS)
          S->SPtr = Reply_.data();
        KXMLDestroyE(&S->SE);
        KSUSendData(S, 5000000, TRUE, TRUE, nullptr, nullptr);
        S->SPtr = nullptr;
      }
      KSUFree(S);
      KUFree(&S);
    }
  }

  std::string Reply_;
  int Listen_ = -1;
  std::thread Thread_;
  std::atomic<bool> Stopping_{false};
};

// A home directory with an empty configuration, and the environment the programs get.
struct BMClientHome {
  BMClientHome()
  {
    char T[] = "/tmp/bmclientXXXXXX";
    if (mkdtemp(T) == nullptr)
      return;
    Dir = T;
    std::ofstream(Dir + "/kuvo.cfg") << "# benchmark configuration\n";
    Env = {"KUVOHOMEDIR=" + Dir, "HOME=" + Dir, "TZ=UTC", "PATH=/usr/bin:/bin",
           "KUVOSUBRCFILE=" + Dir + "/ksubrc", "KUVOSYSCFGFILE=" + Dir + "/none.cfg"};
  }
  ~BMClientHome()
  {
    if (!Dir.empty()) {
      unlink((Dir + "/kuvo.cfg").c_str());
      unlink((Dir + "/job.sh").c_str());
      rmdir(Dir.c_str());
    }
  }
  std::string Dir;
  std::vector<std::string> Env;
};

// Runs the program Prog with Args, output to /dev/null; its exit status (-1: did not exit)
// and its page faults in MinFlt, its processor time in CPUMs.
int BMClientRun(const char *Prog, std::vector<std::string> Args,
                std::vector<std::string> Env, long *MinFlt, double *CPUMs)
{
  // KUVO_CLIENT_BIN_DIR compares other builds of the programs (e.g. an older one).
  const char *Dir = getenv("KUVO_CLIENT_BIN_DIR");
  std::string Path = (Dir != nullptr && *Dir != '\0') ? std::string(Dir) + "/" + Prog
                                                     : std::string(KUVO_BENCH_BINARY_DIR) +
                                                         "/src/cmd/" + Prog;
  Args.insert(Args.begin(), Path);
  std::vector<char *> AV, EV;
  for (std::string &A : Args)
    AV.push_back(A.data());
  AV.push_back(nullptr);
  for (std::string &E : Env)
    EV.push_back(E.data());
  EV.push_back(nullptr);
  pid_t Pid = fork();
  if (Pid == 0) {
    int Null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(Null, 0);
    dup2(Null, 1);
    dup2(Null, 2);
    execve(Path.c_str(), AV.data(), EV.data());
    _exit(127);
  }
  if (Pid < 0)
    return -1;
  int WS = 0;
  rusage RU{};
  if (wait4(Pid, &WS, 0, &RU) != Pid)
    return -1;
  *MinFlt = RU.ru_minflt;
  *CPUMs = (RU.ru_utime.tv_sec + RU.ru_stime.tv_sec) * 1e3 +
           (RU.ru_utime.tv_usec + RU.ru_stime.tv_usec) / 1e3;
  return WIFEXITED(WS) ? WEXITSTATUS(WS) : -1;
}

// Runs Prog with Args again and again; with NeedServer against a stand-in answering Reply,
// with Script the path of a job script holding it appended.
void BMClientLoop(benchmark::State &State, const char *Prog, std::vector<std::string> Args,
                  bool NeedServer, const char *Reply = BMClientQueue,
                  const char *Script = nullptr)
{
  BMClientHome Home;
  if (Script != nullptr) {
    std::ofstream(Home.Dir + "/job.sh") << Script;
    Args.push_back(Home.Dir + "/job.sh");
  }
  // The programs sign with the default key when no key file is found; so does the stand-in.
  KSched.IsServer = TRUE;
  KSched.ClockSkew = 300;
  KUStrCpy(KSched.DefaultCSKey, KUKeyGetDefault(), sizeof(KSched.DefaultCSKey));
  std::unique_ptr<BMClientServer> Srv;
  if (NeedServer) {
    Srv = std::make_unique<BMClientServer>(Reply);
    Args.insert(Args.begin(), {"--host=127.0.0.1", "--port=" + std::to_string(Srv->Port)});
  }
  long Faults = 0;
  double CPU = 0;
  for (auto _ : State) {
    long F = 0;
    double Ms = 0;
    if (BMClientRun(Prog, Args, Home.Env, &F, &Ms) != 0) {
      State.SkipWithError("the program failed");
      break;
    }
    Faults += F;
    CPU += Ms;
  }
  State.counters["minflt"] =
    benchmark::Counter(static_cast<double>(Faults), benchmark::Counter::kAvgIterations);
  State.counters["child_ms"] = benchmark::Counter(CPU, benchmark::Counter::kAvgIterations);
}

void BMClientHelp(benchmark::State &State) { BMClientLoop(State, "kshowq", {"--help"}, false); }
void BMClientShowq(benchmark::State &State)
{
  BMClientLoop(State, "kshowq", {"-r", "-i", "-b"}, true);
}
void BMClientCheckJob(benchmark::State &State)
{
  BMClientLoop(State, "kcheckjob", {"job.10"}, true);
}
void BMClientSubHelp(benchmark::State &State) { BMClientLoop(State, "ksub", {"--help"}, false); }
void BMClientSubmit(benchmark::State &State)
{
  BMClientLoop(State, "ksub", {"-N", "demo", "-l", "nodes=1,walltime=600"}, true, "job.42",
               "#!/bin/sh\necho hello\n");
}

} // namespace

BENCHMARK(BMClientHelp)->Name("BMClientStart/help")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BMClientSubHelp)->Name("BMClientStart/ksub_help")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BMClientShowq)->Name("BMClientStart/showq")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BMClientCheckJob)->Name("BMClientStart/checkjob")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BMClientSubmit)->Name("BMClientStart/submit")->Unit(benchmark::kMillisecond)->UseRealTime();
