// Restoring reservations from checkpoint records.
#include "KRsvCP.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KQOS.h"
#include "KRsvDir.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KRsvXML.h"
#include "KACL.h"
#include "KXML.h"
#include "KRsv.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// The standing reservations the tests know, by name, and the windows their instances have:
// the instance d periods ahead runs from 23:00 to 24:00 of that day (UTC).
std::map<std::string, ksrsv_t *> KRsvCPTestSR;
int KRsvCPTestRefreshes = 0;

// Drops the seconds since midnight UTC: for 1700000000 the remainder is 80000, which gives
// 1699920000.
long KRsvCPTestDay(long T)
{
  return T - T % 86400;
}

// The offset of 82800 seconds is 23 hours. D may be negative: -1 gives the window that opened at
// 23:00 yesterday.
long KRsvCPTestWindow(int D)
{
  return KRsvCPTestDay(KTEST_NOW) + D * 86400L + 82800;
}

int KRsvCPTestFind(const char *Name, ksrsv_t **SRP)
{
  // Looks up with find rather than operator[], so asking for an unknown name adds no null entry to
  // the map. *SRP is null whenever the result is FAILURE.
  auto It = KRsvCPTestSR.find(Name);
  *SRP = (It == KRsvCPTestSR.end()) ? nullptr : It->second;
  return (*SRP != nullptr) ? SUCCESS : FAILURE;
}

// Answers with the same one-hour window whatever standing reservation is asked about; only the
// period D moves it. The loader's time checks are therefore measured against KRsvCPTestWindow,
// which the test rows use as well.
int KRsvCPTestGetAttributes(const ksrsv_t *, int D, long *Start, long *Duration)
{
  *Start = KRsvCPTestWindow(D);
  *Duration = 3600;
  return SUCCESS;
}

int KRsvCPTestRefresh(ksrsv_t *)
{
  KRsvCPTestRefreshes++;
  return SUCCESS;
}

class KRsvCPTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    // The windows above are computed on UTC day boundaries, so the process must use UTC too. tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    KRsvTest::SetUp();
    KCredTableReset();
    KQOSTableReset();
    KCredRegister();
    KCPReset();
    // The expiration test depends on this limit: it loads records aged 3600 and 3601 seconds.
    KCP.CPExpirationTime = 3600;
    const krsvsrsvc_t S{KRsvCPTestFind, KRsvCPTestGetAttributes, KRsvCPTestRefresh};
    KRsvSetSRServices(&S);
    KRsvCPTestRefreshes = 0;
    Daily = std::make_unique<ksrsv_t>("daily");
    Daily->Period = kpDay;
    Daily->Depth = 2;
    // These values differ from the PROCS=1 that the instance records carry. A linked instance that
    // shows 3 tasks of 2 processors and 512 of memory must therefore have taken them from here and
    // not from its record.
    Daily->ReqTC = 3;
    Daily->DRes.Procs = 2;
    Daily->DRes.Mem = 512;
    Daily->OwnerPreemptQT = 77;
    KRsvCPTestSR["daily"] = Daily.get();
  }
  void TearDown() override
  {
    // The base teardown runs while Daily, the map and the services are still in place, so the SR
    // pointers of linked instances stay valid during it.
    KRsvTest::TearDown();
    KRsvSetSRServices(nullptr);
    KRsvCPTestSR.clear();
    KCredTableReset();
    KQOSTableReset();
    KCPReset();
  }

  // A checkpoint line for Name written Age seconds ago, with the given rsv attributes.
  static std::string Line(const char *Name, long Age, const std::string &Attrs)
  {
    // A record is a tag, the name, the time of writing and then the XML, separated by single
    // spaces. The name appears twice, outside and inside the XML, and both come from the same
    // argument. An Age of 10 gives the time KTEST_NOW - 10.
    return std::string("RESERVATION ") + Name + " " + std::to_string(KTEST_NOW - Age) +
           " <rsv Name=\"" + Name + "\" " + Attrs + "/>";
  }
  static std::string Window(long Start, long End)
  {
    return "starttime=\"" + std::to_string(Start) + "\" endtime=\"" + std::to_string(End) + "\"";
  }
  static krsv_t *Find(const char *Name)
  {
    // The lookup status is dropped, so the tests read a null result as "no such reservation".
    krsv_t *R = nullptr;
    KRsvFind(Name, &R);
    return R;
  }

  std::unique_ptr<ksrsv_t> Daily;
};

