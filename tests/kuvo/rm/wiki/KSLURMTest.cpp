// SLURM specifics with the stand-in tools: version, controller settings, partitions, node
// state changes, time limits, and the submission's argument vector, comment and environment.
#include "KWiki.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KClass.h"
#include "KCred.h"
#include "KMB.h"
#include "KRMRecord.h"
#include "KSysAction.h"
#include "KUBitmap.h"
#include "KUKey.h"
#include "KWikiTestUtil.h"

namespace {

class KSLURMTest : public KWikiTestFixture {
 protected:
  void SetUp() override
  {
    KWikiTestFixture::SetUp();
    R->SubType = krmstSLURM;
  }
  bool HasMessage(const char *Text)
  {
    for (kmb_t *M = R->MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strstr(M->Data, Text) != nullptr)
        return true;
    return false;
  }
};

TEST_F(KSLURMTest, TimeLimitsAsTable)
{
  struct Row {
    const char *Text;
    long Seconds;
  };
  const Row Rows[] = {
    {"1-00:00:00", 86400}, {"00:30:00", 1800}, {"UNLIMITED", 0}, {"5:30", 330},
    {"2-03:04:05", 2 * 86400 + 3 * 3600 + 4 * 60 + 5},       {"45", 45},
    {"1:2:3:4:5", 0}, {"", 0},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Text);
    EXPECT_EQ(Rw.Seconds, KWikiParseTimeLimit(Rw.Text));
  }
  EXPECT_EQ(0, KWikiParseTimeLimit(nullptr));
}

TEST_F(KSLURMTest, VersionFromTool)
{
  struct Row {
    const char *Line;
    int Version;
  };
  const Row Rows[] = {{"slurm 2.6.5\n", 20605}, {"slurm 1.3.0", 10300}, {"slurm 2.11.130", 20999},
                      {"slurm 14", 140000}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Line);
    Fixture("version", Rw.Line);
    R->Version = 0;
    ASSERT_EQ(SUCCESS, KSLURMGetVersion(R));
    EXPECT_EQ(Rw.Version, R->Version);
  }
  Fixture("version", "slurm 2.6.5\nmore\n");
  ASSERT_EQ(SUCCESS, KSLURMGetVersion(R));
  EXPECT_STREQ("slurm 2.6.5", R->APIVersion);
  // A missing tool: 1.2.0 with a message. The path list names no directory that could hold
  // a real one.
  unlink((Work + "/scontrol").c_str());
  R->Wiki.SBinDir = Work + "/none";
  KUFreePathList(KSched.PathList);
  KUInitPathList((Work + "/none").c_str());
  ASSERT_EQ(SUCCESS, KSLURMGetVersion(R));
  EXPECT_EQ(10200, R->Version);
  EXPECT_TRUE(HasMessage("SLURM version not specified/detected, assuming 1.2.0"));
}

TEST_F(KSLURMTest, ControllerSettingsAndVersionRules)
{
  Fixture("config", "AuthType = auth/none BackupController = backup7 SchedulerPort = 7400 "
                    "SelectType = select/cons_res\n");
  R->Version = 10400;
  R->AuthType = krmapCheckSum;
  R->ConfigFile = "/etc/rm1/x.conf";
  ASSERT_EQ(SUCCESS, KSLURMInitialize(R));
  EXPECT_STREQ("backup7", R->P[1].HostName);
  EXPECT_EQ(7400, R->P[0].Port);
  EXPECT_EQ(7400, R->P[1].Port);
  EXPECT_TRUE(bmisset(&KPar[0].Flags, kpfSLURMIsShared));
  EXPECT_TRUE(bmisset(&R->Wiki.Flags, kslfNodeDeltaQuery));
  EXPECT_TRUE(bmisset(&R->Wiki.Flags, kslfJobDeltaQuery));
  EXPECT_EQ(krmapCheckSum, R->AuthType);
  EXPECT_EQ("scontrol|show|config|--oneliner|SLURM_CONF=/etc/rm1/x.conf\n", Calls());
  bmunset(&KPar[0].Flags, kpfSLURMIsShared);

  struct Row {
    int Version;
    bool Node, Jobs, Auth;
  };
  const Row Rows[] = {{10109, false, false, false}, {10110, true, false, true}, {10400, true, true, true}};
  Fixture("config", "BackupController = (null)\n");
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Version);
    bmclear(&R->Wiki.Flags);
    R->AuthType = krmapCheckSum;
    R->P[1].HostName[0] = '\0';
    R->Version = Rw.Version;
    ASSERT_EQ(SUCCESS, KSLURMInitialize(R));
    EXPECT_STREQ("", R->P[1].HostName);
    EXPECT_EQ(Rw.Node, bmisset(&R->Wiki.Flags, kslfNodeDeltaQuery));
    EXPECT_EQ(Rw.Jobs, bmisset(&R->Wiki.Flags, kslfJobDeltaQuery));
    EXPECT_EQ(Rw.Auth ? krmapCheckSum : krmapNONE, R->AuthType);
  }
  EXPECT_TRUE(HasMessage("SLURM version 10109 does not support checksum - command authorization disabled"));
}

