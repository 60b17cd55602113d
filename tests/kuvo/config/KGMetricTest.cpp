#include "KGMetric.h"

#include <gtest/gtest.h>

#include <string>

#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

class KGMetricTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KGMetricReset();
    KAListReset();
  }
  void TearDown() override
  {
    KGMetricFree(&A);
    KGMetricFree(&B);
    KGMetricReset();
  }

  kgmetric_t **A = nullptr;
  kgmetric_t **B = nullptr;
};

} // namespace

TEST_F(KGMetricTest, InitializeGivesThirtyTwoSlotsWithSettings)
{
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  EXPECT_EQ(32, KGMetric.Size);
  EXPECT_STREQ("[NONE]", KGMetric.Name[0]);
  ASSERT_NE(nullptr, KGMetric.GMetricActionDetails);
  for (int I = 0; I < KGMetric.Size; ++I) {
    ASSERT_NE(nullptr, KGMetric.GMetricActionDetails[I]);
    for (int D = 0; D < KMAX_GEACTION; ++D)
      EXPECT_EQ(nullptr, KGMetric.GMetricActionDetails[I][D]);
    EXPECT_EQ(0.0, KGMetric.GMetricThreshold[I]);
    EXPECT_EQ(0UL, KGMetric.GMetricReArm[I]);
  }
}

TEST_F(KGMetricTest, NamesTakeSlotsInOrderAndVerifyDoesNotAdd)
{
  EXPECT_EQ(1, KGMetricGetIndexByName("temp", kAdd));
  EXPECT_EQ(2, KGMetricGetIndexByName("watts", kAdd));
  EXPECT_EQ(1, KGMetricGetIndexByName("TEMP", kVerify));
  EXPECT_EQ(0, KGMetricGetIndexByName("absent", kVerify));
  EXPECT_EQ(0, KGMetricGetIndexByName("absent", kVerify));
  EXPECT_EQ(3, KGMetricGetIndexByName("absent", kSet));
}

TEST_F(KGMetricTest, CreateMarksEveryValueUnsetAndKeepsAnExistingArray)
{
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  ASSERT_NE(nullptr, A);
  for (int I = 0; I < 32; ++I)
    EXPECT_EQ(KGMETRIC_UNSET, A[I]->IntervalLoad);
  A[3]->IntervalLoad = 7.5;
  kgmetric_t **Before = A;
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  EXPECT_EQ(Before, A);
  EXPECT_EQ(7.5, A[3]->IntervalLoad);
}

TEST_F(KGMetricTest, AddAndSubtractSkipUnsetSources)
{
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  ASSERT_EQ(SUCCESS, KGMetricCreate(&B));
  B[1]->IntervalLoad = 5.0;   // set source into an unset destination
  A[2]->IntervalLoad = 3.0;   // unset source: destination unchanged
  B[4]->IntervalLoad = 2.0;   // set source into a set destination
  A[4]->IntervalLoad = 10.0;

  ASSERT_EQ(SUCCESS, KGMetricAdd(A, B));
  EXPECT_EQ(5.0, A[1]->IntervalLoad);
  EXPECT_EQ(3.0, A[2]->IntervalLoad);
  EXPECT_EQ(KGMETRIC_UNSET, A[3]->IntervalLoad);
  EXPECT_EQ(12.0, A[4]->IntervalLoad);

  kgmetric_t **C = nullptr;
  ASSERT_EQ(SUCCESS, KGMetricCreate(&C));
  ASSERT_EQ(SUCCESS, KGMetricSubtract(C, B));
  EXPECT_EQ(-5.0, C[1]->IntervalLoad);
  EXPECT_EQ(KGMETRIC_UNSET, C[2]->IntervalLoad);
  KGMetricFree(&C);

  EXPECT_EQ(FAILURE, KGMetricAdd(nullptr, B));
  EXPECT_EQ(FAILURE, KGMetricSubtract(A, nullptr));
}

TEST_F(KGMetricTest, AddCreatesMissingDestinationRecords)
{
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  ASSERT_EQ(SUCCESS, KGMetricCreate(&B));
  KUFree(&A[6]);
  B[6]->IntervalLoad = 4.0;
  ASSERT_EQ(SUCCESS, KGMetricAdd(A, B));
  ASSERT_NE(nullptr, A[6]);
  EXPECT_EQ(4.0, A[6]->IntervalLoad);
}

TEST_F(KGMetricTest, CopyMissingSourceRecordGivesUnset)
{
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  ASSERT_EQ(SUCCESS, KGMetricCreate(&B));
  B[1]->IntervalLoad = 8.0;
  B[1]->TotalLoad = 99.0;
  KUFree(&B[2]);
  A[2]->IntervalLoad = 1.0;
  ASSERT_EQ(SUCCESS, KGMetricCopy(A, B));
  EXPECT_EQ(8.0, A[1]->IntervalLoad);
  EXPECT_EQ(0.0, A[1]->TotalLoad); // only the interval value is copied
  EXPECT_EQ(KGMETRIC_UNSET, A[2]->IntervalLoad);
  EXPECT_EQ(FAILURE, KGMetricCopy(A, nullptr));
}

