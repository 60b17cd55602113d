/*
 * Drives whole requests through the server and checks who is served, what the handler is told and
 * what the client reads back. Most tests use the fixture, which puts TestHandler into every
 * command slot; the handler records its call in Seen and answers as Seen says. Conn supplies the
 * socket and its far end. Tests call KSysProcessRequest when the reply matters and
 * KUISProcessRequest directly when they need its error text and code. Other tests check command
 * mapping, reply helpers and string classifiers without the fixture, and the last one sends signed
 * messages over loopback TCP so that the requestor is found from the key.
 */
#include "KUISRequest.h"

#include <cstring>
#include <string>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KPeer.h"
#include "KRMDir.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KSysTestUtil.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUIRequestTestUtil.h"
#include "KXML.h"
#include "kuvo-global.h"

using namespace kuitest;

namespace {

// What the registered test handler saw, and what it does.
struct HandlerCall {
  // Calls, Auth, Granted and Level1 are written by the handler and read by the test. Result,
  // Status and Text go the other way and must be set before the request is processed.
  int Calls = 0;
  std::string Auth;
  bool Granted = false;
  bool Level1 = false; // the bits held administrator level 1
  int Result = SUCCESS;
  int Status = 0; // set this status when not 0
  const char *Text = "hello";
} Seen;

int TestHandler(ksocket_t *S, kbitmap_t *AFlags, const char *Auth)
{
  Seen.Calls++;
  Seen.Auth = Auth;
  Seen.Granted = (AFlags != nullptr && bmisset(AFlags, kcalGranted));
  Seen.Level1 = (AFlags != nullptr && bmisset(AFlags, kcalAdmin1));
  // A status is set only when asked for, so a test can also play a handler that fails without
  // giving one.
  if (Seen.Status != 0)
    KUISSetStatus(S, Seen.Status, "handler status");
  // The text is added even when the handler is about to fail, so a failing reply carries data too.
  KUISAddData(S, Seen.Text);
  return Seen.Result;
}

const char *QuerySched = "<Request action=\"query\"><Object>sched</Object></Request>";

class KUISProcessRequestTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ResetServer();
    Seen = HandlerCall{};
    // Has to follow ResetServer, which resets the handler table and would drop these entries.
    for (long C = 1; C < kccLAST; C++)
      KUIRegisterKCRequestFunction(C, TestHandler);
  }
  void TearDown() override { KSysRequestReset(); }
};

} // namespace

TEST(KUISRequestToCommand, MapsObjectsAndActions)
{
  struct Row {
    const char *Object, *Action;
    KClientCmdEnum Want;
  };
  // Object and action decide together: "par" goes to kccCredCtl for list but to kccShow for query,
  // and "user" to kccRsvCtl for rebuild. The object is matched without regard to case and up to a
  // comma, so "NODE" and "job,extra" are found. A pair without a command gives kccNONE.
  const Row Rows[] = {
    {"user", "modify", kccCredCtl},    {"sched", "query", kccCredCtl},
    {"par", "list", kccCredCtl},       {"par", "query", kccShow},
    {"queue", "query", kccShow},       {"stats", "query", kccStat},
    {"job", "check", kccCheckJob},     {"node", "check", kccCheckNode},
    {"rsv", "check", kccNONE},         {"job", "Query", kccJobCtl},
    {"job", "submit", kccSubmit},      {"job", "cancel", kccJobCtl},
    {"NODE", "modify", kccNodeCtl},    {"job,extra", "query", kccJobCtl},
    {"rsv", "create", kccRsvCtl},      {"rm", "create", kccRMCtl},
    {"cluster", "show", kccShowState}, {"rsv", "show", kccRsvShow},
    {"vm", "migrate", kccVMCtl},       {"rsv", "migrate", kccRsvCtl},
    {"trig", "diagnose", kccDiagnose}, {"class", "execute", kccBal},
    {"user", "rebuild", kccRsvCtl},    {"cluster", "query", kccShow},
    {"vc", "modify", kccVCCtl},        {"nosuch", "query", kccNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Object) + " " + R.Action);
    EXPECT_EQ(R.Want, KUISRequestToCommand(R.Object, R.Action));
  }
}

