#include "KJobRunNow.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "KJobLife.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the placement and start doubles were asked, and what they answer. A selection fits
// when the job's active task count is at most the free processors of the partition; it then
// puts the partition's node with that count in the first list. A failing selection leaves
// junk in the list, as a partial search may.
struct KJRNTRecord {
  std::vector<std::string> Calls;
  int Free[KMAX_PAR + 1] = {};
  knode_t *PNode[KMAX_PAR + 1] = {};
  knode_t *Junk = nullptr;
  std::deque<int> AllocRC, StartRC; // answers in call order; SUCCESS when empty
};
KJRNTRecord KJRNT;

std::string KJRNTShape(const kjob_t *J)
{
  return "tc=" + std::to_string(J->Request.TC) + " wc=" + std::to_string(J->SpecWCLimit[0]);
}

std::string KJRNTList(const knl_t *NL)
{
  std::string S;
  NL->ToString(1, ",", '\0', 1, S);
  return S;
}

int KJRNTPop(std::deque<int> &Q)
{
  if (Q.empty())
    return SUCCESS;
  int RC = Q.front();
  Q.pop_front();
  return RC;
}

int KJRNTSelect(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *, kbool_t SAllowPreemption,
                kbool_t AllowCancel, kbool_t *, char *, int *)
{
  KJRNT.Calls.push_back(std::string("select ") + P->Name + " " + KJRNTShape(J) +
                        " fnl=" + ((FNL == nullptr) ? "none" : "given") +
                        " preempt=" + std::to_string(SAllowPreemption) +
                        " cancel=" + std::to_string(AllowCancel));
  KNLClear(&AMNL[0]);
  if (J->Request.TC > KJRNT.Free[P->Index]) {
    KNLAdd(&AMNL[0], KJRNT.Junk, 999);
    return FAILURE;
  }
  if (J->Request.TC > 0)
    KNLAdd(&AMNL[0], KJRNT.PNode[P->Index], J->Request.TC);
  return SUCCESS;
}

int KJRNTAlloc(kjob_t *J, knl_t *SFMNL, kmap_t *, knl_t *AMNL, KNodeAllocPolicyEnum Policy,
               unsigned long StartTime, int *, char *)
{
  KJRNT.Calls.push_back("alloc " + KJRNTShape(J) + " list=" + KJRNTList(&SFMNL[0]) +
                        " policy=" + std::to_string(Policy) +
                        " at=" + std::to_string(static_cast<long>(StartTime) - KTEST_NOW) +
                        " out=" + ((AMNL == nullptr) ? "job" : "list"));
  return KJRNTPop(KJRNT.AllocRC);
}

int KJRNTStart(kjob_t *J, char *, int *, const char *Msg)
{
  KJRNT.Calls.push_back(std::string("start '") + Msg + "' " + KJRNTShape(J) +
                        " nodes=" + KJRNTList(&J->Req[0]->NodeList));
  return KJRNTPop(KJRNT.StartRC);
}

class KJobRunNowTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KJRNT = KJRNTRecord{};
    kjobrunnowcalls_t C{KJRNTSelect, KJRNTAlloc, KJRNTStart};
    KJobRunNowSetCalls(&C);
    KSched.SharedPtIndex = -1;
    KUStrCpy(KPar[2].Name, "p2", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    KJRNT.PNode[0] = KJRNT.PNode[1] = Node("n1", 64, 1);
    KJRNT.PNode[2] = Node("m1", 64, 2);
    KJRNT.Junk = Node("junk", 1, 3);
    for (int I = 0; I <= 2; I++) {
      KPar[I].ConfigNodes = 1;
      KJRNT.Free[I] = 40;
    }
    KPar[0].ConfigNodes = 2;
    KPar[1].NAllocPolicy = knalFirstAvailable;
    KPar[2].NAllocPolicy = knalLastAvailable;
  }
  void TearDown() override
  {
    KJobRunNowSetCalls(nullptr);
    KRsvTest::TearDown();
  }

  // A job of 8 one-processor tasks for an hour that may use partitions 0 to 2, with the
  // alternative shapes Shapes (tasks and walltime of shapes 1, 2, ...).
  static kjob_t *RunNowJob(std::vector<std::pair<int, long>> Shapes)
  {
    kjob_t *J = Job("j1", 1, 8);
    J->Req[0]->TaskRequestList[0] = 8;
    J->Request.TC = 8;
    J->SpecWCLimit[0] = 3600;
    for (size_t S = 0; S < Shapes.size(); S++) {
      J->Req[0]->TaskRequestList[S + 1] = Shapes[S].first;
      J->SpecWCLimit[S + 1] = Shapes[S].second;
    }
    for (int I = 0; I <= 2; I++) {
      bmset(&J->CurrentPAL, I);
      bmset(&J->PAL, I);
    }
    return J;
  }

  static void ExpectShape0(const kjob_t *J)
  {
    EXPECT_EQ(8, J->Req[0]->TaskCount);
    EXPECT_EQ(8, J->Req[0]->TaskRequestList[0]);
    EXPECT_EQ(8, J->Request.TC);
    EXPECT_EQ(3600, J->SpecWCLimit[0]);
  }
};

using KJRNTCalls = std::vector<std::string>;

} // namespace

TEST_F(KJobRunNowTest, LastShapeThatFitsIsStarted)
{
  kjob_t *J = RunNowJob({{64, 100}, {32, 200}, {16, 300}});
  const int Evaluated = KStat.EvalJC;
  ASSERT_EQ(SUCCESS, KJobRunNow(J));
  const KJRNTCalls Want = {
      "select base tc=64 wc=100 fnl=none preempt=1 cancel=0",
      "select base tc=64 wc=100 fnl=none preempt=1 cancel=1",
      "select base tc=32 wc=200 fnl=none preempt=1 cancel=0",
      "select base tc=16 wc=300 fnl=none preempt=1 cancel=0",
      "alloc tc=16 wc=300 list=n1:16 policy=" + std::to_string(knalFirstAvailable) +
          " at=0 out=job",
      "start 'run-now job started' tc=16 wc=300 nodes=",
  };
  EXPECT_EQ(Want, KJRNT.Calls);
  EXPECT_EQ(Evaluated + 1, KStat.EvalJC);
  EXPECT_EQ(16, J->Req[0]->TaskCount);
  EXPECT_EQ(16, J->Req[0]->TaskRequestList[0]);
  EXPECT_EQ(300, J->SpecWCLimit[0]);
  EXPECT_EQ(16, J->Request.TC);
}

TEST_F(KJobRunNowTest, FailedLaterShapeKeepsTheSelectionOfTheLastFit)
{
  kjob_t *J = RunNowJob({{32, 200}, {64, 100}});
  J->Req[0]->NAllocPolicy = knalMinResource; // the job's policy comes before the partition's
  ASSERT_EQ(SUCCESS, KJobRunNow(J));
  ASSERT_EQ(5u, KJRNT.Calls.size());
  EXPECT_EQ("alloc tc=32 wc=200 list=n1:32 policy=" + std::to_string(knalMinResource) +
                " at=0 out=job",
            KJRNT.Calls[3]);
}

TEST_F(KJobRunNowTest, AlternativeShapesAreNeededUnlessTheJobUsesNoResources)
{
  kjob_t *J = RunNowJob({});
  const int Evaluated = KStat.EvalJC;
  EXPECT_EQ(FAILURE, KJobRunNow(J));
  EXPECT_TRUE(KJRNT.Calls.empty());
  EXPECT_EQ(Evaluated + 2, KStat.EvalJC); // both partitions were looked at
  ExpectShape0(J);

  // A job using no resources tries shape 1 once, even without task counts.
  bmset(&J->Flags, kjfNoResources);
  J->SpecWCLimit[1] = 60;
  J->Req[0]->TaskRequestList[2] = 4; // never reached
  ASSERT_EQ(SUCCESS, KJobRunNow(J));
  const KJRNTCalls Want = {
      "select base tc=0 wc=60 fnl=none preempt=1 cancel=0",
      "alloc tc=0 wc=60 list= policy=" + std::to_string(knalFirstAvailable) + " at=0 out=job",
      "start 'run-now job started' tc=0 wc=60 nodes=",
  };
  EXPECT_EQ(Want, KJRNT.Calls);
}

