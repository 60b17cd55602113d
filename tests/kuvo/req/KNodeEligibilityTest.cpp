/*
 * Tests KNodeDiagnoseEligibility, which decides whether one node can serve one requirement of a
 * job and otherwise gives a reason code and a short message. The cases build nodes and jobs with
 * the KReqTest helpers and mostly call the fixture's Check, which spoils Reason and Msg first, so
 * that a result left by an earlier call cannot pass for a new one. Many cases run several checks
 * on the same node and job and change one field in between, so the order of their statements
 * matters.
 */
#include "KNodeEligibility.h"

#include <cstring>
#include <string>

#include "KACL.h"
#include "KNL.h"
#include "KNodeFeature.h"
#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KNodeEligibilityTest : public KReqTest {
 protected:
  // Runs the check of J's first requirement on N; the reason and the message.
  int Check(knode_t *N, kjob_t *J, unsigned long Start, int *TCP = nullptr, int *IPC = nullptr)
  {
    // No case expects karCorruption, so a matching Reason proves that the call wrote it. The fill
    // leaves no zero byte before the last one, so a message written without its own terminator
    // would show trailing x's.
    Reason = karCorruption;
    memset(Msg, 'x', sizeof(Msg) - 1);
    Msg[sizeof(Msg) - 1] = '\0';
    return KNodeDiagnoseEligibility(N, J, J->Req[0], &Reason, Msg, Start, TCP, IPC);
  }

  KAllocRejEnum Reason = karNONE;
  char Msg[64] = "";
};

TEST_F(KNodeEligibilityTest, FitsAndReportsTasksAndProcessors)
{
  knode_t *N = Node("n1", 8, 1000);
  // Six is below the eight configured processors, so a count of 3 (6 / 2) rather than 4 (8 / 2)
  // shows that the available ones are used. IPC starts at 10 and ends at 16: the call adds to it
  // and does not overwrite it.
  N->ARes.Procs = 6;
  kjob_t *J = Job("j.1", 2, 8);
  int TC = 0, IPC = 10;
  ASSERT_EQ(SUCCESS, Check(N, J, KTEST_NOW, &TC, &IPC));
  EXPECT_EQ(karNONE, Reason);
  EXPECT_EQ(3, TC) << "six available processors hold three two-processor tasks";
  EXPECT_EQ(16, IPC);
  // These calls bypass Check, which reads J->Req[0] and so cannot be given a null job.
  EXPECT_EQ(FAILURE, KNodeDiagnoseEligibility(nullptr, J, J->Req[0], &Reason, Msg, KTEST_NOW,
                                              nullptr, nullptr));
  EXPECT_EQ(FAILURE, KNodeDiagnoseEligibility(N, nullptr, J->Req[0], &Reason, Msg, KTEST_NOW,
                                              nullptr, nullptr));
}

TEST_F(KNodeEligibilityTest, StateCountsOnlyForAStartWithinTheHour)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State, EState;
    long Later;
    int Want;
    KAllocRejEnum Reason;
    const char *Msg;
  };
  // The limits of the hour are exact: a start 3600 seconds ahead still meets the node's state, one
  // 3601 seconds ahead does not. Either State or EState can refuse, but the message names State,
  // hence "Idle" for the node expected to be busy.
  const Row Rows[] = {
      {"down now", knsDown, knsDown, 0, FAILURE, karState, "Down"},
      {"down in exactly an hour", knsDown, knsDown, 3600, FAILURE, karState, "Down"},
      {"down, start after the hour", knsDown, knsDown, 3601, SUCCESS, karNONE, ""},
      {"idle but expected busy", knsIdle, knsBusy, 0, FAILURE, karState, "Idle"},
      {"running", knsActive, knsActive, 0, SUCCESS, karNONE, ""},
  };
  knode_t *N = Node("n1", 4, 1000);
  kjob_t *J = Job("j.1");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N->State = R.State;
    N->EState = R.EState;
    int TC = 0;
    EXPECT_EQ(R.Want, Check(N, J, (unsigned long)(KTEST_NOW + R.Later), &TC));
    EXPECT_EQ(R.Reason, Reason);
    if (R.Want == FAILURE) {
      EXPECT_STREQ(R.Msg, Msg);
    }
  }
}

TEST_F(KNodeEligibilityTest, HostListBindsOnlyItsRequirementUnlessSubset)
{
  knode_t *N = Node("n1", 4, 1000);
  knode_t *Other = Node("n2", 4, 1000);
  kjob_t *J = Job("j.1");
  bmset(&J->IFlags, kjifHostList);
  KNLAdd(&J->ReqHList, Other, 1);
  // Check passes requirement 0, so index 0 makes the list bind the requirement under test and
  // index 1 further down releases it.
  J->HLIndex = 0;
  J->ReqHLMode = khlmNONE;
  EXPECT_EQ(FAILURE, Check(N, J, KTEST_NOW));
  EXPECT_EQ(karHostList, Reason);
  EXPECT_EQ(SUCCESS, Check(Other, J, KTEST_NOW));

  J->ReqHLMode = khlmSubset;
  EXPECT_EQ(SUCCESS, Check(N, J, KTEST_NOW));
  J->ReqHLMode = khlmNONE;
  J->HLIndex = 1; // the list is another requirement's
  EXPECT_EQ(SUCCESS, Check(N, J, KTEST_NOW));
}

