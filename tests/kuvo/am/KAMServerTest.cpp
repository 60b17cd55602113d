// The accounting interface against the stand-in accounting server: both transports, the
// thread pool, failures and retries, start-up state, the refreshes, and the display.
#include "KAMGold.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "KAMCharge.h"
#include "KAMConfig.h"
#include "KAMInvoke.h"
#include "KAMPool.h"
#include "KAMResponse.h"
#include "KAMStandin.h"
#include "KAMState.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KS3Envelope.h"
#include "KTestUtil.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

const char *Key = "am-shared-key";

class KAMServerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KAMReset();
    KS3ReplayReset();
    // The clock is the real one, not a fixed number, because retry files carry real file times and
    // a reply can be refused for a stale stamp.
    KSched.Time = static_cast<long>(time(nullptr));
    KSched.StartTime = KSched.Time;
    KSched.ClockSkew = 3600;
    char Tmpl[] = "/tmp/am-server-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array. The
    // finished name is copied to Home afterwards.
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Home = Tmpl;
    KUStrCpy(KSched.SpoolDir, (Home + "/spool").c_str(), sizeof(KSched.SpoolDir));
    mkdir(KSched.SpoolDir, 0700);
    Server = std::make_unique<KAMStandin>(Key, Home);
    ASSERT_EQ(SUCCESS, KJobCreate("job.7", TRUE, &J, nullptr));
    // Two tasks of one processor each make a two-processor job. It has run 100 seconds of its
    // 600-second limit.
    J->Req[0]->TaskCount = 2;
    J->Req[0]->DRes.Procs = 1;
    J->WCLimit = 600;
    J->StartTime = KSched.Time - 100;
    kgcred_t *A = nullptr;
    ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
    J->Credential.A = A;
  }
  void TearDown() override
  {
    // The manager is shut down while the server and the job tables still exist. The home directory
    // goes last because the spool lies inside it and the server was given its path.
    KAMShutdown();
    KAMChargeRetryReset();
    Server.reset();
    KAMReset();
    KJobTablesReset();
    KSchedReset();
    const std::string Cmd = "rm -rf '" + Home + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
  }

  // A network manager on the stand-in; Extra is added to the AMCFG value.
  void Network(const std::string &Extra = "", int Pool = 0)
  {
    // The order matters: the name and the configuration line come first, then the defaults, then
    // the host, port, key and timeout set directly so that the defaults cannot replace them.
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    std::string Line = "TYPE=KAM THREADPOOLSIZE=" + std::to_string(Pool) + " " + Extra;
    KAMProcessConfig(Line.data());
    KAMSetDefaults();
    KUStrCpy(KAM.Host, "127.0.0.1", sizeof(KAM.Host));
    KAM.Port = Server->Port();
    KUStrCpy(KAM.CSKey, Key, sizeof(KAM.CSKey));
    KAM.Timeout = 3000000;
    // Each kind of failure gets its own action: hold for general, cancel for funds and defer for
    // connection. The action returned to a test then shows how the failure was classed. Only the
    // End action is set up this way.
    KAM.Action[kamactEnd].setGeneralFailureAction(kamjfaHold);
    KAM.Action[kamactEnd].setFundsFailureAction(kamjfaCancel);
    KAM.Action[kamactEnd].setConnectionFailureAction(kamjfaDefer);
    // This comes after the fields are set. A test that changes an action's URL later calls it
    // again.
    KAMSettingsUpdate();
  }

  std::vector<std::string> Files(const char *Sub)
  {
    std::vector<std::string> Out;
    DIR *D = opendir((std::string(KSched.SpoolDir) + "/am/" + Sub).c_str());
    // A directory that does not exist counts as empty, so a test may ask for "failed" or
    // "retrying" before anything has been saved there.
    if (D == nullptr)
      return Out;
    while (dirent *E = readdir(D))
      if (E->d_name[0] != '.')
        Out.push_back(E->d_name);
    closedir(D);
    return Out;
  }

  int Register(KAMActionEnum A, KAMJFActionEnum *FA = nullptr, KS3CodeDecadeEnum *S3C = nullptr)
  {
    // The message goes to the shared Msg buffer, so it holds the text of the latest call only. The
    // action and code pointers are optional.
    return KAMDoRegisterAction(J, kxoJob, A, false, nullptr, nullptr, FA, Msg, S3C);
  }

  // Waits (bounded) until a worker's answer is queued.
  bool WaitForResponse()
  {
    // The steady clock keeps the ten-second limit correct even if the system time is changed. The
    // loop only looks for a queued answer; the test must still call KSchedHandleAMResponses() to
    // apply it to the job.
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (KAMCheckEvents() == 0) {
      if (std::chrono::steady_clock::now() > End)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string Home;
  std::unique_ptr<KAMStandin> Server;
  kjob_t *J = nullptr;
  char Msg[1024] = "";
};

TEST_F(KAMServerTest, StartUpPingsTheServerAndFollowsItsState)
{
  Network();
  ASSERT_EQ(SUCCESS, KAMInitialize());
  EXPECT_EQ(krmsActive, KAM.State);
  EXPECT_EQ(SUCCESS, KAMPing(nullptr));

  // The server goes away: the next exchange marks the manager Down, and start-up too.
  Server->Stop();
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  EXPECT_EQ(FAILURE, Register(kamactEnd, &FA, &S3C));
  EXPECT_EQ(ks3cConnection, S3C);
  // A server that cannot be reached is classed as a connection failure, so the configured action
  // is defer and not the general hold.
  EXPECT_EQ(kamjfaDefer, FA);
  EXPECT_EQ(krmsDown, KAM.State);
  // The state is put back to Active by hand, so the Down found after the next call must come from
  // start-up itself and not from the failed exchange before it.
  KAM.State = krmsActive;
  KAMInitialize();
  EXPECT_EQ(krmsDown, KAM.State);
  ASSERT_NE(nullptr, KAM.MB);

  // Back again: the first successful exchange makes it Active.
  Server->Start();
  J->IFlags = kbitmap_t{};
  EXPECT_EQ(SUCCESS, Register(kamactStart)) << Msg;
  EXPECT_EQ(krmsActive, KAM.State);
}

TEST_F(KAMServerTest, WrongKeyGivesTheAuthenticationHint)
{
  Network();
  // Network() has already stored the right key, so it is overwritten afterwards. Start-up still
  // returns SUCCESS; the trouble shows only in the Down state and in the manager's message buffer.
  KUStrCpy(KAM.CSKey, "not-the-key", sizeof(KAM.CSKey));
  ASSERT_EQ(SUCCESS, KAMInitialize());
  EXPECT_EQ(krmsDown, KAM.State);
  ASSERT_NE(nullptr, KAM.MB);
  EXPECT_STREQ("cannot authenticate request - check authentication key in kuvo-private.cfg",
               KAM.MB->Data);
}

TEST_F(KAMServerTest, BlockingStartTakesTheLienAndEndCharges)
{
  Network();
  ASSERT_EQ(SUCCESS, Register(kamactStart)) << Msg;
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_NE(std::string::npos, Server->LastRequest().find("<Instance>job.7</Instance>"));
  ASSERT_EQ(SUCCESS, Register(kamactEnd)) << Msg;
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMEndRegistered));
  // The whole journal is compared, so an extra request, a missing one or a charge that arrives
  // before the reservation makes the test fail.
  EXPECT_EQ((std::vector<std::string>{"Reserve job.7", "Charge job.7"}), Server->Journal());
}

