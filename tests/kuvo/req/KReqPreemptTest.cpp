/*
 * Runs KNodeGetPreemptList on one or two nodes with running jobs and checks the preemptees, the
 * nodes with their task counts, and the return code. Two doubles steer it: one lets go the jobs
 * named in __Preemptible, the other answers range questions and records preemption measurements in
 * __RangeCalls. Both containers are file-wide, so SetUp empties them before each test. Of the two
 * flags before &NC, the first selects owner preemption and the second, in ordinary mode, takes
 * jobs without asking the policy.
 */
#include "KReqPreempt.h"

#include <set>
#include <string>
#include <vector>

#include "KJobPreemptRight.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeTC.h"
#include "KJobWho.h"
#include "KReqTestModel.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The preemption test is steered through the rights' seam; availability ranges belong to the
// reservation library, and this test installs a double into its slot to steer and observe them.
static std::set<std::string> __Preemptible; // jobs the policy lets go
// Keeps copies of what the double saw during the call, because the preemptor's list and flags are
// put back before KNodeGetPreemptList returns.
struct __RangeCall {
  std::string Node;
  std::vector<std::string> RsvAList; // the preemptor's list during the measurement
  bool PreemptTest, Preempting;
  long Start;
};
static std::vector<__RangeCall> __RangeCalls;

static int __KReqPreemptTestCanPreempt(kjob_t *, kjob_t *Preemptee, long, const kpar_t *,
                                       char *Msg)
{
  bool Yes = __Preemptible.count(Preemptee->Name) > 0;
  // The reason given here is expected again in the log line about a job that is not preemptible.
  if (Msg != nullptr)
    KUStrCpy(Msg, Yes ? "" : "policy says no", KMAX_LINE);
  return Yes ? SUCCESS : FAILURE;
}

// Every node measured for preemption gives its configured processors as tasks, for as long as
// asked. Outside a preemption measurement (node checks, also on pool threads) nothing is
// recorded and a node gives the tasks its configured resources hold.
static int __KReqPreemptTestGetNRange(const kjob_t *J, const kreq_t *RQ, const knode_t *N,
                                      long Start, int *TC, long *Duration, char *,
                                      KRsvTypeEnum *, kbool_t, char *)
{
  // __RangeCalls has no lock, so calls from pool threads must leave through this branch before
  // anything is recorded.
  if (KSched.IsPreemptTest == FALSE) {
    kcres_t None;
    *TC = KNodeGetTC(N, &N->CRes, &N->CRes, &None, &RQ->DRes, 2140000000L, 1, nullptr);
    if (Duration != nullptr)
      *Duration = 2140000000L - Start;
    return (*TC > 0) ? SUCCESS : FAILURE;
  }
  __RangeCall C{N->Name, {}, KSched.IsPreemptTest == TRUE,
                bmisset(&J->IFlags, kjifIsPreempting) == TRUE, Start};
  // A preemptor may have no list at all, so the pointer is tested before its entries. Names are
  // copied as strings to outlive the temporary list.
  for (int I = 0; J->RsvAList != nullptr && J->RsvAList[I] != nullptr; I++)
    C.RsvAList.emplace_back(J->RsvAList[I]);
  __RangeCalls.push_back(C);
  *TC = N->CRes.Procs;
  if (Duration != nullptr)
    *Duration = 2140000000L - Start;
  return SUCCESS;
}

// A node event of reservation Name at Time (owned by the node's list once inserted).
static kre_t *__PreemptEvent(long Time, const char *Name, KREEnum Type)
{
  kre_t *E = new kre_t();
  E->Time = Time;
  E->Type = static_cast<short>(Type);
  E->TC = 1;
  KUStrCpy(E->RsvName, Name, sizeof(E->RsvName));
  return E;
}

