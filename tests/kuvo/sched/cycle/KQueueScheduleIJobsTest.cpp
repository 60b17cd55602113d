#include "KQueueScheduleIJobs.h"

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KACL.h"
#include "KClass.h"
#include "KJobAllocKNL.h"
#include "KJobDistributeKNL.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KJobLimit.h"
#include "KJobSelectKNL.h"
#include "KNL.h"
#include "KPar.h"
#include "KNodeRsv.h"
#include "KPolicy.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "KReqFNL.h"
#include "KReqFNLInPlace.h"
#include "KRsvDir.h"
#include "KRsvEvent.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSchedState.h"
#include "KSchedStats.h"
#include "KStatDir.h"
#include "KTestDir.h"
#include "KTestRsvCache.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/job/KJobAMRecorder.h"

namespace {

// What the resource manager, the reservation calls and the migration were asked, and how
// the priority reservation answers.
struct KQSITRecord {
  std::vector<std::string> Starts;   // jobs handed to the resource manager, in order
  std::vector<std::string> Cancels;  // "job:message" of cancellations
  std::vector<std::string> PRsv;     // "job:partition:lock" of priority reservations asked
  std::vector<std::string> Rsv;      // "job:kind" of plain reservations asked
  std::vector<std::string> Migrates; // "job:manager" of migrations
  int StartRC = SUCCESS;
  // Priority reservation answer: Full refuses for a full bucket; otherwise, with
  // RsvDelay >= 0, the job gets a reservation starting RsvDelay seconds from now.
  bool Full = false;
  long RsvDelay = -1;
  int RsvCount = 0;
  // Run when the manager is asked to start a job and when a priority reservation is made
  // (code a start or a reservation runs, such as a trigger, may write a limit).
  std::function<void()> OnStart;
  std::function<void()> OnPRsv;
};
KQSITRecord KQSIT;

// Gives the doubles the fixture's reservation builder.
struct KQSITRsvMaker : KRsvTest {
  using KRsvTest::Rsv;
};

int KQSITRMStart(kjob_t *J, char *, int *)
{
  KQSIT.Starts.push_back(J->Name);
  if (KQSIT.OnStart)
    KQSIT.OnStart();
  return KQSIT.StartRC;
}

int KQSITRMCancel(kjob_t *J, const char *Msg, kbool_t, char *, KStatusCodeEnum *)
{
  KQSIT.Cancels.push_back(std::string(J->Name) + ":" + Msg);
  return SUCCESS;
}

int KQSITStartUsage(const kjob_t *) { return SUCCESS; }
int KQSITAdjustEJob(kjob_t *, kpar_t *, int) { return SUCCESS; }

int KQSITPReserve(kjob_t *J, kpar_t *P, kbool_t Lock, long, bool *CountRej)
{
  KQSIT.PRsv.push_back(std::string(J->Name) + ":" + ((P != nullptr) ? P->Name : "-") + ":" +
                       std::to_string(Lock));
  if (CountRej != nullptr)
    *CountRej = KQSIT.Full;
  if (KQSIT.Full || KQSIT.RsvDelay < 0)
    return FAILURE;
  const std::string Name = "prsv." + std::to_string(++KQSIT.RsvCount);
  J->Rsv = KQSITRsvMaker::Rsv(Name.c_str(), krtJob, KTEST_NOW + KQSIT.RsvDelay,
                         KTEST_NOW + KQSIT.RsvDelay + 3600);
  J->Rsv->PtIndex = (P != nullptr) ? P->Index : 0;
  J->Rsv->CIteration = KSched.Iteration;
  if (KQSIT.OnPRsv)
    KQSIT.OnPRsv();
  return SUCCESS;
}

int KQSITReserve(kjob_t **JP, kpar_t *, long, KJRsvSubTypeEnum RType, kbool_t)
{
  KQSIT.Rsv.push_back(std::string((*JP)->Name) + ":" + std::to_string(RType));
  const std::string Name = "rsv." + std::to_string(++KQSIT.RsvCount);
  (*JP)->Rsv = KQSITRsvMaker::Rsv(Name.c_str(), krtJob, KTEST_NOW + 600, KTEST_NOW + 4200);
  return SUCCESS;
}

int KQSITMigrate(kjob_t **JP, krm_t *R, bool, char *, char *, KStatusCodeEnum *)
{
  KQSIT.Migrates.push_back(std::string((*JP)->Name) + ":" + R->Name);
  return SUCCESS;
}

class KQueueScheduleIJobsTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KStatReset();
    KAQReset();
    KQOSTableReset();
    KQSIT = KQSITRecord{};
    List.clear();
    krmdir_t D{};
    D.JobStart = KQSITRMStart;
    D.JobCancel = KQSITRMCancel;
    KRMDirSet(&D);
    kstatdir_t S{};
    S.UpdateStartJobUsage = KQSITStartUsage;
    S.AdjustEJob = KQSITAdjustEJob;
    KStatDirSet(&S);
    KJobAMSetRecorder(&AM);
    const kqueueijobscalls_t C{KQSITPReserve, KQSITReserve, KQSITMigrate};
    KQueueScheduleIJobsSetCalls(&C);
    StartDefaults(Spool.Path);
    User.OID = 500;
    KUStrCpy(User.Name, "alice", sizeof(User.Name));
    KPUInitialize(&User.L.ActivePolicy);
    N1 = Node("n1", 4);
    N1->RM = &KRM[1];
  }
  void TearDown() override
  {
    KQueueScheduleIJobsSetCalls(nullptr);
    KJobAMSetRecorder(nullptr);
    KRMDirSet(nullptr);
    KStatDirSet(nullptr);
    KAQReset();
    KQOSTableReset();
    KRsvTest::TearDown();
    KStatReset();
    KRM[1] = krm_t{};
    KRM[2] = krm_t{};
  }

  // An idle job of alice asking TC one-processor tasks for an hour in partition 1.
  kjob_t *Idle(const char *Name, int TC)
  {
    kjob_t *J = Job(Name, 1, TC);
    J->Credential.U = &User;
    J->Req[0]->TaskRequestList[0] = TC;
    J->Req[0]->TaskRequestList[1] = TC;
    J->Req[0]->RMIndex = -1;
    J->Request.TC = TC;
    J->TotalProcCount = TC;
    J->SpecWCLimit[1] = 3600;
    J->WCLimit = 3600;
    bmset(&J->PAL, 1);
    bmset(&J->CurrentPAL, 1);
    List.push_back(J);
    return J;
  }

  // A job the manager started outside the scheduler on N, holding Procs of its free
  // processors for an hour from now: filed on the node as a report would leave it.
  kjob_t *StartedOutside(knode_t *N, const std::string &Name, int Procs)
  {
    kjob_t *O = Job(Name.c_str(), 1, Procs);
    O->State = O->EState = kjsRunning;
    O->StartTime = KSched.Time;
    O->WCLimit = 3600;
    O->TaskMapSize = 2;
    O->TaskMap = static_cast<int *>(calloc(2, sizeof(int)));
    O->TaskMap[0] = N->Index;
    O->TaskMap[1] = -1;
    N->JMap[O->Name] = Procs;
    N->DRes.Procs += Procs;
    N->ARes.Procs -= Procs;
    N->State = N->EState = knsActive;
    return O;
  }

  // Ends the At-th of the jobs StartedOutside filed (node, job) and gives its node the
  // processors back, as the manager's report of its end would.
  static void EndOutside(std::vector<std::pair<knode_t *, kjob_t *>> &Running, size_t At)
  {
    auto [On, O] = Running[At];
    Running.erase(Running.begin() + static_cast<long>(At));
    const int Procs = On->JMap[O->Name];
    On->JMap.erase(O->Name);
    On->DRes.Procs -= Procs;
    On->ARes.Procs += Procs;
    O->State = O->EState = kjsCompleted;
    if (On->DRes.Procs == 0)
      On->State = On->EState = knsIdle;
  }

  // A running job "r" that holds Procs processors of n1.
  void Occupy(int Procs)
  {
    kjob_t *R = Job("r", 1, Procs);
    R->State = R->EState = kjsRunning;
    R->StartTime = KTEST_NOW - 100;
    R->WCLimit = 3600;
    KNLSetNodeAtIndex(&R->NodeList, 0, N1);
    KNLSetTCAtIndex(&R->NodeList, 0, Procs);
    KNLTerminateAtIndex(&R->NodeList, 1);
    N1->DRes.Procs += Procs;
    N1->ARes.Procs -= Procs;
    N1->JMap["r"] = Procs;
    N1->State = N1->EState = (N1->ARes.Procs > 0) ? knsActive : knsBusy;
  }

  int Run(kpar_t *SP = nullptr)
  {
    List.push_back(nullptr);
    const int RC = KQueueScheduleIJobs(List.data(), SP);
    List.pop_back();
    return RC;
  }

  KTestTempDir Spool{"kuvo-qsij"};
  kjobrunrec_t AM;
  kgcred_t User{};
  knode_t *N1 = nullptr;
  // A fresh model for one road of a list-equivalence run: shape lists shared or searched from
  // scratch, idle lists patched or walked; every job of the queue evaluated.
  void Afresh(bool Shapes, bool Patch)
  {
    TearDown();
    SetUp();
    KReqFNLShapeReset();
    KReqFNLShapeEnable(Shapes);
    KReqFNLShapePatch(Patch);
    KReqFNLShapeTakeOver(TakeOver);
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
  }

  std::vector<kjob_t *> List;
  // Whether Afresh lets jobs of other counts or owners take idle memos over (tests of the
  // records of nodes holding reservations keep memos to their keys).
  bool TakeOver = true;

  // One road of a run of jobs ("0.q", "1.q", ...) on Nodes-1 nodes of Procs processors:
  // the first Wide jobs of 3 tasks, the others of 2. Each start leaves its reservation on
  // its node. Gives each job's row and the list counters. Stems: the jobs come in groups
  // of five, "g<k>.1" to "g<k>.4" then "g<k>", named like the reservations of the four
  // before it.
  std::pair<std::vector<std::string>, kreqfnlshapestats_t>
  RunAlike(bool Shapes, bool Patch, int Nodes, int Procs, int Jobs, int Wide,
           bool Stems = false);

 public:
  // The roads of a list-equivalence run over several iterations (read by the checks below).
  enum { Patched, Walked, Searched };
  struct Road {
    std::vector<std::vector<std::string>> Rows; // per iteration, every job's row after its pass
    long Served = 0, Reused = 0, Retested = 0;  // list counters summed over the passes
  };
  // One road of Iterations passes over nodes "n2" to "n<Last>" of 4 or 8 processors (drawn
  // from Next; Make sets up each one further): before every pass but the first, Report
  // changes the nodes as a resource manager's report does (not noted to the lists); then 12
  // jobs are submitted, Submit making job number Made.
  Road RunReports(int Mode, int Iterations, int Last, unsigned long Seed,
                  const std::function<void(knode_t *, std::function<int(unsigned long)> &)> &Make,
                  const std::function<void(std::vector<knode_t *> &,
                                           std::function<int(unsigned long)> &)> &Report,
                  const std::function<void(int, std::function<int(unsigned long)> &)> &Submit);
};

using KQSITStrings = std::vector<std::string>;

// A second owner for the generated queues.
void KQSITMakeBob(kgcred_t &Bob)
{
  Bob.OID = 501;
  KUStrCpy(Bob.Name, "bob", sizeof(Bob.Name));
  KPUInitialize(&Bob.L.ActivePolicy);
}

// The generated queues' numbers: one seed gives the same queue on every run.
struct KQSITRand {
  unsigned long X;
  int operator()(unsigned long Mod)
  {
    X = X * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<int>((X >> 33) % Mod);
  }
};

// Each job of List as "name state nodes" (and its start time when WithStart) after a pass.
KQSITStrings KQSITRows(const std::vector<kjob_t *> &List, bool WithStart)
{
  KQSITStrings Out;
  for (const kjob_t *J : List) {
    std::string NL;
    J->NodeList.ToString(1, ",", '\0', 1, NL);
    Out.push_back(std::string(J->Name) + " " + std::to_string(J->State) + " " + NL +
                  (WithStart ? " " + std::to_string(J->StartTime) : std::string()));
  }
  return Out;
}

// The rows of KQSITRows whose job runs.
int KQSITRunning(const KQSITStrings &Rows)
{
  int Started = 0;
  for (const std::string &L : Rows)
    Started += (L.find(" " + std::to_string(kjsRunning) + " ") != std::string::npos) ? 1 : 0;
  return Started;
}

KQueueScheduleIJobsTest::Road KQueueScheduleIJobsTest::RunReports(
    int Mode, int Iterations, int Last, unsigned long Seed,
    const std::function<void(knode_t *, std::function<int(unsigned long)> &)> &Make,
    const std::function<void(std::vector<knode_t *> &, std::function<int(unsigned long)> &)>
        &Report,
    const std::function<void(int, std::function<int(unsigned long)> &)> &Submit)
{
  Afresh(Mode != Searched, Mode == Patched);
  KQSITRand Rand{Seed};
  std::function<int(unsigned long)> Next = [&Rand](unsigned long Mod) { return Rand(Mod); };
  std::vector<knode_t *> Nodes;
  for (int I = 2; I <= Last; I++) {
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), 4 + 4 * Next(2));
    N->RM = &KRM[1];
    Make(N, Next);
    Nodes.push_back(N);
  }
  Road Out;
  int Made = 0;
  for (int It = 0; It < Iterations; It++) {
    KSched.Iteration = 5 + It;
    KSched.Time = KTEST_NOW + 30 * It;
    if (It > 0)
      Report(Nodes, Next);
    for (int I = 0; I < 12; I++, Made++)
      Submit(Made, Next);
    EXPECT_EQ(SUCCESS, Run());
    Out.Rows.push_back(KQSITRows(List, true));
    const kreqfnlshapestats_t S = KReqFNLShapeStats();
    Out.Served += S.IdleServed;
    Out.Reused += S.Reused;
    Out.Retested += S.Retested;
  }
  KReqFNLShapeReset();
  return Out;
}

// A fresh road of a run over several iterations whose changes reach the selections: starts
// go on in later passes, and not every job fits.
void KQSITExpectPassesGoOn(const KQueueScheduleIJobsTest::Road &Fresh, int Iterations)
{
  ASSERT_EQ(static_cast<size_t>(Iterations), Fresh.Rows.size());
  const int FirstPass = KQSITRunning(Fresh.Rows.front());
  const int LastPass = KQSITRunning(Fresh.Rows.back());
  EXPECT_GT(FirstPass, 5);
  EXPECT_GT(LastPass, FirstPass);
  EXPECT_LT(LastPass, 12 * Iterations);
}

