// The queue display's reply written as text: the cached display (the queue query users send)
// gives the same bytes on the wire as the tree of elements did, signed and unsigned, for
// every section, option, filter and display setting, with and without jobs, and its data
// element is one pre-rendered element.
#include "KUIShowQueueThreadSafe.h"

#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCache.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KPar.h"
#include "KReq.h"
#include "KSU.h"
#include "KStat.h"
#include "KString.h"
#include "KSysComm.h"
#include "KSysRequest.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUINodeReply.h"
#include "KUIQueueShow.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Sends queue queries through the server's request processing twice, once with the reply built as
// a tree and once as text, and compares the bytes. Jobs and Nodes fill the object cache, Wire
// pushes one request through a socket pair and returns the raw reply, and the ReplyRows table says
// how many jobs each request should list. A derived fixture does the same for jobs in the live
// tables. Server state and the text switch are global, so each test depends on SetUp, TearDown and
// Wire putting them back.
class KUIQueueReplyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KParReset();
    KCredTableReset();
    KJobTablesReset();
    KUIShowqStateReset();
    KUIReplySetTextData(true);
    KSched.Time = 1700000000;
    // Comes back as purgetime="300" on the completed section, which the escapes test looks for.
    KSched.JobCPurgeTime = 300;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[0].Index = 0;
    kpar_t *P = nullptr;
    KParAdd("p1", &P);
    kgcred_t *U = nullptr;
    KUserAdd("alice", &U);
    KUserAdd("bob", &U);
    kuitest::AddAdmin(1, "root");
    // Every user may list the queue, as a site's configuration lets them.
    kuitest::AddAdmin(4, "alice");
    kuitest::AddAdmin(4, "bob");
    // The cache has to exist before Jobs or Nodes writes to it, so it is started here, after the
    // resets.
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    KUIReplySetTextData(true);
    if (KCache.load() != nullptr)
      KCacheSysShutdown();
    KSched.Shutdown = FALSE;
    KJobTablesReset();
    KCredTableReset();
    KUIShowqStateReset();
    KParReset();
    KSchedReset();
  }

  // Makes a heap record with the values the rows share; callers change fields and then pass it to
  // Put, after which the tests neither use nor delete it.
  static ktransjob_t *Rec(const char *Name, KJobStateEnum State, const char *User)
  {
    auto *T = new ktransjob_t;
    T->Name = Name;
    T->State = T->ExpectedState = State;
    T->User = User;
    T->Group = "staff";
    T->SubmitTime = 1700000000 - 500;
    T->RequestedMaxWalltime = 3600;
    T->MaxProcessorCount = 2;
    // Marks a record outside any array; the array's own records below replace it with 77.
    T->ArrayMasterID = -1;
    bmset(&T->PAL, 0);
    bmset(&T->PAL, 1);
    T->Requirements[0] = new ktransreq_t;
    return T;
  }
  // A failed assertion here returns from Put alone, so Jobs carries on with its next record.
  static void Put(ktransjob_t *T) { ASSERT_EQ(SUCCESS, KCacheWriteJob(T)); }

  // Jobs of every section with texts that need escaping and mending, an array with sub-jobs,
  // a job of a peer, reservations, holds, block reasons, cancelled and preempted ends.
  static void Jobs()
  {
    ktransjob_t *R1 = Rec("r1", kjsRunning, "alice");
    // Holds each character the writer must escape in an attribute: angle brackets, quotes, an
    // ampersand and a tab.
    R1->AName = "name <with> \"quotes\" & a\ttab";
    R1->Account = "acct&co";
    R1->Class = "batch";
    R1->QOS = "high";
    R1->DestinationRMJobID = "1234.host";
    R1->GridJobID = "g.1";
    R1->StartTime = 1700000000 - 100;
    R1->UsedWalltime = 100;
    R1->EffQueueDuration = 40;
    R1->MasterHost = "n1";
    R1->Requirements[0]->Partition = "p1";
    R1->PSDedicated = 12.5;
    // One third has no finite decimal form, so both roads must also round and print it alike.
    R1->PSUtilized = 1.0 / 3;
    R1->MaxProcessorCount = 4;
    R1->RequestedNodes = 2;
    R1->RunPriority = 7;
    R1->Priority = 1000;
    R1->RsvStartTime = 1700000000 - 100;
    R1->BlockReason = "none";
    Put(R1);
    ktransjob_t *R2 = Rec("r2", kjsStarting, "bob");
    // The literal is split because a hex escape takes in every hex digit after it, and the "b"
    // would join \xb6. The bytes c3 b6 are valid UTF-8, while a lone e9 and the control character
    // 01 are not valid XML text and need mending.
    R2->AName = "j\xc3\xb6" "b caf\xe9 \x01";
    R2->DestinationRM = "peer1";
    R2->RequestedMaxWalltime = 60;
    R2->StartTime = 1700000000 - 10;
    Put(R2);
    ktransjob_t *S1 = Rec("s1", kjsSuspended, "alice");
    S1->SuspendTime = 30;
    Put(S1);
    ktransjob_t *I1 = Rec("i1", kjsIdle, "alice");
    // Two well-formed entries are followed by one without colons and one with an empty partition
    // name, so the malformed pieces pass through both roads too.
    I1->PerPartitionPriority = "p1:100:0,p2:50:1700000500,bad,:1:2";
    I1->Priority = 300;
    I1->BlockReason = "waiting <for> & \"nodes\"";
    Put(I1);
    ktransjob_t *I2 = Rec("i2", kjsIdle, "bob");
    I2->RsvStartTime = 1700000600;
    I2->Class = "batch";
    // Rec set bits 0 and 1; this job keeps bit 1 alone.
    bmclear(&I2->PAL);
    bmset(&I2->PAL, 1);
    Put(I2);
    ktransjob_t *B1 = Rec("b1", kjsIdle, "bob");
    bmset(&B1->Hold, khUser);
    B1->BlockReason = "held & <waiting>";
    Put(B1);
    ktransjob_t *B2 = Rec("b2", kjsNotQueued, "alice");
    B2->BlockReason = "x";
    Put(B2);
    ktransjob_t *C1 = Rec("c1", kjsCompleted, "alice");
    C1->CompletionTime = 1700000000 - 50;
    C1->StartTime = 1700000000 - 80;
    C1->Messages = "<Messages><message>job preempted</message></Messages>";
    bmset(&C1->TFlags, ktransfWasCanceled);
    C1->MasterHost = "n2";
    Put(C1);
    ktransjob_t *C2 = Rec("c2", kjsCompleted, "bob");
    C2->CompletionTime = 1700000000 - 60;
    C2->CompletionCode = 3;
    C2->PSDedicated = 99.25;
    C2->ActivePartition = 2; // ran elsewhere: left out of the partition's display
    Put(C2);
    ktransjob_t *C3 = Rec("c3", kjsRemoved, "bob");
    C3->CompletionTime = 1700000000 - 70;
    C3->CompletionCode = -9;
    bmset(&C3->TFlags, ktransfWasCanceled);
    Put(C3);
    // An array: its master and sub-jobs running, idle, blocked and completed.
    ktransjob_t *M = Rec("arr", kjsIdle, "alice");
    bmset(&M->TFlags, ktransfArrayMasterJob);
    // The master and its five sub-jobs share this number, which ties them together in the cache.
    M->ArrayMasterID = 77;
    Put(M);
    const struct {
      const char *Name;
      KJobStateEnum State;
      bool Held;
    } Subs[] = {{"arr[1]", kjsRunning, false},  {"arr[2]", kjsRunning, false},
                {"arr[3]", kjsIdle, false},     {"arr[4]", kjsIdle, true},
                {"arr[5]", kjsCompleted, false}};
    for (const auto &X : Subs) {
      ktransjob_t *T = Rec(X.Name, X.State, "alice");
      bmset(&T->TFlags, ktransfArraySubJob);
      T->ArrayMasterID = 77;
      // Only running sub-jobs get a start time and only the finished one an end time; 0 stands for
      // not set.
      T->StartTime = (X.State == kjsRunning) ? 1700000000 - 20 : 0;
      T->CompletionTime = (X.State == kjsCompleted) ? 1700000000 - 5 : 0;
      if (X.Held)
        bmset(&T->Hold, khUser);
      Put(T);
    }
  }
  // Covers a busy, an idle and a down node in p1, and one node in p2, a partition SetUp does not
  // add.
  static void Nodes()
  {
    const struct {
      const char *Name;
      KNodeStateEnum State;
      const char *Par;
    } Rows[] = {{"n1", knsBusy, "p1"}, {"n2", knsIdle, "p1"}, {"n3", knsDown, "p1"},
                {"n4", knsIdle, "p2"}};
    for (const auto &R : Rows) {
      auto *N = new ktransnode_t;
      KUStrCpy(N->Name, R.Name, sizeof(N->Name));
      N->State = R.State;
      N->Partition = R.Par;
      N->ConfiguredProcessors = 8;
      N->AvailableProcessors = (R.State == knsBusy) ? 0 : 8;
      ASSERT_EQ(SUCCESS, KCacheWriteNode(N));
    }
  }

  // The reply the server sends to Request from Auth through the thread-safe service (access,
  // handler, envelope, send), on the tree road or the text road.
  static std::string Wire(const std::string &Request, const char *Auth, bool Signed, bool Text)
  {
    // The switch is global, so it is set for this one request and turned back on as soon as the
    // request is served.
    KUIReplySetTextData(Text);
    int FD[2] = {-1, -1};
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
    ksocket_t *S = nullptr;
    EXPECT_EQ(SUCCESS, KSUCreate(&S));
    // The server side of the pair goes to S, and the test keeps FD[1] to read from; only that end
    // is closed here.
    S->sd = FD[0];
    S->WireProtocol = kwpS32;
    S->IsNonBlocking = TRUE;
    if (Signed) {
      S->CSAlgo = kcsaHMAC64;
      // A fixed key lets the signed replies of the two roads be compared byte for byte, signature
      // included.
      S->CSKey.Set("test-key");
    } else {
      S->CSAlgo = kcsaNONE;
    }
    KUStrDup(&S->RID, Auth);
    EXPECT_EQ(SUCCESS, KXMLFromString(&S->RDE, Request.c_str()));
    auto *R = new ksocket_request_t;
    KSysInitSocketRequest(R, S, kccShowThreadSafe, nullptr, Auth);
    // Neither pointer may be used after this call. Nothing reads FD[1] until it returns, so the
    // whole reply has to fit in the socket pair's buffer.
    KTProcessRequest(R); // serves, sends and frees R and S
    KUIReplySetTextData(true);
    std::string Raw;
    char Buf[4096];
    for (;;) {
      // A timeout of 0 is enough because the reply was already sent on this thread. The loop ends
      // when nothing is waiting or when read reports the end of the stream.
      pollfd P{FD[1], POLLIN, 0};
      if (poll(&P, 1, 0) <= 0)
        break;
      ssize_t N = read(FD[1], Buf, sizeof(Buf));
      if (N <= 0)
        break;
      Raw.append(Buf, static_cast<size_t>(N));
    }
    close(FD[1]);
    return Raw;
  }
  // Counts occurrences by searching again one character after each hit. The trailing blank in
  // names such as "<job " keeps longer element names out of the count.
  static int Count(const std::string &T, const char *What)
  {
    int N = 0;
    for (size_t At = T.find(What); At != std::string::npos; At = T.find(What, At + 1))
      N++;
    return N;
  }
};

