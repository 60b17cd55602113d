/*
 * Runs real child processes through KUSpawnChild and checks what they receive, what comes back and
 * what is left behind. Waiting has three forms: a time limit returns the output as text and kills
 * an overrunning child, a block time returns file names and leaves it running, and with neither
 * the call returns at once. A child left running goes into a PID list, from which KUClearChild
 * takes it after its end. The fixture prepares the global scheduler state and two temporary
 * directories, one for spool files and one for scripts. Tests that switch identity need root and
 * are skipped without it.
 */
#include "KUSpawn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "KUBitmap.h"
#include "KUEnv.h"
#include "KUKey.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThread.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ktest::AwaitExit;
using ktest::Lines;
using ktest::ReadFile;

namespace {

// TRUE when process P is gone or a zombie.
static bool IsDead(pid_t P)
{
  std::string Stat = ReadFile("/proc/" + std::to_string(P) + "/stat");
  // Nothing to read under /proc means that the process no longer exists.
  if (Stat.empty())
    return true;
  // The program name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the search is for the last one. The state letter follows after one space: in "12 (a) b) Z
  // 1" it is the Z.
  size_t RP = Stat.rfind(')');
  return RP != std::string::npos && RP + 2 < Stat.size() && Stat[RP + 2] == 'Z';
}

// Gives each test its own spool and work directories. Scripts stay out of the spool, so an empty
// SpoolFiles list proves that KUSpawnChild left nothing there. The PID table is opened in SetUp
// and closed in TearDown, and the path list is freed the same way.
class KUSpawnTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KUEnvReset();
    KSched.UID = (int)getuid();
    KSched.GID = (int)getgid();
    KSched.EnableFastSpawn = TRUE;
    // The list holds the slash and the space but neither the dot nor the semicolon.
    // RefusalsBeforeAnythingStarts depends on that when it expects /bin/a.sh and a;b to be
    // refused.
    KUStrCpy(KSched.TrustedCharListX,
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,_-:@#/=+~ ",
             sizeof(KSched.TrustedCharListX));
    KUInitPathList("/bin:/usr/bin");
    KUPidTableInitialize();

    char S[] = "/tmp/kuspawn-spool.XXXXXX";
    // mkdtemp writes the final name into the array, so it has to be writable and is copied to the
    // member only afterwards.
    ASSERT_NE(nullptr, mkdtemp(S));
    Spool = S;
    strcpy(KSched.SpoolDir, S);
    char W[] = "/tmp/kuspawn-work.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(W));
    Work = W;
    // mkdtemp creates the directory for its owner alone. The identity tests run scripts from it as
    // another user, who must be able to enter and read it.
    chmod(W, 0755);
  }

  void TearDown() override
  {
    // The choice of waiting outlasts a test. Setting it back here also covers a test that stopped
    // early at a failed assertion.
    KUSpawnSetPolledWait(FALSE);
    KUPidTableClose();
    KUFreePathList(KSched.PathList);
    (void)!system(("rm -rf " + Spool + " " + Work).c_str());
  }

  // Writes an executable shell script into the work directory.
  std::string Script(const std::string &Name, const std::string &Body)
  {
    std::string Path = Work + "/" + Name;
    std::ofstream Out(Path);
    Out << "#!/bin/sh\n" << Body;
    // Closing writes out the buffered text and gives up the write handle; Linux refuses to execute
    // a file that is still open for writing.
    Out.close();
    chmod(Path.c_str(), 0755);
    return Path;
  }

  std::vector<std::string> SpoolFiles()
  {
    // Hidden files count as well, and only the two directory entries "." and ".." are left out.
    // The names are sorted because readdir promises no order. A directory that cannot be opened
    // gives an empty list.
    std::vector<std::string> Names;
    DIR *D = opendir(Spool.c_str());
    if (D == nullptr)
      return Names;
    while (dirent *E = readdir(D))
      if (E->d_name[0] != '.' || (strcmp(E->d_name, ".") && strcmp(E->d_name, "..")))
        Names.push_back(E->d_name);
    closedir(D);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  // Runs Exec under a time limit, capturing standard output and error.
  int Run(const char *Exec, const char *Args, const char *Env, std::string *Out, int *SC,
          char *EMsg, const kspawnopt_t *Opt = nullptr, int UID = -1, int GID = -1,
          const char *CWD = nullptr, const char *Limits = nullptr, const char *IBuf = nullptr,
          const char *Prefix = nullptr, std::string *Err = nullptr)
  {
    // Both pointers start as null, so a launch that sets neither still gives empty strings. The
    // call uses a time limit of 20000 and no block time, which makes the buffers hold the output
    // itself and not file names. They belong to the caller and are freed after copying.
    char *OBuf = nullptr, *EBuf = nullptr;
    int rc = KUSpawnChild(Exec, "test", Args, Prefix, UID, GID, CWD, Env, nullptr, Limits, IBuf,
                          nullptr, &OBuf, &EBuf, nullptr, SC, 20000, 0, nullptr, kxoNONE, FALSE,
                          FALSE, EMsg, Opt);
    if (Out != nullptr)
      *Out = (OBuf != nullptr) ? OBuf : "";
    if (Err != nullptr)
      *Err = (EBuf != nullptr) ? EBuf : "";
    KUFree(&OBuf);
    KUFree(&EBuf);
    return rc;
  }

  std::string Spool, Work;
};

// -- running programs

