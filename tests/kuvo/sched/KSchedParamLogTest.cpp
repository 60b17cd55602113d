/*
 * Feeds single parameters to KSchedProcessOConfig and checks the global state they leave: log
 * file, facilities, syslog, action programs, triggers, event recording and profile statistics.
 * That state is process-wide (KSched, KStat, klog, KParam), so the fixture resets it before a test
 * and puts the log threshold and facility set back afterwards. Values go in either as one string
 * or number, or as a null-ended array of strings. Order inside a test matters, since a refused
 * value is usually proved by finding the previously accepted one still in place.
 */
#include "KSchedParamLog.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KCfg.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KOS.h"
#include "KSchedParam.h"
#include "KSchedParamFamily.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Kept at namespace scope because the lambda that fills it captures nothing and so cannot reach a
// fixture member. SetUp empties it for each test.
std::vector<int> OpenedFacilities; // facilities the syslog seam was opened with

// Gives each test freshly reset globals, a fixed clock and a syslog replacement that only records.
// Tests change klog directly through the parameters, so its threshold and facility set are saved
// here and restored in TearDown.
class KSchedParamLogTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KStatReset();
    KParamReset();
    // The parameter list is built from KCfg after KParamReset; the other way round the reset would
    // discard it.
    KUBuildPList(KCfg, KParam);
    KSched.Iteration = -1;
    // A fixed time makes the expiry of posted messages predictable; the action program test checks
    // it to the second.
    KSched.Time = 1700000000;
    strcpy(KSched.VarDir, "/opt/kuvo/");
    strcpy(KSched.InstDir, "/opt/kuvo/");
    OldThreshold = klog.Threshold;
    OldFacilities = klog.FacilityBM;
    OpenedFacilities.clear();
    // Opening syslog only notes the facility and writing a message does nothing, so no test
    // reaches the host's system log.
    kossyslogseam_t Seam = {[](const char *, int, int F) { OpenedFacilities.push_back(F); },
                            [](int, const char *) {}};
    KOSSetSyslogSeam(&Seam);
  }
  void TearDown() override
  {
    KOSSetSyslogSeam(nullptr);
    // The message list hangs off KSched, so it is freed while KSched still leads to it, ahead of
    // the reset further down.
    KMBFree(&KSched.MB, TRUE);
    klog.Threshold = OldThreshold;
    klog.FacilityBM = OldFacilities;
    KLogReset();
    KSchedReset();
    KStatReset();
  }

  // Runs one parameter as a configuration line would. The handler takes a writable char pointer,
  // so the value is copied into a local string that lives until the call returns. Numeric
  // parameters are passed in IVal, with an empty Value.
  int Apply(KCfgParamEnum P, const char *Value, int IVal = 0)
  {
    std::string Copy = Value;
    return KSchedProcessOConfig(&KSched, P, IVal, 0.0, Copy.data(), nullptr, "");
  }

  // Runs one parameter that reads a list. The array points into the strings of Items, which is
  // this function's own copy, so the pointers hold for the whole call and the handler may write
  // through them.
  int ApplyList(KCfgParamEnum P, std::vector<std::string> Items)
  {
    std::vector<char *> A;
    for (std::string &I : Items)
      A.push_back(I.data());
    // The array carries no length; the null entry marks its end.
    A.push_back(nullptr);
    return KSchedProcessOConfig(&KSched, P, 0, 0.0, nullptr, A.data(), "");
  }

  // Walks the list through Next and counts the messages posted on the scheduler; an empty list
  // gives 0.
  static int MBCount()
  {
    int N = 0;
    for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
      N++;
    return N;
  }

  int OldThreshold = 0;
  kbitmap_t OldFacilities;
};

} // namespace

