/*
 * Checks how a series of statistics intervals is put together for a time range, taking past days
 * from DAY files and the present day from the intervals in memory, and how such series become XML
 * profile elements. A test usually creates a credential, gives it a series or writes a DAY file,
 * sets the scheduler clock and then asks for a range, comparing slot by slot. Interval length,
 * clock, statistics directory and credential tables are global state, so the order of these steps
 * matters. The last three tests build profiles on a second thread while the main thread writes,
 * and join it before they look at the results.
 */
#include "KStatValidate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KGMetric.h"
#include "KStatAttr.h"
#include "KStatFile.h"
#include "KStatDir.h"
#include "KStatJobUsage.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

// Midnight of the day whose file the tests write or expect as DAY.Mon_Mar_04_2024.
constexpr long Mar4 = Mar5 - 86400;
constexpr long Mar3 = Mar5 - 2 * 86400;

// Keeps each output series it hands out and frees them at tear-down, so a test that stops early at
// a failed ASSERT still releases them.
class KStatValidateTest : public KStatDirFixture {
 protected:
  // A new output series of Cap slots, freed by the fixture.
  kust_t **Out(int Cap)
  {
    // The allocator works on untyped pointer arrays for credentials and nodes alike, hence the
    // cast.
    kust_t **A = nullptr;
    EXPECT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), Cap));
    Outs.push_back(A);
    return A;
  }
  void TearDown() override
  {
    for (kust_t **&A : Outs)
      KStatPDestroy(&A, ksoCred, -1);
    KStatDirFixture::TearDown();
  }

  // Writes the DAY file of Day for user "ann" holding 48 intervals, TJC Base + i.
  void WriteDay(kgcred_t *U, long Day, int Base)
  {
    // This fills the user's own record with the 48 intervals of 1800 s that make up a day. A test
    // that also needs intervals of today must set them after this call.
    GiveSeries(&U->Stat, Day, 48, Base);
    long Keep = KSched.Time;
    // The clock stands at 00:01 of the following day during the write, so the day being written is
    // already over. The old time is put back afterwards.
    KSched.Time = Day + 86400 + 60;
    ASSERT_EQ(SUCCESS, KStatWritePeriodPStats(Day + 3600, kpDay));
    KSched.Time = Keep;
  }

  static std::string Attr(const kxml_t *E, const char *Name)
  {
    // The marker tells a missing attribute from one that is present but empty.
    std::string V = "<absent>";
    KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }

  std::vector<kust_t **> Outs;
};

TEST_F(KStatValidateTest, RefusesBadRangesBeforeAllocating)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  GiveSeries(&Ann->Stat, Mar5, 4);
  kust_t **A = Out(10);
  struct Row { const char *Name; long Start, End; int Slots; };
  // Each row breaks one rule. The fourth spans about 4,000,000,000 / 1800, or 2.2 million,
  // intervals while asking for only 5 slots, so the width of the range has to be judged apart from
  // the slot count.
  const Row Rows[] = {
    {"end before start", Mar5 + 7200, Mar5 + 3600, 2},
    {"no slots", Mar5, Mar5 + 3600, 0},
    {"more slots than the output holds", Mar5, Mar5 + 86400, 11},
    {"range of too many intervals", 1, 4000000000L, 5},
    {"too many slots asked", Mar5, Mar5 + 3600, static_cast<int>(KSTAT_MAX_PROFILE_SLOTS + 1)},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KStatValidatePData(kxoUser, "ann", &Ann->Stat, A, R.Start, R.End,
                                          Mar5 + 36000, FALSE, R.Slots, nullptr));
    // The rows share one output, and slots that are still null show that a refused call left no
    // intervals behind.
    for (int I = 0; I < 10; I++)
      EXPECT_EQ(nullptr, A[I]) << I;
  }
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Data");
  // The XML form refuses a reversed range and an overlong one too, and the child count of 0 shows
  // that no half-built element was attached.
  EXPECT_EQ(FAILURE, KCredProfileToXML(kxoUser, "ann", nullptr, Mar5 + 7200, Mar5, Mar5 + 36000,
                                       nullptr, FALSE, FALSE, E));
  EXPECT_EQ(FAILURE, KCredProfileToXML(kxoUser, "ann", nullptr, 1, 4000000000L, Mar5 + 36000,
                                       nullptr, FALSE, FALSE, E));
  EXPECT_EQ(0, E->CCount);
  KXMLDestroyE(&E);
}