TEST_F(KUSpawnTest, ArgumentsReachTheProgramAsWords)
{
  std::string S = Script("args.sh", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  // These words are added after those from Args and are passed on as they are. The null entry ends
  // the list.
  const char *Extra[] = {"x; touch pwned", "$(id)", nullptr};
  kspawnopt_t Opt;
  Opt.ArgV = Extra;
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // Args is cut into words with quotes respected: 'b c' stays one word, and the two spaces before
  // d do not produce an empty one. No shell expands the result, so $(id) arrives as five plain
  // characters.
  ASSERT_EQ(SUCCESS, Run(S.c_str(), "a 'b c'  d", nullptr, &Out, &SC, EMsg, &Opt)) << EMsg;
  EXPECT_EQ(0, SC);
  EXPECT_EQ("[a]\n[b c]\n[d]\n[x; touch pwned]\n[$(id)]\n", Out);
  EXPECT_NE(0, access((Work + "/pwned").c_str(), F_OK));
  EXPECT_TRUE(SpoolFiles().empty()); // time-limit mode removes its files
}

TEST_F(KUSpawnTest, PrefixRunsTheProgramWithItsArguments)
{
  std::string S = Script("p.sh", "echo \"$1|$2\"\n");
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // The prefix becomes the program that is run, with the script and its words as arguments. The
  // quoted $(echo two) comes out unexpanded, which shows that the command is not put together as a
  // shell line.
  ASSERT_EQ(SUCCESS, Run(S.c_str(), "one '$(echo two)'", nullptr, &Out, &SC, EMsg, nullptr, -1, -1,
                         nullptr, nullptr, nullptr, "/bin/sh"))
    << EMsg;
  EXPECT_EQ("one|$(echo two)\n", Out);
}

TEST_F(KUSpawnTest, StandardInputComesFromTheInputBuffer)
{
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // The bare name cat is looked up in the path list from SetUp. Without arguments cat reads until
  // the end of its input, so the call also shows that the child sees an end and does not wait for
  // more.
  ASSERT_EQ(SUCCESS, Run("cat", nullptr, nullptr, &Out, &SC, EMsg, nullptr, -1, -1, nullptr,
                         nullptr, "line one\nline two\n"))
    << EMsg;
  EXPECT_EQ("line one\nline two\n", Out);
}

TEST_F(KUSpawnTest, ExitStatusAndSignal)
{
  std::string S3 = Script("e3.sh", "echo oops >&2; exit 3\n");
  // In a shell $$ is the script's own process, so this child ends by a signal and has no exit
  // code.
  std::string SK = Script("ek.sh", "kill -TERM $$\n");
  std::string Out, Err;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // SUCCESS only says that the child ran and was waited for. The program's own result is in SC, so
  // a caller has to look at both.
  EXPECT_EQ(SUCCESS, Run(S3.c_str(), nullptr, nullptr, &Out, &SC, EMsg, nullptr, -1, -1, nullptr,
                         nullptr, nullptr, nullptr, &Err));
  EXPECT_EQ(3, SC);
  EXPECT_EQ("oops\n", Err);
  EXPECT_EQ(SUCCESS, Run(SK.c_str(), nullptr, nullptr, &Out, &SC, EMsg));
  EXPECT_EQ(128 + SIGTERM, SC); // a killed child is never taken for a success
}

TEST_F(KUSpawnTest, BlockModeReturnsFileNamesInTheSpool)
{
  std::string S = Script("hello.sh", "echo hello; echo warn >&2\n");
  char *OBuf = nullptr, *EBuf = nullptr, *IName = nullptr;
  int SC = -1, PID = 0;
  char EMsg[KMAX_LINE];
  KSched.EnableFastSpawn = FALSE;
  // With a block time and no time limit the three text pointers receive file names. The caller
  // frees the names and removes the output and error files, as the end of this test does.
  ASSERT_EQ(SUCCESS, KUSpawnChild(S.c_str(), "/opt/x/submit", nullptr, nullptr, -1, -1, nullptr,
                                  nullptr, nullptr, nullptr, "in", &IName, &OBuf, &EBuf, &PID, &SC,
                                  0, 20000, nullptr, kxoNONE, FALSE, FALSE, EMsg))
    << EMsg;
  EXPECT_EQ(0, SC);
  EXPECT_GT(PID, 0);
  ASSERT_NE(nullptr, OBuf);
  ASSERT_NE(nullptr, EBuf);
  ASSERT_NE(nullptr, IName);
  // Only the last part of the given name is used, so /opt/x/submit leads to submit. The text
  // "/submit.o" has 9 characters, and the 6 unique ones after it explain the length of 15 checked
  // next.
  EXPECT_EQ(0, strncmp(OBuf, (Spool + "/submit.o").c_str(), Spool.size() + 9)) << OBuf;
  EXPECT_EQ(Spool.size() + 15, strlen(OBuf)); // six unique characters
  EXPECT_EQ(0, strncmp(EBuf, (Spool + "/submit.e").c_str(), Spool.size() + 9)) << EBuf;
  EXPECT_EQ(0, strncmp(IName, (Spool + "/submit.i").c_str(), Spool.size() + 9)) << IName;
  EXPECT_NE(0, access(IName, F_OK)); // the input file goes once the child finished

  struct stat St;
  ASSERT_EQ(0, stat(OBuf, &St));
  EXPECT_EQ(0600u, St.st_mode & 0777);
  char *Text = nullptr;
  // The second argument is the user who must own the file; -1 stands for the server's own
  // identity.
  ASSERT_EQ(SUCCESS, KUSpawnLoadOutput(OBuf, -1, &Text, nullptr, nullptr));
  EXPECT_STREQ("hello\n", Text);
  KUFree(&Text);
  ASSERT_EQ(SUCCESS, KUSpawnLoadOutput(EBuf, -1, &Text, nullptr, nullptr));
  EXPECT_STREQ("warn\n", Text);
  KUFree(&Text);
  EXPECT_FALSE(KUPidIsListed(PID)); // waited for: nothing to reap

  unlink(OBuf);
  unlink(EBuf);
  KUFree(&OBuf);
  KUFree(&EBuf);
  KUFree(&IName);
}

TEST_F(KUSpawnTest, TemporaryFileNamesAreSafe)
{
  struct Row {
    const char *Name, *Prefix;
  } Rows[] = {{nullptr, "kuvo.o"}, {"../-evil\x01x", "_evil_x.o"}, {"a/..", "_..o"}};
  // A missing name falls back to kuvo, and everything up to the last slash is dropped. A leading
  // dash or dot and the control byte turn into underscores: "a/.." leaves "..", which becomes "_."
  // and with the suffix "_..o". The file therefore stays in the spool and is neither hidden nor
  // readable as an option.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Prefix);
    char *OBuf = nullptr;
    int SC = -1;
    char EMsg[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KUSpawnChild("true", R.Name, nullptr, nullptr, -1, -1, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, &OBuf, nullptr, nullptr, &SC,
                                    0, 20000, nullptr, kxoNONE, FALSE, FALSE, EMsg))
      << EMsg;
    ASSERT_NE(nullptr, OBuf);
    std::string Want = Spool + "/" + R.Prefix;
    EXPECT_EQ(0, strncmp(OBuf, Want.c_str(), Want.size())) << OBuf;
    unlink(OBuf);
    KUFree(&OBuf);
  }
}

