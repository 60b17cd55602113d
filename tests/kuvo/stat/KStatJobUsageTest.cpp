// Job usage accounting: matrix indexes, submission, start, idle samples, completion,
// rejection, backfill bypass and the backlog.
#include "KStatJobUsage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KJobTemplate.h"
#include "KStat.h"
#include "KStatStart.h"
#include "KStatUtil.h"
#include "KStatUsageTestUtil.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"

namespace {

// Keeps the global job queue pointer KFQ intact around each case, since the backfill case points
// it at an array on its own stack.
class KStatJobUsageTest : public KStatUsageFixture {
 protected:
  void TearDown() override
  {
    // By now the test body has returned, so a queue array it declared is gone; the pointer goes
    // back before the base class takes down the rest.
    KFQ = SavedFQ;
    KStatUsageFixture::TearDown();
  }
  // The initializer runs when the fixture object is built, ahead of SetUp and the test body, so it
  // captures the pointer before a case can replace it.
  kjob_t **SavedFQ = KFQ;
};

// The records of a job's matrix cell, for a walltime index T and processor index P.
std::vector<kust_t *> KStatJobUsageMatrix(int T, int P)
{
  // RTotal is indexed by processor step and CTotal by walltime step, so swapping T and P here
  // would pick totals that belong to other cells.
  return {&KStat.Grid[T][P], &KStat.RTotal[P], &KStat.CTotal[T]};
}

} // namespace

