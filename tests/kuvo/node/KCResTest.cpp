/*
 * Pins down the arithmetic, comparison and text forms of a resource record: four base amounts plus
 * counts of generic resources held by index. Adding and removing scale a per-task request by a
 * task count, clip it to the configured amounts and optionally continue from what the target
 * already holds. Further tests turn amounts into task counts, explain refusals and carry records
 * through text and back. Records are built with Res, and generic counts are added through indexes
 * obtained from GRes.
 */
#include "KCRes.h"

#include <string>

#include <gtest/gtest.h>

#include "KNodeTestUtil.h"
#include "KUBitmap.h"

class KCResTest : public KNodeTest {
 protected:
  // Arguments run processors, memory, swap, disk. Generic counts stay empty, and -1 processors
  // stands for all of them.
  static kcres_t Res(int P, int M, int S = 0, int D = 0)
  {
    kcres_t R;
    R.Procs = P;
    R.Mem = M;
    R.Swap = S;
    R.Disk = D;
    return R;
  }
};

TEST_F(KCResTest, AddClipsToConfigured)
{
  kcres_t Cfg = Res(6, 8000), R, Req = Res(2, 1000);
  KCResAdd(&R, &Cfg, &Req, 4, FALSE);
  EXPECT_EQ(6, R.Procs) << "4 x 2 processors cut to the 6 configured";
  EXPECT_EQ(4000, R.Mem);
  kcres_t All = Res(-1, 0), R2;
  KCResAdd(&R2, &Cfg, &All, 1, FALSE);
  EXPECT_EQ(6, R2.Procs) << "-1 takes the whole configured amount";
  // With TRUE the amounts already in R3 count: 5 + 2 x 2 = 9 processors are cut to 6, and 7000 + 2
  // x 1000 = 9000 memory is cut to 8000.
  kcres_t R3 = Res(5, 7000);
  KCResAdd(&R3, &Cfg, &Req, 2, TRUE);
  EXPECT_EQ(6, R3.Procs);
  EXPECT_EQ(8000, R3.Mem);
  EXPECT_EQ(FAILURE, KCResAdd(nullptr, &Cfg, &Req, 1, FALSE));
}

TEST_F(KCResTest, GenericIncrementNeverExceedsConfigured)
{
  int GPU = GRes("gpu");
  kcres_t Cfg = Res(8, 0), Req, R;
  Cfg.GenericRes.SetCount(GPU, 3);
  Req.GenericRes.SetCount(GPU, 2);
  // 4 tasks of 2 gpus would be 8, which is cut to the 3 configured.
  KCResAdd(&R, &Cfg, &Req, 4, FALSE);
  EXPECT_EQ(3, R.GenericRes.GetIndexCount(GPU));
}

TEST_F(KCResTest, AddSpecOnlyTouchesSelectedKinds)
{
  int GPU = GRes("gpu");
  kcres_t Cfg = Res(8, 8000), Req = Res(1, 100), R;
  Cfg.GenericRes.SetCount(GPU, 4);
  Req.GenericRes.SetCount(GPU, 1);
  kbitmap_t Spec{};
  // Only memory is selected, so 2 x 100 arrives while processors and gpu stay at 0 although the
  // request asks for both.
  bmset(&Spec, krMem);
  KCResAddSpec(&R, &Cfg, &Req, 2, FALSE, &Spec);
  EXPECT_EQ(0, R.Procs);
  EXPECT_EQ(200, R.Mem);
  EXPECT_EQ(0, R.GenericRes.GetIndexCount(GPU));
}

TEST_F(KCResTest, RemoveFloorsBaseAmountsNotGenericCounts)
{
  int GPU = GRes("gpu");
  kcres_t Cfg = Res(8, 8000), Req = Res(4, 3000), R = Res(2, 1000);
  Cfg.GenericRes.SetCount(GPU, 4);
  Req.GenericRes.SetCount(GPU, 3);
  R.GenericRes.SetCount(GPU, 1);
  // Processors give 2 - 4 and memory 1000 - 3000, both raised to 0, but the gpu count of 1 - 3
  // stays at -2. Callers can therefore see a generic shortfall, which KCResIsNeg reports.
  KCResRemove(&R, &Cfg, &Req, 1, TRUE);
  EXPECT_EQ(0, R.Procs);
  EXPECT_EQ(0, R.Mem);
  EXPECT_EQ(-2, R.GenericRes.GetIndexCount(GPU));
  kcres_t Same = Res(2, 1000);
  EXPECT_EQ(SUCCESS, KCResRemove(&Same, &Cfg, &Req, 0, TRUE));
  EXPECT_EQ(2, Same.Procs) << "a count of 0 changes nothing";
}

