/*
 * Drives KJobSelectKNL over a cluster of four four-processor nodes, n1 and n2 idle, n3 and n4
 * full, and checks the node lists, messages, flags and preemption calls that come out. SetUp
 * builds the cluster and installs doubles for distribution, preemption and reservation, which take
 * their answers from the global KJSR and record their calls there. A test sets its conditions
 * first, calls Select, then reads AMNL, Maps, PIsReq, EMsg, SC and the records. Loops that need a
 * new cluster per row call Fresh before setting anything else, because it resets KJSR and KAM and
 * replaces B1 and B2.
 */
#include "KJobSelectKNL.h"

#include <memory>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KClass.h"
#include "KJobPreemptRight.h"
#include "KJobRunPending.h"
#include "KUMem.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRsvDir.h"
#include "KRsvTestModel.h"
#include "KSchedAQ.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {

// What the preemption and reservation doubles were asked, and how they answer.
struct KJobSelectKNLRec {
  // A refused preemptee is listed too, since the double records the name before it looks at
  // Refuse.
  std::vector<std::string> Preempted; // preemptees KJobPreempt was asked for, in order
  std::vector<std::string> Refuse;    // preemptees whose preemption fails
  std::vector<std::string> Reserved;  // jobs given a reservation again
  std::vector<std::string> Messages;  // the message handed with each preemption
  bool DistFail = false;              // the distribution fails
  // Distribution then returns SUCCESS with Dst untouched. DistFail is tested first and wins when
  // both are set.
  bool DistEmpty = false;             // the distribution hands back nothing
  // Counted before the failure check, so a failing distribution counts as a call, and 0 means
  // selection stopped before distributing.
  int DistCalls = 0;
};
// Global because the doubles are plain functions and have no fixture to reach; SetUp replaces it
// with a default record.
KJobSelectKNLRec KJSR;

// Answers TRUE or FALSE, unlike the other doubles, which answer SUCCESS or FAILURE.
int KJobSelectKNLTestPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **, const char *Message,
                             KPreemptPolicyEnum Policy, unsigned char IsAdmin, const char *,
                             char *EMsg, int *)
{
  EXPECT_EQ(kppNONE, Policy) << "the policy in force decides";
  EXPECT_EQ(FALSE, IsAdmin);
  EXPECT_NE(nullptr, PreemptorJ);
  KJSR.Preempted.emplace_back(J->Name);
  KJSR.Messages.emplace_back((Message != nullptr) ? Message : "");
  for (const std::string &R : KJSR.Refuse)
    if (R == J->Name) {
      // FailedPreemptionWithdrawsAndMayResume expects the selection's own message in the end, not
      // this one.
      KUStrCpy(EMsg, "manager refused", KMAX_LINE);
      return FALSE;
    }
  return TRUE;
}

// The expectations pin how a preemptee gets its reservation back: no node list is passed, the
// start is the current time and the subtype is that of an active job.
int KJobSelectKNLTestRsv(kjob_t *J, const knl_t *MNL, long Start, KJRsvSubTypeEnum Type,
                         krsv_t **, kbool_t)
{
  EXPECT_EQ(nullptr, MNL);
  EXPECT_EQ(KTEST_NOW, Start);
  EXPECT_EQ(kjrActiveJob, Type);
  KJSR.Reserved.emplace_back(J->Name);
  return SUCCESS;
}

// Hands each requirement its own list (as distribution does for jobs whose requirements
// share no node), or fails or hands back nothing when asked.
int KJobSelectKNLTestDist(const kjob_t *, knl_t *Src, knl_t *Dst)
{
  KJSR.DistCalls++;
  if (KJSR.DistFail)
    return FAILURE;
  // The lists are copied whole, not cut to the job's task count, so a job of 6 tasks still shows
  // n1:4,n2:4 in AMNL.
  if (Dst != nullptr && !KJSR.DistEmpty)
    KNLMultiCopy(Dst, Src);
  return SUCCESS;
}

