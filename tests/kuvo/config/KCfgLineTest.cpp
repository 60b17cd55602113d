#include "KCfgLine.h"

#include <gtest/gtest.h>

#include "KCfgParam.h"
#include "KTrigDir.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "KCfg.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

class KCfgLineTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KCfgLineReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KSched.Time = 1700000000;
    KSched.Iteration = -1;
    KSched.SharedPtIndex = -1;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    OldThreshold = klog.Threshold;
  }
  void TearDown() override
  {
    klog.Threshold = OldThreshold;
    KLogReset();
    KParReset();
    KCfgLineReset();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
  }

  // Applies "NAME[index] value" as the full pass does and returns the result.
  int Line(const char *Name, const char *Index, const char *Value, bool Eval = false,
           char *Msg = nullptr)
  {
    int CIndex = 0;
    EXPECT_EQ(SUCCESS, KCfgGetIndex(kcoNONE, Name, true, &CIndex)) << Name;
    std::string I = Index, V = Value;
    return KCfgProcessLine(CIndex, I.data(), nullptr, V.data(), Eval, Msg);
  }

  kpar_t *Par(const char *Name)
  {
    kpar_t *P = nullptr;
    KParFind(Name, &P);
    return P;
  }

  int OldThreshold = 0;
};

} // namespace

TEST_F(KCfgLineTest, PartitionParametersGoToTheIndexedPartition)
{
  ASSERT_EQ(SUCCESS, Line("BACKFILLPOLICY", "batch", "GREEDY"));
  ASSERT_NE(nullptr, Par("batch"));
  EXPECT_EQ(kbfGreedy, Par("batch")->BFPolicy);
  EXPECT_EQ(kbfFirstFit, KPar[0].BFPolicy);

  ASSERT_EQ(SUCCESS, Line("BACKFILLPOLICY", "", "BESTFIT"));
  EXPECT_EQ(kbfBestFit, KPar[0].BFPolicy);
  EXPECT_EQ(kbfGreedy, Par("batch")->BFPolicy);
}

TEST_F(KCfgLineTest, EvaluationCreatesNothingAndNeedsTheObject)
{
  EXPECT_EQ(FAILURE, Line("BACKFILLDEPTH", "ghost", "4", true));
  EXPECT_EQ(nullptr, Par("ghost"));
  EXPECT_EQ(SUCCESS, Line("BACKFILLDEPTH", "", "4", true));
  EXPECT_EQ(0, KPar[0].BFDepth); // checked, not applied
}

