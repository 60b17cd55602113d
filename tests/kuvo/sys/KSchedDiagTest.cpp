// The scheduler diagnostics report: text and XML forms, and the writability check.
#include "KSchedDiag.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "KBusDir.h"
#include "KCSum.h"
#include "KMongo.h"
#include "KMongoFake.h"
#include "KSU.h"
#include "KUMem.h"
#include "KSysTestUtil.h"
#include "KUBitmap.h"
#include "KUTimer.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Builds the diagnostics report from global scheduler state that the tests set by hand, and
// compares its text or XML with what is expected. The fixture's Reset puts those globals into one
// known state before and after a test and again between table rows, so a test writes just the
// fields its condition needs and then calls Text or KSchedDiag. Table rows look for a fragment of
// the report, while the fresh-server test compares the whole text. The last two tests leave the
// fixture aside and call the writability check directly, one of them in forked children that have
// given up root.
class KSchedDiagTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // Static so that the table loops can also call it between rows: SetUp runs once for a test, not
  // once for a row.
  static void Reset()
  {
    KSchedReset();
    KParReset();
    KStatReset();
    KRMTableReset();
    KSUReset();
    K64Reset();
    KGResReset();
    KFeaturesReset();
    // These flags are globals outside KSched, so they are cleared by hand. A flag left true by one
    // row would change the bus lines of the next.
    encryptData = validKey = zmqKwsPipeline = zmqDiagPipeline = zmqPelluneBound = false;
    kmongotest::Remove(); // the document store disconnected

    // A server that has just started on host "head"; its own host is known so that no
    // name is ever looked up.
    strcpy(KSched.Name, "kuvo");
    strcpy(KSched.ServerHost, "head");
    strcpy(KSched.LocalHost, "testhost");
    KSched.LocalAddr = 0x7f000001;
    KSched.ServerPort = 42559;
    KSched.Mode = ksmNormal;
    KSched.State = kssmRunning;
    strcpy(KSched.Version, "1.2.3.4");
    strcpy(KSched.Changeset, "abc");
    // A fixed clock makes durations exact. Expected texts depend on the 600 seconds since the
    // start: 10 iterations give an average interval of 00:01:00, and 5 client requests give 5/600,
    // printed as 0.01 requests/sec.
    KSched.Time = 1700000000;
    KSched.StartTime = KSched.Time - 600;
  }

  static std::string Text(kbitmap_t *Flags = nullptr)
  {
    // The old content must be gone afterwards: the fresh-server test compares the whole string, so
    // a report that was appended to it would fail there.
    std::string Out = "stale";
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a string.
    EXPECT_EQ(SUCCESS, KSchedDiag(&KSched, nullptr, &Out, kfmHuman, Flags));
    return Out;
  }

  // KSchedDiag takes its flags by pointer, so callers keep the result in a named local and pass
  // that local's address.
  static kbitmap_t Mode(int Bit)
  {
    kbitmap_t B;
    bmset(&B, Bit);
    return B;
  }
};

std::string DiagHead()
{
  // The name, host, port, mode, version and changeset repeat what Reset stored. The revision and
  // build date are read from KBuildDate at run time, since a literal would be out of date with the
  // next build.
  return std::string("Kuvo Server 'kuvo' running on head:42559  (Mode: NORMAL)\n") +
         "  Version: 1.2.3.4  (revision " + KBuildDate().getDefaultDateTime() +
         ", changeset abc)\n" + "  Build date: " + KBuildDate().getHumanReadableDateTime() +
         "\n";
}

} // namespace

TEST_F(KSchedDiagTest, FreshServerGivesTheShortReport)
{
  // Iteration 0 and no load counted: neither load lines nor the poll interval line. No bus
  // line was configured: nothing failed to bind.
  const std::string Want =
    DiagHead() +
    "  message bus not configured\n"
    "\n"
    "  NOTE:  admin mail notification disabled (set MAILPROGRAM to enable)\n"
    "  ALERT:  not using .kuvo.key for client authentication\n"
    "  WARNING:  no resource manager configured - no resource or workload information will "
    "be loaded (use RMCFG)\n"
    "\n\n";
  // Whole-text equality also catches an extra line or a changed order, which the fragment searches
  // of the table tests cannot see.
  EXPECT_EQ(Want, Text());
}

