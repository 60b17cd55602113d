/*
 * Writes small checkpoint texts to a scratch file, loads them through the load passes, the
 * fall-back, the on-demand lookup and the single-record loaders, and checks what reached the
 * scheduler state and the partition table. KSched, KCP and KSim are global and outlive a test, so
 * tests preset a field to a value the file does not hold before they trust what a load left in it.
 * The loader also remembers things between calls: a file that failed in this iteration, the text
 * kept for lookups and the data version. A test that needs a second read of the same path
 * therefore calls KCPLoadReset or moves KSched.Iteration on.
 */
#include "KCPLoad.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "../core/KStateFileTestUtil.h"
#include "../sched/KSchedTestUtil.h"
#include "KCPTestUtil.h"
#include "KCP.h"
#include "KLog.h"
#include "KPar.h"
#include "KSimDir.h"
#include "KUBitmap.h"

namespace {

// Starts each test before the first iteration and with no partitions, so that a partition found by
// HasPar can only come from a record the test itself loaded.
class KCPLoadTest : public KCPFixture {
 protected:
  void SetUp() override
  {
    // The base set-up runs first, so that the iteration set below stands whatever the base does to
    // KSched.
    KCPFixture::SetUp();
    KSched.Iteration = -1;
    KParFreeTable();
  }
  void TearDown() override
  {
    // The partition table is shared by the whole process; a "batch" left behind here would still
    // be there when the next test begins.
    KParFreeTable();
    KCPFixture::TearDown();
  }

  // A complete checkpoint whose scheduler record sets the reservation group counter.
  static std::string File(int GroupCounter, const std::string &More = "",
                          const char *Version = "400")
  {
    char Sched[256];
    snprintf(Sched, sizeof(Sched), "<sched CPVERSION=\"%s\" RSVGROUPCOUNTER=\"%d\"/>", Version,
             GroupCounter);
    // More goes between the scheduler record and the end marker, so each record in it must bring
    // its own newline. Without that newline the marker would not start a line of its own.
    return Rec("Sched", "sched", Now - 300, Sched) + More + "KUVOCHECKPOINTEND\n";
  }

  static bool HasPar(const char *Name)
  {
    kpar_t *P = nullptr;
    // Both the return code and the pointer must agree before a partition counts as present.
    return KParFind(Name, &P) == SUCCESS && P != nullptr;
  }
};

TEST_F(KCPLoadTest, SchedPassRestoresTheSchedulerRecordAndItsDataVersion)
{
  Write(CPFile, File(7));
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
  EXPECT_EQ(7, KSched.RsvGroupCounter);
  EXPECT_STREQ("400", KCP.DVersion);
  // The record is dated Now - 300, so finding Now here shows that the record's own time is not
  // what gets stored.
  EXPECT_EQ(Now, KCP.LastCPTime) << "the first read of the text sets the last write time";
  EXPECT_EQ(Now, KCP.CPInitTime) << "a series without start time begins now";
}

// The checkpoint state of a server that has loaded nothing yet, reading CPFile.
static void __FreshLoad(const std::string &CPFile)
{
  // Forgets the loader's state first and then resets KCP. The limits and the file name come after
  // KCPReset, so that they hold whatever the reset does to those fields.
  KCPLoadReset();
  KCPFreeBuffers();
  KCPReset();
  KCP.CPExpirationTime = 3000000;
  KCP.CPJobExpirationTime = 30000;
  KUStrCpy(KCP.CPFileName, CPFile.c_str(), sizeof(KCP.CPFileName));
}

// A simulation told to clear the checkpoint loads nothing from it, neither in the load passes
// nor on demand; any other run loads it.
TEST_F(KCPLoadTest, ClearingSimulationLoadsNothing)
{
  struct Row {
    const char *Name;
    KSchedModeEnum Mode;
    bool Flag;
    bool WantLoaded;
  } Rows[] = {
    {"normal run", ksmNormal, true, true},
    {"simulation without the flag", ksmSim, false, true},
    {"simulation with the flag", ksmSim, true, false},
  };
  // The checkpoint as the writer leaves it.
  KSched.RsvGroupCounter = 7;
  // Written once, before the mode and flag of any row are set; all rows then read the same file
  // holding 7.
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    __FreshLoad(CPFile);
    // Zero differs from the 7 in the file, so the counter tells a load that restored the record
    // from one that skipped it.
    KSched.RsvGroupCounter = 0;
    KSched.Mode = W.Mode;
    // Cleared for each row, so that a flag set by one row cannot decide the result of the next.
    bmclear(&KSim.Flags);
    if (W.Flag)
      bmset(&KSim.Flags, ksimfClearCheckpoint);
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
    EXPECT_EQ(W.WantLoaded ? 7 : 0, KSched.RsvGroupCounter);
    // 2 is neither TRUE nor FALSE, so the check below also proves that the lookup wrote an answer.
    unsigned char Found = 2;
    // Finding nothing is still SUCCESS; a caller learns from Found alone whether the record was
    // there.
    ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, &Found));
    EXPECT_EQ(W.WantLoaded ? TRUE : FALSE, Found);
  }
  // The last row leaves the clear flag set in the global KSim, where later tests would see it.
  KSim = ksim_t{};
}

