/*
 * Checks how one request read from a socket is authenticated, authorized, handed to a handler from
 * the KUI table and answered, and how commands are then recorded and published. The first fixture
 * puts one recording handler into two KUI slots and sends request text through a Conn, so a test
 * can compare both the reply text and what the handler was given. The later tests call the keyword
 * services and KUIRecordCommand directly, with doubles set into the node and bus directories. All
 * of this works on process-wide state such as KSched, KStat and KUI, so tests reset it before they
 * set up their case.
 */
#include "KSysRequest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "KBusDir.h"
#include "KEvent.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUIRequestTestUtil.h"
#include "kuvo-global.h"

using namespace kuitest;

namespace {

// What the test keyword service saw, and what it answers.
struct LegacyCall {
  // Counts handler calls until SetUp or a table row clears it. A zero after a refusal shows that
  // the request was turned away before dispatch.
  int Calls = 0;
  // Copies, because the request and its connection are gone once Serve has returned.
  std::string Args, Auth;
  long Space = 0;
  bool Granted = false, Owner = false;
  // The handler's return value, which the server turns into the status digit: SUCCESS gives SC=1,
  // FAILURE gives SC=0.
  int Result = SUCCESS;
  const char *Text = "listing";
} Legacy;

// Has the signature of a keyword handler: arguments come in through RBuffer, text goes out through
// SBuffer, and *SBufSize is the room for that text. It records its inputs before answering, so a
// test can also inspect calls that are made to fail.
int TestLegacy(char *RBuffer, char *SBuffer, kbitmap_t *AFlags, char *Auth, long *SBufSize)
{
  Legacy.Calls++;
  Legacy.Args = RBuffer;
  Legacy.Auth = Auth;
  Legacy.Space = *SBufSize;
  // The two access bits are kept apart, since a requestor may reach the handler with owner access
  // and without full access.
  Legacy.Granted = bmisset(AFlags, kcalGranted);
  Legacy.Owner = bmisset(AFlags, kcalOwner);
  snprintf(SBuffer, static_cast<size_t>(*SBufSize), "%s", Legacy.Text);
  return Legacy.Result;
}

class KSysProcessRequestTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ResetServer();
    // Replaced as a whole, so a changed Result or Text does not carry over into the next test.
    Legacy = LegacyCall{};
    // Only these two services get the test handler. The kjobctl slot is left alone, and the row
    // that expects a "(func)" error relies on it having no handler.
    KUI[kcsRsvShow].Func = TestLegacy;
    KUI[kcsShowEstimatedStartTime].Func = TestLegacy;
  }
  void TearDown() override { KSysRequestReset(); }

  // Serves Text as a keyword request authenticated as RID and returns the reply payload.
  std::string Serve(const char *Text, const char *RID, int *RC = nullptr)
  {
    // The connection lives for one request. A null RID stands for a request that carries no
    // authenticated user.
    Conn C(kwpAVP, RID);
    C.Request(Text);
    int R = KSysProcessRequest(&C.S, TRUE);
    if (RC != nullptr)
      *RC = R;
    return C.Reply();
  }
};

} // namespace

TEST_F(KSysProcessRequestTest, HandlerResultIsTheStatusDigitOfASixteenCharacterHeader)
{
  // Starts at the opposite of the expected value, so the check below also shows that Serve wrote
  // it.
  int RC = FAILURE;
  EXPECT_EQ("SC=1        ARG=listing", Serve("CMD=showres AUTH=alice ARG=6 ALL 0 r1", "alice", &RC));
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ("6 ALL 0 r1", Legacy.Args);
  EXPECT_EQ("alice", Legacy.Auth);
  // The handler is offered the buffer less its header: four characters of "SC=1", eight blanks and
  // four of "ARG=" make 16.
  EXPECT_EQ(KGlobalReqBufSize - 16, Legacy.Space);
  const char *Buffer = KGlobalReqBuf; // allocated once, then reused

  // The handler's failure changes just the status digit. The header keeps its width and the
  // handler's text is still delivered.
  Legacy.Result = FAILURE;
  Legacy.Text = "no such reservation";
  EXPECT_EQ("SC=0        ARG=no such reservation",
            Serve("CMD=showres AUTH=alice ARG=6 ALL 0 r1", "alice", &RC));
  EXPECT_EQ(SUCCESS, RC) << "a failing handler still served the command";
  EXPECT_EQ(Buffer, KGlobalReqBuf);
}

