#include "KCPJournal.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KCPSpoolReset.h"
#include "KJobAction.h"
#include "KRMDir.h"
#include "../core/KStateFileTestUtil.h"
#include "../sched/KSchedTestUtil.h"
#include "KCPSpool.h"
#include "KJobDir.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KLog.h"
#include "KSysDir.h"
#include "KSysQueue.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

using kschedtest::ReadFile;
using kschedtest::TempDir;
using kschedtest::WriteFile;

namespace {

class KCPJournalTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KLogReset();
    KCPSpoolReset();
    KCPSubmitJournalReset();
    KSched.Time = 1700000000;
    KCP.UseSubmitJournal = TRUE;
    File = Tmp.Path + "/" + KCP_JOURNAL_FILE;
  }
  void TearDown() override
  {
    KCPSpoolWriterStop();
    KCPSubmitJournalReset();
    KCPSpoolReset();
    KLogReset();
    KSchedReset();
    KCPReset();
  }

  // Queues a submission of User with the next job number and journals it afterwards, as a
  // pool thread does. The journal gets a copy: once queued, the action may be taken and
  // destroyed by the main thread at any moment.
  static int Submit(const char *User, const std::string &XML)
  {
    kjob_action_t *JA = nullptr;
    KJobActionAllocate(&JA);
    JA->Action = kjcmSubmit;
    KUStrCpy(JA->User, User, sizeof(JA->User));
    kjob_action_t Copy = *JA;
    int ID = 0;
    KSysAddJobActionToQueue(JA, &ID, TRUE);
    Copy.ID = ID;
    EXPECT_EQ(SUCCESS, KCPSubmitJournalAddEntry(XML, &Copy));
    return ID;
  }

  // Takes every queued action off and drops it, as if each had been applied.
  static void Drain()
  {
    kjob_action_t *JA = nullptr;
    while (KSysDequeueJobAction(&JA) == SUCCESS)
      KJobActionDestroy(&JA);
  }

  static bool JobExists(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobFind(Name, &J, kjsmBasic) == SUCCESS;
  }

  // The job a submission of number N made, named as the internal queue names its jobs
  // ("kuvo.<N>", as a blocking submission's job and the submission's reply): the journal
  // stores only the number, and a line of any server makes the job under the full name.
  static bool Made(int N)
  {
    const std::string Name = "kuvo." + std::to_string(N);
    kjob_t *J = nullptr;
    return KJobFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && Name == J->Name;
  }

  // A job of number N under either name.
  static bool AnyJobOf(int N)
  {
    return JobExists(std::to_string(N).c_str()) || JobExists(("kuvo." + std::to_string(N)).c_str());
  }

  TempDir Tmp;
  std::string File;
};

TEST_F(KCPJournalTest, SwitchedOffTouchesNoFile)
{
  KCP.UseSubmitJournal = FALSE;
  EXPECT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  kjob_action_t JA{};
  KUStrCpy(JA.User, "ann", sizeof(JA.User));
  JA.ID = 4;
  EXPECT_EQ(SUCCESS, KCPSubmitJournalAddEntry("<job/>", &JA));
  EXPECT_EQ(SUCCESS, KCPSubmitJournalRemoveEntry(0));
  EXPECT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ(SUCCESS, KCPSubmitJournalLoad());
  EXPECT_EQ(SUCCESS, KCPSubmitJournalClose());
  EXPECT_NE(0, access(File.c_str(), F_OK));
  EXPECT_EQ(0, KSubJournal.OutstandingEntries);
}

