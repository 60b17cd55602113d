// Run-time reconfiguration: refusals, evaluation, the change itself and its persistence.
#include "KSysReconfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgParam.h"
#include "KCfgPrivate.h"
#include "KCfgShow.h"
#include "KFU.h"
#include "KMB.h"
#include "KCredDir.h"
#include "KPar.h"
#include "KSchedAdmin.h"
#include "KSysTestUtil.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The administrator loader belongs to the credential library above this one; the tests
// register one that records the lines it is given, so they see whether an ADMINCFG line was
// applied.
static std::vector<std::string> AdminLines;
// The loader is a plain function pointer with no context argument, so the lines go to a file-level
// vector. A null line is recorded as an empty string, because std::string cannot be built from
// null.
static int RecordAdminLine(const char *Buf)
{
  AdminLines.emplace_back(Buf != nullptr ? Buf : "");
  return SUCCESS;
}

namespace {

// The tests compare whole files, so this text must match the written database header byte for
// byte, including the final newline.
const char *DatHeader =
    "# DAT File --- Do Not Modify --- parameters in kuvo.cfg will override parameters here\n"
    "# This file is automatically modified by kuvo\n";

const kreconf_caller_t Admin = {krsAdmin, nullptr};

// Each test gets its own temporary configuration directory with a small kuvo.cfg, and known values
// in memory: a poll interval of 30 and a job limit of 4096. A refused or merely evaluated line is
// recognised by these values staying as they are.
class KSysReconfigureTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KCfgLineReset();
    KCfgPvtReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KFUCacheInitialize(nullptr);
    AdminLines.clear();
    // Value-initialised, so the members other than AdminLoadConfig are zero.
    kcreddir_t D{};
    D.AdminLoadConfig = RecordAdminLine;
    KCredDirSet(&D);
    ASSERT_FALSE(Home.Path.empty());
    // CfgDir ends with a slash while ConfigFile is a complete path; both must point into the same
    // temporary directory.
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", Home.Path.c_str());
    snprintf(KSched.ConfigFile, sizeof(KSched.ConfigFile), "%s/kuvo.cfg", Home.Path.c_str());
    KSched.UID = (int)geteuid();
    KSched.MaxRMPollInterval = 30;
    KSched.M[kxoJob] = 4096;
    kpar_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &P));
    ksystest::WriteFile(Home / "kuvo.cfg", "SCHEDCFG[site] MODE=NORMAL\nRMPOLLINTERVAL 30\n");
  }
  void TearDown() override
  {
    // Freed while KSched still holds the buffer, so before KSchedReset.
    KMBFree(&KSched.MB, TRUE);
    KCfgPvtReset();
    KCfgLineReset();
    KParReset();
    KSchedReset();
    KFUCacheInitialize(nullptr);
  }

  // Empties EMsg first, so a message seen after the call comes from that call. The defaults
  // describe an administrator's change that is applied in memory only; tests name just the flags
  // they need. LineNum comes last here although KSysReconfigure takes it before the message
  // buffer.
  int Run(const char *Line, kbool_t Persistent = FALSE, kbool_t Eval = FALSE,
          kbool_t Master = FALSE, const kreconf_caller_t *Caller = &Admin, int LineNum = 0)
  {
    EMsg[0] = '\0';
    return KSysReconfigure(Line, Persistent, Eval, Master, LineNum, EMsg, Caller);
  }

  // Any failure of stat counts as absent, not only a missing file.
  bool Exists(const std::string &Name)
  {
    struct stat St;
    return stat((Home / Name).c_str(), &St) == 0;
  }

  ksystest::TempDir Home;
  char EMsg[KMAX_LINE] = "";
};

} // namespace

TEST(KParamCanChangeAtRuntime, RefusesOnlyTheRestartParameters)
{
  KParamReset();
  KUBuildPList(KCfg, KParam);
  struct Row {
    const char *Name;
    int Want;
  };
  // Names are compared without regard to case, and an index such as "[x]" is ignored. The whole
  // name must match, so MAXJOBPERUSER is allowed although it begins with MAXJOB. An unknown or
  // empty name also yields 1: this function only singles out restart parameters and does not check
  // that a name exists.
  const Row Rows[] = {
      {"MAXJOB", 0},          {"maxnode", 0},           {"JOBMAXNODECOUNT", 0},
      {"MAXGRES", 0},         {"MAXGMETRIC", 0},        {"MAXRSVPERNODE", 0},
      {"STATPROCMAX", 0},     {"STATPROCMIN", 0},       {"STATPROCSTEPCOUNT", 0},
      {"STATPROCSTEPSIZE", 0}, {"STATTIMEMAX", 0},      {"STATTIMEMIN", 0},
      {"STATTIMESTEPCOUNT", 0}, {"STATTIMESTEPSIZE", 0}, {"MAXJOB[x]", 0},
      {"RMPOLLINTERVAL", 1},  {"MAXJOBPERUSER", 1},     {"NOSUCHPARAMETER", 1},
      {"", 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KParamCanChangeAtRuntime(R.Name));
  }
  EXPECT_EQ(1, KParamCanChangeAtRuntime(nullptr));
}