TEST_F(KAMServerTest, EachServerAnswerGivesItsDecadeAndFailureAction)
{
  struct Row {
    const char *Name;
    KAMStandin::Fault F;
    KS3CodeDecadeEnum S3C;
    KAMJFActionEnum FA;
    const char *Dir; // where the failed End is saved
  };
  // Only the funds refusal takes the funds action. A connection dropped by a running server counts
  // as a general failure and gives hold, whereas an unreachable server gives defer. All five save
  // the request under "failed", not under "retrying".
  const Row Rows[] = {
      {"insufficient funds", KAMStandin::Funds, ks3cNoFunds, kamjfaCancel, "failed"},
      {"funds not accessible", KAMStandin::Access, ks3cServerBusinessLogic, kamjfaHold, "failed"},
      {"refused authentication", KAMStandin::Auth, ks3cSecurity, kamjfaHold,
       "failed"},
      {"stale reply stamp", KAMStandin::Stale, ks3cAuthentication, kamjfaHold, "failed"},
      {"dropped connection", KAMStandin::Drop, static_cast<KS3CodeDecadeEnum>(20), kamjfaHold, "failed"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The saved requests of the previous row are removed first, so the count of one file below
    // belongs to this row alone.
    const std::string Cmd = "rm -rf '" + std::string(KSched.SpoolDir) + "/am'";
    ASSERT_EQ(0, system(Cmd.c_str()));
    KAMReset();
    Network();
    // The job is shared by all rows, so marks from an earlier registration are cleared before the
    // next one.
    J->IFlags = kbitmap_t{};
    Server->SetFault(R.F, 1);
    KAMJFActionEnum FA = kamjfaNONE;
    KS3CodeDecadeEnum S3C = ks3cSuccess;
    EXPECT_EQ(FAILURE, Register(kamactEnd, &FA, &S3C));
    EXPECT_EQ(R.S3C, S3C) << Msg;
    EXPECT_EQ(R.FA, FA);
    EXPECT_EQ(1u, Files(R.Dir).size());
    EXPECT_FALSE(bmisset(&J->IFlags, kjifAMEndRegistered));
  }
  // The funds refusal carries the server's message to the job.
  KAMReset();
  Network();
  J->IFlags = kbitmap_t{};
  Server->SetFault(KAMStandin::Funds, 1);
  EXPECT_EQ(FAILURE, Register(kamactStart));
  EXPECT_NE(nullptr, strstr(Msg, "Insufficient balance to reserve job")) << Msg;
}

TEST_F(KAMServerTest, SlowServerTimesOut)
{
  Network();
  // The timeout is cut to a tenth of the value set by Network(), so the manager gives up before
  // the delayed answer comes.
  KAM.Timeout = 300000;
  Server->SetFault(KAMStandin::Slow, 1, 1500);
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  EXPECT_EQ(FAILURE, Register(kamactStart, nullptr, &S3C));
  // The test accepts any code from 20 upward, so it does not depend on exactly which one the
  // timeout yields.
  EXPECT_GE(static_cast<int>(S3C), 20);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifAMReserved));
}

