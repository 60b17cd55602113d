// Active job usage: the slice, the per-requirement figures, the fairshare charge by policy,
// and the charge that must not repeat when a job is entered twice.
#include "KStatActiveUsage.h"

#include <gtest/gtest.h>

#include "KJobTemplate.h"
#include "KStatUsageTestUtil.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"

namespace {

class KStatActiveUsageTest : public KStatUsageFixture {
 protected:
  void SetUp() override
  {
    KStatUsageFixture::SetUp();
    KSched.Interval = 3000; // 30 seconds
    KPar[0].UpRes.Procs = 10;
    KPar[0].FSC.FSPolicy = kfspDPS;
    KStat.ActiveJobs = 0;
  }

  // A running job of 2 tasks on n1 (load 0.5), started Ran seconds ago; memory 100 MB a task.
  kjob_t *Running(const char *Name, long Ran)
  {
    kjob_t *J = MakeJob(Name, 2);
    J->WCLimit = 3600;
    J->CTime = KSched.Time - 5000;
    J->StartTime = static_cast<unsigned long>(KSched.Time - Ran);
    J->State = kjsRunning;
    J->Req[0]->DRes.Mem = 100;
    AddNode(&J->Req[0]->NodeList, N1, 2);
    N1->Load = 0.5;
    return J;
  }
};

} // namespace

TEST_F(KStatActiveUsageTest, SliceIsTimeSinceStartAtMostOneInterval)
{
  struct Row {
    const char *Name;
    long Ran, CTimeAgo;
    double D, U, MD;
    int NC, ActiveJobs;
  } Rows[] = {
      {"ran 10 s of a 30 s interval", 10, 5000, 20, 5, 2000, 1, 1},
      {"ran 45 s: one interval", 45, 5000, 60, 15, 6000, 1, 1},
      {"record made this second: nothing but processors", 45, 0, 0, 0, 0, 0, 1},
      {"started this second: nothing", 0, 5000, 0, 0, 0, 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KStatClearMatrix();
    KPar[0].S.Clear();
    U->Stat.Clear();
    U->F.FSUsage[0] = 0;
    KStat.ActiveJobs = 0;
    kjob_t *J = Running(R.Name, R.Ran);
    J->CTime = KSched.Time - R.CTimeAgo;
    ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
    EXPECT_EQ(R.ActiveJobs, KStat.ActiveJobs);
    EXPECT_DOUBLE_EQ(R.D, J->PSDedicated);
    EXPECT_DOUBLE_EQ(R.U, J->PSUtilized);
    EXPECT_DOUBLE_EQ(R.MD, J->MSDedicated);
    const bool Charged = R.Ran > 0;
    for (kust_t *S : {&KPar[0].S, &U->Stat, &KStat.Grid[2][1]}) {
      EXPECT_DOUBLE_EQ(R.D, S->PSDedicated);
      EXPECT_DOUBLE_EQ(R.U, S->PSUtilized);
      EXPECT_DOUBLE_EQ(R.MD, S->MSDedicated);
      EXPECT_EQ(R.NC, S->ActiveNC);
      EXPECT_EQ(Charged ? 2 : 0, S->ActivePC);
    }
    EXPECT_DOUBLE_EQ(R.D, U->F.FSUsage[0]); // DEDICATEDPS charges D
  }
}

TEST_F(KStatActiveUsageTest, JobEnteredTwiceIsChargedOnce)
{
  kjob_t *J = Running("twice", 20);
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE)); // same second: nothing more
  EXPECT_DOUBLE_EQ(40.0, J->PSDedicated);
  EXPECT_DOUBLE_EQ(40.0, U->Stat.PSDedicated);
  EXPECT_DOUBLE_EQ(40.0, U->F.FSUsage[0]);

  KSched.Time += 10; // the next entry pays the 10 seconds since the last charge
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  EXPECT_DOUBLE_EQ(60.0, J->PSDedicated);
  EXPECT_DOUBLE_EQ(60.0, KPar[0].S.PSDedicated);
  EXPECT_DOUBLE_EQ(60.0, U->F.FSUsage[0]);

  KSched.Time += 100; // a long gap still pays at most one interval
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  EXPECT_DOUBLE_EQ(120.0, J->PSDedicated);
}

