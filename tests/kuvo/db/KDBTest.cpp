/*
 * Drives the database layer through its public calls, from no store at all to an SQLite3 file,
 * then both back-ends, then ODBC alone. A handle moves through KDBInitialize, KDBConnect, a
 * statement that is bound, executed and fetched, and KDBFree, with return codes, messages and
 * stored rows checked along the way. Much of the state lies outside the handle: the KSched record,
 * the pending scheduler messages, the registered back-ends and the table of handles by thread.
 * Tests run in one process share that state, so they have to reset or restore what they change.
 */
#include "KDB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KDBODBC.h"
#include "KDBRegister.h"
#include "KDBSQLite3.h"
#include "KDBTestStore.h"
#include "KOS.h"
#include "KSys.h"
#include "KTestLog.h"
#include "../core/KStateFileTestUtil.h"
#include "kuvo-global.h"

using kdbtest::StoreTest;

// -- the layer without a store

TEST(KDBAppendQMarks, AppendsOneMarkPerParameter)
{
  struct Row {
    const char *Name;
    int N;
    const char *Want;
  };
  // The text starts as "x" to show that marks are appended and nothing is overwritten. A count of
  // 3 gives three marks and two commas; zero or a negative count still returns SUCCESS and leaves
  // the text alone.
  const Row Rows[] = {
      {"negative", -3, "x"}, {"zero", 0, "x"}, {"one", 1, "x?"}, {"three", 3, "x?,?,?"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string T = "x";
    EXPECT_EQ(SUCCESS, KDBAppendQMarks(T, R.N));
    EXPECT_EQ(R.Want, T);
  }
}

TEST(KDBModuleInitialize, ComposesTheSelectTexts)
{
  // Several tests in this program make this call, so repeating it must yield the same texts and
  // not add to them.
  KDBModuleInitialize();
  std::string Range = KDBStmtText(kdbsSelectGeneralStatsRange);
  // Position 0 means the text begins with the base select. The tail is searched for separately,
  // and its double space after each comparison is part of the match.
  EXPECT_EQ(0u, Range.find(KDBGeneralStatBaseSelect));
  EXPECT_NE(std::string::npos,
            Range.find(" FROM GeneralStats WHERE ObjectType = ? AND ObjectName = ? AND Time >=  ? "
                       "AND Time <=  ? ORDER BY Time ASC;"));
  // Compared whole, so a change in column order fails here; result columns are bound by position,
  // and readers depend on that order.
  EXPECT_STREQ("SELECT GenericResourcesConfigured,GenericResourcesDedicated,"
               "GenericResourcesAvailable,GResName,Time FROM NodeStatsGenericResources WHERE "
               "NodeID = ? AND Time >= ? AND Time <= ?;",
               KDBStmtText(kdbsSelectNodeStatsGenericResourcesRange));
  // 67 columns and 67 parameters in the general insert.
  std::string Ins = KDBInsertGeneralStatsStmtText;
  EXPECT_EQ(67, std::count(Ins.begin(), Ins.end(), '?'));
  // 67 names are separated by 66 commas. Counting stops at ") VALUES" so that the commas between
  // the parameter marks stay out of the sum.
  EXPECT_EQ(66, std::count(Ins.begin(), Ins.begin() + Ins.find(") VALUES"), ','));
}

class KDBShouldRetryTest : public ::testing::Test {
 protected:
  // The retry count and the shutdown flag live in the global KSched. Left over from another test,
  // three spent retries or a set flag would make the first request here fail.
  void SetUp() override { KSchedReset(); }
  void TearDown() override { KSchedReset(); }
};

TEST_F(KDBShouldRetryTest, GrantsThreeRemoteFailureRetriesPerIteration)
{
  EXPECT_EQ(TRUE, KDBShouldRetry(kscRemoteFailure));
  EXPECT_EQ(TRUE, KDBShouldRetry(kscRemoteFailure));
  EXPECT_EQ(TRUE, KDBShouldRetry(kscRemoteFailure));
  EXPECT_EQ(FALSE, KDBShouldRetry(kscRemoteFailure));
  // The refused fourth request is not counted, so the counter rests at 3 instead of climbing with
  // each refusal.
  EXPECT_EQ(3, KSched.DBIterationRetries);
  KSched.DBIterationRetries = 0; // the next iteration
  EXPECT_EQ(TRUE, KDBShouldRetry(kscRemoteFailure));
}

TEST_F(KDBShouldRetryTest, RefusesOtherCodesAndShutdown)
{
  EXPECT_EQ(FALSE, KDBShouldRetry(kscNoError));
  EXPECT_EQ(FALSE, KDBShouldRetry(kscRemoteFailureTransient));
  // Codes that are not retried cost nothing: the allowance is still whole after both refusals.
  EXPECT_EQ(0, KSched.DBIterationRetries);
  // Shutdown outranks the allowance: the code is the one that is normally retried and no retry has
  // been used, yet the answer is FALSE.
  KSched.Shutdown = TRUE;
  EXPECT_EQ(FALSE, KDBShouldRetry(kscRemoteFailure));
  EXPECT_EQ(0, KSched.DBIterationRetries);
}

TEST_F(KDBShouldRetryTest, ThreadsShareTheAllowance)
{
  std::atomic<int> Granted{0};
  std::vector<std::thread> T;
  for (int I = 0; I < 8; I++)
    T.emplace_back([&] {
      // Eight threads ask ten times each, 80 requests in all, for three grants. If the test of the
      // counter and its increment were separate unguarded steps, two threads could both take the
      // last grant.
      for (int J = 0; J < 10; J++)
        if (KDBShouldRetry(kscRemoteFailure) == TRUE)
          Granted++;
    });
  for (std::thread &X : T)
    X.join();
  EXPECT_EQ(3, Granted.load());
}

TEST(KDBNoStore, NoneTypeTakesTheNoDatabasePaths)
{
  KSchedReset();
  kdb_t DB{};
  kstmt_t S{};
  EXPECT_EQ(SUCCESS, KDBInitialize(&DB, kdbNONE));
  EXPECT_EQ(nullptr, DB.DBUnion);
  EXPECT_EQ(SUCCESS, KDBConnect(&DB, nullptr));
  // Deletes and inserts differ without a database: a delete reports SUCCESS but hands back no
  // statement, so a caller must look at StmtUnion before using it, while an insert reports
  // FAILURE.
  EXPECT_EQ(SUCCESS, KDBDeleteJobsStmt(&DB, &S, nullptr));
  EXPECT_EQ(nullptr, S.StmtUnion);
  EXPECT_EQ(FAILURE, KDBInsertEventStmt(&DB, &S, nullptr));
  EXPECT_EQ(FALSE, KDBInTransaction(&DB));
  EXPECT_EQ(FAILURE, KDBEndTransaction(&DB, nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KDBFree(&DB));
  // Both free calls take a null pointer as nothing to do, so clean-up paths need no check of their
  // own.
  EXPECT_EQ(SUCCESS, KDBFree(nullptr));
  EXPECT_EQ(SUCCESS, KDBFreeDPtr(nullptr));
  // Without USEDATABASE a thread's set-up gives no back-end.
  KDBModuleInitialize();
  EXPECT_EQ(SUCCESS, KSysInitDB(&DB));
  EXPECT_EQ(kdbNONE, DB.DBType);
  EXPECT_EQ(nullptr, DB.DBUnion);
}

// A program that never registered the back-ends (the client programs): a handle of either
// back-end fails to initialise, and one given the type without its initialisation is
// refused, never dispatched.
TEST(KDBNoStore, UnregisteredBackEndsRefuseEveryHandle)
{
  KSchedReset();
  // Registration is shared by the whole process. KDBRegister further down has to put the back-ends
  // back, or later tests could not initialise a handle.
  KDBSetBackends(nullptr);
  for (KDBTypeEnum Type : {kdbSQLite3, kdbODBC}) {
    SCOPED_TRACE(Type);
    kdb_t DB{};
    kstmt_t S{};
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KDBInitialize(&DB, Type));
    EXPECT_EQ(nullptr, DB.DBUnion);
    DB.DBType = Type; // as a retry path sets it before initialising again
    EXPECT_EQ(FAILURE, KDBConnect(&DB, EMsg));
    EXPECT_STREQ("no database", EMsg);
    EXPECT_EQ(FAILURE, KDBInsertEventStmt(&DB, &S, nullptr));
    EXPECT_EQ(FAILURE, KDBAllocDirectStmt(&DB, &S, "SELECT 1", nullptr));
    EXPECT_EQ(FAILURE, KDBAllocPrepStmt(&DB, &S, "SELECT 1", nullptr));
    EXPECT_EQ(FALSE, KDBInTransaction(&DB));
    // Freeing works even for this half-made handle, whose type names a back-end while DBUnion is
    // still null.
    EXPECT_EQ(SUCCESS, KDBFree(&DB));
  }
  KDBRegister();
  kdb_t DB{};
  EXPECT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
  EXPECT_NE(nullptr, DB.DBUnion);
  EXPECT_EQ(SUCCESS, KDBFree(&DB));
}

// -- SQLite3 only

class KDBSQLite3Test : public ::testing::Test {
 protected:
  // Each test gets its own home directory, and KUVOHOMEDIR must point there before a connection is
  // tried because kuvo.db is looked for in it. The assertion stops the test if no directory could
  // be made.
  void SetUp() override
  {
    KSchedReset();
    KDBReset();
    KDBModuleInitialize();
    Home = kdbtest::MakeTempDir("kuvo-sqlite");
    ASSERT_FALSE(Home.empty());
    setenv("KUVOHOMEDIR", Home.c_str(), 1);
  }
  void TearDown() override
  {
    // The handle goes first, so that its connection is finished before the directory with the
    // database file is removed. Tests that already freed it lose nothing by the second call.
    KDBFree(&DB);
    KDBHandlesReset();
    KDBReset();
    unsetenv("KUVOHOMEDIR");
    kdbtest::RemoveTree(Home);
  }
  std::string Home;
  // The braces matter: KDBInitialize refuses a handle that looks initialised, so it must start out
  // zeroed.
  kdb_t DB{};
};

TEST_F(KDBSQLite3Test, MissingFileFailsAndCreatesNone)
{
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
  EXPECT_EQ(FAILURE, KDBConnect(&DB, EMsg));
  EXPECT_EQ("SQLite3 database file " + Home + "/kuvo.db does not exist", std::string(EMsg));
  // SQLite creates a missing file on open by default, which would turn a wrong home directory into
  // an empty database. The failing access call shows that no file was left behind.
  EXPECT_NE(0, access((Home + "/kuvo.db").c_str(), F_OK));
}

// The database holds checkpoint and statistics rows the server loads: one it did not write
// (another user's, writable by others, a link, a FIFO) is refused and left as it was.
TEST_F(KDBSQLite3Test, ADatabaseFileTheServerDidNotWriteIsRefused)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const std::string File = Home + "/kuvo.db";
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    // Clears what the previous round left, both the file or link and the .target beside it, so
    // that each spoil is applied to a freshly made store. In the first round there is nothing to
    // remove and the failure is ignored.
    unlink(File.c_str());
    unlink((File + ".target").c_str());
    std::string Why;
    ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
    // Owner-only access is set before the spoil, so that a refusal can be put down to what Apply
    // changes.
    chmod(File.c_str(), 0600);
    S.Apply(File);
    // Taken after the spoil and before the connection: an equal snapshot afterwards shows that the
    // refusal neither repaired nor rewrote the file.
    const std::string Before = kstatefiletest::Snapshot(File);
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
    EXPECT_EQ(FAILURE, KDBConnect(&DB, EMsg));
    // (Judged without following it, a link is "not a regular file".)
    EXPECT_TRUE(strstr(EMsg, S.Reason) != nullptr ||
                strstr(EMsg, "not a regular file") != nullptr) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, "refused")) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, File.c_str())) << EMsg;
    EXPECT_EQ(Before, kstatefiletest::Snapshot(File));
    // The failed connection leaves the handle initialised, and the next round's KDBInitialize
    // would refuse it without this.
    KDBFree(&DB);
  }
  // The server's own file connects.
  unlink(File.c_str());
  unlink((File + ".target").c_str());
  std::string Why;
  ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
  EXPECT_EQ(SUCCESS, KDBConnect(&DB, EMsg)) << EMsg;
}