TEST_F(KAMServerTest, PooledStartWaitsForTheDrain)
{
  Network("STARTISBLOCKING=FALSE", 2);
  ASSERT_EQ(SUCCESS, KAMPoolStart(2));
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  // FAILURE here means "not yet". The request has only been handed to a worker, and the warning
  // code, the retry action and the wait flag together tell the caller to ask again later.
  EXPECT_EQ(FAILURE, Register(kamactStart, &FA, &S3C));
  EXPECT_EQ(ks3cContentWarning, S3C);
  EXPECT_EQ(kamjfaRetry, FA);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMWait));
  ASSERT_TRUE(WaitForResponse());
  // The worker's answer changes the job only in this call, which clears the wait flag and sets the
  // reserved flag. Until then the job still counts as waiting.
  KSchedHandleAMResponses();
  EXPECT_FALSE(bmisset(&J->IFlags, kjifAMWait));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_EQ(0, KAMCheckEvents());
  EXPECT_EQ(std::vector<std::string>{"Reserve job.7"}, Server->Journal());
  // The lien is held: the next start goes through at once.
  EXPECT_EQ(SUCCESS, Register(kamactStart));
}

TEST_F(KAMServerTest, PooledEndThatFailsIsSavedByTheWorker)
{
  Network("", 1);
  ASSERT_EQ(SUCCESS, KAMPoolStart(1));
  Server->Stop();
  KAMJFActionEnum FA = kamjfaNONE;
  // Unlike a start that has to wait, a pooled End returns SUCCESS at once even though the server
  // is down, because the outcome is not known yet. The retry action is the only sign that it is
  // still open.
  EXPECT_EQ(SUCCESS, Register(kamactEnd, &FA));
  EXPECT_EQ(kamjfaRetry, FA);
  ASSERT_TRUE(WaitForResponse());
  KSchedHandleAMResponses();
  // The connection failure puts the charge under "retrying", where a later retry pass can pick it
  // up. Refusals go to "failed" instead.
  EXPECT_EQ(1u, Files("retrying").size());
  EXPECT_EQ(krmsDown, KAM.State);
}

