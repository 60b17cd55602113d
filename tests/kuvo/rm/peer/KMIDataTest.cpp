/*
 * Follows a peer's replies from request to stored data to nodes and jobs. KMInitialize applies the
 * peer's settings, KMGetData asks for a reply and stores it in R->Kuvo, and KMClusterQuery and
 * KMWorkloadQuery then turn that one stored tree into nodes and jobs and mark their part as
 * processed. A reply of PENDING leaves a transaction behind, whose handler is called here directly
 * with a socket from LateReply. The clock, the iteration counter and the processed flags are set
 * by hand to decide whether a request is due and whether a reply is older than a local change.
 */
#include "KMI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KJobFind.h"
#include "KJobState.h"
#include "KMITestUtil.h"
#include "KNL.h"
#include "KRM.h"
#include "KRMJob.h"
#include "KTestLog.h"
#include "KUITransaction.h"

class KMIDataTest : public KMITestFixture {
 protected:
  // A late reply in a socket of its own, as the transaction poll hands it over.
  static ksocket_t *LateReply(const char *Data, long Status)
  {
    ksocket_t *S = nullptr;
    KSUCreate(&S);
    S->StatusCode = Status;
    // The socket gets a reply element just when Data is given and parses; otherwise it stays as
    // KSUCreate made it, with the status alone to go by.
    if (Data != nullptr && KXMLFromString(&S->RDE, Data) == SUCCESS)
      S->RPtr = S->RDE->Val;
    return S;
  }
  static void Release(ksocket_t *S)
  {
    // The contents go first and the socket itself second. S is a copy of the caller's pointer, so
    // the caller must not use its own after this.
    KSUFree(S);
    KUFree(&S);
  }
};

// -- initialisation

TEST_F(KMIDataTest, InitializeAppliesFlagsVariablesLanguagesClassesAndClockSkew)
{
  bmset(&R->Flags, krmfClockSkewChecking);
  bmset(&R->Flags, krmfAutoStart);
  KTestLog Log;
  Log.Start(9);
  // One reply carries good and bad entries side by side: an unknown flag, an unknown language, a
  // DEFAULT class and a class without an ID. Initialisation must succeed and still apply the rest.
  Answer("<Data><sched flags=\"slavePeer,other\" VARLIST=\"A=1,B=2\" time=\"1699999990\" "
         "rmlanguages=\"PBS:SLURM,NOSUCH\" FBSERVER=\"kuvo://fb1:77\">"
         "<class ID=\"batch\"/><class ID=\"DEFAULT\"/><class/></sched></Data>");
  // The peer's list is merged into this one by name: A=0 becomes A=1 in its place, C=3 stays, and
  // B=2 is new and goes to the end.
  R->Variables = {"A=0", "C=3"};
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC = kscBadParam;
  ASSERT_EQ(SUCCESS, KMInitialize(R, EMsg, &SC)) << EMsg;
  const std::string LogText = Log.Text();
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(krmsActive, R->State);
  ASSERT_EQ(1u, KMICalls.size());
  EXPECT_TRUE(KMICalls[0].NonBlocking);
  EXPECT_EQ("PEER:home", R->P[0].RID) << "default requestor name";
  EXPECT_EQ(30, R->StageThreshold);
  EXPECT_TRUE(bmisset(&R->RTypes, krmrtCompute));
  // The caller owns the tree that LastRequest returns and has to destroy it.
  kxml_t *RE = LastRequest();
  EXPECT_EQ("squery", Attr(RE, "action"));
  EXPECT_EQ("sched", Attr(RE, "args"));
  EXPECT_EQ("XML", Attr(RE, "flags"));
  EXPECT_EQ("sched", ChildText(RE, "Object", nullptr));
  KXMLDestroyE(&RE);

  EXPECT_EQ(TRUE, R->TypeIsExplicit);
  EXPECT_TRUE(bmisset(&R->Flags, krmfSlavePeer));
  EXPECT_FALSE(bmisset(&R->Flags, krmfAutoStart)) << "slavePeer alone drops autostart";
  EXPECT_EQ((std::vector<std::string>{"A=1", "C=3", "B=2"}), R->Variables);
  EXPECT_EQ(10, R->ClockSkewOffset);
  // The part before the colon sets a language and the part after it a sublanguage, so "PBS:SLURM"
  // sets one bit in each of two fields.
  EXPECT_TRUE(bmisset(&R->Languages, krmtPBS));
  EXPECT_TRUE(bmisset(&R->SubLanguages, krmstSLURM));
  EXPECT_NE(std::string::npos, LogText.find("NOSUCH")) << "unknown language logged";
  kclass_t *C = nullptr;
  EXPECT_EQ(SUCCESS, KClassFind("batch", &C));
  EXPECT_EQ(FAILURE, KClassFind("DEFAULT", &C)) << "a peer's DEFAULT class is never made";
  EXPECT_STREQ("fb1", R->P[1].HostName);
  EXPECT_EQ(77, R->P[1].Port);
}

