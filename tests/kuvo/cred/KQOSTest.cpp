// The QoS table: lookup and creation, QoS lists, the default order and reset periods.
#include "KQOS.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "KCredAttr.h"
#include "KCredTestFixture.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KQOSTest : public KCredFixture {
 protected:
  // Creates the QoS or returns the existing one, so tests can call it repeatedly with the same
  // name.
  kqos_t *Q(const char *Name)
  {
    kqos_t *R = nullptr;
    EXPECT_EQ(SUCCESS, KQOSAdd(Name, &R));
    return R;
  }
  // Names of the QoS set in BM, through the renderer.
  std::string Names(const kbitmap_t &BM)
  {
    char Buf[KMAX_LINE];
    return KQOSBMToString(&BM, Buf);
  }
};

TEST_F(KQOSTest, FindMissesDefaultAndReportsTheFreeSlot)
{
  // DEFAULT isn't found by name although the table holds it. A failed search still hands back the
  // first free slot, here 2 because slots 0 and 1 are taken from the start, and the next added QoS
  // lands there.
  kqos_t *R = nullptr;
  EXPECT_EQ(FAILURE, KQOSFind("DEFAULT", &R));
  EXPECT_EQ(&KQOS[2], R);
  kqos_t *Gold = Q("gold");
  EXPECT_EQ(&KQOS[2], Gold);
  EXPECT_EQ(2, Gold->Index);
  EXPECT_EQ(9797979797L, Gold->F.CredPriority);
  EXPECT_EQ(SUCCESS, KQOSFind("gold", &R));
  EXPECT_EQ(Gold, R);
  // Names are case-sensitive, so "Gold" is a miss, and the free slot offered has moved on to 3.
  EXPECT_EQ(FAILURE, KQOSFind("Gold", &R));
  EXPECT_EQ(&KQOS[3], R);
  // An empty name offers no slot at all, unlike an ordinary miss.
  EXPECT_EQ(FAILURE, KQOSFind("", &R));
  EXPECT_EQ(nullptr, R);
  EXPECT_EQ(Gold, Q("gold"));
}

TEST_F(KQOSTest, RemovedSlotsNeverMatchAndDoNotEndTheScan)
{
  kqos_t *A = Q("a");
  kqos_t *B = Q("b");
  // A first character of '\1' marks a removed slot. The scan has to step over it, or b in the
  // following slot would no longer be found.
  A->Name[0] = '\1';
  kqos_t *R = nullptr;
  EXPECT_EQ(SUCCESS, KQOSFind("b", &R));
  EXPECT_EQ(B, R);
  kbitmap_t BM;
  bmset(&BM, A->Index);
  bmset(&BM, B->Index);
  // The bit of the removed QoS is still set in the map, but rendering leaves it out.
  EXPECT_EQ("b", Names(BM));
}

TEST_F(KQOSTest, FullTableRefusesNewNames)
{
  // With the two slots in use from the start, 254 names fill all 256 entries: q0 takes index 2 and
  // q253 takes 255.
  for (int I = 0; I < 254; I++)
    ASSERT_NE(nullptr, Q(("q" + std::to_string(I)).c_str()));
  // A non-null dummy pointer shows that the failing call really writes null.
  kqos_t *R = reinterpret_cast<kqos_t *>(0x1);
  EXPECT_EQ(FAILURE, KQOSFind("extra", &R));
  EXPECT_EQ(nullptr, R);
  R = reinterpret_cast<kqos_t *>(0x1);
  EXPECT_EQ(FAILURE, KQOSAdd("extra", &R));
  EXPECT_EQ(nullptr, R);
  EXPECT_EQ(SUCCESS, KQOSFind("q253", &R));
  EXPECT_EQ(255, R->Index);
}

TEST_F(KQOSTest, ListParsingInAddMode)
{
  kbitmap_t BM;
  kqos_t *First = nullptr;
  // In add mode a range creates one QoS for each number, so 1-3 becomes the names 1, 2 and 3.
  // First receives the QoS named first in the list.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("1-3,fast", &BM, &First, kAdd));
  EXPECT_EQ("1,2,3,fast", Names(BM));
  ASSERT_NE(nullptr, First);
  EXPECT_STREQ("1", First->Name);
  // Comma and colon both separate names, and the marks & and ^ are dropped on either side of a
  // name. The same map is reused, so the result also shows that old bits are cleared.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("gold&,silver^:&bronze", &BM, &First, kAdd));
  EXPECT_EQ("gold,silver,bronze", Names(BM));
  EXPECT_STREQ("gold", First->Name);
  // Both spellings of the default are skipped, leaving bit 0 unset.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("DEFAULT,[DEFAULT],fast", &BM, &First, kAdd));
  EXPECT_EQ("fast", Names(BM));
  EXPECT_FALSE(bmisset(&BM, 0));
}

