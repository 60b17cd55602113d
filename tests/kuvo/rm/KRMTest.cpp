// The lookups and state changes over the resource-manager table (core library).
#include "KRM.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Exercises the functions that find records in the KRM table, change a manager's state and report
// managers down, on records written straight into the global array. Each test starts with an
// emptied table and a fixed clock, then fills chosen slots through Put, which does not go through
// KRMCreate. The slot numbers matter: a look-up walks up from slot 0, passes over released slots
// and ends at the first one never used. The array is shared, so it is emptied again after each
// test.
class KRMTableTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KRMTableReset();
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    KRMTableReset();
    KSchedReset();
  }
  // Fills slot I as a typed record named Name.
  static krm_t *Put(int I, const char *Name, KRMTypeEnum Type = krmtPBS)
  {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = Type;
    return R;
  }
};

TEST_F(KRMTableTest, FindIgnoresCaseAndSkipsReleasedAndUntypedSlots)
{
  Put(0, "Alpha");
  krm_t *Released = Put(1, "beta");
  // A first character of 1 marks a released slot, which the walk steps over, while an empty name
  // marks a slot never used, which ends it. The search for beta therefore goes on from slot 1 to
  // slot 3.
  Released->Name[0] = '\1';
  Put(2, "gamma", krmtNONE);
  krm_t *Beta = Put(3, "beta");
  Put(5, "after-gap"); // slot 4 never used: the walk ends there

  struct Row { const char *Name, *In; krm_t *Want; };
  const Row Rows[] = {
    {"case differs", "ALPHA", &KRM[0]},   {"released slot passed over", "beta", Beta},
    {"untyped slot is no match", "gamma", nullptr}, {"walk stops at unused slot", "after-gap", nullptr},
    {"empty name", "", nullptr},           {"unknown", "delta", nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Preset to a slot that is no row's answer, so a failed look-up that left the pointer alone
    // would show.
    krm_t *Got = &KRM[7];
    EXPECT_EQ(R.Want != nullptr ? SUCCESS : FAILURE, KRMFind(R.In, &Got));
    EXPECT_EQ(R.Want, Got) << "the result is cleared on failure";
  }
  EXPECT_EQ(FAILURE, KRMFind(nullptr, nullptr));
}

TEST_F(KRMTableTest, FindByPeerPrefersInboundRecordOverClientName)
{
  // The client-name match sits in the earlier slot on purpose: taking the first match of either
  // kind would give slot 0 instead of the inbound record in slot 1.
  krm_t *ByClient = Put(0, "west-link", krmtKuvo);
  KUStrCpy(ByClient->ClientName, "West", sizeof(ByClient->ClientName));
  krm_t *Inbound = Put(1, "west.inbound", krmtKuvo);

  krm_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KRMFindByPeer("PEER:west", &R, FALSE));
  EXPECT_EQ(Inbound, R) << "the '.INBOUND' record is found before a client-name match";

  Inbound->Name[0] = '\1';
  ASSERT_EQ(SUCCESS, KRMFindByPeer("west", &R, FALSE));
  EXPECT_EQ(ByClient, R);

  // Client-only: the candidate must carry the client flag.
  EXPECT_EQ(FAILURE, KRMFindByPeer("west", &R, TRUE));
  EXPECT_EQ(nullptr, R);
  // The record and the name stay the same, so this flag alone turns the refusal above into a
  // match.
  bmset(&ByClient->Flags, krmfClient);
  EXPECT_EQ(SUCCESS, KRMFindByPeer("west", &R, TRUE));

  // A template is never real, so never a peer's record.
  bmset(&ByClient->Flags, krmfTemplate);
  EXPECT_EQ(FAILURE, KRMFindByPeer("west", &R, FALSE));
  EXPECT_EQ(FAILURE, KRMFindByPeer("peer:", &R, FALSE));
}

