// Helpers shared by the server process tests: a temporary directory removed at the end,
// whole-file reads and writes, the time zone, and epoch seconds of a UTC date.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace ksystest {

inline std::string ReadFile(const std::string &Path)
{
  std::ifstream In(Path, std::ios::binary);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

inline void WriteFile(const std::string &Path, const std::string &Text)
{
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

inline bool Exists(const std::string &Path)
{
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

inline void RemoveTree(const std::string &D)
{
  DIR *DP = opendir(D.c_str());
  if (DP == nullptr)
    return;
  while (struct dirent *E = readdir(DP)) {
    std::string Name = E->d_name;
    if (Name == "." || Name == "..")
      continue;
    std::string Full = D + "/" + Name;
    struct stat St;
    if (lstat(Full.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
      RemoveTree(Full);
    else
      unlink(Full.c_str());
  }
  closedir(DP);
  rmdir(D.c_str());
}

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir()
  {
    char Tmpl[] = "/tmp/kuvo-ksys-XXXXXX";
    if (mkdtemp(Tmpl) != nullptr)
      Path = Tmpl;
  }
  ~TempDir() { RemoveTree(Path); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string Path;
};

// Dates in these tests are written in UTC.
inline void UseUTC()
{
  setenv("TZ", "UTC", 1);
  tzset();
}

// Epoch seconds of a UTC date and time (the test's input, not an expectation).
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
