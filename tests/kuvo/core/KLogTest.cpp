/*
 * Exercises the log end to end: statements go to a log in a fresh directory, and the file is read
 * back and split into its tab-separated fields. The log's state is process-wide, so the fixture
 * resets it around each test and tests change klog, KSched and KStat directly. Formatting is also
 * tested alone, on argument arrays without an open log. The roll tests start from a log with one
 * known line and follow it into the numbered copies, at last with several threads writing. Cases
 * that redirect standard error or change stream buffering run in child processes, which keeps
 * their environment changes out of the other tests.
 */
#include "KLog.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "KTestDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KLogQueue.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ktest::Lines;
using ktest::ReadFile;

namespace {

// Replaces what the file held. The stream closes when Out goes out of scope, so the text is in the
// file on return.
void WriteFile(const std::string &Path, const std::string &Text)
{
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
}

// True for a directory as well as a file; a failure of stat counts as absent.
bool Exists(const std::string &Path)
{
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

// Keeps empty fields, so that positions stay fixed: "a\t\tb" gives a, an empty field and b. A line
// without a tab gives one field.
std::vector<std::string> Fields(const std::string &Line)
{
  std::vector<std::string> Out;
  std::size_t Start = 0;
  for (;;) {
    std::size_t Tab = Line.find('\t', Start);
    if (Tab == std::string::npos) {
      Out.push_back(Line.substr(Start));
      return Out;
    }
    Out.push_back(Line.substr(Start, Tab - Start));
    Start = Tab + 1;
  }
}

// TRUE when T is a timestamp like 2021-03-04T15:10:59.123 followed by Zone.
bool IsStamp(const std::string &T, const std::string &Zone)
{
  // In Shape a d stands for a digit and each other character for itself.
  const std::string Shape = "dddd-dd-ddTdd:dd:dd.ddd";
  // The size is tested first because the loop indexes T by the shape's 23 positions. With the zone
  // +0000 a stamp has 28 characters.
  if (T.size() != Shape.size() + Zone.size() || T.compare(Shape.size(), Zone.size(), Zone) != 0)
    return false;
  // The cast matters because isdigit is undefined for negative char values.
  for (std::size_t I = 0; I < Shape.size(); I++)
    if (Shape[I] == 'd' ? !isdigit(static_cast<unsigned char>(T[I])) : T[I] != Shape[I])
      return false;
  return true;
}

// Moves on by one position after a hit, so overlapping hits count too: "aaa" holds "aa" twice.
int Count(const std::string &Text, const std::string &Needle)
{
  int N = 0;
  for (std::size_t P = Text.find(Needle); P != std::string::npos; P = Text.find(Needle, P + 1))
    N++;
  return N;
}

// Opens no log by itself, so a test can set threshold, facilities or permissions before it calls
// Open, KLogInitialize or KLogOpen.
class KLogTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Stamps end in the local zone's offset, so a fixed zone makes them predictable. tzset makes
    // the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    KLogReset();
    KSchedReset();
    KStatReset();
    char Tmpl[] = "/tmp/kuvo-klog-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Dir = Tmpl;
    Path = Dir + "/kuvo.log";
  }

  void TearDown() override
  {
    KLogReset();
    KSchedReset();
    KStatReset();
    KTestRemoveTree(Dir);
  }

  // Opens the log on Path with the given threshold and every facility enabled.
  void Open(int Threshold = 9)
  {
    klog.Threshold = Threshold;
    bmset(&klog.FacilityBM, fALL);
    // The -1 leaves the size limit as it is.
    ASSERT_EQ(SUCCESS, KLogInitialize(Path.c_str(), -1, 1));
    ASSERT_NE(nullptr, klog.logfp);
  }

  std::string Log() { return ReadFile(Path); }

  // Ends a death test's child: the child ran its own SetUp, so it removes its own directory.
  [[noreturn]] void ExitChild(bool Passed)
  {
    KTestRemoveTree(Dir);
    // _exit runs neither TearDown nor destructors, which is why the directory goes first. Exit
    // code 3 marks a failed check, as the parent accepts only 0.
    _exit(Passed ? 0 : 3);
  }

  std::string Dir;
  std::string Path;
};

TEST_F(KLogTest, LineHasSevenTabSeparatedFields)
{
  Open(3);
  // The statement has to stay on the very next line, since its number is expected in the fourth
  // field.
  int Line = __LINE__ + 1;
  // "j1" goes into the %s. No conversion is left for 5 and 2.5, so they are listed with their
  // kinds in the sixth field.
  KLOG(3, fCORE, klINFO, "job %s started", "j1", 5, 2.5);
  std::vector<std::string> L = Lines(Log());
  ASSERT_EQ(1u, L.size());
  std::vector<std::string> F = Fields(L[0]);
  ASSERT_EQ(7u, F.size());
  EXPECT_TRUE(IsStamp(F[0], "+0000")) << F[0];
  // The second field holds the kernel's thread id and not the pthread handle.
  EXPECT_EQ(std::to_string(syscall(SYS_gettid)), F[1]);
  EXPECT_EQ("INFO", F[2]);
  // TestBody is the method that TEST_F expands to.
  EXPECT_EQ("KLogTest.cpp:TestBody:" + std::to_string(Line), F[3]);
  EXPECT_EQ("0", F[4]);
  EXPECT_EQ("int:5,double:2.50", F[5]);
  EXPECT_EQ("job j1 started", F[6]);
  // The format has no line feed, so the log has added it.
  EXPECT_EQ('\n', Log().back());
}

TEST_F(KLogTest, CodeFieldIsHexadecimalWithPrefix)
{
  Open();
  StandardLog(klERROR, "f.cpp", "fn", 7, 0x2100a731, "x\n");
  StandardLog(klALERT, "f.cpp", "fn", 8, 0x10, "y\n");
  std::vector<std::string> L = Lines(Log());
  ASSERT_EQ(2u, L.size());
  EXPECT_EQ("ERROR", Fields(L[0])[2]);
  EXPECT_EQ("f.cpp:fn:7", Fields(L[0])[3]);
  // A nonzero code gets the 0x prefix, while the code 0 of a plain statement is written as a bare
  // 0.
  EXPECT_EQ("0x2100a731", Fields(L[0])[4]);
  EXPECT_EQ("ALERT", Fields(L[1])[2]);
  EXPECT_EQ("0x10", Fields(L[1])[4]);
}

