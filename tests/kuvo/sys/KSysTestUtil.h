// Helpers shared by the server-process tests: a temporary directory, captured output,
// files, stand-in programs, child processes, UTC dates, and the real server as a subprocess.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KUKey.h"

namespace ksystest {

// A directory under Base, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string &Base = "/tmp")
  {
    std::string Template = Base + "/ksystest.XXXXXX";
    if (mkdtemp(Template.data()) != nullptr)
      Path = Template;
  }
  ~TempDir()
  {
    std::error_code EC;
    if (!Path.empty())
      std::filesystem::remove_all(Path, EC);
  }
  std::string operator/(const std::string &Name) const { return Path + "/" + Name; }
  std::string Path;
};

// A directory in which key files count as secure (every level owned by root or the server
// user and not writable by others): the build tree unless it lies below a world-writable
// directory (a clone under /tmp), else a root-owned one such as /run. "" when there is none.
inline std::string SecureBase()
{
  for (const char *Dir : {KUVO_TEST_BINARY_DIR, "/run", "/root"}) {
    std::string T = std::string(Dir) + "/ksysprobe.XXXXXX";
    if (mkdtemp(T.data()) == nullptr)
      continue;
    bool Secure = (KUPathIsSecure(T.c_str(), static_cast<int>(geteuid())) == TRUE);
    rmdir(T.c_str());
    if (Secure)
      return Dir;
  }
  return "";
}

inline std::string ReadFile(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

inline void WriteFile(const std::string &Path, const std::string &Text, mode_t Mode = 0644)
{
  std::ofstream(Path, std::ios::binary) << Text;
  chmod(Path.c_str(), Mode);
}

// A shell script at Path (mode 0755) with Body after the interpreter line.
inline void WriteScript(const std::string &Path, const std::string &Body)
{
  WriteFile(Path, "#!/bin/sh\n" + Body, 0755);
}

// Waits until Path exists, polling every 10 ms; false after about 20 seconds. The wait is
// for an event (a program that ran), never measured.
inline bool WaitForFile(const std::string &Path)
{
  for (int I = 0; I < 2000; I++) {
    if (access(Path.c_str(), F_OK) == 0)
      return true;
    usleep(10000);
  }
  return false;
}

// Captures what is written to descriptor FD (1 or 2) between construction and Text().
class Capture {
 public:
  explicit Capture(int FD) : Target(FD)
  {
    fflush(nullptr);
    char Template[] = "/tmp/ksyscapture.XXXXXX";
    File = mkstemp(Template);
    Name = Template;
    Saved = dup(Target);
    dup2(File, Target);
  }
  ~Capture() { Restore(); }
  std::string Text()
  {
    Restore();
    return Done;
  }

 private:
  void Restore()
  {
    if (Saved < 0)
      return;
    fflush(nullptr);
    dup2(Saved, Target);
    close(Saved);
    close(File);
    Saved = -1;
    Done = ReadFile(Name);
    unlink(Name.c_str());
  }
  int Target;
  int File = -1;
  int Saved = -1;
  std::string Name;
  std::string Done;
};

// Runs Body in a child process and returns its wait status. The child ends with _exit and
// Body's result as its status; nothing of the test framework runs in it.
inline int RunInChild(const std::function<int()> &Body)
{
  fflush(nullptr);
  pid_t PID = fork();
  if (PID == 0) {
    int RC = Body();
    fflush(nullptr);
    _exit(RC);
  }
  int Status = -1;
  while (waitpid(PID, &Status, 0) < 0 && errno == EINTR)
    ;
  return Status;
}

// Waits for the child PID for at most about a minute; a child still running then is killed
// (its status then tells of SIGKILL), so that a test fails instead of hanging.
inline int WaitOrKill(pid_t PID)
{
  int Status = -1;
  for (int I = 0; I < 6000; I++) {
    pid_t R = waitpid(PID, &Status, WNOHANG);
    if (R == PID || (R < 0 && errno != EINTR))
      return Status;
    usleep(10000);
  }
  kill(PID, SIGKILL);
  while (waitpid(PID, &Status, 0) < 0 && errno == EINTR)
    ;
  return Status;
}

inline bool ExitedWith(int Status, int Code)
{
  return WIFEXITED(Status) && WEXITSTATUS(Status) == Code;
}

// TRUE when Path exists.
inline bool Exists(const std::string &Path)
{
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

// Dates in the clock and event tests are written in UTC.
inline void UseUTC()
{
  setenv("TZ", "UTC", 1);
  tzset();
}

// Epoch seconds of a UTC date and time (a test's input, not an expectation).
inline long UTC(int Year, int Month, int Day, int Hour = 0, int Min = 0, int Sec = 0)
{
  struct tm TM {};
  TM.tm_year = Year - 1900;
  TM.tm_mon = Month - 1;
  TM.tm_mday = Day;
  TM.tm_hour = Hour;
  TM.tm_min = Min;
  TM.tm_sec = Sec;
  return (long)timegm(&TM);
}

inline const char *const KuvoBinary = KUVO_TEST_BINARY_DIR "/src/server/kuvo";
inline const auto Patience = std::chrono::seconds(60);

// A free loopback port: bound to port 0, read back, released.
inline int FreePort()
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

// TRUE when something accepts a connection on the loopback port. A socket whose own port
// the kernel picked equal to Port connects to itself with no listener at all: not counted.
inline bool Accepts(int Port)
{
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool OK = connect(FD, (sockaddr *)&A, sizeof(A)) == 0;
  sockaddr_in Own{};
  socklen_t Len = sizeof(Own);
  if (OK && getsockname(FD, (sockaddr *)&Own, &Len) == 0 && Own.sin_port == A.sin_port)
    OK = false;
  close(FD);
  return OK;
}

// TRUE when process Pid holds a socket listening on TCP port Port (a port another test's
// process took meanwhile is not the server's).
inline bool ListensOn(pid_t Pid, int Port)
{
  std::set<std::string> Inodes;
  for (const char *Table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream In(Table);
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line)) {
      std::istringstream F(Line);
      std::string Slot, Local, Remote, State, Queues, Timer, Retr, Uid, Timeout, Inode;
      if (!(F >> Slot >> Local >> Remote >> State >> Queues >> Timer >> Retr >> Uid >> Timeout >> Inode))
        continue;
      size_t Colon = Local.rfind(':');
      if (State == "0A" && Colon != std::string::npos &&
          std::stoi(Local.substr(Colon + 1), nullptr, 16) == Port)
        Inodes.insert("socket:[" + Inode + "]");
    }
  }
  if (Inodes.empty())
    return false;
  std::string FDDir = "/proc/" + std::to_string(Pid) + "/fd";
  DIR *D = opendir(FDDir.c_str());
  if (D == nullptr)
    return false;
  bool Found = false;
  while (dirent *E = readdir(D)) {
    char Target[128];
    ssize_t N = readlink((FDDir + "/" + E->d_name).c_str(), Target, sizeof(Target) - 1);
    if (N > 0 && Inodes.count(std::string(Target, N)) > 0) {
      Found = true;
      break;
    }
  }
  closedir(D);
  return Found;
}

