/*
 * Checks the hooks that run around a driver's report of a node: a pre hook clears or resets the
 * record, the driver would then fill it, and a post hook completes it. The tests play the driver
 * themselves by writing fields between the two calls. The hooks work on shared global state
 * (KSched, KRM, KPar and the node table), so the fixture resets it around each test. The second
 * fixture builds on the first and loads name maps from files and command output into a manager's
 * record. Many tests run a table of rows, where SCOPED_TRACE names the row that failed.
 */
#include "KRMNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KFU.h"
#include "KJobDir.h"
#include "KJobLife.h"
#include "KLog.h"
#include "KNode.h"
#include "KNodeRMReport.h"
#include "KOMap.h"
#include "KPar.h"
#include "KSNL.h"
#include "KTestDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Holds the helpers that build nodes, managers, jobs and a template. Nodes and managers live in
// global tables, while the jobs made by Job() are remembered here so that TearDown can remove
// them.
class KRMNodeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KGResReset();
    KSchedReset();
    KRMTableReset();
    KNodeTableReset();
    KParFreeTable();
    KFUCacheInitialize(nullptr);
    // A fixed clock, because the load test compares the node's time stamps with this exact number.
    KSched.Time = 1700000000;
    // A node whose MIteration differs from 5 counts as not yet reported in this iteration. Tests
    // set 1 or 4 to get a full reset, and a second hook call finds 5 already stored.
    KSched.Iteration = 5;
    KSched.M[kxoRM] = KMAX_RM;
  }

  void TearDown() override
  {
    // KJobRemove gets the address of the loop's own copy, so the pointers in the vector stay as
    // they were and are dropped right after by clear().
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KNodeTableReset();
    KParFreeTable();
    // Template() made this record with new. Deleting a null pointer does nothing, so tests that
    // never asked for a template need no check here.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    KRMTableReset();
    KFUCacheInitialize(nullptr);
    KGResReset();
    KLogReset();
  }

  // Adds a node and writes State straight into the record. The check is EXPECT because a fatal
  // gtest assertion cannot be used in a function that returns a value.
  knode_t *Add(const char *Name, KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = State;
    return N;
  }

  // A manager in table slot Index reporting resources of kind RType.
  static krm_t *RM(int Index, const char *Name, KRMResourceTypeEnum RType = krmrtCompute)
  {
    krm_t *R = &KRM[Index];
    KUStrCpy(R->Name, Name, KMAX_NAME);
    R->Type = krmtNative;
    R->Index = Index;
    // This adds a bit and clears none. A test that uses a slot again with another kind must empty
    // the slot first, or the manager keeps the earlier kinds as well.
    bmset(&R->RTypes, RType);
    return R;
  }

  // Allocates a new template on each call and overwrites the global pointer, so a caller that
  // needs a second one has to delete the first before calling again.
  static knode_t *Template()
  {
    KSched.DefaultN = new knode_t{};
    KUStrCpy(KSched.DefaultN->Name, "DEFAULT", sizeof(KSched.DefaultN->Name));
    return KSched.DefaultN;
  }

  // Creates a job in the given state and enters its name in the node's JMap, which ties it to the
  // node for the allocation check on idle nodes.
  kjob_t *Job(const char *Name, KJobStateEnum State, knode_t *N)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = State;
    N->JMap[Name] = 1;
    Jobs.push_back(J);
    return J;
  }

  // Gives the name of the node's partition, or an empty text when the index is outside 1 to
  // KMAX_PAR. Index 0 stands for a node that has no partition yet.
  static const char *ParName(const knode_t *N)
  {
    return (N->PtIndex > 0 && N->PtIndex <= KMAX_PAR) ? KPar[N->PtIndex].Name : "";
  }

  std::vector<kjob_t *> Jobs;
};

// -- node hooks

TEST_F(KRMNodeTest, HooksRefuseANullNode)
{
  krm_t *R = RM(0, "rmA");
  EXPECT_EQ(FAILURE, KRMNodePreLoad(nullptr, knsIdle, R));
  EXPECT_EQ(FAILURE, KRMNodePostLoad(nullptr, R));
  EXPECT_EQ(FAILURE, KRMNodePreUpdate(nullptr, knsIdle, R));
  EXPECT_EQ(FAILURE, KRMNodePostUpdate(nullptr, R));
  EXPECT_EQ(SUCCESS, KRMAdjustNodeRes(nullptr));
}

