#include <sstream>

#include "Cray3DTorusNodeAlloc.h"
#include "KMB.h"
#include "KAMRequest.h"
#include "KJobTable.h"
#include "KQOS.h"
#include "TorusReqFit.h"
#include "TorusTestUtil.h"

namespace {

// An allocator over a torus whose geometry omits the nodes named in Missing (service
// positions), with every other node idle.
class TorusAllocTest : public TorusTest {
 protected:
  void Build(const char *Dims, int X, int YG, int Z, std::set<int> Missing = {})
  {
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
    std::istringstream In(FullGeometry(X, YG, Z));
    std::string Text, Line;
    for (int I = 0; std::getline(In, Line); I++)
      if (Missing.count(I) == 0)
        Text += Line + "\n";
    Geometry(Text);
    A = Alloc(Dims);
    ASSERT_TRUE(A->IsConfigured());
    for (size_t I = 0; I < Names.size(); I++)
      if (Missing.count((int)I) == 0)
        Node(Names[I]);
    ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
    S = A->PresentState();
  }
  void TearDown() override
  {
    A.reset();
    KQOSTableReset();
    TorusTest::TearDown();
  }
  TorusNode *At(int X, int Y, int Z) { return A->NodeAt(TorusLocation(A->SystemShape(), X, Y, Z)); }
  // A torus job with one requirement per count, WCLimit 3600.
  TorusJob *TJob(const std::string &Name, std::vector<std::pair<int, int>> Counts)
  {
    kjob_t *J = Job(Name, std::vector<std::vector<std::string>>(Counts.size()));
    J->WCLimit = 3600;
    return A->CreateJob(J, Counts, false);
  }
  // A fit placing requirement I of T at Shape@(X,Y,Z), with Npz nodes per Z column.
  static TorusReqFit Place(const TorusJob *T, size_t I, const TorusShape &Shape,
                           const TorusLocation &L, int Npz = 0)
  {
    TorusReqFit F(T->Reqs()[I], false);
    F.shape = Shape;
    F.location = L;
    F.nodesPerZPencil = Npz;
    return F;
  }
  TorusLocation Loc(int X, int Y, int Z) { return TorusLocation(A->SystemShape(), X, Y, Z); }
  static std::string Locs(const TorusNodeSet &Set)
  {
    std::string Out;
    for (const TorusNode *N : Set)
      Out += "(" + std::to_string(N->location.x) + "," + std::to_string(N->location.y) + "," +
             std::to_string(N->location.z) + ")";
    return Out;
  }
  static std::string Locs(const std::vector<TorusLocation> &L)
  {
    std::string Out;
    for (const TorusLocation &P : L)
      Out += "(" + std::to_string(P.x) + "," + std::to_string(P.y) + "," + std::to_string(P.z) + ")";
    return Out;
  }
  std::vector<TorusLocation> Sorted(std::vector<TorusLocation> L)
  {
    std::sort(L.begin(), L.end());
    return L;
  }

