/*
 * Tests the socket records of the KSU layer against real sockets on this machine: setting up,
 * listening, accepting, connecting, counting clients, and copying or handing over a record.
 * Listener, Pair and DeadPort supply the other end, and the tests look at descriptors with fcntl,
 * poll and getsockopt as well as at the record's own fields. The global KSched settings and the
 * process-wide client count are shared by the tests, so the fixture resets state around them. A
 * record is released in two steps: KSUFree lets go of what it holds, then KUFree frees a record
 * that came from the heap.
 */
#include "KSU.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KSUTestUtil.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-global.h"

using namespace ksutest;

namespace {

// Tests write to KSched without always restoring it and compare the client count with fixed
// numbers such as 1 or 2. They therefore depend on the resets in SetUp, whatever ran before them.
class KSUTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSUReset();
  }
  void TearDown() override { KSUReset(); }
};

// The F >= 0 test matters: on a closed descriptor fcntl returns -1, whose bits are all set, so the
// mask alone would report close-on-exec.
bool IsCloseOnExec(int FD)
{
  int F = fcntl(FD, F_GETFD);
  return F >= 0 && (F & FD_CLOEXEC) != 0;
}

// Asks for the descriptor flags only, which fails on a closed number and disturbs no data. The
// kernel reuses numbers, so the answer is useful only before anything else is opened.
bool IsOpen(int FD)
{
  return fcntl(FD, F_GETFD) >= 0;
}

} // namespace

TEST_F(KSUTest, CreateGivesAClosedRecord)
{
  EXPECT_EQ(FAILURE, KSUCreate(nullptr));
  ksocket_t *S = nullptr;
  ASSERT_EQ(SUCCESS, KSUCreate(&S));
  ASSERT_NE(nullptr, S);
  // Closed is -1 and not 0, because 0 is a valid descriptor.
  EXPECT_EQ(-1, S->sd);
  EXPECT_EQ(kwpNONE, S->WireProtocol);
  // KSUFree empties the record but does not free the record itself, which is why it also works on
  // the stack records used below. The heap record from KSUCreate still needs KUFree.
  EXPECT_EQ(SUCCESS, KSUFree(S));
  KUFree(&S);
}