TEST_F(KMIDataTest, PeerCannotTurnTheManagerIntoAnotherKindThroughItsFallbackServer)
{
  Answer("<Data><sched FBSERVER=\"pbs://elsewhere:15001\"/></Data>");
  ASSERT_EQ(SUCCESS, KMInitialize(R, nullptr, nullptr));
  EXPECT_EQ(krmtKuvo, R->Type);
  EXPECT_STREQ("", R->P[1].HostName);
}

TEST_F(KMIDataTest, InitializeKeepsALocalClassAndClipsLimitsOfPeerClasses)
{
  kclass_t *Local = nullptr;
  // The class exists before the peer is asked, which makes it local. The peer's limit of 99 for
  // the same name must not replace the 7.
  ASSERT_EQ(SUCCESS, KClassAdd("local", &Local));
  Local->MaxProcPerNode = 7;
  // The flags are separated by a space here and by a comma in the first test; both forms have to
  // be understood.
  Answer("<Data><sched flags=\"autostart slavePeer\" time=\"0\"><class ID=\"local\" "
         "MAXPROCPERNODE=\"99\"/></sched></Data>");
  // Skew checking is on, so an offset of 0 comes from the reported time of 0 and not from the
  // check being off.
  bmset(&R->Flags, krmfClockSkewChecking);
  ASSERT_EQ(SUCCESS, KMInitialize(R, nullptr, nullptr));
  EXPECT_EQ(7, Local->MaxProcPerNode) << "a local class keeps its own definition";
  EXPECT_TRUE(bmisset(&R->Flags, krmfSlavePeer));
  EXPECT_TRUE(bmisset(&R->Flags, krmfAutoStart)) << "both named: both kept";
  EXPECT_EQ(0, R->ClockSkewOffset) << "time 0 sets no skew";
}

TEST_F(KMIDataTest, InitializeFailuresLeaveTheManagerDownOrCorrupt)
{
  struct Row { const char *Name; kmianswer_t A; KRMStateEnum Want; KStatusCodeEnum WantSC; };
  // An answer lists the return code, status, reply text and client message. The peer being out of
  // reach gives a down manager; a refusal or an answer without an element gives a corrupt one.
  const Row Rows[] = {
    {"unreachable", {FAILURE, 230, "", "no route"}, krmsDown, kscNoEnt},
    {"refused", {FAILURE, 721, "", "bad key"}, krmsCorrupt, kscNoAuth},
    {"no reply element", {SUCCESS, 0, "", ""}, krmsCorrupt, kscNoError},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The row before left the manager down or corrupt, so each attempt starts from the configured
    // state again.
    R->State = krmsConfigured;
    KMIAnswers.push_back(Rw.A);
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE];
    EXPECT_EQ(FAILURE, KMInitialize(R, EMsg, &SC));
    EXPECT_EQ(Rw.Want, R->State);
    // An exchange that works but brings no element leaves the code at kscNoError, so the return
    // value and the message are what reveal that failure.
    EXPECT_EQ(Rw.WantSC, SC);
    EXPECT_NE('\0', EMsg[0]);
  }
  R->State = krmsDisabled;
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE];
  // The count taken here shows that a disabled manager is refused before anything is sent.
  const size_t Sent = KMICalls.size();
  EXPECT_EQ(FAILURE, KMInitialize(R, EMsg, &SC));
  EXPECT_STREQ("RM interface disabled, must re-enable before initializing", EMsg);
  EXPECT_EQ(kscSysFailure, SC);
  EXPECT_EQ(Sent, KMICalls.size());
}

TEST_F(KMIDataTest, PendingInitializeIsAppliedWhenTheLateReplyArrives)
{
  // A reply of PENDING makes the call succeed with nothing applied yet. A transaction is
  // registered under the handler and the manager, and the settings wait for it.
  Answer("<Data>PENDING</Data>");
  ASSERT_EQ(SUCCESS, KMInitialize(R, nullptr, nullptr));
  ksocket_t *S = nullptr;
  EXPECT_EQ(TRUE, KUITransactionFindType(__KMInitializePostLoad, R, &S));
  ksocket_t *Late = LateReply("<Data><sched VARLIST=\"X=9\"/></Data>", 0);
  // The handler is called as the poll would call it and applies the late element just as an
  // immediate reply; with no socket it fails.
  EXPECT_EQ(SUCCESS, __KMInitializePostLoad(Late, R, nullptr, nullptr, nullptr));
  Release(Late);
  EXPECT_EQ((std::vector<std::string>{"X=9"}), R->Variables);
  EXPECT_EQ(FAILURE, __KMInitializePostLoad(nullptr, R, nullptr, nullptr, nullptr));
}

// -- data loading