// The node is first soiled with old values in each group of fields, then loaded. Whatever differs
// from those values afterwards was reset by the hook or came from the template.
TEST_F(KRMNodeTest, PreLoadResetsTheNodeAndAppliesTheTemplate)
{
  knode_t *D = Template();
  const int GPU = KUMAGetIndex(keGRes, "gpu", kAdd);
  KSNLSetCount(&D->CRes.GenericRes, GPU, 2);
  bmset(&D->FeatureBM, 3);
  bmset(&D->RMAOBM, knaFeatures);
  D->ChargeRate = 2.5;
  D->CRes.Disk = 500;
  D->CRes.Mem = 2048;
  // Memory gets the override flag and swap does not. That is why available memory ends as 2048,
  // equal to configured, while available swap stays at -1 although the template configures 1024.
  bmset(&D->IFlags, knifMemOverride);
  D->CRes.Swap = 1024;
  D->NodeType = "fat";
  D->Arch = 4;
  D->ActiveOS = 6;

  // The node is busy while the manager reports it down below. The two differ so that the checks
  // can tell the sources apart: EState follows the node's own state, RMState[2] follows the
  // argument.
  knode_t *N = Add("n1", knsBusy);
  krm_t *R = RM(2, "rmA");
  // A leftover in slot 0, while the reporting manager sits in slot 2. The load has to clear the
  // whole vector and not just the reporter's own entry.
  N->RMState[0] = knsDown;
  bmset(&N->Flags, 1);
  bmset(&N->FeatureBM, 9);
  bmset(&N->Classes, 2);
  N->TaskCount = 7;
  N->EProcCount = 3;
  N->CRes.Procs = 16;
  N->DRes.Mem = 99;
  N->STTime = N->SUTime = N->SATime = 50;
  N->SuspendedJCount = 4;
  // Cleared after the setup so that TRUE further down can only come from the hook.
  KSched.EnvChanged = FALSE;

  ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, knsDown, R));

  EXPECT_EQ(TRUE, KSched.EnvChanged);
  EXPECT_EQ(knsNONE, N->RMState[0]);
  EXPECT_EQ(knsDown, N->RMState[2]);
  EXPECT_EQ(5, N->MIteration);
  EXPECT_EQ(knsNONE, N->OldState);
  EXPECT_EQ(TRUE, bmisclear(&N->Flags));
  EXPECT_EQ(R, N->RM);
  EXPECT_EQ(R, N->RMList[0]);
  EXPECT_EQ(0, N->TaskCount);
  EXPECT_EQ(0, N->EProcCount);
  EXPECT_EQ(0, N->DRes.Mem);
  // template values
  EXPECT_EQ(2, KSNLGetIndexCount(&N->CRes.GenericRes, GPU));
  EXPECT_EQ(TRUE, bmisset(&N->FeatureBM, 3));
  EXPECT_EQ(FALSE, bmisset(&N->FeatureBM, 9));
  EXPECT_EQ(TRUE, bmisset(&N->RMAOBM, knaFeatures));
  EXPECT_DOUBLE_EQ(2.5, N->ChargeRate);
  // The value -1 marks an amount that has not been reported. It differs from a reported 0, and the
  // post hook relies on it to fill in a default.
  EXPECT_EQ(-1, N->CRes.Procs);
  EXPECT_EQ(-1, N->DRes.Procs);
  EXPECT_EQ(500, N->CRes.Disk);
  EXPECT_EQ(2048, N->CRes.Mem);
  EXPECT_EQ(TRUE, bmisset(&N->IFlags, knifMemOverride));
  EXPECT_EQ(1024, N->CRes.Swap);
  EXPECT_EQ(FALSE, bmisset(&N->IFlags, knifSwapOverride));
  EXPECT_EQ("fat", N->NodeType);
  EXPECT_EQ(4, N->Arch);
  EXPECT_EQ(6, N->ActiveOS) << "a down node keeps the template's OS";
  // not reported yet; the memory override keeps available equal to configured
  EXPECT_EQ(-1, N->ARes.Procs);
  EXPECT_EQ(2048, N->ARes.Mem);
  EXPECT_EQ(-1, N->ARes.Swap);
  EXPECT_EQ(-1, N->ARes.Disk);
  EXPECT_EQ(-1, N->URes.Procs);
  EXPECT_EQ(TRUE, bmisclear(&N->Classes));
  // life cycle
  EXPECT_EQ(knsBusy, N->EState);
  EXPECT_EQ(KRMNODE_NO_DEADLINE, N->SyncDeadLine);
  EXPECT_EQ(1700000000UL, N->CTime);
  EXPECT_EQ(1700000000UL, N->MTime);
  EXPECT_EQ(1700000000UL, N->ATime);
  EXPECT_EQ(1700000000UL, N->StateMTime);
  // The three counters are unsigned and each held 50 before the load, so one sum is enough to show
  // that they were reset.
  EXPECT_EQ(0UL, N->STTime + N->SUTime + N->SATime);
  EXPECT_EQ(0, N->SuspendedJCount);
  EXPECT_EQ(TRUE, bmisset(&N->IFlags, knifIsNew));
  EXPECT_EQ(TRUE, bmisset(&N->IFlags, knifRMDetected));
  EXPECT_STREQ("rmA", ParName(N));
}