TEST_F(KLogTest, GuardTestsVerbosityAndFacilityBeforeBuildingArguments)
{
  Open(0);
  struct Row {
    const char *Name;
    int Threshold;
    int Facility; // -1: empty set
    int Verbosity;
    bool Written;
  };
  // The statement under test uses fRM throughout; a row varies the threshold, the facility set and
  // the verbosity. Verbosity 4 passes at threshold 4 and not at 3.
  const Row Rows[] = {
    {"verbosity above threshold", 3, fALL, 4, false},
    {"verbosity equal to threshold", 4, fALL, 4, true},
    {"facility in the set", 9, fRM, 4, true},
    {"ALL in the set", 9, fALL, 4, true},
    {"other facility only", 9, fSCHED, 4, false},
    {"empty set", 9, -1, 4, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    klog.Threshold = R.Threshold;
    // Open has put fALL into the set, which would let the statement pass in each row.
    klog.FacilityBM.clear();
    if (R.Facility >= 0)
      bmset(&klog.FacilityBM, R.Facility);
    int Built = 0;
    // Counts its own calls, so Built tells whether the macro evaluated its arguments. A suppressed
    // statement must neither pay for them nor run their side effects.
    auto Arg = [&Built]() {
      Built++;
      return 1;
    };
    std::size_t Before = Log().size();
    KLOG(R.Verbosity, fRM, klTRACE1, "%d\n", Arg());
    EXPECT_EQ(R.Written ? 1 : 0, Built);
    EXPECT_EQ(R.Written, Log().size() > Before);
    EXPECT_EQ(R.Written, KLOGON(R.Verbosity, fRM));
  }
}

// A thread's own threshold replaces the process-wide one for that thread's statements and
// events only, in either direction, and the previous one comes back when the scope ends.
TEST_F(KLogTest, ThreadThresholdHoldsForTheCallingThreadOnly)
{
  Open(2);
  {
    // Gives this thread threshold 7 until the block ends: verbosity 7 passes, 8 does not.
    KLogThreadThresholdScope Raised(7);
    EXPECT_TRUE(KLOGON(7, fRM));
    EXPECT_FALSE(KLOGON(8, fRM));
    // Starts as true, so the check fails if the thread does not store its answer.
    bool OtherSees = true;
    std::thread T([&OtherSees] { OtherSees = KLOGON(7, fRM); });
    T.join();
    EXPECT_FALSE(OtherSees) << "another thread keeps the process-wide threshold";
    {
      KLogThreadThresholdScope Lowered(0);
      EXPECT_FALSE(KLOGON(1, fRM));
      // With -1 the threshold in force stays 0; it does not go back to the process-wide 2.
      KLogThreadThresholdScope None(-1); // changes nothing
      EXPECT_EQ(0, KLogThresholdNow());
    }
    // The inner scopes have ended, so the outer scope's 7 is back.
    EXPECT_EQ(7, KLogThresholdNow());
    KLOG(6, fRM, klTRACE1, "thread detail %d\n", 1);
    KLOGEVENT(KWM_ROLLING_LOGFILE, "a", "b"); // visibility above the process-wide threshold
  }
  EXPECT_EQ(2, KLogThresholdNow());
  EXPECT_EQ(2, klog.Threshold.load());
  // Verbosity 6 passed inside the scope and is above the process-wide 2 again here.
  KLOG(6, fRM, klTRACE1, "after the scope %d\n", 2);
  const std::string Text = Log();
  EXPECT_NE(std::string::npos, Text.find("thread detail 1"));
  EXPECT_EQ(std::string::npos, Text.find("after the scope"));
  EXPECT_NE(std::string::npos, Text.find("Rolling logfile 'a' to 'b'.")) << Text;
}

TEST_F(KLogTest, CataloguedEventIgnoresTheFacilitySet)
{
  // The thresholds below only make sense for this visibility: the event is written at 2 and
  // suppressed at 1.
  ASSERT_EQ(klWARNING, KLogGetMessageVisibility(KWM_CANNOT_STAT_FILE_WARNING));
  Open(2);
  // An empty set suppresses each KLOG statement, so a line that still appears shows that events do
  // not consult it.
  klog.FacilityBM.clear();
  KLOGEVENT(KWM_CANNOT_STAT_FILE_WARNING, "/x", 2, "No such file");
  klog.Threshold = 1;
  KLOGEVENT(KWM_CANNOT_STAT_FILE_WARNING, "/y", 2, "No such file");
  std::vector<std::string> L = Lines(Log());
  ASSERT_EQ(1u, L.size());
  std::vector<std::string> F = Fields(L[0]);
  EXPECT_EQ("WARN", F[2]);
  char Code[32];
  // The expected code is looked up in the catalogue, so giving the message another code does not
  // break the test.
  snprintf(Code, sizeof(Code), "0x%x", KLogGetMessageCode(KWM_CANNOT_STAT_FILE_WARNING));
  EXPECT_EQ(Code, F[4]);
  EXPECT_NE(std::string::npos, F[6].find("/x"));
}

TEST_F(KLogTest, CataloguedContextBeyondTheTemplateGoesToTheArgumentList)
{
  Open(3);
  const int Count = 42;
  // KLogExtra marks a value as context: it goes to the sixth field and takes no part in the
  // template's conversions.
  KLOGEVENT(KWM_TESTING_ERROR, "one", "two", KLogExtra("three"), KLogExtra(Count));
  // This template has no conversions, so the event consists of its fixed text and the context.
  KLOGEVENT(KWM_INVALID_ARG_VALUE, KLogExtra(std::string("empty lock filename")));
  std::vector<std::string> L = Lines(Log());
  ASSERT_EQ(2u, L.size());
  std::vector<std::string> F = Fields(L[0]);
  ASSERT_EQ(7u, F.size());
  EXPECT_EQ("string:three,int:42", F[5]);
  EXPECT_EQ("Testing with argument1: one. and argument2: two.", F[6]);
  F = Fields(L[1]);
  ASSERT_EQ(7u, F.size());
  EXPECT_EQ("string:empty lock filename", F[5]);
  EXPECT_EQ("Invalid arguments passed to this function.", F[6]);
}

TEST_F(KLogTest, MessageUsesArgumentsAndListsTheRest)
{
  Open();
  struct Row {
    const char *Name;
    std::string Line; // written by the statement below
    const char *ArgList;
    const char *Message;
  };
  KLOG(0, fCORE, klINFO, "%s(%d)\n", "KLogOpen", 7);
  // The %d finds no argument and prints nothing, which leaves "KLogOpen()".
  KLOG(0, fCORE, klINFO, "%s(%d)\n", "KLogOpen");
  KLOG(0, fCORE, klINFO, "no conversions", 1, 'c', "s");
  // The empty argument is skipped without using up a conversion, so the second %s takes b.
  StandardLog(klINFO, "f", "g", 1, 0, "%s-%s", LogArg("a"), EmptyLogArg, LogArg("b"));
  KLOG(0, fCORE, klINFO, "ends in a line feed\n");
  // The message is empty, but the line still has to end, or the next statement would be joined to
  // it.
  KLOG(0, fCORE, klINFO, "%s", "");
  KLOG(0, fCORE, klINFO, "after the empty one");
  std::vector<std::string> L = Lines(Log());
  // Asserted and not just expected, because the rows index L up to 6.
  ASSERT_EQ(7u, L.size());
  const Row Rows[] = {
    {"every argument used", L[0], "", "KLogOpen(7)"},
    {"argument missing", L[1], "", "KLogOpen()"},
    {"all arguments listed", L[2], "int:1,char:c,string:s", "no conversions"},
    {"empty argument skipped", L[3], "", "a-b"},
    {"no second line feed", L[4], "", "ends in a line feed"},
    {"empty message still ends the line", L[5], "", ""},
    {"line after the empty message", L[6], "", "after the empty one"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> F = Fields(R.Line);
    ASSERT_EQ(7u, F.size());
    EXPECT_EQ(R.ArgList, F[5]);
    EXPECT_EQ(R.Message, F[6]);
  }
}

TEST_F(KLogTest, FormatLogArgsToStringCases)
{
  LogArg S("x"), I(5), D(2.5), L(3L), U(4UL);
  struct Row {
    const char *Name;
    const char *Format;
    std::vector<const LogArg *> Args;
    const char *Want;
    int Cursor;
  };
  // Cursor is the number of arguments taken: "%s(%d)" with a single argument stops at 1. The
  // syntax differs from printf in places. A doubled percent is no escape, and the character after
  // a percent can be used up as the conversion even if it is no letter: "a%\nb" with x gives
  // "axb", and "50% K" gives "50xK".
  const Row Rows[] = {
    {"plain text", "abc", {&S}, "abc", 0},
    {"conversions take arguments in order", "%s(%d)\n", {&S, &I}, "x(5)\n", 2},
    {"missing argument gives nothing", "%s(%d)\n", {&S}, "x()\n", 1},
    {"conversion letter does not matter", "%d and %s", {&S, &I}, "x and 5", 2},
    {"final percent dropped", "100%", {}, "100", 0},
    {"two final percents dropped", "a%%", {}, "a", 0},
    {"doubled percent is no escape", "%%s!", {&S}, "x!", 1},
    {"left-adjusting flag and width", "%-7d|", {&I}, "5      |", 1},
    {"long conversion takes three characters", "%ld/%lu.", {&L, &U}, "3/4.", 2},
    {"width and precision of a double", "%5.2f|", {&D}, " 2.50|", 1},
    {"percent then line feed", "a%\nb", {&S}, "axb", 1},
    {"percent, blank and no letter", "50% K", {&S}, "50xK", 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The cursor is read and updated by the call, so each row has to start again at 0.
    int Cursor = 0;
    EXPECT_EQ(R.Want, FormatLogArgsToString(R.Format, R.Args.data(),
                                            static_cast<int>(R.Args.size()), &Cursor));
    EXPECT_EQ(R.Cursor, Cursor);
  }
  // The cursor continues from where the caller left it.
  const LogArg *Two[] = {&S, &I};
  // A cursor of 1 counts the first argument as used, so the conversion takes the 5 and leaves the
  // cursor at 2.
  int Cursor = 1;
  EXPECT_EQ("[5]", FormatLogArgsToString("[%s]", Two, 2, &Cursor));
  EXPECT_EQ(2, Cursor);
  // A null format gives an empty text, and a caller that does not need the cursor may pass null.
  EXPECT_EQ("", FormatLogArgsToString(nullptr, Two, 2, nullptr));
}

// Every conversion the server's log statements use, and the flags, widths and precisions
// printf gives them: the text is cut and padded, numbers are formatted, not copied as text.
TEST_F(KLogTest, FormatHonoursFlagsWidthsAndPrecisions)
{
  const std::string Long(100, 'r');
  LogArg Name("root"), LongName(Long), I(42), Neg(-7), L(1234567890123L), U(4000000000UL),
      UI(3000000000U), D(3.14159), C('q'), Ch('x'), P(static_cast<void *>(nullptr)), W(6),
      Pr(2), NegW(-6);
  struct Row {
    const char *Name;
    const char *Format;
    std::vector<const LogArg *> Args;
    std::string Want;
  };
  // Precision cuts first and width pads afterwards: "%-6.2s" turns root into ro and adds four
  // blanks. A * takes its number from the argument list, so "%*s" uses 6 and then root, and -6
  // acts as the minus flag with width 6. Numbers are formatted from their value: %g gives 3.14159
  // although the argument's own text is 3.14, %3d of q gives its code 113, and %x of -7 gives 32
  // bits, fffffff9.
  const Row Rows[] = {
    {"%s", "user %s", {&Name}, "user root"},
    {"%d", "n=%d", {&I}, "n=42"},
    {"%ld", "n=%ld", {&L}, "n=1234567890123"},
    {"%lu", "n=%lu", {&U}, "n=4000000000"},
    {"%u", "n=%u", {&UI}, "n=3000000000"},
    {"%p of null", "%p", {&P}, "(nil)"},
    {"%c", "flag '%c'", {&Ch}, "flag 'x'"},
    {"%f keeps the argument's two decimals", "%f", {&D}, "3.14"},
    {"%.63s cuts a long text", "'%.63s'", {&LongName}, "'" + Long.substr(0, 63) + "'"},
    {"%.63s keeps a short text", "'%.63s'", {&Name}, "'root'"},
    {"%.64s", "%.64s...", {&LongName}, Long.substr(0, 64) + "..."},
    {"%.10s", "%.10s|", {&LongName}, Long.substr(0, 10) + "|"},
    {"%.3s", "%.3s|", {&Name}, "roo|"},
    {"%.0s prints nothing", "[%.0s]", {&Name}, "[]"},
    {"%. is a precision of 0", "[%.s]", {&Name}, "[]"},
    {"%-9s pads on the right", "[%-9s]", {&Name}, "[root     ]"},
    {"%9s pads on the left", "[%9s]", {&Name}, "[     root]"},
    {"%2s never cuts", "[%2s]", {&Name}, "[root]"},
    {"%-6.2s", "[%-6.2s]", {&Name}, "[ro    ]"},
    {"%05d", "%05d", {&I}, "00042"},
    {"%+d", "%+d", {&I}, "+42"},
    {"%5d of a negative", "[%5d]", {&Neg}, "[   -7]"},
    {"%-4d", "[%-4d]", {&I}, "[42  ]"},
    {"%.1f", "%.1f", {&D}, "3.1"},
    {"%8.3f", "[%8.3f]", {&D}, "[   3.142]"},
    {"%x of an int", "%x", {&I}, "2a"},
    {"%#x", "%#x", {&I}, "0x2a"},
    {"%08X", "%08X", {&I}, "0000002A"},
    {"%x of a negative int is 32 bits", "%x", {&Neg}, "fffffff9"},
    {"%o", "%o", {&I}, "52"},
    {"%e", "%.2e", {&D}, "3.14e+00"},
    {"%g", "%g", {&D}, "3.14159"},
    {"%5.1f of an int", "[%5.1f]", {&I}, "[ 42.0]"},
    {"%3d of a char", "[%3d]", {&C}, "[113]"},
    {"%*s takes the width first", "[%*s]", {&W, &Name}, "[  root]"},
    {"%-*s", "[%-*s]", {&W, &Name}, "[root  ]"},
    {"negative * width adjusts left", "[%*s]", {&NegW, &Name}, "[root  ]"},
    {"%.*s takes the precision first", "[%.*s]", {&Pr, &Name}, "[ro]"},
    {"%lld and %llu", "%lld %llu", {&L, &U}, "1234567890123 4000000000"},
    {"width on a missing argument gives nothing", "[%5s]", {}, "[]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Cursor = 0;
    EXPECT_EQ(R.Want, FormatLogArgsToString(R.Format, R.Args.data(),
                                            static_cast<int>(R.Args.size()), &Cursor));
    // Each row uses all its arguments, those taken by a * included.
    EXPECT_EQ(static_cast<int>(R.Args.size()), Cursor);
  }
}

// A width far beyond any line is cut, not honoured to the letter.
TEST_F(KLogTest, HugeWidthIsBounded)
{
  LogArg Name("root");
  const LogArg *Args[] = {&Name};
  // Asks for 999,999,999 characters. The result may have 5000 at most and must still end in the
  // text, so it is the padding that is cut.
  std::string Out = FormatLogArgsToString("%999999999s", Args, 1, nullptr);
  EXPECT_GE(5000u, Out.size());
  EXPECT_EQ("root", Out.substr(Out.size() - 4));
}

// The written line shows the cut text, not the conversion's remains (the "root63s" fault).
TEST_F(KLogTest, PrecisionInALogStatementPrintsTheText)
{
  Open(3);
  KLOG(1, fUI, klINFO, "requestor '%.63s' refused\n", "root");
  std::string L = Log();
  // The tab in the pattern ties the text to the start of the message field.
  EXPECT_NE(std::string::npos, L.find("\trequestor 'root' refused\n")) << L;
  EXPECT_EQ(std::string::npos, L.find("63s")) << L;
}

TEST_F(KLogTest, LongArgumentsAndLinesAreWrittenWhole)
{
  Open();
  std::string Big(5000, 'q');
  // Marks one position, so pieces joined in the wrong order do not pass, as they would in a plain
  // run of q.
  Big[2500] = 'M';
  KLOG(0, fCORE, klINFO, "big %s end", Big);
  // The format has no conversion, so the same long text now travels through the argument list.
  KLOG(0, fCORE, klINFO, "x", Big);
  std::vector<std::string> L = Lines(Log());
  ASSERT_EQ(2u, L.size());
  EXPECT_EQ("big " + Big + " end", Fields(L[0])[6]);
  EXPECT_EQ("string:" + Big, Fields(L[1])[5]);
}

TEST_F(KLogTest, LinesAroundTheStackBufferSizeAreWrittenWhole)
{
  Open();
  // Measure what a line holds besides its message; it is the same for every line below.
  StandardLog(klINFO, "f", "g", 1, 0, "m");
  std::size_t Prefix = Log().size() - 2; // minus "m" and the line feed
  // The measuring line goes away with its file, so the last check counts only the lines of the
  // loop.
  ASSERT_TRUE(KLogClose(FALSE));
  unlink(Path.c_str());
  ASSERT_EQ(SUCCESS, KLogOpen(1));
  // Total counts the line feed. For 1024 the message has 1023 - Prefix letters, and the line read
  // back, without its line feed, has 1023 characters. The three sizes lie just below, on and just
  // above the limit.
  for (std::size_t Total : {1023u, 1024u, 1025u}) {
    SCOPED_TRACE(Total);
    std::string Message(Total - Prefix - 1, 'k');
    StandardLog(klINFO, "f", "g", 1, 0, "%s", Message);
    std::vector<std::string> L = Lines(Log());
    ASSERT_FALSE(L.empty());
    EXPECT_EQ(Total - 1, L.back().size());
    EXPECT_EQ(Message, Fields(L.back())[6]);
  }
  EXPECT_EQ(3u, Lines(Log()).size());
}

TEST_F(KLogTest, NothingIsWrittenWithoutFormatOrWhileClosed)
{
  Open();
  // Without a format nothing is written, not even the argument list, while a format whose result
  // is empty does write a line.
  StandardLog(klINFO, "f", "g", 1, 0, nullptr, 1);
  StandardLog(klINFO, "f", "g", 1, 0, "", 1);
  EXPECT_EQ("", Log());
  ASSERT_EQ(SUCCESS, KLogClose(FALSE));
  EXPECT_EQ(klsClosed, klog.State.load());
  EXPECT_EQ(nullptr, klog.logfp);
  EXPECT_EQ(nullptr, __LogQueue);
  // A statement on a closed log is dropped and does not open the log again.
  KLOG(0, fCORE, klINFO, "after close\n");
  EXPECT_EQ("", Log());
  EXPECT_EQ(SUCCESS, KLogClose(FALSE)); // closing twice is harmless
}

TEST_F(KLogTest, GetTimeFormatsLocalTimeWithMillisecondsAndZone)
{
  char Buf[64];
  ASSERT_EQ(SUCCESS, KLogGetTime(Buf, sizeof(Buf)));
  EXPECT_TRUE(IsStamp(Buf, "+0000")) << Buf;
  // POSIX zone syntax: a name in angle brackets, then the offset to the west of UTC. An offset of
  // -5:30 therefore lies east and shows as +0530.
  setenv("TZ", "<+0530>-5:30", 1);
  tzset();
  ASSERT_EQ(SUCCESS, KLogGetTime(Buf, sizeof(Buf)));
  EXPECT_TRUE(IsStamp(Buf, "+0530")) << Buf;
  EXPECT_FALSE(IsStamp(Buf, "+0000"));
  // Five bytes hold four characters and the terminator. The stamp is cut to fit, and the call
  // still succeeds.
  char Small[5];
  ASSERT_EQ(SUCCESS, KLogGetTime(Small, sizeof(Small)));
  EXPECT_EQ(4u, strlen(Small));
  // A null buffer is an error only if it is said to have room; with size 0 there is nothing to
  // write.
  EXPECT_EQ(FAILURE, KLogGetTime(nullptr, 10));
  EXPECT_EQ(SUCCESS, KLogGetTime(nullptr, 0));
}

// The date and time of a stamp are kept within a second: each stamp still names a second
// between the clock readings around it, also once the second has moved on.
TEST_F(KLogTest, GetTimeNamesTheSecondOfTheCall)
{
  // The clock the stamp reads (time() may read a coarser one, a little behind).
  auto Now = [] {
    struct timeval T {};
    gettimeofday(&T, nullptr);
    return T.tv_sec;
  };
  const time_t Start = Now();
  int Seconds = 0;
  // Runs until the stamp has named a new second twice, so a second boundary is crossed with the
  // kept date and time in place. It normally ends within two seconds.
  for (time_t Last = Start; Seconds < 2;) {
    char Buf[64];
    const time_t Before = Now();
    ASSERT_EQ(SUCCESS, KLogGetTime(Buf, sizeof(Buf)));
    const time_t After = Now();
    ASSERT_TRUE(IsStamp(Buf, "+0000")) << Buf;
    struct tm Tm {};
    // Reads the stamp up to the seconds and leaves the fraction and the zone. timegm takes the
    // fields as UTC, which fits because SetUp sets that zone.
    ASSERT_NE(nullptr, strptime(Buf, "%Y-%m-%dT%H:%M:%S", &Tm)) << Buf;
    const time_t At = timegm(&Tm);
    // The clock is read before and after the call, so the stamp's second must lie between the two
    // readings, ends included. A stamp kept too long falls below Before.
    ASSERT_LE(Before, At) << Buf;
    ASSERT_GE(After, At) << Buf;
    if (At != Last)
      Seconds++;
    Last = At;
    ASSERT_LT(After - Start, 10) << "the clock did not move";
  }
}

TEST_F(KLogTest, InitializeSetsFileAndSize)
{
  Open();
  FILE *First = klog.logfp;
  ASSERT_EQ(SUCCESS, KLogInitialize("N/A", 500, 1));
  EXPECT_EQ(500, MaxLogFileSize);
  EXPECT_EQ(First, klog.logfp) << "N/A changes only the size";
  EXPECT_EQ(Path, LogFile);
  ASSERT_EQ(SUCCESS, KLogInitialize(Path.c_str(), -1, 1));
  EXPECT_EQ(First, klog.logfp) << "the same name does not re-open";
  EXPECT_EQ(500, MaxLogFileSize);

  std::string Other = Dir + "/other.log";
  ASSERT_EQ(SUCCESS, KLogInitialize(Other.c_str(), -1, 1));
  EXPECT_EQ(Other, LogFile);
  KLOG(0, fCORE, klINFO, "to other\n");
  EXPECT_NE(std::string::npos, ReadFile(Other).find("to other"));
  EXPECT_EQ(std::string::npos, Log().find("to other"));

  // A null name clears LogFile and sends the log to standard error, and the log still counts as
  // open.
  ASSERT_EQ(SUCCESS, KLogInitialize(nullptr, -1, 1));
  EXPECT_STREQ("", LogFile);
  EXPECT_EQ(stderr, klog.logfp);
  EXPECT_EQ(klsOpen, klog.State.load());

  char *Name = nullptr;
  ASSERT_EQ(SUCCESS, KLogGetName(&Name));
  // Without a log file there is no name to give, yet the call succeeds.
  EXPECT_EQ(nullptr, Name);
  ASSERT_EQ(SUCCESS, KLogInitialize(Other.c_str(), -1, 1));
  ASSERT_EQ(SUCCESS, KLogGetName(&Name));
  ASSERT_NE(nullptr, Name);
  EXPECT_EQ(Other, Name);
  // The returned name belongs to the caller, who has to free it.
  KUFree(&Name);
  EXPECT_EQ(SUCCESS, KLogGetName(nullptr));
}

TEST_F(KLogTest, OpenFailureFallsBackToStandardError)
{
  klog.Threshold = 0; // no warning on the test's standard error: the set lacks ALL
  // A missing directory makes the open fail for each user, root included, which a test by
  // permissions would not.
  strcpy(LogFile, (Dir + "/missing/dir/kuvo.log").c_str());
  // The call reports the failure but leaves a log that works, with standard error as its stream
  // and a queue in place.
  EXPECT_EQ(FAILURE, KLogOpen(1));
  EXPECT_EQ(stderr, klog.logfp);
  EXPECT_EQ(klsOpen, klog.State.load());
  EXPECT_NE(nullptr, __LogQueue);
}

TEST_F(KLogTest, OpenedFileIsCloseOnExecWithModeAndPermissions)
{
  Open();
  int Fd = fileno(klog.logfp);
  // With this flag a program that the process starts does not inherit the log's descriptor.
  EXPECT_NE(0, fcntl(Fd, F_GETFD) & FD_CLOEXEC);
  struct stat St;
  ASSERT_EQ(0, stat(Path.c_str(), &St));
  // Only the server's user reads a new log: it may hold what users' jobs carry.
  EXPECT_EQ(0600u, St.st_mode & 07777);

  // Applied when the log is opened again, so the file that exists already changes from 0600 to
  // 0640.
  KSched.LogPermissions = 0640;
  ASSERT_EQ(SUCCESS, KLogOpen(2));
  ASSERT_EQ(0, stat(Path.c_str(), &St));
  EXPECT_EQ(0640u, St.st_mode & 07777);
}

TEST_F(KLogTest, ReopenAppendsAndEventStreamsFollowTheLog)
{
  Open(0);
  KLOG(0, fCORE, klINFO, "one\n");
  // The event stream shares the log's stream. A reopen has to move it along, or events would go to
  // a closed stream; a stream that is null stays null.
  KStat.eventfp = klog.logfp;
  KStat.eventcompatfp = nullptr;
  ASSERT_EQ(SUCCESS, KLogOpen(2));
  EXPECT_EQ(klog.logfp, KStat.eventfp);
  EXPECT_EQ(nullptr, KStat.eventcompatfp);
  KLOG(0, fCORE, klINFO, "two\n");
  std::vector<std::string> L = Lines(Log());
  // Both lines are in one file, so the second open appended and did not truncate.
  ASSERT_EQ(2u, L.size());
  EXPECT_EQ("one", Fields(L[0])[6]);
  EXPECT_EQ("two", Fields(L[1])[6]);
  ASSERT_EQ(SUCCESS, KLogShutdown());
  EXPECT_EQ(nullptr, KStat.eventfp) << "a closed log leaves no event stream behind";
}

// Fixture for rolling: a log with some content and a small size limit.
class KLogRollTest : public KLogTest {
 protected:
  void SetUp() override
  {
    KLogTest::SetUp();
    // At threshold 0 the log's own messages about rolling stay out of the file, so contents can be
    // compared exactly. Tests that look for those messages raise it to 3.
    Open(0);
    KLOG(0, fCORE, klINFO, "old content\n");
    // Read after the first line is written; this is what copy 1 must hold after a roll.
    OldLog = Log();
    ASSERT_FALSE(OldLog.empty());
  }
  std::string Copy(int N) { return Path + "." + std::to_string(N); }
  std::string OldLog;
};

TEST_F(KLogRollTest, RollShiftsNumberedCopies)
{
  WriteFile(Copy(1), "one");
  WriteFile(Copy(2), "two");
  WriteFile(Copy(3), "three");
  // The stamp alone has 28 characters, so the one line already exceeds this limit.
  MaxLogFileSize = 10;
  // With depth 3 copy 2 becomes copy 3, copy 1 becomes copy 2 and the log becomes copy 1. The old
  // copy 3 is overwritten, and there is no copy 4. The shift has to begin at the highest number,
  // or a copy would be overwritten before it has moved.
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, FALSE, 1, 3));
  EXPECT_EQ("two", ReadFile(Copy(3)));
  EXPECT_EQ("one", ReadFile(Copy(2)));
  EXPECT_EQ(OldLog, ReadFile(Copy(1)));
  EXPECT_FALSE(Exists(Copy(4)));
  EXPECT_EQ("", Log());
  KLOG(0, fCORE, klINFO, "new content\n");
  EXPECT_NE(std::string::npos, Log().find("new content"));
  EXPECT_EQ(std::string::npos, ReadFile(Copy(1)).find("new content"));
}

TEST_F(KLogRollTest, RolledCopyAndNewLogAreTheServersOnly)
{
  MaxLogFileSize = 10;
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, FALSE, 1, 3));
  // Renaming does not change a file's mode, so the copy keeps the 0600 it was created with, and
  // the new log gets the same.
  for (const std::string &P : {Path, Copy(1)}) {
    SCOPED_TRACE(P);
    struct stat St;
    ASSERT_EQ(0, stat(P.c_str(), &St));
    EXPECT_EQ(0600u, St.st_mode & 07777);
  }
}