TEST_F(KCResTest, GetTC)
{
  // GetTC returns only a status, so the reason for a refusal has to be read from the log.
  CaptureLog(9);
  kcres_t Cfg = Res(8, 16000), Req = Res(2, 3000), Big = Res(10, 0), None;
  int TC = -1;
  // Processors allow 8 / 2 = 4 tasks and memory 16000 / 3000 = 5; the smaller decides.
  ASSERT_EQ(SUCCESS, KCResGetTC(&Cfg, 1, &Req, &TC));
  EXPECT_EQ(4, TC);
  // A request for nothing limits nothing, so the result is a fixed ceiling, here even with a
  // multiplier of 0.
  ASSERT_EQ(SUCCESS, KCResGetTC(&Cfg, 0, &None, &TC));
  EXPECT_EQ(999999, TC);
  ASSERT_EQ(SUCCESS, KCResGetTC(&Cfg, 2, &Req, &TC));
  EXPECT_EQ(8, TC) << "the multiplier scales the configured amounts";
  EXPECT_EQ(FAILURE, KCResGetTC(&Cfg, 1, &Big, &TC));
  EXPECT_NE(std::string::npos, LogText().find("inadequate PROC (C:8 < R:10)"));
}

TEST_F(KCResTest, GetTCUnmetGenericResourceIsZero)
{
  int GPU = GRes("gpu");
  KSched.GResCount = GPU;
  kcres_t Cfg = Res(8, 0), Req = Res(1, 0);
  Cfg.GenericRes.SetCount(GPU, 1);
  Req.GenericRes.SetCount(GPU, 2);
  int TC = -1;
  // An unmet generic count is reported as success with 0 tasks, unlike too few processors, which
  // is a failure. Callers must look at both the status and the count.
  ASSERT_EQ(SUCCESS, KCResGetTC(&Cfg, 1, &Req, &TC));
  EXPECT_EQ(0, TC);
}

TEST_F(KCResTest, CanOffer)
{
  CaptureLog(9);
  // Old text that a successful check must clear.
  char EMsg[KMAX_LINE] = "stale";
  kcres_t Avl = Res(2, 1024), Need = Res(4, 0);
  EXPECT_EQ(FAILURE, KCResCanOffer(&Avl, &Need, FALSE, EMsg));
  EXPECT_STREQ("4 CPU required but only 2 available", EMsg);
  kcres_t NeedMem = Res(1, 2048);
  EXPECT_EQ(FAILURE, KCResCanOffer(&Avl, &NeedMem, FALSE, EMsg));
  EXPECT_STREQ("2048MB Memory required but only 1024 available", EMsg);
  // The third argument decides about negative availability: FALSE lets it pass when nothing is
  // required, TRUE refuses it and logs it.
  kcres_t Neg = Res(-1, 0), Zero;
  EXPECT_EQ(SUCCESS, KCResCanOffer(&Neg, &Zero, FALSE, EMsg));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(FAILURE, KCResCanOffer(&Neg, &Zero, TRUE, EMsg));
  EXPECT_NE(std::string::npos, LogText().find("negative resource (CPU = -1) found to be available!"));
}

TEST_F(KCResTest, IsNegNamesTheFirstNegativeKind)
{
  int GPU = GRes("gpu"), MIC = GRes("mic");
  // Starts with a reason that no case here expects, so each call has to write its own.
  KAllocRejEnum Why = karVM;
  // Memory and disk are both negative; memory comes first and is the one reported.
  kcres_t R = Res(1, -5, 0, -1);
  EXPECT_TRUE(KCResIsNeg(&R, &Why, nullptr));
  EXPECT_EQ(karMemory, Why);
  kcres_t G;
  G.GenericRes.SetCount(MIC, -1);
  EXPECT_TRUE(KCResIsNeg(&G, &Why, nullptr));
  EXPECT_EQ(karGRes, Why);
  // As third argument this limits the check to the resources it uses. It uses gpu, so the negative
  // mic count is passed over and the reason goes back to karNONE.
  kcres_t D;
  D.GenericRes.SetCount(GPU, 1);
  EXPECT_FALSE(KCResIsNeg(&G, &Why, &D)) << "a resource the request does not use is ignored";
  EXPECT_EQ(karNONE, Why);
}

