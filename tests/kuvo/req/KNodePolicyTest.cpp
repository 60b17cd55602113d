/*
 * Tests the policy checks that decide whether a job may start on a node and with how many tasks.
 * KNodeCheckPolicies takes the task count as input and output: it can lower the count on success,
 * and it writes the violated policy into the message on failure. Other cases call the access
 * policy test directly, ask whether a node's policies depend on the job's owner, and compare the
 * check by precomputed job facts with the full one. Several cases change the scheduler's globals
 * KSched and KPar, which outlive a loop pass, so they put them back before the next row or the
 * end.
 */
#include "KNodePolicy.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KNodePolicyTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    Alice = User("alice");
    Bob = User("bob");
  }
  // Two owners, so that a job on the node can belong to the same user as the tested job or to
  // another one. EMsg is shared by the checks of a case and keeps its text until something writes
  // it again.
  kgcred_t *Alice = nullptr, *Bob = nullptr;
  char EMsg[KMAX_LINE] = "";
};

TEST_F(KNodePolicyTest, MaxJobPerNodeCountsOnlyActiveJobs)
{
  knode_t *N = Node("n1", 8, 1000, knsActive);
  N->AP.HLimit[kptMaxJob] = 1;
  kjob_t *Other = Job("other.1");
  Place(Other, N, 1, kjsSuspended);
  kjob_t *J = Job("j.1");
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg))
      << "a suspended job is not counted";

  // Only the state changes, not the placement, so the job count must read the state at the time of
  // the check: the running job is the first, J would be the second, and the limit is 1.
  Other->State = kjsRunning;
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
  EXPECT_STREQ("violates MaxJobPerNode policy", EMsg);
}

TEST_F(KNodePolicyTest, DedicatedQOSSkipsProcessorLimitsButNotJobCount)
{
  knode_t *N = Node("n1", 8, 1000, knsActive);
  N->AP.HLimit[kptMaxProc] = 2;
  kjob_t *J = Job("j.1", 4);
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
  EXPECT_STREQ("violates MaxProc policy", EMsg);

  // Q lives in this function's frame, so the job's pointer to it is cleared at the end, before the
  // fixture tears down.
  kqos_t Q{};
  bmset(&Q.Flags, kqfDedicated);
  J->Credential.Q = &Q;
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));

  // The processor limit of 2 is still set and still skipped here, so the refusal comes from the
  // job limit alone.
  N->AP.HLimit[kptMaxJob] = 1;
  kjob_t *Other = Job("other.1");
  Place(Other, N, 1);
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
  EXPECT_STREQ("violates MaxJobPerNode policy", EMsg);
  J->Credential.Q = nullptr;
}

TEST_F(KNodePolicyTest, MaxProcPerUserLowersTheTaskCount)
{
  knode_t *N = Node("n1", 16, 1000, knsActive);
  N->NP = new knpolicy_t{};
  N->NP->MaxProcPerUser = 8;
  kjob_t *Mine = Job("mine.1", 4);
  Mine->Credential.U = Alice;
  Place(Mine, N, 1);
  kjob_t *J = Job("j.1", 2);
  J->Credential.U = Alice;
  int TC = 8;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(2, TC) << "8 allowed, 4 in use: two tasks of 2 processors";

  kjob_t *Theirs = Job("theirs.1", 2);
  Theirs->Credential.U = Bob;
  // The first check lowered TC to 2, and a check does not raise the count, so it has to be set
  // again. Bob has nothing on the node: 8 / 2 gives 4 tasks.
  TC = 8;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(Theirs, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(4, TC) << "another user's processors do not count";
}

TEST_F(KNodePolicyTest, StartFarAheadSkipsLimitsStateAndUserPolicies)
{
  knode_t *N = Node("n1", 8, 1000, knsBusy);
  // The node has three grounds to refuse a start now: its Busy state, the job limit reached by the
  // other job, and single-job access. At 3601 seconds ahead all three must be skipped together.
  N->AP.HLimit[kptMaxJob] = 1;
  N->SpecNAPolicy = knacSingleJob;
  kjob_t *Other = Job("other.1");
  Place(Other, N, 1);
  kjob_t *J = Job("j.1");
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW + 3601, nullptr, EMsg));

  // The conflict between a shared-only node and a job that asks to be alone does not depend on
  // what runs there now, so it refuses even a start beyond the hour.
  N->SpecNAPolicy = knacSharedOnly;
  J->Req[0]->NAccessPolicy = knacSingleJob;
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW + 3601, nullptr, EMsg));
  EXPECT_STREQ("shared nodeaccesspolicy", EMsg);
}