TEST_F(KCfgLineTest, BadValuesAreSkippedWithAReason)
{
  klog.Threshold = 3;
  struct Row { const char *Name, *Value, *Msg; };
  const Row Rows[] = {
    {"LOGLEVEL", "abc", "parameter has invalid value"},
    {"LOGLEVEL", "", "parameter has invalid value"},
    {"NODESETLIST", "", "parameter has invalid value"},
    {"SPOOLDIR", "", "parameter has invalid value"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Name) + " '" + R.Value + "'");
    char Msg[KMAX_CFG_LINE_MSG] = "x";
    EXPECT_EQ(SUCCESS, Line(R.Name, "", R.Value, false, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
  EXPECT_EQ(3, klog.Threshold.load());
  EXPECT_EQ('\0', KSched.SpoolDir[0]);

  EXPECT_EQ(SUCCESS, Line("LOGLEVEL", "", "0"));
  EXPECT_EQ(0, klog.Threshold.load());
  EXPECT_EQ(SUCCESS, Line("LOGLEVEL", "", "0x5"));
  EXPECT_EQ(5, klog.Threshold.load());
}

TEST_F(KCfgLineTest, EvaluatingABadNumberGivesTheFormatReason)
{
  char Msg[KMAX_CFG_LINE_MSG] = "";
  EXPECT_EQ(SUCCESS, Line("FSUSERWEIGHT", "", "heavy", true, Msg));
  EXPECT_STREQ("parameter value is not in required format (integer)", Msg);
  EXPECT_EQ(SUCCESS, Line("NODESETTOLERANCE", "", "lots", true, Msg));
  EXPECT_STREQ("parameter value is not in required format (double)", Msg);
}

TEST_F(KCfgLineTest, IntegerValuesPastTheIntRangeAreRefusedNotWrapped)
{
  struct Row {
    const char *Name, *Value;
    bool Applied;
    int Want; // the threshold afterwards
  };
  const Row Rows[] = {
      {"int max", "2147483647", true, 2147483647},
      {"int min", "-2147483648", true, -2147483647 - 1},
      {"int max + 1", "2147483648", false, 5},
      {"int min - 1", "-2147483649", false, 5},
      {"2^32 + 3 would wrap to 3", "4294967299", false, 5},
      {"hexadecimal past int", "0x100000003", false, 5},
      {"past 64 bits", "99999999999999999999", false, 5},
      {"past 64 bits, negative", "-99999999999999999999", false, 5},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    klog.Threshold = 5;
    char Msg[KMAX_CFG_LINE_MSG] = "x";
    EXPECT_EQ(SUCCESS, Line("LOGLEVEL", "", R.Value, false, Msg));
    EXPECT_EQ(R.Want, klog.Threshold.load());
    EXPECT_STREQ(R.Applied ? "" : "parameter has invalid value", Msg);
  }
}

TEST_F(KCfgLineTest, EvaluatingAnIntegerPastTheRangeSaysSo)
{
  char Msg[KMAX_CFG_LINE_MSG] = "";
  EXPECT_EQ(SUCCESS, Line("FSUSERWEIGHT", "", "4294967296", true, Msg));
  EXPECT_STREQ("parameter value is out of range (integer)", Msg);
}

TEST_F(KCfgLineTest, OutOfRangeValueIsLoggedWithTheRange)
{
  char Tmpl[] = "/tmp/kcfglineXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Tmpl));
  std::string Log = std::string(Tmpl) + "/kuvo.log";
  klog.Threshold = 3;
  KLogInitialize(Log.c_str(), -1, 1);
  EXPECT_EQ(SUCCESS, Line("LOGLEVEL", "", "4294967299"));
  KLogReset();
  std::ifstream In(Log);
  std::stringstream SS;
  SS << In.rdbuf();
  EXPECT_NE(std::string::npos,
            SS.str().find("Configuration parameter 'LOGLEVEL' has an invalid value "
                          "'4294967299'. Range is limited by -2147483648 to 2147483647."))
      << SS.str();
  EXPECT_NE(std::string::npos,
            SS.str().find("Configuration parameter 'LOGLEVEL' has an invalid value.\n"));
  unlink(Log.c_str());
  rmdir(Tmpl);
}

TEST_F(KCfgLineTest, DoubleValuesThatAreNotFiniteAreRefused)
{
  struct Row { const char *Name, *Value; };
  const Row Rows[] = {
      {"overflow", "1e999"}, {"infinity", "inf"}, {"not a number", "nan"}, {"garbage", "lots"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Msg[KMAX_CFG_LINE_MSG] = "";
    EXPECT_EQ(SUCCESS, Line("NODESETTOLERANCE", "", R.Value, true, Msg));
    EXPECT_STREQ("parameter value is not in required format (double)", Msg);
  }
  char Msg[KMAX_CFG_LINE_MSG] = "x";
  EXPECT_EQ(SUCCESS, Line("NODESETTOLERANCE", "", "0.5", true, Msg));
  EXPECT_STREQ("", Msg);
}

TEST_F(KCfgLineTest, ParametersReadFromThePrivateFileAreNotDefinedHere)
{
  char Msg[KMAX_CFG_LINE_MSG] = "";
  EXPECT_EQ(SUCCESS, Line("MONGOUSER", "", "kuvo", false, Msg));
  EXPECT_EQ("", KSched.MongoUser);
  std::string V = "secret";
  EXPECT_EQ(FAILURE, KCfgSetVal(kcoMongoUser, 0, 0.0, V.data(), nullptr, nullptr, "", false, nullptr));
  EXPECT_EQ(FAILURE, KCfgSetVal((KCfgParamEnum)600, 0, 0.0, V.data(), nullptr, nullptr, "", false, nullptr));
}

TEST_F(KCfgLineTest, RoutingByParameterIndex)
{
  std::string V = "x";
  EXPECT_EQ(SUCCESS, KCfgSetVal(kcoSchedCfg, 0, 0.0, V.data(), nullptr, nullptr, "", false, nullptr));
  EXPECT_EQ(SUCCESS, KCfgSetVal(kcoQueueTimeWeight, 5, 0.0, nullptr, nullptr, nullptr, "", false, nullptr));
  EXPECT_FALSE(KSched.FSTreeConfigDetected);
  EXPECT_EQ(SUCCESS, Line("FSTREE", "root", "SHARE=100"));
  EXPECT_TRUE(KSched.FSTreeConfigDetected);
  // Only FSPOLICY is looked at while evaluating: a scheduler parameter is not applied.
  EXPECT_EQ(SUCCESS, KCfgSetVal(kcoMaxGRes, 99, 0.0, nullptr, nullptr, nullptr, "", true, nullptr));
  EXPECT_EQ(0, KSched.M[kxoxGRes]);
}

TEST_F(KCfgLineTest, NodeLinesAreKeptInOrderPerNode)
{
  ASSERT_EQ(SUCCESS, Line("NODECFG", "node01", "FEATURES=a PARTITION=p"));
  ASSERT_EQ(SUCCESS, Line("NODECFG", "node02", "FEATURES=b"));
  ASSERT_EQ(SUCCESS, Line("NODECFG", "node01", "PRIORITY=5"));
  ASSERT_EQ(SUCCESS, Line("NODECFG", "", "FEATURES=c")); // no node: nothing stored
  auto R = NodeCfgTable.equal_range("node01");
  std::vector<std::string> Got;
  for (auto It = R.first; It != R.second; ++It)
    Got.push_back(It->second);
  EXPECT_EQ((std::vector<std::string>{"FEATURES=a", "PARTITION=p", "PRIORITY=5"}), Got);
  EXPECT_EQ(4u, NodeCfgTable.size());

  knode_t N{};
  EXPECT_EQ(FAILURE, KNodeLoadConfigFromTable(&N));
  EXPECT_EQ(FAILURE, KNodeLoadConfigFromTable(nullptr));
  strcpy(N.Name, "node01.cluster");
  EXPECT_EQ(SUCCESS, KNodeLoadConfigFromTable(&N));
}

TEST_F(KCfgLineTest, DefaultQoSNamesTheFirstSlot)
{
  for (const char *Index : {"", "DEFAULT", "[DEFAULT]"}) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(SUCCESS, Line("QOSCFG", Index, "PRIORITY=10"));
  }
}

TEST_F(KCfgLineTest, FullPassAppliesInTableOrderAndLaterLinesWin)
{
  char Text[] = "LOGLEVEL 2\n"
                "NOSUCHPARAMETER 7\n"
                "BACKFILLDEPTH[batch] 3\n"
                "LOGLEVEL 4\n"
                "BACKFILLDEPTH 11\n"
                "SPOOLDIR /var/spool/kuvo\n";
  ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text));
  EXPECT_EQ(4, klog.Threshold.load());
  EXPECT_EQ(11, KPar[0].BFDepth);
  ASSERT_NE(nullptr, Par("batch"));
  EXPECT_EQ(3, Par("batch")->BFDepth);
  EXPECT_STREQ("/var/spool/kuvo", KSched.SpoolDir);
  EXPECT_EQ(FAILURE, KCfgProcessBuffer(nullptr));
  char Empty[] = "";
  EXPECT_EQ(FAILURE, KCfgProcessBuffer(Empty));
}