  std::unique_ptr<Cray3DTorusNodeAlloc> A;
  TorusState S;
};

TEST_F(TorusAllocTest, DefaultFillsChassisCellsBladeByBlade)
{
  Build("TORUSDIMENSIONS=1x4x16", 1, 4, 16);
  TorusJob *T = TJob("alloc.1", {{4, 1}});
  TorusJobFit JF(T);
  JF.reqFits.push_back(Place(T, 0, {1, 4, 4}, Loc(0, 2, 5)));
  A->AllocateJob(T, JF, S);
  const TorusJob::Req &R = T->Reqs()[0];
  EXPECT_EQ(Locs(Sorted({Loc(0, 2, 5), Loc(0, 3, 5), Loc(0, 2, 6), Loc(0, 3, 6)})),
            Locs(R.busyNodes));
  EXPECT_EQ(12u, R.idleNodes.size());
  EXPECT_EQ(0u, R.idleNodes.count(At(0, 2, 5)));
  EXPECT_EQ(1u, R.idleNodes.count(At(0, 5, 8)));
  EXPECT_EQ("1x2x4@0.1.5", T->LocationString(&R));
}

TEST_F(TorusAllocTest, DefaultCountsServiceAndDownPositions)
{
  // Positions (0,0,0) and (0,1,0) have no compute node.
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8, {0, 1});
  S.MarkNodeDown(At(0, 2, 1));
  struct Row { int Nodes; bool Placed; int Busy, Idle, Service, Down; };
  for (const Row &W : {Row{13, true, 13, 0, 2, 1}, Row{12, true, 12, 1, 2, 1},
                       Row{14, false, 0, 0, 0, 0}}) {
    TorusJob *T = TJob("alloc.d" + std::to_string(W.Nodes), {{W.Nodes, 1}});
    TorusJobFit JF(T);
    JF.reqFits.push_back(Place(T, 0, {1, 4, 4}, Loc(0, 0, 0)));
    KTestLog L;
    L.Start(1);
    A->AllocateJob(T, JF, S);
    const std::string Text = L.Text();
    const TorusJob::Req &R = T->Reqs()[0];
    SCOPED_TRACE(W.Nodes);
    EXPECT_EQ(W.Placed, R.location != TorusLocation::None());
    EXPECT_EQ(W.Busy, (int)R.busyNodes.size());
    EXPECT_EQ(W.Idle, (int)R.idleNodes.size());
    EXPECT_EQ(W.Service, R.serviceNodeCount);
    EXPECT_EQ(W.Down, R.downNodeCount);
    EXPECT_EQ(!W.Placed, Text.find(": allocation failed") != std::string::npos) << Text;
    EXPECT_EQ(TorusShape(1, 4, 4), R.shape) << "the shape survives a failed allocation";
  }
}

TEST_F(TorusAllocTest, TopawareTakesTheLowestUsableNodesOfEachColumn)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8, {3}); // (0,1,1) is a service position
  struct Row { const char *Name; TorusLocation L; int Npz, Nodes; bool Placed; std::string Busy;
               size_t Idle; int Service, Down; };
  S.MarkNodeDown(At(0, 2, 4)); // partner of (0,3,4)
  const Row Rows[] = {
      {"all up", Loc(0, 2, 0), 2, 4, true,
       Locs(Sorted({Loc(0, 2, 0), Loc(0, 2, 1), Loc(0, 3, 0), Loc(0, 3, 1)})), 4, 0, 0},
      {"service partner", Loc(0, 0, 0), 2, 4, true,
       Locs(Sorted({Loc(0, 0, 0), Loc(0, 0, 2), Loc(0, 1, 0), Loc(0, 1, 2)})), 2, 2, 0},
      {"down partner leaves a short column", Loc(0, 2, 4), 2, 2, true,
       Locs(Sorted({Loc(0, 2, 5), Loc(0, 2, 6)})), 5, 0, 1},
      {"too few", Loc(0, 2, 4), 2, 5, false, "", 0, 0, 0},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    TorusJob *T = TJob("alloc.t" + std::to_string(N++), {{W.Nodes, 1}});
    TorusExplicitGeo::Element E(TorusShape(1, 2, W.Npz));
    E.maxz = 4;
    T->Reqs()[0].explicitGeo.AddElement(E);
    ASSERT_TRUE(T->IsTopaware());
    TorusJobFit JF(T);
    JF.reqFits.push_back(Place(T, 0, {1, 2, 4}, W.L, W.Npz));
    A->AllocateJob(T, JF, S);
    const TorusJob::Req &R = T->Reqs()[0];
    EXPECT_EQ(W.Placed, R.location != TorusLocation::None());
    EXPECT_EQ(W.Busy, Locs(R.busyNodes));
    EXPECT_EQ(W.Idle, R.idleNodes.size()) << Locs(R.idleNodes);
    EXPECT_EQ(W.Service, R.serviceNodeCount);
    EXPECT_EQ(W.Down, R.downNodeCount);
  }
}