TEST_F(KSchedDiagTest, NullArgumentsFailAndWriteNothing)
{
  // A marker value, so that a failing call which clears or partly fills the string is noticed.
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KSchedDiag(nullptr, nullptr, &Out, kfmHuman, nullptr));
  EXPECT_EQ("kept", Out);
  EXPECT_EQ(FAILURE, KSchedDiag(&KSched, nullptr, nullptr, kfmHuman, nullptr));
  // XML mode without a parent element.
  EXPECT_EQ(FAILURE, KSchedDiag(&KSched, nullptr, &Out, kfmXML, nullptr));
  // Checked again because the XML call above was also given the string, which must stay untouched
  // when the parent element is missing.
  EXPECT_EQ("kept", Out);
}

TEST_F(KSchedDiagTest, ConditionsAddTheirLines)
{
  struct Row {
    const char *Name;
    // The lambdas capture nothing and write straight to the globals. They run inside the loop
    // after Reset, not when the table is built, so the rows do not affect each other.
    std::function<void()> Set;
    // A fragment that must occur somewhere in the report. Leading and trailing newlines in it are
    // part of the check, as they pin down blank lines around the text.
    const char *Want;
  };
  const Row Rows[] = {
    {"ignored classes", [] { KSched.IgnoreClasses = {"a", "b"}; },
     "\n  NOTE:  ignoring workload from classes a,b\n"},
    {"only these users", [] { KSched.SpecUsers = {"ann", "bob"}; },
     "  NOTE:  only processing workload from users ann,bob\n"},
    {"ignored jobs win over a job list",
     [] {
       // Both lists are filled on purpose: the expected note names j1 from the ignore list,
       // although a job list is set as well.
       KSched.IgnoreJobs = {"j1"};
       KSched.SpecJobs = {"j2"};
     },
     "  NOTE:  ignoring jobs j1\n"},
    {"fallback host is not this host, flags start a new line",
     [] {
       strcpy(KSched.AltServerHost, "192.0.2.1");
       bmset(&KSched.Flags, kschedfFileLockHA);
     },
     "  HA Fallback Server:  192.0.2.1\n  Flags:               filelockha\n"},
    {"HA without a lock file", [] { bmset(&KSched.Flags, kschedfFileLockHA); },
     "  NOTE:  Running in non-HA mode\n"},
    {"HA lock file",
     [] {
       bmset(&KSched.Flags, kschedfFileLockHA);
       strcpy(KSched.HALockFile, "/var/kuvo/ha.lck");
     },
     "  NOTE:  Running in HA mode (lock file: '/var/kuvo/ha.lck')\n"},
    {"invalid bus key",
     [] {
       // Bound, but validKey is still false from Reset. That gives the word invalid and the alert
       // about the key, where the next row with validKey and encryptData both true gives on.
       zmqKwsPipeline = true;
       KSched.MessageQueuePort = "5570";
     },
     "  ZeroMQ KWS connection is bound on port 5570 (encryption is invalid)\n"
     "  ALERT:  Please make sure MESSAGEQUEUESECRETKEY is the Base64-encoding of a 128-bit "
     "key.\n"},
    {"encrypted diagnostics socket",
     [] {
       zmqDiagPipeline = validKey = encryptData = true;
       KSched.MessageDiagPort = "5566";
       // Configured while zmqKwsPipeline stays false: this is what is reported as unable to bind.
       // The port reads unknown because MessageQueuePort is not set in this row.
       KSched.MessageQueueConfigured = true;
     },
     "  ALERT:  ZeroMQ connection to KWS was unable to bind on port unknown\n"
     "  ZeroMQ diagnostics connection is bound on port 5566 (encryption is on)\n\n"},
    {"document store down", [] { KSched.MongoServer = "db:27017"; },
     "\n  ALERT:  Mongo connection (db:27017 [replicaset: not set]) is down (credentials are "
     "not set and SSL is disabled)\n"},
    {"document store up",
     [] {
       KSched.MongoServer = "db";
       KSched.MongoReplicaSetName = "rs0";
       KSched.MongoUser = "u";
       KSched.MongoPassword = "p";
       // The SSL wording follows this field and not the connection's own mode: Init below is given
       // disabled, yet the expected text says enabled.
       KSched.MongoSSLMode = "require";
       kmongotest::Install(); // a connection to the stand-in store
       kuvoMongoConnection.Init("db", "rs0", "disabled", "");
     },
     "\n  Mongo connection (db [replicaset: rs0]) is up (credentials are set and SSL is "
     "enabled)\n"},
    {"document store refusing writes",
     [] {
       KSched.MongoServer = "db";
       kmongotest::Install();
       kuvoMongoConnection.Init("db", "", "disabled", "");
       // Set once the connection is up, so that the two removals below are what gets refused. A
       // job and a node go into the same total, hence 2.
       kmongotest::S().RefuseWrites = true;
       kuvoMongoConnection.KMongoDeleteO("job.1", kxoJob);
       kuvoMongoConnection.KMongoDeleteO("node01", kxoNode);
     },
     "is up (credentials are not set and SSL is disabled)\n"
     "  ALERT:  Mongo store refused 2 writes and removals since start\n"},
    {"analytics socket not bound",
     [] {
       // Only the endpoint, one port and the size are set. The reliability port, host and store
       // location then read unknown instead of being left blank.
       KSched.PelluneEndPoint = "tcp://a:1";
       KSched.PelluneKuvoPort = "5574";
       KSched.PelluneStoreSize = 8;
     },
     "  ALERT:  ZeroMQ connection to Pellune was unable to bind on port 5574 (reliability "
     "port unknown) on host unknown using Pellune endpoint tcp://a:1 and store in unknown of "
     "size 8 MB\n"},
    {"paused by an administrator",
     [] {
       KSched.State = kssmPaused;
       KSched.StateMAdmin = "alice";
       // 300 seconds before the fixed clock, printed as 00:05:00.
       KSched.StateMTime = KSched.Time - 300;
     },
     "  NOTE:  scheduling state was set to PAUSED by admin alice (in current state for "
     "00:05:00)\n"},
    {"slave mode note comes first",
     [] {
       // An administrator is set too, so the state note could also apply; the expected line is the
       // one for slave mode.
       KSched.State = kssmStopped;
       KSched.Mode = ksmSlave;
       KSched.StateMAdmin = "alice";
     },
     "  NOTE:  local scheduling disabled (SLAVE mode)\n"},
    {"restart state from the checkpoint",
     [] {
       KSched.State = kssmStopped;
       KSched.UseCPRestartState = TRUE;
       KSched.RestartState = kssmPaused;
     },
     "  NOTE:  scheduling restart state set to PAUSED from checkpoint file\n"},
    {"restart pending", [] { KSched.RestartTime = KSched.Time + 3600; },
     "  NOTE:  scheduler will restart in 1:00:00\n"},
    {"reservations held back, retry time not set", [] { KSched.MaxRsvDelay = 59; },
     "  NOTE:  one or more job reservations blocked by system issues (max delay: 00:00:59)\n"
     "  NOTE:  parameter RESERVATIONRETRYTIME not set\n"},
    {"reservations held back, retry time set",
     [] {
       KSched.MaxRsvDelay = 59;
       // The retry time is read from the first entry of the partition table. 60 seconds is printed
       // as 00:01:00, and the row above, without it, gets the not set wording.
       KPar[0].RsvRetryTime = 60;
     },
     "  NOTE:  parameter RESERVATIONRETRYTIME set to 00:01:00\n"},
    {"job table full",
     [] {
       KSched.M[kxoJob] = 100;
       // The name stored here is the object that did not fit, and the note quotes it together with
       // the limit of 100.
       KUStrDup(&KSched.OFOID[kxoJob], "job.42");
     },
     "  NOTE:  job limit reached (100) - cannot create job.42, increase parameter MAXJOB\n"},
    {"tasks per job use the stored limit",
     [] {
       // For tasks per job the number in the note comes from this field, not from a table size as
       // in the job row above.
       KSched.JobMaxTaskCount = 4096;
       KUStrDup(&KSched.OFOID[kxoxTasksPerJob], "job.7");
     },
     "  NOTE:  tasksperjob limit reached (4096) - could not schedule job.7, adjust "
     "JOBMAXTASKCOUNT\n"},
    {"users report their peak",
     [] {
       // The user note prints this peak as its limit, unlike the job row, where the number comes
       // from the table size.
       KSched.Max[kxoUser] = 17;
       KUStrDup(&KSched.OFOID[kxoUser], "zed");
     },
     "  NOTE:  user limit reached (17) - could not load zed\n"},
    {"partition table near capacity",
     [] {
       KSched.M[kxoPar] = 32;
       // 29 of 32 is 90.6%, just over the 90% mark. The quiet-conditions test holds the other side
       // with 9 of 10, which is exactly 90% and gives no note.
       KSched.Max[kxoPar] = 29;
     },
     "  NOTE:  par table has neared capacity - peak usage detected was 29 of 32\n"},
    {"node count limit on a job",
     [] {
       KSched.JobMaxNodeCount = 1024;
       KSched.JobMaxNodeCountOFOID = "job.9";
     },
     "  NOTE:  JOBMAXNODECOUNT limit 1024 reached on job 'job.9' - increase parameter "
     "JOBMAXNODECOUNT\n"},
    {"socket table near capacity",
     [] {
       KSched.ClientMaxConnections = 128;
       KSched.HistMaxClientCount = 120;
     },
     "  NOTE:  socket table has neared capacity - peak usage detected was 120 of 128\n"},
    {"bad client message",
     [] {
       KSched.UIBadRequestMsg = "short read";
       strcpy(KSched.UIBadRequestor, "10.0.0.9");
     },
     "\n  NOTE:  bad client message received from host 10.0.0.9 - 'short read'\n\n"},
    {"key file and mail",
     [] {
       // With the key file in use, this note takes the place of the alert about .kuvo.key,
       // directly before the resource manager warning.
       KSched.UseKeyFile = TRUE;
       strcpy(KSched.Action[kactMail], "/usr/sbin/sendmail");
     },
     "\n  NOTE:  using .kuvo.key for client authentication\n  WARNING:  no resource"},
    {"iterations", [] { KSched.Iteration = 10; KSched.MaxRMPollInterval = 30; },
     "  PollInterval: 00:00:30  (Avg Sched Interval: 00:01:00  Iterations: 10)\n\n"},
    {"current activity with its message",
     [] {
       KSched.Activity = kacSchedule;
       // Four seconds before the fixed clock, which gives the duration in the expected line.
       KSched.ActivityTime = KSched.Time - 4;
       KSched.ActivityCount[kacSchedule] = 3;
       KSched.ActivityMsg = "pass 2";
     },
     "  Current Activity:  Schedule (Duration: 4 seconds  Count: 3  Msg: pass 2)\n"},
    {"load of the last iteration and of five minutes",
     [] {
       // Milliseconds, printed as seconds: 1500 becomes 1.500. The seven parts add up to the total
       // of 2000.
       long *L = KSched.LoadLastIteration;
       L[kschpSched] = 1500, L[kschpRMLoad] = 250, L[kschpRMProcess] = 125, L[kschpRMAction] = 5;
       L[kschpTriggers] = 10, L[kschpUI] = 20, L[kschpIdle] = 90, L[kschpTotal] = 2000;
       // The five-minute load is printed as shares of its total: 250 of 1000 is 25.00%, 500 is
       // 50.00% and 125 is 12.50%. Entries not set here come out as 0.00%.
       long *F = KSched.Load5MD;
       F[kschpSched] = 250, F[kschpUI] = 500, F[kschpIdle] = 125, F[kschpTotal] = 1000;
     },
     "  Time(sec) Sched: 1.500  RMLoad: 0.250  RMProcess: 0.125  RMAction: 0.005\n"
     "            Triggers: 0.010  User: 0.020  Idle: 0.090 Total: 2.000\n"
     "  Load(5m)  Sched: 25.00%  RMLoad: 0.00%  RMProcess: 0.00%  RMAction: 0.00%\n"
     "            Triggers: 0.00%  User: 50.00%  Idle: 12.50%\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Needed before each row, as the settings of the row before are still in the globals.
    Reset();
    R.Set();
    const std::string Out = Text();
    EXPECT_NE(std::string::npos, Out.find(R.Want)) << Out;
  }
}

TEST_F(KSchedDiagTest, QuietConditionsAddNothing)
{
  struct Row {
    const char *Name;
    std::function<void()> Set;
    // A short piece of wording rather than a full line, so that the note is caught whatever
    // numbers or names it carries.
    const char *Absent;
  };
  const Row Rows[] = {
    {"exactly 90% is not above", [] { KSched.M[kxoPar] = 10, KSched.Max[kxoPar] = 9; },
     "neared capacity"},
    {"standing reservations are left out", [] { KSched.M[kxoSRsv] = 10, KSched.Max[kxoSRsv] = 10; },
     "neared capacity"},
    {"fallback line without an alert for another host", [] { strcpy(KSched.AltServerHost, "192.0.2.1"); },
     "primary is DOWN"},
    {"a running server has no state note", [] {}, "scheduling state"},
    {"the UI activity is not shown as current",
     [] {
       // Even with a count of 1 this activity must not appear as the current one.
       KSched.Activity = kacUIProcess;
       KSched.ActivityCount[kacUIProcess] = 1;
     },
     "Current Activity"},
    {"verbose sections need the verbose flag", [] { KSched.Iteration = 3; }, "JobStarts"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Reset();
    R.Set();
    const std::string Out = Text();
    EXPECT_EQ(std::string::npos, Out.find(R.Absent)) << Out;
  }
}

TEST_F(KSchedDiagTest, VerboseAddsProcessActivityCountersAndObjectSpecs)
{
  KSched.PID = 4242;
  KSched.Iteration = 3;
  // The last iteration's 2 starts are added to the total of 6 for the printed 8, while the average
  // leaves them out: 6 starts over 3 iterations is 2.00.
  KSched.JobStartPerIterationCounter = 2;
  KSched.TotalJobStartCounter = 6;
  // The activity table is shown while an activity is under way.
  KSched.Activity = kacJobStart;
  KSched.ActivityCount[kacJobStart] = 12;
  KSched.ActivityDuration[kacJobStart] = 7;
  KSched.TrigStats.NumTrigEvalsLastIteration = 5;
  // The limit itself is quoted in the violation line, as 100 ms.
  KSched.MaxTrigCheckSingleTime = 100;
  KSched.TrigStats.NumTrigCheckInterruptsLastIteration = 1;
  KSched.M[kxoClass] = 256;
  KSched.M[kxoPar] = 32;
  kbitmap_t V = Mode(kcmVerbose);
  const std::string Out = Text(&V);

  for (const char *Want : {
         "  Process Info:  pid:4242 uid:",
         // The label is cut to 24 characters: "Activity[JobStart]" and 6 of the 13 blanks.
         "  Activity[JobStart]         Count=12  Duration=7s\n",
         "  JobStarts: 8  (Avg Starts/Iteration: 2.00  Last Iteration: 2)\n",
         "  Num. triggers evaluated last iteration: 5\n",
         "  Num. times TrigCheckTime (100 ms) was violated last iteration: 1\n",
         "\n  Object Specs:        Class=256  GRes=0  GMetric=0  Job=0  Node=0  Par=32  "
         "Range=2048  RM=0\n",
       }) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Out.find(Want)) << Out;
  }
  // No preemptee was counted.
  EXPECT_EQ(std::string::npos, Out.find("JobPreempts"));
}

