/*
 * Writes small configuration files into a temporary home, loads them with KSysLoadConfig and
 * checks what arrives in the globals KSched, KPar, KGMetric, NodeCfgTable and klog. One load can
 * draw on the named file, kuvo.dat, included files and kuvo-private.cfg, so a test writes those it
 * needs before the call. State that steers the load, such as StrictConfigCheck or CfgDir, has to
 * be set first as well. The loads pass kcmForce except one, which shows that text already held is
 * otherwise kept.
 */
#include "KCfgLoad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KPar.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "KTestLog.h"
#include "../sched/KSchedParamTestUtil.h"
#include "kuvo-global.h"

namespace {

// A fresh server whose home is a temporary directory: configuration files are written into it.
class KSysLoadConfigTest : public KSchedCfgFixture {};

} // namespace

TEST_F(KSysLoadConfigTest, LoadsTheWholeConfiguration)
{
  // The 80 letters on top of the home path make a name long enough to show that LOGDIR is stored
  // whole.
  std::string LongLog = Home.Path + "/" + std::string(80, 'l');
  ASSERT_EQ(0, mkdir(LongLog.c_str(), 0755));
  Write("kuvo.dat", "BACKFILLDEPTH 5\nLOGLEVEL 1\n");
  // Good and bad lines are mixed to check their order: LOGLEVEL is 1 from kuvo.dat, then 2, abc is
  // refused, and 3 comes last; BACKFILLDEPTH goes from 5 to 9. NOSUCHPARAMETER and the
  // BACKFILLPOLICY without a value must not stop the lines after them.
  Write("kuvo.cfg", "# site configuration\n"
                    "SCHEDCFG[site] SERVER=localhost:45000 MODE=MONITOR\n"
                    "LOGDIR " + LongLog + "\n"
                    "LOGLEVEL 2\n"
                    "LOGLEVEL abc\n"
                    "BACKFILLDEPTH 9\n"
                    "BACKFILLPOLICY[batch] GREEDY\n"
                    "NOSUCHPARAMETER 12\n"
                    "BACKFILLPOLICY\n"
                    "NODECFG[n1] FEATURES=fast\n"
                    "MAXGMETRIC 8\n"
                    "SPOOLDIR spool\n"
                    "#INCLUDE extra.cfg\n"
                    "LOGLEVEL 3\n");
  // Reached through the #INCLUDE line, so the UseTTC flag and the retry time of 45 checked below
  // prove that the include was followed.
  Write("extra.cfg", "PARCFG[batch] FLAGS=UseTTC\nRESERVATIONRETRYTIME 45\n");
  // Mode 0600 is needed: a private file that group or others can read is refused, and MongoUser
  // would stay unset.
  Write("kuvo-private.cfg", "MONGOUSER kuvo\nMONGOPASSWORD Pa55\n", 0600);

  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(0, KSched.ConfigExitStatus);

  EXPECT_STREQ("site", KSched.Name);
  EXPECT_EQ(45000, KSched.ServerPort);
  EXPECT_EQ(ksmMonitor, KSched.Mode);
  EXPECT_EQ(3, klog.Threshold.load());        // the last good line wins, the bad one is skipped
  EXPECT_EQ(9, KPar[0].BFDepth);              // the main file comes after kuvo.dat
  EXPECT_EQ(LongLog + "/", KSched.LogDir);    // a long path is never cut
  // A relative SPOOLDIR is joined to the home directory; the double slash is the text exactly as
  // stored, so the comparison has to keep it.
  EXPECT_EQ(Home.Path + "//spool", std::string(KSched.SpoolDir));
  EXPECT_EQ(8, KGMetric.Size);                // sized before the registry was made
  EXPECT_EQ(45UL, KPar[0].RsvRetryTime);      // from the included file
  ASSERT_NE(nullptr, Par("batch"));
  EXPECT_EQ(kbfGreedy, Par("batch")->BFPolicy);
  EXPECT_TRUE(bmisset(&Par("batch")->Flags, kpfUseTTC));
  EXPECT_STREQ("ALL", KPar[0].Name);
  EXPECT_EQ(1u, NodeCfgTable.count("n1"));
  EXPECT_EQ("kuvo", KSched.MongoUser);
  ASSERT_NE(nullptr, KSched.DatBuffer);
  EXPECT_NE(nullptr, strstr(KSched.DatBuffer, "BACKFILLDEPTH 5"));
  ASSERT_NE(nullptr, KSched.DefaultN);
  EXPECT_STREQ("DEFAULT", KSched.DefaultN->Name);
  EXPECT_EQ(Home.Path + "/.kuvo.key", std::string(KSched.KeyFile));
  EXPECT_EQ((int)geteuid(), KSched.UID);
}

