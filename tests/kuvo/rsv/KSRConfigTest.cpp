/*
 * Runs configuration text and single attribute values through the standing-reservation code and
 * checks the fields, messages and table entries that result. Records come either from Make, which
 * adds an empty one that KSRProcessConfig or KSRSetAttr then fills, or from the loader, which
 * takes a whole text and files the results in KSRsv or, for profile lines, in KRsvProf. Those two
 * tables, KSched and KAM are global, so the fixture empties the tables around each test, and loops
 * that reuse a name clear up between rounds. Later tests cover destruction, where live instances
 * must lose their link to the record.
 */
#include "KSRConfig.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KAMResponse.h"
#include "KRsvTestModel.h"
#include "KSRTable.h"
#include "KSRText.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KSRConfigTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    // The base fixture is set up before the tables are cleared, and in TearDown the tables are
    // cleared before the base goes, so ClearAll runs with the base fixture in place both times.
    KRsvTest::SetUp();
    ClearAll();
  }
  void TearDown() override
  {
    ClearAll();
    KRsvTest::TearDown();
  }
  static void ClearAll()
  {
    KSRFreeTable();
    // P is a reference to the table slot, not a copy of the pointer. Setting it to null therefore
    // empties the slot itself, and the next ClearAll skips it instead of deleting the profile
    // twice.
    for (krsv_t *&P : KRsvProf) {
      if (P == nullptr)
        continue;
      // What the profile owns is released before the profile itself, because these pointers can no
      // longer be reached after the delete.
      KACLFreeList(&P->ACL);
      KUFree(reinterpret_cast<void **>(&P->HostExp));
      KUFree(reinterpret_cast<void **>(&P->SysJobTemplate));
      delete P;
      P = nullptr;
    }
  }
  // Uses EXPECT and not ASSERT because a gtest ASSERT returns without a value and does not compile
  // in a function that returns one. A failed add thus goes on to the return, and a caller that
  // must not continue with null has to check for it.
  static ksrsv_t *Make(const char *Name)
  {
    ksrsv_t *SR = nullptr;
    EXPECT_EQ(SUCCESS, KSRAdd(Name, &SR));
    return SR;
  }
};

// The messages of SR as added, joined by "|".
std::string SRCfgMessages(const ksrsv_t *SR)
{
  // No space is put after the label's colon, so the one in "ERROR: invalid profile specified"
  // comes from the stored text. Two messages "a" and "b" give "a|b"; a record without messages
  // gives "".
  std::string Out;
  for (const kmb_t *M = SR->MB; M != nullptr; M = M->Next) {
    if (!Out.empty())
      Out += "|";
    // A "label:" prefix is kept as the message's label.
    if (M->Label != nullptr)
      Out += std::string(M->Label) + ":";
    Out += (M->Data != nullptr) ? M->Data : "";
  }
  return Out;
}

