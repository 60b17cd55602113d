// Registering job and reservation events with the accounting manager through the exec
// protocol: policy skips, outcomes, failure actions, reply data and saved charges.
#include "KAMInvoke.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KAMCharge.h"
#include "KAMConfig.h"
#include "KAMPool.h"
#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KTestUtil.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/job/KJobAMRecorder.h"

namespace {

// Gives each test a running job, an empty spool directory and, through Native, a manager whose
// actions run a real shell script. The script's output and exit code play the server's reply, and
// the request it received can be read back from "last-request" in Home.
class KAMInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KAMReset();
    // A fixed clock, so that times derived from it, such as LastChargeTime, can be compared
    // exactly.
    KSched.Time = 1700000000;
    // mkdtemp overwrites the X characters in place, which is why this is a writable array and not
    // a pointer to a literal.
    char Tmpl[] = "/tmp/am-invoke-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Home = Tmpl;
    KUStrCpy(KSched.SpoolDir, (Home + "/spool").c_str(), sizeof(KSched.SpoolDir));
    mkdir(KSched.SpoolDir, 0700);
    ASSERT_EQ(SUCCESS, KJobCreate("job.7", TRUE, &J, nullptr));
    J->Req[0]->TaskCount = 2;
    J->Req[0]->DRes.Procs = 1;
    J->WCLimit = 600;
    // The job began 100 seconds ago. With a start time of 0 an End event would be skipped with
    // "Job did not start".
    J->StartTime = KSched.Time - 100;
  }
  void TearDown() override
  {
    const std::string Cmd = "rm -rf '" + Home + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
    KAMReset();
    KJobTablesReset();
    KSchedReset();
  }

  // A native manager whose every action runs one script: it saves its input, prints Out and
  // exits with Code.
  void Native(const std::string &Out, int Code)
  {
    const std::string Path = Home + "/am.sh";
    // The stream is a temporary and is closed at the end of this statement, so the script is
    // complete on disk before it can be run.
    std::ofstream(Path) << "#!/bin/sh\ncat > '" << Home << "/last-request'\nprintf '%s' '"
                        << Out << "'\nexit " << Code << "\n";
    chmod(Path.c_str(), 0700);
    std::string Line = "TYPE=Native";
    for (const char *A : {"STARTURL", "ENDURL", "PAUSEURL", "UPDATEURL", "QUOTEURL",
                          "CREATEURL", "DELETEURL"})
      Line += std::string(" ") + A + "=exec://" + Path;
    // The name is what makes the manager defined; without it each registration would be skipped as
    // "Accounting manager not enabled".
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAMProcessConfig(Line.data());
    // Comes after the configured line, since it fills only what that line left unset.
    KAMSetDefaults();
    // End has no failure-action attribute of its own: set it as a caller would see it.
    KAM.Action[kamactEnd].setGeneralFailureAction(kamjfaHold);
    KAM.Action[kamactEnd].setFundsFailureAction(kamjfaHold);
    KAM.Action[kamactEnd].setConnectionFailureAction(kamjfaHold);
  }

  // A missing directory and an empty one both give an empty list, so tests may ask before a charge
  // was ever saved. The order is that of readdir, hence lists with several names are compared by
  // size only.
  std::vector<std::string> Files(const char *Sub)
  {
    std::vector<std::string> Out;
    DIR *D = opendir((std::string(KSched.SpoolDir) + "/am/" + Sub).c_str());
    if (D == nullptr)
      return Out;
    while (dirent *E = readdir(D))
      if (E->d_name[0] != '.')
        Out.push_back(E->d_name);
    closedir(D);
    return Out;
  }

  // Registers an event for the fixture's job. The message lands in Msg; the other results are
  // optional and are passed on as null when a test does not ask for them.
  int Register(KAMActionEnum A, KAMJFActionEnum *FA = nullptr, KS3CodeDecadeEnum *S3C = nullptr,
               double *Cost = nullptr)
  {
    return KAMDoRegisterAction(J, kxoJob, A, false, nullptr, Cost, FA, Msg, S3C);
  }

  std::string Home;
  kjob_t *J = nullptr;
  char Msg[1024] = "";
};

// No manager at all is a normal setup: the event is skipped with SUCCESS and the reason is left in
// the message. A null object fails even then, so the object is checked before the manager.
TEST_F(KAMInvokeTest, UndefinedManagerSkipsEveryRegistration)
{
  EXPECT_EQ(SUCCESS, Register(kamactStart));
  EXPECT_STREQ("AM Start request ignored -- Accounting manager not enabled", Msg);
  EXPECT_EQ(FAILURE, KAMDoRegisterAction(nullptr, kxoJob, kamactStart, false, nullptr, nullptr,
                                         nullptr, Msg, nullptr));
  EXPECT_STREQ("Invalid object specified", Msg);
}

