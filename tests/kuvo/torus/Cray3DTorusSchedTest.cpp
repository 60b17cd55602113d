// Torus placement through the whole scheduling iteration (KSchedProcessJobs): a recording
// resource manager reports a 4 by 8 by 16 node torus (TORUSDIMENSIONS=4x4x16, geometry.cfg
// in the configuration directory) and its queue; the global partition places with the torus
// allocator. The manager records every start with the hosts the scheduler hands it.
#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cray3DTorusNodeAlloc.h"
#include "KCred.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KJobGeometry.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KParPolicy.h"
#include "KQOS.h"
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
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUThreadPool.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr long TorusSchedNow = 1700000000;

// One job as the manager reports it.
struct TorusSchedJob {
  std::string Name;
  int Nodes = 1;          // one task of one processor per node
  long WallTime = 3600;   // seconds
  std::string Geometry;   // a geometry request, or empty
  kqos_t *QOS = nullptr;  // the job's QoS, or none
};

// The manager's view: the torus, the queue, the nodes it reports down and the starts.
struct TorusSchedModel {
  std::vector<std::string> NodeNames;
  std::set<std::string> Down;
  std::set<std::string> Done; // jobs the manager reports completed
  std::vector<TorusSchedJob> Queue;
  std::vector<std::string> Starts;                     // job names in start order
  std::map<std::string, std::vector<std::string>> Hosts; // hosts handed over with each start
  std::vector<std::string> Requeued, Cancelled, Suspended; // preemption actions asked for
  kgcred_t *User = nullptr;
  kgcred_t *Group = nullptr;
  krm_t *RM = nullptr;
};
TorusSchedModel TSM;

TorusSchedJob TorusSchedQ(const std::string &Name, int Nodes, long WallTime = 3600,
                          const std::string &Geometry = "")
{
  TorusSchedJob Q;
  Q.Name = Name;
  Q.Nodes = Nodes;
  Q.WallTime = WallTime;
  Q.Geometry = Geometry;
  return Q;
}

int TorusSchedClusterQuery(krm_t *R, int *RCount, char *, KStatusCodeEnum *)
{
  for (const std::string &Name : TSM.NodeNames) {
    knode_t *N = nullptr;
    const bool Known = KNodeFind(Name.c_str(), &N) == SUCCESS;
    if (!Known && KNodeAdd(Name.c_str(), &N) == FAILURE)
      return FAILURE;
    const KNodeStateEnum State = (TSM.Down.count(Name) != 0) ? knsDown : knsIdle;
    if (Known)
      KRMNodePreUpdate(N, State, R);
    else
      KRMNodePreLoad(N, State, R);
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
  *RCount = (int)TSM.NodeNames.size();
  return SUCCESS;
}

void TorusSchedFill(kjob_t *J, const TorusSchedJob &Q, long Submit)
{
  J->Credential.U = TSM.User;
  J->Credential.G = TSM.Group;
  J->Credential.Q = Q.QOS;
  J->SubmitTime = (unsigned long)Submit;
  J->SystemQueueTime = J->SubmitTime;
  J->SpecWCLimit[1] = Q.WallTime;
  J->Request.TC = Q.Nodes;
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = Q.Nodes;
  RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = Q.Nodes;
  RQ->TaskRequestList[2] = 0;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = 1024;
  bmunset(&J->IFlags, kjifTaskCountIsDefault);
  J->State = kjsIdle;
}

int TorusSchedWorkloadQuery(krm_t *R, int *JCount, int *NewJCount, char *, KStatusCodeEnum *)
{
  int New = 0;
  long Submit = TorusSchedNow - 7200;
  for (const TorusSchedJob &Q : TSM.Queue) {
    Submit += 10; // queued before the server started, in queue order
    kjob_t *J = nullptr;
    if (KJobFind(Q.Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr) {
      char EMsg[KMAX_LINE] = "";
      if (KJobCreate(Q.Name.c_str(), TRUE, &J, EMsg) == FAILURE ||
          KRMJobPreLoad(J, Q.Name.c_str(), R) == FAILURE)
        return FAILURE;
      TorusSchedFill(J, Q, Submit);
      if (!Q.Geometry.empty() && KJobParseGeometry(J, Q.Geometry.c_str(), FALSE, EMsg) == FAILURE)
        return FAILURE;
      if (KRMJobPostLoad(J, nullptr, R, EMsg) == FAILURE)
        return FAILURE;
      New++;
      continue;
    }
    const KJobStateEnum Old = J->State;
    KRMJobPreUpdate(J);
    if (TSM.Done.count(Q.Name) != 0 && (J->State == kjsRunning || J->State == kjsStarting))
      J->State = kjsCompleted;
    // A job the manager started stays as the scheduler left it.
    if (J->State != kjsRunning && J->State != kjsStarting && J->State != kjsHold)
      TorusSchedFill(J, Q, Submit);
    KRMJobPostUpdate(J, nullptr, Old, R);
  }
  *JCount = (int)TSM.Queue.size();
  *NewJCount = New;
  return SUCCESS;
}

int TorusSchedJobStart(kjob_t *J, krm_t *, char *, KStatusCodeEnum *)
{
  TSM.Starts.push_back(J->Name);
  std::vector<std::string> &H = TSM.Hosts[J->Name];
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&J->NodeList, I, &N) == SUCCESS && N != nullptr; I++)
    H.push_back(N->Name);
  return SUCCESS;
}