TEST(KSysPvtConfigPath, ReplacesTheCfgEnding)
{
  EXPECT_EQ("/etc/kuvo-private.cfg", KSysPvtConfigPath("/etc/kuvo.cfg"));
  // Only a final ".cfg" is removed before "-private.cfg" is added. "kuvo.conf" does not end that
  // way and is kept whole.
  EXPECT_EQ("/etc/kuvo.conf-private.cfg", KSysPvtConfigPath("/etc/kuvo.conf"));
  EXPECT_EQ("", KSysPvtConfigPath(""));
  EXPECT_EQ("", KSysPvtConfigPath(nullptr));
}

TEST_F(KSysReconfigureTest, RefusesARestartParameterButEvaluatesIt)
{
  EXPECT_EQ(FAILURE, Run("MAXJOB 100"));
  EXPECT_STREQ("parameter 'MAXJOB' cannot be changed while Kuvo is running.", EMsg);
  EXPECT_EQ(4096, KSched.M[kxoJob]);
  EXPECT_EQ(0, KSched.ConfigSerialNumber);

  // Evaluation judges the same line valid although applying it was refused just above, and the
  // limit remains 4096.
  EXPECT_EQ(SUCCESS, Run("MAXJOB 100", FALSE, TRUE, FALSE, &Admin, 4));
  EXPECT_STREQ("line #4 is valid:  'MAXJOB 100'", EMsg);
  EXPECT_EQ(4096, KSched.M[kxoJob]);
}

TEST_F(KSysReconfigureTest, RefusesLinesThatNameNoParameter)
{
  struct Row {
    const char *Name, *Line;
  };
  const Row Rows[] = {{"unknown name", "NOSUCHPARAMETER 5"}, {"empty", ""}, {"blanks", "   "}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Run(R.Line, FALSE, FALSE, FALSE, &Admin, 7));
    EXPECT_STREQ("invalid parameter specified on line #7", EMsg);
  }
  EXPECT_EQ(FAILURE, Run(nullptr));
  EXPECT_EQ(0, KSched.ConfigSerialNumber);
  EXPECT_NE(TRUE, KSched.EnvChanged);
}

TEST_F(KSysReconfigureTest, AppliesALineInMemoryOnly)
{
  // The newline at the end of the line is dropped, as the message below shows it without one.
  EXPECT_EQ(SUCCESS, Run("RMPOLLINTERVAL 45\n"));
  EXPECT_EQ(45, KSched.MaxRMPollInterval);
  EXPECT_STREQ("parameter modified:  'RMPOLLINTERVAL 45'", EMsg);
  EXPECT_EQ(TRUE, KSched.EnvChanged);
  // The serial number goes up by one for each change applied; refused and evaluated lines leave it
  // alone.
  EXPECT_EQ(1, KSched.ConfigSerialNumber);
  EXPECT_FALSE(Exists("kuvo.dat"));

  // The form with "=" is read the same way.
  EXPECT_EQ(SUCCESS, Run("RMPOLLINTERVAL=50"));
  EXPECT_EQ(50, KSched.MaxRMPollInterval);
  EXPECT_EQ(2, KSched.ConfigSerialNumber);
}

TEST_F(KSysReconfigureTest, EvaluationChangesNothing)
{
  // Persistence and ModifyMaster are requested too, which shows that evaluation takes precedence
  // over both: neither file is written.
  EXPECT_EQ(SUCCESS, Run("RMPOLLINTERVAL 45", TRUE, TRUE, TRUE, &Admin, 2));
  EXPECT_STREQ("line #2 is valid:  'RMPOLLINTERVAL 45'", EMsg);
  EXPECT_EQ(30, KSched.MaxRMPollInterval);
  EXPECT_EQ(0, KSched.ConfigSerialNumber);
  EXPECT_FALSE(Exists("kuvo.dat"));
  EXPECT_EQ("SCHEDCFG[site] MODE=NORMAL\nRMPOLLINTERVAL 30\n",
            ksystest::ReadFile(Home / "kuvo.cfg"));
}

