// Request intake of the real server: a kuvo subprocess in the foreground (-d) on a temporary
// home, reached over loopback by signed clients. Handlers of commands not built yet answer
// that the command is not available, which shows the request reached its handler. Every
// wait is bounded by a generous time-out; nothing here measures time.
#include "KIDCounters.h"
#include "KTestClient.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KSysTestUtil.h"
#include "kuvo-global.h"

using namespace ksystest;
using namespace ktestclient;

namespace {

const std::string IntakeKey = "intake-test-key-4711";

// The name of the user the test (and so the server) runs as. Client threads call it at the
// same time, so it uses the reentrant look-up.
std::string Me()
{
  struct passwd PW;
  struct passwd *Found = nullptr;
  std::vector<char> Buf(16384);
  if (getpwuid_r(getuid(), &PW, Buf.data(), Buf.size(), &Found) != 0 || Found == nullptr)
    return "";
  return PW.pw_name;
}

// Holds the server's main thread (and only it) stopped while the object lives, so that
// requests queue for it; the listener and intake threads go on. The thread is caught in a
// sleep between its passes over the request queue, never inside the queue's locks.
class MainThreadHold {
 public:
  explicit MainThreadHold(pid_t Pid) : Tid(Pid)
  {
    if (ptrace(PTRACE_SEIZE, Tid, nullptr, nullptr) != 0) {
      Denied = (errno == EPERM || errno == ENOSYS);
      Why = "seize: " + std::string(strerror(errno));
      return;
    }
    Attached = true;
    // Polls until the thread is caught asleep; bounded, never measured.
    auto Until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < Until) {
      if (!Stop()) {
        Why = "stop: " + std::string(strerror(errno)) + " " + std::to_string(LastStatus);
        return;
      }
      user_regs_struct R{};
      if (ptrace(PTRACE_GETREGS, Tid, nullptr, &R) == 0 && Sleeping(R.orig_rax)) {
        Held = true;
        return;
      }
      Why = "last caught in system call " + std::to_string(static_cast<long long>(R.orig_rax));
      if (ptrace(PTRACE_CONT, Tid, nullptr, nullptr) != 0) {
        Why += "cont: " + std::string(strerror(errno));
        return;
      }
      Stopped = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~MainThreadHold()
  {
    // Only a stopped thread can be let go.
    if (Attached && (Stopped || Stop()))
      ptrace(PTRACE_DETACH, Tid, nullptr, nullptr);
  }
  bool Held = false;
  std::string Why; // why the thread could not be held
  bool Denied = false; // the machine does not let this process trace its child

 private:
  // The system calls the main thread waits in between its passes (a sleep, the poll of its
  // wake-up, or one being restarted after an earlier stop).
  static bool Sleeping(unsigned long long Call)
  {
    for (long S : {SYS_select, SYS_pselect6, SYS_nanosleep, SYS_clock_nanosleep, SYS_poll,
                   SYS_ppoll, SYS_restart_syscall})
      if (Call == static_cast<unsigned long long>(S))
        return true;
    return false;
  }
  bool Stop()
  {
    if (ptrace(PTRACE_INTERRUPT, Tid, nullptr, nullptr) != 0)
      return false;
    int Status = 0;
    while (waitpid(Tid, &Status, __WALL) < 0) {
      if (errno != EINTR)
        return false;
    }
    LastStatus = Status;
    Stopped = WIFSTOPPED(Status);
    return Stopped;
  }
  pid_t Tid;
  bool Attached = false;
  bool Stopped = false;
  int LastStatus = 0;
};

class KIntakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_FALSE(Me().empty());
    if (Base.empty())
      GTEST_SKIP() << "no directory here counts as secure for a key file";
    ASSERT_FALSE(Home.Path.empty());
    // The client side checks the time stamps of replies too: one may arrive in the next second.
    SavedSkew = KSched.ClockSkew;
    KSched.ClockSkew = 3600;
    // The clients sign with the scheduler clock, which earlier tests may have set anywhere.
    SavedTime = KSched.Time;
    KSched.Time = time(nullptr);
    Port = FreePort();
    ASSERT_GT(Port, 0);
    for (const char *D : {"/log", "/stats", "/spool"})
      ASSERT_EQ(0, mkdir((Home.Path + D).c_str(), 0755));
    // The user the server runs as is its primary administrator.
    WriteFile(Home.Path + "/kuvo.cfg", "RMPOLLINTERVAL 1\nADMIN1 " + Me() + "\n" + MoreConfig());
    WriteFile(Home.Path + "/.counters", "0\n0\n0\n");
    WriteFile(Home.Path + "/.kuvo.key", IntakeKey, 0600);
    Srv.Start({"-d", "-p", std::to_string(Port)});
    ASSERT_TRUE(Srv.WaitUntilListening(Port)) << Srv.Stderr();
  }

