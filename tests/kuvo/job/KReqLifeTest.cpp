// Requirement records: copying, removal from a job, comparison and dedicated processors.
#include "KReq.h"

#include <climits>

#include <gtest/gtest.h>

#include "KJobTestJobs.h"
#include "KNL.h"
#include "KULL.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Checks how requirement records are created, copied, compared, removed and counted while they sit
// in a job's Req array. The fixture supplies a job whose first requirement already exists, and
// tests change that one or add more behind it. The array has no gaps and ends in null, and a
// record's Index equals its slot, which copying and removal both have to keep. The processor
// counts are derived from TaskCount, DRes.Procs, the access policy and the job flags.
class KReqLifeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    J = KJobTestNew("j.1");
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KJobTestReset();
  }
  kjob_t *J = nullptr;
};

TEST_F(KReqLifeTest, CopyIntoAJobTakesItsOwnSlot)
{
  kreq_t *Src = J->Req[0];
  Src->DRes.Procs = 2;
  Src->TaskCount = 8;
  bmset(&Src->ReqFBM, 3);
  bmset(&Src->ExclFBM, 4);
  Src->NAccessPolicy = knacSingleJob;
  RequestedAttribute_t A;
  A.Name = "fast";
  Src->ReqAttr.push_back(A);
  kreq_t *Copy = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreateCopy(J, &Copy, Src));
  ASSERT_EQ(Copy, J->Req[1]);
  EXPECT_EQ(1, Copy->Index) << "the copy's own slot, not the source's";
  // 8 tasks of 2 processors make 16, so both factors have reached the copy.
  EXPECT_EQ(16, Copy->GetDedicatedProcCount());
  EXPECT_EQ(knacSingleJob, Copy->NAccessPolicy);
  EXPECT_EQ(TRUE, bmisset(&Copy->ReqFBM, 3));
  EXPECT_EQ(FALSE, bmisset(&Copy->ExclFBM, 4)) << "excluded features are not copied";
  ASSERT_EQ(1u, Copy->ReqAttr.size());
  // The two compare equal although their Index and ExclFBM differ.
  EXPECT_EQ(TRUE, KReqCmp(Src, Copy));
}

TEST_F(KReqLifeTest, ThirtyThirdCopyIsRefusedAndNothingIsWritten)
{
  // Counts from 1 because slot 0 is taken by the fixture's requirement; after the loop the job is
  // full.
  for (int I = 1; I < KMAX_REQ_PER_JOB; I++)
    ASSERT_EQ(SUCCESS, KReqCreate(J, nullptr));
  // A non-null value that is never dereferenced. It tells "left alone" from "set to null", which a
  // null start value could not do.
  kreq_t *Marker = reinterpret_cast<kreq_t *>(0x1);
  kreq_t *Dst = Marker;
  EXPECT_EQ(FAILURE, KReqCreateCopy(J, &Dst, J->Req[0]));
  EXPECT_EQ(Marker, Dst);
  for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
    EXPECT_EQ(I, J->Req[I]->Index);
  // The array has one slot more than the maximum for the closing null, and a copy made despite the
  // full job would land here.
  EXPECT_EQ(nullptr, J->Req[KMAX_REQ_PER_JOB]);
}

