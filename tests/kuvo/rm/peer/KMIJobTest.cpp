/*
 * Drives the calls that start, cancel, submit, signal, modify, requeue and query jobs on a peer,
 * with canned replies in place of a network. A test queues a reply with Answer or KMIAnswers,
 * makes one call, then checks its return code, message and side effects on the job and the peer.
 * What was sent is read back from KMICalls and LastRequest, whose tree the test must destroy. Job
 * J and peer R are shared fixture state, so loops that reuse them clear or reset what the previous
 * row left behind.
 */
#include "KMI.h"

#include <gtest/gtest.h>

#include "KMITestUtil.h"
#include "KNL.h"
#include "KOMap.h"
#include "KUMem.h"

// Gives each test two partitions, a job "home.5" destined for R with a command to run, and two
// known nodes. The nodes are not allocated to the job until a test calls Allocate.
class KMIJobTest : public KMITestFixture {
 protected:
  void SetUp() override
  {
    KMITestFixture::SetUp();
    for (int I : {1, 2}) {
      snprintf(KPar[I].Name, sizeof(KPar[I].Name), "p%d", I);
      KPar[I].Index = I;
    }
    // Ties the peer to partition 1. The reply table relies on this: a general failure takes bit 1
    // out of the job's SysPAL, while bit 2 must survive.
    R->PtIndex = 1;
    J = NewJob("home.5");
    ASSERT_NE(nullptr, J);
    J->DestinationRM = R;
    // Submission refuses a job with neither script nor command, so the default job needs this one.
    KUStrDup(&J->Env.Cmd, "/bin/true");
    for (const char *Name : {"alpha", "beta"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    }
  }
  // Puts two tasks on alpha and one on beta, so a per-task host list names alpha twice. It is kept
  // out of SetUp because one test needs a start to fail for lack of nodes.
  void Allocate()
  {
    knode_t *A = nullptr, *B = nullptr;
    KNodeFind("alpha", &A);
    KNodeFind("beta", &B);
    KNLAddNode(&J->NodeList, A, 2, true, nullptr);
    KNLAddNode(&J->NodeList, B, 1, true, nullptr);
  }
  void TearDown() override
  {
    KMITestFixture::TearDown();
    // Blanks the partition names that SetUp wrote, so they do not carry over into the next test.
    for (int I : {1, 2})
      KPar[I].Name[0] = '\0';
  }
  kjob_t *J = nullptr;
};

TEST_F(KMIJobTest, StartSendsTheMappedHostListPerTaskAndTheJobIds)
{
  Allocate();
  // Maps alpha but not beta. With the 2+1 task allocation the list becomes
  // "alpha.peer,alpha.peer,beta": the mapped name is repeated for each task and the unmapped one
  // passes through unchanged.
  R->OMap = new komap_t{};
  KUStrDup(&R->OMap->SpecName[0], "alpha");
  KUStrDup(&R->OMap->TransName[0], "alpha.peer");
  R->OMap->OType[0] = kxoNode;
  R->OMap->IsMapped[kxoNode] = TRUE;
  Answer("<Data>job started</Data>");
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KMJobStart(J, R, EMsg, nullptr)) << EMsg;
  ASSERT_EQ(1u, KMICalls.size());
  EXPECT_EQ(kcsKJobCtl, KMICalls[0].Svc);
  EXPECT_TRUE(KMICalls[0].NonBlocking);
  kxml_t *RE = LastRequest();
  EXPECT_EQ("start", Attr(RE, "action"));
  EXPECT_EQ("home.5", Attr(RE, "job")) << "never migrated: its own name";
  EXPECT_EQ("home.5", Attr(RE, "GJID"));
  EXPECT_EQ("alpha.peer,alpha.peer,beta", ChildText(RE, "Where", "HostList"));
  KXMLDestroyE(&RE);
}

TEST_F(KMIJobTest, StartOfAJobOwnedElsewhereOrWithoutNodesSendsNothing)
{
  EXPECT_EQ(FAILURE, KMJobStart(J, R, nullptr, nullptr)) << "no allocation";
  // With nodes in place, the next refusal can no longer come from the missing allocation; it must
  // come from the foreign DestinationRM.
  Allocate();
  krm_t *Other = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("other", &Other));
  J->DestinationRM = Other;
  EXPECT_EQ(FAILURE, KMJobStart(J, R, nullptr, nullptr));
  EXPECT_TRUE(KMICalls.empty());
  // DestinationRM still points at the other RM here, so the flag alone turns the refusal into a
  // successful start.
  bmset(&J->Flags, kjfCoAlloc);
  Answer("<Data>ok</Data>");
  EXPECT_EQ(SUCCESS, KMJobStart(J, R, nullptr, nullptr)) << "a co-allocation job may start";
}

