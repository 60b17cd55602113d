// Native initialisation (ready-made URL sets, state by the ping), the ping, the manager start
// and initialise commands, and the data load with its cache rule.
#include "KNat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "KCfgText.h"
#include "KNatTestUtil.h"
#include "KSysJobEnd.h"
#include "KSysWake.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUMem.h"

namespace {

class KNatInitTest : public KNatTestFixture {
 protected:
  // A cluster-query program that counts its runs in "runs" and prints one node line.
  void CountingClusterQuery()
  {
    const std::string P = Script("cq", "echo x >> \"" + Work + "/runs\"\necho 'node01 state=Idle'\n");
    SetURL(krmaClusterQueryURL, "exec://" + P);
  }
  int Runs() { return static_cast<int>(ktest::Lines(ktest::ReadFile(Work + "/runs")).size()); }
};

TEST_F(KNatInitTest, CacheRuleWithRigidPolling)
{
  CountingClusterQuery();
  R->PollInterval = 60;
  R->PollTimeIsRigid = TRUE;
  KSched.GreenwichOffset = 0;
  const long T0 = 1700000000 - (1700000000 % 60); // a whole minute
  struct Row {
    const char *Name;
    long At;       // seconds after T0
    int WantRuns;  // runs of the program so far
  };
  const Row Rows[] = {
      {"first load at :30", 30, 1}, {"same period at :59", 59, 1},
      {"next period at :60", 60, 2}, {"same period at :119", 119, 2},
      {"period after at :120", 120, 3},
  };
  int It = 10;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.Time = T0 + W.At;
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, Msg, nullptr)) << Msg;
    EXPECT_EQ(W.WantRuns, Runs());
    EXPECT_EQ("node01 state=Idle", R->ND.ResourceQueryData.substr(0, 17));
  }
}

TEST_F(KNatInitTest, CacheRuleWithoutRigidPolling)
{
  CountingClusterQuery();
  R->PollInterval = 30;
  KSched.Time = 1700000000;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, 1, nullptr, nullptr, nullptr));
  KSched.Time += 29;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, 2, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, Runs());
  KSched.Time += 1;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, 3, nullptr, nullptr, nullptr));
  EXPECT_EQ(2, Runs());
}

TEST_F(KNatInitTest, ThreadedLoadTargetsNextIterationOnce)
{
  const std::string WQ = File("jobs", "j1 STATE=Idle\n");
  SetURL(krmaWorkloadQueryURL, "file://" + WQ);
  ASSERT_EQ(SUCCESS, KNatGetData(R, TRUE, 5, nullptr, nullptr, nullptr));
  EXPECT_EQ(6, R->UpdateIteration);
  EXPECT_EQ(6, R->WorkloadUpdateIteration);
  EXPECT_EQ("j1 STATE=Idle\n", R->ND.WorkloadQueryData);
  unlink(WQ.c_str());
  // Already up to date: the missing file is not read again.
  EXPECT_EQ(SUCCESS, KNatGetData(R, TRUE, 5, nullptr, nullptr, nullptr));
}

