// Resource lists, task lists, job flags and extension items of a submission.
#include "KClientSubmit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "KClientCfg.h"
#include "KClientScript.h"
#include "KGRes.h"
#include "KJobLife.h"
#include "KJobPBSTaskList.h"
#include "KNL.h"
#include "KRMJobLoad.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Feeds command-line words to the submission's argument reader and looks at the request JE, the
// script and the message. Tests with several rows call TearDown() and SetUp() themselves between
// rows, so the two must stay repeatable as a pair.
class KCResourceListTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // As a server, the reader looks host names up and makes no records for them, which the unknown
    // host row relies on.
    KSched.IsServer = TRUE;
    KSched.JobMaxTaskCount = 4096;
    KClientReset();
    KCScriptReset();
    ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
    // A zero-filled work buffer of fixed size: the reader writes lines back into it and is told
    // its full length. The zeros after the text end the string.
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
  // Runs the reader once on Words with a program name in front. Calls within one test add to the
  // same JE and Script and see the marks left by earlier calls.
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
    // Counts the words without the closing null: for {"-l", "nodes=1"} V has 4 entries and ArgC is
    // 3.
    int ArgC = static_cast<int>(V.size()) - 1;
    // Any text found after the call therefore comes from this call.
    EMsg[0] = '\0';
    std::vector<char *> Work = V; // the reader moves words out; V keeps owning them
    int RC = KCSubmitProcessArgs(JE, &ArgC, Work.data(), Script.data(),
                                 static_cast<int>(Script.size()), Override, FALSE, EMsg);
    for (char *&P : V)
      KUFree(&P);
    return RC;
  }
  // Returns "(none)" for a missing child and "" for one without a value, so a row can demand that
  // an element is absent.
  static std::string Child(const kxml_t *E, const char *Name)
  {
    kxml_t *CE = nullptr;
    if (E == nullptr || KXMLGetChild(E, Name, nullptr, &CE) == FAILURE)
      return "(none)";
    return (CE->Val != nullptr) ? CE->Val : "";
  }
  // Looks under JE unless another element is given, as for a task group. It gives null when there
  // is no such child.
  kxml_t *Requested(const kxml_t *E = nullptr)
  {
    kxml_t *RE = nullptr;
    KXMLGetChild((E != nullptr) ? E : JE, "Requested", nullptr, &RE);
    return RE;
  }
  // c_str() makes the search stop at the first zero, so it covers the script text and not the rest
  // of the buffer.
  bool ScriptHas(const char *Line) const { return strstr(Script.c_str(), Line) != nullptr; }

  kxml_t *JE = nullptr;
  std::string Script;
  char EMsg[KMAX_LINE] = {};
};