// Every job's row after every pass of Memo is the fresh road's.
void KQSITExpectSameRoad(const KQueueScheduleIJobsTest::Road &Fresh,
                         const KQueueScheduleIJobsTest::Road &Memo)
{
  ASSERT_EQ(Fresh.Rows.size(), Memo.Rows.size());
  for (size_t It = 0; It < Fresh.Rows.size(); It++) {
    SCOPED_TRACE("iteration " + std::to_string(It));
    EXPECT_EQ(Fresh.Rows[It], Memo.Rows[It]);
  }
}

// Runs the fresh road and both memo roads of Run (a road per mode): the fresh road's starts
// go on and each memo road matches it pass for pass. FreshChecks and MemoChecks add each
// test's own expectations on the fresh road and on each memo road.
template <typename RunFn, typename FreshFn, typename MemoFn>
void KQSITExpectMemoRoadsMatch(RunFn &&Run, int Iterations, FreshFn &&FreshChecks,
                               MemoFn &&MemoChecks)
{
  using T = KQueueScheduleIJobsTest;
  const T::Road Fresh = Run(T::Searched);
  KQSITExpectPassesGoOn(Fresh, Iterations);
  FreshChecks(Fresh);
  for (int Mode : {T::Patched, T::Walked}) {
    SCOPED_TRACE((Mode == T::Patched) ? "patched" : "walked");
    const T::Road Memo = Run(Mode);
    KQSITExpectSameRoad(Fresh, Memo);
    MemoChecks(Memo);
  }
}

} // namespace