// Grants the right to preempt for whatever pair of jobs is asked about, so the refusals in these
// tests come from job flags, limits, policy or the preemption double.
int KJobSelectKNLTestCanPreempt(kjob_t *, kjob_t *, long, const kpar_t *, char *)
{
  return SUCCESS;
}

// A topology-aware allocator that is active and finds a fit as told.
class KJobSelectKNLTopo : public NullTopoNodeAlloc {
 public:
  // Returning false is what makes the allocator count as active.
  bool IsNoOp() const override { return false; }
  int FindFirstFit(kjob_t *, const knl_t *, unsigned long) override { return Fit; }
  // 1 reports a fit and 0 reports none; a test may change it between two selections.
  int Fit = 1;
};

} // namespace

class KJobSelectKNLTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    // Fresh runs SetUp again on the same fixture object, so nodes of the previous cluster must go
    // before the new ones are added.
    N.clear();
    KQOSTableReset();
    KClassTableReset();
    Maps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB); // sized by the node table
    KAMReset();
    KJSR = KJobSelectKNLRec{};
    AM = kjobrunrec_t{};
    // The members are filled by position: distribution, preemption, then reservation.
    const kjobselectknlcalls_t C{KJobSelectKNLTestDist, KJobSelectKNLTestPreempt,
                                 KJobSelectKNLTestRsv};
    KJobSelectKNLSetCalls(&C);
    // The empty braces leave the calls other than CanPreempt null.
    kjobpreemptrightcalls_t R{};
    R.CanPreempt = KJobSelectKNLTestCanPreempt;
    KJobPreemptRightSetCalls(&R);
    KJobRunPendingSetRecorder(&AM);
    KAQPreempteeCountReset();
    // -1 means no limit. 0 would block every start, as StartLimitOfTheIteration shows.
    KSched.MaxJobStartPerIteration = -1;
    KSched.SingleJobMaxPreemptee = 2048;
    // The 8 idle processors are those of n1 and n2, 4 + 4; the jobs started below fill n3 and n4
    // and do not change this figure.
    KPar[1].ARes.Procs = 8;
    KPar[0].ARes.Procs = 8;
    // Four nodes of four processors; n3 and n4 are full with one job each.
    for (const char *Name : {"n1", "n2", "n3", "n4"})
      N.push_back(Node(Name, 4));
    // One job per full node makes preemption countable: preempting b1 frees the 4 tasks of n3, and
    // b2 the 4 of n4.
    B1 = Running("b1", N[2], 4);
    B2 = Running("b2", N[3], 4);
  }
  void TearDown() override
  {
    // The topology allocator is a local of its test, so the partition must not keep the pointer
    // for a later test.
    KPar[1].TANodeAlloc = nullptr;
    // The recorder points at the fixture's member AM and has to be withdrawn before the fixture
    // goes away.
    KJobRunPendingSetRecorder(nullptr);
    KJobPreemptRightSetCalls(nullptr);
    KJobSelectKNLSetCalls(nullptr);
    KAMReset();
    KAQPreempteeCountReset();
    KQOSTableReset();
    KClassTableReset();
    KRsvTest::TearDown();
  }
  // Starts a table row from the fixture's cluster again.
  void Fresh()
  {
    // The framework still calls TearDown once more after the test, so the SetUp here leaves a
    // complete fixture for it.
    TearDown();
    SetUp();
  }

  // A running job with TC one-processor tasks filling them on Node.
  kjob_t *Running(const char *Name, knode_t *Node, int TC)
  {
    kjob_t *J = Job(Name, 1, TC);
    J->State = J->EState = kjsRunning;
    J->StartTime = KTEST_NOW - 100;
    J->WCLimit = 3600;
    KNLSetNodeAtIndex(&J->NodeList, 0, Node);
    KNLSetTCAtIndex(&J->NodeList, 0, TC);
    KNLTerminateAtIndex(&J->NodeList, 1);
    // The processors are moved from available to dedicated before the state is chosen below. With
    // TC 4 on a node of 4, none remain and the node becomes busy; with TC 3, one remains and it is
    // active.
    Node->DRes.Procs += TC;
    Node->ARes.Procs -= TC;
    Node->JMap[Name] = TC;
    Node->State = Node->EState = (Node->ARes.Procs > 0) ? knsActive : knsBusy;
    return J;
  }
  // An idle job asking TC one-processor tasks (and NC nodes when above 0) in partition 1.
  kjob_t *Idle(const char *Name, int TC, int NC = 0)
  {
    kjob_t *J = Job(Name, 1, TC);
    J->Req[0]->NodeCount = NC;
    // The requirement, the job's request and the processor total must agree. With one processor
    // per task, TC is also the total.
    J->Request.TC = TC;
    J->Request.NC = NC;
    J->TotalProcCount = TC;
    bmset(&J->PAL, 1);
    return J;
  }
  // Runs the selection for J in partition 1. AMNL is not cleared here, so repeated calls in one
  // test rely on the selection clearing it at entry.
  int Select(kjob_t *J, kbool_t Allow, kbool_t AllowCancel = FALSE)
  {
    // The outputs start with values the tests do not expect back, so a later FALSE, 0 or empty
    // message proves that the call wrote it.
    PIsReq = NOTSET;
    SC = -1;
    KUStrCpy(EMsg, "stale", sizeof(EMsg));
    return KJobSelectKNL(J, &KPar[1], nullptr, AMNL, Maps.get(), Allow, AllowCancel, &PIsReq,
                         EMsg, &SC);
  }
  // "name:tasks" of each entry of NL, joined by ",".
  static std::string List(const knl_t &NL)
  {
    std::string S;
    NL.ToString(1, ",", '\0', 1, S);
    return S;
  }
  // The nodes of requirement RQ's map that carry Mark, by name, joined by ",".
  std::string Marked(int RQ, KNodeAffinityTypeEnum Mark)
  {
    // Walks N rather than the map, so names come out in the order n1 to n4 and entries of other
    // nodes are ignored. The mark is the first character of a node's entry.
    std::string S;
    for (knode_t *Node : N)
      if (*Maps[RQ][Node->Index] == static_cast<char>(Mark))
        S += (S.empty() ? "" : ",") + std::string(Node->Name);
    return S;
  }

  // N[0] to N[3] are n1 to n4, in the order SetUp adds them.
  std::vector<knode_t *> N;
  kjob_t *B1 = nullptr, *B2 = nullptr;
  knl_t AMNL[KMAX_REQ_PER_JOB];
  std::unique_ptr<kmap_t[]> Maps;
  kbool_t PIsReq = NOTSET;
  int SC = -1;
  char EMsg[KMAX_LINE] = "";
  kjobrunrec_t AM;
};

