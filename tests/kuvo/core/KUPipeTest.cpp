/*
 * Runs real shell commands through KUReadPipe and KUReadPipe2 and checks what comes back: return
 * value, status code, exit code, output and messages. The fixture gives each test fresh scheduler
 * settings, a child process table and two temporary directories, one as the spool and one for
 * scripts and marker files. Where a command must not run, or must not see its arguments as shell
 * text, the proof is a marker file that does not exist. Several KUReadPipe2 tests end by checking
 * that nothing stays behind in the spool directory.
 */
#include "KUPipe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KLog.h"
#include "KUBitmap.h"
#include "KUEnv.h"
#include "KUKey.h"
#include "KUSpawn.h"
#include "KUThread.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ktest::ReadFile;

namespace {

// The settings, the environment for commands, the child table and the log are global to the
// process, so each test sets them up and puts them back.
class KUPipeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The resets come first because the lines after them fill in fields of KSched.
    KSchedReset();
    KUEnvReset();
    KSched.UID = (int)getuid();
    KSched.GID = (int)getgid();
    KSched.EnableFastSpawn = TRUE;
    KUInitPathList("/bin:/usr/bin");
    KUPidTableInitialize();
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array. If it fails, gtest skips the test body but still runs TearDown.
    char S[] = "/tmp/kupipe-spool.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(S));
    Spool = S;
    strcpy(KSched.SpoolDir, S);
    char W[] = "/tmp/kupipe-work.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(W));
    Work = W;
  }

  void TearDown() override
  {
    KUPidTableClose();
    KUFreePathList(KSched.PathList);
    KLogReset();
    KUEnvReset();
    (void)!system(("rm -rf " + Spool + " " + Work).c_str());
  }

  std::string Script(const std::string &Name, const std::string &Body)
  {
    std::string Path = Work + "/" + Name;
    std::ofstream Out(Path);
    Out << "#!/bin/sh\n" << Body;
    // Closing writes the text out before the script is run; Linux can also refuse to execute a
    // file that is still open for writing.
    Out.close();
    chmod(Path.c_str(), 0755);
    return Path;
  }

  int SpoolCount()
  {
    // Counts the entries other than "." and "..", so 0 means that a call has removed what it put
    // there.
    int N = 0;
    DIR *D = opendir(Spool.c_str());
    while (dirent *E = readdir(D))
      N += (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0);
    closedir(D);
    return N;
  }

  void CaptureLog()
  {
    LogPath = Work + "/log";
    KLogInitialize(LogPath.c_str(), -1, 0);
    // Level and facilities are opened up after the log is initialized, so that the messages a test
    // looks for are not filtered out.
    klog.Threshold = 3;
    bmset(&klog.FacilityBM, fALL);
  }

  std::string LogText()
  {
    // The log is shut down before its file is read, so call this after the work whose messages are
    // wanted; later messages are not captured.
    KLogShutdown();
    return ReadFile(LogPath);
  }

  std::string Spool, Work, LogPath;
};

// -- KUReadPipe