// Replies to start, cancel and submission, judged by one table.
TEST_F(KMIJobTest, RepliesAreJudgedByActionTextAndStatus)
{
  // One reply and the outcome it must lead to. The answer A holds the return code, the status
  // code, the reply text and the error message, in that order. WantMsg is what the caller gets in
  // EMsg, whereas JobNote is what must be attached to the job itself.
  struct Row {
    const char *Name;
    char Action; // 's' start, 'c' cancel, 'm' submit
    kmianswer_t A;
    bool Preempted;
    int WantRC;
    KStatusCodeEnum WantSC;
    const char *WantMsg;  // EMsg; null: not checked
    const char *JobNote;  // message expected on the job; null: none
    bool LosesPartition;
  };
  // An ERROR prefix outranks PENDING, and the message is cut where PENDING begins: "ERROR: no
  // PENDING here" yields "ERROR: no ". For a start, ERROR with status 720 also leaves a note and
  // drops the partition, while ERROR with status 0 just fails. PENDING must match as a whole word,
  // so "PENDINGX" counts as a successful cancel.
  const Row Rows[] = {
    {"start ok", 's', {SUCCESS, 0, "<Data>started</Data>", ""}, false, SUCCESS, kscNoError, "",
     nullptr, false},
    {"start pending", 's', {SUCCESS, 0, "<Data>PENDING</Data>", ""}, false, SUCCESS, kscNoError,
     "", nullptr, false},
    {"start pending preempted", 's', {SUCCESS, 0, "<Data>PENDING</Data>", ""}, true, FAILURE,
     kscNoError, nullptr, nullptr, false},
    {"start error 720", 's', {SUCCESS, 720, "<Data>ERROR: no PENDING here</Data>", ""}, false,
     FAILURE, kscRemoteFailure, "ERROR: no ", "general failure starting job on RM 'peer1'", true},
    {"start error other", 's', {SUCCESS, 0, "<Data>ERROR: busy</Data>", ""}, false, FAILURE,
     kscRemoteFailure, "ERROR: busy", nullptr, false},
    {"cancel ok", 'c', {SUCCESS, 0, "<Data>cancelled</Data>", ""}, false, SUCCESS, kscNoError, "",
     nullptr, false},
    {"cancel pending", 'c', {SUCCESS, 0, "<Data>PENDING</Data>", ""}, false, FAILURE, kscPending,
     "request to cancel sent, but could not confirm cancelation (pending response)", nullptr,
     false},
    {"cancel pendingx", 'c', {SUCCESS, 0, "<Data>PENDINGX</Data>", ""}, false, SUCCESS,
     kscNoError, "", nullptr, false},
    {"cancel error", 'c', {SUCCESS, 0, "<Data>ERROR: unknown job</Data>", ""}, false, FAILURE,
     kscNoError, "ERROR: unknown job", nullptr, false},
    {"cancel unreachable", 'c', {FAILURE, 230, "", ""}, false, FAILURE, kscNoEnt,
     "cannot connect to peer at peerhost:4242 - check configuration/firewalls", nullptr, false},
    {"submit ok", 'm', {SUCCESS, 0, "<Data>peer.17:queued</Data>", ""}, false, SUCCESS,
     kscNoError, "", nullptr, false},
    {"submit 720", 'm', {FAILURE, 720, "", "refused"}, false, FAILURE, kscRemoteFailure, nullptr,
     "general failure migrating job to RM peer1", true},
    {"submit 721", 'm', {FAILURE, 721, "", "refused"}, false, FAILURE, kscNoAuth, nullptr,
     "scheduler not authorized to stage job to RM peer1", true},
    {"submit 724", 'm', {FAILURE, 724, "", "refused"}, false, FAILURE, kscRemoteFailure, nullptr,
     "invalid user or file mapping for RM peer1", true},
    {"submit 740", 'm', {FAILURE, 740, "", "refused"}, false, FAILURE, kscRemoteFailure, nullptr,
     "cannot translate job for use on RM peer1", true},
    {"submit other status", 'm', {FAILURE, 500, "<Data>full</Data>", ""}, false, FAILURE,
     kscRemoteFailure, "message from peer1: full", "message from peer1: full", false},
    {"submit error then pending", 'm', {SUCCESS, 0, "<Data>ERROR: bad PENDING</Data>", ""},
     false, FAILURE, kscRemoteFailure, "ERROR: bad ", nullptr, false},
  };
  // With this setting on, a pending start fails for a job flagged kjfPreempted but succeeds for
  // the same job without the flag. The two pending start rows differ in just that.
  KSched.GuaranteedPreemption = TRUE;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KMICalls.clear();
    KUITransactionsReset();
    // Messages, partition bits, flags and nodes are rebuilt for each row, since an earlier failure
    // row may have added a note or cleared bit 1, which would spoil the checks below.
    KMBFree(&J->MessageBuffer, TRUE);
    bmclear(&J->SysPAL);
    bmset(&J->SysPAL, 1);
    bmset(&J->SysPAL, 2);
    J->DestinationRM = R;
    bmclear(&J->Flags);
    if (Rw.Preempted)
      bmset(&J->Flags, kjfPreempted);
    KUFree(&J->NodeList.Array);
    // The size must go back to zero along with the freed array, so that Allocate fills an empty
    // list instead of adding to stale entries.
    J->NodeList.Size = 0;
    Allocate();
    KMIAnswers.push_back(Rw.A);
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    int RC = FAILURE;
    char JobID[KMAX_NAME] = "x";
    if (Rw.Action == 's')
      RC = KMJobStart(J, R, EMsg, &SC);
    else if (Rw.Action == 'c')
      RC = KMJobCancel(J, R, "why", EMsg, &SC);
    else
      RC = KMJobSubmit(nullptr, R, &J, nullptr, JobID, EMsg, &SC);
    EXPECT_EQ(Rw.WantRC, RC);
    EXPECT_EQ(Rw.WantSC, SC);
    if (Rw.WantMsg != nullptr) {
      EXPECT_STREQ(Rw.WantMsg, EMsg);
    }
    bool HasNote = false;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      HasNote |= (Rw.JobNote != nullptr && strcmp(M->Data, Rw.JobNote) == 0);
    EXPECT_EQ(Rw.JobNote != nullptr, HasNote);
    // A row without a note demands an empty message buffer, so an unexpected message of any
    // wording fails the test too.
    EXPECT_EQ(Rw.JobNote == nullptr, J->MessageBuffer == nullptr);
    EXPECT_EQ(Rw.LosesPartition, !bmisset(&J->SysPAL, 1));
    EXPECT_TRUE(bmisset(&J->SysPAL, 2));
    // Matters most for the last row, whose text contains PENDING: the error wins, so no
    // transaction may be left waiting for a late reply.
    EXPECT_FALSE(KUITransactionFindType(__KMJobSubmitPostLoadByJobName, R, nullptr))
      << "no reply here is pending";
    if (Rw.Action == 'm' && Rw.WantRC == SUCCESS) {
      // The peer's job id ends at the colon, so "peer.17:queued" gives "peer.17".
      EXPECT_STREQ("peer.17", JobID);
    }
    EXPECT_EQ(nullptr, R->P[0].S->RDE) << "the socket record is released";
  }
}

