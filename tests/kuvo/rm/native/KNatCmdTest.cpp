// The native command runner: outcomes per route, the argument vector, remote runs through a
// stand-in remote shell, and the operation table.
#include "KNat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sstream>

#include "KNatTestUtil.h"
#include "KRMFunc.h"
#include "KUBitmap.h"

namespace {

class KNatCmdTest : public KNatTestFixture {};

TEST_F(KNatCmdTest, OutcomesByRouteStatusErrorMarkerTimeoutAndErrorCheck)
{
  enum Route { Wait, Start, Read };
  struct Row {
    const char *Name;
    Route Via;
    const char *Body;     // script body, or file contents for Read
    long TimeoutMS;       // the manager's time-out
    kbool_t ErrCheck;     // CHILDSTDERRCHECK
    int WantRC;
    KStatusCodeEnum WantSC;
    const char *WantOut;  // Response
    const char *WantMsg;  // EMsg begins with
  };
  const Row Rows[] = {
    {"wait ok", Wait, "echo hello\n", 5000, FALSE, SUCCESS, kscNoError, "hello\n", ""},
    {"wait ok with stderr", Wait, "echo out; echo note >&2\n", 5000, FALSE, SUCCESS, kscNoError,
     "out\n", "note"},
    {"wait pending", Wait, "echo x; echo kuvopending >&2\n", 5000, FALSE, SUCCESS, kscPending,
     "x\n", "kuvopending"},
    {"wait status 3 stderr", Wait, "echo bad >&2; exit 3\n", 5000, FALSE, FAILURE,
     kscRemoteFailure, "", "bad"},
    {"wait status 3 silent", Wait, "exit 3\n", 5000, FALSE, FAILURE, kscRemoteFailure, "", "command '"},
    {"wait ERROR check", Wait, "echo x; echo ERROR here >&2\n", 5000, TRUE, FAILURE,
     kscRemoteFailure, "", ""},
    {"wait time-out", Wait, "sleep 5\n", 300, FALSE, FAILURE, kscTimeout, "",
     "timeout executing"},
    {"start ok", Start, "echo started\n", 5000, FALSE, SUCCESS, kscNoError, "started\n", ""},
    {"start pending", Start, "echo y; echo kuvopending >&2\n", 5000, FALSE, SUCCESS, kscPending,
     "y\n", ""},
    {"start status stderr", Start, "echo oops >&2; exit 2\n", 5000, FALSE, FAILURE,
     kscRemoteFailure, "", "oops"},
    {"start status stdout", Start, "echo why; exit 2\n", 5000, FALSE, FAILURE, kscRemoteFailure,
     "", "why"},
    {"start status silent", Start, "exit 2\n", 5000, FALSE, FAILURE, kscRemoteFailure, "",
     "request failed with rc=2"},
    {"start ERROR with marker", Start, "echo z; echo 'ERROR kuvopending' >&2\n", 5000, TRUE,
     FAILURE, kscRemoteFailure, "z\n", ""},
    {"start ERROR check off", Start, "echo z; echo 'ERROR' >&2\n", 5000, FALSE, SUCCESS,
     kscNoError, "z\n", ""},
    {"start killed at time limit", Start, "sleep 5\n", 300, FALSE, FAILURE, kscRemoteFailure, "",
     ""},
    {"file ok", Read, "line one\n", 5000, FALSE, SUCCESS, kscNoError, "line one\n", ""},
    {"file pending", Read, "a kuvopending b\n", 5000, FALSE, SUCCESS, kscPending,
     "a kuvopending b\n", ""},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    R->P[0].TimeoutInUSec = static_cast<unsigned long>(W.TimeoutMS) * 1000;
    KSched.ChildStdErrCheck = W.ErrCheck;
    const std::string Name = "case" + std::to_string(I++);
    const std::string Path = (W.Via == Read) ? File(Name, W.Body) : Script(Name, W.Body);
    std::string Out;
    char Msg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    const KRMFuncEnum Op = (W.Via == Start) ? krmJobStart : krmRMStop;
    const int rc = KNatDoCommand(&R->ND, nullptr, Op, (W.Via == Read) ? kbpFile : kbpExec, TRUE,
                                 nullptr, Path.c_str(), Out, Msg, &SC);
    EXPECT_EQ(W.WantRC, rc);
    EXPECT_EQ(W.WantSC, SC);
    if (W.WantRC == SUCCESS) {
      EXPECT_EQ(W.WantOut, Out);
    }
    EXPECT_EQ(0, strncmp(Msg, W.WantMsg, strlen(W.WantMsg))) << Msg;
  }
}

TEST_F(KNatCmdTest, ExitStatusFourOnStartRouteAsksForRestartThreeDoesNot)
{
  for (int Status : {3, 4}) {
    SCOPED_TRACE(Status);
    bmunset(&R->IFlags, krmifRMStartRequired);
    const std::string P = Script("rc" + std::to_string(Status), "exit " + std::to_string(Status) + "\n");
    std::string Out;
    EXPECT_EQ(FAILURE, KNatDoCommand(&R->ND, nullptr, krmJobStart, kbpExec, TRUE, nullptr,
                                     P.c_str(), Out, nullptr, nullptr));
    EXPECT_EQ(Status == 4, bmisset(&R->IFlags, krmifRMStartRequired));
  }
}

TEST_F(KNatCmdTest, TimeLimitNoteGoesToManagerMessages)
{
  R->P[0].TimeoutInUSec = 200000;
  const std::string P = Script("slow", "sleep 5\n");
  std::string Out;
  EXPECT_EQ(FAILURE, KNatDoCommand(&R->ND, nullptr, krmJobStart, kbpExec, TRUE, nullptr,
                                   P.c_str(), Out, nullptr, nullptr));
  ASSERT_NE(nullptr, R->MB);
  EXPECT_NE(nullptr, strstr(R->MB->Data, "timed out after 0.20 seconds")) << R->MB->Data;
}

TEST_F(KNatCmdTest, MissingFileAndMissingPathFail)
{
  std::string Out;
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KNatDoCommand(&R->ND, nullptr, krmClusterQuery, kbpFile, TRUE, nullptr,
                                   (Work + "/none").c_str(), Out, Msg, &SC));
  EXPECT_EQ(0, strncmp(Msg, "cannot load file data - failure - ", 34)) << Msg;
  EXPECT_EQ(FAILURE, KNatDoCommand(&R->ND, nullptr, krmJobStart, kbpExec, TRUE, nullptr, "", Out,
                                   Msg, &SC));
  EXPECT_STREQ("invalid path specified", Msg);
  EXPECT_EQ(kscBadParam, SC);
  EXPECT_EQ(FAILURE, KNatDoCommand(nullptr, nullptr, krmJobStart, kbpExec, TRUE, nullptr, "x",
                                   Out, Msg, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KNatCmdTest, ValuesArriveAsExactWordsLocally)
{
  const char *Values[] = {"a b", "it's", "x;rm -rf /", "$(id)", "`id`", "*", nullptr};
  const std::string Want = "a b\nit's\nx;rm -rf /\n$(id)\n`id`\n*\n";
  for (KRMFuncEnum Op : {krmRMStop, krmJobStart}) {
    SCOPED_TRACE(Op);
    std::string Out;
    ASSERT_EQ(SUCCESS, KNatDoCommandV(&R->ND, nullptr, Op, kbpExec, TRUE, nullptr,
                                      ArgDump.c_str(), Values, Out, nullptr, nullptr));
    EXPECT_EQ(Want, Args());
  }
}

TEST_F(KNatCmdTest, ConfiguredWordsAndUrlFormOnWaitingRoute)
{
  std::string Out;
  const std::string Path = ArgDump + "?-k&--all";
  ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmRMStop, kbpExec, TRUE, nullptr,
                                   Path.c_str(), Out, nullptr, nullptr));
  EXPECT_EQ("-k\n--all\n", Args());
  // The configured path keeps its words for every later run.
  R->ND.Path[krmRMStop] = ArgDump + " -v";
  for (int I = 0; I < 2; I++) {
    ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmRMStop, kbpExec, TRUE, nullptr, nullptr,
                                     Out, nullptr, nullptr));
    EXPECT_EQ("-v\n", Args());
  }
  EXPECT_EQ(ArgDump + " -v", R->ND.Path[krmRMStop]);
}