TEST_F(KLogRollTest, RollAnnouncesRenamesInTheOldLog)
{
  klog.Threshold = 3;
  MaxLogFileSize = 10;
  ASSERT_EQ(SUCCESS, KLogRoll("", FALSE, 1, 2));
  // The announcements are looked for in copy 1, so they must be written before the log moves to
  // its new file.
  std::string Old = ReadFile(Copy(1));
  // No copy 1 exists before this roll, yet its shift to copy 2 is announced, ahead of the rename
  // of the log itself.
  EXPECT_EQ(1, Count(Old, "Rolling logfile '" + Path + ".1' to '" + Path + ".2'.\n")) << Old;
  EXPECT_EQ(1, Count(Old, "Rolling logfile '" + Path + "' to '" + Path + ".1'.\n")) << Old;
  EXPECT_LT(Old.find(Path + ".2"), Old.find("' to '" + Path + ".1'"));
  EXPECT_EQ(std::string::npos, Log().find("not rolling"));
}

TEST_F(KLogRollTest, NoRollBelowTheLimitOrWithoutOne)
{
  struct Row {
    const char *Name;
    int Max;
  };
  // A log exactly as large as the limit does not roll; it has to be larger. A limit of -1 switches
  // the size test off.
  const Row Rows[] = {{"size equal to limit", static_cast<int>(OldLog.size())},
                      {"size below limit", 1000000},
                      {"no limit", -1}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    MaxLogFileSize = R.Max;
    ASSERT_EQ(SUCCESS, KLogRoll(nullptr, FALSE, 1, 3));
    EXPECT_FALSE(Exists(Copy(1)));
    EXPECT_EQ(OldLog, Log());
  }
  klog.Threshold = 3;
  MaxLogFileSize = 1000000;
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, FALSE, 1, 3));
  // The size reported is that of the file before this message was added to it.
  EXPECT_NE(std::string::npos,
            Log().find("not rolling logs (" + std::to_string(OldLog.size()) + " < 1000000)"));
}