TEST_F(KStatValidateTest, MissingArgumentsAndRecordsWithoutSeries)
{
  KTestLog Log;
  Log.Start(3);
  kust_t **A = Out(4);
  EXPECT_EQ(FAILURE, KStatValidatePData(kxoUser, "ann", nullptr, A, Mar5, Mar5 + 3600, -1, FALSE,
                                        3, nullptr));
  kust_t Plain{};
  EXPECT_EQ(FAILURE, KStatValidatePData(kxoUser, "ann", &Plain, nullptr, Mar5, Mar5 + 3600, -1,
                                        FALSE, 3, nullptr));
  // A record without a series is no error, unlike a null record or a null output: the call
  // succeeds and the first slot stays null.
  EXPECT_EQ(SUCCESS, KStatValidatePData(kxoUser, "ann", &Plain, A, Mar5, Mar5 + 3600, -1, FALSE,
                                        3, nullptr));
  EXPECT_EQ(nullptr, A[0]);
  knust_t NS{};
  knode_t N{};
  EXPECT_EQ(FAILURE, KStatValidateNPData(nullptr, &NS, nullptr, Mar5, Mar5 + 3600, -1, 3));
  EXPECT_EQ(FAILURE, KStatValidateNPData(&N, nullptr, nullptr, Mar5, Mar5 + 3600, -1, 3));
  EXPECT_NE(std::string::npos, Log.Text().find("Invalid arguments passed to this function."));
}

// Yesterday 12:00 to today 10:00 in 1800 s intervals: 45 slots, 24 from yesterday's DAY file
// (its first 24 intervals passed over) and 21 from memory.
TEST_F(KStatValidateTest, JoinsYesterdaysFileWithTodaysIntervals)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  // The file is written first because both steps fill the same record. In the other order,
  // yesterday's values would take the place of today's.
  WriteDay(Ann, Mar4, 1);        // TJC 1..48 yesterday
  GiveSeries(&Ann->Stat, Mar5, 21, 100); // TJC 100..120 today, 00:00 to 10:00
  // At 10:10 the interval that began at 10:00 is the current one, which makes 21 intervals since
  // midnight.
  KSched.Time = Mar5 + 10 * 3600 + 600;

  kust_t **A = Out(45);
  ASSERT_EQ(SUCCESS, KStatValidatePData(kxoUser, "ann", &Ann->Stat, A, Mar4 + 12 * 3600,
                                        Mar5 + 10 * 3600, -1, FALSE, 45, nullptr));
  for (int I = 0; I < 45; I++) {
    SCOPED_TRACE(I);
    ASSERT_NE(nullptr, A[I]);
    EXPECT_EQ(Mar4 + 12 * 3600 + 1800L * I, A[I]->StartTime);
    // Slot 0 is yesterday's 12:00 interval, the 25th of its day, so it holds 25. Slot 23 holds 48,
    // and slot 24 is today's midnight with 100.
    EXPECT_EQ((I < 24) ? 25 + I : 100 + (I - 24), A[I]->JC);
  }
}

