#include "KObjectEvent.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "KJobLife.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KDocDir.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KSysDir.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KPar.h"
#include "KSchedAttr.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

const long EventT0 = 1700000000; // 2023-11-14 22:13:20 UTC

class KOWriteEventTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    KStatReset();
    KSched.Time = EventT0;
    KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
    for (KRecordEventTypeEnum E : {krelSchedModify, krelNote, krelNodeDown, krelJobStart})
      bmset(&KSched.RecordEventList, E);
    File = tmpfile();
    ASSERT_NE(nullptr, File);
    KStat.eventfp = File;
  }
  void TearDown() override
  {
    KStat.eventfp = nullptr;
    fclose(File);
    KStatReset();
    KSchedReset();
    KNodeRegister(); // a test may have cleared the node table's functions
  }

  // Everything written to the event file so far.
  std::string Written()
  {
    fflush(File);
    std::string Out;
    rewind(File);
    char Buf[4096];
    size_t N;
    while ((N = fread(Buf, 1, sizeof(Buf), File)) > 0)
      Out.append(Buf, N);
    return Out;
  }

  // The event line with its event number replaced by "#".
  std::string Line()
  {
    return std::regex_replace(Written(), std::regex("^(\\S+ \\d+):\\d+ "), "$1:# ");
  }

  FILE *File = nullptr;
};

TEST_F(KOWriteEventTest, SchedulerEventInTheWikiFormatCarriesTheMessageAsMsg)
{
  EXPECT_EQ(SUCCESS, KOWriteEvent(&KSched, kxoSched, krelSchedModify, "cfg reloaded \n", nullptr,
                                  "alice"));
  EXPECT_EQ("22:13:20 1700000000:# sched    kuvo         SCHEDMODIFY   MSG='cfg reloaded' "
            "USER=alice\n",
            Line());
}

TEST_F(KOWriteEventTest, SchedulerEventInTheWhitespaceFormatCarriesTheMessageItself)
{
  KStat.EventFileFormat = keffWhiteSpace;
  EXPECT_EQ(SUCCESS, KOWriteEvent(&KSched, kxoSched, krelSchedModify, "cfg reloaded", nullptr,
                                  "alice"));
  EXPECT_EQ("22:13:20 1700000000:# sched    kuvo         SCHEDMODIFY  cfg reloaded\n", Line());
}

TEST_F(KOWriteEventTest, SchedulerEventInTheJsonFormatWrapsTheMessage)
{
  KStat.EventFileFormat = keffJson;
  EXPECT_EQ(SUCCESS, KOWriteEvent(&KSched, kxoSched, krelSchedModify, "up", nullptr, nullptr));
  EXPECT_EQ("22:13:20 1700000000:# sched    kuvo         SCHEDMODIFY  {\"Message\":\"up\"}\n",
            Line());
}

TEST_F(KOWriteEventTest, NoteWithoutAnObjectIsRecordedUnderNone)
{
  EXPECT_EQ(SUCCESS, KOWriteEvent(nullptr, kxoNONE, krelNote, "hello", nullptr, nullptr));
  EXPECT_EQ("22:13:20 1700000000:# [NONE]   [NONE]       NOTE          MSG='hello'\n", Line());
}