// The size limit holds within an iteration: once the lines written pass it, the next check
// between steps rolls the log, buffered lines included (the 46.8 MB file against a 10 MB limit).
TEST_F(KLogRollTest, RollIfFullKeepsTheLimitBetweenIterationSteps)
{
  MaxLogFileSize = 2000;
  ASSERT_EQ(SUCCESS, KLogStartBuffering());
  EXPECT_EQ(FALSE, KLogIsFull());
  ASSERT_EQ(SUCCESS, KLogRollIfFull(1, 3));
  EXPECT_FALSE(Exists(Copy(1))) << "below the limit nothing rolls";

  // Thirty lines with 100 letters each make more than 3000 bytes, above the limit of 2000 but far
  // from filling the queue's page. The lines may therefore still be in memory when the check runs.
  const std::string Text(100, 'b');
  for (int I = 0; I < 30; I++)
    KLOG(0, fCORE, klINFO, "busy %d %s\n", I, Text.c_str());
  EXPECT_EQ(TRUE, KLogIsFull()) << "the buffered lines count before they reach the file";
  ASSERT_EQ(SUCCESS, KLogRollIfFull(1, 3));
  std::string Old = ReadFile(Copy(1));
  // rfind from position 0 tests for a prefix without searching the rest of the text.
  EXPECT_EQ(0, Old.rfind(OldLog, 0)) << "the old content opens the copy";
  EXPECT_NE(std::string::npos, Old.find("busy 29 ")) << "queued lines went to the old file";
  EXPECT_EQ(FALSE, KLogIsFull()) << "the new file starts the count afresh";
  KLOG(0, fCORE, klINFO, "after the roll\n");
  EXPECT_EQ(std::string::npos, Log().find("busy 29 "));
}

