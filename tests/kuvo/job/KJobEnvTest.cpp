// The job environment, variables, temporary jobs, template extensions and job groups.
#include "KJobEnv.h"

#include <map>
#include <vector>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KGMetric.h"
#include "KJobFind.h"
#include "KJobTask.h"
#include "KUHash.h"
#include "KXML.h"
#include "KJobDefaults.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KRM.h"
#include "KULL.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Reads "NAME=value" items separated by Delim back, splitting each at its first "=".
std::map<std::string, std::string> ParseEnv(const std::string &Text, char Delim)
{
  std::map<std::string, std::string> Out;
  size_t Pos = 0;
  // The bound is inclusive so that the last item is read and the loop still ends. For "A=1;B="
  // (size 6) the first End is 3 and Pos becomes 4; the second End is 6, giving "B=", and Pos 7
  // stops the loop.
  while (Pos <= Text.size()) {
    size_t End = Text.find(Delim, Pos);
    if (End == std::string::npos)
      End = Text.size();
    const std::string Item = Text.substr(Pos, End - Pos);
    // Just the first "=" splits, so "A=b=c" gives A the value "b=c". Items without "=" are
    // dropped, and a repeated name keeps its last value.
    const size_t Eq = Item.find('=');
    if (Eq != std::string::npos)
      Out[Item.substr(0, Eq)] = Item.substr(Eq + 1);
    Pos = End + 1;
  }
  return Out;
}

// Fixture for the environment tests. It starts each one with reset credential and partition
// tables, because the tests add users and name partition slots in global state.
class KJobEnvTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredTableReset();
    KParReset();
    // Slot 0 needs this name: tests whose job has no partition of its own expect KUVO_PARTITION to
    // read "ALL".
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  }
  void TearDown() override
  {
    KParReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }
};

TEST_F(KJobEnvTest, InteractiveJobWithoutNodesInOrder)
{
  kjob_t *J = Live("job.7");
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &J->Credential.U));
  bmset(&J->Flags, kjfInteractive);
  J->Req[0]->NodeCount = 2;
  J->Req[0]->TaskCount = 8;
  // Text already in the buffer shows that KJobGetEnvVars appends. The caller supplies the
  // separator after earlier content, since the function adds none before its first variable.
  std::string Out = "PRE;";
  ASSERT_EQ(SUCCESS, KJobGetEnvVars(J, ';', Out));
  // Compares the whole string, which fixes the order and the absence of a trailing delimiter. An
  // interactive job gets no KUVO_BATCH, and credentials that are not set give no variable at all.
  EXPECT_EQ("PRE;KUVO_JOBID=job.7;KUVO_NODECOUNT=2;KUVO_PARTITION=ALL;KUVO_PROCCOUNT=8;"
            "KUVO_USER=alice",
            Out);
  EXPECT_EQ(FAILURE, KJobGetEnvVars(nullptr, ';', Out));
}

TEST_F(KJobEnvTest, BatchSubmitDirAndNamesRoundTrip)
{
  kjob_t *J = Live("job.8");
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &U));
  // The home directory is what "$HOME" in the submit directory expands to: "$HOME/run" becomes
  // "/home/bob/run" in the expected map.
  KUStrCpy(U->HomeDir, "/home/bob", KMAX_LINE);
  J->Credential.U = U;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &J->Credential.G));
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &J->Credential.A));
  KJobSetText(J, J->AName, "my run");
  KUStrDup(&J->Env.SubmitDir, "$HOME/run");
  std::string Out;
  ASSERT_EQ(SUCCESS, KJobGetEnvVars(J, ',', Out));
  // KUVO_BATCH is a mark with an empty value, so the delimiter follows its "=" directly.
  EXPECT_NE(std::string::npos, Out.find("KUVO_BATCH=,")) << Out;
  EXPECT_NE(',', Out.back());
  const auto Env = ParseEnv(Out, ',');
  const std::map<std::string, std::string> Want = {
    {"KUVO_ACCOUNT", "proj"}, {"KUVO_BATCH", ""},         {"KUVO_GROUP", "staff"},
    {"KUVO_JOBID", "job.8"},  {"KUVO_JOBNAME", "my run"}, {"KUVO_NODECOUNT", "0"},
    {"KUVO_PARTITION", "ALL"}, {"KUVO_PROCCOUNT", "0"},   {"KUVO_SUBMITDIR", "/home/bob/run"},
    {"KUVO_USER", "bob"},
  };
  // Map equality also fails on an unexpected extra variable. Counts that were never set are still
  // written, as "0", unlike missing credentials.
  EXPECT_EQ(Want, Env);
}

