/*
 * Checks how scheduler attributes are set from text or numbers, read back as typed values, and
 * turned into text. The cases run through KSchedSetAttr, KSchedGetAttr and KSchedAToString against
 * the global KSched and KCP records. They fix which values are refused, which are accepted but not
 * applied, and which are cut to fit. Setting the home directory also changes the working directory
 * of the whole process, so the fixture saves and restores it along with the global records.
 */
#include "KSchedAttr.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KLog.h"
#include "KOS.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using kschedtest::Cwd;
using kschedtest::ReadFile;
using kschedtest::TempDir;

namespace {

// Resets the log, scheduler, checkpoint and database handle state on both sides of each test,
// since all of it is global.
class KSchedAttrTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Saved before anything else, because a test may move the process into its temporary
    // directory.
    OldCwd = Cwd();
    KLogReset();
    KSchedReset();
    KCPReset();
    KDBHandlesReset();
    KSched.Time = 1700000000;
    // The node table size limits how many names the ignore list takes; 8 is enough for the tests
    // that do not set their own limit.
    KSched.M[kxoNode] = 8;
  }

  void TearDown() override
  {
    if (!OldCwd.empty()) {
      // The working directory is shared by the whole process, so without this step later tests
      // with relative paths would start in another place.
      EXPECT_EQ(0, chdir(OldCwd.c_str()));
    }
    KLogReset();
    KSchedReset();
    KCPReset();
    KDBHandlesReset();
  }

  // Sets attribute A from text in mode kSet (or the given mode).
  static int Set(KSchedAttrEnum A, const char *Text, KObjectSetModeEnum Mode = kSet)
  {
    // For the text format the void ** argument is the character pointer itself, not the address of
    // a pointer. The casts just fit it to the signature.
    return KSchedSetAttr(&KSched, A, reinterpret_cast<void **>(const_cast<char *>(Text)),
                         kdfString, Mode);
  }

  // The string starts as "stale", so an attribute without text must clear it to give an empty
  // result.
  static std::string Text(KSchedAttrEnum A)
  {
    std::string Out = "stale";
    EXPECT_EQ(SUCCESS, KSchedAToString(&KSched, A, Out, kfmHuman));
    return Out;
  }

  // Walks to the null entry that ends the list; a list that was never allocated reads as empty.
  static std::vector<std::string> Names(const klr_t &L)
  {
    std::vector<std::string> Out;
    for (int I = 0; L.List != nullptr && L.List[I] != nullptr; I++)
      Out.push_back(L.List[I]);
    return Out;
  }

  TempDir Tmp;
  std::string OldCwd;
};

TEST_F(KSchedAttrTest, TextAndNumberRoundTrips)
{
  // Several of these attributes can be raised but not lowered, so they start below the values in
  // the table.
  KSched.EventCounter = 0;
  KSched.RsvCounter = 1;
  KSched.StateMTime = 0;
  struct Row {
    KSchedAttrEnum A;
    const char *In;
  };
  // The text read back has to equal the text set, so the rows use plain decimal forms.
  const Row Rows[] = {
    {ksaEventCounter, "41"},      {ksaRsvCounter, "77"},  {ksaRsvGroupCounter, "12"},
    {ksaTrigCounter, "9"},        {ksaTransCounter, "5"}, {ksaHTTPServerPort, "8080"},
    {ksaLastTransCommitted, "33"}, {ksaStateMTime, "1699999999"}, {ksaName, "grid-a"},
    {ksaStateMAdmin, "alice"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KSchedAttr[R.A]);
    ASSERT_EQ(SUCCESS, Set(R.A, R.In));
    EXPECT_EQ(R.In, Text(R.A));
  }
}

