// Thread-safe submission and cancellation on pool threads, and the main thread's drain.
#include "KUIJobSubmitThreadSafe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "KCPJournal.h"
#include "KJobAction.h"
#include "KOTransition.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KSU.h"
#include "KUIJobSubmitTestUtil.h"

namespace {

class KUIJobSubmitThreadSafeTest : public KUIJobSubmitFixture {
 protected:
  void SetUp() override
  {
    KUIJobSubmitFixture::SetUp();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    char Path[] = "/tmp/kuvojournalXXXXXX";
    const int Fd = mkstemp(Path);
    ASSERT_GE(Fd, 0);
    close(Fd);
    Journal = Path;
    ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
  }
  void TearDown() override
  {
    KCPSubmitJournalClose();
    KCPSubmitJournalReset();
    unlink(Journal.c_str());
    KOTransitionReset();
    KUIJobSubmitFixture::TearDown();
  }
  static ksocket_t *Request(const char *RID, const std::string &XML)
  {
    ksocket_t *S = Sock(RID);
    EXPECT_EQ(SUCCESS, KXMLFromString(&S->RDE, XML.c_str(), nullptr, nullptr));
    return S;
  }
  std::string Journal;
};

} // namespace

TEST_F(KUIJobSubmitThreadSafeTest, ConcurrentSubmissionsGetDistinctIncreasingIds)
{
  constexpr int Threads = 4, Each = 25;
  std::vector<std::vector<int>> Got(Threads);
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; T++)
    Pool.emplace_back([T, &Got] {
      for (int N = 0; N < Each; N++) {
        ksocket_t *S = Request("ann", JobXML("<UserId>ann</UserId>"));
        if (KUIJobSubmitThreadSafe(S, nullptr, "ann") == SUCCESS)
          Got[T].push_back(atoi(Reply(S).c_str()));
        Drop(S);
      }
    });
  for (std::thread &T : Pool)
    T.join();

  std::vector<int> Queued;
  kjob_action_t *JA = nullptr;
  while (KSysDequeueJobAction(&JA) == SUCCESS) {
    EXPECT_EQ(kjcmSubmit, JA->Action);
    EXPECT_STREQ("ann", JA->User);
    Queued.push_back(JA->ID);
    KJobActionDestroy(&JA);
  }
  ASSERT_EQ(static_cast<size_t>(Threads * Each), Queued.size());
  for (size_t K = 1; K < Queued.size(); K++)
    EXPECT_LT(Queued[K - 1], Queued[K]) << "ids increase in queue order";
  for (const std::vector<int> &G : Got) {
    ASSERT_EQ(static_cast<size_t>(Each), G.size());
    for (size_t K = 1; K < G.size(); K++)
      EXPECT_LT(G[K - 1], G[K]) << "each client sees its ids increase";
  }
}

TEST_F(KUIJobSubmitThreadSafeTest, OneIdAndOneSubmitTimeForSeveralElements)
{
  ksocket_t *S = Request("ann", "<Request action=\"submit\"><job><GroupId>staff</GroupId><UserId>ann</UserId></job>"
                                "<job><GroupId>staff</GroupId><UserId>ann</UserId></job></Request>");
  ASSERT_EQ(SUCCESS, KUIJobSubmitThreadSafe(S, nullptr, "ann"));
  kjob_action_t *JA = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
  EXPECT_EQ(std::to_string(JA->ID), Reply(S));
  int Found = 0;
  for (int I = 0; I < JA->JE->CCount; I++) {
    kxml_t *C = nullptr;
    if (JA->JE->C[I] != nullptr && KXMLGetChild(JA->JE->C[I], "SubmitTime", nullptr, &C) == SUCCESS)
      Found++;
  }
  EXPECT_EQ(1, Found);
  EXPECT_EQ(FAILURE, KSysDequeueJobAction(&JA)) << "one action only";
  KJobActionDestroy(&JA);
  Drop(S);
}