// Without a poll period the cluster query runs at each load, but not again within the same
// second while nothing its report shows can have changed: a start that ended, a job action
// program, a job-end notice or the next second each make the next load run it; a submission
// or a report program does not. Steps in order: what happens before the load, the runs so far.
TEST_F(KNatInitTest, AClusterQueryRunsAgainOnlyWhenItsReportMayHaveChanged)
{
  CountingClusterQuery();
  R->PollInterval = 0;
  KSched.Time = 1700000000;
  const std::string Action = Script("action", "exit 0\n");
  auto Run = [this, &Action](KRMFuncEnum F) {
    std::string Response;
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, F, kbpExec, TRUE, nullptr, Action.c_str(),
                                     Response, Msg, nullptr)) << Msg;
  };
  std::string Fifo;
  auto Notice = [&Fifo] {
    if (Fifo.empty())
      Fifo = KNatWakeOpen();
    ASSERT_FALSE(Fifo.empty());
    const unsigned long Was = KNatWakeCount();
    const int FD = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(FD, 0);
    ASSERT_EQ(1, write(FD, "\n", 1));
    close(FD);
    for (int I = 0; I < 1000 && KNatWakeCount() == Was; I++)
      usleep(10000);
    ASSERT_NE(Was, KNatWakeCount());
  };
  struct Step {
    const char *Name;
    std::function<void()> Before;
    int WantRuns;
  };
  const Step Steps[] = {
      {"first load", [] {}, 1},
      {"same second, nothing changed", [] {}, 1},
      {"a start program ended", [] { KNatClusterNoteChange(); }, 2},
      {"a cancel program ran", [&Run] { Run(krmJobCancel); }, 3},
      {"a submit and a workload program ran", [&Run] { Run(krmJobSubmit); Run(krmWorkloadQuery); }, 3},
      {"a job-end notice", Notice, 4},
      {"the next second", [] { KSched.Time++; }, 5},
      {"same second again", [] {}, 5},
  };
  int It = 10;
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    S.Before();
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, Msg, nullptr)) << Msg;
    EXPECT_EQ(S.WantRuns, Runs());
    EXPECT_EQ("node01 state=Idle", R->ND.ResourceQueryData.substr(0, 17));
  }
  KSysJobEndReset();
  KSysWaitForWake(0);
}

// A job-end notice read after a load ahead of the iteration asks that load again for the same
// iteration (it may predate the job's end); the iteration's own call keeps what is there.
TEST_F(KNatInitTest, AJobEndNoticeLoadsTheWorkloadAheadAgain)
{
  const std::string WQ = File("jobs", "j1 STATE=Running\n");
  SetURL(krmaWorkloadQueryURL, "file://" + WQ);
  ASSERT_EQ(SUCCESS, KNatGetData(R, TRUE, 5, nullptr, nullptr, nullptr));
  File("jobs", "j1 STATE=Completed\n");
  ASSERT_EQ(SUCCESS, KNatGetData(R, TRUE, 5, nullptr, nullptr, nullptr));
  EXPECT_EQ("j1 STATE=Running\n", R->ND.WorkloadQueryData) << "no notice: up to date";

  const std::string Fifo = KNatWakeOpen();
  ASSERT_FALSE(Fifo.empty());
  const int FD = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(FD, 0);
  ASSERT_EQ(1, write(FD, "\n", 1));
  close(FD);
  for (int I = 0; I < 1000 && KNatWakeCount() == 0; I++)
    usleep(10000);
  ASSERT_EQ(1u, KNatWakeCount());

  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, 6, nullptr, nullptr, nullptr));
  EXPECT_EQ("j1 STATE=Running\n", R->ND.WorkloadQueryData) << "the iteration's own call loads nothing";
  ASSERT_EQ(SUCCESS, KNatGetData(R, TRUE, 5, nullptr, nullptr, nullptr));
  EXPECT_EQ("j1 STATE=Completed\n", R->ND.WorkloadQueryData);
  EXPECT_EQ(6, R->UpdateIteration);
  File("jobs", "j1 STATE=Removed\n");
  ASSERT_EQ(SUCCESS, KNatGetData(R, TRUE, 5, nullptr, nullptr, nullptr));
  EXPECT_EQ("j1 STATE=Completed\n", R->ND.WorkloadQueryData) << "the notice is used once";
  KSysJobEndReset();
  KSysWaitForWake(0);
}

