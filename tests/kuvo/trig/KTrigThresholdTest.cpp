// Threshold measures of nodes (generic metrics and statistics), resource managers (usage and
// the internal queue's waiting time) and virtual containers.
#include "KTrigTestUtil.h"

#include <cstring>
#include <string>

#include "KGMetric.h"
#include "KNodeXLoad.h"
#include "KRMRecord.h"
#include "KS3Queue.h"
#include "KUBitmap.h"
#include "KUKeyword.h"

namespace {

// Checks KTrigCheckThresholdUsage, which measures a trigger's owner, compares the result with the
// trigger's threshold and hands back the usage and a message. Node triggers are loaded from text
// and armed, manager triggers are loaded and given their owner by hand, and the container trigger
// is built field by field. SetUp and TearDown extend the base fixture with the manager and metric
// tables, and their order relative to the base calls matters.
class KTrigThresholdTest : public KTrigFixture {
 protected:
  void SetUp() override
  {
    KTrigFixture::SetUp();
    KRMTableReset();
    // Set after the base SetUp, which resets KSched, and before KGMetricInitialize, so that the
    // metric tables are set up with this size in place.
    KSched.M[kxoxGMetric] = 8;
    ASSERT_EQ(SUCCESS, KGMetricInitialize());
  }
  void TearDown() override
  {
    KTrigFixture::TearDown(); // frees the triggers; the managers' lists go here
    // The base TearDown has already freed the triggers, so only the pointer array and its heap
    // header are released here. This comes before KRMTableReset, while M.T can still be reached.
    for (krm_t &M : KRM) {
      if (M.T != nullptr) {
        KUArrayListFree(M.T);
        delete M.T;
        M.T = nullptr;
      }
    }
    KRMTableReset();
    KGMetricReset();
  }

  // Measures T: SUCCESS or FAILURE, the usage and the message.
  static int Check(ktrig_t *T, double *U, std::string &Msg)
  {
    // The "x" makes an empty expected message meaningful: the check itself must have cleared the
    // buffer.
    char B[1024] = "x";
    int RC = KTrigCheckThresholdUsage(T, U, B);
    Msg = B;
    return RC;
  }

  krm_t *R = nullptr;
};

TEST_F(KTrigThresholdTest, NodeGenericMetricsAndStatistics)
{
  knode_t *N = Node("node01");
  knode_t *Bare = Node("node02");
  const int Temp = KGMetricGetIndexByName("temp", kAdd);
  const int Power = KGMetricGetIndexByName("power", kAdd);
  ASSERT_GT(Temp, 0);
  ASSERT_GT(Power, 0);
  // Only N gets load storage. Bare stays without it, which separates "gmetric value not tracked"
  // from a metric that is merely missing or unset.
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(N));
  N->XLoad->GMetric[Temp]->IntervalLoad = 71.5;
  // "power" keeps the unset marker: a metric without a value is not found.
  N->Stat.SuccessiveJobFailures = 3;
  N->Stat.MaxCPULoad = 1.25;