TEST_F(KQOSTest, ListParsingOutsideAddModeSkipsUnknownNames)
{
  Q("known");
  kbitmap_t BM;
  // A leftover bit that belongs to no listed name; the parser must clear it before it sets its
  // own.
  bmset(&BM, 7);
  kqos_t *First = nullptr;
  // Outside add mode an unknown name is passed over without failing the call and without creating
  // an entry, so First is the first known name.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("unknown,known", &BM, &First, kVerify));
  EXPECT_EQ("known", Names(BM));
  EXPECT_FALSE(bmisset(&BM, 7));
  ASSERT_NE(nullptr, First);
  EXPECT_STREQ("known", First->Name);
  kqos_t *R = nullptr;
  EXPECT_EQ(FAILURE, KQOSFind("unknown", &R));
  // A null list counts as empty and succeeds, whereas a null map is a failure.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString(nullptr, &BM, &First, kAdd));
  EXPECT_TRUE(bmisclear(&BM));
  EXPECT_EQ(FAILURE, KQOSListBMFromString("a", nullptr, &First, kAdd));
}

TEST_F(KQOSTest, NumbersAboveTheRangeCapAreNames)
{
  kqos_t *Q40 = Q("40");
  kbitmap_t BM;
  kqos_t *First = nullptr;
  // A number above 31 names a QoS; it is no range.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("40", &BM, &First, kVerify));
  EXPECT_TRUE(bmisset(&BM, Q40->Index));
  EXPECT_EQ(Q40, First);
  // With its start above 31 this isn't expanded, so it is looked up as the single name "40-50",
  // which doesn't exist; the existing QoS 40 is not picked up.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("40-50", &BM, &First, kVerify));
  EXPECT_TRUE(bmisclear(&BM));
  EXPECT_EQ(nullptr, First);
  // A range is capped at 31.
  ASSERT_EQ(SUCCESS, KQOSListBMFromString("30-45", &BM, &First, kAdd));
  EXPECT_EQ("30,31", Names(BM));
}

TEST_F(KQOSTest, RenderSkipsDefaultSlot)
{
  kbitmap_t BM;
  // Slot 0 holds the default and is not rendered, so a map with only this bit gives empty text, as
  // a null map does.
  bmset(&BM, 0);
  EXPECT_EQ("", Names(BM));
  char Buf[KMAX_LINE];
  EXPECT_STREQ("", KQOSBMToString(nullptr, Buf));
}

TEST_F(KQOSTest, DefaultOrderPicksTheFirstAllowed)
{
  kqos_t *A = Q("a"), *B = Q("b"), *C = Q("c");
  // C comes first in the order but isn't in the map below, so the choice falls to A, the next one
  // allowed. The bits are set B before A to show that the order of setting them plays no part.
  KSched.QOSDefaultOrder[0] = C;
  KSched.QOSDefaultOrder[1] = A;
  KSched.QOSDefaultOrder[2] = B;
  kbitmap_t BM;
  bmset(&BM, B->Index);
  bmset(&BM, A->Index);
  kqos_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KQOSGetQosOrder(&BM, &R));
  EXPECT_EQ(A, R);
  kbitmap_t None;
  // An empty map leaves nothing to choose, and the result from the call before is reset to null.
  EXPECT_EQ(FAILURE, KQOSGetQosOrder(&None, &R));
  EXPECT_EQ(nullptr, R);
  EXPECT_EQ(FAILURE, KQOSGetQosOrder(nullptr, &R));
  EXPECT_EQ(FAILURE, KQOSGetQosOrder(&BM, nullptr));
}

// Epoch seconds of local noon on a date.
long Noon(int Year, int Month, int Day)
{
  struct tm T{};
  // struct tm counts years from 1900 and months from 0, hence the two subtractions.
  T.tm_year = Year - 1900;
  T.tm_mon = Month - 1;
  T.tm_mday = Day;
  T.tm_hour = 12;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  T.tm_isdst = -1;
  return static_cast<long>(mktime(&T));
}

