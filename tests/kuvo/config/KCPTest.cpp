/*
 * Checks how the scheduler writes its state to a checkpoint file, how it keeps the previous one
 * and how it judges records read back. Fixtures put fixed values into the shared globals KSched
 * and KCP, the tests call KCPCreate on a scratch path, and the result is compared with text
 * written out by hand, often the whole file. Because state is global, fixture set-up and tear-down
 * must stay paired, and a changed set-up value needs the matching change in the expected text.
 * Derived fixtures add a file size limit or an older checkpoint whose lines may be carried
 * forward. Two tests cover database mode, and the last ones check the version list and end marker
 * helpers alone.
 */
#include "KCP.h"

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "KCPTestUtil.h"
#include "KDB.h"
#include "KDBTestStore.h"
#include "KSys.h"
#include "../core/KStateFileTestUtil.h"
#include "KTrigDir.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "KNodeDir.h"
#include "KOS.h"
#include "KUArray.h"

namespace {

// The trigger library's XML as far as these tests read it: id, name and owner type.
int KCPTestTrigToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *)
{
  if (T == nullptr || E == nullptr)
    return FAILURE;
  if (T->TName != nullptr)
    KXMLSetAttr(E, "TID", T->TName, kdfString);
  if (T->Name != nullptr)
    KXMLSetAttr(E, "Name", T->Name, kdfString);
  // OType indexes the name table KXO, so both ends are checked first; kxoNONE itself is left out,
  // and such a trigger gets no OType attribute.
  if (T->OType > kxoNONE && T->OType < kxoLAST)
    KXMLSetAttr(E, "OType", KXO[T->OType], kdfString);
  return SUCCESS;
}

// Gives each test a scheduler whose counters, times and version are known, so that the file can be
// compared byte for byte. The base fixture is set up first and torn down last, since the values
// here are laid over its state.
class KCPCreateTest : public KCPFixture {
 protected:
  void TearDown() override
  {
    KTrigDirSet(nullptr);
    KCPFixture::TearDown();
  }
  void SetUp() override
  {
    KCPFixture::SetUp();
    ktrigdir_t D{};
    D.ToXML = KCPTestTrigToXML;
    KTrigDirSet(&D);
    // These numbers come back as attributes in Head(): EventCounter 5 becomes EVENTCOUNTER="5" and
    // TrigCounter 3 becomes TRIGCOUNTER="3".
    KSched.EventCounter = 5;
    KSched.RsvCounter = 12;
    KSched.RsvGroupCounter = 2;
    KSched.TrigCounter = 3;
    KSched.StateMAdmin = "root";
    KSched.StateMTime = 1699990000;
    KUStrCpy(KSched.Version, "9.1.0.0", sizeof(KSched.Version));
    // Lies 300 seconds before Now. KCPCreate is expected to write this value without moving it on:
    // a test that writes three times in a row compares with the same LASTCPTIME each time.
    // KCPSaveNoted, in contrast, is expected to set it to Now.
    KCP.LastCPTime = 1699999700;
    KCP.CPInitTime = 1690000000;
  }

  // Puts a trigger into the global list KTList, which is created on first use and holds pointers,
  // so the returned trigger is the list's own entry. A null TID leaves TName null, which is how a
  // test gets a trigger without an id.
  static ktrig_t *AddTrigger(const char *TID, const char *Name, KXMLOTypeEnum OType,
                             KTrigEventTypeEnum EType, bool CPFlag)
  {
    if (KTList.Array == nullptr)
      KUArrayListCreate(&KTList, sizeof(ktrig_t *), 0);
    // The braces zero the whole structure, so fields not set below, such as SFlags without CPFlag,
    // start as 0 or null.
    ktrig_t *T = new ktrig_t{};
    T->IsExtant = TRUE;
    if (TID != nullptr)
      KUStrDup(&T->TName, TID);
    KUStrDup(&T->Name, Name);
    T->OType = OType;
    T->EType = EType;
    if (CPFlag)
      bmset(&T->SFlags, ktfCheckpoint);
    KUArrayListAppendPtr(&KTList, T);
    return T;
  }