TEST_F(KUISProcessRequestTest, SSSRequestReachesItsRegisteredHandler)
{
  AddAdmin(4, "alice"); // kcredctl: full access at level 4
  Conn C(kwpS32, "alice");
  C.SSSRequest(QuerySched);
  // TRUE goes with a request that is already in the socket, as SSSRequest leaves it. The signed
  // test at the end passes FALSE and has the request read from the connection.
  EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
  EXPECT_EQ(1, Seen.Calls);
  EXPECT_EQ("alice", Seen.Auth);
  EXPECT_TRUE(Seen.Granted);
  // A query on sched is served as credential control, which is why level 4 is enough here, while
  // modify on the same object needs kschedctl.
  EXPECT_EQ(kcsCredCtl, C.S.SIndex);
  // Reply reads the socket empty, so the text is kept for both checks; a second call would return
  // an empty string.
  std::string Reply = C.Reply();
  EXPECT_NE(std::string::npos, Reply.find("<Envelope")) << Reply;
  EXPECT_NE(std::string::npos, Reply.find(">hello<")) << Reply;
}

TEST_F(KUISProcessRequestTest, FailingHandlerWithoutStatusGivesStatus999)
{
  AddAdmin(4, "alice");
  struct Row {
    const char *Name;
    int Result, Status;
    long Want;
  };
  // The unknown-error code is filled in only where a handler fails and leaves the status at 0. In
  // the second row the handler's own status must survive.
  const Row Rows[] = {
    {"failure without status", FAILURE, 0, ksfUnknownError},
    {"failure with its own status", FAILURE, ksfEGSInternal, ksfEGSInternal},
    {"success", SUCCESS, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Seen.Result = R.Result;
    Seen.Status = R.Status;
    Conn C(kwpS32, "alice");
    C.SSSRequest(QuerySched);
    // The call succeeds in all three rows, because the request was answered. A handler's failure
    // shows in the status code and the reply, not in this result.
    EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
    EXPECT_EQ(R.Want, C.S.StatusCode);
    if (R.Want != 0) {
      char Code[32];
      snprintf(Code, sizeof(Code), "<Code>%ld</Code>", R.Want);
      EXPECT_NE(std::string::npos, C.Reply().find(Code));
    }
  }
}

TEST_F(KUISProcessRequestTest, RequestorWithoutServiceAccessNeverReachesTheHandler)
{
  // kschedctl gives nothing below level 2.
  Conn C(kwpS32, "alice");
  C.SSSRequest("<Request action=\"modify\"><Object>sched</Object></Request>");
  // A refusal for missing rights is an answered request, so this is SUCCESS as well; StatusCode
  // carries the refusal.
  EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
  EXPECT_EQ(0, Seen.Calls);
  EXPECT_EQ(ksfESecServerAuth, C.S.StatusCode);
  std::string Reply = C.Reply();
  EXPECT_NE(std::string::npos,
            Reply.find("ERROR:    user 'alice' is not authorized to run command 'kschedctl'"))
    << Reply;
}

TEST_F(KUISProcessRequestTest, UnauthenticatedRequestorIsRefused)
{
  struct Row {
    const char *Name, *RID;
  };
  for (const Row &R : {Row{"no requestor", nullptr}, Row{"peer without its key", "PEER:west"}}) {
    SCOPED_TRACE(R.Name);
    // Listing the peer at level 1 shows that the name is not enough: no peer is tied to the
    // socket, so the requestor is turned away before levels count.
    AddAdmin(1, "PEER:west");
    Conn C(kwpS32, R.RID);
    C.SSSRequest(QuerySched);
    char EMsg[KMAX_LINE];
    int SC = 0;
    EXPECT_EQ(FAILURE, KUISProcessRequest(&C.S, EMsg, &SC));
    EXPECT_EQ(5, SC);
    EXPECT_STREQ("cannot authenticate client", EMsg);
    EXPECT_EQ(0, Seen.Calls);
  }
}

TEST_F(KUISProcessRequestTest, MalformedRequestsFailWithTheirReasons)
{
  struct Row {
    const char *Name;
    KWireProtocolEnum WP;
    const char *Request; // SSS element or XML-protocol text
    const char *EMsg;
  };
  // Command names in the messages are exactly ten characters wide: "nosuchcommand" is cut to
  // "nosuchcomm", and "N/A" is filled up with seven blanks on the left. The check on rsv ends
  // there because that pair maps to kccNONE.
  const Row Rows[] = {
    {"SSS without action", kwpS32, "<Request><Object>job</Object></Request>", "cannot locate action"},
    {"SSS without object", kwpS32, "<Request action=\"query\"/>", "cannot locate action"},
    {"SSS check on rsv", kwpS32, "<Request action=\"check\"><Object>rsv</Object></Request>",
     "cannot support command '       N/A'"},
    {"XML without CMD=", kwpXML, "AUTH=alice ARG=x", "cannot locate command"},
    {"XML unknown command", kwpXML, "CMD=nosuchcommand AUTH=alice ARG=x",
     "cannot support command 'nosuchcomm'"},
    {"XML without ARG=", kwpXML, "CMD=kshow AUTH=alice", "cannot locate command data"},
    {"XML without AUTH=", kwpXML, "CMD=kshow ARG=x", "cannot locate authentication"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Conn C(R.WP, "alice");
    if (R.WP == kwpS32)
      C.SSSRequest(R.Request);
    else
      C.Request(R.Request);
    char EMsg[KMAX_LINE];
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int SC = -1;
    EXPECT_EQ(FAILURE, KUISProcessRequest(&C.S, EMsg, &SC));
    EXPECT_STREQ(R.EMsg, EMsg);
    // A malformed request gives code 0, unlike a requestor who is turned away, for whom the code
    // is 5.
    EXPECT_EQ(0, SC);
    EXPECT_EQ(0, Seen.Calls);
  }
}

TEST_F(KUISProcessRequestTest, CorruptSSSRequestIsAnsweredAsUnsupported)
{
  Conn C(kwpS32, "alice");
  C.SSSRequest("<Request><Object>job</Object></Request>");
  // Unlike a refusal for missing rights, a request that cannot be mapped to a command makes the
  // whole call fail, yet the client still gets a reply.
  EXPECT_EQ(FAILURE, KSysProcessRequest(&C.S, TRUE));
  std::string Reply = C.Reply();
  EXPECT_NE(std::string::npos, Reply.find("request is corrupt - invalid action specified\n"
                                          "ERROR:  command not supported"))
    << Reply;
  EXPECT_EQ(std::string::npos, Reply.find("<Code>000</Code>")) << "a refusal is no success";
}

// A refused XML-protocol request on a connection with no key of its own was never answered:
// the reply had to be signed and there was no key to sign it with.
TEST_F(KUISProcessRequestTest, RefusedXMLRequestWithoutAConnectionKeyIsAnswered)
{
  struct Row {
    const char *Name, *ServerKey;
  };
  for (const Row &R : {Row{"signed with the server's key", "site-key"}, Row{"no key known", ""}}) {
    SCOPED_TRACE(R.Name);
    KUStrCpy(KSched.DefaultCSKey, R.ServerKey, sizeof(KSched.DefaultCSKey));
    Conn C(kwpXML, "alice");
    // Conn gives each socket a key and an algorithm. Both are taken away, so the connection has
    // nothing of its own to sign the reply with.
    C.S.CSKey.Clear();
    C.S.CSAlgo = kcsaNONE;
    C.Request("CMD=nosuchcommand AUTH=alice ARG=x");
    EXPECT_EQ(FAILURE, KSysProcessRequest(&C.S, TRUE));
    std::string Reply = C.Reply();
    EXPECT_NE(std::string::npos, Reply.find("ERROR:  command not supported")) << Reply;
    EXPECT_EQ(0, Seen.Calls);
  }
}

TEST_F(KUISProcessRequestTest, XMLCommandNamesResolveByPrefix)
{
  struct Row {
    const char *Text;
    KClientCmdEnum Want;
  };
  // The text has to begin with a command's name, in either case, and what follows does not matter:
  // "showres x" still gives kccRsvShow. Text that matches no name, including an empty one, gives
  // kccNONE.
  const Row Rows[] = {
    {"kshowthreadsafe", kccShow}, {"checkjob", kccCheckJob}, {"showstate", kccShowState},
    {"ksub", kccSubmit},          {"KBAL", kccBal},          {"showres x", kccRsvShow},
    {"nosuch", kccNONE},          {"", kccNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    EXPECT_EQ(R.Want, KUIClientCmdFromName(R.Text));
  }

  // Served on the XML path: the ordinary handler of kshow runs.
  KUIHandlerReset();
  // Puts the test handler into the kccShow slot alone, so the single call counted below shows that
  // the request ended there and not at the thread-safe command it names.
  KUIRegisterKCRequestFunction(kccShow, TestHandler);
  AddAdmin(4, "alice");
  Conn C(kwpXML, "alice");
  C.Request("CMD=kshowthreadsafe AUTH=alice ARG=<Request/>");
  EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
  EXPECT_EQ(1, Seen.Calls);
  // RPtr is left at the text behind ARG=, which is the command's own data.
  EXPECT_STREQ("<Request/>", C.S.RPtr);
}

TEST_F(KUISProcessRequestTest, SubmitHostsAreCheckedAgainstTheClientAddress)
{
  AddAdmin(4, "alice"); // ksub: full access at level 4
  struct Row {
    const char *Name, *Host;
    bool Allowed;
  };
  const Row Rows[] = {
    {"every host", "ALL", true},
    {"the client's address", "127.0.0.1", true},
    {"a name resolving to it", "localhost", true},
    {"another address", "10.1.2.3", false},
    {"the name the client is known by is not trusted", "client.example.invalid", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Seen.Calls = 0;
    KUStrCpy(KSched.SubmitHosts[0], R.Host, KMAX_NAME);
    // Uses loopback TCP, since a Unix socket pair has no client address to compare with the list.
    Conn C(kwpS32, "alice", AF_INET);
    // The refusal prints this name, but the check does not go by it: the last row lists the very
    // same name and is still refused.
    KUStrCpy(C.S.RemoteHost, "client.example.invalid", sizeof(C.S.RemoteHost));
    C.SSSRequest("<Request action=\"submit\"><Object>job</Object></Request>");
    char EMsg[KMAX_LINE];
    int SC = 0;
    int RC = KUISProcessRequest(&C.S, EMsg, &SC);
    EXPECT_EQ(R.Allowed ? SUCCESS : FAILURE, RC);
    EXPECT_EQ(R.Allowed ? 1 : 0, Seen.Calls);
    if (!R.Allowed) {
      EXPECT_EQ(5, SC);
      // KUISProcessRequest prepares the reply, so its text is read from the socket's reply element
      // and not from the far end.
      ASSERT_NE(nullptr, C.S.SDE);
      EXPECT_STREQ("ERROR:    job submission disabled from host 'client.example.invalid'\n",
                   C.S.SDE->Val);
    }
  }
}

TEST_F(KUISProcessRequestTest, ProxyNeedsALevelThatAllowsIt)
{
  AddAdmin(1, "alice");
  AddAdmin(4, "bob"); // bob may use kcredctl himself
  for (bool Enabled : {false, true}) {
    SCOPED_TRACE(Enabled ? "proxy enabled" : "proxy not enabled");
    Seen = HandlerCall{};
    // The right to name a proxy belongs to the administrator level, here alice's level 1, and not
    // to the single user.
    KSched.Admin[1].EnableProxy = Enabled;
    Conn C(kwpS32, "alice");
    C.SSSRequest("<Request action=\"query\" proxy=\"bob\"><Object>sched</Object></Request>");
    bmset(&C.S.Flags, ksftDropResponse);
    EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
    // Without that right the request is not refused; the proxy name is ignored and alice is served
    // under her own name.
    EXPECT_EQ(Enabled ? "bob" : "alice", Seen.Auth);
    EXPECT_EQ(-1, C.S.sd) << "a dropped reply closes the connection";
    EXPECT_EQ("", C.Reply());
  }
}

TEST_F(KUISProcessRequestTest, TemporaryLogIsNamedInTheReply)
{
  AddAdmin(4, "alice");
  Conn C(kwpS32, "alice");
  C.SSSRequest(QuerySched);
  KUStrDup(&C.S.LogFile, "/tmp/kuvo.req.log");
  C.S.LogThreshold = 7;
  bmset(&C.S.Flags, ksftDropResponse);
  EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
  ASSERT_NE(nullptr, C.S.SDE);
  // The note follows the handler's "hello" with no separator, and 7 is the threshold set on the
  // socket above.
  EXPECT_STREQ("helloused log file '/tmp/kuvo.req.log' at log level 7 for this command\n",
               C.S.SDE->Val);
}

TEST_F(KUISProcessRequestTest, ForwardingNeedsAnAuthorisedRequestorAndAnActivePeer)
{
  krm_t *R = nullptr;
  // Sets up one destination for each outcome: an active peer scheduler, a resource manager of
  // another type, and a peer scheduler that is down.
  ASSERT_EQ(SUCCESS, KRMDirAdd("west", &R));
  R->Type = krmtKuvo;
  R->State = krmsActive;
  krm_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirAdd("pbs", &Q));
  Q->Type = krmtPBS;
  krm_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirAdd("south", &D));
  D->Type = krmtKuvo;
  D->State = krmsDown;

  struct Row {
    const char *Name, *Dest;
    int Level; // administrator level of alice; 0 = none
    const char *EMsg, *Reply;
    int SC;
  };
  // Rights are checked before the destination, so the first row fails although west is active.
  // Code 5 marks a request turned down here, 0 one that was accepted and could not be sent. West
  // has no KPeerAdd entry in this test, so the server name in that message is empty.
  const Row Rows[] = {
    {"unauthorised requestor is not forwarded", "west", 0, "requestor is not authorized",
     "ERROR:    user 'alice' is not authorized to run command 'kschedctl'\n", 5},
    {"authorised requestor goes to the peer", "west", 1, "cannot send request to server ''",
     "forwarded request failed", 0},
    {"unknown destination", "nowhere", 1, "cannot locate forwarding destination",
     "cannot locate forwarding destination", 5},
    {"not a peer scheduler", "pbs", 1, "destination is not peer", "destination is not peer", 5},
    {"peer not active", "south", 1, "destination south in not available - state=Down",
     "destination south in not available - state=Down\n", 5},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Empties level 1 first; otherwise alice would keep the rights of an earlier row.
    KSched.Admin[1] = kadmin_t{};
    if (Rw.Level > 0)
      AddAdmin(Rw.Level, "alice");
    Conn C(kwpS32, "alice");
    // The proxy name is the client's own claim. The checks at the end of the loop show that it is
    // replaced before the request is sent on.
    C.SSSRequest("<Request action=\"modify\" forward=\"placeholder\" proxy=\"mallory\">"
                 "<Object>sched</Object></Request>");
    // Replaces the placeholder with this row's destination, so one request text serves all rows.
    KXMLSetAttr(C.S.RDE, "forward", Rw.Dest, kdfString);
    char EMsg[KMAX_LINE];
    int SC = -1;
    EXPECT_EQ(FAILURE, KUISProcessRequest(&C.S, EMsg, &SC));
    EXPECT_STREQ(Rw.EMsg, EMsg);
    EXPECT_EQ(Rw.SC, SC);
    ASSERT_NE(nullptr, C.S.SDE);
    EXPECT_STREQ(Rw.Reply, C.S.SDE->Val);
    EXPECT_EQ(0, Seen.Calls) << "a forwarded request is not served here";
    if (Rw.Level == 1 && strcmp(Rw.Dest, "west") == 0) {
      // What went to the peer names the requestor authorised here, not the client's text.
      char Proxy[KMAX_NAME] = {}, Fwd[KMAX_NAME] = {};
      EXPECT_EQ(SUCCESS, KXMLGetAttr(C.S.RDE, "proxy", nullptr, Proxy, sizeof(Proxy)));
      EXPECT_STREQ("alice", Proxy);
      // The forward attribute is gone, so the peer gets a request to serve and not one to pass on.
      EXPECT_EQ(FAILURE, KXMLGetAttr(C.S.RDE, "forward", nullptr, Fwd, sizeof(Fwd)));
    }
  }
}

TEST(KUISReplyHelpers, AddDataFollowsTheProtocol)
{
  // SSS: text becomes, then extends, the Data value; "<" turns into 0x0E once appended.
  ksocket_t S;
  S.WireProtocol = kwpS32;
  EXPECT_EQ(SUCCESS, KUISAddData(&S, "a<b"));
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_STREQ("Data", S.SDE->Name);
  EXPECT_STREQ("a<b", S.SDE->Val);
  KUISAddData(&S, "c<d");
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, "\x0ebc" would be read as a single escape.
  EXPECT_STREQ("a\x0e"
               "bc\x0e"
               "d",
               S.SDE->Val);
  // Empty text leaves the value as it was.
  KUISAddData(&S, "");
  EXPECT_STREQ("a\x0e"
               "bc\x0e"
               "d",
               S.SDE->Val);
  // A complete Data element replaces the old one: the text collected so far is gone and the job is
  // its one child.
  KUISAddData(&S, "<Data><job id=\"1\"/></Data>");
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_EQ(nullptr, S.SDE->Val);
  EXPECT_EQ(1, S.SDE->CCount);
  KXMLDestroyE(&S.SDE);

  // XML: the same on the reply element; the status goes into its attributes.
  ksocket_t X;
  X.WireProtocol = kwpXML;
  KUISSetStatus(&X, 42, "odd");
  KUISAddData(&X, "text");
  ASSERT_NE(nullptr, X.SE);
  char Code[16] = {}, Status[16] = {};
  KXMLGetAttr(X.SE, "code", nullptr, Code, sizeof(Code));
  KXMLGetAttr(X.SE, "status", nullptr, Status, sizeof(Status));
  EXPECT_STREQ("42", Code);
  EXPECT_STREQ("odd", Status);
  EXPECT_STREQ("text", X.SE->Val);
  EXPECT_EQ(SUCCESS, KUISClear(&X));
  EXPECT_EQ(nullptr, X.SE);

  // Keyword protocol: the header, then text at the write position, bounded by the buffer.
  char Buf[24];
  ksocket_t K;
  K.WireProtocol = kwpAVP;
  K.SBuffer = Buf;
  K.SBufSize = sizeof(Buf);
  EXPECT_EQ(SUCCESS, KUISClear(&K));
  // The header takes 16 characters: "SC=" and the code filled up to 12, then "ARG=". Text starts
  // right after it.
  EXPECT_EQ(Buf + 16, K.SPtr);
  KUISAddData(&K, "first");
  // SPtr stays where it is, so this text overwrites "first". Of the 24 bytes 16 belong to the
  // header, which leaves 8: the seven characters "0123456" and the terminator.
  KUISAddData(&K, "0123456789");
  // Writes the code into the header and leaves the text behind ARG= alone.
  KUISSetStatus(&K, 1, nullptr);
  EXPECT_STREQ("SC=1        ARG=0123456", Buf);
  // Buf is on the stack, so the socket gives up the pointer and nothing can release it as its own.
  K.SBuffer = nullptr;

  // A keyword socket without buffer gets a copy of the text.
  ksocket_t N;
  N.WireProtocol = kwpAVP;
  KUISAddData(&N, "own copy");
  EXPECT_STREQ("own copy", N.SBuffer);
  // The flag marks the buffer as the socket's own, to be released by KSUFree.
  EXPECT_TRUE(N.SBIsDynamic);
  KSUFree(&N);

  EXPECT_EQ(FAILURE, KUISAddData(nullptr, "x"));
  EXPECT_EQ(FAILURE, KUISClear(nullptr));
}

TEST(KUISReplyHelpers, ClearEmptiesTheSSSStatus)
{
  ksocket_t S;
  S.WireProtocol = kwpS32;
  KUISSetStatus(&S, 720, "bad");
  EXPECT_EQ(720, S.StatusCode);
  EXPECT_STREQ("bad", S.SMsg);
  // Both code and message go, so a failure set earlier cannot show up in a reply that is started
  // afresh.
  KUISClear(&S);
  EXPECT_EQ(0, S.StatusCode);
  EXPECT_EQ(nullptr, S.SMsg);
}

TEST(KUIStringClassifiers, ClassifyAsTheRequestLayerExpects)
{
  struct Row {
    const char *S;
    kbool_t XML, RE, Num;
  };
  // A list counts as an expression only if its comma stands between items: "a,b" does, ",a,b" and
  // "a,b," do not. For numbers a nonzero start is enough, so "12abc" passes while "0abc" fails,
  // and an empty string passes too. Values must fit 64 signed bits: 9223372036854775807 passes and
  // one more fails. 18446744073709551617 is 2^64 + 1, which would wrap to 1 if overflow went
  // unnoticed.
  const Row Rows[] = {
    {"  <Data/>", TRUE, FALSE, FALSE}, {"ALL", FALSE, TRUE, FALSE},
    {"[ALL]", FALSE, TRUE, FALSE},     {"X:job.*", FALSE, TRUE, FALSE},
    {"node[1-4]", FALSE, TRUE, FALSE}, {",a,b", FALSE, FALSE, FALSE},
    {"a,b,", FALSE, FALSE, FALSE},     {"a,b", FALSE, TRUE, FALSE},
    {"node1", FALSE, FALSE, FALSE},    {"", FALSE, FALSE, TRUE},
    {"0", FALSE, FALSE, TRUE},         {"12abc", FALSE, FALSE, TRUE},
    {"0abc", FALSE, FALSE, FALSE},     {"abc", FALSE, FALSE, FALSE},
    {"9223372036854775807", FALSE, FALSE, TRUE},
    {"-9223372036854775808", FALSE, FALSE, TRUE},
    {"9223372036854775808", FALSE, FALSE, FALSE},
    {"-9223372036854775809", FALSE, FALSE, FALSE},
    {"18446744073709551617", FALSE, FALSE, FALSE},
    {" 5", FALSE, FALSE, TRUE},        {"  ", FALSE, FALSE, FALSE},
    {"-", FALSE, FALSE, FALSE},        {"00", FALSE, FALSE, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.S);
    EXPECT_EQ(R.XML, KUStringIsXML(R.S));
    EXPECT_EQ(R.RE, KUStringIsRE(R.S));
    EXPECT_EQ(R.Num, KUIsNum(R.S));
  }
  // Null is FALSE for all three, also for KUIsNum, which takes an empty string as a number.
  EXPECT_FALSE(KUStringIsXML(nullptr));
  EXPECT_FALSE(KUStringIsRE(nullptr));
  EXPECT_FALSE(KUIsNum(nullptr));
}

TEST_F(KUISProcessRequestTest, SecretsNeverReachTheLog)
{
  ksystest::TempDir Dir;
  std::string Log = Dir / "kuvo.log";
  // Highest level and all facilities, so that a secret in any message written on the way would end
  // up in the file.
  klog.Threshold = 9;
  bmset(&klog.FacilityBM, fALL);
  KLogInitialize(Log.c_str(), -1, 1);

  AddAdmin(1, "alice");
  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMDirAdd("west", &R));
  R->Type = krmtKuvo;
  R->State = krmsActive;
  kpsi_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("west", &P));
  // Links the peer entry to the resource manager, so forwarding to west finds the host, port and
  // key set below.
  P->R = R;
  // Names under "example" are reserved and belong to no real host, so the send fails without a
  // peer being needed.
  KUStrCpy(P->HostName, "west.example", sizeof(P->HostName));
  P->Port = 4242;
  // This key and the password in the request are distinctive strings, so finding either in the log
  // is proof that it was written there.
  P->CSKey = "peer-secret-key";

  const char *Job = "<Request action=\"submit\"><Object>job</Object><job><Password>hunter2</Password>"
                    "</job></Request>";
  {
    // Forwarded: the peer's interface is used, its key is not written anywhere.
    Conn C(kwpS32, "alice");
    C.SSSRequest(Job);
    KXMLSetAttr(C.S.RDE, "forward", "west", kdfString);
    char EMsg[KMAX_LINE];
    int SC = 0;
    EXPECT_EQ(FAILURE, KUISProcessRequest(&C.S, EMsg, &SC));
    // The host name in the message shows that forwarding got as far as the peer's own entry, which
    // also holds the key.
    EXPECT_STREQ("cannot send request to server 'west.example'", EMsg);
  }
  {
    // Served here, at the highest log level.
    Conn C(kwpS32, "alice");
    C.SSSRequest(Job);
    EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
    EXPECT_EQ(1, Seen.Calls);
  }
  // The log is closed before it is read, so that everything written is in the file.
  KLogShutdown();
  // klog is global as well, so threshold and facilities are put back and later tests do not log at
  // level 9.
  klog.Threshold = 0;
  bmclear(&klog.FacilityBM);

  std::string Text = ksystest::ReadFile(Log);
  // Without this check an empty log would pass the two searches that follow.
  EXPECT_NE(std::string::npos, Text.find("scheduler command was submitted")) << "the log was written";
  EXPECT_EQ(std::string::npos, Text.find("peer-secret-key"));
  EXPECT_EQ(std::string::npos, Text.find("hunter2"));
}

