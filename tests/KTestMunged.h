// A private munged for tests: its own new key, its socket and files in a directory of the
// test, run in the foreground as a child of the test process. The kernel ends it with the
// test, so that a test killed outright (as one that runs out of time is) leaves none behind;
// a daemon that forked away would outlive it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ktest {

// Starts munged on Socket with a new key and its files in Dir (which munged wants searchable
// by all and writable by no one else) and waits until the socket is there. Its pid; -1 with
// Why filled when munged is missing, ended or never made its socket.
inline pid_t StartMunged(const std::string &Dir, const std::string &Socket, std::string *Why)
{
  if (access("/usr/sbin/munged", X_OK) != 0 || access("/usr/sbin/mungekey", X_OK) != 0) {
    *Why = "munged is not installed";
    return -1;
  }
  const std::string Key = Dir + "/munge.key";
  if (system(("/usr/sbin/mungekey --create --keyfile=" + Key + " >/dev/null 2>&1").c_str()) != 0) {
    *Why = "mungekey cannot make a key";
    return -1;
  }
  std::vector<std::string> Args = {"/usr/sbin/munged",           "--force",
                                   "--foreground",               "--socket=" + Socket,
                                   "--key-file=" + Key,          "--pid-file=" + Dir + "/munged.pid",
                                   "--log-file=" + Dir + "/munged.log",
                                   "--seed-file=" + Dir + "/munged.seed"};
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const pid_t Test = getpid();
  const pid_t Pid = fork();
  if (Pid < 0) {
    *Why = std::string("fork: ") + strerror(errno);
    return -1;
  }
  if (Pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != Test)
      _exit(127);
    const int Null = open("/dev/null", O_RDWR);
    dup2(Null, 1);
    dup2(Null, 2);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  struct stat St;
  for (int I = 0; I < 1000; I++) {
    if (stat(Socket.c_str(), &St) == 0)
      return Pid;
    if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
      *Why = "munged ended at start";
      return -1;
    }
    usleep(10000);
  }
  kill(Pid, SIGKILL);
  waitpid(Pid, nullptr, 0);
  *Why = "munged made no socket";
  return -1;
}

// Stops a munged that StartMunged started; nothing for -1.
inline void StopMunged(pid_t Pid)
{
  if (Pid <= 0)
    return;
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
}

} // namespace ktest