TEST_F(KUPipeTest, ReadPipeRefusesBothBuffersAndRunsNothing)
{
  // The command would create this file, so its absence proves that nothing was started.
  std::string Marker = Work + "/ran";
  std::string Cmd = "touch " + Marker;
  char Out[16];
  KStatusCodeEnum SC = kscPending;
  EXPECT_EQ(FAILURE, KUReadPipe(Cmd.c_str(), "in", Out, sizeof(Out), &SC));
  // The status code is kscNoError although the call fails. A caller that gives both buffers learns
  // of the refusal only from the return value.
  EXPECT_EQ(kscNoError, SC);
  EXPECT_NE(0, access(Marker.c_str(), F_OK));

  EXPECT_EQ(FAILURE, KUReadPipe(nullptr, nullptr, Out, sizeof(Out), &SC));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KUPipeTest, ReadPipeOutputMustFitTheBuffer)
{
  // The buffer of 16 holds 15 characters and the terminator. Longer output fails with kscNoMemory
  // but leaves the first 15 characters: seven times "y\n" and one more "y". A non-zero exit still
  // returns SUCCESS here and shows only in the status code.
  struct Row {
    const char *Name, *Cmd;
    int RC;
    KStatusCodeEnum SC;
    const char *Want;
  } Rows[] = {
    {"15 bytes fit", "printf 123456789012345", SUCCESS, kscNoError, "123456789012345"},
    {"16 bytes do not", "printf 1234567890123456", FAILURE, kscNoMemory, "123456789012345"},
    {"far more", "yes | head -c 100000", FAILURE, kscNoMemory, "y\ny\ny\ny\ny\ny\ny\ny"},
    {"non-zero exit that fits", "echo hi; exit 1", SUCCESS, kscRemoteFailure, "hi\n"},
    {"nothing", "true", SUCCESS, kscNoError, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Out[16];
    // Filled without a NUL, so a missing terminator shows up in the comparison.
    memset(Out, 'z', sizeof(Out));
    KStatusCodeEnum SC = kscPending;
    EXPECT_EQ(R.RC, KUReadPipe(R.Cmd, nullptr, Out, sizeof(Out), &SC));
    EXPECT_EQ(R.SC, SC);
    EXPECT_STREQ(R.Want, Out);
  }
}

TEST_F(KUPipeTest, ReadPipeWritesToTheCommand)
{
  std::string File = Work + "/got";
  std::string Cmd = "cat > " + File;
  KStatusCodeEnum SC = kscPending;
  EXPECT_EQ(SUCCESS, KUReadPipe(Cmd.c_str(), "to the command\n", nullptr, 0, &SC));
  EXPECT_EQ(kscNoError, SC);
  // Reading the file straight away relies on the call not returning before the command has
  // finished.
  EXPECT_EQ("to the command\n", ReadFile(File));

  // A command that never reads: the server is not stopped by SIGPIPE.
  std::string Big(1 << 20, 'b');
  // One MiB is more than the 64 KiB a Linux pipe holds by default, so the write cannot finish into
  // a pipe that nobody reads. A short text could fit and would not meet the closed end.
  EXPECT_EQ(SUCCESS, KUReadPipe("exit 0", Big.c_str(), nullptr, 0, &SC));
}

TEST_F(KUPipeTest, ReadPipeValuesGoAsShellArguments)
{
  std::string Marker = Work + "/pwned";
  // Both the ";" and the "$(...)" would create the marker if the value were pasted into the
  // command text. Passed as "$1" it is expanded once and not parsed again.
  std::string Value = "a; touch " + Marker + " $(touch " + Marker + ")";
  const char *Args[] = {Value.c_str(), "second", nullptr};
  char Out[256];
  KStatusCodeEnum SC = kscPending;
  ASSERT_EQ(SUCCESS, KUReadPipe("printf '%s|%s' \"$1\" \"$2\"", nullptr, Out, sizeof(Out), &SC,
                                Args));
  EXPECT_EQ(Value + "|second", std::string(Out));
  EXPECT_NE(0, access(Marker.c_str(), F_OK));
}

TEST_F(KUPipeTest, ReadPipeRunsInTheCommandEnvironment)
{
  ASSERT_EQ(SUCCESS, KUSetEnv("KUVOPIPEVAR", "set here"));
  char Out[64];
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KUReadPipe("printf '%s' \"$KUVOPIPEVAR\"", nullptr, Out, sizeof(Out), &SC));
  EXPECT_STREQ("set here", Out);
  // The variable reaches commands without entering the environment of the calling process.
  EXPECT_EQ(nullptr, getenv("KUVOPIPEVAR"));
}

// -- KUReadPipe2

