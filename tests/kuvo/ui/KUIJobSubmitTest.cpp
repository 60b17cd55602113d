// Job submission: the request's road, each rejection, the server submit filter, ownership and
// the destination with the recording driver.
#include "KUIJobSubmit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "KClientCfg.h"
#include "KCache.h"
#include "KCPSpool.h"
#include "KJobAction.h"
#include "KJobSpool.h"
#include "KJobTrans.h"
#include "KOTransition.h"
#include "KSU.h"
#include "KNL.h"
#include "KNode.h"
#include "KTestLog.h"
#include "KTrans.h"
#include "KUIJobSubmitTestUtil.h"

namespace {

class KUIJobSubmitTest : public KUIJobSubmitFixture {};

} // namespace

TEST_F(KUIJobSubmitTest, FreshServerQueuesTheJobAndRepliesItsId)
{
  ksocket_t *S = Sock("ann");
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><WallclockDuration>60</WallclockDuration>"));
  kjob_t *J = nullptr;
  char Msg[KMAX_LINE] = "x";
  const int First = I->JobCounter;
  ASSERT_EQ(SUCCESS, KUIJobSubmit(S, "ann", 0, RE, &J, Msg));
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(std::to_string(First), Reply(S)) << "the name alone, no line break";
  EXPECT_STREQ(std::to_string(First).c_str(), J->Name);
  EXPECT_EQ(I, J->SubmitRM);
  EXPECT_EQ(nullptr, J->DestinationRM) << "no compute manager: the job waits";
  EXPECT_EQ(TRUE, KS3HasLocalJob(I, J->Name));
  ASSERT_NE(nullptr, J->Owner);
  EXPECT_STREQ("ann", J->Owner);
  KXMLDestroyE(&RE);
  Drop(S);
}

// A blocking submission is answered only once the new job's record is synced: at every sync
// of the spool writer (the seam, on the writer's thread) no reply has reached the client, and
// once the writer's batches have ended the reply with the job's id is there, sent by the
// writer; the request path is told not to answer. The record goes to the writer's log, whole,
// and its file is made by the writer only after the batch that syncs it (no file is made on
// the main thread for it, nor before the reply). (The seam only looks: the main
// thread may itself wait for an earlier batch when it rewrites a record still with the writer.)
TEST_F(KUIJobSubmitTest, TheReplyGoesOutOnlyAfterTheSyncOfTheJobsRecord)
{
  char Dir[] = "/tmp/kuvo-uisubmit-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
  int FD[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
  std::atomic<int> Syncs{0}, SyncsAfterReply{0}, MadeAtSeam{-1};
  const std::string Record = std::string(Dir) + "/4711.cp";
  KCPSpoolWriterSetSyncSeam([&] {
    pollfd Q{FD[1], POLLIN, 0};
    if (Syncs++ == 0)
      MadeAtSeam = access(Record.c_str(), F_OK) == 0; // at the first batch's sync
    if (poll(&Q, 1, 0) == 1)
      SyncsAfterReply++;
  });
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());

  ksocket_t *S = Sock("ann");
  S->sd = FD[0];
  I->JobCounter = 4711;
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><WallclockDuration>60</WallclockDuration>"));
  ASSERT_EQ(SUCCESS, KUIJobSubmit(S, "ann", 0, RE, nullptr, nullptr));
  EXPECT_TRUE(bmisset(&S->Flags, ksftDropResponse)) << "the request path must not answer";
  EXPECT_EQ(nullptr, S->SDE);
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_EQ(0, access(Record.c_str(), F_OK)) << "no record after the writer's batch";
  KCPSpoolWriterStop();
  KCPSpoolWriterSetSyncSeam(nullptr);
  EXPECT_GE(Syncs.load(), 1);
  EXPECT_EQ(0, SyncsAfterReply.load()) << "the reply went out before a sync of the record";
  EXPECT_EQ(0, MadeAtSeam.load()) << "the record's file was made before the writer's sync";
  pollfd P{FD[1], POLLIN, 0};
  ASSERT_EQ(1, poll(&P, 1, 10000));
  std::string Text;
  char Buf[4096];
  for (ssize_t N; poll(&P, 1, 100) == 1 && (N = read(FD[1], Buf, sizeof(Buf))) > 0;)
    Text.append(Buf, static_cast<size_t>(N));
  EXPECT_NE(std::string::npos, Text.find("4711")) << Text;

  close(FD[1]);
  KXMLDestroyE(&RE);
  Drop(S);
  unlink((std::string(Dir) + "/4711.cp").c_str());
  rmdir(Dir);
}

