// Resource lists, task lists, job flags and extension items of a submission.
#include "KClientSubmit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KCResourceListTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.IsServer = TRUE;
    KSched.JobMaxTaskCount = 4096;
    KClientReset();
    KCScriptReset();
    ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
    Script.assign(65536, '\0');
    KUStrCpy(Script.data(), "#!/bin/sh\necho x\n", static_cast<int>(Script.size()));
  }
  void TearDown() override
  {
    KXMLDestroyE(&JE);
    KCScriptReset();
    KClientReset();
    KJobTablesReset();
    KNodeTableReset();
    KSchedReset();
  }
  int Args(const std::vector<std::string> &Words, kbool_t Override = FALSE)
  {
    std::vector<char *> V(1, nullptr);
    KUStrDup(&V[0], "ksub");
    for (const std::string &W : Words) {
      char *P = nullptr;
      KUStrDup(&P, W.c_str());
      V.push_back(P);
    }
    V.push_back(nullptr);
    int ArgC = static_cast<int>(V.size()) - 1;
    EMsg[0] = '\0';
    std::vector<char *> Work = V; // the reader moves words out; V keeps owning them
    int RC = KCSubmitProcessArgs(JE, &ArgC, Work.data(), Script.data(),
                                 static_cast<int>(Script.size()), Override, FALSE, EMsg);
    for (char *&P : V)
      KUFree(&P);
    return RC;
  }
  static std::string Child(const kxml_t *E, const char *Name)
  {
    kxml_t *CE = nullptr;
    if (E == nullptr || KXMLGetChild(E, Name, nullptr, &CE) == FAILURE)
      return "(none)";
    return (CE->Val != nullptr) ? CE->Val : "";
  }
  kxml_t *Requested(const kxml_t *E = nullptr)
  {
    kxml_t *RE = nullptr;
    KXMLGetChild((E != nullptr) ? E : JE, "Requested", nullptr, &RE);
    return RE;
  }
  bool ScriptHas(const char *Line) const { return strstr(Script.c_str(), Line) != nullptr; }

  kxml_t *JE = nullptr;
  std::string Script;
  char EMsg[KMAX_LINE] = {};
};

TEST_F(KCResourceListTest, NodesAndWalltimeFillTheRequirement)
{
  ASSERT_EQ(SUCCESS, Args({"-l", "nodes=2:ppn=4,walltime=2:00:00"})) << EMsg;
  kxml_t *RE = Requested();
  ASSERT_NE(nullptr, RE);
  EXPECT_EQ("2", Child(RE, "NodeCount"));
  EXPECT_EQ("4", Child(RE, "TPN"));
  EXPECT_EQ("8", Child(RE, "Processors"));
  EXPECT_EQ("7200", Child(RE, "WallclockDuration"));
  EXPECT_TRUE(ScriptHas("#PBS -l nodes=2:ppn=4\n")) << Script.c_str();
  EXPECT_TRUE(ScriptHas("#PBS -l walltime=2:00:00\n")) << Script.c_str();
}

TEST_F(KCResourceListTest, PerTaskMemoryAndWalltimeRange)
{
  ASSERT_EQ(SUCCESS, Args({"-l", "nodes=1:ppn=4,mem=4gb"})) << EMsg;
  EXPECT_EQ("1024", Child(JE, "Memory"));

  TearDown();
  SetUp();
  ASSERT_EQ(SUCCESS, Args({"-l", "walltime=1:00:00-2:00:00"})) << EMsg;
  EXPECT_EQ("7200", Child(Requested(), "WallclockDuration"));
  EXPECT_EQ("x=minwclimit:1:00:00", Child(JE, "Extension"));
}

TEST_F(KCResourceListTest, SyntaxAndUsageMarksHoldForOneSubmission)
{
  ASSERT_EQ(SUCCESS, Args({"-l", "nodes=1"})) << EMsg;
  EXPECT_EQ(FAILURE, Args({"-l", "ncpus=2"}));
  EXPECT_STREQ("cannot specify \"ncpus\", \"nodes\" and/or \"procs\" in same job submission", EMsg);
  EXPECT_EQ(FAILURE, Args({"-L", "tasks=4"}));
  EXPECT_STREQ("incompatible '-l/-L' directives\n", EMsg);

  // The next submission starts clean.
  KCSubmitResetMarks();
  EXPECT_EQ(SUCCESS, Args({"-l", "ncpus=2"})) << EMsg;

  KCSubmitResetMarks();
  ASSERT_EQ(SUCCESS, Args({"-L", "tasks=1"})) << EMsg;
  EXPECT_EQ(SUCCESS, Args({"-l", "walltime=60"})) << EMsg;
  EXPECT_EQ(FAILURE, Args({"-l", "mem=1gb"}));
  EXPECT_STREQ("incompatible '-l/-L' directives\n", EMsg);
}

