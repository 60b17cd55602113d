/*
 * Feeds expressions such as "MEM>=2048&PROC>4" to KReqRResFromString and checks what reaches the
 * job's first requirement. With IsPref TRUE the FEATURE== and VARIABLE== terms go to RQ->Pref and
 * the minimums stay; with FALSE the minimums are reset first and then set from the terms.
 */
#include "KReqRRes.h"

#include <string>
#include <vector>

#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"

class KReqRResTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    J = Job("j.1", 1, 1);
    RQ = J->Req[0];
  }
  int Read(const char *Text, kbool_t IsPref)
  {
    // The parser takes a writable char pointer, so it gets a private copy; the + 1 includes the
    // closing null.
    std::vector<char> Buf(Text, Text + strlen(Text) + 1);
    return KReqRResFromString(J, RQ, Buf.data(), krmtNONE, IsPref);
  }
  kjob_t *J = nullptr;
  kreq_t *RQ = nullptr;
};

TEST_F(KReqRResTest, PreferenceFormGivesPreferredFeaturesAndVariables)
{
  ASSERT_EQ(SUCCESS, Read("FEATURE==fast&&VARIABLE==gpuready", TRUE));
  ASSERT_NE(nullptr, RQ->Pref);
  EXPECT_TRUE(bmisset(&RQ->Pref->FeatureBM, KNodeFeatureGetIndex("fast", kVerify)));
  EXPECT_EQ(SUCCESS, KULLCheckCS(RQ->Pref->Variables, "gpuready", nullptr));
  EXPECT_TRUE(bmisclear(&RQ->ReqFBM));

  // A bare known feature is required, not preferred; another comparison does nothing.
  int Big = KNodeFeatureGetIndex("bigmem", kAdd);
  ASSERT_EQ(SUCCESS, Read("bigmem|FEATURE>=slow", TRUE));
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, Big));
  EXPECT_FALSE(bmisset(&RQ->Pref->FeatureBM, Big));
  // The skipped >= term must not even register its feature name.
  EXPECT_EQ(-1, KNodeFeatureGetIndex("slow", kVerify));
}

TEST_F(KReqRResTest, ConstraintFormResetsThenSetsMinimums)
{
  // Leftovers that differ from the defaults, so the reset to 0 and kcmpGE becomes visible.
  RQ->ReqNR[krDisk] = 9;
  RQ->ReqNRC[krDisk] = kcmpLT;
  RQ->Opsys = 3;
  ASSERT_EQ(SUCCESS, Read("MEM>=2048&PROC>4", FALSE));
  struct Row {
    const char *Name;
    KResourceTypeEnum K;
    int Value, Cmp;
  };
  const Row Rows[] = {
      {"memory", krMem, 2048, kcmpGE},
      {"processors", krProc, 4, kcmpGT},
      {"disk reset", krDisk, 0, kcmpGE},
      {"swap reset", krSwap, 0, kcmpGE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Value, RQ->ReqNR[R.K]);
    EXPECT_EQ(R.Cmp, RQ->ReqNRC[R.K]);
  }
  EXPECT_EQ(0, RQ->Opsys);

  ASSERT_EQ(SUCCESS, Read("DISK>=4096&FEATURE==gpu", FALSE));
  // Disk is divided by 1024, so 4096 gives 4, while memory above keeps 2048 as written.
  EXPECT_EQ(4, RQ->ReqNR[krDisk]);
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, KNodeFeatureGetIndex("gpu", kVerify)));

  // An unreadable number is skipped; the other terms keep their effect.
  ASSERT_EQ(SUCCESS, Read("MEM>=lots&PROC>=2", FALSE));
  // The reset comes before the terms are read, so a skipped term leaves 0 and not the earlier
  // 2048.
  EXPECT_EQ(0, RQ->ReqNR[krMem]);
  EXPECT_EQ(2, RQ->ReqNR[krProc]);
}

TEST_F(KReqRResTest, EmptyAndUnknownTerms)
{
  RQ->ReqNR[krMem] = 100;
  ASSERT_EQ(SUCCESS, Read("", TRUE));
  EXPECT_EQ(100, RQ->ReqNR[krMem]);
  EXPECT_EQ(nullptr, RQ->Pref);
  // An empty constraint still resets, whereas the empty preference above changed nothing.
  ASSERT_EQ(SUCCESS, Read("", FALSE));
  EXPECT_EQ(0, RQ->ReqNR[krMem]);

  CaptureLog(9);
  // Terms that cannot be used are logged and do not fail the call; a null text does.
  ASSERT_EQ(SUCCESS, Read("nosuchthing&VARIABLE==x", FALSE));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Unknown resource type 'nosuchthing' for job 'j.1'.")) << Log;
  EXPECT_NE(std::string::npos, Log.find("Resouce requirement 'VARIABLE' not supported.")) << Log;
  EXPECT_EQ(FAILURE, KReqRResFromString(J, RQ, nullptr, krmtNONE, TRUE));
}