TEST_F(KStatValidateTest, DaysWithoutUsableDataGiveEmptyIntervals)
{
  kgcred_t *Ann = nullptr, *Bob = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  const std::string Day4 = Path("DAY.Mon_Mar_04_2024");
  struct Row { const char *Name, *Text; };
  // Every row with text has 7 as its count, so a value taken from an unusable file would show up
  // as 7 where 0 is expected. A value such as 7*48 stands for 48 intervals of 7. The 900 s row
  // holds 96 values because its day has twice as many intervals.
  const Row Rows[] = {
    {"missing file", nullptr},
    {"not XML", "this is not xml"},
    {"another object only",
     "<Data><user ID=\"bob\"><Profile SpecDuration=\"1800\" TJC=\"7*48\"/></user></Data>"},
    {"no Profile child", "<Data><user ID=\"ann\"><stats TJC=\"7*48\"/></user></Data>"},
    {"written with 900 s intervals",
     "<Data><user ID=\"ann\"><Profile SpecDuration=\"900\" TJC=\"7*96\"/></user></Data>"},
    {"no interval duration",
     "<Data><user ID=\"ann\"><Profile TJC=\"7*48\"/></user></Data>"},
  };
  GiveSeries(&Ann->Stat, Mar5, 2, 100);
  KSched.Time = Mar5 + 3600;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The file of the row before is removed, otherwise a row without text would read it.
    unlink(Day4.c_str());
    if (R.Text != nullptr)
      std::ofstream(Day4) << R.Text;
    kust_t **A = Out(50);
    ASSERT_EQ(SUCCESS, KStatValidatePData(kxoUser, "ann", &Ann->Stat, A, Mar4, Mar5 + 1800, -1,
                                          FALSE, 50, nullptr));
    // A day that can't be used still fills its 48 slots with zeroed intervals carrying the right
    // start times. This keeps today's two values in slots 48 and 49 instead of sliding to the
    // front.
    for (int I = 0; I < 48; I++) {
      ASSERT_NE(nullptr, A[I]);
      EXPECT_EQ(Mar4 + 1800L * I, A[I]->StartTime);
      EXPECT_EQ(0, A[I]->JC);
    }
    EXPECT_EQ(100, A[48]->JC);
    EXPECT_EQ(101, A[49]->JC);
  }
}

TEST_F(KStatValidateTest, FilterKeepsStartTimesAndDropsOtherStatistics)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  // The StartTime pair gives the first and last interval, 00:30 and 01:00, matching the two values
  // of each statistic.
  std::ofstream(Path("DAY.Mon_Mar_04_2024"))
      << "<Data><user ID=\"ann\"><Profile SpecDuration=\"1800\" StartTime=\""
      << Mar4 + 1800 << "," << Mar4 + 3600 << "\" TJC=\"4,5\" TQT=\"60*2\"/></user></Data>";
  GiveSeries(&Ann->Stat, Mar5, 1);
  kbitmap_t Only{};
  // Only the job count is let through, so the queue time of 60 read without a filter must come out
  // as 0.
  bmset(&Only, kstaTJC);
  struct Row { const char *Name; const kbitmap_t *Filter; unsigned long WantQT; };
  const Row Rows[] = {{"no filter", nullptr, 60}, {"TJC only", &Only, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kust_t **A = Out(3);
    ASSERT_EQ(SUCCESS, KStatValidatePData(kxoUser, "ann", &Ann->Stat, A, Mar4, Mar4 + 3600,
                                          Mar5 + 600, FALSE, 3, R.Filter));
    // Values are placed by start time and not by their position in the list. The range opens at
    // 00:00, so slot 0 is empty and 4 goes to slot 1.
    EXPECT_EQ(0, A[0]->JC); // the file starts one interval later
    EXPECT_EQ(4, A[1]->JC);
    EXPECT_EQ(5, A[2]->JC);
    EXPECT_EQ(R.WantQT, A[1]->TotalQTS);
    EXPECT_EQ(Mar4 + 3600, A[2]->StartTime);
  }
}

// A range after the first interval held in memory needs no file: it is served even when
// the statistics directory is gone.
TEST_F(KStatValidateTest, RangeWithinMemoryNeedsNoFile)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  GiveSeries(&Ann->Stat, Mar5, 10, 1);
  // The directory doesn't exist, so this range can succeed only if it is answered from memory.
  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/gone/", Dir.c_str());
  KSched.Time = Mar5 + 5 * 3600;
  kust_t **A = Out(4);
  ASSERT_EQ(SUCCESS, KStatValidatePData(kxoUser, "ann", &Ann->Stat, A, Mar5 + 3600,
                                        Mar5 + 3 * 3600, -1, FALSE, 4, nullptr));
  // The count is 1 at 00:00 and grows by one per half hour, which makes 3 at 01:00 and 6 at 02:30.
  // With four slots asked for, the 03:00 interval is not part of the result.
  const int Want[] = {3, 4, 5, 6};
  for (int I = 0; I < 4; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Want[I], A[I]->JC);
  }
}