// The one-walk form of two look-ups: the first plain match and the first suffixed one, each
// as a look-up of its own name would find it, wherever they stand in the table.
TEST_F(KRMTableTest, FindWithSuffixGivesBothFirstMatchesInOneWalk)
{
  Put(0, "east.INBOUND");
  krm_t *Gone = Put(1, "west");
  Gone->Name[0] = '\1';
  Put(2, "west.inbound", krmtNONE);
  krm_t *West = Put(3, "West");
  Put(4, "west");          // a second plain one: the first stays the answer
  krm_t *WestIn = Put(5, "WEST.Inbound");
  Put(6, "west.inbound");  // a second suffixed one too
  Put(7, "westerly");
  Put(8, "east.inbound");  // and one of a name without a plain record
  Put(10, "north");        // slot 9 never used: the walk ends there

  struct Row { const char *Name, *In, *Suffix; krm_t *Plain, *Suffixed; };
  // For "west" the walk passes slot 1 (released) and slot 2 (untyped), takes slot 3 as the plain
  // match and slot 5 as the suffixed one, and lets neither slot 4 nor slot 6 replace them. With an
  // empty suffix both results name the same record.
  const Row Rows[] = {
      {"both, the first of each", "west", ".inbound", West, WestIn},
      {"case of name and suffix ignored", "WeSt", ".INBOUND", West, WestIn},
      {"suffixed only: the first", "east", ".inbound", nullptr, &KRM[0]},
      {"a longer name is no plain match", "wes", ".inbound", nullptr, nullptr},
      {"the plain record ahead of its suffixed one", "east.inbound", "", &KRM[0], &KRM[0]},
      {"past the unused slot nothing", "north", ".inbound", nullptr, nullptr},
      {"empty suffix is the plain name", "westerly", "", &KRM[7], &KRM[7]},
      {"the name with the suffix given whole", "west.inbound", "", WestIn, WestIn},
      {"unknown", "south", ".inbound", nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krm_t *P = &KRM[11], *S = &KRM[11];
    // Unlike KRMFind, this succeeds even when neither record exists, so a caller has to test the
    // two pointers; failure is kept for an empty or null name and a null suffix.
    EXPECT_EQ(SUCCESS, KRMFindWithSuffix(R.In, R.Suffix, &P, &S));
    EXPECT_EQ(R.Plain, P);
    EXPECT_EQ(R.Suffixed, S);
  }
  krm_t *P = &KRM[11], *S = &KRM[11];
  EXPECT_EQ(FAILURE, KRMFindWithSuffix("", ".inbound", &P, &S));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(nullptr, S);
  EXPECT_EQ(FAILURE, KRMFindWithSuffix(nullptr, ".inbound", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRMFindWithSuffix("west", nullptr, &P, nullptr));
}

TEST_F(KRMTableTest, SetStateFollowsTheTransitionTable)
{
  // Rows: from; columns: to Active, Configured, Corrupt, Disabled, Down.
  const KRMStateEnum To[] = {krmsActive, krmsConfigured, krmsCorrupt, krmsDisabled, krmsDown};
  struct Row { KRMStateEnum From; bool Allowed[5]; };
  // The table is not symmetric: Disabled may go to Configured, but Configured may not go to
  // Disabled. Corrupt and Down cannot reach each other, and a state never moves to itself.
  const Row Rows[] = {
    {krmsNONE, {true, true, true, true, true}},
    {krmsActive, {false, true, true, true, true}},
    {krmsConfigured, {true, false, true, false, true}},
    {krmsCorrupt, {true, true, false, true, false}},
    {krmsDisabled, {true, true, true, false, true}},
    {krmsDown, {true, true, false, true, false}},
  };
  krm_t *R = Put(0, "pbs");
  for (const Row &Rw : Rows) {
    for (int I = 0; I < 5; I++) {
      SCOPED_TRACE(std::string(KRMState[Rw.From]) + " -> " + KRMState[To[I]]);
      R->State = Rw.From;
      // A value unlike the clock, so the check below can tell a stamped change from a refused one,
      // which must leave the time alone.
      R->StateMTime = 5;
      EXPECT_EQ(SUCCESS, KRMSetState(R, To[I])) << "a refused change still succeeds";
      // The state alone is not enough: after Active to Active it equals the target although
      // nothing moved, so the starting state is compared too, and the time must still be 5.
      const bool Moved = R->State == To[I] && Rw.From != To[I];
      EXPECT_EQ(Rw.Allowed[I], Moved);
      EXPECT_EQ(Moved ? 1700000000UL : 5UL, R->StateMTime);
    }
  }
  R->State = krmsActive;
  EXPECT_EQ(SUCCESS, KRMSetState(R, krmsNONE));
  EXPECT_EQ(krmsActive, R->State) << "a request for NONE changes nothing";
  EXPECT_EQ(FAILURE, KRMSetState(nullptr, krmsDown));
}

TEST_F(KRMTableTest, AnyDownCountsOnlyRealManagers)
{
  krm_t *A = Put(0, "a");
  krm_t *T = Put(1, "template");
  EXPECT_EQ(FALSE, KRMAnyDown());
  T->State = krmsDown;
  bmset(&T->Flags, krmfTemplate);
  EXPECT_EQ(FALSE, KRMAnyDown()) << "a template is never reported down";
  A->State = krmsDown;
  EXPECT_EQ(TRUE, KRMAnyDown());
  // Both records still have the state Down here, one a template and the other released, and
  // neither counts.
  A->Name[0] = '\1';
  EXPECT_EQ(FALSE, KRMAnyDown()) << "a released slot is not real";
}

TEST_F(KRMTableTest, CreateAndPredicatesHandleMissingArguments)
{
  krm_t R{};
  EXPECT_EQ(FAILURE, KRMCreate("x", nullptr));
  KUStrCpy(R.Name, "old", sizeof(R.Name));
  EXPECT_EQ(SUCCESS, KRMCreate("", &R));
  EXPECT_STREQ("old", R.Name) << "an empty name leaves the name";
  // Longer than the name buffer; the result keeps KMAX_NAME - 1 characters, which leaves the last
  // byte for the terminator.
  const std::string Long(80, 'n');
  EXPECT_EQ(SUCCESS, KRMCreate(Long.c_str(), &R));
  EXPECT_EQ(std::string(KMAX_NAME - 1, 'n'), R.Name) << "cut to the buffer";

  EXPECT_EQ(FALSE, KRMIgnoreNodeStateInfo(nullptr));
  bmset(&R.RTypes, krmrtCompute);
  EXPECT_EQ(FALSE, KRMIgnoreNodeStateInfo(&R));
  // The compute type set earlier stays, so provisioning decides the answer even for a manager that
  // has both.
  bmset(&R.RTypes, krmrtProvisioning);
  EXPECT_EQ(TRUE, KRMIgnoreNodeStateInfo(&R));
}