TEST_F(KLogRollTest, RollIfFullNeverRollsWithoutALimitFileOrDuringATemporaryLog)
{
  const std::string Text(100, 'b');
  struct Row {
    const char *Name;
    int Max;
    bool TempLog;
  };
  const Row Rows[] = {{"no limit", -1, false}, {"temporary log in effect", 100, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    MaxLogFileSize = R.Max;
    // A name in OLogFile means that a temporary log is in effect. That blocks the roll although
    // the lines below exceed the limit of 100 bytes.
    KUStrCpy(KSched.OLogFile, R.TempLog ? Path.c_str() : "", sizeof(KSched.OLogFile));
    for (int I = 0; I < 30; I++)
      KLOG(0, fCORE, klINFO, "busy %d %s\n", I, Text.c_str());
    EXPECT_EQ(FALSE, KLogIsFull());
    ASSERT_EQ(SUCCESS, KLogRollIfFull(1, 3));
    EXPECT_FALSE(Exists(Copy(1)));
  }
  KSched.OLogFile[0] = '\0';
}

// A log reopened on a file that is already large counts what the file holds.
TEST_F(KLogRollTest, ReopenedFileCountsItsSize)
{
  KLogClose(FALSE);
  // Written while the log is closed. The file has 5001 bytes against a limit of 4000, and the
  // reopened log adds none, so the count must start from the size of the file.
  WriteFile(Path, std::string(5000, 'z') + "\n");
  MaxLogFileSize = 4000;
  ASSERT_EQ(SUCCESS, KLogOpen(1));
  EXPECT_EQ(TRUE, KLogIsFull());
}

TEST_F(KLogRollTest, ForcedRollWithSuffix)
{
  MaxLogFileSize = -1;
  // TRUE forces the roll although there is no limit, and the suffix takes the place of the copy
  // number, so no numbered copy appears.
  ASSERT_EQ(SUCCESS, KLogRoll(".failure", TRUE, 1, 3));
  EXPECT_EQ(OldLog, ReadFile(Path + ".failure"));
  EXPECT_FALSE(Exists(Copy(1)));
  EXPECT_EQ("", Log());
}

TEST_F(KLogRollTest, ZeroDepthOnlyReopens)
{
  FILE *Before = klog.logfp;
  // Depth 0 keeps no copies, so even a forced roll leaves the file with its content.
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, TRUE, 1, 0));
  EXPECT_FALSE(Exists(Copy(1)));
  EXPECT_EQ(OldLog, Log());
  EXPECT_NE(nullptr, klog.logfp);
  (void)Before;
}