TEST(KQueuePreventJobStart, FollowsTheEvaluationPolicy)
{
  struct Row {
    const char *Name;
    KJobSchedEvalPolicyEnum Policy;
    kbool_t Full, Created, Want;
  };
  const Row Rows[] = {
      {"ALWAYS ignores both", kjsepAllJobs, TRUE, TRUE, FALSE},
      {"FULLRSV after a full bucket", kjsepRsvBucketFull, TRUE, FALSE, TRUE},
      {"FULLRSV not after a reservation", kjsepRsvBucketFull, FALSE, TRUE, FALSE},
      {"FIRSTRSV after a reservation", kjsepRsvFirst, FALSE, TRUE, TRUE},
      {"FIRSTRSV not after a full bucket", kjsepRsvFirst, TRUE, FALSE, FALSE},
      {"default after a reservation", kjsepNONE, FALSE, TRUE, TRUE},
      {"default before anything", kjsepNONE, FALSE, FALSE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.JobSchedEvalPolicy = R.Policy;
    EXPECT_EQ(R.Want, __KQueuePreventJobStart(R.Full, R.Created));
  }
  KSched.JobSchedEvalPolicy = kjsepNONE;
}

TEST_F(KQueueScheduleIJobsTest, RefusesNullAndEmptyLists)
{
  CaptureLog(9);
  EXPECT_EQ(FAILURE, KQueueScheduleIJobs(nullptr, nullptr));
  EXPECT_EQ(FAILURE, Run());
  EXPECT_NE(std::string::npos, LogText().find("No jobs in queue."));
}

// Jobs start in list order while the node has room; the first that does not fit is given a
// priority reservation, and from then on the default policy only reserves.
TEST_F(KQueueScheduleIJobsTest, StartsInOrderThenReservesTheFirstThatDoesNotFit)
{
  CaptureLog(9);
  kjob_t *A = Idle("a", 2);
  kjob_t *B = Idle("b", 2);
  kjob_t *C = Idle("c", 2);
  kjob_t *D = Idle("d", 1);
  KQSIT.RsvDelay = 600;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ((KQSITStrings{"a", "b"}), KQSIT.Starts);
  EXPECT_EQ(kjsRunning, A->State);
  EXPECT_EQ(kjsRunning, B->State);
  EXPECT_EQ(kjsIdle, C->State);
  EXPECT_EQ(kjsIdle, D->State);
  // c is reserved in any partition (no partition given); d is only reserved.
  EXPECT_EQ((KQSITStrings{"c:base:0", "d:base:0"}), KQSIT.PRsv);
  EXPECT_EQ(2, KStat.IJobsStarted);
  EXPECT_NE(std::string::npos, LogText().find("There were 2  jobs started in partition '' on iteration 5."));
  EXPECT_NE(std::string::npos, LogText().find("Resources available after scheduling"));
}

// The pass reads each limit set once between its steps that act: a limit written by what a
// start or a reservation runs counts for every job after it, as it does when every check
// walks the records afresh. alice's job limit is reached (one job, one running) when the
// manager starts "a", or when "c" is reserved; the jobs after it do not pass the limit.
TEST_F(KQueueScheduleIJobsTest, ALimitWrittenDuringThePassCountsForTheJobsAfterIt)
{
  enum { Nowhere, AtStart, AtReservation };
  struct Row {
    const char *Name;
    int Writer;
    KQSITStrings WantStarts, WantPRsv;
  };
  const Row Rows[] = {
      {"no limit written", Nowhere, {"a", "b"}, {"c:base:0", "d:base:0"}},
      // b no longer fits the limit: reserved; c and d fail the limit before a reservation.
      {"written by the first start", AtStart, {"a"}, {"b:base:0"}},
      {"written by the first reservation", AtReservation, {"a", "b"}, {"c:base:0"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::pair<KQSITStrings, KQSITStrings>> Roads;
    for (bool Remember : {true, false}) {
      TearDown();
      SetUp();
      KJobLimitRemember(Remember);
      auto Reach = [this] {
        User.L.ActivePolicy.HLimit[kptMaxJob][0] = User.L.ActivePolicy.SLimit[kptMaxJob][0] = 1;
        User.L.ActivePolicy.Usage[kptMaxJob][0] = 1;
      };
      bool Once = false;
      auto Write = [&Once, Reach] {
        if (!Once)
          Reach();
        Once = true;
      };
      if (R.Writer == AtStart)
        KQSIT.OnStart = Write;
      else if (R.Writer == AtReservation)
        KQSIT.OnPRsv = Write;
      Idle("a", 2);
      Idle("b", 2);
      Idle("c", 2);
      Idle("d", 1);
      KQSIT.RsvDelay = 600;
      const int RC = Run();
      KJobLimitRemember(true);
      ASSERT_EQ(SUCCESS, RC);
      Roads.push_back({KQSIT.Starts, KQSIT.PRsv});
    }
    EXPECT_EQ(R.WantStarts, Roads[0].first);
    EXPECT_EQ(R.WantPRsv, Roads[0].second);
    EXPECT_EQ(Roads[1], Roads[0]) << "the checks that walk every record afresh";
  }
}

// Whether a job that fits is held back after a job above it could not start.
TEST_F(KQueueScheduleIJobsTest, StartPreventionProtectsHigherPriorityReservations)
{
  struct Row {
    const char *Name;
    KJobSchedEvalPolicyEnum Policy;
    bool Full;      // the big job's reservation is refused for a full bucket
    long RsvDelay;  // reservation the double gives; -1 none
    bool NoRes;     // the small job uses no resources
    bool WantSmall; // the small job starts
  };
  const Row Rows[] = {
      {"default holds back", kjsepNONE, false, 600, false, false},
      {"FIRSTRSV holds back", kjsepRsvFirst, false, 600, false, false},
      {"ALWAYS tries every job", kjsepAllJobs, false, 600, false, true},
      {"FULLRSV goes on after a reservation", kjsepRsvBucketFull, false, 600, false, true},
      {"FULLRSV stops at a full bucket", kjsepRsvBucketFull, true, -1, false, false},
      {"a job without resources is never held", kjsepNONE, false, 600, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.JobSchedEvalPolicy = R.Policy;
    KQSIT.Full = R.Full;
    KQSIT.RsvDelay = R.RsvDelay;
    Occupy(2);
    Idle("big", 4);
    kjob_t *Small = Idle("small", 1);
    if (R.NoRes)
      bmset(&Small->Flags, kjfNoResources);
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_EQ(R.WantSmall, KQSIT.Starts == KQSITStrings{"small"});
    EXPECT_EQ(R.WantSmall ? kjsRunning : kjsIdle, Small->State);
    ASSERT_FALSE(KQSIT.PRsv.empty());
    EXPECT_EQ("big:base:0", KQSIT.PRsv[0]);
  }
}

// A reserve-only job whose new reservation starts now is started after all.
TEST_F(KQueueScheduleIJobsTest, HeldBackJobWhoseReservationStartsNowStarts)
{
  Occupy(2);
  Idle("big", 4);
  kjob_t *Small = Idle("small", 1);
  KQSIT.RsvDelay = 0;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ((KQSITStrings{"big:base:0", "small:base:0"}), KQSIT.PRsv);
  EXPECT_EQ((KQSITStrings{"small"}), KQSIT.Starts);
  EXPECT_EQ(kjsRunning, Small->State);
}

// The walk stops after a next-to-run job that holds a reservation.
TEST_F(KQueueScheduleIJobsTest, StopsAfterANextToRunJobWithAReservation)
{
  CaptureLog(9);
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("ntr", &Q));
  bmset(&Q->Flags, kqfNTR);
  Occupy(2);
  kjob_t *Big = Idle("big", 4);
  Big->Credential.Q = Q;
  kjob_t *Small = Idle("small", 1);
  KSched.JobSchedEvalPolicy = kjsepAllJobs;
  KQSIT.RsvDelay = 600;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_TRUE(KQSIT.Starts.empty());
  EXPECT_EQ(kjsIdle, Small->State);
  EXPECT_EQ((KQSITStrings{"big:base:0"}), KQSIT.PRsv);
  EXPECT_NE(std::string::npos, LogText().find("Found an NTR (next to run) job"));
  EXPECT_EQ(std::string::npos, LogText().find("Resources available after scheduling"));

  // Without a reservation the next-to-run job does not stop the walk.
  TearDown();
  SetUp();
  ASSERT_EQ(SUCCESS, KQOSAdd("ntr", &Q));
  bmset(&Q->Flags, kqfNTR);
  Occupy(2);
  Idle("big", 4)->Credential.Q = Q;
  Idle("small", 1);
  KSched.JobSchedEvalPolicy = kjsepAllJobs;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ((KQSITStrings{"small"}), KQSIT.Starts);
}

// The per-iteration start limit keeps jobs from node selection once reached.
TEST_F(KQueueScheduleIJobsTest, PerIterationStartLimitStopsFurtherStarts)
{
  KSched.MaxPrioJobStartPerIteration = 1;
  KSched.JobSchedEvalPolicy = kjsepAllJobs;
  Idle("a", 1);
  kjob_t *B = Idle("b", 1);
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ((KQSITStrings{"a"}), KQSIT.Starts);
  EXPECT_EQ(kjsIdle, B->State);
  EXPECT_EQ((KQSITStrings{"b:base:0"}), KQSIT.PRsv) << "a blocked job is reserved";
}

// In high-throughput mode a run of alike jobs starts on the first job's selection; the run
// ends at a job that is not alike, one with a reservation, or at the start limit.
TEST_F(KQueueScheduleIJobsTest, SimilarJobsStartOnTheFirstSelection)
{
  struct Row {
    const char *Name;
    long Limit;          // MaxPrioJobStartPerIteration
    int Odd;             // index of a job made unlike the others; -1 none
    int Reserved;        // index of a job that holds a reservation; -1 none
    KQSITStrings Want;   // jobs started
    int WantEval;        // jobs that went through the start attempt
  };
  const Row Rows[] = {
      {"whole run", -1, -1, -1, {"j0", "j1", "j2"}, 1},
      {"start limit ends the run", 2, -1, -1, {"j0", "j1"}, 2},
      {"unlike job ends the run", -1, 1, -1, {"j0", "j1", "j2"}, 3},
      {"reserved job is not taken", -1, -1, 1, {"j0", "j2"}, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.EnableHighThroughput = TRUE;
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
    KSched.MaxPrioJobStartPerIteration = R.Limit;
    for (int I = 0; I < 3; I++) {
      kjob_t *J = Idle(("j" + std::to_string(I)).c_str(), 1);
      if (I == R.Odd) {
        J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = 7200;
      }
      if (I == R.Reserved) {
        J->Rsv = Rsv("held", krtJob, KTEST_NOW + 600, KTEST_NOW + 4200);
        J->Rsv->PtIndex = 1;
      }
    }
    const int Eval = KStat.EvalJC;
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_EQ(R.Want, KQSIT.Starts);
    EXPECT_EQ(R.WantEval, KStat.EvalJC - Eval);
  }
}

TEST_F(KQueueScheduleIJobsTest, NextSimilarJobNeedsHighThroughputAndAnAlikeJob)
{
  kjob_t *A = Idle("a", 1);
  kjob_t *B = Idle("b", 1);
  List.push_back(nullptr);
  kjob_t *JP = A;
  int Index = 0;
  EXPECT_EQ(FAILURE, KQueueGetNextJobIfSimilar(&JP, &Index, List.data(), &KPar[1]));
  KSched.EnableHighThroughput = TRUE;
  bmset(&B->Flags, kjfPreemptor);
  EXPECT_EQ(FAILURE, KQueueGetNextJobIfSimilar(&JP, &Index, List.data(), &KPar[1]));
  EXPECT_EQ(A, JP);
  EXPECT_EQ(0, Index);
  bmunset(&B->Flags, kjfPreemptor);
  ASSERT_EQ(SUCCESS, KQueueGetNextJobIfSimilar(&JP, &Index, List.data(), &KPar[1]));
  EXPECT_EQ(B, JP);
  EXPECT_EQ(1, Index);
  EXPECT_EQ(FAILURE, KQueueGetNextJobIfSimilar(&JP, &Index, List.data(), &KPar[1]))
      << "the terminator ends the run";
}

// A job that no partition can hold is rejected only when REJECTINFEASIBLEJOBS is set and it
// holds no reservation.
TEST_F(KQueueScheduleIJobsTest, InfeasibleJobIsRejectedOnlyWhenAsked)
{
  struct Row {
    const char *Name;
    kbool_t Reject;
    long RsvDelay;
    bool WantHold;
  };
  const Row Rows[] = {
      {"rejected", TRUE, -1, true},
      {"kept without the setting", FALSE, -1, false},
      {"kept with a reservation", TRUE, 600, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.RejectInfeasibleJobs = R.Reject;
    bmset(&KSched.JobRejectPolicyBM, kjrpHold);
    KQSIT.RsvDelay = R.RsvDelay;
    kjob_t *J = Idle("huge", 64);
    if (R.RsvDelay >= 0) {
      J->Rsv = Rsv("old", krtJob, KTEST_NOW + R.RsvDelay, KTEST_NOW + 3600);
      J->Rsv->PtIndex = 1;
    }
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_TRUE(KQSIT.Starts.empty());
    EXPECT_EQ(R.WantHold, bmisset(&J->Hold, khBatch) == TRUE);
  }
}

// An interactive job whose reservation lies 100,000,000 s or more ahead is cancelled.
TEST_F(KQueueScheduleIJobsTest, InteractiveJobThatCanNeverRunIsCancelled)
{
  struct Row {
    const char *Name;
    long Delay;
    kbool_t DontCancel;
    bool Want;
  };
  const Row Rows[] = {
      {"at the bound", 100000000, FALSE, true},
      {"just below", 99999999, FALSE, false},
      {"kept by DONTCANCELINTERACTIVEHJOBS", 100000000, TRUE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.DontCancelInteractiveHJobs = R.DontCancel;
    KQSIT.RsvDelay = R.Delay;
    Occupy(2);
    kjob_t *J = Idle("ia", 4);
    J->IsInteractive = TRUE;
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_EQ(R.Want ? KQSITStrings{"ia:KUVO_INFO:  interactive job can never run"}
                     : KQSITStrings{},
              KQSIT.Cancels);
  }
}

// A start the resource manager refuses backs the job off and reserves it.
TEST_F(KQueueScheduleIJobsTest, RefusedStartBacksOffAndReserves)
{
  CaptureLog(9);
  KSched.JobRsvRetryInterval = 300;
  KQSIT.StartRC = FAILURE;
  kjob_t *J = Idle("a", 2);
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ((KQSITStrings{"a"}), KQSIT.Starts);
  EXPECT_NE(kjsRunning, J->State);
  ASSERT_NE(nullptr, J->SysSMinTime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 300), J->SysSMinTime[0]);
  EXPECT_EQ((KQSITStrings{"a:base:0"}), KQSIT.PRsv);
  EXPECT_NE(std::string::npos, LogText().find("Could not start job a in base."));
  EXPECT_EQ(0, KStat.IJobsStarted);
}

// A job that cannot start here is staged to a peer scheduler's partition unless its local
// reservation is close enough or the peer has too little room.
TEST_F(KQueueScheduleIJobsTest, StagesToAPeerUnlessTheLocalReservationIsCloseEnough)
{
  struct Row {
    const char *Name;
    long Threshold;  // peer manager's stage threshold, seconds
    int PeerProcs;   // processors available at the peer
    bool WantMigrate;
  };
  const Row Rows[] = {
      {"reservation within the threshold stays", 3600, 8, false},
      {"later reservation is given up", 300, 8, true},
      {"too small a peer gets nothing", 300, 2, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KUStrCpy(KRM[2].Name, "peer", sizeof(KRM[2].Name));
    KRM[2].Index = 2;
    KRM[2].Type = krmtKuvo;
    KRM[2].StageThreshold = R.Threshold;
    KUStrCpy(KPar[2].Name, "remote", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    KPar[2].RM = &KRM[2];
    KPar[2].ConfigNodes = 1;
    KPar[2].CRes.Procs = KPar[2].UpRes.Procs = 8;
    KPar[2].ARes.Procs = R.PeerProcs;
    Node("m1", 8, 2)->RM = &KRM[2];
    KQSIT.RsvDelay = 600;
    Occupy(2);
    kjob_t *J = Idle("big", 4);
    bmset(&J->CurrentPAL, 2);
    bmset(&J->PAL, 2);
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_TRUE(KQSIT.Starts.empty());
    EXPECT_EQ((KQSITStrings{"big:base:0"}), KQSIT.PRsv) << "the peer is not scheduled locally";
    EXPECT_EQ(R.WantMigrate ? KQSITStrings{"big:peer"} : KQSITStrings{}, KQSIT.Migrates);
    EXPECT_EQ(R.WantMigrate ? R.PeerProcs - 4 : R.PeerProcs, KPar[2].ARes.Procs);
    EXPECT_EQ(R.WantMigrate, J->Rsv == nullptr) << "the local reservation is released";
  }
}

// Members of a job array are staged within the array's slot limit, or all to the partition
// with room for the whole array.
TEST_F(KQueueScheduleIJobsTest, ArrayMembersAreStagedWithinTheSlotLimit)
{
  struct Row {
    const char *Name;
    int Limit, Active, Migrated;
    int Running;        // member index already running; 0 none
    long PeerRoom;      // processors available at the peer
    KQSITStrings Want;
  };
  const Row Rows[] = {
      {"slot limit takes the first members", 2, 0, 0, 0, 8, {"arr.1:peer", "arr.2:peer"}},
      {"a running member counts", 2, 1, 0, 1, 8, {"arr.2:peer"}},
      {"limit reached moves nothing", 2, 1, 1, 0, 8, {}},
      {"no limit moves all to a peer with room", 0, 0, 0, 0, 8,
       {"arr.1:peer", "arr.2:peer", "arr.3:peer"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KUStrCpy(KRM[2].Name, "peer", sizeof(KRM[2].Name));
    KRM[2].Index = 2;
    KRM[2].Type = krmtKuvo;
    KUStrCpy(KPar[2].Name, "remote", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    KPar[2].RM = &KRM[2];
    KPar[2].CRes.Procs = 8;
    KPar[2].ARes.Procs = R.PeerRoom;
    kjob_t *M = Job("arr", 1, 1);
    M->Array = new kjarray_t{};
    M->Array->Count = 3;
    M->Array->Limit = R.Limit;
    M->Array->Active = R.Active;
    M->Array->Migrated = R.Migrated;
    std::vector<kjob_t *> Members;
    for (int I = 1; I <= 3; I++) {
      const std::string Name = "arr." + std::to_string(I);
      kjob_t *J = Idle(Name.c_str(), 1);
      bmset(&J->Flags, kjfArrayJob);
      ASSERT_EQ(SUCCESS, KJGroupInit(J, "arr", I, M));
      M->Array->Members[I].Name = Name;
      if (I == R.Running)
        J->State = kjsRunning;
      Members.push_back(J);
    }
    ASSERT_EQ(SUCCESS, KQueueMigrateArrays(Members[0], &KPar[2], TRUE));
    EXPECT_EQ(R.Want, KQSIT.Migrates);
    for (kjob_t *J : Members) {
      const bool Moved = bmisset(&J->PAL, 2) == TRUE;
      EXPECT_EQ(Moved, !bmisset(&J->PAL, 1)) << J->Name << ": PAL names the target alone";
      if (Moved) {
        EXPECT_EQ(2, J->Req[0]->PtIndex) << J->Name;
      }
    }
  }
}

TEST_F(KQueueScheduleIJobsTest, ArrayStagingNeedsAGroupAndItsMaster)
{
  kjob_t *J = Idle("lone", 1);
  EXPECT_EQ(FAILURE, KQueueMigrateArrays(J, &KPar[1], TRUE)) << "no job group";
  ASSERT_EQ(SUCCESS, KJGroupInit(J, "missing", 1, nullptr));
  EXPECT_EQ(FAILURE, KQueueMigrateArrays(J, &KPar[1], TRUE)) << "no master";
  EXPECT_TRUE(KQSIT.Migrates.empty());
}

// Priority policy blocking: a job that pushes its user's processor usage over the soft limit
// takes the remaining room, charged once however many shapes fail, so a smaller job of the
// same user does not slip in ahead of it.
TEST_F(KQueueScheduleIJobsTest, PriorityPolicyBlockingChargesTheBlockedJobOnce)
{
  struct Row {
    const char *Name;
    bool Blocking;
    bool WantNarrow; // the small job starts
    long WantUsage;  // the user's processor usage after the walk (a start is counted elsewhere)
  };
  const Row Rows[] = {
      {"without blocking the small job starts", false, true, 2},
      {"with blocking it is charged once", true, false, 6},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
    if (R.Blocking)
      bmset(&KSched.Flags, kschedfPriorityPolicyBlocking);
    User.L.ActivePolicy.SLimit[kptMaxProc][0] = 4;
    User.L.ActivePolicy.HLimit[kptMaxProc][0] = 4;
    User.L.ActivePolicy.Usage[kptMaxProc][0] = 2;
    kjob_t *Wide = Idle("wide", 4);
    Wide->Req[0]->TaskRequestList[2] = 3; // a second shape that does not fit the limit either
    Wide->SpecWCLimit[2] = 3600;
    kjob_t *Narrow = Idle("narrow", 1);
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_EQ(kjsIdle, Wide->State);
    EXPECT_EQ(R.WantNarrow ? kjsRunning : kjsIdle, Narrow->State);
    EXPECT_EQ(R.WantUsage, User.L.ActivePolicy.Usage[kptMaxProc][0]);
  }
}

// Scheduled for one partition, a job that does not fit must be reserved in that partition.
TEST_F(KQueueScheduleIJobsTest, GivenPartitionLocksTheReservationToIt)
{
  CaptureLog(9);
  Occupy(2);
  Idle("a", 2);
  Idle("b", 2);
  KQSIT.RsvDelay = 600;
  ASSERT_EQ(SUCCESS, Run(&KPar[1]));
  EXPECT_EQ((KQSITStrings{"a"}), KQSIT.Starts);
  EXPECT_EQ((KQSITStrings{"b:base:1"}), KQSIT.PRsv);
  EXPECT_NE(std::string::npos, LogText().find("There were 1  jobs started in partition 'base'"));
}

// A malleable job starts in the last of its shapes that passed node selection, on that
// shape's nodes.
TEST_F(KQueueScheduleIJobsTest, MalleableJobStartsWithItsLastFittingShape)
{
  Occupy(2);
  kjob_t *J = Idle("m", 4);
  J->Req[0]->TaskRequestList[2] = 2;
  J->Req[0]->TaskRequestList[3] = 1;
  J->SpecWCLimit[2] = 1800;
  J->SpecWCLimit[3] = 900;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ((KQSITStrings{"m"}), KQSIT.Starts);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(1, J->Req[0]->TaskCount);
  EXPECT_EQ(900, J->SpecWCLimit[0]);
  ASSERT_EQ(1u, N1->JMap.count("m"));
  EXPECT_EQ(1, N1->JMap["m"]);
}

// The node maps are kept from call to call: a call still starts with every map zeroed and
// sized for the node table, as new maps were, whatever the last call's selections left in
// the maps of their jobs' requirements.
TEST_F(KQueueScheduleIJobsTest, NodeMapsStartEveryCallZeroedAndSizedForTheNodeTable)
{
  kjob_t *A = Idle("a", 1);
  ASSERT_EQ(SUCCESS, Run());
  ASSERT_EQ(kjsRunning, A->State);
  kmap_t *M = __KQueueScheduleIJobsWorkMaps();
  ASSERT_NE(nullptr, M);
  ASSERT_EQ(KSched.M[kxoNode], M[0].Size);
  ASSERT_GT(M[0].Size, 0);
  // The walk wrote only the map of a's one requirement; the others are still zero.
  for (int I = 1; I < KMAX_REQ_PER_JOB; I++)
    for (int N = 0; N < M[I].Size; N++)
      ASSERT_EQ(0, *M[I][N]) << "map " << I << " node index " << N;
  // What a selection may leave behind in the map of a requirement.
  M[0].Init(static_cast<char>(knmPreemptible));

  // A pass in which no job reaches a selection (b is not the next-to-run job c) sees the
  // maps as they were prepared.
  List.clear();
  kjob_t *B = Idle("b", 1);
  kjob_t *C = Idle("c", 1);
  List.pop_back();
  KSched.NTRJob = C;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ(kjsIdle, B->State);
  M = __KQueueScheduleIJobsWorkMaps();
  ASSERT_NE(nullptr, M);
  for (int I = 0; I < KMAX_REQ_PER_JOB; I++) {
    SCOPED_TRACE(I);
    ASSERT_EQ(KSched.M[kxoNode], M[I].Size);
    for (int N = 0; N < M[I].Size; N++)
      ASSERT_EQ(0, *M[I][N]) << "node index " << N;
  }

  // A larger node table gives maps of its size (again no selection: the table is not real).
  const int Before = KSched.M[kxoNode];
  KSched.M[kxoNode] = Before + 7;
  const int RC = Run();
  M = __KQueueScheduleIJobsWorkMaps();
  KSched.M[kxoNode] = Before;
  KSched.NTRJob = nullptr;
  ASSERT_EQ(SUCCESS, RC);
  ASSERT_NE(nullptr, M);
  EXPECT_EQ(Before + 7, M[0].Size);
  EXPECT_EQ(Before + 7, M[KMAX_REQ_PER_JOB - 1].Size);
}

// Under FULLRSV, once a job of an advance reservation is refused for a full bucket, later
// jobs of that reservation are only reserved; jobs of other reservations still go on to the
// start attempt (where this bare reservation offers them no nodes).
TEST_F(KQueueScheduleIJobsTest, FullBucketBlocksOnlyJobsOfTheSameAdvanceReservation)
{
  KSched.JobSchedEvalPolicy = kjsepRsvBucketFull;
  KQSIT.Full = true;
  CaptureLog(9);
  Occupy(2);
  Rsv("ar1", krtUser, KTEST_NOW - 60, KTEST_NOW + 3600, 4);
  Rsv("ar2", krtUser, KTEST_NOW - 60, KTEST_NOW + 3600, 4);
  auto Adv = [this](const char *Name, int TC, const char *RID) {
    kjob_t *J = Idle(Name, TC);
    bmset(&J->Flags, kjfAdvRsv);
    J->ReqRID = strdup(RID);
    return J;
  };
  Adv("adv1", 4, "ar1");
  Adv("adv2", 1, "ar1");
  Adv("adv3", 1, "ar2");
  const int Eval = KStat.EvalJC;
  ASSERT_EQ(SUCCESS, Run());
  EXPECT_EQ(2, KStat.EvalJC - Eval) << "adv1 and adv3 reach the start attempt";
  EXPECT_EQ((KQSITStrings{"adv1:base:0", "adv2:base:0", "adv3:base:0"}), KQSIT.PRsv);
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("job 'adv2' not considered for prio scheduling (Idle Job Reached)"));
  EXPECT_EQ(std::string::npos, Log.find("job 'adv3' not considered for prio scheduling (Idle Job Reached)"));
  EXPECT_NE(std::string::npos, Log.find("cannot locate 1 tasks for job 'adv3' in partition base."));
}

// A job that already holds a reservation is left to it, and counts against the reservation
// depth when that reservation was made in this iteration in the partition scheduled.
TEST_F(KQueueScheduleIJobsTest, ExistingReservationKeepsTheJobAndCountsItsDepth)
{
  struct Row {
    const char *Name;
    kbool_t PerPar;
    int RsvPar;     // partition of the reservation
    long Delay;     // its start from now
    int CIteration; // iteration it was made in
    bool WantStart;
    int WantCount;  // bucket and partition counts raised
  };
  const Row Rows[] = {
      {"future reservation here waits", FALSE, 1, 600, 5, false, 1},
      {"older reservation is not counted", FALSE, 1, 600, 4, false, 0},
      {"started reservation here starts", FALSE, 1, 0, 5, true, 0},
      {"reservation elsewhere waits", FALSE, 2, 0, 5, false, 0},
      {"per partition: here waits", TRUE, 1, 0, 5, false, 1},
      {"per partition: elsewhere is tried", TRUE, 2, 600, 5, true, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSchedResetPriorityRsvCounts();
    KSched.PerPartitionScheduling = R.PerPar;
    kjob_t *J = Idle("a", 1);
    J->Rsv = Rsv("own", krtJob, KTEST_NOW + R.Delay, KTEST_NOW + R.Delay + 3600);
    J->Rsv->PtIndex = R.RsvPar;
    J->Rsv->CIteration = R.CIteration;
    ASSERT_EQ(SUCCESS, Run());
    EXPECT_EQ(R.WantStart, J->State == kjsRunning);
    EXPECT_TRUE(KQSIT.PRsv.empty());
    EXPECT_EQ(R.WantCount, KSchedGetQOSRsvCount(0));
    EXPECT_EQ(R.WantCount, KSchedGetParRsvCount(1));
  }
  KSchedResetPriorityRsvCounts();
}

// A generated queue over nodes of mixed sizes, states and access policies, run once with the
// feasible lists shared between jobs of a shape (patched after each start) and once with
// every list searched from scratch: every job ends in the same state on the same nodes.
TEST_F(KQueueScheduleIJobsTest, SharedFeasibleListsChooseWhatAFreshSearchChooses)
{
  auto RunQueue = [&](bool Share, kreqfnlshapestats_t *Stats) {
    TearDown();
    SetUp();
    KReqFNLShapeReset();
    KReqFNLShapeEnable(Share);
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
    kgcred_t Bob{};
    KQSITMakeBob(Bob);
    KQSITRand Next{4242};
    for (int I = 2; I <= 14; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(4));
      N->RM = &KRM[1];
      if (Next(6) == 0)
        N->State = N->EState = knsUnknown; // never available
      if (Next(5) == 0)
        N->SpecNAPolicy = knacSingleTask;
    }
    for (int I = 0; I < 48; I++) {
      const int TC = 1 + Next(4);
      kjob_t *J = Idle(("q" + std::to_string(I)).c_str(), TC);
      if (Next(3) == 0) {
        J->Req[0]->DRes.Procs = 2; // another shape: two processors a task
        J->TotalProcCount = 2 * TC;
      }
      if (Next(4) == 0)
        J->Credential.U = &Bob; // and another owner
    }
    EXPECT_EQ(SUCCESS, Run());
    const KQSITStrings Out = KQSITRows(List, false);
    *Stats = KReqFNLShapeStats();
    KReqFNLShapeReset();
    return Out;
  };
  kreqfnlshapestats_t Shared, Fresh;
  const std::vector<std::string> WithSharing = RunQueue(true, &Shared);
  const std::vector<std::string> Searched = RunQueue(false, &Fresh);
  EXPECT_EQ(Searched, WithSharing);
  const int Started = KQSITRunning(WithSharing);
  EXPECT_GT(Started, 5) << "the queue starts jobs, so lists are patched";
  EXPECT_GT(Shared.Reused, 0) << "the lists were shared";
  EXPECT_GT(Shared.Retested, 0) << "started nodes were tested again";
  EXPECT_EQ(0, Fresh.Reused + Fresh.Built);
}

namespace {
// The nodes the idle-memo test's priority reservations take in turn: each future hold is put
// on a node, so that node's result then reads reservations.
std::vector<knode_t *> KQSITIdleRsvNodes;
size_t KQSITIdleRsvNext = 0;

int KQSITIdlePReserve(kjob_t *J, kpar_t *P, kbool_t, long, bool *CountRej)
{
  if (CountRej != nullptr)
    *CountRej = false;
  KQSIT.PRsv.push_back(J->Name);
  if (KQSITIdleRsvNodes.empty())
    return FAILURE;
  knode_t *N = KQSITIdleRsvNodes[(KQSITIdleRsvNext++ * 5 + 3) % KQSITIdleRsvNodes.size()];
  const std::string Name = "prsv." + std::to_string(++KQSIT.RsvCount);
  krsv_t *R = KQSITRsvMaker::Rsv(Name.c_str(), krtJob, KTEST_NOW + 900, KTEST_NOW + 4500,
                                 N->CRes.Procs);
  R->PtIndex = (P != nullptr) ? P->Index : 0;
  R->CIteration = KSched.Iteration;
  KREInsert(N, KTEST_NOW + 900, KTEST_NOW + 4500, R, &R->DRes, 1);
  J->Rsv = R;
  return SUCCESS;
}
} // namespace

// The idle list and idle-task selection kept per shape: a generated queue with mixed wall
// times and sizes, a standing reservation on two nodes, priority reservations made during the
// pass on further nodes and node access policies, run with the memos and with every list
// searched from scratch: every job ends in the same state on the same nodes.
TEST_F(KQueueScheduleIJobsTest, IdleMemosChooseWhatAFreshSelectionChooses)
{
  auto RunQueue = [&](bool Share, kreqfnlshapestats_t *Stats) {
    TearDown();
    SetUp();
    KReqFNLShapeReset();
    KReqFNLShapeEnable(Share);
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
    const kqueueijobscalls_t C{KQSITIdlePReserve, KQSITReserve, KQSITMigrate};
    KQueueScheduleIJobsSetCalls(&C);
    kgcred_t Bob{};
    KQSITMakeBob(Bob);
    KQSITRand Next{777};
    std::vector<knode_t *> Nodes;
    for (int I = 2; I <= 16; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(3));
      N->RM = &KRM[1];
      if (Next(8) == 0)
        N->State = N->EState = knsUnknown; // never available
      if (Next(5) == 0)
        N->SpecNAPolicy = (Next(2) == 0) ? knacSingleTask : knacSingleUser;
      Nodes.push_back(N);
    }
    // A standing reservation from in 20 minutes for two hours on two nodes: jobs of up to 20
    // minutes may still use them.
    krsv_t *Standing =
        KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 1200, KTEST_NOW + 8400, 8);
    for (knode_t *N : {Nodes[1], Nodes[4]})
      KREInsert(N, KTEST_NOW + 1200, KTEST_NOW + 8400, Standing, &Standing->DRes, N->CRes.Procs);
    static const long Walls[] = {600, 3600}; // within and beyond the reservations' start
    for (int I = 0; I < 60; I++) {
      // Some wide jobs wait early in the queue, while most nodes are still free.
      const int TC = (Next(5) == 0) ? 24 : 1 + Next(2);
      kjob_t *J = Idle(("q" + std::to_string(I)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(2)];
      if (Next(6) == 0) {
        J->Req[0]->DRes.Procs = 2;
        J->TotalProcCount = 2 * TC;
      }
      if (Next(6) == 0)
        J->Credential.U = &Bob;
    }
    // Each job that does not fit takes a priority reservation on the nodes in turn.
    KQSITIdleRsvNodes = Nodes;
    KQSITIdleRsvNext = 0;
    EXPECT_EQ(SUCCESS, Run());
    const KQSITStrings Out = KQSITRows(List, false);
    *Stats = KReqFNLShapeStats();
    KReqFNLShapeReset();
    KQSITIdleRsvNodes.clear();
    return Out;
  };
  kreqfnlshapestats_t Memo, Fresh;
  const std::vector<std::string> WithMemos = RunQueue(true, &Memo);
  const std::vector<std::string> Searched = RunQueue(false, &Fresh);
  EXPECT_EQ(Searched, WithMemos);
  const int Started = KQSITRunning(WithMemos);
  EXPECT_GT(Started, 5);
  EXPECT_LT(Started, 60) << "some jobs wait, so reservations are made during the pass";
  EXPECT_GT(Memo.IdleServed, 0) << "idle lists were served from memos";
  EXPECT_GT(Memo.IdleBuilt, 1);
  EXPECT_GT(Memo.IdleServed, Memo.IdleBuilt) << "memos served later jobs of their key";
  EXPECT_GT(Memo.IdleRetested, 0) << "started and reserved nodes were tested again";
  EXPECT_GT(Memo.IdleHeldRsv, 0) << "nodes holding started jobs' reservations served later jobs";
  EXPECT_EQ(0, Fresh.IdleServed + Fresh.IdleBuilt);
}

// Jobs of one owner and size that differ only in their wall-clock limits share one idle memo:
// a node without reservations keeps its selection for every limit, a node whose standing
// reservation starts in 20 minutes is tested for each job (a 10-minute job fits before it,
// longer ones do not). Run with the memos and with every list searched from scratch, every
// job ends in the same state on the same nodes.
TEST_F(KQueueScheduleIJobsTest, IdleMemosServeOtherWallTimesWhereTheNodeAllows)
{
  auto RunQueue = [&](bool Share, bool PELimit, kreqfnlshapestats_t *Stats) {
    TearDown();
    SetUp();
    KReqFNLShapeReset();
    KReqFNLShapeEnable(Share);
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
    const kqueueijobscalls_t C{KQSITIdlePReserve, KQSITReserve, KQSITMigrate};
    KQueueScheduleIJobsSetCalls(&C);
    KQSITRand Next{99};
    std::vector<knode_t *> Nodes;
    for (int I = 2; I <= 13; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(2));
      N->RM = &KRM[1];
      Nodes.push_back(N);
    }
    if (PELimit) {
      // One processor equivalent a job on one node: two-task jobs are refused there.
      Nodes[1]->NP = new knpolicy_t{};
      Nodes[1]->NP->MaxPEPerJob = 1.0;
    }
    krsv_t *Standing =
        KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 1200, KTEST_NOW + 8400, 8);
    for (knode_t *N : {Nodes[0], Nodes[3], Nodes[7]})
      KREInsert(N, KTEST_NOW + 1200, KTEST_NOW + 8400, Standing, &Standing->DRes, N->CRes.Procs);
    static const long Walls[] = {600, 1800, 7200, 86400};
    for (int I = 0; I < 40; I++) {
      const int TC = 1 + Next(2);
      kjob_t *J = Idle(("w" + std::to_string(I)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(4)];
    }
    KQSITIdleRsvNodes = Nodes;
    KQSITIdleRsvNext = 0;
    EXPECT_EQ(SUCCESS, Run());
    const KQSITStrings Out = KQSITRows(List, false);
    *Stats = KReqFNLShapeStats();
    KReqFNLShapeReset();
    KQSITIdleRsvNodes.clear();
    return Out;
  };
  for (bool PELimit : {false, true}) {
    SCOPED_TRACE(PELimit ? "a node limits a job's processor equivalents" : "no size limit");
    kreqfnlshapestats_t Memo, Fresh;
    const std::vector<std::string> WithMemos = RunQueue(true, PELimit, &Memo);
    const std::vector<std::string> Searched = RunQueue(false, PELimit, &Fresh);
    EXPECT_EQ(Searched, WithMemos);
    const int Started = KQSITRunning(WithMemos);
    EXPECT_GT(Started, 5);
    EXPECT_LT(Started, 40) << "some jobs wait";
    EXPECT_LE(Memo.IdleBuilt, 2) << "one memo per job size, whatever the wall-clock limit";
    EXPECT_GT(Memo.IdleServed, Memo.IdleBuilt);
    // The second size's memo takes the first one's idle-list records, unless a node's
    // policies read the job's size.
    if (PELimit)
      EXPECT_EQ(0, Memo.IdleSeeded);
    else
      EXPECT_GT(Memo.IdleSeeded, 0);
    EXPECT_EQ(0, Fresh.IdleServed + Fresh.IdleBuilt);
  }
}

// The idle list of a memo patched from its last list (only started, newly reserved and
// reservation-holding nodes tested again) against the whole walk and against every list
// searched from scratch: a generated queue of mostly alike jobs (so later jobs of a memo are
// patched), a standing reservation and priority reservations made during the pass on nodes
// no job started on. Every job ends in the same state, on the same nodes, at the same time.
TEST_F(KQueueScheduleIJobsTest, PatchedIdleListsChooseWhatAWalkChooses)
{
  enum { Patched, Walked, Searched };
  auto RunQueue = [&](int Mode, kreqfnlshapestats_t *Stats) {
    Afresh(Mode != Searched, Mode == Patched);
    const kqueueijobscalls_t C{KQSITIdlePReserve, KQSITReserve, KQSITMigrate};
    KQueueScheduleIJobsSetCalls(&C);
    kgcred_t Bob{};
    KQSITMakeBob(Bob);
    KQSITRand Next{31337};
    std::vector<knode_t *> Nodes;
    for (int I = 2; I <= 49; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 4 + 2 * Next(3));
      N->RM = &KRM[1];
      if (Next(10) == 0)
        N->State = N->EState = knsUnknown; // never available
      if (Next(6) == 0)
        N->SpecNAPolicy = (Next(2) == 0) ? knacSingleTask : knacSingleUser;
      Nodes.push_back(N);
    }
    krsv_t *Standing =
        KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 1200, KTEST_NOW + 8400, 8);
    for (knode_t *N : {Nodes[2], Nodes[9]})
      KREInsert(N, KTEST_NOW + 1200, KTEST_NOW + 8400, Standing, &Standing->DRes, N->CRes.Procs);
    static const long Walls[] = {600, 3600, 7200};
    for (int I = 0; I < 90; I++) {
      // A job too wide to fit every sixth: it waits and takes a priority reservation on a
      // node that may still be free, from in 15 minutes (10-minute jobs still fit before).
      const int TC = (I % 6 == 1) ? 500 : 1 + Next(2);
      kjob_t *J = Idle(("p" + std::to_string(I)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
      if (Next(8) == 0) {
        J->Req[0]->DRes.Procs = 2;
        J->TotalProcCount = 2 * TC;
      }
      if (Next(5) == 0)
        J->Credential.U = &Bob;
    }
    KQSITIdleRsvNodes = Nodes;
    KQSITIdleRsvNext = 0;
    EXPECT_EQ(SUCCESS, Run());
    const KQSITStrings Out = KQSITRows(List, true);
    *Stats = KReqFNLShapeStats();
    KReqFNLShapeReset();
    KQSITIdleRsvNodes.clear();
    return Out;
  };
  kreqfnlshapestats_t SP, SW, SS;
  const std::vector<std::string> WithPatches = RunQueue(Patched, &SP);
  const std::vector<std::string> WithWalks = RunQueue(Walked, &SW);
  const std::vector<std::string> FromScratch = RunQueue(Searched, &SS);
  EXPECT_EQ(FromScratch, WithWalks);
  EXPECT_EQ(FromScratch, WithPatches);
  const int Started = KQSITRunning(WithPatches);
  EXPECT_GT(Started, 10);
  EXPECT_LT(Started, 90) << "some jobs wait and reserve nodes";
  EXPECT_GT(SP.IdlePatched, 5) << "idle lists were patched";
  EXPECT_GT(SP.IdleSelPatched, 5) << "and selections";
  EXPECT_EQ(0, SW.IdlePatched + SW.IdleSelPatched);
  EXPECT_EQ(SW.IdleServed, SP.IdleServed);
  EXPECT_EQ(SW.IdleHeldRsv, SP.IdleHeldRsv) << "the patch reads the same records";
  EXPECT_EQ(SW.IdleRetested, SP.IdleRetested) << "and tests the same nodes again";
  EXPECT_GT(SP.IdleHeldRsv, 0);
}

// A selection the idle memo served hands the counts of the list it wrote to the allocation,
// which then does not count the list again. Alike small jobs on nodes they fill, allocated
// from the last node down (the allocation reads the list's length), run with patched idle
// lists, with walks and from scratch (no memo, so nothing is handed on): every job ends in
// the same state, on the same nodes, at the same time.
TEST_F(KQueueScheduleIJobsTest, AllocationTakesTheCountsOfAMemoServedSelection)
{
  enum { Patched, Walked, Searched };
  auto RunQueue = [&](int Mode, long *Vouched) {
    Afresh(Mode != Searched, Mode == Patched);
    KPar[0].NAllocPolicy = knalLastAvailable;
    KQSITRand Next{4242};
    for (int I = 2; I <= 21; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(3));
      N->RM = &KRM[1];
    }
    for (int I = 0; I < 60; I++)
      Idle(("c" + std::to_string(I)).c_str(), 1 + Next(3));
    const long Before = KJobAllocKNLVouchesTaken();
    EXPECT_EQ(SUCCESS, Run());
    *Vouched = KJobAllocKNLVouchesTaken() - Before;
    const KQSITStrings Out = KQSITRows(List, true);
    KReqFNLShapeReset();
    return Out;
  };
  long VP = 0, VW = 0, VS = 0;
  const KQSITStrings P = RunQueue(Patched, &VP), W = RunQueue(Walked, &VW),
                     S = RunQueue(Searched, &VS);
  EXPECT_EQ(S, W);
  EXPECT_EQ(S, P);
  const int Started = KQSITRunning(P);
  EXPECT_GT(Started, 10);
  EXPECT_LT(Started, 60) << "the nodes fill up";
  EXPECT_GT(VP, 5) << "patched selections handed their counts on";
  EXPECT_GT(VW, 5) << "walked selections too";
  EXPECT_EQ(0, VS) << "a selection without a memo hands nothing on";
}

// A start that takes no reservation of its own (a reservation-map job) still changes what
// the node offers. A queue of alike small jobs, every third of them such a job, on nodes they
// fill, run with patched idle lists, with walks and from scratch: every job ends in the same
// state, on the same nodes, at the same time.
TEST_F(KQueueScheduleIJobsTest, StartsWithoutAReservationArePatchedIntoTheIdleList)
{
  enum { Patched, Walked, Searched };
  struct Outcome {
    KQSITStrings Rows;
    kreqfnlshapestats_t Stats;
    int RunningWithoutRsv = 0; // started jobs that left no reservation event on their nodes
  };
  auto RunQueue = [&](int Mode) {
    Afresh(Mode != Searched, Mode == Patched);
    KQSITRand Next{2718};
    for (int I = 2; I <= 25; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(3));
      N->RM = &KRM[1];
    }
    std::vector<kjob_t *> NoRsv;
    for (int I = 0; I < 80; I++) {
      kjob_t *J = Idle(("s" + std::to_string(I)).c_str(), 1 + Next(2));
      if (I % 3 == 2) {
        bmset(&J->SpecFlags, kjfRsvMap); // starts without a reservation of its own
        NoRsv.push_back(J);
      }
    }
    EXPECT_EQ(SUCCESS, Run());
    Outcome O;
    O.Rows = KQSITRows(List, true);
    O.Stats = KReqFNLShapeStats();
    for (const kjob_t *J : NoRsv)
      O.RunningWithoutRsv += (J->State == kjsRunning && J->Rsv == nullptr) ? 1 : 0;
    KReqFNLShapeReset();
    return O;
  };
  const Outcome P = RunQueue(Patched), W = RunQueue(Walked), S = RunQueue(Searched);
  EXPECT_EQ(S.Rows, W.Rows);
  EXPECT_EQ(S.Rows, P.Rows);
  const int Started = KQSITRunning(P.Rows);
  EXPECT_GT(Started, 20);
  EXPECT_LT(Started, 80) << "the nodes fill up";
  EXPECT_GT(P.RunningWithoutRsv, 5) << "starts that moved no reservation event";
  EXPECT_GT(P.Stats.IdlePatched, 5) << "idle lists were patched across those starts";
  EXPECT_EQ(0, W.Stats.IdlePatched + W.Stats.IdleSelPatched);
  // A patch tests again exactly the nodes whose records a walk finds stale, those a start
  // took included.
  EXPECT_EQ(W.Stats.IdleRetested, P.Stats.IdleRetested);
  EXPECT_EQ(W.Stats.IdleHeldRsv, P.Stats.IdleHeldRsv);
  EXPECT_EQ(W.Stats.IdleServed, P.Stats.IdleServed);
}

// The per-pass cache of feasible lists (on in the server around the passes) hands the
// selection its list where it lies instead of a copy: a generated queue of mixed sizes and
// owners on nodes partly unavailable, run with the cache on, its lists read in place and
// copied out: every job ends in the same state, on the same nodes, at the same time, with the
// same list counters.
TEST_F(KQueueScheduleIJobsTest, CachedFeasibleListsReadInPlaceChooseWhatCopiesChoose)
{
  auto RunQueue = [&](bool InPlace, kreqfnlshapestats_t *Stats) {
    Afresh(true, true);
    KReqEnableFNLCaching(true);
    KReqFNLCacheInPlace(InPlace);
    kgcred_t Bob{};
    KQSITMakeBob(Bob);
    KQSITRand Next{1618};
    for (int I = 2; I <= 30; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(4));
      N->RM = &KRM[1];
      if (Next(7) == 0)
        N->State = N->EState = knsUnknown; // never available
      if (Next(6) == 0)
        N->SpecNAPolicy = knacSingleTask;
    }
    for (int I = 0; I < 70; I++) {
      const int TC = (I % 9 == 4) ? 300 : 1 + Next(4);
      kjob_t *J = Idle(("c" + std::to_string(I)).c_str(), TC);
      if (Next(3) == 0) {
        J->Req[0]->DRes.Procs = 2;
        J->TotalProcCount = 2 * TC;
      }
      if (Next(4) == 0)
        J->Credential.U = &Bob;
    }
    EXPECT_EQ(SUCCESS, Run());
    const KQSITStrings Out = KQSITRows(List, true);
    *Stats = KReqFNLShapeStats();
    KReqEnableFNLCaching(false);
    KReqFNLCacheInPlace(true);
    KReqFNLShapeReset();
    return Out;
  };
  kreqfnlshapestats_t SP, SC;
  const KQSITStrings InPlace = RunQueue(true, &SP);
  const KQSITStrings Copied = RunQueue(false, &SC);
  EXPECT_EQ(Copied, InPlace);
  const int Started = KQSITRunning(InPlace);
  EXPECT_GT(Started, 10);
  EXPECT_LT(Started, 70) << "the nodes fill up";
  EXPECT_GT(SP.CacheInPlace, 10) << "cached lists were read where they lie";
  EXPECT_EQ(0, SC.CacheInPlace);
  EXPECT_EQ(SC.Built, SP.Built);
  EXPECT_EQ(SC.Reused, SP.Reused);
  EXPECT_EQ(SC.Retested, SP.Retested);
  EXPECT_EQ(SC.IdleServed, SP.IdleServed);
  EXPECT_EQ(SC.IdleRetested, SP.IdleRetested);
  EXPECT_EQ(SC.IdlePatched, SP.IdlePatched);
}

// The selection hands its lists to the allocation and the allocation counts each list once
// and reads it in place where it may (the new roads), or the selection copies them, the
// allocation works on copies and every reader counts again (the old ones): a generated
// queue of small and node-spanning jobs over nodes of mixed sizes, states and access
// policies, under each allocation policy that works from the list, with and without runs of
// similar jobs (which take the started tasks out of the shared list between allocations). Every job ends in the same state on the same nodes at the same time, the
// log holds the same lines and the list counters are the same.
TEST_F(KQueueScheduleIJobsTest, HandedOverAndOnceCountedListsAllocateAsCopiesDo)
{
  struct Outcome {
    KQSITStrings Rows;
    std::vector<std::string> Log; // the lines without their wall-clock time
    kreqfnlshapestats_t Stats;
  };
  auto RunQueue = [&](KNodeAllocPolicyEnum Policy, bool Runs, bool NewRoads) {
    Afresh(true, true);
    const kjobselectknlcalls_t Copying{KJobDistributeKNL, nullptr, nullptr};
    KJobSelectKNLSetCalls(NewRoads ? nullptr : &Copying);
    KJobAllocKNLReuseCounts(NewRoads);
    KJobAllocKNLReadInPlace(NewRoads);
    KSched.EnableHighThroughput = Runs ? TRUE : FALSE;
    KQSITRand Next{1618};
    for (int I = 2; I <= 40; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 2 + 2 * Next(4));
      N->RM = &KRM[1];
      if (Next(9) == 0)
        N->State = N->EState = knsUnknown; // never available
      if (Next(7) == 0)
        N->SpecNAPolicy = knacSingleTask;
    }
    for (int I = 0; I < 70; I++) {
      // Mostly alike one- and two-task jobs (runs of similar jobs), some spanning nodes.
      const int TC = (Next(6) == 0) ? 9 + Next(12) : 1 + Next(2);
      kjob_t *J = Idle(("a" + std::to_string(I)).c_str(), TC);
      J->Req[0]->NAllocPolicy = Policy;
      if (Next(7) == 0) {
        J->Req[0]->DRes.Procs = 2;
        J->TotalProcCount = 2 * TC;
      }
    }
    CaptureLog(3); // the placement lines, with the feasible counts the allocation reports
    EXPECT_EQ(SUCCESS, Run());
    Outcome O;
    std::istringstream In(LogText());
    // Whether the object cache's queue takes a record depends on its thread's timing.
    for (std::string Line; std::getline(In, Line);)
      if (Line.find("KOTransition.cpp:") == std::string::npos)
        O.Log.push_back(Line.substr(Line.find('\t') + 1));
    O.Rows = KQSITRows(List, true);
    O.Stats = KReqFNLShapeStats();
    KReqFNLShapeReset();
    KJobSelectKNLSetCalls(nullptr);
    KJobAllocKNLReuseCounts(true);
    KJobAllocKNLReadInPlace(true);
    KSched.EnableHighThroughput = FALSE;
    return O;
  };
  struct Row {
    KNodeAllocPolicyEnum Policy;
    bool Runs;
  };
  const Row Rows[] = {{knalLastAvailable, false}, {knalLastAvailable, true},
                      {knalFirstAvailable, false}, {knalFirstAvailable, true},
                      {knalMinResource, false},    {knalCPULoad, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(KNAllocPolicy[R.Policy]) + (R.Runs ? " in runs" : " one by one"));
    const Outcome New = RunQueue(R.Policy, R.Runs, true);
    const Outcome Old = RunQueue(R.Policy, R.Runs, false);
    EXPECT_EQ(Old.Rows, New.Rows);
    EXPECT_EQ(Old.Log.size(), New.Log.size());
    for (size_t I = 0; I < Old.Log.size() && I < New.Log.size(); I++)
      if (Old.Log[I] != New.Log[I]) {
        ADD_FAILURE() << "log line " << I << " differs:\n  " << Old.Log[I] << "\n  "
                      << New.Log[I];
        break;
      }
    EXPECT_EQ(Old.Stats.Reused, New.Stats.Reused);
    EXPECT_EQ(Old.Stats.IdleServed, New.Stats.IdleServed);
    EXPECT_EQ(Old.Stats.IdleRetested, New.Stats.IdleRetested);
    EXPECT_EQ(Old.Stats.IdlePatched, New.Stats.IdlePatched);
    EXPECT_EQ(Old.Stats.IdleSelPatched, New.Stats.IdleSelPatched);
    const int Started = KQSITRunning(New.Rows);
    EXPECT_GT(Started, 15);
    EXPECT_LT(Started, 70) << "the nodes fill up";
    int Located = 0, Checked = 0;
    for (const std::string &L : New.Log) {
      Located += (L.find("Nodes located for job") != std::string::npos) ? 1 : 0;
      Checked += (L.find("Checking idle job") != std::string::npos) ? 1 : 0;
    }
    EXPECT_GE(Located, Started) << "every start logged its nodes and the feasible count";
    if (R.Runs) {
      EXPECT_LT(Checked + 5, 70) << "similar jobs started on the selection of the one before";
    }
  }
}

std::pair<std::vector<std::string>, kreqfnlshapestats_t>
KQueueScheduleIJobsTest::RunAlike(bool Shapes, bool Patch, int Nodes, int Procs, int Jobs,
                                  int Wide, bool Stems)
{
  Afresh(Shapes, Patch);
  for (int I = 2; I <= Nodes; I++) {
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), Procs);
    N->RM = &KRM[1];
  }
  for (int I = 0; I < Jobs; I++) {
    std::string Name = std::to_string(I) + ".q";
    if (Stems)
      Name = "g" + std::to_string(I / 5) + ((I % 5 < 4) ? "." + std::to_string(I % 5 + 1) : "");
    Idle(Name.c_str(), (I < Wide) ? 3 : 2);
  }
  EXPECT_EQ(SUCCESS, Run());
  std::pair<std::vector<std::string>, kreqfnlshapestats_t> O{KQSITRows(List, true),
                                                            KReqFNLShapeStats()};
  KReqFNLShapeReset();
  return O;
}

// Jobs of 3 tasks leave a processor free on many nodes of 4; on those nodes (each holding a
// reservation) the selection of the 2-task jobs that follow is worked out again for every
// job, too many for its patch, so the selection keeps nothing for a while. The idle list
// is still patched for those jobs, not walked. Patched, walked and from scratch, every job
// ends in the same state on the same nodes at the same time, with the same nodes tested.
TEST_F(KQueueScheduleIJobsTest, IdleListsArePatchedWhileTheSelectionKeepsNothing)
{
  TakeOver = false; // the 2-task jobs' memo of its own keeps the reserved nodes' records
  const auto P = RunAlike(true, true, 60, 4, 200, 40);
  const auto W = RunAlike(true, false, 60, 4, 200, 40);
  const auto S = RunAlike(false, false, 60, 4, 200, 40);
  EXPECT_EQ(S.first, W.first);
  EXPECT_EQ(S.first, P.first);
  const int Started = KQSITRunning(P.first);
  EXPECT_GT(Started, 60);
  EXPECT_LT(Started, 200) << "the nodes fill up";
  EXPECT_EQ(W.second.IdleRetested, P.second.IdleRetested);
  EXPECT_EQ(W.second.IdleHeldRsv, P.second.IdleHeldRsv);
  EXPECT_LT(4 * P.second.IdleSelPatched, P.second.IdleServed) << "selections mostly walk";
  EXPECT_GT(4 * P.second.IdlePatched, 3 * P.second.IdleServed) << "idle lists mostly patched";
}

// A job named like the reservations of running jobs ("g3" after "g3.1" to "g3.4" started,
// each leaving a reservation named after it) is tested afresh on their nodes: a memo record
// worked out for another job does not serve it. Patched, walked and from scratch, every job
// ends in the same state on the same nodes at the same time, with the same nodes tested.
TEST_F(KQueueScheduleIJobsTest, JobsNamedLikeRunningJobsReservationsAreTestedAfresh)
{
  const auto P = RunAlike(true, true, 40, 4, 150, 30, true);
  const auto W = RunAlike(true, false, 40, 4, 150, 30, true);
  const auto S = RunAlike(false, false, 40, 4, 150, 30, true);
  EXPECT_EQ(S.first, W.first);
  EXPECT_EQ(S.first, P.first);
  const int Started = KQSITRunning(P.first);
  EXPECT_GT(Started, 40);
  EXPECT_LT(Started, 150) << "the nodes fill up";
  EXPECT_EQ(W.second.IdleRetested, P.second.IdleRetested);
  EXPECT_EQ(W.second.IdleHeldRsv, P.second.IdleHeldRsv);
  EXPECT_GT(P.second.IdlePatched, 0);
  EXPECT_GT(P.second.IdleHeldRsv, 0);
  // The same queue under names no reservation bears starts the same way but tests fewer
  // nodes again: the nodes of "g<k>.1" to "g<k>.4" were tested for "g<k>".
  const auto Plain = RunAlike(true, true, 40, 4, 150, 30, false);
  EXPECT_EQ(Started, KQSITRunning(Plain.first));
  EXPECT_GT(P.second.IdleRetested, Plain.second.IdleRetested);
}

// Running jobs of different stems share nodes ("s3.1" beside "s5.1"), so a node's
// reservation events interleave; jobs named like a stem ("s3") come later in the queue. A
// memo works out what a node's reservations are skipping those it noted already: every
// reservation's names still count, not only the first one's. With and without the skip, and
// searched from scratch, every job ends in the same state on the same nodes at the same
// time; with and without it, the same nodes are tested and the same records held.
TEST_F(KQueueScheduleIJobsTest, NodesWithInterleavedReservationsGiveTheNamesOfEveryOne)
{
  auto RunQueue = [&](bool Shapes, bool Patch, bool Seen, kreqfnlshapestats_t *Stats) {
    TearDown();
    SetUp();
    KReqFNLShapeReset();
    KReqFNLShapeEnable(Shapes);
    KReqFNLShapePatch(Patch);
    KReqFNLShapeRsvSeen(Seen);
    KReqFNLShapeTakeOver(false); // memos of their own keep the reserved nodes' records
    KSched.JobSchedEvalPolicy = kjsepAllJobs;
    for (int I = 2; I <= 8; I++) {
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), 4);
      N->RM = &KRM[1];
    }
    KQSITRand Next{4242};
    std::vector<int> Stems; // stems whose plain name is not used yet
    for (int I = 0; I < 30; I++) {
      std::string Name;
      if (I % 3 == 2 && !Stems.empty()) {
        const size_t At = static_cast<size_t>(Next(Stems.size()));
        Name = "s" + std::to_string(Stems[At]);
        Stems.erase(Stems.begin() + static_cast<long>(At));
      } else {
        Name = "s" + std::to_string(I) + ".1";
        Stems.push_back(I);
      }
      Idle(Name.c_str(), 1 + Next(3));
    }
    EXPECT_EQ(SUCCESS, Run());
    const KQSITStrings Out = KQSITRows(List, true);
    *Stats = KReqFNLShapeStats();
    KReqFNLShapeReset();
    return Out;
  };
  kreqfnlshapestats_t Fresh;
  const KQSITStrings Searched = RunQueue(false, false, true, &Fresh);
  EXPECT_GT(KQSITRunning(Searched), 8);
  EXPECT_LT(KQSITRunning(Searched), 30) << "the nodes fill up";
  for (bool Patch : {true, false}) {
    SCOPED_TRACE(Patch ? "patched" : "walked");
    kreqfnlshapestats_t Skip, All;
    const KQSITStrings WithSkip = RunQueue(true, Patch, true, &Skip);
    const KQSITStrings Without = RunQueue(true, Patch, false, &All);
    EXPECT_EQ(Searched, WithSkip);
    EXPECT_EQ(Searched, Without);
    EXPECT_EQ(All.IdleRetested, Skip.IdleRetested);
    EXPECT_EQ(All.IdleHeldRsv, Skip.IdleHeldRsv);
    EXPECT_EQ(All.IdleServed, Skip.IdleServed);
    EXPECT_GT(Skip.IdleHeldRsv, 0);
  }
}