TEST_F(KCfgLineTest, SecretValuesNeverReachTheLog)
{
  char Tmpl[] = "/tmp/kcfglineXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Tmpl));
  std::string Log = std::string(Tmpl) + "/kuvo.log";
  klog.Threshold = 9;
  bmset(&klog.FacilityBM, fALL);
  KLogInitialize(Log.c_str(), -1, 1);

  char Text[] = "CLIENTCFG[peer] KEY=Hush123 AUTH=admin1\nLOGLEVEL 9\n";
  ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text));
  KLogReset();
  std::ifstream In(Log);
  std::stringstream SS;
  SS << In.rdbuf();
  EXPECT_NE(std::string::npos, SS.str().find("CLIENTCFG"));
  EXPECT_EQ(std::string::npos, SS.str().find("Hush123"));
  unlink(Log.c_str());
  rmdir(Tmpl);
}

// The message-bus key is a secret: a public configuration file is readable by every user.
TEST_F(KCfgLineTest, SecretKeyInThePublicFileIsRefusedWithAReason)
{
  char Tmpl[] = "/tmp/kcfglineXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Tmpl));
  std::string Log = std::string(Tmpl) + "/kuvo.log";
  klog.Threshold = 9;
  bmset(&klog.FacilityBM, fALL);
  KLogInitialize(Log.c_str(), -1, 1);

  char Text[] = "MESSAGEQUEUESECRETKEY c2VjcmV0S2V5MTIzNDU2Nw==\nLOGLEVEL 9\n";
  ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text));
  EXPECT_EQ("", KSched.MessageQueueSecretKeyEnc);
  char Msg[KMAX_CFG_LINE_MSG] = "";
  EXPECT_EQ(SUCCESS, Line("MESSAGEQUEUESECRETKEY", "", "b3RoZXI=", false, Msg));
  EXPECT_EQ("", KSched.MessageQueueSecretKeyEnc);
  EXPECT_STREQ("secret key: set in the private configuration file only", Msg);
  KLogReset();
  std::ifstream In(Log);
  std::stringstream SS;
  SS << In.rdbuf();
  EXPECT_NE(std::string::npos,
            SS.str().find("MESSAGEQUEUESECRETKEY is ignored in the public configuration: set it in "
                          "the private configuration file"));
  EXPECT_EQ(std::string::npos, SS.str().find("c2VjcmV0S2V5"));
  EXPECT_EQ(std::string::npos, SS.str().find("b3RoZXI"));
  unlink(Log.c_str());
  rmdir(Tmpl);
}

