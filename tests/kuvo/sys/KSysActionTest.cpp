/*
 * Tests how mail and action programs are started and how scheduler events are held back until a
 * time window has passed. The launch tests put a shell script in a temporary directory, name it in
 * KSched or in the call itself, wait for its "done" file and then read what it recorded. The event
 * tests start no program; they move KSched.Time by hand and look at what KSysCheckEvents returns.
 * KSched is global, so the fixture resets it before and after a test.
 */
#include "KSysAction.h"

#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KSysTestUtil.h"
#include "KUStr.h"
#include "kuvo-global.h"

using ksystest::ReadFile;
using ksystest::TempDir;
using ksystest::WaitForFile;

namespace {

// A stand-in program in D: writes each argument on a line to "args", its standard input to
// "stdin", appends its first argument to "calls" and its own path to "path"; "done" appears
// last.
std::string StandIn(const TempDir &D, const std::string &Name = "mailer")
{
  std::string Path = D / Name;
  // The script works from its own directory, taken from $0, so its files land beside it. A test
  // that has seen "done" can read the others complete, since touch runs last.
  ksystest::WriteScript(Path, "d=\"$(dirname \"$0\")\"\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                              "cat > \"$d/stdin\"\n"
                              "printf '%s\\n' \"$1\" >> \"$d/calls\"\n"
                              "printf '%s' \"$0\" > \"$d/path\"\n"
                              "touch \"$d/done\"\n");
  return Path;
}

// Writes the names from slot 0 on and closes them with an empty name, so the level's table needs
// one slot more than there are names.
void SetAdmins(int Level, std::initializer_list<const char *> Names)
{
  int I = 0;
  for (const char *N : Names)
    KUStrCpy(KSched.Admin[Level].UName[I++], N, KMAX_NAME);
  KSched.Admin[Level].UName[I][0] = '\0';
}

} // namespace

class KSysActionTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
    KSysCheckEventsReset();
  }
  void TearDown() override
  {
    KSchedReset();
    KSysCheckEventsReset();
  }
};

// -- mail

TEST_F(KSysActionTest, MailRunsFromAnArgumentVectorWithCleanHeaders)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactMail], StandIn(D).c_str(), KMAX_LINE);

  // Carriage returns and line feeds are dropped from sender and subject: the Bcc text stays inside
  // the From line and cannot become a header of its own.
  ASSERT_EQ(SUCCESS, KSysSendMail("alice@x.org,bob@y.org", "ops\r\nBcc: evil@z.org",
                                  "Disk\nfull", nullptr, "body text\n"));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("alice@x.org,bob@y.org\n", ReadFile(D / "args"));
  EXPECT_EQ("To: alice@x.org,bob@y.org\n"
            "From: opsBcc: evil@z.org\n"
            "Subject: Diskfull\n\n"
            "body text\n",
            ReadFile(D / "stdin"));
}

// If a shell read the recipients, the ; and $(...) parts would create pwned and pwned2. They must
// arrive as one unchanged argument.
TEST_F(KSysActionTest, MailAddressesAreNeverShellText)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactMail], StandIn(D).c_str(), KMAX_LINE);
  std::string To = "a@x.org;touch " + (D / "pwned") + " $(touch " + (D / "pwned2") + ")";

  ASSERT_EQ(SUCCESS, KSysSendMail(To.c_str(), nullptr, nullptr, nullptr, "m"));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ(To + "\n", ReadFile(D / "args"));
  EXPECT_NE(0, access((D / "pwned").c_str(), F_OK));
  EXPECT_NE(0, access((D / "pwned2").c_str(), F_OK));
}

TEST_F(KSysActionTest, MailCommandWordsAreItsOptionsAndTheSenderHasDefaults)
{
  TempDir D;
  // The double blank must not produce an empty argument; the recipient list comes after the
  // command's own words.
  std::string Cmd = StandIn(D) + " -oi  -t";
  KUStrCpy(KSched.MailFromAddr, "kuvo@site.org", sizeof(KSched.MailFromAddr));

  ASSERT_EQ(SUCCESS, KSysSendMail("root@site.org", nullptr, "", Cmd.c_str(), "hello"));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("-oi\n-t\nroot@site.org\n", ReadFile(D / "args"));
  // Without a subject the message follows the From line directly.
  EXPECT_EQ("To: root@site.org\nFrom: kuvo@site.org\nhello", ReadFile(D / "stdin"));
}

TEST_F(KSysActionTest, MailWithoutAnySenderComesFromKuvoAdmin)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactMail], StandIn(D).c_str(), KMAX_LINE);
  ASSERT_EQ(SUCCESS, KSysSendMail("root@site.org", nullptr, nullptr, nullptr, "x"));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("To: root@site.org\nFrom: kuvoadmin\nx", ReadFile(D / "stdin"));
}

