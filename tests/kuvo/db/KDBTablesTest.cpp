// The table operations of the SQL store over both back-ends: checkpoint records and events
// (the statistics tables are tested with the statistics library, KDBStatsTest.cpp).
#include "KDBCP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KDB.h"
#include "KDBEvent.h"
#include "KDBTestStore.h"
#include "KSys.h"
#include "KTestLog.h"
#include "KEventQuery.h"
#include "KUArray.h"
#include "KUMem.h"
#include "kuvo-global.h"

using kdbtest::StoreTest;

// Wraps the checkpoint calls so that a test reads as records in and text out. Both helpers use the
// fixture's DB handle and so take part in a transaction the test has opened on it.
class KDBCPTest : public StoreTest {
 protected:
  // Returns the found records as text, one line each with type, name, time and data. RC is
  // optional; without it a failed query looks like an empty result.
  std::string Query(const char *Type, const char *Name, const char *Filter, int Limit,
                    int *RC = nullptr)
  {
    std::string Out;
    int R = KDBQueryCP(&DB, Type, Name, Filter, Limit, Out, nullptr);
    if (RC != nullptr)
      *RC = R;
    return Out;
  }
  void Insert(const char *Type, const char *Name, long Time, const std::string &Data)
  {
    KStatusCodeEnum SC = kscNoError;
    // A failed assertion leaves this helper but not the test, which goes on to its own checks.
    ASSERT_EQ(SUCCESS, KDBInsertCP(&DB, Type, Name, Time, Data.c_str(), nullptr, &SC));
  }
};
KDB_BOTH_BACKENDS(KDBCPTest);

TEST_P(KDBCPTest, InsertReplacesTheRecordOfItsKey)
{
  Insert("JOB", "1234", 100, "<job a/>");
  // Same type and name as the record before, so the newer time and data take its place; 99 has
  // another name and stays, which makes two rows.
  Insert("JOB", "1234", 200, "<job b/>");
  Insert("JOB", "99", 150, "<job c/>");
  EXPECT_EQ("JOB 1234 200 <job b/>\n", Query("JOB", "1234", nullptr, 0));
  EXPECT_EQ("2", One("SELECT count(*) FROM kcheckpoint"));
}