TEST_F(KDBSQLite3Test, ReportsTheFirstMissingTableInCheckOrder)
{
  std::string Why;
  ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
  // Events is dropped first and also sorts first, yet Kuvo is the table reported. The order
  // therefore comes from the layer's own check and not from the catalogue.
  ASSERT_TRUE(kdbtest::SQLiteExec(Home + "/kuvo.db", "DROP TABLE Events; DROP TABLE Kuvo;"));
  // Many further tables do not disturb the check.
  std::string Many;
  for (int I = 0; I < 40; I++)
    Many += "CREATE TABLE Extra" + std::to_string(I) + " (x INTEGER);";
  ASSERT_TRUE(kdbtest::SQLiteExec(Home + "/kuvo.db", "BEGIN;" + Many + "COMMIT;"));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
  EXPECT_EQ(FAILURE, KDBConnect(&DB, EMsg));
  EXPECT_EQ("SQLite3 Database file " + Home +
                "/kuvo.db is missing table Kuvo. The database may need to be reinstalled.",
            std::string(EMsg));
  kdbschedmsg_t M;
  // A failed connection also leaves a message for the scheduler, with the connection's own error
  // text in parentheses.
  ASSERT_EQ(TRUE, KDBTakeSchedMessages(&M));
  EXPECT_EQ("cannot connect to DB--falling back to file and memory-based storage! (" +
                std::string(EMsg) + ")",
            M.DBText);
}