// A pending submission succeeds with an empty job id and registers a transaction. Its handler
// later finds the job by the name kept in context slot 1 and stores the peer's id in DRMJID.
TEST_F(KMIJobTest, PendingSubmissionTakesThePeerIdFromTheLateReply)
{
  Answer("<Data>PENDING</Data>");
  char JobID[KMAX_NAME] = "x";
  ASSERT_EQ(SUCCESS, KMJobSubmit(nullptr, R, &J, nullptr, JobID, nullptr, nullptr));
  EXPECT_STREQ("", JobID);
  kxml_t *RE = LastRequest();
  EXPECT_EQ("submit", Attr(RE, "action"));
  EXPECT_EQ("job", ChildText(RE, "Object", nullptr));
  KXMLDestroyE(&RE);
  ksocket_t *S = nullptr;
  ASSERT_EQ(TRUE, KUITransactionFindType(__KMJobSubmitPostLoadByJobName, R, &S));
  // The late reply, in the transaction's own socket.
  KSUFree(S);
  KXMLFromString(&S->RDE, "<Data>peer.99|queued</Data>");
  // RPtr points into the tree held by RDE, so it is valid only as long as that tree is. The id
  // ends at the bar here: "peer.99|queued" gives "peer.99".
  S->RPtr = S->RDE->Val;
  EXPECT_EQ(SUCCESS, __KMJobSubmitPostLoadByJobName(S, R, S->ResponseContextList[1], nullptr,
                                                    nullptr));
  ASSERT_NE(nullptr, J->DRMJID);
  EXPECT_STREQ("peer.99", J->DRMJID);
  EXPECT_STREQ(J->Name, static_cast<const char *>(S->ResponseContextList[1]))
      << "the name stays the transaction's until the transaction ends";

  // A late refusal for a job removed meanwhile touches nothing.
  S->StatusCode = 721;
  // No job has this name, and the handler must still return SUCCESS. The array lives on the stack,
  // so the handler must not free the name it is given.
  char Gone[] = "gone.1";
  EXPECT_EQ(SUCCESS, __KMJobSubmitPostLoadByJobName(S, R, Gone, nullptr, nullptr));
  // The transaction releases the name it owns when it is dropped (the fixture's reset).
}

