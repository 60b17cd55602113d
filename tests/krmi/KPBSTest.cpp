// The PBS-family driver against the stand-in client library and server: library loading,
// connection fall-backs, server attributes, the event port, the data load, the cluster
// query, queues and server changes.
#include "KPBS.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <pwd.h>
#include <thread>

#include "KClass.h"
#include "KPBSTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"

namespace {

using kpbstest::Dial;

// A small cluster: two nodes, an execution queue and a server record.
const char *const Cluster = "server\tpbs1\n"
                            "\tpbs_version\t-\t2.5.13\n"
                            "node\tnode01\n"
                            "\tstate\t-\tfree\n"
                            "\tnp\t-\t4\n"
                            "\tstatus\t-\tphysmem=8gb,availmem=10gb,totmem=12gb,opsys=linux\n"
                            "node\tnode02\n"
                            "\tstate\t-\tdown,offline\n"
                            "\tnp\t-\t2\n"
                            "queue\tbatch\n"
                            "\tqueue_type\t-\tExecution\n"
                            "\tstarted\t-\tTrue\n";

class KPBSTest : public KPBSTestFixture {};

// -- library loading

TEST_F(KPBSTest, MissingLibraryOrSymbolLeavesNoOperationsAndASecondLoadRetries)
{
  // The first path fails when the library is opened, the second opens but lacks a needed symbol.
  // Both have to end in the same state: FAILURE, an operations table without entries and an API
  // table without pointers.
  struct Row {
    const char *Name;
    const char *Lib;
  } Rows[] = {
    {"no library at any location", "/nonexistent/libravlen.so"},
    {"library without its last symbol", KPBS_STANDIN_LIB_NOSVRPORT},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KRMFuncReset();
    EXPECT_EQ(FAILURE, kpbstest::LoadStandin(W.Lib));
    const krmfunc_t &F = KRMFunc[krmtPBS];
    EXPECT_EQ(FALSE, F.IsInitialized);
    EXPECT_EQ(nullptr, F.RMInitialize);
    EXPECT_EQ(nullptr, F.ClusterQuery);
    EXPECT_EQ(nullptr, F.Free);
    // No pointer into a closed library survives.
    EXPECT_EQ(nullptr, KPBSAPI.pbs_connect);
    EXPECT_EQ(nullptr, KPBSAPI.get_svrport);
    // A second call tries again from the start.
    KPBSLibPath[0] = KPBS_STANDIN_LIB;
    // The failed table is passed in again without a reset in between, so a failed load must leave
    // nothing behind that stops a later one. Only the first search location has changed.
    EXPECT_EQ(SUCCESS, KPBSLoadModule(&KRMFunc[krmtPBS]));
    EXPECT_EQ(TRUE, F.IsInitialized);
    EXPECT_EQ(&KPBSInitialize, F.RMInitialize);
    EXPECT_EQ(&KPBSClusterQuery, F.ClusterQuery);
    EXPECT_EQ(&KPBSProcessEvent, F.RMEventQuery);
    EXPECT_EQ(&KPBSFree, F.Free);
    // ResourceQuery stays null after a successful load too: the driver registers no such
    // operation, so a caller has to test the pointer before using it.
    EXPECT_EQ(nullptr, F.ResourceQuery);
  }
}

TEST_F(KPBSTest, LibraryOnlyAtTheLastLocationLoadsAfterTheWarning)
{
  KTestLog Log;
  Log.Start(3);
  // The function table starts out empty, so the success below has to come from this load and not
  // from pointers that an earlier one left behind.
  KPBSAPI = kpbsapi_t{};
  KPBSLibPath[0] = "/nonexistent/a/libravlen.so";
  KPBSLibPath[1] = "/nonexistent/b/libravlen.so";
  KPBSLibPath[2] = KPBS_STANDIN_LIB;
  EXPECT_EQ(SUCCESS, KPBSLoadModule(&KRMFunc[krmtPBS]));
  // The warning shows that the first two paths were tried and failed before the third was used.
  // Without this check an early hit would pass as well.
  EXPECT_NE(std::string::npos, Log.Text().find("Attempting to load from the configured ld path"));
}

// -- ping, close, free

TEST_F(KPBSTest, PingCloseAndFreeFollowTheConnection)
{
  EXPECT_EQ(FALSE, KPBSPing(R, nullptr)); // never connected
  EXPECT_EQ(FALSE, KPBSPing(nullptr, nullptr));
  Serve(Cluster);
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
  EXPECT_EQ(TRUE, KPBSPing(R, nullptr));
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  EXPECT_NE(nullptr, R->PBS.CData);
  EXPECT_NE(nullptr, R->PBS.QData);
  // KPBSFree drops the fetched lists and nulls their pointers, which keeps a second free or a late
  // reader off old memory. Closing the socket is a separate step: KPBSClose takes the address of
  // the descriptor so that it can write -1 back.
  EXPECT_EQ(SUCCESS, KPBSFree(R));
  EXPECT_EQ(nullptr, R->PBS.SData);
  EXPECT_EQ(nullptr, R->PBS.CData);
  EXPECT_EQ(nullptr, R->PBS.QData);
  EXPECT_EQ(SUCCESS, KPBSClose(&R->PBS.ServerSD));
  EXPECT_EQ(-1, R->PBS.ServerSD);
  EXPECT_EQ(FALSE, KPBSPing(R, nullptr));
  EXPECT_EQ(SUCCESS, KPBSClose(&R->PBS.ServerSD)); // closing again does nothing
  EXPECT_EQ(FAILURE, KPBSClose(nullptr));
  EXPECT_EQ(FAILURE, KPBSFree(nullptr));
}

// -- initialisation

TEST_F(KPBSTest, ConnectionFailuresAsTable)
{
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal. The directory exists but holds no pbs_iff, which makes it different from a
  // missing path.
  char EmptyDir[] = "/tmp/pbs-noiff.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(EmptyDir));
  const int Closed = kpbstest::FreePort();
  // One start-up situation and its outcome. SBinDir is the configured directory, IffDirs the list
  // searched when none is configured, ServerHost the own host that is used when Host is empty.
  struct Row {
    const char *Name;
    std::string Host;
    int Port;
    std::string SBinDir;
    std::vector<std::string> IffDirs;
    const char *ServerHost;
    int RC;
    std::string Want;          // part of EMsg
    std::string WantSBinDir;   // after the call
  };
  // The server has to run before the table is built, because Server.Port and Live are copied into
  // the rows.
  Serve(Cluster);
  const std::string Live = std::to_string(Server.Port);
  const Row Rows[] = {
    {"no pbs_iff anywhere", "127.0.0.1", Server.Port, "", {EmptyDir}, "127.0.0.1", FAILURE,
     "(set 'RMCFG[pbs1] SBINDIR=<dir>' to point to pbs_iff", ""},
    {"pbs_iff found by the search", "127.0.0.1", Server.Port, "", {EmptyDir, KPBS_STANDIN_SBIN},
     "127.0.0.1", SUCCESS, "", KPBS_STANDIN_SBIN},
    {"configured SBINDIR without pbs_iff", "127.0.0.1", Server.Port, EmptyDir,
     {KPBS_STANDIN_SBIN}, "127.0.0.1", FAILURE,
     "Invalid SBINDIR specified\ncannot connect to PBS server '127.0.0.1:" + Live +
       "' (pbs_errno=15007, 'Unauthorized Request')\n",
     EmptyDir},
    {"no server known, own host unknown", "", 0, KPBS_STANDIN_SBIN, {}, "no-such-host.invalid",
     FAILURE, "(set 'RMCFG[pbs1] SERVER=host:port' for pbs_server", KPBS_STANDIN_SBIN},
    {"server not running", "127.0.0.1", Closed, KPBS_STANDIN_SBIN, {}, "127.0.0.1", FAILURE,
     "(pbs_server may not be running)", KPBS_STANDIN_SBIN},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The second row succeeds, and a first successful initialisation exports PBSBINDIR. Without
    // clearing it here, the rows after that one would start with a directory they did not
    // configure.
    unsetenv("PBSBINDIR");
    KPBSReset();
    KPBSIffPath = "/nonexistent/pbs_iff";
    KPBSIffDirs = W.IffDirs;
    KUStrCpy(KSched.ServerHost, W.ServerHost, sizeof(KSched.ServerHost));
    // Closing the connection and clearing IsInitialized and State makes the row begin like a fresh
    // start, whatever the row before it left behind.
    KPBSClose(&R->PBS.ServerSD);
    R->PBS.IsInitialized = FALSE;
    R->State = krmsNONE;
    // The message list is emptied because the check for "cannot connect to PBS server" below would
    // otherwise also match the message of an earlier failing row.
    KMBFree(&R->MB, TRUE);
    KUStrCpy(R->P[0].HostName, W.Host.c_str(), sizeof(R->P[0].HostName));
    R->P[0].Port = W.Port;
    R->PBS.SBinDir = W.SBinDir;
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(W.RC, KPBSInitialize(R, EMsg, nullptr));
    // An empty Want is found at position 0 of any text, so the success row puts no condition on
    // EMsg.
    EXPECT_NE(std::string::npos, std::string(EMsg).find(W.Want)) << EMsg;
    EXPECT_EQ(W.WantSBinDir, R->PBS.SBinDir);
    if (W.RC == SUCCESS) {
      EXPECT_EQ(krmsActive, R->State);
      EXPECT_GE(R->PBS.ServerSD, 0);
    } else {
      EXPECT_EQ(krmsDown, R->State);
      EXPECT_EQ(-1, R->PBS.ServerSD);
      EXPECT_NE(std::string::npos, Messages().find("cannot connect to PBS server"));
    }
  }
  rmdir(EmptyDir);
}

TEST_F(KPBSTest, NoServerConfiguredFallsBackToTheOwnHostAndKeepsIt)
{
  Serve(Cluster);
  R->P[0].HostName[0] = '\0';
  R->P[0].Port = 0;
  // Port 0 means that none is configured, so the default has to lead to the test server. The
  // variable must be set before KPBSInitialize connects.
  setenv("RAVLEN_STANDIN_DEFAULT_PORT", std::to_string(Server.Port).c_str(), 1);
  KUStrCpy(KSched.ServerHost, "localhost", sizeof(KSched.ServerHost));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, EMsg, nullptr)) << EMsg;
  // The host that worked is written back to the configuration, so later code that reads R->P[0]
  // sees a real name instead of an empty one.
  EXPECT_STREQ("localhost", R->P[0].HostName);
  EXPECT_EQ(krmsActive, R->State);
  // A reconnect goes to the kept host.
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, EMsg, nullptr)) << EMsg;
  EXPECT_STREQ("localhost", R->P[0].HostName);
}

