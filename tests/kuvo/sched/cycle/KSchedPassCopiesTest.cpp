// The copies of jobs that whole scheduling iterations (KSchedProcessJobs: the resource-manager
// poll, then the passes) hand to the object cache: a recording manager reports a few nodes and
// a queue of jobs; the copies that reach the cache are counted per job and checked against
// ones built from the jobs as they are.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCache.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KNode.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KRMNode.h"
#include "KRMRecord.h"
#include "KRsvJob.h"
#include "KRsvTable.h"
#include "KSchedInit.h"
#include "KSchedProcessJobs.h"
#include "KQueueCheckStatus.h"
#include "KSysCheck.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr long SPCNow = 1700000000;

struct SPCJob {
  std::string Name;
  int Tasks = 1; // one processor each
  long UserPrio = 0;
  bool Root = false; // submitted by the super-user, whom the pass does not list
};

// The manager's view: its nodes (one processor each) and its queue.
struct SPCModel {
  int Nodes = 2;
  std::vector<SPCJob> Queue;
  std::vector<std::string> Starts;
  // A job whose record the poll removes right after its update: made again under its name
  // (Remake), or gone from the queue (Drop).
  std::string Remake, Drop;
  kgcred_t *User = nullptr;
  kgcred_t *Root = nullptr;
  kgcred_t *Group = nullptr;
} SPC;

int SPCClusterQuery(krm_t *R, int *RCount, char *, KStatusCodeEnum *)
{
  for (int I = 0; I < SPC.Nodes; I++) {
    const std::string Name = "spcnode" + std::to_string(I);
    knode_t *N = nullptr;
    const bool Known = KNodeFind(Name.c_str(), &N) == SUCCESS;
    if (!Known && KNodeAdd(Name.c_str(), &N) == FAILURE)
      return FAILURE;
    if (Known)
      KRMNodePreUpdate(N, knsIdle, R);
    else
      KRMNodePreLoad(N, knsIdle, R);
    N->CRes.Procs = 1;
    N->CRes.Mem = 4096;
    if (N->ARes.Procs > 1 || !Known) {
      N->ARes.Procs = 1;
      N->ARes.Mem = 4096;
    }
    if (Known)
      KRMNodePostUpdate(N, R);
    else
      KRMNodePostLoad(N, R);
  }
  *RCount = SPC.Nodes;
  return SUCCESS;
}

void SPCFill(kjob_t *J, const SPCJob &Q, long Submit)
{
  J->Credential.U = Q.Root ? SPC.Root : SPC.User;
  J->Credential.G = SPC.Group;
  J->SubmitTime = static_cast<unsigned long>(Submit);
  J->SystemQueueTime = J->SubmitTime;
  J->SpecWCLimit[1] = 3600;
  J->UPriority = Q.UserPrio;
  J->Request.TC = Q.Tasks;
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = Q.Tasks;
  RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = Q.Tasks;
  RQ->TaskRequestList[2] = 0;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = 1024;
  bmunset(&J->IFlags, kjifTaskCountIsDefault);
  J->State = kjsIdle;
}

int SPCLoad(krm_t *R, const SPCJob &Q, long Submit)
{
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KJobCreate(Q.Name.c_str(), TRUE, &J, EMsg) == FAILURE ||
      KRMJobPreLoad(J, Q.Name.c_str(), R) == FAILURE)
    return FAILURE;
  SPCFill(J, Q, Submit);
  return KRMJobPostLoad(J, nullptr, R, EMsg);
}

