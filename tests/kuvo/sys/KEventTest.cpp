/*
 * Checks how events are turned into text lines, written to the event file and its copies, and
 * numbered. The formatting tests call KSysEventLine and KSysEventCompatRecord directly; the others
 * record through KSysRecordEvent and read the files back. Ids come from KSched.EventCounter, which
 * holds the next id to hand out, and the restart tests check that it is recovered from the last
 * line of earlier files. The fixture opens the event file and keeps it in KStat.eventfp, so a test
 * that closes the file must also clear that pointer. The final tests cover when batched lines
 * reach the disk.
 */
#include "KEvent.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <climits>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "KSU.h"
#include "KStatFile.h"
#include "KSysTestUtil.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"
#include "../core/KStateFileTestUtil.h"

using ktest::Lines;

using namespace ksystest;

namespace {

class KEventTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    UseUTC();
    KSchedReset();
    KStatReset();
    KStat.EventFileFormat = keffWhiteSpace;
    // Only these types are recorded. A test that needs another type must set its bit first, as the
    // JSON wrapping test does for NODEUP; otherwise nothing is written and the call still returns
    // SUCCESS.
    bmfromstring("jobstart,jobsubmit,nodedown,schedstop,note", KRecordEventType,
                 &KSched.RecordEventList, ",");
    // This moment is 1715679000 in seconds, the number that appears in the recorded lines.
    KSched.Time = UTC(2024, 5, 14, 9, 30, 0);
    snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s/", Dir.Path.c_str());
    EventFile = Dir.Path + "/events.test";
    // Tests read this file by name while it is still open here, so they see only what has been
    // flushed.
    KStat.eventfp = fopen(EventFile.c_str(), "a");
  }
  void TearDown() override
  {
    // A test that has closed the file sets the pointer to null, which prevents a second fclose
    // here. The files must be closed before KStatReset, as the pointers are needed for it.
    if (KStat.eventfp != nullptr && KStat.eventfp != stderr)
      fclose(KStat.eventfp);
    if (KStat.eventcompatfp != nullptr)
      fclose(KStat.eventcompatfp);
    KStatReset();
  }

  TempDir Dir;
  std::string EventFile;
};

} // namespace

TEST_F(KEventTest, WhiteSpaceLineHasPaddedFields)
{
  // The clock text comes from the first time, and the second is printed as a plain number. The
  // object type is padded to 8 characters, the name and event type to 12 each.
  std::string Line = KSysEventLine(UTC(2024, 5, 14, 9, 30, 5), 1715679005, 17, kxoJob, "1234",
                                   krelJobStart, nullptr, "started on node01");
  EXPECT_EQ("09:30:05 1715679005:17 job      1234         JOBSTART     started on node01", Line);
}