TEST_F(KSchedDiagTest, VerboseAlertsForAnUnwritableLogAndStatsDirectory)
{
  ksystest::TempDir Home;
  ASSERT_FALSE(Home.Path.empty());
  // The directory and the file name are joined without a separator, so the directory has to end in
  // a slash. It was never created, so the log file cannot be accessed.
  snprintf(KSched.LogDir, sizeof(KSched.LogDir), "%s/missing/", Home.Path.c_str());
  strcpy(KSched.LogFile, "kuvo.log");
  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/", Home.Path.c_str());
  kbitmap_t V = Mode(kcmVerbose);
  std::string Out = Text(&V);
  EXPECT_NE(std::string::npos,
            Out.find("  ALERT:  Kuvo cannot access Log File '" + Home.Path +
                     "/missing/kuvo.log' - check directory and file permissions\n"))
    << Out;
  // The stats directory is the existing temporary one here, so the log alert must come alone. The
  // second half of the test points it at a missing directory.
  EXPECT_EQ(std::string::npos, Out.find("Stats Dir")) << Out;

  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/nostats/", Home.Path.c_str());
  Out = Text(&V);
  EXPECT_NE(std::string::npos,
            Out.find("  ALERT:  Kuvo cannot access Stats Dir '" + Home.Path +
                     "/nostats/' - check directory permissions\n"))
    << Out;
}

