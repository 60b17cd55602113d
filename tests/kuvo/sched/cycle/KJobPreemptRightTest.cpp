#include "KJobPreemptRight.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KNL.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// A fixed clock value keeps elapsed times exact, so the second counts in the expected messages can
// be written as constants.
constexpr long KJPRT_NOW = 1700000000;

// What the soft-limit check was asked and what it answers.
struct KJPRTLimitCall {
  const kjob_t *J;
  KPolicyTypeEnum PLevel;
  const kpar_t *P;
  bool ActiveOnly;
};
std::vector<KJPRTLimitCall> KJPRTLimitCalls;
// The answer given to the code under test. SetUp puts it back to SUCCESS, so a case that wants the
// preemptor to be over its limits must set FAILURE in its own setup.
int KJPRTLimitRC = SUCCESS;

int KJPRTCheckLimits(const kjob_t *J, KPolicyTypeEnum PLevel, const kpar_t *P,
                     const kbitmap_t *BM, long *, unsigned char *, char *)
{
  // A null bitmap counts as not active-only instead of being read.
  bool ActiveOnly = BM != nullptr && bmisset(BM, klActive);
  // Every level from klNONE to klSystem must agree: klActive set and all the others clear. One
  // extra bit turns ActiveOnly false and ends the loop, so the flag means "exactly this bit", not
  // "at least this bit".
  for (int L = klNONE; ActiveOnly && L <= klSystem; L++)
    ActiveOnly = (L == klActive) == static_cast<bool>(bmisset(BM, L));
  KJPRTLimitCalls.push_back({J, PLevel, P, ActiveOnly});
  return KJPRTLimitRC;
}

// What the idle node list was asked, and the task count it reports per requirement (by the
// requirement's Index).
struct KJPRTINLCall {
  const kreq_t *RQ;
  const knl_t *FNL;
  int PIndex;
};
std::vector<KJPRTINLCall> KJPRTINLCalls;
// Indexed by requirement Index. The zeros from SetUp mean no idle tasks, so a test of a task
// requirement has to fill in its slot first.
std::array<int, KMAX_REQ_PER_JOB> KJPRTIdleTC{};

int KJPRTGetINL(const kjob_t *J, const kreq_t *RQ, const knl_t *FNL, knl_t *, int PIndex,
                int *NodeCount, int *TaskCount)
{
  // A call without a job fails before anything is recorded, so KJPRTINLCalls holds only calls that
  // named a job.
  if (J == nullptr)
    return FAILURE;
  KJPRTINLCalls.push_back({RQ, FNL, PIndex});
  if (NodeCount != nullptr)
    *NodeCount = 1;
  if (TaskCount != nullptr)
    *TaskCount = KJPRTIdleTC[RQ->Index];
  return SUCCESS;
}

// A preemptor "boss" (start priority 100 everywhere) and a running preemptee "victim"
// (priority 10, started 1000 s ago, 3000 s left, marked preemptible) that the rules let go
// until a case changes something. Credentials are made on demand.
class KJobPreemptRightTest : public ::testing::Test {
 public:
  // Also called by KJPRTRun before each table row, so it must rebuild all the state that a row may
  // have changed, including the recorded calls and canned answers.
  void SetUp() override
  {
    // The resets have to come before the writes to KSched and KPar below, which they would
    // otherwise undo.
    KSchedReset();
    KParReset();
    KSched.Time = KJPRT_NOW;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KPar[0].Index = 0;
    // Partition 2 gives the tests a second priority slot whose value can differ from partition 0.
    // Its name shows up in the refusal text, which proves which partition was compared.
    KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    KJPRTLimitCalls.clear();
    KJPRTLimitRC = SUCCESS;
    KJPRTINLCalls.clear();
    KJPRTIdleTC.fill(0);
    kjobpreemptrightcalls_t Calls{};
    Calls.CheckLimits = KJPRTCheckLimits;
    Calls.GetINL = KJPRTGetINL;
    KJobPreemptRightSetCalls(&Calls);

    // The jobs are blanked before the priorities are filled, because assigning a new kjob_t also
    // replaces its PStartPriority.
    Boss = kjob_t{};
    Victim = kjob_t{};
    KUStrCpy(Boss.Name, "boss", sizeof(Boss.Name));
    KUStrCpy(Victim.Name, "victim", sizeof(Victim.Name));
    BossPrio.fill(100);
    VictimPrio.fill(10);
    Boss.State = kjsIdle;
    Victim.State = kjsRunning;
    // With the clock at KJPRT_NOW the preemptee has run 1000 seconds. The minimum and maximum time
    // cases are all measured against that number.
    Victim.StartTime = KJPRT_NOW - 1000;
    Victim.RemainingTime = 3000;
    // Only the effective flag in Flags is set. The requested flag in SpecFlags stays clear because
    // it changes how priorities and violations are judged.
    bmset(&Victim.Flags, kjfPreemptee);
  }
  void TearDown() override
  {
    Boss.PStartPriority.Clear();
    Victim.PStartPriority.Clear();
    KJobPreemptRightSetCalls(nullptr);
    KParReset();
    KSchedReset();
  }

  kqos_t *QoS(const char *Name)
  {
    auto Q = std::make_unique<kqos_t>();
    KUStrCpy(Q->Name, Name, sizeof(Q->Name));
    QoSs.push_back(std::move(Q));
    return QoSs.back().get();
  }
  kclass_t *Class()
  {
    Classes.push_back(std::make_unique<kclass_t>());
    return Classes.back().get();
  }
  kgcred_t *Cred()
  {
    Creds.push_back(std::make_unique<kgcred_t>());
    return Creds.back().get();
  }
  // Passes the priority currently in partition 0 of the preemptor, read at call time, so a case
  // may change the slot in its setup and still have it count.
  int Can(const kpar_t *P = nullptr) { return KJobCanPreempt(&Boss, &Victim, BossPrio[0], P, Msg); }