// A value equal to a step stays on it and one more moves up: 60 gives walltime index 0 and 61
// gives 1. Processor counts work the same way, with 4 at index 1 and 5 at index 2.
TEST_F(KStatJobUsageTest, MatrixIndexTakesFirstStepNotBelowTheValue)
{
  struct Row {
    const char *Name;
    // MaxTime caps the walltime before the search. The same 90000 gives index 3 under a maximum of
    // 36000, but runs on to the sentinel at index 4 under 100000 unless Limit holds it to the step
    // count.
    long X, Y, MaxTime;
    bool Limit;
    int T, P;
  } Rows[] = {
      {"smallest", 1, 1, 36000, false, 0, 0},
      {"on a step", 60, 4, 36000, false, 0, 1},
      {"just past a step", 61, 5, 36000, false, 1, 2},
      {"above the largest steps", 90000, 100, 36000, false, 3, 2},
      {"sentinel reached without a limit", 90000, 1, 100000, false, 4, 0},
      {"limited to the step count", 90000, 1, 100000, true, 3, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KStat.P.MaxTime = R.MaxTime;
    // Starting from -1, which is no valid index, makes an output that was never written fail the
    // checks.
    int T = -1, P = -1;
    KStatJobMatrixIndex(R.X, R.Y, R.Limit, &T, &P);
    EXPECT_EQ(R.T, T);
    EXPECT_EQ(R.P, P);
  }
}

// The steps run 10 to 330 seconds and 1 to 33 processors, so 5000 is above all of them on both
// axes and the search has to end at the sentinel. The result must still be a usable subscript of
// the matrix.
TEST_F(KStatJobUsageTest, LargestStepCountsLandInTheLastMatrixRow)
{
  // 32 steps after the first and the sentinel at 33: an unlimited search can reach 33.
  for (int I = 0; I <= 32; I++) {
    KStat.P.TimeStep[I] = 10L * (I + 1);
    KStat.P.ProcStep[I] = I + 1;
  }
  KStat.P.TimeStep[33] = KStat.P.ProcStep[33] = 999999999;
  // The counts leave out the first step: indexes 0 to 32 hold 33 steps, yet the count is 32.
  KStat.P.TimeStepCount = KStat.P.ProcStepCount = 32;
  // One below the sentinel, so a value capped to the maximum still finds a step that is not below
  // it and the search ends.
  KStat.P.MaxTime = KStat.P.MaxProc = 999999998;
  int T = -1, P = -1;
  KStatJobMatrixIndex(5000, 5000, false, &T, &P);
  EXPECT_EQ(KMAX_STAT_STEP - 1, T);
  EXPECT_EQ(KMAX_STAT_STEP - 1, P);
}

// Proc-hours are processors times walltime limit, cut to whole hours for each job before they are
// added: 1 * 1800 / 3600 gives 0 and 3 * 7200 / 3600 gives 6, so the records that see both jobs
// hold 6.
TEST_F(KStatJobUsageTest, SubmitCountsWholeProcHoursInEveryRecord)
{
  GiveSeries(&KPar[0].S, Mar5, 2);
  GiveSeries(&U->Stat, Mar5, 2);
  kjob_t *Half = MakeJob("half", 1);
  Half->WCLimit = 1800; // half a proc-hour: none counted
  kjob_t *Six = MakeJob("six", 3);
  Six->WCLimit = 7200;
  // Binding the job to the batch partition makes the zero count expected of that partition further
  // down meaningful.
  Six->Req[0]->PtIndex = Batch->Index;

  ASSERT_EQ(SUCCESS, KStatUpdateSubmitJobUsage(Half));
  ASSERT_EQ(SUCCESS, KStatUpdateSubmitJobUsage(Six));
  // A null job is accepted with SUCCESS and counts nothing: the records below still show two
  // submissions.
  ASSERT_EQ(SUCCESS, KStatUpdateSubmitJobUsage(nullptr));

  // With two intervals in a series, index 1 is the newest, the one that receives the counts.
  std::vector<kust_t *> Both = {&KPar[0].S, KPar[0].S.IStat[1], U->Stat.IStat[1]};
  for (kust_t *S : CredStats())
    Both.push_back(S);
  for (kust_t *S : Both) {
    EXPECT_EQ(2, S->SubmitJC);
    EXPECT_EQ(6.0, S->SubmitPHRequest);
  }
  // half: 1800 s -> step 2, 1 proc -> 0; six: 7200 s -> step 3, 3 procs -> 1
  for (kust_t *S : KStatJobUsageMatrix(2, 0))
    EXPECT_EQ(0.0, S->SubmitPHRequest);
  EXPECT_EQ(1, KStat.Grid[2][0].SubmitJC);
  EXPECT_EQ(1, KStat.Grid[3][1].SubmitJC);
  EXPECT_EQ(6.0, KStat.Grid[3][1].SubmitPHRequest);
  EXPECT_EQ(0, Batch->S.SubmitJC); // the job partition is not in the submit list
  EXPECT_EQ(0, KPar[0].S.IStat[0]->SubmitJC); // only the newest interval counts
}

// The expansion factor is (waited + limit) / limit with the fraction dropped: (1800 + 3600) / 3600
// is 1.5 and counts as 1. A limit of 0 is taken as 1, so 5 seconds of waiting give (5 + 1) / 1 =
// 6. A submit time in the future counts as no waiting, which leaves the factor at 1.
TEST_F(KStatJobUsageTest, StartCountsWholeExpansionFactorAndQueueTime)
{
  struct Row {
    const char *Name;
    long Waited, WCLimit;
    double XF;
    long QT;
    int T;
  } Rows[] = {
      {"waited half its limit", 1800, 3600, 1, 1800, 2},
      {"waited its limit", 3600, 3600, 2, 3600, 2},
      {"no limit counts as one second", 5, 0, 6, 5, 0},
      {"submitted after now", -100, 600, 1, 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The start figures add up over jobs, so the records checked below are emptied to hold exactly
    // one job per row.
    KStatClearMatrix();
    KPar[0].S.Clear();
    U->Stat.Clear();
    kjob_t *J = MakeJob(R.Name, 2);
    J->WCLimit = R.WCLimit;
    // A negative wait puts the submit time after the current time, here by 100 seconds.
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - R.Waited);
    ASSERT_EQ(SUCCESS, KStatUpdateStartJobUsage(J));
    // The job's 2 processors fall on processor index 1 in each row; the walltime index follows the
    // limit, not the time waited.
    for (kust_t *S : {&KPar[0].S, &U->Stat, &KStat.Grid[R.T][1], &KStat.CTotal[R.T]}) {
      EXPECT_EQ(1, S->StartJC);
      EXPECT_EQ(2, S->StartPC);
      EXPECT_EQ(R.XF, S->StartXF);
      EXPECT_EQ(R.QT, S->StartQT);
    }
  }
}

// Node figures are added once for each requirement that lists the node. N2 serves both, so it gets
// 2 starts, 2 * 3600 seconds of queue time and an expansion factor sum of 2 * 2.0, while N1 gets
// one share.
TEST_F(KStatJobUsageTest, StartCountsEveryNodeOfEachRequirementAndItsInterval)
{
  // The node gets an interval array by hand, with room for 4 records and just the first one
  // filled; IStatCount has to agree with what is filled.
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&N2->Stat.IStat), 4));
  void *NI = nullptr;
  ASSERT_EQ(SUCCESS, KStatCreate(&NI, ksoNode));
  N2->Stat.IStat[0] = static_cast<knust_t *>(NI);
  N2->Stat.IStatCount = 1;

  kjob_t *J = MakeJob("nodes", 2, 2);
  J->WCLimit = 3600;
  J->SubmitTime = static_cast<unsigned long>(KSched.Time - 3600);
  AddNode(&J->Req[0]->NodeList, N1, 1);
  AddNode(&J->Req[0]->NodeList, N2, 1);
  AddNode(&J->Req[1]->NodeList, N2, 2);
  ASSERT_EQ(SUCCESS, KStatUpdateStartJobUsage(J));

  EXPECT_EQ(1, N1->Stat.StartJC);
  EXPECT_EQ(3600UL, N1->Stat.Queuetime);
  EXPECT_EQ(2.0, N1->Stat.XFactor);
  EXPECT_EQ(2, N2->Stat.StartJC); // once per requirement it serves
  EXPECT_EQ(7200UL, N2->Stat.Queuetime);
  EXPECT_EQ(2, N2->Stat.IStat[0]->StartJC);
  EXPECT_EQ(4.0, N2->Stat.IStat[0]->XFactor);
  // The interval series was allocated by this case, so it is released here and not left on the
  // node.
  KStatPDestroy(&N2->Stat.IStat, ksoNode, -1);
}