TEST_F(KSUTest, InitializeSetsLimitsAndHost)
{
  // WantConn is the connect limit expected in the record: 500000 stays 500000, while 0 is replaced
  // by the I/O limit, 2000000.
  struct Row {
    const char *Name;
    long CTimeout, ConnCTimeout;
    unsigned long WantConn;
  };
  const Row Rows[] = {
    {"own connect limit", 2000000, 500000, 500000},
    {"connect limit 0 takes the I/O limit", 2000000, 0, 2000000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksocket_t S;
    // A stale value, so that the 0 expected below can only come from KSUInitialize.
    S.StatusCode = 77;
    ASSERT_EQ(SUCCESS, KSUInitialize(&S, "node01", 4242, R.CTimeout, R.ConnCTimeout));
    EXPECT_EQ(-1, S.sd);
    EXPECT_EQ(-1, S.Version);
    EXPECT_STREQ("node01", S.RemoteHost);
    EXPECT_EQ(4242, S.RemotePort);
    EXPECT_EQ(static_cast<unsigned long>(R.CTimeout), S.Timeout);
    EXPECT_EQ(R.WantConn, S.ConnectionTimeout);
    EXPECT_EQ(0, S.StatusCode);
  }

  ksocket_t S;
  std::string Long(100, 'h');
  KSUInitialize(&S, Long.c_str(), 1, 0, 0);
  // The 100-character name is cut to 63 characters and still terminated, and an overlong name is
  // no error.
  EXPECT_EQ(63u, strlen(S.RemoteHost));
  EXPECT_EQ(FAILURE, KSUInitialize(nullptr, "x", 1, 0, 0));
}

TEST_F(KSUTest, ListenAcceptConnectRoundTrip)
{
  Listener L;
  ASSERT_GT(L.Port, 0);
  EXPECT_TRUE(IsCloseOnExec(L.L.sd));
  // The listener must not block, or an accept with no client waiting would hang instead of
  // failing.
  EXPECT_NE(0, fcntl(L.L.sd, F_GETFL) & O_NONBLOCK);

  ksocket_t C;
  ClientOf(&C, L.Port);
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KSUConnect(&C, FALSE, EMsg)) << EMsg;
  EXPECT_TRUE(IsCloseOnExec(C.sd));

  ksocket_t A;
  ASSERT_TRUE(L.Accept(&A));
  EXPECT_GE(A.sd, 0);
  EXPECT_TRUE(IsCloseOnExec(A.sd));
  EXPECT_NE(0, fcntl(A.sd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(bmisset(&A.Flags, ksftAccepted));
  EXPECT_NE('\0', A.RemoteHost[0]);

  // Bytes written on one side arrive on the other.
  ASSERT_TRUE(WriteAll(C.sd, "ping"));
  EXPECT_EQ("ping", ReadN(A.sd, 4));

  // An open record is left alone unless forced.
  int Old = C.sd;
  EXPECT_EQ(SUCCESS, KSUConnect(&C, FALSE, EMsg));
  EXPECT_EQ(Old, C.sd);
  // A forced connect may get the same descriptor number again, so comparing it with Old would
  // prove nothing. The second accept below shows that a new connection was made.
  EXPECT_EQ(SUCCESS, KSUConnect(&C, TRUE, EMsg));
  EXPECT_GE(C.sd, 0);
  ksocket_t A2;
  EXPECT_TRUE(L.Accept(&A2));

  KSUFree(&A2);
  KSUFree(&A);
  KSUFree(&C);
}

TEST_F(KSUTest, AcceptedConnectionsLingerAsTheSettingSays)
{
  struct Row {
    const char *Name;
    int Setting;
    int WantOn, WantSeconds;
  };
  const Row Rows[] = {
    {"no setting: linger off", 0, 0, 0},
    {"negative: linger off", -3, 0, 0},
    {"seconds: linger on for them", 7, 1, 7},
  };
  Listener L;
  ASSERT_GT(L.Port, 0);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Changed while the listener is already open, so the setting has to take effect per connection
    // and not only when listening starts.
    KSched.SocketLingerVal = R.Setting;
    ksocket_t C;
    ClientOf(&C, L.Port);
    char EMsg[KMAX_LINE];
    ASSERT_EQ(SUCCESS, KSUConnect(&C, FALSE, EMsg)) << EMsg;
    ksocket_t A;
    ASSERT_TRUE(L.Accept(&A));
    // Starts at -1 so that values left unwritten by getsockopt cannot pass for a valid answer.
    linger Got{-1, -1};
    socklen_t Len = sizeof(Got);
    ASSERT_EQ(0, getsockopt(A.sd, SOL_SOCKET, SO_LINGER, &Got, &Len));
    // Any nonzero l_onoff means on, so it is reduced to 1 before comparing.
    EXPECT_EQ(R.WantOn, Got.l_onoff != 0 ? 1 : 0);
    // The seconds carry no meaning while linger is off, so they are compared only when it is on.
    if (R.WantOn != 0) {
      EXPECT_EQ(R.WantSeconds, Got.l_linger);
    }
    EXPECT_NE(0, fcntl(A.sd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(IsCloseOnExec(A.sd));
    KSUFree(&A);
    KSUFree(&C);
  }
  KSched.SocketLingerVal = 0;
}

TEST_F(KSUTest, NothingPendingMeansNoAccept)
{
  Listener L;
  ksocket_t C;
  char Host[KMAX_NAME];
  // No client has connected, so the accept fails at once and leaves the client record closed.
  EXPECT_EQ(FAILURE, KSUAcceptClient(&L.L, &C, Host));
  EXPECT_EQ(-1, C.sd);
  EXPECT_EQ(FAILURE, KSUAcceptClient(nullptr, &C, Host));
}

TEST_F(KSUTest, ConnectWithEmptyHostReachesLocalhost)
{
  Listener L;
  ksocket_t C;
  // An empty host is not refused as a bad parameter. The accept below proves that the connection
  // arrived at the local listener.
  KSUInitialize(&C, "", L.Port, Patient, 0);
  char EMsg[KMAX_LINE];
  EXPECT_EQ(SUCCESS, KSUConnect(&C, FALSE, EMsg)) << EMsg;
  ksocket_t A;
  EXPECT_TRUE(L.Accept(&A));
  KSUFree(&A);
  KSUFree(&C);
}

TEST_F(KSUTest, ListenOnFreePortPicksFromTenThousandUp)
{
  ksocket_t S;
  // Port -1 asks KSUListen to search for a free port. The port it finds is written back to
  // RemotePort, which is compared with the port the socket is really bound to.
  KSUInitialize(&S, nullptr, -1, 0, 0);
  snprintf(KSched.BindAddress, sizeof(KSched.BindAddress), "127.0.0.1");
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KSUListen(&S, EMsg)) << EMsg;
  EXPECT_GE(S.RemotePort, 10000);
  EXPECT_LE(S.RemotePort, 19999);
  EXPECT_EQ(S.RemotePort, BoundPort(S.sd));

  // With that port held, the next search finds another one in the range.
  ksocket_t T;
  KSUInitialize(&T, nullptr, -1, 0, 0);
  // S is still listening here, so its port is taken and the search has to move past it.
  ASSERT_EQ(SUCCESS, KSUListen(&T, EMsg)) << EMsg;
  EXPECT_NE(T.RemotePort, S.RemotePort);
  EXPECT_GE(T.RemotePort, 10000);
  EXPECT_LE(T.RemotePort, 19999);
  KSUFree(&T);
  KSUFree(&S);
}

TEST_F(KSUTest, ListenOnHeldPortNamesThePortAndError)
{
  Listener Held;
  ASSERT_GT(Held.Port, 0);
  ksocket_t S;
  KSUInitialize(&S, nullptr, Held.Port, 0, 0);
  snprintf(KSched.BindAddress, sizeof(KSched.BindAddress), "127.0.0.1");
  char EMsg[KMAX_LINE];
  // The failed bind must leave no descriptor in the record, and the message must name both the
  // port and the error.
  EXPECT_EQ(FAILURE, KSUListen(&S, EMsg));
  char Want[KMAX_LINE];
  // The error text is built with strerror because its wording depends on the platform.
  snprintf(Want, sizeof(Want), "cannot bind to port %d, errno: %d (%s)", Held.Port, EADDRINUSE,
           strerror(EADDRINUSE));
  EXPECT_STREQ(Want, EMsg);
  EXPECT_EQ(-1, S.sd);
}

TEST_F(KSUTest, ConnectToClosedPortFails)
{
  DeadPort Dead;
  ASSERT_GT(Dead.Port, 0);

  ksocket_t S;
  char EMsg[KMAX_LINE];
  // Both limits are 0, so this is the blocking connect: connect itself reports the refusal and the
  // message can carry the error text.
  KSUInitialize(&S, "127.0.0.1", Dead.Port, 0, 0);
  EXPECT_EQ(FAILURE, KSUConnect(&S, FALSE, EMsg));
  EXPECT_EQ(std::string("cannot establish connection - ") + strerror(ECONNREFUSED), EMsg);
  EXPECT_EQ(-1, S.sd);

  // Without blocking, the refusal comes back from the wait for writability.
  KSUInitialize(&S, "127.0.0.1", Dead.Port, Patient, 0);
  EXPECT_EQ(FAILURE, KSUConnect(&S, FALSE, EMsg));
  // On this path the message ends without an error text, unlike the blocking case above.
  EXPECT_STREQ("cannot establish connection", EMsg);
  EXPECT_EQ(-1, S.sd);

  // Even without a record the caller gets a message and not just FAILURE.
  EXPECT_EQ(FAILURE, KSUConnect(nullptr, FALSE, EMsg));
  EXPECT_STREQ("invalid parameter", EMsg);
}

TEST_F(KSUTest, ConnectToUnknownHostFails)
{
  ksocket_t S;
  char EMsg[KMAX_LINE];
  // The .invalid domain is reserved and never resolves, so the test does not depend on the
  // network's names. Port 1 is never tried because resolving fails first.
  KSUInitialize(&S, "no-such-host.invalid", 1, 0, 0);
  EXPECT_EQ(FAILURE, KSUConnect(&S, FALSE, EMsg));
  EXPECT_STREQ("cannot resolve address for host no-such-host.invalid", EMsg);
  EXPECT_EQ(-1, S.sd);
}

// Literals and the loopback name are read without the resolver (names it must answer are
// left out: they may ask a name server off this machine).
TEST_F(KSUTest, ResolveReadsLiteralsAndTheLoopbackName)
{
  struct Row {
    const char *Host;
    int RC;
    const char *Dotted; // the address given on SUCCESS
  };
  // The last three rows show that neither letter case nor a trailing dot keeps the loopback name
  // from being recognised.
  const Row Rows[] = {
      {"127.0.0.1", SUCCESS, "127.0.0.1"},
      {"10.20.30.40", SUCCESS, "10.20.30.40"},
      {"192.168.255.1", SUCCESS, "192.168.255.1"},
      {"localhost", SUCCESS, "127.0.0.1"},
      {"LocalHost", SUCCESS, "127.0.0.1"},
      {"localhost.", SUCCESS, "127.0.0.1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Host);
    in_addr Addr{};
    ASSERT_EQ(R.RC, KSUResolve(R.Host, &Addr));
    if (R.Dotted == nullptr)
      continue;
    char Text[INET_ADDRSTRLEN] = "";
    // The address is turned back into text so that the comparison does not depend on byte order.
    ASSERT_NE(nullptr, inet_ntop(AF_INET, &Addr, Text, sizeof(Text)));
    EXPECT_STREQ(R.Dotted, Text);
  }
  in_addr Addr{};
  // A missing host and a missing result address are both refused, the second even for a name that
  // would resolve.
  EXPECT_EQ(FAILURE, KSUResolve(nullptr, &Addr));
  EXPECT_EQ(FAILURE, KSUResolve("localhost", nullptr));
}

TEST_F(KSUTest, ConnectByTheLoopbackNameReachesTheListener)
{
  Listener L;
  // Runs the spellings through the whole connect, so a name that resolves but is then used wrongly
  // would show up here.
  for (const char *Host : {"localhost", "LOCALHOST", "127.0.0.1"}) {
    SCOPED_TRACE(Host);
    ksocket_t C;
    KSUInitialize(&C, Host, L.Port, Patient, 0);
    char EMsg[KMAX_LINE];
    EXPECT_EQ(SUCCESS, KSUConnect(&C, FALSE, EMsg)) << EMsg;
    ksocket_t A;
    EXPECT_TRUE(L.Accept(&A));
    KSUFree(&A);
    KSUFree(&C);
  }
}

TEST_F(KSUTest, DescriptorZeroIsAnOpenConnection)
{
  int Pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair));
  // Keeps the process's own descriptor 0 on a number from 10 up, so it can be put back at the end.
  int Saved = fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(Saved, 0);
  // From here on descriptor 0 is one end of the socket pair. Code that took sd > 0 to mean open
  // would treat this connection as closed.
  ASSERT_EQ(0, dup2(Pair[0], 0));

  ksocket_t S;
  KSUInitialize(&S, "127.0.0.1", 1, 0, 0);
  // Set after KSUInitialize, which resets sd to -1.
  S.sd = 0;
  char EMsg[KMAX_LINE];
  // Connecting an open record changes nothing.
  EXPECT_EQ(SUCCESS, KSUConnect(&S, FALSE, EMsg));
  EXPECT_EQ(0, S.sd);
  // Disconnecting closes descriptor 0.
  EXPECT_EQ(SUCCESS, KSUDisconnect(&S));
  EXPECT_EQ(-1, S.sd);
  EXPECT_FALSE(IsOpen(0));

  // Descriptor 0 is restored before the saved copy is closed, because the copy is the only way
  // back to it. Left free, 0 would go to the next file or socket opened in this process.
  dup2(Saved, 0);
  close(Saved);
  close(Pair[0]);
  close(Pair[1]);
}

TEST_F(KSUTest, ClientCountRefusesAtTheLimitWithItsMessage)
{
  ksocket_t A, B, C;
  char EMsg[KMAX_LINE];
  // The records have no socket: counting works on the record and marks it with ksftIncomingClient.
  // With limit 2, A and B bring the count to 2 and C is turned away.
  EXPECT_EQ(SUCCESS, KSUClientCountAdd(&A, 2, EMsg));
  EXPECT_EQ(SUCCESS, KSUClientCountAdd(&B, 2, EMsg));
  EXPECT_TRUE(bmisset(&A.Flags, ksftIncomingClient));
  EXPECT_EQ(2, KSUGetClientCount());

  EXPECT_EQ(FAILURE, KSUClientCountAdd(&C, 2, EMsg));
  EXPECT_STREQ("ERROR:    Kuvo reached its maximum number of concurrent client connections 2. "
               "(CLIENTMAXCONNECTIONS)\n",
               EMsg);
  // A refused record must stay unmarked, or closing it later would give back a place it never had.
  EXPECT_FALSE(bmisset(&C.Flags, ksftIncomingClient));
  EXPECT_EQ(2, KSUGetClientCount());
  EXPECT_EQ(FAILURE, KSUClientCountAdd(nullptr, 2, EMsg));
}

TEST_F(KSUTest, CountedClientLeavesTheCountOnce)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  char EMsg[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KSUClientCountAdd(&P.Server, 10, EMsg));
  ASSERT_EQ(1, KSUGetClientCount());

  // A copy has its own descriptor and does not leave the count for the original.
  ksocket_t *Copy = nullptr;
  // The copy must not count as a client, otherwise freeing it would take the count from 1 to 0
  // while the original is still connected.
  ASSERT_EQ(SUCCESS, KSUDup(&Copy, &P.Server));
  KSUFree(Copy);
  KUFree(&Copy);
  EXPECT_EQ(1, KSUGetClientCount());

  EXPECT_EQ(SUCCESS, KSUDisconnect(&P.Server));
  EXPECT_EQ(0, KSUGetClientCount());
  EXPECT_FALSE(bmisset(&P.Server.Flags, ksftIncomingClient));
  // The first disconnect cleared the mark, so a second one still succeeds but leaves the count at
  // 0 instead of taking it to -1.
  EXPECT_EQ(SUCCESS, KSUDisconnect(&P.Server));
  EXPECT_EQ(0, KSUGetClientCount());
}