TEST_F(KStatValidateTest, NodeSeriesReadsResourcesAndMetricsByName)
{
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  ASSERT_EQ(SUCCESS, KGResInitialize());
  // Another metric is registered ahead of "power", so the name from the file can't match just by
  // being first in the registry.
  ASSERT_GT(KUGenericGetIndex(keGMetrics, "temp", kAdd), 0);
  // The node placed first in the file has 99 processors, a value that would appear if the reader
  // took the first node rather than the one whose NODEID matches.
  std::ofstream(Path("DAY.Mon_Mar_04_2024"))
      << "<Data><node NODEID=\"other\"><stats><Profile SpecDuration=\"1800\" CProc=\"99*48\"/>"
         "</stats></node><node NODEID=\"n1\"><stats><Profile SpecDuration=\"1800\" "
         "CProc=\"16*48\" GMetric.power=\"7.50*2,0*46\" AGRes.gpu=\"3*48\" IStatCount=\"48\" "
         "STARTTIME=\""
      << Mar4 << "," << Mar4 + 47 * 1800 << "\"/></stats></node></Data>";
  knode_t N{};
  strcpy(N.Name, "n1");
  // The node gets its series by hand: room for 60 intervals, with a single one in use that starts
  // at today's midnight.
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&N.Stat.IStat), 60));
  void *R = nullptr;
  ASSERT_EQ(SUCCESS, KStatCreate(&R, ksoNode));
  KStatPInit(R, ksoNode, 0, Mar5);
  N.Stat.IStat[0] = static_cast<knust_t *>(R);
  N.Stat.IStatCount = 1;
  KSched.Time = Mar5 + 600;

  knust_t **A = nullptr;
  // The range needs 49 slots, 48 for yesterday and one for today's first interval.
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), 49));
  ASSERT_EQ(SUCCESS, KStatValidateNPData(&N, &N.Stat, A, Mar4, Mar5, -1, 49));
  int Power = KUGenericGetIndex(keGMetrics, "power", kVerify);
  int Gpu = KUGenericGetIndex(keGRes, "gpu", kVerify);
  ASSERT_GT(Power, 0); // a metric new to the registry is added
  ASSERT_GT(Gpu, 0);   // so is a resource
  std::string V;
  // The list 7.50*2,0*46 covers slots 0 and 1 with 7.50, so slot 1 is the last with a value and
  // slot 2 the first without.
  ASSERT_EQ(SUCCESS, KStatAToString(A[1], ksoNode, knstGMetric, Power, V));
  EXPECT_EQ("7.50", V);
  ASSERT_EQ(SUCCESS, KStatAToString(A[2], ksoNode, knstGMetric, Power, V));
  // How a zero metric is written is left open: empty, "0" and "0.00" are all accepted.
  EXPECT_TRUE(V.empty() || V == "0" || V == "0.00") << V;
  ASSERT_EQ(SUCCESS, KStatAToString(A[5], ksoNode, knstAGRes, Gpu, V));
  EXPECT_EQ("3", V);
  ASSERT_EQ(SUCCESS, KStatAToString(A[5], ksoNode, knstCProc, 0, V));
  EXPECT_EQ("16", V);
  EXPECT_EQ(static_cast<unsigned long>(Mar4 + 5 * 1800), A[5]->StartTime);
  EXPECT_EQ(static_cast<unsigned long>(Mar5), A[48]->StartTime);
  // Neither array is in the fixture's list of outputs, so the test frees both itself.
  KStatPDestroy(&A, ksoNode, -1);
  KStatPDestroy(&N.Stat.IStat, ksoNode, -1);
}