TEST_F(KQOSTest, ResetPeriodsCompareCalendarFields)
{
  // The time zone has to be set before the first Noon call, because mktime reads its fields as
  // local time.
  setenv("TZ", "UTC", 1);
  tzset();
  KSched.Time = Noon(2026, 4, 3);
  struct Row { const char *Name; long Stamp; KCalPeriodEnum P; kbool_t Want; };
  // Current time is 3 April 2026. The day check compares the day of the month alone, so 3 March
  // gives FALSE. 31 March is three days earlier but in quarter one, so the quarter check gives
  // TRUE. A week gives FALSE even for a stamp six years old.
  const Row Rows[] = {
    {"same day of another month", Noon(2026, 3, 3), kpDay, FALSE},
    {"other day", Noon(2026, 4, 2), kpDay, TRUE},
    {"other month", Noon(2026, 3, 3), kpMonth, TRUE},
    {"same quarter", Noon(2026, 5, 1), kpQuarter, FALSE},
    {"other quarter", Noon(2026, 3, 31), kpQuarter, TRUE},
    {"same year", Noon(2026, 1, 1), kpYear, FALSE},
    {"other year", Noon(2025, 4, 3), kpYear, TRUE},
    {"other periods", Noon(2020, 1, 1), kpWeek, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // First both leading entries are stamped with the current time, which must need no reset; then
    // only entry 1 is aged, so a TRUE result comes from that stamp.
    for (int I = 0; I < 2; I++) {
      KQOS[I].Stat.DailyPSResetTimestamp = KSched.Time;
      KQOS[I].Stat.MonthlyPSResetTimestamp = KSched.Time;
      KQOS[I].Stat.QuarterlyPSResetTimestamp = KSched.Time;
      KQOS[I].Stat.YearlyPSResetTimestamp = KSched.Time;
    }
    EXPECT_FALSE(KQOSPSNeedsReset(R.P));
    kust_t &S = KQOS[1].Stat;
    S.DailyPSResetTimestamp = S.MonthlyPSResetTimestamp = S.QuarterlyPSResetTimestamp =
      S.YearlyPSResetTimestamp = static_cast<unsigned long>(R.Stamp);
    EXPECT_EQ(R.Want, KQOSPSNeedsReset(R.P));
  }
}

} // namespace

namespace {

TEST_F(KQOSTest, NewQosHasUnsetOverrideRecords)
{
  kqos_t *Gold = Q("gold");
  // A new QoS comes with its three override records already allocated and with zero limits, so
  // they can be read without a null test.
  for (kpu_t *P : {Gold->L.OverrideActivePolicy, Gold->L.OverrideIdlePolicy,
                   Gold->L.OverrideJobPolicy}) {
    ASSERT_NE(nullptr, P);
    EXPECT_EQ(0, P->SLimit[kptMaxJob][0]);
    EXPECT_EQ(0, P->HLimit[kptMaxWC][31]);
  }
}

TEST_F(KQOSTest, ConfigShowWritesTheLineOrNothing)
{
  kqos_t *Gold = Q("gold");
  std::string Line = "stale";
  // With nothing configured the call still succeeds and clears the old text, which is how a caller
  // tells there is no line to write.
  ASSERT_EQ(SUCCESS, KQOSConfigShow(Gold, &Line));
  EXPECT_EQ("", Line) << "nothing configured";
  // A std::string supplies the writable buffer that V.data() passes on.
  std::string V = "2:00:00";
  ASSERT_EQ(SUCCESS, KCredSetAttr(Gold, kxoQOS, kcaMaxWCLimitPerJob, nullptr, V.data(), nullptr,
                                  kdfString, kSet));
  ASSERT_EQ(SUCCESS, KQOSConfigShow(Gold, &Line));
  EXPECT_EQ("QOSCFG[gold]  MAX.WCLIMIT=2:00:00", Line);
  // Only gold was added here, so entry 200 is unused; it is handled like a QoS without settings,
  // not as an error.
  ASSERT_EQ(SUCCESS, KQOSConfigShow(&KQOS[200], &Line));
  EXPECT_EQ("", Line) << "a free slot";
  EXPECT_EQ(FAILURE, KQOSConfigShow(Gold, nullptr));
}

} // namespace