// The set bits of B below 32, as "b,b,...".
std::string SRCfgBits(const kbitmap_t &B)
{
  // An empty result means that none of the first 32 bits is set. Monday is bit 1 and Wednesday bit
  // 3, so "Mon,Wed" reads "1,3"; ALL sets bit 16 besides the seven days.
  std::string Out;
  for (int I = 0; I < 32; I++) {
    if (bmisset(&B, I) == FALSE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += std::to_string(I);
  }
  return Out;
}

std::string SRCfgStr(const char *S)
{
  // Building a std::string from a null pointer is undefined, so null gets a visible text that also
  // differs from an empty string.
  return (S != nullptr) ? S : "(null)";
}

TEST_F(KSRConfigTest, LinesSetTheirFields)
{
  struct Row {
    const char *Line;
    std::function<std::string(const ksrsv_t &)> Get;
    // Null marks the row whose expected text depends on enum values; the loop then compares with
    // MemWant.
    const char *Want;
  };
  // Each row starts from a new record, so a repeated attribute shows what the second value does to
  // the first: PERIOD=HOUR PERIOD=bogus keeps 2, while PERIOD=bogus alone leaves the default 3.
  // Times read from the right as seconds, minutes, hours and days, so 8:00:00 is 28800 and
  // 1:00:00:00 is 86400; a negative time becomes 0. A leading 0x means hexadecimal, so 0x10 is 16,
  // but a leading 0 does not mean octal: 010 is 10.
  const Row Rows[] = {
    {"DEPTH=3", [](const ksrsv_t &S) { return std::to_string(S.Depth); }, "3"},
    {"PERIOD=week", [](const ksrsv_t &S) { return std::to_string(S.Period); }, "4"},
    {"PERIOD=HOUR PERIOD=bogus", [](const ksrsv_t &S) { return std::to_string(S.Period); }, "2"},
    {"DAYS=Mon,Wed", [](const ksrsv_t &S) { return SRCfgBits(S.Days); }, "1,3"},
    {"DAYS=monwed", [](const ksrsv_t &S) { return SRCfgBits(S.Days); }, "1,3"},
    {"DAYS=ALL", [](const ksrsv_t &S) { return SRCfgBits(S.Days); }, "0,1,2,3,4,5,6,16"},
    {"DAYS=none-here", [](const ksrsv_t &S) { return SRCfgBits(S.Days); }, ""},
    {"STARTTIME=8:00:00", [](const ksrsv_t &S) { return std::to_string(S.StartTime); }, "28800"},
    {"ENDTIME=1:00:00:00", [](const ksrsv_t &S) { return std::to_string(S.EndTime); }, "86400"},
    {"WSTARTTIME=-5", [](const ksrsv_t &S) { return std::to_string(S.WStartTime); }, "0"},
    {"WENDTIME=2:00:00:00", [](const ksrsv_t &S) { return std::to_string(S.WEndTime); },
     "172800"},
    {"ROLLBACKOFFSET=1:00:00*",
     [](const ksrsv_t &S) {
       // The trailing "*" is not part of the time: 1:00:00 gives 3600 and the star sets the
       // conditional mark.
       return std::to_string(S.RollbackOffset) + " " + std::to_string(S.RollbackIsConditional);
     },
     "3600 1"},
    {"ROLLBACKOFFSET=600",
     [](const ksrsv_t &S) {
       return std::to_string(S.RollbackOffset) + " " + std::to_string(S.RollbackIsConditional);
     },
     "600 0"},
    {"TASKCOUNT=0x10", [](const ksrsv_t &S) { return std::to_string(S.ReqTC); }, "16"},
    {"MAXJOB=010", [](const ksrsv_t &S) { return std::to_string(S.MaxJob); }, "10"},
    {"TPN=4", [](const ksrsv_t &S) { return std::to_string(S.TPN); }, "4"},
    {"HOSTLIST=n1,n2", [](const ksrsv_t &S) { return std::string(S.HostExp); }, "n1,n2"},
    {"PARTITION=base", [](const ksrsv_t &S) { return std::string(S.PName); }, "base"},
    {"OS=linux", [](const ksrsv_t &S) { return SRCfgStr(S.OS); }, "linux"},
    {"SYSJOBTEMPLATE=tpl", [](const ksrsv_t &S) { return SRCfgStr(S.SysJobTemplate); }, "tpl"},
    {"RSVGROUP=g1", [](const ksrsv_t &S) { return SRCfgStr(S.SpecRsvGroup); }, "g1"},
    {"REQUIREDUSERLIST=ann", [](const ksrsv_t &S) { return SRCfgStr(S.RequiredUserList); }, "ann"},
    {"PRIORITY=-5", [](const ksrsv_t &S) { return std::to_string(S.Priority); }, "-5"},
    {"LOGLEVEL=4", [](const ksrsv_t &S) { return std::to_string(S.LogLevel); }, "4"},
    {"IDLETIME=10:00", [](const ksrsv_t &S) { return std::to_string(S.MaxIdleTime); }, "600"},
    {"SUBTYPE=3", [](const ksrsv_t &S) { return std::to_string(S.SubType); }, "3"},
    {"SUBTYPE=Benchmark", [](const ksrsv_t &S) { return std::to_string(S.SubType); }, "3"},
    {"SUBTYPE=nosuch", [](const ksrsv_t &S) { return std::to_string(S.SubType); }, "0"},
    {"ACCESS=DEDICATED",
     [](const ksrsv_t &S) { return std::to_string(bmisset(&S.Flags, krfExcludeAll)); }, "1"},
    {"ACCESS=DEDICATED ACCESS=shared",
     [](const ksrsv_t &S) { return std::to_string(bmisset(&S.Flags, krfExcludeAll)); }, "0"},
    {"FLAGS=deadline,[BYNAME]",
     [](const ksrsv_t &S) {
       // Flag names match in any case, and a name in square brackets counts as well.
       return std::to_string(bmisset(&S.Flags, krfDeadline)) +
              std::to_string(bmisset(&S.Flags, krfByName));
     },
     "11"},
    {"CHARGE=TRUE",
     [](const ksrsv_t &S) {
       return std::to_string(S.Charge) + std::to_string(bmisset(&S.Flags, krfCharge));
     },
     "11"},
    {"CHARGE=TRUE CHARGE=maybe",
     [](const ksrsv_t &S) {
       // A value that is neither true nor false moves Charge to 2 but leaves the flag that the
       // earlier TRUE set, hence "21". An explicit false, in the next row, clears both.
       return std::to_string(S.Charge) + std::to_string(bmisset(&S.Flags, krfCharge));
     },
     "21"},
    {"CHARGE=TRUE CHARGE=false",
     [](const ksrsv_t &S) {
       return std::to_string(S.Charge) + std::to_string(bmisset(&S.Flags, krfCharge));
     },
     "00"},
    {"VARIABLES=a=1;b",
     [](const ksrsv_t &S) {
       std::string T;
       // Read back through KSRAToString, each variable ends with ";", and one without a value
       // shows its bare name.
       KSRAToString(&S, ksraVariables, T, nullptr);
       return T;
     },
     "a=1;b;"},
    {"RSVACCESSLIST=r1,r2",
     [](const ksrsv_t &S) {
       // Slot 2 is read on purpose: two names must be followed by a null that ends the list.
       return (S.RsvAList == nullptr) ? std::string("(null)")
                                      : SRCfgStr(S.RsvAList[0]) + " " + SRCfgStr(S.RsvAList[1]) + " " +
                                            SRCfgStr(S.RsvAList[2]);
     },
     "r1 r2 (null)"},
    {"NODEFEATURES=[NONE]",
     [](const ksrsv_t &S) { return SRCfgBits(S.FBM) + "/" + std::to_string(S.FeatureMode); }, "/0"},
    {"MINMEM=2048",
     [](const ksrsv_t &S) {
       // Every entry is written out, so an extra ACL entry fails the row just as a wrong value
       // does.
       std::string T;
       for (const kacl_t *E = S.ACL; E != nullptr; E = E->Next)
         T += std::to_string(E->Type) + ":" + std::to_string(E->Cmp) + ":" +
              std::to_string(E->LVal) + " ";
       return T;
     },
     nullptr}, // filled below: one memory entry
    {"DISABLE=TRUE", [](const ksrsv_t &S) { return std::to_string(S.Disable); }, "1"},
    {"COMMENT=hello", [](const ksrsv_t &S) { return SRCfgMessages(&S); }, "hello"},
    {"PROFILE=nosuch",
     [](const ksrsv_t &S) { return SRCfgStr(S.Profile) + "|" + SRCfgMessages(&S); },
     "nosuch|ERROR: invalid profile specified"},
    {"DEPTH", [](const ksrsv_t &S) { return SRCfgMessages(&S); },
     "ALERT: cannot parse attribute 'DEPTH'"},
    {"NOSUCH=1", [](const ksrsv_t &S) { return SRCfgMessages(&S); },
     "ALERT: cannot parse attribute 'NOSUCH=1'"},
    {"DISABLEDTIMES=5",
     [](const ksrsv_t &S) { return std::to_string(S.DisabledTimes[0]) + "|" + SRCfgMessages(&S); },
     "0|cannot set SRCFG[r] attribute 'DISABLEDTIMES' to value: '5'"},
    {"PERIOD=bogus", [](const ksrsv_t &S) { return std::to_string(S.Period) + "|" + SRCfgMessages(&S); },
     "3|cannot set SRCFG[r] attribute 'PERIOD' to value: 'bogus'"},
  };
  const std::string MemWant = std::to_string(kaMemory) + ":" + std::to_string(kcmpGE) + ":2048 ";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Line);
    // The name must stay "r", since some expected messages contain SRCFG[r].
    ksrsv_t *SR = Make("r");
    ASSERT_NE(nullptr, SR);
    KSched.Time = KTEST_NOW + 1;
    // Rows with unknown or unreadable attributes expect SUCCESS too; such trouble is reported in
    // the record's messages, not in the return value.
    EXPECT_EQ(SUCCESS, KSRProcessConfig(SR, R.Line));
    EXPECT_EQ((R.Want != nullptr) ? std::string(R.Want) : MemWant, R.Get(*SR));
    // The record leaves the table before it is destroyed, so that the table keeps no pointer to it
    // and the next row can add "r" afresh.
    KSRRemoveTableEntry(SR);
    KSRDestroy(&SR);
  }
}

