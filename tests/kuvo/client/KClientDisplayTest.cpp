/*
 * Checks what the client display functions print and what some of them build, by handing them
 * prepared replies and comparing exact text. The fixture resets scheduler, client and script state
 * around its tests and points KCOutFile and KCErrFile at memory streams. A test usually loads a
 * reply into the socket S with Reply(), calls one function on it, then looks at the return value,
 * at KCExit and at Out() and Err(). Both streams keep growing within a test, so a later step
 * compares only the tail after a remembered length. Two tests work without the fixture and cover
 * the splitting of command words.
 */
#include "KClientDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientStart.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// No open failure is reported. A missing file gives an empty string, so the test that uses the
// text has to notice it.
std::string KCDispTestFile(const std::string &Name)
{
  std::ifstream In(std::string(KUVO_TEST_SOURCE_DIR) + "/tests/kuvo/client/data/" + Name);
  std::stringstream SS;
  SS << In.rdbuf();
  return SS.str();
}

// Captures what the displays write to KCOutFile and KCErrFile.
class KCDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KClientReset();
    KCScriptReset();
    // Fixes the time zone so that printed dates do not depend on the machine; tzset() makes the C
    // library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // The stream allocates and moves the buffer itself. OutBuf and OutLen are valid only after a
    // flush or close, which is why Out() and Err() flush before reading them.
    KCOutFile = open_memstream(&OutBuf, &OutLen);
    KCErrFile = open_memstream(&ErrBuf, &ErrLen);
  }
  void TearDown() override
  {
    // The streams must be closed before their buffers are freed, because closing still writes to
    // the buffer. The buffers are then this class's to free.
    fclose(KCOutFile);
    fclose(KCErrFile);
    KCOutFile = KCErrFile = nullptr;
    free(OutBuf);
    free(ErrBuf);
    KSUFree(&S);
    KClientReset();
    KCScriptReset();
    KSchedReset();
  }
  // Returns everything written since SetUp(), not only what is new since the last call.
  std::string Out()
  {
    fflush(KCOutFile);
    return std::string(OutBuf, OutLen);
  }
  std::string Err()
  {
    fflush(KCErrFile);
    return std::string(ErrBuf, ErrLen);
  }
  // A socket holding the reply data Text (XML or a plain value) as KCDoCommand leaves it.
  void Reply(const std::string &Text, KWireProtocolEnum WP = kwpS32)
  {
    // Releases the previous reply, so one test can load several replies in turn.
    KSUFree(&S);
    S.WireProtocol = WP;
    // Text that starts with '<' is parsed as a document. Anything else, the empty string included,
    // becomes the value of a Data element, so "job.42" gives a Data element holding job.42.
    if (!Text.empty() && Text[0] == '<') {
      // A failed ASSERT in a helper leaves only the helper; the calling test carries on.
      ASSERT_EQ(SUCCESS, KXMLFromString(&S.RDE, Text.c_str()));
    } else {
      ASSERT_EQ(SUCCESS, KXMLCreateE(&S.RDE, "Data"));
      KXMLSetVal(S.RDE, Text.c_str(), kdfString);
    }
    // Must follow both branches, since it reads the element they have just built.
    S.RPtr = S.RDE->Val;
  }

  ksocket_t S;
  char *OutBuf = nullptr, *ErrBuf = nullptr;
  size_t OutLen = 0, ErrLen = 0;
};

TEST_F(KCDisplayTest, QueueDisplayMatchesTheExpectedText)
{
  // The first three rows render the same reply and differ only in the flags, so a difference
  // between their expected files comes from Summary or Verbose alone.
  struct Row {
    const char *Name, *Reply, *Want;
    bool Summary, Verbose;
  } Rows[] = {
    {"sections, totals and notes", "showq-reply.xml", "showq-reply.txt", false, false},
    {"verbose adds the reasons", "showq-reply.xml", "showq-reply-verbose.txt", false, true},
    {"summary keeps the counts only", "showq-reply.xml", "showq-summary.txt", true, false},
    {"completed and empty sections", "showq-completed.xml", "showq-completed.txt", false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromString(&E, KCDispTestFile(R.Reply).c_str()));
    std::string Text;
    EXPECT_EQ(SUCCESS, KCShowQueueText(E, R.Summary, R.Verbose, Text));
    EXPECT_EQ(KCDispTestFile(R.Want), Text);
    KXMLDestroyE(&E);
  }
  std::string Text;
  // A missing reply is refused with FAILURE.
  EXPECT_EQ(FAILURE, KCShowQueueText(nullptr, false, false, Text));
}