// Several scheduling iterations over one cluster: between them the resource manager's report
// writes the nodes directly, as it does (a node goes down or comes back, outside load takes
// processors or gives them back), the clock and the iteration move on and new jobs arrive.
// With the memos (lists patched or walked) and with every list searched from scratch, every
// job ends each iteration in the same state, on the same nodes, at the same time: nothing a
// list or memo made in one iteration serves the next one after the nodes changed under it.
TEST_F(KQueueScheduleIJobsTest, IterationsAfterNodeReportsChooseWhatAFreshSearchChooses)
{
  const int Iterations = 6;
  kgcred_t Bob{};
  auto Make = [](knode_t *, std::function<int(unsigned long)> &) {};
  // The report: a few nodes change state or load.
  auto Report = [](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
    for (int K = 0; K < 6; K++) {
      knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
      switch (Next(3)) {
      case 0: // down, or back up with what it had
        if (N->State == knsDown)
          N->State = N->EState = (N->DRes.Procs > 0) ? knsActive : knsIdle;
        else
          N->State = N->EState = knsDown;
        break;
      case 1: // outside load takes processors
        if (N->ARes.Procs > 0)
          N->ARes.Procs -= 1 + Next(static_cast<unsigned long>(N->ARes.Procs));
        break;
      default: // the load goes
        N->ARes.Procs = N->CRes.Procs - N->DRes.Procs;
        break;
      }
    }
  };
  auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
    // Every fifth too wide to start: it waits and is tried again in later passes.
    const int TC = (Made % 5 == 3) ? 300 : 1 + Next(3);
    kjob_t *J = Idle(("it" + std::to_string(Made)).c_str(), TC);
    if (Next(4) == 0)
      J->Credential.U = &Bob;
    if (Next(6) == 0) {
      J->Req[0]->DRes.Procs = 2;
      J->TotalProcCount = 2 * TC;
    }
  };
  auto RunIterations = [&](int Mode) {
    // Bob is made afresh with the model, as each road's setup resets the policies.
    Bob = kgcred_t{};
    return RunReports(Mode, Iterations, 33, 4242, Make, Report, [&](int Made, auto &Next) {
      if (Made == 0)
        KQSITMakeBob(Bob);
      Submit(Made, Next);
    });
  };
  KQSITExpectMemoRoadsMatch(
      RunIterations, Iterations,
      [](const Road &Fresh) { EXPECT_EQ(0, Fresh.Served + Fresh.Reused); },
      [](const Road &Memo) {
        EXPECT_GT(Memo.Served, 0) << "idle lists were served from memos";
        EXPECT_GT(Memo.Reused, 0) << "shape lists served later jobs";
      });
}