// Each row creates one condition under which a registration ends before the script is run. These
// skips count as SUCCESS so that the job goes on, except for a second End, which is a FAILURE
// because the job would be charged twice.
TEST_F(KAMInvokeTest, PolicySkips)
{
  Native("", 0);
  struct Row {
    const char *Name;
    std::function<void()> Setup;
    KAMActionEnum Action;
    int RC;
    const char *Reason;
  };
  const Row Rows[] = {
      {"job charging off", [] { KAM.JobChargePolicy = kamjcpNONE; }, kamactStart, SUCCESS,
       "Job charging is disabled"},
      {"exempt type", [] { KAM.IsChargeExempt[kxoJob] = 1; }, kamactStart, SUCCESS,
       "Object type is exempt from charges"},
      {"disabled action", [] { KAM.Action[kamactStart].setProtocol(kampNull); }, kamactStart,
       SUCCESS, "Accounting action disabled"},
      {"lien held", [this] { bmset(&J->IFlags, kjifAMReserved); }, kamactStart, SUCCESS,
       "A lien has already been created"},
      {"second end", [this] { bmset(&J->IFlags, kjifAMEndRegistered); }, kamactEnd, FAILURE,
       "An end event has already been registered previously"},
      {"end of a job that never started", [this] { J->StartTime = 0; }, kamactEnd, SUCCESS,
       "Job did not start"},
      {"successful policy, failed job",
       [this] {
         // Completed with code 1 means that the job failed, and the Successful policy charges
         // nothing for it.
         KAM.JobChargePolicy = kamjcpSuccessful;
         J->State = kjsCompleted;
         J->CompletionCode = 1;
       },
       kamactEnd, SUCCESS, "Action not enforced for Successful job charge policy"},
      {"fallback account", [this] {
         // The job's own account equals the configured fallback account, and for such a job Start
         // succeeds without asking the manager.
         kgcred_t *A = nullptr;
         KAcctAdd("spare", &A);
         J->Credential.A = A;
         KUStrCpy(KAM.FallbackAccount, "spare", sizeof(KAM.FallbackAccount));
       },
       kamactStart, SUCCESS, "Fallback job should always succeed"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Manager and job return to a state in which the event would be sent, and only then does Setup
    // spoil one thing. In the opposite order the reset would erase the condition under test.
    KAMReset();
    Native("", 0);
    J->IFlags = kbitmap_t{};
    J->StartTime = KSched.Time - 100;
    J->State = kjsRunning;
    J->CompletionCode = 0;
    J->Credential.A = nullptr;
    R.Setup();
    EXPECT_EQ(R.RC, Register(R.Action));
    EXPECT_EQ(std::string("AM ") + KAMAction[R.Action] + " request ignored -- " + R.Reason,
              Msg);
  }
}

// Follows a job through its normal life: Start reserves, a repeated Start is skipped, End charges,
// and a repeated End is refused. Two flags in IFlags carry that state from call to call.
TEST_F(KAMInvokeTest, StartTakesTheLienAndReadsTheRecordId)
{
  Native("<Data><Charge><UsageRecord>99</UsageRecord></Charge></Data>", 0);
  // Starts with a failure code, so the comparison with ks3cSuccess proves that the call wrote it.
  KS3CodeDecadeEnum S3C = ks3cNoFunds;
  ASSERT_EQ(SUCCESS, Register(kamactStart, nullptr, &S3C)) << Msg;
  EXPECT_EQ(ks3cSuccess, S3C);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_EQ(krmsActive, KAM.State);
  // The record id from the reply is kept in the job's variables under "UsageRecord".
  void *V = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "UsageRecord", &V, nullptr));
  EXPECT_STREQ("99", static_cast<const char *>(V));
  // The script saved its standard input here. A Start event goes out as the action "Reserve";
  // comparing the beginning is enough, as the rest depends on the job.
  const std::string Sent = ktest::ReadFile(Home + "/last-request");
  EXPECT_EQ(0u, Sent.rfind("<Request action=\"Reserve\"><Object>UsageRecord</Object>", 0)) << Sent;

  // A second start is skipped: the lien is held.
  EXPECT_EQ(SUCCESS, Register(kamactStart));
  EXPECT_STREQ("AM Start request ignored -- A lien has already been created", Msg);

  // End charges once; a second End fails.
  ASSERT_EQ(SUCCESS, Register(kamactEnd)) << Msg;
  // End swaps the flags: the lien is gone and the charge is on record. LastChargeTime takes the
  // scheduler's clock, not the system's.
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMEndRegistered));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifAMReserved));
  EXPECT_EQ(KSched.Time, J->LastChargeTime);
  EXPECT_EQ(FAILURE, Register(kamactEnd));
}