TEST_F(KRMNodeTest, GlobalNodeNeverGetsTheTemplateGenericResources)
{
  knode_t *D = Template();
  const int GPU = KUMAGetIndex(keGRes, "gpu", kAdd);
  KSNLSetCount(&D->CRes.GenericRes, GPU, 2);
  knode_t *G = Add("GLOBAL");
  // The global node is recognised through this pointer. The template offers two units of gpu as in
  // the test above, yet the node must end with none.
  KSched.GN = G;
  ASSERT_EQ(SUCCESS, KRMNodePreLoad(G, knsIdle, nullptr));
  EXPECT_EQ(0, KSNLGetIndexCount(&G->CRes.GenericRes, GPU));
  // Cleared before TearDown resets the node table, so that the pointer does not outlive the node.
  KSched.GN = nullptr;
}

// The first call stores iteration 5 in the node. The second call finds the same number and leaves
// the record alone, so the 8 processors written in between survive and manager B is not even
// linked.
TEST_F(KRMNodeTest, PreLoadBySecondManagerInTheSameIterationChangesNothing)
{
  knode_t *N = Add("n1");
  krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
  ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, knsIdle, A));
  N->CRes.Procs = 8; // what A's driver reported
  KSched.EnvChanged = FALSE;
  ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, knsBusy, B));
  EXPECT_EQ(knsIdle, N->RMState[0]);
  EXPECT_EQ(knsNONE, N->RMState[1]);
  EXPECT_EQ(nullptr, N->RMList[1]);
  EXPECT_EQ(8, N->CRes.Procs);
  EXPECT_EQ(FALSE, KSched.EnvChanged);
}

TEST_F(KRMNodeTest, PreLoadPlacesANodeWithoutPartition)
{
  kpar_t *Bound = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("bound", &Bound));
  const int BoundIndex = static_cast<int>(Bound - KPar);

  struct Row {
    const char *Name;
    KRMResourceTypeEnum RType; // krmrtNONE: no manager
    int RMPtIndex;
    const char *Want;
  };
  // The bound partition counts just for a compute manager. A provisioning manager with the same
  // index still gets a partition named after itself, and a node with another manager or none falls
  // back to SHARED.
  const Row Rows[] = {
      {"compute manager bound to a partition", krmrtCompute, BoundIndex, "bound"},
      {"compute manager without partition", krmrtCompute, 0, "rmX"},
      {"provisioning manager", krmrtProvisioning, BoundIndex, "rmX"},
      {"other manager", krmrtStorage, 0, "SHARED"},
      {"no manager", krmrtNONE, 0, "SHARED"},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krm_t *R = nullptr;
    if (W.RType != krmrtNONE) {
      // Empties the slot because RM() only adds resource kinds. Without this the storage row would
      // still carry the compute kind of an earlier row and land in the wrong partition.
      KRM[0] = krm_t{};
      R = RM(0, "rmX", W.RType);
      R->PtIndex = W.RMPtIndex;
    }
    knode_t *N = Add(("p" + std::to_string(I++)).c_str());
    N->PtIndex = 0;
    ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, knsIdle, R));
    EXPECT_STREQ(W.Want, ParName(N));
  }

  // A node placed already stays where it is.
  knode_t *N = Add("placed");
  kpar_t *Own = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("own", &Own));
  ASSERT_EQ(SUCCESS, KNodeSetPartition(N, Own, nullptr));
  // This compute manager would give an unplaced node the partition rmY, as the second row shows.
  // The node keeps its own because its index is already set.
  ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, knsIdle, RM(1, "rmY")));
  EXPECT_STREQ("own", ParName(N));
}

TEST_F(KRMNodeTest, UpNodeTakesTheManagersOperatingSystem)
{
  kjob_t Set{};
  kreq_t Req{};
  // The forced operating system is read from the first request of the manager's job set. The value
  // 0 in a row means that none is forced, and the manager's default comes next.
  Set.Req[0] = &Req;

  struct Row {
    const char *Name;
    KNodeStateEnum State;
    int ForcedOS, DefOS;
    bool WithRM;
    int Want;
  };
  const Row Rows[] = {
      {"forced OS wins", knsIdle, 11, 12, true, 11},
      {"default OS without forced one", knsBusy, 0, 12, true, 12},
      {"neither keeps the node's", knsIdle, 0, 0, true, 6},
      {"down node keeps the node's", knsDown, 11, 12, true, 6},
      {"no manager keeps the node's", knsIdle, 11, 12, false, 6},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Each row runs through both hooks, since load and update must choose the system by the same
    // rule. Pass 0 is the load and pass 1 the update.
    for (int Update = 0; Update < 2; Update++) {
      KRM[0] = krm_t{};
      krm_t *R = RM(0, "rmA");
      Req.Opsys = W.ForcedOS;
      R->JSet = &Set;
      R->DefOS = W.DefOS;
      KNodeTableReset();
      knode_t *N = Add("os1", W.State);
      N->ActiveOS = 6;
      if (Update == 0) {
        // The load resets the node, so the expected 6 has to come from the template. The update
        // keeps the node's own value and needs no template.
        Template()->ActiveOS = 6;
        ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, W.State, W.WithRM ? R : nullptr));
        delete KSched.DefaultN;
        KSched.DefaultN = nullptr;
      } else {
        // An iteration other than the current 5 makes the hook treat this as the first report, so
        // it does its full work.
        N->MIteration = 1;
        ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, W.State, W.WithRM ? R : nullptr));
      }
      EXPECT_EQ(W.Want, N->ActiveOS) << (Update ? "update" : "load");
    }
  }
}

