/*
 * Reads node specifications such as "2:ppn=4+node1" with KJobGetPBSTaskList and checks what they
 * leave in a job: its requirements, required host list, flags and task list. The fixture sets up
 * two nodes, a known feature and a job with its first requirement, and the Read helper passes a
 * specification and keeps the message. Groups that begin with a count fill or open requirements,
 * while host names also enter the host list. Job, nodes and features live in global tables, so
 * table tests call TearDown and SetUp before every row.
 */
#include "KJobPBSTaskList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KGRes.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KRMJobLoad.h"
#include "KSNL.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KJobPBSTaskListTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Clears what earlier tests may have left in the global tables.
    Reset();
    KSched.IsServer = TRUE;
    KSched.JobMaxTaskCount = 4096;
    // A group head that is neither a host nor a known feature is refused, so "bigmem" has to be
    // known before it is read as a head.
    KNodeFeatureGetIndex("bigmem", kAdd);
    ASSERT_EQ(SUCCESS, KNodeAdd("node1", &N1));
    ASSERT_EQ(SUCCESS, KNodeAdd("node2", &N2));
    ASSERT_EQ(SUCCESS, KJobCreate("j1", FALSE, &J, nullptr));
    KRMJobPreLoad(J, "j1", nullptr);
    // The tests use Req[0] without checking it.
    ASSERT_NE(nullptr, J->Req[0]);
  }
  void TearDown() override
  {
    // The job goes first, while the tables it may refer to are still in place.
    KJobDestroy(&J);
    KRMTableReset();
    Reset();
  }
  static void Reset()
  {
    KJobTablesReset();
    KNodeTableReset();
    KFeaturesReset();
    KGResReset();
    KParReset();
    KSchedReset();
  }
  // Reads Spec (a copy: the reader cuts it) as the "nodes" resource of the server.
  int Read(const char *Spec, kbool_t DoVerify = TRUE)
  {
    std::string Copy(Spec);
    EMsg[0] = '\0';
    // No task list is passed here; the test of the task list calls the reader itself.
    return KJobGetPBSTaskList(J, Copy.data(), nullptr, FALSE, TRUE, DoVerify, FALSE, nullptr,
                              EMsg);
  }
  // Changes the meaning of ppn: "2:ppn=4" then gives 2 tasks with 4 processors each instead of 8
  // tasks with 1.
  void NotProcCentric() { J->NewTaskDefinition = 1; }
  bool HasFeature(const kreq_t *RQ, const char *Name)
  {
    // Looks the name up with kVerify, not with kAdd as SetUp does, so the check does not create
    // the feature it asks about. An index of 0 or less means the name is unknown.
    int F = KNodeFeatureGetIndex(Name, kVerify);
    return F > 0 && bmisset(&RQ->ReqFBM, static_cast<unsigned int>(F));
  }
  // Returns 0 both when "GPUS" is not a known resource and when the requirement asks for none.
  int GPUs(const kreq_t *RQ)
  {
    int G = KUMAGetIndex(keGRes, "GPUS", kVerify);
    return (G > 0) ? KSNLGetIndexCount(&RQ->DRes.GenericRes, G) : 0;
  }

  kjob_t *J = nullptr;
  knode_t *N1 = nullptr;
  knode_t *N2 = nullptr;
  char EMsg[KMAX_LINE] = {};
};

