// Job start priority: components, fallbacks, clamps and bounds; and its breakdown in text and
// XML.
#include "KJobPrio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "../KJobTestUtil.h"
#include "KLog.h"
#include "KTestLog.h"
#include "KPar.h"
#include "KQOS.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Fixed clock value that SetUp puts in KSched.Time, so an age worked out from a date such as N -
// 900 is exactly 900 seconds.
constexpr long KJobPrioTestNow = 1700000000;

// printf into a std::string, for expectations built from the test's own inputs.
std::string KJobPrioTestFmt(const char *Format, ...) __attribute__((format(printf, 1, 2)));
// Output is cut at 511 characters, so long expected lines are joined from several calls.
std::string KJobPrioTestFmt(const char *Format, ...)
{
  char Buf[512];
  va_list Ap;
  va_start(Ap, Format);
  vsnprintf(Buf, sizeof(Buf), Format, Ap);
  va_end(Ap);
  return Buf;
}

std::string KJobPrioTestAttr(const kxml_t *E, const char *Name)
{
  char Buf[256] = {};
  if (KXMLGetAttr(E, Name, nullptr, Buf, sizeof(Buf)) == FAILURE)
    return "<none>";
  return Buf;
}

// Fixture with a global partition G in slot 0, a second partition B, and one job J. Tests hang
// their own local credentials on J and change weights directly in G and B; everything is undone in
// TearDown.
class KJobPrioTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KQOSTableReset();
    // "ALL" has to be added first after the reset: the tests rely on the global partition having
    // index 0, and on B having another index.
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
    ASSERT_EQ(0, G->Index);
    ASSERT_EQ(SUCCESS, KParAdd("batch", &B));
    ASSERT_NE(0, B->Index);
    KSched.Time = KJobPrioTestNow;
    J = Live("7.host");
    ASSERT_NE(nullptr, J);
    ASSERT_NE(nullptr, J->Req[0]);
    // Both limits are set because different factors read them: the expansion factor uses
    // SpecWCLimit[0], while the wall-time and processor-second factors use WCLimit.
    J->SpecWCLimit[0] = 3600;
    J->WCLimit = 3600;
    // Zero gives no queue minutes. A value of -1 would instead make the calculation work out the
    // age from the job's dates.
    J->EffQueueDuration = 0;
  }
  void TearDown() override
  {
    // The credentials and defaults point at local variables of the test body, which no longer
    // exist here. They are dropped before the base class tears the job down.
    J->Credential = kcred_t{};
    KSched.DefaultU = KSched.DefaultG = KSched.DefaultA = nullptr;
    KSched.DefaultQ = nullptr;
    KSched.DefaultC = nullptr;
    KQOSTableReset();
    KParReset();
    KJobTestBase::TearDown();
  }

  // Global weights: every subcomponent 0 but S (weight W), every component 1; priorities
  // below 1 are returned as computed, so the raw sum shows.
  void Only(int S, long W = 1)
  {
    // Just the weights are cleared. Caps, component weights and active bits from earlier calls
    // stay, so a test that needs several subcomponents sets the others after this call, and one
    // that uses caps resets them itself.
    for (long &V : G->FSC.PSW)
      V = 0;
    G->FSC.PSW[S] = W;
    // Credential kinds and the per-credential fairshare kinds count only when their active bit is
    // set; a weight alone would leave them at 0. Subcomponents outside this range, such as
    // kpsFJPU, need no bit.
    if (S >= kpsCU && S <= kpsFC)
      bmset(&G->FSC.PSCIsActive, S);
    bmset(&G->Flags, kpfEnableNegJobPriority);
  }

  double Prio(const kpar_t *P = nullptr)
  {
    // A start value that no test expects, so a call that succeeds without writing the result shows
    // up as a mismatch.
    double V = -12345;
    EXPECT_EQ(SUCCESS, KJobCalcStartPriority(J, P, &V, kpdJob, nullptr, nullptr, kfmHuman, FALSE));
    return V;
  }

  // A fairshare policy with a global usage total of 100 (60 this window, 40 decayed).
  void FairshareOn()
  {
    G->FSC.FSPolicy = kfspDPS;
    G->F.FSUsage[0] = 60;
    G->F.FSFactor = 40;
  }

  kpar_t *G = nullptr;
  kpar_t *B = nullptr;
  kjob_t *J = nullptr;
};

// -- priority