// The limit is inclusive: at an age of 3600 the record is still restored, at 3601 it is skipped.
// Skipping returns SUCCESS, so the status alone does not tell whether a reservation came back, and
// each case looks it up by name.
TEST_F(KRsvCPTest, RecordsOlderThanTheExpirationTimeAreSkipped)
{
  CaptureLog(9);
  const std::string W = Window(KTEST_NOW + 60, KTEST_NOW + 3600);
  EXPECT_EQ(SUCCESS, KRsvLoadCP(Line("old", 3601, W).c_str()));
  EXPECT_EQ(nullptr, Find("old"));
  EXPECT_NE(std::string::npos, LogText().find("The checkpoint has expired."));
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KRsvLoadCP(Line("edge", 3600, W).c_str()));
  krsv_t *R = Find("edge");
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(KTEST_NOW + 60, (long)R->StartTime);
  EXPECT_EQ(KTEST_NOW + 3600, (long)R->EndTime);
  EXPECT_EQ(std::string::npos, LogText().find("The checkpoint has expired."));
  // The oldest time there is counts as expired, without the age wrapping round.
  const std::string Oldest = "RESERVATION far -9223372036854775808 <rsv Name=\"far\" " + W + "/>";
  EXPECT_EQ(SUCCESS, KRsvLoadCP(Oldest.c_str()));
  EXPECT_EQ(nullptr, Find("far"));
}

TEST_F(KRsvCPTest, UnreadableRecordsRestoreNothing)
{
  struct Row {
    const char *Name, *Line, *Log;
  };
  // A null Log means that only the failure and the absent reservation are checked. The time out of
  // range is larger than 9223372036854775807, the 64-bit maximum, so it has to be refused as
  // malformed instead of being clamped to a usable time.
  const Row Rows[] = {
      {"empty line", "", nullptr},
      {"no time", "RESERVATION r", nullptr},
      {"time not a number", "RESERVATION r 17000x <rsv Name=\"r\"/>",
       "malformed reservation checkpoint record"},
      {"time out of range", "RESERVATION r 99999999999999999999 <rsv Name=\"r\"/>",
       "malformed reservation checkpoint record"},
      {"no XML", "RESERVATION r 1700000000 plain text", "The checkpoint data does not contain XML."},
      {"broken XML", "RESERVATION r 1700000000 <rsv Name=\"r\"",
       "The checkpoint data does not contain valid XML ("},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    CaptureLog(9);
    EXPECT_EQ(FAILURE, KRsvLoadCP(Rw.Line));
    EXPECT_EQ(nullptr, Find("r"));
    if (Rw.Log != nullptr) {
      EXPECT_NE(std::string::npos, LogText().find(Rw.Log)) << LogText();
    }
  }
  EXPECT_EQ(FAILURE, KRsvLoadCP(nullptr));
  EXPECT_EQ(0, KSched.A[kxoRsv]) << "no temporary record is left behind";
}

// The record is only 100 seconds old, so it passes the expiration check; what stops it is the
// window, which closed an hour ago. Unlike an expired record, this one returns FAILURE, and it
// must leave the reservation count at zero.
TEST_F(KRsvCPTest, EndedReservationIsNotRecreatedAndItsEndIsAnnounced)
{
  CaptureLog(9);
  EXPECT_EQ(FAILURE,
            KRsvLoadCP(Line("gone", 100, Window(KTEST_NOW - 7200, KTEST_NOW - 3600)).c_str()));
  EXPECT_EQ(nullptr, Find("gone"));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Unable to create a reservation from checkpoint XML."));
  EXPECT_NE(std::string::npos, Log.find("Reservation gone has ended.")) << Log;
  EXPECT_EQ(0, KSched.A[kxoRsv]);
}

// The record names only Label and Priority. Attributes it leaves out, here the 4 processors, must
// keep their live values, and the record must stay at the same address because other holders may
// point to it.
TEST_F(KRsvCPTest, ExistingReservationIsUpdatedInPlace)
{
  krsv_t *Live = Rsv("live", krtUser, KTEST_NOW, KTEST_NOW + 3600, 4);
  const std::string L = Line("live", 10, "Label=\"restored\" Priority=\"9\"");
  EXPECT_EQ(SUCCESS, KRsvLoadCP(L.c_str()));
  EXPECT_EQ(Live, Find("live"));
  EXPECT_EQ(1u, KRsvHT.size());
  EXPECT_STREQ("restored", Live->Label);
  EXPECT_EQ(9, Live->Priority);
  EXPECT_EQ(4, Live->DRes.Procs);
  EXPECT_EQ(1, KSched.A[kxoRsv]);
}