TEST_F(KCPJournalTest, OpenCreatesPrivateFileAndKeepsOldLines)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  struct stat St;
  ASSERT_EQ(0, stat(File.c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  KCPSubmitJournalReset();

  WriteFile(File, "ann 3 <job/>\n");
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  EXPECT_EQ(13u, KSubJournal.JournalSize);
  EXPECT_EQ("ann 3 <job/>\n", ReadFile(File));

  EXPECT_EQ(FAILURE, KCPSubmitJournalOpen(nullptr));
  EXPECT_EQ(FAILURE, KCPSubmitJournalOpen((Tmp.Path + "/missing/j").c_str()));
  kjob_action_t JA{};
  KUStrCpy(JA.User, "ann", sizeof(JA.User));
  EXPECT_EQ(FAILURE, KCPSubmitJournalAddEntry("<job/>", &JA)); // the failed open closed it
}

TEST_F(KCPJournalTest, JournalAnotherUserCouldHaveWrittenIsNeitherOpenedNorReplayed)
{
  for (const kstatefiletest::Spoil &S : kstatefiletest::Spoils()) {
    SCOPED_TRACE(S.Kind);
    KCPSubmitJournalReset();
    unlink(File.c_str());
    unlink((File + ".target").c_str());
    WriteFile(File, "ann 3 <job JobID=\"77\"/>\n");
    chmod(File.c_str(), 0600);
    S.Apply(File);
    const std::string Before = kstatefiletest::Snapshot(File);
    EXPECT_EQ(FAILURE, KCPSubmitJournalOpen(File.c_str()));
    EXPECT_EQ(nullptr, KSubJournal.FP);
    EXPECT_EQ(SUCCESS, KCPSubmitJournalLoad());
    EXPECT_FALSE(JobExists("77"));
    EXPECT_EQ(0, KSubJournal.OutstandingEntries);
    EXPECT_EQ(Before, kstatefiletest::Snapshot(File));
  }
}

TEST_F(KCPJournalTest, AppendsOneLinePerSubmission)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  kjob_action_t A{}, B{};
  KUStrCpy(A.User, "ann", sizeof(A.User));
  A.ID = 17;
  KUStrCpy(B.User, "bob", sizeof(B.User));
  B.ID = 18;
  ASSERT_EQ(SUCCESS, KCPSubmitJournalAddEntry("<Request><job/></Request>", &A));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalAddEntry("<job/>", &B));
  EXPECT_EQ("ann 17 <Request><job/></Request>\nbob 18 <job/>\n", ReadFile(File));
  EXPECT_EQ(0u, A.JournalID);
  EXPECT_EQ(33u, B.JournalID);
  EXPECT_EQ(47u, KSubJournal.JournalSize);
  EXPECT_EQ(2, KSubJournal.OutstandingEntries);

  EXPECT_EQ(FAILURE, KCPSubmitJournalAddEntry("<job/>", nullptr));
}

TEST_F(KCPJournalTest, UserNamesThatWouldBreakTheLineAreRefused)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  for (const char *U : {"", "ann bob", "ann\n", "a\tb"}) {
    SCOPED_TRACE(U);
    kjob_action_t JA{};
    KUStrCpy(JA.User, U, sizeof(JA.User));
    JA.ID = 5;
    EXPECT_EQ(FAILURE, KCPSubmitJournalAddEntry("<job/>", &JA));
  }
  EXPECT_EQ("", ReadFile(File));
  EXPECT_EQ(0, KSubJournal.OutstandingEntries);
}

TEST_F(KCPJournalTest, LineBreaksInTheDescriptionStayOnOneLine)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  kjob_action_t JA{};
  KUStrCpy(JA.User, "ann", sizeof(JA.User));
  JA.ID = 9;
  // A line break must not let a description start a journal line of its own.
  const std::string XML =
      "<job><Arg>a\nroot 1 &lt;job/&gt;\r\nb</Arg><S><![CDATA[x\n<y>&]]></S>"
      "<T><![CDATA[one line]]></T></job>";
  ASSERT_EQ(SUCCESS, KCPSubmitJournalAddEntry(XML, &JA));
  std::string Text = ReadFile(File);
  ASSERT_EQ(Text.size() - 1, Text.find('\n')) << Text;

  // The reader gives back the very same text.
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str() + strlen("ann 9 ")));
  kxml_t *Arg = nullptr, *S = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "Arg", nullptr, &Arg));
  EXPECT_STREQ("a\nroot 1 <job/>\r\nb", Arg->Val);
  ASSERT_EQ(SUCCESS, KXMLGetChild(E, "S", nullptr, &S));
  EXPECT_STREQ("x\n<y>&", S->Val);
  EXPECT_NE(std::string::npos, Text.find("<![CDATA[one line]]>")); // left as it was
  KXMLDestroyE(&E);
}

