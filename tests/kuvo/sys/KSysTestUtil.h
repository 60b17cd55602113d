// Helpers shared by the server-process tests: a temporary directory, captured output,
// files, stand-in programs, child processes and UTC dates.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace ksystest {

// A directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir()
  {
    char Template[] = "/tmp/ksystest.XXXXXX";
    if (mkdtemp(Template) != nullptr)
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

} // namespace ksystest
