#include "KJobSelectKNL.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KClass.h"
#include "KJobPreemptRight.h"
#include "KUMem.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KReq.h"
#include "KReqFNL.h"
#include "KRsvDir.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSchedAQ.h"
#include "KSysStart.h"
#include "KUThreadPool.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo/job/KJobAMRecorder.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {

// What the preemption and reservation doubles were asked, and how they answer.
struct KJobSelectKNLRec {
  std::vector<std::string> Preempted; // preemptees KJobPreempt was asked for, in order
  std::vector<std::string> Refuse;    // preemptees whose preemption fails
  std::vector<std::string> Reserved;  // jobs given a reservation again
  std::vector<std::string> Messages;  // the message handed with each preemption
  bool DistFail = false;              // the distribution fails
  bool DistEmpty = false;             // the distribution hands back nothing
  int DistCalls = 0;
};
KJobSelectKNLRec KJSR;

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
      KUStrCpy(EMsg, "manager refused", KMAX_LINE);
      return FALSE;
    }
  return TRUE;
}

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
  if (Dst != nullptr && !KJSR.DistEmpty)
    KNLMultiCopy(Dst, Src);
  return SUCCESS;
}

int KJobSelectKNLTestCanPreempt(kjob_t *, kjob_t *, long, const kpar_t *, char *)
{
  return SUCCESS;
}

// A topology-aware allocator that is active and finds a fit as told.
class KJobSelectKNLTopo : public NullTopoNodeAlloc {
 public:
  bool IsNoOp() const override { return false; }
  int FindFirstFit(kjob_t *, const knl_t *, unsigned long) override { return Fit; }
  int Fit = 1;
};

} // namespace

class KJobSelectKNLTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    N.clear();
    KQOSTableReset();
    KClassTableReset();
    Maps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB); // sized by the node table
    KAMReset();
    KJSR = KJobSelectKNLRec{};
    AM = kjobrunrec_t{};
    const kjobselectknlcalls_t C{KJobSelectKNLTestDist, KJobSelectKNLTestPreempt,
                                 KJobSelectKNLTestRsv};
    KJobSelectKNLSetCalls(&C);
    kjobpreemptrightcalls_t R{};
    R.CanPreempt = KJobSelectKNLTestCanPreempt;
    KJobPreemptRightSetCalls(&R);
    KJobAMSetRecorder(&AM);
    KAQPreempteeCountReset();
    KSched.MaxJobStartPerIteration = -1;
    KSched.SingleJobMaxPreemptee = 2048;
    KPar[1].ARes.Procs = 8;
    KPar[0].ARes.Procs = 8;
    // Four nodes of four processors; n3 and n4 are full with one job each.
    for (const char *Name : {"n1", "n2", "n3", "n4"})
      N.push_back(Node(Name, 4));
    B1 = Running("b1", N[2], 4);
    B2 = Running("b2", N[3], 4);
  }
  void TearDown() override
  {
    KPar[1].TANodeAlloc = nullptr;
    KJobAMSetRecorder(nullptr);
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
    J->Request.TC = TC;
    J->Request.NC = NC;
    J->TotalProcCount = TC;
    bmset(&J->PAL, 1);
    return J;
  }
  // Adds a requirement of TC one-processor tasks to J.
  static kreq_t *AddReq(kjob_t *J, int TC)
  {
    kreq_t *RQ = nullptr;
    EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    RQ->DRes.Procs = 1;
    RQ->TaskCount = TC;
    J->Request.TC += TC;
    J->TotalProcCount += TC;
    return RQ;
  }
  // Lists Host (made outside every partition when unknown) as J's subset host list on
  // requirement HLIndex.
  static void HostList(kjob_t *J, const char *Host, int HLIndex)
  {
    knode_t *H = nullptr;
    if (KNodeFind(Host, &H) == FAILURE) {
      EXPECT_EQ(SUCCESS, KNodeAdd(Host, &H));
    }
    bmset(&J->IFlags, kjifHostList);
    J->ReqHLMode = khlmSubset;
    J->HLIndex = HLIndex;
    KNLAdd(&J->ReqHList, H, 1);
  }
  int Select(kjob_t *J, kbool_t Allow, kbool_t AllowCancel = FALSE)
  {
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
    std::string S;
    for (knode_t *Node : N)
      if (*Maps[RQ][Node->Index] == static_cast<char>(Mark))
        S += (S.empty() ? "" : ",") + std::string(Node->Name);
    return S;
  }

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
  struct Row {
    const char *Name;
    int TC, NC;
    kbool_t Allow;
    bool Preemptor;
    KHostListModeEnum HLMode; // khlmNONE: no host list
    const char *Host;         // the listed host ("n9": one of no partition)
    int Want;
    const char *WantMsg;
    const char *WantAMNL;     // AMNL[0]
    std::vector<std::string> WantPreempted;
    kbool_t WantPIsReq;
  };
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
    if (W.HLMode != khlmNONE)
      HostList(J, W.Host, 0);
    EXPECT_EQ(W.Want, Select(J, W.Allow));
    EXPECT_EQ(W.WantMsg, std::string(EMsg));
    EXPECT_EQ(0, SC);
    EXPECT_EQ(W.WantPIsReq, PIsReq);
    EXPECT_EQ(W.WantAMNL, List(AMNL[0]));
    EXPECT_EQ(W.WantPreempted, KJSR.Preempted);
    EXPECT_EQ(W.Want == SUCCESS && !W.WantPreempted.empty(), bmisset(&J->Flags, kjfPreempted))
        << "only a preempting start marks the job";
  }
}

