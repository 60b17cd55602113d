#include "KSU.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KSUTestUtil.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

using namespace ksutest;

namespace {

class KSUIOTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSUReset();
  }
};

// Resets the connection from FD's side: the peer's next read or write fails.
void ResetFrom(int *FD)
{
  linger L{1, 0};
  setsockopt(*FD, SOL_SOCKET, SO_LINGER, &L, sizeof(L));
  close(*FD);
  *FD = -1;
}

// Fills FD's send path until a write would block.
void FillSendBuffer(int FD)
{
  int Small = 4096;
  setsockopt(FD, SOL_SOCKET, SO_SNDBUF, &Small, sizeof(Small));
  fcntl(FD, F_SETFL, fcntl(FD, F_GETFL) | O_NONBLOCK);
  std::string Chunk(65536, 'x');
  while (send(FD, Chunk.data(), Chunk.size(), MSG_NOSIGNAL) > 0) {
  }
}

} // namespace

TEST_F(KSUIOTest, SelectReadSeesPendingDataAndPollsWithLimitZero)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  KStatusCodeEnum SC = kscBadState;
  EXPECT_EQ(FAILURE, KSUSelectRead(P.Server.sd, 0, &SC));
  EXPECT_EQ(kscTimeout, SC);

  ASSERT_TRUE(WriteAll(P.Client.sd, "x"));
  EXPECT_EQ(SUCCESS, KSUSelectRead(P.Server.sd, Patient, &SC));
  EXPECT_EQ(kscNoError, SC);

  SC = kscBadState;
  EXPECT_EQ(FAILURE, KSUSelectRead(-1, 0, &SC));
  EXPECT_EQ(kscBadState, SC);
}

TEST_F(KSUIOTest, SelectReadTimesOut)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KSUSelectRead(P.Server.sd, 20000, &SC));
  EXPECT_EQ(kscTimeout, SC);
}

TEST_F(KSUIOTest, SelectWriteOnRefusedConnectReportsTheSocketError)
{
  DeadPort Dead;
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in SA{};
  SA.sin_family = AF_INET;
  SA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SA.sin_port = htons(static_cast<uint16_t>(Dead.Port));
  int RC = connect(FD, reinterpret_cast<sockaddr *>(&SA), sizeof(SA));
  ASSERT_TRUE(RC == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KSUSelectWrite(FD, Patient, &SC));
  EXPECT_EQ(kscFuncFailure, SC);
  close(FD);
}

TEST_F(KSUIOTest, SelectWriteTimeOutCountsAsSuccessWithSocketDebug)
{
  // A local stream pair: once its buffer is full it stays full while nobody reads, whereas
  // loopback TCP may still move queued bytes on and become writable again in between.
  int FD[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
  FillSendBuffer(FD[0]);
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KSUSelectWrite(FD[0], 0, &SC));
  EXPECT_EQ(kscTimeout, SC);

  bmset(&KSched.Flags, kschedfSocketDebug);
  EXPECT_EQ(SUCCESS, KSUSelectWrite(FD[0], 0, &SC));
  close(FD[0]);
  close(FD[1]);
}

TEST_F(KSUIOTest, SendPacketWritesEverything)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  KStatusCodeEnum SC;
  EXPECT_EQ(SUCCESS, KSUSendPacket(P.Client.sd, nullptr, 0, 10, &SC));
  EXPECT_EQ(FAILURE, KSUSendPacket(-1, "x", 1, 10, &SC));

  // More than the socket buffers hold, so the sender has to wait for the reader.
  std::string Big(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < Big.size(); i++)
    Big[i] = static_cast<char>('a' + i % 26);
  std::string Got;
  std::thread Reader([&] { Got = ReadN(P.Server.sd, Big.size()); });
  EXPECT_EQ(SUCCESS, KSUSendPacket(P.Client.sd, Big.data(), static_cast<long>(Big.size()), Patient, &SC));
  Reader.join();
  EXPECT_TRUE(Got == Big);
}