// The reservation counter the file at CPFile holds, as a fresh load reads it back.
static int __LoadedRsvGroupCounter(const std::string &CPFile)
{
  // This replaces KSched.RsvGroupCounter and points KCP.CPFileName at the path given. Callers must
  // set the counter again before the next save, and a read of the ".1" copy has to come last.
  __FreshLoad(CPFile);
  // Keeps three outcomes apart: -2 means the load failed, -1 means it succeeded without restoring
  // a counter, and any other value is the one in the file.
  KSched.RsvGroupCounter = -1;
  if (KCPLoad(CPFile.c_str(), kckptSched) == FAILURE)
    return -2;
  return KSched.RsvGroupCounter;
}

// A change a request noted is on disk when KCPSaveNoted returns, and loads back; without a
// noted change nothing is written; a write that fails says so, keeps the last good file and
// leaves the change noted, so that the next try saves it.
TEST_F(KCPLoadTest, NotedChangeIsWrittenAtOnceOrReportedAsNotSaved)
{
  char EMsg[KMAX_LINE] = "";
  KSched.RsvGroupCounter = 7;
  // A time other than 0, so that the 0 checked below must have been set by KCPNoteChange.
  KCP.LastCPTime = Now - 10;
  KCPNoteChange();
  EXPECT_EQ(0, KCP.LastCPTime) << "the next iteration is asked for a checkpoint";
  ASSERT_EQ(SUCCESS, KCPSaveNoted(EMsg)) << EMsg;
  EXPECT_EQ(Now, KCP.LastCPTime);
  EXPECT_FALSE(KCP.ChangeNoted);
  EXPECT_EQ(7, __LoadedRsvGroupCounter(CPFile));

  // Nothing noted: the file stays as it was.
  KSched.RsvGroupCounter = 8;
  // Success here means nothing was left to save, not that a write took place: memory holds 8 while
  // the file still gives 7.
  ASSERT_EQ(SUCCESS, KCPSaveNoted(EMsg));
  EXPECT_EQ(7, __LoadedRsvGroupCounter(CPFile));

  // The temporary file cannot be made: a directory holds its name.
  const std::string Tmp = CPFile + ".tmp";
  // A directory cannot be opened for writing even by root, whereas permission bits would not stop
  // a test run as root.
  ASSERT_EQ(0, mkdir(Tmp.c_str(), 0700));
  KSched.RsvGroupCounter = 9;
  KCP.LastCPTime = Now - 10;
  KCPNoteChange();
  EXPECT_EQ(FAILURE, KCPSaveNoted(EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, CPFile.c_str())) << EMsg;
  // The time stays 0 after the failed write, so the request for a checkpoint in the next iteration
  // stands as well.
  EXPECT_EQ(0, KCP.LastCPTime);
  EXPECT_TRUE(KCP.ChangeNoted);
  ASSERT_EQ(0, rmdir(Tmp.c_str()));
  // No second KCPNoteChange is made; the mark left by the failed try is enough to get the 9
  // written.
  ASSERT_EQ(SUCCESS, KCPSaveNoted(EMsg)) << "the change still noted is written on the next try";
  EXPECT_EQ(9, __LoadedRsvGroupCounter(CPFile));
  // The failed try left the previous file whole: it is the ".1" copy now.
  EXPECT_EQ(7, __LoadedRsvGroupCounter(CPFile + ".1"));
}

