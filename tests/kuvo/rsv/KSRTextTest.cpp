/*
 * Turns standing reservations into text and back: single attributes, the configuration listing,
 * checkpoint records, diagnosis XML and a reservation profile. Records are mostly filled through
 * KSRProcessConfig from a configuration line, rendered, and compared with exact text. The
 * checkpoint tests then read that text back, either into a separate record or into the live one of
 * the same name. Both fixtures empty the standing reservation table before and after a test, so
 * the listings hold just what the test added.
 */
#include "KSRText.h"

#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KCP.h"
#include "KCPLoad.h"
#include "KCPObject.h"
#include "KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KSRTextTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSRFreeTable();
  }
  void TearDown() override
  {
    KSRFreeTable();
    KRsvTest::TearDown();
  }
  // A null Line leaves the record with its defaults. The record belongs to the table, which
  // TearDown frees.
  static ksrsv_t *Make(const char *Name, const char *Line)
  {
    ksrsv_t *SR = nullptr;
    EXPECT_EQ(SUCCESS, KSRAdd(Name, &SR));
    // ASSERT macros work only in functions returning void, so this helper uses EXPECT and has to
    // guard against a null record itself.
    if (SR != nullptr && Line != nullptr) {
      EXPECT_EQ(SUCCESS, KSRProcessConfig(SR, Line));
    }
    return SR;
  }
};