TEST_F(KSchedDiagTest, ClientRequestTableAveragesInMilliseconds)
{
  // Count, failures, then summed queue, processing and system times in microseconds. The table
  // shows averages in milliseconds: 8000 over 4 requests is 2.000.
  KUIStat[kcsShowQueue] = {4, 1, 8000, 2000, 400};
  KUIStat[kcsKDiagnose] = {1, 0, 1000, 1000, 1000};
  kbitmap_t V = Mode(kcmVerbose2);
  const std::string Out = Text(&V);
  // The TOTAL row averages over all requests, not over the rows: (8000 + 1000) / 5 is 1.800, (2000
  // + 1000) / 5 is 0.600 and (400 + 1000) / 5 is 0.280.
  const std::string Want = "\nClient Requests------- (in milliseconds)\n"
                           "SERVICE        COUNT    FAIL     QTIME     PTIME     STIME\n"
                           "showq              4       1     2.000     0.500     0.100\n"
                           "kdiag              1       0     1.000     1.000     1.000\n"
                           "TOTAL              5       1     1.800     0.600     0.280\n"
                           "\nTotal Time: 600 seconds  (0.01 requests/sec)\n";
  const size_t At = Out.find("\nClient Requests");
  ASSERT_NE(std::string::npos, At) << Out;
  // Compares through to the end of the report, so nothing may follow the table.
  EXPECT_EQ(Want, Out.substr(At));
}

