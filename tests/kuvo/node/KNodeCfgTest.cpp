/*
 * Feeds node configuration lines to KNodeProcessConfig, and whole texts to KNodeLoadConfig, and
 * checks the fields, flags and messages they leave on the node. Keys add up over successive lines,
 * and a bad value fails the call without undoing the others. The fixture rebuilds the shared
 * feature and node tables for each test. The last tests turn nodes back into configuration lines
 * and map the weight keys to priority components.
 */
#include "KNodeCfg.h"

#include <string>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeAttr.h"
#include "KNodeFeature.h"
#include "KNodeTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNodeCfgTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KFeaturesReset();
    // Takes index 0, so real features start at 1 and an index of 0 can mean that nothing was
    // found.
    KFeatures.emplace_back("[NONE]");
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KNodeTableReset();
    KFeaturesReset();
    KNodeTest::TearDown();
  }
  knode_t *Add(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }
  static int Apply(knode_t *N, const char *Line)
  {
    // The parser takes a writable buffer, so the literal is copied first. The copy dies on return,
    // and the node must not keep pointers into it.
    std::string Copy = Line;
    return KNodeProcessConfig(N, nullptr, Copy.data());
  }
};

TEST_F(KNodeCfgTest, KeysOfOneLine)
{
  struct Row { const char *Name, *Line; };
  knode_t *N = Add("n1");
  // The rows are applied to one node in turn and checked together afterwards, which also shows
  // that a later line leaves earlier keys alone.
  const Row Rows[] = {{"several keys", "PRIORITY=5 PROCSPEED=2400 RCPROC=16 MAXJOB=4"},
                      {"lower-case key", "nodetype=fat"},
                      {"operators", "MAXJOBPERUSER=2 FEATURES+=a"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(SUCCESS, Apply(N, R.Line));
  }
  EXPECT_EQ(5, N->Priority);
  EXPECT_EQ(1, N->PrioritySet);
  EXPECT_EQ(2400, N->ProcSpeed);
  EXPECT_EQ(16, N->CRes.Procs);
  EXPECT_EQ(4, N->AP.HLimit[kptMaxJob]);
  EXPECT_EQ("fat", N->NodeType);
  // The per-user limit lives in a separate policy record that exists only once something has set
  // it.
  ASSERT_NE(nullptr, N->NP);
  EXPECT_EQ(2, N->NP->MaxJobPerUser);
  // FEATURES+=a behaves like FEATURES=a.
  int F = KNodeFeatureGetIndex("a", kVerify);
  ASSERT_GT(F, 0);
  EXPECT_TRUE(bmisset(&N->CFGFBM, (unsigned int)F));
}

TEST_F(KNodeCfgTest, SpeedIsBounded)
{
  struct Row { const char *Line; double Want; };
  // Speed is held between 0.01 and 100: 0 is raised, 250 is cut, and neither fails the line.
  const Row Rows[] = {{"SPEED=0", 0.01}, {"SPEED=250", 100.0}, {"SPEED=1.5", 1.5}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Line);
    knode_t N{};
    ASSERT_EQ(SUCCESS, Apply(&N, R.Line));
    EXPECT_DOUBLE_EQ(R.Want, N.Speed);
  }
}

TEST_F(KNodeCfgTest, BadRackFailsTheLineButOtherKeysApply)
{
  knode_t *N = Add("n1");
  CaptureLog();
  // The bad rack comes first, yet the priority after it is applied. FAILURE therefore means that
  // at least one key was bad, not that the node is unchanged.
  EXPECT_EQ(FAILURE, Apply(N, "RACK=A1 PRIORITY=3"));
  EXPECT_EQ(-1, N->RackIndex);
  EXPECT_EQ(3, N->Priority);
  EXPECT_NE(std::string::npos, LogText().find("Invalid rack value 'A1'"));
  EXPECT_EQ(FAILURE, Apply(N, "PRIORITY=x"));
  EXPECT_EQ(3, N->Priority);
}