TEST_F(KJobPBSTaskListTest, CountsTasksPerRequirement)
{
  struct Row {
    const char *Name, *Spec;
    bool ProcCentric;
    // A TC1 of -1 means that no second requirement may exist.
    int TC0, TPN0, Procs0, TC1;
  };
  // On a processor-centric job count and ppn are multiplied per group: "3:ppn=2+2:ppn=4" gives 3*2
  // = 6 tasks in the first requirement and 2*4 = 8 in the second. "2k" counts as 2*1024 = 2048,
  // but "ppn=2K" is dropped as a whole and not read as 2.
  const Row Rows[] = {
    {"ppn multiplies on a processor-centric job", "2:ppn=4", true, 8, 4, 1, -1},
    {"ppn is processors per task otherwise", "2:ppn=4", false, 2, 0, 4, -1},
    {"a k suffix on the count multiplies by 1024", "2k", true, 2048, 0, 1, -1},
    {"an upper-case K on ppn is no number", "1:ppn=2K", true, 1, 0, 1, -1},
    {"every later count group opens a requirement", "3:ppn=2+2:ppn=4", true, 6, 2, 1, 8},
    {"groups may be joined by blanks", "1 1", true, 1, 0, 1, 1},
    {"ignored attributes change nothing", "1:exclusive_gpu:mem=4gb", true, 1, 0, 1, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    // Has to follow SetUp, which creates a new job.
    if (!R.ProcCentric)
      NotProcCentric();
    ASSERT_EQ(SUCCESS, Read(R.Spec)) << EMsg;
    EXPECT_EQ(R.TC0, J->Req[0]->TaskCount);
    EXPECT_EQ(R.TPN0, J->Req[0]->TasksPerNode);
    EXPECT_EQ(R.Procs0, J->Req[0]->DRes.Procs);
    if (R.TC1 < 0) {
      EXPECT_EQ(nullptr, J->Req[1]);
    } else {
      ASSERT_NE(nullptr, J->Req[1]);
      EXPECT_EQ(R.TC1, J->Req[1]->TaskCount);
      // The total of the job must cover both requirements, at least 6+8 = 14 in the row with two
      // ppn groups.
      EXPECT_GE(J->Request.TC, R.TC0 + R.TC1);
    }
    EXPECT_TRUE(bmisset(&J->IFlags, kjifPBSNodesSpecified));
  }
}

// Unlike groups with counts, two host groups share one requirement: 2+2 = 4 tasks. The split is
// kept in the host list, with one entry per host in the order read.
TEST_F(KJobPBSTaskListTest, HostGroupsSetTheRequiredHostList)
{
  ASSERT_EQ(SUCCESS, Read("node1:ppn=2+node2:ppn=2")) << EMsg;
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(nullptr, J->Req[1]);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifHostList));
  ASSERT_EQ(2, KNLCount(&J->ReqHList));
  EXPECT_EQ(N1, KNLReturnNodeAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(2, KNLGetTCAtIndex(&J->ReqHList, 0));
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&J->ReqHList, 1));
  EXPECT_EQ(2, KNLGetTCAtIndex(&J->ReqHList, 1));
}

// Naming node1 again adds a processor to the one task instead of a second task.
TEST_F(KJobPBSTaskListTest, SameHostTwiceGrowsProcessorsWhenNotProcCentric)
{
  NotProcCentric();
  ASSERT_EQ(SUCCESS, Read("node1+node1")) << EMsg;
  EXPECT_EQ(1, J->Req[0]->TaskCount);
  EXPECT_EQ(2, J->Req[0]->DRes.Procs);
}

// The count has already filled the first requirement, so the host cannot join it and gets its own.
TEST_F(KJobPBSTaskListTest, HostAfterCountsOpensTheNextRequirement)
{
  ASSERT_EQ(SUCCESS, Read("2+node1")) << EMsg;
  ASSERT_NE(nullptr, J->Req[1]);
  EXPECT_EQ(2, J->Req[0]->TaskCount);
  EXPECT_EQ(1, J->Req[1]->TaskCount);
}

// The later "gpus=3" neither replaces the first value nor adds to it.
TEST_F(KJobPBSTaskListTest, FirstAcceleratorCountWins)
{
  ASSERT_EQ(SUCCESS, Read("2:gpus=1:gpus=3")) << EMsg;
  EXPECT_EQ(1, GPUs(J->Req[0]));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifPBSGPUSSpecified));
}