TEST_F(KPBSTest, EnvironmentIsWrittenOnlyAtTheFirstInitialisation)
{
  Serve(Cluster);
  // The timeout is configured in microseconds but handed on in seconds: 7000000 / 1000000 = 7,
  // both in the environment and in the client library's own variable.
  R->P[0].TimeoutInUSec = 7000000;
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
  ASSERT_NE(nullptr, getenv("PBSAPITIMEOUT"));
  EXPECT_STREQ("7", getenv("PBSAPITIMEOUT"));
  EXPECT_STREQ(KPBS_STANDIN_SBIN, getenv("PBSBINDIR"));
  EXPECT_EQ(7, *KPBSAPI.pbs_tcp_timeout);
  // A changed directory after start-up is not applied to the process environment.
  R->PBS.SBinDir = "/tmp";
  // The result is not checked, since /tmp need not hold a pbs_iff. What counts is that the
  // exported directory stays the first one.
  KPBSInitialize(R, nullptr, nullptr);
  EXPECT_STREQ(KPBS_STANDIN_SBIN, getenv("PBSBINDIR"));
}

TEST_F(KPBSTest, ServerAttributesAreApplied)
{
  // A poll interval of 60 s is longer than the job_full_report_time of 30 s served below, which is
  // what brings up the "less than" alert checked at the end.
  KSched.MaxRMPollInterval = 60;
  KSched.UID = 4242; // a user no manager list names
  knode_t DefN{};
  KSched.DefaultN = &DefN;
  // Each attribute line holds name, resource and value, with "-" where there is no resource.
  // resources_max comes first on purpose, so that a reader which stopped after it would miss all
  // the other attributes.
  Serve("server\tpbs1\n"
        "\tresources_max\tncpus\t16\n"
        "\tpbs_version\t-\tpro_4.2.10\n"
        "\tacl_roots\t-\troot\n"
        "\tdefault_queue\t-\tbatch\n"
        "\tkeep_completed\t-\t300\n"
        "\tresources_default\twalltime\t01:00:00\n"
        "\tjob_full_report_time\t-\t30\n"
        "\tmanagers\t-\tadmin@host1,other@host2\n");
  KTestLog Log;
  Log.Start(3);
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
  const std::string Text = Log.Text();
  EXPECT_EQ(16, DefN.CRes.Procs);
  // Attributes after resources_max ncpus in the same record are read too.
  EXPECT_EQ(430, R->Version);
  EXPECT_EQ(TRUE, KSched.AllowRootJobs);
  // The served text has no queue record, so the class is made from the default_queue name alone.
  // The same object also becomes the scheduler's fall-back class.
  ASSERT_NE(nullptr, R->DefaultC);
  EXPECT_STREQ("batch", R->DefaultC->Name);
  EXPECT_EQ(R->DefaultC, KSched.FallBackClass);
  EXPECT_EQ(300UL, R->PBS.RMJobCPurgeTime);
  // The walltime 01:00:00 is kept in seconds: 1 * 3600 = 3600.
  EXPECT_EQ(3600, R->PBS.DefWCLimit);
  EXPECT_EQ(30, R->PBS.JobFullReportTime);
  EXPECT_NE(std::string::npos, Text.find("job_full_report_time (30) less than"));
  // DefN lives on this function's stack, so the global pointer to it must be cleared before the
  // function returns.
  KSched.DefaultN = nullptr;
}

