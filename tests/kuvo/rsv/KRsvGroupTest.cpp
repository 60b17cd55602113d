/*
 * Checks how a reservation's start, end and duration are changed, how names are generated for
 * reservations, and how the members of a group are listed and destroyed. The tests create
 * reservations through the shared KRsvTest fixture, then inspect the record, the scheduler's
 * counter or the table after the call. Both table-driven tests free the reservation table after
 * each row, because every row creates its reservation under the same name. Refused time changes
 * are also checked for side effects: the record must keep its old times.
 */
#include "KRsvGroup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KACL.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvGroupTest : public KRsvTest {};

TEST_F(KRsvGroupTest, TimeframeChanges)
{
  const long H = 3600;
  struct Row {
    const char *Name;
    long Start, End; // relative to now; the record's own times
    KRsvAttrEnum Attr;
    KObjectSetModeEnum Mode;
    long Value; // kSet of a time is relative to now too
    int Want;
    long WantStart, WantEnd; // relative to now
    const char *Msg;
  };
  // "end put in the past" cuts a duration of 3H by H + 1, so the end lands at -2H + 2H - 1, one
  // second before now. "start lowered below 0" takes KTEST_NOW + 2H from KTEST_NOW + H and gets
  // -H. "negative end value" is refused although 2H - 10 still lies after the start: the amount
  // itself may not be negative.
  const Row Rows[] = {
      {"end set", H, 2 * H, kraEndTime, kSet, 3 * H, SUCCESS, H, 3 * H, ""},
      {"end added", H, 2 * H, kraEndTime, kAdd, H, SUCCESS, H, 3 * H, ""},
      {"end lowered past the start", H, 2 * H, kraEndTime, kDecr, 2 * H, FAILURE, H, 2 * H,
       "ERROR:  invalid endtime specified"},
      {"negative end value", H, 2 * H, kraEndTime, kAdd, -10, FAILURE, H, 2 * H,
       "ERROR:  invalid endtime specified"},
      {"start moved keeps the duration", H, 2 * H, kraStartTime, kAdd, H, SUCCESS, 2 * H, 3 * H,
       ""},
      {"duration to 0 keeps the end", H, 2 * H, kraDuration, kSet, 0, SUCCESS, H, 2 * H, ""},
      {"duration lowered below 0", H, 2 * H, kraDuration, kDecr, 2 * H, FAILURE, H, 2 * H,
       "ERROR:  duration cannot be negative"},
      {"duration doubled", H, 2 * H, kraDuration, kAdd, H, SUCCESS, H, 3 * H, ""},
      {"end put in the past", -2 * H, H, kraDuration, kDecr, H + 1, FAILURE, -2 * H, H,
       "ERROR:  modification puts reservation endtime in the past (remove reservation?)"},
      {"start lowered below 0", H, 2 * H, kraStartTime, kDecr, KTEST_NOW + 2 * H, FAILURE, H,
       2 * H, "ERROR:  invalid starttime specified"},
      {"end capped", H, 2 * H, kraEndTime, kAdd, 4000000000L, SUCCESS, H,
       KRSV_MAX_END - KTEST_NOW, ""},
      {"end overflow refused", H, 2 * H, kraEndTime, kAdd, INT64_MAX, FAILURE, H, 2 * H,
       "ERROR:  invalid endtime specified"},
      {"duration overflow refused", H, 2 * H, kraDuration, kDecr, INT64_MIN, FAILURE, H, 2 * H,
       "ERROR:  duration cannot be negative"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1", krtUser, KTEST_NOW + W.Start, KTEST_NOW + W.End);
    long V = W.Value;
    // A time being set is absolute; durations and the amounts of kAdd and kDecr are lengths and
    // must stay unshifted.
    if (W.Mode == kSet && W.Attr != kraDuration)
      V += KTEST_NOW;
    // The filler shows that a successful call empties the message instead of leaving it alone.
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(W.Want, KRsvSetTimeframe(R, W.Attr, W.Mode, V, EMsg));
    EXPECT_STREQ(W.Msg, EMsg);
    EXPECT_EQ(W.WantStart, static_cast<long>(R->StartTime) - KTEST_NOW);
    EXPECT_EQ(W.WantEnd, static_cast<long>(R->EndTime) - KTEST_NOW);
    KRsvFreeTable();
  }
}

TEST_F(KRsvGroupTest, StartOfAReservationWithoutStartKeepsItsEnd)
{
  struct Row {
    const char *Name;
    long NewStart; // relative to now
    int Want;
    long WantStart; // absolute, 0 = unchanged 0
  };
  // With start 0 there is no duration to carry along, so the end stays at 7200 s; a start at 10800
  // s would lie behind it and is refused.
  const Row Rows[] = {{"start before the end", 3600, SUCCESS, KTEST_NOW + 3600},
                      {"start after the end", 3 * 3600, FAILURE, 0}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv("r1", krtUser, 0, KTEST_NOW + 7200);
    char EMsg[KMAX_LINE];
    EXPECT_EQ(W.Want, KRsvSetTimeframe(R, kraStartTime, kSet, KTEST_NOW + W.NewStart, EMsg));
    EXPECT_EQ(static_cast<unsigned long>(W.WantStart), R->StartTime);
    EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 7200), R->EndTime) << "end kept";
    KRsvFreeTable();
  }
  EXPECT_EQ(FAILURE, KRsvSetTimeframe(nullptr, kraEndTime, kSet, KTEST_NOW, nullptr));
}