TEST_F(KSysReconfigureTest, AdministratorLinesAreNotAppliedWhenOnlyEvaluated)
{
  EXPECT_EQ(SUCCESS, Run("ADMINCFG[1] USERS=alice", FALSE, TRUE));
  // The recorded lines are the evidence here, since evaluation reports success whether or not the
  // loader was called.
  EXPECT_TRUE(AdminLines.empty());

  EXPECT_EQ(SUCCESS, Run("ADMINCFG[1] USERS=alice"));
  ASSERT_EQ(1u, AdminLines.size());
  EXPECT_EQ("ADMINCFG[1] USERS=alice", AdminLines[0]);
}

TEST_F(KSysReconfigureTest, APersistentChangeCreatesAndThenReplacesTheDatabaseEntry)
{
  ASSERT_EQ(SUCCESS, Run("RMPOLLINTERVAL 45", TRUE));
  EXPECT_EQ(std::string(DatHeader) + "RMPOLLINTERVAL 45\n", ksystest::ReadFile(Home / "kuvo.dat"));

  // The second change must replace the first entry. Appending would leave both 45 and 60 in the
  // file, which the whole-file comparison would catch.
  ASSERT_EQ(SUCCESS, Run("RMPOLLINTERVAL 60", TRUE));
  EXPECT_EQ(std::string(DatHeader) + "RMPOLLINTERVAL 60\n", ksystest::ReadFile(Home / "kuvo.dat"));
  EXPECT_EQ(60, KSched.MaxRMPollInterval);
  EXPECT_EQ(2, KSched.ConfigSerialNumber);
  // The copy of the database held in memory has to follow the file.
  ASSERT_NE(nullptr, KSched.DatBuffer);
  EXPECT_NE(nullptr, strstr(KSched.DatBuffer, "RMPOLLINTERVAL 60"));

  // Without ModifyMaster the configuration file stays as it was.
  EXPECT_EQ("SCHEDCFG[site] MODE=NORMAL\nRMPOLLINTERVAL 30\n",
            ksystest::ReadFile(Home / "kuvo.cfg"));
}

TEST_F(KSysReconfigureTest, APersistentChangeKeepsOtherDatabaseEntries)
{
  ksystest::WriteFile(Home / "kuvo.dat",
                      std::string(DatHeader) + "LOGLEVEL 4\nRMPOLLINTERVAL 20\nDEFERTIME 100\n");
  // The old entry with 20 is removed and the new one goes to the end, while LOGLEVEL and DEFERTIME
  // keep their order.
  ASSERT_EQ(SUCCESS, Run("RMPOLLINTERVAL 45", TRUE));
  EXPECT_EQ(std::string(DatHeader) + "LOGLEVEL 4\nDEFERTIME 100\nRMPOLLINTERVAL 45\n",
            ksystest::ReadFile(Home / "kuvo.dat"));
}

TEST_F(KSysReconfigureTest, ModifyMasterCommentsTheParameterOutOfTheConfigFile)
{
  // Values in kuvo.cfg override those in kuvo.dat, as the database header says. If the old line
  // stayed active, its 30 would win over the stored 45 at the next load, so it is commented out.
  ASSERT_EQ(SUCCESS, Run("RMPOLLINTERVAL 45", TRUE, FALSE, TRUE));
  EXPECT_EQ("SCHEDCFG[site] MODE=NORMAL\n#RMPOLLINTERVAL 30\n",
            ksystest::ReadFile(Home / "kuvo.cfg"));
  EXPECT_EQ(std::string(DatHeader) + "RMPOLLINTERVAL 45\n", ksystest::ReadFile(Home / "kuvo.dat"));
}

TEST_F(KSysReconfigureTest, APrivateLineGoesToThePrivateFileOnly)
{
  ASSERT_EQ(SUCCESS, Run("CLIENTCFG[RM:base] KEY=t0ps3cr3t", TRUE));
  // The key must not be echoed in the reply either, so the usual message quoting the line does not
  // suit private parameters.
  EXPECT_EQ(nullptr, strstr(EMsg, "t0ps3cr3t")) << EMsg;
  EXPECT_FALSE(Exists("kuvo.dat"));

  std::string Pvt = Home / "kuvo-private.cfg";
  EXPECT_EQ("# kuvo-private.cfg\nCLIENTCFG[RM:base] KEY=t0ps3cr3t\n", ksystest::ReadFile(Pvt));
  struct stat St;
  ASSERT_EQ(0, stat(Pvt.c_str(), &St));
  // The mask 07777 covers the set-id and sticky bits as well as the permissions, so the mode must
  // be exactly read and write for the owner.
  EXPECT_EQ(0600u, St.st_mode & 07777);
  EXPECT_EQ(std::string::npos, ksystest::ReadFile(Home / "kuvo.cfg").find("t0ps3cr3t"));
}

