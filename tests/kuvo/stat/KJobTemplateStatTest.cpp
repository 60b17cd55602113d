// Template statistics through the statistics writer and reader: the checkpoint record of a
// statistics template and the statistics element shared with the job XML.
#include "KJobTemplateXML.h"

#include <gtest/gtest.h>

#include <string>

#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

class KJobTemplateStatTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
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
  KCP.CPExpirationTime = 3000000;
  const std::string Line = "TJOB stat2 1700000000 " + Out;
  kjob_t *R = nullptr;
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
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, "<mtjobstat><bogus/><stats TJC=\"3\"/></mtjobstat>"));
  ktjobstat_t S{};
  EXPECT_EQ(SUCCESS, KTJobStatFromXML(E, &S));
  EXPECT_EQ(3, S.S.JC);
  KXMLDestroyE(&E);
  KStatPDestroy(&S.S.IStat, ksoCred, S.S.IStatCount);
}

} // namespace