  kjob_t Boss{}, Victim{};
  // The jobs' start priority slots, written and read as an array.
  struct KJPRTPrio {
    kjob_t &J;
    struct Slot {
      kjob_t &J;
      int I;
      Slot &operator=(long V)
      {
        // A refused write fails the test here, instead of leaving a wrong priority to cause a
        // puzzling verdict later.
        EXPECT_TRUE(J.PStartPriority.Set(I, V));
        return *this;
      }
      operator long() const { return J.PStartPriority[I]; }
    };
    Slot operator[](int I) { return {J, I}; }
    void fill(long V)
    {
      // The bound is inclusive: slots 0 to KMAX_PAR are written, KMAX_PAR + 1 in all.
      for (int I = 0; I <= KMAX_PAR; I++)
        (*this)[I] = V;
    }
  };
  // These hold references to Boss and Victim, so the jobs must be declared first. SetUp assigns to
  // the jobs in place, which keeps the references valid from one row to the next.
  KJPRTPrio BossPrio{Boss}, VictimPrio{Victim};
  // Owned through pointers so that addresses handed out stay valid as the vector grows. TearDown
  // does not empty these vectors; objects from earlier rows live until the fixture is destroyed,
  // and each request makes a new one.
  std::vector<std::unique_ptr<kqos_t>> QoSs;
  std::vector<std::unique_ptr<kclass_t>> Classes;
  std::vector<std::unique_ptr<kgcred_t>> Creds;
  char Msg[KMAX_LINE] = {};
};

// One table row. Setup changes the freshly built fixture, and WantMsg is the full expected text,
// empty when preemption is allowed.
struct KJPRTCase {
  const char *Name;
  std::function<void(KJobPreemptRightTest &)> Setup;
  int Want;
  const char *WantMsg;
};

// Runs a row between its own SetUp and TearDown, so rows cannot affect each other and may be
// reordered. The caller must have torn the fixture down beforehand.
void KJPRTRun(KJobPreemptRightTest &T, const KJPRTCase &C)
{
  SCOPED_TRACE(C.Name);
  T.SetUp();
  C.Setup(T);
  // Old text is planted so that the empty message expected on success proves the call cleared the
  // buffer.
  KUStrCpy(T.Msg, "stale text", KMAX_LINE);
  EXPECT_EQ(C.Want, T.Can());
  EXPECT_STREQ(C.WantMsg, T.Msg);
  T.TearDown();
}

} // namespace

using KJPRTF = KJobPreemptRightTest;

// The rows stay near the limits on purpose: one value that is just allowed and one that is just
// refused pin down whether a comparison is strict. Rows that break several rules at once fix the
// order in which the rules are checked.
TEST_F(KJobPreemptRightTest, PreempteeStateAndTimeRules)
{
  const KJPRTCase Cases[] = {
    {"baseline may preempt", [](KJPRTF &) {}, TRUE, ""},
    {"no preemptee flag wins over everything",
     [](KJPRTF &T) {
       // Three rules are broken together. The flag message must win over both the canceled and the
       // suspended one.
       bmunset(&T.Victim.Flags, kjfPreemptee);
       bmset(&T.Victim.IFlags, kjifWasCanceled);
       T.Victim.State = kjsSuspended;
     },
     FALSE, "preemptee flag not set"},
    {"a requested preemptee flag alone is not the effective one",
     [](KJPRTF &T) {
       bmunset(&T.Victim.Flags, kjfPreemptee);
       bmset(&T.Victim.SpecFlags, kjfPreemptee);
     },
     FALSE, "preemptee flag not set"},
    {"canceled before suspended",
     [](KJPRTF &T) {
       bmset(&T.Victim.IFlags, kjifWasCanceled);
       T.Victim.State = kjsSuspended;
     },
     FALSE, "preemptee has been canceled"},
    {"suspended", [](KJPRTF &T) { T.Victim.State = kjsSuspended; }, FALSE, "job is suspended"},
    {"failed attempt", [](KJPRTF &T) { bmset(&T.Victim.IFlags, kjifPreemptFailed); }, FALSE,
     "previous preempt attempt failed"},
    {"job minimum not reached", [](KJPRTF &T) { T.Victim.MinPreemptTime = 1500; }, FALSE,
     "job will not reach preempt min time for 500 seconds"},
    {"job minimum exactly reached", [](KJPRTF &T) { T.Victim.MinPreemptTime = 1000; }, TRUE, ""},
    {"job minimum wins over a longer QoS minimum",
     [](KJPRTF &T) {
       // The preemptee has run 1000 seconds, which meets its own 900 but not the 5000 of the QoS.
       // Success shows that the job value replaces the QoS value and that the larger of the two is
       // not taken.
       T.Victim.MinPreemptTime = 900;
       T.Victim.Credential.Q = T.QoS("q");
       T.Victim.Credential.Q->PreemptMinTime = 5000;
     },
     TRUE, ""},
    {"QoS minimum when the job has none",
     [](KJPRTF &T) {
       T.Victim.Credential.Q = T.QoS("q");
       T.Victim.Credential.Q->PreemptMinTime = 1200;
       // The scheduler's 10 seconds would already be met, so the 200 missing seconds (1200 - 1000)
       // can only come from the QoS.
       KSched.JobPreemptMinActiveTime = 10;
     },
     FALSE, "job will not reach preempt min time for 200 seconds"},
    {"QoS minimum 0 falls to the scheduler default",
     [](KJPRTF &T) {
       T.Victim.Credential.Q = T.QoS("q");
       // The QoS exists but its minimum is 0, which means unset. The default of 1001 applies and
       // leaves 1001 - 1000 = 1 second to go.
       KSched.JobPreemptMinActiveTime = 1001;
     },
     FALSE, "job will not reach preempt min time for 1 seconds"},
    {"scheduler maximum passed by one second",
     [](KJPRTF &) { KSched.JobPreemptMaxActiveTime = 999; },
     FALSE, "job has passed max preempt time by 1 seconds"},
    {"scheduler maximum exactly reached",
     [](KJPRTF &) { KSched.JobPreemptMaxActiveTime = 1000; }, TRUE,
     ""},
    {"QoS maximum wins over the scheduler's",
     [](KJPRTF &T) {
       // The scheduler would allow 5000 seconds. The QoS maximum of 900 is used instead, and 1000
       // - 900 = 100 seconds over is reported.
       KSched.JobPreemptMaxActiveTime = 5000;
       T.Victim.Credential.Q = T.QoS("q");
       T.Victim.Credential.Q->PreemptMaxTime = 900;
     },
     FALSE, "job has passed max preempt time by 100 seconds"},
    {"preempt count reached",
     [](KJPRTF &T) {
       // Reaching the limit is enough for a refusal: 2 earlier preemptions against a limit of 2
       // fail, while 1 against 2 still passes.
       KSched.JobMaxPreemptCount = 2;
       T.Victim.PreemptCount = 2;
     },
     FALSE, "JOBMAXPREEMPTCOUNT reached for preemptee"},
    {"preempt count below the limit",
     [](KJPRTF &T) {
       KSched.JobMaxPreemptCount = 2;
       T.Victim.PreemptCount = 1;
     },
     TRUE, ""},
    {"preempt count without a limit", [](KJPRTF &T) { T.Victim.PreemptCount = 50; }, TRUE, ""},
    {"exactly the completion time left",
     [](KJPRTF &T) {
       KSched.JobPreemptCompletionTime = 600;
       // The bound is inclusive, so 600 seconds left against a completion time of 600 is refused
       // and 601 is allowed.
       T.Victim.RemainingTime = 600;
     },
     FALSE, "job is too close to completion to preempt - 600 seconds left"},
    {"one second more than the completion time",
     [](KJPRTF &T) {
       KSched.JobPreemptCompletionTime = 600;
       T.Victim.RemainingTime = 601;
     },
     TRUE, ""},
  };
  // The test framework has already run SetUp, and KJPRTRun does its own for each row. This call
  // closes the first one so that setups and teardowns stay paired.
  TearDown();
  for (const KJPRTCase &C : Cases)
    KJPRTRun(*this, C);
  // Leaves the fixture set up again, because the framework calls TearDown once more after the test
  // body.
  SetUp();
}