TEST_F(KSLURMTest, PartitionsBecomeClasses)
{
  R->Version = 20100;
  Fixture("partition",
          "PartitionName=day Nodes=n[1-4] MaxTime=1-00:00:00 MinNodes=2 MaxNodes=UNLIMITED Default=YES Shared=EXCLUSIVE\n"
          "PartitionName=short Nodes=n[1-2] MaxTime=00:30:00 Shared=FORCE:4\n"
          "PartitionName=free Nodes=n1 MaxTime=UNLIMITED\n"
          "PartitionName=nonodes MaxTime=10\n"
          "PartitionName=open Nodes=n[3-4] Shared=YES\n");
  ASSERT_EQ(SUCCESS, KSLURMLoadParInfo(R));
  kclass_t *Day = nullptr, *Short = nullptr, *Free = nullptr, *None = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("day", &Day));
  ASSERT_EQ(SUCCESS, KClassFind("short", &Short));
  ASSERT_EQ(SUCCESS, KClassFind("free", &Free));
  EXPECT_EQ(FAILURE, KClassFind("nonodes", &None));
  EXPECT_EQ(86400, Day->L.JobMaximums[0] != nullptr ? Day->L.JobMaximums[0]->WCLimit : -1);
  EXPECT_EQ(1800, Short->L.JobMaximums[0] != nullptr ? Short->L.JobMaximums[0]->WCLimit : -1);
  EXPECT_TRUE(Free->L.JobMaximums[0] == nullptr || Free->L.JobMaximums[0]->WCLimit <= 0);
  krm_t *Internal = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&Internal));
  EXPECT_EQ(Day, Internal->DefaultC);
  EXPECT_FALSE(bmisset(&Day->Flags, kcfRemote));
  // Only the partition that shares on request marks its class dedicated by default; the
  // manager as a whole keeps no mark, so the other classes' jobs stay as they are.
  kclass_t *Open = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("open", &Open));
  EXPECT_EQ(TRUE, Open->NAIsDefaultDedicated);
  for (const kclass_t *C : {Day, Short, Free})
    EXPECT_EQ(FALSE, C->NAIsDefaultDedicated) << C->Name;
  EXPECT_FALSE(bmisset(&R->IFlags, krmifDefaultNADedicated));

  // A listing that cannot be had fails the load and keeps the classes.
  Fixture("partition.exit", "1");
  EXPECT_EQ(FAILURE, KSLURMLoadParInfo(R));
  EXPECT_TRUE(HasMessage("cannot execute scontrol - check path"));
  EXPECT_EQ(SUCCESS, KClassFind("day", &Day));
}

TEST_F(KSLURMTest, OldVersionLimitsInMinutesAndNodeIndices)
{
  R->Version = 10200;
  Fixture("partition", "PartitionName=old Nodes=n1 NodeIndices=0 MaxTime=30\n"
                       "PartitionName=skipped Nodes=n2 MaxTime=30\n");
  ASSERT_EQ(SUCCESS, KSLURMLoadParInfo(R));
  kclass_t *Old = nullptr, *Skipped = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("old", &Old));
  EXPECT_EQ(FAILURE, KClassFind("skipped", &Skipped));
  ASSERT_NE(nullptr, Old->L.JobMaximums[0]);
  EXPECT_EQ(1800, Old->L.JobMaximums[0]->WCLimit);
}