TEST_F(KRsvCPTest, NewReservationCarriesTheSavedState)
{
  // The creation iteration is taken from the running scheduler, while the creation time comes from
  // the record, so the two checks below have different sources.
  KSched.Iteration = 12;
  // ISACTIVE describes the moment of writing. After the load it must appear as krfWasActive with
  // krfIsActive clear, while an ordinary flag such as DEADLINE comes back unchanged.
  const std::string L = Line("fresh", 10,
      Window(KTEST_NOW + 60, KTEST_NOW + 3600) +
      " flags=\"ISACTIVE,DEADLINE\" Label=\"lab\" Priority=\"5\" comment=\"a b\""
      " ctime=\"1690000000\" SpecName=\"spec\" GlobalID=\"g.1\" RsvParent=\"p\""
      " AAccount=\"physics\" AUser=\"alice\" SubType=\"Idle\" StatTBPS=\"11\" ReqTaskCount=\"6\"");
  ASSERT_EQ(SUCCESS, KRsvLoadCP(L.c_str()));
  krsv_t *R = Find("fresh");
  ASSERT_NE(nullptr, R);
  EXPECT_FALSE(bmisset(&R->Flags, krfIsActive));
  EXPECT_TRUE(bmisset(&R->Flags, krfWasActive));
  EXPECT_TRUE(bmisset(&R->Flags, krfDeadline));
  EXPECT_EQ(krtUser, R->Type) << "an untyped record becomes a user reservation";
  EXPECT_EQ(-1, R->DRes.Procs) << "no resources named: whole-node tasks";
  EXPECT_STREQ("lab", R->Label);
  EXPECT_EQ(5, R->Priority);
  EXPECT_STREQ("a b", R->Comment);
  EXPECT_EQ(1690000000UL, R->CTime);
  EXPECT_EQ(12, R->CIteration);
  EXPECT_STREQ("spec", R->SpecName);
  EXPECT_STREQ("g.1", R->SystemRID);
  EXPECT_STREQ("p", R->RsvParent);
  EXPECT_STREQ("p", R->RsvGroup) << "the parent names the group";
  ASSERT_NE(nullptr, R->A);
  EXPECT_STREQ("physics", R->A->Name);
  ASSERT_NE(nullptr, R->U);
  EXPECT_STREQ("alice", R->U->Name);
  EXPECT_EQ(krsubIdle, R->SubType);
  EXPECT_EQ(11, R->TBPS);
  EXPECT_EQ(6, R->ReqTC);
  EXPECT_EQ(1u, KRsvHT.size());
  EXPECT_EQ(1, KSched.A[kxoRsv]) << "the temporary record is gone";
}

// The counterpart of the whole-node default: once the record names resources, its 2 processors
// must not be replaced by -1.
TEST_F(KRsvCPTest, NamedResourcesAreKept)
{
  const std::string L = Line("two", 10, Window(KTEST_NOW + 60, KTEST_NOW + 3600) +
                                            " Resources=\"PROCS=2\"");
  ASSERT_EQ(SUCCESS, KRsvLoadCP(L.c_str()));
  ASSERT_NE(nullptr, Find("two"));
  EXPECT_EQ(2, Find("two")->DRes.Procs);
}

// Each requested name is anchored at both ends, so that n1 cannot also match n10, and the results
// are joined by commas. HostExpIsSpecified becomes 2 in this case, which the checks tell apart
// from a plain yes or no.
TEST_F(KRsvCPTest, RequestedNodesWithoutExpressionBecomeAnchoredExpression)
{
  Node("n1", 4);
  Node("n2", 4);
  const std::string L = Line("nodes", 10, Window(KTEST_NOW + 60, KTEST_NOW + 3600) +
                                              " ReqNodeList=\"n1,n2\"");
  ASSERT_EQ(SUCCESS, KRsvLoadCP(L.c_str()));
  krsv_t *R = Find("nodes");
  ASSERT_NE(nullptr, R);
  ASSERT_NE(nullptr, R->HostExp);
  EXPECT_STREQ("^n1$,^n2$", R->HostExp);
  EXPECT_EQ(2, R->HostExpIsSpecified);
  EXPECT_EQ(2, KNLCount(&R->ReqNL)) << "a plain reservation keeps its requested nodes";
}

