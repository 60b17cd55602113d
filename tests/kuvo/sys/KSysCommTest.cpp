#include "KSysComm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KPeer.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KSysQueue.h"
#include "KSysStart.h"
#include "KSysWake.h"
#include "KTestClient.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUISRequest.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using namespace ktestclient;

namespace {

const char *Key = "listener-test-key";

// Waits until Cond holds, at most LimitMS milliseconds (a bound, not a measurement).
bool WaitFor(const std::function<bool()> &Cond, long LimitMS = 20000)
{
  auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMS);
  while (!Cond()) {
    if (std::chrono::steady_clock::now() > End)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Request Req(const std::string &Object, const std::string &Action, const std::string &Args = "",
            const std::string &Actor = "alice")
{
  Request R;
  R.Key = Key;
  R.Actor = Actor;
  R.XML = RequestXML(Object, Action, Args);
  return R;
}

class KSysCommTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSUReset();
    KPeerReset();
    KS3ReplayReset();
    KSysQueueReset();
    KSysCommReset();
    KSched.Time = time(nullptr);
    KSched.ClockSkew = 3600;
    KUStrCpy(KSched.DefaultCSKey, Key, sizeof(KSched.DefaultCSKey));
    KSched.DefaultCSAlgo = kcsaHMAC64;
    KSched.ClientMaxConnections = 128;
    KSched.SocketWaitTime = 5000000;
    KSched.TransactionIDCounter = 1000;

    char EMsg[KMAX_LINE] = "";
    KUStrCpy(KSched.BindAddress, "127.0.0.1", sizeof(KSched.BindAddress));
    ASSERT_EQ(SUCCESS, KSUCreate(&L));
    KSUInitialize(L, nullptr, 0, 0, 0);
    ASSERT_EQ(SUCCESS, KSUListen(L, EMsg)) << EMsg;
    sockaddr_in SA{};
    socklen_t Len = sizeof(SA);
    getsockname(L->sd, reinterpret_cast<sockaddr *>(&SA), &Len);
    Port = ntohs(SA.sin_port);
    KSched.ServerS = L;
  }

  void TearDown() override
  {
    KSysCommReset();
    ksocket_t *S = nullptr;
    while (KSysDequeueSocket(&S) == SUCCESS)
      Free(S);
    if (ClientThreadPool != nullptr && KTPDestroyThreadPool(ClientThreadPool) == SUCCESS)
      KUFree(&ClientThreadPool);
    KUIHandlerReset();
    KSched.ServerS = nullptr;
    if (L != nullptr) {
      KSUFree(L);
      KUFree(&L);
    }
    KSysQueueReset();
    KPeerReset();
    KS3ReplayReset();
    KSUReset();
    KSchedReset();
  }

  // A client pool of up to two workers, started on demand as the server's is, and the handler
  // table, after the first scheduling pass.
  // The thread-safe queue display lives in the command library, which this binary does not
  // link: a stand-in takes its slot so the dispatcher's checks in front of it run.
  static void UsePool()
  {
    ASSERT_EQ(SUCCESS, KUIInitialize());
    KUIRegisterKCRequestFunction(kccShowThreadSafe, [](ksocket_t *S, kbitmap_t *, const char *) {
      KUISAddData(S, "queue");
      return SUCCESS;
    });
    KSched.TPSize = 2;
    ASSERT_EQ(SUCCESS, KTPCreateThreadPoolOnDemand(&ClientThreadPool, 2, KSYS_POOL_IDLE_SECONDS));
    KSched.ReadyForThreadedCommands = TRUE;
  }

  // Returns once every item queued on the client pool so far has run: one barrier item per
  // worker, each held until all of them and the caller arrived. The queue runs in order, so
  // a worker reaches its barrier only after the item it served before, and no worker can
  // take two barriers. An on-demand pool starts workers for the barriers (an item that finds
  // no free worker starts one) up to its most. The latch is shared: a worker may still be
  // leaving it when we return.
  static void WaitForPoolIdle()
  {
    using LatchRef = std::shared_ptr<std::latch>;
    const int Workers = (ClientThreadPool->MaxThreads > 0) ? ClientThreadPool->MaxThreads
                                                           : ClientThreadPool->NumThreadsCreated;
    auto Barrier = std::make_shared<std::latch>(Workers + 1);
    for (int I = 0; I < Workers; I++) {
      auto *Hold = new LatchRef(Barrier);
      auto Arrive = [](void *Data) -> void * {
        std::unique_ptr<LatchRef> Own(static_cast<LatchRef *>(Data));
        (*Own)->arrive_and_wait();
        return nullptr;
      };
      auto Drop = [](void *Data) -> void * {
        std::unique_ptr<LatchRef> Own(static_cast<LatchRef *>(Data));
        (*Own)->count_down();
        return nullptr;
      };
      if (KTPAddRequest(ClientThreadPool, 0, Arrive, Hold, Drop) == FAILURE) {
        delete Hold;
        Barrier->count_down();
      }
    }
    Barrier->arrive_and_wait();
  }

  // The main thread's side: the next queued socket, waiting at most LimitMS.
  static ksocket_t *Take(long LimitMS = 20000)
  {
    ksocket_t *S = nullptr;
    WaitFor([&S] { return KSysDequeueSocket(&S) == SUCCESS; }, LimitMS);
    return S;
  }

  static void Free(ksocket_t *S)
  {
    KSUFree(S);
    KUFree(&S);
  }

  // Replies Data with Status and releases S, as the main thread does.
  static void Answer(ksocket_t *S, const std::string &Data, long Status = 0)
  {
    std::string Copy = Data;
    S->StatusCode = Status;
    S->SPtr = Copy.data();
    KSUSendData(S, 5000000, TRUE, TRUE, nullptr, nullptr);
    S->SPtr = nullptr;
    Free(S);
  }

  static std::string Attr(const ksocket_t *S, const char *Name)
  {
    char V[KMAX_LINE] = "";
    if (S->RDE != nullptr)
      KXMLGetAttr(S->RDE, Name, nullptr, V, sizeof(V));
    return V;
  }