TEST_F(KNatInitTest, FailedLoadKeepsOldDataAndDownManagerIsSkipped)
{
  const std::string P = Script("cqfail", "echo broken >&2; exit 1\n");
  SetURL(krmaClusterQueryURL, "exec://" + P);
  R->ND.ResourceQueryData = "old";
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KNatGetData(R, FALSE, 1, nullptr, Msg, &SC));
  EXPECT_EQ("old", R->ND.ResourceQueryData);
  EXPECT_STREQ("broken\n", Msg);
  EXPECT_EQ(kscRemoteFailure, SC);
  R->State = krmsDown;
  EXPECT_EQ(FAILURE, KNatGetData(R, FALSE, 2, nullptr, Msg, &SC));
  EXPECT_STREQ("rm is down", Msg);
}

TEST_F(KNatInitTest, MissingWorkloadUrlDisablesWorkloadQuery)
{
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, 1, nullptr, nullptr, nullptr));
  EXPECT_FALSE(bmisset(&R->FnList, krmWorkloadQuery));
  EXPECT_TRUE(bmisset(&R->FnList, krmClusterQuery));
}

TEST_F(KNatInitTest, SubTypeDefaultsKeepConfiguredUrls)
{
  KUStrCpy(KSched.ToolsDir, "/opt/tools", sizeof(KSched.ToolsDir));
  R->SubType = krmstKSM;
  R->State = krmsNONE;
  KSched.Iteration = 3;
  const std::string Mine = File("mine", "");
  SetURL(krmaClusterQueryURL, "file://" + Mine);
  ASSERT_EQ(SUCCESS, KNatInitialize(R, nullptr, nullptr));
  EXPECT_EQ("file://" + Mine, R->FuncURL[krmClusterQuery]);
  EXPECT_EQ("/opt/tools/ksm/contrib/job.start.pl", R->ND.Path[krmJobStart]);
  EXPECT_EQ("/opt/tools/ksm/bin/ksmctl?-k", R->ND.Path[krmRMStop]);
  EXPECT_EQ("/opt/tools/ksm/contrib/node.modify.pl", R->ND.Path[krmSystemModify]);
  ASSERT_NE(nullptr, R->Env);
  EXPECT_STREQ("KSMHOMEDIR=/opt/tools/ksm\x1eKSMLIBDIR=/opt/tools/ksm", R->Env);
  EXPECT_TRUE(bmisset(&R->Flags, krmfAutoSync));
  EXPECT_EQ(krmsActive, R->State); // the file of the cluster query is there
  EXPECT_EQ(R, R->ND.R);
}

TEST_F(KNatInitTest, NoneBecomesAgFullAndPathExtendedOnce)
{
  KUStrCpy(KSched.ToolsDir, "/opt/tools", sizeof(KSched.ToolsDir));
  KSched.ServerPath = "/bin";
  R->SubType = krmstNONE;
  ASSERT_EQ(SUCCESS, KNatInitialize(R, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KNatInitialize(R, nullptr, nullptr));
  EXPECT_EQ(krmstAgFull, R->SubType);
  EXPECT_EQ("/bin:/opt/tools", KSched.ServerPath);
}

TEST_F(KNatInitTest, PingByFileAndExecuteBit)
{
  struct Row {
    const char *Name;
    const char *Scheme;
    int Mode;
    int WantRC;
    KStatusCodeEnum WantSC;
  };
  const Row Rows[] = {
      {"exec with x bit", "exec://", 0755, SUCCESS, kscNoError},
      {"exec without x bit", "exec://", 0644, FAILURE, kscNoAuth},
      {"file without x bit", "file://", 0644, SUCCESS, kscNoError},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string P = File("q", "");
    chmod(P.c_str(), W.Mode);
    R->FuncURL[krmClusterQuery] = std::string(W.Scheme) + P;
    R->ND.Path[krmClusterQuery] = P;
    R->ND.Protocol[krmClusterQuery] = (W.Scheme[0] == 'e') ? kbpExec : kbpFile;
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(W.WantRC, KNatPing(R, &SC));
    EXPECT_EQ(W.WantSC, SC);
  }
  R->ND.Path[krmClusterQuery] = Work + "/gone";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KNatPing(R, &SC));
  EXPECT_EQ(kscNoFile, SC);
  // A compute manager whose query program is missing starts Down.
  R->State = krmsNONE;
  ASSERT_EQ(SUCCESS, KNatInitialize(R, nullptr, nullptr));
  EXPECT_EQ(krmsDown, R->State);
}

