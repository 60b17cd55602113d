#include "KOCredUsage.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "KUHash.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// A job with a user, group, account, class and QoS whose limit sets the tests fill. The
// per-pairing records are owned by the fixture, the tables only point at them.
class KOCredUsageTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    strcpy(U->Name, "u");
    strcpy(G->Name, "g");
    strcpy(A->Name, "a");
    strcpy(C->Name, "c");
    strcpy(Q->Name, "q");
    strcpy(DefU->Name, "DEFAULT");
    KSched.DefaultU = DefU.get();
    J->Credential = {U.get(), G.get(), A.get(), C.get(), Q.get()};
  }
  void TearDown() override
  {
    for (kcredl_t *L : {&U->L, &G->L, &A->L, &C->L, &Q->L})
      for (khash_t *T : {&L->UserActivePolicy, &L->GroupActivePolicy, &L->AcctActivePolicy,
                         &L->ClassActivePolicy, &L->QOSActivePolicy})
        KUHTFree(T, FALSE, nullptr);
    KSchedReset();
  }

  // A record kept in table T under Name.
  kpu_t *Entry(khash_t *T, const char *Name)
  {
    Records.push_back(std::make_unique<kpu_t>());
    KUHTAdd(T, Name, Records.back().get(), nullptr, nullptr);
    return Records.back().get();
  }

  kpu_t *Pick(KXMLOTypeEnum P, KXMLOTypeEnum S, kpu_t *Start = nullptr)
  {
    kpu_t *Out = Start;
    EXPECT_EQ(SUCCESS, KJobGetLimitStructures(J.get(), P, S, &Out));
    return Out;
  }

  std::unique_ptr<kgcred_t> U = std::make_unique<kgcred_t>(), G = std::make_unique<kgcred_t>(),
                            A = std::make_unique<kgcred_t>(), DefU = std::make_unique<kgcred_t>();
  std::unique_ptr<kclass_t> C = std::make_unique<kclass_t>();
  std::unique_ptr<kqos_t> Q = std::make_unique<kqos_t>();
  std::unique_ptr<kjob_t> J = std::make_unique<kjob_t>();
  std::vector<std::unique_ptr<kpu_t>> Records;
};

} // namespace

TEST_F(KOCredUsageTest, UserRecordsBySecondary)
{
  EXPECT_EQ(&U->L.ActivePolicy, Pick(kxoUser, kxoUser));

  // Only the default user's entry: it serves every user without one of its own.
  kpu_t *Def = Entry(&G->L.UserActivePolicy, "DEFAULT");
  EXPECT_EQ(Def, Pick(kxoUser, kxoGroup));
  kpu_t *Own = Entry(&G->L.UserActivePolicy, "u");
  EXPECT_EQ(Own, Pick(kxoUser, kxoGroup));

  // No entry at all leaves the caller's value.
  kpu_t Mark{};
  EXPECT_EQ(&Mark, Pick(kxoUser, kxoAcct, &Mark));
  kpu_t *ByQ = Entry(&Q->L.UserActivePolicy, "u");
  EXPECT_EQ(ByQ, Pick(kxoUser, kxoQOS));
}

TEST_F(KOCredUsageTest, UsersRecordForACredentialAppliesWhateverTheSecondary)
{
  kpu_t *UsersG = Entry(&U->L.GroupActivePolicy, "g");
  // Replaces the group's own record.
  EXPECT_EQ(UsersG, Pick(kxoGroup, kxoGroup));
  EXPECT_EQ(UsersG, Pick(kxoGroup, kxoAcct));

  // The account keeps a record for g but no per-user table: not consulted.
  kpu_t *AcctG = Entry(&A->L.GroupActivePolicy, "g");
  EXPECT_EQ(UsersG, Pick(kxoGroup, kxoAcct));
  // With a per-user table the account's record for g replaces the user's.
  Entry(&A->L.UserActivePolicy, "someone");
  EXPECT_EQ(AcctG, Pick(kxoGroup, kxoAcct));
}

