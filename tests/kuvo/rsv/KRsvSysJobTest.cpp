/*
 * Drives KRsvSyncSystemJob, directly and through KRsvUpdateStats, with three hooks that take the
 * place of filling the pseudo-job, completing its load and starting it. A test builds a
 * reservation, syncs it, then checks the linked job, the recorded hook calls and the number of
 * live jobs. The hooks share one global record: SetUp clears it before installing them, and a test
 * changes its fields to make job creation fail.
 */
#include "KRsvSysJob.h"

#include <cstring>
#include <string>
#include <vector>

#include "KCred.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRsv.h"
#include "KRsvStat.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Recording doubles of the pseudo-job, the load completion and the job start.
struct KRsvSysJobRec {
  int ToJob = 0;
  int PostLoadRC = SUCCESS;
  bool GiveUser = true;
  std::vector<std::string> Starts; // "job:message"
} KRsvSysJobCalls;

// Copies the reservation's user and nodes into the job. With GiveUser off it still returns SUCCESS
// but sets no user, so the "no user" row tests a failure that the hook itself does not report.
int KRsvSysJobTestToJob(krsv_t *R, kjob_t *J)
{
  KRsvSysJobCalls.ToJob++;
  if (KRsvSysJobCalls.GiveUser)
    J->Credential.U = R->U;
  KNLClear(&J->ReqHList);
  // The list ends at Size or at the first null node, whichever comes first.
  for (int I = 0; I < R->NL.Size && R->NL.Array[I].N != nullptr; I++)
    KNLAdd(&J->ReqHList, R->NL.Array[I].N, R->NL.Array[I].TC);
  return SUCCESS;
}

int KRsvSysJobTestPostLoad(kjob_t *, int *, krm_t *, char *EMsg)
{
  if (KRsvSysJobCalls.PostLoadRC == FAILURE)
    KUStrCpy(EMsg, "bad record", KMAX_LINE);
  return KRsvSysJobCalls.PostLoadRC;
}

// Only records the call and leaves the job alone, so a kjsRunning state seen by a test was set by
// the code that called the hook.
int KRsvSysJobTestStart(kjob_t *J, char *, int *, const char *Msg)
{
  KRsvSysJobCalls.Starts.push_back(std::string(J->Name) + ":" + Msg);
  return SUCCESS;
}

int KRsvSysJobLiveCount()
{
  int N = 0;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr)
      N++;
  return N;
}

} // namespace

class KRsvSysJobTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KRsvSysJobCalls = KRsvSysJobRec{};
    krsvsysjob_t H{KRsvSysJobTestToJob, KRsvSysJobTestPostLoad, KRsvSysJobTestStart};
    KRsvSysJobSetHooks(&H);
    KUserAdd("ops", &U);
  }
  void TearDown() override
  {
    KRsvSysJobSetHooks(nullptr);
    KRsvTest::TearDown();
    // Reservations and jobs point at the user, so the credentials go last, after the base teardown
    // has emptied those tables.
    KCredTableReset();
  }
  // A system-job reservation of ops on n1 over [Start, End).
  krsv_t *SysRsv(long Start, long End)
  {
    krsv_t *R = Rsv("maint", krtUser, Start, End);
    bmset(&R->Flags, krfSystemJob);
    R->U = U;
    KNLAdd(&R->NL, Node("n1", 8), 1);
    return R;
  }
  kgcred_t *U = nullptr;
};

TEST_F(KRsvSysJobTest, FutureReservationGetsAnIdleSystemJob)
{
  krsv_t *R = SysRsv(KTEST_NOW + 600, KTEST_NOW + 4200);
  ASSERT_EQ(SUCCESS, KRsvSyncSystemJob(R));
  kjob_t *J = R->J;
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(R, J->Rsv);
  EXPECT_EQ(0, strncmp(J->Name, "maint.", 6)) << J->Name;
  EXPECT_STREQ(J->Name, R->JName);
  EXPECT_STREQ("maint", J->ReqRID);
  ASSERT_NE(nullptr, J->RsvAList);
  EXPECT_STREQ("maint", J->RsvAList[0]);
  for (int F : {kjfNoRMStart, kjfAdvRsv, kjfRsvMap, kjfSystemJob}) {
    EXPECT_EQ(TRUE, bmisset(&J->Flags, F)) << F;
    EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, F)) << F;
  }
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifIsRsvJob));
  EXPECT_EQ(1, KNLCount(&J->NodeList));
  EXPECT_TRUE(KRsvSysJobCalls.Starts.empty()); // not active yet

  // A second pass keeps the same job and follows a changed window.
  R->EndTime = KTEST_NOW + 1800;
  // The window now runs from 600 to 1800 seconds ahead, so the job's limits must become 1800 - 600
  // = 1200.
  ASSERT_EQ(SUCCESS, KRsvSyncSystemJob(R));
  EXPECT_EQ(J, R->J);
  EXPECT_EQ(1200, J->WCLimit);
  EXPECT_EQ(1200, J->SpecWCLimit[0]);
  EXPECT_EQ(1200, J->SpecWCLimit[1]);
  EXPECT_EQ(1, KRsvSysJobLiveCount());
}

