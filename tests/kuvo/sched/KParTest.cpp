/*
 * Checks the life of entries in the global partition table KPar: adding, finding, filling the
 * table, destroying, reusing, and the defaults a new entry receives. KParAdd places ALL in slot 0
 * and other names in the first usable slot from 1 on. The first byte of a slot's name carries its
 * state: '\0' is unused, '\1' is destroyed but reusable. Lookup and reuse depend on that
 * difference, so tests read the byte directly. KPar, KQOS and KSched are shared, and the fixture
 * resets them before each test.
 */
#include "KPar.h"

#include <gtest/gtest.h>

#include <string>

#include "KMB.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "TopoAwareNodeAlloc.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

const long T0 = 1700000000;

class KParTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KSched.Time = T0;
    KSched.SharedPtIndex = -1;
  }
  // Tests leave allocated strings in KSched: the full-table test a refused name, the resource
  // manager test its list. Both are freed while KSched still holds the pointers, before it is
  // reset.
  void TearDown() override
  {
    KParReset();
    KUFree(&KSched.OFOID[kxoPar]);
    KUFree(&KSched.RMIsGone);
    KSchedReset();
  }

  static kpar_t *Add(const char *Name)
  {
    kpar_t *P = nullptr;
    EXPECT_EQ(SUCCESS, KParAdd(Name, &P)) << Name;
    return P;
  }
};

TEST_F(KParTest, GlobalPartitionTakesSlotZeroAndOtherNamesTheNextFreeSlot)
{
  kpar_t *A = Add("ALL");
  ASSERT_NE(nullptr, A);
  EXPECT_EQ(&KPar[0], A);
  EXPECT_EQ(0, A->Index);

  kpar_t *B = Add("batch");
  EXPECT_EQ(&KPar[1], B);
  EXPECT_EQ(1, B->Index);
  EXPECT_STREQ("batch", B->Name);
  EXPECT_EQ(B, Add("batch")) << "an existing partition is returned, not made again";
}

// Slot 0 stays reserved for ALL even while empty. Lookup must go on past it, or batch would not be
// found and a second Add would make it again in slot 2.
TEST_F(KParTest, PartitionMadeBeforeTheGlobalOneIsFoundAndNotMadeTwice)
{
  kpar_t *B = Add("batch");
  EXPECT_EQ(&KPar[1], B);

  kpar_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KParFind("batch", &Found));
  EXPECT_EQ(B, Found);
  EXPECT_EQ(B, Add("batch"));
  EXPECT_EQ('\0', KPar[2].Name[0]);
}

