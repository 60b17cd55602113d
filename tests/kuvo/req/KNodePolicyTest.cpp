#include "KNodePolicy.h"

#include <cstring>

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

  kqos_t Q{};
  bmset(&Q.Flags, kqfDedicated);
  J->Credential.Q = &Q;
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));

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
  TC = 8;
  ASSERT_EQ(SUCCESS, KNodeCheckPolicies(Theirs, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(4, TC) << "another user's processors do not count";
}

TEST_F(KNodePolicyTest, StartFarAheadSkipsLimitsStateAndUserPolicies)
{
  knode_t *N = Node("n1", 8, 1000, knsBusy);
  N->AP.HLimit[kptMaxJob] = 1;
  N->SpecNAPolicy = knacSingleJob;
  kjob_t *Other = Job("other.1");
  Place(Other, N, 1);
  kjob_t *J = Job("j.1");
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW + 3601, nullptr, EMsg));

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
  J->System = new ksysjob_t{};
  EXPECT_EQ(SUCCESS, KNodeCheckPolicies(J, N, KTEST_NOW, nullptr, EMsg));
}

TEST_F(KNodePolicyTest, SingleJobCapBoundsTasksByProcessorEquivalents)
{
  knode_t *N = Node("n1", 16, 16000);
  N->NP = new knpolicy_t{};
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
  int TC = 5;
  EXPECT_EQ(FAILURE, KNodeCheckPolicies(nullptr, N, KTEST_NOW, &TC, EMsg));
  EXPECT_EQ(0, TC);
}