// A peer that takes nothing more holds the sender no longer than its deadline, even on a
// blocking descriptor: a send that found some room must not then block for the rest. (The
// watchdog resets the connection should the send hang, and the test fails.)
TEST_F(KSUIOTest, SendPacketOnABlockingSocketEndsAtTheDeadline)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  fcntl(P.Client.sd, F_SETFL, fcntl(P.Client.sd, F_GETFL) & ~O_NONBLOCK);
  int Small = 4096;
  setsockopt(P.Client.sd, SOL_SOCKET, SO_SNDBUF, &Small, sizeof(Small));
  // Far more than both socket buffers can hold together.
  std::string Big(32 * 1024 * 1024, 'z');
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  bool Hung = false; // the watchdog had to end the send
  std::thread Watchdog([&] {
    std::unique_lock L(M);
    if (!CV.wait_for(L, std::chrono::seconds(30), [&] { return Done; })) {
      Hung = true;
      ResetFrom(&P.Server.sd);
    }
  });
  KStatusCodeEnum SC = kscNoError;
  int RC = KSUSendPacket(P.Client.sd, Big.data(), static_cast<long>(Big.size()), 100000, &SC);
  {
    std::scoped_lock L(M);
    Done = true;
  }
  CV.notify_all();
  Watchdog.join();
  EXPECT_FALSE(Hung) << "the send held on until the connection was reset";
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(kscTimeout, SC);
}

// A send that finds the buffer full waits for room and then goes on: every byte arrives, in
// order, across several rounds of filling and draining.
TEST_F(KSUIOTest, SendPacketWaitsForRoomAfterAFullBuffer)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  FillSendBuffer(P.Client.sd);
  // What the filling put on the way, then the message itself.
  std::string Msg(256 * 1024, '\0');
  for (size_t i = 0; i < Msg.size(); i++)
    Msg[i] = static_cast<char>('A' + i % 23);
  std::string Got;
  std::thread Reader([&] {
    std::string All;
    char Buf[65536];
    for (;;) {
      pollfd PF{P.Server.sd, POLLIN, 0};
      if (poll(&PF, 1, 10000) != 1)
        break;
      ssize_t N = recv(P.Server.sd, Buf, sizeof(Buf), 0);
      if (N < 0 && (errno == EAGAIN || errno == EINTR))
        continue;
      if (N <= 0)
        break;
      All.append(Buf, static_cast<size_t>(N));
      size_t At = All.find('A');
      if (At != std::string::npos && All.size() - At >= Msg.size())
        break;
    }
    size_t At = All.find('A');
    Got = (At == std::string::npos) ? "" : All.substr(At);
  });
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(SUCCESS, KSUSendPacket(P.Client.sd, Msg.data(), static_cast<long>(Msg.size()), Patient, &SC));
  Reader.join();
  EXPECT_EQ(kscNoError, SC);
  EXPECT_TRUE(Got == Msg);
}

TEST_F(KSUIOTest, SendPacketToAResetPeerFailsWithoutSignal)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  ResetFrom(&P.Server.sd);
  KStatusCodeEnum SC = kscNoError;
  std::string Chunk(65536, 'y');
  int RC = SUCCESS;
  for (int i = 0; i < 100 && RC == SUCCESS; i++)
    RC = KSUSendPacket(P.Client.sd, Chunk.data(), static_cast<long>(Chunk.size()), Patient, &SC);
  EXPECT_EQ(FAILURE, RC);
  EXPECT_EQ(kscNoEnt, SC);
}

