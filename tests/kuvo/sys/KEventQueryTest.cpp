/*
 * Runs event queries against day files that the tests write into a temporary directory and checks
 * which events come back. Most tests go through WriteDay, which puts text under the name
 * KStatGetFullName gives for a day, and Ids, which starts a query, steps its iterator to the end
 * and gathers the ids. Tests of parsing and of failures drive the iterator themselves, and the
 * last ones check the XML built from single events and from a whole query. All of them depend on
 * the globals KStat and KSched, which SetUp resets and fills before each test.
 */
#include "KEventQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KDBEvent.h"
#include "KStatFile.h"
#include "KSysTestUtil.h"
#include "KXML.h"
#include "../core/KStateFileTestUtil.h"
#include "kuvo-global.h"

using namespace ksystest;

namespace {

class KEventQueryTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    UseUTC();
    KSchedReset();
    KStatReset();
    KStat.EventFileFormat = keffWhiteSpace;
    snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/", Dir.Path.c_str());
    // Today is fixed at noon on 20 May 2024. Apart from FutureEndStopsAfterToday, the day files
    // and ranges lie before it, so the stop at the current day does not affect them.
    KSched.Time = UTC(2024, 5, 20, 12, 0, 0);
  }
  void TearDown() override { KStatReset(); }

  // Writes the event file of the day of Time.
  void WriteDay(long Time, const std::string &Text)
  {
    char Name[KMAX_LINE];
    // ASSERT_EQ leaves only this helper when it fails: the failure is recorded, but the calling
    // test runs on without the file.
    ASSERT_EQ(SUCCESS, KStatGetFullName(Time, Name));
    WriteFile(Name, Text);
  }

  // The ids of every event the query delivers; -2 marks a failed step.
  std::vector<int> Ids(long Start, long End, const int *EID = nullptr,
                       const KRecordEventTypeEnum *EType = nullptr,
                       const KXMLOTypeEnum *OType = nullptr,
                       const char (*OID)[KEVENT_OIDLEN] = nullptr)
  {
    std::vector<int> Out;
    kevent_itr_t Itr{};
    if (KSysQueryEvents(Start, End, EID, EType, OType, OID, &Itr) == FAILURE)
      return Out;
    kevent_t E;
    int RC;
    while ((RC = KSysEItrNext(&Itr, &E)) == KEVENT_ITR_EVENT)
      Out.push_back(E.ID);
    // Events delivered before the failure stay ahead of the mark. -1 could not serve as the mark,
    // since it is the id of an event whose line carries none.
    if (RC == KEVENT_ITR_FAIL)
      Out.push_back(-2);
    KSysEItrClear(&Itr);
    return Out;
  }

  // One event line at time T.
  static std::string Line(long T, int Id, const char *OType, const char *Name,
                          const char *EType, const char *Msg)
  {
    // The clock text is the same for any T. Queries select by the number after it, which is why
    // lines that all say 00:00:00 can still fall in or out of a range.
    return "00:00:00 " + std::to_string(T) + ":" + std::to_string(Id) + " " + OType + " " +
           Name + " " + EType + " " + Msg + "\n";
  }

  // Each test gets a new fixture object and with it a new directory, so day files do not carry
  // over between tests.
  TempDir Dir;
};

} // namespace

TEST_F(KEventQueryTest, ReadsTheDaysInOrderAndSkipsAMissingDay)
{
  const long D1 = UTC(2024, 5, 10, 8, 0, 0), D3 = UTC(2024, 5, 12, 8, 0, 0);
  WriteDay(D1, Line(D1, 1, "job", "a", "JOBSTART", "x") + Line(D1 + 60, 2, "job", "a", "JOBEND", "y"));
  // No file is written for 11 May, nor for 13 May where the range ends. A missing day must neither
  // end the query nor count as a failure, or id 3 would be lost or -2 added.
  WriteDay(D3, Line(D3, 3, "node", "n1", "NODEDOWN", "z"));

  EXPECT_EQ((std::vector<int>{1, 2, 3}), Ids(UTC(2024, 5, 10), UTC(2024, 5, 13)));
}