TEST_F(KSchedParamLogTest, LogFileJoinsTheLogDirectoryUnlessAbsolute)
{
  kschedtest::TempDir D;
  ASSERT_EQ(0, mkdir((D.Path + "/log").c_str(), 0755));
  // Because LogDir has no trailing "/" here, joining the two parts has to add it, or the result
  // would be ".../logserver.log".
  snprintf(KSched.LogDir, sizeof(KSched.LogDir), "%s/log", D.Path.c_str()); // no trailing "/"
  ASSERT_EQ(SUCCESS, Apply(kcoLogFile, "server.log"));
  // Two names are kept: KSched.LogFile holds what was configured, while the global LogFile holds
  // the full path in use.
  EXPECT_STREQ("server.log", KSched.LogFile);
  EXPECT_EQ(D.Path + "/log/server.log", std::string(LogFile));

  std::string Abs = D.Path + "/other.log";
  ASSERT_EQ(SUCCESS, Apply(kcoLogFile, Abs.c_str()));
  EXPECT_EQ(Abs, std::string(LogFile));

  // A later LOGDIR combines with the relative name given before.
  ASSERT_EQ(SUCCESS, Apply(kcoLogFile, "late.log"));
  // Only the directory is given this time. The full path is rebuilt from it and the stored
  // "late.log", which is why the configured name is kept apart from the full path.
  ASSERT_EQ(SUCCESS, Apply(kcoLogDir, D.Path.c_str()));
  EXPECT_EQ(D.Path + "/late.log", std::string(LogFile));
}

TEST_F(KSchedParamLogTest, LogPathsThatCannotBeUsedAreRefusedAndTheLogStays)
{
  kschedtest::TempDir D;
  // A working log is opened first, so there is a path to stay in use and a file in which to find
  // the refusal message.
  std::string Path = kschedtest::OpenLog(D.Path);
  strcpy(KSched.LogFile, "kuvo.log");
  // With "/tmp/" in front the path is 305 characters long. It has to be refused, since a shortened
  // path would name a different file.
  std::string LongName(300, 'l');
  struct Row { const char *Name; KCfgParamEnum P; std::string Value; };
  const Row Rows[] = {
    {"file under an unknown user's home", kcoLogFile, "~nosuchuser-kuvo-zz/kuvo.log"},
    {"directory under an unknown user's home", kcoLogDir, "~nosuchuser-kuvo-zz/log"},
    {"file the logger would cut", kcoLogFile, "/tmp/" + LongName},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Apply(R.P, R.Value.c_str()));
    EXPECT_EQ(Path, std::string(LogFile));
    EXPECT_STREQ("kuvo.log", KSched.LogFile);
    // A refused value does not count as specified, so the parameter still looks as if it had never
    // been given.
    EXPECT_EQ(0, KSched.ParamSpecified[R.P]);
  }
  EXPECT_NE(std::string::npos,
            kschedtest::ReadFile(Path).find("no home directory for 'nosuchuser-kuvo-zz'"));
}

TEST_F(KSchedParamLogTest, HomeExpansionUsesTheUsersHomeDirectory)
{
  // The expected directory comes from the password database entry of the effective user, so the
  // test does not depend on the account it runs under.
  struct passwd *Pw = getpwuid(geteuid());
  ASSERT_NE(nullptr, Pw);
  char Out[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KSchedParamExpandHome("~/log/", Out, sizeof(Out), nullptr));
  EXPECT_EQ(std::string(Pw->pw_dir) + "/log/", Out);
  // The "~name/" form is looked up by user name; using the same user lets one expected directory
  // serve both forms.
  std::string Named = std::string("~") + Pw->pw_name + "/x";
  ASSERT_EQ(SUCCESS, KSchedParamExpandHome(Named.c_str(), Out, sizeof(Out), nullptr));
  EXPECT_EQ(std::string(Pw->pw_dir) + "/x", Out);
  ASSERT_EQ(SUCCESS, KSchedParamExpandHome("/var/log/kuvo", Out, sizeof(Out), nullptr));
  EXPECT_STREQ("/var/log/kuvo", Out);
  char Small[8];
  // The path has 13 characters and needs 14 bytes with its terminator, so 8 bytes are too few. The
  // call fails instead of returning a cut path, even though there is nothing to expand.
  EXPECT_EQ(FAILURE, KSchedParamExpandHome("/var/log/kuvo", Small, sizeof(Small), nullptr));
}