TEST_F(KNodeEligibilityTest, ResourceShortfallNeedsATaskCountToContinue)
{
  knode_t *N = Node("n1", 4, 1000);
  kjob_t *J = Job("j.1", 8);
  // A task of 8 processors does not fit on 4. Without a count pointer the call fails with a
  // reason; with one it must also replace the 5 by 0.
  EXPECT_EQ(FAILURE, Check(N, J, KTEST_NOW));
  EXPECT_NE(karNONE, Reason);
  int TC = 5;
  EXPECT_EQ(FAILURE, Check(N, J, KTEST_NOW, &TC));
  EXPECT_EQ(0, TC);
  EXPECT_LT(strlen(Msg), sizeof(Msg)) << "the message stays inside the 64 bytes given";
}

TEST_F(KNodeEligibilityTest, NodePolicyAndTasksPerNode)
{
  knode_t *N = Node("n1", 4, 1000, knsActive);
  N->AP.HLimit[kptMaxJob] = 1;
  kjob_t *Other = Job("other.1");
  Place(Other, N, 1);
  kjob_t *J = Job("j.1");
  int TC = 0;
  EXPECT_EQ(FAILURE, Check(N, J, KTEST_NOW, &TC));
  EXPECT_EQ(karNodePolicy, Reason);
  EXPECT_STREQ("violates node policy", Msg);

  // Zero switches the job limit off, so the next refusal can only come from the tasks per node: 3
  // are asked where the processor limit leaves 2.
  N->AP.HLimit[kptMaxJob] = 0;
  N->AP.HLimit[kptMaxProc] = 2; // the policy allows two tasks of one processor
  J->Req[0]->TasksPerNode = 3;
  EXPECT_EQ(FAILURE, Check(N, J, KTEST_NOW, &TC));
  EXPECT_EQ(karTaskCount, Reason);
  EXPECT_STREQ("cannot satisfy TPN", Msg);
}

TEST_F(KNodeEligibilityTest, AccessListRefusesUnlistedCredentials)
{
  knode_t *N = Node("n1", 4, 1000);
  kjob_t *J = Job("j.1");
  ASSERT_EQ(SUCCESS,
            KACLSet(&N->Cred.ACL, kaUser, "ann", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE));
  ASSERT_EQ(SUCCESS,
            KACLSet(&J->Credential.CL, kaUser, "bob", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE));
  int IPC = 0;
  EXPECT_EQ(FAILURE, Check(N, J, KTEST_NOW, nullptr, &IPC));
  EXPECT_EQ(karACL, Reason);
  EXPECT_EQ(0, IPC) << "a refused node adds no processors";

  // Dropping the old list first leaves ann as the job's one user credential.
  KACLFreeList(&J->Credential.CL);
  ASSERT_EQ(SUCCESS,
            KACLSet(&J->Credential.CL, kaUser, "ann", kcmpSEQ, knmPositiveAffinity, nullptr, TRUE));
  EXPECT_EQ(SUCCESS, Check(N, J, KTEST_NOW, nullptr, &IPC));
  EXPECT_EQ(4, IPC);
  KACLFreeList(&N->Cred.ACL);
  KACLFreeList(&J->Credential.CL);
}

// The diagnosis refuses a node the scheduler's own match refuses: a job asking a feature,
// an operating system or an architecture the node lacks is never told the node can serve it.
TEST_F(KNodeEligibilityTest, ANodeThatLacksWhatTheJobAsksCannotServeIt)
{
  struct Row {
    const char *Name;
    const char *Feature, *Opsys, *Arch; // what the job asks (null: nothing)
    int Want;
    KAllocRejEnum Reason;
  };
  const Row Rows[] = {
      {"nothing asked", nullptr, nullptr, nullptr, SUCCESS, karNONE},
      {"a feature the node has", "fast", nullptr, nullptr, SUCCESS, karNONE},
      {"a feature no node has", "slow", nullptr, nullptr, FAILURE, karFeatures},
      {"the node's operating system", nullptr, "linux", nullptr, SUCCESS, karNONE},
      // The resource check names it: the node would have to be given another system.
      {"another operating system", nullptr, "plan9", nullptr, FAILURE, karDynamicConfig},
      {"the node's architecture", nullptr, nullptr, "x86", SUCCESS, karNONE},
      {"another architecture", nullptr, nullptr, "sparc", FAILURE, karArch},
  };
  knode_t *N = Node("n1", 4, 1000);
  KNodeFeatureGetIndex("fast", kAdd, &N->FeatureBM);
  N->Arch = KUMAGetIndex(keArch, "x86", kAdd);
  N->ActiveOS = KUMAGetIndex(keOpsys, "linux", kAdd);
  int Made = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("j." + std::to_string(++Made)).c_str());
    kreq_t *RQ = J->Req[0];
    bmclear(&RQ->ReqFBM);
    RQ->Opsys = 0;
    RQ->Arch = 0;
    // Names are added when not yet known, so "slow", "plan9" and "sparc" get valid indexes that
    // merely differ from what the node has.
    if (R.Feature != nullptr)
      KNodeFeatureGetIndex(R.Feature, kAdd, &RQ->ReqFBM);
    if (R.Opsys != nullptr)
      RQ->Opsys = KUMAGetIndex(keOpsys, R.Opsys, kAdd);
    if (R.Arch != nullptr)
      RQ->Arch = KUMAGetIndex(keArch, R.Arch, kAdd);
    int TC = 0, IPC = 0;
    EXPECT_EQ(R.Want, Check(N, J, KTEST_NOW, &TC, &IPC));
    EXPECT_EQ(R.Reason, Reason);
    // Four processors hold four one-processor tasks; a refusal must leave 0.
    EXPECT_EQ(R.Want == SUCCESS ? 4 : 0, TC);
    EXPECT_LT(strlen(Msg), sizeof(Msg));
  }
}
