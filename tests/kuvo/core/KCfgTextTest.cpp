/*
 * Checks how configuration and job script text is prepared before it is parsed: characters are
 * blanked in place, continued lines are joined, and data files and includes are merged in. The
 * fixture gives each of its tests a private configuration directory and points KSched.CfgDir at
 * it; Write puts files there, Adjust runs KCfgAdjustBuffer on a heap copy, and Lines reduces the
 * result to its words where exact spacing does not matter. The tests at the end use no fixture and
 * call the helpers that purge, compress, classify and mask text directly.
 */
#include "KCfgText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "KFU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// The scheduler record, the file cache and the user directive are process-wide, so SetUp resets
// all three before each test; otherwise one test's directory or directive would leak into the
// next.
class KCfgTextTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Must run before CfgDir is filled in below, because the reset clears the record.
    KSchedReset();
    KFUCacheInitialize(nullptr);
    KCfgUserDirectiveReset();
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char Tmpl[] = "/tmp/kcfgtextXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Dir = Tmpl;
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s/", Dir.c_str());
  }
  void TearDown() override
  {
    std::string Cmd = "rm -rf '" + Dir + "'";
    (void)system(Cmd.c_str());
    KFUCacheInitialize(nullptr);
  }

  void Write(const std::string &Name, const std::string &Text)
  {
    std::string Path = Dir + "/" + Name;
    size_t Slash = Path.rfind('/');
    // Creates one missing parent level, as for "conf.d/b.cfg". For a plain name the parent is Dir
    // itself, and the resulting "already exists" error is ignored.
    mkdir(Path.substr(0, Slash).c_str(), 0755);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when Write returns.
    std::ofstream(Path) << Text;
  }

  // Prepares Text with the given flags; the result, or "<null>" when the buffer was lost.
  std::string Adjust(const std::string &Text, bool Ext, bool RM = false, bool Esc = true,
                     bool Cut = false, int *RC = nullptr)
  {
    char *Buf = nullptr;
    // KCfgAdjustBuffer takes the address of the pointer and may put another buffer there, so it is
    // given a heap copy, and whatever Buf holds afterwards is what gets read and freed.
    KUStrDup(&Buf, Text.c_str());
    int R = KCfgAdjustBuffer(&Buf, Ext, nullptr, RM, Esc, Cut);
    if (RC != nullptr)
      *RC = R;
    std::string Out = Buf != nullptr ? Buf : "<null>";
    KUFree(&Buf);
    return Out;
  }

  // The non-blank lines of Text, each with its blanks squeezed to one.
  static std::string Lines(const std::string &Text)
  {
    std::string Out, Line;
    // Runs one step past the end and treats that position as a newline, which flushes a last line
    // that has none. "A  1\n\nB" becomes "A 1|B|".
    for (size_t I = 0; I <= Text.size(); I++) {
      char C = I < Text.size() ? Text[I] : '\n';
      if (C == '\n') {
        std::string Squeezed;
        for (char D : Line) {
          if (D == ' ' || D == '\t') {
            // A blank is added only after a word and never twice in a row, so leading blanks
            // vanish here and the single trailing one is popped below.
            if (!Squeezed.empty() && Squeezed.back() != ' ')
              Squeezed += ' ';
          } else {
            Squeezed += D;
          }
        }
        while (!Squeezed.empty() && Squeezed.back() == ' ')
          Squeezed.pop_back();
        if (!Squeezed.empty())
          Out += Squeezed + "|";
        Line.clear();
      } else {
        Line += C;
      }
    }
    return Out;
  }

  std::string Dir;
};

} // namespace