// The exit code of the program is turned into a failure class, and the class decides where the
// request is saved. A connection failure may pass, so its charge goes to "retrying"; the others go
// to "failed".
TEST_F(KAMInvokeTest, FailedChargesChooseTheFailureActionAndAreSaved)
{
  struct Row {
    const char *Name;
    int Exit;
    KS3CodeDecadeEnum S3C;
    KAMJFActionEnum FA;
    const char *Dir;
  };
  // The failure action is Hold in each row because Native sets Hold for all three kinds of failure
  // on End.
  const Row Rows[] = {
      {"insufficient funds", 78, ks3cNoFunds, kamjfaHold, "failed"},
      {"connection failure", 22, ks3cConnection, kamjfaHold, "retrying"},
      {"exit above 99", 120, ks3cUnknown, kamjfaHold, "failed"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Removes what the previous row saved; otherwise the count of one file below would not hold.
    const std::string Cmd = "rm -rf '" + std::string(KSched.SpoolDir) + "/am'";
    ASSERT_EQ(0, system(Cmd.c_str()));
    KAMReset();
    Native("", R.Exit);
    J->IFlags = kbitmap_t{};
    KAMJFActionEnum FA = kamjfaNONE;
    KS3CodeDecadeEnum S3C = ks3cSuccess;
    EXPECT_EQ(FAILURE, Register(kamactEnd, &FA, &S3C));
    EXPECT_EQ(R.S3C, S3C);
    EXPECT_EQ(R.FA, FA);
    // The End stays unregistered after a failure, so the job is not taken for charged.
    EXPECT_FALSE(bmisset(&J->IFlags, kjifAMEndRegistered));
    const std::vector<std::string> Saved = Files(R.Dir);
    // An assertion, not an expectation, because the next line reads element 0.
    ASSERT_EQ(1u, Saved.size());
    EXPECT_EQ("job.job.7", Saved[0]);
    KAMActionEnum A = kamactNONE;
    std::string Req;
    int Retries = 0;
    ASSERT_EQ(SUCCESS, KAMReadFailedChargeFile(Saved[0].c_str(), &A, Req, nullptr, &Retries,
                                               nullptr, std::string(R.Dir) == "retrying"));
    EXPECT_EQ(kamactEnd, A);
    // The saved request is the very text that was sent, so a later retry repeats the same charge.
    EXPECT_EQ(ktest::ReadFile(Home + "/last-request"), Req);
    // A retrying charge starts with the full default retry count of 24, a failed one with 0.
    EXPECT_EQ(std::string(R.Dir) == "retrying" ? 24 : 0, Retries);
  }
}

// For a quote, exit code 0 is not enough: the caller needs a cost, and an empty reply has none.
// With output, the number in <Update> becomes the cost.
TEST_F(KAMInvokeTest, QuoteNeedsOutput)
{
  Native("", 0);
  double Cost = -1;
  EXPECT_EQ(FAILURE, Register(kamactQuote, nullptr, nullptr, &Cost));
  EXPECT_STREQ("No quote output provided in response", Msg);
  KAMReset();
  Native("<Data><Quote><Update>42.5</Update></Quote></Data>", 0);
  EXPECT_EQ(SUCCESS, Register(kamactQuote, nullptr, nullptr, &Cost)) << Msg;
  EXPECT_DOUBLE_EQ(42.5, Cost);
}

// In fast-allocation mode a cached balance can answer a Start by itself. A balance of 0 refuses
// the lien as lack of funds without running the program, and a balance of 10 grants it.
TEST_F(KAMInvokeTest, BalanceCacheSettlesALienWithoutExchange)
{
  Native("", 0);
  KAM.Mode = kammFastAllocation;
  // Cancel differs from the other failure actions of Start, so getting it back shows that the
  // funds action was the one chosen.
  KAM.Action[kamactStart].setFundsFailureAction(kamjfaCancel);
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  // The cache is looked up by account name, so the job needs an account called "proj" like the
  // entry.
  J->Credential.A = A;
  KAM.AccountBalanceCache["proj"] = 0.0;
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  EXPECT_EQ(FAILURE, Register(kamactStart, &FA, &S3C));
  EXPECT_EQ(ks3cNoFunds, S3C);
  EXPECT_EQ(kamjfaCancel, FA);
  struct stat St;
  EXPECT_NE(0, stat((Home + "/last-request").c_str(), &St)); // nothing was run

  KAM.AccountBalanceCache["proj"] = 10.0;
  EXPECT_EQ(SUCCESS, Register(kamactStart)) << Msg;
  EXPECT_TRUE(bmisset(&J->IFlags, kjifAMReserved));
}

// Nothing is expected to listen on port 1 of the local host, and the timeout of 2 seconds bounds
// the wait. Besides the error class, the failure marks the manager as down, and the default action
// of Start, Ignore, lets the job go on.
TEST_F(KAMInvokeTest, UnreachableServerIsAConnectionFailure)
{
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  char Line[] = "TYPE=KAM HOST=127.0.0.1 PORT=1 TIMEOUT=2";
  KAMProcessConfig(Line);
  KAMSetDefaults();
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  EXPECT_EQ(FAILURE, Register(kamactStart, &FA, &S3C));
  EXPECT_EQ(ks3cConnection, S3C);
  EXPECT_EQ(kamjfaIgnore, FA);
  EXPECT_EQ(krmsDown, KAM.State);
}

TEST_F(KAMInvokeTest, ActionWithoutProtocolIsUnsupported)
{
  Native("", 0);
  // Set after Native has filled the defaults, which would have replaced kampNONE. Unlike kampNull,
  // which is a silent skip, a missing protocol is an error once the request is invoked.
  KAM.Action[kamactStart].setProtocol(kampNONE);
  KS3CodeDecadeEnum S3C = ks3cSuccess;
  std::string Data;
  KAMRequest Req("Reserve", "UsageRecord");
  // Calls the exchange directly, past the policy checks of the registration.
  EXPECT_EQ(FAILURE, KAMInvokeRequest(J, kxoJob, kamactStart, Req, false, Data, Msg, &S3C));
  EXPECT_EQ(ks3cClientUnsupported, S3C);
  EXPECT_STREQ("AM Action Start not handled in KAMInvokeRequest", Msg);
}

} // namespace