TEST_F(TorusAllocTest, TopawareRequirementWithoutPencilDemandIsWalkedByDefault)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *T = TJob("alloc.2", {{4, 1}, {4, 1}});
  TorusExplicitGeo::Element E(TorusShape(1, 2, 2));
  E.maxz = 4;
  T->Reqs()[0].explicitGeo.AddElement(E);
  TorusJobFit JF(T);
  JF.reqFits.push_back(Place(T, 0, {1, 2, 4}, Loc(0, 0, 0), 2));
  JF.reqFits.push_back(Place(T, 1, {1, 4, 1}, Loc(0, 0, 4)));
  A->AllocateJob(T, JF, S);
  EXPECT_EQ(4u, T->Reqs()[0].busyNodes.size());
  EXPECT_EQ(4u, T->Reqs()[1].busyNodes.size());
  EXPECT_TRUE(T->Reqs()[1].idleNodes.empty());
}

TEST_F(TorusAllocTest, HostListNodesRunTheFirstRequirement)
{
  Build("TORUSDIMENSIONS=2x2x8", 2, 2, 8);
  struct Row { const char *Name; std::vector<TorusLocation> Hosts; bool DownHost, Topaware;
               bool Placed; size_t Busy, Idle; };
  const Row Rows[] = {
      {"four listed nodes", {Loc(0, 0, 0), Loc(1, 0, 0), Loc(0, 1, 1), Loc(1, 1, 1)}, false,
       false, true, 4, 4},
      {"listed node down", {Loc(0, 0, 0), Loc(1, 0, 0), Loc(0, 1, 1), Loc(1, 1, 1)}, true,
       false, false, 0, 0},
      {"listed node outside the box", {Loc(0, 0, 0), Loc(1, 0, 0), Loc(0, 1, 1), Loc(1, 3, 1)},
       false, false, false, 0, 0},
      {"host list wins over maxz", {Loc(0, 0, 0), Loc(1, 0, 0), Loc(0, 1, 1), Loc(1, 1, 1)},
       false, true, true, 4, 4},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    TorusState St = S;
    TorusJob *T = TJob("alloc.h" + std::to_string(N++), {{4, 1}});
    kjob_t *J = T->KuvoJob();
    int I = 0;
    for (const TorusLocation &L : W.Hosts) {
      knode_t *KN = nullptr;
      ASSERT_EQ(SUCCESS, KNodeFind(A->NodeAt(L)->nodeId.c_str(), &KN));
      KNLSetNodeAtIndex(&J->ReqHList, I++, KN);
    }
    KNLTerminateAtIndex(&J->ReqHList, I);
    bmset(&J->IFlags, kjifHostList);
    if (W.DownHost)
      St.MarkNodeDown(A->NodeAt(W.Hosts[2]));
    if (W.Topaware) {
      TorusExplicitGeo::Element E(TorusShape(2, 2, 1));
      E.maxz = 2;
      T->Reqs()[0].explicitGeo.AddElement(E);
    }
    TorusJobFit JF(T);
    JF.reqFits.push_back(Place(T, 0, {2, 2, 2}, Loc(0, 0, 0), W.Topaware ? 1 : 0));
    A->AllocateJob(T, JF, St);
    const TorusJob::Req &R = T->Reqs()[0];
    EXPECT_EQ(W.Placed, R.location != TorusLocation::None());
    EXPECT_EQ(W.Busy, R.busyNodes.size());
    EXPECT_EQ(W.Idle, R.idleNodes.size());
  }
}

