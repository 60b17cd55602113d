/*
 * Tests the reading of the server's command line, which KSysProcessArgs does in two passes over
 * the same array. The pass with PreLoad TRUE handles options such as -c and -d, removes them from
 * the array and leaves the rest; the pass with FALSE then applies options such as -P, -S and -p to
 * the global KSched, KPar and klog. The result tells the caller to go on or to exit with success
 * or failure. Most tests are tables of command lines that run through the fixture's Pass helper,
 * which also captures standard error, and the table loops that check settings reset the globals
 * before a row.
 */
#include "KSysArgs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KSysTestUtil.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

using ksystest::Capture;
using ksystest::TempDir;

namespace {

// A mutable argument vector as main receives it.
class Words {
 public:
  Words(std::initializer_list<const char *> List)
  {
    // Store is filled completely before a pointer is taken, because a growing vector moves its
    // strings and would leave earlier pointers dangling. Moving a Words keeps the pointers good,
    // as the vector hands over its buffer and the strings stay where they are. The closing null
    // matches argv[argc].
    for (const char *W : List)
      Store.push_back(W);
    for (std::string &W : Store)
      Ptrs.push_back(W.data());
    Ptrs.push_back(nullptr);
  }
  // Stays at the number of words given at construction, even after a pass has removed some from
  // the array. A second pass needs the size of Left() instead.
  int Count() const { return static_cast<int>(Store.size()); }
  char **V() { return Ptrs.data(); }
  // The words left in the array, in order.
  std::vector<std::string> Left() const
  {
    std::vector<std::string> Out;
    // Reading stops at the first null, so this relies on the pass closing the shortened array with
    // a null of its own.
    for (std::size_t I = 0; I < Ptrs.size() && Ptrs[I] != nullptr; I++)
      Out.push_back(Ptrs[I]);
    return Out;
  }

 private:
  std::vector<std::string> Store;
  std::vector<char *> Ptrs;
};

// Compared as a whole with what the usage output writes, so a new or reworded option has to be
// changed here too, down to blanks and line ends.
const char *const UsageText =
  "Usage:   kuvo [FLAGS]\n"
  "  --about\n"
  "  --configfile=<CONFIG_FILE>\n"
  "  --eventdictionary\n"
  "  --help\n"
  "  --host=<SERVERHOST>\n"
  "  --keyfile=<KEYFILE>\n"
  "  --loglevel=<LOGLEVEL>\n"
  "  --port=<PORT>\n"
  "  --version\n"
  "  [ -a <NODEALLOCATIONPOLICY> ]\n"
  "  [ -b // BACKGROUND ]\n"
  "  [ -B <BACKFILLDEPTH> ]\n"
  "  [ -c <CONFIG_FILE> ]\n"
  "  [ -d // DEBUG_MODE ]\n"
  "  [ -e // STRICT STARTUP]\n"
  "  [ -h ] // HELP\n"
  "  [ -i <RMPOLLINTERVAL> ]\n"
  "  [ -l <LOGFILE> ]\n"
  "  [ -L <LOGLEVEL> ]\n"
  "  [ -m <MODE> ]\n"
  "  [ -p <PORT> ]\n"
  "  [ -P [<PAUSEDURATION>]] // PAUSE\n"
  "  [ -R <RECYCLEDURATION>[,savestate] ]\n"
  "  [ -s ] // Start with CP Restart State\n"
  "  [ -S [<STOPITERATION>]] // STOP\n"
  "  [ -v ] // VERSION\n"
  "  [ -? ] // HELP\n";

// A fixed clock makes times derived from it exact: a pause of 30 must end at 1700000030.
const long Now = 1700000000;

} // namespace

class KSysArgsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Reset();
    KSched.Time = Now;
    // The starting values differ from what the rows set, so that an ignored option can be told
    // from an applied one. Port 42559 has to survive a bad port value, and StopIteration -1 stands
    // for no stop iteration, because 0 is a valid one.
    KSched.ServerPort = 42559;
    KSched.State = kssmRunning;
    KSched.Mode = ksmNormal;
    KSched.StopIteration = -1;
  }
  void TearDown() override { Reset(); }

  static void Reset()
  {
    // The saved command line words are released while KSched still holds their pointers, ahead of
    // the reset of the structure.
    for (char *&W : KSched.ArgV)
      KUFree(&W);
    KSchedReset();
    KParReset();
    KLogReset();
  }

  // Runs one pass with standard error captured into *Err.
  static KSysArgsResultEnum Pass(Words &W, kbool_t PreLoad, std::string *Err = nullptr)
  {
    // The capture covers standard error alone, so tests of output on standard output set up their
    // own. W is changed by the call, and its remaining words can be read afterwards.
    Capture C(STDERR_FILENO);
    KSysArgsResultEnum R = KSysProcessArgs(W.Count(), W.V(), PreLoad);
    std::string Text = C.Text();
    if (Err != nullptr)
      *Err = Text;
    return R;
  }
};

