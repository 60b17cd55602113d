// The real server as a subprocess: started in the foreground (-d) on a temporary home
// directory, stopped by signals, and its early exits on start-up failures. Every wait is
// bounded by a generous time-out; nothing here measures time.
#include "KSysStart.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KSysTestUtil.h"

using namespace ksystest;

namespace {

const char *const KuvoBinary = KUVO_TEST_BINARY_DIR "/src/server/kuvo";
const auto Patience = std::chrono::seconds(60);

// A free loopback port: bound to port 0, read back, released.
int FreePort()
{
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof(A);
  if (bind(FD, (sockaddr *)&A, sizeof(A)) != 0 || getsockname(FD, (sockaddr *)&A, &Len) != 0) {
    close(FD);
    return -1;
  }
  close(FD);
  return ntohs(A.sin_port);
}

bool Accepts(int Port)
{
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool OK = connect(FD, (sockaddr *)&A, sizeof(A)) == 0;
  close(FD);
  return OK;
}

// One server process on a home directory of its own.
class Server {
 public:
  explicit Server(const std::string &Home) : HomeDir(Home) {}
  ~Server()
  {
    if (Pid > 0 && !Ended) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }

  void Start(std::vector<std::string> Args)
  {
    if (ErrFile.empty())
      ErrFile = HomeDir + "/stderr.txt";
    Args.insert(Args.begin(), KuvoBinary);
    std::vector<char *> Argv;
    for (std::string &A : Args)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    std::string HomeVar = "KUVOHOMEDIR=" + HomeDir;
    std::vector<char *> Envp = {HomeVar.data(), const_cast<char *>("PATH=/usr/bin:/bin"),
                                const_cast<char *>("TZ=UTC"), nullptr};

    Pid = fork();
    if (Pid == 0) {
      int Err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int Null = open("/dev/null", O_RDWR);
      dup2(Null, 0);
      dup2(Null, 1);
      dup2(Err, 2);
      execve(KuvoBinary, Argv.data(), Envp.data());
      _exit(127);
    }
    Ended = false;
  }

  // Waits for the process to end; its exit status, -1 when it did not end in time, 128 + n
  // when a signal n ended it.
  int Wait()
  {
    auto Until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < Until) {
      int Status;
      pid_t R = waitpid(Pid, &Status, WNOHANG);
      if (R == Pid) {
        Ended = true;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // TRUE once the server accepts connections on Port; FALSE when it ended or took too long.
  bool WaitUntilListening(int Port)
  {
    auto Until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < Until) {
      if (Accepts(Port))
        return true;
      if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
        Ended = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string Stderr() const { return ReadFile(ErrFile); }

  std::string HomeDir;
  std::string ErrFile;
  pid_t Pid = -1;
  bool Ended = true;
};

class KServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Port = FreePort();
    ASSERT_GT(Port, 0);
    for (const char *D : {"/log", "/stats", "/spool"})
      ASSERT_EQ(0, mkdir((Home.Path + D).c_str(), 0755));
    WriteFile(Home.Path + "/kuvo.cfg", "# test server\nRMPOLLINTERVAL 1\n");
    WriteFile(Home.Path + "/.counters", "0\n0\n0\n");
  }

  std::vector<std::string> Args() { return {"-d", "-p", std::to_string(Port)}; }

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

} // namespace

TEST_F(KServerProcessTest, StopsCleanlyOnSIGTERM)
{
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGTERM);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
  EXPECT_NE(std::string::npos, Events().find("SCHEDSTOP    15")) << Events();
}

TEST_F(KServerProcessTest, StopsCleanlyOnSIGINT)
{
  Server S(Home.Path);
  S.Start(Args());
  ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
  kill(S.Pid, SIGINT);
  EXPECT_EQ(0, S.Wait()) << S.Stderr();
  EXPECT_NE(std::string::npos, Events().find("SCHEDSTOP    2")) << Events();
}

TEST_F(KServerProcessTest, EventIdsGoOnAfterARestart)
{
  long First, Second;
  {
    Server S(Home.Path);
    S.Start(Args());
    ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
    kill(S.Pid, SIGTERM);
    ASSERT_EQ(0, S.Wait()) << S.Stderr();
    First = LastStopId(Events());
  }
  {
    Server S(Home.Path);
    S.Start(Args());
    ASSERT_TRUE(S.WaitUntilListening(Port)) << S.Stderr();
    kill(S.Pid, SIGTERM);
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
