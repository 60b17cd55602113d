/*
 * Checks ksnl_t, a vector of counts indexed by generic resource, with a saturating sum kept beside
 * the slots. Where a test works with names, GRes or KSNLFromString registers them first and so
 * gives them the index under which counts are set, compared, added or written as text. The
 * registry takes its size from KSched.M[kxoxGRes], so tests of a full registry set that value
 * before the first name goes in. Failures are judged by the return code, the log and what the
 * vector still holds.
 */
#include "KSNL.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "KNodeTestUtil.h"

class KSNLTest : public KNodeTest {};

TEST_F(KSNLTest, SmallConfiguredCapacityBecomesDefault)
{
  // 8 is too small and gives way to 512, while the 20 and 12 used in other tests are kept as set.
  KSched.M[kxoxGRes] = 8;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  EXPECT_EQ(512, KGRes.Size);
  ASSERT_NE(nullptr, KGRes.GRes);
  EXPECT_EQ(0, KGRes.GRes[511]->IsLicense);
}

TEST_F(KSNLTest, FullRegistryRefusesTheNextName)
{
  KSched.M[kxoxGRes] = 20;
  CaptureLog(9);
  // Index 0 is not handed out, so 20 slots hold 19 names and the next name gets 0, which stands
  // for failure.
  for (int I = 1; I <= 19; I++)
    EXPECT_EQ(I, GRes(("r" + std::to_string(I)).c_str()));
  EXPECT_EQ(0, GRes("one-too-many"));
  EXPECT_NE(std::string::npos, LogText().find("no empty slots for one-too-many"));
}

TEST_F(KSNLTest, LookupIgnoresLetterCase)
{
  int G = GRes("GPU");
  ASSERT_GT(G, 0);
  EXPECT_EQ(G, KUMAGetIndex(keGRes, "gpu", kVerify));
}

TEST_F(KSNLTest, SettingASlotAllocatesTheVector)
{
  ksnl_t S;
  EXPECT_TRUE(S.IsEmpty());
  // The first count set allocates the whole vector of 512 slots, and slots not set read as 0.
  ASSERT_EQ(SUCCESS, S.SetCount(3, 7));
  EXPECT_EQ(512, S.GetDataSize());
  EXPECT_EQ(0, S.GetIndexCount(1));
  EXPECT_EQ(0, S.GetIndexCount(2));
  EXPECT_EQ(7, S.GetIndexCount(3));
  EXPECT_EQ(7, KSNLGetIndexCount(&S, 0)) << "slot 0 through a pointer reads the sum";
  S.Clear();
  EXPECT_EQ(0, S.GetDataSize());
  EXPECT_EQ(0, S.GetSum());
}

TEST_F(KSNLTest, BadIndexesChangeNothing)
{
  ksnl_t S;
  CaptureLog(9);
  // Counts can be stored at 1 to 511. Both bad indexes are refused before a vector is allocated,
  // so S is still empty below.
  EXPECT_EQ(FAILURE, S.SetCount(0, 1));
  EXPECT_EQ(FAILURE, S.SetCount(512, 1));
  EXPECT_EQ(FAILURE, KSNLSetCount(nullptr, 1, 1));
  EXPECT_EQ(0, S.GetIndexCount(-1));
  EXPECT_TRUE(S.IsEmpty());
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Index out of range (< 1)."));
  EXPECT_NE(std::string::npos, Log.find("Index out of range (> MAXGRES)."));
  EXPECT_NE(std::string::npos, Log.find("Index out of range (< 0)."));
  EXPECT_NE(std::string::npos, Log.find("Unexpected NULL value for ksnl_t *NumL."));
}

TEST_F(KSNLTest, SumSaturatesAndRefreshRecomputes)
{
  ksnl_t S;
  // The two counts add up to 4000000000, more than an int holds, so the sum stops at INT_MAX
  // instead of wrapping.
  S.SetCount(1, 2000000000);
  S.SetCount(2, 2000000000);
  EXPECT_EQ(INT_MAX, S.GetSum());
  S.SetCount(1, -2000000000);
  S.SetCount(2, -2000000000);
  S.SetCount(3, -2000000000);
  EXPECT_EQ(INT_MIN, S.GetSum());
  S.SetCount(1, 5);
  S.SetCount(2, 6);
  S.SetCount(3, 0);
  // A clamped sum has lost the excess, so later changes of single slots can't be relied on to
  // correct it. The refresh adds the stored counts anew: 5 + 6 + 0 = 11.
  S.RefreshTotal();
  EXPECT_EQ(11, S.GetSum());
}