TEST_F(KLogRollTest, NothingWhileTemporaryLogOrNoFile)
{
  MaxLogFileSize = 10;
  strcpy(KSched.OLogFile, "/var/log/kuvo.log");
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, TRUE, 1, 3));
  EXPECT_FALSE(Exists(Copy(1)));
  KSched.OLogFile[0] = '\0';
  // Without a file name the log goes to standard error, so a forced roll has nothing to rename.
  // The earlier file keeps its content.
  ASSERT_EQ(SUCCESS, KLogInitialize(nullptr, -1, 1));
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, TRUE, 1, 3));
  EXPECT_FALSE(Exists(Copy(1)));
  EXPECT_EQ(OldLog, Log());
}

TEST_F(KLogRollTest, RemovedLogIsReopened)
{
  MaxLogFileSize = 10;
  // Takes away the name while the log's stream still writes to the nameless file. The roll has to
  // notice the missing name and open a new file, or later lines would be lost.
  ASSERT_EQ(0, unlink(Path.c_str()));
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, FALSE, 1, 3));
  EXPECT_TRUE(Exists(Path));
  KLOG(0, fCORE, klINFO, "after removal\n");
  EXPECT_NE(std::string::npos, Log().find("after removal"));
}

TEST_F(KLogRollTest, FailedRenameRemovesTheSourceAndSaysSo)
{
  klog.Threshold = 3;
  MaxLogFileSize = 10;
  // A non-empty directory in the way of copy 1 makes the rename fail.
  ASSERT_EQ(0, mkdir(Copy(1).c_str(), 0755));
  WriteFile(Copy(1) + "/keep", "x");
  // The roll succeeds although the rename fails: the old log is removed so that the new one starts
  // without its content, and the new log records the loss.
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, FALSE, 1, 1));
  EXPECT_TRUE(Exists(Copy(1) + "/keep"));
  std::string New = Log();
  EXPECT_EQ(std::string::npos, New.find("old content"));
  EXPECT_NE(std::string::npos, New.find("log roll failed (old log removed)"));
}

