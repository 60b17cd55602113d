// Idle job limits of credentials through the real selection and statistics: the selection
// counts each eligible job into its credentials' idle usage, and a job past a limit is
// refused with the idle-policy reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KJobBlock.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KOTransition.h"
#include "KPolicy.h"
#include "KQueueSelect.h"
#include "KStatRegister.h"
#include "KStatStart.h"
#include "KStatUsageTestUtil.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KStatIdleLimitTest : public KStatUsageFixture {
 public:
  // The limit sets of the fixture's user, group, account, class and QoS.
  std::vector<kcredl_t *> Limits() { return {&U->L, &G->L, &A->L, &C->L, &Q->L}; }

 protected:
  void SetUp() override
  {
    KStatUsageFixture::SetUp();
    KJobTablesReset();
    KJobRegister();
    KStatRegister();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    // Block records write no transition records of their own.
    KSched.EnableHighThroughput = TRUE;
    KSched.GP = &KPar[0];
    KSched.M[kxoJob] = 16;
    for (kpar_t *P : {&KPar[0], Batch}) {
      P->CRes.Procs = P->UpRes.Procs = 16;
      P->ConfigNodes = 2;
    }
    C->ConfiguredNodes = 2;
    for (kcredl_t *L : Limits()) {
      if (L->IdlePolicy == nullptr) {
        ASSERT_EQ(SUCCESS, KPUCreate(&L->IdlePolicy));
      }
      ASSERT_EQ(-1, L->IdlePolicy->HLimit[kptMaxJob][0]); // no limit until a case sets one
    }
    ASSERT_NE(nullptr, KSched.DefaultU);
    ASSERT_NE(nullptr, KSched.DefaultU->L.IdlePolicy);
  }
  void TearDown() override
  {
    KJobTablesReset();
    KOTransitionReset();
    KSched.EnableHighThroughput = FALSE;
    KStatUsageFixture::TearDown();
  }

  // Idle 1-processor jobs named j1..jN of the fixture's credentials, in the job table.
  std::vector<kjob_t *> IdleJobs(int N)
  {
    std::vector<kjob_t *> Out;
    for (int I = 1; I <= N; I++) {
      const std::string Name = "j" + std::to_string(I);
      kjob_t *J = nullptr;
      EXPECT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &J, nullptr));
      if (J == nullptr)
        return Out;
      J->Req[0]->DRes.Procs = 1;
      J->Req[0]->TaskCount = 1;
      J->TotalProcCount = 1;
      J->State = J->EState = kjsIdle;
      J->Credential.U = U;
      J->Credential.G = G;
      J->Credential.A = A;
      J->Credential.Q = Q;
      J->Credential.C = C;
      Out.push_back(J);
    }
    return Out;
  }

  // One selection walk of the scheduling pass over Jobs (the list is its input and gets
  // the selected jobs), as its hard statistics pass (Stats) or as the soft pass that only
  // tracks idle usage; the names selected.
  static std::vector<std::string> Select(const std::vector<kjob_t *> &Jobs, bool Stats)
  {
    std::vector<kjob_t *> L(Jobs);
    L.push_back(nullptr);
    int Count = -1;
    EXPECT_EQ(SUCCESS, KQueueSelectAllJobs(Stats ? kptHard : kptSoft, &KPar[0], L.data(),
                                           static_cast<int>(L.size()), &Count, FALSE,
                                           Stats ? TRUE : FALSE, TRUE, TRUE, FALSE, nullptr));
    std::vector<std::string> Names;
    for (int I = 0; I < Count; I++)
      Names.push_back(L[I]->Name);
    return Names;
  }

  // The names jFirst..jLast (none when Last < First).
  static std::vector<std::string> Names(int First, int Last)
  {
    std::vector<std::string> Out;
    for (int I = First; I <= Last; I++)
      Out.push_back("j" + std::to_string(I));
    return Out;
  }

  // Hard and soft idle job limit N (-1: none) in the first slot of record R.
  static void Limit(kpu_t *R, long N) { R->HLimit[kptMaxJob][0] = R->SLimit[kptMaxJob][0] = N; }
};

} // namespace