  // The scheduler and system records the state of SetUp gives, written out by hand.
  std::string Head() const
  {
    // The record time is Now, not KSched.Time, so this text fits only a write made before a test
    // moves the clock.
    return Rec("Sched", "sched", Now,
               "<sched CPVERSION=\"400\" EVENTCOUNTER=\"5\" LASTCPTIME=\"1699999700\" "
               "RESTARTSTATE=\"[NONE]\" RSVCOUNTER=\"12\" RSVGROUPCOUNTER=\"2\" "
               "STATEMADMIN=\"root\" STATEMTIME=\"1699990000\" TRIGCOUNTER=\"3\"/>") +
           Rec("SYS", "sys", Now,
               "<sys CPITime=\"1690000000\" fsInitTime=\"0\" statInitTime=\"0\" "
               "version=\"9.1.0.0\"/>");
  }

  // The statistics records of empty statistics with one step each way, then the system
  // statistics, whose payload ends its own line (an empty line follows), written out by hand.
  static std::string Stats()
  {
    return Rec("TOTAL", "-1:-1:0", Now, "<stats/>") + Rec("CTOTAL", "-1:0:0", Now, "<stats/>") +
           Rec("GTOTAL", "0:0:0", Now, "<stats/>") + Rec("RTOTAL", "0:-1:0", Now, "<stats/>") +
           Rec("SYSSTATS", "SYSSTATS", Now,
               "     0.000      0.000 0 0 0 0.000000 0.000000 0.000000 0.000000 0.000000 0 0 "
               "0.000000 0 0 0.000000 0.000000 0.000000 0 0.000000 0.000000 0      0.000      "
               "0.000\n");
  }
};

// A record time read from a file may be anything a long holds: the age saturates instead of
// overflowing, and only a record older than the limit is stale.
TEST_F(KCPCreateTest, RecordAgeSaturatesForAnyTimeAFileCanHold)
{
  KCP.CPExpirationTime = 3600;
  struct Row { const char *Name; long RTime, Age; kbool_t Stale; };
  // With a limit of 3600 an age of 3600 is still fresh and 3601 is stale. Now - LONG_MIN would
  // exceed LONG_MAX and is held there, while Now - LONG_MAX fits in a long and stays exact. A
  // future time gives a negative age and is never stale.
  const Row Rows[] = {
    {"written a minute ago", Now - 60, 60, FALSE},
    {"exactly at the limit", Now - 3600, 3600, FALSE},
    {"one second past the limit", Now - 3601, 3601, TRUE},
    {"written in the future", Now + 10, -10, FALSE},
    {"smallest time", LONG_MIN, LONG_MAX, TRUE},
    {"largest time", LONG_MAX, Now - LONG_MAX, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Age, KCPRecordAge(R.RTime));
    EXPECT_EQ(R.Stale, KCPRecordIsStale(R.RTime));
  }
}

TEST_F(KCPCreateTest, WritesTheExactRecordLinesOfASmallScheduler)
{
  AddTrigger("7", "expire", kxoRsv, ktetEnd, false);

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  // Comparing the whole text also fixes the order of the records: scheduler, system, statistics,
  // triggers, end marker. The trigger is written although its checkpoint flag is off, because a
  // reservation owns it.
  std::string Want = Head() + Stats() +
                     "TRIGGER                      7 1700000000 "
                     "<trig Name=\"expire\" OType=\"rsv\" TID=\"7\"/>\n"
                     "KUVOCHECKPOINTEND\n";
  EXPECT_EQ(Want, Read(CPFile));
  EXPECT_EQ(0600u, Mode(CPFile));
  // The new text is first written under the ".tmp" name; after a successful write nothing may
  // remain there.
  EXPECT_FALSE(Exists(CPFile + ".tmp"));
  EXPECT_FALSE(Exists(CPFile + ".1")) << "no previous checkpoint to keep";
}