TEST_F(KStatValidateTest, ProfileElementsByObjectAndStatistic)
{
  kgcred_t *Ann = nullptr, *Def = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  ASSERT_EQ(SUCCESS, KUserAdd("DEFAULT", &Def));
  kqos_t *QDef = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("DEFAULT", &QDef));
  // All three objects have the same series. The single child expected in each row therefore
  // depends on how DEFAULT is treated for the type, and not on which object has data.
  GiveSeries(&Ann->Stat, Mar5, 4, 1);
  GiveSeries(&Def->Stat, Mar5, 4, 1);
  GiveSeries(&QDef->Stat, Mar5, 4, 1);
  KSched.Time = Mar5 + 7200 + 60;
  long End = Mar5 + 5400;

  // SName picks one statistic, while null or "Stat" asks for the whole set. A null StartTime means
  // that the attribute must be absent.
  struct Row {
    const char *Name;
    KXMLOTypeEnum Type;
    const char *SName;
    kbool_t Summary, Client, AsChild;
    const char *Elem, *ID, *Child, *TJC, *StartTime;
  };
  // The rows keep a pointer into this string, so it has to outlive them.
  const std::string Starts = std::to_string(Mar5) + "," + std::to_string(End);
  const Row Rows[] = {
    {"users leave DEFAULT out", kxoUser, "Stat", FALSE, FALSE, FALSE, "user", "ann", "Profile",
     "1,2,3,4", Starts.c_str()},
    {"QoS keep DEFAULT", kxoQOS, nullptr, FALSE, FALSE, FALSE, "qos", "DEFAULT", "Profile",
     "1,2,3,4", Starts.c_str()},
    {"one statistic", kxoUser, "tjc", FALSE, FALSE, FALSE, "user", "ann", "Profile", "1,2,3,4",
     nullptr},
    {"summary", kxoUser, "TJC", TRUE, FALSE, FALSE, "user", "ann", "stats", "10", nullptr},
    {"values as children", kxoUser, "TJC", FALSE, TRUE, TRUE, "user", "ann", "Profile",
     "1,2,3,4", nullptr},
  };
  // The summary row adds the four intervals, 1 + 2 + 3 + 4, into a single 10 under "stats" instead
  // of "Profile". The "tjc" row shows that statistic names match in any case.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.ReportProfileStatsAsChild = R.AsChild;
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "Data");
    ASSERT_EQ(SUCCESS, KCredProfileToXML(R.Type, nullptr, R.SName, Mar5, End, -1, nullptr,
                                         R.Summary, R.Client, E));
    ASSERT_EQ(1, E->CCount);
    kxml_t *O = E->C[0], *P = nullptr;
    EXPECT_STREQ(R.Elem, O->Name);
    EXPECT_EQ(R.ID, Attr(O, "ID"));
    ASSERT_EQ(SUCCESS, KXMLGetChild(O, R.Child, nullptr, &P));
    EXPECT_EQ("4", Attr(P, "Count"));
    EXPECT_EQ("60", Attr(P, "MaxCount"));
    EXPECT_EQ("1800", Attr(P, "SpecDuration"));
    if (R.AsChild) {
      kxml_t *C = nullptr;
      ASSERT_EQ(SUCCESS, KXMLGetChild(P, "TJC", nullptr, &C));
      EXPECT_STREQ(R.TJC, C->Val);
      EXPECT_EQ("<absent>", Attr(P, "TJC"));
    } else {
      EXPECT_EQ(R.TJC, Attr(P, "TJC"));
    }
    EXPECT_EQ(R.StartTime != nullptr ? R.StartTime : "<absent>", Attr(P, "StartTime"));
    // When one statistic is named, the exact attribute count proves that no other statistic
    // slipped in. With values as children, TJC is an element and leaves 3 attributes.
    if (R.SName != nullptr && strcmp(R.SName, "Stat") != 0) {
      EXPECT_EQ(R.AsChild ? 3 : 4, P->ACount); // Count, MaxCount, SpecDuration (and TJC)
    }
    KXMLDestroyE(&E);
  }
  // The flag is global, so it is cleared before the calls below, which expect the plain form.
  KSched.ReportProfileStatsAsChild = FALSE;

  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Data");
  ASSERT_EQ(SUCCESS, KCredProfileToXML(kxoUser, "ann", "TJC", Mar5, End, -1, nullptr, FALSE,
                                       FALSE, E));
  EXPECT_EQ(1, E->CCount);
  KXMLDestroyE(&E);
  // Without an interval duration a range can't be divided into slots, and the call has to fail.
  KStat.P.IStatDuration = 0;
  KXMLCreateE(&E, "Data");
  EXPECT_EQ(FAILURE, KCredProfileToXML(kxoUser, "ann", "TJC", Mar5, End, -1, nullptr, FALSE,
                                       FALSE, E));
  EXPECT_EQ(FAILURE, KCredProfileToXML(kxoUser, "ann", "TJC", Mar5, End, -1, nullptr, FALSE,
                                       FALSE, nullptr));
  KXMLDestroyE(&E);
}