TEST_F(KSchedDiagTest, SystemMessagesCloseTheReport)
{
  kmb_t M{};
  M.Data = strdup("disk nearly full");
  M.ExpireTime = KSched.Time + 3600;
  M.CTime = KSched.Time;
  M.Count = 1;
  KSched.MB = &M;
  const std::string Out = Text();
  // The message is a local and KSched is global: the pointer has to go before the local does, and
  // before TearDown calls Reset. The text was allocated by this test, which also frees it.
  KSched.MB = nullptr;
  free(M.Data);
  const size_t At = Out.find("\nSystem Messages-------\n");
  ASSERT_NE(std::string::npos, At) << Out;
  // The search starts at the heading, so the message must stand below it and not elsewhere in the
  // report.
  EXPECT_NE(std::string::npos, Out.find("disk nearly full", At)) << Out;
}

TEST_F(KSchedDiagTest, XMLElementCarriesStateSharesAndConnections)
{
  // Shares of the 24-hour total: 300 of 800 is 37.50% and 100 of 800 is 12.50%. The resource
  // manager entries stay zero and are still written, as 0.00%.
  KSched.Load24HD[kschpSched] = 300;
  KSched.Load24HD[kschpUI] = 100;
  KSched.Load24HD[kschpTotal] = 800;
  strcpy(KSched.AltServerHost, "backup");
  KSched.MessageQueuePort = "5570";
  // A valid key alone does not mean encryption: encryptData is still false, so the element says
  // off.
  validKey = true;
  zmqKwsPipeline = true;
  // A size of zero leaves the storeSize attribute out altogether, which the last check confirms.
  KSched.PelluneStoreSize = 0;

  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  ASSERT_EQ(SUCCESS, KSchedDiag(&KSched, RE, nullptr, kfmXML, nullptr));
  std::string XML;
  // The element is turned into a string first and then destroyed, so the checks below work on text
  // that no longer depends on it.
  KXMLToKString(RE, XML, nullptr, TRUE, FALSE);
  KXMLDestroyE(&RE);

  // The sched fragment ends with its closing bracket, so its attribute list must match in full.
  // Most others stop earlier and leave room for further attributes.
  for (const std::string &Want : {
         std::string("<sched HAServerHost=\"backup\" STATE=\"RUNNING\" rmaction=\"0.00%\" "
                     "rmload=\"0.00%\" rmprocess=\"0.00%\" sched=\"37.50%\" ui=\"12.50%\">"),
         std::string("<Version kuvobuilddate=\"") + KBuildDate().getXSDDateTime() +
           "\" kuvochangeset=\"abc\" kuvorevision=\"" + KBuildDate().getDefaultDateTime() +
           "\" kuvoversion=\"1.2.3.4\"",
         std::string("<Mongo connectionStatus=\"down\" credentialsSet=\"FALSE\" "
                     "replicasetName=\"NOTSET\" server=\"NOTSET\" sslCAFile=\"NOTSET\" "
                     "sslMode=\"disabled\""),
         std::string("<ZMQ encryption=\"off\"><KWS bound=\"true\" port=\"5570\""),
         std::string("<Diag bound=\"false\""),
         std::string("<Pellune bound=\"false\""),
       }) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, XML.find(Want)) << XML;
  }
  EXPECT_EQ(std::string::npos, XML.find("storeSize")) << XML;
}

