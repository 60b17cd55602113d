// Captures the server log of a test in a temporary file, so a test can read what was logged.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

class KTestLog {
 public:
  KTestLog() = default;
  KTestLog(const KTestLog &) = delete;
  KTestLog &operator=(const KTestLog &) = delete;
  ~KTestLog()
  {
    if (!Path.empty())
      unlink(Path.c_str());
  }

  // Opens a fresh log file at Threshold with Facility on (every facility by default); a file
  // an earlier Start opened is removed first.
  void Start(int Threshold, int Facility = fALL)
  {
    if (!Path.empty())
      unlink(Path.c_str());
    char Template[] = "/tmp/kuvotestlog.XXXXXX";
    int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    Path = Template;
    KLogInitialize(Template, -1, 0);
    klog.Threshold = Threshold;
    bmset(&klog.FacilityBM, Facility);
  }

  // Closes the log and returns all it holds.
  std::string Text()
  {
    KLogShutdown();
    std::ifstream In(Path);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }

 private:
  std::string Path; // the temporary file; removed with the object
};
