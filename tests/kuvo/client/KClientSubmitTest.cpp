/*
 * Turns ksub command-line words into a job description and into "#PBS" lines of the job script,
 * and checks both results. The fixture holds a job element, a script buffer and a message buffer.
 * Its Args helper passes a word list to KCSubmitProcessArgs, after which a test reads back child
 * elements, script lines or the message. Options pile up in the element and the script, so tests
 * that need a fresh start call TearDown and SetUp themselves. Long options and the quoting helpers
 * are tested by direct calls at the end.
 */
#include "KClientSubmit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "KClientCfg.h"
#include "KClientDisplay.h"
#include "KClientScript.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KCSubmitProcessArgsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.IsServer = TRUE;
    // The array test relies on this name: with no name in "-t 1-10%2" the job is called "sched1".
    KUStrCpy(KSched.Name, "sched1", sizeof(KSched.Name));
    KClientReset();
    KCScriptReset();
    ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
    // KCSubmitProcessArgs gets a pointer and a size and adds its lines in place, so the buffer
    // needs room beyond the text. Script.size() stays 65536 throughout; the text itself ends at
    // the first NUL.
    Script.assign(65536, '\0');
    KUStrCpy(Script.data(), "#!/bin/sh\necho x\n", static_cast<int>(Script.size()));
  }
  // Also called by hand between table rows, after which SetUp has to build everything anew.
  void TearDown() override
  {
    KXMLDestroyE(&JE);
    KCScriptReset();
    KClientReset();
    KSchedReset();
  }
  // Runs the options Args (without the command name) against JE and the script.
  int Args(const std::vector<std::string> &Words, kbool_t Override = FALSE,
           kbool_t QuickPass = FALSE)
  {
    std::vector<char *> V;
    V.push_back(nullptr);
    // Slot 0 holds the command name, as argv[0] does in a real call.
    KUStrDup(&V[0], "ksub");
    for (const std::string &W : Words) {
      char *P = nullptr;
      KUStrDup(&P, W.c_str());
      V.push_back(P);
    }
    // The list ends with a null pointer that is not counted, as argv does: for {"-A", "acct1"} V
    // has 4 entries and ArgC is 3.
    V.push_back(nullptr);
    int ArgC = static_cast<int>(V.size()) - 1;
    // Drops the text of an earlier call, so that a test compares only what this one wrote.
    EMsg[0] = '\0';
    std::vector<char *> Work = V; // the reader moves words out; V keeps owning them
    int RC = KCSubmitProcessArgs(JE, &ArgC, Work.data(), Script.data(),
                                 static_cast<int>(Script.size()), Override, QuickPass, EMsg);
    for (char *&P : V)
      KUFree(&P);
    return RC;
  }
  // Gives "(none)" when there is no such child and an empty string when the child has no value, so
  // a test can tell the two apart. Without E it looks in JE.
  std::string Child(const char *Name, const kxml_t *E = nullptr)
  {
    kxml_t *CE = nullptr;
    if (KXMLGetChild((E != nullptr) ? E : JE, Name, nullptr, &CE) == FAILURE)
      return "(none)";
    return (CE->Val != nullptr) ? CE->Val : "";
  }
  kxml_t *Requested()
  {
    kxml_t *RE = nullptr;
    KXMLGetChild(JE, "Requested", nullptr, &RE);
    return RE;
  }
  // Searches as a C string, so the unused rest of the buffer after the first NUL is not looked at.
  bool ScriptHas(const char *Line) const { return strstr(Script.c_str(), Line) != nullptr; }

  kxml_t *JE = nullptr;
  std::string Script;
  char EMsg[KMAX_LINE] = {};
};