TEST_F(KSRConfigTest, NamedAttributeStampsTheRecordAndBadOnesDoNotStopTheLine)
{
  ksrsv_t *SR = Make("stamp");
  KSched.Time = KTEST_NOW + 50;
  // Two of the four words are bad, one without "=" and one with an unknown period. The good ones
  // after them must still apply, and Period keeps its default of kpDay.
  EXPECT_EQ(SUCCESS, KSRProcessConfig(SR, "garbage TASKCOUNT=3 PERIOD=xx DEPTH=4"));
  EXPECT_EQ(KTEST_NOW + 50, SR->MTime);
  EXPECT_EQ(3, SR->ReqTC);
  EXPECT_EQ(4, SR->Depth);
  EXPECT_EQ(kpDay, SR->Period);
  // Only a call with nothing to work on fails: an empty line or no record.
  EXPECT_EQ(FAILURE, KSRProcessConfig(SR, ""));
  EXPECT_EQ(FAILURE, KSRProcessConfig(nullptr, "DEPTH=1"));
}

TEST_F(KSRConfigTest, NodeFeaturesJoinedByAmpersandSetBothAndOrMode)
{
  ksrsv_t *SR = Make("feat");
  ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "NODEFEATURES=fasta&fastb"));
  // The "&" between the names selects kclOR. The text form below joins with a comma, so the mode
  // cannot be read back from it.
  EXPECT_EQ(kclOR, SR->FeatureMode);
  std::string T;
  ASSERT_EQ(SUCCESS, KSRAToString(SR, ksraNodeFeatures, T, nullptr));
  EXPECT_EQ("fasta,fastb", T);
}

