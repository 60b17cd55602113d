// The real server as a subprocess: started in the foreground (-d) on a temporary home
// directory, stopped by signals, and its early exits on start-up failures. Every wait is
// bounded by a generous time-out; nothing here measures time.
#include "KSysStart.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <signal.h>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KSysTestUtil.h"

using namespace ksystest;

namespace {

class KServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Port = FreePort();
    ASSERT_GT(Port, 0);
    for (const char *D : {"/log", "/stats", "/spool"})
      ASSERT_EQ(0, mkdir((Home.Path + D).c_str(), 0755));
    WriteCfg("# test server\nRMPOLLINTERVAL 1\n");
    WriteFile(Home.Path + "/.counters", "0\n0\n0\n");
  }

  std::vector<std::string> Args() { return {"-d", "-p", std::to_string(Port)}; }

  // The home's configuration: Text, then the shipped key asked for (a home under the temporary
  // directory is no place for a key file).
  void WriteCfg(const std::string &Text)
  {
    std::string T = Text;
    if (!T.empty() && T.back() != '\n')
      T += '\n';
    WriteFile(Home.Path + "/kuvo.cfg", T + "KEYFILE BUILTIN\n");
  }

  // The event lines of the statistics directory.
  std::string Events()
  {
    std::string All;
    DIR *D = opendir((Home.Path + "/stats").c_str());
    if (D == nullptr)
      return All;
    while (struct dirent *E = readdir(D)) {
      if (strncmp(E->d_name, "events.", 7) == 0)
        All += ReadFile(Home.Path + "/stats/" + E->d_name);
    }
    closedir(D);
    return All;
  }

  TempDir Home;
  int Port = -1;
};

// How often Word occurs in Text.
int Count(const std::string &Text, const std::string &Word)
{
  int N = 0;
  for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + 1))
    N++;
  return N;
}

// TRUE when some open file holds a write lock on Path.
bool IsLocked(const std::string &Path)
{
  int FD = open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (FD < 0)
    return false;
  struct flock FL{};
  FL.l_type = F_WRLCK;
  FL.l_whence = SEEK_SET;
  bool Held = fcntl(FD, F_OFD_GETLK, &FL) == 0 && FL.l_type != F_UNLCK;
  close(FD);
  return Held;
}