TEST_F(KRMNodeTest, NodeOfTwoManagersIsResetOncePerIteration)
{
  knode_t *N = Add("n1", knsBusy);
  krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
  N->MIteration = 4;
  // Slot 3 has no manager in this test but is marked down too, which shows that the clearing does
  // not depend on which managers exist.
  N->RMState[0] = N->RMState[1] = N->RMState[3] = knsDown;
  N->Load = 3.0;
  N->DRes.Procs = 6;

  ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, knsBusy, A));
  EXPECT_EQ(knsBusy, N->RMState[0]);
  EXPECT_EQ(knsNONE, N->RMState[1]) << "the first report of the iteration clears the vector";
  EXPECT_EQ(knsNONE, N->RMState[3]);
  EXPECT_EQ(0.0, N->Load);
  EXPECT_EQ(0, N->DRes.Procs);
  EXPECT_EQ(5, N->MIteration);
  EXPECT_EQ(knsBusy, N->OldState);

  // A's driver reports load and dedicated processors; B adds its state only.
  N->Load = 1.5;
  N->DRes.Procs = 4;
  N->TaskCount = 2;
  // The state changes between the two reports of one iteration. OldState must stay busy, because
  // it was taken at the first report and would otherwise lose the state the iteration began with.
  N->State = knsIdle;
  ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, knsIdle, B));
  EXPECT_EQ(knsBusy, N->RMState[0]);
  EXPECT_EQ(knsIdle, N->RMState[1]);
  EXPECT_EQ(1.5, N->Load);
  EXPECT_EQ(4, N->DRes.Procs);
  EXPECT_EQ(2, N->TaskCount);
  EXPECT_EQ(knsBusy, N->OldState);
}

TEST_F(KRMNodeTest, PreUpdateAccountsTheIterationInWholeSeconds)
{
  struct Row {
    const char *Name;
    int Interval;
    KNodeStateEnum State;
    unsigned long ST, SU, SA;
  };
  // The interval is in hundredths of a second and is rounded half up: 149 gives 1, 150 gives 2 and
  // 250 gives 3. Tracked time grows for each state here, up time for idle and busy, active time
  // for busy.
  const Row Rows[] = {
      {"1.49 s rounds down", 149, knsBusy, 1, 1, 1},
      {"1.50 s rounds up", 150, knsBusy, 2, 2, 2},
      {"idle node is up, not active", 250, knsIdle, 3, 3, 0},
      {"down node is only tracked", 300, knsDown, 3, 0, 0},
      {"drained node is not up", 100, knsDrained, 1, 0, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KNodeTableReset();
    knode_t *N = Add("t1", W.State);
    N->MIteration = 1;
    // Three different starting values, so that adding to the wrong counter would show in the sums.
    N->STTime = 10;
    N->SUTime = 20;
    N->SATime = 30;
    KSched.Interval = W.Interval;
    ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, W.State, nullptr));
    EXPECT_EQ(10 + W.ST, N->STTime);
    EXPECT_EQ(20 + W.SU, N->SUTime);
    EXPECT_EQ(30 + W.SA, N->SATime);
  }
}