TEST_F(KNatCmdTest, JobNameAppendedExceptForCancel)
{
  kjob_t *J = Job("5501");
  R->ND.Path[krmJobCancel] = ArgDump;
  R->ND.Path[krmJobRequeue] = ArgDump;
  std::string Out;
  ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, J, krmJobCancel, kbpExec, TRUE, nullptr, nullptr, Out,
                                   nullptr, nullptr));
  EXPECT_EQ("", Args());
  ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, J, krmJobRequeue, kbpExec, TRUE, nullptr, nullptr, Out,
                                   nullptr, nullptr));
  EXPECT_EQ("5501\n", Args());
}

// A query program that says it can be kept running is started once with "--serve" and asked
// for each report; only a clean answer is taken, anything else gets the program's own run (its
// plain answer here), and a server that misbehaved is started again at the next report. Each
// row asks three reports in a row: the answers, and how many servers were started.
TEST_F(KNatCmdTest, AQueryProgramKeptRunningAnswersUntilItMisbehaves)
{
  struct Row {
    const char *Name;
    bool Marked;      // the program says it can be kept running
    const char *Serve; // what the kept program does per request ($n counts them)
    long TimeoutMS;
    std::vector<std::string> WantOut;
    int WantStarts;
  };
  const Row Rows[] = {
      {"answers", true, "reply 0 \"served $n\n\" ''", 5000, {"served 1\n", "served 2\n", "served 3\n"}, 1},
      {"not marked", false, "reply 0 \"served $n\n\" ''", 5000, {"plain\n", "plain\n", "plain\n"}, 0},
      {"reply out of form", true, "echo garbage", 5000, {"plain\n", "plain\n", "plain\n"}, 3},
      {"ends after an answer", true, "reply 0 \"served $n\n\" ''; exit 0", 5000,
       {"served 1\n", "plain\n", "served 1\n"}, 2},
      {"a failure", true, "reply 3 '' \"bad\n\"", 5000, {"plain\n", "plain\n", "plain\n"}, 1},
      {"error text", true, "reply 0 \"x\n\" \"note\n\"", 5000, {"plain\n", "plain\n", "plain\n"}, 1},
      {"no answer in time", true, "exec sleep 30", 300, {"plain\n", "plain\n", "plain\n"}, 3},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    R->P[0].TimeoutInUSec = static_cast<unsigned long>(W.TimeoutMS) * 1000;
    const std::string Name = "serve" + std::to_string(I++);
    const std::string Starts = Work + "/" + Name + ".starts";
    const std::string Path = Script(
        Name, std::string(W.Marked ? "# kuvo-serve-report\n" : "") +
                  "reply() { printf 'KUVO-REPLY %s %s %s\\n%s%s' \"$1\" \"${#2}\" \"${#3}\" \"$2\" \"$3\"; }\n"
                  "if [ \"$1\" = --serve ]; then\n"
                  "  echo $$ >> '" + Starts + "'\n"
                  "  n=0\n"
                  "  while read req; do\n"
                  "    n=$((n+1))\n"
                  "    " + W.Serve + "\n"
                  "  done\n"
                  "  exit 0\n"
                  "fi\n"
                  "echo plain\n");
    for (const std::string &Want : W.WantOut) {
      std::string Out;
      char Msg[KMAX_LINE] = "";
      KStatusCodeEnum SC = kscNoError;
      EXPECT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmWorkloadQuery, kbpExec, TRUE, nullptr,
                                       Path.c_str(), Out, Msg, &SC)) << Msg;
      EXPECT_EQ(Want, Out);
      EXPECT_EQ(kscNoError, SC);
    }
    const std::string Text = ktest::ReadFile(Starts);
    EXPECT_EQ(W.WantStarts, std::count(Text.begin(), Text.end(), '\n')) << Text;
    KNatServeReset();
  }
}