// A submission whose reply is not held for the writer has its job's record in place when
// the handler returns, as without the writer: a request path that will not answer, and a
// request that fails after its first job was made (its reply goes out at once).
TEST_F(KUIJobSubmitTest, AReplyNotHeldFindsTheJobsRecordInPlace)
{
  const struct {
    const char *Name;
    bool Drop;
    const char *XML;
    int Want;
  } Rows[] = {
      {"the request path will not answer", true,
       "<Request action=\"submit\"><job><UserId>ann</UserId><WallclockDuration>60</WallclockDuration>"
       "</job></Request>",
       SUCCESS},
      {"the second job is refused", false,
       "<Request action=\"submit\"><job><GroupId>staff</GroupId><UserId>ann</UserId></job>"
       "<job><GroupId>staff</GroupId><UserId>bob</UserId></job></Request>",
       FAILURE},
  };
  int Counter = 4712;
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Dir[] = "/tmp/kuvo-uisubmit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Dir));
    KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
    int FD[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    ksocket_t *S = Sock("ann");
    S->sd = FD[0];
    if (R.Drop)
      bmset(&S->Flags, ksftDropResponse);
    I->JobCounter = Counter;
    const std::string Record = std::string(Dir) + "/" + std::to_string(Counter++) + ".cp";
    kxml_t *RE = Req(R.XML);
    EXPECT_EQ(R.Want, KUIJobSubmit(S, "ann", 0, RE, nullptr, nullptr));
    EXPECT_EQ(0, access(Record.c_str(), F_OK)) << "record not in place";
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    KCPSpoolWriterStop();
    EXPECT_EQ(0, access(Record.c_str(), F_OK));
    KXMLDestroyE(&RE);
    Drop(S);
    close(FD[1]);
    unlink(Record.c_str());
    rmdir(Dir);
  }
}

// A new job whose first spool record cannot be written is refused with the reason, and
// nothing of it is left: not in the job table, not in the internal queue, no record. Without
// the spool writer, and with the writer running for a reply that is not held for it.
TEST_F(KUIJobSubmitTest, AFailedFirstRecordWriteRefusesTheSubmission)
{
  const struct {
    const char *Name;
    bool Writer;
  } Rows[] = {{"written at once", false}, {"writer runs, reply not held", true}};
  int Counter = 4720;
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Dir[] = "/tmp/kuvo-uisubmit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Dir));
    // The checkpoint directory is gone: no record can be made in it.
    const std::string Gone = std::string(Dir) + "/gone";
    KUStrCpy(KSched.CheckpointDir, Gone.c_str(), KMAX_LINE);
    if (R.Writer) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    }
    ksocket_t *S = Sock("ann");
    if (R.Writer)
      bmset(&S->Flags, ksftDropResponse);
    const std::string ID = std::to_string(Counter);
    I->JobCounter = Counter++;
    kxml_t *RE = Req(JobXML("<UserId>ann</UserId><WallclockDuration>60</WallclockDuration>"));
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KUIJobSubmit(S, "ann", 0, RE, nullptr, Msg));
    EXPECT_EQ("ERROR:    cannot submit job - cannot write the spool record of job '" + ID + "'\n",
              Reply(S));
    EXPECT_STREQ(("cannot write the spool record of job '" + ID + "'").c_str(), Msg);
    EXPECT_EQ(0, JobCount());
    EXPECT_EQ(0, I->S3JobList.NumItems);
    if (R.Writer) {
      KCPSpoolFlush();
      KCPSpoolWriterStop();
    }
    EXPECT_NE(0, access((Gone + "/" + ID + ".cp").c_str(), F_OK));
    KXMLDestroyE(&RE);
    Drop(S);
    rmdir(Dir);
  }
}