// With credential discovery the DAY files of the range name credentials that are then
// created; a request handler's shared form never changes the tables.
TEST_F(KStatValidateTest, DiscoveryCreatesCredentialsNamedInDayFiles)
{
  std::ofstream(Path("DAY.Mon_Mar_04_2024"))
      << "<Data><user ID=\"zed\"><Profile SpecDuration=\"1800\" TJC=\"1*48\"/></user>"
         "<user ID=\"yan\"><Profile SpecDuration=\"1800\" TJC=\"1*48\"/></user></Data>";
  KSched.CredDiscovery = TRUE;
  KSched.Time = Mar5 + 3600;
  struct Row { const char *Name; bool Shared; bool Want; };
  // The shared form must come first: the main thread form creates both users, and they would then
  // be found whatever the shared form did.
  const Row Rows[] = {{"shared form", true, false}, {"main thread", false, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "Data");
    int RC = R.Shared ? KCredProfileToXMLShared(kxoUser, nullptr, "TJC", Mar4, Mar5 + 1800, -1,
                                                nullptr, FALSE, FALSE, E)
                      : KCredProfileToXML(kxoUser, nullptr, "TJC", Mar4, Mar5 + 1800, -1,
                                          nullptr, FALSE, FALSE, E);
    // Both forms succeed. They differ only in whether the names found in the file reach the user
    // table.
    EXPECT_EQ(SUCCESS, RC);
    KXMLDestroyE(&E);
    kgcred_t *U = nullptr;
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, KUserFind("zed", &U));
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, KUserFind("yan", &U));
  }
  KSched.CredDiscovery = FALSE;
}


// A request handler builds profiles on its own thread while the main thread rolls the
// series: the records are read under the lock the roll takes.
TEST_F(KStatValidateTest, SharedProfileReadsAreSafeWhileSeriesRoll)
{
  kgcred_t *Ann = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ann", &Ann));
  ASSERT_EQ(SUCCESS, KStatPInitialize(&Ann->Stat, TRUE, ksoCred));
  Owned.push_back(&Ann->Stat);
  // This is the next interval boundary, so the first step of 1800 s already reaches it and each
  // pass of the loop makes one roll due.
  KStat.P.IStatEnd = KSched.Time + 1800 - KSched.Time % 1800;
  const long From = KSched.Time - KSched.Time % 1800;
  const long To = From + 20 * 1800;
  std::atomic<int> Built{0};

  std::thread Reader([&] {
    for (int I = 0; I < 40; I++) {
      kxml_t *E = nullptr;
      KXMLCreateE(&E, "Data");
      // Results are only counted on this thread. The main thread checks the total after the join.
      if (KCredProfileToXMLShared(kxoUser, "ann", "TJC", From, To, To, nullptr, FALSE, FALSE,
                                  E) == SUCCESS &&
          E->CCount == 1)
        Built++;
      KXMLDestroyE(&E);
    }
  });
  for (int I = 0; I < 20; I++) {
    // The clock and the job count change under the exclusive lock. It is released before
    // KStatPAdjust because the roll takes the same lock, and a shared_mutex must not be locked
    // again by the thread that holds it.
    std::unique_lock<std::shared_mutex> Hold(KStatRecordLock());
    KSched.Time += 1800;
    Ann->Stat.JC++;
    Hold.unlock();
    KStatPAdjust();
  }
  Reader.join();
  EXPECT_EQ(40, Built.load());
  // One interval from the initialization plus twenty rolls.
  EXPECT_EQ(21, Ann->Stat.IStatCount);
}