TEST_F(KJobRunNowTest, ChoosesThePartitionsToEvaluate)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *, krm_t *)> Change;
    std::string Want; // partitions whose selection ran, in order
    int Evaluated;
  };
  // Partition 1 cannot take the job, so the walk goes on to partition 2 where it can.
  const Row Rows[] = {
      {"an ordinary job skips the global partition", [](kjob_t *, krm_t *) {}, "base p2 ", 2},
      {"a co-allocation job only looks at the global partition",
       [](kjob_t *J, krm_t *) { bmset(&J->Flags, kjfCoAlloc); }, "ALL ", 1},
      {"a co-allocation job that may not use the global partition",
       [](kjob_t *J, krm_t *) {
         bmset(&J->Flags, kjfCoAlloc);
         bmunset(&J->CurrentPAL, 0);
       },
       "", 0},
      {"a partition the job may not use",
       [](kjob_t *J, krm_t *) { bmunset(&J->CurrentPAL, 1); }, "p2 ", 1},
      {"a partition without nodes", [](kjob_t *, krm_t *) { KPar[1].ConfigNodes = 0; }, "p2 ", 1},
      {"the shared partition for a job asking processors",
       [](kjob_t *, krm_t *) { KSched.SharedPtIndex = 1; }, "p2 ", 1},
      {"the shared partition for a job asking no processors",
       [](kjob_t *J, krm_t *) {
         KSched.SharedPtIndex = 1;
         J->Req[0]->DRes.Procs = 0;
       },
       "base p2 ", 2},
      {"a peer scheduler's partition",
       [](kjob_t *, krm_t *Peer) {
         Peer->Type = krmtKuvo;
         KPar[1].RM = Peer;
       },
       "p2 ", 1},
      {"a peer scheduler working for us",
       [](kjob_t *, krm_t *Peer) {
         Peer->Type = krmtKuvo;
         bmset(&Peer->Flags, krmfSlavePeer);
         KPar[1].RM = Peer;
       },
       "base p2 ", 2},
      {"a removed partition slot is passed over",
       [](kjob_t *, krm_t *) { KPar[1].Name[0] = '\1'; }, "p2 ", 1},
      {"an empty slot ends the walk", [](kjob_t *, krm_t *) { KPar[2].Name[0] = '\0'; },
       "base ", 1},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = RunNowJob({{16, 100}});
    KJRNT.Free[1] = 0;
    krm_t Peer{};
    W.Change(J, &Peer);
    const int Evaluated = KStat.EvalJC;
    const int RC = KJobRunNow(J);
    std::string Got;
    for (const std::string &C : KJRNT.Calls)
      if (C.rfind("select ", 0) == 0 && C.find("cancel=0") != std::string::npos)
        Got += C.substr(7, C.find(' ', 7) - 7) + " ";
    EXPECT_EQ(W.Want, Got);
    EXPECT_EQ(W.Evaluated, KStat.EvalJC - Evaluated);
    const bool Started = !KJRNT.Calls.empty() && KJRNT.Calls.back().rfind("start ", 0) == 0;
    EXPECT_EQ(Started ? SUCCESS : FAILURE, RC);
    KPar[1].RM = nullptr;
    TearDown();
    SetUp();
  }
}