// Attrs is pasted straight after the action attribute, so a non-empty value must begin with a
// blank. Where goes behind the Object element.
std::string Req(const char *Attrs, const char *Where = "")
{
  return std::string("<Request action=\"query\"") + Attrs + "><Object>queue</Object>" + Where +
         "</Request>";
}

// The Jobs figure applies to the filled cache; with an empty one the test expects 0 for each row
// that is not refused.
struct ReplyRow {
  const char *Name;
  std::string Request;
  const char *Auth;
  std::function<void()> Settings; // display settings; null: defaults
  int Jobs;                       // "<job " in the reply with the fixture's jobs; -1: refused
};

// The fixture writes 16 records, and the array's master is not listed, which leaves 15. Five are
// active (r1, r2, s1, arr[1], arr[2]), two eligible, four blocked and four completed, so the
// default sections give 5 + 2 + 4 = 11. Bob owns r2, i2, b1, c2 and c3, so alice's own jobs are 15
// - 5 = 10. Hiding blocked jobs drops only bob's b1, giving 11 - 1 = 10, and the p1 filter drops
// c2 from 5 + 2 + 4, again 10.
const ReplyRow ReplyRows[] = {
    {"default sections", Req(""), "alice", nullptr, 11},
    {"every section as an administrator",
     Req(" option=\"active,eligible,blocked,completed\""), "root", nullptr, 15},
    {"active, verbose", Req(" flags=\"VERBOSE\" option=\"active\""), "root", nullptr, 5},
    {"eligible, verbose for its owner", Req(" flags=\"VERBOSE\" option=\"eligible\""), "alice",
     nullptr, 2},
    {"completed", Req(" option=\"completed\""), "bob", nullptr, 4},
    {"blocked only", Req(" option=\"blocked\""), "alice", nullptr, 4},
    {"summary", Req(" flags=\"SUMMARY\" option=\"active,completed\""), "alice", nullptr, 0},
    {"unknown section names", Req(" option=\"nothing\""), "alice", nullptr, 11},
    {"user filter", Req(" option=\"active,eligible\"", "<Where name=\"user\">alice</Where>"),
     "alice", nullptr, 5},
    {"partition filter",
     Req(" option=\"active,eligible,completed\"", "<Where name=\"partition\">p1</Where>"),
     "root", nullptr, 10},
    {"node feature filter", Req("", "<Where name=\"nodefeature\">fast</Where>"), "alice",
     nullptr, 0},
    {"unknown user", Req("", "<Where name=\"user\">carol</Where>"), "alice", nullptr, -1},
    {"unknown partition", Req("", "<Where name=\"partition\">p9</Where>"), "alice", nullptr, -1},
    {"a user without the show service", Req(""), "carol", nullptr, -1},
    {"corrupt request", "<Request action=\"query\"><Object>nothing</Object></Request>", "alice",
     nullptr, -1},
    {"hidden credentials",
     Req(" option=\"active,eligible,blocked,completed\""), "alice",
     [] { bmset(&KSched.DisplayFlags, kcdHideCreds); }, 15},
    {"hidden blocked jobs", Req(""), "alice",
     [] { bmset(&KSched.DisplayFlags, kcdHideBlocked); }, 10},
    {"own jobs only", Req(" option=\"active,eligible,blocked,completed\""), "alice",
     [] { bmset(&KSched.Flags, kschedfShowUserJobsOnly); }, 10},
    {"per-partition priorities", Req(" flags=\"VERBOSE\""), "root",
     [] { KSched.PerPartitionScheduling = TRUE; }, 11},
    {"notes: stopped, public message", Req(""), "root",
     [] {
       KSched.State = kssmStopped;
       KSched.StateMAdmin = "root & <co>";
       KSched.StateMTime = KSched.Time - 90;
       // The refresh comes last because a published snapshot does not follow later changes to
       // KSched.
       KUIShowqStateRefresh();
     },
     11},
};