TEST_F(KNodeCfgTest, UnknownKeyIsReportedAndSkipped)
{
  knode_t *N = Add("n1");
  // Unlike a bad value, an unknown key does not fail the line; it leaves a message on the node
  // with the full key=value text.
  EXPECT_EQ(SUCCESS, Apply(N, "BOGUS=1 PRIORITY=2"));
  EXPECT_EQ(2, N->Priority);
  ASSERT_NE(nullptr, N->MB);
  EXPECT_STREQ("unknown attribute 'BOGUS=1' specified", N->MB->Data);
  // An empty line is a failure, not a line with nothing to do.
  EXPECT_EQ(FAILURE, Apply(N, ""));
  EXPECT_EQ(FAILURE, KNodeProcessConfig(nullptr, nullptr, nullptr));
}

TEST_F(KNodeCfgTest, FailureSimulations)
{
  knode_t *N = Add("n1");
  // Starts nonzero so that the simulated failure has processors to take away.
  N->ARes.Procs = 8;
  ASSERT_EQ(SUCCESS, Apply(N, "FAILURE=STATE,LOAD"));
  EXPECT_EQ(knsDown, N->State);
  EXPECT_EQ(0, N->ARes.Procs);
  EXPECT_DOUBLE_EQ(4.3, N->Load);
  EXPECT_EQ("excessive processor usage", N->Message);
  knode_t *M = Add("n2");
  M->Message = "kept";
  // STATE alone leaves the message as it was; the text about processor usage comes with LOAD.
  ASSERT_EQ(SUCCESS, Apply(M, "FAILURE=STATE"));
  EXPECT_EQ("kept", M->Message);
}

TEST_F(KNodeCfgTest, PinnedMemoryStandsAgainstReports)
{
  knode_t N{};
  // The trailing '^' pins the amount: the reported 8192 changes neither figure, and available
  // memory is stored as 2048.
  ASSERT_EQ(SUCCESS, Apply(&N, "RCMEM=2048^"));
  EXPECT_EQ(2048, N.CRes.Mem);
  EXPECT_TRUE(bmisset(&N.IFlags, knifMemOverride));
  int Reported = 8192;
  ASSERT_EQ(SUCCESS, KNodeSetAttr(&N, knaRCMem, (void **)&Reported, kdfInt, kSet));
  ASSERT_EQ(SUCCESS, KNodeSetAttr(&N, knaRAMem, (void **)&Reported, kdfInt, kSet));
  EXPECT_EQ(2048, N.CRes.Mem);
  EXPECT_EQ(2048, N.ARes.Mem);
  // The same key without '^' lifts the pin, so later reports count again.
  ASSERT_EQ(SUCCESS, Apply(&N, "RCMEM=1024"));
  EXPECT_FALSE(bmisset(&N.IFlags, knifMemOverride));
}

TEST_F(KNodeCfgTest, SizeAndAvailabilityPolicy)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Apply(&N, "SIZE=2 NODEAVAILABILITYPOLICY=utilized:mem,dedicated"));
  EXPECT_EQ(2, N.SlotsUsed);
  EXPECT_EQ(krapUtilized, N.NAvailPolicy[krMem]);
  // A policy without a resource goes into the krNONE entry, while "utilized:mem" fills only the
  // entry for memory.
  EXPECT_EQ(krapDedicated, N.NAvailPolicy[krNONE]);
}

TEST_F(KNodeCfgTest, LoadReadsShortThenQualifiedName)
{
  knode_t *N = Add("n1.cluster");
  std::string Text = "NODECFG[n1.cluster] PRIORITY=7\n"
                     "NODECFG[n1] PRIORITY=3 PROCSPEED=100\n"
                     "NODECFG[n2] PRIORITY=9\n";
  // The order of names decides, not the order in the text. Priority becomes 3 from "n1", then 7
  // from "n1.cluster", although that line stands first. The speed of 100 comes from the short name
  // alone and stays.
  ASSERT_EQ(SUCCESS, KNodeLoadConfig(N, Text.data()));
  // The short name's line first, then the qualified one.
  EXPECT_EQ(7, N->Priority);
  EXPECT_EQ(100, N->ProcSpeed);
  std::string Bad = "NODECFG[n1] RACK=A PROCSPEED=5\nNODECFG[n1] PROCSPEED=6\n";
  EXPECT_EQ(FAILURE, KNodeLoadConfig(N, Bad.data()));
  // The failing line still sets the speed to 5, and the second line for n1 does not replace it
  // with 6.
  EXPECT_EQ(5, N->ProcSpeed);
  EXPECT_EQ(FAILURE, KNodeLoadConfig(nullptr, Text.data()));
}