TEST_F(KSysActionTest, DefaultMailProgramIsASetting)
{
  TempDir D;
  KSched.MailProgramDefault = StandIn(D);
  // The mixed case shows that the word is matched without regard to case; it selects
  // MailProgramDefault instead of naming a program.
  KUStrCpy(KSched.Action[kactMail], "DeFault", KMAX_LINE);
  ASSERT_EQ(SUCCESS, KSysSendMail("root@site.org", nullptr, nullptr, nullptr, "x"));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("root@site.org\n", ReadFile(D / "args"));
}

TEST_F(KSysActionTest, MailIsRefused)
{
  TempDir D;
  std::string Mailer = StandIn(D);
  // Named, so that the rows' pointers into it stay valid while the rows are used.
  const std::string Plain = D / "plain";
  ksystest::WriteFile(Plain, "not a program", 0644);
  struct Row {
    const char *Name;
    const char *To;
    const char *Cmd;
    const char *Msg;
  };
  // FAILURE has to come from the call itself, even where the exec is what fails. One address that
  // starts with a dash after the comma and blank refuses the whole list.
  const Row Rows[] = {
    {"no recipients", nullptr, Mailer.c_str(), "m"},
    {"empty recipient list", "", Mailer.c_str(), "m"},
    {"no message", "a@x.org", Mailer.c_str(), nullptr},
    {"mail program NONE", "a@x.org", "NONE", "m"},
    {"empty mail program", "a@x.org", "", "m"},
    {"an address that looks like an option", "a@x.org, -oQ/tmp", Mailer.c_str(), "m"},
    {"a program that does not exist", "a@x.org", "/nonexistent/sendmail", "m"},
    {"a file that cannot be executed", "a@x.org", Plain.c_str(), "m"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KSysSendMail(R.To, nullptr, nullptr, R.Cmd, R.Msg));
  }
  EXPECT_NE(0, access((D / "done").c_str(), F_OK));
}

TEST_F(KSysActionTest, AdministratorMailList)
{
  // PEER: entries, in either case, are left out of the list, so three names give two addresses.
  SetAdmins(1, {"root", "PEER:grid1", "alice"});
  EXPECT_STREQ("root@localhost,alice@localhost", KSysGetAdminMailList(1));
  KUStrCpy(KSched.DefaultMailDomain, "example.org", sizeof(KSched.DefaultMailDomain));
  EXPECT_STREQ("root@example.org,alice@example.org", KSysGetAdminMailList(1));

  SetAdmins(2, {"peer:a", "PEER:b"});
  EXPECT_STREQ("", KSysGetAdminMailList(2));
  // A list of peers alone is empty, and sending to it fails although /bin/true could run.
  EXPECT_EQ(FAILURE, KSysSendMail(KSysGetAdminMailList(2), nullptr, nullptr, "/bin/true", "m"));

  EXPECT_STREQ("", KSysGetAdminMailList(0));
  EXPECT_STREQ("", KSysGetAdminMailList(6));
}

TEST_F(KSysActionTest, MailActionSubjectIsCutTo70Characters)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactMail], StandIn(D).c_str(), KMAX_LINE);
  SetAdmins(1, {"root"});
  std::string Text(100, 'e');
  char *List[] = {nullptr, Text.data(), nullptr};

  EXPECT_EQ(SUCCESS, KSysLaunchAction(List, kactMail));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("root@localhost\n", ReadFile(D / "args"));
  // The prefix takes 12 of the 70 characters and leaves 58 for the text. The body still carries
  // all 100.
  std::string Subject = "Kuvo Event: " + std::string(58, 'e');
  ASSERT_EQ(70u, Subject.size());
  EXPECT_EQ("To: root@localhost\nFrom: kuvoadmin\nSubject: " + Subject + "\n\n" + Text,
            ReadFile(D / "stdin"));
}

// -- action programs

TEST_F(KSysActionTest, RelativeProgramIsFoundInTheToolsDirectory)
{
  // Both spellings of the directory must give one slash before the name. A new TempDir per round
  // keeps the first "done" from ending the second wait.
  for (const char *Slash : {"/", ""}) {
    SCOPED_TRACE(Slash);
    TempDir D;
    StandIn(D, "notify");
    KUStrCpy(KSched.ToolsDir, (D.Path + Slash).c_str(), sizeof(KSched.ToolsDir));
    KUStrCpy(KSched.Action[kactAdminEvent], "notify", KMAX_LINE);
    char Text[] = "node n1 down";
    char Extra[] = "second";
    char *List[] = {nullptr, Text, Extra, nullptr};

    EXPECT_EQ(SUCCESS, KSysLaunchAction(List, kactAdminEvent));
    ASSERT_TRUE(WaitForFile(D / "done"));
    EXPECT_EQ(D / "notify", ReadFile(D / "path"));
    EXPECT_EQ("node n1 down\nsecond\n", ReadFile(D / "args"));
  }
}