TEST_F(KRMNodeTest, ExpectedBusyIdleNodeKeepsItsStateOnlyWhileAllocated)
{
  KJobRegister(); // the allocation check finds jobs through the job library
  struct Row {
    const char *Name;
    KNodeStateEnum EState;
    KJobStateEnum JobState; // kjsNONE: no job
    KNodeStateEnum Want;
    const char *LogText;
  };
  // A busy or active expectation on an idle node survives while a running or starting job is on
  // it. A suspended job does not count as allocated, so its node falls back to idle just like one
  // without jobs.
  const Row Rows[] = {
      {"busy, no job", knsBusy, kjsNONE, knsIdle, "idle and not allocated (estate forced to idle)"},
      {"active, suspended job only", knsActive, kjsSuspended, knsIdle, "estate forced to idle"},
      {"busy, running job", knsBusy, kjsRunning, knsBusy, "expected active but is idle and allocated"},
      {"active, starting job", knsActive, kjsStarting, knsActive, "idle and allocated"},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KTestLog Log;
    Log.Start(9);
    // The nodes and jobs of earlier rows stay until TearDown, so each row needs names of its own.
    const std::string Name = "e" + std::to_string(I++);
    knode_t *N = Add(Name.c_str(), knsIdle);
    N->EState = W.EState;
    N->MIteration = 1;
    if (W.JobState != kjsNONE)
      Job(("j." + Name).c_str(), W.JobState, N);
    ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, knsIdle, nullptr));
    EXPECT_EQ(W.Want, N->EState);
    const std::string Text = Log.Text();
    EXPECT_NE(std::string::npos, Text.find("node '" + Name + "' expected active but is idle"));
    EXPECT_NE(std::string::npos, Text.find(W.LogText));
  }
  // Takes back the registration made at the top, so that later tests do not find jobs through it.
  KJobDirSet(nullptr);
}

TEST_F(KRMNodeTest, PreUpdateClearsPerIterationData)
{
  knode_t *N = Add("c1", knsBusy);
  N->MIteration = 1;
  N->ARes.Procs = 8;
  N->ARes.Mem = 4000;
  N->ARes.Swap = 100;
  N->ARes.Disk = 900;
  N->CRes.Mem = 8000;
  N->TaskCount = N->EProcCount = N->SuspendedJCount = 3;
  ASSERT_EQ(SUCCESS, KRMNodePreUpdate(N, knsBusy, nullptr));
  EXPECT_EQ(-1, N->ARes.Procs);
  EXPECT_EQ(-1, N->ARes.Mem);
  EXPECT_EQ(-1, N->ARes.Swap);
  EXPECT_EQ(-1, N->ARes.Disk);
  EXPECT_EQ(8000, N->CRes.Mem) << "configured resources survive an update";
  EXPECT_EQ(0, N->TaskCount + N->EProcCount + N->SuspendedJCount);
}

// -- resource adjustment

TEST_F(KRMNodeTest, AdjustFillsUnreportedMemoryAndSwap)
{
  struct Row {
    const char *Name;
    int TemplateMem;   // 0: no template
    int CMem, AMem;    // as the driver left them
    bool Override;
    int WantC, WantA;
  };
  // An unreported configured amount comes from the template, or is 1 when that gives nothing.
  // Available then follows configured if unreported. With 2000 configured and 3000 available,
  // configured is raised to 3000 unless the override flag holds it at 2000.
  const Row Rows[] = {
      {"nothing reported, template", 4096, -1, -1, false, 4096, 4096},
      {"nothing reported, no template", 0, -1, -1, false, 1, 1},
      {"template without memory", 0, -1, -1, false, 1, 1},
      {"available above configured raises it", 0, 2000, 3000, false, 3000, 3000},
      {"available below configured", 0, 2000, 1500, false, 2000, 1500},
      {"override keeps configured", 0, 2000, 3000, true, 2000, 3000},
      {"only configured reported", 0, 2000, -1, false, 2000, 2000},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Memory and swap obey the same rules, so each row runs once for either pair of fields.
    for (int Swap = 0; Swap < 2; Swap++) {
      delete KSched.DefaultN;
      KSched.DefaultN = nullptr;
      // A template amount of 0 normally means that no template is made. One row needs a template
      // that exists but configures nothing, and it is picked out by its name.
      if (W.TemplateMem > 0 || std::string(W.Name) == "template without memory") {
        (Swap ? Template()->CRes.Swap : Template()->CRes.Mem) = W.TemplateMem;
      }
      knode_t N{};
      int &C = Swap ? N.CRes.Swap : N.CRes.Mem;
      int &A = Swap ? N.ARes.Swap : N.ARes.Mem;
      C = W.CMem;
      A = W.AMem;
      // Disk counts as reported here, which keeps its own filling rules out of this test.
      N.CRes.Disk = N.ARes.Disk = 10;
      if (W.Override)
        bmset(&N.IFlags, Swap ? knifSwapOverride : knifMemOverride);
      ASSERT_EQ(SUCCESS, KRMAdjustNodeRes(&N));
      EXPECT_EQ(W.WantC, C) << (Swap ? "swap" : "memory");
      EXPECT_EQ(W.WantA, A) << (Swap ? "swap" : "memory");
    }
  }
}