TEST_F(KUIQueueReplyTest, EveryDisplayKeepsItsBytes)
{
  // The empty pass has to run first, since the jobs and nodes stay in the cache once they are
  // written.
  for (bool Empty : {true, false}) {
    if (!Empty) {
      Jobs();
      Nodes();
    }
    for (const ReplyRow &R : ReplyRows) {
      // Undoes what the previous row's Settings changed, so that rows do not depend on their
      // order; the refresh then republishes the running state before the row applies its own
      // settings.
      KSched.DisplayFlags = kbitmap_t{};
      KSched.Flags = kbitmap_t{};
      KSched.PerPartitionScheduling = FALSE;
      KSched.State = kssmRunning;
      KUIShowqStateRefresh();
      if (R.Settings)
        R.Settings();
      for (bool Signed : {true, false}) {
        SCOPED_TRACE(std::string(R.Name) + (Signed ? ", signed" : ", unsigned") +
                     (Empty ? ", no jobs" : ""));
        const std::string Tree = Wire(R.Request, R.Auth, Signed, false);
        const std::string Text = Wire(R.Request, R.Auth, Signed, true);
        // Checked before the comparison, because two empty replies would also be equal.
        ASSERT_NE(std::string::npos, Text.find("<Envelope")) << Text;
        EXPECT_EQ(Tree, Text);
        EXPECT_EQ(Signed, Text.find("<SignatureValue>") != std::string::npos);
        if (R.Jobs >= 0) {
          EXPECT_NE(std::string::npos, Text.find("<Code>000</Code>")) << Text;
          EXPECT_EQ(Empty ? 0 : R.Jobs, Count(Text, "<job ")) << Text;
          // The cluster element is present even when no job is listed.
          EXPECT_EQ(1, Count(Text, "<cluster ")) << Text;
        } else {
          EXPECT_EQ(std::string::npos, Text.find("<Code>000</Code>")) << Text;
        }
      }
    }
  }
}