TEST_F(KSchedAttrTest, NumberBases)
{
  struct Row {
    KSchedAttrEnum A;
    const char *In;
    long Want;
    // A pointer to member lets one loop check a different field of KSched for each row.
    long ksched_t::*Field;
  };
  // The same digits differ by attribute: "010" is octal 8 for the last committed transaction but
  // decimal 10 for the event counter.
  const Row Rows[] = {
    {ksaLastTransCommitted, "0x20", 32, &ksched_t::LastTransCommitted}, // any base
    {ksaLastTransCommitted, "010", 8, &ksched_t::LastTransCommitted},
    {ksaEventCounter, "010", 10, &ksched_t::EventCounter}, // decimal
    {ksaStateMTime, "0x10", 0, &ksched_t::StateMTime},     // decimal: reads 0, not taken
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(KSchedAttr[R.A]) + " " + R.In);
    // Rows share fields, and the event counter cannot go down, so each row needs a fresh record.
    KSchedReset();
    ASSERT_EQ(SUCCESS, Set(R.A, R.In));
    EXPECT_EQ(R.Want, KSched.*R.Field);
  }
  // These two also take a base prefix: 0x40 is 64 and octal 017 is 15.
  ASSERT_EQ(SUCCESS, Set(ksaRsvCounter, "0x40"));
  EXPECT_EQ(64, KSched.RsvCounter);
  ASSERT_EQ(SUCCESS, Set(ksaRsvGroupCounter, "017"));
  EXPECT_EQ(15, KSched.RsvGroupCounter);
}

TEST_F(KSchedAttrTest, NumbersPastTheirFieldAreRefusedNotCut)
{
  struct Row {
    const char *Name;
    KSchedAttrEnum A;
    const char *In;
  };
  // Some values are picked for what a plain cast would make of them: 4294975376 is 2^32 + 8080 and
  // 4294967299 is 2^32 + 3, both of which look valid once cut to 32 bits.
  const Row Rows[] = {
      {"port past 16 bits", ksaHTTPServerPort, "65536"},
      {"port that would be cut to 8080", ksaHTTPServerPort, "4294975376"},
      {"negative port", ksaHTTPServerPort, "-1"},
      {"counter past int", ksaTrigCounter, "2147483648"},
      {"counter that would be cut to 3", ksaRsvGroupCounter, "4294967299"},
      {"negative counter", ksaRsvGroupCounter, "-4"},
      {"unsigned counter past 32 bits", ksaTransCounter, "4294967296"},
      {"counter past 64 bits", ksaEventCounter, "99999999999999999999"},
      {"reservation counter past int", ksaRsvCounter, "0x80000000"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Every field gets a known value again for each row, and all six are checked afterwards, so a
    // refused value must leave the other fields alone too.
    KSchedReset();
    KSched.HTTPServerPort = 8080;
    KSched.TrigCounter = 3;
    KSched.RsvGroupCounter = 3;
    KSched.TransCounter = 3;
    KSched.EventCounter = 3;
    KSched.RsvCounter = 3;
    EXPECT_EQ(FAILURE, Set(R.A, R.In));
    EXPECT_EQ(8080, KSched.HTTPServerPort);
    EXPECT_EQ(3, KSched.TrigCounter);
    EXPECT_EQ(3, KSched.RsvGroupCounter);
    EXPECT_EQ(3u, KSched.TransCounter);
    EXPECT_EQ(3, KSched.EventCounter);
    EXPECT_EQ(3, KSched.RsvCounter);
  }
  // The largest value each field holds is taken whole.
  ASSERT_EQ(SUCCESS, Set(ksaHTTPServerPort, "65535"));
  EXPECT_EQ(65535, KSched.HTTPServerPort);
  ASSERT_EQ(SUCCESS, Set(ksaTransCounter, "4294967295"));
  EXPECT_EQ(4294967295u, KSched.TransCounter);
  ASSERT_EQ(SUCCESS, Set(ksaTrigCounter, "2147483647"));
  EXPECT_EQ(2147483647, KSched.TrigCounter);
}

TEST_F(KSchedAttrTest, NumbersGivenAsIntOrLong)
{
  // With kdfInt and kdfLong the argument is the address of the number, unlike the text form.
  int Port = 9090;
  ASSERT_EQ(SUCCESS, KSchedSetAttr(&KSched, ksaHTTPServerPort, reinterpret_cast<void **>(&Port),
                                   kdfInt, kSet));
  EXPECT_EQ(9090, KSched.HTTPServerPort);
  // This value needs more than 32 bits, so reading it as an int would lose part of it.
  long Events = 123456789012L;
  ASSERT_EQ(SUCCESS, KSchedSetAttr(&KSched, ksaEventCounter, reinterpret_cast<void **>(&Events),
                                   kdfLong, kSet));
  EXPECT_EQ(123456789012L, KSched.EventCounter);
}

TEST_F(KSchedAttrTest, ReservationCounterNeverLowered)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  KSched.RsvCounter = 20;
  // A lower value is not an error for the caller: the call succeeds, the counter stays at 20 and a
  // message goes to the log.
  ASSERT_EQ(SUCCESS, Set(ksaRsvCounter, "10"));
  EXPECT_EQ(20, KSched.RsvCounter);
  // The stored ID in slot 2 follows the counter when it is raised; the ignored value must not
  // reach it.
  EXPECT_EQ(0, KSched.idStorage.getID(2));
  ASSERT_EQ(SUCCESS, Set(ksaRsvCounter, "30"));
  EXPECT_EQ(30, KSched.RsvCounter);
  EXPECT_EQ(30, KSched.idStorage.getID(2));
  // Closes the log before the file is searched.
  KLogReset();
  EXPECT_NE(std::string::npos,
            ReadFile(Log).find("RsvCounter cannot be set lower than it's current value. 10 < 20"));
}