TEST_F(KCPCreateTest, RecordColumnsKeepLongNamesWholeAndPadShortTimes)
{
  struct Row {
    const char *Name;
    KCkptTypeEnum Kind;
    const char *OName;
    long Time;
    const char *Want;
  };
  // A short type and name fill 30 columns together: "NODE", 24 blanks, "n1". Longer fields push
  // the rest to the right instead of being cut: 11 characters of RESERVATION, a blank and a
  // 21-character name make 33. The time 42 gets seven blanks of padding after its separating
  // blank, and a 10-digit time just takes one column more.
  const Row Rows[] = {
      {"short name, 10-digit time", kcpNode, "n1", 1700000000L,
       "NODE                        n1 1700000000 <x/>\n"},
      {"name of 21 characters is written whole", kcpRsv, "abcdefghijklmnopqrstu", 1700000000L,
       "RESERVATION abcdefghijklmnopqrstu 1700000000 <x/>\n"},
      {"short time is right-aligned in 9 columns", kcpSys, "sys", 42L,
       "SYS                        sys        42 <x/>\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // KCPStoreObj takes no time argument; the record time comes from the scheduler clock, so each
    // row sets that.
    KSched.Time = R.Time;
    char *Buf = nullptr;
    size_t Len = 0;
    FILE *F = open_memstream(&Buf, &Len);
    ASSERT_NE(nullptr, F);
    EXPECT_EQ(SUCCESS, KCPStoreObj(F, R.Kind, R.OName, "<x/>"));
    // Buf and Len are reliable only after a flush or close of the memory stream, so the close must
    // come before the comparison. The buffer then belongs to the caller and is freed below.
    fclose(F);
    EXPECT_EQ(std::string(R.Want), std::string(Buf, Len));
    free(Buf);
  }
}

TEST_F(KCPCreateTest, StoreObjRefusesPayloadsThatWouldSplitTheRecord)
{
  char *Buf = nullptr;
  size_t Len = 0;
  FILE *F = open_memstream(&Buf, &Len);
  ASSERT_NE(nullptr, F);
  // Written as it stands, the text after the line break would read back as a second record, for a
  // node n2 with time 1.
  EXPECT_EQ(FAILURE, KCPStoreObj(F, kcpNode, "n1", "<a/>\nNODE n2 1 <b/>"));
  EXPECT_EQ(FAILURE, KCPStoreObj(nullptr, kcpNode, "n1", "<a/>"));
  EXPECT_EQ(FAILURE, KCPStoreObj(F, kcpNode, nullptr, "<a/>"));
  // The system statistics end their payload with a line break: an empty line follows.
  EXPECT_EQ(SUCCESS, KCPStoreObj(F, kcpSysStats, "SYSSTATS", "1 2 3\n"));
  fclose(F);
  // The accepted record is the only content, so the three refused calls wrote nothing, not even
  // the leading columns.
  EXPECT_EQ("SYSSTATS              SYSSTATS 1700000000 1 2 3\n\n", std::string(Buf, Len));
  free(Buf);
}

// A name with a blank shifted the fields of its record; one with a line break wrote a record
// of its own.
TEST_F(KCPCreateTest, StoreObjRefusesNamesWithBlanksOrLineBreaks)
{
  struct Row {
    const char *Name, *OName;
  } Rows[] = {
      {"blank", "node 1"},      {"tab", "node\t1"},          {"newline", "n1\nNODE n2"},
      {"carriage return", "n1\r"}, {"leading blank", " n1"}, {"empty", ""},
  };
  char *Buf = nullptr;
  size_t Len = 0;
  FILE *F = open_memstream(&Buf, &Len);
  ASSERT_NE(nullptr, F);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KCPStoreObj(F, kcpNode, R.OName, "<a/>"));
  }
  // Names with other punctuation still go out whole.
  EXPECT_EQ(SUCCESS, KCPStoreObj(F, kcpNode, "n1.cluster-a_b", "<a/>"));
  fclose(F);
  // One line in the stream proves that the six refusals happened before any output.
  EXPECT_EQ("NODE            n1.cluster-a_b 1700000000 <a/>\n", std::string(Buf, Len));
  free(Buf);
}

TEST_F(KCPCreateTest, KeepsThePreviousCheckpointAsDotOne)
{
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  std::string First = Read(CPFile);

  // Moving the clock by 300 seconds and raising one counter makes the second file differ from the
  // first, so a mix-up of the two names would show.
  KSched.Time = Now + 300;
  KSched.RsvCounter = 13;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  EXPECT_EQ(First, Read(CPFile + ".1"));
  std::string Second = Read(CPFile);
  EXPECT_NE(std::string::npos, Second.find("RSVCOUNTER=\"13\""));
  // The blanks on both sides tie the match to the time column, not to digits inside an attribute.
  EXPECT_NE(std::string::npos, Second.find(" 1700000300 "));
  EXPECT_FALSE(Exists(CPFile + ".tmp"));
  EXPECT_FALSE(Exists(CPFile + ".1.new"));

  // A third write moves the second file to ".1"; the first is gone.
  KSched.Time = Now + 600;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  EXPECT_EQ(Second, Read(CPFile + ".1"));
}

