// Tests of the pending peer transactions: adding, finding by kind and time limit, polling
// answered, silent and failed transactions, and the flush before a fork.
#include "KUITransaction.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KSU.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// What the handlers saw.
struct Call {
  ksocket_t *S;
  void *C0;
  void *C1;
  std::string Payload;
};
std::vector<Call> Calls;

int RecordingHandler(ksocket_t *S, void *C0, void *C1, void *A3, void *A4)
{
  EXPECT_EQ(nullptr, A3);
  EXPECT_EQ(nullptr, A4);
  Calls.push_back({S, C0, C1, (S->RBuffer != nullptr) ? S->RBuffer : ""});
  return SUCCESS;
}

int OtherHandler(ksocket_t *, void *, void *, void *, void *) { return SUCCESS; }

std::string Frame(const std::string &Body)
{
  char Line[32];
  snprintf(Line, sizeof(Line), "%08zu\n", Body.size());
  return Line + Body;
}

class KUITransactionTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KUITransactionsReset();
    Calls.clear();
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    KUITransactionsReset();
    for (int FD : PeerEnds)
      close(FD);
  }

  // A socket connected to a peer end the test writes to (or closes); owned by the list once
  // added.
  ksocket_t *Connected(int *PeerFD)
  {
    int Pair[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair));
    ksocket_t *S = nullptr;
    EXPECT_EQ(SUCCESS, KSUCreate(&S));
    S->sd = Pair[0];
    *PeerFD = Pair[1];
    PeerEnds.push_back(Pair[1]);
    return S;
  }

  ksocket_t *Unconnected()
  {
    ksocket_t *S = nullptr;
    EXPECT_EQ(SUCCESS, KSUCreate(&S));
    return S;
  }

  std::vector<int> PeerEnds;
  int R1 = 1, R2 = 2; // stand for two resource managers (only their addresses count)
};

TEST_F(KUITransactionTest, AddRefusesMissingPartsAndNamesBySequence)
{
  ksocket_t *S = Unconnected();
  EXPECT_EQ(FAILURE, KUITransactionAdd(nullptr, S, &R1, nullptr, RecordingHandler));
  EXPECT_EQ(FAILURE, KUITransactionAdd(&KUITransactions, nullptr, &R1, nullptr, RecordingHandler));
  EXPECT_EQ(FAILURE, KUITransactionAdd(&KUITransactions, S, nullptr, nullptr, RecordingHandler));
  EXPECT_EQ(FAILURE, KUITransactionAdd(&KUITransactions, S, &R1, nullptr, nullptr));
  EXPECT_EQ(0, KULLGetCount(KUITransactions));

  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, S, &R1, &R2, RecordingHandler));
  EXPECT_EQ(&R1, S->ResponseContextList[0]);
  EXPECT_EQ(&R2, S->ResponseContextList[1]);
  EXPECT_EQ(1700000000UL, S->RequestTime);
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, Unconnected(), &R1, nullptr, RecordingHandler));
  EXPECT_STREQ("1", KUITransactions->Name);
  EXPECT_STREQ("2", KUITransactions->Next->Name);

  // A removed number is not given out again.
  EXPECT_EQ(FAILURE, KUITransactionRemove(&KUITransactions, nullptr));
  kln_t *First = KUITransactions;
  ksocket_t *FS = static_cast<ksocket_t *>(First->Ptr);
  ASSERT_EQ(SUCCESS, KUITransactionRemove(&KUITransactions, First));
  KSUFree(FS);
  KUFree(&FS);
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, Unconnected(), &R1, nullptr, RecordingHandler));
  EXPECT_STREQ("2", KUITransactions->Name);
  EXPECT_STREQ("3", KUITransactions->Next->Name);
}

TEST_F(KUITransactionTest, FindTellsKindsAndResourceManagersApartAndExpires)
{
  ksocket_t *A = Unconnected();
  ksocket_t *B = Unconnected();
  B->Timeout = 10 * 1000000UL; // its own limit: 10 s
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, A, &R1, nullptr, RecordingHandler));
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, B, &R2, nullptr, RecordingHandler));

  struct Row {
    const char *Name;
    kuitranshandler_t Handler;
    const krm_t *R;
    long Age;
    kbool_t Want;
    ksocket_t *WantS;
  };
  const krm_t *RM1 = reinterpret_cast<const krm_t *>(&R1);
  const krm_t *RM2 = reinterpret_cast<const krm_t *>(&R2);
  const krm_t *RM3 = reinterpret_cast<const krm_t *>(&R1 + 7);
  const Row Rows[] = {
      {"null handler", nullptr, nullptr, 0, FALSE, nullptr},
      {"other kind", OtherHandler, nullptr, 0, FALSE, nullptr},
      {"any resource manager gives the first", RecordingHandler, nullptr, 0, TRUE, A},
      {"context 0 picks the second", RecordingHandler, RM2, 0, TRUE, B},
      {"unknown resource manager", RecordingHandler, RM3, 0, FALSE, nullptr},
      {"default limit: still pending at 60 s", RecordingHandler, RM1, 60, TRUE, A},
      {"default limit: over at 61 s", RecordingHandler, RM1, 61, FALSE, nullptr},
      {"own limit: pending at 10 s", RecordingHandler, RM2, 10, TRUE, B},
      {"own limit: over at 11 s", RecordingHandler, RM2, 11, FALSE, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = 1700000000 + R.Age;
    ksocket_t *Found = nullptr;
    EXPECT_EQ(R.Want, KUITransactionFindType(R.Handler, R.R, &Found));
    EXPECT_EQ(R.WantS, Found);
  }
  // Expired transactions stay in the list until their socket answers or fails.
  EXPECT_EQ(2, KULLGetCount(KUITransactions));
}

