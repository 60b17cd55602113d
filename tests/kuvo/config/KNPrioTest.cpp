#include "KNPrio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KMB.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KNPrioTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override
  {
    KNPrioFree(&P);
    Reset();
  }

  static void Reset()
  {
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KGResReset();
    KGMetricReset();
    KAListReset();
    KFeaturesReset();
    KSched.Time = 1700000000;
    KSched.M[kxoxGRes] = 16;
    KSched.M[kxoxGMetric] = 8;
    KGResInitialize();
    KGMetricInitialize();
    // Start-up names slot 0 of the architecture row.
    strcpy(KAList[keArch][0], "[NONE]");
  }

  // Parses Text into a fresh record and renders it.
  std::string RoundTrip(const char *Text)
  {
    KNPrioFree(&P);
    EXPECT_EQ(SUCCESS, KProcessNAPrioF(&P, Text)) << Text;
    std::string Out;
    EXPECT_EQ(SUCCESS, KPrioFToString(P, &Out));
    return Out;
  }

  knprio_t *P = nullptr;
};

} // namespace

TEST_F(KNPrioTest, TermsRenderInComponentOrder)
{
  struct Row {
    const char *Name, *In, *Want;
  };
  const Row Rows[] = {
    {"weights and signs", "2*LOAD + CPROCS - USAGE", "CPROCS+2.00*LOAD-1.00*USAGE"},
    {"lower case and blanks", " cprocs +  0.5 * amem", "0.50*AMEM+CPROCS"},
    {"two minus signs cancel", "--3*SPEED", "3.00*SPEED"},
    {"first term negative", "-APROCS+PRIORITY", "-1.00*APROCS+PRIORITY"},
    {"later term replaces earlier", "2*LOAD+5*LOAD", "5.00*LOAD"},
    {"zero coefficient adds nothing", "0*LOAD+CMEM", "CMEM"},
    {"longer keyword after its prefix", "PERCENTPARAPROCS+PARAPROCS", "PARAPROCS+PERCENTPARAPROCS"},
    {"architecture name", "4*ARCH[x86_64]", "4.00*ARCH[x86_64]"},
    {"features last", "FEATURE[big]+LOAD-2*FEATURE[fast]", "LOAD+FEATURE[big]-2.00*FEATURE[fast]"},
    {"generic resources, any last", "AGRES[any]+3*AGRES[gpu]", "3.00*AGRES[gpu]+AGRES[ANY]"},
    {"configured resources after available", "CGRES[gpu]+AGRES[gpu]", "AGRES[gpu]+CGRES[gpu]"},
    {"generic metric", "-0.25*GMETRIC[temp]", "-0.25*GMETRIC[temp]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, RoundTrip(R.In));
  }
}

TEST_F(KNPrioTest, ListingLoadsBackToTheSameListing)
{
  const std::string First = RoundTrip("0.5*AMEM-2*LOAD+FEATURE[fast]+2*CGRES[mic]+ARCH[ppc]");
  EXPECT_EQ(First, RoundTrip(First.c_str()));
}

TEST_F(KNPrioTest, ParsedRecordHoldsTheWeights)
{
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, "2*CPROCS-LOAD+0.5*FEATURE[fast]+AGRES[any]"));
  ASSERT_NE(nullptr, P);
  EXPECT_TRUE(P->CWIsSet);
  EXPECT_DOUBLE_EQ(2.0, P->CW[knpcCProcs]);
  EXPECT_DOUBLE_EQ(-1.0, P->CW[knpcLoad]);
  // Expanded components mark their weight 1 and keep the values per item.
  EXPECT_DOUBLE_EQ(1.0, P->CW[knpcFeature]);
  const int F = KNodeFeatureGetIndex("fast", kVerify);
  ASSERT_GT(F, 0);
  EXPECT_DOUBLE_EQ(0.5, P->FValues[F]);
  ASSERT_NE(nullptr, P->AGRValues);
  EXPECT_DOUBLE_EQ(1.0, P->AGRValues[0]);
}