TEST_F(KSUIOTest, ExactReadOfAShortMessage)
{
  struct Row {
    const char *Name;
    const char *Pattern;
    int WantRC;
    KStatusCodeEnum WantSC;
  };
  const Row Rows[] = {
    {"best effort keeps what came", KSU_BEST_EFFORT, SUCCESS, kscNoError},
    {"best effort by its first byte", "\1", SUCCESS, kscNoError},
    {"otherwise the read fails", nullptr, FAILURE, kscTimeout},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, "0123456789"));
    KSUDisconnect(&P.Client);

    char Buf[21];
    memset(Buf, '#', sizeof(Buf));
    char *BP = Buf;
    KStatusCodeEnum SC = kscBadState;
    EXPECT_EQ(R.WantRC, KSURecvPacket(P.Server.sd, &BP, 20, R.Pattern, 0, &SC));
    EXPECT_EQ(R.WantSC, SC);
    if (R.WantRC == SUCCESS) {
      EXPECT_STREQ("0123456789", Buf);
    }
  }
}

TEST_F(KSUIOTest, ExactReadOfNothingFails)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  KSUDisconnect(&P.Client);
  char Buf[21];
  char *BP = Buf;
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KSURecvPacket(P.Server.sd, &BP, 20, KSU_BEST_EFFORT, Patient, &SC));
  EXPECT_EQ(kscRemoteFailureTransient, SC);
}

TEST_F(KSUIOTest, ExactReadTimesOutOnASilentPeer)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  char Buf[8];
  char *BP = Buf;
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KSURecvPacket(P.Server.sd, &BP, 4, nullptr, 20000, &SC));
  EXPECT_EQ(kscTimeout, SC);
}

TEST_F(KSUIOTest, ResetConnectionIsNeverPartialSuccess)
{
  struct Row {
    const char *Name;
    long Size;
    const char *Pattern;
  };
  const Row Rows[] = {
    {"exact count, best effort", 20, KSU_BEST_EFFORT},
    {"terminated, no pattern", 0, nullptr},
    {"terminated, pattern", 0, "\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, "abcde"));
    ResetFrom(&P.Client.sd);

    char Buf[32];
    char *BP = (R.Size > 0) ? Buf : nullptr;
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(FAILURE, KSURecvPacket(P.Server.sd, &BP, R.Size, R.Pattern, Patient, &SC));
    EXPECT_EQ(kscRemoteFailureTransient, SC);
    if (BP != Buf)
      KUFree(&BP);
  }
}

TEST_F(KSUIOTest, PatternReadStopsAtThePattern)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  ASSERT_TRUE(WriteAll(P.Client.sd, "abc\ndefg"));
  char *Line = nullptr;
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KSURecvPacket(P.Server.sd, &Line, 1024, "\n", Patient, &SC));
  EXPECT_STREQ("abc\n", Line);
  KUFree(&Line);
  // Nothing behind the pattern was taken.
  EXPECT_EQ("defg", ReadN(P.Server.sd, 4));
}

// A terminated read takes what has arrived in one piece, but never past the end of the
// message: a pattern whose bytes come in two sends is found across them, and a NUL ends the
// message before any pattern.
TEST_F(KSUIOTest, PatternReadTakesNothingPastTheEndOfTheMessage)
{
  {
    Pair P;
    ASSERT_TRUE(P.OK);
    std::thread Sender([&P] {
      WriteAll(P.Client.sd, "ab\r");
      // Paces the sender, so that the read most likely sees the first part alone.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      WriteAll(P.Client.sd, "\nrest");
    });
    char *Text = nullptr;
    KStatusCodeEnum SC;
    EXPECT_EQ(SUCCESS, KSURecvPacket(P.Server.sd, &Text, 1024, "\r\n", Patient, &SC));
    Sender.join();
    EXPECT_STREQ("ab\r\n", Text);
    KUFree(&Text);
    EXPECT_EQ("rest", ReadN(P.Server.sd, 4));
  }
  {
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, std::string("ab\0cd\nef", 8)));
    char *Text = nullptr;
    KStatusCodeEnum SC;
    EXPECT_EQ(SUCCESS, KSURecvPacket(P.Server.sd, &Text, 1024, "\n", Patient, &SC));
    EXPECT_STREQ("ab", Text);
    KUFree(&Text);
    EXPECT_EQ("cd\nef", ReadN(P.Server.sd, 5));
  }
}