TEST_F(KJobSelectKNLTest, NullJobOrPartitionFailsFirst)
{
  kjob_t *J = Idle("j", 2);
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
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  ASSERT_EQ(SUCCESS, Select(J, TRUE));
  EXPECT_EQ("n3", Marked(0, knmPreemptible));
  EXPECT_EQ("n4", Marked(0, knmUnavailable)) << "a busy node nobody preempted stays closed";
  EXPECT_EQ("", Marked(1, knmPreemptible)) << "an unused requirement's map stays reset";
  EXPECT_NE(knmUnavailable, *Maps[0][N[0]->Index]) << "an idle node is open";
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifPreemptCompleted));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifProlog)) << "no manager preempt delay";
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfPreempted));
  EXPECT_EQ((unsigned long)KTEST_NOW, J->PreemptTime);
  EXPECT_EQ(1, KSched.JobPreemptorPerIterationCounter);
  EXPECT_EQ(std::vector<std::string>{"j"}, KJSR.Messages) << "the job's name is the message";
}

TEST_F(KJobSelectKNLTest, DynamicJobPreemptsWithItsDescription)
{
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  bmset(&J->IFlags, kjifIsDynReq);
  KJobSetText(J, J->Description, "grow j");
  krm_t R{};
  R.PreemptDelay = 30;
  J->DestinationRM = &R;
  ASSERT_EQ(SUCCESS, Select(J, TRUE));
  EXPECT_EQ(std::vector<std::string>{"grow j"}, KJSR.Messages);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifProlog)) << "the manager's preempt delay";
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
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.JobChargePolicy = kamjcpAll;
    KSched.ResumeOnFailedPreempt = Resume;
    B1->SubState = kjsstMigrated;
    KJSR.Refuse = {"b2"};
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
    EXPECT_EQ(FALSE, PIsReq);
    EXPECT_EQ(0, KJSR.DistCalls);
  }
}

