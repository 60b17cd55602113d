/*
 * Checks how running jobs are picked for preemption so that a waiting job gets the tasks and nodes
 * it lacks. A test first makes nodes, then candidates placed on them, then runs a selection and
 * compares one string that encodes the chosen jobs with their credited tasks, nodes and node
 * lists. Selection can be run through the dispatcher or straight through the task-counting or
 * resource-adding routine. The scheduler settings, the partition size and the fixture's output
 * arrays are shared state that tests adjust between calls.
 */
#include "KReqPreemptee.h"

#include <string>
#include <vector>

#include "KNL.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Holds the preemptor, the candidate list, the feasible nodes and the output arrays, so that a
// test states only what differs from the defaults in SetUp.
class KReqPreempteeTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    KSched.PreemptPrioWeight = 0.0; // cost = requested tasks: easy to steer
    // The limit equals the capacity of the output arrays, so it does not restrict selection until
    // a test lowers it.
    KSched.SingleJobMaxPreemptee = KMAX_PREEMPTEES;
    KSched.JobMaxNodeCount = 64;
    // Ten processors up is the divisor in the cost formula for weight -1; it has no effect while
    // the weight is 0.
    KPar[0].UpRes.Procs = 10;
    PJ = Job("boss", 1, 4);
    bmset(&PJ->Flags, kjfPreemptor);
    PJ->Credential.U = Alice = User("alice");
    // 600 seconds queued is deliberately short of the 3600 that the owner reservation test
    // demands.
    PJ->EffQueueDuration = 600;
  }
  void TearDown() override
  {
    // OwnerRsv allocates these reservations and KRsvHT holds them, so they are deleted and the
    // table cleared before the base class tears down the rest.
    for (auto &[Name, R] : KRsvHT)
      delete R;
    KRsvHT.clear();
    KReqTest::TearDown();
  }

  // A running job requesting Request tasks with Tasks of them on each node of Nodes; it is a
  // candidate, in the order made.
  kjob_t *Cand(const char *Name, int Request, std::vector<std::pair<knode_t *, int>> Nodes,
               int Procs = 1, int Mem = 0)
  {
    kjob_t *J = Job(Name, Procs, Request);
    // With weight 0 this count is the job's cost. It is independent of the tasks placed below, so
    // a candidate can cost 30 and still free only 2 tasks.
    J->Request.TC = Request;
    J->Req[0]->DRes.Mem = Mem;
    J->Credential.U = User("bob");
    for (auto &[N, Tasks] : Nodes)
      Place(J, N, Tasks);
    FJL.push_back(J);
    return J;
  }
  knode_t *FNode(const char *Name, int Procs, int Mem = 1000)
  {
    knode_t *N = Node(Name, Procs, Mem, knsBusy);
    KNLAdd(&FNL, N, Procs);
    return N;
  }
  // Which picks the routine: 1 counts freed tasks, 2 adds up node resources, and any other value
  // goes through the dispatcher, which chooses between them.
  kbool_t Select(int ReqTC, int ReqNC, int Which = 0)
  {
    // The routines get a bare pointer and find the end of the list by its null entry. It is popped
    // again after the call so that later candidates can be appended and Select can be repeated in
    // one test.
    FJL.push_back(nullptr);
    kbool_t RC;
    if (Which == 1)
      RC = KPreemptorSelectPreempteesOld(PJ, PJ->Req[0], ReqTC, ReqNC, FJL.data(), &FNL, JL,
                                         TCL, NCL, TL);
    else if (Which == 2)
      RC = KPreemptorSelectPreemptees(PJ, PJ->Req[0], ReqTC, ReqNC, FJL.data(), &FNL, JL, TCL,
                                      NCL, TL);
    else
      RC = KJobSelectPreemptees(PJ, PJ->Req[0], ReqTC, ReqNC, FJL.data(), &FNL, JL, TCL, NCL,
                                TL);
    FJL.pop_back();
    return RC;
  }
  // "name:tasks/nodes[@node:tc,...]" per chosen job, blank-separated.
  std::string Result() const
  {
    // The credited figures and the node list can differ: "six:4/1@n1:6" means 4 tasks and 1 node
    // credited, while the job really holds 6 tasks on n1. A null JL entry ends the list.
    std::string S;
    for (int I = 0; JL[I] != nullptr; I++) {
      S += (I > 0 ? " " : "") + std::string(JL[I]->Name) + ":" + std::to_string(TCL[I]) + "/" +
           std::to_string(NCL[I]);
      std::string NL;
      if (TL[I] != nullptr)
        TL[I]->ToString(1, ",", '\0', 1, NL);
      S += "@" + NL;
    }
    return S;
  }
  // An active owner-preemptible reservation of Alice on N.
  void OwnerRsv(knode_t *N, const char *Name, long QT)
  {
    krsv_t *R = new krsv_t();
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    bmset(&R->Flags, krfOwnerPreempt);
    bmset(&R->Flags, krfIsActive);
    R->Owner = Alice;
    R->OType = kxoUser;
    // Compared with the preemptor's EffQueueDuration: the reservation gives no right to preempt
    // until the job has queued this long.
    R->OwnerPreemptQT = QT;
    KRsvHT[Name] = R;
    kre_t *E = new kre_t();
    // The start event lies ten seconds in the past, so the reservation has already begun on the
    // node.
    E->Time = KTEST_NOW - 10;
    E->Type = kreStart;
    KUStrCpy(E->RsvName, Name, sizeof(E->RsvName));
    N->RE.emplace(E->Time, E);
  }

  kjob_t *PJ = nullptr;
  kgcred_t *Alice = nullptr;
  std::vector<kjob_t *> FJL;
  knl_t FNL;
  // Each output array has one slot more than the largest selection, leaving room for the null that
  // ends JL.
  kjob_t *JL[KMAX_PREEMPTEES + 1] = {};
  int TCL[KMAX_PREEMPTEES + 1] = {};
  int NCL[KMAX_PREEMPTEES + 1] = {};
  knl_t *TL[KMAX_PREEMPTEES + 1] = {};
};