TEST_F(KOCredUsageTest, StepOrderPerPrimaryType)
{
  // The user's record for the primary wins over the primary's own record. A secondary's
  // record for the primary counts once that secondary also keeps per-user records; it comes
  // after the user's step (and so wins) for every secondary but a group.
  struct Row {
    const char *Name;
    KXMLOTypeEnum P, S;
    kcredl_t *Sec;
    khash_t kcredl_t::*ForP;
    const char *PName;
    bool SecondaryWins;
  };
  const Row Rows[] = {
      {"class seen from group", kxoClass, kxoGroup, &G->L, &kcredl_t::ClassActivePolicy, "c",
       false},
      {"qos seen from class", kxoQOS, kxoClass, &C->L, &kcredl_t::QOSActivePolicy, "q", true},
      {"account seen from qos", kxoAcct, kxoQOS, &Q->L, &kcredl_t::AcctActivePolicy, "a", true},
      {"group seen from account", kxoGroup, kxoAcct, &A->L, &kcredl_t::GroupActivePolicy, "g",
       true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kpu_t *Users = Entry(&(U->L.*R.ForP), R.PName);
    EXPECT_EQ(Users, Pick(R.P, R.S));
    kpu_t *Sec = Entry(&(R.Sec->*R.ForP), R.PName);
    EXPECT_EQ(Users, Pick(R.P, R.S)) << "no per-user table on the secondary yet";
    Entry(&R.Sec->UserActivePolicy, "x");
    EXPECT_EQ(R.SecondaryWins ? Sec : Users, Pick(R.P, R.S));
  }
}

TEST_F(KOCredUsageTest, JobWithoutTheCredentialGetsNothing)
{
  J->Credential.C = nullptr;
  kpu_t Mark{};
  EXPECT_EQ(&Mark, Pick(kxoClass, kxoClass, &Mark));
  EXPECT_EQ(SUCCESS, KJobGetLimitStructures(nullptr, kxoUser, kxoUser, nullptr));
}

TEST_F(KOCredUsageTest, UsageDefaultAndOverrideForJobsAndReservations)
{
  kpu_t Over{}, RsvU{}, RsvDef{};
  Q->L.OverrideActivePolicy = &Over;
  kpu_t *Usage = nullptr, *Def = nullptr, *Ovr = nullptr;
  ASSERT_EQ(SUCCESS, KOGetCredUsage(J.get(), kxoJob, kxoUser, kxoUser, &Usage, &Def, &Ovr));
  EXPECT_EQ(&U->L.ActivePolicy, Usage);
  EXPECT_EQ(&DefU->L.ActivePolicy, Def);
  EXPECT_EQ(&Over, Ovr);

  J->Credential.Q = nullptr;
  ASSERT_EQ(SUCCESS, KOGetCredUsage(J.get(), kxoJob, kxoUser, kxoUser, &Usage, &Def, &Ovr));
  EXPECT_EQ(nullptr, Ovr);

  krsv_t R{};
  R.U = U.get();
  R.Q = Q.get();
  U->L.RsvActivePolicy = &RsvU;
  DefU->L.RsvActivePolicy = &RsvDef;
  ASSERT_EQ(SUCCESS, KOGetCredUsage(&R, kxoRsv, kxoNONE, kxoUser, &Usage, &Def, &Ovr));
  EXPECT_EQ(&RsvU, Usage);
  EXPECT_EQ(&RsvDef, Def);
  EXPECT_EQ(&Over, Ovr);
  kpu_t RsvG{};
  R.G = G.get();
  G->L.RsvActivePolicy = &RsvG;
  ASSERT_EQ(SUCCESS, KOGetCredUsage(&R, kxoRsv, kxoNONE, kxoGroup, &Usage, &Def, &Ovr));
  EXPECT_EQ(&RsvG, Usage);
  EXPECT_EQ(nullptr, Def) << "no default group";
  G->L.RsvActivePolicy = nullptr;
  ASSERT_EQ(SUCCESS, KOGetCredUsage(&R, kxoRsv, kxoNONE, kxoClass, &Usage, &Def, &Ovr));
  EXPECT_EQ(nullptr, Usage);
  EXPECT_EQ(nullptr, Def);
  U->L.RsvActivePolicy = nullptr;
  DefU->L.RsvActivePolicy = nullptr;
  Q->L.OverrideActivePolicy = nullptr;

  // A missing default output fails after the usage output was cleared.
  Usage = &RsvU;
  EXPECT_EQ(FAILURE, KOGetCredUsage(J.get(), kxoJob, kxoUser, kxoUser, &Usage, nullptr, nullptr));
  EXPECT_EQ(nullptr, Usage);
}