TEST_F(KJobSelectKNLTest, AccountingManagerRefusesTheStart)
{
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  KAM.JobChargePolicy = kamjcpAll;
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
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.JobChargePolicy = kamjcpAll;
    KPar[0].RsvRetryTime = 300;
    KSched.NoWaitPreemption = W.NoWait;
    kjob_t *J = Idle("j", 12);
    bmset(&J->Flags, kjfPreemptor);
    bmset(&J->Flags, kjfPreempted);
    J->PreemptTime = (unsigned long)(KTEST_NOW - W.Ago);
    EXPECT_EQ(W.Want, Select(J, TRUE));
    EXPECT_EQ(W.Want == SUCCESS ? std::vector<std::string>{"b1"} : std::vector<std::string>{},
              KJSR.Preempted);
    EXPECT_EQ(W.Want == SUCCESS ? "Start:j:blocking;" : "Start:j:blocking;Delete:j:blocking;",
              AM.Calls);
  }
}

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
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.JobChargePolicy = kamjcpAll;
    KJSR.DistFail = W.Fail;
    KJSR.DistEmpty = W.Empty;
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
  EXPECT_EQ("n4:12", List(AMNL[0]));
  EXPECT_EQ(TRUE, KNLIsEmpty(&AMNL[1]));
  EXPECT_TRUE(KJSR.Preempted.empty()) << "overcommit preempts nothing";
  EXPECT_EQ(FALSE, PIsReq);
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
  kjob_t *K = Idle("k", 12);
  bmset(&K->Flags, kjfPreemptor);
  EXPECT_EQ(FAILURE, Select(K, TRUE));
  EXPECT_TRUE(KJSR.Preempted.empty());
}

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
  KSched.JobPreempteePerIterationCounter = 1;
  EXPECT_EQ(SUCCESS, Select(J, TRUE));
}

// Whether any QoS has running preemptees: unnamed slots are passed over; a table with one
// ends as the table then ended before (cancel decides).
TEST_F(KJobSelectKNLTest, CanPreemptAnyWalksTheQoSTable)
{
  struct Row {
    const char *Name;
    int Slot1Count, Slot2Count;
    bool SameQoS;  // DisableSameQOSPreemption, the job's QoS being slot 1
    kbool_t Cancel;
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
  ASSERT_EQ(SUCCESS, KQOSInitialize(&KQOS[0], "DEFAULT"));
  ASSERT_EQ(SUCCESS, KQOSAdd("q1", &Q1));
  ASSERT_EQ(SUCCESS, KQOSAdd("q2", &Q2));
  kjob_t *J = Idle("j", 1);
  J->Credential.Q = Q1;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KAQPreempteeCountReset();
    KSched.QOSPreempteeCount[Q1->Index] = W.Slot1Count;
    KSched.QOSPreempteeCount[Q2->Index] = W.Slot2Count;
    KSched.DisableSameQOSPreemption = W.SameQoS ? TRUE : FALSE;
    EXPECT_EQ(W.Want, __KJobCanPreemptAny(J, W.Cancel, NOTSET));
  }
  KSched.M[kxoQOS] = Q2->Index; // the table ends before the QoS with preemptees
  KSched.QOSPreempteeCount[Q1->Index] = 0;
  KSched.QOSPreempteeCount[Q2->Index] = 5;
  EXPECT_EQ(FALSE, __KJobCanPreemptAny(J, TRUE, TRUE)) << "past the table's last slot";
  KSched.M[kxoQOS] = 0;
  EXPECT_EQ(TRUE, __KJobCanPreemptAny(J, FALSE, TRUE)) << "an unset size is the whole table";

  // An unnamed slot before the QoS with preemptees is passed over (no default QoS in slot 0).
  KQOS[0].Name[0] = '\0';
  EXPECT_EQ(TRUE, __KJobCanPreemptAny(J, FALSE, TRUE)) << "unnamed slot 0 passed over";
  KSched.QOSPreempteeCount[Q2->Index] = 0;
  EXPECT_EQ(FALSE, __KJobCanPreemptAny(J, FALSE, TRUE)) << "none anywhere, no cancel";
  EXPECT_EQ(TRUE, __KJobCanPreemptAny(J, TRUE, TRUE)) << "none anywhere, cancel allowed";
}

