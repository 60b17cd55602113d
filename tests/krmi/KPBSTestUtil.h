// Fixture of the PBS-family driver tests: the stand-in client library loaded through the
// real loader, a stand-in server on a free loopback port (stopped whatever happens), and a
// manager "pbs1" pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KClass.h"
#include "KCred.h"
#include "KMB.h"
#include "KNode.h"
#include "KPBS.h"
#include "KPBSAPI.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KTestUtil.h"
#include "KUKey.h"
#include "KUStr.h"
#include "kuvo-global.h"

extern char **environ;

namespace kpbstest {

// A port nothing listens on right now.
inline int FreePort()
{
  const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof(A);
  bind(S, reinterpret_cast<sockaddr *>(&A), sizeof(A));
  getsockname(S, reinterpret_cast<sockaddr *>(&A), &L);
  close(S);
  return ntohs(A.sin_port);
}

// Connects to 127.0.0.1:Port; the descriptor or -1.
inline int Dial(int Port)
{
  const int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(S, reinterpret_cast<sockaddr *>(&A), sizeof(A)) != 0) {
    close(S);
    return -1;
  }
  return S;
}

// The stand-in server: started on a state text, stopped by the destructor.
class StandinServer {
 public:
  StandinServer() = default;
  StandinServer(const StandinServer &) = delete;
  StandinServer &operator=(const StandinServer &) = delete;
  ~StandinServer() { Stop(); }

  bool Start(const std::string &State)
  {
    char D[] = "/tmp/pbs-standin.XXXXXX";
    if (mkdtemp(D) == nullptr)
      return false;
    Dir = D;
    std::ofstream(Dir + "/state") << State;
    int P[2];
    if (pipe2(P, O_CLOEXEC) != 0)
      return false;
    posix_spawn_file_actions_t FA;
    posix_spawn_file_actions_init(&FA);
    posix_spawn_file_actions_adddup2(&FA, P[1], 1);
    const std::string StateFile = Dir + "/state", LogFile = Dir + "/log";
    char *Argv[] = {const_cast<char *>(KPBS_STANDIN_SERVER), const_cast<char *>(StateFile.c_str()),
                    const_cast<char *>(LogFile.c_str()), nullptr};
    const int rc = posix_spawn(&PID, KPBS_STANDIN_SERVER, &FA, nullptr, Argv, environ);
    posix_spawn_file_actions_destroy(&FA);
    close(P[1]);
    if (rc != 0) {
      close(P[0]);
      PID = -1;
      return false;
    }
    char Buf[64] = {};
    size_t Got = 0;
    while (Got < sizeof(Buf) - 1) {
      const ssize_t N = read(P[0], Buf + Got, 1);
      if (N <= 0 || Buf[Got] == '\n')
        break;
      Got++;
    }
    close(P[0]);
    return sscanf(Buf, "PORT %d", &Port) == 1;
  }
  void Stop()
  {
    if (PID > 0) {
      kill(PID, SIGKILL);
      waitpid(PID, nullptr, 0);
      PID = -1;
    }
    if (!Dir.empty()) {
      (void)!system(("rm -rf " + Dir).c_str());
      Dir.clear();
    }
  }
  // Every request line the server got so far.
  std::string Log() const { return ktest::ReadFile(Dir + "/log"); }
  // Forgets the requests logged so far.
  void ClearLog() const { std::ofstream(Dir + "/log", std::ios::trunc); }
  // Sends one control request (fields joined by tabs) and waits for its answer.
  bool Control(const std::vector<std::string> &Fields) const
  {
    const int S = Dial(Port);
    if (S < 0)
      return false;
    std::string Line = "CTL";
    for (const std::string &F : Fields)
      Line += "\t" + F;
    Line += "\n";
    (void)!write(S, Line.data(), Line.size());
    char C;
    std::string Reply;
    while (read(S, &C, 1) == 1 && C != '\n')
      Reply += C;
    close(S);
    return Reply == "OK";
  }
  int Port = 0;
  pid_t PID = -1;
  std::string Dir;
};