TEST_F(KSUTest, AdmitClientRefusesOverTheLimitWithTheReply)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  ksocket_t Other;
  char EMsg[KMAX_LINE];
  // Takes the only place under limit 1, so the next client has to be refused.
  ASSERT_EQ(SUCCESS, KSUClientCountAdd(&Other, 1, EMsg));

  P.Client.SocketProtocol = kspSingleUseTCP;
  P.Client.WireProtocol = kwpAVP;
  // Points at a literal that must be neither written nor freed, so the pointer is taken out of the
  // record again right after the send.
  P.Client.SBuffer = const_cast<char *>("CMD=showq");
  ASSERT_EQ(SUCCESS, KSUSendData(&P.Client, Patient, 0, FALSE, nullptr, EMsg)) << EMsg;
  P.Client.SBuffer = nullptr;

  P.Server.SocketProtocol = kspSingleUseTCP;
  P.Server.WireProtocol = kwpAVP;
  // The server takes in the request first, as it would with a real client, so the refusal goes out
  // as the reply to it.
  ASSERT_EQ(SUCCESS, KSURecvData(&P.Server, Patient, FALSE, nullptr, EMsg)) << EMsg;
  KUFree(&P.Server.RBuffer);

  // A refusal sends the message, closes the server's end and leaves the count at 1, the place held
  // by Other.
  EXPECT_EQ(FAILURE, KSUAdmitClient(&P.Server, 1, Patient));
  EXPECT_EQ(-1, P.Server.sd);
  EXPECT_EQ(1, KSUGetClientCount());

  // The server's end is already closed, but data sent before the close can still be read.
  ASSERT_EQ(SUCCESS, KSURecvData(&P.Client, Patient, FALSE, nullptr, EMsg)) << EMsg;
  EXPECT_STREQ("ERROR:    Kuvo reached its maximum number of concurrent client connections 1. "
               "(CLIENTMAXCONNECTIONS)\n",
               P.Client.RBuffer);
  KSUDisconnect(&Other);
}