TEST_F(KNatInitTest, InitializeCommandGetsVariablesAsOneWord)
{
  SetURL(krmaRMInitializeURL, "exec://" + ArgDump);
  R->Variables = {"A=1", "B"};
  ASSERT_EQ(SUCCESS, KNatRMInitialize(R, nullptr, nullptr, nullptr));
  EXPECT_EQ("--replace=A=1,B\n", Args());
  R->Variables.clear();
  ASSERT_EQ(SUCCESS, KNatRMInitialize(R, nullptr, nullptr, nullptr));
  EXPECT_EQ("", Args());
  R->FuncURL[krmRMInitialize] = "file:///x";
  R->ND.Protocol[krmRMInitialize] = kbpFile;
  EXPECT_EQ(SUCCESS, KNatRMInitialize(R, nullptr, nullptr, nullptr));
}

TEST_F(KNatInitTest, RMStartAndStop)
{
  EXPECT_EQ(FAILURE, KNatRMStart(R, nullptr, nullptr, nullptr));
  SetURL(krmaRMStopURL, "exec://" + ArgDump + "?-k");
  EXPECT_EQ(SUCCESS, KNatRMStop(R, nullptr, nullptr, nullptr));
  EXPECT_EQ("-k\n", Args());
  const std::string Bad = Script("startfail", "echo no daemon >&2; exit 1\n");
  SetURL(krmaRMStartURL, "exec://" + Bad);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatRMStart(R, nullptr, Msg, nullptr));
  ASSERT_NE(nullptr, R->MB);
  EXPECT_STREQ("cannot start RM - no daemon\n", R->MB->Data);
  R->ND.Protocol[krmRMStart] = kbpFile;
  EXPECT_EQ(SUCCESS, KNatRMStart(R, nullptr, nullptr, nullptr));
}

// A time clearly after every stamp of St (a read that is not racy).
struct timespec KNatInitFileLater(const struct stat &St, long Sec)
{
  struct timespec T = St.st_mtim;
  if (St.st_ctim.tv_sec > T.tv_sec)
    T = St.st_ctim;
  T.tv_sec += Sec;
  return T;
}