// Escapes, the array's members (each listed as the live display lists it, none folded into
// its master) and the notes reach the client as the tree wrote them.
TEST_F(KUIQueueReplyTest, EscapesArraysAndNotesReachTheClient)
{
  Jobs();
  Nodes();
  KSched.State = kssmStopped;
  KSched.StateMAdmin = "root";
  KSched.StateMTime = KSched.Time - 90;
  KUIShowqStateRefresh();
  const std::string T =
      Wire(Req(" option=\"active,eligible,blocked,completed\""), "root", true, true);
  // The tab must travel as a character reference, since an XML parser turns a raw tab inside an
  // attribute into a blank.
  EXPECT_NE(std::string::npos,
            T.find(" JobName=\"name &lt;with&gt; &quot;quotes&quot; &amp; a&#9;tab\""))
      << T;
  for (const char *Member : {" JobID=\"arr[1]\"", " JobID=\"arr[2]\"", " JobID=\"arr[3]\"",
                             " JobID=\"arr[4]\"", " JobID=\"arr[5]\""})
    EXPECT_NE(std::string::npos, T.find(Member)) << Member << "\n" << T;
  // No element of the master itself, aggregated or plain.
  EXPECT_EQ(std::string::npos, T.find(" JobID=\"arr(")) << T;
  EXPECT_EQ(std::string::npos, T.find(" JobID=\"arr\"")) << T;
  EXPECT_NE(std::string::npos, T.find("<comment note=\"NOTE:  scheduling has been stopped")) << T;
  EXPECT_NE(std::string::npos, T.find("<Data><Object>queue</Object><cluster ")) << T;
  // The four are c1, c2, c3 and arr[5]; a removed job such as c3 counts as completed here.
  EXPECT_NE(std::string::npos, T.find(" count=\"4\" option=\"completed\" purgetime=\"300\"")) << T;
}