TEST_F(KMIDataTest, GetDataStoresTheReplyOnceAndSendsNothingWhileItIsUnprocessed)
{
  Answer("<Data><node NODEID=\"n1\" NODESTATE=\"Idle\"/></Data>");
  // Preset to the opposite of the expected value, so the check proves that the call writes it.
  kbool_t Pending = TRUE;
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 7, &Pending, nullptr, nullptr));
  EXPECT_EQ(FALSE, Pending);
  ASSERT_NE(nullptr, R->Kuvo.CData);
  // One tree serves both queries: the cluster query reads it through CData and the workload query
  // through WData. Freeing it through one pointer therefore invalidates the other.
  EXPECT_EQ(R->Kuvo.CData, R->Kuvo.WData);
  EXPECT_EQ(7, R->ResourceUpdateIteration);
  EXPECT_EQ(KSched.Time, R->Kuvo.CMTime);
  EXPECT_EQ(TRUE, KMDataIsLoaded(R, nullptr));
  kxml_t *RE = LastRequest();
  EXPECT_EQ("ALL", Attr(RE, "args"));
  EXPECT_EQ("noauto", Attr(RE, "op"));
  KXMLDestroyE(&RE);
  EXPECT_TRUE(KMICalls.back().NonBlocking);

  // The stored reply has not been read by either query, so asking again must not replace it. The
  // call succeeds and sets Pending instead.
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 8, &Pending, nullptr, nullptr));
  EXPECT_EQ(TRUE, Pending);
  EXPECT_EQ(1u, KMICalls.size());

  // Processed by the cluster query only: not "loaded", and a new request goes out.
  R->ResourceDataIsProcessed = TRUE;
  EXPECT_EQ(FALSE, KMDataIsLoaded(R, nullptr));
  Answer("<Data/>");
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 9, &Pending, nullptr, nullptr));
  EXPECT_EQ(2u, KMICalls.size());

  // Not due yet.
  R->ResourceDataIsProcessed = TRUE;
  // No request goes out here either, but Pending tells the cases apart: it is TRUE while data or a
  // reply is outstanding and FALSE when the next update is simply not due.
  R->NextUpdateTime = KSched.Time + 10;
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 10, &Pending, nullptr, nullptr));
  EXPECT_EQ(FALSE, Pending);
  EXPECT_EQ(2u, KMICalls.size());
}

TEST_F(KMIDataTest, PendingDataRequestIsPolledAndStoredByItsHandler)
{
  Answer("<Data>PENDING</Data>");
  kbool_t Pending = FALSE;
  ASSERT_EQ(SUCCESS, KMGetData(R, TRUE, 7, &Pending, nullptr, nullptr));
  EXPECT_EQ(TRUE, Pending);
  EXPECT_EQ(nullptr, R->Kuvo.CData);
  EXPECT_EQ(TRUE, KMPeerRequestsArePending(R));
  // Without a manager the question is not limited to one peer, and the request of peer1 is enough
  // for TRUE.
  EXPECT_EQ(TRUE, KMPeerRequestsArePending(nullptr));
  ASSERT_EQ(SUCCESS, KMGetData(R, TRUE, 8, &Pending, nullptr, nullptr));
  EXPECT_EQ(TRUE, Pending);
  EXPECT_EQ(1u, KMICalls.size()) << "no second request while one is pending";

  // The transaction is live for 60 seconds without a time limit of its own.
  KSched.Time += 61;
  EXPECT_EQ(FALSE, KMPeerRequestsArePending(R));
  // The clock is put back because the handler stamps the reply with the current time, which is
  // checked at the end.
  KSched.Time -= 61;

  ksocket_t *Late = LateReply("<Data><node NODEID=\"n1\" NODESTATE=\"Idle\"/></Data>", 0);
  // The request was made in iteration 8 at the latest, so the 11 found below shows that a late
  // reply is stamped with the iteration in which it arrives.
  KSched.Iteration = 11;
  EXPECT_EQ(SUCCESS, __KMClusterQueryGetData(Late, R, nullptr, nullptr, nullptr));
  // The element moves from the socket to R->Kuvo. It must be cleared in the socket, or releasing
  // the socket would free the tree the manager now holds.
  EXPECT_EQ(nullptr, Late->RDE) << "taken out of the socket";
  Release(Late);
  ASSERT_NE(nullptr, R->Kuvo.CData);
  EXPECT_EQ(11, R->WorkloadUpdateIteration);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), R->UTime);
}

TEST_F(KMIDataTest, LateFailureReplyDropsDataAndMakesTheManagerCorruptWithItsNodesDown)
{
  KRMFunc[krmtKuvo] = krmfunc_t{};
  // The table entry of this manager type is filled afresh, which puts KMFailure in place as its
  // failure function.
  KMLoadModule(&KRMFunc[krmtKuvo]);
  for (long Status : {148L, 500L}) {
    SCOPED_TRACE(Status);
    // The first status leaves the manager corrupt and the node down, so the second one starts from
    // an active manager and an idle node again.
    R->State = krmsActive;
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
    N->State = knsIdle;
    KNLAddNode(&R->NL, N, 1, true, nullptr);
    Answer("<Data><node NODEID=\"n1\" NODESTATE=\"Idle\"/></Data>");
    // Good data is stored first, so the null pointers below show that the failure dropped it.
    ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 7, nullptr, nullptr, nullptr));
    ksocket_t *Late = LateReply("<Data>ERROR</Data>", Status);
    EXPECT_EQ(FAILURE, __KMClusterQueryGetData(Late, R, nullptr, nullptr, nullptr));
    Release(Late);
    EXPECT_EQ(nullptr, R->Kuvo.CData);
    EXPECT_EQ(nullptr, R->Kuvo.WData);
    EXPECT_EQ(krmsCorrupt, R->State);
    EXPECT_EQ(knsDown, N->State);
  }
}