// A changed query program is started anew: its next report comes from the new text.
TEST_F(KNatCmdTest, AChangedQueryProgramIsStartedAnew)
{
  auto Write = [this](const std::string &Word) {
    return Script("served", "# kuvo-serve-report\n"
                            "w='" + Word + "'\n"
                            "if [ \"$1\" = --serve ]; then\n"
                            "  while read req; do printf 'KUVO-REPLY 0 %s 0\\n%s' \"${#w}\" \"$w\"; done\n"
                            "  exit 0\n"
                            "fi\n"
                            "echo plain\n");
  };
  for (const std::string Word : {"first", "second text"}) {
    SCOPED_TRACE(Word);
    const std::string Path = Write(Word);
    for (int K = 0; K < 2; K++) {
      std::string Out;
      ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmClusterQuery, kbpExec, TRUE, nullptr,
                                       Path.c_str(), Out, nullptr, nullptr));
      EXPECT_EQ(Word, Out);
    }
  }
}

// A query program kept running for a manager environment that a reconfiguration replaced is
// ended (and waited for) at the next report, which comes from one started with the new
// environment.
TEST_F(KNatCmdTest, AQueryProgramKeptForAReplacedEnvironmentIsEnded)
{
  const std::string Starts = Work + "/envserve.starts";
  const std::string Path = Script("envserve", "# kuvo-serve-report\n"
                                              "if [ \"$1\" = --serve ]; then\n"
                                              "  echo $$ >> '" + Starts + "'\n"
                                              "  while read req; do w=\"site $SITE\"; printf 'KUVO-REPLY 0 %s 0\\n%s' \"${#w}\" \"$w\"; done\n"
                                              "  exit 0\n"
                                              "fi\n"
                                              "echo plain\n");
  auto Report = [&] {
    std::string Out;
    EXPECT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmWorkloadQuery, kbpExec, TRUE, nullptr, Path.c_str(),
                                     Out, nullptr, nullptr));
    return Out;
  };
  auto Pids = [&] {
    std::vector<pid_t> P;
    std::istringstream In(ktest::ReadFile(Starts));
    for (pid_t X; In >> X;)
      P.push_back(X);
    return P;
  };
  KUStrDup(&R->Env, "SITE=old");
  EXPECT_EQ("site old", Report());
  EXPECT_EQ("site old", Report());
  KUStrDup(&R->Env, "SITE=new");
  EXPECT_EQ("site new", Report());
  const std::vector<pid_t> P = Pids();
  ASSERT_EQ(2u, P.size());
  EXPECT_TRUE(kill(P[0], 0) != 0 && errno == ESRCH) << "the program kept for the old environment still runs";
  EXPECT_EQ(0, kill(P[1], 0));
  KNatServeReset();
  EXPECT_TRUE(kill(P[1], 0) != 0 && errno == ESRCH);
}