TEST_F(KCPLoadTest, CheckpointAnotherUserCouldHaveWrittenIsNotLoaded)
{
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    // The file and the ".target" beside it are removed, so that each kind of spoiling starts from
    // a plain new file.
    unlink(CPFile.c_str());
    unlink((CPFile + ".target").c_str());
    KSched.RsvGroupCounter = 3;
    Write(CPFile, File(7));
    S.Apply(CPFile);
    // Taken after spoiling and compared after the load, to show that refusing a file leaves it
    // unchanged.
    const std::string Before = kstatefiletest::Snapshot(CPFile);
    EXPECT_EQ(FAILURE, KCPLoad(CPFile.c_str(), kckptSched));
    EXPECT_EQ(3, KSched.RsvGroupCounter) << "nothing of the file reached the model";
    EXPECT_EQ(Before, kstatefiletest::Snapshot(CPFile));
    // Extant starts as TRUE, the opposite of the expected answer, so an untouched flag would fail
    // the test.
    unsigned char Corrupt = FALSE, Extant = TRUE;
    ASSERT_EQ(SUCCESS, KCPValidate(CPFile.c_str(), &Corrupt, &Extant));
    EXPECT_EQ(FALSE, Extant) << "a refused file is no usable checkpoint";
  }
}

TEST_F(KCPLoadTest, EachModeAdmitsOnlyItsKinds)
{
  const std::string Par = Rec("PAR", "batch", Now - 300, "<par/>");
  struct Row {
    const char *Name;
    KCKPtModeEnum Mode;
    bool WantPar;
  };
  const Row Rows[] = {{"rsv pass creates partitions", kckptRsv, true},
                      {"general pass passes them over", kckptGeneral, false},
                      {"sched pass passes them over", kckptSched, false},
                      {"cjob pass passes them over", kckptCJob, false},
                      {"no mode admits every kind", kckptNONE, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Without this the partition made in the first row would answer for the passes that must skip
    // it.
    KParFreeTable();
    Write(CPFile, File(1, Par));
    // A record of a kind the pass does not admit is passed over without making the load fail.
    EXPECT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), R.Mode));
    EXPECT_EQ(R.WantPar, HasPar("batch"));
  }
}

TEST_F(KCPLoadTest, StaleAndMalformedRecordsDoNotStopTheLoad)
{
  // The bad lines come first and "fresh" last, so its presence proves the scan went past all of
  // them: a record of age 3000001, one past the expiry limit, an unknown kind, a blank line and a
  // record without XML.
  Write(CPFile, File(1, Rec("PAR", "old", Now - 3000001, "<par/>") + "BOGUS line of no kind\n" +
                            Rec("AM", "am1", Now, "<am/>") + "\n" +
                            Rec("PAR", "noxml", Now, "plain text") +
                            Rec("PAR", "fresh", Now - 10, "<par/>")));
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
  EXPECT_FALSE(HasPar("old"));
  EXPECT_FALSE(HasPar("noxml"));
  EXPECT_TRUE(HasPar("fresh"));
}

TEST_F(KCPLoadTest, LinesAfterTheEndMarkerAreNotLoaded)
{
  Write(CPFile, File(1) + Rec("PAR", "late", Now, "<par/>"));
  // The pass that creates partitions is used on purpose: "late" can be absent only because of its
  // place after the marker.
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
  EXPECT_FALSE(HasPar("late"));
}