TEST_F(KNodeCfgTest, ShowWritesOneLinePerNode)
{
  knode_t Default{};
  KUStrCpy(Default.Name, "DEFAULT", sizeof(Default.Name));
  Default.MaxLoad = 2.0;
  // The scheduler borrows this local node, so the pointer is cleared again before the test ends.
  KSched.DefaultN = &Default;
  std::string S;
  ASSERT_EQ(SUCCESS, KNodeConfigShow(true, 0, S));
  EXPECT_EQ("NODECFG[DEFAULT]  MAXLOAD=2.000000\n", S);
  knode_t *A = Add("a1");
  A->Priority = 4;
  A->PrioritySet = 1;
  // Only the presence of a1's line is checked, because the template's line may stand beside it.
  ASSERT_EQ(SUCCESS, KNodeConfigShow(false, 0, S));
  EXPECT_NE(std::string::npos, S.find("NODECFG[a1]  PRIORITY=4\n"));
  KSched.DefaultN = nullptr;
}

TEST_F(KNodeCfgTest, WeightKeysSetPriorityComponents)
{
  struct Row { const char *Key; KNPrioEnum Comp; };
  const Row Rows[] = {{"AVLMEMWEIGHT", knpcAMem},  {"AVLPROCWEIGHT", knpcAProcs},
                      {"CFGMEMWEIGHT", knpcCMem},  {"CFGPROCWEIGHT", knpcCProcs},
                      {"LOADWEIGHT", knpcLoad},    {"PRIOWEIGHT", knpcPriority},
                      {"SPEEDWEIGHT", knpcSpeed},  {"USAGEWEIGHT", knpcUsage}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Key);
    knode_t *N = Add("w1");
    std::string Line = std::string(R.Key) + "=-2.5";
    ASSERT_EQ(SUCCESS, Apply(N, Line.c_str()));
    ASSERT_NE(nullptr, N->P);
    EXPECT_TRUE(N->P->CWIsSet);
    // The other components must stay at 0, which catches a key wired to the wrong component as
    // well as one that is not wired at all.
    for (int C = knpcNONE; C < knpcLAST; C++)
      EXPECT_DOUBLE_EQ((C == R.Comp) ? -2.5 : 0.0, N->P->CW[C]) << C;
    // The next row adds "w1" again and needs a node without the weight of this row.
    KNodeTableReset();
  }
  // A second weight keeps the first; a weight after a function changes only its component.
  knode_t *N = Add("w2");
  // The function sets the CPROCS weight to 2, and the two weight keys then change only their own
  // components. Rebuilding the weights for each key would lose the 2.
  ASSERT_EQ(SUCCESS, Apply(N, "PRIORITYF=2*CPROCS LOADWEIGHT=-1 SPEEDWEIGHT=3"));
  ASSERT_NE(nullptr, N->P);
  EXPECT_DOUBLE_EQ(2.0, N->P->CW[knpcCProcs]);
  EXPECT_DOUBLE_EQ(-1.0, N->P->CW[knpcLoad]);
  EXPECT_DOUBLE_EQ(3.0, N->P->CW[knpcSpeed]);
  // A value that is no number sets nothing; the disk and swap weights have no component.
  knode_t *M = Add("w3");
  // All three keys are accepted with SUCCESS, yet the priority record is not even allocated, so P
  // stays null and code that reads it has to allow for that.
  ASSERT_EQ(SUCCESS, Apply(M, "LOADWEIGHT=heavy CFGDISKWEIGHT=4 CFGSWAPWEIGHT=4"));
  EXPECT_EQ(nullptr, M->P);
}