// As above, with reports that change what the feasible lists read: configured processors,
// features, architecture, processor speed, partition, access policy and states that take a
// node out at any time. Some jobs ask for the feature, the architecture or the speed. The
// lists kept from one iteration to the next must list what a fresh search lists.
TEST_F(KQueueScheduleIJobsTest, IterationsAfterConfigurationReportsChooseWhatAFreshSearchChooses)
{
  const int Iterations = 8;
  auto Make = [](knode_t *N, std::function<int(unsigned long)> &Next) {
    N->Arch = 1 + Next(2);
    N->ProcSpeed = 100 + 100 * Next(2);
    if (Next(2) == 0)
      N->FeatureBM.Set(3);
  };
  auto Report = [](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
    for (int K = 0; K < 5; K++) {
      knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
      switch (Next(7)) {
      case 0: // the manager no longer knows its state, or knows it again
        N->State = N->EState =
            (N->State == knsUnknown) ? ((N->DRes.Procs > 0) ? knsActive : knsIdle) : knsUnknown;
        break;
      case 1: // configured processors reported anew
        N->CRes.Procs = 2 + 2 * Next(4);
        if (N->CRes.Procs < N->DRes.Procs)
          N->CRes.Procs = N->DRes.Procs;
        N->ARes.Procs = N->CRes.Procs - N->DRes.Procs;
        break;
      case 2:
        if (bmisset(&N->FeatureBM, 3))
          N->FeatureBM.clear();
        else
          N->FeatureBM.Set(3);
        break;
      case 3:
        N->Arch = 3 - N->Arch;
        break;
      case 4:
        N->ProcSpeed = (N->ProcSpeed > 100) ? 100 : 200;
        break;
      case 5: // moved out of the jobs' partition, or back
        N->PtIndex = (N->PtIndex == 1) ? 2 : 1;
        break;
      default:
        N->SpecNAPolicy = (N->SpecNAPolicy == knacSingleTask) ? knacNONE : knacSingleTask;
        break;
      }
    }
  };
  auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
    const int TC = (Made % 5 == 3) ? 200 : 1 + Next(3);
    kjob_t *J = Idle(("ic" + std::to_string(Made)).c_str(), TC);
    switch (Next(5)) {
    case 0:
      J->Req[0]->ReqFBM.Set(3);
      break;
    case 1:
      J->Req[0]->Arch = 2;
      break;
    case 2:
      J->Req[0]->MinProcSpeed = 150;
      break;
    default:
      break;
    }
  };
  auto RunIterations = [&](int Mode) {
    return RunReports(Mode, Iterations, 25, 777, Make, Report, Submit);
  };
  KQSITExpectMemoRoadsMatch(
      RunIterations, Iterations, [](const Road &Fresh) { EXPECT_EQ(0, Fresh.Reused); },
      [](const Road &Memo) {
        EXPECT_GT(Memo.Reused, 0) << "shape lists served later jobs";
        EXPECT_GT(Memo.Retested, 0) << "reported nodes were tested again";
      });
}