TEST_F(KPBSTest, VersionStrings)
{
  // Dotted versions become major * 100 + minor * 10 + patch: 2.5.13 gives 200 + 50 + 13 = 263, and
  // 6.1 gives 610 with no patch. A patch of 10 or more runs into the tens, so the number orders
  // versions only roughly and 2.6.3 would share 263. "4.2_3" does not follow the sum and yields
  // 300. Text without a number, or with one too large to hold, yields 0.
  struct Row {
    const char *In;
    int Want;
  } Rows[] = {{"2.5.13", 263}, {"master", 1000}, {"pro_4.2.10", 430}, {"6.1", 610},
              {"4.2_3", 300},  {"x", 0},          {"99999999999999999999.1.1", 0}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.In);
    // Each string starts from an unknown version, because a version already set can survive the
    // call, as the last check of this test shows.
    R->Version = 0;
    __KPBSSetVersion(R, W.In);
    EXPECT_EQ(W.Want, R->Version);
  }
  R->Version = 263;
  __KPBSSetVersion(R, "master");
  EXPECT_EQ(263, R->Version); // a known version stays
}

TEST_F(KPBSTest, ManagerListMessageOnlyForAnUnlistedUser)
{
  const passwd *PW = getpwuid(1);
  if (PW == nullptr)
    GTEST_SKIP() << "no user with uid 1";
  // The name is copied because getpwuid returns static storage that a later lookup, here or in the
  // driver, may overwrite.
  const std::string Name = PW->pw_name;
  struct Row {
    const char *Case;
    int UID;
    std::string List;
    bool WantMsg;
  } Rows[] = {
    {"unlisted user", 1, "nobody@h1,admin@h2", true},
    {"listed with a host", 1, "admin@h2," + Name + "@h1", false},
    {"root", 0, "nobody@h1", false},
  };
  Serve("server\tpbs1\n");
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Case);
    ASSERT_TRUE(Server.Control({"set", "server", "pbs1", "managers", "", W.List}));
    // A reconnect reuses the cached server list, so without this free the driver would still see
    // the manager list of the previous row.
    KPBSFree(R);
    KMBFree(&R->MB, TRUE);
    KSched.UID = W.UID;
    ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
    const std::string Want = "Kuvo must be run as a pbs manager - pbs manager list '" + W.List +
                             "'  Kuvo running under user '" + Name + "'";
    // The message quotes the whole list and the user name, so the exact text is compared and not
    // just its presence.
    EXPECT_EQ(W.WantMsg, Messages().find(Want) != std::string::npos) << Messages();
    // Want contains the name of uid 1, which would not fit a message about root. Rows that expect
    // silence are therefore also checked for the general words "pbs manager"; for the other row
    // the condition is always met.
    EXPECT_EQ(std::string::npos, W.WantMsg ? std::string::npos : Messages().find("pbs manager"));
  }
}

