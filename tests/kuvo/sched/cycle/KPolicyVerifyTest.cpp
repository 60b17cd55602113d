/*
 * Checks that KJobVerifyPolicyStructures spreads limits set for the DEFAULT credentials to the
 * credentials of a job. In a pairing table, the DEFAULT entry of a type gives rise to an inherited
 * entry for the job's credential of that type, while a configured entry is left alone. Generic
 * limits of a default credential are merged into the job's own credential. The fixture wires five
 * credentials and five defaults, all fixture members, into the job and KSched, and must take them
 * out again before it ends.
 */
#include "KPolicyVerify.h"

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KCredGen.h"
#include "KPolicy.h"
#include "KUHash.h"
#include "KUMem.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// A job with every credential, and a DEFAULT credential of every type in KSched.
class KPolicyVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    strcpy(U.Name, "alice");
    strcpy(G.Name, "staff");
    strcpy(A.Name, "physics");
    strcpy(C.Name, "batch");
    strcpy(Q.Name, "high");
    strcpy(DU.Name, "DEFAULT");
    strcpy(DG.Name, "DEFAULT");
    strcpy(DA.Name, "DEFAULT");
    strcpy(DC.Name, "DEFAULT");
    strcpy(DQ.Name, "DEFAULT");
    // The job's credentials and the defaults alike start with -1 limits and no generic table, so
    // whatever a test finds later was put there by the test or by the verify call.
    for (kcredl_t *L : Limits())
      KPUInitialize(&L->ActivePolicy);
    KSched.DefaultU = &DU;
    KSched.DefaultG = &DG;
    KSched.DefaultA = &DA;
    KSched.DefaultC = &DC;
    KSched.DefaultQ = &DQ;
    J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
    strcpy(J.Name, "job.1");
  }
  void TearDown() override
  {
    // The job lets go of its credentials before their limits are destroyed. KSched outlives the
    // fixture, so its default pointers to fixture members must be reset before those members go.
    J.Credential = kcred_t{};
    for (kcredl_t *L : Limits())
      KLimitDestroy(*L);
    KSchedReset();
  }
  std::array<kcredl_t *, 10> Limits()
  {
    return {&U.L, &G.L, &A.L, &C.L, &Q.L, &DU.L, &DG.L, &DA.L, &DC.L, &DQ.L};
  }

  // The entry under Name in L's pairing table for type OType; null when absent.
  static kpu_t *Entry(kcredl_t *L, KXMLOTypeEnum OType, KLimitTypeEnum LT, const char *Name)
  {
    void *V = nullptr;
    // Any limit type other than klIdle selects the active table.
    if (KUHTGet(KLimitGetPairTable(L, OType, LT == klIdle), Name, &V, nullptr) == FAILURE)
      return nullptr;
    return static_cast<kpu_t *>(V);
  }

  // Makes the entry of O (type OType) in L's pairing table, with MAXJOB limits Soft/Hard.
  static kpu_t *SetEntry(kcredl_t *L, void *O, KXMLOTypeEnum OType, KLimitTypeEnum LT,
                         long Soft, long Hard)
  {
    kpu_t *P = nullptr;
    // ASSERT macros need a void function, so the failure is recorded with EXPECT and the null test
    // below keeps the helper from writing through a null pointer.
    EXPECT_EQ(SUCCESS, KLimitGetKPU(L, O, OType, LT, &P));
    if (P == nullptr)
      return nullptr;
    P->SLimit[kptMaxJob][0] = Soft;
    P->HLimit[kptMaxJob][0] = Hard;
    // FALSE marks the entry as configured. The verify call decides by this mark whether it may
    // overwrite an entry.
    P->Inherited = FALSE;
    return P;
  }

  // Adds a generic limit entry to P (creating its table).
  static void GLimit(kpu_t *P, const char *Name, long Hard)
  {
    if (P->GLimit == nullptr) {
      P->GLimit = new khash_t{};
      KUHTCreate(P->GLimit, -1);
    }
    kgpu_t *E = (kgpu_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t));
    KGPUInitialize(E);
    E->HLimit[0] = Hard;
    KUHTAddCI(P->GLimit, Name, E, nullptr, KUFree);
  }

  static long GHard(const kpu_t *P, const char *Name)
  {
    void *V = nullptr;
    // -999 means that no such entry exists. It differs from -1, which an existing entry without a
    // limit would return.
    if (P == nullptr || P->GLimit == nullptr ||
        KUHTGetCI(P->GLimit, Name, &V, nullptr) == FAILURE)
      return -999;
    return static_cast<const kgpu_t *>(V)->HLimit[0];
  }

  kgcred_t U{}, G{}, A{}, DU{}, DG{}, DA{};
  kclass_t C{}, DC{};
  kqos_t Q{}, DQ{};
  kjob_t J;
};

} // namespace