TEST_F(KUSpawnTest, NoWaitModeListsTheChildForReaping)
{
  char *OBuf = nullptr;
  int PID = 0, SC = -1;
  char EMsg[KMAX_LINE];
  // Both times are 0, so nobody waits here. The PID list is then what remembers that this child
  // still has to be reaped.
  ASSERT_EQ(SUCCESS, KUSpawnChild("true", "nw", nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, &OBuf, nullptr, &PID, &SC, 0, 0,
                                  nullptr, kxoNONE, FALSE, FALSE, EMsg))
    << EMsg;
  EXPECT_TRUE(KUPidIsListed(PID));
  ASSERT_NE(nullptr, OBuf);
  EXPECT_EQ(0, access(OBuf, F_OK));
  // The child has to be finished before KUClearChild looks for ended children; otherwise the entry
  // could still be in the list at the next check.
  AwaitExit(PID);
  KUClearChild();
  EXPECT_FALSE(KUPidIsListed(PID));
  unlink(OBuf);
  KUFree(&OBuf);
}

// -- waiting

TEST_F(KUSpawnTest, BlockTimeRunsOutWithTheChildLeftRunning)
{
  std::string PidFile = Work + "/pid";
  // exec puts sleep in the place of the shell under the same PID, so the later kill ends the sleep
  // itself and leaves no process behind.
  std::string S = Script("slow.sh", "echo $$ > " + PidFile + "; exec sleep 1000\n");
  // Waiting must not move a simulated clock.
  KSched.Mode = ksmSim;
  KSched.MaxRMPollInterval = 60;
  KSched.Time = 1000;

  char *OBuf = nullptr;
  int PID = 0, SC = -1;
  char EMsg[KMAX_LINE];
  // The call returns SUCCESS although the time ran out, and only SC and the message tell. The
  // output file name is still handed over, because the child goes on running and may write to it.
  ASSERT_EQ(SUCCESS, KUSpawnChild(S.c_str(), "slow", nullptr, nullptr, -1, -1, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &OBuf, nullptr, &PID, &SC, 0,
                                  25, nullptr, kxoNONE, FALSE, FALSE, EMsg));
  EXPECT_EQ(KSPAWN_SC_TIMEDOUT, SC);
  EXPECT_STREQ("timed out receiving response", EMsg);
  EXPECT_NE(nullptr, OBuf);
  EXPECT_EQ(1000, KSched.Time);
  EXPECT_TRUE(KUPidIsListed(PID));
  EXPECT_FALSE(IsDead(PID));

  // Nothing else ends a child that was left running: the test has to kill it, wait for its end and
  // have it reaped.
  kill(PID, SIGKILL);
  AwaitExit(PID);
  KUClearChild();
  EXPECT_FALSE(KUPidIsListed(PID));
  if (OBuf != nullptr)
    unlink(OBuf);
  KUFree(&OBuf);
}

TEST_F(KUSpawnTest, TimeLimitKillsTheWholeProcessGroup)
{
  std::string GrandFile = Work + "/grandchild";
  // The number is written to a temporary file and then renamed. A rename is atomic, so a reader
  // finds either no file or the whole number. The final wait keeps the script alive until the time
  // limit strikes.
  std::string S = Script("hang.sh", "sleep 1000 &\necho $! > " + GrandFile + ".tmp\nmv " +
                                        GrandFile + ".tmp " + GrandFile + "\nwait\n");
  char *OBuf = nullptr, *EBuf = nullptr;
  int PID = 0, SC = -1;
  char EMsg[KMAX_LINE];
  // The limit of 2000 leaves the script time to start its background process. Input is given too,
  // so the empty spool checked below covers the input file as well as both output files.
  EXPECT_EQ(FAILURE, KUSpawnChild(S.c_str(), "hang", nullptr, nullptr, -1, -1, nullptr, nullptr,
                                  nullptr, nullptr, "x", nullptr, &OBuf, &EBuf, &PID, &SC, 2000, 0,
                                  nullptr, kxoNONE, FALSE, FALSE, EMsg));
  EXPECT_EQ(KSPAWN_SC_KILLED, SC);
  EXPECT_EQ("child process (" + S + ") timed out and was killed", std::string(EMsg));
  EXPECT_EQ(nullptr, OBuf);
  EXPECT_TRUE(SpoolFiles().empty());

  // The child is reaped, now or at a later pass; its background process died with it.
  AwaitExit(PID);
  KUClearChild();
  EXPECT_FALSE(KUPidIsListed(PID));
  std::string G = ReadFile(GrandFile);
  ASSERT_FALSE(G.empty()) << "the script did not get to start its background process";
  pid_t Grand = (pid_t)atoi(G.c_str());
  bool Dead = false;
  // The background process is not a child of this test and cannot be waited for, so its state is
  // polled, at most 3000 times with 10 ms between, about 30 seconds. IsDead accepts a zombie, as
  // it may take a while until another process reaps it.
  for (int i = 0; i < 3000 && !(Dead = IsDead(Grand)); i++)
    usleep(10000);
  EXPECT_TRUE(Dead);
}

TEST_F(KUSpawnTest, LostChildIsAFailure)
{
  // With SIGCHLD ignored the system reaps children itself: the wait finds nothing.
  struct sigaction Ign, Old;
  memset(&Ign, 0, sizeof(Ign));
  Ign.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &Ign, &Old);
  // SC starts at 0, the value of a successful exit, so the check below proves that a lost child
  // overwrites it.
  int PID = 0, SC = 0;
  char EMsg[KMAX_LINE];
  int rc = KUSpawnChild("true", "lost", nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, &PID, &SC, 20000, 0, nullptr,
                        kxoNONE, FALSE, FALSE, EMsg);
  // The handling of SIGCHLD belongs to the whole process. It is restored before the checks,
  // because later tests need their children to remain waitable.
  sigaction(SIGCHLD, &Old, nullptr);
  EXPECT_EQ(FAILURE, rc);
  EXPECT_EQ(KSPAWN_SC_LOST, SC);
  EXPECT_FALSE(KUPidIsListed(PID));
}