TEST_F(KUPipeTest, ReadPipe2SplitsURLForm)
{
  // Prints each argument in brackets on a line of its own, which makes the splitting visible.
  std::string S = Script("u.sh", "for a in \"$@\"; do echo \"[$a]\"; done\n");
  // After "?" the arguments are split at "&", while "\&" does not split and reaches the script
  // with its backslash. Without "?" the words are split at runs of blanks, and text after the
  // first newline is dropped.
  struct Row {
    const char *Name;
    std::string Cmd, Want;
  } Rows[] = {
    {"url form", S + "?a=1&b=2", "[a=1]\n[b=2]\n"},
    {"escaped ampersand", S + "?a=1\\&b=2", "[a=1\\&b=2]\n"},
    {"plain words", S + " x  y\nignored line", "[x]\n[y]\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out, Err;
    int RC = -1;
    char EMsg[KMAX_LINE];
    KStatusCodeEnum SC = kscPending;
    ASSERT_EQ(SUCCESS, KUReadPipe2(R.Cmd.c_str(), nullptr, &Out, &Err, nullptr, &RC, EMsg, &SC))
      << EMsg;
    EXPECT_EQ(R.Want, Out);
    EXPECT_EQ(0, RC);
    EXPECT_EQ(kscNoError, SC);
  }
  EXPECT_EQ(0, SpoolCount());
}

TEST_F(KUPipeTest, ReadPipe2InputAndExactArguments)
{
  // These arguments follow the words of the command line and are not split or expanded: the script
  // gets "first" as $1 and the whole of "one word; $(id)" as $2. A null pointer ends the list.
  const char *Extra[] = {"one word; $(id)", nullptr};
  std::string S = Script("in.sh", "cat; echo \"[$1][$2]\"\n");
  std::string Out;
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KUReadPipe2((S + " first").c_str(), "stdin text\n", &Out, nullptr, nullptr,
                                 nullptr, nullptr, &SC, Extra));
  EXPECT_EQ("stdin text\n[first][one word; $(id)]\n", Out);
  EXPECT_EQ(0, SpoolCount());
}

// Input given with its length reaches the command whole: NUL bytes, every byte value, a
// buffer that goes on past the length. The C-string form still stops at the first NUL.
TEST_F(KUPipeTest, ReadPipe2BinaryInputReachesTheCommandWhole)
{
  std::string S = Script("cat.sh", "exec cat\n");
  // The length is needed because the literal alone would end at its first NUL. With 300 rounds of
  // 256 values the input grows to 76807 bytes, more than a Linux pipe holds by default.
  std::string Binary("a\0b\0\0\xff\n", 7);
  for (int Round = 0; Round < 300; Round++)
    for (int B = 0; B < 256; B++)
      Binary += static_cast<char>(B);
  // The row built on this passes the shorter length of Binary, so a call that went by the
  // terminator or the buffer's end would send the extra words too.
  const std::string Longer = Binary + "not part of the input";
  struct Row {
    const char *Name;
    const char *Data;
    size_t Len;
    std::string Want;
  };
  const Row Rows[] = {
    {"NUL bytes and every byte value", Longer.data(), Binary.size(), Binary},
    {"a NUL first", "\0rest", 5, std::string("\0rest", 5)},
    {"no bytes", "ignored", 0, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out;
    char EMsg[KMAX_LINE];
    KStatusCodeEnum SC = kscPending;
    ASSERT_EQ(SUCCESS, KUReadPipe2(S.c_str(), R.Data, R.Len, &Out, nullptr, nullptr, nullptr, EMsg,
                                   &SC))
        << EMsg;
    EXPECT_EQ(kscNoError, SC);
    EXPECT_EQ(R.Want.size(), Out.size());
    // Compared as a truth value so that a failure does not print tens of thousands of binary
    // bytes.
    EXPECT_TRUE(R.Want == Out) << "the command's output differs from the input";
  }
  std::string Out;
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KUReadPipe2(S.c_str(), Binary.c_str(), &Out, nullptr, nullptr, nullptr,
                                 nullptr, &SC));
  EXPECT_EQ("a", Out) << "the C-string form keeps reading up to the first NUL";
  EXPECT_EQ(0, SpoolCount());
}