TEST_F(KSchedParamLogTest, LogFileSizeDepthAndPermissions)
{
  kschedtest::TempDir D;
  std::string Path = kschedtest::OpenLog(D.Path);
  ASSERT_EQ(SUCCESS, Apply(kcoLogFileMaxSize, "", 100000));
  EXPECT_EQ(100000, KSched.LogFileMaxSize);
  // The limit is kept twice, in KSched and in the logger's own MaxLogFileSize, and a change must
  // reach both.
  EXPECT_EQ(100000, MaxLogFileSize);
  ASSERT_EQ(SUCCESS, Apply(kcoLogFileMaxSize, "", -1));
  EXPECT_EQ(-1, MaxLogFileSize);
  // -1 is accepted as a size but 0 is not, and after the refusal the stored value is still -1.
  EXPECT_EQ(FAILURE, Apply(kcoLogFileMaxSize, "", 0));
  EXPECT_EQ(-1, KSched.LogFileMaxSize);

  ASSERT_EQ(SUCCESS, Apply(kcoLogFileRollDepth, "", 4));
  EXPECT_EQ(4, KSched.LogFileRollDepth);
  // A negative depth is refused and the 4 set before it stays.
  EXPECT_EQ(FAILURE, Apply(kcoLogFileRollDepth, "", -2));
  EXPECT_EQ(4, KSched.LogFileRollDepth);

  ASSERT_EQ(SUCCESS, Apply(kcoLogPermissions, "640"));
  // The digits are read as octal: "640" becomes 0640, which is 416 in decimal.
  EXPECT_EQ(0640, KSched.LogPermissions);
  struct stat St;
  ASSERT_EQ(0, stat(Path.c_str(), &St));
  // The mode is also applied to the log file that is already open. Masking with 0777 drops the
  // file type bits that stat returns in the same field.
  EXPECT_EQ(0640u, (unsigned)(St.st_mode & 0777));
  EXPECT_EQ(FAILURE, Apply(kcoLogPermissions, "689")); // not octal
  EXPECT_EQ(FAILURE, Apply(kcoLogPermissions, "4755")); // no set-id bits on a log
  EXPECT_EQ(0640, KSched.LogPermissions);
}

TEST_F(KSchedParamLogTest, LogFacilityReplacesTheSet)
{
  kschedtest::TempDir D;
  kschedtest::OpenLog(D.Path, 3);
  // One item can hold several names, parted by ":" or ",", and case does not matter. The new set
  // takes the place of the old one, so fALL is off afterwards.
  ASSERT_EQ(SUCCESS, ApplyList(kcoLogFacility, {"sched:rm,Config"}));
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fSCHED));
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fRM));
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fCONFIG));
  EXPECT_FALSE(bmisset(&klog.FacilityBM, fALL));
  EXPECT_FALSE(bmisset(&klog.FacilityBM, fCORE));

  // A list naming no facility is refused: the log is not silenced.
  EXPECT_EQ(FAILURE, ApplyList(kcoLogFacility, {"bogus:nothing"}));
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fSCHED));
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fCONFIG));

  ASSERT_EQ(SUCCESS, ApplyList(kcoLogFacility, {"ALL"}));
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fALL));
  // ALL is held as a bit of its own, not as every facility's bit set, so looking at the fSCHED bit
  // alone now finds it off.
  EXPECT_FALSE(bmisset(&klog.FacilityBM, fSCHED));
  EXPECT_NE(std::string::npos,
            kschedtest::ReadFile(LogFile).find("Parameter 'LOGFACILITY' is set to 'ALL'"));
}