TEST_F(KEventQueryTest, RangeLimitsTheEvents)
{
  const long D = UTC(2024, 5, 15, 0, 0, 0);
  WriteDay(D, Line(D + 10, 1, "job", "a", "JOBSTART", "x") + Line(D + 20, 2, "job", "a", "JOBEND", "y") +
                  Line(D + 30, 3, "job", "b", "JOBSTART", "z"));
  EXPECT_EQ((std::vector<int>{2}), Ids(D + 20, D + 25));
  EXPECT_EQ((std::vector<int>{2, 3}), Ids(D + 20, D + 30)) << "both ends are inclusive";
}

TEST_F(KEventQueryTest, LastDayIsReadFromItsStart)
{
  // The range starts late on one day and ends early on the next: the next day's early
  // events belong to it.
  const long D1 = UTC(2024, 5, 15, 15, 0, 0), D2 = UTC(2024, 5, 16, 9, 0, 0);
  WriteDay(D1, Line(D1, 1, "job", "a", "JOBSTART", "x"));
  WriteDay(D2, Line(D2, 2, "job", "a", "JOBEND", "y"));
  // Whole-day steps from the start would go from 15:00 on the 15th to 15:00 on the 16th, past the
  // 10:00 end, and leave the second file unread. The event at 09:00 is found only if days are
  // counted from their beginning.
  EXPECT_EQ((std::vector<int>{1, 2}), Ids(D1, UTC(2024, 5, 16, 10, 0, 0)));
}

TEST_F(KEventQueryTest, FutureEndStopsAfterToday)
{
  const long Today = KSched.Time;
  WriteDay(Today, Line(Today, 5, "job", "a", "JOBSTART", "x"));
  WriteDay(Today + 86400, Line(Today + 86400, 6, "job", "a", "JOBEND", "y"));
  // The file of the 21st exists and lies inside the range asked for, which runs to the 30th, yet
  // id 6 must not appear: reading stops with the day of KSched.Time.
  EXPECT_EQ((std::vector<int>{5}), Ids(Today - 3600, Today + 10 * 86400));
}

TEST_F(KEventQueryTest, NoFilesGiveNoEvents)
{
  // An empty result also shows that the missing files were not reported as a read failure, which
  // would have added -2.
  EXPECT_TRUE(Ids(UTC(2024, 5, 1), UTC(2024, 5, 3)).empty());
}

TEST_F(KEventQueryTest, FiltersSelectEvents)
{
  const long D = UTC(2024, 5, 15, 0, 0, 0);
  // All three events share one second, and the queries below use it as both start and end, so only
  // the filters decide what is delivered.
  WriteDay(D, Line(D, 1, "job", "Job.1", "JOBSTART", "x") + Line(D, 2, "node", "node01", "NODEDOWN", "y") +
                  Line(D, 3, "job", "job.2", "JOBEND", "z"));

  // Filter arrays carry no length and must hold their end mark: -1 for ids, krelLAST for event
  // types, kxoLAST for object types.
  const int EIDs[] = {1, 3, -1};
  EXPECT_EQ((std::vector<int>{1, 3}), Ids(D, D, EIDs));

  const KRecordEventTypeEnum ETypes[] = {krelNodeDown, krelLAST};
  EXPECT_EQ((std::vector<int>{2}), Ids(D, D, nullptr, ETypes));

  const KXMLOTypeEnum OTypes[] = {kxoJob, kxoLAST};
  EXPECT_EQ((std::vector<int>{1, 3}), Ids(D, D, nullptr, nullptr, OTypes));

  const char Names[][KEVENT_OIDLEN] = {"NODE01", "job.1", ""};
  EXPECT_EQ((std::vector<int>{1, 2}), Ids(D, D, nullptr, nullptr, nullptr, Names))
      << "object names match without regard to case";

  const int OnlyEnd[] = {-1};
  const KRecordEventTypeEnum NoTypes[] = {krelLAST};
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Ids(D, D, OnlyEnd, NoTypes))
      << "a filter holding only its terminator admits everything";
}