// The main outcomes over one cluster: idle nodes enough, too few idle tasks or nodes with and
// without the right to preempt, and requested host lists.
TEST_F(KJobSelectKNLTest, SelectsIdleOrPreemptedNodes)
{
  // WantMsg is compared whole, also on success: a start that needed preemption returns SUCCESS and
  // still carries the note about the idle shortfall.
  struct Row {
    const char *Name;
    int TC, NC;
    kbool_t Allow;
    bool Preemptor;
    KHostListModeEnum HLMode; // khlmNONE: no host list
    const char *Host;         // the listed host
    int Want;
    const char *WantMsg;
    const char *WantAMNL;     // AMNL[0]
    std::vector<std::string> WantPreempted;
    kbool_t WantPIsReq;
  };
  // The cluster gives 8 idle and 8 preemptible tasks. A job of 12 is 4 short, so b1 alone is
  // preempted and n4 stays out of the list; a job of 16 needs b2 as well; a job of 20 exceeds the
  // 16 there are and fails before preemption matters. When preemption is not allowed by the
  // caller, the idle nodes found stay in AMNL despite the failure.
  const Row Rows[] = {
      {"idle nodes fit", 6, 0, FALSE, false, khlmNONE, "", SUCCESS, "", "n1:4,n2:4", {}, FALSE},
      {"too few idle tasks, no preemption", 12, 0, FALSE, true, khlmNONE, "", FAILURE,
       "INFO:     insufficient idle tasks in partition base for j:0 (8 of 12 "
       "available/nopreemption)\n",
       "n1:4,n2:4", {}, FALSE},
      {"too few idle nodes, no preemption", 3, 3, FALSE, true, khlmNONE, "", FAILURE,
       "INFO:     insufficient idle nodes in partition base for j:0 (2 of 3 "
       "available/nopreemption)\n",
       "n1:4,n2:4", {}, FALSE},
      {"more tasks than the partition holds", 20, 0, TRUE, true, khlmNONE, "", FAILURE,
       "inadequate feasible tasks for job req 0", "", {}, FALSE},
      {"preemption needed, job is no preemptor", 12, 0, TRUE, false, khlmNONE, "", FAILURE,
       "adequate tasks (P+I=8+8) located for job j but preemption not allowed\n", "", {}, FALSE},
      {"preemption needed and allowed", 12, 0, TRUE, true, khlmNONE, "", SUCCESS,
       "INFO:     insufficient idle tasks in partition base for j:0 (8 of 12 available)\n",
       "n1:4,n2:4,n3:4", {"b1"}, TRUE},
      {"preemption of both busy nodes", 16, 0, TRUE, true, khlmNONE, "", SUCCESS,
       "INFO:     insufficient idle tasks in partition base for j:0 (8 of 16 available)\n",
       "n1:4,n2:4,n3:4,n4:4", {"b1", "b2"}, TRUE},
      {"NOTSET without preemptor or owner reservation", 12, 0, NOTSET, false, khlmNONE, "",
       FAILURE, "non-preemptor job cannot find resources", "", {}, FALSE},
      {"subset host list met", 2, 0, FALSE, false, khlmSubset, "n2", SUCCESS, "", "n1:4,n2:4",
       {}, FALSE},
      {"subset host list without a feasible host", 2, 0, FALSE, false, khlmSubset, "n9",
       FAILURE, "adequate tasks (P+I=8+8) located for job j but preemption not allowed\n", "",
       {}, FALSE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Fresh();
    kjob_t *J = Idle("j", W.TC, W.NC);
    if (W.Preemptor)
      bmset(&J->Flags, kjfPreemptor);
    if (W.HLMode != khlmNONE) {
      // The flag, the mode and the host list belong together, and the rows without a host list
      // leave them unset.
      bmset(&J->IFlags, kjifHostList);
      J->ReqHLMode = W.HLMode;
      knode_t *H = nullptr;
      if (KNodeFind(W.Host, &H) == FAILURE) {
        ASSERT_EQ(SUCCESS, KNodeAdd(W.Host, &H)); // a host of no partition: never feasible
      }
      KNLAdd(&J->ReqHList, H, 1);
    }
    EXPECT_EQ(W.Want, Select(J, W.Allow));
    EXPECT_EQ(W.WantMsg, std::string(EMsg));
    // Expected after failures as well as successes.
    EXPECT_EQ(0, SC);
    EXPECT_EQ(W.WantPIsReq, PIsReq);
    EXPECT_EQ(W.WantAMNL, List(AMNL[0]));
    EXPECT_EQ(W.WantPreempted, KJSR.Preempted);
    EXPECT_EQ(W.Want == SUCCESS && !W.WantPreempted.empty(), bmisset(&J->Flags, kjfPreempted))
        << "only a preempting start marks the job";
  }
}

// The outputs are reset even when the arguments are refused, and the second call shows that null
// outputs are accepted on that path.
TEST_F(KJobSelectKNLTest, NullJobOrPartitionFailsFirst)
{
  kjob_t *J = Idle("j", 2);
  // A leftover entry, so that the empty list expected below can only come from the call.
  KNLAdd(&AMNL[0], N[0], 1);
  EXPECT_EQ(FAILURE, KJobSelectKNL(J, nullptr, nullptr, AMNL, Maps.get(), TRUE, FALSE, &PIsReq,
                                   EMsg, &SC));
  EXPECT_STREQ("invalid job or partition", EMsg);
  EXPECT_EQ(FALSE, PIsReq);
  EXPECT_EQ(0, SC);
  EXPECT_EQ(TRUE, KNLIsEmpty(&AMNL[0])) << "the allocation is cleared at entry";
  EXPECT_EQ(FAILURE, KJobSelectKNL(nullptr, &KPar[1], nullptr, nullptr, nullptr, TRUE, FALSE,
                                   nullptr, EMsg, nullptr));
  EXPECT_STREQ("invalid job or partition", EMsg);
}

// The count is compared before a start: with a limit of 3, a count of 2 still lets the job start
// and a count of 3 does not.
TEST_F(KJobSelectKNLTest, StartLimitOfTheIteration)
{
  struct Row {
    const char *Name;
    long Max;
    int Count;
    int Want;
  };
  const Row Rows[] = {
      {"limit 0 blocks every start", 0, 0, FAILURE},
      {"no limit", -1, 50, SUCCESS},
      {"below the limit", 3, 2, SUCCESS},
      {"limit reached", 3, 3, FAILURE},
  };
  // One job serves all rows. Its 2 tasks fit the 8 idle ones, so the limit alone decides the
  // outcome.
  kjob_t *J = Idle("j", 2);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.MaxJobStartPerIteration = W.Max;
    KSched.JobStartPerIterationCounter = W.Count;
    EXPECT_EQ(W.Want, Select(J, FALSE));
    EXPECT_STREQ((W.Want == FAILURE) ? "maxjobstartperiteration limit reached" : "", EMsg);
  }
}