TEST_F(KDBSQLite3Test, ConnectsWithManyOtherTables)
{
  std::string Why;
  ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
  std::string Many;
  // The AA prefix sorts these names ahead of tables such as Events and Kuvo, so a check that read
  // just the first few names would wrongly find the required ones missing.
  for (int I = 0; I < 40; I++)
    Many += "CREATE TABLE AAExtra" + std::to_string(I) + " (x INTEGER);";
  ASSERT_TRUE(kdbtest::SQLiteExec(Home + "/kuvo.db", "BEGIN;" + Many + "COMMIT;"));
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
  EXPECT_EQ(SUCCESS, KDBConnect(&DB, EMsg)) << EMsg;
}

TEST_F(KDBSQLite3Test, LockHeldByAnotherConnectionFailsAfterTheBusyWait)
{
  std::string Why;
  ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
  // Keeps the wait for a held lock short, so the blocked insert below gives up quickly.
  KDBSQLite3BusyMS = 1;
  kdb_t Other{};
  ASSERT_EQ(SUCCESS, KDBInitialize(&DB, kdbSQLite3));
  ASSERT_EQ(SUCCESS, KDBConnect(&DB, nullptr));
  ASSERT_EQ(SUCCESS, KDBInitialize(&Other, kdbSQLite3));
  ASSERT_EQ(SUCCESS, KDBConnect(&Other, nullptr));
  ASSERT_EQ(SUCCESS, KDBBeginTransaction(&DB, nullptr));
  kstmt_t W{};
  ASSERT_EQ(SUCCESS, KDBAllocDirectStmt(&DB, &W, "INSERT INTO Kuvo VALUES ('a');", nullptr));
  // From this insert on, the first connection holds SQLite's write lock. Freeing the statement
  // does not release it; the end of the transaction does.
  ASSERT_EQ(SUCCESS, KDBExecStmt(&W, nullptr));
  KDBFreeStmt(&W);

  kstmt_t S{};
  ASSERT_EQ(SUCCESS, KDBAllocDirectStmt(&Other, &S, "INSERT INTO Kuvo VALUES ('b');", nullptr));
  EXPECT_EQ(FAILURE, KDBExecStmt(&S, nullptr));
  char EMsg[KMAX_LINE] = "";
  // The prefix is put in front of the driver's text, and the statement must still be allocated,
  // since the error is read through it.
  EXPECT_EQ(SUCCESS, KDBStmtError(&S, "insert: ", EMsg));
  EXPECT_STREQ("insert: database is locked", EMsg);
  KDBFreeStmt(&S);

  // Once the lock is gone the same insert goes through.
  ASSERT_EQ(SUCCESS, KDBEndTransaction(&DB, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KDBAllocDirectStmt(&Other, &S, "INSERT INTO Kuvo VALUES ('b');", nullptr));
  EXPECT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
  KDBFreeStmt(&S);
  EXPECT_EQ(SUCCESS, KDBFree(&Other));
}

TEST_F(KDBSQLite3Test, ThreadHandleSetUpRegistersAndFallsBackToNone)
{
  // This is the type KSysInitDB asks for; the earlier test without a store left it unset and got
  // no back-end.
  KSched.ReqKDBType = kdbSQLite3;
  // No kuvo.db: the thread works without a database and the scheduler is told.
  EXPECT_EQ(FAILURE, KSysInitDB(&DB));
  // The call reports FAILURE but leaves a usable handle of type kdbNONE, so the thread can carry
  // on and later calls take the paths without a database. The same handle can be set up again once
  // the file exists.
  EXPECT_EQ(kdbNONE, DB.DBType);
  EXPECT_EQ(nullptr, DB.DBUnion);
  kdbschedmsg_t M;
  ASSERT_EQ(TRUE, KDBTakeSchedMessages(&M));
  ASSERT_EQ(1u, M.Other.size());
  EXPECT_EQ("ERROR:  could not connect to DB - check kuvo.log", M.Other[0]);

  std::string Why;
  ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
  EXPECT_EQ(SUCCESS, KSysInitDB(&DB));
  EXPECT_EQ(kdbSQLite3, DB.DBType);
  {
    // The inner block gives up the lock before KSysFreeDB, which takes this thread's entry out of
    // the same table.
    std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
    auto It = KDBHandles.find(KUGetThreadID());
    ASSERT_NE(KDBHandles.end(), It);
    EXPECT_EQ(&DB, It->second);
  }
  // A thread that ends leaves no handle of its own in the table.
  EXPECT_EQ(SUCCESS, KSysFreeDB(&DB));
  EXPECT_EQ(kdbNONE, DB.DBType);
  EXPECT_EQ(nullptr, DB.DBUnion);
  std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
  EXPECT_EQ(KDBHandles.end(), KDBHandles.find(KUGetThreadID()));
}

// -- both back-ends

class KDBStmtTest : public StoreTest {};
// Runs each TEST_P of this class once per back-end; GetParam() gives the type, which tests need
// when they initialise the handle again.
KDB_BOTH_BACKENDS(KDBStmtTest);

TEST_P(KDBStmtTest, StatementBoundOnceWritesEachExecutionsValues)
{
  kstmt_t S{};
  ASSERT_EQ(SUCCESS, KDBInsertEventStmt(&DB, &S, nullptr));
  int64_t ID = 0, Time = 100;
  int OType = 3, EType = 4;
  char OName[64] = "", Name[64] = "n", Desc[64] = "d";
  // Binding keeps the address and not the value, so these variables must outlive the last
  // execution. Positions count from 1.
  KDBBindParamInt64(&S, 1, &ID);
  KDBBindParamInteger(&S, 2, &OType, FALSE);
  KDBBindParamInteger(&S, 3, &EType, FALSE);
  KDBBindParamInt64(&S, 4, &Time);
  KDBBindParamText(&S, 5, OName, sizeof(OName));
  KDBBindParamText(&S, 6, Name, sizeof(Name));
  KDBBindParamText(&S, 7, Desc, sizeof(Desc));
  for (int I = 1; I <= 3; I++) {
    ID = I;
    snprintf(OName, sizeof(OName), "obj%d", I);
    ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr)) << I; // no reset in between
  }
  KDBResetStmt(&S);
  // OName was empty when it was bound. Had the value been copied then, the three rows would share
  // one name and the count would be 1.
  EXPECT_EQ("3", One("SELECT count(DISTINCT ObjectName) FROM Events"));
  EXPECT_EQ("obj2", One("SELECT ObjectName FROM Events WHERE ID = 2"));
}