// The handler answers with one pre-rendered data element; read back it is the tree a
// client reads, and a reply that cannot take text keeps the tree.
TEST_F(KUIQueueReplyTest, TheDisplayIsOneTextElement)
{
  Jobs();
  Nodes();
  for (bool TextOn : {true, false}) {
    SCOPED_TRACE(TextOn ? "text on" : "text off");
    KUIReplySetTextData(TextOn);
    kuitest::Conn C(kwpS32, "root");
    C.SSSRequest(Req(" option=\"active,eligible,blocked,completed\"").c_str());
    kbitmap_t Roles;
    // The handler is called directly, without the access step that Wire goes through, so the test
    // supplies the administrator role itself.
    bmset(&Roles, kcalAdmin1);
    ASSERT_EQ(SUCCESS, KUIShowQueueThreadSafe(&C.S, &Roles, "root"));
    ASSERT_NE(nullptr, C.S.SDE);
    EXPECT_EQ(TextOn, C.S.SDE->Text != nullptr);
    // As text the element has no children of its own; as a tree it holds all six directly.
    EXPECT_EQ(TextOn ? 0 : 6, C.S.SDE->CCount);
    kxml_t *Back = nullptr;
    // Copying yields a tree on both roads, so the same six children must come out whether the
    // source was text or elements.
    ASSERT_EQ(SUCCESS, KXMLDupE(C.S.SDE, &Back));
    EXPECT_EQ(6, Back->CCount); // Object, cluster and four sections
    KXMLDestroyE(&Back);
  }
  // An assertion that fails above skips this line, and TearDown then turns the switch back on.
  KUIReplySetTextData(true);
}

