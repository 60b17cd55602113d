/*
 * Checks where a client program's settings come from: command line options, environment variables,
 * the configuration file with its fallbacks, and the key file that helps choose the signing
 * algorithm. The results land in globals, so the fixture resets them around each test and provides
 * a temporary directory for the files a test writes. Misuse does not end the process but is
 * recorded in KCExit, where the tests read the status and text. The last test stands apart from
 * the fixture: it runs the client's and the scheduler's readers over the same SCHEDCFG lines and
 * compares what they leave in KSched.
 */
#include "KClientStart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KClientSend.h"
#include "KLog.h"
#include "KSchedCfg.h"
#include "KUBitmap.h"
#include "KUCode.h"
#include "KUKey.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KCStartTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KClientReset();
    KCScriptReset();
    // Variables inherited from the shell that runs the tests could otherwise name a server or a
    // key file and decide the outcome.
    for (const char *V : {"KUVOSERVER", "SERVERHOST", "SERVERPORT", "KUVOPARTITION",
                          "CLIENTTIMEOUT", "KAUTH_FILE"})
      unsetenv(V);
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char T[] = "/tmp/kcstartXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(T));
    Dir = T;
  }
  void TearDown() override
  {
    // TearDown runs even when the assertion in SetUp failed. Dir is then empty, and the command
    // removes nothing.
    std::string Cmd = "rm -rf '" + Dir + "'";
    (void)!system(Cmd.c_str());
    KClientReset();
    KCScriptReset();
    KSchedReset();
    ClientMaxPrimaryRetry = 0;
    ClientMaxPrimaryRetryTimeout = 0;
  }
  // Puts Text into the file Rel under Dir, making the directories on the way. The result of mkdir
  // is ignored because a directory may be there from an earlier call.
  void Write(const std::string &Rel, const std::string &Text)
  {
    std::string P = Dir + "/" + Rel;
    // The search starts behind Dir and its slash, so only parts of Rel are created:
    // "home/etc/kuvo.cfg" makes Dir/home and then Dir/home/etc.
    for (size_t Slash = Dir.size() + 1; (Slash = P.find('/', Slash)) != std::string::npos; Slash++)
      mkdir(P.substr(0, Slash).c_str(), 0700);
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file when Write returns.
    std::ofstream(P) << Text;
  }
  // Runs KCProcessGeneralArgs on Words (slot 0 added); the words left behind.
  int Args(std::vector<std::string> Words, std::vector<std::string> *Left = nullptr)
  {
    Words.insert(Words.begin(), "kcmd");
    std::vector<char *> V;
    // The pointers lead into the strings of Words, this function's own copy. They are taken after
    // the insert, which would have moved the strings.
    for (std::string &W : Words)
      V.push_back(W.data());
    // The list ends with a null pointer as argv does, but N does not count it.
    V.push_back(nullptr);
    int N = static_cast<int>(Words.size());
    int rc = KCProcessGeneralArgs(kcsKJobCtl, V.data(), &N, nullptr);
    if (Left != nullptr) {
      Left->clear();
      // N is read again after the call and null slots are skipped, so a word counts as removed
      // whether the list was shortened or its slot was cleared.
      for (int I = 1; I < N; I++)
        if (V[I] != nullptr)
          Left->push_back(V[I]);
    }
    return rc;
  }

  std::string Dir;
};

TEST_F(KCStartTest, LongOptionsFillTheSettings)
{
  std::vector<std::string> Left;
  EXPECT_EQ(SUCCESS, Args({"-c", "--host=h1", "--port=4000", "--timeout=20", "job.1",
                           "--format", "--flags=a", "--flags=b", "--msg=hi"},
                          &Left));
  EXPECT_STREQ("h1", C.ServerHost);
  EXPECT_EQ(4000, C.ServerPort);
  // The option is given in seconds and stored in microseconds: 20 becomes 20000000.
  EXPECT_EQ(20000000L, C.Timeout);
  EXPECT_EQ(kfmXML, C.Format);
  // A repeated --flags adds to the earlier value after a comma instead of replacing it.
  EXPECT_EQ("a,b", C.CmdFlags);
  EXPECT_EQ("hi", C.Msg);
  // The short option and the plain word are left for the program's own parsing, in their old
  // order.
  EXPECT_EQ((std::vector<std::string>{"-c", "job.1"}), Left);
  EXPECT_FALSE(KCExit.Requested);
}