TEST_F(KSLURMTest, NodeStateChangeRunsUpdateAsWords)
{
  knode_t *N = nullptr;
  KSched.M[kxoNode] = 16;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  // Any other attribute: nothing runs.
  EXPECT_EQ(SUCCESS, KWikiResourceModify(N, nullptr, nullptr, R, knaOS, (void *)"linux", kSet, EMsg, &SC));
  EXPECT_EQ("", Calls());
  EXPECT_EQ(SUCCESS, KWikiResourceModify(N, nullptr, nullptr, R, knaNodeState, (void *)"drained", kSet, EMsg, &SC));
  EXPECT_EQ("scontrol|update|node=n1|state=drain|reason=admin request via knodectl|SLURM_CONF=\n", Calls());
  // A state text cannot add words.
  unlink((Work + "/calls").c_str());
  EXPECT_EQ(SUCCESS, KSLURMModifyNodeState(R, "n1", "idle reason=x", &SC));
  EXPECT_EQ("scontrol|update|node=n1|state=idle reason=x|reason=admin request via knodectl|SLURM_CONF=\n",
            Calls());
  Fixture("update.exit", "1");
  EXPECT_EQ(FAILURE, KSLURMModifyNodeState(R, "n1", "down", &SC));
  EXPECT_TRUE(HasMessage("Unable to run 'scontrol' to modify node state."));
  EXPECT_EQ(FAILURE, KWikiResourceModify(nullptr, nullptr, nullptr, R, knaNodeState, (void *)"down", kSet, EMsg, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

class KSLURMSubmitTest : public KSLURMTest {
 protected:
  void SetUp() override
  {
    KSLURMTest::SetUp();
    KSched.M[kxoNode] = 16;
    KSched.KWikiSubmitTimeout = 10;
    KSched.AllowRootJobs = TRUE;
    KUStrCpy(KSched.SpoolDir, Spool.c_str(), sizeof(KSched.SpoolDir));
    KWikiHasComment = 1;
    ASSERT_EQ(SUCCESS, KUserAdd("root", &U));
    U->OID = 500;
    ASSERT_EQ(SUCCESS, KGroupAdd("users", &G));
    G->OID = 100;
  }
  kjob_t *BatchJob(const char *Name)
  {
    kjob_t *J = Job(Name);
    J->Credential.U = U;
    J->Credential.G = G;
    J->Request.TC = 1;
    J->WCLimit = 60;
    KJobSetText(J, J->RMSubmitString, "#!/bin/sh\necho hi\n");
    if (J->Req[0] != nullptr)
      J->Req[0]->NAccessPolicy = knacSingleJob;
    return J;
  }
  std::vector<std::string> Args(const char *Client = "sbatch")
  {
    std::vector<std::string> Out;
    std::string Text = ktest::ReadFile(Work + "/" + Client + ".args");
    size_t P = 0;
    while (P < Text.size()) {
      size_t E = Text.find('\n', P);
      Out.push_back(Text.substr(P, E - P));
      P = E + 1;
    }
    return Out;
  }
  kgcred_t *U = nullptr, *G = nullptr;
};

TEST_F(KSLURMSubmitTest, ArgumentVectorsByVersionAndKind)
{
  struct Row {
    const char *Name;
    int Version;
    std::vector<std::string> Expect; // before the script file
    const char *Client;
  };
  const Row Rows[] = {
    {"2.1 batch", 20100,
     {"--uid=500", "--get-user-env=8", "--gid=100", "--no-requeue", "-t", "1", "-n", "1", "--mem=0"}, "sbatch"},
    {"1.3 batch", 10300,
     {"--uid=500", "--get-user-env=8", "--gid=100", "--no-requeue", "-t", "1", "-n", "1", "--mem=0"}, "sbatch"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->Version = Rw.Version;
    if (Rw.Version < 20100)
      Fixture("old", "");
    kjob_t *J = BatchJob(Rw.Name[0] == '2' ? "j21" : "j13");
    char ID[64] = "", EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
    EXPECT_STREQ("42", ID);
    std::vector<std::string> A = Args(Rw.Client);
    ASSERT_GE(A.size(), Rw.Expect.size() + 1);
    std::vector<std::string> Head(A.begin(), A.begin() + static_cast<long>(Rw.Expect.size()));
    EXPECT_EQ(Rw.Expect, Head);
    // The comment comes as one word; the script file is the last word and is gone now.
    EXPECT_NE(A.end(), std::find(A.begin(), A.end(), std::string("--comment=SJID:") + J->Name + "?SID:kuvo"));
    EXPECT_EQ(0u, A.back().rfind(Spool + "/kuvo.job.", 0));
    struct stat St;
    EXPECT_NE(0, stat(A.back().c_str(), &St));
    EXPECT_EQ("#!/bin/sh\necho hi\n", ktest::ReadFile(Work + "/sbatch.script"));
    unlink((Work + "/old").c_str());
  }
}

TEST_F(KSLURMSubmitTest, JobValuesCannotAddOptions)
{
  R->Version = 20100;
  kjob_t *J = BatchJob("inj");
  KJobSetText(J, J->AName, "name --uid=0");
  KJobSetText(J, J->Env.Output, "out file -x evil");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  std::vector<std::string> A = Args();
  auto At = std::find(A.begin(), A.end(), "-J");
  ASSERT_NE(A.end(), At);
  EXPECT_EQ("name --uid=0", *(At + 1));
  At = std::find(A.begin(), A.end(), "-o");
  ASSERT_NE(A.end(), At);
  EXPECT_EQ("out file -x evil", *(At + 1));
  EXPECT_EQ(1, std::count_if(A.begin(), A.end(), [](const std::string &W) { return W.rfind("--uid=", 0) == 0; }));
}

TEST_F(KSLURMSubmitTest, HomeInPathsIsTheOwnersHomeDirectory)
{
  R->Version = 20100;
  // The owner's home must exist: the client may run in it.
  const std::string Home = Work;
  KUStrDup(&U->HomeDir, Home.c_str());
  struct Row {
    const char *Name, *Output, *Error;
    std::string WantO, WantE;
  };
  const Row Rows[] = {
    {"h1", "$HOME/out.txt", "$HOME/logs/", Home + "/out.txt", Home + "/logs/h1.e%j"},
    {"h2", "/tmp/$HOME", "err.txt", "/tmp/$HOME", "err.txt"}, // only a leading $HOME
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = BatchJob(Rw.Name);
    KJobSetText(J, J->Env.Output, Rw.Output);
    KJobSetText(J, J->Env.Error, Rw.Error);
    char ID[64] = "", EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
    std::vector<std::string> A = Args();
    auto O = std::find(A.begin(), A.end(), "-o"), E = std::find(A.begin(), A.end(), "-e");
    ASSERT_NE(A.end(), O);
    ASSERT_NE(A.end(), E);
    EXPECT_EQ(Rw.WantO, *(O + 1));
    EXPECT_EQ(Rw.WantE, *(E + 1));
  }
  // A job without a script runs its command, $HOME resolved the same way.
  kjob_t *J = BatchJob("h3");
  KJobSetText(J, J->RMSubmitString, nullptr);
  KUStrDup(&J->Env.Cmd, "$HOME/bin/run");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(Home + "/bin/run", Args().back());
}

TEST_F(KSLURMSubmitTest, FailedMigrationMailsTheAdministratorsWhenTheJobAsksForFailureMail)
{
  R->Version = 20100;
  // A mail program that keeps its arguments and adds its text to a log; a mark file appears
  // once the text is complete.
  const std::string Mailer = File("mailer", "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n"
                                            "printf '%s\\n' \"$@\" > \"$d/mail.args\"\n"
                                            "cat >> \"$d/mail.log\"\n"
                                            "touch \"$d/mail.done\"\n");
  chmod(Mailer.c_str(), 0755);
  KUStrCpy(KSched.Action[kactMail], Mailer.c_str(), KMAX_LINE);
  KUStrCpy(KSched.Admin[1].UName[0], "admin1", KMAX_NAME);
  KSched.Admin[1].UName[1][0] = '\0';
  Fixture("sbatch.exit", "1");

  // The job that does not ask for failure mail goes first: had it been mailed, its mail
  // would be in the log by the time the second one is.
  struct Row {
    const char *Name, *Error;
    bool AsksForFailureMail;
  };
  const Row Rows[] = {{"quiet", "sbatch: error: quiet failure", false},
                      {"mailed", "sbatch: error: invalid partition", true}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Fixture("sbatch.stderr", Rw.Error);
    kjob_t *J = BatchJob(Rw.Name);
    if (Rw.AsksForFailureMail)
      bmset(&J->NotifyBM, kntJobFail);
    char ID[64] = "", EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr));
    EXPECT_STREQ(Rw.Error, EMsg);
  }
  // The mail program is not waited for: wait for the file it leaves (an event, not a clock).
  const std::string Done = Work + "/mail.done";
  for (int I = 0; I < 2000 && access(Done.c_str(), F_OK) != 0; I++)
    usleep(10000);
  ASSERT_EQ(0, access(Done.c_str(), F_OK)) << "no mail was sent";
  EXPECT_EQ("admin1@localhost\n", ktest::ReadFile(Work + "/mail.args"));
  const std::string Mail = ktest::ReadFile(Work + "/mail.log");
  EXPECT_NE(std::string::npos, Mail.find("Subject: Could not migrate job to Wiki RM\n")) << Mail;
  EXPECT_NE(std::string::npos,
            Mail.find("cannot migrate job to RM " + std::string(R->Name) +
                      " - sbatch: error: invalid partition"))
    << Mail;
  EXPECT_EQ(std::string::npos, Mail.find("quiet failure")) << Mail;
  KSched.Action[kactMail][0] = '\0';
  KSched.Admin[1].UName[0][0] = '\0';
}

TEST_F(KSLURMSubmitTest, AnswersAndFailures)
{
  struct Row {
    const char *Name;
    int Version;
    const char *Client;
    const char *Marker; // fixture file naming the answer form
    const char *ID;
  };
  const Row Rows[] = {
    {"2.1 stdout", 20100, "sbatch", nullptr, "42"},
    {"1.3 stderr", 10300, "sbatch", "old", "42"},
    {"1.2 srun", 10200, "srun", "older", "42"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->Version = Rw.Version;
    KUStrDup(&R->SubmitCmd, Rw.Client);
    if (Rw.Marker != nullptr)
      Fixture(Rw.Marker, "");
    kjob_t *J = BatchJob((std::string("a") + std::to_string(Rw.Version)).c_str());
    char ID[64] = "", EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
    EXPECT_STREQ(Rw.ID, ID);
    if (Rw.Marker != nullptr)
      unlink((Work + "/" + Rw.Marker).c_str());
  }
  // srun configured for a batch job on 1.3 or later.
  R->Version = 10300;
  KUStrDup(&R->SubmitCmd, "/usr/bin/srun");
  kjob_t *J = BatchJob("bad");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr));
  EXPECT_STREQ("use sbatch instead of srun for slurm version 1.3.x - modify submit cmd '/usr/bin/srun' in kuvo.cfg",
               EMsg);
  KUFree(&R->SubmitCmd);
  // A failing client: its error output reaches the caller and both message lists.
  R->Version = 20100;
  Fixture("sbatch.exit", "1");
  Fixture("sbatch.stderr", "sbatch: error: invalid partition");
  EXPECT_EQ(FAILURE, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr));
  EXPECT_STREQ("sbatch: error: invalid partition", EMsg);
  EXPECT_TRUE(HasMessage("cannot migrate job to RM"));
  ASSERT_NE(nullptr, J->MessageBuffer);
  // A root job without ALLOWROOTJOBS.
  unlink((Work + "/sbatch.exit").c_str());
  KSched.AllowRootJobs = FALSE;
  U->OID = 0;
  EXPECT_EQ(FAILURE, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr));
  EXPECT_STREQ("invalid uid for user", EMsg);
}