int SPCWorkloadQuery(krm_t *R, int *JCount, int *NewJCount, char *, KStatusCodeEnum *)
{
  int New = 0;
  long Submit = SPCNow - 7200;
  for (const SPCJob &Q : SPC.Queue) {
    Submit += 10;
    kjob_t *J = nullptr;
    if (KJobFind(Q.Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr) {
      if (SPCLoad(R, Q, Submit) == FAILURE)
        return FAILURE;
      New++;
      continue;
    }
    const KJobStateEnum Old = J->State;
    KRMJobPreUpdate(J);
    if (J->State != kjsRunning && J->State != kjsStarting)
      SPCFill(J, Q, Submit);
    KRMJobPostUpdate(J, nullptr, Old, R);
    if (Q.Name == SPC.Remake || Q.Name == SPC.Drop) {
      KJobRemove(&J);
      if (Q.Name == SPC.Remake && SPCLoad(R, Q, Submit) == FAILURE)
        return FAILURE;
    }
  }
  if (!SPC.Drop.empty())
    std::erase_if(SPC.Queue, [](const SPCJob &Q) { return Q.Name == SPC.Drop; });
  SPC.Remake.clear();
  SPC.Drop.clear();
  *JCount = static_cast<int>(SPC.Queue.size());
  *NewJCount = New;
  return SUCCESS;
}

int SPCJobStart(kjob_t *J, krm_t *, char *, KStatusCodeEnum *)
{
  SPC.Starts.push_back(J->Name);
  return SUCCESS;
}

class KSchedPassCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Reset();
    KSchedProcessJobsSetCalls(nullptr); // the real steps throughout
    KSched.Time = SPCNow;
    KSched.M[kxoNode] = 64;
    KSchedSetDefaults(&KSched);
    KSched.Mode = ksmNormal;
    KSched.State = kssmRunning;
    KSched.Iteration = 0;
    KSched.StartTime = SPCNow - 60;
    KSched.M[kxoNode] = 64;
    KSched.M[kxoRM] = KMAX_RM;
    ASSERT_EQ(SUCCESS, KSysAllocJobTable(64));
    KSched.JobMaxTaskCount = 64;
    KSched.JobMaxNodeCount = 64;
    kpar_t *All = nullptr;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &All));
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;

    krm_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRMAdd("spcrm", &R));
    KRMSetDefaults(R);
    R->Type = krmtOther;
    R->State = krmsActive;
    R->FailIteration = -1;
    bmset(&R->RTypes, krmrtCompute);
    krmfunc_t &D = KRMFunc[krmtOther];
    D.ClusterQuery = SPCClusterQuery;
    D.WorkloadQuery = SPCWorkloadQuery;
    D.JobStart = SPCJobStart;
    ASSERT_EQ(SUCCESS, KUserAdd("kuvospcuser", &SPC.User));
    SPC.User->OID = 5000;
    ASSERT_EQ(SUCCESS, KUserAdd("kuvospcroot", &SPC.Root));
    SPC.Root->OID = 0;
    ASSERT_EQ(SUCCESS, KGroupAdd("kuvospcgroup", &SPC.Group));
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }

  void TearDown() override
  {
    KCacheSysShutdown();
    std::vector<kjob_t *> Jobs;
    job_iter Iter;
    KJobIterInit(&Iter);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&Iter, &J) == SUCCESS)
      if (J != nullptr)
        Jobs.push_back(J);
    for (kjob_t *JP : Jobs)
      KJobReleaseRsv(JP, TRUE, TRUE);
    for (kjob_t *JP : Jobs)
      KJobRemove(&JP);
    Reset();
  }

  static void Reset()
  {
    KJobTablesReset();
    KOTransitionReset();
    KNodeTableReset();
    KRsvFreeTable();
    KRMTableReset();
    KRMFuncReset();
    KCredTableReset();
    KParReset();
    KSchedReset();
    SPC = SPCModel{};
  }

  // Hands every queued record to the cache, as the cache thread does; the job copies handed,
  // by job name, and the numbers records' entries as "name:numbers".
  static std::map<std::string, int> Drain()
  {
    std::map<std::string, int> Copies;
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0) {
      for (int I = 0; I < KCACHE_NBATCH; I++) {
        if (KOCacheBatchType(I) != kxoJob)
          continue;
        for (int K = 0; K < B->Count[I]; K++)
          if (const auto *T = static_cast<const ktransjob_t *>(B->Rec[I][K]); T == nullptr) {
          } else if (bmisset(&T->TFlags, ktransfNumbers)) {
            for (const ktransnumbers_t &N : T->Numbers)
              Copies[N.Name + ":numbers"]++;
          } else {
            Copies[T->Name]++;
          }
      }
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
    }
    return Copies;
  }

  // One whole iteration at the current time; the job copies it handed to the cache.
  static std::map<std::string, int> Iterate()
  {
    KSched.Iteration++;
    KSched.EnvChanged = TRUE;
    KSchedProcessJobs(KSched.Day, KGlobalSQ, KGlobalHQ);
    return Drain();
  }

  // One iteration as the server's loop runs it: the poll and the passes, the queue's
  // housekeeping (its accrual check marks the waiting jobs within their policies), then the
  // check walk; the job copies all three handed to the cache.
  static std::map<std::string, int> IterateWithChecks()
  {
    KSched.Iteration++;
    KSched.EnvChanged = TRUE;
    KSchedProcessJobs(KSched.Day, KGlobalSQ, KGlobalHQ);
    KQueueCheckStatus();
    KSysCheck();
    return Drain();
  }

  // The cached copy of Name against one built from the job now: the shown values that differ.
  static std::vector<std::string> Stale(const std::string &Name)
  {
    kjob_t *J = nullptr;
    if (KJobFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
      return {"no job"};
    ktransjob_t Fresh;
    if (KJobToTransitionStruct(J, &Fresh, false) == FAILURE)
      return {"cannot build"};
    kcache_t *C = KCache.load();
    auto It = C->Jobs.find(Name);
    if (It == C->Jobs.end())
      return {"not cached"};
    const ktransjob_t &Old = *It->second;
    std::vector<std::string> Out;
    if (Old.State != Fresh.State)
      Out.push_back("state");
    if (Old.JobRank != Fresh.JobRank)
      Out.push_back("rank " + std::to_string(Old.JobRank) + " not " +
                    std::to_string(Fresh.JobRank));
    if (Old.Priority != Fresh.Priority || Old.UserPriority != Fresh.UserPriority ||
        Old.PerPartitionPriority != Fresh.PerPartitionPriority)
      Out.push_back("priority");
    if (Old.Flags != Fresh.Flags)
      Out.push_back("flags");
    if (Old.Messages != Fresh.Messages)
      Out.push_back("messages");
    return Out;
  }
};

} // namespace