TEST_F(KCStartTest, LongOptionEdgeCases)
{
  // A long timeout is capped at 3000 seconds.
  EXPECT_EQ(SUCCESS, Args({"--timeout=3600"}));
  // 3600 is cut to 3000 seconds, which is 3000000000 microseconds and more than a signed 32-bit
  // integer can hold.
  EXPECT_EQ(3000000000L, C.Timeout);
  // "format" with any value selects XML.
  KClientReset();
  EXPECT_EQ(SUCCESS, Args({"--format=whatever"}));
  EXPECT_EQ(kfmXML, C.Format);
  // "rmflags" takes every later word, options included.
  KClientReset();
  std::vector<std::string> Left;
  EXPECT_EQ(SUCCESS, Args({"-x", "--rmflags", "--host=h2", "-q", "--port=1"}, &Left));
  // Each word taken gets a blank in front, hence the one at the start. As --host=h2 was taken this
  // way, it does not set the server host.
  EXPECT_EQ(" --host=h2 -q --port=1", C.PeerFlags);
  EXPECT_STREQ("", C.ServerHost);
  EXPECT_EQ((std::vector<std::string>{"-x"}), Left);
}

TEST_F(KCStartTest, MisuseAndHelpEndTheProgram)
{
  // Status and Text are what KCExit must hold afterwards. The 20-digit timeout is refused as
  // invalid, not capped at 3000 seconds as 3600 is. A bare --host counts as an unknown flag, while
  // a bare --port has its own message.
  struct Row {
    const char *Name;
    std::vector<std::string> Words;
    int Status;
    const char *Text;
  } Rows[] = {
    {"host without value is unknown", {"--host"}, 1, "ERROR:  Unknown flag: 'host'\n"},
    {"unknown flag", {"--bogus=1"}, 1, "ERROR:  Unknown flag: 'bogus=1'\n"},
    {"port without value", {"--port"}, 1, "ERROR:  port not specified\n"},
    {"port not a number", {"--port=abc"}, 1, "ERROR:  port not specified\n"},
    {"timeout not a number", {"--timeout=abc"}, 1, "ERROR:  invalid timeout 'abc'\n"},
    {"negative timeout", {"--timeout=-5"}, 1, "ERROR:  invalid timeout '-5'\n"},
    {"timeout beyond 64 bits", {"--timeout=99999999999999999999"}, 1,
     "ERROR:  invalid timeout '99999999999999999999'\n"},
    {"timeout without value", {"--timeout"}, 1, "ERROR:  invalid timeout ''\n"},
    {"loglevel not a number", {"--loglevel=high"}, 1, "ERROR:  invalid loglevel 'high'\n"},
    {"configfile without value", {"--configfile"}, 1, "ERROR:  configfile not specified\n"},
    {"help", {"--help"}, 0, ""},
    {"unreadable keyfile", {"--keyfile=/nonexistent/key"}, 1,
     "ERROR:    cannot open keyfile '/nonexistent/key' errno: 2, (No such file or directory)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Reset for each row, so that an exit request or a setting from the row before cannot satisfy
    // this one.
    KClientReset();
    KCScriptReset();
    // Help returns FAILURE too, since the program is not to go on; its status of 0 and empty text
    // set it apart from misuse.
    EXPECT_EQ(FAILURE, Args(R.Words));
    EXPECT_TRUE(KCExit.Requested);
    EXPECT_EQ(R.Status, KCExit.Status);
    EXPECT_EQ(R.Text, KCExit.Text);
  }
}

TEST_F(KCStartTest, KeyFileOptionReadsTheFirstWord)
{
  // Blanks before the key and everything after the first word must be dropped, which leaves
  // "s3cret-key".
  Write("key", "  s3cret-key other\n");
  EXPECT_EQ(SUCCESS, Args({"--keyfile=" + Dir + "/key"}));
  EXPECT_EQ("s3cret-key", C.ServerCSKey);
}

TEST_F(KCStartTest, LogLevelBeforeStartUp)
{
  std::vector<std::string> W = {"kcmd", "-x", "--loglevel=7", "--other"};
  std::vector<char *> V;
  for (std::string &S : W)
    V.push_back(S.data());
  V.push_back(nullptr);
  // Starts from 0, so the 7 below can come only from the option.
  klog.Threshold = 0;
  KCGetCLILogLevel(V.data(), 4);
  EXPECT_EQ(7, klog.Threshold.load());
  EXPECT_FALSE(KCExit.Requested);
  EXPECT_EQ("--loglevel=7", W[2]); // the caller's words stay
  // V[2] still leads to this string, and the shorter text takes the place of the old one, so the
  // next call sees the option without a value.
  W[2] = "--loglevel";
  KCGetCLILogLevel(V.data(), 4);
  EXPECT_TRUE(KCExit.Requested);
  EXPECT_EQ("invalid loglevel received\n", KCExit.Text);
  klog.Threshold = 0;
}

TEST_F(KCStartTest, EnvironmentNamesServerAndPartition)
{
  // Ports may be written as C numbers: "0x10" is 16 and "010", being octal, is 8. With nothing
  // set, host and port keep the caller's "old" and 99, but the partition, empty before the call,
  // becomes "ALL".
  struct Row {
    const char *Name, *Server, *Host, *Port, *Part;
    const char *WantHost, *WantPart;
    int WantPort;
  } Rows[] = {
    {"host and port", "h1:4100", nullptr, nullptr, nullptr, "h1", "ALL", 4100},
    {"blank separator, hex port", "h2 0x10", nullptr, nullptr, "p1", "h2", "p1", 16},
    {"separate variables", nullptr, "h3", "010", nullptr, "h3", "ALL", 8},
    {"nothing set keeps values", nullptr, nullptr, nullptr, nullptr, "old", "ALL", 99},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A null in the row removes the variable, so no value lingers from the row before.
    auto Set = [](const char *N, const char *V) { V ? setenv(N, V, 1) : unsetenv(N); };
    Set("KUVOSERVER", R.Server);
    Set("SERVERHOST", R.Host);
    Set("SERVERPORT", R.Port);
    Set("KUVOPARTITION", R.Part);
    char Host[KCC_HOST_SIZE] = "old", Part[KCC_HOST_SIZE] = "";
    int Port = 99;
    EXPECT_EQ(SUCCESS, KCLoadEnvironment(Part, Host, &Port));
    EXPECT_STREQ(R.WantHost, Host);
    EXPECT_STREQ(R.WantPart, Part);
    EXPECT_EQ(R.WantPort, Port);
  }
  for (const char *V : {"KUVOSERVER", "SERVERHOST", "SERVERPORT", "KUVOPARTITION"})
    unsetenv(V);
}

TEST_F(KCStartTest, ConfigurationFileAndItsFallbacks)
{
  // Points the system-wide file into the temporary directory, so that the configuration of the
  // machine running the tests plays no part.
  KSched.SysCfgFile = Dir + "/sys/kuvo.cfg";
  kccfg_t Cfg;
  // None of the three files: start-up fails.
  EXPECT_EQ(FAILURE, KCLoadConfig(&Cfg, (Dir + "/home").c_str(), "kuvo.cfg"));

  // The system-wide file is the last fallback.
  Write("sys/kuvo.cfg", "SERVERHOST sysHost\n");
  // Cleared before each further load, so that a directory noted by an earlier one cannot steer the
  // search.
  KSched.CfgDir[0] = '\0';
  Cfg = kccfg_t{};
  EXPECT_EQ(SUCCESS, KCLoadConfig(&Cfg, (Dir + "/home").c_str(), "kuvo.cfg"));
  EXPECT_STREQ("sysHost", Cfg.ServerHost);

  // "etc/kuvo.cfg" under the directory comes before it.
  Write("home/etc/kuvo.cfg", "SERVERHOST etcHost\nSERVERCSALGO nosuchalgo\n");
  KSched.CfgDir[0] = '\0';
  Cfg = kccfg_t{};
  EXPECT_EQ(SUCCESS, KCLoadConfig(&Cfg, (Dir + "/home").c_str(), "kuvo.cfg"));
  EXPECT_STREQ("etcHost", Cfg.ServerHost);
  // An algorithm name that is not known does not fail the load; HMAC64 is the result.
  EXPECT_EQ(kcsaHMAC64, Cfg.ServerCSAlgo);

  // The named file itself, with the client parameters.
  Write("home/kuvo.cfg", "SERVERHOST mainHost\nSERVERPORT 4500\nCLIENTTIMEOUT 45\n"
                         "DISPLAYFLAGS hideoutput,USEBLOCKING\nSERVERCSALGO HMAC\n"
                         "KSUBQUERYINTERVAL 0\n");
  KSched.CfgDir[0] = '\0';
  Cfg = kccfg_t{};
  // The directory is passed with a slash at its end here, yet the ConfigFile path checked below
  // has only one slash before the file name.
  EXPECT_EQ(SUCCESS, KCLoadConfig(&Cfg, (Dir + "/home/").c_str(), "kuvo.cfg"));
  EXPECT_STREQ("mainHost", Cfg.ServerHost);
  EXPECT_EQ(4500, Cfg.ServerPort);
  EXPECT_EQ(45000000L, Cfg.Timeout);
  EXPECT_EQ(kcsaHMAC, Cfg.ServerCSAlgo);
  // The file spells one flag in lower case and the other in upper case, and both are recognised.
  EXPECT_TRUE(bmisset(&Cfg.DisplayFlags, kcdHideOutput));
  EXPECT_TRUE(bmisset(&Cfg.DisplayFlags, kcdUseBlocking));
  EXPECT_FALSE(bmisset(&Cfg.DisplayFlags, kcdTest));
  EXPECT_EQ(0, KCSubQueryInterval);
  EXPECT_EQ(Dir + "/home/kuvo.cfg", std::string(KSched.ConfigFile));
  // Sets the global to -1 again, so the 0 read from this file does not reach later tests.
  KCSubQueryInterval = -1;
}

TEST_F(KCStartTest, ConfigurationThatIsNoRegularFileFallsBack)
{
  // What stands in the named file's place decides whether it is read: only a regular file is
  // (an empty one too, which names nothing); a directory or a FIFO is passed over for the
  // fallback, and a FIFO no one writes to is refused at once, not waited on.
  Write("home/etc/kuvo.cfg", "SERVERHOST etcHost\n");
  struct Row { const char *Name; int Kind; const char *WantHost; };
  enum { kDir, kFifo, kEmpty, kText };
  const Row Rows[] = {
      {"a directory", kDir, "etcHost"},
      {"a FIFO", kFifo, "etcHost"},
      {"an empty file", kEmpty, ""},
      {"a file with the keyword", kText, "mainHost"},
  };
  const std::string Named = Dir + "/home/kuvo.cfg";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    (void)!system(("rm -rf '" + Named + "'").c_str());
    if (R.Kind == kDir)
      ASSERT_EQ(0, mkdir(Named.c_str(), 0700));
    else if (R.Kind == kFifo)
      ASSERT_EQ(0, mkfifo(Named.c_str(), 0600));
    else
      Write("home/kuvo.cfg", (R.Kind == kText) ? "SERVERPORT 4600\nSERVERHOST mainHost\n" : "");
    KSched.CfgDir[0] = '\0';
    kccfg_t Cfg;
    ASSERT_EQ(SUCCESS, KCLoadConfig(&Cfg, (Dir + "/home").c_str(), "kuvo.cfg"));
    // The empty file gives an empty host although etc/kuvo.cfg names etcHost: once the named file
    // is a regular one, the fallback is not consulted for what it lacks.
    EXPECT_STREQ(R.WantHost, Cfg.ServerHost);
    if (R.Kind == kText) {
      EXPECT_EQ(4600, Cfg.ServerPort);
    }
  }
}

