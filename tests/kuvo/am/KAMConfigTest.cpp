// The accounting manager's configuration: URLs, the AMCFG line, the private settings, the
// default action settings and the AMCFG display.
#include "KAMConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Every test works on the process-wide KSched and KAM, so the fixture resets both before and after
// each one; a value left behind would show up as a wrong default in the next test. Load feeds
// configuration text through the same entry as the main load, while Messages and HasMessage read
// back what the parser reported in KAM.MB.
class KAMConfigTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KAMReset();
    // Set after KSchedReset so that the reset cannot undo it. The value ends in a slash, and the
    // tests expect it to join to "kam/..." with a single slash, both for $TOOLSDIR in a URL and
    // for the native default programs.
    KUStrCpy(KSched.ToolsDir, "/opt/kuvo/tools/", sizeof(KSched.ToolsDir));
  }
  void TearDown() override
  {
    KAMReset();
    KSchedReset();
  }

  // Applies the AMCFG lines of Text as the main load does (defaults filled).
  static void Load(const std::string &Text)
  {
    // Releases the text of an earlier Load before storing the new one; DefaultsPerTypeAndMode
    // loads once per row within a single test.
    KUFree(&KSched.ConfigBuffer);
    KUStrDup(&KSched.ConfigBuffer, Text.c_str());
    // The null argument makes KAMLoadConfig read KSched.ConfigBuffer instead of a single passed
    // line. ASSERT_EQ returns from Load alone, so after a failed load the calling test still runs
    // on and its own checks fail too.
    ASSERT_EQ(SUCCESS, KAMLoadConfig(nullptr));
  }

  // The texts of KAM.MB, oldest first.
  static std::vector<std::string> Messages()
  {
    // A message without data becomes an empty string, so the vector keeps one entry per node and a
    // null pointer never reaches std::string.
    std::vector<std::string> Out;
    for (const kmb_t *M = KAM.MB; M != nullptr; M = M->Next)
      Out.push_back(M->Data != nullptr ? M->Data : "");
    return Out;
  }

  // Compares whole texts, not parts, so the wording in the tables below must match the reported
  // message to the last character.
  static bool HasMessage(const std::string &Text)
  {
    for (const std::string &M : Messages())
      if (M == Text)
        return true;
    return false;
  }
};

// Pins the values that later tests rely on when they say a setting was refused: a refused PORT is
// recognised by 7112 still being there, a refused TIMEOUT by 15000000.
TEST_F(KAMConfigTest, FreshManagerIsUndefinedWithUnsetActions)
{
  EXPECT_FALSE(KAM.isDefined());
  EXPECT_STREQ("", KAM.Name);
  EXPECT_EQ(kammStrictAllocation, KAM.Mode);
  EXPECT_EQ(kamjcpAll, KAM.JobChargePolicy);
  EXPECT_EQ(kamrcpSelect, KAM.ReservationChargePolicy);
  // The field counts microseconds, so the default is 15 seconds.
  EXPECT_EQ(15000000, KAM.Timeout);
  EXPECT_EQ(7112, KAM.Port);
  EXPECT_STREQ("localhost", KAM.Host);
  // Starts at kamactContinue because slot 0 of the action array stands for no action.
  for (int A = kamactContinue; A < kamactLAST; A++) {
    SCOPED_TRACE(KAMAction[A]);
    EXPECT_EQ(kampNONE, KAM.Action[A].getProtocol());
    EXPECT_EQ("", KAM.Action[A].getPath());
    // NOTSET is a third state next to TRUE and FALSE. It lets the default filling tell an action
    // nobody configured from one that was set to non-blocking on purpose.
    EXPECT_EQ(NOTSET, KAM.Action[A].getBlocking());
    EXPECT_EQ(kamjfaNONE, KAM.Action[A].getGeneralFailureAction());
  }
  // Starts non-empty to prove that showing an undefined manager clears the string and does not
  // merely leave it alone.
  std::string Out = "x";
  EXPECT_EQ(SUCCESS, KAMConfigShow(Out, true));
  EXPECT_EQ("", Out);
}