// Queued jobs that nothing changes (no node frees, the clock stands) cost no copy in an
// iteration, though the poll clears their eligibility and rank and the pass sets them again;
// a job the manager changes costs one, and every cached copy shows the job as it is.
TEST_F(KSchedPassCopiesTest, AnUnchangedQueuedJobCostsNoCopy)
{
  SPC.Nodes = 2;
  SPC.Queue = {{"spc.run", 2, 0}, {"spc.wait1", 2, 0}, {"spc.wait2", 1, 0}, {"spc.wait3", 2, 0}};
  Iterate();
  ASSERT_EQ(std::vector<std::string>{"spc.run"}, SPC.Starts) << "the others wait for nodes";
  Iterate();
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("spc.wait1", &J, kjsmBasic));
  ASSERT_EQ(kjsIdle, J->State);
  ASSERT_TRUE(bmisset(&J->IFlags, kjifIsEligible)) << "the pass found the queued jobs eligible";
  ASSERT_GT(J->JobRank, 0);

  for (int Round = 0; Round < 3; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const std::map<std::string, int> Copies = Iterate();
    for (const char *N : {"spc.wait1", "spc.wait2", "spc.wait3"}) {
      EXPECT_EQ(0, Copies.count(N) != 0 ? Copies.at(N) : 0) << N;
      EXPECT_EQ(std::vector<std::string>{}, Stale(N)) << N;
    }
  }

  // The manager raises one job's priority: that job, and only the ones whose shown values
  // move with it (their ranks), get one copy each, and the cache shows the new order.
  SPC.Queue[3].UserPrio = 500;
  const std::map<std::string, int> Copies = Iterate();
  ASSERT_EQ(1, Copies.count("spc.wait3"));
  for (const auto &[Name, N] : Copies)
    EXPECT_EQ(1, N) << Name;
  for (const char *N : {"spc.run", "spc.wait1", "spc.wait2", "spc.wait3"})
    EXPECT_EQ(std::vector<std::string>{}, Stale(N)) << N;
  EXPECT_EQ((std::map<std::string, int>{}), Iterate()) << "settled again";
}

// A job that the top one passes keeps its copy and gets its new rank alone (a numbers record),
// and the cache shows that rank.
TEST_F(KSchedPassCopiesTest, ARankThatMovesAloneCostsNoWholeCopy)
{
  SPC.Nodes = 2;
  SPC.Queue = {{"spc.run", 2, 0}, {"spc.wait1", 2, 0}, {"spc.wait2", 1, 0}, {"spc.wait3", 2, 0}};
  Iterate();
  Iterate();
  // Not the first in line: that one also loses the priority reservation to the raised job.
  const char *Passed[] = {"spc.wait2"};
  std::map<std::string, int> RankBefore;
  for (const char *N : Passed) {
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(N, &J, kjsmBasic));
    RankBefore[N] = J->JobRank;
  }
  SPC.Queue[3].UserPrio = 500;
  const std::map<std::string, int> Copies = Iterate();
  EXPECT_EQ(1, Copies.count("spc.wait3")) << "its priority changed: a whole copy";
  for (const char *N : Passed) {
    SCOPED_TRACE(N);
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobFind(N, &J, kjsmBasic));
    ASSERT_NE(RankBefore[N], J->JobRank) << "the raised job now ranks ahead of it";
    EXPECT_EQ(0, Copies.count(N));
    EXPECT_EQ(1, Copies.count(std::string(N) + ":numbers"));
    EXPECT_EQ(std::vector<std::string>{}, Stale(N));
  }
}