// Both ways of waiting (woken by the child's end, or polling where the kernel cannot wake
// us) give the same results: a child that ends at once is finished with its status, one that
// overruns times out (block mode: left running; time limit: killed), a lost one fails.
TEST_F(KUSpawnTest, BothWaysOfWaitingGiveTheSameResults)
{
  std::string Quick = Script("quick.sh", "echo done; exit 7\n");
  std::string Slow = Script("overrun.sh", "exec sleep 1000\n");
  for (kbool_t Polled : {FALSE, TRUE}) {
    SCOPED_TRACE(Polled == TRUE ? "polled" : "woken");
    KUSpawnSetPolledWait(Polled);
    char EMsg[KMAX_LINE];
    int SC = -1, PID = 0;

    // Time limit, quick child: its status and output.
    std::string Out;
    EXPECT_EQ(SUCCESS, Run(Quick.c_str(), nullptr, nullptr, &Out, &SC, EMsg)) << EMsg;
    EXPECT_EQ(7, SC);
    EXPECT_EQ("done\n", Out);
    EXPECT_EQ(SUCCESS, Run("true", nullptr, nullptr, nullptr, &SC, EMsg)) << EMsg;
    EXPECT_EQ(0, SC);

    // Block mode, quick child: finished, nothing left to reap.
    char *OBuf = nullptr;
    SC = -1;
    ASSERT_EQ(SUCCESS, KUSpawnChild(Quick.c_str(), "quick", nullptr, nullptr, -1, -1, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, &OBuf, nullptr,
                                    &PID, &SC, 0, 20000, nullptr, kxoNONE, FALSE, FALSE, EMsg));
    EXPECT_EQ(7, SC);
    // EMsg is not initialised in this loop, so the empty text has to come from KUSpawnChild
    // itself.
    EXPECT_STREQ("", EMsg);
    EXPECT_FALSE(KUPidIsListed(PID));
    if (OBuf != nullptr)
      unlink(OBuf);
    KUFree(&OBuf);

    // Block mode, overrun: timed out, the child still runs and is listed for reaping.
    SC = -1;
    ASSERT_EQ(SUCCESS, KUSpawnChild(Slow.c_str(), "overrun", nullptr, nullptr, -1, -1, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &PID, &SC, 0, 30, nullptr, kxoNONE, FALSE, FALSE, EMsg));
    EXPECT_EQ(KSPAWN_SC_TIMEDOUT, SC);
    EXPECT_STREQ("timed out receiving response", EMsg);
    EXPECT_TRUE(KUPidIsListed(PID));
    EXPECT_FALSE(IsDead(PID));
    kill(PID, SIGKILL);
    AwaitExit(PID);
    KUClearChild();

    // Time limit, overrun: killed.
    SC = -1;
    // The 30 has moved from the block time to the time limit. The same overrun now returns
    // FAILURE, where the block mode returned SUCCESS with a special SC.
    EXPECT_EQ(FAILURE, KUSpawnChild(Slow.c_str(), "overrun", nullptr, nullptr, -1, -1, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &PID, &SC, 30, 0, nullptr, kxoNONE, FALSE, FALSE, EMsg));
    EXPECT_EQ(KSPAWN_SC_KILLED, SC);
    // The killed child may not have been reaped when the call returns, so the list is checked only
    // after its end and one more reaping pass.
    AwaitExit(PID);
    KUClearChild();
    EXPECT_FALSE(KUPidIsListed(PID));

    // Lost: the system reaps the child itself.
    struct sigaction Ign, Old;
    memset(&Ign, 0, sizeof(Ign));
    Ign.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &Ign, &Old);
    SC = 0;
    int rc = KUSpawnChild("true", "lost", nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, &PID, &SC, 20000, 0,
                          nullptr, kxoNONE, FALSE, FALSE, EMsg);
    sigaction(SIGCHLD, &Old, nullptr);
    EXPECT_EQ(FAILURE, rc);
    EXPECT_EQ(KSPAWN_SC_LOST, SC);
    EXPECT_FALSE(KUPidIsListed(PID));
  }
}

// -- identity, directory, umask

TEST_F(KUSpawnTest, ChildTakesTheUsersIdentityInItsOwnProcess)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching identity needs root";
  ASSERT_TRUE(ktest::EnsureShellUser());
  passwd *Pw = getpwnam(ktest::ShellUser);
  int UID = (int)Pw->pw_uid, GID = (int)Pw->pw_gid;
  int Extra = (int)getgrnam(ktest::ShellGroup)->gr_gid;

  char CwdBefore[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(CwdBefore, sizeof(CwdBefore)));
  // The umask can only be read by setting another one, so the old value is put back at once. The
  // same trick reads it again after the launch.
  mode_t UMaskBefore = umask(022);
  umask(UMaskBefore);
  int NGroupsBefore = getgroups(0, nullptr);

  // Each command prints one line, and the checks below rely on this order: user, group, all
  // groups, umask, directory.
  std::string S = Script("who.sh", "id -u; id -g; id -G; umask; pwd\n");
  char *OBuf = nullptr, *IName = nullptr;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // The limit text gives the umask in decimal: 63 is octal 077, which the script prints as 0077.
  // The unknown entry other=1 does not make the launch fail.
  ASSERT_EQ(SUCCESS, KUSpawnChild(S.c_str(), "who", nullptr, nullptr, UID, GID, Work.c_str(),
                                  nullptr, nullptr, "UMASK=63,other=1", "input", &IName, &OBuf,
                                  nullptr, nullptr, &SC, 0, 20000, nullptr, kxoNONE, FALSE, FALSE,
                                  EMsg))
    << EMsg;
  ASSERT_NE(nullptr, OBuf);
  struct stat St;
  ASSERT_EQ(0, stat(OBuf, &St));
  EXPECT_EQ((uid_t)UID, St.st_uid);
  EXPECT_EQ((gid_t)GID, St.st_gid);

  char *Text = nullptr;
  // The output file belongs to the user, so loading it with -1 is refused, and the caller has to
  // name the expected owner.
  EXPECT_EQ(FAILURE, KUSpawnLoadOutput(OBuf, -1, &Text, nullptr, nullptr)); // not the server's
  ASSERT_EQ(SUCCESS, KUSpawnLoadOutput(OBuf, UID, &Text, nullptr, nullptr));
  std::string Want = std::to_string(UID) + "\n" + std::to_string(GID) + "\n";
  std::string Groups = std::to_string(GID) + " " + std::to_string(Extra);
  std::string Got(Text);
  EXPECT_EQ(0u, Got.find(Want)) << Got;
  // The line ends on both sides make this match a whole line, so an additional group inherited
  // from the server would make it fail.
  EXPECT_NE(std::string::npos, Got.find("\n" + Groups + "\n")) << Got;
  EXPECT_NE(std::string::npos, Got.find("\n0077\n" + Work + "\n")) << Got;
  KUFree(&Text);

  // The server kept its own identity, directory, umask and groups.
  char CwdAfter[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(CwdAfter, sizeof(CwdAfter)));
  EXPECT_STREQ(CwdBefore, CwdAfter);
  EXPECT_EQ(0u, geteuid());
  EXPECT_EQ(0u, getegid());
  mode_t UMaskAfter = umask(UMaskBefore);
  EXPECT_EQ(UMaskBefore, UMaskAfter);
  EXPECT_EQ(NGroupsBefore, getgroups(0, nullptr));

  unlink(OBuf);
  KUFree(&OBuf);
  KUFree(&IName);
}