TEST_F(KPBSTest, MultiComputeRaisesTheJobCounterOncePerProcess)
{
  Serve("server\tpbs1\n\tnext_job_number\t-\t5\n");
  bmset(&KSched.Flags, kschedfAllowMultiCompute);
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
  const std::string L = Server.Log();
  size_t N = 0;
  // Counts the requests that add 1000000 to next_job_number; the trailing 2 is the same operator
  // that "system:incr" sends in SystemModifyAsTable. Two initialisations must give one request,
  // otherwise every reconnect would push job numbers up by another million.
  for (size_t P = L.find("OP\tnext_job_number\t\t1000000\t2"); P != std::string::npos;
       P = L.find("OP\tnext_job_number\t\t1000000\t2", P + 1))
    N++;
  EXPECT_EQ(1U, N) << L;
}

// -- event port

class KPBSEventTest : public KPBSTest {
 protected:
  // Initialises the driver against a live server, which also opens its listening socket on
  // R->EPort. The tests can then act as the server and connect to that port.
  void SetUp() override
  {
    KPBSTest::SetUp();
    Serve(Cluster);
    ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
    ASSERT_GE(R->PBS.SchedS.sd, 0);
  }
  // Sends Bytes as one event connection, left open for the driver to close.
  int Send(const std::string &Bytes)
  {
    // The kernel completes the connection from the listen queue and buffers the few bytes, so a
    // test can send first and call KPBSProcessEvent afterwards in the same thread.
    const int S = Dial(R->EPort);
    EXPECT_GE(S, 0);
    (void)!write(S, Bytes.data(), Bytes.size());
    Open.push_back(S);
    return S;
  }
  static std::string Cmd(int C)
  {
    // A command travels as four bytes in network order: 1 becomes 00 00 00 01. The length is given
    // explicitly below because the leading zero bytes would end a C string at once.
    const uint32_t N = htonl(static_cast<uint32_t>(C));
    return std::string(reinterpret_cast<const char *>(&N), 4);
  }
  void TearDown() override
  {
    for (int S : Open)
      close(S);
    KPBSTest::TearDown();
  }
  std::vector<int> Open;
};

TEST_F(KPBSEventTest, NoEventsGiveFalse)
{
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
  EXPECT_EQ(0UL, R->EventTime);
}

TEST_F(KPBSEventTest, QueuedCommandsAreAllReadAndSetTheTimesOnce)
{
  KSched.JobSubmitEventReceivedTime = 0;
  // A zero time means that no such event is pending. The submit time starts at 0 and is filled in;
  // this one is already 123 and must stay, so that the oldest unhandled event keeps its time.
  KSched.JobTermEventReceivedTime = 123;
  Send(Cmd(1));
  Send(Cmd(2));
  Send(Cmd(7));
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int SC = -1;
  EXPECT_EQ(TRUE, KPBSProcessEvent(R, &SC));
  EXPECT_EQ(0, SC);
  EXPECT_EQ(KSched.Time, KSched.JobSubmitEventReceivedTime);
  EXPECT_EQ(123, KSched.JobTermEventReceivedTime); // already set: kept
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), R->EventTime);
  // All three were drained.
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
}

TEST_F(KPBSEventTest, TheServersNotificationArrives)
{
  // Here the test server opens the connection itself, so its way of sending and the driver's way
  // of reading are checked against each other. Command 2 sets the job termination time.
  ASSERT_TRUE(Server.Control({"notify", std::to_string(R->EPort), "2"}));
  EXPECT_EQ(TRUE, KPBSProcessEvent(R, nullptr));
  EXPECT_EQ(KSched.Time, KSched.JobTermEventReceivedTime);
}

// While another thread holds the connection lock (a re-initialisation waiting for the
// server) the events are left for a later pass instead of waited for, and none is lost.
TEST_F(KPBSEventTest, EventsWaitWhileAnotherThreadHoldsTheConnectionLock)
{
  Send(Cmd(1));
  // Held tells the main thread that the lock is really taken, so the pass below cannot run before
  // it. Release lets the holder go. The lock must be held by another thread for the pass to meet a
  // busy lock.
  std::promise<void> Held, Release;
  std::thread Holder([&] {
    std::lock_guard<krecmutex_t> L(R->PBS.SchedSDMutex);
    Held.set_value();
    // Let go in the end all the same: a pass that waited for the lock fails, not hangs.
    Release.get_future().wait_for(std::chrono::seconds(20));
  });
  Held.get_future().wait();
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
  EXPECT_EQ(0UL, R->EventTime);
  Release.set_value();
  // Joining first guarantees that the lock is free, so the second pass cannot miss the event
  // because the holder is still leaving.
  Holder.join();
  EXPECT_EQ(TRUE, KPBSProcessEvent(R, nullptr)) << "the event waited for this pass";
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), R->EventTime);
}

TEST_F(KPBSEventTest, ShortReadEndsTheDrainingWithAnAlert)
{
  KTestLog Log;
  Log.Start(3);
  Send("\x00\x01");
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
  EXPECT_NE(std::string::npos, Log.Text().find("cannot read event info from PBS sched socket"));
}