TEST_F(KNPrioTest, ExistingRecordIsUpdatedNotCleared)
{
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, "2*CPROCS+LOAD"));
  P->CWIsSet = false;
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, "3*LOAD"));
  EXPECT_DOUBLE_EQ(2.0, P->CW[knpcCProcs]);
  EXPECT_DOUBLE_EQ(3.0, P->CW[knpcLoad]);
  EXPECT_FALSE(P->CWIsSet);
  // An empty text changes nothing.
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, ""));
  EXPECT_DOUBLE_EQ(3.0, P->CW[knpcLoad]);
}

TEST_F(KNPrioTest, UnknownWordsAreReportedAndSkipped)
{
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, "2*BOGUS+LOAD"));
  EXPECT_DOUBLE_EQ(1.0, P->CW[knpcLoad]);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_STREQ("unknown node allocation priority component 'BOGUS+LOAD' specified",
               KSched.MB->Data);
}

TEST_F(KNPrioTest, WeightAfterTheComponentIsNotAWeight)
{
  // "CPROCS*2": CPROCS weighs 1 and the 2 names no component.
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, "CPROCS*2"));
  EXPECT_DOUBLE_EQ(1.0, P->CW[knpcCProcs]);
  EXPECT_NE(nullptr, KSched.MB);
}

TEST_F(KNPrioTest, TextWithoutAComponentFails)
{
  const char *Bad[] = {"BOGUS", "2*", "+-", "FANCY[x]"};
  for (const char *T : Bad) {
    SCOPED_TRACE(T);
    KNPrioFree(&P);
    EXPECT_EQ(FAILURE, KProcessNAPrioF(&P, T));
  }
  EXPECT_EQ(FAILURE, KProcessNAPrioF(nullptr, "LOAD"));
  EXPECT_EQ(FAILURE, KProcessNAPrioF(&P, nullptr));
}

TEST_F(KNPrioTest, BracketProblemsDropOnlyTheirTerm)
{
  struct Row {
    const char *Name, *In, *Want;
  };
  const Row Rows[] = {
    {"missing bracket", "FEATURE+LOAD", "LOAD"},
    {"unclosed bracket", "2*AGRES[gpu+LOAD", "LOAD"},
    {"empty name", "FEATURE[]+CMEM", "CMEM"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNPrioFree(&P);
    ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, R.In));
    std::string Out;
    KPrioFToString(P, &Out);
    EXPECT_EQ(R.Want, Out);
  }
}

TEST_F(KNPrioTest, ItemTextFollowsTheSignRules)
{
  struct Row {
    const char *Name, *Before;
    double V;
    const char *Sub, *Want;
  };
  const Row Rows[] = {
    {"zero adds nothing", "X", 0.0, nullptr, "X"},
    {"one alone", "", 1.0, nullptr, "LOAD"},
    {"one after text", "X", 1.0, nullptr, "X+LOAD"},
    {"positive alone has no plus", "", 2.5, nullptr, "2.50*LOAD"},
    {"negative carries its sign", "X", -2.0, nullptr, "X-2.00*LOAD"},
    {"sub-name follows", "X", 3.0, "gpu", "X+3.00*LOAD[gpu]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string B = R.Before;
    EXPECT_EQ(SUCCESS, KPrioFItemToKString("LOAD", R.V, R.Sub, &B));
    EXPECT_EQ(R.Want, B);
  }
  EXPECT_EQ(FAILURE, KPrioFItemToKString("LOAD", 1.0, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KPrioFToString(nullptr, nullptr));
}

TEST_F(KNPrioTest, ArraysFollowTheTableSizeTheyWereMadeWith)
{
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&P, "AGRES[gpu]"));
  const int Made = P->AGRSize;
  EXPECT_GE(Made, 16);
  // A larger table later: rendering stays inside the array that exists.
  KSched.M[kxoxGRes] = 4096;
  std::string Out;
  EXPECT_EQ(SUCCESS, KPrioFToString(P, &Out));
  EXPECT_EQ("AGRES[gpu]", Out);
  KNPrioFree(&P);
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(SUCCESS, KNPrioFree(&P));
}