// -- cluster query

TEST_F(KMIDataTest, ClusterQueryMapsNodesWithHopCountOneAndTheGlobalNode)
{
  Answer("<Data><node NODEID=\"n1\" NODESTATE=\"Idle\"/><node NODEID=\"GLOBAL\" "
         "NODESTATE=\"Busy\"/><node NODEID=\"n2\" NODESTATE=\"idle\"/><node "
         "NODESTATE=\"Idle\"/></Data>");
  int Count = -1;
  // No KMGetData call comes first: with nothing stored, the cluster query fetches the reply
  // itself.
  ASSERT_EQ(SUCCESS, KMClusterQuery(R, &Count, nullptr, nullptr));
  EXPECT_EQ(2, Count) << "lower-case state and missing id are not nodes";
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n1", &N));
  EXPECT_EQ(1, N->HopCount);
  EXPECT_EQ(-1, N->SlotIndex);
  // The peer's global node is stored under the manager's name, which keeps it apart from a global
  // node of another manager.
  ASSERT_EQ(SUCCESS, KNodeFind("peer1-GLOBAL", &N));
  EXPECT_EQ(FAILURE, KNodeFind("n2", &N));
  EXPECT_EQ(TRUE, R->ResourceDataIsProcessed);

  // The same reply again: stale, nothing touched.
  ASSERT_EQ(SUCCESS, KNodeFind("n1", &N));
  // Mapping the node would set this back to 1. A 5 that survives shows that a reply already marked
  // as processed is not applied again.
  N->HopCount = 5;
  ASSERT_EQ(SUCCESS, __KMClusterQueryPostLoad(R, nullptr, nullptr));
  EXPECT_EQ(5, N->HopCount);
}

// A first report of thousands of nodes builds the manager's list as adding them one at a time
// does: in report order, a node reported twice listed once, and nodes the list held already
// (not yet seen by this manager) counted up in place rather than listed again.
TEST_F(KMIDataTest, LargeFirstReportListsNodesAsOneAtATimeAdds)
{
  const int Count = 3000;
  auto Name = [](int I) { return "big" + std::to_string(I); };
  // Two nodes listed before the report, one of them twice: their first entries count up.
  knode_t *Held[2] = {};
  // The two nodes are big0 and big7, both of which the report also names.
  for (int I = 0; I < 2; I++)
    ASSERT_EQ(SUCCESS, KNodeAdd(Name(I * 7).c_str(), &Held[I]));
  int At = 0;
  // The list becomes big0, big7, big0, each with a count of 1. The third entry is there to show
  // that a repeated node is counted up at its first position alone.
  for (knode_t *N : {Held[0], Held[1], Held[0]}) {
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&R->NL, At, N));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&R->NL, At++, 1));
  }
  // The entries were written by index, so the end of the list has to be marked by hand before it
  // is copied or counted.
  ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&R->NL, At));
  knl_t Want;
  // The expected list has to be copied before the query runs, because the query changes R->NL in
  // place.
  Want.Copy(R->NL);

  std::string Data = "<Data>";
  std::vector<int> Order;
  for (int I = 0; I < Count; I++) {
    Order.push_back(I);
    // Every fifth number repeats an earlier one: 10 is followed by 5, and 0 by a second 0. Since I
    // / 2 is never above I, a repeat comes after the node's first mention.
    if (I % 5 == 0)
      Order.push_back(I / 2); // reported again later in the same reply
  }
  for (int I : Order)
    Data += "<node NODEID=\"" + Name(I) + "\" NODESTATE=\"Idle\"/>";
  Answer(Data + "</Data>");
  ASSERT_EQ(SUCCESS, KMClusterQuery(R, nullptr, nullptr, nullptr));

  // The one-at-a-time road: a node is added when this manager had not seen it yet.
  std::vector<bool> Seen(static_cast<size_t>(Count), false);
  for (int I : Order) {
    // A repeat within the reply adds nothing. So big0, reported twice, rises from 1 to 2 and not
    // to 3.
    if (Seen[static_cast<size_t>(I)])
      continue;
    Seen[static_cast<size_t>(I)] = true;
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeFind(Name(I).c_str(), &N));
    KNLAddNode(&Want, N, 1, true, nullptr);
  }
  // Three entries were held and 2998 of the 3000 nodes are new, which gives 3001.
  ASSERT_EQ(Count + 1, KNLCount(&R->NL)) << "every node once, and the second entry held before";
  ASSERT_EQ(KNLCount(&Want), KNLCount(&R->NL));
  // The loop includes the index one past the last entry, so the end of both lists is compared too.
  for (int I = 0; I <= KNLCount(&Want); I++) {
    ASSERT_EQ(KNLReturnNodeAtIndex(&Want, I), KNLReturnNodeAtIndex(&R->NL, I)) << I;
    ASSERT_EQ(KNLGetTCAtIndex(&Want, I), KNLGetTCAtIndex(&R->NL, I)) << I;
  }
  EXPECT_EQ(2, KNLGetTCAtIndex(&R->NL, 0)) << "held before and reported: counted up";
  EXPECT_EQ(2, KNLGetTCAtIndex(&R->NL, 1));
  EXPECT_EQ(1, KNLGetTCAtIndex(&R->NL, 2)) << "the second entry of a node is left alone";
  EXPECT_EQ(Held[0], KNLReturnNodeAtIndex(&R->NL, 2));
  EXPECT_EQ(1, KNLGetTCAtIndex(&R->NL, Count));
  // The two first entries count 2 each, the repeated big0 counts 1, and the 2998 new nodes count 1
  // each: 4 + 1 + 2998 = 3003.
  EXPECT_EQ(Count + 3, KNLSumTC(&R->NL));
}