// A line the load cannot take (a mistyped keyword, a value its parameter refuses, a secret in
// the public file) is logged once at the default log level, with the reason and the secret
// masked, and kept for the diagnostics until the next load; the lines around it still apply.
TEST_F(KSysLoadConfigTest, RefusedLinesAreLoggedAtTheDefaultLevelAndKept)
{
  KTestLog Log;
  // Level 0 is set here and again by the LOGLEVEL 0 line, so a refusal found in the log was
  // written at that level.
  Log.Start(0);
  Write("kuvo.cfg", "LOGLEVEL 0\n"
                    "RMPOLLINTERVL 5\n"
                    "BACKFILLDEPTH 9\n"
                    "BACKFILLDEPTH lots\n"
                    "MESSAGEQUEUESECRETKEY Zq81secret\n"
                    "NODECFG[n1] FEATURES=fast\n");
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  // The refused value "lots" leaves the 9 of the line before it in place.
  EXPECT_EQ(9, KPar[0].BFDepth);
  EXPECT_EQ(1u, NodeCfgTable.count("n1"));
  const std::vector<std::string> Refused = KCfgRefusedLines();
  std::string All;
  for (const std::string &L : Refused)
    All += L + "\n";
  // The mistyped keyword, the second BACKFILLDEPTH and the secret key make three; NODECFG and the
  // two good number lines must not be among them.
  ASSERT_EQ(3u, Refused.size()) << All;
  EXPECT_NE(std::string::npos, All.find("RMPOLLINTERVL 5  (unknown parameter)")) << All;
  EXPECT_NE(std::string::npos, All.find("BACKFILLDEPTH lots  (")) << All;
  EXPECT_NE(std::string::npos, All.find("MESSAGEQUEUESECRETKEY")) << All;
  EXPECT_EQ(std::string::npos, All.find("Zq81secret")) << "a secret is shown";
  const std::string Text = Log.Text();
  for (const char *Line : {"RMPOLLINTERVL 5", "BACKFILLDEPTH lots", "MESSAGEQUEUESECRETKEY"}) {
    SCOPED_TRACE(Line);
    const std::string Said = std::string("configuration line '") + Line;
    const size_t At = Text.find(Said);
    EXPECT_NE(std::string::npos, At) << Text;
    // Searching again from one past the first hit finds a repeat of the same message.
    EXPECT_EQ(std::string::npos, Text.find(Said, At + 1)) << "logged twice: " << Text;
  }
  EXPECT_EQ(std::string::npos, Text.find("Zq81secret")) << "a secret is logged";

  // The next load starts afresh.
  Write("kuvo.cfg", "BACKFILLDEPTH 4\n");
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_TRUE(KCfgRefusedLines().empty());
  KCfgRefusedLinesReset();
}

// The key file lies in the configuration directory, named with one slash whether or not the
// directory's name ends with one; a KEYFILE line names it instead.
TEST_F(KSysLoadConfigTest, KeyFileIsNamedWithOneSlash)
{
  struct Case {
    std::string Dir;
    std::string Line;
    std::string Want;
  };
  // The first two cases differ in the closing slash of the directory and want the same name; the
  // third gives a full path, which is taken as it stands.
  const std::vector<Case> Cases = {
      {Home.Path + "/", "", Home.Path + "/.kuvo.key"},
      {Home.Path, "", Home.Path + "/.kuvo.key"},
      {Home.Path, "KEYFILE " + Home.Path + "/other.key\n", Home.Path + "/other.key"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Dir + " " + C.Line);
    Write("kuvo.cfg", "SERVERPORT 45000\n" + C.Line);
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s", C.Dir.c_str());
    // Cleared before each load: the first two cases want the same name, so a value left by one
    // would let the next pass.
    KSched.KeyFile[0] = '\0';
    ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
    EXPECT_EQ(C.Want, std::string(KSched.KeyFile));
  }
}