TEST_F(KPBSEventTest, MinimumIntervalHoldsEventsBack)
{
  // With the event sent at time T, it is held back at T and at T + 3 and reported at T + 6, the
  // first pass after the 5 s are over. Held back does not mean lost.
  R->EMinTime = 5;
  Send(Cmd(1));
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
  KSched.Time += 3;
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr)); // interval not over
  KSched.Time += 3;
  EXPECT_EQ(TRUE, KPBSProcessEvent(R, nullptr));
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr)); // reported once
}

TEST_F(KPBSEventTest, ConnectionsFromOtherHostsAreClosedUnread)
{
  // The peer list names only a foreign host, so the test's own connection counts as coming from
  // elsewhere.
  R->PBS.EventPeers = {"192.0.2.7"};
  KSched.JobSubmitEventReceivedTime = 0;
  KTestLog Log;
  Log.Start(1);
  Send(Cmd(1));
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
  // The submit time stays 0: the command in the connection had no effect, although it was well
  // formed.
  EXPECT_EQ(0, KSched.JobSubmitEventReceivedTime);
  EXPECT_NE(std::string::npos, Log.Text().find("is not from the PBS server - closed unread"));
}

TEST_F(KPBSEventTest, NoListeningSocketGivesFalse)
{
  // The real descriptor is closed before the field is overwritten, since nothing could close it
  // afterwards.
  close(R->PBS.SchedS.sd);
  R->PBS.SchedS.sd = -1;
  EXPECT_EQ(FALSE, KPBSProcessEvent(R, nullptr));
  EXPECT_EQ(FALSE, KPBSProcessEvent(nullptr, nullptr));
}

// -- data load

class KPBSDataTest : public KPBSTest {
 protected:
  // Adds a job to the cluster so that the workload list is not empty. The log is cleared after the
  // connect, so the tests count only requests made by their own loads and not the server query of
  // the initialisation.
  void SetUp() override
  {
    KPBSTest::SetUp();
    Serve(std::string(Cluster) + "job\t1.pbs1\n\tjob_state\t-\tQ\n");
    ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
    Server.ClearLog();
  }
  int Load() { return KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr); }
  // Counts the occurrences of What in the request log. The search resumes one character after the
  // last hit, so overlapping matches would count too.
  static size_t Count(const std::string &Text, const std::string &What)
  {
    size_t N = 0;
    for (size_t P = Text.find(What); P != std::string::npos; P = Text.find(What, P + 1))
      N++;
    return N;
  }
};

TEST_F(KPBSDataTest, LoadsAllListsAndASecondCallForTheIterationAsksNothing)
{
  ASSERT_EQ(SUCCESS, Load());
  EXPECT_NE(nullptr, R->PBS.CData);
  EXPECT_NE(nullptr, R->PBS.WData);
  EXPECT_NE(nullptr, R->PBS.QData);
  EXPECT_EQ(KSched.Iteration, R->UpdateIteration);
  EXPECT_EQ(KSched.Iteration, R->ResourceUpdateIteration);
  EXPECT_EQ(KSched.Iteration, R->WorkloadUpdateIteration);
  const std::string First = Server.Log();
  EXPECT_EQ(1U, Count(First, "STAT\tnode"));
  EXPECT_EQ(0U, Count(First, "STAT\tserver")); // cached since the connect
  Server.ClearLog();
  ASSERT_EQ(SUCCESS, Load());
  EXPECT_EQ("", Server.Log());
  // The threaded load runs one iteration ahead.
  ASSERT_EQ(SUCCESS, KPBSGetData(R, TRUE, KSched.Iteration, nullptr, nullptr, nullptr));
  EXPECT_EQ(KSched.Iteration + 1, R->UpdateIteration);
}

TEST_F(KPBSDataTest, CondensedJobQueryBetweenFullReports)
{
  // A condensed query needs all three settings: a version that supports it, the flag, and a full
  // report recent enough. Ten seconds is less than JobFullReportTime here.
  R->Version = 600;
  bmset(&R->Flags, krmfEnableCondensedQuery);
  R->WorkloadUpdateTime = static_cast<unsigned long>(KSched.Time) - 10;
  ASSERT_EQ(SUCCESS, Load());
  // The newline is part of the pattern, because "STAT job" with an empty extension is a prefix of
  // the condensed request. Without it the count of full queries further down would include
  // condensed ones.
  EXPECT_EQ(1U, Count(Server.Log(), "STAT\tjob\tC\n"));
  // Past the full report time a full list is asked for.
  Server.ClearLog();
  // A second load within the same iteration asks the server nothing, so the iteration has to move
  // on as well as the clock.
  KSched.Iteration++;
  KSched.Time += R->PBS.JobFullReportTime + 1;
  ASSERT_EQ(SUCCESS, Load());
  EXPECT_EQ(1U, Count(Server.Log(), "STAT\tjob\t\n"));
  // An older server is never asked for condensed output.
  Server.ClearLog();
  KSched.Iteration++;
  // The clock has not moved since the full report and the flag is still set, so the version is
  // what now rules out condensed output.
  R->Version = 509;
  ASSERT_EQ(SUCCESS, Load());
  EXPECT_EQ(0U, Count(Server.Log(), "STAT\tjob\tC"));
}

TEST_F(KPBSDataTest, PurgeRequestIsSentOnceForTheCheckpointedTime)
{
  R->PBS.EnableCompletedJobPurge = TRUE;
  R->LastCPCompletedJobTime = 1699999000;
  ASSERT_EQ(SUCCESS, Load());
  // The request carries the checkpointed time minus one second: 1699999000 becomes 1699998999.
  EXPECT_EQ(1U, Count(Server.Log(), "JOB\tdel\t\t\tpurgecomplete=1699998999\n"));
  // The time is set to 0 once the server accepts, which is what keeps the next iteration from
  // sending the request again.
  EXPECT_EQ(0UL, R->LastCPCompletedJobTime);
  Server.ClearLog();
  KSched.Iteration++;
  ASSERT_EQ(SUCCESS, Load());
  EXPECT_EQ(0U, Count(Server.Log(), "purgecomplete"));
}