TEST_F(KStatActiveUsageTest, LoadAndElasticNodes)
{
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  kjob_t *J = Running("nodes", 10);
  AddNode(&J->Req[0]->NodeList, N2, 1);
  J->Req[0]->TaskCount = 3;
  J->TotalProcCount = 3;
  N1->Load = 2.5; // counts one full processor-second per second
  N2->TTL = KSched.Time + 600; // elastic: no load charge
  N2->Load = 0.9;
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  EXPECT_DOUBLE_EQ(30.0, U->Stat.PSDedicated);
  EXPECT_DOUBLE_EQ(10.0, U->Stat.PSUtilized);
  EXPECT_EQ(2, U->Stat.ActiveNC);
  EXPECT_DOUBLE_EQ(10.0, U->Stat.DailyElasticProcSeconds);
  EXPECT_DOUBLE_EQ(10.0, U->Stat.YearlyElasticProcSeconds);
  EXPECT_DOUBLE_EQ(0.0, KPar[0].S.DailyElasticProcSeconds); // never on the global record
}

TEST_F(KStatActiveUsageTest, ReportedUsageAddsToUtilisationAndPeaks)
{
  kjob_t *J = Running("used", 10);
  kreq_t *RQ = J->Req[0];
  kcres_t URes, MURes;
  URes.Procs = 150; // 1.5 processors a task, in hundredths
  URes.Mem = 300;
  URes.Swap = 7;
  MURes.Procs = 90;
  MURes.Mem = 500;
  RQ->URes = &URes;
  RQ->MURes = &MURes;
  N1->Load = 0;
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  RQ->URes = RQ->MURes = nullptr;
  EXPECT_DOUBLE_EQ(30.0, J->PSUtilized); // 150 x 20 task-seconds / 100
  EXPECT_DOUBLE_EQ(3000.0, J->MSUtilized);
  EXPECT_EQ(150, MURes.Procs);
  EXPECT_EQ(500, MURes.Mem);
  EXPECT_EQ(7, MURes.Swap);
}

TEST_F(KStatActiveUsageTest, FairshareChargeByPolicy)
{
  // 500 MB a task of 1000 MB up: each task takes half the partition, PE = 10 x 2 x 0.5.
  KPar[0].UpRes.Mem = 1000;
  struct Row {
    const char *Name;
    KFSPolicyEnum Policy;
    double QOSFactor;
    double FS;
  } Rows[] = {
      {"dedicated proc-seconds", kfspDPS, 0, 20},
      {"utilised proc-seconds", kfspUPS, 0, 5},
      {"dedicated processor equivalents", kfspDPES, 0, 100},
      {"speed-weighted equivalents", kfspDSPES, 0, 100},
      {"QoS scaling factor", kfspDPS, 2.5, 50},
      {"no policy charges dedicated time", kfspNONE, 0, 20},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].FSC.FSPolicy = R.Policy;
    Q->FSScalingFactor = R.QOSFactor;
    for (kfs_t *F : {&KPar[0].F, &U->F, &Q->F, &C->F})
      F->FSUsage[0] = 0;
    kjob_t *J = Running(R.Name, 10);
    J->Req[0]->DRes.Mem = 500;
    ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
    for (kfs_t *F : {&KPar[0].F, &U->F, &Q->F, &C->F})
      EXPECT_DOUBLE_EQ(R.FS, F->FSUsage[0]);
  }
}