  void TearDown() override
  {
    if (Srv.Running()) {
      kill(Srv.Pid, SIGTERM);
      EXPECT_EQ(1, Srv.Wait()) << Srv.Stderr();
    }
    KSched.ClockSkew = SavedSkew;
    KSched.Time = SavedTime;
  }

  // Lines a derived fixture adds to the configuration.
  virtual std::string MoreConfig() { return ""; }

  // An SSS request of Actor signed with the home's key.
  static Request Signed(const std::string &Actor, const std::string &Object,
                        const std::string &Action, const std::string &Args = "")
  {
    Request R;
    R.Actor = Actor;
    R.Key = IntakeKey;
    R.XML = RequestXML(Object, Action, Args);
    return R;
  }

  // The key file is only used in a path nobody else may write to (not under /tmp).
  std::string Base = SecureBase();
  TempDir Home{Base.empty() ? std::string("/nonexistent") : Base};
  Server Srv{Home.Path};
  int Port = -1;
  long SavedSkew = 0;
  long SavedTime = 0;
};

} // namespace

// An administrator's SSS request reaches the handler of its command.
TEST_F(KIntakeServerTest, AdministratorRequestReachesItsHandler)
{
  Reply R = Exchange(Port, Signed(Me(), "vc", "modify"));
  ASSERT_TRUE(R.Got) << R.EMsg << Srv.Stderr();
  EXPECT_EQ(999, R.Status);
  EXPECT_EQ("ERROR:  no VC expression received\n", R.Data);
}

// A keyword request, signed in its header, reaches the keyword service it names.
TEST_F(KIntakeServerTest, KeywordRequestReachesItsService)
{
  Connection C;
  ASSERT_TRUE(C.Open(Port));
  ASSERT_TRUE(C.SendKeyword("CMD=showstart AUTH=" + Me() + " ARG=job.1", IntakeKey));
  // The start-estimate service answers old clients with an empty success.
  EXPECT_EQ("SC=1        ARG=", C.ReceiveKeyword(IntakeKey))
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
  Request Forged = Signed(Me(), "vc", "modify");
  Forged.Key = "not-the-key";
  Reply F = Exchange(Port, Forged);
  EXPECT_NE("ERROR:  no VC expression received\n", F.Data) << F.Msg;
  EXPECT_NE(0, F.Status) << F.Msg;
}