TEST_F(KSRConfigTest, SetterTakesItsAttributesAndRefusesTheOthers)
{
  ksrsv_t *SR = Make("set");
  int Depth = 7;
  // The value always travels as void **, and the last argument says what it really points to: an
  // int here, a long for kdfLong, and the characters themselves for kdfString. A mismatch would
  // make the setter read the wrong type.
  EXPECT_EQ(SUCCESS, KSRSetAttr(SR, ksraDepth, reinterpret_cast<void **>(&Depth), kdfInt));
  EXPECT_EQ(7, SR->Depth);
  long Start = 3600;
  EXPECT_EQ(SUCCESS, KSRSetAttr(SR, ksraStartTime, reinterpret_cast<void **>(&Start), kdfLong));
  EXPECT_EQ(3600UL, SR->StartTime);
  char Idle[] = "12.75";
  EXPECT_EQ(SUCCESS, KSRSetAttr(SR, ksraStIdleTime, reinterpret_cast<void **>(Idle), kdfString));
  EXPECT_DOUBLE_EQ(12.75, SR->IdleTime);
  char Type[] = "meta";
  EXPECT_EQ(SUCCESS, KSRSetAttr(SR, ksraType, reinterpret_cast<void **>(Type), kdfString));
  EXPECT_EQ(krtMeta, SR->Type);

  struct Row { KSRAttrEnum A; const char *Val; };
  // Several of these, such as DAYS, TPN, FLAGS and PRIORITY, are accepted on a configuration line,
  // yet this setter must refuse them and leave the fields alone.
  const Row Refused[] = {{ksraDays, "Mon"},      {ksraTPN, "4"},       {ksraFlags, "DEADLINE"},
                         {ksraUserList, "ann"},  {ksraPriority, "3"},  {ksraActionTime, "1"},
                         {ksraRsvList, "x"},     {ksraIsDeleted, "1"}, {ksraMMB, "m"}};
  for (const Row &R : Refused) {
    SCOPED_TRACE(KSRsvAttr[R.A]);
    // The setter takes a non-const pointer, so the literal is copied into a writable string first.
    std::string V = R.Val;
    EXPECT_EQ(FAILURE, KSRSetAttr(SR, R.A, reinterpret_cast<void **>(V.data()), kdfString));
  }
  EXPECT_EQ(0, SR->TPN);
  EXPECT_EQ(0, SR->Priority);
  EXPECT_EQ(FAILURE, KSRSetAttr(SR, ksraDepth, nullptr, kdfString));
  char Bad[] = "three";
  EXPECT_EQ(FAILURE, KSRSetAttr(SR, ksraDepth, reinterpret_cast<void **>(Bad), kdfString));
  // The failed calls must not disturb the 7 set at the start.
  EXPECT_EQ(7, SR->Depth);
}