TEST_F(KCPCreateTest, BootstrapOrDamagedFileNeverReplacesAGoodDotOne)
{
  struct Row {
    const char *Name;
    std::string Current;
  };
  // To replace ".1", the current file must hold both a record and the end marker. The first row
  // has the marker but no record, the second a record but no marker, the third neither.
  const Row Rows[] = {
      {"empty bootstrap file", "KUVOCHECKPOINTEND\n"},
      {"file cut off before its end marker", Rec("Sched", "sched", Now, "<sched/>")},
      {"empty file", ""},
  };
  const std::string Good = Rec("Sched", "sched", Now - 300, "<sched RSVCOUNTER=\"9\"/>") +
                           "KUVOCHECKPOINTEND\n";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both files are written anew for each row, because the pass before left a complete checkpoint
    // under the main name.
    Write(CPFile, R.Current);
    Write(CPFile + ".1", Good);
    ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
    EXPECT_EQ(Good, Read(CPFile + ".1"));
    EXPECT_EQ(Head() + Stats() + "KUVOCHECKPOINTEND\n", Read(CPFile));
  }
}

TEST_F(KCPCreateTest, TemporaryFileThatCannotBeOpenedLeavesBothFilesAndPostsTheError)
{
  Write(CPFile, "current\nKUVOCHECKPOINTEND\n");
  Write(CPFile + ".1", "previous\nKUVOCHECKPOINTEND\n");
  // A directory in the way makes the open fail even for root, whom permission bits would not stop.
  // It yields errno 21, the number in the expected message.
  std::filesystem::create_directory(CPFile + ".tmp");

  EXPECT_EQ(FAILURE, KCPCreate(CPFile.c_str()));

  EXPECT_EQ("current\nKUVOCHECKPOINTEND\n", Read(CPFile));
  EXPECT_EQ("previous\nKUVOCHECKPOINTEND\n", Read(CPFile + ".1"));
  ASSERT_NE(nullptr, KSched.MB);
  // "ERROR:" becomes the message's label; one message per label.
  std::string Want = " Cannot create checkpoint file. Cannot open " + CPFile +
                     ".tmp', errno: 21 (Is a directory).";
  ASSERT_NE(nullptr, KSched.MB->Label);
  EXPECT_STREQ("ERROR", KSched.MB->Label);
  EXPECT_EQ(Want, KSched.MB->Data);
  EXPECT_EQ(kmbtOther, KSched.MB->Type);
  // 31536000 seconds are 365 days of 86400 seconds.
  EXPECT_EQ(Now + 31536000L, KSched.MB->ExpireTime);
  // The failed write must not leave a stream behind in the global state, where later code could
  // take it for an open checkpoint.
  EXPECT_EQ(nullptr, KCP.fp);
}

TEST_F(KCPCreateTest, PreviousCopyThatCannotBeStagedLeavesBothFiles)
{
  // This file has a record and the end marker, so it qualifies as the copy to keep, and KCPCreate
  // gets as far as the blocked staging name ".1.new".
  const std::string Current = Rec("Sched", "sched", Now - 300, "<sched/>") + "KUVOCHECKPOINTEND\n";
  const std::string Previous = Rec("Sched", "sched", Now - 600, "<sched/>") + "KUVOCHECKPOINTEND\n";
  Write(CPFile, Current);
  Write(CPFile + ".1", Previous);
  std::filesystem::create_directory(CPFile + ".1.new");

  EXPECT_EQ(FAILURE, KCPCreate(CPFile.c_str()));
  // The copy is staged before either final name changes, so a failure at this point costs neither
  // checkpoint and the new temporary file is removed.
  EXPECT_EQ(Current, Read(CPFile));
  EXPECT_EQ(Previous, Read(CPFile + ".1"));
  EXPECT_FALSE(Exists(CPFile + ".tmp"));
}

TEST_F(KCPCreateTest, LeftoversOfAStoppedWriteDoNotHinderTheNext)
{
  const std::string Current = Rec("Sched", "sched", Now - 300, "<sched/>") + "KUVOCHECKPOINTEND\n";
  Write(CPFile, Current);
  // Plain files left under the working names are overwritten; neither text may turn up in the
  // results below.
  Write(CPFile + ".tmp", "half a checkp");
  Write(CPFile + ".1.new", "stale staged copy");

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  EXPECT_EQ(Current, Read(CPFile + ".1"));
  EXPECT_EQ(Head() + Stats() + "KUVOCHECKPOINTEND\n", Read(CPFile));
  EXPECT_FALSE(Exists(CPFile + ".tmp"));
  EXPECT_FALSE(Exists(CPFile + ".1.new"));
}