// With the main thread held, 128 clients send a request each: the connection limit of 128
// lets 127 wait and refuses the one that would reach it; once the main thread goes on, the
// 127 waiting are each answered by the handler.
TEST_F(KIntakeServerTest, ConnectionOverTheLimitIsRefused)
{
  std::vector<std::unique_ptr<Connection>> Clients;
  std::unique_ptr<MainThreadHold> Hold = std::make_unique<MainThreadHold>(Srv.Pid);
  if (!Hold->Held && Hold->Denied)
    GTEST_SKIP() << "tracing is not permitted here: " << Hold->Why;
  ASSERT_TRUE(Hold->Held) << "cannot hold the server's main thread: " << Hold->Why;
  for (int I = 0; I < 128; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port));
    ASSERT_TRUE(C->Send(Signed(Me(), "vc", "modify", "client." + std::to_string(I))));
    Clients.push_back(std::move(C));
  }

  // The refused one is answered at once; which one it is depends on the reading order.
  std::vector<pollfd> PFD;
  for (const auto &C : Clients)
    PFD.push_back({C->FD(), POLLIN, 0});
  ASSERT_GT(poll(PFD.data(), PFD.size(), 60000), 0) << "nobody was refused";
  int Refused = -1;
  for (size_t I = 0; I < PFD.size(); I++) {
    if (PFD[I].revents != 0) {
      ASSERT_EQ(-1, Refused) << "more than one answer while the main thread is held";
      Refused = static_cast<int>(I);
    }
  }
  Reply R = Clients[Refused]->Receive();
  EXPECT_EQ(230, R.Status) << R.EMsg;
  EXPECT_EQ("ERROR:    Kuvo reached its maximum number of concurrent client connections 128. "
            "(CLIENTMAXCONNECTIONS)\n",
            R.Data);

  Hold.reset();
  for (int I = 0; I < 128; I++) {
    if (I == Refused)
      continue;
    Reply A = Clients[I]->Receive();
    EXPECT_EQ("ERROR:  no VC expression received\n", A.Data) << I << " " << A.EMsg;
  }
}