TEST_F(KJobRunNowTest, FailedAllocationOrStartUndoesTheShapeBeforeTheNextPartition)
{
  struct Row {
    const char *Name;
    std::deque<int> AllocRC, StartRC;
    int Want;
    KJRNTCalls Calls;
  };
  const std::string Pol1 = " policy=" + std::to_string(knalFirstAvailable) + " at=0 out=job";
  const std::string Pol2 = " policy=" + std::to_string(knalLastAvailable) + " at=0 out=job";
  const Row Rows[] = {
      {"allocation fails in the first partition", {FAILURE}, {}, SUCCESS,
       {"select base tc=16 wc=100 fnl=none preempt=1 cancel=0",
        "alloc tc=16 wc=100 list=n1:16" + Pol1,
        "select p2 tc=16 wc=100 fnl=none preempt=1 cancel=0",
        "alloc tc=16 wc=100 list=m1:16" + Pol2,
        "start 'run-now job started' tc=16 wc=100 nodes="}},
      {"start fails in the first partition", {}, {FAILURE}, SUCCESS,
       {"select base tc=16 wc=100 fnl=none preempt=1 cancel=0",
        "alloc tc=16 wc=100 list=n1:16" + Pol1,
        "start 'run-now job started' tc=16 wc=100 nodes=",
        "select p2 tc=16 wc=100 fnl=none preempt=1 cancel=0",
        "alloc tc=16 wc=100 list=m1:16" + Pol2,
        "start 'run-now job started' tc=16 wc=100 nodes="}},
      {"nothing starts anywhere", {FAILURE, SUCCESS}, {FAILURE}, FAILURE,
       {"select base tc=16 wc=100 fnl=none preempt=1 cancel=0",
        "alloc tc=16 wc=100 list=n1:16" + Pol1,
        "select p2 tc=16 wc=100 fnl=none preempt=1 cancel=0",
        "alloc tc=16 wc=100 list=m1:16" + Pol2,
        "start 'run-now job started' tc=16 wc=100 nodes="}},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = RunNowJob({{16, 100}});
    KJRNT.AllocRC = W.AllocRC;
    KJRNT.StartRC = W.StartRC;
    EXPECT_EQ(W.Want, KJobRunNow(J));
    EXPECT_EQ(W.Calls, KJRNT.Calls);
    if (W.Want == FAILURE) {
      ExpectShape0(J);
    } else {
      EXPECT_EQ(16, J->Req[0]->TaskCount);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(KJobRunNowTest, ShapesApplyToEveryRequirement)
{
  kjob_t *J = RunNowJob({{16, 100}});
  kreq_t *RQ2 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ2));
  RQ2->DRes.Procs = 1;
  RQ2->TaskCount = RQ2->TaskRequestList[0] = 2;
  RQ2->TaskRequestList[1] = 3;
  J->Request.TC = 10;
  KJRNT.StartRC = {FAILURE, FAILURE};
  EXPECT_EQ(FAILURE, KJobRunNow(J));
  ASSERT_FALSE(KJRNT.Calls.empty());
  EXPECT_EQ("select base tc=19 wc=100 fnl=none preempt=1 cancel=0", KJRNT.Calls[0]);
  EXPECT_EQ(2, RQ2->TaskCount);
  EXPECT_EQ(2, RQ2->TaskRequestList[0]);
  EXPECT_EQ(10, J->Request.TC);
}

TEST_F(KJobRunNowTest, InfeasiblePartitionIsLoggedAndPassedOver)
{
  kjob_t *J = RunNowJob({{16, 100}});
  J->Req[0]->DRes.Procs = 100; // more than the node of partition 1 has
  KJRNT.PNode[2]->CRes.Procs = KJRNT.PNode[2]->ARes.Procs = 1000;
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, KJobRunNow(J));
  ASSERT_FALSE(KJRNT.Calls.empty());
  EXPECT_EQ(0u, KJRNT.Calls[0].rfind("select p2 ", 0)) << KJRNT.Calls[0];
  EXPECT_NE(std::string::npos,
            LogText().find("cannot locate adequate feasible tasks for job j1:0 in partition base"));
}