TEST_F(KUPipeTest, ReadPipe2TimeOutIsItsOwnStatus)
{
  std::string PidFile = Work + "/pid";
  // "exec" makes sleep take over the shell's process, so the number written to the file is the one
  // to kill and no second process is left over.
  std::string Slow = Script("slow.sh", "echo $$ > " + PidFile + "; exec sleep 1000\n");
  kpsi_t P{};
  // 100000 microseconds, which the message reports as 0.10 seconds.
  P.TimeoutInUSec = 100000;
  std::string Out, Err;
  int RC = 0;
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC = kscPending;
  EXPECT_EQ(FAILURE, KUReadPipe2(Slow.c_str(), nullptr, &Out, &Err, &P, &RC, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_EQ("timeout executing '" + Slow + "' after 0.10 seconds", std::string(EMsg));
  EXPECT_LT(RC, 0); // no exit code
  EXPECT_EQ(0, SpoolCount());

  // The child is left running, listed for reaping.
  pid_t Child = 0;
  // The call may time out before the script has written its number, so this polls for up to 30
  // seconds; an empty file reads as 0 and the wait goes on.
  for (int i = 0; i < 3000 && (Child = (pid_t)atoi(ReadFile(PidFile).c_str())) == 0; i++)
    usleep(10000);
  ASSERT_GT(Child, 0);
  EXPECT_TRUE(KUPidIsListed(Child));
  kill(Child, SIGKILL);
  siginfo_t Info;
  // Waits until the child has ended but, through WNOWAIT, leaves it to be reaped, so that
  // KUClearChild finds a finished child to collect.
  waitid(P_PID, (id_t)Child, &Info, WEXITED | WNOWAIT);
  KUClearChild();

  // An exit code of 11 is an exit code, not a time-out.
  std::string Eleven = Script("eleven.sh", "exit 11\n");
  EXPECT_EQ(FAILURE, KUReadPipe2(Eleven.c_str(), nullptr, &Out, &Err, nullptr, &RC, EMsg, &SC));
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ(11, RC);
}

TEST_F(KUPipeTest, ReadPipe2ExitFourAsksForAResourceManagerStart)
{
  std::string S = Script("four.sh", "exit 4\n");
  krm_t R{};
  strcpy(R.Name, "rm1");
  kpsi_t P{};
  // Ties the call to a resource manager, whose flags an exit code of 4 then changes.
  P.R = &R;
  int RC = 0;
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KUReadPipe2(S.c_str(), nullptr, nullptr, nullptr, &P, &RC, nullptr, &SC));
  EXPECT_EQ(4, RC);
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_TRUE(bmisset(&R.IFlags, krmifRMStartRequired));

  // A second manager with clear flags is needed, as the first still carries the flag set above.
  krm_t R2{};
  P.R = &R2;
  std::string Three = Script("three.sh", "exit 3\n");
  EXPECT_EQ(FAILURE, KUReadPipe2(Three.c_str(), nullptr, nullptr, nullptr, &P, &RC, nullptr, &SC));
  EXPECT_FALSE(bmisset(&R2.IFlags, krmifRMStartRequired));
}

TEST_F(KUPipeTest, ReadPipe2ErrorOutputOnly)
{
  CaptureLog();
  std::string S = Script("err.sh", "echo 'something ERROR happened' >&2\n");
  std::string Out, Err;
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KUReadPipe2(S.c_str(), nullptr, &Out, &Err, nullptr, nullptr, EMsg, &SC));
  EXPECT_EQ("", Out);
  EXPECT_EQ("something ERROR happened\n", Err);
  // With no standard output, the error text is given both in Err and in EMsg, and the call still
  // succeeds.
  EXPECT_STREQ("something ERROR happened\n", EMsg);
  EXPECT_NE(std::string::npos, LogText().find("Command produced no output"));

  // With this setting, the same script and its exit code of 0 make the call fail.
  KSched.ChildStdErrCheck = TRUE;
  EXPECT_EQ(FAILURE, KUReadPipe2(S.c_str(), nullptr, &Out, &Err, nullptr, nullptr, EMsg, &SC));
  EXPECT_EQ(kscRemoteFailure, SC);
}