TEST_F(KSchedAttrTest, EventCounterAndStateTimeNeverLowered)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  KSched.EventCounter = 500;
  ASSERT_EQ(SUCCESS, Set(ksaEventCounter, "499"));
  EXPECT_EQ(500, KSched.EventCounter);
  // The same value again is accepted and changes nothing.
  ASSERT_EQ(SUCCESS, Set(ksaEventCounter, "500"));
  EXPECT_EQ(500, KSched.EventCounter);
  KSched.StateMTime = 1000;
  // The state time follows the same rule as the counter: 999 is below 1000 and is ignored, while
  // 1001 is taken.
  ASSERT_EQ(SUCCESS, Set(ksaStateMTime, "999"));
  EXPECT_EQ(1000, KSched.StateMTime);
  ASSERT_EQ(SUCCESS, Set(ksaStateMTime, "1001"));
  EXPECT_EQ(1001, KSched.StateMTime);
  KLogReset();
  EXPECT_NE(std::string::npos,
            ReadFile(Log).find("EventCounter cannot be set lower than it's current value. 499 < 500"));
}

TEST_F(KSchedAttrTest, CheckpointVersionDropsTheLastPart)
{
  struct Row {
    const char *In, *Want;
  };
  // The text after the last dot is dropped, so "5.4.2" gives "5.4" and "7.1" gives "7". A version
  // without a dot is kept whole.
  for (Row R : {Row{"5.4.2", "5.4"}, Row{"5", "5"}, Row{"7.1", "7"}}) {
    SCOPED_TRACE(R.In);
    ASSERT_EQ(SUCCESS, Set(ksaCPVersion, R.In));
    EXPECT_STREQ(R.Want, KCP.DVersion);
  }
  // Setting the version fills DVersion, but its text comes from WVersion, so the two directions
  // use different fields.
  KUStrCpy(KCP.WVersion, "9.1", KMAX_NAME);
  EXPECT_EQ("9.1", Text(ksaCPVersion));
}

TEST_F(KSchedAttrTest, HomeDirGetsASlashAndIsEntered)
{
  ASSERT_EQ(SUCCESS, Set(ksaHomeDir, Tmp.Path.c_str()));
  // The path is given without a final slash and stored with one, so file names can be added
  // straight to it.
  EXPECT_EQ(Tmp.Path + "/", KSched.CfgDir);
  EXPECT_EQ(Tmp.Path, Cwd());
}

TEST_F(KSchedAttrTest, HomeDirThatCannotBeEnteredIsStillSet)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path);
  std::string Missing = Tmp.Path + "/missing/";
  // The failure is reported on stderr as well as in the log, so stderr is captured around the
  // call.
  testing::internal::CaptureStderr();
  ASSERT_EQ(SUCCESS, Set(ksaHomeDir, Missing.c_str()));
  std::string Err = testing::internal::GetCapturedStderr();
  // The path already ends in a slash and is stored unchanged, even though the directory does not
  // exist.
  EXPECT_EQ(Missing, KSched.CfgDir);
  // The failed change leaves the process where it was.
  EXPECT_EQ(OldCwd, Cwd());
  EXPECT_EQ("cannot enter home directory '" + Missing + "', " + strerror(ENOENT) + "\n", Err);
  KLogReset();
  EXPECT_NE(std::string::npos,
            ReadFile(Log).find("OS call to change directory to '" + Missing + "' failed errno: " +
                               std::to_string(ENOENT)));
}

