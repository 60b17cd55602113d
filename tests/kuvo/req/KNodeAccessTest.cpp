#include "KNodeAccess.h"

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KJobLife.h"
#include "KJobTable.h"

#include "KReqTestModel.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KNodeAccessTest : public KReqTest {
 protected:
  // The managers' default queue hosts: as a list, put back from one, cleared, and as one
  // text (what a policy walk settled there).
  static std::vector<std::string> TakeHostList()
  {
    std::vector<std::string> Hosts(KMAX_RM);
    for (int I = 0; I < KMAX_RM; I++)
      Hosts[I] = KRM[I].DefaultQMHost;
    return Hosts;
  }
  static void PutHostList(const std::vector<std::string> &Hosts)
  {
    for (int I = 0; I < KMAX_RM; I++)
      KUStrCpy(KRM[I].DefaultQMHost, Hosts[I].c_str(), sizeof(KRM[I].DefaultQMHost));
  }
  static void ClearHosts()
  {
    for (int I = 0; I < KMAX_RM; I++)
      KRM[I].DefaultQMHost[0] = '\0';
  }
  static std::string TakeHosts()
  {
    std::string All;
    for (int I = 0; I < KMAX_RM; I++)
      All += std::string(KRM[I].DefaultQMHost) + ",";
    return All;
  }
  // N's policy and hosts worked out on the kept records (from the last call) equal what the
  // plain walk works out.
  static void ExpectKeptAsPlain(knode_t *N)
  {
    ClearHosts();
    N->EffNAPolicy = knacLAST;
    ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
    const KNodeAccessPolicyEnum Kept = N->EffNAPolicy;
    const std::string KeptHosts = TakeHosts();
    ClearHosts();
    KNodeSetEffNAPolicyMemo(false);
    N->EffNAPolicy = knacLAST;
    ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
    KNodeSetEffNAPolicyMemo(true);
    EXPECT_EQ(N->EffNAPolicy, Kept);
    EXPECT_EQ(TakeHosts(), KeptHosts);
  }
};

TEST_F(KNodeAccessTest, ResolvesTheEffectivePolicyByTable)
{
  knode_t *N = Node("n1", 8, 1000);
  struct Row {
    const char *Name;
    KNodeAccessPolicyEnum NodeP, ParP, Default, JobP, Want;
  };
  const Row Rows[] = {
      {"partition singleuser, job shared", knacNONE, knacSingleUser, knacNONE, knacShared,
       knacSingleUser},
      {"node singlejob, job singleuser", knacSingleJob, knacNONE, knacNONE, knacSingleUser,
       knacSingleJob},
      {"node singlejob, job singletask", knacSingleJob, knacNONE, knacNONE, knacSingleTask,
       knacSingleTask},
      {"node singlejob, job uniqueuser", knacSingleJob, knacNONE, knacNONE, knacUniqueUser,
       knacUniqueUser},
      {"node singletask, job shared", knacSingleTask, knacNONE, knacNONE, knacShared,
       knacSingleTask},
      {"node shared, job singlejob", knacShared, knacNONE, knacNONE, knacSingleJob,
       knacSingleJob},
      {"node singlegroup, job singlejob", knacSingleGroup, knacNONE, knacNONE, knacSingleJob,
       knacSingleJob},
      {"everything unset", knacNONE, knacNONE, knacNONE, knacNONE, knacNONE},
      {"scheduler default only", knacNONE, knacNONE, knacSingleJob, knacNONE, knacSingleJob},
      {"node wins over partition", knacSingleUser, knacSingleJob, knacNONE, knacNONE,
       knacSingleUser},
      {"sharedonly node stays sharedonly", knacSharedOnly, knacNONE, knacNONE, knacSingleJob,
       knacSharedOnly},
      {"sharedonly partition stays sharedonly", knacNONE, knacSharedOnly, knacNONE,
       knacSingleJob, knacSharedOnly},
      {"sharedonly default stays sharedonly", knacNONE, knacNONE, knacSharedOnly, knacShared,
       knacSharedOnly},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.DefaultNAccessPolicy = R.Default;
    KNodeAccessPolicyEnum Got = knacLAST;
    ASSERT_EQ(SUCCESS, KNodeGetEffNAPolicy(N, R.NodeP, R.ParP, R.JobP, &Got));
    EXPECT_EQ(R.Want, Got);
  }
}