  // A thread-safe queue query tagged Tag, which intake answers itself.
  Reply Query(const std::string &Tag) const
  {
    Request Q = Req("queue", "query", Tag);
    Q.NonBlocking = true;
    return Exchange(Port, Q);
  }

  // The first thread-safe query starts a reader; more follow until intake keeps two.
  void WarmReaders() const
  {
    for (int I = 0; I < 100 && KSysIntakeReaders() < 2; I++)
      ASSERT_EQ("queue", Query("warm " + std::to_string(I)).Data);
    ASSERT_GE(KSysIntakeReaders(), 2);
  }

  ksocket_t *L = nullptr;
  int Port = -1;
};

const std::string Refusal =
    "ERROR:    Kuvo reached its maximum number of concurrent client connections 128. "
    "(CLIENTMAXCONNECTIONS)\n";

} // namespace

TEST_F(KSysCommTest, QueuedRequestIsServedByTheMainThread)
{
  ASSERT_EQ(SUCCESS, KSysStartListener());
  Reply R;
  // The clients are std::jthread: joined on every way out of a test, a failed check included.
  std::jthread Client([&] { R = Exchange(Port, Req("job", "query", "tag-1")); });

  ksocket_t *S = Take();
  ASSERT_NE(nullptr, S);
  EXPECT_STREQ("alice", S->RID);
  EXPECT_EQ("tag-1", Attr(S, "args"));
  EXPECT_EQ(1000UL, S->LocalTID);
  EXPECT_EQ(1001UL, KSched.TransactionIDCounter);
  EXPECT_TRUE(bmisset(&S->Flags, ksftIncomingClient));
  EXPECT_EQ(1, KSUGetClientCount());
  Answer(S, "served tag-1");
  Client.join();

  EXPECT_TRUE(R.Got) << R.EMsg;
  EXPECT_EQ(0, R.Status);
  EXPECT_EQ("served tag-1", R.Data);
  EXPECT_EQ(0, KSUGetClientCount());
  EXPECT_EQ(1, KSched.HistMaxClientCount);
}

TEST_F(KSysCommTest, ConnectionLimitLeavesAtMostOneLessWaiting)
{
  ASSERT_EQ(SUCCESS, KSysStartListener());
  std::vector<std::unique_ptr<Connection>> Waiting;
  for (int I = 0; I < 127; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port));
    ASSERT_TRUE(C->Send(Req("job", "query", std::to_string(I))));
    Waiting.push_back(std::move(C));
  }
  ASSERT_TRUE(WaitFor([] { return KSysSocketQueueSize() == 127; }))
      << KSysSocketQueueSize() << " queued";
  EXPECT_EQ(127, KSUGetClientCount());

  // The connection that would make the count reach the limit is refused.
  Reply R = Exchange(Port, Req("job", "query", "one too many"));
  EXPECT_TRUE(R.Got) << R.EMsg;
  EXPECT_EQ(ksfConnRejected, R.Status);
  EXPECT_EQ(Refusal, R.Data);
  EXPECT_TRUE(WaitFor([] { return KSUGetClientCount() == 127; })) << "the refusal gave its count back";
  EXPECT_EQ(127, KSysSocketQueueSize());
  EXPECT_EQ(127, KSched.HistMaxClientCount);

  // The main thread serves the waiting ones; each gets its own answer.
  for (int I = 0; I < 127; I++) {
    ksocket_t *S = Take();
    ASSERT_NE(nullptr, S);
    Answer(S, "answer " + Attr(S, "args"));
  }
  for (int I = 0; I < 127; I++) {
    Reply A = Waiting[I]->Receive();
    EXPECT_EQ("answer " + std::to_string(I), A.Data) << A.EMsg;
  }
  EXPECT_EQ(0, KSUGetClientCount());

  // The refusal reached the scheduler's messages on the main thread.
  ASSERT_NE(nullptr, KSched.MB);
  ASSERT_NE(nullptr, KSched.MB->Data);
  EXPECT_NE(nullptr, strstr(Refusal.c_str(), KSched.MB->Data)) << KSched.MB->Data;
}

TEST_F(KSysCommTest, LimitOfOneRefusesCountedRequestsButNotDelegatedOnes)
{
  UsePool();
  KSched.ClientMaxConnections = 1;
  ASSERT_EQ(SUCCESS, KSysStartListener());

  Reply R = Exchange(Port, Req("job", "query"));
  EXPECT_EQ(ksfConnRejected, R.Status);
  EXPECT_NE(std::string::npos, R.Data.find("connections 1. (CLIENTMAXCONNECTIONS)"));

  Request D = Req("event", "diagnose");
  D.NonBlocking = true;
  R = Exchange(Port, D);
  EXPECT_TRUE(R.Got) << R.EMsg;
  EXPECT_NE(ksfConnRejected, R.Status);
  EXPECT_EQ(0, KSysSocketQueueSize());
}

TEST_F(KSysCommTest, SilentAndSlowClientsDoNotHoldUpOthers)
{
  // Deadlines far beyond the bounded waits below: a listener that waited on any of these
  // clients would never reach the next one in time.
  KSched.SocketWaitTime = 600000000;
  ASSERT_EQ(SUCCESS, KSysStartListener());

  std::vector<std::unique_ptr<Connection>> Quiet;
  for (int I = 0; I < 20; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port));
    Quiet.push_back(std::move(C));
  }
  // Slow ones, more than the readers that start with the listener: a frame begun and never
  // finished.
  for (int I = 0; I < KSYS_INTAKE_READERS + 2; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port));
    ASSERT_EQ(4, write(C->FD(), "0000", 4));
    Quiet.push_back(std::move(C));
  }

  for (int Round = 0; Round < 3; Round++) {
    SCOPED_TRACE(Round);
    Reply R;
    std::string Tag = "round " + std::to_string(Round);
    std::jthread Client([&] { R = Exchange(Port, Req("job", "query", Tag)); });
    ksocket_t *S = Take();
    ASSERT_NE(nullptr, S) << "a quiet client held up intake";
    Answer(S, Attr(S, "args"));
    Client.join();
    EXPECT_EQ(Tag, R.Data) << R.EMsg;
  }
  Quiet.clear(); // the server sees them close
}