TEST_F(KJobEnvTest, ValuesThatWouldBreakTheRecordAreLeftOut)
{
  // Kept tells whether the job name should survive. It depends on AName and Delim together: "a;b"
  // is dropped when ';' separates the items but kept when ',' does.
  struct Row { const char *Name, *AName; char Delim; bool Kept; };
  const Row Rows[] = {
    {"plain", "run1", ';', true},
    {"holds the delimiter", "a;b", ';', false},
    {"another delimiter is fine", "a;b", ',', true},
    {"holds =", "x=1", ';', false},
    {"holds a newline", "a\nKUVO_USER=root", ';', false},
    {"holds a carriage return", "a\rb", ';', false},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The number makes each name unique (esc0, esc1 and so on), as the jobs of earlier rows are
    // still live.
    kjob_t *J = Live(("esc" + std::to_string(N++)).c_str());
    KJobSetText(J, J->AName, R.AName);
    std::string Out;
    ASSERT_EQ(SUCCESS, KJobGetEnvVars(J, R.Delim, Out));
    const auto Env = ParseEnv(Out, R.Delim);
    // ParseEnv splits at Delim alone, so a name written with its newline would still be read as
    // KUVO_JOBNAME and counted here.
    EXPECT_EQ(R.Kept ? 1u : 0u, Env.count("KUVO_JOBNAME")) << Out;
    if (R.Kept) {
      EXPECT_EQ(R.AName, Env.at("KUVO_JOBNAME"));
    }
    EXPECT_EQ(0u, Env.count("KUVO_USER")) << "no variable can be injected";
    // Just the offending variable is left out; the rest of the record is still produced.
    EXPECT_EQ(J->Name, Env.at("KUVO_JOBID"));
  }
}