// Every setting of the message bus reaches its field through a configuration line; a
// setting refused as not defined would leave the compiled-in default in place.
TEST_F(KCfgLineTest, MessageBusSettingsReachTheSchedulerRecord)
{
  struct Row {
    const char *Name, *Value;
    std::function<std::string()> Field;
  };
  const Row Rows[] = {
      {"MESSAGEQUEUEADDRESS", "10.1.2.3", [] { return KSched.MessageQueueAddress; }},
      {"MESSAGEQUEUEPORT", "15570", [] { return KSched.MessageQueuePort; }},
      {"MESSAGEDIAGPORT", "15566", [] { return KSched.MessageDiagPort; }},
      {"PELLUNEKUVOHOST", "10.1.2.4", [] { return KSched.PelluneKuvoHost; }},
      {"PELLUNEKUVOPORT", "15574", [] { return KSched.PelluneKuvoPort; }},
      {"PELLUNEKUVORELIABILITYPORT", "15575", [] { return KSched.PelluneKuvoReliabilityPort; }},
      {"PELLUNEENDPOINT", "feed.example:16000", [] { return KSched.PelluneEndPoint; }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.MessageQueuePort = "5570";
    KSched.MessageDiagPort = "5566";
    char Msg[KMAX_CFG_LINE_MSG] = "";
    EXPECT_EQ(SUCCESS, Line(R.Name, "", R.Value, false, Msg));
    EXPECT_STREQ("", Msg);
    EXPECT_EQ(R.Value, R.Field());
    // The same through a whole configuration text, as the server reads its file.
    KSchedReset();
    std::string Text = std::string(R.Name) + " " + R.Value + "\n";
    ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text.data()));
    EXPECT_EQ(R.Value, R.Field());
  }
}

