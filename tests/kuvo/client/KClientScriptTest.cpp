/*
 * Runs job scripts through KCProcessRMScript and checks the job element, prepared text, return
 * code and message it leaves behind; the last test calls the word splitter __KCMakeArgv directly.
 * The fixture holds one XML job, one output buffer and one message buffer, and its helpers pass a
 * script either as a path or as text. Results also depend on the globals KSched, C and KCExit, so
 * tests that loop over script cases call TearDown and SetUp between them. Client mode has to be
 * chosen after SetUp, which turns the server flag back on.
 */
#include "KClientScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KCfgText.h"
#include "KClientCfg.h"
#include "KClientSubmit.h"
#include "KTestDir.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// The trailing slash matters: File() appends the bare script name to this.
const std::string KCScriptDir = std::string(KUVO_TEST_SOURCE_DIR) + "/tests/kuvo/client/scripts/";

class KCProcessRMScriptTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The reset runs before IsServer is set, so it cannot undo the choice of server mode, which
    // tests get unless they clear the flag themselves.
    KSchedReset();
    KSched.IsServer = TRUE;
    KClientReset();
    KCScriptReset();
    KCfgUserDirectiveReset();
    ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
    // Refilled with NULs at full size on every SetUp, so the end of a long earlier script cannot
    // show up behind a shorter one. The size of Out is also the capacity passed to the parser.
    Out.assign(KC_SCRIPT_SIZE, '\0');
  }
  // Tests also call this by hand between cases. SetUp must follow each such call, because the next
  // case needs a live JE and gtest runs TearDown once more at the end.
  void TearDown() override
  {
    KXMLDestroyE(&JE);
    KCScriptReset();
    KCfgUserDirectiveReset();
    KClientReset();
    KSchedReset();
  }
  // Tells an absent child, "(none)", from one that exists without a value, "", so a test can
  // assert that an element was not created at all.
  std::string Child(const char *Name)
  {
    kxml_t *CE = nullptr;
    if (KXMLGetChild(JE, Name, nullptr, &CE) == FAILURE)
      return "(none)";
    return (CE->Val != nullptr) ? CE->Val : "";
  }
  // The TRUE after the path makes the parser open a file; Text() passes FALSE there and hands over
  // the script itself.
  int File(const char *Name)
  {
    std::string Path = KCScriptDir + Name;
    return KCProcessRMScript(Path.c_str(), TRUE, JE, Out.data(), static_cast<int>(Out.size()),
                             FALSE, FALSE, EMsg);
  }
  int Text(const std::string &Script)
  {
    return KCProcessRMScript(Script.c_str(), FALSE, JE, Out.data(),
                             static_cast<int>(Out.size()), FALSE, FALSE, EMsg);
  }
  // Out stays KC_SCRIPT_SIZE bytes long whatever was written, so the copy goes through c_str() to
  // end at the first NUL. Searching or measuring Out directly would take in the padding.
  std::string Prepared() const { return std::string(Out.c_str()); }

  kxml_t *JE = nullptr;
  std::string Out;
  // SetUp does not clear this, so a message is only meaningful right after a call that failed.
  char EMsg[KMAX_LINE] = {};
};

TEST_F(KCProcessRMScriptTest, DirectivesBecomeTheJobAndNormalisedLines)
{
  ASSERT_EQ(SUCCESS, File("name-and-comment.sh")) << EMsg;
  EXPECT_EQ("test", Child("JobName"));
  EXPECT_EQ("echo hello", Child("Executable"));
  EXPECT_EQ("PBS", Child("SubmitLanguage"));
  std::string P = Prepared();
  EXPECT_EQ(0u, P.find("#!/bin/sh\n")) << P;
  // The newline in the pattern pins the whole rest of the line, so extra text left after the name
  // would fail the search.
  size_t Directive = P.find("#PBS -N test\n");
  ASSERT_NE(std::string::npos, Directive) << P;
  EXPECT_LT(Directive, P.find("echo hello\n")) << P;
  EXPECT_EQ(std::string::npos, P.find("ordinary comment")) << P;
  // After the first command a directive is only text.
  EXPECT_NE(std::string::npos, P.find("#PBS -N late\n")) << P;
}