TEST_F(KJobRunNowTest, ForceStartRunsOnTheRequestedHosts)
{
  kjob_t *J = Job("j1", 1, 4);
  knode_t *N2 = Node("n2", 8, 1);
  KNLAdd(&J->ReqHList, KJRNT.PNode[1], 2);
  KNLAdd(&J->ReqHList, N2, 2);
  ASSERT_EQ(SUCCESS, KJobForceStart(J));
  const KJRNTCalls Want = {"start 'force run job started' tc=0 wc=3600 nodes=n1:2,n2:2"};
  EXPECT_EQ(Want, KJRNT.Calls);
  EXPECT_EQ("n1:2,n2:2", KJRNTList(&J->Req[0]->NodeList));

  // A failed start is a failure.
  KJRNT.Calls.clear();
  KJRNT.StartRC = {FAILURE};
  EXPECT_EQ(FAILURE, KJobForceStart(J));
  EXPECT_EQ(1u, KJRNT.Calls.size());
}

TEST_F(KJobRunNowTest, ForceStartRefusesJobsItCannotPlace)
{
  struct Row {
    const char *Name;
    std::function<kjob_t *(KJobRunNowTest *)> Make;
  };
  const Row Rows[] = {
      {"no job", [](KJobRunNowTest *) -> kjob_t * { return nullptr; }},
      {"no requested hosts", [](KJobRunNowTest *) { return Job("j1"); }},
      {"two requirements",
       [](KJobRunNowTest *) {
         kjob_t *J = Job("j1");
         KNLAdd(&J->ReqHList, KJRNT.PNode[1], 2);
         kreq_t *RQ2 = nullptr;
         KReqCreate(J, &RQ2);
         return J;
       }},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = W.Make(this);
    EXPECT_EQ(FAILURE, KJobForceStart(J));
    EXPECT_TRUE(KJRNT.Calls.empty());
    if (J != nullptr) {
      EXPECT_TRUE(KNLIsEmpty(&J->Req[0]->NodeList));
    }
    TearDown();
    SetUp();
  }

  // A job record without requirements.
  kjob_t Bare;
  KNLAdd(&Bare.ReqHList, KJRNT.PNode[1], 2);
  EXPECT_EQ(FAILURE, KJobForceStart(&Bare));
  EXPECT_TRUE(KJRNT.Calls.empty());
}

TEST_F(KJobRunNowTest, ForceStartOfVMTrackingJobDropsTheHostListMark)
{
  struct Row {
    const char *Name;
    bool VMTracking, HasEVMID, WantHostList;
  };
  const Row Rows[] = {
      {"tracking with a VM id", true, true, false},
      {"tracking without a VM id", true, false, true},
      {"VM id without tracking", false, true, true},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    kjob_t *J = Job("j1");
    KNLAdd(&J->ReqHList, KJRNT.PNode[1], 1);
    bmset(&J->IFlags, kjifHostList);
    if (W.VMTracking)
      bmset(&J->Flags, kjfVMTracking);
    if (W.HasEVMID) {
      ASSERT_EQ(SUCCESS, KUHTAdd(&J->Variables, "EVMID", nullptr, nullptr, KUFree));
    }
    ASSERT_EQ(SUCCESS, KJobForceStart(J));
    EXPECT_EQ(W.WantHostList, bmisset(&J->IFlags, kjifHostList));
    TearDown();
    SetUp();
  }
}

TEST_F(KJobRunNowTest, NextPartitionJudgesFeasibilityInTheShapeTheJobCameWith)
{
  kjob_t *J = RunNowJob({{16, 100}});
  // Partition 2's node holds the 8 tasks of shape 0 but not the 16 of shape 1; the selection
  // double still finds room for shape 1 there.
  KJRNT.PNode[2]->CRes.Procs = KJRNT.PNode[2]->ARes.Procs = 10;
  KJRNT.AllocRC = {FAILURE};
  ASSERT_EQ(SUCCESS, KJobRunNow(J));
  ASSERT_FALSE(KJRNT.Calls.empty());
  EXPECT_EQ("start 'run-now job started' tc=16 wc=100 nodes=", KJRNT.Calls.back());
  EXPECT_EQ("select p2 tc=16 wc=100 fnl=none preempt=1 cancel=0", KJRNT.Calls[2]);
}