int TorusSchedJobRequeue(kjob_t *J, krm_t *, kjob_t **, char *, int *)
{
  TSM.Requeued.push_back(J->Name);
  return SUCCESS;
}

int TorusSchedJobCancel(kjob_t *J, krm_t *, const char *, char *, KStatusCodeEnum *)
{
  TSM.Cancelled.push_back(J->Name);
  return SUCCESS;
}

int TorusSchedJobSuspend(kjob_t *J, krm_t *, char *, int *)
{
  TSM.Suspended.push_back(J->Name);
  return SUCCESS;
}

class TorusSchedTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    Reset();
    KSched.Time = TorusSchedNow;
    KSched.M[kxoNode] = 1024;
    KSchedSetDefaults(&KSched);
    KSched.Mode = ksmNormal;
    KSched.State = kssmRunning;
    KSched.Iteration = 0;
    KSched.StartTime = TorusSchedNow - 60;
    KSched.M[kxoNode] = 1024;
    KSched.M[kxoRM] = KMAX_RM;
    ASSERT_EQ(SUCCESS, KSysAllocJobTable(1024));
    KSched.JobMaxTaskCount = 1024;
    KSched.JobMaxNodeCount = 1024;

    char Template[] = "/tmp/torus-sched.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template));
    Dir = Template;
    KUStrCpy(KSched.CfgDir, (Dir + "/").c_str(), sizeof(KSched.CfgDir));
    KUStrCpy(KSched.CheckpointDir, Dir.c_str(), sizeof(KSched.CheckpointDir));

    // The geometry: two nodes per Gemini router, nidNNNNN in x, y, z order.
    std::ofstream Out(Dir + "/geometry.cfg");
    int N = 0;
    for (int X = 0; X < 4; X++)
      for (int Y = 0; Y < 4; Y++)
        for (int Z = 0; Z < 16; Z++)
          for (int H = 0; H < 2; H++, N++) {
            char Name[32];
            snprintf(Name, sizeof(Name), "nid%05d", N);
            TSM.NodeNames.push_back(Name);
            Out << "nodegeometry[" << Name << "] location=" << X << "." << Y << "." << Z << "\n";
          }
    Out.close();

    kpar_t *All = nullptr;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &All));
    std::string Policy = "CRAY3DTORUS";
    ASSERT_EQ(SUCCESS, __KParSetNodeAllocationPolicy(&KPar[0], Policy.data()));
    std::string Cfg = "TORUSDIMENSIONS=4x4x16";
    ASSERT_EQ(SUCCESS, KParSetNetworkCfg(&KPar[0], Cfg.data(), false));
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
    A = dynamic_cast<Cray3DTorusNodeAlloc *>(GetTopoAwareNodeAlloc(nullptr));
    ASSERT_NE(nullptr, A);
    ASSERT_TRUE(A->IsConfigured());

    krm_t *R = nullptr;
    ASSERT_EQ(SUCCESS, KRMAdd("torus", &R));
    KRMSetDefaults(R);
    R->Type = krmtOther;
    R->State = krmsActive;
    R->FailIteration = -1;
    bmset(&R->RTypes, krmrtCompute);
    krmfunc_t &D = KRMFunc[krmtOther];
    D.ClusterQuery = TorusSchedClusterQuery;
    D.WorkloadQuery = TorusSchedWorkloadQuery;
    D.JobStart = TorusSchedJobStart;
    D.JobRequeue = TorusSchedJobRequeue;
    D.JobCancel = TorusSchedJobCancel;
    D.JobSuspend = TorusSchedJobSuspend;
    TSM.RM = R;
    ASSERT_EQ(SUCCESS, KUserAdd("torususer", &TSM.User));
    TSM.User->OID = 5000;
    ASSERT_EQ(SUCCESS, KGroupAdd("torusgroup", &TSM.Group));
  }

  void TearDown() override
  {
    RemoveJobs();
    Reset();
    std::string Cmd = "rm -rf '" + Dir + "'";
    EXPECT_EQ(0, system(Cmd.c_str()));
  }

  static void RemoveJobs()
  {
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
    KQOSTableReset();
    KParReset();
    KSchedReset();
    TSM = TorusSchedModel{};
  }

  // One scheduling iteration at the current time.
  void Iterate()
  {
    KSched.Iteration++;
    KSched.EnvChanged = TRUE;
    KSchedProcessJobs(KSched.Day, KGlobalSQ, KGlobalHQ);
  }

  kjob_t *Find(const std::string &Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobFind(Name.c_str(), &J, kjsmBasic)) << Name;
    return J;
  }

  // The names of the nodes of the box Shape (in nodes) at L, sorted.
  std::vector<std::string> BoxHosts(const TorusShape &Shape, const TorusLocation &L) const
  {
    std::vector<std::string> Out;
    for (int X = 0; X < Shape.x; X++)
      for (int Y = 0; Y < Shape.y; Y++)
        for (int Z = 0; Z < Shape.z; Z++) {
          const TorusNode *N = A->NodeAt(L.Translated(X, Y, Z));
          if (N != nullptr)
            Out.push_back(N->nodeId);
        }
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  std::vector<std::string> BoxHosts(int SX, int SY, int SZ, int X, int Y, int Z) const
  {
    return BoxHosts(TorusShape(SX, SY, SZ), TorusLocation(A->SystemShape(), X, Y, Z));
  }
  static std::vector<std::string> Sorted(std::vector<std::string> V)
  {
    std::sort(V.begin(), V.end());
    return V;
  }
  // The hosts of a node list, sorted.
  static std::vector<std::string> Hosts(const knl_t *NL)
  {
    std::vector<std::string> Out;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(NL, I, &N) == SUCCESS && N != nullptr; I++)
      Out.push_back(N->Name);
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  // The bounding box of Hosts on the torus, as "XxYxZ@X.Y.Z" (Y in routers, as geometry
  // requests give it).
  std::string Box(const std::vector<std::string> &Hosts) const
  {
    TorusNodeSet Set;
    for (const std::string &H : Hosts)
      if (TorusNode *N = A->GetNode(H); N != nullptr)
        Set.insert(N);
    const TorusPlacedShape B = A->BoundingBox(A->NodeSetToPlacedShapes(Set), true);
    return B.shape.ToString() + "@" + B.location.ToString();
  }
  static std::string Messages(const kjob_t *J)
  {
    std::string Out;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      Out += std::string((M->Data != nullptr) ? M->Data : "") + "\n";
    return Out;
  }

  std::string Dir;
  Cray3DTorusNodeAlloc *A = nullptr;
};

} // namespace

