// QoS-specific configuration keys and the QoS flags.
#include "KQOSCfg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCredCfg.h"
#include "KCredTestFixture.h"
#include "KMB.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// These tests feed flag words, single attributes and whole configuration lines to the QoS parsers,
// then read the results back from the QoS record. Each test starts with a newly added QoS "gold"
// and the scheduler iteration at -1, which matters because QFLAGS lines are merged or replaced
// depending on it. Within a test the record is shared, so later steps and table rows see what
// earlier ones left unless it is cleared.
class KQOSCfgTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KCredFixture::SetUp();
    KSched.Iteration = -1;
    ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Q));
  }
  std::vector<int> Flags() const
  {
    std::vector<int> Out;
    // Flags are collected in rising enum order from 1, so the expected vectors must be written in
    // that order, not in the order of the words in the text.
    for (int K = 1; K < kqfLAST; K++)
      if (bmisset(&Q->Flags, K))
        Out.push_back(K);
    return Out;
  }
  int Line(const char *Text)
  {
    // The loader takes a writable buffer, so the literal is copied first; the copy lives only
    // until the call returns.
    std::string Copy(Text);
    return KCredLoadConfig(kxoQOS, nullptr, nullptr, Copy.data(), false, nullptr);
  }
  kqos_t *Q = nullptr;
};

TEST_F(KQOSCfgTest, FlagWordsMatchWholeAndGroupNamesSetTheirMembers)
{
  // Want holds the bits that must be set and Shown the text rendered from them. A group name is
  // rendered as its members: IGNUSER yields three words and does not appear itself.
  struct Row { const char *Name, *Text; std::vector<int> Want; const char *Shown; };
  const Row Rows[] = {
    {"one flag", "PREEMPTOR", {kqfpreemptor}, "PREEMPTOR"},
    {"a longer word is not its prefix", "PREEMPTORX", {kqfPreemptorX}, "PREEMPTORX"},
    {"both, each whole", "PREEMPTORX,PREEMPTOR", {kqfpreemptor, kqfPreemptorX},
     "PREEMPTOR,PREEMPTORX"},
    {"no match inside a word", "XNTRY,CNTR", {}, ""},
    {"any case, other separators", "ntr|nobf dedicated", {kqfDedicated, kqfNoBF, kqfNTR},
     "DEDICATED,NOBF,NTR"},
    {"IGNUSER sets its members only", "IGNUSER",
     {kqfignJobPerUser, kqfignProcPerUser, kqfignJobQueuedPerUser},
     "IGNJOBPERUSER,IGNPROCPERUSER,IGNJOBQUEUEDPERUSER"},
    {"IGNSYSTEM", "IGNSYSTEM", {kqfignMaxProc, kqfignMaxTime, kqfignMaxPS},
     "IGNSYSMAXPROC,IGNSYSMAXTIME,IGNSYSMAXPS"},
    {"IGNALL", "IGNALL",
     {kqfignJobPerUser, kqfignJobQueuedPerUser, kqfignMaxPE, kqfignMaxProc, kqfignMaxTime,
      kqfignMaxPS},
     "IGNJOBPERUSER,IGNJOBQUEUEDPERUSER,IGNSYSMAXPE,IGNSYSMAXPROC,IGNSYSMAXTIME,IGNSYSMAXPS"},
    {"reservation ends at the next separator", "USERESERVED:myrsv,PREEMPTEE",
     {kqfpreemptee, kqfUseReservation}, "PREEMPTEE,USERESERVED:myrsv"},
    {"USERESERVED renders last", "ALLOWWRAP,USERESERVED", {kqfUseReservation, kqfAllowWrap},
     "ALLOWWRAP,USERESERVED"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&Q->Flags);
    // The reservation name is held apart from the flag bits. Left over from the "myrsv" row, it
    // would show up again behind USERESERVED in the next one.
    KUFree(&Q->F.ReqRsv);
    ASSERT_EQ(SUCCESS, KQOSFlagsFromString(Q, R.Text));
    EXPECT_EQ(R.Want, Flags());
    std::string Out;
    ASSERT_EQ(SUCCESS, KQOSFlagsToString(Q, &Out, 1));
    EXPECT_EQ(R.Shown, Out);
  }
  std::string Blank;
  // This relies on the flags left by the last table row, so a row added at the end changes the
  // expected text.
  KQOSFlagsToString(Q, &Blank, 0);
  EXPECT_EQ("ALLOWWRAP USERESERVED", Blank) << "mode 0 separates by a blank";
  // The last row named USERESERVED without a colon and a name, which sets the flag but stores no
  // reservation.
  EXPECT_STREQ(nullptr, Q->F.ReqRsv);
  EXPECT_EQ(FAILURE, KQOSFlagsFromString(nullptr, "NTR"));
  EXPECT_EQ(FAILURE, KQOSFlagsFromString(Q, nullptr));
}

