// Accounting commands and saved charges: the exec protocol and the failed-charge files
// written and read back.
#include "KAMCharge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>


#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KTestUtil.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Runs accounting commands through small shell scripts, and saves failed charges to files that are
// then read back. Each test works in its own new directory under /tmp, whose spool subdirectory is
// put in KSched.SpoolDir; the charge functions keep their am/retrying and am/failed directories
// below it. KSched and KAM are global, so they are reset before the path is set and again after
// the directory is removed. The file tests check contents, names and permissions, and expect
// refused calls to report failure.
class KAMChargeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KAMReset();
    char Tmpl[] = "/tmp/am-charge-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Tmpl));
    Home = Tmpl;
    KUStrCpy(KSched.SpoolDir, (Home + "/spool").c_str(), sizeof(KSched.SpoolDir));
    mkdir(KSched.SpoolDir, 0700);
  }
  void TearDown() override
  {
    const std::string Cmd = "rm -rf '" + Home + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
    KAMReset();
    KSchedReset();
  }
  // An executable script in the test home.
  std::string Script(const char *Name, const std::string &Body)
  {
    const std::string Path = Home + "/" + Name;
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when it is run. Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(Path) << "#!/bin/sh\n" << Body << "\n";
    chmod(Path.c_str(), 0700);
    return Path;
  }
  std::string Home;
};

TEST_F(KAMChargeTest, CommandStatusesByExitCode)
{
  // The script copies its input, prints its first argument and exits with its second. One run thus
  // shows that the request arrived on standard input, that the words were split, and how the exit
  // code is judged.
  const std::string Echo = Script("charge.sh", "cat; echo \"arg=$1\"; exit ${2:-0}");
  struct Row {
    const char *Name, *Args;
    int RC, Status;
  };
  // Exit code 15 counts as success although it is not zero, and the caller still sees it in
  // Status. Codes are read as signed 8-bit values, so 200 becomes 200 - 256 = -56.
  const Row Rows[] = {
      {"success", "a 0", SUCCESS, 0},
      {"warning is success", "b 15", SUCCESS, 15},
      {"insufficient funds", "c 78", FAILURE, 78},
      {"status above 127 is negative", "d 200", FAILURE, -56},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out, Err;
    int Status = -1;
    EXPECT_EQ(R.RC, KAMRunCommand(Echo + " " + R.Args, "<Request/>", 10, Out, Err, &Status))
        << Err;
    EXPECT_EQ(R.Status, Status);
    // The output is delivered for failing commands as well. The first character of Args is the
    // script's first argument.
    EXPECT_EQ(std::string("<Request/>arg=") + R.Args[0] + "\n", Out);
  }
}

TEST_F(KAMChargeTest, CommandWordsAreArgumentsNotShellText)
{
  const std::string Args = Script("args.sh", "for a in \"$@\"; do echo \"[$a]\"; done");
  std::string Out, Err;
  int Status = -1;
  // Quotes group words, but nothing else a shell would act on has an effect: the semicolon, the
  // variable and the command substitution reach the script as plain text. Passing this line to a
  // shell instead would run touch and id.
  ASSERT_EQ(SUCCESS, KAMRunCommand(Args + " 'two words' ;touch${IFS}x $(id)", "", 10, Out, Err,
                                   &Status))
      << Err;
  EXPECT_EQ("[two words]\n[;touch${IFS}x]\n[$(id)]\n", Out);
}

// An accounting program runs with the server's environment, as its administrator set it up.
TEST_F(KAMChargeTest, CommandGetsTheServerEnvironment)
{
  const std::string Show = Script("env.sh", "echo \"site=$KUVO_AMTEST_SITE\"; echo \"home=$KUVOHOMEDIR\"");
  ASSERT_EQ(0, setenv("KUVO_AMTEST_SITE", "north wing", 1));
  ASSERT_EQ(0, setenv("KUVOHOMEDIR", Home.c_str(), 1));
  std::string Out, Err;
  int Status = -1;
  // The result is kept and checked only after both variables are unset, since a failing ASSERT
  // returns at once and would leave them set for later tests.
  const int RC = KAMRunCommand(Show, "", 10, Out, Err, &Status);
  unsetenv("KUVO_AMTEST_SITE");
  unsetenv("KUVOHOMEDIR");
  ASSERT_EQ(SUCCESS, RC) << Err;
  EXPECT_NE(std::string::npos, Out.find("site=north wing\n")) << Out;
  EXPECT_NE(std::string::npos, Out.find("home=" + Home + "\n")) << Out;
}