// The fit search on 0, 1 or 8 pool workers.
class TorusSchedWorkersTest : public TorusSchedTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override
  {
    TorusSchedTest::SetUp();
    if (GetParam() > 0) {
      KTPCreateThreadPool(&ClientThreadPool, GetParam());
      for (int I = 0; I < 500 && KTPGetAvailableThreadCount(ClientThreadPool) < GetParam(); I++)
        usleep(1000);
    }
  }
  void TearDown() override
  {
    if (ClientThreadPool != nullptr) {
      KTPDestroyThreadPool(ClientThreadPool);
      KUFree(&ClientThreadPool);
    }
    TorusSchedTest::TearDown();
  }
};

TEST_P(TorusSchedWorkersTest, StartsEachJobOnItsTorusBox)
{
  TSM.Queue = {TorusSchedQ("box.64", 64), TorusSchedQ("box.32", 32), TorusSchedQ("box.16", 16)};
  Iterate();

  ASSERT_EQ((std::vector<std::string>{"box.16", "box.32", "box.64"}), Sorted(TSM.Starts));
  std::set<std::string> Taken;
  for (const TorusSchedJob &Q : TSM.Queue) {
    SCOPED_TRACE(Q.Name);
    const kjob_t *J = Find(Q.Name);
    ASSERT_NE(nullptr, J);
    EXPECT_TRUE(J->State == kjsRunning || J->State == kjsStarting) << KJobState[J->State];
    const std::vector<std::string> H = Sorted(TSM.Hosts[Q.Name]);
    ASSERT_EQ((size_t)Q.Nodes, H.size());
    EXPECT_EQ(H, Hosts(&J->Req[0]->NodeList)) << "the manager starts what the job holds";
    // The hosts fill exactly the box the allocator recorded for the job.
    std::string Placement;
    A->GetPlacementInfo(J, J->Req[0], Placement);
    const TorusJob *TJ = A->GetJob(Q.Name);
    ASSERT_NE(nullptr, TJ);
    const TorusJob::Req &R = TJ->Reqs()[0];
    EXPECT_EQ(BoxHosts(R.shape, R.location), H) << Placement;
    for (const std::string &Host : H)
      EXPECT_TRUE(Taken.insert(Host).second) << Host << " given twice";
  }
  // Each job is a whole box: its hosts fill their bounding box. The boxes are the least-cost
  // placements on the empty torus, in start order (pinned: a change of the cost factors
  // shows here).
  EXPECT_EQ("1x2x4@0.0.10", Box(TSM.Hosts["box.16"]));
  EXPECT_EQ("2x2x4@1.0.10", Box(TSM.Hosts["box.32"]));
  EXPECT_EQ("4x2x4@0.2.10", Box(TSM.Hosts["box.64"]));
}