// The set used to be changed bit by bit in place while other threads logged: a reader could
// meet the union of the old and the new set (and a bit set that grew under it).
TEST_F(KSchedParamLogTest, LogFacilitySetIsSwappedWholeWhileOtherThreadsLog)
{
  // The first set is in place before any reader starts. Otherwise an early snapshot could hold
  // neither SCHED nor CONFIG and be counted as a mix.
  ASSERT_EQ(SUCCESS, ApplyList(kcoLogFacility, {"sched:rm"}));
  std::atomic<bool> Done{false};
  std::atomic<long> Mixed{0}, LostShared{0}, Reads{0};
  std::vector<std::thread> Readers;
  for (int T = 0; T < 4; T++) {
    // The readers use the counters and the flag by reference, so these locals must outlive the
    // threads; the joins below see to that.
    Readers.emplace_back([&]() {
      while (!Done.load()) {
        // RM is in both sets: a single lookup must always find it.
        if (!KLogFacilityIsOn(fRM))
          LostShared++;
        // One snapshot holds SCHED or CONFIG, never both and never neither.
        kbitmap_t Snap = klog.FacilityBM;
        bool S = bmisset(&Snap, fSCHED) == TRUE, C = bmisset(&Snap, fCONFIG) == TRUE;
        // Equal flags mean either both bits, a union of the two sets, or neither, a set caught
        // while empty.
        if (S == C)
          Mixed++;
        Reads++;
      }
    });
  }
  while (Reads.load() == 0) // the readers are running before the swaps begin
    std::this_thread::yield();
  // Failures are counted and checked after the joins. An ASSERT inside the loop would return from
  // the test with threads still running, and destroying a joinable std::thread ends the process.
  int Failed = 0;
  // Even rounds set config:rm and odd rounds sched:rm, so the last round, 1999, leaves SCHED on
  // and CONFIG off.
  for (int I = 0; I < 2000; I++)
    Failed += ApplyList(kcoLogFacility, {(I % 2 == 0) ? "config:rm" : "sched:rm"}) != SUCCESS;
  Done = true;
  for (std::thread &T : Readers)
    T.join();
  EXPECT_EQ(0, Failed);
  EXPECT_EQ(0, Mixed.load());
  EXPECT_EQ(0, LostShared.load());
  EXPECT_TRUE(bmisset(&klog.FacilityBM, fSCHED)); // the last list applied
  EXPECT_FALSE(bmisset(&klog.FacilityBM, fCONFIG));
}

TEST_F(KSchedParamLogTest, JobStartLogLevelHasItsOwnThreshold)
{
  // Taken from the running value, so the check holds whatever threshold the test started with.
  int Before = klog.Threshold;
  ASSERT_EQ(SUCCESS, Apply(kcoJobStartLogLevel, "", 6));
  EXPECT_EQ(6, KSched.JobStartThreshold);
  EXPECT_EQ(Before, klog.Threshold.load());
}

TEST_F(KSchedParamLogTest, UseSyslogReadsTheFacility)
{
  struct Row { const char *Value; unsigned char Want; };
  // Named facilities give the syslog code, the facility number times 8: local3 is 19 * 8 = 152,
  // local0 is 16 * 8 = 128, user is 1 * 8 = 8 and daemon is 3 * 8 = 24. A plain number such as 17
  // is taken as it is, without the multiplication.
  const Row Rows[] = {{"true:local3", 152}, {"TRUE:LOCAL0", 128}, {"true:17", 17},
                      {"true:user", 8},     {"true:daemon", 24}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    OpenedFacilities.clear();
    ASSERT_EQ(SUCCESS, Apply(kcoUseSyslog, R.Value));
    EXPECT_EQ(TRUE, KSched.UseSyslog);
    EXPECT_EQ(R.Want, KSched.SyslogFacility);
    // One line must open syslog exactly once, with the facility that was stored.
    ASSERT_EQ(1u, OpenedFacilities.size());
    EXPECT_EQ((int)R.Want, OpenedFacilities[0]);
  }
  // The local facilities end at local7, and 300 does not fit in one byte. Both are refused, which
  // leaves the 24 of the last table row.
  EXPECT_EQ(FAILURE, Apply(kcoUseSyslog, "true:local9"));
  EXPECT_EQ(FAILURE, Apply(kcoUseSyslog, "true:300"));
  EXPECT_EQ(24, KSched.SyslogFacility);

  ASSERT_EQ(SUCCESS, Apply(kcoUseSyslog, "false"));
  EXPECT_EQ(FALSE, KSched.UseSyslog);
  EXPECT_EQ(FALSE, KSched.SyslogActive); // turning it off stops the messages
}