// Each credential's idle job limit, and the default user's for a user without one: the jobs
// below the limit are selected in list order, each counted once in the idle usage, and every
// later one is refused as past the idle limit, through a hard statistics pass and the soft
// pass of the same iteration.
TEST_F(KStatIdleLimitTest, JobsPastACredentialIdleLimitAreRefusedAndCountedOnce)
{
  struct Row {
    const char *Name;
    std::function<kpu_t *(KStatIdleLimitTest &)> Rec; // where the limit is set
    long Limit;
    const char *Who; // the credential the refusal names
    int Eligible;
  };
  auto Own = [](int I) { return [I](KStatIdleLimitTest &T) { return T.Limits()[I]->IdlePolicy; }; };
  auto Default = [](KStatIdleLimitTest &) { return KSched.DefaultU->L.IdlePolicy; };
  const Row Rows[] = {
      {"user 2", Own(0), 2, "amy", 2},
      {"group 3", Own(1), 3, "staff", 3},
      {"account 1", Own(2), 1, "lab", 1},
      {"class 2", Own(3), 2, "batchq", 2},
      {"QoS 4", Own(4), 4, "high", 4},
      {"user 0", Own(0), 0, "amy", 0},
      {"default user 2", Default, 2, "amy", 2},
      {"default user 1", Default, 1, "amy", 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    Limit(R.Rec(*this), R.Limit);
    std::vector<kjob_t *> Jobs = IdleJobs(5);
    ASSERT_EQ(5u, Jobs.size());
    ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());
    EXPECT_EQ(Names(1, R.Eligible), Select(Jobs, true));
    // The soft pass of the same iteration finds the same jobs and counts none twice.
    EXPECT_EQ(Names(1, R.Eligible), Select(Jobs, false));
    for (kcredl_t *L : Limits())
      EXPECT_EQ(R.Eligible, L->IdlePolicy->Usage[kptMaxJob][0]);
    EXPECT_EQ(R.Eligible, KPar[0].L.IdlePolicy->Usage[kptMaxJob][0]);
    for (int I = 0; I < 5; I++) {
      SCOPED_TRACE(Jobs[I]->Name);
      if (I < R.Eligible) {
        EXPECT_EQ(kjneNONE, KJobGetBlockReason(Jobs[I], &KPar[0]));
        continue;
      }
      EXPECT_EQ(kjneIdlePolicy, KJobGetBlockReason(Jobs[I], &KPar[0]));
      const char *Msg = KJobGetBlockMsg(Jobs[I], &KPar[0]);
      ASSERT_NE(nullptr, Msg);
      EXPECT_NE(nullptr, strstr(Msg, "MAXIJOB")) << Msg;
      EXPECT_NE(nullptr, strstr(Msg, R.Who)) << Msg;
    }
    TearDown();
  }
}

// A user's own limit rules over the default user's; without any limit every job is selected
// and still counted.
TEST_F(KStatIdleLimitTest, OwnLimitRulesOverTheDefaultAndNoLimitSelectsAll)
{
  struct Row {
    const char *Name;
    long Own, Default;
    int Eligible;
  };
  const Row Rows[] = {{"own 3 over default 1", 3, 1, 3},
                      {"own 1 over default 4", 1, 4, 1},
                      {"no limit", -1, -1, 5}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    Limit(U->L.IdlePolicy, R.Own);
    Limit(KSched.DefaultU->L.IdlePolicy, R.Default);
    std::vector<kjob_t *> Jobs = IdleJobs(5);
    ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());
    EXPECT_EQ(Names(1, R.Eligible), Select(Jobs, true));
    EXPECT_EQ(R.Eligible, U->L.IdlePolicy->Usage[kptMaxJob][0]);
    EXPECT_EQ(R.Eligible, Q->L.IdlePolicy->Usage[kptMaxJob][0]);
    TearDown();
  }
}

// Held jobs take no idle room; across iterations a job that started leaves it to the next.
TEST_F(KStatIdleLimitTest, HeldJobsAreNotCountedAndAStartedJobLeavesRoomNextIteration)
{
  Limit(U->L.IdlePolicy, 2);
  std::vector<kjob_t *> Jobs = IdleJobs(5);
  bmset(&Jobs[0]->Hold, khUser);

  ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());
  EXPECT_EQ(Names(2, 3), Select(Jobs, true));
  EXPECT_NE(kjneIdlePolicy, KJobGetBlockReason(Jobs[0], &KPar[0]));
  EXPECT_EQ(kjneIdlePolicy, KJobGetBlockReason(Jobs[3], &KPar[0]));
  EXPECT_EQ(2, U->L.IdlePolicy->Usage[kptMaxJob][0]);

  // The next iteration: j2 runs now, the hold on j1 is released.
  bmclear(&Jobs[0]->Hold);
  Jobs[1]->State = Jobs[1]->EState = kjsRunning;
  ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());
  EXPECT_EQ(0, U->L.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ((std::vector<std::string>{"j1", "j3"}), Select(Jobs, true));
  EXPECT_EQ(2, U->L.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(1, U->L.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(kjneIdlePolicy, KJobGetBlockReason(Jobs[3], &KPar[0]));
  EXPECT_EQ(kjneIdlePolicy, KJobGetBlockReason(Jobs[4], &KPar[0]));
}

// A job taken out of the eligible jobs (as when it starts) gives its idle room back at once.
TEST_F(KStatIdleLimitTest, AJobTakenOutGivesItsIdleUsageBack)
{
  std::vector<kjob_t *> Jobs = IdleJobs(2);
  ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());
  EXPECT_EQ(Names(1, 2), Select(Jobs, true));
  EXPECT_EQ(2, G->L.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(2, KPar[0].L.IdlePolicy->Usage[kptMaxJob][0]);
  ASSERT_EQ(SUCCESS, KStatAdjustEJob(Jobs[0], nullptr, -1));
  for (kcredl_t *L : Limits())
    EXPECT_EQ(1, L->IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(1, KPar[0].L.IdlePolicy->Usage[kptMaxJob][0]);
}