// What each resource list puts in the job's requirement ("(none)": nothing) and the script
// lines it writes back. "ncpus=N" asks for N processors of one task: no node count (it once
// asked for N nodes and N tasks of N processors each, a job a one-node cluster never ran).
TEST_F(KCResourceListTest, ResourceListsFillTheRequirement)
{
  struct Row {
    const char *List;
    std::vector<std::pair<const char *, const char *>> Children;
    std::vector<const char *> Lines;
  };
  // In the first row 2 nodes with 4 tasks each give 8 processors, and 2:00:00 is 7200 seconds.
  const Row Rows[] = {
      {"nodes=2:ppn=4,walltime=2:00:00",
       {{"NodeCount", "2"}, {"TPN", "4"}, {"Processors", "8"}, {"WallclockDuration", "7200"}},
       {"#PBS -l nodes=2:ppn=4\n", "#PBS -l walltime=2:00:00\n"}},
      {"ncpus=4",
       {{"ProcessorsPerTask", "4"}, {"NodeCount", "(none)"}, {"Processors", "(none)"}},
       {"#PBS -l ncpus=4\n"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.List);
    // A fresh start is needed because the reader remembers which kinds of request it has seen:
    // "ncpus" after the "nodes" of the row before would be refused.
    TearDown();
    SetUp();
    ASSERT_EQ(SUCCESS, Args({"-l", R.List})) << EMsg;
    kxml_t *RE = Requested();
    ASSERT_NE(nullptr, RE);
    for (const auto &[Name, Value] : R.Children)
      EXPECT_EQ(Value, Child(RE, Name)) << Name;
    for (const char *L : R.Lines)
      EXPECT_TRUE(ScriptHas(L)) << Script.c_str();
  }
}

TEST_F(KCResourceListTest, PerTaskMemoryAndWalltimeRange)
{
  ASSERT_EQ(SUCCESS, Args({"-l", "nodes=1:ppn=4,mem=4gb"})) << EMsg;
  // The 4 gb are shared by the 4 tasks of the one node: 4096 / 4 = 1024.
  EXPECT_EQ("1024", Child(JE, "Memory"));

  TearDown();
  SetUp();
  ASSERT_EQ(SUCCESS, Args({"-l", "walltime=1:00:00-2:00:00"})) << EMsg;
  // The upper end of the range becomes the duration, 2 hours or 7200 seconds. The lower end
  // travels as an extension item.
  EXPECT_EQ("7200", Child(Requested(), "WallclockDuration"));
  EXPECT_EQ("x=minwclimit:1:00:00", Child(JE, "Extension"));
}

TEST_F(KCResourceListTest, SyntaxAndUsageMarksHoldForOneSubmission)
{
  ASSERT_EQ(SUCCESS, Args({"-l", "nodes=1"})) << EMsg;
  // The earlier "nodes" still counts although it came in a separate call, because the marks
  // outlive one call of the reader.
  EXPECT_EQ(FAILURE, Args({"-l", "ncpus=2"}));
  EXPECT_STREQ("cannot specify \"ncpus\", \"nodes\" and/or \"procs\" in same job submission", EMsg);
  EXPECT_EQ(FAILURE, Args({"-L", "tasks=4"}));
  EXPECT_STREQ("incompatible '-l/-L' directives\n", EMsg);

  // The next submission starts clean.
  KCSubmitResetMarks();
  EXPECT_EQ(SUCCESS, Args({"-l", "ncpus=2"})) << EMsg;

  KCSubmitResetMarks();
  ASSERT_EQ(SUCCESS, Args({"-L", "tasks=1"})) << EMsg;
  // After -L, a walltime given with -l is still accepted, while memory given with -l is not.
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
    {"unknown host in the server", "nodes=nosuchhost",
     "invalid node specification 'nosuchhost': unknown host 'nosuchhost'"},
    {"group longer than the reader holds", "nodes=1:ppn=2:pvmem=11111111111111111111111111111111111111111111111111",
     "invalid node specification '1:ppn=2:pvmem=11111111111111111111111111111111111111111111111111': "
     "group longer than 63 characters in node specification"},
    {"accelerator count that is no number", "nodes=1:gpus=two",
     "invalid node specification '1:gpus=two': invalid accelerator count in node specification"},
    {"node count past the range", "nodes=99999999999:ppn=2",
     "invalid node specification '99999999999:ppn=2': invalid node count in node specification"},
    {"unknown resource", "foo=1", "unexpected resource 'foo' requested"},
    {"processor count that is no number", "ncpus=x", "invalid ncpus value 'x'"},
    {"no processors", "ncpus=0", "invalid ncpus value '0'"},
    {"memory beyond range", "mem=99999999999999999999gb", "invalid memory size '99999999999999999999gb'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(FAILURE, Args({"-l", R.List}));
    // The match is exact, down to the line break that some of these messages end with and others
    // do not.
    EXPECT_STREQ(R.EMsg, EMsg);
  }
}

TEST_F(KCResourceListTest, UnknownResourcesGoToThePeerWhenAllowed)
{
  // With this flag an unknown item is not refused but kept word for word in C.PeerFlags.
  C.AllowUnknownResource = TRUE;
  ASSERT_EQ(SUCCESS, Args({"-l", "foo=1"})) << EMsg;
  EXPECT_EQ("foo=1", C.PeerFlags);
}

TEST_F(KCResourceListTest, TaskLists)
{
  // A task list opens its own TaskGroup, so the values are read from the Requested element inside
  // it and not from the one under the job. The place value changes its '=' to a colon: "socket=2"
  // becomes "socket:2".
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
  // Some rows depend on order: the word "tasks" must be there at all, and a gpu mode counts only
  // after a gpu count.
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
  // A word after "advres:" is a reservation name and is not checked as a flag. In exit code lists
  // '+' joins entries and '-' makes a range, so "1+3-5" stands for 1, 3, 4 and 5. A number too
  // large for 64 bits gets the same message as text that is no number.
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
    // Empty for each row, so an accepted list must also leave no message behind.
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
  // Items are joined by semicolons. The value of gres has its own semicolon turned into a colon,
  // while that of trig keeps it.
  EXPECT_EQ("qos:high;trig:a;b;gres:a:b", RMX);
  EXPECT_EQ(SUCCESS, KCSubmitAddRMXString("QOS", "low", RMX, TRUE));
  // With override the old item is removed whatever its case, and the new one goes to the end in
  // the spelling given.
  EXPECT_EQ("trig:a;b;gres:a:b;QOS:low", RMX);
  EXPECT_EQ(FAILURE, KCSubmitAddRMXString("", "x", RMX, FALSE));
  EXPECT_EQ(FALSE, __KCSubmitVerifyRMXArg("tpn"));
  EXPECT_EQ(TRUE, __KCSubmitVerifyRMXArg("qos"));
}

// -- the node specification read without a job record, against the job-record reading it
// replaced (kept here as the reference: a job made, given a manager's defaults and read by
// the server's reader of the syntax)

kxml_t *NodesOldChild(const kxml_t *E, const char *Name)
{
  kxml_t *CE = nullptr;
  return (KXMLGetChild(E, Name, nullptr, &CE) == SUCCESS) ? CE : nullptr;
}

// Finds the Requested child or makes it, so repeated lists work on the same element.
kxml_t *NodesOldRequested(kxml_t *E)
{
  kxml_t *RE = NodesOldChild(E, "Requested");
  if (RE == nullptr)
    KXMLAddChild(E, "Requested", nullptr, &RE);
  return RE;
}

// Writes a number as a child element. An existing value is kept unless Override is TRUE: with
// NodeCount at 2, writing 3 without override leaves 2 and returns false.
bool NodesOldSet(kxml_t *E, const char *Name, long Val, kbool_t Override)
{
  char Text[32];
  snprintf(Text, sizeof(Text), "%ld", Val);
  kxml_t *CE = NodesOldChild(E, Name);
  if (CE == nullptr)
    return KXMLAddChild(E, Name, Text, nullptr) == SUCCESS;
  if (Override != TRUE)
    return false;
  KXMLSetVal(CE, Text, kdfString);
  return true;
}

int NodesOldAccelerator(kxml_t *ReqE, const ksnl_t *GRes,
                                                  const char *Accelerator, kbool_t Override)
{
  // kVerify only looks the name up. An index outside 1 to 511 means there is nothing to write,
  // which is no error.
  int GIndex = KUMAGetIndex(keGRes, Accelerator, kVerify);
  if (GIndex < 1 || GIndex > 511)
    return SUCCESS;
  int Count = KSNLGetIndexCount(GRes, GIndex);
  if (Count > 0)
    NodesOldSet(ReqE, Accelerator, static_cast<long>(Count), Override);
  return SUCCESS;
}

int NodesOldTranslation(kxml_t *JE, const char *Value, kbool_t Override, kbool_t IsNCPUs,
                        kcsublimits_t *TA, char *EMsg)
{
  if (JE == nullptr || Value == nullptr || TA == nullptr)
    return FAILURE;
  if (strlen(Value) > 65536)
    return KUEMsgFail(EMsg, "Task string may not exceed %lu characters", 65536UL);

  kjob_t *J = nullptr;
  if (KJobCreate("ksub.nodes", FALSE, &J, nullptr) == FAILURE || J == nullptr)
    return FAILURE;
  int RC = SUCCESS;
  // The reader takes a writable buffer, so it gets a copy and Value stays whole for the message.
  std::string Spec(Value);
  char REMsg[KMAX_LINE] = "";
  // The node counts of the node request are recorded as given.
  KRMJobPreLoad(J, "ksub.nodes", nullptr);
  bmset(&J->NodeMatchBM, knmpExactNodeMatch);
  // Only a client process may create node records for host names; the server looks them up.
  if (J->Req[0] == nullptr ||
      KJobGetPBSTaskList(J, Spec.data(), nullptr, FALSE, TRUE,
                         (KSched.IsClient == TRUE) ? FALSE : TRUE, FALSE, nullptr,
                         REMsg) == FAILURE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "invalid node specification '%.900s'", Value);
    // Failures from here on set RC and do not return, so that the job is still destroyed at the
    // end.
    RC = FAILURE;
  }
  int NReq = 0;
  while (RC == SUCCESS && NReq < KMAX_REQ_PER_JOB && J->Req[NReq] != nullptr)
    NReq++;
  if (RC == SUCCESS && NReq == 0)
    RC = FAILURE;

  // A single requirement goes into the job's own Requested element, which a second list then meets
  // again. Several requirements get a new TaskGroup each, added after any that are there already.
  kxml_t *Groups[KMAX_REQ_PER_JOB] = {};
  for (int i = 0; RC == SUCCESS && i < NReq; i++) {
    if (NReq == 1) {
      Groups[i] = NodesOldRequested(JE);
    } else {
      kxml_t *TG = nullptr;
      KXMLAddChild(JE, "TaskGroup", nullptr, &TG);
      Groups[i] = (TG != nullptr) ? NodesOldRequested(TG) : nullptr;
    }
  }

  // Decided from the text of the whole list, so one group with accelerators changes how the counts
  // of all its requirements are written.
  const bool Accel = strstr(Value, "gpus") != nullptr || strstr(Value, "mics") != nullptr;
  if (RC == SUCCESS && KNLCount(&J->ReqHList) > 0) {
    bmset(&C.SubmitConstraints, kjaHostList);
    // Host groups fill the first requirement when the node request begins with a host,
    // else the requirement opened after the count groups.
    int HL = (isdigit(static_cast<unsigned char>(Value[0]))) ? NReq - 1 : 0;
    kxml_t *NE = nullptr;
    if (Groups[HL] != nullptr && KXMLAddChild(Groups[HL], "Nodes", "", &NE) == SUCCESS) {
      knode_t *N = nullptr;
      for (int k = 0; KNLGetNodeAtIndex(&J->ReqHList, k, &N) == SUCCESS && N != nullptr; k++)
        KXMLAddChild(NE, "Node", N->Name, nullptr);
    }
  }

  for (int i = 0; RC == SUCCESS && i < NReq; i++) {
    kreq_t *RQ = J->Req[i];
    kxml_t *RE = Groups[i];
    if (RE == nullptr)
      continue;
    std::string Features;
    // Starts at 1, so entry 0 of the table is never written. The names are joined with commas in
    // table order, not in the order of the request.
    for (size_t f = 1; f < KFeatures.size(); f++) {
      if (bmisset(&RQ->ReqFBM, static_cast<unsigned int>(f)))
        Features += (Features.empty() ? "" : ",") + KFeatures[f];
    }
    if (!Features.empty()) {
      kxml_t *FE = NodesOldChild(RE, "Feature");
      if (FE == nullptr) {
        bmset(&C.SubmitConstraints, kjaReqFeatures);
        KXMLAddChild(RE, "Feature", Features.c_str(), nullptr);
      } else if (Override == TRUE && Features != "[NONE]") {
        KXMLSetVal(FE, Features.c_str(), kdfString);
      }
    }
    // A requirement's own count first: the job's is the sum over all of them.
    // "ncpus=N" is one task's processors, not N nodes (it once asked for N nodes too).
    int NC = (RQ->NodeCount > 0) ? RQ->NodeCount : J->Request.NC;
    if (NC >= 1 && IsNCPUs != TRUE)
      NodesOldSet(RE, "NodeCount", static_cast<long>(NC), Override);
    if (RQ->CPUClock.HasValue())
      KXMLAddChild(RE, "cpuclock", RQ->CPUClock.ToString(true).c_str(), nullptr);
    if (Accel) {
      // With accelerators, one processor per task writes the task count, and two or more write the
      // processors per task instead.
      if (RQ->DRes.Procs < 2)
        NodesOldSet(RE, "Processors", static_cast<long>(RQ->TaskCount), Override);
      else
        NodesOldSet(RE, "ProcessorsPerTask", static_cast<long>(RQ->DRes.Procs), Override);
    } else {
      long TC = J->Request.TC;
      // The requirement's own count wins over the job's total when it is positive and different:
      // with a total of 14 and a requirement of 8, 8 is written.
      if ((RQ->TaskCount > 0 && RQ->TaskCount != TC) || TC == 0)
        TC = RQ->TaskCount;
      if (TC >= 1) {
        // Set anew for each requirement, not added up, so the last one decides.
        TA->ProcsRequested = TC;
        const char *Name = (IsNCPUs == TRUE) ? "ProcessorsPerTask" : "Processors";
        // An existing processor count changes only with Override, and an existing per-task count
        // from ncpus is not changed even then.
        kxml_t *PE = NodesOldChild(RE, Name);
        if (PE == nullptr)
          NodesOldSet(RE, Name, TC, FALSE);
        else if (Override == TRUE && IsNCPUs != TRUE)
          NodesOldSet(RE, Name, TC, TRUE);
      }
    }
    if (RQ->TasksPerNode >= 1)
      NodesOldSet(RE, "TPN", static_cast<long>(RQ->TasksPerNode), Override);
    NodesOldAccelerator(RE, &RQ->DRes.GenericRes, "GPUS", Override);
    NodesOldAccelerator(RE, &RQ->DRes.GenericRes, "MICS", Override);
  }
  // Reached on failure as well, so each run leaves without its job.
  KJobDestroy(&J);
  return RC;
}