TEST_F(KUSpawnTest, InputFileBelongsToTheChildAndIsReadOnly)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching identity needs root";
  ASSERT_TRUE(ktest::EnsureShellUser());
  passwd *Pw = getpwnam(ktest::ShellUser);
  std::string S = Script("wait.sh", "exec sleep 1000\n");
  char *IName = nullptr;
  int PID = 0, SC = -1;
  char EMsg[KMAX_LINE];
  // No waiting is asked for, so the child still sleeps while its input file is examined. In the
  // block mode the file would be gone once the call returned.
  ASSERT_EQ(SUCCESS, KUSpawnChild(S.c_str(), "in", nullptr, nullptr, (int)Pw->pw_uid,
                                  (int)Pw->pw_gid, nullptr, nullptr, nullptr, nullptr, "data",
                                  &IName, nullptr, nullptr, &PID, &SC, 0, 0, nullptr, kxoNONE,
                                  FALSE, FALSE, EMsg))
    << EMsg;
  ASSERT_NE(nullptr, IName);
  struct stat St;
  ASSERT_EQ(0, stat(IName, &St));
  EXPECT_EQ(Pw->pw_uid, St.st_uid);
  EXPECT_EQ(0400u, St.st_mode & 0777);
  kill(PID, SIGKILL);
  AwaitExit(PID);
  KUClearChild();
  // Nobody waited for this child, so the test removes the input file itself.
  unlink(IName);
  KUFree(&IName);
}

TEST_F(KUSpawnTest, WorkingDirectoryExpandsFromTheChildsEnvironment)
{
  std::string Sub = Work + "/work";
  mkdir(Sub.c_str(), 0755);
  std::string Env = "HOME=" + Work;
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // $HOME is taken from the list meant for the child, not from the environment of the test
  // process, so the directory lies inside the work directory.
  ASSERT_EQ(SUCCESS, Run("pwd", nullptr, Env.c_str(), &Out, &SC, EMsg, nullptr, -1, -1,
                         "$HOME/work"))
    << EMsg;
  EXPECT_EQ(Sub + "\n", Out);

  // The word [NONE] counts as no directory: the child stays where the server is.
  ASSERT_EQ(SUCCESS, Run("pwd", nullptr, nullptr, &Out, &SC, EMsg, nullptr, -1, -1, "[NONE]"));
  char Cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  EXPECT_EQ(std::string(Cwd) + "\n", Out);
}

TEST_F(KUSpawnTest, ChildSideFailuresAreReportedBeforeAnythingRuns)
{
  std::string Bad = Work + "/garbage";
  {
    std::ofstream B(Bad);
    B << "\x01\x02\x03 not a program";
  }
  // The execute bits let the file pass the search for a program, so the failure only comes up in
  // the child, when the system refuses to run it. The parent still has to report it as a failed
  // launch.
  chmod(Bad.c_str(), 0755);
  std::string Missing = Work + "/missing";

  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, Run("true", nullptr, nullptr, &Out, &SC, EMsg, nullptr, -1, -1,
                         Missing.c_str()));
  EXPECT_EQ("cannot change to directory '" + Missing + "', err=No such file or directory",
            std::string(EMsg));
  EXPECT_TRUE(SpoolFiles().empty());

  EXPECT_EQ(FAILURE, Run(Bad.c_str(), nullptr, nullptr, &Out, &SC, EMsg));
  // Only the start is compared: the fixed text and its two quotes make 17 characters around the
  // path. The reason that may follow is left open.
  EXPECT_EQ(0, strncmp(EMsg, ("cannot execute '" + Bad + "'").c_str(), Bad.size() + 17)) << EMsg;
  EXPECT_TRUE(SpoolFiles().empty());
}

// -- environment

static bool Has(const std::vector<std::string> &L, const std::string &Entry)
{
  return std::find(L.begin(), L.end(), Entry) != L.end();
}