TEST_F(KSysReconfigureTest, RefusesBadNodeAllocationPolicies)
{
  struct Row {
    const char *Name, *Line, *Want;
  };
  const Row Rows[] = {
      {"unknown policy", "NODEALLOCATIONPOLICY SOMEWHERE", "invalid NODEALLOCATIONPOLICY"},
      {"missing plug-in", "NODEALLOCATIONPOLICY PLUGIN:/nonexistent/libx.so", "invalid plugin: "},
      {"plug-in without name", "NODEALLOCATIONPOLICY PLUGIN", "invalid plugin: "},
  };
  // Remembered so that each refused row can be checked against the policy in force before the
  // loop.
  int Before = KPar[0].NAllocPolicy;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Run(R.Line));
    // Compares only the beginning of the message, as long as the expected text, because the rest
    // may vary with the reason.
    EXPECT_EQ(0, strncmp(R.Want, EMsg, strlen(R.Want))) << EMsg;
    EXPECT_EQ(Before, KPar[0].NAllocPolicy);
  }
  EXPECT_EQ(0, KSched.ConfigSerialNumber);
}

TEST_F(KSysReconfigureTest, AValueOutsideTheListIsWarnedAboutButApplied)
{
  // A doubtful value brings a warning in place of the "parameter modified" message, but the call
  // still succeeds and the serial number rises.
  EXPECT_EQ(SUCCESS, Run("ALLOWROOTJOBS perhaps", FALSE, FALSE, FALSE, &Admin, 9));
  EXPECT_STREQ("parameter ALLOWROOTJOBS on line #9 may have invalid value 'perhaps' "
               "(see documentation)",
               EMsg);
  EXPECT_EQ(1, KSched.ConfigSerialNumber);

  EXPECT_EQ(SUCCESS, Run("ALLOWROOTJOBS yes"));
  EXPECT_EQ(0, strncmp("parameter modified:", EMsg, 19)) << EMsg;
}

TEST_F(KSysReconfigureTest, RefusesALineLongerThanTheLimitInsteadOfCuttingIt)
{
  // The first 18 characters form a valid setting. A line cut at the limit could therefore be
  // applied as 45, which is why the interval is checked to be still 30.
  std::string Line = "RMPOLLINTERVAL 45 " + std::string(KMAX_LINE, 'x');
  EXPECT_EQ(FAILURE, Run(Line.c_str(), TRUE));
  EXPECT_NE(nullptr, strstr(EMsg, "too long")) << EMsg;
  EXPECT_EQ(30, KSched.MaxRMPollInterval);
  EXPECT_FALSE(Exists("kuvo.dat"));
}

TEST_F(KSysReconfigureTest, AFailedDatabaseWriteKeepsTheChangeInMemory)
{
  // A directory where the database should be: it can be neither read nor replaced.
  ASSERT_EQ(0, mkdir((Home / "kuvo.dat").c_str(), 0755));
  // Reported as a success because the change itself took effect; only the message tells the caller
  // that it was not stored.
  EXPECT_EQ(SUCCESS, Run("RMPOLLINTERVAL 45", TRUE));
  EXPECT_EQ(0, strncmp("changes implemented in memory only", EMsg, 34)) << EMsg;
  EXPECT_EQ(45, KSched.MaxRMPollInterval);
  EXPECT_EQ(TRUE, KSched.EnvChanged);
}

TEST_F(KSysReconfigureTest, AMissingConfigFileFailsThePersistenceNotTheChange)
{
  ASSERT_EQ(0, unlink((Home / "kuvo.cfg").c_str()));
  // Unlike a failed database write, this returns FAILURE although 45 is already in force, so a
  // failed persistent call does not imply that memory is unchanged.
  EXPECT_EQ(FAILURE, Run("RMPOLLINTERVAL 45", TRUE));
  EXPECT_EQ("cannot load config file '" + (Home / "kuvo.cfg") + "'", std::string(EMsg));
  EXPECT_EQ(45, KSched.MaxRMPollInterval);
  EXPECT_FALSE(Exists("kuvo.dat"));
}