TEST_F(KNodeAccessTest, SharedPartitionNodeIsAlwaysShared)
{
  knode_t *N = Node("n1", 8, 1000);
  KSched.SharedPtIndex = N->PtIndex;
  KNodeAccessPolicyEnum Got = knacNONE;
  ASSERT_EQ(SUCCESS, KNodeGetEffNAPolicy(N, knacSingleJob, knacSingleJob, knacSingleJob, &Got));
  EXPECT_EQ(knacShared, Got);
}

TEST_F(KNodeAccessTest, NullOutputFails)
{
  EXPECT_EQ(FAILURE, KNodeGetEffNAPolicy(nullptr, knacNONE, knacNONE, knacNONE, nullptr));
}

TEST_F(KNodeAccessTest, StandingPolicyFoldsInTheJobsInNameOrder)
{
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *A = Job("a.1");
  kjob_t *B = Job("b.1");
  A->Req[0]->NAccessPolicy = knacSingleUser;
  B->Req[0]->NAccessPolicy = knacSingleTask;
  Place(B, N, 1);
  Place(A, N, 1);
  N->JMap["gone.1"] = 1; // a name that no longer resolves is passed over
  ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
  EXPECT_EQ(knacSingleTask, N->EffNAPolicy);

  knode_t *M = Node("n2", 8, 1000);
  KPar[1].NAccessPolicy = knacSingleGroup;
  ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(M));
  EXPECT_EQ(knacSingleGroup, M->EffNAPolicy) << "no job: the partition's policy";
}

TEST_F(KNodeAccessTest, MergesResourceManagerStates)
{
  KSched.M[kxoRM] = 4;
  for (int I = 0; I < 2; I++) {
    KUStrCpy(KRM[I].Name, I == 0 ? "rm0" : "rm1", sizeof(KRM[I].Name));
    KRM[I].Type = krmtNative;
    KRM[I].Index = I;
  }
  struct Row {
    const char *Name;
    KNodeStateEnum S0, S1;
    KRMNodeStatePolicyEnum P1;
    KNodeStateEnum Want;
  };
  const Row Rows[] = {
      {"busy then pessimistic drained", knsBusy, knsDrained, krnspPessimistic, knsDrained},
      {"busy then optimistic drained", knsBusy, knsDrained, krnspOptimistic, knsBusy},
      {"down then optimistic idle", knsDown, knsIdle, krnspOptimistic, knsIdle},
      {"down then pessimistic idle", knsDown, knsIdle, krnspPessimistic, knsDown},
      {"idle then pessimistic busy", knsIdle, knsBusy, krnspPessimistic, knsBusy},
      {"idle then optimistic busy", knsIdle, knsBusy, krnspOptimistic, knsIdle},
      {"up reads as idle", knsUp, knsNONE, krnspPessimistic, knsIdle},
      {"nobody reports", knsNONE, knsNONE, krnspPessimistic, knsNONE},
  };
  knode_t *N = Node("n1", 8, 1000);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N->RMState[0] = R.S0;
    N->RMState[1] = R.S1;
    KRM[1].NodeStatePolicy = R.P1;
    KNodeStateEnum Got = knsLAST;
    ASSERT_EQ(SUCCESS, KNodeApplyStatePolicy(N, &Got));
    EXPECT_EQ(R.Want, Got);
  }
  for (int I = 0; I < 2; I++)
    KRM[I] = krm_t{};
}

TEST_F(KNodeAccessTest, ProvisioningManagersAndDrainingNodes)
{
  KSched.M[kxoRM] = 4;
  const char *Names[] = {"prov", "rm1", "rm2"};
  for (int I = 0; I < 3; I++) {
    KUStrCpy(KRM[I].Name, Names[I], sizeof(KRM[I].Name));
    KRM[I].Type = krmtNative;
    KRM[I].Index = I;
  }
  bmset(&KRM[0].RTypes, krmrtProvisioning);
  knode_t *N = Node("n1", 8, 1000);
  N->RMState[0] = knsDown; // a provisioning report is overwritten by the first compute one
  N->RMState[1] = knsBusy;
  KNodeStateEnum Got = knsNONE;
  KNodeApplyStatePolicy(N, &Got);
  EXPECT_EQ(knsBusy, Got);

  N->RMState[1] = knsDrained;
  N->EState = knsBusy;
  kjob_t *J = Job("a.1");
  Place(J, N, 1, kjsRunning);
  KNodeApplyStatePolicy(N, &Got);
  EXPECT_EQ(knsDraining, Got) << "a drained node still running its job is draining";
  J->State = kjsIdle;
  KNodeApplyStatePolicy(N, &Got);
  EXPECT_EQ(knsDrained, Got);
  for (int I = 0; I < 3; I++)
    KRM[I] = krm_t{};
}