TEST_F(KCfgLineTest, AccrualPolicyBackLevelNames)
{
  struct Row { const char *Value; KJobPrioAccrualPolicyEnum Policy; std::vector<int> Exceptions; };
  const Row Rows[] = {
    {"QUEUEPOLICYRESET", kjpapReset, {kjpeSoftPolicy, kjpeHardPolicy}},
    {"always", kjpapAccrue,
     {kjpeBatchHold, kjpeHardPolicy, kjpeIdlePolicy, kjpeSoftPolicy, kjpeSystemHold, kjpeUserHold}},
    {"FULLPOLICY", kjpapAccrue, {}},
    {"RESET", kjpapReset, {kjpeDefer}}, // kept as it was
    {"nonsense", kjpapAccrue, {kjpeDefer}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    KJobPrioAccrualPolicyEnum P = kjpapAccrue;
    kbitmap_t E;
    bmset(&E, kjpeDefer);
    ASSERT_EQ(SUCCESS, KCfgParsePrioAccrualPolicy(&P, &E, R.Value));
    EXPECT_EQ(R.Policy, P);
    for (int X = 1; X < kjpeLAST; X++) {
      bool Want = std::find(R.Exceptions.begin(), R.Exceptions.end(), X) != R.Exceptions.end();
      EXPECT_EQ(Want, bmisset(&E, X) == TRUE) << KJobPrioException[X];
    }
  }
  KJobPrioAccrualPolicyEnum P = kjpapAccrue;
  EXPECT_EQ(FAILURE, KCfgParsePrioAccrualPolicy(&P, nullptr, "ACCRUE"));
}

TEST_F(KCfgLineTest, AccrualExceptions)
{
  kbitmap_t E;
  ASSERT_EQ(SUCCESS, KCfgParsePrioExceptions(&E, "ALL"));
  EXPECT_TRUE(bmissetall(&E, kjpeLAST) == TRUE || (bmisset(&E, 1) && bmisset(&E, 8)));
  ASSERT_EQ(SUCCESS, KCfgParsePrioExceptions(&E, "none"));
  EXPECT_TRUE(bmisclear(&E));
  ASSERT_EQ(SUCCESS, KCfgParsePrioExceptions(&E, "defer,userhold bogus"));
  EXPECT_TRUE(bmisset(&E, kjpeDefer));
  EXPECT_TRUE(bmisset(&E, kjpeUserHold));
  EXPECT_FALSE(bmisset(&E, kjpeBatchHold));
  EXPECT_EQ(FAILURE, KCfgParsePrioExceptions(nullptr, "all"));
}

TEST_F(KCfgLineTest, AccrualPolicyLineReachesThePartition)
{
  ASSERT_EQ(SUCCESS, Line("JOBPRIOACCRUALPOLICY", "", "QUEUEPOLICYRESET"));
  EXPECT_EQ(kjpapReset, KPar[0].JobPrioAccrualPolicy);
  EXPECT_TRUE(bmisset(&KPar[0].JobPrioExceptions, kjpeSoftPolicy));
  EXPECT_TRUE(bmisset(&KPar[0].JobPrioExceptions, kjpeHardPolicy));
}

TEST_F(KCfgLineTest, EvaluateObjectLines)
{
  char Buf[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KCfgEvalOConfig(kxoSched, "SCHEDCFG[s] MAXRECORDEDCJOBID=100\n", nullptr,
                                     nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  EXPECT_EQ(SUCCESS, KCfgEvalOConfig(kxoSched, "SCHEDCFG[s] MAXRECORDEDCJOBID=100x\n", nullptr,
                                     nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("junk at end of arguments for SCHEDCFG[s] attribute 'MAXRECORDEDCJOBID'\n", Buf);
  EXPECT_EQ(FAILURE, KCfgEvalOConfig(kxoSched, "SCHEDCFG FOO=1 MODE=NORMAL\n", nullptr, nullptr,
                                     Buf, sizeof(Buf)));
  EXPECT_STREQ("cannot process SCHEDCFG attribute 'FOO=1'\n", Buf);
  EXPECT_EQ(FAILURE, KCfgEvalOConfig(kxoPar, "PARCFG[p] NODEALLOCATIONPOLICY=NOSUCH\n", nullptr,
                                     nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("cannot process value for PARCFG attribute 'NODEALLOCATIONPOLICY' - invalid "
               "NODEALLOCATIONPOLICY\n",
               Buf);
  EXPECT_EQ(SUCCESS, KCfgEvalOConfig(kxoPar, "PARCFG[p] NODEALLOCATIONPOLICY=FIRSTAVAILABLE\n",
                                     nullptr, nullptr, Buf, sizeof(Buf)));
  EXPECT_EQ(FAILURE, KCfgEvalOConfig(kxoNONE, "X", nullptr, nullptr, Buf, sizeof(Buf)));
  EXPECT_EQ(FAILURE, KCfgEvalOConfig(kxoSched, nullptr, nullptr, nullptr, Buf, sizeof(Buf)));
}

TEST_F(KCfgLineTest, EvaluateStandingReservationLines)
{
  struct Row {
    const char *Name;
    const char *Line;
    int Rc;
    const char *Msg;
  };
  const Row Rows[] = {
      {"processors", "SRCFG[sr] RESOURCES=PROCS:2 PERIOD=DAY\n", SUCCESS, ""},
      {"generic resource", "SRCFG[sr] RESOURCES=GRES:gpu:1\n", SUCCESS, ""},
      {"period in any case", "SRCFG[sr] PERIOD=week\n", SUCCESS, ""},
      {"unknown resource type", "SRCFG[sr] RESOURCES=CPUS:2\n", FAILURE,
       "Invalid value for SRCFG[sr] attribute 'RESOURCES'\n"},
      {"zero count", "SRCFG[sr] RESOURCES=MEM:0\n", FAILURE,
       "Invalid value for SRCFG[sr] attribute 'RESOURCES'\n"},
      {"count not a number", "SRCFG[sr] RESOURCES=DISK:lots\n", FAILURE,
       "Invalid value for SRCFG[sr] attribute 'RESOURCES'\n"},
      {"no count", "SRCFG[sr] RESOURCES=SWAP\n", FAILURE,
       "Invalid value for SRCFG[sr] attribute 'RESOURCES'\n"},
      {"generic resource without a count", "SRCFG[sr] RESOURCES=GRES:gpu\n", FAILURE,
       "Invalid value for SRCFG[sr] attribute 'RESOURCES'\n"},
      {"unknown period", "SRCFG[sr] PERIOD=FORTNIGHT\n", FAILURE,
       "Invalid value for SRCFG[sr] attribute 'PERIOD'\n"},
      {"unknown attribute", "SRCFG[sr] COLOUR=red\n", FAILURE,
       "cannot process SRCFG[sr] attribute 'COLOUR=red'\n"},
      {"no index", "SRCFG PERIOD=FORTNIGHT\n", FAILURE,
       "cannot process value for SRCFG attribute 'PERIOD'\n"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    char Buf[KMAX_LINE] = "stale";
    EXPECT_EQ(W.Rc, KCfgEvalOConfig(kxoSRsv, W.Line, nullptr, nullptr, Buf, sizeof(Buf)));
    EXPECT_STREQ(W.Msg, Buf);
  }
}

TEST_F(KCfgLineTest, EvaluatingAStandingReservationTriggerNamesTheParsersReason)
{
  char Buf[KMAX_LINE] = "";
  // Until trigger texts are parsed, every trigger is refused with the parser's reason.
  char Why[KMAX_LINE] = "";
  karray_t *List = nullptr;
  const int Parsed = KTrigDirLoadString(&List, "EType=start,AType=exec,Action=/bin/true", false,
                                     true, kxoRsv, "sr", nullptr, Why);
  ASSERT_EQ(nullptr, List);
  const int Rc = KCfgEvalOConfig(kxoSRsv, "SRCFG[sr] TRIGGER=EType=start,AType=exec,Action=/bin/true\n",
                                 nullptr, nullptr, Buf, sizeof(Buf));
  EXPECT_EQ(Parsed, Rc);
  if (Parsed == SUCCESS)
    EXPECT_STREQ("", Buf);
  else
    EXPECT_EQ(std::string("cannot process value for SRCFG[sr] attribute 'TRIGGER' - ") + Why + "\n",
              std::string(Buf));
}

TEST_F(KCfgLineTest, EvaluatingAPluginNeverLoadsIt)
{
  char Buf[KMAX_LINE];
  EXPECT_EQ(FAILURE, KCfgEvalOConfig(kxoPar, "PARCFG[p] NODEALLOCATIONPOLICY=PLUGIN:/nonexistent/libx.so\n",
                                     nullptr, nullptr, Buf, sizeof(Buf)));
  EXPECT_NE(nullptr, strstr(Buf, "invalid plugin: plugin library '/nonexistent/libx.so' does not exist"));
}

TEST_F(KCfgLineTest, EachLineReachesItsOwner)
{
  struct Row {
    const char *Name, *Index, *Value;
    std::function<bool()> Applied;
  };
  const Row Rows[] = {
    {"MAXGRES", "", "64", [] { return KSched.M[kxoxGRes] == 64; }},
    {"TOOLSDIR", "", "/usr/tools", [] { return strcmp(KSched.ToolsDir, "/usr/tools/") == 0; }},
    {"BACKFILLMAXSCHEDULES", "", "500", [] { return KPar[0].BFMaxSchedules == 500; }},
    {"RESERVATIONTHRESHOLDVALUE", "fast", "7",
     [this] { return Par("fast") != nullptr && Par("fast")->RsvTValue == 7; }},
    {"NODEAVAILABILITYPOLICY", "", "DEDICATED:PROC",
     [] { return KPar[0].NAvailPolicy[krProc] == krapDedicated; }},
    {"NODECFG", "n9", "FEATURES=x", [] { return NodeCfgTable.count("n9") == 1; }},
    {"FSTREE", "", "root", [] { return KSched.FSTreeConfigDetected; }},
    // Object lines are left to their loaders; the line pass changes nothing.
    {"SCHEDCFG", "other", "MODE=MONITOR", [] { return KSched.Name[0] != 'o'; }},
    {"PARCFG", "ALL", "USETTC=true", [] { return !bmisset(&KPar[0].Flags, kpfUseTTC); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(SUCCESS, Line(R.Name, R.Index, R.Value));
    EXPECT_TRUE(R.Applied());
  }
}