// Loads the stand-in library through the driver's loader (from scratch).
inline int LoadStandin(const char *Lib = KPBS_STANDIN_LIB)
{
  KPBSAPI = kpbsapi_t{};
  KPBSLibPath[0] = Lib;
  KPBSLibPath[1] = "/nonexistent/libravlen.so";
  KPBSLibPath[2] = "/nonexistent/libravlen.so";
  return KPBSLoadModule(&KRMFunc[krmtPBS]);
}

// A status list owned by the test (never handed to the library's free).
class StatusList {
 public:
  struct A {
    const char *Name, *Res, *Value;
  };
  batch_status *Add(const char *Name, std::initializer_list<A> Attrs)
  {
    Recs.emplace_back();
    batch_status *B = &Recs.back();
    B->name = Keep(Name);
    attrl **Tail = &B->attribs;
    for (const A &X : Attrs) {
      Attrl.emplace_back();
      attrl *L = &Attrl.back();
      L->name = Keep(X.Name);
      L->resource = (X.Res != nullptr) ? Keep(X.Res) : nullptr;
      L->value = (X.Value != nullptr) ? Keep(X.Value) : nullptr;
      *Tail = L;
      Tail = &L->next;
    }
    if (Recs.size() > 1)
      Recs[Recs.size() - 2].next = B;
    return B;
  }
  batch_status *Head() { return Recs.empty() ? nullptr : &Recs.front(); }

 private:
  char *Keep(const char *S)
  {
    Strings.emplace_back(S);
    return Strings.back().data();
  }
  std::deque<batch_status> Recs;
  std::deque<attrl> Attrl;
  std::deque<std::string> Strings;
};

} // namespace kpbstest

class KPBSTestFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Clean();
    for (const char *V : {"PBSBINDIR", "PBSAPITIMEOUT", "RAVLEN_STANDIN_SERVER",
                          "RAVLEN_STANDIN_SCHED_PORT", "RAVLEN_STANDIN_DEFAULT_PORT",
                          "RAVLEN_STANDIN_IFF_DEFAULT_DIR", "KUVOASYNCSTARTTIME"})
      unsetenv(V);
    KSched.UID = static_cast<int>(getuid());
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KSched.M[kxoNode] = 64;
    KUStrCpy(KSched.ServerHost, "127.0.0.1", sizeof(KSched.ServerHost));
    KNodeRegister();
    KUInitPathList("/bin:/usr/bin");
    KPBSIffPath = "/nonexistent/pbs_iff";
    KPBSIffDirs = {"/nonexistent/sbin"};
    ASSERT_EQ(SUCCESS, kpbstest::LoadStandin());
    ASSERT_EQ(SUCCESS, KRMAdd("pbs1", &R));
    R->Type = krmtPBS;
    R->PBS.SBinDir = KPBS_STANDIN_SBIN;
    KUStrCpy(R->P[0].HostName, "127.0.0.1", sizeof(R->P[0].HostName));
    R->EPort = kpbstest::FreePort();
  }
  void TearDown() override
  {
    Clean();
    KUFreePathList(KSched.PathList);
    Server.Stop();
  }
  static void Clean()
  {
    for (krm_t &M : KRM) {
      if (M.Name[0] != '\0') {
        KPBSFree(&M);
        KPBSClose(&M.PBS.ServerSD);
        if (M.PBS.SchedS.sd >= 0)
          close(M.PBS.SchedS.sd);
        M.PBS.SchedS.sd = -1;
      }
      KMBFree(&M.MB, TRUE);
    }
    // Other suites of the binary start without a loaded library (its handle stays open).
    KPBSAPI = kpbsapi_t{};
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KClassTableReset();
    KCredTableReset();
    KPBSReset();
    KSchedReset();
  }
  // Starts the stand-in server on State and points R at it.
  void Serve(const std::string &State)
  {
    ASSERT_TRUE(Server.Start(State));
    R->P[0].Port = Server.Port;
  }
  // The messages of R's message list, one per line.
  std::string Messages() const
  {
    std::string Out;
    for (const kmb_t *M = R->MB; M != nullptr; M = M->Next)
      Out += std::string((M->Data != nullptr) ? M->Data : "") + "\n";
    return Out;
  }

  krm_t *R = nullptr;
  kpbstest::StandinServer Server;
};