TEST_F(KNodeAccessTest, ProcessorEquivalentsPerTask)
{
  struct Row {
    const char *Name;
    int CP, CM, RP, RM, Want;
  };
  const Row Rows[] = {
      {"memory dominates", 8, 16384, 1, 8192, 4},
      {"processors only", 8, 16384, 3, 0, 3},
      {"memory share smaller than processors", 8, 16384, 4, 1024, 4},
      {"node without processors gives the task's own", 0, 16384, 2, 8192, 2},
      {"node with negative processors gives the task's own", -4, 16384, 2, 8192, 2},
      {"negative task on a node without processors", 0, 0, -1, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kcres_t Cfg, Req;
    Cfg.Procs = R.CP;
    Cfg.Mem = R.CM;
    Req.Procs = R.RP;
    Req.Mem = R.RM;
    EXPECT_EQ(R.Want, __KNodeGetPEPerTask(&Cfg, &Req));
  }
}

// Jobs of a node's map are the jobs KJobFind finds: by exact name, through the short form of a
// longer id, or none. Over random policies and maps the effective policy is the same whether
// later names are taken from the live table directly or each goes through the whole search.
TEST_F(KNodeAccessTest, ExactNameLookupsFindWhatTheWholeSearchFinds)
{
  std::vector<kjob_t *> Jobs;
  for (const char *Name : {"1", "2", "3", "a.1", "b.2"})
    Jobs.push_back(Job(Name));
  // Names a map may hold: live ids, ids with a host part, names no job has.
  const char *MapNames[] = {"1", "2", "3", "a.1", "b.2", "3.srv", "2.srv", "gone.1", "4"};
  std::vector<knode_t *> Ns;
  for (const char *Name : {"n1", "n2", "n3"})
    Ns.push_back(Node(Name, 8, 1000));
  const KNodeAccessPolicyEnum Policies[] = {knacNONE,        knacShared,      knacSharedOnly,
                                            knacSingleJob,   knacSingleTask,  knacSingleUser,
                                            knacUniqueUser,  knacSingleGroup, knacSingleAccount};
  constexpr unsigned NP = sizeof(Policies) / sizeof(Policies[0]);
  unsigned long long R = 7;
  auto Next = [&R](unsigned Mod) {
    R = R * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((R >> 33) % Mod);
  };
  int Mixed = 0; // maps where a later name was found by its exact name and set the policy
  for (int Step = 0; Step < 3000; Step++) {
    switch (Next(6)) {
    case 0: Jobs[Next(Jobs.size())]->Req[0]->NAccessPolicy = Policies[Next(NP)]; break;
    case 1: Ns[Next(Ns.size())]->SpecNAPolicy = Policies[Next(NP)]; break;
    case 2: KPar[1].NAccessPolicy = Policies[Next(NP)]; break;
    case 3: KSched.DefaultNAccessPolicy = Policies[Next(NP)]; break;
    case 4: KSched.SharedPtIndex = Next(3) == 0 ? 1 : -1; break;
    default: {
      knode_t *N = Ns[Next(Ns.size())];
      N->JMap.clear();
      for (const char *Name : MapNames)
        if (Next(3) == 0)
          N->JMap[Name] = 1;
      break;
    }
    }
    for (knode_t *N : Ns) {
      SCOPED_TRACE(testing::Message() << "step " << Step << " node " << N->Name);
      KNodeSetEffNAPolicyExactFirst(false);
      N->EffNAPolicy = knacLAST;
      ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
      const KNodeAccessPolicyEnum Want = N->EffNAPolicy;
      KNodeSetEffNAPolicyExactFirst(true);
      N->EffNAPolicy = knacLAST;
      ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
      ASSERT_EQ(Want, N->EffNAPolicy);
      if (N->JMap.size() > 1 && Want != knacNONE)
        Mixed++;
    }
  }
  EXPECT_GT(Mixed, 0);
  KNodeSetEffNAPolicyExactFirst(true);
}

// The lookups' own log lines stay as they were: with a log that shows them, every name goes
// through the whole search.
TEST_F(KNodeAccessTest, LookupLinesStayWhenTheLogShowsThem)
{
  knode_t *N = Node("n1", 8, 1000);
  for (const char *Name : {"1", "2", "3"})
    Place(Job(Name), N, 1);
  auto Lines = [N](bool ExactFirst) {
    KTestLog Log;
    Log.Start(5);
    KNodeSetEffNAPolicyExactFirst(ExactFirst);
    EXPECT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
    std::istringstream In(Log.Text());
    int Found = 0;
    for (std::string L; std::getline(In, L);)
      Found += (L.find("found active job") != std::string::npos) ? 1 : 0;
    return Found;
  };
  const int Want = Lines(false);
  EXPECT_EQ(3, Want);
  EXPECT_EQ(Want, Lines(true));
  KNodeSetEffNAPolicyExactFirst(true);
}

// The records kept from the last walk against the lookups, over walks with the job tables,
// the maps and the policies changed between them (each row changes something and is applied
// on top of the rows before it). Each walk also forms names as the first lookup does, which
// fills the default manager's empty host: the kept road fills it just the same.
TEST_F(KNodeAccessTest, KeptRecordsGiveWhatTheLookupsGive)
{
  knode_t *N1 = Node("n1", 8, 1000);
  knode_t *N2 = Node("n2", 8, 1000);
  knode_t *N3 = Node("n3", 8, 1000);
  kjob_t *A = Job("a.1");
  kjob_t *B = Job("b.1");
  kjob_t *C = Job("c.1");
  kjob_t *X = Job("x.1");
  A->Req[0]->NAccessPolicy = knacSingleUser;
  C->Req[0]->NAccessPolicy = knacSingleTask;
  X->Req[0]->NAccessPolicy = knacSingleUser;
  Place(A, N1, 1);
  Place(B, N1, 1);
  Place(C, N2, 1);
  Place(X, N3, 1);
  N1->JMap["d.1"] = 1; // no job of that name yet
  KUStrCpy(KSched.DefaultQMHost, "qm", sizeof(KSched.DefaultQMHost));

  const std::vector<std::string> Hosts = TakeHostList();

  struct Row {
    const char *Name;
    std::function<void()> Change;
    KNodeAccessPolicyEnum N3Want = knacLAST; // what n3 must hold after the row (LAST: any)
  };
  const Row Rows[] = {
      {"nothing changed", [] {}, knacSingleUser},
      {"a job's policy changed", [&] { B->Req[0]->NAccessPolicy = knacSingleJob; }},
      {"a name of a map gets a job", [&] { Job("d.1")->Req[0]->NAccessPolicy = knacShared; }},
      {"a record leaves its name to another and is filed under a new one",
       [&] {
         ASSERT_EQ(SUCCESS, KJobTableRemove("x.1"));
         KUStrCpy(X->Name, "y.1", sizeof(X->Name));
         ASSERT_EQ(SUCCESS, KJobTableInsert("y.1", X));
         Job("x.1")->Req[0]->NAccessPolicy = knacSingleGroup;
       },
       knacSingleGroup},
      {"a job placed on another node", [&] { Place(C, N1, 1); }},
      {"a job leaves a map", [&] { N1->JMap.erase("b.1"); }},
      {"a job removed while its name stays in maps",
       [&] {
         kjob_t *J = C;
         ASSERT_EQ(SUCCESS, KJobRemove(&J));
       }},
      {"a removed job's name taken by a new job",
       [&] { Job("c.1")->Req[0]->NAccessPolicy = knacUniqueUser; }},
      {"a node's own policy changed", [&] { N2->SpecNAPolicy = knacSingleJob; }},
      {"a map made anew", [&] {
         N3->JMap.clear();
         N3->JMap["y.1"] = 1;
         N3->JMap["x.1"] = 2;
       }},
      {"a record kept through changes of its map leaves its name to another",
       [&] {
         ASSERT_EQ(SUCCESS, KJobTableRemove("a.1"));
         KUStrCpy(A->Name, "w.1", sizeof(A->Name));
         ASSERT_EQ(SUCCESS, KJobTableInsert("w.1", A));
         Job("a.1")->Req[0]->NAccessPolicy = knacSingleAccount;
         N2->JMap["a.1"] = 1;
       }},
  };
  const std::vector<knode_t *> Ns = {N1, N2, N3};
  for (knode_t *N : Ns)
    ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N)); // the records are kept
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Change();
    for (knode_t *N : Ns) {
      SCOPED_TRACE(N->Name);
      for (int Walk = 0; Walk < 2; Walk++) {
        ClearHosts();
        KNodeSetEffNAPolicyMemo(true);
        N->EffNAPolicy = knacLAST;
        ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
        const KNodeAccessPolicyEnum Got = N->EffNAPolicy;
        const std::string GotHosts = TakeHosts();
        ClearHosts();
        KNodeSetEffNAPolicyMemo(false);
        N->EffNAPolicy = knacLAST;
        ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N));
        EXPECT_EQ(N->EffNAPolicy, Got) << "walk " << Walk;
        EXPECT_EQ(TakeHosts(), GotHosts) << "walk " << Walk;
        EXPECT_NE(std::string::npos, GotHosts.find("qm")) << "walk " << Walk;
      }
    }
    if (R.N3Want != knacLAST) {
      EXPECT_EQ(R.N3Want, N3->EffNAPolicy);
    }
  }
  KNodeSetEffNAPolicyMemo(true);
  PutHostList(Hosts);
}

