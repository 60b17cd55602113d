// The trigger attribute setter and renderer, attribute by attribute.
#include "KTrigTestUtil.h"

#include "KUBitmap.h"

namespace {

class KTrigSetAttrTest : public KTrigFixture {
 protected:
  static int Set(ktrig_t *T, KTrigAttrEnum A, const char *V)
  {
    return KTrigSetAttr(T, A, V, kdfString, kSet);
  }
};

struct SetRenderCase {
  KTrigAttrEnum A;
  const char *In;
  const char *Out; // rendering after the set; "<none>" = no text form
};

TEST_F(KTrigSetAttrTest, EachAttributeRendersWhatWasSet)
{
  const SetRenderCase Cases[] = {
      {ktaActionData, "/bin/echo hello", "/bin/echo hello"},
      {ktaActionType, "execute", "exec"}, // prefix lookup
      {ktaActionType, "bogus", ""},
      {ktaBlockTime, "1:00", "60"},
      {ktaDescription, "nightly", "nightly"},
      {ktaEBuf, "/tmp/e", "/tmp/e"},
      {ktaEventTime, "1700000100", "1700000100"},
      {ktaEventType, "failure", "fail"}, // prefix lookup
      {ktaEventType, "start:later", "start"},
      {ktaExpireTime, "1700009999", "1700009999"},
      {ktaIBuf, "/tmp/i", "/tmp/i"},
      {ktaLaunchTime, "1700000001", "1700000001"},
      {ktaMaxRetry, "3", "3"},
      {ktaMessage, "oops", "oops"},
      {ktaName, "nightly", "nightly"},
      {ktaObjectID, "node01", "node01"},
      {ktaObjectType, "node", "node"},
      {ktaObjectType, "jobs", ""}, // exact lookup
      {ktaOBuf, "/tmp/o", "/tmp/o"},
      {ktaOffset, "-1:00", "-60"},
      {ktaOffset, "+90", "90"},
      {ktaPID, "4242", "4242"},
      {ktaRearmTime, "600", "600"},
      {ktaRetryCount, "2", "2"},
      {ktaState, "Successful", "Successful"},
      {ktaState, "act", ""}, // exact lookup
      {ktaStdIn, "data line", "data line"},
      {ktaTimeout, "+30", "30"},
      {ktaTrigID, "77", "77"},
      {ktaTriggerType, "elastic", "elastic"},
      {ktaTriggerType, "bogus", "generic"},
      {ktaThreshold, "75", "Usage>75.00"},
      {ktaThreshold, "Usage>90%", "Usage>90.00%"},
      {ktaThreshold, "GMetric[temp]>=70", "GMetric[temp]>=70.00"},
      {ktaThreshold, "Backlog != 4", "Backlog<>4.00"},
      {ktaFlags, "cleanup|probe", "[cleanup][probe]"},
      {ktaFlags, "probeall", "[probe][probeall]"},
      {ktaFlags, "leavefiles:globaltrig", ""},
      {ktaSets, "a.+b.!^c", "a.b.!^c"},
      {ktaSets, "^x", "^x"},
      {ktaUnsets, "$x.!$y", "x.!y"},
      {ktaRequires, "!done", "!done"},
      {ktaPeriod, "hour", "<none>"},
      {ktaFailOffset, "30", "<none>"},
      {ktaDisabled, "TRUE", "<none>"},
      {ktaECPolicy, "failpos", "<none>"},
      {ktaIsInterval, "TRUE", "<none>"},
      {ktaDependsOn, "a.b", "<none>"},
  };
  for (const SetRenderCase &C : Cases) {
    KTrigScratch S;
    EXPECT_EQ(SUCCESS, Set(S.T, C.A, C.In)) << KTrigAttr[C.A] << "=" << C.In;
    EXPECT_EQ(C.Out, Attr(S.T, C.A)) << KTrigAttr[C.A] << "=" << C.In;
  }
}

TEST_F(KTrigSetAttrTest, SetterEffectsBeyondTheRenderedText)
{
  KTrigScratch S;
  ktrig_t *T = S.T;
  ASSERT_EQ(SUCCESS, Set(T, ktaEventType, "standing"));
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifIsInterval));
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifMultiFire));

  ASSERT_EQ(SUCCESS, Set(T, ktaRearmTime, "10"));
  EXPECT_TRUE(bmisset(&T->SFlags, ktfMultiFire));

  ASSERT_EQ(SUCCESS, Set(T, ktaTimeout, "+30"));
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifTimeoutIsRelative));
  EXPECT_EQ(30, T->Timeout);

  ASSERT_EQ(SUCCESS, Set(T, ktaThreshold, "Usage>90%"));
  EXPECT_DOUBLE_EQ(0.9, T->Threshold);
  EXPECT_EQ(ktttUsage, T->ThresholdType);
  EXPECT_EQ("Usage > 90.00%", Attr(T, ktaThreshold, 1));

  ASSERT_EQ(SUCCESS, Set(T, ktaFlags, "User+Ops"));
  EXPECT_TRUE(bmisset(&T->SFlags, ktfUser));
  ASSERT_NE(nullptr, T->UserName);
  EXPECT_STREQ("ops", T->UserName);

  ASSERT_EQ(SUCCESS, Set(T, ktaPeriod, "week"));
  EXPECT_EQ(kpWeek, T->Period);
  ASSERT_EQ(SUCCESS, Set(T, ktaPeriod, "bogus"));
  EXPECT_EQ(kpDay, T->Period);
  ASSERT_EQ(SUCCESS, Set(T, ktaECPolicy, "failnonzero"));
  EXPECT_EQ(ktecpFailNonZero, T->ECPolicy);
  ASSERT_EQ(SUCCESS, Set(T, ktaDisabled, "TRUE"));
  EXPECT_TRUE(bmisset(&T->InternalFlags, ktifDisabled));
  ASSERT_EQ(SUCCESS, Set(T, ktaFailOffset, "-5%"));
  EXPECT_EQ(-5, T->FailOffset);
  ASSERT_EQ(SUCCESS, Set(T, ktaDependsOn, "x.y"));
  ASSERT_NE(nullptr, T->TrigDepString);
  EXPECT_EQ("x.y", *T->TrigDepString);

  // The threshold's comparison stays when only a number is given.
  T->ThresholdCmp = kcmpLT;
  ASSERT_EQ(SUCCESS, Set(T, ktaThreshold, "75"));
  EXPECT_EQ(kcmpLT, T->ThresholdCmp);
}