TEST_F(KJobSelectKNLTest, MapsMarkIdleAndPreemptedNodes)
{
  // 12 tasks are the 8 idle ones plus the 4 of n3, so one busy node is opened and the other is
  // not.
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  ASSERT_EQ(SUCCESS, Select(J, TRUE));
  EXPECT_EQ("n3", Marked(0, knmPreemptible));
  EXPECT_EQ("n4", Marked(0, knmUnavailable)) << "a busy node nobody preempted stays closed";
  EXPECT_EQ("", Marked(1, knmPreemptible)) << "an unused requirement's map stays reset";
  EXPECT_NE(knmUnavailable, *Maps[0][N[0]->Index]) << "an idle node is open";
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifPreemptCompleted));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifProlog)) << "no manager preempt delay";
  // The mark goes into SpecFlags as well as into Flags, which SelectsIdleOrPreemptedNodes checks.
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfPreempted));
  // PreemptionPacing shows that a later selection measures the retry time from this value.
  EXPECT_EQ((unsigned long)KTEST_NOW, J->PreemptTime);
  EXPECT_EQ(1, KSched.JobPreemptorPerIterationCounter);
  EXPECT_EQ(std::vector<std::string>{"j"}, KJSR.Messages) << "the job's name is the message";
}

TEST_F(KJobSelectKNLTest, DynamicJobPreemptsWithItsDescription)
{
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  bmset(&J->IFlags, kjifIsDynReq);
  // For a dynamic request the description replaces the job's name as the preemption message.
  KUStrDup(&J->Description, "grow j");
  krm_t R{};
  // A delay above zero makes the selection set kjifProlog; without a destination manager the flag
  // stays clear, as MapsMarkIdleAndPreemptedNodes checks.
  R.PreemptDelay = 30;
  J->DestinationRM = &R;
  ASSERT_EQ(SUCCESS, Select(J, TRUE));
  EXPECT_EQ(std::vector<std::string>{"grow j"}, KJSR.Messages);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifProlog)) << "the manager's preempt delay";
  // R is a local, so the job must let go of it before the test ends.
  J->DestinationRM = nullptr;
}