TEST_F(KNodePolicyTest, StateMustBeIdleOrRunningForAStartNow)
{
  kjob_t *J = Job("j.1");
  struct Row {
    KNodeStateEnum S;
    int Want;
    const char *Msg;
  };
  // EMsg is not cleared between rows. The Active row follows a refusal and expects an empty text,
  // so a passing check has to clear the message itself.
  const Row Rows[] = {{knsBusy, FAILURE, "node state is Busy"},
                      {knsActive, SUCCESS, ""},
                      {knsIdle, SUCCESS, ""},
                      {knsDown, FAILURE, "node state is Down"}};
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(KNodeState[R.S]);
    knode_t *N = Node(("s" + std::to_string(I++)).c_str(), 8, 1000, R.S);
    EXPECT_EQ(R.Want, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
    EXPECT_STREQ(R.Msg, EMsg);
  }
}

TEST_F(KNodePolicyTest, AccessPoliciesAgainstJobsOnTheNode)
{
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *Other = Job("other.1");
  Other->Credential.U = Bob;
  Place(Other, N, 1, kjsIdle);
  kjob_t *J = Job("j.1");
  J->Credential.U = Alice;
  struct Row {
    const char *Name;
    KNodeAccessPolicyEnum P;
    KJobStateEnum OtherState;
    kgcred_t *OtherUser;
    int Want;
    const char *Msg;
  };
  // Single job and single task look at whether the other job has started: running or starting
  // refuses, idle does not. Single user and unique user compare owners and refuse even for an idle
  // job, in opposite directions: single user rejects another owner, unique user rejects the same
  // one.
  const Row Rows[] = {
      {"singleuser, idle job of another user", knacSingleUser, kjsIdle, Bob, FAILURE,
       "singleuser nodeaccesspolicy"},
      {"singlejob, idle job", knacSingleJob, kjsIdle, Bob, SUCCESS, ""},
      {"singlejob, running job", knacSingleJob, kjsRunning, Bob, FAILURE,
       "singlejob nodeaccesspolicy"},
      {"singletask, starting job", knacSingleTask, kjsStarting, Alice, FAILURE,
       "singletask nodeaccesspolicy"},
      {"uniqueuser, same user", knacUniqueUser, kjsIdle, Alice, FAILURE,
       "uniqueuser nodeaccesspolicy"},
      {"uniqueuser, other user", knacUniqueUser, kjsRunning, Bob, SUCCESS, ""},
      {"singlegroup is not tested here", knacSingleGroup, kjsRunning, Bob, SUCCESS, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Other->State = R.OtherState;
    Other->Credential.U = R.OtherUser;
    // Cleared by the test, so that the empty message expected of a passing row is not compared
    // with the text of the row before.
    EMsg[0] = '\0';
    EXPECT_EQ(R.Want, KNodePolicyAllowsJAccess(N, J, KTEST_NOW, R.P, EMsg));
    EXPECT_STREQ(R.Msg, EMsg);
  }
}

TEST_F(KNodePolicyTest, SingleTaskLeavesOneTaskAndZeroTasksFail)
{
  knode_t *N = Node("n1", 8, 1000);
  N->SpecNAPolicy = knacSingleTask;
  kjob_t *J = Job("j.1");
  int TC = 8;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(1, TC);
  // The node is empty, so no other job causes this refusal: a count of 0 on entry fails by itself.
  TC = 0;
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_STREQ("inadequate tasks", EMsg);
}

TEST_F(KNodePolicyTest, SystemJobIsTestedUnderNoPolicy)
{
  knode_t *N = Node("n1", 8, 1000);
  N->SpecNAPolicy = knacSingleJob;
  kjob_t *Other = Job("other.1");
  Place(Other, N, 1);
  kjob_t *J = Job("j.1");
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
  // An empty record is enough: the same job, refused just above by the single-job policy, passes
  // once System is set.
  J->System = new ksysjob_t{};
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
}

TEST_F(KNodePolicyTest, SingleJobCapBoundsTasksByProcessorEquivalents)
{
  knode_t *N = Node("n1", 16, 16000);
  N->NP = new knpolicy_t{};
  // The cap is a share of the node, not a count: 0.5 * 16 gives 8, and 8 / 2 processors per task
  // gives 4. The result is the lower of that and the count on entry, so 16 becomes 4 and 3 stays
  // 3.
  N->NP->MaxPEPerJob = 0.5; // half the node: 8 processor equivalents
  kjob_t *J = Job("j.1", 2);
  J->Req[0]->NAccessPolicy = knacSingleJob;
  int TC = 16;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(4, TC);
  TC = 3;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(3, TC) << "never more than on entry";
}

TEST_F(KNodePolicyTest, CorruptArgumentsZeroTheTaskCount)
{
  knode_t *N = Node("n1", 8, 1000);
  // Starts above 0 to show that a null job resets the count, so a caller that reads it after the
  // failure finds no tasks.
  int TC = 5;
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(nullptr, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(0, TC);
}

// Each node limit counts, set on the node itself or only on the default node it falls
// back on; a node and default without any limit let the job through untouched.
TEST_F(KNodePolicyTest, LimitsOfTheNodeOrTheDefaultNodeApply)
{
  struct Row {
    const char *Name;
    void (*Set)(knode_t *);
    int Want;
    const char *Msg;
    // Failing rows carry 0 here, but their count is not compared.
    int WantTC; // tasks left of 8 on success
  };
  // Alice already uses 4 processors and J asks for 2 more. The limits of 5 and 3 would admit J
  // alone, so these rows fail only if the running job is added: 4 + 2 = 6. The limits of one job
  // work alike, as J would be the second.
  const Row Rows[] = {
      {"no limit", [](knode_t *) {}, SUCCESS, "", 8},
      {"jobs", [](knode_t *N) { N->AP.HLimit[kptMaxJob] = 1; }, FAILURE,
       "violates MaxJobPerNode policy", 0},
      {"processors", [](knode_t *N) { N->AP.HLimit[kptMaxProc] = 5; }, FAILURE,
       "violates MaxProc policy", 0},
      {"processor equivalents", [](knode_t *N) { N->AP.HLimit[kptMaxPE] = 3; }, FAILURE,
       "violates MaxPEPerNode policy", 0},
      {"jobs per user",
       [](knode_t *N) {
         N->NP = new knpolicy_t{};
         N->NP->MaxJobPerUser = 1;
       },
       FAILURE, "violates MaxJobPerUser policy", 0},
      {"processors per user",
       [](knode_t *N) {
         N->NP = new knpolicy_t{};
         N->NP->MaxProcPerUser = 5;
       },
       FAILURE, "violates MaxProcPerUser policy", 0},
      {"jobs per group",
       [](knode_t *N) {
         N->NP = new knpolicy_t{};
         N->NP->MaxJobPerGroup = 1;
       },
       FAILURE, "violates MaxJobPerGroup policy", 0},
      {"processors per user with room",
       [](knode_t *N) {
         N->NP = new knpolicy_t{};
         N->NP->MaxProcPerUser = 8; // 6 with this job: one more task of 2
       },
       SUCCESS, "", 2},
      {"a policy record without limits", [](knode_t *N) { N->NP = new knpolicy_t{}; }, SUCCESS,
       "", 8},
  };
  int I = 0;
  for (const Row &R : Rows) {
    // Each row runs twice. In the second run the node itself has no limit, so a refusal can only
    // come through KSched.DefaultN.
    for (bool OnDefault : {false, true}) {
      SCOPED_TRACE(std::string(R.Name) + (OnDefault ? " on the default node" : " on the node"));
      // The counter gives each run its own nodes and jobs, so a limit set or a job placed in one
      // run does not reach the next.
      const std::string Tag = std::to_string(I++);
      knode_t *N = Node(("n" + Tag).c_str(), 16, 16000, knsActive);
      knode_t *D = Node(("d" + Tag).c_str(), 16, 16000, knsActive);
      KSched.DefaultN = D;
      // Alice runs one job of 4 processors on the node; her next one asks for 2.
      kjob_t *Mine = Job(("mine." + Tag).c_str(), 4);
      Mine->Credential.U = Alice;
      Place(Mine, N, 1);
      kjob_t *J = Job(("j." + Tag).c_str(), 2);
      J->Credential.U = Alice;
      R.Set(OnDefault ? D : N);
      int TC = 8;
      // Old text in the buffer proves that a passing check empties it.
      strcpy(EMsg, "stale");
      EXPECT_EQ(R.Want, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
      EXPECT_STREQ(R.Msg, EMsg);
      if (R.Want == SUCCESS) {
        EXPECT_EQ(R.WantTC, TC);
      }
      KSched.DefaultN = nullptr;
    }
  }
}

// Nothing about a node's limits is kept between checks: a limit written after one check
// counts at the next, on the node and on the default node alike.
TEST_F(KNodePolicyTest, LimitWrittenBetweenChecksCountsAtTheNext)
{
  knode_t *N = Node("n1", 16, 16000, knsActive);
  knode_t *D = Node("DEFAULT", 16, 16000, knsActive);
  KSched.DefaultN = D;
  kjob_t *J = Job("j.1", 2);
  J->Req[0]->NAccessPolicy = knacSingleJob;
  int TC = 8;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(8, TC);

  // The default node had no policy record at the check above, so this also covers a record that
  // appears later. TC is still 8 on entry and drops to 4.
  D->NP = new knpolicy_t{};
  D->NP->MaxPEPerJob = 0.5; // half the node: 8 processor equivalents, 4 tasks of 2
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(4, TC);

  N->AP.HLimit[kptMaxProc] = 1;
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_STREQ("violates MaxProc policy", EMsg);

  N->AP.HLimit[kptMaxProc] = 0;
  D->NP->MaxPEPerJob = 0.0;
  // The count only goes down in a check, so it must be raised again to show that both limits are
  // gone.
  TC = 8;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(8, TC);
  KSched.DefaultN = nullptr;
}

// Whether a node's policies may read the job's user or group. Where they may not, a job of
// either owner gets the same verdict and task count on a node running the other owner's job.
TEST_F(KNodePolicyTest, PoliciesReadCredentialsOnlyWhereALimitOrAUserPolicyIsSet)
{
  struct Row {
    const char *Name;
    std::function<void(knode_t *N, knode_t *D)> Set;
    bool Want;
    // Want may be true while Differs is false: a job limit or an empty policy record counts as
    // reading credentials although both owners fare alike. The reverse must not happen, since a
    // false answer promises the same result for either owner.
    bool Differs; // alice and bob get different verdicts or counts
  };
  // Bob runs one job of 2 processors on the node. Single user therefore refuses Alice, while
  // unique user and the limit of one job per user refuse Bob. With 3 processors per user Bob would
  // reach 2 + 2 = 4 and fails, while Alice needs only 2.
  const Row Rows[] = {
      {"nothing set", [](knode_t *, knode_t *) {}, false, false},
      {"node shared", [](knode_t *N, knode_t *) { N->SpecNAPolicy = knacShared; }, false, false},
      {"node single job", [](knode_t *N, knode_t *) { N->SpecNAPolicy = knacSingleJob; }, false,
       false},
      {"node single user", [](knode_t *N, knode_t *) { N->SpecNAPolicy = knacSingleUser; }, true,
       true},
      {"node unique user (effective)",
       [](knode_t *N, knode_t *) { N->EffNAPolicy = knacUniqueUser; }, true, true},
      {"partition single user",
       [](knode_t *N, knode_t *) { KPar[N->PtIndex].NAccessPolicy = knacSingleUser; }, true,
       true},
      {"default single user",
       [](knode_t *, knode_t *) { KSched.DefaultNAccessPolicy = knacSingleUser; }, true, true},
      {"node job limit", [](knode_t *N, knode_t *) { N->AP.HLimit[kptMaxJob] = 4; }, true, false},
      {"per-user job limit on the node",
       [](knode_t *N, knode_t *) {
         N->NP = new knpolicy_t{};
         N->NP->MaxJobPerUser = 1;
       },
       true, true},
      {"per-user processor limit on the default node",
       [](knode_t *, knode_t *D) {
         D->NP = new knpolicy_t{};
         D->NP->MaxProcPerUser = 3;
       },
       true, true},
      {"an empty policy record on the node",
       [](knode_t *N, knode_t *) { N->NP = new knpolicy_t{}; }, true, false},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Tag = std::to_string(I++);
    knode_t *N = Node(("n" + Tag).c_str(), 8, 1000, knsActive);
    knode_t *D = Node(("DEFAULT" + Tag).c_str(), 8, 1000, knsActive);
    KSched.DefaultN = D;
    kjob_t *Other = Job(("other." + Tag).c_str(), 2);
    Other->Credential.U = Bob;
    Place(Other, N, 1);
    R.Set(N, D);
    // The function gets only the node, so it must itself look up the partition's policy, the
    // scheduler's default and the default node.
    EXPECT_EQ(R.Want, KNodePoliciesReadCredentials(N));
    int Got[2] = {}, TC[2] = {};
    for (int U = 0; U < 2; U++) {
      kjob_t *J = Job(("j" + std::to_string(U) + "." + Tag).c_str(), 2);
      J->Credential.U = (U == 0) ? Alice : Bob;
      TC[U] = 6;
      Got[U] = KNodeCheckPolicies(J, N, KTEST_NOW, &TC[U], EMsg);
    }
    // Either a different verdict or a different task count makes the owners differ; both start
    // from 6 tasks.
    EXPECT_EQ(R.Differs, Got[0] != Got[1] || TC[0] != TC[1])
        << "alice " << Got[0] << "/" << TC[0] << ", bob " << Got[1] << "/" << TC[1];
    // Without these resets a single-user default or partition policy would carry over into the
    // rows that follow.
    KSched.DefaultN = nullptr;
    KSched.DefaultNAccessPolicy = knacNONE;
    KPar[N->PtIndex].NAccessPolicy = knacNONE;
  }
  EXPECT_FALSE(KNodePoliciesReadCredentials(nullptr));
}

// The node test by facts of the job worked out once (KNodeCheckPoliciesInit, then
// KNodeCheckPoliciesCtx for each node) against the full test of every node (the short path
// switched off): the same verdict, task count and message over a mixed set of nodes (states,
// the node's, its partition's and the default access policy, limits, a shared partition,
// other jobs on the node), a table of jobs, start times and task counts, over three passes
// with another job started and ended between them.
TEST_F(KNodePolicyTest, TestByJobFactsGivesTheFullTest)
{
  // The record is static and reached through a plain pointer, unlike the ones made with new in
  // other cases. It is reset here for a repeated run, and the node lets go of it at the end,
  // before the fixture cleans up.
  static knpolicy_t PerUser;
  PerUser = knpolicy_t();
  PerUser.MaxJobPerUser = 1;
  KSched.SharedPtIndex = 2;
  KUStrCpy(KPar[2].Name, "shared", sizeof(KPar[2].Name));
  // Partition 3 brings its own access policy, so a node that sets nothing but PtIndex = 3 tests
  // the fallback from node to partition.
  KPar[3].Index = 3;
  KPar[3].NAccessPolicy = knacSingleTask;
  kjob_t *Other = Job("other.1");
  Other->Credential.U = Bob;
  struct NodeRow {
    const char *Name;
    std::function<void(knode_t *)> Set;
  };
  const NodeRow NodeRows[] = {
      {"idle", [](knode_t *) {}},
      {"running", [](knode_t *M) { M->State = M->EState = knsActive; }},
      {"busy", [](knode_t *M) { M->State = knsBusy; }},
      {"down", [](knode_t *M) { M->State = knsDown; }},
      {"reserved", [](knode_t *M) { M->State = knsReserved; }},
      {"single job", [](knode_t *M) { M->EffNAPolicy = knacSingleJob; }},
      {"single user by configuration", [](knode_t *M) { M->SpecNAPolicy = knacSingleUser; }},
      {"unique user", [](knode_t *M) { M->EffNAPolicy = knacUniqueUser; }},
      {"shared only", [](knode_t *M) { M->EffNAPolicy = knacSharedOnly; }},
      {"single task by partition", [](knode_t *M) { M->PtIndex = 3; }},
      {"shared partition, single job", [](knode_t *M) { M->PtIndex = 2; M->EffNAPolicy = knacSingleJob; }},
      {"per-user job limit", [](knode_t *M) { M->NP = &PerUser; }},
      {"job limit", [](knode_t *M) { M->AP.HLimit[kptMaxJob] = 1; }},
  };
  // Filled in the order of NodeRows, so that one index gives both the node and the name shown in
  // the trace.
  std::vector<knode_t *> Ns;
  for (const NodeRow &R : NodeRows) {
    knode_t *M = Node(("p" + std::to_string(Ns.size())).c_str(), 8, 1000);
    R.Set(M);
    Ns.push_back(M);
  }
  struct JobRow {
    const char *Name;
    std::function<void(kjob_t *)> Set;
  };
  const JobRow JobRows[] = {
      {"plain", [](kjob_t *) {}},
      {"asks a single job", [](kjob_t *J) { J->Req[0]->NAccessPolicy = knacSingleJob; }},
      {"asks shared", [](kjob_t *J) { J->Req[0]->NAccessPolicy = knacShared; }},
      {"default policy single user", [](kjob_t *) { KSched.DefaultNAccessPolicy = knacSingleUser; }},
      {"default policy single task", [](kjob_t *) { KSched.DefaultNAccessPolicy = knacSingleTask; }},
  };
  int K = 0, Short = 0, Passed = 0;
  for (const JobRow &Row : JobRows) {
    SCOPED_TRACE(Row.Name);
    // Two job rows change this global instead of the job, so it is reset before each row is
    // applied.
    KSched.DefaultNAccessPolicy = knacNONE;
    kjob_t *J = Job(("pj." + std::to_string(K++)).c_str());
    J->Credential.U = Alice;
    Row.Set(J);
    for (int Pass = 0; Pass < 3; Pass++) {
      SCOPED_TRACE(Pass);
      // The other job runs on every second node in the middle pass only.
      for (size_t I = 0; I < Ns.size(); I += 2) {
        // Passes 0 and 2 clear the job map, so the last pass shows that a job which has ended no
        // longer counts.
        if (Pass == 1)
          Place(Other, Ns[I], 1, kjsRunning);
        else
          Ns[I]->JMap.clear();
      }
      for (const long Start : {KTEST_NOW, KTEST_NOW + 600, KTEST_NOW + 7200}) {
        knodepolicyctx_t C;
        // The facts hold for one job and one start time. They are worked out after the row's
        // policy and the pass's jobs are in place, then used for all nodes and entry counts below.
        KNodeCheckPoliciesInit(J, Start, &C);
        Short += C.Short ? 1 : 0;
        for (size_t I = 0; I < Ns.size(); I++)
          for (const int Entry : {4, 1, 0}) {
            SCOPED_TRACE(std::string(NodeRows[I].Name) + ", start " +
                         std::to_string(Start - KTEST_NOW) + ", tasks " + std::to_string(Entry));
            // The switch is global. It is off only for the reference result and must be on again
            // before the check by job facts, or the full test would be compared with itself.
            KNodeCheckPoliciesUseShort(false);
            int FullTC = Entry;
            // Both buffers start with the same text, so a path that leaves the message untouched
            // must do so in both checks.
            char FullMsg[KMAX_LINE] = "unset";
            const int Full = KNodeCheckPolicies(J, Ns[I], Start, &FullTC, FullMsg);
            KNodeCheckPoliciesUseShort(true);
            int TC = Entry;
            char Msg[KMAX_LINE] = "unset";
            EXPECT_EQ(Full, KNodeCheckPoliciesCtx(C, Ns[I], &TC, Msg));
            EXPECT_EQ(FullTC, TC);
            EXPECT_STREQ(FullMsg, Msg);
            char NoTCMsg[KMAX_LINE] = "unset";
            // Both the count and the message may be null in the full call. The short path is
            // switched on here for both sides.
            EXPECT_EQ(KNodeCheckPolicies(J, Ns[I], Start, nullptr, nullptr),
                      KNodeCheckPoliciesCtx(C, Ns[I], nullptr, NoTCMsg));
            Passed += (Full == SUCCESS) ? 1 : 0;
          }
      }
    }
  }
  KSched.DefaultNAccessPolicy = knacNONE;
  KSched.SharedPtIndex = -1;
  for (knode_t *M : Ns)
    M->NP = nullptr;
  // There are 5 jobs, 3 passes and 3 start times, so 45 sets of facts, and 45 * 13 nodes * 3 entry
  // counts = 1755 comparisons. The two lower bounds keep the case from succeeding with the short
  // path hardly used or nearly every node refused.
  EXPECT_GT(Short, 20) << "most jobs take the short path";
  EXPECT_GT(Passed, 200) << "many nodes pass";
}
