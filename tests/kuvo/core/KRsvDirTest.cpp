/*
 * Checks what the KRsvDir calls answer while no implementation is registered. The fixture resets
 * the scheduler record and registers a null implementation before each test, so the calls take
 * their fallback paths. The tests look at the outputs and the message as well as the return code,
 * because a caller may read them after a failure.
 */
#include "KRsvDir.h"

#include <cstring>

#include <gtest/gtest.h>

#include "kuvo-global.h"

// The node-side reservation calls before the reservation library is registered: nothing is
// found, made or cached, and each says so.
class KRsvDirTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // An implementation registered earlier in the same process would answer in place of the
    // fallbacks.
    KRsvDirSet(nullptr);
  }
  void TearDown() override { KSchedReset(); }
};

TEST_F(KRsvDirTest, UnregisteredEventLookupTakesOnlyTheCachedPointer)
{
  kre_t E{};
  strcpy(E.RsvName, "r.1");
  EXPECT_EQ(nullptr, KRsvDirEventRsv(&E));
  EXPECT_EQ(nullptr, KRsvDirEventRsv(nullptr));
  krsv_t *R = new krsv_t;
  // With the flag and the pointer set the lookup returns R, although the name alone found nothing
  // above.
  E.HasCachedRsv = TRUE;
  E.CachedRsv = R;
  EXPECT_EQ(R, KRsvDirEventRsv(&E));
  EXPECT_EQ(FAILURE, KRsvDirEventCacheRsv(&E));
  EXPECT_EQ(FAILURE, KRsvDirEventClearRsvCache(&E));
  EXPECT_EQ(R, E.CachedRsv); // left as it was
  delete R;
}

TEST_F(KRsvDirTest, UnregisteredCreationFailsWithAReason)
{
  kbitmap_t Flags;
  // A junk non-null start value shows that the failed call itself writes null to R.
  krsv_t *R = reinterpret_cast<krsv_t *>(1);
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRsvDirCreate(krtUser, nullptr, nullptr, nullptr, nullptr, 2, &Flags, nullptr,
                                   0, 100, 1, -1, "x", &R, nullptr, nullptr, EMsg, TRUE));
  EXPECT_EQ(nullptr, R);
  EXPECT_STREQ("reservations not available", EMsg);
  // R is null by now, so this is a destroy with nothing to destroy.
  EXPECT_EQ(FAILURE, KRsvDirDestroy(&R, TRUE));
  EXPECT_EQ(FALSE, KRsvDirNodeHasPartialUserRsv(nullptr));
  EXPECT_EQ(FAILURE, KRsvDirCheckJAccess(nullptr, nullptr, nullptr, 0, nullptr, FALSE, nullptr,
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(FALSE, KRsvDirHasOverlap(nullptr, nullptr, TRUE, nullptr, nullptr, nullptr));
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KRsvDirNodeToString(nullptr, nullptr, FALSE, &E, nullptr, 0));
  EXPECT_EQ(nullptr, E);
}

TEST_F(KRsvDirTest, UnregisteredCounterStillCountsUp)
{
  KSched.RsvCounter = 41;
  EXPECT_EQ(42, KRsvDirCounterIncrement());
  EXPECT_EQ(43, KRsvDirCounterIncrement());
  EXPECT_EQ(43, KSched.RsvCounter);
}

TEST_F(KRsvDirTest, UnregisteredNodeSelectionStartsNothing)
{
  kjob_t J{};
  kpar_t P{};
  // Each output starts with a value the call must overwrite: the message, PIsReq from NOTSET to
  // FALSE, SC from -1 to 0.
  char EMsg[KMAX_LINE] = "stale";
  kbool_t PIsReq = NOTSET;
  int SC = -1;
  EXPECT_EQ(FAILURE, KRsvDirSelectKNL(&J, &P, nullptr, nullptr, nullptr, TRUE, FALSE, &PIsReq,
                                      EMsg, &SC));
  EXPECT_STREQ("node selection not available", EMsg);
  EXPECT_EQ(FALSE, PIsReq);
  EXPECT_EQ(0, SC);
  // A null partition gets its own message even with nothing registered, and null PIsReq and SC are
  // accepted.
  EXPECT_EQ(FAILURE, KRsvDirSelectKNL(&J, nullptr, nullptr, nullptr, nullptr, TRUE, FALSE,
                                      nullptr, EMsg, nullptr));
  EXPECT_STREQ("invalid job or partition", EMsg);
}