TEST_F(KJobEnvTest, AllocatedNodesGiveListsPartitionAndHostVariables)
{
  KNodeRegister();
  KNodeTableReset();
  knode_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &A));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &B));
  KUStrCpy(KPar[1].Name, "batch", sizeof(KPar[1].Name));
  // Partition 1 is the slot named "batch" above, so the job's partition can be traced to the node
  // it runs on.
  A->PtIndex = 1;
  kjob_t *J = Live("alloc");
  KNLAdd(&J->Req[0]->NodeList, A, 2);
  KNLAdd(&J->Req[0]->NodeList, B, 1);
  // The job-wide list is given the same nodes as the requirement's. Both lists refer to the nodes,
  // so both are cleared before the node table is reset at the end.
  J->NodeList = J->Req[0]->NodeList;

  std::string Out;
  ASSERT_EQ(SUCCESS, KJobGetEnvVars(J, ';', Out));
  auto Env = ParseEnv(Out, ';');
  // Nodes are joined by "&" inside a value, which keeps them clear of the ';' between variables.
  // The task map adds each node's task count: 2 on n1 and 1 on n2.
  EXPECT_EQ("n1&n2", Env["KUVO_NODELIST"]);
  EXPECT_EQ("n1:2&n2:1", Env["KUVO_TASKMAP"]);
  EXPECT_EQ("batch", Env["KUVO_PARTITION"]);

  // The job's SID: none, this server's own (as a submission here sets it), a peer's.
  char Saved[sizeof(KSched.Name)];
  // KSched is global, so its name is saved here and put back after the loop.
  KUStrCpy(Saved, KSched.Name, sizeof(Saved));
  KUStrCpy(KSched.Name, "kuvohere", sizeof(KSched.Name));
  // A job with no SID, or with this server's own, reports its node's partition. With a peer's SID
  // it reports this server's name instead, although the node is the same in all three rows.
  const struct {
    const char *SID;
    const char *Partition;
  } Origins[] = {{nullptr, "batch"}, {"kuvohere", "batch"}, {"kuvopeer", "kuvohere"}};
  for (const auto &O : Origins) {
    SCOPED_TRACE(O.SID != nullptr ? O.SID : "no SID");
    // The temporary string lives until the end of the full expression, so its c_str() is still
    // valid during the call to Live.
    kjob_t *S = Live((O.SID != nullptr) ? (std::string("sid-") + O.SID).c_str() : "sid-none");
    KNLAdd(&S->Req[0]->NodeList, A, 1);
    S->NodeList = S->Req[0]->NodeList;
    if (O.SID != nullptr) {
      // The attribute setter takes a generic void ** and is told by kdfString to read it as text,
      // hence the cast.
      ASSERT_EQ(SUCCESS, KJobSetAttr(S, kjaSID, (void **)O.SID, kdfString, kSet));
      ASSERT_TRUE(KJobHasGrid(S));
    }
    std::string SOut;
    ASSERT_EQ(SUCCESS, KJobGetEnvVars(S, ';', SOut));
    EXPECT_EQ(O.Partition, ParseEnv(SOut, ';')["KUVO_PARTITION"]) << SOut;
    // The nodes go before the job: its removal at the end would read them.
    KNLClear(&S->NodeList);
    KNLClear(&S->Req[0]->NodeList);
  }
  KUStrCpy(KSched.Name, Saved, sizeof(KSched.Name));

  // A job handed to a manager at submission has no node yet: the manager's partition, else
  // the one its request was placed in, else "ALL".
  auto *RM = new krm_t{};
  // Points the manager at the "batch" slot; the fourth argument of KJobGetEnvVars brings it in.
  RM->PtIndex = 1;
  kjob_t *Early = Live("early");
  for (const auto &[Manager, ReqPt, Partition] :
       {std::tuple<const krm_t *, int, const char *>{nullptr, 0, "ALL"},
        {RM, 0, "batch"},
        {nullptr, 1, "batch"}}) {
    // Set anew for every row because all rows share one job. The second row leaves it 0, so
    // "batch" can come just from the manager, and the third has no manager, so it must come from
    // the requirement.
    Early->Req[0]->PtIndex = ReqPt;
    std::string EOut;
    ASSERT_EQ(SUCCESS, KJobGetEnvVars(Early, ';', EOut, Manager));
    EXPECT_EQ(Partition, ParseEnv(EOut, ';')["KUVO_PARTITION"]) << EOut;
  }
  delete RM;

  bmset(&J->Flags, kjfCoAlloc);
  // Needed because KJobGetEnvVars appends; otherwise the earlier result, including its "batch"
  // partition, would stay in the text.
  Out.clear();
  ASSERT_EQ(SUCCESS, KJobGetEnvVars(J, ';', Out));
  EXPECT_EQ("ALL", ParseEnv(Out, ';')["KUVO_PARTITION"]) << "a co-allocated job";

  // Starting from null lets KJobGetVarList build the list itself. Host names are joined by a comma
  // here, not by "&" as in the environment text.
  kln_t *VL = nullptr;
  ASSERT_EQ(TRUE, KJobGetVarList(J, &VL));
  const std::map<std::string, std::string> Want = {
    {"MASTERHOST", "n1"}, {"HOSTLIST", "n1,n2"}, {"NODECOUNT", "2"}};
  for (const auto &[Name, Value] : Want) {
    SCOPED_TRACE(Name);
    kln_t *E = nullptr;
    ASSERT_EQ(TRUE, KULLCheckCS(VL, Name.c_str(), &E));
    EXPECT_STREQ(Value.c_str(), static_cast<const char *>(E->Ptr));
  }
  // The values are allocated strings owned by the list, so KUFree is passed to release them along
  // with the nodes.
  KULLFree(&VL, KUFree);
  // The lists must be emptied while the nodes still exist, before the table reset on the last
  // line.
  KNLClear(&J->NodeList);
  KNLClear(&J->Req[0]->NodeList);
  KNodeTableReset();
}