// The QoS topology flags through the first-fit question: a new job that asks for what its
// QoS does not allow is held with a message once; simulation only refuses.
class TorusQOSTest : public TorusAllocTest {
 protected:
  void SetUp() override
  {
    TorusAllocTest::SetUp();
    Build("TORUSDIMENSIONS=2x2x8", 2, 2, 8);
    KSched.StartTime = KSched.Time - 100;
    ASSERT_EQ(SUCCESS, KQOSAdd("plain", &Plain));
  }
  kjob_t *NewJob(const std::string &Name, kqos_t *Q)
  {
    kjob_t *J = Job(Name, {{}});
    J->Req[0]->NodeCount = 4;
    J->Req[0]->TaskCount = 4;
    J->WCLimit = 3600;
    J->SubmitTime = KSched.Time;
    J->Credential.Q = Q;
    bmset(&J->IFlags, kjifTopoAwareCheckQOSFlags);
    KJobTrack(J); // a known job, so that holds apply
    return J;
  }
  static std::string Messages(const kjob_t *J)
  {
    std::string Out;
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      Out += std::string((M->Data != nullptr) ? M->Data : "") + "\n";
    return Out;
  }
  std::vector<knl_t> Lists()
  {
    std::vector<knl_t> L(1);
    int I = 0;
    for (const std::string &Name : Names) {
      knode_t *N = nullptr;
      KNodeFind(Name.c_str(), &N);
      KNLSetNodeAtIndex(&L[0], I, N);
      KNLSetTCAtIndex(&L[0], I, 1);
      I++;
    }
    KNLTerminateAtIndex(&L[0], I);
    return L;
  }
  void TearDown() override
  {
    for (kjob_t *J : Jobs) {
      KMBFree(&J->MessageBuffer, TRUE);
      KJobForget(J);
    }
    TorusAllocTest::TearDown();
  }
  kqos_t *Plain = nullptr;
};

TEST_F(TorusQOSTest, CommunicationFlagsNeedTheirQoSFlag)
{
  std::vector<knl_t> L = Lists();
  kjob_t *J = NewJob("qos.1", Plain);
  bmset(&J->Flags, kjfCommTolerant);
  EXPECT_EQ(0, A->FindFirstFit(J, L.data(), 0));
  EXPECT_EQ("job QOS (plain) does not allow the use of COMMTOLERANT (qos flags: <none>)\n",
            Messages(J));
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifTopoAwareCheckQOSFlags));
  // Checked once: the next question is answered by the fit alone.
  EXPECT_EQ(1, A->FindFirstFit(J, L.data(), 0));
  const std::string After = Messages(J);
  EXPECT_EQ(1, std::count(After.begin(), After.end(), '\n')) << After;
}

TEST_F(TorusQOSTest, SimulationRefusesWithoutHolding)
{
  KSched.Mode = ksmSim;
  std::vector<knl_t> L = Lists();
  kjob_t *J = NewJob("qos.2", nullptr);
  bmset(&J->Flags, kjfCommLocal);
  bmset(&J->Flags, kjfCommTolerant);
  EXPECT_EQ(0, A->FindFirstFit(J, L.data(), 0));
  EXPECT_EQ("", Messages(J));
  EXPECT_FALSE(bmisset(&J->Hold, khBatch));
  KSched.Mode = ksmNormal;

  kjob_t *K = NewJob("qos.3", nullptr);
  bmset(&K->Flags, kjfCommLocal);
  bmset(&K->Flags, kjfCommTolerant);
  EXPECT_EQ(0, A->FindFirstFit(K, L.data(), 0));
  EXPECT_EQ("job QOS (n/a) does not allow the use of COMMLOCAL,COMMTOLERANT\n", Messages(K));
}