class KReqPreemptTest : public KReqTest {
 protected:
  void SetUp() override
  {
    // The base fixture installs its own range double, so it has to run first; otherwise it would
    // replace the one set below.
    KReqTest::SetUp();
    __Preemptible.clear();
    __RangeCalls.clear();
    kjobpreemptrightcalls_t Calls{};
    Calls.CanPreempt = __KReqPreemptTestCanPreempt;
    KJobPreemptRightSetCalls(&Calls);
    // The structure starts empty and gets GetNRange only; the base fixture's GetSNRange is not
    // carried over into it.
    krsvdir_t D{};
    D.GetNRange = __KReqPreemptTestGetNRange;
    KRsvDirSet(&D);
    PJ = Job("boss", 1, 2);
    PJ->Credential.U = Alice = User("alice");
    // Lies between the two owner thresholds used below: 600 satisfies 0 but not 3600.
    PJ->EffQueueDuration = 600;
  }
  void TearDown() override
  {
    // OwnerRsv creates these records with new and the table holds plain pointers, so they are
    // deleted before the entries are dropped.
    for (auto &[Name, R] : KRsvHT)
      delete R;
    KRsvHT.clear();
    KJobPreemptRightSetCalls(nullptr);
    KRsvDirSet(nullptr);
    KReqTest::TearDown();
  }

  // An active owner-preemptible reservation of Alice on N.
  krsv_t *OwnerRsv(knode_t *N, const char *Name, long QT = 0)
  {
    krsv_t *R = new krsv_t();
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Type = krtUser;
    bmset(&R->Flags, krfOwnerPreempt);
    bmset(&R->Flags, krfIsActive);
    R->Owner = Alice;
    R->OType = kxoUser;
    R->OwnerPreemptQT = QT;
    KRsvHT[Name] = R;
    N->RE.emplace(KTEST_NOW - 10, __PreemptEvent(KTEST_NOW - 10, Name, kreStart));
    N->RE.emplace(KTEST_NOW + 1000, __PreemptEvent(KTEST_NOW + 1000, Name, kreEnd));
    return R;
  }
  // User makes a new credential at each call, so two jobs of "bob" hold different records with the
  // same name. A job of the reservation's owner therefore gets the Alice pointer afterwards.
  kjob_t *Running(const char *Name, const char *User_, knode_t *N, int Tasks,
                  KJobStateEnum State = kjsRunning)
  {
    kjob_t *J = Job(Name);
    J->Credential.U = User(User_);
    Place(J, N, Tasks, State);
    return J;
  }
  static std::vector<std::string> Names(kjob_t **L)
  {
    std::vector<std::string> Out;
    for (int I = 0; L[I] != nullptr; I++)
      Out.emplace_back(L[I]->Name);
    return Out;
  }
  // Gives the list as node:tasks items joined by commas, such as "n1:3".
  static std::string Nodes(const knl_t &NL)
  {
    std::string S;
    NL.ToString(1, ",", '\0', 1, S);
    return S;
  }

  kjob_t *PJ = nullptr;
  kgcred_t *Alice = nullptr;
  kjob_t *PJL[16] = {};
  knl_t FNL, PNL;
  // Starting at -1 lets a test tell a written 0 from a value that was never set.
  int NC = -1, TC = -1;
};

// On n1, b1 holds 2 tasks and the suspended c1 holds 1, so 3 tasks are reported although only b1
// is listed. Alice's own a1 adds nothing. n2 has no owner reservation, so b2's 4 tasks stay out
// and one node remains.
TEST_F(KReqPreemptTest, OwnerPreemptionListsOtherUsersJobs)
{
  knode_t *N1 = Node("n1", 8, 100, knsBusy);
  knode_t *N2 = Node("n2", 8, 100, knsBusy);
  OwnerRsv(N1, "own");
  Running("b1", "bob", N1, 2);
  Running("c1", "carl", N1, 1, kjsSuspended);
  kjob_t *A1 = Running("a1", "x", N1, 1);
  A1->Credential.U = Alice;
  Running("b2", "bob", N2, 4);
  KNLAdd(&FNL, N1, 8);
  KNLAdd(&FNL, N2, 8);
  ASSERT_EQ(SUCCESS, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10,
                                         &KPar[1], TRUE, FALSE, &NC, &TC));
  EXPECT_EQ(std::vector<std::string>{"b1"}, Names(PJL)) << "suspended and owned jobs stay";
  EXPECT_EQ("n1:3", Nodes(PNL)) << "every non-owner job's tasks count";
  EXPECT_EQ(1, NC);
  EXPECT_EQ(3, TC);
}