TEST_F(KTrigSetAttrTest, SetsFlagWordsAndRequiresEntries)
{
  KTrigScratch S;
  ktrig_t *T = S.T;
  ASSERT_EQ(SUCCESS, Set(T, ktaSets, "a.+b.!^c"));
  ASSERT_NE(nullptr, T->SSets);
  ASSERT_EQ(2, T->SSets->NumItems);
  EXPECT_STREQ("a", static_cast<char *>(KUArrayListGetPtr(T->SSets, 0)));
  EXPECT_STREQ("b", static_cast<char *>(KUArrayListGetPtr(T->SSets, 1)));
  EXPECT_EQ(0, *static_cast<int *>(KUArrayListGet(T->SSetsFlags, 0)));
  EXPECT_EQ(2, *static_cast<int *>(KUArrayListGet(T->SSetsFlags, 1)));
  ASSERT_EQ(1, T->FSets->NumItems);
  EXPECT_STREQ("c", static_cast<char *>(KUArrayListGetPtr(T->FSets, 0)));
  EXPECT_EQ(4, *static_cast<int *>(KUArrayListGet(T->FSetsFlags, 0)));

  ASSERT_EQ(SUCCESS, Set(T, ktaRequires, "count:ge:'3'"));
  EXPECT_EQ("count:ge:3", Attr(T, ktaRequires));
}