TEST_F(KCfgTextTest, RewritesEqualsBeforeTheValueOnly)
{
  struct Row { const char *Name, *In, *Want; };
  // Blanking replaces characters one for one and keeps the length: "LOGLEVEL = 3" ends up with
  // three blanks, and " # note" leaves seven. An equals sign is replaced only between the
  // parameter name and its value, so FEATURES=a survives. A carriage return turns into a newline,
  // which is why "\r\n" gives an empty line.
  const Row Rows[] = {
    {"equals after name", "LOGLEVEL=3\n", "LOGLEVEL 3\n"},
    {"spaced equals", "LOGLEVEL = 3\n", "LOGLEVEL   3\n"},
    {"attribute equals stay", "NODECFG[node01] FEATURES=a\n", "NODECFG[node01] FEATURES=a\n"},
    {"comment after value", "PARAM value # note\n", "PARAM value       \n"},
    {"hash inside quotes is a comment", "P \"a#b\"\n", "P \"a   \n"},
    {"tab kept, form feed blanked", "P\tv\fw\n", "P\tv w\n"},
    {"carriage return", "A 1\r\nB 2\r\n", "A 1\n\nB 2\n\n"},
    {"control and high bytes", "A \x01\xc3\xa9\n", "A    \n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Adjust(R.In, false));
  }
}

TEST_F(KCfgTextTest, BackslashJoinsLines)
{
  // The backslash and the newline each become one blank, hence the two blanks before PARTITION.
  EXPECT_EQ("NODECFG[node01] FEATURES=a  PARTITION=p\n",
            Adjust("NODECFG[node01] FEATURES=a\\\nPARTITION=p\n", false));
  // Empty lines between are swallowed too; a backslash elsewhere becomes a blank.
  EXPECT_EQ(std::string("A 1 2|B x y|"), Lines(Adjust("A 1\\\n\n\n2\nB x\\y\n", false)));
  // Without ReplaceEscape the backslash stays.
  EXPECT_EQ("P C:\\dir\n", Adjust("P C:\\dir\n", false, false, false));
}

TEST_F(KCfgTextTest, EmptyAndNullBuffersAreLeftAlone)
{
  EXPECT_EQ(SUCCESS, KCfgAdjustBuffer(nullptr, true, nullptr, false, true, false));
  char *Null = nullptr;
  EXPECT_EQ(SUCCESS, KCfgAdjustBuffer(&Null, true, nullptr, false, true, false));
  EXPECT_EQ(nullptr, Null);
  Write("kuvo.dat", "FROMDAT 1\n");
  // Allocated with KUMalloc because the call may replace or release the buffer it is handed, which
  // a local array would not allow.
  char *Empty = (char *)KUMalloc(1);
  Empty[0] = '\0';
  EXPECT_EQ(SUCCESS, KCfgAdjustBuffer(&Empty, true, nullptr, false, true, false));
  EXPECT_STREQ("", Empty); // the data file is not merged into an empty text
  KUFree(&Empty);
}

TEST_F(KCfgTextTest, CompanionFilesOrderTheText)
{
  Write("kuvo.dat", "RMPOLLINTERVAL 10\n");
  // Has no final newline, so this also covers appending a data file whose last line is
  // unterminated. The expected order is kuvo.dat, the main text, then .kuvo.dat.
  Write(".kuvo.dat", "RMPOLLINTERVAL 30");
  std::string Out = Adjust("RMPOLLINTERVAL=20\n", true);
  EXPECT_EQ(std::string("RMPOLLINTERVAL 10|RMPOLLINTERVAL 20|RMPOLLINTERVAL 30|"), Lines(Out));
  // The hidden data file is appended unscanned.
  Write(".kuvo.dat", "X=1 # kept\n");
  // Empties the file cache so that the text loaded by the first Adjust cannot be handed out again
  // for the rewritten file.
  KFUCacheInitialize(nullptr);
  EXPECT_NE(std::string::npos, Adjust("A 1\n", true).find("X=1 # kept"));
}

TEST_F(KCfgTextTest, CompanionFilesComeOnlyFromTheConfigurationDirectory)
{
  // A relative configuration directory never makes the current directory a source.
  KSched.CfgDir[0] = '\0';
  // kuvo.dat is looked for only when CfgDir is an absolute path; with an empty or relative one the
  // text comes back without any additions.
  std::string Out = Adjust("A 1\n", true);
  EXPECT_EQ("A 1\n", Out);
  snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "relative/");
  EXPECT_EQ("A 1\n", Adjust("A 1\n", true));
}

TEST_F(KCfgTextTest, BaseTailMarksTheEndOfTheScannedText)
{
  char *Buf = nullptr;
  KUStrDup(&Buf, "A=1\nB 2\n");
  // Starts at the head of the original buffer. The checks compare it with the final Buf, since the
  // call may have moved the text. With companion files switched off, the scanned text ends at the
  // terminator.
  char *Tail = Buf;
  ASSERT_EQ(SUCCESS, KCfgAdjustBuffer(&Buf, false, &Tail, false, true, false));
  ASSERT_NE(nullptr, Tail);
  EXPECT_EQ(Buf + strlen(Buf), Tail);
  KUFree(&Buf);
}

TEST_F(KCfgTextTest, IncludeAppendsFilesOfTheConfigurationDirectory)
{
  Write("extra.cfg", "EXTRA=1\n");
  // The directive is matched without regard to case, and the file's text goes after the main text
  // instead of at the directive's place, so MAIN comes before EXTRA.
  std::string Out = Adjust("#include extra.cfg\nMAIN 1\n", true);
  EXPECT_EQ(std::string("MAIN 1|EXTRA 1|"), Lines(Out));
  // Not at the start of a line: an ordinary comment.
  EXPECT_EQ(std::string("MAIN 1|"), Lines(Adjust(" #INCLUDE extra.cfg\nMAIN 1\n", true)));
  EXPECT_EQ(std::string("MAIN 1|"), Lines(Adjust("MAIN 1 #INCLUDE extra.cfg\n", true)));
  // On the last line without a newline it is never carried out.
  EXPECT_EQ(std::string("MAIN 1|"), Lines(Adjust("MAIN 1\n#INCLUDE extra.cfg", true)));
  // Outside configuration-file mode it is a comment.
  EXPECT_EQ(std::string("MAIN 1|"), Lines(Adjust("#INCLUDE extra.cfg\nMAIN 1\n", false)));
}