// Passes whose nodes hold reservations ahead of the jobs or none: a standing reservation
// that starts before the shortest job would end or between the jobs' wall-clock limits,
// priority reservations made during the passes, and the jobs started in earlier passes
// (their limits end before or after a later job's). Jobs of two owners, one or two
// processors a task, sizes below and above a node's processors and three wall-clock limits;
// reports change nodes between passes. Memos, patched or walked, must choose in every pass
// what a fresh search chooses.
TEST_F(KQueueScheduleIJobsTest, IterationsWithReservationsAheadChooseWhatAFreshSearchChooses)
{
  struct Row {
    const char *Name;
    long StandingIn, StandingFor; // standing reservation from now; 0: none
    int64_t OpenUpTo;             // the standing reservation admits jobs of up to this
                                  // wall-clock limit; 0: none
    bool Priority;                // jobs that wait take priority reservations on nodes
    bool Alike = false;           // alice's jobs of one processor a task and two sizes only
                                  // (most jobs of a pass then share their idle lists)
    bool Distinct = false;        // jobs of a pass of distinct sizes, fewer too wide (few
                                  // idle lists serve a second job: first walks keep nothing)
  };
  const Row Rows[] = {
      {"no reservation ahead", 0, 0, 0, false},
      {"standing reservation before the shortest job ends", 300, 7200, 0, false},
      {"standing reservation between the wall-clock limits", 2400, 3600, 0, false},
      {"standing reservation open to the shortest jobs", 300, 86400, 1800, false},
      {"standing reservation open to the shortest of alike jobs", 300, 86400, 1800, false, true},
      {"priority reservations made in the passes", 0, 0, 0, true},
      {"standing and priority reservations", 2400, 86400, 0, true},
      {"jobs of distinct sizes", 2400, 3600, 0, true, false, true},
      {"jobs of distinct sizes, reservation open to the shortest", 300, 86400, 1800, false,
       false, true},
  };
  const int Iterations = 5;
  kgcred_t Bob{};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krsv_t *Standing = nullptr;
    auto Make = [&](knode_t *N, std::function<int(unsigned long)> &Next) {
      if (strcmp(N->Name, "n2") == 0) {
        Standing = nullptr;
        KQSITIdleRsvNodes.clear();
        KQSITIdleRsvNext = 0;
        if (R.Priority) {
          const kqueueijobscalls_t C{KQSITIdlePReserve, KQSITReserve, KQSITMigrate};
          KQueueScheduleIJobsSetCalls(&C);
        }
        if (R.StandingIn > 0)
          Standing = KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + R.StandingIn,
                                        KTEST_NOW + R.StandingIn + R.StandingFor, 8);
        if (Standing != nullptr && R.OpenUpTo > 0) {
          int64_t Limit = R.OpenUpTo;
          KACLSet(&Standing->ACL, kaDuration, &Limit, kcmpLE, knmNeutralAffinity, nullptr,
                  FALSE);
        }
      }
      if (Standing != nullptr && Next(3) == 0)
        KREInsert(N, KTEST_NOW + R.StandingIn, KTEST_NOW + R.StandingIn + R.StandingFor,
                  Standing, &Standing->DRes, N->CRes.Procs);
      KQSITIdleRsvNodes.push_back(N);
    };
    auto Report = [](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
      for (int K = 0; K < 4; K++) {
        knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
        if (Next(2) == 0 && N->ARes.Procs > 0)
          N->ARes.Procs -= 1; // outside load
        else
          N->ARes.Procs = N->CRes.Procs - N->DRes.Procs;
      }
    };
    static const long Walls[] = {600, 3600, 86400};
    auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
      if (Made == 0)
        KQSITMakeBob(Bob);
      // Sizes below a node's processors, at them and above (several nodes); every sixth
      // too wide to start.
      static const int Sizes[] = {1, 2, 3, 4, 8, 12};
      int TC = (Made % 6 == 5) ? 200 : R.Alike ? Sizes[1 + Next(2)] : Sizes[Next(6)];
      if (R.Distinct)
        TC = (Made % 12 == 11) ? 200 : 1 + (Made * 5) % 13;
      kjob_t *J = Idle(("ra" + std::to_string(Made)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
      if (R.Alike)
        return;
      if (Next(3) == 0)
        J->Credential.U = &Bob;
      if (Next(4) == 0) {
        J->Req[0]->DRes.Procs = 2;
        J->TotalProcCount = 2 * TC;
      }
    };
    auto RunIterations = [&](int Mode) {
      Bob = kgcred_t{};
      Road Out = RunReports(Mode, Iterations, 21, 31337, Make, Report, Submit);
      KQSITIdleRsvNodes.clear();
      return Out;
    };
    KQSITExpectMemoRoadsMatch(
        RunIterations, Iterations,
        [](const Road &Fresh) { EXPECT_EQ(0, Fresh.Served + Fresh.Reused); },
        [](const Road &Memo) { EXPECT_GT(Memo.Served, 0) << "idle lists were served from memos"; });
  }
}