TEST_P(KDBStmtTest, LastIDOfEmptyTableIsZeroAndOfMissingTableFails)
{
  // Starts at 77 so that the zero for an empty table has to be written by the call.
  long Out = 77;
  EXPECT_EQ(SUCCESS, KDBGetLastID(&DB, "Events", "ID", &Out, nullptr));
  EXPECT_EQ(0, Out);
  // The larger number goes in first: 41 must come back although 7 is the newer row, so the result
  // is the maximum and not the latest insert.
  ASSERT_TRUE(Admin("INSERT INTO Events (ID) VALUES (41); INSERT INTO Events (ID) VALUES (7);"));
  EXPECT_EQ(SUCCESS, KDBGetLastID(&DB, "Events", "ID", &Out, nullptr));
  EXPECT_EQ(41, Out);
  EXPECT_EQ(FAILURE, KDBGetLastID(&DB, "NoSuchTable", "ID", &Out, nullptr));
  // Names are never pasted into the text unless they are plain identifiers.
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KDBGetLastID(&DB, "Events; DROP TABLE Events", "ID", &Out, EMsg));
  EXPECT_STREQ("invalid table or column name", EMsg);
  EXPECT_EQ("2", One("SELECT count(*) FROM Events"));
}

TEST_P(KDBStmtTest, SecondInitializeFailsAndLogsUntilFreed)
{
  KTestLog Log;
  Log.Start(3);
  // The refused second call must leave the existing connection data in place, because replacing
  // the pointer would lose the open connection.
  void *Before = DB.DBUnion;
  EXPECT_EQ(FAILURE, KDBInitialize(&DB, GetParam()));
  EXPECT_EQ(Before, DB.DBUnion);
  EXPECT_NE(std::string::npos, Log.Text().find("attempting to re-initialize database info"));
  EXPECT_EQ(SUCCESS, KDBFree(&DB));
  EXPECT_EQ(kdbNONE, DB.DBType);
  EXPECT_EQ(SUCCESS, KDBInitialize(&DB, GetParam()));
  EXPECT_EQ(SUCCESS, KDBConnect(&DB, nullptr));
}