TEST_F(KSchedParamLogTest, ActionProgramsMustBeExecutable)
{
  kschedtest::TempDir D;
  snprintf(KSched.ToolsDir, sizeof(KSched.ToolsDir), "%s", D.Path.c_str()); // no trailing "/"
  std::string Exe = D.Path + "/notify.sh";
  kschedtest::WriteFile(Exe, "#!/bin/sh\n");
  ASSERT_EQ(0, chmod(Exe.c_str(), 0755));
  std::string Plain = D.Path + "/plain.txt";
  kschedtest::WriteFile(Plain, "x\n");
  ASSERT_EQ(0, chmod(Plain.c_str(), 0644));

  // A relative name is looked up in ToolsDir, again without a trailing "/", yet it is stored
  // without the directory.
  ASSERT_EQ(SUCCESS, Apply(kcoNotificationProgram, "notify.sh"));
  EXPECT_STREQ("notify.sh", KSched.Action[kactAdminEvent]); // kept as configured
  ASSERT_EQ(SUCCESS, Apply(kcoFeedbackProgram, Exe.c_str()));
  EXPECT_EQ(Exe, KSched.Action[kactJobFB]);
  EXPECT_EQ(0, MBCount());

  // A file that exists but cannot be executed clears the action and posts no message. The call
  // still returns SUCCESS, so the empty action is the visible sign.
  ASSERT_EQ(SUCCESS, Apply(kcoFeedbackProgram, Plain.c_str()));
  EXPECT_STREQ("", KSched.Action[kactJobFB]);
  EXPECT_EQ(0, MBCount());

  // A file that does not exist also clears the action, and in addition posts one message on the
  // scheduler.
  ASSERT_EQ(SUCCESS, Apply(kcoNotificationProgram, "missing.sh"));
  EXPECT_STREQ("", KSched.Action[kactAdminEvent]);
  ASSERT_EQ(1, MBCount());
  EXPECT_STREQ("notification program is invalid", KSched.MB->Data);
  EXPECT_EQ(kmbtAnnotation, KSched.MB->Type);
  // The message lasts one day from the fixture's fixed time: 1700000000 + 86400.
  EXPECT_EQ(1700000000L + 86400, KSched.MB->ExpireTime);
}

TEST_F(KSchedParamLogTest, MailProgramSplitsProgramAndDomain)
{
  ASSERT_EQ(SUCCESS, Apply(kcoMailProgram, "/usr/sbin/sendmail"));
  EXPECT_STREQ("/usr/sbin/sendmail", KSched.Action[kactMail]);
  // With nothing before the "@" only the domain changes and the program set earlier stays.
  ASSERT_EQ(SUCCESS, Apply(kcoMailProgram, "@example.org"));
  EXPECT_STREQ("/usr/sbin/sendmail", KSched.Action[kactMail]);
  EXPECT_STREQ("example.org", KSched.DefaultMailDomain);
  // The value is cut at the "@": the left part becomes the program, the right part the default
  // mail domain.
  ASSERT_EQ(SUCCESS, Apply(kcoMailProgram, "/bin/mailx@site.net"));
  EXPECT_STREQ("/bin/mailx", KSched.Action[kactMail]);
  EXPECT_STREQ("site.net", KSched.DefaultMailDomain);
  ASSERT_EQ(SUCCESS, Apply(kcoAdminEventAggregationTime, "00:05:00"));
  EXPECT_EQ(300, KSched.AdminEventAggregationTime);
  ASSERT_EQ(SUCCESS, Apply(kcoMailFromAddr, "kuvo@site.net"));
  EXPECT_STREQ("kuvo@site.net", KSched.MailFromAddr);
}