TEST_F(KEventQueryTest, LinesAreParsedIntoTheEvent)
{
  const long D = UTC(2024, 5, 15, 0, 0, 0);
  // Four shapes of line: complete, without an id and with unknown names, without a message, and
  // one field short.
  WriteDay(D, "00:00:00 " + std::to_string(D) + ":9 job 42 JOBSTART STATE=Running  QOS=high USER=bob\n"
              "00:00:00 " + std::to_string(D) + " mystery m1 NOSUCHEVENT text\n"
              "00:00:01 " + std::to_string(D + 1) + ":11 job 43 JOBEND\n"
              "00:00:02 " + std::to_string(D + 2) + ":12 job 44\n");
  kevent_itr_t Itr{};
  ASSERT_EQ(SUCCESS, KSysQueryEvents(D, D + 10, nullptr, nullptr, nullptr, nullptr, &Itr));
  kevent_t E;

  ASSERT_EQ(KEVENT_ITR_EVENT, KSysEItrNext(&Itr, &E));
  EXPECT_EQ(9, E.ID);
  EXPECT_EQ((uint32_t)D, E.Time);
  EXPECT_EQ(kxoJob, E.OType);
  EXPECT_STREQ("42", E.Name);
  EXPECT_EQ(krelJobStart, E.EType);
  // The message is the rest of the line from the sixth field on, kept as written: the two blanks
  // before QOS survive, so it is not split and joined again.
  EXPECT_STREQ("STATE=Running  QOS=high USER=bob", E.Description);

  ASSERT_EQ(KEVENT_ITR_EVENT, KSysEItrNext(&Itr, &E));
  // Unknown names do not drop the event here. It is delivered with kxoLAST and krelNONE in their
  // place, and callers have to expect these values.
  EXPECT_EQ(-1, E.ID);
  EXPECT_EQ(kxoLAST, E.OType);
  EXPECT_EQ(krelNONE, E.EType);

  ASSERT_EQ(KEVENT_ITR_EVENT, KSysEItrNext(&Itr, &E));
  EXPECT_EQ(11, E.ID);
  // Five fields are the least a line needs; the message may be missing and is then empty.
  EXPECT_STREQ("", E.Description);

  EXPECT_EQ(KEVENT_ITR_END, KSysEItrNext(&Itr, &E)) << "a four-field line is passed over";
  EXPECT_EQ(SUCCESS, KSysEItrClear(&Itr));
}