TEST_F(KLogRollTest, QueuedLinesGoToTheOldFile)
{
  ASSERT_EQ(SUCCESS, KLogStartBuffering());
  ASSERT_TRUE(__LogQueue->GetIsBuffered());
  KLOG(0, fCORE, klINFO, "queued before roll\n");
  // The roll has to write the queue's page before it renames the file, or the line logged earlier
  // would end up in the new log.
  ASSERT_EQ(SUCCESS, KLogRoll(nullptr, TRUE, 1, 1));
  KLOG(0, fCORE, klINFO, "queued after roll\n");
  // Puts out what is still queued, so that the files can be compared.
  ASSERT_EQ(SUCCESS, KLogShutdown());
  std::string Old = ReadFile(Copy(1));
  EXPECT_NE(std::string::npos, Old.find("queued before roll"));
  EXPECT_EQ(std::string::npos, Old.find("queued after roll"));
  EXPECT_NE(std::string::npos, Log().find("queued after roll"));
}

// Lines of other threads are neither lost nor torn while the main thread rolls.
class KLogThreadTest : public KLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KLogThreadTest, LinesSurviveRollsWhole)
{
  // Threshold 0 leaves only the workers' lines in the files, as each line is parsed below.
  Open(0);
  if (GetParam()) {
    ASSERT_EQ(SUCCESS, KLogStartBuffering());
  }
  const int Threads = 4, Rolls = 20;
  std::atomic<bool> Go{false}, Stop{false};
  std::vector<int> Written(Threads, 0);
  std::vector<std::thread> Workers;
  // Each worker logs until the rolls are over, so lines and rolls overlap.
  for (int T = 0; T < Threads; T++)
    Workers.emplace_back([&, T]() {
      // Holds the workers back until all of them exist, so that they write at the same time.
      while (!Go.load())
        ;
      // Writes 100 lines at least, even if the rolls are over first, and goes on until Stop is
      // set.
      for (int I = 0; I < 100 || !Stop.load(); I++) {
        KLOG(0, fCORE, klINFO, "worker %d line %d\n", T, I);
        // Each worker changes only its own element, and the main thread reads them after the
        // joins, so no lock is needed.
        Written[T]++;
      }
    });
  Go = true;
  // The workers are joined before any check can end the test.
  int FailedRoll = -1;
  // Depth 21 is more than the 20 rolls, so no copy is overwritten and each line can still be
  // counted at the end.
  for (int R = 0; R < Rolls; R++) {
    // Notes the first failure and goes on. An assertion would leave the function with running
    // threads, and destroying a joinable std::thread ends the program.
    if (KLogRoll(nullptr, TRUE, R, Rolls + 1) != SUCCESS && FailedRoll < 0)
      FailedRoll = R;
  }
  Stop = true;
  for (auto &W : Workers)
    W.join();
  ASSERT_EQ(-1, FailedRoll) << "roll " << FailedRoll << " failed";
  ASSERT_EQ(SUCCESS, KLogShutdown());