// A job whose record the poll removes after asking for its copy: one made again under the
// same name is cached as the pass left it, and the others' copies stay as they are.
TEST_F(KSchedPassCopiesTest, ARecordRemovedAfterItsUpdateLeavesNoStaleCopy)
{
  struct Row {
    const char *Name;
    bool Remake;
    int Tasks; // of the record made again: more than the nodes, and the pass ranks it not
  };
  const Row Rows[] = {{"made again", true, 2}, {"made again too wide", true, 3}, {"gone", false, 2}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    TearDown();
    SetUp();
    SPC.Nodes = 2;
    SPC.Queue = {{"spc.run", 2, 0}, {"spc.wait1", 2, 0}, {"spc.wait2", 1, 0}};
    Iterate();
    Iterate();
    (Rw.Remake ? SPC.Remake : SPC.Drop) = "spc.wait1";
    SPC.Queue[1].Tasks = Rw.Tasks;
    Iterate();
    kjob_t *J = nullptr;
    const bool Filed = KJobFind("spc.wait1", &J, kjsmBasic) == SUCCESS && J != nullptr;
    ASSERT_EQ(Rw.Remake, Filed);
    // A record gone is not read again (the sanitized build tells); one made again is.
    if (Rw.Remake) {
      EXPECT_EQ(std::vector<std::string>{}, Stale("spc.wait1"));
    }
    for (const char *N : {"spc.run", "spc.wait2"})
      EXPECT_EQ(std::vector<std::string>{}, Stale(N)) << N;
  }
}

// The queue's housekeeping marks each waiting job within its policies after the poll let the
// mark go: a job the pass does not list (the super-user's, as root jobs are not allowed) but
// that no hold, dependency or limit blocks is marked in every iteration, one the pass lists
// eligible never. Neither costs a copy while nothing changes. A hold that comes and goes
// really changes the mark: each change costs the job its copies, and the cache shows the job
// as it is.
TEST_F(KSchedPassCopiesTest, AWaitingJobsPolicyMarkCostsNoCopyUnlessItChanges)
{
  SPC.Nodes = 2;
  SPC.Queue = {{"spc.run", 2, 0}, {"spc.wait", 2, 0}, {"spc.root", 1, 0, true}};
  KSched.AllowRootJobs = FALSE;
  Iterate();
  IterateWithChecks();
  IterateWithChecks();
  ASSERT_EQ(std::vector<std::string>{"spc.run"}, SPC.Starts);
  kjob_t *Wait = nullptr, *Root = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("spc.wait", &Wait, kjsmBasic));
  ASSERT_EQ(SUCCESS, KJobFind("spc.root", &Root, kjsmBasic));
  ASSERT_EQ(kjsIdle, Root->State);
  ASSERT_TRUE(bmisclear(&Root->Hold));
  ASSERT_FALSE(bmisset(&Root->IFlags, kjifUIQ)) << "the pass does not list the root job";
  ASSERT_TRUE(bmisset(&Root->IFlags, kjifNoViolation)) << "no policy blocks it";
  ASSERT_TRUE(bmisset(&Wait->IFlags, kjifUIQ));

  for (int Round = 0; Round < 3; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    const std::map<std::string, int> Copies = IterateWithChecks();
    for (const char *N : {"spc.wait", "spc.root"}) {
      EXPECT_EQ(0, Copies.count(N)) << N;
      EXPECT_EQ(std::vector<std::string>{}, Stale(N)) << N;
    }
    EXPECT_TRUE(bmisset(&Root->IFlags, kjifNoViolation));
  }

  // A change of the mark costs a copy in its iteration (the check walk's limited one) and one
  // in the next (the iteration's whole copy over it), then none.
  struct Step {
    const char *Name;
    bool Held;
    bool Copied;
  };
  const Step Steps[] = {{"held", true, true},          {"still held", true, true},
                        {"held a third time", true, false}, {"released", false, true},
                        {"unchanged", false, true},    {"unchanged again", false, false}};
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    if (S.Held)
      bmset(&Root->Hold, khUser);
    else
      bmunset(&Root->Hold, khUser);
    const std::map<std::string, int> Copies = IterateWithChecks();
    EXPECT_EQ(!S.Held, bmisset(&Root->IFlags, kjifNoViolation) == TRUE);
    EXPECT_EQ(S.Copied, Copies.count("spc.root") != 0);
    EXPECT_EQ(0, Copies.count("spc.wait"));
    EXPECT_EQ(std::vector<std::string>{}, Stale("spc.root"));
  }
}