TEST_F(KCPJournalTest, CountOffTruncatesBySizeOrAge)
{
  struct Row {
    const char *Name;
    unsigned long Size;
    long SinceClear;
    bool Truncated;
  };
  const Row Rows[] = {
      {"large file, recent truncation", 2000000, 10, true},
      {"just above the size limit", 1048576, 10, true},
      {"small file, recent truncation", 500, 10, false},
      {"small file, old truncation", 500, 120, true},
      {"small file, almost old", 500, 119, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KCPSubmitJournalReset();
    WriteFile(File, "");
    ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
    Submit("ann", "<job/>");
    Drain();
    KSubJournal.JournalSize = R.Size;
    KSubJournal.LastClearTime = KSched.Time - R.SinceClear;
    ASSERT_EQ(SUCCESS, KCPSubmitJournalRemoveEntry(0));
    EXPECT_EQ(0, KSubJournal.OutstandingEntries);
    EXPECT_EQ(R.Truncated, ReadFile(File).empty());
    EXPECT_EQ(R.Truncated ? 0u : R.Size, KSubJournal.JournalSize);
  }
}

TEST_F(KCPJournalTest, NegativeCountIsReportedAndKept)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 1);
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  EXPECT_EQ(SUCCESS, KCPSubmitJournalRemoveEntry(0));
  EXPECT_EQ(-1, KSubJournal.OutstandingEntries);
  KLogReset();
  EXPECT_NE(std::string::npos, ReadFile(Log).find("submit journal count '-1' is negative!"));
}

TEST_F(KCPJournalTest, ClearKeepsLinesOfActionsStillQueued)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  int ID = Submit("ann", "<job/>");
  // Another client's submission is still waiting: nothing may go.
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ("ann " + std::to_string(ID) + " <job/>\n", ReadFile(File));
  // A count-off that reaches 0 is no exception.
  KSubJournal.LastClearTime = KSched.Time - 1000;
  ASSERT_EQ(SUCCESS, KCPSubmitJournalRemoveEntry(0));
  EXPECT_FALSE(ReadFile(File).empty());

  Drain();
  KSched.Time += 5;
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ("", ReadFile(File));
  EXPECT_EQ(0u, KSubJournal.JournalSize);
  EXPECT_EQ(KSched.Time, KSubJournal.LastClearTime);

  // The next line starts at the beginning again.
  kjob_action_t JA{};
  KUStrCpy(JA.User, "bob", sizeof(JA.User));
  JA.ID = 40;
  ASSERT_EQ(SUCCESS, KCPSubmitJournalAddEntry("<job/>", &JA));
  EXPECT_EQ(0u, JA.JournalID);
  EXPECT_EQ("bob 40 <job/>\n", ReadFile(File));
}

TEST_F(KCPJournalTest, ClearRacingWithSubmissionsNeverDropsAQueuedLine)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Producers;
  for (int T = 0; T < 4; T++) {
    Producers.emplace_back([] {
      for (int I = 0; I < 50; I++)
        Submit("ann", "<job/>");
    });
  }
  // The main thread drains and truncates while the pool threads submit.
  std::thread Consumer([&] {
    while (!Stop) {
      kjob_action_t *JA = nullptr;
      if (KSysDequeueJobAction(&JA) == SUCCESS)
        KJobActionDestroy(&JA);
      KCPSubmitJournalClear();
    }
  });
  for (std::thread &P : Producers)
    P.join();
  Stop = true;
  Consumer.join();

  // Whatever still waits in the queue must still be in the journal.
  std::string Text = ReadFile(File);
  kjob_action_t *JA = nullptr;
  int Waiting = 0;
  while (KSysDequeueJobAction(&JA) == SUCCESS) {
    Waiting++;
    std::string Line = "ann " + std::to_string(JA->ID) + " <job/>\n";
    EXPECT_TRUE(Text.compare(0, Line.size(), Line) == 0 ||
                Text.find("\n" + Line) != std::string::npos)
        << "line of queued job " << JA->ID << " lost";
    KJobActionDestroy(&JA);
  }
  SUCCEED() << Waiting << " actions were still queued";
}