TEST_F(KSUTest, AdmitClientCountsWithinTheLimit)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  EXPECT_EQ(SUCCESS, KSUAdmitClient(&P.Server, 5, Patient));
  EXPECT_EQ(1, KSUGetClientCount());
  EXPECT_GE(P.Server.sd, 0);
  // KSUFree alone, without KSUDisconnect before it, also gives the place back.
  KSUFree(&P.Server);
  EXPECT_EQ(0, KSUGetClientCount());
}

TEST_F(KSUTest, FreeReleasesOwnedPartsAndKeepsTheRest)
{
  ksocket_t S;
  KSUInitialize(&S, "host", 1, 3000000, 0);
  int Pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair));
  // The record owns this end from now on and KSUFree closes it. The other end stays with the test,
  // which closes it at the end.
  S.sd = Pair[0];
  KUStrDup(&S.RID, "alice");
  KUStrDup(&S.SMsg, "status");
  S.RBuffer = static_cast<char *>(KUMalloc(8));
  S.SBuffer = static_cast<char *>(KUMalloc(8));
  // Marks SBuffer as owned by the record, so KSUFree has to release it.
  S.SBIsDynamic = TRUE;
  kxml_t *Keep = nullptr;
  KXMLCreateE(&Keep, "Request");
  S.SDE = Keep;
  kxml_t *E = nullptr;
  KXMLCreateE(&E, "Envelope");
  S.SE = E;
  char URI[] = "/path";
  // Points at a local array, so an attempt by KSUFree to free it would be an invalid free.
  S.URI = URI;
  S.CSKey.Set("secret");
  S.WireProtocol = kwpS32;
  bmset(&S.Flags, ksftDropResponse);

  EXPECT_EQ(SUCCESS, KSUFree(&S));
  EXPECT_EQ(nullptr, S.RID);
  EXPECT_EQ(nullptr, S.SMsg);
  EXPECT_EQ(nullptr, S.RBuffer);
  EXPECT_EQ(nullptr, S.SBuffer);
  EXPECT_EQ(FALSE, S.SBIsDynamic);
  EXPECT_EQ(nullptr, S.SE);
  EXPECT_EQ(-1, S.sd);
  // Checks the descriptor itself, since sd could read -1 while the socket was still open.
  EXPECT_FALSE(IsOpen(Pair[0]));
  EXPECT_EQ(kwpNONE, S.WireProtocol);
  EXPECT_TRUE(bmisclear(&S.Flags));
  // Kept: the caller's data element, the URI, the key and the limits.
  EXPECT_EQ(Keep, S.SDE);
  EXPECT_EQ(URI, S.URI);
  EXPECT_STREQ("secret", S.CSKey);
  EXPECT_EQ(3000000u, S.Timeout);
  KXMLDestroyE(&Keep);
  close(Pair[1]);
  // Freeing nothing counts as success, whereas KSUCreate, KSUInitialize and KSUConnect fail on
  // null.
  EXPECT_EQ(SUCCESS, KSUFree(nullptr));
}