TEST_F(KRMNodeTest, AdjustFillsDiskFromTemplateAndFileSystems)
{
  Template()->CRes.Disk = 700;
  knode_t N{};
  N.CRes.Mem = N.ARes.Mem = N.CRes.Swap = N.ARes.Swap = 1;
  N.CRes.Disk = N.ARes.Disk = -1;
  ASSERT_EQ(SUCCESS, KRMAdjustNodeRes(&N));
  EXPECT_EQ(700, N.CRes.Disk);
  EXPECT_EQ(700, N.ARes.Disk) << "available disk is the base disk";

  N.CRes.Disk = 100;
  N.ARes.Disk = 250;
  ASSERT_EQ(SUCCESS, KRMAdjustNodeRes(&N));
  EXPECT_EQ(250, N.CRes.Disk);

  // The sums run over the file systems until the first one whose configured size is 0. Configured
  // is 100 + 300 = 400 and available 40 + 60 = 100, and both replace the 250 left from the step
  // before.
  kfsys_t FS{};
  FS.CSize[0] = 100;
  FS.ASize[0] = 40;
  FS.CSize[1] = 300;
  FS.ASize[1] = 60;
  FS.ASize[2] = 999; // after the first unconfigured file system: not counted
  FS.CSize[3] = 5000;
  N.FSys = &FS;
  ASSERT_EQ(SUCCESS, KRMAdjustNodeRes(&N));
  EXPECT_EQ(400, N.CRes.Disk);
  EXPECT_EQ(100, N.ARes.Disk);
  // Locals are destroyed in reverse order, so FS goes before N. The pointer is cleared to keep N
  // from referring to it.
  N.FSys = nullptr;
}

// -- post hooks

TEST_F(KRMNodeTest, PostLoadCompletesTheNode)
{
  KUStrCpy(KSched.DefaultDomain, ".example.org", sizeof(KSched.DefaultDomain));
  knode_t *N = Add("pl1", knsIdle);
  krm_t *R = RM(0, "rmA");
  bmset(&R->FBM, 5);
  ASSERT_EQ(SUCCESS, KRMNodePreLoad(N, knsIdle, R));
  // The load has already stamped this field. Clearing it and moving the clock on by 100 seconds
  // shows that the post hook writes the stamp itself.
  N->CTime = 0;
  N->CRes.Mem = -1; // the driver reported no memory
  KSched.Time = 1700000100;
  ASSERT_EQ(SUCCESS, KRMNodePostLoad(N, R));
  EXPECT_EQ("pl1.example.org", N->FullName);
  EXPECT_EQ(1700000100UL, N->CTime);
  EXPECT_EQ(1, N->CRes.Procs) << "processors never reported count as one";
  EXPECT_EQ(1, N->CRes.Mem);
  EXPECT_EQ(1, N->ARes.Mem);
  EXPECT_EQ(TRUE, bmisset(&N->FeatureBM, 5));
}

TEST_F(KRMNodeTest, PostUpdateMakesAFlaggedManagerMasterOnlyOverAnUnflaggedOne)
{
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("provpart", &P));
  const int PIndex = static_cast<int>(P - KPar);
  struct Row {
    const char *Name;
    bool MasterFlag, NewFlag;
    bool WantNew;
  };
  const Row Rows[] = {
      {"flagged over unflagged", false, true, true},
      {"unflagged never", false, false, false},
      {"flagged master stays", true, true, false},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Clears the flags of the row before, since a leftover krmfBecomeMaster on either manager
    // would change who wins.
    KRMTableReset();
    krm_t *A = RM(0, "rmA"), *B = RM(1, "rmB");
    B->PtIndex = PIndex;
    if (W.MasterFlag)
      bmset(&A->Flags, krmfBecomeMaster);
    if (W.NewFlag)
      bmset(&B->Flags, krmfBecomeMaster);
    knode_t *N = Add(("m" + std::to_string(I++)).c_str());
    // A is linked first and so becomes the node's master. B then reports, and the node moves to
    // B's partition just when B takes the master's place.
    ASSERT_EQ(SUCCESS, KNodeAddRM(N, A));
    ASSERT_EQ(SUCCESS, KRMNodePostUpdate(N, B));
    EXPECT_EQ(W.WantNew ? B : A, N->RM);
    EXPECT_EQ(B, N->RMList[1]) << "the reporting manager is linked either way";
    EXPECT_EQ(W.WantNew, std::string(ParName(N)) == "provpart");
  }
}

// -- object maps

class KRMOMapTest : public KRMNodeTest {
 protected:
  std::string Write(const char *Name, const std::string &Text)
  {
    const std::string P = Dir.Path + "/" + Name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before a load opens it.
    std::ofstream(P) << Text;
    return P;
  }
  krm_t *R = nullptr;
  KTestTempDir Dir{"kuvo-omap"};

  void SetUp() override
  {
    // The base setup resets the manager table, so it has to run before the manager is placed in
    // it.
    KRMNodeTest::SetUp();
    R = RM(0, "rmA");
  }
};