TEST_F(KSchedAttrTest, SpoolDirAlsoSetsAnEmptyCheckpointDir)
{
  ASSERT_EQ(SUCCESS, Set(ksaSpoolDir, "/a/spool"));
  EXPECT_STREQ("/a/spool", KSched.SpoolDir);
  EXPECT_STREQ("/a/spool", KSched.CheckpointDir);
  // The checkpoint directory is no longer empty, so a second spool directory leaves it at the
  // first value.
  ASSERT_EQ(SUCCESS, Set(ksaSpoolDir, "/b/spool"));
  EXPECT_STREQ("/b/spool", KSched.SpoolDir);
  EXPECT_STREQ("/a/spool", KSched.CheckpointDir);
  ASSERT_EQ(SUCCESS, Set(ksaCheckpointDir, "/c/ck"));
  EXPECT_STREQ("/c/ck", KSched.CheckpointDir);
  ASSERT_EQ(SUCCESS, Set(ksaHALockFile, "/var/lock/k.ha"));
  EXPECT_STREQ("/var/lock/k.ha", KSched.HALockFile);
  ASSERT_EQ(SUCCESS, Set(ksaSchedLockFile, "/run/k.pid"));
  EXPECT_STREQ("/run/k.pid", KSched.LockFile);
}

// Text is treated differently from numbers: a name that is too long is cut and the call succeeds.
// Of 200 characters, 63 are kept.
TEST_F(KSchedAttrTest, LongTextIsCutToTheField)
{
  std::string Long(200, 'n');
  ASSERT_EQ(SUCCESS, Set(ksaName, Long.c_str()));
  EXPECT_EQ(std::string(63, 'n'), KSched.Name);
}

TEST_F(KSchedAttrTest, JobMaxNodeCountTakesOneOrTwoNumbers)
{
  // With two numbers the first is the default count and the second the maximum; a single number
  // sets both.
  ASSERT_EQ(SUCCESS, Set(ksaJobMaxNodeCount, "10,20"));
  EXPECT_EQ(10, KSched.JobDefNodeCount);
  EXPECT_EQ(20, KSched.JobMaxNodeCount);
  ASSERT_EQ(SUCCESS, Set(ksaJobMaxNodeCount, "15"));
  EXPECT_EQ(15, KSched.JobDefNodeCount);
  EXPECT_EQ(15, KSched.JobMaxNodeCount);
  // The call succeeds for an int, but the value 99 is not used.
  int N = 99; // only the text form is read
  ASSERT_EQ(SUCCESS, KSchedSetAttr(&KSched, ksaJobMaxNodeCount, reinterpret_cast<void **>(&N),
                                   kdfInt, kSet));
  EXPECT_EQ(15, KSched.JobMaxNodeCount);
  // A count past an int is refused with both fields kept.
  EXPECT_EQ(FAILURE, Set(ksaJobMaxNodeCount, "4294967297,8"));
  // The bad number comes second here, so both have to be checked before either field is written.
  // 4294967297 is 2^32 + 1 and would become 1 if cut to an int.
  EXPECT_EQ(FAILURE, Set(ksaJobMaxNodeCount, "8,4294967297"));
  EXPECT_EQ(15, KSched.JobMaxNodeCount);
  EXPECT_EQ(15, KSched.JobDefNodeCount);
}

TEST_F(KSchedAttrTest, LocalQueueIsActive)
{
  ASSERT_EQ(SUCCESS, Set(ksaLocalQueueIsActive, "TRUE"));
  EXPECT_EQ(TRUE, KSched.LocalQueueIsActive);
  EXPECT_EQ("TRUE", Text(ksaLocalQueueIsActive));
  ASSERT_EQ(SUCCESS, Set(ksaLocalQueueIsActive, "off"));
  EXPECT_EQ(FALSE, KSched.LocalQueueIsActive);
  // The inactive state has no text, so it reads as empty and not as "FALSE".
  EXPECT_EQ("", Text(ksaLocalQueueIsActive));
}