// Slot is the index in Daily->R and equals the number of periods ahead. A Depth of 2 accepts the
// offsets 0, 1 and 2, so three slots are used and offset 3 is refused.
TEST_F(KRsvCPTest, StandingInstancesAreLinkedOrDestroyed)
{
  const std::string Standing = " flags=\"STANDINGRSV\" RsvParent=\"daily\" Resources=\"PROCS=1\"";
  // Yesterday's row ends at KTEST_NOW + 600, so it is not refused as already ended. It falls only
  // because its start belongs to period -1.
  const long Yesterday = KRsvCPTestWindow(-1);
  struct Row {
    const char *Name;
    long Start, End;
    std::string Extra;
    int Slot; // -1: destroyed
    const char *Log;
  };
  // The expected window is 3600 seconds from 23:00. "moved start" keeps the end but begins 60
  // seconds late, and "longer" keeps the start but lasts 7200 seconds, so start and length are
  // each tested alone. The last two rows keep the right window and change only the account or the
  // hosts.
  const Row Rows[] = {
      {"today", KRsvCPTestWindow(0), KRsvCPTestWindow(0) + 3600, "", 0, nullptr},
      {"tomorrow", KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 3600, "", 1, nullptr},
      {"depth two", KRsvCPTestWindow(2), KRsvCPTestWindow(2) + 3600, "", 2, nullptr},
      {"beyond depth", KRsvCPTestWindow(3), KRsvCPTestWindow(3) + 3600, "", -1,
       "reservation for specified period no longer needed - destroying reservation"},
      {"yesterday, started", Yesterday, KTEST_NOW + 600, "", -1,
       "reservation for specified period no longer needed - destroying reservation"},
      {"moved start", KRsvCPTestWindow(1) + 60, KRsvCPTestWindow(1) + 3600, "", -1,
       "reservation time constraints have changed - destroying reservation"},
      {"longer", KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 7200, "", -1,
       "reservation time constraints have changed - destroying reservation"},
      {"other account", KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 3600, " AAccount=\"physics\"",
       -1, "reservation account or user credentials have changed - destroying reservation"},
      {"other hosts", KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 3600,
       " HostExp=\"n[1-2]\" HostExpIsSpecified=\"TRUE\"", -1,
       "reservation host expression/constraints have changed - destroying reservation"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Empties the slots so that each row is judged by itself. The reservations linked by earlier
    // rows stay in the table, which is why the count after the loop is 3.
    for (krsv_t *&Slot : Daily->R)
      Slot = nullptr;
    CaptureLog(9);
    // Rw refers into the array, so the pointer difference is the row's index. It yields daily.0,
    // daily.1 and so on, and a name that no earlier row used keeps the loader off the path that
    // updates an existing reservation.
    std::string Name = std::string("daily.") + std::to_string(&Rw - Rows);
    const std::string L = Line(Name.c_str(), 10, Window(Rw.Start, Rw.End) + Standing + Rw.Extra);
    const int RC = KRsvLoadCP(L.c_str());
    krsv_t *R = Find(Name.c_str());
    // A refused instance may leave nothing behind: neither a table entry nor a pointer in any
    // slot, which would dangle after the destroy.
    if (Rw.Slot < 0) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_EQ(nullptr, R);
      for (krsv_t *Slot : Daily->R)
        EXPECT_EQ(nullptr, Slot);
      EXPECT_NE(std::string::npos, LogText().find(Rw.Log)) << LogText();
      continue;
    }
    EXPECT_EQ(SUCCESS, RC);
    ASSERT_NE(nullptr, R);
    EXPECT_EQ(R, Daily->R[Rw.Slot]);
    EXPECT_EQ(Daily.get(), R->SR);
    EXPECT_EQ(3, R->ReqTC);
    EXPECT_EQ(2, R->DRes.Procs);
    EXPECT_EQ(512, R->DRes.Mem);
    EXPECT_EQ(77, R->OwnerPreemptQT);
    EXPECT_STREQ("daily", R->RsvGroup);
  }
  EXPECT_EQ(3, KSched.A[kxoRsv]) << "only the three linked instances remain";
}

