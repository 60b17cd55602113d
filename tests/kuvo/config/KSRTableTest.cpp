/*
 * Checks two global tables, the standing reservation records in KSRsv and the reservation profiles
 * in KRsvProf, together with the hooks for loading and freeing the former. KSRAdd creates a record
 * or returns the existing one, and KSRFind applies the same name rules. KSRsv holds plain
 * pointers, and taking a record out of it does not free the record. The hooks do nothing but
 * report success until a function table is registered through KSRDirSet.
 */
#include "KSRTable.h"

#include <string>

#include <gtest/gtest.h>

#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KSRTableTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    Clear();
  }
  void TearDown() override
  {
    Clear();
    KSchedReset();
  }
  // The records here own nothing but what the constructor made.
  static void Clear()
  {
    // Clearing the vector drops the pointers without freeing the records, so they are deleted
    // first.
    for (ksrsv_t *SR : KSRsv)
      delete SR;
    KSRsv.clear();
  }
};

TEST_F(KSRTableTest, BlankAndDotNameOneRecordStoredWithUnderscore)
{
  ksrsv_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("night shift", &A));
  ASSERT_NE(nullptr, A);
  EXPECT_STREQ("night_shift", A->Name);
  ksrsv_t *B = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("night.shift", &B));
  EXPECT_EQ(A, B);
  ksrsv_t *C = nullptr;
  // A tab counts as a blank too. The name becomes "night_shift", which exists already, so the add
  // succeeds by returning that record and the table keeps its size of one.
  ASSERT_EQ(SUCCESS, KSRAdd("night\tshift", &C));
  EXPECT_EQ(A, C);
  EXPECT_EQ(1U, KSRsv.size());
  EXPECT_EQ(FAILURE, KSRFind("Night_shift", nullptr)) << "names are case-sensitive";
}

TEST_F(KSRTableTest, FreshRecordHasTheDefaults)
{
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("d", &SR));
  EXPECT_EQ(krtUser, SR->Type);
  EXPECT_EQ(2, SR->Depth);
  EXPECT_EQ(kpDay, SR->Period);
  for (int D = 0; D < 7; D++)
    EXPECT_EQ(TRUE, bmisset(&SR->Days, D)) << D;
  // The week is stored as seven separate bits, 0 to 6. The extra bit for all days stays off, so
  // code that tests just that bit sees it as not set.
  EXPECT_EQ(FALSE, bmisset(&SR->Days, KSRSV_DAYS_ALL));
  EXPECT_EQ(NOTSET, SR->Charge);
  EXPECT_EQ(-1, SR->DRes.Procs);
  EXPECT_EQ(TRUE, bmisclear(&SR->Flags));
  for (const krsv_t *R : SR->R)
    EXPECT_EQ(nullptr, R);
}

TEST_F(KSRTableTest, RefusesEmptyAndOverLongNamesAlike)
{
  struct Row { const char *Name; const char *In; };
  // One character more than the longest accepted name. It is refused and not cut short, as cutting
  // could make two different names meet in one record.
  const std::string Long64(64, 'x');
  const Row Rows[] = {{"null", nullptr}, {"empty", ""}, {"64 characters", Long64.c_str()}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A dummy non-null value, never dereferenced, which shows that both calls clear their output
    // on failure.
    ksrsv_t *SR = reinterpret_cast<ksrsv_t *>(0x1);
    EXPECT_EQ(FAILURE, KSRAdd(R.In, &SR));
    EXPECT_EQ(nullptr, SR);
    SR = reinterpret_cast<ksrsv_t *>(0x1);
    EXPECT_EQ(FAILURE, KSRFind(R.In, &SR));
    EXPECT_EQ(nullptr, SR);
  }
  EXPECT_TRUE(KSRsv.empty());
  const std::string Long63(63, 'y');
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd(Long63.c_str(), &SR));
  EXPECT_EQ(Long63, SR->Name);
  EXPECT_EQ(SUCCESS, KSRFind(Long63.c_str(), nullptr));
}

