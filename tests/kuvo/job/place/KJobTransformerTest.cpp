// Trying a job's alternative shapes and generic-resource type members, undoing them and
// keeping the best one.
#include "KJobTransformer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KJobLife.h"
#include "../KJobTestUtil.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// One requirement of a job: processors per task, active task count and its shapes 1 to 8.
struct KJXReqSpec {
  int Procs;
  int Tasks;
  std::vector<int> Shapes;
};

class KJobTransformerTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KGResReset();
  }
  void TearDown() override
  {
    KGResReset();
    KJobTestBase::TearDown();
  }

  // An idle job with the walltime Wall[0] and the shape walltimes Wall[1..] and one
  // requirement per entry of Reqs. Request.TC is the sum of the active task counts.
  static kjob_t *ShapedJob(const char *Name, const std::vector<long> &Wall,
                           const std::vector<KJXReqSpec> &Reqs)
  {
    kjob_t *J = Live(Name);
    if (J == nullptr)
      return nullptr;
    J->State = kjsIdle;
    for (long &W : J->SpecWCLimit)
      W = 0;
    for (size_t S = 0; S < Wall.size(); S++)
      J->SpecWCLimit[S] = Wall[S];
    int Sum = 0;
    for (size_t I = 0; I < Reqs.size(); I++) {
      kreq_t *RQ = J->Req[I];
      if (RQ == nullptr) {
        EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
      }
      if (RQ == nullptr)
        return J;
      RQ->DRes.Procs = Reqs[I].Procs;
      for (int &T : RQ->TaskRequestList)
        T = 0;
      RQ->TaskCount = RQ->TaskRequestList[0] = Reqs[I].Tasks;
      for (size_t S = 0; S < Reqs[I].Shapes.size(); S++)
        RQ->TaskRequestList[S + 1] = Reqs[I].Shapes[S];
      Sum += Reqs[I].Tasks;
    }
    J->Request.TC = Sum;
    return J;
  }

  // Registers a generic resource with its type ("" = none); its registry index.
  static int GRes(const char *Name, const char *Type)
  {
    const int G = KUGenericGetIndex(keGRes, Name, kAdd);
    EXPECT_GT(G, 0) << Name;
    if (G > 0)
      KUStrCpy(KGRes.GRes[G]->Type, Type, sizeof(KGRes.GRes[G]->Type));
    return G;
  }

  // The requirement's generic-resource request as "name=count" pairs in registry order.
  static std::string Asks(const kreq_t *RQ)
  {
    std::string Out;
    for (int G = 1; G < KGRes.Size && KGRes.Name[G][0] != '\0'; G++) {
      const int C = RQ->DRes.GenericRes.GetIndexCount(G);
      if (C != 0)
        Out += std::string(Out.empty() ? "" : " ") + KGRes.Name[G] + "=" + std::to_string(C);
    }
    return Out;
  }
};

// What the walk left in the job: walltime, each requirement's minimum and task count,
// Request.TC and the processor count.
struct KJXForm {
  long Wall;
  std::vector<int> Tasks; // per requirement: TaskRequestList[0] == TaskCount
  int RequestTC;
  int Procs;
};

void KJXExpectForm(const kjob_t *J, const KJXForm &W)
{
  EXPECT_EQ(W.Wall, J->SpecWCLimit[0]);
  for (size_t I = 0; I < W.Tasks.size(); I++) {
    SCOPED_TRACE("requirement " + std::to_string(I));
    ASSERT_NE(nullptr, J->Req[I]);
    EXPECT_EQ(W.Tasks[I], J->Req[I]->TaskRequestList[0]);
    EXPECT_EQ(W.Tasks[I], J->Req[I]->TaskCount);
  }
  EXPECT_EQ(W.RequestTC, J->Request.TC);
  EXPECT_EQ(W.Procs, J->TotalProcCount);
}