TEST_F(KPBSDataTest, RefusedPurgeIsReportedAndKeepsTheTime)
{
  R->PBS.EnableCompletedJobPurge = TRUE;
  R->LastCPCompletedJobTime = 500;
  ASSERT_TRUE(Server.Control({"fail", "job del", "15001", "purge refused"}));
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSPurgeCompletedJobs(R, EMsg, &SC));
  EXPECT_STREQ("sending of 'purgecomplete=499' request to RAVLEN has failed - purge refused", EMsg);
  EXPECT_EQ(kscRemoteFailure, SC);
  // A refused request leaves the time at 500, unlike an accepted one, so that the purge can be
  // tried again.
  EXPECT_EQ(500UL, R->LastCPCompletedJobTime);
  // The load goes on regardless.
  EXPECT_EQ(SUCCESS, Load());
  EXPECT_NE(nullptr, R->PBS.CData);
  // Not active: refused without a request.
  R->State = krmsDown;
  EXPECT_EQ(FAILURE, KPBSPurgeCompletedJobs(R, EMsg, &SC));
  EXPECT_STREQ("RM is not active", EMsg);
}

TEST_F(KPBSDataTest, StaleConnectionIsRemadeAfterThreeThousandSeconds)
{
  ASSERT_EQ(SUCCESS, Load());
  Server.ClearLog();
  KSched.Iteration++;
  KSched.Time += 2999;
  ASSERT_EQ(SUCCESS, Load());
  // HELLO is logged once for each new connection, so a count of 0 means that the old one was used
  // again.
  EXPECT_EQ(0U, Count(Server.Log(), "HELLO"));
  // The server list older than 300 s was fetched again.
  EXPECT_EQ(1U, Count(Server.Log(), "STAT\tserver"));
  Server.ClearLog();
  KSched.Iteration++;
  // This adds to the 2999 s before it. The connection is then 6000 s old, well over the limit, and
  // is closed and made anew by the load itself.
  KSched.Time += 3001;
  ASSERT_EQ(SUCCESS, Load());
  EXPECT_EQ(1U, Count(Server.Log(), "HELLO"));
}

// A reconnect reuses the cached server list but never makes it younger: a manager that
// reconnects before every load still fetches the list again once it is 300 s old.
TEST_F(KPBSDataTest, ReconnectingDoesNotKeepAnOldServerListAlive)
{
  bmset(&R->Flags, krmfAlwaysReinitialize);
  ASSERT_EQ(SUCCESS, Load());
  const unsigned long Fetched = R->PBS.SMTime;
  // Three steps of 120 s give list ages of 120, 240 and 360 s. The first two are within 300 s and
  // reuse the list; the third fetches it and returns, so the FAIL after the loop is reached only
  // if that never happens.
  for (int Step = 0; Step < 3; Step++) {
    SCOPED_TRACE(Step);
    Server.ClearLog();
    KSched.Iteration++;
    KSched.Time += 120;
    ASSERT_EQ(SUCCESS, Load());
    EXPECT_EQ(1U, Count(Server.Log(), "HELLO")) << "every load reconnects";
    const bool Old = Fetched + 300 < static_cast<unsigned long>(KSched.Time);
    EXPECT_EQ(Old ? 1U : 0U, Count(Server.Log(), "STAT\tserver"));
    if (Old) {
      EXPECT_EQ(static_cast<unsigned long>(KSched.Time), R->PBS.SMTime);
      return;
    }
    EXPECT_EQ(Fetched, R->PBS.SMTime) << "a reused list kept its own age";
  }
  FAIL() << "the server list was never fetched again";
}

TEST_F(KPBSDataTest, FailedReconnectRecordsTheFailure)
{
  Server.Stop();
  // The descriptor is closed by hand so that the load has to reconnect, which the stopped server
  // makes impossible.
  KPBSClose(&R->PBS.ServerSD);
  R->MaxFailCount = 3;
  EXPECT_EQ(FAILURE, Load());
  EXPECT_EQ(KSched.Iteration, R->FailIteration);
  // A single failed reconnect brings the counter straight to MaxFailCount instead of adding one.
  EXPECT_EQ(3, R->FailCount);
  EXPECT_NE(std::string::npos, R->PBS.CEMsg.find("pbs_server may not be running"));
}

TEST_F(KPBSDataTest, NodeListFailureClosesTheConnectionButTheLoadEnds)
{
  ASSERT_TRUE(Server.Control({"fail", "node", "15010", "server busy"}));
  // The load reports SUCCESS although the node list failed. The failure shows only in the missing
  // CData, the stored CEMsg and the closed connection, so a caller must not rely on the return
  // code alone.
  EXPECT_EQ(SUCCESS, Load());
  EXPECT_EQ(nullptr, R->PBS.CData);
  EXPECT_EQ("server busy", R->PBS.CEMsg);
  EXPECT_EQ(-1, R->PBS.ServerSD);
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  int Count = -1;
  // The query finds no node data and passes on the message that the load kept in CEMsg, so the
  // server's own words reach the caller.
  EXPECT_EQ(FAILURE, KPBSClusterQuery(R, &Count, EMsg, &SC));
  EXPECT_STREQ("server busy", EMsg);
  EXPECT_EQ(kscNoEnt, SC);
}