TEST_F(KCDisplayTest, SubmitPrintsTheJobIdOrTheError)
{
  // Only %s in the format is replaced by the job id: "%d %s %n" prints "%d job.42 %n" with the
  // rest untouched. An error reply goes to the error stream, yet KCSubmit still returns SUCCESS.
  struct Row {
    const char *Name, *Reply, *Format, *WantOut, *WantErr;
    bool Hide;
  } Rows[] = {
    {"plain id", "job.42", "", "\njob.42\n", "", false},
    {"formatted id", "job.42", "submitted %s ok", "\nsubmitted job.42 ok\n", "", false},
    {"format conversions are not interpreted", "job.42", "%d %s %n", "\n%d job.42 %n\n", "",
     false},
    {"error to stderr", "ERROR:  no such class", "", "", "\nERROR:  no such class\n", false},
    {"hidden output", "job.42", "", "", "", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Clears the format and the hide flag of the row before.
    KClientReset();
    C.KSubOutputFormat = R.Format;
    if (R.Hide)
      bmset(&C.DisplayFlags, kcdHideOutput);
    Reply(R.Reply);
    // Lengths before the call. After the first row the output is the 8 characters "\njob.42\n", so
    // the second row is compared from offset 8.
    size_t O = Out().size(), E = Err().size();
    EXPECT_EQ(SUCCESS, KCSubmit(&S));
    EXPECT_EQ(R.WantOut, Out().substr(O));
    EXPECT_EQ(R.WantErr, Err().substr(E));
  }
}

TEST_F(KCDisplayTest, KeepAliveDisabledByTheConfiguredInterval)
{
  C.KeepAlive = TRUE;
  // An interval of 0 turns keep-alive off. The job is already submitted by then, so the id is
  // still printed, the notice follows on standard output and the result stays SUCCESS.
  KCSubQueryInterval = 0;
  Reply("job.7");
  EXPECT_EQ(SUCCESS, KCSubmit(&S));
  // Puts the global back before the check, so the 0 does not reach later tests.
  KCSubQueryInterval = -1;
  EXPECT_EQ("\njob.7\nThe -K option is disabled.  Job job.7 has still been submitted "
            "successfully.\n",
            Out());
}

TEST_F(KCDisplayTest, InteractiveReplyRunsOnlyWhenVerified)
{
  C.IsInteractive = TRUE;
  // A reply that did not come over the signed protocol names no command to run.
  Reply("/bin/false", kwpNONE);
  EXPECT_EQ(FAILURE, KCSubmit(&S));
  // The wish to end the program is recorded in KCExit and the process is not ended, which lets the
  // test look at the status.
  EXPECT_TRUE(KCExit.Requested);
  EXPECT_EQ(1, KCExit.Status);
  EXPECT_NE(std::string::npos, Err().find("cannot verify"));

  // Clears the exit request of the first half, so the status below can only come from the second
  // call. Err() still holds the earlier message, hence the search in place of an exact match.
  KCScriptReset();
  Reply("ERROR:  job rejected");
  EXPECT_EQ(FAILURE, KCSubmit(&S));
  EXPECT_EQ(1, KCExit.Status);
  EXPECT_NE(std::string::npos, Err().find("\nERROR:  job rejected\n"));
}

TEST(KCSubmitParseInteractive, SplitsCommandAndEnvironment)
{
  setenv("SHELL", "/bin/testshell", 1);
  // The character 0x1e separates environment settings from each other and from the command. Its
  // literal is split before "B=two" because B is a hex digit and would otherwise be read as part
  // of the escape. With no words at all the result is /bin/sh, although SHELL names another shell
  // here.
  struct Row {
    const char *Name, *Text;
    std::vector<std::string> Argv, Env;
  } Rows[] = {
    {"command words", "run -x 'a b' \"c d\"", {"run", "-x", "a b", "c d"}, {}},
    {"no words runs a shell", "  \n", {"/bin/sh"}, {}},
    {"shell variable", "$SHELL -l", {"/bin/testshell", "-l"}, {}},
    {"escaped quote", "echo \\\"hi\\\"", {"echo", "\"hi\""}, {}},
    {"environment first", "A=1\x1e" "B=two cmd", {"cmd"}, {"A=1", "B=two"}},
    {"semicolons stay one word", "echo a;rm", {"echo", "a;rm"}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Argv, Env;
    std::string EMsg;
    EXPECT_EQ(SUCCESS, KCSubmitParseInteractive(R.Text, Argv, Env, EMsg));
    EXPECT_EQ(R.Argv, Argv);
    EXPECT_EQ(R.Env, Env);
  }
  std::string Many = "cmd";
  // "cmd" plus 127 more gives 128 words, which is already too many.
  for (int I = 0; I < 127; I++)
    Many += " w";
  std::vector<std::string> Argv, Env;
  std::string EMsg;
  EXPECT_EQ(FAILURE, KCSubmitParseInteractive(Many.c_str(), Argv, Env, EMsg));
  EXPECT_EQ("ERROR:  too many args to submit job\n", EMsg);
}

TEST(KCSubmitInsertArgs, AppendsTheSiteWordsWithoutLimit)
{
  char Path[] = "/tmp/kcsubrcXXXXXX";
  int FD = mkstemp(Path);
  ASSERT_GE(FD, 0);
  // Mixes newline, tab and double space, so the words come out right only if runs of white space
  // count as one separator.
  std::string Text = "-l walltime=60\n\t-q  batch\n";
  for (int I = 0; I < 200; I++)
    Text += " -v V" + std::to_string(I);
  ASSERT_EQ(static_cast<ssize_t>(Text.size()), write(FD, Text.data(), Text.size()));
  close(FD);
  KCSubmitRCFile = Path;
  char A0[] = "ksub", A1[] = "-N", A2[] = "x";
  char *ArgV[] = {A0, A1, A2, nullptr};
  int ArgC = 3;
  std::vector<std::string> New;
  EXPECT_EQ(SUCCESS, KCSubmitInsertArgs(&New, ArgV, &ArgC));
  // 3 words from the command line, 4 from the first two lines of the file, and 200 pairs of "-v"
  // and a name make 407.
  ASSERT_EQ(3 + 4 + 400, ArgC);
  ASSERT_EQ(static_cast<size_t>(ArgC), New.size());
  EXPECT_EQ((std::vector<std::string>{"ksub", "-N", "x", "-l", "walltime=60", "-q", "batch"}),
            std::vector<std::string>(New.begin(), New.begin() + 7));
  EXPECT_EQ("V199", New.back());
  unlink(Path);

  // The first call raised ArgC to 407, so it is set back. The file is gone now, and a missing file
  // is no error: nothing is added.
  ArgC = 3;
  EXPECT_EQ(SUCCESS, KCSubmitInsertArgs(&New, ArgV, &ArgC));
  EXPECT_EQ(3, ArgC);
  // The path is a global and there is no fixture here to restore it.
  KCSubmitRCFile.clear();
}

TEST_F(KCDisplayTest, CredentialInfoAndLimits)
{
  Reply("<Data><user ID=\"alice\" AList=\"phys,chem\" role=\"user\">"
        "<limits MAXJOB=\"5\"/></user><group ID=\"staff\"/>"
        "<admin ID=\"root\" services=\"all\"/></Data>");
  EXPECT_EQ(SUCCESS, KCCredCtl(&S));
  EXPECT_EQ("\nUSER: alice\n  Acct List: phys,chem\n  Role: user\n  Limits: \n"
            "    MAXJOB: 5\n\n\nGROUP: staff\n\nName:     root\nServices: all\n",
            Out());

  // The second reply is compared from here on. It holds policies instead of credentials and prints
  // as a limits listing, where SLIMIT 4 and HLIMIT 8 join to "MAXNODE=4,8".
  size_t O = Out().size();
  Reply("<Data><policies><par ID=\"ALL\" MAXPROC=\"64\"><user User=\"bob\" MAXJOB=\"2\">"
        "<limits NAME=\"MAXNODE\" SLIMIT=\"4\" HLIMIT=\"8\" USAGE=\"1\"/></user>"
        "<class NAME=\"batch\"/></par></policies></Data>");
  EXPECT_EQ(SUCCESS, KCCredCtl(&S));
  EXPECT_EQ("\n\npartition limits\n-----------------\nALL\n  MAXPROC=64\n"
            "  USERCFG[bob] MAXJOB=2\n      MAXNODE=4,8 Usage=1\n  CLASSCFG[batch]\n\n",
            Out().substr(O));
}

TEST_F(KCDisplayTest, SchedulerControlErrorEndsWithStatusOne)
{
  Reply("ERROR:  not allowed");
  EXPECT_EQ(FAILURE, KCSchedCtl(&S, kfmNONE));
  EXPECT_EQ(1, KCExit.Status);
  // The "ERROR:" prefix is cut but the two spaces after it stay, which together with the space
  // after the dash gives three.
  EXPECT_EQ("<Error code=\"820\">command failed -   not allowed</Error>\n", Err());

  // Without this the exit request of the failed call would still be set at the last check.
  KCScriptReset();
  Reply("scheduler paused");
  EXPECT_EQ(SUCCESS, KCSchedCtl(&S, kfmNONE));
  EXPECT_EQ("\nscheduler paused\n", Out());
  EXPECT_FALSE(KCExit.Requested);
}

TEST_F(KCDisplayTest, AvailableResourcesTable)
{
  // The partition named "template" carries the column headings and is not a row of its own. The
  // first range of p1 starts at 1600 with the clock at 1000, and its 3600 seconds print as
  // 1:00:00.
  const char *Text =
    "<Data><job time=\"1000\"/><par Name=\"template\"><range nodecount=\"Nodes\" "
    "duration=\"Duration\"/></par><par Name=\"p1\"><range proccount=\"8\" nodecount=\"2\" "
    "duration=\"3600\" starttime=\"1600\" tid=\"7\" reqid=\"0\"/><range proccount=\"4\" "
    "nodecount=\"1\" duration=\"300000000\" starttime=\"1000\"/><range proccount=\"2\" "
    "nodecount=\"1\" duration=\"60\" starttime=\"1000\"/></par></Data>";
  EXPECT_EQ(SUCCESS, KCClusterShowARes(Text));
  std::string O = Out();
  char Want[512];
  snprintf(Want, sizeof(Want), "%-12s  %6s  %5s  %12s  %12s  %14s\n", "Partition", "Tasks",
           "Nodes", "Duration", "StartOffset", "StartDate");
  EXPECT_EQ(0u, O.find(Want));
  EXPECT_NE(std::string::npos, O.find("1:00:00"));
  EXPECT_NE(std::string::npos, O.find("  TID=7\n"));
  // The range past 200,000,000 s ends the partition: the last range is not shown.
  EXPECT_NE(std::string::npos, O.find(std::string("p1") + std::string(17, ' ') + "8"));
  // The 17 spaces are 10 that pad "p1" to 12 columns, 2 between the columns and 5 before a
  // one-digit count in a field of 6.
  EXPECT_EQ(std::string::npos, O.find(std::string("p1") + std::string(17, ' ') + "2"));
  EXPECT_EQ(FAILURE, KCClusterShowARes("not xml"));
  EXPECT_EQ("cannot parse response\n", Err());
}

TEST_F(KCDisplayTest, BalanceRequestAndQueryReply)
{
  char A0[] = "kbal", A1[] = "-q", A2[] = "-w", A3[] = "partition=p1", A4[] = "make",
       A5[] = "-j4";
  char *ArgV[] = {A0, A1, A2, A3, A4, A5, nullptr};
  kxml_t *RE = nullptr;
  // The first word that is no option starts the command to run, so "-j4" after "make" belongs to
  // that command. The request carries it in a Where element, like the partition.
  ASSERT_EQ(SUCCESS, KCBalCreateRequest(ArgV, 6, &RE));
  EXPECT_EQ(kbcmQuery, KBalMode);
  EXPECT_EQ((std::vector<std::string>{"make", "-j4"}), KBalExecList);
  std::string Text;
  KXMLToKString(RE, Text, nullptr, TRUE, FALSE);
  EXPECT_NE(std::string::npos, Text.find("action=\"query\"")) << Text;
  EXPECT_NE(std::string::npos, Text.find(">p1</Where>")) << Text;
  EXPECT_NE(std::string::npos, Text.find(">-j4</Where>")) << Text;
  KXMLDestroyE(&RE);

  Reply("node07");
  EXPECT_EQ(SUCCESS, KCBal(&S));
  EXPECT_EQ("\n\nnode07\n", Out());
  // An empty reply means no host was found, which is an error and prints nothing more on standard
  // output.
  Reply("");
  EXPECT_EQ(FAILURE, KCBal(&S));
  EXPECT_EQ("ERROR:  cannot determine best host (no available host)\n", Err());
}

TEST_F(KCDisplayTest, BalanceShellKeepsHostKeyChecking)
{
  char A0[] = "kbal", A1[] = "-Q";
  char *ArgV[] = {A0, A1, nullptr};
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KCBalCreateRequest(ArgV, 2, &RE));
  KXMLDestroyE(&RE);
  ASSERT_EQ(TRUE, C.KBalQuiet);
  KBalExecList = {"make"};
  // A host name that looks like an option stays a host name.
  std::vector<std::string> W = KCBalShellWords("-oProxyCommand=x");
  // The "--" ends the options of ssh, so the host after it is taken as a host. The "-q" goes with
  // the quiet flag asserted above.
  EXPECT_EQ((std::vector<std::string>{"/usr/bin/ssh", "-q", "-o", "BatchMode=yes", "--",
                                      "-oProxyCommand=x", "make"}),
            W);
  for (const std::string &Word : W)
    EXPECT_EQ(std::string::npos, Word.find("StrictHostKeyChecking")) << Word;
}

TEST_F(KCDisplayTest, JobEnvironmentNamesTheSubmitter)
{
  kxml_t *JE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
  C.SpecUser = "proxyuser";
  C.SpecJobID = "want.1";
  ASSERT_EQ(SUCCESS, KCJobLoadDefaultEnv(JE));
  kxml_t *X = nullptr;
  // X points into JE and is reused for each lookup, so JE must live until the last check.
  ASSERT_EQ(SUCCESS, KXMLGetChild(JE, "UserId", nullptr, &X));
  EXPECT_STREQ("proxyuser", X->Val);
  ASSERT_EQ(SUCCESS, KXMLGetChild(JE, "JobId", nullptr, &X));
  EXPECT_STREQ("want.1", X->Val);
  ASSERT_EQ(SUCCESS, KXMLGetChild(JE, "InitialWorkingDirectory", nullptr, &X));
  char Cwd[4096];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  EXPECT_STREQ(Cwd, X->Val);
  // Only the presence of these two is checked, since their values depend on who runs the test and
  // how.
  EXPECT_EQ(SUCCESS, KXMLGetChild(JE, "UMask", nullptr, &X));
  EXPECT_EQ(SUCCESS, KXMLGetChild(JE, "Owner", nullptr, &X));
  KXMLDestroyE(&JE);
}

} // namespace