TEST_F(KReqPreemptTest, OwnerQueueTimeThresholdNotReached)
{
  knode_t *N1 = Node("n1", 8, 100, knsBusy);
  OwnerRsv(N1, "own", 3600);
  Running("b1", "bob", N1, 2);
  KNLAdd(&FNL, N1, 8);
  // Owner mode succeeds even when it finds no job, unlike ordinary mode, where an empty preemptee
  // list is a failure.
  ASSERT_EQ(SUCCESS, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10,
                                         &KPar[1], TRUE, FALSE, &NC, &TC));
  EXPECT_TRUE(Names(PJL).empty());
  EXPECT_EQ(0, NC);
  EXPECT_EQ(0, TC);
  // Waiting exactly as long as the threshold is enough; the comparison includes equality.
  PJ->EffQueueDuration = 3600;
  ASSERT_EQ(SUCCESS, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10,
                                         &KPar[1], TRUE, FALSE, &NC, &TC));
  EXPECT_EQ(std::vector<std::string>{"b1"}, Names(PJL)) << "threshold reached";
}

TEST_F(KReqPreemptTest, OrdinaryModeNodeSelection)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    bool Force;
    const char *Allowed; // the job the policy lets go; "" none
    bool Exclude;        // b1 is on the exclusion list
    std::vector<std::string> WantPJL;
    const char *WantPNL;
  };
  // A wanted "n1:8" is not the number of processors freed: the range double answers with all 8
  // configured processors, even when only c1's single task would go. An empty WantPJL also means
  // that FAILURE is expected.
  const Row Rows[] = {
      {"force cancel takes every job", knsBusy, true, "", false, {"b1", "c1"}, "n1:8"},
      {"policy picks one", knsBusy, false, "c1", false, {"c1"}, "n1:8"},
      {"running node", knsActive, true, "", false, {"b1", "c1"}, "n1:8"},
      {"idle node never examined", knsIdle, true, "", false, {}, ""},
      {"down node never examined", knsDown, true, "", false, {}, ""},
      {"excluded job never listed", knsBusy, true, "b1", true, {"c1"}, "n1:8"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Each row reuses the names n1, b1 and c1, so both tables are emptied first. That removes the
    // preemptor as well, which is why PJ is created again before its use.
    KNodeTableReset();
    KJobTablesReset();
    PJ = Job("boss", 1, 2);
    __Preemptible.clear();
    if (W.Allowed[0] != '\0')
      __Preemptible.insert(W.Allowed);
    knode_t *N1 = Node("n1", 8, 100, W.State);
    kjob_t *B1 = Running("b1", "bob", N1, 2);
    Running("c1", "carl", N1, 1);
    // The list still refers to the node of the previous row, which the table reset has removed.
    KNLClear(&FNL);
    KNLAdd(&FNL, N1, 8);
    kjob_t *Excl[] = {B1, nullptr};
    int RC = KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, W.Exclude ? Excl : nullptr, PJL, 16,
                                 10, &KPar[1], FALSE, W.Force ? TRUE : FALSE, &NC, &TC);
    EXPECT_EQ(W.WantPJL.empty() ? FAILURE : SUCCESS, RC);
    EXPECT_EQ(W.WantPJL, Names(PJL));
    EXPECT_EQ(W.WantPNL, Nodes(PNL));
  }
}

TEST_F(KReqPreemptTest, NothingPreemptibleIsAFailureWithTheEvent)
{
  knode_t *N1 = Node("n1", 8, 100, knsBusy);
  Running("b1", "bob", N1, 2);
  KNLAdd(&FNL, N1, 8);
  CaptureLog(9);
  EXPECT_EQ(FAILURE, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10,
                                         &KPar[1], FALSE, FALSE, &NC, &TC));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("No preemptible resources found for job boss")) << Log;
  EXPECT_NE(std::string::npos, Log.find("job 'b1' is not preemptible by job 'boss' (policy says no)"))
      << Log;
  // With no array to fill, an absence of preemptees cannot be seen as a failure, so the same
  // situation now succeeds.
  EXPECT_EQ(SUCCESS, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, nullptr, 0, 10,
                                         &KPar[1], FALSE, FALSE, &NC, &TC))
      << "without a preemptee list nothing is missing";
}