TEST_F(KEventTest, MissingFieldsAreDashesOrEmptyInJson)
{
  struct Row {
    const char *Name;
    KEventFileFormatEnum Format;
    const char *Want;
  };
  const Row Rows[] = {
    {"white space", keffWhiteSpace, "00:00:09 1000:3 sched    -            -            -"},
    {"wiki", keffWiki, "00:00:09 1000:3 sched    -            -            -"},
    // "sched" padded to 8, a blank, 12 blanks, a blank, 12 blanks, a blank: 30 blanks.
    {"json", keffJson, "00:00:09 1000:3 sched                              "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KStat.EventFileFormat = R.Format;
    // The two times are independent: 9 gives the clock 00:00:09, while 1000 is printed unchanged
    // before the id. A null name, krelNONE and an empty message stand for the missing fields.
    EXPECT_EQ(R.Want, KSysEventLine(9, 1000, 3, kxoSched, nullptr, krelNONE, nullptr, ""));
  }
}

// The line against the one printf format it stands for: names wider than their columns,
// negative and large numbers, a message of several kilobytes.
TEST_F(KEventTest, LineMatchesItsPrintfFormat)
{
  struct Row {
    long Time, SchedTime, EID;
    KXMLOTypeEnum OType;
    const char *OID;
    KRecordEventTypeEnum EType;
    std::string Msg;
  };
  // A width in printf is a minimum, so the 24-character name must come out whole and push the rest
  // of the line to the right. LONG_MAX and LONG_MIN give the longest numbers that the line has to
  // hold.
  const Row Rows[] = {
      {UTC(2024, 5, 14, 23, 59, 59), 1715731199, 1, kxoJob, "a.name.wider.than.twelve",
       krelJobComplete, "done"},
      {0, -5, LONG_MAX, kxoRsv, "r", krelRsvCreate, "x"},
      {UTC(2024, 1, 1, 0, 0, 1), 0, 0, kxoNode, "node0123456789", krelSchedCycleStart,
       std::string(5000, 'm')},
      {7, LONG_MIN, -1, kxoSched, "s", krelNote, "a b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.OID);
    time_t T = R.Time;
    struct tm TM;
    ASSERT_NE(nullptr, localtime_r(&T, &TM));
    // The 256 extra bytes hold everything before the message. If a longer name is added here, this
    // room must still suffice, because snprintf would cut the expected text without an error.
    std::vector<char> Want(R.Msg.size() + 256);
    snprintf(Want.data(), Want.size(), "%02d:%02d:%02d %ld:%ld %-8s %-12s %-12s %s", TM.tm_hour,
             TM.tm_min, TM.tm_sec, R.SchedTime, R.EID, KXO[R.OType], R.OID,
             KRecordEventType[R.EType], R.Msg.c_str());
    EXPECT_EQ(std::string(Want.data()), KSysEventLine(R.Time, R.SchedTime, R.EID, R.OType, R.OID,
                                                      R.EType, nullptr, R.Msg.c_str()));
  }
}

TEST_F(KEventTest, NewlinesBecomeBlanks)
{
  std::string Line =
      KSysEventLine(0, 5, 1, kxoNode, "n1", krelNote, nullptr, "first\nsecond\nthird\n");
  // Readers take one event per line, so a newline inside a message would split the record. The
  // last newline is replaced as well, which leaves a blank at the end.
  EXPECT_EQ("00:00:00 5:1 node     n1           NOTE         first second third ", Line);
}

TEST_F(KEventTest, WikiLineCarriesTheUser)
{
  KStat.EventFileFormat = keffWiki;
  std::string Line = KSysEventLine(0, 5, 2, kxoJob, "7", krelJobStart, "alice", "STATE=Running\n");
  // The newline at the end of the message and the separator before USER= come out as a single
  // blank, not two.
  EXPECT_EQ("00:00:00 5:2 job      7            JOBSTART     STATE=Running USER=alice", Line);

  KStat.EventFileFormat = keffWhiteSpace;
  Line = KSysEventLine(0, 5, 2, kxoJob, "7", krelJobStart, "alice", "STATE=Running");
  EXPECT_EQ(std::string::npos, Line.find("USER=")) << "only the Wiki format names the user";
}

TEST_F(KEventTest, CompatRecordOnlyForJobEvents)
{
  // Unlike KSysEventLine, this record brings its own newline. The event type is not printed: a
  // submit and a completion both carry 0008.
  EXPECT_EQ("05/14/2024 09:30:05;0008;sched;job;1234;submitted\n",
            KSysEventCompatRecord(UTC(2024, 5, 14, 9, 30, 5), kxoJob, "1234", krelJobSubmit,
                                  "submitted"));
  EXPECT_EQ("12/01/2024 00:00:00;0008;sched;job;-;-\n",
            KSysEventCompatRecord(UTC(2024, 12, 1), kxoJob, nullptr, krelJobComplete, nullptr));
  // An empty string means there is nothing to write to the server log.
  EXPECT_EQ("", KSysEventCompatRecord(UTC(2024, 12, 1), kxoNode, "n1", krelNodeDown, "down"));
}

TEST_F(KEventTest, RecordWritesTheLineAndAdvancesTheCounter)
{
  KSched.EventCounter = 41;
  long EID = -1;
  ASSERT_EQ(SUCCESS, KSysRecordEvent(kxoJob, "1234", krelJobStart, "alice", "go", &EID, FALSE));
  // The caller gets the counter's value from before the step: the event is 41, and 42 is kept for
  // the next one.
  EXPECT_EQ(41, EID);
  EXPECT_EQ(42, KSched.EventCounter);

  std::vector<std::string> L = Lines(ReadFile(EventFile));
  ASSERT_EQ(1u, L.size());
  EXPECT_EQ("09:30:00 1715679000:41 job      1234         JOBSTART     go", L[0]);
}

TEST_F(KEventTest, DisabledTypeWritesNothingAndKeepsTheCounter)
{
  KSched.EventCounter = 5;
  long EID = -1;
  // A type that is switched off is not an error. The id stays at the caller's -1, so SUCCESS alone
  // does not prove that an event was written.
  EXPECT_EQ(SUCCESS, KSysRecordEvent(kxoJob, "1", krelJobCancel, nullptr, "x", &EID, FALSE));
  EXPECT_EQ(-1, EID);
  EXPECT_EQ(5, KSched.EventCounter);
  EXPECT_EQ("", ReadFile(EventFile));
}

TEST_F(KEventTest, NoEventFileFailsButTheIdIsUsed)
{
  fclose(KStat.eventfp);
  KStat.eventfp = nullptr;
  KSched.EventCounter = 8;
  EXPECT_EQ(FAILURE, KSysRecordEvent(kxoJob, "1", krelJobStart, nullptr, "x", nullptr, FALSE));
  // The id is spent although the write failed. Ids may therefore have gaps, but a failed one is
  // not given to a later event.
  EXPECT_EQ(9, KSched.EventCounter);
}

TEST_F(KEventTest, JsonFormatWrapsPlainText)
{
  KStat.EventFileFormat = keffJson;
  KSysRecordEvent(kxoNode, "n1", krelNodeDown, nullptr, "power lost", nullptr, FALSE);
  // The last argument tells that the message is already JSON; it is then stored as it is, while
  // FALSE has it wrapped in a Message object.
  KSysRecordEvent(kxoNode, "n2", krelNodeDown, nullptr, "{\"Reason\":\"x\"}", nullptr, TRUE);
  std::vector<std::string> L = Lines(ReadFile(EventFile));
  ASSERT_EQ(2u, L.size());
  EXPECT_NE(std::string::npos, L[0].find("NODEDOWN     {\"Message\":\"power lost\"}"));
  EXPECT_NE(std::string::npos, L[1].find("NODEDOWN     {\"Reason\":\"x\"}"));
}

// The wrapping is written without the JSON library's value: it must give the library's
// compact text of {"Message": text} for quotes, escapes, control bytes, UTF-8 and broken UTF-8.
TEST_F(KEventTest, JsonWrapIsTheLibrarysText)
{
  KStat.EventFileFormat = keffJson;
  // NODEUP is not among the types the fixture enables.
  bmset(&KSched.RecordEventList, krelNodeUp);
  const char *Texts[] = {"a \"quoted\" word", "back\\slash/slash", "tab\tcr\rff\fbs\b",
                         "bell\x07 del\x7f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                         "broken \xc3 \xe2\x82 \xff end", "line\nbreak"};
  for (const char *T : Texts) {
    SCOPED_TRACE(T);
    // Empties the file between texts, so that each pass finds exactly one line.
    ASSERT_EQ(0, ftruncate(fileno(KStat.eventfp), 0));
    rewind(KStat.eventfp);
    KSysRecordEvent(kxoNode, "n1", krelNodeUp, nullptr, T, nullptr, FALSE);
    Json::Value V(Json::objectValue);
    V["Message"] = T;
    Json::StreamWriterBuilder B;
    B["indentation"] = "";
    B["commentStyle"] = "None";
    std::string Want = "NODEUP       " + Json::writeString(B, V);
    std::vector<std::string> L = Lines(ReadFile(EventFile));
    ASSERT_EQ(1u, L.size());
    ASSERT_GE(L[0].size(), Want.size());
    // Only the end of the line is compared, as the id before it changes with each pass. For
    // "line\nbreak" the library writes an escape, so wrapping has to come before newlines are
    // turned into blanks; the other order would store "line break".
    EXPECT_EQ(Want, L[0].substr(L[0].size() - Want.size()));
  }
}

TEST_F(KEventTest, CounterWrapsToOne)
{
  // Normally the counter becomes the given id plus one, as 99 gives 100. LONG_MAX plus one would
  // overflow, so counting restarts at 1, and a negative id leads to 1 too.
  KSysUpdateEventCounter(LONG_MAX);
  EXPECT_EQ(1, KSched.EventCounter);
  KSysUpdateEventCounter(-1);
  EXPECT_EQ(1, KSched.EventCounter);
  KSysUpdateEventCounter(99);
  EXPECT_EQ(100, KSched.EventCounter);
}

TEST_F(KEventTest, CopiesGoToTheAccountingFileAndTheServerLog)
{
  std::string Accounting = Dir.Path + "/accounting";
  KSched.AccountingInterfaceProtocol = kbpFile;
  snprintf(KSched.AccountingInterfacePath, sizeof(KSched.AccountingInterfacePath), "%s",
           Accounting.c_str());
  std::string Compat = Dir.Path + "/serverlog";
  KStat.eventcompatfp = fopen(Compat.c_str(), "a");

  KSysRecordEvent(kxoJob, "77", krelJobSubmit, nullptr, "queued", nullptr, FALSE);
  KSysRecordEvent(kxoNode, "n1", krelNodeDown, nullptr, "down", nullptr, FALSE);

  // The accounting file receives the same lines as the event file, the node event included; only
  // the server log is limited to job events.
  EXPECT_EQ(ReadFile(EventFile), ReadFile(Accounting));
  std::vector<std::string> L = Lines(ReadFile(Compat));
  ASSERT_EQ(1u, L.size()) << "the node event is not a job event";
  EXPECT_NE(std::string::npos, L[0].find(";0008;sched;job;77;queued"));
}

TEST_F(KEventTest, ConcurrentRecordsGetDistinctIdsAndWholeLines)
{
  const int Threads = 8, PerThread = 200;
  std::vector<std::thread> Pool;
  for (int t = 0; t < Threads; t++)
    Pool.emplace_back([t]() {
      // Each thread repeats one letter of its own 100 times, so a line mixed from two threads
      // shows up as a message with unequal letters.
      std::string Msg(100, (char)('a' + t));
      for (int i = 0; i < PerThread; i++)
        KSysRecordEvent(kxoJob, "j", krelJobStart, nullptr, Msg.c_str(), nullptr, FALSE);
    });
  for (auto &T : Pool)
    T.join();
  fflush(KStat.eventfp);

  std::vector<std::string> L = Lines(ReadFile(EventFile));
  ASSERT_EQ((size_t)(Threads * PerThread), L.size());
  std::set<long> Ids;
  long Previous = -1;
  for (const std::string &Line : L) {
    // The search starts at index 9, behind "09:30:00 ", to pass over the colons of the clock. In
    // "09:30:00 1715679000:41" it finds the colon at index 19, and the id begins at 20.
    long Id = std::stol(Line.substr(Line.find(':', 9) + 1));
    // Taking an id and writing its line must be one step for all threads. If a thread could be
    // overtaken between the two, ids would still be distinct but out of order in the file, and the
    // last line would no longer hold the highest id.
    EXPECT_GT(Id, Previous) << "ids appear in the file in increasing order";
    Previous = Id;
    Ids.insert(Id);
    std::string Msg = Line.substr(Line.size() - 100);
    EXPECT_EQ(std::string(100, Msg[0]), Msg) << "a line was interleaved with another";
  }
  EXPECT_EQ(L.size(), Ids.size());
  // The counter starts at 0, so 8 threads with 200 events each use the ids 0 to 1599 and leave it
  // at 1600.
  EXPECT_EQ(Threads * PerThread, KSched.EventCounter);
}

TEST_F(KEventTest, LastIdOfAFile)
{
  struct Row {
    const char *Name;
    const char *Text;
    int RC;
    long Want;
  };
  // An empty file is a success with 0, whereas a last line without a readable id is a failure. The
  // rows with more colons show that the id is taken from the second field and not from the last
  // colon in the line.
  const Row Rows[] = {
    {"empty file", "", SUCCESS, 0},
    {"one line", "10:00:00 1000:7 job 1 JOBSTART go\n", SUCCESS, 7},
    {"last of several", "10:00:00 1000:7 job 1 JOBSTART a\n10:00:01 1001:8 job 1 JOBEND b:c\n",
     SUCCESS, 8},
    {"message with colons", "10:00:00 1000:12 job 1 NOTE a:b:c d:e\n", SUCCESS, 12},
    {"no id", "10:00:00 1000 job 1 JOBSTART go\n", FAILURE, 0},
    {"no digits after the colon", "10:00:00 1000:x job 1 JOBSTART go\n", FAILURE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string F = Dir.Path + "/events.row";
    WriteFile(F, R.Text);
    // Starting from -5, a value no row expects, proves that the output is set in each case, to 0
    // on failure as well.
    long Out = -5;
    EXPECT_EQ(R.RC, KSysGetLastEventIDFromPath(F.c_str(), &Out));
    EXPECT_EQ(R.Want, Out);
  }
  long Out = -5;
  EXPECT_EQ(FAILURE, KSysGetLastEventIDFromPath((Dir.Path + "/missing").c_str(), &Out));
}

// The last id decides which ids are handed out after a restart: only an event file the
// server wrote is read for it; any other is refused and left as it was.
TEST_F(KEventTest, LastIdIsNotTakenFromAFileTheServerDidNotWrite)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give files to another user";
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    const std::string F = Dir.Path + "/events.spoiled";
    unlink(F.c_str());
    unlink((F + ".target").c_str());
    WriteFile(F, "10:00:00 1000:900000 job 1 JOBSTART planted\n");
    // Gives the file a plain owner-only mode first, so that the change made by Apply is what sets
    // each case apart.
    chmod(F.c_str(), 0600);
    S.Apply(F);
    const std::string Before = kstatefiletest::Snapshot(F);
    long Out = -5;
    EXPECT_EQ(FAILURE, KSysGetLastEventIDFromPath(F.c_str(), &Out));
    // The output is cleared as well: 900000 must not reach a caller that overlooks the return
    // code, since later ids would continue from it.
    EXPECT_EQ(0, Out);
    EXPECT_EQ(Before, kstatefiletest::Snapshot(F));
  }
}

TEST_F(KEventTest, LastIdOfALongLineIsFound)
{
  // The id stands at the front of a line of more than 20,000 characters, so looking at a short
  // piece from the end of the file would not reach it. Id 30 on the line before would show that
  // the wrong line was used.
  std::string Long = "10:00:00 1000:31 job 1 JOBSTART " + std::string(20000, 'x') + "\n";
  std::string F = Dir.Path + "/events.long";
  WriteFile(F, "10:00:00 999:30 job 1 JOBSTART a\n" + Long);
  long Out = 0;
  EXPECT_EQ(SUCCESS, KSysGetLastEventIDFromPath(F.c_str(), &Out));
  EXPECT_EQ(31, Out);
}

// A restart: the recorded ids are read back and never handed out again, also on a later
// day, when today's file does not exist yet.
TEST_F(KEventTest, IdsAreNotReusedAfterARestart)
{
  // The fixture's file does not have a day's name. The lookup after a restart goes by day, so the
  // events must be written to the file that KStatOpenFile opens for Day1.
  fclose(KStat.eventfp);
  KStat.eventfp = nullptr;
  const long Day1 = UTC(2024, 5, 14, 9, 0, 0);

  KSched.Time = Day1;
  ASSERT_EQ(SUCCESS, KStatOpenFile(KSched.Time, nullptr));
  for (int i = 0; i < 3; i++)
    KSysRecordEvent(kxoJob, "1", krelJobStart, nullptr, "x", nullptr, FALSE);
  ASSERT_EQ(3, KSched.EventCounter);
  fclose(KStat.eventfp);
  KStat.eventfp = nullptr;

  struct Row {
    const char *Name;
    long Time;
    long Restored; // counter restored from the checkpoint
    long Want;
  };
  // Day1 ends with id 2, so the counter must become 3. The second row has no file for its own day
  // or for the day before, and the search has to go further back. In the third row the restored 10
  // is above 3 and stays: the larger value wins, as the smaller could repeat ids.
  const Row Rows[] = {
    {"same day", Day1 + 3600, 0, 3},
    {"two days later", Day1 + 2 * 86400, 0, 3},
    {"checkpoint ahead of the file", Day1 + 86400, 10, 10},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.EventCounter = R.Restored;
    KSched.Time = R.Time;
    KSysGetLastEventID(&KSched);
    EXPECT_EQ(R.Want, KSched.EventCounter);
  }

  // Today's file alone is what the plain file read sees.
  KSched.Time = Day1 + 2 * 86400;
  long Out = -1;
  // This call does not look back to earlier days: there is no file for the 16th, so it fails where
  // KSysGetLastEventID would have found one. For Day1 it returns the last id itself, 2, and not
  // the next one.
  EXPECT_EQ(FAILURE, KSysGetLastEventIDFromFile(&Out));
  KSched.Time = Day1;
  EXPECT_EQ(SUCCESS, KSysGetLastEventIDFromFile(&Out));
  EXPECT_EQ(2, Out);
}

TEST_F(KEventTest, CommandAuditText)
{
  ksocket_t S{};
  snprintf(S.RemoteHost, sizeof(S.RemoteHost), "%s", "login1");
  ASSERT_EQ(SUCCESS, KXMLCreateE(&S.RDE, "Request"));
  KXMLSetAttr(S.RDE, "cmdline", "showq -r", kdfString);

  std::string Msg;
  // The number selects the command name in the text: 4 gives showq here, and 24 gives kschedctl
  // below.
  ASSERT_EQ(SUCCESS, KSysRecordGetCommandMessage(&S, 4, SUCCESS, "alice", &Msg));
  EXPECT_EQ("command showq by user alice from host login1 succeeded 'showq -r'", Msg);

  S.RemoteHost[0] = '\0';
  KXMLRemoveAttr(S.RDE, "cmdline");
  // With no host name and no cmdline attribute, placeholders fill the text and the call still
  // succeeds. The FAILURE passed in is the result of the audited command, not of this call.
  ASSERT_EQ(SUCCESS, KSysRecordGetCommandMessage(&S, 24, FAILURE, "bob", &Msg));
  EXPECT_EQ("command kschedctl by user bob from host ??? failed "
            "'command-line arg info not available'",
            Msg);

  Msg = "unchanged";
  // A user given as "peer:other" gets no audit text, and the caller's string must be left
  // untouched.
  EXPECT_EQ(FAILURE, KSysRecordGetCommandMessage(&S, 4, SUCCESS, "peer:other", &Msg));
  EXPECT_EQ("unchanged", Msg);
  KXMLDestroyE(&S.RDE);
}

// Lines written in a batch are all in the event file and the server log, whole and in order,
// once the thread's outermost batch ends; a nested batch's end does not flush them early.
TEST_F(KEventTest, BatchedLinesReachTheFilesWhenTheBatchEnds)
{
  std::string Compat = Dir.Path + "/serverlog";
  KStat.eventcompatfp = fopen(Compat.c_str(), "a");
  ASSERT_NE(nullptr, KStat.eventcompatfp);
  {
    // The braces matter, because a batch ends when its object goes out of scope: Inner before the
    // second event is recorded, Outer before the files are read.
    keventbatch_t Outer;
    {
      keventbatch_t Inner;
      KSysRecordEvent(kxoJob, "1", krelJobSubmit, nullptr, "queued", nullptr, FALSE);
    }
    KSysRecordEvent(kxoJob, "1", krelJobStart, nullptr, "go", nullptr, FALSE);
    KSysRecordEvent(kxoNode, "n1", krelNodeDown, nullptr, "down", nullptr, FALSE);
    // Keep the messages of this test short: a stdio buffer that fills up is written out by itself,
    // and the file would then not be empty here.
    EXPECT_EQ("", ReadFile(EventFile)) << "a nested batch's end flushed the lines early";
  }
  std::vector<std::string> L = Lines(ReadFile(EventFile));
  ASSERT_EQ(3u, L.size());
  EXPECT_NE(std::string::npos, L[0].find("JOBSUBMIT    queued"));
  EXPECT_NE(std::string::npos, L[1].find("JOBSTART     go"));
  EXPECT_NE(std::string::npos, L[2].find("NODEDOWN     down"));
  std::vector<std::string> C = Lines(ReadFile(Compat));
  ASSERT_EQ(2u, C.size()) << "the job events' server-log copies";
  EXPECT_NE(std::string::npos, C[1].find(";job;1;go"));
}

// A line another thread writes outside any batch is in the file at once, and takes with it
// what a batch still open on this thread left unflushed.
TEST_F(KEventTest, UnbatchedLineOfAnotherThreadFlushesAtOnce)
{
  // This batch stays open until the test body ends, so its own end cannot be what brings the first
  // line to the file. It is still gone before TearDown closes the file.
  keventbatch_t Open;
  KSysRecordEvent(kxoJob, "2", krelJobSubmit, nullptr, "queued", nullptr, FALSE);
  // Batching counts per thread, so the new thread is outside any batch although Open exists. The
  // join makes sure its line is written before the file is read.
  std::thread([] {
    KSysRecordEvent(kxoJob, "3", krelJobStart, nullptr, "go", nullptr, FALSE);
  }).join();
  std::vector<std::string> L = Lines(ReadFile(EventFile));
  ASSERT_EQ(2u, L.size());
  // Both threads write through the same file, so the flush brings out the waiting line too, and in
  // the order of recording.
  EXPECT_NE(std::string::npos, L[0].find("job      2"));
  EXPECT_NE(std::string::npos, L[1].find("job      3"));
}