TEST_F(KSNLTest, CopyIsDeepAndEmptySourceFrees)
{
  ksnl_t A;
  A.SetCount(2, 4);
  ksnl_t B(A);
  // Changing A after the copy shows that B has a vector of its own: a shared one would now read 9.
  A.SetCount(2, 9);
  EXPECT_EQ(4, B.GetIndexCount(2));
  EXPECT_EQ(4, B.GetSum());
  const ksnl_t &Self = B; // through a reference: a self-assignment on purpose
  B = Self;
  EXPECT_EQ(4, B.GetIndexCount(2));
  ksnl_t Empty;
  ASSERT_EQ(SUCCESS, KSNLCopy(&B, &Empty));
  EXPECT_EQ(0, B.GetDataSize());
  EXPECT_EQ(FAILURE, KSNLCopy(&B, nullptr));
}

TEST_F(KSNLTest, HowManyFit)
{
  int GPU = GRes("gpu"), MIC = GRes("mic");
  // Want is the smallest quotient over the requested resources, rounded down: 8 / 1 = 8 for gpu
  // and 5 / 2 = 2 for mic give 2. A quotient of 0 is reported as FAILURE.
  struct Row { const char *Name; int ReqGPU, ReqMIC, AvlGPU, AvlMIC, Rc, Want; };
  const Row Rows[] = {
    {"empty request fits without limit", 0, 0, 5, 0, SUCCESS, INT_MAX},
    {"two of five", 2, 0, 5, 0, SUCCESS, 2},
    {"two of one", 2, 0, 1, 0, FAILURE, 0},
    {"into nothing", 2, 0, 0, 0, FAILURE, 0},
    {"smallest resource limits", 1, 2, 8, 5, SUCCESS, 2},
    {"negative available fits nothing", 1, 0, -3, 4, FAILURE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksnl_t Req, Avl;
    // Zero counts are not set, so a row of zeros tests a vector that was never allocated.
    if (R.ReqGPU) Req.SetCount(GPU, R.ReqGPU);
    if (R.ReqMIC) Req.SetCount(MIC, R.ReqMIC);
    if (R.AvlGPU) Avl.SetCount(GPU, R.AvlGPU);
    if (R.AvlMIC) Avl.SetCount(MIC, R.AvlMIC);
    // -7 matches no expected result, so the check below also proves that N is written when the
    // call fails.
    int N = -7;
    EXPECT_EQ(R.Rc, KSNLGetCount(&Req, &Avl, &N));
    EXPECT_EQ(R.Want, N);
  }
}

TEST_F(KSNLTest, WritesTheThreeTextForms)
{
  int GPU = GRes("gpu"), MIC = GRes("mic");
  ksnl_t A, C;
  A.SetCount(GPU, 2);
  A.SetCount(MIC, 1);
  C.SetCount(GPU, 4);
  std::string S = "old";
  A.ToString(nullptr, nullptr, &S);
  EXPECT_EQ("[gpu 2][mic 1]", S);
  A.ToString(nullptr, ",", &S);
  EXPECT_EQ("gpu=2,mic=1", S);
  // With a second vector each item reads count times 3, then that vector's count: 2 * 3 = 6
  // against 4, and 1 * 3 = 3 against 0.
  A.ToString(&C, nullptr, &S, 3);
  EXPECT_EQ("[gpu 6:4][mic 3:0]", S);
  ksnl_t Absent;
  Absent.ToString(&C, nullptr, &S);
  EXPECT_EQ("", S);
}

TEST_F(KSNLTest, ReadsTextForms)
{
  struct Row { const char *Name, *In; int Rc, GPU, MIC; };
  const Row Rows[] = {
    {"brackets", "[gpu 2][mic 1]", SUCCESS, 2, 1},
    {"colons", "gpu:2,mic:1", SUCCESS, 2, 1},
    {"equals and semicolons", "gpu=2;mic=1", SUCCESS, 2, 1},
    {"bare name counts one", "gpu", SUCCESS, 1, 0},
    {"octal", "gpu:010", SUCCESS, 8, 0},
    {"hexadecimal", "gpu:0x10", SUCCESS, 16, 0},
    {"last count wins", "gpu:1,gpu:3", SUCCESS, 3, 0},
    {"none", "[NONE]", FAILURE, 0, 0},
    {"count out of range", "gpu:99999999999", FAILURE, 0, 0},
    {"count not a number", "gpu:many", FAILURE, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksnl_t S;
    // The old count sits in the slot of gpu, the first name registered, so rows expecting 0 show
    // that reading drops old counts even when it fails.
    S.SetCount(1, 5);
    EXPECT_EQ(R.Rc, KSNLFromString(&S, R.In, nullptr));
    // kVerify looks a name up without registering it, so mic may have no index yet and is then
    // taken as 0.
    int GPU = KUMAGetIndex(keGRes, "gpu", kVerify), MIC = KUMAGetIndex(keGRes, "mic", kVerify);
    EXPECT_EQ(R.GPU, GPU > 0 ? S.GetIndexCount(GPU) : 0);
    EXPECT_EQ(R.MIC, MIC > 0 ? S.GetIndexCount(MIC) : 0);
  }
}

TEST_F(KSNLTest, ReadRoundTripsTheWrittenForm)
{
  ksnl_t A, B;
  ASSERT_EQ(SUCCESS, KSNLFromString(&A, "gpu=3,fpga=2", nullptr));
  std::string S;
  A.ToString(nullptr, nullptr, &S);
  ASSERT_EQ(SUCCESS, KSNLFromString(&B, S.c_str(), nullptr));
  EXPECT_EQ(3, B.GetIndexCount(KUMAGetIndex(keGRes, "gpu", kVerify)));
  EXPECT_EQ(2, B.GetIndexCount(KUMAGetIndex(keGRes, "fpga", kVerify)));
  EXPECT_EQ(5, B.GetSum());
}

TEST_F(KSNLTest, FullRegistryStopsReadingWithOverflow)
{
  // 12 slots leave room for 11 names: n0 to n10 are stored with 1 each, and n11 overflows.
  KSched.M[kxoxGRes] = 12;
  CaptureLog(9);
  ksnl_t S;
  std::string Text;
  for (int I = 0; I < 12; I++)
    Text += "n" + std::to_string(I) + ":1,";
  EXPECT_EQ(FAILURE, KSNLFromString(&S, Text.c_str(), ","));
  EXPECT_EQ(11, S.GetSum()) << "counts of earlier tokens stay";
  EXPECT_NE(std::string::npos, LogText().find("GRES overflow."));
}

TEST_F(KSNLTest, PlusAddsEveryRegisteredResource)
{
  int GPU = GRes("gpu"), MIC = GRes("mic");
  ksnl_t A, B;
  A.SetCount(GPU, 1);
  B.SetCount(GPU, 2);
  B.SetCount(MIC, 5);
  // A has no count for mic yet, so its slot goes from 0 to 5 and the sum becomes 3 + 5 = 8.
  KGResPlus(&A, &B);
  EXPECT_EQ(3, A.GetIndexCount(GPU));
  EXPECT_EQ(5, A.GetIndexCount(MIC));
  EXPECT_EQ(8, A.GetSum());
}

TEST_F(KSNLTest, NUMAResourcesNeedAllFourRoles)
{
  int Socket = GRes("socket");
  ksnl_t S;
  S.SetCount(Socket, 1);
  EXPECT_FALSE(KSNLHasNUMAResources(&S));
  // It is enough that the other three names are registered: S still holds a count for socket alone
  // when the answer turns true.
  GRes("NUMANode");
  GRes("core");
  GRes("thread");
  EXPECT_TRUE(KSNLHasNUMAResources(&S));
  ksnl_t None;
  EXPECT_FALSE(KSNLHasNUMAResources(&None));
}