// What one translation leaves: its result, message, the request's text, the tasks counted,
// the constraints marked and the feature table.
struct NodesOutcome {
  int RC = FAILURE;
  std::string EMsg, XML, Features;
  long Procs = 0;
  bool HostList = false, ReqFeatures = false;
  // Compares all seven fields. A new field has to be added here and in PrintTo, or a difference in
  // it goes unseen.
  bool operator==(const NodesOutcome &O) const
  {
    return RC == O.RC && EMsg == O.EMsg && XML == O.XML && Features == O.Features &&
           Procs == O.Procs && HostList == O.HostList && ReqFeatures == O.ReqFeatures;
  }
};

// GoogleTest finds this by its name and prints both outcomes with it when a comparison fails.
void PrintTo(const NodesOutcome &O, std::ostream *OS)
{
  *OS << "rc " << O.RC << " msg '" << O.EMsg << "' procs " << O.Procs << " hostlist "
      << O.HostList << " reqfeatures " << O.ReqFeatures << " features [" << O.Features
      << "] xml " << O.XML;
}

using NodesFn = int (*)(kxml_t *, const char *, kbool_t, kbool_t, kcsublimits_t *, char *);

// The process a translation runs in: a client program (host names make node records) or the
// server (hosts and features looked up: two nodes and one feature known), with or without the
// exact-task node-match policy.
struct NodesWorld {
  bool Client;
  bool ExactTask;
};