// Both records have the same valid window for tomorrow and differ only in the feature list, so the
// missing gpu feature is what decides the second one.
TEST_F(KRsvCPTest, InstanceWithOtherFeaturesIsDestroyedSilently)
{
  KFeaturesReset();
  kbitmap_t Want;
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("gpu", kAdd, &Want));
  bmcopy(&Daily->FBM, &Want);
  const std::string Matching = Line("f.ok", 10, Window(KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 3600) +
      " flags=\"STANDINGRSV\" RsvParent=\"daily\" ReqFeatureList=\"gpu\"");
  EXPECT_EQ(SUCCESS, KRsvLoadCP(Matching.c_str()));
  EXPECT_NE(nullptr, Find("f.ok"));
  // f.ok occupies slot 1, the slot f.no would need. Emptying it by hand rules out an occupied slot
  // as the cause of the refusal below.
  Daily->R[1] = nullptr;
  const std::string Other = Line("f.no", 10, Window(KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 3600) +
      " flags=\"STANDINGRSV\" RsvParent=\"daily\"");
  EXPECT_EQ(FAILURE, KRsvLoadCP(Other.c_str()));
  EXPECT_EQ(nullptr, Find("f.no"));
  KFeaturesReset();
}

// For a linked instance the anchored expression is the only thing left that names the requested
// nodes. A plain reservation, tested above, keeps its requested list beside the expression.
TEST_F(KRsvCPTest, InstanceTakesAnchoredNodesAndDropsRequestedList)
{
  Node("n1", 4);
  const std::string L = Line("inst", 10, Window(KRsvCPTestWindow(1), KRsvCPTestWindow(1) + 3600) +
      " flags=\"STANDINGRSV\" RsvParent=\"daily\" ReqNodeList=\"n1\"");
  ASSERT_EQ(SUCCESS, KRsvLoadCP(L.c_str()));
  krsv_t *R = Find("inst");
  ASSERT_NE(nullptr, R);
  EXPECT_STREQ("^n1$", R->HostExp);
  EXPECT_EQ(2, R->HostExpIsSpecified);
  EXPECT_EQ(TRUE, KNLIsEmpty(&R->ReqNL));
}

TEST_F(KRsvCPTest, StandingRecordWithoutItsParentIsRefused)
{
  // No entry for "weekly" is in KRsvCPTestSR, so KRsvCPTestFind answers FAILURE with a null
  // pointer.
  CaptureLog(9);
  const std::string L = Line("orphan", 10, Window(KTEST_NOW + 60, KTEST_NOW + 3600) +
                                               " flags=\"STANDINGRSV\" RsvParent=\"weekly\"");
  EXPECT_EQ(FAILURE, KRsvLoadCP(L.c_str()));
  EXPECT_EQ(nullptr, Find("orphan"));
  EXPECT_NE(std::string::npos,
            LogText().find("parent reservation not located - destroying reservation orphan"));
  EXPECT_EQ(0, KSched.A[kxoRsv]);
  // Without the standing flag the parent is only a name.
  const std::string Plain = Line("child", 10, Window(KTEST_NOW + 60, KTEST_NOW + 3600) +
                                                 " RsvParent=\"weekly\"");
  EXPECT_EQ(SUCCESS, KRsvLoadCP(Plain.c_str()));
  EXPECT_NE(nullptr, Find("child"));
}