// Clients of the same names earlier in the path list (as an installed SLURM puts them in
// /usr/bin) never run while the configured command directory holds them; a client that
// directory lacks is still found on the path list.
TEST_F(KSLURMSubmitTest, ConfiguredCommandDirectoryWinsOverThePathList)
{
  ASSERT_EQ(0, mkdir((Work + "/decoy").c_str(), 0755));
  for (const char *Tool : {"sbatch", "salloc", "srun"})
    Script(std::string("decoy/") + Tool, "echo \"$0\" >> \"" + Work + "/decoy.ran\"\nexit 1\n");
  KUFreePathList(KSched.PathList);
  KUInitPathList((Work + "/decoy:/bin:/usr/bin").c_str());
  struct Row {
    const char *Name;
    int Version;
    bool Interactive;
  };
  const Row Rows[] = {{"batch", 20100, false}, {"interactive", 20200, true}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->Version = Rw.Version;
    kjob_t *J = BatchJob(Rw.Name);
    if (Rw.Interactive) {
      bmset(&J->Flags, kjfInteractive);
      KJobSetText(J, J->RMSubmitString, nullptr);
    }
    char ID[64] = "", EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
    if (Rw.Interactive) {
      // The line stored for the job names the allocation and terminal clients it found.
      ASSERT_NE(nullptr, J->RMSubmitString);
      const std::string Line = J->RMSubmitString;
      EXPECT_EQ(0u, Line.find("'" + Work + "/salloc'")) << Line;
      EXPECT_NE(std::string::npos, Line.find("'" + Work + "/srun' '-n'")) << Line;
    } else {
      EXPECT_STREQ("42", ID);
      EXPECT_FALSE(Args("sbatch").empty());
    }
    EXPECT_EQ("", ktest::ReadFile(Work + "/decoy.ran"));
  }
  unlink((Work + "/sbatch").c_str());
  R->Version = 20100;
  kjob_t *J = BatchJob("fallback");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr));
  EXPECT_EQ(Work + "/decoy/sbatch\n", ktest::ReadFile(Work + "/decoy.ran"));
}