// The live display (the main thread's queue query, kshow's queue) keeps its bytes the same
// way: its own jobs from the scheduling model, through the request processing of the main
// thread.
// The event a query served off the main thread records: the command line, the requestor,
// host and outcome when the command event is on the list (the whole command message when
// every command is recorded instead), and nothing when neither is on the list.
TEST_F(KUIQueueReplyTest, AServedQueryRecordsItsCommandEventAsTheListSays)
{
  char Packed[KMAX_LINE];
  // The command line travels packed in the cmdline attribute, yet the recorded event must show it
  // in readable form.
  ASSERT_EQ(SUCCESS, KUStringPack("kshowq -r", Packed, sizeof(Packed)));
  const std::string WithLine =
      std::string("<Request action=\"query\" cmdline=\"") + Packed + "\"><Object>queue</Object></Request>";
  struct Row {
    const char *Name;
    const char *List; // event types recorded
    std::string Request;
    const char *Auth;
    const char *Want; // text the event file holds; null: no command event at all
  };
  // The first and third rows send no cmdline and so expect the placeholder words. The third shows
  // that a refused query is still recorded, as failed, and the last that a list without the
  // command type records no command at all.
  const Row Rows[] = {
      {"command events, no command line", "schedcommand", Req(""), "alice",
       "command 'command not available' by user alice from host ??? succeeded"},
      {"command events with the command line", "schedcommand", WithLine, "alice",
       "command 'kshowq -r' by user alice from host ??? succeeded"},
      {"command events, refused", "schedcommand", Req(""), "carol",
       "command 'command not available' by user carol from host ??? failed"},
      {"no command events", "jobstart", WithLine, "alice", nullptr},
  };
  // This must be a writable array, because mkdtemp replaces the X characters in place.
  char Dir[] = "/tmp/kuvo-served-event-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string File = std::string(Dir) + "/events";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Emptied first, so that a row does not start with event types from the one before.
    bmclear(&KSched.RecordEventList);
    bmfromstring(R.List, KRecordEventType, &KSched.RecordEventList, ",");
    // Mode "w" truncates the file, so it holds only what this row's request records.
    KStat.eventfp = fopen(File.c_str(), "w");
    ASSERT_NE(nullptr, KStat.eventfp);
    Wire(R.Request, R.Auth, true, true);
    // Closing flushes the buffered event to disk before the file is read back, and clearing the
    // pointer keeps later code from writing to a closed stream.
    fclose(KStat.eventfp);
    KStat.eventfp = nullptr;
    FILE *F = fopen(File.c_str(), "r");
    ASSERT_NE(nullptr, F);
    std::string Text;
    char Buf[4096];
    size_t N;
    while ((N = fread(Buf, 1, sizeof(Buf), F)) > 0)
      Text.append(Buf, N);
    fclose(F);
    if (R.Want == nullptr) {
      EXPECT_EQ(std::string::npos, Text.find("command")) << Text;
    } else {
      EXPECT_NE(std::string::npos, Text.find(R.Want)) << Text;
      // A single newline means a single event, so the query was not recorded twice.
      EXPECT_EQ(1, Count(Text, "\n")) << Text;
    }
  }
  // The file goes first, because rmdir removes only an empty directory.
  unlink(File.c_str());
  rmdir(Dir);
  bmclear(&KSched.RecordEventList);
}