TEST_F(KMIDataTest, NodeNotReportedForMoreThanThreeHundredSecondsGoesDown)
{
  Answer("<Data><node NODEID=\"n1\" NODESTATE=\"Idle\"/><node NODEID=\"n2\" "
         "NODESTATE=\"Idle\"/></Data>");
  ASSERT_EQ(SUCCESS, KMClusterQuery(R, nullptr, nullptr, nullptr));
  knode_t *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n2", &N2));
  const long Reported = KSched.Time;
  // This is the time the silence is measured from. Later replies leave n2 out, so it is not moved
  // forward.
  N2->ATime = static_cast<unsigned long>(Reported);
  N2->State = knsIdle;
  for (long Later : {300L, 301L}) {
    SCOPED_TRACE(Later);
    // Counted from the first report and not from the round before, so the rounds stand exactly 300
    // and 301 seconds after it.
    KSched.Time = Reported + Later;
    Answer("<Data><node NODEID=\"n1\" NODESTATE=\"Idle\"/></Data>");
    // Both parts of the stored reply are marked as processed; otherwise the query would work from
    // the old reply, which still lists n2.
    R->ResourceDataIsProcessed = TRUE;
    R->WorkloadDataIsProcessed = TRUE;
    ASSERT_EQ(SUCCESS, KMClusterQuery(R, nullptr, nullptr, nullptr));
    EXPECT_EQ((Later == 300) ? knsIdle : knsDown, N2->State) << "down only after 300 seconds";
  }
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("n1", &N1));
  EXPECT_NE(knsDown, N1->State);
}

TEST_F(KMIDataTest, QueriesOfAnInactiveManagerAreSkipped)
{
  // All three calls check the state before sending. The cluster and workload queries word their
  // refusals differently, so their messages are compared separately.
  R->State = krmsDown;
  char EMsg[KMAX_LINE];
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KMClusterQuery(R, nullptr, EMsg, &SC));
  EXPECT_STREQ("rm is down", EMsg);
  EXPECT_EQ(kscBadState, SC);
  EXPECT_EQ(FAILURE, KMWorkloadQuery(R, nullptr, nullptr, EMsg, &SC));
  EXPECT_STREQ("bad state - Down", EMsg);
  EXPECT_EQ(FAILURE, KMGetData(R, FALSE, 1, nullptr, EMsg, &SC));
  EXPECT_TRUE(KMICalls.empty());
}

// -- workload query

TEST_F(KMIDataTest, WorkloadQueryCreatesJobsUnderTheirGlobalIdAndSkipsUnexpectedStates)
{
  Answer("<Data><job JobID=\"peer.7\" GJID=\"home.7\" State=\"Idle\" User=\"root\" Group=\"root\"/>"
         "<job JobID=\"peer.8\" State=\"Deferred\"/><job JobID=\"peer.9\" State=\"idle\"/>"
         "</Data>");
  // Unlike the cluster query tests, the workload tests load the reply with KMGetData first and let
  // the query read what is stored.
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
  // The reported jobs belong to root, which would otherwise not be allowed. The setting is global
  // and is put back at the end.
  KSched.AllowRootJobs = TRUE;
  int Count = -1, New = -1;
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, &Count, &New, nullptr, nullptr));
  // peer.7 and peer.8 count as reported. Deferred is a known state but not one expected from a
  // peer, so peer.8 makes no job and New is 1.
  EXPECT_EQ(2, Count) << "the lower-case state is no state";
  EXPECT_EQ(1, New);
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("home.7", &J, kjsmExtended));
  Jobs.push_back(J);
  EXPECT_EQ(FAILURE, KJobFind("peer.8", &J, kjsmExtended));
  // The job is filed under home.7; the basic search does not know the peer's own id for it.
  EXPECT_EQ(FAILURE, KJobFind("peer.7", &J, kjsmBasic));
  EXPECT_EQ(TRUE, R->WorkloadDataIsProcessed);
  KSched.AllowRootJobs = FALSE;
}