TEST_F(KCStartTest, HomeDirectoryComesFromTheSystemFileUnlessTheEnvironmentNamesIt)
{
  // Without KUVOHOMEDIR the system-wide file's SERVERHOMEDIR names the directory whose
  // configuration is read; the environment wins where it names one.
  Write("site/kuvo.cfg", "SERVERPORT 4800\n");
  Write("env/kuvo.cfg", "SERVERPORT 4900\n");
  Write("sys.cfg", "# the site's file\nSERVERHOMEDIR " + Dir + "/site\n");
  KSched.SysCfgFile = Dir + "/sys.cfg";
  unsetenv("KUVOHOMEDIR");
  unsetenv("SERVERHOMEDIR");
  kccfg_t Cfg;
  ASSERT_EQ(SUCCESS, KCInitialize(&Cfg, &KSched, nullptr, 0, FALSE, TRUE));
  EXPECT_EQ(Dir + "/site", std::string(Cfg.CfgDir));
  EXPECT_EQ(4800, Cfg.ServerPort);

  setenv("KUVOHOMEDIR", (Dir + "/env").c_str(), 1);
  // Without this the directory found by the first call could be used again, and the environment
  // would not be put to the test.
  KSched.CfgDir[0] = '\0';
  kccfg_t EnvCfg;
  ASSERT_EQ(SUCCESS, KCInitialize(&EnvCfg, &KSched, nullptr, 0, FALSE, TRUE));
  unsetenv("KUVOHOMEDIR");
  EXPECT_EQ(Dir + "/env", std::string(EnvCfg.CfgDir));
  EXPECT_EQ(4900, EnvCfg.ServerPort);
}