namespace {

// Sends one SSS2 request over the client end FD of a loopback connection: signed with Key
// and Algo (unsigned when Key is empty), naming Actor, with an optional proxy user.
void SendSigned(int FD, const std::string &Actor, const std::string &Key, KChecksumAlgoEnum Algo,
                const std::string &Proxy)
{
  ksocket_t C;
  C.sd = FD;
  C.SocketProtocol = kspSingleUseTCP;
  C.WireProtocol = kwpS32;
  C.CSAlgo = Key.empty() ? kcsaNONE : Algo;
  C.CSKey.Set(Key.c_str());
  KUStrDup(&C.ClientName, Actor.c_str());
  std::string XML = "<Request action=\"stop\"" +
                    (Proxy.empty() ? std::string() : " proxy=\"" + Proxy + "\"") +
                    "><Object>sched</Object></Request>";
  // The buffer still belongs to XML. It is only lent to the socket and has to be taken back before
  // KSUFree.
  C.SBuffer = XML.data();
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KSUSendData(&C, 5000000, FALSE, FALSE, nullptr, EMsg)) << EMsg;
  C.SBuffer = nullptr;
  // The descriptor belongs to the caller's Conn, which reads from it and closes it later; KSUFree
  // must not find it here.
  C.sd = -1;
  KSUFree(&C);
}

} // namespace

