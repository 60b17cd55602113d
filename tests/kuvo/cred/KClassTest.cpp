// The class table: find and add, class lists, required users and resource-manager limits.
#include "KClass.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KCredTestFixture.h"
#include "KQOS.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KClassTest : public KCredFixture {
 protected:
  kclass_t *C(const char *Name)
  {
    kclass_t *R = nullptr;
    EXPECT_EQ(SUCCESS, KClassAdd(Name, &R));
    return R;
  }
  std::string Text(const kbitmap_t &BM, const krm_t *RM = nullptr)
  {
    std::string S;
    EXPECT_EQ(SUCCESS, KClassListToString(&BM, &S, RM));
    return S;
  }
};

TEST_F(KClassTest, AddFindsOrFillsTheNextSlot)
{
  kclass_t *Batch = C("batch");
  EXPECT_EQ(&KClass[2], Batch);
  EXPECT_EQ(2, Batch->Index);
  EXPECT_EQ(1700000000UL, Batch->MTime);
  EXPECT_TRUE(bmisset(&Batch->Flags, kcfRemote));
  EXPECT_EQ(9797979797L, Batch->F.CredPriority);
  EXPECT_EQ(Batch, C("batch"));
  kclass_t *R = reinterpret_cast<kclass_t *>(0x1);
  EXPECT_EQ(FAILURE, KClassAdd("[NONE]", &R));
  EXPECT_EQ(nullptr, R);
  EXPECT_EQ(FAILURE, KClassFind("[NONE]", &R));
  EXPECT_EQ(FAILURE, KClassFind("Batch", &R));
  EXPECT_EQ(FAILURE, KClassFind("batch", nullptr));
  ASSERT_EQ(SUCCESS, KClassFind("DEFAULT", &R));
  EXPECT_EQ(1, R->Index);
}

TEST_F(KClassTest, FullTableKeepsTheFirstRefusedName)
{
  for (int I = 2; I <= 255; I++)
    ASSERT_NE(nullptr, C(("c" + std::to_string(I)).c_str()));
  kclass_t *R = nullptr;
  EXPECT_EQ(FAILURE, KClassAdd("over1", &R));
  EXPECT_EQ(FAILURE, KClassAdd("over2", &R));
  ASSERT_NE(nullptr, KSched.OFOID[kxoClass]);
  EXPECT_STREQ("over1", KSched.OFOID[kxoClass]);
  EXPECT_STREQ("", KClass[256].Name);
}

TEST_F(KClassTest, ListsFromTextInEveryForm)
{
  struct Row { const char *In, *Want; };
  const Row Rows[] = {
    {"batch,debug", "[batch][debug]"}, {"[batch][debug]", "[batch][debug]"},
    {"batch;debug", "[batch][debug]"}, {"batch:4,debug:2", "[batch][debug]"},
    {"[debug 3]", "[debug]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    kbitmap_t BM;
    bmset(&BM, 100);
    ASSERT_EQ(SUCCESS, KClassListFromString(&BM, R.In, nullptr));
    EXPECT_EQ(R.Want, Text(BM));
    EXPECT_FALSE(bmisset(&BM, 100));
  }
  kbitmap_t BM;
  EXPECT_EQ(FAILURE, KClassListFromString(&BM, "[NONE]", nullptr));
  EXPECT_EQ(FAILURE, KClassListFromString(nullptr, "a", nullptr));
}

TEST_F(KClassTest, ListsFromAResourceManagerBindTheNewClasses)
{
  KUStrCpy(KRM[0].Name, "native", KMAX_NAME);
  KRM[0].Type = krmtNative;
  kclass_t *Old = C("old");
  kbitmap_t BM;
  ASSERT_EQ(SUCCESS, KClassListFromString(&BM, "old,fresh", &KRM[0]));
  kclass_t *Fresh = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("fresh", &Fresh));
  EXPECT_EQ(&KRM[0], Fresh->RM);
  EXPECT_FALSE(bmisset(&Fresh->Flags, kcfRemote));
  EXPECT_EQ(nullptr, Old->RM); // only classes made by the list are bound
  EXPECT_TRUE(bmisset(&Old->Flags, kcfRemote));
  KRM[0] = krm_t{};
}

TEST_F(KClassTest, RemoveClearsOnlyNamedExistingClasses)
{
  kbitmap_t BM;
  ASSERT_EQ(SUCCESS, KClassListFromString(&BM, "a,b,c", nullptr));
  ASSERT_EQ(SUCCESS, KClassListRemoveString(&BM, "b,zz"));
  EXPECT_EQ("[a][c]", Text(BM));
  kclass_t *R = nullptr;
  EXPECT_EQ(FAILURE, KClassFind("zz", &R));
  EXPECT_EQ(FAILURE, KClassListRemoveString(&BM, "[NONE]"));
}

TEST_F(KClassTest, ToStringFiltersByResourceManager)
{
  kbitmap_t BM;
  ASSERT_EQ(SUCCESS, KClassListFromString(&BM, "batch,debug", nullptr));
  kclass_t *Batch = nullptr;
  ASSERT_EQ(SUCCESS, KClassFind("batch", &Batch));
  bmset(&Batch->RMAList, 1);
  EXPECT_EQ("[batch][debug]", Text(BM));
  EXPECT_EQ("[debug]", Text(BM, &KRM[0]));
  EXPECT_EQ("[batch][debug]", Text(BM, &KRM[1]));
  std::string S;
  EXPECT_EQ(FAILURE, KClassListToString(nullptr, &S, nullptr));
}