TEST_F(KCPCreateTest, DatabaseModeOpensNoFileAndCarriesNothing)
{
  // The node line is recent enough to be carried in file mode, so an empty OldNodeBuffer at the
  // end shows that the file was not read for it.
  Write(CPFile, Rec("Sched", "sched", Now - 300, "<sched/>") +
                    Rec("NODE", "n1", Now - 100, "<node/>") + "KUVOCHECKPOINTEND\n");
  const std::string Before = Read(CPFile);
  kdb_t DB{};
  DB.DBType = kdbSQLite3;
  {
    // The handle table is shared between threads and is changed only under its lock. The inner
    // block releases the lock before KCPCreate runs, since a std::mutex cannot be taken twice by
    // one thread.
    std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
    KDBHandles[KUGetThreadID()] = &DB;
  }
  KCP.UseDatabase = TRUE;

  int RC = KCPCreate(CPFile.c_str());
  // The table points to the local DB, so it is cleared before that variable goes out of scope.
  KDBHandlesReset();

  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ(Before, Read(CPFile));
  EXPECT_FALSE(Exists(CPFile + ".tmp"));
  EXPECT_FALSE(Exists(CPFile + ".1"));
  EXPECT_EQ(nullptr, KCP.OldNodeBuffer);
}

// A checkpoint written at once in database mode is committed before KCPSaveNoted returns
// (another connection reads it), and the iteration goes on in a transaction of its own.
TEST_F(KCPCreateTest, DatabaseModeCommitsAChangeSavedInsideTheIteration)
{
  const std::string Home = Dir + "/store";
  ASSERT_EQ(0, mkdir(Home.c_str(), 0700));
  std::string Why;
  ASSERT_TRUE(kdbtest::MakeSQLiteStore(Home, &Why)) << Why;
  setenv("KUVOHOMEDIR", Home.c_str(), 1);
  KSched.ReqKDBType = kdbSQLite3;
  KDBModuleInitialize();
  kdb_t DB{};
  ASSERT_EQ(SUCCESS, KSysInitDB(&DB));
  ASSERT_EQ(kdbSQLite3, DB.DBType);
  KCP.UseDatabase = TRUE;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KDBBeginTransaction(&DB, EMsg)) << EMsg; // the iteration's
  KCPNoteChange();
  EXPECT_EQ(SUCCESS, KCPSaveNoted(EMsg)) << EMsg;
  // The commit ended the transaction begun above, so being inside one again means that a new one
  // was opened for the rest of the iteration.
  EXPECT_EQ(TRUE, KDBInTransaction(&DB));
  EXPECT_EQ(Now, KCP.LastCPTime);

  std::string Data;
  sqlite3 *R = nullptr;
  // A second connection does not see uncommitted changes of the first, so finding the record here
  // proves the commit. If opening, preparing or stepping fails, Data stays empty and the check
  // below fails.
  if (sqlite3_open_v2((Home + "/kuvo.db").c_str(), &R, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt *Q = nullptr;
    if (sqlite3_prepare_v2(R, "SELECT data FROM kcheckpoint WHERE object_type = 'Sched'", -1,
                           &Q, nullptr) == SQLITE_OK &&
        sqlite3_step(Q) == SQLITE_ROW)
      Data = reinterpret_cast<const char *>(sqlite3_column_text(Q, 0));
    // The statement must be finalized before the close, which otherwise refuses with a busy error.
    // Both calls accept null, so the failure paths need no branches.
    sqlite3_finalize(Q);
  }
  sqlite3_close(R);
  EXPECT_NE(std::string::npos, Data.find("RSVGROUPCOUNTER=\"2\"")) << Data;

  // Ends the transaction that KCPSaveNoted left open, before the handle is freed.
  EXPECT_EQ(SUCCESS, KDBEndTransaction(&DB, EMsg, nullptr)) << EMsg;
  KSysFreeDB(&DB);
  KDBHandlesReset();
  KDBReset();
  unsetenv("KUVOHOMEDIR");
}