TEST_P(KDBStmtTest, FreeInsideATransactionCommitsIt)
{
  ASSERT_EQ(SUCCESS, KDBBeginTransaction(&DB, nullptr));
  EXPECT_EQ(TRUE, KDBInTransaction(&DB));
  kstmt_t S{};
  ASSERT_EQ(SUCCESS, KDBAllocDirectStmt(&DB, &S, "INSERT INTO Kuvo (Version) VALUES ('kept');",
                                        nullptr));
  ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
  KDBFreeStmt(&S);
  // Set by hand to show that KDBFree clears it. A flag that survived would claim that a statement
  // is ready on a connection that no longer exists.
  DB.InsertCPInitialized = true;
  EXPECT_EQ(SUCCESS, KDBFree(&DB));
  EXPECT_FALSE(DB.InsertCPInitialized);
  ASSERT_EQ(SUCCESS, KDBInitialize(&DB, GetParam()));
  ASSERT_EQ(SUCCESS, KDBConnect(&DB, nullptr));
  // Read after connecting again, so the row can no longer be a pending change seen from inside its
  // own transaction.
  EXPECT_EQ("kept", One("SELECT Version FROM Kuvo"));
}

TEST_P(KDBStmtTest, EndTransactionOutsideOneFails)
{
  EXPECT_EQ(FALSE, KDBInTransaction(&DB));
  EXPECT_EQ(FAILURE, KDBEndTransaction(&DB, nullptr, nullptr));
  EXPECT_EQ(FALSE, KDBInTransaction(&DB));
  ASSERT_EQ(SUCCESS, KDBBeginTransaction(&DB, nullptr));
  EXPECT_EQ(SUCCESS, KDBEndTransaction(&DB, nullptr, nullptr));
  EXPECT_EQ(FALSE, KDBInTransaction(&DB));
}