TEST_F(KSchedDiagTest, XMLCountsRefusedDocumentWritesOfAConfiguredStore)
{
  KSched.MongoServer = "db";
  kmongotest::Install();
  kuvoMongoConnection.Init("db", "", "disabled", "");
  // Builds a fresh parent element for each call, so a count read later cannot come from an earlier
  // report.
  auto Diag = [] {
    kxml_t *RE = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
    EXPECT_EQ(SUCCESS, KSchedDiag(&KSched, RE, nullptr, kfmXML, nullptr));
    std::string XML;
    KXMLToKString(RE, XML, nullptr, TRUE, FALSE);
    KXMLDestroyE(&RE);
    return XML;
  };
  // The attribute is present with 0 before anything is refused, so a reader can tell no refusals
  // from no count.
  EXPECT_NE(std::string::npos, Diag().find("refusedWrites=\"0\"")) << Diag();
  kmongotest::S().RefuseWrites = true;
  kuvoMongoConnection.KMongoDeleteO("job.1", kxoJob);
  EXPECT_NE(std::string::npos, Diag().find("refusedWrites=\"1\"")) << Diag();
}

TEST_F(KSchedDiagTest, XMLWithoutLoadHasNoShares)
{
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  ASSERT_EQ(SUCCESS, KSchedDiag(&KSched, RE, nullptr, kfmXML, nullptr));
  std::string XML;
  KXMLToKString(RE, XML, nullptr, TRUE, FALSE);
  KXMLDestroyE(&RE);
  // With no load counted there is no total to divide by, and the share attributes are missing
  // rather than 0.00%. The closing bracket right after the state proves it.
  EXPECT_NE(std::string::npos, XML.find("<sched STATE=\"RUNNING\">")) << XML;
}