// With weight -1 the cost is (max(0, TC - C) / Up + 1) / C. For TC 6, C 2 and Up 10 that is (0.4 +
// 1) / 2 = 0.7; for C 8 the shortfall is clamped to 0, giving 1 / 8 = 0.125. A zero Up or C yields
// 0 instead of a division by zero.
TEST_F(KReqPreempteeTest, CostByWeight)
{
  kjob_t *J = Job("j", 1, 6);
  J->Request.TC = 6;
  struct Row {
    const char *Name;
    double W;
    int Up, C;
    double Want;
  } Rows[] = {
      {"weight 0 is the requested tasks", 0.0, 10, 2, 6.0},
      {"weight -1: (4/10 + 1) / 2", -1.0, 10, 2, 0.7},
      {"weight -1, more freed than requested", -1.0, 10, 8, 0.125},
      {"no processors up", -1.0, 0, 2, 0.0},
      {"nothing gained", -1.0, 10, 0, 0.0},
      {"priority weight, nothing gained", 256.0, 10, 0, 0.0},
      {"weight 0 ignores the cluster", 0.0, 0, 0, 6.0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.PreemptPrioWeight = R.W;
    KPar[0].UpRes.Procs = R.Up;
    EXPECT_DOUBLE_EQ(R.Want, __KJobGetPreempteeCost(J, R.C));
  }
}

TEST_F(KReqPreempteeTest, ComparatorUsesWholeCostThenName)
{
  kjob_t *A = Job("a"), *B = Job("b"), *C = Job("c");
  __kpreempt_prio_t PA, PB, PC;
  // Names run against costs here, so the first comparison tells a tie broken by name from an order
  // by exact cost.
  PA.J = B; // name "b", cost 0.4
  PA.Cost = 0.4;
  PB.J = A; // name "a", cost 0.9
  PB.Cost = 0.9;
  PC.J = C;
  PC.Cost = 1.5;
  EXPECT_GT(__KJobPreemptPrioComp(&PA, &PB), 0) << "0.4 and 0.9 tie; 'a' goes first";
  EXPECT_LT(__KJobPreemptPrioComp(&PB, &PA), 0);
  EXPECT_LT(__KJobPreemptPrioComp(&PA, &PC), 0) << "1.5 follows 0.4";
  EXPECT_LT(__KJobPreemptPrioComp(&PB, &PC), 0) << "1.5 follows 0.9";
  EXPECT_EQ(0, __KJobPreemptPrioComp(&PA, &PA));
  // Truncating toward zero would turn -0.5 into 0, tie it with 0.4 and put "b" before "c". Only
  // rounding down to -1 places "c" first.
  PC.Cost = -0.5; // floor -1: before both
  EXPECT_LT(__KJobPreemptPrioComp(&PC, &PA), 0);
}

TEST_F(KReqPreempteeTest, FractionalCostsOrderSelection)
{
  // Weight -1 with 10 processors up: cost = (max(0, TC - C) / 10 + 1) / C, each candidate
  // freeing the 2 tasks wanted (C = 2): "z" requests 2 tasks (0.5), "y" 10 (0.9), "x" 30
  // (1.9). 0.5 and 0.9 tie, so "y" goes first by name; "x" comes after both.
  KSched.PreemptPrioWeight = -1.0;
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8), *N3 = FNode("n3", 8);
  // The list order x, z, y differs from the expected order y, z, x, so the result can come only
  // from sorting.
  Cand("x", 30, {{N1, 2}});
  Cand("z", 2, {{N2, 2}});
  Cand("y", 10, {{N3, 2}});
  ASSERT_EQ(TRUE, Select(2, 0, 1));
  EXPECT_EQ("y:2/1@n3:2", Result());
  ASSERT_EQ(TRUE, Select(4, 0, 1));
  EXPECT_EQ("y:2/1@n3:2 z:2/1@n2:2", Result()) << "x, the dearest, is not needed";
}