TEST_F(KSRConfigTest, DisabledTimesMarkZeroVacantAndNeverPassTheLastSlot)
{
  ksrsv_t *SR = Make("dt");
  // Filled beforehand to show that a list of three values writes slots 0 to 2 and does not clear
  // the rest.
  SR->DisabledTimes[3] = 99;
  char Few[] = "0,500,600";
  ASSERT_EQ(SUCCESS, KSRSetAttr(SR, ksraDisabledTimes, reinterpret_cast<void **>(Few), kdfString));
  // A 0 in the list is stored as 1, while 500 and 600 are stored as given.
  EXPECT_EQ(1UL, SR->DisabledTimes[0]);
  EXPECT_EQ(500UL, SR->DisabledTimes[1]);
  EXPECT_EQ(600UL, SR->DisabledTimes[2]);
  EXPECT_EQ(99UL, SR->DisabledTimes[3]) << "later slots keep their values";

  std::string Many;
  for (int I = 1; I <= KMAX_SRSV_DEPTH + 10; I++)
    Many += std::to_string(1000 + I) + ",";
  // TPN lies outside the array, so a change in it would reveal a write past the last slot.
  const int TPNBefore = SR->TPN;
  ASSERT_EQ(SUCCESS,
            KSRSetAttr(SR, ksraDisabledTimes, reinterpret_cast<void **>(Many.data()), kdfString));
  EXPECT_EQ(1000UL + KMAX_SRSV_DEPTH, SR->DisabledTimes[KMAX_SRSV_DEPTH - 1]);
  EXPECT_EQ(TPNBefore, SR->TPN);
}