TEST_F(KPolicyVerifyTest, DefaultEntryMakesAnInheritedEntryForTheJobsUser)
{
  SetEntry(&G.L, &DU, kxoUser, klActive, 3, 5);
  EXPECT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  const kpu_t *P = Entry(&G.L, kxoUser, klActive, "alice");
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(TRUE, P->Inherited);
  EXPECT_EQ(3, P->SLimit[kptMaxJob][0]);
  EXPECT_EQ(5, P->HLimit[kptMaxJob][0]);
  // The source entry must not be marked inherited itself, or it would no longer count as
  // configured.
  EXPECT_EQ(FALSE, Entry(&G.L, kxoUser, klActive, "DEFAULT")->Inherited)
      << "the DEFAULT entry stays a configured entry";
  EXPECT_EQ(nullptr, Entry(&G.L, kxoUser, klIdle, "alice")) << "no idle DEFAULT entry";
}

TEST_F(KPolicyVerifyTest, ConfiguredEntryIsNeverTouched)
{
  SetEntry(&G.L, &DU, kxoUser, klActive, 3, 5);
  // Both a DEFAULT and an own entry exist, with different limits, so 8 and 9 can only come from
  // the configured entry.
  SetEntry(&G.L, &U, kxoUser, klActive, 8, 9);
  EXPECT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  const kpu_t *P = Entry(&G.L, kxoUser, klActive, "alice");
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(FALSE, P->Inherited);
  EXPECT_EQ(8, P->SLimit[kptMaxJob][0]);
  EXPECT_EQ(9, P->HLimit[kptMaxJob][0]);
}

TEST_F(KPolicyVerifyTest, InheritedEntryFollowsAChangedDefaultAndKeepsItsUsage)
{
  kpu_t *D = SetEntry(&C.L, &DA, kxoAcct, klIdle, 3, 5);
  ASSERT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  kpu_t *P = Entry(&C.L, kxoAcct, klIdle, "physics");
  ASSERT_NE(nullptr, P);
  // Usage is raised after the first verify to show that the refresh rewrites limits, from 3/5 to
  // 10/20, without dropping the count of 2 already charged to the entry.
  P->Usage[kptMaxJob][0] = 2;
  D->SLimit[kptMaxJob][0] = 10;
  D->HLimit[kptMaxJob][0] = 20;
  KCredSettingsChanged(); // as every writer of limits does
  ASSERT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  EXPECT_EQ(P, Entry(&C.L, kxoAcct, klIdle, "physics")) << "refreshed in place";
  EXPECT_EQ(10, P->SLimit[kptMaxJob][0]);
  EXPECT_EQ(20, P->HLimit[kptMaxJob][0]);
  EXPECT_EQ(2, P->Usage[kptMaxJob][0]);
  EXPECT_EQ(TRUE, P->Inherited);
}

// Every pairing of two of the job's credentials, active and idle: the DEFAULT entry in Y's
// table for X's type (limits unique to the pairing) reaches X's entry in that table.
TEST_F(KPolicyVerifyTest, EveryPairingOfTheJobsCredentialsIsMade)
{
  struct Cred {
    const char *Name;
    // The credentials have three different types, so they are held as void pointers, together with
    // the default object of the same type.
    void *O, *D;
    kcredl_t *L;
    KXMLOTypeEnum OType;
  } const Creds[] = {
      {"user", &U, &DU, &U.L, kxoUser},  {"group", &G, &DG, &G.L, kxoGroup},
      {"account", &A, &DA, &A.L, kxoAcct}, {"class", &C, &DC, &C.L, kxoClass},
      {"qos", &Q, &DQ, &Q.L, kxoQOS},
  };
  // Five credentials, four partners and two limit types make 40 entries. Each gets its own pair,
  // from 100/101 to 178/179, so limits taken from a wrong table or type cannot match.
  long Limit = 100;
  for (const Cred &Y : Creds)
    for (const Cred &X : Creds)
      for (KLimitTypeEnum LT : {klActive, klIdle})
        if (&X != &Y)
          SetEntry(Y.L, X.D, X.OType, LT, Limit, Limit + 1), Limit += 2;

  ASSERT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));

  // The numbers are not stored, so this loop must visit the pairings in the same order as the one
  // above to arrive at the same values.
  Limit = 100;
  for (const Cred &Y : Creds)
    for (const Cred &X : Creds)
      for (KLimitTypeEnum LT : {klActive, klIdle}) {
        if (&X == &Y)
          continue;
        SCOPED_TRACE(std::string(X.Name) + " within " + Y.Name +
                     ((LT == klIdle) ? " (idle)" : " (active)"));
        // The cast works because the name sits at the start of kgcred_t, kclass_t and kqos_t
        // alike.
        const kpu_t *P = Entry(Y.L, X.OType, LT, static_cast<const char *>(X.O));
        ASSERT_NE(nullptr, P);
        EXPECT_EQ(TRUE, P->Inherited);
        EXPECT_EQ(Limit, P->SLimit[kptMaxJob][0]);
        EXPECT_EQ(Limit + 1, P->HLimit[kptMaxJob][0]);
        Limit += 2;
      }
}

