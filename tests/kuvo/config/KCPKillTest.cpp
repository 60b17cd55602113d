// A process that writes checkpoints in a loop is killed at random points; every restart must
// find a complete checkpoint that loads.
#include "KCP.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "KCPLoad.h"
#include "KCPTestUtil.h"
#include "KUArray.h"

namespace {

class KCPKillTest : public KCPFixture {};

// The child: writes checkpoints for ever, each with a higher group counter from Start, and
// reports each finished write with one byte on Pipe.
[[noreturn]] void __WriteForever(int Pipe, const std::string &File, int Start, long Now)
{
  KSched.Time = Now + Start;
  for (int I = Start;; I++) {
    KSched.RsvGroupCounter = I;
    KSched.Time++;
    if (KCPCreate(File.c_str()) == SUCCESS) {
      char B = 1;
      if (write(Pipe, &B, 1) != 1)
        _exit(2); // the parent is gone
    }
  }
}

TEST_F(KCPKillTest, EveryRestartAfterSigkillLoadsACompleteCheckpoint)
{
  // Some hundred trigger records make each write long enough to be cut at many points.
  KUArrayListCreate(&KTList, sizeof(ktrig_t *), 0);
  for (int I = 0; I < 300; I++) {
    ktrig_t *T = new ktrig_t{};
    std::string Id = std::to_string(I);
    KUStrDup(&T->TName, Id.c_str());
    KUStrDup(&T->Name, ("padding-trigger-" + Id).c_str());
    T->OType = kxoRsv;
    T->EType = ktetEnd;
    KUArrayListAppendPtr(&KTList, T);
  }
  ASSERT_EQ(SUCCESS, KCPCreate(CPFile.c_str()));

  std::mt19937 RNG(20261213);
  std::uniform_int_distribution<int> Writes(0, 6);
  std::uniform_int_distribution<int> ExtraMicros(0, 3000);
  int LastSeen = 0;

  for (int Round = 0; Round < 30; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    int Fds[2];
    ASSERT_EQ(0, pipe(Fds));
    int Start = LastSeen + 1000 * (Round + 1); // each round's counters are above the last's
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      close(Fds[0]);
      __WriteForever(Fds[1], CPFile, Start, Now);
    }
    close(Fds[1]);

    // Wait for a random number of finished writes, then kill at a random moment of the next.
    int Want = Writes(RNG);
    bool Stalled = false;
    for (int W = 0; W < Want && !Stalled; W++) {
      // Bounded: a writer that stops reporting must not hang the test.
      pollfd P{Fds[0], POLLIN, 0};
      char B;
      Stalled = (poll(&P, 1, 20000) != 1 || read(Fds[0], &B, 1) != 1);
    }
    usleep((useconds_t)ExtraMicros(RNG));
    kill(Pid, SIGKILL);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    close(Fds[0]);
    ASSERT_FALSE(Stalled) << "the writer stopped reporting finished checkpoints";
    ASSERT_TRUE(WIFSIGNALED(Status)) << "the writer stopped by itself: " << Status;

    // The restart: a fresh process state loads the checkpoint file alone, no fall-back.
    KCPLoadReset();
    KCP.DVersion[0] = '\0';
    KSched.RsvGroupCounter = 0;
    unsigned char Corrupt = TRUE, Extant = FALSE;
    ASSERT_EQ(SUCCESS, KCPValidate(CPFile.c_str(), &Corrupt, &Extant));
    EXPECT_EQ(TRUE, Extant);
    EXPECT_EQ(FALSE, Corrupt);
    ASSERT_EQ(SUCCESS, KCPLoad(CPFile.c_str(), kckptSched));
    EXPECT_GE(KSched.RsvGroupCounter, LastSeen) << "a restart never goes back to older state";
    if (Want > 0) {
      EXPECT_GE(KSched.RsvGroupCounter, Start + Want - 1) << "a finished write is never lost";
    }
    LastSeen = KSched.RsvGroupCounter;

    // The kept copy is complete too (or absent before the second write of all).
    if (Exists(CPFile + ".1")) {
      ASSERT_EQ(SUCCESS, KCPValidate((CPFile + ".1").c_str(), &Corrupt, &Extant));
      EXPECT_EQ(FALSE, Corrupt);
    }
  }
}

} // namespace