// A queued submission (the thread-safe road, the journal's replay) comes with its number; the
// job takes the internal queue's own form of it, the one a blocking submission gets: the
// number alone only where the queue's ids are integers.
TEST_F(KUIJobSubmitTest, QueuedRoadNamesTheJobByItsNumber)
{
  struct Case {
    const char *What;
    const char *Sched;
    bool Integer;
    int N;              // the queued number
    const char *Queued; // its job's name
    const char *Prefix; // of a blocking submission's name
  };
  const Case Cases[] = {
      {"integer ids", "kuvo", true, 4711, "4711", ""},
      {"the scheduler's name", "kuvo", false, 4712, "kuvo.4712", "kuvo."},
      {"another scheduler name", "site7", false, 4713, "site7.4713", "site7."},
      {"no scheduler name", "", false, 4714, "kuvo.4714", "kuvo."},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    KUStrCpy(KSched.Name, C.Sched, sizeof(KSched.Name));
    I->JobIDFormatIsInteger = C.Integer ? TRUE : FALSE;
    kxml_t *RE = Req(JobXML("<UserId>ann</UserId>"));
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", C.N, RE, &J, nullptr));
    ASSERT_NE(nullptr, J);
    EXPECT_STREQ(C.Queued, J->Name);
    KXMLDestroyE(&RE);

    ksocket_t *S = Sock("ann");
    RE = Req(JobXML("<UserId>ann</UserId>"));
    const int Next = I->JobCounter;
    ASSERT_EQ(SUCCESS, KUIJobSubmit(S, "ann", 0, RE, &J, nullptr));
    ASSERT_NE(nullptr, J);
    EXPECT_EQ(C.Prefix + std::to_string(Next), J->Name) << "the blocking road's form";
    EXPECT_EQ(J->Name, Reply(S));
    KXMLDestroyE(&RE);
    Drop(S);
  }
}

TEST_F(KUIJobSubmitTest, OwnerIsTheRequestorNotTheDocument)
{
  // The document names an administrator as owner: the requestor ann owns the job anyway.
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><Owner>root</Owner>"));
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 12, RE, &J, nullptr));
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("ann", J->Owner);
  KXMLDestroyE(&RE);
}

TEST_F(KUIJobSubmitTest, AnAdministratorMaySubmitForAnotherUser)
{
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId>"));
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "root", 13, RE, &J, nullptr));
  ASSERT_NE(nullptr, J);
  EXPECT_STREQ("root", J->Owner);
  ASSERT_NE(nullptr, J->Credential.U);
  EXPECT_STREQ("ann", J->Credential.U->Name);
  KXMLDestroyE(&RE);
}

TEST_F(KUIJobSubmitTest, ProxyRightsNeedTheOwnersUserRecord)
{
  // Without a user record the requestor has no proxy list and no exemption.
  kxml_t *NoRecord = Req(JobXML("<UserId>ann</UserId>"));
  EXPECT_EQ(FAILURE, KUIJobSubmit(nullptr, "stranger", 15, NoRecord, nullptr, nullptr));
  EXPECT_EQ(0, JobCount());
  KXMLDestroyE(&NoRecord);
}

TEST_F(KUIJobSubmitTest, ProxyListLetsTheOwnerSubmitForItsUsers)
{
  kgcred_t *P = nullptr;
  KUserAdd("proxy", &P);
  KUStrDup(&P->ProxyList, "bob,ann");
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId>"));
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KUIJobSubmit(nullptr, "proxy", 14, RE, &J, nullptr));
  KXMLDestroyE(&RE);
}

