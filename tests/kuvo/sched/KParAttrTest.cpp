/*
 * Sets partition attributes, shows them and carries them through XML, starting each test from a
 * fresh partition table. Values go in through KParSetAttr as text or as the address of a typed
 * value, and come back from the kpar_t fields or as text from KParAToString. Per-job limits land
 * in template jobs that hang off P1->L, so those tests follow the pointers instead of reading a
 * partition field. The partition table, scheduler and metric names are global, which is why the
 * fixture resets them both before and after a test.
 */
#include "KParAttr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KGMetric.h"
#include "KMB.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

class KParAttrTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KGMetricReset();
    KAListReset();
    KSched.Time = 1700000000;
    KSched.SharedPtIndex = -1;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  }
  void TearDown() override
  {
    // Metric storage hangs off the partitions, so it is released while the table can still be
    // walked, before KParReset.
    for (kpar_t &P : KPar)
      KGMetricFree(&P.GMetric);
    KParReset();
    KGMetricReset();
    KSchedReset();
  }

  // The value parameter is untyped: kdfString tells KParSetAttr to read the pointer as text, so
  // the cast and the format must always agree.
  int Set(kpar_t *P, KParAttrEnum A, const char *Text)
  {
    return KParSetAttr(P, A, (void **)Text, kdfString, kSet);
  }

  // Out starts as "stale" so that an attribute with nothing to show must actively clear it; a test
  // expecting "" fails if the old text is left in place.
  std::string Show(const kpar_t *P, KParAttrEnum A, kbitmap_t *Modes = nullptr)
  {
    std::string Out = "stale";
    KParAToString(P, A, Out, Modes);
    return Out;
  }

  kpar_t *P1 = nullptr;
};

} // namespace

TEST_F(KParAttrTest, TextAndTypedValues)
{
  ASSERT_EQ(1, Set(P1, kpaMaxDailyElasticPH, "2"));
  // The text is in hours and the field in seconds: 2 * 3600 = 7200.
  EXPECT_EQ(7200.0, P1->MaxDailyElasticProcSeconds);
  double Watts = 12.5;
  ASSERT_EQ(1, KParSetAttr(P1, kpaDefNodeIdleWatts, (void **)&Watts, kdfDouble, kSet));
  EXPECT_EQ(12.5, P1->DefNodeIdleWatts);
  long D = 90;
  ASSERT_EQ(1, KParSetAttr(P1, kpaVMCreationDuration, (void **)&D, kdfLong, kSet));
  EXPECT_EQ(90, P1->VMCreationDuration);
  ASSERT_EQ(1, Set(P1, kpaVMDeletionDuration, "00:02:00"));
  EXPECT_EQ(120, P1->VMDeletionDuration);
  EXPECT_EQ(0, Set(nullptr, kpaUseTTC, "true"));
  // String-only attributes ignore typed values.
  double F = 3.0;
  // The call still returns 1, so the result alone does not tell whether the factor changed; the
  // field keeps its 1.0.
  ASSERT_EQ(1, KParSetAttr(P1, kpaFSScalingFactor, (void **)&F, kdfDouble, kSet));
  EXPECT_EQ(1.0, P1->FSScalingFactor);
}

TEST_F(KParAttrTest, ScalingFactorShowsOnlyWhenNotOne)
{
  ASSERT_EQ(1, Set(P1, kpaFSScalingFactor, "1.0"));
  EXPECT_EQ("", Show(P1, kpaFSScalingFactor));
  ASSERT_EQ(1, Set(P1, kpaFSScalingFactor, "2"));
  EXPECT_EQ("2.00", Show(P1, kpaFSScalingFactor));
}