// The policy a node's map gives, kept while the map's names stay the same, against the walk
// that looks every name up: over several passes, with the map, the jobs' policies, the
// node's own, the partition's and the scheduler's default changed between them. Each change
// is followed first by the kept answer, so a kept answer that misses a change differs from
// the walk's.
TEST_F(KNodeAccessTest, KeptPolicyFollowsEveryChangeOfItsInputs)
{
  knode_t *N1 = Node("n1", 8, 1000);
  knode_t *N2 = Node("n2", 8, 1000);
  knode_t *N3 = Node("n3", 8, 1000);
  knode_t *N4 = Node("n4", 8, 1000); // stays without jobs
  kjob_t *A = Job("a.1");
  kjob_t *B = Job("b.1");
  kjob_t *C = Job("c.1");
  kjob_t *D = Job("d.1");
  kjob_t *E = Job("e.1");
  A->Req[0]->NAccessPolicy = knacSingleUser;
  B->Req[0]->NAccessPolicy = knacSingleTask;
  C->Req[0]->NAccessPolicy = knacSingleJob;
  D->Req[0]->NAccessPolicy = knacShared;
  Place(A, N1, 1);
  Place(D, N1, 1);
  Place(B, N2, 1);
  Place(C, N3, 1);
  Place(E, N3, 1);
  KUStrCpy(KSched.DefaultQMHost, "qm", sizeof(KSched.DefaultQMHost));
  const KNodeAccessPolicyEnum OldDefault = KSched.DefaultNAccessPolicy;
  const KNodeAccessPolicyEnum OldPar = KPar[1].NAccessPolicy;
  const int OldShared = KSched.SharedPtIndex;
  KSched.DefaultNAccessPolicy = knacShared;
  KPar[1].NAccessPolicy = knacNONE;
  KSched.SharedPtIndex = -1;
  const std::vector<std::string> Hosts = TakeHostList();

  struct Row {
    const char *Name;
    std::function<void()> Change;
    knode_t *Check = nullptr;                 // a node whose answer the row pins; null: none
    KNodeAccessPolicyEnum Want = knacNONE;    // what Check must hold after the row
  };
  const Row Rows[] = {
      {"nothing changed", [] {}, N1, knacSingleUser},
      {"a job added to a map", [&] { Place(B, N1, 1); }, N1, knacSingleTask},
      {"a job removed from a map", [&] { N1->JMap.erase("b.1"); }, N1, knacSingleUser},
      {"a job exchanged for another, the count kept",
       [&] {
         N2->JMap.erase("b.1");
         N2->JMap.emplace("c.1", 1);
       },
       N2, knacSingleJob},
      {"a job's policy changed", [&] { A->Req[0]->NAccessPolicy = knacSingleGroup; }, N1,
       knacSingleGroup},
      {"a job's policy cleared", [&] { C->Req[0]->NAccessPolicy = knacNONE; }, N3, knacShared},
      {"a node's own policy set", [&] { N3->SpecNAPolicy = knacSingleTask; }, N3,
       knacSingleTask},
      {"the partition's policy set", [&] { KPar[1].NAccessPolicy = knacSingleJob; }, N1,
       knacSingleJob},
      {"the scheduler's default changed",
       [&] {
         KPar[1].NAccessPolicy = knacNONE;
         KSched.DefaultNAccessPolicy = knacSingleTask;
       },
       N4, knacSingleTask},
      {"a map made anew with the same names",
       [&] {
         N1->JMap.clear();
         N1->JMap["d.1"] = 2;
         N1->JMap["a.1"] = 2;
       },
       N1, knacSingleTask},
      {"two maps of one size exchanged",
       [&] {
         KSched.DefaultNAccessPolicy = knacShared;
         std::swap(N1->JMap, N3->JMap);
       },
       N1, knacShared},
      {"a map given another node's names", [&] { N2->JMap = N1->JMap; }, N2, knacShared},
      {"a map's names moved to another node",
       [&] { N4->JMap = std::move(N2->JMap); }, N4, knacShared},
      {"the nodes' partition made the shared one", [&] { KSched.SharedPtIndex = 1; }, N3,
       knacShared},
      {"the shared partition moved away", [&] { KSched.SharedPtIndex = -1; }, N3,
       knacSingleTask},
      {"a job of a map renamed away and its name taken",
       [&] {
         ASSERT_EQ(SUCCESS, KJobTableRemove("c.1"));
         KUStrCpy(C->Name, "f.1", sizeof(C->Name));
         ASSERT_EQ(SUCCESS, KJobTableInsert("f.1", C));
         Job("c.1")->Req[0]->NAccessPolicy = knacUniqueUser;
       },
       N1, knacUniqueUser},
  };
  const std::vector<knode_t *> Ns = {N1, N2, N3, N4};
  for (knode_t *N : Ns)
    ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N)); // kept from here on
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Change();
    for (int Pass = 0; Pass < 3; Pass++) {
      for (knode_t *N : Ns) {
        SCOPED_TRACE(std::string(N->Name) + " pass " + std::to_string(Pass));
        ExpectKeptAsPlain(N);
      }
    }
    if (R.Check != nullptr) {
      EXPECT_EQ(R.Want, R.Check->EffNAPolicy) << R.Check->Name;
    }
  }
  KSched.DefaultNAccessPolicy = OldDefault;
  KPar[1].NAccessPolicy = OldPar;
  KSched.SharedPtIndex = OldShared;
  PutHostList(Hosts);
}