TEST_P(KDBCPTest, QueriesByEachCombinationOfFilters)
{
  Insert("JOB", "1", 10, "<j RM=\"internal\"/>");
  Insert("JOB", "2", 11, "<j RM=\"other\"/>");
  Insert("Sched", "kuvo", 12, "<s/>");
  // Goes around KDBInsertCP, which would replace the first record, to get two rows with the same
  // type and name.
  ASSERT_TRUE(Admin("INSERT INTO kcheckpoint VALUES ('JOB','1',13,'<dup/>');"));
  struct Row {
    const char *Name, *Type, *OName, *Filter;
    int Limit;
    int WantLines;
  };
  // Four rows exist, three of type JOB and two of them named 1. A filter alone leaves out the rows
  // that match it, so 4 becomes 3. Limits of 0 and -1 both mean no limit.
  const Row Rows[] = {
      {"everything", nullptr, nullptr, nullptr, 0, 4},
      {"by type", "JOB", nullptr, nullptr, -1, 3},
      {"by type and name", "JOB", "1", nullptr, 0, 2},
      {"limit one", "JOB", "1", nullptr, 1, 1},
      {"all but internal jobs", nullptr, nullptr, "%RM=\"internal\"%", 0, 3},
      {"type, name and filter", "JOB", "1", "%RM=\"internal\"%", 0, 1},
      {"quote in a name matches nothing", "JOB", "1' OR '1'='1", nullptr, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int RC = -1;
    std::string Out = Query(R.Type, R.OName, R.Filter, R.Limit, &RC);
    // Each record ends in a newline and the data has none, so counting newlines counts records.
    EXPECT_EQ(R.WantLines, std::count(Out.begin(), Out.end(), '\n')) << Out;
    // A query that finds nothing reports FAILURE, just like one that could not run.
    EXPECT_EQ((R.WantLines > 0) ? SUCCESS : FAILURE, RC);
  }
}

TEST_P(KDBCPTest, QueryWithoutRecordsFailsAndLeavesResult)
{
  // Filled beforehand to show that a query without records neither clears nor extends the caller's
  // string.
  std::string Out = "before";
  EXPECT_EQ(FAILURE, KDBQueryCP(&DB, "JOB", "none", nullptr, 0, Out, nullptr));
  EXPECT_EQ("before", Out);
}

TEST_P(KDBCPTest, DataRoundTripsWholeAndUnescaped)
{
  // Holds doubled quotes, double quotes and backslashes. Escaping that was not undone, or undone
  // twice, would change at least one of them.
  std::string Small = "<a q='it''s' b=\"\\x\\\\\"/>";
  std::string Big(300000, 'x');
  // The special characters stand at both ends of the large text, so a cut or an escape at either
  // end shows in the comparison.
  Big[0] = '<';
  Big[1] = '\'';
  Big[2] = '\\';
  Big.back() = '>';
  Insert("RM", "it's", 1, Small);
  EXPECT_EQ("RM it's 1 " + Small + "\n", Query("RM", "it's", nullptr, 0));
  // Larger data moves the insert's storage; the row holds the new data.
  Insert("RM", "it's", 2, Big);
  EXPECT_EQ("RM it's 2 " + Big + "\n", Query("RM", "it's", nullptr, 0));
}

TEST_P(KDBCPTest, TimeStampsKeepSixtyFourBits)
{
  // Past the 32-bit range, so the value must stay 64 bits wide both when bound and when read back.
  Insert("SYS", "s", 5000000000L, "<s/>");
  EXPECT_EQ("SYS s 5000000000 <s/>\n", Query("SYS", "s", nullptr, 0));
}

TEST_P(KDBCPTest, FailedInsertKeepsTheOldRecord)
{
  // This record is what can be lost: the insert of the same key first removes it and then fails on
  // the refused data.
  Insert("JOB", "7", 1, "<old/>");
  if (GetParam() == kdbSQLite3)
    ASSERT_TRUE(Admin("CREATE TRIGGER refuse BEFORE INSERT ON kcheckpoint WHEN NEW.data = "
                      "'<refused/>' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  else
    ASSERT_TRUE(Admin("ALTER TABLE kcheckpoint ADD CONSTRAINT refused CHECK (data <> "
                      "'<refused/>');"));
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KDBInsertCP(&DB, "JOB", "7", 2, "<refused/>", EMsg, &SC));
  // Both back-ends bring the word into their own error text, one from the trigger's message and
  // one from the name of the constraint.
  EXPECT_NE(std::string::npos, std::string(EMsg).find("refused")) << EMsg;
  // The old record is back, so the removal was undone along with the failed insert.
  EXPECT_EQ("JOB 7 1 <old/>\n", Query("JOB", "7", nullptr, 0));
  // The failed insert must also close the transaction it opened, or later statements would join it
  // unnoticed.
  EXPECT_EQ(FALSE, KDBInTransaction(&DB));
  ASSERT_TRUE(Admin((GetParam() == kdbSQLite3) ? "DROP TRIGGER refuse;"
                                               : "ALTER TABLE kcheckpoint DROP CONSTRAINT refused;"));
  // Inside the caller's transaction the unit is a savepoint of it.
  ASSERT_EQ(SUCCESS, KDBBeginTransaction(&DB, nullptr));
  Insert("JOB", "7", 3, "<new/>");
  // The insert finishes its own part without ending the caller's transaction, which stays open
  // until KDBEndTransaction.
  EXPECT_EQ(TRUE, KDBInTransaction(&DB));
  ASSERT_EQ(SUCCESS, KDBEndTransaction(&DB, nullptr, nullptr));
  EXPECT_EQ("JOB 7 3 <new/>\n", Query("JOB", "7", nullptr, 0));
}

TEST_P(KDBCPTest, PurgeRemovesOlderRecordsAndRefusesTimeZero)
{
  Insert("JOB", "a", 100, "<a/>");
  Insert("JOB", "b", 200, "<b/>");
  // Time 0 is refused before anything is removed, as the unchanged count shows.
  EXPECT_EQ(FAILURE, KDBPurgeCP(&DB, 0, nullptr));
  EXPECT_EQ("2", One("SELECT count(*) FROM kcheckpoint"));
  // The limit lies between the two stamps: 100 is older and goes, 200 stays.
  EXPECT_EQ(SUCCESS, KDBPurgeCP(&DB, 150, nullptr));
  EXPECT_EQ("b", One("SELECT object_name FROM kcheckpoint"));
}

TEST_P(KDBCPTest, DeleteNeedsATypeOrAName)
{
  Insert("JOB", "a", 100, "<a/>");
  Insert("JOB", "b", 200, "<b/>");
  // With neither a type nor a name the delete would cover the whole table, so it is refused.
  EXPECT_EQ(FAILURE, KDBDeleteCP(&DB, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ("2", One("SELECT count(*) FROM kcheckpoint"));
  // Type and time work together here: both records are jobs, but just the one stamped 100 is older
  // than 150.
  EXPECT_EQ(SUCCESS, KDBDeleteCP(&DB, "JOB", nullptr, 150, nullptr));
  EXPECT_EQ("b", One("SELECT object_name FROM kcheckpoint"));
  // Record b is stamped 200 and is still removed, so 0 means no time limit in this call, whereas
  // the purge rejects it.
  EXPECT_EQ(SUCCESS, KDBDeleteCP(&DB, nullptr, "b", 0, nullptr));
  EXPECT_EQ("0", One("SELECT count(*) FROM kcheckpoint"));
}

TEST_P(KDBCPTest, ListsJobsThatNameAResourceManager)
{
  // Jobs 10 and 12 name a resource manager, 11 does not, and 13 does but is not a job, so each
  // condition has a record that fails it alone.
  Insert("JOB", "10", 1, "<j RM=\"internal\"/>");
  Insert("JOB", "11", 1, "<j/>");
  Insert("JOB", "12", 1, "<j RM=\"x\"/>");
  Insert("RSV", "13", 1, "<r RM=\"x\"/>");
  karray_t Names;
  KUArrayListCreate(&Names, sizeof(char *), 4);
  EXPECT_EQ(SUCCESS, KDBQueryInternalJobsCP(&DB, -1, &Names, nullptr));
  std::vector<std::string> Got;
  for (int I = 0; I < Names.NumItems; I++)
    Got.emplace_back(static_cast<const char *>(KUArrayListGetPtr(&Names, I)));
  // The order of the names is not part of what is tested, so they are sorted before comparing.
  std::sort(Got.begin(), Got.end());
  EXPECT_EQ((std::vector<std::string>{"10", "12"}), Got);
  // The array holds pointers to strings of their own. They have to be freed first, while the array
  // can still lead to them.
  KUArrayListFreePtrElements(&Names);
  KUArrayListFree(&Names);
}

// -- events

class KDBEventTest : public StoreTest {
 protected:
  void Write(long EID, KXMLOTypeEnum OType, const char *OName, KRecordEventTypeEnum EType,
             long Time, const char *Name = "e", const char *Msg = "m")
  {
    // KDBWriteEvent takes no time argument and stamps the event from the scheduler's clock, so the
    // clock is set first and stays at that value.
    KSched.Time = Time;
    KStatusCodeEnum SC = kscNoError;
    ASSERT_EQ(SUCCESS, KDBWriteEvent(&DB, OType, OName, EType, EID, Name, Msg, &SC));
  }
  // Ids of the query's rows in order.
  std::vector<int> Ids(const int *EID, const KRecordEventTypeEnum *EType,
                       const KXMLOTypeEnum *OType, const char (*OID)[1024], long From = 0,
                       long To = 2000000000)
  {
    kevent_itr_t Itr{};
    KStatusCodeEnum SC = kscNoError;
    std::vector<int> Out;
    if (KDBQueryEvents(&DB, From, To, EID, EType, OType, OID, &Itr, nullptr, &SC) == FAILURE) {
      // An id no test writes, so a failed query cannot be mistaken for one that found nothing.
      Out.push_back(-99);
      return Out;
    }
    kevent_t E{};
    // Ends on the end of the rows and on an error alike; the test then sees the ids read so far.
    while (KDBEItrNext(&Itr, &E) == KDB_FETCH_ROW)
      Out.push_back(E.ID);
    KDBEItrClear(&Itr);
    return Out;
  }
};
KDB_BOTH_BACKENDS(KDBEventTest);

TEST_P(KDBEventTest, QueryFiltersAndOrdersByTime)
{
  // The tests need two different event types and not particular ones, so plain numbers are cast.
  KRecordEventTypeEnum T1 = static_cast<KRecordEventTypeEnum>(1);
  KRecordEventTypeEnum T2 = static_cast<KRecordEventTypeEnum>(2);
  Write(1, kxoJob, "j1", T1, 300);
  Write(2, kxoJob, "j2", T2, 100);
  Write(3, kxoNode, "n1", T1, 200);
  Write(4, kxoJob, "j1", T2, 400);

  // Each filter is an array closed by its own end mark: -1, krelLAST, kxoLAST or an empty name. An
  // array with nothing but the mark filters nothing, the same as a null pointer.
  const int NoIDs[] = {-1};
  const int IDs[] = {4, 2, -1};
  const KRecordEventTypeEnum NoTypes[] = {krelLAST};
  const KRecordEventTypeEnum Types[] = {T1, krelLAST};
  const KXMLOTypeEnum NoOTypes[] = {kxoLAST};
  const KXMLOTypeEnum OTypes[] = {kxoJob, kxoLAST};
  const char NoNames[][1024] = {""};
  const char Names[][1024] = {"j1", "n1", "zz", ""};
  struct Row {
    const char *Name;
    const int *EID;
    const KRecordEventTypeEnum *ET;
    const KXMLOTypeEnum *OT;
    const char (*OID)[1024];
    std::vector<int> Want;
  };
  // By time the events run 2, 3, 1, 4. Asking for ids 4 and 2 still gives 2 before 4, so the order
  // is that of time and not of the list. In the last row event 3 matches the name n1 but is a
  // node, so different filters must hold together.
  const Row Rows[] = {
      {"no filters", nullptr, nullptr, nullptr, nullptr, {2, 3, 1, 4}},
      {"empty lists", NoIDs, NoTypes, NoOTypes, NoNames, {2, 3, 1, 4}},
      {"ids", IDs, nullptr, nullptr, nullptr, {2, 4}},
      {"event type", nullptr, Types, nullptr, nullptr, {3, 1}},
      {"object type and names", nullptr, nullptr, OTypes, Names, {1, 4}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Ids(R.EID, R.ET, R.OT, R.OID));
  }
  // Events lie exactly on 200 and 300 and both are returned, so the range includes its two ends.
  EXPECT_EQ((std::vector<int>{3, 1}), Ids(nullptr, nullptr, nullptr, nullptr, 200, 300));
}

TEST_P(KDBEventTest, NamesAreBoundNotPasted)
{
  Write(1, kxoJob, "it's", static_cast<KRecordEventTypeEnum>(1), 10);
  const char Names[][1024] = {"it's", ""};
  EXPECT_EQ((std::vector<int>{1}), Ids(nullptr, nullptr, nullptr, Names));
  // Pasted into the statement, this text would close the list of names and add a condition that is
  // always true. The empty result also differs from the failure mark, so the query did run.
  const char Evil[][1024] = {"x') OR ('1'='1", ""};
  EXPECT_EQ((std::vector<int>{}), Ids(nullptr, nullptr, nullptr, Evil));
}

TEST_P(KDBEventTest, ReadBackCutsAndDefaults)
{
  std::string Long(100, 'n');
  KStatusCodeEnum SC = kscNoError;
  KSched.Time = 50;
  // Leaves out name and message, and uses an object name longer than the event record can return.
  ASSERT_EQ(SUCCESS, KDBWriteEvent(&DB, kxoRsv, Long.c_str(),
                                   static_cast<KRecordEventTypeEnum>(5), 9, nullptr, nullptr, &SC));
  EXPECT_EQ("NONE", One("SELECT Name FROM Events"));
  kevent_itr_t Itr{};
  ASSERT_EQ(SUCCESS, KDBQueryEvents(&DB, 0, 100, nullptr, nullptr, nullptr, nullptr, &Itr,
                                    nullptr, &SC));
  kevent_t E{};
  ASSERT_EQ(KDB_FETCH_ROW, KDBEItrNext(&Itr, &E));
  EXPECT_EQ(9, E.ID);
  EXPECT_EQ(kxoRsv, E.OType);
  EXPECT_EQ(5, (int)E.EType);
  EXPECT_EQ(50u, E.Time);
  // The row is found with its 100-character name, of which the reader keeps 63.
  EXPECT_EQ(Long.substr(0, 63), E.Name);
  EXPECT_STREQ("", E.Description);
  EXPECT_EQ(KDB_FETCH_DONE, KDBEItrNext(&Itr, &E));
  EXPECT_EQ(SUCCESS, KDBEItrClear(&Itr));
  // Clearing marks the iterator as unused, the state the failure tests also look for.
  EXPECT_EQ(keiNONE, Itr.Type);
}

TEST_P(KDBEventTest, QueryNeedsAStatusCodeAndFailedQueryClearsTheIterator)
{
  kevent_itr_t Itr{};
  // The status code is how a caller learns of a lost server, so the query refuses to start without
  // a place for it.
  EXPECT_EQ(FAILURE, KDBQueryEvents(&DB, 0, 1, nullptr, nullptr, nullptr, nullptr, &Itr,
                                    nullptr, nullptr));
  EXPECT_EQ(keiNONE, Itr.Type);
  // Taking the table away makes the statement fail while the connection stays up.
  ASSERT_TRUE(Admin("ALTER TABLE Events RENAME TO EventsAway;"));
  // Returns SUCCESS all the same. A caller notices the failure through the iterator, which is left
  // at keiNONE and gives KDB_FETCH_ERROR on the first read.
  EXPECT_EQ(SUCCESS, KDBQueryEventsWithRetry(&DB, 0, 1, nullptr, nullptr, nullptr, nullptr,
                                             &Itr, nullptr));
  ASSERT_TRUE(Admin("ALTER TABLE EventsAway RENAME TO Events;"));
  EXPECT_EQ(keiNONE, Itr.Type);
  kevent_t E{};
  EXPECT_EQ(KDB_FETCH_ERROR, KDBEItrNext(&Itr, &E));
  // Running the statement again cannot help when the server is still there, so no retry is
  // counted.
  EXPECT_EQ(0, KSched.DBIterationRetries);
}

TEST_P(KDBEventTest, MessagesOfOneEvent)
{
  KRecordEventTypeEnum T = static_cast<KRecordEventTypeEnum>(3);
  Write(1, kxoJob, "j", T, 70, "a", "first");
  Write(2, kxoJob, "j", T, 70, "b", "second");
  Write(3, kxoJob, "j", T, 71, "c", "other time");
  // Two slots hold one message, because the last slot is kept for the null that ends the list;
  // four slots below have room for both messages.
  char *Msgs[2] = {};
  EXPECT_EQ(SUCCESS, KDBGetEventMessages(&DB, kxoJob, "j", T, 70, Msgs, 2));
  ASSERT_NE(nullptr, Msgs[0]);
  EXPECT_EQ(nullptr, Msgs[1]);
  // The messages are allocated for the caller, who frees each one.
  KUFree(&Msgs[0]);
  char *All[4] = {};
  EXPECT_EQ(SUCCESS, KDBGetEventMessages(&DB, kxoJob, "j", T, 70, All, 4));
  std::vector<std::string> Got;
  for (int I = 0; All[I] != nullptr; I++) {
    Got.emplace_back(All[I]);
    KUFree(&All[I]);
  }
  std::sort(Got.begin(), Got.end());
  // The third event differs from these two in its time alone, and that is enough to leave it out.
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), Got);
}

// -- a lost database server

class KDBReconnectTest : public StoreTest {};
// Not set up for SQLite, which has no server that could be restarted.
INSTANTIATE_TEST_SUITE_P(Store, KDBReconnectTest, ::testing::Values(kdbODBC),
                         kdbtest::BackEndName);

TEST_P(KDBReconnectTest, RestartedServerGivesRemoteFailureAndOneReconnect)
{
  KSched.Time = 10;
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KDBWriteEvent(&DB, kxoJob, "j", static_cast<KRecordEventTypeEnum>(1), 1,
                                   "e", "m", &SC));
  std::string Why;
  ASSERT_TRUE(Maria->Restart(&Why)) << Why;

  // The next statement meets the lost connection.
  SC = kscNoError;
  // The plain write does not try again by itself. It fails, and the status code tells the caller
  // that the connection was lost and not that the statement was bad.
  EXPECT_EQ(FAILURE, KDBWriteEvent(&DB, kxoJob, "j", static_cast<KRecordEventTypeEnum>(1), 2,
                                   "e", "m", &SC));
  EXPECT_EQ(kscRemoteFailure, SC);

  // Restarted a second time so that the query below meets a broken connection whatever state the
  // failed write left behind.
  ASSERT_TRUE(Maria->Restart(&Why)) << Why;
  // Captures the log so that a wrong number of retries is reported together with what was logged.
  KTestLog Log;
  Log.Start(5);
  kevent_itr_t Itr{};
  ASSERT_EQ(SUCCESS, KDBQueryEventsWithRetry(&DB, 0, 100, nullptr, nullptr, nullptr, nullptr,
                                             &Itr, nullptr));
  // One reconnect is enough, and the caller sees an ordinary success with a usable iterator.
  EXPECT_EQ(1, KSched.DBIterationRetries) << Log.Text();
  ASSERT_EQ(keiDB, Itr.Type);
  kevent_t E{};
  EXPECT_EQ(KDB_FETCH_ROW, KDBEItrNext(&Itr, &E));
  // Event 1 outlived both restarts. Event 2 was refused with the lost connection and not stored
  // later, so the rows end here.
  EXPECT_EQ(1, E.ID);
  EXPECT_EQ(KDB_FETCH_DONE, KDBEItrNext(&Itr, &E));
  KDBEItrClear(&Itr);
}