TEST_F(KReqLifeTest, DuplicateCopiesTheSetListAndPreferences)
{
  kreq_t Src, Dst;
  // Three entries for two names leave the last one as the null that ends the list, and the copy
  // must have it too.
  Src.SetList = static_cast<char **>(kucalloc(__FILE__, __LINE__, 3, sizeof(char *)));
  KUStrDup(&Src.SetList[0], "rack1");
  KUStrDup(&Src.SetList[1], "rack2");
  Src.Pref = new kpref_t{};
  bmset(&Src.Pref->FeatureBM, 6);
  Src.Index = 5;
  Dst.Index = 2;
  ASSERT_EQ(SUCCESS, KReqDuplicate(&Dst, &Src));
  ASSERT_NE(nullptr, Dst.SetList);
  EXPECT_STREQ("rack2", Dst.SetList[1]);
  EXPECT_EQ(nullptr, Dst.SetList[2]);
  EXPECT_NE(Src.SetList[0], Dst.SetList[0]) << "names are copies";
  ASSERT_NE(nullptr, Dst.Pref);
  EXPECT_EQ(TRUE, bmisset(&Dst.Pref->FeatureBM, 6));
  EXPECT_EQ(2, Dst.Index) << "a copy keeps its own slot";
  // Src and Dst live on the stack, but KReqDestroy works on heap records. The swaps move the lists
  // and preferences into two heap records, which then free them, and the locals no longer refer to
  // that memory.
  kreq_t *SP = new kreq_t(), *DP = new kreq_t();
  std::swap(SP->SetList, Src.SetList);
  std::swap(SP->Pref, Src.Pref);
  std::swap(DP->SetList, Dst.SetList);
  std::swap(DP->Pref, Dst.Pref);
  KReqDestroy(&SP);
  KReqDestroy(&DP);
  EXPECT_EQ(FAILURE, KReqDuplicate(nullptr, &Src));
}

TEST_F(KReqLifeTest, RemovalClosesTheGap)
{
  kreq_t *B = nullptr, *C = nullptr;
  KReqCreate(J, &B);
  KReqCreate(J, &C);
  // Taking slot 0 out of three moves B and C down by one and renumbers them, and the slot C came
  // from turns into the closing null.
  ASSERT_EQ(SUCCESS, KReqRemoveFromJob(J, 0));
  EXPECT_EQ(B, J->Req[0]);
  EXPECT_EQ(C, J->Req[1]);
  EXPECT_EQ(nullptr, J->Req[2]);
  EXPECT_EQ(0, B->Index);
  EXPECT_EQ(1, C->Index);
  struct Row { const char *Name; int Index; };
  // Two requirements are left, so 2 is the first index past the end.
  for (const Row &R : {Row{"past the end", 2}, Row{"negative", -1}, Row{"too large", 32}}) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KReqRemoveFromJob(J, R.Index));
  }
  EXPECT_EQ(FAILURE, KReqRemoveFromJob(nullptr, 0));
  EXPECT_EQ(B, J->Req[0]);
}

TEST_F(KReqLifeTest, CompareIgnoresExcludedFeatures)
{
  kreq_t A, B;
  A.DRes.Procs = B.DRes.Procs = 2;
  bmset(&A.ExclFBM, 1);
  EXPECT_EQ(TRUE, KReqCmp(&A, &B));
  B.DRes.Mem = 10;
  EXPECT_EQ(FALSE, KReqCmp(&A, &B));
  EXPECT_EQ(FALSE, KReqCmp(&A, nullptr));
}

TEST_F(KReqLifeTest, DedicatedProcessorsOfWholeNodes)
{
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = -1;
  // With -1 the count comes from allocated nodes and not from a product, so without nodes it is 0
  // and not a negative number.
  EXPECT_EQ(0, RQ->GetDedicatedProcCount()) << "no node allocated yet";
  RQ->DRes.Procs = 2;
  RQ->TaskCount = 8;
  EXPECT_EQ(16, RQ->GetDedicatedProcCount());
}

// Processors per task times tasks was an int product and wrapped to a negative count.
TEST_F(KReqLifeTest, DedicatedProcessorsClampAtIntMax)
{
  struct Row {
    const char *Name;
    int Procs, Tasks, Want;
  };
  // 65536 x 65536 is 2^32, which would be 0 in 32 bits, so the product has to be formed in a wider
  // type before it is clamped. INT_MAX x INT_MAX still fits into 64 signed bits.
  const Row Rows[] = {
      {"just below the limit", 1, INT_MAX, INT_MAX},
      {"product past the limit", 65536, 65536, INT_MAX},
      {"both at the limit", INT_MAX, INT_MAX, INT_MAX},
      {"ordinary", 4, 1000, 4000},
  };
  kreq_t *RQ = J->Req[0];
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    RQ->DRes.Procs = R.Procs;
    RQ->TaskCount = R.Tasks;
    EXPECT_EQ(R.Want, RQ->GetDedicatedProcCount());
  }
}