// Both jobs get the same credential pointer to make a match. Rows with two matching credentials
// fix the order of the checks, seen in which message comes back.
TEST_F(KJobPreemptRightTest, SameCredentialRules)
{
  const KJPRTCase Cases[] = {
    {"same QoS by the credential list",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaQOS);
       T.Boss.Credential.Q = T.Victim.Credential.Q = T.QoS("q");
     },
     FALSE, "cannot preempt jobs of same QOS"},
    {"same QoS by the older switch",
     [](KJPRTF &T) {
       KSched.DisableSameQOSPreemption = TRUE;
       T.Boss.Credential.Q = T.Victim.Credential.Q = T.QoS("q");
     },
     FALSE, "cannot preempt jobs of same QOS"},
    {"QoS checked before user",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaQOS);
       bmset(&KSched.DisableSameCredPreemptionBM, kaUser);
       T.Boss.Credential.Q = T.Victim.Credential.Q = T.QoS("q");
       T.Boss.Credential.U = T.Victim.Credential.U = T.Cred();
     },
     FALSE, "cannot preempt jobs of same QOS"},
    {"same class",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaClass);
       T.Boss.Credential.C = T.Victim.Credential.C = T.Class();
     },
     FALSE, "cannot preempt jobs of same Class"},
    {"class before group",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaClass);
       bmset(&KSched.DisableSameCredPreemptionBM, kaGroup);
       T.Boss.Credential.C = T.Victim.Credential.C = T.Class();
       T.Boss.Credential.G = T.Victim.Credential.G = T.Cred();
     },
     FALSE, "cannot preempt jobs of same Class"},
    {"same group",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaGroup);
       T.Boss.Credential.G = T.Victim.Credential.G = T.Cred();
     },
     FALSE, "cannot preempt jobs of same Group"},
    {"same account",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaAcct);
       T.Boss.Credential.A = T.Victim.Credential.A = T.Cred();
     },
     FALSE, "cannot preempt jobs of same Acct"},
    {"same user",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaUser);
       T.Boss.Credential.U = T.Victim.Credential.U = T.Cred();
     },
     FALSE, "cannot preempt jobs of same User"},
    {"no user on either job", [](KJPRTF &) { bmset(&KSched.DisableSameCredPreemptionBM, kaUser); },
     TRUE, ""},
    {"different users",
     [](KJPRTF &T) {
       bmset(&KSched.DisableSameCredPreemptionBM, kaUser);
       T.Boss.Credential.U = T.Cred();
       T.Victim.Credential.U = T.Cred();
     },
     TRUE, ""},
    {"same user without the rule",
     [](KJPRTF &T) { T.Boss.Credential.U = T.Victim.Credential.U = T.Cred(); },
     TRUE, ""},
    {"same group only the user rule set",
     [](KJPRTF &T) {
       // The jobs share a group, but only the user rule is switched on. Each bit governs its own
       // credential and no other.
       bmset(&KSched.DisableSameCredPreemptionBM, kaUser);
       T.Boss.Credential.G = T.Victim.Credential.G = T.Cred();
     },
     TRUE, ""},
  };
  TearDown();
  for (const KJPRTCase &C : Cases)
    KJPRTRun(*this, C);
  SetUp();
}