TEST_F(KAMServerTest, WorkerRunsTheExecProtocol)
{
  std::ofstream(Home + "/code") << "78\n";
  std::string Line = "ENDURL=exec://" + std::string(KUVO_TEST_SOURCE_DIR) +
                     "/tests/standin/am/am-exec";
  Network("", 1);
  // The URL holds the script and its two arguments: the file with the code to answer with, and the
  // journal. Rewriting the code file changes the next answer without changing the configuration.
  std::string URL = "exec://" + std::string(KUVO_TEST_SOURCE_DIR) + "/tests/standin/am/am-exec " +
                    Home + "/code " + Home + "/exec-journal";
  KAM.Action[kamactEnd].setURL(URL);
  KAMSettingsUpdate();
  ASSERT_EQ(SUCCESS, KAMPoolStart(1));
  EXPECT_EQ(SUCCESS, Register(kamactEnd));
  ASSERT_TRUE(WaitForResponse());
  KSchedHandleAMResponses();
  EXPECT_EQ(1u, Files("failed").size()); // insufficient funds is not retried
  EXPECT_EQ("", ktest::ReadFile(Home + "/exec-journal"));

  std::ofstream(Home + "/code") << "0\n";
  // The second End must run as a new one, so the old marks are cleared. The reserved flag is then
  // set by hand, since no start was registered in this test.
  J->IFlags = kbitmap_t{};
  bmset(&J->IFlags, kjifAMReserved);
  EXPECT_EQ(SUCCESS, Register(kamactEnd));
  ASSERT_TRUE(WaitForResponse());
  KSchedHandleAMResponses();
  const std::vector<std::string> Lines = ktest::Lines(ktest::ReadFile(Home + "/exec-journal"));
  ASSERT_EQ(1u, Lines.size());
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test.
  EXPECT_EQ(0u, Lines[0].rfind("<Request action=\"Charge\">", 0)) << Lines[0];
}

TEST_F(KAMServerTest, FailedEndReachesTheRestartedServerExactlyOnce)
{
  Network("CHARGERETRYRATE=0");
  Server->Stop();
  ASSERT_EQ(FAILURE, Register(kamactEnd));
  ASSERT_EQ(1u, Files("retrying").size());
  KAMSettingsUpdate();
  // Past the retry period; a file's time can run a second ahead of time().
  const long Later = static_cast<long>(time(nullptr)) + KAM.ChargeRetryPeriod + 1;

  // Still down (and retrying only while up): nothing is sent.
  EXPECT_EQ(0, KAMChargeRetryPass(Later));
  Server->Start();
  // The failed charge left the state at Down, and starting the server does not change it. Without
  // this line the pass would again send nothing.
  KAM.State = krmsActive;
  EXPECT_EQ(1, KAMChargeRetryPass(Later));
  EXPECT_TRUE(Files("retrying").empty());
  EXPECT_TRUE(Files("failed").empty());
  // The saved file is gone after the first pass, so a second pass at the same time finds nothing
  // to send. The journal below confirms a single charge.
  EXPECT_EQ(0, KAMChargeRetryPass(Later));
  EXPECT_EQ(std::vector<std::string>{"Charge job.7"}, Server->Journal());
}

TEST_F(KAMServerTest, RetryThreadStopsWhenAsked)
{
  Network("CHARGERETRYPERIOD=1");
  KAM.State = krmsActive;
  KAMSettingsUpdate();
  // This runs before the thread is created, so it cannot interfere with the stop request made
  // below.
  KAMChargeRetryReset();
  std::thread T([] { KAMChargeRetryThread(nullptr); });
  // The stop may come before the thread has reached its wait, so it has to be remembered and not
  // merely signalled. Otherwise the join below would never return.
  KAMChargeRetryStop();
  T.join(); // returns: the stop ends the thread's wait
  SUCCEED();
}

TEST_F(KAMServerTest, BalanceCacheMissAsksAndStoresTheBalance)
{
  Network("MODE=fast-allocation");
  KAMSetDefaults();
  Server->SetBalance("proj", 40.0);
  // The cache is empty, so the start has to ask the server. The request names BalanceFeedback, and
  // the 40.0 in the reply is stored under the job's account.
  ASSERT_EQ(SUCCESS, Register(kamactStart)) << Msg;
  EXPECT_NE(std::string::npos, Server->LastRequest().find("BalanceFeedback"));
  ASSERT_EQ(1u, KAM.AccountBalanceCache.count("proj"));
  EXPECT_DOUBLE_EQ(40.0, KAM.AccountBalanceCache["proj"]);

  // A hit settles the next lien without asking.
  const int Before = Server->Requests();
  // Clearing the flags removes the held lien. The second start therefore has to be settled from
  // the cache, which the unchanged request count confirms.
  J->IFlags = kbitmap_t{};
  EXPECT_EQ(SUCCESS, Register(kamactStart));
  EXPECT_EQ(Before, Server->Requests());
}