// TRUE once no process Pid exists any more (it is not our child); FALSE after the patience.
bool WaitUntilGone(pid_t Pid)
{
  auto Until = std::chrono::steady_clock::now() + Patience;
  while (std::chrono::steady_clock::now() < Until) {
    if (kill(Pid, 0) != 0 && errno == ESRCH)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The id of the last SCHEDSTOP line of Text; -1 when there is none.
long LastStopId(const std::string &Text)
{
  size_t At = Text.rfind("SCHEDSTOP");
  if (At == std::string::npos)
    return -1;
  size_t LineStart = Text.rfind('\n', At);
  LineStart = (LineStart == std::string::npos) ? 0 : LineStart + 1;
  size_t Colon = Text.find(':', LineStart + 9);
  return std::stol(Text.substr(Colon + 1));
}

// The demo's configuration with iterations a second apart, on a home that has the demo's SQL
// store.
std::string DemoConfig(const std::string &Home)
{
  std::string Cfg = ReadFile(std::string(KUVO_TEST_SOURCE_DIR) + "/scripts/demo.cfg");
  size_t At = Cfg.find("RMPOLLINTERVAL     10");
  if (At != std::string::npos)
    Cfg.replace(At, 21, "RMPOLLINTERVAL     1");
  std::string Make = "sqlite3 '" + Home + "/kuvo.db' < '" + KUVO_TEST_SOURCE_DIR +
                     "/src/kuvo/db/schema/kuvo-sqlite3.sql'";
  if (std::system(Make.c_str()) != 0)
    return "";
  return Cfg;
}

// The message field of each log line (the last tab-separated field).
std::vector<std::string> LogMessages(const std::string &Log)
{
  std::vector<std::string> Out;
  std::istringstream Lines(Log);
  for (std::string Line; std::getline(Lines, Line);) {
    size_t Tab = Line.rfind('\t');
    Out.push_back((Tab == std::string::npos) ? Line : Line.substr(Tab + 1));
  }
  return Out;
}

} // namespace

// A server run as the demo runs it logs what an operator needs and nothing more: after three
// iterations its log holds no error, no line with an empty text and no line twice.
TEST_F(KServerProcessTest, DemoConfigurationLogsOnlyWhatMatters)
{
  std::string Cfg = DemoConfig(Home.Path);
  ASSERT_FALSE(Cfg.empty()) << "the demo configuration or its SQL store could not be made";
  WriteCfg(Cfg);
  Server S(Home.Path);
  S.Start(Args());
  std::string Log = Home.Path + "/log/kuvo.log";
  ASSERT_TRUE(S.WaitUntil([&] { return ReadFile(Log).find("iteration 3 ") != std::string::npos; }))
      << S.Stderr();
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();

  std::string Text = ReadFile(Log);
  EXPECT_EQ(std::string::npos, Text.find("\tERROR\t")) << Text;
  std::map<std::string, int> Seen;
  for (const std::string &M : LogMessages(Text)) {
    EXPECT_NE("", M) << Text;
    EXPECT_NE("()", M) << Text;
    EXPECT_EQ(1, ++Seen[M]) << "logged twice: " << M;
  }
}

// A log that grows past its size limit is rolled into numbered copies at the end of an
// iteration, keeping no more copies than the roll depth.
TEST_F(KServerProcessTest, LogIsRolledAtItsSizeLimit)
{
  WriteCfg("RMPOLLINTERVAL 1\nLOGLEVEL 7\nLOGFILEMAXSIZE 4000\nLOGFILEROLLDEPTH 2\n");
  Server S(Home.Path);
  S.Start(Args());
  std::string Log = Home.Path + "/log/kuvo.log";
  ASSERT_TRUE(S.WaitUntil([&] { return access((Log + ".2").c_str(), F_OK) == 0; })) << S.Stderr();
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
  EXPECT_EQ(0, access((Log + ".1").c_str(), F_OK));
  EXPECT_NE(0, access((Log + ".3").c_str(), F_OK)) << "more copies than the roll depth";
}

// A shutdown caused by a signal ends with status 1, after the orderly teardown (the stop is
// recorded with the signal's number).
TEST_F(KServerProcessTest, StopsOnSIGTERMWithStatusOne)
{
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGTERM);
  EXPECT_EQ(1, S.Wait()) << S.Stderr();
  EXPECT_NE(std::string::npos, Events().find("SCHEDSTOP    15")) << Events();
}

// The log of a first start on a new home and a stop by signal says what happened: the
// address and port the server listens on, "Server started" once, no error for the checkpoint
// and private file that are simply not there yet, and the signal that stopped it.
TEST_F(KServerProcessTest, LogSaysWhatHappenedFromFirstStartToSignalStop)
{
  WriteCfg("# test server\nRMPOLLINTERVAL 1\nLOGLEVEL 3\n");
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGTERM);
  EXPECT_EQ(1, S.Wait()) << S.Stderr();
  std::string L = ReadFile(Home.Path + "/log/kuvo.log");
  EXPECT_EQ(1, Count(L, "Server started on host")) << L;
  EXPECT_EQ(1, Count(L, "listening for clients on address ")) << L;
  EXPECT_EQ(1, Count(L, " port " + std::to_string(Port) + "\n")) << L;
  EXPECT_EQ(1, Count(L, "received signal 15 (Terminated).  shutting down server\n")) << L;
  std::istringstream Lines(L);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find("\tERROR\t") == std::string::npos)
      continue;
    EXPECT_EQ(std::string::npos, Line.find("checkpoint")) << Line;
    EXPECT_EQ(std::string::npos, Line.find("private")) << Line;
  }
  EXPECT_NE(std::string::npos, L.find("does not exist yet")) << L;
}