TEST_F(KSRTextTest, AttributeTexts)
{
  struct Row {
    const char *Name, *Line;
    KSRAttrEnum A;
    bool Verbose;
    // An empty text also means that the call must return FAILURE, so callers can tell "nothing to
    // show" from a shown value.
    const char *Want; // "" = not rendered
  };
  // Several rows come in pairs, plain and verbose: a value at its default is hidden in the plain
  // form and spelled out in the verbose one. Lists follow a fixed order and not the input, so
  // "Sun,Mon" gives "Mon,Sun" and "byname,DEADLINE" gives "DEADLINE,BYNAME". Times come out in
  // seconds, so 1:00:00 gives 3600.
  const Row Rows[] = {
    {"days in week order, Sunday last", "DAYS=Sun,Mon", ksraDays, false, "Mon,Sun"},
    {"days ALL renders nothing", "DAYS=ALL", ksraDays, false, ""},
    {"days none set renders nothing", "DAYS=x", ksraDays, false, ""},
    {"depth", "DEPTH=3", ksraDepth, false, "3"},
    {"depth 0 renders nothing", "DEPTH=0", ksraDepth, false, ""},
    {"charge not set is hidden", nullptr, ksraCharge, false, ""},
    {"charge not set, verbose", nullptr, ksraCharge, true, "NOTSET"},
    {"charge false", "CHARGE=no", ksraCharge, false, "FALSE"},
    {"charge user unset, verbose", nullptr, ksraChargeUser, true, "NONE"},
    {"disable false hidden", nullptr, ksraDisable, false, ""},
    {"disable false verbose", nullptr, ksraDisable, true, "FALSE"},
    {"start time", "STARTTIME=1:00:00", ksraStartTime, false, "3600"},
    {"maxjob always", nullptr, ksraMaxJob, false, "0"},
    {"period", "PERIOD=minute", ksraPeriod, false, "MINUTE"},
    {"task count 0 hidden", nullptr, ksraTaskCount, false, ""},
    {"task count 0 verbose", nullptr, ksraTaskCount, true, "0"},
    {"idle statistic two decimals", nullptr, ksraStIdleTime, true, "0.00"},
    {"flags by name", "FLAGS=byname,DEADLINE", ksraFlags, false, "DEADLINE,BYNAME"},
    {"type", nullptr, ksraType, false, "User"},
    {"resources of a whole node hidden", nullptr, ksraResources, false, ""},
    {"not rendered: priority", "PRIORITY=4", ksraPriority, true, ""},
    {"not rendered: tpn", "TPN=4", ksraTPN, true, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksrsv_t *SR = Make("t", R.Line);
    kbitmap_t Mode;
    if (R.Verbose)
      bmset(&Mode, kcmVerbose);
    // The old content proves that the call empties the output even when it renders nothing.
    std::string Out = "junk";
    int Rc = KSRAToString(SR, R.A, Out, &Mode);
    EXPECT_EQ(R.Want, Out);
    EXPECT_EQ(R.Want[0] != '\0' ? SUCCESS : FAILURE, Rc);
    // Every row uses the name "t", so the record has to go before the next row can start from
    // defaults.
    KSRRemoveTableEntry(SR);
    KSRDestroy(&SR);
  }
}

TEST_F(KSRTextTest, DisabledTimesSkipVacantEntriesAndStopAtTheEnd)
{
  ksrsv_t *SR = Make("d", nullptr);
  SR->DisabledTimes[0] = 500;
  SR->DisabledTimes[1] = 1;
  SR->DisabledTimes[2] = 700;
  // Entry 3 stays 0 and ends the list, so 900 is never reached. The 1 in entry 1 marks a vacant
  // place and is passed over.
  SR->DisabledTimes[4] = 900;
  std::string Out;
  ASSERT_EQ(SUCCESS, KSRAToString(SR, ksraDisabledTimes, Out, nullptr));
  EXPECT_EQ("500,700", Out);
}

TEST_F(KSRTextTest, ConfigListingOfADayReservation)
{
  Make("night", "DAYS=Mon,Tue HOSTLIST=n1,n2 STARTTIME=20:00:00 TASKCOUNT=2");
  // This record has neither tasks nor hosts, which keeps it out of the plain listing.
  Make("empty", "DEPTH=4");
  std::string Out;
  ASSERT_EQ(SUCCESS, KSRConfigShow(0, 0, Out));
  // PERIOD=DAY and MAXJOB=0 appear although the line did not set them. 20:00:00 is written as
  // 72000 seconds, and each attribute is followed by a blank, also the last one before the line
  // end.
  EXPECT_EQ("SRCFG[night] DAYS=Mon,Tue HOSTLIST=n1,n2 MAXJOB=0 PERIOD=DAY STARTTIME=72000 "
            "TASKCOUNT=2 \n",
            Out);
  ASSERT_EQ(SUCCESS, KSRConfigShow(1, 0, Out));
  EXPECT_NE(std::string::npos, Out.find("SRCFG[empty]")) << "verbose lists every record";
  ksrsv_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KSRFind("night", &N));
  // A nonzero last argument asks for one parameter. The call still succeeds but clears the listing
  // left in Out.
  ASSERT_EQ(SUCCESS, KSRShow(N, Out, 0, 5));
  EXPECT_EQ("", Out) << "a single parameter lists nothing";
  EXPECT_EQ(FAILURE, KSRShow(nullptr, Out, 0, 0));
}

TEST_F(KSRTextTest, CheckpointTextRoundTripsStatisticsTimesAndCharge)
{
  ksrsv_t *SR = Make("cp", "TASKCOUNT=2 CHARGE=false");
  SR->IdleTime = 12.75;
  SR->TotalTime = 100.5;
  SR->DisabledTimes[0] = 1700001000;
  SR->DisabledTimes[1] = 1;
  SR->DisabledTimes[2] = 1700002000;
  std::string Buf;
  ASSERT_EQ(SUCCESS, KSRToString(SR, Buf));
  // The task count is absent, because the checkpoint text carries state and not the configured
  // size. Times are joined by commas and statistics have two decimals.
  EXPECT_EQ("<srsv CHARGE=\"FALSE\" DISABLEDTIMES=\"1700001000,1700002000\" "
            "STIDLETIME=\"12.75\" STTOTALTIME=\"100.50\"/>",
            Buf);

  // This record is built outside the table, so reading the text touches no live reservation.
  ksrsv_t Copy("copy");
  ASSERT_EQ(SUCCESS, KSRFromString(&Copy, Buf.c_str()));
  EXPECT_DOUBLE_EQ(12.75, Copy.IdleTime);
  EXPECT_DOUBLE_EQ(100.5, Copy.TotalTime);
  EXPECT_EQ(FALSE, Copy.Charge);
  EXPECT_EQ(1700001000UL, Copy.DisabledTimes[0]);
  // The vacant entry is lost on the way, so the time from entry 2 closes up into entry 1.
  EXPECT_EQ(1700002000UL, Copy.DisabledTimes[1]) << "vacant entries are not written";
  // Text that is not a complete element is refused.
  EXPECT_EQ(FAILURE, KSRFromString(&Copy, "<srsv"));
  EXPECT_EQ(FAILURE, KSRToString(nullptr, Buf));
}