// Each option must show up twice, as a child of the job and as a script line, and the two may
// differ: "-N a<b" stores the name "a" while the line keeps "a<b".
TEST_F(KCSubmitProcessArgsTest, OptionsBecomeJobChildrenAndScriptLines)
{
  struct Row {
    const char *Name;
    std::vector<std::string> Args;
    // A null Want means that only the presence of the child is checked, not its text.
    const char *Child, *Want, *Line;
  };
  const Row Rows[] = {
    {"account", {"-A", "acct1"}, "ProjectId", "acct1", "#PBS -A acct1\n"},
    {"job name cut at a special character", {"-N", "a<b"}, "JobName", "a", "#PBS -N a<b\n"},
    {"error file", {"-e", "/tmp/err"}, "ErrorFile", "/tmp/err", "#PBS -e /tmp/err\n"},
    {"hold", {"-h"}, "Hold", "User", "#PBS -h\n"},
    {"node access", {"-n"}, "NodeAccess", "SINGLEJOB", "#PBS -n\n"},
    {"priority zero", {"-p", "0"}, "Priority", "0", "#PBS -p 0\n"},
    {"arguments are quoted", {"-F", "a b"}, "Arguments", "\"a b\"", "#PBS -F \"a b\"\n"},
    {"queue with partition", {"-q", "batch@part1"}, "QueueName", "batch", "#PBS -q batch\n"},
    {"mail events", {"-m", "ae"}, "NotificationList", "JobFail,JobEnd", "#PBS -m ae\n"},
    {"shell", {"-S", "/bin/bash"}, "ShellName", "/bin/bash", "#PBS -S /bin/bash\n"},
    {"eligible time", {"-a", "202601011200"}, "EligibleTime", nullptr, "#PBS -a 202601011200\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starts each row with a new element and script; otherwise an option of an earlier row could
    // satisfy or block this one.
    TearDown();
    SetUp();
    ASSERT_EQ(SUCCESS, Args(R.Args)) << EMsg;
    if (R.Want != nullptr)
      EXPECT_EQ(R.Want, Child(R.Child));
    else
      EXPECT_NE("(none)", Child(R.Child));
    EXPECT_TRUE(ScriptHas(R.Line)) << Script.c_str();
    // New lines go after the leading "#" lines, before the first command.
    EXPECT_LT(strstr(Script.c_str(), R.Line), strstr(Script.c_str(), "echo x"));
  }
}

// The whole message is compared, so a line break at its end, or the lack of one, is part of what
// is expected. A number too large for 64 bits must be reported like "5", as a value out of range,
// and not like "x", as no number.
TEST_F(KCSubmitProcessArgsTest, RefusedOptions)
{
  struct Row {
    const char *Name;
    std::vector<std::string> Args;
    const char *EMsg;
  };
  const Row Rows[] = {
    {"blank in a job name", {"-N", "my job"}, "ERROR:  Spaces in job name not allowed\n"},
    {"path in a job name", {"-N", "sub/../../x"}, "ERROR:  job name may not hold '/' or control characters\n"},
    {"line break in a job name", {"-N", "x\ny"}, "ERROR:  job name may not hold '/' or control characters\n"},
    {"escape in a job name", {"-N", "x\x1b[2J"}, "ERROR:  job name may not hold '/' or control characters\n"},
    {"positive priority without the flag", {"-p", "5"},
     "ERROR:  invalid priority value '5' specified (use integer in range -1024 to 0, inclusive)\n"},
    {"priority that is no number", {"-p", "x"},
     "ERROR:  invalid priority 'x' specified (use integer in range -1024 to 0, inclusive)\n"},
    {"priority beyond 64 bits", {"-p", "-99999999999999999999"},
     "ERROR:  invalid priority value '-99999999999999999999' specified (use integer in range -1024 to 0, inclusive)\n"},
    {"eligible time that is no time", {"-a", "noon"}, "ERROR:  invalid time specified\n"},
    {"array range starting with a dash", {"-t", "[-3]"}, "ERROR:  invalid characters in string"},
    {"array with a letter", {"-t", "1-x"}, "ERROR: invalid characters in string x"},
    {"unknown option", {"-Y"}, "invalid argument '-Y'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(FAILURE, Args(R.Args));
    EXPECT_STREQ(R.EMsg, EMsg);
  }
}

// ProjectId is set before the options are read. Without Override the value already there wins and
// the script gets no line either, so element and script agree; with Override both take the new
// value.
TEST_F(KCSubmitProcessArgsTest, OverrideDecidesWhoWins)
{
  KXMLAddChild(JE, "ProjectId", "mine", nullptr);
  ASSERT_EQ(SUCCESS, Args({"-A", "other"}));
  EXPECT_EQ("mine", Child("ProjectId"));
  EXPECT_FALSE(ScriptHas("#PBS -A"));
  ASSERT_EQ(SUCCESS, Args({"-A", "other"}, TRUE));
  EXPECT_EQ("other", Child("ProjectId"));
  EXPECT_TRUE(ScriptHas("#PBS -A other\n"));
}

// Text before the range becomes the job name: "abc1-3" splits into "abc" and "[1-3]". A "%2" after
// the range is kept behind the closing bracket.
TEST_F(KCSubmitProcessArgsTest, ArraysAndTheSingleElementArray)
{
  ASSERT_EQ(SUCCESS, Args({"-t", "1-10%2"}));
  EXPECT_EQ("x=ARRAY:sched1[1-10]%2", Child("Extension"));
  EXPECT_EQ("sched1", Child("JobName"));

  // Extension and JobName of the first call are still in the element, so the next case needs a new
  // one.
  TearDown();
  SetUp();
  ASSERT_EQ(SUCCESS, Args({"-t", "abc1-3"}));
  EXPECT_EQ("x=ARRAY:abc[1-3]", Child("Extension"));
  EXPECT_EQ("abc", Child("JobName"));

  // "-t 1" makes no array, and the options after it still count.
  TearDown();
  SetUp();
  ASSERT_EQ(SUCCESS, Args({"-t", "1", "-N", "x"}));
  EXPECT_EQ("(none)", Child("Extension"));
  EXPECT_EQ("x", Child("JobName"));
}

TEST_F(KCSubmitProcessArgsTest, EnvironmentLists)
{
  // The list names KCTEST_B without a value, so the reader has to fetch "2" from the process
  // environment.
  setenv("KCTEST_B", "2", 1);
  ASSERT_EQ(SUCCESS, Args({"-v", "A=1,KCTEST_B"}));
  EXPECT_EQ("A=1~rs;KCTEST_B=2~rs;", Child("Environment"));
  ASSERT_EQ(SUCCESS, Args({"-v", "A=3"}));
  // A second -v is merged into the first: the old A=1 is taken out, KCTEST_B stays, and A=3 goes
  // to the end.
  EXPECT_EQ("KCTEST_B=2~rs;A=3~rs;", Child("Environment"));
  // The list is not cut at any length.
  std::string Long = "L=" + std::string(3000, 'v');
  ASSERT_EQ(SUCCESS, Args({"-v", Long}));
  EXPECT_NE(std::string::npos, Child("Environment").find(Long + "~rs;"));
  unsetenv("KCTEST_B");

  // -V takes the whole environment, without what -v names.
  char E1[] = "A=9";
  char E2[] = "HOME=/h";
  char *Env[] = {E1, E2, nullptr};
  // For -V the variables come from this array. A was already named by -v, so just HOME is left in
  // the list.
  C.EnvP = Env;
  ASSERT_EQ(SUCCESS, Args({"-V"}));
  EXPECT_EQ(TRUE, C.FullEnvRequested);
  kxml_t *SE = nullptr;
  // The list made by -V sits in a child with an "op" attribute, so it is looked up by that
  // attribute and not by name.
  for (int i = 0; i < JE->CCount; i++) {
    char Op[16];
    if (JE->C[i] != nullptr && KXMLGetAttr(JE->C[i], "op", nullptr, Op, sizeof(Op)) == SUCCESS)
      SE = JE->C[i];
  }
  ASSERT_NE(nullptr, SE);
  EXPECT_STREQ("HOME=/h~rs;", SE->Val);
  // Env is a local array, so the global pointer must be cleared before the test returns.
  C.EnvP = nullptr;
}

TEST_F(KCSubmitProcessArgsTest, ExtensionItemsAndDefaultPartition)
{
  // The items are joined with ';' behind a single "x=": first the one from -E, then the one from
  // -W, and the default partition last. The script gets the joined text as one line.
  C.DefaultSubmitPartition = "p1";
  ASSERT_EQ(SUCCESS, Args({"-E", "-W", "x=QOS:high"}));
  EXPECT_EQ("x=ENVREQUESTED:TRUE;QOS:high;partition:p1", Child("Extension"));
  EXPECT_TRUE(ScriptHas("#PBS -W x=ENVREQUESTED:TRUE;QOS:high;partition:p1\n"));

  // A partition given by the submission keeps the default away; the later partition wins.
  TearDown();
  SetUp();
  // Set again because KClientReset has run in between.
  C.DefaultSubmitPartition = "p1";
  ASSERT_EQ(SUCCESS, Args({"-q", "b@part1", "-W", "x=partition:part2"}));
  EXPECT_EQ("x=partition:part2", Child("Extension"));
}

TEST_F(KCSubmitProcessArgsTest, WorkingDirectory)
{
  // An existing directory is the base for a relative -d: "/home/u" and "sub" give "/home/u/sub",
  // and the old value is kept as SubmitDir. A doubtful directory brings only a warning, so the
  // call still succeeds with text in EMsg.
  KXMLAddChild(JE, "InitialWorkingDirectory", "/home/u", nullptr);
  ASSERT_EQ(SUCCESS, Args({"-d", "sub"}));
  EXPECT_EQ("/home/u/sub", Child("InitialWorkingDirectory"));
  EXPECT_EQ("/home/u", Child("SubmitDir"));
  EXPECT_TRUE(ScriptHas("#PBS -d /home/u/sub\n"));
  EXPECT_STREQ("WARNING:  directory /home/u/sub may be invalid\n", EMsg);
}

// The directory a submission names goes to the server as the absolute path it stands for:
// the server keeps that text, and nothing after the submission can resolve it for the user.
TEST_F(KCSubmitProcessArgsTest, WorkingDirectoryIsSentResolved)
{
  char Cwd[4096];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  const std::string Here = Cwd;
  struct Row {
    const char *Name, *Arg, *Want; // Want: "@" stands for the current directory
  };
  // The last row checks where the variable name ends: "$HOMEWORK/x" begins with "$HOME" but must
  // be taken as a plain relative path.
  const Row Rows[] = {
    {"relative to where ksub runs", "sub", "@/sub"},
    {"absolute stays", "/srv/run", "/srv/run"},
    {"$HOME", "$HOME/sub", "/home/kuvotest/sub"},
    {"${HOME}", "${HOME}/a b", "/home/kuvotest/a b"},
    {"home alone", "~", "/home/kuvotest"},
    {"a name that only starts like it", "$HOMEWORK/x", "@/$HOMEWORK/x"},
  };
  // The value is copied before setenv, which may change the storage getenv points to. Old is later
  // used just to tell whether HOME was set at all, so that an unset HOME is unset again.
  const char *Old = getenv("HOME");
  const std::string Kept = (Old != nullptr) ? Old : "";
  setenv("HOME", "/home/kuvotest", 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    ASSERT_EQ(SUCCESS, Args({"-d", R.Arg}));
    std::string Want = R.Want;
    // Replaces the marker: run in /work, "@/sub" becomes "/work/sub".
    if (Want[0] == '@')
      Want = Here + Want.substr(1);
    EXPECT_EQ(Want, Child("InitialWorkingDirectory"));
    EXPECT_EQ(Here, Child("SubmitDir"));
    // The environment the command adds afterwards keeps the directory named.
    ASSERT_EQ(SUCCESS, KCJobLoadDefaultEnv(JE));
    // Counts the elements because Child returns a single match and would not show a duplicate.
    int N = 0;
    for (int I = 0; I < JE->CCount; I++)
      N += strcmp(JE->C[I]->Name, "InitialWorkingDirectory") == 0;
    EXPECT_EQ(1, N);
    EXPECT_EQ(Want, Child("InitialWorkingDirectory"));
  }
  if (Old != nullptr)
    setenv("HOME", Kept.c_str(), 1);
  else
    unsetenv("HOME");
}

// With QuickPass the words go into the script as they stand and no child is made. -C still takes
// effect, since it sets the directive prefix, and -x is refused here because no interactive option
// comes with it.
TEST_F(KCSubmitProcessArgsTest, QuickPassCopiesOptionsUninterpreted)
{
  ASSERT_EQ(SUCCESS, Args({"-N", "q1", "-C", "#MY"}, FALSE, TRUE));
  EXPECT_EQ("(none)", Child("JobName"));
  EXPECT_TRUE(ScriptHas("#PBS -N q1\n"));
  EXPECT_TRUE(UserDirectiveSpecified);
  EXPECT_STREQ("#MY", UserDirective);
  EXPECT_EQ(FAILURE, Args({"-x", "run.sh"}, FALSE, TRUE));
  EXPECT_STREQ("Cannot run interactive script without being in interactive mode.", EMsg);
}

TEST_F(KCSubmitProcessArgsTest, LongOptionsLeaveTheVector)
{
  std::vector<char *> V;
  for (const char *W : {"ksub", "--stagein=/a", "-N", "n1", "--stageout", "/b", "--rmflags",
                        "x", "y"}) {
    char *P = nullptr;
    KUStrDup(&P, W);
    V.push_back(P);
  }
  V.push_back(nullptr);
  int ArgC = static_cast<int>(V.size()) - 1;
  // Words are taken out of Work, so the strings are freed through V, which keeps every pointer.
  std::vector<char *> Work = V;
  ASSERT_EQ(SUCCESS, KCProcessLongArgs(Work.data(), &ArgC, JE, EMsg)) << EMsg;
  // Of nine words six go: one for --stagein=/a, two for --stageout and three for --rmflags. That
  // leaves "ksub", "-N" and "n1".
  EXPECT_EQ(3, ArgC);
  EXPECT_STREQ("-N", Work[1]);
  EXPECT_STREQ("n1", Work[2]);
  EXPECT_EQ("/a", Child("stagein"));
  EXPECT_EQ("/b", Child("stageout"));
  // Each word is followed by a blank, the last one too.
  EXPECT_EQ("x y ", C.PeerFlags);
  for (char *&P : V)
    KUFree(&P);

  // The third slot stays null as the end mark, and N counts only the two words. The option is the
  // last word, so it has no argument.
  char *Bad[] = {nullptr, nullptr, nullptr};
  KUStrDup(&Bad[0], "ksub");
  KUStrDup(&Bad[1], "--stagein");
  int N = 2;
  EXPECT_EQ(FAILURE, KCProcessLongArgs(Bad, &N, JE, EMsg));
  EXPECT_STREQ("option --stagein requires an argument", EMsg);
  KUFree(&Bad[0]);
  KUFree(&Bad[1]);
}

TEST(KCRestoreQuotes, KeepsQuotedValuesQuoted)
{
  // A value in double quotes is wrapped in single quotes and the other way round. The comma inside
  // the quotes does not end the value, and the unquoted B=1 is left alone.
  EXPECT_EQ("A='\"x,y\"',B=1", KCRestoreQuotes("A=\"x,y\",B=1"));
  EXPECT_EQ("A=\"'x'\"", KCRestoreQuotes("A='x'"));
  // Each stored "~rs;" becomes a comma, except the last, which leaves nothing behind.
  EXPECT_EQ("A=1,B=2", KCConvertTovString("A=1~rs;B=2~rs;"));
}

} // namespace