TEST_F(KNatInitTest, NodeListFileIdentityDecidesTheReread)
{
  krm_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("nat2", &Other));
  const std::string Data = "node01 state=Idle\n";
  struct Row {
    const char *Name;
    long NoteAfter; // seconds between the file's last stamp and the noted read
    std::function<void(const std::string &Path, std::string &Held, std::string &Asked,
                       const krm_t *&Who)>
        Change;
    bool WantUnchanged;
  };
  const Row Rows[] = {
      {"nothing changed", 10, [](auto &, auto &, auto &, auto) {}, true},
      {"read three seconds after the change", 3, [](auto &, auto &, auto &, auto) {}, true},
      {"racy: read two seconds after the change", 2, [](auto &, auto &, auto &, auto) {}, false},
      {"racy: read in the second of the change", 0, [](auto &, auto &, auto &, auto) {}, false},
      {"same size, modified 1 ns later",
       10,
       [](const std::string &P, auto &, auto &, auto) {
         std::ofstream(P) << "node02 state=Idle\n";
         struct stat St {};
         ASSERT_EQ(0, stat(P.c_str(), &St));
         struct timespec T[2] = {St.st_atim, St.st_mtim};
         T[1].tv_nsec = (T[1].tv_nsec + 1) % 1000000000;
         ASSERT_EQ(0, utimensat(AT_FDCWD, P.c_str(), T, 0));
       },
       false},
      {"grown", 10, [](const std::string &P, auto &, auto &, auto) {
         std::ofstream(P, std::ios::app) << "node03 state=Idle\n";
       }, false},
      {"replaced by a rename", 10, [](const std::string &P, auto &, auto &, auto) {
         std::ofstream(P + ".new") << "node01 state=Idle\n";
         ASSERT_EQ(0, rename((P + ".new").c_str(), P.c_str()));
       }, false},
      {"held output changed", 10, [](auto &, std::string &Held, auto &, auto) { Held += "x"; }, false},
      {"another path asked", 10, [](auto &, auto &, std::string &Asked, auto) { Asked += ".2"; }, false},
      {"another manager asks", 10, [Other](auto &, auto &, auto &, const krm_t *&Who) { Who = Other; },
       false},
      {"forgotten", 10, [this](auto &, auto &, auto &, auto) { KNatClusterFileForget(R); }, false},
      {"all forgotten", 10, [](auto &, auto &, auto &, auto) { KNatClusterFileForget(nullptr); }, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string P = File("list", Data);
    std::ofstream(P + ".2") << Data;
    struct stat St {};
    EXPECT_FALSE(KNatClusterFileUnchanged(R, P, Data, &St)); // nothing noted yet
    ASSERT_NE(0u, St.st_ino);
    KNatClusterFileNote(R, P, &St, Data, KNatInitFileLater(St, W.NoteAfter));
    std::string Held = Data, Asked = P;
    const krm_t *Who = R;
    W.Change(P, Held, Asked, Who);
    struct stat Now {};
    EXPECT_EQ(W.WantUnchanged, KNatClusterFileUnchanged(Who, Asked, Held, &Now));
    KNatClusterFileForget(nullptr);
    unlink(P.c_str());
  }
  // Neither a directory nor a missing file is noted.
  struct stat St {};
  EXPECT_FALSE(KNatClusterFileUnchanged(R, Work, "", &St));
  KNatClusterFileNote(R, Work, &St, "", KNatInitFileLater(St, 10));
  EXPECT_FALSE(KNatClusterFileUnchanged(R, Work, "", &St));
  EXPECT_FALSE(KNatClusterFileUnchanged(R, Work + "/gone", "", &St));
  EXPECT_EQ(0u, St.st_ino);
}

TEST_F(KNatInitTest, NodeListChangedWithinTheSameSecondIsReadAgain)
{
  const std::string P = File("nodes", "node01 state=Idle\n");
  SetURL(krmaClusterQueryURL, "file://" + P);
  R->PollInterval = 30;
  const char *Texts[] = {"node02 state=Idle\n", "node03 state=Busy\n", "node01 state=Idle\n"};
  int It = 1;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
  EXPECT_EQ("node01 state=Idle", R->ND.ResourceQueryData.substr(0, 17));
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    std::ofstream(P) << T; // same size, same second: only a racy read notices
    KSched.Time += 30;
    ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
    EXPECT_EQ(std::string(T).substr(0, 17), R->ND.ResourceQueryData.substr(0, 17));
  }
}

TEST_F(KNatInitTest, UnchangedNodeListIsNotReadAgain)
{
  // A link to files last changed long ago: a read of them is not racy.
  const char *Old[] = {"/etc/passwd", "/etc/group"};
  for (const char *F : Old) {
    struct stat St {};
    if (stat(F, &St) != 0 || KNatInitFileLater(St, 0).tv_sec > time(nullptr) - 5)
      GTEST_SKIP() << F << " is missing or changed just now";
  }
  const std::string Link = Work + "/nodes";
  ASSERT_EQ(0, symlink(Old[0], Link.c_str()));
  SetURL(krmaClusterQueryURL, "file://" + Link);
  R->PollInterval = 30;
  KTestLog Log;
  Log.Start(7, fNAT);
  int It = 1;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
  const std::string First = R->ND.ResourceQueryData;
  KSched.Time += 30;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
  EXPECT_EQ(First, R->ND.ResourceQueryData);
  EXPECT_EQ(It - 1, R->ResourceUpdateIteration);
  // Output changed in memory: read again.
  R->ND.ResourceQueryData = "x";
  KSched.Time += 30;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
  EXPECT_EQ(First, R->ND.ResourceQueryData);
  // Another file behind the same name: read again.
  ASSERT_EQ(0, unlink(Link.c_str()));
  ASSERT_EQ(0, symlink(Old[1], Link.c_str()));
  KSched.Time += 30;
  ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
  EXPECT_NE(First, R->ND.ResourceQueryData);
  const std::string Text = Log.Text();
  size_t Skips = 0;
  for (size_t P = Text.find("unchanged"); P != std::string::npos; P = Text.find("unchanged", P + 1))
    Skips++;
  EXPECT_EQ(1u, Skips) << Text;
}