TEST_F(KSRTextTest, FromXMLIgnoresNamesInOtherCase)
{
  ksrsv_t SR("x");
  // Attribute names match by exact case, so DEPTH gives 4 and depth is passed over. An unknown
  // name does not make the call fail.
  ASSERT_EQ(SUCCESS, KSRFromString(&SR, "<srsv depth=\"9\" DEPTH=\"4\" NOSUCH=\"1\"></srsv>"));
  EXPECT_EQ(4, SR.Depth);
  ASSERT_EQ(SUCCESS, KSRFromString(&SR, "<srsv depth=\"9\"></srsv>"));
  // With no matching attribute the earlier value stays; it is not reset to a default.
  EXPECT_EQ(4, SR.Depth);
}

TEST_F(KSRTextTest, CheckpointLoadCopiesStateIntoTheLiveRecordOnly)
{
  ksrsv_t *Live = Make("live", "TASKCOUNT=2 DEPTH=3");
  // DEPTH alone gives the record no tasks and no hosts.
  ksrsv_t *Bare = Make("bare", "DEPTH=3");
  const char *XML = "<srsv DEPTH=\"9\" DISABLEDTIMES=\"1700005000\" STIDLETIME=\"7.25\" "
                    "STTOTALTIME=\"30\"></srsv>";
  ASSERT_EQ(SUCCESS, KSRLoadCP("live", XML));
  EXPECT_EQ(1700005000UL, Live->DisabledTimes[0]);
  EXPECT_DOUBLE_EQ(7.25, Live->IdleTime);
  EXPECT_DOUBLE_EQ(30.0, Live->TotalTime);
  // The text says 9, but the load copies just the state, meaning the disabled times and the
  // statistics.
  EXPECT_EQ(3, Live->Depth) << "the configuration stays authoritative";

  // The load reports success even though it restores nothing.
  ASSERT_EQ(SUCCESS, KSRLoadCP("bare", XML));
  EXPECT_EQ(0UL, Bare->DisabledTimes[0]) << "a record without tasks or hosts is not restored";
  EXPECT_EQ(2U, KSRsv.size()) << "the temporary record never joins the table";
}

TEST_F(KSRTextTest, DiagnosisListCarriesOnlyRenderedAttributesAndTheAccessEntries)
{
  ksrsv_t *SR = Make("diag", "TASKCOUNT=2 PRIORITY=5 CLASSLIST=batch");
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "srsv"));
  KSRToXML(SR, E, KSRDiagAttrList);
  char Val[64] = "";
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "TASKCOUNT", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("2", Val);
  EXPECT_EQ(SUCCESS, KXMLGetAttr(E, "NAME", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("diag", Val);
  // PRIORITY is set on the record but has no text form, so it is left out of the element instead
  // of being written empty.
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "PRIORITY", nullptr, Val, sizeof(Val)));
  // The one child comes from CLASSLIST=batch, since access entries become child elements and not
  // attributes.
  EXPECT_EQ(1, E->CCount);
  KXMLDestroyE(&E);
}

TEST_F(KSRTextTest, JobCountNeedsAJob)
{
  EXPECT_EQ(FAILURE, KSRUpdateJobCount(nullptr, TRUE));
}

} // namespace

namespace {

// Serves the tests from here to the end of the file, which add their records themselves with
// KSRAdd.
class KSRCheckpointTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSRFreeTable();
  }
  void TearDown() override
  {
    KSRFreeTable();
    KRsvTest::TearDown();
  }
};

