// Small helpers that many test files need: reading a file, splitting lines, a heap copy of a
// string, waiting for a child, a test user and group. Test binaries compile several test files
// as one unit, so a helper that two files would each define for themselves lives here once.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KUMem.h"
#include "kuvo-job.h"

namespace ktest {

// The uid and gid of "nobody" on Debian.
inline constexpr int Nobody = 65534;

// The whole content of Path, byte for byte; empty when it cannot be read.
inline std::string ReadFile(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

// Text split at line feeds; a final line feed ends the last line and adds no empty one.
inline std::vector<std::string> Lines(const std::string &Text)
{
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    Out.push_back(Line);
  return Out;
}

// A copy of S in memory that KUFree releases.
inline char *Dup(const char *S)
{
  char *P = nullptr;
  KUStrDup(&P, S);
  return P;
}

// One of J's kjtext_t texts set to P's bytes, an empty P kept as an empty text (the job holds
// a counted copy: P stays the caller's); P null lets the text go.
inline void PointText(kjob_t *J, kjtext_t &T, const char *P)
{
  KJobPutText(J, T, (P != nullptr) ? strdup(P) : nullptr);
}

// Reaps child PID and returns its wait status (-1 when it cannot be waited for).
inline int WaitPid(pid_t PID)
{
  int Status = -1;
  while (waitpid(PID, &Status, 0) < 0 && errno == EINTR)
    ;
  return Status;
}

// Waits until child P has ended, without reaping it.
inline void AwaitExit(pid_t P)
{
  siginfo_t Info;
  while (waitid(P_PID, (id_t)P, &Info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
    ;
}

// Makes sure that User exists with Group among its groups, with login shell Shell; creates
// them (as root) when missing. Test binaries run in parallel, so creation is serialised
// through a lock file. FALSE when they are missing and cannot be made.
inline bool EnsureTestUser(const std::string &User, const std::string &Group,
                           const std::string &Shell)
{
  if (getpwnam(User.c_str()) != nullptr && getgrnam(Group.c_str()) != nullptr)
    return true;
  if (geteuid() != 0)
    return false;
  int L = open("/tmp/kuvo-test-useradd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (L < 0 || flock(L, LOCK_EX) != 0) {
    if (L >= 0)
      close(L);
    return false;
  }
  std::string AddGroup = "groupadd " + Group + " >/dev/null 2>&1";
  std::string AddUser = "useradd -M -U -G " + Group + " -s " + Shell + " " + User +
                        " >/dev/null 2>&1";
  for (int Try = 0; Try < 100 && getgrnam(Group.c_str()) == nullptr; Try++)
    (void)!system(AddGroup.c_str());
  for (int Try = 0; Try < 100 && getpwnam(User.c_str()) == nullptr; Try++)
    (void)!system(AddUser.c_str());
  close(L);
  return getpwnam(User.c_str()) != nullptr && getgrnam(Group.c_str()) != nullptr;
}

// The two test users, each with its own primary group and one supplementary group: "kuvoj"
// cannot log in, "kuvok" has /bin/sh for tests that run its scripts.
// A job id made from a table row's label: blanks become "-", since job ids hold none.
inline std::string JobID(const char *Label)
{
  std::string ID = (Label != nullptr) ? Label : "";
  for (char &C : ID)
    if (C == ' ' || C == '\t')
      C = '-';
  return ID;
}

inline constexpr const char *JobUser = "kuvoj";
inline constexpr const char *JobGroup = "kuvojgrp";
inline constexpr const char *ShellUser = "kuvok";
inline constexpr const char *ShellGroup = "kuvokgrp";

inline bool EnsureJobUser() { return EnsureTestUser(JobUser, JobGroup, "/usr/sbin/nologin"); }
inline bool EnsureShellUser() { return EnsureTestUser(ShellUser, ShellGroup, "/bin/sh"); }

} // namespace ktest