TEST_F(KSysArgsTest, PreLoadPassTakesItsOptionsAndLeavesTheRest)
{
  // Want is the result of the pass, Left the words that must remain in the array, and Check looks
  // at the globals once the pass is over.
  struct Row {
    const char *Name;
    Words W;
    KSysArgsResultEnum Want;
    std::vector<std::string> Left;
    std::function<void()> Check;
  };
  std::vector<Row> Rows;
  Rows.push_back({"-c and its file are taken, -P 30 is left",
                  {"kuvo", "-c", "/etc/k.cfg", "-P", "30"},
                  ksarContinue,
                  {"kuvo", "-P", "30"},
                  [] { EXPECT_STREQ("/etc/k.cfg", KSched.ConfigFile); }});
  Rows.push_back({"-c with the file attached",
                  {"kuvo", "-c/srv/x.cfg"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_STREQ("/srv/x.cfg", KSched.ConfigFile); }});
  Rows.push_back({"switches -b -d -e -s",
                  {"kuvo", "-b", "-d", "-e", "-s"},
                  ksarContinue,
                  {"kuvo"},
                  [] {
                    EXPECT_EQ(TRUE, KSched.ForceBG);
                    EXPECT_EQ(TRUE, KSched.DebugMode);
                    EXPECT_EQ(TRUE, KSched.StrictConfigCheck);
                    EXPECT_EQ(TRUE, KSched.UseCPRestartState);
                  }});
  // The word after -H has to go with it. If it stayed behind, Left would show somehost; -d after
  // it shows that reading goes on at the right place.
  Rows.push_back({"-H takes its argument and is ignored",
                  {"kuvo", "-H", "somehost", "-d"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(TRUE, KSched.DebugMode); }});
  // Port 0 is accepted in the long form, whereas -p 0 in the other pass leaves the port alone.
  Rows.push_back({"long port 0 sets port 0",
                  {"kuvo", "--port=0"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(0, KSched.ServerPort); }});
  Rows.push_back({"long port in hexadecimal",
                  {"kuvo", "--port=0x10"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(16, KSched.ServerPort); }});
  // 65535 is the largest port. 65536 would become 0 if it were cut to 16 bits, so the value must
  // be checked before it is stored.
  Rows.push_back({"long port past 16 bits is ignored",
                  {"kuvo", "--port=65536"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  Rows.push_back({"long negative port is ignored",
                  {"kuvo", "--port=-1"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  Rows.push_back({"long port without a value is ignored",
                  {"kuvo", "--port"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  Rows.push_back({"long host",
                  {"kuvo", "--host=head.example.org"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_STREQ("head.example.org", KSched.ServerHost); }});
  Rows.push_back({"long configfile without a value is ignored",
                  {"kuvo", "--configfile="},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_STREQ("", KSched.ConfigFile); }});
  Rows.push_back({"long configfile",
                  {"kuvo", "--configfile=/a/b.cfg"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_STREQ("/a/b.cfg", KSched.ConfigFile); }});
  Rows.push_back({"long loglevel",
                  {"kuvo", "--loglevel=7"},
                  ksarContinue,
                  {"kuvo"},
                  [] { EXPECT_EQ(7, klog.Threshold.load()); }});
  Rows.push_back({"unknown long option is ignored",
                  {"kuvo", "--frobnicate=3"},
                  ksarContinue,
                  {"kuvo"},
                  [] {}});
  // An unknown letter cannot be judged in this pass, so it is kept without a message and the words
  // after it are still read. The pass with FALSE answers the same letter with the usage text.
  Rows.push_back({"unknown letter stays for the post-load pass",
                  {"kuvo", "-x", "-d"},
                  ksarContinue,
                  {"kuvo", "-x"},
                  [] { EXPECT_EQ(TRUE, KSched.DebugMode); }});
  Rows.push_back({"-? after other words stays for the post-load pass",
                  {"kuvo", "-d", "-?"},
                  ksarContinue,
                  {"kuvo", "-?"},
                  [] {}});
  // The word after -S starts with a dash and so is no argument of it. -d is handled here by
  // itself, and -S waits for the next pass.
  Rows.push_back({"-S followed by an option is left whole",
                  {"kuvo", "-S", "-d"},
                  ksarContinue,
                  {"kuvo", "-S"},
                  [] {}});

  for (Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework calls SetUp once for the whole test, so it is repeated here. Otherwise a port
    // or switch set by one row would still be there for the next.
    SetUp();
    std::string Err;
    EXPECT_EQ(R.Want, Pass(R.W, TRUE, &Err));
    EXPECT_EQ(R.Left, R.W.Left());
    // Ignored options are dropped silently in this pass: a row with a bad port must print nothing
    // either.
    EXPECT_EQ("", Err);
    R.Check();
  }
}

TEST_F(KSysArgsTest, ConfigFileWithoutNameEndsWithStatusOne)
{
  struct Row {
    const char *Name;
    Words W;
  };
  // -d must not be taken as the name of a file, so both rows count as a missing name and end the
  // program.
  Row Rows[] = {{"no word after -c", {"kuvo", "-c"}}, {"an option after -c", {"kuvo", "-c", "-d"}}};
  for (Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Err;
    EXPECT_EQ(ksarExitFailure, Pass(R.W, TRUE, &Err));
    EXPECT_EQ("ERROR:  invalid configfile specified\n", Err);
  }
}

TEST_F(KSysArgsTest, UsageTextIsExact)
{
  Capture C(STDERR_FILENO);
  EXPECT_EQ(SUCCESS, KSysShowUsage("kuvo"));
  EXPECT_EQ(UsageText, C.Text());
}

TEST_F(KSysArgsTest, UsageWithoutCommandPrintsNothing)
{
  Capture C(STDERR_FILENO);
  // An empty command name is treated like a null one: the call fails before it writes anything.
  EXPECT_EQ(FAILURE, KSysShowUsage(""));
  EXPECT_EQ(FAILURE, KSysShowUsage(nullptr));
  EXPECT_EQ("", C.Text());
}

TEST_F(KSysArgsTest, InformationOptionsPrintAndEndWithStatusZero)
{
  struct Row {
    const char *Name;
    Words W;
    kbool_t PreLoad;
  };
  // The place of -? matters. As the second word it is answered in either pass, but further back
  // the first pass leaves it and the second answers it. An unknown letter also ends with the usage
  // text, and with the success status rather than a failure.
  Row Rows[] = {
    {"-h", {"kuvo", "-h"}, TRUE},
    {"--help", {"kuvo", "--help"}, TRUE},
    {"-? as second word, pre-load", {"kuvo", "-?", "-d"}, TRUE},
    {"-? as second word, post-load", {"kuvo", "-?"}, FALSE},
    {"-? later, post-load", {"kuvo", "-S", "-?"}, FALSE},
    {"unknown letter, post-load", {"kuvo", "-x"}, FALSE},
  };
  for (Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Err;
    EXPECT_EQ(ksarExitSuccess, Pass(R.W, R.PreLoad, &Err));
    EXPECT_EQ(UsageText, Err);
  }
}

TEST_F(KSysArgsTest, VersionLines)
{
  {
    Words W{"kuvo", "-v"};
    // Version text goes to standard output, unlike usage text, so the pass is called directly
    // instead of through Pass.
    Capture Out(STDOUT_FILENO);
    EXPECT_EQ(ksarExitSuccess, KSysProcessArgs(W.Count(), W.V(), TRUE));
    EXPECT_EQ(std::string("Kuvo Workload Manager version ") + KUVO_VERSION + "\n", Out.Text());
  }
  {
    Words W{"kuvo", "--version"};
    Capture Out(STDOUT_FILENO);
    EXPECT_EQ(ksarExitSuccess, KSysProcessArgs(W.Count(), W.V(), TRUE));
    std::string Text = Out.Text();
    // The revision and changeset depend on the build. The text is therefore compared up to the
    // revision, then searched for the changeset label and checked for its closing bracket and
    // newline.
    std::string Head = std::string("kuvo server version ") + KUVO_VERSION + " (revision ";
    EXPECT_EQ(Head, Text.substr(0, Head.size()));
    EXPECT_NE(std::string::npos, Text.find(", changeset "));
    EXPECT_EQ(")\n", Text.substr(Text.size() - 2));
  }
}

TEST_F(KSysArgsTest, EventDictionaryGoesToStandardOutput)
{
  Words W{"kuvo", "--eventdictionary"};
  Capture Out(STDOUT_FILENO);
  EXPECT_EQ(ksarExitSuccess, KSysProcessArgs(W.Count(), W.V(), TRUE));
  EXPECT_FALSE(Out.Text().empty());
}

TEST_F(KSysArgsTest, AboutNamesTheConfigurationDirectoryAndItsSource)
{
  TempDir D;
  // The environment is the child's own; the test's stays as it was.
  int Status = ksystest::RunInChild([&] {
    // Both outputs go into files because the child's variables are not visible to the parent. The
    // comparisons are made in the parent, after the exit status has shown that the child got
    // through.
    unsetenv("KUVOHOMEDIR");
    Capture C1(STDERR_FILENO);
    KSysShowAbout();
    ksystest::WriteFile(D / "plain", C1.Text());
    setenv("KUVOHOMEDIR", "/srv/kuvo", 1);
    Capture C2(STDERR_FILENO);
    KSysShowAbout();
    ksystest::WriteFile(D / "env", C2.Text());
    return 0;
  });
  ASSERT_TRUE(ksystest::ExitedWith(Status, 0));

  std::string Plain = ksystest::ReadFile(D / "plain");
  std::string Env = ksystest::ReadFile(D / "env");
  EXPECT_EQ("Defaults:   server=:42559  cfgdir=/opt/kuvo  vardir=/opt/kuvo\n",
            Plain.substr(0, Plain.find('\n') + 1));
  // KUVOHOMEDIR replaces the configuration directory and adds the (env) mark, but vardir keeps its
  // built-in value.
  EXPECT_EQ("Defaults:   server=:42559  cfgdir=/srv/kuvo (env)  vardir=/opt/kuvo\n",
            Env.substr(0, Env.find('\n') + 1));
  EXPECT_NE(std::string::npos, Plain.find("\nBuild dir:  "));
  EXPECT_NE(std::string::npos, Plain.find("\nBuild args: NA\n"));
  EXPECT_NE(std::string::npos, Plain.find("\nCompiled as little endian.\n"));
  EXPECT_NE(std::string::npos, Plain.find(std::string("\nVersion: kuvo server ") + KUVO_VERSION));
}

TEST_F(KSysArgsTest, PostLoadPassChangesSettings)
{
  struct Row {
    const char *Name;
    Words W;
    std::function<void()> Check;
  };
  std::vector<Row> Rows;
  Rows.push_back({"-P 30 pauses until 30 seconds later", {"kuvo", "-P", "30"}, [] {
                    EXPECT_EQ(kssmPaused, KSched.State);
                    EXPECT_EQ(Now, KSched.StateMTime);
                    EXPECT_EQ(Now + 30, KSched.ResumeTime);
                  }});
  // ResumeTime 0 stands for a pause without an end, which is why the row above needs a nonzero
  // time.
  Rows.push_back({"-P alone pauses without end", {"kuvo", "-P"}, [] {
                    EXPECT_EQ(kssmPaused, KSched.State);
                    EXPECT_EQ(0, KSched.ResumeTime);
                  }});
  // Without a number the state becomes stopped at once and StopIteration is left at -1. The -d
  // that follows is accepted in this pass without a message.
  Rows.push_back({"-S followed by an option stops at start", {"kuvo", "-S", "-d"}, [] {
                    EXPECT_EQ(kssmStopped, KSched.State);
                    EXPECT_EQ(-1, KSched.StopIteration);
                  }});
  Rows.push_back({"-S 5 stops after iteration 5", {"kuvo", "-S", "5"}, [] {
                    EXPECT_EQ(kssmRunning, KSched.State);
                    EXPECT_EQ(5, KSched.StopIteration);
                  }});
  // 0 is a real argument here: the server keeps running and stops by iteration, which differs from
  // -S with no number at all.
  Rows.push_back({"-S 0 stops after iteration 0", {"kuvo", "-S", "0"}, [] {
                    EXPECT_EQ(kssmRunning, KSched.State);
                    EXPECT_EQ(0, KSched.StopIteration);
                  }});
  // In the short form 0 and text are both refused, silently, and the port keeps its starting
  // value.
  Rows.push_back({"-p 0 leaves the port", {"kuvo", "-p", "0"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  Rows.push_back({"-p text leaves the port", {"kuvo", "-p", "abc"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  Rows.push_back({"-p 4000", {"kuvo", "-p", "4000"}, [] { EXPECT_EQ(4000, KSched.ServerPort); }});
  Rows.push_back({"-p 65535", {"kuvo", "-p", "65535"},
                  [] { EXPECT_EQ(65535, KSched.ServerPort); }});
  Rows.push_back({"-p past 16 bits leaves the port", {"kuvo", "-p", "65536"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  // 4294971296 is 2 to the power of 32 plus 4000. Stored in 32 bits it would turn into the valid
  // port 4000, so the range check has to see the full value.
  Rows.push_back({"-p that would be cut to 4000 leaves the port", {"kuvo", "-p", "4294971296"},
                  [] { EXPECT_EQ(42559, KSched.ServerPort); }});
  Rows.push_back({"-m test means monitor", {"kuvo", "-m", "tEsT"},
                  [] { EXPECT_EQ(ksmMonitor, KSched.Mode); }});
  Rows.push_back({"-m interactive", {"kuvo", "-m", "interactive"},
                  [] { EXPECT_EQ(ksmInteractive, KSched.Mode); }});
  Rows.push_back({"-m unknown keeps the mode", {"kuvo", "-m", "sideways"},
                  [] { EXPECT_EQ(ksmNormal, KSched.Mode); }});
  // The part before the comma is a duration, 1:00:00 being 3600 seconds, and is added to the
  // current time. The part after it is kept as text in RecycleArgs.
  Rows.push_back({"-R with savestate", {"kuvo", "-R", "1:00:00,savestate"}, [] {
                    EXPECT_EQ(Now + 3600, KSched.RestartTime);
                    EXPECT_STREQ("savestate", KSched.RecycleArgs);
                  }});
  Rows.push_back({"-R 0 sets no restart", {"kuvo", "-R", "0"}, [] {
                    EXPECT_EQ(0, KSched.RestartTime);
                    EXPECT_STREQ("", KSched.RecycleArgs);
                  }});
  Rows.push_back({"-i in any base", {"kuvo", "-i", "0x10"},
                  [] { EXPECT_EQ(16, KSched.MaxRMPollInterval); }});
  Rows.push_back({"-L", {"kuvo", "-L", "5"}, [] { EXPECT_EQ(5, klog.Threshold.load()); }});
  Rows.push_back({"-B in any base sets the global backfill depth", {"kuvo", "-B", "0x10"},
                  [] { EXPECT_EQ(16, KPar[0].BFDepth); }});
  // These letters have to take their numbers with them and go through without a warning; no
  // setting is checked for them.
  Rows.push_back({"-D, -n, -N are accepted", {"kuvo", "-D", "1", "-n", "2", "-N", "3"}, [] {}});

  for (Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    std::string Err;
    EXPECT_EQ(ksarContinue, Pass(R.W, FALSE, &Err));
    EXPECT_EQ("", Err);
    R.Check();
  }
}

TEST_F(KSysArgsTest, UnknownAllocationPolicyIsIgnored)
{
  // Both entries get a known policy first, so the test can see that a bad name changes neither of
  // them.
  KPar[0].NAllocPolicy = knalFirstSet;
  KPar[1].NAllocPolicy = knalFirstSet;
  Words W{"kuvo", "-a", "sideways"};
  std::string Err;
  EXPECT_EQ(ksarContinue, Pass(W, FALSE, &Err));
  EXPECT_EQ("WARNING:  invalid node access policy 'sideways' specified - setting ignored\n", Err);
  EXPECT_EQ(knalFirstSet, KPar[0].NAllocPolicy);
  EXPECT_EQ(knalFirstSet, KPar[1].NAllocPolicy);
}

TEST_F(KSysArgsTest, ForcedModeIsNotChanged)
{
  // Once ForceMode is set, -m has no effect, although normal is a valid mode name.
  KSched.ForceMode = ksmSim;
  KSched.Mode = ksmSim;
  Words W{"kuvo", "-m", "normal"};
  EXPECT_EQ(ksarContinue, Pass(W, FALSE));
  EXPECT_EQ(ksmSim, KSched.Mode);
}

TEST_F(KSysArgsTest, MissingArgumentsWarnAndAreIgnored)
{
  const char Letters[] = {'a', 'B', 'i', 'l', 'L', 'R'};
  for (char L : Letters) {
    SCOPED_TRACE(std::string(1, L));
    SetUp();
    std::string Flag = std::string("-") + L;
    // The letter is the last word, so no argument can follow it. The pass warns and goes on
    // instead of ending, and the checks below make sure that no restart time or log file was set
    // from nothing.
    Words W{"kuvo", Flag.c_str()};
    std::string Err;
    EXPECT_EQ(ksarContinue, Pass(W, FALSE, &Err));
    EXPECT_EQ(std::string("WARNING:  expected arg not supplied for '-") + L + "' -- ignoring.\n",
              Err);
    EXPECT_EQ(0, KSched.RestartTime);
    EXPECT_STREQ("", KSched.LogFile);
  }
}

TEST_F(KSysArgsTest, BothPassesTogether)
{
  Words W{"kuvo", "-c", "k.cfg", "-P", "30", "-d", "-S", "0"};
  EXPECT_EQ(ksarContinue, KSysProcessArgs(W.Count(), W.V(), TRUE));
  // The first pass takes -c k.cfg and -d out of the eight words and leaves five: kuvo, -P, 30, -S
  // and 0. The count must come from Left(), since W.Count() would still say eight. Options apply
  // in order, so -S 0 ends the pause that -P set but leaves its ResumeTime in place.
  EXPECT_EQ(ksarContinue, KSysProcessArgs(static_cast<int>(W.Left().size()), W.V(), FALSE));
  EXPECT_STREQ("k.cfg", KSched.ConfigFile);
  EXPECT_EQ(TRUE, KSched.DebugMode);
  EXPECT_EQ(kssmRunning, KSched.State); // -S 0 came after -P
  EXPECT_EQ(0, KSched.StopIteration);
  EXPECT_EQ(Now + 30, KSched.ResumeTime);
}

TEST_F(KSysArgsTest, LogFileIsOpenedInTheLogDirectory)
{
  TempDir D;
  struct Row {
    const char *Name;
    std::string LogDir;
    std::string Arg;
    std::string Want;
  };
  // A relative name is joined to the log directory with exactly one slash, whether or not the
  // directory ends in one. An absolute name ignores the directory, which the missing /nonexistent/
  // proves.
  const Row Rows[] = {
    {"relative name, directory with slash", D.Path + "/", "k.log", D.Path + "/k.log"},
    {"relative name, directory without slash", D.Path, "k.log", D.Path + "/k.log"},
    {"absolute name", "/nonexistent/", D.Path + "/abs.log", D.Path + "/abs.log"},
    {"no log directory", "", D.Path + "/plain.log", D.Path + "/plain.log"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    KUStrCpy(KSched.LogDir, R.LogDir.c_str(), sizeof(KSched.LogDir));
    Words W{"kuvo", "-l", R.Arg.c_str()};
    EXPECT_EQ(ksarContinue, Pass(W, FALSE));
    // KSched.LogFile keeps the argument as it was typed; the joined path is the one the log
    // reports as its name.
    EXPECT_EQ(R.Arg, KSched.LogFile);
    char *Name = nullptr;
    KLogGetName(&Name);
    ASSERT_NE(nullptr, Name);
    EXPECT_EQ(R.Want, Name);
    // The name handed out by KLogGetName is the caller's to release.
    KUFree(&Name);
    EXPECT_EQ(0, access(R.Want.c_str(), F_OK));
    KLogReset();
  }
}

TEST_F(KSysArgsTest, LogFileInHomeDirectoryIsExpanded)
{
  struct passwd *PW = getpwuid(getuid());
  ASSERT_NE(nullptr, PW);
  std::string Home = PW->pw_dir;
  // A path starting with ~ leads to the real home directory, so a temporary directory cannot be
  // used here. The process number keeps runs at the same time from sharing the directory.
  std::string Sub = ".ksysargstest." + std::to_string(getpid());
  if (mkdir((Home + "/" + Sub).c_str(), 0700) != 0)
    GTEST_SKIP() << "home directory not writable";

  // The temporary string lives until the end of this statement, which is long enough because Words
  // copies its text.
  Words W{"kuvo", "-l", ("~/" + Sub + "/k.log").c_str()};
  EXPECT_EQ(ksarContinue, Pass(W, FALSE));
  std::string Want = Home + "/" + Sub + "/k.log";
  // After expansion of ~ the setting holds the full path, not the typed one.
  EXPECT_EQ(Want, KSched.LogFile);
  EXPECT_EQ(0, access(Want.c_str(), F_OK));
  // The log is reset before its file is deleted, and the file goes before the directory, because
  // rmdir removes empty directories only.
  KLogReset();
  unlink(Want.c_str());
  rmdir((Home + "/" + Sub).c_str());
}

TEST_F(KSysArgsTest, LogFileOfUnknownUserIsRefused)
{
  // The test needs a user name that does not exist on the machine. If it cannot be expanded, the
  // option is dropped with a warning and no log is opened under the literal name.
  Words W{"kuvo", "-l", "~nosuchuser4711/k.log"};
  std::string Err;
  EXPECT_EQ(ksarContinue, Pass(W, FALSE, &Err));
  EXPECT_EQ("WARNING:  cannot expand log file '~nosuchuser4711/k.log' -- ignoring.\n", Err);
  EXPECT_STREQ("", KSched.LogFile);
  char *Name = nullptr;
  KLogGetName(&Name);
  EXPECT_EQ(nullptr, Name);
}

TEST_F(KSysArgsTest, KeyFileLoadsItsFirstWord)
{
  TempDir D;
  std::string Long(80, 'k');
  struct Row {
    const char *Name;
    std::string Text;
    std::string Want;
  };
  // Leading blanks are skipped and the key ends at the next blank, so the other words are not part
  // of it. A word of 80 characters is cut to 64 and still accepted.
  const Row Rows[] = {
    {"first word", "  secret-one other words\n", "secret-one"},
    {"cut at 64 characters", Long + "\n", std::string(64, 'k')},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    // Mode 0600 matters: a key file that others can write to is refused before its key is used.
    ksystest::WriteFile(D / "key", R.Text, 0600);
    std::string Opt = "--keyfile=" + (D / "key");
    Words W{"kuvo", Opt.c_str()};
    EXPECT_EQ(ksarContinue, Pass(W, TRUE));
    EXPECT_EQ(R.Want, KSched.DefaultCSKey);
  }
}

TEST_F(KSysArgsTest, KeyFileFailuresEndWithStatusOne)
{
  TempDir D;
  {
    SCOPED_TRACE("no value");
    // An empty value prints the same usage text as --help but returns the failure status.
    Words W{"kuvo", "--keyfile="};
    std::string Err;
    EXPECT_EQ(ksarExitFailure, Pass(W, TRUE, &Err));
    EXPECT_EQ(UsageText, Err);
  }
  {
    SCOPED_TRACE("missing file");
    std::string Opt = "--keyfile=" + (D / "absent");
    Words W{"kuvo", Opt.c_str()};
    std::string Err;
    EXPECT_EQ(ksarExitFailure, Pass(W, TRUE, &Err));
    // The message carries the path along with the system error number and its text; 2 is ENOENT on
    // Linux.
    EXPECT_EQ("ERROR:    cannot open keyfile '" + (D / "absent") +
                "' errno: 2, (No such file or directory)\n",
              Err);
  }
  {
    SCOPED_TRACE("writable by others");
    ksystest::WriteFile(D / "open", "secret\n", 0666);
    std::string Opt = "--keyfile=" + (D / "open");
    Words W{"kuvo", Opt.c_str()};
    std::string Err;
    EXPECT_EQ(ksarExitFailure, Pass(W, TRUE, &Err));
    EXPECT_NE(std::string::npos, Err.find("not writable by others"));
    // The refusal must not repeat the contents of the key file, since the message goes to standard
    // error, and no key may be left in KSched.
    EXPECT_EQ(std::string::npos, Err.find("secret"));
    EXPECT_STREQ("", KSched.DefaultCSKey);
  }
}

TEST_F(KSysArgsTest, LongCommandLineIsSavedAsItsFirst127Words)
{
  std::vector<std::string> Store;
  Store.push_back("kuvo");
  // Makes 130 words, kuvo and w1 to w129. The saved copy holds 127 of them, so w126 sits at index
  // 126 and index 127 stays null to close the list. The pass itself still succeeds with the longer
  // line.
  for (int I = 1; I < 130; I++)
    Store.push_back("w" + std::to_string(I));
  std::vector<char *> Ptrs;
  for (std::string &S : Store)
    Ptrs.push_back(S.data());
  Ptrs.push_back(nullptr);

  EXPECT_EQ(ksarContinue, KSysProcessArgs(static_cast<int>(Store.size()), Ptrs.data(), TRUE));
  EXPECT_EQ(127, KSched.ArgC);
  EXPECT_STREQ("kuvo", KSched.ArgV[0]);
  EXPECT_STREQ("w126", KSched.ArgV[126]);
  EXPECT_EQ(nullptr, KSched.ArgV[127]);
}

TEST_F(KSysArgsTest, BuildConstants)
{
  char Buf[64];
  EXPECT_EQ(SUCCESS, KCGetVarDir(Buf, sizeof(Buf)));
  EXPECT_STREQ("/opt/kuvo", Buf);
  EXPECT_EQ(SUCCESS, KCGetEtcDir(Buf, sizeof(Buf)));
  EXPECT_STREQ("/opt/kuvo", Buf);
  EXPECT_EQ(SUCCESS, KCGetBuildArgs(Buf, sizeof(Buf)));
  EXPECT_STREQ("NA", Buf);
  // A size of 5 leaves room for four characters and the closing zero, so the path is cut to /opt
  // and the call still counts as a success.
  EXPECT_EQ(SUCCESS, KCGetVarDir(Buf, 5));
  EXPECT_STREQ("/opt", Buf);
  // A null buffer or a size of 0 leaves no room even for the closing zero, and is a failure.
  EXPECT_EQ(FAILURE, KCGetBuildHost(nullptr, 10));
  EXPECT_EQ(FAILURE, KCGetBuildDir(Buf, 0));
  EXPECT_EQ(SUCCESS, KCGetBuildDate(Buf, sizeof(Buf)));
  EXPECT_NE('\0', Buf[0]);
  EXPECT_STREQ("THREADSAFE,64,KCOMMTHREAD", KSysShowBuildInfo());
  // The second call must give the same text as the first, not one added to the end of it.
  EXPECT_STREQ("THREADSAFE,64,KCOMMTHREAD", KSysShowBuildInfo());

  Capture C(STDERR_FILENO);
  KSysShowEndianness();
  EXPECT_EQ("Compiled as little endian.\n", C.Text());
}