TEST_F(KJobPrioTest, DefaultsGiveQueueMinutesPlusUserPriorityBoundedToOne)
{
  struct Row {
    const char *Name;
    long Queued, UPrio;
    bool NegAllowed;
    double Want;
  };
  // The default weights of queue time and user priority are 1, so the first row is 600 / 60 + 5 =
  // 15. In the second row 659 s is 10.98 minutes and counts as 10.
  const Row Rows[] = {
      {"ten minutes and 5", 600, 5, false, 15},
      {"partial minute rounds down", 659, 0, false, 10},
      {"nothing queued becomes 1", 30, 0, false, 1},
      {"negative sum becomes 1", 0, -50, false, 1},
      // bounded below as above, so the start priority fits a long
      {"negative allowed is bounded", 0, -5000000000000000000L, true, -1000000000},
      {"positive is bounded", 0, 5000000000000000000L, true, 1000000000},
      {"negative allowed stays", 0, -50, true, -50},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->EffQueueDuration = R.Queued;
    J->UPriority = R.UPrio;
    // With the flag off, a sum below 1 is returned as 1; with it on, the sum is kept, down to
    // -1000000000.
    bmsetbool(&G->Flags, kpfEnableNegJobPriority, R.NegAllowed ? TRUE : FALSE);
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
  // Reject-negative also returns negatives unchanged.
  bmunset(&G->Flags, kpfEnableNegJobPriority);
  // The user priority is still -50 and the queue time 0 from the last row, so the same sum that
  // became 1 without a flag is now returned as it is.
  bmset(&G->Flags, kpfRejectNegPrioJobs);
  EXPECT_DOUBLE_EQ(-50, Prio());
}

TEST_F(KJobPrioTest, CredentialPrioritiesCountOnlyForActiveKindsAndFallBackToDefaults)
{
  kgcred_t U{}, DU{}, A{};
  kqos_t Q{};
  U.F.CredPriority = 7;
  DU.F.CredPriority = 100;
  A.F.CredPriority = 30;
  // 9797979797 marks a priority as unset. It must not enter the sum: a credential carrying it
  // takes the default credential's priority or counts nothing.
  Q.F.CredPriority = 9797979797L;
  J->Credential.U = &U;
  J->Credential.A = &A;
  J->Credential.Q = &Q;
  KSched.DefaultU = &DU;
  bmset(&G->Flags, kpfEnableNegJobPriority);

  // Default weights; no kind active: queue time (0) and user priority (0) only.
  EXPECT_DOUBLE_EQ(0, Prio());
  // Kinds are switched on one at a time: the user's 7 appears first, then the account's 30 makes
  // it 37.
  bmset(&G->FSC.PSCIsActive, kpsCU);
  EXPECT_DOUBLE_EQ(7, Prio());
  bmset(&G->FSC.PSCIsActive, kpsCA);
  EXPECT_DOUBLE_EQ(37, Prio());

  struct Row {
    const char *Name;
    kgcred_t *User;
    long UserPrio;
    double Want;
  };
  // The account stays active with 30 throughout, so 37 is 7 + 30 and 130 is the default user's 100
  // + 30. A missing user and a user with an unset priority end in the same default.
  Row Rows[] = {
      {"own priority", &U, 7, 37},
      {"unset own takes the default", &U, 9797979797L, 130},
      {"no user takes the default", nullptr, 0, 130},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    U.F.CredPriority = R.UserPrio;
    J->Credential.U = R.User;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
  // An unset default leaves the factor at 0; the unset QoS priority counts nothing even when
  // its kind is active.
  DU.F.CredPriority = 9797979797L;
  // The job has no user after the last row and the default is unset too, so just the account's 30
  // is left.
  bmset(&G->FSC.PSCIsActive, kpsCQ);
  EXPECT_DOUBLE_EQ(30, Prio());
}

TEST_F(KJobPrioTest, PartitionWeightsAndCapsFallBackToTheGlobalOnes)
{
  // Base value for the rows: priority 10 times subcomponent weight 2 gives 20, with a component
  // weight of 1.
  Only(kpsSUPrio, 2);
  J->UPriority = 10;
  struct Row {
    const char *Name;
    long PartSW, PartCW, PartCap, GlobalCap;
    double Want;
  };
  // A weight of 0 is a real value that switches the component off, which is why inheriting needs
  // KPRIO_WEIGHT_UNSET; for a cap, 0 itself means inherit. Last row: 10 x 2 = 20 is cut to the
  // partition's own 15, then multiplied by component weight 4 to give 60. Weighting before capping
  // would give 15.
  const Row Rows[] = {
      {"unset weights inherit", KPRIO_WEIGHT_UNSET, KPRIO_WEIGHT_UNSET, 0, 0, 20},
      {"own subcomponent weight", 3, KPRIO_WEIGHT_UNSET, 0, 0, 30},
      {"component weight 0 switches off", 3, 0, 0, 0, 0},
      {"own component weight", KPRIO_WEIGHT_UNSET, 4, 0, 0, 80},
      // The cap bounds the component's factor (2 x 10), before the component weight.
      {"cap 0 inherits global cap 5", KPRIO_WEIGHT_UNSET, KPRIO_WEIGHT_UNSET, 0, 5, 5},
      {"own cap 15 bounds the factor", KPRIO_WEIGHT_UNSET, 4, 15, 5, 60},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    B->FSC.PSW[kpsSUPrio] = R.PartSW;
    B->FSC.PCW[kpcServ] = R.PartCW;
    B->FSC.PCC[kpcServ] = R.PartCap;
    G->FSC.PCC[kpcServ] = R.GlobalCap;
    EXPECT_DOUBLE_EQ(R.Want, Prio(B));
  }
  // The global partition itself, and a null partition, read the global values.
  G->FSC.PCC[kpcServ] = 0;
  // B still holds weight 4 and cap 15 from the last row, and 20 shows that neither leaks into
  // these calls. The global cap of 5 had to be cleared first, or the result would be 5.
  EXPECT_DOUBLE_EQ(20, Prio(G));
  EXPECT_DOUBLE_EQ(20, Prio(nullptr));
}

TEST_F(KJobPrioTest, CapsBoundMagnitudesInBothDirections)
{
  Only(kpsSUPrio, 1);
  struct Row {
    const char *Name;
    long UPrio, SCap, CCap;
    double Want;
  };
  // A cap limits the size of the value and keeps its sign: -40 under a cap of 5 becomes -5, not 5.
  // Zero means no cap, while 1 is a real cap, as the last two rows check. A value already within
  // the caps, such as 3, is left alone.
  const Row Rows[] = {
      {"no caps", -40, 0, 0, -40},
      {"subcomponent cap from below", -40, 5, 0, -5},
      {"subcomponent cap from above", 40, 5, 0, 5},
      {"component cap", 40, 0, 7, 7},
      {"cap never raises", 3, 5, 7, 3},
      {"a cap of 1 bounds", -40, 1, 0, -1},
      {"a component cap of 1 bounds", 40, 0, 1, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->UPriority = R.UPrio;
    G->FSC.PSC[kpsSUPrio] = R.SCap;
    G->FSC.PCC[kpcServ] = R.CCap;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
}

TEST_F(KJobPrioTest, QueueDateAndExpansionFactor)
{
  Only(kpsSXF, 1);
  struct Row {
    const char *Name;
    long Queued;
    unsigned long Submit, SysQueue;
    bool UseSysQueue;
    long SpecWC, MinWC;
    double WantXF;
  };
  // A constant, so that N - 900 may initialise the unsigned long fields inside braces; C++ accepts
  // that narrowing only for constant expressions whose value fits.
  const long N = KJobPrioTestNow;
  // The factor is (queued + limit) / limit. A minimum limit replaces just the divisor: 1800 / 600
  // = 3 becomes 1800 / 1200 = 1.5. A limit of 0 divides by 1, giving 300. With duration -1 the age
  // comes from the submit time, 900 s, or from the system queue time, 100 s; a date 500 s ahead
  // counts as an age of 0, so the factor is 1.
  const Row Rows[] = {
      {"queued 1200 of 600", 1200, 0, 0, false, 600, 0, (1200.0 + 600) / 600},
      {"minimum limit divides", 1200, 0, 0, false, 600, 1200, (1200.0 + 600) / 1200},
      {"no walltime divides by one", 300, 0, 0, false, 0, 0, 300},
      {"unknown duration ages from submission", -1, N - 900, N - 100, false, 900, 0,
       (900.0 + 900) / 900},
      {"system queue time when asked", -1, N - 900, N - 100, true, 900, 0, (100.0 + 900) / 900},
      {"future queue date is now", -1, N + 500, 0, false, 900, 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->EffQueueDuration = R.Queued;
    J->SubmitTime = R.Submit;
    J->SystemQueueTime = R.SysQueue;
    bmsetbool(&G->Flags, kpfUseSystemQueueTime, R.UseSysQueue ? TRUE : FALSE);
    J->SpecWCLimit[0] = R.SpecWC;
    G->FSC.XFMinWCLimit = R.MinWC;
    EXPECT_DOUBLE_EQ(R.WantXF, Prio());
    // The calculation also stores the expansion factor in the job.
    EXPECT_DOUBLE_EQ(R.WantXF, J->EffXFactor);
  }
  // A partition's -1 takes the global minimum.
  B->FSC.XFMinWCLimit = -1;
  // The partition's -1 inherits 1200, giving (1200 + 600) / 1200 = 1.5.
  G->FSC.XFMinWCLimit = 1200;
  J->EffQueueDuration = 1200;
  J->SpecWCLimit[0] = 600;
  EXPECT_DOUBLE_EQ(1.5, Prio(B));
  // Zero is a value of the partition's own, not a request to inherit: the global 1200 is ignored
  // and 1800 / 600 = 3 remains.
  B->FSC.XFMinWCLimit = 0;
  EXPECT_DOUBLE_EQ(3, Prio(B));
}

TEST_F(KJobPrioTest, ServiceSubfactors)
{
  struct Row {
    const char *Name;
    int S;
    unsigned long Deadline;
    bool SPV;
    int Starts, Bypass;
    double Want;
  };
  const unsigned long N = KJobPrioTestNow;
  // A deadline 9 s ahead gives 1 / (1 + 9) = 0.1, and one already passed gives the full 1. The
  // date 2140000000 must count like 0, as no deadline at all, rather than as a very distant one.
  const Row Rows[] = {
      {"deadline 9 s ahead", kpsSDeadline, N + 9, false, 0, 0, 0.1},
      {"passed deadline", kpsSDeadline, N - 100, false, 0, 0, 1},
      {"no deadline", kpsSDeadline, 0, false, 0, 0, 0},
      {"never is no deadline", kpsSDeadline, 2140000000UL, false, 0, 0, 0},
      {"policy violation", kpsSSPV, 0, true, 0, 0, 1},
      {"no violation", kpsSSPV, 0, false, 0, 0, 0},
      {"start count", kpsSStartCount, 0, false, 3, 0, 3},
      {"bypass count", kpsSBP, 0, false, 0, 4, 4},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    // The job is shared by the rows, so each row writes every input, including those its own
    // subfactor does not use.
    J->CMaxDate = R.Deadline;
    bmsetbool(&J->Flags, kjfSPViolation, R.SPV ? TRUE : FALSE);
    J->StartCount = R.Starts;
    J->BypassCount = R.Bypass;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
}

TEST_F(KJobPrioTest, QoSTargetsAndWeightAdditions)
{
  kqos_t Q{};
  J->Credential.Q = &Q;
  struct Row {
    const char *Name;
    int S;
    long QTTarget, Queued, Cap;
    double XFTarget, Want;
  };
  // Queued 1800 s of a 3600 s limit: expansion factor 1.5.
  const Row Rows[] = {
      {"half the queue-time target", kpsTQT, 3600, 1800, 0, 0, std::sqrt(1000.0)},
      {"past the queue-time target", kpsTQT, 3600, 7200, 0, 0, 1000},
      {"queue-time target capped", kpsTQT, 3600, 7200, 50, 0, 50},
      {"expansion-factor target ahead", kpsTXF, 0, 1800, 0, 2.0, 4},
      {"expansion-factor target exceeded", kpsTXF, 0, 1800, 0, 1.0, 100000000},
      {"no targets", kpsTQT, 0, 1800, 0, 0, 0},
  };
  // Halfway to the queue-time target gives about 31.6, far below half of the 1000 reached past it;
  // the cap then cuts 1000 to 50. For the expansion factor, 1.5 against a target of 2.0 gives 4,
  // and a target already exceeded gives the fixed 100000000 instead of growing without limit.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    Q.QTTarget = R.QTTarget;
    Q.XFTarget = R.XFTarget;
    J->EffQueueDuration = R.Queued;
    G->FSC.PSC[R.S] = R.Cap;
    // The expected values span 0 to 100000000, so the tolerance scales with them and does not go
    // below 1e-6.
    EXPECT_NEAR(R.Want, Prio(), 1e-6 * std::max(1.0, R.Want));
  }

  // The QoS adds to the queue-time, expansion-factor and processor weights.
  Q.QTTarget = 0;
  Q.XFTarget = 0;
  Only(kpsSQT, 1);
  // Adds to the global weight instead of replacing it: 10 minutes x (1 + 2) = 30.
  Q.QTSWeight = 2;
  J->EffQueueDuration = 600; // 10 minutes, expansion factor (600 + 3600) / 3600
  EXPECT_DOUBLE_EQ(30, Prio());
  // The global expansion-factor weight is 0 after Only(), so the QoS alone switches this factor
  // on: 6 x 4200 / 3600 = 7, for a total of 37.
  Q.XFSWeight = 6;
  EXPECT_DOUBLE_EQ(30 + 6 * (4200.0 / 3600), Prio());
}

TEST_F(KJobPrioTest, FairshareComponentWeightAddsGroupAccountAndQoSNotUser)
{
  Only(kpsSUPrio, 1);
  J->UPriority = 10;
  kgcred_t U{}, Gr{}, A{};
  kqos_t Q{};
  // The user's 100 would be plain to see if it counted: the weight would be 110 and the fairshare
  // part -1100 instead of -100.
  U.FSCWeight = 100;
  Gr.FSCWeight = 2;
  A.FSCWeight = 3;
  Q.FSCWeight = 4;
  J->Credential = {.U = &U, .G = &Gr, .A = &A, .Q = &Q};
  FairshareOn();
  U.F.FSUsage[0] = 30;
  U.F.FSTarget = 20;
  bmset(&G->FSC.PSCIsActive, kpsFU);
  G->FSC.PSW[kpsFU] = 1;
  G->FSC.PCW[kpcFS] = 1;
  // Fairshare factor 20 - 30 = -10, weighted 1 + 2 + 3 + 4 = 10.
  EXPECT_DOUBLE_EQ(10 - 100, Prio());

  // A group's class weight replaces the class subcomponent weight.
  kclass_t C{};
  C.F.CredPriority = 5;
  J->Credential.C = &C;
  bmset(&G->FSC.PSCIsActive, kpsCC);
  G->FSC.PSW[kpsCC] = 1;
  EXPECT_DOUBLE_EQ(10 - 100 + 5, Prio());
  // Replaces the weight of 1: 5 x 3 = 15. Adding the two weights would give 20.
  Gr.ClassSWeight = 3;
  EXPECT_DOUBLE_EQ(10 - 100 + 15, Prio());
}

TEST_F(KJobPrioTest, FairshareTargetModes)
{
  kgcred_t U{}, DU{};
  J->Credential.U = &U;
  Only(kpsFU, 1);
  FairshareOn();
  U.F.FSUsage[0] = 10;
  U.F.FSFactor = 20; // 30 % of the global 100
  struct Row {
    const char *Name;
    double Target;
    KFSTargetEnum Mode;
    bool Relative, CapPrio;
    double DefTarget, Want;
    bool Violation;
  };
  // The user has 30 % against the target, and the factor is target minus usage. A floor turns a
  // negative result into 0 and a ceiling a positive one; with relative usage it is 1 - 30 / 20 =
  // -0.5. An unset mode still compares with the target. A cap mode counts only when cap priority
  // is enabled. The violation flag is expected in just those rows whose result is negative, not
  // wherever usage is above the target.
  const Row Rows[] = {
      {"target below usage", 20, kfstTarget, false, false, 0, -10, true},
      {"target above usage", 50, kfstNONE, false, false, 0, 20, false},
      {"floor keeps positive", 50, kfstFloor, false, false, 0, 20, false},
      {"floor raises negative", 20, kfstFloor, false, false, 0, 0, false},
      {"ceiling lowers positive", 50, kfstCeiling, false, false, 0, 0, false},
      {"ceiling keeps negative", 20, kfstCeiling, false, false, 0, -10, true},
      {"relative usage", 20, kfstTarget, true, false, 0, 1 - 30.0 / 20, true},
      {"cap without cap priority", 20, kfstCapRel, false, false, 0, 0, false},
      {"absolute cap with cap priority", 20, kfstCapAbs, false, true, 0, -10, true},
      {"default credential's target", 0, kfstTarget, false, false, 40, 10, false},
      {"no target anywhere", 0, kfstTarget, false, false, 0, 0, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    U.F.FSTarget = R.Target;
    U.F.FSTargetMode = R.Mode;
    KSched.FSRelativeUsage = R.Relative ? TRUE : FALSE;
    G->FSC.EnableCapPriority = R.CapPrio;
    DU.F.FSTarget = R.DefTarget;
    DU.F.FSTargetMode = kfstTarget;
    // Only the target is borrowed from the default credential; the usage stays the user's own, so
    // the result is 40 - 30 = 10.
    KSched.DefaultU = (R.DefTarget > 0) ? &DU : nullptr;
    // A flag left from an earlier computation is cleared first.
    bmset(&J->Flags, kjfFSViolation);
    EXPECT_DOUBLE_EQ(R.Want, Prio());
    // The flag is kept in two sets, the effective and the specified flags, and both have to agree
    // after each calculation.
    EXPECT_EQ(R.Violation, bmisset(&J->Flags, kjfFSViolation) == TRUE);
    EXPECT_EQ(R.Violation, bmisset(&J->SpecFlags, kjfFSViolation) == TRUE);
  }
}

TEST_F(KJobPrioTest, FairshareNeedsAPolicyAndGlobalUsage)
{
  kgcred_t U{};
  J->Credential.U = &U;
  U.F.FSTarget = 50;
  // Walltime accuracy is what was run divided by what was requested: 80 / 100 = 0.8.
  U.Stat.PSRequest = 100;
  U.Stat.PSRun = 80;
  struct Row {
    const char *Name;
    KFSPolicyEnum Policy;
    double GlobalUsage;
    int S;
    double Want;
  };
  // The user has a target of 50 and no usage, so the first row gives the whole 50. Without a
  // policy or without global usage there is nothing to measure a share against, and the factors
  // are 0.
  const Row Rows[] = {
      {"policy and usage", kfspDPS, 100, kpsFU, 50},
      {"no policy", kfspNONE, 100, kpsFU, 0},
      {"no global usage", kfspDPS, 0, kpsFU, 0},
      {"user walltime accuracy needs fairshare too", kfspNONE, 100, kpsFUWCA, 0},
      {"user walltime accuracy", kfspDPS, 100, kpsFUWCA, 0.8},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    G->FSC.FSPolicy = R.Policy;
    // The decayed part, FSFactor, is left at 0 here, so this number is the whole global usage.
    G->F.FSUsage[0] = R.GlobalUsage;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
}

TEST_F(KJobPrioTest, FairshareUserUsageAndGlobalShares)
{
  kgcred_t U{}, Gr{}, DG{};
  J->Credential.U = &U;
  J->Credential.G = &Gr;
  FairshareOn();
  U.L.ActivePolicy.Usage[kptMaxJob][0] = 3;
  U.L.ActivePolicy.Usage[kptMaxProc][0] = 12;
  U.L.ActivePolicy.Usage[kptMaxPS][0] = 5000;
  U.F.GFSTarget = 50;
  U.F.GFSUsage = 10;
  G->F.GFSUsage = 40;
  DG.F.GFSTarget = 30;
  // The group has usage but no target of its own, so the target of 30 comes from the default
  // group: 30 - 4 / 40 x 100 = 20.
  Gr.F.GFSUsage = 4;
  KSched.DefaultG = &DG;
  struct Row {
    const char *Name;
    int S;
    long JobLimit;
    double Want;
  };
  // A limit of 10 with 3 active jobs leaves 7; a limit of 0 means there is none, and the active
  // jobs are returned as they are. The user's share is 50 - 10 / 40 x 100 = 25. The job has no
  // account, so that factor is skipped.
  const Row Rows[] = {
      {"jobs of the user", kpsFJPU, 0, 3},
      {"jobs left under the limit", kpsFJRPU, 10, 7},
      {"no job limit gives the jobs", kpsFJRPU, 0, 3},
      {"processors of the user", kpsFPPU, 0, 12},
      {"proc-seconds of the user", kpsFPSPU, 0, 5000},
      {"global user share", kpsGFU, 0, 50 - 10.0 / 40 * 100},
      {"global group share from the default target", kpsGFG, 0, 30 - 4.0 / 40 * 100},
      {"no account: skipped", kpsGFA, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    U.L.ActivePolicy.HLimit[kptMaxJob][0] = R.JobLimit;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
  // Without a user the user-based factors stay 0.
  J->Credential.U = nullptr;
  Only(kpsFJPU, 1);
  EXPECT_DOUBLE_EQ(0, Prio());
  // Without global shares the global factors stay 0.
  J->Credential.U = &U;
  // The user's target of 50 is still set, so a result of 0 shows that the factor is skipped, not
  // worked out with a usage of 0.
  G->F.GFSUsage = 0;
  Only(kpsGFU, 1);
  EXPECT_DOUBLE_EQ(0, Prio());
}

TEST_F(KJobPrioTest, FairshareTreeFactorIsUsedAsItIs)
{
  kgcred_t U{};
  J->Credential.U = &U;
  Only(kpsFU, 1);
  FairshareOn();
  U.F.FSUsage[0] = 30;
  U.F.FSTarget = 20; // would give -10 if applied to usage

  // Three different numbers tell the sources apart: 7.5 is the node named Node, 2.5 is the one
  // named Other, and -10 is the plain usage calculation.
  kfs_t TreeFS{}, OtherFS{};
  TreeFS.FSTreeFactor = 7.5;
  OtherFS.FSTreeFactor = 2.5;
  kfst_t Data{}, OtherData{};
  Data.F = &TreeFS;
  OtherData.F = &OtherFS;
  kxml_t *Node = nullptr, *Other = nullptr, *Root = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Node, "user"));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Other, "user"));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&Root, "root"));
  Node->TData = &Data;
  Other->TData = &OtherData;
  // One entry per partition index, with index 0 for the global tree. The entry is the job's place
  // in that partition's tree.
  J->FairShareTree = static_cast<kxml_t **>(kucalloc(__FILE__, __LINE__, KMAX_PAR, sizeof(kxml_t *)));
  ASSERT_NE(nullptr, J->FairShareTree);

  // The partition's own tree.
  B->FSC.ShareTree = Root;
  J->FairShareTree[B->Index] = Node;
  EXPECT_DOUBLE_EQ(7.5, Prio(B));
  // Usage 30 is above the target 20, yet no violation is set, because the tree factor bypasses the
  // comparison with the target.
  EXPECT_FALSE(bmisset(&J->Flags, kjfFSViolation));

  // No node in the partition's tree: the usage and the target apply.
  J->FairShareTree[B->Index] = nullptr;
  // Partition 3 has a node, but B's calculation may not use it until UseAnyPartitionPrio is set.
  J->FairShareTree[3] = Other;
  EXPECT_DOUBLE_EQ(-10, Prio(B));
  // ... unless any partition may give it: the first listed one with a node.
  KSched.UseAnyPartitionPrio = TRUE;
  bmset(&J->PAL, 3);
  EXPECT_DOUBLE_EQ(2.5, Prio(B));
  bmset(&J->CurrentPAL, 1); // a current list: the requested partitions are read instead
  // The specified list is still empty, so the search finds no node and the usage calculation
  // applies again.
  EXPECT_DOUBLE_EQ(-10, Prio(B));
  KSched.UseAnyPartitionPrio = FALSE;
  // The lists and the switch are put back so that the next block starts with no partition listed.
  bmclear(&J->CurrentPAL);
  bmclear(&J->PAL);
  B->FSC.ShareTree = nullptr;
  J->FairShareTree[3] = nullptr;

  // The global tree.
  G->FSC.ShareTree = Root;
  // B has no tree of its own at this point, so the global tree and the node at index 0 are used
  // for it.
  J->FairShareTree[0] = Node;
  EXPECT_DOUBLE_EQ(7.5, Prio(B));
  // A node without data gives 0 and not -10: once a node is found, there is no return to usage and
  // target.
  Node->TData = nullptr;
  EXPECT_DOUBLE_EQ(0, Prio(B));
  Node->TData = &Data;
  G->FSC.ShareTree = nullptr;
  J->FairShareTree[0] = nullptr;

  // No tree for the partition asked for and none global: any listed partition's node, from
  // the requested list unless the current list marks the allowed one.
  KSched.UseAnyPartitionPrio = TRUE;
  J->FairShareTree[3] = Other;
  bmset(&J->SpecPAL, 3);
  EXPECT_DOUBLE_EQ(2.5, Prio(B));
  // Bit KMAX_PAR lies beyond the partition indexes and acts as a mark: the search now reads PAL
  // instead of SpecPAL. PAL is empty, hence -10, until partition 3 is added to it below.
  bmset(&J->CurrentPAL, KMAX_PAR);
  EXPECT_DOUBLE_EQ(-10, Prio(B));
  bmset(&J->PAL, 3);
  EXPECT_DOUBLE_EQ(2.5, Prio(B));
  KSched.UseAnyPartitionPrio = FALSE;
  EXPECT_DOUBLE_EQ(-10, Prio(B));
  J->FairShareTree[3] = nullptr;

  // The entries at 0, 3 and B's index are null again, so the job no longer points at a node when
  // the elements are destroyed.
  KXMLDestroyE(&Node);
  KXMLDestroyE(&Other);
  KXMLDestroyE(&Root);
}

TEST_F(KJobPrioTest, AttributeSubfactorsReadNumbersFromNames)
{
  struct Row {
    const char *Name;
    int S;
    const char *JobName, *AName;
    double Want;
  };
  // Text such as "inf", "nan" and "1e999" is accepted by the standard number conversion and would
  // yield infinity or not-a-number. These names have to read as 0, or one job name would make the
  // whole priority non-finite. The alternate name is read from its first digit onwards, so
  // "run42x" gives 42.
  const Row Rows[] = {
      {"leading job number", kpsAJobID, "1234.host", nullptr, 1234},
      {"no leading number", kpsAJobID, "host.1234", nullptr, 0},
      {"infinite name reads 0", kpsAJobID, "inf.host", nullptr, 0},
      {"not-a-number name reads 0", kpsAJobID, "nan.host", nullptr, 0},
      {"overflowing number reads 0", kpsAJobID, "1e999.host", nullptr, 0},
      {"number from the first digit", kpsAJobName, "j1", "run42x", 42},
      {"no digit in the name", kpsAJobName, "j2", "runx", 0},
      {"no alternate name", kpsAJobName, "j3", nullptr, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    kjob_t *A = Live(R.JobName);
    ASSERT_NE(nullptr, A);
    A->SpecWCLimit[0] = 3600;
    if (R.AName != nullptr)
      KJobSetText(A, A->AName, R.AName);
    double V = -1;
    ASSERT_EQ(SUCCESS, KJobCalcStartPriority(A, nullptr, &V, kpdJob, nullptr, nullptr, kfmHuman, FALSE));
    EXPECT_TRUE(std::isfinite(V));
    EXPECT_DOUBLE_EQ(R.Want, V);
  }
}

TEST_F(KJobPrioTest, ResourceTargets)
{
  kreq_t *RQ = J->Req[0];
  // The requirement adds up to 4 processors, while the rows set TotalProcCount separately. The
  // last row tells them apart: with a target the distance uses TotalProcCount, without one the
  // factor is the 4 from the requirements, not 32.
  RQ->TaskCount = 4;
  RQ->DRes.Procs = 1;
  struct Row {
    const char *Name;
    int PC, Target;
    KFSTargetEnum Mode;
    double Want;
  };
  // The result is minus the distance from the target. A floor penalises only values below it (4 -
  // 16 = -12), a ceiling only values above it (16 - 32 = -16), and a plain target both.
  const Row Rows[] = {
      {"floor, below", 4, 16, kfstFloor, -12},
      {"floor, above", 32, 16, kfstFloor, 0},
      {"ceiling, above", 32, 16, kfstCeiling, -16},
      {"ceiling, below", 4, 16, kfstCeiling, 0},
      {"target, below", 4, 16, kfstTarget, -12},
      {"target, above", 32, 16, kfstTarget, -16},
      {"no target counts processors", 32, 0, kfstNONE, 4},
  };
  Only(kpsRProc, 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->TotalProcCount = R.PC;
    G->PriorityTargetProcCount = R.Target;
    G->PTProcCountTargetMode = R.Mode;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
  // A partition's own target replaces the global one; 0 inherits.
  J->TotalProcCount = 4;
  G->PriorityTargetProcCount = 16;
  G->PTProcCountTargetMode = kfstFloor;
  B->PriorityTargetProcCount = 8;
  B->PTProcCountTargetMode = kfstFloor;
  // Distance from the partition's own 8: 4 - 8 = -4. Once that is 0 again, the global 16 gives
  // -12.
  EXPECT_DOUBLE_EQ(-4, Prio(B));
  B->PriorityTargetProcCount = 0;
  EXPECT_DOUBLE_EQ(-12, Prio(B));

  // Walltime: the limit, or its distance from a target.
  Only(kpsRWallTime, 1);
  // Without a target the limit itself counts. With a target of 7200 the job is 3600 s short, which
  // a floor and a plain target penalise and a ceiling does not.
  EXPECT_DOUBLE_EQ(3600, Prio());
  G->PriorityTargetDuration = 7200;
  G->PTDurationTargetMode = kfstFloor;
  EXPECT_DOUBLE_EQ(-3600, Prio());
  G->PTDurationTargetMode = kfstCeiling;
  EXPECT_DOUBLE_EQ(0, Prio());
  G->PTDurationTargetMode = kfstTarget;
  EXPECT_DOUBLE_EQ(-3600, Prio());
}

TEST_F(KJobPrioTest, WholeNodeRequirementCountsANodesProcessors)
{
  kreq_t *R0 = J->Req[0];
  R0->TaskCount = 2;
  R0->DRes.Procs = -1; // whole nodes
  J->WCLimit = 100;
  // A request of -1 processors has to be replaced by the processors of a node before it is
  // multiplied: 2 tasks x 8 = 16, and 16 x 100 s = 1600. Used as it stands, -1 would give -2 and
  // turn a large job into a penalty.
  KPar[0].MaxPPN = 8;
  struct Row {
    const char *Name;
    int S;
    double Want;
  };
  const Row Rows[] = {
      {"processors", kpsRProc, 2 * 8},
      {"proc-seconds", kpsRPS, 2 * 8 * 100},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    EXPECT_DOUBLE_EQ(R.Want, Prio()) << "a whole-node request gave a negative subfactor";
  }
}

TEST_F(KJobPrioTest, ResourceSumsOverRequirements)
{
  kreq_t *R0 = J->Req[0];
  R0->TaskCount = 2;
  R0->NodeCount = 1;
  R0->DRes.Procs = 2;
  R0->DRes.Mem = 100;
  R0->DRes.Swap = 10;
  R0->DRes.Disk = 50;
  kreq_t *R1 = nullptr;
  // This second requirement gets no swap or disk, so those two sums come from the first one alone,
  // while nodes, processors and memory need both.
  ASSERT_EQ(SUCCESS, KReqCreate(J, &R1));
  R1->TaskCount = 3;
  R1->NodeCount = 2;
  R1->DRes.Procs = 1;
  R1->DRes.Mem = 0;
  R1->ReqMem = 40;
  // The 4 + 3 processors of the two requirements over 100 s give 700 processor-seconds.
  J->WCLimit = 100;
  struct Row {
    const char *Name;
    int S;
    double Want;
  };
  const Row Rows[] = {
      {"nodes", kpsRNode, 1 + 2},
      {"processors", kpsRProc, 2 * 2 + 3 * 1},
      // ReqMem is the whole requirement's memory: not multiplied by its tasks.
      {"memory, requested when none dedicated", kpsRMem, 2 * 100 + 40},
      {"swap", kpsRSwap, 2 * 10},
      {"disk", kpsRDisk, 2 * 50},
      {"proc-seconds", kpsRPS, (2 * 2 + 3 * 1) * 100},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(R.S, 1);
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
}

TEST_F(KJobPrioTest, BoundsAndSystemPriority)
{
  Only(kpsSUPrio, 1);
  struct Row {
    const char *Name;
    long UPrio, SysPrio;
    double Want;
  };
  // A system priority is read in one of two ways. A small number is absolute: it is added to
  // 1000000000 and the computed sum is dropped, so 5 gives 1000000005 whatever the user priority.
  // A number near 2000000000 is an offset from that base: 2000000100 adds 100 and 1999999990 takes
  // away 10, so 40 becomes 30. The computed sum is bounded to 1000000000 before the offset is
  // applied.
  const Row Rows[] = {
      {"above the top is bounded", 3000000000L, 0, 1000000000},
      {"absolute system priority", 3000000000L, 1000000000, 2000000000},
      {"absolute 5", 40, 5, 1000000005},
      {"relative +100 on the bounded value", 3000000000L, 2000000100L, 1000000100},
      {"relative offset below the base", 40, 1999999990L, 30},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->UPriority = R.UPrio;
    J->SystemPrio = R.SysPrio;
    EXPECT_DOUBLE_EQ(R.Want, Prio());
  }
}

// Factors without a weight may be left unread; each weighted one must still count with its
// own value, alone or together with others, whichever others are unweighted.
TEST_F(KJobPrioTest, WeightedAttributeFactorsCountWhateverTheOthersWeigh)
{
  struct Row {
    const char *Name;
    long IDWeight, NameWeight;
    double Want;
  } const Rows[] = {
      {"job number alone", 1, 0, 1234},
      {"alternate name number alone", 0, 1, 42},
      {"both", 1, 1, 1276},
      {"both, weighted apart", 2, 10, 2888},
      {"neither", 0, 0, 0},
  };
  kjob_t *A = Live("1234.host");
  ASSERT_NE(nullptr, A);
  A->SpecWCLimit[0] = 3600;
  KJobSetText(A, A->AName, "run42x");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Only(kpsAJobID, R.IDWeight);
    G->FSC.PSW[kpsAJobName] = R.NameWeight;
    double V = -1;
    ASSERT_EQ(SUCCESS, KJobCalcStartPriority(A, nullptr, &V, kpdJob, nullptr, nullptr, kfmHuman, FALSE));
    EXPECT_DOUBLE_EQ(R.Want, V);
    // Inside a weights scope the same values come out.
    const KJobPrioWeightsScope Scope;
    // The scope belongs to the loop body and ends with it, so the next row's weights are read
    // afresh.
    V = -1;
    ASSERT_EQ(SUCCESS, KJobCalcStartPriority(A, nullptr, &V, kpdJob, nullptr, nullptr, kfmHuman, FALSE));
    EXPECT_DOUBLE_EQ(R.Want, V);
  }
}

// A weights scope keeps each partition's resolved weights apart, and a weight changed after
// the scope ended is seen by the next call.
TEST_F(KJobPrioTest, WeightsScopeKeepsEachPartitionsWeightsAndEndsWithTheScope)
{
  Only(kpsSUPrio, 1);
  // Every weight of B inherits except the user priority's 5, so B gives 3 x 5 = 15 while the
  // global partition gives 3.
  for (long &V : B->FSC.PSW)
    V = KPRIO_WEIGHT_UNSET;
  B->FSC.PSW[kpsSUPrio] = 5;
  J->UPriority = 3;
  const double Global = Prio(), Part = Prio(B);
  ASSERT_DOUBLE_EQ(3, Global);
  ASSERT_DOUBLE_EQ(15, Part);
  {
    const KJobPrioWeightsScope Scope;
    // The calls alternate between the two partitions because a single kept set would hand one
    // partition the other's weights. The inner scope ends on each pass while the outer one goes
    // on, and the next pass must still give the same values.
    for (int I = 0; I < 3; I++) {
      EXPECT_DOUBLE_EQ(Global, Prio());
      EXPECT_DOUBLE_EQ(Part, Prio(B));
      const KJobPrioWeightsScope Inner; // nested: the same kept weights
      EXPECT_DOUBLE_EQ(Part, Prio(B));
    }
  }
  // Changed after both scopes have ended, so the new weights must show at once: 3 x 7 = 21 here
  // and 3 x 2 = 6 below.
  B->FSC.PSW[kpsSUPrio] = 7;
  EXPECT_DOUBLE_EQ(21, Prio(B));
  G->FSC.PSW[kpsSUPrio] = 2;
  EXPECT_DOUBLE_EQ(6, Prio());
}

// The violation flag is cleared in both sets whenever the job no longer violates, set in
// both when it does, and the other flags of the sets are left as they were, from every
// starting state of the two sets and with no fairshare policy at all.
TEST_F(KJobPrioTest, FairshareViolationFlagFollowsEachCalculationInBothSets)
{
  kgcred_t U{};
  J->Credential.U = &U;
  Only(kpsFU, 1);
  U.F.FSUsage[0] = 10;
  U.F.FSFactor = 20; // 30 % of the global 100
  U.F.FSTargetMode = kfstTarget;
  struct Row {
    const char *Name;
    bool Policy;
    double Target;
    bool Violation;
  };
  const Row Rows[] = {
      {"target below usage", true, 20, true},
      {"target above usage", true, 50, false},
      {"no fairshare policy", false, 20, false},
  };
  for (const Row &R : Rows) {
    // The two low bits of Start give the four starting states: bit 0 puts the flag in Flags, bit 1
    // in SpecFlags.
    for (int Start = 0; Start < 4; Start++) {
      const bool InFlags = (Start & 1) != 0, InSpec = (Start & 2) != 0;
      SCOPED_TRACE(std::string(R.Name) + (InFlags ? ", set in the flags" : "") +
                   (InSpec ? ", set in the specified flags" : ""));
      // Both branches are needed because the partition is shared by the rows: without the second
      // one, the policy from the earlier rows would stay on. That row has target 20 under usage
      // 30, which would be a violation under a policy.
      if (R.Policy)
        FairshareOn();
      else
        G->FSC.FSPolicy = kfspNONE;
      U.F.FSTarget = R.Target;
      bmclear(&J->Flags);
      bmclear(&J->SpecFlags);
      // A neighbouring flag in both sets: a calculation that cleared or copied a whole set would
      // lose it or change it.
      bmset(&J->Flags, kjfSPViolation);
      bmset(&J->SpecFlags, kjfSPViolation);
      if (InFlags)
        bmset(&J->Flags, kjfFSViolation);
      if (InSpec)
        bmset(&J->SpecFlags, kjfFSViolation);
      Prio();
      EXPECT_EQ(R.Violation, bmisset(&J->Flags, kjfFSViolation) == TRUE);
      EXPECT_EQ(R.Violation, bmisset(&J->SpecFlags, kjfFSViolation) == TRUE);
      EXPECT_TRUE(bmisset(&J->Flags, kjfSPViolation));
      EXPECT_TRUE(bmisset(&J->SpecFlags, kjfSPViolation));
    }
  }
}

// The trace lines of a calculation come out exactly at the levels they are written at,
// whether the level is the log's or the calling thread's own, and the priority is the same
// at every level.
TEST_F(KJobPrioTest, TraceLinesFollowTheLevelOfTheCallingThread)
{
  struct Line {
    const char *Text;
    int Level;
  };
  // Each piece of trace text with the lowest level at which it must appear; below that level it
  // must be absent.
  const Line Lines[] = {
      {"KJobCalcStartPriority(7.host,", 5}, {"SWeight[", 6},          {"EffQDate is KSched.Time", 6},
      {"XFactor = ", 7},                    {"SFactor[", 7},          {"CFactor = ", 7},
      {"* CFactor[", 6},                    {"pre-bounded priority", 4}, {"calc start priority", 5},
  };
  struct Row {
    int Global, Thread; // Thread -1: none
  };
  // A thread level of 0 or more overrides the log's level both ways: with {0, 7} every line
  // appears though the log is at 0, and with {7, 0} none does though the log is at 7.
  const Row Rows[] = {{0, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1},
                      {0, 7},  {0, 5},  {7, 3},  {7, 0}};
  G->FSC.PSW[kpsSQT] = 1;
  J->EffQueueDuration = 600;
  // Worked out before logging starts, as the reference that each level has to reproduce.
  const double Want = Prio();
  for (const Row &R : Rows) {
    SCOPED_TRACE("log level " + std::to_string(R.Global) + ", thread level " + std::to_string(R.Thread));
    KTestLog Log;
    Log.Start(R.Global);
    double Got = 0;
    {
      // The inner braces end the thread's own level right after the calculation, before the text
      // is read back.
      KLogThreadThresholdScope Scope(R.Thread);
      Got = Prio();
    }
    const std::string Text = Log.Text();
    // The text has been copied by now; logging goes back to 0 so the checks and the next row's
    // set-up run quietly.
    klog.Threshold = 0;
    EXPECT_DOUBLE_EQ(Want, Got);
    const int Level = (R.Thread >= 0) ? R.Thread : R.Global;
    for (const Line &L : Lines)
      EXPECT_EQ(Level >= L.Level, Text.find(L.Text) != std::string::npos) << L.Text;
  }
}

TEST_F(KJobPrioTest, UsageComponentOfRunningJobs)
{
  Only(kpsUExeTime, 1);
  // Started 250 s ago. The start time alone is not enough: an idle job with this same date gets 0,
  // and only the running state makes the time count.
  J->StartTime = KJobPrioTestNow - 250;
  J->State = kjsIdle;
  EXPECT_DOUBLE_EQ(0, Prio());
  J->State = kjsRunning;
  EXPECT_DOUBLE_EQ(250, Prio());
  G->FSC.PCW[kpcUsage] = 2;
  EXPECT_DOUBLE_EQ(500, Prio());
  J->State = kjsIdle;
}

// A plain call leaves unweighted factors unread; a call that builds the breakdown reads
// every factor. Over jobs of several credentials and requirements, and weights that leave
// some of a component's subfactors unweighted, both give the same priority to the bit,
// inside a weights scope or not, also when the inputs change between two calls.
TEST_F(KJobPrioTest, PlainCallGivesTheBreakdownsPriorityWhateverIsUnweighted)
{
  kgcred_t U{}, Gr{}, A{}, DU{};
  kqos_t Q{};
  kclass_t C{};
  U.F.CredPriority = 7;
  Gr.F.CredPriority = -13;
  A.F.CredPriority = 30;
  DU.F.CredPriority = 100;
  Q.F.CredPriority = 5;
  C.F.CredPriority = 11;
  // Credential sets without a user fall back to this default's 100. A plain call therefore cannot
  // skip the user kind merely because the job has no user.
  KSched.DefaultU = &DU;
  kreq_t *R0 = J->Req[0];
  R0->TaskCount = 3;
  R0->NodeCount = 2;
  R0->DRes.Procs = 2;
  R0->DRes.Mem = 100;
  R0->DRes.Swap = 7;
  R0->DRes.Disk = 50;
  J->WCLimit = 900;
  J->TotalProcCount = 6;
  J->UPriority = 3;
  J->EffQueueDuration = 1234;
  KJobSetText(J, J->AName, "run42x");

  // Weights of one row: each listed subfactor with its weight (active when a credential
  // kind), a cap on one subfactor, the resource and credential component weights.
  struct Weight {
    int S;
    long W;
  };
  struct Row {
    const char *Name;
    Weight W[4];
    int CapS;
    long Cap;
    long ResCW, CredCW;
  } const Rows[] = {
      {"queue time only", {{kpsSQT, 1}}, 0, 0, 1, 1},
      {"user credential only", {{kpsCU, 2}}, 0, 0, 1, 1},
      {"class credential only", {{kpsCC, 3}, {kpsSQT, 1}}, 0, 0, 1, 1},
      {"group, negative", {{kpsCG, 1}}, 0, 0, 1, 1},
      {"account and QoS", {{kpsCA, 1}, {kpsCQ, 4}}, 0, 0, 1, 1},
      {"credential under a cap", {{kpsCU, 1}, {kpsCA, 1}}, kpsCA, 10, 1, 1},
      {"credential component unweighted", {{kpsCU, 1}, {kpsSUPrio, 2}}, 0, 0, 1, 0},
      {"nodes only", {{kpsRNode, 1}}, 0, 0, 1, 1},
      {"wall time only", {{kpsRWallTime, 2}, {kpsSQT, 1}}, 0, 0, 1, 1},
      {"processor-seconds under a cap", {{kpsRPS, 1}}, kpsRPS, 1000, 1, 1},
      {"memory and disk", {{kpsRMem, 1}, {kpsRDisk, 3}}, 0, 0, 2, 1},
      {"resource component unweighted", {{kpsRSwap, 5}, {kpsSUPrio, 1}}, 0, 0, 0, 1},
      {"credential and resource", {{kpsCU, 1}, {kpsRProc, 10}, {kpsSQT, 1}}, 0, 0, 1, 1},
      {"job number only", {{kpsAJobID, 2}}, 0, 0, 1, 1},
      {"alternate name number and queue time", {{kpsAJobName, 1}, {kpsSQT, 1}}, 0, 0, 1, 1},
      {"nothing weighted", {}, 0, 0, 1, 1},
  };
  // Asks for the value alone, with neither an XML nor a text output, which lets the calculation
  // pass over unweighted factors.
  auto Plain = [&] {
    double V = -1;
    EXPECT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &V, kpdJob, nullptr, nullptr, kfmHuman,
                                             FALSE));
    return V;
  };
  auto Full = [&] {
    // Starts at -2 where Plain starts at -1, so two calls that both left the value unwritten would
    // not compare as equal.
    double V = -2;
    std::string Text;
    EXPECT_EQ(SUCCESS,
              KJobCalcStartPriority(J, nullptr, &V, kpdJob, nullptr, &Text, kfmHuman, FALSE));
    return V;
  };
  // Compares the bytes, which is stricter than ==: even 0.0 and -0.0 count as different, so a
  // changed order or a skipped addition can show.
  auto Same = [](double A, double B) { return memcmp(&A, &B, sizeof(double)) == 0; };
  struct Creds {
    kgcred_t *U, *G, *A;
    kqos_t *Q;
    kclass_t *C;
  } const Sets[] = {{&U, &Gr, &A, &Q, &C}, {nullptr, &Gr, nullptr, nullptr, &C}, {}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Clears all weights and sets the flag that lets negative sums through, so differences are not
    // hidden by the lower bound of 1.
    Only(kpsNONE, 0);
    for (const Weight &W : R.W) {
      // Rows with fewer than four weights are filled up with zeros, which read as kpsNONE.
      if (W.S == kpsNONE)
        continue;
      G->FSC.PSW[W.S] = W.W;
      if (W.S >= kpsCU && W.S <= kpsFC)
        bmset(&G->FSC.PSCIsActive, W.S);
    }
    if (R.CapS != kpsNONE)
      G->FSC.PSC[R.CapS] = R.Cap;
    G->FSC.PCW[kpcRes] = R.ResCW;
    G->FSC.PCW[kpcCred] = R.CredCW;
    for (const Creds &S : Sets) {
      J->Credential.U = S.U;
      J->Credential.G = S.G;
      J->Credential.A = S.A;
      J->Credential.Q = S.Q;
      J->Credential.C = S.C;
      for (const bool Scoped : {false, true}) {
        SCOPED_TRACE(Scoped ? "in a weights scope" : "no scope");
        // Allocated on the heap so that one loop body can run with and without a scope. It is
        // deleted at the end of its round, because the next credential set starts with a round
        // that must run outside a scope.
        const KJobPrioWeightsScope *Scope = Scoped ? new KJobPrioWeightsScope : nullptr;
        // Two passes: requirements and credential priorities changed between them.
        for (int Pass = 0; Pass < 2; Pass++) {
          // Three tasks and priority 7 become 7 tasks and priority -13. A scope may keep the
          // weights but not the factors, so inputs changed inside it have to be read again.
          R0->TaskCount = 3 + 4 * Pass;
          U.F.CredPriority = 7 - 20 * Pass;
          const double P = Plain(), F = Full();
          EXPECT_TRUE(Same(P, F)) << "pass " << Pass << ": plain " << P << ", full " << F;
        }
        delete Scope;
      }
    }
    // Only() does not touch caps or active bits, so they are cleared here; otherwise the account
    // cap of 10 from one row would still bind in a later one.
    for (long &V : G->FSC.PSC)
      V = 0;
    G->FSC.PSCIsActive = kbitmap_t{};
  }
  // The rows must tell the factors apart: a weighted credential or resource changes the
  // priority (a check that reads none of them would pass the rows above only by luck).
  Only(kpsCC, 3);
  J->Credential.C = &C;
  // The class contributes 3 x 11 = 33, and nothing once it is removed.
  const double WithClass = Plain();
  J->Credential.C = nullptr;
  EXPECT_NE(WithClass, Plain());
  Only(kpsRNode, 1);
  // Two nodes against five further down, with a weight of 1.
  const double TwoNodes = Plain();
  R0->NodeCount = 5;
  EXPECT_NE(TwoNodes, Plain());
  J->Credential = kcred_t{};
}

TEST_F(KJobPrioTest, RefusesMissingJobOrOutput)
{
  double V = -1;
  // A refused call still sets the value to 0, so the caller does not go on with its old content.
  EXPECT_EQ(FAILURE, KJobCalcStartPriority(nullptr, nullptr, &V, kpdJob, nullptr, nullptr, kfmHuman, FALSE));
  EXPECT_EQ(0, V);
  V = -1;
  // Header mode does not need a job; it is refused here because there is no output to write to.
  EXPECT_EQ(FAILURE, KJobCalcStartPriority(nullptr, nullptr, &V, kpdHeader, nullptr, nullptr, kfmHuman, FALSE));
  EXPECT_EQ(0, V);
  EXPECT_EQ(FAILURE, KJobCalcStartPriority(nullptr, nullptr, nullptr, kpdFooter, nullptr, nullptr, kfmXML, FALSE));
  // An XML format with only a text output still has no output.
  std::string S;
  EXPECT_EQ(FAILURE, KJobCalcStartPriority(nullptr, nullptr, nullptr, kpdHeader, nullptr, &S, kfmXML, FALSE));
  EXPECT_EQ("", S);
  // A null job in job mode creates no XML root.
  kxml_t *RE = nullptr;
  EXPECT_EQ(FAILURE, KJobCalcStartPriority(nullptr, nullptr, nullptr, kpdJob, &RE, nullptr, kfmXML, FALSE));
  EXPECT_EQ(nullptr, RE);
  // A job row without an output still computes the priority.
  J->EffQueueDuration = 600;
  // Ten minutes at the default weight of 1 give 10, whichever format was asked for.
  EXPECT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &V, kpdJob, nullptr, nullptr, kfmXML, FALSE));
  EXPECT_DOUBLE_EQ(10, V);
}

// -- breakdown

class KJobPrioShowTest : public KJobPrioTest {
 protected:
  // Header, Row and Footer act as one table, and the order matters: the header starts new totals
  // and settles which columns are shown, each row adds its factors to the totals, and the footer
  // turns them into percentages. These totals live outside the helpers, between the calls.
  std::string Header(const kpar_t *P = nullptr)
  {
    std::string S;
    EXPECT_EQ(SUCCESS, KJobCalcStartPriority(nullptr, P, nullptr, kpdHeader, nullptr, &S, kfmHuman, FALSE));
    return S;
  }
  std::string Row(kjob_t *Job, kbool_t ShowName = FALSE)
  {
    std::string S;
    double V = 0;
    EXPECT_EQ(SUCCESS, KJobCalcStartPriority(Job, nullptr, &V, kpdJob, nullptr, &S, kfmHuman, ShowName));
    return S;
  }
  std::string Footer()
  {
    std::string S;
    EXPECT_EQ(SUCCESS, KJobCalcStartPriority(nullptr, nullptr, nullptr, kpdFooter, nullptr, &S, kfmHuman, FALSE));
    return S;
  }
  // Start of the header and footer lines: a label 20 wide, a value 10 wide and one mark character.
  static std::string Lead(const char *Label, const char *Value, char Mark)
  {
    return KJobPrioTestFmt("%-20s %10s%c ", Label, Value, Mark);
  }
};

TEST_F(KJobPrioShowTest, DefaultHeaderShowsQueueTimeAndUserPriority)
{
  const long W = G->FSC.PSW[kpsSQT], UW = G->FSC.PSW[kpsSUPrio], CW = G->FSC.PCW[kpcServ];
  const std::string Want = Lead("Job", "PRIORITY", '*') + "  Serv(QTime:UPrio)\n" +
                           KJobPrioTestFmt("%20s %10s  ", "Weights", "--------") +
                           KJobPrioTestFmt(" %5ld(%5ld:%5ld)", CW, W, UW) + "\n\n";
  EXPECT_EQ(Want, Header());
  // The expected text is built from the current weights, so it would follow a changed default
  // unnoticed; this line pins the defaults to 1.
  EXPECT_NE(std::string::npos, Want.find("     1(    1:    1)"));
}

TEST_F(KJobPrioShowTest, HeaderListsActiveKindsInColumnOrder)
{
  bmset(&G->FSC.PSCIsActive, kpsCU);
  bmset(&G->FSC.PSCIsActive, kpsFG);
  G->FSC.PSW[kpsRNode] = 7;
  G->FSC.PCW[kpcRes] = 3;
  // Columns come as Cred, FS, Serv, Res, independent of the order in which they were set above.
  // The 1000 is the default weight of the group fairshare kind, which the test leaves as it is.
  const std::string Want =
      Lead("Job", "PRIORITY", '*') + "  Cred( User)    FS(Group)  Serv(QTime:UPrio)   Res( Node)\n" +
      KJobPrioTestFmt("%20s %10s  ", "Weights", "--------") +
      KJobPrioTestFmt(" %5ld(%5ld) %5ld(%5ld) %5ld(%5ld:%5ld) %5ld(%5ld)", 1L, 1L, 1L, 1000L,
                      1L, 1L, 1L, 3L, 7L) +
      "\n\n";
  EXPECT_EQ(Want, Header());
}

TEST_F(KJobPrioShowTest, AnyQoSQueueTimeWeightShowsTheColumn)
{
  G->FSC.PSW[kpsSQT] = 0;
  EXPECT_EQ(std::string::npos, Header().find("QTime"));
  KUStrCpy(KQOS[9].Name, "fast", KMAX_NAME);
  // One QoS with a queue-time weight is enough to show the column for everybody, although the
  // weight printed in it is still the global 0.
  KQOS[9].QTSWeight = 4;
  const std::string H = Header();
  EXPECT_NE(std::string::npos, H.find("  Serv(QTime:UPrio)"));
  EXPECT_NE(std::string::npos, H.find(KJobPrioTestFmt(" %5ld(%5ld:%5ld)", 1L, 0L, 1L)));
  // The footer keeps the displayed column, at 0.
  J->UPriority = 10;
  // The user priority of 10 is this row's whole sum, so the footer gives it 100.0 and the queue
  // time 0.0.
  Row(J);
  EXPECT_NE(std::string::npos, Footer().find("100.0(  0.0:100.0)"));
  // The same for the expansion factor.
  EXPECT_EQ(std::string::npos, Header().find("XFctr"));
  KQOS[9].XFSWeight = 2;
  EXPECT_NE(std::string::npos, Header().find("  Serv(QTime:XFctr:UPrio)"));
  // With the service component switched off nothing shows.
  G->FSC.PCW[kpcServ] = 0;
  EXPECT_EQ(std::string::npos, Header().find("Serv"));
}

TEST_F(KJobPrioShowTest, RowShowsFactorsCutToFiveColumns)
{
  Only(kpsSUPrio, 1);
  G->FSC.PSW[kpsSXF] = 1;
  J->UPriority = 123456;
  J->EffQueueDuration = 1800; // expansion factor (1800 + 3600) / 3600 = 1.5
  const double Prio = 123456 + 1.5;
  // Cells are cut to five characters, not rounded: "123456.0" is shown as "12345". Only the
  // PRIORITY column carries the full number.
  const std::string Want =
      KJobPrioTestFmt("%-20s %10.0f%c ", J->Name, Prio, ' ') +
      KJobPrioTestFmt(" %5.5s(%5.5s:%5.5s)", "100.0", "1.5", "123456.0") + "\n";
  // Called for its effect on the column choice, which the row after it depends on; its text is not
  // needed.
  Header();
  EXPECT_EQ(Want, Row(J));
  EXPECT_NE(std::string::npos, Want.find("100.0(  1.5:12345)"));

  // The alternate name goes in front when asked for.
  KJobSetText(J, J->AName, "myjob");
  // The combined text "myjob(7.host)" takes the place of the plain name in the same 20 columns.
  EXPECT_EQ(0u, Row(J, TRUE).find(KJobPrioTestFmt("%-20s", "myjob(7.host)")));
  EXPECT_EQ(0u, Row(J, FALSE).find(KJobPrioTestFmt("%-20s ", "7.host")));
  KJobSetText(J, J->AName, nullptr);
}

TEST_F(KJobPrioShowTest, RowShowsSystemPriorityAndUnboundedSum)
{
  Only(kpsSUPrio, 1);
  // Only() has just set this flag; it is taken off again so that the lower bound of 1 applies to
  // the returned value.
  bmunset(&G->Flags, kpfEnableNegJobPriority);
  struct Case {
    const char *Name;
    long UPrio, SysPrio;
    double Shown;
    char Mark;
  };
  // The mark '*' appears whenever a system priority is set, absolute or relative. The relative one
  // gives 40 + 100 = 140, and the sum of -50 is printed although the returned value is 1.
  const Case Cases[] = {
      {"absolute 5", 40, 5, 1000000005, '*'},
      {"negative sum shown unbounded", -50, 0, -50, ' '},
      {"relative offset", 40, 2000000100L, 140, '*'},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    J->UPriority = C.UPrio;
    J->SystemPrio = C.SysPrio;
    std::string S;
    double V = 0;
    ASSERT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &V, kpdJob, nullptr, &S, kfmHuman, FALSE));
    // Position 0 checks the start of the line only; the factor cells after it are covered by other
    // tests.
    EXPECT_EQ(0u, S.find(KJobPrioTestFmt("%-20s %10.0f%c ", J->Name, C.Shown, C.Mark))) << S;
  }
  // The returned value of the negative sum is bounded, the shown one is not.
  J->UPriority = -50;
  J->SystemPrio = 0;
  EXPECT_DOUBLE_EQ(1, Prio());
}