TEST_F(KGMetricTest, GettersNeedARegisteredNameAndASetValue)
{
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  int Temp = KGMetricGetIndexByName("temp", kAdd);
  ASSERT_EQ(1, Temp);
  A[Temp]->IntervalLoad = 41.0;
  A[Temp]->TotalLoad = 410.0;
  A[5]->IntervalLoad = 3.0; // slot 5 has no name

  double V = -1.0;
  EXPECT_EQ(SUCCESS, KGMetricGetIntervalLoadByIndex(A, Temp, &V));
  EXPECT_EQ(41.0, V);
  EXPECT_EQ(SUCCESS, KGMetricGetTotalLoadByIndex(A, Temp, &V));
  EXPECT_EQ(410.0, V);

  V = -1.0;
  EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, 0, &V));
  EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, 5, &V));
  EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, 32, &V));
  EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, Temp, nullptr));
  EXPECT_EQ(-1.0, V);

  A[Temp]->IntervalLoad = KGMETRIC_UNSET;
  EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, Temp, &V));
  KUFree(&A[0]);
  A[Temp]->IntervalLoad = 1.0;
  EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, Temp, &V));
}

TEST_F(KGMetricTest, ConfiguredSizeSetsTheSlotCount)
{
  KSched.M[kxoxGMetric] = 4;
  EXPECT_EQ(1, KGMetricGetIndexByName("a", kAdd));
  EXPECT_EQ(2, KGMetricGetIndexByName("b", kAdd));
  EXPECT_EQ(3, KGMetricGetIndexByName("c", kAdd));
  EXPECT_EQ(0, KGMetricGetIndexByName("d", kAdd)); // full
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  EXPECT_EQ(4, KGMetric.Size);
}

// An array made before the registry existed has 32 slots; a registry configured larger hands
// out higher slots later. Every operation stays inside each array's own count, the setters
// grow the array first, and a free releases every record of the array it is given.
TEST_F(KGMetricTest, ArraysMadeBeforeTheRegistryGrewStayInsideTheirOwnSlots)
{
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A)); // no registry, nothing configured: 32 slots
  EXPECT_EQ(32, KGMetricSlotCount(A));
  A[31]->IntervalLoad = 3.0;
  KSched.M[kxoxGMetric] = 48;
  int Last = 0;
  for (int I = 1; I < 48; ++I)
    Last = KGMetricGetIndexByName(("m" + std::to_string(I)).c_str(), kAdd);
  ASSERT_EQ(47, Last);
  ASSERT_EQ(48, KGMetric.Size);
  ASSERT_EQ(SUCCESS, KGMetricCreate(&B)); // made after: the registry's 48 slots
  EXPECT_EQ(48, KGMetricSlotCount(B));

  struct Row {
    const char *Name;
    int Index;
    bool InA;
  };
  const Row Rows[] = {{"last slot of the old array", 31, true},
                      {"first slot past the old array", 32, false},
                      {"last registry slot", 47, false},
                      {"past the registry", 48, false},
                      {"negative", -1, false}};
  double V = -1.0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.InA, KGMetricSlot(A, R.Index) != nullptr);
    EXPECT_EQ(R.Index >= 0 && R.Index < 48, KGMetricSlot(B, R.Index) != nullptr);
    if (!R.InA) {
      EXPECT_EQ(FAILURE, KGMetricGetIntervalLoadByIndex(A, R.Index, &V));
    }
  }
  EXPECT_EQ(SUCCESS, KGMetricGetIntervalLoadByIndex(A, 31, &V));
  EXPECT_EQ(3.0, V);

  // Arithmetic between a short and a long array covers the slots both have.
  B[31]->IntervalLoad = 1.0;
  B[40]->IntervalLoad = 9.0;
  ASSERT_EQ(SUCCESS, KGMetricAdd(A, B));
  EXPECT_EQ(4.0, A[31]->IntervalLoad);
  ASSERT_EQ(SUCCESS, KGMetricAdd(B, A));
  EXPECT_EQ(5.0, B[31]->IntervalLoad);
  EXPECT_EQ(9.0, B[40]->IntervalLoad);
  ASSERT_EQ(SUCCESS, KGMetricCopy(B, A));
  EXPECT_EQ(4.0, B[31]->IntervalLoad);
  EXPECT_EQ(KGMETRIC_UNSET, B[40]->IntervalLoad); // no such slot in the source

  // Creating again grows the old array to the registry's count and keeps its values.
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  EXPECT_EQ(48, KGMetricSlotCount(A));
  EXPECT_EQ(4.0, A[31]->IntervalLoad);
  ASSERT_NE(nullptr, KGMetricSlot(A, 47));
  EXPECT_EQ(KGMETRIC_UNSET, A[47]->IntervalLoad);
  EXPECT_EQ(0, KGMetricSlotCount(nullptr));
  EXPECT_EQ(nullptr, KGMetricSlot(nullptr, 1));
}

// A free after the registry grew releases the records the array has, no more and no fewer
// (the leak checker of the sanitizer build sees both faults).
TEST_F(KGMetricTest, FreeAfterTheRegistryGrewReleasesExactlyTheArraysRecords)
{
  KSched.M[kxoxGMetric] = 8;
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  EXPECT_EQ(8, KGMetricSlotCount(A));
  KSched.M[kxoxGMetric] = 40;
  ASSERT_EQ(1, KGMetricGetIndexByName("temp", kAdd));
  ASSERT_EQ(40, KGMetric.Size);
  KGMetricFree(&A);
  EXPECT_EQ(nullptr, A);
  ASSERT_EQ(SUCCESS, KGMetricCreate(&A));
  const int Size = KGMetric.Size;
  KGMetric.Size = 0; // as after a registry reset: the array still frees its own 40
  KGMetricFree(&A);
  KGMetric.Size = Size;
  EXPECT_EQ(nullptr, A);
}