TEST_F(KSchedParamLogTest, TriggerSettings)
{
  // A single value sets the limit for one check, and the total becomes 200000000.
  ASSERT_EQ(SUCCESS, Apply(kcoTrigCheckTime, "5"));
  EXPECT_EQ(5000, KSched.MaxTrigCheckSingleTime); // kept in milliseconds
  EXPECT_EQ(200000000L, KSched.MaxTrigCheckTotalTime);
  // With two values the first is the total and the second the single limit, so 10 and 2 seconds
  // become 10000 and 2000 milliseconds.
  ASSERT_EQ(SUCCESS, Apply(kcoTrigCheckTime, "10,2"));
  EXPECT_EQ(10000, KSched.MaxTrigCheckTotalTime);
  EXPECT_EQ(2000, KSched.MaxTrigCheckSingleTime);
  // A bad second part refuses the line, and the single limit of 2000 stays.
  EXPECT_EQ(FAILURE, Apply(kcoTrigCheckTime, "10,fast"));
  EXPECT_EQ(2000, KSched.MaxTrigCheckSingleTime);

  // A negative number is accepted and stored as 0, whereas a word, as tried below, is refused and
  // leaves the stored limit alone.
  ASSERT_EQ(SUCCESS, Apply(kcoTrigEvalLimit, "-3"));
  EXPECT_EQ(0, KSched.TrigEvalLimit);
  ASSERT_EQ(SUCCESS, Apply(kcoTrigEvalLimit, "12"));
  EXPECT_EQ(12, KSched.TrigEvalLimit);
  EXPECT_EQ(FAILURE, Apply(kcoTrigEvalLimit, "lots"));
  EXPECT_EQ(12, KSched.TrigEvalLimit);

  ASSERT_EQ(SUCCESS, Apply(kcoTrigFlags, "ReprocessOnVarSet,removeparentjoboncompletion"));
  EXPECT_TRUE(bmisset(&KSched.TrigPolicyFlags, ktpfReprocessOnVarSet));
  EXPECT_TRUE(bmisset(&KSched.TrigPolicyFlags, ktpfRemoveParentJobOnCompletion));
  EXPECT_FALSE(bmisset(&KSched.TrigPolicyFlags, ktpfRemoveTrigOnUnsetViolation));

  ASSERT_EQ(SUCCESS, Apply(kcoDisableThresholdTriggers, "true"));
  EXPECT_EQ(TRUE, KSched.DisableThresholdTrigs);
  // Turning the triggers off also adds their event to the record list, a side effect in a field
  // that has its own parameter.
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelTrigThreshold));

  ASSERT_EQ(SUCCESS, Apply(kcoInternalTVarPrefix, "kv_"));
  EXPECT_EQ("kv_", KSched.TVarPrefix);
  // The value holds quotes followed by an attribute of its own. It is refused as a whole and no
  // trigger is created.
  EXPECT_EQ(FAILURE, Apply(kcoLogRollAction, "echo \"x\",atype=evil"));
  EXPECT_EQ(nullptr, KSched.LogRollTrigger);
}