// Submissions that arrive together share one sync: each pool thread appends its line with
// the sync deferred, and its reply waits in KCPSubmitJournalSync. Six threads that all
// appended before any of them syncs are covered by one sync; after a second round the file
// holds every line, and the real loader of a restarted server makes every job from it.
TEST_F(KCPJournalTest, SubmissionsArrivingTogetherShareOneSync)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  const int Threads = 6;
  std::vector<int> IDs(2 * Threads, 0);
  std::vector<int> Synced(2 * Threads, -1);
  for (int Round = 0; Round < 2; Round++) {
    std::atomic<int> Appended{0};
    std::vector<std::thread> Pool;
    for (int T = 0; T < Threads; T++) {
      Pool.emplace_back([&, T, Round] {
        const int K = Round * Threads + T;
        KCPSubmitJournalDeferSync();
        IDs[K] = Submit("ann", "<job/>");
        Appended++;
        while (Appended.load() < Threads) // the others' lines are in before anyone syncs
          std::this_thread::yield();
        Synced[K] = KCPSubmitJournalSync();
      });
    }
    for (std::thread &P : Pool)
      P.join();
    EXPECT_EQ(Round + 1, KCPSubmitJournalSyncs()) << "one sync per round";
  }
  for (int K = 0; K < 2 * Threads; K++)
    EXPECT_EQ(SUCCESS, Synced[K]) << "submission " << K;

  // A thread without a deferred append returns at once, without a sync; an append after the
  // deferred one is synced by itself again.
  EXPECT_EQ(SUCCESS, KCPSubmitJournalSync());
  EXPECT_EQ(2, KCPSubmitJournalSyncs());
  const int Plain = Submit("bob", "<job/>");
  EXPECT_EQ(2, KCPSubmitJournalSyncs());

  // A restart: the queue is gone, the file is read back by the real loader.
  Drain();
  KCPSubmitJournalReset();
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
  for (int ID : IDs)
    EXPECT_TRUE(Made(ID)) << "job " << ID;
  EXPECT_TRUE(Made(Plain));
}

// A failed sync fails only the appends it was to cover. An append a good sync covered
// succeeds even when its thread asks only after a later sync failed, and the appends after
// the failure are covered by the next good sync. (The journal closed under a deferred append
// makes its sync fail.)
TEST_F(KCPJournalTest, AFailedSyncFailsOnlyTheAppendsItCovered)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  // Each submission runs in a thread of its own: the deferred append is the thread's.
  auto Deferred = [](const char *User, bool CloseFirst) {
    int Rc = -1;
    std::thread T([&] {
      KCPSubmitJournalDeferSync();
      Submit(User, "<job/>");
      if (CloseFirst)
        KCPSubmitJournalClose();
      Rc = KCPSubmitJournalSync();
    });
    T.join();
    return Rc;
  };
  std::promise<void> Appended, Ask;
  std::future<void> AskNow = Ask.get_future();
  int Early = -1;
  std::thread A([&] {
    KCPSubmitJournalDeferSync();
    Submit("ann", "<job/>");
    Appended.set_value();
    AskNow.wait();
    Early = KCPSubmitJournalSync();
  });
  Appended.get_future().wait();
  EXPECT_EQ(SUCCESS, Deferred("bob", false)) << "a good sync, covering ann's append too";
  EXPECT_EQ(FAILURE, Deferred("cy", true)) << "the journal closed under its append";
  Ask.set_value();
  A.join();
  EXPECT_EQ(SUCCESS, Early) << "ann's append was covered by the good sync before the failure";
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  EXPECT_EQ(SUCCESS, Deferred("dan", false)) << "the next good sync after the failure";
  EXPECT_EQ(3, KCPSubmitJournalSyncs());
}

TEST_F(KCPJournalTest, OldLinesWaitForTheReplay)
{
  WriteFile(File, "ann 17 <job/>\nbob 18 <Request><job/></Request>\n");
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  // The first poll of the internal queue drains an empty queue before the replay.
  ASSERT_EQ(SUCCESS, KRMDirS3ProcessSubmitQueue());
  EXPECT_FALSE(ReadFile(File).empty());

  ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
  EXPECT_TRUE(Made(17));
  EXPECT_TRUE(Made(18));
  EXPECT_EQ("", ReadFile(File)); // replayed and drained: truncated
}