TEST_F(KAMServerTest, CredentialRefreshAddsAccountsAndDefaults)
{
  Network("CREATECRED=TRUE");
  KAM.State = krmsActive;
  // The arguments are the user, the account and the user's default account. user1 belongs to two
  // accounts but has acct1 as the default in both entries.
  Server->AddMember("user1", "acct1", "acct1");
  Server->AddMember("user1", "acct2", "acct1");
  Server->AddMember("user2", "", "acct1"); // no account: skipped
  char EMsg[1024] = "";
  ASSERT_EQ(SUCCESS, KAMUpdateCredentials(EMsg)) << EMsg;
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("user1", &U));
  ASSERT_NE(nullptr, U->F.ADef);
  EXPECT_STREQ("acct1", U->F.ADef->Name);
  kln_t *L = nullptr;
  EXPECT_EQ(SUCCESS, KULLCheck(U->F.AAL, "acct1", &L));
  EXPECT_EQ(SUCCESS, KULLCheck(U->F.AAL, "acct2", &L));
  kgcred_t *U2 = nullptr;
  // A member without an account is skipped completely, so the user itself is not created either.
  EXPECT_EQ(FAILURE, KUserFind("user2", &U2));

  // Off, inactive: nothing is asked.
  const int Before = Server->Requests();
  // Switched off and inactive are reported differently: the first is SUCCESS with an explanation,
  // the second is FAILURE. Neither sends a request, as the count at the end shows.
  KAM.CreateCred = FALSE;
  EXPECT_EQ(SUCCESS, KAMUpdateCredentials(EMsg));
  EXPECT_STREQ("Create Credentials is not enabled", EMsg);
  KAM.CreateCred = TRUE;
  KAM.State = krmsDown;
  EXPECT_EQ(FAILURE, KAMUpdateCredentials(EMsg));
  EXPECT_STREQ("Accounting Manager is not active", EMsg);
  EXPECT_EQ(Before, Server->Requests());
}

TEST_F(KAMServerTest, BalanceRefreshCountsOnlyAccountFunds)
{
  Network("MODE=fast-allocation");
  KAM.State = krmsActive;
  // Account a1 gets 100 + 50 from fund 1 and 10 + 0 from fund 2, which makes 160. Account a2 gets
  // 10 from fund 2, since a shared fund counts in full for each of its accounts. Fund 3 also names
  // a user, so it is left out and mentioned in the message buffer.
  Server->AddFund(1, {{"Account", "a1"}}, 100.0, 50.0);
  Server->AddFund(2, {{"Account", "a1"}, {"Account", "a2"}}, 10.0, 0.0);
  Server->AddFund(3, {{"Account", "a3"}, {"User", "u1"}}, 999.0, 0.0);
  // This entry belongs to no fund. Its absence from the expected map shows that a refresh replaces
  // the cache and does not merge into it.
  KAM.AccountBalanceCache["stale"] = 1.0;
  char EMsg[1024] = "";
  ASSERT_EQ(SUCCESS, KAMUpdateAccountBalanceCache(EMsg)) << EMsg;
  EXPECT_EQ((std::map<std::string, double>{{"a1", 160.0}, {"a2", 10.0}}),
            KAM.AccountBalanceCache);
  ASSERT_NE(nullptr, KAM.MB);
  EXPECT_NE(nullptr, strstr(KAM.MB->Data, "Fund 3 is not being considered"));

  // A failed query keeps the entries.
  Server->Stop();
  EXPECT_EQ(FAILURE, KAMUpdateAccountBalanceCache(EMsg));
  EXPECT_EQ(2u, KAM.AccountBalanceCache.size());
}