TEST_F(KPBSDataTest, EmptyNodeListIsNotAFailure)
{
  // An empty list is an answer, not an error: unlike in the test above, the connection stays open
  // and the iteration is stamped as updated, though CData is null in both cases.
  ASSERT_TRUE(Server.Control({"fail", "node", "15062", "node list is empty"}));
  EXPECT_EQ(SUCCESS, Load());
  EXPECT_EQ(nullptr, R->PBS.CData);
  EXPECT_GE(R->PBS.ServerSD, 0);
  EXPECT_EQ(KSched.Iteration, R->ResourceUpdateIteration);
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KPBSClusterQuery(R, nullptr, EMsg, nullptr));
  EXPECT_STREQ("rm failed with no message - no cluster data reported (nodes)", EMsg);
  // With dynamic nodes the query succeeds with no nodes.
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  int Count = -1;
  EXPECT_EQ(SUCCESS, KPBSClusterQuery(R, &Count, EMsg, nullptr));
  EXPECT_EQ(0, Count);
}

// -- cluster query

TEST_F(KPBSDataTest, ClusterQueryLoadsTheNodesAndThenUpdatesThem)
{
  // Iteration 0 makes the query create the nodes; iteration 1 further down updates the existing
  // ones, which is why N1 can be used again there without another lookup.
  KSched.Iteration = 0;
  int Count = 0;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KPBSClusterQuery(R, &Count, EMsg, &SC)) << EMsg;
  EXPECT_EQ(2, Count);
  knode_t *N1 = nullptr, *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("node01", &N1));
  ASSERT_EQ(SUCCESS, KNodeFind("node02", &N2));
  EXPECT_EQ(knsIdle, N1->RMState[R->Index]);
  // node02 reports "down,offline" and offline wins: the node counts as drained, not as down.
  EXPECT_EQ(knsDrained, N2->RMState[R->Index]);
  EXPECT_EQ(4, N1->CRes.Procs);
  // Memory comes from physmem and is kept in megabytes: 8 * 1024 = 8192. The larger availmem and
  // totmem must not replace it.
  EXPECT_EQ(8192, N1->CRes.Mem);
  EXPECT_EQ(R, N1->RM);
  // The execution queue became a class on both nodes.
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("batch", &C));
  EXPECT_TRUE(bmisset(&N1->Classes, C->Index));
  // The next iteration reads the server's changes.
  ASSERT_TRUE(Server.Control({"set", "node", "node01", "np", "", "8"}));
  KSched.Iteration = 1;
  // Moves the clock so that the MTime checked below can only come from the second query.
  KSched.Time += 30;
  ASSERT_EQ(SUCCESS, KPBSClusterQuery(R, &Count, EMsg, &SC)) << EMsg;
  EXPECT_EQ(8, N1->CRes.Procs);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), N1->MTime);
}

TEST_F(KPBSDataTest, ExpiredDynamicNodesAndIgnoredNodesAreSkipped)
{
  // Setting an attribute on an unknown node adds it to the test server. A TTL of 1000 has already
  // passed on the test's clock, so dyn01 is left out both of the count and of the node table.
  ASSERT_TRUE(Server.Control({"set", "node", "dyn01", "state", "", "free"}));
  ASSERT_TRUE(Server.Control({"set", "node", "dyn01", "TTL", "", "1000"}));
  ASSERT_TRUE(Server.Control({"set", "node", "dyn02", "state", "", "free"}));
  ASSERT_TRUE(Server.Control({"set", "node", "dyn02", "TTL", "", "0"}));
  int Count = 0;
  ASSERT_EQ(SUCCESS, KPBSClusterQuery(R, &Count, nullptr, nullptr));
  EXPECT_EQ(3, Count); // node01, node02, dyn02 (a TTL of 0 never expires)
  knode_t *N = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("dyn01", &N));
  EXPECT_EQ(SUCCESS, KNodeFind("dyn02", &N));
}

TEST_F(KPBSDataTest, SimulatedFailureProcessesNoNodes)
{
  ASSERT_EQ(SUCCESS, Load());
  // While the clock is before this time the query acts as if the resource manager had failed, even
  // though the load above has just delivered good data. No node may be created from it.
  KSched.RMFailureTime = KSched.Time + 100;
  EXPECT_EQ(FAILURE, KPBSClusterQuery(R, nullptr, nullptr, nullptr));
  knode_t *N = nullptr;
  EXPECT_EQ(FAILURE, KNodeFind("node01", &N));
}

// -- server changes

