/*
 * Checks the functions that empty and copy a null-terminated array of job pointers, and the
 * idle-job counts that emptying takes back. The fixture builds a list of three jobs of one user
 * and sets counts in the global statistics, the user's idle record and partition 0's idle record;
 * the tests then compare slots and counts. Those tables belong to the whole process, so they are
 * reset around each test. Copying is compared with a plain memcpy over generated lists.
 */
#include "KSysJobList.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "KPolicy.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// Two idle jobs and a running one of user alice, whose idle record counts the idle ones, as
// does the global partition's idle record.
class KSysJobListTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The resets come first because the records and counts set below live in the tables they
    // clear.
    KSchedReset();
    KParReset();
    KStatReset();
    strcpy(U.Name, "alice");
    KPUInitialize(&U.L.ActivePolicy);
    KPUCreate(&U.L.IdlePolicy);
    KPUCreate(&KPar[0].L.IdlePolicy);
    U.L.IdlePolicy->Usage[kptMaxJob][0] = 2;
    KPar[0].L.IdlePolicy->Usage[kptMaxJob][0] = 2;
    // Five, though the list holds only two idle jobs: taking back two leaves 3, which can be told
    // from a reset to zero.
    KStat.IdleJobs = 5;
    const char *Names[] = {"idle.1", "run.1", "idle.2"};
    const KJobStateEnum States[] = {kjsIdle, kjsRunning, kjsIdle};
    for (int I = 0; I < 3; I++) {
      strcpy(Jobs[I].Name, Names[I]);
      Jobs[I].State = States[I];
      Jobs[I].Credential.U = &U;
      Jobs[I].Req[0] = &Reqs[I];
      Reqs[I].TaskCount = 1;
      Reqs[I].DRes.Procs = 1;
      Reqs[I].PtIndex = -1;
      List[I] = &Jobs[I];
    }
    List[3] = nullptr;
    List[4] = &Jobs[0]; // past the end: never walked
  }
  void TearDown() override
  {
    // The credential and request pointers refer to members of this fixture, not to separate
    // allocations, so they are cut before the jobs are destroyed.
    for (kjob_t &J : Jobs) {
      J.Credential = kcred_t{};
      J.Req[0] = nullptr;
    }
    KLimitDestroy(U.L);
    KStatReset();
    KParReset();
    KSchedReset();
  }

  kgcred_t U{};
  kreq_t Reqs[3];
  kjob_t Jobs[3];
  kjob_t *List[5] = {};
};

} // namespace

TEST_F(KSysJobListTest, NullListFails)
{
  EXPECT_EQ(FAILURE, KOQueueInitialize(nullptr));
  EXPECT_EQ(FAILURE, KOQueueDestroy(nullptr, TRUE));
  EXPECT_EQ(FAILURE, KOQueueDestroy(nullptr, FALSE));
  EXPECT_EQ(5, KStat.IdleJobs);
}

TEST_F(KSysJobListTest, EmptyingWithoutStatsTouchesOnlyTheFirstSlot)
{
  struct Row {
    const char *Name;
    int (*Empty)(kjob_t **Q);
  } const Rows[] = {
      {"initialise", [](kjob_t **Q) { return KOQueueInitialize(Q); }},
      {"destroy without stats", [](kjob_t **Q) { return KOQueueDestroy(Q, FALSE); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The row before left slot 0 null; the other slots must come through unchanged, so only this
    // one is put back.
    List[0] = &Jobs[0];
    ASSERT_EQ(SUCCESS, R.Empty(List));
    EXPECT_EQ(nullptr, List[0]);
    EXPECT_EQ(&Jobs[1], List[1]);
    EXPECT_EQ(&Jobs[2], List[2]);
    EXPECT_EQ(5, KStat.IdleJobs);
    EXPECT_EQ(2, U.L.IdlePolicy->Usage[kptMaxJob][0]);
  }
}

TEST_F(KSysJobListTest, EmptyingWithStatsTakesBackTheIdleJobs)
{
  ASSERT_EQ(SUCCESS, KOQueueDestroy(List, TRUE));
  for (int I = 0; I < 4; I++)
    EXPECT_EQ(nullptr, List[I]) << "slot " << I;
  EXPECT_EQ(&Jobs[0], List[4]) << "slots after the end are not walked";
  // run.1 loses its slot too but is not subtracted: 5 - 2 = 3.
  EXPECT_EQ(3, KStat.IdleJobs) << "two idle jobs";
  EXPECT_EQ(0, KPar[0].L.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(0, U.L.IdlePolicy->Usage[kptMaxJob][0]);
}

TEST_F(KSysJobListTest, WithoutAGlobalIdleRecordCredentialsAreTakenBackOnce)
{
  // KPUFree gets the address of a local copy and cannot clear the partition's own pointer, which
  // must be nulled by hand or it would still refer to the freed record.
  void *P = KPar[0].L.IdlePolicy;
  KPUFree(&P);
  KPar[0].L.IdlePolicy = nullptr;
  ASSERT_EQ(SUCCESS, KOQueueDestroy(List, TRUE));
  EXPECT_EQ(0, U.L.IdlePolicy->Usage[kptMaxJob][0]) << "once per idle job, not twice";
  EXPECT_EQ(3, KStat.IdleJobs);
}

// The copy of a list against the whole-table copy it replaced: over random lists every entry a
// reader can reach (up to and including the ending null) is the same, and nothing past Slots
// is written.
TEST_F(KSysJobListTest, CopyHoldsWhatTheWholeTableCopyHeldUpToTheEnd)
{
  // A fixed seed gives the same lists on every run, so a failing round can be repeated.
  unsigned Seed = 12345;
  auto Next = [&Seed](unsigned N) {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 16) % N;
  };
  // Differs from the &Jobs[2] in the source's extra slot, so a copy running one slot too far would
  // overwrite it visibly.
  kjob_t *const Marker = &Jobs[1];
  for (int Round = 0; Round < 200; Round++) {
    const int Slots = 1 + static_cast<int>(Next(12));
    std::vector<kjob_t *> Src(Slots + 1), Whole(Slots + 1, Marker), Fast(Slots + 1, Marker);
    for (int I = 0; I < Slots; I++)
      Src[I] = (Next(4) == 0) ? nullptr : &Jobs[Next(3)];
    Src[Slots] = &Jobs[2]; // past the table: never read
    memcpy(Whole.data(), Src.data(), sizeof(kjob_t *) * Slots);
    ASSERT_EQ(SUCCESS, KOQueueCopy(Fast.data(), Src.data(), Slots));
    // For four slots holding job, null, job, job, End is 1 and slots 0 and 1 are compared. Without
    // a null End equals Slots, hence the second bound in the loop below.
    int End = 0;
    while (End < Slots && Whole[End] != nullptr)
      End++;
    for (int I = 0; I < Slots && I <= End; I++)
      ASSERT_EQ(Whole[I], Fast[I]) << "round " << Round << " slot " << I;
    EXPECT_EQ(Marker, Fast[Slots]) << "round " << Round;
  }
}

TEST_F(KSysJobListTest, CopyRefusesMissingListsAndNoSlots)
{
  kjob_t *Dst[2] = {&Jobs[0], &Jobs[0]};
  EXPECT_EQ(FAILURE, KOQueueCopy(nullptr, List, 4));
  EXPECT_EQ(FAILURE, KOQueueCopy(Dst, nullptr, 4));
  EXPECT_EQ(FAILURE, KOQueueCopy(Dst, List, 0));
  EXPECT_EQ(&Jobs[0], Dst[0]);
}