TEST_F(KAMServerTest, ServerUpdateRefreshesWhenDue)
{
  Network("MODE=fast-allocation CREATECRED=TRUE REFRESHPERIOD=600");
  KAM.State = krmsActive;
  Server->AddFund(1, {{"Account", "a1"}}, 5.0, 0.0);
  Server->AddMember("user1", "a1", "a1");
  ASSERT_EQ(SUCCESS, KAMServerUpdate());
  // The refresh records the scheduler's time, and the next due time is counted from there. With a
  // period of 600, 300 seconds later is too early and 700 seconds later is due.
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), KAM.LastRefresh);
  EXPECT_EQ(1u, KAM.AccountBalanceCache.count("a1"));
  const int Asked = Server->Requests();
  KSched.Time += 300; // inside the period: not due
  KAMServerUpdate();
  EXPECT_EQ(Asked, Server->Requests());
  KSched.Time += 400; // past the period's end
  KAMServerUpdate();
  // One due update sends two requests, one for the balances and one for the credentials, because
  // both features are switched on in this configuration.
  EXPECT_EQ(Asked + 2, Server->Requests());
}

} // namespace

namespace {

// These tests need no accounting server. They work on the manager's own state with a fixed clock,
// and where an outside answer is needed a small local script gives it.
class KAMStateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KAMReset();
    KSched.Time = 1700000000;
    KSched.DeferTime = 3600; // defer holds are off at 0
    ASSERT_EQ(SUCCESS, KJobCreate("job.9", TRUE, &J, nullptr));
  }
  void TearDown() override
  {
    KAMReset();
    KJobTablesReset();
    KSchedReset();
  }
  kjob_t *J = nullptr;
};

TEST_F(KAMStateTest, FailureRingKeepsTheLastEightOldestFirst)
{
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  char Line[] = "TYPE=Native";
  KAMProcessConfig(Line);
  KAMSetDefaults();
  // Each failure has its own time and number, so the output shows which entries were kept and in
  // what order.
  for (int I = 1; I <= 9; I++) {
    KSched.Time = 1700000000 + I;
    const std::string M = "failure " + std::to_string(I);
    KAMSetFailure(kamactEnd, kscSysFailure, M.c_str());
  }
  EXPECT_EQ(9, KAM.FailCount);
  KAMSetFailure(kamactStart, kscBadParam, nullptr); // in the ring, not counted
  EXPECT_EQ(9, KAM.FailCount);
  kbitmap_t V{};
  bmset(&V, kcmVerbose);
  std::string Out;
  ASSERT_EQ(SUCCESS, KAMShow(nullptr, &Out, kfmHuman, &V));
  // Ten failures are recorded in all and the ring holds eight. Failures 1 and 2 drop out, leaving
  // 3 to 9 and the entry recorded without a message, which is shown as 'no msg'.
  const size_t First = Out.find("'failure 3'");
  EXPECT_EQ(std::string::npos, Out.find("'failure 2'"));
  ASSERT_NE(std::string::npos, First);
  EXPECT_LT(First, Out.find("'failure 9'"));
  EXPECT_LT(Out.find("'failure 9'"), Out.find("'no msg'"));
  EXPECT_NE(std::string::npos, Out.find("AM[bank] Failures: \n"));
}