TEST_F(KCPCreateTest, ProducersPurgeExpiredMessagesOfNodesAndResourceManagers)
{
  knode_t *N = AddNode("n1", true);
  ASSERT_NE(nullptr, N);
  KMBAdd(&N->MB, "lapsed", nullptr, kmbtOther, Now - 1, 0, nullptr);
  KMBAdd(&N->MB, "current", nullptr, kmbtOther, Now + 60, 0, nullptr);
  KUStrCpy(KRM[0].Name, "base", KMAX_NAME);
  // Expires exactly at Now and is expected to go, so a message lives only while its expiry lies in
  // the future. Together with Now - 1 and Now + 60 above, this covers both sides of the limit and
  // the limit itself.
  KMBAdd(&KRM[0].MB, "lapsed", nullptr, kmbtOther, Now, 0, nullptr);

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  ASSERT_NE(nullptr, N->MB);
  EXPECT_STREQ("current", N->MB->Data);
  EXPECT_EQ(nullptr, N->MB->Next);
  EXPECT_EQ(nullptr, KRM[0].MB);
  KMBFree(&N->MB, TRUE);
}

TEST_F(KCPCreateTest, RefusesAMissingFileName)
{
  EXPECT_EQ(FAILURE, KCPCreate(nullptr));
  EXPECT_EQ(FAILURE, KCPCreate(""));
}

// Imitates a full file system with a limit on the size of files this process may write. Limit and
// signal handling belong to the whole process, so TearDown restores them even when a failed
// assertion leaves the test early.
class KCPCreateWriteFailureTest : public KCPCreateTest {
 protected:
  void SetUp() override
  {
    KCPCreateTest::SetUp();
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error code that KCPCreate can handle.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &Saved);
  }
  void TearDown() override
  {
    setrlimit(RLIMIT_FSIZE, &Saved);
    signal(SIGXFSZ, SIG_DFL);
    KCPCreateTest::TearDown();
  }
  rlimit Saved{};
};

TEST_F(KCPCreateWriteFailureTest, FileSystemFullDuringTheWriteKeepsTheOldCheckpoint)
{
  const std::string Current = Rec("Sched", "sched", Now - 300, "<sched/>") + "KUVOCHECKPOINTEND\n";
  const std::string Previous = Rec("Sched", "sched", Now - 600, "<sched/>") + "KUVOCHECKPOINTEND\n";
  Write(CPFile, Current);
  Write(CPFile + ".1", Previous);

  // Starting from the saved values keeps the hard limit, so the soft limit can be raised again
  // without privileges.
  rlimit L = Saved;
  L.rlim_cur = 64; // the scheduler record alone is longer
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &L));
  int RC = KCPCreate(CPFile.c_str());
  // Lifted before the checks, so that output of the test run itself is not cut off at 64 bytes.
  setrlimit(RLIMIT_FSIZE, &Saved);

  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(Current, Read(CPFile));
  EXPECT_EQ(Previous, Read(CPFile + ".1"));
  EXPECT_FALSE(Exists(CPFile + ".tmp"));
  EXPECT_EQ(nullptr, KCP.fp);
}

// Starts from a checkpoint that names nodes and jobs the scheduler does not know now, to see which
// of their lines survive the next write.
class KCPCarryTest : public KCPCreateTest {
 protected:
  // A previous checkpoint with node and job lines of several ages.
  void WritePrevious()
  {
    // Ages of 100 and 40000 seconds are within the limits for nodes and jobs; 3000001 seconds,
    // almost 35 days, is past both. So n3 and j2 are dropped in every test, whatever else it
    // changes.
    Write(CPFile, Rec("Sched", "sched", Now - 300, "<sched/>") +
                      Rec("NODE", "n1", Now - 100, "<node A=\"1\"/>") +
                      Rec("NODE", "n2", Now - 100, "<node A=\"2\"/>") +
                      Rec("NODE", "n3", Now - 3000001, "<node A=\"3\"/>") +
                      Rec("JOB", "j1", Now - 40000, "<job A=\"1\"/>") +
                      Rec("JOB", "j2", Now - 3000001, "<job A=\"2\"/>") +
                      "KUVOCHECKPOINTEND\n");
  }
  // These must equal the lines of WritePrevious byte for byte, old time included: a carried line
  // is copied, not stamped with the time of the new write.
  const std::string N1 = Rec("NODE", "n1", Now - 100, "<node A=\"1\"/>");
  const std::string J1 = Rec("JOB", "j1", Now - 40000, "<job A=\"1\"/>");
};