// The kept records of a map that loses one name (a job ending on the node) or gains one (a job
// starting) against the walk that looks every name up: names leave and join maps at their
// first, middle and last places, in maps longer than the slot's own entries and than its
// line, around other changes of the maps, the jobs' policies and the node's own and
// partition's policies, over several passes after each row. The jobs' policies differ and
// mostly the last in map order wins, so a kept record standing at the wrong place folds
// another answer.
TEST_F(KNodeAccessTest, KeptRecordsFollowNamesLeavingAndJoiningMaps)
{
  knode_t *N1 = Node("n1", 32, 1000);
  knode_t *N2 = Node("n2", 32, 1000);
  knode_t *N3 = Node("n3", 32, 1000);
  knode_t *N4 = Node("n4", 32, 1000);
  // Mostly policies of whom the last in map order wins: the answer follows the order.
  const KNodeAccessPolicyEnum Policies[] = {knacSingleUser,  knacSingleGroup, knacSingleAccount,
                                            knacUniqueUser,  knacSingleClass, knacSingleQOS,
                                            knacShared,      knacNONE};
  std::vector<kjob_t *> Jobs;
  for (int I = 0; I < 18; I++) {
    const std::string Name = std::string(1, static_cast<char>('a' + I)) + ".1";
    kjob_t *J = Job(Name.c_str());
    J->Req[0]->NAccessPolicy = Policies[I % 8];
    Jobs.push_back(J);
  }
  auto JobAt = [&Jobs](char C) { return Jobs[static_cast<size_t>(C - 'a')]; };
  // n1: four jobs (one past the slot's own entries); n2: two; n3: sixteen (past the line);
  // n4: four.
  for (char C : {'a', 'c', 'e', 'f'})
    Place(JobAt(C), N1, 1);
  for (char C : {'b', 'd'})
    Place(JobAt(C), N2, 1);
  for (int I = 0; I < 16; I++)
    Place(Jobs[static_cast<size_t>(I) + 2], N3, 1);
  N2->JMap["zz.1"] = 1; // a name no job has: never kept
  for (char C : {'a', 'b', 'c', 'd'})
    Place(JobAt(C), N4, 1);
  KUStrCpy(KSched.DefaultQMHost, "qm", sizeof(KSched.DefaultQMHost));
  const KNodeAccessPolicyEnum OldDefault = KSched.DefaultNAccessPolicy;
  const KNodeAccessPolicyEnum OldPar = KPar[1].NAccessPolicy;
  const int OldShared = KSched.SharedPtIndex;
  KSched.DefaultNAccessPolicy = knacShared;
  KPar[1].NAccessPolicy = knacNONE;
  KSched.SharedPtIndex = -1;
  const std::vector<std::string> Hosts = TakeHostList();
  auto Erase = [](knode_t *N, const char *Name) { ASSERT_EQ(1u, N->JMap.erase(Name)); };

  struct Row {
    const char *Name;
    std::function<void()> Change;
  };
  const Row Rows[] = {
      {"two names leave and one comes after the others",
       [&] {
         Erase(N4, "c.1");
         Erase(N4, "d.1");
         Job("zz.3")->Req[0]->NAccessPolicy = knacSingleQOS;
         N4->JMap["zz.3"] = 1;
       }},
      {"the last name leaves", [&] { Erase(N1, "f.1"); }},
      {"the first name leaves", [&] { Erase(N1, "a.1"); }},
      {"a name comes back", [&] { Place(JobAt('a'), N1, 1); }},
      {"a middle name leaves", [&] { Erase(N1, "c.1"); }},
      {"the left job's policy changed", [&] { JobAt('c')->Req[0]->NAccessPolicy = knacSingleClass; }},
      {"a kept job's policy changed", [&] { JobAt('e')->Req[0]->NAccessPolicy = knacSingleQOS; }},
      {"a name without a job stays, a kept one leaves", [&] { Erase(N2, "b.1"); }},
      {"the name without a job leaves", [&] { Erase(N2, "zz.1"); }},
      {"the left job ends", [&] {
         kjob_t *J = JobAt('b');
         ASSERT_EQ(SUCCESS, KJobRemove(&J));
       }},
      {"its name taken by a new job placed again",
       [&] {
         Jobs[1] = Job("b.1"); // the ended job's place: later rows place the new one
         Jobs[1]->Req[0]->NAccessPolicy = knacSingleGroup;
         N2->JMap["b.1"] = 1;
       }},
      {"a name leaves a map past the line", [&] { Erase(N3, "c.1"); }},
      {"a name at the line's end leaves", [&] { Erase(N3, "p.1"); }},
      {"a name in the slot's own entries leaves", [&] { Erase(N3, "e.1"); }},
      {"one name leaves and another comes", [&] {
         Erase(N3, "d.1");
         N3->JMap["b.1"] = 1;
       }},
      {"two names leave at once", [&] {
         Erase(N3, "f.1");
         Erase(N3, "r.1");
       }},
      {"a name leaves as the node's own policy changes", [&] {
         Erase(N3, "g.1");
         N3->SpecNAPolicy = knacSingleUser;
       }},
      {"a name leaves as the partition's policy changes", [&] {
         Erase(N3, "h.1");
         KPar[1].NAccessPolicy = knacSingleJob;
       }},
      {"the partition's policy cleared, a job renamed away and its name taken, a name leaves",
       [&] {
         KPar[1].NAccessPolicy = knacNONE;
         ASSERT_EQ(SUCCESS, KJobTableRemove("i.1"));
         KUStrCpy(JobAt('i')->Name, "y.1", sizeof(JobAt('i')->Name));
         ASSERT_EQ(SUCCESS, KJobTableInsert("y.1", JobAt('i')));
         Job("i.1")->Req[0]->NAccessPolicy = knacUniqueUser;
         Erase(N3, "j.1");
       }},
      {"a left job of a map ends, the map's others stay", [&] {
         Erase(N1, "e.1");
         kjob_t *J = JobAt('e');
         ASSERT_EQ(SUCCESS, KJobRemove(&J));
       }},
      {"a name comes first", [&] { Place(JobAt('b'), N1, 1); }},
      {"a name comes last", [&] { Place(JobAt('q'), N1, 1); }},
      {"a name comes in the middle", [&] { Place(JobAt('g'), N1, 1); }},
      {"a name without a job comes", [&] { N1->JMap["h.2"] = 1; }},
      {"the new name gets a job", [&] { Job("h.2")->Req[0]->NAccessPolicy = knacSingleAccount; }},
      {"a name comes past the slot's own entries", [&] { N1->JMap["zz.1"] = 1; }},
      {"names come to a map up to the line's end and past it",
       [&] {
         for (char C : {'c', 'd', 'f', 'g', 'h'}) // e ended above
           Place(JobAt(C), N3, 1);
       }},
      {"a name comes as the node's own policy changes",
       [&] {
         N1->SpecNAPolicy = knacSingleGroup;
         N1->JMap["i.1"] = 1;
       }},
      {"a name comes whose job then ends",
       [&] {
         Place(JobAt('k'), N2, 1);
         kjob_t *J = JobAt('k');
         ASSERT_EQ(SUCCESS, KJobRemove(&J));
       }},
      {"two names come at once", [&] {
         N2->JMap["l.1"] = 1;
         N2->JMap["m.1"] = 1;
       }},
      {"three names leave at once", [&] {
         for (const char *Name : {"d.1", "k.1", "l.1"})
           Erase(N2, Name);
       }},
      {"the map down to one name", [&] { Erase(N2, "m.1"); }},
      {"the map emptied", [&] { Erase(N2, "b.1"); }},
      {"a name comes to the emptied map", [&] { N2->JMap["n.1"] = 1; }},
  };
  const std::vector<knode_t *> Ns = {N1, N2, N3, N4};
  for (knode_t *N : Ns)
    ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N)); // kept from here on
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Change();
    for (int Pass = 0; Pass < 3; Pass++) {
      for (knode_t *N : Ns) {
        SCOPED_TRACE(std::string(N->Name) + " pass " + std::to_string(Pass));
        ExpectKeptAsPlain(N);
      }
    }
  }
  KSched.DefaultNAccessPolicy = OldDefault;
  KPar[1].NAccessPolicy = OldPar;
  KSched.SharedPtIndex = OldShared;
  PutHostList(Hosts);
}