TEST_F(KCResourceListTest, RefusedResourceItems)
{
  struct Row {
    const char *Name, *List, *EMsg;
  };
  const Row Rows[] = {
    {"item without a value", "nodes", "ERROR:  malformed resource request 'nodes'\n"},
    {"processor bitmap", "procs_bitmap=1", "ERROR:  procs_bitmap must be submitted using -W x=procs_bitmap...\n"},
    {"gpus through gres", "gres=gpus:2", "Request '-l gres=gpus:x' not supported. Use 'nodes:ppn:gpus'."},
    {"walltime that is no time", "walltime=soon", "invalid walltime specification 'soon'"},
    {"malformed node count", "nodes=-1", "ERROR:  malformed number of nodes '-1'\n"},
    {"unknown host in the server", "nodes=nosuchhost", "invalid node specification 'nosuchhost'"},
    {"unknown resource", "foo=1", "unexpected resource 'foo' requested"},
    {"memory beyond range", "mem=99999999999999999999gb", "invalid memory size '99999999999999999999gb'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(FAILURE, Args({"-l", R.List}));
    EXPECT_STREQ(R.EMsg, EMsg);
  }
}

TEST_F(KCResourceListTest, UnknownResourcesGoToThePeerWhenAllowed)
{
  C.AllowUnknownResource = TRUE;
  ASSERT_EQ(SUCCESS, Args({"-l", "foo=1"})) << EMsg;
  EXPECT_EQ("foo=1", C.PeerFlags);
}

TEST_F(KCResourceListTest, TaskLists)
{
  ASSERT_EQ(SUCCESS, Args({"-L", "tasks=4:lprocs=2:place=socket=2"})) << EMsg;
  kxml_t *TG = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(JE, "TaskGroup", nullptr, &TG));
  kxml_t *RE = Requested(TG);
  EXPECT_EQ("4", Child(RE, "Processors"));
  EXPECT_EQ("2", Child(RE, "ProcessorsPerTask"));
  EXPECT_EQ("socket:2", Child(RE, "Software"));

  struct Row {
    const char *Name, *List, *EMsg;
  };
  const Row Rows[] = {
    {"missing keyword", "lprocs=2", "missing \"tasks\" keyword\n"},
    {"missing count", "tasks=", "missing task count value\n"},
    {"count with trailing text", "tasks=4x", "invalid task count value\n"},
    {"duplicate lprocs", "tasks=1:lprocs=1:lprocs=2", "duplicate lprocs specified\n"},
    {"lprocs all without node placement", "tasks=1:lprocs=all", "\"lprocs=all\" can only be used with \"place=node\"\n"},
    {"gpu mode before count", "tasks=1:exclusive_thread", "gpu mode specified without first defining gpu count\n"},
    {"two thread modes", "tasks=1:usecores:usethreads", "invalid specification of <usecores|usethreads|allowthreads>\n"},
    {"unknown attribute", "tasks=1:colour=red", "unknown attribute 'colour=red'\n"},
    {"bad place word", "tasks=1:place=rack", "invalid place value\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(FAILURE, Args({"-L", R.List}));
    EXPECT_STREQ(R.EMsg, EMsg);
  }
}

TEST(KCCheckJobFlags, ValidatesFlagsAndArrayPolicies)
{
  struct Row {
    const char *Name, *Flags;
    int RC;
    const char *EMsg;
  };
  const Row Rows[] = {
    {"plain flags", "backfill:restartable", SUCCESS, ""},
    {"reservation name after advres", "advres:r1", SUCCESS, ""},
    {"exit code list and range", "CancelOnExitCode:1+3-5", SUCCESS, ""},
    {"range upside down", "CancelOnExitCode:5-3", FAILURE,
     "Invalid CancelOnExitCode policy option-exit code range '5-3' must have lower bound less than upper bound--rejecting job submission"},
    {"code out of range", "CancelOnExitCode:400", FAILURE,
     "Invalid CancelOnExitCode policy option '400'-exit code value outside the allowed values 0-383--rejecting job submission"},
    {"code that is no number", "CancelOnExitCode:x", FAILURE,
     "Invalid CancelOnExitCode policy option 'x'-exit code list must contain decimal numbers--rejecting job submission"},
    {"code beyond 64 bits", "CancelOnExitCode:99999999999999999999", FAILURE,
     "Invalid CancelOnExitCode policy option '99999999999999999999'-exit code list must contain decimal numbers--rejecting job submission"},
    {"missing list", "CancelOnExitCode", FAILURE,
     "Invalid CancelOnExitCode policy option-not followed by an ':' with an exit code or exit code list--rejecting job submission"},
    {"first-failure policy not first", "CancelOnAnyFailure:CancelOnFirstFailure", FAILURE,
     "Invalid job array cancellation policy option 'CancelOnFirstFailure'-can only be specified as the first option--rejecting job submission"},
    {"unknown flag", "shiny", FAILURE, "invalid job flag specified shiny-rejecting job submission"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.RC, KCCheckJobFlags(R.Flags, EMsg));
    EXPECT_STREQ(R.EMsg, EMsg);
  }
}

TEST(KCSubmitAddRMXString, AddsItemsAndReplacesWithOverride)
{
  KClientReset();
  std::string RMX;
  EXPECT_EQ(SUCCESS, KCSubmitAddRMXString("qos", "high", RMX, FALSE));
  EXPECT_EQ(SUCCESS, KCSubmitAddRMXString("trig", "a;b", RMX, FALSE));
  EXPECT_EQ(SUCCESS, KCSubmitAddRMXString("gres", "a;b", RMX, FALSE));
  EXPECT_EQ("qos:high;trig:a;b;gres:a:b", RMX);
  EXPECT_EQ(SUCCESS, KCSubmitAddRMXString("QOS", "low", RMX, TRUE));
  EXPECT_EQ("trig:a;b;gres:a:b;QOS:low", RMX);
  EXPECT_EQ(FAILURE, KCSubmitAddRMXString("", "x", RMX, FALSE));
  EXPECT_EQ(FALSE, __KCSubmitVerifyRMXArg("tpn"));
  EXPECT_EQ(TRUE, __KCSubmitVerifyRMXArg("qos"));
}

} // namespace