// A round trip through writer and loader. The saved reservation is destroyed before the load,
// because with the name still in the table the loader would only update the live record, and the
// checks would pass on values that had never been restored.
TEST_F(KRsvCPTest, WrittenCheckpointFormRestoresTheReservation)
{
  knode_t *A = Node("n1", 8), *B = Node("n2", 8);
  krsv_t *R = Rsv("saved", krtUser, KTEST_NOW + 60, KTEST_NOW + 3660, 2);
  KNLAdd(&R->NL, A, 2);
  KNLAdd(&R->NL, B, 2);
  KUStrDup(&R->Comment, "two words, \"quoted\"");
  KUStrDup(&R->Label, "lab");
  bmset(&R->Flags, krfDeadline);
  R->TBPS = 99;
  R->Priority = 3;
  KACLSet(&R->ACL, kaUser, "bob", kcmpSEQ, knmNeutralAffinity, nullptr, FALSE);
  // Entries with flags (kept by an entry in a byte of its own): each comes back with its own.
  struct FlagRow {
    KAttrEnum Type;
    const char *Name;
    std::vector<unsigned int> Flags;
  };
  const std::vector<FlagRow> Flagged = {{kaGroup, "staff", {kaclDeny}},
                                        {kaAcct, "proj", {kaclRequired}},
                                        {kaClass, "batch", {kaclXOR, kaclHPEnable}},
                                        {kaQOS, "high", {kaclCredLock}}};
  for (const FlagRow &F : Flagged) {
    // A fresh bitmap for each entry keeps the flags of one row from leaking into the next.
    kbitmap_t B;
    for (unsigned int Bit : F.Flags)
      bmset(&B, Bit);
    ASSERT_EQ(SUCCESS, KACLSet(&R->ACL, F.Type, F.Name, kcmpSEQ, knmNeutralAffinity, &B, TRUE));
  }
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KRsvToXML(R, &E, nullptr, kfmAVP));
  std::string Line = "RESERVATION saved " + std::to_string(KTEST_NOW - 5) + " ";
  // The XML has to be appended: Line already holds the tag, the name and the time, which the
  // loader expects in front of it. The element tree is no longer needed once its text is in Line.
  ASSERT_EQ(SUCCESS, KXMLToKString(E, Line, nullptr, TRUE, FALSE));
  KXMLDestroyE(&E);
  ASSERT_EQ(SUCCESS, KRsvDestroy(&R, TRUE));
  ASSERT_EQ(nullptr, Find("saved"));

  ASSERT_EQ(SUCCESS, KRsvLoadCP(Line.c_str())) << Line;
  krsv_t *C = Find("saved");
  ASSERT_NE(nullptr, C);
  EXPECT_EQ(KTEST_NOW + 60, (long)C->StartTime);
  EXPECT_EQ(KTEST_NOW + 3660, (long)C->EndTime);
  // Blanks and double quotes inside an attribute value come back intact only if writer and parser
  // agree on the escaping.
  EXPECT_STREQ("two words, \"quoted\"", C->Comment);
  EXPECT_STREQ("lab", C->Label);
  EXPECT_TRUE(bmisset(&C->Flags, krfDeadline));
  EXPECT_EQ(99, C->TBPS);
  EXPECT_EQ(3, C->Priority);
  EXPECT_EQ(2, C->DRes.Procs);
  bool Bob = false;
  for (const kacl_t *E2 = C->ACL; E2 != nullptr; E2 = E2->Next)
    Bob = Bob || (E2->Type == kaUser && E2->Name != nullptr && strcmp(E2->Name, "bob") == 0);
  EXPECT_TRUE(Bob) << "the access entry comes back";
  for (const FlagRow &F : Flagged) {
    const kacl_t *Got = nullptr;
    for (const kacl_t *E2 = C->ACL; E2 != nullptr && Got == nullptr; E2 = E2->Next)
      if (E2->Type == F.Type && E2->Name != nullptr && strcmp(E2->Name, F.Name) == 0)
        Got = E2;
    ASSERT_NE(nullptr, Got) << F.Name;
    // Walks the whole range of flags and not just the wanted ones, so a stray extra flag fails as
    // surely as a lost one. For "batch" only kaclXOR and kaclHPEnable may be set.
    for (unsigned int Bit = kaclNONE; Bit < kaclLAST; ++Bit) {
      const bool Want = std::find(F.Flags.begin(), F.Flags.end(), Bit) != F.Flags.end();
      EXPECT_EQ(Want ? TRUE : FALSE, bmisset(&Got->Flags, Bit)) << F.Name << " flag " << KACLFlags[Bit];
    }
  }
  EXPECT_STREQ("^n1$,^n2$", C->HostExp) << "the nodes it held are asked for again";
  EXPECT_EQ(2, C->HostExpIsSpecified);
  EXPECT_EQ(1, KSched.A[kxoRsv]);
}