TEST_F(KCPLoadTest, IncompleteOrUnsupportedFilesAreRefused)
{
  struct Row {
    const char *Name;
    std::string Text;
    int Want;
  };
  // Completeness and version are judged separately. Either end marker makes a file complete, but a
  // complete file of version 300 still fails, while "400.2" is accepted like "400".
  const Row Rows[] = {
      {"cut off before the end marker", Rec("Sched", "sched", Now, "<sched/>"), FAILURE},
      {"older success marker", Rec("Sched", "sched", Now, "<sched/>") + "KUVOCHECKPOINTSUCCESS\n",
       SUCCESS},
      {"unsupported data version", File(1, "", "300"), FAILURE},
      {"version with a release part", File(1, "", "400.2"), SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // All rows use the same path in the same iteration, and a file that failed once is not read
    // again there. Without the reset the first row's failure would carry over to the second.
    KCPLoadReset();
    KCP.DVersion[0] = '\0';
    Write(CPFile, R.Text);
    EXPECT_EQ(R.Want, KCPLoad(CPFile.c_str(), kckptGeneral));
  }
}

TEST_F(KCPLoadTest, IncompleteFileFallsBackToDotOne)
{
  // The 99 marks the damaged file: if any of its scheduler record were used, the counter would not
  // end up as 5.
  Write(CPFile, Rec("Sched", "sched", Now, "<sched RSVGROUPCOUNTER=\"99\"/>"));
  Write(CPFile + ".1", File(5, Rec("PAR", "batch", Now, "<par/>")));
  ASSERT_EQ(SUCCESS, KCPLoadWithFallBack(kckptRsv, TRUE, nullptr));
  EXPECT_EQ(5, KSched.RsvGroupCounter);
  EXPECT_TRUE(HasPar("batch"));
}

TEST_F(KCPLoadTest, LinesOfTheLoadedCopyAreCarriedForwardAfterAFallBack)
{
  // Nothing in this test creates node n1, so its line can reach the new checkpoint only from the
  // text of the copy that was loaded.
  const std::string N1 = Rec("NODE", "n1", Now - 100, "<node A=\"1\"/>");
  Write(CPFile, Rec("Sched", "sched", Now, "<sched/>"));
  Write(CPFile + ".1", File(5, N1));
  ASSERT_EQ(SUCCESS, KCPLoadWithFallBack(kckptRsv, TRUE, nullptr));

  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));
  EXPECT_NE(std::string::npos, Read(CPFile).find(N1 + "\n"));
}

TEST_F(KCPLoadTest, MissingFileFallsBackToDotOneInTheSameIteration)
{
  // The process stopped between the renames of an older writer: only ".1" holds the state.
  Write(CPFile + ".1", File(5, Rec("PAR", "batch", Now, "<par/>")));

  EXPECT_EQ(FAILURE, KCPLoad(CPFile.c_str(), kckptSched)); // configuration load: no fall-back
  // The failure just remembered for the main file must not keep the fall-back from trying the
  // copy.
  ASSERT_EQ(SUCCESS, KCPLoadWithFallBack(kckptRsv, TRUE, nullptr));
  EXPECT_EQ(5, KSched.RsvGroupCounter) << "scheduler record restored from the copy loaded";
  EXPECT_TRUE(HasPar("batch"));
  EXPECT_FALSE(Exists(CPFile)) << "no empty file over the saved state";

  // The general pass of the first iteration finds the same copy.
  KSched.Iteration = 0;
  EXPECT_EQ(SUCCESS, KCPLoadWithFallBack(kckptGeneral, FALSE, nullptr));
}

TEST_F(KCPLoadTest, NoCheckpointAtAllCreatesTheEmptyFileWhichLaterLoads)
{
  char EMsg[KMAX_LINE];
  // The call reports failure although it creates the file: nothing was loaded, and the caller is
  // told so.
  EXPECT_EQ(FAILURE, KCPLoadWithFallBack(kckptRsv, TRUE, EMsg));
  EXPECT_STREQ("cannot load checkpoint file", EMsg);
  EXPECT_EQ("KUVOCHECKPOINTEND\n", Read(CPFile));
  EXPECT_EQ(0600u, Mode(CPFile));
  EXPECT_EQ(FALSE, KCPIsCorrupt());

  // The path already failed in iteration -1, so the new file is read only once the iteration
  // changes. A file holding just the marker then counts as a complete checkpoint.
  KSched.Iteration = 0;
  EXPECT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptGeneral));
}

// A first start on a new home has no checkpoint yet: that is said at INFO, and nothing is
// logged as an error or a warning.
TEST_F(KCPLoadTest, FirstStartWithoutCheckpointLogsNoError)
{
  std::string LogPath = kschedtest::OpenLog(Dir, 3);
  EXPECT_EQ(FAILURE, KCPLoad(CPFile.c_str(), kckptSched));
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KCPLoadWithFallBack(kckptRsv, TRUE, EMsg));
  KLogReset();
  std::string L = Read(LogPath);
  // The tabs tie the match to the level column, so the word ERROR inside a message text would not
  // count.
  EXPECT_EQ(std::string::npos, L.find("\tERROR\t")) << L;
  EXPECT_EQ(std::string::npos, L.find("\tWARN\t")) << L;
  EXPECT_NE(std::string::npos, L.find("\tINFO\t")) << L;
  EXPECT_NE(std::string::npos, L.find("checkpoint file '" + CPFile + "' does not exist yet")) << L;
  EXPECT_NE(std::string::npos, L.find("no checkpoint file '" + CPFile + "' yet")) << L;
}