TEST_F(TorusQOSTest, GeometryAndHostListRules)
{
  kqos_t *Geo = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("geo", &Geo));
  bmset(&Geo->Flags, kqfAllowGeometry);
  std::vector<knl_t> L = Lists();

  kjob_t *J = NewJob("qos.4", Plain);
  std::string EMsg;
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "1x2x2", false, EMsg)) << EMsg;
  EXPECT_EQ(0, A->FindFirstFit(J, L.data(), 0));
  EXPECT_EQ("job QOS (plain) does not allow explicit geometry specification (qos flags: <none>)\n",
            Messages(J));

  // A host list fixes the geometry of the first requirement to its bounding box.
  auto HostJob = [&](const std::string &Name, const char *Geometry) {
    kjob_t *H = NewJob(Name, Geo);
    const TorusLocation Hosts[] = {Loc(0, 0, 0), Loc(0, 1, 0), Loc(0, 0, 1), Loc(0, 1, 1)};
    int I = 0;
    for (const TorusLocation &P : Hosts) {
      knode_t *KN = nullptr;
      KNodeFind(A->NodeAt(P)->nodeId.c_str(), &KN);
      KNLSetNodeAtIndex(&H->ReqHList, I++, KN);
    }
    KNLTerminateAtIndex(&H->ReqHList, I);
    bmset(&H->IFlags, kjifHostList);
    if (Geometry != nullptr) {
      EXPECT_EQ(SUCCESS, A->ParseGeometry(H, Geometry, false, EMsg)) << EMsg;
    }
    return H;
  };
  kjob_t *H = HostJob("qos.5", nullptr);
  EXPECT_EQ(1, A->FindFirstFit(H, L.data(), 0)) << Messages(H);
  const TorusJob *TH = A->GetJob("qos.5");
  ASSERT_NE(nullptr, TH);
  EXPECT_EQ("1x1x2@0.0.0", TH->Reqs()[0].explicitGeo.ToString());

  struct Row { const char *Name; const char *Geometry; const char *Message; };
  const Row Rows[] = {
      {"qos.6", "1x2x8@0.0.0", ""},
      {"qos.7", "1x1x1@0.0.0", "geometry 1x1x1@0.0.0 conflicts with hostlist\n"},
      {"qos.8", "@0.0.0", "geometry @0.0.0 conflicts with hostlist\n"},
      {"qos.9", "1x2x8/1x1x2", "at most 1 geometry allowed with hostlist\n"},
  };
  for (const Row &R : Rows) {
    kjob_t *K = HostJob(R.Name, R.Geometry);
    A->FindFirstFit(K, L.data(), 0);
    EXPECT_EQ(R.Message, Messages(K)) << R.Name;
  }
}

// First fit answers without placing; best fit returns the busy nodes of the chosen box.
TEST_F(TorusQOSTest, FirstFitThenBestFitReturnTheNodes)
{
  std::vector<knl_t> L = Lists();
  kjob_t *J = NewJob("api.1", Plain);
  EXPECT_EQ(1, A->FindFirstFit(J, L.data(), 0));
  const TorusJob *T = A->GetJob("api.1");
  ASSERT_NE(nullptr, T);
  EXPECT_FALSE(T->Reqs()[0].Placed());

  knl_t Best;
  knl_t *BestList[KMAX_REQ_PER_JOB + 1] = {&Best};
  int NodeIndex[KMAX_REQ_PER_JOB] = {}, Tasks[KMAX_REQ_PER_JOB] = {}, Nodes[KMAX_REQ_PER_JOB] = {};
  EXPECT_EQ(1, A->AllocateBestFit(J, 0, L.data(), nullptr, NodeIndex, BestList, Tasks, Nodes));
  EXPECT_EQ(4, NodeIndex[0]);
  EXPECT_EQ(4, Tasks[0]);
  EXPECT_EQ(4, Nodes[0]);
  EXPECT_TRUE(T->Reqs()[0].Placed());
  std::set<std::string> Got;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&Best, I, &N) == SUCCESS; I++)
    Got.insert(N->Name);
  std::set<std::string> Want;
  for (const TorusNode *TN : T->Reqs()[0].busyNodes)
    Want.insert(TN->nodeId);
  EXPECT_EQ(Want, Got);

  // A job the allocator never saw is not allocated.
  kjob_t *Unknown = NewJob("api.2", Plain);
  EXPECT_EQ(0, A->AllocateBestFit(Unknown, 0, L.data(), nullptr, NodeIndex, BestList, Tasks,
                                  Nodes));
}

