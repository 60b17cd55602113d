/*
 * Checks which limit applies to a request and whether the request fits under it. Rows of a table
 * supply an object, a default and a QoS record, some of them missing, and the tests compare the
 * verdict, the limit used, the remaining count and the flags. The second fixture does the same for
 * generic resources, whose limits are found by name in a hash table instead of by kind. The
 * scheduler state is global, so both fixtures reset it before and after each test.
 */
#include "KPolicy.h"

#include <gtest/gtest.h>

#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// One limit row of a record: absent, or hard, soft and usage values for the checked slot.
struct Rec {
  // False makes the test pass a null pointer for the record. In the limits -1 means unset, while 0
  // in an object's record is a real limit that refuses everything.
  bool Present;
  long H, S, U;
};
const Rec None = {false, 0, 0, 0};

class KPolicyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { KSchedReset(); }
  void TearDown() override { KSchedReset(); }

  // Fresh ordinary record with R's values in kind K, slot Slot.
  static void Fill(kpu_t *P, const Rec &R, KActivePolicyTypeEnum K, int Slot)
  {
    *P = kpu_t{};
    // Leaves all kinds and slots unset, so the three values written next are the only ones a check
    // can meet.
    KPUInitialize(P);
    P->HLimit[K][Slot] = R.H;
    P->SLimit[K][Slot] = R.S;
    P->Usage[K][Slot] = R.U;
  }
};