// Ctrl-C of a server in the foreground is how an operator ends it: status 0. The start and
// the stop are recorded, and a fresh home has a complete checkpoint afterwards.
TEST_F(KServerProcessTest, StopsCleanlyOnSIGINT)
{
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
  std::string E = Events();
  EXPECT_NE(std::string::npos, E.find("SCHEDSTOP    2")) << E;
  EXPECT_LT(E.find("SCHEDSTART"), E.find("SCHEDSTOP")) << "the start is recorded first: " << E;
  EXPECT_NE(std::string::npos, ReadFile(Home.Path + "/.kuvo.ck").find("KUVOCHECKPOINTEND"));
}

// A server in the foreground stays in the process group it was started in (a terminal's or a
// wrapper script's), so that Ctrl-C there reaches it.
TEST_F(KServerProcessTest, ForegroundServerStaysInItsLaunchersProcessGroup)
{
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  EXPECT_EQ(getpgrp(), getpgid(S.Pid));
  EXPECT_NE(S.Pid, getpgid(S.Pid));
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
}

// A restart re-executes the server in the same process: "-R 1" asks for one a second after
// the start, so the restarted server restarts again. Each restart records the scheduler's
// stop without a signal; the process never ends and serves again after each.
TEST_F(KServerProcessTest, RestartReExecutesInTheSameProcess)
{
  Server S(Home.Path);
  std::vector<std::string> A = Args();
  A.insert(A.end(), {"-i", "1", "-R", "1"});
  S.Start(A);
  ASSERT_TRUE(S.WaitUntil([&] { return Count(Events(), "SCHEDSTOP    0") >= 2; }))
      << S.Stderr() << Events();
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  EXPECT_TRUE(S.Running());
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
}

// With the recovery action RESTART a fault writes the crash report and replaces the image;
// the restarted server records the fault and serves again in the same process.
TEST_F(KServerProcessTest, FaultRestartsTheServer)
{
#if defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer about one run in six ends by the sent SIGSEGV itself, before
  // the crash report's first line: the sanitizer treats SIGSEGV as a synchronous fault and runs
  // the handler wherever the thread is, its own runtime included. The plain and address
  // sanitizer builds run this test (16 of 16 side by side in the plain build).
  GTEST_SKIP() << "a sent fault signal under the thread sanitizer";
#endif
  WriteCfg("LOGLEVEL 1\n");
  Server S(Home.Path);
  S.Start(Args(), {"KUVORECOVERYACTION=restart"});
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGSEGV);
  std::string Log = Home.Path + "/log/kuvo.log";
  ASSERT_TRUE(S.WaitUntil([&] {
    return ReadFile(Log).find("server restarted after signal 11") != std::string::npos;
  })) << S.Ending() << "\n" << S.Stderr() << ReadFile(Log);
  EXPECT_NE(std::string::npos, ReadFile(Log).find("----------Begin Kuvo Backtrace----------"));
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
}

// With the recovery action TRAP the restarted server stops scheduling, keeps a copy of the
// log and still serves clients; it is never left running inside the fault handler.
TEST_F(KServerProcessTest, TrappedFaultKeepsServingWithSchedulingStopped)
{
  Server S(Home.Path);
  S.Start(Args(), {"KUVORECOVERYACTION=trap"});
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGSEGV);
  ASSERT_TRUE(S.WaitUntil([&] {
    return S.Stderr().find("ALERT:    created failure log file") != std::string::npos;
  })) << S.Stderr();
  EXPECT_TRUE(Exists(Home.Path + "/log/kuvo.log.failure"));
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
}

