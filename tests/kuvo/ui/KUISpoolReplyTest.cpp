// Tests of the replies that wait for the spool writer (include/KUISpoolReply.h): a client that
// reads nothing of its reply never keeps the writer's thread, and so no other reply, waiting.
#include "KUISpoolReply.h"

#include <atomic>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCPSpool.h"
#include "KSU.h"
#include "KSysStart.h"
#include "KUISRequest.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// One end of a client connection as the server holds it (Server) and the client's (Client).
struct kuispoolconn_t {
  int Server = -1;
  int Client = -1;
};

// A connection whose buffers hold a few kilobytes only: a long reply soon finds no room.
kuispoolconn_t KUISpoolTestConn(bool Small)
{
  int FD[2] = {-1, -1};
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
  if (Small) {
    int Size = 4096;
    setsockopt(FD[0], SOL_SOCKET, SO_SNDBUF, &Size, sizeof(Size));
    setsockopt(FD[1], SOL_SOCKET, SO_RCVBUF, &Size, sizeof(Size));
  }
  return {FD[0], FD[1]};
}

// Everything the client end receives until the server's side is closed, waiting at most
// WaitMS for each piece; Ended tells whether the close came.
std::string KUISpoolTestReadAll(int FD, int WaitMS, bool *Ended)
{
  std::string Text;
  char Buf[65536];
  *Ended = false;
  pollfd P{FD, POLLIN, 0};
  while (poll(&P, 1, WaitMS) == 1) {
    const ssize_t N = read(FD, Buf, sizeof(Buf));
    if (N <= 0) {
      *Ended = N == 0;
      break;
    }
    Text.append(Buf, static_cast<size_t>(N));
  }
  return Text;
}

} // namespace

class KUISpoolReplyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    ASSERT_NE(nullptr, mkdtemp(Dir));
    KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
    // Far longer than any wait below: a reply path that waited on a client would be seen.
    KSched.SocketWaitTime = 60000000;
    KCPSpoolWriterSetSyncSeam([this] {
      while (!Gate.load())
        usleep(1000);
    });
    ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  }
  void TearDown() override
  {
    Gate = true;
    KCPSpoolWriterStop();
    KCPSpoolWriterSetSyncSeam(nullptr);
    if (ClientThreadPool != nullptr && KTPDestroyThreadPool(ClientThreadPool) == SUCCESS)
      KUFree(reinterpret_cast<void **>(&ClientThreadPool));
    for (ksocket_t *S : {&Slow, &Quick}) {
      KXMLDestroyE(&S->SDE);
      KSUFree(S);
    }
    for (const kuispoolconn_t &C : {SlowConn, QuickConn})
      if (C.Client >= 0)
        close(C.Client);
    KCPSpoolForgetFiles();
    std::filesystem::remove_all(Dir);
    KSchedReset();
  }
  // A record handed to the writer, whose batch waits at its sync until the gate opens.
  void HandOver()
  {
    const std::string File = std::string(Dir) + "/77.cp";
    std::string Record = "JOB 77 0 <job/>\n";
    ASSERT_EQ(SUCCESS, KCPSpoolWriterSave(File.c_str(), Record, true));
  }
  // Holds Text as the reply of S on connection C.
  void Hold(ksocket_t *S, const kuispoolconn_t &C, const std::string &Text)
  {
    S->sd = C.Server;
    S->WireProtocol = kwpS32;
    KUISAddData(S, Text.c_str());
    ASSERT_TRUE(KUISpoolHoldReply(S, SUCCESS)) << "the reply was not held";
    EXPECT_EQ(-1, S->sd) << "the connection stays with the request";
  }
  // Holds a long reply for a client that reads nothing, then a short one for a client that
  // reads, both waiting for the same batch; opens the gate. The short reply as received,
  // while the slow client still reads nothing (no wait here waits for the writer: a writer
  // kept by the slow client would keep the short reply back past the read's patience).
  std::string SlowThenQuick(bool *QuickEnded)
  {
    SlowConn = KUISpoolTestConn(true);
    QuickConn = KUISpoolTestConn(false);
    HandOver();
    Hold(&Slow, SlowConn, Long);
    Hold(&Quick, QuickConn, "the quick client's reply");
    Gate = true;
    return KUISpoolTestReadAll(QuickConn.Client, 20000, QuickEnded);
  }
  char Dir[64] = "/tmp/kuvo-uispoolreply-XXXXXX";
  std::atomic<bool> Gate{false};
  ksocket_t Slow, Quick;
  kuispoolconn_t SlowConn, QuickConn;
  // Far more than the connection's buffers hold, with a mark at its end.
  const std::string Long = std::string(1 << 20, 'x') + "END-OF-LONG-REPLY";
};

// The writer's thread sends what the slow client's socket takes and hands the rest to a client
// thread: the quick client is answered while the slow one reads nothing, and the slow one,
// reading at last, gets its whole reply.
TEST_F(KUISpoolReplyTest, AClientThatReadsNothingHoldsNoOtherReplyBack)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPoolOnDemand(&ClientThreadPool, 2, 1));
  bool QuickEnded = false;
  const std::string Q = SlowThenQuick(&QuickEnded);
  EXPECT_NE(std::string::npos, Q.find("the quick client's reply")) << Q;
  EXPECT_TRUE(QuickEnded) << "the quick client's connection was not closed after its reply";
  bool SlowEnded = false;
  const std::string S = KUISpoolTestReadAll(SlowConn.Client, 20000, &SlowEnded);
  EXPECT_TRUE(SlowEnded) << "the slow client's connection was not closed after its reply";
  EXPECT_GT(S.size(), Long.size());
  EXPECT_NE(std::string::npos, S.find("xxxEND-OF-LONG-REPLY"))
      << "the slow client's reply is not whole";
}

// Without a client thread to wait for it, a client that cannot take its reply now is dropped:
// it gets the part its socket took and the end of the connection, and the quick client is
// answered all the same.
TEST_F(KUISpoolReplyTest, WithoutAClientThreadASlowClientIsDropped)
{
  ASSERT_EQ(nullptr, ClientThreadPool);
  bool QuickEnded = false;
  const std::string Q = SlowThenQuick(&QuickEnded);
  EXPECT_NE(std::string::npos, Q.find("the quick client's reply")) << Q;
  bool SlowEnded = false;
  const std::string S = KUISpoolTestReadAll(SlowConn.Client, 20000, &SlowEnded);
  EXPECT_TRUE(SlowEnded) << "the slow client was not dropped";
  EXPECT_LT(S.size(), Long.size()) << "a client that could not take its reply got it whole";
  EXPECT_EQ(std::string::npos, S.find("END-OF-LONG-REPLY"));
}

// A reply the client's socket takes whole goes from the writer's thread at once: no client
// thread is needed, and the reply is the handler's.
TEST_F(KUISpoolReplyTest, AShortReplyGoesWholeFromTheWritersThread)
{
  ASSERT_EQ(nullptr, ClientThreadPool);
  QuickConn = KUISpoolTestConn(false);
  HandOver();
  Hold(&Quick, QuickConn, "holds modified for job 77");
  Gate = true;
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  bool Ended = false;
  const std::string Q = KUISpoolTestReadAll(QuickConn.Client, 20000, &Ended);
  EXPECT_NE(std::string::npos, Q.find("holds modified for job 77")) << Q;
  EXPECT_TRUE(Ended);
}