TEST_F(KClassTest, RequiredUsersOfTheMinimumTemplate)
{
  kclass_t *Cl = C("restricted");
  kgcred_t *Amy = nullptr, *Bob = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  EXPECT_TRUE(KClassCheckAccess(Cl, Amy)); // no minimum template
  kjob_t Min{};
  Cl->L.JobMinimums[0] = &Min;
  EXPECT_TRUE(KClassCheckAccess(Cl, Amy)); // empty list
  kacl_t Acct{}, User{};
  Acct.Type = kaAcct;
  KUStrDup(&Acct.Name, "amy");
  Min.RequiredCredList = &Acct;
  EXPECT_FALSE(KClassCheckAccess(Cl, Amy)); // accounts alone refuse every user
  User.Type = kaUser;
  KUStrDup(&User.Name, "amy");
  Acct.Next = &User;
  EXPECT_TRUE(KClassCheckAccess(Cl, Amy));
  EXPECT_FALSE(KClassCheckAccess(Cl, Bob));
  EXPECT_FALSE(KClassCheckAccess(nullptr, Amy));
  Cl->L.JobMinimums[0] = nullptr;
  KUFree(&Acct.Name);
  KUFree(&User.Name);
}

TEST_F(KClassTest, ResourceManagerLimitsFallBackToTheGlobalPartition)
{
  kclass_t *Cl = C("rmq");
  kjob_t GMax{}, PMax{}, PMin{};
  GMax.Request.NC = 8;
  GMax.WCLimit = 3600;
  PMin.Request.NC = 2;
  Cl->RMLimit.JobMaximums[0] = &GMax;
  Cl->RMLimit.JobMaximums[5] = &PMax; // exists but holds no limits
  Cl->RMLimit.JobMinimums[3] = &PMin;
  struct Row { const char *Name; int Par, Attr, RC; long Want; };
  const Row Rows[] = {
    {"partition 3 falls back", 3, kcaMaxNodePerJob, SUCCESS, 8},
    {"zero value falls back", 5, kcaMaxWCLimitPerJob, SUCCESS, 3600},
    {"own minimum", 3, kcaMinNodePerJob, SUCCESS, 2},
    {"no minimum anywhere", 4, kcaMinNodePerJob, FAILURE, -5},
    {"other attribute", 0, kcaMessages, FAILURE, -5},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    long L = -5;
    EXPECT_EQ(R.RC, KClassGetEffectiveRMLimit(Cl, R.Par, R.Attr, &L));
    EXPECT_EQ(R.Want, L);
  }
  EXPECT_EQ(FAILURE, KClassGetEffectiveRMLimit(nullptr, 0, kcaMaxNodePerJob, nullptr));
  for (kjob_t *&J : Cl->RMLimit.JobMaximums)
    J = nullptr;
  for (kjob_t *&J : Cl->RMLimit.JobMinimums)
    J = nullptr;
}

TEST_F(KClassTest, ProcessorsPerNode)
{
  kclass_t *Cl = C("ppn");
  knode_t N1{}, N2{};
  KUStrCpy(N1.Name, "n1", KMAX_NAME);
  KUStrCpy(N2.Name, "n2", KMAX_NAME);
  EXPECT_EQ(0, KClassGetMaxProcPerNode(Cl, &N1)); // unset
  Cl->MaxProcPerNode = 4;
  Cl->PerNodeMaxProc.emplace_back("n2", 16);
  Cl->PerNodeMaxProc.emplace_back("n1", 0);
  EXPECT_EQ(4, KClassGetMaxProcPerNode(Cl, &N1));
  EXPECT_EQ(16, KClassGetMaxProcPerNode(Cl, &N2));
  EXPECT_EQ(0, KClassGetMaxProcPerNode(nullptr, &N1));
}


// The trigger table owns its triggers; classes, QoS, credentials and the scheduler only borrow
// them. Resetting the table must leave none of those lists pointing at a freed trigger.
class KTListResetBorrowersTest : public KCredFixture {
 protected:
  void TearDown() override
  {
    KTListReset();
    KCredFixture::TearDown();
  }
  // A bare trigger entered in the table and borrowed by *L.
  static void Borrow(karray_t **L, const char *Name)
  {
    auto *T = new ktrig_t{};
    KUStrDup(&T->TName, Name);
    T->IsExtant = TRUE;
    if (KTList.Array == nullptr) {
      ASSERT_EQ(SUCCESS, KUArrayListCreate(&KTList, sizeof(ktrig_t *), 4));
    }
    ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(&KTList, T));
    if (*L == nullptr) {
      *L = new karray_t{};
      ASSERT_EQ(SUCCESS, KUArrayListCreate(*L, sizeof(ktrig_t *), 4));
    }
    ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(*L, T));
  }
};

TEST_F(KTListResetBorrowersTest, TableResetEmptiesEveryBorrowedList)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("high", &Q));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  auto Tmpl = std::make_unique<kjob_t>();
  C->L.JobDefaults = Tmpl.get();
  Borrow(&C->TList, "1");
  Borrow(&C->L.JobDefaults->Triggers, "2");
  Borrow(&Q->TList, "3");
  Borrow(&U->TList, "4");
  Borrow(&KSched.TList, "5");
  KTListReset();
  EXPECT_EQ(nullptr, C->TList);
  EXPECT_EQ(nullptr, Tmpl->Triggers);
  C->L.JobDefaults = nullptr; // the test's own record
  EXPECT_EQ(nullptr, Q->TList);
  EXPECT_EQ(nullptr, U->TList);
  EXPECT_EQ(nullptr, KSched.TList);
  // The class is found again as it stands and takes new triggers.
  kclass_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Again));
  EXPECT_EQ(C, Again);
  Borrow(&Again->TList, "6");
  EXPECT_EQ(1, Again->TList->NumItems);
}

} // namespace