// Before preempting, a single-requirement job must find enough idle plus preemptible tasks,
// nodes and processors; best-effort jobs with any task, and jobs of several requirements,
// are not held to it.
TEST_F(KJobSelectKNLTest, IdlePlusPreemptibleChecks)
{
  struct Row {
    const char *Name;
    int TC, NC, Procs; // Procs: the job's total processors (0: its task count)
    int PartProcs, GlobalProcs;
    bool BestEffort, SecondReq;
    const char *WantMsg; // "" = the preemption goes ahead
  };
  const Row Rows[] = {
      {"tasks short", 13, 0, 0, 8, 8, false, false,
       "insufficient P+I tasks in partition base: (12 of 13 available)\n"},
      {"nodes short", 9, 4, 0, 8, 8, false, false,
       "insufficient P+I nodes in partition base: (3 of 4 available)\n"},
      {"partition processors short", 9, 0, 20, 4, 40, false, false,
       "insufficient partition procs: (4+4 available 20 needed)\n"},
      {"global processors short", 9, 0, 20, 40, 4, false, false,
       "insufficient GP procs: (4+4 available 20 needed)\n"},
      {"best effort with some tasks", 13, 0, 0, 8, 8, true, false, ""},
      {"two requirements", 1, 0, 40, 0, 0, false, true, ""},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Fresh();
    // Only b2 on n4 can be preempted: 4 tasks on one node.
    kjobpreemptrightcalls_t R{};
    R.CanPreempt = [](kjob_t *, kjob_t *PJ, long, const kpar_t *, char *) {
      return (std::string(PJ->Name) == "b2") ? SUCCESS : FAILURE;
    };
    KJobPreemptRightSetCalls(&R);
    KPar[1].ARes.Procs = W.PartProcs;
    KPar[0].ARes.Procs = W.GlobalProcs;
    kjob_t *J = Idle("j", W.TC, W.NC);
    bmset(&J->Flags, kjfPreemptor);
    if (W.BestEffort) {
      bmset(&J->Flags, kjfBestEffort);
      bmset(&J->SpecFlags, kjfBestEffort);
    }
    if (W.SecondReq)
      AddReq(J, 12); // short of idle tasks; the first requirement is not
    if (W.Procs > 0)
      J->TotalProcCount = W.Procs;
    const int RC = Select(J, TRUE);
    if (W.WantMsg[0] != '\0') {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_STREQ(W.WantMsg, EMsg);
      EXPECT_TRUE(KJSR.Preempted.empty());
    } else {
      EXPECT_EQ(SUCCESS, RC) << EMsg;
      EXPECT_EQ(std::vector<std::string>{"b2"}, KJSR.Preempted) << EMsg;
    }
  }
}

// Accounting learns of a preempting start once per job, however many requirements preempt.
TEST_F(KJobSelectKNLTest, TwoRequirementsRegisterTheStartOnce)
{
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  KAM.JobChargePolicy = kamjcpAll;
  kjob_t *J = Idle("j", 2);
  bmset(&J->Flags, kjfPreemptor);
  AddReq(J, 12);
  ASSERT_EQ(SUCCESS, Select(J, TRUE));
  EXPECT_EQ("Start:j:blocking;", AM.Calls);
  EXPECT_EQ(std::vector<std::string>{"b1"}, KJSR.Preempted) << "the second requirement's need";
  EXPECT_EQ("n1:4,n2:4", List(AMNL[0]));
  EXPECT_EQ("n1:4,n2:4,n3:4", List(AMNL[1]));
  EXPECT_EQ("n3", Marked(1, knmPreemptible));
  EXPECT_EQ("", Marked(0, knmPreemptible));
  EXPECT_EQ(TRUE, PIsReq);
}