TEST_F(KOWriteEventTest, EachRecordTakesTheNextEventNumber)
{
  KSched.EventCounter = 41;
  EXPECT_EQ(SUCCESS, KOWriteEvent(&KSched, kxoSched, krelSchedModify, "a", nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KOWriteEvent(nullptr, kxoNONE, krelNote, "b", nullptr, nullptr));
  EXPECT_EQ("22:13:20 1700000000:41 sched    kuvo         SCHEDMODIFY   MSG='a'\n"
            "22:13:20 1700000000:42 [NONE]   [NONE]       NOTE          MSG='b'\n",
            Written());
  EXPECT_EQ(43, KSched.EventCounter);
}

TEST_F(KOWriteEventTest, EventWithoutAnObjectOtherThanANoteFails)
{
  EXPECT_EQ(FAILURE, KOWriteEvent(nullptr, kxoNONE, krelSchedModify, "x", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KOWriteEvent(nullptr, kxoNode, krelNodeDown, "x", nullptr, nullptr));
  EXPECT_EQ("", Written());
}

TEST_F(KOWriteEventTest, EventTypeNotInTheRecordListFails)
{
  EXPECT_EQ(FAILURE, KOWriteEvent(&KSched, kxoSched, krelSchedStop, "x", nullptr, nullptr));
  EXPECT_EQ("", Written());
}

TEST_F(KOWriteEventTest, ObjectWhoseRecordCannotBeMadeIsNotRecordedButSucceeds)
{
  knode_t N{};
  KUStrCpy(N.Name, "n1", sizeof(N.Name));
  // Without the node table's functions no node record can be made in any format.
  KNodeDirSet(nullptr);
  for (KEventFileFormatEnum F : {keffWiki, keffWhiteSpace, keffJson}) {
    SCOPED_TRACE(KEventFileFormatType[F]);
    KStat.EventFileFormat = F;
    EXPECT_EQ(SUCCESS, KOWriteEvent(&N, kxoNode, krelNodeDown, "down", nullptr, nullptr));
  }
  KNodeRegister();
  kpar_t *P = &KPar[0];
  EXPECT_EQ(SUCCESS, KOWriteEvent(P, kxoPar, krelNodeDown, "x", nullptr, nullptr))
      << "types without a record form write nothing";
  EXPECT_EQ("", Written());
}

// A stand-in for the export library's node document writer.
int FakeNodeDoc(const knode_t *N, std::string *, Json::Value &V)
{
  V["name"] = N->Name;
  V["note"] = "a \"b\"\n";
  V["procs"] = N->CRes.Procs;
  return SUCCESS;
}

// The JSON body is the registered writer's document as one compact line; the message is not
// added to it. Without registered writers nothing is recorded.
TEST_F(KOWriteEventTest, NodeEventInTheJsonFormatCarriesTheRegisteredDocument)
{
  knode_t N{};
  KUStrCpy(N.Name, "n1", sizeof(N.Name));
  N.CRes.Procs = 4;
  KStat.EventFileFormat = keffJson;
  KDocDirRegister(nullptr);
  EXPECT_EQ(SUCCESS, KOWriteEvent(&N, kxoNode, krelNodeDown, "down", nullptr, nullptr));
  EXPECT_EQ("", Written());

  kdocdir_t D{};
  D.NodeToBSON = FakeNodeDoc;
  KDocDirRegister(&D);
  EXPECT_EQ(SUCCESS, KOWriteEvent(&N, kxoNode, krelNodeDown, "down", nullptr, nullptr));
  KDocDirRegister(nullptr);
  EXPECT_EQ("22:13:20 1700000000:# node     n1           NODEDOWN     "
            "{\"name\":\"n1\",\"note\":\"a \\\"b\\\"\\n\",\"procs\":4}\n",
            Line());
}

TEST_F(KOWriteEventTest, NodeEventInTheWikiFormatCarriesTheNodesWikiRecordAndTheMessage)
{
  knode_t N{};
  KUStrCpy(N.Name, "n1", sizeof(N.Name));
  N.State = knsIdle;
  N.CRes.Procs = 4;
  EXPECT_EQ(SUCCESS, KOWriteEvent(&N, kxoNode, krelNodeDown, "down \n", nullptr, "bob"));
  EXPECT_EQ("22:13:20 1700000000:# node     n1           NODEDOWN     "
            "n1 STATE=Idle CPROC=4 MSG='down' USER=bob\n",
            Line());
}

TEST_F(KOWriteEventTest, JobsFlaggedNoEventLogsAreNeverRecorded)
{
  auto J = std::make_unique<kjob_t>();
  KUStrCpy(J->Name, "job.1", sizeof(J->Name));
  bmset(&J->IFlags, kjifNoEventLogs);
  EXPECT_EQ(SUCCESS, KOWriteEvent(J.get(), kxoJob, krelJobStart, nullptr, nullptr, nullptr));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifSendToPellune));
  EXPECT_EQ("", Written());
}