TEST_F(KJobPrioShowTest, FooterAveragesOverRowsWeightedByPriority)
{
  Only(kpsSUPrio, 1);
  G->FSC.PSW[kpsSQT] = 2;
  Header();
  // Job one: 30 minutes (x2 = 60) and user priority 20; job two: 0 minutes and 20.
  J->EffQueueDuration = 1800;
  J->UPriority = 20;
  Row(J);
  kjob_t *J2 = Live("8.host");
  ASSERT_NE(nullptr, J2);
  J2->SpecWCLimit[0] = 3600;
  J2->UPriority = 20;
  Row(J2);
  // Job one has 30 x 2 + 20 = 80 and job two has 20, so the total is 100. The service component
  // then has 100.0, queue time 60.0 and user priority 40.0. Averaging each job's own percentages
  // instead would give queue time 37.5.
  const double Total = (60 + 20) + 20;
  const std::string Want = "\n" + Lead("Percent Contribution", "--------", ' ') +
                           KJobPrioTestFmt(" %5.5s(%5.5s:%5.5s)",
                                           KJobPrioTestFmt("%3.1f", (30 * 2 + 20 + 20) * 100 / Total).c_str(),
                                           KJobPrioTestFmt("%3.1f", 2 * 30 * 100 / Total).c_str(),
                                           KJobPrioTestFmt("%3.1f", (20 + 20) * 100 / Total).c_str()) +
                           "\n\n* indicates absolute/relative system prio set on job\n";
  EXPECT_EQ(Want, Footer());

  // A new header starts new totals: rows of priority 0 give 0.0 everywhere.
  Header();
  J->EffQueueDuration = 0;
  J->UPriority = 0;
  // The total is 0 here, since negative and zero sums are allowed by Only(), so the percentages
  // have to come out as 0.0 without a division by zero.
  Row(J);
  const std::string Zero = Footer();
  EXPECT_NE(std::string::npos, Zero.find("   0.0(  0.0:  0.0)")) << Zero;
}