TEST_F(KSchedAttrTest, RestartStateOnlyWhenTakenFromTheCheckpoint)
{
  // Without UseCPRestartState the value is accepted but not stored.
  ASSERT_EQ(SUCCESS, Set(ksaRestartState, "paused"));
  EXPECT_EQ(kssmNONE, KSched.RestartState);
  KSched.UseCPRestartState = TRUE;
  ASSERT_EQ(SUCCESS, Set(ksaRestartState, "paused"));
  EXPECT_EQ(kssmPaused, KSched.RestartState);
  // An unknown state name also succeeds and keeps the state set before.
  ASSERT_EQ(SUCCESS, Set(ksaRestartState, "sleeping"));
  EXPECT_EQ(kssmPaused, KSched.RestartState);
  // The text comes back in upper case, whatever the case of the input.
  EXPECT_EQ("PAUSED", Text(ksaRestartState));
}

TEST_F(KSchedAttrTest, IgnoreNodesRange)
{
  // A range is kept as a prefix with its lowest and highest index: "node", 1 and 16. No names are
  // written out, so the name list stays empty.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "node[1-16]"));
  ASSERT_NE(nullptr, KSched.IgnoreNodes.Prefix);
  EXPECT_STREQ("node", KSched.IgnoreNodes.Prefix);
  EXPECT_EQ(4, KSched.IgnoreNodes.PrefixLen);
  EXPECT_EQ(1, KSched.IgnoreNodes.MinIndex);
  EXPECT_EQ(16, KSched.IgnoreNodes.MaxIndex);
  EXPECT_TRUE(Names(KSched.IgnoreNodes).empty());
}

TEST_F(KSchedAttrTest, IgnoreNodesSetThenRemoveWithoutRegardToCase)
{
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "a,b,c"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names(KSched.IgnoreNodes));
  // "B" removes "b", and the names after it move up so that no gap ends the list early.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "B", kDecr));
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), Names(KSched.IgnoreNodes));
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "c", kDecr));
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "a", kDecr));
  EXPECT_TRUE(Names(KSched.IgnoreNodes).empty());
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "zz", kDecr)); // absent: nothing happens
}

TEST_F(KSchedAttrTest, IgnoreNodesSplitsAtEveryDelimiter)
{
  // Blank, tab, newline, colon and comma all separate names, and the double comma does not produce
  // an empty name.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "n1 n2\tn3\nn4:n5,,n6"));
  EXPECT_EQ((std::vector<std::string>{"n1", "n2", "n3", "n4", "n5", "n6"}),
            Names(KSched.IgnoreNodes));
}

TEST_F(KSchedAttrTest, ExclusiveNodeListLeavesIgnoredNodesAlone)
{
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "x1"));
  // A leading '!' sends the names to SpecNodes without the mark itself, and the ignored nodes stay
  // as they were.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "!n1,n2"));
  EXPECT_EQ((std::vector<std::string>{"n1", "n2"}), Names(KSched.SpecNodes));
  EXPECT_EQ((std::vector<std::string>{"x1"}), Names(KSched.IgnoreNodes));
  // Removal works on the ignored nodes only.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "n1", kDecr));
  EXPECT_EQ((std::vector<std::string>{"n1", "n2"}), Names(KSched.SpecNodes));
}

TEST_F(KSchedAttrTest, IgnoreNodesAddAppendsUpToTheNodeTableSize)
{
  KSched.M[kxoNode] = 3;
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "a"));
  // One name is held and the limit is 3, so "b" and "c" fit and "d" is dropped, with SUCCESS
  // returned.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "b,c,d", kAdd));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names(KSched.IgnoreNodes));
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "e", kAdd)); // full: nothing added
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names(KSched.IgnoreNodes));
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "f"));       // set starts over
  EXPECT_EQ((std::vector<std::string>{"f"}), Names(KSched.IgnoreNodes));
}

TEST_F(KSchedAttrTest, IgnoreNodesKeepsItsFirstSizeWhenTheTableGrows)
{
  KSched.M[kxoNode] = 2;
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "a,b"));
  KSched.M[kxoNode] = 100; // the list was allocated for two names
  // Setting reuses the existing space, so "e" and "f" are dropped although the node table now has
  // 100 entries.
  ASSERT_EQ(SUCCESS, Set(ksaIgnoreNodes, "c,d,e,f"));
  EXPECT_EQ((std::vector<std::string>{"c", "d"}), Names(KSched.IgnoreNodes));
}

TEST_F(KSchedAttrTest, SetterRefusesNullRecordOrValue)
{
  EXPECT_EQ(FAILURE, KSchedSetAttr(nullptr, ksaName, reinterpret_cast<void **>(const_cast<char *>("x")),
                                   kdfString, kSet));
  EXPECT_EQ(FAILURE, KSchedSetAttr(&KSched, ksaName, nullptr, kdfString, kSet));
  EXPECT_STREQ("", KSched.Name);
}