TEST_F(KCPJournalTest, ReplaySkipsMalformedLinesAndKnownJobs)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  kjob_t *Known = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("kuvo.21", TRUE, &Known, nullptr)); // made before the crash
  WriteFile(File,
            "ann 17 <job/>\n"
            "ann 31\n"                 // no description
            "ann 32 notxml\n"          // description not XML
            "ann abc <job/>\n"         // no number
            "ann 0 <job/>\n"           // not a job number
            "ann 33 <job><unclosed>\n" // does not parse
            "\n"                       // an empty line ends nothing
            "ann 17 <job/>\n"          // the same number again
            "bob 21 <job/>\n"          // its job exists already
            "bob 22 <job/>\n");
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
  KLogReset();

  EXPECT_TRUE(Made(17));
  EXPECT_TRUE(Made(22));
  for (int N : {31, 32, 33, 0}) {
    SCOPED_TRACE(N);
    EXPECT_FALSE(AnyJobOf(N));
  }
  EXPECT_FALSE(JobExists("21")) << "the job made before the crash is not made again";
  EXPECT_NE(std::string::npos, ReadFile(Log).find("submit journal: 2 submissions replayed"));
  EXPECT_EQ("", ReadFile(File));
}

// A job a manager's report brought back before its record was saved is known when the journal
// is replayed: its line is not submitted again, but a hold the submission asked for is put
// back, so that nothing starts a job its owner submitted held. A job loaded from its record,
// or one that started, keeps what it has.
TEST_F(KCPJournalTest, ReplayHoldsAJobAManagerBroughtBackThatWasSubmittedHeld)
{
  struct Row {
    const char *Name;
    const char *Line;
    bool FromRecord, Started, WantHeld;
  } Rows[] = {
      {"kuvo.41", "ann 41 <job><Hold>User</Hold></job>\n", false, false, true},
      {"kuvo.42", "ann 42 <job/>\n", false, false, false},
      {"kuvo.43", "ann 43 <job><Hold>User</Hold></job>\n", true, false, false},
      {"kuvo.44", "ann 44 <job><Hold>User</Hold></job>\n", false, true, false},
  };
  std::string Lines;
  for (const Row &R : Rows) {
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(R.Name, TRUE, &J, nullptr));
    if (R.FromRecord)
      bmset(&J->IFlags, kjifWasLoadedFromCP);
    if (R.Started) {
      J->StartCount = 1;
      J->StartTime = 1000;
    }
    Lines += R.Line;
  }
  WriteFile(File, Lines);
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(R.Name, &J, kjsmExtended));
    EXPECT_EQ(R.WantHeld, bmisset(&J->Hold, khUser) == TRUE);
  }
}

// Without a job-action queue (a program without the server) a replayed submission cannot be
// queued: it is not counted, no job is made, and the action is released, not leaked.
TEST_F(KCPJournalTest, ReplayWithoutAJobActionQueueCountsNothing)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  WriteFile(File, "ann 17 <job/>\n");
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  const ksysdir_t *Saved = KSysDirGet();
  KSysDirSet(nullptr);
  int RC = KCPSubmitJournalLoad();
  KSysDirSet(Saved);
  KLogReset();

  EXPECT_EQ(SUCCESS, RC);
  EXPECT_FALSE(AnyJobOf(17));
  EXPECT_NE(std::string::npos, ReadFile(Log).find("submit journal: 0 submissions replayed"));
}

TEST_F(KCPJournalTest, LinesOfThisRunAreNotReplayed)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  // The previous run's last line was cut short by the crash.
  WriteFile(File, "ann 17 <job/>\nann 18 <jo");
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  // A client submits before the replay: its action is queued and journalled.
  int ID = Submit("bob", "<job/>");
  EXPECT_EQ("ann 17 <job/>\nann 18 <jo\nbob " + std::to_string(ID) + " <job/>\n", ReadFile(File));

  ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
  KLogReset();
  EXPECT_NE(std::string::npos, ReadFile(Log).find("submit journal: 1 submissions replayed"));
  EXPECT_TRUE(Made(17));
  EXPECT_TRUE(Made(ID)); // from the queue, once
  EXPECT_FALSE(AnyJobOf(18));
  EXPECT_EQ("", ReadFile(File));
}

TEST_F(KCPJournalTest, CloseEmptiesOnlyWhenNothingIsOutstanding)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  Submit("ann", "<job/>");
  Drain();
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClose());
  EXPECT_FALSE(ReadFile(File).empty()); // one entry outstanding: kept for the next start
  EXPECT_EQ(nullptr, KSubJournal.FP);

  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
  Submit("ann", "<job/>");
  Drain();
  ASSERT_EQ(SUCCESS, KCPSubmitJournalRemoveEntry(0));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClose());
  EXPECT_EQ("", ReadFile(File));
}

