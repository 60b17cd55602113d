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

#include <algorithm>
#include <cinttypes>
#include <cmath>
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

// One trace record (a completed job's event line) of job Prefix.I: Tasks tasks submitted at T,
// started 10 s later for Run seconds under walltime Limit, its user and group drawn from R.
std::string BMSRTraceLine(BMSRRand &R, const char *Prefix, int I, long T, long Run, int Tasks, long Limit)
{
  char B[1024];
  snprintf(B, sizeof(B),
           "00:00:00 %ld:%d job %s.%d JOBEND 0 %d user%u grp%u %ld Completed - %ld %ld %ld %ld - - >= 0M >= "
           "0M - %ld %d 0 -:- - - - - 0 0.00 - 1 0M 0M 0M 0 0 - sim - - - - - -\n",
           T + 10 + Run, I, Prefix, I, Tasks, 1 + R.Next(16), 1 + R.Next(4), Limit, T, T + 10, T + 10, T + 10 + Run,
           T, Tasks);
  return B;
}

std::string BMSRTrace(int Jobs)
{
  BMSRRand R{20231114};
  std::string Out;
  long T = BMSRStart;
  const long Spread = 86400 / (Jobs > 0 ? Jobs : 1) * 2 + 1;
  for (int I = 1; I <= Jobs; I++) {
    T += R.Next(static_cast<unsigned>(Spread));
    const int Tasks = 1 << R.Next(7);
    const long Run = 60 + R.Next(7140);
    const long Limit = (Run * 3 / 2 / 60 + 1) * 60;
    Out += BMSRTraceLine(R, "bm", I, T, Run, Tasks, Limit);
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

// Makes a scratch simulation home (the trace, Nodes nodes of Procs processors read through a
// file:// node list, the configuration: the common simulation lines, then Extra) and runs the
// server on it until it stops by itself. OK and CPU are set; the rest is the caller's to read.
BMSRResult BMSRServe(const std::string &Home, const std::string &Trace, int Nodes, int Procs, int Poll,
                     int Depth, const std::string &Extra)
{
  namespace fs = std::filesystem;
  fs::remove_all(Home);
  for (const char *D : {"", "/log", "/stats", "/spool"})
    fs::create_directories(Home + D);
  std::ofstream(Home + "/workload") << Trace;
  {
    std::ofstream N(Home + "/nodes");
    for (int I = 1; I <= Nodes; I++)
      N << "node" << I << " STATE=Idle CPROC=" << Procs << "\n";
  }
  std::ofstream(Home + "/kuvo.cfg") << "SERVERMODE SIMULATION\nRMPOLLINTERVAL " << Poll << "\n"
                                    << "RMCFG[sim] TYPE=NATIVE CLUSTERQUERYURL=file://" << Home << "/nodes\n"
                                    << "SIMWORKLOADTRACEFILE " << Home << "/workload\n"
                                    << "SIMWORKLOADTRACEFILEFORMAT WIKI\nSIMJOBSUBMISSIONPOLICY NORMAL\n"
                                    << "SIMINITIALQUEUEDEPTH " << Depth << "\nSIMSTARTTIME " << BMSRStart
                                    << "\nSIMAUTOSHUTDOWN TRUE\nCHECKPOINTINTERVAL 24:00:00\n"
                                       "EVENTFILEFORMAT WHITESPACE\nADMINCFG[1] USERS=root\n"
                                       // No client talks to this server: the shipped key will do.
                                       "KEYFILE BUILTIN\n"
                                    << Extra;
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
  return Res;
}

BMSRResult BMSRRun(const std::string &Home, int Jobs, int Nodes)
{
  namespace fs = std::filesystem;
  // BM_SIM_EXTRA adds configuration lines (e.g. "BACKFILLPOLICY NONE" for the replay without
  // backfill), each ended by a line break.
  const char *More = getenv("BM_SIM_EXTRA");
  std::string Extra = "LOGLEVEL 1\n";
  if (More != nullptr && More[0] != '\0')
    Extra += std::string(More) + "\n";
  BMSRResult Res = BMSRServe(Home, BMSRTrace(Jobs), Nodes, 16, 60, 100, Extra);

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
  if (getenv("KUVO_BENCH_KEEP") == nullptr)
    std::filesystem::remove_all(Home);
  S.counters["cpu_s"] = benchmark::Counter(CPU, benchmark::Counter::kAvgIterations);
  S.counters["iterations"] = R.Iterations;
  S.counters["sim_share_pct"] = benchmark::Counter(SimShare, benchmark::Counter::kAvgIterations);
  S.counters["jobs_per_cpu_s"] = (CPU > 0) ? static_cast<double>(Jobs) * S.iterations() / CPU : 0.0;
}
// 2,000 jobs on 16 nodes: the queue grows deep (the trace asks several times what the nodes hold).
BENCHMARK(BM_SimReplay)->Args({1000, 320})->Args({2000, 16})->Args({10000, 5120})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// -- The reservation promises of backfill
//
// The same server on a smaller cluster (Nodes nodes of 16 processors) with first-fit backfill
// and one priority reservation at a time, held by the highest-priority job and made again at
// every iteration. The trace is denser: jobs of 1 to 64 tasks arrive as a Poisson stream that
// keeps the cluster nearly full, their run times spread over minutes to hours (log-normal),
// and two thirds of their walltime limits over-estimate the run by 1.2 to 4 times, so that
// most jobs end early; the others end at their limit. The server logs every reservation it makes (job, when, start, nodes with their
// tasks); the run's job records give each job's start, end, nodes and whether it was
// backfilled. From these two, the promises the reservations made are checked:
//   "late_rsv_jobs"   jobs that held a reservation and started later than the first start it
//                     promised them (beyond one poll interval, the granularity of the clock);
//   "late_rsv_max_s"  the latest of those starts, in seconds past the promise;
//   "rsv_moved_later" remakings of a reservation that moved its start later;
//   "bf_past_promise" backfilled jobs that ran past the earliest start a reservation had
//                     promised when they were backfilled, on a node of that promise whose
//                     processors the reservation could then not have had at that start (by
//                     the walltimes of the jobs running at the backfill, itself among them).

constexpr int BMBFProcs = 16;     // processors per node
constexpr long BMBFPoll = 60;     // the resource manager's poll interval, in seconds

std::string BMBFTrace(int Jobs, int Nodes)
{
  BMSRRand R{20261229};
  std::string Out;
  long T = BMSRStart;
  constexpr double Pi = 3.14159265358979323846;
  // Run times: log-normal around 20 minutes (sigma 1.5), cut to 1 minute .. 12 hours. Mean
  // work of a job: 32.5 tasks for about 50 minutes; arrivals keep the load near 95 %.
  const double MeanGap = 32.5 * 3000.0 / (0.95 * Nodes * BMBFProcs);
  for (int I = 1; I <= Jobs; I++) {
    const double U = (1 + R.Next(1000000)) / 1000001.0;
    T += static_cast<long>(-std::log(U) * MeanGap);
    const int Tasks = 1 + static_cast<int>(R.Next(64));
    const double U1 = (1 + R.Next(1000000)) / 1000001.0, U2 = R.Next(1000000) / 1000000.0;
    const double Z = std::sqrt(-2.0 * std::log(U1)) * std::cos(2.0 * Pi * U2);
    const long Run = std::clamp(static_cast<long>(1200.0 * std::exp(1.5 * Z)), 60L, 43200L);
    // A third of the walltime limits are exact (the run rounded up to a minute); the others
    // over-estimate the run by 1.2 to 4 times.
    const long Factor = (R.Next(3) == 0) ? 10 : 12 + static_cast<long>(R.Next(29));
    const long Limit = ((Run * Factor / 10) / 60 + 1) * 60;
    Out += BMSRTraceLine(R, "bf", I, T, Run, Tasks, Limit);
  }
  return Out;
}

struct BMBFJob {
  long Start = 0, End = 0, WallTime = 0;
  bool Backfilled = false;
  std::map<std::string, int> Tasks; // node -> tasks
};

struct BMBFPromise {
  long Made = 0, Start = 0;
  std::map<std::string, int> Tasks; // node -> tasks reserved
};

struct BMBFFigures {
  int LateJobs = 0;
  long LateMax = 0;
  int MovedLater = 0;
  int BFPast = 0;
  int Reserved = 0;
  int Backfilled = 0;
};

std::map<std::string, int> BMBFTaskMap(const std::string &List, char Sep, bool Counted)
{
  std::map<std::string, int> M;
  std::istringstream S(List);
  for (std::string E; std::getline(S, E, Sep);) {
    if (E.empty() || E == "-")
      continue;
    if (!Counted) {
      M[E]++;
      continue;
    }
    const size_t C = E.rfind(':');
    if (C != std::string::npos)
      M[E.substr(0, C)] += atoi(E.c_str() + C + 1);
  }
  return M;
}

BMBFFigures BMBFCheck(const std::string &Home)
{
  namespace fs = std::filesystem;
  std::map<std::string, BMBFJob> Jobs;
  for (const auto &E : fs::directory_iterator(Home + "/stats")) {
    if (E.path().filename().string().rfind("events.", 0) != 0)
      continue;
    std::ifstream In(E.path());
    for (std::string L; std::getline(In, L);) {
      std::istringstream S(L);
      std::vector<std::string> F;
      for (std::string W; S >> W && F.size() < 41;)
        F.push_back(W);
      if (F.size() < 41 || F[2] != "job" || F[4] != "JOBEND")
        continue;
      BMBFJob &J = Jobs[F[3]];
      J.Start = atol(F[14].c_str());
      J.End = atol(F[15].c_str());
      J.WallTime = atol(F[9].c_str());
      J.Backfilled = F[27].find("BACKFILL") != std::string::npos;
      J.Tasks = BMBFTaskMap(F[40], ',', false);
    }
  }
  std::map<std::string, std::vector<BMBFPromise>> Promises;
  std::ifstream Log(Home + "/log/kuvo.log");
  const std::string Key = "reservation of job ";
  for (std::string L; std::getline(Log, L);) {
    const size_t P = L.find(Key);
    if (P == std::string::npos)
      continue;
    char Name[256] = "", Nodes[8192] = "";
    long Made = 0, Start = 0;
    if (sscanf(L.c_str() + P, "reservation of job %255s made at %ld starts at %ld on %8191s", Name, &Made, &Start,
               Nodes) != 4)
      continue;
    Promises[Name].push_back({Made, Start, BMBFTaskMap(Nodes, ',', true)});
  }

  BMBFFigures Fig;
  for (const auto &[Name, List] : Promises) {
    const auto J = Jobs.find(Name);
    if (J == Jobs.end() || List.empty())
      continue;
    Fig.Reserved++;
    for (size_t I = 1; I < List.size(); I++)
      if (List[I].Start > List[I - 1].Start)
        Fig.MovedLater++;
    const long Late = J->second.Start - List.front().Start;
    if (Late > BMBFPoll) {
      Fig.LateJobs++;
      Fig.LateMax = std::max(Fig.LateMax, Late);
    }
  }
  // Processors of a node that the jobs running at Now (other than Except) hold at time T by
  // their walltimes: what the scheduler knew of the node's future when it backfilled at Now.
  auto Held = [&Jobs](const std::string &Node, long Now, long T, const std::string &Except) {
    int N = 0;
    for (const auto &[Name, J] : Jobs) {
      if (Name == Except || J.Start > Now || J.End <= Now || J.Start + J.WallTime <= T)
        continue;
      const auto It = J.Tasks.find(Node);
      if (It != J.Tasks.end())
        N += It->second;
    }
    return N;
  };
  for (const auto &[BName, B] : Jobs) {
    if (!B.Backfilled)
      continue;
    Fig.Backfilled++;
    bool Past = false;
    for (const auto &[RName, List] : Promises) {
      const auto R = Jobs.find(RName);
      if (Past || RName == BName || R == Jobs.end() || R->second.Start <= B.Start)
        continue;
      // The best promise R had been given when B was backfilled: the one in force, or an
      // earlier one with an earlier start that a remaking moved later.
      const BMBFPromise *Cur = nullptr;
      for (const BMBFPromise &Pr : List)
        if (Pr.Made <= B.Start && (Cur == nullptr || Pr.Start <= Cur->Start))
          Cur = &Pr;
      if (Cur == nullptr || Cur->Start < B.Start || B.End <= Cur->Start)
        continue;
      for (const auto &[Node, TC] : Cur->Tasks) {
        if (B.Tasks.count(Node) == 0)
          continue;
        if (Held(Node, B.Start, Cur->Start, RName) + TC > BMBFProcs) {
          Past = true;
          break;
        }
      }
    }
    if (Past)
      Fig.BFPast++;
  }
  return Fig;
}

BMSRResult BMBFRun(const std::string &Home, int Jobs, int Nodes, BMBFFigures *Fig)
{
  namespace fs = std::filesystem;
  BMSRResult Res = BMSRServe(Home, BMBFTrace(Jobs, Nodes), Nodes, BMBFProcs, BMBFPoll, 16,
                             "BACKFILLPOLICY FIRSTFIT\nRESERVATIONPOLICY CURRENTHIGHEST\nRESERVATIONDEPTH 1\n"
                             "LOGLEVEL 3\nLOGFACILITY STRUCT\nLOGFILEMAXSIZE -1\n");
  *Fig = BMBFCheck(Home);
  int Completed = 0;
  for (const auto &E : fs::directory_iterator(Home + "/stats")) {
    if (E.path().filename().string().rfind("events.", 0) != 0)
      continue;
    std::ifstream In(E.path());
    for (std::string L; std::getline(In, L);)
      if (L.find(" JOBEND ") != std::string::npos)
        Completed++;
  }
  Res.Completed = Completed;
  return Res;
}

void BM_SimReplayBackfillPromises(benchmark::State &S)
{
  const int Jobs = static_cast<int>(S.range(0)), Nodes = static_cast<int>(S.range(1));
  const std::string Home = "/tmp/bm-sim-bf-" + std::to_string(getpid());
  BMBFFigures F;
  double CPU = 0;
  for (auto _ : S) {
    const BMSRResult R = BMBFRun(Home, Jobs, Nodes, &F);
    CPU += R.CPU;
    if (!R.OK || R.Completed != Jobs) {
      S.SkipWithError("the simulated run did not complete every job");
      break;
    }
    printf("%d jobs held a reservation, %d were backfilled: %d started late (at most %ld s), %d reservations "
           "moved later, %d backfilled jobs past a promised start\n",
           F.Reserved, F.Backfilled, F.LateJobs, F.LateMax, F.MovedLater, F.BFPast);
  }
  if (getenv("KUVO_BENCH_KEEP") == nullptr)
    std::filesystem::remove_all(Home);
  S.counters["cpu_s"] = benchmark::Counter(CPU, benchmark::Counter::kAvgIterations);
  S.counters["late_rsv_jobs"] = F.LateJobs;
  S.counters["late_rsv_max_s"] = static_cast<double>(F.LateMax);
  S.counters["rsv_moved_later"] = F.MovedLater;
  S.counters["bf_past_promise"] = F.BFPast;
}
BENCHMARK(BM_SimReplayBackfillPromises)->Args({1000, 16})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
