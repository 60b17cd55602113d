/*
 * Checks how SCHEDCFG lines and configuration files are applied to the global scheduler record.
 * Single lines go through KSchedProcessConfig, whole texts through KSchedLoadConfig, and files
 * found on disk through KSchedPreLoadConfig. A bad attribute does not make the call fail: the old
 * value is kept and a message is added to the scheduler's message list, which several tests count.
 * The fixture resets the record, the file cache and that list between tests.
 */
#include "KSchedCfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KFU.h"
#include "KMB.h"
#include "KSchedTestUtil.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Gives each test a running scheduler in normal mode with a known port and node table size, so a
// refused attribute shows up as an unchanged value.
class KSchedCfgTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KFUCacheInitialize(nullptr);
    // This size is the upper limit that JOBMAXNODECOUNT is checked against.
    KSched.M[kxoNode] = 5120;
    KSched.ServerPort = 42559;
    KSched.Mode = ksmNormal;
    KSched.State = kssmRunning;
  }
  void TearDown() override
  {
    // The message list is freed while KSched.MB still points to it, before the record is reset.
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KFUCacheInitialize(nullptr);
  }

  // KSchedProcessConfig takes a writable buffer, so the value is copied and a string literal is
  // never passed to it.
  int Process(const char *Value, bool Limited = false)
  {
    std::string Copy = Value;
    return KSchedProcessConfig(&KSched, Copy.data(), Limited);
  }

  // Messages of the scheduler's list that contain Text.
  int Messages(const char *Text)
  {
    // Adds up the Count of each match and not the number of entries, because a repeated message
    // can be held as one entry with a higher count.
    int N = 0;
    for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strstr(M->Data, Text) != nullptr)
        N += M->Count;
    return N;
  }
};

} // namespace

TEST_F(KSchedCfgTest, ServerAndModeFromOneLine)
{
  ASSERT_EQ(SUCCESS, Process("SERVER=host1:4000 MODE=monitor"));
  EXPECT_STREQ("host1", KSched.ServerHost);
  EXPECT_EQ(4000, KSched.ServerPort);
  EXPECT_EQ(ksmMonitor, KSched.Mode);
  EXPECT_EQ(ksmMonitor, KSched.SpecMode);
}

TEST_F(KSchedCfgTest, ServerWithoutPortKeepsThePort)
{
  ASSERT_EQ(SUCCESS, Process("SERVER=host2"));
  EXPECT_STREQ("host2", KSched.ServerHost);
  EXPECT_EQ(42559, KSched.ServerPort);
}

TEST_F(KSchedCfgTest, ServerPortOutsideThePortRangeIsRefusedWithTheHost)
{
  struct Row {
    const char *Name, *Value;
    bool Applied;
    int WantPort;
  };
  // The accepted range is 1 to 65535. 4294967297 is 2^32 + 1, which would pass as port 1 if it
  // were cut to 32 bits before the check.
  const Row Rows[] = {
      {"lowest port", "SERVER=hostA:1", true, 1},
      {"highest port", "SERVER=hostA:65535", true, 65535},
      {"port 0", "SERVER=hostB:0", false, 42559},
      {"highest port + 1", "SERVER=hostB:65536", false, 42559},
      {"negative port", "SERVER=hostB:-1", false, 42559},
      {"2^32 + 1 would wrap to 1", "SERVER=hostB:4294967297", false, 42559},
      {"past 64 bits", "SERVER=hostB:99999999999999999999", false, 42559},
      {"empty port", "SERVER=hostB:", false, 42559},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.ServerPort = 42559;
    KUStrCpy(KSched.ServerHost, "before", sizeof(KSched.ServerHost));
    // Messages stay in the list from row to row, so each row compares against the count taken just
    // before its call.
    int Notes = Messages("SCHEDCFG attribute SERVER not applied");
    ASSERT_EQ(SUCCESS, Process(R.Value));
    EXPECT_EQ(R.WantPort, KSched.ServerPort);
    // Host and port are applied together or not at all: a bad port also keeps the old host.
    EXPECT_STREQ(R.Applied ? "hostA" : "before", KSched.ServerHost);
    EXPECT_EQ(Notes + (R.Applied ? 0 : 1), Messages("SCHEDCFG attribute SERVER not applied"));
  }
}