// Two servers share a high-availability lock file: the second waits while the first runs and
// takes over once the first has stopped (which deletes the lock file).
TEST_F(KServerProcessTest, SecondServerWaitsForTheHALock)
{
  std::string Lock = Home.Path + "/kuvo.ha";
  // The periods come from the early reading of the configuration, which a standby has: it
  // checks every 3 seconds, while the owner beats every second.
  WriteCfg("SCHEDCFG[kuvo] FLAGS=filelockha HALOCKFILE=" + Lock +
                                         "\nHALOCKCHECKTIME 3\nHALOCKUPDATETIME 1\n");
  int Port2 = FreePort();
  ASSERT_GT(Port2, 0);
  ASSERT_NE(Port, Port2);

  Server First(Home.Path);
  First.Start(Args());
  ASSERT_TRUE(First.WaitUntilListening(Port)) << First.Stderr();
  ASSERT_TRUE(Exists(Lock));

  Server Second(Home.Path);
  Second.ErrFile = Home.Path + "/stderr2.txt";
  Second.Start({"-d", "-p", std::to_string(Port2)});
  // A waiting instance holds the companion mutex file between its checks (the first released
  // it once it owned the lock): then the second is known to wait, and must not serve.
  ASSERT_TRUE(Second.WaitUntil([&] { return IsLocked(Lock + ".mutex"); })) << Second.Stderr();
  EXPECT_FALSE(Accepts(Port2));

  kill(First.Pid, SIGINT);
  EXPECT_EQ(0, First.Wait()) << First.Stderr();
  ASSERT_TRUE(Second.WaitUntilListening(Port2)) << Second.Stderr();
  EXPECT_TRUE(Exists(Lock)) << "the new owner holds the lock";
  kill(Second.Pid, SIGINT);
  EXPECT_EQ(0, Second.Wait()) << Second.Stderr();
  EXPECT_FALSE(Exists(Lock)) << "a stopped owner releases the lock for a standby";
}