TEST_F(KSUTest, DupCopiesWithItsOwnDescriptorAndStrings)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  ksocket_t &S = P.Client;
  KUStrDup(&S.RID, "alice");
  snprintf(S.Name, sizeof(S.Name), "client1");
  S.CSKey.Set("k3y");
  S.RBuffer = static_cast<char *>(KUMalloc(6));
  memcpy(S.RBuffer, "hello", 6);
  // The size leaves out the terminator: 6 bytes are stored for "hello" and 5 are counted.
  S.RBufSize = 5;
  char Borrowed[] = "not owned";
  S.SBuffer = Borrowed;
  // Marks SBuffer as borrowed. The copy below gets neither the pointer nor its size, as it could
  // not tell how long the text will live.
  S.SBIsDynamic = FALSE;
  S.SBufSize = 9;
  kxml_t *R = nullptr;
  KXMLCreateE(&R, "Request");
  KXMLSetAttr(R, "actor", "alice", kdfString);
  S.SDE = R;
  S.Data = KUMalloc(4);

  ksocket_t *C = nullptr;
  EXPECT_EQ(FAILURE, KSUDup(nullptr, &S));
  EXPECT_EQ(FAILURE, KSUDup(&C, nullptr));
  ASSERT_EQ(SUCCESS, KSUDup(&C, &S));
  ASSERT_NE(nullptr, C);
  EXPECT_GE(C->sd, 0);
  EXPECT_NE(S.sd, C->sd);
  EXPECT_TRUE(IsCloseOnExec(C->sd));
  EXPECT_STREQ("alice", C->RID);
  EXPECT_NE(S.RID, C->RID);
  EXPECT_STREQ("client1", C->Name);
  EXPECT_STREQ("k3y", C->CSKey);
  EXPECT_STREQ("hello", C->RBuffer);
  EXPECT_NE(S.RBuffer, C->RBuffer);
  EXPECT_EQ(nullptr, C->SBuffer);
  EXPECT_EQ(0, C->SBufSize);
  // Data is left out of the copy, so two records never hold the same block.
  EXPECT_EQ(nullptr, C->Data);
  ASSERT_NE(nullptr, C->SDE);
  // The data element is copied in depth, so each record's element is destroyed separately. KSUFree
  // leaves SDE alone, hence the explicit KXMLDestroyE calls.
  EXPECT_NE(S.SDE, C->SDE);
  char Actor[KMAX_NAME];
  EXPECT_EQ(SUCCESS, KXMLGetAttr(C->SDE, "actor", nullptr, Actor, sizeof(Actor)));
  EXPECT_STREQ("alice", Actor);

  // Closing the copy leaves the original connection working.
  KXMLDestroyE(&C->SDE);
  KSUFree(C);
  KUFree(&C);
  ASSERT_TRUE(WriteAll(S.sd, "still"));
  EXPECT_EQ("still", ReadN(P.Server.sd, 5));

  // Drops the pointer to the local array before the record is released.
  S.SBuffer = nullptr;
  KXMLDestroyE(&S.SDE);
}