// A job of each access policy joins a kept map at its first, middle and last place and
// leaves it again, under each policy of the node's own and of its partition: after every
// step the kept road against the walk that looks every name up, twice (the second from the
// kept line).
TEST_F(KNodeAccessTest, KeptRecordsFollowAJobOfEachPolicyJoiningAndLeaving)
{
  knode_t *N = Node("n1", 32, 1000);
  const KNodeAccessPolicyEnum Policies[] = {
      knacNONE,          knacShared,      knacSharedOnly, knacSingleJob,
      knacSingleTask,    knacSingleUser,  knacUniqueUser, knacSingleGroup,
      knacSingleAccount, knacSingleClass, knacSingleQOS};
  kjob_t *B = Job("b.1");
  kjob_t *D = Job("d.1");
  B->Req[0]->NAccessPolicy = knacSingleGroup;
  D->Req[0]->NAccessPolicy = knacSingleUser;
  Place(B, N, 1);
  Place(D, N, 1);
  kjob_t *Joiners[] = {Job("a.1"), Job("c.1"), Job("e.1")}; // first, middle, last
  KUStrCpy(KSched.DefaultQMHost, "qm", sizeof(KSched.DefaultQMHost));
  const KNodeAccessPolicyEnum OldDefault = KSched.DefaultNAccessPolicy;
  const KNodeAccessPolicyEnum OldPar = KPar[1].NAccessPolicy;
  const int OldShared = KSched.SharedPtIndex;
  KSched.DefaultNAccessPolicy = knacShared;
  KSched.SharedPtIndex = -1;
  const std::vector<std::string> Hosts = TakeHostList();
  auto Compare = [N](const std::string &Step) {
    SCOPED_TRACE(Step);
    for (int Pass = 0; Pass < 2; Pass++) {
      SCOPED_TRACE("pass " + std::to_string(Pass));
      ExpectKeptAsPlain(N);
    }
  };
  auto Name = [](KNodeAccessPolicyEnum P) { return std::string(KNAccessPolicy[P]); };
  ASSERT_EQ(SUCCESS, KNodeSetEffNAPolicy(N)); // kept from here on
  const size_t NP = sizeof(Policies) / sizeof(Policies[0]);
  for (size_t Own = 0; Own < NP; Own += 2) {
    for (size_t Par = 0; Par < NP; Par += 3) {
      N->SpecNAPolicy = Policies[Own];
      KPar[1].NAccessPolicy = Policies[Par];
      for (const KNodeAccessPolicyEnum P : Policies) {
        for (kjob_t *J : Joiners) {
          const std::string Step = std::string("node ") + Name(Policies[Own]) +
                                   " partition " + Name(Policies[Par]) + " job " +
                                   J->Name + " " + Name(P);
          J->Req[0]->NAccessPolicy = P;
          Place(J, N, 1);
          Compare(Step + " joined");
          ASSERT_EQ(1u, N->JMap.erase(J->Name));
          Compare(Step + " left");
        }
      }
    }
  }
  KSched.DefaultNAccessPolicy = OldDefault;
  KPar[1].NAccessPolicy = OldPar;
  KSched.SharedPtIndex = OldShared;
  PutHostList(Hosts);
}