// A reply asked for before the server's own change of a job (a cancel of a queued job, a
// start) and applied after it leaves the job as the server left it, whether the reply came
// at once or later through its transaction; the next reply, asked for after the change, sets
// what it reports. A change the server did not stamp is overwritten.
TEST_F(KMIDataTest, AReplyAskedForBeforeTheServersOwnChangeDoesNotUndoIt)
{
  struct Row {
    const char *Name;
    bool Late; // the reply comes later, through the pending transaction
    std::function<void(kjob_t *)> Change; // what the server does once the reply was asked for
    KJobStateEnum WantStale, WantFresh;   // both replies report the job idle
  };
  const auto Cancel = [](kjob_t *J) {
    // The flag is set before the call, so the job is already marked as cancelled when it is taken
    // out of the queue.
    bmset(&J->IFlags, kjifWasCanceled);
    KRMJobCancelledInQueue(J);
  };
  const Row Rows[] = {
      {"a queued job cancelled", false, Cancel, kjsRemoved, kjsIdle},
      {"a queued job cancelled, the reply coming later", true, Cancel, kjsRemoved, kjsIdle},
      {"a job started", false,
       [](kjob_t *J) {
         KJobSetState(J, kjsRunning);
         // The stamp is what protects a change: it is compared with the time at which the reply
         // was asked for. The last row sets a state without it, and the peer's Idle wins.
         KJobStampState(J);
       },
       kjsRunning, kjsIdle},
      {"a change the server did not stamp", false, [](kjob_t *J) { KJobSetState(J, kjsHold); },
       kjsIdle, kjsIdle},
  };
  KSched.AllowRootJobs = TRUE;
  // Each row gets its own id, home.51 to home.54, so a job left by one row cannot be found by the
  // next.
  int Seq = 50;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string ID = "home." + std::to_string(++Seq);
    const std::string Reply = "<Data><job JobID=\"" + ID +
                              "\" State=\"Idle\" User=\"root\" Group=\"root\"/></Data>";
    // A round trip with a new iteration number, but without the workload query: the tests below
    // place a change between asking for the reply and applying it.
    const auto Fetch = [&]() {
      KSched.Iteration++;
      Answer(Reply.c_str());
      ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
    };
    Fetch();
    ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &J, kjsmExtended));
    Jobs.push_back(J);
    ASSERT_EQ(kjsIdle, J->State);
    // The reply is asked for, then the server changes the job, then the reply is applied.
    if (W.Late) {
      KSched.Iteration++;
      Answer("<Data>PENDING</Data>");
      kbool_t Pending = FALSE;
      // The request is sent here, so this moment decides the age of the reply, not the later one
      // at which the handler gets it.
      ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, KSched.Iteration, &Pending, nullptr, nullptr));
      ASSERT_EQ(TRUE, Pending);
      W.Change(J);
      ksocket_t *S = LateReply(Reply.c_str(), 0);
      ASSERT_EQ(SUCCESS, __KMClusterQueryGetData(S, R, nullptr, nullptr, nullptr));
      Release(S);
      KUITransactionsReset(); // the poll is done with the transaction once it is handled
    } else {
      Fetch();
      W.Change(J);
    }
    ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *Live = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &Live, kjsmExtended));
    // The same job object must come back. An equal state on a second job made from the reply would
    // hide that the first was lost.
    ASSERT_EQ(J, Live);
    EXPECT_EQ(W.WantStale, J->State) << "the reply asked for before the change";
    // Although the stale state is refused, the job was listed. Without the new iteration it could
    // be taken for one the peer no longer reports.
    EXPECT_EQ(KSched.Iteration, J->UIteration) << "the job counts as reported";
    Fetch();
    ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KJobFind(ID.c_str(), &Live, kjsmExtended));
    ASSERT_EQ(J, Live);
    // A newer reply wins even over a cancel: the peer still lists the job, so it is idle again.
    EXPECT_EQ(W.WantFresh, J->State) << "the reply asked for after the change";
  }
  KSched.AllowRootJobs = FALSE;
}

TEST_F(KMIDataTest, MigratedJobIsFollowedToCompletionAtThePeer)
{
  KSched.AllowRootJobs = TRUE;
  Answer("<Data><job JobID=\"peer.3\" GJID=\"home.3\" State=\"Running\" User=\"root\" "
         "Group=\"root\"/></Data>");
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("home.3", &J, kjsmExtended));
  // Being the destination marks the job as handed over to the peer, so its next report is an
  // update of a migrated job.
  J->DestinationRM = R;

  // The next report: completed there.
  Answer("<Data><job JobID=\"peer.3\" GJID=\"home.3\" State=\"Completed\" User=\"root\" "
         "Group=\"root\"/></Data>");
  KSched.Iteration++;
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  int Count = -1;
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, &Count, nullptr, nullptr, nullptr));
  // A completed job still counts as reported, although it leaves the live jobs in the same call.
  EXPECT_EQ(1, Count);
  EXPECT_EQ(FAILURE, KJobFind("home.3", &J, kjsmBasic)) << "no longer a live job";
  kjob_t *CJ = nullptr;
  // Completed jobs are kept apart from live ones and have their own search, so one lookup has to
  // fail and the other succeed.
  EXPECT_EQ(SUCCESS, KJobCFind("home.3", &CJ, kjsmExtended));
  KSched.AllowRootJobs = FALSE;
}