// Attributes the setter does not handle return SUCCESS, so a caller cannot tell from the result
// that a value was stored.
TEST_F(KSchedAttrTest, UnhandledAttributesAreAcceptedAndIgnored)
{
  ASSERT_EQ(SUCCESS, Set(ksaVersion, "1.2.3.4"));
  ASSERT_EQ(SUCCESS, Set(ksaUID, "77"));
  EXPECT_STREQ("", KSched.Version);
  EXPECT_EQ(0, KSched.UID);
  EXPECT_EQ("", Text(ksaVersion));
}

TEST_F(KSchedAttrTest, GetIntegerAttributes)
{
  KSched.Iteration = 42;
  KSched.Mode = ksmSim;
  KSched.UID = 1001;
  KSched.JobMaxNodeCount = 512;
  KSched.DefaultNAccessPolicy = knacSingleJob;
  KSched.M[kxoJob] = 51200;
  struct Row {
    KSchedAttrEnum A;
    int64_t Want;
  };
  const Row Rows[] = {{ksaIterationCount, 42},     {ksaMode, ksmSim},
                      {ksaUID, 1001},              {ksaJobMaxNodeCount, 512},
                      {ksaDefNodeAccessPolicy, 5}, {ksaMaxJob, 51200}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(KSchedAttr[R.A]);
    // The integer form writes 64 bits, so the target has to be an int64_t even where the field is
    // smaller. The -7 shows whether anything was written.
    int64_t V = -7;
    ASSERT_EQ(SUCCESS, KSchedGetAttr(R.A, kdfInt, reinterpret_cast<void **>(&V), 0));
    EXPECT_EQ(R.Want, V);
  }
}

TEST_F(KSchedAttrTest, GetRefusesTheWrongFormatAndWritesNothing)
{
  KSched.Iteration = 42;
  int64_t V = -7;
  // The format has to suit the attribute: the iteration count refuses text, and the time refuses
  // kdfInt because it is read as a long.
  EXPECT_EQ(FAILURE, KSchedGetAttr(ksaIterationCount, kdfString, reinterpret_cast<void **>(&V), 8));
  EXPECT_EQ(-7, V);
  EXPECT_EQ(FAILURE, KSchedGetAttr(ksaTime, kdfInt, reinterpret_cast<void **>(&V), 0));
  EXPECT_EQ(-7, V);
  char Buf[16] = "keep";
  EXPECT_EQ(FAILURE, KSchedGetAttr(ksaVarDir, kdfInt, reinterpret_cast<void **>(Buf), 16));
  EXPECT_STREQ("keep", Buf);
  EXPECT_EQ(FAILURE, KSchedGetAttr(ksaIterationCount, kdfInt, nullptr, 0));
  // An attribute the getter does not handle succeeds but writes nothing, so V keeps its old value.
  EXPECT_EQ(SUCCESS, KSchedGetAttr(ksaVersion, kdfInt, reinterpret_cast<void **>(&V), 0));
  EXPECT_EQ(-7, V);
}

TEST_F(KSchedAttrTest, GetTimeAndTexts)
{
  long T = 0;
  // Reads back the fixed time that SetUp stored in KSched.
  ASSERT_EQ(SUCCESS, KSchedGetAttr(ksaTime, kdfLong, reinterpret_cast<void **>(&T), 0));
  EXPECT_EQ(1700000000, T);

  KUStrCpy(KSched.VarDir, "/var/spool/kuvo/", KMAX_LINE);
  KUStrCpy(KSched.ServerHost, "head01", KMAX_HOSTNAME);
  char Buf[64];
  ASSERT_EQ(SUCCESS, KSchedGetAttr(ksaVarDir, kdfString, reinterpret_cast<void **>(Buf), sizeof(Buf)));
  EXPECT_STREQ("/var/spool/kuvo/", Buf);
  ASSERT_EQ(SUCCESS, KSchedGetAttr(ksaServer, kdfString, reinterpret_cast<void **>(Buf), sizeof(Buf)));
  EXPECT_STREQ("head01", Buf);
  char Small[5];
  // The size includes the terminating null: 5 bytes hold the four characters "/var".
  ASSERT_EQ(SUCCESS, KSchedGetAttr(ksaVarDir, kdfString, reinterpret_cast<void **>(Small), 5));
  EXPECT_STREQ("/var", Small);
  // This compares addresses: the function returns the VarDir buffer itself, not a copy and not
  // CfgDir.
  EXPECT_EQ(KSched.VarDir, KSchedGetHomeDir());
}