TEST_F(KOWriteEventTest, JobWhoseRecordWasAttemptedIsMarkedForTheAnalyticsService)
{
  auto J = std::make_unique<kjob_t>();
  KUStrCpy(J->Name, "job.2", sizeof(J->Name));
  EXPECT_EQ(SUCCESS, KOWriteEvent(J.get(), kxoJob, krelJobStart, "started", nullptr, nullptr));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifSendToPellune));
}

// With no event recorder a job's record is not made (nobody would take it) unless the trace
// needs to know whether it could be; a recorder always gets it. The job is marked as
// attempted either way.
int JobTextCalls = 0;
int CountedJobText(const kjob_t *, const char *, std::string &Out)
{
  JobTextCalls++;
  Out = "NAME=job.3";
  return SUCCESS;
}

TEST_F(KOWriteEventTest, JobRecordIsMadeOnlyWhenSomeoneTakesIt)
{
  kjobdir_t D{};
  D.ToWikiString = CountedJobText;
  D.ToTString = [](const kjob_t *J, KRecordEventTypeEnum, const char *M, std::string &Out) {
    return CountedJobText(J, M, Out);
  };
  KJobDirSet(&D);
  const ksysdir_t *Registered = KSysDirGet();
  ASSERT_NE(nullptr, Registered);
  struct Row {
    const char *Name;
    bool Recorder;
    int Trace; // the thread's log threshold, -1: as it is
    KEventFileFormatEnum Format;
    int Calls;
  };
  const Row Rows[] = {
      {"recorder, Wiki", true, -1, keffWiki, 1},
      {"recorder, whitespace", true, -1, keffWhiteSpace, 1},
      {"no recorder, no trace", false, 0, keffWiki, 0},
      {"no recorder, no trace, whitespace", false, 0, keffWhiteSpace, 0},
      {"no recorder, traced", false, 3, keffWiki, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    JobTextCalls = 0;
    KStat.EventFileFormat = R.Format;
    KSysDirSet(R.Recorder ? Registered : nullptr);
    auto J = std::make_unique<kjob_t>();
    KUStrCpy(J->Name, "job.3", sizeof(J->Name));
    const uint64_t Facilities = klog.FacilityBM.Bits.load();
    if (R.Trace > 0)
      bmset(&klog.FacilityBM, fSTAT);
    {
      KLogThreadThresholdScope Level(R.Trace);
      EXPECT_EQ(SUCCESS, KOWriteEvent(J.get(), kxoJob, krelJobStart, nullptr, nullptr, nullptr));
    }
    klog.FacilityBM.Bits.store(Facilities);
    KSysDirSet(Registered);
    EXPECT_EQ(R.Calls, JobTextCalls);
    EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifSendToPellune));
  }
  EXPECT_NE(std::string::npos, Written().find("NAME=job.3")) << "the recorder got the record";
  KJobRegister();
}