TEST_F(KReqPreempteeTest, ProcessorBasedTakesCheapestFirst)
{
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8);
  // The dearer job is listed first, and either one alone would free the 2 tasks wanted, so only
  // cost decides.
  Cand("big", 4, {{N1, 4}});
  Cand("small", 2, {{N2, 2}});
  ASSERT_EQ(TRUE, Select(2, 1));
  EXPECT_EQ("small:2/1@n2:2", Result());
}

TEST_F(KReqPreempteeTest, RemainingTimeWeightAddsWholeMinutes)
{
  KSched.PreemptRTimeWeight = 1.0;
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8);
  kjob_t *Long = Cand("long", 1, {{N1, 2}});
  // 659 / 60 drops the odd 59 seconds. The total of 11 makes this job dearer than "wide" at 4;
  // without the time weight its cost of 1 would win.
  Long->RemainingTime = 659; // 10 whole minutes: cost 1 + 10
  Cand("wide", 4, {{N2, 2}}); // cost 4
  ASSERT_EQ(TRUE, Select(2, 1));
  EXPECT_EQ("wide:2/1@n2:2", Result());
}

TEST_F(KReqPreempteeTest, TasksPerNodeCreditsWholeGroups)
{
  PJ->Req[0]->TasksPerNode = 4;
  knode_t *N1 = FNode("n1", 8);
  // 6 / 4 gives one whole group. The node list still shows all 6 tasks, because the job is
  // preempted as a whole.
  Cand("six", 6, {{N1, 6}});
  ASSERT_EQ(TRUE, Select(4, 1));
  EXPECT_EQ("six:4/1@n1:6", Result()) << "6 tasks at 4 per node: 4 tasks and 1 node";
}

TEST_F(KReqPreempteeTest, TasksPerNodeDropsCandidatesCreditedNothing)
{
  // "a" is cheaper but its 2 tasks make no group of 4: it is taken, credited nothing, and
  // left out of the result rather than preempted for nothing.
  PJ->Req[0]->TasksPerNode = 4;
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8);
  // Idle processors can fill up an incomplete group, so they are set to 0 to leave the remainder
  // of 2 on n1 unusable.
  N1->ARes.Procs = N2->ARes.Procs = 0;
  Cand("a", 2, {{N1, 2}});
  Cand("b", 4, {{N2, 4}});
  ASSERT_EQ(TRUE, Select(4, 1));
  EXPECT_EQ("b:4/1@n2:4", Result());
}

TEST_F(KReqPreempteeTest, RemaindersOnOneNodeMakeAGroup)
{
  PJ->Req[0]->TasksPerNode = 4;
  knode_t *N1 = FNode("n1", 8);
  N1->ARes.Procs = 0; // nothing idle: only the two remainders of 2
  Cand("a", 2, {{N1, 2}});
  Cand("b", 2, {{N1, 2}});
  ASSERT_EQ(TRUE, Select(4, 1));
  // Both jobs are needed for the group of 2 + 2, so each is listed with its own 2 tasks and with
  // the shared node.
  EXPECT_EQ("a:2/1@n1:2 b:2/1@n1:2", Result());
}