TEST_F(KStatActiveUsageTest, FairshareSkipsAbsoluteGlobalInactiveManagersAndTemplates)
{
  KPar[0].FSC.TargetIsAbsolute = TRUE;
  kjob_t *J = Running("abs", 10);
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  EXPECT_EQ(0.0, KPar[0].F.FSUsage[0]);
  EXPECT_DOUBLE_EQ(20.0, U->F.FSUsage[0]);
  KPar[0].FSC.TargetIsAbsolute = FALSE;

  krm_t RM{};
  RM.State = krmsNONE;
  kjob_t *Off = Running("offline", 10);
  Off->DestinationRM = &RM;
  kjob_t *Pseudo = Running("pseudo", 10);
  bmset(&Pseudo->IFlags, kjifIsTemplate);
  KStat.ActiveJobs = 0;
  for (kjob_t *X : {Off, Pseudo}) {
    SCOPED_TRACE(X->Name);
    U->F.FSUsage[0] = 0;
    U->Stat.PSDedicated = 0;
    ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(X, FALSE));
    EXPECT_EQ(0.0, U->F.FSUsage[0]);
    EXPECT_DOUBLE_EQ(20.0, U->Stat.PSDedicated); // statistics still charged
  }
  EXPECT_EQ(1, KStat.ActiveJobs); // the pseudo-job is no active job

  RM.State = krmsActive;
  U->F.FSUsage[0] = 0;
  KSched.Time += 10;
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(Off, FALSE));
  EXPECT_DOUBLE_EQ(20.0, U->F.FSUsage[0]);
}

TEST_F(KStatActiveUsageTest, TwoRequirementsChargeEachAndEquivalentsOnce)
{
  KPar[0].FSC.FSPolicy = kfspDPES;
  kjob_t *J = MakeJob("two", 1, 2);
  J->WCLimit = 3600;
  J->StartTime = static_cast<unsigned long>(KSched.Time - 10);
  J->Req[1]->PtIndex = Batch->Index;
  J->Req[1]->TaskCount = 3;
  J->TotalProcCount = 4;
  AddNode(&J->Req[0]->NodeList, N1, 1);
  AddNode(&J->Req[1]->NodeList, N2, 3);
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));

  // PE = 10 x (1 + 3) / 10 = 4 processors; E = 40, charged once for the job.
  EXPECT_DOUBLE_EQ(40.0, U->F.FSUsage[0]);
  EXPECT_DOUBLE_EQ(40.0, KPar[0].F.FSUsage[0]);
  EXPECT_DOUBLE_EQ(0.0, Batch->F.FSUsage[0]); // the second requirement's share is spent
  EXPECT_DOUBLE_EQ(40.0, U->Stat.PSDedicated);
  EXPECT_EQ(4, U->Stat.ActivePC);
  EXPECT_EQ(2, U->Stat.ActiveNC);
  EXPECT_DOUBLE_EQ(30.0, Batch->S.PSDedicated);
  EXPECT_EQ(3, Batch->S.ActivePC);
  EXPECT_EQ(1, KStat.ActiveJobs);
  // One active job however many requirements it has.
  EXPECT_EQ(1, U->L.ActivePolicy.Usage[kptMaxJob][0]);
}

TEST_F(KStatActiveUsageTest, TreePathAndTemplatesAreCharged)
{
  kust_t RootS, LeafS;
  kfs_t RootF{}, LeafF{};
  kfst_t RootD{}, LeafD{};
  kxml_t Root{}, Leaf{};
  RootD.S = &RootS;
  RootD.F = &RootF;
  LeafD.S = &LeafS;
  LeafD.F = &LeafF;
  LeafD.Parent = &Root;
  Root.TData = &RootD;
  Leaf.TData = &LeafD;
  kxml_t *Tree[KMAX_PAR] = {};
  Tree[0] = &Leaf;

  kjob_t *TJ = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("wide", &TJ));
  ASSERT_EQ(SUCCESS, KTJobInitStat(TJ));
  kjob_t *J = Running("tree", 10);
  J->FairShareTree = Tree;
  KULLAdd(&J->TStats, "wide", TJ, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  J->FairShareTree = nullptr;
  KULLFree(&J->TStats, nullptr);
  Root.TData = Leaf.TData = nullptr;

  for (kust_t *S : {&LeafS, &RootS, &TJ->ExtensionData->S})
    EXPECT_DOUBLE_EQ(20.0, S->PSDedicated);
  for (kfs_t *F : {&LeafF, &RootF, &TJ->ExtensionData->F})
    EXPECT_DOUBLE_EQ(20.0, F->FSUsage[0]);
  KTJobFreeAll();
}