TEST_F(KNatCmdTest, NotWaitedStartGivesOutputFileName)
{
  R->P[0].TimeoutInUSec = 0;
  std::string Out;
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmJobStart, kbpExec, TRUE, nullptr,
                                   ArgDump.c_str(), Out, nullptr, &SC));
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(0, Out.rfind(Spool, 0)) << Out;
  unlink(Out.c_str());
}

// The stand-in remote shell runs its remote command with /bin/sh -c, as sshd would.
class KNatRemoteTest : public KNatTestFixture {
 protected:
  void SetUp() override
  {
    KNatTestFixture::SetUp();
    KNatRemoteShell = Script("ssh", "echo \"$@\" > \"" + Work + "/ssh.argv\"\n"
                                    "while [ \"$1\" != \"--\" ]; do shift; done; shift\n"
                                    "exec /bin/sh -c \"$1\"\n");
    strcpy(KSched.ServerHost, "head");
  }
};

TEST_F(KNatRemoteTest, ValuesSurviveTheRemoteShellAsSingleWords)
{
  const char *Values[] = {"two words", "it's \"quoted\"", "a;echo hacked", "$(touch /tmp/x)",
                          "`id`", "", nullptr};
  // The configured word "x" comes first, then the values.
  const std::string Want =
      "x\ntwo words\nit's \"quoted\"\na;echo hacked\n$(touch /tmp/x)\n`id`\n\n";
  const std::string Path = ArgDump + " x";
  for (KRMFuncEnum Op : {krmRMStop, krmJobStart}) {
    SCOPED_TRACE(Op);
    std::string Out;
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNatDoCommandV(&R->ND, nullptr, Op, kbpExec, TRUE, "node9",
                                      Path.c_str(), Values, Out, Msg, nullptr))
        << Msg;
    EXPECT_EQ(Want, Args());
    const std::string Argv = ktest::ReadFile(Work + "/ssh.argv");
    EXPECT_EQ(0, Argv.rfind("-o BatchMode=yes node9 -- '", 0)) << Argv;
  }
}

TEST_F(KNatRemoteTest, OwnHostRunsLocallyAndOptionHostIsRefused)
{
  std::string Out;
  ASSERT_EQ(SUCCESS, KNatDoCommand(&R->ND, nullptr, krmRMStop, kbpExec, TRUE, "head",
                                   ArgDump.c_str(), Out, nullptr, nullptr));
  EXPECT_EQ("", ktest::ReadFile(Work + "/ssh.argv"));
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KNatDoCommand(&R->ND, nullptr, krmRMStop, kbpExec, TRUE, "-oProxyCommand=x",
                                   ArgDump.c_str(), Out, Msg, nullptr));
  EXPECT_STREQ("invalid host specified", Msg);
  EXPECT_EQ("", ktest::ReadFile(Work + "/ssh.argv"));
}

TEST(KNatLoadModule, FillsNativeSlots)
{
  krmfunc_t F;
  EXPECT_EQ(FAILURE, KNatLoadModule(nullptr));
  ASSERT_EQ(SUCCESS, KNatLoadModule(&F));
  EXPECT_EQ(TRUE, F.IsInitialized);
  EXPECT_EQ(&KNatClusterQuery, F.ClusterQuery);
  EXPECT_EQ(&KNatWorkloadQuery, F.WorkloadQuery);
  EXPECT_EQ(&KNatJobStart, F.JobStart);
  EXPECT_EQ(&KNatNodeModify, F.ResourceModify);
  EXPECT_EQ(&KNatInitialize, F.RMInitialize);
  EXPECT_EQ(nullptr, F.JobCheckpoint);
  EXPECT_EQ(nullptr, F.JobSignal);
}

} // namespace