// A subset host list needs one listed host feasible for its own requirement; the list of a
// later requirement is judged once that requirement has been examined.
TEST_F(KJobSelectKNLTest, SubsetHostListOfALaterRequirement)
{
  struct Row {
    const char *Name;
    const char *Host;
    int HLIndex;
    int Want;
  };
  const Row Rows[] = {
      {"host feasible for requirement 1", "n2", 1, SUCCESS},
      {"host feasible nowhere", "n9", 1, FAILURE},
      {"host-list index names no requirement", "n2", 5, FAILURE},
      {"negative host-list index", "n2", -1, FAILURE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    Fresh();
    kjob_t *J = Idle("j", 2);
    AddReq(J, 2);
    HostList(J, W.Host, W.HLIndex);
    EXPECT_EQ(W.Want, Select(J, FALSE));
    EXPECT_STREQ(W.Want == SUCCESS
                     ? ""
                     : "adequate tasks (P+I=8+8) located for job j but preemption not allowed\n",
                 EMsg);
  }
}

// Under NOTSET a job that is no preemptor may preempt only for an active owner-preemption
// reservation of its own, and only after queueing for the reservation's threshold.
TEST_F(KJobSelectKNLTest, OwnerPreemptionAfterTheQueueTimeThreshold)
{
  kgcred_t Alice{};
  KUStrCpy(Alice.Name, "alice", sizeof(Alice.Name));
  krsv_t *R = Rsv("own", krtUser, KTEST_NOW - 10, KTEST_NOW + 1000, 1);
  bmset(&R->Flags, krfOwnerPreempt);
  bmset(&R->Flags, krfIsActive);
  R->Owner = &Alice;
  R->OType = kxoUser;
  R->OwnerPreemptQT = 3600;
  for (auto [Time, Type] : {std::pair{KTEST_NOW - 10, kreStart}, {KTEST_NOW + 1000, kreEnd}}) {
    kre_t *E = new kre_t();
    E->Time = Time;
    E->Type = static_cast<short>(Type);
    E->TC = 1;
    KUStrCpy(E->RsvName, "own", sizeof(E->RsvName));
    N[2]->RE.emplace(Time, E);
  }
  kjob_t *J = Idle("j", 12);
  J->Credential.U = &Alice;
  J->EffQueueDuration = 600;
  EXPECT_EQ(FAILURE, Select(J, NOTSET));
  EXPECT_STREQ("non-preemptor job cannot find resources", EMsg);
  EXPECT_TRUE(KJSR.Preempted.empty());

  J->EffQueueDuration = 3600;
  EXPECT_EQ(SUCCESS, Select(J, NOTSET)) << EMsg;
  EXPECT_EQ(std::vector<std::string>{"b1"}, KJSR.Preempted) << "b1 runs in the reservation";
  EXPECT_EQ(TRUE, PIsReq);
  J->Credential.U = nullptr;
  R->Owner = nullptr;
}

// A run-now job of a run-now QoS may cancel jobs the preemption rights would keep.
TEST_F(KJobSelectKNLTest, RunNowJobForcesCancellation)
{
  kjobpreemptrightcalls_t R{};
  R.CanPreempt = [](kjob_t *, kjob_t *, long, const kpar_t *, char *) { return FAILURE; };
  KJobPreemptRightSetCalls(&R);
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSInitialize(&KQOS[0], "DEFAULT"));
  ASSERT_EQ(SUCCESS, KQOSAdd("now", &Q));
  bmset(&Q->Flags, kqfRunNow);
  KSched.QOSPreempteeCount[0] = 2; // the running jobs, without a QoS
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  bmset(&J->IFlags, kjifRunNow);
  J->Credential.Q = Q;
  EXPECT_EQ(FAILURE, Select(J, TRUE, FALSE)) << "without cancelling, nothing is preemptible";
  EXPECT_STREQ("insufficient P+I tasks in partition base: (8 of 12 available)\n", EMsg);
  EXPECT_EQ(SUCCESS, Select(J, TRUE, TRUE)) << EMsg;
  EXPECT_EQ(std::vector<std::string>{"b1"}, KJSR.Preempted);
  J->Credential.Q = nullptr;
}

// Without running preemptees under any QoS, a job with a QoS does not look for preemptible
// nodes: its shortfall fails as if preemption were off.
TEST_F(KJobSelectKNLTest, NoPreempteesAnywhereTurnsPreemptionOff)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSInitialize(&KQOS[0], "DEFAULT"));
  ASSERT_EQ(SUCCESS, KQOSAdd("gold", &Q));
  kjob_t *J = Idle("j", 12);
  bmset(&J->Flags, kjfPreemptor);
  J->Credential.Q = Q;
  EXPECT_EQ(FAILURE, Select(J, TRUE));
  EXPECT_STREQ("INFO:     insufficient idle tasks in partition base for j:0 (8 of 12 "
               "available/nopreemption)\n",
               EMsg);
  KSched.QOSPreempteeCount[0] = 2;
  EXPECT_EQ(SUCCESS, Select(J, TRUE));
  J->Credential.Q = nullptr;
}