TEST_F(KSchedCfgTest, JobIdsPastTheIntRangeAreRefused)
{
  // Distinct starting values show that each refused ID leaves its own field alone.
  KSched.MinJobCounter = 7;
  KSched.MaxJobCounter = 70;
  KSched.MaxRecordedCJobID = 700;
  ASSERT_EQ(SUCCESS,
            Process("MINJOBID=4294967297 MAXJOBID=-1 MAXRECORDEDCJOBID=99999999999999999999"));
  EXPECT_EQ(7, KSched.MinJobCounter);
  EXPECT_EQ(70, KSched.MaxJobCounter);
  EXPECT_EQ(700, KSched.MaxRecordedCJobID);
  // The message names the attribute, the rejected text and the allowed range.
  EXPECT_EQ(1, Messages("SCHEDCFG attribute MINJOBID not applied: '4294967297' is outside 0 to "
                        "2147483647"));
  EXPECT_EQ(1, Messages("SCHEDCFG attribute MAXJOBID not applied"));
  EXPECT_EQ(1, Messages("SCHEDCFG attribute MAXRECORDEDCJOBID not applied"));

  // Both ends of the range, 0 and the largest int, are accepted.
  ASSERT_EQ(SUCCESS, Process("MINJOBID=0 MAXJOBID=2147483647"));
  EXPECT_EQ(0, KSched.MinJobCounter);
  EXPECT_EQ(2147483647, KSched.MaxJobCounter);
}

TEST_F(KSchedCfgTest, ModeVariants)
{
  struct Row { const char *Value; KSchedModeEnum Mode; KSchedStateEnum State; };
  // TEST is another name for monitor mode, slave mode also pauses the scheduler, and an unknown
  // mode changes nothing.
  const Row Rows[] = {{"MODE=TEST", ksmMonitor, kssmRunning},
                      {"MODE=slave", ksmSlave, kssmPaused},
                      {"MODE=bogus", ksmNormal, kssmRunning}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    KSched.Mode = ksmNormal;
    KSched.State = kssmRunning;
    ASSERT_EQ(SUCCESS, Process(R.Value));
    EXPECT_EQ(R.Mode, KSched.Mode);
    EXPECT_EQ(R.State, KSched.State);
  }
  // A forced mode wins over the configuration, so MODE=NORMAL leaves the simulation mode in place.
  KSched.ForceMode = ksmSim;
  KSched.Mode = ksmSim;
  ASSERT_EQ(SUCCESS, Process("MODE=NORMAL"));
  EXPECT_EQ(ksmSim, KSched.Mode);
}

TEST_F(KSchedCfgTest, FlagsAccumulateOverLines)
{
  // Taking the names from the KSchedFlags table ties each name to its bit number, which is checked
  // below. The second line must add its flag without clearing the first.
  ASSERT_EQ(SUCCESS, Process(std::string("FLAGS=").append(KSchedFlags[1]).c_str()));
  ASSERT_EQ(SUCCESS, Process(std::string("FLAGS=").append(KSchedFlags[2]).c_str()));
  EXPECT_TRUE(bmisset(&KSched.Flags, 1));
  EXPECT_TRUE(bmisset(&KSched.Flags, 2));
}

TEST_F(KSchedCfgTest, UnknownTokensAreNotedEachTime)
{
  ASSERT_EQ(SUCCESS, Process("FOO=1 SERVER=h3"));
  ASSERT_EQ(SUCCESS, Process("FOO=1"));
  EXPECT_EQ(2, Messages("cannot parse attribute 'FOO=1'"));
  EXPECT_STREQ("h3", KSched.ServerHost); // the rest of the line still applies
}

TEST_F(KSchedCfgTest, AliasesKeepTheFirstEight)
{
  // Ten aliases are given for eight places, so a9 and a10 are dropped and the call still succeeds.
  ASSERT_EQ(SUCCESS, Process("SERVERALIAS=a1,a2,a3,a4,a5,a6,a7,a8,a9,a10"));
  EXPECT_STREQ("a1", KSched.ServerAlias[0]);
  EXPECT_STREQ("a8", KSched.ServerAlias[7]);
}

TEST_F(KSchedCfgTest, JobMaxNodeCountMustFitTheNodeTable)
{
  KSched.JobMaxNodeCount = 77;
  // The count must be above 0 and below the node table size: 0 and 5120 are refused, 5119 is the
  // largest accepted.
  ASSERT_EQ(SUCCESS, Process("JOBMAXNODECOUNT=0"));
  ASSERT_EQ(SUCCESS, Process("JOBMAXNODECOUNT=5120"));
  EXPECT_EQ(77, KSched.JobMaxNodeCount);
  ASSERT_EQ(SUCCESS, Process("JOBMAXNODECOUNT=5119"));
  EXPECT_EQ(5119, KSched.JobMaxNodeCount);
}

TEST_F(KSchedCfgTest, JobIdsFallbackHostAndVariables)
{
  // In VARLIST=a=1,b the first '=' ends the attribute name and the next one belongs to the
  // variable.
  ASSERT_EQ(SUCCESS, Process("MINJOBID=100 MAXJOBID=900 FBSERVER=backup:5000 VARLIST=a=1,b"));
  EXPECT_EQ(100, KSched.MinJobCounter);
  EXPECT_EQ(900, KSched.MaxJobCounter);
  EXPECT_STREQ("backup", KSched.AltServerHost);
  kln_t *L = nullptr;
  ASSERT_TRUE(KULLCheckCS(KSched.VarList, "a", &L));
  EXPECT_STREQ("1", (const char *)L->Ptr);
  ASSERT_TRUE(KULLCheckCS(KSched.VarList, "b", &L));
  // A variable given without a value is in the list with a null pointer, so readers must check for
  // that.
  EXPECT_EQ(nullptr, L->Ptr);
}

