#include "KGEvent.h"

#include <gtest/gtest.h>

#include <string>


namespace {

class KGEventTest : public ::testing::Test {
 protected:
  void SetUp() override { KGEventDescReset(); }
  void TearDown() override { KGEventDescReset(); }
};

} // namespace

TEST_F(KGEventTest, DescriptionsAreAddedOnceAndFoundByExactName)
{
  ASSERT_EQ(SUCCESS, KGEventAddDesc("diskfull"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("diskfull", &D));
  ASSERT_NE(nullptr, D);
  EXPECT_STREQ("diskfull", D->Name);
  D->Severity = 3;
  // Adding again keeps the record and what it holds.
  ASSERT_EQ(SUCCESS, KGEventAddDesc("diskfull"));
  kgevent_desc_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("diskfull", &Again));
  EXPECT_EQ(D, Again);
  EXPECT_EQ(3, Again->Severity);
  EXPECT_EQ(1, KGEventGetDescCount());
  // Names are case-sensitive.
  EXPECT_EQ(FAILURE, KGEventGetDescInfo("DISKFULL", &Again));
  EXPECT_EQ(nullptr, Again);
}

TEST_F(KGEventTest, BadNamesAreRefused)
{
  std::string Long(KMAX_NAME, 'e');
  struct Row { const char *Name; const char *In; };
  const Row Rows[] = {{"null", nullptr}, {"empty", ""}, {"too long", Long.c_str()}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KGEventAddDesc(R.In));
  }
  EXPECT_EQ(0, KGEventGetDescCount());
  EXPECT_EQ(FAILURE, KGEventGetDescInfo(nullptr, nullptr));
}