TEST_F(KJobEnvTest, SubmitDirFromTheBaseEnvironment)
{
  kjob_t *J = Live("pbsdir");
  // Two separators are mixed here, \x1e and a comma, and the wanted value sits between them: it
  // must start after the first and end at the second. The escape stops before "P" because that is
  // not a hexadecimal digit.
  KJobSetText(J, J->Env.BaseEnv, "PBS_O_HOME=/h\x1ePBS_O_WORKDIR=/scratch/x,PBS_O_SHELL=/bin/sh");
  std::string Out;
  ASSERT_EQ(SUCCESS, KJobGetEnvVars(J, ';', Out));
  EXPECT_EQ("/scratch/x", ParseEnv(Out, ';')["KUVO_SUBMITDIR"]);
}

TEST_F(KJobEnvTest, NodeSetIsTheFirstRequiredFeatureInTheSetList)
{
  KFeaturesReset();
  // The order of these calls matters: the first row below relies on fb coming before fc among the
  // features.
  const int Fa = KNodeFeatureGetIndex("fa", kAdd);
  const int Fb = KNodeFeatureGetIndex("fb", kAdd);
  const int Fc = KNodeFeatureGetIndex("fc", kAdd);
  ASSERT_GT(Fa, 0);
  kjob_t *J = Live("sets");
  // The requirement is given fc first and fb second. The answer must not depend on that, nor on
  // the order of the names in the list.
  bmset(&J->Req[0]->ReqFBM, Fc);
  bmset(&J->Req[0]->ReqFBM, Fb);
  char Name[KMAX_NAME];
  struct Row { const char *Label; std::vector<const char *> List; kbool_t Want; const char *WantName; };
  // Each list ends with a null pointer. In the first row both names are required and fc is listed
  // first, yet fb wins by feature order. In the third row fb stands behind the empty name and is
  // not seen.
  const std::vector<Row> Rows = {
    {"feature order decides", {"fc", "fb", nullptr}, TRUE, "fb"},
    {"only listed features", {"fa", "fc", nullptr}, TRUE, "fc"},
    {"an empty name ends the list", {"fa", "", "fb", nullptr}, FALSE, ""},
    {"no listed feature required", {"fa", nullptr}, FALSE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Label);
    // Rebuilt as char * because KJobGetNodeSet takes a char **. The null terminator is copied too,
    // as no length is passed.
    std::vector<char *> List;
    for (const char *S : R.List)
      List.push_back(const_cast<char *>(S));
    EXPECT_EQ(R.Want, KJobGetNodeSet(J, List.data(), Name));
    // Name is shared by all rows and holds "fc" after the second one. The empty string expected
    // next shows that a failed search clears the buffer.
    EXPECT_STREQ(R.WantName, Name);
  }
  EXPECT_EQ(FALSE, KJobGetNodeSet(J, nullptr, Name));
  KFeaturesReset();
}

TEST_F(KJobEnvTest, SpecPALCountSkipsDestroyedAndStopsAtEmptySlot)
{
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  // A leading \1 character marks the slot of a destroyed partition, which keeps its place in the
  // table without counting.
  KUStrCpy(KPar[2].Name, "\1gone", sizeof(KPar[2].Name));
  KUStrCpy(KPar[3].Name, "p3", sizeof(KPar[3].Name));
  kjob_t *J = Live("pal");
  // Of these bits just 1 and 3 count, giving 2: slot 0 is "ALL", slot 2 is destroyed, and slot 4
  // has no name, so the walk ends before it gets to 5.
  for (int P : {0, 1, 2, 3, 5})
    bmset(&J->SpecPAL, P);
  EXPECT_EQ(2, KJobGetSpecPALCount(J));
  EXPECT_EQ(-1, KJobGetSpecPALCount(nullptr));
}