TEST_F(KParAttrTest, GenericMetricsRegisterAndShowInBothForms)
{
  // Both '=' and ':' separate a name from its number. The word without a number is skipped and
  // does not fail the call.
  ASSERT_EQ(1, Set(P1, kpaGMetric, "temp=20.5,watts:300 broken"));
  EXPECT_EQ(1, KGMetricGetIndexByName("temp", kVerify));
  EXPECT_EQ("temp:20.50,watts:300.00", Show(P1, kpaGMetric));
  kbitmap_t User;
  bmset(&User, kcmUser);
  // With kcmUser set, each metric becomes its own GMETRIC[name]=value word, split by blanks
  // instead of commas.
  EXPECT_EQ("GMETRIC[temp]=20.50 GMETRIC[watts]=300.00", Show(P1, kpaGMetric, &User));
}

TEST_F(KParAttrTest, SuspendResourcesAccumulate)
{
  ASSERT_EQ(1, Set(P1, kpaDedSResources, "PROC,mem"));
  // A second set adds to the list instead of replacing it. Reading goes through
  // kpaSuspendResources, and "mem" comes back in upper case.
  ASSERT_EQ(1, Set(P1, kpaDedSResources, "DISK"));
  EXPECT_EQ("PROC,MEM,DISK", Show(P1, kpaSuspendResources));
}

TEST_F(KParAttrTest, FlagsAndMatchPolicyText)
{
  ASSERT_EQ(1, Set(P1, kpaFlags, "UseTTC,IsRemote"));
  EXPECT_EQ("UseTTC,IsRemote", Show(P1, kpaFlags));
  // IsRemote has no storage of its own here: setting it through the flags is enough for the
  // separate attribute to read TRUE.
  EXPECT_EQ("TRUE", Show(P1, kpaIsRemote));
  ASSERT_EQ(1, Set(P1, kpaJobNodeMatchPolicy, "EXACTTASK:EXACTNODE"));
  // The names come back in a fixed order, not in the order they were given.
  EXPECT_EQ("EXACTNODE,EXACTTASK", Show(P1, kpaJobNodeMatchPolicy));
  EXPECT_EQ("p1", Show(P1, kpaID));
  std::string Out;
  EXPECT_EQ(0, KParAToString(nullptr, kpaID, Out, nullptr));
}

TEST_F(KParAttrTest, XMLRoundTrip)
{
  ASSERT_EQ(1, Set(P1, kpaVMCreationDuration, "60"));
  ASSERT_EQ(1, Set(P1, kpaVMMigrationDuration, "1:00:00"));
  P1->BacklogDuration = 42;
  ASSERT_EQ(SUCCESS, KMBAdd(&P1->MB, "nodes are draining", "admin", kmbtAnnotation, 0, 2, nullptr));

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "par"));
  ASSERT_EQ(1, KParToXML(P1, E, nullptr));
  char Val[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KXMLGetAttr(E, "ID", nullptr, Val, sizeof(Val)));
  EXPECT_STREQ("p1", Val);
  // A duration that was not set is left out of the element, so reading the XML back cannot
  // overwrite the target with a zero.
  EXPECT_EQ(FAILURE, KXMLGetAttr(E, "VMDELETEDURATION", nullptr, Val, sizeof(Val)));

  kpar_t *P2 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p2", &P2));
  ASSERT_EQ(1, KParFromXML(P2, E));
  EXPECT_STREQ("p2", P2->Name); // ID is read and dropped
  EXPECT_EQ(60, P2->VMCreationDuration);
  EXPECT_EQ(3600, P2->VMMigrationDuration);
  EXPECT_EQ(0, P2->BacklogDuration); // shown, never set
  ASSERT_NE(nullptr, P2->MB);
  EXPECT_STREQ("nodes are draining", P2->MB->Data);
  KXMLDestroyE(&E);
  EXPECT_EQ(0, KParToXML(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, KParFromXML(P2, nullptr));
}