TEST_P(TorusSchedWorkersTest, PreemptorStartsOnTheBoxOfAPreemptedJob)
{
  // A preemptible low-priority job and a job that may not be preempted fill the torus; a
  // high-priority preemptor then needs a box, which only the preemptee's nodes can give. The
  // torus allocator does the preemption when the preemptor is the one that schedules it.
  kqos_t *Low = nullptr;
  kqos_t *High = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("toruslow", &Low));
  ASSERT_EQ(SUCCESS, KQOSAdd("torushigh", &High));
  bmset(&Low->Flags, kqfpreemptee);
  Low->PreemptPolicy = kppRequeue;
  bmset(&High->Flags, kqfpreemptor);
  KPar[0].PreemptionAlgo = kpalgPreemptorCentric;
  TorusSchedJob LowJob = TorusSchedQ("low.256", 256, 7200);
  LowJob.QOS = Low;
  TSM.Queue = {LowJob, TorusSchedQ("keep.256", 256, 7200)};
  Iterate();
  ASSERT_EQ((std::vector<std::string>{"keep.256", "low.256"}), Sorted(TSM.Starts));
  kjob_t *L = Find("low.256");
  ASSERT_NE(nullptr, L);
  bmset(&L->SpecFlags, kjfRestartable);
  bmset(&L->Flags, kjfRestartable);
  const std::vector<std::string> LowHosts = Sorted(TSM.Hosts["low.256"]);
  const std::vector<std::string> KeepHosts = Sorted(TSM.Hosts["keep.256"]);

  // The preemptor arrives later, with the higher priority (it has queued longer). The
  // preemptee is requeued through the manager; the preemptor holds
  // its box from now and starts once the manager has released the preemptee.
  KSched.Time += 600;
  TorusSchedJob HighJob = TorusSchedQ("high.128", 128, 3600);
  HighJob.QOS = High;
  TSM.Queue.push_back(HighJob);
  Iterate();
  kjob_t *H = Find("high.128");
  ASSERT_NE(nullptr, H);
  ASSERT_NE(nullptr, H->PStartPriority);
  ASSERT_NE(nullptr, L->PStartPriority);
  EXPECT_GT(H->PStartPriority[0], L->PStartPriority[0]);
  EXPECT_EQ((std::vector<std::string>{"low.256"}), TSM.Requeued) << Messages(H);
  EXPECT_TRUE(TSM.Cancelled.empty());
  EXPECT_TRUE(TSM.Suspended.empty());
  EXPECT_EQ(kjsIdle, L->State) << KJobState[L->State];
  EXPECT_TRUE(bmisset(&H->Flags, kjfPreempted)) << "the preemptor records that it preempted";
  ASSERT_NE(nullptr, H->Rsv) << Messages(H);
  EXPECT_EQ((unsigned long)KSched.Time, H->Rsv->StartTime);
  const std::vector<std::string> RsvHosts = Hosts(&H->Rsv->NL);
  ASSERT_EQ(128u, RsvHosts.size());
  EXPECT_TRUE(std::includes(LowHosts.begin(), LowHosts.end(), RsvHosts.begin(), RsvHosts.end()));
  const kjob_t *K = Find("keep.256");
  ASSERT_NE(nullptr, K);
  EXPECT_TRUE(K->State == kjsRunning || K->State == kjsStarting) << KJobState[K->State];

  KSched.Time += 30;
  Iterate();
  ASSERT_EQ(3u, TSM.Starts.size()) << Messages(H);
  EXPECT_EQ("high.128", TSM.Starts.back());
  EXPECT_TRUE(H->State == kjsRunning || H->State == kjsStarting) << KJobState[H->State];
  EXPECT_EQ((std::vector<std::string>{"low.256"}), TSM.Requeued) << "one requeue only";

  // The preemptor holds a whole box inside the preemptee's nodes, the one the allocator
  // recorded and reserved, and the manager starts it on exactly those hosts.
  const std::vector<std::string> HH = Sorted(TSM.Hosts["high.128"]);
  ASSERT_EQ(128u, HH.size());
  EXPECT_EQ(HH, Hosts(&H->Req[0]->NodeList));
  EXPECT_EQ(RsvHosts, HH);
  const TorusJob *TJ = A->GetJob("high.128");
  ASSERT_NE(nullptr, TJ);
  const TorusJob::Req &R = TJ->Reqs()[0];
  EXPECT_EQ(BoxHosts(R.shape, R.location), HH);
  for (const std::string &Host : HH)
    EXPECT_FALSE(std::binary_search(KeepHosts.begin(), KeepHosts.end(), Host)) << Host;
  EXPECT_TRUE(K->State == kjsRunning || K->State == kjsStarting) << KJobState[K->State];
}