TEST_F(KJobSelectKNLTest, PreemptorCentricAlgorithmSchedulesPreemptionNow)
{
  struct Row {
    const char *Name;
    KPreemptionAlgoEnum Algo;
    bool Preemptor;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"preemptor-centric preemptor", kpalgPreemptorCentric, true, TRUE},
      {"preemptor-centric ordinary job", kpalgPreemptorCentric, false, FALSE},
      {"preemptee-centric preemptor", kpalgPreempteeCentric, true, FALSE},
  };
  kjob_t *J = Idle("j", 2);
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KPar[0].PreemptionAlgo = W.Algo;
    bmset(&J->IFlags, kjifSchedulePreemptionNow); // left from an earlier call
    if (W.Preemptor)
      bmset(&J->Flags, kjfPreemptor);
    else
      bmunset(&J->Flags, kjfPreemptor);
    Select(J, FALSE);
    EXPECT_EQ(W.Want, bmisset(&J->IFlags, kjifSchedulePreemptionNow));
  }
}

TEST_F(KJobSelectKNLTest, VirtualMachineJobWithoutHostIsReported)
{
  CaptureLog(9);
  kjob_t *J = Idle("j", 20);
  J->Req[0]->VMUsagePolicy = kvmupVMCreate;
  ASSERT_EQ(SUCCESS, KUHTAdd(&J->Variables, "VMID", strdup("vm7"), nullptr, nullptr));
  EXPECT_EQ(FAILURE, Select(J, FALSE));
  EXPECT_STREQ("inadequate feasible tasks for job req 0", EMsg);
  EXPECT_NE(std::string::npos,
            LogText().find("Failed to find a feasible node/hypervisor on which to run VM vm7. "
                           "Check setup job j for details."));
}

// Lower libraries reach node selection through the reservation library's table.
TEST_F(KJobSelectKNLTest, ReachedThroughTheReservationTable)
{
  KJobSelectKNLSetCalls(nullptr); // the build's own distribution
  kjob_t *J = Idle("j", 6);
  EXPECT_EQ(SUCCESS, KRsvDirSelectKNL(J, &KPar[1], nullptr, AMNL, Maps.get(), FALSE, FALSE,
                                      &PIsReq, EMsg, &SC));
  EXPECT_EQ("n1:4,n2:4", List(AMNL[0]));
  KRsvDirSet(nullptr);
  EXPECT_EQ(FAILURE, KRsvDirSelectKNL(J, &KPar[1], nullptr, AMNL, Maps.get(), FALSE, FALSE,
                                      &PIsReq, EMsg, &SC));
  EXPECT_STREQ("node selection not available", EMsg);
}

// The idle-task checks may run on the client pool; the selection must not depend on it.
TEST_F(KJobSelectKNLTest, SameSelectionInlineAndOnOneOrEightWorkers)
{
  for (int I = 0; I < 8; I++)
    N.push_back(Node(("m" + std::to_string(I)).c_str(), 2 + I % 3));
  KPar[1].ARes.Procs = KPar[0].ARes.Procs = 31;
  kjob_t *J = Idle("j", 34); // 31 idle tasks: one busy node must be preempted
  bmset(&J->Flags, kjfPreemptor);
  std::string Want;
  for (int Workers : {0, 1, 8}) {
    SCOPED_TRACE(Workers);
    kthreadpool_t *Pool = nullptr;
    if (Workers > 0) {
      ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, Workers));
      ClientThreadPool = Pool;
    }
    KJSR.Preempted.clear();
    const int RC = Select(J, TRUE);
    std::string Got = std::to_string(RC) + "|" + EMsg + "|" + List(AMNL[0]) + "|" +
                      Marked(0, knmPreemptible) + "|" + Marked(0, knmUnavailable);
    for (const std::string &P : KJSR.Preempted)
      Got += "|" + P;
    ClientThreadPool = nullptr;
    if (Pool != nullptr) {
      ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
      KUFree(&Pool);
    }
    if (Workers == 0)
      Want = Got;
    EXPECT_EQ(Want, Got);
    bmunset(&J->Flags, kjfPreempted); // each round starts from a job that never preempted
    bmunset(&J->SpecFlags, kjfPreempted);
  }
  EXPECT_EQ(0u, Want.rfind("1|", 0)) << Want;
  EXPECT_NE(std::string::npos, Want.find("|b1")) << Want;
}