TEST_F(KSRConfigTest, CheckGivesWeekWindowAndWarnsOfEndBeforeStart)
{
  ksrsv_t *W = Make("week");
  ASSERT_EQ(SUCCESS, KSRProcessConfig(W, "PERIOD=WEEK STARTTIME=1:00:00:00 ENDTIME=2:00:00:00"));
  ASSERT_EQ(SUCCESS, KSRCheckConfig(W));
  // For a weekly period the check carries the start and end over into the week window: one day is
  // 86400 and two days are 172800.
  EXPECT_EQ(86400UL, W->WStartTime);
  EXPECT_EQ(172800UL, W->WEndTime);
  EXPECT_EQ("", SRCfgMessages(W));

  ksrsv_t *D = Make("day");
  // No ENDTIME is given, so the end stays at its default, which lies before the start of 28800.
  ASSERT_EQ(SUCCESS, KSRProcessConfig(D, "STARTTIME=8:00:00"));
  ASSERT_EQ(SUCCESS, KSRCheckConfig(D));
  EXPECT_EQ("WARNING: invalid timeframe specified", SRCfgMessages(D));
  EXPECT_EQ(SUCCESS, KSRFind("day", nullptr)) << "a warning never drops the record";
  EXPECT_EQ(FAILURE, KSRCheckConfig(nullptr));
}

TEST_F(KSRConfigTest, LoaderAppliesEveryLineOfANameOnceInFileOrder)
{
  // The lines for "night" stand apart, with another name between them, yet must feed one record:
  // three lines, two records.
  std::string Cfg = "SRCFG[night] TASKCOUNT=2\n"
                    "SRCFG[other] DEPTH=5\n"
                    "SRCFG[night] HOSTLIST=n1 TASKCOUNT=4\n";
  KSched.Time = KTEST_NOW + 10;
  // A null name loads all names, and a null second argument selects the SRCFG lines; the profile
  // tests pass "RSVPROFILE" there.
  ASSERT_EQ(SUCCESS, KSRLoadConfigLines(nullptr, nullptr, Cfg.data()));
  ksrsv_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("night", &N));
  EXPECT_EQ(4, N->ReqTC) << "the later line wins";
  EXPECT_STREQ("n1", N->HostExp);
  ksrsv_t *O = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("other", &O));
  EXPECT_EQ(5, O->Depth);
  EXPECT_EQ(2U, KSRsv.size());
  EXPECT_EQ(FAILURE, KSRLoadConfigLines(nullptr, nullptr, nullptr)) << "no configuration text";
}

TEST_F(KSRConfigTest, LoaderChargesInstancesWhenTheAccountingManagerChargesAll)
{
  struct Row {
    const char *Name;
    const char *AMName;
    KAMReservationChargePolicyEnum Policy;
    const char *Line;
    kbool_t Want;
  };
  // The flag needs all three conditions: a named accounting manager, the policy kamrcpAll, and no
  // CHARGE=FALSE on the line. Each later row breaks just one of them.
  const Row Rows[] = {
      {"charges all", "am", kamrcpAll, "SRCFG[c] TASKCOUNT=1\n", TRUE},
      {"charges selected ones", "am", kamrcpSelect, "SRCFG[c] TASKCOUNT=1\n", FALSE},
      {"no accounting manager", "", kamrcpAll, "SRCFG[c] TASKCOUNT=1\n", FALSE},
      {"the line says no", "am", kamrcpAll, "SRCFG[c] TASKCOUNT=1 CHARGE=FALSE\n", FALSE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Every row loads the name "c", so the record of the row before must be gone or its flag could
    // carry over.
    ClearAll();
    KAMReset();
    KUStrCpy(KAM.Name, W.AMName, sizeof(KAM.Name));
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.ReservationChargePolicy = W.Policy;
    std::string Cfg = W.Line;
    ASSERT_EQ(SUCCESS, KSRLoadConfigLines(nullptr, nullptr, Cfg.data()));
    ksrsv_t *SR = nullptr;
    ASSERT_EQ(SUCCESS, KSRFind("c", &SR));
    EXPECT_EQ(W.Want, bmisset(&SR->Flags, krfCharge));
  }
  // KAM is global and ClearAll does not touch it, so the last row's settings are undone here.
  KAMReset();
}

TEST_F(KSRConfigTest, LoaderGoesThroughTheRegisteredEntryPoint)
{
  std::string Cfg = "SRCFG[viaslot] TASKCOUNT=3\n";
  ASSERT_EQ(SUCCESS, KSRLoadConfig(nullptr, nullptr, Cfg.data()));
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("viaslot", &SR));
  EXPECT_EQ(3, SR->ReqTC);
}

