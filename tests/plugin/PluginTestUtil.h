// Fixture of the plug-in tests: a temporary plug-in directory into which the test libraries
// are copied under the names a test chooses, and a file the libraries note their
// initialize and finish calls in.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KNAllocPluginDir.h"
#include "KNL.h"
#include "KNode.h"
#include "KUStr.h"
#include "PluginManager.h"
#include "PluginNodeAllocate.h"
#include "kuvo-global.h"

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KSchedReset();
    KNodeTableReset();
    char Template[] = "/tmp/torus-plugin.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    ASSERT_EQ(0, chmod(Dir.c_str(), 0755));
    KNAllocPluginDirSetLibDir(Dir);
    Notes = Dir + ".notes";
    setenv("NALLOC_TEST_LOG", Notes.c_str(), 1);
  }
  void TearDown() override
  {
    KNAllocPluginDirSetLibDir("");
    unsetenv("NALLOC_TEST_LOG");
    unlink(Notes.c_str());
    KNodeTableReset();
    KLogReset();
    std::string Cmd = "rm -rf '" + Dir + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
  }
  // Copies the library From into the plug-in directory as lib<Name>.so (mode 0755); its path.
  std::string Install(const char *From, const std::string &Name)
  {
    const std::string To = Dir + "/lib" + Name + ".so";
    std::ifstream In(From, std::ios::binary);
    std::ofstream Out(To, std::ios::binary);
    Out << In.rdbuf();
    Out.close();
    EXPECT_EQ(0, chmod(To.c_str(), 0755));
    return To;
  }
  // The text of the PluginException that F throws; "" when it throws none.
  template <typename Fn>
  static std::string Thrown(Fn F)
  {
    try {
      F();
    } catch (const PluginException &E) {
      return E.what();
    }
    return "";
  }
  std::string NoteText()
  {
    std::ifstream In(Notes);
    std::stringstream SS;
    SS << In.rdbuf();
    return SS.str();
  }

  std::string Dir;   // the plug-in directory
  std::string Notes; // where the libraries note initialize and finish
};