TEST_F(KUIJobSubmitThreadSafeTest, DrainMakesTheJobWithItsNumberOrDropsARejectedOne)
{
  ksocket_t *Good = Request("ann", JobXML("<UserId>ann</UserId>"));
  ksocket_t *Bad = Request("ann", JobXML("<UserId>bob</UserId>"));
  ASSERT_EQ(SUCCESS, KUIJobSubmitThreadSafe(Good, nullptr, "ann"));
  ASSERT_EQ(SUCCESS, KUIJobSubmitThreadSafe(Bad, nullptr, "ann"));
  ASSERT_EQ(SUCCESS, KS3ProcessSubmitQueue());
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobFind(Reply(Good).c_str(), &J, kjsmBasic)) << Reply(Good) << " jobs " << JobCount();
  EXPECT_EQ(FAILURE, KJobFind(Reply(Bad).c_str(), &J, kjsmBasic))
      << "ann may not submit for bob";
  EXPECT_EQ(TRUE, KSysJobActionQueueIsEmpty());
  Drop(Good);
  Drop(Bad);
}

// The reply of a queued submission names the job as the main thread then makes it, in the
// internal queue's own form: the number alone only where the queue's ids are integers.
TEST_F(KUIJobSubmitThreadSafeTest, TheReplyIsTheNameTheJobIsMadeUnder)
{
  struct Case {
    const char *What;
    const char *Sched;
    bool Integer;
    const char *Prefix;
  };
  const Case Cases[] = {
      {"integer ids", "kuvo", true, ""},
      {"the scheduler's name", "kuvo", false, "kuvo."},
      {"another scheduler name", "site7", false, "site7."},
      {"no scheduler name", "", false, "kuvo."},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    KUStrCpy(KSched.Name, C.Sched, sizeof(KSched.Name));
    I->JobIDFormatIsInteger = C.Integer ? TRUE : FALSE;
    ksocket_t *S = Request("ann", JobXML("<UserId>ann</UserId>"));
    ASSERT_EQ(SUCCESS, KUIJobSubmitThreadSafe(S, nullptr, "ann"));
    const std::string Said = Reply(S);
    Drop(S);
    kjob_action_t *JA = nullptr;
    ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
    EXPECT_EQ(C.Prefix + std::to_string(JA->ID), Said);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, JA->User, JA->ID, JA->JE, &J, nullptr));
    KJobActionDestroy(&JA);
    ASSERT_NE(nullptr, J);
    EXPECT_EQ(Said, J->Name);
  }
}

// A name the main thread would refuse is refused before the job is queued and acknowledged:
// no id is drawn, nothing waits for the main thread. A valid name is queued as before.
TEST_F(KUIJobSubmitThreadSafeTest, ARefusedNameIsRefusedBeforeTheJobIsQueued)
{
  for (const char *Name : {"a/b", "two\nlines", "tab\there"}) {
    SCOPED_TRACE(Name);
    ksocket_t *S = Request("ann", JobXML("<UserId>ann</UserId><JobName>" + std::string(Name) +
                                         "</JobName>"));
    EXPECT_EQ(FAILURE, KUIJobSubmitThreadSafe(S, nullptr, "ann"));
    const std::string Said = std::string((S->SMsg != nullptr) ? S->SMsg : "") + Reply(S);
    EXPECT_NE(std::string::npos, Said.find("cannot submit job - job name may not hold")) << Said;
    Drop(S);
    EXPECT_EQ(TRUE, KSysJobActionQueueIsEmpty()) << "nothing queued";
  }
  ksocket_t *S = Request("ann", JobXML("<UserId>ann</UserId><JobName>ok.name-1</JobName>"));
  EXPECT_EQ(SUCCESS, KUIJobSubmitThreadSafe(S, nullptr, "ann"));
  Drop(S);
  kjob_action_t *JA = nullptr;
  ASSERT_EQ(SUCCESS, KSysDequeueJobAction(&JA));
  KJobActionDestroy(&JA);
}

TEST_F(KUIJobSubmitThreadSafeTest, CancelNeedsALevelOneAdministrator)
{
  ksocket_t *S = Request("ann", "<Request action=\"cancel\" job=\"12\"/>");
  EXPECT_EQ(FAILURE, KUIJobCancelThreadSafe(S, nullptr, "ann"));
  EXPECT_EQ("request not authorized", Reply(S));
  EXPECT_EQ(TRUE, KSysJobActionQueueIsEmpty()) << "nothing queued";
  Drop(S);

  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  S = Request("root", "<Request action=\"cancel\" job=\"12\"/>");
  // The reply waits for the main thread (here this test's thread) to take the action.
  int RC = FAILURE;
  std::thread Pool([S, &RC] { RC = KUIJobCancelThreadSafe(S, nullptr, "root"); });
  kjob_action_t *JA = nullptr;
  while (KSysDequeueJobAction(&JA) != SUCCESS)
    usleep(1000);
  EXPECT_EQ(kjcmCancel, JA->Action);
  EXPECT_EQ(0, JA->ID);
  EXPECT_STREQ("root", JA->User);
  KJobActionDestroy(&JA);
  Pool.join();
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ("job cancellation request received", Reply(S)) << "job 12 was gone already";
  Drop(S);

  EXPECT_EQ(FAILURE, KUIJobCancelThreadSafe(nullptr, nullptr, "root"));
  S = Request("root", "<Request action=\"cancel\"/>");
  EXPECT_EQ(FAILURE, KUIJobCancelThreadSafe(S, nullptr, ""));
  EXPECT_EQ("", Reply(S)) << "no reply without a requestor";
  Drop(S);
}