TEST_F(KJobPBSTaskListTest, FeaturesFromAttributesAndHeads)
{
  krm_t *R = &KRM[0];
  KUStrCpy(R->Name, "pbs1", sizeof(R->Name));
  struct Row {
    const char *Name, *Spec;
    // With 710 a "name=value" attribute is read as a boolean; the plain attribute is read with
    // version 0.
    int Version;
    const char *Feature;
    bool Want;
  };
  const Row Rows[] = {
    {"plain attribute", "1:fast", 0, "fast", true},
    {"boolean true on a newer manager", "1:fast=true", 710, "fast", true},
    {"boolean false adds it too", "1:fast=false", 710, "fast", true},
    {"other value ignored", "1:fast=blue", 710, "fast", false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    TearDown();
    SetUp();
    R->Version = Rw.Version;
    // Each row has a new job, so the manager is attached again every time. The name "fast" is not
    // set up beforehand: reading the attribute has to make it known.
    J->SubmitRM = R;
    ASSERT_EQ(SUCCESS, Read(Rw.Spec)) << EMsg;
    EXPECT_EQ(Rw.Want, HasFeature(J->Req[0], Rw.Feature));
  }
  // KRM[0] is global, so the version must not reach later tests.
  R->Version = 0;
}

TEST_F(KJobPBSTaskListTest, FeatureHeadPlacesNoTasksAndRestoresTheCount)
{
  // The head "bigmem" carries no count, so a 5 after the read shows that the earlier value was put
  // back.
  J->Req[0]->TaskCount = 5;
  ASSERT_EQ(SUCCESS, Read("bigmem")) << EMsg;
  EXPECT_TRUE(HasFeature(J->Req[0], "bigmem"));
  EXPECT_EQ(5, J->Req[0]->TaskCount);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifHostList));
}

TEST_F(KJobPBSTaskListTest, UnknownHostFails)
{
  EXPECT_EQ(FAILURE, Read("node9"));
  EXPECT_STREQ("cannot locate host for job hostlist\n", EMsg);
  EXPECT_FALSE(bmisset(&J->Flags, kjfNoResources));

  // The same host now fails with another message and marks the job. The plain case has to run
  // first, because it checks that this flag is still clear.
  KSched.SideBySide = TRUE;
  EXPECT_EQ(FAILURE, Read("node9"));
  EXPECT_STREQ("job was started by another scheduler on unknown nodes\n", EMsg);
  EXPECT_TRUE(bmisset(&J->Flags, kjfNoResources));
}

TEST_F(KJobPBSTaskListTest, OnlyAClientCreatesNodesForHostNames)
{
  knode_t *N = nullptr;
  // The server looks names up even when asked not to.
  EXPECT_EQ(FAILURE, Read("node9", FALSE));
  // The refused read must not leave a node behind.
  EXPECT_EQ(FAILURE, KNodeFind("node9", &N));

  // As a client that asks for no check, the reader adds the unknown host instead of refusing it.
  KSched.IsServer = FALSE;
  KSched.IsClient = TRUE;
  ASSERT_EQ(SUCCESS, Read("node9", FALSE)) << EMsg;
  EXPECT_EQ(SUCCESS, KNodeFind("node9", &N));
}

// A group was cut to its working copy, so the cut word became a feature of the job.
TEST_F(KJobPBSTaskListTest, GroupBeyondItsWorkingCopyIsRefusedNotCut)
{
  std::string Long = "1:" + std::string(70, 'f');
  EXPECT_EQ(FAILURE, Read(Long.c_str()));
  EXPECT_STREQ("group longer than 63 characters in node specification\n", EMsg);
  // A group cut to 63 characters would keep 63-2 = 61 letters after "1:", so that shorter name is
  // checked as well as the full one.
  EXPECT_FALSE(HasFeature(J->Req[0], std::string(61, 'f').c_str()));
  EXPECT_FALSE(HasFeature(J->Req[0], std::string(70, 'f').c_str()));
}