// A preemption that cannot free enough fails; preemptees already preempted stay so, or get
// their reservation back when the scheduler resumes them; the start registration is
// withdrawn.
TEST_F(KJobSelectKNLTest, FailedPreemptionWithdrawsAndMayResume)
{
  for (kbool_t Resume : {FALSE, TRUE}) {
    SCOPED_TRACE(Resume == TRUE ? "resume" : "no resume");
    Fresh();
    // Naming the accounting manager and setting a charge policy turns on the start registration,
    // which AM.Calls then shows. It follows Fresh because Fresh resets KAM.
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.JobChargePolicy = kamjcpAll;
    KSched.ResumeOnFailedPreempt = Resume;
    // A marker that tells the two cases apart: resuming clears the substate, otherwise it stays.
    // B1 is a new job after Fresh, so it is set here.
    B1->SubState = kjsstMigrated;
    KJSR.Refuse = {"b2"};
    // 16 tasks need both b1 and b2, so the refusal of b2 leaves the job 4 short after b1 has been
    // preempted.
    kjob_t *J = Idle("j", 16);
    bmset(&J->Flags, kjfPreemptor);
    EXPECT_EQ(FAILURE, Select(J, TRUE));
    EXPECT_STREQ("unable to preempt adequate resources to start job", EMsg);
    EXPECT_EQ((std::vector<std::string>{"b1", "b2"}), KJSR.Preempted);
    EXPECT_EQ("Start:j:blocking;Delete:j:blocking;", AM.Calls);
    EXPECT_EQ(Resume == TRUE ? std::vector<std::string>{"b1"} : std::vector<std::string>{},
              KJSR.Reserved);
    EXPECT_EQ(Resume == TRUE ? kjsstNONE : kjsstMigrated, B1->SubState);
    EXPECT_EQ(TRUE, bmisset(&J->Flags, kjfPreempted)) << "b1 was preempted";
    // Reported as FALSE although b1 was preempted, because the selection as a whole failed.
    EXPECT_EQ(FALSE, PIsReq);
    EXPECT_EQ(0, KJSR.DistCalls);
  }
}