// The peer reports the manager that runs the job under its own name; one of ours with the
// same name must not take the job over.
TEST_F(KMIDataTest, PeerManagerNameNeverRepointsTheJobAtOneOfOurs)
{
  krm_t *Local = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("local", &Local));
  KSched.AllowRootJobs = TRUE;
  Answer("<Data><job JobID=\"peer.7\" GJID=\"home.7\" State=\"Running\" DRM=\"local\" "
         "User=\"root\" Group=\"root\"/></Data>");
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("home.7", &J, kjsmExtended));
  // This covers the path that creates the job. Setting the destination to R and reporting the job
  // again covers the update path, which must not follow the name either.
  EXPECT_NE(Local, J->DestinationRM);
  J->DestinationRM = R;

  Answer("<Data><job JobID=\"peer.7\" GJID=\"home.7\" State=\"Running\" DRM=\"local\" "
         "User=\"root\" Group=\"root\"/></Data>");
  KSched.Iteration++;
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KJobFind("home.7", &J, kjsmExtended));
  EXPECT_EQ(R, J->DestinationRM) << "an update keeps the peer as the destination";
  KSched.AllowRootJobs = FALSE;
}

TEST_F(KMIDataTest, JobThePeerCannotStartIsPulledBackUnlessItTimedOut)
{
  KSched.AllowRootJobs = TRUE;
  Answer("<Data><job JobID=\"peer.4\" GJID=\"home.4\" State=\"Idle\" User=\"root\" "
         "Group=\"root\"/><job JobID=\"peer.6\" GJID=\"home.6\" State=\"Idle\" User=\"root\" "
         "Group=\"root\"/></Data>");
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  kjob_t *J4 = nullptr, *J6 = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("home.4", &J4, kjsmExtended));
  ASSERT_EQ(SUCCESS, KJobFind("home.6", &J6, kjsmExtended));
  // Both jobs were created by a reply without a block reason. They become handed-over jobs here,
  // before the reply that blocks them.
  J4->DestinationRM = R;
  J6->DestinationRM = R;

  Answer("<Data><job JobID=\"peer.4\" GJID=\"home.4\" State=\"Idle\" User=\"root\" "
         "Group=\"root\" BlockReason=\"NoResource: too big\"/><job JobID=\"peer.6\" "
         "GJID=\"home.6\" State=\"Idle\" User=\"root\" Group=\"root\" "
         "BlockReason=\"NoResource: start timed out\"/></Data>");
  // Answers are used in order: the first goes to KMGetData, and this one to the cancel that the
  // workload query sends.
  Answer("<Data>cancelled</Data>"); // the pull-back's cancel at the peer
  KSched.Iteration++;
  ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  // Cleared after the load, so what is counted below was sent by the workload query itself.
  KMICalls.clear();
  ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(1u, KMICalls.size()) << "only the job that did not time out is cancelled there";
  kxml_t *RE = LastRequest();
  EXPECT_EQ("cancel", Attr(RE, "action"));
  // The cancel names the job by its global id, not by the peer's own id.
  EXPECT_EQ("home.4", Attr(RE, "GJID"));
  KXMLDestroyE(&RE);
  for (kjob_t *J : {J4, J6}) {
    SCOPED_TRACE(J->Name);
    bool Noted = false;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      Noted |= strcmp(M->Data, "job cannot be started on RM 'peer1' - NoResource") == 0;
    EXPECT_TRUE(Noted);
  }
  EXPECT_EQ(nullptr, J4->DestinationRM) << "back in the local queue";
  EXPECT_EQ(R, J6->DestinationRM) << "a time-out leaves it at the peer";
  KSched.AllowRootJobs = FALSE;
}

TEST_F(KMIDataTest, SilentJobHandedToThePeerEndsAsCompletedNotCanceled)
{
  // A job handed to the peer may start and end there between two reports: once the peer no
  // longer lists it, it ended there. Only a job the peer merely reported is taken as canceled.
  struct Row { const char *Name; const char *Job; bool HandedOver; KJobStateEnum State, Want; };
  const Row Rows[] = {
      {"handed over, idle here", "home.30", true, kjsIdle, kjsCompleted},
      {"handed over, held here", "home.31", true, kjsHold, kjsCompleted},
      {"only reported by the peer, idle", "home.32", false, kjsIdle, kjsRemoved},
  };
  // With no purge time configured, the built-in limits on silence decide. A silence of 100 seconds
  // for a job 600 seconds old is past them.
  KSched.JobPurgeTime = 0;
  R->NC = 1;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = NewJob(Rw.Job);
    ASSERT_NE(nullptr, J);
    J->SubmitRM = R;
    // The destination is the one difference between the first and the last row, and it decides
    // between completed and removed.
    J->DestinationRM = Rw.HandedOver ? R : nullptr;
    J->State = Rw.State;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - 600);
    J->ATime = KSched.Time - 100;
    Answer("<Data/>");
    // The empty reply of the row before is marked as used up, so the next load really asks again.
    R->ResourceDataIsProcessed = TRUE;
    R->WorkloadDataIsProcessed = TRUE;
    ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    // The query has retired the job, so pointers to the live job must not be kept here.
    Jobs.clear();
    kjob_t *F = nullptr;
    EXPECT_EQ(FAILURE, KJobFind(Rw.Job, &F, kjsmBasic)) << "retired";
    kjob_t *C = nullptr;
    // The final state is read from the completed record, since the live job is gone.
    ASSERT_EQ(SUCCESS, KJobCFind(Rw.Job, &C, kjsmExtended));
    EXPECT_EQ(Rw.Want, C->State);
  }
}