TEST_F(KQOSCfgTest, ReservationFlagRequiresTheReservationOfTheQosJobs)
{
  ASSERT_EQ(SUCCESS, KQOSFlagsFromString(Q, "USERESERVED:myrsv,PREEMPTEE"));
  EXPECT_STREQ("myrsv", Q->F.ReqRsv);
  // Naming the reservation also sets a job flag in the credential part of the QoS, besides the QoS
  // flag itself.
  EXPECT_EQ(TRUE, bmisset(&Q->F.JobFlags, kjfAdvRsv));
}

TEST_F(KQOSCfgTest, IgnoreFlagsLiftOverrideLimits)
{
  // P selects one of the override policies by member pointer and Kind the limit inside it, so a
  // single loop can check the active, idle and job policies.
  struct Row { const char *Name, *Text; kpu_t *kcredl_t::*P; int Kind; };
  const Row Rows[] = {
    {"jobs per user: active", "IGNJOBPERUSER", &kcredl_t::OverrideActivePolicy, kptMaxJob},
    {"jobs per user: job", "IGNJOBPERUSER", &kcredl_t::OverrideJobPolicy, kptMaxJob},
    {"queued jobs: idle", "IGNJOBQUEUEDPERUSER", &kcredl_t::OverrideIdlePolicy, kptMaxJob},
    {"processors per user", "IGNPROCPERUSER", &kcredl_t::OverrideActivePolicy, kptMaxProc},
    {"system PE", "IGNSYSMAXPE", &kcredl_t::OverrideJobPolicy, kptMaxPE},
    {"system processors: nodes", "IGNSYSMAXPROC", &kcredl_t::OverrideActivePolicy, kptMaxNode},
    {"system PS", "IGNSYSMAXPS", &kcredl_t::OverrideJobPolicy, kptMaxPS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kpu_t *P = Q->L.*R.P;
    // Nothing in the test allocates the policies; they must already exist once KQOSAdd has
    // returned.
    ASSERT_NE(nullptr, P);
    // Soft and hard limits both start at 5, so the -1 expected below can only come from parsing
    // the flag. For IGNSYSMAXPROC the limit checked is the node limit.
    P->SLimit[R.Kind][0] = 5;
    P->HLimit[R.Kind][0] = 5;
    ASSERT_EQ(SUCCESS, KQOSFlagsFromString(Q, R.Text));
    EXPECT_EQ(-1, P->SLimit[R.Kind][0]);
    EXPECT_EQ(-1, P->HLimit[R.Kind][0]);
  }
  // IGNUSER lifts processors per user only when the flag is named itself.
  kqos_t *S = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("silver", &S));
  // The group sets the per-user processor flag, yet this limit stays at 9, while the job limit of
  // the same policy becomes -1.
  S->L.OverrideActivePolicy->HLimit[kptMaxProc][0] = 9;
  ASSERT_EQ(SUCCESS, KQOSFlagsFromString(S, "IGNUSER"));
  EXPECT_EQ(9, S->L.OverrideActivePolicy->HLimit[kptMaxProc][0]);
  EXPECT_EQ(-1, S->L.OverrideActivePolicy->HLimit[kptMaxJob][0]);
}