// Writes the standing reservation records into a scratch file and returns its text.
std::string SRCkptWrite()
{
  kckpt_t CP{};
  CP.fp = tmpfile();
  EXPECT_NE(nullptr, CP.fp);
  if (CP.fp == nullptr)
    return "";
  EXPECT_EQ(SUCCESS, KCPStoreSRList(&CP));
  std::string Text;
  // The stream stands at its end after the write, and C requires repositioning between writing and
  // reading.
  rewind(CP.fp);
  char Line[4096];
  // A record longer than the buffer arrives in pieces, which the appending joins again.
  while (fgets(Line, sizeof(Line), CP.fp) != nullptr)
    Text += Line;
  fclose(CP.fp);
  return Text;
}

TEST_F(KSRCheckpointTest, WritesRecordsWithTasksOrHostsAndRestoresThem)
{
  ksrsv_t *Kept = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("kept", &Kept));
  Kept->ReqTC = 2;
  Kept->IdleTime = 12.75;
  Kept->DisabledTimes[0] = 1700009000;
  ksrsv_t *Empty = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("empty", &Empty));
  // A disabled time alone does not earn a record; without tasks or hosts nothing is written.
  Empty->DisabledTimes[0] = 1700009000;
  ksrsv_t *Purged = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("purged", &Purged));
  Purged->ReqTC = 1;
  // This one has a task and would be written if it were not marked as deleted.
  Purged->IsDeleted = TRUE;

  const std::string Text = SRCkptWrite();
  char Want[256];
  // The columns are the record type, the name right-aligned to 20 places, the time and then the
  // XML text.
  snprintf(Want, sizeof(Want), "%-9s %20s %9ld <srsv DISABLEDTIMES=\"1700009000\" "
           "STIDLETIME=\"12.75\"/>\n", "SRES", "kept", KTEST_NOW);
  EXPECT_EQ(std::string(Want), Text);

  // The record read back restores the live standing reservation of that name.
  Kept->IdleTime = 0.0;
  // The live values are wiped so that the ones checked below can only come from the text.
  Kept->DisabledTimes[0] = 0;
  // KCPLoadSR takes a writable buffer, so it gets a copy and Text stays as written.
  std::string Line = Text;
  ASSERT_EQ(SUCCESS, KCPLoadSR(Line.data()));
  EXPECT_DOUBLE_EQ(12.75, Kept->IdleTime);
  EXPECT_EQ(1700009000UL, Kept->DisabledTimes[0]);
}

} // namespace

namespace {

// The names of the srsv children of E, joined by ",".
std::string SRDiagNames(const kxml_t *E)
{
  std::string Out;
  for (int I = 0; E != nullptr && I < E->CCount; I++) {
    char Name[KMAX_NAME + 1] = "";
    // A null child or one without a name is passed over, and a null E gives an empty text.
    if (E->C[I] == nullptr || KXMLGetAttr(E->C[I], "NAME", nullptr, Name, sizeof(Name)) == FAILURE)
      continue;
    if (!Out.empty())
      Out += ",";
    Out += Name;
  }
  return Out;
}

TEST_F(KSRCheckpointTest, DiagnosisAnswersTheNamedOrEveryStandingReservation)
{
  KSRAdd("a", nullptr);
  KSRAdd("b", nullptr);
  struct Row { const char *Name; const char *Op; const char *Want; };
  const Row Rows[] = {{"no filter lists all", nullptr, "a,b"},
                      {"filter names one", "b", "b"},
                      {"filter names none", "zz", ""}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksocket_t S{};
    ASSERT_EQ(SUCCESS, KXMLCreateE(&S.RDE, "Data"));
    // The filter travels as the "op" attribute of the request element; leaving it out asks for
    // all.
    if (R.Op != nullptr)
      KXMLSetAttr(S.RDE, "op", R.Op, kdfString);
    // The answer is built in S.SDE. A name that matches nothing still succeeds, with an empty Data
    // element.
    EXPECT_EQ(SUCCESS, KSRDiagXML(&S, nullptr, "admin"));
    ASSERT_NE(nullptr, S.SDE);
    EXPECT_STREQ("Data", S.SDE->Name);
    EXPECT_EQ(R.Want, SRDiagNames(S.SDE));
    // Request and answer are separate trees and the test frees both in each round.
    KXMLDestroyE(&S.SDE);
    KXMLDestroyE(&S.RDE);
  }
  EXPECT_EQ(FAILURE, KSRDiagXML(nullptr, nullptr, nullptr));
}

} // namespace