TEST_F(KReqPreempteeTest, SharedRemainderNodeCountsAsOneNode)
{
  // Two candidates share one node: the reconciled node must not meet a two-node request.
  PJ->Req[0]->TasksPerNode = 4;
  knode_t *N1 = FNode("n1", 8);
  N1->ARes.Procs = 0;
  Cand("a", 2, {{N1, 2}});
  Cand("b", 2, {{N1, 2}});
  CaptureLog(9);
  // The 4 tasks are there, but the two remainders lie on the same node, so one node is found where
  // two are asked for.
  EXPECT_EQ(FALSE, Select(4, 2));
  EXPECT_EQ(nullptr, TL[0]) << "task list emptied on a shortfall";
  EXPECT_NE(std::string::npos, LogText().find("Inadequate preempt jobs (2) located"));
}

TEST_F(KReqPreempteeTest, RemaindersWithoutIdleTasksFallShort)
{
  PJ->Req[0]->TasksPerNode = 4;
  knode_t *N1 = FNode("n1", 8);
  N1->ARes.Procs = 0;
  Cand("a", 3, {{N1, 3}});
  EXPECT_EQ(FALSE, Select(4, 1)) << "3 left over and nothing idle make no group of 4";
  N1->ARes.Procs = 1;
  // 3 freed tasks plus 1 idle processor make the group of 4. The job is still credited only with
  // its own 3, so a success does not imply that credited tasks add up to the request.
  EXPECT_EQ(TRUE, Select(4, 1)) << "one idle processor completes the group";
  EXPECT_EQ("a:3/1@n1:3", Result());
}

// The candidate runs one task on 8 processors. If its node policy kept the preemptor out, removing
// it opens all 8; otherwise only its single task is gained. For a single-user node that depends on
// whether both jobs belong to the same user.
TEST_F(KReqPreempteeTest, WholeNodeFreedByItsPolicy)
{
  struct Row {
    const char *Name;
    KNodeAccessPolicyEnum Policy;
    bool SameUser;
    int WantTC;
  } Rows[] = {
      {"single job frees the node", knacSingleJob, true, 8},
      {"single task frees the node", knacSingleTask, true, 8},
      {"single user, other user", knacSingleUser, false, 8},
      {"single user, same user", knacSingleUser, true, 1},
      {"shared: only its tasks", knacShared, false, 1},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Candidates and nodes of earlier rows must go, or they would compete in this one. The
    // numbered suffix keeps the names distinct as well.
    FJL.clear();
    KNLClear(&FNL);
    std::string Suffix = std::to_string(I++);
    knode_t *N = FNode(("n" + Suffix).c_str(), 8);
    N->EffNAPolicy = R.Policy;
    kjob_t *J = Cand(("one" + Suffix).c_str(), 1, {{N, 1}});
    if (R.SameUser)
      J->Credential.U = Alice;
    ASSERT_EQ(TRUE, Select(1, 1, 1));
    EXPECT_EQ(R.WantTC, TCL[0]);
  }
}

TEST_F(KReqPreempteeTest, PreemptJobCountLimitsCandidates)
{
  // Each candidate frees 2 tasks, so the 4 requested need both; a limit of 1 must fail and a limit
  // of 2 must succeed in both routines.
  KSched.SingleJobMaxPreemptee = 1;
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8);
  PJ->Req[0]->DRes.Mem = 10;
  Cand("first", 1, {{N1, 2}}, 1, 10);
  Cand("second", 1, {{N2, 2}}, 1, 10);
  N1->DRes.Procs = N1->CRes.Procs; // nodes full: only freed resources count
  N2->DRes.Procs = N2->CRes.Procs;
  CaptureLog(9);
  EXPECT_EQ(FALSE, Select(4, 0, 1)) << "processor-based: one candidate, 2 of 4 tasks";
  EXPECT_NE(std::string::npos, LogText().find("Single job max preemptee limit (1) reached."));
  EXPECT_EQ(FALSE, Select(4, 0, 2)) << "resource-based: only the first in the list";
  KSched.SingleJobMaxPreemptee = 2;
  EXPECT_EQ(TRUE, Select(4, 0, 1));
  EXPECT_EQ(TRUE, Select(4, 0, 2));
}