TEST_F(KRsvGroupTest, GeneratedNamesUseBaseDepthAndAStoredCounter)
{
  KSched.RsvCounter = 40;
  char Buf[KMAX_NAME];
  ASSERT_EQ(SUCCESS, KRsvGetUID("maint", 2, nullptr, Buf));
  EXPECT_STREQ("maint.2.41", Buf);
  EXPECT_EQ(41L, KSched.idStorage.getID(kirReservationID)) << "the number is stored";

  // The duration entry is added first but names no credential, so the base has to come from the
  // user entry. Depth -1 leaves the depth out of the name.
  kacl_t *ACL = nullptr;
  int64_t Dur = 60;
  KACLSet(&ACL, kaDuration, &Dur, kcmpLE, knmNeutralAffinity, nullptr, FALSE);
  KACLSet(&ACL, kaUser, "alice", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  ASSERT_EQ(SUCCESS, KRsvGetUID("", -1, ACL, Buf));
  EXPECT_STREQ("alice.42", Buf) << "first credential entry of the ACL";
  KACLFreeList(&ACL);

  ASSERT_EQ(SUCCESS, KRsvGetUID(nullptr, -1, nullptr, Buf));
  EXPECT_STREQ("system.43", Buf);

  // The base alone overfills the name, so depth and counter are cut off with the rest, yet number
  // 44 is still used up.
  std::string Long(80, 'x');
  ASSERT_EQ(SUCCESS, KRsvGetUID(Long.c_str(), 0, nullptr, Buf));
  EXPECT_EQ(std::string(63, 'x'), std::string(Buf)) << "cut to 63 characters";
  EXPECT_EQ(44, KSched.RsvCounter) << "every call consumes a number";
  EXPECT_EQ(FAILURE, KRsvGetUID("a", -1, nullptr, nullptr));
}

TEST_F(KRsvGroupTest, GroupListAndDestroy)
{
  // "g10" begins with "g1": a prefix match would list four reservations instead of a, c and e.
  const char *Groups[] = {"g1", "g2", "g1", "g10", "g1"};
  const char *Names[] = {"a", "b", "c", "d", "e"};
  for (int I = 0; I < 5; I++) {
    krsv_t *R = Rsv(Names[I]);
    KUStrDup(&R->RsvGroup, Groups[I]);
  }
  std::vector<krsv_t *> List;
  char Buf[64];
  ASSERT_EQ(TRUE, KRsvGroupGetList("g1", &List, Buf, sizeof(Buf)));
  ASSERT_EQ(3u, List.size());
  std::string Joined;
  for (krsv_t *R : List)
    Joined += std::string(Joined.empty() ? "" : ":") + R->Name;
  EXPECT_EQ(Joined, std::string(Buf)) << "names in table order, as in the array";
  EXPECT_EQ(3u, std::count(Joined.begin(), Joined.end(), ':') + 1u);
  EXPECT_EQ(FALSE, KRsvGroupGetList("g3", nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);

  // Three one-letter names with two separators need 5 characters and a terminator, so 4 bytes
  // force a cut; the call still returns TRUE because the group has members.
  char Small[4];
  EXPECT_EQ(TRUE, KRsvGroupGetList("g1", nullptr, Small, sizeof(Small)));
  EXPECT_LT(strlen(Small), sizeof(Small)) << "bounded by the buffer";

  CaptureLog();
  ASSERT_EQ(SUCCESS, KRsvDestroyGroup("g1", TRUE));
  for (int I = 0; I < 5; I++) {
    SCOPED_TRACE(Names[I]);
    krsv_t *R = nullptr;
    // A destroyed reservation may be missing from the table or still be found but invalid; R is
    // looked at just when the lookup did not fail.
    bool Gone = KRsvTableFind(Names[I], &R) == FAILURE || KRsvIsValid(R) == FALSE;
    EXPECT_EQ(std::string(Groups[I]) == "g1", Gone);
  }
  EXPECT_NE(std::string::npos, LogText().find("removing reservation 'c' in group 'g1'"));
  EXPECT_EQ(FALSE, KRsvGroupGetList("g1", nullptr, nullptr, 0));
  EXPECT_EQ(FAILURE, KRsvDestroyGroup("", FALSE));
}