// A copy made to send a reply later takes the reply's data element and the connection over
// and none of the received request, keeps what sending needs (the descriptor, the requestor,
// the key and the protocols), and its reply reaches the client while the original keeps its
// request. The original, released first as the request path releases it, neither closes the
// connection nor gives its place in the client count back: the copy does once it is closed.
TEST_F(KSUTest, DupReplyMovesTheReplyAndLeavesTheRequest)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  ksocket_t &S = P.Server;
  KUStrDup(&S.RID, "alice");
  S.CSKey.Set("k3y");
  S.WireProtocol = kwpS32;
  S.SocketProtocol = kspSingleUseTCP;
  S.RBuffer = static_cast<char *>(KUMalloc(14));
  // 13 bytes are the 12 characters of the text and its terminator, while RBufSize counts only the
  // 12.
  memcpy(S.RBuffer, "request text", 13);
  S.RBufSize = 12;
  KXMLCreateE(&S.RE, "Envelope");
  KXMLCreateE(&S.RDE, "Request");
  KXMLSetAttr(S.RDE, "action", "submit", kdfString);
  kxml_t *Reply = nullptr;
  KXMLCreateE(&Reply, "Data");
  KXMLSetVal(Reply, "4711", kdfString);
  S.SDE = Reply;
  const int FD = S.sd;
  // Read before the client is counted: the count should be Clients + 1 while either record holds
  // the connection and Clients once the copy is freed.
  const int Clients = KSUGetClientCount();
  // Limit 0 means no limit here, and the message buffer may be null.
  ASSERT_EQ(SUCCESS, KSUClientCountAdd(&S, 0, nullptr));

  ksocket_t *C = nullptr;
  EXPECT_EQ(FAILURE, KSUDupReply(nullptr, &S));
  EXPECT_EQ(FAILURE, KSUDupReply(&C, nullptr));
  ASSERT_EQ(SUCCESS, KSUDupReply(&C, &S));
  ASSERT_NE(nullptr, C);
  EXPECT_EQ(Reply, C->SDE) << "the reply moves, it is not copied";
  // Only one record may point at the reply after the move, or both would destroy it.
  EXPECT_EQ(nullptr, S.SDE);
  EXPECT_EQ(nullptr, C->RE);
  EXPECT_EQ(nullptr, C->RDE);
  EXPECT_EQ(nullptr, C->RBuffer);
  EXPECT_EQ(0, C->RBufSize);
  ASSERT_NE(nullptr, S.RDE) << "the original keeps its request";
  char Action[KMAX_NAME] = "";
  EXPECT_EQ(SUCCESS, KXMLGetAttr(S.RDE, "action", nullptr, Action, sizeof(Action)));
  EXPECT_STREQ("submit", Action);
  EXPECT_STREQ("request text", S.RBuffer);
  EXPECT_NE(nullptr, S.RE);
  EXPECT_EQ(FD, C->sd) << "the descriptor moves, it is not duplicated";
  EXPECT_EQ(-1, S.sd);
  EXPECT_TRUE(bmisset(&C->Flags, ksftIncomingClient));
  EXPECT_FALSE(bmisset(&S.Flags, ksftIncomingClient));
  EXPECT_STREQ("alice", C->RID);
  EXPECT_STREQ("k3y", C->CSKey);
  EXPECT_EQ(kwpS32, C->WireProtocol);

  // The request path lets go of its record before the reply goes.
  KSUDisconnect(&S);
  KSUFree(&S);
  EXPECT_EQ(Clients + 1, KSUGetClientCount()) << "the connection still counts";
  // POLLIN is also reported at end of stream, so a result of 0 rules out both early data and an
  // early close. The zero timeout keeps the check from waiting.
  pollfd Peek{P.Client.sd, POLLIN, 0};
  EXPECT_EQ(0, poll(&Peek, 1, 0)) << "nothing, not even the end, reached the client yet";

  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KSUSendData(C, Patient, TRUE, TRUE, nullptr, EMsg)) << EMsg;
  // KSUFree keeps the URI and the data element, so they are released by hand before the record
  // goes.
  KUFree(&C->URI);
  KUFree(&C->SData);
  KXMLDestroyE(&C->SDE);
  KSUFree(C);
  KUFree(&C);
  EXPECT_EQ(Clients, KSUGetClientCount());
  // Read only after KSUFree has closed the copy, so the stream has an end to read to.
  const std::string Got = ReadToEnd(P.Client.sd);
  EXPECT_NE(std::string::npos, Got.find("<Data>4711</Data>")) << Got;
}