TEST_F(KJobPrioShowTest, CellsGrowToHoldEverySubcomponent)
{
  // Switches on the whole fairshare range at once, which makes the longest cell of the table.
  for (int S = kpsFU; S <= kpsFPSPU; S++) {
    G->FSC.PSW[S] = 100000 + S; // six digits: wider than the five columns
    bmset(&G->FSC.PSCIsActive, S);
  }
  std::string Labels, Weights;
  // Indexed by S - kpsFU, so the labels must stay in the order of the subcomponents; each is
  // right-aligned to five characters.
  const char *Want[] = {" User", "Group", "Accnt", "  QOS", "Class", "GUser", " GGrp",
                        "GAcct", "  WCA", "  JPU", " JRPU", "  PPU", " PSPU"};
  for (int S = kpsFU; S <= kpsFPSPU; S++) {
    Labels += std::string(S > kpsFU ? ":" : "") + Want[S - kpsFU];
    // A width of 5 is a minimum, so six-digit weights such as 100000 + S are printed whole in the
    // header, whereas the factors in a row are cut.
    Weights += (S > kpsFU ? ":" : "") + KJobPrioTestFmt("%5ld", 100000L + S);
  }
  const std::string H = Header();
  EXPECT_NE(std::string::npos, H.find("    FS(" + Labels + ")")) << H;
  EXPECT_NE(std::string::npos, H.find(KJobPrioTestFmt(" %5ld(%s)", 1L, Weights.c_str()))) << H;

  // No fairshare policy is set, so each of these factors is 0.0 in spite of its large weight.
  J->UPriority = 1;
  const std::string R = Row(J);
  std::string Zeros;
  for (int S = kpsFU; S <= kpsFPSPU; S++)
    Zeros += (S > kpsFU ? ":" : "") + std::string("  0.0");
  EXPECT_NE(std::string::npos, R.find("  0.0(" + Zeros + ")")) << R;
}