TEST_F(KUPipeTest, ReadPipe2SpawnFailureFillsBothMessages)
{
  std::string Out, Err;
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KUReadPipe2("kuvo-no-such-command arg", nullptr, &Out, &Err, nullptr, nullptr,
                                 EMsg, &SC));
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_STREQ("exec 'kuvo-no-such-command' cannot be located or is not executable", EMsg);
  // Both places carry the same text, so a caller that reads only one of them still learns the
  // reason.
  EXPECT_EQ(std::string(EMsg), Err);

  EXPECT_EQ(FAILURE, KUReadPipe2(nullptr, nullptr, &Out, &Err, nullptr, nullptr, EMsg, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KUPipeTest, ReadPipe2UsesTheResourceManagersEnvironment)
{
  krm_t R{};
  // \x1e separates the entries. The hex escape ends at the "L" because that is no hex digit; a
  // name starting with A to F would be read as part of the escape.
  char Env[] = "KUVORMVAR=from rm\x1eLD_KUVOTEST=kept";
  R.Env = Env;
  kpsi_t P{};
  P.R = &R;
  std::string Out;
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KUReadPipe2("/usr/bin/env", nullptr, &Out, nullptr, &P, nullptr, nullptr, &SC));
  EXPECT_NE(std::string::npos, Out.find("KUVORMVAR=from rm\n"));
  EXPECT_NE(std::string::npos, Out.find("LD_KUVOTEST=kept\n")); // configured by the administrator
}

// The form with its wait and environment given: the same output, code and status, an exit
// code of 4 marks nothing, and several threads may run commands through it at once.
TEST_F(KUPipeTest, ReadPipe2WithWaitAndEnvironmentRunsSideBySide)
{
  char Env[] = "KUVORMVAR=given\x1eKUVOOTHER=too";
  const char *const Args[] = {"first word", "second", nullptr};
  std::string Echo = Script("echoenv.sh", "printf '%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$KUVORMVAR\" \"$KUVOOTHER\"\n");
  std::string Four = Script("fourenv.sh", "exit 4\n");
  struct row_t {
    std::string Command;
    int RC, Code;
    KStatusCodeEnum SC;
    std::string Out;
  };
  const std::vector<row_t> Rows = {
      {Echo, SUCCESS, 0, kscNoError, "first word|second|given|too\n"},
      {Four, FAILURE, 4, kscRemoteFailure, ""},
  };
  for (const row_t &Row : Rows) {
    std::vector<std::thread> Threads;
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock.
    std::vector<int> RC(4, -1), Code(4, -1);
    std::vector<KStatusCodeEnum> SC(4, kscNoError);
    std::vector<std::string> Out(4);
    for (size_t T = 0; T < 4; T++)
      Threads.emplace_back([&, T]() {
        std::string Err;
        char EMsg[KMAX_LINE];
        RC[T] = KUReadPipe2(Row.Command.c_str(), nullptr, 0, &Out[T], &Err, 10000L, Env, &Code[T],
                            EMsg, &SC[T], Args);
      });
    // The results are read only after the threads have been joined, and the checks run here rather
    // than inside them.
    for (std::thread &T : Threads)
      T.join();
    for (size_t T = 0; T < 4; T++) {
      EXPECT_EQ(Row.RC, RC[T]) << Row.Command;
      EXPECT_EQ(Row.Code, Code[T]) << Row.Command;
      EXPECT_EQ(Row.SC, SC[T]) << Row.Command;
      EXPECT_EQ(Row.Out, Out[T]) << Row.Command;
    }
  }
}

} // namespace