TEST_F(KJobTransformerTest, WalksTheShapesInOrderThenRestores)
{
  struct Row {
    const char *Name;
    std::vector<long> Wall;
    std::vector<KJXReqSpec> Reqs;
    std::vector<KJXForm> Steps; // one per successful call; the next call fails
    KJXForm Orig;
  };
  const Row Rows[] = {
      {"two shapes, active 128 tasks for 30 minutes",
       {1800, 3600, 7200},
       {{1, 128, {64, 32}}},
       {{3600, {64}, 64, 64}, {7200, {32}, 32, 32}},
       {1800, {128}, 128, 128}},
      {"two requirements reshape together, processors per task count",
       {600, 1200, 2400, 4800},
       {{2, 8, {4, 2, 1}}, {1, 3, {6, 0, 12}}},
       {{1200, {4, 6}, 10, 14}, {2400, {2, 0}, 2, 4}, {4800, {1, 12}, 13, 14}},
       {600, {8, 3}, 11, 19}},
      {"only the first requirement decides whether a shape exists",
       {100, 200},
       {{1, 5, {7, 0}}, {1, 2, {3, 9}}},
       {{200, {7, 3}, 10, 10}},
       {100, {5, 2}, 7, 7}},
      {"a shape without a walltime keeps the active one",
       {900, 0, 1800},
       {{1, 4, {2, 1}}},
       {{900, {2}, 2, 2}, {1800, {1}, 1, 1}},
       {900, {4}, 4, 4}},
      {"a walltime beyond 32 bits survives the restore",
       {5000000000L, 60},
       {{1, 3, {2}}},
       {{60, {2}, 2, 2}},
       {5000000000L, {3}, 3, 3}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = ShapedJob("j", R.Wall, R.Reqs);
    ASSERT_NE(nullptr, J);
    J->TotalProcCount = R.Orig.Procs;
    kjobtransformer_t X(*J);
    EXPECT_EQ(-1, X.GType);
    for (size_t S = 0; S < R.Steps.size(); S++) {
      SCOPED_TRACE("shape " + std::to_string(S + 1));
      ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
      EXPECT_EQ(static_cast<int>(S + 1), X.Index);
      KJXExpectForm(J, R.Steps[S]);
    }
    EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
    X.UntransformJob(*J);
    KJXExpectForm(J, R.Orig);
    KJobRemove(&J);
  }
}

TEST_F(KJobTransformerTest, RestoresTaskCountsThatDifferedFromTheMinimum)
{
  kjob_t *J = ShapedJob("j", {300, 600}, {{1, 2, {4}}});
  ASSERT_NE(nullptr, J);
  J->Req[0]->TaskCount = 6; // more tasks asked than the minimum
  J->Request.TC = 6;
  kjobtransformer_t X(*J);
  ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
  X.UntransformJob(*J);
  EXPECT_EQ(2, J->Req[0]->TaskRequestList[0]);
  EXPECT_EQ(6, J->Req[0]->TaskCount);
  EXPECT_EQ(6, J->Request.TC);
  EXPECT_EQ(300, J->SpecWCLimit[0]);
  EXPECT_EQ(6, J->TotalProcCount);
}

TEST_F(KJobTransformerTest, NoShapeAfterTheEighth)
{
  // Every slot of the task list holds a shape; what follows the list in the record and the
  // walltime slot after the eighth shape must never be taken for a ninth.
  kjob_t *J = ShapedJob("j", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
                        {{1, 1, {2, 3, 4, 5, 6, 7, 8, 9}}});
  ASSERT_NE(nullptr, J);
  J->Req[0]->NodeCount = 99;
  kjobtransformer_t X(*J);
  for (int S = 1; S <= KMAX_JOB_SHAPE; S++) {
    SCOPED_TRACE(S);
    ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
    EXPECT_EQ(10 + S, J->SpecWCLimit[0]);
    EXPECT_EQ(S + 1, J->Req[0]->TaskCount);
  }
  EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
  EXPECT_EQ(18, J->SpecWCLimit[0]);
  EXPECT_EQ(9, J->Req[0]->TaskCount);

  // A kept index past the last shape applies nothing.
  X.UntransformJob(*J);
  for (int Best : {0, -1, KMAX_JOB_SHAPE + 1, 1000}) {
    SCOPED_TRACE(Best);
    X.BestIndex = Best;
    X.TransformJobToBestShape(*J);
    KJXExpectForm(J, {10, {1}, 1, 1});
  }
  KJobRemove(&J);
}

TEST_F(KJobTransformerTest, JobWithoutResourcesHasExactlyShapeOne)
{
  kjob_t *J = ShapedJob("j", {500, 500, 700}, {{1, 0, {0, 4}}});
  ASSERT_NE(nullptr, J);
  bmset(&J->Flags, kjfNoResources);
  J->TotalProcCount = 5; // stale
  kjobtransformer_t X(*J);
  ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
  KJXExpectForm(J, {500, {0}, 0, 0});
  EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
  EXPECT_EQ(500, J->SpecWCLimit[0]);
  EXPECT_EQ(0, J->Req[0]->TaskCount);
  KJobRemove(&J);
}

TEST_F(KJobTransformerTest, JobWithoutAlternativesIsLeftAsItWas)
{
  kjob_t *J = ShapedJob("j", {1200}, {{2, 3, {}}});
  ASSERT_NE(nullptr, J);
  J->TotalProcCount = 6;
  kjobtransformer_t X(*J);
  EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
  KJXExpectForm(J, {1200, {3}, 3, 6});
  X.UntransformJob(*J);
  KJXExpectForm(J, {1200, {3}, 3, 6});
  KJobRemove(&J);
}

TEST_F(KJobTransformerTest, BestShapeIsAppliedWithItsProcessorCount)
{
  // Shape 1 recomputes the processor count as any other shape does.
  struct Row {
    const char *Name;
    int Best;
    KJXForm Want;
  };
  const Row Rows[] = {
      {"shape 1", 1, {3600, {6, 2}, 8, 14}},
      {"shape 2", 2, {7200, {3, 1}, 4, 7}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = ShapedJob("j", {1800, 3600, 7200}, {{2, 12, {6, 3}}, {1, 4, {2, 1}}});
    ASSERT_NE(nullptr, J);
    J->TotalProcCount = 28;
    kjobtransformer_t X(*J);
    while (X.TransformJobForScheduling(*J) == SUCCESS) {
      if (X.Index == R.Best)
        X.BestIndex = X.Index;
    }
    X.UntransformJob(*J);
    KJXExpectForm(J, {1800, {12, 4}, 16, 28});
    J->TotalProcCount = 999; // stale: must be recomputed for the kept shape
    X.TransformJobToBestShape(*J);
    KJXExpectForm(J, R.Want);
    KJobRemove(&J);
  }
}

TEST_F(KJobTransformerTest, WalksTheMembersOfTheTypeAskedFor)
{
  const int Gpu = GRes("gpu", "gpu");
  const int Fpga = GRes("fpga", "fpga");
  GRes("gpuA", "gpu");
  GRes("GPU", "gpu");    // differs from the type only in case: no member
  GRes("fpgaX", "fpga"); // another type's member
  GRes("gpuB", "gpu");
  struct Row {
    const char *Name;
    std::vector<std::vector<std::pair<int, int>>> Asks; // per requirement
    std::vector<std::vector<std::string>> Steps;        // per call, per requirement
  };
  const Row Rows[] = {
      {"one requirement asking for 2 gpu",
       {{{Gpu, 2}}},
       {{"gpu=2 gpuA=2"}, {"gpu=2 gpuB=2"}}},
      {"every requirement asking for the type gets the same member",
       {{}, {{Gpu, 1}, {Fpga, 1}}, {{Gpu, 3}}},
       {{"", "gpu=1 fpga=1 gpuA=1", "gpu=3 gpuA=3"},
        {"", "gpu=1 fpga=1 gpuB=1", "gpu=3 gpuB=3"}}},
      {"the first type asked for decides",
       {{{Fpga, 1}}, {{Gpu, 1}}},
       {{"fpga=1 fpgaX=1", "gpu=1"}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = ShapedJob("j", {60}, std::vector<KJXReqSpec>(R.Asks.size(), {1, 1, {}}));
    ASSERT_NE(nullptr, J);
    for (size_t I = 0; I < R.Asks.size(); I++)
      for (const auto &[G, C] : R.Asks[I])
        J->Req[I]->DRes.GenericRes.SetCount(G, C);
    std::vector<std::string> Orig;
    for (size_t I = 0; I < R.Asks.size(); I++)
      Orig.push_back(Asks(J->Req[I]));
    kjobtransformer_t X(*J);
    EXPECT_GT(X.GType, 0);
    for (size_t S = 0; S < R.Steps.size(); S++) {
      SCOPED_TRACE("call " + std::to_string(S + 1));
      ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
      for (size_t I = 0; I < R.Asks.size(); I++)
        EXPECT_EQ(R.Steps[S][I], Asks(J->Req[I])) << "requirement " << I;
    }
    EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
    for (size_t I = 0; I < R.Asks.size(); I++)
      EXPECT_EQ(Orig[I], Asks(J->Req[I])) << "requirement " << I;
    KJobRemove(&J);
  }
}

TEST_F(KJobTransformerTest, FirstKeptMemberEndsTheWalkAndIsApplied)
{
  const int Gpu = GRes("gpu", "gpu");
  const int GpuA = GRes("gpuA", "gpu");
  const int GpuB = GRes("gpuB", "gpu");
  kjob_t *J = ShapedJob("j", {60}, {{1, 1, {}}});
  ASSERT_NE(nullptr, J);
  J->Req[0]->DRes.GenericRes.SetCount(Gpu, 2);
  kjobtransformer_t X(*J);
  ASSERT_EQ(Gpu, X.GType);
  ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
  EXPECT_EQ(GpuA, X.Index);
  X.BestIndex = X.Index;
  // gpuB is still left, but the member kept first wins.
  EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
  EXPECT_EQ("gpu=2", Asks(J->Req[0]));
  X.UntransformJob(*J);
  X.TransformJobToBestShape(*J);
  EXPECT_EQ("gpu=2 gpuA=2", Asks(J->Req[0]));
  EXPECT_EQ(0, J->Req[0]->DRes.GenericRes.GetIndexCount(GpuB));

  // A kept index that names no registered resource changes nothing.
  X.UntransformJob(*J);
  for (int Best : {0, -1, GpuB + 1, KGRes.Size, KGRes.Size + 5}) {
    SCOPED_TRACE(Best);
    X.BestIndex = Best;
    X.TransformJobToBestShape(*J);
    EXPECT_EQ("gpu=2", Asks(J->Req[0]));
    EXPECT_EQ(2, J->Req[0]->DRes.GenericRes.GetSum());
  }
  KJobRemove(&J);
}

TEST_F(KJobTransformerTest, TypeResourceIsNamedAfterItsTypeExactly)
{
  // "GPU" of type gpu is no type resource: the job walks its shapes instead.
  const int Upper = GRes("GPU", "gpu");
  GRes("gpuA", "gpu");
  kjob_t *J = ShapedJob("j", {60, 120}, {{1, 2, {1}}});
  ASSERT_NE(nullptr, J);
  J->Req[0]->DRes.GenericRes.SetCount(Upper, 1);
  kjobtransformer_t X(*J);
  EXPECT_EQ(-1, X.GType);
  ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
  EXPECT_EQ(120, J->SpecWCLimit[0]);
  EXPECT_EQ("GPU=1", Asks(J->Req[0]));
  KJobRemove(&J);
}

TEST_F(KJobTransformerTest, MembersAreSoughtOnlyInTheRegisteredRange)
{
  struct Row {
    const char *Name;
    bool Lower;  // table size set to just past gpuA
    bool Unname; // the entry between gpuA and gpuB loses its name
  };
  const Row Rows[] = {
      {"table size bounds the search", true, false},
      {"an unnamed entry ends the registry", false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KGResReset();
    KSched.M[kxoxGRes] = 0;
    const int Gpu = GRes("gpu", "gpu");
    const int GpuA = GRes("gpuA", "gpu");
    const int Gap = GRes("other", "");
    GRes("gpuB", "gpu");
    if (R.Lower)
      KSched.M[kxoxGRes] = GpuA + 1;
    if (R.Unname)
      KGRes.Name[Gap][0] = '\0';
    kjob_t *J = ShapedJob("j", {60}, {{1, 1, {}}});
    ASSERT_NE(nullptr, J);
    J->Req[0]->DRes.GenericRes.SetCount(Gpu, 1);
    kjobtransformer_t X(*J);
    ASSERT_EQ(SUCCESS, X.TransformJobForScheduling(*J));
    EXPECT_EQ(GpuA, X.Index);
    EXPECT_EQ(FAILURE, X.TransformJobForScheduling(*J));
    EXPECT_EQ("gpu=1", Asks(J->Req[0]));
    KJobRemove(&J);
  }
}

} // namespace
