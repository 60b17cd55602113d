// Template statistics through the statistics writer and reader: the checkpoint record of a
// statistics template and the statistics element shared with the job XML.
#include "KJobTemplateXML.h"

#include <gtest/gtest.h>

#include <string>

#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KJobTemplateProfile.h"
#include "KStatDir.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// The tests send the statistics of job templates through three paths: the checkpoint text and
// back, the statistics XML element alone, and the profile report. Each test starts with empty
// template and job tables, because templates are global and the report walks all of them.
// Templates get statistics only when configured with JSTAT, which gives them the extension data
// the tests fill and read.
class KJobTemplateStatTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The default job is cleared before the templates are freed, so it cannot be left pointing at
    // one of them.
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KStatTestFreshState();
    KJobTablesReset();
    KJobRegister();
    KStatRegister();
  }
  void TearDown() override
  {
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KJobTablesReset();
  }
};

TEST_F(KJobTemplateStatTest, StatisticsSurviveTheCheckpointRecord)
{
  kjob_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KTJobProcessConfig("stat", "JSTAT=", &T, nullptr));
  ASSERT_NE(nullptr, T->ExtensionData);
  T->ExtensionData->S.JC = 7;
  T->ExtensionData->S.PSRun = 1234.5;
  std::string Out;
  ASSERT_EQ(SUCCESS, KTJobStoreCP(T, Out));
  EXPECT_NE(std::string::npos, Out.find("<mtjobstat>")) << Out;
  EXPECT_NE(std::string::npos, Out.find("<stats")) << Out;

  KSched.Time = 1700000100;
  // The record below is stamped 100 seconds before the clock, well inside this expiration time, so
  // it is not dropped as too old.
  KCP.CPExpirationTime = 3000000;
  // A checkpoint line is the record type, the name and a time, followed by the XML.
  const std::string Line = "TJOB stat2 1700000000 " + Out;
  kjob_t *R = nullptr;
  // Loading into a second template without JSTAT shows that both the values and the statistics
  // flag come from the record.
  ASSERT_EQ(SUCCESS, KTJobAdd("stat2", &R));
  ASSERT_EQ(SUCCESS, KTJobLoadCP(R, Line.c_str()));
  ASSERT_NE(nullptr, R->ExtensionData);
  EXPECT_EQ(7, R->ExtensionData->S.JC);
  EXPECT_DOUBLE_EQ(1234.5, R->ExtensionData->S.PSRun);
  EXPECT_EQ(TRUE, bmisset(&R->IFlags, kjifTemplateStat));
}

TEST_F(KJobTemplateStatTest, UnknownStatisticsChildIsSkipped)
{
  kxml_t *E = nullptr;
  // The unknown element stands first, so reading must go on past it to reach the statistics.
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<mtjobstat><bogus/><stats TJC=\"3\"/></mtjobstat>"));
  ktjobstat_t S{};
  EXPECT_EQ(SUCCESS, KTJobStatFromXML(E, &S));
  EXPECT_EQ(3, S.S.JC);
  KXMLDestroyE(&E);
  // Reading gave the statistics an interval list of their own, and S is a local, so the test has
  // to release it.
  KStatPDestroy(&S.S.IStat, ksoCred, S.S.IStatCount);
}

TEST_F(KJobTemplateStatTest, ProfileRefusesWhatItCannotReport)
{
  kjob_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KTJobProcessConfig("p", "JSTAT=", &T, nullptr));
  kxml_t *Parent = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Parent, "Data"));
  KSched.Time = Mar5 + 3600;
  struct Row {
    const char *Name;
    int Duration;
    long Start;
    kxml_t *P;
  } Rows[] = {
    {"profiling not configured", 0, Mar5, Parent},
    {"start after the clock", 1800, Mar5 + 7200, Parent},
    {"no parent", 1800, Mar5, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KStat.P.IStatDuration = R.Duration;
    EXPECT_EQ(FAILURE, KTJobStatProfileToXML(nullptr, nullptr, nullptr, R.Start, Mar5 + 3600,
                                             Mar5 + 3600, FALSE, TRUE, R.P));
    // A refusal must leave nothing half-written under the parent.
    EXPECT_EQ(0, Parent->CCount);
  }
  KXMLDestroyE(&Parent);
}

TEST_F(KJobTemplateStatTest, ProfileDescribesEachStatisticsTemplate)
{
  KStat.P.IStatDuration = 1800;
  KSched.Time = Mar5 + 3600;
  kjob_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KTJobProcessConfig("pa", "JSTAT=", &A, nullptr));
  ASSERT_EQ(SUCCESS, KTJobProcessConfig("pb", "JSTAT=", &B, nullptr));
  // This template has no statistics and must not appear, even when no name filter is given.
  ASSERT_EQ(SUCCESS, KTJobProcessConfig("plain", "CPULIMIT=1", nullptr, nullptr));
  kxml_t *Parent = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Parent, "Data"));
  ASSERT_EQ(SUCCESS, KTJobStatProfileToXML(nullptr, "pb", "tjc", Mar5 + 3600, Mar5 + 3600,
                                           Mar5 + 3600, FALSE, TRUE, Parent));
  ASSERT_EQ(1, Parent->CCount);
  kxml_t *J = nullptr, *P = nullptr;
  // A token of -1 starts the child search from the beginning, so it is reset before every new
  // search.
  int Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetChild(Parent, "job", &Tok, &J));
  char Val[64] = "";
  KXMLGetAttr(J, "JobID", nullptr, Val, sizeof(Val));
  EXPECT_STREQ("pb", Val);
  Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetChild(J, "Profile", &Tok, &P));
  KXMLGetAttr(P, "SpecDuration", nullptr, Val, sizeof(Val));
  EXPECT_STREQ("1800", Val);
  // The configured maximum of intervals, as profile initialisation left it.
  ASSERT_GT(KStat.P.MaxIStatCount, 0);
  KXMLGetAttr(P, "MaxCount", nullptr, Val, sizeof(Val));
  EXPECT_EQ(std::to_string(KStat.P.MaxIStatCount), Val);
  // Only tjc was asked for, so no other statistic may show up.
  EXPECT_EQ(FAILURE, KXMLGetAttr(P, "TNJC", nullptr, Val, sizeof(Val)));
  KXMLDestroyE(&Parent);

  // Summary form, every template with statistics.
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Parent, "Data"));
  ASSERT_EQ(SUCCESS, KTJobStatProfileToXML(nullptr, nullptr, nullptr, Mar5 + 3600, Mar5 + 3600,
                                           Mar5 + 3600, TRUE, TRUE, Parent));
  // pa and pb are reported; with null filters every template that has statistics is included.
  EXPECT_EQ(2, Parent->CCount);
  Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetChild(Parent, "job", &Tok, &J));
  Tok = -1;
  EXPECT_EQ(SUCCESS, KXMLGetChild(J, "stats", &Tok, &P));
  KXMLDestroyE(&Parent);
}

} // namespace