TEST_F(KRMOMapTest, LoadsEntriesInFileOrderAndSkipsBadLines)
{
  ASSERT_FALSE(Dir.Path.empty());
  // The text mixes what the reader must accept: a colon, a tab or a space after the keyword,
  // keywords in any case, comments, empty lines and an entry without a second name.
  const std::string P = Write("map",
                              "# users\n"
                              "\n"
                              "user:jdoe,doej\n"
                              "LocalUser:adm,root\n"
                              "job:j1,j2\n"
                              "local:x,y\n"
                              "group\tstaff,grp\n"
                              "dir /home,/export\n"
                              "node n1\n"
                              "QOS:high*,fast*\n"
                              "localdir:/a,/b\n"
                              "FILE:/scratch,/s2\n"
                              "   :  \n");
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KRMLoadOMap(R, ("file://" + P).c_str(), EMsg));
  // Three lines carry unknown keywords: job, local and localdir. The message names the first of
  // them, and the load still succeeds with the remaining entries.
  EXPECT_STREQ("invalid keyword specified in OMap server output 'job'", EMsg);

  const komap_t *M = R->OMap;
  ASSERT_NE(nullptr, M);
  EXPECT_EQ(kbpFile, M->Protocol);
  EXPECT_EQ(P, M->Path);

  struct Row {
    KXMLOTypeEnum T;
    int Local;
    const char *Spec, *Trans;
  };
  const Row Rows[] = {
      {kxoUser, 0, "jdoe", "doej"},      {kxoUser, 1, "adm", "root"},
      {kxoGroup, 0, "staff", "grp"},     {kxoCluster, 0, "/home", "/export"},
      {kxoNode, 0, "n1", nullptr},       {kxoQOS, 0, "high*", "fast*"},
      {kxoCluster, 0, "/scratch", "/s2"}, // "localdir" is no keyword; "file" is
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(I);
    EXPECT_EQ(W.T, M->OType[I]);
    EXPECT_EQ(W.Local, M->Local[I]);
    EXPECT_STREQ(W.Spec, M->SpecName[I]);
    if (W.Trans == nullptr)
      EXPECT_EQ(nullptr, M->TransName[I]);
    else
      EXPECT_STREQ(W.Trans, M->TransName[I]);
    EXPECT_EQ(1, M->IsMapped[W.T]);
    I++;
  }
  // Entries are packed without gaps for the skipped lines, and the first free one is marked
  // kxoNONE, which ends the table.
  EXPECT_EQ(kxoNONE, M->OType[I]);
  EXPECT_EQ(0, M->IsMapped[kxoJob]);

  // The lookup reads the loaded rows.
  char Out[KMAX_OMAPNAME];
  ASSERT_EQ(SUCCESS, KOMap(M, kxoUser, "jdoe", FALSE, FALSE, Out));
  EXPECT_STREQ("doej", Out);
  // With both flags TRUE the lookup runs the other way and uses the local entry: the second name,
  // root, leads back to adm.
  ASSERT_EQ(SUCCESS, KOMap(M, kxoUser, "root", TRUE, TRUE, Out));
  EXPECT_STREQ("adm", Out);
}

TEST_F(KRMOMapTest, SecondLoadAppendsAndExecReadsCommandOutput)
{
  ASSERT_FALSE(Dir.Path.empty());
  const std::string A = Write("a", "user:a1,b1\n");
  const std::string B = Write("b", "class:batch,q1\n");
  ASSERT_EQ(SUCCESS, KRMLoadOMap(R, ("file://" + A).c_str(), nullptr));
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KRMLoadOMap(R, ("exec:///bin/cat " + B).c_str(), EMsg));
  EXPECT_STREQ("", EMsg);
  const komap_t *M = R->OMap;
  // Protocol and path describe the latest load, although the entry of the first load is still in
  // the table.
  EXPECT_EQ(kbpExec, M->Protocol);
  EXPECT_EQ("/bin/cat " + B, M->Path);
  EXPECT_EQ(kxoUser, M->OType[0]);
  EXPECT_EQ(kxoClass, M->OType[1]);
  EXPECT_STREQ("batch", M->SpecName[1]);
  EXPECT_STREQ("q1", M->TransName[1]);
}