// For such a job the call succeeds without reading anything: the count stays 3 instead of becoming
// 8*2 = 16, and the flag for a node specification is not set.
TEST_F(KJobPBSTaskListTest, AllProcsJobIsLeftAlone)
{
  bmset(&J->Flags, kjfAllProcs);
  J->Req[0]->TaskCount = 3;
  ASSERT_EQ(SUCCESS, Read("8:ppn=2"));
  EXPECT_EQ(3, J->Req[0]->TaskCount);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifPBSNodesSpecified));
}

// The task list takes every host task up to one short of the limit (the last slot holds the
// end mark), in the order read; one more task is refused.
TEST_F(KJobPBSTaskListTest, TaskListHoldsEveryHostTaskUpToTheLimit)
{
  KSched.JobMaxTaskCount = 64;
  struct Row {
    const char *Name, *Spec;
    int First, Second; // tasks on node1, then node2
    bool Fits;
  };
  // With a limit of 64 there is room for 63 tasks and the end mark: 40+23 fits, 40+24 does not.
  const Row Rows[] = {
    {"one host", "node1:ppn=63", 63, 0, true},
    {"two hosts", "node1:ppn=40+node2:ppn=23", 40, 23, true},
    {"one task too many", "node1:ppn=40+node2:ppn=24", 40, 24, false},
    {"a host beyond the limit alone", "node1:ppn=64", 64, 0, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    // SetUp has just put the limit back to 4096.
    KSched.JobMaxTaskCount = 64;
    // The list is longer than the limit and filled with -7, which is not the end mark, so a write
    // beyond the mark can be seen.
    std::vector<int> TL(80, -7);
    std::string Copy(R.Spec);
    EMsg[0] = '\0';
    const int Rc = KJobGetPBSTaskList(J, Copy.data(), TL.data(), FALSE, TRUE, TRUE, FALSE,
                                      nullptr, EMsg);
    if (!R.Fits) {
      EXPECT_EQ(FAILURE, Rc);
      EXPECT_STREQ("too many host tasks in node specification\n", EMsg);
      continue;
    }
    ASSERT_EQ(SUCCESS, Rc) << EMsg;
    const int N = R.First + R.Second;
    // For 40 and 23 tasks, slots 0 to 39 hold the index of node1, slots 40 to 62 that of node2,
    // and slot 63 the end mark.
    for (int I = 0; I < N; I++)
      ASSERT_EQ((I < R.First) ? N1->Index : N2->Index, TL[I]) << "task " << I;
    EXPECT_EQ(-1, TL[N]);
    EXPECT_EQ(-7, TL[N + 1]); // nothing written past the end mark
    EXPECT_EQ(N, J->Req[0]->TaskCount);
    ASSERT_EQ(R.Second ? 2 : 1, KNLCount(&J->ReqHList));
    EXPECT_EQ(R.First, KNLGetTCAtIndex(&J->ReqHList, 0));
  }
}

TEST_F(KJobPBSTaskListTest, RefusesWhatTheJobCannotHold)
{
  struct Row { const char *Name; std::string Spec; const char *Msg; };
  // One "1" plus KMAX_REQ_PER_JOB times "+1" asks for one requirement more than that constant.
  std::string Many = "1";
  for (int i = 0; i < KMAX_REQ_PER_JOB; i++)
    Many += "+1";
  // The last row goes over the limit of 4096 tasks set in SetUp, even though Read passes no task
  // list.
  const Row Rows[] = {
    {"more requirements than a job holds", Many, "too many requirements in node specification\n"},
    {"count beyond int", "99999999999", "invalid node count in node specification\n"},
    {"more host tasks than the task list", "node1:ppn=5000", "too many host tasks in node specification\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    EXPECT_EQ(FAILURE, Read(R.Spec.c_str()));
    EXPECT_STREQ(R.Msg, EMsg);
  }
  // A null job and a null specification are refused with a message, which replaces the one left by
  // the last row.
  EXPECT_EQ(FAILURE, KJobGetPBSTaskList(nullptr, nullptr, nullptr, FALSE, TRUE, TRUE, FALSE,
                                        nullptr, EMsg));
  EXPECT_STREQ("invalid taskstring specified", EMsg);
}

} // namespace
