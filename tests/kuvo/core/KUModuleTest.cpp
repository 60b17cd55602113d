#include "KUModule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kuvo-base.h"

namespace {

// A directory of its own per test, with copies of the fixture modules built beside the test
// binary (tests/kuvo/core/CMakeLists.txt) under the names the loader looks for.
class KUModuleTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char T[] = "/tmp/kuvo-module-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(T));
    Dir = T;
    chmod(Dir.c_str(), 0755);
    KUModuleSetDir(Dir.c_str());
  }
  void TearDown() override
  {
    KUModuleSetDir(nullptr);
    std::string Cmd = "rm -rf '" + Dir + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
  }
  // Copies fixture From (a file of the fixture directory) as module Name with Mode.
  void Install(const char *From, const std::string &Name, mode_t Mode)
  {
    const std::string To = Dir + "/kuvo-" + Name + ".so";
    std::ifstream In(std::string(KUVO_TEST_BINARY_DIR) + "/tests/kuvo/core/modules/" + From, std::ios::binary);
    ASSERT_TRUE(In.good()) << From;
    std::ofstream Out(To, std::ios::binary);
    Out << In.rdbuf();
    Out.close();
    ASSERT_EQ(0, chmod(To.c_str(), Mode));
  }
  std::string Dir;
};

} // namespace

TEST_F(KUModuleTest, LoadsAModuleOnceAndHandsBackItsTable)
{
  Install("kuvo-fixture-good.so", "fixturegood", 0755);
  EXPECT_FALSE(KUModuleIsLoaded("fixturegood"));
  char EMsg[KMAX_LINE] = "";
  const void *T = KUModuleLoad("fixturegood", EMsg);
  ASSERT_NE(nullptr, T) << EMsg;
  EXPECT_EQ(KUVO_MODULE_ABI, static_cast<const int *>(T)[0]);
  EXPECT_EQ(4242, static_cast<const int *>(T)[1]);
  EXPECT_TRUE(KUModuleIsLoaded("fixturegood"));
  // Loaded once: the file may go, the table stays.
  ASSERT_EQ(0, unlink((Dir + "/kuvo-fixturegood.so").c_str()));
  EXPECT_EQ(T, KUModuleLoad("fixturegood", EMsg));
}

TEST_F(KUModuleTest, TwoModulesAreTwoTables)
{
  // Each module is known by its own file: the second is not taken for the first.
  Install("kuvo-fixture-one.so", "fixtureone", 0755);
  Install("kuvo-fixture-two.so", "fixturetwo", 0755);
  char EMsg[KMAX_LINE] = "";
  const void *One = KUModuleLoad("fixtureone", EMsg);
  const void *Two = KUModuleLoad("fixturetwo", EMsg);
  ASSERT_NE(nullptr, One) << EMsg;
  ASSERT_NE(nullptr, Two) << EMsg;
  EXPECT_NE(One, Two);
}

TEST_F(KUModuleTest, RefusesWhatItMayNotLoadAndSaysWhy)
{
  struct Row {
    const char *Name;    // case
    const char *Fixture; // file installed; null: none
    const char *Module;  // name asked for
    mode_t Mode;         // of the file
    mode_t DirMode;      // of the directory
    const char *Want;    // in the message
  };
  const Row Rows[] = {
      {"missing file", nullptr, "fixturemiss", 0755, 0755, "cannot open module '"},
      {"group may write it", "kuvo-fixture-good.so", "fixturegw", 0775, 0755, "others may write it"},
      {"others may write it", "kuvo-fixture-good.so", "fixtureow", 0757, 0755, "others may write it"},
      {"others may write the directory", "kuvo-fixture-good.so", "fixturedw", 0755, 0777,
       "module directory '"},
      {"no entry of its name", "kuvo-fixture-noentry.so", "fixturenoentry", 0755, 0755,
       "has no entry KuvoModule_fixturenoentry"},
      {"another interface", "kuvo-fixture-oldabi.so", "fixtureoldabi", 0755, 0755,
       "was built for interface 0, the server needs"},
      {"not a shared object", "KUModuleTest.notso", "fixturetext", 0755, 0755, "cannot load module '"},
      {"a path for a name", nullptr, "../x", 0755, 0755, "invalid module name '../x'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.Fixture != nullptr)
      Install(R.Fixture, R.Module, R.Mode);
    ASSERT_EQ(0, chmod(Dir.c_str(), R.DirMode));
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(nullptr, KUModuleLoad(R.Module, EMsg));
    EXPECT_NE(nullptr, strstr(EMsg, R.Want)) << EMsg;
    EXPECT_FALSE(KUModuleIsLoaded(R.Module));
    ASSERT_EQ(0, chmod(Dir.c_str(), 0755));
  }
}

TEST_F(KUModuleTest, AFailureIsTriedAgain)
{
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(nullptr, KUModuleLoad("fixturelate", EMsg));
  Install("kuvo-fixture-late.so", "fixturelate", 0755);
  EXPECT_NE(nullptr, KUModuleLoad("fixturelate", EMsg)) << EMsg;
}

TEST_F(KUModuleTest, ModulesComeFromBesideTheProgramUnlessSet)
{
  EXPECT_EQ(Dir, KUModuleDir());
  KUModuleSetDir(nullptr);
  char Self[4096];
  const ssize_t N = readlink("/proc/self/exe", Self, sizeof(Self) - 1);
  ASSERT_GT(N, 0);
  Self[N] = '\0';
  std::string Want(Self);
  Want = Want.substr(0, Want.rfind('/'));
  EXPECT_EQ(Want, KUModuleDir());
}