TEST_F(KCProcessRMScriptTest, QuotesAndTrailingCommentsOfDirectives)
{
  ASSERT_EQ(SUCCESS, File("quotes-and-comments.sh")) << EMsg;
  EXPECT_EQ("out file", Child("OutputFile"));
  EXPECT_EQ("oe", Child("JoinOutputFiles"));
  EXPECT_EQ("acct1", Child("ProjectId"));
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(JE, "Requested", nullptr, &RE));
  kxml_t *NC = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(RE, "NodeCount", nullptr, &NC));
  EXPECT_STREQ("1", NC->Val);
  // The trailing comment is gone from the prepared text too, not merely ignored while the option
  // is parsed.
  EXPECT_EQ(std::string::npos, Prepared().find("two nodes"));
}

TEST_F(KCProcessRMScriptTest, LanguageAndManagerTypeWithoutDirectives)
{
  ASSERT_EQ(SUCCESS, File("pbs-variable.sh")) << EMsg;
  EXPECT_EQ("PBS", Child("ResourceManagerType"));
  EXPECT_EQ("PBS", Child("SubmitLanguage"));
  // The variable stays unexpanded in the job.
  EXPECT_EQ("cd $PBS_O_WORKDIR", Child("Executable"));

  TearDown();
  SetUp();
  // Set after SetUp because the client reset runs there. With no directive and no PBS variable in
  // the script, the emulation mode decides the language and no manager type is recorded.
  C.EmulationMode = krmtWiki;
  ASSERT_EQ(SUCCESS, Text("echo x\n"));
  EXPECT_EQ("WIKI", Child("SubmitLanguage"));
  EXPECT_EQ("(none)", Child("ResourceManagerType"));
}

TEST_F(KCProcessRMScriptTest, JobValuesWinOverTheScriptWithoutOverride)
{
  KXMLAddChild(JE, "JobName", "fromcmd", nullptr);
  ASSERT_EQ(SUCCESS, Text("#PBS -N fromscript\necho x\n")) << EMsg;
  EXPECT_EQ("fromcmd", Child("JobName"));
}

// A name only the array option implied gives way to the script's; a name given on the
// command line does not, wherever it stands. In the server and in a client alike.
TEST_F(KCProcessRMScriptTest, TheScriptNamesAnArrayTheCommandLineLeftUnnamed)
{
  // Nine rows, each run as server and as client. "-t abc1-3" implies the name abc, which survives
  // only if the script has no -N. An implied name gives way just once: with two -N directives the
  // first one stays.
  const struct {
    std::vector<std::string> Args;
    const char *Script, *Name;
  } Rows[] = {
      {{"-t", "1-3"}, "#PBS -N fromscript\necho x\n", "fromscript"},
      {{"-t", "abc1-3"}, "#PBS -N fromscript\necho x\n", "fromscript"},
      {{"-t", "abc1-3"}, "echo x\n", "abc"},
      {{"-t", "1-3", "-N", "cmd"}, "#PBS -N fromscript\necho x\n", "cmd"},
      {{"-N", "cmd", "-t", "1-3"}, "#PBS -N fromscript\necho x\n", "cmd"},
      {{"-t", "1-3"}, "#PBS -N first\n#PBS -N second\necho x\n", "first"},
      {{}, "#PBS -t 1-2\n#PBS -N s\necho x\n", "s"},
      {{}, "#PBS -N s\n#PBS -t 1-2\necho x\n", "s"},
      {{}, "#PBS -N s\necho x\n", "s"},
  };
  for (const kbool_t Server : {TRUE, FALSE}) {
    for (const auto &R : Rows) {
      SCOPED_TRACE(std::string(Server ? "server: " : "client: ") + R.Script);
      TearDown();
      SetUp();
      // Must follow SetUp, which sets the flag to TRUE.
      KSched.IsServer = Server;
      KUStrCpy(KSched.Name, "sched1", sizeof(KSched.Name));
      std::vector<std::string> Words = {"ksub"};
      Words.insert(Words.end(), R.Args.begin(), R.Args.end());
      // V points into the strings of Words, so Words must not grow or change once this is filled.
      // The closing nullptr ends the vector as in main() and is not counted in ArgC.
      std::vector<char *> V;
      for (std::string &W : Words)
        V.push_back(W.data());
      V.push_back(nullptr);
      int ArgC = static_cast<int>(Words.size());
      // The command line goes first and the script second, both into the same JE; that order is
      // what lets the script find a name already there and decide whether to replace it.
      ASSERT_EQ(SUCCESS, KCSubmitProcessArgs(JE, &ArgC, V.data(), nullptr, 0, TRUE, FALSE, EMsg))
          << EMsg;
      ASSERT_EQ(SUCCESS, Text(R.Script)) << EMsg;
      EXPECT_EQ(R.Name, Child("JobName"));
      EXPECT_NE(std::string::npos, Prepared().find("echo x\n"));
    }
  }
  // Another job's element never takes the mark's name away.
  TearDown();
  SetUp();
  KSched.IsServer = FALSE;
  kxml_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Other, "job"));
  std::vector<std::string> Words = {"ksub", "-t", "1-3"};
  std::vector<char *> V = {Words[0].data(), Words[1].data(), Words[2].data(), nullptr};
  int ArgC = 3;
  // Leaves the implied-name mark behind for Other. No reset follows, so the script below runs on
  // JE while that mark may still be standing, and the name "given" has to survive.
  ASSERT_EQ(SUCCESS, KCSubmitProcessArgs(Other, &ArgC, V.data(), nullptr, 0, TRUE, FALSE, EMsg));
  KXMLAddChild(JE, "JobName", "given", nullptr);
  ASSERT_EQ(SUCCESS, Text("#PBS -N fromscript\necho x\n")) << EMsg;
  EXPECT_EQ("given", Child("JobName"));
  KXMLDestroyE(&Other);
}