TEST_F(KJobPrioShowTest, XMLHeaderListsEveryWeightAndCap)
{
  G->FSC.PCC[kpcRes] = 9;
  G->FSC.PSC[kpsRMem] = 4;
  // The partition's own weight of 6 must appear in its header, while the cap of 4, set only
  // globally, is inherited.
  B->FSC.PSW[kpsRMem] = 6;
  kxml_t *RE = nullptr;
  ASSERT_EQ(SUCCESS, KJobCalcStartPriority(nullptr, B, nullptr, kpdHeader, &RE, nullptr, kfmXML, FALSE));
  ASSERT_NE(nullptr, RE);
  EXPECT_STREQ("Data", RE->Name);
  // The tree is Data, then one job element, then the components, then their subcomponents; the
  // header's job element is called "template".
  ASSERT_EQ(1, RE->CCount);
  const kxml_t *JE = RE->C[0];
  EXPECT_STREQ("job", JE->Name);
  EXPECT_EQ("template", KJobPrioTestAttr(JE, "name"));
  // Index 0 is not a component, so there are kpcLAST - 1 of them, and component C is found at
  // child C - 1.
  ASSERT_EQ(kpcLAST - 1, JE->CCount);
  const char *CNames[] = {"", "service", "target", "credential", "attribute", "fairshare",
                          "resource", "usage"};
  // Indexed by component number, with an unused 0 in front. A subcomponent added to the
  // calculation must be added to these counts too.
  const int SubCount[] = {0, 7, 2, 5, 5, 13, 8, 4};
  for (int C = 1; C < kpcLAST; C++) {
    SCOPED_TRACE(CNames[C]);
    const kxml_t *PC = JE->C[C - 1];
    EXPECT_EQ(CNames[C], KJobPrioTestAttr(PC, "name"));
    EXPECT_EQ("1", KJobPrioTestAttr(PC, "value"));
    EXPECT_EQ(C == kpcRes ? "9" : "0", KJobPrioTestAttr(PC, "cap"));
    EXPECT_EQ(SubCount[C], PC->CCount);
  }
  const kxml_t *Res = JE->C[kpcRes - 1];
  // Memory is the third resource, after nodes and processors, hence child 2.
  const kxml_t *Mem = Res->C[2];
  EXPECT_EQ("memory", KJobPrioTestAttr(Mem, "name"));
  EXPECT_EQ("6", KJobPrioTestAttr(Mem, "value"));
  EXPECT_EQ("4", KJobPrioTestAttr(Mem, "cap"));
  // The attribute component lists its own subcomponents, not the fairshare ones.
  EXPECT_EQ("jobid", KJobPrioTestAttr(JE->C[kpcAttr - 1]->C[2], "name"));
  KXMLDestroyE(&RE);
}