TEST_P(KDBStmtTest, FetchCodesAndNullsReadAsZeroAndEmpty)
{
  ASSERT_TRUE(Admin("INSERT INTO Events (ID, ObjectName) VALUES (5, 'x');"));
  kstmt_t S{};
  ASSERT_EQ(SUCCESS,
            KDBAllocPrepStmt(&DB, &S, "SELECT ID, EventType, Description FROM Events;", nullptr));
  // The starting values are neither zero nor empty, so a null column that was merely skipped would
  // show up as -1 or "junk".
  int ID = -1, EType = -1;
  char Desc[16] = "junk";
  KDBBindColInteger(&S, 1, &ID);
  KDBBindColInteger(&S, 2, &EType);
  KDBBindColText(&S, 3, Desc, sizeof(Desc));
  EXPECT_EQ(KDB_FETCH_ERROR, KDBFetch(&S)); // never executed
  ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
  int N = 0;
  EXPECT_EQ(SUCCESS, KDBNumResultCols(&S, &N));
  EXPECT_EQ(3, N);
  ASSERT_EQ(KDB_FETCH_ROW, KDBFetch(&S));
  EXPECT_EQ(5, ID);
  EXPECT_EQ(0, EType);
  EXPECT_STREQ("", Desc);
  // Changes the bound variable after the row was read, so that a write during the final, rowless
  // fetch would be noticed.
  ID = 99;
  EXPECT_EQ(KDB_FETCH_DONE, KDBFetch(&S));
  EXPECT_EQ(99, ID); // the storage stays as it was
  EXPECT_EQ(SUCCESS, KDBFreeStmt(&S));
  EXPECT_EQ(nullptr, S.StmtUnion);
}

TEST_P(KDBStmtTest, TextColumnsAreCutToTheirBuffer)
{
  ASSERT_TRUE(Admin("INSERT INTO Events (ID, ObjectName) VALUES (1, 'abcdefghij');"));
  kstmt_t S{};
  ASSERT_EQ(SUCCESS, KDBAllocPrepStmt(&DB, &S, "SELECT ObjectName FROM Events;", nullptr));
  // Five bytes hold four characters and the terminator, so "abcdefghij" becomes "abcd". The fetch
  // still reports a row and not an error.
  char Buf[5];
  KDBBindColText(&S, 1, Buf, sizeof(Buf));
  ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
  ASSERT_EQ(KDB_FETCH_ROW, KDBFetch(&S));
  EXPECT_STREQ("abcd", Buf);
  KDBFreeStmt(&S);
}