TEST_F(KRsvSysJobTest, ActiveReservationStartsItsJobOnce)
{
  krsv_t *R = SysRsv(KTEST_NOW - 600, KTEST_NOW + 3000);
  bmset(&R->Flags, krfIsActive);
  ASSERT_EQ(SUCCESS, KRsvSyncSystemJob(R));
  kjob_t *J = R->J;
  ASSERT_NE(nullptr, J);
  ASSERT_EQ(1u, KRsvSysJobCalls.Starts.size());
  EXPECT_EQ(std::string(J->Name) + ":rsv system job started", KRsvSysJobCalls.Starts[0]);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(kjsRunning, J->EState);
  // The job takes the reservation's own start, 600 seconds back, and not the time of the sync; 600
  // + 3000 then gives the 3600 below.
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW - 600), J->StartTime);
  EXPECT_EQ(3600, J->WCLimit); // the reservation's whole duration
  ASSERT_EQ(SUCCESS, KRsvSyncSystemJob(R));
  EXPECT_EQ(1u, KRsvSysJobCalls.Starts.size()); // already running
}

// The operating system and the policy travel together or not at all: the reservation must be
// active, ReqOS nonzero and the policy other than kvmupNONE. The first two rows show that
// provisioning makes no difference.
TEST_F(KRsvSysJobTest, ActiveReservationGivesItsOSAndVMPolicyToTheJob)
{
  KQOSTableReset();
  kqos_t *Prov = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("prov", &Prov));
  bmset(&Prov->Flags, kqfProvision);
  struct Row {
    const char *Name;
    bool Active, Provision;
    KVMUsagePolicyEnum Policy;
    int ReqOS;
    bool Want;
  };
  const Row Rows[] = {
      {"active", true, false, kvmupPMOnly, 3, true},
      {"active provisioning", true, true, kvmupPMOnly, 3, true},
      {"not active yet", false, true, kvmupPMOnly, 3, false},
      {"no operating system", true, true, kvmupPMOnly, 0, false},
      {"no usage policy", true, true, kvmupNONE, 3, false},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = W.Active ? SysRsv(KTEST_NOW - 600, KTEST_NOW + 3000)
                         : SysRsv(KTEST_NOW + 600, KTEST_NOW + 3000);
    if (W.Active)
      bmset(&R->Flags, krfIsActive);
    if (W.Provision) {
      bmset(&R->Flags, krfProvision);
      R->Q = Prov;
    }
    R->VMUsagePolicy = W.Policy;
    R->ReqOS = W.ReqOS;
    ASSERT_EQ(SUCCESS, KRsvSyncSystemJob(R));
    ASSERT_NE(nullptr, R->J);
    ASSERT_NE(nullptr, R->J->Req[0]);
    EXPECT_EQ(W.Want ? W.ReqOS : 0, R->J->Req[0]->Opsys);
    EXPECT_EQ(W.Want ? W.Policy : kvmupNONE, R->J->Req[0]->VMUsagePolicy);
    // Each row files "maint" again. The table keeps the first record under a name, so without this
    // the next row's reservation would stay unfiled.
    KRsvFreeTable();
    KJobTablesReset();
    KNodeTableReset();
  }
  // Waits until the rows have freed their reservations, since some of them point at Prov.
  KQOSTableReset();
}

// Whichever step fails, the half-made job must be gone from the job table and the reservation must
// hold neither a job pointer nor a job name.
TEST_F(KRsvSysJobTest, JobThatCannotBeMadeLeavesNothingBehind)
{
  struct Row {
    const char *Name;
    int PostLoadRC;
    bool GiveUser;
  };
  for (const Row &W : {Row{"load fails", FAILURE, true}, Row{"no user", SUCCESS, false}}) {
    SCOPED_TRACE(W.Name);
    KRsvSysJobCalls.PostLoadRC = W.PostLoadRC;
    KRsvSysJobCalls.GiveUser = W.GiveUser;
    krsv_t *R = SysRsv(KTEST_NOW + 600, KTEST_NOW + 4200);
    EXPECT_EQ(FAILURE, KRsvSyncSystemJob(R));
    EXPECT_EQ(nullptr, R->J);
    EXPECT_EQ(nullptr, R->JName);
    EXPECT_EQ(0, KRsvSysJobLiveCount());
    KRsvDestroy(&R, TRUE);
  }
}

// Null is refused, while a reservation without krfSystemJob succeeds with nothing done: the
// pseudo-job hook is not even called.
TEST_F(KRsvSysJobTest, OnlySystemJobReservations)
{
  EXPECT_EQ(FAILURE, KRsvSyncSystemJob(nullptr));
  krsv_t *R = Rsv("plain");
  EXPECT_EQ(SUCCESS, KRsvSyncSystemJob(R));
  EXPECT_EQ(nullptr, R->J);
  EXPECT_EQ(0, KRsvSysJobCalls.ToJob);
  EXPECT_EQ(0, KRsvSysJobLiveCount());
}

TEST_F(KRsvSysJobTest, StatisticsUpdateStartsTheJobWhenTheReservationStarts)
{
  krsv_t *R = SysRsv(KTEST_NOW + 30, KTEST_NOW + 3630);
  ASSERT_EQ(SUCCESS, KRsvUpdateStats());
  ASSERT_NE(nullptr, R->J); // made ahead of the start
  EXPECT_TRUE(KRsvSysJobCalls.Starts.empty());
  // The clock lands exactly on the start time, which already counts as started. The test never
  // sets krfIsActive itself.
  KSched.Time += 30;
  ASSERT_EQ(SUCCESS, KRsvUpdateStats());
  EXPECT_EQ(1u, KRsvSysJobCalls.Starts.size());
  EXPECT_EQ(kjsRunning, R->J->State);
  KSched.Time += 30;
  ASSERT_EQ(SUCCESS, KRsvUpdateStats());
  EXPECT_EQ(1u, KRsvSysJobCalls.Starts.size());
}