TEST_F(KQOSCfgTest, QosLinesSetTheirOwnKeys)
{
  ASSERT_EQ(SUCCESS, Line("QOSCFG[gold] QFLAGS=NTR XFWEIGHT=0x10 QTWEIGHT=20 XFTARGET=2.5 "
                          "QTTARGET=1:00:00 SYSPRIO=1000 MAXDAILYELASTICPROCHOURS=2 "
                          "MAXYEARLYELASTICPROCSECONDS=99 EXEMPTLIMIT=MAXJOB,MAXWC "
                          "ACLQTTHRESHOLD=10:00 REQUESTGEOMETRY={2,2}"));
  EXPECT_EQ(TRUE, bmisset(&Q->Flags, kqfNTR));
  EXPECT_EQ(16, Q->XFSWeight) << "C notation";
  EXPECT_EQ(20, Q->QTSWeight);
  EXPECT_DOUBLE_EQ(2.5, Q->XFTarget);
  // The time 1:00:00 is read as hours, minutes and seconds, giving 3600; the 10:00 of the
  // threshold below is minutes and seconds, giving 600.
  EXPECT_EQ(3600, Q->QTTarget);
  EXPECT_EQ(1000, Q->SystemJobPriority);
  // The key ending in HOURS is converted to seconds, 2 * 3600 = 7200, while the one ending in
  // SECONDS is stored as given.
  EXPECT_DOUBLE_EQ(7200, Q->MaxDailyElasticProcSeconds);
  EXPECT_DOUBLE_EQ(99, Q->MaxYearlyElasticProcSeconds);
  EXPECT_EQ(TRUE, bmisset(&Q->ExemptFromLimits, kptMaxJob));
  EXPECT_EQ(TRUE, bmisset(&Q->ExemptFromLimits, kptMaxWC));
  EXPECT_EQ(FALSE, bmisset(&Q->ExemptFromLimits, kptMaxProc));
  EXPECT_EQ(600, Q->QTACLThreshold);
  // The comma inside the braces does not split the value, and the braces are kept.
  EXPECT_STREQ("{2,2}", Q->RequestGeometry);

  // Before the first iteration QFLAGS lines add up; afterwards a line replaces.
  ASSERT_EQ(SUCCESS, Line("QOSCFG[gold] QFLAGS=NOBF"));
  EXPECT_EQ(TRUE, bmisset(&Q->Flags, kqfNTR));
  // From here on a QFLAGS line starts from an empty set, so RUNNOW removes the NTR that had
  // survived the NOBF line.
  KSched.Iteration = 3;
  ASSERT_EQ(SUCCESS, Line("QOSCFG[gold] QFLAGS=RUNNOW"));
  EXPECT_EQ(FALSE, bmisset(&Q->Flags, kqfNTR));
  EXPECT_EQ(TRUE, bmisset(&Q->Flags, kqfRunNow));
}

TEST_F(KQOSCfgTest, RefusedValuesAndUnknownKeys)
{
  // A known start value shows that a refused priority leaves the field untouched. The limit is
  // inclusive: 1000 is accepted in the test above and 1001 fails here.
  Q->SystemJobPriority = 7;
  EXPECT_EQ(FAILURE, KQOSSetAttr(Q, kqaSystemPrio, "1001"));
  EXPECT_EQ(7, Q->SystemJobPriority) << "above 1000 is refused";
  EXPECT_EQ(SUCCESS, KQOSSetAttr(Q, kqaSystemPrio, "-5"));
  EXPECT_EQ(-5, Q->SystemJobPriority);
  // Text after the digits makes the whole number invalid instead of being cut off to 12.
  EXPECT_EQ(FAILURE, KQOSSetAttr(Q, kqaSystemPrio, "12abc"));

  EXPECT_EQ(FAILURE, KQOSProcessConfig(Q, "NOSUCHKEY=1", FALSE)) << "only unknown keys";
  ASSERT_NE(nullptr, Q->MB);
  // The message quotes the whole token with its value, and it is left on the QoS itself in MB.
  EXPECT_STREQ("unknown attribute 'NOSUCHKEY=1' specified", Q->MB->Data);
  EXPECT_EQ(-1, Q->MB->Priority);
  // One known key is enough for success: the unknown one is passed over and QTWEIGHT is still
  // applied.
  EXPECT_EQ(SUCCESS, KQOSProcessConfig(Q, "NOSUCHKEY=1 QTWEIGHT=3", FALSE));
  EXPECT_EQ(3, Q->QTSWeight);
  // Unlike an unknown key, a refused one ends the processing, so QTWEIGHT=4 is never reached and
  // the 3 from the call before remains.
  EXPECT_EQ(FAILURE, KQOSProcessConfig(Q, "BACKLOG=5 QTWEIGHT=4", FALSE));
  EXPECT_EQ(3, Q->QTSWeight) << "a refused key stops the rest of the value";

  // Sixteen reservation names at most; later entries keep their text.
  std::string List;
  // Twenty names, r0 to r19, exceed the sixteen slots; the call still succeeds, with r15 in the
  // last slot.
  for (int I = 0; I < 20; I++)
    List += (I ? "," : "") + std::string("r") + std::to_string(I);
  const std::string Tok = "RSVACCESSLIST=" + List;
  ASSERT_EQ(SUCCESS, KQOSProcessConfig(Q, Tok.c_str(), FALSE));
  EXPECT_STREQ("r0", Q->RsvAccessList[0]);
  EXPECT_STREQ("r15", Q->RsvAccessList[15]);
}

} // namespace