TEST_F(KCPCarryTest, CarriesForwardUnknownObjectsWithinTheirAgeLimits)
{
  WritePrevious();
  knode_t *N2 = AddNode("n2", true); // reported again: writes its own record
  ASSERT_NE(nullptr, N2);
  std::string Fresh;
  // Taken from the same node state that KCPCreate will write, so the expected payload need not be
  // spelled out.
  ASSERT_EQ(SUCCESS, KNodeDirToString(N2, Fresh));

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  // Fresh node records come first, then the carried node line, then the carried job line. A record
  // already ends its own line, so each added line break stands for an empty line after the carried
  // text. The old n2 line is gone because n2 is known again.
  EXPECT_EQ(Head() + Rec("NODE", "n2", Now, Fresh) + N1 + "\n" + J1 + "\n" + Stats() +
                "KUVOCHECKPOINTEND\n",
            Read(CPFile));
}

TEST_F(KCPCarryTest, UnsupportedDataVersionCarriesNothing)
{
  WritePrevious();
  // An unsupported version stops only the carrying; the write still succeeds and the rest of the
  // file is complete.
  KUStrCpy(KCP.DVersion, "300", sizeof(KCP.DVersion));
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  EXPECT_EQ(Head() + Stats() + "KUVOCHECKPOINTEND\n", Read(CPFile));
}

TEST_F(KCPCarryTest, LimitedNodeCheckpointWritesNoNodeLine)
{
  WritePrevious();
  KSched.LimitedNodeCP = TRUE;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  // The setting also holds back the carried node line, while the job line is still carried.
  EXPECT_EQ(Head() + J1 + "\n" + Stats() + "KUVOCHECKPOINTEND\n", Read(CPFile));
}

TEST_F(KCPCarryTest, CarriedLinesAreFilteredAgainAtEveryWriteSoNoStaleLineOutlivesItsObject)
{
  WritePrevious();
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  ASSERT_NE(std::string::npos, Read(CPFile).find(N1));

  // The node comes back: its old line must not follow (and so override) its fresh record.
  knode_t *N = AddNode("n1", true);
  ASSERT_NE(nullptr, N);
  std::string Fresh;
  ASSERT_EQ(SUCCESS, KNodeDirToString(N, Fresh));
  KSched.Time = Now + 300;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  std::string Text = Read(CPFile);
  // The blank at the end keeps the key from matching a longer name that starts with n1.
  const std::string Key = "NODE                        n1 ";
  const size_t First = Text.find(Key);
  ASSERT_NE(std::string::npos, First);
  // The first n1 line is at the position of the fresh record and no second one follows, so no old
  // line can win when the file is read in order.
  EXPECT_EQ(First, Text.find(Rec("NODE", "n1", Now + 300, Fresh))) << "the only n1 line is fresh";
  EXPECT_EQ(std::string::npos, Text.find(Key, First + 1));
  EXPECT_EQ(std::string::npos, Text.find(N1));
  EXPECT_NE(std::string::npos, Text.find(J1)) << "the job line keeps its old time";

  // Far later the job line has aged past the limit and is dropped too.
  KSched.Time = Now + 3000000;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  EXPECT_EQ(std::string::npos, Read(CPFile).find("JOB "));
}

// The previous file is read again at every write to carry lines forward: only a file the
// server wrote is. Any other (another user's, writable by others, a link, a FIFO) carries
// nothing, is not kept as the ".1" copy, and a link's target is left as it was.
TEST_F(KCPCarryTest, APreviousFileTheServerDidNotWriteCarriesNothing)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  const std::string Prev = CPFile + ".1";
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    // Clears what the pass before left behind. Unlinking removes a link itself and not its target,
    // so the target needs its own call.
    unlink(CPFile.c_str());
    unlink(Prev.c_str());
    unlink((CPFile + ".target").c_str());
    WritePrevious();
    S.Apply(CPFile);
    // Taken after the file is spoiled and before the write, so the comparison below shows changes
    // made by KCPCreate alone.
    const std::string Target = kstatefiletest::Snapshot(CPFile + ".target");

    ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
    EXPECT_EQ(Head() + Stats() + "KUVOCHECKPOINTEND\n", Read(CPFile));
    struct stat St {};
    // Looks at the name itself without following it, so even a link to nowhere kept as ".1" would
    // be noticed.
    EXPECT_NE(0, lstat(Prev.c_str(), &St)) << "the untrusted file was kept as the copy";
    EXPECT_EQ(Target, kstatefiletest::Snapshot(CPFile + ".target"));
  }
  unlink((CPFile + ".target").c_str());
}