TEST_F(KSchedCfgTest, EmptyValueFails)
{
  EXPECT_EQ(FAILURE, Process(""));
  EXPECT_EQ(FAILURE, KSchedProcessConfig(nullptr, nullptr, false));
}

TEST_F(KSchedCfgTest, LoadAppliesEveryLineAndTheLastIndexNamesTheScheduler)
{
  // A writable array, as the loader takes the text through a non-const pointer. The RMPOLLINTERVAL
  // line belongs to another parameter and must not disturb the SCHEDCFG lines around it.
  char Text[] = "SCHEDCFG[alpha] SERVER=hostA:1234 FLAGS=x\n"
                "RMPOLLINTERVAL 30\n"
                "SCHEDCFG[beta] MODE=MONITOR\n"
                "SCHEDCFG MAXJOBID=50\n";
  ASSERT_EQ(SUCCESS, KSchedLoadConfig(Text, true));
  // The last line has no index, so the name stays "beta", from the last line that had one.
  EXPECT_STREQ("beta", KSched.Name);
  EXPECT_STREQ("hostA", KSched.ServerHost);
  EXPECT_EQ(1234, KSched.ServerPort);
  EXPECT_EQ(ksmMonitor, KSched.Mode);
  EXPECT_EQ(50, KSched.MaxJobCounter);
  EXPECT_EQ(FAILURE, KSchedLoadConfig(nullptr, true)); // no text held
}

TEST_F(KSchedCfgTest, PreLoadReadsTheFileAndItsDataFile)
{
  kschedtest::TempDir D;
  // The directory is stored with a final slash, in the form the home directory attribute also
  // uses.
  snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", D.Path.c_str());
  strcpy(KSched.ConfigFile, "kuvo.cfg");
  kschedtest::WriteFile(D.Path + "/kuvo.cfg", "SCHEDCFG[main] SERVER=hostP:7000\n");
  // The data file sits next to the configuration file with the ending .dat, and its lines are
  // applied as well: the server comes from one file and the mode from the other.
  kschedtest::WriteFile(D.Path + "/kuvo.dat", "SCHEDCFG[main] MODE=MONITOR\n");
  ASSERT_EQ(SUCCESS, KSchedPreLoadConfig());
  EXPECT_STREQ("main", KSched.Name);
  EXPECT_EQ(7000, KSched.ServerPort);
  EXPECT_EQ(ksmMonitor, KSched.Mode);
  ASSERT_NE(nullptr, KSched.DatBuffer);
  EXPECT_NE(nullptr, strstr(KSched.DatBuffer, "MODE=MONITOR"));
  EXPECT_EQ(FAILURE, KSchedPreLoadConfig()); // a text is held already
}

TEST_F(KSchedCfgTest, PreLoadFallsBackToTheEtcDirectory)
{
  kschedtest::TempDir D;
  ASSERT_EQ(0, mkdir((D.Path + "/etc").c_str(), 0755));
  snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", D.Path.c_str());
  snprintf(KSched.ConfigFile, sizeof(KSched.ConfigFile), "%s/kuvo.cfg", D.Path.c_str());
  // Points the system file at a path that does not exist, so that the search goes on to the etc
  // directory.
  KSched.SysCfgFile = D.Path + "/none/kuvo.cfg";
  kschedtest::WriteFile(D.Path + "/etc/kuvo.cfg", "SCHEDCFG[etc] SERVER=hostE\n");
  ASSERT_EQ(SUCCESS, KSchedPreLoadConfig());
  EXPECT_STREQ("etc", KSched.Name);
  // After the fallback both paths are rewritten to the place where the file was found.
  EXPECT_EQ(D.Path + "/etc/", KSched.CfgDir);
  EXPECT_EQ(D.Path + "/etc/kuvo.cfg", KSched.ConfigFile);
}

TEST_F(KSchedCfgTest, PreLoadFailsWithoutAnyFile)
{
  kschedtest::TempDir D;
  snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", D.Path.c_str());
  strcpy(KSched.ConfigFile, "kuvo.cfg");
  // The system file is ruled out too, so no place in the search has a file.
  KSched.SysCfgFile = D.Path + "/none/kuvo.cfg";
  EXPECT_EQ(FAILURE, KSchedPreLoadConfig());
  // A failed load holds no text, so the check for a text already held does not block a later try.
  EXPECT_EQ(nullptr, KSched.ConfigBuffer);
}