// A client that connects and sends nothing holds up nobody else.
TEST_F(KIntakeServerTest, SilentClientDoesNotStopOthers)
{
  Connection Silent;
  ASSERT_TRUE(Silent.Open(Port));
  Reply R = Exchange(Port, Signed(Me(), "vc", "modify"));
  ASSERT_TRUE(R.Got) << R.EMsg << Srv.Stderr();
  EXPECT_EQ(999, R.Status);
  EXPECT_EQ("ERROR:  no VC expression received\n", R.Data);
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
        Reply R = Exchange(Port, Signed(Me(), "vc", "modify", Tag));
        if (R.Got && R.Data == "ERROR:  no VC expression received\n") {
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

namespace {

// A thread-safe submission of the user the test runs as: the number of the job id the server
// handed out, -1 when the reply was not an id of the internal queue's form ("kuvo.<n>", as a
// blocking submission's reply names the job). Until the first scheduling pass is over the main thread
// answers submissions itself (with its handler that is still to come), so the caller asks
// again until an id comes.
long SubmitJob(int Port, const std::string &Tag)
{
  Request R;
  R.Actor = Me();
  R.Key = IntakeKey;
  R.NonBlocking = true;
  R.XML = "<Request action=\"submit\"><Object>job</Object><job><Owner>" + Me() +
          "</Owner><Arguments>" + Tag + "</Arguments></job></Request>";
  Reply A = Exchange(Port, R);
  if (!A.Got || A.Status != 0 || A.Data.empty())
    return -1;
  if (A.Data.rfind("kuvo.", 0) != 0 || A.Data.size() == 5 || !isdigit(static_cast<unsigned char>(A.Data[5])))
    return -1;
  char *End = nullptr;
  long ID = strtol(A.Data.c_str() + 5, &End, 10);
  return (End != nullptr && *End == '\0' && ID > 0) ? ID : -1;
}

// Submits until an id comes back; -1 when none came within the patience.
long SubmitJobWhenReady(Server &Srv, int Port, const std::string &Tag)
{
  long ID = -1;
  int N = 0;
  Srv.WaitUntil([&] {
    ID = SubmitJob(Port, Tag + "." + std::to_string(N++));
    return ID > 0;
  });
  return ID;
}

} // namespace

// Job ids never repeat: they go on after a restart and after a crash (the server killed
// without any chance to save), because every id is stored before it is handed out.
TEST_F(KIntakeServerTest, JobIdsGoOnAfterARestartAndAfterACrash)
{
  long A = SubmitJobWhenReady(Srv, Port, "a");
  ASSERT_GT(A, 0) << Srv.Stderr();
  long B = SubmitJob(Port, "b");
  EXPECT_GT(B, A);

  kill(Srv.Pid, SIGTERM);
  ASSERT_EQ(1, Srv.Wait()) << Srv.Stderr();
  Srv.Start({"-d", "-p", std::to_string(Port)});
  ASSERT_TRUE(Srv.WaitUntilListening(Port)) << Srv.Stderr();
  long C = SubmitJobWhenReady(Srv, Port, "c");
  EXPECT_GT(C, B) << "after a restart";

  kill(Srv.Pid, SIGKILL);
  ASSERT_EQ(128 + SIGKILL, Srv.Wait());
  Srv.Start({"-d", "-p", std::to_string(Port)});
  ASSERT_TRUE(Srv.WaitUntilListening(Port)) << Srv.Stderr();
  long D = SubmitJobWhenReady(Srv, Port, "d");
  EXPECT_GT(D, C) << "after a crash";

  // The counters file (its second line) holds the end of the last id's window: every id up to
  // it may have been handed out, none beyond.
  std::istringstream Counters(ReadFile(Home.Path + "/.counters"));
  long Message = -1, Job = -1;
  Counters >> Message >> Job;
  EXPECT_GE(Job, D);
  EXPECT_LT(Job, D + KID_JOB_WINDOW);
  EXPECT_EQ(0, Job % KID_JOB_WINDOW);
}

namespace {

// The server with its read-only user-interface child, forked after every client-service
// phase and serving on a port of its own until the next child is forked.
class KUIChildServerTest : public KIntakeServerTest {
 protected:
  // Each child lives from the end of one client-service phase to the end of the next, when
  // its successor is forked. Without resource managers an iteration takes milliseconds:
  // on two loaded cores the server had told each child to stop before the test could stop
  // it. A manager whose node query takes a second gives every iteration, and so every child,
  // that long.
  std::string MoreConfig() override
  {
    const std::string Query = Home.Path + "/slow.query";
    WriteFile(Query, "#!/bin/sh\nsleep 1\n", 0755);
    return "UIMANAGEMENTPOLICY FORK\nCLIENTUIPORT " + std::to_string(UIPort) +
           "\nRMCFG[slow] TYPE=NATIVE CLUSTERQUERYURL=exec://" + Query + "\n";
  }

  // Holds the server stopped while its child serves: each child lives only until the server
  // forks the next. The server is stopped as soon as it has forked a child, which then
  // finishes setting up and serves. TRUE once the server is stopped with the child
  // accepting; FALSE when that was not seen within the patience. A child seen to end (one
  // the server had told to stop) is passed over from then on, ended or not yet reaped: the
  // server reaps it only at its own pace (it looks every 100 ms), and stopping the server
  // again for that child, within a millisecond of every continue, kept it from ever doing so
  // on a loaded machine (the test then gave up after its whole patience).
  bool HoldWithChild()
  {
    const std::string Pid = std::to_string(Srv.Pid);
    auto Until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < Until) {
      // The newest display child not seen to end: the server's other children (the manager's
      // query programs) are passed over; the child names itself once it begins.
      std::istringstream Kids(ReadFile("/proc/" + Pid + "/task/" + Pid + "/children"));
      std::string Child;
      for (std::string K; Kids >> K;)
        if (Ended.count(K) == 0 && ChildState(K) != 'Z' &&
            ReadFile("/proc/" + K + "/comm") == "kuvo-ui\n")
          Child = K;
      if (!Child.empty()) {
        kill(Srv.Pid, SIGSTOP);
        Stopped = true;
        Held = Child;
        // Waits for the child to listen, or to end (it was told to stop before the server was).
        while (std::chrono::steady_clock::now() < Until) {
          if (Accepts(UIPort))
            return true;
          const char State = ChildState(Child);
          if (State == 'Z' || State == '\0')
            break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Ended.insert(Child);
        kill(Srv.Pid, SIGCONT);
        Stopped = false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The state letter of process Child, '\0' when it is gone.
  static char ChildState(const std::string &Child)
  {
    const std::string Stat = ReadFile("/proc/" + Child + "/stat");
    const size_t Paren = Stat.rfind(')');
    return (Paren == std::string::npos || Paren + 2 >= Stat.size()) ? '\0' : Stat[Paren + 2];
  }

  void TearDown() override
  {
    if (Stopped)
      kill(Srv.Pid, SIGCONT);
    KIntakeServerTest::TearDown();
  }

  // TRUE when the child held ended normally with status 0, as one told to stop does, within
  // 10 s. Such a child was told to stop before the server was stopped: it still listened
  // until it exited, and the kernel completed connections on its socket that it never took.
  bool HeldChildWasGoing()
  {
    auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < Until) {
      // pid (comm) state ... with the exit code as field 52 (the 50th after the brackets).
      std::string Stat = ReadFile("/proc/" + Held + "/stat");
      size_t Paren = Stat.rfind(')');
      if (Paren == std::string::npos)
        return false; // gone: the stopped server cannot have collected it
      std::istringstream In(Stat.substr(Paren + 1));
      std::string State;
      In >> State;
      if (State == "Z") {
        Ended.insert(Held);
        std::string Field;
        for (int I = 0; I < 49 && In >> Field; I++) {
        }
        return Field == "0";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  int UIPort = FreePort();
  bool Stopped = false;
  std::string Held; // pid of the child HoldWithChild last stopped the server with
  std::set<std::string> Ended; // children seen to end, not to be held again
};

} // namespace

// The child answers display requests on its port (here the diagnosis of users), refuses the
// others with its own message, and checks every request as the server does.
TEST_F(KUIChildServerTest, ChildAnswersDisplayRequestsOnItsPort)
{
  ASSERT_GT(UIPort, 0);
  ASSERT_NE(Port, UIPort);
  // A diagnosis of users is the child's to serve; one of jobs is not (the same command on
  // the server's own port). A child that was already going when the server was stopped
  // answers neither; the server then goes on, and the next child is held.
  Reply Served, Refused;
  auto Until = std::chrono::steady_clock::now() + Patience;
  for (;;) {
    ASSERT_TRUE(HoldWithChild()) << Srv.Stderr();
    Served = Exchange(UIPort, Signed(Me(), "user", "diagnose"));
    Refused = Exchange(UIPort, Signed(Me(), "job", "diagnose"));
    if ((Served.Got && Refused.Got) || std::chrono::steady_clock::now() > Until ||
        !HeldChildWasGoing())
      break;
    kill(Srv.Pid, SIGCONT);
    Stopped = false;
  }
  ASSERT_TRUE(Served.Got) << Served.EMsg;
  EXPECT_EQ(0, Served.Status) << Served.Msg;
  EXPECT_NE(std::string::npos, Served.Data.find("evaluating user information")) << Served.Data;

  ASSERT_TRUE(Refused.Got) << Refused.EMsg;
  EXPECT_EQ(710, Refused.Status);
  EXPECT_EQ("ERROR:  command not supported by Kuvo UI process", Refused.Msg);

  Request Forged = Signed(Me(), "user", "diagnose");
  Forged.Key = "not-the-key";
  Reply F = Exchange(UIPort, Forged);
  EXPECT_NE(0, F.Status) << F.Msg;
  EXPECT_NE(710, F.Status) << F.Msg;

  kill(Srv.Pid, SIGCONT);
  Stopped = false;
  // The server itself goes on serving on its own port.
  Reply R = Exchange(Port, Signed(Me(), "vc", "modify"));
  EXPECT_EQ("ERROR:  no VC expression received\n", R.Data) << R.EMsg;
}

// The child ends with the server: after a stop nothing listens on its port any more.
TEST_F(KUIChildServerTest, ChildEndsWithTheServer)
{
  ASSERT_TRUE(HoldWithChild()) << Srv.Stderr();
  kill(Srv.Pid, SIGCONT);
  Stopped = false;
  kill(Srv.Pid, SIGTERM);
  EXPECT_EQ(1, Srv.Wait()) << Srv.Stderr();
  auto Until = std::chrono::steady_clock::now() + Patience;
  while (Accepts(UIPort) && std::chrono::steady_clock::now() < Until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Accepts(UIPort));
}