TEST_F(KSUIOTest, PatternIsComparedIgnoringCase)
{
  Pair P;
  ASSERT_TRUE(P.OK);
  ASSERT_TRUE(WriteAll(P.Client.sd, "head\r\nEND!tail"));
  char *Text = nullptr;
  KStatusCodeEnum SC;
  ASSERT_EQ(SUCCESS, KSURecvPacket(P.Server.sd, &Text, 1024, "end!", Patient, &SC));
  EXPECT_STREQ("head\r\nEND!", Text);
  KUFree(&Text);
}

TEST_F(KSUIOTest, UnpatternedReadStopsAtNulOrClose)
{
  {
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, std::string("hello\0world", 11)));
    char *Text = nullptr;
    KStatusCodeEnum SC;
    ASSERT_EQ(SUCCESS, KSURecvPacket(P.Server.sd, &Text, 0, nullptr, Patient, &SC));
    EXPECT_STREQ("hello", Text);
    KUFree(&Text);
  }
  {
    // Without a NUL the sender's close ends the message.
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, "no terminator"));
    shutdown(P.Client.sd, SHUT_WR);
    char *Text = nullptr;
    KStatusCodeEnum SC;
    ASSERT_EQ(SUCCESS, KSURecvPacket(P.Server.sd, &Text, 0, nullptr, Patient, &SC));
    EXPECT_STREQ("no terminator", Text);
    KUFree(&Text);
  }
  {
    // A pattern that never came is a failure, not a message.
    Pair P;
    ASSERT_TRUE(P.OK);
    ASSERT_TRUE(WriteAll(P.Client.sd, "00000"));
    shutdown(P.Client.sd, SHUT_WR);
    char *Text = nullptr;
    KStatusCodeEnum SC;
    EXPECT_EQ(FAILURE, KSURecvPacket(P.Server.sd, &Text, 1024, "\n", Patient, &SC));
    KUFree(&Text);
  }
}

TEST_F(KSUIOTest, RecvPacketNeedsABufferPointer)
{
  KStatusCodeEnum SC;
  EXPECT_EQ(FAILURE, KSURecvPacket(3, nullptr, 10, nullptr, 0, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KSUIOTest, AllocSBufSizesForTheCluster)
{
  struct Row {
    const char *Name;
    int Jobs, Nodes, Current;
    unsigned char Force;
    int WantRC, WantSize;
  };
  const Row Rows[] = {
    {"small cluster", 100, 100, 0, FALSE, SUCCESS, 131072},
    {"250 nodes", 100, 250, 0, FALSE, SUCCESS, 1048576},
    {"600 nodes", 100, 600, 0, FALSE, SUCCESS, 2097152},
    {"1200 nodes", 100, 1200, 0, FALSE, SUCCESS, 4194304},
    {"3000 nodes", 100, 3000, 0, FALSE, SUCCESS, 8388608},
    {"2500 jobs", 2500, 100, 0, FALSE, SUCCESS, 2097152},
    {"30000 jobs", 30000, 100, 0, FALSE, SUCCESS, 8388608},
    {"never below the current size", 100, 100, 500000, FALSE, SUCCESS, 500000},
    {"forced growth doubles", 100, 100, 300000, TRUE, SUCCESS, 600000},
    {"forced growth stops at 64 MiB", 100, 100, 40000000, TRUE, SUCCESS, 67108864},
    {"no growth past 64 MiB", 100, 100, 67108864, TRUE, FAILURE, 67108864},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char *Buf = nullptr;
    int Size = R.Current;
    EXPECT_EQ(R.WantRC, KSUAllocSBuf(&Buf, R.Jobs, R.Nodes, &Size, R.Force));
    EXPECT_EQ(R.WantSize, Size);
    if (R.WantRC == SUCCESS) {
      ASSERT_NE(nullptr, Buf);
      EXPECT_EQ('\0', Buf[0]);
    }
    KUFree(&Buf);
  }
  int Size = 0;
  EXPECT_EQ(FAILURE, KSUAllocSBuf(nullptr, 1, 1, &Size, FALSE));
}