// Reuses the base fixture's setup but puts jobs in the scheduler's own tables instead of the
// cache, and sends requests through the main thread's processing with MainWire.
class KUIQueueLiveReplyTest : public KUIQueueReplyTest {
 protected:
  void TearDown() override
  {
    // KUIQ and KAQ both refer to jobs that the base TearDown clears with the job tables, so they
    // are emptied before it runs.
    KUIQ = nullptr;
    KAQReset();
    KUIQueueReplyTest::TearDown();
  }
  // Creates a job with one requirement, keeping its state and expected state equal and its
  // processor and task counts both at 2. Callers then add it to KAQ or KUIQ, or move it to the
  // completed table, as its state needs.
  kjob_t *Live(const char *Name, KJobStateEnum State, const char *User)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    kreq_t *RQ = nullptr;
    EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    J->State = J->EState = State;
    kgcred_t *U = nullptr;
    KUserAdd(User, &U);
    J->Credential.U = U;
    J->TotalProcCount = 2;
    RQ->TaskCount = 2;
    J->SubmitTime = KSched.Time - 100;
    J->WCLimit = 3600;
    bmset(&J->PAL, 0);
    bmset(&J->PAL, 1);
    return J;
  }
  // Call this once per test, because it appends to Queue and creates jobs under fixed names.
  void LiveJobs()
  {
    kjob_t *R1 = Live("r1", kjsRunning, "alice");
    KJobSetText(R1, R1->AName, "name <with> \"quotes\" & a\ttab \xc3\xb6 caf\xe9");
    KJobSetText(R1, R1->DRMJID, "1234.host");
    KUStrDup(&R1->MasterHostName, "n1");
    R1->StartTime = KSched.Time - 50;
    R1->PSDedicated = 2.5;
    KUHTAdd(&KAQ, R1->Name, R1, nullptr, nullptr);
    kjob_t *R2 = Live("r2", kjsRunning, "bob");
    R2->StartTime = KSched.Time - 20;
    KUHTAdd(&KAQ, R2->Name, R2, nullptr, nullptr);
    // Suspended and deliberately not added to KAQ, so the display meets a job of this state
    // outside the active table.
    Live("s1", kjsSuspended, "alice");
    kjob_t *I1 = Live("i1", kjsIdle, "alice");
    KJobSetText(I1, I1->DRMJID, "77.host");
    I1->CurrentStartPriority = 40;
    kjob_t *I2 = Live("i2", kjsIdle, "bob");
    // Inserting before the last element keeps the null terminator at the end: {null} becomes {i1,
    // null}, then {i1, i2, null}.
    Queue.insert(Queue.end() - 1, I1);
    Queue.insert(Queue.end() - 1, I2);
    // Taken after the last insert, since growing the vector can move its storage and leave an
    // earlier pointer dangling.
    KUIQ = Queue.data();
    kjob_t *B1 = Live("b1", kjsBlocked, "alice");
    bmset(&B1->Hold, khUser);
    B1->HoldReason = khrNoResources;
    Live("b2", kjsHold, "bob");
    for (const char *Name : {"c1", "c2"}) {
      kjob_t *C = Live(Name, kjsCompleted, (Name[1] == '1') ? "alice" : "bob");
      // The job leaves the live table before it enters the completed one, so it is never in both.
      KJobTableRemove(C->Name);
      KCJobTableInsert(C->Name, C);
      // c1 ended 10 seconds ago with code 0, while c2 ended 30 seconds ago with code 2 and is
      // marked as cancelled, so the older job is the one created second.
      C->CompletionTime = KSched.Time - ((Name[1] == '1') ? 10 : 30);
      C->CompletionCode = (Name[1] == '1') ? 0 : 2;
      if (Name[1] == '2')
        bmset(&C->IFlags, kjifWasCanceled);
    }
  }
  // The reply to Request from Auth through the main thread's request processing.
  static std::string MainWire(const std::string &Request, const char *Auth, bool Signed,
                              bool Text)
  {
    KUIReplySetTextData(Text);
    kuitest::Conn C(kwpS32, Auth);
    // The test connection is set up to sign, so an unsigned reply needs both the algorithm and the
    // key taken away.
    if (!Signed) {
      C.S.CSAlgo = kcsaNONE;
      C.S.CSKey.Set(nullptr);
    }
    C.SSSRequest(Request.c_str());
    // Success is expected for refused queries too: the refusal is carried in the reply, not in
    // this return code.
    EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
    KUIReplySetTextData(true);
    return C.Reply();
  }
  // Starts with just the null terminator, which LiveJobs relies on when it inserts before the last
  // element.
  std::vector<kjob_t *> Queue{nullptr};
};