TEST_F(KSRConfigTest, NamedLoadNeedsALineOfThatName)
{
  std::string Cfg = "SRCFG[a] TASKCOUNT=1\nSRCFG[b] TASKCOUNT=2\n";
  // A name without a line fails and must leave no record behind. The same buffer is loaded again
  // below, so this call must also leave the text usable.
  EXPECT_EQ(FAILURE, KSRLoadConfigLines("c", nullptr, Cfg.data()));
  EXPECT_EQ(FAILURE, KSRFind("c", nullptr));
  ASSERT_EQ(SUCCESS, KSRLoadConfigLines("b", nullptr, Cfg.data()));
  EXPECT_EQ(FAILURE, KSRFind("a", nullptr));
  ksrsv_t *B = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("b", &B));
  EXPECT_EQ(2, B->ReqTC);
}

TEST_F(KSRConfigTest, ProfileLineBuildsAProfileAndLeavesNoStandingReservation)
{
  std::string Cfg = "RSVPROFILE[p1] TASKCOUNT=2 HOSTLIST=n[1-2]\n";
  // The profile is built from the line, but no record of that name may remain among the standing
  // reservations.
  ASSERT_EQ(SUCCESS, KSRLoadConfigLines(nullptr, "RSVPROFILE", Cfg.data()));
  EXPECT_EQ(FAILURE, KSRFind("p1", nullptr));
  krsv_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KRsvProfileFind("p1", &P));
  EXPECT_EQ(2, P->ReqTC);
  EXPECT_STREQ("n[1-2]", P->HostExp);
  EXPECT_EQ(TRUE, bmisset(&P->IFlags, krifReservationProfile));
  std::string Show;
  KRsvProfileConfigShow(0, 0, Show);
  EXPECT_NE(std::string::npos, Show.find("ReqTaskCount=2")) << Show;
  EXPECT_NE(std::string::npos, Show.find("RSVPROFILE[p1]")) << Show;
}

TEST_F(KSRConfigTest, ProfileLineNamingAStandingReservationIsRefused)
{
  ksrsv_t *SR = Make("shared");
  ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "TASKCOUNT=6"));
  std::string Cfg = "RSVPROFILE[shared] TASKCOUNT=2\n";
  // The load as a whole succeeds although its only line is refused; the refusal shows in the
  // unchanged record and the absent profile.
  ASSERT_EQ(SUCCESS, KSRLoadConfigLines(nullptr, "RSVPROFILE", Cfg.data()));
  ksrsv_t *Still = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("shared", &Still));
  EXPECT_EQ(SR, Still);
  EXPECT_EQ(6, Still->ReqTC);
  EXPECT_EQ(FAILURE, KRsvProfileFind("shared", nullptr));
}