TEST_F(KMIJobTest, SubmissionNeedsAScriptOrCommandAndCarriesSyncJobId)
{
  KUFree(&J->Env.Cmd);
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KMJobSubmit(nullptr, R, &J, nullptr, nullptr, EMsg, &SC));
  EXPECT_STREQ("internal error - cannot locate a valid job script", EMsg);
  EXPECT_EQ(kscBadParam, SC);
  EXPECT_TRUE(KMICalls.empty());
  // The job still lacks a command, yet the message is about parameters, which shows that the null
  // RM is detected before the script check.
  EXPECT_EQ(FAILURE, KMJobSubmit(nullptr, nullptr, &J, nullptr, nullptr, EMsg, &SC));
  EXPECT_STREQ("internal error - invalid parameters", EMsg);
}

TEST_F(KMIJobTest, ActionsSendTheirRequestForms)
{
  // WantJob is empty where the request carries no job id: this job has no DRMJID, and signal,
  // modify and requeue do not fall back to its own name. Cancel does, and sends "home.5".
  struct Row {
    const char *Name;
    char Action;
    const char *WantAction, *WantJob, *SetName, *SetValue, *SetOp;
    bool NonBlocking;
  };
  const Row Rows[] = {
    {"signal number", 'g', "signal", "", "signal", "15", "", true},
    {"signal name", 'n', "signal", "", "signal", "SIGUSR1", "", true},
    {"modify queue", 'q', "modify", "", "class", "batch", "set", true},
    {"modify walltime", 'w', "modify", "", "wclimit", "3600", "add", true},
    {"requeue", 'r', "requeue", "", nullptr, nullptr, nullptr, false},
    {"cancel", 'c', "cancel", "home.5", nullptr, nullptr, nullptr, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KMICalls.clear();
    Answer("<Data>ok</Data>");
    int ISC = 0;
    int RC = FAILURE;
    switch (Rw.Action) {
    // The socket's IsNonBlocking is set against the expected mode, FALSE here and TRUE before
    // requeue. The action must therefore decide how the call is sent, not the value left on the
    // socket.
    case 'g': R->P[0].IsNonBlocking = FALSE; RC = KMJobSignal(J, R, 15, nullptr, nullptr, &ISC); break;
    // A signal number of -1 makes the name count. With no name either, as in the last check of
    // this test, the call fails before sending.
    case 'n': RC = KMJobSignal(J, R, -1, "SIGUSR1", nullptr, &ISC); break;
    // The attribute is renamed on the way out: "queue" becomes "class", and the next case turns
    // Resource_List with walltime into "wclimit". The operation kNONE2 is sent as "set".
    case 'q': RC = KMJobModify(J, R, "queue", nullptr, "batch", kNONE2, nullptr, nullptr); break;
    case 'w':
      RC = KMJobModify(J, R, "Resource_List", "walltime", "3600", kAdd, nullptr, nullptr);
      break;
    case 'r': R->P[0].IsNonBlocking = TRUE; RC = KMJobRequeue(J, R, nullptr, nullptr, &ISC); break;
    case 'c': RC = KMJobCancel(J, R, nullptr, nullptr, nullptr); break;
    }
    EXPECT_EQ(SUCCESS, RC);
    ASSERT_EQ(1u, KMICalls.size());
    EXPECT_EQ(kcsKJobCtl, KMICalls[0].Svc);
    EXPECT_EQ(Rw.NonBlocking, KMICalls[0].NonBlocking);
    kxml_t *RE = LastRequest();
    EXPECT_EQ(Rw.WantAction, Attr(RE, "action"));
    EXPECT_EQ(Rw.WantJob, Attr(RE, "job"));
    if (Rw.SetName != nullptr) {
      std::string Op;
      EXPECT_EQ(Rw.SetValue, ChildText(RE, "Set", Rw.SetName, &Op));
      EXPECT_EQ(Rw.SetOp, Op);
    }
    KXMLDestroyE(&RE);
  }
  // A comment is never sent; a missing signal sends nothing.
  KMICalls.clear();
  EXPECT_EQ(SUCCESS, KMJobModify(J, R, "Comment", nullptr, "x", kSet, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KMJobSignal(J, R, -1, nullptr, nullptr, nullptr));
  EXPECT_TRUE(KMICalls.empty());
}

TEST_F(KMIJobTest, MigratedJobIsAddressedByItsPeerId)
{
  // Once DRMJID is set, requeue addresses the job by it; the table above expects an empty id for
  // the same call without it.
  KJobSetText(J, J->DRMJID, "peer.31");
  Answer("<Data>ok</Data>");
  ASSERT_EQ(SUCCESS, KMJobRequeue(J, R, nullptr, nullptr, nullptr));
  kxml_t *RE = LastRequest();
  EXPECT_EQ("peer.31", Attr(RE, "job"));
  KXMLDestroyE(&RE);
  Answer("<Data>ERROR: cannot requeue</Data>");
  char EMsg[KMAX_LINE];
  // The exchange itself succeeded, so the failure comes purely from the ERROR prefix in the reply
  // text.
  EXPECT_EQ(FAILURE, KMJobRequeue(J, R, nullptr, EMsg, nullptr));
}

TEST_F(KMIJobTest, SystemModifyDestroysANodeOverSchedulerControl)
{
  Answer("<Data>ok</Data>");
  // The colon separates object type from action: "node:destroy" becomes Object "node" with action
  // "destroy", and "gamma" becomes the name in the Where element.
  ASSERT_EQ(SUCCESS, KMSystemModify(R, "node:destroy", "gamma", TRUE, nullptr, kfmNONE, nullptr,
                                    nullptr));
  EXPECT_EQ(kcsKSchedCtl, KMICalls.back().Svc);
  kxml_t *RE = LastRequest();
  EXPECT_EQ("destroy", Attr(RE, "action"));
  EXPECT_EQ("node", ChildText(RE, "Object", nullptr));
  EXPECT_EQ("gamma", ChildText(RE, "Where", "name"));
  KXMLDestroyE(&RE);
  Answer("<Data>ok</Data>");
  // An unknown action is not refused locally. It is sent as "[NONE]", and the call succeeds
  // because the peer answers ok.
  ASSERT_EQ(SUCCESS, KMSystemModify(R, "node:explode", "gamma", TRUE, nullptr, kfmNONE, nullptr,
                                    nullptr));
  RE = LastRequest();
  EXPECT_EQ("[NONE]", Attr(RE, "action"));
  KXMLDestroyE(&RE);
  char EMsg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KMSystemModify(nullptr, "node:destroy", "g", TRUE, nullptr, kfmNONE, EMsg,
                                    nullptr));
  EXPECT_STREQ("invalid parameters - no RM", EMsg);
}

TEST_F(KMIJobTest, StartTimeQueryNamesTheMethodAndReturnsTheJobElement)
{
  struct Row { const char *Name; const char *IData; const char *Want; };
  // The method name is matched without regard to case and sent in lower case. An unknown name
  // falls back to "local", while a null one is sent as "[NONE]".
  const Row Rows[] = {{"none", nullptr, "[NONE]"}, {"other case", "PRIORITY", "priority"},
                      {"unknown", "soon", "local"}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Answer("<Data><job JobID=\"x\" StartTime=\"1700000100\"/></Data>");
    kxml_t *OE = nullptr;
    ASSERT_EQ(SUCCESS, KMJobQuery(R, J, Rw.IData, &OE, nullptr, nullptr));
    ASSERT_NE(nullptr, OE);
    // The attribute is read straight from OE, so the query hands back the job element rather than
    // the Data element around it. The test owns that element and destroys it.
    EXPECT_EQ("1700000100", Attr(OE, "StartTime"));
    KXMLDestroyE(&OE);
    kxml_t *RE = LastRequest();
    EXPECT_EQ("starttime", Attr(RE, "op"));
    // WE is a child inside RE and goes away with it, so it is not destroyed separately.
    kxml_t *WE = nullptr;
    ASSERT_EQ(SUCCESS, KXMLGetChild(RE, "Where", nullptr, &WE));
    EXPECT_EQ(Rw.Want, Attr(WE, "flags"));
    KXMLDestroyE(&RE);
  }
  // A failed query also changes the peer: its state becomes corrupt and its state time is reset to
  // 0.
  Answer("", 740, FAILURE, "bad");
  kxml_t *OE = nullptr;
  EXPECT_EQ(FAILURE, KMJobQuery(R, J, nullptr, &OE, nullptr, nullptr));
  EXPECT_EQ(krmsCorrupt, R->State);
  EXPECT_EQ(0u, R->StateMTime) << "re-initialised at once";
}

TEST_F(KMIJobTest, InfoQueryWaitsForThePollIntervalAndEventsGoOnlyFromASlave)
{
  R->PollInterval = 30;
  // The state is 10 seconds old against an interval of 30, so the query returns SUCCESS with an
  // emptied Value and sends nothing. At an age of exactly 30, below, the query goes out.
  R->StateMTime = static_cast<unsigned long>(KSched.Time - 10);
  char Value[KMAX_LINE] = "x";
  EXPECT_EQ(SUCCESS, KMInfoQuery(R, nullptr, "attr", Value, nullptr, nullptr));
  EXPECT_STREQ("", Value);
  EXPECT_TRUE(KMICalls.empty());
  R->StateMTime = static_cast<unsigned long>(KSched.Time - 30);
  Answer("<Data>status</Data>");
  EXPECT_EQ(SUCCESS, KMInfoQuery(R, nullptr, "attr", Value, nullptr, nullptr));
  EXPECT_STREQ("status", Value);
  ASSERT_EQ(1u, KMICalls.size());
  EXPECT_EQ("", KMICalls[0].Text);
  EXPECT_EQ(FAILURE, KMInfoQuery(R, "x", "attr", Value, nullptr, nullptr));

  // The marker text shows that this queue change succeeds without touching the caller's message
  // buffer.
  char EMsg[KMAX_LINE] = "kept";
  EXPECT_EQ(SUCCESS, KMQueueModify(nullptr, R, kclaNONE, nullptr, nullptr, EMsg, nullptr));
  EXPECT_STREQ("kept", EMsg);

  krm_t *R2 = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("master2", &R2));
  Setup(R2, "otherhost", 4343);
  // Both RMs are flagged as clients so that each is due the event; the mode then decides whether
  // anything is sent.
  bmset(&R->Flags, krmfClient);
  bmset(&R2->Flags, krmfClient);
  KMICalls.clear();
  EXPECT_EQ(SUCCESS, KMRegisterEvent(kpetClassChange));
  EXPECT_TRUE(KMICalls.empty()) << "normal mode sends nothing";
  KSched.Mode = ksmSlave;
  // Replies are used in order: the first master is unreachable and the second accepts. The overall
  // result is still SUCCESS, and call 1 must have gone to "otherhost".
  Answer("", 230, FAILURE, "unreachable");
  Answer("<Data>ok</Data>");
  EXPECT_EQ(SUCCESS, KMRegisterEvent(kpetClassChange));
  ASSERT_EQ(2u, KMICalls.size()) << "the second master still hears of it";
  EXPECT_EQ("otherhost", KMICalls[1].Host);
  kxml_t *RE = LastRequest();
  EXPECT_EQ("event", Attr(RE, "action"));
  EXPECT_EQ("CLASSCHANGE", Attr(RE, "eventtype"));
  KXMLDestroyE(&RE);
}