TEST_F(KAMChargeTest, CommandPastItsLimitIsKilled)
{
  // With exec the shell turns into sleep, so the process that is killed at the limit is the
  // sleeping one and no child outlives it.
  const std::string Slow = Script("slow.sh", "exec sleep 30");
  std::string Out, Err;
  int Status = 0;
  EXPECT_EQ(FAILURE, KAMRunCommand(Slow, "", 1, Out, Err, &Status));
  EXPECT_EQ(23, Status);
}

TEST_F(KAMChargeTest, MissingOrEmptyCommandFails)
{
  std::string Out, Err;
  // A program that does not exist leaves Status untouched at 5 and explains itself in Err, while
  // an empty command line sets Status to 99.
  int Status = 5;
  EXPECT_EQ(FAILURE, KAMRunCommand(Home + "/none.sh", "", 10, Out, Err, &Status));
  EXPECT_EQ(5, Status);
  EXPECT_FALSE(Err.empty());
  EXPECT_EQ(FAILURE, KAMRunCommand("", "", 10, Out, Err, &Status));
  EXPECT_EQ("A command must be specified.", Err);
  EXPECT_EQ(99, Status);
}

// One file per job, named after it; a name never reaches outside the directory.
TEST_F(KAMChargeTest, NamesAreOnePerObjectAndSafe)
{
  struct Row {
    const char *Name;
    KXMLOTypeEnum Type;
    const char *OName;
    const char *Want;
  };
  // Characters that could form a path are written as percent codes, as are the two dots of a
  // parent directory, but a dot inside a plain id stays. The percent sign is encoded too, so the
  // id a%2F gives a%252F and cannot clash with the name made from a/.
  const Row Rows[] = {
      {"a job id", kxoJob, "kuvo.4", "job.kuvo.4"},
      {"an array task", kxoJob, "kuvo.4[2]", "job.kuvo.4[2]"},
      {"a plain number", kxoJob, "4711", "job.4711"},
      {"path and blanks", kxoJob, "../x/y z", "job.%2E%2E%2Fx%2Fy%20z"},
      {"a percent sign", kxoJob, "a%2F", "job.a%252F"},
      {"a reservation", kxoRsv, "r.1", "rsv.r.1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KAMFailedChargeName(R.Type, R.OName, kamactEnd));
    // The action must not influence the name, so a failed update and a later failed end of one
    // object share a file.
    EXPECT_EQ(R.Want, KAMFailedChargeName(R.Type, R.OName, kamactUpdate)) << "one file per object";
  }
}

// A later failure of the same job replaces its file: failures never pile up.
TEST_F(KAMChargeTest, LaterFailureOfAJobReplacesItsFile)
{
  const std::string Name = KAMFailedChargeName(kxoJob, "kuvo.4", kamactEnd);
  for (int I = 0; I < 3; I++)
    ASSERT_EQ(SUCCESS, KAMWriteFailedChargeFile(Name.c_str(), kamactEnd, "<R" + std::to_string(I) + "/>",
                                                "down", 3, nullptr));
  const std::string Dir = std::string(KSched.SpoolDir) + "/am/retrying";
  int Count = 0;
  if (DIR *D = opendir(Dir.c_str())) {
    // Names starting with a dot are skipped, which covers the entries for the directory and its
    // parent. If the directory cannot be opened, Count stays 0 and the check below fails.
    while (dirent *E = readdir(D))
      Count += (E->d_name[0] != '.');
    closedir(D);
  }
  EXPECT_EQ(1, Count);
  std::string Req;
  ASSERT_EQ(SUCCESS, KAMReadFailedChargeFile(Name.c_str(), nullptr, Req, nullptr, nullptr, nullptr));
  EXPECT_EQ("<R2/>", Req);
}

// Saved state: what the writer stores the loader gives back whole, in both directories.
TEST_F(KAMChargeTest, WrittenChargeReadsBackWhole)
{
  KAMRequest Req("Charge", "UsageRecord");
  // These characters are special in XML, in JSON or in both, so the text survives only if writer
  // and reader agree on the escaping.
  Req.setOption("Note", "quote \" backslash \\ newline \n <&>");
  KAMDatum D("UsageRecord");
  D.addProperty("Instance", "job.1");
  D.addProperty("Padding", std::string(70000, 'p')); // beyond 65,535 bytes: never cut
  Req.setDatum(D);
  const std::string Text = Req.toString();
  const std::string Name = KAMFailedChargeName(kxoJob, "job.1", kamactEnd);

  char Msg[1024] = "";
  ASSERT_EQ(SUCCESS, KAMWriteFailedChargeFile(Name.c_str(), kamactEnd, Text, "server down", 3, Msg))
      << Msg;
  // Clears the accounting state in memory, so what is read next must come from the file.
  KAMReset();
  KAMActionEnum A = kamactNONE;
  std::string Back;
  char Message[1024] = "";
  int Retries = 0;
  ASSERT_EQ(SUCCESS, KAMReadFailedChargeFile(Name.c_str(), &A, Back, Message, &Retries, Msg))
      << Msg;
  EXPECT_EQ(kamactEnd, A);
  EXPECT_EQ(Text, Back);
  EXPECT_STREQ("server down", Message);
  EXPECT_EQ(3, Retries);

  struct stat St;
  const std::string Path = std::string(KSched.SpoolDir) + "/am/retrying/" + Name;
  ASSERT_EQ(0, lstat(Path.c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 0777);
  ASSERT_EQ(0, lstat((std::string(KSched.SpoolDir) + "/am/retrying").c_str(), &St));
  EXPECT_EQ(0700u, St.st_mode & 0777);

  // Given up: the failed directory, without a retry count.
  ASSERT_EQ(SUCCESS, KAMWriteFailedChargeFile(Name.c_str(), kamactPause, Text, "no funds", 0, Msg));
  // The file for a charge that was given up holds no retry count, so this 7 must still be there
  // after the read. Back is emptied for the opposite reason: the earlier text must not pass for a
  // new result.
  Retries = 7;
  Back.clear();
  // The last argument false selects the failed directory. The writer chose it by the retry count:
  // 3 went to retrying, 0 to failed.
  ASSERT_EQ(SUCCESS,
            KAMReadFailedChargeFile(Name.c_str(), &A, Back, Message, &Retries, Msg, false));
  EXPECT_EQ(kamactPause, A);
  EXPECT_EQ(Text, Back);
  EXPECT_EQ(7, Retries);
  const std::string Raw = ktest::ReadFile(std::string(KSched.SpoolDir) + "/am/failed/" + Name);
  EXPECT_EQ(std::string::npos, Raw.find("retries-remaining"));
}

TEST_F(KAMChargeTest, UnknownActionAndMissingMembersLeaveOutputs)
{
  const std::string Dir = std::string(KSched.SpoolDir) + "/am/retrying";
  std::string D;
  // Creates the directory, so that the test can put files of its own there.
  ASSERT_EQ(SUCCESS, KAMChargeDir(true, D, nullptr));
  {
    std::ofstream F(Dir + "/job.x.End.1");
    // The action is unknown, the count is text instead of a number, and request and message are
    // missing. The read still succeeds: the action becomes kamactNONE and the other outputs keep
    // their values.
    F << "{\"action\":\"Explode\",\"retries-remaining\":\"two\"}";
  }
  // The mode must be narrowed before reading, because a file that others may write is refused
  // whatever it contains.
  chmod((Dir + "/job.x.End.1").c_str(), 0600);
  KAMActionEnum A = kamactEnd;
  std::string Req = "before";
  char Message[1024] = "kept";
  int Retries = 1;
  ASSERT_EQ(SUCCESS, KAMReadFailedChargeFile("job.x.End.1", &A, Req, Message, &Retries, nullptr));
  EXPECT_EQ(kamactNONE, A);
  EXPECT_EQ("before", Req);
  EXPECT_STREQ("kept", Message);
  EXPECT_EQ(1, Retries);

  {
    std::ofstream F(Dir + "/job.x.End.2");
    F << "{not json";
  }
  chmod((Dir + "/job.x.End.2").c_str(), 0600);
  char Msg[1024] = "";
  EXPECT_EQ(FAILURE, KAMReadFailedChargeFile("job.x.End.2", &A, Req, Message, &Retries, Msg));
  EXPECT_STREQ("Unable to parse charge file 'job.x.End.2' contents into JSON object", Msg);
}

TEST_F(KAMChargeTest, ForgedFilesAndUnsafeDirectoriesAreRefused)
{
  std::string Dir;
  ASSERT_EQ(SUCCESS, KAMChargeDir(true, Dir, nullptr));
  // The content is valid, so the refusals below can come only from the file's mode, its type or
  // its name.
  const std::string Good = "{\"action\":\"End\",\"request\":\"<Request/>\",\"message\":\"m\"}";

  // A file others may write is not loaded.
  {
    std::ofstream F(Dir + "/job.f.End.1");
    F << Good;
  }
  chmod((Dir + "/job.f.End.1").c_str(), 0666);
  std::string Req;
  char Msg[1024] = "";
  EXPECT_EQ(FAILURE, KAMReadFailedChargeFile("job.f.End.1", nullptr, Req, nullptr, nullptr, Msg));
  EXPECT_EQ("", Req);

  // A link is not followed.
  const std::string Target = Home + "/outside.json";
  std::ofstream(Target) << Good;
  chmod(Target.c_str(), 0600);
  // The target is well formed and private to its owner, which leaves the link itself as the only
  // reason to refuse.
  ASSERT_EQ(0, symlink(Target.c_str(), (Dir + "/job.f.End.2").c_str()));
  EXPECT_EQ(FAILURE, KAMReadFailedChargeFile("job.f.End.2", nullptr, Req, nullptr, nullptr, Msg));

  // Names that leave the directory are refused.
  EXPECT_EQ(FAILURE, KAMReadFailedChargeFile("../outside.json", nullptr, Req, nullptr, nullptr, Msg));
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile("../x", kamactEnd, "<Request/>", "m", 1, Msg));
  // A leading dash is refused as well, though such a name would stay inside the directory.
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile("-x", kamactEnd, "<Request/>", "m", 1, Msg));

  // A directory others may write is refused for writing and reading alike.
  chmod(Dir.c_str(), 0777);
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile("job.g.End.1", kamactEnd, "<Request/>", "m", 1, Msg));
  EXPECT_NE(std::string::npos, std::string(Msg).find("is open to group or others")) << Msg;
  struct stat St;
  // The refused write must not have left a file behind.
  EXPECT_NE(0, lstat((Dir + "/job.g.End.1").c_str(), &St));
  // Restores the mode, so that the next refusal is due to the link and not to open permissions.
  chmod(Dir.c_str(), 0700);

  // "am" replaced by a link elsewhere is refused.
  const std::string AM = std::string(KSched.SpoolDir) + "/am";
  const std::string Moved = Home + "/am-moved";
  ASSERT_EQ(0, rename(AM.c_str(), Moved.c_str()));
  ASSERT_EQ(0, symlink(Moved.c_str(), AM.c_str()));
  EXPECT_EQ(FAILURE, KAMChargeDir(true, Dir, Msg));
  EXPECT_NE(std::string::npos, std::string(Msg).find("is a symbolic link")) << Msg;
}

TEST_F(KAMChargeTest, BadArgumentsAreRefused)
{
  char Msg[1024] = "";
  // Each call spoils one argument: a null name, an empty request, a null message, a negative retry
  // count. A count of 0 is allowed and means the charge was given up.
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile(nullptr, kamactEnd, "<R/>", "m", 0, Msg));
  EXPECT_STREQ("Invalid parameter value in KAMWriteFailedChargeFile", Msg);
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile("job.a", kamactEnd, "", "m", 0, Msg));
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile("job.a", kamactEnd, "<R/>", nullptr, 0, Msg));
  EXPECT_EQ(FAILURE, KAMWriteFailedChargeFile("job.a", kamactEnd, "<R/>", "m", -1, Msg));
}

} // namespace