TEST_F(KSysCommTest, ClientThatSendsNothingIsClosedAtItsDeadline)
{
  KSched.SocketWaitTime = 200000;
  ASSERT_EQ(SUCCESS, KSysStartListener());
  Connection C;
  ASSERT_TRUE(C.Open(Port));

  // The server answers with the time-out text and closes: reading reaches the end.
  std::string Got;
  bool Closed = WaitFor([&C, &Got] {
    char Buf[4096];
    struct pollfd P = {C.FD(), POLLIN, 0};
    if (poll(&P, 1, 10) <= 0)
      return false;
    ssize_t N = read(C.FD(), Buf, sizeof(Buf));
    if (N > 0)
      Got.append(Buf, static_cast<size_t>(N));
    return N == 0;
  });
  EXPECT_TRUE(Closed);
  EXPECT_NE(std::string::npos, Got.find(" DT=SC=0 ARG=client timed out after 1 seconds\n")) << Got;
  EXPECT_EQ(0u, Got.find("00000")) << "a framed keyword reply";
  EXPECT_NE(std::string::npos, Got.find("\nCK=")) << "signed with the server's key";
  char Msg[KMAX_LINE], Host[KMAX_NAME];
  KSysGetBadRequest(Msg, Host);
  EXPECT_STREQ("client timed out after 1 seconds", Msg);
  EXPECT_NE('\0', Host[0]);
  EXPECT_STRNE("???", Host);
  EXPECT_EQ(0, KSysSocketQueueSize());
  EXPECT_EQ(0, KSUGetClientCount());
}

// A refusal on the listener's road takes the client's framing, as on the main thread: a
// keyword client gets "SC=0 ARG=<message>" signed with the server's key, an unsigned SSS
// request status 700 without a message.
TEST_F(KSysCommTest, RefusalsTakeTheClientsFraming)
{
  ASSERT_EQ(SUCCESS, KSysStartListener());
  struct passwd *PW = getpwuid(geteuid());
  ASSERT_NE(nullptr, PW);
  std::string Me = PW->pw_name;

  Connection K;
  ASSERT_TRUE(K.Open(Port));
  ASSERT_TRUE(K.SendKeyword("CMD=showq AUTH=" + Me + " ARG=", "not-the-key"));
  EXPECT_EQ("SC=0 ARG=invalid checksum for client '" + Me + "'\n", K.ReceiveKeyword(Key));

  Request Unsigned = Req("job", "query");
  Unsigned.Key = "";
  Reply R = Exchange(Port, Unsigned);
  EXPECT_TRUE(R.Got) << R.EMsg;
  EXPECT_EQ(ksfEGServer, R.Status);
  EXPECT_EQ("", R.Msg);
  EXPECT_EQ(0, KSysSocketQueueSize());
}

// An idle listener sleeps until something happens, and intake readers start only when a
// request waits for one: a request that arrived whole is read by the listener and queued for
// the main thread without a reader between them (one change of threads).
TEST_F(KSysCommTest, IdleListenerSleepsAndStartsNoReader)
{
  ASSERT_EQ(SUCCESS, KSysStartListener());
  long Before = KSysListenerWakeups();
  // Not a measurement: a listener that polls on a timer wakes many times in this while.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Before, KSysListenerWakeups());
  EXPECT_EQ(0, KSysIntakeReaders());

  Reply R;
  std::jthread Client([&] { R = Exchange(Port, Req("job", "query", "wake")); });
  ksocket_t *S = Take();
  ASSERT_NE(nullptr, S);
  Answer(S, "awake");
  Client.join();
  EXPECT_EQ("awake", R.Data) << R.EMsg;
  EXPECT_EQ(0, KSysIntakeReaders());

  // A request whose length line has come but not its body waits for a reader, which reads
  // the rest against the request's deadline.
  Connection C;
  ASSERT_TRUE(C.Open(Port));
  ASSERT_EQ(9, write(C.FD(), "00000100\n", 9));
  EXPECT_TRUE(WaitFor([] { return KSysIntakeReaders() >= 1; })) << KSysIntakeReaders();
}

// Readers started for a burst of slow senders leave after an idle spell, down to the base.
TEST_F(KSysCommTest, ReadersAboveTheBaseLeaveWhenIdle)
{
  KSysSetReaderIdle(50);
  ASSERT_EQ(SUCCESS, KSysStartListener());
  {
    std::vector<std::unique_ptr<Connection>> Slow;
    for (int I = 0; I < KSYS_INTAKE_READERS + 4; I++) {
      auto C = std::make_unique<Connection>();
      ASSERT_TRUE(C->Open(Port));
      ASSERT_EQ(1, write(C->FD(), "0", 1)); // a request begun, never finished
      Slow.push_back(std::move(C));
    }
    EXPECT_TRUE(WaitFor([] { return KSysIntakeReaders() > KSYS_INTAKE_READERS; }))
        << KSysIntakeReaders() << " readers";
  } // the slow senders close: their readers are done at once
  EXPECT_TRUE(WaitFor([] { return KSysIntakeReaders() == KSYS_INTAKE_READERS; }))
      << KSysIntakeReaders() << " readers";
}

// Trickling senders, more than there are intake readers, each sending a byte of a length
// line that never ends, more often than SOCKETWAITTIME, for as long as the test runs: each
// holds a reader no longer than its own deadline, so a signed query that comes after them is
// answered while they still trickle. A reader whose wait restarted with every byte would be
// held for ever, and the query never served.
// Under a sanitizer every step runs several times slower: the tricklers' read deadline must
// outlast opening them all and the readers taking them up, or the first readers give up
// before the last start. The check itself is the same.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long KSysCommTrickleSlowdown = 10;
#else
constexpr long KSysCommTrickleSlowdown = 1;
#endif