TEST_F(KCResTest, EmptyCompareAndOverlap)
{
  int GPU = GRes("gpu");
  // A record whose only content is -1 processors still counts as empty.
  kcres_t All = Res(-1, 0);
  EXPECT_TRUE(KCResIsEmpty(&All));
  // Overlap needs one kind that both records use: A has processors and B memory, so they share
  // nothing until both get a gpu count.
  kcres_t A = Res(1, 0), B = Res(0, 5), C = Res(2, 0);
  EXPECT_FALSE(KCResHasOverlap(&A, &B));
  EXPECT_TRUE(KCResHasOverlap(&A, &C));
  A.GenericRes.SetCount(GPU, 1);
  B.GenericRes.SetCount(GPU, 2);
  EXPECT_TRUE(KCResHasOverlap(&A, &B));
  kcres_t D;
  KCResCopy(&D, &A);
  EXPECT_TRUE(KCResCmp(&D, &A));
  D.GenericRes.SetCount(GPU, 3);
  EXPECT_FALSE(KCResCmp(&D, &A));
}

TEST_F(KCResTest, Arithmetic)
{
  int GPU = GRes("gpu");
  kcres_t A = Res(2, 100), B = Res(3, 50);
  A.GenericRes.SetCount(GPU, 1);
  B.GenericRes.SetCount(GPU, 4);
  // The steps build on each other. A goes from 2 to 5 processors and back to 2, then times 3 to 6,
  // with 300 memory and 3 gpus; the minimum and maximum below compare those values with B.
  KCResPlus(&A, &B);
  EXPECT_EQ(5, A.Procs);
  EXPECT_EQ(5, A.GenericRes.GetIndexCount(GPU));
  KCResMinus(&A, &B);
  EXPECT_EQ(2, A.Procs);
  EXPECT_EQ(100, A.Mem);
  KCResTimes(&A, 3);
  EXPECT_EQ(6, A.Procs);
  EXPECT_EQ(3, A.GenericRes.GetIndexCount(GPU));
  kcres_t Min, Max;
  KCResGetMin(&Min, &A, &B);
  KCResGetMax(&Max, &A, &B);
  EXPECT_EQ(3, Min.Procs);
  EXPECT_EQ(50, Min.Mem);
  EXPECT_EQ(3, Min.GenericRes.GetIndexCount(GPU));
  EXPECT_EQ(6, Max.Procs);
  EXPECT_EQ(4, Max.GenericRes.GetIndexCount(GPU));
  kcres_t Def = Res(1, 10), Sum;
  // A task count of 0 is refused, and Sum is then filled by the next call with 4 x 10 = 40 memory.
  EXPECT_EQ(FAILURE, KCResAddDefTimesTC(&Sum, &Def, 0));
  KCResAddDefTimesTC(&Sum, &Def, 4);
  EXPECT_EQ(40, Sum.Mem);
  ksnl_t D;
  // Weighted sum of the counts: 2 x 3 from A plus 1 x 4 from B.
  KCResSumGRes(&A.GenericRes, 2, &B.GenericRes, 1, &D);
  EXPECT_EQ(10, D.GetIndexCount(GPU));
}

TEST_F(KCResTest, NormalizeToOneProcessorPerTask)
{
  kcres_t R = Res(4, 1000);
  int TC = 2;
  // The total is kept: 2 tasks of 4 processors and 1000 memory become 8 tasks of 1 processor and
  // 250 memory.
  ASSERT_EQ(SUCCESS, KCResNormalize(&R, &TC));
  EXPECT_EQ(8, TC);
  EXPECT_EQ(1, R.Procs);
  EXPECT_EQ(250, R.Mem);
}

TEST_F(KCResTest, WritesDisplayAndAttributeForms)
{
  int GPU = GRes("gpu");
  kcres_t R = Res(4, 2048);
  R.GenericRes.SetCount(GPU, 2);
  // The cast picks the character-buffer form, as a bare nullptr would also match the std::string
  // one. With a null buffer the text comes back in storage the caller doesn't supply.
  EXPECT_STREQ("PROCS: 4  MEM: 2048M  gpu: 2", KCResToString(&R, 0, kfmHuman, (char *)nullptr));
  char Buf[KMAX_LINE];
  EXPECT_STREQ("PROCS=4;MEM=2048;gres=gpu:2", KCResToString(&R, 0, kfmAVP, Buf));
  kcres_t Zero, All = Res(-1, 0), Big = Res(0, 16384);
  EXPECT_STREQ("[NONE]", KCResToString(&Zero, 0, kfmHuman, Buf));
  EXPECT_STREQ("PROCS: [ALL]", KCResToString(&All, 0, kfmHuman, Buf));
  EXPECT_STREQ("MEM: 16G", KCResToString(&Big, 0, kfmHuman, Buf));
  std::string S = "old";
  // Processors and memory are halved, but the gpu count stays 2 because generic counts are not
  // divided. The old text is replaced, not extended.
  ASSERT_EQ(SUCCESS, KCResToString(&R, 2, kfmAVP, &S));
  EXPECT_EQ("PROCS=2;MEM=1024;gres=gpu:2", S) << "amounts divided by the wall time";
}