TEST_F(KUIJobSubmitTest, RejectionsLeaveNoJob)
{
  struct Row {
    const char *Name;
    std::function<void()> Setup;
    const char *RID;      // requestor
    std::string Request;
    const char *Data;     // socket's requested name, or null
    const char *Reply;    // text the client gets (may be a prefix)
    const char *Msg;      // the caller's reason (prefix)
    bool Event;           // a reject message is logged
  };
  const Row Rows[] = {
      {"unknown submit option", nullptr, "ann",
       "<Request action=\"submit\" option=\"bogus\"><job><GroupId>staff</GroupId><UserId>ann</UserId></job></Request>",
       nullptr, "", "unknown ksub submit option in XML\n", false},
      {"interactive jobs disabled", [] { KSched.DisableInteractiveJobs = TRUE; }, "ann",
       JobXML("<UserId>ann</UserId><Interactive>TRUE</Interactive>"), nullptr,
       "ERROR:    interactive jobs are disabled\n", "interactive jobs are disabled\n", false},
      {"requested id that names no file", nullptr, "ann", JobXML("<UserId>ann</UserId>"),
       "../etc", "ERROR:    cannot submit job - invalid job id\n", "invalid job id", false},
      {"another user's job without rights", nullptr, "ann", JobXML("<UserId>bob</UserId>"),
       nullptr, "ERROR:    cannot submit job - cannot access proxy cred\n",
       "cannot access proxy cred", false},
      {"extension string that does not parse", nullptr, "ann",
       JobXML("<UserId>ann</UserId><Extension>NOSUCHITEM=1</Extension>"), nullptr,
       "ERROR:    cannot submit job - cannot parse extension attribute 'NOSUCHITEM=1'\n",
       "cannot parse extension attribute", false},
      {"a job name with a path", nullptr, "ann",
       JobXML("<UserId>ann</UserId><JobName>sub/../../x</JobName>"), nullptr,
       "ERROR:    cannot submit job - job name may not hold '/'\n", "ERROR:    cannot submit job - job name", false},
      {"a second job name with a path", nullptr, "ann",
       JobXML("<UserId>ann</UserId><JobName>ok</JobName><jobname>a/b</jobname>"), nullptr,
       "ERROR:    cannot submit job - job name may not hold '/'\n", "ERROR:    cannot submit job - job name", false},
      {"a job name with a line break", nullptr, "ann",
       JobXML("<UserId>ann</UserId><JobName>two\nlines</JobName>"), nullptr,
       "ERROR:    cannot submit job - job name may not hold control characters\n",
       "ERROR:    cannot submit job - job name", false},
      {"no destination while a compute manager exists",
       [this] {
         Compute(krmsActive);
         KPar[1].RM = nullptr; // the manager serves no partition the job may use
       },
       "ann", JobXML("<UserId>ann</UserId>"), nullptr,
       "ERROR:    cannot locate valid destination resource manager\n",
       "cannot locate valid destination resource manager\n", true},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    TearDown();
    SetUp();
    if (W.Setup)
      W.Setup();
    KTestLog Log;
    Log.Start(9);
    ksocket_t *S = Sock(W.RID);
    if (W.Data != nullptr)
      S->Data = strdup(W.Data);
    kxml_t *RE = Req(W.Request);
    kjob_t *J = reinterpret_cast<kjob_t *>(1);
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KUIJobSubmit(S, W.RID, 0, RE, &J, Msg));
    EXPECT_EQ(0u, Reply(S).find(W.Reply)) << Reply(S);
    if (W.Reply[0] == '\0') {
      EXPECT_EQ("", Reply(S));
    }
    EXPECT_EQ(0u, std::string(Msg).find(W.Msg)) << Msg;
    EXPECT_EQ(0, JobCount());
    EXPECT_EQ(0, I->S3JobList.NumItems);
    const std::string Text = Log.Text();
    if (W.Event) {
      EXPECT_NE(std::string::npos, Text.find("was rejected")) << Text;
    }
    KXMLDestroyE(&RE);
    Drop(S);
  }
}

TEST_F(KUIJobSubmitTest, SecondElementIsNotProcessedAfterARejectedFirst)
{
  kxml_t *RE = Req("<Request action=\"submit\"><job><GroupId>staff</GroupId><UserId>bob</UserId></job>"
                   "<job><GroupId>staff</GroupId><UserId>ann</UserId></job></Request>");
  EXPECT_EQ(FAILURE, KUIJobSubmit(nullptr, "ann", 0, RE, nullptr, nullptr));
  EXPECT_EQ(0, JobCount());
  KXMLDestroyE(&RE);

  // The other way round the first job stays.
  RE = Req("<Request action=\"submit\"><job><GroupId>staff</GroupId><UserId>ann</UserId></job>"
           "<job><GroupId>staff</GroupId><UserId>bob</UserId></job></Request>");
  EXPECT_EQ(FAILURE, KUIJobSubmit(nullptr, "ann", 0, RE, nullptr, nullptr));
  EXPECT_EQ(1, JobCount());
  KXMLDestroyE(&RE);
}