TEST_F(KSysCommTest, TricklingClientsDoNotDelayASignedQueryPastTheDeadline)
{
  const long DeadlineMS = 2000 * KSysCommTrickleSlowdown;
  KSched.SocketWaitTime = DeadlineMS * 1000;
  ASSERT_EQ(SUCCESS, KSysStartListener());
  constexpr int Tricklers = KSYS_MAX_INTAKE_READERS + 8;
  std::vector<std::unique_ptr<Connection>> Slow;
  for (int I = 0; I < Tricklers; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port));
    Slow.push_back(std::move(C));
  }
  // Declared after the connections it writes to: on every way out of the test (a failed
  // check included) it is stopped and joined first.
  std::jthread Trickle([&](std::stop_token Stop) {
    std::mutex M;
    std::condition_variable_any Pause;
    while (!Stop.stop_requested()) {
      for (auto &C : Slow)
        (void)!send(C->FD(), "0", 1, MSG_NOSIGNAL);
      // Paces the sender (a slow client), a quarter of the deadline between bytes.
      std::unique_lock<std::mutex> Hold(M);
      Pause.wait_for(Hold, Stop, std::chrono::milliseconds(DeadlineMS / 4), [] { return false; });
    }
  });
  ASSERT_TRUE(WaitFor([] { return KSysIntakeReaders() == KSYS_MAX_INTAKE_READERS; },
                      std::max(20000L, DeadlineMS)))
      << KSysIntakeReaders() << " readers";

  Reply R;
  std::jthread Client([&] { R = Exchange(Port, Req("job", "query", "urgent")); });
  ksocket_t *S = Take(60000);
  ASSERT_NE(nullptr, S) << "the query waited behind the tricklers";
  Answer(S, "served urgent");
  Client.join();
  EXPECT_EQ("served urgent", R.Data) << R.EMsg;
}

TEST_F(KSysCommTest, UnreadableRequestsAreAnsweredWithTheReadError)
{
  ASSERT_EQ(SUCCESS, KSysStartListener());
  struct Row {
    const char *Name;
    bool WrongKey;
    long Want;
  };
  const Row Rows[] = {
      {"signature with another key", true, ksfESecServerAuth},
      {"envelope that does not parse", false, ksfEGServer},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Connection C;
    ASSERT_TRUE(C.Open(Port));
    if (W.WrongKey) {
      Request R = Req("job", "query");
      R.Key = "not-the-key";
      ASSERT_TRUE(C.Send(R));
    } else {
      ASSERT_TRUE(C.SendRaw("<Envelope><Body timestamp=\"1\"><Request"));
    }
    Reply R = C.Receive();
    EXPECT_TRUE(R.Got) << R.EMsg;
    EXPECT_EQ(W.Want, R.Status);
    char Msg[KMAX_LINE], Host[KMAX_NAME];
    KSysGetBadRequest(Msg, Host);
    EXPECT_NE('\0', Msg[0]);
    EXPECT_EQ(Msg, R.Msg) << "the reply carries the read error";
    EXPECT_NE('\0', Host[0]);
    EXPECT_STRNE("???", Host);

    // The scheduler record learns of it on the main thread, at its next look at the queue.
    ksocket_t *None = nullptr;
    EXPECT_EQ(FAILURE, KSysDequeueSocket(&None));
    EXPECT_EQ(Msg, KSched.UIBadRequestMsg);
    EXPECT_STREQ(Host, KSched.UIBadRequestor);
  }
  EXPECT_EQ(0, KSysSocketQueueSize());
}

TEST_F(KSysCommTest, DroppedBadRequestGetsNoReply)
{
  KSched.DefaultDropBadRequest = true;
  ASSERT_EQ(SUCCESS, KSysStartListener());
  Request R = Req("job", "query");
  R.Key = "not-the-key";
  Reply A = Exchange(Port, R);
  EXPECT_FALSE(A.Got);
  EXPECT_EQ(0, A.Status);
}

TEST_F(KSysCommTest, DelegationFollowsTheThreadSafeRoutes)
{
  UsePool();
  struct Row {
    const char *Name, *Object, *Action, *Args;
    bool NonBlocking;
    std::function<void()> Setup;
    bool Delegated;
  };
  const Row Rows[] = {
      {"job diagnose", "job", "diagnose", "", true, nullptr, true},
      {"action with a capital", "job", "Diagnose", "", true, nullptr, false},
      {"blocking client", "job", "diagnose", "", false, nullptr, false},
      {"job cancel by a user stays with the main thread", "job", "cancel", "", true, nullptr,
       false},
      {"job cancel by a level-1 administrator", "job", "cancel", "", true,
       [] { KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "alice", KMAX_NAME); }, true},
      {"job submit", "job", "submit", "", true, nullptr, true},
      {"submit forced blocking", "job", "submit", "", true,
       [] { bmset(&KSched.Flags, kschedfForceBlockingKSub); }, false},
      {"queue display, object case ignored", "QUEUE", "query", "", true, nullptr, true},
      {"node diagnose", "node", "diagnose", "", true, nullptr, true},
      {"rsv diagnose", "rsv", "diagnose", "", true, nullptr, true},
      {"event diagnose", "event", "diagnose", "", true, nullptr, true},
      {"trigger diagnose", "trig", "diagnose", "", true, nullptr, false},
      {"stats of accounts", "stats", "query", "acct:chem", true, nullptr, true},
      {"stats of nodes", "stats", "query", "node", true, nullptr, false},
      {"vm query", "vm", "query", "", true, nullptr, true},
      {"vc query", "vc", "query", "", true, nullptr, true},
      {"peer resource query", "sched", "squery", "job", true, nullptr, true},
      {"sched query of nodes", "sched", "squery", "node", true, nullptr, false},
      {"job modify", "job", "modify", "", true, nullptr, false},
      {"object list, first token", "job,node", "diagnose", "", true, nullptr, true},
      {"USEBLOCKING", "job", "diagnose", "", true,
       [] { bmset(&KSched.DisplayFlags, kcdUseBlocking); }, false},
      {"no pool size", "job", "diagnose", "", true, [] { KSched.TPSize = 0; }, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    bmclear(&KSched.Flags);
    bmclear(&KSched.DisplayFlags);
    KSched.TPSize = 2;
    KSched.Admin[kcalAdmin1].UName[0][0] = '\0';
    if (W.Setup)
      W.Setup();
    ksocket_t *S = nullptr;
    ASSERT_EQ(SUCCESS, KSUCreate(&S));
    S->WireProtocol = kwpS32;
    S->IsNonBlocking = W.NonBlocking ? TRUE : FALSE;
    KUStrDup(&S->RID, "alice");
    ASSERT_EQ(SUCCESS, KXMLFromString(&S->RDE, RequestXML(W.Object, W.Action, W.Args).c_str()));
    int RC = KSysDelegateRequest(S);
    EXPECT_EQ(W.Delegated ? SUCCESS : FAILURE, RC);
    if (RC == FAILURE)
      Free(S); // still ours; a delegated one belongs to its work item
    // The worker reads the administrator lists and flags the next row rewrites.
    WaitForPoolIdle();
  }
  KSched.Admin[kcalAdmin1].UName[0][0] = '\0';
}