// A request handler builds profiles on its own thread while the main thread counts a job's
// submission into the user's records and reads the user's statistics back from their XML
// form (as the checkpoint does): both writers take the lock the reader takes.
TEST_F(KStatValidateTest, SharedProfileReadsAreSafeWhileUsageAndCheckpointWrite)
{
  KStatRegister(); // records read from XML go through the registered reader
  kgcred_t *Bo = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("bo", &Bo));
  ASSERT_EQ(SUCCESS, KStatPInitialize(&Bo->Stat, TRUE, ksoCred));
  Owned.push_back(&Bo->Stat);
  const long From = KSched.Time - KSched.Time % 1800;
  const long To = From + 1800;
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "%s", "j1");
  J.Credential.U = Bo;
  J.WCLimit = 7200;
  J.TotalProcCount = 2;
  std::atomic<int> Built{0};

  std::thread Reader([&] {
    for (int I = 0; I < 40; I++) {
      kxml_t *E = nullptr;
      KXMLCreateE(&E, "Data");
      if (KCredProfileToXMLShared(kxoUser, "bo", "TJC", From, To, To, nullptr, FALSE, FALSE,
                                  E) == SUCCESS)
        Built++;
      KXMLDestroyE(&E);
    }
  });
  // Each pass makes two kinds of write to the same record: a submission counted into the current
  // interval and a job count read from XML.
  for (int I = 0; I < 20; I++) {
    EXPECT_EQ(SUCCESS, KStatUpdateSubmitJobUsage(&J));
    kxml_t *E = nullptr;
    KXMLCreateE(&E, "stats");
    KXMLSetAttr(E, "TJC", "7", kdfString);
    EXPECT_EQ(SUCCESS, KStatDirFromXML(&Bo->Stat, ksoCred, E));
    KXMLDestroyE(&E);
  }
  Reader.join();
  EXPECT_EQ(40, Built.load());
  // All twenty submissions survive, so reading the XML form doesn't reset the current interval.
  // The job count is 7 and not 140, because reading sets the value rather than adding to it.
  EXPECT_EQ(20, KStatCurrentInterval(&Bo->Stat)->SubmitJC);
  EXPECT_EQ(7, Bo->Stat.JC);
}

// A request handler renders every profile attribute of a user, the generic metrics by name
// among them, while the main thread registers new metrics and counts submissions: the
// metric registry is written under the lock the renderer reads it under.
TEST_F(KStatValidateTest, SharedProfileReadsAreSafeWhileMetricsAreRegistered)
{
  // Sets the metric limit above the forty names registered below.
  KSched.M[kxoxGMetric] = 64;
  kgcred_t *Cy = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("cy", &Cy));
  ASSERT_EQ(SUCCESS, KStatPInitialize(&Cy->Stat, TRUE, ksoCred));
  Owned.push_back(&Cy->Stat);
  const long From = KSched.Time - KSched.Time % 1800;
  const long To = From + 1800;
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "%s", "j2");
  J.Credential.U = Cy;
  J.WCLimit = 600;
  J.TotalProcCount = 1;
  std::atomic<bool> Done{false};
  std::atomic<int> Built{0};

  std::thread Reader([&] {
    // The reader goes on until the writer is done and at least one profile was built, so the final
    // check holds even when the writer finishes before this thread gets going.
    while (!Done.load() || Built.load() == 0) {
      kxml_t *E = nullptr;
      KXMLCreateE(&E, "Data");
      if (KCredProfileToXMLShared(kxoUser, "cy", nullptr, From, To, To, nullptr, FALSE, FALSE,
                                  E) == SUCCESS)
        Built++;
      KXMLDestroyE(&E);
    }
  });
  for (int I = 1; I <= 40; I++) {
    const std::string Name = "metric" + std::to_string(I);
    // New names get consecutive indexes from 1, so a lost or doubled registration would shift all
    // the later ones.
    EXPECT_EQ(I, KGMetricGetIndexByName(Name.c_str(), kAdd));
    EXPECT_EQ(SUCCESS, KStatUpdateSubmitJobUsage(&J));
  }
  // The flag has to be set before the join, since the reader doesn't leave its loop without it.
  Done = true;
  Reader.join();
  EXPECT_GT(Built.load(), 0);
  EXPECT_EQ(40, KStatCurrentInterval(&Cy->Stat)->SubmitJC);
  // The lookup ignores case, and kVerify finds the name without adding it.
  EXPECT_EQ(40, KGMetricGetIndexByName("METRIC40", kVerify));
}

} // namespace