// -- the server submit filter

namespace {

// Writes Body as an executable script and returns its path.
std::string FilterScript(const std::string &Body)
{
  char Path[] = "/tmp/kuvofilterXXXXXX";
  const int Fd = mkstemp(Path);
  EXPECT_GE(Fd, 0);
  const std::string Text = "#!/bin/sh\n" + Body + "\n";
  EXPECT_EQ(static_cast<ssize_t>(Text.size()), write(Fd, Text.data(), Text.size()));
  fchmod(Fd, 0700);
  close(Fd);
  return Path;
}

} // namespace

TEST_F(KUIJobSubmitTest, SubmitFilterRewritesFailsOrTimesOut)
{
  struct Row {
    const char *Name;
    std::string Body;
    bool OK;
    const char *Want; // prefix of EMsg, or the filtered element's UserId
  };
  const Row Rows[] = {
      {"XML output replaces the element", "cat >/dev/null; echo '<job><GroupId>staff</GroupId><UserId>ann</UserId><JobName>filtered</JobName></job>'",
       true, "filtered"},
      {"non-XML output", "cat >/dev/null; echo 'not xml <'", false,
       "failed to parse the XML output of Filter Command "},
      {"failure with a message", "cat >/dev/null; echo 'too big' >&2; exit 3", false, "too big"},
      {"silent failure", "cat >/dev/null; exit 4", false, "\nFilter Command '"},
      {"hang", "exec sleep 3", false, "timeout executing '"},
  };
  C.Timeout = 300000; // 0.3 s for the hanging filter
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string Path = FilterScript(W.Body);
    KUStrCpy(KSched.ServerSubmitFilter, Path.c_str(), sizeof(KSched.ServerSubmitFilter));
    kxml_t *JE = nullptr;
    ASSERT_EQ(SUCCESS, KXMLFromString(&JE, "<job><GroupId>staff</GroupId><UserId>ann</UserId></job>", nullptr, nullptr));
    kxml_t *Orig = JE;
    char EMsg[KMAX_LINE] = "";
    const int RC = KUIJobSubmitFilterXML(&JE, EMsg);
    EXPECT_EQ(W.OK ? SUCCESS : FAILURE, RC) << EMsg;
    if (W.OK) {
      ASSERT_NE(Orig, JE);
      kxml_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KXMLGetChild(JE, "JobName", nullptr, &N));
      EXPECT_STREQ(W.Want, N->Val);
      KXMLDestroyE(&JE);
    } else {
      EXPECT_EQ(Orig, JE) << "the element stays";
      EXPECT_EQ(0u, std::string(EMsg).find(W.Want)) << EMsg;
    }
    KXMLDestroyE(&Orig);
    unlink(Path.c_str());
  }
  C.Timeout = 0;
  KSched.ServerSubmitFilter[0] = '\0';
}

TEST_F(KUIJobSubmitTest, SubmitFilterFailureRejectsTheRequest)
{
  const std::string Path = FilterScript("cat >/dev/null; echo 'refused by site' >&2; exit 1");
  KUStrCpy(KSched.ServerSubmitFilter, Path.c_str(), sizeof(KSched.ServerSubmitFilter));
  ksocket_t *S = Sock("ann");
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId>"));
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KUIJobSubmit(S, "ann", 0, RE, nullptr, Msg));
  EXPECT_EQ(0u, Reply(S).find("ERROR: submit filter failed - refused by site")) << Reply(S);
  EXPECT_EQ(0u, std::string(Msg).find("ERROR: submit filter failed - refused by site")) << Msg;
  EXPECT_EQ(0, JobCount());
  KXMLDestroyE(&RE);
  Drop(S);
  unlink(Path.c_str());
  KSched.ServerSubmitFilter[0] = '\0';
}

// -- destination

