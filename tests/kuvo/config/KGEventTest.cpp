#include "KGEvent.h"

#include <gtest/gtest.h>

#include <string>

#include "KNode.h"
#include "KObjectPending.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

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

TEST(KNodeSetAttrAvlGRes, SetsEveryCountOrNone)
{
  KGResReset();
  knode_t N{};
  ASSERT_EQ(SUCCESS, KNodeSetAttr(&N, knaAvlGRes, (void **)"ip-addr=3,lic=2", kdfString, kSet));
  EXPECT_EQ(3, N.ARes.GenericRes.GetIndexCount(KUMAGetIndex(keGRes, "ip-addr", kVerify)));
  EXPECT_EQ(2, N.ARes.GenericRes.GetIndexCount(KUMAGetIndex(keGRes, "lic", kVerify)));
  // A malformed item changes nothing, also of the items before it.
  EXPECT_EQ(FAILURE, KNodeSetAttr(&N, knaAvlGRes, (void **)"ip-addr=9,lic=x", kdfString, kSet));
  EXPECT_EQ(3, N.ARes.GenericRes.GetIndexCount(KUMAGetIndex(keGRes, "ip-addr", kVerify)));
  EXPECT_EQ(FAILURE, KNodeSetAttr(&N, knaAvlGRes, (void **)"ip-addr=-1", kdfString, kSet));
  KGResReset();
}