TEST_F(KCProcessRMScriptTest, EachScriptInTheServerIsItsOwnSubmission)
{
  ASSERT_EQ(SUCCESS, Text("#PBS -l nodes=1\necho x\n")) << EMsg;
  // Only the job element is replaced; TearDown and SetUp are left out on purpose, so anything
  // remembered from nodes=1 would make the ncpus=2 script fail.
  KXMLDestroyE(&JE);
  ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
  EXPECT_EQ(SUCCESS, Text("#PBS -l ncpus=2\necho x\n")) << EMsg;
  // Within one script the marks hold.
  EXPECT_EQ(FAILURE, Text("#PBS -l nodes=1\n#PBS -l ncpus=2\necho x\n"));
  EXPECT_STREQ("cannot specify \"ncpus\", \"nodes\" and/or \"procs\" in same job submission", EMsg);
}

TEST_F(KCProcessRMScriptTest, RefusedScripts)
{
  struct Row {
    const char *Name;
    std::string Script;
    const char *EMsg;
  };
  // One "#PBS" plus KC_MAX_DIRECTIVE_WORDS options gives one word more than the constant, before
  // the command name is put in front.
  std::string Many = "#PBS";
  for (int i = 0; i < KC_MAX_DIRECTIVE_WORDS; i++)
    Many += " -h";
  // The size row is one byte over: 524288 characters against a limit of KC_SCRIPT_SIZE - 1 =
  // 524287, which leaves room for the closing NUL.
  const Row Rows[] = {
    {"quote left open", "#PBS -N 'abc\necho\n", "unmatched ' in directive"},
    {"more words than the vector", Many + "\necho\n", "too many words in directive"},
    {"larger than the work area", std::string(KC_SCRIPT_SIZE, 'e'),
     "job script too large (524288 > 524287)"},
    {"a failing option", "#PBS -p 5\necho\n",
     "ERROR:  invalid priority value '5' specified (use integer in range -1024 to 0, inclusive)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(FAILURE, Text(R.Script));
    EXPECT_STREQ(R.EMsg, EMsg);
    // In the server a bad script is reported through the return code and EMsg only; a request to
    // exit belongs to the client, as the test mode case below shows.
    EXPECT_FALSE(KCExit.Requested);
  }
}

TEST_F(KCProcessRMScriptTest, NonTextAndMissingFiles)
{
  KTestTempDir D("kcscript");
  std::string Bin = D.Path + "/prog";
  FILE *F = fopen(Bin.c_str(), "w");
  ASSERT_NE(nullptr, F);
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E would be one. The seven bytes are 7f, E, L, F, 1, 2 and 3.
  fwrite("\x7f" "ELF\x01\x02\x03", 1, 7, F);
  fclose(F);
  EXPECT_EQ(FAILURE, KCProcessRMScript(Bin.c_str(), TRUE, JE, Out.data(),
                                       static_cast<int>(Out.size()), FALSE, FALSE, EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, "must be text/command file"));
  EXPECT_EQ(FAILURE, File("no-such-script.sh"));
  // Compares just the 20 characters before the path, which differs between source trees.
  EXPECT_EQ(0, strncmp(EMsg, "cannot open script '", 20)) << EMsg;
  // The upper-case spelling is accepted as a script, although on a case-sensitive file system it
  // normally names no file.
  EXPECT_EQ(SUCCESS, KCProcessRMScript("/DEV/NULL", TRUE, JE, Out.data(),
                                       static_cast<int>(Out.size()), FALSE, FALSE, EMsg));
}

// A script file far past the work area is read only until it is known to be too large, and
// its refusal names the file's whole length, not the part read.
TEST_F(KCProcessRMScriptTest, ATooLargeFileIsRefusedWithItsOwnLength)
{
  KTestTempDir D("kcscript");
  const std::string Path = D.Path + "/big.sh";
  std::string Line = "echo 0123456789012345678901234567890123456789\n";
  std::string Body = "#!/bin/sh\n";
  // Ends at the first size of at least 3 * 524288 = 1572864. With a 10-byte first line and 46
  // bytes per further line that is 10 + 34193 * 46 = 1572888, the number the message must show.
  while (Body.size() < 3 * KC_SCRIPT_SIZE)
    Body += Line;
  FILE *F = fopen(Path.c_str(), "w");
  ASSERT_NE(nullptr, F);
  ASSERT_EQ(Body.size(), fwrite(Body.data(), 1, Body.size(), F));
  fclose(F);
  EXPECT_EQ(FAILURE, KCProcessRMScript(Path.c_str(), TRUE, JE, Out.data(),
                                       static_cast<int>(Out.size()), FALSE, FALSE, EMsg));
  EXPECT_EQ("job script too large (" + std::to_string(Body.size()) + " > " +
                std::to_string(KC_SCRIPT_SIZE - 1) + ")",
            std::string(EMsg));
}

// A script file is read once: its own first 50 bytes decide whether it is text, and every
// byte of it reaches the prepared script, across lines longer than a read's piece and files
// longer than a read.
TEST_F(KCProcessRMScriptTest, ScriptFilesAreTakenWholeAndTheirStartMustBeText)
{
  KTestTempDir D("kcscriptread");
  const std::string Long = "echo " + std::string(5000, 'a');
  // Comes to 208890 bytes, well under the script limit, so only the reading in pieces is put to
  // the test.
  std::string Many;
  for (int I = 0; I < 20000; I++)
    Many += "echo " + std::to_string(I) + "\n";
  const std::string Ctl(1, '\x01');
  // The NUL row gives its length, 18, because a string built from the bare literal would stop at
  // the NUL. The control byte is byte 50 in the second row, the last one examined, and byte 61 in
  // the third, where it is let through and turned into a blank.
  const struct {
    const char *Name;
    std::string Body;
    int RC;
    const char *EMsgHas;    // on failure
    std::string Executable; // on success
    std::string Tail;       // the prepared script ends so
  } Rows[] = {
    {"a NUL byte at the start", std::string("#!/bin/sh\n\0echo x\n", 18), FAILURE, "must be text", "", ""},
    {"a control byte within the first 50", std::string(49, '#') + Ctl + "\necho x\n", FAILURE,
     "must be text", "", ""},
    {"a control byte after the first 50", "echo " + std::string(55, 'b') + Ctl + "c\n", SUCCESS, "",
     "echo " + std::string(55, 'b') + " c", " c\n"}, // the preparation makes it a blank
    {"a line longer than a piece", Long + "\necho b\n", SUCCESS, "", Long, Long + "\necho b\n"},
    {"a file longer than a read", Many, SUCCESS, "", "echo 0", "echo 19998\necho 19999\n"},
    {"no newline at the end", "echo z", SUCCESS, "", "echo z", "echo z\n"},
    {"an empty file", "", SUCCESS, "", "(none)", ""},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    const std::string Path = D.Path + "/script";
    // Mode "w" truncates, so each row replaces the previous row's script under the same path.
    FILE *F = fopen(Path.c_str(), "w");
    ASSERT_NE(nullptr, F);
    fwrite(R.Body.data(), 1, R.Body.size(), F);
    fclose(F);
    ASSERT_EQ(R.RC, KCProcessRMScript(Path.c_str(), TRUE, JE, Out.data(),
                                      static_cast<int>(Out.size()), FALSE, FALSE, EMsg))
      << EMsg;
    if (R.RC == FAILURE) {
      EXPECT_NE(nullptr, strstr(EMsg, R.EMsgHas)) << EMsg;
      continue;
    }
    EXPECT_EQ(R.Executable, Child("Executable"));
    const std::string P = Prepared();
    // Guards the subtraction below: were P shorter than the tail, the unsigned difference would
    // wrap and substr would throw.
    ASSERT_LE(R.Tail.size(), P.size());
    EXPECT_EQ(R.Tail, P.substr(P.size() - R.Tail.size()));
  }
  // A directory opens but cannot be read.
  EXPECT_EQ(FAILURE, KCProcessRMScript(D.Path.c_str(), TRUE, JE, Out.data(),
                                       static_cast<int>(Out.size()), FALSE, FALSE, EMsg));
  EXPECT_EQ(0, strncmp(EMsg, "cannot read file '", 18)) << EMsg;
}

TEST_F(KCProcessRMScriptTest, ClientTestModeHandsTheScriptToMain)
{
  KSched.IsServer = FALSE;
  bmset(&C.DisplayFlags, kcdTest);
  ASSERT_EQ(SUCCESS, Text("#PBS -N t1\necho x\n"));
  // Success and an exit request come together here: the prepared script lands in KCExit.Text with
  // status 0, and nothing in the parser ends the process.
  EXPECT_TRUE(KCExit.Requested);
  EXPECT_EQ(0, KCExit.Status);
  EXPECT_NE(std::string::npos, KCExit.Text.find("#PBS -N t1\n")) << KCExit.Text;
  EXPECT_NE(std::string::npos, KCExit.Text.find("echo x\n")) << KCExit.Text;

  // Cleared by hand, since the request left by the first script would otherwise satisfy the next
  // check.
  KCExit = kcexit_t{};
  EXPECT_EQ(FAILURE, Text("#PBS -N \"abc\necho\n"));
  EXPECT_TRUE(KCExit.Requested);
  EXPECT_EQ(1, KCExit.Status);
  // The client's text adds the command name and a newline to the message, while the server case
  // above expects it bare.
  EXPECT_EQ("ksub: unmatched \"\n", KCExit.Text);
}

TEST(__KCMakeArgv, SplitsWordsLikeAShell)
{
  struct Row {
    const char *Name, *Line;
    std::vector<std::string> Want;
  };
  const Row Rows[] = {
    {"prefix is the first word", "#PBS -N x", {"ksub", "#PBS", "-N", "x"}},
    {"quotes keep blanks", "#PBS -N 'a b'", {"ksub", "#PBS", "-N", "a b"}},
    {"backslash takes the next character", "#PBS -o a\\ b", {"ksub", "#PBS", "-o", "a b"}},
    {"comment after a word", "#PBS -l nodes=1 # two nodes", {"ksub", "#PBS", "-l", "nodes=1"}},
    {"leading blanks", "   #KSUB -h", {"ksub", "#KSUB", "-h"}},
  };
  // One array serves all rows, with two slots beyond the word limit.
  char *ArgV[KC_MAX_DIRECTIVE_WORDS + 2] = {};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int ArgC = 0;
    ASSERT_EQ(SUCCESS, __KCMakeArgv(&ArgC, ArgV, R.Line));
    ASSERT_EQ(static_cast<int>(R.Want.size()), ArgC);
    for (int i = 0; i < ArgC; i++)
      EXPECT_STREQ(R.Want[static_cast<size_t>(i)].c_str(), ArgV[i]);
    // The terminator has to be written anew each time: the last row has three words, and the row
    // before it had "nodes=1" in slot 3.
    EXPECT_EQ(nullptr, ArgV[ArgC]);
  }
  // Walks every slot, not just ArgC of them, and by reference, so that KUFree receives the address
  // of the slot itself.
  for (char *&A : ArgV)
    KUFree(&A);
}

} // namespace
