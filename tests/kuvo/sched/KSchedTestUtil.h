// Helpers shared by the scheduler record's tests: a temporary directory removed at the end,
// whole-file reads, and a log opened on a file of that directory.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "KLog.h"
#include "KTestDir.h"
#include "KUBitmap.h"

namespace kschedtest {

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

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir : public KTestTempDir {
 public:
  TempDir() : KTestTempDir("kuvo-ksched") {}
};

// The current working directory ("" when unreadable).
inline std::string Cwd()
{
  char Buf[4096];
  return (getcwd(Buf, sizeof(Buf)) != nullptr) ? std::string(Buf) : std::string();
}

// Opens the log on Dir/kuvo.log with every facility and the given threshold.
inline std::string OpenLog(const std::string &Dir, int Threshold = 9)
{
  std::string Path = Dir + "/kuvo.log";
  klog.Threshold = Threshold;
  bmset(&klog.FacilityBM, fALL);
  KLogInitialize(Path.c_str(), -1, 1);
  return Path;
}

} // namespace kschedtest