TEST_F(KSysActionTest, EmptyArgumentKeepsItsPlaceAndTheArgumentsAfterIt)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactJobFB], StandIn(D).c_str(), KMAX_LINE);
  // A null ends the arguments but an empty string does not; dropping it would move gpu:1 into
  // second place.
  char Text[] = "job1", Empty[] = "", Last[] = "gpu:1";
  char *List[] = {nullptr, Text, Empty, Last, nullptr};
  EXPECT_EQ(SUCCESS, KSysLaunchAction(List, kactJobFB));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("job1\n\ngpu:1\n", ReadFile(D / "args"));
}

TEST_F(KSysActionTest, ProgramWithoutEventTextGetsTheNoDataArgument)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactJobFB], StandIn(D).c_str(), KMAX_LINE);
  char *List[] = {nullptr, nullptr};
  EXPECT_EQ(SUCCESS, KSysLaunchAction(List, kactJobFB));
  ASSERT_TRUE(WaitForFile(D / "done"));
  // The double quotes belong to the argument itself, which is a time stamp with zone offset and
  // the word NODATA.
  std::regex Want("^\"\\d{4}-\\d\\d-\\d\\dT[0-9:.]+[+-]\\d{4} NODATA\"\n$");
  EXPECT_TRUE(std::regex_match(ReadFile(D / "args"), Want)) << ReadFile(D / "args");
}

TEST_F(KSysActionTest, ActionsWithoutProgramOrWithBadTypeRunNothing)
{
  char Text[] = "x";
  char *List[] = {nullptr, Text, nullptr};
  EXPECT_EQ(SUCCESS, KSysLaunchAction(List, kactAdminEvent)); // no program configured
  EXPECT_EQ(FAILURE, KSysLaunchAction(List, kactLAST));
  EXPECT_EQ(FAILURE, KSysLaunchAction(List, static_cast<KSchedActionEnum>(-1)));

  TempDir D;
  ksystest::WriteFile(D / "plain", "not a program", 0644);
  // Unlike a mail command, an action program that cannot be executed still yields SUCCESS.
  KUStrCpy(KSched.Action[kactAdminEvent], (D / "plain").c_str(), KMAX_LINE);
  EXPECT_EQ(SUCCESS, KSysLaunchAction(List, kactAdminEvent)); // the failed exec is logged
}

TEST_F(KSysActionTest, AdministratorEventsRunTheNotificationProgram)
{
  TempDir D;
  KUStrCpy(KSched.Action[kactAdminEvent], StandIn(D).c_str(), KMAX_LINE);

  EXPECT_EQ(SUCCESS, KSysRegEvent("not reported", kactNONE, 0));
  // A last argument of 1 runs the program, 0 does not, and trailing white space is cut. "calls"
  // grows by appending, so a launch for the first event would leave a second line.
  EXPECT_EQ(SUCCESS, KSysRegEvent("reported \n\t", kactNONE, 1));
  ASSERT_TRUE(WaitForFile(D / "done"));
  EXPECT_EQ("reported\n", ReadFile(D / "calls"));
}

// -- events

TEST_F(KSysActionTest, EventIsReportedOnceWithoutAggregation)
{
  EXPECT_EQ(FALSE, KSysCheckEvents());
  EXPECT_EQ(SUCCESS, KSysRaiseEvent());
  // This check clears the event it reports, so the next one finds nothing.
  EXPECT_EQ(TRUE, KSysCheckEvents());
  EXPECT_EQ(FALSE, KSched.LocalEventReceived);
  EXPECT_EQ(FALSE, KSysCheckEvents());
}

TEST_F(KSysActionTest, EventWaitsForItsAggregationWindow)
{
  KSched.RMEventAggregationTime = 30;
  KSched.Time = 1000;
  KSysRaiseEvent();
  EXPECT_EQ(FALSE, KSysCheckEvents());
  EXPECT_EQ(1000, KSched.FirstEventReceivedTime);
  // At 1029 the event has waited 29 seconds of 30; at 1030 the wait is full and it is reported.
  // The start time then returns to 0, and the check at 1100 does not report it again.
  KSched.Time = 1029;
  EXPECT_EQ(FALSE, KSysCheckEvents());
  KSched.Time = 1030;
  EXPECT_EQ(TRUE, KSysCheckEvents());
  EXPECT_EQ(0, KSched.FirstEventReceivedTime);
  KSched.Time = 1100;
  EXPECT_EQ(FALSE, KSysCheckEvents());
}

TEST_F(KSysActionTest, JobEndEventUsesTheJobWindow)
{
  KSched.RMEventAggregationTime = 30;
  KSched.RMJobAggregationTime = 5;
  KSched.Time = 1000;
  // A job end at 1000 brings in the 5 second window, so the event is due at 1005 instead of 1030.
  // Reporting it clears the job end and submit times.
  KSched.JobTermEventReceivedTime = 1000;
  KSched.JobSubmitEventReceivedTime = 999;
  KSysRaiseEvent();
  EXPECT_EQ(FALSE, KSysCheckEvents());
  KSched.Time = 1005;
  EXPECT_EQ(TRUE, KSysCheckEvents());
  EXPECT_EQ(0, KSched.JobTermEventReceivedTime);
  EXPECT_EQ(0, KSched.JobSubmitEventReceivedTime);
}