TEST_F(KParAttrTest, CountsPastAnIntAreRefusedNotCut)
{
  // Valid starting values, so that a refused set can be told from one that stores something else.
  ASSERT_EQ(1, Set(P1, kpaMaxProc, "16"));
  ASSERT_EQ(1, Set(P1, kpaMaxNode, "4"));
  ASSERT_EQ(1, Set(P1, kpaReservationDepth, "2"));
  kjob_t *J = P1->L.JobMaximums[0];
  ASSERT_NE(nullptr, J);
  struct Row { const char *Name; KParAttrEnum A; const char *Value; };
  const Row Rows[] = {
    {"tasks that would be cut to 16", kpaMaxProc, "4294967312"},
    {"nodes past int", kpaMaxNode, "2147483648"},
    {"depth past 64 bits", kpaReservationDepth, "99999999999999999999"},
  };
  // 2147483648 is one more than an int holds, and the twenty-digit depth does not fit in 64 bits
  // either. After each row all four stored numbers must be unchanged.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Set(P1, R.A, R.Value);
    EXPECT_EQ(16, J->Request.TC);
    EXPECT_EQ(16, J->Req[0]->TaskCount);
    EXPECT_EQ(4, J->Request.NC);
    EXPECT_EQ(2, P1->ParBucketRsvDepth);
  }
  // The typed path needs the same range check, as converting a double this large to int is
  // undefined in C++.
  double Huge = 1e300;
  KParSetAttr(P1, kpaMaxProc, reinterpret_cast<void **>(&Huge), kdfDouble, kSet);
  EXPECT_EQ(16, J->Request.TC);
  // The largest int itself is still accepted, so the limit is inclusive.
  ASSERT_EQ(1, Set(P1, kpaMaxProc, "2147483647"));
  EXPECT_EQ(2147483647, J->Request.TC);
}

TEST_F(KParAttrTest, PerJobTemplates)
{
  ASSERT_EQ(1, Set(P1, kpaMaxProc, "16"));
  kjob_t *J = P1->L.JobMaximums[0];
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(16, J->Request.TC);
  ASSERT_NE(nullptr, J->Req[0]);
  // The count is kept twice, on the job and on its first requirement, with one processor per task:
  // 16 tasks of 1 make 16 processors.
  EXPECT_EQ(16, J->Req[0]->TaskCount);
  EXPECT_EQ(1, J->Req[0]->DRes.Procs);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifIsTemplate));
  EXPECT_EQ("16", Show(P1, kpaMaxProc));

  ASSERT_EQ(1, Set(P1, kpaMaxWCLimit, "1:00:00"));
  EXPECT_EQ(3600, J->WCLimit);
  // A negative limit would pass every job: refused, the old one stays.
  for (const char *Bad : {"-1:00:00", "-1"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(0, Set(P1, kpaMaxWCLimit, Bad));
    EXPECT_EQ(3600, J->WCLimit);
    EXPECT_EQ(0, Set(P1, kpaMinWCLimit, Bad));
    // A refused minimum must not leave an empty template behind; the pointer stays null until the
    // first valid minimum below.
    EXPECT_EQ(nullptr, P1->L.JobMinimums[0]);
  }
  EXPECT_EQ(3600, J->SpecWCLimit[0]);
  EXPECT_EQ(J, P1->L.JobMaximums[0]); // the same template gathers the limits

  ASSERT_EQ(1, Set(P1, kpaMinNode, "2"));
  ASSERT_NE(nullptr, P1->L.JobMinimums[0]);
  EXPECT_EQ(2, P1->L.JobMinimums[0]->Req[0]->NodeCount);
  EXPECT_EQ("2", Show(P1, kpaMinNode));
  // The minimum template exists by now because of the node count, yet a limit not set on it still
  // shows as empty.
  EXPECT_EQ("", Show(P1, kpaMinProc));

  ASSERT_EQ(1, Set(P1, kpaDefCPULimit, "600"));
  ASSERT_NE(nullptr, P1->L.JobDefaults);
  EXPECT_EQ(600, P1->L.JobDefaults->CPULimit);
}