TEST_F(KReqPreempteeTest, NonPreemptorNeedsOwnerReservation)
{
  bmunset(&PJ->Flags, kjfPreemptor);
  knode_t *N1 = FNode("n1", 8);
  Cand("b", 2, {{N1, 2}});
  EXPECT_EQ(FALSE, Select(2, 1)) << "no owner reservation covers n1";
  OwnerRsv(N1, "own", 3600);
  EXPECT_EQ(FALSE, Select(2, 1)) << "queue-time threshold not reached";
  // Queue time equal to the threshold is enough: 600 fails against 3600, 3600 passes.
  PJ->EffQueueDuration = 3600;
  ASSERT_EQ(TRUE, Select(2, 1));
  EXPECT_EQ("b:2/1@n1:2", Result());
}

TEST_F(KReqPreempteeTest, BestEffortAcceptsAPartialSelection)
{
  knode_t *N1 = FNode("n1", 8);
  Cand("b", 2, {{N1, 2}});
  EXPECT_EQ(FALSE, Select(4, 1));
  // The flag alone turns the same shortfall, 2 of 4 tasks, from a failure into an accepted
  // selection.
  bmset(&PJ->Flags, kjfBestEffort);
  CaptureLog(9);
  ASSERT_EQ(TRUE, Select(4, 1));
  EXPECT_EQ("b:2/1@n1:2", Result());
  EXPECT_NE(std::string::npos, LogText().find("(1) located for best effort job (P: 2 of 4"));
}

TEST_F(KReqPreempteeTest, SecondCheapestAloneReplacesTheSelection)
{
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8), *N3 = FNode("n3", 8);
  Cand("tiny", 1, {{N1, 1}});
  Cand("mid", 4, {{N2, 4}});
  Cand("huge", 8, {{N3, 8}});
  // Taken by cost, "tiny" (1) and "mid" (4) would give 5 tasks. "mid" alone already covers the 4
  // wanted, so "tiny" is spared.
  ASSERT_EQ(TRUE, Select(4, 1));
  EXPECT_EQ("mid:4/1@n2:4", Result());
  EXPECT_EQ(nullptr, JL[1]);
}

TEST_F(KReqPreempteeTest, SecondCheapestMustAlsoCoverTheNodes)
{
  knode_t *N1 = FNode("n1", 8), *N2 = FNode("n2", 8), *N3 = FNode("n3", 8);
  Cand("tiny", 1, {{N1, 1}});
  Cand("mid", 4, {{N2, 4}});
  Cand("huge", 8, {{N3, 8}});
  // Same jobs as in the test before, but two nodes are wanted, so "tiny" has to stay for its node.
  ASSERT_EQ(TRUE, Select(4, 2));
  EXPECT_EQ("tiny:1/1@n1:1 mid:4/1@n2:4", Result()) << "mid alone holds one node of two";
}

TEST_F(KReqPreempteeTest, DispatchByRequestedResources)
{
  // 8 processors, 2 held by the candidate: preempting it leaves all 8 for the preemptor.
  // Counting tasks credits only the candidate's 2; adding up resources finds 8.
  struct Row {
    const char *Name;
    int Mem;
    bool Force;
    kbool_t Want;
  } Rows[] = {
      {"processors only: task count", 0, false, FALSE},
      {"memory: resources", 100, false, TRUE},
      {"memory but forced to task count", 100, true, FALSE},
  };
  knode_t *N1 = FNode("n1", 8, 1000);
  N1->DRes.Procs = 2;
  N1->DRes.Mem = 200;
  Cand("b", 2, {{N1, 2}}, 1, 100);
  // The scheduler flag outlives a row, so each row sets or clears it explicitly. Memory in the
  // request switches the dispatcher to adding up resources, unless the flag forces task counting.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    PJ->Req[0]->DRes.Mem = R.Mem;
    if (R.Force)
      bmset(&KSched.Flags, kschedfForceProcBasedPreemption);
    else
      bmunset(&KSched.Flags, kschedfForceProcBasedPreemption);
    EXPECT_EQ(R.Want, Select(4, 1));
  }
  EXPECT_EQ(TRUE, Select(0, 0)) << "nothing missing";
}

TEST_F(KReqPreempteeTest, NothingMissingLeavesOutputsUntouched)
{
  JL[0] = PJ;
  TCL[0] = 7;
  // A request for 0 tasks and 0 nodes returns before the null lists are read or the outputs are
  // cleared, so callers must not take JL as filled after every TRUE.
  EXPECT_EQ(TRUE, KJobSelectPreemptees(PJ, PJ->Req[0], 0, 0, nullptr, nullptr, JL, TCL, NCL,
                                       TL));
  EXPECT_EQ(PJ, JL[0]);
  EXPECT_EQ(7, TCL[0]);
}

