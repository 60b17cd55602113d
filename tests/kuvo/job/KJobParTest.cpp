/*
 * Checks how KJobGetPAL works out the partitions a job may use and how KJobGetNodeMatchPolicy
 * picks a policy. Each test writes partition lists into the credentials, containers, partitions or
 * manager around one job and compares the result as text such as "1,3". Credential lists are first
 * combined with the list of partition 0; requested, system, container and manager limits then cut
 * that down. The job and the global tables are reset around each test, because the code under test
 * reads them directly.
 */
#include "KJobPar.h"

#include <cstdio>
#include <initializer_list>

#include <gtest/gtest.h>

#include "KGRes.h"
#include "KJobTestJobs.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

kbitmap_t Set(std::initializer_list<int> Bits)
{
  kbitmap_t B;
  for (int I : Bits)
    bmset(&B, static_cast<unsigned int>(I));
  return B;
}

// The set bits of B among partitions 0-31, as "0,2,3".
std::string Bits(const kbitmap_t &B)
{
  std::string S;
  for (int I = 0; I < KMAX_PAR; I++)
    if (bmisset(&B, static_cast<unsigned int>(I)) == TRUE)
      S += (S.empty() ? "" : ",") + std::to_string(I);
  return S;
}

// The members are public because the lambdas in the credential table reach them through a
// KJobParTest pointer, which protected access would not allow from a derived test class.
class KJobParTest : public ::testing::Test {
 public:
  void SetUp() override
  {
    KJobTestReset();
    KParReset();
    KRMTableReset();
    KSched.SharedPtIndex = -1;
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    // Partition 0 carries the global list. With every bit set it restricts nothing, so a test sees
    // just the limits it adds.
    bmsetall(&KPar[0].F.PAL, KMAX_PAR);
    for (int I = 1; I <= 4; I++) {
      snprintf(KPar[I].Name, sizeof(KPar[I].Name), "p%d", I);
      KPar[I].Index = I;
    }
    J = KJobTestNew("pal.1");
    // The job points at the fixture's own records, so writing to U, G, A, C or Q changes its
    // limits at once. DU is not attached and counts only while KSched.DefaultU points to it.
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.A = &A;
    J->Credential.C = &C;
    J->Credential.Q = &Q;
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    // DU dies with the fixture, so the global pointer to it must not outlive the test.
    KSched.DefaultU = nullptr;
    KParReset();
    KRMTableReset();
  }

  static void List(kfs_t *F, KALTypeEnum T, std::initializer_list<int> Bits)
  {
    F->PALType = T;
    F->PAL = Set(Bits);
  }

  std::string PAL(const kbitmap_t *R = nullptr, const kbitmap_t *S = nullptr, int *RC = nullptr)
  {
    kbitmap_t Out;
    int Result = KJobGetPAL(J, R, S, &Out);
    if (RC != nullptr)
      *RC = Result;
    return Bits(Out);
  }

  kjob_t *J = nullptr;
  kgcred_t U{}, G{}, A{}, DU{};
  kclass_t C{};
  kqos_t Q{};
};

TEST_F(KJobParTest, NoListsGiveTheGlobalList)
{
  KPar[0].F.PAL = Set({0, 1, 2});
  EXPECT_EQ("0,1,2", PAL());
}