TEST_F(KUSpawnTest, DefaultPathIsAddedOnlyWithoutAPathEntry)
{
  // With an empty server path the built-in default is used. The default is held back as soon as an
  // entry's name ends in PATH, so MANPATH alone leaves the child with no PATH at all.
  struct Row {
    const char *Name, *Env;
    const char *ServerPath;
    kbool_t Ignore;
    const char *WantPath; // null: no PATH at all
  } Rows[] = {
    {"no environment", nullptr, "", FALSE, "PATH=/bin:/usr/bin:/usr/local/bin"},
    {"empty environment", "", "", FALSE, "PATH=/bin:/usr/bin:/usr/local/bin"},
    {"server path", "A=1", "/srv/bin:/bin", FALSE, "PATH=/srv/bin:/bin"},
    {"MANPATH counts as a path", "MANPATH=/m", "", FALSE, nullptr},
    {"own PATH", "PATH=/x", "", FALSE, "PATH=/x"},
    {"defaults refused", nullptr, "", TRUE, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.ServerPath = R.ServerPath;
    char *OBuf = nullptr;
    int SC = -1;
    char EMsg[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KUSpawnChild("/usr/bin/env", "env", nullptr, nullptr, -1, -1, nullptr, R.Env,
                                    nullptr, nullptr, nullptr, nullptr, &OBuf, nullptr, nullptr,
                                    &SC, 20000, 0, nullptr, kxoNONE, FALSE, R.Ignore, EMsg))
      << EMsg;
    std::vector<std::string> L = Lines(OBuf != nullptr ? OBuf : "");
    KUFree(&OBuf);
    // The entries are counted, so a default added next to an existing PATH is noticed as well.
    int Paths = 0;
    for (const std::string &E : L)
      Paths += (E.compare(0, 5, "PATH=") == 0);
    if (R.WantPath == nullptr) {
      EXPECT_EQ(0, Paths);
    } else {
      EXPECT_EQ(1, Paths);
      EXPECT_TRUE(Has(L, R.WantPath));
    }
  }
}

TEST_F(KUSpawnTest, UnsafeEntriesAreDroppedForTheServersIdentity)
{
  // The byte 0x1e separates the entries. A hex escape takes in every hex digit that follows, so
  // the literal is split before names such as BASH_ENV, ENV and FOO; otherwise their first letters
  // would become part of the escape.
  const char *Env = "LD_KUVOTEST=1\x1e" "BASH_ENV=/x\x1e" "ENV=/y\x1e" "IFS=z\x1e" "FOO=bar\x1eHOME=/h\x1eHOME=/second";
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  // Without a user the child runs with the server's identity. Entries that change how the loader
  // or a shell behaves are then dropped, while ordinary ones pass.
  ASSERT_EQ(SUCCESS, Run("/usr/bin/env", nullptr, Env, &Out, &SC, EMsg));
  std::vector<std::string> L = Lines(Out);
  EXPECT_FALSE(Has(L, "LD_KUVOTEST=1"));
  EXPECT_FALSE(Has(L, "BASH_ENV=/x"));
  EXPECT_FALSE(Has(L, "ENV=/y"));
  EXPECT_FALSE(Has(L, "IFS=z"));
  EXPECT_TRUE(Has(L, "FOO=bar"));
  // Entries are never merged; the first wins in the child's own lookups.
  EXPECT_TRUE(Has(L, "HOME=/h"));

  kspawnopt_t Opt;
  // The same list goes through whole once the caller vouches for it, which shows that the dropping
  // depends on this flag and not on the names alone.
  Opt.EnvIsTrusted = TRUE;
  ASSERT_EQ(SUCCESS, Run("/usr/bin/env", nullptr, Env, &Out, &SC, EMsg, &Opt));
  L = Lines(Out);
  EXPECT_TRUE(Has(L, "LD_KUVOTEST=1"));
  EXPECT_TRUE(Has(L, "IFS=z"));
}

// The list KUSpawnChildEnv gives is the child's environment entry by entry, in order (the
// child prints its own with env, one entry a line): unsafe entries, duplicates, the default
// path, trusted lists and another user's defaults (as root).
TEST_F(KUSpawnTest, TheChildEnvironmentListIsWhatTheChildGets)
{
  struct Row {
    const char *Name, *Env;
    bool Trusted, IgnoreDefault, OtherUser;
  };
  const Row Rows[] = {
      {"nothing", "", false, false, false},
      {"unsafe and duplicates", "LD_X=1\x1e" "BASH_ENV=/x\x1e" "FOO=bar\x1eHOME=/h\x1eHOME=/second\x1e\x1eZ=", false, false, false},
      {"trusted", "LD_X=1\x1eIFS=z\x1e" "A=b c", true, false, false},
      {"own path", "PATH=/opt/x\x1e" "B=2", false, false, false},
      {"no default path", "C=3", false, true, false},
      {"another user", "LD_X=1\x1eHOME=/elsewhere", false, false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int UID = -1, GID = -1;
    if (R.OtherUser) {
      // Only this row is passed over, so the others are still checked without root.
      if (geteuid() != 0)
        continue; // switching identity needs root
      ASSERT_TRUE(ktest::EnsureShellUser());
      passwd *Pw = getpwnam(ktest::ShellUser);
      UID = (int)Pw->pw_uid;
      GID = (int)Pw->pw_gid;
    }
    kspawnopt_t Opt;
    Opt.EnvIsTrusted = R.Trusted ? TRUE : FALSE;
    std::string Out;
    int SC = -1;
    char EMsg[KMAX_LINE] = "";
    char *OBuf = nullptr;
    // env is started directly, because a shell in between could add entries of its own, such as
    // PWD, and the lists would differ.
    ASSERT_EQ(SUCCESS, KUSpawnChild("/usr/bin/env", "test", nullptr, nullptr, UID, GID, nullptr,
                                    R.Env, nullptr, nullptr, nullptr, nullptr, &OBuf, nullptr,
                                    nullptr, &SC, 20000, 0, nullptr, kxoNONE, FALSE,
                                    R.IgnoreDefault ? TRUE : FALSE, EMsg, &Opt))
        << EMsg;
    Out = (OBuf != nullptr) ? OBuf : "";
    KUFree(&OBuf);
    EXPECT_EQ(0, SC);
    // The list has to be asked for with the same user, text, flag and options as the launch; a
    // difference in one of them may change the entries.
    const std::vector<std::string> Want =
        KUSpawnChildEnv(UID, R.Env, R.IgnoreDefault ? TRUE : FALSE, &Opt);
    // Guards against two empty lists that would compare equal without proving anything.
    EXPECT_FALSE(Want.empty());
    // The vectors must agree in order and in duplicates too. The output is cut at line ends, so a
    // value in the table must not contain one.
    EXPECT_EQ(Want, Lines(Out));
  }
}

TEST_F(KUSpawnTest, UsersChildGetsItsDefaultsAndKeepsItsEntries)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "switching identity needs root";
  ASSERT_TRUE(ktest::EnsureShellUser());
  passwd *Pw = getpwnam(ktest::ShellUser);
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, Run("/usr/bin/env", nullptr, "LD_KUVOTEST=1", &Out, &SC, EMsg, nullptr,
                         (int)Pw->pw_uid, (int)Pw->pw_gid))
    << EMsg;
  std::vector<std::string> L = Lines(Out);
  // The user's defaults stand at the front. A lookup takes the first match, so they win over a
  // HOME or LOGNAME further back.
  EXPECT_EQ("HOME=" + std::string(Pw->pw_dir), L.at(0));
  EXPECT_EQ("LOGNAME=" + std::string(ktest::ShellUser), L.at(1));
  EXPECT_TRUE(Has(L, "LD_KUVOTEST=1")); // the user's own process: nothing to protect
}