namespace {

// The retry pass against a manager whose script answers with the code in a mode file and
// journals what it accepts.
class KAMRetryTest : public KAMInvokeTest {
 protected:
  // May be called repeatedly in one test: the configuration is applied the first time, and later
  // calls just change the exit code through the mode file. That way the manager keeps its state
  // while the "server" goes down and comes back.
  void Manager(int Code)
  {
    std::ofstream(Home + "/mode") << Code << "\n";
    const std::string Path = Home + "/journal.sh";
    // On code 0 the request is appended with a newline after it, so a request without line breaks
    // counts as one journal line. On another code nothing is written, and the journal holds
    // exactly what was accepted.
    std::ofstream(Path) << "#!/bin/sh\ncode=$(cat '" << Home << "/mode')\n"
                        << "if [ \"$code\" = 0 ]; then cat >> '" << Home
                        << "/journal'; echo >> '" << Home << "/journal'; fi\nexit $code\n";
    chmod(Path.c_str(), 0700);
    if (!KAM.isDefined()) {
      KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
      std::string Line = "TYPE=Native ENDURL=exec://" + Path + " CHARGERETRYRATE=0";
      KAMProcessConfig(Line.data());
      KAMSetDefaults();
    }
    KAMSettingsUpdate(); // the retry pass reads the published settings
  }
  // A journal that was never written counts as 0 lines.
  int JournalLines() { return static_cast<int>(ktest::Lines(ktest::ReadFile(Home + "/journal")).size()); }
  // A time past the retry period of a file written now. A file's time can run a second ahead
  // of time() (the file system's clock is finer near a second's end), hence the extra second.
  long Later() { return static_cast<long>(time(nullptr)) + KAM.ChargeRetryPeriod + 1; }
};

// Takes one End charge through an outage: the first attempt is saved, a failed retry costs one of
// the remaining tries, and after recovery the charge is delivered a single time and its file
// removed.
TEST_F(KAMRetryTest, FailedEndReachesTheJournalExactlyOnce)
{
  Manager(22); // the server is down
  ASSERT_EQ(FAILURE, Register(kamactEnd));
  ASSERT_EQ(1u, Files("retrying").size());
  const std::string Name = Files("retrying")[0];
  EXPECT_EQ(krmsDown, KAM.State);

  // Down and retrying only while up: nothing is sent.
  EXPECT_EQ(0, KAMChargeRetryPass(Later()));
  // Sets the state by hand in place of a successful exchange, so that the pass below is held back
  // by the file's age alone. That age is measured with the system's clock, not with the fixed
  // KSched.Time.
  KAM.State = krmsActive;
  // Too young: not yet.
  EXPECT_EQ(0, KAMChargeRetryPass(static_cast<long>(time(nullptr))));

  // Still down: one retry less.
  EXPECT_EQ(1, KAMChargeRetryPass(Later()));
  int Retries = 0;
  std::string Req;
  // Also keeps the request text for the comparison at the end, when the file no longer exists.
  ASSERT_EQ(SUCCESS, KAMReadFailedChargeFile(Name.c_str(), nullptr, Req, nullptr, &Retries, nullptr));
  EXPECT_EQ(23, Retries);
  EXPECT_EQ(0, JournalLines());

  // The server is back: the charge lands once and the file goes.
  Manager(0);
  EXPECT_EQ(1, KAMChargeRetryPass(Later()));
  EXPECT_TRUE(Files("retrying").empty());
  EXPECT_TRUE(Files("failed").empty());
  // Another pass finds nothing to send, which is what rules out a double charge.
  EXPECT_EQ(0, KAMChargeRetryPass(Later()));
  const std::string Journal = ktest::ReadFile(Home + "/journal");
  EXPECT_EQ(1, JournalLines());
  EXPECT_EQ(Req + "\n", Journal);
}

// Two ways for a charge to leave "retrying" without being delivered. The first has five tries left
// but meets a failure that waiting does not cure; the second uses up its last try.
TEST_F(KAMRetryTest, OtherFailuresAndLastRetriesEndInFailed)
{
  Manager(78);
  KAM.State = krmsActive;
  const std::string Req = "<Request action=\"Charge\"></Request>";
  const std::string A = KAMFailedChargeName(kxoJob, "j1", kamactEnd);
  const std::string B = KAMFailedChargeName(kxoJob, "j2", kamactEnd);
  ASSERT_EQ(SUCCESS, KAMWriteFailedChargeFile(A.c_str(), kamactEnd, Req, "m", 5, nullptr));
  EXPECT_EQ(1, KAMChargeRetryPass(Later()));
  EXPECT_TRUE(Files("retrying").empty());
  ASSERT_EQ(1u, Files("failed").size());

  // With one try remaining, this failed attempt brings the count to zero, and the file joins the
  // first one in "failed".
  Manager(21);
  ASSERT_EQ(SUCCESS, KAMWriteFailedChargeFile(B.c_str(), kamactEnd, Req, "m", 1, nullptr));
  EXPECT_EQ(1, KAMChargeRetryPass(Later()));
  EXPECT_TRUE(Files("retrying").empty());
  EXPECT_EQ(2u, Files("failed").size());
}

// The script would accept whatever it is given, so the empty journal at the end proves that
// neither file was sent.
TEST_F(KAMRetryTest, UnknownActionIsGivenUpUnsent)
{
  Manager(0);
  KAM.State = krmsActive;
  std::string Dir;
  // With true the call yields the directory of the charges waiting for a retry, and it has to
  // succeed before files can be placed there by hand.
  ASSERT_EQ(SUCCESS, KAMChargeDir(true, Dir, nullptr));
  {
    // The surrounding block closes the stream, so the whole text is on disk before the pass reads
    // it.
    std::ofstream F(Dir + "/job.x.Boom.1");
    F << "{\"action\":\"Boom\",\"request\":\"<Request/>\",\"retries-remaining\":3,\"message\":\"m\"}";
  }
  chmod((Dir + "/job.x.Boom.1").c_str(), 0600);
  // An unreadable file stays where it is.
  {
    std::ofstream F(Dir + "/job.x.End.2");
    F << "{broken";
  }
  chmod((Dir + "/job.x.End.2").c_str(), 0600);
  // Neither file counts as tried. The one with the unknown action is moved to "failed", while the
  // one that cannot be parsed is left untouched and does not stop the pass.
  EXPECT_EQ(0, KAMChargeRetryPass(Later()));
  EXPECT_EQ(std::vector<std::string>{"job.x.End.2"}, Files("retrying"));
  ASSERT_EQ(std::vector<std::string>{"job.x.Boom.1"}, Files("failed"));
  char Message[1024] = "";
  std::string Req;
  // The saved message "m" has been replaced by the reason for giving up, so whoever looks into
  // "failed" can see why the charge is there.
  ASSERT_EQ(SUCCESS, KAMReadFailedChargeFile("job.x.Boom.1", nullptr, Req, Message, nullptr,
                                             nullptr, false));
  EXPECT_STREQ("Missing or invalid action in retry file 'job.x.Boom.1'\n", Message);
  EXPECT_EQ(0, JournalLines());
}

} // namespace