// Covers the priority comparison and what can lift it. A waiver is proved by giving the preemptee
// priority 500 against the preemptor's 100, so success is possible only if the comparison was
// skipped.
TEST_F(KJobPreemptRightTest, PriorityAndWaivers)
{
  const KJPRTCase Cases[] = {
    {"equal priority refused", [](KJPRTF &T) { T.VictimPrio[0] = 100; }, FALSE,
     "preemptor priority is too low in partition ALL"},
    {"higher preemptee priority refused", [](KJPRTF &T) { T.VictimPrio[0] = 101; }, FALSE,
     "preemptor priority is too low in partition ALL"},
    {"resuming job wins ties",
     [](KJPRTF &T) {
       T.VictimPrio[0] = 100;
       // Resuming turns the strict comparison into one that accepts equality: 100 against 100
       // passes here, but 100 against 101 in the next row does not.
       bmset(&T.Boss.IFlags, kjifIsResuming);
     },
     TRUE, ""},
    {"resuming job still loses to a higher priority",
     [](KJPRTF &T) {
       T.VictimPrio[0] = 101;
       bmset(&T.Boss.IFlags, kjifIsResuming);
     },
     FALSE, "preemptor priority is too low in partition ALL"},
    {"ignored preemptee priority",
     [](KJPRTF &T) {
       T.VictimPrio[0] = 500;
       KSched.IgnorePreempteePriority = TRUE;
     },
     TRUE, ""},
    {"requested preemptee always compared",
     [](KJPRTF &T) {
       T.VictimPrio[0] = 500;
       KSched.IgnorePreempteePriority = TRUE;
       // The requested flag cancels the effect of IgnorePreempteePriority, so 500 against 100 is
       // compared after all and refused.
       bmset(&T.Victim.SpecFlags, kjfPreemptee);
     },
     FALSE, "preemptor priority is too low in partition ALL"},
    {"QoS lets soft-policy violators go, preemptor over its soft limits",
     [](KJPRTF &T) {
       T.Victim.Credential.Q = T.QoS("q");
       bmset(&T.Victim.Credential.Q->Flags, kqfPreemptSPV);
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       // EnableSPViolationPreemption is left off. The QoS flag alone is enough to have the
       // preemptor's soft limits checked.
       KJPRTLimitRC = FAILURE;
     },
     FALSE, "job violates soft policies"},
    {"QoS rule for soft-policy violators gives no waiver",
     [](KJPRTF &T) {
       T.Victim.Credential.Q = T.QoS("q");
       bmset(&T.Victim.Credential.Q->Flags, kqfPreemptSPV);
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       // The scheduler switch would waive the priority for this violator, but the QoS rule is
       // matched first and grants no waiver. The preemptee's 500 therefore still beats 100.
       KSched.EnableSPViolationPreemption = TRUE;
       T.VictimPrio[0] = 500;
     },
     FALSE, "preemptor priority is too low in partition ALL"},
    {"QoS rule for fairshare violators takes the first match",
     [](KJPRTF &T) {
       T.Victim.Credential.Q = T.QoS("q");
       bmset(&T.Victim.Credential.Q->Flags, kqfPreemptFSV);
       bmset(&T.Victim.SysFlags, kjfFSViolation);
       // The preemptor violates fairshare too, which the scheduler-wide rule would refuse. Success
       // shows that the QoS rule is matched first and the later rule is not applied.
       bmset(&T.Boss.SysFlags, kjfFSViolation);
       KSched.EnableFSViolationPreemption = TRUE;
     },
     TRUE, ""},
    {"no violation: the soft limits are not consulted",
     [](KJPRTF &) {
       KSched.EnableSPViolationPreemption = TRUE;
       // A failing limit check would refuse the job if it were asked. With no violation flag on
       // the preemptee the answer makes no difference.
       KJPRTLimitRC = FAILURE;
     },
     TRUE, ""},
    {"soft-policy violator preemption, preemptor over soft limits",
     [](KJPRTF &T) {
       KSched.EnableSPViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       KJPRTLimitRC = FAILURE;
     },
     FALSE, "job violates soft policies"},
    {"soft-policy violator in another class",
     [](KJPRTF &T) {
       KSched.EnableSPViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       // The preemptor has no class, and null against a real class counts as different.
       T.Victim.Credential.C = T.Class();
     },
     FALSE, "cannot preempt SP violation jobs in same class"},
    {"preemptor itself violates soft policies",
     [](KJPRTF &T) {
       KSched.EnableSPViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       bmset(&T.Boss.SysFlags, kjfSPViolation);
     },
     FALSE, "preemptor violates soft policies"},
    {"soft-policy violator waives the priority",
     [](KJPRTF &T) {
       KSched.EnableSPViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       T.Boss.Credential.C = T.Victim.Credential.C = T.Class();
       T.VictimPrio[0] = 500;
     },
     TRUE, ""},
    {"no waiver while the preemptor's effective flags show a violation",
     [](KJPRTF &T) {
       KSched.EnableSPViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       // The violation is set in Flags, not in SysFlags as in the row above. That does not trigger
       // the "preemptor violates" refusal, but it does block the waiver, so priority 500 decides.
       bmset(&T.Boss.Flags, kjfSPViolation);
       T.VictimPrio[0] = 500;
     },
     FALSE, "preemptor priority is too low in partition ALL"},
    {"fairshare violator in another class",
     [](KJPRTF &T) {
       KSched.EnableFSViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfFSViolation);
       T.Boss.Credential.C = T.Class();
     },
     FALSE, "cannot preempt FS violation jobs in same class"},
    {"preemptor itself violates fairshare",
     [](KJPRTF &T) {
       KSched.EnableFSViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfFSViolation);
       bmset(&T.Boss.SysFlags, kjfFSViolation);
     },
     FALSE, "preemptor violates fairshare"},
    {"fairshare violator waives the priority",
     [](KJPRTF &T) {
       KSched.EnableFSViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfFSViolation);
       T.VictimPrio[0] = 500;
       // The limit check is set to fail to show that the fairshare rule, unlike the soft-policy
       // one, does not depend on it.
       KJPRTLimitRC = FAILURE;
     },
     TRUE, ""},
    {"requested preemptee skips the violation rules",
     [](KJPRTF &T) {
       KSched.EnableSPViolationPreemption = TRUE;
       bmset(&T.Victim.SysFlags, kjfSPViolation);
       bmset(&T.Victim.SpecFlags, kjfPreemptee);
       // The differing class and the failing limit check would each cause a refusal under the
       // violation rules. The requested flag bypasses both, and the normal priority comparison,
       // 100 against 10, passes.
       T.Victim.Credential.C = T.Class();
       KJPRTLimitRC = FAILURE;
     },
     TRUE, ""},
  };
  TearDown();
  for (const KJPRTCase &C : Cases)
    KJPRTRun(*this, C);
  SetUp();
}