TEST_F(KUITransactionTest, AnsweredRunsHandlerOnceSilentStaysClosedIsDropped)
{
  int AnsweredPeer, SilentPeer, ClosedPeer;
  ksocket_t *Answered = Connected(&AnsweredPeer);
  ksocket_t *Silent = Connected(&SilentPeer);
  ksocket_t *Closed = Connected(&ClosedPeer);
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, Answered, &R1, &R2, RecordingHandler));
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, Silent, &R2, nullptr, RecordingHandler));
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, Closed, &R1, nullptr, RecordingHandler));

  std::string Reply = Frame("nodes=4");
  ASSERT_EQ(static_cast<ssize_t>(Reply.size()), write(AnsweredPeer, Reply.data(), Reply.size()));
  close(ClosedPeer);
  PeerEnds.erase(std::find(PeerEnds.begin(), PeerEnds.end(), ClosedPeer));

  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(SUCCESS, KUIProcessTransactions(FALSE, EMsg));
  ASSERT_EQ(1u, Calls.size());
  EXPECT_EQ(Answered, Calls[0].S);
  EXPECT_EQ(&R1, Calls[0].C0);
  EXPECT_EQ(&R2, Calls[0].C1);
  EXPECT_EQ("nodes=4", Calls[0].Payload);
  EXPECT_NE('\0', EMsg[0]) << "the closed peer's reason is reported";

  // Only the silent one is left; polled again it stays and nothing is called.
  ASSERT_EQ(1, KULLGetCount(KUITransactions));
  EXPECT_EQ(Silent, KUITransactions->Ptr);
  EXPECT_EQ(SUCCESS, KUIProcessTransactions(FALSE, EMsg));
  EXPECT_EQ(1u, Calls.size());
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(1, KULLGetCount(KUITransactions));
}

TEST_F(KUITransactionTest, FlushDropsEverythingWithoutHandlers)
{
  int PeerFD;
  ksocket_t *A = Connected(&PeerFD);
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, A, &R1, nullptr, RecordingHandler));
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, Unconnected(), &R2, nullptr, RecordingHandler));
  std::string Reply = Frame("answer");
  ASSERT_EQ(static_cast<ssize_t>(Reply.size()), write(PeerFD, Reply.data(), Reply.size()));

  EXPECT_EQ(SUCCESS, KUIProcessTransactions(TRUE, nullptr));
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(0, KULLGetCount(KUITransactions));
  EXPECT_EQ(FALSE, KUITransactionFindType(RecordingHandler, nullptr, nullptr));

  // The peer sees its connection closed (end of file, or a reset as its answer was unread).
  char C;
  EXPECT_GE(0, read(PeerFD, &C, 1));
}

// Owned contexts: each remembers whether it was released and whether a handler saw it then.
struct Owned {
  int Frees = 0;
};
bool HandlerSawFreed = false;

void FreeOwned(void *P) { static_cast<Owned *>(P)->Frees++; }

int CheckingHandler(ksocket_t *, void *, void *C1, void *, void *)
{
  HandlerSawFreed = static_cast<Owned *>(C1)->Frees > 0;
  return SUCCESS;
}

TEST_F(KUITransactionTest, OwnedContextIsReleasedOnceHoweverTheTransactionEnds)
{
  enum Ending { Answered, Failed, Flushed, Reset, Silent };
  struct Row {
    const char *Name;
    Ending How;
    bool WantFreed, WantHandler;
  };
  const Row Rows[] = {
      {"answered: after its handler ran", Answered, true, true},
      {"failed socket: without its handler", Failed, true, false},
      {"flushed before a fork", Flushed, true, false},
      {"list reset at shutdown", Reset, true, false},
      {"silent: still pending, still owned", Silent, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUITransactionsReset();
    Calls.clear();
    HandlerSawFreed = true;
    Owned Ctx;
    int Peer = -1;
    ksocket_t *S = Connected(&Peer);
    ASSERT_EQ(SUCCESS,
              KUITransactionAdd(&KUITransactions, S, &R1, &Ctx, CheckingHandler, FreeOwned));
    if (R.How == Answered) {
      std::string Reply = Frame("done");
      ASSERT_EQ(static_cast<ssize_t>(Reply.size()), write(Peer, Reply.data(), Reply.size()));
    } else if (R.How == Failed) {
      close(Peer);
      PeerEnds.erase(std::find(PeerEnds.begin(), PeerEnds.end(), Peer));
    }
    if (R.How == Reset)
      KUITransactionsReset();
    else
      EXPECT_EQ(SUCCESS, KUIProcessTransactions(R.How == Flushed ? TRUE : FALSE, nullptr));
    EXPECT_EQ(R.WantFreed ? 1 : 0, Ctx.Frees);
    EXPECT_EQ(R.WantHandler, !HandlerSawFreed) << "the handler runs before the release";
    if (R.How == Silent) {
      KUITransactionsReset();
      EXPECT_EQ(1, Ctx.Frees);
    }
    KUITransactionsReset();
    EXPECT_EQ(1, Ctx.Frees) << "released once only";
  }
}

TEST_F(KUITransactionTest, RefusedAddLeavesTheContextToTheCaller)
{
  Owned Ctx;
  EXPECT_EQ(FAILURE,
            KUITransactionAdd(&KUITransactions, nullptr, &R1, &Ctx, CheckingHandler, FreeOwned));
  KUITransactionsReset();
  EXPECT_EQ(0, Ctx.Frees);
}

} // namespace