// A node list read again (its time stamps too recent to vouch for it) holds, after each poll,
// the text the adjustment makes of what the file holds then: whether the bytes came back the
// same, changed, came back to earlier ones, or the held text was written meanwhile; and a log
// that shows the adjustment's trace shows it at every read.
TEST_F(KNatInitTest, NodeListReadAgainHoldsTheAdjustedTextOfTheFile)
{
  const std::string A = "node01 state=Idle\t# first\r\nnode02 state=Busy\n";
  const std::string B = "node01 state=Down # other\r\nnode02 state=Busy\n";
  const std::string P = File("nodes", A);
  SetURL(krmaClusterQueryURL, "file://" + P);
  R->PollInterval = 30;
  // What the adjustment makes of Text.
  auto Adjusted = [](const std::string &Text) {
    char *Buf = nullptr;
    KUStrDup(&Buf, Text.c_str());
    EXPECT_EQ(SUCCESS, KCfgAdjustBuffer(&Buf, false, nullptr, false, true, false));
    std::string Out = (Buf != nullptr) ? Buf : "";
    KUFree(reinterpret_cast<void **>(&Buf));
    return Out;
  };
  ASSERT_NE(A, Adjusted(A)) << "the adjustment must change the text for this test to tell";
  struct Row {
    const char *Why;
    const std::string *File; // written before the poll (same second: racy)
    const char *Held;        // written into the held text before the poll; null = none
  };
  const Row Rows[] = {
      {"first read", &A, nullptr},
      {"same bytes", &A, nullptr},
      {"same bytes again", &A, nullptr},
      {"held text written meanwhile", &A, "node09 state=Idle\n"},
      {"held text emptied meanwhile", &A, ""},
      {"changed bytes", &B, nullptr},
      {"same changed bytes", &B, nullptr},
      {"back to the first bytes", &A, nullptr},
      {"the held text set to the raw file", &A, A.c_str()},
  };
  int It = 1;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    std::ofstream(P) << *W.File;
    if (W.Held != nullptr)
      R->ND.ResourceQueryData = W.Held;
    KSched.Time += 30;
    ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
    EXPECT_EQ(Adjusted(*W.File), R->ND.ResourceQueryData);
  }
  // The adjustment's own trace shows at each read of the same bytes.
  KTestLog Log;
  Log.Start(5);
  for (int I = 0; I < 2; I++) {
    std::ofstream(P) << A;
    KSched.Time += 30;
    ASSERT_EQ(SUCCESS, KNatGetData(R, FALSE, It++, nullptr, nullptr, nullptr));
    EXPECT_EQ(Adjusted(A), R->ND.ResourceQueryData);
  }
  const std::string Text = Log.Text();
  size_t Count = 0;
  for (size_t Pos = Text.find("adjusted config Buffer"); Pos != std::string::npos;
       Pos = Text.find("adjusted config Buffer", Pos + 1))
    Count++;
  // Both reads, and the two adjustments this test made for its expectations.
  EXPECT_EQ(4u, Count);
}

} // namespace