TEST_F(KAMConfigTest, URLTextsGiveProtocolPathOrReason)
{
  struct Row {
    const char *Name, *URL;
    KAMProtocolEnum Proto;
    const char *Path, *Error, *Rendered;
  };
  const Row Rows[] = {
      {"null", "null:", kampNull, "", nullptr, "null:"},
      {"kam", "KAM://", kampKAM, "", nullptr, "kam:"},
      {"exec one slash", "exec:/bin/charge", kampExec, "/bin/charge", nullptr,
       "exec:///bin/charge"},
      {"exec three slashes", "exec:///bin/charge", kampExec, "/bin/charge", nullptr,
       "exec:///bin/charge"},
      {"tools variable", "exec://$TOOLSDIR/kam/x.pl", kampExec, "/opt/kuvo/tools/kam/x.pl",
       nullptr, "exec:///opt/kuvo/tools/kam/x.pl"},
      {"relative path", "exec://bin/charge", kampExec, "", "Invalid path", "exec:"},
      {"exec without path", "exec:", kampExec, "", "The exec protocol requires a path",
       "exec:"},
      {"null with path", "null:/x", kampNull, "", "This protocol may not have a path", "null:"},
      {"unknown protocol", "http://h/x", kampNONE, "", "Invalid protocol", ""},
      {"none name is no protocol", "[NONE]:", kampNONE, "", "Invalid protocol", ""},
      {"no colon", "exec", kampNONE, "", "No protocol specified", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new action for each row, since a failed setURL keeps earlier parts and a path from the
    // previous row would otherwise show through.
    AMAction A;
    std::string Error;
    try {
      A.setURL(R.URL);
    } catch (const std::invalid_argument &E) {
      Error = E.what();
    }
    // The null is mapped to "" first, because comparing a std::string with a null char pointer is
    // undefined.
    EXPECT_EQ(R.Error != nullptr ? R.Error : "", Error);
    EXPECT_EQ(R.Proto, A.getProtocol());
    EXPECT_EQ(R.Path, A.getPath());
    EXPECT_EQ(R.Rendered, A.getURL());
  }
}

// A failed setURL is not a full rollback, nor does it wipe the action. The missing path is noticed
// before the old one is replaced, so "/bin/a" stays in force, and an unknown protocol is rejected
// before the stored protocol is touched.
TEST_F(KAMConfigTest, FailedExecURLKeepsEarlierPath)
{
  AMAction A;
  A.setURL("exec:///bin/a");
  EXPECT_THROW(A.setURL("exec:"), std::invalid_argument);
  EXPECT_EQ(kampExec, A.getProtocol());
  EXPECT_EQ("/bin/a", A.getPath());
  EXPECT_THROW(A.setURL("gopher:x"), std::invalid_argument);
  EXPECT_EQ(kampExec, A.getProtocol());
}

// Runs one attribute per row through KAMProcessConfig. A bad value does not fail the call: the
// line still returns SUCCESS, the field keeps its default in the refused rows, and the reason goes
// to KAM.MB.
TEST_F(KAMConfigTest, AttributesSetFieldsAndReportBadValues)
{
  struct Row {
    const char *Name, *Line;
    // Evaluated after the line was applied; the lambdas capture nothing and read the global KAM.
    std::function<bool()> Check;
    const char *Message; // expected in KAM.MB; null = none
  };
  // Times are worth working through. TIMEOUT=00:16:40 is 16 * 60 + 40 = 1000 seconds, stored as
  // 1000000000 microseconds. 01:00:00 is 3600 seconds and is refused, as the limit is 2147
  // seconds: 2147000000 microseconds still lies below 2147483647, the largest signed 32-bit value.
  // The periods for retry, flush and refresh are kept in seconds instead, with 2140000000 standing
  // for INFINITY.
  const Row Rows[] = {
      {"timeout in seconds", "TIMEOUT=30", [] { return KAM.Timeout == 30000000; }, nullptr},
      {"timeout 1000 s stays seconds", "TIMEOUT=00:16:40",
       [] { return KAM.Timeout == 1000000000; }, nullptr},
      {"timeout too long refused", "TIMEOUT=01:00:00", [] { return KAM.Timeout == 15000000; },
       "Invalid timeout '01:00:00' (must be 1 to 2147 seconds)"},
      {"pool of 65 refused", "THREADPOOLSIZE=65", [] { return KAM.ThreadPoolSize == 2; },
       "Invalid ThreadPoolSize '65' (must be a non-negative integer no larger than 64)"},
      {"pool of -1 refused", "THREADPOOLSIZE=-1", [] { return KAM.ThreadPoolSize == 2; },
       "Invalid ThreadPoolSize '-1' (must be a non-negative integer no larger than 64)"},
      {"pool with trailing text refused", "THREADPOOLSIZE=4x",
       [] { return KAM.ThreadPoolSize == 2; },
       "Invalid ThreadPoolSize '4x' (must be a non-negative integer no larger than 64)"},
      {"pool of 0 accepted", "THREADPOOLSIZE=0", [] { return KAM.ThreadPoolSize == 0; }, nullptr},
      {"retry period infinity", "CHARGERETRYPERIOD=INFINITY",
       [] { return KAM.ChargeRetryPeriod == 2140000000L; }, nullptr},
      {"retry period 0 refused", "CHARGERETRYPERIOD=0",
       [] { return KAM.ChargeRetryPeriod == 300; },
       "Invalid Charge Failure Retry Period '0' (must be a positive time expression of the "
       "form: [[[DD:]HH:]MM:]SS)"},
      {"retry count negative", "CHARGERETRYCOUNT=-3", [] { return KAM.ChargeRetryCount == 24; },
       "Invalid Charge Failure Retry Count '-3' (must be a non-negative integer)"},
      {"retry count past int", "CHARGERETRYCOUNT=99999999999",
       [] { return KAM.ChargeRetryCount == 24; },
       "Invalid Charge Failure Retry Count '99999999999' (must be a non-negative integer)"},
      {"retry rate", "CHARGERETRYRATE=0", [] { return KAM.ChargeRetryRate == 0; }, nullptr},
      {"retry rate negative", "CHARGERETRYRATE=-1", [] { return KAM.ChargeRetryRate == 1; },
       "Invalid Charge Failure Retry Rate '-1' (must be a non-negative integer)"},
      {"port", "PORT=7200", [] { return KAM.Port == 7200; }, nullptr},
      {"port out of range", "PORT=70000", [] { return KAM.Port == 7112; },
       "Invalid port '70000' (must be 1 to 65535)"},
      {"server gold", "SERVER=GOLD://acct1:4000",
       [] {
         // One SERVER value fills three fields: the protocol gives the type, with "gold" accepted
         // as another word for kamtKAM, and the rest splits at the colon into host and port.
         return KAM.Type == kamtKAM && std::string(KAM.Host) == "acct1" && KAM.Port == 4000;
       },
       nullptr},
      {"server without protocol", "SERVER=acct2:4001",
       [] {
         // Without a protocol the type stays kamtNONE, yet host and port are still taken. The next
         // row shows the same for an unknown protocol: acct3 is stored although "ftp" is reported.
         return KAM.Type == kamtNONE && std::string(KAM.Host) == "acct2" && KAM.Port == 4001;
       },
       nullptr},
      {"server with unknown protocol", "SERVER=ftp://acct3",
       [] { return KAM.Type == kamtNONE && std::string(KAM.Host) == "acct3"; },
       "Invalid protocol 'ftp' specified"},
      {"type gold", "TYPE=goldx", [] { return KAM.Type == kamtKAM; }, nullptr},
      {"type native", "TYPE=native", [] { return KAM.Type == kamtNative; }, nullptr},
      {"mode unknown gives strict", "MODE=weird",
       [] { return KAM.Mode == kammStrictAllocation; }, nullptr},
      {"mode fast", "MODE=fast-allocation", [] { return KAM.Mode == kammFastAllocation; },
       nullptr},
      {"job charge policy none", "JOBCHARGEPOLICY=none",
       [] { return KAM.JobChargePolicy == kamjcpNONE; }, nullptr},
      {"job charge policy unknown gives all", "JOBCHARGEPOLICY=most",
       [] { return KAM.JobChargePolicy == kamjcpAll; }, nullptr},
      {"reservation charge policy none", "RESERVATIONCHARGEPOLICY=None",
       [] { return KAM.ReservationChargePolicy == kamrcpNONE; }, nullptr},
      {"lien granularity none", "LIENGRANULARITY=NONE",
       [] { return KAM.LienGranularity == kamlgPartial; }, "Invalid Lien Granularity 'NONE'"},
      {"lien granularity combined", "LIENGRANULARITY=combined",
       [] { return KAM.LienGranularity == kamlgCombined; }, nullptr},
      {"node charge policy", "NODECHARGEPOLICY=avg",
       [] { return KAM.NodeChargePolicy == kamncpAvg; }, nullptr},
      {"include features", "INCLUDEFEATURES=TaskCount",
       [] { return KAM.IncludeFeatures == kamifTaskCount; }, nullptr},
      {"flags", "FLAGS=localcost,bogus,strictquote",
       [] {
         // The unknown word between two good ones is skipped without a message and does not stop
         // the parsing. The third test makes sure that no flag is set that was not named.
         return bmisset(&KAM.Flags, kamfLocalCost) && bmisset(&KAM.Flags, kamfStrictQuote) &&
                !bmisset(&KAM.Flags, kamfAccountFailAsFunds);
       },
       nullptr},
      {"flush hour is deprecated", "FLUSHINTERVAL=hour", [] { return KAM.FlushPeriod == 3600; },
       "The flush interval value 'hour' is deprecated. Use '1:00:00' instead"},
      {"flush none", "FLUSHINTERVAL=NONE", [] { return KAM.FlushPeriod == 2140000000L; },
       "The flush interval value 'NONE' is deprecated. Use 'INFINITY' instead"},
      {"flush 0 refused", "FLUSHINTERVAL=0", [] { return KAM.FlushPeriod == 2140000000L; },
       "Invalid flush interval specified '0'"},
      {"refresh day", "REFRESHPERIOD=day", [] { return KAM.RefreshPeriod == 86400; },
       "The refresh period value 'day' is deprecated. Use '1:00:00:00' instead"},
      {"refresh duration", "REFRESHPERIOD=00:10:00", [] { return KAM.RefreshPeriod == 600; },
       nullptr},
      {"always charge reservations", "ALWAYSCHARGERESERVATIONS=true",
       [] { return KAM.ReservationChargePolicy == kamrcpAll; },
       "Use of the 'AMCFG[bank] ALWAYSCHARGERESERVATIONS' parameter is deprecated. Specify "
       "the AMCFG[bank] ReservationChargePolicy parameter instead."},
      {"obsolete charge policy", "CHARGEPOLICY=DEBITSUCCESSFULWC",
       [] { return KAM.JobChargePolicy == kamjcpSuccessful; },
       "Use of the 'AMCFG[bank] CHARGEPOLICY' parameter is obsolete. Specify the AMCFG[bank] "
       "JobChargePolicy parameter instead."},
      {"blocking actions with quote", "BLOCKINGACTIONS=end:quote",
       [] { return KAM.Action[kamactEnd].getBlocking() == TRUE; },
       "Invalid action 'quote' specified in BlockingActions"},
      {"disabled actions with quote", "DISABLEDACTIONS=quote,start",
       [] {
         // "quote" is accepted here although BLOCKINGACTIONS refuses it in the row above.
         // Disabling means the protocol kampNull, the same state that an empty <Action>URL
         // produces.
         return KAM.Action[kamactQuote].getProtocol() == kampNull &&
                KAM.Action[kamactStart].getProtocol() == kampNull;
       },
       "Use of the 'AMCFG[bank] DISABLEDACTIONS' parameter is deprecated. Specify an empty "
       "value or a protocol of 'null:' for the corresponding AMCFG[] <Action>URL(s) instead."},
      {"empty url disables", "STARTURL=", [] { return KAM.Action[kamactStart].getProtocol() == kampNull; },
       nullptr},
      {"exec url needs path", "STARTURL=exec:",
       [] { return KAM.Action[kamactStart].getProtocol() == kampExec; },
       "Error detected while processing the AMCFG STARTURL parameter: The exec protocol "
       "requires a path"},
      {"missing program", "ENDURL=exec:///nonexistent/charge.pl",
       [] { return KAM.Action[kamactEnd].getPath() == "/nonexistent/charge.pl"; },
       "File /nonexistent/charge.pl for ENDURL does not exist"},
      {"is blocking", "ENDISBLOCKING=true",
       [] { return KAM.Action[kamactEnd].getBlocking() == TRUE; }, nullptr},
      {"is blocking unknown word", "ENDISBLOCKING=maybe",
       [] { return KAM.Action[kamactEnd].getBlocking() == NOTSET; }, nullptr},
      {"one failure action", "STARTFAILUREACTION=hold",
       [] {
         // A single word applies to all three kinds of failure.
         const AMAction &A = KAM.Action[kamactStart];
         return A.getGeneralFailureAction() == kamjfaHold &&
                A.getFundsFailureAction() == kamjfaHold &&
                A.getConnectionFailureAction() == kamjfaHold;
       },
       nullptr},
      {"two failure actions", "STARTFAILUREACTION=hold,cancel",
       [] {
         // The words are taken in the order general, funds, connection. A missing third word falls
         // back to the general one, so "hold,cancel" gives Hold, Cancel, Hold.
         const AMAction &A = KAM.Action[kamactStart];
         return A.getGeneralFailureAction() == kamjfaHold &&
                A.getFundsFailureAction() == kamjfaCancel &&
                A.getConnectionFailureAction() == kamjfaHold;
       },
       nullptr},
      {"three failure actions, prefix word", "CREATEFAILUREACTION=Deferred,ignore,requeue",
       [] {
         // "Deferred" selects kamjfaDefer, so a longer word that begins with the action's name is
         // accepted as well.
         const AMAction &A = KAM.Action[kamactCreate];
         return A.getGeneralFailureAction() == kamjfaDefer &&
                A.getFundsFailureAction() == kamjfaIgnore &&
                A.getConnectionFailureAction() == kamjfaRequeue;
       },
       nullptr},
      {"host without value is unknown", "HOST", [] { return std::string(KAM.Host) == "localhost"; },
       "Unknown attribute 'HOST' specified"},
      {"unknown attribute", "COLOUR=blue", [] { return true; },
       "Unknown attribute 'COLOUR=blue' specified"},
      {"key not settable on the line", "CSKEY=abc", [] { return KAM.CSKey[0] == '\0'; },
       nullptr},
      {"fallback account", "FALLBACKACCOUNT=spare",
       [] { return std::string(KAM.FallbackAccount) == "spare"; }, nullptr},
      {"fallback account too long is refused, not cut",
       "FALLBACKACCOUNT=a23456789012345678901234567890123456789012345678901234567890abcd",
       [] { return KAM.FallbackAccount[0] == '\0'; },
       "Value of AMCFG FALLBACKACCOUNT is too long (at most 63 characters); ignored"},
      {"validate job submission", "VALIDATEJOBSUBMISSION=yes",
       [] { return KAM.ValidateJobSubmission == TRUE; }, nullptr},
      {"charge objects", "CHARGEOBJECTS=job,bogus",
       [] { return KAM.IsChargeExempt[kxoJob] == 0 && KAM.IsChargeExempt[kxoRsv] == 1; },
       nullptr},
      {"later token overrides", "PORT=1 PORT=2", [] { return KAM.Port == 2; }, nullptr},
  };
  // The remaining rows above hold some silent cases to keep in mind when changing the parser:
  // CSKEY on the line is ignored without a message, and CHARGEOBJECTS clears the exemption of the
  // types it lists and exempts the reservation type it leaves out.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Restores the defaults and drops the messages of the previous row. Both matter, because
    // refused values are recognised by the default and rows with a null Message expect an empty
    // list.
    KAMReset();
    // The name appears in several expected texts, such as 'AMCFG[bank] CHARGEPOLICY'.
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    // KAMProcessConfig takes a writable buffer, so the literal is copied into a string first.
    std::string Line = R.Line;
    EXPECT_EQ(SUCCESS, KAMProcessConfig(Line.data()));
    EXPECT_TRUE(R.Check());
    // A given message has to be among those reported, but others may accompany it. A null one
    // demands complete silence, which is how "MODE=weird" is shown to fall back without a word.
    // The front() call on the list is evaluated only when the check fails, hence never on an empty
    // vector.
    if (R.Message != nullptr)
      EXPECT_TRUE(HasMessage(R.Message)) << (Messages().empty() ? "" : Messages().back());
    else
      EXPECT_TRUE(Messages().empty()) << Messages().front();
  }
}