  // Joins the files from newest to oldest, so the lines are counted and their order is not
  // checked.
  std::string All = Log();
  for (int N = 1; N <= Rolls; N++)
    All += ReadFile(Path + "." + std::to_string(N));
  std::vector<int> Seen(Threads, 0);
  for (const std::string &Line : Lines(All)) {
    std::vector<std::string> F = Fields(Line);
    // A torn line, or two run together, does not have seven fields.
    ASSERT_EQ(7u, F.size()) << Line;
    int T = -1, I = -1;
    ASSERT_EQ(2, sscanf(F[6].c_str(), "worker %d line %d", &T, &I)) << Line;
    ASSERT_TRUE(T >= 0 && T < Threads);
    Seen[T]++;
  }
  for (int T = 0; T < Threads; T++)
    EXPECT_EQ(Written[T], Seen[T]) << "worker " << T;
}

// With false the lines go straight to the stream, with true through the queue and its writer
// thread.
INSTANTIATE_TEST_SUITE_P(DirectAndBuffered, KLogThreadTest, ::testing::Values(false, true));

TEST_F(KLogTest, SignalsMoveTheThresholdWithinBounds)
{
  Open(2);
  // raise returns after the handler has run, so the threshold goes from 2 to 1, to 0 and then
  // stays at 0.
  for (int I = 0; I < 3; I++)
    ASSERT_EQ(0, raise(SIGUSR2));
  EXPECT_EQ(0, klog.Threshold.load());
  // The handler changes the threshold at once, but the report waits for this call or for the next
  // log statement.
  KLogReportLevelChanges();
  std::string Text = Log();
  EXPECT_EQ(1, Count(Text, "decreasing LOGLEVEL to 1\n")) << Text;
  EXPECT_EQ(1, Count(Text, "decreasing LOGLEVEL to 0\n"));
  EXPECT_EQ(1, Count(Text, "LOGLEVEL is already at min value 0\n"));
  // Compares the positions of the reports, which have to appear in the order of the signals.
  EXPECT_LT(Text.find("to 1\n"), Text.find("to 0\n"));
  EXPECT_LT(Text.find("to 0\n"), Text.find("min value"));
  EXPECT_EQ(3, Count(Text, "\tALERT\t"));
  std::string Sig = std::to_string(SIGUSR2);
  EXPECT_EQ(3, Count(Text, "received signal " + Sig + ".  "));

  klog.Threshold = 9;
  ASSERT_EQ(0, raise(SIGUSR1));
  // The first signal took the threshold from 9 to 10; this one finds it at the maximum and only
  // reports that.
  ASSERT_EQ(0, raise(SIGUSR1));
  EXPECT_EQ(10, klog.Threshold.load());
  klog.Threshold = 15;
  KLogLevelAdjust(SIGUSR1);
  EXPECT_EQ(15, klog.Threshold.load()) << "a higher configured threshold is left alone";
  KLOG(0, fCORE, klINFO, "next statement\n"); // writes the pending reports first
  Text = Log();
  EXPECT_EQ(1, Count(Text, "increasing LOGLEVEL to 10\n"));
  EXPECT_EQ(1, Count(Text, "LOGLEVEL is already at max value 10\n"));
  EXPECT_EQ(1, Count(Text, "LOGLEVEL is already at max value 15\n"));
  EXPECT_LT(Text.find("max value 15"), Text.find("next statement"));
  // At threshold 10 and 15 the handler's own trace line (verbosity 1) appears too.
  EXPECT_EQ(3, Count(Text, "KLogLevelAdjust(" + std::to_string(SIGUSR1) + ")\n"));
}

TEST_F(KLogTest, StandardErrorGoesToTheLogWhenAsked)
{
  // The threadsafe style starts the test program anew for the child, so the redirection of
  // standard error stays in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string P = Path;
  EXPECT_EXIT(
      {
        setenv("KUVOLOGSTDERR", "1", 1);
        KLogInitialize(P.c_str(), -1, 0);
        fprintf(stderr, "stray stderr text\n");
        fflush(stderr);
        ExitChild(ReadFile(P).find("stray stderr text") != std::string::npos);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each EXPECT_EXIT runs in a process of its own, so the variable set for the second child does not
// reach the first. The second child passes only if both halves hold: the line is missing from the
// file right after the statement and present after KLogShutdown has flushed the stream.
TEST_F(KLogTest, LinesReachTheFileAtOnceUnlessStreamBufferingIsAsked)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string P = Path;
  // Line-buffered by default: each line is in the file as soon as it is logged.
  EXPECT_EXIT(
      {
        klog.Threshold = 0;
        bmset(&klog.FacilityBM, fALL);
        KLogInitialize(P.c_str(), -1, 1);
        KLOG(0, fCORE, klINFO, "visible at once\n");
        ExitChild(ReadFile(P).find("visible at once") != std::string::npos);
      },
      ::testing::ExitedWithCode(0), "");
  // With KUVOENABLELOGBUFFERING the stream keeps its own buffer until flushed.
  EXPECT_EXIT(
      {
        setenv("KUVOENABLELOGBUFFERING", "1", 1);
        klog.Threshold = 0;
        bmset(&klog.FacilityBM, fALL);
        KLogInitialize(P.c_str(), -1, 1);
        KLOG(0, fCORE, klINFO, "held back\n");
        bool Held = ReadFile(P).find("held back") == std::string::npos;
        KLogShutdown();
        bool Flushed = ReadFile(P).find("held back") != std::string::npos;
        ExitChild(Held && Flushed);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