TEST_F(KCStartTest, CompressionKeyComesFromTheServersConfiguration)
{
  // The client reads the same line as the server; a file without it (or with a value no key
  // may have) leaves the built-in key, whatever an earlier load set.
  struct Row { const char *Name; std::string Text; const char *Want; };
  // A null Want stands for the built-in key. The last value has exactly KSEC_COMPRESSION_KEY_SIZE
  // characters, which is already too long.
  const Row Rows[] = {
      {"the site's key", "SERVERHOST h\nCOMPRESSIONKEY Site-k3y\n", "Site-k3y"},
      {"no such line", "SERVERHOST h\n", nullptr},
      {"a value too long for a key",
       "COMPRESSIONKEY " + std::string(KSEC_COMPRESSION_KEY_SIZE, 'k') + "\n", nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Plants a different key first, so the rows that expect the built-in one pass only if the load
    // itself restores it.
    ASSERT_EQ(SUCCESS, KSecSetCompressionKey("left-over"));
    Write("home/kuvo.cfg", R.Text);
    KSched.CfgDir[0] = '\0';
    kccfg_t Cfg;
    ASSERT_EQ(SUCCESS, KCLoadConfig(&Cfg, (Dir + "/home/").c_str(), "kuvo.cfg"));
    if (R.Want != nullptr) {
      EXPECT_STREQ(R.Want, KSecGetCompressionKey());
    } else {
      EXPECT_TRUE(KSecCompressionKeyIsDefault()) << KSecGetCompressionKey();
    }
  }
}

TEST_F(KCStartTest, FastSpawningIsOnUnlessTheConfigurationTurnsItOff)
{
  // A client that signs with MUNGE runs the encoder and the decoder for every command: a slow
  // spawn pauses a tenth of a second after each start.
  struct Row { const char *Name; const char *Text; kbool_t Want; };
  const Row Rows[] = {
      {"no such line", "SERVERHOST h\n", TRUE},
      {"turned off", "SERVERHOST h\nENABLEFASTSPAWN FALSE\n", FALSE},
      {"turned on", "ENABLEFASTSPAWN TRUE\n", TRUE},
      {"no such line after a file that turned it off", "SERVERHOST h\n", TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Write("home/kuvo.cfg", R.Text);
    KSched.CfgDir[0] = '\0';
    kccfg_t Cfg;
    ASSERT_EQ(SUCCESS, KCLoadConfig(&Cfg, (Dir + "/home/").c_str(), "kuvo.cfg"));
    EXPECT_EQ(R.Want, KSched.EnableFastSpawn);
  }
  KSchedReset();
  kccfg_t Cfg;
  // The last argument is FALSE here and TRUE where the tests have a configuration read, so the
  // value checked next is the one a client gets without any file.
  EXPECT_EQ(SUCCESS, KCInitialize(&Cfg, &KSched, "h9", 0, FALSE, FALSE));
  EXPECT_EQ(TRUE, KSched.EnableFastSpawn) << "a client without a configuration spawns slowly";
}

TEST_F(KCStartTest, InitializeUsesDefaultsAndTheHomeDirectory)
{
  Write("kuvo.cfg", "SERVERPORT 4700\n");
  setenv("KUVOHOMEDIR", Dir.c_str(), 1);
  // Settings a client gives the scheduler record whatever they were before.
  KSched.JobMaxNodeCount = 7;
  KSched.EnableFastSpawn = FALSE;
  kccfg_t Cfg;
  EXPECT_EQ(SUCCESS, KCInitialize(&Cfg, &KSched, nullptr, 0, TRUE, TRUE));
  unsetenv("KUVOHOMEDIR");
  EXPECT_EQ(Dir, std::string(Cfg.CfgDir));
  EXPECT_EQ(4700, Cfg.ServerPort);
  // The 7 set above is replaced by 1024, which shows that KCInitialize overwrites this setting and
  // does not just fill in a missing one.
  EXPECT_EQ(1024, KSched.JobMaxNodeCount);
  EXPECT_EQ(TRUE, KSched.EnableFastSpawn);
  EXPECT_EQ(TRUE, KSched.IsClient);
  EXPECT_EQ(TRUE, Cfg.IsInitialized);
  // No key file in the home directory: the default key signs with HMAC64.
  EXPECT_EQ(kcsaHMAC64, KSched.DefaultCSAlgo);
  EXPECT_STREQ(KUKeyGetDefault(), KSched.DefaultCSKey);

  kccfg_t NoCfg;
  setenv("KUVOHOMEDIR", (Dir + "/none").c_str(), 1);
  KSched.SysCfgFile = Dir + "/none/sys.cfg";
  KSched.CfgDir[0] = '\0';
  // Both places a configuration could come from lie in a directory that does not exist. With the
  // last argument TRUE that is a failure; with FALSE the same record starts with the host given,
  // and port 0 becomes KC_DEFAULT_SERVER_PORT. The variable stays set until both calls are done.
  EXPECT_EQ(FAILURE, KCInitialize(&NoCfg, &KSched, nullptr, 0, TRUE, TRUE));
  EXPECT_EQ(SUCCESS, KCInitialize(&NoCfg, &KSched, "h9", 0, FALSE, FALSE));
  unsetenv("KUVOHOMEDIR");
  EXPECT_STREQ("h9", NoCfg.ServerHost);
  EXPECT_EQ(KC_DEFAULT_SERVER_PORT, NoCfg.ServerPort);
}

} // namespace

namespace {

// The key file must lie in a path no other user can write: as root a directory of /var/lib
// (the build tree may lie under /tmp), else the build tree.
TEST_F(KCStartTest, ReadableKeyFileSignsRequestsItself)
{
  std::string T = std::string((geteuid() == 0) ? "/var/lib" : KUVO_TEST_BINARY_DIR) +
                  "/kcauthXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T.data()));
  std::string Key = T + "/.kuvo.key";
  std::ofstream(Key) << "file-key-123\n";
  // Sets the mode outright, because the one the file was created with depends on the umask and may
  // let others read it.
  chmod(Key.c_str(), 0600);
  KUStrCpy(KSched.CfgDir, T.c_str(), sizeof(KSched.CfgDir));
  // Starts from an algorithm no check here expects, so HMAC64 must have been set by the call.
  KSched.DefaultCSAlgo = kcsaDES;
  KCCheckAuthService(&KSched);
  EXPECT_EQ(kcsaHMAC64, KSched.DefaultCSAlgo);
  EXPECT_STREQ("file-key-123", KSched.DefaultCSKey);

  // A key file others may read is not used: the default key signs.
  chmod(Key.c_str(), 0644);
  KCCheckAuthService(&KSched);
  EXPECT_EQ(kcsaHMAC64, KSched.DefaultCSAlgo);
  // The key read by the first call must not linger once its file is no longer usable.
  EXPECT_STREQ(KUKeyGetDefault(), KSched.DefaultCSKey);

  // Without a usable key MUNGE is used when the configuration chose it.
  KSched.CfgCSAlgo = kcsaMunge;
  KCCheckAuthService(&KSched);
  EXPECT_EQ(kcsaMunge, KSched.DefaultCSAlgo);
  // This directory lies outside Dir, so TearDown does not remove it.
  unlink(Key.c_str());
  rmdir(T.c_str());
}

// The algorithm a client signs with is the same whether or not a key came from the command
// line (--keyfile): that key signs every request, so only without it does the default key file
// give the key.
TEST_F(KCStartTest, CommandLineKeyLeavesTheAlgorithmAsTheKeyFileWould)
{
  std::string T = std::string((geteuid() == 0) ? "/var/lib" : KUVO_TEST_BINARY_DIR) +
                  "/kcauthXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T.data()));
  const std::string Key = T + "/.kuvo.key";
  // The signing service is chosen only when it is configured and no usable key file exists: mode
  // 0600 gives HMAC64 even with Munge set, while 0644 or no file gives Munge.
  const struct {
    const char *Name;
    int Mode; // of the default key file; 0: none
    bool Munge;
    KChecksumAlgoEnum Algo;
  } Rows[] = {
    {"usable key file", 0600, false, kcsaHMAC64},
    {"usable key file, signing service configured", 0600, true, kcsaHMAC64},
    {"key file others may read", 0644, false, kcsaHMAC64},
    {"key file others may read, signing service configured", 0644, true, kcsaMunge},
    {"no key file", 0, false, kcsaHMAC64},
    {"no key file, signing service configured", 0, true, kcsaMunge},
  };
  for (const auto &R : Rows) {
    for (const bool CommandLine : {false, true}) {
      SCOPED_TRACE(std::string(R.Name) + (CommandLine ? ", --keyfile" : ""));
      // Each row runs twice, without and with a command line key. The resets drop the key of the
      // run before and also touch KSched, so CfgDir and CfgCSAlgo are set after them.
      KSchedReset();
      KClientReset();
      unlink(Key.c_str());
      if (R.Mode != 0) {
        std::ofstream(Key) << "file-key-456\n";
        chmod(Key.c_str(), static_cast<mode_t>(R.Mode));
      }
      KUStrCpy(KSched.CfgDir, T.c_str(), sizeof(KSched.CfgDir));
      KSched.CfgCSAlgo = R.Munge ? kcsaMunge : kcsaNONE;
      if (CommandLine)
        C.ServerCSKey = "line-key-789";
      KCCheckAuthService(&KSched);
      EXPECT_EQ(R.Algo, KSched.DefaultCSAlgo);
      // The key text is compared only where the key file or the default key supplies it: not with
      // a key from the command line, and not when Munge signs.
      if (!CommandLine && R.Algo == kcsaHMAC64) {
        EXPECT_STREQ(R.Mode == 0600 ? "file-key-456" : KUKeyGetDefault(), KSched.DefaultCSKey);
      }
    }
  }
  unlink(Key.c_str());
  rmdir(T.c_str());
}

// The client's reading of SCHEDCFG lines leaves what the client uses (name, server host and
// port, fallback host, bind address, flags) as the scheduler's own reading of them does.
TEST(KCStartSchedCfg, ReadsWhatTheSchedulersReadingGivesTheClient)
{
  // The texts carry no expected values; the two readers only have to agree on each. Among them are
  // ports outside the valid range (0 and 99999), a missing host, a URL, an unknown attribute, a
  // commented line, several records in one text, and the longer keyword SCHEDCFGX.
  const char *const Texts[] = {
    "",
    "SCHEDCFG[kuvo] SERVER=headnode:42559\n",
    "SCHEDCFG[Other] SERVER=headnode\n",
    "SCHEDCFG SERVER=127.0.0.1:1\n",
    "SCHEDCFG[a] SERVER=h1:99999\n",
    "SCHEDCFG[a] SERVER=h1:0\n",
    "SCHEDCFG[a] SERVER=:4000\n",
    "SCHEDCFG[a] SERVER=http://web:8080/path\n",
    "SCHEDCFG[a] MODE=NORMAL SERVER=h2:4001 FBSERVER=backup:4002\n",
    "SCHEDCFG[a] FBSERVER=backup\n",
    "SCHEDCFG[a] BINDADDRESS=127.0.0.5\n",
    "SCHEDCFG[a] FLAGS=socketdebug\n",
    "SCHEDCFG[a] FLAGS=nosuchflag,socketdebug\n",
    "SCHEDCFG[a] NOSUCHATTR=1 SERVER=h3:4003\n",
    "SCHEDCFG[a] SERVER=h4:4004\nSCHEDCFG[b] SERVER=h5\n",
    "# SCHEDCFG[c] SERVER=commented:1\nSCHEDCFG[d] SERVER=h6:4006\n",
    "SCHEDCFG[e] HOMEDIR=/tmp SPOOLDIR=/tmp/y SERVER=h7:4007 VARLIST=a=1 ALIAS=x,y\n",
    "SCHEDCFG[e] HOMEDIR=/ SPOOLDIR=/var/tmp\nSCHEDCFG[f] HOMEDIR=/tmp/ SPOOLDIR=/tmp/z\n",
    "SCHEDCFG[e] ALIAS=a,b\tc ALIAS=d\n",
    "SCHEDCFG[e] CHECKPOINTDIR=/tmp/cp SPOOLDIR=/tmp/sp\n",
    "SCHEDCFG[f] SERVER=h8:4008\nSCHEDCFGX[g] SERVER=h9:4009\n",
  };
  // A snapshot of the KSched fields under comparison. The strings are copies, since the next
  // reading resets KSched. A field added here counts only once operator== compares it, and Show
  // should print it too.
  struct Seen {
    std::string Name, Host, AltHost, Bind, Home, Spool, Aliases;
    int Port = 0;
    bool SocketDebug = false;
    bool operator==(const Seen &O) const
    {
      return Name == O.Name && Host == O.Host && AltHost == O.AltHost && Bind == O.Bind &&
             Home == O.Home && Spool == O.Spool && Aliases == O.Aliases && Port == O.Port &&
             SocketDebug == O.SocketDebug;
    }
  };
  char Here[4096];
  ASSERT_NE(nullptr, getcwd(Here, sizeof(Here)));
  // Runs one of the two readers on a freshly reset KSched and returns what it left. IsClient is
  // TRUE for both, so the reader is the only difference.
  auto Read = [&Here](const char *Text, bool Client) {
    KSchedReset();
    KSched.IsClient = TRUE;
    // The readers are given a writable buffer, which a string literal is not.
    std::string Buf(Text);
    if (Client) {
      KCLoadSchedCfg(Buf.data());
      // The client stays where it was started (the server enters its home).
      char Now[4096];
      EXPECT_STREQ(Here, getcwd(Now, sizeof(Now)));
    } else {
      KSchedLoadConfig(Buf.data(), true);
      // Goes back to the starting directory, which the client's reading is later compared with.
      EXPECT_EQ(0, chdir(Here));
    }
    // The values follow the order of the members. Spool joins the spool and checkpoint directories
    // with a blank between them, and Aliases starts empty for the loop below.
    Seen S{KSched.Name, KSched.ServerHost, KSched.AltServerHost, KSched.BindAddress,
           KSched.CfgDir, std::string(KSched.SpoolDir) + " " + KSched.CheckpointDir, "",
           KSched.ServerPort, bmisset(&KSched.Flags, kschedfSocketDebug) == TRUE};
    // Each slot adds its comma even when empty, so the same alias in another slot shows up as a
    // difference: "x" in the first gives "x,,", in the second ",x,".
    for (int I = 0; I < KMAX_SERVERALIAS; I++)
      S.Aliases += std::string(KSched.ServerAlias[I]) + ",";
    return S;
  };
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    Seen Server = Read(T, false);
    Seen Client = Read(T, true);
    auto Show = [](const Seen &S) {
      return S.Name + " " + S.Host + ":" + std::to_string(S.Port) + " " + S.AltHost + " " +
             S.Bind + " home " + S.Home + " spool " + S.Spool + " aliases " + S.Aliases +
             (S.SocketDebug ? " socketdebug" : "");
    };
    EXPECT_TRUE(Server == Client) << "scheduler: " << Show(Server) << "; client: " << Show(Client);
  }
  // This test has no fixture to clean up after it, so it resets the record itself.
  KSchedReset();
}

} // namespace