TEST_F(KUIQueueLiveReplyTest, EveryDisplayKeepsItsBytes)
{
  struct Row {
    const char *Name;
    std::string Request;
    const char *Auth;
    std::function<void()> Settings;
  };
  // These rows carry no job counts; the test works out from the request text whether a row is
  // refused or lists jobs.
  const Row Rows[] = {
      {"default sections", Req(""), "alice", nullptr},
      {"every section, verbose, administrator",
       Req(" flags=\"VERBOSE\" option=\"active,eligible,blocked,completed\""), "root", nullptr},
      {"completed", Req(" option=\"completed\""), "bob", nullptr},
      {"summary", Req(" flags=\"summary\" option=\"active,completed\""), "alice", nullptr},
      {"user filter", Req("", "<Where name=\"user\">bob</Where>"), "alice", nullptr},
      {"unknown user", Req("", "<Where name=\"user\">carol</Where>"), "alice", nullptr},
      {"unknown object type", Req("", "<Where name=\"bogus\">x</Where>"), "alice", nullptr},
      {"hidden credentials and blocked jobs", Req(" option=\"active,blocked,completed\""),
       "alice",
       [] {
         bmset(&KSched.DisplayFlags, kcdHideCreds);
         bmset(&KSched.DisplayFlags, kcdHideBlocked);
       }},
      {"own jobs only", Req(""), "alice",
       [] { bmset(&KSched.Flags, kschedfShowUserJobsOnly); }},
      {"per-partition priorities", Req(""), "root",
       [] { KSched.PerPartitionScheduling = TRUE; }},
      {"notes", Req(""), "root", [] { KSched.State = kssmStopped; }},
  };
  for (bool Empty : {true, false}) {
    if (!Empty)
      LiveJobs();
    for (const Row &R : Rows) {
      KSched.DisplayFlags = kbitmap_t{};
      KSched.Flags = kbitmap_t{};
      KSched.PerPartitionScheduling = FALSE;
      // No snapshot refresh follows, unlike in the cached test, because the main thread reads the
      // scheduler's state directly for its notes.
      KSched.State = kssmRunning;
      if (R.Settings)
        R.Settings();
      for (bool Signed : {true, false}) {
        SCOPED_TRACE(std::string(R.Name) + (Signed ? ", signed" : ", unsigned") +
                     (Empty ? ", no jobs" : ""));
        const std::string Tree = MainWire(R.Request, R.Auth, Signed, false);
        const std::string Text = MainWire(R.Request, R.Auth, Signed, true);
        ASSERT_NE(std::string::npos, Text.find("<Envelope")) << Text;
        EXPECT_EQ(Tree, Text);
        EXPECT_NE(std::string::npos, Text.find("<Object>queue</Object>")) << Text;
        // Refusal is recognised by the words carol and bogus, so a new refused row has to use one
        // of them or extend this test.
        const bool Refused = R.Request.find("carol") != std::string::npos ||
                             R.Request.find("bogus") != std::string::npos;
        // A refusal is no success to the client.
        EXPECT_EQ(!Refused, Text.find("<Code>000</Code>") != std::string::npos) << Text;
        // The search is case-sensitive, so a summary row in this table has to spell its flag in
        // lower case to be left out of the job check.
        if (!Empty && !Refused && R.Request.find("summary") == std::string::npos) {
          EXPECT_GT(Count(Text, "<job "), 0) << Text;
        }
      }
    }
  }
  // The escapes reach the client.
  const std::string T = MainWire(Req(""), "root", true, true);
  // The pattern stops after the tab without a closing quote, because the name goes on with
  // accented characters.
  EXPECT_NE(std::string::npos, T.find("JobName=\"name &lt;with&gt; &quot;quotes&quot; &amp; a&#9;tab"))
      << T;
}

// The live display answers with one pre-rendered data element.
TEST_F(KUIQueueLiveReplyTest, TheDisplayIsOneTextElement)
{
  LiveJobs();
  kuitest::Conn C(kwpS32, "root");
  C.SSSRequest(Req(" option=\"active,eligible,blocked,completed\"").c_str());
  // This display fills a data element its caller provides, whereas the thread-safe handler is
  // called without one.
  KXMLCreateE(&C.S.SDE, "Data");
  kbitmap_t Roles, DFlags;
  bmset(&Roles, kcalAdmin1);
  ASSERT_EQ(SUCCESS,
            KUIQueueShow(&C.S, C.S.RDE, &C.S.SDE, nullptr, "active,eligible,blocked,completed",
                         "root", &Roles, &DFlags));
  ASSERT_NE(nullptr, C.S.SDE);
  EXPECT_NE(nullptr, C.S.SDE->Text);
  kxml_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KXMLDupE(C.S.SDE, &Back));
  EXPECT_EQ(6, Back->CCount); // Object, cluster and four sections
  KXMLDestroyE(&Back);
}

} // namespace