TEST_F(KAMStateTest, ShowTextAndXML)
{
  // The string starts with old text, so finding it empty shows that the call replaces the content
  // and does not append to it.
  std::string Out = "old";
  EXPECT_EQ(SUCCESS, KAMShow(nullptr, &Out, kfmHuman, nullptr));
  EXPECT_EQ("", Out); // no manager named
  // Each format needs its own destination: text needs the string and XML needs the parent element.
  // The call fails when the matching one is null, even if the other is given.
  EXPECT_EQ(FAILURE, KAMShow(nullptr, nullptr, kfmHuman, nullptr));
  EXPECT_EQ(FAILURE, KAMShow(nullptr, &Out, kfmXML, nullptr));

  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  char Line[] = "TYPE=KAM HOST=acct.example PORT=7200 THREADPOOLSIZE=4 CHARGEOBJECTS=job";
  KAMProcessConfig(Line);
  KAMSetDefaults();
  // The key is set only so that the verbose text and the XML below can be checked for leaving it
  // out.
  KUStrCpy(KAM.CSKey, "secret-key", sizeof(KAM.CSKey));
  ASSERT_EQ(SUCCESS, KAMShow(nullptr, &Out, kfmHuman, nullptr));
  EXPECT_EQ("AM[bank]  Type: KAM  State: '[NONE]'\n", Out);

  kbitmap_t V{};
  bmset(&V, kcmVerbose);
  ASSERT_EQ(SUCCESS, KAMShow(nullptr, &Out, kfmHuman, &V));
  EXPECT_NE(std::string::npos, Out.find("  Host:                                 acct.example\n"));
  EXPECT_NE(std::string::npos, Out.find("  Port:                                 7200\n"));
  EXPECT_NE(std::string::npos, Out.find("  Thread Pool Size:                     4\n"));
  EXPECT_NE(std::string::npos, Out.find("  Charge Objects:                       job\n"));
  EXPECT_EQ(std::string::npos, Out.find("secret-key"));

  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&RE, "Data"));
  ASSERT_EQ(SUCCESS, KAMShow(RE, nullptr, kfmXML, &V));
  kxml_t *AM = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(RE, "am", nullptr, &AM));
  char Val[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLGetAttr(AM, "HOST", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("acct.example", Val);
  ASSERT_EQ(SUCCESS, KXMLGetAttr(AM, "THREADPOOLSIZE", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("4", Val);
  std::string Text;
  KXMLToKString(RE, Text, nullptr, TRUE, FALSE);
  EXPECT_EQ(std::string::npos, Text.find("secret-key"));
  KXMLDestroyE(&RE);
}

TEST_F(KAMStateTest, RefusedCreationAppliesTheFailureAction)
{
  const std::string Dir = std::string("/tmp/am-validate-") + std::to_string(getpid());
  mkdir(Dir.c_str(), 0700);
  const std::string Script = Dir + "/refuse";
  // The script reads all of its input before it exits, so the caller can finish writing the
  // request without hitting a closed pipe. The exit code then serves as the refusal.
  std::ofstream(Script) << "#!/bin/sh\ncat > /dev/null\nexit 74\n";
  chmod(Script.c_str(), 0700);
  struct Row {
    const char *Name;
    KAMJFActionEnum FA;
    bool RunNow;
    int Result;
    KHoldTypeEnum Hold; // khNONE: no hold
  };
  // Only cancel turns the refusal into a failed call. Hold and defer return SUCCESS and leave
  // their mark on the job, while ignore and a run-now job leave no hold at all.
  const Row Rows[] = {
      {"hold", kamjfaHold, false, SUCCESS, khSystem},
      {"defer", kamjfaDefer, false, SUCCESS, khDefer},
      {"ignore", kamjfaIgnore, false, SUCCESS, khNONE},
      {"run-now job untouched", kamjfaHold, true, SUCCESS, khNONE},
      {"cancel", kamjfaCancel, false, FAILURE, khNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KAMReset();
    // The job is created again for each row, since a hold or run-now flag from the row before
    // would spoil the next check. J must be set again because the reset drops the old job.
    KJobTablesReset();
    ASSERT_EQ(SUCCESS, KJobCreate("job.9", TRUE, &J, nullptr));
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    std::string Line = "TYPE=Native VALIDATEJOBSUBMISSION=TRUE CREATEURL=exec://" + Script;
    KAMProcessConfig(Line.data());
    KAMSetDefaults();
    KAM.Action[kamactCreate].setGeneralFailureAction(R.FA);
    if (R.RunNow)
      bmset(&J->IFlags, kjifRunNow);
    char EMsg[1024] = "";
    EXPECT_EQ(R.Result, KAMJobValidateCreate(J, nullptr, EMsg));
    if (R.Result == FAILURE) {
      EXPECT_EQ(0u, std::string(EMsg).rfind("Unable to register job creation with accounting "
                                            "manager for job 'job.9', reason: ",
                                            0))
          << EMsg;
      continue;
    }
    // Each comparison works both ways: the expected hold must be set and the other one must not
    // be.
    EXPECT_EQ(R.Hold == khSystem, bmisset(&J->Hold, khSystem));
    EXPECT_EQ(R.Hold == khDefer, bmisset(&J->Hold, khDefer));
  }
  // Without validation and fallbacks nothing is asked.
  KAMReset();
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  // The refusing script is still configured, so SUCCESS here shows that it was not consulted. A
  // null job fails even in this case.
  std::string Line = "TYPE=Native CREATEURL=exec://" + Script;
  KAMProcessConfig(Line.data());
  KAMSetDefaults();
  EXPECT_EQ(SUCCESS, KAMJobValidateCreate(J, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KAMJobValidateCreate(nullptr, nullptr, nullptr));
  const std::string Cmd = "rm -rf '" + Dir + "'";
  EXPECT_EQ(0, system(Cmd.c_str()));
}

} // namespace
