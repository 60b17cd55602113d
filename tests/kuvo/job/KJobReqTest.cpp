/*
 * Checks the questions asked about a job's requirements (several requirements or managers, one
 * generic resource only, shared memory, processor-centric or not), generic-metric parsing, base
 * records, job comparison and job lists. The fixture supplies one job, "shape.1", and resets the
 * partition and generic-resource tables around each test. Tests change one field at a time and put
 * it back before trying the next, so a changed answer has a single cause. Pointers to local
 * records are cleared before the fixture frees the job.
 */
#include "KJobReq.h"

#include <cstring>

#include <gtest/gtest.h>

#include "KGMetric.h"
#include "KJobTestJobs.h"
#include "KStat.h"
#include "KJobDir.h"
#include "KJobFind.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KReqTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    KParReset();
    KGResReset();
    J = KJobTestNew("shape.1");
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KParReset();
    KGResReset();
  }
  kjob_t *J = nullptr;
};

TEST_F(KReqTest, LicenceOnlySecondRequirementIsNotMultiRequirement)
{
  J->Req[0]->DRes.Procs = 1;
  EXPECT_EQ(FALSE, KJobIsMultiReq(J));
  kreq_t *RQ1 = KJobTestAddReq(J);
  // Zero processors is what marks the second requirement as one that does not count; with 2 the
  // same job is multi-requirement.
  RQ1->DRes.Procs = 0;
  EXPECT_EQ(FALSE, KJobIsMultiReq(J)) << "a requirement for a licence only";
  RQ1->DRes.Procs = 2;
  EXPECT_EQ(TRUE, KJobIsMultiReq(J));
  EXPECT_EQ(FALSE, KJobIsMultiReq(nullptr));

  EXPECT_EQ(FALSE, KJobIsMultiRM(J));
  // The first requirement keeps its own index, so the two now name different managers.
  RQ1->RMIndex = 3;
  EXPECT_EQ(TRUE, KJobIsMultiRM(J));
}