// Many clients submit at once; the server stops before the main thread made any job (the
// queued actions are lost with its memory). The restarted server's replay of the journal
// (the real writer and loader) makes every answered id once, and a second restart makes
// nothing again.
TEST_F(KUIJobSubmitThreadSafeTest, ConcurrentSubmissionsSurviveARestartThroughTheJournal)
{
  const kbool_t Was = KCP.UseSubmitJournal;
  KCP.UseSubmitJournal = TRUE; // the journal is opened again, switched on
  KCPSubmitJournalReset();
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
  constexpr int Threads = 6, Each = 8;
  std::vector<std::vector<std::string>> Got(Threads);
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; T++)
    Pool.emplace_back([T, &Got] {
      for (int N = 0; N < Each; N++) {
        ksocket_t *S = Request("ann", JobXML("<UserId>ann</UserId>"));
        if (KUIJobSubmitThreadSafe(S, nullptr, "ann") == SUCCESS)
          Got[T].push_back(Reply(S));
        Drop(S);
      }
    });
  for (std::thread &T : Pool)
    T.join();

  // The stop: the queue's actions go, the journal keeps its lines.
  kjob_action_t *JA = nullptr;
  int Lost = 0;
  while (KSysDequeueJobAction(&JA) == SUCCESS) {
    KJobActionDestroy(&JA);
    Lost++;
  }
  EXPECT_EQ(Threads * Each, Lost);
  EXPECT_EQ(0, JobCount());
  KCPSubmitJournalReset();

  for (int Start = 1; Start <= 2; Start++) {
    SCOPED_TRACE("start " + std::to_string(Start));
    ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
    ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
    EXPECT_EQ(Threads * Each, JobCount()) << "each answered submission once";
    for (const std::vector<std::string> &G : Got) {
      ASSERT_EQ(static_cast<size_t>(Each), G.size());
      for (const std::string &ID : G) {
        kjob_t *J = nullptr;
        EXPECT_EQ(SUCCESS, KJobFind(ID.c_str(), &J, kjsmBasic)) << "job " << ID << " lost";
      }
    }
    KCPSubmitJournalReset();
  }
  KCP.UseSubmitJournal = Was;
}