// The reports of a placed job: its placement text, the job report lines and the accounting
// properties.
TEST_F(TorusQOSTest, ReportsOfAPlacedJob)
{
  std::vector<knl_t> L = Lists();
  kjob_t *J = NewJob("rep.1", Plain);
  J->Req[0]->NodeCount = 6;
  J->Req[0]->TaskCount = 6;
  ASSERT_EQ(1, A->FindFirstFit(J, L.data(), 0));
  knl_t Best;
  knl_t *BestList[KMAX_REQ_PER_JOB + 1] = {&Best};
  int NodeIndex[KMAX_REQ_PER_JOB] = {}, Tasks[KMAX_REQ_PER_JOB] = {}, Nodes[KMAX_REQ_PER_JOB] = {};
  ASSERT_EQ(1, A->AllocateBestFit(J, 0, L.data(), nullptr, NodeIndex, BestList, Tasks, Nodes));
  const TorusJob *T = A->GetJob("rep.1");
  ASSERT_NE(nullptr, T);
  const TorusJob::Req &R = T->Reqs()[0];

  std::string Descr;
  EXPECT_EQ(1, A->GetPlacementInfo(J, J->Req[0], Descr));
  EXPECT_EQ(T->LocationString(&R), Descr);
  kreq_t Other;
  Other.Index = 3;
  std::string NoDescr = "x";
  EXPECT_EQ(0, A->GetPlacementInfo(J, &Other, NoDescr));
  EXPECT_EQ("", NoDescr);

  std::string Quiet, Loud;
  EXPECT_EQ(1, A->CheckJob(J, J->Req[0], 0, Quiet));
  EXPECT_EQ(1, A->CheckJob(J, J->Req[0], 1, Loud));
  EXPECT_EQ(0u, Quiet.find("Candidate Shapes:  "));
  EXPECT_NE(std::string::npos, Quiet.find("Placement:         " + Descr + "\n"));
  const size_t I = R.idleNodes.size(), B = R.busyNodes.size();
  EXPECT_EQ(6u, B);
  char Frag[96];
  snprintf(Frag, sizeof(Frag), "Internal Frag:     %zu/%zu (%.2f%%)\n", I, I + B,
           100.0 * (double)I / (double)(I + B));
  EXPECT_NE(std::string::npos, Quiet.find(Frag)) << Quiet;
  EXPECT_NE(std::string::npos, Quiet.find("Total Cost:        " + R.cost.ToString(false) + "\n"));
  EXPECT_EQ(std::string::npos, Quiet.find("FindFit Results:"));
  EXPECT_NE(std::string::npos, Loud.find("Total Cost:        " + R.cost.ToString(true) + "\n"));
  EXPECT_NE(std::string::npos, Loud.find("FindFit Results:   " + R.fitHistory[0] + "\n")) << Loud;

  KAMDatum D("Job");
  EXPECT_EQ(1, A->AddAccountingInfo(J, D));
  EXPECT_EQ(I > 0, D.toString().find("IntFragNodes") != std::string::npos) << D.toString();
  EXPECT_EQ(std::string::npos, D.toString().find("GeometrySource"));
  kjob_t *Unknown = NewJob("rep.2", Plain);
  EXPECT_EQ(0, A->AddAccountingInfo(Unknown, D));
  std::string None;
  EXPECT_EQ(0, A->CheckJob(Unknown, Unknown->Req[0], 1, None));
  EXPECT_EQ("", None);
}