TEST_F(KSysCommTest, BeforeTheFirstPassEverythingIsBlocking)
{
  UsePool();
  KSched.ReadyForThreadedCommands = FALSE;
  ksocket_t *S = nullptr;
  ASSERT_EQ(SUCCESS, KSUCreate(&S));
  S->WireProtocol = kwpS32;
  S->IsNonBlocking = TRUE;
  ASSERT_EQ(SUCCESS, KXMLFromString(&S->RDE, RequestXML("job", "submit").c_str()));
  EXPECT_EQ(FAILURE, KSysDelegateRequest(S));
  EXPECT_EQ(FALSE, S->IsNonBlocking);
  Free(S);
}

TEST_F(KSysCommTest, PoolRequestWithoutServiceAccessIsRefused)
{
  UsePool();
  ASSERT_EQ(SUCCESS, KSysStartListener());
  Request R = Req("queue", "query", "", "bob");
  R.NonBlocking = true;
  Reply A = Exchange(Port, R);
  EXPECT_TRUE(A.Got) << A.EMsg;
  EXPECT_EQ(ksfESecServerAuth, A.Status);
  std::string Want = "ERROR:    user 'bob' is not authorized to run command 'kshow'\n";
  EXPECT_NE(std::string::npos, (A.Data + A.Msg + A.EMsg).find(Want)) << A.Data << " / " << A.Msg;
  EXPECT_EQ(0, KSysSocketQueueSize()) << "served by the pool, not queued";
}

TEST_F(KSysCommTest, EveryRequestOfALoadIsAnswered)
{
  UsePool();
  KSched.EnableHighThroughput = TRUE;
  ASSERT_EQ(SUCCESS, KSysStartListener());

  constexpr int Threads = 16, Each = 150;
  std::atomic<int> Answered{0}, Finished{0};
  std::vector<std::string> Failures;
  std::mutex FailMutex;
  std::vector<std::thread> Clients;
  for (int T = 0; T < Threads; T++) {
    Clients.emplace_back([&, T] {
      for (int I = 0; I < Each; I++) {
        std::string Tag = std::to_string(T) + "." + std::to_string(I);
        bool Pool = (I % 4 == 0);
        Request R = Pool ? Req("event", "diagnose") : Req("job", "query", Tag);
        R.NonBlocking = Pool;
        Reply A = Exchange(Port, R);
        bool OK = Pool ? A.Got && A.Status != ksfConnRejected : A.Data == "echo " + Tag;
        if (OK) {
          Answered++;
        } else {
          std::scoped_lock Hold(FailMutex);
          Failures.push_back(Tag + ": " + A.EMsg);
        }
      }
      Finished++;
    });
  }

  // The main thread serves the queue until every client is done (bounded).
  auto End = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (Finished.load() < Threads && std::chrono::steady_clock::now() < End) {
    ksocket_t *S = nullptr;
    if (KSysDequeueSocket(&S) == SUCCESS)
      Answer(S, "echo " + Attr(S, "args"));
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (std::thread &C : Clients)
    C.join();
  EXPECT_EQ(Threads * Each, Answered.load());
  EXPECT_TRUE(Failures.empty()) << Failures.size() << " failed, first: " << Failures[0];
  EXPECT_EQ(0, KSUGetClientCount());
}

TEST_F(KSysCommTest, ProxyOfAnAdministratorRunsAsTheProxyUser)
{
  UsePool();
  KUStrCpy(KSched.Admin[2].UName[0], "ann", sizeof(KSched.Admin[2].UName[0]));
  KSched.Admin[2].EnableProxy = true;
  ASSERT_EQ(SUCCESS, KSysStartListener());

  Request R = Req("queue", "query", "", "ann");
  R.XML = RequestXML("queue", "query", "", " proxy=\"bob\"");
  R.NonBlocking = true;
  Reply A = Exchange(Port, R);
  EXPECT_TRUE(A.Got) << A.EMsg;
  // Checked with bob's access, which does not include the queue display.
  EXPECT_NE(std::string::npos, (A.Data + A.Msg).find("user 'bob' is not authorized"))
      << A.Data << " / " << A.Msg;
}

TEST_F(KSysCommTest, EnqueueSocketHandlesOneConnection)
{
  char EMsg[KMAX_LINE] = "x";
  EXPECT_EQ(FAILURE, KSysEnqueueSocket(EMsg)) << "nothing pending";
  EXPECT_STREQ("", EMsg);

  Connection C;
  ASSERT_TRUE(C.Open(Port));
  ASSERT_TRUE(C.Send(Req("job", "query", "sync")));
  ASSERT_TRUE(WaitFor([&EMsg] { return KSysEnqueueSocket(EMsg) == SUCCESS; })) << EMsg;
  ksocket_t *S = Take();
  ASSERT_NE(nullptr, S);
  Answer(S, "done");
  EXPECT_EQ("done", C.Receive().Data);

  KSched.ClientMaxConnections = 1;
  Connection D;
  ASSERT_TRUE(D.Open(Port));
  ASSERT_TRUE(D.Send(Req("job", "query")));
  ASSERT_TRUE(WaitFor([&EMsg] { return KSysEnqueueSocket(EMsg) == FAILURE && EMsg[0] != '\0'; }));
  EXPECT_STREQ("maxclient reached", EMsg);
  EXPECT_EQ(ksfConnRejected, D.Receive().Status);
}

namespace {

// Threads of this process now (/proc/self/status).
int ProcessThreads()
{
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line)) {
    if (Line.rfind("Threads:", 0) == 0)
      return atoi(Line.c_str() + 8);
  }
  return -1;
}

} // namespace

