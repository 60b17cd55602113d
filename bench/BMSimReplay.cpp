// A simulated replay of a seeded workload trace through the real server: the server in
// simulation mode (a child process on a scratch home) takes the trace (Jobs jobs of 1 to 64
// tasks, run times of 1 minute to 2 hours, submitted over the first simulated day) and runs
// it on Nodes nodes of 16 processors that a native resource manager reads from a file://
// node list, iteration after iteration in simulated time, until the last job has completed
// and the server stops by itself.
//
// Counters: "jobs_per_cpu_s" the jobs scheduled per CPU second of the server (user and
// system time of the child), "iterations" the scheduling iterations the run took, "cpu_s"
// the server's CPU seconds, "sim_share_pct" the share of the server's CPU its simulator took
// (the main thread's CPU time in the simulator's calls, as the server logs it when the trace
// is done). The digest of the jobs' start times is printed after each run: two runs of the
// same trace give the same schedule, hence the same digest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMFreePort.h"

namespace {

// A small linear congruential generator: the same seed gives the same trace everywhere.
struct BMSRRand {
  uint64_t State;
  unsigned Next(unsigned N)
  {
    State = (State * 6364136223846793005ULL + 1442695040888963407ULL);
    return static_cast<unsigned>((State >> 33) % N);
  }
};

constexpr long BMSRStart = 1700000000;

std::string BMSRTrace(int Jobs)
{
  BMSRRand R{20231114};
  std::string Out;
  long T = BMSRStart;
  const long Spread = 86400 / (Jobs > 0 ? Jobs : 1) * 2 + 1;
  char B[1024];
  for (int I = 1; I <= Jobs; I++) {
    T += R.Next(static_cast<unsigned>(Spread));
    const int Tasks = 1 << R.Next(7);
    const long Run = 60 + R.Next(7140);
    const long Limit = (Run * 3 / 2 / 60 + 1) * 60;
    snprintf(B, sizeof(B),
             "00:00:00 %ld:%d job bm.%d JOBEND 0 %d user%u grp%u %ld Completed - %ld %ld %ld %ld - - >= 0M >= "
             "0M - %ld %d 0 -:- - - - - 0 0.00 - 1 0M 0M 0M 0 0 - sim - - - - - -\n",
             T + 10 + Run, I, I, Tasks, 1 + R.Next(16), 1 + R.Next(4), Limit, T, T + 10, T + 10, T + 10 + Run, T,
             Tasks);
    Out += B;
  }
  return Out;
}

struct BMSRResult {
  bool OK = false;
  double CPU = 0;
  int Iterations = 0;
  int Completed = 0;
  uint64_t Digest = 0;
  double SimCPU = -1;    // CPU seconds the server logged for its simulator; -1 = not logged
  double ServerCPU = 0;  // the server's CPU seconds at that point, as it logged them
};

BMSRResult BMSRRun(const std::string &Home, int Jobs, int Nodes)
{
  namespace fs = std::filesystem;
  fs::remove_all(Home);
  for (const char *D : {"", "/log", "/stats", "/spool"})
    fs::create_directories(Home + D);
  std::ofstream(Home + "/workload") << BMSRTrace(Jobs);
  {
    std::ofstream N(Home + "/nodes");
    for (int I = 1; I <= Nodes; I++)
      N << "node" << I << " STATE=Idle CPROC=16\n";
  }
  std::ofstream(Home + "/kuvo.cfg") << "SERVERMODE SIMULATION\nRMPOLLINTERVAL 60\n"
                                       "RMCFG[sim] TYPE=NATIVE CLUSTERQUERYURL=file://" << Home << "/nodes\n"
                                    << "SIMWORKLOADTRACEFILE " << Home << "/workload\n"
                                    << "SIMWORKLOADTRACEFILEFORMAT WIKI\nSIMJOBSUBMISSIONPOLICY NORMAL\n"
                                       "SIMINITIALQUEUEDEPTH 100\nSIMSTARTTIME "
                                    << BMSRStart << "\nSIMAUTOSHUTDOWN TRUE\nCHECKPOINTINTERVAL 24:00:00\n"
                                       "EVENTFILEFORMAT WHITESPACE\nLOGLEVEL 1\nADMINCFG[1] USERS=root\n"
                                       // No client talks to this server: the shipped key will do.
                                       "KEYFILE BUILTIN\n";
  std::ofstream(Home + "/.counters") << "0\n0\n0\n";
  fs::permissions(Home + "/.counters", fs::perms::owner_read | fs::perms::owner_write);

  BMSRResult Res;
  const std::string Port = std::to_string(BMFreePort());
  struct rusage Before {}, After {};
  getrusage(RUSAGE_CHILDREN, &Before);
  // The child must not carry this process's unwritten output (it would print it again).
  fflush(stdout);
  fflush(stderr);
  const pid_t Pid = fork();
  if (Pid < 0)
    return Res;
  if (Pid == 0) {
    setenv("KUVOHOMEDIR", Home.c_str(), 1);
    if (chdir(Home.c_str()) != 0)
      _exit(127);
    if (freopen((Home + "/server.out").c_str(), "w", stdout) == nullptr ||
        freopen((Home + "/server.out").c_str(), "a", stderr) == nullptr)
      _exit(127);
    // BM_SIM_SERVER runs another build of the server (a copy kept for a before/after run).
    const char *Server = getenv("BM_SIM_SERVER");
    if (Server == nullptr || Server[0] == '\0')
      Server = KUVO_BENCH_SERVER;
    execl(Server, Server, "-d", "-p", Port.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int Status = 0;
  while (waitpid(Pid, &Status, 0) < 0) {
  }
  getrusage(RUSAGE_CHILDREN, &After);
  auto Sec = [](const struct timeval &T) { return static_cast<double>(T.tv_sec) + T.tv_usec / 1e6; };
  Res.CPU = Sec(After.ru_utime) - Sec(Before.ru_utime) + Sec(After.ru_stime) - Sec(Before.ru_stime);
  Res.OK = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;

  // The schedule: every job's start time, in name order, folded into one digest (FNV-1a).
  std::map<std::string, std::string> Start;
  for (const auto &E : fs::directory_iterator(Home + "/stats")) {
    if (E.path().filename().string().rfind("events.", 0) != 0)
      continue;
    std::ifstream In(E.path());
    for (std::string L; std::getline(In, L);) {
      std::istringstream S(L);
      std::vector<std::string> F;
      for (std::string W; S >> W && F.size() < 16;)
        F.push_back(W);
      if (F.size() == 16 && F[2] == "job" && F[4] == "JOBEND")
        Start[F[3]] = F[14];
    }
  }
  Res.Completed = static_cast<int>(Start.size());
  uint64_t H = 1469598103934665603ULL;
  for (const auto &[Name, T] : Start)
    for (char C : Name + "=" + T + ";")
      H = (H ^ static_cast<unsigned char>(C)) * 1099511628211ULL;
  Res.Digest = H;
  std::ifstream Log(Home + "/log/kuvo.log");
  for (std::string L; std::getline(Log, L);) {
    const size_t P = L.find("iteration ");
    if (P != std::string::npos && L.find(" - loglevel") != std::string::npos)
      Res.Iterations = atoi(L.c_str() + P + 10) + 1;
    const size_t C = L.find("simulator CPU: ");
    if (C != std::string::npos)
      sscanf(L.c_str() + C, "simulator CPU: %lf s of %lf s", &Res.SimCPU, &Res.ServerCPU);
  }
  return Res;
}

void BM_SimReplay(benchmark::State &S)
{
  const int Jobs = static_cast<int>(S.range(0)), Nodes = static_cast<int>(S.range(1));
  const std::string Home = "/tmp/bm-sim-replay-" + std::to_string(getpid());
  BMSRResult R;
  double CPU = 0, SimShare = 0;
  for (auto _ : S) {
    R = BMSRRun(Home, Jobs, Nodes);
    CPU += R.CPU;
    if (!R.OK || R.Completed != Jobs) {
      S.SkipWithError("the simulated run did not complete every job");
      break;
    }
    printf("schedule digest %016" PRIx64 " (%d jobs, %d iterations, %.2f CPU s)\n", R.Digest, R.Completed,
           R.Iterations, R.CPU);
    if (R.SimCPU >= 0 && R.ServerCPU > 0) {
      printf("simulator share %.2f%% (%.2f of %.2f server CPU s)\n", 100.0 * R.SimCPU / R.ServerCPU, R.SimCPU,
             R.ServerCPU);
      SimShare += 100.0 * R.SimCPU / R.ServerCPU;
    }
  }
  std::filesystem::remove_all(Home);
  S.counters["cpu_s"] = benchmark::Counter(CPU, benchmark::Counter::kAvgIterations);
  S.counters["iterations"] = R.Iterations;
  S.counters["sim_share_pct"] = benchmark::Counter(SimShare, benchmark::Counter::kAvgIterations);
  S.counters["jobs_per_cpu_s"] = (CPU > 0) ? static_cast<double>(Jobs) * S.iterations() / CPU : 0.0;
}
// 2,000 jobs on 16 nodes: the queue grows deep (the trace asks several times what the nodes hold).
BENCHMARK(BM_SimReplay)->Args({1000, 320})->Args({2000, 16})->Args({10000, 5120})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