TEST_F(KSchedAttrTest, DatabaseHandleOfTheCallingThread)
{
  void *H = nullptr;
  // A thread with no entry in the handle table gets the shared KDBFakeHandle.
  ASSERT_EQ(SUCCESS, KSchedGetAttr(ksaDBHandle, kdfOther, &H, 0));
  EXPECT_EQ(&KDBFakeHandle, H);

  kdb_t Mine;
  {
    // The lock guards the handle table during the insert and is released at the end of this block,
    // before the getter is called.
    std::lock_guard<std::mutex> Hold(KDBHandleHashLock);
    KDBHandles[KUGetThreadID()] = &Mine;
  }
  // The handle is also returned for the text format, so the format is not checked as strictly
  // here.
  ASSERT_EQ(SUCCESS, KSchedGetAttr(ksaDBHandle, kdfString, &H, 0));
  EXPECT_EQ(&Mine, H);

  void *Other = nullptr; // another thread has no handle of its own
  std::thread T([&] { KSchedGetAttr(ksaDBHandle, kdfOther, &Other, 0); });
  // Waiting for the thread makes it certain that Other has been written before it is compared.
  T.join();
  EXPECT_EQ(&KDBFakeHandle, Other);
}

TEST_F(KSchedAttrTest, TextsOfUnsetValuesAreEmpty)
{
  KSched.StateMTime = 0;
  KSched.TrigCounter = 0;
  KSched.TransCounter = 0;
  // The mark for "not set" is -1 here, while the times and counters above use 0.
  KSched.LastTransCommitted = -1;
  KCP.LastCPTime = 0;
  for (KSchedAttrEnum A : {ksaStateMTime, ksaTrigCounter, ksaTransCounter, ksaLastTransCommitted,
                           ksaLastCPTime, ksaStateMAdmin, ksaFlags, ksaFBServer}) {
    SCOPED_TRACE(KSchedAttr[A]);
    EXPECT_EQ("", Text(A));
  }
}

TEST_F(KSchedAttrTest, TextsOfSetValues)
{
  // The flags are set in the opposite order to the expected text, so the text does not depend on
  // the order of setting.
  bmset(&KSched.Flags, kschedfThreadTestCancel);
  bmset(&KSched.Flags, kschedfHosting);
  KSched.Mode = ksmMonitor;
  KUStrCpy(KSched.ServerHost, "head01", KMAX_HOSTNAME);
  KSched.ServerPort = 42559;
  KUStrCpy(KSched.AltServerHost, "head02", KMAX_HOSTNAME);
  KCP.LastCPTime = 1699990000;
  KSched.MaxJobCounter = 99999;
  KSched.MinJobCounter = 100;
  KSched.MaxRecordedCJobID = 5000;
  KSched.Iteration = 17;
  struct Row {
    KSchedAttrEnum A;
    const char *Want;
  };
  // The server text joins host and port as "head01:42559", while the fallback server is given by
  // host alone. The state is left as the reset made it and reads as "active".
  const Row Rows[] = {
    {ksaFlags, "hosting,threadtest"}, {ksaMode, "MONITOR"},     {ksaState, "active"},
    {ksaServer, "head01:42559"},      {ksaFBServer, "head02"},  {ksaLastCPTime, "1699990000"},
    {ksaMaxJobID, "99999"},           {ksaMinJobID, "100"},     {ksaMaxRecordedCJobID, "5000"},
    {ksaIterationCount, "17"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KSchedAttr[R.A]);
    EXPECT_EQ(R.Want, Text(R.A));
  }
}

TEST_F(KSchedAttrTest, TextOfNullRecordFailsAndClears)
{
  std::string Out = "stale";
  // Failure also clears the string, so a caller that ignores the result does not go on with old
  // text.
  EXPECT_EQ(FAILURE, KSchedAToString(nullptr, ksaName, Out, kfmHuman));
  EXPECT_EQ("", Out);
}

} // namespace