// With no kuvo.cfg in the home directory itself, the load finds the one in etc and moves CfgDir
// there, with a closing slash. The private file is then taken from etc too, as MongoUser shows.
TEST_F(KSysLoadConfigTest, FallsBackToTheEtcDirectory)
{
  ASSERT_EQ(0, mkdir((Home.Path + "/etc").c_str(), 0755));
  Write("etc/kuvo.cfg", "BACKFILLDEPTH 4\n");
  Write("etc/kuvo-private.cfg", "MONGOUSER etcuser\n", 0600);
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(Home.Path + "/etc/", KSched.CfgDir);
  EXPECT_EQ(4, KPar[0].BFDepth);
  EXPECT_EQ("etcuser", KSched.MongoUser);
}

TEST_F(KSysLoadConfigTest, NeverReadsTheCurrentDirectory)
{
  char Cwd[4096];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  std::string Other = Home.Path + "/cwd";
  ASSERT_EQ(0, mkdir(Other.c_str(), 0755));
  Write("cwd/local.cfg", "BACKFILLDEPTH 6\n");
  ASSERT_EQ(0, chdir(Other.c_str()));
  // The result is held in Rc so that the old working directory is restored before it is checked; a
  // failed check must not leave the process in a directory that belongs to this test.
  int Rc = KSysLoadConfig("local.cfg", kcmForce);
  ASSERT_EQ(0, chdir(Cwd));
  EXPECT_EQ(FAILURE, Rc);
  // A failed load leaves no text behind; an empty or null name fails as well.
  EXPECT_EQ(nullptr, KSched.ConfigBuffer);
  EXPECT_EQ(FAILURE, KSysLoadConfig("", kcmForce));
  EXPECT_EQ(FAILURE, KSysLoadConfig(nullptr, kcmForce));
}

TEST_F(KSysLoadConfigTest, AbsoluteNameIsReadWhereItIs)
{
  ASSERT_EQ(0, mkdir((Home.Path + "/alt").c_str(), 0755));
  Write("alt/site.cfg", "BACKFILLDEPTH 13\n");
  Write("alt/kuvo-private.cfg", "MONGOUSER alt\n", 0600);
  ASSERT_EQ(SUCCESS, KSysLoadConfig((Home.Path + "/alt/site.cfg").c_str(), kcmForce));
  EXPECT_EQ(13, KPar[0].BFDepth);
  EXPECT_EQ("alt", KSched.MongoUser); // the private file sits beside the file read
}

// SPOOLDIR names a directory that was not made. Under StrictConfigCheck this fails the load and
// sets ConfigExitStatus to 1.
TEST_F(KSysLoadConfigTest, StrictCheckStopsOnMissingDirectories)
{
  Write("kuvo.cfg", "SPOOLDIR " + Home.Path + "/nospool\n");
  KSched.StrictConfigCheck = TRUE;
  EXPECT_EQ(FAILURE, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(1, KSched.ConfigExitStatus);
}

TEST_F(KSysLoadConfigTest, StrictCheckPassesWithEveryDirectory)
{
  for (const char *D : {"/log", "/spool", "/stats", "/tools"})
    ASSERT_EQ(0, mkdir((Home.Path + D).c_str(), 0755));
  // Relative and full names are mixed: log, stats and tools are looked up under the home
  // directory, while SPOOLDIR is given in full.
  Write("kuvo.cfg", "LOGDIR log\nSPOOLDIR " + Home.Path + "/spool\nSTATDIR stats\nTOOLSDIR tools\n");
  KSched.StrictConfigCheck = TRUE;
  EXPECT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(0, KSched.ConfigExitStatus);
}

TEST_F(KSysLoadConfigTest, HeldTextIsKeptUnlessForced)
{
  Write("kuvo.cfg", "BACKFILLDEPTH 2\n");
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(2, KPar[0].BFDepth);
  Write("kuvo.cfg", "BACKFILLDEPTH 7\n");
  // Without kcmForce the text of the first load is used again, so the depth stays 2 although the
  // file now says 7.
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmNONE));
  EXPECT_EQ(2, KPar[0].BFDepth);
  ASSERT_EQ(SUCCESS, KSysLoadConfig("kuvo.cfg", kcmForce));
  EXPECT_EQ(7, KPar[0].BFDepth);
}