TEST_F(KPolicyVerifyTest, MissingCredentialsAreSkippedAndTheRestIsMade)
{
  SetEntry(&A.L, &DU, kxoUser, klActive, 1, 2);  // user within the account: made
  SetEntry(&U.L, &DQ, kxoQOS, klActive, 3, 4);   // QoS within the user: no QoS
  SetEntry(&U.L, &DC, kxoClass, klActive, 5, 6); // class within the user: no class
  J.Credential.C = nullptr;
  J.Credential.Q = nullptr;
  ASSERT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  const kpu_t *P = Entry(&A.L, kxoUser, klActive, "alice");
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(2, P->HLimit[kptMaxJob][0]);
  // -1 tells a table that was never set up from one that holds no entry, both of which would fail
  // the test.
  EXPECT_EQ(1, KUHTIsInitialized(&U.L.QOSActivePolicy) ? U.L.QOSActivePolicy.NumItems : -1)
      << "only the DEFAULT entry";
  EXPECT_EQ(1, U.L.ClassActivePolicy.NumItems) << "only the DEFAULT entry";
  EXPECT_EQ(nullptr, Entry(&C.L, kxoUser, klActive, "alice"))
      << "the class record is not the job's";
}

TEST_F(KPolicyVerifyTest, DefaultGenericLimitsMergeIntoTheCredential)
{
  GLimit(&DU.L.ActivePolicy, "gpu", 4);
  GLimit(&DU.L.ActivePolicy, "license", 2);
  GLimit(&U.L.ActivePolicy, "gpu", 8);
  // The idle policy is held by pointer and starts out null, so the default's must be created
  // first. The user's stays null to show that the verify call makes it.
  ASSERT_EQ(SUCCESS, KPUCreate(&DU.L.IdlePolicy));
  GLimit(DU.L.IdlePolicy, "scratch", 7);
  ASSERT_EQ(nullptr, U.L.IdlePolicy);

  ASSERT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  EXPECT_EQ(8, GHard(&U.L.ActivePolicy, "gpu")) << "an entry already there keeps its limit";
  EXPECT_EQ(2, GHard(&U.L.ActivePolicy, "license"));
  ASSERT_NE(nullptr, U.L.IdlePolicy) << "made for the default's idle generic limits";
  EXPECT_EQ(7, GHard(U.L.IdlePolicy, "scratch"));
  EXPECT_EQ(nullptr, G.L.IdlePolicy) << "the default group has no idle generic limits";
}

TEST_F(KPolicyVerifyTest, JobOfTheDefaultCredentialLeavesTheDefaultEntryConfigured)
{
  SetEntry(&G.L, &DU, kxoUser, klActive, 3, 5);
  // The job's user is now the DEFAULT object, so source and target are the same entry. Copying it
  // onto itself would mark it inherited.
  J.Credential.U = &DU;
  ASSERT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  const kpu_t *P = Entry(&G.L, kxoUser, klActive, "DEFAULT");
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(FALSE, P->Inherited);
  EXPECT_EQ(1, G.L.UserActivePolicy.NumItems);
}

TEST_F(KPolicyVerifyTest, NoDefaultsOrNoJobChangeNothing)
{
  SetEntry(&G.L, &DU, kxoUser, klActive, 3, 5);
  // The DEFAULT entry is still in the group's table. Without a default user in KSched it is not
  // used.
  KSched.DefaultU = nullptr;
  EXPECT_EQ(SUCCESS, KJobVerifyPolicyStructures(&J));
  EXPECT_EQ(nullptr, Entry(&G.L, kxoUser, klActive, "alice"));
  EXPECT_EQ(SUCCESS, KJobVerifyPolicyStructures(nullptr));
}