// A checkpoint that exists but cannot be read is still an error.
TEST_F(KCPLoadTest, UnreadableCheckpointIsStillAnError)
{
  // Both files exist but lack an end marker, which must be told apart from a first start with no
  // files.
  Write(CPFile, "garbage without end marker");
  Write(CPFile + ".1", "garbage without end marker");
  std::string LogPath = kschedtest::OpenLog(Dir, 3);
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KCPLoadWithFallBack(kckptRsv, TRUE, EMsg));
  KLogReset();
  std::string L = Read(LogPath);
  EXPECT_NE(std::string::npos, L.find("\tERROR\t")) << L;
  EXPECT_EQ(std::string::npos, L.find("does not exist yet")) << L;
}

TEST_F(KCPLoadTest, CorruptCheckpointIsReportedAndNeverOverwritten)
{
  // The record itself is well formed; the missing end marker alone makes the file count as cut
  // off.
  const std::string Cut = Rec("Sched", "sched", Now, "<sched RSVGROUPCOUNTER=\"3\"/>");
  Write(CPFile, Cut);
  Write(CPFile + ".1", Cut);

  EXPECT_EQ(TRUE, KCPIsCorrupt());
  char EMsg[KMAX_LINE];
  // The same call creates an empty checkpoint when no file exists. Here saved state exists, so
  // both files must keep their bytes.
  EXPECT_EQ(FAILURE, KCPLoadWithFallBack(kckptRsv, TRUE, EMsg));
  EXPECT_NE(nullptr, strstr(EMsg, "corrupt"));
  EXPECT_EQ(Cut, Read(CPFile));
  EXPECT_EQ(Cut, Read(CPFile + ".1"));

  // Only ".1" left, and damaged: still reported.
  std::filesystem::remove(CPFile);
  EXPECT_EQ(TRUE, KCPIsCorrupt());
  // A good copy beside a damaged file is not corrupt state: the fall-back loads it.
  Write(CPFile, Cut);
  Write(CPFile + ".1", File(1));
  EXPECT_EQ(FALSE, KCPIsCorrupt());
}

// A checkpoint that is complete (it has its end marker) but does not load is saved state all
// the same: the fall-back reports it and leaves every file as it was, never writing the empty
// start-up file over it.
TEST_F(KCPLoadTest, CompleteCheckpointThatFailsToLoadIsNeverReplaced)
{
  const std::string Future = File(3, "", "300");
  struct Row {
    const char *Name;
    bool Main;      // write Text as the checkpoint file
    bool Copy;      // write Text as its ".1" copy
  };
  // The last row matters most: with the main file gone, the fall-back must still notice the copy
  // and not write an empty checkpoint beside it.
  const Row Rows[] = {
      {"unsupported data version, no copy", true, false},
      {"unsupported data version in both", true, true},
      {"only the copy, unsupported", false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::filesystem::remove(CPFile);
    std::filesystem::remove(CPFile + ".1");
    if (R.Main)
      Write(CPFile, Future);
    if (R.Copy)
      Write(CPFile + ".1", Future);
    // Each row is a new start: the failure remembered for this path, the data version and the
    // iteration all go back to their first values.
    KCPLoadReset();
    KCP.DVersion[0] = '\0';
    KSched.Iteration = -1;

    // Corrupt means incomplete here, not unloadable. Version 300 has its end marker, so
    // KCPStateExists is what tells this case from a first start.
    EXPECT_EQ(FALSE, KCPIsCorrupt()) << "complete files are not corrupt";
    EXPECT_EQ(TRUE, KCPStateExists());
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KCPLoadWithFallBack(kckptRsv, TRUE, EMsg));
    EXPECT_NE(nullptr, strstr(EMsg, CPFile.c_str())) << EMsg;
    EXPECT_NE(nullptr, strstr(EMsg, "cannot be loaded")) << EMsg;
    if (R.Main) {
      EXPECT_EQ(Future, Read(CPFile));
    } else {
      EXPECT_FALSE(Exists(CPFile)) << "nothing written beside the saved copy";
    }
    if (R.Copy) {
      EXPECT_EQ(Future, Read(CPFile + ".1"));
    }
    EXPECT_FALSE(Exists(CPFile + ".tmp"));
  }
}