// A burst of 256 connections at once, half of them thread-safe queue displays that the
// readers serve themselves, half requests for the main thread: no more readers start than the
// setting allows, the process gains no other thread, every client gets its own answer, and
// the server still answers afterwards.
TEST_F(KSysCommTest, BurstOf256ConnectionsKeepsTheThreadCountAtItsBound)
{
  UsePool();
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "alice", KMAX_NAME);
  KSched.ClientMaxConnections = 1024;
  KSched.TPSize = 3; // THREADPOOLSIZE below the machine's count bounds the readers
  ASSERT_EQ(3, KSysReaderLimit());
  int Before = ProcessThreads();
  ASSERT_GT(Before, 0);
  ASSERT_EQ(SUCCESS, KSysStartListener());

  constexpr int Burst = 256;
  std::vector<std::unique_ptr<Connection>> Clients;
  for (int I = 0; I < Burst; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port)) << I;
    Request R = (I % 2 == 0) ? Req("queue", "query", "q" + std::to_string(I))
                             : Req("job", "query", "m" + std::to_string(I));
    R.NonBlocking = (I % 2 == 0);
    ASSERT_TRUE(C->Send(R)) << I;
    Clients.push_back(std::move(C));
  }

  // The main thread's half, in whatever order intake queued it.
  for (int I = 0; I < Burst / 2; I++) {
    ksocket_t *S = Take();
    ASSERT_NE(nullptr, S) << I << " of " << Burst / 2;
    Answer(S, "answer " + Attr(S, "args"));
  }
  for (int I = 0; I < Burst; I++) {
    SCOPED_TRACE(I);
    Reply A = Clients[I]->Receive();
    EXPECT_TRUE(A.Got) << A.EMsg;
    EXPECT_EQ(0, A.Status) << A.Msg;
    EXPECT_EQ((I % 2 == 0) ? std::string("queue") : "answer m" + std::to_string(I), A.Data);
  }
  Clients.clear();

  // Readers above the base stay for their idle spell, so the count now is the most there were.
  EXPECT_GE(KSysIntakeReaders(), 1);
  EXPECT_LE(KSysIntakeReaders(), KSysReaderLimit());
  EXPECT_LE(ProcessThreads(), Before + 1 + KSysReaderLimit()) << "the listener and the readers";
  EXPECT_EQ(0, KSysSocketQueueSize());

  Reply R;
  std::jthread Client([&] { R = Exchange(Port, Req("job", "query", "after")); });
  ksocket_t *S = Take();
  ASSERT_NE(nullptr, S);
  Answer(S, "still here");
  Client.join();
  EXPECT_EQ("still here", R.Data) << R.EMsg;
}

namespace {

// The bytes a client sends for R, captured through a socket pair: sent twice, the second
// copy is a replay.
std::string Frame(const Request &R)
{
  int SV[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, SV) != 0)
    return "";
  ksocket_t S;
  KSUInitialize(&S, "127.0.0.1", 0, Patient, 0);
  S.sd = SV[0];
  S.SocketProtocol = kspSingleUseTCP;
  S.WireProtocol = kwpS32;
  S.CSAlgo = R.Algo;
  S.CSKey.Set(R.Key.c_str());
  KUStrDup(&S.ClientName, R.Actor.c_str());
  S.IsNonBlocking = R.NonBlocking ? TRUE : FALSE;
  std::string Text = R.XML;
  S.SBuffer = Text.data();
  S.SBIsDynamic = FALSE;
  char EMsg[KMAX_LINE] = "";
  int RC = KSUSendData(&S, Patient, 0, FALSE, nullptr, EMsg);
  S.SBuffer = nullptr;
  KSUFree(&S); // closes SV[0]: the reader below sees the end
  std::string Out;
  char Buf[4096];
  ssize_t N;
  while (RC == SUCCESS && (N = read(SV[1], Buf, sizeof(Buf))) > 0)
    Out.append(Buf, static_cast<size_t>(N));
  close(SV[1]);
  return Out;
}

} // namespace