INSTANTIATE_TEST_SUITE_P(Workers, TorusSchedWorkersTest, ::testing::Values(0, 1, 8));

TEST_F(TorusSchedTest, ReservesABoxForAJobThatDoesNotFitNow)
{
  // Two running jobs leave 64 free nodes; a 128-node job then waits for the first to end.
  TSM.Queue = {TorusSchedQ("run.256", 256, 3600), TorusSchedQ("run.192", 192, 7200)};
  Iterate();
  ASSERT_EQ((std::vector<std::string>{"run.192", "run.256"}), Sorted(TSM.Starts));

  KSched.Time += 60;
  TSM.Queue.push_back(TorusSchedQ("wait.128", 128, 3600));
  Iterate();
  EXPECT_EQ(2u, TSM.Starts.size()) << "nothing more starts";
  kjob_t *J = Find("wait.128");
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(kjsIdle, J->State) << KJobState[J->State];
  ASSERT_NE(nullptr, J->Rsv) << Messages(J);
  EXPECT_EQ((unsigned long)TorusSchedNow + 3600, J->Rsv->StartTime);
  // The reservation is a whole 128-node box, inside the nodes of the job that ends first.
  const std::vector<std::string> RsvHosts = Hosts(&J->Rsv->NL);
  ASSERT_EQ(128u, RsvHosts.size());
  EXPECT_EQ(BoxHosts(4, 4, 8, 0, 4, 0), RsvHosts);
  const std::vector<std::string> First = Sorted(TSM.Hosts["run.256"]);
  EXPECT_TRUE(std::includes(First.begin(), First.end(), RsvHosts.begin(), RsvHosts.end()));
  // The job report shows the planned box.
  std::string Report;
  ASSERT_EQ(1, A->CheckJob(J, J->Req[0], 0, Report));
  EXPECT_NE(std::string::npos, Report.find("\nPlacement:         4x2x8@0.2.0\n")) << Report;
  EXPECT_NE(std::string::npos, Report.find("Internal Frag:     0/128 (0.00%)\n")) << Report;

  // The first job ends; the waiting job starts on the box it had reserved.
  KSched.Time = TorusSchedNow + 3600 + 30;
  TSM.Done.insert("run.256");
  Iterate();
  ASSERT_EQ(3u, TSM.Starts.size());
  EXPECT_EQ("wait.128", TSM.Starts.back());
  EXPECT_EQ(RsvHosts, Sorted(TSM.Hosts["wait.128"]));
}