TEST_F(KJobSelectKNLTest, AccountingManagerRefusesTheStart)
{
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  KAM.JobChargePolicy = kamjcpAll;
  // The registration comes before the preemption, so a refusal here leaves the running jobs alone.
  AM.AMResult[kamactStart] = FAILURE;
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  EXPECT_EQ(FAILURE, Select(J, TRUE));
  EXPECT_STREQ("Unable to register job start with accounting manager", EMsg);
  EXPECT_EQ("Start:j:blocking;", AM.Calls) << "nothing registered, nothing withdrawn";
  EXPECT_TRUE(KJSR.Preempted.empty());
}

// A job that preempted shortly before waits for the reservation retry time.
TEST_F(KJobSelectKNLTest, PreemptionPacing)
{
  struct Row {
    const char *Name;
    long Ago; // seconds since the job preempted
    kbool_t NoWait;
    int Want;
  };
  const Row Rows[] = {
      {"within the retry time", 100, FALSE, FAILURE},
      {"retry time over", 300, FALSE, SUCCESS},
      {"no-wait preemption", 100, TRUE, SUCCESS},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Fresh();
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.JobChargePolicy = kamjcpAll;
    // The retry time is read from partition 0, although the job is selected in partition 1. The
    // end is inclusive: 100 seconds is too early, exactly 300 is enough.
    KPar[0].RsvRetryTime = 300;
    KSched.NoWaitPreemption = W.NoWait;
    kjob_t *J = Idle("j", 12);
    bmset(&J->Flags, kjfPreemptor);
    bmset(&J->Flags, kjfPreempted);
    J->PreemptTime = (unsigned long)(KTEST_NOW - W.Ago);
    EXPECT_EQ(W.Want, Select(J, TRUE));
    EXPECT_EQ(W.Want == SUCCESS ? std::vector<std::string>{"b1"} : std::vector<std::string>{},
              KJSR.Preempted);
    // The pacing check comes after the registration, so a job held back has its start withdrawn
    // again.
    EXPECT_EQ(W.Want == SUCCESS ? "Start:j:blocking;" : "Start:j:blocking;Delete:j:blocking;",
              AM.Calls);
  }
}