// Once intake readers wait at the listening socket, a connection wakes one of them, which
// reads, checks and answers the request itself (a thread-safe one) or queues it for the main
// thread: the listener does not wake for either. Thread-safe and main-thread requests keep
// their answers, in the order each client sent them, and a replayed request is still refused.
TEST_F(KSysCommTest, AReaderWaitingAtTheListeningSocketAnswersTheConnectionItself)
{
  UsePool();
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "alice", KMAX_NAME);
  // Room for a reader finishing one exchange while another takes the next connection and a
  // third waits (on any machine: the limit is at least KSYS_INTAKE_READERS).
  KSched.TPSize = KSYS_INTAKE_READERS;
  ASSERT_EQ(KSYS_INTAKE_READERS, KSysReaderLimit());
  ASSERT_EQ(SUCCESS, KSysStartListener());

  // A few more queries after the warm-up let intake settle, with the readers it keeps
  // waiting at the socket.
  ASSERT_NO_FATAL_FAILURE(WarmReaders());
  for (int I = 0; I < 3; I++)
    ASSERT_EQ("queue", Query("settle " + std::to_string(I)).Data);

  long Before = KSysListenerWakeups();
  for (int I = 0; I < 20; I++) {
    SCOPED_TRACE(I);
    std::string Tag = "t" + std::to_string(I);
    if (I % 4 == 3) {
      // A request for the main thread, read by the reader that took the connection.
      Reply R;
      std::jthread Client([&] { R = Exchange(Port, Req("job", "query", Tag)); });
      ksocket_t *S = Take();
      ASSERT_NE(nullptr, S);
      EXPECT_EQ(Tag, Attr(S, "args"));
      EXPECT_TRUE(bmisset(&S->Flags, ksftIncomingClient));
      Answer(S, "served " + Tag);
      Client.join();
      EXPECT_EQ("served " + Tag, R.Data) << R.EMsg;
    } else {
      Reply R = Query(Tag);
      EXPECT_TRUE(R.Got) << R.EMsg;
      EXPECT_EQ(0, R.Status) << R.Msg;
      EXPECT_EQ("queue", R.Data);
    }
  }
  // The listener wakes for a connection only while every reader is busy at the limit (a
  // reader still finishing the exchange before while the next one comes); when it accepted
  // each connection itself it woke at least once for every one. Half is the bound: on a loaded
  // machine a reader can lose its core between answering and waiting again.
  EXPECT_LT(KSysListenerWakeups() - Before, 20 / 2) << "the listener woke for connections readers took";
  EXPECT_EQ(0, KSysSocketQueueSize());
  EXPECT_EQ(0, KSUGetClientCount());

  // The same signed bytes twice: the first is answered, the second refused as a replay.
  Request Q = Req("queue", "query", "once");
  Q.NonBlocking = true;
  std::string Bytes = Frame(Q);
  ASSERT_FALSE(Bytes.empty());
  for (int Copy = 0; Copy < 2; Copy++) {
    SCOPED_TRACE(Copy);
    Connection C;
    ASSERT_TRUE(C.Open(Port));
    ASSERT_EQ(static_cast<ssize_t>(Bytes.size()), write(C.FD(), Bytes.data(), Bytes.size()));
    Reply R = C.Receive();
    EXPECT_TRUE(R.Got) << R.EMsg;
    if (Copy == 0) {
      EXPECT_EQ(0, R.Status) << R.Msg;
      EXPECT_EQ("queue", R.Data);
    } else {
      EXPECT_EQ(ksfESecServerAuth, R.Status);
      EXPECT_NE(std::string::npos, R.Msg.find("replay refused")) << R.Msg;
    }
  }
}

// A connection a waiting reader takes before its client has sent anything goes to the
// listener's table, where it holds no thread: other clients are answered meanwhile, a slow
// sender is still read to the end, and the silent one gets the time-out answer at its
// deadline.
TEST_F(KSysCommTest, SilentAndSlowClientsTakenByAReaderDoNotHoldItUp)
{
  UsePool();
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "alice", KMAX_NAME);
  KSched.SocketWaitTime = 3000000;
  ASSERT_EQ(SUCCESS, KSysStartListener());
  ASSERT_NO_FATAL_FAILURE(WarmReaders());

  // More silent clients than there are readers, and a slow one that sends its request in
  // two parts.
  long Woken = KSysListenerWakeups();
  std::vector<std::unique_ptr<Connection>> Silent;
  for (int I = 0; I < KSysReaderLimit() + 2; I++) {
    auto C = std::make_unique<Connection>();
    ASSERT_TRUE(C->Open(Port));
    Silent.push_back(std::move(C));
  }
  Request Slow = Req("queue", "query", "slow");
  Slow.NonBlocking = true;
  std::string Bytes = Frame(Slow);
  ASSERT_GT(Bytes.size(), 20u);
  Connection SC;
  ASSERT_TRUE(SC.Open(Port));
  ASSERT_EQ(10, write(SC.FD(), Bytes.data(), 10));
  // The silent ones have reached the listener's table (it woke to take them).
  EXPECT_TRUE(WaitFor([Woken] { return KSysListenerWakeups() > Woken; }));

  for (int I = 0; I < 5; I++)
    EXPECT_EQ("queue", Query("meanwhile " + std::to_string(I)).Data) << I;

  ASSERT_EQ(static_cast<ssize_t>(Bytes.size() - 10),
            write(SC.FD(), Bytes.data() + 10, Bytes.size() - 10));
  Reply R = SC.Receive();
  EXPECT_EQ(0, R.Status) << R.Msg << R.EMsg;
  EXPECT_EQ("queue", R.Data);

  for (auto &C : Silent) {
    std::string Got;
    bool Closed = WaitFor([&C, &Got] {
      char Buf[4096];
      struct pollfd P = {C->FD(), POLLIN, 0};
      if (poll(&P, 1, 10) <= 0)
        return false;
      ssize_t N = read(C->FD(), Buf, sizeof(Buf));
      if (N > 0)
        Got.append(Buf, static_cast<size_t>(N));
      return N <= 0;
    });
    EXPECT_TRUE(Closed);
    EXPECT_NE(std::string::npos, Got.find("ARG=client timed out after 3 seconds")) << Got;
  }
  EXPECT_EQ(0, KSysSocketQueueSize());
}