TEST_F(KCResTest, ReadsResourceText)
{
  // Mind the column order: disk stands before swap here, while Res takes swap first.
  struct Row { const char *Name, *In; int Rc, P, M, D, S, GPU; };
  // Commas, semicolons and plus signs all separate pairs, and 2G is stored as 2048. A failure
  // doesn't undo earlier pairs: memory of 1 survives the unfinished gres that follows it.
  const Row Rows[] = {
    {"all and size", "procs=ALL;mem=2G", SUCCESS, -1, 2048, 0, 0, 0},
    {"plain", "procs=2,mem=512,gres=gpu:1", SUCCESS, 2, 512, 0, 0, 1},
    {"attribute form", "PROCS=4;MEM=2048;DISK=10;SWAP=1;gres=gpu:2", SUCCESS, 4, 2048, 10, 1, 2},
    {"repeated gres adds", "gres=gpu:1+gres=gpu:2", SUCCESS, 0, 0, 0, 0, 3},
    {"bracket all", "procs=[ALL]", SUCCESS, -1, 0, 0, 0, 0},
    {"keyword without value", "procs", SUCCESS, 0, 0, 0, 0, 0},
    {"keyword at the very end", "mem=1;gres", FAILURE, 0, 1, 0, 0, 0},
    {"unknown words ignored", "colour=blue", SUCCESS, 0, 0, 0, 0, 0},
    {"procs out of range", "procs=99999999999", FAILURE, 0, 0, 0, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Nonzero amounts that the reader must clear first, even when the text is refused.
    kcres_t C = Res(9, 9);
    EXPECT_EQ(R.Rc, KCResFromString(&C, R.In));
    EXPECT_EQ(R.P, C.Procs);
    EXPECT_EQ(R.M, C.Mem);
    EXPECT_EQ(R.D, C.Disk);
    EXPECT_EQ(R.S, C.Swap);
    // Looks gpu up without registering it. In the first row no text has named gpu yet, so the
    // index isn't positive and the count is taken as 0.
    int GPU = KUMAGetIndex(keGRes, "gpu", kVerify);
    EXPECT_EQ(R.GPU, GPU > 0 ? C.GenericRes.GetIndexCount(GPU) : 0);
  }
}

TEST_F(KCResTest, ReadBackWhatWasWritten)
{
  int GPU = GRes("gpu");
  // Every base amount is nonzero and all differ, so a field that is lost or swapped on the way
  // breaks the comparison.
  kcres_t R = Res(3, 4096, 512, 100), Back;
  R.GenericRes.SetCount(GPU, 5);
  char Buf[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KCResFromString(&Back, KCResToString(&R, 0, kfmAVP, Buf)));
  EXPECT_TRUE(KCResCmp(&R, &Back));
}

TEST_F(KCResTest, RatioText)
{
  kcres_t D, B = Res(2, 1024), C = Res(8, 4096);
  EXPECT_STREQ("Procs: 2/8 (25.00%)  Mem: 1024/4096 (25.00%)", KCResRatioToString(&D, &B, &C, 1));
  // With nothing configured there is no ratio to form, and the text must not come from 0 / 0.
  kcres_t Zero;
  EXPECT_STREQ("[NONE]", KCResRatioToString(&Zero, &Zero, &Zero, 1));
}

TEST_F(KCResTest, ShowZeroListsConfiguredResources)
{
  int GPU = GRes("gpu"), MIC = GRes("mic");
  // Registered but not configured, so it must not be listed. mic is configured and missing from R,
  // so it appears with 0.
  GRes("fpga");
  kcres_t R, Cfg;
  Cfg.GenericRes.SetCount(GPU, 2);
  Cfg.GenericRes.SetCount(MIC, 1);
  R.GenericRes.SetCount(GPU, 1);
  std::string S;
  KCResToStringShowZero(&R, &Cfg, &S);
  EXPECT_EQ("gpu: 1  mic: 0", S);
}