void NodesSetUp(const NodesWorld &W)
{
  // A translation may leave nodes, features and resource names behind, so every table is emptied
  // before each run.
  KJobTablesReset();
  KNodeTableReset();
  KFeaturesReset();
  KGResReset();
  KParReset();
  KSchedReset();
  KClientReset();
  KSched.IsServer = W.Client ? FALSE : TRUE;
  KSched.IsClient = W.Client ? TRUE : FALSE;
  // Low enough to be exceeded by a short list: 40 tasks on each of two hosts make 80.
  KSched.JobMaxTaskCount = 64;
  // Has to come after the resets, which would wipe the policy again.
  if (W.ExactTask)
    bmset(&KPar[0].JobNodeMatchBM, knmpExactTaskMatch);
  if (!W.Client) {
    KNodeFeatureGetIndex("bigmem", kAdd);
    KNodeAdd("node1", nullptr);
    KNodeAdd("node2", nullptr);
  }
}

// Translates each of Specs in turn into one request (Override from the second on, as a
// command line over a script's directives), as Fn does it in a fresh process.
NodesOutcome NodesRun(NodesFn Fn, const NodesWorld &W, const std::vector<const char *> &Specs,
                      kbool_t IsNCPUs)
{
  NodesSetUp(W);
  NodesOutcome O;
  kxml_t *JE = nullptr;
  KXMLCreateE(&JE, "job");
  kcsublimits_t TA;
  // All lists share one JE and one TA, so the second meets the elements of the first. RC keeps the
  // result of the last list, while the messages are collected with a bar after each.
  for (size_t i = 0; i < Specs.size(); i++) {
    char EMsg[KMAX_LINE] = "";
    O.RC = Fn(JE, Specs[i], (i > 0) ? TRUE : FALSE, IsNCPUs, &TA, EMsg);
    // A refusal is compared up to the list it names: the reason after it, which the old
    // reading dropped, is checked by RefusedResourceItems and NamesTheReadersReason.
    std::string Msg(EMsg);
    const std::string Head = std::string("invalid node specification '") + Specs[i] + "'";
    // "invalid node specification 'x': unknown host 'x'" is cut to the part before the colon. If
    // the message ends right after the list, the second compare sees an empty rest and nothing is
    // cut.
    if (Msg.compare(0, Head.size(), Head) == 0 && Msg.compare(Head.size(), 2, ": ") == 0)
      Msg.resize(Head.size());
    O.EMsg += Msg + "|";
  }
  char Buf[65536];
  if (KXMLToString(JE, Buf, sizeof(Buf), nullptr, TRUE, FALSE) == SUCCESS)
    O.XML = Buf;
  KXMLDestroyE(&JE);
  O.Procs = TA.ProcsRequested;
  O.HostList = bmisset(&C.SubmitConstraints, kjaHostList);
  O.ReqFeatures = bmisset(&C.SubmitConstraints, kjaReqFeatures);
  for (const std::string &F : KFeatures)
    O.Features += F + ",";
  // The index of each accelerator name is part of the outcome, so a translation that registers a
  // name the other does not is noticed. kVerify keeps this lookup from adding one itself.
  int G = KUMAGetIndex(keGRes, "GPUS", kVerify);
  int M = KUMAGetIndex(keGRes, "MICS", kVerify);
  O.Features += " gres " + std::to_string(G) + "/" + std::to_string(M);
  return O;
}