TEST_F(KPolicyCheckTest, ResolvesLimitsFromObjectDefaultAndQOS)
{
  struct Row {
    const char *Name;
    KActivePolicyTypeEnum Kind;
    KPolicyTypeEnum Level;
    unsigned char StandAlone;
    Rec Obj, Def, QOS;
    // Normally a QoS value replaces only a limit that exists: QoS 8 over an unset object limit is
    // noted but not applied unless this switch is on. A QoS hard limit of 0 replaces nothing, and
    // -1 lifts the object's limit.
    kbool_t AlwaysApply;
    // RemainingIn is the caller's count so far, and a passing check keeps the smaller value: with
    // room for 10 and 1 passed in, the result is 1.
    long Delta, RemainingIn;
    int Want;
    // An ordinary kind without a limit reports 0, the same as a real limit of 0, so the return
    // code has to tell the two apart.
    long WantLimit, WantRemaining;
    // GoesNegative is set when the delta would fit alone but not on top of usage still below the
    // limit. Against a limit of 4, usage 3 plus 2 sets it; usage 4 plus 1 and usage 0 plus 5 do
    // not.
    unsigned char WantOverride, WantGoesNegative;
  };
  const long G = 1000000000L;
  // The remaining count is the free room divided by the delta, rounded down: limit 6, usage 2 and
  // delta 2 give (6 - 2) / 2 = 2. The default is consulted only if the object has neither a hard
  // nor a soft value, so an object with hard 5 and no soft value has no limit at the soft level,
  // even with a default of 2.
  const Row Rows[] = {
    {"fresh record: no limit", kptMaxProc, kptHard, FALSE, {true, -1, -1, 0}, None, None, FALSE,
     5, 7, SUCCESS, 0, 7, FALSE, FALSE},
    {"hard limit 0 refuses one job", kptMaxJob, kptHard, FALSE, {true, 0, 0, 0}, None, None,
     FALSE, 1, 7, FAILURE, 0, 0, FALSE, FALSE},
    {"object unset, default soft 3 at soft level", kptMaxJob, kptSoft, FALSE, {true, -1, -1, 0},
     {true, 5, 3, 0}, None, FALSE, 1, 100, SUCCESS, 3, 3, FALSE, FALSE},
    {"object unset, default hard 5 at hard level", kptMaxJob, kptHard, FALSE, {true, -1, -1, 0},
     {true, 5, 3, 0}, None, FALSE, 1, 100, SUCCESS, 5, 5, FALSE, FALSE},
    {"default hard unset lifts its soft value", kptMaxJob, kptSoft, FALSE, None,
     {true, -1, 3, 0}, None, FALSE, 9, 7, SUCCESS, 0, 7, FALSE, FALSE},
    {"object hard 5 soft unset at soft level: no limit", kptMaxProc, kptSoft, FALSE,
     {true, 5, -1, 0}, {true, 2, 2, 0}, None, FALSE, 9, 7, SUCCESS, 0, 7, FALSE, FALSE},
    {"object soft value at soft level", kptMaxProc, kptSoft, FALSE, {true, 10, 6, 2}, None, None,
     FALSE, 2, 100, SUCCESS, 6, 2, FALSE, FALSE},
    {"qos hard 0 is no override", kptMaxProc, kptHard, FALSE, {true, 4, 4, 0}, None,
     {true, 0, 0, 0}, FALSE, 1, 100, SUCCESS, 4, 4, FALSE, FALSE},
    {"qos 8 over unset object limit is noted but not applied", kptMaxProc, kptHard, FALSE,
     {true, -1, -1, 0}, None, {true, 8, 8, 0}, FALSE, 9, 7, SUCCESS, 0, 7, TRUE, FALSE},
    {"qos 8 applied everywhere when always-apply is set", kptMaxProc, kptHard, FALSE,
     {true, -1, -1, 0}, None, {true, 8, 8, 0}, TRUE, 9, 7, FAILURE, 8, 0, TRUE, FALSE},
    {"qos soft value at soft level", kptMaxProc, kptSoft, FALSE, {true, 4, 4, 0}, None,
     {true, 8, 2, 0}, FALSE, 3, 7, FAILURE, 2, 0, TRUE, FALSE},
    {"qos -1 lifts object limit 4", kptMaxProc, kptHard, FALSE, {true, 4, 4, 4}, None,
     {true, -1, -1, 0}, FALSE, 1, 7, SUCCESS, 0, 7, TRUE, FALSE},
    {"usage already at limit: refused, remaining kept", kptMaxJob, kptHard, FALSE,
     {true, 4, 4, 4}, None, None, FALSE, 1, 7, FAILURE, 4, 7, FALSE, FALSE},
    {"usage plus delta over limit goes negative", kptMaxJob, kptHard, FALSE, {true, 4, 4, 3},
     None, None, FALSE, 2, 7, FAILURE, 4, 0, FALSE, TRUE},
    {"delta alone over limit", kptMaxNode, kptHard, FALSE, {true, 4, 4, 0}, None, None, FALSE, 5,
     7, FAILURE, 4, 0, FALSE, FALSE},
    {"stand-alone ignores usage far over the limit", kptMaxNode, kptHard, TRUE,
     {true, 4, 4, 100}, None, None, FALSE, 3, 7, SUCCESS, 4, 7, FALSE, FALSE},
    {"stand-alone still refuses a delta over the limit", kptMaxNode, kptHard, TRUE,
     {true, 4, 4, 0}, None, None, FALSE, 5, 7, FAILURE, 4, 0, FALSE, FALSE},
    {"smaller remaining is kept", kptMaxProc, kptHard, FALSE, {true, 10, 10, 0}, None, None,
     FALSE, 1, 1, SUCCESS, 10, 1, FALSE, FALSE},
    {"without object the usage counts nothing", kptMaxProc, kptHard, FALSE, None,
     {true, 2, 2, 0}, None, FALSE, 2, 7, SUCCESS, 2, 1, FALSE, FALSE},
    {"zero consumption leaves remaining alone", kptMaxProc, kptHard, FALSE, {true, 5, 5, 0}, None,
     None, FALSE, 0, 7, SUCCESS, 5, 7, FALSE, FALSE},
    {"processor-seconds past 32 bits refused", kptMaxPS, kptHard, FALSE, {true, 10 * G, 10 * G, 6 * G},
     None, None, FALSE, 5 * G, 7, FAILURE, 10 * G, 0, FALSE, TRUE},
    {"processor-seconds past 32 bits accepted", kptMaxPS, kptHard, FALSE,
     {true, 20 * G, 20 * G, 6 * G}, None, None, FALSE, 5 * G, 7, SUCCESS, 20 * G, 2, FALSE, FALSE},
    {"kind without a count weighs nothing", kptNONE, kptHard, FALSE, {true, 3, 3, 0}, None, None,
     FALSE, 0, 7, SUCCESS, 3, 7, FALSE, FALSE},
  };
  const int Slot = 3;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.AlwaysApplyQOSLimitOverride = R.AlwaysApply;
    kpu_t Obj, Def, QOS;
    Fill(&Obj, R.Obj, R.Kind, Slot);
    Fill(&Def, R.Def, R.Kind, Slot);
    QOS = kpu_t{};
    // A QoS record is read as a set of overrides, where 0 does not mean a limit of 0, so it gets
    // its own initialiser instead of going through Fill.
    KPUInitializeOverride(&QOS);
    QOS.HLimit[R.Kind][Slot] = R.QOS.H;
    QOS.SLimit[R.Kind][Slot] = R.QOS.S;

    kpc_t PC;
    // All counts get the same delta, so the row's kind may read whichever field belongs to it.
    PC.Job = PC.Node = PC.PE = PC.Proc = PC.PS = PC.WC = PC.Mem = PC.ArrayJob = R.Delta;
    // No row expects -99 or 9, so a match proves that the call wrote the value. GoesNegative has
    // to start as FALSE, because the call may raise it but does not clear it.
    long Limit = -99, Remaining = R.RemainingIn;
    unsigned char Override = 9, GoesNegative = FALSE;
    int Rc = KPolicyCheckLimit(&PC, R.StandAlone, R.Kind, R.Level, Slot,
                               R.Obj.Present ? &Obj : nullptr, R.Def.Present ? &Def : nullptr,
                               R.QOS.Present ? &QOS : nullptr, &Limit, &Remaining, &Override,
                               &GoesNegative);
    EXPECT_EQ(R.Want, Rc);
    EXPECT_EQ(R.WantLimit, Limit);
    EXPECT_EQ(R.WantRemaining, Remaining);
    EXPECT_EQ(R.WantOverride, Override);
    EXPECT_EQ(R.WantGoesNegative, GoesNegative);
  }
}