TEST_F(KCPJournalTest, LinesStayUntilTheSpoolWriterHasTheirJobsOnDisk)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  const std::string Spool = Tmp.Path + "/spool";
  ASSERT_EQ(0, mkdir(Spool.c_str(), 0700));
  KUStrCpy(KSched.CheckpointDir, Spool.c_str(), KMAX_LINE);
  const int ID = Submit("ann", "<job/>");
  const std::string Line = "ann " + std::to_string(ID) + " <job/>\n";
  Drain();
  kjob_t J{};
  KUStrCpy(J.Name, std::to_string(ID).c_str(), sizeof(J.Name));
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, "<job State=\"Idle\"/>", FALSE));
  // The job's next record cannot be written: a directory is in the file's place.
  std::string Log = kschedtest::OpenLog(Tmp.Path, 1);
  const std::string CP = Spool + "/" + std::to_string(ID) + ".cp";
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  ASSERT_EQ(0, unlink(CP.c_str()));
  ASSERT_EQ(0, mkdir(CP.c_str(), 0700));
  ASSERT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, "<job State=\"Running\"/>", FALSE));
  // The first clear marks the line; the second would drop it, but a record is not on disk.
  EXPECT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ(Line, ReadFile(File));
  EXPECT_EQ(FAILURE, KCPSubmitJournalClear());
  EXPECT_EQ(Line, ReadFile(File));

  // Once it is on disk the line may go.
  ASSERT_EQ(0, rmdir(CP.c_str()));
  int Rc = FAILURE;
  for (int Try = 0; Try < 100 && Rc == FAILURE; Try++) {
    usleep(50000);
    Rc = KCPSubmitJournalClear();
  }
  EXPECT_EQ(SUCCESS, Rc);
  EXPECT_EQ("", ReadFile(File));
  EXPECT_NE(std::string::npos, ReadFile(CP).find("<job State=\"Running\"/>"));
  EXPECT_EQ(SUCCESS, KCPSpoolWriterStop());
  KLogReset();
}

// With the spool writer running a job may be saved after the clear that follows its
// submission: a line goes at the second clear after its drain, and lines that came after the
// first clear stay (the journal is replaced, never cut while they are in it).
TEST_F(KCPJournalTest, WithTheSpoolWriterLinesGoOneClearLater)
{
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(File.c_str()));
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  const int A = Submit("ann", "<job/>");
  Drain();
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  const std::string LineA = "ann " + std::to_string(A) + " <job/>\n";
  EXPECT_EQ(LineA, ReadFile(File));
  const int B = Submit("bob", "<job><x/></job>");
  const std::string LineB = "bob " + std::to_string(B) + " <job><x/></job>\n";
  // B is still queued: nothing goes.
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ(LineA + LineB, ReadFile(File));
  Drain();
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ(LineB, ReadFile(File));
  EXPECT_EQ(LineB.size(), KSubJournal.JournalSize);
  struct stat St;
  ASSERT_EQ(0, stat(File.c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 07777);
  // Appending goes on in the new file; the next clear empties it.
  kjob_action_t JA{};
  KUStrCpy(JA.User, "cy", sizeof(JA.User));
  JA.ID = 77;
  ASSERT_EQ(SUCCESS, KCPSubmitJournalAddEntry("<job/>", &JA));
  EXPECT_EQ(LineB + "cy 77 <job/>\n", ReadFile(File));
  EXPECT_EQ(LineB.size(), JA.JournalID); // where the line starts in the new file
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ("cy 77 <job/>\n", ReadFile(File));
  ASSERT_EQ(SUCCESS, KCPSubmitJournalClear());
  EXPECT_EQ("", ReadFile(File));
  // Only the journal is left in the directory: no temporary file.
  int Entries = 0;
  if (DIR *D = opendir(Tmp.Path.c_str())) {
    while (struct dirent *E = readdir(D))
      Entries += (strcmp(E->d_name, ".") != 0 && strcmp(E->d_name, "..") != 0) ? 1 : 0;
    closedir(D);
  }
  EXPECT_EQ(1, Entries);
  EXPECT_EQ(SUCCESS, KCPSpoolWriterStop());
}

} // namespace