// A refused node list names the reader's reason after the list, in a client and in the
// server (hosts looked up there).
TEST(KCNodeList, NamesTheReadersReason)
{
  struct Row {
    const char *Name;
    NodesWorld W;
    const char *Spec, *EMsg;
  };
  // In the last row 40 + 40 = 80 host tasks exceed the limit of 64 set by NodesSetUp(). The first
  // pair of each row says whether it is a client and whether exact task matching is on.
  const Row Rows[] = {
    {"unknown host in the server", {false, false}, "node1+node9",
     "invalid node specification 'node1+node9': unknown host 'node9'"},
    {"accelerator count with a letter", {true, false}, "1:gpus=2x",
     "invalid node specification '1:gpus=2x': invalid accelerator count in node specification"},
    {"over-long group in the server", {false, true}, "2:ppn=1:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "invalid node specification '2:ppn=1:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa': "
     "group longer than 63 characters in node specification"},
    {"host tasks past the limit", {false, false}, "node1:ppn=40+node2:ppn=40",
     "invalid node specification 'node1:ppn=40+node2:ppn=40': too many host tasks in node specification"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    NodesSetUp(R.W);
    kxml_t *JE = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&JE, "job"));
    kcsublimits_t TA;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KCSubmitProcessArgs_ResourceListNodes(JE, R.Spec, FALSE, FALSE, &TA, EMsg));
    EXPECT_STREQ(R.EMsg, EMsg);
    KXMLDestroyE(&JE);
  }
  // A client world holds no nodes or features, so this empties the tables; the two resets after it
  // then clear the process kind as well.
  NodesSetUp({true, false});
  KSchedReset();
  KClientReset();
}