TEST(KJobLangIsSupported, NativeAndWebServicesManagersSpeakPBS)
{
  struct Row {
    const char *Name;
    std::initializer_list<int> Langs;
    KRMTypeEnum Lang;
    kbool_t Want;
  };
  const Row Rows[] = {
    {"in the set", {krmtWiki}, krmtWiki, TRUE},
    {"not in the set", {krmtWiki}, krmtPBS, FALSE},
    {"native speaks PBS", {krmtNative}, krmtPBS, TRUE},
    {"web services speak PBS", {krmtKWS}, krmtPBS, TRUE},
    {"native does not speak Wiki", {krmtNative}, krmtWiki, FALSE},
    {"empty set", {}, krmtPBS, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new set for each row, so languages from an earlier row do not carry over.
    kbitmap_t L;
    for (int X : R.Langs)
      bmset(&L, static_cast<unsigned int>(X));
    EXPECT_EQ(R.Want, KJobLangIsSupported(&L, R.Lang));
  }
  EXPECT_EQ(FALSE, KJobLangIsSupported(nullptr, krmtPBS));
}

TEST_F(KReqTest, OnlyWantsThisGResOnlyWhenNothingElseIsAsked)
{
  int Lic = KUMAGetIndex(keGRes, "lic", kAdd);
  int Other = KUMAGetIndex(keGRes, "other", kAdd);
  ASSERT_GT(Lic, 0);
  ASSERT_GT(Other, 0);
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = 0;
  RQ->DRes.GenericRes.SetCount(Lic, 2);
  EXPECT_EQ(TRUE, KJobOnlyWantsThisGRes(J, Lic));
  EXPECT_EQ(FALSE, KJobOnlyWantsThisGRes(J, Other));
  RQ->DRes.GenericRes.SetCount(Other, 1);
  EXPECT_EQ(FALSE, KJobOnlyWantsThisGRes(J, Lic));
  // Taken back to 0 so that memory alone explains the next refusal.
  RQ->DRes.GenericRes.SetCount(Other, 0);
  RQ->DRes.Mem = 10;
  EXPECT_EQ(FALSE, KJobOnlyWantsThisGRes(J, Lic)) << "memory is asked for too";
  RQ->DRes.Mem = 0;
  KJobTestAddReq(J);
  EXPECT_EQ(FALSE, KJobOnlyWantsThisGRes(J, Lic)) << "a second requirement";
}

TEST_F(KReqTest, SharedMemoryComesFromJobOrPartitions)
{
  krm_t R{};
  R.PtIndex = 2;
  J->SubmitRM = &R;
  EXPECT_EQ(FALSE, KJobWantsSharedMem(J));
  // Bit set on partition 2 because R.PtIndex names it; the job itself carries no flag yet.
  bmset(&KPar[2].Flags, kpfSharedMem);
  EXPECT_EQ(TRUE, KJobWantsSharedMem(J)) << "the submitting manager's partition";
  bmclear(&KPar[2].Flags);
  J->SubmitRM = nullptr;
  bmset(&KPar[0].Flags, kpfSharedMem);
  EXPECT_EQ(TRUE, KJobWantsSharedMem(J)) << "the global partition";
  bmclear(&KPar[0].Flags);
  bmset(&J->Flags, kjfSharedMem);
  EXPECT_EQ(TRUE, KJobWantsSharedMem(J));
}

TEST_F(KReqTest, ProcessorCentricUnlessNodesTasksGPUsOrMICsDecide)
{
  EXPECT_EQ(TRUE, KJobReqIsProcCentric(J, nullptr));
  EXPECT_EQ(TRUE, KJobReqIsProcCentric(J, "nodes=2:ppn=4"));
  EXPECT_EQ(FALSE, KJobReqIsProcCentric(J, "nodes=1:ppn=2:gpus=1")) << "gpus in the text";
  EXPECT_EQ(FALSE, KJobReqIsProcCentric(J, "nodes=1:mics=2"));

  bmset(&J->IFlags, kjifPBSGPUSSpecified);
  EXPECT_EQ(FALSE, KJobReqIsProcCentric(J, ""));
  bmclear(&J->IFlags);
  J->NewTaskDefinition = TRUE;
  EXPECT_EQ(FALSE, KJobReqIsProcCentric(J, ""));
  // 2 stands for "not stated": unlike TRUE it leaves the decision to the policies checked next.
  J->NewTaskDefinition = 2;

  bmset(&KPar[0].JobNodeMatchBM, knmpExactTaskMatch);
  EXPECT_EQ(FALSE, KJobReqIsProcCentric(J, ""));
  kgcred_t U{};
  bmset(&U.JobNodeMatchBM, knmpExactNodeMatch);
  J->Credential.U = &U;
  EXPECT_EQ(TRUE, KJobReqIsProcCentric(J, "")) << "the user's policy replaces the global one";

  krm_t R{};
  // The manager's submit policy outranks the user's policy, which had just given TRUE.
  R.SubmitPolicy = 1; // NODECENTRIC
  J->SubmitRM = &R;
  EXPECT_EQ(FALSE, KJobReqIsProcCentric(J, ""));
  // R and U are locals, so the job must not keep pointing at them when it is freed in TearDown.
  J->SubmitRM = nullptr;
  J->Credential.U = nullptr;
}

// The generic-metric requirement of RQ named Name, or null.
const kgmreq_t *GMReq(const kreq_t *RQ, const char *Name)
{
  // OptReq is null on a requirement that never had an optional part.
  if (RQ->OptReq == nullptr)
    return nullptr;
  kln_t *L = nullptr;
  if (KULLCheckCS(RQ->OptReq->GMReq, Name, &L) == FALSE)
    return nullptr;
  return static_cast<const kgmreq_t *>(L->Ptr);
}

TEST_F(KReqTest, GenericMetricRequirementIsAddedThenUpdated)
{
  KGMetricReset();
  kreq_t *RQ = J->Req[0];
  ASSERT_EQ(SUCCESS, KJobAddGMReq(RQ, "temp:lt:80"));
  const kgmreq_t *G = GMReq(RQ, "temp");
  ASSERT_NE(nullptr, G);
  EXPECT_EQ(kcmpLT, G->GMComp);
  EXPECT_STREQ("80", G->GMVal);
  EXPECT_EQ(KUMAGetIndex(keGMetrics, "temp", kVerify), G->GMIndex);
  EXPECT_GT(G->GMIndex, 0);

  // The same metric with an upper-case word: names are matched to the existing entry, and the
  // comparison word is read in any case.
  ASSERT_EQ(SUCCESS, KJobAddGMReq(RQ, "temp:GT:90.5"));
  EXPECT_EQ(G, GMReq(RQ, "temp")) << "the same entry is updated";
  EXPECT_EQ(kcmpGT, G->GMComp);
  EXPECT_STREQ("90.5", G->GMVal);
  EXPECT_EQ(1, KULLGetCount(RQ->OptReq->GMReq));

  // The symbol form needs no colons: "load>=2" splits into load, GE and "2".
  ASSERT_EQ(SUCCESS, KJobAddGMReq(RQ, "load>=2"));
  const kgmreq_t *L = GMReq(RQ, "load");
  ASSERT_NE(nullptr, L);
  EXPECT_EQ(kcmpGE, L->GMComp);
  EXPECT_STREQ("2", L->GMVal);

  ASSERT_EQ(SUCCESS, KJobAddGMReq(RQ, "fan:about:3"));
  EXPECT_EQ(kcmpNONE, GMReq(RQ, "fan")->GMComp) << "an unknown word gives no comparison";

  EXPECT_EQ(FAILURE, KJobAddGMReq(RQ, ":lt:3"));
  EXPECT_EQ(FAILURE, KJobAddGMReq(RQ, ""));
  EXPECT_EQ(FAILURE, KJobAddGMReq(nullptr, "a:lt:1"));
  KGMetricReset();
}

TEST_F(KReqTest, BaseRecordHasOneRequirementWithUnsetBlocking)
{
  kjob_t *B = nullptr;
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KJobAllocBase(&B, &RQ));
  ASSERT_NE(nullptr, B);
  EXPECT_EQ(B->Req[0], RQ);
  // A null entry ends the requirement array.
  EXPECT_EQ(nullptr, B->Req[1]);
  EXPECT_EQ(2, RQ->SetBlock);
  EXPECT_EQ(-1, RQ->CPUClock.cpuclock_value);
  EXPECT_STREQ(KJOB_BASE_NAME, B->Name);
  kjob_t *Filed = nullptr;
  EXPECT_EQ(FAILURE, KJobFind(KJOB_BASE_NAME, &Filed, kjsmBasic)) << "a base record is never filed";

  // Spoiled on purpose, to show that preparing an existing record puts the unset value 2 back.
  RQ->SetBlock = 1;
  kjob_t *Same = B;
  ASSERT_EQ(SUCCESS, KJobAllocBase(&B, nullptr));
  EXPECT_EQ(Same, B) << "an existing record is prepared, not replaced";
  EXPECT_EQ(2, B->Req[0]->SetBlock);
  KJobTestFree(&B);
  EXPECT_EQ(FAILURE, KJobAllocBase(nullptr, &RQ));
  // The requirement pointer is cleared on failure, so the earlier value cannot be used by mistake.
  EXPECT_EQ(nullptr, RQ);
}