// These replies are built without a handler and have a single blank before ARG=, unlike the padded
// header of a served command. Each row must also return FAILURE.
TEST_F(KSysProcessRequestTest, MalformedRequestsGetTheirErrorReplies)
{
  struct Row {
    const char *Name, *Request, *Want;
  };
  // Everything after ARG= is argument text, so the words CMD= and AUTH= do not count there. In
  // "AUTH=alice ARG=CMD=showres" the command is therefore reported as missing, although its name
  // is in the request.
  const Row Rows[] = {
    {"no ARG=", "CMD=showres AUTH=alice", "SC=0 ARG=ERROR:    cannot locate command args\n"},
    {"no CMD=", "AUTH=alice ARG=6 ALL 0 r1", "SC=0 ARG=ERROR:    cannot locate command\n"},
    {"CMD= only after ARG=", "AUTH=alice ARG=CMD=showres", "SC=0 ARG=ERROR:    cannot locate command\n"},
    {"AUTH= after ARG= belongs to the arguments", "CMD=showres ARG=AUTH=alice",
     "SC=0 ARG=ERROR:    cannot locate authentication\n"},
    {"unknown service", "CMD=nosuch AUTH=alice ARG=",
     "SC=0 ARG=ERROR:    cannot support service 'nosuch' (service)\n"},
    {"service names keep their case", "CMD=SHOWRES AUTH=alice ARG=",
     "SC=0 ARG=ERROR:    cannot support service 'SHOWRES' (service)\n"},
    {"known service without handler", "CMD=kjobctl AUTH=alice ARG=",
     "SC=0 ARG=ERROR:    cannot support service 'kjobctl' (func)\n"},
    {"empty requestor", "CMD=showres AUTH= ARG=6 ALL 0 r1",
     "SC=0 ARG=ERROR:    cannot authenticate client\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int RC = SUCCESS;
    EXPECT_EQ(R.Want, Serve(R.Request, "alice", &RC));
    EXPECT_EQ(FAILURE, RC);
  }
  // Checked once after the loop: the count is not cleared between rows, so a single stray call in
  // one of them would show.
  EXPECT_EQ(0, Legacy.Calls);
}

TEST_F(KSysProcessRequestTest, RequestorWithoutServiceAccessIsRefusedWithTheExactText)
{
  // showstart gives no access at level 5; level 4 has full access.
  int RC = SUCCESS;
  EXPECT_EQ("SC=0 ARG=ERROR:    user 'alice' is not authorized to run command 'showstart'\n\n",
            Serve("CMD=showstart AUTH=alice ARG=job.1", "alice", &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(0, Legacy.Calls);

  // The same request is served once alice is listed at level 4, which shows that the refusal came
  // from her level and not from the request's form.
  AddAdmin(4, "alice");
  EXPECT_EQ("SC=1        ARG=listing", Serve("CMD=showstart AUTH=alice ARG=job.1", "alice"));
  EXPECT_TRUE(Legacy.Granted);
}

// Owner access is enough to be served. The restriction travels to the handler as kcalOwner set
// with kcalGranted clear.
TEST_F(KSysProcessRequestTest, OwnerOnlyAccessReachesTheHandlerAsOwner)
{
  // showres gives level 5 access to the requestor's own objects.
  EXPECT_EQ("SC=1        ARG=listing", Serve("CMD=showres AUTH=bob ARG=6 ALL 0 r1", "bob"));
  EXPECT_TRUE(Legacy.Owner);
  EXPECT_FALSE(Legacy.Granted);
}

TEST_F(KSysProcessRequestTest, OnlyTheAuthenticatedRequestorIsServed)
{
  // The three refused rows share this text, whichever way the authentication failed.
  const std::string Refused = "SC=0 ARG=ERROR:    cannot authenticate client\n";
  struct Row {
    const char *Name, *Request, *RID;
    bool Served;
  };
  // The AUTH= name must agree with the user the connection was authenticated as, and for a plain
  // user the comparison ends at the colon: "alice:extra" matches "alice". A PEER: name is not
  // accepted on its text alone, even when both sides agree.
  const Row Rows[] = {
    {"same user", "CMD=showres AUTH=alice ARG=6 ALL 0 r1", "alice", true},
    {"text after a colon is ignored", "CMD=showres AUTH=alice:extra ARG=6 ALL 0 r1", "alice", true},
    {"another user named", "CMD=showres AUTH=root ARG=6 ALL 0 r1", "alice", false},
    {"unsigned request", "CMD=showres AUTH=alice ARG=6 ALL 0 r1", nullptr, false},
    {"peer name without the peer's key", "CMD=showres AUTH=PEER:west ARG=6 ALL 0 r1", "PEER:west",
     false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // SetUp runs once for the whole table, so the count has to be cleared for each row.
    Legacy.Calls = 0;
    std::string Got = Serve(R.Request, R.RID);
    if (R.Served) {
      EXPECT_EQ("SC=1        ARG=listing", Got);
      EXPECT_EQ(1, Legacy.Calls);
    } else {
      EXPECT_EQ(Refused, Got);
      EXPECT_EQ(0, Legacy.Calls);
    }
  }
}

TEST_F(KSysProcessRequestTest, PeerEntriesMatchOnlyAuthenticatedPeers)
{
  AddAdmin(2, "PEER:west");
  kpsi_t *West = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("west", &West));

  // The peer, authenticated by its own entry, holds level 2 and may use showstart.
  {
    Conn C(kwpAVP, "PEER:west");
    // Ties the request to the peer's entry. The same AUTH= name and RID without an entry are
    // refused in the previous test.
    C.S.P = West;
    C.Request("CMD=showstart AUTH=PEER:west ARG=job.1");
    EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
    EXPECT_EQ("SC=1        ARG=listing", C.Reply());
    // The part after the colon is kept for a peer, so the handler can tell peer west from a user
    // named west.
    EXPECT_EQ("PEER:west", Legacy.Auth);
  }
  // A user of the same name does not.
  Legacy.Calls = 0;
  EXPECT_EQ("SC=0 ARG=ERROR:    user 'west' is not authorized to run command 'showstart'\n\n",
            Serve("CMD=showstart AUTH=west ARG=job.1", "west"));
  EXPECT_EQ(0, Legacy.Calls);
}

TEST_F(KSysProcessRequestTest, UnreadableRequestIsAnsweredAndRemembered)
{
  struct Row {
    const char *Name;
    bool Drop;
  };
  // Both rows fail and remember the bad request; DefaultDropBadRequest decides only whether the
  // client gets a reply.
  for (const Row &R : {Row{"answered", false}, Row{"dropped", true}}) {
    SCOPED_TRACE(R.Name);
    KSched.DefaultDropBadRequest = R.Drop;
    // Cleared per row, so the non-empty check below cannot be met by the message of the row
    // before.
    KSched.UIBadRequestMsg.clear();
    Conn C(kwpAVP, nullptr);
    KUStrCpy(C.S.RemoteHost, "node7", sizeof(C.S.RemoteHost));
    // A length line announcing more than ever comes.
    ASSERT_EQ(9, write(C.Peer, "00000400\n", 9));
    // Ends the sending direction, so the server's read meets end of file instead of waiting for
    // the announced bytes. The other direction stays open for the reply.
    shutdown(C.Peer, SHUT_WR);
    EXPECT_EQ(FAILURE, KSysProcessRequest(&C.S, FALSE));
    // The server's descriptor is given up in both rows. The reply can still be read afterwards
    // from the peer's end of the connection.
    EXPECT_EQ(-1, C.S.sd);
    EXPECT_FALSE(KSched.UIBadRequestMsg.empty());
    EXPECT_STREQ("node7", KSched.UIBadRequestor);
    std::string Got = C.Reply();
    if (R.Drop) {
      EXPECT_EQ("", Got);
    } else {
      EXPECT_EQ(0u, Got.find("SC=0 ARG=")) << Got;
      // The client is told the same message that the scheduler remembers.
      EXPECT_NE(std::string::npos, Got.find(KSched.UIBadRequestMsg)) << Got;
      EXPECT_EQ(ksfEGServer, C.S.StatusCode);
    }
  }
}

TEST(KUIKeywordServices, MalformedArgumentsGetTheirReplies)
{
  ResetServer();
  KParReset();
  char Out[512];
  long Size = sizeof(Out);
  struct Row {
    const char *Name;
    int (*F)(char *, char *, kbitmap_t *, char *, long *);
    const char *Args, *Want;
  };
  const Row Rows[] = {
    {"checknode needs two tokens", KUINodeShow, "node1", "ERROR:  cannot process request\n"},
    {"checkjob needs XML", KUIJobShow, "job.1", "ERROR:  cannot process request\n"},
    {"showres of an unknown partition", KUIRsvShow, "6 nosuch 0 r1",
     "ERROR:  invalid partition, nosuch, specified\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The services take a writable argument buffer, so each row hands over its own copy instead of
    // the literal.
    std::string Args = R.Args;
    char Auth[] = "alice";
    EXPECT_EQ(FAILURE, R.F(Args.data(), Out, nullptr, Auth, &Size));
    EXPECT_STREQ(R.Want, Out);
  }
  KSysRequestReset();
}

TEST(KUIKeywordServices, ShowresHandlesJobAndNodeTypesOnly)
{
  ResetServer();
  KParReset();
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("west", &P));
  char Out[512];
  long Size = sizeof(Out);
  char Auth[] = "alice";

  // The four words are object type, partition, flags and name. The partition is known here, so the
  // refusal is about the type alone.
  char Bad[] = "3 west 0 r1";
  EXPECT_EQ(FAILURE, KUIRsvShow(Bad, Out, nullptr, Auth, &Size));
  EXPECT_STREQ("ERROR:    reservation type '3' not handled\n", Out);

  // Node listings are wrapped in a response element when the scheduler asks for it. The
  // node side of the listing is a recording double here: it sees the requestor, the name
  // and the partition, and adds nothing.
  static std::string NodeSideCall;
  // The double captures nothing and reaches this string through its static storage. Clearing it
  // keeps a repeated run of the test from seeing the old call.
  NodeSideCall.clear();
  knodedir_t D{};
  D.ShowRsv = [](const char *A, const char *RID, kpar_t *SP, kbitmap_t *, kxml_t *, char *) {
    NodeSideCall = std::string(A) + " " + RID + " " + SP->Name;
    return SUCCESS;
  };
  KNodeDirSet(&D);
  bmset(&KSched.Flags, kschedfWrapInResponseTag);
  char Node[64];
  snprintf(Node, sizeof(Node), "%d west 0 n1", kxoNode);
  EXPECT_EQ(SUCCESS, KUIRsvShow(Node, Out, nullptr, Auth, &Size));
  KNodeRegister();
  EXPECT_EQ("alice n1 west", NodeSideCall);
  // The first 15 characters are the 10 of "<Response>" and the 5 of "<Data". The job listing below
  // runs with the same flag set and must still begin with "<Data".
  EXPECT_EQ(0, strncmp(Out, "<Response><Data", 15)) << Out;
  char Job[64];
  snprintf(Job, sizeof(Job), "%d west 0 r1", kxoJob);
  EXPECT_EQ(SUCCESS, KUIRsvShow(Job, Out, nullptr, Auth, &Size));
  EXPECT_EQ(0, strncmp(Out, "<Data", 5)) << Out;

  // A type or flag word out of range or malformed is refused; cut to 32 bits the first
  // would read as a job.
  struct Row {
    const char *Name;
    std::string Args, Want;
  };
  // Adds 2 to the power of 32, which leaves the low 32 bits equal to kxoJob. The range check
  // therefore has to see the full value, before any narrowing.
  const std::string Wrapped = std::to_string(4294967296L + kxoJob);
  // The type is limited to the largest 32-bit signed value and the flags to the largest 64-bit
  // one. A word is judged whole, so "4x" is refused and not read as 4.
  const Row Rows[] = {
      {"type cut to 32 bits", Wrapped + " west 0 r1",
       "ERROR:  invalid request - '" + Wrapped + "' is outside 0 to 2147483647\n"},
      {"negative type", "-1 west 0 r1", "ERROR:  invalid request - '-1' is outside 0 to 2147483647\n"},
      {"type not a number", "job west 0 r1", "ERROR:  invalid request - 'job' is not a number\n"},
      {"flags past 64 bits", std::to_string(kxoJob) + " west 99999999999999999999 r1",
       "ERROR:  invalid request - '99999999999999999999' is outside 0 to 9223372036854775807\n"},
      {"flags with text after them", std::to_string(kxoJob) + " west 4x r1",
       "ERROR:  invalid request - '4x' is not a number\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Args = R.Args;
    EXPECT_EQ(FAILURE, KUIRsvShow(Args.data(), Out, nullptr, Auth, &Size));
    EXPECT_EQ(R.Want, Out);
  }
  KParReset();
  KSysRequestReset();
}

TEST(KUIRecordCommand, SchedulerCommandEventsSkipQueries)
{
  struct Row {
    const char *Name;
    KRecordEventTypeEnum List;
    KSvcEnum Service;
    bool ReadOnly, Recorded;
  };
  // With krelSchedCommand, queries are left out. The read-only flag makes a kcsKSchedCtl request
  // count as a query but does not affect kcsCredCtl. krelAllSchedCommand records the query too.
  const Row Rows[] = {
    {"changing command", krelSchedCommand, kcsKJobCtl, false, true},
    {"query", krelSchedCommand, kcsKShow, false, false},
    {"read-only control request", krelSchedCommand, kcsKSchedCtl, true, false},
    {"read-only flag on another command", krelSchedCommand, kcsCredCtl, true, true},
    {"every command", krelAllSchedCommand, kcsKShow, false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ResetServer();
    KStatReset();
    // Set in every row, so the last row has both bits and shows that the wider one prevails.
    bmset(&KSched.RecordEventList, krelSchedCommand);
    bmset(&KSched.RecordEventList, R.List);
    FILE *F = tmpfile();
    ASSERT_NE(nullptr, F);
    KStat.eventfp = F;
    Conn C(kwpS32, "alice");
    KUStrCpy(C.S.RemoteHost, "node7", sizeof(C.S.RemoteHost));
    if (R.ReadOnly)
      bmset(&C.S.Flags, ksftReadOnlyCommand);
    // SUCCESS is expected also in the rows where nothing is recorded: skipping an event is not an
    // error.
    EXPECT_EQ(SUCCESS, KUIRecordCommand(&C.S, R.Service, SUCCESS, "alice"));
    // The global pointer is cleared before the stream is closed, so nothing later can write
    // through it.
    KStat.eventfp = nullptr;
    // C requires a repositioning call between writing to a stream and reading from it; this one
    // also goes back to the start.
    rewind(F);
    char Line[2048] = {};
    size_t N = fread(Line, 1, sizeof(Line) - 1, F);
    fclose(F);
    std::string Text(Line, N);
    EXPECT_EQ(R.Recorded, Text.find("SCHEDCOMMAND") != std::string::npos) << Text;
    if (R.Recorded) {
      EXPECT_NE(std::string::npos, Text.find(KUI[R.Service].SName)) << Text;
    }
  }
  KStatReset();
  KSysRequestReset();
}

namespace {

// The command events a stand-in bus received, and whether it says anyone hears them.
struct CommandBus {
  bool Heard = false;
  std::vector<std::string> Messages;
} TheBus;

int CommandBusSend(const char *, uint32_t Code, const char *, const char *, const char *, int,
                   const LogArg *const *Args, int ArgCount)
{
  // Other events may pass through the bus as well and are not counted. A command event without
  // arguments is kept as an empty string, so the number of messages stays right.
  if (Code == KLogGetMessageCode(KWM_SCHED_COMMAND))
    TheBus.Messages.push_back((ArgCount > 0) ? Args[0]->ToString() : std::string());
  return SUCCESS;
}

bool CommandBusHeard(uint32_t) { return TheBus.Heard; }

} // namespace

// A command's message is made and published whenever the bus hears it, the log shows it or
// the record takes it, with the same text in each case; with none of them nothing is sent.
TEST(KUIRecordCommand, MessageGoesOutWheneverAnythingTakesIt)
{
  struct Row {
    const char *Name;
    bool Heard;
    int Threshold;
    bool RecordAll;
    bool Sent;
  };
  // Each of the three takers is switched on alone, so each must be sufficient by itself. The event
  // file is open in every row, which leaves RecordAll as the only difference on the record side.
  const Row Rows[] = {
      {"nobody", false, 0, false, false},
      {"the bus hears it", true, 0, false, true},
      {"the log shows it", false, 9, false, true},
      {"the record takes it", false, 0, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ResetServer();
    KStatReset();
    FILE *F = tmpfile();
    ASSERT_NE(nullptr, F);
    KStat.eventfp = F;
    if (R.RecordAll)
      bmset(&KSched.RecordEventList, krelAllSchedCommand);
    TheBus = CommandBus{};
    TheBus.Heard = R.Heard;
    kbusdir_t D{};
    D.SendEvent = CommandBusSend;
    D.EventHeard = CommandBusHeard;
    KBusDirSet(&D);
    Conn C(kwpS32, "alice");
    KUStrCpy(C.S.RemoteHost, "node7", sizeof(C.S.RemoteHost));
    {
      // Held in its own block, so the row's threshold covers just the call under test.
      KLogThreadThresholdScope Level(R.Threshold);
      EXPECT_EQ(SUCCESS, KUIRecordCommand(&C.S, kcsKJobCtl, SUCCESS, "alice"));
    }
    // D is local to this row, so the directory is cleared before D goes out of scope.
    KBusDirSet(nullptr);
    KStat.eventfp = nullptr;
    fclose(F);
    if (R.Sent) {
      // An assertion and not an expectation, because the code below reads the first element.
      ASSERT_EQ(1u, TheBus.Messages.size());
      std::string Want;
      KSysRecordGetCommandMessage(&C.S, kcsKJobCtl, SUCCESS, "alice", &Want);
      EXPECT_EQ(Want, TheBus.Messages[0]);
      // Comparing two generated texts would not notice a fault common to both, so part of the
      // wording is checked literally.
      EXPECT_NE(std::string::npos, Want.find("by user alice from host node7 succeeded"));
    } else {
      EXPECT_TRUE(TheBus.Messages.empty());
    }
  }
  KStatReset();
  KSysRequestReset();
}