TEST_P(KDBStmtTest, DeletesRunTheTextOfEachRequest)
{
  ASSERT_TRUE(Admin("INSERT INTO VCs (Name) VALUES ('a'); INSERT INTO VCs (Name) VALUES ('b');"
                    "INSERT INTO VCs (Name) VALUES ('c');"));
  const char *Names[] = {"a", "c"};
  for (const char *Name : Names) {
    SCOPED_TRACE(Name);
    *KDBDeleteStmtBuffer(kdbsDeleteVCs) = std::string(KDBVCsBaseDelete) + " WHERE Name = ?;";
    kstmt_t S{};
    // Key is bound by address and ends with this round, so it has to be filled before the
    // execution and the statement reset before the block closes.
    char Key[8];
    ASSERT_EQ(SUCCESS, KDBDeleteVCsStmt(&DB, &S, nullptr));
    snprintf(Key, sizeof(Key), "%s", Name);
    KDBBindParamText(&S, 1, Key, sizeof(Key));
    ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
    KDBResetStmt(&S);
  }
  EXPECT_EQ("1", One("SELECT count(*) FROM VCs"));
  EXPECT_EQ("b", One("SELECT Name FROM VCs"));
  // A text changed to delete everything deletes everything.
  *KDBDeleteStmtBuffer(kdbsDeleteVCs) = std::string(KDBVCsBaseDelete) + ";";
  kstmt_t S{};
  // Asks for the same named delete after its text has changed. A statement kept from the rounds
  // above would still carry the WHERE clause and its parameter.
  ASSERT_EQ(SUCCESS, KDBDeleteVCsStmt(&DB, &S, nullptr));
  ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
  int Changed = 0;
  EXPECT_EQ(SUCCESS, KDBNumChangedRows(&S, &Changed));
  EXPECT_EQ(1, Changed);
  EXPECT_EQ("0", One("SELECT count(*) FROM VCs"));
}

TEST_P(KDBStmtTest, StmtErrorReportsOnlyAfterAnError)
{
  kstmt_t S{};
  // A count returns one row even from an empty table, so the fetch below succeeds without any data
  // being inserted.
  ASSERT_EQ(SUCCESS, KDBAllocDirectStmt(&DB, &S, "SELECT count(*) FROM Events;", nullptr));
  ASSERT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
  int N = -1;
  KDBBindColInteger(&S, 1, &N);
  ASSERT_EQ(KDB_FETCH_ROW, KDBFetch(&S));
  char EMsg[KMAX_LINE] = "untouched";
  EXPECT_EQ(FAILURE, KDBStmtError(&S, "x: ", EMsg));
  EXPECT_STREQ("untouched", EMsg);
  KDBFreeStmt(&S);

  kstmt_t Bad{};
  // The result is left unchecked because a back-end may reject the missing table here or at
  // execution. Either is accepted, and StmtUnion tells whether there is a statement left to run
  // and free.
  KDBAllocDirectStmt(&DB, &Bad, "INSERT INTO NoSuchTable VALUES (1);", EMsg);
  if (Bad.StmtUnion != nullptr) {
    EXPECT_EQ(FAILURE, KDBExecStmt(&Bad, nullptr));
    KDBFreeStmt(&Bad);
  }
}

TEST_P(KDBStmtTest, NamedStatementsOfEveryKindFreeCleanly)
{
  KTestLog Log;
  Log.Start(3);
  // Walks the enumeration as the numbers from 0 up to kdbsLAST, so a newly added statement is
  // covered without a change here.
  for (int W = 0; W < kdbsLAST; W++) {
    SCOPED_TRACE(W);
    KDBStmtEnum Which = static_cast<KDBStmtEnum>(W);
    // Delete texts are filled in by the caller at run time, so this range needs some valid text
    // before it can be prepared. Nothing is executed, so the table does not matter.
    if (Which >= kdbsDeleteJobs && Which <= kdbsDeleteNodes)
      *KDBDeleteStmtBuffer(Which) = "DELETE FROM VCs;";
    kstmt_t S{};
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KDBGetNamedStmt(&DB, Which, &S, EMsg)) << KDBStmtText(Which) << EMsg;
  }
  ASSERT_EQ(SUCCESS, KDBBeginTransaction(&DB, nullptr));
  // None of the named statements was freed above and a transaction is open, so KDBFree has to
  // release them all itself.
  EXPECT_EQ(SUCCESS, KDBFree(&DB));
  EXPECT_EQ(std::string::npos, Log.Text().find("Failed to free"));
}

// -- ODBC only

class KDBODBCTest : public StoreTest {};
INSTANTIATE_TEST_SUITE_P(Store, KDBODBCTest, ::testing::Values(kdbODBC), kdbtest::BackEndName);