TEST_F(KStatActiveUsageTest, JobOnlyChargesTheJobAlone)
{
  kjob_t *J = Running("last", 10);
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, TRUE));
  EXPECT_DOUBLE_EQ(20.0, J->PSDedicated);
  EXPECT_EQ(1, KStat.ActiveJobs);
  EXPECT_EQ(0.0, KPar[0].S.PSDedicated);
  EXPECT_EQ(0.0, U->Stat.PSDedicated);
  EXPECT_EQ(0.0, U->F.FSUsage[0]);
  EXPECT_EQ(0, U->Stat.ActivePC);
}

TEST_F(KStatActiveUsageTest, RefusesMissingJobAndJobWithoutProcessors)
{
  kjob_t *J = Running("none", 10);
  J->TotalProcCount = 0;
  EXPECT_EQ(FAILURE, KStatUpdateActiveJobUsage(J, FALSE));
  EXPECT_EQ(FAILURE, KStatUpdateActiveJobUsage(nullptr, FALSE));
  EXPECT_EQ(0.0, J->PSDedicated);
  EXPECT_EQ(0, KStat.ActiveJobs);
  EXPECT_EQ(0.0, U->Stat.PSDedicated);
}

// A stretch the job ran that no report charged: the time-weighted figures go to the job, its
// records and fairshare as a report would give them, uncapped by the interval; the sums a
// report counts (active jobs, processors, nodes) stay as they were. A stretch already charged
// or reaching past now charges nothing.
TEST_F(KStatActiveUsageTest, ChargeUntilPaysTheStretchButNoReportCounts)
{
  KSched.Interval = 6000; // the last report was 60 s ago
  kjob_t *J = Running("until", 600);
  J->UsageChargeTime = KSched.Time - 600;
  struct Row {
    const char *Name;
    long Until;
    int RC;
    double WantD; // processor-seconds on the job and its records after the row
  } Rows[] = {
      {"past now", KSched.Time + 60, FAILURE, 0},
      {"540 s since the last charge, beyond one interval", KSched.Time - 60, SUCCESS, 2 * 540.0},
      {"the same stretch again", KSched.Time - 60, SUCCESS, 2 * 540.0},
      {"earlier than the last charge", KSched.Time - 300, SUCCESS, 2 * 540.0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, KStatChargeActiveJobUsageUntil(J, R.Until));
    EXPECT_DOUBLE_EQ(R.WantD, J->PSDedicated);
    for (kust_t *S : {&KPar[0].S, &U->Stat, &KStat.Grid[2][1]}) {
      EXPECT_DOUBLE_EQ(R.WantD, S->PSDedicated);
      EXPECT_DOUBLE_EQ(R.WantD / 4, S->PSUtilized); // load 0.5 on 2 tasks: 1 processor in 4
      EXPECT_EQ(0, S->ActivePC);
      EXPECT_EQ(0, S->ActiveNC);
    }
    EXPECT_DOUBLE_EQ(R.WantD, U->F.FSUsage[0]);
    EXPECT_EQ(0, KStat.ActiveJobs);
  }
  EXPECT_EQ(KSched.Time - 60, J->UsageChargeTime);
  // The report that follows pays only the last 60 s.
  ASSERT_EQ(SUCCESS, KStatUpdateActiveJobUsage(J, FALSE));
  EXPECT_DOUBLE_EQ(2 * 600.0, U->Stat.PSDedicated);
  EXPECT_EQ(1, KStat.ActiveJobs);
  EXPECT_EQ(FAILURE, KStatChargeActiveJobUsageUntil(nullptr, KSched.Time));
}