// Passes of jobs of several sizes, wall-clock limits and two owners on plain nodes and on
// nodes busy with earlier passes' jobs, so that the idle memo of one job could serve the
// jobs of other sizes and owners in the same pass. Per row: node state delays (reports
// drain, take down or busy nodes), a class with or without a cap of processors per node,
// tasks per node, per-user limits or access policies that compare users (on some nodes,
// where a memo of one owner must not serve the other's jobs). Memos, patched or walked, must
// choose in every pass what a fresh search chooses.
TEST_F(KQueueScheduleIJobsTest, IterationsOfMixedSizesAndOwnersChooseWhatAFreshSearchChooses)
{
  struct Row {
    const char *Name;
    bool Delays;               // state delays; reports also drain, take down or busy nodes
    int ClassCap;              // the jobs' class: -1 none, 0 without a cap, else its cap
    int TPN;                   // tasks per node of every third job (0 none)
    int UserJobs, UserProcs;   // per-user job and processor limits of every other node
    KNodeAccessPolicyEnum NAP; // access policy of every third node
    bool Seeds;                // memos give later memos of the pass their records
    KNodeAccessPolicyEnum JobNAP = knacNONE; // access policy every other job asks for
  };
  const Row Rows[] = {
      {"plain and busy nodes", false, -1, 0, 0, 0, knacNONE, true},
      {"state delays", true, -1, 0, 0, 0, knacNONE, true},
      {"a class without a cap", false, 0, 0, 0, 0, knacNONE, true},
      {"a class capping processors per node", false, 3, 0, 0, 0, knacNONE, false},
      {"tasks per node", false, -1, 2, 0, 0, knacNONE, true},
      {"a per-user job limit", false, -1, 0, 1, 0, knacNONE, false},
      {"a per-user processor limit", false, -1, 0, 0, 5, knacNONE, false},
      {"nodes for one user at a time", false, -1, 0, 0, 0, knacSingleUser, false},
      {"nodes for one job per user", false, -1, 0, 0, 0, knacUniqueUser, false},
      {"nodes shared", false, -1, 0, 0, 0, knacShared, true},
      {"jobs asking for nodes of one user", false, -1, 0, 0, 0, knacNONE, false,
       knacSingleUser},
      {"jobs asking for nodes of no other job of theirs", false, -1, 0, 0, 0, knacNONE, false,
       knacUniqueUser},
  };
  const int Iterations = 6;
  kgcred_t Bob{};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kclass_t *Class = nullptr;
    long Seeded = 0;
    int Made = 0, NodesMade = 0;
    auto Make = [&](knode_t *N, std::function<int(unsigned long)> &) {
      const int Index = 2 + NodesMade++; // the nodes come as n2, n3, ...
      if (Index == 2) {
        KClassTableReset();
        Class = nullptr;
        if (R.ClassCap >= 0) {
          ASSERT_EQ(SUCCESS, KClassAdd("batch", &Class));
          if (R.ClassCap > 0)
            Class->MaxProcPerNode = R.ClassCap;
        }
        if (R.Delays) {
          KPar[0].NodeDrainStateDelayTime = 900;
          KPar[0].NodeDownStateDelayTime = 1800;
          KPar[0].NodeBusyStateDelayTime = 300;
        }
      }
      if (Class != nullptr)
        bmset(&N->Classes, Class->Index);
      if ((R.UserJobs > 0 || R.UserProcs > 0) && Index % 2 == 0) {
        N->NP = new knpolicy_t{};
        N->NP->MaxJobPerUser = R.UserJobs;
        N->NP->MaxProcPerUser = R.UserProcs;
      }
      if (R.NAP != knacNONE && Index % 3 == 0)
        N->SpecNAPolicy = R.NAP;
      if (Index % 4 == 1) {
        // A job the manager runs there (of bob, or of alice on every other such node),
        // holding no reservation: the node stays without any, and the per-user limits and
        // the access policies that compare users read its owner.
        kjob_t *O = Job(("out" + std::to_string(Index)).c_str(), 1, 2);
        O->State = O->EState = kjsRunning;
        O->Credential.U = (Index % 8 == 1) ? &Bob : &User;
        O->StartTime = KTEST_NOW - 100;
        O->WCLimit = 3600;
        O->TaskMapSize = 3;
        O->TaskMap = static_cast<int *>(calloc(3, sizeof(int)));
        O->TaskMap[0] = O->TaskMap[1] = N->Index;
        O->TaskMap[2] = -1;
        KNLSetNodeAtIndex(&O->NodeList, 0, N);
        KNLSetTCAtIndex(&O->NodeList, 0, 2);
        KNLTerminateAtIndex(&O->NodeList, 1);
        N->DRes.Procs += 2;
        N->ARes.Procs -= 2;
        N->JMap[O->Name] = 2;
        N->State = N->EState = knsActive;
      }
    };
    auto Report = [&](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
      // The counters of the pass just run (the next pass starts them afresh).
      Seeded += KReqFNLShapeStats().IdleSeeded;
      for (int K = 0; K < 5; K++) {
        knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
        const KNodeStateEnum Up = (N->DRes.Procs > 0) ? knsActive : knsIdle;
        switch (R.Delays ? Next(5) : Next(2)) {
        case 0: // outside load
          if (N->ARes.Procs > 0)
            N->ARes.Procs -= 1 + Next(static_cast<unsigned long>(N->ARes.Procs));
          break;
        case 1: // the load goes, and the node is back
          N->ARes.Procs = N->CRes.Procs - N->DRes.Procs;
          N->State = N->EState = Up;
          break;
        case 2:
          N->State = N->EState = knsDrained;
          break;
        case 3:
          N->State = N->EState = knsDown;
          break;
        default: // busy as the manager reports it, expected idle
          N->State = knsBusy;
          N->EState = knsIdle;
          break;
        }
      }
    };
    static const long Walls[] = {600, 3600, 86400};
    static const int Sizes[] = {1, 2, 3, 4, 6, 8, 12};
    auto Submit = [&](int, std::function<int(unsigned long)> &Next) {
      if (Made == 0)
        KQSITMakeBob(Bob);
      const int TC = (Made % 6 == 5) ? 200 : Sizes[Next(7)];
      kjob_t *J = Idle(("ms" + std::to_string(Made)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
      if (Next(3) == 0)
        J->Credential.U = &Bob;
      J->Credential.C = Class;
      if (R.TPN > 0 && Made % 3 == 0)
        J->Req[0]->TasksPerNode = R.TPN;
      if (Made % 2 == 1)
        J->Req[0]->NAccessPolicy = R.JobNAP;
      Made++;
    };
    auto RunIterations = [&](int Mode) {
      Bob = kgcred_t{};
      Seeded = 0;
      Made = NodesMade = 0;
      Road Out = RunReports(Mode, Iterations, 21, 2718, Make, Report, Submit);
      KClassTableReset();
      return Out;
    };
    KQSITExpectMemoRoadsMatch(
        RunIterations, Iterations,
        [&](const Road &Fresh) {
          EXPECT_EQ(0, Fresh.Served + Fresh.Reused);
          EXPECT_EQ(0, Seeded);
        },
        [&](const Road &Memo) {
          EXPECT_GT(Memo.Served, 0) << "idle lists were served from memos";
          if (R.Seeds) {
            EXPECT_GT(Seeded, 0) << "memos of other sizes or owners gave their records";
          }
        });
  }
}

// Passes between which the nodes change in each input the idle memos carried from one pass
// to the next rest on (what a resource manager's report or the reservations change, not
// noted to the lists): jobs the manager starts and ends there, nodes going down or drained
// and back, reservations added and released, busy nodes whose state delay the passes' time
// moves past, the sub-state of busy nodes, outside load, the memory reported free and the
// processors reported dedicated. Memos carried over, patched or walked, must choose in every pass what a fresh search chooses,
// and some carried memo must serve a later pass.
TEST_F(KQueueScheduleIJobsTest, PassesWithNodesChangedBetweenThemChooseWhatAFreshSearchChooses)
{
  enum Change { Jobs, Down, Rsv, Delay, SubState, Load, Memory, Dedicated };
  struct Row {
    const char *Name;
    Change What;
  };
  const Row Rows[] = {
      {"jobs the manager starts and ends", Jobs},
      {"nodes going down or drained and back", Down},
      {"reservations added and released", Rsv},
      {"busy nodes past their state delay", Delay},
      {"the sub-state of busy nodes", SubState},
      {"outside load", Load},
      {"memory reported free", Memory},
      {"processors reported dedicated, none reported in use", Dedicated},
  };
  const int Iterations = 7;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long CarriedServed = 0;
    int Outside = 0;
    krsv_t *Standing = nullptr;
    std::vector<std::pair<knode_t *, kjob_t *>> Running; // the manager's jobs
    auto Make = [&](knode_t *N, std::function<int(unsigned long)> &) {
      if (strcmp(N->Name, "n2") == 0) {
        Running.clear();
        Outside = 0;
        Standing = nullptr;
        if (R.What == Rsv)
          Standing = KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 600,
                                        KTEST_NOW + 600 + 7200, 8);
        if (R.What == Delay || R.What == SubState) {
          // Shorter than the passes run: a busy node's delay ends within them.
          KPar[0].NodeBusyStateDelayTime = 45;
          KPar[0].NodeDrainStateDelayTime = 60;
        }
      }
      N->CRes.Mem = N->ARes.Mem = 4096;
    };
    auto Report = [&](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
      // The counters of the pass just run (the next pass starts them afresh).
      CarriedServed += KReqFNLShapeStats().IdleCarriedServed;
      for (int K = 0; K < 8; K++) {
        knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
        const KNodeStateEnum Up = (N->DRes.Procs > 0) ? knsActive : knsIdle;
        switch (R.What) {
        case Jobs:
          if (Next(2) == 0 && N->ARes.Procs > 0) {
            // It takes what the node has free.
            const int Procs = N->ARes.Procs;
            kjob_t *O = StartedOutside(N, "mgr" + std::to_string(Outside++), Procs);
            Running.emplace_back(N, O);
          } else if (!Running.empty()) {
            EndOutside(Running, static_cast<size_t>(Next(Running.size())));
          }
          break;
        case Down:
          if (N->State == knsDown || N->State == knsDrained)
            N->State = N->EState = Up;
          else
            N->State = N->EState = (Next(2) == 0) ? knsDown : knsDrained;
          break;
        case Rsv:
          if (!N->RE.empty())
            KRERelease(N, Standing);
          else
            KREInsert(N, KTEST_NOW + 600, KTEST_NOW + 600 + 7200, Standing, &Standing->DRes,
                      N->CRes.Procs);
          break;
        case Delay:
          if (N->State == knsBusy) {
            N->State = N->EState = Up;
          } else {
            N->State = knsBusy;
            N->EState = knsIdle;
          }
          break;
        case SubState:
          if (N->State != knsBusy) {
            N->State = knsBusy;
            N->EState = knsIdle;
          }
          N->SubState = N->SubState.empty() ? "cpabusy" : "";
          break;
        case Load:
          if (Next(2) == 0 && N->ARes.Procs > 0)
            N->ARes.Procs = Next(static_cast<unsigned long>(N->ARes.Procs));
          else
            N->ARes.Procs = N->CRes.Procs - N->DRes.Procs;
          break;
        case Memory:
          N->ARes.Mem = (N->ARes.Mem >= 1024) ? 512 : 4096;
          break;
        case Dedicated:
          N->DRes.Procs = (N->DRes.Procs > 0) ? 0 : N->CRes.Procs / 2;
          break;
        }
      }
    };
    static const long Walls[] = {600, 3600, 86400};
    static const int Sizes[] = {1, 2, 3, 4, 8};
    auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
      const int TC = (Made % 6 == 5) ? 200 : Sizes[Next(5)];
      kjob_t *J = Idle(("pc" + std::to_string(Made)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
      if (R.What == Memory && Next(2) == 0)
        J->Req[0]->DRes.Mem = 1024;
    };
    auto RunIterations = [&](int Mode) {
      CarriedServed = 0;
      Road Out = RunReports(Mode, Iterations, 21, 4242, Make, Report, Submit);
      return Out;
    };
    KQSITExpectMemoRoadsMatch(
        RunIterations, Iterations,
        [&](const Road &Fresh) {
          EXPECT_EQ(0, Fresh.Served + Fresh.Reused);
          EXPECT_EQ(0, CarriedServed);
        },
        [&](const Road &Memo) {
          EXPECT_GT(Memo.Served, 0) << "idle lists were served from memos";
          EXPECT_GT(CarriedServed, 0) << "memos carried from a pass served a later one";
        });
  }
}