// A job's record made while another job's is being made (the text builder writes one) leaves
// each record its own body: the inner one is written first, and the outer body is the one its
// builder made, not the inner one.
TEST_F(KOWriteEventTest, RecordMadeWhileAnotherIsBeingMadeKeepsEachBody)
{
  kjobdir_t D{};
  D.ToTString = [](const kjob_t *J, KRecordEventTypeEnum, const char *, std::string &Out) {
    Out = std::string("BODY=") + J->Name;
    if (strcmp(J->Name, "outer") == 0) {
      static kjob_t Inner;
      KUStrCpy(Inner.Name, "inner", sizeof(Inner.Name));
      KOWriteEvent(&Inner, kxoJob, krelJobStart, nullptr, nullptr, nullptr);
    }
    return SUCCESS;
  };
  KJobDirSet(&D);
  KStat.EventFileFormat = keffWhiteSpace;
  auto J = std::make_unique<kjob_t>();
  KUStrCpy(J->Name, "outer", sizeof(J->Name));
  for (int Pass = 0; Pass < 2; Pass++) {
    SCOPED_TRACE(Pass);
    EXPECT_EQ(SUCCESS, KOWriteEvent(J.get(), kxoJob, krelJobStart, nullptr, nullptr, nullptr));
  }
  const std::string Text = Written();
  size_t At = 0;
  for (int Pass = 0; Pass < 2; Pass++) {
    for (const char *Body : {"BODY=inner\n", "BODY=outer\n"}) {
      const size_t Found = Text.find(Body, At);
      ASSERT_NE(std::string::npos, Found) << Body << " after " << At << " in\n" << Text;
      At = Found + 1;
    }
  }
  EXPECT_EQ(4, std::count(Text.begin(), Text.end(), '\n')) << Text;
  KJobRegister();
}

TEST_F(KOWriteEventTest, StandardErrorGetsTheStatsPrefix)
{
  testing::internal::CaptureStderr();
  KOWriteEvent(&KSched, kxoSched, krelSchedModify, nullptr, stderr, nullptr);
  EXPECT_EQ("STATS:  ", testing::internal::GetCapturedStderr());
  EXPECT_EQ("22:13:20 1700000000:# sched    kuvo         SCHEDMODIFY  -\n", Line())
      << "an empty body is written as -";
}

class KOSetMessageTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.Time = EventT0;
  }
  void TearDown() override
  {
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KCredRegister(); // the tests replace or clear the credential functions
  }
};

TEST_F(KOSetMessageTest, AddsTheTextThroughTheTypesMessageAttribute)
{
  auto U = std::make_unique<kgcred_t>();
  auto Q = std::make_unique<kqos_t>();
  auto J = std::make_unique<kjob_t>();
  knode_t N{};
  krsv_t R{};
  // Each type's setter chooses the message type: the node's adds the text untyped.
  struct Row { const char *Name; void *O; KXMLOTypeEnum Type; kmb_t **MB; KMBTypeEnum MType; };
  const Row Rows[] = {
    {"scheduler", &KSched, kxoSched, &KSched.MB, kmbtOther},
    {"user", U.get(), kxoUser, &U->MB, kmbtOther},
    {"QoS", Q.get(), kxoQOS, &Q->MB, kmbtOther},
    {"job", J.get(), kxoJob, &J->MessageBuffer, kmbtNONE},
    {"node", &N, kxoNode, &N.MB, kmbtNONE},
    {"reservation", &R, kxoRsv, &R.MB, kmbtOther},
  };
  // The credential library's setter is registered by that library; here a stand-in forwards
  // to the message list the way the real one does for a text in add mode.
  kcreddir_t D{};
  D.SetAttr = [](void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *, void *Value,
                 const char *, KDataFormatEnum, KObjectSetModeEnum) -> int {
    if (Attr != kcaMessages)
      return FAILURE;
    kmb_t **MB = (OType == kxoQOS) ? &static_cast<kqos_t *>(O)->MB : &static_cast<kgcred_t *>(O)->MB;
    return KMBAdd(MB, static_cast<const char *>(Value), nullptr, kmbtOther, 0, 0, nullptr);
  };
  KCredDirSet(&D);
  // The job library's setter likewise: a stand-in adds the text untyped.
  kjobdir_t JD{};
  JD.SetAttr = [](kjob_t *Job, KJobAttrEnum Attr, void **Value, KDataFormatEnum,
                  KObjectSetModeEnum) -> int {
    if (Attr != kjaMessages)
      return FAILURE;
    return KMBAdd(&Job->MessageBuffer, reinterpret_cast<const char *>(Value), nullptr, kmbtNONE,
                  0, 0, nullptr);
  };
  KJobDirSet(&JD);
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    char Text[] = "maintenance tonight";
    EXPECT_EQ(SUCCESS, KOSetMessage(Rw.O, Rw.Type, Text, kdfString, kAdd));
    ASSERT_NE(nullptr, *Rw.MB);
    EXPECT_STREQ("maintenance tonight", (*Rw.MB)->Data);
    EXPECT_EQ(Rw.MType, (*Rw.MB)->Type);
    EXPECT_EQ(EventT0 + 86400, (*Rw.MB)->ExpireTime);
    KMBFree(Rw.MB, TRUE);
  }
  KCredDirSet(nullptr);
  KJobDirSet(nullptr);

  // Unregistered, a credential's or job's message is dropped and the call still succeeds.
  char Text[] = "lost";
  EXPECT_EQ(SUCCESS, KOSetMessage(U.get(), kxoUser, Text, kdfString, kAdd));
  EXPECT_EQ(nullptr, U->MB);
  EXPECT_EQ(SUCCESS, KOSetMessage(J.get(), kxoJob, Text, kdfString, kAdd));
  EXPECT_EQ(nullptr, J->MessageBuffer);
  KJobRegister(); // the job tables as this binary registers them at start-up
}