// After a complete checkpoint of an unsupported data version, the fall-back loads the ".1"
// copy with the copy's own scheduler record, not the refused file's.
TEST_F(KCPLoadTest, FallBackAfterAnUnsupportedFileRestoresFromTheCopy)
{
  const std::string Future = File(3, "", "300");
  Write(CPFile, Future);
  Write(CPFile + ".1", File(5, Rec("PAR", "batch", Now, "<par/>")));
  // No reset is made between the two files, so the fall-back itself has to drop what it took from
  // the refused one. Otherwise the counter could be 3 and the version "300".
  ASSERT_EQ(SUCCESS, KCPLoadWithFallBack(kckptRsv, TRUE, nullptr));
  EXPECT_EQ(5, KSched.RsvGroupCounter);
  EXPECT_STREQ("400", KCP.DVersion);
  EXPECT_TRUE(HasPar("batch"));
  EXPECT_EQ(Future, Read(CPFile));
}

TEST_F(KCPLoadTest, UnreadableFileIsNotReadAgainInTheSameIteration)
{
  // The file does not exist yet; this failure is what the loader remembers for the path.
  EXPECT_EQ(FAILURE, KCPLoad(CPFile.c_str(), kckptRsv));
  Write(CPFile, File(4));
  EXPECT_EQ(FAILURE, KCPLoad(CPFile.c_str(), kckptRsv)) << "same file, same iteration";
  // Going from -1 to 0 lifts the block, and the file written above is read for the first time.
  KSched.Iteration = 0;
  EXPECT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptRsv));
  EXPECT_EQ(4, KSched.RsvGroupCounter);
}

// Adds nothing to the fixture; it groups the tests that look up one record by kind and name.
class KCPRestoreTest : public KCPLoadTest {};

TEST_F(KCPRestoreTest, StartUpIndexYieldsTheLaterLineAndTheSearchTheEarlier)
{
  // Two records share kind and name. In iteration 0 the index answers with the later one, 20; from
  // iteration 1 a search from the top stops at the earlier one, 10.
  Write(CPFile, Rec("Sched", "sched", Now, "<sched RSVGROUPCOUNTER=\"10\"/>") +
                    Rec("Sched", "sched", Now, "<sched RSVGROUPCOUNTER=\"20\"/>") +
                    "KUVOCHECKPOINTEND\n");
  unsigned char Found = FALSE;
  KSched.Iteration = 0;
  ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, &Found));
  EXPECT_EQ(TRUE, Found);
  EXPECT_EQ(20, KSched.RsvGroupCounter);

  KSched.Iteration = 1; // the index is freed; lookups search the kept text
  ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, &Found));
  EXPECT_EQ(10, KSched.RsvGroupCounter);
}

TEST_F(KCPRestoreTest, KeepsTheTextOfTheFirstReadForTheWholeProcess)
{
  Write(CPFile, File(10));
  // Past the start-up iterations, so both lookups search the kept text and not the index.
  KSched.Iteration = 5;
  ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, nullptr));
  EXPECT_EQ(10, KSched.RsvGroupCounter);

  Write(CPFile, File(30));
  ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, nullptr));
  EXPECT_EQ(10, KSched.RsvGroupCounter) << "a newer file is not read again";
}

TEST_F(KCPRestoreTest, MissingRecordsAndArguments)
{
  Write(CPFile, File(1));
  unsigned char Found = TRUE;
  // A record that is not in the file is no error, unlike the missing target and the missing name
  // checked next.
  EXPECT_EQ(SUCCESS, KCPRestore(kcpNode, "n1", &KSched, &Found));
  EXPECT_EQ(FALSE, Found);
  EXPECT_EQ(FAILURE, KCPRestore(kcpNode, "n1", nullptr, &Found));
  EXPECT_EQ(FAILURE, KCPRestore(kcpNode, nullptr, &KSched, &Found));

  KCP.CPFileName[0] = '\0';
  // 7 is no valid answer, so it shows that Found is left alone in this case. Callers must give it
  // a value before the call.
  Found = 7;
  EXPECT_EQ(SUCCESS, KCPRestore(kcpNode, "n1", &KSched, &Found));
  EXPECT_EQ(7, Found) << "no file name: nothing looked up";
}