TEST_F(TorusQOSTest, LargestFitWithinTheEligibleNodes)
{
  std::string Desc = "x";
  int Nodes = -1, Tasks = -1;
  knl_t Empty;
  EXPECT_EQ(1, A->FindLargestFit(nullptr, Empty, &Desc, &Nodes, &Tasks));
  EXPECT_EQ("(none)", Desc);
  EXPECT_EQ(0, Nodes);
  EXPECT_EQ(0, Tasks);

  // One X plane of the 2x4x8 machine is eligible: the largest generated shape there.
  std::vector<knl_t> L(1);
  int I = 0;
  for (const std::string &Name : Names) {
    knode_t *N = nullptr;
    KNodeFind(Name.c_str(), &N);
    if (A->GetNode(Name)->location.x != 0)
      continue;
    KNLSetNodeAtIndex(&L[0], I, N);
    KNLSetTCAtIndex(&L[0], I, 2);
    I++;
  }
  KNLTerminateAtIndex(&L[0], I);
  EXPECT_EQ(1, A->FindLargestFit(nullptr, L[0], &Desc, &Nodes, &Tasks));
  EXPECT_EQ("1x2x8", Desc);
  EXPECT_EQ(32, Nodes);
  EXPECT_EQ(64, Tasks);

  // A job with its own torus record keeps it.
  std::vector<knl_t> All = Lists();
  kjob_t *J = NewJob("large.1", Plain);
  ASSERT_EQ(1, A->FindFirstFit(J, All.data(), 0));
  EXPECT_EQ(1, A->FindLargestFit(J, L[0], &Desc, &Nodes, nullptr));
  EXPECT_NE(nullptr, A->GetJob("large.1"));
  EXPECT_EQ(32, Nodes);
}

// A job that can never fit is held with one message per finding; its reasons come from
// its own eligible nodes.
TEST_F(TorusQOSTest, NoFitDiagnosisHoldsTheJobWithItsReasons)
{
  kjob_t *J = NewJob("diag.1", Plain);
  std::vector<knl_t> L(1);
  const TorusLocation Three[] = {Loc(0, 0, 0), Loc(0, 1, 0), Loc(0, 2, 0)};
  int I = 0;
  for (const TorusLocation &P : Three) {
    knode_t *N = nullptr;
    KNodeFind(A->NodeAt(P)->nodeId.c_str(), &N);
    KNLSetNodeAtIndex(&L[0], I, N);
    KNLSetTCAtIndex(&L[0], I, 1);
    I++;
  }
  KNLTerminateAtIndex(&L[0], I);

  KSched.Mode = ksmTest;
  EXPECT_EQ(FAILURE, A->DiagnoseNoFit(J, L.data()));
  EXPECT_EQ("", Messages(J));
  KSched.Mode = ksmNormal;

  EXPECT_EQ(SUCCESS, A->DiagnoseNoFit(J, L.data()));
  const std::string M = Messages(J);
  const char *Want[] = {
      // A box of 1 by 3 by 1 nodes (Y in router units reads 1).
      "Req[0] - 3 eligible nodes, bounding box 1x1x1@0.0.0\n",
      ("Bounding box contains 3 compute nodes (3 usable, 0 unavailable, 0 ineligible, 0 down), 0 "
       "service nodes\n"),
      "Candidate shapes (generated): 1x2x1\n",
      "No fit possible for 1x2x1 due to: candidate placements overlap ineligible nodes\n",
      "No usable candidate shapes generated\n",
      "Largest available generated shape within eligible nodes: 1x1x1 (2 nodes)\n",
  };
  for (const char *W : Want)
    EXPECT_NE(std::string::npos, M.find(W)) << W << "\n" << M;
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));

  // A job that fits has nothing to diagnose.
  kjob_t *K = NewJob("diag.2", Plain);
  std::vector<knl_t> All = Lists();
  EXPECT_EQ(FAILURE, A->DiagnoseNoFit(K, All.data()));
}

