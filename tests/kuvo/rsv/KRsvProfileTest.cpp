/*
 * Checks the reservation profile table and how a profile's settings reach a reservation or a
 * standing reservation. A test fills a profile from Prof, hands it to KRsvProfileAdd, then applies
 * it through KRsvFromProfile, a PROFILE= configuration line, KUIRsvInitialize or the directory
 * calls. KRsvFromProfile takes one target and null for the other, and the two kinds of target
 * accept different sets of fields. The tables involved are global, so the fixture empties them
 * after each test.
 */
#include "KRsvProfile.h"

#include <string>

#include "KACL.h"
#include "KCred.h"
#include "KRsv.h"
#include "KRsvDir.h"
#include "KRsvTestModel.h"
#include "KSRConfig.h"
#include "KSRTable.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvProfileTest : public KRsvTest {
 protected:
  void TearDown() override
  {
    // Standing reservations and profiles go before the base teardown, and credentials go last
    // because U and A in those objects point into the credential table.
    KSRFreeTable();
    KRsvProfileReset();
    KRsvTest::TearDown();
    KCredTableReset();
  }
  // A new profile named Name (owned by the caller until added).
  static krsv_t *Prof(const char *Name)
  {
    krsv_t *P = new krsv_t();
    KUStrCpy(P->Name, Name, sizeof(P->Name));
    return P;
  }
};

TEST_F(KRsvProfileTest, TableHoldsThirtyTwoAndFindsByExactName)
{
  // Fills every slot with p0 to p31, so the next add has to fail for lack of room.
  for (int I = 0; I < KMAX_RSVPROFILE; I++)
    ASSERT_EQ(SUCCESS, KRsvProfileAdd(Prof(("p" + std::to_string(I)).c_str())));
  krsv_t *Extra = Prof("extra");
  EXPECT_EQ(FAILURE, KRsvProfileAdd(Extra));
  // A refused profile still belongs to the caller. KRsvDestroy releases its contents through the
  // copy Tmp, so Extra keeps the address that delete needs.
  krsv_t *Tmp = Extra;
  KRsvDestroy(&Tmp, FALSE);
  delete Extra;
  EXPECT_EQ(FAILURE, KRsvProfileAdd(nullptr));

  krsv_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KRsvProfileFind("p31", &P));
  EXPECT_STREQ("p31", P->Name);
  // Prof does not set MTime, so the stamp comes from the table calls.
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), P->MTime);
  struct Row {
    const char *Name, *Look;
  };
  // Kept aside because each failed lookup below nulls P, and every row needs a non-null value to
  // start from.
  krsv_t *const Found = P;
  for (const Row &W : {Row{"other case", "P31"}, Row{"prefix", "p"}, Row{"longer", "p310"},
                       Row{"empty", ""}, Row{"absent", "extra"}}) {
    SCOPED_TRACE(W.Name);
    P = Found; // a stale value must be cleared
    EXPECT_EQ(FAILURE, KRsvProfileFind(W.Look, &P));
    EXPECT_EQ(nullptr, P);
  }
  EXPECT_EQ(FAILURE, KRsvProfileFind(nullptr, &P));
}