TEST_F(KReqPreempteeTest, ResourceBasedSkipsNodesThatFreeTooLittle)
{
  // Four tasks per node of 1 processor and 100 MB. n1 has 3 processors of room once its job
  // goes: its job stays. n2 frees 4.
  PJ->Req[0]->TasksPerNode = 4;
  PJ->Req[0]->DRes.Mem = 100;
  knode_t *N1 = FNode("n1", 3, 1000), *N2 = FNode("n2", 4, 1000);
  N1->DRes.Procs = 3;
  N2->DRes.Procs = 4;
  Cand("a_small", 1, {{N1, 3}}, 1, 10); // equal costs: n1 is met first
  Cand("b_big", 1, {{N2, 4}}, 1, 10);
  ASSERT_EQ(TRUE, Select(4, 1, 2));
  EXPECT_EQ("b_big:4/1@n2:4", Result());
  // Two groups would need both nodes, and n1 offers 3 processors at most.
  EXPECT_EQ(FALSE, Select(8, 2, 2)) << "n1 cannot take a group of 4";
}

TEST_F(KReqPreempteeTest, ResourceBasedCreditsTheLastJobOnANode)
{
  PJ->Req[0]->DRes.Mem = 100;
  knode_t *N1 = FNode("n1", 4, 1000);
  N1->DRes.Procs = 4;
  N1->DRes.Mem = 400;
  Cand("a", 1, {{N1, 2}}, 1, 100);
  Cand("b", 2, {{N1, 2}}, 1, 100);
  ASSERT_EQ(TRUE, Select(4, 1, 2));
  // What fits on a full node is known only once both jobs are gone: 2 + 2 processors take 4 tasks.
  // The job met last gets the whole credit, and "a" stays listed with 0/0 because its resources
  // are part of that room.
  EXPECT_EQ("a:0/0@n1:2 b:4/1@n1:2", Result());
}

TEST_F(KReqPreempteeTest, ResourceBasedSkipsJobsWithoutSharedResources)
{
  PJ->Req[0]->DRes.Procs = 0;
  PJ->Req[0]->DRes.Mem = 100;
  knode_t *N1 = FNode("n1", 4, 1000);
  // Memory is fully used, so nothing fits until a job that holds memory goes.
  N1->DRes.Mem = 1000;
  Cand("cpuonly", 1, {{N1, 2}}, 1, 0);
  EXPECT_EQ(FALSE, Select(1, 1, 2)) << "it frees no memory";
  Cand("memjob", 1, {{N1, 2}}, 1, 500);
  ASSERT_EQ(TRUE, Select(1, 1, 2));
  // 2 tasks of 500 free 1000 of memory, room for 10 tasks of 100. The request asks for no
  // processors, so they set no limit.
  EXPECT_EQ("memjob:10/1@n1:2", Result());
}

TEST_F(KReqPreempteeTest, BadArgumentsFail)
{
  knode_t *N1 = FNode("n1", 8);
  Cand("b", 2, {{N1, 2}});
  // These calls bypass Select to pass bad pointers, so the list has to be terminated by hand.
  FJL.push_back(nullptr);
  kjob_t *Empty[] = {nullptr};
  CaptureLog(9);
  for (int Which = 0; Which < 2; Which++) {
    auto Fn = (Which == 0) ? KPreemptorSelectPreempteesOld : KPreemptorSelectPreemptees;
    SCOPED_TRACE(Which);
    EXPECT_EQ(FALSE, Fn(nullptr, PJ->Req[0], 2, 1, FJL.data(), &FNL, JL, TCL, NCL, TL));
    EXPECT_EQ(FALSE, Fn(PJ, PJ->Req[0], 2, 1, FJL.data(), &FNL, JL, TCL, NCL, nullptr));
    EXPECT_EQ(FALSE, Fn(PJ, PJ->Req[0], 2, 1, FJL.data(), &FNL, nullptr, TCL, NCL, TL));
    EXPECT_EQ(FALSE, Fn(PJ, PJ->Req[0], 2, 1, Empty, &FNL, JL, TCL, NCL, TL));
  }
  EXPECT_NE(std::string::npos, LogText().find("Invalid arguments passed to this function."));
  EXPECT_NE(std::string::npos, LogText().find("empty feasible job list for job boss"));
}