TEST_F(KSRTableTest, RemovingFromTheMiddleKeepsTheOrder)
{
  ksrsv_t *A = nullptr, *B = nullptr, *C = nullptr;
  KSRAdd("a", &A);
  KSRAdd("b", &B);
  KSRAdd("c", &C);
  ASSERT_EQ(SUCCESS, KSRRemoveTableEntry(B));
  ASSERT_EQ(2U, KSRsv.size());
  EXPECT_EQ(A, KSRsv[0]);
  EXPECT_EQ(C, KSRsv[1]);
  // B is out of the table but not freed, so passing it again is valid. The test owns it from here
  // and deletes it at the end.
  EXPECT_EQ(FAILURE, KSRRemoveTableEntry(B)) << "no longer in the table";
  EXPECT_EQ(FAILURE, KSRRemoveTableEntry(nullptr));
  delete B;
}

TEST_F(KSRTableTest, ProfileTableHoldsThirtyTwoAndFindsExactNames)
{
  krsv_t *Made[KMAX_RSVPROFILE + 1] = {};
  KSched.Time = 1700000123;
  // Runs one step past the capacity: indexes 0 to 31 fill the table, and the add with index 32
  // must fail.
  for (int I = 0; I <= KMAX_RSVPROFILE; I++) {
    Made[I] = new krsv_t();
    std::string N = "p" + std::to_string(I);
    snprintf(Made[I]->Name, sizeof(Made[I]->Name), "%s", N.c_str());
    EXPECT_EQ(I < KMAX_RSVPROFILE ? SUCCESS : FAILURE, KRsvProfileAdd(Made[I])) << I;
  }
  // The add stamps the profile with the scheduler's current time, which is why KSched.Time is set
  // before the loop.
  EXPECT_EQ(1700000123UL, Made[0]->MTime);
  krsv_t *P = nullptr;
  EXPECT_EQ(SUCCESS, KRsvProfileFind("p31", &P));
  EXPECT_EQ(Made[31], P);
  EXPECT_EQ(FAILURE, KRsvProfileFind("P31", &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(FAILURE, KRsvProfileFind("", nullptr));
  // A first byte of 1 marks a profile as removed, turning "p3" into that byte followed by "3".
  Made[3]->Name[0] = '\1';
  // The literal is split on purpose: written as one, "\13" would be a single octal escape and not
  // two characters.
  EXPECT_EQ(FAILURE, KRsvProfileFind("\1" "3", nullptr)) << "removed profiles are not found";
  // The fixture does not clear this table, so its slots are emptied before the profiles they point
  // to are deleted. The refused profile is deleted too, as it stayed with the caller.
  for (krsv_t *&Slot : KRsvProf)
    Slot = nullptr;
  for (krsv_t *M : Made)
    delete M;
}

TEST_F(KSRTableTest, LoaderIsANoOpUntilRegistered)
{
  KSRDirSet(nullptr);
  std::string Cfg = "SRCFG[a] TASKCOUNT=1\n";
  // Success here does not mean that the text was read: no record appears for it.
  EXPECT_EQ(SUCCESS, KSRLoadConfig(nullptr, nullptr, Cfg.data()));
  EXPECT_TRUE(KSRsv.empty());
}

TEST_F(KSRTableTest, ShutdownFreesTheTableOnlyThroughTheRegisteredFunction)
{
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("kept", &SR));
  KSRDirSet(nullptr);
  EXPECT_EQ(SUCCESS, KSRDirFreeTable());
  EXPECT_EQ(1U, KSRsv.size()) << "nothing frees the records before registration";

  // The table slot takes a function without captures, so the lambda can count only in a static. It
  // is zeroed separately because a static is initialised just once, even if the test is repeated.
  static int Calls;
  Calls = 0;
  ksrdir_t D{};
  D.FreeTable = []() {
    Calls++;
    KSRTableTest::Clear();
    return SUCCESS;
  };
  KSRDirSet(&D);
  EXPECT_EQ(SUCCESS, KSRDirFreeTable());
  EXPECT_EQ(1, Calls);
  EXPECT_TRUE(KSRsv.empty());
  // D is a local variable, so it is unregistered before it goes out of scope.
  KSRDirSet(nullptr);
}

} // namespace