TEST_F(KUIJobSubmitTest, ActiveDestinationGetsTheJobAtOnce)
{
  krm_t *A = Compute(krmsActive);
  KSched.JobMigratePolicy = kjmpAuto;
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><PartitionName>p1</PartitionName>"));
  ksocket_t *S = Sock("ann");
  kjob_t *J = nullptr;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KUIJobSubmit(S, "ann", 0, RE, &J, Msg)) << Msg << Reply(S);
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(A, J->DestinationRM);
  ASSERT_EQ(1u, KRMJobTestRec.Seen().size());
  EXPECT_EQ(0u, KRMJobTestRec.Seen()[0].find("submit:alpha:")) << KRMJobTestRec.Seen()[0];
  EXPECT_EQ(FALSE, KS3HasLocalJob(I, J->Name)) << "a migrated job leaves the local table";
  EXPECT_EQ(std::string(J->Name), Reply(S));
  KXMLDestroyE(&RE);
  Drop(S);
}

TEST_F(KUIJobSubmitTest, DownDestinationLeavesTheJobQueued)
{
  Compute(krmsDown);
  KSched.JobMigratePolicy = kjmpAuto;
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><PartitionName>p1</PartitionName>"));
  kjob_t *J = nullptr;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 0, RE, &J, Msg)) << Msg;
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(nullptr, J->DestinationRM);
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  EXPECT_EQ(TRUE, KS3HasLocalJob(I, J->Name));
  KXMLDestroyE(&RE);
}

TEST_F(KUIJobSubmitTest, FailedMigrationRemovesTheJob)
{
  Compute(krmsActive);
  KSched.JobMigratePolicy = kjmpAuto;
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Msg = "queue full";
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><PartitionName>p1</PartitionName>"));
  ksocket_t *S = Sock("ann");
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KUIJobSubmit(S, "ann", 0, RE, nullptr, Msg));
  EXPECT_NE(std::string::npos, Reply(S).find("ERROR:    cannot migrate job '")) << Reply(S);
  EXPECT_NE(std::string::npos, Reply(S).find("queue full")) << Reply(S);
  EXPECT_STREQ("queue full", Msg);
  EXPECT_EQ(0, JobCount());
  KXMLDestroyE(&RE);
  Drop(S);
}

// A new job's first record is built once its placement is known: a job migrated at once to a
// manager that keeps no data of it builds one record, naming its destination; one migrated
// to a manager that keeps its data builds only the record the request's end writes of its
// last job; a job left queued has its records as before. Each record is on disk once the
// writer has synced.
TEST_F(KUIJobSubmitTest, ASubmittedJobsFirstRecordIsBuiltOnceWithItsPlacement)
{
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    KRMStateEnum State;
    unsigned long Builds; // record texts the submission builds
    bool Record;          // a record on disk after the sync
  };
  const Row Rows[] = {
      {"migrated, the manager keeps no data", krmtNative, krmsActive, 1, true},
      {"migrated, the manager keeps the data", krmtOther, krmsActive, 1, true},
      {"left queued", krmtOther, krmsDown, 2, true},
  };
  KRMJobTestFill(KRMFunc[krmtNative]);
  KSched.JobMigratePolicy = kjmpAuto;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Dir[] = "/tmp/kuvo-uisubmit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Dir));
    KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    krm_t *A = Compute(R.State);
    A->Type = R.Type;
    if (R.Type == krmtNative)
      bmset(&A->FnList, krmJobSubmit); // a native manager submits through its own program
    kxml_t *RE = Req(JobXML("<UserId>ann</UserId><PartitionName>p1</PartitionName>"));
    kjob_t *J = nullptr;
    char Msg[KMAX_LINE] = "";
    const unsigned long Before = KJobCPBuildCount();
    ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 0, RE, &J, Msg)) << Msg;
    EXPECT_EQ(R.Builds, KJobCPBuildCount() - Before);
    ASSERT_NE(nullptr, J);
    EXPECT_FALSE(KJobOwesCP(J));
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    const std::string Record = std::string(Dir) + "/" + J->Name + ".cp";
    std::string Text;
    if (FILE *F = fopen(Record.c_str(), "r")) {
      char Buf[8192];
      Text.assign(Buf, fread(Buf, 1, sizeof(Buf), F));
      fclose(F);
    }
    EXPECT_EQ(R.Record, !Text.empty());
    if (R.Type == krmtNative && R.State == krmsActive) {
      EXPECT_EQ(A, J->DestinationRM);
      EXPECT_NE(std::string::npos, Text.find("\"alpha\""))
          << "the record names its destination: " << Text;
    }
    KCPSpoolWriterStop();
    KXMLDestroyE(&RE);
    KCPSpoolReset();
    ASSERT_EQ(0, system(("rm -rf '" + std::string(Dir) + "'").c_str()));
    KRMJobTestRec.Reset();
  }
}

