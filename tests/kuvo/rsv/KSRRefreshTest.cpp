/*
 * Checks how a standing reservation's instances are kept up to date: an instance is compared with
 * its nodes, the slots are rolled on to the next period, incomplete slots are placed again and a
 * rebuild drops everything. The tests put hand-made instances straight into the slot array SR->R,
 * with times relative to KTEST_NOW, then call one refresh step and read back the slots, the global
 * reservation table KRsvHT and the flag KSched.EnvChanged.
 */
#include "KSRRefresh.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KACL.h"
#include "KRsv.h"
#include "KRsvEvent.h"
#include "KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KSRRefreshTest : public KRsvTest {
 protected:
  // The base fixture comes up first and goes down last, so the standing reservation table is
  // emptied while the rest of the model still exists.
  void SetUp() override
  {
    KRsvTest::SetUp();
    KSRFreeTable();
  }
  void TearDown() override
  {
    KSRFreeTable();
    KRsvTest::TearDown();
  }
  static ksrsv_t *Make(const char *Name, int ReqTC, int Depth = 2)
  {
    ksrsv_t *SR = nullptr;
    EXPECT_EQ(SUCCESS, KSRAdd(Name, &SR));
    SR->ReqTC = ReqTC;
    SR->Depth = Depth;
    return SR;
  }
};

TEST_F(KSRRefreshTest, InstanceCheckFindsLostAndMissingTasks)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    bool HasJob;
    long Start; // relative to now
    int EventTC;
    int Want;
    // The check rewrites AllocTC with what it finds: 2 falls to 0 when the node is lost and to 1
    // when the node event holds one task.
    int WantAllocTC;
  };
  const Row Rows[] = {
    {"sound", knsIdle, false, -60, 2, SUCCESS, 2},
    {"node down after the start", knsDown, false, -60, 2, FAILURE, 0},
    {"node down before the start", knsDown, false, 600, 2, SUCCESS, 2},
    {"idle draining node", knsDraining, false, -60, 2, FAILURE, 0},
    {"draining node still running a job", knsDraining, true, -60, 2, SUCCESS, 2},
    {"fewer tasks than requested", knsIdle, false, -60, 1, FAILURE, 1},
  };
  int RowNo = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Fresh names each row: nothing of an earlier row can be found.
    const std::string Tag = std::to_string(RowNo++);
    knode_t *N = Node(("n" + Tag).c_str(), 4);
    ASSERT_NE(nullptr, N);
    N->State = R.State;
    N->JMap.clear();
    if (R.HasJob)
      N->JMap["j1"] = 1;
    ksrsv_t *SR = Make(("chk" + Tag).c_str(), 2);
    krsv_t *I = Rsv(("chk" + Tag + ".0").c_str(), krtUser, KTEST_NOW + R.Start, KTEST_NOW + 3600);
    I->ReqTC = 2;
    I->AllocTC = 2;
    kcres_t DRes{};
    DRes.Procs = 1;
    // The event's task count comes from the row while I->AllocTC claims 2, which is how the last
    // row gets its shortage.
    ASSERT_EQ(SUCCESS, KREInsert(N, I->StartTime, I->EndTime, I, &DRes, R.EventTC));
    EXPECT_EQ(R.Want, KSRCheckReservation(SR, I));
    EXPECT_EQ(R.WantAllocTC, I->AllocTC);
    KRERelease(N, I);
    KRsvDestroy(&I, TRUE);
    // The record leaves the table before it is destroyed, so the table keeps no pointer to it.
    KSRRemoveTableEntry(SR);
    KSRDestroy(&SR);
  }
}

TEST_F(KSRRefreshTest, PeriodRollOverShiftsSlotsAndVacatesLapsedRemovals)
{
  ksrsv_t *SR = Make("roll", 1, 3);
  SR->MaxJob = 7;
  SR->DisabledTimes[0] = KTEST_NOW - 10;
  SR->DisabledTimes[1] = KTEST_NOW + 100;
  krsv_t *Old = Rsv("roll.0", krtUser, KTEST_NOW - 7200, KTEST_NOW - 60);
  krsv_t *Next = Rsv("roll.1", krtUser, KTEST_NOW + 60, KTEST_NOW + 3600);
  SR->R[0] = Old;
  SR->R[1] = Next;
  ASSERT_EQ(SUCCESS, KSRPeriodRefresh(SR));
  // A lapsed time becomes 1 and not 0, because 0 ends the list and would hide the time still
  // pending in the next entry.
  EXPECT_EQ(1UL, SR->DisabledTimes[0]);
  EXPECT_EQ((unsigned long)(KTEST_NOW + 100), SR->DisabledTimes[1]);
  EXPECT_EQ(Next, SR->R[0]) << "the next period's instance becomes the current one";
  EXPECT_EQ(nullptr, SR->R[1]);
  EXPECT_EQ(1U, KRsvHT.size()) << "the expired instance is destroyed";
  EXPECT_EQ(TRUE, bmisset(&Next->Flags, krfStanding));
  // The limit was set on the standing reservation alone, so the roll-over has passed it on to the
  // instance.
  EXPECT_EQ(7, Next->MaxJob);
}