// The requestor is the party whose key the connection proved, never what the actor says: a
// peer's key makes the connection that peer, with that peer's levels at most.
TEST_F(KUISProcessRequestTest, IdentityComesFromTheKeyNotTheActor)
{
  KS3ReplayReset();
  KUStrCpy(KSched.DefaultCSKey, "site-key", sizeof(KSched.DefaultCSKey));
  AddAdmin(1, "root");
  AddAdmin(1, "alice");
  AddAdmin(1, "PEER:peerb");
  AddAdmin(1, "PEER:peerc"); // listed, but no peer entry holds a key for it
  // Alice is at levels 1 and 2. When peera acts for her she is served without the level 1 bit,
  // because the peer's own level 2 is the limit.
  AddAdmin(2, "alice");
  AddAdmin(2, "PEER:peera");
  // Peera is listed at level 2, so this level must allow a proxy for the row in which it acts for
  // alice.
  KSched.Admin[2].EnableProxy = true;

  kpsi_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("peera", &A));
  A->Type = kpstSC;
  A->CSKey = "a-key";
  A->RIndex = kcalAdmin2;
  KUStrCpy(A->HostName, "127.0.0.1", sizeof(A->HostName));
  // The connections below come from the loopback address, which is set for peera and not for
  // peerb. A sender named PEER:peerc, for which there is no entry, can therefore still be tied to
  // peera.
  KUStrCpy(A->IPAddr, "127.0.0.1", sizeof(A->IPAddr));
  kpsi_t *B = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("peerb", &B));
  B->Type = kpstSC;
  B->CSKey = "b-key";
  B->RIndex = kcalAdmin1;

  struct Row {
    const char *Name, *Actor, *Key, *Proxy;
    KChecksumAlgoEnum ServerAlgo;
    bool Served;
    const char *Auth;
    bool Level1;
  };
  // A peer's key serves that peer or a user within its level: peera's key gives PEER:peera even
  // under the name PEER:peerc, but never root. The clients' key works for plain users and not for
  // a peer name. In the last row the server itself uses no algorithm, and an unsigned root must
  // still not be served.
  const Row Rows[] = {
    {"peer under its own name", "PEER:peera", "a-key", "", kcsaHMAC64, true, "PEER:peera", false},
    {"another peer's name", "PEER:peerb", "a-key", "", kcsaHMAC64, false, "", false},
    {"a listed name without a key", "PEER:peerc", "a-key", "", kcsaHMAC64, true, "PEER:peera", false},
    {"a user behind the prefix", "root:PEER:", "a-key", "", kcsaHMAC64, false, "", false},
    {"a plain user name", "root", "a-key", "", kcsaHMAC64, false, "", false},
    {"a user the peer acts for", "PEER:peera", "a-key", "alice", kcsaHMAC64, true, "alice", false},
    {"a user above the peer", "PEER:peera", "a-key", "root", kcsaHMAC64, false, "", false},
    {"the other peer's own key", "PEER:peerb", "b-key", "", kcsaHMAC64, true, "PEER:peerb", true},
    {"a user with the clients' key", "root", "site-key", "", kcsaHMAC64, true, "root", true},
    {"a user's key for a peer name", "PEER:peerb", "site-key", "", kcsaHMAC64, false, "", false},
    {"unsigned under no algorithm", "root", "", "", kcsaNONE, false, "", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Seen = HandlerCall{};
    KSched.DefaultCSAlgo = R.ServerAlgo;
    Conn C(kwpNONE, nullptr, AF_INET);
    // Removes the key that Conn set up, so the key has to be found from the message and the
    // connection, as for a new client.
    C.S.CSAlgo = kcsaNONE;
    C.S.CSKey.Clear();
    KUStrCpy(C.S.RemoteHost, "127.0.0.1", sizeof(C.S.RemoteHost));
    // The message is sent first and waits in the socket, so client and server can share one
    // thread.
    SendSigned(C.Peer, R.Actor, R.Key, kcsaHMAC64, R.Proxy);
    // The result is not looked at, since rows end in different ways; Seen tells whether the
    // handler was reached and for whom.
    KSysProcessRequest(&C.S, FALSE);
    EXPECT_EQ(R.Served ? 1 : 0, Seen.Calls);
    if (R.Served) {
      EXPECT_EQ(R.Auth, Seen.Auth);
      EXPECT_EQ(R.Level1, Seen.Level1);
    }
  }
  // The actors never became peers or administrators.
  kpsi_t *P = nullptr;
  EXPECT_EQ(FAILURE, KPeerFind("PEER:peerc", FALSE, &P, FALSE));
  // Handling a message must not change a stored key, whatever key or name the sender used.
  EXPECT_EQ("a-key", A->CSKey);
  EXPECT_EQ("b-key", B->CSKey);
  for (const auto &U : KSched.Admin[2].UName) {
    EXPECT_STRNE("root:PEER:", U);
  }
  KS3ReplayReset();
}