TEST_F(KJobEnvTest, VarListNamesAndGroupJobVariables)
{
  kjob_t *G = Live("group.1");
  // A variable without a value; it is expected to come out as the text "NULL", not as a null
  // pointer.
  KUHTAdd(&G->Variables, "FROMGROUP", nullptr, nullptr, nullptr);
  kjob_t *J = Live("j.1");
  ASSERT_EQ(SUCCESS, KUserAdd("carol", &J->Credential.U));
  J->CompletionCode = 3;
  // Links J to G as its group job, which is how G's variables reach J's list. The index is -1, as
  // J has no place in an array.
  ASSERT_EQ(SUCCESS, KJGroupInit(J, "group.1", -1, G));
  kln_t *VL = nullptr;
  // The list has an entry before the call; KEEP must still be there afterwards, so the function
  // adds to a list it is given.
  ASSERT_EQ(SUCCESS, KUAddVarLL(&VL, "KEEP", "me"));
  EXPECT_EQ(TRUE, KJobGetVarList(J, &VL));
  kln_t *E = nullptr;
  const std::map<std::string, std::string> Want = {
    {"KEEP", "me"}, {"OWNER", "carol"}, {"JOBID", "j.1"}, {"COMPLETIONCODE", "3"},
    {"FROMGROUP", "NULL"},
  };
  for (const auto &[Name, Value] : Want) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(TRUE, KULLCheckCS(VL, Name.c_str(), &E));
    EXPECT_STREQ(Value.c_str(), static_cast<const char *>(E->Ptr));
  }
  EXPECT_EQ(FALSE, KULLCheckCS(VL, "MASTERHOST", &E)) << "no allocation";
  KULLFree(&VL, KUFree);
  EXPECT_EQ(FALSE, KJobGetVarList(nullptr, &VL));
}

TEST_F(KJobEnvTest, DataStagingWallTime)
{
  kpar_t P{};
  const int GM = KGMetricGetIndexByName("DATASTAGINGBANDWIDTH_MBITS_PER_SEC", kAdd);
  // Guards the use of GM as an array index in the loop below.
  ASSERT_GT(GM, 0);
  ASSERT_EQ(SUCCESS, KGMetricCreate(&P.GMetric));
  kjob_t *J = Live("stage");
  // Must be an unsigned long, since the setter receives its address and reads it as kdfMulong.
  unsigned long Size = 1024;
  ASSERT_EQ(SUCCESS, KJobSetDynamicAttr(&J->DynAttrs, kjaStageInSize, &Size, kdfMulong));
  struct Row { const char *Name; double Bandwidth; int RC; long Want; };
  // Size is in megabytes and bandwidth in megabits: 1024 * 8 = 8192 Mbit, so 8 Mbit/s takes 1024 s
  // and 1 Mbit/s takes 8192 s. At 1/262144 Mbit/s the time is 8192 * 262144 = 2147483648 s, one
  // more than a signed 32-bit integer can hold, and the call fails.
  const Row Rows[] = {
    {"8 Mbit/s moves 1024 MB in 1024 s", 8.0, SUCCESS, 1024},
    {"1 Mbit/s", 1.0, SUCCESS, 8192},
    {"too slow to count", 1.0 / 262144, FAILURE, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    P.GMetric[GM]->IntervalLoad = R.Bandwidth;
    // Reset for each row, so the failing row can show that the output is left untouched.
    long S = -1;
    EXPECT_EQ(R.RC, KJobGetDynamicWalltime(J, &P, kjaStageInSize, &S));
    EXPECT_EQ(R.Want, S);
  }
  long S = -1;
  EXPECT_EQ(FAILURE, KJobGetDynamicWalltime(J, &P, kjaStageOutSize, &S)) << "no stage-out size";
  KGMetricFree(&P.GMetric);
}

TEST_F(KJobEnvTest, TemporaryJobIsAProbeOutsideTheTables)
{
  // Sets the size of the task map that KJobMakeTemp allocates, so it has to come before the call.
  KSched.JobMaxTaskCount = 32;
  kjob_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KJobMakeTemp(&T));
  ASSERT_NE(nullptr, T);
  EXPECT_STREQ("temporary_job", T->Name);
  EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifTemporaryJob));
  EXPECT_EQ(kjsIdle, T->State);
  EXPECT_EQ(1, T->Req[0]->DRes.Procs);
  EXPECT_EQ(32, T->TaskMapSize);
  // -1 marks a free slot, so the new map reads as empty although its size is already 32.
  EXPECT_EQ(-1, T->TaskMap[0]);
  EXPECT_EQ(TRUE, bmisset(&T->PAL, 31));
  EXPECT_EQ(KMAX_TIME, static_cast<long>(T->TermTime));
  kjob_t *Found = nullptr;
  // The probe has a name but is not filed under it, so a lookup must fail.
  EXPECT_EQ(FAILURE, KJobFind("temporary_job", &Found, kjsmBasic));
  EXPECT_EQ(SUCCESS, KJobFreeTemp(&T));
  EXPECT_EQ(nullptr, T);
  // The first release set T to null. A second call with it reports FAILURE and does not release
  // anything twice.
  EXPECT_EQ(FAILURE, KJobFreeTemp(&T));
  EXPECT_EQ(FAILURE, KJobMakeTemp(nullptr));
}