TEST_F(KOSetMessageTest, OtherTypesFailAndChangeNothing)
{
  kpar_t P{};
  kvm_t V{};
  char Text[] = "x";
  EXPECT_EQ(FAILURE, KOSetMessage(&P, kxoPar, Text, kdfString, kAdd));
  EXPECT_EQ(nullptr, P.MB);
  EXPECT_EQ(FAILURE, KOSetMessage(&V, kxoxVM, Text, kdfString, kAdd));
  EXPECT_EQ(FAILURE, KOSetMessage(nullptr, kxoSched, Text, kdfString, kAdd));
}

TEST_F(KOSetMessageTest, SchedulerMessagesAlsoComeAsXMLOrAsRecords)
{
  char XML[] = "<Data><message DATA=\"from checkpoint\" PRIORITY=\"3\"/></Data>";
  EXPECT_EQ(SUCCESS, KOSetMessage(&KSched, kxoSched, XML, kdfString, kSet));
  kmb_t Rec{};
  char Text[] = "as record";
  char Owner[] = "peer";
  Rec.Data = Text;
  Rec.Owner = Owner;
  Rec.Type = kmbtHold;
  Rec.Priority = 9;
  Rec.ExpireTime = EventT0 + 5;
  EXPECT_EQ(SUCCESS, KOSetMessage(&KSched, kxoSched, &Rec, kdfOther, kSet));

  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_STREQ("from checkpoint", KSched.MB->Data);
  EXPECT_EQ(3, KSched.MB->Priority);
  ASSERT_NE(nullptr, KSched.MB->Next);
  EXPECT_STREQ("as record", KSched.MB->Next->Data);
  EXPECT_STREQ("peer", KSched.MB->Next->Owner);
  EXPECT_EQ(kmbtHold, KSched.MB->Next->Type);
  EXPECT_EQ(EventT0 + 5, KSched.MB->Next->ExpireTime);

  std::string Out;
  ASSERT_EQ(SUCCESS, KSchedAToString(&KSched, ksaMessage, Out, kfmHuman));
  EXPECT_EQ("Message[0] from checkpoint\nMessage[1] as record\n", Out);

  // The checkpoint form reads back into an equal list.
  ASSERT_EQ(SUCCESS, KSchedAToString(&KSched, ksaMessage, Out, kfmAVP));
  ASSERT_FALSE(Out.empty());
  KMBFree(&KSched.MB, TRUE);
  EXPECT_EQ(SUCCESS, KOSetMessage(&KSched, kxoSched, Out.data(), kdfString, kSet));
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_STREQ("from checkpoint", KSched.MB->Data);
  ASSERT_NE(nullptr, KSched.MB->Next);
  EXPECT_STREQ("peer", KSched.MB->Next->Owner);
}

} // namespace