TEST_F(KEventQueryTest, TimeAndIdOutOfRangeOrMalformedMakeNoEvent)
{
  const long D = UTC(2024, 5, 15, 0, 0, 0);
  const std::string T = std::to_string(D);
  struct Row {
    const char *Name;
    std::string Field;
    bool Event;
    int ID;
  };
  // The large numbers are chosen to look valid when cut to 32 bits: 4294967299 is 2^32 + 3 and
  // would turn into id 3, and D + 2^32 would turn back into D, inside the range. Range checks must
  // therefore come before any narrowing.
  const Row Rows[] = {
      {"time alone", T, true, -1},
      {"time and id", T + ":7", true, 7},
      {"empty id", T + ":", true, -1},
      {"largest id", T + ":2147483647", true, 2147483647},
      {"id past the int range", T + ":2147483648", false, 0},
      {"id cut to 32 bits would be 3", T + ":4294967299", false, 0},
      {"id with text after it", T + ":5x", false, 0},
      {"negative id", T + ":-5", false, 0},
      {"time with text after it", T + "x:5", false, 0},
      {"time past 32 bits lands inside the range when cut", std::to_string(D + 4294967296L), false, 0},
      {"time not a number", "now:5", false, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row has to replace the file of the row before; leftover lines would be delivered as
    // extra events and break the check for the end.
    WriteDay(D, "00:00:00 " + R.Field + " job 42 JOBSTART x\n");
    kevent_itr_t Itr{};
    ASSERT_EQ(SUCCESS, KSysQueryEvents(D, D + 10, nullptr, nullptr, nullptr, nullptr, &Itr));
    kevent_t E;
    if (R.Event) {
      ASSERT_EQ(KEVENT_ITR_EVENT, KSysEItrNext(&Itr, &E));
      EXPECT_EQ((uint32_t)D, E.Time);
      EXPECT_EQ(R.ID, E.ID);
    }
    // This check covers both kinds of row: a good line yields exactly one event, and a bad one is
    // passed over with a normal end instead of KEVENT_ITR_FAIL.
    EXPECT_EQ(KEVENT_ITR_END, KSysEItrNext(&Itr, &E));
    EXPECT_EQ(SUCCESS, KSysEItrClear(&Itr));
  }
}

TEST_F(KEventQueryTest, UnreadableFileFails)
{
  const long D = UTC(2024, 5, 15, 0, 0, 0);
  char Name[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KStatGetFullName(D, Name));
  ASSERT_EQ(0, mkdir(Name, 0755)); // exists, but cannot be read as a file
  // The query itself starts; the failure comes from the iterator step, unlike a missing file,
  // which is passed over.
  EXPECT_EQ((std::vector<int>{-2}), Ids(D, D + 10));
}

// An event file the server did not write (another user's, writable by others, a link, a
// FIFO) is not read by a query and is left as it was.
TEST_F(KEventQueryTest, AFileTheServerDidNotWriteIsNotRead)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const long D = UTC(2024, 5, 16, 8, 0, 0);
  char Name[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KStatGetFullName(D, Name));
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    // Removes what the previous kind left behind, so that WriteDay starts from a new plain file
    // and not from a link or FIFO.
    unlink(Name);
    unlink((std::string(Name) + ".target").c_str());
    WriteDay(D, Line(D, 7, "job", "a", "JOBSTART", "planted"));
    // Reading the same content before the change proves that the later failure comes from what
    // Apply does to the file and not from the line in it.
    ASSERT_EQ((std::vector<int>{7}), Ids(D, D + 10)) << "the server's own file is read";
    S.Apply(Name);
    const std::string Before = kstatefiletest::Snapshot(Name);
    EXPECT_EQ((std::vector<int>{-2}), Ids(D, D + 10));
    EXPECT_EQ(Before, kstatefiletest::Snapshot(Name));
  }
}

TEST_F(KEventQueryTest, ClearOfAnIteratorOfNoKindFails)
{
  kevent_itr_t Itr{};
  // A zeroed iterator that no query has filled is refused by both calls, so callers should clear
  // only after a query has succeeded.
  EXPECT_EQ(FAILURE, KSysEItrClear(&Itr));
  kevent_t E;
  EXPECT_EQ(KEVENT_ITR_FAIL, KSysEItrNext(&Itr, &E));
  EXPECT_EQ(FAILURE, KSysQueryEventsFile(0, 1, nullptr, nullptr, nullptr, nullptr, nullptr));
}

namespace {

std::string Attr(const kxml_t *E, const char *Name)
{
  char Buf[KMAX_LINE];
  // The marker keeps an attribute that is missing apart from one that is present but empty.
  if (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == FAILURE)
    return "<absent>";
  return Buf;
}

} // namespace

TEST_F(KEventQueryTest, EventXMLAttributes)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KEventToXML(5, krelNote, kxoNode, 1715000000, "n1", "admin",
                                 "note MSG='disk replaced' later", &E));
  EXPECT_EQ("1715000000", Attr(E, "etime"));
  EXPECT_EQ("5", Attr(E, "eid"));
  EXPECT_EQ("node", Attr(E, "otype"));
  EXPECT_EQ("n1", Attr(E, "oid"));
  EXPECT_EQ("admin", Attr(E, "name"));
  // Only the quoted text after MSG= becomes the details; the words before and after it are left
  // out.
  EXPECT_EQ("disk replaced", Attr(E, "details"));
  EXPECT_EQ("NOTE", Attr(E, "etype"));
  KXMLDestroyE(&E);

  // An id of -1 and a time of 0 mean that the value is not known, so the attributes are omitted
  // instead of being written as numbers.
  ASSERT_EQ(SUCCESS, KEventToXML(-1, krelGEvent, kxoNode, 0, "n1", nullptr, "fan failure", &E));
  EXPECT_EQ("<absent>", Attr(E, "etime"));
  EXPECT_EQ("<absent>", Attr(E, "eid"));
  // For this type the message becomes part of the type name, joined by a dot.
  EXPECT_EQ("GEVENT.fan failure", Attr(E, "etype"));
  KXMLDestroyE(&E);
}