TEST_P(KDBODBCTest, DuplicateIsHarmlessOnlyForPreparedAndRefusedKeyFails)
{
  ASSERT_TRUE(Admin("CREATE TABLE T0 (id INT PRIMARY KEY) ENGINE=InnoDB;"
                    "CREATE TABLE T1 (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES T0(id))"
                    " ENGINE=InnoDB; INSERT INTO T0 VALUES (1);"));
  KTestLog Log;
  Log.Start(3);
  kstmt_t P{};
  ASSERT_EQ(SUCCESS, KDBAllocPrepStmt(&DB, &P, "INSERT INTO T0 VALUES (1);", nullptr));
  // For a prepared insert a duplicate key counts as success, since a row with that key is already
  // there; the same text run directly fails below.
  EXPECT_EQ(SUCCESS, KDBExecStmt(&P, nullptr));
  KDBFreeStmt(&P);

  kstmt_t D{};
  ASSERT_EQ(SUCCESS, KDBAllocDirectStmt(&DB, &D, "INSERT INTO T0 VALUES (1);", nullptr));
  EXPECT_EQ(FAILURE, KDBExecStmt(&D, nullptr));
  KDBFreeStmt(&D);

  // A row refused by a foreign key was not written: a failure.
  ASSERT_EQ(SUCCESS, KDBAllocPrepStmt(&DB, &P, "INSERT INTO T1 VALUES (1, 99);", nullptr));
  EXPECT_EQ(FAILURE, KDBExecStmt(&P, nullptr));
  KDBFreeStmt(&P);
  EXPECT_EQ("0", One("SELECT count(*) FROM T1"));
  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find(":1452:")) << Text;
  // The duplicate is left out of every report.
  EXPECT_EQ(std::string::npos, Text.find(":1062:")) << Text;
}

TEST_P(KDBODBCTest, MissingTableNamedAndMessagePostedUntilConnected)
{
  // Renaming instead of dropping keeps the table's definition, so the store can be made whole
  // again for the second half.
  ASSERT_TRUE(Admin("RENAME TABLE JobHistory TO JobHistoryAway;"));
  // Two failures come before the message is taken, so a repeated failure must not lose it.
  for (int I = 0; I < 2; I++) {
    kdb_t H{};
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KDBInitialize(&H, kdbODBC));
    EXPECT_EQ(FAILURE, KDBConnect(&H, EMsg));
    EXPECT_STREQ("Could not find table JobHistory in ODBC data source. Check that the database "
                 "is installed properly and that Kuvo has appropriate read/write access to it.",
                 EMsg);
    KDBFree(&H);
  }
  kdbschedmsg_t M;
  ASSERT_EQ(TRUE, KDBTakeSchedMessages(&M));
  EXPECT_NE(std::string::npos, M.DBText.find("cannot connect to DB--falling back"));
  ASSERT_TRUE(Admin("RENAME TABLE JobHistoryAway TO JobHistory;"));
  kdb_t H{};
  ASSERT_EQ(SUCCESS, KDBInitialize(&H, kdbODBC));
  EXPECT_EQ(SUCCESS, KDBConnect(&H, nullptr));
  KDBFree(&H);
  // A successful connection after a failure posts something too: Clear is set and the text is
  // empty. M still held the failure text, so the call has to overwrite it.
  ASSERT_EQ(TRUE, KDBTakeSchedMessages(&M));
  EXPECT_TRUE(M.Clear);
  EXPECT_EQ("", M.DBText);
}

TEST_P(KDBODBCTest, LongTextParametersAreSent)
{
  struct Row {
    const char *Name;
    int Size;
  };
  const Row Rows[] = {{"varchar", 8000}, {"longvarchar", 9000}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Leaves the table empty for each size, so the length query below sees just the row of this
    // round.
    ASSERT_TRUE(Admin("DELETE FROM Events;"));
    std::vector<char> Buf(R.Size, 'q');
    // The size passed to the binding includes the terminator, so 8000 bytes carry 7999 characters
    // and 9000 carry 8999, which is what the stored length is compared with.
    Buf[R.Size - 1] = '\0';
    kstmt_t S{};
    ASSERT_EQ(SUCCESS, KDBAllocPrepStmt(&DB, &S,
                                        "INSERT INTO Events (ID, Description) VALUES (1, ?);",
                                        nullptr));
    ASSERT_EQ(SUCCESS, KDBBindParamText(&S, 1, Buf.data(), R.Size));
    EXPECT_EQ(SUCCESS, KDBExecStmt(&S, nullptr));
    KDBFreeStmt(&S);
    EXPECT_EQ(std::to_string(R.Size - 1), One("SELECT length(Description) FROM Events"));
  }
}