TEST_F(KSRConfigTest, ProfileLineTakesOverARecordOnlyTheLineReaderMade)
{
  // Reading the configuration makes a record for every object line, profiles included.
  ksrsv_t *Made = Make("p2");
  ASSERT_NE(nullptr, Made);
  // Both p2 and s2 exist as bare records, never configured. Only p2 turns into a profile, because
  // the text also holds an SRCFG line for s2.
  std::string Cfg = "RSVPROFILE[p2] TASKCOUNT=3\nSRCFG[s2] TASKCOUNT=1\nRSVPROFILE[s2] DEPTH=1\n";
  Make("s2");
  ASSERT_EQ(SUCCESS, KSRLoadConfigLines(nullptr, "RSVPROFILE", Cfg.data()));
  krsv_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KRsvProfileFind("p2", &P));
  EXPECT_EQ(3, P->ReqTC);
  EXPECT_EQ(FAILURE, KSRFind("p2", nullptr));
  EXPECT_EQ(FAILURE, KRsvProfileFind("s2", nullptr)) << "an SRCFG line makes s2 a standing one";
  EXPECT_EQ(SUCCESS, KSRFind("s2", nullptr));
}

TEST_F(KSRConfigTest, DestroyClearsTheInstancesLinkToTheRecord)
{
  ksrsv_t *SR = Make("gone");
  krsv_t *R = Rsv("gone.1");
  // The link is made by hand in both directions, as destruction has to follow SR->R to find the
  // instance and reset its SR.
  R->SR = SR;
  SR->R[0] = R;
  // Fills several strings and a message so that the destroy has owned data to release.
  ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "OS=linux SYSJOBTEMPLATE=t PROFILE=p COMMENT=c"));
  ASSERT_EQ(SUCCESS, KSRRemoveTableEntry(SR));
  EXPECT_EQ(SUCCESS, KSRDestroy(&SR));
  EXPECT_EQ(nullptr, R->SR);
  ksrsv_t *Null = nullptr;
  // A pointer to null and a null argument both count as success, so callers need no check.
  EXPECT_EQ(SUCCESS, KSRDestroy(&Null));
  EXPECT_EQ(SUCCESS, KSRDestroy(nullptr));
}

TEST_F(KSRConfigTest, ShutdownFreesEveryRecordAndUnlinksTheInstances)
{
  ksrsv_t *SR = Make("end");
  Make("end2");
  krsv_t *R = Rsv("end.0");
  R->SR = SR;
  SR->R[0] = R;
  ASSERT_EQ(SUCCESS, KSRDirFreeTable()) << "registered by the reservation library";
  EXPECT_TRUE(KSRsv.empty());
  EXPECT_EQ(nullptr, R->SR) << "the instance stays, without a link to a freed record";
}

TEST_F(KSRConfigTest, DisableDestroysThePresentInstances)
{
  ksrsv_t *SR = Make("off");
  SR->R[0] = Rsv("off.0");
  SR->R[1] = Rsv("off.1");
  ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "DISABLE=TRUE"));
  EXPECT_EQ(nullptr, SR->R[0]);
  EXPECT_EQ(nullptr, SR->R[1]);
  // The instances must be gone from the reservation table too, not merely unlinked from the
  // record.
  EXPECT_EQ(0U, KRsvHT.size());
}

} // namespace

namespace {

TEST_F(KSRConfigTest, FirstSandboxFlagNamesTheSandbox)
{
  ksrsv_t *A = Make("grid1");
  ksrsv_t *B = Make("grid2");
  ASSERT_EQ(SUCCESS, KSRProcessConfig(A, "FLAGS=ALLOWGRID"));
  // The second record asks for both sandboxes, but the grid one already belongs to grid1, so grid2
  // gets only the other.
  ASSERT_EQ(SUCCESS, KSRProcessConfig(B, "FLAGS=allowgrid,ALLOWPRSV"));
  EXPECT_STREQ("grid1", KSched.GridSandboxRID);
  EXPECT_STREQ("grid2", KSched.PRsvSandboxRID);
  // Starts as NOTSET so that the TRUE below can only come from the call.
  kbool_t Global = NOTSET;
  EXPECT_EQ(SUCCESS, KSRUpdateGridSandboxes(&Global));
  EXPECT_EQ(TRUE, Global) << "a sandbox that names no peer is open to every one";
}

} // namespace