TEST_F(TorusSchedTest, HoldsAJobWithoutAnyFitAndShowsWhy)
{
  TSM.Down = {"nid00000"};
  TSM.Queue = {TorusSchedQ("geo.16", 16, 3600, "1x2x4@0.0.0"),
               TorusSchedQ("geo.ok", 16, 3600, "1x2x4@2.1.4")};
  Iterate();
  // The same request on a box of usable nodes starts there.
  ASSERT_EQ((std::vector<std::string>{"geo.ok"}), TSM.Starts);
  EXPECT_EQ(BoxHosts(1, 4, 4, 2, 2, 4), Sorted(TSM.Hosts["geo.ok"]));
  kjob_t *J = Find("geo.16");
  ASSERT_NE(nullptr, J);
  // The requested box holds the down node at all times: the job is held and the messages
  // say why, requirement by requirement.
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));
  const std::string M = Messages(J);
  for (const char *Line : {
           "Req[0] - 511 eligible nodes, bounding box 4x4x16@0.0.0 (entire system)\n",
           "Bounding box contains 512 compute nodes (511 usable, 0 unavailable, 0 ineligible, 1 "
           "down), 0 service nodes\n",
           "Requested geometry: 1x2x4@0.0.0\n",
           "No fit possible for 1x2x4@0.0.0 due to: no candidate placement has enough usable "
           "nodes\n",
           "No usable geometries specified\n"})
    EXPECT_NE(std::string::npos, M.find(Line)) << Line << "\n" << M;
}