TEST_F(KCPCreateTest, TriggerRecordsFollowTheOwnerAndFlagRules)
{
  AddTrigger("1", "rsvend", kxoRsv, ktetEnd, false);
  AddTrigger("2", "nodeplain", kxoNode, ktetEnd, false);
  AddTrigger("3", "nodecp", kxoNode, ktetEnd, true);
  AddTrigger("4", "standing", kxoRsv, ktetStanding, true);
  AddTrigger("5", "schedplain", kxoSched, ktetEnd, false);
  AddTrigger("6", "userplain", kxoUser, ktetEnd, false);
  AddTrigger("7", "jobcp", kxoJob, ktetStart, true);
  AddTrigger(nullptr, "noid", kxoRsv, ktetEnd, false);

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  std::string Text = Read(CPFile);

  struct Row {
    const char *Name;
    bool Written;
  };
  // Triggers of reservations and users are written without the flag; those of nodes and the
  // scheduler are not, and the flag gets nodecp and jobcp in. Two conditions outrank this: a
  // standing trigger stays out even with the flag, and so does one without an id.
  const Row Rows[] = {{"rsvend", true},      {"nodeplain", false}, {"nodecp", true},
                      {"standing", false},   {"schedplain", false}, {"userplain", true},
                      {"jobcp", true},       {"noid", false}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The quotes around the name make the match exact, so one trigger cannot be found through part
    // of another's name.
    bool Found = Text.find(std::string("Name=\"") + R.Name + "\"") != std::string::npos;
    EXPECT_EQ(R.Written, Found);
  }
}

TEST_F(KCPCreateTest, SecretsNeverReachTheCheckpoint)
{
  // The key sits in the same KSched structure that feeds the scheduler record, so a record built
  // from too many of its fields would show it.
  KUStrCpy(KSched.DefaultCSKey, "TopSecretClientKey", sizeof(KSched.DefaultCSKey));
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  EXPECT_EQ(std::string::npos, Read(CPFile).find("TopSecretClientKey"));
}

TEST(KCPIsSupported, MatchesWholeListItemsOnly)
{
  struct Row {
    const char *Name;
    const char *List;
    const char *Version;
    kbool_t Want;
  };
  // A plain substring search would accept "40" in "400" and "400" in "4000"; both must fail. An
  // empty version passes, unlike a null one, which is refused below.
  const Row Rows[] = {
      {"listed", "400", "400", TRUE},
      {"a prefix of the item is not supported", "400", "40", FALSE},
      {"an item containing the version is not enough", "4000", "400", FALSE},
      {"older version", "400", "300", FALSE},
      {"second item of a list", "300,400", "400", TRUE},
      {"blanks around items", "300, 400", "400", TRUE},
      {"empty version: no version to check", "400", "", TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kckpt_t CP{};
    KUStrCpy(CP.SVersionList, R.List, sizeof(CP.SVersionList));
    EXPECT_EQ(R.Want, KCPIsSupported(&CP, R.Version));
  }
  kckpt_t CP{};
  EXPECT_EQ(FALSE, KCPIsSupported(nullptr, "400"));
  EXPECT_EQ(FALSE, KCPIsSupported(&CP, nullptr));
}

TEST(KCPTextIsComplete, NeedsAnEndMarkerOnALineOfItsOwn)
{
  EXPECT_EQ(TRUE, KCPTextIsComplete("Sched x 1 <a/>\nKUVOCHECKPOINTEND\n"));
  // Either marker will do, and the last line need not end in a line break.
  EXPECT_EQ(TRUE, KCPTextIsComplete("KUVOCHECKPOINTSUCCESS"));
  // The marker text may occur inside an attribute, for example in a stored message. Counting it
  // there would pass this text as complete although its last record is cut off.
  EXPECT_EQ(FALSE, KCPTextIsComplete("Sched x 1 <a M=\"KUVOCHECKPOINTEND\"/>\nNODE n"));
  EXPECT_EQ(FALSE, KCPTextIsComplete(""));
  EXPECT_EQ(FALSE, KCPTextIsComplete(nullptr));
}

} // namespace