// AvgXFactor and AvgQTime hold sums, not means: two samples of 3 and 1200 leave 6 and 2400, and
// IICount is the number to divide by.
TEST_F(KStatJobUsageTest, IdleSampleForEachRequirementWithItsPartition)
{
  GiveSeries(&KPar[0].S, Mar5, 1);
  kjob_t *J = MakeJob("idle", 2, 2);
  J->WCLimit = 600;
  J->SubmitTime = static_cast<unsigned long>(KSched.Time - 1200);
  J->Req[1]->PtIndex = Batch->Index;
  // Cleared first so that the later comparison with the current time proves the sampling stamped
  // both credentials.
  U->MTime = Q->MTime = 0;
  ASSERT_EQ(SUCCESS, KStatUpdateIdleJobUsage(J));

  // x = (1200 + 600) / 600 = 3 per sample, two samples
  std::vector<kust_t *> All = CredStats();
  All.push_back(&KPar[0].S);
  All.push_back(KPar[0].S.IStat[0]);
  for (kust_t *S : All) {
    EXPECT_EQ(2, S->IICount);
    EXPECT_EQ(6.0, S->AvgXFactor);
    EXPECT_EQ(2400.0, S->AvgQTime);
  }
  EXPECT_EQ(1, Batch->S.IICount); // only the requirement bound to it
  // Both samples land in one cell, since the limit of 600 and the 2 processors are taken from the
  // job and not from the single requirement.
  EXPECT_EQ(2, KStat.Grid[1][1].IICount);
  EXPECT_EQ(KSched.Time, U->MTime);
  EXPECT_EQ(KSched.Time, Q->MTime);
}

// Neither a wait nor a limit of zero is used as it stands. A wait of 0 becomes 1, giving (1 + 100)
// / 100 = 1.01, and a limit of 0 becomes 1, giving (9 + 1) / 1 = 10, so the division has a nonzero
// divisor.
TEST_F(KStatJobUsageTest, IdleSampleEdgeCases)
{
  struct Row {
    const char *Name;
    long Waited, WCLimit;
    double X, Q;
  } Rows[] = {
      {"submitted this second counts one second", 0, 100, 1.01, 1},
      {"no limit counts as one second", 9, 0, 10, 9},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    U->Stat.Clear();
    kjob_t *J = MakeJob(R.Name, 1);
    J->WCLimit = R.WCLimit;
    J->SubmitTime = static_cast<unsigned long>(KSched.Time - R.Waited);
    ASSERT_EQ(SUCCESS, KStatUpdateIdleJobUsage(J));
    EXPECT_DOUBLE_EQ(R.X, U->Stat.AvgXFactor);
    EXPECT_EQ(R.Q, U->Stat.AvgQTime);
  }

  kjob_t *Empty = MakeJob("empty", 1);
  // A job without processors is refused before a record is touched, which the zero sample counts
  // below confirm.
  Empty->TotalProcCount = 0;
  U->Stat.Clear();
  KPar[0].S.Clear();
  EXPECT_EQ(FAILURE, KStatUpdateIdleJobUsage(Empty));
  EXPECT_EQ(FAILURE, KStatUpdateIdleJobUsage(nullptr));
  EXPECT_EQ(0, U->Stat.IICount);
  EXPECT_EQ(0, KPar[0].S.IICount);
}