TEST_F(KReqLifeTest, FreeNestedNodeSets)
{
  kln_t *L = nullptr;
  char **Names = static_cast<char **>(kucalloc(__FILE__, __LINE__, 3, sizeof(char *)));
  KUStrDup(&Names[0], "a");
  KUStrDup(&Names[1], "b");
  kln_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "outer", Names, &E, nullptr));
  // The names hang off the list entry, so the call has to release them along with the list. A null
  // argument counts as success.
  EXPECT_EQ(SUCCESS, KReqFreeNestedNodeSet(&L));
  EXPECT_EQ(nullptr, L);
  EXPECT_EQ(SUCCESS, KReqFreeNestedNodeSet(nullptr));
}

TEST_F(KReqLifeTest, UsageRecordIsMadeOnceAndFreedWithTheRequirement)
{
  kreq_t *RQ = J->Req[0];
  ASSERT_EQ(SUCCESS, KReqInitXLoad(RQ));
  kxload_t *X = RQ->XURes;
  ASSERT_NE(nullptr, X);
  EXPECT_NE(nullptr, X->GMetric);
  ASSERT_EQ(SUCCESS, KReqInitXLoad(RQ));
  // Making a second record here would lose the samples collected so far.
  EXPECT_EQ(X, RQ->XURes) << "an existing record stays";
  EXPECT_EQ(FAILURE, KReqInitXLoad(nullptr));
}

TEST_F(KReqLifeTest, ProcessorCountOfOneRequirement)
{
  struct Row {
    const char *Name;
    int Tasks, Procs;
    KNodeAccessPolicyEnum NAP;
    bool AllProcs;
    int Want;
  };
  // The node table is empty, so a pending whole-node task counts one processor.
  const Row Rows[] = {
      {"tasks times processors", 4, 3, knacShared, false, 12},
      {"one processor each", 5, 1, knacShared, false, 5},
      {"no tasks counts nothing", 0, 4, knacShared, false, 0},
      {"whole node per task", 4, -1, knacShared, false, 4},
      {"single task keeps its task count", 3, 2, knacSingleTask, false, 3},
      {"single job counts its processors", 3, 2, knacSingleJob, false, 6},
      {"all procs counts tasks", 6, -1, knacSingleTask, true, 6},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kreq_t *RQ = J->Req[0];
    RQ->TaskCount = R.Tasks;
    RQ->DRes.Procs = R.Procs;
    RQ->NAccessPolicy = R.NAP;
    bmunset(&J->Flags, kjfAllProcs);
    if (R.AllProcs)
      bmset(&J->Flags, kjfAllProcs);
    // An arbitrary mark: KReqGetPC works out a number for its caller and must not store it in the
    // job.
    J->TotalProcCount = 77;
    EXPECT_EQ(R.Want, KReqGetPC(J, RQ));
    EXPECT_EQ(77, J->TotalProcCount) << "the job's own count is left alone";
  }
}

TEST_F(KReqLifeTest, ProcessorCountCountsOnlyTheGivenRequirement)
{
  J->Req[0]->TaskCount = 2;
  J->Req[0]->DRes.Procs = 1;
  kreq_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &Second));
  Second->TaskCount = 3;
  Second->DRes.Procs = 4;
  // 2 x 1 = 2 and 3 x 4 = 12: each call answers for the one requirement passed in, never for the
  // sum of 14.
  EXPECT_EQ(2, KReqGetPC(J, J->Req[0]));
  EXPECT_EQ(12, KReqGetPC(J, Second));
  bmset(&J->Flags, kjfNoResources);
  EXPECT_EQ(0, KReqGetPC(J, Second)) << "a job without resources counts none";
  EXPECT_EQ(0, KReqGetPC(nullptr, Second));
  EXPECT_EQ(0, KReqGetPC(J, nullptr));
}