namespace {

TEST_F(KSRCheckpointTest, AccessListLinesRenderBackAndTheTimeLimitHasAnXMLForm)
{
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("acl", &SR));
  ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "USERLIST=ann,bob GROUPLIST!=staff MAXTIME=1:00:00"));
  std::string Users, Groups, Limit, LimitXML;
  ASSERT_EQ(SUCCESS, KSRAToString(SR, ksraUserList, Users, nullptr));
  EXPECT_NE(std::string::npos, Users.find("ann")) << Users;
  EXPECT_NE(std::string::npos, Users.find("bob")) << Users;
  ASSERT_EQ(SUCCESS, KSRAToString(SR, ksraGroupList, Groups, nullptr));
  EXPECT_NE(std::string::npos, Groups.find("staff")) << Groups;
  EXPECT_EQ(std::string::npos, Groups.find("ann")) << "each list shows its own type";
  kbitmap_t XML;
  bmset(&XML, kcmXML);
  ASSERT_EQ(SUCCESS, KSRAToString(SR, ksraTimeLimit, LimitXML, &XML));
  // 1:00:00 in plain seconds, the form chosen by the kcmXML bit.
  EXPECT_EQ("3600", LimitXML);
  ASSERT_EQ(SUCCESS, KSRAToString(SR, ksraTimeLimit, Limit, nullptr));
  EXPECT_NE("3600", Limit) << "the display form is the access-list text";

  int Entries = 0, Negated = 0;
  for (const kacl_t *E = SR->ACL; E != nullptr; E = E->Next) {
    Entries++;
    if (E->Type == kaGroup && E->Cmp == kcmpSNE)
      Negated++;
  }
  // Two users, one group and the time limit give one entry each.
  EXPECT_EQ(4, Entries);
  EXPECT_EQ(1, Negated) << "a negated list keeps its operator";
}

TEST_F(KSRCheckpointTest, ProfileFromAStandingReservationTakesItsPlacementSettings)
{
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("conv", &SR));
  ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "TASKCOUNT=4 HOSTLIST=n1 FLAGS=DEADLINE "
                                          "RSVACCESSLIST=r1 SYSJOBTEMPLATE=t1 DEPTH=5"));
  // Set directly and after the configuration line, so the profile must take it from the field.
  SR->Duration = 600;
  krsv_t P;
  ASSERT_EQ(SUCCESS, KSRToRsvProfile(SR, &P));
  EXPECT_STREQ("conv", P.Name);
  EXPECT_EQ(4, P.ReqTC);
  EXPECT_STREQ("n1", P.HostExp);
  EXPECT_EQ(TRUE, bmisset(&P.Flags, krfDeadline));
  ASSERT_NE(nullptr, P.RsvAList);
  EXPECT_STREQ("r1", P.RsvAList[0]);
  // The list ends with a null pointer, and that is how its length is known.
  EXPECT_EQ(nullptr, P.RsvAList[1]);
  EXPECT_STREQ("t1", P.SysJobTemplate);
  EXPECT_EQ(600, P.Duration);
  EXPECT_EQ(TRUE, bmisset(&P.IFlags, krifReservationProfile));
  EXPECT_EQ(FAILURE, KSRToRsvProfile(nullptr, &P));
  // The profile owns its copies.
  KUFree(reinterpret_cast<void **>(&P.HostExp));
  KUFree(reinterpret_cast<void **>(&P.SysJobTemplate));
  // The entry goes before the array that holds the pointer to it. P itself is on the stack, so
  // just its members are freed.
  KUFree(reinterpret_cast<void **>(&P.RsvAList[0]));
  KUFree(reinterpret_cast<void **>(&P.RsvAList));
  KACLFreeList(&P.ACL);
}

} // namespace