TEST_F(KSLURMSubmitTest, EnvironmentFileBytes)
{
  R->Version = 20100;
  KSched.SubmitEnvFileLocation = "FILE";
  kjob_t *J = BatchJob("envf");
  KJobSetText(J, J->Env.BaseEnv, "A=1");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  const std::string Bytes = ktest::ReadFile(Work + "/sbatch.export");
  EXPECT_EQ(std::string("A=1\0", 4), Bytes);
  std::vector<std::string> A = Args();
  auto It = std::find_if(A.begin(), A.end(), [](const std::string &W) { return W.rfind("--export-file=", 0) == 0; });
  ASSERT_NE(A.end(), It);
  const std::string File = It->substr(14);
  EXPECT_EQ(0u, File.rfind(Spool + "/kuvo.env.", 0));
  struct stat St;
  EXPECT_NE(0, stat(File.c_str(), &St)); // removed after the run
  KSched.SubmitEnvFileLocation.clear();

  // Inline: the job's variables reach the client's environment, records in order.
  KUStrDup(&J->Env.IncrEnv, "B=2");
  R->ConfigFile = "/etc/rm1/s.conf";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  const std::string Env = ktest::ReadFile(Work + "/sbatch.env");
  EXPECT_NE(std::string::npos, Env.find("A=1\n"));
  EXPECT_NE(std::string::npos, Env.find("B=2\n"));
  EXPECT_NE(std::string::npos, Env.find("SLURM_CONF=/etc/rm1/s.conf\n"));
  EXPECT_EQ(nullptr, getenv("SLURM_CONF"));
}

} // namespace