TEST_F(KParTest, FindIsCaseSensitiveAndClearsItsOutput)
{
  Add("ALL");
  Add("Batch");
  // A non-null start value shows that a failed lookup writes null to the output.
  kpar_t *P = &KPar[5];
  EXPECT_EQ(FAILURE, KParFind("batch", &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(SUCCESS, KParFind("ALL", &P));
  EXPECT_EQ(&KPar[0], P);

  P = &KPar[5];
  EXPECT_EQ(FAILURE, KParFind("", &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(FAILURE, KParFind(nullptr, nullptr));
  EXPECT_EQ(FAILURE, KParAdd("", nullptr));
  EXPECT_EQ(FAILURE, KParAdd(nullptr, nullptr));
}

TEST_F(KParTest, SharedPartitionIsDetectedWithoutRegardToCase)
{
  Add("ALL");
  Add("a");
  kpar_t *S = Add("SHARED");
  EXPECT_EQ(S->Index, KSched.SharedPtIndex);
  // Names are case-sensitive, so this is a second partition, yet both spellings count as shared.
  // SharedPtIndex stays 2, the slot SHARED took after ALL and a.
  Add("shared");
  EXPECT_EQ(S->Index, KSched.SharedPtIndex) << "the first shared partition is kept";
}

TEST_F(KParTest, FullTableRefusesAndRemembersTheFirstRefusedName)
{
  Add("ALL");
  // ALL and p1 up to KMAX_PAR - 1 fill the KMAX_PAR usable slots. The array has one more element,
  // which stays empty.
  for (int I = 1; I < KMAX_PAR; I++)
    ASSERT_NE(nullptr, Add(("p" + std::to_string(I)).c_str()));

  kpar_t *P = &KPar[0];
  EXPECT_EQ(FAILURE, KParAdd("extra1", &P));
  EXPECT_EQ(nullptr, P);
  ASSERT_NE(nullptr, KSched.OFOID[kxoPar]);
  EXPECT_STREQ("extra1", KSched.OFOID[kxoPar]);
  EXPECT_EQ(FAILURE, KParAdd("extra2", nullptr));
  EXPECT_STREQ("extra1", KSched.OFOID[kxoPar]);
  EXPECT_EQ('\0', KPar[KMAX_PAR].Name[0]) << "the last slot is never assigned";
}

TEST_F(KParTest, DestroyedSlotIsSkippedByLookupAndReusedWithItsBit)
{
  Add("ALL");
  Add("a");
  kpar_t *B = Add("b");
  Add("c");
  ASSERT_EQ(SUCCESS, KParDestroy(&B));
  EXPECT_EQ('\1', KPar[2].Name[0]);
  // The index survives destruction and goes to d, the next partition to take the slot.
  EXPECT_EQ(2, KPar[2].Index);

  EXPECT_EQ(FAILURE, KParFind("b", nullptr));
  kpar_t *C = nullptr;
  EXPECT_EQ(SUCCESS, KParFind("c", &C)) << "a destroyed slot does not end the search";
  EXPECT_EQ(&KPar[3], C);

  kpar_t *D = Add("d");
  EXPECT_EQ(&KPar[2], D);
  EXPECT_EQ(2, D->Index);
}

TEST_F(KParTest, NameLongerThanTheFieldIsRefusedRatherThanCut)
{
  Add("ALL");
  // A name of exactly KMAX_NAME characters fits. Had the 70-character name been cut and stored, a
  // lookup by the full name would not match it, and a repeated call would add another entry.
  std::string Max(KMAX_NAME, 'n');
  std::string TooLong(70, 'n');

  kpar_t *P = nullptr;
  EXPECT_EQ(FAILURE, KParAdd(TooLong.c_str(), &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(FAILURE, KParAdd(TooLong.c_str(), &P)) << "a second call creates nothing either";
  EXPECT_EQ('\0', KPar[1].Name[0]);

  P = Add(Max.c_str());
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(Max, P->Name);
  kpar_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KParFind(Max.c_str(), &Found));
  EXPECT_EQ(P, Found);
}

TEST_F(KParTest, NamesOfRemovedResourceManagersAreRefused)
{
  KUStrDup(&KSched.RMIsGone, "rm1, rm2\tgone\nlast");
  for (const char *Name : {"rm1", "rm2", "gone", "last"})
    EXPECT_EQ(FAILURE, KParAdd(Name, nullptr)) << Name;
  EXPECT_EQ(SUCCESS, KParAdd("RM1", nullptr)) << "the comparison is case-sensitive";
  // Whole names are compared, so rm is accepted although rm1 begins with it. The list above is
  // split at commas, spaces, tabs and newlines.
  EXPECT_EQ(SUCCESS, KParAdd("rm", nullptr));
}

TEST_F(KParTest, GlobalPartitionDefaults)
{
  kpar_t *G = Add("ALL");
  const kfsc_t &C = G->FSC;
  for (int I = 0; I < kpcLAST; I++)
    EXPECT_EQ(1, C.PCW[I]) << "component " << I;
  // The range tests rely on enum order: a value inserted between kpsCU and kpsCC, or between kpsFU
  // and kpsFC, is expected to take that group's weight.
  for (int I = 0; I < kpsLAST; I++) {
    long Want = 0;
    if (I == kpsSQT || I == kpsSUPrio || (I >= kpsCU && I <= kpsCC))
      Want = 1;
    else if (I >= kpsFU && I <= kpsFC)
      Want = 1000;
    EXPECT_EQ(Want, C.PSW[I]) << "subcomponent " << I;
  }
  EXPECT_EQ(kfspNONE, C.FSPolicy);
  EXPECT_EQ(43200, C.FSInterval);
  EXPECT_EQ(8, C.FSDepth);
  EXPECT_DOUBLE_EQ(1.0, C.FSDecay);
  EXPECT_EQ(krpCurrentHighest, G->RsvPolicy);

  ASSERT_NE(nullptr, G->TANodeAlloc);
  EXPECT_TRUE(G->TANodeAlloc->IsNoOp());
  EXPECT_EQ(G->TANodeAlloc, GetTopoAwareNodeAlloc(nullptr));
}

TEST_F(KParTest, OtherPartitionsInheritWeightsAndTheGlobalAllocator)
{
  kpar_t *G = Add("ALL");
  kpar_t *P = Add("batch");
  // Ordinary partitions do not copy the weights of ALL; each one holds this marker value instead.
  for (long W : P->FSC.PCW)
    EXPECT_EQ(-1000000001L, W);
  for (long W : P->FSC.PSW)
    EXPECT_EQ(-1000000001L, W);
  EXPECT_EQ(krpDefault, P->RsvPolicy);
  EXPECT_EQ(nullptr, P->TANodeAlloc);
  // P has no allocator of its own, so the lookup falls back to the global one, as it does for a
  // null partition.
  EXPECT_EQ(G->TANodeAlloc, GetTopoAwareNodeAlloc(P));
}

TEST_F(KParTest, PolicyDefaults)
{
  Add("ALL");
  kpar_t *P = Add("batch");
  EXPECT_EQ(kbfFirstFit, P->BFPolicy);
  EXPECT_EQ(0, P->BFDepth);
  EXPECT_EQ(10000, P->BFMaxSchedules);
  EXPECT_EQ(kbfmProcs, P->BFMetric);
  EXPECT_EQ(kjpapAccrue, P->JobPrioAccrualPolicy);
  // Slot 0 holds the policy given without a resource; krapNONE means krProc has none of its own.
  EXPECT_EQ(krapCombined, P->NAvailPolicy[0]);
  EXPECT_EQ(krapNONE, P->NAvailPolicy[krProc]);
  EXPECT_EQ(kpalgPreempteeCentric, P->PreemptionAlgo);
  EXPECT_DOUBLE_EQ(1.2, P->UntrackedProcFactor);
  EXPECT_EQ(60, P->AdminMinSTime);
  EXPECT_EQ(TRUE, P->NodeSetIsOptional);
  EXPECT_EQ(krspFirstFit, P->NodeSetPriorityType);
  EXPECT_EQ(2140000000, P->MaxJobStartTime);
  EXPECT_EQ(ktdDefault, P->DistPolicy);
  EXPECT_EQ(60UL, P->JobRetryTime);
  EXPECT_EQ(60UL, P->RsvRetryTime);
  EXPECT_EQ((unsigned long)T0, P->MigrateTime);
  EXPECT_DOUBLE_EQ(1.0, P->QTWeight);
  EXPECT_DOUBLE_EQ(0.0, P->ATWeight);
  EXPECT_EQ(60, P->NodeBusyStateDelayTime);
  EXPECT_EQ(-1, P->NodeDownStateDelayTime);
  EXPECT_EQ(10800, P->NodeDrainStateDelayTime);

  for (int T = 0; T < krlLAST; T++) {
    EXPECT_EQ(TRUE, bmisset(&P->ResourceLimitViolationActionBM[1][T], krlaRequeue));
    EXPECT_EQ(FALSE, bmisset(&P->ResourceLimitViolationActionBM[0][T], krlaRequeue));
    EXPECT_DOUBLE_EQ(1.1, P->ResourceLimitMultiplier[T]);
  }
}

TEST_F(KParTest, FairshareLimitAndBucketDefaults)
{
  Add("ALL");
  kpar_t *P = Add("batch");
  // Bits 0 to KMAX_PAR - 1 match the usable slots; the bit of the spare last slot stays clear.
  for (int I = 0; I < KMAX_PAR; I++)
    EXPECT_EQ(TRUE, bmisset(&P->F.PAL, I)) << I;
  EXPECT_EQ(FALSE, bmisset(&P->F.PAL, KMAX_PAR));
  EXPECT_EQ(&KPar[1], P->F.PDef);
  EXPECT_EQ(&KQOS[0], P->F.QDef[0]);
  EXPECT_EQ(TRUE, bmisclear(&P->F.QAL));

  ASSERT_NE(nullptr, P->QOSBucket);
  EXPECT_STREQ("DEFAULT", P->QOSBucket[0].Name);
  EXPECT_EQ(1, P->QOSBucket[0].RsvDepth);
  EXPECT_EQ(nullptr, P->QOSBucket[0].List[1]);
  EXPECT_STREQ("", P->QOSBucket[1].Name);
  EXPECT_STREQ("", P->QOSBucket[KMAX_RSVBUCKET - 1].Name);
  EXPECT_EQ(0, P->QOSBucket[KMAX_RSVBUCKET - 1].RsvDepth);

  ASSERT_NE(nullptr, P->L.IdlePolicy);
  ASSERT_NE(nullptr, P->L.JobPolicy);
  EXPECT_EQ(-1, P->L.JobPolicy->HLimit[kptMaxProc][0]);
  for (unsigned int M : P->L.MaxNodesPerJob)
    EXPECT_EQ(~0U, M);
  EXPECT_EQ(kxoPar, P->S.OType);
  EXPECT_EQ(-1, P->S.Index);
}

TEST_F(KParTest, NullArgumentsFail)
{
  kpar_t *P = nullptr;
  EXPECT_EQ(FAILURE, KParSetDefaults(nullptr));
  EXPECT_EQ(FAILURE, KParDestroy(nullptr));
  EXPECT_EQ(FAILURE, KParDestroy(&P));
}

TEST_F(KParTest, DestroyReleasesWhatThePartitionOwnsAndClearsThePointers)
{
  kpar_t *G = Add("ALL");
  kpar_t *P = Add("batch");
  ASSERT_EQ(SUCCESS, KMBAdd(&P->MB, "note", nullptr, kmbtOther, 0, 0, nullptr));
  KUStrDup(&P->Message, "partition text");
  KUStrDup(&P->NodeSetList[0], "fast");

  ASSERT_EQ(SUCCESS, KParDestroy(&P));
  // The caller's pointer stays on the destroyed slot, which lets the test inspect what was
  // cleared.
  EXPECT_EQ(&KPar[1], P);
  EXPECT_EQ(nullptr, P->MB);
  EXPECT_EQ(nullptr, P->Message);
  EXPECT_EQ(nullptr, P->NodeSetList[0]);
  EXPECT_EQ(nullptr, P->QOSBucket);
  EXPECT_EQ(nullptr, P->L.IdlePolicy);
  EXPECT_EQ(nullptr, P->L.JobPolicy);
  EXPECT_EQ(nullptr, P->S.StatXLoad);
  EXPECT_EQ(1, P->Index);
  EXPECT_STREQ("atch", P->Name + 1) << "only the first name byte marks the slot";

  ASSERT_EQ(SUCCESS, KParDestroy(&G));
  EXPECT_EQ(nullptr, G->TANodeAlloc);
}

TEST_F(KParTest, ReusedSlotStartsFromDefaults)
{
  Add("ALL");
  kpar_t *P = Add("old");
  // Leaves a changed number, a flag and a message behind, so that a value surviving in slot 1
  // would show in the new partition.
  P->BFDepth = 42;
  bmset(&P->Flags, kpfDestroyIfEmpty);
  ASSERT_EQ(SUCCESS, KMBAdd(&P->MB, "stale", nullptr, kmbtOther, 0, 0, nullptr));
  ASSERT_EQ(SUCCESS, KParDestroy(&P));

  kpar_t *N = Add("new");
  EXPECT_EQ(P, N);
  EXPECT_EQ(0, N->BFDepth);
  EXPECT_EQ(TRUE, bmisclear(&N->Flags));
  EXPECT_EQ(nullptr, N->MB);
  EXPECT_STREQ("new", N->Name);
}

TEST_F(KParTest, FreeTableDestroysEveryLivePartition)
{
  Add("ALL");
  Add("a");
  Add("b");
  // ALL is destroyed too. The slots get the destroyed mark, not the unused one, and lookup must
  // still find none of their names.
  EXPECT_EQ(SUCCESS, KParFreeTable());
  for (int I = 0; I < 3; I++)
    EXPECT_EQ('\1', KPar[I].Name[0]) << I;
  EXPECT_EQ(FAILURE, KParFind("a", nullptr));
  EXPECT_EQ(FAILURE, KParFind("ALL", nullptr));
}

} // namespace