TEST_F(KCPRestoreTest, ReadsTheCopyWhenTheFileIsMissingOrDamaged)
{
  Write(CPFile, Rec("Sched", "sched", Now, "<sched RSVGROUPCOUNTER=\"99\"/>"));
  Write(CPFile + ".1", File(6));
  ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, nullptr));
  EXPECT_EQ(6, KSched.RsvGroupCounter);

  // Drops the kept text; without this the lookup would still answer 6 after both files are gone.
  KCPLoadReset();
  std::filesystem::remove(CPFile);
  std::filesystem::remove(CPFile + ".1");
  unsigned char Found = TRUE;
  // With neither file to read the lookup fails, whereas a readable file without the record gives
  // SUCCESS.
  EXPECT_EQ(FAILURE, KCPRestore(kcpSched, "sched", &KSched, &Found));
  EXPECT_EQ(FALSE, Found);
}

TEST_F(KCPLoadTest, SchedRecordRestartStateAndExpiry)
{
  struct Row {
    const char *Name;
    const char *State;
    KSchedStateEnum WantState;
    kbool_t WantUse;
  };
  // PAUSED and STOPPED are taken over as the state. SHUTDOWN leaves the scheduler running and also
  // turns UseCPRestartState off.
  const Row Rows[] = {{"paused", "PAUSED", kssmPaused, TRUE},
                      {"stopped", "STOPPED", kssmStopped, TRUE},
                      {"shutdown is ignored", "SHUTDOWN", kssmRunning, FALSE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Loading a record changes these fields, so each row sets them again.
    KSched.State = kssmRunning;
    KSched.RestartState = kssmNONE;
    KSched.UseCPRestartState = TRUE;
    // An age of 4000000 is past the limit that makes a partition record stale, yet the scheduler
    // record is still applied.
    std::string Line = Rec("Sched", "sched", Now - 4000000,
                           std::string("<sched RESTARTSTATE=\"") + R.State + "\"/>");
    EXPECT_EQ(SUCCESS, KCPLoadSched(Line.c_str(), &KSched)) << "an old record still loads";
    EXPECT_EQ(R.WantState, KSched.State);
    EXPECT_EQ(R.WantUse, KSched.UseCPRestartState);
  }
  EXPECT_EQ(FAILURE, KCPLoadSched("Sched sched 1 no xml", &KSched));
}

TEST_F(KCPLoadTest, StatisticsRecordIndexesMustLieOnTheGrid)
{
  struct Row {
    const char *Name;
    const char *OName;
    long Age;
    int Want;
  };
  // The first index is the processor step, the second the walltime step. In both, 32 is accepted
  // and larger steps are refused; -1 passes as a total, while -2 fails. In the last row 40 is off
  // the grid, but the stale record is skipped with SUCCESS before that matters.
  const Row Rows[] = {{"time-step total", "-1:3:0", 10, SUCCESS},
                      {"processor step beyond the grid", "40:2:0", 10, FAILURE},
                      {"processor step 32 is held", "32:0:0", 10, SUCCESS},
                      {"walltime step 32 is held", "0:32:0", 10, SUCCESS},
                      {"step 33 is beyond the grid", "0:33:0", 10, FAILURE},
                      {"time step below all", "0:-2:0", 10, FAILURE},
                      {"stale record is skipped", "40:2:0", 3000001, SUCCESS}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Line = Rec("CTOTAL", R.OName, Now - R.Age, "<stats/>");
    // Rec ends its line with a newline; the loader is given the bare line.
    Line.pop_back();
    EXPECT_EQ(R.Want, KCPLoadStats(Line.data()));
  }
  // A line that stops after the name, with no time and no XML, is refused.
  char Short[] = "TOTAL -1:-1:0";
  EXPECT_EQ(FAILURE, KCPLoadStats(Short));
}

TEST_F(KCPLoadTest, RecordTimeMustBeAWholeNumberInRange)
{
  struct Row {
    const char *Name;
    std::string Time;
    int Want;
  };
  // The whole field must be a number: a parser that stops at the first letter would take the
  // second row for the current time. The twenty nines exceed 9223372036854775807, the largest
  // signed 64-bit value, and must fail rather than be clamped.
  const Row Rows[] = {{"current time", std::to_string(Now), SUCCESS},
                      {"trailing letters", std::to_string(Now) + "abc", FAILURE},
                      {"past the 64-bit range", "99999999999999999999", FAILURE},
                      {"below the 64-bit range", "-99999999999999999999", FAILURE},
                      {"sign only", "-", FAILURE},
                      {"word", "now", FAILURE},
                      {"fraction", "12.5", FAILURE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.RsvGroupCounter = 0;
    std::string Line = "Sched sched " + R.Time + " <sched RSVGROUPCOUNTER=\"3\"/>";
    EXPECT_EQ(R.Want, KCPLoadSched(Line.c_str(), &KSched));
    // A refused record must change nothing, so the counter stays 0 instead of becoming 3.
    EXPECT_EQ(R.Want == SUCCESS ? 3 : 0, KSched.RsvGroupCounter);
  }
}

TEST_F(KCPLoadTest, StatisticsIndexesMustBeWholeNumbers)
{
  // Read loosely, "1x:2:0" would become 1:2:0, which lies on the grid, so the stray letter alone
  // must cause the refusal. The third field is checked too, 99999999999 does not fit a 32-bit int,
  // and a sign without digits is no number.
  const char *Names[] = {"1x:2:0", "0:2y:0", "0:2:0z", "99999999999:0:0", "0:+:0"};
  for (const char *N : Names) {
    SCOPED_TRACE(N);
    std::string Line = Rec("CTOTAL", N, Now - 10, "<stats/>");
    Line.pop_back();
    EXPECT_EQ(FAILURE, KCPLoadStats(Line.data()));
  }
}

TEST_F(KCPRestoreTest, StartUpIndexSkipsALineWithAMalformedTime)
{
  // The later line would win with 20 if its time were valid. The "x" after the time keeps it out
  // of the index, so the earlier line's 10 is found.
  Write(CPFile, Rec("Sched", "sched", Now, "<sched RSVGROUPCOUNTER=\"10\"/>") +
                    "Sched sched " + std::to_string(Now) +
                    "x <sched RSVGROUPCOUNTER=\"20\"/>\n" + "KUVOCHECKPOINTEND\n");
  KSched.Iteration = 0;
  unsigned char Found = FALSE;
  ASSERT_EQ(SUCCESS, KCPRestore(kcpSched, "sched", &KSched, &Found));
  EXPECT_EQ(TRUE, Found);
  EXPECT_EQ(10, KSched.RsvGroupCounter);
}

TEST_F(KCPLoadTest, ValidateTellsMissingFromIncomplete)
{
  // 9 is neither TRUE nor FALSE, so both flags must have been written. The call returns SUCCESS in
  // all three cases and the flags carry the result.
  unsigned char Corrupt = 9, Extant = 9;
  EXPECT_EQ(SUCCESS, KCPValidate(CPFile.c_str(), &Corrupt, &Extant));
  EXPECT_EQ(FALSE, Extant);
  EXPECT_EQ(FALSE, Corrupt);

  Write(CPFile, Rec("Sched", "sched", Now, "<sched/>"));
  EXPECT_EQ(SUCCESS, KCPValidate(CPFile.c_str(), &Corrupt, &Extant));
  EXPECT_EQ(TRUE, Extant);
  EXPECT_EQ(TRUE, Corrupt);

  Write(CPFile, File(1));
  EXPECT_EQ(SUCCESS, KCPValidate(CPFile.c_str(), &Corrupt, &Extant));
  EXPECT_EQ(FALSE, Corrupt);
}

TEST_F(KCPLoadTest, WrittenCheckpointLoadsBack)
{
  KSched.RsvGroupCounter = 17;
  KSched.EventCounter = 44;
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  // Counters and version are cleared, so that the values checked below can only come from the
  // written file.
  KSched.RsvGroupCounter = 0;
  KSched.EventCounter = 0;
  KCP.DVersion[0] = '\0';
  ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
  EXPECT_EQ(17, KSched.RsvGroupCounter);
  EXPECT_EQ(44, KSched.EventCounter);
  EXPECT_STREQ("400", KCP.DVersion);
}

} // namespace