// Accuracy is run time over limit, held at 1. The expansion factor is (queued + run time held to
// the limit) / limit, so the second row gives (1800 + 900) / 3600 = 0.75. Processor seconds use
// the full run time: 4 processors for 7200 seconds give 28800 even with a limit of 3600.
TEST_F(KStatJobUsageTest, CompletionFiguresForJobFixtures)
{
  struct Row {
    const char *Name;
    int Procs;
    long Queued, Ran, WCLimit; // Ran: completion - start
    KJobStateEnum State;
    // expected
    double A, X, PS, SuccessPH;
    // Bucket is the slot of the accuracy histogram: 1.0 goes to slot 3, and 0.25 and below to slot
    // 0. In these rows a removed job counts as successful if it ran at least its limit, and a
    // completed one counts even after a short run.
    int Bucket, T, P, SuccessJobs;
  } Rows[] = {
      {"ran its full limit", 1, 0, 3600, 3600, kjsRemoved, 1.0, 1.0, 3600, 100, 3, 2, 0, 1},
      {"a quarter of its limit", 2, 1800, 900, 3600, kjsRemoved, 0.25, 0.75, 1800, 50, 0, 2, 1, 0},
      {"over its limit counts the limit", 4, 0, 7200, 3600, kjsRemoved, 1.0, 1.0, 28800, 800, 3, 2, 1, 1},
      {"start not before completion runs one second", 1, 0, 0, 60, kjsCompleted, 1.0 / 60, 1.0 / 60, 1, 1.0 / 36, 0, 0, 0, 1},
      {"no limit: accuracy 0, limit taken as 1", 1, 30, 10, 0, kjsRemoved, 0, 30, 10, 10.0 / 36, 0, 0, 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KStatClearMatrix();
    KPar[0].S.Clear();
    Batch->S.Clear();
    U->Stat.Clear();
    // These two totals live outside the records cleared above and also add up over jobs, so they
    // are reset separately for each row.
    KStat.SuccessfulPH = 0;
    KStat.SuccessfulJobsCompleted = 0;
    kjob_t *J = MakeJob(R.Name, R.Procs);
    // Without a QoS there is no target to miss, so the job counts as delivered.
    J->Credential.Q = nullptr;
    J->Req[0]->PtIndex = Batch->Index;
    J->WCLimit = R.WCLimit;
    J->State = R.State;
    // Going back 10000 seconds leaves room for the longest row, 7200 seconds of running, so each
    // completion time stays in the past.
    J->SubmitTime = J->SystemQueueTime = static_cast<unsigned long>(KSched.Time - 10000);
    J->StartTime = J->SystemQueueTime + R.Queued;
    J->CompletionTime = J->StartTime + R.Ran;
    J->BypassCount = 3;
    ASSERT_EQ(SUCCESS, KStatUpdateCompletedJobUsage(J, ksmNormal, nullptr));

    for (kust_t *S : {&KPar[0].S, &Batch->S, &U->Stat, &KStat.Grid[R.T][R.P]}) {
      EXPECT_EQ(1, S->JC);
      EXPECT_EQ(R.Procs, S->JAllocNC);
      EXPECT_DOUBLE_EQ(R.A, S->JobAcc);
      EXPECT_DOUBLE_EQ(R.X, S->XFactor);
      EXPECT_DOUBLE_EQ(R.PS, S->PSRun);
      EXPECT_DOUBLE_EQ(R.X * R.Procs, S->NXFactor);
      EXPECT_EQ(1, S->Accuracy[R.Bucket]);
      EXPECT_EQ(static_cast<unsigned long>(R.Queued), S->TotalQTS);
      EXPECT_EQ(3, S->Bypass);
      EXPECT_EQ(3, S->MaxBypass);
      EXPECT_EQ(1, S->QOSSatJC); // no QoS: delivered
    }
    // Successful work is kept in hundredths of a proc-hour, that is processor seconds / 36: 3600
    // gives 100. It is added even for the row that does not count as a successful job.
    EXPECT_DOUBLE_EQ(R.SuccessPH, KStat.SuccessfulPH);
    EXPECT_EQ(R.SuccessJobs, KStat.SuccessfulJobsCompleted);
    EXPECT_EQ(0.0, U->Stat.PSDedicated) << "charged slice by slice outside profile mode";
  }
}

// A target of 0 means no target, so 5000 seconds of queueing still pass. Where both are set, both
// must hold, and the comparison includes the target itself: 3600 seconds meet a target of 3600 and
// miss one of 3599.
TEST_F(KStatJobUsageTest, CompletionQoSDeliveredByTargets)
{
  struct Row {
    const char *Name;
    double XFTarget;
    long QTTarget, Queued;
    int Sat;
  } Rows[] = {
      {"no targets", 0, 0, 5000, 1},
      {"expansion factor above target", 1.5, 0, 3600, 0}, // X = (3600 + 3600) / 3600 = 2
      {"expansion factor within, queue time within", 3, 3600, 3600, 1},
      {"queue time above target", 3, 3599, 3600, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    U->Stat.Clear();
    Q->XFTarget = R.XFTarget;
    Q->QTTarget = R.QTTarget;
    kjob_t *J = MakeJob(R.Name, 1);
    J->WCLimit = 3600;
    J->SubmitTime = J->SystemQueueTime = static_cast<unsigned long>(KSched.Time - 20000);
    J->StartTime = J->SystemQueueTime + R.Queued;
    J->CompletionTime = J->StartTime + 3600;
    ASSERT_EQ(SUCCESS, KStatUpdateCompletedJobUsage(J, ksmNormal, nullptr));
    EXPECT_EQ(R.Sat, U->Stat.QOSSatJC);
    EXPECT_EQ(1, Q->Stat.JC);
    // The QoS record gets each job too; emptying it here keeps the count of 1 valid for the next
    // row.
    Q->Stat.Clear();
  }
}

// kUseRunTime picks the matrix row by the 500 seconds run in place of the 36000 second limit.
// kTrueXFactor puts the whole limit in the expansion factor, where the default would use the run
// time and give 1500 / 36000.
TEST_F(KStatJobUsageTest, CompletionProfileFlagsModeAndBackfill)
{
  kjob_t *J = MakeJob("flags", 2);
  J->WCLimit = 36000;
  J->SubmitTime = J->SystemQueueTime = static_cast<unsigned long>(KSched.Time - 5000);
  J->StartTime = J->SystemQueueTime + 1000;
  J->CompletionTime = J->StartTime + 500;
  // In profile mode completion itself adds the job's dedicated and utilized amounts to the
  // records; in normal mode the dedicated amount is left out at this point.
  J->PSDedicated = 900;
  J->MSUtilized = 40;
  bmset(&J->Flags, kjfBackfill);
  // Zero-initialized so that the two bits set next are the only profile flags passed.
  kbitmap_t Prof{};
  bmset(&Prof, kUseRunTime);
  bmset(&Prof, kTrueXFactor);
  ASSERT_EQ(SUCCESS, KStatUpdateCompletedJobUsage(J, ksmProfile, &Prof));

  // run time 500 -> walltime step 1; expansion factor (1000 + 36000) / 36000
  EXPECT_EQ(1, KStat.Grid[1][1].JC);
  EXPECT_EQ(0, KStat.Grid[3][1].JC);
  EXPECT_DOUBLE_EQ(37000.0 / 36000.0, U->Stat.XFactor);
  EXPECT_EQ(900.0, U->Stat.PSDedicated);
  EXPECT_EQ(40.0, U->Stat.MSUtilized);
  EXPECT_EQ(1, U->Stat.BFCount);
  // Backfill work is processors times run time, 2 * 500.
  EXPECT_EQ(1000.0, U->Stat.BFPSRun);
}

// Template records are reached through the names in the job's TStats list. A name with no template
// behind it is passed over, and completion still returns SUCCESS.
TEST_F(KStatJobUsageTest, CompletionReachesTemplatesAndIntervals)
{
  kjob_t *TJ = nullptr;
  ASSERT_EQ(SUCCESS, KTJobAdd("wide", &TJ));
  ASSERT_EQ(SUCCESS, KTJobInitStat(TJ));
  GiveSeries(&Batch->S, Mar5, 1);
  GiveSeries(&C->Stat, Mar5, 2);
  kjob_t *J = MakeJob("tmpl", 1);
  J->Req[0]->PtIndex = Batch->Index;
  J->WCLimit = 100;
  J->SubmitTime = J->SystemQueueTime = J->StartTime = static_cast<unsigned long>(KSched.Time - 100);
  J->CompletionTime = KSched.Time;
  KULLAdd(&J->TStats, "wide", nullptr, nullptr, nullptr); // found by name
  KULLAdd(&J->TStats, "missing", nullptr, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, KStatUpdateCompletedJobUsage(J, ksmNormal, nullptr));
  EXPECT_EQ(1, TJ->ExtensionData->S.JC);
  // The series start with JC 1, 2, ... in their intervals; only the newest one counts.
  EXPECT_EQ(2, Batch->S.IStat[0]->JC);
  // The newest interval began with a count of 2 and goes to 3, while the older one keeps its 1.
  EXPECT_EQ(3, C->Stat.IStat[1]->JC);
  EXPECT_EQ(1, C->Stat.IStat[0]->JC);
  KULLFree(&J->TStats, nullptr);
  // Templates are held globally, so the one added here is removed to keep it from later cases.
  KTJobFreeAll();
}

// Refused are a null job, one without a first requirement, one without a start time and one
// without a submit time. The refusal comes before any counting, so the global partition and user
// records stay at 0.
TEST_F(KStatJobUsageTest, CompletionRefusesJobsThatCannotBeAccounted)
{
  kjob_t *NoReq = MakeJob("noreq", 1);
  NoReq->Req[0] = nullptr;
  kjob_t *NoStart = MakeJob("nostart", 1);
  NoStart->SubmitTime = 5;
  NoStart->CompletionTime = KSched.Time;
  kjob_t *NoSubmit = MakeJob("nosubmit", 1);
  NoSubmit->StartTime = 10;
  NoSubmit->CompletionTime = 20;
  for (kjob_t *J : {static_cast<kjob_t *>(nullptr), NoReq, NoStart, NoSubmit})
    EXPECT_EQ(FAILURE, KStatUpdateCompletedJobUsage(J, ksmNormal, nullptr));
  EXPECT_EQ(0, KPar[0].S.JC);
  EXPECT_EQ(0, U->Stat.JC);
  EXPECT_EQ(0.0, KStat.SuccessfulPH);

  // In the first 100000 seconds of the epoch a submit time of 0 is accepted.
  KSched.Time = 1000;
  // The same job object that was refused above is now accepted; the clock alone changed, so the
  // check on the submit time depends on the current time.
  EXPECT_EQ(SUCCESS, KStatUpdateCompletedJobUsage(NoSubmit, ksmNormal, nullptr));
  EXPECT_EQ(1, U->Stat.JC);
}

// A rejection is counted more narrowly than a completion: the class record and the interval
// records get nothing, and of the job's nodes just the first in its list is charged.
TEST_F(KStatJobUsageTest, RejectionCountsRecordsAndFirstNodeOnly)
{
  GiveSeries(&KPar[0].S, Mar5, 1);
  GiveSeries(&U->Stat, Mar5, 1);
  kjob_t *J = MakeJob("rej", 1);
  J->Req[0]->PtIndex = Batch->Index;
  J->WCLimit = 600;
  AddNode(&J->NodeList, N1, 1);
  AddNode(&J->NodeList, N2, 1);
  // Starting from 2 shows that the run of failures is continued to 3 and not set to 1.
  N1->Stat.SuccessiveJobFailures = 2;
  ASSERT_EQ(SUCCESS, KStatUpdateRejectedJobUsage(J, nullptr));

  for (kust_t *S : {&KPar[0].S, &Batch->S, &U->Stat, &G->Stat, &A->Stat, &Q->Stat, &KStat.Grid[1][0]})
    EXPECT_EQ(1, S->RejectJC);
  EXPECT_EQ(0, C->Stat.RejectJC);
  EXPECT_EQ(0, KPar[0].S.IStat[0]->RejectJC);
  EXPECT_EQ(0, U->Stat.IStat[0]->RejectJC);
  EXPECT_EQ(3, N1->Stat.SuccessiveJobFailures);
  EXPECT_EQ(1, N1->Stat.FailureJC);
  EXPECT_EQ(0, N2->Stat.FailureJC);

  kjob_t *Bare = MakeJob("bare", 1);
  ASSERT_EQ(SUCCESS, KStatUpdateRejectedJobUsage(Bare, nullptr));
  EXPECT_EQ(1, N1->Stat.FailureJC); // no nodes, no node counts
  EXPECT_EQ(2, U->Stat.RejectJC);
  EXPECT_EQ(FAILURE, KStatUpdateRejectedJobUsage(nullptr, nullptr));
}

// The queue is walked from its head to the started job, and each idle job on the way gets one more
// bypass; running jobs are skipped. Counts are not reset between rows, so the expected numbers are
// cumulative.
TEST_F(KStatJobUsageTest, BackfillBypassesIdleJobsAhead)
{
  kjob_t *Idle1 = MakeJob("i1", 1), *Run = MakeJob("r", 1), *Idle2 = MakeJob("i2", 1);
  kjob_t *BF = MakeJob("bf", 1), *Idle3 = MakeJob("i3", 1), *Outside = MakeJob("out", 1);
  for (kjob_t *J : {Idle1, Idle2, BF, Idle3})
    J->State = kjsIdle;
  Run->State = kjsRunning;
  // The walk relies on the closing null entry: for a job that is not in the list it is what ends
  // the loop.
  kjob_t *List[] = {Idle1, Run, Idle2, BF, Idle3, nullptr};
  KFQ = List;

  struct Row {
    const char *Name;
    const kjob_t *Started;
    int I1, I2, I3, R;
  } Rows[] = {
      {"ahead of it only", BF, 1, 1, 0, 0},
      {"at the head none", Idle1, 1, 1, 0, 0},
      {"missing from the list: every idle job", Outside, 2, 2, 1, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, KStatUpdateBFUsage(R.Started));
    EXPECT_EQ(R.I1, Idle1->BypassCount);
    EXPECT_EQ(R.I2, Idle2->BypassCount);
    EXPECT_EQ(R.I3, Idle3->BypassCount);
    EXPECT_EQ(R.R, Run->BypassCount);
  }
  EXPECT_EQ(FAILURE, KStatUpdateBFUsage(nullptr));
}

// The queued job count is overwritten on each call, while proc-hours and iterations add up: two
// calls with 3 jobs and 7199 processor seconds leave 3 jobs but 2 whole proc-hours. Without an
// idle record the job count drops to 0 and the iteration still counts.
TEST_F(KStatJobUsageTest, RecordBacklogSetsJobsAndAddsProcHours)
{
  kust_t S;
  S.TQueuedJC = 9;
  kcredl_t L{};
  ASSERT_EQ(SUCCESS, KOUpdateBacklog(&S, &L)); // no idle-policy record
  EXPECT_EQ(0, S.TQueuedJC);
  EXPECT_EQ(1, S.IterationCount);

  kpu_t Idle{};
  Idle.Usage[kptMaxJob][0] = 3;
  Idle.Usage[kptMaxPS][0] = 7199; // one whole proc-hour
  L.IdlePolicy = &Idle;
  ASSERT_EQ(SUCCESS, KOUpdateBacklog(&S, &L));
  ASSERT_EQ(SUCCESS, KOUpdateBacklog(&S, &L));
  EXPECT_EQ(3, S.TQueuedJC);
  EXPECT_EQ(2.0, S.TQueuedPH);
  EXPECT_EQ(3, S.IterationCount);
  // Idle is declared after L and destroyed before it, so the pointer is cleared to keep L from
  // ending with the address of a dead object.
  L.IdlePolicy = nullptr;
}

// Every partition whose bit a job's eligible set holds, below the partition count, gets the
// job's backlog, whichever byte of the set holds the bit; the global partition, the others
// and those past the count get nothing.
TEST_F(KStatJobUsageTest, BacklogSumsEveryEligiblePartitionWhicheverByteHoldsItsBit)
{
  // Valid partition indexes are then 0 to 19, which makes 19 the last one summed and puts 25
  // outside.
  KSched.M[kxoPar] = 20;
  struct Row {
    const char *Name;
    std::vector<int> Bits, Summed;
  };
  const Row Rows[] = {
      {"first byte", {0, 3}, {3}},
      {"second byte alone", {9}, {9}},
      {"the last bit of each of two bytes", {7, 15}, {7, 15}},
      {"three bytes, the last partition", {1, 9, 19}, {1, 9, 19}},
      {"past the partition count", {5, 25}, {5}},
      {"the global partition alone", {0}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The pass adds to these figures, and the minimum can just go down, so it starts above the
    // job's 4 processors.
    for (int P = 0; P < KMAX_PAR; P++) {
      KPar[P].IterationBacklogPS = 0.0;
      KPar[P].IterationIdleTC = 0;
      KPar[P].IterationMinJobPC = 1000;
    }
    kjob_t *J = MakeJob(R.Name, 4);
    // The job's backlog is 4 processors times 10 seconds, the 40 expected in each summed
    // partition.
    J->SpecWCLimit[0] = 10;
    for (int B : R.Bits)
      bmset(&J->EligiblePAL, static_cast<unsigned>(B));
    kjob_t *List[] = {J, nullptr};
    ASSERT_EQ(SUCCESS, KStatUpdateBacklog(List));
    // Going through the whole table, not just the listed partitions, also catches an amount added
    // to a wrong one.
    for (int P = 0; P < KMAX_PAR; P++) {
      const bool Want = std::find(R.Summed.begin(), R.Summed.end(), P) != R.Summed.end();
      EXPECT_EQ(Want ? 40.0 : 0.0, KPar[P].IterationBacklogPS) << "partition " << P;
      EXPECT_EQ(Want ? 4 : 0, KPar[P].IterationIdleTC) << "partition " << P;
      EXPECT_EQ(Want ? 4 : 1000, KPar[P].IterationMinJobPC) << "partition " << P;
    }
  }
}

// Three sources meet in one pass: the job list gives the partition's iteration figures (4 * 100 +
// 2 * 50 = 500), the idle and active usage records give the queued and active proc-hours, and
// accuracy with efficiency turns the backlog into a duration.
TEST_F(KStatJobUsageTest, BacklogPassFillsPartitionSystemAndCredentialFigures)
{
  KSched.M[kxoPar] = 4;
  // Partitions and users carry an idle-policy record from creation.
  ASSERT_NE(nullptr, KPar[0].L.IdlePolicy);
  ASSERT_NE(nullptr, U->L.IdlePolicy);
  KPar[0].L.IdlePolicy->Usage[kptMaxJob][0] = 2;
  KPar[0].L.IdlePolicy->Usage[kptMaxPS][0] = 36000;
  KPar[0].L.ActivePolicy.Usage[kptMaxPS][0] = 7200;
  U->L.IdlePolicy->Usage[kptMaxJob][0] = 1;
  U->L.IdlePolicy->Usage[kptMaxPS][0] = 3600;
  GiveSeries(&KPar[0].S, Mar5, 1);
  KPar[0].UpRes.Procs = 10;
  KPar[0].S.JobAcc = 1.5;
  KPar[0].S.JC = 3; // accuracy 0.5
  KStat.TotalPHDed = 25;
  KStat.TotalPHAvailable = 100; // efficiency 0.25
  // Set above both job sizes, so the minimum can fall to the 2 processors of the smaller job.
  Batch->IterationMinJobPC = 100;

  kjob_t *J1 = MakeJob("b1", 4), *J2 = MakeJob("b2", 2);
  J1->SpecWCLimit[0] = 100;
  J2->SpecWCLimit[0] = 50;
  for (kjob_t *J : {J1, J2}) {
    bmset(&J->EligiblePAL, 0); // the global partition is not summed
    bmset(&J->EligiblePAL, Batch->Index);
  }
  kjob_t *List[] = {J1, J2, nullptr};
  ASSERT_EQ(SUCCESS, KStatUpdateBacklog(List));

  EXPECT_EQ(TRUE, bmisset(&J1->IFlags, kjifIsEligible));
  EXPECT_EQ(500.0, Batch->IterationBacklogPS);
  EXPECT_EQ(6, Batch->IterationIdleTC);
  EXPECT_EQ(2, Batch->IterationMinJobPC);
  EXPECT_EQ(0.0, KPar[0].IterationBacklogPS);
  EXPECT_EQ(2, U->Stat.IICount); // one idle sample per job

  EXPECT_EQ(10UL, KStat.QueuedPH);
  EXPECT_EQ(2, KStat.QueuedJC);
  EXPECT_EQ(10UL, KStat.TQueuedPH);
  EXPECT_EQ(2UL, KStat.TActivePH);
  EXPECT_EQ(1, KPar[0].S.IStat[0]->IterationCount);
  EXPECT_EQ(0, KPar[0].S.IterationCount); // the global record itself is not passed
  EXPECT_EQ(1, U->Stat.TQueuedJC);
  EXPECT_EQ(1.0, U->Stat.TQueuedPH);
  EXPECT_EQ(1, U->Stat.IterationCount);
  // Queued and active work together: 36000 + 7200.
  EXPECT_EQ(43200.0, KPar[0].BacklogPS);
  EXPECT_EQ(8640, KPar[0].BacklogDuration); // 43200 * 0.5 / 0.25 / 10

  // Processors that are up divide the backlog, so with none the duration is not computed and 77
  // survives.
  KPar[0].UpRes.Procs = 0; // nothing up: the duration stays
  KPar[0].BacklogDuration = 77;
  // A null list skips the per-job part, but the usage records are still read: another 10
  // proc-hours bring the running total to 20.
  ASSERT_EQ(SUCCESS, KStatUpdateBacklog(nullptr));
  EXPECT_EQ(77, KPar[0].BacklogDuration);
  EXPECT_EQ(20UL, KStat.TQueuedPH);
}

TEST_F(KStatJobUsageTest, IterationStartLeavesNoIdleUsageOfTheLastIteration)
{
  // The idle records a selection counts eligible jobs in (the global partition's, the job's
  // partition's and its credentials'): the end of an iteration leaves them as
  // they are, so each iteration's start must clear them all for its selection to count
  // every job once.
  kpu_t GIdle{}, PIdle{}, UIdle{}, QIdle{};
  // The records the fixture made go back in place afterwards (their owners free them).
  struct Unhook {
    kcredl_t *Ls[4];
    kpu_t *Was[4];
    // Runs on every way out of the test, including a failed ASSERT that returns early. Hook is
    // declared after the local records, so it is destroyed first and the owners never keep
    // pointers to dead stack objects.
    ~Unhook()
    {
      for (int I = 0; I < 4; I++)
        Ls[I]->IdlePolicy = Was[I];
    }
  } Hook{{&KPar[0].L, &Batch->L, &U->L, &Q->L},
         {KPar[0].L.IdlePolicy, Batch->L.IdlePolicy, U->L.IdlePolicy, Q->L.IdlePolicy}};
  KPar[0].L.IdlePolicy = &GIdle;
  Batch->L.IdlePolicy = &PIdle;
  U->L.IdlePolicy = &UIdle;
  Q->L.IdlePolicy = &QIdle;
  kjob_t *J1 = MakeJob("j1", 2);
  kjob_t *J2 = MakeJob("j2", 3);

  // The first pass starts from zeroed records; the second and third start from what the pass
  // before left, which is where a missed reset shows.
  for (int Iteration = 0; Iteration < 3; Iteration++) {
    SCOPED_TRACE(Iteration);
    ASSERT_EQ(SUCCESS, KStatInitializeActiveSysUsage());
    for (const kpu_t *R : {&GIdle, &PIdle, &UIdle, &QIdle})
      for (int K : {kptMaxJob, kptMaxProc}) {
        EXPECT_EQ(0, R->Usage[K][0]);
        EXPECT_EQ(0, R->Usage[K][Batch->Index]);
      }
    EXPECT_EQ(0, KStat.IdleJobs);
    EXPECT_EQ(0, KStat.EligibleJobs);

    // The iteration's selection finds both jobs eligible in the batch partition.
    ASSERT_EQ(SUCCESS, KStatAdjustEJob(J1, Batch, 1));
    ASSERT_EQ(SUCCESS, KStatAdjustEJob(J2, Batch, 1));
    // Set by hand to leave a nonzero value for the next start to clear; the eligible count, in
    // contrast, comes from the two adjustments above.
    KStat.IdleJobs = 2;
    for (const kpu_t *R : {&GIdle, &PIdle}) {
      EXPECT_EQ(2, R->Usage[kptMaxJob][0]);
      EXPECT_EQ(5, R->Usage[kptMaxProc][0]);
    }
    EXPECT_EQ(2, KStat.EligibleJobs);
    // The jobs' credentials count them in the partition's slot as well.
    for (const kpu_t *R : {&UIdle, &QIdle}) {
      EXPECT_EQ(2, R->Usage[kptMaxJob][0]);
      EXPECT_EQ(2, R->Usage[kptMaxJob][Batch->Index]);
    }
    // Credential idle records with usage beyond what the adjustments above counted in them.
    UIdle.Usage[kptMaxJob][0] = -2;
    QIdle.Usage[kptMaxProc][Batch->Index] = 7;
  }
}