// The preemptee list restricts only when the preemptor has a QoS whose list is not empty. The
// refusal text here ends in a newline, unlike the other messages, and the comparison is exact.
TEST_F(KJobPreemptRightTest, QoSPreempteeList)
{
  const KJPRTCase Cases[] = {
    {"preemptor without QoS", [](KJPRTF &T) { T.Victim.Credential.Q = T.QoS("low"); }, TRUE, ""},
    {"preemptor QoS with an empty list",
     [](KJPRTF &T) {
       T.Boss.Credential.Q = T.QoS("high");
       T.Victim.Credential.Q = T.QoS("low");
     },
     TRUE, ""},
    {"preemptee QoS second in the list",
     [](KJPRTF &T) {
       kqos_t *H = T.Boss.Credential.Q = T.QoS("high");
       H->Preemptees[0] = T.QoS("other");
       H->Preemptees[1] = T.Victim.Credential.Q = T.QoS("low");
     },
     TRUE, ""},
    {"preemptee QoS behind the end of the list",
     [](KJPRTF &T) {
       kqos_t *H = T.Boss.Credential.Q = T.QoS("high");
       H->Preemptees[0] = T.QoS("other");
       // Slot 1 stays null and ends the list, so the entry in slot 2 is never reached. Entries
       // must be packed from slot 0 without gaps.
       H->Preemptees[2] = T.Victim.Credential.Q = T.QoS("low");
     },
     FALSE,
     "job boss cannot preempt job victim - preemptee is not in QOS high's PREEMPTEES list.\n"},
    {"preemptee without QoS",
     [](KJPRTF &T) {
       kqos_t *H = T.Boss.Credential.Q = T.QoS("high");
       H->Preemptees[0] = T.QoS("low");
     },
     FALSE,
     "job boss cannot preempt job victim - preemptee is not in QOS high's PREEMPTEES list.\n"},
    {"priority refusal comes before the list",
     [](KJPRTF &T) {
       kqos_t *H = T.Boss.Credential.Q = T.QoS("high");
       H->Preemptees[0] = T.QoS("low");
       // Equal priority and a missing list entry are both grounds for refusal. The priority
       // message shows which check runs first.
       T.VictimPrio[0] = 100;
     },
     FALSE, "preemptor priority is too low in partition ALL"},
  };
  TearDown();
  for (const KJPRTCase &C : Cases)
    KJPRTRun(*this, C);
  SetUp();
}

// With every slot filled there is no null entry to stop at, so the search must be bounded by
// KMAX_QOS_PREEMPTEES and must still look at the last slot.
TEST_F(KJobPreemptRightTest, FullPreempteeListIsSearchedToTheEnd)
{
  kqos_t *H = Boss.Credential.Q = QoS("high");
  for (int I = 0; I < KMAX_QOS_PREEMPTEES - 1; I++)
    H->Preemptees[I] = QoS("other");
  H->Preemptees[KMAX_QOS_PREEMPTEES - 1] = Victim.Credential.Q = QoS("low");
  EXPECT_EQ(TRUE, Can());
}

