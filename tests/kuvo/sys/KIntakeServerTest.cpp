// Request intake of the real server: a kuvo subprocess in the foreground (-d) on a temporary
// home, reached over loopback by signed clients. Handlers of commands not built yet answer
// that the command is not available, which shows the request reached its handler. Every
// wait is bounded by a generous time-out; nothing here measures time.
#include "KTestClient.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KSysTestUtil.h"

using namespace ksystest;
using namespace ktestclient;

namespace {

const std::string Key = "intake-test-key-4711";

// The name of the user the test (and so the server) runs as.
std::string Me()
{
  struct passwd *PW = getpwuid(getuid());
  return (PW != nullptr) ? PW->pw_name : "";
}

class KIntakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_FALSE(Me().empty());
    Port = FreePort();
    ASSERT_GT(Port, 0);
    for (const char *D : {"/log", "/stats", "/spool"})
      ASSERT_EQ(0, mkdir((Home.Path + D).c_str(), 0755));
    // The user the server runs as is its primary administrator.
    WriteFile(Home.Path + "/kuvo.cfg", "RMPOLLINTERVAL 1\nADMIN1 " + Me() + "\n");
    WriteFile(Home.Path + "/.counters", "0\n0\n0\n");
    WriteFile(Home.Path + "/.kuvo.key", Key, 0600);
    Srv.Start({"-d", "-p", std::to_string(Port)});
    ASSERT_TRUE(Srv.WaitUntilListening(Port)) << Srv.Stderr();
  }

  void TearDown() override
  {
    if (Srv.Running()) {
      kill(Srv.Pid, SIGTERM);
      EXPECT_EQ(1, Srv.Wait()) << Srv.Stderr();
    }
  }

  // An SSS request of Actor signed with the home's key.
  static Request Signed(const std::string &Actor, const std::string &Object,
                        const std::string &Action, const std::string &Args = "")
  {
    Request R;
    R.Actor = Actor;
    R.Key = Key;
    R.XML = RequestXML(Object, Action, Args);
    return R;
  }

  // The key file is only used in a path nobody else may write to (not under /tmp).
  TempDir Home{KUVO_TEST_BINARY_DIR};
  Server Srv{Home.Path};
  int Port = -1;
};

} // namespace

// An administrator's SSS request reaches the handler of its command.
TEST_F(KIntakeServerTest, AdministratorRequestReachesItsHandler)
{
  Reply R = Exchange(Port, Signed(Me(), "sched", "modify"));
  ASSERT_TRUE(R.Got) << R.EMsg << Srv.Stderr();
  EXPECT_EQ(710, R.Status);
  EXPECT_EQ("command 'kschedctl' is not available on this server", R.Msg);
}

// A keyword request, signed in its header, reaches the keyword service it names.
TEST_F(KIntakeServerTest, KeywordRequestReachesItsService)
{
  Connection C;
  ASSERT_TRUE(C.Open(Port));
  ASSERT_TRUE(C.SendKeyword("CMD=showstart AUTH=" + Me() + " ARG=job.1", Key));
  EXPECT_EQ("SC=0        ARG=ERROR:    command 'showstart' is not available on this server\n",
            C.ReceiveKeyword(Key))
      << Srv.Stderr();
}

// A requestor without access to the command is refused before any handler runs.
TEST_F(KIntakeServerTest, UnauthorisedRequestorIsRefused)
{
  Reply R = Exchange(Port, Signed("alice", "sched", "modify"));
  ASSERT_TRUE(R.Got) << R.EMsg << Srv.Stderr();
  EXPECT_EQ(424, R.Status);
  EXPECT_EQ("ERROR:    user 'alice' is not authorized to run command 'kschedctl'\n", R.Msg);

  // A request signed with another key names nobody.
  Request Forged = Signed(Me(), "sched", "modify");
  Forged.Key = "not-the-key";
  Reply F = Exchange(Port, Forged);
  EXPECT_NE(710, F.Status) << F.Msg;
  EXPECT_NE(0, F.Status) << F.Msg;
}

// A client that connects and sends nothing holds up nobody else.
TEST_F(KIntakeServerTest, SilentClientDoesNotStopOthers)
{
  Connection Silent;
  ASSERT_TRUE(Silent.Open(Port));
  Reply R = Exchange(Port, Signed(Me(), "sched", "modify"));
  ASSERT_TRUE(R.Got) << R.EMsg << Srv.Stderr();
  EXPECT_EQ(710, R.Status);
  EXPECT_EQ("command 'kschedctl' is not available on this server", R.Msg);
}

// Many clients at once: every request is answered by its handler.
TEST_F(KIntakeServerTest, EveryRequestOfManyConcurrentClientsIsAnswered)
{
  constexpr int Threads = 16;
  constexpr int PerThread = 128;
  std::atomic<int> Answered{0};
  std::atomic<int> Wrong{0};
  std::mutex FirstWrongMutex;
  std::string FirstWrong;
  std::vector<std::thread> Clients;
  for (int T = 0; T < Threads; T++) {
    Clients.emplace_back([&, T] {
      for (int I = 0; I < PerThread; I++) {
        // Each request differs from the others (identical ones would be replays).
        std::string Tag = std::to_string(T) + "." + std::to_string(I);
        Reply R = Exchange(Port, Signed(Me(), "sched", "modify", Tag));
        if (R.Got && R.Status == 710 &&
            R.Msg == "command 'kschedctl' is not available on this server") {
          Answered++;
        } else if (Wrong++ == 0) {
          std::scoped_lock L(FirstWrongMutex);
          FirstWrong = Tag + ": " + std::to_string(R.Status) + " " + R.Msg + " " + R.EMsg;
        }
      }
    });
  }
  for (std::thread &C : Clients)
    C.join();
  EXPECT_EQ(Threads * PerThread, Answered.load());
  EXPECT_EQ(0, Wrong.load()) << "first: " << FirstWrong;
  EXPECT_TRUE(Srv.Running());
}
