// Ways a state file can be one the server must not load, for tests of the loaders: each
// turns the good file at a path into a bad one, and Snapshot tells whether a loader left the
// bad file as it found it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kstatefiletest {

struct Spoil {
  const char *Kind;    // shown in the trace
  const char *Reason;  // a piece of the refusal message
  void (*Apply)(const std::string &Path);
};

// A user the tests (run as root or as the server's user) are not.
inline constexpr uid_t OtherUID = 65534;

inline std::vector<Spoil> Spoils()
{
  return {
      {"owned by another user", "owned by uid 65534",
       [](const std::string &P) { (void)!chown(P.c_str(), OtherUID, OtherUID); }},
      {"group-writable", "lets group or others write",
       [](const std::string &P) { chmod(P.c_str(), 0620); }},
      {"writable by others", "lets group or others write",
       [](const std::string &P) { chmod(P.c_str(), 0602); }},
      {"symbolic link", "symbolic link",
       [](const std::string &P) {
         std::string T = P + ".target";
         rename(P.c_str(), T.c_str());
         (void)!symlink(T.c_str(), P.c_str());
       }},
      {"FIFO", "not a regular file",
       [](const std::string &P) {
         unlink(P.c_str());
         mkfifo(P.c_str(), 0600);
       }},
  };
}

// What lstat and the bytes say of Path; equal snapshots mean the file was not touched.
inline std::string Snapshot(const std::string &Path)
{
  struct stat St {};
  if (lstat(Path.c_str(), &St) != 0)
    return "missing";
  std::ostringstream O;
  O << std::oct << St.st_mode << std::dec << ' ' << St.st_uid << ' ' << St.st_size << ' '
    << St.st_ino << ' ' << St.st_mtim.tv_sec << '.' << St.st_mtim.tv_nsec;
  if (S_ISREG(St.st_mode)) {
    std::ifstream In(Path, std::ios::binary);
    O << ' ' << In.rdbuf();
  }
  return O.str();
}

} // namespace kstatefiletest