TEST_F(KJobPreemptRightTest, PriorityIsComparedInTheGivenPartition)
{
  VictimPrio[0] = 500;
  VictimPrio[2] = 100;
  EXPECT_EQ(FALSE, KJobCanPreempt(&Boss, &Victim, 100, &KPar[2], Msg));
  EXPECT_STREQ("preemptor priority is too low in partition p2", Msg);
  // The preemptor's own slot for partition 2 still holds 100, which would only tie. The passed
  // value 101 decides, so callers must hand in the priority they want judged.
  EXPECT_EQ(TRUE, KJobCanPreempt(&Boss, &Victim, 101, &KPar[2], Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(FALSE, KJobCanPreempt(&Boss, &Victim, 101, nullptr, Msg)) << "partition 0 without P";
  Victim.PStartPriority.Clear();
  EXPECT_EQ(TRUE, KJobCanPreempt(&Boss, &Victim, 1, nullptr, Msg)) << "no priorities read as 0";
}

// The call names partition 2, but the limit question must still go out for partition 0, at the
// soft level, with only the active bit set, and about the preemptor.
TEST_F(KJobPreemptRightTest, SoftLimitTestAsksThePreemptorsActiveLimitsInPartitionZero)
{
  KSched.EnableSPViolationPreemption = TRUE;
  bmset(&Victim.SysFlags, kjfSPViolation);
  EXPECT_EQ(TRUE, Can(&KPar[2]));
  ASSERT_EQ(1u, KJPRTLimitCalls.size());
  EXPECT_EQ(&Boss, KJPRTLimitCalls[0].J);
  EXPECT_EQ(kptSoft, KJPRTLimitCalls[0].PLevel);
  EXPECT_EQ(&KPar[0], KJPRTLimitCalls[0].P);
  EXPECT_TRUE(KJPRTLimitCalls[0].ActiveOnly);
}

// The buffer is cleared even when a job is missing, so a caller never reads an old reason. A null
// buffer is accepted as well.
TEST_F(KJobPreemptRightTest, MissingJobsAreRefusedWithoutText)
{
  KUStrCpy(Msg, "stale", KMAX_LINE);
  EXPECT_EQ(FALSE, KJobCanPreempt(nullptr, &Victim, 100, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(FALSE, KJobCanPreempt(&Boss, nullptr, 100, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(TRUE, KJobCanPreempt(&Boss, &Victim, 100, nullptr, nullptr)) << "no buffer needed";
}

// Walks through the sources of each limit from weakest to strongest. The minimum comes from the
// job, then the QoS, then the scheduler; the maximum has only the last two.
TEST_F(KJobPreemptRightTest, MinAndMaxTimes)
{
  EXPECT_EQ(0, KJobGetMinPreemptTime(nullptr));
  EXPECT_EQ(0, KJobGetMaxPreemptTime(nullptr));
  EXPECT_EQ(FALSE, KJobReachedMinPreemptTime(nullptr, Msg));
  EXPECT_EQ(FALSE, KJobReachedMaxPreemptTime(nullptr, Msg));

  KSched.JobPreemptMinActiveTime = 30;
  KSched.JobPreemptMaxActiveTime = 40;
  EXPECT_EQ(30, KJobGetMinPreemptTime(&Victim));
  EXPECT_EQ(40, KJobGetMaxPreemptTime(&Victim));
  Victim.Credential.Q = QoS("q");
  EXPECT_EQ(30, KJobGetMinPreemptTime(&Victim)) << "a QoS minimum of 0 does not override";
  Victim.Credential.Q->PreemptMinTime = 50;
  Victim.Credential.Q->PreemptMaxTime = 60;
  EXPECT_EQ(50, KJobGetMinPreemptTime(&Victim));
  EXPECT_EQ(60, KJobGetMaxPreemptTime(&Victim));
  Victim.MinPreemptTime = 70;
  EXPECT_EQ(70, KJobGetMinPreemptTime(&Victim));
  EXPECT_EQ(60, KJobGetMaxPreemptTime(&Victim)) << "there is no per-job maximum";

  // A job that has not started yet (start in the future) has not run its minimum.
  Victim.StartTime = KJPRT_NOW + 10;
  EXPECT_EQ(FALSE, KJobReachedMinPreemptTime(&Victim, Msg));
  EXPECT_STREQ("job will not reach preempt min time for 80 seconds", Msg);
  Victim.MinPreemptTime = 0;
  Victim.Credential.Q->PreemptMinTime = 0;
  // The start is still 10 seconds ahead, and -10 is less than -5, so a plain comparison would say
  // "not reached". The expected TRUE shows that a negative minimum is met whatever the elapsed
  // time is.
  KSched.JobPreemptMinActiveTime = -5;
  EXPECT_EQ(TRUE, KJobReachedMinPreemptTime(&Victim, nullptr)) << "a negative minimum is reached";
  KSched.JobPreemptMaxActiveTime = 0;
  Victim.Credential.Q->PreemptMaxTime = 0;
  // Makes the job run for nearly the whole clock value, so any maximum taken from the zeros would
  // be passed.
  Victim.StartTime = 1;
  EXPECT_EQ(FALSE, KJobReachedMaxPreemptTime(&Victim, nullptr)) << "no maximum: never too old";
}

TEST_F(KJobPreemptRightTest, IsPreemptingNeedsEveryCondition)
{
  krsv_t R{};
  // Restores every condition at once. It runs before each row's Break so that exactly one
  // condition is missing when the question is asked.
  auto Ready = [&]() {
    KSched.GuaranteedPreemption = TRUE;
    KPar[0].JobRetryTime = 2;
    bmset(&Boss.Flags, kjfPreempted);
    Boss.InRetry = TRUE;
    Boss.Rsv = &R;
  };
  Ready();
  EXPECT_EQ(TRUE, KJobIsPreempting(&Boss));
  EXPECT_EQ(FALSE, KJobIsPreempting(nullptr));
  struct Row {
    const char *Name;
    std::function<void()> Break;
  };
  const Row Rows[] = {
    {"guaranteed preemption off", [] { KSched.GuaranteedPreemption = FALSE; }},
    {"job retry time 1", [] { KPar[0].JobRetryTime = 1; }},
    {"job retry time 0", [] { KPar[0].JobRetryTime = 0; }},
    {"has not preempted", [&] { bmunset(&Boss.Flags, kjfPreempted); }},
    {"preempted only as requested flag",
     [&] {
       bmunset(&Boss.Flags, kjfPreempted);
       bmset(&Boss.SpecFlags, kjfPreempted);
     }},
    {"not in retry", [&] { Boss.InRetry = FALSE; }},
    {"no reservation", [&] { Boss.Rsv = nullptr; }},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Ready();
    W.Break();
    EXPECT_EQ(FALSE, KJobIsPreempting(&Boss));
  }
  // R is local to this test, whereas Boss lives on in the fixture, so the pointer is dropped
  // before R goes out of scope.
  Boss.Rsv = nullptr;
}

TEST_F(KJobPreemptRightTest, MissingJobsAndWaitingPreemptorsAreLogged)
{
  krsv_t R{};
  KSched.GuaranteedPreemption = TRUE;
  KPar[0].JobRetryTime = 2;
  bmset(&Boss.Flags, kjfPreempted);
  Boss.InRetry = TRUE;
  Boss.Rsv = &R;
  KTestLog Log;
  // Logging must start before the calls below, since their text is what the test looks for.
  Log.Start(9);
  EXPECT_EQ(FALSE, KJobReachedMinPreemptTime(nullptr, nullptr));
  EXPECT_EQ(FALSE, KJobReachedMaxPreemptTime(nullptr, nullptr));
  EXPECT_EQ(TRUE, KJobIsPreempting(&Boss));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos,
            Text.find("ASSERT FAILED:   'null job in checking min preemption time'"));
  EXPECT_NE(std::string::npos,
            Text.find("ASSERT FAILED:   'null job in checking max preemption time'"));
  EXPECT_NE(std::string::npos, Text.find("job boss has preempted and is waiting to start"));
  Boss.Rsv = nullptr;
}

// A job with a whole-node requirement and a task requirement, each on its own allocated nodes.
class KJobAllocPreemptTest : public KJobPreemptRightTest {
 protected:
  void SetUp() override
  {
    // The base setup blanks Boss, so it has to run before the requirements are attached to it.
    KJobPreemptRightTest::SetUp();
    for (int I = 0; I < 3; I++) {
      Nodes[I] = std::make_unique<knode_t>();
      snprintf(Nodes[I]->Name, sizeof(Nodes[I]->Name), "n%d", I);
      Nodes[I]->State = knsIdle;
    }
    Whole.Index = 0;
    Whole.DRes.Procs = -1;
    Whole.TaskCount = 2;
    // The counts given for the nodes add up to each TaskCount: 1 + 1 = 2 here and 4 on a single
    // node for the task requirement.
    KNLAdd(&Whole.NodeList, Nodes[0].get(), 1);
    KNLAdd(&Whole.NodeList, Nodes[1].get(), 1);
    Tasks.Index = 1;
    Tasks.DRes.Procs = 1;
    Tasks.TaskCount = 4;
    Tasks.PtIndex = 2;
    KNLAdd(&Tasks.NodeList, Nodes[2].get(), 4);
    Boss.Req[0] = &Whole;
    Boss.Req[1] = &Tasks;
  }
  void TearDown() override
  {
    // Whole and Tasks belong to this derived fixture and are destroyed before Boss in the base, so
    // the job must let go of them first.
    Boss.Req[0] = Boss.Req[1] = nullptr;
    KJobPreemptRightTest::TearDown();
  }
  std::unique_ptr<knode_t> Nodes[3];
  kreq_t Whole{}, Tasks{};
};

TEST_F(KJobAllocPreemptTest, WholeNodeRequirementNeedsEveryNodeFree)
{
  // Satisfies the task requirement (4 idle for 4 wanted), which leaves the whole-node requirement
  // to decide the result.
  KJPRTIdleTC[1] = 4;
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    int Want;
  };
  const Row Rows[] = {
    {"idle", knsIdle, FALSE},       {"busy", knsBusy, TRUE},   {"running", knsActive, TRUE},
    {"draining", knsDraining, TRUE}, {"down", knsDown, FALSE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Only the second of the two nodes changes while the first stays idle, so a single occupied
    // node is enough for TRUE. A down node does not ask for preemption, since the answer there is
    // FALSE.
    Nodes[1]->State = W.State;
    EXPECT_EQ(W.Want, KJobAllocationRequiresPreemption(&Boss));
  }
  // A busy whole-node requirement answers before the task requirement is measured.
  Nodes[1]->State = knsBusy;
  KJPRTINLCalls.clear();
  EXPECT_EQ(TRUE, KJobAllocationRequiresPreemption(&Boss));
  EXPECT_TRUE(KJPRTINLCalls.empty());
}

TEST_F(KJobAllocPreemptTest, TaskRequirementComparesTheIdleTaskCount)
{
  KJPRTIdleTC[1] = 3;
  EXPECT_EQ(TRUE, KJobAllocationRequiresPreemption(&Boss));
  // Exactly one query is made although the job has two requirements: the whole-node one is judged
  // from node states and never reaches the callback.
  ASSERT_EQ(1u, KJPRTINLCalls.size());
  EXPECT_EQ(&Tasks, KJPRTINLCalls[0].RQ);
  EXPECT_EQ(&Tasks.NodeList, KJPRTINLCalls[0].FNL) << "measured over its own allocation";
  EXPECT_EQ(2, KJPRTINLCalls[0].PIndex);
  // The boundary: 3 idle tasks for 4 wanted needed preemption, and 4 for 4 does not.
  KJPRTIdleTC[1] = 4;
  EXPECT_EQ(FALSE, KJobAllocationRequiresPreemption(&Boss));
  EXPECT_EQ(FALSE, KJobAllocationRequiresPreemption(nullptr));
}

// A node with job reservations of idle jobs; the resuming job "boss" runs 1000 s.
class KJobNodePreemptListTest : public KJobPreemptRightTest {
 protected:
  void SetUp() override
  {
    KJobPreemptRightTest::SetUp();
    N = std::make_unique<knode_t>();
    KUStrCpy(N->Name, "n1", sizeof(N->Name));
    N->PtIndex = 2;
    Boss.WCLimit = 1000;
  }
  void TearDown() override
  {
    // The node's event table was given pointers to objects held by Events, which is destroyed
    // before N, so it is emptied while they still exist.
    N->RE.clear();
    KJobPreemptRightTest::TearDown();
  }
  // Adds a start and an end event of a reservation of a new job Name starting at Start.
  kjob_t *Reserve(const char *Name, long Start, KRsvTypeEnum Type = krtJob, bool WithJob = true)
  {
    auto J = std::make_unique<kjob_t>();
    KUStrCpy(J->Name, Name, sizeof(J->Name));
    J->State = kjsIdle;
    bmset(&J->Flags, kjfPreemptee);
    auto R = std::make_unique<krsv_t>();
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = Type;
    // Without a job the reservation gets a null J, but the job object is still created and
    // returned, so the return value is never null.
    R->J = WithJob ? J.get() : nullptr;
    R->StartTime = static_cast<unsigned long>(Start);
    for (short T : {static_cast<short>(kreStart), static_cast<short>(kreEnd)}) {
      auto E = std::make_unique<kre_t>();
      E->Type = T;
      E->Time = (T == kreStart) ? Start : Start + 100;
      E->HasCachedRsv = TRUE;
      E->CachedRsv = R.get();
      // Keyed by time, so events end up in time order however the Reserve calls are ordered. Each
      // reservation adds two events, yet its job must appear only once in the list.
      N->RE.emplace(E->Time, E.get());
      Events.push_back(std::move(E));
    }
    Rsvs.push_back(std::move(R));
    Jobs.push_back(std::move(J));
    return Jobs.back().get();
  }
  std::vector<std::string> List()
  {
    std::vector<std::string> Out;
    // Reading ends at the first empty name. The bound takes in the extra row of Names, which
    // exists to hold that terminator when the list is full.
    for (int I = 0; I <= KMAX_NODE_PREEMPT_LIST && Names[I][0] != '\0'; I++)
      Out.push_back(Names[I]);
    return Out;
  }

  std::unique_ptr<knode_t> N;
  std::vector<std::unique_ptr<kjob_t>> Jobs;
  std::vector<std::unique_ptr<krsv_t>> Rsvs;
  std::vector<std::unique_ptr<kre_t>> Events;
  char Names[KMAX_NODE_PREEMPT_LIST + 1][KMAX_NAME + 1] = {};
};

TEST_F(KJobNodePreemptListTest, ListsDisplaceableReservationsInTimeOrder)
{
  KUStrCpy(Names[0], "stale", sizeof(Names[0]));
  // The preemptor would run until KJPRT_NOW + 1000. A reservation at + 1001 lies outside that
  // window, while the one at + 1000 below is still counted.
  Reserve("late", KJPRT_NOW + 1001);
  Reserve("b", KJPRT_NOW + 1000);
  Reserve("a", KJPRT_NOW + 10);
  // Starts exactly now and so counts as already started, which keeps it off the list for a job
  // that is not resuming.
  Reserve("started", KJPRT_NOW);
  Reserve("other", KJPRT_NOW + 20, krtUser);
  Reserve("nojob", KJPRT_NOW + 30, krtJob, false);
  kjob_t *Strong = Reserve("strong", KJPRT_NOW + 40);
  BossPrio[2] = 50;
  // In partition 0 the other jobs would tie with the preemptor at 0 and be refused. Finding "a"
  // and "b" in the list proves that partition 2 was used, where 50 beats 0 but not the 60 of
  // "strong".
  BossPrio[0] = 0; // the node's partition decides, not partition 0
  VictimPrio[2] = 60;
  Strong->PStartPriority = Victim.PStartPriority;
  EXPECT_EQ(TRUE, KJobGetNodePreemptList(&Boss, N.get(), Names));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), List());
  Strong->PStartPriority.Clear();
}

TEST_F(KJobNodePreemptListTest, ResumingJobMayDisplaceStartedIdleReservations)
{
  Reserve("started", KJPRT_NOW - 5);
  kjob_t *Running = Reserve("running", KJPRT_NOW - 3);
  // Resuming lifts the start time rule only for idle jobs. This running one stays off the list in
  // both calls.
  Running->State = kjsRunning;
  EXPECT_EQ(FALSE, KJobGetNodePreemptList(&Boss, N.get(), Names));
  EXPECT_TRUE(List().empty());
  bmset(&Boss.IFlags, kjifIsResuming);
  EXPECT_EQ(TRUE, KJobGetNodePreemptList(&Boss, N.get(), Names));
  EXPECT_EQ((std::vector<std::string>{"started"}), List());
}

TEST_F(KJobNodePreemptListTest, EmptyNodeAndMissingArguments)
{
  KUStrCpy(Names[0], "stale", sizeof(Names[0]));
  EXPECT_EQ(FALSE, KJobGetNodePreemptList(nullptr, N.get(), Names));
  EXPECT_EQ(FALSE, KJobGetNodePreemptList(&Boss, nullptr, Names));
  EXPECT_EQ(FALSE, KJobGetNodePreemptList(&Boss, N.get(), nullptr));
  EXPECT_STREQ("stale", Names[0]) << "nothing written on a missing argument";
  // Here all arguments are present but the node has no events. The result is FALSE as before, but
  // the list is now written: the stale name gives way to an empty first entry.
  EXPECT_EQ(FALSE, KJobGetNodePreemptList(&Boss, N.get(), Names));
  EXPECT_STREQ("", Names[0]);
}

TEST_F(KJobNodePreemptListTest, StopsAfterTheLastSlot)
{
  // Widens the window so that all the reservations fall inside it. With the fixture's 1000 seconds
  // the window, not the list size, would end the list.
  Boss.WCLimit = 100000;
  // Two more reservations than there are slots. The earliest ones are kept, j0 to j2047, and the
  // row after them must stay empty as the end marker.
  for (int I = 0; I < KMAX_NODE_PREEMPT_LIST + 2; I++)
    Reserve(("j" + std::to_string(I)).c_str(), KJPRT_NOW + 1 + I);
  EXPECT_EQ(TRUE, KJobGetNodePreemptList(&Boss, N.get(), Names));
  EXPECT_STREQ("j0", Names[0]);
  EXPECT_STREQ("j2047", Names[KMAX_NODE_PREEMPT_LIST - 1]);
  EXPECT_STREQ("", Names[KMAX_NODE_PREEMPT_LIST]);
}