TEST_F(KUSpawnTest, EnvironmentPipeCarriesTheWholeList)
{
  int P[2];
  ASSERT_EQ(0, pipe2(P, O_CLOEXEC));
  // The script reads from the descriptor number of P[0], so that number has to stay valid in the
  // child although the pipe was opened with O_CLOEXEC. The text is built before the call, which
  // sets both numbers to -1. tr stops only at the end of the pipe, so no write end may stay open.
  std::string S = Script("envpipe.sh", "env; echo ---; tr '\\000' '|' <&" + std::to_string(P[0]) + "\n");
  const char *Env = "A=1\x1eSLURM_CONF=/etc/rm1.conf";
  char *OBuf = nullptr;
  int SC = -1;
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KUSpawnChild(S.c_str(), "ep", nullptr, nullptr, -1, -1, nullptr, Env, P,
                                  nullptr, nullptr, nullptr, &OBuf, nullptr, nullptr, &SC, 20000, 0,
                                  nullptr, kxoNONE, FALSE, FALSE, EMsg))
    << EMsg;
  // KUSpawnChild takes over both ends, and the caller must not close them again. The -1 marks them
  // as gone.
  EXPECT_EQ(-1, P[0]);
  EXPECT_EQ(-1, P[1]);
  ASSERT_NE(nullptr, OBuf);
  std::string Out(OBuf);
  KUFree(&OBuf);
  size_t Sep = Out.find("---\n");
  ASSERT_NE(std::string::npos, Sep);
  std::vector<std::string> ChildEnv = Lines(Out.substr(0, Sep));
  EXPECT_TRUE(Has(ChildEnv, "SLURM_CONF=/etc/rm1.conf"));
  // When a pipe is given, the ordinary entry A=1 travels only through it, whereas SLURM_CONF is
  // also set in the child's own environment.
  EXPECT_FALSE(Has(ChildEnv, "A=1"));
  std::string Piped = Out.substr(Sep + 4);
  // Each entry ends in a NUL byte (shown as "|").
  EXPECT_EQ("A=1|SLURM_CONF=/etc/rm1.conf|PATH=/bin:/usr/bin:/usr/local/bin|", Piped);
}

// -- refusals

TEST_F(KUSpawnTest, RefusalsBeforeAnythingStarts)
{
  std::string NotExec = Work + "/plain";
  {
    std::ofstream F(NotExec);
    F << "echo\n";
  }
  chmod(NotExec.c_str(), 0644);
  std::string Words;
  // This makes KSPAWN_MAXARGS words, one more than the 255 named in the message. Each word takes
  // two characters, so cutting off two later leaves the largest accepted count.
  for (int i = 0; i < KSPAWN_MAXARGS; i++)
    Words += "w ";

  struct Row {
    const char *Name, *Exec, *Args, *Prefix;
    kbool_t Check;
    std::string Want;
  } Rows[] = {
    {"no program", nullptr, nullptr, nullptr, FALSE, "NULL executable specified"},
    {"unknown program", "kuvo-no-such-program", nullptr, nullptr, FALSE,
     "exec 'kuvo-no-such-program' cannot be located or is not executable"},
    {"not executable", NotExec.c_str(), nullptr, nullptr, FALSE,
     "exec '" + NotExec + "' cannot be located or is not executable"},
    {"bad prefix", "true", nullptr, "kuvo-no-such-shell", FALSE,
     "prefix 'kuvo-no-such-shell' cannot be located or is not executable"},
    {"dot is untrusted", "/bin/a.sh", nullptr, nullptr, TRUE,
     "non-trusted characters detected in child environment"},
    {"untrusted argument", "/bin/true", "a;b", nullptr, TRUE,
     "non-trusted characters detected in child environment"},
    {"too many words", "true", Words.c_str(), nullptr, FALSE,
     "too many arguments for 'true' (at most 255)"},
  };
  // The time limit and the output pointer are set as for a normal run. PID staying 0 and OBuf
  // staying null show that the refusal came before a process or a file existed.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char *OBuf = nullptr;
    int SC = -1, PID = 0;
    char EMsg[KMAX_LINE];
    EXPECT_EQ(FAILURE, KUSpawnChild(R.Exec, "r", R.Args, R.Prefix, -1, -1, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, &OBuf, nullptr, &PID, &SC, 20000, 0,
                                    nullptr, kxoNONE, R.Check, FALSE, EMsg));
    EXPECT_EQ(R.Want, std::string(EMsg));
    EXPECT_EQ(0, PID);
    EXPECT_EQ(nullptr, OBuf);
  }
  EXPECT_TRUE(SpoolFiles().empty());

  // One word fewer fits.
  Words.resize(Words.size() - 2);
  std::string Out;
  int SC = -1;
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, Run("true", Words.c_str(), nullptr, &Out, &SC, EMsg)) << EMsg;

  // Trusted characters pass.
  EXPECT_EQ(SUCCESS, KUSpawnChild("/bin/true", "t", "a b", nullptr, -1, -1, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &SC, 20000, 0, nullptr, kxoNONE, TRUE, FALSE, EMsg))
    << EMsg;
}