// The reservation starts with values of its own, so the checks tell apart three outcomes: replaced
// by the profile, kept because the profile's value is 0, and filled in where nothing was set.
TEST_F(KRsvProfileTest, ProfileSettingsReachTheReservation)
{
  kgcred_t *U = nullptr;
  KUserAdd("alice", &U);
  krsv_t *P = Prof("maint");
  KUStrDup(&P->Label, "lbl");
  KUStrDup(&P->RsvGroup, "grp");
  KUStrDup(&P->Comment, "weekly");
  KUStrDup(&P->HostExp, "n[1-4]");
  bmset(&P->Flags, krfIgnState);
  bmset(&P->ReqFBM, 3);
  // One entry more than KMAX_RSV_LIST, zero-filled, so that a null pointer ends even a full list.
  P->RsvAList = static_cast<char **>(kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, sizeof(char *)));
  KUStrDup(&P->RsvAList[0], "a1");
  KUStrDup(&P->RsvAList[1], "a2");
  KACLSet(&P->ACL, kaUser, "bob", kcmpEQ, 0, nullptr, FALSE);
  P->ReqTC = 8;
  P->Duration = 0; // not above 0: the reservation keeps its own
  P->EndTime = KTEST_NOW + 7200;
  P->U = U;
  P->MaxJob = 3;
  P->EnforceHostExp = TRUE;
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(P));

  krsv_t *R = Rsv("r1");
  bmset(&R->Flags, krfCharge); // replaced by the profile's flags
  // Bit 5 must be gone afterwards: the profile's feature bits replace the old ones and are not
  // merged with them.
  bmset(&R->ReqFBM, 5);
  R->Duration = 600;
  R->ReqTC = 2;
  // Replaced by "weekly", since a comment in the profile wins over the reservation's own.
  KUStrDup(&R->Comment, "own");
  ASSERT_EQ(SUCCESS, KRsvFromProfile(R, nullptr, P));
  EXPECT_STREQ("maint", R->Profile);
  EXPECT_STREQ("lbl", R->Label);
  EXPECT_STREQ("grp", R->RsvGroup);
  EXPECT_STREQ("weekly", R->Comment);
  EXPECT_STREQ("n[1-4]", R->HostExp);
  // Nothing in the test sets this field; applying a profile that has a host expression turns it
  // on.
  EXPECT_EQ(TRUE, R->HostExpIsSpecified);
  EXPECT_EQ(TRUE, bmisset(&R->Flags, krfIgnState));
  EXPECT_EQ(FALSE, bmisset(&R->Flags, krfCharge));
  EXPECT_EQ(TRUE, bmisset(&R->ReqFBM, 3));
  EXPECT_EQ(FALSE, bmisset(&R->ReqFBM, 5));
  ASSERT_NE(nullptr, R->RsvAList);
  EXPECT_STREQ("a1", R->RsvAList[0]);
  EXPECT_STREQ("a2", R->RsvAList[1]);
  EXPECT_EQ(nullptr, R->RsvAList[2]);
  EXPECT_NE(R->RsvAList[0], P->RsvAList[0]); // copies, not shared
  kacl_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KACLGet(R->ACL, kaUser, &E));
  // The profile's 8 is above 0 and replaces the 2, while its Duration of 0 leaves the 600 alone.
  EXPECT_EQ(8, R->ReqTC);
  EXPECT_EQ(600, R->Duration);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), R->StartTime); // profile start 0: kept
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 7200), R->EndTime);
  EXPECT_EQ(U, R->U);
  EXPECT_EQ(3, R->MaxJob);
  EXPECT_EQ(TRUE, R->EnforceHostExp);
}

// With krfApplyProfResources set on the target beforehand, the profile's krfSystemJob is held
// back, yet its other flag, krfIgnState, still arrives. Both rows use the same profile, so
// applying it must not change it.
TEST_F(KRsvProfileTest, ResourcesOnlyReservationKeepsOutTheSystemJob)
{
  krsv_t *P = Prof("sj");
  bmset(&P->Flags, krfSystemJob);
  bmset(&P->Flags, krfIgnState);
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(P));
  struct Row {
    const char *Name;
    bool ApplyRes;
    kbool_t WantSysJob;
  };
  for (const Row &W : {Row{"plain", false, TRUE}, Row{"resources only", true, FALSE}}) {
    SCOPED_TRACE(W.Name);
    krsv_t *R = Rsv(W.ApplyRes ? "r2" : "r1");
    if (W.ApplyRes)
      bmset(&R->Flags, krfApplyProfResources);
    ASSERT_EQ(SUCCESS, KRsvFromProfile(R, nullptr, P));
    EXPECT_EQ(W.WantSysJob, bmisset(&R->Flags, krfSystemJob));
    EXPECT_EQ(TRUE, bmisset(&R->Flags, krfIgnState));
  }
}