TEST_F(KSchedParamLogTest, RecordEventListReplacesOrAdds)
{
  ASSERT_EQ(SUCCESS, Apply(kcoRecordEventList, "JOBSTART,jobend"));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelJobStart));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelJobComplete));

  // A leading "+" adds to the list, so JOBSTART from the line before is still on.
  ASSERT_EQ(SUCCESS, Apply(kcoRecordEventList, "+NODEDOWN"));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelJobStart));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelNodeDown));

  // Without the "+" the new list replaces the old one, and the job events go off.
  ASSERT_EQ(SUCCESS, Apply(kcoRecordEventList, "RSVSTART"));
  EXPECT_FALSE(bmisset(&KSched.RecordEventList, krelJobStart));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelRsvStart));

  // ALLSCHEDCOMMAND turns on krelSchedCommand as well as its own bit. The unknown name after the
  // ":" does not refuse the line but sets bit 0.
  ASSERT_EQ(SUCCESS, Apply(kcoRecordEventList, "ALLSCHEDCOMMAND:bogus"));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelAllSchedCommand));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelSchedCommand));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, 0)); // the unmatched name
  EXPECT_FALSE(bmisset(&KSched.RecordEventList, krelRsvStart));

  // "all" covers the bits from 1 up to krelLAST - 1; krelLAST only marks the end and must stay
  // off.
  ASSERT_EQ(SUCCESS, Apply(kcoRecordEventList, "all"));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, 1));
  EXPECT_TRUE(bmisset(&KSched.RecordEventList, krelLAST - 1));
  EXPECT_FALSE(bmisset(&KSched.RecordEventList, krelLAST));
}

TEST_F(KSchedParamLogTest, EventFileFormatAndRealTimeObjects)
{
  ASSERT_EQ(SUCCESS, Apply(kcoEventFileFormat, "JSON"));
  EXPECT_EQ(keffJson, KStat.EventFileFormat);
  // The lower-case name matches nothing, and the result is the wiki format, not a refusal and not
  // the JSON setting from before.
  ASSERT_EQ(SUCCESS, Apply(kcoEventFileFormat, "json")); // exact names only
  EXPECT_EQ(keffWiki, KStat.EventFileFormat);
  // This parameter writes the same field as EVENTFILEFORMAT, so whichever is applied last decides
  // the format.
  ASSERT_EQ(SUCCESS, Apply(kcoWikiEvents, "false"));
  EXPECT_EQ(keffWhiteSpace, KStat.EventFileFormat);
  ASSERT_EQ(SUCCESS, Apply(kcoEventFileRollDepth, "", 30));
  EXPECT_EQ(30, KStat.EventFileRollDepth);

  ASSERT_EQ(SUCCESS, Apply(kcoRealTimeDBObjects, "job:node"));
  EXPECT_TRUE(bmisset(&KSched.RealTimeDBObjects, kxoJob));
  EXPECT_TRUE(bmisset(&KSched.RealTimeDBObjects, kxoNode));
  EXPECT_FALSE(bmisset(&KSched.RealTimeDBObjects, kxoRsv));
  ASSERT_EQ(SUCCESS, Apply(kcoRealTimeDBObjects, "ALL"));
  EXPECT_TRUE(bmisset(&KSched.RealTimeDBObjects, kxoRsv));
  EXPECT_TRUE(bmisset(&KSched.RealTimeDBObjects, kxoxVC));
  // "none" empties the whole set, including what "ALL" had just turned on.
  ASSERT_EQ(SUCCESS, Apply(kcoRealTimeDBObjects, "none"));
  EXPECT_TRUE(bmisclear(&KSched.RealTimeDBObjects));
}