TEST_F(KUSpawnTest, MissingSpoolDirectoryFailsCleanly)
{
  std::string Gone = Spool + "/gone";
  strcpy(KSched.SpoolDir, Gone.c_str());
  char *OBuf = nullptr;
  int SC = -1, PID = 0;
  char EMsg[KMAX_LINE];
  // Input and output are both asked for, and the message names the input file, so that one is
  // created first. PID stays 0 because the files are needed before the child starts.
  EXPECT_EQ(FAILURE, KUSpawnChild("true", "t", nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr,
                                  nullptr, "in", nullptr, &OBuf, nullptr, &PID, &SC, 20000, 0,
                                  nullptr, kxoNONE, FALSE, FALSE, EMsg));
  EXPECT_EQ(0, strncmp(EMsg, ("cannot create input file '" + Gone + "/t.i").c_str(),
                       Gone.size() + 29))
    << EMsg;
  EXPECT_EQ(0, PID);
}

// -- triggers

TEST_F(KUSpawnTest, TriggerOutcomeFollowsItsExitCodePolicy)
{
  // Exit codes from 128 up are stored as negative numbers, as 127 minus the code: 128 gives -1 and
  // 255 gives -128. The policy judges the converted number, so 255 is no failure under FailPos. A
  // signal fails the trigger even under Ignore, although the stored code is 0.
  struct Row {
    const char *Name, *Body;
    KTrigECPolicyEnum Policy;
    int WantCode;
    KTrigStateEnum WantState;
  } Rows[] = {
    {"255 under FailNeg", "exit 255\n", ktecpFailNeg, -128, ktsFailure},
    {"128 under NONE", "exit 128\n", ktecpNONE, -1, ktsFailure},
    {"0 under FailNonZero", "exit 0\n", ktecpFailNonZero, 0, ktsSuccessful},
    {"1 under FailNonZero", "exit 1\n", ktecpFailNonZero, 1, ktsFailure},
    {"1 under FailPos", "exit 1\n", ktecpFailPos, 1, ktsFailure},
    {"255 under FailPos", "exit 255\n", ktecpFailPos, -128, ktsSuccessful},
    {"255 under Ignore", "exit 255\n", ktecpIgnore, -128, ktsSuccessful},
    {"signal under Ignore", "kill -KILL $$\n", ktecpIgnore, 0, ktsFailure},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string S = Script("trig.sh", R.Body);
    ktrig_t T{};
    T.ECPolicy = R.Policy;
    int SC = -1;
    char EMsg[KMAX_LINE];
    // The trigger goes in together with kxoTrig, which tells what kind of object the pointer
    // refers to. The block time makes the call wait, so the code and the state are already in T
    // when it returns.
    ASSERT_EQ(SUCCESS, KUSpawnChild(S.c_str(), "trig", nullptr, nullptr, -1, -1, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &SC, 0, 20000, &T, kxoTrig, FALSE, FALSE, EMsg))
      << EMsg;
    EXPECT_EQ(R.WantCode, T.ExitCode);
    EXPECT_EQ(R.WantState, T.State);
  }
}

// -- helpers

TEST_F(KUSpawnTest, LoadOutputRefusesLinksAndOtherFiles)
{
  std::string Real = Spool + "/real", Link = Spool + "/link";
  {
    std::ofstream F(Real);
    F << "secret";
  }
  ASSERT_EQ(0, symlink(Real.c_str(), Link.c_str()));
  char *Buf = nullptr;
  int Size = -1;
  char EMsg[KMAX_LINE];
  // The target is a plain file with the right owner and loads under its real name below, so the
  // refusal is due to the link alone.
  EXPECT_EQ(FAILURE, KUSpawnLoadOutput(Link.c_str(), -1, &Buf, &Size, EMsg));
  EXPECT_EQ(nullptr, Buf);
  EXPECT_EQ(FAILURE, KUSpawnLoadOutput(Spool.c_str(), -1, &Buf, &Size, EMsg)); // a directory
  // One above the current user is certain not to be the owner of a file that this process has just
  // created.
  EXPECT_EQ(FAILURE, KUSpawnLoadOutput(Real.c_str(), (int)geteuid() + 1, &Buf, &Size, EMsg));
  ASSERT_EQ(SUCCESS, KUSpawnLoadOutput(Real.c_str(), -1, &Buf, &Size, EMsg));
  EXPECT_STREQ("secret", Buf);
  // The size counts the six letters of the content and not the terminating zero.
  EXPECT_EQ(6, Size);
  KUFree(&Buf);
}

TEST_F(KUSpawnTest, WritingToAGoneReaderFailsWithoutSIGPIPE)
{
  int P[2];
  ASSERT_EQ(0, pipe(P));
  close(P[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Getting
  // past this line already shows that the signal was held back.
  EXPECT_EQ(FAILURE, KUWriteAllNoSigPipe(P[1], "abc", 3));
  EXPECT_EQ(EPIPE, errno);
  sigset_t Pending;
  sigpending(&Pending);
  // A signal that was merely blocked would stay pending and strike once it is unblocked, so it has
  // to be consumed as well.
  EXPECT_FALSE(sigismember(&Pending, SIGPIPE));
  close(P[1]);

  ASSERT_EQ(0, pipe(P));
  EXPECT_EQ(SUCCESS, KUWriteAllNoSigPipe(P[1], "abc", 3));
  // The fourth byte stays zero, so the three bytes read form a terminated string.
  char B[4] = {};
  EXPECT_EQ(3, read(P[0], B, 3));
  EXPECT_STREQ("abc", B);
  close(P[0]);
  close(P[1]);
}

TEST_F(KUSpawnTest, ChildCleanUpClosesAndRemoves)
{
  std::string A = Spool + "/a", B = Spool + "/b";
  int FA = open(A.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  int FB = open(B.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(FA, 0);
  ASSERT_GE(FB, 0);
  // Three descriptors are followed by three file names, and -1, an empty name and a null name are
  // passed over. The second file is closed but not named, so it has to remain on disk.
  EXPECT_EQ(0, KUChildCleanUp(FA, FB, -1, A.c_str(), "", nullptr));
  // fcntl with F_GETFD fails on a closed descriptor, which tests the closing without touching the
  // file.
  EXPECT_EQ(-1, fcntl(FA, F_GETFD));
  EXPECT_EQ(-1, fcntl(FB, F_GETFD));
  EXPECT_NE(0, access(A.c_str(), F_OK));
  EXPECT_EQ(0, access(B.c_str(), F_OK));
}

} // namespace