TEST(KCNodeList, ReadsAsTheJobRecordReadingDid)
{
  // Each inner list is one run, and two entries in it mean a second list laid over the first with
  // override. Refused and odd forms are included on purpose: the two readings must agree on
  // failures too.
  const std::vector<std::vector<const char *>> Specs = {
    {"1"}, {"2"}, {"4:ppn=2"}, {"2:ppn=3"}, {"3k"}, {"1K"}, {"0"}, {"-1"}, {"07"}, {"2x"},
    {"99999999999"}, {"2:ppn=0"}, {"2:ppn=x"}, {"2:ppn=4k"},
    {"2:ppn=4+3:ppn=2"}, {"1+1+1"}, {"2:ppn=2+1:ppn=4:fast"}, {"1:fast:big"}, {"1#fast"},
    {"1:fast|slow"}, {"1:fast,slow"}, {"1:[fast]"}, {"1:bigmem"}, {"1:node1"},
    {"1:ppn=2:gpus=2"}, {"2:gpus=1+1:mics=3"}, {"1:gpus=x"}, {"1:gpus=2:gpus=4"},
    {"1:ppn=2:gpus=0:gpus=3"}, {"1:mics=1:ppn=4"}, {"1:cpp=4"}, {"2:ppn=2:cpp=3"},
    {"1:cpuclock=2400"}, {"1:cpuclock=performance"}, {"1:cpuclock=x"},
    {"1:ncpus=4:mem=2gb:pmem=1:pvmem=1:file=1:reseterr:exclusive:default:shared"},
    {"1:excl"}, {"1:exclusive_process"}, {"2/3"}, {"2:ppn=2/4"},
    {"node1"}, {"node1:ppn=2"}, {"node1+node2"}, {"node1+node1"}, {"node1:ppn=2+node1"},
    {"node1+node2:ppn=3+2"}, {"2+node1"}, {"2:ppn=2+node1:ppn=2+node2"}, {"bigmem"},
    {"bigmem:ppn=2"}, {"2+bigmem"}, {"nosuch"}, {"+1"}, {"1++2"}, {"1 2"}, {"1\t2"}, {":ppn=2"},
    {"1:"}, {"1::fast"}, {""}, {"-"}, {"1+-x"}, {"node1:gpus=1"}, {"node1:gpus=1+node1:gpus=1"}, {"node1+node1:mics=1"}, {"node1:ppn=40+node2:ppn=40"},
    {"1:ppn=2:" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1"},
    {"2:ppn=2", "3:ppn=4"}, {"1:fast", "1:slow:fast"}, {"2:gpus=1", "1:ppn=2"},
    {"node1", "2"}, {"2+1", "1"}, {"1:b:a", "1:a:c"},
  };
  // Client and server, each with and without exact task matching. With both values of IsNCPUs
  // every list is compared eight times.
  const NodesWorld Worlds[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const NodesWorld &W : Worlds) {
    for (const auto &S : Specs) {
      for (kbool_t IsNCPUs : {FALSE, TRUE}) {
        std::string Label = std::string(W.Client ? "client" : "server") +
                            (W.ExactTask ? " exact-task" : "") + (IsNCPUs ? " ncpus" : "") + ":";
        for (const char *P : S)
          Label += std::string(" '") + P + "'";
        SCOPED_TRACE(Label);
        // Both runs start from their own NodesSetUp(), so the first leaves nothing behind that the
        // second could see.
        NodesOutcome Old = NodesRun(NodesOldTranslation, W, S, IsNCPUs);
        NodesOutcome New = NodesRun(KCSubmitProcessArgs_ResourceListNodes, W, S, IsNCPUs);
        EXPECT_EQ(Old, New);
      }
    }
  }
  NodesSetUp({true, false});
  KSchedReset();
  KClientReset();
}

} // namespace