TEST_F(KSchedParamLogTest, ProfileStatisticsSettings)
{
  ASSERT_EQ(SUCCESS, Apply(kcoStatProcMin, "", 2));
  ASSERT_EQ(SUCCESS, Apply(kcoStatProcMax, "", 512));
  ASSERT_EQ(SUCCESS, Apply(kcoStatTimeMin, "00:02:00"));
  ASSERT_EQ(SUCCESS, Apply(kcoStatTimeMax, "1days"));
  ASSERT_EQ(SUCCESS, Apply(kcoStatProcStepCount, "", 32));
  EXPECT_EQ(2, KStat.P.MinProc);
  EXPECT_EQ(512, KStat.P.MaxProc);
  EXPECT_EQ(120, KStat.P.MinTime);
  EXPECT_EQ(86400, KStat.P.MaxTime);
  EXPECT_EQ(32, KStat.P.ProcStepCount);
  // No message has been posted so far, so the single one counted below must come from the step
  // size.
  EXPECT_EQ(0, MBCount());
  // 40 is above the limit of 32, so it is cut to 32. The line succeeds, and the message is how the
  // change becomes known.
  ASSERT_EQ(SUCCESS, Apply(kcoStatTimeStepSize, "", 40));
  EXPECT_EQ(32, KStat.P.TimeStepSize);
  ASSERT_EQ(1, MBCount());
  EXPECT_NE(nullptr, strstr(KSched.MB->Data,
                            "requested STATTIMESTEPSIZE 40 is greater than precompiled limit (32)"));

  // The value is a percentage around 1: 10 gives 1 + 0.10 = 1.1 and 1 - 0.10 = 0.9.
  ASSERT_EQ(SUCCESS, Apply(kcoProfileGranularity, "10"));
  EXPECT_NEAR(1.1, KSched.StatMaxThreshold, 1e-9);
  EXPECT_NEAR(0.9, KSched.StatMinThreshold, 1e-9);
  // A negative percentage counts as 0, which brings the upper threshold to exactly 1.
  ASSERT_EQ(SUCCESS, Apply(kcoProfileGranularity, "-4"));
  EXPECT_NEAR(1.0, KSched.StatMaxThreshold, 1e-9);
  EXPECT_EQ(FAILURE, Apply(kcoProfileGranularity, "ten"));
  EXPECT_NEAR(1.0, KSched.StatMaxThreshold, 1e-9);
}

TEST_F(KSchedParamLogTest, StoreJobSubmissionMakesTheArchiveDirectory)
{
  kschedtest::TempDir D;
  // The archive directory is made under StatDir, so that is pointed at a temporary directory
  // first.
  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s", D.Path.c_str());
  ASSERT_EQ(SUCCESS, Apply(kcoStoreJobSubmission, "TRUE"));
  EXPECT_EQ(TRUE, KSched.StoreSubmission);
  struct stat St;
  ASSERT_EQ(0, stat((D.Path + "/jobarchive").c_str(), &St));
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  // Applying the line again finds the directory in place, which must not count as a failure.
  ASSERT_EQ(SUCCESS, Apply(kcoStoreJobSubmission, "TRUE")); // already there
  EXPECT_EQ(TRUE, KSched.StoreSubmission);
}

TEST_F(KSchedParamLogTest, TrackingSwitches)
{
  struct Row { KCfgParamEnum P; kbool_t *Field; };
  // Each row pairs a parameter with the address of the switch it should change, so one wired to
  // the wrong field shows up under its own name in the trace.
  const Row Rows[] = {{kcoLogLevelOverride, &KSched.LogLevelOverride},
                      {kcoRemoveTrigOutputFiles, &KSched.RemoveTrigOutputFiles},
                      {kcoForceTrigJobsIdle, &KSched.ForceTrigJobsIdle},
                      {kcoReportProfStatsAsChild, &KSched.ReportProfileStatsAsChild},
                      {kcoExtendedJobTracking, &KSched.ExtendedJobTracking},
                      {kcoTrackSuspendedJobUsage, &KSched.TrackSuspendedJobUsage},
                      {kcoTrackUserIO, &KSched.TrackUserIO}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(KSchedParamName(R.P));
    // Switching on and then off proves both directions, whatever the field held at the start. The
    // words also show that more than TRUE and FALSE are accepted.
    ASSERT_EQ(SUCCESS, Apply(R.P, "on"));
    EXPECT_EQ(TRUE, *R.Field);
    ASSERT_EQ(SUCCESS, Apply(R.P, "no"));
    EXPECT_EQ(FALSE, *R.Field);
  }
}