// Both ways of handing a reply's connection to another record (a reply's copy, a record that
// only finishes a framed reply) move the descriptor and the place in the client count: the
// original is left closed and uncounted, the new record holds the count exactly when the
// original did, and closing it gives the place back once.
TEST_F(KSUTest, HandingAConnectionOverMovesTheDescriptorAndTheCountPlace)
{
  // Both functions have the same signature and promise the same move, so one loop checks them.
  // Counted says whether the original holds a place before the move.
  const struct {
    const char *Name;
    int (*Move)(ksocket_t **, ksocket_t *);
    bool Counted;
  } Rows[] = {
      {"reply copy of a counted client", KSUDupReply, true},
      {"reply copy of an uncounted socket", KSUDupReply, false},
      {"taken connection of a counted client", KSUTakeConnection, true},
      {"taken connection of an uncounted socket", KSUTakeConnection, false},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    Pair P;
    ASSERT_TRUE(P.OK);
    ksocket_t &S = P.Server;
    const int FD = S.sd;
    const int Clients = KSUGetClientCount();
    if (R.Counted) {
      ASSERT_EQ(SUCCESS, KSUClientCountAdd(&S, 0, nullptr));
    }
    ksocket_t *C = nullptr;
    // These refused calls must leave S untouched, because the real move below still needs its
    // connection.
    EXPECT_EQ(FAILURE, R.Move(nullptr, &S));
    EXPECT_EQ(FAILURE, R.Move(&C, nullptr));
    ASSERT_EQ(SUCCESS, R.Move(&C, &S));
    ASSERT_NE(nullptr, C);
    EXPECT_EQ(FD, C->sd) << "the descriptor moves, it is not duplicated";
    EXPECT_EQ(-1, S.sd);
    EXPECT_EQ(R.Counted, bmisset(&C->Flags, ksftIncomingClient));
    EXPECT_FALSE(bmisset(&S.Flags, ksftIncomingClient));
    KSUFree(&S);
    // Starting from a count of 0, a counted client still gives 1 here and 0 after the new record
    // is freed. An uncounted socket gives 0 both times.
    EXPECT_EQ(Clients + (R.Counted ? 1 : 0), KSUGetClientCount()) << "the original gave it back";
    // S is already freed, so a successful write shows that it did not close the descriptor it
    // handed over.
    ASSERT_TRUE(WriteAll(C->sd, "moved"));
    EXPECT_EQ("moved", ReadN(P.Client.sd, 5));
    KUFree(&C->URI);
    KUFree(&C->SData);
    KXMLDestroyE(&C->SDE);
    KSUFree(C);
    KUFree(&C);
    EXPECT_EQ(Clients, KSUGetClientCount());
  }
}