  struct Row {
    const char *Name;
    knode_t *N;
    const char *Text;
    int Want;
    double Usage;
    const char *Msg;
  };
  // A measured value is reported even when the comparison fails, as with 71.5 against 80. When
  // nothing can be measured the usage is 0.
  const Row Rows[] = {
    {"metric above its threshold", N, "threshold=GMetric[temp]>70", SUCCESS, 71.5, ""},
    {"metric below its threshold", N, "threshold=GMetric[temp]>80", FAILURE, 71.5,
     "threshold not satisfied - requires usage 71.500000 > 80.000000"},
    {"metric without a value", N, "threshold=GMetric[power]>0", FAILURE, 0.0,
     "could not find requested gmetric"},
    {"metric nobody registered", N, "threshold=GMetric[humidity]>0", FAILURE, 0.0,
     "could not find requested gmetric"},
    {"node without metric values", Bare, "threshold=GMetric[temp]>0", FAILURE, 0.0,
     "gmetric value not tracked"},
    {"statistic by any case", N, "threshold=Statistic[successivejobfailures]>=3", SUCCESS, 3.0,
     ""},
    {"real statistic", N, "threshold=Statistic[MaxCPULoad]<2", SUCCESS, 1.25, ""},
    {"unknown statistic", N, "threshold=Statistic[nosuch]>0", FAILURE, 0.0,
     "unknown node statistic"},
    {"cpu load has no node measure", N, "threshold=CPULoad>0", FAILURE, 0.0,
     "threshold type not supported"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    std::string Text = std::string("etype=threshold,atype=query,action=q,") + Rw.Text;
    // Load arms the trigger, which ties it to its node, so the owner need not be set by hand as it
    // is for managers.
    ktrig_t *T = Load(&Rw.N->T, Text.c_str(), kxoNode, Rw.N->Name);
    ASSERT_NE(nullptr, T);
    // Starting at -1 shows that the call writes the usage, including the 0 of the failing rows.
    double U = -1;
    std::string Msg;
    EXPECT_EQ(Rw.Want, Check(T, &U, Msg));
    EXPECT_DOUBLE_EQ(Rw.Usage, U);
    EXPECT_EQ(Rw.Msg, Msg);
  }
}

TEST_F(KTrigThresholdTest, ResourceManagerUsageAndInternalQueueWaiting)
{
  ASSERT_EQ(SUCCESS, KRMAdd("rm1", &R));
  ktrig_t *Usage = Load(&R->T, "etype=threshold,atype=query,action=q,threshold=Usage>0", kxoRM,
                        "rm1", false);
  ktrig_t *Wait = Load(&R->T, "etype=threshold,atype=query,action=q,threshold=QueueTime>=0",
                       kxoRM, "rm1", false);
  ASSERT_TRUE(Usage && Wait);
  // These triggers were loaded without arming, so their owner pointers are filled in here before
  // anything is measured.
  Usage->O = R;
  Wait->O = R;
  double U = -1;
  std::string Msg;
  // No job at all: usage 0.
  EXPECT_EQ(FAILURE, Check(Usage, &U, Msg));
  EXPECT_DOUBLE_EQ(0.0, U);

  kjob_t *A = Job("job.a");
  kjob_t *B = Job("job.b");
  kjob_t *Run = Job("job.r");
  kjob_t *Later = Job("job.l");
  Job("job.other"); // not in the queue's own table
  A->SubmitTime = Now - 100;
  A->State = kjsIdle;
  B->SubmitTime = Now - 50;
  B->State = kjsHold;
  Run->SubmitTime = Now - 1000;
  Run->State = kjsRunning;
  Later->SubmitTime = Now + 500; // a submit time ahead of the clock counts 0
  Later->State = kjsIdle;
  EXPECT_EQ(SUCCESS, Check(Usage, &U, Msg)) << Msg;
  // Run is the one job set to kjsRunning, and the usage is 1; the idle and held jobs do not raise
  // it.
  EXPECT_DOUBLE_EQ(1.0, U);

  // A manager that is not the internal queue measures no waiting time.
  EXPECT_EQ(SUCCESS, Check(Wait, &U, Msg)) << Msg;
  EXPECT_DOUBLE_EQ(0.0, U);

  bmset(&R->IFlags, krmifLocalQueue);
  ASSERT_EQ(SUCCESS, KS3InitializeLocalQueue(R, nullptr));
  // "job.gone" has no job record behind it, so the measure must cope with a queued id that finds
  // no job.
  for (const char *Id : {"job.a", "job.b", "job.r", "job.l", "job.gone"})
    ASSERT_EQ(SUCCESS, KS3AddLocalJob(R, Id));
  EXPECT_EQ(SUCCESS, Check(Wait, &U, Msg)) << Msg;
  // The waiting times are summed: 100 for A, 50 for the held B and 0 for Later. Run would add 1000
  // but is already running, and job.other was not queued.
  EXPECT_DOUBLE_EQ(150.0, U);
}

TEST_F(KTrigThresholdTest, ContainerOwnersMeasureThroughTheContainer)
{
  kvc_t VC{};
  KUStrCpy(VC.Name, "vc1", sizeof(VC.Name));
  KTrigScratch S;
  ktrig_t *T = S.T;
  T->OType = kxoxVC;
  T->EType = ktetThreshold;
  T->ThresholdType = ktttGMetric;
  KUStrDup(&T->ThresholdGMetricType, "temp");
  KUStrDup(&T->TName, "7");
  T->ThresholdCmp = kcmpGE;
  T->Threshold = 0.0;
  double U = -1;
  std::string Msg;
  // The trigger has no owner yet, so the check fails with usage 0 and names the trigger by its
  // TName, "7".
  EXPECT_EQ(FAILURE, Check(T, &U, Msg));
  EXPECT_EQ("Triger 7 does NOT have a valid object pointer\n", Msg);
  EXPECT_DOUBLE_EQ(0.0, U);

  T->O = &VC;
  // The container has nothing in it but a name, so the metric measures 0, and 0 >= 0 is satisfied.
  EXPECT_EQ(SUCCESS, Check(T, &U, Msg)) << Msg;
  EXPECT_DOUBLE_EQ(0.0, U);
  // Another event type measures nothing and still compares.
  T->EType = ktetStart;
  // The operator changes from >= to > so that the unmeasured 0 now fails, which shows that the
  // comparison still runs.
  T->ThresholdCmp = kcmpGT;
  EXPECT_EQ(FAILURE, Check(T, &U, Msg));
  EXPECT_EQ("threshold not satisfied - requires usage 0.000000 > 0.000000", Msg);
  // The owner is a local variable, so the pointer is dropped before the destructor of S passes the
  // trigger to KTrigFree.
  T->O = nullptr;
}

} // namespace