TEST_F(KPolicyCheckTest, ReadsOnlyTheSlotAsked)
{
  kpu_t Obj{};
  KPUInitialize(&Obj);
  Obj.HLimit[kptMaxJob][0] = 0; // the global slot refuses everything
  kpc_t PC;
  PC.Job = 1;
  // Slot 2 is unset and lets the job through although slot 0 would refuse it, so a caller who
  // wants both limits applied has to check both slots. The null arguments at the end show that the
  // outputs are optional.
  EXPECT_EQ(SUCCESS, KPolicyCheckLimit(&PC, FALSE, kptMaxJob, kptHard, 2, &Obj, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KPolicyCheckLimit(&PC, FALSE, kptMaxJob, kptHard, 0, &Obj, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
}

TEST_F(KPolicyCheckTest, GoesNegativeIsNeverCleared)
{
  kpu_t Obj{};
  KPUInitialize(&Obj);
  Obj.HLimit[kptMaxJob][0] = 10;
  kpc_t PC;
  PC.Job = 1;
  // One flag can collect the result of several checks, but the caller must set it to FALSE before
  // the first.
  unsigned char GoesNegative = TRUE;
  EXPECT_EQ(SUCCESS, KPolicyCheckLimit(&PC, FALSE, kptMaxJob, kptHard, 0, &Obj, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &GoesNegative));
  EXPECT_EQ(TRUE, GoesNegative);
}

TEST_F(KPolicyCheckTest, RefusesBadArgumentsWithoutReadingPastTheRecord)
{
  kpu_t Obj{};
  KPUInitialize(&Obj);
  kpc_t PC;
  // Not 0, so the 0 expected below shows that even a refused call writes the limit.
  long Limit = 5;
  EXPECT_EQ(FAILURE, KPolicyCheckLimit(nullptr, FALSE, kptMaxJob, kptHard, 0, &Obj, nullptr,
                                       nullptr, &Limit, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, Limit);
  // KMAX_PAR is one past the last slot, just as kptLAST is one past the last kind; used as an
  // index, either would reach outside its array.
  EXPECT_EQ(FAILURE, KPolicyCheckLimit(&PC, FALSE, kptMaxJob, kptHard, KMAX_PAR, &Obj, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KPolicyCheckLimit(&PC, FALSE, kptMaxJob, kptHard, -1, &Obj, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KPolicyCheckLimit(&PC, FALSE, kptLAST, kptHard, 0, &Obj, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
}

// -- generic resources

class KPolicyCheckGLimitTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KGResReset();
    KSched.M[kxoxGRes] = 16;
    ASSERT_EQ(SUCCESS, KGResInitialize());
    Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
    Lic = KUGenericGetIndex(keGRes, "lic", kAdd);
    ASSERT_GT(Gpu, 0);
    ASSERT_GT(Lic, 0);
    for (kpu_t *P : {&Obj, &Def, &QOS}) {
      *P = kpu_t{};
      KPUInitialize(P);
    }
  }
  void TearDown() override
  {
    for (kpu_t *P : {&Obj, &Def, &QOS}) {
      // Only records that Limit has touched own a table. KUHTFree releases the entries, and delete
      // then releases the khash_t that Limit made with new.
      if (P->GLimit != nullptr) {
        KUHTFree(P->GLimit, TRUE, KUFree);
        delete P->GLimit;
      }
    }
    KGResReset();
    KSchedReset();
  }

  // Adds a generic limit entry Name to P with hard H, soft S and usage U in slot 0.
  static void Limit(kpu_t *P, const char *Name, long H, long S, unsigned long U = 0)
  {
    // The table is made with the first entry, so a record without entries keeps a null GLimit, and
    // the checks meet that case too.
    if (P->GLimit == nullptr) {
      P->GLimit = new khash_t{};
      KUHTCreate(P->GLimit, -1);
    }
    kgpu_t *G = (kgpu_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t));
    KGPUInitialize(G);
    G->HLimit[0] = H;
    G->SLimit[0] = S;
    G->Usage[0] = U;
    KUHTAddCI(P->GLimit, Name, G, nullptr, KUFree);
  }

  int Gpu = 0, Lic = 0;
  kpu_t Obj, Def, QOS;
};

TEST_F(KPolicyCheckGLimitTest, ResolvesEachResourceByName)
{
  struct Row {
    const char *Name;
    // An entry of -1 is not the same as no entry: it is found and ends the search with no limit,
    // so a default of 2 is not consulted.
    long ObjH, DefH, QOSH; // -2 = no entry
    unsigned long ObjU;
    unsigned char StandAlone;
    int GpuDelta;
    int Want;
    // Without a limit the generic check reports -1, where an ordinary kind reports 0, and the
    // remaining count keeps its 50.
    long WantLimit, WantRemaining;
    unsigned char WantOverride;
  };
  // Stand-alone leaves usage out of the sum: with limit 4, usage 3 and delta 2, the total of 5 is
  // refused, but 2 alone fits. The QoS entry of 10 lets a delta of 5 pass that the object's limit
  // of 2 would refuse.
  const Row Rows[] = {
    {"object entry -1 decides over default 2", -1, 2, -2, 0, FALSE, 5, SUCCESS, -1, 50, FALSE},
    {"default entry when the object has none", -2, 2, -2, 0, FALSE, 3, FAILURE, 2, 0, FALSE},
    {"no entry anywhere: no limit", -2, -2, -2, 0, FALSE, 3, SUCCESS, -1, 50, FALSE},
    {"qos entry replaces the object's", 2, -2, 10, 0, FALSE, 5, SUCCESS, 10, 2, TRUE},
    {"object usage counts", 4, -2, -2, 3, FALSE, 2, FAILURE, 4, 0, FALSE},
    {"stand-alone leaves usage out", 4, -2, -2, 3, TRUE, 2, SUCCESS, 4, 2, FALSE},
    {"fits with headroom", 12, -2, -2, 2, FALSE, 2, SUCCESS, 12, 3, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row needs empty tables, so the fixture is taken down and built again by hand. The
    // TearDown that gtest runs at the end then releases the entries of the last row.
    TearDown();
    SetUp();
    // The three records spell the name GPU, gpu and Gpu, so every row with an entry also checks
    // that the lookup ignores case.
    if (R.ObjH != -2)
      Limit(&Obj, "GPU", R.ObjH, R.ObjH, R.ObjU);
    if (R.DefH != -2)
      Limit(&Def, "gpu", R.DefH, R.DefH);
    if (R.QOSH != -2)
      Limit(&QOS, "Gpu", R.QOSH, R.QOSH);
    kpc_t PC;
    PC.GRes.SetCount(Gpu, R.GpuDelta);
    long LimitOut = -99, Remaining = 50;
    unsigned char Override = 9;
    EXPECT_EQ(R.Want, KPolicyCheckGLimit(&PC, R.StandAlone, kptHard, 0, &Obj, &Def, &QOS,
                                         &LimitOut, &Remaining, &Override));
    EXPECT_EQ(R.WantLimit, LimitOut);
    EXPECT_EQ(R.WantRemaining, Remaining);
    EXPECT_EQ(R.WantOverride, Override);
  }
}

TEST_F(KPolicyCheckGLimitTest, SoftLevelReadsSoftValueAndCheckLimitForwards)
{
  // Usage is 0 and the request is for 2, so the hard limit of 4 admits it and the soft limit of 1
  // refuses it. With kptMaxGRes, KPolicyCheckLimit hands over to the generic check.
  Limit(&Obj, "gpu", 4, 1);
  kpc_t PC;
  PC.GRes.SetCount(Gpu, 2);
  long LimitOut = 0;
  EXPECT_EQ(SUCCESS, KPolicyCheckLimit(&PC, FALSE, kptMaxGRes, kptHard, 0, &Obj, nullptr, nullptr,
                                       &LimitOut, nullptr, nullptr, nullptr));
  EXPECT_EQ(4, LimitOut);
  EXPECT_EQ(FAILURE, KPolicyCheckLimit(&PC, FALSE, kptMaxGRes, kptSoft, 0, &Obj, nullptr, nullptr,
                                       &LimitOut, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, LimitOut);
}

TEST_F(KPolicyCheckGLimitTest, ResourceNotConsumedIsNotChecked)
{
  // A limit of 0 refuses any use of gpu, yet a request for lic alone passes, because only
  // resources with a count in PC are looked up.
  Limit(&Obj, "gpu", 0, 0);
  kpc_t PC;
  PC.GRes.SetCount(Lic, 3);
  EXPECT_EQ(SUCCESS, KPolicyCheckGLimit(&PC, FALSE, kptHard, 0, &Obj, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
  // PC now holds both resources, and one that does not fit is enough to refuse the whole request.
  PC.GRes.SetCount(Gpu, 1);
  EXPECT_EQ(FAILURE, KPolicyCheckGLimit(&PC, FALSE, kptHard, 0, &Obj, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
}

} // namespace