// A vouched feasible list stands in for the one the selection would build again: for the
// vouched job, partition and list only, once, and only for a job of one requirement. The
// vouched list here is doctored (it keeps n2, which the job excludes), so that the outcome
// shows which list the selection used: a scan leaves n1 alone, 4 of the 6 tasks.
TEST_F(KJobSelectKNLTest, TakesAVouchedFeasibleListOnlyWhereItApplies)
{
  enum What { kVouch, kOtherJob, kOtherPar, kOtherList, kTwoReqs, kUsedUp, kWithdrawn };
  struct Row {
    const char *Name;
    What W;
    bool Taken;
  };
  const Row Rows[] = {
      {"vouched", kVouch, true},
      {"vouched for another job", kOtherJob, false},
      {"vouched for another partition", kOtherPar, false},
      {"vouched for another list", kOtherList, false},
      {"job of two requirements", kTwoReqs, false},
      {"vouch used up by an earlier selection", kUsedUp, false},
      {"vouch withdrawn", kWithdrawn, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    kjob_t *J = Idle("j", 6);
    if (R.W == kTwoReqs)
      AddReq(J, 1);
    KNLAdd(&J->ExcHList, N[1], 1);
    knl_t Doctored, Other;
    KNLAdd(&Doctored, N[0], 4);
    KNLAdd(&Doctored, N[1], 4);
    Other.Copy(Doctored);
    kjob_t *K = Idle("k", 1);
    KJobSelectKNLVouchFNL((R.W == kOtherJob) ? K : J, (R.W == kOtherPar) ? &KPar[0] : &KPar[1],
                          (R.W == kOtherList) ? &Other : &Doctored);
    if (R.W == kUsedUp) {
      EXPECT_EQ(SUCCESS, Select(K, FALSE));
    }
    if (R.W == kWithdrawn)
      KJobSelectKNLVouchFNL(nullptr, nullptr, nullptr);
    PIsReq = NOTSET;
    const int RC = KJobSelectKNL(J, &KPar[1], &Doctored, AMNL, Maps.get(), FALSE, FALSE,
                                 &PIsReq, EMsg, &SC);
    if (R.Taken) {
      EXPECT_EQ(SUCCESS, RC) << EMsg;
      EXPECT_EQ("n1:4,n2:4", List(AMNL[0]));
    } else {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_STREQ("inadequate feasible tasks for job req 0", EMsg);
    }
  }
}

// The selection's working lists are kept from call to call: each call must start from empty
// lists, hand back only what it found (ending the caller's longer lists after it), and leave
// the lists of requirements the job does not have empty.
TEST_F(KJobSelectKNLTest, EachSelectionStartsFromEmptyLists)
{
  struct Row {
    const char *Name;
    int TC, TC2; // TC2 > 0: a second requirement
    int Want;
    const char *WantAMNL0, *WantAMNL1;
  };
  const Row Rows[] = {
      {"two requirements", 2, 2, SUCCESS, "n1:4,n2:4", "n1:4,n2:4"},
      {"one requirement, too few idle tasks", 12, 0, FAILURE, "n1:4,n2:4", ""},
      {"one requirement fits", 2, 0, SUCCESS, "n1:4,n2:4", ""},
      {"more tasks than the partition holds", 20, 0, FAILURE, "", ""},
      {"two requirements again", 2, 3, SUCCESS, "n1:4,n2:4", "n1:4,n2:4"},
      {"one requirement fits after two", 3, 0, SUCCESS, "n1:4,n2:4", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The caller's lists hold more than any selection here hands back.
    for (int L = 0; L < 2; L++)
      for (knode_t *Node : N)
        KNLAdd(&AMNL[L], Node, 1);
    kjob_t *J = Idle(ktest::JobID(("j" + std::string(R.Name)).c_str()).c_str(), R.TC);
    if (R.TC2 > 0)
      AddReq(J, R.TC2);
    EXPECT_EQ(R.Want, Select(J, FALSE)) << EMsg;
    EXPECT_EQ(R.WantAMNL0, List(AMNL[0]));
    EXPECT_EQ(R.WantAMNL1, List(AMNL[1]));
    for (int L = 2; L < KMAX_REQ_PER_JOB; L++)
      EXPECT_EQ(TRUE, KNLIsEmpty(&AMNL[L])) << L;
  }
}

// Without a message buffer the selection decides the same and hands back the same lists.
TEST_F(KJobSelectKNLTest, SameOutcomeWithOrWithoutAMessageBuffer)
{
  struct Row {
    const char *Name;
    int TC, NC;
  };
  const Row Rows[] = {
      {"fits", 6, 0},
      {"too few idle tasks", 12, 0},
      {"too few idle nodes", 3, 3},
      {"more tasks than the partition holds", 20, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Idle(ktest::JobID(("j" + std::string(R.Name)).c_str()).c_str(), R.TC, R.NC);
    const int WithRC = Select(J, FALSE);
    const std::string WithList = List(AMNL[0]);
    EXPECT_NE("stale", std::string(EMsg));
    PIsReq = NOTSET;
    const int WithoutRC =
        KJobSelectKNL(J, &KPar[1], nullptr, AMNL, Maps.get(), FALSE, FALSE, &PIsReq, nullptr, &SC);
    EXPECT_EQ(WithRC, WithoutRC);
    EXPECT_EQ(WithList, List(AMNL[0]));
  }
}

// A vouched list read in place of the rebuilt one gives the same outcome as the rebuilt one,
// also where the selection keeps the requirement's feasible list for a later test (a subset
// host list) and where the feasible list is the idle list (preemption scheduled now).
TEST_F(KJobSelectKNLTest, VouchedListGivesTheOutcomeOfTheRebuiltOne)
{
  struct Row {
    const char *Name;
    const char *Host; // subset host list ("" none)
    bool PreemptNow;
  };
  const Row Rows[] = {
      {"plain", "", false},
      {"subset host list met", "n2", false},
      {"subset host list not met", "n9", false},
      {"preemption scheduled now", "", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Got[2];
    for (int Vouched = 0; Vouched < 2; Vouched++) {
      Fresh();
      kjob_t *J = Idle("j", 6);
      if (R.Host[0] != '\0')
        HostList(J, R.Host, 0);
      if (R.PreemptNow) {
        KPar[0].PreemptionAlgo = kpalgPreemptorCentric;
        bmset(&J->Flags, kjfPreemptor);
      }
      knl_t Built;
      ASSERT_EQ(SUCCESS, KReqGetFNL(J, J->Req[0], &KPar[1], nullptr, &Built, nullptr, nullptr,
                                    KMAX_TIME, nullptr, nullptr));
      if (Vouched == 1)
        KJobSelectKNLVouchFNL(J, &KPar[1], &Built);
      PIsReq = NOTSET;
      const int RC = KJobSelectKNL(J, &KPar[1], &Built, AMNL, Maps.get(), FALSE, FALSE, &PIsReq,
                                   EMsg, &SC);
      Got[Vouched] = std::to_string(RC) + "|" + EMsg + "|" + List(AMNL[0]) + "|" +
                     Marked(0, knmUnavailable);
      KPar[0].PreemptionAlgo = kpalgPreempteeCentric;
    }
    EXPECT_EQ(Got[0], Got[1]);
  }
}