TEST_F(KReqPreemptTest, MeasurementSeesPreempteesAndRestoresThePreemptor)
{
  knode_t *N1 = Node("n1", 8, 100, knsBusy);
  Running("b1", "bob", N1, 2);
  Running("c1", "carl", N1, 1);
  KNLAdd(&FNL, N1, 8);
  KSched.TrackSuspendedJobUsage = TRUE;
  ASSERT_EQ(nullptr, PJ->RsvAList);
  ASSERT_EQ(SUCCESS, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10,
                                         &KPar[1], FALSE, TRUE, &NC, &TC));
  ASSERT_EQ(1u, __RangeCalls.size());
  // During the measurement the preemptees' names stand in the preemptor's list, so that the range
  // question can treat their resources as available to it.
  EXPECT_EQ((std::vector<std::string>{"b1", "c1"}), __RangeCalls[0].RsvAList);
  EXPECT_TRUE(__RangeCalls[0].PreemptTest);
  EXPECT_TRUE(__RangeCalls[0].Preempting);
  // The measurement asks for a start one second after the present time.
  EXPECT_EQ(KTEST_NOW + 1, __RangeCalls[0].Start);
  EXPECT_EQ(nullptr, PJ->RsvAList) << "the preemptor's list must come back as it was";
  EXPECT_EQ(FALSE, KSched.IsPreemptTest);
  EXPECT_FALSE(bmisset(&PJ->IFlags, kjifIsPreempting));
  EXPECT_EQ(8, TC);

  char First[] = "keep";
  // This array has just two entries, so adding b1 and c1 in place would write past its end. The
  // call has to work on a longer list and then restore this very pointer, with the null in Own[1]
  // unchanged.
  char *Own[] = {First, nullptr};
  PJ->RsvAList = Own;
  __RangeCalls.clear();
  KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10, &KPar[1], FALSE, TRUE,
                      &NC, &TC);
  ASSERT_EQ(1u, __RangeCalls.size());
  EXPECT_EQ((std::vector<std::string>{"keep", "b1", "c1"}), __RangeCalls[0].RsvAList);
  EXPECT_EQ(Own, PJ->RsvAList);
  EXPECT_EQ(nullptr, Own[1]);
  // Own lives on the stack, so the job must let go of it before the test returns.
  PJ->RsvAList = nullptr;
}

// A node whose own jobs free no processor is not measured, whatever earlier nodes freed.
TEST_F(KReqPreemptTest, FreedProcessorsCountPerNode)
{
  knode_t *N1 = Node("n1", 8, 100, knsBusy);
  knode_t *N2 = Node("n2", 8, 100, knsBusy);
  Running("b1", "bob", N1, 2);
  Running("c1", "carl", N2, 2);
  // Only b1 may go. The 2 processors it frees on n1 must not count for n2, where c1 is refused; n2
  // therefore gets no measurement and no entry in PNL.
  __Preemptible.insert("b1");
  KNLAdd(&FNL, N1, 8);
  KNLAdd(&FNL, N2, 8);
  ASSERT_EQ(SUCCESS, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 10,
                                         &KPar[1], FALSE, FALSE, &NC, &TC));
  EXPECT_EQ("n1:8", Nodes(PNL));
  ASSERT_EQ(1u, __RangeCalls.size());
  EXPECT_EQ("n1", __RangeCalls[0].Node);
}

TEST_F(KReqPreemptTest, PreempteeListNeverOverflows)
{
  knode_t *N1 = Node("n1", 8, 100, knsBusy);
  for (const char *Name : {"j1", "j2", "j3", "j4"})
    Running(Name, "bob", N1, 1);
  KNLAdd(&FNL, N1, 8);
  // Three entries hold two jobs and the closing null, so j3 and j4 are left out although force
  // would take all four.
  kjob_t *Small[3] = {};
  KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, Small, 3, 10, &KPar[1], FALSE, TRUE,
                      &NC, &TC);
  EXPECT_EQ((std::vector<std::string>{"j1", "j2"}), Names(Small));
}

TEST_F(KReqPreemptTest, MissingArgumentsFail)
{
  EXPECT_EQ(FAILURE, KNodeGetPreemptList(nullptr, nullptr, &FNL, &PNL, nullptr, PJL, 16, 0,
                                         &KPar[1], FALSE, FALSE, &NC, &TC));
  EXPECT_EQ(FAILURE, KNodeGetPreemptList(PJ, PJ->Req[0], &FNL, &PNL, nullptr, PJL, 16, 0,
                                         nullptr, FALSE, FALSE, &NC, &TC));
  // Failing calls must still set the counts to zero, replacing the initial -1.
  EXPECT_EQ(0, NC);
  EXPECT_EQ(0, TC);
}