// An idle memo taken over by a job of other task counts or of another owner (its records of
// nodes without reservations read neither) against memos of their own and a fresh search,
// over passes between which the manager starts and ends jobs, takes nodes down and back and
// a standing reservation comes and goes on a few nodes: the started jobs' reservations stay
// on their nodes, every fifth job is named like the reservation of the one before it, and
// jobs of every size, limit and owner mix. Every job's row after every pass is the fresh
// search's; the memos are taken over (and then patched) only where no node and no job reads
// the counts or the owners.
TEST_F(KQueueScheduleIJobsTest, IdleMemosTakenOverByOtherCountsAndOwnersChooseWhatAFreshSearchChooses)
{
  struct Row {
    const char *Name;
    int UserJobs;  // per-user job limit of every fourth node (0 none)
    int ClassCap;  // the jobs' class cap of processors per node (-1 no class)
    int TPN;       // tasks per node of every third job (0 none)
    bool TakenOver; // memos are taken over
  };
  const Row Rows[] = {
      {"plain nodes", 0, -1, 0, true},
      {"tasks per node for some jobs", 0, -1, 2, true},
      {"a per-user job limit on some nodes", 1, -1, 0, false},
      {"a class capping processors per node", 0, 3, 0, false},
  };
  enum { TakeOver = 3 }; // a fourth road: patched, memos of their own
  const int Iterations = 6;
  kgcred_t Bob{};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krsv_t *Standing = nullptr;
    kclass_t *Class = nullptr;
    std::vector<std::pair<knode_t *, kjob_t *>> Running;
    int Outside = 0, NodesMade = 0;
    bool Own = false; // the road keeps memos to their keys
    kreqfnlshapestats_t Sum{};
    auto Count = [&]() {
      const kreqfnlshapestats_t S = KReqFNLShapeStats();
      Sum.IdleTakenOver += S.IdleTakenOver;
      Sum.IdlePatched += S.IdlePatched;
      Sum.IdleSelPatched += S.IdleSelPatched;
      Sum.IdleServed += S.IdleServed;
    };
    auto Make = [&](knode_t *N, std::function<int(unsigned long)> &) {
      const int Index = 2 + NodesMade++;
      if (Index == 2) {
        KReqFNLShapeTakeOver(!Own);
        Running.clear();
        Outside = 0;
        Standing = KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 900,
                                      KTEST_NOW + 900 + 7200, 8);
        KClassTableReset();
        Class = nullptr;
        if (R.ClassCap >= 0) {
          ASSERT_EQ(SUCCESS, KClassAdd("batch", &Class));
          Class->MaxProcPerNode = R.ClassCap;
        }
      }
      if (Class != nullptr)
        bmset(&N->Classes, Class->Index);
      if (R.UserJobs > 0 && Index % 4 == 0) {
        N->NP = new knpolicy_t{};
        N->NP->MaxJobPerUser = R.UserJobs;
      }
    };
    auto Report = [&](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
      Count(); // the pass just run
      for (int K = 0; K < 6; K++) {
        knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
        switch (Next(4)) {
        case 0: // the manager starts a job on half of what the node has free
          if (N->ARes.Procs > 0) {
            const int Procs = (N->ARes.Procs + 1) / 2;
            // Of either owner: the per-user limits read its owner.
            kjob_t *O = StartedOutside(N, "mgr" + std::to_string(Outside), Procs);
            O->Credential.U = (Outside++ % 2 == 0) ? &User : &Bob;
            Running.emplace_back(N, O);
          }
          break;
        case 1: // and ends one
          if (!Running.empty())
            EndOutside(Running, static_cast<size_t>(Next(Running.size())));
          break;
        case 2: // down and back
          if (N->State == knsDown)
            N->State = N->EState = (N->DRes.Procs > 0) ? knsActive : knsIdle;
          else
            N->State = N->EState = knsDown;
          break;
        default: // the standing reservation comes and goes
          if (!N->RE.empty() && N->RE.begin()->second != nullptr &&
              KRsvDirEventRsv(N->RE.begin()->second) == Standing)
            KRERelease(N, Standing);
          else if (N->RE.empty())
            KREInsert(N, KTEST_NOW + 900, KTEST_NOW + 900 + 7200, Standing, &Standing->DRes,
                      N->CRes.Procs);
          break;
        }
      }
    };
    static const long Walls[] = {600, 3600, 86400};
    static const int Sizes[] = {1, 2, 3, 4, 6};
    auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
      if (Made == 0)
        KQSITMakeBob(Bob);
      const int TC = (Made % 7 == 6) ? 200 : Sizes[Next(5)];
      // Every fifth job is named like the reservation the job before it would hold.
      const std::string Name = (Made % 5 == 4) ? "to" + std::to_string(Made - 1)
                                               : "to" + std::to_string(Made) + ".1";
      kjob_t *J = Idle(Name.c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
      if (Next(2) == 0)
        J->Credential.U = &Bob;
      J->Credential.C = Class;
      if (R.TPN > 0 && Made % 3 == 0)
        J->Req[0]->TasksPerNode = R.TPN;
    };
    auto RunRoad = [&](int Mode) {
      Bob = kgcred_t{};
      Sum = kreqfnlshapestats_t{};
      NodesMade = 0;
      Own = Mode == TakeOver;
      Road Out = RunReports((Mode == TakeOver) ? Patched : Mode, Iterations, 25, 8086, Make,
                            Report, Submit);
      KClassTableReset();
      return Out;
    };
    const Road Fresh = RunRoad(Searched);
    KQSITExpectPassesGoOn(Fresh, Iterations);
    EXPECT_EQ(0, Sum.IdleServed + Sum.IdleTakenOver);
    const Road OwnMemos = RunRoad(TakeOver);
    KQSITExpectSameRoad(Fresh, OwnMemos);
    EXPECT_EQ(0, Sum.IdleTakenOver) << "memos kept to their keys";
    for (int Mode : {Patched, Walked}) {
      SCOPED_TRACE((Mode == Patched) ? "patched" : "walked");
      const Road Memo = RunRoad(Mode);
      KQSITExpectSameRoad(Fresh, Memo);
      EXPECT_GT(Sum.IdleServed, 0);
      if (!R.TakenOver) {
        EXPECT_EQ(0, Sum.IdleTakenOver);
      } else {
        EXPECT_GT(Sum.IdleTakenOver, 0) << "memos were taken over";
        if (Mode == Patched) {
          EXPECT_GT(Sum.IdlePatched, 0) << "and their idle lists patched";
          EXPECT_GT(Sum.IdleSelPatched, 0) << "and their selections";
        }
      }
    }
  }
}

// Memos taken over by jobs of other counts and owners keep idle-list records of nodes that
// hold a reservation ahead (every node here): of nodes left out by their state or dedicated
// processors alone, and of the others for the idle list only (their selection is worked out
// for every job). Over iterations whose reports fill nodes with the manager's jobs, end
// those, take nodes down and bring them back, and passes whose starts fill nodes, every
// job's row after every pass is the fresh search's with the records kept and without them,
// and keeping them (some carried from one pass into the next) tests fewer nodes again.
TEST_F(KQueueScheduleIJobsTest, IdleListRecordsOfReservedNodesChooseWhatAFreshSearchChooses)
{
  struct Row {
    const char *Name;
    bool Fill;  // reports fill nodes with the manager's jobs and end them
    bool Downs; // reports take nodes down or drain them, and bring them back
    int Wide;   // every Wide-th job asks for 8 tasks (0 none): starts fill whole nodes
  };
  const Row Rows[] = {
      {"the manager's jobs fill nodes", true, false, 0},
      {"nodes go down and come back", false, true, 0},
      {"starts fill whole nodes", false, false, 2},
      {"all of it", true, true, 3},
  };
  enum { Unkept = 3 }; // a fourth road: patched, the records not kept
  const int Iterations = 6;
  kgcred_t Bob{};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krsv_t *Standing = nullptr;
    std::vector<std::pair<knode_t *, kjob_t *>> Running;
    int Outside = 0, NodesMade = 0;
    bool Keep = true;
    long Retested = 0, TakenOver = 0, Carried = 0;
    auto Make = [&](knode_t *N, std::function<int(unsigned long)> &) {
      if (NodesMade++ == 0) {
        KReqFNLShapeKeepInl(Keep);
        Running.clear();
        Outside = 0;
        Standing = KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 7200,
                                      KTEST_NOW + 7200 + 3600, 1);
      }
      KREInsert(N, KTEST_NOW + 7200, KTEST_NOW + 7200 + 3600, Standing, &Standing->DRes, 1);
    };
    auto Report = [&](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
      const kreqfnlshapestats_t S = KReqFNLShapeStats(); // the pass just run
      Retested += S.IdleRetested;
      TakenOver += S.IdleTakenOver;
      Carried += S.IdleInlCarried;
      for (int K = 0; K < 6; K++) {
        knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
        const int What = Next(2);
        if (R.Fill && What == 0) {
          if (N->ARes.Procs > 0 && N->State != knsDown && N->State != knsDrained) {
            // Every free processor: the node is left out for its dedicated processors.
            kjob_t *O = StartedOutside(N, "mgr" + std::to_string(Outside), N->ARes.Procs);
            O->Credential.U = (Outside++ % 2 == 0) ? &User : &Bob;
            Running.emplace_back(N, O);
          } else if (!Running.empty()) {
            EndOutside(Running, static_cast<size_t>(Next(Running.size())));
          }
        } else if (R.Downs && What == 1) {
          if (N->State == knsDown || N->State == knsDrained)
            N->State = N->EState = (N->DRes.Procs > 0) ? knsActive : knsIdle;
          else
            N->State = N->EState = (Next(2) == 0) ? knsDown : knsDrained;
        }
      }
    };
    static const long Walls[] = {600, 3600, 86400};
    static const int Sizes[] = {1, 2, 3, 4};
    auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
      if (Made == 0)
        KQSITMakeBob(Bob);
      const int TC = (R.Wide > 0 && Made % R.Wide == 0) ? 8 : Sizes[Next(4)];
      kjob_t *J = Idle(("sd" + std::to_string(Made)).c_str(), TC);
      J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
      if (Next(2) == 0)
        J->Credential.U = &Bob;
    };
    auto RunRoad = [&](int Mode) {
      Bob = kgcred_t{};
      NodesMade = 0;
      Retested = TakenOver = Carried = 0;
      Keep = Mode != Unkept;
      return RunReports((Mode == Unkept) ? Patched : Mode, Iterations, 25, 4711, Make, Report,
                        Submit);
    };
    const Road Fresh = RunRoad(Searched);
    KQSITExpectPassesGoOn(Fresh, Iterations);
    const Road NotKept = RunRoad(Unkept);
    KQSITExpectSameRoad(Fresh, NotKept);
    const long UnkeptRetested = Retested;
    EXPECT_GT(TakenOver, 0) << "memos were taken over";
    EXPECT_EQ(0, Carried);
    for (int Mode : {Patched, Walked}) {
      SCOPED_TRACE((Mode == Patched) ? "patched" : "walked");
      const Road Memo = RunRoad(Mode);
      KQSITExpectSameRoad(Fresh, Memo);
      EXPECT_GT(TakenOver, 0);
      if (Mode == Patched) {
        EXPECT_LT(Retested, UnkeptRetested) << "kept records spared tests";
        EXPECT_GT(Carried, 0) << "and some were carried into later passes";
      }
    }
  }
}

// Passes whose end keeps the node reservation caches choose what passes that drop them
// choose, over iterations with a standing reservation ahead, priority reservations made in
// the passes and the reservations of started jobs left on their nodes; between passes every
// kept cache gives what a look-up of its event's name gives.
TEST_F(KQueueScheduleIJobsTest, PassesThatKeepTheReservationCachesChooseWhatDroppingChooses)
{
  const int Iterations = 5;
  krsv_t *Standing = nullptr;
  auto Make = [&](knode_t *N, std::function<int(unsigned long)> &Next) {
    if (strcmp(N->Name, "n2") == 0) {
      KQSITIdleRsvNodes.clear();
      KQSITIdleRsvNext = 0;
      const kqueueijobscalls_t C{KQSITIdlePReserve, KQSITReserve, KQSITMigrate};
      KQueueScheduleIJobsSetCalls(&C);
      Standing = KQSITRsvMaker::Rsv("standing", krtUser, KTEST_NOW + 2400, KTEST_NOW + 6000, 8);
    }
    if (Next(3) == 0)
      KREInsert(N, KTEST_NOW + 2400, KTEST_NOW + 6000, Standing, &Standing->DRes,
                N->CRes.Procs);
    KQSITIdleRsvNodes.push_back(N);
  };
  auto Report = [](std::vector<knode_t *> &Nodes, std::function<int(unsigned long)> &Next) {
    for (int K = 0; K < 4; K++) {
      knode_t *N = Nodes[static_cast<size_t>(Next(Nodes.size()))];
      N->ARes.Procs = (Next(2) == 0 && N->ARes.Procs > 0) ? N->ARes.Procs - 1
                                                            : N->CRes.Procs - N->DRes.Procs;
    }
  };
  auto Submit = [&](int Made, std::function<int(unsigned long)> &Next) {
    static const int Sizes[] = {1, 2, 3, 4, 8, 12};
    kjob_t *J = Idle(("pk" + std::to_string(Made)).c_str(), (Made % 6 == 5) ? 200 : Sizes[Next(6)]);
    static const long Walls[] = {600, 3600, 86400};
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = Walls[Next(3)];
  };
  struct Kept {
    int Cached = 0, Wrong = 0; // events cached after the last pass; those unlike a look-up
    unsigned long Unread = 0;  // events the caching walks found cached and did not read
  };
  auto RunIterations = [&](bool Keep, Kept *K) {
    KNodeRsvPassKeep(Keep);
    const unsigned long Before = KNodeRsvWalkUntouched();
    Road Out = RunReports(Walked, Iterations, 21, 4711, Make, Report, Submit);
    K->Unread = KNodeRsvWalkUntouched() - Before;
    ktest::EachNodeEventWithLookup([&](const knode_t *, const kre_t *E, krsv_t *Found) {
      K->Cached += (E->HasCachedRsv == TRUE);
      K->Wrong += (KREGetRsv(E) != Found);
    });
    KQSITIdleRsvNodes.clear();
    KNodeRsvPassKeep(true);
    return Out;
  };
  Kept Dropped, Keeping;
  const Road Plain = RunIterations(false, &Dropped);
  KQSITExpectPassesGoOn(Plain, Iterations);
  const Road Same = RunIterations(true, &Keeping);
  KQSITExpectSameRoad(Plain, Same);
  EXPECT_EQ(0, Dropped.Wrong);
  EXPECT_EQ(0, Keeping.Wrong);
  EXPECT_GT(Keeping.Cached, Dropped.Cached) << "the caches outlived the passes";
  EXPECT_GT(Keeping.Unread, 0UL) << "no kept cache was left unread";
  EXPECT_EQ(0UL, Dropped.Unread);
}