TEST_F(KEventQueryTest, AllocatedNodesByFormat)
{
  kxml_t *E = nullptr;
  KStat.EventFileFormat = keffWiki;
  ASSERT_EQ(SUCCESS, KEventToXML(1, krelJobStart, kxoJob, 1, "7", nullptr,
                                 "STATE=Running TASKMAP=nodeA,nodeA,nodeB WCLIMIT=60", &E));
  EXPECT_EQ("nodeA,nodeA,nodeB", Attr(E, "allocnodes"));
  KXMLDestroyE(&E);

  // The key must match in full: a longer word that merely begins with TASKMAP gives no node list.
  ASSERT_EQ(SUCCESS, KEventToXML(1, krelJobStart, kxoJob, 1, "7", nullptr, "TASKMAPS nodeA", &E));
  EXPECT_EQ("<absent>", Attr(E, "allocnodes"));
  KXMLDestroyE(&E);

  ASSERT_EQ(SUCCESS, KEventToXML(2, krelRsvStart, kxoRsv, 1, "r.1", nullptr,
                                 "ALLOCNODELIST=n1,n2 STATE=active", &E));
  EXPECT_EQ("n1,n2", Attr(E, "allocnodes"));
  KXMLDestroyE(&E);

  // Other formats: the 42nd field of the description.
  KStat.EventFileFormat = keffWhiteSpace;
  std::string Desc;
  // Each field names its own position, so f42 proves the count starts at one. The three fields
  // after it show that the last field is not simply taken.
  for (int i = 1; i <= 45; i++)
    Desc += "f" + std::to_string(i) + " ";
  ASSERT_EQ(SUCCESS, KEventToXML(3, krelJobComplete, kxoJob, 1, "7", nullptr, Desc.c_str(), &E));
  EXPECT_EQ("f42", Attr(E, "allocnodes"));
  KXMLDestroyE(&E);
}

TEST_F(KEventQueryTest, ModifiedAttributeAndValue)
{
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KEventToXML(4, krelJobModify, kxoJob, 1, "7", nullptr,
                                 "changed MSG='wclimit=3600 by admin'", &E));
  // The text in MSG is split at the equals sign, and the value ends at the next blank, so "by
  // admin" is not part of it.
  EXPECT_EQ("wclimit", Attr(E, "modattr"));
  EXPECT_EQ("3600", Attr(E, "modvalue"));
  KXMLDestroyE(&E);
}

TEST_F(KEventQueryTest, QueryToXMLPassesOverUnknownTypes)
{
  const long D = UTC(2024, 5, 15, 0, 0, 0);
  WriteDay(D, Line(D, 1, "job", "a", "JOBSTART", "x") + Line(D, 2, "job", "a", "BOGUS", "y") +
                  Line(D, 3, "node", "n", "NODEUP", "z"));
  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&P, "Data"));
  ASSERT_EQ(SUCCESS, KSysQueryEventsToXML(D, D, nullptr, nullptr, nullptr, nullptr, P));
  // The file holds three events; the one of unknown type, which the iterator would deliver as
  // krelNONE, gets no element. The assertion also guards the two index accesses below.
  ASSERT_EQ(2, P->CCount);
  EXPECT_EQ("1", Attr(P->C[0], "eid"));
  EXPECT_EQ("3", Attr(P->C[1], "eid"));
  KXMLDestroyE(&P);
}