// A standby waiting for the HA lock stops at once on a stop signal, with the status of any
// stop, however long its checks are apart; the owner runs on.
TEST_F(KServerProcessTest, StandbyStopsAtOnceOnAStopSignal)
{
  std::string Lock = Home.Path + "/kuvo.ha";
  // An hour between checks: only the signal can end the standby's wait within the test.
  WriteCfg("SCHEDCFG[kuvo] FLAGS=filelockha HALOCKFILE=" + Lock +
                                         "\nHALOCKCHECKTIME 3600\nHALOCKUPDATETIME 1\n");
  Server Owner(Home.Path);
  Owner.Start(Args());
  ASSERT_TRUE(Owner.WaitUntilListening(Port)) << Owner.Stderr();

  struct Row {
    const char *Name;
    int Signo;
    int Want;
  };
  const Row Rows[] = {{"SIGTERM", SIGTERM, 1}, {"Ctrl-C", SIGINT, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Port2 = FreePort();
    ASSERT_GT(Port2, 0);
    Server Standby(Home.Path);
    Standby.ErrFile = Home.Path + "/stderr2.txt";
    Standby.Start({"-d", "-p", std::to_string(Port2)});
    // It holds the companion mutex file through its first wait.
    ASSERT_TRUE(Standby.WaitUntil([&] { return IsLocked(Lock + ".mutex"); })) << Standby.Stderr();
    kill(Standby.Pid, R.Signo);
    EXPECT_EQ(R.Want, Standby.Wait()) << Standby.Stderr();
    EXPECT_FALSE(Accepts(Port2));
    EXPECT_TRUE(Owner.Running());
  }
  EXPECT_TRUE(Exists(Lock)) << "the owner still holds the lock";
  kill(Owner.Pid, SIGINT);
  EXPECT_EQ(0, Owner.Wait()) << Owner.Stderr();
}

// An owner whose lock file is touched by another process has lost the lock: its heartbeat
// asks for a restart, which the main loop carries out (the stop is recorded without a
// signal); the restarted server, the same process, waits for the lock, takes the stale file
// over and serves again.
TEST_F(KServerProcessTest, OwnerThatLosesTheHALockRestartsAndTakesItBack)
{
  std::string Lock = Home.Path + "/kuvo.ha";
  WriteCfg("SCHEDCFG[kuvo] FLAGS=filelockha HALOCKFILE=" + Lock +
                                         "\nHALOCKCHECKTIME 3\nHALOCKUPDATETIME 1\n");
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();

  // Another process keeps setting an old time until the owner notices (its first beat takes
  // the file as it finds it).
  ASSERT_TRUE(S.WaitUntil([&] {
    struct timespec T[2] = {{12345, 0}, {12345, 0}};
    utimensat(AT_FDCWD, Lock.c_str(), T, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Events().find("SCHEDSTOP    0") != std::string::npos;
  })) << S.Stderr();
  EXPECT_TRUE(Exists(Lock)) << "a lost lock file is not deleted";
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  EXPECT_TRUE(S.Running());
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
}

// One server per home: a second server on the same home, in the foreground like the first,
// stops with status 1 and a clear message, and writes nothing to the first's files. The
// first is held stopped meanwhile, so that whatever changes could only come from the second.
TEST_F(KServerProcessTest, SecondServerOnTheSameHomeStopsAndWritesNothing)
{
  Server First(Home.Path);
  First.Start(Args());
  ASSERT_TRUE(First.WaitUntilListening(Port)) << First.Stderr();
  EXPECT_EQ(std::to_string(First.Pid), ReadFile(Home.Path + "/.kuvo.pid"))
      << "a server in the foreground holds the PID file too";
  ASSERT_TRUE(First.WaitUntil([&] { return !Events().empty(); }));

  ASSERT_EQ(0, kill(First.Pid, SIGSTOP));
  const std::vector<std::string> Files = {"log/kuvo.log", ".kuvo.ck", ".counters", ".kuvo.pid"};
  std::vector<std::string> Before;
  for (const std::string &F : Files)
    Before.push_back(ReadFile(Home.Path + "/" + F));
  std::string EventsBefore = Events();

  int Port2 = FreePort();
  ASSERT_GT(Port2, 0);
  Server Second(Home.Path);
  Second.ErrFile = Home.Path + "/stderr2.txt";
  Second.Start({"-d", "-p", std::to_string(Port2)});
  int Status = Second.Wait();

  for (size_t I = 0; I < Files.size(); I++)
    EXPECT_EQ(Before[I], ReadFile(Home.Path + "/" + Files[I])) << Files[I];
  EXPECT_EQ(EventsBefore, Events());
  kill(First.Pid, SIGCONT);

  EXPECT_EQ(1, Status) << Second.Stderr();
  EXPECT_EQ("ERROR:  cannot lock the PID file '" + Home.Path + "/.kuvo.pid' - kuvo already running?\n",
            Second.Stderr());
  EXPECT_FALSE(Accepts(Port2));
  EXPECT_TRUE(First.Running());
  kill(First.Pid, SIGINT);
  EXPECT_EQ(0, First.Wait()) << First.Stderr();
}

// A detached server reports the checks after detaching to the process that launched it,
// which exits with their status: 0 once the server is up, else the status and the error.
TEST_F(KServerProcessTest, DetachedServerReportsItsStartToTheLauncher)
{
  {
    int Blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int One = 1;
    setsockopt(Blocker, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    A.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(Blocker, (sockaddr *)&A, sizeof(A)));
    ASSERT_EQ(0, listen(Blocker, 1));
    Server Launcher(Home.Path);
    Launcher.Start({"-p", std::to_string(Port)});
    EXPECT_EQ(1, Launcher.Wait());
    EXPECT_NE(std::string::npos, Launcher.Stderr().find("cannot open port " + std::to_string(Port)))
        << Launcher.Stderr();
    close(Blocker);
  }

  Server Launcher(Home.Path);
  Launcher.ErrFile = Home.Path + "/stderr2.txt";
  Launcher.Start({"-p", std::to_string(Port)});
  ASSERT_EQ(0, Launcher.Wait()) << Launcher.Stderr();
  EXPECT_TRUE(Accepts(Port)) << "the server is up once its launcher has gone";
  pid_t Daemon = (pid_t)atol(ReadFile(Home.Path + "/.kuvo.pid").c_str());
  ASSERT_GT(Daemon, 0);
  EXPECT_NE(Launcher.Pid, Daemon);
  kill(Daemon, SIGINT);
  EXPECT_TRUE(WaitUntilGone(Daemon));
}

// The configuration load can find that the server must not run (here: it names another host
// as the server's); the server then stops with status 1 and says why, not that the file is
// missing.
TEST_F(KServerProcessTest, ConfigurationThatForbidsTheStartStops)
{
  WriteCfg("SCHEDCFG[kuvo] SERVER=elsewhere.invalid:42000\n");
  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("server must be started on host 'elsewhere.invalid'"))
      << S.Stderr();
  EXPECT_NE(std::string::npos, S.Stderr().find("ERROR:  the configuration stops the server"))
      << S.Stderr();
  EXPECT_EQ(std::string::npos, S.Stderr().find("cannot locate configuration file")) << S.Stderr();
}

// A checkpoint that exists but cannot be read (no end marker, no usable copy) stops the start
// before anything is written over it.
TEST_F(KServerProcessTest, CorruptCheckpointStopsAndIsKept)
{
  const std::string Saved = "SCHED kuvo 1797000000 <sched half-written";
  WriteFile(Home.Path + "/.kuvo.ck", Saved, 0600);
  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("ERROR:  corrupt checkpoint file\n")) << S.Stderr();
  EXPECT_EQ(Saved, ReadFile(Home.Path + "/.kuvo.ck"));
  EXPECT_FALSE(Accepts(Port));
}