TEST_F(KJobParTest, CredentialListsCombineByTheirType)
{
  struct Row {
    const char *Name;
    KALTypeEnum GlobalType;
    std::initializer_list<int> Global;
    void (*Apply)(KJobParTest *T);
    const char *Want;
  };
  const Row Rows[] = {
    {"OR lists are united into the global list", kalOR, {0},
     [](KJobParTest *T) {
       // OR lists add to the global one: {0}, {1} and {3} give 0,1,3.
       List(&T->U.F, kalOR, {1});
       List(&T->Q.F, kalOR, {3});
     },
     "0,1,3"},
    {"global AND ignores OR lists", kalAND, {0, 1, 2, 3},
     [](KJobParTest *T) {
       // With a global type of AND the OR list {4} adds nothing, and the group's list cuts
       // {0,1,2,3} down to {1,2}.
       List(&T->U.F, kalOR, {4});
       List(&T->G.F, kalAND, {1, 2});
     },
     "1,2"},
    {"an AND list replaces the OR result", kalOR, {0},
     [](KJobParTest *T) {
       // The OR lists alone would give {0,1,2}, which shares nothing with {3,4}. The answer is
       // still 3,4, so the first AND list takes the place of that result and is not intersected
       // with it.
       List(&T->U.F, kalOR, {1, 2});
       List(&T->C.F, kalAND, {3, 4});
     },
     "3,4"},
    {"later AND lists narrow the first", kalOR, {0},
     [](KJobParTest *T) {
       List(&T->Q.F, kalAND, {1, 2, 3});
       List(&T->A.F, kalAND, {2, 3, 4});
     },
     "2,3"},
    {"an empty user OR list lets the default user's apply", kalOR, {0},
     [](KJobParTest *T) {
       List(&T->DU.F, kalOR, {4});
       KSched.DefaultU = &T->DU;
     },
     "0,4"},
    {"a user OR list shuts the default user's out", kalOR, {0},
     [](KJobParTest *T) {
       List(&T->U.F, kalOR, {1});
       List(&T->DU.F, kalOR, {4});
       KSched.DefaultU = &T->DU;
     },
     "0,1"},
    {"the default user's AND list always narrows", kalOR, {0},
     [](KJobParTest *T) {
       // The user's own list does not shut out a default list of type AND, as it does for OR:
       // {1,2} and {2,3} leave 2.
       List(&T->U.F, kalAND, {1, 2});
       List(&T->DU.F, kalAND, {2, 3});
       KSched.DefaultU = &T->DU;
     },
     "2"},
    {"the group's ONLY list wins over the QoS's and every other", kalOR, {0},
     [](KJobParTest *T) {
       // Two ONLY lists compete here and the group's is taken, so the QoS's {4} is dropped and not
       // intersected, which would leave nothing.
       List(&T->U.F, kalOR, {1});
       List(&T->C.F, kalAND, {1, 2});
       List(&T->G.F, kalOnly, {3});
       List(&T->Q.F, kalOnly, {4});
     },
     "3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The records are shared by the rows, so a list left from the row before would still count.
    U.F = G.F = A.F = DU.F = kfs_t{};
    C.F = kfs_t{};
    Q.F = kfs_t{};
    KSched.DefaultU = nullptr;
    KPar[0].F.PALType = R.GlobalType;
    KPar[0].F.PAL = Set(R.Global);
    R.Apply(this);
    EXPECT_EQ(R.Want, PAL());
  }
}

TEST_F(KJobParTest, RequestedSystemAndOnlyListsNarrowInTurn)
{
  List(&G.F, kalOnly, {1, 2, 3});
  kbitmap_t Req = Set({2, 3, 4});
  kbitmap_t Sys = Set({3});
  // The ONLY list {1,2,3} still yields to the other limits: the request {2,3,4} leaves 2,3 and the
  // system list {3} then leaves 3.
  EXPECT_EQ("2,3", PAL(&Req));
  EXPECT_EQ("3", PAL(&Req, &Sys));
  kbitmap_t Empty;
  EXPECT_EQ("1,2,3", PAL(&Empty, &Empty)) << "empty lists restrict nothing";
}

TEST_F(KJobParTest, RequestThatLeavesNothingFailsButEmptyRequestNever)
{
  KPar[0].F.PAL = Set({0, 1});
  kbitmap_t Req = Set({3});
  int RC = SUCCESS;
  KTestLog Log;
  Log.Start(3);
  EXPECT_EQ("", PAL(&Req, nullptr, &RC));
  EXPECT_EQ(FAILURE, RC);
  EXPECT_NE(std::string::npos, Log.Text().find("Job cannot access requested partitions (p3)"));

  // The same empty result is no failure here: FAILURE is kept for a request that cannot be met,
  // and the system list is not one.
  kbitmap_t Sys = Set({3});
  EXPECT_EQ("", PAL(nullptr, &Sys, &RC));
  EXPECT_EQ(SUCCESS, RC) << "nothing was requested";
  EXPECT_EQ(FAILURE, KJobGetPAL(nullptr, &Req, nullptr, nullptr));
}

TEST_F(KJobParTest, SamePartitionContainersRestrictTheList)
{
  kvc_t V1{}, V2{}, V3{};
  bmset(&V1.Flags, kvcfSamePartition);
  V1.PAL = Set({1, 2, 3});
  bmset(&V2.Flags, kvcfSamePartition);
  V2.PAL = Set({2, 3, 4});
  V3.PAL = Set({4}); // not a same-partition container
  // The chain is built from its tail, as each link needs the address of the next: E1, E2, E3. V3
  // lacks the flag; if its {4} counted, nothing would be left of {2,3}.
  kln_t E3{nullptr, 0, &V3, 0, {}, nullptr};
  kln_t E2{nullptr, 0, &V2, 0, {}, &E3};
  kln_t E1{nullptr, 0, &V1, 0, {}, &E2};
  J->ParentVCs = &E1;

  kbitmap_t VC;
  EXPECT_EQ(SUCCESS, KJobGetVCPAL(J, &VC));
  EXPECT_EQ("2,3", Bits(VC));
  EXPECT_EQ("2,3", PAL());

  J->ParentVCs = &E3;
  // FAILURE here means that there is no restriction. The bitmap is still filled with every
  // partition, so intersecting with it changes nothing.
  EXPECT_EQ(FAILURE, KJobGetVCPAL(J, &VC)) << "no container restricts";
  kbitmap_t All;
  bmsetall(&All, KMAX_PAR);
  EXPECT_EQ(Bits(All), Bits(VC)) << "all partitions come back";
  // The containers and links are on this function's stack, so the job lets go of them before
  // TearDown frees it.
  J->ParentVCs = nullptr;
}

TEST_F(KJobParTest, DestinationManagerLimitsToItsPartitions)
{
  krm_t *R = &KRM[2];
  KUStrCpy(R->Name, "wiki1", sizeof(R->Name));
  R->Type = krmtNative;
  J->DestinationRM = R;

  // A manager's partitions are found in two ways, through its own PtIndex and through partitions
  // whose RM points to it. Here these give 2 and 4, and partition 0 is included as well.
  R->PtIndex = 2;
  KPar[4].RM = R;
  EXPECT_EQ("0,2,4", PAL());

  R->PtIndex = 0;
  KPar[4].RM = nullptr;
  EXPECT_EQ("0", PAL()) << "a manager without partitions leaves partition 0 only";

  // The flag lifts the limit altogether, though the manager still has no partition of its own.
  bmset(&R->IFlags, krmifLocalQueue);
  EXPECT_EQ(Bits(KPar[0].F.PAL), PAL()) << "the internal queue serves every partition";
}

TEST_F(KJobParTest, GlobalOnlyRequirementKeepsTheSharedPartition)
{
  KGResReset();
  // The resource must be registered before its index can be looked up, and a valid index is above
  // 0.
  ASSERT_GT(KUMAGetIndex(keGRes, "matlab", kAdd), 0);
  int Lic = KUMAGetIndex(keGRes, "matlab", kVerify);
  KUStrCpy(KPar[3].Name, "SHARED", sizeof(KPar[3].Name));
  KSched.SharedPtIndex = 3;
  KPar[3].CRes.GenericRes.SetCount(Lic, 10);

  kreq_t *RQ = J->Req[0];
  // With no processors asked for, the single license is all that is left, and the shared partition
  // holds 10 of them. Both conditions are needed for the requirement to count as global only.
  RQ->DRes.Procs = 0;
  RQ->DRes.GenericRes.SetCount(Lic, 1);
  EXPECT_EQ(TRUE, KReqIsGlobalOnly(RQ));

  kbitmap_t Req = Set({1});
  EXPECT_EQ("1,3", PAL(&Req)) << "the shared partition survives the requested list";

  RQ->DRes.Mem = 100;
  EXPECT_EQ(FALSE, KReqIsGlobalOnly(RQ)) << "memory is not a global resource";
  EXPECT_EQ("1", PAL(&Req));
  RQ->DRes.Mem = 0;
  KPar[3].CRes.GenericRes.SetCount(Lic, 0);
  EXPECT_EQ(FALSE, KReqIsGlobalOnly(RQ)) << "the shared partition does not hold it";
  EXPECT_EQ(FALSE, KReqIsGlobalOnly(nullptr));
  KSched.SharedPtIndex = -1;
  KGResReset();
}

TEST_F(KJobParTest, NodeMatchPolicyComesFromUserThenPartitionThenGlobal)
{
  KPar[0].JobNodeMatchBM = Set({knmpExactProcMatch});
  KPar[2].ConfigNodes = 4;
  KPar[2].JobNodeMatchBM = Set({knmpExactNodeMatch});
  KPar[3].JobNodeMatchBM = Set({knmpExactTaskMatch}); // no configured nodes: passed over

  kbitmap_t BM;
  // Partitions 1 and 3 have no configured nodes, so the search falls through to partition 0. Once
  // partition 2 with its 4 nodes is in the list, its policy wins.
  J->PAL = Set({0, 1, 3});
  ASSERT_EQ(SUCCESS, KJobGetNodeMatchPolicy(J, &BM));
  EXPECT_EQ(Bits(Set({knmpExactProcMatch})), Bits(BM)) << "the global partition's";

  J->PAL = Set({0, 2});
  ASSERT_EQ(SUCCESS, KJobGetNodeMatchPolicy(J, &BM));
  EXPECT_EQ(Bits(Set({knmpExactNodeMatch})), Bits(BM));

  U.JobNodeMatchBM = Set({knmpDefault});
  ASSERT_EQ(SUCCESS, KJobGetNodeMatchPolicy(J, &BM));
  EXPECT_EQ(Bits(Set({knmpDefault})), Bits(BM));
  EXPECT_EQ(FAILURE, KJobGetNodeMatchPolicy(nullptr, &BM));
  EXPECT_EQ(FAILURE, KJobGetNodeMatchPolicy(J, nullptr));
}

TEST_F(KJobParTest, FeatureMappingRewritesTheRequestedPartitions)
{
  KSched.MapFeatureToPartition = TRUE;
  KFeaturesReset();
  // The position in this list is the feature's bit number, and "[NONE]" takes bit 0, so bit 5 is
  // f5.
  for (const char *F : {"[NONE]", "f1", "f2", "f3", "f4", "f5", "f6", "f7"})
    KFeatures.push_back(F);
  kreq_t *RQ = J->Req[0];
  RQ->ReqFMode = kclAND;
  RQ->ReqFBM = Set({5});
  KPar[2].FBM = Set({5, 6});
  KPar[4].FBM = Set({5});
  J->SpecPAL = Set({1});

  kbitmap_t BM;
  // Asking for the policy has a side effect when mapping is on: partitions 2 and 4 have feature 5,
  // so they replace the requested {1}.
  ASSERT_EQ(SUCCESS, KJobGetNodeMatchPolicy(J, &BM));
  EXPECT_EQ("2,4", Bits(J->SpecPAL));
  EXPECT_EQ("2,4", Bits(J->PAL)) << "the effective list is computed again";

  // When no partition matches, both lists must stay as they were and not become empty.
  RQ->ReqFBM = Set({7}); // no partition has it
  J->SpecPAL = Set({1});
  J->PAL = Set({0, 1});
  ASSERT_EQ(SUCCESS, KJobGetNodeMatchPolicy(J, &BM));
  EXPECT_EQ("1", Bits(J->SpecPAL));
  EXPECT_EQ("0,1", Bits(J->PAL));
  KSched.MapFeatureToPartition = FALSE;
  KFeaturesReset();
}

} // namespace