TEST_F(KRMOMapTest, RefusesWhatItCannotReadWithAClearMessage)
{
  ASSERT_FALSE(Dir.Path.empty());
  const std::string Empty = Write("empty", "");
  const std::string Missing = Dir.Path + "/missing";
  struct Row {
    const char *Name;
    bool WithRM;
    std::string URL;
    std::string Want;
  };
  // An unreadable file and an empty one are told apart, but a command is judged by its output
  // alone: one that fails without printing gives the same message as one that succeeds without
  // printing.
  const std::vector<Row> Rows = {
      {"no manager", false, "file:///x", "OMap server not specified"},
      {"empty URL", true, "", "OMap server not specified"},
      {"unknown protocol", true, "http://host/map", "invalid protocol specified in OMap server URL"},
      {"no protocol", true, "/etc/map", "invalid protocol specified in OMap server URL"},
      {"bad port", true, "file://host:99999/map", "cannot parse OMap server URL"},
      {"missing file", true, "file://" + Missing, "cannot load OMap server file '" + Missing + "'"},
      {"empty file", true, "file://" + Empty, "OMap server file is empty"},
      {"empty output", true, "exec:///bin/true", "OMap server output is empty"},
      {"failing command", true, "exec:///bin/cat " + Missing + "-no/such", "OMap server output is empty"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    char EMsg[KMAX_LINE] = "stale";
    EXPECT_EQ(FAILURE, KRMLoadOMap(W.WithRM ? R : nullptr, W.URL.c_str(), EMsg));
    EXPECT_EQ(W.Want, EMsg);
  }
  EXPECT_EQ(FAILURE, KRMLoadOMap(R, nullptr, nullptr));
  // The map record exists after these failures, so a reader must look at its first entry and not
  // at the pointer to learn whether names are mapped.
  ASSERT_NE(nullptr, R->OMap);
  EXPECT_EQ(kxoNONE, R->OMap->OType[0]) << "failed loads store nothing";
}

TEST_F(KRMOMapTest, LongPathIsRefusedNeverCutAndRun)
{
  ASSERT_FALSE(Dir.Path.empty());
  // A command line of 70 characters whose first 63 would run another command.
  const std::string Marker = Dir.Path + "/m";
  std::string Cmd = "/bin/touch " + Marker;
  // Blanks pad the command to exactly 63 characters, and the 7 of "-nofile" bring it to 70. This
  // needs a temporary path short enough that the command before padding does not exceed 63.
  Cmd += std::string(63 - Cmd.size(), ' ');
  Cmd += "-nofile";
  ASSERT_EQ(70u, Cmd.size());
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KRMLoadOMap(R, ("exec://" + Cmd).c_str(), EMsg));
  EXPECT_STREQ("OMap server URL path too long (max=63)", EMsg);
  struct stat St;
  EXPECT_NE(0, stat(Marker.c_str(), &St)) << "the cut command must not run";

  // 63 characters are accepted.
  const std::string P = Write("ok", "user:u,v\n");
  std::string Path = P;
  // Repeated slashes inside a path count as one, so the longer text still opens the same file
  // while its length is exactly at the limit.
  Path.insert(Dir.Path.size(), std::string(63 - P.size(), '/'));
  ASSERT_EQ(63u, Path.size());
  EXPECT_EQ(SUCCESS, KRMLoadOMap(R, ("file://" + Path).c_str(), EMsg));
}

TEST_F(KRMOMapTest, StoringTheLastFreeEntryEndsTheLoad)
{
  ASSERT_FALSE(Dir.Path.empty());
  std::string Text;
  // Three lines more than the table holds. The text comes to about 44,000 bytes, so the table's
  // size and not the read limit ends this load.
  for (int I = 0; I < KMAX_OMAPSIZE + 3; I++)
    Text += "node:n" + std::to_string(I) + "\n"; // the whole map stays below the read limit
  const std::string P = Write("big", Text);
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KRMLoadOMap(R, ("file://" + P).c_str(), EMsg));
  EXPECT_STREQ("too many entries in omap file (max=4096)", EMsg);
  const komap_t *M = R->OMap;
  // The entry that fills the table is stored although the call returns FAILURE, so the last index
  // 4095 holds n4095.
  EXPECT_EQ(kxoNode, M->OType[KMAX_OMAPSIZE - 1]);
  EXPECT_STREQ("n4095", M->SpecName[KMAX_OMAPSIZE - 1]);

  // A full table takes nothing more.
  const std::string Small = Write("small", "user:a,b\n");
  EXPECT_EQ(FAILURE, KRMLoadOMap(R, ("file://" + Small).c_str(), EMsg));
  EXPECT_STREQ("too many entries in omap file (max=4096)", EMsg);
  EXPECT_STREQ("n0", M->SpecName[0]);
  EXPECT_EQ(0, M->IsMapped[kxoUser]);
}

TEST_F(KRMOMapTest, OversizedFileLoadsOnlyWholeLines)
{
  ASSERT_FALSE(Dir.Path.empty());
  // 65,534 bytes of comment and newline, then a line cut at byte 65,535.
  std::string Text = "#" + std::string(KRMOMAP_BUFSIZE - 4, 'c') + "\n";
  // Of this line just the first byte fits into the 65,535 that are read. A line without its
  // newline at the end of a full read may be incomplete, so it is dropped and the load still
  // succeeds.
  Text += "user:first,second\n";
  const std::string P = Write("huge", Text);
  ASSERT_EQ(SUCCESS, KRMLoadOMap(R, ("file://" + P).c_str(), nullptr));
  EXPECT_EQ(kxoNONE, R->OMap->OType[0]) << "a cut line is not stored";
}