// Mirrors the reservation test for the other target. Label and MaxJob are set in the profile to
// show which settings this target does not take, and SysJobTemplate is one it does take.
TEST_F(KRsvProfileTest, ProfileSettingsReachTheStandingReservation)
{
  kgcred_t *U = nullptr, *A = nullptr;
  KUserAdd("alice", &U);
  KAcctAdd("acct1", &A);
  krsv_t *P = Prof("maint");
  KUStrDup(&P->RsvGroup, "grp");
  KUStrDup(&P->Comment, "weekly");
  KUStrDup(&P->HostExp, "n[1-4]");
  KUStrDup(&P->SysJobTemplate, "sjt");
  KUStrDup(&P->Label, "lbl"); // not a standing reservation's setting
  bmset(&P->Flags, krfIgnState);
  bmset(&P->ReqFBM, 3);
  P->RsvAList = static_cast<char **>(kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, sizeof(char *)));
  KUStrDup(&P->RsvAList[0], "a1");
  KACLSet(&P->ACL, kaUser, "bob", kcmpEQ, 0, nullptr, FALSE);
  P->ReqOS = 2;
  P->ReqTC = 8;
  P->ReqNC = 0; // not above 0: the standing reservation keeps its own
  P->StartTime = 3600;
  P->EndTime = 0; // 0: kept
  P->U = U;
  P->A = A;
  P->MaxJob = 9; // not a standing reservation's setting
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(P));

  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("sr1", &SR));
  bmset(&SR->Flags, krfCharge); // replaced by the profile's flags
  bmset(&SR->FBM, 5);
  // Two old entries against one in the profile: if the lists were merged or only overwritten in
  // place, "old2" would still sit at index 1.
  SR->RsvAList = static_cast<char **>(kucalloc(__FILE__, __LINE__, KMAX_RSV_LIST + 1, sizeof(char *)));
  KUStrDup(&SR->RsvAList[0], "old1");
  KUStrDup(&SR->RsvAList[1], "old2");
  SR->ReqNC = 3;
  SR->EndTime = 7200;

  ASSERT_EQ(SUCCESS, KRsvFromProfile(nullptr, SR, P));
  ASSERT_NE(nullptr, SR->SpecRsvGroup);
  EXPECT_STREQ("grp", SR->SpecRsvGroup);
  ASSERT_NE(nullptr, SR->MB);
  // The profile's comment lands in the message buffer MB here, not in a comment string as it does
  // for a reservation.
  EXPECT_STREQ("weekly", SR->MB->Data);
  EXPECT_STREQ("n[1-4]", SR->HostExp);
  ASSERT_NE(nullptr, SR->SysJobTemplate);
  EXPECT_STREQ("sjt", SR->SysJobTemplate);
  // Different pointers show that the standing reservation holds its own copy of the string.
  EXPECT_NE(P->SysJobTemplate, SR->SysJobTemplate);
  EXPECT_EQ(TRUE, bmisset(&SR->Flags, krfIgnState));
  EXPECT_EQ(FALSE, bmisset(&SR->Flags, krfCharge));
  EXPECT_EQ(TRUE, bmisset(&SR->FBM, 3));
  EXPECT_EQ(FALSE, bmisset(&SR->FBM, 5));
  ASSERT_NE(nullptr, SR->RsvAList);
  EXPECT_STREQ("a1", SR->RsvAList[0]);
  EXPECT_EQ(nullptr, SR->RsvAList[1]) << "the old list is replaced, not extended";
  EXPECT_NE(SR->RsvAList[0], P->RsvAList[0]);
  kacl_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KACLGet(SR->ACL, kaUser, &E));
  EXPECT_EQ(2, SR->ReqOS);
  EXPECT_EQ(8, SR->ReqTC);
  EXPECT_EQ(3, SR->ReqNC);
  EXPECT_EQ(3600UL, SR->StartTime);
  EXPECT_EQ(7200UL, SR->EndTime);
  EXPECT_EQ(U, SR->U);
  EXPECT_EQ(A, SR->A);
  // Still 0 although the profile says 9.
  EXPECT_EQ(0, SR->MaxJob);
  EXPECT_EQ(nullptr, SR->Profile) << "the caller names the profile";

  // An empty profile changes nothing.
  krsv_t *Empty = Prof("empty");
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(Empty));
  ASSERT_EQ(SUCCESS, KRsvFromProfile(nullptr, SR, Empty));
  // Flags are replaced only when the profile has some: an empty set leaves krfIgnState in place
  // instead of clearing it.
  EXPECT_EQ(TRUE, bmisset(&SR->Flags, krfIgnState));
  EXPECT_STREQ("a1", SR->RsvAList[0]);
  EXPECT_EQ(8, SR->ReqTC);
}