TEST_F(KCfgTextTest, IncludePatternsAndAbsolutePaths)
{
  // b.cfg is written before a.cfg, so the expected A, B order shows that matches are taken by name
  // and not by creation. c.txt must stay out because the pattern does not match it.
  Write("conf.d/b.cfg", "B 2\n");
  Write("conf.d/a.cfg", "A 1\n");
  Write("conf.d/c.txt", "C 3\n");
  std::string Out = Adjust("#INCLUDE conf.d/*.cfg\nMAIN 0\n", true);
  EXPECT_EQ(std::string("MAIN 0|A 1|B 2|"), Lines(Out));

  std::string Abs = "#INCLUDE " + Dir + "/conf.d/c.txt\n";
  EXPECT_EQ(std::string("C 3|"), Lines(Adjust(Abs, true)));

  // A pattern without matches leaves a message line in the text itself, which is how the failure
  // is seen here.
  EXPECT_EQ(std::string("INCLUDE none/*.cfg: could not load file|"),
            Lines(Adjust("#INCLUDE none/*.cfg\n", true)));
}

TEST_F(KCfgTextTest, IncludeSelectorKeepsNamedParameters)
{
  // The selector list after the file name filters by parameter name: of four lines, the LOGLEVEL
  // and QOSCFG ones are dropped.
  Write("users.cfg", "USERCFG[a] MAXJOB=1\nLOGLEVEL 9\nGROUPCFG[g] PRIORITY=2\nQOSCFG[q] X=1\n");
  Write("more/x.cfg", "USERCFG[b] MAXJOB=2\nRMPOLLINTERVAL 5\n");
  Write("more/y.cfg", "GROUPCFG[h] MAXJOB=3\nLOGLEVEL 7\n");
  std::string Out = Adjust("#INCLUDE users.cfg USERCFG,GROUPCFG\n", true);
  EXPECT_EQ(std::string("USERCFG[a] MAXJOB=1|GROUPCFG[g] PRIORITY=2|"), Lines(Out));
  // With a pattern, the selector has to apply to each matching file; y.cfg still loses its
  // LOGLEVEL line although it is the second match.
  Out = Adjust("#INCLUDE more/*.cfg USERCFG,GROUPCFG\n", true);
  EXPECT_EQ(std::string("USERCFG[b] MAXJOB=2|GROUPCFG[h] MAXJOB=3|"), Lines(Out));
}

TEST_F(KCfgTextTest, NestedIncludesFollowInOrder)
{
  // Includes are worked through level by level: one.cfg and three.cfg come from the main text and
  // are appended first, and two.cfg, found inside one.cfg, follows after both.
  Write("one.cfg", "#INCLUDE two.cfg\nONE 1\n");
  Write("two.cfg", "TWO 2\n");
  Write("three.cfg", "THREE 3\n");
  std::string Out = Adjust("#INCLUDE one.cfg\n#INCLUDE three.cfg\nMAIN 0\n", true);
  EXPECT_EQ(std::string("MAIN 0|ONE 1|THREE 3|TWO 2|"), Lines(Out));
}

TEST_F(KCfgTextTest, SelfIncludeStopsAtTheDepthLimit)
{
  Write("loop.cfg", "#INCLUDE loop.cfg\nLOOP 1\n");
  // Starts as FAILURE so that the SUCCESS checked below can only come from the call.
  int RC = FAILURE;
  std::string Out = Adjust("#INCLUDE loop.cfg\n", true, false, true, false, &RC);
  EXPECT_EQ(SUCCESS, RC);
  size_t Copies = 0;
  for (size_t P = Out.find("LOOP 1"); P != std::string::npos; P = Out.find("LOOP 1", P + 1))
    Copies++;
  // Each pass over loop.cfg adds one LOOP line, so the count equals the depth limit. Reaching the
  // limit ends the chain with a message in the text and is not reported as an error.
  EXPECT_EQ((size_t)KMAX_CFG_INCLUDE_DEPTH, Copies);
  EXPECT_NE(std::string::npos, Out.find("INCLUDE loop.cfg: include limit reached"));
}