// The real server as a subprocess, on a home directory of its own.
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

  // Runs kuvo with Args; Env adds to the fixed environment (home, path, time zone). The
  // sanitizers' options of the test pass on too, so that a sanitizer build checks the server
  // as strictly as the test (and lets its user-interface child start threads).
  void Start(std::vector<std::string> Args, std::vector<std::string> Env = {})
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
                                const_cast<char *>("TZ=UTC")};
    for (const char *Name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char *Value = getenv(Name);
      if (Value != nullptr)
        Env.push_back(std::string(Name) + "=" + Value);
    }
    for (std::string &E : Env)
      Envp.push_back(E.data());
    Envp.push_back(nullptr);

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

  // TRUE once the server itself accepts connections on Port; FALSE when it ended or took too
  // long.
  bool WaitUntilListening(int Port)
  {
    auto Until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < Until) {
      if (ListensOn(Pid, Port) && Accepts(Port))
        return true;
      if (waitpid(Pid, &EndStatus, WNOHANG) == Pid) {
        Ended = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // TRUE once Ready holds; FALSE when the process ended first or it took too long.
  bool WaitUntil(const std::function<bool()> &Ready)
  {
    auto Until = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < Until) {
      if (Ready())
        return true;
      if (waitpid(Pid, &EndStatus, WNOHANG) == Pid) {
        Ended = true;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // TRUE while the process has not ended.
  bool Running()
  {
    if (Ended)
      return false;
    if (waitpid(Pid, &EndStatus, WNOHANG) == Pid)
      Ended = true;
    return !Ended;
  }

  std::string Stderr() const { return ReadFile(ErrFile); }

  // How a process found ended by WaitUntil, WaitUntilListening or Running ended, for
  // failure messages.
  std::string Ending() const
  {
    if (!Ended || EndStatus < 0)
      return "not seen ending";
    if (WIFSIGNALED(EndStatus))
      return "ended by signal " + std::to_string(WTERMSIG(EndStatus));
    return "exited with status " + std::to_string(WEXITSTATUS(EndStatus));
  }

  std::string HomeDir;
  std::string ErrFile;
  pid_t Pid = -1;
  bool Ended = true;
  int EndStatus = -1; // wait status once seen ending
};

} // namespace ksystest