TEST_F(KPBSDataTest, QueueCreateAndModifyReachTheServer)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // The new queue takes its name from the argument, not from C: the request names "fast". The
  // modify calls below have no such argument and address the queue by the class name, "batch".
  EXPECT_EQ(SUCCESS, KPBSQueueCreate(C, R, "fast", EMsg, &SC));
  EXPECT_EQ(FAILURE, KPBSQueueCreate(C, R, "fast", EMsg, &SC));
  EXPECT_STREQ("cannot create queue 'fast' - operation failed with message 'queue fast already exists'",
               EMsg);
  EXPECT_EQ(kscRemoteFailure, SC);
  // The leading minus asks for removal: it is stripped from the name and becomes operator 3. The
  // same request also sets acl_user_enable to True, so that the server applies the list.
  EXPECT_EQ(SUCCESS, KPBSQueueModify(C, R, kclaReqUserList, nullptr, "-carol", EMsg, &SC));
  // kclaOther passes the attribute by name and splits it at the dot: "resources_max.walltime"
  // becomes attribute resources_max with resource walltime.
  EXPECT_EQ(SUCCESS,
            KPBSQueueModify(C, R, kclaOther, "resources_max.walltime", "01:00:00", EMsg, &SC));
  const std::string L = Server.Log();
  EXPECT_NE(std::string::npos, L.find("MGR\t0\t1\tfast\t\n"));
  EXPECT_NE(std::string::npos,
            L.find("MGR\t2\t1\tbatch\t\nOP\tacl_user_enable\t\tTrue\t0\nOP\tacl_users\t\tcarol\t3\n"));
  EXPECT_NE(std::string::npos,
            L.find("MGR\t2\t1\tbatch\t\nOP\tresources_max\twalltime\t01:00:00\t0\n"));
  EXPECT_EQ(FAILURE, KPBSQueueModify(C, R, kclaMaxNode, nullptr, "4", EMsg, &SC));
  EXPECT_STREQ("cannot modify attribute 'MAX.NODE' - operation not supported\n", EMsg);
  // An attribute that the driver cannot translate gives kscBadParam, while a refusal by the server
  // gives kscRemoteFailure, so a caller can tell the two apart.
  EXPECT_EQ(kscBadParam, SC);
  KPBSClose(&R->PBS.ServerSD);
  EXPECT_EQ(FAILURE, KPBSQueueCreate(C, R, "slow", EMsg, &SC));
  EXPECT_STREQ("PBS server not running (sd=-1)", EMsg);
}

TEST_F(KPBSDataTest, NodeModifyAsTable)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N));
  // State names are matched without regard to case. "Idle" needs two operations, because down and
  // offline are separate flags on the server and both have to be removed. A WantLog holds only the
  // OP lines; the common MGR line is added in the comparison.
  struct Row {
    const char *Name;
    KNodeAttrEnum A;
    const char *Value;
    int RC;
    const char *WantLog;  // request lines sent; "" = none
    const char *WantEMsg;
  } Rows[] = {
    {"drain", knaNodeState, "drained", SUCCESS, "OP\tstate\t\toffline\t2\n", ""},
    {"idle clears both", knaNodeState, "Idle", SUCCESS,
     "OP\tstate\t\tdown\t3\nOP\tstate\t\toffline\t3\n", ""},
    {"down", knaNodeState, "DOWN", SUCCESS, "OP\tstate\t\tdown\t2\n", ""},
    {"flush refused", knaNodeState, "Flush", FAILURE, "", ""},
    {"up refused", knaNodeState, "Up", FAILURE, "", ""},
    {"owner", knaOwner, "user7", SUCCESS, "OP\tproperties\t\tvirtual|user7\t2\n", ""},
    {"processors", knaRCProc, "16", SUCCESS, "OP\tnp\t\t16\t0\n", ""},
    {"bad processors", knaRCProc, "16x", FAILURE, "", "invalid value '16x' for attribute 'RCPROC'\n"},
    {"features refused", knaFeatures, "fast", FAILURE, "",
     "cannot modify attribute 'FEATURES' - operation not supported\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The log is compared as a whole, so the requests of the row before must be gone.
    Server.ClearLog();
    // Starts as "x", so the rows that expect an empty message also prove that the call clears the
    // buffer.
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(W.RC, KPBSResourceModify(N, nullptr, nullptr, R, W.A, (void *)W.Value, kSet, EMsg,
                                       nullptr));
    EXPECT_STREQ(W.WantEMsg, EMsg);
    const std::string L = Server.Log();
    // An empty WantLog means that nothing at all may be sent: "16x" and the unsupported states
    // have to be turned down before a request goes out.
    if (W.WantLog[0] == '\0')
      EXPECT_EQ("", L);
    else
      EXPECT_EQ(std::string("MGR\t2\t3\tnode01\t\n") + W.WantLog, L);
  }
}

TEST_F(KPBSDataTest, SystemModifyAsTable)
{
  // The rows build on each other and must keep their order: node09 is created, created again
  // without an error, destroyed, and then unknown. "node09:x" shows that the text from the colon
  // on is cut off, since the next row finds node09 gone.
  struct Row {
    const char *Name;
    const char *Action, *Attr, *Value;
    int RC;
    const char *WantEMsg;
  } Rows[] = {
    {"create node", "node:create", "node09", nullptr, SUCCESS, ""},
    {"create existing node", "node:create", "node09", nullptr, SUCCESS, ""},
    {"destroy node", "node:destroy", "node09:x", nullptr, SUCCESS, ""},
    {"destroy unknown node", "node:destroy", "node09", nullptr, FAILURE,
     "cannot modify system - operation failed with message 'Unknown node node09'"},
    {"empty name", "node:destroy", "", nullptr, FAILURE, "request is corrupt"},
    {"server increment", "system:incr", "next_job_number", "100", SUCCESS, ""},
    {"unknown action", "queue:create", "q", nullptr, FAILURE, "unknown action 'queue:create'"},
    {"unknown object", "vm:node:create", "q", nullptr, FAILURE, "unknown object type 'vm'"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(W.RC, KPBSSystemModify(R, W.Action, W.Attr, TRUE, W.Value, kfmNONE, EMsg, nullptr));
    EXPECT_STREQ(W.WantEMsg, EMsg);
  }
  // An increment addresses the server itself, so the object name in the request is empty. The log
  // is not cleared between the rows, which is why the text is searched for and not compared as a
  // whole.
  EXPECT_NE(std::string::npos,
            Server.Log().find("MGR\t2\t0\t\t\nOP\tnext_job_number\t\t100\t2\n"));
}

} // namespace