// The diagnose report: basic by default, the verbose sections on request, the snapshot for
// the parse mode.
TEST_F(TorusQOSTest, DiagnoseReportSections)
{
  std::vector<knl_t> L = Lists();
  kjob_t *J = NewJob("diagrep.1", Plain);
  ASSERT_EQ(1, A->FindFirstFit(J, L.data(), 0));
  knode_t *Down = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind(A->NodeAt(Loc(1, 3, 7))->nodeId.c_str(), &Down));
  Down->State = knsDown;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());

  kbitmap_t Flags;
  std::string Basic = "old text";
  EXPECT_EQ(SUCCESS, A->Diagnose(&Flags, Basic));
  const char *BasicWant[] = {
      "network parameters------------------\nTorus Geometry:       2x2x8\n",
      "placement cost factors--------------\n",
      "ShapeVolume               application    1.00\n",
      "NodePriority              system         0.00\n",
      "MaxIntFrag:          15.00%\n",
      "FindFirstFit:        1 (100.00% present, 0.00% future)\n",
      "AllocateBestFit:     0 (0.00% present, 0.00% future)\n",
      "Avg topo rejects:                    0.00\n",
      "historical placement stats----------\n",
      "current placement stats-------------\n",
  };
  for (const char *W : BasicWant)
    EXPECT_NE(std::string::npos, Basic.find(W)) << W << "\n" << Basic;
  EXPECT_EQ(std::string::npos, Basic.find("old text"));
  EXPECT_EQ(std::string::npos, Basic.find("down compute nodes"));

  bmset(&Flags, kcmVerbose);
  std::string Verbose;
  EXPECT_EQ(SUCCESS, A->Diagnose(&Flags, Verbose));
  EXPECT_EQ(0u, Verbose.find(Basic));
  const std::string DownLine = A->NodeAt(Loc(1, 3, 7))->nodeId;
  EXPECT_NE(std::string::npos, Verbose.find("\n1 total down compute nodes\n")) << Verbose;
  EXPECT_NE(std::string::npos, Verbose.find(DownLine));
  EXPECT_NE(std::string::npos, Verbose.find("0 missing TorusNode objects\n"));
  EXPECT_NE(std::string::npos, Verbose.find("0 api & event mismatches\n"));

  bmclear(&Flags);
  bmset(&Flags, kcmParse);
  std::string Snap;
  EXPECT_EQ(SUCCESS, A->Diagnose(&Flags, Snap));
  EXPECT_EQ(0u, Snap.find("active jobs-------------------------\n\nresource failures"));
  EXPECT_NE(std::string::npos, Snap.find(DownLine));
}

} // namespace

TEST_F(TorusAllocTest, APurgedNodeIsNeverReadAfterItLeavesTheNodeTable)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  knode_t *Gone = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("nid00005", &Gone));
  Gone->State = knsDown;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  TorusNode *TN = A->GetNode("nid00005");
  ASSERT_NE(nullptr, TN);
  EXPECT_EQ(Gone, A->LiveNode(TN));

  // The node table purges the down node (and frees its record) before the allocator's next
  // refresh; reports and future states in between must not read the record.
  ASSERT_EQ(SUCCESS, KNodeRemove(Gone, false, kndpHard, nullptr));
  knode_t *Found = nullptr;
  ASSERT_EQ(FAILURE, KNodeFind("nid00005", &Found));
  EXPECT_EQ(nullptr, A->LiveNode(TN));
  knode_t *Kept = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("nid00004", &Kept));
  EXPECT_EQ(Kept, A->LiveNode(A->GetNode("nid00004")));

  std::string Report;
  A->GetDiagVerbose(Report);
  char Line[128];
  snprintf(Line, sizeof(Line), "%-12s  %-10s  %s\n", "nid00005", "", TN->location.ToString().c_str());
  EXPECT_NE(std::string::npos, Report.find(Line)) << Report;
  const TorusState Later = A->GetFutureState(KSched.Time + 600);
  EXPECT_TRUE(Later.NodeDown(TN));

  // A node of that name added again is found (at the latest at the next refresh).
  knode_t *Back = Node("nid00005");
  ASSERT_NE(nullptr, Back);
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  EXPECT_EQ(Back, A->LiveNode(TN));
}