// A reply asked for before the server handed a job to the peer (or started or requeued it)
// cannot list it: the job is not retired by that reply, only by one asked for after.
TEST_F(KMIDataTest, AReplyAskedForBeforeAJobWasHandedOverDoesNotRetireIt)
{
  // ChangedAfterAsk says on which side of the request the job is stamped. The silence is long
  // enough for retirement in all rows, so the stamp alone makes the difference.
  struct Row { const char *Name; const char *Job; bool ChangedAfterAsk; KJobStateEnum State, Want; };
  const Row Rows[] = {
      {"handed over after the reply was asked for", "home.40", true, kjsIdle, kjsCompleted},
      {"started after the reply was asked for", "home.41", true, kjsRunning, kjsCompleted},
      {"handed over before the reply was asked for", "home.42", false, kjsIdle, kjsCompleted},
  };
  KSched.JobPurgeTime = 0;
  R->NC = 1;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = NewJob(Rw.Job);
    ASSERT_NE(nullptr, J);
    J->SubmitRM = R;
    J->DestinationRM = R;
    J->State = Rw.State;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - 600);
    J->ATime = KSched.Time - 100;
    // Stamped before the request, the job should have been listed in the reply, so its absence
    // counts and it is retired at once.
    if (!Rw.ChangedAfterAsk)
      KJobStampState(J);
    Answer("<Data/>");
    R->ResourceDataIsProcessed = TRUE;
    R->WorkloadDataIsProcessed = TRUE;
    ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
    // Stamped after the request, the job could not be in the reply yet, so its absence says
    // nothing about it.
    if (Rw.ChangedAfterAsk)
      KJobStampState(J);
    ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *F = nullptr;
    if (Rw.ChangedAfterAsk) {
      ASSERT_EQ(SUCCESS, KJobFind(Rw.Job, &F, kjsmBasic)) << "kept by the older reply";
      EXPECT_EQ(Rw.State, F->State);
      // The next reply is asked for after the change and does not list the job either.
      Answer("<Data/>");
      R->ResourceDataIsProcessed = TRUE;
      R->WorkloadDataIsProcessed = TRUE;
      // This request is newer than the stamp. The job is still missing from the reply, and now
      // that retires it.
      ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 6, nullptr, nullptr, nullptr));
      ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    }
    Jobs.clear();
    EXPECT_EQ(FAILURE, KJobFind(Rw.Job, &F, kjsmBasic)) << "retired";
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Rw.Job, &C, kjsmExtended));
    EXPECT_EQ(Rw.Want, C->State);
  }
}

TEST_F(KMIDataTest, SilentJobsAreRetiredAfterThePurgeTime)
{
  // Age is the time since submission and Silent the time since the job was last reported, both in
  // seconds before now.
  struct Row { const char *Name; const char *Job; long Age; long Silent; bool Retired; };
  // A job 30 seconds old is kept at 59 seconds of silence and retired at 61; one 600 seconds old
  // is kept at 15 and retired at 16. New jobs get longer because the peer may not list them at
  // once.
  const Row Rows[] = {{"young, 59 s silent", "home.20", 30, 59, false},
                      {"young, 61 s silent", "home.21", 30, 61, true},
                      {"old, 15 s silent", "home.22", 600, 15, false},
                      {"old, 16 s silent", "home.23", 600, 16, true}};
  KSched.JobPurgeTime = 0;
  R->NC = 1; // a peer reporting nodes
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = NewJob(Rw.Job);
    ASSERT_NE(nullptr, J);
    J->SubmitRM = R;
    J->DestinationRM = R;
    J->State = kjsIdle;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - Rw.Age);
    // The last report is set back by hand, so the clock can stand still and rows do not shift each
    // other's times.
    J->ATime = KSched.Time - Rw.Silent;
    Answer("<Data/>");
    R->ResourceDataIsProcessed = TRUE;
    R->WorkloadDataIsProcessed = TRUE;
    ASSERT_EQ(SUCCESS, KMGetData(R, FALSE, 5, nullptr, nullptr, nullptr));
    ASSERT_EQ(SUCCESS, KMWorkloadQuery(R, nullptr, nullptr, nullptr, nullptr));
    kjob_t *F = nullptr;
    EXPECT_EQ(Rw.Retired ? FAILURE : SUCCESS, KJobFind(Rw.Job, &F, kjsmBasic));
    // A job that was kept is removed here, or it would still be in the job table when the next row
    // runs its query.
    if (!Rw.Retired)
      KJobRemove(&J);
    Jobs.clear();
  }
}