// Both probe makers give every partition slot to the three partition sets: the bytes and the
// size of each set are exactly those of setting the slots one by one.
TEST_F(KJobEnvTest, TemporaryJobPartitionSetsMatchSettingEachSlot)
{
  // The reference set is built bit by bit, the slow way, to have something independent of how the
  // makers fill theirs.
  kbitmap_t Ref;
  for (unsigned int P = 0; P < KMAX_PAR; P++)
    bmset(&Ref, P);
  // Both makers have the same signature, so one loop can run the same checks on each through a
  // function pointer.
  const struct {
    const char *Maker;
    int (*Make)(kjob_t **);
  } Rows[] = {{"with task map", KJobMakeTemp}, {"without task map", KJobMakeTempWithoutTaskMap}};
  for (const auto &Rw : Rows) {
    SCOPED_TRACE(Rw.Maker);
    kjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, Rw.Make(&T));
    EXPECT_EQ(Ref.ToString(), T->PAL.ToString());
    EXPECT_EQ(Ref.ToString(), T->SpecPAL.ToString());
    EXPECT_EQ(Ref.ToString(), T->SysPAL.ToString());
    // The size is compared separately because the text form need not reveal a difference in it.
    EXPECT_EQ(Ref.Size, T->SysPAL.Size);
    EXPECT_EQ(SUCCESS, KJobFreeTemp(&T));
  }
}

// The task map of a probe: every slot up to and including the one past its size is free,
// whatever the configured job size (none configured counts as one slot).
TEST_F(KJobEnvTest, TemporaryJobTaskMapIsFreeInEverySlot)
{
  // Covers the unset case, the smallest map, a usual size and a large one. For 0 the map still
  // gets one slot, so its size is 1.
  for (int Max : {0, 1, 32, 40000}) {
    KSched.JobMaxTaskCount = Max;
    kjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&T)) << Max;
    const int Slots = (Max > 0) ? Max : 1;
    ASSERT_EQ(Slots, T->TaskMapSize) << Max;
    // Free slots are counted and compared once, which avoids some 40000 separate expectations for
    // the largest row.
    int Free = 0;
    // Reads index Slots as well, so the map must hold Slots + 1 entries: 33 for a maximum of 32.
    for (int I = 0; I <= Slots; I++)
      Free += (T->TaskMap[I] == -1) ? 1 : 0;
    EXPECT_EQ(Slots + 1, Free) << Max;
    EXPECT_EQ(SUCCESS, KJobFreeTemp(&T));
  }
}