// Two separate contracts of KAMProcessConfig: no text at all is a failure, and applying a line has
// a side effect on the scheduler's job purge time.
TEST_F(KAMConfigTest, EmptyValueFailsAndAnyLineRaisesPurgeTime)
{
  char Empty[] = "";
  EXPECT_EQ(FAILURE, KAMProcessConfig(Empty));
  EXPECT_EQ(FAILURE, KAMProcessConfig(nullptr));

  // With no purge time given by the administrator, configuring a manager lifts 300 to 600 seconds.
  KSched.JobCPurgeTime = 300;
  KSched.JobCPurgeTimeSpecified = FALSE;
  char L1[] = "PORT=1";
  KAMProcessConfig(L1);
  EXPECT_EQ(600, KSched.JobCPurgeTime);

  // The same starting value, now marked as given by the administrator, has to stay at 300.
  KSched.JobCPurgeTime = 300;
  KSched.JobCPurgeTimeSpecified = TRUE;
  // A second buffer instead of L1, since the parser receives writable text and need not leave it
  // as it was.
  char L2[] = "PORT=1";
  KAMProcessConfig(L2);
  EXPECT_EQ(300, KSched.JobCPurgeTime);
}

// After a full load each action has a protocol and a blocking flag, chosen from the manager's type
// and mode. The type decides between kampKAM and kampExec, the mode decides which actions are
// disabled with kampNull.
TEST_F(KAMConfigTest, DefaultsPerTypeAndMode)
{
  struct Row {
    const char *Name, *Line;
    KAMProtocolEnum Want[kamactLAST]; // by action; slot 0 unused
  };
  // One-letter names keep the matrix below readable as columns. X fills slot 0, which the loop
  // does not visit.
  const KAMProtocolEnum N = kampNull, K = kampKAM, E = kampExec, X = kampNONE;
  // Read by column, Modify and Quote are off in each row. Fast allocation also turns off Delete.
  // Usage tracking and notional charging turn off those that deal with liens (Continue, Create,
  // Delete, Resume, Start) and keep End, Pause, Query and Update.
  const Row Rows[] = {
      //                                    Cont Crea Dele End  Modi Paus Quer Quot Resu Star Upda
      {"kam strict", "TYPE=KAM", {X, K, K, K, K, N, K, K, N, K, K, K}},
      {"kam fast", "TYPE=KAM MODE=fast-allocation", {X, K, K, N, K, N, K, K, N, K, K, K}},
      {"kam usage tracking", "TYPE=KAM MODE=usage-tracking", {X, N, N, N, K, N, K, K, N, N, N, K}},
      {"kam notional", "TYPE=KAM MODE=notional-charging", {X, N, N, N, K, N, K, K, N, N, N, K}},
      {"native strict", "TYPE=Native", {X, E, E, E, E, N, E, E, N, E, E, E}},
      {"native tracking", "TYPE=Native MODE=usage-tracking", {X, N, N, N, E, N, E, E, N, N, N, E}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Needed between rows: the filling leaves set actions alone, so the protocols chosen for the
    // previous row would survive into this one.
    KAMReset();
    Load(std::string("AMCFG[bank] ") + R.Line + "\n");
    for (int A = kamactContinue; A < kamactLAST; A++) {
      SCOPED_TRACE(KAMAction[A]);
      EXPECT_EQ(R.Want[A], KAM.Action[A].getProtocol());
      // End is the only non-blocking default.
      EXPECT_EQ(A == kamactEnd ? FALSE : TRUE, KAM.Action[A].getBlocking());
    }
    // Start and Update get Ignore as their default failure action, whereas End gets none and stays
    // at kamjfaNONE.
    EXPECT_EQ(kamjfaIgnore, KAM.Action[kamactStart].getGeneralFailureAction());
    EXPECT_EQ(kamjfaIgnore, KAM.Action[kamactUpdate].getConnectionFailureAction());
    EXPECT_EQ(kamjfaNONE, KAM.Action[kamactEnd].getGeneralFailureAction());
  }
}

// The default path is ToolsDir followed by "kam/" and a program name. The names do not follow the
// actions one to one: Start runs the reserve program, End the charge program and Create the quote
// program.
TEST_F(KAMConfigTest, NativeDefaultsRunToolPrograms)
{
  Load("AMCFG[bank] TYPE=Native\n");
  EXPECT_EQ("/opt/kuvo/tools/kam/usage.reserve.kam.pl", KAM.Action[kamactStart].getPath());
  EXPECT_EQ("/opt/kuvo/tools/kam/usage.quote.kam.pl", KAM.Action[kamactCreate].getPath());
  EXPECT_EQ("/opt/kuvo/tools/kam/lien.delete.kam.pl", KAM.Action[kamactDelete].getPath());
  EXPECT_EQ("/opt/kuvo/tools/kam/usage.charge.kam.pl", KAM.Action[kamactEnd].getPath());
  EXPECT_EQ("/opt/kuvo/tools/kam/account.query.kam.pl", KAM.Action[kamactQuery].getPath());
}

// The filling touches only what is still unset, and each of the three settings here tests a
// different kind of "set".
TEST_F(KAMConfigTest, ConfiguredActionsSurviveDefaults)
{
  Load("AMCFG[bank] TYPE=KAM STARTURL=exec: ENDISBLOCKING=true QUERYURL=null:\n");
  // A failed exec URL keeps its protocol through the default filling.
  EXPECT_EQ(kampExec, KAM.Action[kamactStart].getProtocol());
  // The default for End is FALSE, so a filling that ignored the configured value would be noticed
  // here.
  EXPECT_EQ(TRUE, KAM.Action[kamactEnd].getBlocking());
  // kampNull is a choice, kampNONE is the absence of one. If the two were mixed up, a disabled
  // query would be switched on again with the kam protocol.
  EXPECT_EQ(kampNull, KAM.Action[kamactQuery].getProtocol());
}

// A text without an AMCFG line is a successful load, as the check inside Load demands, but it
// defines nothing, and the action defaults are not filled for an undefined manager.
TEST_F(KAMConfigTest, NoLineLeavesManagerUndefined)
{
  Load("RMCFG[rm1] TYPE=NATIVE\n");
  EXPECT_FALSE(KAM.isDefined());
  EXPECT_EQ(kampNONE, KAM.Action[kamactStart].getProtocol());
  // With the buffer released and no line passed there is no text to read, and that is a failure,
  // unlike a text that merely lacks an AMCFG line.
  KUFree(&KSched.ConfigBuffer);
  EXPECT_EQ(FAILURE, KAMLoadConfig(nullptr));
}

// The first name wins, and a line for another name is reported and dropped whole: PORT=9 must not
// reach the port of "bank". The refusal is still no error for the caller.
TEST_F(KAMConfigTest, SecondManagerIsRefusedEveryTime)
{
  Load("AMCFG[bank] TYPE=KAM\nAMCFG[other] PORT=9\n");
  EXPECT_STREQ("bank", KAM.Name);
  EXPECT_EQ(7112, KAM.Port);
  const std::string Msg =
      "Multiple accounting managers are not supported. Ignoring line: AMCFG[other] PORT=9";
  EXPECT_TRUE(HasMessage(Msg));
  // Passing a line applies just that line and leaves the buffer out of it, the way a single
  // setting is changed later on.
  char Line[] = "AMCFG[other] PORT=10\n";
  EXPECT_EQ(SUCCESS, KAMLoadConfig(Line));
  EXPECT_EQ(7112, KAM.Port);
  // Counted by prefix because each message ends with the line it refused, PORT=9 in one and
  // PORT=10 in the other. rfind with position 0 matches at the start of the text only.
  int Count = 0;
  for (const kmb_t *M = KAM.MB; M != nullptr; M = M->Next)
    if (M->Data != nullptr && std::string(M->Data).rfind("Multiple", 0) == 0)
      Count++;
  EXPECT_EQ(2, Count);
}

// The short display is a single line with the attributes in alphabetical order. The verbose one
// adds defaults, but neither form may give away the key.
TEST_F(KAMConfigTest, ShowWritesOnlyNonDefaultsAndNeverTheKey)
{
  // The private text has to be in place before Load, because KAMLoadConfig picks up the key from
  // it during the same call.
  KUStrDup(&KSched.PvtConfigBuffer, "CLIENTCFG[AM:bank] KEY=s3cr3tkey AUTHTYPE=HMAC64\n");
  Load("AMCFG[bank] SERVER=kam://h:1 MODE=fast-allocation\n");
  EXPECT_STREQ("s3cr3tkey", KAM.CSKey);
  std::string Out;
  ASSERT_EQ(SUCCESS, KAMConfigShow(Out, false));
  // Mode, timeout and type are printed even at their default, as TIMEOUT=00:00:15 shows. The kam:
  // URLs are left out here because they are what the type implies.
  EXPECT_EQ("AMCFG[bank] HOST=h MODE=fast-allocation PORT=1 TIMEOUT=00:00:15 TYPE=KAM\n", Out);

  ASSERT_EQ(SUCCESS, KAMConfigShow(Out, true));
  // Both the value and the attribute name must be absent, so the output does not even tell that a
  // key exists.
  EXPECT_EQ(std::string::npos, Out.find("s3cr3tkey"));
  EXPECT_EQ(std::string::npos, Out.find("CSKEY"));
  EXPECT_NE(std::string::npos, Out.find(" STARTURL=kam:"));
  EXPECT_NE(std::string::npos, Out.find(" ENDISBLOCKING=FALSE"));
  EXPECT_NE(std::string::npos, Out.find(" STARTFAILUREACTION=Ignore,Ignore,Ignore"));
  EXPECT_NE(std::string::npos, Out.find(" THREADPOOLSIZE=2"));
  // Update has failure actions filled by default, yet the display has no attribute for them.
  EXPECT_EQ(std::string::npos, Out.find("UPDATEFAILUREACTION"));
}

// Values are printed in normalised form, not as typed: FLUSHINTERVAL=01:00:00 becomes 1:00:00, and
// "hold,cancel" becomes the full triple Hold,Cancel,Hold.
TEST_F(KAMConfigTest, ShowRendersChangedSettings)
{
  Load("AMCFG[bank] TYPE=Native STARTFAILUREACTION=hold,cancel ENDISBLOCKING=true "
       "JOBCHARGEPOLICY=Successful FLAGS=localcost FLUSHINTERVAL=01:00:00 "
       "CHARGERETRYCOUNT=3 FALLBACKQOS=low\n");
  std::string Out;
  ASSERT_EQ(SUCCESS, KAMConfigShow(Out, false));
  // For a native manager the exec URLs appear even in the short form, though they are defaults.
  // The disabled Modify and Quote have no URL here, and HOST and PORT are missing because they
  // were not changed.
  EXPECT_EQ("AMCFG[bank] CHARGERETRYCOUNT=3 "
            "CONTINUEURL=exec:///opt/kuvo/tools/kam/usage.reserve.kam.pl "
            "CREATEURL=exec:///opt/kuvo/tools/kam/usage.quote.kam.pl "
            "DELETEURL=exec:///opt/kuvo/tools/kam/lien.delete.kam.pl ENDISBLOCKING=TRUE "
            "ENDURL=exec:///opt/kuvo/tools/kam/usage.charge.kam.pl FALLBACKQOS=low "
            "FLAGS=localcost FLUSHINTERVAL=1:00:00 JOBCHARGEPOLICY=Successful "
            "MODE=strict-allocation PAUSEURL=exec:///opt/kuvo/tools/kam/usage.charge.kam.pl "
            "QUERYURL=exec:///opt/kuvo/tools/kam/account.query.kam.pl "
            "RESUMEURL=exec:///opt/kuvo/tools/kam/usage.reserve.kam.pl "
            "STARTFAILUREACTION=Hold,Cancel,Hold "
            "STARTURL=exec:///opt/kuvo/tools/kam/usage.reserve.kam.pl TIMEOUT=00:00:15 "
            "TYPE=Native UPDATEURL=exec:///opt/kuvo/tools/kam/usage.charge.kam.pl\n",
            Out);
}

// KAMSetAttr is the path for the private settings. It takes over algorithm and key and leaves
// other attributes as they were.
TEST_F(KAMConfigTest, PrivateSetterTakesAlgorithmAndWholeKeyOnly)
{
  KAccountingManager &A = KAM;
  const char *Algo = "md5";
  // The setter expects the address of a pointer to the text, so V is redirected to each new text
  // and &V is passed every time.
  void *V = const_cast<char *>(Algo);
  // Matching ignores case: "md5" selects the entry named "MD5".
  EXPECT_EQ(SUCCESS, KAMSetAttr(&A, kamaCSAlgo, &V, kdfString, kSet));
  EXPECT_STREQ("MD5", KCSAlgoType[A.CSAlgo]);
  const char *Unknown = "rot13";
  V = const_cast<char *>(Unknown);
  // An unknown name leaves the earlier choice in place. The return value is not pinned here.
  KAMSetAttr(&A, kamaCSAlgo, &V, kdfString, kSet);
  EXPECT_STREQ("MD5", KCSAlgoType[A.CSAlgo]);

  const char *Key = "k1";
  V = const_cast<char *>(Key);
  EXPECT_EQ(SUCCESS, KAMSetAttr(&A, kamaCSKey, &V, kdfString, kSet));
  EXPECT_STREQ("k1", A.CSKey);
  // A key longer than the field is refused, never cut into another key.
  std::string Long(70000, 'k');
  V = Long.data();
  EXPECT_EQ(FAILURE, KAMSetAttr(&A, kamaCSKey, &V, kdfString, kSet));
  EXPECT_STREQ("k1", A.CSKey);
  const char *Host = "other";
  V = const_cast<char *>(Host);
  // SUCCESS does not mean that the value was stored: a host handed to this setter is accepted and
  // ignored.
  EXPECT_EQ(SUCCESS, KAMSetAttr(&A, kamaHost, &V, kdfString, kSet));
  EXPECT_STREQ("localhost", A.Host);
}

// clear() has to bring back the state that FreshManagerIsUndefinedWithUnsetActions describes,
// including what configuration never touches, such as the balance cache.
TEST_F(KAMConfigTest, ClearRestoresDefaultsAndFreesMessages)
{
  // BOGUS=1 is there to leave a message behind, so that clear() has something to free.
  Load("AMCFG[bank] TYPE=KAM PORT=9 BOGUS=1\n");
  ASSERT_NE(nullptr, KAM.MB);
  KAM.AccountBalanceCache["a"] = 1.0;
  KAM.clear();
  EXPECT_EQ(nullptr, KAM.MB);
  EXPECT_FALSE(KAM.isDefined());
  EXPECT_EQ(7112, KAM.Port);
  EXPECT_TRUE(KAM.AccountBalanceCache.empty());
  EXPECT_EQ(kampNONE, KAM.Action[kamactStart].getProtocol());
}

} // namespace