// The cache copy a submission leaves is the placed job whole: its destination, its id there
// and its state as the request left them, whether the spool writer runs (the copy then waits
// for the placement) or not (built at load, brought up to date by the placement). Rows:
// manager state, spool writer, destination expected.
TEST_F(KUIJobSubmitTest, ASubmittedJobsCacheCopyShowsItsPlacement)
{
  struct Row {
    const char *Name;
    KRMStateEnum State;
    bool Writer;
    bool Placed;
  };
  const Row Rows[] = {
      {"migrated, writer runs", krmsActive, true, true},
      {"migrated, no writer", krmsActive, false, true},
      {"left queued, writer runs", krmsDown, true, false},
  };
  KSched.JobMigratePolicy = kjmpAuto;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
    char Dir[] = "/tmp/kuvo-uisubmit-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Dir));
    KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
    if (W.Writer) {
      ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
    }
    krm_t *A = Compute(W.State);
    kxml_t *RE = Req(JobXML("<UserId>ann</UserId><PartitionName>p1</PartitionName>"));
    kjob_t *J = nullptr;
    char Msg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 0, RE, &J, Msg)) << Msg;
    ASSERT_NE(nullptr, J);
    EXPECT_FALSE(KJobOwesCopy(J));
    EXPECT_EQ(W.Placed, J->DestinationRM == A);
    // Every record queued for the cache goes in, as the cache thread takes them.
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
    ktransjob_t Fresh;
    ASSERT_EQ(SUCCESS, KJobToTransitionStruct(J, &Fresh, false));
    kcache_t *C = KCache.load();
    ASSERT_NE(nullptr, C);
    auto It = C->Jobs.find(J->Name);
    ASSERT_NE(C->Jobs.end(), It) << "the submitted job is not cached";
    EXPECT_EQ(Fresh.DestinationRM, It->second->DestinationRM);
    EXPECT_EQ(Fresh.DestinationRMJobID, It->second->DestinationRMJobID);
    EXPECT_EQ(Fresh.State, It->second->State);
    EXPECT_EQ(Fresh.SubState, It->second->SubState);
    if (W.Placed) {
      EXPECT_EQ("alpha", It->second->DestinationRM);
    }
    if (W.Writer)
      KCPSpoolWriterStop();
    KXMLDestroyE(&RE);
    KCacheSysShutdown();
    KOTransitionReset();
    KCPSpoolReset();
    ASSERT_EQ(0, system(("rm -rf '" + std::string(Dir) + "'").c_str()));
    KRMJobTestRec.Reset();
  }
}

TEST_F(KUIJobSubmitTest, JustInTimePolicyNeverMigratesAtSubmission)
{
  Compute(krmsActive);
  KSched.JobMigratePolicy = kjmpJustInTime;
  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><PartitionName>p1</PartitionName>"));
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 0, RE, &J, nullptr));
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(nullptr, J->DestinationRM);
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  KXMLDestroyE(&RE);
}