// The probe without a task map is the same probe in every other respect, and a task map it
// grows later is its own and is freed with it.
TEST_F(KJobEnvTest, TemporaryJobWithoutTaskMapDiffersOnlyInTheMap)
{
  KSched.JobMaxTaskCount = 32;
  kjob_t *Full = nullptr, *Bare = nullptr;
  // Full serves as the reference; most fields of the bare probe are compared with it and not with
  // fixed values.
  ASSERT_EQ(SUCCESS, KJobMakeTemp(&Full));
  ASSERT_EQ(SUCCESS, KJobMakeTempWithoutTaskMap(&Bare));
  ASSERT_NE(nullptr, Bare);
  EXPECT_EQ(nullptr, Bare->TaskMap);
  EXPECT_EQ(0, Bare->TaskMapSize);
  EXPECT_STREQ(Full->Name, Bare->Name);
  EXPECT_EQ(TRUE, bmisset(&Bare->IFlags, kjifTemporaryJob));
  EXPECT_EQ(Full->State, Bare->State);
  EXPECT_EQ(Full->Req[0]->DRes.Procs, Bare->Req[0]->DRes.Procs);
  EXPECT_EQ(Full->Req[0]->SetBlock, Bare->Req[0]->SetBlock);
  EXPECT_EQ(Full->Req[0]->RMIndex, Bare->Req[0]->RMIndex);
  EXPECT_EQ(Full->CMaxDate, Bare->CMaxDate);
  EXPECT_EQ(Full->TermTime, Bare->TermTime);
  EXPECT_EQ(nullptr, Bare->Credential.Q);
  for (int P = 0; P < KMAX_PAR; P++) {
    SCOPED_TRACE(P);
    EXPECT_EQ(TRUE, bmisset(&Bare->PAL, P));
    EXPECT_EQ(TRUE, bmisset(&Bare->SpecPAL, P));
    EXPECT_EQ(TRUE, bmisset(&Bare->SysPAL, P));
  }
  // Growing from no map at all must allocate one. Asked for 5, it reports size 5 and has six free
  // slots, 0 to 5, keeping the same extra end slot as a map made up front.
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(Bare, 5));
  ASSERT_NE(nullptr, Bare->TaskMap);
  EXPECT_EQ(5, Bare->TaskMapSize);
  for (int I = 0; I <= Bare->TaskMapSize; I++)
    EXPECT_EQ(-1, Bare->TaskMap[I]) << I;
  // The same release function serves both kinds of probe, with or without a map.
  EXPECT_EQ(SUCCESS, KJobFreeTemp(&Bare));
  EXPECT_EQ(nullptr, Bare);
  EXPECT_EQ(SUCCESS, KJobFreeTemp(&Full));
  EXPECT_EQ(FAILURE, KJobMakeTempWithoutTaskMap(nullptr));
}

TEST_F(KJobEnvTest, TemplateExtensionsFromXML)
{
  kjob_t *J = Live("tx");
  ASSERT_EQ(SUCCESS, KJobAllocTX(J));
  // Kept to compare addresses after KJobCheckAllocTX, which allocates just when the job has no
  // record yet.
  kjtx_t *TX = J->TemplateExtensions;
  ASSERT_NE(nullptr, TX);
  ASSERT_EQ(SUCCESS, KJobCheckAllocTX(J));
  EXPECT_EQ(TX, J->TemplateExtensions) << "an existing record stays";

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "TX"));
  KXMLSetAttr(E, "GENERICSYSJOB", "TRUE", kdfString);
  KXMLSetAttr(E, "JobReceivingAction", "hold", kdfString);
  KXMLSetAttr(E, "TJobAction", "migrate", kdfString);
  // Set beforehand, so that INHERITRES="FALSE" can be seen to clear the flag and not merely to
  // leave it unset.
  bmset(&J->IFlags, kjifInheritResources);
  KXMLSetAttr(E, "INHERITRES", "FALSE", kdfString);
  // The call writes to two places: the flags go to the job's IFlags, while the actions are stored
  // in TX. That is why it takes both.
  EXPECT_EQ(SUCCESS, KTXFromXML(TX, E, J));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifGenericSysJob));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifInheritResources));
  EXPECT_STREQ("hold", TX->JobReceivingAction);
  EXPECT_EQ(ktjatMigrate, TX->TJobAction);
  KXMLDestroyE(&E);
  EXPECT_EQ(FAILURE, KTXFromXML(TX, nullptr, J));

  // Gives the record a list of its own before it is destroyed, so KJobDestroyTX has nested data to
  // release. TX is dangling after that call and must not be used again.
  KULLAdd(&TX->Preemptees, "victim", nullptr, nullptr, nullptr);
  EXPECT_EQ(SUCCESS, KJobDestroyTX(J));
  EXPECT_EQ(nullptr, J->TemplateExtensions);
}