// The main thread, idle in its wait while most recent requests were its own, accepts a
// connection itself: its request is read and queued without another thread, behind any
// request a reader queued before it, and a thread-safe one it takes still goes to a reader,
// which answers it. Before requests for the main thread were the most, it leaves the socket
// to intake.
TEST_F(KSysCommTest, TheWaitingMainThreadTakesItsOwnRequestsInOrder)
{
  UsePool();
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "alice", KMAX_NAME);
  ASSERT_EQ(SUCCESS, KSysStartListener());

  // The main thread's wait on this thread; Send runs on another, once the wait watches the
  // socket (or at once when it does not), and the wait's answer comes back.
  auto WaitWhile = [](const std::function<void()> &Send, bool Watches) {
    std::jthread Client([&] {
      if (Watches) {
        ASSERT_TRUE(WaitFor([] { return KSysMainWatchesListen(); }));
      }
      Send();
    });
    kbool_t Got = KSysCommMainWait(20000);
    EXPECT_FALSE(KSysMainWatchesListen()) << "the socket went back to intake";
    return Got;
  };

  // Nothing asked of the main thread yet: a query is no reason to watch the socket.
  {
    Reply R;
    std::jthread Client([&] { R = Query("first"); });
    Client.join();
    EXPECT_EQ("queue", R.Data) << R.EMsg;
    KSysWaitForWake(0); // rings left by earlier tests
    EXPECT_EQ(FALSE, KSysCommMainWait(1));
    EXPECT_EQ(0, KSysMainAccepts());
  }

  // Requests for the main thread, read by intake, make them the most.
  for (int I = 0; I < 3; I++) {
    Reply R;
    std::jthread Client([&] { R = Exchange(Port, Req("job", "query", "warm" + std::to_string(I))); });
    ksocket_t *S = Take();
    ASSERT_NE(nullptr, S);
    Answer(S, "served");
    Client.join();
    EXPECT_EQ("served", R.Data) << R.EMsg;
  }
  EXPECT_EQ(0, KSysMainAccepts()) << "intake read them";

  // One request queued by intake while the main thread is busy, then one the waiting main
  // thread takes: they come off the queue in that order.
  Reply First, Second;
  std::jthread C1([&] { First = Exchange(Port, Req("job", "query", "one")); });
  ASSERT_TRUE(WaitFor([] { return KSysSocketQueueSize() == 1; }));
  KSysWaitForWake(0); // the ring of that queueing: the wait below ends for the connection
  std::jthread C2;
  EXPECT_EQ(TRUE, WaitWhile([&] { C2 = std::jthread([&] { Second = Exchange(Port, Req("job", "query", "two")); }); }, true));
  EXPECT_EQ(1, KSysMainAccepts());
  ASSERT_EQ(2, KSysSocketQueueSize());
  ksocket_t *S1 = Take();
  ksocket_t *S2 = Take();
  ASSERT_NE(nullptr, S1);
  ASSERT_NE(nullptr, S2);
  EXPECT_EQ("one", Attr(S1, "args"));
  EXPECT_EQ("two", Attr(S2, "args"));
  EXPECT_STREQ("alice", S2->RID) << "the requestor is the one the signature authenticated";
  EXPECT_TRUE(bmisset(&S2->Flags, ksftIncomingClient));
  EXPECT_EQ(2, KSUGetClientCount());
  Answer(S1, "served one");
  Answer(S2, "served two");
  C1.join();
  C2.join();
  EXPECT_EQ("served one", First.Data) << First.EMsg;
  EXPECT_EQ("served two", Second.Data) << Second.EMsg;
  EXPECT_EQ(0, KSUGetClientCount());

  // A thread-safe query the main thread takes is answered by a reader, not queued.
  Reply Q;
  std::jthread C3;
  EXPECT_EQ(TRUE, WaitWhile([&] { C3 = std::jthread([&] { Q = Query("by a reader"); }); }, true));
  C3.join();
  EXPECT_EQ(2, KSysMainAccepts());
  EXPECT_EQ(0, Q.Status) << Q.Msg;
  EXPECT_EQ("queue", Q.Data) << Q.EMsg;
  EXPECT_EQ(0, KSysSocketQueueSize());

  // A bad request the main thread takes is refused as intake refuses it.
  Reply Bad;
  std::jthread C4;
  EXPECT_EQ(TRUE, WaitWhile([&] {
    C4 = std::jthread([&] {
      Request R = Req("job", "query", "forged");
      R.Key = "not-the-key";
      Bad = Exchange(Port, R);
    });
  }, true));
  C4.join();
  EXPECT_EQ(3, KSysMainAccepts());
  EXPECT_TRUE(Bad.Got) << Bad.EMsg;
  EXPECT_NE(0, Bad.Status);
  EXPECT_EQ(0, KSysSocketQueueSize());
}

// Many clients at once while the main thread goes between its waits and its queue, as in the
// client-service phase: every request is answered exactly once, whichever thread took it.
TEST_F(KSysCommTest, EveryRequestIsTakenOnceWhileTheMainThreadAlsoAccepts)
{
  UsePool();
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "alice", KMAX_NAME);
  ASSERT_EQ(SUCCESS, KSysStartListener());
  constexpr int Threads = 8, Each = 40;
  std::atomic<int> Done{0};
  std::vector<std::string> Failures;
  std::mutex FailMutex;
  std::vector<std::jthread> Clients;
  for (int T = 0; T < Threads; T++) {
    Clients.emplace_back([&, T] {
      for (int I = 0; I < Each; I++) {
        std::string Tag = std::to_string(T) + "." + std::to_string(I);
        bool Safe = (I % 5 == 4);
        Reply R = Safe ? Query(Tag) : Exchange(Port, Req("job", "query", Tag));
        std::string Want = Safe ? "queue" : "served " + Tag;
        if (!R.Got || R.Data != Want) {
          std::scoped_lock L(FailMutex);
          Failures.push_back(Tag + ": " + R.Data + " / " + R.EMsg);
        }
      }
      Done++;
    });
  }
  int Served = 0;
  while (Done.load() < Threads) {
    ksocket_t *S = nullptr;
    while (KSysDequeueSocket(&S) == SUCCESS) {
      Answer(S, "served " + Attr(S, "args"));
      Served++;
    }
    KSysCommMainWait(5);
  }
  for (std::jthread &C : Clients)
    C.join();
  EXPECT_TRUE(Failures.empty()) << Failures.size() << " failed, first " << Failures.front();
  EXPECT_EQ(Threads * Each * 4 / 5, Served);
  EXPECT_EQ(0, KSysSocketQueueSize());
  EXPECT_EQ(0, KSUGetClientCount());
  EXPECT_FALSE(KSysMainWatchesListen());
}