// The status of the restore must pass through the directory unchanged, failure included. With
// nothing registered the same call answers SUCCESS, so SUCCESS from the directory does not prove
// that a reservation was restored.
TEST_F(KRsvCPTest, CheckpointLoaderReachesTheRestoreThroughTheDirectory)
{
  const std::string L = Line("via", 10, Window(KTEST_NOW + 60, KTEST_NOW + 3600));
  ASSERT_EQ(SUCCESS, KRsvDirLoadCP(L.c_str()));
  EXPECT_NE(nullptr, Find("via"));
  EXPECT_EQ(FAILURE, KRsvDirLoadCP("RESERVATION r 1700000000 no xml"));
  // Unregistered, a line is passed over without effect.
  KRsvDirSet(nullptr);
  const std::string Other = Line("other", 10, Window(KTEST_NOW + 60, KTEST_NOW + 3600));
  EXPECT_EQ(SUCCESS, KRsvDirLoadCP(Other.c_str()));
  EXPECT_EQ(nullptr, Find("other"));
}

// A restart loads the reservations before the managers report any node: written by the real
// writer with its nodes held, loaded with no node known, the reservation must take exactly
// the nodes it held as they are reported, whatever form its host request had. n10 is a
// node whose name begins with that of a held one.
TEST_F(KRsvCPTest, ReservationTakesItsNodesWhenTheyAreReportedAfterTheLoad)
{
  struct Case {
    const char *What;
    const char *HostExp; // null: placed by a task count
    std::vector<const char *> Held;
  };
  const Case Cases[] = {
      {"a list of names", "l:n1,n2", {"n1", "n2"}},
      {"one name in another case", "l:N2", {"n2"}},
      {"a pattern", "x:^n1$", {"n1"}},
      {"a pattern of two alternatives", "x:^n1$,^n3$", {"n1", "n3"}},
      {"a range", "r:n[2-3]", {"n2", "n3"}},
      {"a task count", nullptr, {"n2"}},
  };
  // Nodes are reported in this order. The Held lists follow it too, because the final comparison
  // is between ordered vectors.
  const char *All[] = {"n1", "n2", "n3", "n10"};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    KNodeTableReset();
    KNodeRegister();
    for (const char *Name : All)
      Node(Name, 1);
    krsv_t *R = Rsv("held", krtUser, KTEST_NOW - 60, KTEST_NOW + 3600, -1);
    for (const char *Name : C.Held) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeFind(Name, &N));
      KNLAdd(&R->NL, N, 1);
    }
    if (C.HostExp != nullptr) {
      KUStrDup(&R->HostExp, C.HostExp);
      R->HostExpIsSpecified = TRUE;
    } else {
      // Without a host expression the reservation asks for one task, so the held node n2 can be
      // recovered only from the node list in the record.
      R->ReqTC = 1;
    }
    std::string Record;
    ASSERT_EQ(SUCCESS, KRsvToCPString(R, Record));
    // The reservation must go before the node table is reset, since its node list points to nodes
    // of that table. It also frees the name for the load.
    ASSERT_EQ(SUCCESS, KRsvDestroy(&R, TRUE));
    // The writer returns only the body of the record; the tag, name and time in front of it are
    // added here.
    const std::string L = "RESERVATION held " + std::to_string(KTEST_NOW - 5) + " " + Record;

    KNodeTableReset();
    KNodeRegister();
    ASSERT_EQ(SUCCESS, KRsvLoadCP(L.c_str())) << L;
    krsv_t *Back = Find("held");
    ASSERT_NE(nullptr, Back);
    EXPECT_EQ(0, KNLCount(&Back->NL)) << "no node is known yet";
    // The nodes arrive one at a time, and after each one the reservations' expressions are matched
    // against it. A node must be taken when it appears, without waiting for the rest.
    for (const char *Name : All)
      ASSERT_EQ(SUCCESS, KNodeUpdateResExpression(Node(Name, 1), TRUE, FALSE));

    std::vector<std::string> Got;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&Back->NL, I, &N) == SUCCESS && N != nullptr; I++)
      Got.emplace_back(N->Name);
    // The comparison is exact, so a missing node, a node taken twice or n10 slipping in through a
    // loose match on n1 would all fail.
    EXPECT_EQ(std::vector<std::string>(C.Held.begin(), C.Held.end()), Got) << L;
    // Removes the reservation before the next case resets the node table and uses the name "held"
    // again.
    ASSERT_EQ(SUCCESS, KRsvDestroy(&Back, TRUE));
  }
}

} // namespace