TEST_F(KUIJobSubmitTest, QuotedTransactionGivesNodesTasksDurationAndStart)
{
  KTransReset();
  KSched.TransCounter = 1; // TIDs start at 1
  KNodeRegister();
  KNodeTableReset(); // makes the node table
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N));
  ASSERT_EQ(SUCCESS, KNodeAdd("node02", &N));
  int Mine = 0, Theirs = 0;
  ASSERT_EQ(SUCCESS, KTransAdd("ann", "node01:1,node02:1", "600", "1700000500", nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &Mine));
  ASSERT_EQ(SUCCESS, KTransAdd("bob", "node01:1,node02:1", "900", "1700000900", nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, &Theirs));

  kxml_t *RE = Req(JobXML("<UserId>ann</UserId><Extension>TID=" + std::to_string(Mine) +
                          "</Extension>"));
  kjob_t *J = nullptr;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 0, RE, &J, Msg)) << Msg;
  ASSERT_NE(nullptr, J);
  ASSERT_NE(nullptr, J->Req[0]);
  EXPECT_EQ(2, J->Request.TC) << "one task per offered node";
  EXPECT_EQ(2, J->Req[0]->TaskCount);
  EXPECT_EQ(2, J->Req[0]->TaskRequestList[0]);
  EXPECT_EQ(2, J->Req[0]->TaskRequestList[1]);
  EXPECT_EQ(0, J->Req[0]->TaskRequestList[2]);
  EXPECT_EQ(-1, J->Req[0]->DRes.Procs) << "the whole node";
  EXPECT_EQ(600, J->SpecWCLimit[0]);
  EXPECT_EQ(1700000500ul, J->SpecSMinTime);
  EXPECT_EQ(2, KNLCount(&J->ReqHList));
  KXMLDestroyE(&RE);

  // Another user's offer is not taken: the job keeps its own request.
  RE = Req(JobXML("<UserId>ann</UserId><Extension>TID=" + std::to_string(Theirs) +
                  "</Extension>"));
  J = nullptr;
  ASSERT_EQ(SUCCESS, KUIJobSubmit(nullptr, "ann", 0, RE, &J, Msg)) << Msg;
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(1, J->Request.TC);
  EXPECT_NE(900, J->SpecWCLimit[0]);
  EXPECT_EQ(0ul, J->SpecSMinTime);
  EXPECT_EQ(0, KNLCount(&J->ReqHList));
  KXMLDestroyE(&RE);
  KTransReset();
  KNodeTableReset();
}

TEST(KS3TransIDFromExtension, ReadsTheNumberAfterTIDAndOneSeparator)
{
  struct Row { const char *Name, *In; int Want; };
  const Row Rows[] = {
      {"plain", "TID=12", 12},           {"colon", "x=TID:7", 7},
      {"among items", "QOS=high;TID=3;SID=a", 3},
      {"none", "QOS=high", 0},           {"null", nullptr, 0},
      {"no number", "TID=abc", 0},       {"nothing after", "TID", 0},
      {"zero", "TID=0", 0},              {"past int", "TID=99999999999", 0},
      {"negative", "TID=-4", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KS3TransIDFromExtension(R.In));
  }
}

TEST(KUIJobSubmitCreatedVC, NamesTheFirstParentContainerTheJobCreated)
{
  kjob_t J{};
  KUStrCpy(J.Name, "7", sizeof(J.Name));
  kvc_t Joined{}, Made{}, AlsoMade{};
  KUStrCpy(Joined.Name, "vc.other", sizeof(Joined.Name));
  KUStrCpy(Made.Name, "vc.made", sizeof(Made.Name));
  KUStrCpy(AlsoMade.Name, "vc.later", sizeof(AlsoMade.Name));
  const char *Other = "70", *Self = "7";
  Joined.CreateJob = Other; // a job whose name starts like this one's is another job
  Made.CreateJob = Self;
  AlsoMade.CreateJob = Self;

  EXPECT_EQ(nullptr, KUIJobSubmitCreatedVC(nullptr));
  EXPECT_EQ(nullptr, KUIJobSubmitCreatedVC(&J)) << "no parent containers";
  kln_t A, B, C;
  A.Ptr = &Joined;
  A.Next = &B;
  B.Ptr = &Made;
  B.Next = &C;
  C.Ptr = &AlsoMade;
  J.ParentVCs = &A;
  EXPECT_EQ(&Made, KUIJobSubmitCreatedVC(&J));
  J.ParentVCs = &A;
  B.Next = nullptr;
  Made.CreateJob.clear();
  EXPECT_EQ(nullptr, KUIJobSubmitCreatedVC(&J)) << "only containers it joined";
  J.ParentVCs = nullptr;
}