// A connection's key: short keys in the record, long ones kept once outside it; copies of the
// record (assignment and KSUDup) keep the key; a key over KMAX_CSKEY characters is refused.
TEST_F(KSUTest, ConnectionKeysOfEveryLengthSurviveCopiesAndTheRecordStaysSmall)
{
  EXPECT_LT(sizeof(ksocket_t), 4096u) << "no large key buffer in the record";
  struct Row {
    size_t Len;
    int Want;
  };
  // The lengths sit on both sides of the inline size and of the upper limit, where a key changes
  // its storage or is refused.
  const Row Rows[] = {{0, SUCCESS},           {1, SUCCESS},
                      {KSOCK_CSKEY_INLINE - 1, SUCCESS}, {KSOCK_CSKEY_INLINE, SUCCESS},
                      {KMAX_CSKEY, SUCCESS},  {KMAX_CSKEY + 1, FAILURE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Len);
    const std::string Key(R.Len, 'q');
    ksocket_t S;
    // An earlier key shows what a refusal does: the record ends up with no key and does not keep
    // "old".
    S.CSKey.Set("old");
    EXPECT_EQ(R.Want, S.CSKey.Set(Key.c_str()));
    const std::string Want = (R.Want == SUCCESS) ? Key : "";
    EXPECT_EQ(Want, std::string(S.CSKey.c_str()));
    EXPECT_EQ(Want.empty(), S.CSKey.empty());

    ksocket_t Copy;
    Copy = S;
    EXPECT_EQ(Want, std::string(Copy.CSKey.c_str()));
    ksocket_t *Dup = nullptr;
    // S was never connected, so this also shows that a closed record can be copied.
    ASSERT_EQ(SUCCESS, KSUDup(&Dup, &S));
    EXPECT_EQ(Want, std::string(Dup->CSKey.c_str()));
    KSUFree(Dup);
    KUFree(&Dup);

    S.CSKey.Clear();
    EXPECT_TRUE(S.CSKey.empty());
    EXPECT_EQ(Want, std::string(Copy.CSKey.c_str())) << "clearing one record leaves the copy";
  }
  // The same long key set in two records is kept once.
  const std::string Long(300, 'L');
  ksocket_t A, B;
  A.CSKey.Set(Long.c_str());
  B.CSKey.Set(Long.c_str());
  // Compares addresses, not text. Equal pointers mean that both records refer to one stored key,
  // which could not happen if each held the characters itself.
  EXPECT_EQ(A.CSKey.c_str(), B.CSKey.c_str());
}