TEST_F(KReqTest, JobsCompareAlikeByGroupOrByShapeInHighThroughputMode)
{
  kjob_t *K = KJobTestNew("shape.2");
  J->Request.TC = 4;
  K->Request.TC = 8;
  EXPECT_EQ(FALSE, KJobCmp(J, K));

  KJobTestSetGroup(J, "arr.1");
  KJobTestSetGroup(K, "arr.1");
  EXPECT_EQ(TRUE, KJobCmp(J, K)) << "members of one array, whatever their size";
  KJobTestSetGroup(K, "arr.2");
  EXPECT_EQ(FALSE, KJobCmp(J, K));

  // From here the shape decides: the jobs are still in arr.1 and arr.2, yet compare alike once
  // task count and processors agree.
  KSched.EnableHighThroughput = TRUE;
  K->Request.TC = 4;
  J->Req[0]->DRes.Procs = K->Req[0]->DRes.Procs = 1;
  EXPECT_EQ(TRUE, KJobCmp(J, K));
  K->Req[0]->DRes.Mem = 512;
  EXPECT_EQ(FALSE, KJobCmp(J, K)) << "requirements differ";
  K->Req[0]->DRes.Mem = 0;
  KJobTestAddReq(K);
  EXPECT_EQ(FALSE, KJobCmp(J, K)) << "one has more requirements";
  // Asked in both orders, since the extra requirement may be on either side.
  EXPECT_EQ(FALSE, KJobCmp(K, J));
  K->SpecWCLimit[0] = 60;
  KSched.EnableHighThroughput = FALSE;
  KJobTestFree(&K);
}

// Lists of small and large limits (a large one is mapped apart by the allocator) read null
// throughout, a freed list's pointer is cleared, and a list made after another was filled
// and freed reads null again.
TEST_F(KReqTest, JobListsReadNullWhateverTheirSize)
{
  const int Limits[] = {0, 1, 3, 100000, 300000};
  for (int Limit : Limits) {
    SCOPED_TRACE(Limit);
    KSched.M[kxoJob] = Limit;
    // The second round may get back memory that the first one filled with J, which must read null
    // again.
    for (int Round = 0; Round < 2; Round++) {
      kjob_t **L = nullptr;
      ASSERT_EQ(TRUE, KJobListAlloc(&L));
      ASSERT_NE(nullptr, L);
      int NonNull = 0;
      // Reads Limit + 1 slots: one per possible job and the null that ends the list. With limit 0
      // that is the end slot alone.
      for (int I = 0; I <= Limit; I++)
        NonNull += (L[I] != nullptr) ? 1 : 0;
      EXPECT_EQ(0, NonNull);
      for (int I = 0; I < Limit; I++)
        L[I] = J;
      KJobListFree(&L);
      EXPECT_EQ(nullptr, L);
    }
  }
}

TEST_F(KReqTest, JobListHasRoomForTheWholeTableAndItsEnd)
{
  KSched.M[kxoJob] = 3;
  kjob_t **L = nullptr;
  ASSERT_EQ(TRUE, KJobListAlloc(&L));
  for (int I = 0; I <= 3; I++)
    EXPECT_EQ(nullptr, L[I]);
  L[0] = J;
  EXPECT_EQ(TRUE, KJobIsInList(L, J));
  kjob_t *Other = KJobTestNew("shape.3");
  EXPECT_EQ(FALSE, KJobIsInList(L, Other));
  KJobTestFree(&Other);
  EXPECT_EQ(FALSE, KJobIsInList(nullptr, J));
  KJobListFree(&L);
  EXPECT_EQ(nullptr, L);
  // Freeing an already cleared list, or a null address, must do nothing.
  KJobListFree(&L);
  KJobListFree(nullptr);
  EXPECT_EQ(FALSE, KJobListAlloc(nullptr));
}

} // namespace