TEST_F(KCfgTextTest, JobScriptModeKeepsDirectivesUpToTheFirstComment)
{
  // With Cut the text ends at "# build", so the later "#PBS -N x" is lost as well. Without Cut
  // that comment is merely blanked, and the directive and the command after it remain.
  const char *Script = "#!/bin/sh\n#PBS -l nodes=1\n# build\n#PBS -N x\necho done\n";
  std::string Cut = Adjust(Script, false, true, false, true);
  EXPECT_EQ("#!/bin/sh\n#PBS -l nodes=1\n\n", Cut);
  std::string Full = Adjust(Script, false, true, false, false);
  EXPECT_EQ(std::string("#!/bin/sh|#PBS -l nodes=1|#PBS -N x|echo done|"), Lines(Full));
  // "=" is kept and shell variables survive.
  EXPECT_EQ("A=1 echo $#\n", Adjust("A=1 echo $#\n", false, true, false, false));
}

TEST_F(KCfgTextTest, JobScriptModeHonoursAUserDirective)
{
  // These globals outlive the test; the next fixture test depends on SetUp to clear them. While a
  // user directive is set, "#PBS" lines count as plain comments and disappear.
  KUStrCpy(UserDirective, "#MYDIR", sizeof(UserDirective));
  UserDirectiveSpecified = true;
  std::string Out = Adjust("#MYDIR -q fast\n#PBS -N x\necho\n", false, true, false, false);
  EXPECT_EQ(std::string("#MYDIR -q fast|echo|"), Lines(Out));
}

TEST(KCfgPurgeBuffer, BlanksLinesOfOtherParameters)
{
  // Purging works in place and keeps the length: "  LOGLEVEL 3" becomes 12 blanks. Names are
  // compared with case, so "usercfg[b]" is blanked too, and "[1] 2", which has no name before the
  // bracket, is kept.
  char Buf[] = "USERCFG[a] X=1\n  LOGLEVEL 3\n[1] 2\nusercfg[b] Y=2\nGROUPCFG[g] Z=3\n";
  const char *Allowed[] = {"USERCFG", "GROUPCFG", nullptr};
  ASSERT_EQ(SUCCESS, KCfgPurgeBuffer(Buf, Allowed));
  EXPECT_STREQ("USERCFG[a] X=1\n            \n[1] 2\n              \nGROUPCFG[g] Z=3\n", Buf);
  // A list holding just the terminator is refused, which prevents a call that would blank every
  // named line.
  const char *Empty[] = {nullptr};
  EXPECT_EQ(FAILURE, KCfgPurgeBuffer(Buf, Empty));
  EXPECT_EQ(FAILURE, KCfgPurgeBuffer(nullptr, Allowed));
  EXPECT_EQ(FAILURE, KCfgPurgeBuffer(Buf, nullptr));
}

TEST(KCfgCompressBuf, DropsLeadingWhiteSpaceOfLines)
{
  // Only white space at the start of a line goes, and blank lines go with it. The two blanks after
  // "A 1" stay.
  char Buf[] = "  A 1  \n\n\t\tB 2\n   \nC";
  ASSERT_EQ(SUCCESS, KCfgCompressBuf(Buf));
  EXPECT_STREQ("A 1  \nB 2\nC", Buf);
  EXPECT_EQ(FAILURE, KCfgCompressBuf(nullptr));
}

TEST(KCfgLineIsEmpty, TellsBlankAndCommentLines)
{
  struct Row { const char *In; bool Want; };
  // The answer concerns the first line alone, so "\nword" counts as empty although a word follows
  // the newline.
  const Row Rows[] = {{nullptr, true}, {"", true},         {"   \t", true},
                      {"   # note", true}, {"   word", false}, {"\nword", true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In != nullptr ? R.In : "null");
    EXPECT_EQ(R.Want, KCfgLineIsEmpty(R.In));
  }
}

TEST(KCfgMaskSecrets, HidesSecretValuesOnly)
{
  // Covers an indented, lower-case parameter name, and a CLIENTCFG line where everything after the
  // name is replaced, the KEY= part included.
  std::string Out = KCfgMaskSecrets(
      "LOGLEVEL 3\nMONGOPASSWORD s3cret\nCLIENTCFG[RM:pbs] KEY=abc123\n  messagequeuesecretkey  k\n");
  EXPECT_EQ(std::string::npos, Out.find("s3cret"));
  EXPECT_EQ(std::string::npos, Out.find("abc123"));
  EXPECT_EQ(std::string::npos, Out.find(" k\n"));
  EXPECT_NE(std::string::npos, Out.find("LOGLEVEL 3"));
  EXPECT_NE(std::string::npos, Out.find("MONGOPASSWORD *****"));
  EXPECT_NE(std::string::npos, Out.find("CLIENTCFG[RM:pbs] *****"));
}