// Same rule as for reservations, reached through the configuration parser. The
// krfApplyProfResources flag has to be on the standing reservation before the PROFILE line is
// processed, because the profile is applied at that moment.
TEST_F(KRsvProfileTest, StandingReservationProfileLineAndResourcesOnly)
{
  krsv_t *P = Prof("sj");
  bmset(&P->Flags, krfSystemJob);
  bmset(&P->Flags, krfIgnState);
  P->ReqTC = 4;
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(P));
  struct Row {
    const char *Name;
    bool ApplyRes;
    kbool_t WantSysJob;
  };
  for (const Row &W : {Row{"plain", false, TRUE}, Row{"resources only", true, FALSE}}) {
    SCOPED_TRACE(W.Name);
    ksrsv_t *SR = nullptr;
    ASSERT_EQ(SUCCESS, KSRAdd(W.ApplyRes ? "sr2" : "sr1", &SR));
    if (W.ApplyRes)
      bmset(&SR->Flags, krfApplyProfResources);
    // The configuration line applies the profile by its name.
    ASSERT_EQ(SUCCESS, KSRProcessConfig(SR, "PROFILE=sj"));
    EXPECT_EQ(W.WantSysJob, bmisset(&SR->Flags, krfSystemJob));
    EXPECT_EQ(TRUE, bmisset(&SR->Flags, krfIgnState));
    EXPECT_EQ(4, SR->ReqTC);
  }
}

TEST_F(KRsvProfileTest, RefusalsAndResourcesOnlyInitialisation)
{
  krsv_t *R = Rsv("r1");
  krsv_t *P = Prof("p");
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(P));
  // A missing profile fails even with a valid target, and a valid profile fails when both targets
  // are null.
  EXPECT_EQ(FAILURE, KRsvFromProfile(R, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRsvFromProfile(nullptr, nullptr, P));
  ksrsv_t *SR = nullptr;
  ASSERT_EQ(SUCCESS, KSRAdd("sr1", &SR));
  EXPECT_EQ(FAILURE, KRsvFromProfile(nullptr, SR, nullptr));
  EXPECT_EQ(FAILURE, KUIRsvInitialize(nullptr, P, FALSE));

  // The trigger array is there to show what the third argument does: FALSE leaves T in place, TRUE
  // drops it. The TRUE call also shows that a null profile is accepted here, unlike in
  // KRsvFromProfile.
  R->T = new karray_t{};
  KUArrayListCreate(R->T, sizeof(ktrig_t *), 4);
  EXPECT_EQ(SUCCESS, KUIRsvInitialize(R, P, FALSE));
  EXPECT_NE(nullptr, R->T);
  EXPECT_STREQ("p", R->Profile);
  EXPECT_EQ(SUCCESS, KUIRsvInitialize(R, nullptr, TRUE));
  EXPECT_EQ(nullptr, R->T);
}

// The directory calls give the same results as the direct ones while a directory is set.
TEST_F(KRsvProfileTest, TransactionsFindProfilesThroughTheDirectory)
{
  ASSERT_EQ(SUCCESS, KRsvProfileAdd(Prof("p1")));
  krsv_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KRsvDirProfileFind("p1", &P));
  krsv_t *R = Rsv("r1");
  EXPECT_EQ(SUCCESS, KRsvDirFromProfile(R, nullptr, P));
  EXPECT_STREQ("p1", R->Profile);
  // With no directory set the lookup fails though p1 is still in the table, and it nulls P, which
  // held the profile found earlier.
  KRsvDirSet(nullptr);
  EXPECT_EQ(FAILURE, KRsvDirProfileFind("p1", &P));
  EXPECT_EQ(nullptr, P);
}