TEST_F(KSysReconfigureTest, ResourceLimitPoliciesAccumulateInTheDatabase)
{
  ksystest::WriteFile(Home / "kuvo.dat",
                      std::string(DatHeader) + "RESOURCELIMITPOLICY PROC:ALWAYS:CANCEL\n");
  // This parameter is merged instead of replaced: the new MEM limit is put in front of the stored
  // PROC limit on a single line.
  ASSERT_EQ(SUCCESS, Run("RESOURCELIMITPOLICY MEM:ALWAYS:REQUEUE", TRUE)) << EMsg;
  EXPECT_EQ(std::string(DatHeader) +
                "RESOURCELIMITPOLICY MEM:ALWAYS:REQUEUE PROC:ALWAYS:CANCEL\n",
            ksystest::ReadFile(Home / "kuvo.dat"));
}

TEST_F(KSysReconfigureTest, ATriggerNeedsALevelOneOwner)
{
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("boss", kcalAdmin1));
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("helper", kcalAdmin2));
  struct Row {
    const char *Name;
    const char *Owner;
    int Want;
  };
  const Row Rows[] = {
      {"no owner", nullptr, FAILURE},
      {"plain user", "mallory", FAILURE},
      {"level 2 administrator", "helper", FAILURE},
      {"level 1 administrator", "boss", SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Put back for each row, so that a 45 seen afterwards can only come from that row's own call.
    KSched.MaxRMPollInterval = 30;
    kreconf_caller_t Trig = {krsTrigger, R.Owner};
    EXPECT_EQ(R.Want, Run("RMPOLLINTERVAL 45", FALSE, FALSE, TRUE, &Trig));
    EXPECT_EQ(R.Want == SUCCESS ? 45 : 30, KSched.MaxRMPollInterval) << EMsg;
  }
  // A call without caller information is refused as well; it is not treated as an administrator's.
  EXPECT_EQ(FAILURE, Run("RMPOLLINTERVAL 45", FALSE, FALSE, FALSE, nullptr));
}

TEST_F(KSysReconfigureTest, ATriggerNeverChangesProgramsAdministratorsOrPlugins)
{
  ASSERT_EQ(SUCCESS, KSchedAddAdmin("boss", kcalAdmin1));
  // The owner is a level 1 administrator, whose triggers may change ordinary parameters, so the
  // refusals below are due to the parameters themselves.
  kreconf_caller_t Trig = {krsTrigger, "boss"};
  // The list covers parameters refused by name as well as settings carried inside a line, such as
  // a plug-in policy within PARCFG or a trigger within JOBCFG.
  const char *Lines[] = {
      "NOTIFICATIONPROGRAM /tmp/evil.sh",
      "LOGROLLACTION /tmp/evil.sh",
      "ADMIN1 mallory",
      "ADMINCFG[1] USERS=mallory",
      "RMCFG[base] TYPE=NATIVE CLUSTERQUERYURL=exec:///tmp/evil.sh",
      "NODEALLOCATIONPOLICY PLUGIN:evil",
      "PARCFG[p1] NODEALLOCATIONPOLICY=plugin:evil",
      "MAILPROGRAM /tmp/evil.sh",
      "FEEDBACKPROGRAM /tmp/evil.sh",
      "SERVERSUBMITFILTER /tmp/evil.sh",
      "TOOLSDIR /tmp/evil",
      "IDCFG[idm] SERVER=exec:///tmp/evil.sh",
      "JOBCFG[tpl] TRIGGER=atype=exec,action=/tmp/evil.sh,etype=start",
  };
  // A copy as std::string, so the comparison after the loop is with the text as it was and not
  // with the same storage.
  std::string Action0 = KSched.Action[0];
  for (const char *L : Lines) {
    SCOPED_TRACE(L);
    EXPECT_EQ(FAILURE, Run(L, FALSE, FALSE, TRUE, &Trig));
    EXPECT_NE(nullptr, strstr(EMsg, "cannot be changed by a trigger")) << EMsg;
  }
  EXPECT_EQ(Action0, KSched.Action[0]);
  EXPECT_TRUE(AdminLines.empty());
  // The first level 1 slot is still filled and the second is empty, so neither administrator line
  // has added a name.
  EXPECT_EQ(1, KSched.Admin[kcalAdmin1].UName[0][0] != '\0');
  EXPECT_STREQ("", KSched.Admin[kcalAdmin1].UName[1]);
  EXPECT_EQ(0, KSched.ConfigSerialNumber);

  // An administrator's request may change them.
  EXPECT_EQ(SUCCESS, Run("LOGROLLACTION /bin/true"));
}