// -- the writability check

namespace {

// The check's result in a child process that runs with real user UID and group GID (the
// test runs as root to change them).
int DiagAccessAs(const std::string &Path, uid_t UID, gid_t GID)
{
  // Giving up root cannot be undone in a process, so it happens in a child and the test itself
  // stays root for the next row.
  pid_t P = fork();
  if (P == 0) {
    // The group goes first: once the user id is no longer root, the process may not change its
    // group any more.
    if (setgid(GID) != 0 || setuid(UID) != 0)
      _exit(2);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program, so nothing is run or printed twice.
    _exit(KSchedDiagDirFileAccess(Path.c_str()) == SUCCESS ? 0 : 1);
  }
  int Status = 0;
  waitpid(P, &Status, 0);
  // The codes 2 (ids not changed) and 3 (child ended by a signal) match neither 0 nor 1, so such a
  // failure cannot pass as an answer of the check.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 3;
}

} // namespace

TEST(KSchedDiagDirFileAccess, WritableByModeOwnerAndGroup)
{
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to run the check as other users";
  ksystest::TempDir Home;
  ASSERT_FALSE(Home.Path.empty());
  // The users below must reach the files.
  ASSERT_EQ(0, chmod(Home.Path.c_str(), 0755));
  // Plain numbers are enough for chown and setuid; no accounts or groups with these ids have to
  // exist.
  const uid_t Me = 4343, Other = 4344;
  const gid_t MyGroup = 4545, OtherGroup = 4546;
  struct Row {
    const char *Name;
    mode_t Mode;
    uid_t Owner;
    gid_t Group;
    bool Want;
  };
  // The three group and private rows differ from each other in one thing at a time: 0620 sets the
  // group's write bit, which counts with group 4545 and not with 4546. The last two rows show that
  // owning a file is not enough without the owner's write bit.
  const Row Rows[] = {
    {"another user's private file", 0600, Other, OtherGroup, false},
    {"group-writable with the server's group", 0620, Other, MyGroup, true},
    {"group-writable with another group", 0620, Other, OtherGroup, false},
    {"writable by others", 0602, Other, OtherGroup, true},
    {"own file, owner may write", 0200, Me, OtherGroup, true},
    {"own file, read only", 0444, Me, MyGroup, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The row's name is also the file name, so names must be unique and contain no slash.
    const std::string Path = Home / R.Name;
    ksystest::WriteFile(Path, "x");
    ASSERT_EQ(0, chown(Path.c_str(), R.Owner, R.Group));
    ASSERT_EQ(0, chmod(Path.c_str(), R.Mode));
    EXPECT_EQ(R.Want ? 0 : 1, DiagAccessAs(Path, Me, MyGroup));
  }
}

TEST(KSchedDiagDirFileAccess, RootMayWriteAnythingButNotWhatIsMissing)
{
  ksystest::TempDir Home;
  ASSERT_FALSE(Home.Path.empty());
  const std::string Path = Home / "locked";
  ksystest::WriteFile(Path, "x");
  // Not even the owner has the write bit, so the result depends on who runs the test: root is let
  // through regardless of mode, another user is refused.
  ASSERT_EQ(0, chmod(Path.c_str(), 0400));
  if (getuid() == 0)
    EXPECT_EQ(SUCCESS, KSchedDiagDirFileAccess(Path.c_str()));
  else
    EXPECT_EQ(FAILURE, KSchedDiagDirFileAccess(Path.c_str()));
  // Being root does not help here: a path that does not exist, an empty one and a null one fail
  // for any user.
  EXPECT_EQ(FAILURE, KSchedDiagDirFileAccess((Home / "absent").c_str()));
  EXPECT_EQ(FAILURE, KSchedDiagDirFileAccess(""));
  EXPECT_EQ(FAILURE, KSchedDiagDirFileAccess(nullptr));
}