TEST_F(KTrigSetAttrTest, RefusedValuesLeaveTheOldOne)
{
  KTrigScratch S;
  ktrig_t *T = S.T;
  ASSERT_EQ(SUCCESS, Set(T, ktaActionData, "/bin/true"));
  EXPECT_EQ(FAILURE, Set(T, ktaActionData, "/bin/true; rm -rf /"));
  EXPECT_STREQ("/bin/true", T->Action);
  EXPECT_EQ(FAILURE, Set(T, ktaStdIn, "a|b"));
  EXPECT_EQ(nullptr, T->StdIn);
  EXPECT_EQ(FAILURE, Set(T, ktaThreshold, "Usage"));
  EXPECT_EQ(FAILURE, Set(T, ktaThreshold, "Bogus>3"));
  EXPECT_EQ(FAILURE, Set(T, ktaFailureDetected, "TRUE"));
  EXPECT_EQ(FAILURE, Set(T, ktaNONE, "x"));
  EXPECT_EQ(FAILURE, Set(T, ktaRequires, ":set"));
  EXPECT_EQ(FAILURE, Set(T, ktaMaxRetry, "99999999999999999999"));
  EXPECT_EQ(FAILURE, Set(T, ktaPID, "12x"));
  EXPECT_EQ(FAILURE, KTrigSetAttr(nullptr, ktaName, "x", kdfString, kSet));
  char B[16] = "junk";
  EXPECT_EQ(FAILURE, KTrigAToString(T, ktaPeriod, B, sizeof(B), 0));
  EXPECT_STREQ("", B);
}

TEST_F(KTrigSetAttrTest, TriggerIdRaisesTheCounter)
{
  KTrigScratch S;
  KSched.TrigCounter = 3;
  ASSERT_EQ(SUCCESS, Set(S.T, ktaTrigID, "500"));
  EXPECT_EQ(501, KSched.TrigCounter);
  ASSERT_EQ(SUCCESS, Set(S.T, ktaTrigID, "name.7"));
  EXPECT_EQ(501, KSched.TrigCounter);
}

TEST_F(KTrigSetAttrTest, RendererRefusesTextThatDoesNotFit)
{
  KTrigScratch S;
  ASSERT_EQ(SUCCESS, Set(S.T, ktaName, "abcdefghij"));
  char B[8];
  EXPECT_EQ(FAILURE, KTrigAToString(S.T, ktaName, B, sizeof(B), 0));
  EXPECT_STREQ("", B);
}

TEST_F(KTrigSetAttrTest, PredicatesFollowIdExtantAndTemplate)
{
  KTrigScratch S;
  ktrig_t *T = S.T;
  EXPECT_FALSE(KTrigIsValid(T));
  KUStrDup(&T->TName, "1");
  T->IsExtant = TRUE;
  bmset(&T->InternalFlags, ktifIsTemplate);
  EXPECT_TRUE(KTrigIsValid(T));
  EXPECT_FALSE(KTrigIsReal(T));
  bmunset(&T->InternalFlags, ktifIsTemplate);
  EXPECT_TRUE(KTrigIsReal(T));
  T->IsExtant = FALSE;
  EXPECT_FALSE(KTrigIsValid(T));
  EXPECT_FALSE(KTrigIsReal(T));

  bmset(&T->SFlags, ktfGenericSysJob);
  EXPECT_FALSE(KTrigIsGenericSysJob(T)); // no owner
  kjob_t J{};
  T->O = &J;
  T->OType = kxoJob;
  EXPECT_TRUE(KTrigIsGenericSysJob(T));
  EXPECT_TRUE(KTrigIsDataStagingSysJob(T));
  T->O = nullptr;

  karray_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KTrigInitSets(&L, TRUE));
  karray_t *Same = L;
  ASSERT_EQ(SUCCESS, KTrigInitSets(&L, TRUE));
  EXPECT_EQ(Same, L);
  EXPECT_EQ((int)sizeof(int), L->ElementSize);
  KUArrayListFree(L);
  delete L;
}

} // namespace