namespace {

TEST_F(KSLURMSubmitTest, EnvironmentThroughPipe)
{
  R->Version = 20100;
  KSched.SubmitEnvFileLocation = "PIPE";
  bmset(&R->IFlags, krmifIgnoreDefaultEnv); // as a SLURM manager's initialisation sets it
  kjob_t *J = BatchJob("envp");
  KJobSetText(J, J->Env.BaseEnv, "A=1");
  KUStrDup(&J->Env.IncrEnv, "B=2");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(std::string("A=1\0B=2\0", 8), ktest::ReadFile(Work + "/sbatch.export"));
  // No environment file is made in the spool directory.
  glob_t G = {};
  EXPECT_NE(0, glob((Spool + "/kuvo.env.*").c_str(), 0, nullptr, &G));
  globfree(&G);
  std::vector<std::string> A = Args();
  EXPECT_EQ(1, std::count_if(A.begin(), A.end(), [](const std::string &W) { return W.rfind("--export-file=", 0) == 0; }));
  KSched.SubmitEnvFileLocation.clear();
}

TEST_F(KSLURMSubmitTest, InteractiveCommandLineSplitsIntoTheWords)
{
  R->Version = 20200;
  KUStrDup(&R->SubmitCmd, (Work + "/sbatch").c_str());
  kjob_t *J = BatchJob("int1");
  bmset(&J->Flags, kjfInteractive);
  KJobSetText(J, J->RMSubmitString, nullptr);
  KJobSetText(J, J->AName, "it's mine; rm -rf x");
  KUStrDup(&J->Env.Shell, "/bin/bash");
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  EXPECT_STREQ("", ID);
  ASSERT_NE(nullptr, J->RMSubmitString);
  const std::string Line = J->RMSubmitString;
  // The stored line names the allocation client; a shell's word split gives back each word.
  EXPECT_EQ(0u, Line.find("'" + Work + "/salloc'"));
  const std::string Cmd = "KUVO_STANDIN_DIR=" + Work + " /bin/sh -c " + "'" + "eval \"$KUVO_LINE\"" + "' >/dev/null";
  setenv("KUVO_LINE", Line.c_str(), 1);
  ASSERT_EQ(0, system(Cmd.c_str()));
  unsetenv("KUVO_LINE");
  std::vector<std::string> A = Args("salloc");
  auto At = std::find(A.begin(), A.end(), "-J");
  ASSERT_NE(A.end(), At);
  EXPECT_EQ("it's mine; rm -rf x", *(At + 1));
  // No uid option for an interactive job; the terminal command and the shell come last.
  EXPECT_EQ(0, std::count_if(A.begin(), A.end(), [](const std::string &W) { return W.rfind("--uid=", 0) == 0; }));
  ASSERT_GE(A.size(), 5u);
  EXPECT_EQ(Work + "/srun", A[A.size() - 5]);
  EXPECT_EQ("-n", A[A.size() - 4]);
  EXPECT_EQ("--pty", A[A.size() - 2]);
  EXPECT_EQ("/bin/bash", A.back());
}

} // namespace