// An administrator's cancel is answered once the main thread has carried it out: the reply
// says the job is cancelled and the job is, when it comes; a main thread that does not take the
// action within the wait gets a reply saying the server goes on with it, and the job is
// cancelled when the main thread takes it after all.
TEST_F(KUIJobSubmitThreadSafeTest, AnAdministratorsCancelIsAnsweredOnceItIsDone)
{
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  struct Case {
    const char *What;
    bool MainTakesIt; // the main thread drains the queue while the pool thread waits
    const char *Want;
  };
  const Case Cases[] = {
      {"taken at once", true, "cancelled"},
      {"main thread busy", false, "goes on with it"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ksocket_t *Sub = Request("ann", JobXML("<UserId>ann</UserId>"));
    ASSERT_EQ(SUCCESS, KUIJobSubmitThreadSafe(Sub, nullptr, "ann"));
    const std::string Name = Reply(Sub);
    Drop(Sub);
    ASSERT_EQ(SUCCESS, KS3ProcessSubmitQueue());
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(Name.c_str(), &J, kjsmBasic));
    ASSERT_FALSE(bmisset(&J->IFlags, kjifWasCanceled));

    KUIJobCancelThreadSafeSetWait(C.MainTakesIt ? 0 : 50);
    ksocket_t *S = Request("root", "<Request action=\"cancel\" job=\"" + Name + "\"/>");
    int RC = FAILURE;
    std::atomic<bool> Replied{false};
    bool WasCancelledAtReply = false;
    std::thread Pool([&] {
      RC = KUIJobCancelThreadSafe(S, nullptr, "root");
      Replied.store(true);
    });
    if (C.MainTakesIt) {
      while (KSysJobActionQueueIsEmpty() == TRUE)
        usleep(1000);
      EXPECT_FALSE(Replied.load()) << "no reply before the action is taken";
      ASSERT_EQ(SUCCESS, KS3ProcessSubmitQueue());
      Pool.join();
      kjob_t *Now = nullptr;
      WasCancelledAtReply = KJobFind(Name.c_str(), &Now, kjsmBasic) == FAILURE ||
                            bmisset(&Now->IFlags, kjifWasCanceled) == TRUE;
      EXPECT_TRUE(WasCancelledAtReply) << "the job is cancelled when the reply comes";
    } else {
      Pool.join();
      kjob_t *Now = nullptr;
      ASSERT_EQ(SUCCESS, KJobFind(Name.c_str(), &Now, kjsmBasic));
      EXPECT_FALSE(bmisset(&Now->IFlags, kjifWasCanceled)) << "not yet carried out";
      ASSERT_EQ(SUCCESS, KS3ProcessSubmitQueue());
      Now = nullptr;
      EXPECT_TRUE(KJobFind(Name.c_str(), &Now, kjsmBasic) == FAILURE ||
                  bmisset(&Now->IFlags, kjifWasCanceled) == TRUE)
          << "carried out when the main thread takes it";
    }
    EXPECT_EQ(SUCCESS, RC);
    EXPECT_NE(std::string::npos, Reply(S).find(C.Want)) << Reply(S);
    EXPECT_NE(std::string::npos, Reply(S).find(Name)) << Reply(S);
    EXPECT_EQ(std::string::npos, Reply(S).find("ERROR")) << Reply(S);
    Drop(S);
  }
  KUIJobCancelThreadSafeSetWait(0);
}

// A job a manager's report brought back before its record was saved holds only what that
// manager keeps. The replay of its journal line makes it again whole from the submission (its
// wall time, name and hold here). A job loaded from its record, or one that started, stays as
// the report and the record left it.
TEST_F(KUIJobSubmitThreadSafeTest, AJobAManagerBroughtBackBareIsMadeWholeFromItsJournalLine)
{
  const kbool_t Was = KCP.UseSubmitJournal;
  KCP.UseSubmitJournal = TRUE;
  ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("far7", &R));
  struct Row {
    const char *What;
    bool FromRecord, Started, WantWhole;
  };
  const Row Rows[] = {
      {"brought back bare", false, false, true},
      {"loaded from its record", true, false, false},
      {"started", false, true, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.What);
    ksocket_t *S = Request("ann", JobXML("<UserId>ann</UserId><WallclockDuration>4321</WallclockDuration>"
                                         "<JobName>whole7</JobName><Hold>User</Hold>"));
    ASSERT_EQ(SUCCESS, KUIJobSubmitThreadSafe(S, nullptr, "ann"));
    const std::string Name = Reply(S);
    Drop(S);
    // The stop: the queued action is lost, the journal keeps its line.
    kjob_action_t *JA = nullptr;
    while (KSysDequeueJobAction(&JA) == SUCCESS)
      KJobActionDestroy(&JA);
    KCPSubmitJournalReset();
    // The manager's first report made the job with what it keeps: no limit, name or hold.
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &J, nullptr));
    J->DestinationRM = R;
    if (W.FromRecord)
      bmset(&J->IFlags, kjifWasLoadedFromCP);
    if (W.Started) {
      J->StartCount = 1;
      J->StartTime = 1000;
    }
    ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
    ASSERT_EQ(SUCCESS, KCPSubmitJournalLoad());
    kjob_t *G = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(Name.c_str(), &G, kjsmBasic)) << "the job is kept";
    EXPECT_EQ(W.WantWhole ? 4321L : 0L, G->SpecWCLimit[0]);
    EXPECT_EQ(W.WantWhole, G->AName != nullptr && strcmp(G->AName.c_str(), "whole7") == 0);
    EXPECT_EQ(W.WantWhole, bmisset(&G->Hold, khUser) == TRUE);
    EXPECT_EQ(static_cast<int>(&W - Rows) + 1, JobCount()) << "one job per submission";
    KCPSubmitJournalClose();
    KCPSubmitJournalReset();
    std::ofstream(Journal, std::ios::trunc).flush();
    ASSERT_EQ(SUCCESS, KCPSubmitJournalOpen(Journal.c_str()));
  }
  KCP.UseSubmitJournal = Was;
}