TEST_F(KJobPrioShowTest, XMLRowListsAllFactorsAndPriorities)
{
  Only(kpsSUPrio, 1);
  J->UPriority = 40;
  J->SystemPrio = 2000000100L;
  kxml_t *RE = nullptr;
  double V = 0;
  ASSERT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &V, kpdJob, &RE, nullptr, kfmXML, FALSE));
  ASSERT_NE(nullptr, RE);
  ASSERT_EQ(1, RE->CCount);
  const kxml_t *JE = RE->C[0];
  EXPECT_EQ("7.host", KJobPrioTestAttr(JE, "name"));
  // The relative offset is already included: 40 + 100 = 140, printed with six decimals.
  EXPECT_EQ(KJobPrioTestFmt("%f", 40.0 + 100), KJobPrioTestAttr(JE, "StartPriority"));
  EXPECT_EQ("+100", KJobPrioTestAttr(JE, "SysPrio"));
  ASSERT_EQ(kpcLAST - 1, JE->CCount);
  int Subs = 0;
  for (int C = 0; C < JE->CCount; C++)
    Subs += JE->C[C]->CCount;
  // Every subcomponent is listed although only one has a weight, unlike the text table, which
  // shows just the weighted columns.
  EXPECT_EQ(kpsLAST - 1, Subs);
  // The second index is the position inside the service component, counted from kpsSQT, its first
  // subcomponent.
  const kxml_t *UP = JE->C[kpcServ - 1]->C[kpsSUPrio - kpsSQT];
  EXPECT_EQ("userprior", KJobPrioTestAttr(UP, "name"));
  EXPECT_EQ(KJobPrioTestFmt("%f", 40.0), KJobPrioTestAttr(UP, "value"));

  // A second row goes under the same root; without a system priority there is no SysPrio.
  J->SystemPrio = 0;
  // The root now exists, so the call appends to it instead of creating another one.
  ASSERT_EQ(SUCCESS, KJobCalcStartPriority(J, nullptr, &V, kpdJob, &RE, nullptr, kfmXML, FALSE));
  ASSERT_EQ(2, RE->CCount);
  EXPECT_EQ("<none>", KJobPrioTestAttr(RE->C[1], "SysPrio"));
  // The XML footer adds nothing.
  ASSERT_EQ(SUCCESS, KJobCalcStartPriority(nullptr, nullptr, nullptr, kpdFooter, &RE, nullptr, kfmXML, FALSE));
  EXPECT_EQ(2, RE->CCount);
  KXMLDestroyE(&RE);
}

} // namespace