namespace {

TEST_F(KSLURMSubmitTest, CommentItemsInOrder)
{
  R->Version = 20100;
  auto Q = std::make_unique<kqos_t>();
  KUStrCpy(Q->Name, "high", sizeof(Q->Name));
  kjob_t *J = BatchJob("cm");
  J->QOSRequested = Q.get();
  bmset(&J->SpecFlags, kjfPreemptee);
  J->ResFailPolicy = karfCancel;
  char ID[64] = "", EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  J->QOSRequested = nullptr;
  std::vector<std::string> A = Args();
  EXPECT_NE(A.end(), std::find(A.begin(), A.end(),
                               "--comment=SJID:cm?SID:kuvo?RESFAILPOLICY:CANCEL?QOS:high?FLAGS:PREEMPTEE"));
  EXPECT_NE(A.end(), std::find(A.begin(), A.end(), "--no-kill"));
  // Before the first SLURM initialisation the comment goes with -U, as one word after it.
  KWikiHasComment = 2;
  ASSERT_EQ(SUCCESS, KWikiJobSubmit("", R, &J, nullptr, ID, EMsg, nullptr)) << EMsg;
  A = Args();
  auto At = std::find(A.begin(), A.end(), "-U");
  ASSERT_NE(A.end(), At);
  EXPECT_EQ("SJID:cm?SID:kuvo?RESFAILPOLICY:CANCEL?FLAGS:PREEMPTEE", *(At + 1));
}

} // namespace