TEST_F(KJobEnvTest, JobGroupInitReplacesAndDupCopiesMembers)
{
  kjob_t *J = Live("member");
  ASSERT_EQ(SUCCESS, KJGroupInit(J, "old", 3, nullptr));
  // A member on the first group record makes the replacement below visible: had the record been
  // reused, "a" would still be listed.
  KULLAdd(&J->JGroup->SubJobs, "a", nullptr, nullptr, nullptr);
  kjob_t *M = Live("master");
  ASSERT_EQ(SUCCESS, KJGroupInit(J, "new", 5, M));
  EXPECT_STREQ("new", J->JGroup->Name);
  EXPECT_EQ(5, J->JGroup->ArrayIndex);
  EXPECT_EQ(M, J->JGroup->RealJob);
  EXPECT_EQ(nullptr, J->JGroup->SubJobs) << "the old member list went with the old record";

  KULLAdd(&J->JGroup->SubJobs, "b", nullptr, nullptr, nullptr);
  kjob_t *K = Live("copy");
  ASSERT_EQ(SUCCESS, KJGroupDup(J->JGroup, K));
  EXPECT_STREQ("new", K->JGroup->Name);
  // The copy takes the name and members but not the array index 5, since K does not hold J's place
  // in the array.
  EXPECT_EQ(-1, K->JGroup->ArrayIndex);
  ASSERT_NE(nullptr, K->JGroup->SubJobs);
  // Different list heads mean the members were copied, so freeing K's group leaves J's list
  // intact.
  EXPECT_NE(J->JGroup->SubJobs, K->JGroup->SubJobs);
  EXPECT_STREQ("b", K->JGroup->SubJobs->Name);
  EXPECT_EQ(SUCCESS, KJGroupFree(K));
  EXPECT_EQ(nullptr, K->JGroup);
  EXPECT_EQ(FAILURE, KJGroupDup(nullptr, K));
}

TEST_F(KJobEnvTest, WorkflowStartFromJobOrContainer)
{
  kjob_t *J = Live("wf");
  EXPECT_EQ(FALSE, KJobWorkflowHasStarted(J));
  kvc_t VC{};
  KUStrCpy(VC.Name, "flow", sizeof(VC.Name));
  bmset(&VC.Flags, kvcfWorkflow);
  // The container is a local variable, so it is linked with a null release function and the list
  // must not try to free it.
  KULLAdd(&J->ParentVCs, "flow", &VC, nullptr, nullptr);
  // Being in a workflow container is not enough; the container's flag, a started member or the
  // job's own start time is needed.
  EXPECT_EQ(FALSE, KJobWorkflowHasStarted(J));
  bmset(&VC.Flags, kvcfHasStarted);
  EXPECT_EQ(TRUE, KJobWorkflowHasStarted(J));
  bmunset(&VC.Flags, kvcfHasStarted);
  // Another member of the workflow has started: so has the workflow.
  kjob_t *Other = Live("wf.other");
  KULLAdd(&VC.Jobs, "wf.other", Other, nullptr, nullptr);
  EXPECT_EQ(FALSE, KJobWorkflowHasStarted(J)) << "no member has a start time";
  Other->StartTime = 1700000000;
  EXPECT_EQ(TRUE, KJobWorkflowHasStarted(J));
  // Frees the list nodes but leaves Other alone. Other keeps its start time, so the FALSE that
  // follows shows that it counted just as a member of the container.
  KULLFree(&VC.Jobs, nullptr);
  EXPECT_EQ(FALSE, KJobWorkflowHasStarted(J));
  J->StartTime = 1700000000;
  EXPECT_EQ(TRUE, KJobWorkflowHasStarted(J));
  EXPECT_EQ(SUCCESS, __KJobRemoveVCs(J));
  // Drops the links to the local container before the function returns, so the job holds no
  // pointer to it during TearDown.
  KULLFree(&J->ParentVCs, nullptr);
  EXPECT_EQ(SUCCESS, __KJobRemoveVCs(J)) << "a job without containers has nothing to do";
  EXPECT_EQ(FAILURE, __KJobRemoveVCs(nullptr));
  EXPECT_EQ(FALSE, KJobWorkflowHasStarted(nullptr));
}

} // namespace