TEST_F(KServerProcessTest, EventIdsGoOnAfterARestart)
{
  long First, Second;
  {
    Server S(Home.Path);
    S.Start(Args());
    ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
    kill(S.Pid, SIGINT);
    ASSERT_EQ(0, S.Wait()) << S.Stderr();
    First = LastStopId(Events());
  }
  {
    Server S(Home.Path);
    S.Start(Args());
    ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
    kill(S.Pid, SIGINT);
    ASSERT_EQ(0, S.Wait()) << S.Stderr();
    Second = LastStopId(Events());
  }
  ASSERT_GE(First, 0);
  EXPECT_GT(Second, First);
}

TEST_F(KServerProcessTest, HomeWithoutCountersOrCheckpointStops)
{
  unlink((Home.Path + "/.counters").c_str());
  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("ERROR:  cannot find the .counters file\n"))
      << S.Stderr();
  EXPECT_FALSE(Exists(Home.Path + "/.counters"));
}

// A server that ran before (it left a checkpoint) but lost its counters must not start with
// counters from 0: it would hand out job and reservation ids again.
TEST_F(KServerProcessTest, CheckpointWithoutCountersStops)
{
  unlink((Home.Path + "/.counters").c_str());
  WriteFile(Home.Path + "/.kuvo.ck", "KUVOCHECKPOINTEND");
  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("ERROR:  cannot find the .counters file"))
      << S.Stderr();
  EXPECT_FALSE(Exists(Home.Path + "/.counters"));
}

TEST_F(KServerProcessTest, MissingHomeOrConfigurationStops)
{
  unlink((Home.Path + "/kuvo.cfg").c_str());
  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("ERROR:  cannot locate configuration file"))
      << S.Stderr();

  Server Nowhere(Home.Path + "/no-such-home");
  Nowhere.ErrFile = Home.Path + "/stderr2.txt";
  Nowhere.Start(Args());
  EXPECT_EQ(1, Nowhere.Wait());
}

TEST_F(KServerProcessTest, PortInUseStops)
{
  int Blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int One = 1;
  setsockopt(Blocker, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  A.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, bind(Blocker, (sockaddr *)&A, sizeof(A)));
  ASSERT_EQ(0, listen(Blocker, 1));

  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("cannot open port " + std::to_string(Port)))
      << S.Stderr();
  close(Blocker);
}

TEST_F(KServerProcessTest, StrictStartUpStopsOnAMissingDirectory)
{
  ASSERT_EQ(0, rmdir((Home.Path + "/spool").c_str()));
  Server S(Home.Path);
  std::vector<std::string> A = Args();
  A.insert(A.begin(), "-e");
  S.Start(A);
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("ERROR:    SpoolDir '" + Home.Path + "/spool"))
      << S.Stderr();
}