TEST_F(KSRRefreshTest, PeriodRollOverKeepsALiveCurrentInstance)
{
  ksrsv_t *SR = Make("live", 1, 2);
  krsv_t *Cur = Rsv("live.0", krtUser, KTEST_NOW - 60, KTEST_NOW + 3600);
  SR->R[0] = Cur;
  ASSERT_EQ(SUCCESS, KSRPeriodRefresh(SR));
  EXPECT_EQ(Cur, SR->R[0]);

  // A rollback offset reaching past the end expires it.
  SR->RollbackOffset = 7200;
  // The instance ends at now + 3600, which lies before now + 7200, so it counts as expired
  // although it is still running.
  ASSERT_EQ(SUCCESS, KSRPeriodRefresh(SR));
  EXPECT_EQ(nullptr, SR->R[0]);
  EXPECT_TRUE(KRsvHT.empty());
}

TEST_F(KSRRefreshTest, PassRefreshPlacesOnlyWhatIsIncomplete)
{
  ksrsv_t *Off = Make("off", 1);
  Off->Disable = TRUE;
  ksrsv_t *Empty = Make("empty", 0);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KSRIterationRefresh(Off, Msg));
  EXPECT_EQ(SUCCESS, KSRIterationRefresh(Empty, Msg));
  EXPECT_STREQ("", Msg);

  // Both slots filled and full, with a duration entry: nothing to do.
  ksrsv_t *Full = Make("full", 1, 2);
  for (int D = 0; D < 2; D++) {
    std::string Name = "full." + std::to_string(D);
    Full->R[D] = Rsv(Name.c_str(), krtUser, KTEST_NOW + 60 + D * 86400, KTEST_NOW + 3600 + D * 86400);
    Full->R[D]->AllocTC = 1;
    bmset(&Full->R[D]->Flags, krfIgnState);
  }
  int64_t Dur = 3600;
  ASSERT_EQ(SUCCESS, KACLSet(&Full->ACL, kaDuration, &Dur, kcmpLE, 1, nullptr, FALSE));
  // Cleared first, so that the flag tells whether this pass tried to place anything.
  KSched.EnvChanged = FALSE;
  EXPECT_EQ(SUCCESS, KSRIterationRefresh(Full, Msg));
  EXPECT_EQ(FALSE, KSched.EnvChanged);

  // A short instance is placed again; the failure is reported.
  Full->R[1]->AllocTC = 0;
  // AllocTC 0 against ReqTC 1 makes the second slot incomplete. EnvChanged is raised even though
  // the placement fails.
  EXPECT_EQ(FAILURE, KSRIterationRefresh(Full, Msg));
  EXPECT_STRNE("", Msg);
  EXPECT_EQ(TRUE, KSched.EnvChanged);
}

TEST_F(KSRRefreshTest, RollbackReplacesACurrentInstanceThatStartsTooSoon)
{
  ksrsv_t *SR = Make("rb", 1, 1);
  SR->RollbackOffset = 600;
  // With an offset of 600 a start at now + 300 is too soon, while the later now + 900 is accepted.
  SR->R[0] = Rsv("rb.0", krtUser, KTEST_NOW + 300, KTEST_NOW + 3600);
  SR->R[0]->AllocTC = 1;
  bmset(&SR->R[0]->Flags, krfIgnState);
  char Msg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KSRIterationRefresh(SR, Msg)) << "the instance is placed again";
  // The slot still holds an instance after the failed placement, so its start can be moved here.
  SR->R[0]->StartTime = KTEST_NOW + 900;
  Msg[0] = '\0';
  KSched.EnvChanged = FALSE;
  EXPECT_EQ(SUCCESS, KSRIterationRefresh(SR, Msg));
  EXPECT_STREQ("", Msg);
}

TEST_F(KSRRefreshTest, RebuildDestroysEveryInstance)
{
  ksrsv_t *SR = Make("rebuild", 1, 2);
  SR->R[0] = Rsv("rebuild.0");
  SR->R[1] = Rsv("rebuild.1");
  ASSERT_EQ(SUCCESS, KSRRebuild(SR));
  EXPECT_TRUE(KRsvHT.empty());
  EXPECT_EQ(nullptr, SR->R[0]);
  EXPECT_EQ(nullptr, SR->R[1]);
  EXPECT_EQ(FAILURE, KSRRebuild(nullptr));
}

} // namespace