// Distribution runs after any preemption. An empty result is an error unless the job asks for no
// resources.
TEST_F(KJobSelectKNLTest, DistributionOutcome)
{
  struct Row {
    const char *Name;
    bool Fail, Empty, NoResources, Preempt;
    int Want;
    const char *WantMsg;
    const char *WantAM;
  };
  const Row Rows[] = {
      {"distribution fails", true, false, false, false, FAILURE, "cannot distribute tasks", ""},
      {"nothing handed back", false, true, false, false, FAILURE, "no resources found", ""},
      {"a job without resources", false, true, true, false, SUCCESS, "", ""},
      {"fails after preempting", true, false, false, true, FAILURE, "cannot distribute tasks",
       "Start:j:blocking;Delete:j:blocking;"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Fresh();
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.JobChargePolicy = kamjcpAll;
    KJSR.DistFail = W.Fail;
    KJSR.DistEmpty = W.Empty;
    // 12 tasks force the preemption of b1 and with it a registration; 2 tasks fit on idle nodes,
    // so the preemptor flag has no effect and nothing is registered.
    kjob_t *J = Idle("j", W.Preempt ? 12 : 2);
    bmset(&J->Flags, kjfPreemptor);
    if (W.NoResources)
      bmset(&J->Flags, kjfNoResources);
    EXPECT_EQ(W.Want, Select(J, TRUE));
    EXPECT_EQ(1, KJSR.DistCalls);
    if (!W.Preempt)
      EXPECT_STREQ(W.WantMsg, EMsg);
    else
      EXPECT_STREQ(W.WantMsg, EMsg) << "the idle shortfall note is replaced";
    EXPECT_EQ(W.WantAM, AM.Calls) << "only a registration made is withdrawn";
  }
}

// Under this policy the shortfall is met by a node named in the job's class instead of by
// preemption. The three selections go from no class, to an unknown node name, to a real node.
TEST_F(KJobSelectKNLTest, OvercommitPolicyUsesTheClassNode)
{
  KSched.PreemptPolicy = kppOvercommit;
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  EXPECT_EQ(FAILURE, Select(J, TRUE));
  EXPECT_STREQ("cannot locate 'overcommit' node", EMsg) << "no class";

  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  J->Credential.C = C;
  for (knode_t *Node : N)
    bmset(&Node->Classes, C->Index);
  KUStrDup(&C->OCNodeName, "nowhere");
  EXPECT_EQ(FAILURE, Select(J, TRUE));
  EXPECT_STREQ("cannot locate 'overcommit' node", EMsg) << "unknown node";

  KUStrDup(&C->OCNodeName, "n4");
  EXPECT_EQ(SUCCESS, Select(J, TRUE));
  // All 12 tasks go to n4 although it has 4 processors and b2 fills them; the idle nodes are not
  // used.
  EXPECT_EQ("n4:12", List(AMNL[0]));
  EXPECT_EQ(TRUE, KNLIsEmpty(&AMNL[1]));
  EXPECT_TRUE(KJSR.Preempted.empty()) << "overcommit preempts nothing";
  EXPECT_EQ(FALSE, PIsReq);
  // Leaves no pointer into the class table, which TearDown resets.
  J->Credential.C = nullptr;
}

TEST_F(KJobSelectKNLTest, ActiveTopologyAllocator)
{
  KJobSelectKNLTopo Topo;
  KPar[1].TANodeAlloc = &Topo;
  kjob_t *J = Idle("j", 2);
  EXPECT_EQ(SUCCESS, Select(J, TRUE)) << "a fit found";
  Topo.Fit = 0;
  EXPECT_EQ(FAILURE, Select(J, TRUE));
  EXPECT_STREQ("", EMsg) << "no fit: preemption needed, which such partitions never do";
  Topo.Fit = 1;
  // 12 tasks against 8 idle would preempt b1 in an ordinary partition. Here neither the flag nor
  // the caller's permission leads to a preemption.
  kjob_t *K = Idle("k", 12);
  bmset(&K->Flags, kjfPreemptor);
  EXPECT_EQ(FAILURE, Select(K, TRUE));
  EXPECT_TRUE(KJSR.Preempted.empty());
}

// A limit that is used up acts like a caller that forbids preemption: the message is the same one,
// ending in nopreemption.
TEST_F(KJobSelectKNLTest, MaxPreemptionsPerIteration)
{
  KSched.MaxJobPreemptPerIteration = 2;
  KSched.JobPreempteePerIterationCounter = 2;
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  EXPECT_EQ(FAILURE, Select(J, TRUE));
  EXPECT_STREQ("INFO:     insufficient idle tasks in partition base for j:0 (8 of 12 "
               "available/nopreemption)\n",
               EMsg);
  // One preemption is left under the limit of 2, which is enough because the job needs b1 alone.
  KSched.JobPreempteePerIterationCounter = 1;
  EXPECT_EQ(SUCCESS, Select(J, TRUE));
}

// Whether any QoS has running preemptees: the walk ends at the first empty QoS name.
TEST_F(KJobSelectKNLTest, CanPreemptAnyWalksTheQoSTable)
{
  struct Row {
    const char *Name;
    int Slot1Count, Slot2Count;
    bool SameQoS;  // DisableSameQOSPreemption, the job's QoS being slot 1
    // Changes the answer where the walk ends at an empty QoS name without having found a
    // preemptee.
    kbool_t Cancel;
    // NOTSET is the value handed in as the last argument, returned unchanged when preemption
    // remains possible; FALSE rules it out.
    kbool_t Want;
  };
  const Row Rows[] = {
      {"a preemptee in another QoS", 0, 3, false, FALSE, NOTSET},
      {"a preemptee in the job's QoS", 3, 0, false, FALSE, NOTSET},
      {"same-QoS preemption disabled", 3, 0, true, FALSE, FALSE},
      {"same QoS disabled, another has one", 3, 1, true, FALSE, NOTSET},
      {"none, table ends, no cancel", 0, 0, false, FALSE, FALSE},
      {"none, table ends, cancel allowed", 0, 0, false, TRUE, NOTSET},
  };
  kqos_t *Q1 = nullptr, *Q2 = nullptr;
  // Slot 0 is filled first, so that q1 and q2 take the slots the Row fields are named after.
  ASSERT_EQ(SUCCESS, KQOSInitialize(&KQOS[0], "DEFAULT"));
  ASSERT_EQ(SUCCESS, KQOSAdd("q1", &Q1));
  ASSERT_EQ(SUCCESS, KQOSAdd("q2", &Q2));
  kjob_t *J = Idle("j", 1);
  J->Credential.Q = Q1;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KAQPreempteeCountReset();
    KQOSPreempteeCount[Q1->Index] = W.Slot1Count;
    KQOSPreempteeCount[Q2->Index] = W.Slot2Count;
    // With this set, the job's own QoS is passed over: counts of 3 and 0 give FALSE, while 3 and 1
    // still find the preemptee in q2.
    KSched.DisableSameQOSPreemption = W.SameQoS ? TRUE : FALSE;
    EXPECT_EQ(W.Want, __KJobCanPreemptAny(J, W.Cancel, NOTSET));
  }
  // The size is exclusive: with it equal to q2's index, the 5 preemptees of q2 are not reached.
  KSched.M[kxoQOS] = Q2->Index; // the table ends before the QoS with preemptees
  KQOSPreempteeCount[Q1->Index] = 0;
  KQOSPreempteeCount[Q2->Index] = 5;
  // Cancel is TRUE and still the answer is FALSE: reaching the table's size differs from meeting
  // an empty name, where permission to cancel keeps the value handed in.
  EXPECT_EQ(FALSE, __KJobCanPreemptAny(J, TRUE, TRUE)) << "past the table's last slot";
  KSched.M[kxoQOS] = 0;
  EXPECT_EQ(TRUE, __KJobCanPreemptAny(J, FALSE, TRUE)) << "an unset size is the whole table";
}