TEST_F(KServerProcessTest, KeyFileWritableByOthersStops)
{
  std::string Key = Home.Path + "/other.key";
  WriteFile(Key, "secretkey\n");
  ASSERT_EQ(0, chmod(Key.c_str(), 0666));
  Server S(Home.Path);
  std::vector<std::string> A = Args();
  A.push_back("--keyfile=" + Key);
  S.Start(A);
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos, S.Stderr().find("keyfile '" + Key + "'")) << S.Stderr();
  EXPECT_EQ(std::string::npos, S.Stderr().find("secretkey")) << "the key is never shown";
}

TEST_F(KServerProcessTest, StateDirectoryOthersCanWriteStops)
{
  const std::string State = Home.Path + "/state";
  ASSERT_EQ(0, mkdir(State.c_str(), 0700));
  ASSERT_EQ(0, chmod(State.c_str(), 0777));
  WriteFile(Home.Path + "/state/4343.cp", "JOB 4343\n");
  Server S(Home.Path);
  S.Start(Args());
  EXPECT_EQ(1, S.Wait());
  EXPECT_NE(std::string::npos,
            S.Stderr().find("state directory '" + State + "' has mode 0777"))
      << S.Stderr();
  EXPECT_EQ("JOB 4343\n", ReadFile(Home.Path + "/state/4343.cp")) << "left as it was";
}

// Records another user could have written, in the spool directory users may write to or in
// the state directory, are not loaded by a starting server and are left as they were; the
// server's own record beside them is.
TEST_F(KServerProcessTest, RecordsPlantedByAnotherUserAreNotLoaded)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to plant files as another user";
  WriteCfg("# test server\nRMPOLLINTERVAL 1\nLOGLEVEL 3\n");
  const std::string State = Home.Path + "/state";
  ASSERT_EQ(0, mkdir(State.c_str(), 0700));
  ASSERT_EQ(0, chmod((Home.Path + "/spool").c_str(), 01777));
  auto Record = [](const char *ID) {
    return std::string("JOB ") + ID + " 1797000000 <job JobID=\"" + ID +
           "\" User=\"daemon\" Group=\"daemon\" State=\"Idle\" ReqAWDuration=\"600\"/>\n";
  };
  struct Row {
    const char *ID;
    std::string Path;
    uid_t Owner;
    mode_t Mode;
    bool Link;
  } Rows[] = {
      {"4343", Home.Path + "/spool/4343.cp", 65534, 0644, false},
      {"4344", State + "/4344.cp", 65534, 0644, false},
      {"4345", State + "/4345.cp", 0, 0664, false},
      {"4346", State + "/4346.cp", 0, 0600, true},
  };
  std::vector<std::string> Before;
  for (const Row &R : Rows) {
    if (R.Link) {
      WriteFile(R.Path + ".target", Record(R.ID), R.Mode);
      ASSERT_EQ(0, symlink((R.Path + ".target").c_str(), R.Path.c_str()));
    } else {
      WriteFile(R.Path, Record(R.ID), R.Mode);
      ASSERT_EQ(0, chown(R.Path.c_str(), R.Owner, R.Owner));
    }
    Before.push_back(ReadFile(R.Path));
  }

  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGINT);
  ASSERT_EQ(0, S.Wait()) << S.Stderr();

  const std::string Ev = Events();
  const std::string Log = ReadFile(Home.Path + "/log/kuvo.log");
  for (size_t I = 0; I < std::size(Rows); I++) {
    const Row &R = Rows[I];
    SCOPED_TRACE(R.Path);
    EXPECT_EQ(Before[I], ReadFile(R.Path)) << "left as it was";
    struct stat St {};
    ASSERT_EQ(0, lstat(R.Path.c_str(), &St));
    EXPECT_EQ(R.Link, S_ISLNK(St.st_mode));
  }
  EXPECT_EQ(std::string::npos, Ev.find("Loaded job from checkpoint")) << Ev;
  // The spool directory's record was seen and refused, not moved into the state directory.
  EXPECT_NE(std::string::npos, Log.find("spool/4343.cp' is not the server's own")) << Log;
  EXPECT_NE(0, access((State + "/4343.cp").c_str(), F_OK));
}
